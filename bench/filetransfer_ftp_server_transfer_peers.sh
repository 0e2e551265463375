#!/usr/bin/env bash
# The FTP server's transfers beside vsftpd (and, for MODE Z, beside proftpd's mod_deflate), with
# curl and lftp as the clients users run:
# - a 1 GiB RETR (passive and active) and STOR, into /dev/null and from a tmpfs file;
# - 200 RETRs of 16 MiB at once (one curl, 200 connections);
# - a 1 GiB RETR over PROT P (curl --ssl-reqd; vsftpd with ssl_enable=YES);
# - a 1 GiB MODE Z RETR with lftp beside proftpd, and the example server's peak resident memory
#   before and after MODE Z transfers of 1 GiB each way (it must stay flat);
# - a LIST of a folder of 100,000 entries (the two servers in turn, median of at least 5).
# Median of PRAXO_ROUNDS runs (default 3) otherwise, the servers in turn run after run (a change of
# the machine's load meets both); servers and clients on disjoint halves of the cores (vsftpd and
# proftpd fork one process per session onto their half, as the example server's threads run on
# it). Run as root: the peers are started from where scripts/deps unpacks them.
# Usage: bench/filetransfer_ftp_server_transfer_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
rounds=${PRAXO_ROUNDS:-3}
list_rounds=$((rounds > 5 ? rounds : 5))
praxo_bench_build "${1:-}" example_ftpserver
praxo_core_halves
peers=${PRAXO_PEERS_DIR:-/opt/praxo-peers}
# The served files live in memory where the machine has a tmpfs, so that no disk times a transfer.
if [ -d /dev/shm ]; then TMPDIR=/dev/shm praxo_bench_workspace; else praxo_bench_workspace; fi
ulimit -n 65536 2>/dev/null || true
mkdir -p "$data/root/up" "$data/root/many" "$data/conf"
chmod 777 "$data/root/up"
# Compressible data (base64 text), so that MODE Z has work to do: about 1 GiB.
head -c $((768 * 1024 * 1024)) /dev/urandom | base64 -w 76 >"$data/root/big.bin"
dd if="$data/root/big.bin" of="$data/root/mid.bin" bs=1M count=16 status=none
/usr/bin/python3 - "$data/root/many" <<'PY'
import os, sys
for i in range(100000):
    open(os.path.join(sys.argv[1], "entry-%06d.txt" % i), "w").close()
PY
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -keyout "$data/conf/key.pem" -out "$data/conf/cert.pem" >/dev/null 2>&1

vsftpd_conf() {  # FILE PORT [TLS LINE...]: both servers take uploads and any number of sessions
  praxo_vsftpd_conf "$1" "$2" "$data/root" write_enable=YES anon_upload_enable=YES \
    anon_other_write_enable=YES anon_umask=022 use_localtime=YES max_clients=0 max_per_ip=0 \
    "${@:3}"
}
vsftpd=$peers/vsftpd/usr/sbin/vsftpd
vsftpd_port=$(free_port)
vsftpd_conf "$data/conf/vsftpd.conf" "$vsftpd_port"
vsftpd_tls_port=$(free_port)
vsftpd_conf "$data/conf/vsftpd-tls.conf" "$vsftpd_tls_port" ssl_enable=YES allow_anon_ssl=YES \
  force_anon_logins_ssl=YES force_anon_data_ssl=YES require_ssl_reuse=NO ssl_ciphers=HIGH \
  "rsa_cert_file=$data/conf/cert.pem" "rsa_private_key_file=$data/conf/key.pem"
for conf in vsftpd vsftpd-tls; do
  taskset -c "$servers" "$vsftpd" "$data/conf/$conf.conf" &
  pids+=("$!")
done
praxo_wait_port "$vsftpd_port"
praxo_wait_port "$vsftpd_tls_port"

# proftpd with mod_deflate, logging in as the process's own user from a file of its own.
proftpd_port=$(free_port)
printf 'anonymous:%s:%s:%s::%s:/bin/sh\n' "$(openssl passwd -1 bench@)" "$(id -u)" "$(id -g)" \
  "$data/root" >"$data/conf/passwd"
chmod 600 "$data/conf/passwd"
echo "bench:x:$(id -g):" >"$data/conf/group"
cat >"$data/conf/proftpd.conf" <<CONF
ServerType standalone
ServerName "bench"
DefaultAddress 127.0.0.1
Port $proftpd_port
UseIPv6 off
RootLogin on
RequireValidShell off
AuthOrder mod_auth_file.c
AuthUserFile $data/conf/passwd
AuthGroupFile $data/conf/group
DefaultRoot ~
PidFile $data/conf/proftpd.pid
ScoreboardFile $data/conf/proftpd.scoreboard
DelayTable none
WtmpLog off
TransferLog none
SystemLog $data/conf/proftpd.log
UseReverseDNS off
MaxInstances 1000
ModulePath $peers/proftpd-core/usr/lib/proftpd
LoadModule mod_deflate.c
<IfModule mod_deflate.c>
  DeflateEngine on
</IfModule>
CONF
taskset -c "$servers" "$peers/proftpd-core/usr/sbin/proftpd" -n -c "$data/conf/proftpd.conf" &
pids+=("$!")
praxo_wait_port "$proftpd_port"

start_example() {  # ARGS...: starts the example server; sets example_pid and example_port
  coproc EXAMPLE { FTPSERVER_USER=bench FTPSERVER_PASSWORD=bench@ exec taskset -c "$servers" \
    "$build/examples/ftpserver" "$data/root" --listen 127.0.0.1 "$@"; }
  example_pid=$EXAMPLE_PID
  pids+=("$example_pid")
  read -r example_port <&"${EXAMPLE[0]}"
}
start_example
plain_port=$example_port
start_example --mode-z
modez_pid=$example_pid modez_port=$example_port
start_example --cert "$data/conf/cert.pem" --key "$data/conf/key.pem"
tls_port=$example_port

seconds() {  # COMMAND...: the wall-clock seconds it took
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: ${*:1:8}" >&2; return 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
on_clients() { taskset -c "$clients" "$@"; }
fetch_many() {  # URL USER:PASSWORD: 200 curls fetch URL at once; fails when one does
  local i failed=0 started=()
  for i in $(seq 200); do
    on_clients curl -sS --max-time 120 --user "$2" -o /dev/null "$1" &
    started+=("$!")
  done
  for i in "${started[@]}"; do wait "$i" || failed=1; done
  return "$failed"
}
row() {  # NAME SECONDS MIB
  awk -v n="$1" -v s="$2" -v m="$3" 'BEGIN { printf "  %-22s %8.3f s %9.0f MiB/s\n", n, s, m / s }'
}
# The user each server is logged in as: the example's own account, vsftpd's and proftpd's
# anonymous one.
login() { [ "$1" = example ] && echo bench:bench@ || echo anonymous:bench@; }

echo "cores: $(nproc); servers on $servers, clients on $clients; load $(cut -d' ' -f1-3 /proc/loadavg)"
big=$(( $(stat -c %s "$data/root/big.bin") / 1048576 ))
transfer() {  # ROW NAME PORT: the seconds of one run of the row against that server
  local url=ftp://127.0.0.1:$3 user
  user=$(login "$2")
  case $1 in
    passive) seconds on_clients curl -sS --user "$user" -o /dev/null "$url/big.bin" ;;
    active) seconds on_clients curl -sS --user "$user" -P 127.0.0.1 -o /dev/null "$url/big.bin" ;;
    stor) seconds on_clients curl -sS --user "$user" -T "$data/root/big.bin" "$url/up/put-$2.bin" ;;
    many) seconds fetch_many "$url/mid.bin" "$user" ;;
  esac
}
for kind in passive active stor many; do
  for _ in $(seq "$rounds"); do
    for server in "vsftpd:$vsftpd_port" "example:$plain_port"; do
      transfer "$kind" "${server%%:*}" "${server##*:}" >>"$data/$kind-${server%%:*}"
    done
  done
done
rm -f "$data/root/up/put-"*.bin
for name in vsftpd example; do
  echo "== $name"
  row "RETR passive" "$(praxo_median <"$data/passive-$name")" "$big"
  row "RETR active" "$(praxo_median <"$data/active-$name")" "$big"
  row "STOR" "$(praxo_median <"$data/stor-$name")" "$big"
  row "200 x 16 MiB RETR" "$(praxo_median <"$data/many-$name")" $((200 * 16))
done
echo "== LIST of 100,000 entries (curl; vsftpd and the example server in turn, median of" \
  "$list_rounds; load $(cut -d' ' -f1-3 /proc/loadavg))"
for _ in $(seq "$list_rounds"); do
  for server in "vsftpd:$vsftpd_port" "example:$plain_port"; do
    name=${server%%:*} port=${server##*:}
    seconds on_clients curl -sS --user "$(login "$name")" -o /dev/null \
      "ftp://127.0.0.1:$port/many/" >>"$data/list-$name"
  done
done
for name in vsftpd example; do
  printf "  %-22s %8.3f s\n" "$name" "$(praxo_median <"$data/list-$name")"
done
for _ in $(seq "$rounds"); do
  for server in "vsftpd:$vsftpd_tls_port" "example:$tls_port"; do
    name=${server%%:*} port=${server##*:}
    seconds on_clients curl -sS --ssl-reqd -k --user "$(login "$name")" -o /dev/null \
      "ftp://127.0.0.1:$port/big.bin" >>"$data/protp-$name"
  done
done
for name in vsftpd example; do
  echo "== $name, PROT P"
  row "RETR passive" "$(praxo_median <"$data/protp-$name")" "$big"
done

mode_z() {  # PORT USER,PASSWORD LFTP-COMMAND
  on_clients lftp -u "$2" -p "$1" -e "set ftp:use-mode-z true; set ftp:passive-mode true; $3; quit" 127.0.0.1
}
hwm() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
echo "== MODE Z (lftp; the example server started for it alone)"
before=$(hwm "$modez_pid")
for _ in $(seq "$rounds"); do
  for server in "proftpd:$proftpd_port:anonymous,bench@" "example:$modez_port:bench,bench@"; do
    IFS=: read -r name port user <<<"$server"
    seconds mode_z "$port" "$user" "cat big.bin" >>"$data/modez-$name"
  done
done
for name in proftpd example; do
  row "$name RETR" "$(praxo_median <"$data/modez-$name")" "$big"
done
row "example STOR" "$(seconds mode_z "$modez_port" bench,bench@ "put $data/root/big.bin -o up/z.bin")" "$big"
cmp "$data/root/big.bin" "$data/root/up/z.bin" && echo "  example MODE Z STOR byte-exact"
rm -f "$data/root/up/z.bin"
after=$(hwm "$modez_pid")
awk -v b="$before" -v a="$after" \
  'BEGIN { printf "  example peak resident memory: %.1f MiB before, %.1f MiB after (grew %.1f MiB)\n", b / 1024, a / 1024, (a - b) / 1024 }'
