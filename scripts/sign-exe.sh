#!/usr/bin/env bash
# Signs a Windows program with Authenticode (SHA-256) when the environment
# gives a certificate, else copies it unsigned; says which on its last line.
#
#   scripts/sign-exe.sh IN.exe OUT.exe
#
#   QUORVEL_SIGN_CERT, QUORVEL_SIGN_KEY  the certificate (chain) and its key, PEM
#   QUORVEL_SIGN_PKCS12                  or both in one PKCS#12 file
#   QUORVEL_SIGN_PASSWORD                the key's or the PKCS#12 file's password
#   QUORVEL_SIGN_TIMESTAMP_URL           an RFC 3161 time-stamp server (optional)
#
# The password reaches osslsigncode through a file only this user can read,
# never on a command line, where any user's ps would show it.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 IN.exe OUT.exe" >&2
    exit 2
fi
in=$1
out=$2
cert=${QUORVEL_SIGN_CERT:-}
key=${QUORVEL_SIGN_KEY:-}
pkcs12=${QUORVEL_SIGN_PKCS12:-}
timestamp_url=${QUORVEL_SIGN_TIMESTAMP_URL:-}

fail() { echo "sign-exe.sh: $*" >&2; exit 1; }

[ -f "$in" ] || fail "$in: no such file"
if [ -z "$cert$key$pkcs12" ]; then
    cp "$in" "$out"
    echo "signature: none (no certificate given: QUORVEL_SIGN_CERT/QUORVEL_SIGN_KEY or QUORVEL_SIGN_PKCS12); the program is UNSIGNED"
    exit 0
fi

command -v osslsigncode >/dev/null || fail "osslsigncode is missing (scripts/install-deps.sh installs it)"
source_args=()
if [ -n "$pkcs12" ]; then
    [ -z "$cert$key" ] || fail "give either QUORVEL_SIGN_CERT and QUORVEL_SIGN_KEY or QUORVEL_SIGN_PKCS12, not both"
    [ -r "$pkcs12" ] || fail "QUORVEL_SIGN_PKCS12: $pkcs12 cannot be read"
    source_args=(-pkcs12 "$pkcs12")
else
    [ -n "$cert" ] && [ -n "$key" ] || fail "QUORVEL_SIGN_CERT and QUORVEL_SIGN_KEY go together"
    [ -r "$cert" ] || fail "QUORVEL_SIGN_CERT: $cert cannot be read"
    [ -r "$key" ] || fail "QUORVEL_SIGN_KEY: $key cannot be read"
    source_args=(-certs "$cert" -key "$key")
fi

private=$(mktemp -d)
chmod 0700 "$private"
trap 'rm -rf "$private"' EXIT
password_args=()
if [ -n "${QUORVEL_SIGN_PASSWORD+set}" ]; then
    (umask 077; printf '%s' "$QUORVEL_SIGN_PASSWORD" > "$private/password")
    password_args=(-readpass "$private/password")
fi
# osslsigncode reads the file; it need not hold the password otherwise.
unset QUORVEL_SIGN_PASSWORD
timestamp_args=()
if [ -n "$timestamp_url" ]; then
    timestamp_args=(-ts "$timestamp_url")
fi

rm -f "$out"
if ! osslsigncode sign "${source_args[@]}" "${password_args[@]}" -h sha256 \
        -n "Quorvel mail notifier" "${timestamp_args[@]}" -in "$in" -out "$out" >"$private/log" 2>&1; then
    cat "$private/log" >&2
    rm -f "$out"
    fail "signing failed"
fi
# The signer as the signature names it; verify itself fails here without the
# certificate's CA, which is the user's machine's to know.
subject=$( (osslsigncode verify -in "$out" 2>/dev/null || true) |
          sed -n "/^Signer's certificate:/,/Issuer/ s/^[[:space:]]*Subject: //p" | head -1)
if [ -n "$timestamp_url" ]; then
    echo "signature: Authenticode SHA-256 by ${subject:-the given certificate}, time-stamped by $timestamp_url"
else
    echo "signature: Authenticode SHA-256 by ${subject:-the given certificate}, no time stamp (QUORVEL_SIGN_TIMESTAMP_URL not set)"
fi
