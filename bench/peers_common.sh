# Shared by the *_peers.sh scripts that time the library's benchmark program beside peer programs;
# sourced after `set -euo pipefail`.

# praxo_bench_build TARGET [BUILD]: sets $top and $build (BUILD, default build/rel, a Release
# configuration) and builds bench_TARGET when it is not there yet.
praxo_bench_build() {
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${2:-$top/build/rel}
  if [ ! -x "$build/bench/bench_$1" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAXO_BUILD_TESTS=OFF \
      -DPRAXO_BUILD_EXAMPLES=OFF >/dev/null
    cmake --build "$build" --target "bench_$1" -j "${PRAXO_JOBS:-5}" >/dev/null
  fi
}

# run NAME COMMAND...: runs COMMAND with its output discarded and prints its wall time, its rate
# over $run_megabytes megabytes when that is set, and its maximum resident memory.
run() {
  local name=$1
  shift
  local start end rss
  start=$(date +%s.%N)
  rss=$( { /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -1)
  end=$(date +%s.%N)
  awk -v n="$name" -v s="$start" -v e="$end" -v r="$rss" -v mb="${run_megabytes:-}" \
    'BEGIN { t = e - s; rate = mb == "" ? "" : sprintf(" %8.1f MB/s", mb / t)
             printf "%-32s %9.1f ms%s  maxrss %7.1f MiB\n", n, t * 1000, rate, r / 1024 }'
}
