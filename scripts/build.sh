#!/usr/bin/env bash
# Builds both builds with their tests: build/posix (native) and build/win
# (mingw-w64 cross build, run under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
werror=${TW_WERROR:-OFF}

cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=ON -DTW_WERROR="$werror" >/dev/null
cmake --build build/win -j"$jobs"

cmake -S . -B build/posix -DCMAKE_BUILD_TYPE=Release -DTW_TESTS=ON -DTW_WERROR="$werror" \
  -DTW_WINDOWS_BUILD_DIR="$PWD/build/win" >/dev/null
cmake --build build/posix -j"$jobs"
