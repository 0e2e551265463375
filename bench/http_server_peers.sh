#!/usr/bin/env bash
# The HTTP server (examples/httpserver, Release) beside nginx serving the same small file from
# the same folder: wrk with --latency at 1, 10 and 100 keep-alive connections and at 10
# connections with a new connection per request (median of 3 runs of 5 s each), then a 1 GiB file
# fetched by curl from each (median of 7: single fetches vary widely on a shared machine). The
# two servers take turns run by run. Servers run on the first half of the cores, wrk and curl on
# the other.
# Usage: bench/http_server_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" example_httpserver
praxo_core_halves
echo "nproc $cores: servers on cores $servers, load on cores $clients"

dir=$(mktemp -d)
mkdir -p "$dir/root"
head -c 612 /dev/zero | tr '\0' 'x' >"$dir/root/index.html"
head -c $((1 << 30)) /dev/urandom >"$dir/root/large.bin"
nginx_port=$(free_port)
praxo_nginx_conf "$dir" 1024 "keepalive_requests 1000000; sendfile on;" \
  "server { listen 127.0.0.1:$nginx_port; root $dir/root; }"
taskset -c "$servers" /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" &
nginx_pid=$!
coproc PRAXO { exec taskset -c "$servers" "$build/examples/httpserver" "$dir/root"; }
read -r praxo_port <&"${PRAXO[0]}"
trap 'kill $nginx_pid $PRAXO_PID 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
sleep 0.5

# One figure per run; the two servers take turns, three runs each, so that a change in the
# machine's load during the run weighs on both alike. Each server's figure is its median.
wrk_once() { # url connections threads extra-header...
  local url=$1 c=$2 t=$3
  shift 3
  taskset -c "$clients" wrk -t"$t" -c"$c" -d5s --latency "$@" "$url" |
    awk '/Requests\/sec/ {r=$2} / 99%/ {p=$2} END {print r, p}'
}
in_turns() { # runs command-for-library command-for-nginx: prints "library-median nginx-median"
  local a b
  a=$(mktemp) b=$(mktemp)
  for _ in $(seq "$1"); do
    eval "$2" >>"$a"
    eval "$3" >>"$b"
  done
  local middle=$((($1 + 1) / 2))
  echo "$(sort -n "$a" | sed -n "${middle}p") $(sort -n "$b" | sed -n "${middle}p")"
  rm -f "$a" "$b"
}
printf '%-34s %14s %10s %14s %10s\n' "load" "library req/s" "p99" "nginx req/s" "p99"
row() { # label connections threads extra-header...
  local label=$1 c=$2 t=$3
  shift 3
  local extra=("$@")
  read -r pr pp nr np <<<"$(in_turns 3 \
    'wrk_once "http://127.0.0.1:$praxo_port/index.html" "$c" "$t" "${extra[@]}"' \
    'wrk_once "http://127.0.0.1:$nginx_port/index.html" "$c" "$t" "${extra[@]}"')"
  printf '%-34s %14s %10s %14s %10s\n' "$label" "$pr" "$pp" "$nr" "$np"
}
for load in "1 1" "10 2" "100 4"; do
  set -- $load
  row "keep-alive, $1 connections" "$1" "$2"
done
row "connection per request, 10" 10 2 -H "Connection: close"

fetch() { # port: MiB/s of one fetch of the 1 GiB file
  taskset -c "$clients" curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$1/large.bin" |
    awk '{printf "%.0f\n", 1024 / $1}'
}
read -r pl nl <<<"$(in_turns 7 'fetch "$praxo_port"' 'fetch "$nginx_port"')"
echo "1 GiB by curl: library $pl MiB/s, nginx $nl MiB/s"
