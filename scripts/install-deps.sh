#!/usr/bin/env bash
# Installs what the build, the demo and the tests need from Debian's packages.
set -euo pipefail

packages=(
    cmake ninja-build python3
    g++-mingw-w64-x86-64-posix mingw-w64-tools
    wine64 wine fonts-wine libgnutls30 openssl
    xvfb xauth x11-utils xdotool imagemagick
    fonts-wqy-microhei
    googletest clang libclang-rt-14-dev
    dovecot-pop3d dovecot-imapd mailutils-pop3d
    iproute2 util-linux procps
    git osslsigncode python3-yaml
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: these packages are missing and installing needs root: ${missing[*]}" >&2
    exit 1
fi

# Dovecot's own service must not start on port 110 of every address: keep
# every package service from starting while we install, unless the machine
# already has a policy of its own.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
    own_policy=1
fi
cleanup() { if [ "$own_policy" -eq 1 ]; then rm -f "$policy"; fi; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# If a service started all the same, stop only that one.
if pgrep -x dovecot >/dev/null 2>&1 && [ -x /etc/init.d/dovecot ]; then
    /etc/init.d/dovecot stop >/dev/null 2>&1 || true
fi
