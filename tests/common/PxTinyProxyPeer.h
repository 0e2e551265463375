// A tinyproxy of the test's own: loopback only, on a free port, in the foreground, stopped by its
// process id; CONNECT to any port (no ConnectPort lines), and a log that records each request.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"

namespace PxTest {

class TinyProxyPeer {
 public:
  /// basicAuth: "user password" for the Basic credentials the proxy asks for; empty for none.
  /// Waits until the proxy accepts connections.
  explicit TinyProxyPeer(const std::string& basicAuth = {}) {
    FPort = FreeLoopbackPort(SOCK_STREAM);
    WriteFile(FDir.File("tinyproxy.conf"),
              "Port " + std::to_string(FPort) +
                  "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nAllow 127.0.0.1\n" +
                  (basicAuth.empty() ? std::string() : "BasicAuth " + basicAuth + "\n") +
                  "LogLevel Info\nLogFile \"" + FDir.File("tinyproxy.log") + "\"\n");
    FProcess = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", FDir.File("tinyproxy.conf")});
    WaitUntil([&] {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(FPort);
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      return ok;
    });
  }
  std::uint16_t Port() const { return FPort; }
  std::string Log() const { return ReadFile(FDir.File("tinyproxy.log")); }
  /// The log lines that hold the text.
  int Count(const std::string& what) const {
    int n = 0;
    std::istringstream in(Log());
    for (std::string line; std::getline(in, line);)
      if (line.find(what) != std::string::npos) ++n;
    return n;
  }

 private:
  TempDir FDir;
  std::uint16_t FPort = 0;
  std::unique_ptr<BackgroundProcess> FProcess;
};

}  // namespace PxTest
