#!/usr/bin/env bash
# POP3 beside its peers, over one maildir of POP3_BENCH_MESSAGES (10,000) messages of 2-200 KiB
# (seeded sizes, 76-character lines, some "." and ".." lines):
# - clients fetching every message over one connection from dovecot's pop3d: the library's
#   client (each message into a fresh memory stream), Python's poplib (retr in a loop) and mpop
#   (delivering each to an MDA that drops it; keep on);
# - servers serving that maildir: examples/pop3server beside dovecot's pop3d, to poplib fetching
#   everything, and to concurrent sessions (one process per load core, each session USER, PASS,
#   STAT, 20 RETRs, QUIT) as sessions per second;
# - one 50 MiB message fetched into a file stream by the library's client: the growth of its
#   peak resident memory.
# Median of 3 runs; servers and load on disjoint halves of the cores (dovecot may use all of its
# half, as the example server does).
# Usage: bench/mail_pop3_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_mail_pop3_client example_pop3server
praxo_core_halves
messages=${POP3_BENCH_MESSAGES:-10000}
praxo_bench_workspace
user=bench
password="bench $RANDOM secret"

echo "maildir: $messages messages of 2-200 KiB"
praxo_bench_maildir "$data/home/Maildir" "$messages" 200 ""
praxo_bench_big_message "$data/big" 50
chown -R nobody:nogroup "$data/home"
total_mb=$(du -sm --apparent-size "$data/home/Maildir/cur" | cut -f1)
echo "maildir size: ${total_mb} MB"

# dovecot's pop3d of the script's own, plain passwords, the maildir above.
uid=$(id -u nobody)
gid=$(id -g nobody)
echo "$user:{PLAIN}$password:$uid:$gid::$data/home::" >"$data/users"
dovecot_port=$(free_port)
praxo_dovecot_conf "$data" pop3 "$dovecot_port"
taskset -c "$servers" /usr/sbin/dovecot -F -c "$data/dovecot.conf" &
pids+=($!)
praxo_wait_port "$dovecot_port"

coproc EXAMPLE { POP3_USER=$user POP3_PASSWORD=$password exec taskset -c "$servers" "$build/examples/pop3server" "$data/home/Maildir"; }
pids+=("$EXAMPLE_PID")
read -r example_port <&"${EXAMPLE[0]}"
coproc BIG { POP3_USER=$user POP3_PASSWORD=$password exec taskset -c "$servers" "$build/examples/pop3server" "$data/big"; }
pids+=("$BIG_PID")
read -r big_port <&"${BIG[0]}"

cat >"$data/poplib_fetch.py" <<'PY'
import poplib, sys
port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
p = poplib.POP3('127.0.0.1', port, timeout=120)
p.user(user)
p.pass_(password)
count, _ = p.stat()
for n in range(1, count + 1):
    p.retr(n)
p.quit()
PY
cat >"$data/sessions.py" <<'PY'
import multiprocessing, poplib, random, sys, time
port, user, password, procs, per = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
def worker(seed):
    rnd = random.Random(seed)
    for _ in range(per):
        p = poplib.POP3('127.0.0.1', port, timeout=120)
        p.user(user)
        p.pass_(password)
        count, _ = p.stat()
        for _ in range(20):
            p.retr(rnd.randint(1, count))
        p.quit()
start = time.time()
with multiprocessing.Pool(procs) as pool:
    pool.map(worker, range(procs))
print('%.1f' % (procs * per / (time.time() - start)))
PY
cat >"$data/mpoprc" <<CONF
account default
host 127.0.0.1
port $dovecot_port
user $user
password "$password"
auth user
tls off
keep on
only_new off
received_header off
uidls_file $data/mpop_uidls
delivery mda "cat >/dev/null"
CONF
chmod 600 "$data/mpoprc"

median3() {
  for _ in 1 2 3; do praxo_seconds "$@"; done | praxo_median
}
rate() {  # NAME SECONDS
  awk -v n="$1" -v t="$2" -v m="$messages" -v mb="$total_mb" \
    'BEGIN { printf "%-44s %8.2f s %9.0f messages/s %8.1f MB/s\n", n, t, m / t, mb / t }'
}
library_fetch() {
  POP3_BENCH_PORT=$1 POP3_BENCH_USER=$user POP3_BENCH_PASSWORD=$password \
    taskset -c "$clients" "$build/bench/bench_mail_pop3_client" --benchmark_filter=pop3/fetch_all
}

echo "== clients fetching everything from dovecot's pop3d (median of 3)"
rate "library client" "$(median3 library_fetch "$dovecot_port")"
rate "poplib" "$(median3 taskset -c "$clients" /usr/bin/python3 "$data/poplib_fetch.py" "$dovecot_port" "$user" "$password")"
rate "mpop" "$(median3 taskset -c "$clients" /usr/bin/mpop -C "$data/mpoprc" -q)"

echo "== servers serving the maildir to poplib, one session fetching everything (median of 3)"
rate "dovecot pop3d" "$(median3 taskset -c "$clients" /usr/bin/python3 "$data/poplib_fetch.py" "$dovecot_port" "$user" "$password")"
rate "example pop3server" "$(median3 taskset -c "$clients" /usr/bin/python3 "$data/poplib_fetch.py" "$example_port" "$user" "$password")"
echo "== servers serving the library's client, one session fetching everything (median of 3)"
rate "dovecot pop3d" "$(median3 library_fetch "$dovecot_port")"
rate "example pop3server" "$(median3 library_fetch "$example_port")"

procs=$(praxo_core_count "$clients")
per=${POP3_BENCH_SESSIONS:-20}
echo "== concurrent sessions: $procs processes x $per sessions of 20 RETRs (median of 3, sessions/s)"
for server in "dovecot pop3d:$dovecot_port" "example pop3server:$example_port"; do
  name=${server%%:*}
  port=${server##*:}
  value=$(for _ in 1 2 3; do taskset -c "$clients" /usr/bin/python3 "$data/sessions.py" "$port" "$user" "$password" "$procs" "$per"; done | praxo_median)
  printf "%-44s %8.1f sessions/s\n" "$name" "$value"
done

echo "== one 50 MiB message into a file stream (library client, example server)"
POP3_BENCH_PORT=$big_port POP3_BENCH_USER=$user POP3_BENCH_PASSWORD=$password POP3_BENCH_BIG=1 \
  taskset -c "$clients" "$build/bench/bench_mail_pop3_client" --benchmark_filter=pop3/fetch_big |
  grep -E "pop3/fetch_big"
