// An Apache HTTP server of the test's own: started in the foreground (one process) on a free
// loopback port with a configuration in a temporary folder, stopped by its process id.
#pragma once

#include <memory>
#include <string>

#include "PxTestProcess.h"

namespace PxTest {

class ApachePeer {
 public:
  /// modules: names of the modules to load besides the process model ("auth_digest" loads
  /// mod_auth_digest.so); config: directives added after the server's own. "@DIR@" in config
  /// stands for the peer's folder, which holds htdocs/ as the document root. Waits until the
  /// server accepts connections; throws when it does not start.
  ApachePeer(const std::vector<std::string>& modules, const std::string& config);
  ~ApachePeer();
  ApachePeer(const ApachePeer&) = delete;
  ApachePeer& operator=(const ApachePeer&) = delete;

  int Port() const { return FPort; }
  /// The peer's folder (readable by the server's user); put files there before requests.
  const std::string& Dir() const { return FDir.Path(); }
  /// Writes a file below the folder (its sub-folders made), readable by the server.
  void WriteFile(const std::string& relativePath, const std::string& data) const;
  /// The server's error log so far (for failure messages).
  std::string ErrorLog() const;

 private:
  TempDir FDir;
  int FPort = 0;
  std::unique_ptr<BackgroundProcess> FProcess;
};

/// One HTTP/1.1 exchange over a fresh plain socket to 127.0.0.1 (Connection: close): the request
/// text as given, then everything the server sends until it closes (at most 1 MiB, 10 seconds).
std::string HttpExchange(int port, const std::string& request);

/// The status code of a response text (0 when there is none) and the values of every header of a
/// name (any case), in order.
int HttpStatus(const std::string& response);
std::vector<std::string> HttpHeaderValues(const std::string& response, const std::string& name);

}  // namespace PxTest
