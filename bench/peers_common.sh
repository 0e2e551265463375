# Shared by the benchmark scripts that run the library's programs beside peer programs; sourced
# after `set -euo pipefail`.

# praxo_bench_workspace [TEMPLATE]: $data, a fresh folder every user may enter (peers that run as
# nobody read below it), made by mktemp from TEMPLATE if given (say one on /dev/shm), and the array
# pids, to which the script adds each process it starts; at the script's exit every one of them is
# stopped and waited for, and the folder is removed.
praxo_bench_workspace() {
  data=$(mktemp -d "$@")
  chmod 755 "$data"
  pids=()
  trap praxo_bench_cleanup EXIT
}

praxo_bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$data"
}

# praxo_bench_build BUILD TARGET...: sets $top and $build (BUILD, default build/rel) and brings
# the targets up to date. A folder not configured yet becomes a Release configuration without
# the tests; one that is keeps its own settings. On a failure the build's output is shown.
praxo_bench_build() {
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${1:-$top/build/rel}
  shift
  local log
  log=$(mktemp)
  if { [ -f "$build/CMakeCache.txt" ] ||
         cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAXO_BUILD_TESTS=OFF; } \
       >"$log" 2>&1 &&
     cmake --build "$build" --target "$@" -j "${PRAXO_JOBS:-5}" >"$log" 2>&1; then
    rm -f "$log"
  else
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
}

# praxo_core_split N: sets $cores to this machine's count of cores and the array core_parts to N
# lists of cores (for taskset -c), each an equal run of them in order (the last takes what is
# left), so that the programs pinned to them never share a core; a machine with fewer than N cores
# gives every part all of them.
praxo_core_split() {
  local n=$1 i
  cores=$(nproc)
  local size=$((cores / n))
  core_parts=()
  for ((i = 0; i < n; i++)); do
    if ((size == 0)); then
      core_parts+=("0-$((cores - 1))")
    elif ((i == n - 1)); then
      core_parts+=("$((i * size))-$((cores - 1))")
    else
      core_parts+=("$((i * size))-$(((i + 1) * size - 1))")
    fi
  done
}

# praxo_core_count LIST: the count of cores in a taskset list of the form "A-B".
praxo_core_count() {
  echo $((${1#*-} - ${1%-*} + 1))
}

# praxo_core_halves: praxo_core_split 2, with $servers the first half of the cores, $clients the
# other half and $server_cores the count of the servers' cores (a server peer gets that many
# workers or threads), so that servers and the load sent to them do not share a core.
praxo_core_halves() {
  praxo_core_split 2
  servers=${core_parts[0]} clients=${core_parts[1]}
  server_cores=$(praxo_core_count "$servers")
}

# praxo_wait_until SECONDS WHAT COMMAND...: runs COMMAND (its output discarded) every 50 ms until it
# succeeds; after SECONDS without success says that WHAT is not ready and returns 1. The one
# readiness wait of the scripts: a peer is used once it answers, not after a fixed pause.
praxo_wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "$what is not ready after $seconds s" >&2
      return 1
    fi
    sleep 0.05
  done
}

# praxo_wait_port PORT [SECONDS, default 20]: waits until a TCP connection to 127.0.0.1:PORT is
# accepted.
praxo_wait_port() {
  praxo_wait_until "${2:-20}" "the server on port $1" bash -c "exec 3<>/dev/tcp/127.0.0.1/$1"
}

# praxo_median: the median of the numbers on standard input, one a line (of an even count, the
# mean of the middle two).
praxo_median() {
  sort -g | awk '{ v[NR] = $1 }
    END { if (NR == 0) exit 1
          if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# praxo_seconds COMMAND...: the wall seconds of one run of COMMAND, its output kept in
# $data/run.log; a failing run shows that log and returns 1.
praxo_seconds() {
  local start end
  start=$(date +%s.%N)
  if ! "$@" >"$data/run.log" 2>&1; then
    echo "failed: $*" >&2
    cat "$data/run.log" >&2
    return 1
  fi
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
}

# free_port: a TCP port of 127.0.0.1 that was free a moment ago, for a server to listen on.
free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# free_udp_tcp_port: a port of 127.0.0.1 free for both UDP and TCP a moment ago, for a server that
# binds both (a DNS server).
free_udp_tcp_port() {
  /usr/bin/python3 -c '
import socket, sys
for _ in range(50):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp, socket.socket() as tcp:
        udp.bind(("127.0.0.1", 0))
        port = udp.getsockname()[1]
        tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            tcp.bind(("127.0.0.1", port))
        except OSError:
            continue
    print(port)
    sys.exit(0)
sys.exit("no port of 127.0.0.1 free for both UDP and TCP in 50 tries")'
}

# praxo_certificate DIR: a fresh self-signed certificate for localhost and 127.0.0.1 in
# DIR/cert.pem, its key in DIR/key.pem.
praxo_certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1/key.pem" -out "$1/cert.pem" \
    -subj /CN=localhost -days 2 -addext subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1
}

# praxo_nginx_conf DIR CONNECTIONS LINE...: writes DIR/nginx.conf for an nginx of the script's own:
# in the foreground, $nginx_workers worker processes (default 1: then one process, no master) of
# CONNECTIONS connections each, no access log, its error log, pid and temporary files in DIR, and
# the LINEs inside its http block.
praxo_nginx_conf() {
  local dir=$1 connections=$2 workers=${nginx_workers:-1}
  shift 2
  mkdir -p "$dir/tmp"
  {
    if ((workers > 1)); then
      echo "daemon off; master_process on; worker_processes $workers;"
      # Workers of a master run by root would become nobody, who cannot read the script's files.
      if (($(id -u) == 0)); then echo "user root root;"; fi
    else
      echo "daemon off; master_process off; worker_processes 1;"
    fi
    echo "error_log $dir/error.log; pid $dir/nginx.pid;"
    echo "events { worker_connections $connections; }"
    echo "http {"
    echo "  access_log off;"
    echo "  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp; fastcgi_temp_path $dir/tmp;"
    echo "  uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;"
    printf '  %s\n' "$@"
    echo "}"
  } >"$dir/nginx.conf"
}

# praxo_vsftpd_conf FILE PORT ROOT [LINE...]: writes FILE for a vsftpd of the script's own: in the
# foreground as the launching user, on 127.0.0.1:PORT only, anonymous users logged in without a
# password (as root) and served ROOT, passive mode on 127.0.0.1, no transfer log, no seccomp
# sandbox, its log and its empty chroot folder in FILE's folder; then the LINEs, the settings a
# script needs besides (writing and uploads, TLS, session limits, local time).
praxo_vsftpd_conf() {
  local file=$1 port=$2 root=$3 dir
  shift 3
  dir=$(dirname "$file")
  {
    cat <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
run_as_launching_user=YES
anonymous_enable=YES
anon_root=$root
no_anon_password=YES
ftp_username=root
guest_username=root
local_enable=NO
seccomp_sandbox=NO
pasv_enable=YES
pasv_address=127.0.0.1
xferlog_enable=NO
vsftpd_log_file=$dir/vsftpd.log
secure_chroot_dir=$dir
CONF
    printf '%s\n' "$@"
  } >"$file"
}

# run NAME COMMAND...: runs COMMAND with its output discarded and prints its wall time, its rate
# over $run_megabytes megabytes when that is set, and its maximum resident memory.
run() {
  local name=$1
  shift
  local start end rss
  start=$(date +%s.%N)
  rss=$( { /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -1)
  end=$(date +%s.%N)
  awk -v n="$name" -v s="$start" -v e="$end" -v r="$rss" -v mb="${run_megabytes:-}" \
    'BEGIN { t = e - s; rate = mb == "" ? "" : sprintf(" %8.1f MB/s", mb / t)
             printf "%-32s %9.1f ms%s  maxrss %7.1f MiB\n", n, t * 1000, rate, r / 1024 }'
}

# praxo_bench_maildir ROOT COUNT MAX_KIB FLAGS: a maildir at ROOT of COUNT messages of 2 to MAX_KIB
# KiB (seeded sizes, 76-character lines ending in "." and ".." lines), each in cur with the
# maildir flag letters FLAGS.
praxo_bench_maildir() {
  /usr/bin/python3 - "$@" <<'PY'
import os, random, sys
root, count, most, flags = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
for sub in ('new', 'cur', 'tmp'):
    os.makedirs(os.path.join(root, sub), exist_ok=True)
rnd = random.Random(7)
line = ('abcdefghijklmnopqrstuvwxyz' * 3)[:76] + '\r\n'
for i in range(count):
    size = rnd.randint(2 * 1024, most * 1024)
    head = 'From: bench@example.org\r\nSubject: message %d\r\n\r\n' % i
    body = (line * (size // len(line) + 1))[: max(0, size - len(head))]
    body = body[: len(body) - len(body) % len(line)] + '.\r\n..\r\n'
    with open(os.path.join(root, 'cur', '%010d.bench.localhost:2,%s' % (i, flags)), 'w', newline='') as f:
        f.write(head + body)
PY
}

# praxo_bench_big_message ROOT MIB: a maildir at ROOT holding one message of MIB MiB in cur
# (76-character lines), without flags.
praxo_bench_big_message() {
  mkdir -p "$1/new" "$1/cur" "$1/tmp"
  /usr/bin/python3 - "$1/cur/big.bench.localhost:2," "$2" <<'PY'
import sys
line = 'x' * 76 + '\r\n'
with open(sys.argv[1], 'w', newline='') as f:
    f.write('Subject: big\r\n\r\n' + line * (int(sys.argv[2]) * 1024 * 1024 // len(line)))
PY
}

# praxo_dovecot_conf DATA PROTOCOL PORT: DATA/dovecot.conf for a dovecot of the script's own
# under DATA serving PROTOCOL (pop3 or imap) on 127.0.0.1:PORT without TLS, plain passwords from
# DATA/users, mail in ~/Maildir.
praxo_dovecot_conf() {
  local data=$1 protocol=$2 port=$3
  cat >"$data/dovecot.conf" <<CONF
base_dir = $data/run
state_dir = $data/state
log_path = $data/dovecot.log
protocols = $protocol
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:~/Maildir
first_valid_uid = 1
passdb {
  driver = passwd-file
  args = $data/users
}
userdb {
  driver = passwd-file
  args = $data/users
}
service $protocol-login {
  inet_listener $protocol {
    port = $port
  }
  inet_listener ${protocol}s {
    port = 0
  }
}
CONF
}
