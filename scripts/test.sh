#!/usr/bin/env bash
# Builds everything and runs every test: the Windows build's tests under
# Wine, the native build's tests under the sanitizers, the transcript replay
# and a bounded fuzzing run. Installs what it needs first (as root).
#
# The tests run in a network namespace of their own that has only the
# loopback interface, so nothing they do can reach another host, and in a
# mount namespace of their own, where names resolve through the run's own
# DNS stub.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
scripts/build.sh

exec unshare --net --mount --propagation private -- "$root/scripts/run-tests.sh" "$@"
