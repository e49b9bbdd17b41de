#!/usr/bin/env bash
# Makes a release of the checked-out commit, which must be clean and tagged
# vMAJOR.MINOR.PATCH (the version is the tag's, v1.2.0 giving 1.2.0):
#
#   dist/quorvel-<version>-windows-x64.zip   quorvel.exe, README.txt, LICENSE.txt
#   dist/SHA256SUMS                          the zip's SHA-256
#   dist/winget/manifests/q/Quorvel/Quorvel/<version>/   the winget manifests
#
# It runs the whole test suite first (scripts/test.sh), then builds
# quorvel.exe in Release into build/release. The same commit gives the same
# bytes wherever and whenever it is built: the times come from the commit
# (SOURCE_DATE_EPOCH).
#
#   scripts/release.sh [--untagged] [--skip-tests] [-- CMAKE_ARGS...]
#
#   --untagged    an untagged commit is built too, as <version>-dev+<commit>
#   --skip-tests  only for the release test, which itself runs inside the suite
#   CMAKE_ARGS    build settings such as -DQUORVEL_MICROSOFT_CLIENT_ID=...
#
# The environment: the signing variables of scripts/sign-exe.sh (without a
# certificate the release is unsigned, and says so), and
# QUORVEL_RELEASE_URL_PATTERN, where the zip will be downloaded from, for the
# winget manifest ({version} and {file} are filled in; default
# https://quorvel.invalid/releases/v{version}/{file}).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

untagged=0
skip_tests=0
cmake_args=()
while [ $# -gt 0 ]; do
    case $1 in
    --untagged) untagged=1 ;;
    --skip-tests) skip_tests=1 ;;
    --) shift; cmake_args=("$@"); break ;;
    *) echo "usage: $0 [--untagged] [--skip-tests] [-- CMAKE_ARGS...]" >&2; exit 2 ;;
    esac
    shift
done

fail() { echo "release.sh: $*" >&2; exit 1; }

# The signing password is handed to the signing step alone: the tests, the
# build and the packing never hold it in their environment.
sign_password_given=0
if [ -n "${QUORVEL_SIGN_PASSWORD+set}" ]; then
    sign_password=$QUORVEL_SIGN_PASSWORD
    sign_password_given=1
    unset QUORVEL_SIGN_PASSWORD
fi
sign() {
    if [ "$sign_password_given" -eq 1 ]; then
        QUORVEL_SIGN_PASSWORD=$sign_password scripts/sign-exe.sh "$@"
    else
        scripts/sign-exe.sh "$@"
    fi
}

git rev-parse --verify -q HEAD >/dev/null || fail "not a git checkout with a commit"
[ -z "$(git status --porcelain)" ] || fail "the checkout has changes; a release is built from a clean commit:
$(git status --short)"
if tag=$(git describe --tags --exact-match --match 'v[0-9]*' HEAD 2>/dev/null); then
    :
elif [ "$untagged" -eq 1 ]; then
    tag=
else
    fail "HEAD carries no release tag vMAJOR.MINOR.PATCH (tag it, or give --untagged for a development build)"
fi

# Nothing of an earlier release may pass for this one if a step fails.
rm -rf dist

# The tests run in the environment they always run in.
if [ "$skip_tests" -eq 0 ]; then
    echo "== The tests"
    scripts/test.sh
fi

# One clock and one order for everything the build and the packing do.
export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export TZ=UTC LC_ALL=C.UTF-8

echo "== Release build"
build=build/release
# A fresh configuration: settings given to an earlier release (an
# application id, a version override) stay in CMake's cache otherwise and
# would be built into this one unasked.
cmake --fresh -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "${cmake_args[@]}" >/dev/null
# Ninja writes a failing compiler's messages to its output, too.
ninja -C "$build" quorvel >"$build/build.log" 2>&1 || {
    cat "$build/build.log" >&2
    fail "the release build failed (its output is above and in $build/build.log)"
}
version=$(cat "$build/generated/version.txt")
if [ -n "$tag" ] && [ "v$version" != "$tag" ]; then
    fail "the build says version $version, the tag $tag (is QUORVEL_VERSION_OVERRIDE given after --?)"
fi

echo "== Signing"
stage="$build/stage"
rm -rf "$stage"
mkdir -p "$stage"
signature=$(sign "$build/quorvel.exe" "$stage/quorvel.exe" | tail -1)
echo "$signature"

echo "== Packing"
python3 scripts/release_package.py --version "$version" --exe "$stage/quorvel.exe" \
        --readme README.md --license LICENSE --epoch "$SOURCE_DATE_EPOCH" --out dist \
        ${QUORVEL_RELEASE_URL_PATTERN:+--url-pattern "$QUORVEL_RELEASE_URL_PATTERN"} >/dev/null

echo "== Quorvel $version (commit $(git rev-parse HEAD))"
echo "quorvel.exe  $(sha256sum "$stage/quorvel.exe" | cut -d' ' -f1)"
echo "unsigned     $(sha256sum "$build/quorvel.exe" | cut -d' ' -f1)"
cat dist/SHA256SUMS
echo "$signature"
