#!/usr/bin/env bash
# The cookie jar beside Python's http.cookiejar on the same 1,000 cookies (see bench/http_cookies.cpp):
# the Cookie header for one request, and taking the 1,000 Set-Cookie values in.
# Usage: bench/http_cookies_peers.sh [build folder] (default build/bench, Release).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/bench}
if [ ! -x "$build/bench/bench_http_cookies" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPRAXO_BUILD_TESTS=OFF \
    -DPRAXO_BUILD_EXAMPLES=OFF >/dev/null
fi
cmake --build "$build" --target bench_http_cookies -j 8 >/dev/null

/usr/bin/python3 - <<'PY'
import email.message, http.cookiejar, timeit, urllib.request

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
"$build/bench/bench_http_cookies" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
