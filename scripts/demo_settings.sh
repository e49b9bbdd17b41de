#!/usr/bin/env bash
# Writes the demo's settings as a REGEDIT4 file to standard output: one
# account on the demo server ("localhost" over TLS, user "demo", checked
# every minute) with "Alice Example" as a VIP. The password is given in the
# older stored form, which the program reads and replaces with the
# protected form at its first save.
#
#   scripts/demo_settings.sh > settings.reg
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

password=$(python3 "$root/scripts/legacy_scramble.py" pw-demo)
vip=$(printf 'ALICE EXAMPLE <ALICE@EXAMPLE.TEST>\t' | od -An -tx1 -v | tr -s ' \n' ',,' | sed 's/^,//; s/,$//')
cat <<REG
REGEDIT4

[-HKEY_CURRENT_USER\\Software\\Quorvel]

[HKEY_CURRENT_USER\\Software\\Quorvel]
"\$1A"="localhost"
"\$1B"="demo"
"\$1C"="$password"
"\$1D"="60"
"\$1H"="T"
"+"=hex(1):82,82,82,82,82,$vip,00
REG
