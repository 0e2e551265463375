#!/usr/bin/env bash
# The FTP server beside vsftpd, both serving one folder to anonymous users read-only:
# - sessions per second (connect, USER, PASS, PWD, QUIT) from bench_filetransfer_ftp_server at
#   1, 50 and 500 clients at once;
# - the memory an idle session costs: the servers' proportional set size (every process of
#   vsftpd's, which forks one per session) with FTP_BENCH_IDLE (1,000) sessions that got their
#   greeting and wait, less the size before, per session.
# Median of 3 runs; servers and load on disjoint halves of the cores (vsftpd forks onto all of
# its half, as the example server's threads run on it). Run as root: vsftpd is started with the
# configuration of the tests' peer helper (tests/common/PxFTPServerPeer.cpp), from where
# scripts/deps unpacks it, with no limit on sessions per address.
# Usage: bench/filetransfer_ftp_server_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_filetransfer_ftp_server example_ftpserver
praxo_core_halves
idle=${FTP_BENCH_IDLE:-1000}
praxo_bench_workspace
mkdir -p "$data/root" "$data/vsftpd"
echo hello >"$data/root/a.txt"
ulimit -n 65536 2>/dev/null || true

vsftpd=${PRAXO_PEERS_DIR:-/opt/praxo-peers}/vsftpd/usr/sbin/vsftpd
vsftpd_port=$(free_port)
praxo_vsftpd_conf "$data/vsftpd/vsftpd.conf" "$vsftpd_port" "$data/root" write_enable=NO \
  use_localtime=YES max_clients=0 max_per_ip=0
taskset -c "$servers" "$vsftpd" "$data/vsftpd/vsftpd.conf" &
vsftpd_pid=$!
pids+=("$vsftpd_pid")
praxo_wait_port "$vsftpd_port"

coproc EXAMPLE { exec taskset -c "$servers" "$build/examples/ftpserver" "$data/root" --listen 127.0.0.1; }
example_pid=$EXAMPLE_PID
pids+=("$example_pid")
read -r example_port <&"${EXAMPLE[0]}"

sessions() {  # PORT CLIENTS: sessions per second
  FTP_BENCH_PORT=$1 FTP_BENCH_PASSWORD=bench@ taskset -c "$clients" \
    "$build/bench/bench_filetransfer_ftp_server" --benchmark_filter="ftp_server/sessions/$2/" \
    --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i ~ /sessions\/s/) c = i }
             /ftp_server/ { print $c }'
}

# The proportional set size of a process and all its descendants, in KiB.
tree_pss() {
  local pid=$1 total=0 child
  for child in $(pgrep -P "$pid" 2>/dev/null || true); do total=$((total + $(tree_pss "$child"))); done
  local own
  own=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
  echo $((total + ${own:-0}))
}

cat >"$data/idle.py" <<'PY'
import socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    held.append(s)
for s in held:
    data = b""
    while not data.endswith(b"\n"):
        data += s.recv(256)
print("ready", flush=True)
sys.stdin.read()
PY

idle_cost() {  # NAME PID PORT
  local before after idle_pid
  before=$(tree_pss "$2")
  rm -f "$data/hold" "$data/ready"
  mkfifo "$data/hold"
  taskset -c "$clients" /usr/bin/python3 "$data/idle.py" "$3" "$idle" <"$data/hold" >"$data/ready" &
  idle_pid=$!
  exec 9>"$data/hold"
  praxo_wait_until 60 "the idle sessions" grep -q ready "$data/ready"
  sleep 1
  after=$(tree_pss "$2")
  exec 9>&-
  wait "$idle_pid" 2>/dev/null || true
  awk -v n="$1" -v b="$before" -v a="$after" -v c="$idle" \
    'BEGIN { printf "%-28s %8.1f KiB per idle session (%d sessions, %.1f MiB in all)\n", n, (a - b) / c, c, (a - b) / 1024 }'
}

echo "cores: $(nproc); servers on $servers, load on $clients"
for n in 1 50 500; do
  echo "== sessions per second, $n clients at once (median of 3)"
  for server in "vsftpd:$vsftpd_port" "example ftpserver:$example_port"; do
    name=${server%%:*}
    port=${server##*:}
    value=$(for _ in 1 2 3; do sessions "$port" "$n"; done | praxo_median)
    printf "%-28s %10.0f sessions/s\n" "$name" "$value"
  done
done
echo "== memory of idle sessions"
idle_cost "vsftpd" "$vsftpd_pid" "$vsftpd_port"
idle_cost "example ftpserver" "$example_pid" "$example_port"
