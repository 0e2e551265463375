// The HTTP client against nginx on loopback (keep-alive, codings, ranges, redirects, methods,
// the same bodies as curl) and against a scripted Python server for the framings and faults a
// real server rarely shows.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Protocols/http/PxHTTP.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "Protocols/zlib/PxCompressorZLib.h"
#include "PxNginxPeer.h"
#include "PxTestData.h"
#include "PxTLSFaultPeer.h"
#include "PxTestProcess.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerStack.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"

namespace Praxo {
namespace {

std::string Body(TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()),
                     static_cast<std::size_t>(stream.Size()));
}

std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

/// The access log once it holds at least count lines (nginx writes a line after the response).
std::vector<std::string> LogOf(const PxTest::NginxPeer& peer, std::size_t count) {
  std::vector<std::string> lines;
  PxTest::WaitUntil([&] { return (lines = LogLines(peer.AccessLog())).size() >= count; });
  return lines;
}

/// The number of access-log lines once no more arrive for a moment (nginx logs a request just
/// after answering it, so the last answer's line can lag behind).
std::size_t SettledLogSize(const PxTest::NginxPeer& peer) {
  std::size_t size = LogLines(peer.AccessLog()).size();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t now = LogLines(peer.AccessLog()).size();
    if (now == size) break;
    size = now;
  }
  return size;
}

/// Text that compresses, of the given size.
std::string TextOf(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of the body\n";
  text.resize(size);
  return text;
}

class PxHTTPNginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string config =
        "gzip on; gzip_types text/plain; gzip_min_length 1;\n"
        "if_modified_since before;\n"
        "location = /empty { return 204; }\n"
        "location = /see-other { return 303 /done; }\n"
        "location = /temporary { return 307 /posted; }\n"
        "location = /found { return 302 /done; }\n"
        "location = /posted { return 200 \"posted\\n\"; }\n"
        "location = /done { return 200 \"done\\n\"; }\n";
    for (int i = 1; i < 20; ++i)
      config += "location = /r/" + std::to_string(i) + " { return 302 /r/" + std::to_string(i + 1) +
                "; }\n";
    config += "location = /r/20 { return 200 \"end\\n\"; }\n";
    Peer = new PxTest::NginxPeer(config);
    Peer->WriteFile("small.txt", "small body\n");
    Peer->WriteFile("text.txt", TextOf(200000));
    TPxBytes binary = PxTest::RandomBytes(300000, 7);
    Peer->WriteFile("binary.bin", std::string(binary.begin(), binary.end()));
    Peer->WriteFile("page.html",
                    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                    "charset=koi8-r\"></head><body>x</body></html>");
  }
  static void TearDownTestSuite() {
    delete Peer;
    Peer = nullptr;
  }
  static PxTest::NginxPeer* Peer;
};
PxTest::NginxPeer* PxHTTPNginx::Peer = nullptr;

TEST_F(PxHTTPNginx, KeepAliveCarriesOneHundredRequests) {
  const std::size_t before = SettledLogSize(*Peer);
  TPxHTTP http;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(http.Get(Peer->URL("/small.txt")), "small body\n");
  EXPECT_TRUE(http.Connected());
  std::vector<std::string> lines = LogOf(*Peer, before + 100);
  ASSERT_EQ(lines.size(), before + 100);
  const std::string connection = lines[before].substr(0, lines[before].find(' '));
  for (std::size_t i = before; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), connection) << lines[i];

  // HEAD reads no body and leaves the connection usable; so do 204 and a zero-length body.
  http.Head(Peer->URL("/text.txt"));
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.Response().ContentLength(), 200000);
  TMemoryStream empty;
  http.Get(Peer->URL("/empty"), &empty);
  EXPECT_EQ(http.ResponseCode(), 204);
  EXPECT_EQ(empty.Size(), 0);
  EXPECT_EQ(http.Get(Peer->URL("/small.txt")), "small body\n");
  lines = LogOf(*Peer, before + 103);
  EXPECT_EQ(lines.back().substr(0, lines.back().find(' ')), connection);
}

TEST_F(PxHTTPNginx, CodingsRangesAndConditionalRequests) {
  const std::string text = TextOf(200000);
  {
    // With a compressor the body is offered and read gzip-coded and chunked, and decoded.
    TPxCompressorZLib compressor;
    TPxHTTP http;
    http.SetCompressor(&compressor);
    TMemoryStream body;
    http.Get(Peer->URL("/text.txt"), &body);
    EXPECT_EQ(http.Request().AcceptEncoding(), "deflate, gzip, identity");
    EXPECT_EQ(http.Response().ContentEncoding(), "gzip");
    EXPECT_EQ(http.Response().TransferEncoding(), "chunked");
    EXPECT_EQ(Body(body), text);
  }
  {
    // Without one a body asked for gzip arrives as it was sent.
    TPxHTTP http;
    http.Request().SetAcceptEncoding("gzip");
    TMemoryStream body;
    http.Get(Peer->URL("/text.txt"), &body);
    ASSERT_GE(body.Size(), 2);
    EXPECT_EQ(Body(body).substr(0, 2), "\x1f\x8b");
    EXPECT_LT(body.Size(), 200000);
  }
  TPxHTTP http;
  http.Request().SetRange("bytes=100-199");
  TMemoryStream part;
  http.Get(Peer->URL("/binary.bin"), &part);
  EXPECT_EQ(http.ResponseCode(), 206);
  EXPECT_EQ(http.Response().ContentRangeStart(), 100);
  EXPECT_EQ(http.Response().ContentRangeEnd(), 199);
  EXPECT_EQ(http.Response().ContentRangeInstanceLength(), 300000);
  TPxBytes binary = PxTest::RandomBytes(300000, 7);
  EXPECT_EQ(Body(part), std::string(binary.begin() + 100, binary.begin() + 200));
  http.Request().SetRange("");

  http.Request().SetLastModified(Now());
  EXPECT_THROW(http.Get(Peer->URL("/small.txt")), EPxHTTPProtocolException);
  EXPECT_EQ(http.ResponseCode(), 304);
  TMemoryStream none;
  http.Get(Peer->URL("/small.txt"), &none, {304});
  EXPECT_EQ(http.ResponseCode(), 304);
  EXPECT_EQ(none.Size(), 0);
  http.Request().SetLastModified(0);

  // A meta http-equiv charset of an HTML body becomes the response's charset.
  TMemoryStream page;
  http.Get(Peer->URL("/page.html"), &page);
  EXPECT_EQ(http.Response().CharSet(), "koi8-r");

  // 404 raises with the code; with the options it returns with or without the error page.
  try {
    http.Get(Peer->URL("/missing"));
    ADD_FAILURE() << "no exception";
  } catch (const EPxHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
    EXPECT_NE(e.ErrorMessage().find("404"), std::string::npos);
  }
  http.SetHTTPOptions({TPxHTTPOption::hoNoProtocolErrorException});
  TMemoryStream kept;
  http.Get(Peer->URL("/missing"), &kept);
  EXPECT_EQ(kept.Size(), 0);
  http.SetHTTPOptions(
      {TPxHTTPOption::hoNoProtocolErrorException, TPxHTTPOption::hoWantProtocolErrorContent});
  http.Get(Peer->URL("/missing"), &kept);
  EXPECT_NE(Body(kept).find("404"), std::string::npos);
}

TEST_F(PxHTTPNginx, RedirectsAndMethods) {
  TPxHTTP http;
  try {
    http.Get(Peer->URL("/found"));
    ADD_FAILURE() << "no exception";
  } catch (const EPxHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 302);
  }
  http.SetHandleRedirects(true);
  EXPECT_EQ(http.Get(Peer->URL("/found")), "done\n");

  // Fourteen redirects are followed; the fifteenth ends the call with its location.
  TMemoryStream body;
  http.Get(Peer->URL("/r/1"), &body);
  EXPECT_EQ(http.ResponseCode(), 302);
  EXPECT_EQ(http.RedirectCount(), 15);
  EXPECT_EQ(http.Response().Location(), Peer->URL("/r/16"));
  http.SetRedirectMaximum(25);
  EXPECT_EQ(http.Get(Peer->URL("/r/1")), "end\n");

  // POST answered by 303 goes on as GET; by 307 the same body is posted again.
  const std::size_t before = SettledLogSize(*Peer);
  TStringStream form("a=1&b=2");
  EXPECT_EQ(http.Post(Peer->URL("/see-other"), &form), "done\n");
  form.SetPosition(0);
  EXPECT_EQ(http.Post(Peer->URL("/temporary"), &form), "posted\n");
  std::vector<std::string> lines = LogOf(*Peer, before + 4);
  ASSERT_EQ(lines.size(), before + 4);
  EXPECT_NE(lines[before].find(" POST /see-other 303"), std::string::npos) << lines[before];
  EXPECT_NE(lines[before + 1].find(" GET /done 200"), std::string::npos) << lines[before + 1];
  EXPECT_NE(lines[before + 2].find(" POST /temporary 307"), std::string::npos) << lines[before + 2];
  EXPECT_NE(lines[before + 3].find(" POST /posted 200"), std::string::npos) << lines[before + 3];
  EXPECT_EQ(http.ProtocolVersion(), TPxHTTPProtocolVersion::pv1_1) << "POST puts the version back";

  http.SetProtocolVersion(TPxHTTPProtocolVersion::pv1_0);
  TStringStream data("x");
  EXPECT_THROW(http.Put(Peer->URL("/posted"), &data), EPxException);
  EXPECT_THROW(http.Get("ftp://127.0.0.1/x"), EPxUnknownProtocol);
}

TEST_F(PxHTTPNginx, SameBodiesAsCurl) {
  TPxCompressorZLib compressor;
  TPxHTTP http;
  http.SetCompressor(&compressor);
  for (const char* path : {"/text.txt", "/binary.bin", "/small.txt", "/r/19"}) {
    http.SetHandleRedirects(true);
    TMemoryStream body;
    http.Get(Peer->URL(path), &body);
    PxTest::ProcessResult curl =
        PxTest::RunProcess({"curl", "-s", "-L", "--compressed", Peer->URL(path)});
    ASSERT_EQ(curl.ExitCode, 0) << curl.Err;
    EXPECT_EQ(Body(body), curl.Out) << path;
  }
}

// A scripted server: each path gives a canned answer; every answer it writes itself carries the
// number of the connection in "X-Conn". /count tells how many requests arrived.
const char* const kScriptedServer = R"PY(
import socket, sys, threading, zlib
go = threading.Event()
conn_no = [0]
requests = [0]
lock = threading.Lock()
def answer(path, n, head, body):
    if path == '/continue':
        return b'HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Conn: %d\r\n\r\nok' % n, False
    if path == '/te-cl':
        return b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 100\r\nX-Conn: %d\r\n\r\n5\r\nhello\r\n0\r\n\r\n' % n, False
    if path == '/bad-chunk':
        return b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n', False
    if path == '/no-crlf':
        return b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX\r\n0\r\n\r\n', False
    if path == '/chunk-ext':
        return b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Conn: %d\r\n\r\n5;name=v\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n' % n, False
    if path == '/many-headers':
        lines = b''.join(b'X-H: %d\r\n' % i for i in range(300))
        return b'HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Conn: %d\r\n' % n + lines + b'\r\nbody', False
    if path == '/many-headers-chunked':
        lines = b''.join(b'X-H: %d\r\n' % i for i in range(300))
        return b'HTTP/1.1 200 OK\r\n' + lines + b'Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n', False
    if path.startswith('/cl/'):
        lengths = [[b'-5'], [b'99999999999999999999'], [b'5, 7'], [b'5', b'7'], [b'0x5'],
                   [b'1 0'], [b'5, 5'], [b'5', b'5']][int(path[4:])]
        cl = b''.join(b'Content-Length: %s\r\n' % v for v in lengths)
        return b'HTTP/1.1 200 OK\r\n' + cl + b'X-Conn: %d\r\n\r\nhello' % n, False
    if path.startswith('/interim/'):
        interim = b'HTTP/1.1 102 Processing\r\n\r\n' * int(path[9:])
        return interim + b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok', False
    if path == '/space-redirect':
        return b'HTTP/1.1 302 Found\r\nLocation: /landing X-Injected: 1\r\nContent-Length: 0\r\n\r\n', False
    if path == '/http10':
        return b'HTTP/1.0 200 OK\r\nContent-Length: 2\r\nX-Conn: %d\r\n\r\nok' % n, False
    if path == '/close-after':
        return b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Conn: %d\r\n\r\nok' % n, True
    if path == '/short':
        return b'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc', True
    if path == '/missing':
        return b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n', False
    if path == '/count':
        text = b'%d' % requests[0]
        return b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % len(text) + text, False
    if path == '/ftp-redirect':
        return b'HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/file\r\nContent-Length: 0\r\n\r\n', False
    # Anything else: the request echoed back.
    text = head + b'\r\n\r\n' + body
    return b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\nX-Conn: %d\r\n\r\n' % (len(text), n) + text, False
def serve(s):
    with lock:
        conn_no[0] += 1
        n = conn_no[0]
    data = b''
    try:
        while True:
            while b'\r\n\r\n' not in data:
                chunk = s.recv(65536)
                if not chunk:
                    return
                data += chunk
            head, data = data.split(b'\r\n\r\n', 1)
            length = 0
            for line in head.split(b'\r\n')[1:]:
                name, _, value = line.partition(b':')
                if name.strip().lower() == b'content-length':
                    length = int(value)
            while len(data) < length:
                data += s.recv(65536)
            body, data = data[:length], data[length:]
            path = head.split(b' ')[1].decode()
            with lock:
                requests[0] += 1
            if path == '/go':
                go.set()
            if path == '/gzip-wait':
                # The second half of a gzip body only once the client asked for /go (on
                # another connection): a client that holds the body back before inflating it
                # never gets there.
                packer = zlib.compressobj(6, zlib.DEFLATED, 31)
                packed = packer.compress(b''.join(b'line %d of the body\n' % i for i in range(20000))) + packer.flush()
                half = len(packed) // 2
                s.sendall(b'HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n' % len(packed) + packed[:half])
                go.wait(10)
                go.clear()
                s.sendall(packed[half:])
                continue
            out, close = answer(path, n, head, body)
            s.sendall(out)
            if close:
                return
    finally:
        s.close()
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', 0))
srv.listen(16)
print(srv.getsockname()[1], flush=True)
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

class PxHTTPScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    PxTest::WriteFile(FDir.File("server.py"), kScriptedServer);
    FServer = std::make_unique<PxTest::BackgroundProcess>(
        std::vector<std::string>{PxTest::Python, FDir.File("server.py")});
    FPort = FServer->ReadLine();
    ASSERT_FALSE(FPort.empty());
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + FPort + path; }

  PxTest::TempDir FDir;
  std::unique_ptr<PxTest::BackgroundProcess> FServer;
  std::string FPort;
};

TEST_F(PxHTTPScripted, FramingsAndConnectionReuse) {
  TPxHTTP http;
  EXPECT_EQ(http.Get(URL("/continue")), "ok") << "the interim 100 is skipped";
  EXPECT_EQ(http.ResponseCode(), 200);
  const std::string first = http.Response().RawHeaders().GetValue("X-Conn");

  // Chunk extensions are dropped and trailer lines kept; the connection carries on.
  TMemoryStream body;
  http.Get(URL("/chunk-ext"), &body);
  EXPECT_EQ(Body(body), "hello world");
  EXPECT_EQ(http.Response().RawHeaders().GetValue("X-Trailer"), "t");
  EXPECT_EQ(http.Response().RawHeaders().GetValue("X-Conn"), first);

  // Chunked with a Content-Length is read as chunked, and the connection is not used again.
  EXPECT_EQ(http.Get(URL("/te-cl")), "hello");
  EXPECT_EQ(http.Response().RawHeaders().GetValue("X-Conn"), first);
  http.Get(URL("/echo"));
  const std::string second = http.Response().RawHeaders().GetValue("X-Conn");
  EXPECT_NE(second, first);

  // An HTTP/1.0 answer without keep-alive ends the connection.
  EXPECT_EQ(http.Get(URL("/http10")), "ok");
  http.Get(URL("/echo"));
  const std::string third = http.Response().RawHeaders().GetValue("X-Conn");
  EXPECT_NE(third, second);

  // A server that closes a kept connection: the next request connects afresh.
  EXPECT_EQ(http.Get(URL("/close-after")), "ok");
  http.Get(URL("/echo"));
  EXPECT_NE(http.Response().RawHeaders().GetValue("X-Conn"), third);

}

/// The message of what the call raises ("returned" when it returns).
std::string Failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "returned";
}

TEST_F(PxHTTPScripted, FramingFaultsAreRefusedAndTheConnectionClosed) {
  TPxHTTP http;
  http.SetReadTimeout(3000);  // a body misread as running to the close would wait for it
  // More header lines than MaxHeaderLines: a framing line past the limit would be lost.
  for (const char* path : {"/many-headers", "/many-headers-chunked"}) {
    EXPECT_NE(Failure([&] { http.Get(URL(path)); }).find("more than 255 lines"), std::string::npos)
        << path;
    EXPECT_FALSE(http.Connected());
  }
  http.SetMaxHeaderLines(0);
  EXPECT_EQ(http.Get(URL("/many-headers-chunked")), "body");
  EXPECT_EQ(http.Response().RawHeaders().Count(), 301);
  http.SetMaxHeaderLines(255);

  // A Content-Length that is not one non-negative decimal number (a list is none either).
  for (const char* index : {"0", "1", "2", "3", "4", "5", "6"}) {
    const std::string failure = Failure([&] { http.Get(URL(std::string("/cl/") + index)); });
    EXPECT_NE(failure.find("invalid Content-Length"), std::string::npos)
        << "case " << index << ": " << failure;
    EXPECT_FALSE(http.Connected()) << index;
  }
  // Lines that repeat one number state it, and the connection carries on.
  EXPECT_EQ(http.Get(URL("/cl/7")), "hello");
  const std::string conn = http.Response().RawHeaders().GetValue("X-Conn");
  EXPECT_EQ(http.Get(URL("/cl/7")), "hello");
  EXPECT_EQ(http.Response().RawHeaders().GetValue("X-Conn"), conn);

  // A body the server cuts short of its length: an error naming the shortfall, with what
  // arrived in the stream.
  TMemoryStream body;
  EXPECT_NE(Failure([&] { http.Get(URL("/short"), &body); }).find("after 3 of its 10 bytes"),
            std::string::npos);
  EXPECT_EQ(Body(body), "abc");
  EXPECT_FALSE(http.Connected());

  // Interim answers: a hundred are read past; the next one ends the call.
  EXPECT_EQ(http.Get(URL("/interim/100")), "ok");
  EXPECT_NE(Failure([&] { http.Get(URL("/interim/101")); }).find("More than 100 interim"),
            std::string::npos);
  EXPECT_FALSE(http.Connected());
}

// Writes on to a memory stream and runs an action at the first write.
class TFirstWriteStream : public TMemoryStream {
 public:
  explicit TFirstWriteStream(std::function<void()> action) : FAction(std::move(action)) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (FAction) std::exchange(FAction, nullptr)();
    return TMemoryStream::Write(buffer, count);
  }

 private:
  std::function<void()> FAction;
};

TEST_F(PxHTTPScripted, GzipBodyIsInflatedAsItArrives) {
  TPxHTTP http;
  TPxCompressorZLib compressor;
  http.SetCompressor(&compressor);
  http.SetReadTimeout(5000);
  // The server holds the second half of the coded body back until the client has written
  // decoded bytes into the destination.
  TFirstWriteStream body([&] {
    TPxHTTP side;
    side.Get(URL("/go"));
  });
  http.Get(URL("/gzip-wait"), &body);
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "line " + std::to_string(i) + " of the body\n";
  EXPECT_EQ(Body(body), expected);
}

TEST_F(PxHTTPScripted, FaultsAreReported) {
  TPxHTTP http;
  EXPECT_THROW(http.Get(URL("/bad-chunk")), EPxException) << "not a short body";
  EXPECT_FALSE(http.Connected());
  EXPECT_THROW(http.Get(URL("/no-crlf")), EPxException);

  // A value that would start a header line of its own is refused before anything is sent.
  const std::string before = http.Get(URL("/count"));
  http.Request().SetUserAgent("agent\r\nX-Injected: 1");
  EXPECT_THROW(http.Get(URL("/echo")), EPxHTTPHeaderValueError);
  http.Request().SetUserAgent("agent");
  http.Request().CustomHeaders().Add("X-A: 1\r\nX-Injected: 1");
  EXPECT_THROW(http.Get(URL("/echo")), EPxHTTPHeaderValueError);
  http.Request().CustomHeaders().Clear();
  EXPECT_THROW(http.Get(URL("/echo\r\nX-Injected: 1")), EPxHTTPHeaderValueError);
  EXPECT_EQ(std::stoi(http.Get(URL("/count"))), std::stoi(before) + 1) << "only /count arrived";

  // A redirect to another scheme is not followed.
  http.SetHandleRedirects(true);
  http.Get(URL("/ftp-redirect"));
  EXPECT_EQ(http.ResponseCode(), 302);
  EXPECT_EQ(http.Response().Location(), "ftp://127.0.0.1/file");
}

TEST_F(PxHTTPScripted, RequestLinesAndForms) {
  TPxHTTP http;
  std::string echo = http.Get(URL("/dir/doc.html?x=1"));
  EXPECT_EQ(echo.substr(0, echo.find("\r\n")), "GET /dir/doc.html?x=1 HTTP/1.1");
  EXPECT_NE(echo.find("\r\nHost: 127.0.0.1:" + FPort + "\r\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("\r\nUser-Agent: Mozilla/3.0 (compatible; Praxo Library)\r\n"),
            std::string::npos);
  // Bytes a request line cannot hold raw are percent-encoded, in the caller's URL and in a
  // Location; a "%" already there stays.
  const std::pair<std::string, std::string> targets[] = {
      {"/landing X-Injected: 1", "/landing%20X-Injected:%201"},
      {"/caf\xC3\xA9?q=a\x01" "b%41", "/caf%C3%A9?q=a%01b%41"},
      {"/tab\there\x7F", "/tab%09here%7F"}};
  for (const auto& [path, sent] : targets) {
    echo = http.Get(URL(path));
    EXPECT_EQ(echo.substr(0, echo.find("\r\n")), "GET " + sent + " HTTP/1.1");
  }
  http.SetHandleRedirects(true);
  echo = http.Get(URL("/space-redirect"));
  EXPECT_EQ(echo.substr(0, echo.find("\r\n")), "GET /landing%20X-Injected:%201 HTTP/1.1");
  http.SetHandleRedirects(false);
  echo = http.Get(URL("/dir/doc.html?x=1"));

  // A relative URL continues the previous one.
  echo = http.Get("other.html");
  EXPECT_EQ(echo.substr(0, echo.find("\r\n")), "GET /dir/other.html HTTP/1.1");
  echo = http.Options(URL("/*"));
  EXPECT_EQ(echo.substr(0, echo.find("\r\n")), "OPTIONS * HTTP/1.1");

  // Forms: names and values encoded, pairs joined by "&"; a single line without one.
  TStringList form{"a=1 2", "b=\xC3\xA4"};
  http.Request().SetContentType("");
  echo = http.Post(URL("/echo"), &form);
  EXPECT_EQ(echo.substr(0, echo.find("\r\n")), "POST /echo HTTP/1.0");
  EXPECT_NE(echo.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_EQ(echo.substr(echo.find("\r\n\r\n") + 4), "a=1+2&b=%C3%A4");
  TStringList one{"only=*x-y.z_"};
  EXPECT_EQ(http.SetRequestParams(&one, nullptr), "only=*x-y.z_");
  TStringList latin{"q=\xE2\x82\xAC"};
  EXPECT_EQ(http.SetRequestParams(&latin, PraxoTextEncoding_8Bit()), "q=&#8364;")
      << "a character the encoding cannot hold";
}

// https: a TLS handler the application sets up, one the client takes from the registry (which
// verifies the server by default), and a plain handler that cannot carry https.
class PxHTTPTLS : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Keys = new PxTest::TempDir();
    PxTest::ProcessResult made = PxTest::RunProcess(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
         Keys->File("key.pem"), "-out", Keys->File("cert.pem"), "-subj", "/CN=localhost", "-days",
         "2", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    ASSERT_EQ(made.ExitCode, 0) << made.Err;
    Peer = new PxTest::NginxPeer("ssl_certificate " + Keys->File("cert.pem") +
                                     ";\nssl_certificate_key " + Keys->File("key.pem") + ";\n",
                                 true);
    Peer->WriteFile("small.txt", "small body\n");
  }
  static void TearDownTestSuite() {
    delete Peer;
    delete Keys;
  }
  static PxTest::TempDir* Keys;
  static PxTest::NginxPeer* Peer;
};
PxTest::TempDir* PxHTTPTLS::Keys = nullptr;
PxTest::NginxPeer* PxHTTPTLS::Peer = nullptr;

TEST_F(PxHTTPTLS, CutAndForgedBodiesAreReportedWithATimeOut) {
  PxTest::TLSFaultPeer peer(Keys->File("cert.pem"), Keys->File("key.pem"));
  struct Case {
    const char* Path;
    const char* Failure;  // nullptr: the body ends at the close
  };
  const Case cases[] = {
      {"/forge", "decryption failed or bad record mac"},
      {"/forge-length", "decryption failed or bad record mac"},
      {"/alert", "sslv3 alert bad record mac"},
      {"/alert-length", "sslv3 alert bad record mac"},
      {"/cut-length", "after 10 of its 20 bytes"},
      {"/notify-length", "after 10 of its 20 bytes"},
      {"/cut", nullptr},
      {"/notify", nullptr},
  };
  TPxSSLIOHandlerSocketOpenSSL handler;
  handler.SSLOptions().SetRootCertFile(Keys->File("cert.pem"));
  for (const Case& c : cases) {
    TPxHTTP http;
    http.SetIOHandler(&handler);
    http.SetReadTimeout(5000);  // as applications set it
    TMemoryStream body;
    const std::string failure = Failure([&] { http.Get(peer.URL(c.Path), &body); });
    if (c.Failure)
      EXPECT_NE(failure.find(c.Failure), std::string::npos) << c.Path << ": " << failure;
    else
      EXPECT_EQ(failure, "returned") << c.Path;
    EXPECT_EQ(Body(body), "0123456789") << c.Path;
    http.Disconnect();
    http.SetIOHandler(static_cast<TPxIOHandler*>(nullptr));
  }

  // An alert after a whole answer ends the kept connection; the next request connects anew.
  TPxHTTP http;
  http.SetIOHandler(&handler);
  http.SetReadTimeout(5000);
  EXPECT_EQ(http.Get(peer.URL("/alert-whole")), "0123456789");
  // Once the alert is in, asking whether the connection is up closes it (raising nothing).
  EXPECT_TRUE(PxTest::WaitUntil([&] { return !http.Connected(); }));
  EXPECT_EQ(Failure([&] { http.Get(peer.URL("/notify-whole")); }), "returned");
  http.Disconnect();
  http.SetIOHandler(static_cast<TPxIOHandler*>(nullptr));
}

TEST_F(PxHTTPTLS, HttpsThroughATLSHandler) {
  TPxHTTP http;
  auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
  handler->SSLOptions().SetRootCertFile(Keys->File("cert.pem"));
  http.SetIOHandler(handler.get());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(http.Get(Peer->URL("/small.txt")), "small body\n");
  std::vector<std::string> lines = LogOf(*Peer, 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, lines[0].find(' ')), lines[2].substr(0, lines[2].find(' ')))
      << "one kept connection";
  http.Disconnect();
  http.SetIOHandler(static_cast<TPxIOHandler*>(nullptr));

  // Without a handler the client takes the registered TLS handler, which refuses a server it
  // cannot verify.
  TPxHTTP fresh;
  try {
    fresh.Get(Peer->URL("/small.txt"));
    ADD_FAILURE() << "an unverified server was accepted";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("certificate verify failed"), std::string::npos)
        << e.what();
  }
  EXPECT_NE(dynamic_cast<TPxSSLIOHandlerSocketBase*>(fresh.IOHandler()), nullptr);
  EXPECT_FALSE(fresh.Connected());

  // A plain socket handler the application chose cannot carry https.
  TPxHTTP plain;
  TPxIOHandlerStack socket;
  plain.SetIOHandler(&socket);
  EXPECT_THROW(plain.Get(Peer->URL("/small.txt")), EPxIOHandlerPropInvalid);
}

}  // namespace
}  // namespace Praxo
