// An inn2 news server of the test program's own: innd in the foreground from an INNCONF tree in
// a temporary folder (its own paths, port and bindaddress 127.0.0.1), with an active file of
// control, control.cancel, junk and the test groups and an empty history made by makedbz -i, all
// owned by news. Readers go on to nnrpd on the same port with MODE READER; innd itself takes
// IHAVE and the streaming commands from 127.0.0.1. The group secret.group is readable only after
// AUTHINFO as reader (readers.conf), and nnrpd offers STARTTLS with a throw-away certificate.
// One peer serves the whole test program (Get); it is stopped with ctlinnd shutdown, then by
// its process id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "PxTestProcess.h"

namespace PxTest {

class InnPeer {
 public:
  /// The program's peer, started on first use; throws when innd does not start.
  static InnPeer& Get();
  ~InnPeer();
  InnPeer(const InnPeer&) = delete;
  InnPeer& operator=(const InnPeer&) = delete;

  std::uint16_t Port() const { return FPort; }
  /// The CA file that verifies nnrpd's certificate (issued for localhost and 127.0.0.1).
  std::string CAFile() const { return FDir.File("etc/cert.pem"); }
  static const char* User() { return "reader"; }
  static const char* Password() { return "r3ader pass"; }
  /// Groups readable without a login; secret.group needs one.
  static const char* Group() { return "test.one"; }
  static const char* SecondGroup() { return "test.two"; }
  static const char* SecretGroup() { return "secret.group"; }
  std::string Log() const;

 private:
  InnPeer();
  void Shutdown();
  TempDir FDir;
  std::uint16_t FPort = 0;
  std::unique_ptr<BackgroundProcess> FProcess;
};

}  // namespace PxTest
