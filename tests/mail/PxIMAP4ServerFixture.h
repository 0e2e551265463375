// The IMAP4 server of the tests: TPxIMAP4Server on a free loopback port over the example's
// maildir store in a folder of its own (one user, "alice", password with a quote and a
// backslash), and a raw line client that sends tagged commands and collects the answer up to
// its tagged line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../../examples/imapserver/PxIMAP4MaildirStore.h"
#include "PxLineClient.h"
#include "PxPOP3TestServer.h"
#include "PxTestProcess.h"
#include "Protocols/mail/PxIMAP4Server.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxSocketHandle.h"

namespace PxTest {

inline constexpr const char* ImapUser = "alice";
inline constexpr const char* ImapPassword = "p\"w\\x y";

class IMAP4TestServer {
 public:
  IMAP4TestServer() {
    using namespace Praxo;
    Praxo::TPxSocketHandle& binding = Server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    binding.SetPort(0);
    Server.SetDefaultPort(0);
    Server.SetDefaultPassword(ImapPassword);
    Store = std::make_unique<PxIMAP4Example::TMaildirStore>(Dir.File("Maildir"), ImapUser);
    Store->Attach(Server);
  }
  ~IMAP4TestServer() { Server.SetActive(false); }

  void Start() { Server.SetActive(true); }
  /// TLS with the tests' certificate, before Start.
  void EnableTLS(Praxo::TPxUseTLS useTLS = Praxo::TPxUseTLS::utUseExplicitTLS) {
    TLS.SSLOptions().SetCertFile(TestCertificate::Get().Cert());
    TLS.SSLOptions().SetKeyFile(TestCertificate::Get().Key());
    Server.SetIOHandler(&TLS);
    Server.SetUseTLS(useTLS);
  }
  std::uint16_t Port() { return Server.Bindings()[0].Port(); }

  /// Puts a message file into a folder ("" for INBOX) under cur, with maildir flag letters.
  void Deliver(const std::string& folder, const std::string& name, const std::string& data,
               const std::string& flags = "") {
    const std::string base =
        folder.empty() ? Dir.File("Maildir") : Dir.File("Maildir/." + folder);
    std::filesystem::create_directories(base + "/cur");
    std::filesystem::create_directories(base + "/new");
    std::filesystem::create_directories(base + "/tmp");
    WriteFile(base + "/cur/" + name + ":2," + flags, data);
  }

  TempDir Dir;
  Praxo::TPxServerIOHandlerSSLOpenSSL TLS;
  Praxo::TPxIMAP4Server Server;
  std::unique_ptr<PxIMAP4Example::TMaildirStore> Store;
};

/// A raw IMAP4 session: the greeting read on connect, commands tagged a1, a2, ...
class IMAP4Session {
 public:
  explicit IMAP4Session(std::uint16_t port) : Client("127.0.0.1", port) { Greeting = Client.ReadLine(); }

  /// Sends "tag line" and returns every line up to and including the tagged one.
  std::vector<std::string> Cmd(const std::string& line, int timeoutMs = 5000) {
    const std::string tag = "a" + std::to_string(++FCount);
    Client.SendLine(tag + " " + line);
    return Until(tag, timeoutMs);
  }
  /// The lines up to the one that begins with the tag (or a closed or timed-out read).
  std::vector<std::string> Until(const std::string& tag, int timeoutMs = 5000) {
    std::vector<std::string> lines;
    for (;;) {
      std::string l = Client.ReadLine(timeoutMs);
      lines.push_back(l);
      if (l.rfind(tag + " ", 0) == 0 || l == "<closed>" || l == "<timeout>") return lines;
    }
  }
  /// The last line of Cmd.
  std::string Last(const std::string& line) { return Cmd(line).back(); }
  std::string NextTag() const { return "a" + std::to_string(FCount + 1); }
  void Login() { Cmd("LOGIN alice \"p\\\"w\\\\x y\""); }

  LineClient Client;
  std::string Greeting;

 private:
  int FCount = 0;
};

}  // namespace PxTest
