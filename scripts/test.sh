#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test: unit tests
# of both builds (the Windows ones under Wine), the end-to-end tests of both
# builds, and the packages (the Debian package is installed and removed
# again, so this runs as root).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
TW_WERROR=${TW_WERROR:-ON} bash scripts/build.sh
bash scripts/wine-prefix.sh
export WINEDEBUG=-all
status=0
echo "== Windows build (under Wine) =="
ctest --test-dir build/win --output-on-failure -j2 || status=1
echo "== POSIX build and end-to-end tests of both builds =="
ctest --test-dir build/posix --output-on-failure -j2 || status=1
echo "== Packages: Debian package and Windows zip =="
bash tests/install/package_test.sh build/posix build/win || status=1
exit $status
