#!/usr/bin/env bash
# SASL answers and AUTH exchanges of the library beside Python's hmac, hashlib and smtplib on the
# same machine: one Python AUTH server on loopback serves both clients.
# Usage: bench/auth_sasl_peers.sh [build dir with bench_auth_sasl, default build/rel]
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_auth_sasl

server=$(mktemp)
trap 'kill "$pid" 2>/dev/null || true; rm -f "$server"' EXIT
# AUTH PLAIN <response> and AUTH CRAM-MD5 (one challenge) are accepted without checking.
cat >"$server" <<'PY'
import socket, threading
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', 0))
srv.listen(8)
print(srv.getsockname()[1], flush=True)
def serve(conn):
    f = conn.makefile('rwb')
    f.write(b'220 ready\r\n'); f.flush()
    for line in f:
        if line.startswith(b'AUTH CRAM-MD5'):
            f.write(b'334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n'); f.flush()
            f.readline()
            f.write(b'235 2.7.0 ok\r\n')
        elif line.startswith(b'AUTH '):
            f.write(b'235 2.7.0 ok\r\n')
        elif line.startswith(b'QUIT'):
            f.write(b'221 bye\r\n'); f.flush()
            break
        else:
            f.write(b'250 ok\r\n')
        f.flush()
    conn.close()
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
coproc SERVER { exec /usr/bin/python3 "$server"; }
pid=$SERVER_PID
read -r port <&"${SERVER[0]}"

echo "== library (bench_auth_sasl; the exchanges against the Python server on port $port)"
PRAXO_BENCH_SASL_PORT=$port "$build/bench/bench_auth_sasl" --benchmark_min_time=1 2>/dev/null |
  grep -E '^BM_'

echo "== python3: hmac/hashlib answers and smtplib.SMTP.auth against the same server"
/usr/bin/python3 - "$port" <<'PY'
import hashlib, hmac, os, smtplib, sys, timeit
port = int(sys.argv[1])
challenge = b'<1896.697170952@postoffice.reston.mci.net>'
def cram():
    return 'tim ' + hmac.new(b'tanstaaftanstaaf', challenge, hashlib.md5).hexdigest()
def digest():
    H = lambda b: hashlib.md5(b).digest()
    HEX = lambda b: hashlib.md5(b).hexdigest()
    cnonce = os.urandom(16).hex()
    a1 = H(b'tim:elwood.innosoft.com:tanstaaftanstaaf') + (':OA6MG9tEQGm2hh:' + cnonce).encode()
    a2 = b'AUTHENTICATE:imap/elwood.innosoft.com'
    response = HEX(f'{HEX(a1)}:OA6MG9tEQGm2hh:00000001:{cnonce}:auth:{HEX(a2)}'.encode())
    return ('charset=utf-8,username="tim",realm="elwood.innosoft.com",nonce="OA6MG9tEQGm2hh",'
            f'nc=00000001,cnonce="{cnonce}",digest-uri="imap/elwood.innosoft.com",'
            f'response={response},qop=auth')
def report(name, fn, number):
    best = min(timeit.repeat(fn, number=number, repeat=5)) / number
    print('%-22s %10.0f ns per call' % (name, best * 1e9))
report('cram-md5 answer', cram, 100000)
report('digest-md5 answer', digest, 50000)
smtp = smtplib.SMTP('127.0.0.1', port)
smtp.user, smtp.password = 'tim', 'tanstaaftanstaaf'
report('smtplib auth PLAIN', lambda: smtp.auth('PLAIN', smtp.auth_plain), 2000)
report('smtplib auth CRAM-MD5', lambda: smtp.auth('CRAM-MD5', smtp.auth_cram_md5), 2000)
smtp.quit()
PY
