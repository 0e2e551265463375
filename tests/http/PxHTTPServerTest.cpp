// The HTTP server against curl (keep-alive, HTTP/1.0, Expect, chunked uploads, credentials,
// ranges, conditional requests, session cookies, errors), against the library's own client, and
// against raw requests that try to smuggle a second request or exhaust the server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/http/PxCustomHTTPServer.h"
#include "Protocols/http/PxHTTP.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "PxLineClient.h"
#include "PxNginxPeer.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "core/PxSocketHandle.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {
namespace {

/// Sends the bytes on a new connection to the port and returns all that comes back until the
/// server closes (a send cut short by the close is not an error).
std::string RawExchange(int port, const std::string& request) {
  const char* client = R"PY(
import socket, sys
port, data = int(sys.argv[1]), bytes.fromhex(sys.stdin.read())
s = socket.create_connection(('127.0.0.1', port), timeout=10)
try:
    s.sendall(data)
except OSError:
    pass
out = b''
try:
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        out += chunk
except OSError:
    pass
sys.stdout.write(out.decode('latin-1'))
)PY";
  std::string hex;
  static const char* digits = "0123456789abcdef";
  for (unsigned char ch : request) {
    hex += digits[ch >> 4];
    hex += digits[ch & 15];
  }
  return PxTest::RunPython(client, {std::to_string(port)}, hex).Out;
}

/// What h11 reads of the answers to a request of the method, one line per answer: the status
/// and the Allow value; or the error it found.
std::string H11Reads(const std::string& answers, const char* method = "GET") {
  PxTest::ProcessResult parsed = PxTest::RunPython(R"PY(
import sys, h11
c = h11.Connection(h11.CLIENT)
c.send(h11.Request(method=sys.argv[1], target='/', headers=[('Host', 'x')]))
c.send(h11.EndOfMessage())
c.receive_data(sys.stdin.buffer.read())
c.receive_data(b'')
try:
    while True:
        e = c.next_event()
        if isinstance(e, h11.Response):
            print(e.status_code, dict(e.headers).get(b'allow', b'').decode())
        if e in (h11.NEED_DATA, h11.PAUSED) or isinstance(e, (h11.EndOfMessage, h11.ConnectionClosed)):
            break
except h11.RemoteProtocolError as e:
    print('error', e)
)PY",
                                                   {method}, answers);
  return parsed.Out + parsed.Err;
}

class PxHTTPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFile = FDir.File("data.bin");
    TPxBytes data = PxTest::RandomBytes(5000, 3);
    FData.assign(data.begin(), data.end());
    PxTest::WriteFile(FFile, FData);
    FServer.SetKeepAlive(true);
    FServer.SetSessionState(true);
    FServer.SetSessionTimeOut(60000);
    FServer.SetAutoStartSession(true);
    FServer.OnSessionEnd = [this](TPxHTTPSession*) { ++FEnded; };
    FServer.OnCommandGet = [this](TPxContext* context, TPxHTTPRequestInfo* request,
                                  TPxHTTPResponseInfo* response) {
      Serve(context, request, response);
    };
    FServer.OnCommandOther = FServer.OnCommandGet;
    FServer.SetDefaultPort(0);  // the system picks a free port
    FServer.Bindings().Add().SetIP("127.0.0.1");
    FServer.SetActive(true);
    FPort = FServer.Bindings()[0].Port();
  }
  void TearDown() override { FServer.SetActive(false); }

  void Serve(TPxContext* context, TPxHTTPRequestInfo* request, TPxHTTPResponseInfo* response) {
    const std::string& doc = request->Document();
    if (doc == "/hello") {
      response->SetContentType("text/plain");
      response->SetContentText("hello\n");
    } else if (doc == "/echo") {
      // The body back as it came: a post stream as bytes, a form body (taken into FormParams as
      // 8-bit text before the handler runs) through the 8-bit encoding.
      auto out = std::make_unique<TMemoryStream>();
      const std::string head = request->Command() + " " + request->Version() + "\n";
      out->WriteBuffer(head.data(), static_cast<std::int64_t>(head.size()));
      if (request->PostStream()) {
        request->PostStream()->SetPosition(0);
        out->CopyFrom(*request->PostStream(), 0);
      } else {
        TPxBytes bytes = PraxoTextEncoding_8Bit()->GetBytes(request->FormParams());
        if (!bytes.empty()) out->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
      }
      response->SetContentType("application/octet-stream");
      response->SetContentStream(std::unique_ptr<TStream>(out.release()));
    } else if (doc == "/big-file") {
      response->ServeFile(context, FDir.File("big.bin"));
    } else if (doc == "/big-text") {
      response->SetContentText(std::string(32 << 20, 't'));
    } else if (doc == "/host") {
      response->SetContentText(request->Host());
    } else if (doc == "/params") {
      response->SetContentText(request->Params().Text() + "form=" + request->FormParams());
    } else if (doc == "/auth") {
      if (!request->AuthExists())
        response->SetAuthRealm("test realm");
      else
        response->SetContentText(request->AuthUsername() + ":" + request->AuthPassword());
    } else if (doc == "/file") {
      const int ranges = request->Ranges().Count();
      if (ranges == 1) {
        TPxEntityRange* r = request->Ranges().Ranges(0);
        auto* file = new TFileStream(FFile, fmOpenRead);
        auto range = std::make_unique<TPxHTTPRangeStream>(
            file, r->StartPos(), r->StartPos() < 0 ? r->SuffixLength() : r->EndPos(), true);
        response->SetResponseNo(range->ResponseCode());
        response->SetContentType("application/octet-stream");
        if (range->ResponseCode() == 206) {
          response->SetContentRangeStart(range->RangeStart());
          response->SetContentRangeEnd(range->RangeEnd());
          response->SetContentRangeInstanceLength(static_cast<std::int64_t>(FData.size()));
          response->SetContentLength(range->RangeEnd() - range->RangeStart() + 1);
          response->SetContentStream(std::unique_ptr<TStream>(range.release()));
        } else if (range->ResponseCode() == 416) {
          response->SetContentRangeInstanceLength(static_cast<std::int64_t>(FData.size()));
        } else {
          response->SmartServeFile(context, request, FFile);
        }
      } else {
        response->SetContentType("application/octet-stream");
        response->SetContentDisposition("inline");
        response->SmartServeFile(context, request, FFile);
      }
    } else if (doc == "/fifo" || doc == "/dir") {
      response->ServeFile(context, FDir.File(doc.substr(1)));
    } else if (doc == "/session") {
      TPxHTTPSession* session = request->Session();
      ASSERT_NE(session, nullptr);
      session->Lock();
      TStringList& content = session->Content();
      const int visits = PraxoStrToInt(content.Values("visits"), 0) + 1;
      content.SetValues("visits", std::to_string(visits));
      session->Unlock();
      response->SetContentText(std::to_string(visits));
    } else if (doc == "/logout") {
      response->CloseSession();
      response->SetContentText("bye");
    } else if (doc == "/boom") {
      throw EPxException("handler failed");
    } else if (doc == "/bad-header") {
      response->SetLocation("/x\r\nX-Injected: 1");
      response->SetResponseNo(302);
    } else {
      response->SetResponseNo(404);
    }
  }

  PxTest::ProcessResult Curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"curl", "-s", "--max-time", "20"});
    return PxTest::RunProcess(args);
  }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + path;
  }

  PxTest::TempDir FDir;
  std::string FFile, FData;
  TPxHTTPServer FServer;
  std::uint16_t FPort = 0;
  std::atomic<int> FEnded{0};
};

TEST_F(PxHTTPServerTest, CurlKeepAliveVersionsAndBodies) {
  PxTest::ProcessResult r = Curl({"-v", URL("/hello"), URL("/hello")});
  EXPECT_EQ(r.Out, "hello\nhello\n");
  EXPECT_NE(r.Err.find("Re-using existing connection"), std::string::npos) << r.Err;

  r = Curl({"-v", "--http1.0", "-H", "Connection: keep-alive", URL("/echo"), URL("/echo")});
  EXPECT_EQ(r.Out, "GET HTTP/1.0\nGET HTTP/1.0\n");
  EXPECT_NE(r.Err.find("Re-using existing connection"), std::string::npos) << r.Err;
  r = Curl({"-v", "--http1.0", URL("/echo"), URL("/echo")});
  EXPECT_EQ(r.Err.find("Re-using existing connection"), std::string::npos)
      << "1.0 without keep-alive";

  // A body past curl's Expect threshold goes after the interim 100; a chunked one arrives whole.
  const std::string big(100000, 'x');
  PxTest::WriteFile(FDir.File("big.txt"), big);
  r = Curl({"-v", "-H", "Expect: 100-continue", "--data-binary", "@" + FDir.File("big.txt"),
            URL("/echo")});
  EXPECT_TRUE(r.Out == "POST HTTP/1.1\n" + big) << r.Out.size() << " bytes back";
  EXPECT_NE(r.Err.find("HTTP/1.1 100 Continue"), std::string::npos);
  r = Curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + FFile, URL("/echo")});
  EXPECT_TRUE(r.Out == "POST HTTP/1.1\n" + FData) << r.Out.size() << " bytes back";
  r = Curl({"-H", "Transfer-Encoding: chunked", "-H", "Content-Type: application/octet-stream",
            "--data-binary", "@" + FFile, URL("/echo")});
  EXPECT_TRUE(r.Out == "POST HTTP/1.1\n" + FData) << r.Out.size() << " bytes back (a post stream)";

  // Form parameters with the query's; the method override.
  r = Curl({"--data", "a=1&b=x+y%21", URL("/params?q=%C3%A4")});
  EXPECT_EQ(r.Out, "a=1\r\nb=x y!\r\nq=\xC3\xA4\r\nform=a=1&b=x+y%21");
  r = Curl({"-X", "POST", "-H", "X-HTTP-Method: delete", URL("/echo")});
  EXPECT_EQ(r.Out, "DELETE HTTP/1.1\n");

  // Credentials, errors in handlers, 404.
  r = Curl({"-i", URL("/auth")});
  EXPECT_NE(r.Out.find("HTTP/1.1 401 Unauthorized"), std::string::npos);
  EXPECT_NE(r.Out.find("WWW-Authenticate: Basic realm=\"test realm\""), std::string::npos);
  r = Curl({"-u", "alice:pa:ss", URL("/auth")});
  EXPECT_EQ(r.Out, "alice:pa:ss");
  r = Curl({"-i", "-H", "Authorization: Bearer x", URL("/auth")});
  EXPECT_NE(r.Out.find("401"), std::string::npos);
  EXPECT_NE(r.Out.find("Unsupported authorization scheme."), std::string::npos);
  r = Curl({"-i", URL("/boom")});
  EXPECT_NE(r.Out.find("HTTP/1.1 500 Internal Server Error"), std::string::npos);
  EXPECT_NE(r.Out.find("handler failed"), std::string::npos);
  r = Curl({"-i", URL("/bad-header")});
  EXPECT_NE(r.Out.find("HTTP/1.1 500"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("X-Injected"), std::string::npos);
  r = Curl({"-i", URL("/nothing")});
  EXPECT_NE(r.Out.find("HTTP/1.1 404 Not Found"), std::string::npos);
  EXPECT_NE(r.Out.find("Connection: close"), std::string::npos);
}

TEST_F(PxHTTPServerTest, FilesRangesAndConditions) {
  PxTest::ProcessResult r = Curl({URL("/file")});
  EXPECT_TRUE(r.Out == FData) << r.Out.size();
  struct Case {
    const char* range;
    std::size_t from, count;
  } cases[] = {{"0-99", 0, 100}, {"-50", 4950, 50}, {"100-", 100, 4900}, {"4990-9999", 4990, 10}};
  for (const Case& c : cases) {
    r = Curl({"-r", c.range, URL("/file")});
    EXPECT_TRUE(r.Out == FData.substr(c.from, c.count)) << c.range << ": " << r.Out.size();
  }
  r = Curl({"-i", "-r", "6000-", URL("/file")});
  EXPECT_NE(r.Out.find("416"), std::string::npos) << r.Out;

  // wget -c resumes a partial download byte-exact.
  PxTest::WriteFile(FDir.File("part.bin"), FData.substr(0, 1234));
  PxTest::ProcessResult wget =
      PxTest::RunProcess({"wget", "-q", "-c", "-O", FDir.File("part.bin"), URL("/file")});
  EXPECT_EQ(wget.ExitCode, 0) << wget.Err;
  EXPECT_TRUE(PxTest::ReadFile(FDir.File("part.bin")) == FData);

  // A conditional request for an unchanged file gets 304 without a body or length.
  r = Curl({"-i", "-z", FFile, URL("/file")});
  EXPECT_NE(r.Out.find("HTTP/1.1 304"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("Content-Length"), std::string::npos) << r.Out;

  // Last-Modified is the file's time as Python writes it, across leap days and centuries.
  for (long long when : {951782399LL, 951868800LL, 0LL, 4107542399LL, 1798300800LL}) {
    PxTest::ProcessResult py = PxTest::RunPython(
        "import os, sys, email.utils\nos.utime(sys.argv[1], (int(sys.argv[2]), int(sys.argv[2])))\n"
        "print(email.utils.formatdate(int(sys.argv[2]), usegmt=True))",
        {FFile, std::to_string(when)});
    ASSERT_EQ(py.ExitCode, 0) << py.Err;
    r = Curl({"-sI", URL("/file")});
    EXPECT_NE(r.Out.find("Last-Modified: " + py.Out.substr(0, py.Out.size() - 1) + "\r\n"),
              std::string::npos)
        << when << ": " << r.Out;
  }

  // ServeFile serves regular files only: a FIFO (whose opening would wait for a writer for
  // ever) and a directory are not found, and the handler's failure is the 500 answer.
  ASSERT_EQ(::mkfifo(FDir.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(FDir.File("dir"));
  for (const char* path : {"/fifo", "/dir"}) {
    r = Curl({"-i", "--max-time", "5", URL(path)});
    EXPECT_NE(r.Out.find("HTTP/1.1 500"), std::string::npos) << path << ": " << r.Out;
    EXPECT_NE(r.Out.find("File not found"), std::string::npos) << path << ": " << r.Out;
  }

  // HEAD carries the length without the body, for a served file too: the next request on the
  // connection reads its own answer, not the file.
  r = Curl({"-I", URL("/hello")});
  EXPECT_NE(r.Out.find("Content-Length: 6"), std::string::npos) << r.Out;
  r = Curl({"-v", "-I", URL("/file"), "--next", "-s", "-v", URL("/hello")});
  EXPECT_NE(r.Out.find("Content-Length: 5000"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.substr(r.Out.size() - 6), "hello\n") << r.Out;
  EXPECT_NE(r.Err.find("Re-using existing connection"), std::string::npos) << r.Err;
}

TEST_F(PxHTTPServerTest, SessionsByCookie) {
  const std::string jar = FDir.File("jar");
  EXPECT_EQ(Curl({"-c", jar, "-b", jar, URL("/session")}).Out, "1");
  EXPECT_EQ(Curl({"-c", jar, "-b", jar, URL("/session")}).Out, "2");
  const std::string cookies = PxTest::ReadFile(jar);
  EXPECT_NE(cookies.find("RODERIVERIVEZER"), std::string::npos);
  EXPECT_EQ(Curl({"-c", jar, "-b", jar, URL("/logout")}).Out, "bye");
  EXPECT_EQ(FEnded.load(), 1);
  EXPECT_EQ(Curl({"-c", jar, "-b", jar, URL("/session")}).Out, "1") << "a new session";

  // The library's client keeps the cookie too.
  TPxHTTP http;
  EXPECT_EQ(http.Get(URL("/session")), "1");
  EXPECT_EQ(http.Get(URL("/session")), "2");
  FServer.SetActive(false);
  EXPECT_GE(FEnded.load(), 3) << "deactivation ends the live sessions";
}

TEST(PxHTTPRangeStream, Bounds) {
  struct Case {
    std::int64_t start, end;
    int code;
    std::string read;
  } cases[] = {{2, 5, 206, "2345"},     {2, -1, 206, "23456789"}, {10, -1, 416, ""},
               {-1, 3, 206, "789"},     {-1, 0, 416, ""},         {5, 2, 200, "0123456789"},
               {2, 20, 206, "23456789"}};
  for (const Case& c : cases) {
    TStringStream source("0123456789");
    TPxHTTPRangeStream range(&source, c.start, c.end);
    EXPECT_EQ(range.ResponseCode(), c.code) << c.start << "," << c.end;
    if (c.code == 416) continue;
    range.SetPosition(0);
    std::string text(32, '\0');
    text.resize(static_cast<std::size_t>(range.Read(text.data(), 32)));
    EXPECT_EQ(text, c.read) << c.start << "," << c.end;
  }
}

TEST(PxHTTPServerMethods, AnswersLeaveWithoutDelay) {
  // Every connection has TCP_NODELAY, so that an answer is never held back waiting for the
  // client's acknowledgement of the one before.
  TPxHTTPServer server;
  server.SetKeepAlive(true);
  server.SetDefaultPort(0);
  server.Bindings().Add().SetIP("127.0.0.1");
  server.OnCommandGet = [](TPxContext* context, TPxHTTPRequestInfo*,
                           TPxHTTPResponseInfo* response) {
    response->SetContentText(
        "nodelay " + std::to_string(context->Binding()->GetSockOpt(IPPROTO_TCP, TCP_NODELAY)));
  };
  server.SetActive(true);
  const int port = server.Bindings()[0].Port();
  for (int i = 0; i < 2; ++i) {
    const std::string out =
        RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(out.find("\r\n\r\nnodelay 1"), std::string::npos) << out;
  }
  server.SetActive(false);
}

TEST(PxHTTPServerMimeTable, LookupsFollowChangesOfTheTable) {
  // A thread keeps the types it looked up; every change of the table, made by this thread or
  // another, through its operations or its locked table, is seen by the next lookup.
  TPxThreadSafeMimeTable table;
  table.AddMimeType(".one", "x/one");
  EXPECT_EQ(table.GetFileMIMEType("/a/b.one"), "x/one");
  EXPECT_EQ(table.GetFileMIMEType("c.ONE"), "x/one");
  std::thread([&] {
    TPxMimeTable& raw = table.LockTable();
    raw.LoadFromStrings(std::make_unique<TStringList>().get());  // empties it
    raw.AddMimeType(".one", "x/changed");
    table.UnlockTable();
  }).join();
  EXPECT_EQ(table.GetFileMIMEType("/a/b.one"), "x/changed");
  table.AddMimeType(".two", "x/two");
  EXPECT_EQ(table.GetFileMIMEType("b.two"), "x/two");
  EXPECT_EQ(table.GetFileMIMEType("b.one"), "x/changed");
  // Another table gets none of what this thread kept of the first one.
  TPxThreadSafeMimeTable other;
  other.AddMimeType(".one", "x/other");
  EXPECT_EQ(other.GetFileMIMEType("b.one"), "x/other");
  EXPECT_EQ(table.GetFileMIMEType("b.one"), "x/changed");
}

// Raw requests that must be refused with their status and a closed connection: never a second
// request read from what the first one carried.
TEST_F(PxHTTPServerTest, SmugglingAndLimitsAreRefused) {
  const std::string smuggled = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    bool nginxToo = false;  ///< nginx answers these bytes with the same status
  } cases[] = {
      {"TE and CL",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: "
       "5\r\n\r\n0\r\n\r\n",
       400},
      {"xchunked", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n", 400},
      {"chunked, gzip",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", 400},
      {"two lengths",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {"length +5", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\nabcde", 400},
      {"space before colon", "GET /hello HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"bad chunk size",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       400},
      {"no CRLF after chunk",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nabcXX\r\n0\r\n\r\n",
       400},
      {"header block",
       "GET /hello HTTP/1.1\r\nHost: x\r\n" + std::string(70000 / 20, 'a').insert(0, "") +
           [] {
             std::string h;
             for (int i = 0; i < 3000; ++i)
               h += "X-Filler-" + std::to_string(i) + ": 1234567890\r\n";
             return h;
           }() +
           "\r\n",
       431},
      {"no Host", "GET /hello HTTP/1.1\r\n\r\n", 400},
      {"NUL in the path", "GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"65 MiB without a stream",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 68157440\r\n\r\n", 413},
      // RFC 9112 2.2 and RFC 9110 5.5: a bare CR or a NUL in a field value.
      {"bare CR in a value",
       "GET /hello HTTP/1.1\r\nHost: x\r\nX-A: a\rTransfer-Encoding: chunked\r\n\r\n", 400,
       true},
      {"NUL in a value", std::string("GET /hello HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n", 42),
       400, true},
      {"bare CR in Host", "GET /hello HTTP/1.1\r\nHost: x\rY\r\n\r\n", 400, true},
      // RFC 9112 3.2.
      {"two Host lines", "GET /hello HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400, true},
      {"two Host lines in 1.0", "GET /hello HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 400, true},
      {"invalid Host", "GET /hello HTTP/1.1\r\nHost: x/../y\r\n\r\n", 400, true},
      // RFC 9112 2.3: HTTP-version is "HTTP/" DIGIT "." DIGIT.
      {"FOO/1.1", "GET /hello FOO/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"HTTP/1.10", "GET /hello HTTP/1.10\r\nHost: x\r\n\r\n", 400},
      {"HTTP/9.9", "GET /hello HTTP/9.9\r\nHost: x\r\n\r\n", 505, true},
      {"HTTP/0.9", "GET /hello HTTP/0.9\r\nHost: x\r\n\r\n", 505},
      // RFC 9112 7.1: chunk-size is 1*HEXDIG.
      {"blank before a chunk size",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n 3\r\nabc\r\n0\r\n\r\n",
       400},
      // Lines over the line limit.
      {"1 MiB method", std::string(1 << 20, 'G') + " /hello HTTP/1.1\r\nHost: x\r\n\r\n", 414,
       true},
      {"40 KB Range line",
       "GET /hello HTTP/1.1\r\nHost: x\r\nRange: bytes=" + std::string(40000, '1') + "\r\n\r\n",
       431},
      {"1 MiB chunk extension",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3;" +
           std::string(1 << 20, 'a') + "\r\nabc\r\n0\r\n\r\n",
       400},
  };
  // The "header block" case above is built oddly: keep only its filler headers.
  cases[8].request = "GET /hello HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 3000; ++i)
    cases[8].request += "X-Filler-" + std::to_string(i) + ": 1234567890\r\n";
  cases[8].request += "\r\n";

  PxTest::NginxPeer nginx("location / { return 200 \"hello\\n\"; }");
  for (const Case& c : cases) {
    const std::string out = RawExchange(FPort, c.request + smuggled);
    const std::string status = "HTTP/1.1 " + std::to_string(c.status) + " ";
    EXPECT_EQ(out.rfind(status, 0), 0u) << c.name << ": " << out.substr(0, 200);
    EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos) << c.name << ": a second answer";
    EXPECT_NE(out.find("Connection: close"), std::string::npos) << c.name;
    const std::string parsed = H11Reads(out);
    EXPECT_EQ(parsed.rfind(std::to_string(c.status) + " ", 0), 0u) << c.name << ": " << parsed;
    if (c.nginxToo) {
      const std::string peer = RawExchange(nginx.Port(), c.request + smuggled);
      EXPECT_EQ(peer.rfind(status, 0), 0u) << c.name << " (nginx): " << peer.substr(0, 200);
    }
  }
}

// Without an OnCommandOther handler the methods it would serve are not answered "200 OK": a
// known method gets 405 with the methods served in Allow, an unknown one 501 (RFC 9110 9.1,
// 15.5.6, 15.6.2); the connection stays open for the next request.
TEST(PxHTTPServerMethods, UnhandledMethodsAreRefused) {
  TPxHTTPServer server;
  server.SetKeepAlive(true);
  server.SetDefaultPort(0);
  server.Bindings().Add().SetIP("127.0.0.1");
  server.OnCommandGet = [](TPxContext*, TPxHTTPRequestInfo*, TPxHTTPResponseInfo* response) {
    response->SetContentText("got\n");
  };
  server.SetActive(true);
  const int port = server.Bindings()[0].Port();
  const std::string next = "GET /again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* method;
    std::string request;
    std::string answer;  // as h11 reads it: the status and the Allow value
  } cases[] = {
      {"DELETE", "DELETE /a HTTP/1.1\r\nHost: x\r\n\r\n", "405 GET, HEAD, POST"},
      {"PUT", "PUT /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "405 GET, HEAD, POST"},
      {"TRACE", "TRACE /a HTTP/1.1\r\nHost: x\r\n\r\n", "405 GET, HEAD, POST"},
      {"POST", "POST /a HTTP/1.1\r\nHost: x\r\nX-HTTP-Method: DELETE\r\nContent-Length: 0\r\n\r\n",
       "405 GET, HEAD, POST"},
      {"FOOBAR", "FOOBAR /a HTTP/1.1\r\nHost: x\r\n\r\n", "501 "},
      {"GET", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", "200 "},
  };
  for (const Case& c : cases) {
    const std::string out = RawExchange(port, c.request + next);
    EXPECT_EQ(H11Reads(out, c.method), c.answer + "\n") << c.request << out;
    EXPECT_NE(out.find("got\n"), std::string::npos) << c.request << ": the next request is served";
  }
  server.SetActive(false);
}

// With an absolute-form target the target's host is the request's Host, whatever the Host line
// says (RFC 9112 3.2.2); the interim 100 answer carries the server's own protocol text, not the
// client's.
TEST_F(PxHTTPServerTest, TargetHostAndInterimAnswer) {
  struct Case {
    const char* target;
    const char* host;
  } cases[] = {{"http://a.example:8080/host", "a.example:8080"},
               {"http://a.example/host?x=1", "a.example"},
               {"/host", "b.example"}};
  for (const Case& c : cases) {
    const std::string out = RawExchange(
        FPort, std::string("GET ") + c.target +
                   " HTTP/1.1\r\nHost: b.example\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), c.host) << c.target << ": " << out;
  }

  const char* client = R"PY(
import socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
s.sendall(b'POST /echo HTTP/1.2\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n')
got = b''
while b'\r\n\r\n' not in got:
    data = s.recv(65536)
    if not data:
        break
    got += data
sys.stdout.write(got.split(b'\r\n')[0].decode() + '|')
s.sendall(b'abc')
got = got[got.index(b'\r\n\r\n') + 4:] if b'\r\n\r\n' in got else b''
while True:
    data = s.recv(65536)
    if not data:
        break
    got += data
sys.stdout.write(got.split(b'\r\n')[0].decode() + '|' + got[got.index(b'\r\n\r\n') + 4:].decode())
)PY";
  PxTest::ProcessResult r = PxTest::RunPython(client, {std::to_string(FPort)});
  EXPECT_EQ(r.Out, "HTTP/1.1 100 Continue|HTTP/1.1 200 OK|POST HTTP/1.2\nabc") << r.Err;
}

// Clients that ask for a large answer and read none of it are dropped after SendTimeout, from a
// served file and from a text answer, while the server goes on serving others.
TEST_F(PxHTTPServerTest, ClientsThatNeverReadAreDropped) {
  EXPECT_EQ(FServer.SendTimeout(), 60000);
  FServer.SetActive(false);
  FServer.SetSendTimeout(300);
  FServer.SetActive(true);
  FPort = FServer.Bindings()[0].Port();
  PxTest::WriteFile(FDir.File("big.bin"), std::string(32 << 20, 'b'));
  std::vector<int> clients;
  for (const char* path : {"/big-file", "/big-text", "/big-file", "/big-text"}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(FPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    clients.push_back(fd);
  }
  EXPECT_TRUE(PxTest::WaitUntil([&] { return FServer.Contexts().Count() == 4; },
                                std::chrono::seconds(5)));
  EXPECT_TRUE(PxTest::WaitUntil([&] { return FServer.Contexts().Count() == 0; },
                                std::chrono::seconds(10)))
      << FServer.Contexts().Count() << " stalled connections still held";
  TPxHTTP http;
  EXPECT_EQ(http.Get(URL("/hello")), "hello\n");
  for (int fd : clients) ::close(fd);
}

TEST_F(PxHTTPServerTest, StalledClientsDoNotStopOthers) {
  FServer.SetActive(false);
  FServer.SetRequestTimeout(500);
  FServer.SetActive(true);
  FPort = FServer.Bindings()[0].Port();
  std::vector<std::unique_ptr<TPxHTTP>> stalled;
  const char* half = R"PY(
import socket, sys, time
port = int(sys.argv[1])
socks = []
for _ in range(50):
    s = socket.create_connection(('127.0.0.1', port))
    s.sendall(b'GET /hello HTTP/1.1\r\nHost: x\r\n')
    socks.append(s)
closed = 0
deadline = time.time() + 10
for s in socks:
    s.settimeout(max(0.1, deadline - time.time()))
    try:
        if s.recv(100) == b'':
            closed += 1
    except OSError:
        pass
print(closed)
)PY";
  std::thread stallers([&] {
    PxTest::ProcessResult r = PxTest::RunPython(half, {std::to_string(FPort)});
    EXPECT_EQ(r.Out, "50\n") << "every stalled client is dropped at the time-out: " << r.Err;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  TPxHTTP http;
  EXPECT_EQ(http.Get(URL("/hello")), "hello\n");
  stallers.join();
}

// The server takes a connection once its request begins to arrive; one whose client keeps
// silent for a while after connecting is still taken and served when it speaks.
TEST_F(PxHTTPServerTest, AClientThatSpeaksLateAfterConnectingIsServed) {
  PxTest::LineClient client("127.0.0.1", FPort);
  ASSERT_TRUE(client.IsOpen());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(client.Send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(client.ReadLine(), "HTTP/1.1 200 OK");
  std::string line;
  do line = client.ReadLine();
  while (!line.empty() && line != "<closed>" && line != "<timeout>");
  EXPECT_EQ(client.ReadLine(), "hello");
  EXPECT_TRUE(client.WaitClosed());
}

// One keep-alive connection at every pace: requests right after their answers, after a pause
// longer than the server's short look for the next request, split across segments, two in one
// segment; a close between requests ends the connection at once, not at the request time-out.
TEST_F(PxHTTPServerTest, OneConnectionAtEveryPace) {
  const char* client = R"PY(
import socket, sys, time
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
request = b'GET /hello HTTP/1.1\r\nHost: x\r\n\r\n'
answer = b'hello\n'
got = b''
def answers(n):
    global got
    s.settimeout(10)
    while got.count(answer) < n:
        data = s.recv(65536)
        if not data:
            break
        got += data
    return got.count(answer)
for pause in [0, 0, 0.2, 0, 0.001, 0, 0.3, 0]:
    time.sleep(pause)
    s.sendall(request)
    print(answers(got.count(answer) + 1), end=' ')
s.sendall(request[:10]); time.sleep(0.05); s.sendall(request[10:])
print(answers(got.count(answer) + 1), end=' ')
s.sendall(request + request)
print(answers(got.count(answer) + 2))
s.close()
)PY";
  FServer.SetActive(false);
  FServer.SetRequestTimeout(30000);
  FServer.SetActive(true);
  FPort = FServer.Bindings()[0].Port();
  PxTest::ProcessResult r = PxTest::RunPython(client, {std::to_string(FPort)});
  EXPECT_EQ(r.Out, "1 2 3 4 5 6 7 8 9 11\n") << r.Err;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (FServer.Contexts().Count() > 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(FServer.Contexts().Count(), 0) << "the client's close ends its connection at once";
}

// The example file server never serves a file outside its root, however the path is written.
TEST(PxHTTPServerExample, NothingOutsideTheRoot) {
  PxTest::TempDir dir;
  std::filesystem::create_directories(dir.File("root/sub"));
  std::filesystem::create_directories(dir.File("outside"));
  PxTest::WriteFile(dir.File("root/index.html"), "inside\n");
  PxTest::WriteFile(dir.File("root/sub/page.txt"), "sub page\n");
  PxTest::WriteFile(dir.File("root/sub/index.html"), "sub index\n");
  PxTest::WriteFile(dir.File("secret.txt"), "SECRET\n");
  PxTest::WriteFile(dir.File("outside/secret.txt"), "SECRET\n");
  std::filesystem::create_directory_symlink(dir.File("outside"), dir.File("root/link"));
  // Links to files: relative and absolute ones that end inside the root, one that leaves it.
  std::filesystem::create_symlink("sub/page.txt", dir.File("root/relative.txt"));
  std::filesystem::create_symlink(dir.File("root/sub/page.txt"), dir.File("root/absolute.txt"));
  std::filesystem::create_symlink(dir.File("outside/secret.txt"), dir.File("root/out.txt"));
  std::filesystem::create_symlink("../secret.txt", dir.File("root/sub/up.txt"));
  PxTest::BackgroundProcess server(
      {std::string(PRAXO_BINARY_DIR) + "/examples/httpserver", dir.File("root")});
  const std::string base = "http://127.0.0.1:" + server.ReadLine();
  auto get = [&](const std::string& path) {
    return PxTest::RunProcess({"curl", "-s", "--path-as-is", "--max-time", "10", base + path}).Out;
  };
  EXPECT_EQ(get("/"), "inside\n");
  EXPECT_EQ(get("/sub/../sub/./page.txt"), "sub page\n");
  EXPECT_EQ(get("/sub"), "sub index\n");
  EXPECT_EQ(get("/relative.txt"), "sub page\n");
  EXPECT_EQ(get("/absolute.txt"), "sub page\n");
  for (const char* path :
       {"/out.txt", "/sub/up.txt", "/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "/..%5csecret.txt",
        "/..\\secret.txt", "/sub/../../secret.txt", "/%2e%2e%2f%2e%2e%2fsecret.txt",
        "/index.html%00.txt", "/link/secret.txt", "/sub/%2e%2e/%2e%2e/outside/secret.txt"})
    EXPECT_EQ(get(path).find("SECRET"), std::string::npos) << path;
}

// https on a port OnQuerySSLPort names, with keep-alive.
TEST(PxHTTPServerTLS, HttpsByPort) {
  PxTest::TempDir dir;
  PxTest::ProcessResult made = PxTest::RunProcess(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.File("key.pem"),
       "-out", dir.File("cert.pem"), "-subj", "/CN=localhost", "-days", "2", "-addext",
       "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  ASSERT_EQ(made.ExitCode, 0) << made.Err;
  TPxServerIOHandlerSSLOpenSSL handler;
  handler.SSLOptions().SetCertFile(dir.File("cert.pem"));
  handler.SSLOptions().SetKeyFile(dir.File("key.pem"));
  TPxHTTPServer server;
  server.SetIOHandler(&handler);
  server.SetKeepAlive(true);
  server.SetDefaultPort(0);
  server.Bindings().Add().SetIP("127.0.0.1");
  server.OnQuerySSLPort = [](std::uint16_t, bool& useSSL) { useSSL = true; };
  // A served file is encrypted like any other body (the kernel's file transmission would send
  // it in the clear).
  TPxBytes data = PxTest::RandomBytes(300000, 5);
  PxTest::WriteFile(dir.File("data.bin"), std::string(data.begin(), data.end()));
  server.OnCommandGet = [&dir](TPxContext* context, TPxHTTPRequestInfo* request,
                               TPxHTTPResponseInfo* response) {
    if (request->Document() == "/file")
      response->ServeFile(context, dir.File("data.bin"));
    else
      response->SetContentText("secure " + request->Document() + "\n");
  };
  server.SetActive(true);
  const std::string base = "https://127.0.0.1:" + std::to_string(server.Bindings()[0].Port());
  PxTest::ProcessResult r = PxTest::RunProcess({"curl", "-s", "-v", "--max-time", "20", "--cacert",
                                                dir.File("cert.pem"), base + "/a", base + "/b"});
  EXPECT_EQ(r.Out, "secure /a\nsecure /b\n") << r.Err;
  EXPECT_NE(r.Err.find("Re-using existing connection"), std::string::npos);
  r = PxTest::RunProcess({"curl", "-s", "--max-time", "20", "--cacert", dir.File("cert.pem"),
                          base + "/file", "-o", dir.File("got.bin")});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_TRUE(PxTest::ReadFile(dir.File("got.bin")) == std::string(data.begin(), data.end()));
  server.SetActive(false);
}

// Many threads at once creating, finding, closing and cleaning up sessions of one list (the
// threaded tests also run under ThreadSanitizer).
TEST(PxHTTPSessions, SharedBetweenThreads) {
  TPxHTTPDefaultSessionList list;
  list.SetSessionTimeout(20);
  std::atomic<int> started{0}, ended{0};
  list.OnSessionStart = [&](TPxHTTPSession*) { ++started; };
  list.OnSessionEnd = [&](TPxHTTPSession*) { ++ended; };
  TPxHTTPSessionCleanerThread cleaner(&list);
  cleaner.Start();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string ip = "10.0.0." + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        TPxHTTPSessionPtr session = list.CreateUniqueSession(ip);
        session->Lock();
        session->Content().Add("x");
        session->Unlock();
        TPxHTTPSessionPtr found = list.GetSession(session->SessionID(), ip);
        if (i % 3 == 0 && found) list.EndSession(*found);
        if (i % 50 == 0) list.PurgeStaleSessions(false);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  cleaner.TerminateAndWaitFor();
  EXPECT_EQ(list.Count(), 0) << "the cleaner ends every session when it stops";
  EXPECT_EQ(started.load(), 1600);
  EXPECT_EQ(ended.load(), 1600) << "each session ended exactly once";
}

// A thousand clients at once, each keeping its connection for a second request; every answer a
// standard parser reads without error.
TEST_F(PxHTTPServerTest, AThousandKeepAliveClients) {
  const char* clients = R"PY(
import selectors, socket, sys
import h11
port, n = int(sys.argv[1]), 1000
sel = selectors.DefaultSelector()
state = {}
for i in range(n):
    s = socket.create_connection(('127.0.0.1', port))
    s.setblocking(False)
    c = h11.Connection(h11.CLIENT)
    state[s] = [c, 0]
    s.sendall(c.send(h11.Request(method='GET', target='/hello', headers=[('Host', 'x')])) + c.send(h11.EndOfMessage()))
    sel.register(s, selectors.EVENT_READ)
done = 0
while done < n:
    for key, _ in sel.select(timeout=30) or [(None, None)]:
        if key is None:
            print('timeout', done); sys.exit(1)
        s = key.fileobj
        c, answered = state[s]
        c.receive_data(s.recv(65536))
        while True:
            e = c.next_event()
            if e is h11.NEED_DATA:
                break
            if isinstance(e, h11.Response):
                assert e.status_code == 200, e
            if isinstance(e, h11.Data):
                assert bytes(e.data) == b'hello\n', e.data
            if isinstance(e, h11.EndOfMessage):
                answered += 1
                state[s][1] = answered
                if answered == 1:
                    c.start_next_cycle()
                    s.sendall(c.send(h11.Request(method='GET', target='/hello', headers=[('Host', 'x')])) + c.send(h11.EndOfMessage()))
                else:
                    done += 1
                    sel.unregister(s)
                    s.close()
                break
print(done)
)PY";
  PxTest::ProcessResult r =
      PxTest::RunPython(clients, {std::to_string(FPort)}, {}, std::chrono::seconds(120));
  EXPECT_EQ(r.Out, "1000\n") << r.Err;
}

// A keep-alive exchange over a raw client: count requests written at once, each answer read to its
// end; false on the first answer that is not "hello".
bool HelloExchange(PxTest::LineClient& client, int count = 1) {
  std::string requests;
  for (int i = 0; i < count; ++i) requests += "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  if (!client.Send(requests)) return false;
  for (int i = 0; i < count; ++i) {
    if (client.ReadLine() != "HTTP/1.1 200 OK") return false;
    std::string line;
    do line = client.ReadLine();
    while (!line.empty() && line != "<closed>" && line != "<timeout>");
    if (!line.empty() || client.ReadBytes(6) != "hello\n") return false;
  }
  return true;
}

// A keep-alive server on 127.0.0.1 that answers "hello" and counts its disconnects.
class HelloServer {
 public:
  explicit HelloServer(int requestTimeoutMs) {
    FServer.SetKeepAlive(true);
    FServer.SetRequestTimeout(requestTimeoutMs);
    FServer.OnCommandGet = [](TPxContext*, TPxHTTPRequestInfo*, TPxHTTPResponseInfo* response) {
      response->SetContentType("text/plain");
      response->SetContentText("hello\n");
    };
    FServer.OnDisconnect = [this](TPxContext*) { ++Disconnects; };
    FServer.OnException = [this](TPxContext*, const std::exception&) { ++Exceptions; };
    FServer.SetDefaultPort(0);
    FServer.Bindings().Add().SetIP("127.0.0.1");
    FServer.SetActive(true);
  }
  std::uint16_t Port() { return FServer.Bindings()[0].Port(); }
  TPxHTTPServer FServer;
  std::atomic<int> Disconnects{0}, Exceptions{0};
};

// Clients on many threads, each on one keep-alive connection: requests right after their answers,
// two at once, and pauses that leave the connection idle between requests (served again by
// whichever server thread finds it); every answer comes whole.
TEST(PxHTTPServerThreads, KeepAliveClientsOnManyThreadsAreAllAnswered) {
  HelloServer server(10000);
  constexpr int Clients = 16, Rounds = 60;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < Clients; ++c) {
    threads.emplace_back([&, c] {
      PxTest::LineClient client("127.0.0.1", server.Port());
      for (int i = 0; i < Rounds; ++i) {
        if (!HelloExchange(client, i % 9 == 4 ? 2 : 1)) return;
        if (i % 5 == c % 5) std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 3));
        ++answered;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), Clients * Rounds);
  EXPECT_TRUE(PxTest::WaitUntil([&] { return server.Disconnects == Clients; }));
  EXPECT_EQ(server.Exceptions, 0);
}

// Idle keep-alive connections hold no thread each; the request time-out ends an idle one with
// OnDisconnect, and a stop ends every idle one, each with OnDisconnect, and joins every thread.
TEST(PxHTTPServerThreads, IdleKeepAliveConnectionsEndAtTheTimeOutAndAtTheStop) {
  const int threadsBefore = PxTest::ThreadCount();
  constexpr int Clients = 40;
  {
    HelloServer server(400);
    std::vector<std::unique_ptr<PxTest::LineClient>> clients;
    for (int i = 0; i < Clients; ++i) {
      clients.push_back(std::make_unique<PxTest::LineClient>("127.0.0.1", server.Port()));
      ASSERT_TRUE(HelloExchange(*clients.back()));
    }
    EXPECT_LT(PxTest::ThreadCount(), threadsBefore + Clients / 2);
    for (auto& client : clients) EXPECT_TRUE(client->WaitClosed(3000));
    EXPECT_TRUE(PxTest::WaitUntil([&] { return server.Disconnects == Clients; }));
    EXPECT_EQ(server.Exceptions, 0);
  }
  EXPECT_EQ(PxTest::ThreadCount(), threadsBefore);
  {
    HelloServer server(60000);
    std::vector<std::unique_ptr<PxTest::LineClient>> clients;
    for (int i = 0; i < Clients; ++i) {
      clients.push_back(std::make_unique<PxTest::LineClient>("127.0.0.1", server.Port()));
      ASSERT_TRUE(HelloExchange(*clients.back()));
    }
    const auto start = std::chrono::steady_clock::now();
    server.FServer.SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(server.Disconnects, Clients);
    EXPECT_EQ(server.FServer.Contexts().Count(), 0);
    EXPECT_EQ(PxTest::ThreadCount(), threadsBefore);
    for (auto& client : clients) EXPECT_TRUE(client->WaitClosed(1000));
  }
}

}  // namespace
}  // namespace Praxo
