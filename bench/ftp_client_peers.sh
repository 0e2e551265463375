#!/usr/bin/env bash
# The FTP client (examples/ftpclient, Release) beside curl and lftp, each moving a 512 MiB random
# file by RETR and by STOR through one vsftpd of the script's own (its files on a tmpfs), passive
# and active, in the clear and with TLS on control and data (PROT P); then MODE Z downloads from
# a proftpd with mod_deflate beside lftp (ftp:use-mode-z). Each row is the median of 3 runs (PRAXO_RUNS),
# taken in turns with the other rows of its section, every copy checked by SHA-256, with the peak
# resident memory (GNU time) of the median run. The client's
# peak memory for a 64 MiB file is shown beside its 512 MiB figure: it must not grow with the file.
# vsftpd forks a process per session: it takes the cores a transfer needs.
# Usage: bench/ftp_client_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" example_ftpclient
for tool in curl lftp; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps installs it)"; exit 1; }
done
peers=${PRAXO_PEERS_DIR:-/opt/praxo-peers}
echo "nproc $(nproc); load average $(cut -d' ' -f1-3 /proc/loadavg)"

dir=$(mktemp -d -p /dev/shm)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
mkdir -p "$dir/root/upload" "$dir/local" "$dir/pro"
chmod 755 "$dir" "$dir/root"
head -c $((512 << 20)) /dev/urandom >"$dir/root/large.bin"
head -c $((64 << 20)) /dev/urandom >"$dir/root/medium.bin"
cp "$dir/root/large.bin" "$dir/local/large.bin"
cp "$dir/root/large.bin" "$dir/pro/large.bin"
large_sum=$(sha256sum <"$dir/root/large.bin" | cut -c1-64)
praxo_certificate "$dir"

port=$(free_port)
praxo_vsftpd_conf "$dir/vsftpd.conf" "$port" "$dir/root" write_enable=YES anon_upload_enable=YES \
  anon_other_write_enable=YES anon_umask=022 ssl_enable=YES allow_anon_ssl=YES \
  force_anon_logins_ssl=NO force_anon_data_ssl=NO require_ssl_reuse=NO \
  "rsa_cert_file=$dir/cert.pem" "rsa_private_key_file=$dir/key.pem"
"$peers/vsftpd/usr/sbin/vsftpd" "$dir/vsftpd.conf" &
pids+=($!)
praxo_wait_port "$port"

pro_port=$(free_port)
cat >"$dir/proftpd.conf" <<CONF
ServerType standalone
DefaultAddress 127.0.0.1
Port $pro_port
UseIPv6 off
RootLogin on
RequireValidShell off
AuthOrder mod_auth_file.c
AuthUserFile $dir/passwd
AuthGroupFile $dir/group
DefaultRoot ~
PidFile $dir/proftpd.pid
ScoreboardFile $dir/proftpd.scoreboard
DelayTable none
WtmpLog off
TransferLog none
SystemLog $dir/proftpd.log
UseReverseDNS off
ModulePath $peers/proftpd-core/usr/lib/proftpd
LoadModule mod_deflate.c
DeflateEngine on
CONF
echo "bench:$(openssl passwd -1 bench-secret):$(id -u):$(id -g)::$dir/pro:/bin/sh" >"$dir/passwd"
chmod 600 "$dir/passwd"
echo "bench:x:$(id -g):" >"$dir/group"
"$peers/proftpd-core/usr/sbin/proftpd" -n -c "$dir/proftpd.conf" 2>/dev/null &
pids+=($!)
praxo_wait_port "$pro_port"

# The rows of one section take turns: each round runs every row once (at most 60 s a run; 512 MiB
# take a few seconds), so that a change of the machine's load falls on all of them alike. A row
# gives the median rate over 512 MiB of ${PRAXO_RUNS:-3} rounds and the peak memory of its median
# run; every run's check file must have the large file's digest, and a row whose run fails or
# hangs says so and runs no more.
row_names=()
row_checks=()
row_commands=()
row() { # NAME CHECKFILE COMMAND (one string, run by eval)
  row_names+=("$1")
  row_checks+=("$2")
  row_commands+=("$3")
}
run_rows() {
  local n=${#row_names[@]} i round start end sum status
  local -a results failed
  for ((round = 0; round < ${PRAXO_RUNS:-3}; ++round)); do
    for ((i = 0; i < n; ++i)); do
      [ -n "${failed[i]:-}" ] && continue
      rm -f "${row_checks[i]}"
      start=$(date +%s.%N)
      status=0
      eval "timeout 60 /usr/bin/time -o \"\$dir/rss\" -f %M ${row_commands[i]}" >/dev/null 2>&1 ||
        status=$?
      end=$(date +%s.%N)
      sum=$(sha256sum "${row_checks[i]}" 2>/dev/null | cut -c1-64 || true)
      if [ $status -ne 0 ] || [ "$sum" != "$large_sum" ]; then
        failed[i]="failed (exit $status$([ "$sum" != "$large_sum" ] && echo ", wrong or missing bytes"))"
        continue
      fi
      results[i]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') $(tail -1 "$dir/rss");"
    done
  done
  for ((i = 0; i < n; ++i)); do
    if [ -n "${failed[i]:-}" ]; then
      printf '%-40s %s\n' "${row_names[i]}" "${failed[i]}"
    else
      tr ';' '\n' <<<"${results[i]}" | sed '/^$/d' | sort -n |
        awk -v n="${row_names[i]}" '{ t[NR] = $1; m[NR] = $2 }
          END { k = int((NR + 1) / 2); printf "%-40s %8.1f MB/s  maxrss %7.1f MiB\n", n, 512 / t[k], m[k] / 1024 }'
    fi
  done
  row_names=()
  row_checks=()
  row_commands=()
}

url="ftp://anonymous:bench@127.0.0.1:$port"
for security in plain tls; do
  for mode in passive active; do
    praxo="FTP_PASSWORD=bench $build/examples/ftpclient"
    curlopt=""
    lftpset="set ftp:passive-mode $([ $mode = passive ] && echo on || echo off);"
    [ $mode = active ] && { praxo+=" --active"; curlopt+=" --ftp-port 127.0.0.1"; }
    if [ $security = tls ]; then
      praxo+=" --tls $dir/cert.pem --prot-p"
      curlopt+=" --ssl-reqd --cacert $dir/cert.pem"
      lftpset+=" set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:ca-file $dir/cert.pem;"
    else
      lftpset+=" set ftp:ssl-allow false;"
    fi
    echo "== $security, $mode"
    row "praxo RETR" "$dir/local/got.bin" \
      "env $praxo 127.0.0.1 $port anonymous get large.bin $dir/local/got.bin"
    # curl's active mode with TLS does not end against vsftpd: its rows say so after one run.
    row "curl RETR" "$dir/local/got.bin" "curl -s $curlopt -o $dir/local/got.bin $url/large.bin"
    row "lftp RETR" "$dir/local/got.bin" \
      "lftp -c '$lftpset open -u anonymous,bench -p $port 127.0.0.1; get large.bin -o $dir/local/got.bin'"
    run_rows
    row "praxo STOR" "$dir/root/upload/put.bin" \
      "env $praxo 127.0.0.1 $port anonymous put $dir/local/large.bin upload/put.bin"
    row "curl STOR" "$dir/root/upload/put.bin" "curl -s $curlopt -T $dir/local/large.bin $url/upload/put.bin"
    row "lftp STOR" "$dir/root/upload/put.bin" \
      "lftp -c '$lftpset open -u anonymous,bench -p $port 127.0.0.1; put $dir/local/large.bin -o upload/put.bin'"
    run_rows
  done
done

echo "== MODE Z downloads from proftpd (mod_deflate), passive"
row "praxo RETR, MODE Z" "$dir/local/got.bin" \
  "env FTP_PASSWORD=bench-secret $build/examples/ftpclient --mode-z 127.0.0.1 $pro_port bench get large.bin $dir/local/got.bin"
row "lftp RETR, MODE Z" "$dir/local/got.bin" \
  "lftp -c 'set ftp:use-mode-z true; set ftp:ssl-allow false; open -u bench,bench-secret -p $pro_port 127.0.0.1; get large.bin -o $dir/local/got.bin'"
run_rows

echo "== the client's peak memory by file size (passive RETR)"
for file in medium.bin large.bin; do
  FTP_PASSWORD=bench /usr/bin/time -o "$dir/rss" -f %M "$build/examples/ftpclient" 127.0.0.1 \
    "$port" anonymous get "$file" "$dir/local/size.bin" >/dev/null 2>&1
  printf '%-40s maxrss %7.1f MiB\n' "praxo RETR $file" \
    "$(awk -v r="$(tail -1 "$dir/rss")" 'BEGIN { print r / 1024 }')"
done
