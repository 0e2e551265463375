#!/usr/bin/env bash
# The SOCKS server and the port mappers under load and for latency (examples/socksserver and
# examples/portmap, Release), with bench/services_relay_load.py as clients and echo target:
# 1,000 SOCKS tunnels open at once, each carrying 1 KiB both ways; 300 clients that send nothing,
# closed by the server's request time-out (2 s here); 50 clients that fetch a 1 GiB file from
# nginx through SOCKS and never read (the server's resident memory before and after); 1-byte
# ping-pong p50/p99 direct, through SOCKS and the TCP mapper; UDP round trips per second
# through the UDP mapper beside socat's UDP forwarding.
# Usage: bench/services_relay_load.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" example_socksserver example_portmap
ulimit -n "$(ulimit -Hn)"  # 1,000 tunnels take 3,000 descriptors here
py=(/usr/bin/python3 "$top/bench/services_relay_load.py")
echo "nproc $(nproc); load average $(cut -d' ' -f1-3 /proc/loadavg)"
dir=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
started() { # NAME COMMAND...: a program that prints its port; sets $started_port, $started_pid
  shift
  "$@" >"$dir/${FUNCNAME[0]}.$$" 2>/dev/null &
  started_pid=$!
  pids+=("$started_pid")
  until [ -s "$dir/${FUNCNAME[0]}.$$" ]; do sleep 0.05; done
  read -r started_port <"$dir/${FUNCNAME[0]}.$$"
  rm -f "$dir/${FUNCNAME[0]}.$$"
}
rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

started echo "${py[@]}" echo
echo_port=$started_port
started socks "$build/examples/socksserver" --request-timeout 2000
socks_port=$started_port socks_pid=$started_pid
started map "$build/examples/portmap" --udp 127.0.0.1 "$echo_port"
map_port=$started_port

read -r good count took < <("${py[@]}" tunnels "$socks_port" "$echo_port" 1000)
echo "1,000 SOCKS tunnels at once: $good of $count carried 1 KiB both ways in $took s;" \
  "server RSS $(rss "$socks_pid") MiB"
read -r closed took < <("${py[@]}" silent "$socks_port" 300)
echo "300 silent clients: $closed closed by the 2 s request time-out after $took s"

head -c $((1 << 30)) /dev/zero >"$dir/large.bin"
port=$(free_port)
mkdir -p "$dir/root" && mv "$dir/large.bin" "$dir/root/"
praxo_nginx_conf "$dir" 1024 "sendfile on;" "server { listen 127.0.0.1:$port; root $dir/root; }"
/usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" &
pids+=($!)
praxo_wait_port "$port"
before=$(rss "$socks_pid")
"${py[@]}" nonreading "$socks_port" "$port" 50 3 >/dev/null
echo "50 clients that never read a 1 GiB answer: server RSS $before MiB before, $(rss "$socks_pid") MiB after"

printf '%-34s %10s %10s\n' "1-byte ping-pong, 10,000 rounds" "p50 us" "p99 us"
printf '%-34s %10s %10s\n' "direct" $("${py[@]}" pingpong "$echo_port" 0 10000)
printf '%-34s %10s %10s\n' "through SOCKS" $("${py[@]}" pingpong "$echo_port" "$socks_port" 10000)
printf '%-34s %10s %10s\n' "through the TCP mapper" $("${py[@]}" pingpong "$map_port" 0 10000)
socat_port=$(free_port)
/usr/bin/socat "UDP4-RECVFROM:$socat_port,bind=127.0.0.1,fork" "UDP4-SENDTO:127.0.0.1:$echo_port" &
pids+=($!)
sleep 0.3
printf '%-34s %10s\n' "UDP round trips per second" "rate"
printf '%-34s %10s\n' "direct" "$("${py[@]}" udp "$echo_port" 20000)"
printf '%-34s %10s\n' "through the UDP mapper" "$("${py[@]}" udp "$map_port" 20000)"
printf '%-34s %10s\n' "through socat" "$("${py[@]}" udp "$socat_port" 20000)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
