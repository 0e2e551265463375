#!/usr/bin/env bash
# MD5, SHA-1 and CRC-32 throughput of the library beside its peers on the same machine:
# openssl speed (64 KiB blocks) and Python's zlib.crc32 on 64 MiB.
# Usage: bench/hashes_peers.sh [build dir with bench_hashes, default build/rel]
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_hashes

echo "== library (bench_hashes, 64 MiB; M/s and G/s are MiB/s and GiB/s)"
"$build/bench/bench_hashes" --benchmark_min_time=1 2>/dev/null |
  awk '/bytes_per_second|MiB\/s|GiB\/s/ {print}'

echo "== openssl speed -bytes 65536 md5 sha1 (k = 1000 bytes per second)"
openssl speed -bytes 65536 md5 sha1 2>/dev/null | grep -E '^(md5|sha1) '

echo "== python3 zlib.crc32, 64 MiB"
/usr/bin/python3 - <<'PY'
import os, time, zlib
data = os.urandom(64 * 1024 * 1024)
times = []
for _ in range(5):
    start = time.perf_counter()
    zlib.crc32(data)
    times.append(time.perf_counter() - start)
best = min(times)
print("zlib.crc32: %.0f MB/s (%.2f GiB/s)" % (len(data) / best / 1e6, len(data) / best / 2**30))
PY
