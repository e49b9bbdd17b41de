#!/usr/bin/env bash
# Runs a cross-built program under 64-bit Wine (the tests' emulator).
. "$(dirname "$0")/wine-env.sh"

# CTest lists each test program's tests once, before any test runs, and one
# listing that fails ends the whole suite without running a test. A Wine
# process has been seen, rarely, to end at once with no output, so a listing
# that fails is tried again, saying so; a fault that stays fails all three.
case " $* " in
*" --gtest_list_tests "*)
    for attempt in 1 2; do
        if listing=$("$QUORVEL_WINE" "$@"); then
            printf '%s\n' "$listing"
            exit 0
        fi
        echo "wine-run.sh: listing the tests of $1 failed (attempt $attempt), trying again" >&2
    done
    ;;
esac
exec "$QUORVEL_WINE" "$@"
