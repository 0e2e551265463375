#!/usr/bin/env bash
# The header models and the cookie jar beside Python's http.client and http.cookiejar on the same
# data (see bench/http_headers.cpp): a response's header block read with its fields, the Cookie
# header for one request from 1,000 cookies, and taking the 1,000 Set-Cookie values in.
# Usage: bench/http_headers_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_http_headers

/usr/bin/python3 - <<'PY'
import email.message, email.utils, http.client, http.cookiejar, io, timeit, urllib.request

block = (b"Date: Sat, 26 Dec 2026 15:00:00 GMT\r\nServer: Apache/2.4.57 (Debian)\r\n"
         b"Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\nETag: \"5e-60b2c9a3f1f40\"\r\n"
         b"Accept-Ranges: bytes\r\nContent-Length: 94321\r\nCache-Control: max-age=3600\r\n"
         b"Expires: Sat, 26 Dec 2026 16:00:00 GMT\r\nVary: Accept-Encoding\r\n"
         b"Content-Encoding: gzip\r\nSet-Cookie: sid=abc123; Path=/; HttpOnly\r\n"
         b"Set-Cookie: theme=dark; Max-Age=86400\r\nKeep-Alive: timeout=5, max=100\r\n"
         b"Connection: Keep-Alive\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n")

def process():
    h = http.client.parse_headers(io.BytesIO(block))
    fields = [h.get(n) for n in ("Cache-control", "Connection", "Content-Version",
              "Content-Disposition", "Content-Encoding", "Content-Language", "ETag", "Pragma",
              "Transfer-Encoding", "Location", "Server", "Proxy-Connection", "Accept-Patch",
              "Accept-Ranges", "Content-Range")]
    fields.append((h.get_content_type(), h.get_param("charset")))
    fields.append(int(h.get("Content-Length", "-1")))
    fields += [email.utils.parsedate_to_datetime(h[n]) for n in ("Date", "Last-Modified", "Expires")]
    fields.append((h.get_all("WWW-Authenticate"), h.get_all("Proxy-Authenticate")))
    return fields

t = min(timeit.repeat(process, number=5000, repeat=5)) / 5000
print("python http.client.parse_headers + fields: %.2f us" % (t * 1e6))

paths = ["/", "/a", "/a/b", "/a/b/c", "/x", "/x/y", "/a", "/a/b", "/", "/z"]

class Response:
    """The headers of a response, as http.cookiejar reads them."""
    def __init__(self, lines):
        self._m = email.message.Message()
        for line in lines:
            self._m["Set-Cookie"] = line
    def info(self):
        return self._m

def fill(jar):
    for h in range(100):
        lines = []
        for i in range(10):
            name = "d%d" % h if i == 9 else "c%d" % i
            line = "%s=value-%d; Path=%s; Max-Age=86400" % (name, h * 10 + i, paths[i])
            if i == 9:
                line += "; Domain=example.com"
            lines.append(line)
        req = urllib.request.Request("http://h%d.example.com/a/b/c/doc" % h)
        jar.extract_cookies(Response(lines), req)

jar = http.cookiejar.CookieJar()
fill(jar)
assert len(jar) == 1000, len(jar)

def header():
    req = urllib.request.Request("http://h42.example.com/a/b/c/page.html")
    jar.add_cookie_header(req)
    return req.get_header("Cookie")

n = 2000
t = min(timeit.repeat(header, number=n, repeat=5)) / n
print("python http.cookiejar add_cookie_header: %.1f us (%d bytes)" % (t * 1e6, len(header())))
t = min(timeit.repeat(lambda: fill(http.cookiejar.CookieJar()), number=3, repeat=3)) / 3
print("python http.cookiejar extract_cookies x1000: %.1f ms" % (t * 1e3))
PY
"$build/bench/bench_http_headers" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
