#!/usr/bin/env bash
# The IMAP4 client beside Python's imaplib, both against dovecot's imapd of the script's own, over
# one logged-in connection each: IMAP_BENCH_ROUNDS (10,000) NOOP round trips, as many STATUS
# round trips on INBOX, and IMAP_BENCH_APPENDS (1,000) APPENDs of one 20 KiB message (LITERAL+,
# as dovecot offers it) to a folder emptied before each run. Wall time of each run, connecting
# and logging in included; median of 3. dovecot and the clients on disjoint halves of the cores.
# Usage: bench/mail_imap_client_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_mail_imap_client
praxo_core_halves
rounds=${IMAP_BENCH_ROUNDS:-10000}
appends=${IMAP_BENCH_APPENDS:-1000}
praxo_bench_workspace
user=bench
password="bench $RANDOM secret"
mkdir -p "$data/home/Maildir/new" "$data/home/Maildir/cur" "$data/home/Maildir/tmp"
chown -R nobody:nogroup "$data/home"
echo "$user:{PLAIN}$password:$(id -u nobody):$(id -g nobody)::$data/home::" >"$data/users"
port=$(free_port)
praxo_dovecot_conf "$data" imap "$port"
taskset -c "$servers" /usr/sbin/dovecot -F -c "$data/dovecot.conf" &
pids+=($!)
praxo_wait_port "$port"

cat >"$data/imaplib_run.py" <<'PY'
import imaplib, sys
kind, port, user, password, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
m = imaplib.IMAP4('127.0.0.1', port)
m.login(user, password)
if kind == 'noop':
    for _ in range(count):
        m.noop()
elif kind == 'status':
    for _ in range(count):
        m.status('INBOX', '(MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN)')
else:
    message = b'From: bench@example.org\r\nSubject: bench\r\n\r\n'
    line = b'x' * 76 + b'\r\n'
    while len(message) + len(line) <= 20 * 1024:
        message += line
    for _ in range(count):
        typ, _ = m.append('Bench', None, None, message)
        if typ != 'OK':
            sys.exit('APPEND refused')
m.logout()
PY
cat >"$data/reset.py" <<'PY'
import imaplib, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[3])
m.delete('Bench')
m.create('Bench')
m.logout()
PY

# Each run starts with the Bench folder empty.
seconds() {
  /usr/bin/python3 "$data/reset.py" "$port" "$user" "$password" >/dev/null
  praxo_seconds "$@"
}
median3() {
  for _ in 1 2 3; do seconds "$@"; done | praxo_median
}
rate() {  # NAME COUNT SECONDS UNIT
  awk -v n="$1" -v c="$2" -v t="$3" -v u="$4" 'BEGIN { printf "%-32s %8.2f s %10.0f %s/s\n", n, t, c / t, u }'
}
library() {  # BENCHMARK
  IMAP_BENCH_PORT=$port IMAP_BENCH_USER=$user IMAP_BENCH_PASSWORD=$password \
    IMAP_BENCH_ROUNDS=$rounds IMAP_BENCH_APPENDS=$appends IMAP_BENCH_FOLDER=Bench \
    taskset -c "$clients" "$build/bench/bench_mail_imap_client" --benchmark_filter="imap/$1"
}
imaplib() {  # KIND COUNT
  taskset -c "$clients" /usr/bin/python3 "$data/imaplib_run.py" "$1" "$port" "$user" "$password" "$2"
}

echo "== $rounds NOOP round trips (median of 3)"
rate "library client" "$rounds" "$(median3 library noop)" commands
rate "imaplib" "$rounds" "$(median3 imaplib noop "$rounds")" commands
echo "== $rounds STATUS round trips (median of 3)"
rate "library client" "$rounds" "$(median3 library status)" commands
rate "imaplib" "$rounds" "$(median3 imaplib status "$rounds")" commands
echo "== $appends APPENDs of 20 KiB (median of 3)"
rate "library client" "$appends" "$(median3 library append)" appends
rate "imaplib" "$appends" "$(median3 imaplib append "$appends")" appends
