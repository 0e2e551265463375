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

/// What a peer offers beyond serving its folder read-only over IPv4.
struct FTPServerOptions {
  /// Uploads, renames and deletes allowed.
  bool Writable = false;
  /// vsftpd: TLS with this certificate and key (PEM); AUTH TLS unless ImplicitTLS.
  std::string CertFile;
  std::string KeyFile;
  bool ImplicitTLS = false;
  /// vsftpd: data connections must resume the control connection's TLS session.
  bool RequireTLSReuse = true;
  /// vsftpd: listen on ::1 instead of 127.0.0.1.
  bool IPv6 = false;
  /// Lines added to the configuration as they stand (proftpd: modules and their settings).
  std::string Extra;
};

class FTPServerPeer {
 public:
  /// Serves root (which, with pure-ftpd, must be readable by "nobody"). Raises
  /// std::runtime_error when the server cannot be started or does not listen in time.
  FTPServerPeer(FTPServerKind kind, const std::string& root, const FTPServerOptions& options = {});
  ~FTPServerPeer();
  FTPServerPeer(const FTPServerPeer&) = delete;
  FTPServerPeer& operator=(const FTPServerPeer&) = delete;

  FTPServerKind Kind() const { return FKind; }
  std::string Host() const { return FIPv6 ? "::1" : "127.0.0.1"; }
  std::uint16_t Port() const { return FPort; }
  /// The login the server accepts (vsftpd: anonymous).
  const std::string& User() const { return FUser; }
  const std::string& Password() const { return FPassword; }

 private:
  FTPServerKind FKind;
  TempDir FConfig;
  std::unique_ptr<BackgroundProcess> FProcess;
  std::uint16_t FPort = 0;
  bool FIPv6 = false;
  std::string FUser = "praxo";
  std::string FPassword = "praxo-test";
};

}  // namespace PxTest
