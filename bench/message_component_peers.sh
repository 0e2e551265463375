#!/usr/bin/env bash
# bench_message_component beside Python's email package on the same corpus messages and the same
# generated header. Usage: bench/message_component_peers.sh [build folder] (default build/rel,
# Release).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/rel}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAXO_BUILD_TESTS=OFF \
  -DPRAXO_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target bench_message_component -j "${PRAXO_JOBS:-5}" >/dev/null
echo "== Python's email package"
/usr/bin/python3 "$top/bench/message_component_email.py"
echo "== bench_message_component"
"$build/bench/bench_message_component" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
