#!/usr/bin/env bash
# bench_message_client beside Python's email package on a message with a 100 MiB attachment:
# Python's generator writing the message to a file, and its parser reading it back with the
# attachment decoded (the file Python writes has bare LF line ends, as LoadFromFileLF's has);
# each run in its own process with its maximum resident memory.
# Usage: bench/message_client_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_message_client
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
head -c $((100 << 20)) /dev/urandom >"$data/in.bin"

run_megabytes=104.8576  # the 100 MiB input

cat >"$data/peer.py" <<'PY'
import sys
from email import policy
from email.generator import BytesGenerator
from email.message import EmailMessage
from email.parser import BytesParser
mode, source, target = sys.argv[1:4]
if mode == 'generate':
    message = EmailMessage()
    message['Subject'] = 'a large attachment'
    message.set_content('The file is attached.')
    with open(source, 'rb') as f:
        message.add_attachment(f.read(), maintype='application', subtype='octet-stream',
                               filename='data.bin')
    with open(target, 'wb') as out:
        BytesGenerator(out, policy=policy.default).flatten(message)
else:
    with open(source, 'rb') as f:
        message = BytesParser(policy=policy.default).parse(f)
    for part in message.iter_attachments():
        data = part.get_payload(decode=True)
        with open(target, 'wb') as out:
            out.write(data)
PY
run "python email generate" /usr/bin/python3 "$data/peer.py" generate "$data/in.bin" "$data/py.eml"
run "python email parse" /usr/bin/python3 "$data/peer.py" parse "$data/py.eml" "$data/out.bin"
cmp "$data/in.bin" "$data/out.bin"
for name in SaveToFile SendMsg LoadFromFile LoadFromFileLF; do
  "$build/bench/bench_message_client" --benchmark_filter="message/$name/" \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E "median|mean" || true
done
