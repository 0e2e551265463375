#!/usr/bin/env bash
# The SMTP client beside smtp-source and Python's smtplib, all sending over one connection to the
# same smtp-sink (postfix's test server: it takes mail and throws it away): 10,000 messages of
# 10 KiB, the client with PipeLine off and on, smtp-source (-s 1 -d -m 10000 -l 10240, which
# pipelines when the sink offers it) and smtplib's sendmail in a loop; the median of 3 runs as
# messages per second, and the write calls per message (counted by strace on 1,000 messages).
# Then one message with a 100 MiB attachment: MB/s and the growth of the peak resident memory.
# The sink and the senders run on separate halves of the cores.
# Usage: bench/mail_smtp_client_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_mail_smtp_client
praxo_core_halves
data=$(mktemp -d)
port=$(free_port)
chmod 755 "$data"
taskset -c "$servers" /usr/sbin/smtp-sink -u nobody "127.0.0.1:$port" 100 2>"$data/sink.log" &
sink_pid=$!
trap 'kill "$sink_pid" 2>/dev/null; wait "$sink_pid" 2>/dev/null || true; rm -rf "$data"' EXIT
praxo_wait_port "$port"
messages=10000
export SMTP_BENCH_PORT=$port

cat >"$data/smtplib_sender.py" <<'PY'
import smtplib, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
body = ''.join(chr(ord('a') + i % 26) * 79 + '\r\n' for i in range(128))
message = ('From: bench@example.org\r\nTo: sink@example.org\r\nSubject: benchmark message\r\n\r\n'
           + body)
with smtplib.SMTP('127.0.0.1', port) as s:
    for _ in range(count):
        s.sendmail('bench@example.org', ['sink@example.org'], message)
PY

# Write calls (write, writev, send, sendto, sendmsg) of the command, per message of $1.
writes_per_message() {
  local count=$1
  shift
  strace -f -qq -c -o "$data/strace.txt" -e trace=write,writev,sendto,sendmsg "$@" >/dev/null 2>&1
  awk -v n="$count" '$NF ~ /^(write|writev|sendto|sendmsg)$/ { calls += $4 }
    END { printf "%.2f\n", calls / n }' "$data/strace.txt"
}

library() {
  SMTP_BENCH_MESSAGES=$1 taskset -c "$clients" "$build/bench/bench_mail_smtp_client" \
    --benchmark_filter="smtp/messages/pipeline/$2/"
}
source_run() {
  taskset -c "$clients" /usr/sbin/smtp-source -s 1 -d -m "$1" -l 10240 "127.0.0.1:$port"
}
smtplib_run() {
  taskset -c "$clients" /usr/bin/python3 "$data/smtplib_sender.py" "$port" "$1"
}

report() {
  local name=$1
  shift
  local times=() t
  for _ in 1 2 3; do times+=("$(praxo_seconds "$@" "$messages")") || return 1; done
  t=$(printf '%s\n' "${times[@]}" | praxo_median)
  printf '%-34s %9.0f messages/s  %6.2f writes/message\n' "$name" \
    "$(awk -v m="$messages" -v t="$t" 'BEGIN { print m / t }')" \
    "$(writes_per_message 1000 "$@" 1000)"
}

# The command with its message count last.
lib_plain() { library "$1" 0; }
lib_pipelined() { library "$1" 1; }
export -f library source_run smtplib_run lib_plain lib_pipelined 2>/dev/null || true
export build clients data port

report "TPxSMTP, PipeLine off" bash -c 'lib_plain "$0"'
report "TPxSMTP, PipeLine on" bash -c 'lib_pipelined "$0"'
report "smtp-source -s 1 -d -l 10240" bash -c 'source_run "$0"'
report "Python smtplib" bash -c 'smtplib_run "$0"'

taskset -c "$clients" "$build/bench/bench_mail_smtp_client" --benchmark_filter='smtp/attachment' |
  grep -E "smtp/attachment"
