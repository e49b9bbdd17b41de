#!/usr/bin/env bash
# Builds the program and shows it at work on a ready demo setup: a Dovecot
# server on loopback with a demo mailbox, checked by the program's own engine.
# Installs what it needs first (as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
scripts/build.sh --win-only

demo="$root/build/demo"
export WINEPREFIX="$demo/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"

stop_demo() {
    python3 tests/servers/dovecot.py stop --dir "$demo/dovecot" >/dev/null 2>&1 || true
    wineserver -k 2>/dev/null || true
}
trap stop_demo EXIT INT TERM

wineserver -p
/usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
read -r address port < <(python3 tests/servers/dovecot.py start --dir "$demo/dovecot" \
                                 --address 127.0.0.1 --port 0)
echo "Demo server: POP3 on $address port $port, mailbox \"modern\" (12 messages with large headers)"

export QUORVEL_CHECK_PASSWORD=pw-modern
echo
echo "First check, then a second one that finds nothing new:"
/usr/lib/wine/wine64 build/win/tests/win/quorvel_check.exe --server "$address" --port "$port" \
        --user modern --checks 2
