#!/usr/bin/env bash
# Builds both builds with their tests: build/posix (native) and build/win
# (mingw-w64 cross build, run under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
werror=${TW_WERROR:-OFF}
# The cross build compiles GoogleTest from Debian's source package; the native
# build finds the installed one.
gtest_source=${TW_GTEST_SOURCE_DIR:-/usr/src/googletest}

cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DTW_GTEST_SOURCE_DIR="$gtest_source" \
  -DTW_WERROR="$werror" >/dev/null
cmake --build build/win -j"$jobs"

cmake -S . -B build/posix -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DTW_WERROR="$werror" \
  -DTW_WINDOWS_BUILD_DIR="$PWD/build/win" >/dev/null
cmake --build build/posix -j"$jobs"
