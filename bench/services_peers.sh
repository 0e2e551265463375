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

# Memory under load: 100 chargen and 100 echo clients held for 5 s (every other echo client sends
# 256 KiB and never reads; a quarter of all clients read), the server's resident memory (the
# process and its children) sampled every 100 ms: before, at its peak and after the clients left.
load() {
  /usr/bin/python3 - "$@" <<'PY'
import os, socket, sys, time
pid, chargen, echo = (int(a) for a in sys.argv[1:4])
def tree(root):
    children = {}
    for p in os.listdir('/proc'):
        if p.isdigit():
            try:
                with open('/proc/%s/stat' % p) as f:
                    ppid = int(f.read().rsplit(')', 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(p))
            except (OSError, ValueError, IndexError):
                pass
    found, todo = [], [root]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found
def resident_kib():
    total = 0
    for p in tree(pid):
        try:
            with open('/proc/%d/status' % p) as f:
                for line in f:
                    if line.startswith('VmRSS:'):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total
before = resident_kib()
clients, block = [], b'e' * 262144
for i in range(100):
    clients.append(socket.create_connection(('127.0.0.1', chargen)))
    e = socket.create_connection(('127.0.0.1', echo))
    e.setblocking(False)
    try:
        e.send(block if i % 2 else b'e' * 64)
    except BlockingIOError:
        pass
    clients.append(e)
for c in clients:
    c.setblocking(False)
peak, end = before, time.time() + 5
while time.time() < end:
    for c in clients[::4]:
        try:
            c.recv(65536)
        except BlockingIOError:
            pass
    peak = max(peak, resident_kib())
    time.sleep(0.1)
for c in clients:
    c.close()
time.sleep(1)
print('resident before %.1f MiB, peak %.1f MiB, after %.1f MiB'
      % (before / 1024, peak / 1024, resident_kib() / 1024))
PY
}
PRAXO_BENCH_SERVE_LOAD=1 "$build/bench/bench_services" --benchmark_filter=NONE >"$dir/load-ports" &
load_pid=$!
pids+=("$load_pid")
praxo_wait_until 20 "the library's chargen and echo servers" test -s "$dir/load-ports"
read -r lib_chargen lib_echo <"$dir/load-ports"
echo "library chargen and echo, 200 clients: $(load "$load_pid" "$lib_chargen" "$lib_echo")"
echo "xinetd chargen and echo, 200 clients: $(load "$xinetd_pid" "$chargen_port" "$echo_port")"

# The Telnet client's memory over 10 MiB of sub-negotiation without its end (IAC SB TTYPE, then
# data bytes, never IAC SE) beside 10 MiB of plain data; telnet's over the same two.
/usr/bin/python3 - "$dir" <<'PY'
import sys
n = 10 * 1024 * 1024
open(sys.argv[1] + '/sb', 'wb').write(b'\xff\xfa\x18' + b'x' * n)
open(sys.argv[1] + '/plain10', 'wb').write(b'x' * n)
PY
# send_once FILE: a sender of FILE to one connection, listening on $sender_port.
send_once() {
  sender_port=$(free_port)
  socat -u "FILE:$dir/$1" "TCP-LISTEN:$sender_port,bind=127.0.0.1,reuseaddr" &
  pids+=($!)
  praxo_wait_until 10 "the $1 sender" bash -c "ss -ltn | grep -q :$sender_port"
}
for flood in plain10 sb; do
  send_once "$flood"
  echo "library Telnet client, $flood: $(PRAXO_BENCH_TELNET_READ=$sender_port "$build/bench/bench_services")"
  send_once "$flood"
  /usr/bin/time -o "$dir/telnet.rss" -f %M telnet 127.0.0.1 "$sender_port" <&7 >/dev/null 2>&1 || true
  echo "telnet, $flood: peak $(tail -1 "$dir/telnet.rss") KiB"
done
