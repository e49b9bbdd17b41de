#!/usr/bin/env bash
# Builds the Windows program and its tests into build/win, and the native
# sanitizer build into build/native (with the fuzz targets when clang is there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
ninja -C build/win

if [ "${1:-}" != "--win-only" ]; then
    CC=clang CXX=clang++ cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug \
          -DQUORVEL_FUZZ=ON >/dev/null
    ninja -C build/native
fi
