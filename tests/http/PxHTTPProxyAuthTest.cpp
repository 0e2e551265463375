// The HTTP client with credentials and proxies: nginx and Apache asking for Basic and Digest,
// credentials that stay with their origin across redirects, tinyproxy with Basic proxy
// credentials for plain requests and CONNECT tunnels, https and its name check, and the CONNECT
// transparent proxy under a plain TCP client.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/http/PxConnectThroughHttpProxy.h"
#include "Protocols/http/PxHTTP.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "PxApachePeer.h"
#include "PxNginxPeer.h"
#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "PxTinyProxyPeer.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerStack.h"
#include "core/PxTCPClient.h"
#include "rtl/PxConvert.h"

namespace Praxo {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> LogOf(const PxTest::NginxPeer& peer, std::size_t count) {
  std::vector<std::string> lines;
  PxTest::WaitUntil([&] { return (lines = Lines(peer.AccessLog())).size() >= count; });
  return lines;
}

std::string ConnectionOf(const std::string& logLine) {
  return logLine.substr(0, logLine.find(' '));
}

void RunPeer(const std::vector<std::string>& argv) {
  PxTest::ProcessResult r = PxTest::RunProcess(argv);
  ASSERT_EQ(r.ExitCode, 0) << argv[0] << ": " << r.Err;
}

/// A CA, a server certificate for localhost and 127.0.0.1 under it, and one for another name.
struct TestCA {
  PxTest::TempDir Dir;
  TestCA() {
    RunPeer({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
             Dir.File("ca.key"), "-out", Dir.File("ca.pem"), "-subj", "/CN=Praxo HTTP Test CA",
             "-days", "2"});
    Leaf("server", "DNS:localhost,IP:127.0.0.1");
    Leaf("other", "DNS:other.example");
  }
  void Leaf(const std::string& name, const std::string& san) {
    RunPeer({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
             Dir.File(name + ".key"), "-out", Dir.File(name + ".csr"), "-subj", "/CN=" + name});
    PxTest::WriteFile(Dir.File(name + ".ext"), "subjectAltName=" + san + "\n");
    RunPeer({"openssl", "x509", "-req", "-in", Dir.File(name + ".csr"), "-CA", Dir.File("ca.pem"),
             "-CAkey", Dir.File("ca.key"), "-CAcreateserial", "-days", "2", "-extfile",
             Dir.File(name + ".ext"), "-out", Dir.File(name + ".pem")});
  }
  std::string TLSConfig(const std::string& name) const {
    return "ssl_certificate " + Dir.File(name + ".pem") + ";\nssl_certificate_key " +
           Dir.File(name + ".key") + ";\n";
  }
};

// ---------------------------------------------------------------------------------------------
// Origin servers asking for credentials

class PxHTTPAuth : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The second server only logs what it is sent; the first redirects to it.
    Second = new PxTest::NginxPeer("location = /landing { return 200 \"landed\\n\"; }\n");
    PxTest::ProcessResult hash = PxTest::RunProcess({"openssl", "passwd", "-apr1", "open sesame"});
    ASSERT_EQ(hash.ExitCode, 0);
    PxTest::TempDir* dir = new PxTest::TempDir();
    PxTest::WriteFile(dir->File("htpasswd"), "aladdin:" + hash.Out);
    Secrets = dir;
    First = new PxTest::NginxPeer(
        "location /private/ { auth_basic \"private\"; auth_basic_user_file " +
        dir->File("htpasswd") +
        "; }\n"
        "location = /private/away { auth_basic \"private\"; auth_basic_user_file " +
        dir->File("htpasswd") + "; return 302 " + Second->URL("/landing") +
        "; }\n"
        "location = /private/near { auth_basic \"private\"; auth_basic_user_file " +
        dir->File("htpasswd") + "; return 302 /private/page.txt; }\n");
    First->WriteFile("private/page.txt", "private page\n");
  }
  static void TearDownTestSuite() {
    delete First;
    delete Second;
    delete Secrets;
  }
  static PxTest::NginxPeer* First;
  static PxTest::NginxPeer* Second;
  static PxTest::TempDir* Secrets;
};
PxTest::NginxPeer* PxHTTPAuth::First = nullptr;
PxTest::NginxPeer* PxHTTPAuth::Second = nullptr;
PxTest::TempDir* PxHTTPAuth::Secrets = nullptr;

TEST_F(PxHTTPAuth, BasicLoginAndRetries) {
  TPxHTTP http;
  http.SetHTTPOptions({TPxHTTPOption::hoInProcessAuth});
  http.Request().SetUsername("aladdin");
  http.Request().SetPassword("open sesame");
  EXPECT_EQ(http.Get(First->URL("/private/page.txt")), "private page\n");
  EXPECT_EQ(http.ResponseCode(), 200);

  // A wrong password: the challenge is answered MaxAuthRetries times, then the 401 raises.
  TPxHTTP wrong;
  wrong.SetHTTPOptions({TPxHTTPOption::hoInProcessAuth});
  wrong.Request().SetUsername("aladdin");
  wrong.Request().SetPassword("wrong");
  try {
    wrong.Get(First->URL("/private/page.txt?wrong"));
    ADD_FAILURE() << "no exception";
  } catch (const EPxHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
  }
  EXPECT_EQ(wrong.AuthRetries(), 3);
  auto wrongRequests = [&] {
    int n = 0;
    for (const std::string& line : Lines(First->AccessLog()))
      if (line.find("?wrong ") != std::string::npos) ++n;
    return n;
  };
  PxTest::WaitUntil([&] { return wrongRequests() >= 4; }, std::chrono::seconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // no fifth one comes late
  EXPECT_EQ(wrongRequests(), 4) << "the first request and three answers";

  // Without hoInProcessAuth the call returns with the 401.
  TPxHTTP once;
  once.Request().SetUsername("aladdin");
  once.Request().SetPassword("open sesame");
  once.Get(First->URL("/private/page.txt"));
  EXPECT_EQ(once.ResponseCode(), 401);
  EXPECT_EQ(once.Get(First->URL("/private/page.txt")), "private page\n") << "credentials now sent";
}

TEST_F(PxHTTPAuth, CredentialsStayWithTheirOrigin) {
  TPxHTTP http;
  http.SetHandleRedirects(true);
  http.Request().SetBasicAuthentication(true);
  http.Request().SetUsername("aladdin");
  http.Request().SetPassword("open sesame");
  EXPECT_EQ(http.Get(First->URL("/private/near")), "private page\n") << "same origin: kept";
  EXPECT_EQ(http.Get(First->URL("/private/away")), "landed\n");
  std::vector<std::string> second = LogOf(*Second, 1);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second.back().find("/landing 200 "), std::string::npos);
  EXPECT_NE(second.back().find("\"-\" \"-\""), std::string::npos)
      << "no Authorization to another origin";
  EXPECT_EQ(http.Request().Username(), "aladdin") << "the request model is restored";
  EXPECT_TRUE(http.Request().BasicAuthentication());

  // curl -L behaves the same way.
  RunPeer({"curl", "-s", "-L", "-u", "aladdin:open sesame", First->URL("/private/away")});
  second = LogOf(*Second, 2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second.back().find("\"-\" \"-\""), std::string::npos) << second.back();
}

TEST(PxHTTPDigest, ApacheDigestWithQopAuth) {
  PxTest::ApachePeer apache({"authn_core", "authn_file", "authz_core", "authz_user", "auth_digest"},
                            R"(<Location "/digest/">
  AuthType Digest
  AuthName "digest realm"
  AuthDigestDomain "/digest/"
  AuthDigestProvider file
  AuthUserFile "@DIR@/htdigest"
  Require valid-user
</Location>
)");
  TPxHashMessageDigest5 md5;
  apache.WriteFile("htdigest",
                   "alice:digest realm:" +
                       LowerCase(md5.HashStringAsHex("alice:digest realm:wonder land")) + "\n");
  apache.WriteFile("htdocs/digest/index.html", "digest page\n");
  TPxHTTP http;
  http.SetHTTPOptions({TPxHTTPOption::hoInProcessAuth});
  http.Request().SetUsername("alice");
  http.Request().SetPassword("wonder land");
  const std::string url =
      "http://127.0.0.1:" + std::to_string(apache.Port()) + "/digest/index.html";
  EXPECT_EQ(http.Get(url), "digest page\n");
  ASSERT_NE(http.Request().Authentication(), nullptr);
  EXPECT_NE(http.Request().RawHeaders().GetValue("Authorization").find("qop=\"auth\""),
            std::string::npos)
      << http.Request().RawHeaders().Text();
  EXPECT_EQ(http.Get(url), "digest page\n") << "the next request answers at once";
  http.Request().SetPassword("wrong");
  TPxHTTP wrong;
  wrong.SetHTTPOptions({TPxHTTPOption::hoInProcessAuth});
  wrong.Request().SetUsername("alice");
  wrong.Request().SetPassword("wrong");
  EXPECT_THROW(wrong.Get(url), EPxHTTPProtocolException);
}

// ---------------------------------------------------------------------------------------------
// Proxies and https

class PxHTTPProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CA = new TestCA();
    Plain = new PxTest::NginxPeer("");
    Plain->WriteFile("small.txt", "small body\n");
    Secure = new PxTest::NginxPeer(CA->TLSConfig("server"), true);
    Secure->WriteFile("small.txt", "secure body\n");
    Misnamed = new PxTest::NginxPeer(CA->TLSConfig("other"), true);
    Proxy = new PxTest::TinyProxyPeer("proxyuser proxy-pass");
  }
  static void TearDownTestSuite() {
    delete Proxy;
    delete Misnamed;
    delete Secure;
    delete Plain;
    delete CA;
  }
  /// A client through the proxy with its credentials, answering 407 at once.
  static void UseProxy(TPxHTTP& http) {
    http.ProxyParams().SetProxyServer("127.0.0.1");
    http.ProxyParams().SetProxyPort(Proxy->Port());
    http.ProxyParams().SetProxyUsername("proxyuser");
    http.ProxyParams().SetProxyPassword("proxy-pass");
    http.SetHTTPOptions({TPxHTTPOption::hoInProcessAuth});
  }
  static TestCA* CA;
  static PxTest::NginxPeer* Plain;
  static PxTest::NginxPeer* Secure;
  static PxTest::NginxPeer* Misnamed;
  static PxTest::TinyProxyPeer* Proxy;
};
TestCA* PxHTTPProxy::CA = nullptr;
PxTest::NginxPeer* PxHTTPProxy::Plain = nullptr;
PxTest::NginxPeer* PxHTTPProxy::Secure = nullptr;
PxTest::NginxPeer* PxHTTPProxy::Misnamed = nullptr;
PxTest::TinyProxyPeer* PxHTTPProxy::Proxy = nullptr;

TEST_F(PxHTTPProxy, PlainRequestsThroughTheProxy) {
  TPxHTTP http;
  UseProxy(http);
  EXPECT_EQ(http.Get(Plain->URL("/small.txt")), "small body\n") << "after the proxy's 407";
  EXPECT_EQ(http.AuthProxyRetries(), 1) << "one challenge answered";
  EXPECT_EQ(http.Get(Plain->URL("/small.txt")), "small body\n");
  for (const std::string& line : LogOf(*Plain, 2))
    EXPECT_NE(line.find("\"-\" \"-\""), std::string::npos)
        << "the origin saw proxy credentials: " << line;

  TPxHTTP wrong;
  UseProxy(wrong);
  wrong.ProxyParams().SetProxyPassword("wrong");
  try {
    wrong.Get(Plain->URL("/small.txt"));
    ADD_FAILURE() << "no exception";
  } catch (const EPxHTTPProtocolException& e) {
    // tinyproxy refuses wrong credentials with 401 rather than another 407.
    EXPECT_TRUE(e.ErrorCode() == 407 || e.ErrorCode() == 401) << e.ErrorCode();
  }

  // Proxy credentials never go to a server reached directly.
  TPxHTTP direct;
  direct.ProxyParams().SetProxyUsername("proxyuser");
  direct.ProxyParams().SetProxyPassword("proxy-pass");
  direct.ProxyParams().SetBasicAuthentication(true);
  EXPECT_EQ(direct.Get(Plain->URL("/small.txt")), "small body\n");
  EXPECT_NE(LogOf(*Plain, 3).back().find("\"-\" \"-\""), std::string::npos);
}

TEST_F(PxHTTPProxy, HttpsThroughATunnel) {
  TPxHTTP http;
  UseProxy(http);
  TPxSSLIOHandlerSocketOpenSSL handler;
  handler.SSLOptions().SetRootCertFile(CA->Dir.File("ca.pem"));
  http.SetIOHandler(&handler);
  const int connects = Proxy->Count("CONNECT");
  EXPECT_EQ(http.Get(Secure->URL("/small.txt")), "secure body\n");
  EXPECT_EQ(http.Get(Secure->URL("/small.txt")), "secure body\n");
  std::vector<std::string> log = LogOf(*Secure, 2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(ConnectionOf(log[0]), ConnectionOf(log[1])) << "the tunnel is kept";
  const std::string other = "https://localhost:" + std::to_string(Secure->Port()) + "/small.txt";
  EXPECT_EQ(http.Get(other), "secure body\n");
  log = LogOf(*Secure, 3);
  EXPECT_NE(ConnectionOf(log[2]), ConnectionOf(log[1])) << "another destination, another tunnel";
  for (const std::string& line : log)
    EXPECT_NE(line.find("\"-\" \"-\""), std::string::npos)
        << "credentials inside the tunnel: " << line;
  EXPECT_GE(Proxy->Count("CONNECT") - connects, 2);
  http.Disconnect();
  http.SetIOHandler(static_cast<TPxIOHandler*>(nullptr));
}

TEST_F(PxHTTPProxy, HttpsChecksTheServerName) {
  TPxSSLIOHandlerSocketOpenSSL handler;
  handler.SSLOptions().SetRootCertFile(CA->Dir.File("ca.pem"));
  TPxHTTP http;
  http.SetIOHandler(&handler);
  EXPECT_EQ(http.Get(Secure->URL("/small.txt")), "secure body\n");
  PxTest::ProcessResult curl = PxTest::RunProcess(
      {"curl", "-s", "--cacert", CA->Dir.File("ca.pem"), Secure->URL("/small.txt")});
  EXPECT_EQ(curl.Out, "secure body\n");
  http.Disconnect();

  // A certificate of the right CA for another name is refused.
  try {
    http.Get(Misnamed->URL("/small.txt"));
    ADD_FAILURE() << "a certificate for another name was accepted";
  } catch (const Exception& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
  EXPECT_FALSE(http.Connected());
  http.SetIOHandler(static_cast<TPxIOHandler*>(nullptr));
}

// ---------------------------------------------------------------------------------------------
// The CONNECT transparent proxy

/// A line echo service on ::1 (one connection at a time), for clients that come through a proxy.
class EchoService {
 public:
  EchoService() {
    PxTest::WriteFile(FDir.File("echo.py"), R"PY(
import socket, threading
s = socket.socket(socket.AF_INET6)
s.bind(('::1', 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
def serve(c):
    f = c.makefile('rb')
    for line in f:
        c.sendall(line)
    c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY");
    FProcess = std::make_unique<PxTest::BackgroundProcess>(
        std::vector<std::string>{PxTest::Python, FDir.File("echo.py")});
    FPort = static_cast<std::uint16_t>(std::stoi(FProcess->ReadLine()));
  }
  std::uint16_t Port() const { return FPort; }

 private:
  PxTest::TempDir FDir;
  std::unique_ptr<PxTest::BackgroundProcess> FProcess;
  std::uint16_t FPort = 0;
};

TEST_F(PxHTTPProxy, TransparentProxyForATCPClient) {
  EchoService echo;
  TPxConnectThroughHttpProxy connect;
  connect.SetEnabled(true);
  connect.SetHost("127.0.0.1");
  connect.SetPort(Proxy->Port());
  connect.SetUsername("proxyuser");
  connect.SetPassword("proxy-pass");
  TPxIOHandlerStack socket;
  socket.SetTransparentProxy(&connect);
  TPxTCPClient client;
  client.SetIOHandler(&socket);
  client.SetReadTimeout(5000);
  client.Connect("::1", echo.Port());
  client.IOHandler()->WriteLn("through the tunnel");
  EXPECT_EQ(client.IOHandler()->ReadLn(), "through the tunnel");
  client.Disconnect();
  EXPECT_GE(Proxy->Count("[::1]:" + std::to_string(echo.Port())), 1) << Proxy->Log();

  connect.SetPassword("wrong");
  EXPECT_THROW(client.Connect("::1", echo.Port()), EPxHttpProxyError);
  client.Disconnect();
}

// The answers a proxy may give, from a scripted proxy that records what it is sent.
TEST(PxConnectThroughHttpProxy, ProxyAnswers) {
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("proxy.py"), R"PY(
import socket, sys
answers = {
  'empty': [b'\r\n'],
  'length': [b'HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nxxxxx'],
  'keepalive': [b'HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 3\r\n\r\nabc',
                b'HTTP/1.1 200 OK\r\n\r\n'],
  'oddcode': [b'HTTP/1.0 abc Fine\r\n\r\n'],
  'forbidden': [b'HTTP/1.0 403 Forbidden\r\n\r\n'],
}
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
log = open(sys.argv[1], 'ab', buffering=0)
while True:
    c, _ = s.accept()
    f = c.makefile('rb')
    script = None
    step = 0
    while True:
        head = []
        for line in f:
            if line in (b'\r\n', b'\n'):
                break
            head.append(line)
        if not head:
            break
        log.write(b''.join(head) + b'--\n')
        if script is None:
            script = answers[head[0].split(b' ')[1].split(b':')[0].decode().strip('[]')]
        c.sendall(script[step])
        step += 1
        if step == len(script):
            for line in f:  # echo what comes through the tunnel
                c.sendall(line)
            break
    c.close()
)PY");
  PxTest::BackgroundProcess proxy({PxTest::Python, dir.File("proxy.py"), dir.File("log")});
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(proxy.ReadLine()));

  struct Case {
    const char* host;
    bool ok;
  } cases[] = {{"empty", true},
               {"length", true},
               {"keepalive", true},
               {"oddcode", true},
               {"forbidden", false}};
  for (const Case& c : cases) {
    TPxConnectThroughHttpProxy connect;
    connect.SetEnabled(true);
    connect.SetHost("127.0.0.1");
    connect.SetPort(port);
    connect.SetUsername("u");
    connect.SetPassword("p");
    TPxIOHandlerStack socket;
    socket.SetTransparentProxy(&connect);
    socket.SetReadTimeout(5000);
    socket.SetHost(c.host);
    socket.SetPort(80);
    if (!c.ok) {
      try {
        socket.Open();
        ADD_FAILURE() << c.host;
      } catch (const EPxHttpProxyError& e) {
        EXPECT_EQ(std::string(e.what()), "403 Forbidden");
      }
      continue;
    }
    socket.Open();
    socket.WriteLn("ping");
    EXPECT_EQ(socket.ReadLn(), "ping") << c.host << ": the proxy's bytes were left behind";
    socket.Close();
  }
  const std::string log = PxTest::ReadFile(dir.File("log"));
  EXPECT_NE(log.find("CONNECT keepalive:80 HTTP/1.0\r\n--\nCONNECT keepalive:80 HTTP/1.0\r\n"
                     "Proxy-Authorization: Basic dTpw\r\n--"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace Praxo
