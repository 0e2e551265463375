#!/usr/bin/env bash
# The peers of bench_message_coders on 100 MiB of random bytes: base64 and uuencode/uudecode
# (coreutils, sharutils) and Python's yenc module, each with its maximum resident memory, then
# bench_message_coders itself. Usage: bench/message_coders_peers.sh [build folder] (default
# build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_message_coders
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
head -c $((100 << 20)) /dev/urandom >"$data/in.bin"

run_megabytes=104.8576  # the 100 MiB input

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
