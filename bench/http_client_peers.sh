#!/usr/bin/env bash
# The HTTP client beside curl and Python's http.client against one nginx on loopback: a 1 GiB
# GET into a discarding stream (curl -o /dev/null), the same over https with the same
# certificate trusted, and 10,000 small GETs on one keep-alive
# connection (curl with 10,000 URLs reuses its connection; http.client likewise).
# Usage: bench/http_client_peers.sh [build folder] (default build/bench, Release).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPRAXO_BUILD_TESTS=OFF \
    -DPRAXO_BUILD_EXAMPLES=OFF >/dev/null
fi
cmake --build "$build" --target bench_http_client -j 8 >/dev/null 2>&1

dir=$(mktemp -d)
mkdir -p "$dir/htdocs" "$dir/tmp"
head -c $((1 << 30)) /dev/urandom >"$dir/htdocs/large.bin"
printf 'small body\n' >"$dir/htdocs/small.txt"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
tls_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/key.pem" -out "$dir/cert.pem" -subj /CN=localhost \
  -days 2 -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null
cat >"$dir/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
error_log $dir/error.log; pid $dir/nginx.pid;
events { worker_connections 64; }
http {
  access_log off; keepalive_requests 1000000; sendfile on;
  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp; fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;
  server { listen 127.0.0.1:$port; root $dir/htdocs; }
  server { listen 127.0.0.1:$tls_port ssl; root $dir/htdocs;
           ssl_certificate $dir/cert.pem; ssl_certificate_key $dir/key.pem; }
}
CONF
/usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/small.txt" && break; sleep 0.05; done
url="http://127.0.0.1:$port"

/usr/bin/python3 - "$url" "$dir" "https://127.0.0.1:$tls_port" <<'PY'
import http.client, subprocess, sys, time, urllib.parse
url, d, tls = sys.argv[1], sys.argv[2], sys.argv[3]
def best(fn, runs=3):
    # The median of the runs, as the library's figures are.
    return sorted(fn() for _ in range(runs))[runs // 2]
def curl_large():
    t = time.perf_counter()
    subprocess.run(["curl", "-s", "-o", "/dev/null", url + "/large.bin"], check=True)
    return time.perf_counter() - t
t = best(curl_large)
print("curl -o /dev/null, 1 GiB: %.0f ms, %.0f MiB/s" % (t * 1e3, 1024 / t))
def curl_large_tls():
    t = time.perf_counter()
    subprocess.run(["curl", "-s", "--cacert", d + "/cert.pem", "-o", "/dev/null", tls + "/large.bin"],
                   check=True)
    return time.perf_counter() - t
t = best(curl_large_tls)
print("curl -o /dev/null over https, 1 GiB: %.0f ms, %.0f MiB/s" % (t * 1e3, 1024 / t))
with open(d + "/urls", "w") as f:
    for _ in range(10000):
        f.write('url = "%s/small.txt"\noutput = "/dev/null"\n' % url)
def curl_small():
    t = time.perf_counter()
    subprocess.run(["curl", "-s", "-K", d + "/urls"], check=True)
    return time.perf_counter() - t
t = best(curl_small)
print("curl, 10,000 GETs on one connection: %.0f ms, %.0f requests/s" % (t * 1e3, 10000 / t))
host = urllib.parse.urlsplit(url)
def python_small():
    c = http.client.HTTPConnection(host.hostname, host.port)
    t = time.perf_counter()
    for _ in range(10000):
        c.request("GET", "/small.txt")
        c.getresponse().read()
    t = time.perf_counter() - t
    c.close()
    return t
t = best(python_small)
print("python http.client, 10,000 GETs: %.0f ms, %.0f requests/s" % (t * 1e3, 10000 / t))
PY
PRAXO_BENCH_URL="$url" PRAXO_BENCH_TLS_URL="https://127.0.0.1:$tls_port" PRAXO_BENCH_CA="$dir/cert.pem" \
  "$build/bench/bench_http_client" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true |
  grep -v -e _stddev -e _cv
