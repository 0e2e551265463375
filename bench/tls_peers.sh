#!/usr/bin/env bash
# TLS through the library beside OpenSSL's own tools on the same machine, in one run:
# - 1 GiB over loopback TLS 1.3: bench_tls_transfer (library client to library server) beside
#   a minimal C pair over OpenSSL itself (bench_tls_openssl_pair: SSL_write and SSL_read loops,
#   built here) and openssl s_client piping 1 GiB into s_server;
# - full handshakes per second: bench_tls_transfer's client against s_server beside s_time;
# - echo round trips through the library's server at 1 and 16 connections, TLS and plain.
# Usage: bench/tls_peers.sh [release build dir, default build/rel]
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_tls_transfer bench_tls_openssl_pair
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; exec 3>&-; rm -rf "$work"' EXIT
# s_server ends when its standard input ends: it reads a pipe this script holds open.
mkfifo "$work/stdin"
exec 3<>"$work/stdin"
praxo_certificate "$work"

echo "== library (bench_tls_transfer)"
"$build/bench/bench_tls_transfer" 2>/dev/null | grep -E '^(TLS|plain)/'

accept_port() { # file: the port of the ACCEPT line of an s_server whose output goes to the file
  sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' "$1" | head -1 | grep .
}
port() { # waits for the ACCEPT line of an s_server whose output goes to $1
  praxo_wait_until 10 "s_server's ACCEPT line" accept_port "$1" || exit 1
  accept_port "$1"
}

listens() { # port: whether a socket listens on the port (found without connecting to it: a
  # connection would be the one that s_server -naccept 1 takes)
  [ -n "$(ss -Hltn "sport = :$1")" ]
}

echo "== minimal C pair over OpenSSL (bench_tls_openssl_pair), 1 GiB, TLS 1.3"
"$build/bench/bench_tls_openssl_pair" "$work/cert.pem" "$work/key.pem" 1024

echo "== openssl s_client | s_server, 1 GiB, TLS 1.3 (timed from the first byte received)"
p=$(free_port)
openssl s_server -accept "127.0.0.1:$p" -cert "$work/cert.pem" -key "$work/key.pem" \
  -tls1_3 -naccept 1 -quiet <"$work/stdin" 2>"$work/bulk.err" | /usr/bin/python3 -c '
import sys, time
total, want, start = 0, 1 << 30, None
while total < want:
    chunk = sys.stdin.buffer.read1(1 << 20)
    if not chunk:
        break
    if start is None:
        start = time.perf_counter()
    total += len(chunk)
print("s_client: %.0f MiB/s (%d bytes)" % (total / 2**20 / (time.perf_counter() - start), total), flush=True)
' >"$work/bulk.result" &
praxo_wait_until 30 "s_server on port $p" listens "$p" || { cat "$work/bulk.err" >&2; exit 1; }
timeout 120 openssl s_client -connect "127.0.0.1:$p" -quiet -tls1_3 \
  < <(head -c 1073741824 /dev/zero) >/dev/null 2>&1 &
pids+=($!)
praxo_wait_until 120 "the s_client transfer" test -s "$work/bulk.result" || true
cat "$work/bulk.result"
kill "${pids[-1]}" 2>/dev/null || true

echo "== openssl s_time -new against s_server (full handshakes, no tickets)"
openssl s_server -accept 127.0.0.1:0 -cert "$work/cert.pem" -key "$work/key.pem" \
  -no_ticket -www <"$work/stdin" >"$work/time.out" 2>/dev/null &
pids+=($!)
p=$(port "$work/time.out")
openssl s_time -connect "127.0.0.1:$p" -new -time 5 2>/dev/null | grep -E 'connections in .* real'
