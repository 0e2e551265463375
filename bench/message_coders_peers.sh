#!/usr/bin/env bash
# The peers of bench_message_coders on 100 MiB of random bytes: base64 and uuencode/uudecode
# (coreutils, sharutils) and Python's yenc module, each with its maximum resident memory, then
# bench_message_coders itself. Usage: bench/message_coders_peers.sh [build folder] (default
# build/rel, Release).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/rel}
if [ ! -x "$build/bench/bench_message_coders" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAXO_BUILD_TESTS=OFF \
    -DPRAXO_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$build" --target bench_message_coders -j "${PRAXO_JOBS:-5}" >/dev/null
fi
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
head -c $((100 << 20)) /dev/urandom >"$data/in.bin"

run() {  # name, command...
  local name=$1
  shift
  local start end rss
  start=$(date +%s.%N)
  rss=$( { /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -1)
  end=$(date +%s.%N)
  awk -v n="$name" -v s="$start" -v e="$end" -v r="$rss" \
    'BEGIN { t = e - s; printf "%-24s %8.1f ms %8.1f MB/s  maxrss %6.1f MiB\n", n, t * 1000, 104.8576 / t, r / 1024 }'
}

base64 "$data/in.bin" >"$data/in.b64"
uuencode "$data/in.bin" in.bin >"$data/in.uue"
run "base64 encode" base64 "$data/in.bin"
run "base64 decode" base64 -d "$data/in.b64"
run "uuencode" uuencode "$data/in.bin" in.bin
run "uudecode" uudecode -o /dev/stdout "$data/in.uue"
cat >"$data/yenc_peer.py" <<'PY'
import sys, yenc
mode, path, out = sys.argv[1], sys.argv[2], sys.argv[3]
with open(path, 'rb') as src, open(out, 'wb') as dest:
    (yenc.encode if mode == 'encode' else yenc.decode)(src, dest)
PY
/usr/bin/python3 "$data/yenc_peer.py" encode "$data/in.bin" "$data/in.yenc"
run "python yenc encode" /usr/bin/python3 "$data/yenc_peer.py" encode "$data/in.bin" /dev/null
run "python yenc decode" /usr/bin/python3 "$data/yenc_peer.py" decode "$data/in.yenc" /dev/null
"$build/bench/bench_message_coders"
