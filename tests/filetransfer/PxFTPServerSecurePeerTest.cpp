// The server's TLS commands with real clients: lftp with private data connections and CCC, lftp
// and the library's own client copying between two servers (site to site) over TLS data
// connections by SSCN and by CPSV.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../ftp/PxFTPClientTestUtil.h"
#include "PxFTPServerFixture.h"
#include "Protocols/filetransfer/PxFTPServer.h"
#include "Protocols/filetransfer/PxUserAccounts.h"
#include "Protocols/ftp/PxFTP.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "PxTestData.h"
#include "PxTestProcess.h"

using namespace Praxo;
using namespace PxTest;

namespace {

constexpr const char* User = "bob";
constexpr const char* Password = "s3cret";

/// A server with explicit TLS (the test CA's certificate for 127.0.0.1 and ::1) over a folder
/// of its own, on one free port of both loopback addresses.
class SecureServer {
 public:
  explicit SecureServer(bool permitCCC = false) {
    Files = std::make_unique<PraxoExample::TRootedFileSystem>(Root.Path());
    TPxUserAccount* account = Users.Accounts().Add();
    account->SetUserName(User);
    account->SetPassword(Password);
    Handler.SSLOptions().SetCertFile(FTPTestPKI::Get().File("server.pem"));
    Handler.SSLOptions().SetKeyFile(FTPTestPKI::Get().File("server.key"));
    Server.SetIOHandler(&Handler);
    Server.SetUseTLS(TPxUseTLS::utUseExplicitTLS);
    Server.FTPSecurityOptions().InvalidPassDelay = 0;
    Server.FTPSecurityOptions().PermitCCC = permitCCC;
    Server.SetFTPFileSystem(Files.get());
    Server.SetUserAccounts(&Users);
    Port = PxFTPTest::ListenOnLoopback(Server, true);
  }
  ~SecureServer() {
    Server.SetActive(false);
    Server.SetIOHandler(nullptr);
  }
  std::string File(const std::string& name) const { return Root.File(name); }
  std::string Url(const std::string& host, const std::string& path) const {
    const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return std::string("ftp://") + User + ":" + Password + "@" + name + ":" +
           std::to_string(Port) + "/" + path;
  }

  TempDir Root;
  std::unique_ptr<PraxoExample::TRootedFileSystem> Files;
  TPxUserManager Users;
  TPxServerIOHandlerSSLOpenSSL Handler;
  TPxFTPServer Server;
  std::uint16_t Port = 0;
};

/// lftp that trusts the test CA and refuses to go on without TLS.
ProcessResult Lftp(const std::string& script, const std::vector<std::string>& before = {}) {
  std::vector<std::string> argv = {"lftp", "-d"};
  argv.insert(argv.end(), before.begin(), before.end());
  argv.insert(argv.end(),
              {"-e",
               "set net:max-retries 1; set net:timeout 20; set cmd:fail-exit yes; "
               "set ssl:ca-file " +
                   FTPTestPKI::Get().File("ca.pem") +
                   "; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; "
                   "set ftp:ssl-protect-list yes; " +
                   script + "; quit"});
  return RunProcess(argv, {}, std::chrono::seconds(120));
}

std::string Random(std::size_t size, std::uint32_t seed) {
  return Text(RandomBytes(size, seed));
}

}  // namespace

TEST(PxFTPServerSecurePeer, LftpProtectsDataAndClearsTheControlChannelOnlyWhenPermitted) {
  for (bool permit : {true, false}) {
    SCOPED_TRACE(permit ? "CCC permitted" : "CCC refused");
    SecureServer server(permit);
    TempDir local;
    const std::string data = Random(1024 * 1024 + 7, permit ? 1 : 2);
    WriteFile(local.File("up.bin"), data);
    ProcessResult r = Lftp("set ftp:ssl-use-ccc yes; put " + local.File("up.bin") +
                               " -o up.bin; get up.bin -o " + local.File("back.bin") + "; ls",
                           {"-u", std::string(User) + "," + Password, "-p",
                            std::to_string(server.Port), "127.0.0.1"});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    const std::string all = r.Out + r.Err;
    EXPECT_NE(all.find("200 PROT Command OK. Using Private data connection"), std::string::npos)
        << all;
    EXPECT_NE(all.find("---> CCC"), std::string::npos) << all;
    EXPECT_NE(all.find(permit ? "200 Command channel switched to clear-text."
                              : "534 Clear command channel is not permitted."),
              std::string::npos)
        << all;
    EXPECT_TRUE(ReadFile(server.File("up.bin")) == data) << ReadFile(server.File("up.bin")).size();
    EXPECT_TRUE(ReadFile(local.File("back.bin")) == data)
        << ReadFile(local.File("back.bin")).size();
    EXPECT_NE(r.Out.find(" up.bin"), std::string::npos) << r.Out;
  }
}

namespace {

// After CCC's 200 the client either starts the closure (as lftp does) or waits for the server's
// close notification before answering it; both go on in the clear.
const char* CccClient = R"PY(
import socket, ssl, sys
port, ca, user, password, first = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] == "client"
raw = socket.create_connection(("127.0.0.1", port), timeout=20)
lines = raw.makefile("rb")
def reply(f):
    line = f.readline()
    while line[3:4] == b"-":
        line = f.readline()
    return line.decode().strip()
print(reply(lines))
raw.sendall(b"AUTH TLS\r\n")
print(reply(lines))
context = ssl.create_default_context(cafile=ca)
tls = context.wrap_socket(raw, server_hostname="127.0.0.1")
secure = tls.makefile("rb")
for command in ("USER " + user, "PASS " + password, "PBSZ 0", "CCC"):
    tls.sendall((command + "\r\n").encode())
    print(reply(secure))
if not first:
    print("server's close notification:", tls.recv(100) == b"")
plain = tls.unwrap()
plain.sendall(b"NOOP\r\n")
print("clear:", reply(plain.makefile("rb")))
)PY";

}  // namespace

TEST(PxFTPServerSecurePeer, AClientGoesOnInTheClearAfterCCCWhicheverSideClosesFirst) {
  SecureServer server(true);
  for (const char* first : {"client", "server"}) {
    SCOPED_TRACE(first);
    ProcessResult r = RunPython(CccClient, {std::to_string(server.Port),
                                            FTPTestPKI::Get().File("ca.pem"), User, Password, first});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("200 Command channel switched to clear-text."), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("clear: 200 NOOP Command successful."), std::string::npos) << r.Out;
    if (std::string(first) == "server") {
      EXPECT_NE(r.Out.find("server's close notification: True"), std::string::npos) << r.Out;
    }
  }
}

TEST(PxFTPServerSecurePeer, LftpCopiesBetweenTwoServersOverTLSByCPSVAndBySSCN) {
  // Over IPv4 lftp has the passive server connect as TLS client (CPSV); over IPv6, where CPSV
  // cannot name the address, it switches the passive server to the client role with SSCN.
  struct Case {
    const char* Host;
    const char* Expected;
  };
  for (const Case& c : {Case{"127.0.0.1", "---> CPSV"}, Case{"::1", "200 SSCN:CLIENT METHOD"}}) {
    SCOPED_TRACE(c.Host);
    SecureServer from, to;
    const std::string data = Random(3 * 1024 * 1024 + 11, 3);
    WriteFile(from.File("src.bin"), data);
    ProcessResult r =
        Lftp("set ftp:use-fxp yes; set ftp:ssl-protect-fxp yes; get " +
             from.Url(c.Host, "src.bin") + " -o " + to.Url(c.Host, "copy.bin"));
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_NE(r.Err.find(c.Expected), std::string::npos) << r.Err;
    EXPECT_TRUE(ReadFile(to.File("copy.bin")) == data) << ReadFile(to.File("copy.bin")).size();
  }
}

namespace {

/// The library's client logged in to a server with TLS on the control and data connections.
class SecureClient {
 public:
  explicit SecureClient(const SecureServer& server, const std::string& host = "127.0.0.1",
                        bool useCCC = false) {
    Tls = TestTLSHandler();
    Ftp.SetIOHandler(Tls.get());
    Ftp.SetUseTLS(TPxUseTLS::utUseRequireTLS);
    Ftp.SetHost(host);
    if (host.find(':') != std::string::npos) Ftp.SetIPVersion(TPxIPVersion::Id_IPv6);
    Ftp.SetPort(server.Port);
    Ftp.SetUsername(User);
    Ftp.SetPassword(Password);
    Ftp.SetDataPortProtection(TPxFTPDataPortSecurity::ftpdpsPrivate);
    Ftp.SetUseCCC(useCCC);
    Ftp.SetPassive(true);
    Ftp.SetTransferType(TPxFTPTransferType::ftBinary);
    Ftp.Connect();
  }
  ~SecureClient() { Ftp.Disconnect(); }
  /// Drops SSCN from what the server offered, so that a copy takes the CPSV way.
  void ForgetSSCN() {
    for (int i = Ftp.Capabilities().Count() - 1; i >= 0; --i)
      if (SameText(Trim(Ftp.Capabilities()[i]), "SSCN")) Ftp.Capabilities().Delete(i);
  }
  std::unique_ptr<TPxSSLIOHandlerSocketOpenSSL> Tls;
  TPxFTP Ftp;
};

}  // namespace

TEST(PxFTPServerSecurePeer, TheClientCopiesSiteToSiteBySSCNAndByCPSV) {
  struct Case {
    const char* Name;
    const char* Host;
    bool ForgetSSCN;
  };
  for (const Case& c : {Case{"SSCN over IPv4", "127.0.0.1", false},
                        Case{"SSCN over IPv6", "::1", false},
                        Case{"CPSV", "127.0.0.1", true}}) {
    SCOPED_TRACE(c.Name);
    SecureServer one, two;
    const std::string data = Random(2 * 1024 * 1024 + 3, 4);
    WriteFile(one.File("src.bin"), data);
    SecureClient a(one, c.Host), b(two, c.Host);
    if (c.ForgetSSCN) {
      a.ForgetSSCN();
      b.ForgetSSCN();
    }
    // one -> two by upload, then two -> one by download under another name.
    a.Ftp.SiteToSiteUpload(b.Ftp, "src.bin", "copy.bin");
    EXPECT_TRUE(ReadFile(two.File("copy.bin")) == data) << ReadFile(two.File("copy.bin")).size();
    a.Ftp.SiteToSiteDownload(b.Ftp, "copy.bin", "back.bin");
    EXPECT_TRUE(ReadFile(one.File("back.bin")) == data) << ReadFile(one.File("back.bin")).size();
    EXPECT_EQ(a.Ftp.SSCNOn(), !c.ForgetSSCN);
    // Both sessions go on.
    a.Ftp.Noop();
    b.Ftp.Noop();
  }
}

TEST(PxFTPServerSecurePeer, TheClientClearsTheControlChannelWhenPermitted) {
  for (bool permit : {true, false}) {
    SCOPED_TRACE(permit ? "CCC permitted" : "CCC refused");
    SecureServer server(permit);
    SecureClient client(server, "127.0.0.1", true);
    const TPxBytes data = RandomBytes(500000, 6);
    TMemoryStream up;
    Fill(up, data);
    client.Ftp.Put(up, "ccc.bin");
    EXPECT_EQ(client.Ftp.UsingCCC(), permit);
    EXPECT_TRUE(ReadFile(server.File("ccc.bin")) == Text(data));
    TMemoryStream down;
    client.Ftp.Get("ccc.bin", down);
    EXPECT_TRUE(StreamText(down) == Text(data));
    client.Ftp.Noop();
  }
}
