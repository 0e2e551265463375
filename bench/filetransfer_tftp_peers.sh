#!/usr/bin/env bash
# The TFTP server (examples/tftpserver, Release) beside tftpd-hpa serving the same folder, with
# curl as the client: 64 MiB at blksize 1468, 16 MiB at 512 (32768 blocks, within the 65535-block
# limit) and 32 transfers of 4 MiB at once (median of 5 runs each; the servers take turns run by
# run). Each server's peak resident memory is read after its runs, and the busy time of the
# server cores during each server's runs (tftpd-hpa's transfers run in forked processes that
# nothing reaps, so no process total holds them; other programs on those cores add to both). Then
# the library's client (examples/tftpget) beside curl, both fetching 64 MiB at 1468 from
# tftpd-hpa into /dev/null, each with its processor time and peak memory. Servers run on the
# first half of the cores, clients on the other.
# Usage: bench/filetransfer_tftp_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" example_tftpserver example_tftpget
praxo_core_halves
echo "nproc $cores: servers on cores $servers ($server_cores), clients on cores $clients;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"

dir=$(mktemp -d)
mkdir -p "$dir/root"
chmod 755 "$dir" "$dir/root"
head -c $((64 << 20)) /dev/urandom >"$dir/root/large.bin"
head -c $((16 << 20)) /dev/urandom >"$dir/root/medium.bin"
head -c $((4 << 20)) /dev/urandom >"$dir/root/small.bin"
chmod 644 "$dir"/root/*
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT

udp_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
hpa_port=$(udp_port)
# tftpd-hpa forks a process per transfer: it takes as many cores as the transfers need.
taskset -c "$servers" /usr/sbin/in.tftpd --foreground --listen --address "127.0.0.1:$hpa_port" \
  --secure --user nobody --blocksize 65464 "$dir/root" &
hpa_pid=$!
pids+=("$hpa_pid")
coproc PRAXO { exec taskset -c "$servers" "$build/examples/tftpserver" "$dir/root" 2>/dev/null; }
praxo_pid=$PRAXO_PID
pids+=("$praxo_pid")
read -r praxo_port <&"${PRAXO[0]}"
fetch() { # port file blksize
  curl -s --tftp-blksize "$3" -o /dev/null "tftp://127.0.0.1:$1/$2"
}
praxo_wait_until 20 tftpd-hpa fetch "$hpa_port" small.bin 1468
praxo_wait_until 20 tftpserver fetch "$praxo_port" small.bin 1468

time_ms() { # command...: wall milliseconds
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
concurrent() { # port: 32 transfers of small.bin at once
  local i
  local jobs=()
  for ((i = 0; i < 32; i++)); do
    taskset -c "$clients" curl -s --tftp-blksize 1468 -o /dev/null "tftp://127.0.0.1:$1/small.bin" &
    jobs+=($!)
  done
  wait "${jobs[@]}"
}
busy_ms() { # the busy milliseconds so far of the server cores (user, nice, system, interrupts)
  awk -v first="${servers%-*}" -v last="${servers#*-}" -v hz="$(getconf CLK_TCK)" '
    /^cpu[0-9]/ { n = substr($1, 4) + 0
                  if (n >= first && n <= last) t += $2 + $3 + $4 + $7 + $8 }
    END { print int(t * 1000 / hz) }' /proc/stat
}
declare -A busy=([tftpserver]=0 [tftpd-hpa]=0)
declare -A times
for run in 1 2 3 4 5; do
  for server in tftpserver tftpd-hpa; do
    port=$praxo_port
    [ "$server" = tftpd-hpa ] && port=$hpa_port
    before=$(busy_ms)
    times["$server 64M"]+="$(time_ms taskset -c "$clients" curl -s --tftp-blksize 1468 -o /dev/null "tftp://127.0.0.1:$port/large.bin") "
    times["$server 16M"]+="$(time_ms taskset -c "$clients" curl -s --tftp-blksize 512 -o /dev/null "tftp://127.0.0.1:$port/medium.bin") "
    times["$server 32x4M"]+="$(time_ms concurrent "$port") "
    busy[$server]=$((busy[$server] + $(busy_ms) - before))
  done
done
report() { # name megabytes times...
  local name=$1 mb=$2
  shift 2
  local median
  median=$(printf '%s\n' "$@" | praxo_median)
  awk -v n="$name" -v t="$median" -v mb="$mb" \
    'BEGIN { printf "%-34s %8.0f ms %8.1f MB/s (median of 5)\n", n, t, mb / (t / 1000) }'
}
for server in tftpserver tftpd-hpa; do
  # shellcheck disable=SC2086
  report "$server: curl 64 MiB blksize 1468" 67.108864 ${times["$server 64M"]}
  # shellcheck disable=SC2086
  report "$server: curl 16 MiB blksize 512" 16.777216 ${times["$server 16M"]}
  # shellcheck disable=SC2086
  report "$server: 32 curl x 4 MiB at once" 134.217728 ${times["$server 32x4M"]}
done
echo "busy time of the server cores over each server's runs: tftpserver ${busy[tftpserver]} ms," \
  "tftpd-hpa ${busy[tftpd-hpa]} ms"
echo "tftpserver peak resident memory: $(awk '/VmHWM/ {printf "%.1f MiB", $2 / 1024}' /proc/$praxo_pid/status)"
echo "tftpd-hpa listener peak resident memory: $(awk '/VmHWM/ {printf "%.1f MiB", $2 / 1024}' /proc/$hpa_pid/status) (plus one forked process per transfer)"

echo "clients fetching 64 MiB at blksize 1468 from tftpd-hpa into /dev/null (median of 5):"
client_praxo=() client_curl=()
for run in 1 2 3 4 5; do
  client_praxo+=("$(time_ms taskset -c "$clients" "$build/examples/tftpget" 127.0.0.1 "$hpa_port" large.bin 1468 /dev/null)")
  client_curl+=("$(time_ms taskset -c "$clients" curl -s --tftp-blksize 1468 -o /dev/null "tftp://127.0.0.1:$hpa_port/large.bin")")
done
report "TPxTrivialFTP.Get (tftpget)" 67.108864 "${client_praxo[@]}"
report "curl" 67.108864 "${client_curl[@]}"
usage() { # name command...: one run's processor time and peak memory
  local name=$1
  shift
  { /usr/bin/time -f "%e %U %S %M" "$@" >/dev/null; } 2>&1 | tail -1 |
    awk -v n="$name" '{ printf "%-32s %8.0f ms, processor %6.0f ms user %6.0f ms system, maxrss %6.1f MiB\n",
                        n, $1 * 1000, $2 * 1000, $3 * 1000, $4 / 1024 }'
}
usage "tftpget" taskset -c "$clients" "$build/examples/tftpget" 127.0.0.1 "$hpa_port" large.bin 1468 /dev/null
usage "curl" taskset -c "$clients" curl -s --tftp-blksize 1468 -o /dev/null "tftp://127.0.0.1:$hpa_port/large.bin"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
