#!/usr/bin/env bash
# The HTTP client beside curl and Python's http.client against one nginx on loopback: a 1 GiB
# GET into a discarding stream (curl -o /dev/null), without and with a 5 s read time-out (curl
# has none but its own stall limit), the same over https with the same certificate trusted,
# 10,000 small GETs on one keep-alive connection (curl with 10,000 URLs reuses its connection;
# http.client likewise), and a 512 MiB text body sent gzip-coded (curl --compressed), with the
# peak resident memory of each side.
# Usage: bench/http_client_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_http_client

dir=$(mktemp -d)
mkdir -p "$dir/htdocs"
head -c $((1 << 30)) /dev/urandom >"$dir/htdocs/large.bin"
printf 'small body\n' >"$dir/htdocs/small.txt"
head -c $((512 << 20)) < <(yes "a line of text for the gzip-coded body, repeated") >"$dir/htdocs/text.txt"
gzip -1 -c "$dir/htdocs/text.txt" >"$dir/htdocs/text.txt.gz"
port=$(free_port)
tls_port=$(free_port)
praxo_certificate "$dir"
praxo_nginx_conf "$dir" 64 "keepalive_requests 1000000; sendfile on; gzip_static on;" \
  "server { listen 127.0.0.1:$port; root $dir/htdocs; }" \
  "server { listen 127.0.0.1:$tls_port ssl; root $dir/htdocs;" \
  "         ssl_certificate $dir/cert.pem; ssl_certificate_key $dir/key.pem; }"
/usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null; rm -rf "$dir"' EXIT
praxo_wait_until 10 nginx curl -s -o /dev/null "http://127.0.0.1:$port/small.txt"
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
run_megabytes=$((512 * 1048576 / 1000000)) run "curl --compressed, 512 MiB gzip" \
  curl -s --compressed -o /dev/null "$url/text.txt"
PRAXO_BENCH_URL="$url" "$build/bench/bench_http_client" --benchmark_filter=BM_GetGzipBody |
  grep BM_GetGzipBody
PRAXO_BENCH_URL="$url" PRAXO_BENCH_TLS_URL="https://127.0.0.1:$tls_port" PRAXO_BENCH_CA="$dir/cert.pem" \
  "$build/bench/bench_http_client" --benchmark_filter=-BM_GetGzipBody --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true |
  grep -v -e _stddev -e _cv
