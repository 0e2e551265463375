#!/usr/bin/env bash
# bench_message_component beside Python's email package on the same corpus messages and the same
# generated header. Usage: bench/message_component_peers.sh [build folder] (default build/rel,
# Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_message_component
echo "== Python's email package"
/usr/bin/python3 "$top/bench/message_component_email.py"
echo "== bench_message_component"
"$build/bench/bench_message_component" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
