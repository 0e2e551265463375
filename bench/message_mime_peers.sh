#!/usr/bin/env bash
# The peer of bench_message_mime: Python's email package (/usr/bin/python3) parses the same
# messages, a 100 MiB base64 attachment (decoded into a file) and a message of 10,000 parts (each
# part's payload decoded), each run with its time and maximum resident memory; then
# bench_message_mime itself, its file-to-file run in a process of its own (so that its resident
# memory is that of the decoding alone). Usage: bench/message_mime_peers.sh [build folder]
# (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_message_mime
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$build/bench/bench_message_mime" --write-inputs "$data"

cat >"$data/peer.py" <<'PY'
import email, email.policy, sys
mode, path, out = sys.argv[1], sys.argv[2], sys.argv[3]
with open(path, 'rb') as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)
count = 0
with open(out, 'wb') as dest:
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True)
        count += 1
        if mode == 'attach':
            dest.write(payload)
print(count)
PY
run "python email: 100 MiB base64" /usr/bin/python3 "$data/peer.py" attach "$data/attach.eml" \
  "$data/out.bin"
test "$(stat -c %s "$data/out.bin")" = $((100 << 20))
run "python email: 10,000 parts" /usr/bin/python3 "$data/peer.py" parts "$data/parts.eml" /dev/null
PRAXO_BENCH_MIME_DIR=$data "$build/bench/bench_message_mime" \
  --benchmark_filter=FileToFile
"$build/bench/bench_message_mime" --benchmark_filter=-FileToFile
