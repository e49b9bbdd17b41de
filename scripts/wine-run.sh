#!/usr/bin/env bash
# Runs a cross-built program under 64-bit Wine (the tests' emulator).
. "$(dirname "$0")/wine-env.sh"

# The milliseconds since started, an $EPOCHREALTIME value (seconds and six
# decimals, with the locale's decimal mark).
milliseconds_since() {
    local now=$EPOCHREALTIME
    echo $(( (10#${now//[!0-9]/} - 10#${1//[!0-9]/}) / 1000 ))
}

# CTest lists each test program's tests once, before any test runs, and one
# listing that fails ends the whole suite without running a test. A Wine
# process has been seen, rarely, to end at once with no output, so a listing
# that fails is tried again, saying so; a fault that stays fails all three.
case " $* " in
*" --gtest_list_tests "*)
    for attempt in 1 2; do
        started=$EPOCHREALTIME
        if listing=$("$QUORVEL_WINE" "$@"); then
            printf '%s\n' "$listing"
            exit 0
        fi
        status=$?
        echo "wine-run.sh: listing the tests of $1 failed (attempt $attempt, status $status" \
             "after $(milliseconds_since "$started") ms), trying again" >&2
    done
    ;;
esac

# CTest tells of a test that failed only "Failed", and such a process may
# have printed nothing: its status (a Windows exit code's low byte, or 128
# and a signal's number) and how long it ran go to the test's output.
started=$EPOCHREALTIME
"$QUORVEL_WINE" "$@"
status=$?
if [ "$status" != 0 ]; then
    echo "wine-run.sh: $(basename "$1") ended with status $status after" \
         "$(milliseconds_since "$started") ms" >&2
fi
exit "$status"
