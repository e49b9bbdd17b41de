#!/usr/bin/env bash
# Runs a cross-built program under 64-bit Wine (the tests' emulator).
. "$(dirname "$0")/wine-env.sh"
exec "$QUORVEL_WINE" "$@"
