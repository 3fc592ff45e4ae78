#!/usr/bin/env bash
# Runs the long forms of the reliability tests, which CI skips: 200 SIGKILLs
# in memory and 20 on disk over a tree of 3000 files, the fault sweep with
# every error and way of failing, a 3 GiB file and a 200 MiB line with their
# peak memory. Prints the figures at the end. Takes a quarter of an hour or
# more and about 7 GiB of free space in /tmp.
#
#   tests/reliability/long_run.sh [build folder]   (default: build/posix)
#
# Run as root so that the cases as an unprivileged user and with device nodes
# take part. A gtest filter may be given in TW_FILTER.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/posix}
binary="$build/tests/reliability/tw_reliability"
if [[ ! -x $binary ]]; then
  echo "no $binary: build first (scripts/build.sh)" >&2
  exit 2
fi
log=$(mktemp /tmp/tw-long-run.XXXXXX.log)
export WINEDEBUG=-all
TW_LONG=1 "$binary" --gtest_filter="${TW_FILTER:-*}" 2>&1 | tee "$log" | grep -E '^\[( +OK|  FAILED|  SKIPPED) '
status=${PIPESTATUS[0]}
echo
echo "== Figures =="
grep '^FIGURE' "$log" | sed 's/^FIGURE /- /'
echo
echo "Whole output: $log"
exit "$status"
