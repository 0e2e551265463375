#!/usr/bin/env bash
# The multipart/form-data stream posted by the HTTP client beside curl -F posting the same form
# (two text fields and a 1 GiB file) to one nginx on loopback that reads and drops the body;
# each side's figure is the median of 3 posts.
# Usage: bench/http_multipart_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_http_multipart

dir=$(mktemp -d)
mkdir -p "$dir/htdocs"
head -c $((1 << 30)) /dev/urandom >"$dir/large.bin"
port=$(free_port)
praxo_nginx_conf "$dir" 64 "client_max_body_size 0;" \
  "server { listen 127.0.0.1:$port; root $dir/htdocs; location = /upload { return 200 \"ok\\n\"; } }"
/usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null; rm -rf "$dir"' EXIT
praxo_wait_until 10 nginx curl -s -o /dev/null "http://127.0.0.1:$port/upload"
url="http://127.0.0.1:$port"

/usr/bin/python3 - "$url" "$dir" <<'PY'
import subprocess, sys, time
url, d = sys.argv[1], sys.argv[2]
def curl_form():
    t = time.perf_counter()
    subprocess.run(["curl", "-s", "-o", "/dev/null", "-F", "title=a benchmark upload",
                    "-F", "note=Grüße", "-F", "file=@" + d + "/large.bin", url + "/upload"],
                   check=True)
    return time.perf_counter() - t
t = sorted(curl_form() for _ in range(3))[1]  # the median, as the library's figure is
print("curl -F, 1 GiB file: %.0f ms, %.0f MiB/s" % (t * 1e3, 1024 / t))
PY
PRAXO_BENCH_URL="$url" PRAXO_BENCH_FILE="$dir/large.bin" "$build/bench/bench_http_multipart" \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true | grep -v -e _mean -e _stddev -e _cv
