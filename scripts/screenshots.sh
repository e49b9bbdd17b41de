#!/usr/bin/env bash
# Takes the pictures of the README and of docs/ again from the running
# program, under Wine in an Xvfb display of its own, on the demo's set-up: a
# Dovecot POP3 server on loopback with the demo mailbox and TLS for
# "localhost", the test CA trusted in the run's prefix only, and the demo
# settings. It clicks its way to each window with real input (demo_probe)
# and keeps a picture only once the window is there; a window that does not
# come, or a picture that is blank, ends it with a message and status 1.
# Installs what it needs first (as root). Not a test: run it after a change
# to what a user sees, and look at the pictures before committing them.
#
# The sign-in pictures need builds that carry sign-in application ids; it
# makes two (build/screenshots/ms: Microsoft only; build/screenshots/both)
# with ids that no provider knows and the providers' addresses on a closed
# loopback port: nothing leaves the machine and nothing signs in; the
# signed-in account's sign-in is stored by the test tool
# (quorvel_check --store-sign-in).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
scripts/build.sh --win-only

work="$root/build/screenshots"
rm -rf "$work/prefix" "$work/raw"
mkdir -p "$work/raw" docs/screenshots

fail() {
    echo "screenshots: $*" >&2
    # What the screen showed then, when there is one.
    [ -n "${DISPLAY:-}" ] && import -window root "$work/raw/failure.png" 2>/dev/null &&
        echo "screenshots: the screen at that moment: $work/raw/failure.png" >&2
    exit 1
}

variant() {
    local dir=$1
    shift
    local closed=https://127.0.0.1:9
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DBUILD_TESTING=OFF \
          -DQUORVEL_MICROSOFT_AUTHORIZE=$closed/authorize -DQUORVEL_MICROSOFT_TOKEN=$closed/token \
          -DQUORVEL_GOOGLE_AUTHORIZE=$closed/authorize -DQUORVEL_GOOGLE_TOKEN=$closed/token "$@" \
          >"$dir.log" 2>&1 || fail "configuring $dir failed (see $dir.log)"
    ninja -C "$dir" quorvel >>"$dir.log" 2>&1 || fail "building $dir failed (see $dir.log)"
}
mkdir -p "$work/ms" "$work/both"
variant "$work/ms" -DQUORVEL_MICROSOFT_CLIENT_ID=pictures.invalid -DQUORVEL_GOOGLE_CLIENT_ID=
variant "$work/both" -DQUORVEL_MICROSOFT_CLIENT_ID=pictures.invalid \
        -DQUORVEL_GOOGLE_CLIENT_ID=pictures.invalid -DQUORVEL_GOOGLE_CLIENT_SECRET=pictures

. scripts/wine-env.sh
# Room for the account dialog at 200 %.
QUORVEL_SCREEN=1600x1200
wine_use_prefix "$work/prefix"
# Dovecot's processes cannot enter a checkout below a 0700 directory.
servers=$(mktemp -d -p /tmp quorvel-pictures.XXXXXX)
chmod 0755 "$servers"
program=
stop_all() {
    [ -n "$program" ] && kill "$program" 2>/dev/null || true
    wine_stop
    python3 tests/servers/dovecot.py stop --dir "$servers/dovecot" >/dev/null 2>&1 || true
    rm -rf "$servers"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

wine_display "$work" || fail "no display"
wine_boot || fail "Wine did not start"
tests/servers/make_certs.sh "$servers/certs" >/dev/null
"$QUORVEL_WINE" build/win/tests/win/quorvel_check.exe --trust-ca "$servers/certs/ca.der" </dev/null
python3 tests/servers/dovecot.py start --dir "$servers/dovecot" --address 127.0.0.1 --port 0 \
        --tls 127.0.0.1="$servers/certs/good" >/dev/null
wine_desktop quorvel || fail "no Wine desktop"

# The demo's settings without its IMAP account (the pictures show one
# account): over TLS to "localhost", Alice a VIP.
settings() {
    scripts/demo_settings.sh --pop3-only > "$work/settings.reg"
    "$QUORVEL_WINE" regedit /S "$work/settings.reg" </dev/null
}

set_dpi() {
    "$QUORVEL_WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
        </dev/null >/dev/null 2>&1
}

start_program() {
    "$QUORVEL_WINE" "$1" </dev/null &
    program=$!
}

end_program() {
    kill "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    program=
}

probe() {
    "$QUORVEL_WINE" build/win/tests/win/demo_probe.exe "$@" </dev/null
}

# Clicks on the icon wait while a check runs: the first one ends first,
# whichever way.
first_check() {
    probe first-check 60 "" >/dev/null || fail "the first check did not end ($*)"
}

# "what at L,T-R,B" from the probe's last line, as WxH+L+T.
geometry() {
    sed -n 's/.* at \(-\{0,1\}[0-9]*\),\(-\{0,1\}[0-9]*\)-\([0-9]*\),\([0-9]*\).*/\1 \2 \3 \4/p' |
        tail -1 | awk '{ printf "%dx%d+%d+%d\n", $3 - $1, $4 - $2, $1, $2 }'
}

# The screen, or the part GEOMETRY of it, into FILE, unless it is blank
# (one or two colours: nothing drawn).
shot() {
    local file=$1 geometry=${2:-}
    local raw="$work/raw/$(basename "$file")"
    # Taken once two screens half a second apart are the same: the window
    # has finished drawing. Twenty tries at most.
    local try
    import -window root "$raw"
    for try in $(seq 20); do
        sleep 0.5
        import -window root "$raw.next.png"
        if [ "$(compare -metric AE "$raw" "$raw.next.png" null: 2>&1 || true)" = 0 ]; then
            break
        fi
        mv "$raw.next.png" "$raw"
    done
    rm -f "$raw.next.png"
    if [ -n "$geometry" ]; then
        convert "$raw" -crop "$geometry" +repage "$file"
    else
        cp "$raw" "$file"
    fi
    local colours
    colours=$(identify -format '%k' "$file") || fail "cannot read $file"
    [ "$colours" -gt 2 ] || fail "$file is blank ($colours colours)"
    echo "took $file"
}

# The union of two geometries, for a dialog with its dropped list.
union() {
    python3 - "$1" "$2" <<'PY'
import re, sys
boxes = [tuple(map(int, re.match(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", g).groups())) for g in sys.argv[1:]]
left = min(b[2] for b in boxes); top = min(b[3] for b in boxes)
right = max(b[2] + b[0] for b in boxes); bottom = max(b[3] + b[1] for b in boxes)
print(f"{right - left}x{bottom - top}+{left}+{top}")
PY
}

close_menu() {
    xdotool mousemove 800 300 click 1
    sleep 0.5
}

ACCOUNT_TITLE="Account Property"
SIGN_IN_LIST=1062
FILTERS_BUTTON=1033
CANCEL_BUTTON=2
TEST_BUTTON=1067
TEST_OUTCOME=1068

# The demo at 96 DPI: the first check's mail with Alice's VIP notice, the
# menu, the tip, the account dialog and the filter.
settings
set_dpi 96
start_program build/win/quorvel.exe
probe first-check 60 "You've got mail!" || fail "the first check did not end with mail"
probe open-menu 15 || fail "the left menu did not open"
shot docs/demo-menu.png
probe point-first-sender 15 || fail "the tip did not show"
shot docs/demo-tip.png
close_menu
place=$(probe open-account-setup 20 | geometry) || fail "the account dialog did not open"
[ -n "$place" ] || fail "the account dialog did not open"
shot docs/account-dialog.png "$place"
cp docs/account-dialog.png docs/screenshots/sign-in-password.png
cp docs/account-dialog.png docs/screenshots/account-dialog-96dpi.png
probe click 15 "$ACCOUNT_TITLE" "$FILTERS_BUTTON" || fail "the filter button could not be clicked"
place=$(probe window 20 "Quorvel Message Filter For" | geometry) || fail "the filter dialog did not open"
[ -n "$place" ] || fail "the filter dialog did not open"
shot docs/filter-dialog.png "$place"
probe click 15 "Quorvel Message Filter For" "$CANCEL_BUTTON" || fail "the filter dialog could not be closed"
probe click 15 "$ACCOUNT_TITLE" "$TEST_BUTTON" || fail "the test button could not be clicked"
probe text 30 "$ACCOUNT_TITLE" "$TEST_OUTCOME" "Connected" || fail "the account test did not connect"
place=$(probe window 15 "$ACCOUNT_TITLE" | geometry)
shot docs/screenshots/account-test-connected.png "$place"
end_program

# The account dialog at 150 % and 200 %.
for dpi in 144 192; do
    set_dpi "$dpi"
    start_program build/win/quorvel.exe
    first_check "at $dpi DPI"
    place=$(probe open-account-setup 60 | geometry) || fail "the account dialog did not open at $dpi DPI"
    [ -n "$place" ] || fail "the account dialog did not open at $dpi DPI"
    shot "docs/screenshots/account-dialog-${dpi}dpi.png" "$place"
    end_program
done
set_dpi 96

# The sign-in choices, where the build has a Microsoft id only.
start_program "$work/ms/quorvel.exe"
first_check "Microsoft build"
place=$(probe open-account-setup 60 | geometry) || fail "the account dialog did not open"
list=$(probe drop 15 "$ACCOUNT_TITLE" "$SIGN_IN_LIST" | geometry) || fail "the sign-in list did not drop down"
[ -n "$place" ] && [ -n "$list" ] || fail "the account dialog or its list did not show"
shot docs/screenshots/sign-in-choices-google-disabled.png "$(union "$place" "$list")"
probe click 15 "$ACCOUNT_TITLE" "$SIGN_IN_LIST" || fail "the sign-in list did not close"
probe choose 15 "$ACCOUNT_TITLE" "$SIGN_IN_LIST" 1 || fail "Microsoft could not be chosen"
shot docs/screenshots/sign-in-microsoft.png "$place"
end_program

start_program "$work/both/quorvel.exe"
first_check "both providers' build"
place=$(probe open-account-setup 60 | geometry) || fail "the account dialog did not open"
probe choose 15 "$ACCOUNT_TITLE" "$SIGN_IN_LIST" 2 || fail "Google could not be chosen"
shot docs/screenshots/sign-in-google.png "$place"
end_program

# Signed in with Microsoft.
"$QUORVEL_WINE" build/win/tests/win/quorvel_check.exe --store-sign-in microsoft demo@outlook.example \
    </dev/null || fail "the sign-in could not be stored"
start_program "$work/ms/quorvel.exe"
first_check "signed in"
place=$(probe open-account-setup 60 | geometry) || fail "the account dialog did not open"
shot docs/screenshots/sign-in-signed-in.png "$place"
cp docs/screenshots/sign-in-signed-in.png docs/account-dialog-signed-in.png
end_program

echo "The pictures are in docs/ and docs/screenshots/; the whole screens in $work/raw."
