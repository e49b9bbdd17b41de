#!/bin/sh
# Runs a cross-built program under 64-bit Wine (the tests' emulator).
exec /usr/lib/wine/wine64 "$@"
