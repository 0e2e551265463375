#!/usr/bin/env bash
# The HTTP proxy (examples/httpproxy, Release) beside a direct fetch from nginx: a 1 GiB file
# fetched by curl over http directly and through the proxy in streaming mode, and over https
# directly and through the proxy's CONNECT tunnel. Direct and proxied fetches alternate (RUNS
# pairs, default 7), so that both see the same load; the figures are the medians of the runs,
# and the ratio is the median of the pairs' ratios. One fetch through each proxy path is checked
# byte for byte against the file (by SHA-256). nginx, the proxy and curl each run on a set of
# cores of their own (a third of the cores each), so that no two of them take turns on a core.
# Usage: bench/http_proxy_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" example_httpproxy
runs=${RUNS:-7}
praxo_core_split 3
origin=${core_parts[0]} relay=${core_parts[1]} clients=${core_parts[2]}
echo "nproc $cores: nginx on cores $origin, proxy on $relay, curl on $clients;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"

dir=$(mktemp -d)
mkdir -p "$dir/root"
head -c $((1 << 30)) /dev/urandom >"$dir/root/large.bin"
digest=$(sha256sum "$dir/root/large.bin" | cut -c1-64)
praxo_certificate "$dir"
http_port=$(free_port)
https_port=$(free_port)
praxo_nginx_conf "$dir" 1024 "sendfile on;" \
  "server { listen 127.0.0.1:$http_port; root $dir/root; }" \
  "server { listen 127.0.0.1:$https_port ssl; root $dir/root;" \
  "         ssl_certificate $dir/cert.pem; ssl_certificate_key $dir/key.pem; }"
taskset -c "$origin" /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" &
nginx_pid=$!
coproc PROXY { exec taskset -c "$relay" "$build/examples/httpproxy" --streaming; }
read -r proxy_port <&"${PROXY[0]}"
trap 'kill $nginx_pid $PROXY_PID 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
praxo_wait_port "$http_port"
praxo_wait_port "$https_port"
praxo_wait_port "$proxy_port"

http_url="http://127.0.0.1:$http_port/large.bin"
https_url="https://127.0.0.1:$https_port/large.bin"
proxy="127.0.0.1:$proxy_port"
tls=(--cacert "$dir/cert.pem")

check() { # label curl-arguments...
  local label=$1
  shift
  local got
  got=$(taskset -c "$clients" curl -s -S "$@" | sha256sum | cut -c1-64)
  [ "$got" = "$digest" ] || { echo "$label: the bytes differ from the file" >&2; exit 1; }
}
# Alternating pairs of fetches: prints "direct proxied ratio", the medians (MiB/s of 1 GiB) and
# the median of the pairs' ratios.
pair() { # direct-arguments -- proxied-arguments
  local d=() p=() seen= times=()
  for a in "$@"; do
    if [ "$a" = "--" ]; then seen=1; elif [ -z "$seen" ]; then d+=("$a"); else p+=("$a"); fi
  done
  for _ in $(seq "$runs"); do
    times+=("$(taskset -c "$clients" curl -s -S -o /dev/null -w '%{time_total}' "${d[@]}")")
    times+=("$(taskset -c "$clients" curl -s -S -o /dev/null -w '%{time_total}' "${p[@]}")")
  done
  printf '%s\n' "${times[@]}" | awk 'NR % 2 { d = $1; next } { print d, $1 }' >"$dir/pairs"
  local direct proxied ratio
  direct=$(awk '{ print 1024 / $1 }' "$dir/pairs" | praxo_median)
  proxied=$(awk '{ print 1024 / $2 }' "$dir/pairs" | praxo_median)
  ratio=$(awk '{ print $1 / $2 }' "$dir/pairs" | praxo_median)
  printf '%.0f %.0f %.2f\n' "$direct" "$proxied" "$ratio"
  awk '{ printf "%.2f ", $1 / $2 }' "$dir/pairs" >&2
}
check "streaming" -x "$proxy" "$http_url"
check "CONNECT" -p -x "$proxy" "${tls[@]}" "$https_url"
echo "1 GiB through each proxy path: byte-equal (SHA-256 $digest)"

read -r direct_http proxied_http ratio_http < <(pair "$http_url" -- -x "$proxy" "$http_url" 2>"$dir/http.ratios")
read -r direct_https proxied_https ratio_https < <(pair "${tls[@]}" "$https_url" -- -p -x "$proxy" "${tls[@]}" "$https_url" 2>"$dir/https.ratios")
printf '%-30s %12s %12s %8s   %s\n' "1 GiB by curl, $runs pairs" "direct MiB/s" "proxy MiB/s" "ratio" \
  "ratio of each pair"
printf '%-30s %12s %12s %8s   %s\n' "http, proxy streaming mode" "$direct_http" "$proxied_http" \
  "$ratio_http" "$(cat "$dir/http.ratios")"
printf '%-30s %12s %12s %8s   %s\n' "https, proxy CONNECT tunnel" "$direct_https" "$proxied_https" \
  "$ratio_https" "$(cat "$dir/https.ratios")"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
