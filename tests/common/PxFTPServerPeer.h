// FTP servers of Debian's as peers: pyftpdlib, vsftpd, proftpd and pure-ftpd, each started in the
// foreground from a configuration of its own in a temporary folder, on a free port of 127.0.0.1,
// serving one folder read-only, and stopped by its process id. vsftpd, proftpd and pure-ftpd
// conflict as packages: scripts/deps unpacks them under PxFTPPeerDir() and they run from there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "PxTestProcess.h"

namespace PxTest {

enum class FTPServerKind { Pyftpdlib, Vsftpd, Proftpd, PureFtpd };

/// "pyftpdlib", "vsftpd", "proftpd", "pure-ftpd".
const char* FTPServerName(FTPServerKind kind);

/// Where scripts/deps unpacks the conflicting servers: $PRAXO_PEERS_DIR or /opt/praxo-peers,
/// one folder per package.
std::string PxFTPPeerDir();

class FTPServerPeer {
 public:
  /// Serves root (which, with pure-ftpd, must be readable by "nobody"). Raises
  /// std::runtime_error when the server cannot be started or does not listen in time.
  FTPServerPeer(FTPServerKind kind, const std::string& root);
  ~FTPServerPeer();
  FTPServerPeer(const FTPServerPeer&) = delete;
  FTPServerPeer& operator=(const FTPServerPeer&) = delete;

  FTPServerKind Kind() const { return FKind; }
  std::string Host() const { return "127.0.0.1"; }
  std::uint16_t Port() const { return FPort; }
  /// The login the server accepts (vsftpd: anonymous).
  const std::string& User() const { return FUser; }
  const std::string& Password() const { return FPassword; }

 private:
  FTPServerKind FKind;
  TempDir FConfig;
  std::unique_ptr<BackgroundProcess> FProcess;
  std::uint16_t FPort = 0;
  std::string FUser = "praxo";
  std::string FPassword = "praxo-test";
};

}  // namespace PxTest
