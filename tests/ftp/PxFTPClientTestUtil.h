// What the FTP client's tests share: a test CA with a certificate for 127.0.0.1, localhost and ::1,
// a client set up for a peer, files in the served folder and their digests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PxFTPServerPeer.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "Protocols/ftp/PxFTP.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "rtl/PxStreams.h"

namespace PxTest {

class FTPTestPKI {
 public:
  static const FTPTestPKI& Get() {
    static FTPTestPKI pki;
    return pki;
  }
  std::string File(const std::string& name) const { return FDir.File(name); }

 private:
  FTPTestPKI() {
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", File("ca.key"),
         "-out", File("ca.pem"), "-subj", "/CN=Praxo FTP Test CA", "-days", "30"});
    Run({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", File("server.key"),
         "-out", File("server.csr"), "-subj", "/CN=localhost"});
    WriteFile(File("server.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n");
    Run({"openssl", "x509", "-req", "-in", File("server.csr"), "-CA", File("ca.pem"), "-CAkey",
         File("ca.key"), "-CAcreateserial", "-days", "30", "-extfile", File("server.ext"), "-out",
         File("server.pem")});
  }
  void Run(const std::vector<std::string>& argv) {
    ProcessResult r = RunProcess(argv);
    if (r.ExitCode != 0) ADD_FAILURE() << argv[1] << " failed: " << r.Err;
  }
  TempDir FDir;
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
