#!/usr/bin/env bash
# The small services and the Telnet client beside their peers in one run: bench_services times
# the library's TCP chargen and echo servers beside xinetd's built-in chargen and echo (started
# here on free loopback ports, stopped by pid), and the Telnet client reading 100 MB (plain and
# IAC-dense); then telnet reads the same two floods into /dev/null, and strace counts the
# system calls each chargen server makes per MB.
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_services

dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

chargen_port=$(free_port)
echo_port=$(free_port)
cat >"$dir/xinetd.conf" <<CONF
defaults
{
  instances = UNLIMITED
  cps = 10000 1
}
service chargen
{
  type = INTERNAL UNLISTED
  id = chargen-stream
  socket_type = stream
  protocol = tcp
  wait = no
  user = root
  bind = 127.0.0.1
  port = $chargen_port
}
service echo
{
  type = INTERNAL UNLISTED
  id = echo-stream
  socket_type = stream
  protocol = tcp
  wait = no
  user = root
  bind = 127.0.0.1
  port = $echo_port
}
CONF
/usr/sbin/xinetd -dontfork -f "$dir/xinetd.conf" -pidfile "$dir/xinetd.pid" &
xinetd_pid=$!
pids+=("$xinetd_pid")
praxo_wait_port "$chargen_port"
praxo_wait_port "$echo_port"

PRAXO_BENCH_XINETD_CHARGEN=$chargen_port PRAXO_BENCH_XINETD_ECHO=$echo_port \
  "$build/bench/bench_services" --benchmark_min_time=2

# telnet reading each flood into /dev/null (the flood's sender closes at its end, which ends
# telnet; its input stays open meanwhile).
/usr/bin/python3 - "$dir" <<'PY'
import sys
n = 100 * 1000 * 1000
plain = bytes((ord('a') + i % 26) for i in range(26)) * (n // 26 + 1)
open(sys.argv[1] + '/plain', 'wb').write(plain[:n])
unit = b'abc\xff\xff'
open(sys.argv[1] + '/iac', 'wb').write((unit * (n // len(unit) + 1))[:n])
PY
# telnet's input: a pipe held open by this script, with nothing written to it.
mkfifo "$dir/keys"
exec 7<>"$dir/keys"
for flood in plain iac; do
  port=$(free_port)
  socat -u "FILE:$dir/$flood" "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" &
  pids+=($!)
  praxo_wait_until 10 "the $flood sender" bash -c "ss -ltn | grep -q :$port"
  start=$(date +%s.%N)
  telnet 127.0.0.1 "$port" <&7 >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "telnet, $flood flood of 100 MB: $(echo "$start $end" | awk '{ printf "%.0f", 100 / ($2 - $1) }') MB/s"
done

# System calls per MB of chargen: strace counts the server's calls while 4 MiB are read.
count_calls() {
  local pid=$1 port=$2
  strace -f -c -o "$dir/strace.$pid" -p "$pid" &
  local strace_pid=$!
  sleep 0.5
  socat -u "TCP:127.0.0.1:$port" - 2>/dev/null | head -c $((4 << 20)) >/dev/null || true
  sleep 0.5
  kill -INT "$strace_pid"
  wait "$strace_pid" 2>/dev/null || true
  awk '$NF == "total" { printf "%.1f", $(NF-2) / 4 }' "$dir/strace.$pid"
}
echo "xinetd chargen: $(count_calls "$xinetd_pid" "$chargen_port") system calls per MB"
PRAXO_BENCH_SERVE_CHARGEN=1 "$build/bench/bench_services" --benchmark_filter=NONE >"$dir/port" &
serve_pid=$!
pids+=("$serve_pid")
praxo_wait_until 20 "the library's chargen server" test -s "$dir/port"
echo "library chargen: $(count_calls "$serve_pid" "$(cat "$dir/port")") system calls per MB"
