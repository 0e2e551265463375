#!/usr/bin/env bash
# DICT, Gopher and LPR beside their peers, in one run:
#  - DEFINE round trips per second to dictd (which answers at most 2000 queries a connection):
#    the library's client, 1000 to a connection, then the dict client looking the same word up
#    1000 times over its one connection;
#  - a 100,000-line Gopher menu fetched from a raw server: the library's GetMenu (parsed into
#    items and freed; then also with every item's title, selector and server read before the
#    free) and curl fetching it to /dev/null, in turns (medians of PRAXO_ROUNDS rounds, 7 by
#    default);
#  - Gopher requests per second (16 client threads, a connection per request, a 1 KiB file):
#    the library's example server, then gophernicus (one process per connection under socat, its
#    throttling of busy clients set out of reach),
#    both pinned to the same half of the cores, the load to the other half;
#  - LPR jobs per minute to BSD lpd in a mount namespace of the script's own (needs root): the
#    reserved source ports 721-731 and their TIME_WAIT bound the rate.
# PRAXO_SECTIONS names the sections to run (dict, menu, server, lpr; all by default).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_services_gopher_dict example_gopherserver
bin=$build/bench/bench_services_gopher_dict
dir=$(mktemp -d)
chmod 755 "$dir"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; [ -f "$dir/run/lpd.pid" ] && kill "$(cat "$dir/run/lpd.pid")" 2>/dev/null; rm -rf "$dir"' EXIT
praxo_core_halves
bench() { taskset -c "$clients" "$bin" --benchmark_filter="$1" --benchmark_counters_tabular=true | grep -E "BM_|name"; }
sections=" ${PRAXO_SECTIONS:-dict menu server lpr} "
section() { [[ $sections == *" $1 "* ]]; }
rounds=${PRAXO_ROUNDS:-7}

if section dict; then
echo "== DEFINE round trips against dictd"
printf '_____\n\nice\nFrozen water.\n_____\n\nice cream\nA frozen dessert.\n' |
  dictfmt -c5 -s "Bench Words" --utf8 --quiet "$dir/words"
dict_port=$(free_port)
cat >"$dir/dictd.conf" <<CONF
global { listen_to 127.0.0.1 port $dict_port pid_file $dir/dictd.pid }
access { allow * }
database words { data "$dir/words.dict" index "$dir/words.index" }
CONF
taskset -c "$servers" /usr/sbin/dictd -d nodetach -L /dev/null -c "$dir/dictd.conf" 2>/dev/null &
pids+=($!)
praxo_wait_port "$dict_port"
PRAXO_DICT_PORT=$dict_port bench DICTDefine
words=$(/usr/bin/python3 -c 'print(" ".join(["ice"] * 1000))')
start=$(date +%s.%N)
# shellcheck disable=SC2086
taskset -c "$clients" dict -h 127.0.0.1 -p "$dict_port" -d words $words >/dev/null 2>&1 || true
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "dict: 1000 DEFINE in %.0f ms: %.0f round trips/s\n", (e - s) * 1000, 1000 / (e - s) }'
fi

if section menu; then
echo "== a 100,000-line Gopher menu"
/usr/bin/python3 -c '
import sys
with open(sys.argv[1], "w") as f:
    for i in range(100000):
        f.write("0Item number %d of the long menu\t/items/%d.txt\tgopher.example.org\t70\r\n" % (i, i))
    f.write(".\r\n")' "$dir/menu"
# The server binds a port of its own choosing and prints it: no other program can take the port
# between a look for a free one and the bind.
coproc MENUSERVER { exec taskset -c "$servers" /usr/bin/python3 -c '
import socket, sys
data = open(sys.argv[1], "rb").read()
s = socket.socket()
s.bind(("127.0.0.1", 0)); s.listen(16)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    try:
        # The whole request line first: bytes of it left unread would make the close a reset.
        request = b""
        while not request.endswith(b"\n"):
            part = c.recv(4096)
            if not part:
                break
            request += part
        c.sendall(data)
    except OSError:
        pass
    c.close()' "$dir/menu"; }
pids+=("$MENUSERVER_PID")
menu_port=
read -r menu_port <&"${MENUSERVER[0]}" || true
if [ -z "$menu_port" ]; then
  echo "the menu server did not start (see its error above)"
  exit 1
fi
praxo_wait_port "$menu_port"
# Ends the script after a failed round: what failed ($1), its output ($2) and whether the menu
# server still runs.
menu_failed() {
  echo "round $round: $1"
  echo "$2"
  kill -0 "$MENUSERVER_PID" 2>/dev/null || echo "(the menu server is no longer running)"
  exit 1
}
# One timed row of the benchmark named $1 into the file $2; a run that fails or prints no time
# says so with the benchmark's own output and whether the menu server still runs.
menu_round() {
  local out status=0
  out=$(PRAXO_GOPHER_MENU_PORT=$menu_port taskset -c "$clients" "$bin" --benchmark_filter="$1" \
    --benchmark_min_time=0.3 2>&1) || status=$?
  local ms
  ms=$(awk -v name="BM_$1" '$1 ~ "^" name && $2 ~ /^[0-9.]+$/ { print $2 }' <<<"$out")
  if ((status != 0)) || [ -z "$ms" ]; then
    menu_failed "the $1 benchmark failed (exit status $status):" "$out"
  fi
  echo "$ms" >>"$2"
}
# Library and curl in turns, so that a change of the machine's load meets both alike.
: >"$dir/menu_lib"
: >"$dir/menu_read"
: >"$dir/menu_curl"
for ((round = 0; round < rounds; round++)); do
  menu_round GopherMenu/ "$dir/menu_lib"
  curl_status=0
  curl_ms=$(taskset -c "$clients" curl -sS -o /dev/null -w '%{time_total}\n' \
    "gopher://127.0.0.1:$menu_port/1/" 2>&1) || curl_status=$?
  if ((curl_status != 0)); then
    menu_failed "curl failed (exit status $curl_status):" "$curl_ms"
  fi
  awk '{ print $1 * 1000 }' <<<"$curl_ms" >>"$dir/menu_curl"
  menu_round GopherMenuRead "$dir/menu_read"
done
printf 'GetMenu (parsed into items, then freed): %.1f ms; with every field read: %.1f ms; curl, the menu to /dev/null: %.1f ms (medians of %d rounds in turn, load %s)\n' \
  "$(praxo_median <"$dir/menu_lib")" "$(praxo_median <"$dir/menu_read")" "$(praxo_median <"$dir/menu_curl")" \
  "$rounds" "$(cut -d' ' -f1 /proc/loadavg)"
kill "$MENUSERVER_PID"
wait "$MENUSERVER_PID" 2>/dev/null || true
fi

if section server; then
echo "== Gopher requests per second (16 clients, 1 KiB file)"
mkdir -p "$dir/root"
head -c 1024 /dev/zero | tr '\0' 'g' >"$dir/root/file.bin"
chmod -R a+rX "$dir/root"
coproc GOPHERSERVER { exec taskset -c "$servers" "$build/examples/gopherserver" "$dir/root"; }
read -r ours <&"${GOPHERSERVER[0]}"
pids+=("$GOPHERSERVER_PID")
echo "the library's example server ($server_cores cores):"
PRAXO_GOPHER_PEER_PORT=$ours bench GopherServer
kill "$GOPHERSERVER_PID"
nicus=$(free_port)
taskset -c "$servers" socat "TCP-LISTEN:$nicus,bind=127.0.0.1,reuseaddr,fork,backlog=1024" \
  "EXEC:/usr/sbin/gophernicus -h localhost -p $nicus -r $dir/root -nv -i 1000000000 -k 1000000000,su=nobody" &
pids+=($!)
praxo_wait_port "$nicus"
echo "gophernicus under socat ($server_cores cores):"
PRAXO_GOPHER_PEER_PORT=$nicus bench GopherServer
fi

if section lpr; then
echo "== LPR jobs per minute to lpd"
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$dir/run" "$dir/spool/pr1" "$dir/out"
  : >"$dir/out/lp"
  cp -a /etc "$dir/etc"
  printf 'pr1:\\\n\t:lp=%s:\\\n\t:sd=/var/spool/lpd/pr1:\\\n\t:sh:sf:mx#0:\n' "$dir/out/lp" >"$dir/etc/printcap"
  printf 'localhost\n127.0.0.1\n' >"$dir/etc/hosts.lpd"
  chown -R lp:lp "$dir/spool" "$dir/out"
  lpd_port=$(free_port)
  unshare -m --propagation private sh -c "mount --bind $dir/etc /etc && mount --bind $dir/run /run &&
    mount --bind $dir/spool /var/spool/lpd && exec taskset -c $servers /usr/sbin/lpd -b 127.0.0.1 $lpd_port"
  praxo_wait_port "$lpd_port"
  PRAXO_LPR_PORT=$lpd_port PRAXO_LPR_SECONDS=${LPR_SECONDS:-20} bench LPRJobs
else
  echo "(skipped: lpd needs root for its namespace and the client for its reserved ports)"
fi
fi
