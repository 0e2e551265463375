#!/usr/bin/env bash
# The HTTP server (examples/httpserver, Release) beside nginx serving the same small file from
# the same folder: wrk with --latency at 1, 10 and 100 keep-alive connections and at 10
# connections with a new connection per request (median of 3 runs of 5 s each), then a 1 GiB file
# fetched by curl from each (median of 7: single fetches vary widely on a shared machine), then
# 3,000 idle keep-alive connections held on each (memory per connection, and how soon a new
# client is answered meanwhile). The servers run on the first half of the cores, wrk, curl and
# the idle clients on the other. nginx runs twice: with
# one worker per server core (its fair configuration beside a server that uses all of them) and
# with one worker. The servers take turns run by run, so that a change in the machine's load
# weighs on all alike; the load average is shown before and after.
# Usage: bench/http_server_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" example_httpserver
praxo_core_halves
ulimit -n "$(ulimit -Hn)"  # the idle connections take a descriptor each, on both sides
echo "nproc $cores: servers on cores $servers ($server_cores), load on cores $clients;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"

dir=$(mktemp -d)
mkdir -p "$dir/root" "$dir/nginx-n" "$dir/nginx-1"
head -c 612 /dev/zero | tr '\0' 'x' >"$dir/root/index.html"
head -c $((1 << 30)) /dev/urandom >"$dir/root/large.bin"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
start_nginx() { # folder workers: starts an nginx of that many workers, sets $port
  port=$(free_port)
  nginx_workers=$2 praxo_nginx_conf "$1" 4096 "keepalive_requests 1000000; sendfile on;" \
    "server { listen 127.0.0.1:$port; root $dir/root; }"
  taskset -c "$servers" /usr/sbin/nginx -p "$1" -c "$1/nginx.conf" &
  pids+=($!)
  praxo_wait_port "$port"
}
start_nginx "$dir/nginx-n" "$server_cores"
nginx_n_port=$port
start_nginx "$dir/nginx-1" 1
nginx_1_port=$port
coproc PRAXO { exec taskset -c "$servers" "$build/examples/httpserver" "$dir/root"; }
pids+=("$PRAXO_PID")
read -r praxo_port <&"${PRAXO[0]}"
praxo_wait_port "$praxo_port"
ports=("$praxo_port" "$nginx_n_port" "$nginx_1_port")

# The servers take turns, runs times each; each figure is the median of a server's runs.
in_turns() { # runs command-with-$port: runs it on each server in turn; each run prints one line
  # of numbers, and for each server the line of the medians of each column is printed
  local runs=$1 command=$2 i
  for i in 0 1 2; do : >"$dir/t$i"; done
  for _ in $(seq "$runs"); do
    for i in 0 1 2; do
      port=${ports[$i]}
      eval "$command" >>"$dir/t$i" || return 1
    done
  done
  for i in 0 1 2; do
    local columns=() k
    for k in $(seq "$(head -1 "$dir/t$i" | wc -w)"); do
      columns+=("$(cut -d' ' -f"$k" "$dir/t$i" | praxo_median)")
    done
    echo "${columns[*]}"
  done
}
wrk_once() { # connections threads extra-header...: requests per second and the 99th percentile
  # latency in ms of one run on $port
  local c=$1 t=$2
  shift 2
  taskset -c "$clients" wrk -t"$t" -c"$c" -d5s --latency "$@" "http://127.0.0.1:$port/index.html" |
    awk 'function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0
                          if (v ~ /s$/) return v * 1000; return v }
         /Requests\/sec/ {r = $2} / 99%/ {p = ms($2)}
         /Socket errors/ {print "port '"$port"': " $0 > "/dev/stderr"}
         /Non-2xx/ {print "port '"$port"': " $0 > "/dev/stderr"; bad = 1}
         END {if (bad) exit 1; print r, p}'
}
printf '%-28s %19s %19s %19s %7s %7s\n' "median of 3 runs: req/s, p99" "library" \
  "nginx $server_cores workers" "nginx 1 worker" "lib/N" "lib/1"
row() { # label connections threads extra-header...
  local label=$1 c=$2 t=$3
  shift 3
  local extra=("$@") figures
  figures=$(in_turns 3 'wrk_once "$c" "$t" "${extra[@]}"' | tr '\n' ' ')
  read -r lr lp nr np or op <<<"$figures"
  printf '%-28s %10.0f %6.2fms %10.0f %6.2fms %10.0f %6.2fms %7.2f %7.2f\n' "$label" \
    "$lr" "$lp" "$nr" "$np" "$or" "$op" \
    "$(awk -v a="$lr" -v b="$nr" 'BEGIN { print a / b }')" \
    "$(awk -v a="$lr" -v b="$or" 'BEGIN { print a / b }')"
}
for load in "1 1" "10 2" "100 4"; do
  set -- $load
  row "keep-alive, $1 connections" "$1" "$2"
done
row "connection per request, 10" 10 2 -H "Connection: close"

fetch() { # MiB/s of one fetch of the 1 GiB file from $port
  taskset -c "$clients" curl -s -f -o /dev/null -w '%{size_download} %{time_total}\n' \
    "http://127.0.0.1:$port/large.bin" |
    awk '$1 != 1073741824 {print "port '"$port"': " $1 " bytes" > "/dev/stderr"; exit 1}
         {printf "%.0f\n", 1024 / $2}'
}
figures=$(in_turns 7 'fetch' | tr '\n' ' ')
read -r pl pn p1 <<<"$figures"
echo "1 GiB by curl (MiB/s, median of 7): library $pl, nginx $server_cores workers $pn," \
  "nginx 1 worker $p1"
# 3,000 idle keep-alive connections held on each server in turn, each answered once and then left
# idle: the server's resident memory (an nginx's processes together) before and while they are
# held and its growth per connection, the threads it runs meanwhile, and the time a new client
# waits for its answer while they are held (median and worst of 21 fetches, each on a new
# connection).
idle=3000
holder() { # holds $idle answered keep-alive connections to $port; "ready" once all are
  # answered, then until its input ends
  taskset -c "$clients" /usr/bin/python3 -c '
import socket, sys
port, n = int(sys.argv[1]), int(sys.argv[2])
request = b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"
held = []
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(request)
    got = b""
    while b"\r\n\r\n" not in got:
        got += s.recv(65536)
    head, body = got.split(b"\r\n\r\n", 1)
    length = [l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
    while len(body) < int(length[0]):
        body += s.recv(65536)
    held.append(s)
print("ready", flush=True)
sys.stdin.read()
' "$port" "$idle"
}
tree_kib() { # pid: resident KiB of the process and its children
  local p total=0
  for p in "$1" $(pgrep -P "$1"); do
    total=$((total + $(awk '/VmRSS/ {print $2}' "/proc/$p/status")))
  done
  echo "$total"
}
tree_threads() { # pid: threads of the process and its children
  local p total=0
  for p in "$1" $(pgrep -P "$1"); do total=$((total + $(ls "/proc/$p/task" | wc -l))); done
  echo "$total"
}
new_client_ms() { # median and worst ms for a new connection to $port to get its answer
  for _ in $(seq 21); do
    taskset -c "$clients" curl -s -f -o /dev/null -w '%{time_total}\n' \
      "http://127.0.0.1:$port/index.html"
  done | sort -n | awk '{t[NR] = $1 * 1000} END {printf "%.2f %.2f\n", t[11], t[NR]}'
}
printf '%-20s %9s %9s %14s %8s %19s %9s\n' "$idle idle connections" "idle MiB" "held MiB" \
  "KiB/connection" "threads" "new client med/max" ""
server_pids=("$PRAXO_PID" "${pids[0]}" "${pids[1]}")
names=("library" "nginx $server_cores workers" "nginx 1 worker")
for i in 0 1 2; do
  port=${ports[$i]}
  before=$(tree_kib "${server_pids[$i]}")
  rm -f "$dir/hold" "$dir/ready"
  mkfifo "$dir/hold"
  holder <"$dir/hold" >"$dir/ready" &
  holder_pid=$!
  exec {hold}>"$dir/hold"
  for _ in $(seq 1200); do
    grep -q ready "$dir/ready" && break
    kill -0 "$holder_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q ready "$dir/ready"; then
    echo "port $port: the $idle idle connections were not all answered" >&2
    exit 1
  fi
  during=$(tree_kib "${server_pids[$i]}")
  threads=$(tree_threads "${server_pids[$i]}")
  read -r median worst <<<"$(new_client_ms)"
  exec {hold}>&-
  wait "$holder_pid"
  awk -v n="${names[$i]}" -v b="$before" -v d="$during" -v c="$idle" -v m="$median" \
    -v w="$worst" -v t="$threads" 'BEGIN { printf "%-20s %9.1f %9.1f %14.1f %8d %9.2f/%.2f ms\n",
      n, b / 1024, d / 1024, (d - b) / c, t, m, w }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
