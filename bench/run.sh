#!/usr/bin/env bash
# Benchmark of textwechsler against sed, perl, sd and three C floors.
#   bench/run.sh            full run (30-40 minutes, corpora under /tmp)
#   bench/run.sh --quick    small corpora only (a few minutes)
#   bench/run.sh --help     all options
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"

dir=/tmp/textwechsler-bench
bin="$repo/build/posix/textwechsler"
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --dir) dir="${args[i + 1]:-$dir}" ;;
    --dir=*) dir="${args[i]#--dir=}" ;;
    --bin) bin="${args[i + 1]:-$bin}" ;;
    --bin=*) bin="${args[i]#--bin=}" ;;
  esac
done

case " $* " in
  *" -h "* | *" --help "*) exec python3 "$here/bench.py" --floors "$dir/bin" "$@" ;;
esac

for tool in hyperfine sd perl sed python3 cc /usr/bin/time timeout; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install hyperfine sd time gcc)" >&2; exit 1; }
done

if [[ ! -x "$bin" && "$bin" == "$repo/build/posix/textwechsler" && -x "$repo/scripts/build.sh" ]]; then
  echo "building textwechsler with scripts/build.sh ..." >&2
  "$repo/scripts/build.sh" >&2
fi

# The floors are compiled fresh into the benchmark folder, never into the repository.
mkdir -p "$dir/bin"
for floor in floor_read floor_rewrite floor_stream; do
  cc -O2 -Wall -Wextra -o "$dir/bin/$floor" "$here/floors/$floor.c"
done

export PYTHONDONTWRITEBYTECODE=1
exec python3 "$here/bench.py" --floors "$dir/bin" "$@"
