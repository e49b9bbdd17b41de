#!/usr/bin/env bash
# Builds the program and runs it on a ready demo setup: a Dovecot POP3 server
# on loopback with TLS on 127.0.0.1 port 995 (and STLS on 110) and a demo
# mailbox of ten messages (five from senders in Polish, Greek, Russian,
# Chinese and Japanese), and demo settings with one account on it, over
# TLS to "localhost", in which "Alice Example" is a VIP. The test CA that
# signed the server's certificate is trusted inside the demo's Wine prefix
# only. Installs what it needs first (as root).
#
# With a display (DISPLAY set) Quorvel runs in a Wine desktop window with a
# task bar until you end it or press Ctrl+C. Without one it runs in Xvfb,
# saves screenshots after the first check (build/demo/after-check.png, and
# build/demo/menu.png with the left menu open, build/demo/menu-tip.png with
# a sender's date and subject beside it) and ends.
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

demo="$root/build/demo"
mkdir -p "$demo"
export WINEPREFIX="$demo/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"

xvfb_pid=
stop_demo() {
    wineserver -k 2>/dev/null || true
    python3 tests/servers/dovecot.py stop --dir "$demo/dovecot" >/dev/null 2>&1 || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap stop_demo EXIT
trap 'exit 130' INT TERM

headless=0
if [ -z "${DISPLAY:-}" ]; then
    headless=1
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$demo/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$demo/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(cat "$demo/display")"
fi

wineserver -p
/usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
# "localhost" is the name in the certificate and resolves to 127.0.0.1.
tests/servers/make_certs.sh "$demo/certs" >/dev/null
/usr/lib/wine/wine64 build/win/tests/win/quorvel_check.exe --trust-ca "$demo/certs/ca.der" </dev/null
python3 tests/servers/dovecot.py start --dir "$demo/dovecot" --address 127.0.0.1 --port 0 \
        --tls 127.0.0.1="$demo/certs/good" >/dev/null
echo "Demo server: POP3 over TLS on localhost (127.0.0.1) port 995, user \"demo\", ten messages"

# The demo settings. The password is given in the older stored form, which
# the program reads and replaces with the protected form at its first save.
password=$(python3 scripts/legacy_scramble.py pw-demo)
vip=$(printf 'ALICE EXAMPLE <ALICE@EXAMPLE.TEST>\t' | od -An -tx1 -v | tr -s ' \n' ',,' | sed 's/^,//; s/,$//')
cat > "$demo/settings.reg" <<REG
REGEDIT4

[-HKEY_CURRENT_USER\\Software\\Quorvel]

[HKEY_CURRENT_USER\\Software\\Quorvel]
"\$1A"="localhost"
"\$1B"="demo"
"\$1C"="$password"
"\$1D"="60"
"\$1H"="T"
"+"=hex(1):82,82,82,82,82,$vip,00

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]
"Desktop"="quorvel"

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]
"quorvel"="1024x768"
REG
/usr/lib/wine/wine64 regedit /S "$demo/settings.reg"
/usr/lib/wine/wine64 regedit /S "$root/scripts/cjk-fonts.reg"

/usr/lib/wine/wine64 explorer /desktop=quorvel,1024x768 </dev/null >/dev/null 2>&1 &
sleep 2
/usr/lib/wine/wine64 build/win/quorvel.exe &
program=$!

if [ "$headless" -eq 0 ]; then
    echo "Quorvel is running in the Wine desktop; its icon is in the task bar at the bottom right."
    wait "$program" || true
    exit 0
fi

sleep 6
import -window root "$demo/after-check.png"
echo "Screenshot after the first check: $demo/after-check.png"
# Click the tray icon, at the right end of the virtual desktop's task bar.
xdotool mousemove 1013 757 click 1
sleep 1.5
import -window root "$demo/menu.png"
echo "Screenshot with the left menu open: $demo/menu.png"
# Point at the newest sender, the first item under the logo: the tip shows
# its date and subject beside the menu.
xdotool mousemove 950 584
sleep 1
import -window root "$demo/menu-tip.png"
echo "Screenshot with a sender's tip: $demo/menu-tip.png"
xdotool key Escape 2>/dev/null || true

if [ "$measure_idle" -eq 1 ]; then
    pid=$(pgrep -f 'quorvel\.exe' | head -1)
    ticks=$(getconf CLK_TCK)
    cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
    before=$(cpu)
    sleep 60
    after=$(cpu)
    echo "Idle CPU time over 60 s: $(( (after - before) * 1000 / ticks )) ms"
    grep -E 'VmRSS|VmHWM' "/proc/$pid/status"
fi
