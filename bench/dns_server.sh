#!/usr/bin/env bash
# Queries per second, latency and losses of the library's DNS server beside dnsmasq, nsd and
# unbound, each serving the same 1,000-name zone on loopback and pinned with taskset to the first
# half of the cores; dnsperf (bounded by -l), on the other half, sends the same query list to each
# in turn. The library and nsd (rate limiting off) run in alternating rounds, so that both meet
# the same moments of the machine; each round ends with a line comparing them.
#   bench/dns_server.sh [build dir, default build/rel] [seconds per run, default 8] [rounds, default 3]
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" example_dnsserver
seconds=${2:-8}
rounds=${3:-3}
praxo_core_halves
load="dnsperf -c 4 -T 2 -q 100 -Q 500000 -l $seconds, 998 names of A queries in turn"
echo "nproc $cores: servers on cores $servers, dnsperf on cores $clients; load: $load"
dir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$dir"' EXIT

{
  echo '$ORIGIN bench.test.'
  echo '@ IN SOA ns1 hostmaster 1 3600 600 86400 60'
  echo '@ IN NS ns1'
  echo 'ns1 IN A 192.0.2.53'
  for i in $(seq 0 997); do echo "h$i 3600 IN A 10.0.$((i / 256)).$((i % 256))"; done
} >"$dir/bench.test.zone"
for i in $(seq 0 997); do echo "h$i.bench.test A"; done >"$dir/queries"

# A server that never answers the probe is reported and left out, not measured as nothing
# answered; the script then ends with a failure.
not_started=()
run() {  # name port; sets $qps and $lost
  echo "== $1"
  qps=0 lost=-1
  for _ in $(seq 100); do
    if dig @127.0.0.1 -p "$2" +time=1 +tries=1 h1.bench.test A +short 2>/dev/null | grep -q 10.0; then
      local out
      out=$(taskset -c "$clients" dnsperf -s 127.0.0.1 -p "$2" -d "$dir/queries" -l "$seconds" -c 4 -T 2 -q 100 -Q 500000 2>&1 |
        grep -E 'Queries sent|Queries completed|Queries lost|Queries per second|Average Latency|Latency StdDev')
      echo "$out"
      qps=$(awk '/Queries per second/ {printf "%d", $4}' <<<"$out")
      lost=$(awk '/Queries lost/ {print $3}' <<<"$out")
      return
    fi
    sleep 0.1
  done
  echo "$1 did not answer on port ${2:-(none)}: not started, not measured" >&2
  not_started+=("$1")
}

mkfifo "$dir/hold"
exec 3<>"$dir/hold"
taskset -c "$servers" "$build/examples/dnsserver" "$dir/bench.test.zone" --serve <&3 >"$dir/lib.port" &
lib=$!
for _ in $(seq 100); do [ -s "$dir/lib.port" ] && break; sleep 0.1; done

p=$(free_udp_tcp_port)
for i in $(seq 0 997); do echo "10.0.$((i / 256)).$((i % 256)) h$i.bench.test"; done >"$dir/hosts"
taskset -c "$servers" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts \
  --addn-hosts="$dir/hosts" --port="$p" --listen-address=127.0.0.1 --bind-interfaces \
  --user=root --group=root --pid-file= --log-facility="$dir/dnsmasq.log" --cache-size=10000 &
pid=$!
run dnsmasq "$p"
kill $pid; wait $pid 2>/dev/null || true

p=$(free_udp_tcp_port)
cat >"$dir/nsd.conf" <<CONF
server:
  ip-address: 127.0.0.1
  port: $p
  do-ip6: no
  username: ""
  chroot: ""
  zonesdir: "$dir"
  database: ""
  zonelistfile: "$dir/zone.list"
  xfrdfile: "$dir/xfrd.state"
  xfrdir: "$dir"
  pidfile: "$dir/nsd.pid"
  logfile: "$dir/nsd.log"
  server-count: $server_cores
  rrl-ratelimit: 0
remote-control:
  control-enable: no
zone:
  name: "bench.test"
  zonefile: "bench.test.zone"
CONF
taskset -c "$servers" nsd -d -c "$dir/nsd.conf" &
pid=$!
short=0
for round in $(seq "$rounds"); do
  run library "$(head -1 "$dir/lib.port")"
  lib_qps=$qps lib_lost=$lost
  run nsd "$p"
  verdict=ok
  if ((lib_lost != 0 || lib_qps < qps)); then verdict=short short=1; fi
  echo "round $round: library $lib_qps q/s, $lib_lost lost; nsd $qps q/s, $lost lost: $verdict"
done
kill $lib $pid; wait $lib $pid 2>/dev/null || true

p=$(free_udp_tcp_port)
{
  printf 'server:\n  verbosity: 0\n  interface: 127.0.0.1\n  port: %s\n  do-ip6: no\n' "$p"
  printf '  do-daemonize: no\n  use-syslog: no\n  logfile: ""\n  chroot: ""\n  username: ""\n'
  printf '  directory: "%s"\n  pidfile: "%s/unbound.pid"\n  num-threads: %s\n' "$dir" "$dir" "$server_cores"
  printf '  access-control: 127.0.0.0/8 allow\n  module-config: "iterator"\n'
  printf '  local-zone: "bench.test." static\n'
  for i in $(seq 0 997); do printf '  local-data: "h%d.bench.test. 3600 IN A 10.0.%d.%d"\n' "$i" $((i / 256)) $((i % 256)); done
  printf 'remote-control:\n  control-enable: no\n'
} >"$dir/unbound.conf"
taskset -c "$servers" unbound -d -c "$dir/unbound.conf" &
pid=$!
run unbound "$p"
kill $pid; wait $pid 2>/dev/null || true
if ((short)); then echo "the library fell short of nsd's rate or lost queries in a round" >&2; fi
if ((${#not_started[@]})); then
  echo "not started: ${not_started[*]}" >&2
  exit 1
fi
