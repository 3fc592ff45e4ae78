#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time;
# fails on any crash, sanitizer report or disagreement with a model.
#   fuzz/run.sh [seconds per target]     (default 20; e.g. 600 for a long run)
# FUZZ_BUILD_DIR: where to build and keep the grown corpora (default build/fuzz).
set -euo pipefail
secs=${1:-20}
here=$(cd "$(dirname "$0")" && pwd)
build=${FUZZ_BUILD_DIR:-$here/../build/fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)

cmake -S "$here/clang" -B "$build" -DCMAKE_CXX_COMPILER="${CLANGXX:-clang++-14}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 || { tail -50 "$build/build.log"; exit 1; }

# libFuzzer adds what it finds to the first folder; the seeds in the
# repository stay as they are.
declare -A max_len=([splitter]=512 [decode]=4096 [replace]=2048 [scan]=1024 [stream]=2048)
status=0
for t in splitter decode replace scan stream; do
  work=$build/corpus/$t
  log=$build/$t.log
  mkdir -p "$work" "$build/crashes"
  if ! "$build/${t}_fuzz" -max_total_time="$secs" -max_len="${max_len[$t]}" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/crashes/$t-" \
      "$work" "$here/corpus/$t" >"$log" 2>&1; then
    echo "FAIL $t (log: $log)"
    grep -E -B8 -A30 'MISMATCH|ERROR:|runtime error' "$log" | head -60
    echo "input: $(ls -t "$build/crashes/$t-"* 2>/dev/null | head -1); run it again with: $build/${t}_fuzz <input>"
    status=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "ok   $t: $runs inputs in ${secs} s, corpus $(ls "$work" | wc -l) files"
done

# Everything the decoder, scan and stream targets found, once more under
# AddressSanitizer.
for t in decode scan stream; do
  log=$build/${t}_asan.log
  if ! "$build/${t}_asan_fuzz" -runs=0 -rss_limit_mb=2048 -artifact_prefix="$build/crashes/$t-asan-" \
      "$build/corpus/$t" "$here/corpus/$t" >"$log" 2>&1; then
    echo "FAIL $t under AddressSanitizer (log: $log)"
    grep -E -B8 -A30 'MISMATCH|ERROR:|runtime error' "$log" | head -60
    status=1
  else
    echo "ok   $t corpus replayed under AddressSanitizer"
  fi
done
exit $status
