#!/usr/bin/env bash
# The byte coders on the same 64 MiB beside Python's binascii, base64 and quopri (the C coders
# of the Debian interpreter) and a memcpy: makes the data, times the peers, runs bench_coders on
# the same files. Usage: bench/coders_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_coders
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

/usr/bin/python3 - "$data" <<'PY'
import binascii, base64, quopri, random, sys, time
d = sys.argv[1]
size = 64 << 20
random.seed(1)
binary = random.randbytes(size)
# Text in lines of 20 to 119 characters: letters, blanks and some 8-bit bytes, CR LF ends.
random.seed(2)
letters = bytes(range(97, 123))
table = bytes([letters[i % 26] for i in range(80)] + [32] * 15 + [128 + i for i in range(5)])
lines = []
n = 0
while n < size:
    k = 20 + random.randrange(100)
    line = bytes(table[x % 100] for x in random.randbytes(k)) + b"\r\n"
    lines.append(line)
    n += len(line)
text = b"".join(lines)[: size - 2] + b"\r\n"
open(f"{d}/binary.dat", "wb").write(binary)
open(f"{d}/text.dat", "wb").write(text)

def best(fn, arg, runs=3):
    t = min(_timed(fn, arg) for _ in range(runs))
    return t

def _timed(fn, arg):
    t = time.perf_counter()
    fn(arg)
    return time.perf_counter() - t

mib = size / (1 << 20)
coded = binascii.b2a_base64(binary, newline=False)
qp = binascii.b2a_qp(text)
rows = [
    ("binascii.b2a_base64", best(lambda b: binascii.b2a_base64(b, newline=False), binary)),
    ("binascii.a2b_base64", best(binascii.a2b_base64, coded)),
    ("base64.b64encode", best(base64.b64encode, binary)),
    ("base64.b64decode", best(base64.b64decode, coded)),
    ("binascii.b2a_qp", best(binascii.b2a_qp, text)),
    ("binascii.a2b_qp", best(binascii.a2b_qp, qp)),
    ("quopri.encodestring", best(quopri.encodestring, text)),
    ("quopri.decodestring", best(quopri.decodestring, qp)),
    ("bytes copy (memcpy)", best(lambda b: bytearray(b), binary)),
]
print("peer (64 MiB, throughput on the unencoded bytes)")
for name, t in rows:
    print(f"  {name:24s} {t * 1000:8.1f} ms  {mib / t:8.1f} MiB/s")
PY

echo "library (bench_coders on the same files)"
PRAXO_BENCH_DATA_DIR="$data" "$build/bench/bench_coders" --benchmark_min_time=2 2>/dev/null |
  grep '^BM_'
