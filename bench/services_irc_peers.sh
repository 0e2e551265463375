#!/usr/bin/env bash
# The IRC client's parse and dispatch of 1 million captured lines beside a python3-irc client
# reading the same stream from a raw loopback server (events per second, peak memory), and the
# IRC frame's registrations per second beside ngircd's (the same 16 registering clients, pinned
# to other cores than the servers; ngircd runs one process, the frame one thread per connection).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_services_irc
bin=$build/bench/bench_services_irc
dir=$(mktemp -d)
trap 'kill "${ngircd_pid:-}" 2>/dev/null || true; rm -rf "$dir"' EXIT
lines=${IRC_LINES:-1000000}
praxo_core_halves

echo "== the client: $lines lines (4/10 PRIVMSG with CTCP ACTION, 4/10 PRIVMSG, 353 bursts with 366)"
taskset -c "$clients" "$bin" --benchmark_filter=ClientParse --benchmark_counters_tabular=true |
  grep -E "BM_|name"

# The same stream for python3-irc: a raw server process sends it, a python3-irc client counts
# its events (action, pubmsg, endofnames) until the last one.
/usr/bin/python3 - "$lines" "$dir/stream" <<'PY'
import sys
lines, path = int(sys.argv[1]), sys.argv[2]
names = " ".join(("@nick" if i % 5 == 0 else "nick") + str(i) for i in range(20))
out = []
events = 0
for i in range(lines):
    k = i % 10
    if k < 4:
        out.append(":alice!~alice@client.example.org PRIVMSG #praxo :\x01ACTION waves at line %d\x01\r\n" % i); events += 1
    elif k == 8:
        out.append(":irc.example.org 353 me = #praxo :%s\r\n" % names)
    elif k == 9:
        out.append(":irc.example.org 366 me #praxo :End of NAMES list\r\n"); events += 1
    else:
        out.append(":bob!~bob@client.example.org PRIVMSG #praxo :a plain message of line %d with some words\r\n" % i); events += 1
open(path, "w").write("".join(out))
open(path + ".events", "w").write(str(events))
PY
port=$(free_port)
taskset -c "$servers" /usr/bin/python3 -c '
import socket, sys
data = open(sys.argv[1], "rb").read()
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[2]))); s.listen(4)
while True:  # the readiness probe connects first: every connection gets the stream
    c, _ = s.accept()
    try:
        c.sendall(data)
        while c.recv(65536): pass
    except OSError:
        pass
    c.close()
' "$dir/stream" "$port" &
sender_pid=$!
praxo_wait_port "$port"
cat >"$dir/client.py" <<'PY'
import sys, time, irc.client
port, expected = int(sys.argv[1]), int(sys.argv[2])
client = irc.client.IRC()
count = [0]
def on_event(conn, event):
    count[0] += 1
for kind in ("action", "pubmsg", "endofnames"):
    client.add_global_handler(kind, on_event)
start = time.time()
c = client.server().connect("127.0.0.1", port, "me")
while count[0] < expected and time.time() - start < 600:
    client.process_once(0.1)
elapsed = time.time() - start
print("python3-irc: %d events in %.0f ms: %.0f events/s" % (count[0], elapsed * 1000, count[0] / elapsed))
PY
{ /usr/bin/time -f "python3-irc maxrss %M KiB" taskset -c "$clients" /usr/bin/python3 "$dir/client.py" "$port" "$(cat "$dir/stream.events")"; } 2>&1
kill "$sender_pid" 2>/dev/null || true
wait "$sender_pid" 2>/dev/null || true

echo "== the frame: lines per second from 100 clients"
"$bin" --benchmark_filter=FrameLines --benchmark_counters_tabular=true | grep -E "BM_|name"

echo "== registrations per second (16 clients, 100 each): the frame, then ngircd"
# The frame in a process of its own on the server cores, ngircd (one process) on the first of
# them; the same registering load on the other cores.
coproc FRAME { PRAXO_IRC_SERVE_FRAME=1 exec taskset -c "$servers" "$bin"; }
read -r frame_port <&"${FRAME[0]}"
echo "frame ($server_cores cores):"
PRAXO_IRC_PEER_PORT=$frame_port taskset -c "$clients" "$bin" --benchmark_filter=Registrations \
  --benchmark_counters_tabular=true | grep -E "BM_|name"
exec {FRAME[1]}>&-
wait "$FRAME_PID" 2>/dev/null || true
port=$(free_port)
cat >"$dir/ngircd.conf" <<CONF
[Global]
Name = irc.bench
Info = Praxo benchmark peer
Listen = 127.0.0.1
Ports = $port
AdminInfo1 = bench
AdminInfo2 = bench
AdminEMail = bench@irc.bench
[Limits]
MaxConnections = 0
MaxConnectionsIP = 0
ConnectRetry = 5
[Options]
DNS = no
Ident = no
PAM = no
CONF
taskset -c "${servers%%-*}" /usr/sbin/ngircd -n -f "$dir/ngircd.conf" >"$dir/ngircd.log" 2>&1 &
ngircd_pid=$!
praxo_wait_port "$port"
echo "ngircd (1 process):"
PRAXO_IRC_PEER_PORT=$port taskset -c "$clients" "$bin" --benchmark_filter=Registrations \
  --benchmark_counters_tabular=true | grep -E "BM_|name"
