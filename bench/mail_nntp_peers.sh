#!/usr/bin/env bash
# NNTP beside its peers, over one group of NNTP_BENCH_OVERVIEW (100,000) articles of 1-4 KiB
# (seeded sizes, some "." and ".." body lines) fed to an inn2 of the script's own by TAKETHIS:
# - clients reading from inn2's nnrpd: the overview of the whole group (the library's client
#   through OnXOVER, Python's nntplib over()), and ARTICLE of NNTP_BENCH_ARTICLES (10,000)
#   articles by number (the library's client into a fresh memory stream each, nntplib article()
#   in a loop);
# - servers serving that group (the example server over inn2's own spool folder of it) to
#   nntplib: the overview of the whole group and the ARTICLE loop.
# - the same client runs against the example server.
# Median of 3 runs, the two programs of each comparison taking turns; servers and load on
# disjoint halves of the cores (nnrpd is one process per reader, as the example server gives
# each connection one thread). Rates are per article, so that loops of different lengths
# compare. nnrpd writes an article's reply line and its text apart under Nagle's rule, so the
# text leaves only when the reply line is acknowledged: the library's client acknowledges at
# once, nntplib waits for the delayed acknowledgement (about 45 ms per article here), so
# nntplib's loops against nnrpd run NNTP_BENCH_NNTPLIB_INN_ARTICLES (500; 10,000 would take
# 7.5 minutes a run) instead of NNTP_BENCH_ARTICLES.
# Usage: bench/mail_nntp_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_mail_nntp_client example_newsserver
praxo_core_halves
overview=${NNTP_BENCH_OVERVIEW:-100000}
articles=${NNTP_BENCH_ARTICLES:-10000}
inn_nntplib_articles=${NNTP_BENCH_NNTPLIB_INN_ARTICLES:-500}
data=$(mktemp -d)
chmod 755 "$data"
pids=()
news_bin=/usr/lib/news/bin
cleanup() {
  if [ -f "$data/etc/inn.conf" ]; then
    setpriv --reuid=news --regid=news --init-groups env INNCONF="$data/etc/inn.conf" \
      "$news_bin/ctlinnd" -t 5 shutdown "bench done" >/dev/null 2>&1 || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$data"
}
trap cleanup EXIT

# inn2 from an INNCONF tree of the script's own: articles stored as files with LF line ends
# (no wire format), so that the example server can serve the same spool folder.
port=$(free_port)
mkdir -p "$data"/{etc,db,run,log,tmp,http} "$data"/spool/{articles,overview,incoming/tmp,outgoing,archive}
cat >"$data/etc/inn.conf" <<CONF
organization: "Praxo bench"
pathhost: praxo.bench
domain: praxo.bench
server: 127.0.0.1
port: $port
bindaddress: 127.0.0.1
ovmethod: tradindexed
hismethod: hisv6
enableoverview: true
wireformat: false
storeonxref: true
maxartsize: 0
nnrpdcheckart: false
nnrpdloadlimit: 0
doinnwatch: false
pgpverify: false
artcutoff: 0
mta: "/bin/true %s"
mailcmd: /bin/true
status: 0
timer: 0
logartsize: false
pathnews: /usr/lib/news
pathbin: /usr/lib/news/bin
pathcontrol: /usr/lib/news/bin/control
pathfilter: /etc/news/filter
pathdb: $data/db
pathetc: $data/etc
pathrun: $data/run
pathlog: $data/log
pathhttp: $data/http
pathtmp: $data/tmp
pathspool: $data/spool
patharticles: $data/spool/articles
pathoverview: $data/spool/overview
pathincoming: $data/spool/incoming
pathoutgoing: $data/spool/outgoing
patharchive: $data/spool/archive
CONF
printf 'method tradspool {\n  newsgroups: *\n  class: 0\n}\n' >"$data/etc/storage.conf"
printf 'ME:!*::\n' >"$data/etc/newsfeeds"
printf 'peer ME {\n  hostname: "localhost, 127.0.0.1"\n  streaming: true\n}\n' >"$data/etc/incoming.conf"
cat >"$data/etc/readers.conf" <<CONF
auth "local" {
  hosts: "127.0.0.1, localhost"
  default: "<local>"
}
access "local" {
  users: "<local>"
  newsgroups: "*"
  access: RPA
}
CONF
for f in moderators localgroups subscriptions nnrpd.track control.ctl control.ctl.local expire.ctl distrib.pats distributions; do
  : >"$data/etc/$f"
done
printf 'control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\njunk 0000000000 0000000001 n\nbench.group 0000000000 0000000001 y\n' >"$data/db/active"
: >"$data/db/active.times"
: >"$data/db/newsgroups"
: >"$data/db/history"
chown -R news:news "$data"
as_news() { setpriv --reuid=news --regid=news --init-groups env INNCONF="$data/etc/inn.conf" "$@"; }
(cd "$data/db" && as_news "$news_bin/makedbz" -i -o)
as_news taskset -c "$servers" "$news_bin/innd" -f &
pids+=($!)
praxo_wait_port "$port"

echo "feeding $overview articles of 1-4 KiB to inn2"
/usr/bin/python3 - "$port" "$overview" <<'PY'
import random, socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
s = socket.create_connection(("127.0.0.1", port))
f = s.makefile("rb")
f.readline()
s.sendall(b"MODE STREAM\r\n")
assert f.readline().startswith(b"203")
rnd = random.Random(7)
line = b"abcdefghijklmnopqrstuvwxyz0123456789" * 2 + b"\r\n"
date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime()).encode()
batch = 500
for start in range(0, count, batch):
    out = []
    n = min(batch, count - start)
    for i in range(start, start + n):
        body = line * (rnd.randint(1024, 4096) // len(line)) + b"..\r\n...\r\n"
        mid = b"<bench.%d@praxo.bench>" % i
        out.append(b"TAKETHIS " + mid + b"\r\nPath: feeder!not-for-mail\r\nFrom: Bench <bench@example.org>\r\n"
                   b"Newsgroups: bench.group\r\nSubject: bench article %d\r\nDate: " % i + date +
                   b"\r\nMessage-ID: " + mid + b"\r\n\r\n" + body + b".\r\n")
    s.sendall(b"".join(out))
    for _ in range(n):
        reply = f.readline()
        if not reply.startswith(b"239"):
            sys.exit("TAKETHIS refused: %r" % reply)
s.sendall(b"QUIT\r\n")
PY
as_news "$news_bin/ctlinnd" -t 30 flush '' >/dev/null

# The example server over the group's folder of inn2's spool.
mkdir -p "$data/example"
ln -s "$data/spool/articles/bench/group" "$data/example/bench.group"
coproc EXAMPLE { exec taskset -c "$servers" "$build/examples/newsserver" "$data/example"; }
pids+=("$EXAMPLE_PID")
read -r example_port <&"${EXAMPLE[0]}"

cat >"$data/nntplib_over.py" <<'PY'
import sys, warnings
warnings.filterwarnings("ignore", category=DeprecationWarning)
import nntplib
s = nntplib.NNTP("127.0.0.1", int(sys.argv[1]), readermode=True, timeout=300)
resp, count, first, last, name = s.group("bench.group")
resp, overviews = s.over((first, last))
assert len(overviews) == count, (len(overviews), count)
s.quit()
PY
cat >"$data/nntplib_articles.py" <<'PY'
import sys, warnings
warnings.filterwarnings("ignore", category=DeprecationWarning)
import nntplib
s = nntplib.NNTP("127.0.0.1", int(sys.argv[1]), readermode=True, timeout=300)
resp, count, first, last, name = s.group("bench.group")
for n in range(first, first + int(sys.argv[2])):
    s.article(n)
s.quit()
PY

rate() {  # NAME SECONDS COUNT
  awk -v n="$1" -v t="$2" -v c="$3" 'BEGIN { printf "%-40s %8.3f s %10.0f articles/s\n", n, t, c / t }'
}
# Two programs timed in turn, 3 runs each (first, second, first, ...), so that a swing of the
# machine's load falls on both; their medians as rates, the ratio of the first's rate to the
# second's and the load average.
compare() {  # NAME-1 COUNT-1 FUNCTION-1 NAME-2 COUNT-2 FUNCTION-2
  local one="" two="" t1 t2
  for _ in 1 2 3; do
    one+="$(praxo_seconds "$3")"$'\n'
    two+="$(praxo_seconds "$6")"$'\n'
  done
  t1=$(printf '%s' "$one" | praxo_median)
  t2=$(printf '%s' "$two" | praxo_median)
  rate "$1" "$t1" "$2"
  rate "$4" "$t2" "$5"
  awk -v t1="$t1" -v c1="$2" -v t2="$t2" -v c2="$5" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
    'BEGIN { printf "  ratio %.2fx (load %s)\n", (c1 / t1) / (c2 / t2), load }'
}
library() {  # PORT FILTER
  NNTP_BENCH_PORT=$1 NNTP_BENCH_ARTICLES=$articles taskset -c "$clients" \
    "$build/bench/bench_mail_nntp_client" --benchmark_filter="$2"
}
nntplib_over() { taskset -c "$clients" /usr/bin/python3 "$data/nntplib_over.py" "$1"; }
nntplib_articles() { taskset -c "$clients" /usr/bin/python3 "$data/nntplib_articles.py" "$1" "$2"; }
lib_over_inn() { library "$port" nntp/over_all; }
lib_over_example() { library "$example_port" nntp/over_all; }
lib_articles_inn() { library "$port" nntp/article_loop; }
lib_articles_example() { library "$example_port" nntp/article_loop; }
py_over_inn() { nntplib_over "$port"; }
py_over_example() { nntplib_over "$example_port"; }
py_articles_inn() { nntplib_articles "$port" "$inn_nntplib_articles"; }
py_articles_example() { nntplib_articles "$example_port" "$articles"; }

echo "== clients reading from inn2's nnrpd (median of 3, alternating)"
compare "library client: overview of $overview" "$overview" lib_over_inn \
  "nntplib: overview of $overview" "$overview" py_over_inn
compare "library client: $articles ARTICLEs" "$articles" lib_articles_inn \
  "nntplib: $inn_nntplib_articles ARTICLEs" "$inn_nntplib_articles" py_articles_inn

echo "== clients reading from the example server (median of 3, alternating)"
compare "library client: overview of $overview" "$overview" lib_over_example \
  "nntplib: overview of $overview" "$overview" py_over_example
compare "library client: $articles ARTICLEs" "$articles" lib_articles_example \
  "nntplib: $articles ARTICLEs" "$articles" py_articles_example

echo "== servers serving the group to nntplib (median of 3, alternating)"
compare "example newsserver: overview of $overview" "$overview" py_over_example \
  "inn2 nnrpd: overview of $overview" "$overview" py_over_inn
compare "example newsserver: $articles ARTICLEs" "$articles" py_articles_example \
  "inn2 nnrpd: $inn_nntplib_articles ARTICLEs" "$inn_nntplib_articles" py_articles_inn
