// What the FTP client's tests share: a test CA with a certificate for 127.0.0.1, localhost and ::1,
// a client set up for a peer, files in the served folder and their digests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PxFTPServerPeer.h"
#include "PxTestCertificates.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "Protocols/ftp/PxFTP.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "rtl/PxStreams.h"

namespace PxTest {

/// The test CA of the FTP tests, with a server certificate for localhost, 127.0.0.1 and ::1.
class FTPTestPKI {
 public:
  static const TestCA& Get() {
    static TestCA pki("Praxo FTP Test CA", "DNS:localhost,IP:127.0.0.1,IP:::1");
    return pki;
  }
};

/// The options of a vsftpd with TLS from the test CA.
inline FTPServerOptions TLSOptions(bool writable = true) {
  FTPServerOptions options;
  options.Writable = writable;
  options.CertFile = FTPTestPKI::Get().File("server.pem");
  options.KeyFile = FTPTestPKI::Get().File("server.key");
  return options;
}

/// A client TLS handler that trusts the test CA (and checks the host name).
inline std::unique_ptr<Praxo::TPxSSLIOHandlerSocketOpenSSL> TestTLSHandler() {
  auto tls = std::make_unique<Praxo::TPxSSLIOHandlerSocketOpenSSL>();
  tls->SSLOptions().SetRootCertFile(FTPTestPKI::Get().File("ca.pem"));
  return tls;
}

inline void PointAt(Praxo::TPxFTP& ftp, const FTPServerPeer& peer) {
  ftp.SetHost(peer.Host());
  ftp.SetPort(peer.Port());
  ftp.SetUsername(peer.User());
  ftp.SetPassword(peer.Password());
}

inline std::string Sha256OfFile(const std::string& path) {
  ProcessResult r = RunProcess({"sha256sum", path});
  return r.Out.substr(0, 64);
}

inline std::string Sha256OfBytes(const Praxo::TPxBytes& bytes) {
  TempDir dir;
  WriteFile(dir.File("data"), std::string(bytes.begin(), bytes.end()));
  return Sha256OfFile(dir.File("data"));
}

inline Praxo::TPxBytes StreamBytes(Praxo::TMemoryStream& stream) {
  return Praxo::TPxBytes(stream.Memory(), stream.Memory() + stream.Size());
}

}  // namespace PxTest
