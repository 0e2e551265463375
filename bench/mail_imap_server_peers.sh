#!/usr/bin/env bash
# The IMAP4 server beside dovecot's imap, over one maildir of IMAP_BENCH_MESSAGES (10,000)
# messages of 2-40 KiB (seeded sizes, 76-character lines, "." and ".." lines), both pinned to the
# same half of the cores, the clients to the other half, each client against each server:
# - Python's imaplib, one session: FETCH 1:* (BODY.PEEK[]) and UID FETCH 1:* (FLAGS);
# - the library's IMAP4 client (bench_mail_imap_server), one session: the same two commands read
#   whole, and RetrieveNoDecodeToStreamPeek of each message into a fresh stream;
# - one 50 MiB message of a second maildir fetched by each client, and APPENDed by imaplib.
# Each row: the median of 3 runs (the rows' runs alternate, round by round), in MB/s (messages/s
# for the flags), the server's CPU seconds, its largest resident set among its processes during
# the run, and the load average when the run started.
# Usage: bench/mail_imap_server_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" example_imapserver bench_mail_imap_server
praxo_core_halves
messages=${IMAP_BENCH_MESSAGES:-10000}
rounds=${IMAP_BENCH_ROUNDS:-3}
praxo_bench_workspace
user=bench
password="bench $RANDOM secret"

echo "maildir: $messages messages of 2-40 KiB; servers on cores $servers, clients on $clients"
praxo_bench_maildir "$data/home/Maildir" "$messages" 40 S
praxo_bench_big_message "$data/big/Maildir" 50
chown -R nobody:nogroup "$data/home" "$data/big"
total_mb=$(du -sm --apparent-size "$data/home/Maildir/cur" | cut -f1)
big_mb=$(du -sm --apparent-size "$data/big/Maildir/cur" | cut -f1)
echo "maildir size: ${total_mb} MB; the large message: ${big_mb} MB"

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

cat >"$data/imaplib_run.py" <<'PY'
import imaplib, os, sys
port, user, what = int(sys.argv[1]), sys.argv[2], sys.argv[3]
m = imaplib.IMAP4('127.0.0.1', port)
m.login(user, os.environ['IMAP_BENCH_PASSWORD'])
count = int(m.select('INBOX')[1][0])
if what == 'bodies':
    typ, data = m.fetch('1:*', '(BODY.PEEK[])')
    assert typ == 'OK' and sum(1 for d in data if isinstance(d, tuple)) == count, 'bodies'
elif what == 'flags':
    typ, data = m.uid('FETCH', '1:*', '(FLAGS)')
    assert typ == 'OK', 'flags'
else:  # append: the message file given, as one literal
    with open(sys.argv[4], 'rb') as f:
        body = f.read()
    typ, data = m.append('INBOX', None, None, body)
    assert typ == 'OK', 'append'
m.logout()
PY
export IMAP_BENCH_PASSWORD=$password

# CPU ticks of a server: its own and those of its children that have ended (dovecot runs a
# process per session, reaped by its master).
cpu_ticks() {
  awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"
}
# measure PID COMMAND...: runs COMMAND once (its output in $data/run.log) and prints
# "seconds cpu-seconds peak-KiB load": the wall time, the server's CPU, the largest resident
# set among the server's processes while it ran (sampled every 20 ms) and the 1-minute load
# average at its start.
measure() {
  local pid=$1
  shift
  local load c0 c1 start end peak=0 rss p
  load=$(cut -d' ' -f1 /proc/loadavg)
  c0=$(cpu_ticks "$pid")
  start=$(date +%s.%N)
  "$@" >"$data/run.log" 2>&1 &
  local job=$!
  while kill -0 "$job" 2>/dev/null; do
    for p in $pid $(pgrep -P "$pid" || true); do
      rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)
      ((rss > peak)) && peak=$rss
    done
    sleep 0.02
  done
  if ! wait "$job"; then
    echo "failed: $*" >&2
    cat "$data/run.log" >&2
    return 1
  fi
  end=$(date +%s.%N)
  sleep 0.2  # dovecot's master reaps the session's process, whose CPU it then counts
  c1=$(cpu_ticks "$pid")
  awk -v s="$start" -v e="$end" -v a="$c0" -v b="$c1" -v hz="$(getconf CLK_TCK)" -v m="$peak" \
    -v l="$load" 'BEGIN { printf "%.4f %.2f %d %s\n", e - s, (b - a) / hz, m, l }'
}

imaplib() {  # PORT USER WHAT [FILE]
  taskset -c "$clients" /usr/bin/python3 "$data/imaplib_run.py" "$@"
}
library() {  # PORT USER BENCHMARK
  IMAP_BENCH_PORT=$1 IMAP_BENCH_USER=$2 taskset -c "$clients" "$build/bench/bench_mail_imap_server" \
    --benchmark_filter="imap_server/$3"
}

# The rows: "name|server pid|unit|megabytes|command...", the unit MB or messages.
rows=()
for server in dovecot example; do
  if [ $server = dovecot ]; then
    pid=$dovecot_pid port=$dovecot_port bigpid=$dovecot_pid bigport=$dovecot_port name="dovecot imap"
  else
    pid=$example_pid port=$example_port bigpid=$big_pid bigport=$big_port name="example imapserver"
  fi
  rows+=("$name, imaplib FETCH 1:* (BODY.PEEK[])|$pid|MB|$total_mb|imaplib $port $user bodies")
  rows+=("$name, library FETCH 1:* (BODY.PEEK[])|$pid|MB|$total_mb|library $port $user fetch_all_bodies")
  rows+=("$name, library RetrieveNoDecode each|$pid|MB|$total_mb|library $port $user bodies_each")
  rows+=("$name, imaplib UID FETCH 1:* (FLAGS)|$pid|messages|0|imaplib $port $user flags")
  rows+=("$name, library UID FETCH 1:* (FLAGS)|$pid|messages|0|library $port $user uid_fetch_flags")
  rows+=("$name, imaplib 50 MiB FETCH|$bigpid|MB|$big_mb|imaplib $bigport big bodies")
  rows+=("$name, library 50 MiB fetch|$bigpid|MB|$big_mb|library $bigport big first_message")
done
# The APPENDs last, as they add to the large message's mailbox.
big_file=$(ls "$data/big/Maildir/cur/"*)
rows+=("dovecot imap, imaplib 50 MiB APPEND|$dovecot_pid|MB|$big_mb|imaplib $dovecot_port big append $big_file")
rows+=("example imapserver, imaplib 50 MiB APPEND|$big_pid|MB|$big_mb|imaplib $big_port big append $big_file")

# Round by round, every row once (a server's rows beside the other's under the same load).
appends_from=$((${#rows[@]} - 2))
for ((round = 1; round <= rounds; round++)); do
  for i in "${!rows[@]}"; do
    ((i >= appends_from)) && continue
    IFS='|' read -r _ pid _ _ command <<<"${rows[$i]}"
    # shellcheck disable=SC2086
    measure "$pid" $command >>"$data/row$i"
  done
done
for ((round = 1; round <= rounds; round++)); do
  for ((i = appends_from; i < ${#rows[@]}; i++)); do
    IFS='|' read -r _ pid _ _ command <<<"${rows[$i]}"
    # shellcheck disable=SC2086
    measure "$pid" $command >>"$data/row$i"
  done
done

echo "== median of $rounds runs: wall, rate, server CPU, server peak memory, load at start"
for i in "${!rows[@]}"; do
  IFS='|' read -r name _ unit megabytes _ <<<"${rows[$i]}"
  # The run of the median time, with its own CPU, memory and load.
  sort -n "$data/row$i" | sed -n "$(((rounds + 1) / 2))p" |
    awk -v n="$name" -v u="$unit" -v mb="$megabytes" -v count="$messages" \
      '{ rate = u == "MB" ? sprintf("%8.1f MB/s", mb / $1) : sprintf("%8.0f msg/s", count / $1)
         printf "%-52s %7.2f s %s  CPU %6.2f s  peak %7.1f MiB  load %s\n", n, $1, rate, $2, $3 / 1024, $4 }'
done
