// The client TLS IO handler against openssl s_server and a Python TLS server: verification by
// default and its refusals, SNI, client certificates (PEM with an encrypted key, PKCS#12),
// resumption by a clone, STARTTLS-style upgrades, time-outs and peers that vanish.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "PxTLSFaultPeer.h"
#include "PxTestProcess.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "TLSTestPKI.h"
#include "core/PxExceptionCore.h"
#include "core/PxTCPClient.h"

namespace Praxo {
namespace {

using PxTest::SServer;
using PxTest::TLSTestPKI;

std::string F(const std::string& name) {
  return TLSTestPKI::Get().File(name);
}

// A client with a TLS handler in implicit-TLS mode.
struct TLSClient {
  TPxTCPClient Client;
  TPxSSLIOHandlerSocketOpenSSL* Handler;
  explicit TLSClient(std::uint16_t port, const std::string& host = "localhost") {
    auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
    Handler = handler.get();
    Handler->SetPassThrough(false);
    Handler->SSLOptions().SetRootCertFile(F("ca.pem"));
    Client.SetIOHandler(std::move(handler));
    Client.SetHost(host);
    Client.SetPort(port);
    Client.SetReadTimeout(5000);
  }
  // The Python server's upgrade: in the clear, "STARTTLS" is answered "GO".
  void ConnectInClearAndAskForTLS() {
    Handler->SetPassThrough(true);
    Client.Connect();
    Client.IOHandler()->WriteLn("STARTTLS");
    EXPECT_EQ(Client.IOHandler()->ReadLn(), "GO");
  }
  // s_server -rev answers each line reversed.
  std::string RoundTrip(const std::string& line) {
    Client.IOHandler()->WriteLn(line);
    return Client.IOHandler()->ReadLn();
  }
};

std::string ConnectError(TLSClient& client) {
  try {
    client.Client.Connect();
  } catch (const EPxOpenSSLError& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "connected";
}

class SSLClient : public ::testing::Test {
 protected:
  void SetUp() override {
    PxProtocolsPackage::Startup();
    TLSTestPKI::Get();
  }
};

TEST_F(SSLClient, DefaultsVerifyAndConnectOverTLS12And13) {
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    SServer server(F("server.pem"), F("server.key"), {"-rev", version});
    for (const char* host : {"localhost", "127.0.0.1"}) {
      TLSClient client(server.Port(), host);
      std::vector<std::string> status;
      client.Handler->OnStatusInfo = [&](const std::string& msg) { status.push_back(msg); };
      client.Client.Connect();
      EXPECT_EQ(client.RoundTrip("hello tls"), "slt olleh") << version << " " << host;
      TPxSSLSocket* socket = client.Handler->SSLSocket();
      ASSERT_NE(socket, nullptr);
      EXPECT_EQ(socket->GetSSLCipher()->Version(),
                std::string(version) == "-tls1_2" ? "TLSv1.2" : "TLSv1.3");
      ASSERT_NE(socket->GetPeerCert(), nullptr);
      EXPECT_EQ(socket->GetPeerCert()->Subject().OneLine(), "/CN=localhost");
      bool cipherReported = false;
      for (const std::string& s : status) cipherReported |= s.rfind("Cipher: name = ", 0) == 0;
      EXPECT_TRUE(cipherReported);
      client.Client.Disconnect();
    }
  }
}

TEST_F(SSLClient, RecordsWithoutDataNeverBlockAReadinessCheck) {
  // A TLS 1.3 server sends session tickets after the handshake and then waits for a request:
  // the socket is readable but holds no data. Disconnect's check for a peer close and a timed
  // wait for data must not block on them.
  SServer server(F("server.pem"), F("server.key"), {"-www", "-tls1_3"});
  for (int i = 0; i < 3; ++i) {
    TLSClient client(server.Port());
    client.Client.SetReadTimeout(0);  // no limit of its own
    client.Client.Connect();
    auto start = std::chrono::steady_clock::now();
    PraxoSleep(200);  // the tickets arrive
    EXPECT_FALSE(client.Client.IOHandler()->Readable(300));
    client.Client.Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
}

TEST_F(SSLClient, RefusesBadServersUnlessCheckingIsOff) {
  struct Case {
    const char* Cert;
    const char* Reason;
  };
  const Case cases[] = {
      {"selfsigned", "self-signed certificate"},
      {"expired", "certificate has expired"},
      {"wrongname", "hostname mismatch"},
      {"untrusted", "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SServer server(F(std::string(c.Cert) + ".pem"), F(std::string(c.Cert) + ".key"), {"-rev"});
    {
      TLSClient client(server.Port());
      std::string error = ConnectError(client);
      EXPECT_NE(error.find("Error connecting with SSL."), std::string::npos) << c.Cert << error;
      EXPECT_NE(error.find(c.Reason), std::string::npos) << c.Cert << ": " << error;
      EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
    }
    {
      TLSClient client(server.Port());
      client.Handler->SSLOptions().SetVerifyMode({});
      EXPECT_EQ(ConnectError(client), "connected") << c.Cert;
      EXPECT_EQ(client.RoundTrip("ok"), "ko");
    }
  }
}

TEST_F(SSLClient, VerifyPeerEventSeesTheChainAndMayOverrule) {
  SServer server(F("chained.pem"), F("chained.key"), {"-rev", "-cert_chain", F("intermediate.pem")});
  {
    // Two levels below the root: the chain verifies with the default depth.
    TLSClient client(server.Port());
    std::vector<int> depths;
    client.Handler->OnVerifyPeer = [&](TPxX509* cert, bool ok, int depth, int) {
      EXPECT_NE(cert->Certificate(), nullptr);
      depths.push_back(depth);
      return ok;
    };
    EXPECT_EQ(ConnectError(client), "connected");
    EXPECT_EQ(depths, (std::vector<int>{2, 1, 0}));
  }
  {
    // The application refuses what OpenSSL accepted.
    TLSClient client(server.Port());
    client.Handler->OnVerifyPeer = [](TPxX509*, bool, int depth, int) { return depth > 0; };
    EXPECT_NE(ConnectError(client), "connected");
  }
}

TEST_F(SSLClient, ServerNameIndication) {
  // The default certificate is for another name; only a client that sends "localhost" gets the
  // right one.
  SServer server(F("wrongname.pem"), F("wrongname.key"),
                 {"-rev", "-servername", "localhost", "-cert2", F("server.pem"), "-key2",
                  F("server.key")});
  {
    TLSClient client(server.Port(), "localhost");
    EXPECT_EQ(ConnectError(client), "connected");
  }
  {
    // An address literal sends no name (RFC 6066): the default certificate comes, and fails.
    TLSClient client(server.Port(), "127.0.0.1");
    EXPECT_NE(ConnectError(client).find("IP address mismatch"), std::string::npos);
  }
  {
    // The URL's host names the server even when Host is an address.
    TLSClient client(server.Port(), "127.0.0.1");
    client.Handler->SetURIToCheck("https://localhost:" + std::to_string(server.Port()) + "/x");
    EXPECT_EQ(ConnectError(client), "connected");
  }
}

TEST_F(SSLClient, ClientCertificatesPEMAndPKCS12) {
  SServer server(F("server.pem"), F("server.key"), {"-rev", "-Verify", "1", "-CAfile", F("ca.pem")});
  struct Case {
    const char* Cert;
    const char* Key;
  };
  const Case cases[] = {{"client.pem", "client-enc.key"},
                        {"client.p12", "client.p12"},
                        {"client-legacy.pfx", "client-legacy.pfx"}};
  for (const Case& c : cases) {
    TLSClient client(server.Port());
    client.Handler->SSLOptions().SetCertFile(F(c.Cert));
    client.Handler->SSLOptions().SetKeyFile(F(c.Key));
    int asked = 0;
    client.Handler->OnGetPassword = [&](std::string& password) {
      ++asked;
      password = TLSTestPKI::Password;
    };
    ASSERT_EQ(ConnectError(client), "connected") << c.Cert;
    EXPECT_EQ(client.RoundTrip("with cert"), "trec htiw") << c.Cert;
    EXPECT_GT(asked, 0);
  }
  {
    TLSClient client(server.Port());
    client.Handler->SSLOptions().SetCertFile(F("client.p12"));
    client.Handler->SSLOptions().SetKeyFile(F("client.p12"));
    client.Handler->OnGetPassword = [](std::string& password) { password = "wrong"; };
    std::string error = ConnectError(client);
    EXPECT_EQ(error.rfind("Could not load certificate.", 0), 0u) << error;
  }
  {
    // Without a certificate the server refuses (TLS 1.3 reports it at the first read).
    TLSClient client(server.Port());
    bool refused = ConnectError(client) != "connected";
    if (!refused) {
      try {
        refused = client.RoundTrip("no cert") != "trec on";
      } catch (const std::exception&) {
        refused = true;
      }
    }
    EXPECT_TRUE(refused);
  }
}

// s_server -www answers a request with a page that says whether the session was reused.
std::string WwwPage(TPxTCPClient& client) {
  client.IOHandler()->Write(std::string("GET / HTTP/1.0\r\n\r\n"));
  std::string page;
  try {
    for (int i = 0; i < 1000; ++i) page += client.IOHandler()->ReadLn() + "\n";
  } catch (const EPxConnClosedGracefully&) {
  }
  return page;
}

TEST_F(SSLClient, CloneResumesTheOriginsSession) {
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    SServer server(F("server.pem"), F("server.key"), {"-www", version});
    TLSClient origin(server.Port());
    origin.Client.Connect();
    // The page comes after the TLS 1.3 tickets, which the origin reads with it.
    EXPECT_NE(WwwPage(origin.Client).find("New, "), std::string::npos);
    std::unique_ptr<TPxSSLIOHandlerSocketBase> cloned = origin.Handler->Clone();
    origin.Client.Disconnect();
    auto* clone = dynamic_cast<TPxSSLIOHandlerSocketOpenSSL*>(cloned.get());
    ASSERT_NE(clone, nullptr);
    clone->SetPassThrough(false);
    TPxTCPClient second;
    second.SetIOHandler(clone);
    second.SetHost("127.0.0.1");  // a data channel to an address still checks the origin's name
    second.SetPort(server.Port());
    second.SetReadTimeout(5000);
    second.Connect();
    EXPECT_EQ(PxSSLOpenSSLHeaders::SSL_session_reused(clone->SSLSocket()->Session()), 1) << version;
    std::string page = WwwPage(second);
    EXPECT_NE(page.find("Reused, "), std::string::npos) << version << page;
    second.Disconnect();
    second.SetIOHandler(static_cast<TPxIOHandler*>(nullptr));
  }
}

const char* kPythonServer = R"(
import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
mode = sys.argv[3]
if mode in ('sink', 'stall'):
    ctx.num_tickets = 0  # nothing unread on the client's side when it closes
srv = socket.socket()
srv.bind(('127.0.0.1', 0))
srv.listen(5)
print(srv.getsockname()[1], flush=True)
conn, _ = srv.accept()
if mode == 'starttls':
    f = conn.makefile('rb')
    assert f.readline() == b'STARTTLS\r\n'
    conn.sendall(b'GO\r\n')
    conn = ctx.wrap_socket(conn, server_side=True)
elif mode == 'silent':
    import time
    time.sleep(30)
    sys.exit(0)
else:
    conn = ctx.wrap_socket(conn, server_side=True)
if mode == 'sink':
    # Everything up to the client's close, kept in the file named by the fourth argument.
    with open(sys.argv[4], 'wb') as out:
        while True:
            data = conn.recv(1 << 20)
            if not data:
                break
            out.write(data)
    print('done', flush=True)
    sys.exit(0)
if mode == 'stall':
    import time
    time.sleep(30)
    sys.exit(0)
if mode == 'vanish':
    conn.recv(100)
    conn.close()
    import time
    time.sleep(30)
    sys.exit(0)
f = conn.makefile('rb')
for line in f:
    conn.sendall(line.upper())
    if line.strip() == b'QUIT':
        break
if mode == 'starttls':
    conn = conn.unwrap()
    conn.sendall(b'CLEAR AGAIN\r\n')
conn.close()
)";

std::uint16_t StartPython(PxTest::TempDir& dir, std::unique_ptr<PxTest::BackgroundProcess>& peer,
                          const std::string& mode, const std::string& output = "") {
  PxTest::WriteFile(dir.File("server.py"), kPythonServer);
  std::vector<std::string> args{PxTest::Python, dir.File("server.py"), F("server.pem"),
                                F("server.key"), mode};
  if (!output.empty()) args.push_back(output);
  peer = std::make_unique<PxTest::BackgroundProcess>(args);
  return static_cast<std::uint16_t>(std::stoi("0" + peer->ReadLine()));
}

TEST_F(SSLClient, PythonPeerImplicitAndUpgradeInPlace) {
  PxTest::TempDir dir;
  {
    std::unique_ptr<PxTest::BackgroundProcess> peer;
    TLSClient client(StartPython(dir, peer, "implicit"));
    client.Client.Connect();
    std::string big(15000, 'x');  // two records each way
    EXPECT_EQ(client.RoundTrip(big), std::string(15000, 'X'));
    EXPECT_EQ(client.RoundTrip("quit"), "QUIT");
  }
  {
    std::unique_ptr<PxTest::BackgroundProcess> peer;
    TLSClient client(StartPython(dir, peer, "starttls"));
    client.ConnectInClearAndAskForTLS();
    client.Handler->SetPassThrough(false);
    EXPECT_EQ(client.RoundTrip("secret"), "SECRET");
    EXPECT_EQ(client.RoundTrip("quit"), "QUIT");
    client.Handler->SetPassThrough(true);  // close notification both ways, then plain again
    EXPECT_EQ(client.Client.IOHandler()->ReadLn(), "CLEAR AGAIN");
  }
}

TEST_F(SSLClient, SilentStalledAndVanishingPeers) {
  PxTest::TempDir dir;
  {
    // Connects, never answers the handshake: the read time-out ends it.
    std::unique_ptr<PxTest::BackgroundProcess> peer;
    TLSClient client(StartPython(dir, peer, "silent"));
    client.Client.SetReadTimeout(700);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.Client.Connect(), EPxReadTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  {
    // The handshake completes, then the server says nothing.
    SServer server(F("server.pem"), F("server.key"), {"-rev"});
    TLSClient client(server.Port());
    client.Client.SetReadTimeout(700);
    client.Client.Connect();
    auto start = std::chrono::steady_clock::now();
    // The tickets a TLS 1.3 server sends after the handshake are no data: the line times out.
    EXPECT_EQ(client.Client.IOHandler()->ReadLn(), "");
    EXPECT_TRUE(client.Client.IOHandler()->ReadLnTimedOut());
    EXPECT_THROW(client.Client.IOHandler()->ReadBytes(*std::make_unique<TPxBytes>(), 10),
                 EPxReadTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  {
    // The peer closes abruptly while data goes out: errors, never SIGPIPE.
    std::unique_ptr<PxTest::BackgroundProcess> peer;
    TLSClient client(StartPython(dir, peer, "vanish"));
    client.Client.Connect();
    client.Client.IOHandler()->WriteLn("bye");
    bool failed = false;
    try {
      for (int i = 0; i < 200; ++i) client.Client.IOHandler()->Write(std::string(65536, 'z'));
    } catch (const std::exception&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_NO_THROW(client.Client.Disconnect());
  }
}

TEST_F(SSLClient, AClosedSocketUnderAReaderInsideTheSessionFailsNoLaterCall) {
  // A command client's listening thread reads while its owner closes: Close finds the reader
  // inside the session and leaves the session to it, closing the socket under it. What the
  // reader and then the session's close notification (a later Close, the destructor) meet is
  // a closed socket: failed calls of this library, never an exception through OpenSSL.
  PxTest::TempDir dir;
  std::unique_ptr<PxTest::BackgroundProcess> peer;
  TLSClient client(StartPython(dir, peer, "implicit"));
  std::mutex lock;
  std::condition_variable changed;
  bool readerInside = false, closed = false;
  std::thread::id readerId;
  // The reader holds the session while OpenSSL reports the server's session tickets to it.
  client.Handler->OnStatusInfoEx = [&](TPxSSLIOHandlerSocketOpenSSL*, const SSL*, int, int,
                                       const std::string&, const std::string&) {
    std::unique_lock held(lock);
    if (std::this_thread::get_id() != readerId || readerInside) return;
    readerInside = true;
    changed.notify_all();
    changed.wait_for(held, std::chrono::seconds(10), [&] { return closed; });
  };
  client.Client.Connect();
  std::string outcome = "read";
  std::thread reader([&] {
    {
      std::lock_guard held(lock);
      readerId = std::this_thread::get_id();
    }
    try {
      client.Client.IOHandler()->ReadLn();
    } catch (const std::exception& e) {
      outcome = e.what();
    }
  });
  bool entered;
  {
    std::unique_lock held(lock);
    entered = changed.wait_for(held, std::chrono::seconds(10), [&] { return readerInside; });
  }
  EXPECT_TRUE(entered);
  EXPECT_NO_THROW(client.Client.IOHandler()->Close());
  {
    std::lock_guard held(lock);
    closed = true;
    changed.notify_all();
  }
  reader.join();
  EXPECT_EQ(outcome, "Disconnected.");
  EXPECT_NO_THROW(client.Client.IOHandler()->Close());
  EXPECT_NO_THROW(client.Client.Disconnect());
}

TEST_F(SSLClient, EveryByteOfAWriteArrivesBeforeTheCloseAndAStallTimesOut) {
  // A write goes out as records gathered into larger sends: a close right after the last write
  // still finds every byte sent, in order, whatever the size (below a record, one record, one
  // upload block, many gathered sends and a part of one).
  PxTest::TempDir dir;
  for (std::size_t size : {std::size_t{1}, std::size_t{16384}, std::size_t{65536},
                           std::size_t{(5u << 20) + 1234}}) {
    std::unique_ptr<PxTest::BackgroundProcess> peer;
    TLSClient client(StartPython(dir, peer, "sink", dir.File("got.bin")));
    client.Client.Connect();
    std::string data(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : data) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    client.Client.IOHandler()->Write(TPxBytes(data.begin(), data.end()));
    client.Client.Disconnect();
    EXPECT_EQ(peer->ReadLine(), "done") << size;
    const std::string got = PxTest::ReadFile(dir.File("got.bin"));
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == data) << size;
  }
  {
    // A peer that never reads: once the socket buffers are full, the send time-out ends the
    // write.
    std::unique_ptr<PxTest::BackgroundProcess> peer;
    TLSClient client(StartPython(dir, peer, "stall"));
    client.Client.SetReadTimeout(700);
    client.Client.Connect();
    const TPxBytes block(1 << 20, 'b');
    auto start = std::chrono::steady_clock::now();
    bool failed = false;
    try {
      for (int i = 0; i < 256; ++i) client.Client.IOHandler()->Write(block);
    } catch (const EPxException&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NO_THROW(client.Client.Disconnect());
  }
}

// What the read reports after data, with and without a read time-out (a timed read looks at
// the session first, and what that look meets must not be lost).
std::string FaultAfterData(TLSClient& client) {
  try {
    TPxBytes rest;
    client.Client.IOHandler()->ReadBytes(rest, 1);
    return "read on";
  } catch (const EPxConnClosedGracefully&) {
    return "graceful close";
  } catch (const EPxOpenSSLError& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

TEST_F(SSLClient, ForgedRecordsAndAlertsAfterDataAreRaisedWhateverTheTimeOut) {
  PxTest::TLSFaultPeer peer(F("server.pem"), F("server.key"));
  struct Case {
    const char* Path;
    const char* Text;
  };
  const Case cases[] = {{"/forge", "decryption failed or bad record mac"},
                        {"/alert", "sslv3 alert bad record mac"}};
  for (const Case& c : cases) {
    for (int timeout : {0, 5000}) {
      TLSClient client(peer.Port());
      client.Client.SetReadTimeout(timeout);
      client.Client.Connect();
      client.Client.IOHandler()->Write(std::string("GET ") + c.Path + " HTTP/1.1\r\n\r\n");
      EXPECT_EQ(client.Client.IOHandler()->ReadLn(), "HTTP/1.1 200 OK");
      EXPECT_EQ(client.Client.IOHandler()->ReadLn(), "Connection: close");
      EXPECT_EQ(client.Client.IOHandler()->ReadLn(), "");
      TPxBytes body;
      client.Client.IOHandler()->ReadBytes(body, 10);
      EXPECT_EQ(std::string(body.begin(), body.end()), "0123456789");
      const std::string outcome = FaultAfterData(client);
      EXPECT_NE(outcome.find(c.Text), std::string::npos)
          << c.Path << " time-out " << timeout << ": " << outcome;
    }
  }
}

TEST_F(SSLClient, CertificateRequiredAlertReachesTheCaller) {
  // A TLS 1.3 server that wants a client certificate says so after the client's handshake has
  // ended: the client meets the alert at its first read.
  SServer server(F("server.pem"), F("server.key"),
                 {"-rev", "-tls1_3", "-Verify", "1", "-CAfile", F("ca.pem")});
  for (int timeout : {0, 5000}) {
    TLSClient client(server.Port());
    client.Client.SetReadTimeout(timeout);
    client.Client.Connect();
    client.Client.IOHandler()->WriteLn("no cert");
    const std::string outcome = FaultAfterData(client);
    EXPECT_NE(outcome.find("certificate required"), std::string::npos)
        << "time-out " << timeout << ": " << outcome;
  }
}

TEST_F(SSLClient, PassThroughWithoutOpenSSLAndRegistration) {
  // The package registers the OpenSSL pair once and a TLS handler for clients that need one.
  ASSERT_EQ(PxSSL::GSSLRegistry().Count(), 1);
  EXPECT_EQ(PxSSL::GSSLRegistry().GetItem(0).ProductName, "OpenSSL");
  auto made = TPxIOHandler::TryMakeIOHandler<TPxSSLIOHandlerSocketBase>();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->PassThrough());
  EXPECT_FALSE(made->IsPeer());

  // A plain session works without OpenSSL; entering TLS then fails with the library's text.
  PxTest::TempDir dir;
  PxSSLOpenSSL::UnLoadOpenSSLLibrary();
  PxSSLOpenSSLHeaders::PxOpenSSLSetLibPath(dir.Path());
  std::unique_ptr<PxTest::BackgroundProcess> peer;
  TLSClient client(StartPython(dir, peer, "starttls"));
  client.ConnectInClearAndAskForTLS();
  try {
    client.Handler->SetPassThrough(false);
    ADD_FAILURE();
  } catch (const EPxOSSLCouldNotLoadSSLLibrary& e) {
    EXPECT_EQ(e.Message(), "Could not load SSL library.");
  }
  PxSSLOpenSSLHeaders::PxOpenSSLSetLibPath("");
}

}  // namespace
}  // namespace Praxo
