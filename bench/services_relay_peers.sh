#!/usr/bin/env bash
# The SOCKS server and the TCP port mapper (examples/socksserver and examples/portmap, Release)
# beside their peers, relaying 1 GiB from nginx over loopback: SOCKS 5 beside danted and
# microsocks, the mapper beside rinetd, redir and socat, each with 1, 16 and 64 curls in parallel
# (1 GiB in all: each curl fetches 1 GiB / N). The figure is the median rate of RUNS batches
# (default 3) in MiB/s; memory is the largest resident size the relay's processes had together
# while the batches ran (sampled every 50 ms). One fetch through each relay is checked by SHA-256.
# nginx, the relays and the curls each run on a third of the cores; every relay gets those cores
# (the peers that fork or start threads per connection use them all as the library does).
# Then FTP: a 1 GiB RETR from pyftpdlib direct, through the mapped FTP proxy (examples/portmap
# --ftp) and through redir --ftp=both.
# Usage: bench/services_relay_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" example_socksserver example_portmap
runs=${RUNS:-3}
praxo_core_split 3
origin=${core_parts[0]} relay=${core_parts[1]} clients=${core_parts[2]}
echo "nproc $cores: nginx on cores $origin, relays on $relay, curl on $clients;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"

dir=$(mktemp -d)
mkdir -p "$dir/root"
head -c $((1 << 30)) /dev/urandom >"$dir/root/1.bin"
head -c $((1 << 26)) "$dir/root/1.bin" >"$dir/root/16.bin"
head -c $((1 << 24)) "$dir/root/1.bin" >"$dir/root/64.bin"
digest=$(sha256sum "$dir/root/1.bin" | cut -c1-64)
port=$(free_port)
nginx_workers=$(praxo_core_count "$origin") praxo_nginx_conf "$dir" 4096 "sendfile on;" \
  "server { listen 127.0.0.1:$port; root $dir/root; }"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
taskset -c "$origin" /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" &
pids+=($!)
praxo_wait_port "$port"

start_printing() { # NAME COMMAND...: starts a server that prints its port; sets $server_port
  local fifo="$dir/$1.port"
  shift
  mkfifo "$fifo"
  taskset -c "$relay" "$@" >"$fifo" &
  pids+=($!)
  server_pid=$!
  read -r server_port <"$fifo"
}
start_on() { # PORT COMMAND...: starts a server on a port the script chose; sets $server_pid
  local p=$1
  shift
  taskset -c "$relay" "$@" >/dev/null 2>&1 &
  pids+=($!)
  server_pid=$!
  server_port=$p
  praxo_wait_port "$p"
}

# The resident memory of a process and its descendants, in KiB.
tree_rss() {
  local total=0 p
  for p in $1 $(pgrep -P "$1" 2>/dev/null) $(pgrep -P "$(pgrep -P "$1" 2>/dev/null | tr '\n' ',' | sed 's/,$//')" 2>/dev/null || true); do
    total=$((total + $(awk '/^VmRSS/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# batch N CURL-ARGS...: N curls at once, each fetching 1 GiB / N; prints the seconds taken.
batch() {
  local n=$1
  shift
  local start end i fetches=()
  start=$(date +%s.%N)
  for ((i = 0; i < n; i++)); do
    taskset -c "$clients" curl -s -S -o /dev/null "$@" "http://127.0.0.1:$port/$n.bin" &
    fetches+=($!)
  done
  wait "${fetches[@]}"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
}

# measure NAME PID CURL-ARGS...: the median rate of each parallel count and the peak memory.
measure() {
  local name=$1 pid=$2
  shift 2
  local got
  got=$(taskset -c "$clients" curl -s -S "$@" "http://127.0.0.1:$port/1.bin" | sha256sum | cut -c1-64)
  [ "$got" = "$digest" ] || { echo "$name: the bytes differ from the file" >&2; exit 1; }
  local peak=0 sampler
  ( while kill -0 "$pid" 2>/dev/null; do tree_rss "$pid"; sleep 0.05; done ) >"$dir/rss" &
  sampler=$!
  local line="" n
  for n in 1 16 64; do
    local rates=() r
    for _ in $(seq "$runs"); do
      r=$(batch "$n" "$@")
      rates+=("$(awk -v t="$r" 'BEGIN { print 1024 / t }')")
    done
    line+=$(printf ' %10.0f' "$(printf '%s\n' "${rates[@]}" | praxo_median)")
  done
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  peak=$(sort -n "$dir/rss" | tail -1)
  printf '%-28s%s %10.1f\n' "$name" "$line" "$(awk -v k="${peak:-0}" 'BEGIN { print k / 1024 }')"
}

printf '%-28s %10s %10s %10s %10s\n' "MiB/s of 1 GiB, $runs batches" "1 curl" "16 curls" \
  "64 curls" "peak MiB"
direct_line=""
for n in 1 16 64; do
  rates=()
  for _ in $(seq "$runs"); do rates+=("$(awk -v t="$(batch "$n")" 'BEGIN { print 1024 / t }')"); done
  direct_line+=$(printf ' %10.0f' "$(printf '%s\n' "${rates[@]}" | praxo_median)")
done
printf '%-28s%s\n' "direct from nginx" "$direct_line"

start_printing socks "$build/examples/socksserver"
measure "SOCKS 5: library" "$server_pid" --socks5 "127.0.0.1:$server_port"
p=$(free_port)
cat >"$dir/danted.conf" <<CONF
logoutput: /dev/null
internal: 127.0.0.1 port = $p
external: 127.0.0.1
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
CONF
start_on "$p" /usr/sbin/danted -f "$dir/danted.conf" -N "$(praxo_core_count "$relay")"
measure "SOCKS 5: danted" "$server_pid" --socks5 "127.0.0.1:$server_port"
p=$(free_port)
start_on "$p" /usr/bin/microsocks -i 127.0.0.1 -p "$p"
measure "SOCKS 5: microsocks" "$server_pid" --socks5 "127.0.0.1:$server_port"

start_printing map "$build/examples/portmap" 127.0.0.1 "$port"
mapped=$server_port
measure_map() { # NAME PID MAPPED-PORT: the mapper's port stands in for nginx's
  local keep=$port
  port=$3
  measure "$1" "$2"
  port=$keep
}
measure_map "TCP mapper: library" "$server_pid" "$mapped"
p=$(free_port)
echo "127.0.0.1 $p 127.0.0.1 $port" >"$dir/rinetd.conf"
start_on "$p" /usr/sbin/rinetd -f -c "$dir/rinetd.conf"
measure_map "TCP mapper: rinetd" "$server_pid" "$p"
p=$(free_port)
start_on "$p" /usr/bin/redir -n "127.0.0.1:$p" "127.0.0.1:$port"
measure_map "TCP mapper: redir" "$server_pid" "$p"
p=$(free_port)
start_on "$p" /usr/bin/socat "TCP-LISTEN:$p,bind=127.0.0.1,fork,reuseaddr" "TCP:127.0.0.1:$port"
measure_map "TCP mapper: socat" "$server_pid" "$p"

# FTP: RETR of the 1 GiB file from pyftpdlib, direct, through the mapped FTP proxy and through
# redir --ftp=both (curl in passive mode without EPSV); medians of RUNS fetches.
ftp_port=$(free_port)
taskset -c "$origin" /usr/bin/python3 -c '
import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.disable(logging.CRITICAL)
a = DummyAuthorizer(); a.add_anonymous(sys.argv[1])
FTPHandler.authorizer = a
FTPServer(("127.0.0.1", int(sys.argv[2])), FTPHandler).serve_forever()' "$dir/root" "$ftp_port" &
pids+=($!)
praxo_wait_port "$ftp_port"
fetch_ftp() { # PORT: MiB/s of the median of RUNS fetches
  local times=() got
  got=$(taskset -c "$clients" curl -s -S --disable-epsv "ftp://127.0.0.1:$1/1.bin" | sha256sum | cut -c1-64)
  [ "$got" = "$digest" ] || { echo "FTP through port $1: the bytes differ" >&2; exit 1; }
  for _ in $(seq "$runs"); do
    times+=("$(taskset -c "$clients" curl -s -S --disable-epsv -o /dev/null -w '%{time_total}' "ftp://127.0.0.1:$1/1.bin")")
  done
  printf '%s\n' "${times[@]}" | awk '{ print 1024 / $1 }' | praxo_median
}
start_printing ftpmap "$build/examples/portmap" --ftp 127.0.0.1 "$ftp_port"
ftp_mapped=$server_port
p=$(free_port)
start_on "$p" /usr/bin/redir -n --ftp=both "127.0.0.1:$p" "127.0.0.1:$ftp_port"
direct=$(fetch_ftp "$ftp_port")
library=$(fetch_ftp "$ftp_mapped")
redir=$(fetch_ftp "$p")
printf '%-28s %10s %10s %10s %8s\n' "FTP RETR 1 GiB, MiB/s" "direct" "library" "redir" "lib/dir"
printf '%-28s %10.0f %10.0f %10.0f %8.2f\n' "pyftpdlib, passive" "$direct" "$library" "$redir" \
  "$(awk -v a="$library" -v b="$direct" 'BEGIN { print a / b }')"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
