// The server TLS IO handler on the core server against openssl s_client and Python's ssl
// client: certificates from chain files and PKCS#12, client-certificate checking, 200 clients at
// once, a client that never speaks; and the explicit-TLS client and server bases with a
// STARTTLS dialogue of the test's own (also driven by "openssl s_client -starttls smtp").
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "PxLineClient.h"
#include "PxTestData.h"
#include "PxTestEchoServer.h"
#include "PxTestProcess.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxExplicitTLSClientServerBase.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "TLSTestPKI.h"
#include "core/PxContext.h"
#include "core/PxExceptionCore.h"
#include "core/PxTCPConnection.h"

namespace Praxo {
namespace {

using PxTest::TLSTestPKI;

std::string F(const std::string& name) {
  return TLSTestPKI::Get().File(name);
}

// The echo server with TLS started on each connection's own thread.
struct TLSEchoServer {
  PxTest::EchoServer Server;
  TPxServerIOHandlerSSLOpenSSL Handler;
  // Prepares the server without activating it, so a test can still change the handler's options or
  // events before Start(). Port() is read after Start() throughout.
  explicit TLSEchoServer(const std::string& cert, const std::string& key, int readTimeout = 5000) {
    Handler.SSLOptions().SetCertFile(F(cert));
    Handler.SSLOptions().SetKeyFile(F(key));
    // Needed for the encrypted files, such as server.p12; the keys made without encryption load
    // without a password.
    Handler.OnGetPassword = [](std::string& password) { password = TLSTestPKI::Password; };
    Server.SetIOHandler(&Handler);
    // The timeout is captured by value because the event runs long after the constructor has
    // returned.
    Server.OnConnect = [readTimeout](TPxContext* context) {
      TPxIOHandler* io = context->Connection()->IOHandler();
      io->SetReadTimeout(readTimeout);
      // Leaving pass-through starts the handshake, so the read timeout must be set before it: that
      // is what limits a client that connects and stays silent. The reference cast throws if the
      // connection has no TLS handler.
      dynamic_cast<TPxSSLIOHandlerSocketBase&>(*io).SetPassThrough(false);
    };
  }
  void Start() { Server.SetActive(true); }
  std::string Port() { return std::to_string(Server.Port()); }
};

// One script for four modes, taking port, CA file, mode and a mode-specific argument. The default
// context checks both the chain and the name "localhost", so a wrong server certificate fails the
// call. Its printed lines are the results the tests parse, flushed where a test reads them while
// the script still runs. In "cert" mode the whole exchange is inside the try, because under TLS
// 1.3 a server's refusal of the client certificate may only show at the first read, after
// wrap_socket has succeeded.
const char* kPythonClient = R"(
import socket, ssl, sys, threading, time
port, ca, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def context(cert=None):
    ctx = ssl.create_default_context(cafile=ca)
    if cert:
        ctx.load_cert_chain(cert + '.pem', cert + '.key')
    return ctx
def talk(ctx, line):
    with socket.create_connection(('127.0.0.1', port)) as raw:
        with ctx.wrap_socket(raw, server_hostname='localhost') as s:
            s.sendall(line + b'\n')
            reply = s.makefile('rb').readline()
            s.sendall(b'bye\n')
            return reply
if mode == 'plain':
    print(talk(context(), b'hello from python').decode().strip(), ssl.OPENSSL_VERSION, flush=True)
elif mode == 'cert':
    cert = sys.argv[4]
    try:
        print(talk(context(None if cert == 'none' else cert), b'with cert').decode().strip())
    except (ssl.SSLError, ConnectionError, OSError) as e:
        print('refused', type(e).__name__)
elif mode == 'many':
    n = int(sys.argv[4])
    ctx = context()
    conns, lock = [], threading.Lock()
    def one(i):
        raw = socket.create_connection(('127.0.0.1', port))
        s = ctx.wrap_socket(raw, server_hostname='localhost')
        s.sendall(b'n%d\n' % i)
        ok = s.makefile('rb').readline().strip() == b'n%d' % i
        with lock:
            conns.append((s, ok))
    threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for t in threads: t.start()
    for t in threads: t.join()
    print(sum(1 for _, ok in conns if ok), flush=True)
    closed = 0
    for s, _ in conns:
        s.settimeout(20)
        try:
            if s.recv(10) == b'': closed += 1
        except (ssl.SSLError, OSError):
            closed += 1
    print(closed, flush=True)
elif mode == 'silent':
    silent = socket.create_connection(('127.0.0.1', port))
    start = time.time()
    served = talk(context(), b'meanwhile').decode().strip()
    silent.settimeout(20)
    try:
        gone = silent.recv(10) == b''
    except OSError:
        gone = True
    print(served, gone, round(time.time() - start, 1), flush=True)
)";

// Writes the script anew on each call, so the directory needs no preparation, and waits for the
// script to end. The "many" test must act while its clients are still connected and therefore
// starts the script itself.
PxTest::ProcessResult Python(const PxTest::TempDir& dir, const std::vector<std::string>& args) {
  PxTest::WriteFile(dir.File("client.py"), kPythonClient);
  std::vector<std::string> argv = {PxTest::Python, dir.File("client.py")};
  argv.insert(argv.end(), args.begin(), args.end());
  return PxTest::RunProcess(argv, "", std::chrono::seconds(120));
}

class SSLServer : public ::testing::Test {
 protected:
  // Making the certificates here keeps the slow key generation out of the times that some tests
  // measure.
  void SetUp() override {
    PxProtocolsPackage::Startup();
    TLSTestPKI::Get();
  }
};

TEST_F(SSLServer, ServesSClientAndPythonFromChainFilesAndPKCS12) {
  struct Case {
    const char* Cert;
    const char* Key;
  };
  // The clients trust ca.pem alone, but chained.pem is issued by the intermediate, so the first
  // case passes only if the server sends the intermediate from the chain file. The second takes
  // certificate and key from one encrypted bundle, which also exercises the password event.
  for (const Case& c : {Case{"chained-chain.pem", "chained.key"}, Case{"server.p12", "server.p12"}}) {
    TLSEchoServer server(c.Cert, c.Key);
    server.Start();
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
      // -ign_eof keeps s_client reading after its input has ended, until "bye" makes the server
      // close; without it the echo could be lost. -verify_return_error turns a chain or name
      // mismatch into a failed handshake, which the exit code then shows.
      PxTest::ProcessResult r = PxTest::RunProcess(
          {"openssl", "s_client", "-connect", "127.0.0.1:" + server.Port(), "-quiet", "-ign_eof",
           version, "-CAfile", F("ca.pem"), "-verify_return_error", "-verify_hostname",
           "localhost", "-servername", "localhost"},
          "hello over tls\nbye\n");
      EXPECT_EQ(r.ExitCode, 0) << c.Cert << version << r.Err;
      EXPECT_NE(r.Out.find("hello over tls"), std::string::npos) << c.Cert << version << r.Err;
    }
    PxTest::TempDir dir;
    PxTest::ProcessResult r = Python(dir, {server.Port(), F("ca.pem"), "plain"});
    // Compared by its start, since the script prints its OpenSSL version behind the reply.
    EXPECT_EQ(r.Out.rfind("hello from python", 0), 0u) << r.Out << r.Err;
  }
}

TEST_F(SSLServer, ClientCertificatesWhenAsked) {
  TLSEchoServer server("server.pem", "server.key");
  // Here the root file is the trust anchor for the clients' certificates, not for the server's
  // own.
  server.Handler.SSLOptions().SetRootCertFile(F("ca.pem"));
  // Peer verification alone asks for a certificate but accepts a client that sends none; the
  // second flag makes the "none" case a refusal.
  server.Handler.SSLOptions().SetVerifyMode(
      {TPxSSLVerifyMode::sslvrfPeer, TPxSSLVerifyMode::sslvrfFailIfNoPeerCert});
  std::vector<int> depths;
  std::mutex lock;
  // Runs on the connections' threads, hence the lock. Returning ok keeps OpenSSL's own verdict, so
  // the refusals below come from the chain check and not from this event.
  server.Handler.OnVerifyPeer = [&](TPxX509*, bool ok, int depth, int) {
    std::lock_guard guard(lock);
    depths.push_back(depth);
    return ok;
  };
  server.Start();
  PxTest::TempDir dir;
  struct Case {
    std::string Cert;
    const char* Expected;
  };
  // The script appends ".pem" and ".key", so paths are given without an extension. "client" is
  // issued by the trusted CA; "selfsigned" has no issuer in ca.pem.
  for (const Case& c : {Case{F("client"), "with cert"}, Case{"none", "refused"},
                        Case{F("selfsigned"), "refused"}}) {
    PxTest::ProcessResult r = Python(dir, {server.Port(), F("ca.pem"), "cert", c.Cert});
    EXPECT_EQ(r.Out.rfind(c.Expected, 0), 0u) << c.Cert << ": " << r.Out << r.Err;
  }
  // The clients have exited, but the server is still active and its threads might still be in the
  // event.
  std::lock_guard guard(lock);
  EXPECT_FALSE(depths.empty());  // the server's event saw the client chains
}

TEST_F(SSLServer, TwoHundredClientsAndEveryThreadEndsAtStop) {
  // Clients stay idle after their one line while the others are still connecting. With the default
  // of 5 seconds the earliest could be dropped before the count below is taken.
  TLSEchoServer server("server.pem", "server.key", 30000);
  server.Start();
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("client.py"), kPythonClient);
  PxTest::BackgroundProcess clients(
      {PxTest::Python, dir.File("client.py"), server.Port(), F("ca.pem"), "many", "200"});
  // Printed once the script's 200 threads have had their echo. The script keeps its sockets open
  // from here on, so the server must still hold 200 contexts.
  EXPECT_EQ(clients.ReadLine(std::chrono::seconds(90)), "200");
  EXPECT_EQ(server.Server.Contexts().Count(), 200);
  auto start = std::chrono::steady_clock::now();
  server.Server.SetActive(false);
  // Each connection thread is waiting in a read that may last 30 seconds. Ending within 10 shows
  // that the stop interrupts those reads and doesn't wait for them to time out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(server.Server.Contexts().Count(), 0);
  EXPECT_EQ(clients.ReadLine(std::chrono::seconds(30)), "200");  // each saw its connection end
}

TEST_F(SSLServer, SilentClientIsDroppedAfterTheReadTimeout) {
  // The 700 ms also cover the handshake: the silent client never sends its first TLS message, so
  // the server gives up while waiting for it.
  TLSEchoServer server("server.pem", "server.key", 700);
  server.Start();
  PxTest::TempDir dir;
  PxTest::ProcessResult r = Python(dir, {server.Port(), F("ca.pem"), "silent"});
  // "meanwhile True <seconds>": the other client was served and the silent one dropped.
  EXPECT_EQ(r.Out.rfind("meanwhile True ", 0), 0u) << r.Out << r.Err;
  // "meanwhile True " is 15 characters long, so the seconds start at index 15. The limit matters
  // because the script also reports True when its own 20-second socket timeout expires; a time
  // under 5 seconds rules that out.
  EXPECT_LT(std::stod(r.Out.substr(15)), 5.0) << r.Out;
}

TEST_F(SSLServer, ActivationFailsOnABadKeyPassword) {
  TLSEchoServer server("client.pem", "client-enc.key");
  // Replaces the event the constructor installed. It has to happen before Start(), because the key
  // is loaded on activation and a wrong password must show there and not at the first connection.
  server.Handler.OnGetPassword = [](std::string& password) { password = "wrong"; };
  try {
    server.Start();
    ADD_FAILURE();
  } catch (const EPxOSSLLoadingKeyError& e) {
    EXPECT_EQ(e.Message().rfind("Could not load key, check password.", 0), 0u);
  }
  // A failed activation must not leave the server marked as active.
  EXPECT_FALSE(server.Server.Active());
}

// ---------------------------------------------------------------------------------------------
// Explicit TLS

// InjectsAfterReady: plaintext follows the 220 of STARTTLS before the handshake (a command
// injected on the path, which a client must not take as protected).
enum class Behaviour { Offers, DoesNotOffer, Refuses, HandshakeFails, InjectsAfterReady };

// A small mail-like server: 220 greeting, EHLO (offering STARTTLS or not), STARTTLS, ECHO, QUIT.
class StartTLSServer : public TPxExplicitTLSServer {
 public:
  // Builds a server that is ready but not listening. The behaviour chosen here steers the command
  // handlers, and for HandshakeFails the certificate as well.
  explicit StartTLSServer(Behaviour behaviour) : FBehaviour(behaviour) {
    TPxSocketHandle& binding = Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    // The standard ports serve only as the values SetUseTLS moves the default port between, for
    // example 25 to 465 for implicit TLS. Listen() replaces the port before anything is bound.
    FRegularProtPort = 25;
    FImplicitTLSProtPort = 465;
    FExplicitTLSProtPort = 587;
    SetDefaultPort(25);
    // The client trusts only the test CA, so a self-signed certificate lets STARTTLS itself
    // succeed and makes the handshake after it fail.
    const char* name = behaviour == Behaviour::HandshakeFails ? "selfsigned" : "server";
    FHandler.SSLOptions().SetCertFile(F(std::string(name) + ".pem"));
    FHandler.SSLOptions().SetKeyFile(F(std::string(name) + ".key"));
    SetIOHandler(&FHandler);
    Greeting().SetReply(220, "test ESMTP ready");
    OnConnect = [](TPxContext* context) { context->Connection()->IOHandler()->SetReadTimeout(5000); };
  }
  // Stops the server while FHandler and FBehaviour still exist. Connection threads use both, and
  // by the time the base destructor runs these members are already gone.
  ~StartTLSServer() override { StopOnDestroy(); }
  // Holds the port the system chose once Listen() has run.
  std::uint16_t Port() { return Bindings()[0].Port(); }
  // On a port the system chooses (never the protocol's own).
  void Listen() {
    Bindings()[0].SetPort(0);
    SetDefaultPort(0);
    SetActive(true);
  }

 protected:
  void InitializeCommandHandlers() override {
    TPxCmdTCPServer::InitializeCommandHandlers();
    CommandHandlers().Add("EHLO", [this](TPxCommand& c) {
      TStringList lines;
      lines.Add("test greets " + c.UnparsedParams());
      // Must be a line of its own, because the client looks for a line equal to "STARTTLS".
      if (FBehaviour != Behaviour::DoesNotOffer) lines.Add("STARTTLS");
      c.Reply().SetReply(250, lines);
    });
    CommandHandlers().Add("STARTTLS", [this](TPxCommand& c) {
      // Returns before the switch below, so a refused client goes on in the clear on the same
      // connection.
      if (FBehaviour == Behaviour::Refuses) {
        c.Reply().SetReply(454, "TLS not available due to temporary reason");
        return;
      }
      if (FBehaviour == Behaviour::InjectsAfterReady) {
        // One write, so that both lines reach the client together.
        c.SetPerformReply(false);
        c.Context()->Connection()->IOHandler()->Write(
            "220 Ready to start TLS\r\n250 injected in the clear\r\n");
      } else {
        c.Reply().SetReply(220, "Ready to start TLS");
        // Sent at once and not after the handler returns: the client starts its handshake only
        // when it has read the 220 in the clear, while the server starts its own a few lines
        // below. Left to the end, each side would wait for the other.
        c.SendReply();
      }
      // Starts the server's handshake on the connection's thread. Plaintext already buffered
      // behind STARTTLS makes it fail, which closes the connection.
      dynamic_cast<TPxSSLIOHandlerSocketBase&>(*c.Context()->Connection()->IOHandler())
          .SetPassThrough(false);
    });
    // The prefix tells how the command arrived: "ECHO x" gives "tls:x" after a handshake and
    // "clear:x" without one.
    CommandHandlers().Add("ECHO", [](TPxCommand& c) {
      bool tls = !dynamic_cast<TPxSSLIOHandlerSocketBase&>(*c.Context()->Connection()->IOHandler())
                      .PassThrough();
      c.Reply().SetReply(250, (tls ? "tls:" : "clear:") + c.UnparsedParams());
    });
    // Needs no code of its own: the handler sends its normal reply and then disconnects.
    TPxCommandHandler& quit = CommandHandlers().Add("QUIT");
    quit.NormalReply().SetReply(221, "bye");
    quit.SetDisconnect(true);
  }

 private:
  Behaviour FBehaviour;
  TPxServerIOHandlerSSLOpenSSL FHandler;
};

// The client side of the same dialogue, as a protocol on the explicit-TLS base does it.
class StartTLSClient : public TPxExplicitTLSClient {
 public:
  // Sets the same three ports as the server, and 25 as the starting port, so that SetUseTLS can
  // move between them.
  StartTLSClient() {
    FRegularProtPort = 25;
    FImplicitTLSProtPort = 465;
    FExplicitTLSProtPort = 587;
    SetPort(25);
    auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
    // Ownership passes to the base with the move below; this plain pointer is kept for access to
    // the options and is good only as long as that handler is installed.
    Handler = handler.get();
    Handler->SSLOptions().SetRootCertFile(F("ca.pem"));
    SetIOHandler(std::move(handler));
    SetHost("localhost");
    SetReadTimeout(5000);
  }
  // A test may end with the connection open, closed or broken. Disconnecting can throw, and an
  // exception leaving a destructor would end the program.
  ~StartTLSClient() override {
    try {
      Disconnect(false);
    } catch (...) {  // the test is over
    }
  }
  // Connects, reads the greeting, asks for the capabilities and then negotiates TLS if the setting
  // calls for it. The two Process calls either throw or, when an event allows it, return; the
  // session then simply goes on in the clear.
  void Session() {
    Connect();
    GetResponse(220);
    SendCmd("EHLO praxo", 250);
    // Has to be filled before SupportsTLS() is asked, since GetSupportsTLS() searches this list.
    Capabilities().Assign(LastCmdResult().Text());
    if (FUseTLS == TPxUseTLS::utUseRequireTLS || FUseTLS == TPxUseTLS::utUseExplicitTLS) {
      if (!SupportsTLS())
        ProcessTLSNotAvail();
      else if (SendCmd("STARTTLS") == 220)
        TLSHandshake();
      else
        ProcessTLSNegCmdFailed();
    }
  }
  std::string Echo() {
    SendCmd("ECHO x", 250);
    // Keeps the first line of the reply, so "tls:x" followed by a line break becomes "tls:x".
    return LastCmdResult().Text().Text().substr(0, LastCmdResult().Text().Text().find('\r'));
  }
  TPxSSLIOHandlerSocketOpenSSL* Handler;

 protected:
  bool GetSupportsTLS() override { return Capabilities().IndexOf("STARTTLS") >= 0; }
};

TEST_F(SSLServer, UseTLSAgainstEveryServerBehaviour) {
  struct Case {
    TPxUseTLS UseTLS;
    Behaviour Server;
    bool ContinueEvents;  // the events answer "go on"
    const char* Result;   // the echo, or the exception's class
  };
  using U = TPxUseTLS;
  using B = Behaviour;
  // Required TLS ends in TLS or in an exception, whatever the events would answer. Explicit TLS
  // asks the event when STARTTLS is missing or refused: "go on" leads to an echo in the clear,
  // otherwise the matching exception is thrown.
  const Case cases[] = {
      {U::utNoTLSSupport, B::Offers, false, "clear:x"},
      {U::utUseRequireTLS, B::Offers, false, "tls:x"},
      {U::utUseRequireTLS, B::DoesNotOffer, true, "EPxTLSClientTLSNotAvailable"},
      {U::utUseRequireTLS, B::Refuses, true, "EPxTLSClientTLSNegCmdFailed"},
      {U::utUseRequireTLS, B::HandshakeFails, true, "EPxTLSClientTLSHandShakeFailed"},
      {U::utUseExplicitTLS, B::Offers, false, "tls:x"},
      {U::utUseExplicitTLS, B::DoesNotOffer, true, "clear:x"},
      {U::utUseExplicitTLS, B::DoesNotOffer, false, "EPxTLSClientTLSNotAvailable"},
      {U::utUseExplicitTLS, B::Refuses, false, "EPxTLSClientTLSNegCmdFailed"},
      {U::utUseExplicitTLS, B::Refuses, true, "clear:x"},
      {U::utUseExplicitTLS, B::HandshakeFails, false, "EPxTLSClientTLSHandShakeFailed"},
      // Bytes buffered in the clear fail the handshake whatever the events answer.
      {U::utUseRequireTLS, B::InjectsAfterReady, true, "EPxTLSClientTLSHandShakeFailed"},
      {U::utUseExplicitTLS, B::InjectsAfterReady, true, "EPxTLSClientTLSHandShakeFailed"},
  };
  for (const Case& c : cases) {
    StartTLSServer server(c.Server);
    server.Listen();
    StartTLSClient client;
    client.SetUseTLS(c.UseTLS);
    // Set after SetUseTLS, which may move the port, so that the server's real port is the one that
    // stays.
    client.SetPort(server.Port());
    int events = 0;
    // One answer for the three events, counted so that the check at the end can tell whether
    // anybody was asked.
    auto answer = [&](TPxBaseComponent*, bool& vContinue) {
      ++events;
      vContinue = c.ContinueEvents;
    };
    client.OnTLSNotAvailable = answer;
    client.OnTLSNegCmdFailed = answer;
    client.OnTLSHandShakeFailed = answer;
    std::string result;
    try {
      client.Session();
      result = client.Echo();
    } catch (const Exception& e) {
      // The class name takes the place of the echo, so a single comparison covers success and
      // failure.
      result = e.ClassName();
      if (result == "EPxTLSClientTLSHandShakeFailed") {
        EXPECT_EQ(e.Message(), "SSL negotiation failed.");
        // The outer message is general; the inner exception carries the actual cause.
        EXPECT_NE(e.InnerException(), nullptr);
      }
      // A failed negotiation must not leave a clear connection that a caller could go on using.
      EXPECT_FALSE(client.Connected()) << result;
    }
    EXPECT_EQ(result, c.Result) << static_cast<int>(c.UseTLS) << "/" << static_cast<int>(c.Server);
    if (c.UseTLS == U::utUseRequireTLS) {
      EXPECT_EQ(events, 0);  // required TLS asks nobody
    }
  }
}

// A client that sends a command in the clear right behind STARTTLS (in the same segment) would
// have it taken as sent over TLS: the server closes the connection instead of starting TLS,
// and a client that waits for the 220 first is served over TLS.
TEST_F(SSLServer, ClearTextBehindStartTLSClosesTheConnection) {
  StartTLSServer server(Behaviour::Offers);
  server.Listen();
  PxTest::LineClient raw("127.0.0.1", server.Port());
  ASSERT_EQ(raw.ReadLine(), "220 test ESMTP ready");
  // Both commands go out in one send, so the ECHO line can already be in the server's buffer when
  // the STARTTLS handler runs.
  ASSERT_TRUE(raw.Send("STARTTLS\r\nECHO injected\r\n"));
  // The 220 still arrives because the handler sends it before it tries to switch to TLS.
  EXPECT_EQ(raw.ReadLine(), "220 Ready to start TLS");
  EXPECT_TRUE(raw.WaitClosed());
  // The context is removed on the server's side a moment after the client sees the close, hence
  // the polling.
  EXPECT_TRUE(PxTest::WaitUntil([&] { return server.Contexts().Count() == 0; }));

  // The same server must still work for a client that keeps to the order, so the earlier close
  // affected that one connection only.
  StartTLSClient client;
  client.SetUseTLS(TPxUseTLS::utUseRequireTLS);
  client.SetPort(server.Port());
  client.Session();
  EXPECT_EQ(client.Echo(), "tls:x");
}

TEST_F(SSLServer, SClientStartTLSSmtpAgainstTheExplicitTLSServer) {
  StartTLSServer server(Behaviour::Offers);
  server.Listen();
  // s_client goes through greeting, EHLO and STARTTLS by itself and sends the given input only
  // after the handshake. -crlf turns each "\n" into the CR LF that ends a command line.
  PxTest::ProcessResult r = PxTest::RunProcess(
      {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.Port()),
       "-starttls", "smtp", "-crlf", "-quiet", "-ign_eof", "-CAfile", F("ca.pem"),
       "-verify_return_error", "-verify_hostname", "localhost"},
      "ECHO over tls\nQUIT\n");
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  // The "tls:" prefix is the server's own view that the command came through TLS.
  EXPECT_NE(r.Out.find("250 tls:over tls"), std::string::npos) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("221 bye"), std::string::npos) << r.Out;
}

TEST_F(SSLServer, UseTLSMovesPortsAndNeedsATLSHandler) {
  StartTLSClient client;
  struct Step {
    TPxUseTLS Value;
    std::uint16_t PortBefore;
    std::uint16_t PortAfter;
  };
  using U = TPxUseTLS;
  // A port moves only if it is one of the known ones: 465 becomes 587 for explicit TLS and 587
  // becomes 25 for required TLS, but 2525, chosen by the user, stays.
  const Step steps[] = {
      {U::utUseImplicitTLS, 25, 465}, {U::utNoTLSSupport, 465, 25},  {U::utUseExplicitTLS, 465, 587},
      {U::utUseRequireTLS, 587, 25},  {U::utUseImplicitTLS, 2525, 2525},
  };
  for (const Step& s : steps) {
    // These calls put the client on a value other than the one under test, so that the last
    // SetUseTLS is a real change in each row: normally it starts from required TLS, and for the
    // required row from no TLS. They may move the port, so it is set again just before that call.
    client.SetUseTLS(U::utNoTLSSupport);
    client.SetUseTLS(U::utUseRequireTLS);
    client.SetPort(s.PortBefore);
    if (s.Value == U::utUseRequireTLS) client.SetUseTLS(U::utNoTLSSupport);
    client.SetPort(s.PortBefore);
    client.SetUseTLS(s.Value);
    EXPECT_EQ(client.Port(), s.PortAfter) << static_cast<int>(s.Value) << " from " << s.PortBefore;
  }
  // A plain handler resets the setting and the port.
  client.SetUseTLS(U::utNoTLSSupport);
  client.SetPort(25);
  // Moves 25 to 465 first, so the reset below has both a setting and a port to undo.
  client.SetUseTLS(U::utUseImplicitTLS);
  TPxIOHandlerStack plain;
  client.SetIOHandler(&plain);
  EXPECT_EQ(client.UseTLS(), U::utNoTLSSupport);
  EXPECT_EQ(client.Port(), 25);
  EXPECT_THROW(client.SetUseTLS(U::utUseExplicitTLS), EPxTLSClientSSLIOHandlerRequred);
  // Detaches the handler before "plain" goes out of scope, which happens before the client is
  // destroyed. The cast picks the raw-pointer overload, as a bare nullptr would also fit the
  // owning one.
  client.SetIOHandler(static_cast<TPxIOHandler*>(nullptr));

  // The server: a TLS setting needs a TLS server handler; nothing changes while active.
  StartTLSServer server(Behaviour::Offers);
  server.SetUseTLS(U::utUseImplicitTLS);
  EXPECT_EQ(server.DefaultPort(), 465);
  server.Listen();
  // The value is the one already set, and it is refused all the same while the server is active.
  EXPECT_THROW(server.SetUseTLS(U::utUseImplicitTLS), EPxTLSClientCanNotSetWhileActive);
  server.SetActive(false);
  // Taking the handler away resets the setting, as on the client, and a TLS setting is then
  // refused until a TLS handler is installed.
  server.SetIOHandler(nullptr);
  EXPECT_EQ(server.UseTLS(), U::utNoTLSSupport);
  EXPECT_THROW(server.SetUseTLS(U::utUseExplicitTLS), EPxTLSServerSSLIOHandlerRequired);
}

}  // namespace
}  // namespace Praxo
