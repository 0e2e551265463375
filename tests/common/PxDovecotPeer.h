// A dovecot of the test program's own: one master started from a configuration in a temporary
// folder, with IMAP and POP3 listeners on free loopback ports (STARTTLS and STLS with a
// throw-away certificate), users from a passwd-file and maildirs owned by an unprivileged uid.
// One peer serves the whole test program (Get); it is stopped by its process id at exit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PxTestProcess.h"

namespace PxTest {

class DovecotPeer {
 public:
  /// The users every peer knows (user name, password); the third password holds a double quote
  /// and a backslash.
  struct User {
    std::string Name;
    std::string Password;
  };
  static const std::vector<User>& Users();

  /// The program's peer, started on first use; throws when dovecot does not start.
  static DovecotPeer& Get();
  ~DovecotPeer();
  DovecotPeer(const DovecotPeer&) = delete;
  DovecotPeer& operator=(const DovecotPeer&) = delete;

  std::uint16_t ImapPort() const { return FImapPort; }
  std::uint16_t Pop3Port() const { return FPop3Port; }
  /// The CA file that verifies the peer's certificate (issued for localhost and 127.0.0.1).
  std::string CAFile() const { return FDir.File("cert.pem"); }
  /// The user's maildir (cur/, new/, tmp/), owned by the peer's mail uid.
  std::string Maildir(const std::string& user) const;
  /// Puts a message into the user's INBOX (new/), owned by the mail uid, and returns its path.
  std::string Deliver(const std::string& user, const std::string& message) const;
  /// Removes every message of the user's maildir and dovecot's index files for it.
  void Empty(const std::string& user) const;
  std::string Log() const;

 private:
  DovecotPeer();
  TempDir FDir;
  std::uint16_t FImapPort = 0;
  std::uint16_t FPop3Port = 0;
  std::unique_ptr<BackgroundProcess> FProcess;
};

}  // namespace PxTest
