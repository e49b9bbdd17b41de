#!/usr/bin/env bash
# Builds the program and runs it on a ready demo setup: a Dovecot server on
# loopback that speaks POP3 with TLS on 127.0.0.1 port 995 (and STLS on 110)
# and IMAP with TLS on port 993 (and STARTTLS on 143), with a POP3 demo
# mailbox of ten messages (five from senders in Polish, Greek, Russian,
# Chinese and Japanese) and an IMAP one of five, two of them read; and demo
# settings with two accounts on it, both over TLS to "localhost": the POP3
# one and the IMAP one, in which "Alice Example" is a VIP. The test CA that
# signed the server's certificate is trusted inside the demo's Wine prefix
# only. Installs what it needs first (as root).
#
# With a display (DISPLAY set) Quorvel runs in a Wine desktop window with a
# task bar until you end it or press Ctrl+C. Without one it runs in Xvfb and
# waits, a bounded while each, for what a user would see: the icon's tooltip
# with the first check's result, both accounts' unread mail counted
# (build/demo/after-check.png), the left menu
# open after a click on the icon (build/demo/menu.png) and, with the pointer
# on the first sender, the tip with its date and subject beside the menu
# (build/demo/menu-tip.png). It ends with a message and exit status 1 when
# one of them is not reached or a screenshot is blank.
#
#   scripts/demo.sh --measure-idle   also measures, after the first check, the
#                                    program's CPU time over 60 s of idling and
#                                    its working set.
set -euo pipefail
measure_idle=0
[ "${1:-}" = "--measure-idle" ] && measure_idle=1
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
scripts/build.sh --win-only

# A fresh prefix each time: the demo shows what a new user sees.
demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
. scripts/wine-env.sh
wine_use_prefix "$demo/wineprefix"
# Dovecot's processes run as users of their own and cannot enter a checkout
# below a 0700 directory (root's home): what the server reads lives in a
# directory of its own, removed at the end.
servers=$(mktemp -d -p /tmp quorvel-demo.XXXXXX)
chmod 0755 "$servers"

stop_demo() {
    wine_stop
    python3 tests/servers/dovecot.py stop --dir "$servers/dovecot" >/dev/null 2>&1 || true
    rm -rf "$servers"
}
trap stop_demo EXIT
trap 'exit 130' INT TERM

fail() {
    echo "demo: $*" >&2
    exit 1
}

headless=0
if [ -z "${DISPLAY:-}" ]; then
    headless=1
    wine_display "$demo" || fail "no display"
fi

wine_boot || fail "Wine did not start"
# "localhost" is the name in the certificate and resolves to 127.0.0.1.
tests/servers/make_certs.sh "$servers/certs" >/dev/null
"$QUORVEL_WINE" build/win/tests/win/quorvel_check.exe --trust-ca "$servers/certs/ca.der" </dev/null
python3 tests/servers/dovecot.py start --dir "$servers/dovecot" --address 127.0.0.1 --port 0 \
        --tls 127.0.0.1="$servers/certs/good" --imap-tls 127.0.0.1 >/dev/null
echo "Demo server: POP3 over TLS on localhost (127.0.0.1) port 995, user \"demo\", ten messages"
echo "             IMAP over TLS on localhost (127.0.0.1) port 993, user \"demoimap\", three of five unread"

# The demo settings.
scripts/demo_settings.sh > "$demo/settings.reg"
"$QUORVEL_WINE" regedit /S "$demo/settings.reg"

wine_desktop quorvel || fail "no Wine desktop"
"$QUORVEL_WINE" build/win/quorvel.exe </dev/null &
program=$!

if [ "$headless" -eq 0 ]; then
    echo "Quorvel is running in the Wine desktop; its icon is in the task bar at the bottom right."
    wait "$program" || true
    exit 0
fi

probe() {
    "$QUORVEL_WINE" build/win/tests/win/demo_probe.exe "$@" </dev/null
}

# The state is reached; the screenshot shows it, unless it is blank (one
# or two colours: nothing drawn).
shot() {
    import -window root "$demo/$1"
    local colours
    colours=$(identify -format '%k' "$demo/$1") || fail "cannot read the screenshot $demo/$1"
    [ "$colours" -gt 2 ] || fail "the screenshot $demo/$1 is blank ($colours colours)"
}

probe first-check 60 "You've got mail!" ||
    fail "the first check did not end with mail within 60 s (see the lines above)"
# Ten messages of the POP3 account and the three unread of the IMAP one.
probe tooltip 60 "You've got mail! - 13 new messages." ||
    fail "the tooltip did not count both accounts' mail within 60 s (see the lines above)"
shot after-check.png
probe open-menu 15 || fail "the left menu did not open within 15 s"
shot menu.png
probe point-first-sender 15 || fail "the tip beside the first sender did not show within 15 s"
shot menu-tip.png
echo "Screenshot after the first check, with the icon's tooltip: $demo/after-check.png"
echo "Screenshot with the left menu open: $demo/menu.png"
echo "Screenshot with the first sender's tip: $demo/menu-tip.png"

if [ "$measure_idle" -eq 1 ]; then
    # The menu closes with a click beside it.
    xdotool mousemove 300 300 click 1
    pid=$(pgrep -f 'quorvel\.exe' | head -1)
    ticks=$(getconf CLK_TCK)
    cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
    before=$(cpu)
    sleep 60
    after=$(cpu)
    echo "Idle CPU time over 60 s: $(( (after - before) * 1000 / ticks )) ms"
    grep -E 'VmRSS|VmHWM' "/proc/$pid/status"
fi
