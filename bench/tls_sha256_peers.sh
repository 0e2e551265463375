#!/usr/bin/env bash
# SHA-256 through the library's OpenSSL provider beside "openssl speed -evp sha256" (16 KiB
# blocks) on the same machine.
# Usage: bench/tls_sha256_peers.sh [release build dir, default build/rel]
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_tls_sha256
echo "== library (bench_tls_sha256)"
"$build/bench/bench_tls_sha256" --benchmark_min_time=2 2>/dev/null | grep SHA256
echo "== openssl speed -evp sha256 -bytes 16384 (k = 1000 bytes per second)"
openssl speed -seconds 3 -bytes 16384 -evp sha256 2>/dev/null | grep -E '^sha256'
