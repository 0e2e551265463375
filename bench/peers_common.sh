# Shared by the benchmark scripts that run the library's programs beside peer programs; sourced
# after `set -euo pipefail`.

# praxo_bench_build BUILD TARGET...: sets $top and $build (BUILD, default build/rel) and brings
# the targets up to date. A folder not configured yet becomes a Release configuration without
# the tests; one that is keeps its own settings. On a failure the build's output is shown.
praxo_bench_build() {
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${1:-$top/build/rel}
  shift
  local log
  log=$(mktemp)
  if { [ -f "$build/CMakeCache.txt" ] ||
         cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAXO_BUILD_TESTS=OFF; } \
       >"$log" 2>&1 &&
     cmake --build "$build" --target "$@" -j "${PRAXO_JOBS:-5}" >"$log" 2>&1; then
    rm -f "$log"
  else
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
}

# praxo_core_halves: sets $cores to this machine's count of cores, $servers to the first half of
# them and $clients to the other half (lists for taskset -c), so that servers and the load sent to
# them do not share a core; a machine of one core runs both on it.
praxo_core_halves() {
  cores=$(nproc)
  local half=$((cores / 2))
  if ((half == 0)); then
    servers=0 clients=0
  else
    servers="0-$((half - 1))"
    clients="$half-$((cores - 1))"
  fi
}

# free_port: a TCP port of 127.0.0.1 that was free a moment ago, for a server to listen on.
free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# free_udp_tcp_port: a port of 127.0.0.1 free for both UDP and TCP a moment ago, for a server that
# binds both (a DNS server).
free_udp_tcp_port() {
  /usr/bin/python3 -c '
import socket, sys
for _ in range(50):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp, socket.socket() as tcp:
        udp.bind(("127.0.0.1", 0))
        port = udp.getsockname()[1]
        tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            tcp.bind(("127.0.0.1", port))
        except OSError:
            continue
    print(port)
    sys.exit(0)
sys.exit("no port of 127.0.0.1 free for both UDP and TCP in 50 tries")'
}

# praxo_certificate DIR: a fresh self-signed certificate for localhost and 127.0.0.1 in
# DIR/cert.pem, its key in DIR/key.pem.
praxo_certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1/key.pem" -out "$1/cert.pem" \
    -subj /CN=localhost -days 2 -addext subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1
}

# praxo_nginx_conf DIR CONNECTIONS LINE...: writes DIR/nginx.conf for an nginx of the script's own:
# in the foreground, one process of CONNECTIONS connections, no access log, its error log, pid
# and temporary files in DIR, and the LINEs inside its http block.
praxo_nginx_conf() {
  local dir=$1 connections=$2
  shift 2
  mkdir -p "$dir/tmp"
  {
    echo "daemon off; master_process off; worker_processes 1;"
    echo "error_log $dir/error.log; pid $dir/nginx.pid;"
    echo "events { worker_connections $connections; }"
    echo "http {"
    echo "  access_log off;"
    echo "  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp; fastcgi_temp_path $dir/tmp;"
    echo "  uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;"
    printf '  %s\n' "$@"
    echo "}"
  } >"$dir/nginx.conf"
}

# run NAME COMMAND...: runs COMMAND with its output discarded and prints its wall time, its rate
# over $run_megabytes megabytes when that is set, and its maximum resident memory.
run() {
  local name=$1
  shift
  local start end rss
  start=$(date +%s.%N)
  rss=$( { /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -1)
  end=$(date +%s.%N)
  awk -v n="$name" -v s="$start" -v e="$end" -v r="$rss" -v mb="${run_megabytes:-}" \
    'BEGIN { t = e - s; rate = mb == "" ? "" : sprintf(" %8.1f MB/s", mb / t)
             printf "%-32s %9.1f ms%s  maxrss %7.1f MiB\n", n, t * 1000, rate, r / 1024 }'
}
