// An xinetd of the test's own: the services given (each a stanza body without its port and
// address), each on a free port of 127.0.0.1, run in the foreground and stopped by its pid.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"

namespace PxServicesTest {

struct XinetdService {
  std::string Name;     ///< the service name (an internal service's name: echo, chargen ...)
  std::string Body;     ///< the stanza's lines besides bind and port
  bool Udp = false;
};

class XinetdPeer {
 public:
  /// wrapper: a command line xinetd's own is appended to (a namespace to run it in).
  explicit XinetdPeer(const std::vector<XinetdService>& services,
                      const std::vector<std::string>& wrapper = {}) {
    std::string conf = "defaults\n{\n  log_type = FILE " + FDir.File("log") + "\n}\n";
    for (const XinetdService& service : services) {
      const std::uint16_t port =
          PxTest::FreeLoopbackPort(service.Udp ? SOCK_DGRAM : SOCK_STREAM);
      FPorts[service.Name + (service.Udp ? "/udp" : "/tcp")] = port;
      conf += "service " + service.Name + "\n{\n" + service.Body + "\n  bind = 127.0.0.1\n  port = " +
              std::to_string(port) + "\n}\n";
    }
    PxTest::WriteFile(FDir.File("xinetd.conf"), conf);
    std::vector<std::string> argv = wrapper;
    for (const std::string& arg : {std::string("/usr/sbin/xinetd"), std::string("-dontfork"),
                                   std::string("-f"), FDir.File("xinetd.conf"),
                                   std::string("-pidfile"), FDir.File("pid")})
      argv.push_back(arg);
    FProcess = std::make_unique<PxTest::BackgroundProcess>(argv);
    // Ready once every service's socket is bound: a TCP port accepts, a UDP port is listed.
    for (const auto& [name, port] : FPorts) {
      const bool udp = name.ends_with("/udp");
      PxTest::WaitUntil([&, port = port] { return udp ? UdpBound(port) : TcpAccepts(port); });
    }
  }

  static bool TcpAccepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  static bool UdpBound(std::uint16_t port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    return PxTest::ReadFile("/proc/net/udp").find(local) != std::string::npos;
  }

  std::uint16_t Port(const std::string& name, bool udp = false) const {
    return FPorts.at(name + (udp ? "/udp" : "/tcp"));
  }
  std::string Log() const { return PxTest::ReadFile(FDir.File("log")); }
  const PxTest::TempDir& Dir() const { return FDir; }

 private:
  PxTest::TempDir FDir;
  std::map<std::string, std::uint16_t> FPorts;
  std::unique_ptr<PxTest::BackgroundProcess> FProcess;
};

/// The stanza body of one of xinetd's own services.
inline std::string InternalService(const std::string& id, bool udp) {
  return std::string("  type = INTERNAL UNLISTED\n  id = ") + id + "\n  socket_type = " +
         (udp ? "dgram\n  protocol = udp\n  wait = yes\n" : "stream\n  protocol = tcp\n  wait = no\n") +
         "  user = root";
}

/// The stanza body of a service that runs a program: for each TCP connection, or (udp) for a
/// datagram, the program getting the service's socket as its standard input and xinetd waiting
/// for it to end.
inline std::string ProgramService(const std::string& server, const std::string& args,
                                  const std::string& user = "nobody", bool udp = false) {
  return std::string("  type = UNLISTED\n  socket_type = ") +
         (udp ? "dgram\n  protocol = udp\n  wait = yes" : "stream\n  protocol = tcp\n  wait = no") +
         "\n  user = " + user + "\n  server = " + server +
         (args.empty() ? "" : "\n  server_args = " + args);
}

}  // namespace PxServicesTest
