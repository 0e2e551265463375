#!/usr/bin/env bash
# The IMAP4 server beside dovecot's imap, over one maildir of IMAP_BENCH_MESSAGES (10,000)
# messages of 2-40 KiB (seeded sizes, 76-character lines, "." and ".." lines), both pinned to the
# same half of the cores, the clients to the other half:
# - Python's imaplib, one session: FETCH 1:* (BODY.PEEK[]) and UID FETCH 1:* (FLAGS), as MB/s
#   (messages/s for the flags), with the CPU seconds the server spent;
# - one 50 MiB message fetched by imaplib: the server's peak resident memory.
# Median of 3 runs. The library's own IMAP4 client is not among the clients yet.
# Usage: bench/mail_imap_server_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" example_imapserver
praxo_core_halves
messages=${IMAP_BENCH_MESSAGES:-10000}
praxo_bench_workspace
user=bench
password="bench $RANDOM secret"

echo "maildir: $messages messages of 2-40 KiB"
praxo_bench_maildir "$data/home/Maildir" "$messages" 40 S
praxo_bench_big_message "$data/big/Maildir" 50
chown -R nobody:nogroup "$data/home" "$data/big"
total_mb=$(du -sm --apparent-size "$data/home/Maildir/cur" | cut -f1)
echo "maildir size: ${total_mb} MB"

# dovecot's imap of the script's own, plain passwords; one user per maildir.
uid=$(id -u nobody)
gid=$(id -g nobody)
{
  echo "$user:{PLAIN}$password:$uid:$gid::$data/home::"
  echo "big:{PLAIN}$password:$uid:$gid::$data/big::"
} >"$data/users"
dovecot_port=$(free_port)
praxo_dovecot_conf "$data" imap "$dovecot_port"
taskset -c "$servers" /usr/sbin/dovecot -F -c "$data/dovecot.conf" &
dovecot_pid=$!
pids+=("$dovecot_pid")
praxo_wait_port "$dovecot_port"

coproc EXAMPLE { IMAP_USER=$user IMAP_PASSWORD=$password exec taskset -c "$servers" "$build/examples/imapserver" "$data/home/Maildir"; }
example_pid=$EXAMPLE_PID
pids+=("$example_pid")
read -r example_port <&"${EXAMPLE[0]}"
coproc BIG { IMAP_USER=big IMAP_PASSWORD=$password exec taskset -c "$servers" "$build/examples/imapserver" "$data/big/Maildir"; }
big_pid=$BIG_PID
pids+=("$big_pid")
read -r big_port <&"${BIG[0]}"

cat >"$data/imaplib_fetch.py" <<'PY'
import imaplib, sys
port, user, password, what = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
m = imaplib.IMAP4('127.0.0.1', port)
m.login(user, password)
count = int(m.select('INBOX')[1][0])
if what == 'bodies':
    typ, data = m.fetch('1:*', '(BODY.PEEK[])')
    assert typ == 'OK' and sum(1 for d in data if isinstance(d, tuple)) == count, 'bodies'
else:
    typ, data = m.uid('FETCH', '1:*', '(FLAGS)')
    assert typ == 'OK', 'flags'
m.logout()
PY

# CPU seconds of a server: its own and those of its children that have ended (dovecot runs a
# process per session, reaped by its master).
cpu_ticks() {
  awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"
}
# The largest resident set (KiB) among the processes of a server while COMMAND runs.
peak_kib() {
  local pid=$1
  shift
  local peak=0 rss
  "$@" >"$data/run.log" 2>&1 &
  local job=$!
  while kill -0 "$job" 2>/dev/null; do
    for p in $pid $(pgrep -P "$pid" || true); do
      rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)
      ((rss > peak)) && peak=$rss
    done
    sleep 0.02
  done
  wait "$job"
  echo "$peak"
}
# One timed run: "seconds cpu-seconds".
timed() {
  local pid=$1
  shift
  local wall c0 c1
  c0=$(cpu_ticks "$pid")
  wall=$(praxo_seconds "$@") || return 1
  c1=$(cpu_ticks "$pid")
  awk -v t="$wall" -v a="$c0" -v b="$c1" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.4f %.2f\n", t, (b - a) / hz }'
}
median_of_3() {  # prints "seconds cpu" of the run with the median time
  local pid=$1
  shift
  for _ in 1 2 3; do timed "$pid" "$@"; done | sort -n | sed -n 2p
}
report() {  # NAME "seconds cpu" UNIT
  local seconds=${2% *} cpu=${2#* }
  awk -v n="$1" -v t="$seconds" -v c="$cpu" -v m="$messages" -v mb="$total_mb" -v u="$3" \
    'BEGIN { if (u == "MB") printf "%-36s %8.2f s %8.1f MB/s   server CPU %6.2f s\n", n, t, mb / t, c;
             else printf "%-36s %8.2f s %8.0f messages/s   server CPU %6.2f s\n", n, t, m / t, c }'
}
client() {
  taskset -c "$clients" /usr/bin/python3 "$data/imaplib_fetch.py" "$@"
}

echo "== imaplib, FETCH 1:* (BODY.PEEK[]) over one session (median of 3)"
report "dovecot imap" "$(median_of_3 "$dovecot_pid" client "$dovecot_port" "$user" "$password" bodies)" MB
report "example imapserver" "$(median_of_3 "$example_pid" client "$example_port" "$user" "$password" bodies)" MB
echo "== imaplib, UID FETCH 1:* (FLAGS) over one session (median of 3)"
report "dovecot imap" "$(median_of_3 "$dovecot_pid" client "$dovecot_port" "$user" "$password" flags)" messages
report "example imapserver" "$(median_of_3 "$example_pid" client "$example_port" "$user" "$password" flags)" messages

echo "== one 50 MiB message fetched by imaplib: the server's peak resident memory"
printf "%-36s %8d KiB\n" "dovecot imap" "$(peak_kib "$dovecot_pid" client "$dovecot_port" big "$password" bodies)"
printf "%-36s %8d KiB\n" "example imapserver" "$(peak_kib "$big_pid" client "$big_port" big "$password" bodies)"
