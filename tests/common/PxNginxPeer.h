// An nginx of the test's own: one process in the foreground on a free loopback port, with a
// configuration and document root in a temporary folder, stopped by its process id.
#pragma once

#include <memory>
#include <string>

#include "PxTestProcess.h"

namespace PxTest {

class NginxPeer {
 public:
  /// serverConfig: directives inside the server block ("@DIR@" stands for the peer's folder,
  /// whose htdocs/ is the document root). The access log (log()) records per request
  /// "$connection $request_method $request_uri $status $request_length "$http_authorization"
  /// "$http_proxy_authorization"" (a header not sent is logged as "-"). Waits until the server
  /// accepts connections; throws when it does not start. With tls the port speaks TLS
  /// (serverConfig then names ssl_certificate and ssl_certificate_key).
  explicit NginxPeer(const std::string& serverConfig, bool tls = false);
  ~NginxPeer();
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  int Port() const { return FPort; }
  /// http://127.0.0.1:port + path (https:// for a TLS peer).
  std::string URL(const std::string& path) const;
  const std::string& Dir() const { return FDir.Path(); }
  /// Writes a file below htdocs/.
  void WriteFile(const std::string& relativePath, const std::string& data) const;
  std::string AccessLog() const;
  std::string ErrorLog() const;

 private:
  TempDir FDir;
  int FPort = 0;
  bool FTLS = false;
  std::unique_ptr<BackgroundProcess> FProcess;
};

}  // namespace PxTest
