// An aiosmtpd server (Debian's python3-aiosmtpd) of the test's own on a free loopback port, run
// by tests/common/aiosmtpd_peer.py: it hands every delivered message (envelope, DATA bytes, TLS
// state and login) back to the test. Started and stopped by its process id.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PxTestProcess.h"

namespace PxTest {

class AiosmtpdPeer {
 public:
  struct Options {
    bool TLS = false;              ///< offer STARTTLS (a throw-away certificate for localhost)
    bool RequireStartTLS = false;  ///< refuse mail commands before STARTTLS
    std::string User;              ///< accept AUTH PLAIN and LOGIN for User:Password
    std::string Password;
    std::vector<std::string> Refused;  ///< recipients refused with 550 5.1.1
  };
  /// One delivered message as the server's handler saw it.
  struct Delivery {
    std::string MailFrom;
    std::vector<std::string> Recipients;
    std::string Data;  ///< the DATA bytes with the dot-stuffing undone, without the "." line
    bool TLS = false;
    std::string Login;  ///< the authenticated user, empty when none
  };

  AiosmtpdPeer() : AiosmtpdPeer(Options{}) {}
  explicit AiosmtpdPeer(const Options& options);
  ~AiosmtpdPeer();
  AiosmtpdPeer(const AiosmtpdPeer&) = delete;
  AiosmtpdPeer& operator=(const AiosmtpdPeer&) = delete;

  std::uint16_t Port() const { return FPort; }
  /// The CA file that verifies the certificate of a TLS peer.
  std::string CAFile() const { return FDir.File("cert.pem"); }
  /// The next delivered message; false when none came within the limit.
  bool Next(Delivery& delivery, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  TempDir FDir;
  std::uint16_t FPort = 0;
  std::unique_ptr<BackgroundProcess> FProcess;
};

}  // namespace PxTest
