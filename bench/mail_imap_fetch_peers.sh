#!/usr/bin/env bash
# The IMAP4 client's fetches beside Python's imaplib and mbsync (isync), all against dovecot's
# imapd of the script's own serving one maildir on tmpfs: IMAP_FETCH_MESSAGES (10,000) messages
# of 2 to 200 KiB plus IMAP_FETCH_BIG (4) of 20 MiB (about 1 GiB in all) and one of 50 MiB.
#   library: RetrieveAllMsgs, RetrieveNoDecodeToStream per message, RetrieveAllHeaders,
#            RetrieveStructure + RetrievePart of every leaf part, the 50 MiB message into a stream
#   imaplib: FETCH 1:* (BODY.PEEK[]) and one FETCH n (BODY.PEEK[]) per message
#   mbsync:  the whole mailbox pulled into an empty local maildir
# Wall time (median of 3), MB/s, messages/s and peak resident memory of each run. dovecot and
# the clients on disjoint halves of the cores (dovecot gets one imap process per connection).
# Usage: bench/mail_imap_fetch_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_mail_imap_fetch
praxo_core_halves
messages=${IMAP_FETCH_MESSAGES:-10000}
big=${IMAP_FETCH_BIG:-4}
praxo_bench_workspace /dev/shm/praxo-imap-fetch.XXXXXX
user=bench
password="bench $RANDOM secret"
maildir="$data/home/Maildir"
mkdir -p "$maildir/new" "$maildir/cur" "$maildir/tmp"

# The mailbox: text, alternative and mixed messages with base64 attachments, reproducible.
/usr/bin/python3 - "$maildir/cur" "$messages" "$big" <<'PY'
import email.policy, os, random, sys
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
folder, count, big = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(7)
policy = email.policy.SMTP
def message(i, size):
    if i % 3 == 0:
        m = MIMEText(('line %d of the body ' % i + 'x' * 60 + '\n') * max(1, size // 80), 'plain', 'utf-8')
    else:
        m = MIMEMultipart('mixed')
        m.attach(MIMEText('Hello %d\n' % i, 'plain', 'utf-8'))
        m.attach(MIMEApplication(rnd.randbytes(size * 3 // 4), 'octet-stream', Name='f%d.bin' % i))
    m['From'] = 'Sender %d <s%d@example.org>' % (i, i)
    m['To'] = 'bench@example.org'
    m['Subject'] = 'message %d' % i
    m['Message-ID'] = '<bench.%d@example.org>' % i
    return m.as_bytes(policy=policy)
sizes = [rnd.randint(2 * 1024, 200 * 1024) for _ in range(count)]
sizes += [20 * 1024 * 1024] * big + [50 * 1024 * 1024]
for i, size in enumerate(sizes):
    with open(os.path.join(folder, '%010d.%d.bench:2,S' % (1700000000 + i, i)), 'wb') as f:
        f.write(message(i, size))
PY
total=$((messages + big + 1))
megabytes=$(du -sm --apparent-size "$maildir/cur" | cut -f1)
chown -R nobody:nogroup "$data/home"
echo "$user:{PLAIN}$password:$(id -u nobody):$(id -g nobody)::$data/home::" >"$data/users"
port=$(free_port)
praxo_dovecot_conf "$data" imap "$port"
taskset -c "$servers" /usr/sbin/dovecot -F -c "$data/dovecot.conf" &
pids+=($!)
praxo_wait_port "$port"
# One pass that builds dovecot's index and caches the structures, so every client meets the same
# warm server.
/usr/bin/python3 - "$port" "$user" "$password" <<'PY'
import imaplib, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], sys.argv[3])
m.select('INBOX', readonly=True)
m.fetch('1:*', '(BODYSTRUCTURE RFC822.SIZE)')
m.logout()
PY

cat >"$data/imaplib_run.py" <<'PY'
import imaplib, sys
kind, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
m = imaplib.IMAP4('127.0.0.1', port)
m.login(user, password)
typ, data = m.select('INBOX', readonly=True)
count = int(data[0])
if kind == 'all':
    typ, data = m.fetch('1:*', '(BODY.PEEK[])')
    assert typ == 'OK'
else:
    for n in range(1, count + 1):
        typ, data = m.fetch(str(n), '(BODY.PEEK[])')
        assert typ == 'OK'
m.logout()
PY

export IMAP_BENCH_PORT=$port IMAP_BENCH_USER=$user IMAP_BENCH_PASSWORD=$password IMAP_BENCH_BIG=$total
library=(taskset -c "$clients" "$build/bench/bench_mail_imap_fetch")
imaplib=(taskset -c "$clients" /usr/bin/python3 "$data/imaplib_run.py")
cat >"$data/mbsyncrc" <<RC
IMAPAccount bench
Host 127.0.0.1
Port $port
User $user
Pass "$password"
SSLType None
AuthMechs LOGIN

IMAPStore remote
Account bench

MaildirStore local
Path $data/local/
Inbox $data/local/INBOX

Channel pull
Far :remote:
Near :local:
Patterns INBOX
Sync Pull
Create Near
SyncState *
RC
mbsync=(taskset -c "$clients" /usr/bin/mbsync -q -c "$data/mbsyncrc" pull)
# Before each run: mbsync starts from an empty local maildir.
fresh() { rm -rf "$data/local"; mkdir -p "$data/local"; }
# median3 NAME COUNT COMMAND...: three timed runs; prints the median with MB/s and messages/s,
# and the largest resident memory of the three.
median3() {
  local name=$1 count=$2
  shift 2
  local times=() rss=0 r
  for _ in 1 2 3; do
    fresh
    local start end
    start=$(date +%s.%N)
    if ! /usr/bin/time -o "$data/rss" -f %M "$@" >/dev/null 2>"$data/err"; then
      echo "failed: $name" >&2
      cat "$data/err" >&2
      return 1
    fi
    r=$(tail -1 "$data/rss")
    end=$(date +%s.%N)
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')")
    [ "$r" -gt "$rss" ] && rss=$r
  done
  local t
  t=$(printf '%s\n' "${times[@]}" | praxo_median)
  awk -v n="$name" -v t="$t" -v c="$count" -v mb="$megabytes" -v r="$rss" \
    'BEGIN { printf "%-40s %8.2f s %8.1f MB/s %8.1f msg/s  maxrss %7.1f MiB\n", n, t, mb / t, c / t, r / 1024 }'
}

echo "== $total messages, $megabytes MB (median of 3)"
credentials=("$port" "$user" "$password")
median3 "library RetrieveAllMsgs" "$total" "${library[@]}" --benchmark_filter=imap/all_msgs
median3 "library RetrieveNoDecodeToStream each" "$total" "${library[@]}" \
  --benchmark_filter=imap/nodecode_per_message
median3 "library RetrieveAllHeaders" "$total" "${library[@]}" --benchmark_filter=imap/all_headers
median3 "library RetrieveStructure+RetrievePart" "$total" "${library[@]}" \
  --benchmark_filter=imap/structure_parts
median3 "imaplib FETCH 1:* (BODY.PEEK[])" "$total" "${imaplib[@]}" all "${credentials[@]}"
median3 "imaplib FETCH n (BODY.PEEK[]) each" "$total" "${imaplib[@]}" each "${credentials[@]}"
median3 "mbsync pull" "$total" "${mbsync[@]}"
echo "== the 50 MiB message into a stream (memory stays flat)"
megabytes=50 median3 "library RetrieveNoDecodeToStream" 1 "${library[@]}" \
  --benchmark_filter=imap/big_message
