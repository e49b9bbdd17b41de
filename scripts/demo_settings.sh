#!/usr/bin/env bash
# Writes the demo's settings as a REGEDIT4 file to standard output: two
# accounts on the demo server, both over TLS to "localhost" and checked
# every minute: a POP3 account (user "demo") and an IMAP account (user
# "demoimap"), with "Alice Example" as a VIP. The passwords are given in the
# older stored form, which the program reads and replaces with the
# protected form at its first save.
#
#   scripts/demo_settings.sh [--pop3-only] > settings.reg
#
# --pop3-only leaves the IMAP account out (the pictures of the README).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
with_imap=1
[ "${1:-}" = "--pop3-only" ] && with_imap=0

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
[ "$with_imap" -eq 1 ] || exit 0
imap_password=$(python3 "$root/scripts/legacy_scramble.py" pw-demoimap)
cat <<REG
"\$2A"="localhost"
"\$2B"="demoimap"
"\$2C"="$imap_password"
"\$2D"="60"
"\$2H"="T"
"\$2M"="I"
REG
