#!/usr/bin/env bash
# The SMTP server (examples/smtpserver --discard: it reads every message and drops it) beside
# postfix's smtp-sink and aiosmtpd (its Sink handler), each loaded by smtp-source -d at 1, 20 and
# 200 sessions with messages of 1 KiB, 10 KiB and 1 MiB. The servers run on one half of the cores
# and smtp-source on the other; each server is started afresh for every row. Per row: the median
# of 3 runs as messages/s and MB/s, the server's CPU seconds per 1,000 messages and its peak
# resident memory. smtp-sink and aiosmtpd are single event loops (one core at most); the
# library's server runs a thread per connection on its half of the cores.
# Then one 50 MiB message into the example's maildir (an OnBeforeMsg file stream): the server's
# peak memory before and after it.
# Usage: bench/mail_smtp_server_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" example_smtpserver
praxo_core_halves
data=$(mktemp -d)
chmod 755 "$data"
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=
}
trap 'stop_server; rm -rf "$data"' EXIT

# start_server NAME PORT: starts the named server on the port, pinned to the servers' cores.
start_server() {
  case $1 in
    praxo) taskset -c "$servers" "$build/examples/smtpserver" --domain example.org --discard \
             --pipelining --port "$2" >"$data/server.log" 2>&1 & ;;
    smtp-sink) taskset -c "$servers" /usr/sbin/smtp-sink -u nobody "127.0.0.1:$2" 256 \
                 >"$data/server.log" 2>&1 & ;;
    aiosmtpd) taskset -c "$servers" /usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$2" \
                -c aiosmtpd.handlers.Sink >"$data/server.log" 2>&1 & ;;
  esac
  server_pid=$!
  praxo_wait_port "$2"
}

cpu_seconds() {  # utime + stime of the server process, in seconds
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$server_pid/stat"
}
peak_kib() { awk '/VmHWM/ { print $2 }' "/proc/$server_pid/status"; }

# row SERVER SESSIONS SIZE MESSAGES
row() {
  local name=$1 sessions=$2 size=$3 messages=$4 port times=() t start end cpu0 cpu1
  port=$(free_port)
  start_server "$name" "$port"
  cpu0=$(cpu_seconds)
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    if ! taskset -c "$clients" /usr/sbin/smtp-source -s "$sessions" -d -m "$messages" -l "$size" \
         "127.0.0.1:$port" >"$data/run.log" 2>&1; then
      echo "failed: $name $sessions x $size" >&2
      cat "$data/run.log" "$data/server.log" >&2
      stop_server
      return 1
    fi
    end=$(date +%s.%N)
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }')")
  done
  cpu1=$(cpu_seconds)
  t=$(printf '%s\n' "${times[@]}" | praxo_median)
  printf '%-10s %4d sessions %8d bytes %10.0f msg/s %8.1f MB/s %7.3f CPU s/1000 msg %8d KiB peak\n' \
    "$name" "$sessions" "$size" \
    "$(awk -v m="$messages" -v t="$t" 'BEGIN { print m / t }')" \
    "$(awk -v m="$messages" -v s="$size" -v t="$t" 'BEGIN { print m * s / t / 1e6 }')" \
    "$(awk -v a="$cpu0" -v b="$cpu1" -v m="$messages" 'BEGIN { print (b - a) / (3 * m) * 1000 }')" \
    "$(peak_kib)"
  stop_server
}

echo "servers on cores $servers, smtp-source on cores $clients"
for size in 1024 10240 1048576; do
  case $size in 1024) messages=20000 ;; 10240) messages=10000 ;; *) messages=400 ;; esac
  for sessions in 1 20 200; do
    for name in praxo smtp-sink aiosmtpd; do
      row "$name" "$sessions" "$size" "$messages"
    done
  done
done

# One 50 MiB message into a maildir file: the resident memory stays flat.
port=$(free_port)
taskset -c "$servers" "$build/examples/smtpserver" --domain example.org --maildir "$data/mail" \
  --port "$port" >"$data/server.log" 2>&1 &
server_pid=$!
praxo_wait_port "$port"
before=$(peak_kib)
taskset -c "$clients" /usr/sbin/smtp-source -s 1 -m 1 -l $((50 * 1024 * 1024)) \
  -t user@example.org "127.0.0.1:$port" >"$data/run.log" 2>&1
printf 'praxo maildir, one 50 MiB message: peak %d KiB before, %d KiB after; %s\n' "$before" \
  "$(peak_kib)" "$(ls "$data/mail/new" | wc -l) file(s) delivered"
stop_server
