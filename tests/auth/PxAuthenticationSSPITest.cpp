// The schemes run by the system's GSSAPI layer: NTLM exchanges with a GSSAPI acceptor (Python's
// gssapi over the NTLM mechanism) behind a small HTTP server on loopback.
#include "Protocols/auth/PxAuthenticationSSPI.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "Protocols/auth/PxAuthenticationNTLM.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "PxApachePeer.h"
#include "PxTestEnv.h"
#include "PxTestProcess.h"

// The NTLM mechanism never frees the digests it fetches from OpenSSL; that is its own leak. The
// full unwinder is needed to see the mechanism behind OpenSSL's frames.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:gssntlmssp.so\n";
}
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace Praxo {
namespace {

// Answers GET with 401 "NTLM" until the connection's NTLM exchange with the acceptor completes;
// a token the acceptor refuses gives 401 "NTLM" again. The body names the user.
constexpr const char* AcceptorSource = R"PY(
import os
os.environ['LM_COMPAT_LEVEL'] = '0'  # the acceptor takes NTLM version 1 answers too
import base64, gssapi, http.server, socketserver, sys
ntlm = gssapi.OID.from_int_seq('1.3.6.1.4.1.311.2.2.10')
creds = gssapi.Credentials(usage='accept', mechs=[ntlm])
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    ctx = None
    def log_message(self, *args): pass
    def reply(self, code, challenge=None, body=b''):
        self.send_response(code)
        if challenge: self.send_header('WWW-Authenticate', challenge)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.ctx is not None and self.ctx.complete:
            return self.reply(200, body=('user ' + str(self.ctx.initiator_name).rstrip('\0')).encode())
        value = self.headers.get('Authorization', '')
        if not value.startswith('NTLM '):
            return self.reply(401, 'NTLM')
        token = base64.b64decode(value[5:])
        if token[8:9] == b'\x01':
            self.ctx = gssapi.SecurityContext(creds=creds, usage='accept')
        try:
            out = self.ctx.step(token)
        except gssapi.exceptions.GSSError:
            self.ctx = None
            return self.reply(401, 'NTLM')
        if self.ctx.complete:
            return self.reply(200, body=('user ' + str(self.ctx.initiator_name).rstrip('\0')).encode())
        self.reply(401, 'NTLM ' + base64.b64encode(out).decode())
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// One kept-open HTTP/1.1 connection: requests with an optional Authorization header, responses
// read by their Content-Length.
class Connection {
 public:
  explicit Connection(int port) {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot connect");
  }
  ~Connection() { close(FSocket); }

  std::string Get(const std::string& authorization) {
    std::string request = "GET /private HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
    request += "\r\n";
    send(FSocket, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buf[4096];
    std::size_t end;
    while ((end = response.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = recv(FSocket, buf, sizeof buf, 0);
      if (n <= 0) return response;
      response.append(buf, static_cast<std::size_t>(n));
    }
    auto length = PxTest::HttpHeaderValues(response, "Content-Length");
    std::size_t total = end + 4 + (length.empty() ? 0 : std::stoul(length[0]));
    while (response.size() < total) {
      ssize_t n = recv(FSocket, buf, sizeof buf, 0);
      if (n <= 0) break;
      response.append(buf, static_cast<std::size_t>(n));
    }
    return response;
  }

 private:
  int FSocket = -1;
};

class SSPIAuth : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = new PxTest::TempDir();
    PxTest::WriteFile(Dir->File("users"), "CORP:bob:s3cret\nCORPORATION:carol:s3cret\n");
    // The acceptor checks answers against the user file; the current user's credentials come
    // from it too.
    setenv("NTLM_USER_FILE", Dir->File("users").c_str(), 1);
    PxTest::WriteFile(Dir->File("acceptor.py"), AcceptorSource);
    Acceptor = new PxTest::BackgroundProcess({PxTest::Python, Dir->File("acceptor.py")});
    Port = std::atoi(Acceptor->ReadLine().c_str());
  }
  static void TearDownTestSuite() {
    delete Acceptor;
    delete Dir;
    unsetenv("NTLM_USER_FILE");
  }

  // The exchange as the HTTP client drives it on one connection (Part of the contract: the
  // client's own Authentication call at each 401, then the challenges, then Next). Returns the
  // status of the last response.
  static int Exchange(TPxAuthentication& auth, Connection& connection, std::string& body) {
    std::string response = connection.Get({});
    for (int round = 0; round < 4 && PxTest::HttpStatus(response) == 401; ++round) {
      auth.Authentication();
      TStringList challenges;
      for (const std::string& value : PxTest::HttpHeaderValues(response, "WWW-Authenticate"))
        challenges.Add(value);
      auth.SetAuthParams(challenges);
      if (auth.Next() != TPxAuthWhatsNext::wnDoRequest) break;
      response = connection.Get(auth.Authentication());
    }
    body = response.substr(response.find("\r\n\r\n") + 4);
    return PxTest::HttpStatus(response);
  }

  static PxTest::TempDir* Dir;
  static PxTest::BackgroundProcess* Acceptor;
  static int Port;
};

PxTest::TempDir* SSPIAuth::Dir = nullptr;
PxTest::BackgroundProcess* SSPIAuth::Acceptor = nullptr;
int SSPIAuth::Port = 0;

TEST_F(SSPIAuth, RegistersBothNamesInPlaceOfTheLibrarysNTLM) {
  ASSERT_TRUE(TSSPIInterface::Shared().IsAvailable());
  auto sspiClass = TPxAuthentication::ClassOf<TPxSSPINTLMAuthentication>();
  EXPECT_EQ(PxAuthentication::FindAuthClass("NTLM"), sspiClass);
  EXPECT_EQ(PxAuthentication::FindAuthClass("negotiate"), sspiClass);
  auto names = PxAuthentication::RegisteredAuthenticationMethods();
  std::vector<std::string> expected{"Basic", "NTLM", "Negotiate", "Digest"};
  EXPECT_EQ(names, expected);

  // A library that does not load leaves the layer unavailable.
  TSSPIInterface missing("libgssapi-missing.so.9");
  EXPECT_FALSE(missing.IsAvailable());
  EXPECT_THROW(missing.CheckAvailable(), ESSPIInterfaceInitFailed);
}

TEST_F(SSPIAuth, CompletesAnExchangeWithAUserAndPassword) {
  TPxSSPINTLMAuthentication auth;
  EXPECT_EQ(auth.Domain(), PxGlobalProtocols::PraxoComputerName());
  auth.SetUserName("CORP\\bob");
  EXPECT_EQ(auth.Domain(), "CORP");
  EXPECT_EQ(auth.Username(), "bob");
  auth.SetPassword("s3cret");
  EXPECT_FALSE(auth.KeepAlive());
  Connection connection(Port);
  std::string body;
  EXPECT_EQ(Exchange(auth, connection, body), 200);
  EXPECT_EQ(body, "user CORP\\bob");
  EXPECT_TRUE(auth.KeepAlive());
  EXPECT_EQ(auth.CurrentStep(), auth.Steps());
  // Later requests on the connection carry no header.
  EXPECT_EQ(auth.Authentication(), "");
  EXPECT_EQ(auth.CurrentStep(), 4);
}

// The library's own NTLM messages, checked by the system's acceptor. (The acceptor reads a
// negotiate message only when it is at least 40 bytes long, as if it always held the optional
// version field: the domain here makes it long enough whatever the host's name.)
TEST_F(SSPIAuth, AcceptsTheLibrarysOwnNTLMMessages) {
  for (auto [password, status] : {std::pair{"s3cret", 200}, std::pair{"wrong", 401}}) {
    TPxNTLMAuthentication auth;
    auth.SetUserName("CORPORATION\\carol");
    auth.SetPassword(password);
    Connection connection(Port);
    std::string body;
    EXPECT_EQ(Exchange(auth, connection, body), status) << password;
    if (status == 200) {
      EXPECT_EQ(body, "user CORPORATION\\carol");
    }
  }
}

TEST_F(SSPIAuth, AuthenticatesAsTheCurrentUserWithoutAName) {
  TPxSSPINTLMAuthentication auth;
  Connection connection(Port);
  std::string body;
  EXPECT_EQ(Exchange(auth, connection, body), 200);
  EXPECT_EQ(body, "user CORP\\bob");
}

TEST_F(SSPIAuth, AWrongPasswordIsRefusedAndTheSchemeGivesUp) {
  TPxSSPINTLMAuthentication auth;
  auth.SetUserName("CORP\\bob");
  auth.SetPassword("wrong");
  Connection connection(Port);
  std::string response = connection.Get({});
  auth.Authentication();
  TStringList challenges{"NTLM"};
  auth.SetAuthParams(challenges);
  ASSERT_EQ(auth.Next(), TPxAuthWhatsNext::wnDoRequest);  // 0 -> 1
  response = connection.Get(auth.Authentication());
  ASSERT_EQ(PxTest::HttpStatus(response), 401);
  auth.Authentication();
  auth.SetAuthParams(TStringList{PxTest::HttpHeaderValues(response, "WWW-Authenticate")[0]});
  ASSERT_EQ(auth.Next(), TPxAuthWhatsNext::wnDoRequest);  // 1 -> 2
  response = connection.Get(auth.Authentication());       // the authenticate token, step 3
  EXPECT_EQ(PxTest::HttpStatus(response), 401);
  EXPECT_EQ(auth.Authentication(), "");  // the client's own call at the refusal: step 4
  // With a user name the scheme clears the credentials and gives up.
  EXPECT_EQ(auth.Next(), TPxAuthWhatsNext::wnFail);
  EXPECT_EQ(auth.CurrentStep(), 0);
  EXPECT_EQ(auth.Username(), "");
  EXPECT_EQ(auth.Password(), "");
  EXPECT_EQ(auth.Domain(), PxGlobalProtocols::PraxoComputerName());
  // The current user refused (no user name at step 4): the program is asked instead.
  struct AtStepFour : TPxSSPINTLMAuthentication {
    AtStepFour() { FCurrentStep = 4; }
  } currentUser;
  EXPECT_EQ(currentUser.Next(), TPxAuthWhatsNext::wnAskTheProgram);
  EXPECT_EQ(currentUser.CurrentStep(), 0);
}

TEST_F(SSPIAuth, FailuresRaiseWithTheSystemsTexts) {
  TPxSSPINTLMAuthentication auth;
  auth.SetUserName("CORP\\bob");
  auth.SetPassword("s3cret");
  auth.Next();
  ASSERT_EQ(auth.Authentication().rfind("NTLM ", 0), 0u);
  auth.Next();
  // A garbled challenge: the system refuses to answer it.
  auth.SetAuthParams(TStringList{"NTLM bm90IGEgY2hhbGxlbmdl"});
  try {
    auth.Authentication();
    ADD_FAILURE() << "a garbled challenge was answered";
  } catch (const ESSPIException& e) {
    EXPECT_TRUE(std::regex_match(
        e.Message(),
        std::regex(R"(SSPI gss_init_sec_context returns error #\d+\(0x[0-9A-F]+\): .+)")))
        << e.Message();
    EXPECT_NE(e.Status(), 0);
  }
  // No challenge at all: reset and a silent abort.
  TPxSSPINTLMAuthentication silent;
  silent.Next();
  silent.Authentication();
  silent.Next();
  silent.SetAuthParams(TStringList{"NTLM"});
  EXPECT_THROW(silent.Authentication(), EAbort);
  EXPECT_EQ(silent.CurrentStep(), 0);

  EXPECT_EQ(ESSPIException::ForStatus(-2146893044, "AcquireCredentialsHandleW").Message(),
            "SSPI AcquireCredentialsHandleW returns error #-2146893044(0x8009030C): The logon "
            "attempt failed");
  EXPECT_EQ(ESSPIException::ForStatus(0, "QuerySecurityPackageInfoW").Message(),
            "QuerySecurityPackageInfoW");
  TSSPINTLMPackage package;
  TSSPIWinNTCredentials credentials(&package);
  EXPECT_THROW(credentials.Handle(), ESSPIException);
  TSSPIClientConnectionContext context(&credentials);
  TPxBytes token;
  try {
    context.UpdateAndGenerateReply({}, token);
    ADD_FAILURE();
  } catch (const ESSPIException& e) {
    EXPECT_EQ(e.Message(), "Do AcquireCredentialsHandle first");
  }
  credentials.Acquire(TSSPICredentialsUse::scuOutBound);
  try {
    credentials.SetUse(TSSPICredentialsUse::scuInBound);
    ADD_FAILURE();
  } catch (const ESSPIException& e) {
    EXPECT_EQ(e.Message(), "Can not change credentials after handle aquired. Use Release first");
  }
}

}  // namespace
}  // namespace Praxo
