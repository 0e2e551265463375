// The HTTP client against a scripted server that offers two Digest challenges, SHA-256 first and
// MD5 second: the client answers the MD5 one, which the server checks with its own RFC 2617
// computation, and gets the page.
#include <gtest/gtest.h>

#include <string>

#include "Protocols/http/PxHTTP.h"
#include "PxTestProcess.h"

namespace Praxo {
namespace {

// Answers 401 with both challenges until a request carries a correct MD5 answer to the MD5
// challenge; then 200 with "granted".
const char* const DigestServerScript = R"PY(
import hashlib, re, sys
from http.server import BaseHTTPRequestHandler, HTTPServer

USER, PASSWORD, REALM, NONCE = 'alice', 'wonder land', 'two algorithms', 'bWQ1bm9uY2U'

def md5(text):
    return hashlib.md5(text.encode()).hexdigest()

def valid(header):
    if not header or not header.startswith('Digest '):
        return False
    p = dict((m.group(1).lower(), m.group(2) if m.group(2) is not None else m.group(3))
             for m in re.finditer(r'(\w+)=(?:"((?:[^"\\]|\\.)*)"|([^\s,]+))', header[7:]))
    if p.get('algorithm', 'MD5').upper() != 'MD5' or p.get('nonce') != NONCE:
        return False
    if p.get('username') != USER or p.get('realm') != REALM:
        return False
    ha1 = md5('%s:%s:%s' % (USER, REALM, PASSWORD))
    ha2 = md5('GET:' + p['uri'])
    expected = md5(':'.join([ha1, NONCE, p['nc'], p['cnonce'], p['qop'], ha2]))
    return p.get('qop') == 'auth' and p.get('response') == expected

class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_GET(self):
        auth = self.headers.get('Authorization')
        if valid(auth):
            body = b'granted'
            self.send_response(200)
        else:
            body = b'denied'
            self.send_response(401)
            self.send_header('WWW-Authenticate', 'Digest realm="%s", qop="auth", '
                             'algorithm=SHA-256, nonce="c2hhMjU2bm9uY2U"' % REALM)
            self.send_header('WWW-Authenticate', 'Digest realm="%s", qop="auth", '
                             'algorithm=MD5, nonce="%s"' % (REALM, NONCE))
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

server = HTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

TEST(PxHTTPDigestChallenge, AnswersTheMD5ChallengeBehindASHA256One) {
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("server.py"), DigestServerScript);
  PxTest::BackgroundProcess server({PxTest::Python, dir.File("server.py")});
  const std::string url = "http://127.0.0.1:" + server.ReadLine() + "/private/page";

  TPxHTTP http;
  TPxHTTPOptions options = http.HTTPOptions();
  options.Include(TPxHTTPOption::hoInProcessAuth);
  http.SetHTTPOptions(options);
  http.Request().SetUsername("alice");
  http.Request().SetPassword("wonder land");
  EXPECT_EQ(http.Get(url), "granted");
  EXPECT_EQ(http.ResponseCode(), 200);
}

}  // namespace
}  // namespace Praxo
