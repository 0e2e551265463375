// The HTTP proxy server: what a scripted origin receives and what the client gets back in both
// transfer modes, refused requests and faulty answers, curl through the proxy to nginx (plain
// requests, HEAD, 304, a replaced body, https through a CONNECT tunnel), tunnels over IPv6 with
// a half-close, the library's client through the proxy to the library's server, bodies that end
// at their stated length, a client reset during a streamed answer, and a stop while a command
// waits on a silent server or while a streamed body or a tunnel waits.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/http/PxCustomHTTPServer.h"
#include "Protocols/http/PxHTTP.h"
#include "Protocols/http/PxHTTPProxyServer.h"
#include "PxLineClient.h"
#include "PxLoopbackPeer.h"
#include "PxNginxPeer.h"
#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "PxTinyProxyPeer.h"
#include "core/PxServerIntercept.h"
#include "rtl/PxStreams.h"

namespace Praxo {
namespace {

using TMode = TPxHTTPProxyTransferMode;
constexpr TMode Modes[] = {TMode::tmFullDocument, TMode::tmStreaming};

const char* ModeName(TMode mode) {
  return mode == TMode::tmFullDocument ? "full document" : "streaming";
}

/// Everything the peer sends until it closes (bounded in time; "<timeout>" marks a stop there).
std::string ReadToClose(int fd, int limitMs = 10000) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < end) {
    pollfd item{fd, POLLIN, 0};
    if (::poll(&item, 1, 50) <= 0) continue;
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out + "<timeout>";
}

/// The bytes with CR, LF and other control bytes shown as escapes, for traces.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20 || c == 0x7f)
      out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else
      out += static_cast<char>(c);
  }
  return out;
}

/// What h11 reads in an answer to a request of the method: the final status code and the body's
/// length ("200 2"), or h11's complaint.
std::string H11Reads(const std::string& answer, const std::string& method = "GET") {
  PxTest::ProcessResult r = PxTest::RunPython(R"PY(
import sys, h11
c = h11.Connection(h11.CLIENT)
c.send(h11.Request(method=sys.argv[1], target='/', headers=[('Host', 'x')]))
c.send(h11.EndOfMessage())
c.receive_data(sys.stdin.buffer.read())
c.receive_data(b'')
status, body = None, 0
try:
    while True:
        e = c.next_event()
        if isinstance(e, h11.Response):
            status = e.status_code
        elif isinstance(e, h11.Data):
            body += len(e.data)
        elif isinstance(e, h11.EndOfMessage):
            print(status, body)
            break
        elif e is h11.NEED_DATA or isinstance(e, h11.ConnectionClosed):
            print('incomplete')
            break
except h11.RemoteProtocolError as error:
    print('refused:', error)
)PY",
                                              {method}, answer);
  std::string out = r.Out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

/// A listening socket that never accepts: shows whether anyone connected to it.
class SilentListener {
 public:
  SilentListener() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FFd, 16);
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &length);
    FPort = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(FFd); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t Port() const { return FPort; }
  bool Connected() const {
    pollfd item{FFd, POLLIN, 0};
    return ::poll(&item, 1, 0) > 0;
  }

 private:
  int FFd = -1;
  std::uint16_t FPort = 0;
};

class PxHTTPProxyServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FProxy.SetDefaultPort(0);
    FProxy.Bindings().Add().SetIP("127.0.0.1");
    Start();
  }
  /// (Re)starts the proxy: events and intercepts are set while it is stopped.
  void Start() {
    FProxy.SetActive(true);
    FPort = FProxy.Bindings()[0].Port();
  }
  void TearDown() override { FProxy.SetActive(false); }

  /// Sends the request to the proxy and returns everything it answers until it closes.
  std::string Exchange(const std::string& request, int limitMs = 10000) {
    PxTest::LineClient client("127.0.0.1", FPort);
    EXPECT_TRUE(client.Send(request));
    return ReadToClose(client.Fd(), limitMs);
  }
  std::string Proxy() const { return "127.0.0.1:" + std::to_string(FPort); }
  PxTest::ProcessResult Curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"curl", "-s", "--max-time", "60", "-x", Proxy()});
    return PxTest::RunProcess(args, {}, std::chrono::seconds(120));
  }

  TPxHTTPProxyServer FProxy;
  std::uint16_t FPort = 0;
};

/// Reads a request head (up to the empty line) from the proxy's outbound connection.
std::vector<std::string> ReadHead(PxTest::PeerConn& conn) {
  std::vector<std::string> lines;
  for (;;) {
    std::string line = conn.RecvLine();
    if (line.empty()) break;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) break;
    lines.push_back(line);
  }
  return lines;
}

TEST_F(PxHTTPProxyServerTest, RequestGoesOutAsHTTP10WithoutProxyHeaders) {
  for (TMode mode : Modes) {
    SCOPED_TRACE(ModeName(mode));
    FProxy.SetDefaultTransferMode(mode);
    std::vector<std::string> head;
    std::string body;
    PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
      head = ReadHead(conn);
      body = conn.Recv(10);
      // Nothing past the stated length is forwarded.
      if (conn.WaitReadable(200)) body += "<more>";
      conn.Send(
          "HTTP/1.1 201 Created\r\nX-Origin: yes\r\nConnection: keep-alive\r\n"
          "Content-Length: 2\r\n\r\nokEXTRA");
      conn.RecvAll();
    });
    const std::string target =
        "http://127.0.0.1:" + std::to_string(origin.Port()) + "/a/b%20c?x=1&y=%2F";
    const std::string answer = Exchange("POST " + target +
                                        " HTTP/1.1\r\nHost: example\r\n"
                                        "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
                                        "Proxy-Connection: keep-alive\r\nX-Test: 1\r\n"
                                        "Content-Length: 10\r\n\r\n0123456789");
    origin.Join();
    EXPECT_EQ(origin.Error(), "");
    // The Host line names the target, where the client's stood.
    EXPECT_EQ(head,
              (std::vector<std::string>{"POST /a/b%20c?x=1&y=%2F HTTP/1.0",
                                        "Host: 127.0.0.1:" + std::to_string(origin.Port()),
                                        "X-Test: 1", "Content-Length: 10", "Connection: close"}));
    EXPECT_EQ(body, "0123456789");
    EXPECT_EQ(answer,
              "HTTP/1.1 201 Created\r\nX-Origin: yes\r\nContent-Length: 2\r\n"
              "Connection: close\r\n\r\nok");
  }
}

TEST_F(PxHTTPProxyServerTest, AnswerWithoutLengthRunsUntilTheServerCloses) {
  for (TMode mode : Modes) {
    SCOPED_TRACE(ModeName(mode));
    FProxy.SetDefaultTransferMode(mode);
    const std::string data = PxTest::Text(PxTest::RandomBytes(300000, 7));
    PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
      ReadHead(conn);
      conn.Send("HTTP/1.0 200 OK\r\n\r\n");
      conn.SendPieces(data, 65536, 5);
    });
    const std::string answer =
        Exchange("GET http://127.0.0.1:" + std::to_string(origin.Port()) + " HTTP/1.1\r\n\r\n");
    origin.Join();
    EXPECT_TRUE(answer == "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n" + data)
        << answer.size() << " bytes";
  }
}

// Bodies larger than what comes with the head, each followed by bytes past its length: exactly
// the stated length is relayed both ways.
TEST_F(PxHTTPProxyServerTest, LargeBodiesEndAtTheirStatedLength) {
  const std::string data = PxTest::Text(PxTest::RandomBytes(1 << 20, 9));
  const std::string length = "Content-Length: " + std::to_string(data.size()) + "\r\n";
  for (TMode mode : Modes) {
    SCOPED_TRACE(ModeName(mode));
    FProxy.SetDefaultTransferMode(mode);
    std::string body;
    bool more = false;
    PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
      ReadHead(conn);
      body = conn.Recv(data.size());
      more = conn.WaitReadable(200);
      conn.Send("HTTP/1.1 200 OK\r\n" + length + "\r\n");
      conn.SendPieces(data + "EXTRA", 200000, 2);
      conn.RecvAll();
    });
    const std::string answer = Exchange("POST http://127.0.0.1:" + std::to_string(origin.Port()) +
                                        "/ HTTP/1.1\r\n" + length + "\r\n" + data + "EXTRA");
    origin.Join();
    EXPECT_EQ(origin.Error(), "");
    EXPECT_TRUE(body == data) << body.size() << " bytes";
    EXPECT_FALSE(more);
    EXPECT_TRUE(answer == "HTTP/1.1 200 OK\r\n" + length + "Connection: close\r\n\r\n" + data)
        << answer.size() << " bytes";
  }
}

// The origin keeps its connection open after each of these heads: the client's answer must not
// wait for a body that never comes. An interim 100 is read past.
TEST_F(PxHTTPProxyServerTest, AnswersWithoutBodyAreNotWaitedFor) {
  struct Case {
    const char* method;
    const char* sent;
    const char* relayed;
  } cases[] = {
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n"},
      {"GET", "HTTP/1.1 204 No Content\r\n\r\n",
       "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"},
      {"GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"},
      {"GET", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"},
  };
  for (TMode mode : Modes) {
    FProxy.SetDefaultTransferMode(mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ModeName(mode)) + ": " + c.sent);
      PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
        ReadHead(conn);
        conn.Send(c.sent);
        conn.RecvAll();  // open until the proxy closes
      });
      EXPECT_EQ(Exchange(std::string(c.method) + " http://127.0.0.1:" +
                             std::to_string(origin.Port()) + "/x HTTP/1.1\r\n\r\n",
                         5000),
                c.relayed);
    }
  }
}

TEST_F(PxHTTPProxyServerTest, RefusedRequests) {
  // Framing and form errors are answered without a connection to the (absent) server.
  const std::string target =
      "http://127.0.0.1:" + std::to_string(PxTest::FreeLoopbackPort(SOCK_STREAM)) + "/";
  std::string manyLines;
  for (int i = 0; i < 1100; ++i) manyLines += "X-Line-" + std::to_string(i) + ": v\r\n";
  struct Case {
    std::string request;
    std::string answer;
  } cases[] = {
      {"POST " + target + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.0 411 Length Required\r\n\r\n"},
      {"POST " + target + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.0 400 Bad Request\r\n\r\n"},
      {"POST " + target + " HTTP/1.1\r\nContent-Length: ten\r\n\r\n",
       "HTTP/1.0 400 Bad Request\r\n\r\n"},
      // A coding list must end in chunked; one that does but holds more is not relayed.
      {"POST " + target + " HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc",
       "HTTP/1.0 400 Bad Request\r\n\r\n"},
      {"POST " + target + " HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.0 501 Not Implemented\r\n\r\n"},
      {"POST " + target + " HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       "HTTP/1.0 400 Bad Request\r\n\r\n"},
      {"GET ftp://127.0.0.1/file HTTP/1.1\r\n\r\n", "HTTP/1.0 500 Unknown Protocol\r\n\r\n"},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n\r\n"},
      {"BREW " + target + " HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Not Implemented\r\n\r\n"},
      {"GET " + target + " HTTP/1.1\r\n" + manyLines + "\r\n",
       "HTTP/1.0 431 Request Header Fields Too Large\r\n\r\n"},
      {"GET " + target + " HTTP/1.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.0 431 Request Header Fields Too Large\r\n\r\n"},
      {"GET " + target + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.0 414 URI Too Long\r\n\r\n"},
      {"CONNECT 127.0.0.1:99999 HTTP/1.1\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n\r\n"},
      {"CONNECT 127.0.0.1:4430000 HTTP/1.1\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n\r\n"},
      {"GET http://127.0.0.1:70000/ HTTP/1.1\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    EXPECT_EQ(Exchange(c.request), c.answer);
  }
}

TEST_F(PxHTTPProxyServerTest, FaultyAnswersGetBadGateway) {
  std::string manyLines;
  for (int i = 0; i < 1100; ++i) manyLines += "X-Line-" + std::to_string(i) + ": v\r\n";
  const std::string faulty[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\n" + manyLines + "\r\n",
      "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'b') + "\r\n\r\n",
      "\r\n",
      // A bare CR or a NUL in a value (RFC 9110 section 5.5).
      "HTTP/1.1 200 OK\r\nX-A: v\rContent-Length: 0\r\nContent-Length: 2\r\n\r\nok",
      std::string("HTTP/1.1 200 OK\r\nX-A: v") + '\0' + "w\r\nContent-Length: 2\r\n\r\nok",
  };
  for (TMode mode : Modes) {
    FProxy.SetDefaultTransferMode(mode);
    for (const std::string& sent : faulty) {
      SCOPED_TRACE(std::string(ModeName(mode)) + ": " + sent.substr(0, 40));
      PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
        ReadHead(conn);
        conn.Send(sent);
        conn.RecvAll();
      });
      EXPECT_EQ(
          Exchange("GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n"),
          "HTTP/1.0 502 Bad Gateway\r\n\r\n");
    }
  }
  // Full-document mode holds no more than its limit in memory.
  FProxy.SetDefaultTransferMode(TMode::tmFullDocument);
  FProxy.SetMaximumDocumentSize(1000);
  PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
    ReadHead(conn);
    conn.Send("HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'c'));
  });
  EXPECT_EQ(
      Exchange("GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n"),
      "HTTP/1.0 502 Bad Gateway\r\n\r\n");
}

// Request heads that would reach the server other than the client meant them: a CR in the
// target starting a line of the client's making, and header lines the HTTP server refuses too.
// Each is answered 400 before any connection to the server.
TEST_F(PxHTTPProxyServerTest, MalformedRequestHeadsReachNoServer) {
  SilentListener server;
  const std::string target = "http://127.0.0.1:" + std::to_string(server.Port()) + "/a";
  const std::string get = "GET " + target + " HTTP/1.1\r\n";
  const std::string nul(1, '\0');
  const std::string requests[] = {
      "GET " + target + "\rX-Injected: yes HTTP/1.1\r\n\r\n",
      "GET " + target + "\rX-Injected: HTTP/1.0\r\n\r\n",
      "GET " + target + nul + "b HTTP/1.1\r\n\r\n",
      get + "X-A: a" + nul + "b\r\n\r\n",
      get + "X-A: a\rTransfer-Encoding: chunked\r\n\r\n",
      get + "Host: x\rY\r\n\r\n",
      get + "No colon\r\n\r\n",
      get + ": no name\r\n\r\n",
      get + "X-A : blank before the colon\r\n\r\n",
      get + "X-A: folded\r\n onto two lines\r\n\r\n",
      get + " X-A: a first line that starts with a blank\r\n\r\n",
      "CONNECT 127.0.0.1:" + std::to_string(server.Port()) + " HTTP/1.1\r\nX-A: a" + nul +
          "\r\n\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(Printable(request));
    const std::string answer = Exchange(request, 3000);
    EXPECT_EQ(answer, "HTTP/1.0 400 Bad Request\r\n\r\n");
    EXPECT_EQ(H11Reads(answer), "400 0");
    EXPECT_FALSE(server.Connected());
  }
}

// What the proxy mends in an answer's head before relaying it: a length beside a transfer
// coding goes (RFC 9112 section 6.1), and so do blanks between a name and its colon (section
// 5.1), whose length then frames the body.
TEST_F(PxHTTPProxyServerTest, AnswerHeadsAreMendedForTheClient) {
  struct Case {
    std::string sent;
    std::string relayed;
    std::string h11;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
       "2\r\nok\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "2\r\nok\r\n0\r\n\r\n",
       "200 2"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nok\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "2\r\nok\r\n0\r\n\r\n",
       "200 2"},
      {"HTTP/1.1 200 OK\r\nX-A \t: v\r\nContent-Length : 2\r\n\r\nokEXTRA",
       "HTTP/1.1 200 OK\r\nX-A: v\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", "200 2"},
  };
  for (TMode mode : Modes) {
    FProxy.SetDefaultTransferMode(mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ModeName(mode)) + ": " + Printable(c.sent));
      PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
        ReadHead(conn);
        conn.Send(c.sent);
        // Chunked answers end when the server closes; the others at their length.
        if (c.sent.find("chunked") == std::string::npos) conn.RecvAll();
      });
      const std::string answer = Exchange(
          "GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n", 5000);
      EXPECT_EQ(answer, c.relayed);
      EXPECT_EQ(H11Reads(answer), c.h11);
    }
  }
}

// A server that fails before its answer has come (whole, in full-document mode) gets the
// proxy's own answer: 504 when it was silent for the time-out, 502 when it closed, reset or
// could not be reached (RFC 9110 sections 15.6.3 and 15.6.5).
TEST_F(PxHTTPProxyServerTest, ServerFailuresBeforeTheAnswerAreTheGatewaysAnswers) {
  FProxy.SetUpstreamReadTimeout(300);
  using TScript = std::function<void(PxTest::PeerConn&)>;
  auto waitForClose = [](PxTest::PeerConn& conn) { conn.RecvAll(); };
  auto reset = [](PxTest::PeerConn& conn) {
    const linger abort{1, 0};
    ::setsockopt(conn.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  };
  struct Case {
    const char* name;
    TMode mode;
    TScript script;
    const char* answer;
  } cases[] = {
      {"silent", TMode::tmStreaming, waitForClose, "HTTP/1.0 504 Gateway Timeout\r\n\r\n"},
      {"silent after half a head", TMode::tmStreaming,
       [&](PxTest::PeerConn& conn) {
         conn.Send("HTTP/1.1 200 OK\r\nContent-");
         waitForClose(conn);
       },
       "HTTP/1.0 504 Gateway Timeout\r\n\r\n"},
      {"silent within a whole document", TMode::tmFullDocument,
       [&](PxTest::PeerConn& conn) {
         conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
         waitForClose(conn);
       },
       "HTTP/1.0 504 Gateway Timeout\r\n\r\n"},
      {"closes without an answer", TMode::tmStreaming, [](PxTest::PeerConn&) {},
       "HTTP/1.0 502 Bad Gateway\r\n\r\n"},
      {"closes after half a head", TMode::tmStreaming,
       [](PxTest::PeerConn& conn) { conn.Send("HTTP/1.1 200 OK\r\nContent-"); },
       "HTTP/1.0 502 Bad Gateway\r\n\r\n"},
      {"closes within a whole document", TMode::tmFullDocument,
       [](PxTest::PeerConn& conn) {
         conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
       },
       "HTTP/1.0 502 Bad Gateway\r\n\r\n"},
      {"resets", TMode::tmStreaming, reset, "HTTP/1.0 502 Bad Gateway\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FProxy.SetDefaultTransferMode(c.mode);
    PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
      ReadHead(conn);
      c.script(conn);
    });
    const std::string answer = Exchange(
        "GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n", 3000);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(H11Reads(answer), answer.substr(9, 3) + " 0");
  }
  // Nothing listens at the target, for GET and CONNECT.
  const std::string unreachable =
      "127.0.0.1:" + std::to_string(PxTest::FreeLoopbackPort(SOCK_STREAM));
  EXPECT_EQ(Exchange("GET http://" + unreachable + "/ HTTP/1.1\r\n\r\n"),
            "HTTP/1.0 502 Bad Gateway\r\n\r\n");
  EXPECT_EQ(Exchange("CONNECT " + unreachable + " HTTP/1.1\r\n\r\n"),
            "HTTP/1.0 502 Bad Gateway\r\n\r\n");

  // Once the answer's head has gone to the client, a server silent in the body only ends the
  // connection, after the time-out.
  FProxy.SetDefaultTransferMode(TMode::tmStreaming);
  PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
    ReadHead(conn);
    conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    waitForClose(conn);
  });
  EXPECT_EQ(Exchange("GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n",
                     3000),
            "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc");
}

// A length stated twice (with one value) goes out once, with the size of the replaced body:
// a second line with the old length would contradict it.
TEST_F(PxHTTPProxyServerTest, ReplacedBodyOfARepeatedLengthStatesOneLength) {
  FProxy.SetActive(false);
  FProxy.OnHTTPDocument = [](TPxHTTPProxyServerContext*, std::unique_ptr<TStream>& stream) {
    auto replaced = std::make_unique<TMemoryStream>();
    PxTest::Fill(*replaced, "replaced");
    stream = std::move(replaced);
  };
  Start();
  std::vector<std::string> head;
  std::string body;
  PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
    head = ReadHead(conn);
    body = conn.Recv(8);
    conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-After: 1\r\nContent-Length: 2\r\n\r\nok");
    conn.RecvAll();
  });
  const std::string answer =
      Exchange("POST http://127.0.0.1:" + std::to_string(origin.Port()) +
               "/ HTTP/1.1\r\nContent-Length: 3\r\nX-After: 1\r\nContent-Length: 3\r\n\r\nabc");
  origin.Join();
  EXPECT_EQ(origin.Error(), "");
  EXPECT_EQ(head, (std::vector<std::string>{
                      "POST / HTTP/1.0", "Host: 127.0.0.1:" + std::to_string(origin.Port()),
                      "Content-Length: 8", "X-After: 1", "Connection: close"}));
  EXPECT_EQ(body, "replaced");
  EXPECT_EQ(answer,
            "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nX-After: 1\r\nConnection: close\r\n\r\n"
            "replaced");
}

// The size limit bounds what the peer sends, not what the document handler adds to the body.
TEST_F(PxHTTPProxyServerTest, DocumentHandlerMayGrowTheBodyPastTheLimit) {
  FProxy.SetActive(false);
  FProxy.SetMaximumDocumentSize(10);
  FProxy.OnHTTPDocument = [](TPxHTTPProxyServerContext*, std::unique_ptr<TStream>& stream) {
    const std::string more = " and a longer tail";
    stream->SetPosition(stream->Size());
    stream->WriteBuffer(more.data(), static_cast<std::int64_t>(more.size()));
  };
  Start();
  PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
    ReadHead(conn);
    conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nshort");
    conn.RecvAll();
  });
  EXPECT_EQ(
      Exchange("GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n"),
      "HTTP/1.1 200 OK\r\nContent-Length: 23\r\nConnection: close\r\n\r\nshort and a longer tail");
  origin.Join();
  EXPECT_EQ(origin.Error(), "");
}

/// Counts the bytes each client connection of the proxy sends and receives.
class TCountingIntercept : public TPxServerIntercept {
 public:
  std::unique_ptr<TPxConnectionIntercept> Accept(TPxTCPConnection*) override {
    auto intercept = std::make_unique<TPxConnectionIntercept>();
    intercept->OnSend = [this](TPxConnectionIntercept*, TPxBytes& b) { Sent += b.size(); };
    intercept->OnReceive = [this](TPxConnectionIntercept*, TPxBytes& b) { Received += b.size(); };
    return intercept;
  }
  std::atomic<std::size_t> Sent{0}, Received{0};
};

// With an intercept on the client connections, bodies and tunnels go through the handlers'
// buffered reads and writes, which the intercept sees.
TEST_F(PxHTTPProxyServerTest, InterceptSeesStreamedBodiesAndTunnels) {
  TCountingIntercept counter;
  FProxy.SetActive(false);
  FProxy.SetIntercept(&counter);
  FProxy.SetDefaultTransferMode(TMode::tmStreaming);
  Start();
  const std::string data = PxTest::Text(PxTest::RandomBytes(200000, 5));
  for (bool withLength : {true, false}) {
    SCOPED_TRACE(withLength ? "with length" : "until close");
    const std::string head =
        withLength
            ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n"
            : std::string("HTTP/1.1 200 OK\r\n\r\n");
    PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
      ReadHead(conn);
      conn.Send(head);
      conn.SendPieces(data, 50000, 2);
      if (withLength) conn.RecvAll();
    });
    const std::size_t sentBefore = counter.Sent;
    const std::string answer =
        Exchange("GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n");
    const std::string relayedHead = head.substr(0, head.size() - 2) + "Connection: close\r\n\r\n";
    EXPECT_TRUE(answer == relayedHead + data) << answer.size() << " bytes";
    EXPECT_EQ(counter.Sent - sentBefore, answer.size());
  }
  PxTest::LoopbackPeer echo([](PxTest::PeerConn& conn) { conn.Send("pong:" + conn.RecvAll()); });
  PxTest::LineClient client("127.0.0.1", FPort);
  const std::size_t sentBefore = counter.Sent, receivedBefore = counter.Received;
  const std::string request =
      "CONNECT 127.0.0.1:" + std::to_string(echo.Port()) + " HTTP/1.1\r\n\r\n" + data;
  ASSERT_TRUE(client.Send(request));
  ::shutdown(client.Fd(), SHUT_WR);
  const std::string answer = ReadToClose(client.Fd());
  const std::string established =
      "HTTP/1.0 200 Connection established\r\nProxy-agent: Praxo-Proxy/1.1\r\n\r\n";
  EXPECT_TRUE(answer == established + "pong:" + data) << answer.size() << " bytes";
  // Every tunnelled byte passed the intercept, both ways.
  EXPECT_EQ(counter.Received - receivedBefore, request.size());
  EXPECT_EQ(counter.Sent - sentBefore, answer.size());
  echo.Join();
  EXPECT_EQ(echo.Error(), "");
  FProxy.SetActive(false);  // before the intercept goes
}

// ---------------------------------------------------------------------------------------------
// curl through the proxy to nginx

class PxHTTPProxyServerNginxTest : public PxHTTPProxyServerTest {
 protected:
  static void SetUpTestSuite() {
    GNginx = new PxTest::NginxPeer(
        "if_modified_since before; location = /host { return 200 \"$http_host\"; }");
    const TPxBytes data = PxTest::RandomBytes(3 << 20, 11);
    GData.assign(data.begin(), data.end());
    GNginx->WriteFile("big.bin", GData);
    GNginx->WriteFile("small.txt", "small file\n");
  }
  static void TearDownTestSuite() {
    delete GNginx;
    GNginx = nullptr;
  }
  static PxTest::NginxPeer* GNginx;
  static std::string GData;
};
PxTest::NginxPeer* PxHTTPProxyServerNginxTest::GNginx = nullptr;
std::string PxHTTPProxyServerNginxTest::GData;

std::vector<std::string> LogLines(const PxTest::NginxPeer& peer, std::size_t count) {
  std::vector<std::string> lines;
  PxTest::WaitUntil([&] {
    lines.clear();
    const std::string log = peer.AccessLog();
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(log.substr(start, end - start));
    return lines.size() >= count;
  });
  return lines;
}

TEST_F(PxHTTPProxyServerNginxTest, CurlGetsFilesHeadAndNotModifiedInBothModes) {
  std::size_t logged = LogLines(*GNginx, 0).size();
  for (TMode mode : Modes) {
    SCOPED_TRACE(ModeName(mode));
    FProxy.SetDefaultTransferMode(mode);
    PxTest::ProcessResult r =
        Curl({"-U", "proxyuser:proxy-secret", "--proxy-basic", GNginx->URL("/big.bin")});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(r.Out == GData) << r.Out.size() << " bytes";
    r = Curl({"-I", GNginx->URL("/small.txt")});
    EXPECT_NE(r.Out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Content-Length: 11\r\n"), std::string::npos) << r.Out;
    r = Curl({"-i", "-z", "Jan 1 2100", GNginx->URL("/small.txt")});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind("HTTP/1.1 304 Not Modified\r\n", 0), 0u) << r.Out;
    logged += 3;
    const std::vector<std::string> log = LogLines(*GNginx, logged);
    ASSERT_GE(log.size(), logged);
    // "$connection $request_method $request_uri $status $request_length auth proxy-auth"
    EXPECT_NE(log[logged - 3].find(" GET /big.bin 200 "), std::string::npos) << log[logged - 3];
    EXPECT_NE(log[logged - 2].find(" HEAD /small.txt 200 "), std::string::npos);
    EXPECT_NE(log[logged - 1].find(" GET /small.txt 304 "), std::string::npos);
    for (std::size_t i = logged - 3; i < logged; ++i)
      EXPECT_EQ(log[i].substr(log[i].size() - 4), " \"-\"") << "no Proxy-Authorization: " << log[i];
  }
}

// nginx serves the site the target names, whatever Host lines the client sent: the proxy sends
// the target's host and port as tinyproxy does (RFC 9112 section 3.2.2), and the application's
// check of the target sees the Host line that goes out.
TEST_F(PxHTTPProxyServerNginxTest, ServerGetsTheTargetsHostLikeFromTinyproxy) {
  PxTest::TinyProxyPeer tinyproxy;
  std::vector<std::string> seenHosts;
  std::mutex lock;
  FProxy.SetActive(false);
  FProxy.OnHTTPBeforeCommand = [&](TPxHTTPProxyServerContext* context) {
    std::lock_guard hold(lock);
    seenHosts.push_back(context->Headers().GetValue("Host"));
  };
  Start();
  const std::string expected = "127.0.0.1:" + std::to_string(GNginx->Port());
  const char* hostLines[] = {"Host: other.example\r\n", "",
                             "Host: a.example\r\nHost: b.example\r\n",
                             "X-Before: 1\r\nhost: other.example:8080\r\n"};
  for (const char* lines : hostLines) {
    SCOPED_TRACE(Printable(lines));
    const std::string request =
        "GET " + GNginx->URL("/host") + " HTTP/1.1\r\n" + lines + "Connection: close\r\n\r\n";
    const std::string ours = Exchange(request);
    PxTest::LineClient client("127.0.0.1", tinyproxy.Port());
    ASSERT_TRUE(client.Send(request));
    const std::string theirs = ReadToClose(client.Fd());
    EXPECT_EQ(ours.substr(ours.find("\r\n\r\n") + 4), expected) << ours;
    EXPECT_EQ(theirs.substr(theirs.find("\r\n\r\n") + 4), expected) << theirs;
    EXPECT_EQ(H11Reads(ours), "200 " + std::to_string(expected.size()));
  }
  FProxy.SetActive(false);  // the events' threads have ended
  EXPECT_EQ(seenHosts, std::vector<std::string>(std::size(hostLines), expected));
}

TEST_F(PxHTTPProxyServerNginxTest, DocumentHandlerReplacesTheBody) {
  std::string command, document, status;
  TPxHTTPProxyTransferSource source = TPxHTTPProxyTransferSource::tsClient;
  FProxy.SetActive(false);
  FProxy.OnHTTPBeforeCommand = [&](TPxHTTPProxyServerContext* context) {
    command = context->Command();
    document = context->Document();
  };
  FProxy.OnHTTPResponse = [&](TPxHTTPProxyServerContext* context) {
    status = context->Headers()[0];
    source = context->TransferSource();
  };
  FProxy.OnHTTPDocument = [](TPxHTTPProxyServerContext*, std::unique_ptr<TStream>& stream) {
    // The whole body is offered, at position 0.
    EXPECT_EQ(stream->Position(), 0);
    EXPECT_EQ(stream->Size(), 11);
    auto replaced = std::make_unique<TMemoryStream>();
    PxTest::Fill(*replaced, "a replaced and longer body");
    stream = std::move(replaced);
  };
  Start();
  PxTest::ProcessResult r = Curl({"-i", GNginx->URL("/small.txt?q=1")});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("Content-Length: 26\r\n"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.substr(r.Out.find("\r\n\r\n") + 4), "a replaced and longer body");
  FProxy.SetActive(false);  // the events' threads have ended
  EXPECT_EQ(command, "GET");
  EXPECT_EQ(document, "/small.txt?q=1");
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  EXPECT_EQ(source, TPxHTTPProxyTransferSource::tsServer);
}

TEST(PxHTTPProxyServerTunnel, CurlHttpsThroughConnectIsByteEqual) {
  PxTest::TempDir ca;
  auto run = [](const std::vector<std::string>& argv) {
    PxTest::ProcessResult r = PxTest::RunProcess(argv, {}, std::chrono::seconds(120));
    ASSERT_EQ(r.ExitCode, 0) << argv[0] << ": " << r.Err;
  };
  run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca.File("key.pem"),
       "-out", ca.File("cert.pem"), "-subj", "/CN=localhost", "-days", "2", "-addext",
       "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  PxTest::NginxPeer nginx("ssl_certificate " + ca.File("cert.pem") + ";\nssl_certificate_key " +
                              ca.File("key.pem") + ";\n",
                          true);
  // 1 GiB of random bytes, compared by digest on both sides.
  const std::string file = nginx.Dir() + "/htdocs/large.bin";
  run({"sh", "-c", "head -c 1073741824 /dev/urandom > " + file});
  TPxHTTPProxyServer proxy;
  proxy.SetDefaultPort(0);
  proxy.Bindings().Add().SetIP("127.0.0.1");
  proxy.SetActive(true);
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Bindings()[0].Port());
  PxTest::ProcessResult fetched =
      PxTest::RunProcess({"sh", "-c",
                          "curl -s -S --max-time 100 -p -x " + proxyAddress + " --cacert " +
                              ca.File("cert.pem") + " " + nginx.URL("/large.bin") + " | sha256sum"},
                         {}, std::chrono::seconds(120));
  PxTest::ProcessResult original = PxTest::RunProcess({"sha256sum", file});
  proxy.SetActive(false);
  ASSERT_EQ(fetched.ExitCode, 0) << fetched.Err;
  EXPECT_EQ(fetched.Err, "");
  EXPECT_EQ(fetched.Out.substr(0, 64), original.Out.substr(0, 64));
}

TEST(PxHTTPProxyServerTunnel, IPv6TargetsAndHalfClose) {
  if (!PxTest::HasIPv6Loopback()) GTEST_SKIP() << "no ::1 on this host";
  // The origin answers only after the client has finished sending: the client's half-close
  // must reach it, and the answer must still come back.
  PxTest::LoopbackPeer origin(
      [](PxTest::PeerConn& conn) {
        const std::string got = conn.RecvAll();
        conn.Send("pong:" + got);
      },
      true);
  TPxHTTPProxyServer proxy;
  std::string target;
  proxy.OnHTTPBeforeCommand = [&](TPxHTTPProxyServerContext* context) {
    if (context->Command() == "CONNECT") target = context->Target();
  };
  proxy.SetDefaultPort(0);
  proxy.Bindings().Add().SetIP("127.0.0.1");
  proxy.SetActive(true);
  PxTest::LineClient client("127.0.0.1", proxy.Bindings()[0].Port());
  // The first tunnelled bytes travel in the same packet as the request.
  ASSERT_TRUE(client.Send("CONNECT [::1]:" + std::to_string(origin.Port()) +
                          " HTTP/1.1\r\nHost: [::1]\r\n\r\nping"));
  EXPECT_EQ(client.ReadLine(), "HTTP/1.0 200 Connection established");
  EXPECT_EQ(client.ReadLine(), "Proxy-agent: Praxo-Proxy/1.1");
  EXPECT_EQ(client.ReadLine(), "");
  ASSERT_TRUE(client.Send("-and-more"));
  ::shutdown(client.Fd(), SHUT_WR);
  EXPECT_EQ(ReadToClose(client.Fd()), "pong:ping-and-more");
  origin.Join();
  EXPECT_EQ(origin.Error(), "");

  // A bracketed address in an absolute URL.
  PxTest::LoopbackPeer web(
      [](PxTest::PeerConn& conn) {
        const std::vector<std::string> head = ReadHead(conn);
        conn.Send("HTTP/1.0 200 OK\r\n\r\n" + head.at(0) + "|" + head.at(1));
      },
      true);
  PxTest::LineClient get("127.0.0.1", proxy.Bindings()[0].Port());
  ASSERT_TRUE(get.Send("GET http://[::1]:" + std::to_string(web.Port()) + "/v6 HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(ReadToClose(get.Fd()),
            "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nGET /v6 HTTP/1.0|Host: [::1]:" +
                std::to_string(web.Port()));
  proxy.SetActive(false);
  EXPECT_EQ(target, "[::1]:" + std::to_string(origin.Port()));
}

TEST(PxHTTPProxyServerLibrary, ClientThroughProxyToServer) {
  TPxHTTPServer server;
  server.OnCommandGet = [](TPxContext*, TPxHTTPRequestInfo* request,
                           TPxHTTPResponseInfo* response) {
    std::string text = request->Command() + " " + request->Document() + " " + request->Version();
    if (request->PostStream()) {
      request->PostStream()->SetPosition(0);
      std::string body(static_cast<std::size_t>(request->PostStream()->Size()), '\0');
      request->PostStream()->ReadBuffer(body.data(), static_cast<std::int64_t>(body.size()));
      text += " " + body;
    }
    response->SetContentType("text/plain");
    response->SetContentText(text);
  };
  server.OnCommandOther = server.OnCommandGet;
  server.SetDefaultPort(0);
  server.Bindings().Add().SetIP("127.0.0.1");
  server.SetActive(true);
  for (TMode mode : Modes) {
    SCOPED_TRACE(ModeName(mode));
    TPxHTTPProxyServer proxy;
    proxy.SetDefaultTransferMode(mode);
    proxy.SetDefaultPort(0);
    proxy.Bindings().Add().SetIP("127.0.0.1");
    proxy.SetActive(true);
    TPxHTTP http;
    http.ProxyParams().SetProxyServer("127.0.0.1");
    http.ProxyParams().SetProxyPort(proxy.Bindings()[0].Port());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Bindings()[0].Port());
    EXPECT_EQ(http.Get(base + "/one?x=1"), "GET /one HTTP/1.0");
    EXPECT_EQ(http.ResponseCode(), 200);
    TMemoryStream body;
    PxTest::Fill(body, "form=1&b=2");
    EXPECT_EQ(http.Post(base + "/two", &body), "POST /two HTTP/1.0 form=1&b=2");
    proxy.SetActive(false);
  }
  server.SetActive(false);
}

// Named for the ThreadSanitizer run: the stop closes the outbound connection of another thread.
TEST(PxHTTPProxyServerThreads, StopsWhileTheServerIsSilent) {
  std::atomic<bool> release{false};
  PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
    ReadHead(conn);
    PxTest::WaitUntil([&] { return release.load(); }, std::chrono::seconds(20));
  });
  auto proxy = std::make_unique<TPxHTTPProxyServer>();
  proxy->SetDefaultPort(0);
  proxy->Bindings().Add().SetIP("127.0.0.1");
  proxy->SetActive(true);
  PxTest::LineClient client("127.0.0.1", proxy->Bindings()[0].Port());
  ASSERT_TRUE(
      client.Send("GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(PxTest::WaitUntil([&] { return proxy->Contexts().Count() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  proxy->SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  release = true;
  EXPECT_TRUE(client.WaitClosed());
}

// A stop while a streamed body or a tunnel waits on either side, or on a client that reads
// nothing, ends every transfer at once; the proxy's own descriptors for the sockets leave no
// wait behind and no SIGPIPE.
TEST(PxHTTPProxyServerThreads, StopsWhileStreamedBodiesAndTunnelsWait) {
  const std::string flood(32 << 20, 'f');
  struct Case {
    const char* name;
    bool connect;
    bool clientSendsBody;  // a request body of which only a part comes
    bool originFloods;     // the origin sends without end; the client reads nothing
  } cases[] = {
      {"answer body waits on the origin", false, false, false},
      {"request body waits on the client", false, true, false},
      {"answer body waits on the client", false, false, true},
      {"tunnel waits on both", true, false, false},
      {"tunnel waits on the client", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> reached{false}, release{false};
    PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
      if (!c.connect) ReadHead(conn);
      if (!c.connect && !c.clientSendsBody)
        conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
      reached = true;
      if (c.originFloods) conn.Send(flood);
      PxTest::WaitUntil([&] { return release.load(); }, std::chrono::seconds(20));
    });
    auto proxy = std::make_unique<TPxHTTPProxyServer>();
    proxy->SetDefaultTransferMode(TMode::tmStreaming);
    proxy->SetDefaultPort(0);
    proxy->Bindings().Add().SetIP("127.0.0.1");
    proxy->SetActive(true);
    PxTest::LineClient client("127.0.0.1", proxy->Bindings()[0].Port());
    const std::string target = "127.0.0.1:" + std::to_string(origin.Port());
    ASSERT_TRUE(client.Send(c.connect ? "CONNECT " + target + " HTTP/1.1\r\n\r\n"
                            : c.clientSendsBody
                                ? "POST http://" + target +
                                      "/ HTTP/1.1\r\nContent-Length: 1000000\r\n\r\npart"
                                : "GET http://" + target + "/ HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(PxTest::WaitUntil([&] { return reached.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    proxy->SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    release = true;
    if (!c.originFloods) {
      EXPECT_TRUE(client.WaitClosed());
    }
    origin.Join();
  }
}

// A client that resets its connection while its answer streams to it ends only that command:
// the proxy goes on answering.
// A read time-out the application sets on a connection bounds the waits for its request lines;
// a body that pauses for longer between its bytes still reaches the server whole (the socket's
// receive time-out left by the timed reads must not end the move of the body).
TEST_F(PxHTTPProxyServerTest, BodyPausingLongerThanTheReadTimeOutArrivesWhole) {
  FProxy.SetActive(false);
  FProxy.SetDefaultTransferMode(TMode::tmStreaming);
  FProxy.OnConnect = [](TPxContext* context) {
    context->Connection()->IOHandler()->SetReadTimeout(300);
  };
  Start();
  std::string body;
  PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
    ReadHead(conn);
    body = conn.Recv(10);
    conn.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    conn.RecvAll();
  });
  PxTest::LineClient client("127.0.0.1", FPort);
  // The head comes in two parts, so that a timed read waits in the socket for the second.
  ASSERT_TRUE(
      client.Send("POST http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(client.Send("Content-Length: 10\r\n\r\n01234"));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(client.Send("56789"));
  const std::string answer = ReadToClose(client.Fd());
  origin.Join();
  EXPECT_EQ(body, "0123456789");
  EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos) << answer;
}

TEST_F(PxHTTPProxyServerTest, ClientResetDuringAStreamedAnswer) {
  FProxy.SetDefaultTransferMode(TMode::tmStreaming);
  PxTest::LoopbackPeer origin([&](PxTest::PeerConn& conn) {
    ReadHead(conn);
    conn.Send("HTTP/1.1 200 OK\r\n\r\n");
    conn.Send(std::string(32 << 20, 'r'));  // fails once the proxy drops the connection
  });
  {
    PxTest::LineClient client("127.0.0.1", FPort);
    ASSERT_TRUE(client.Send("GET http://127.0.0.1:" + std::to_string(origin.Port()) +
                            "/ HTTP/1.1\r\n\r\n"));
    // The proxy's end of a half-closed connection reports the reset as EPIPE.
    ::shutdown(client.Fd(), SHUT_WR);
    EXPECT_EQ(client.ReadLine(), "HTTP/1.1 200 OK");
    const linger reset{1, 0};
    ::setsockopt(client.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  origin.Join();
  PxTest::LoopbackPeer next([](PxTest::PeerConn& conn) {
    ReadHead(conn);
    conn.Send("HTTP/1.0 200 OK\r\n\r\nnext");
  });
  EXPECT_EQ(Exchange("GET http://127.0.0.1:" + std::to_string(next.Port()) + "/ HTTP/1.1\r\n\r\n"),
            "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nnext");
}

}  // namespace
}  // namespace Praxo
