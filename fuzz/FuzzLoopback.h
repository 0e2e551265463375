// A client session of the fuzz targets that drive a server on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "FuzzCommon.h"
#include "core/PxCustomTCPServer.h"
#include "core/PxSocketHandle.h"

namespace PraxoFuzz {

/// Binds the server to a free port on 127.0.0.1.
inline void ListenOnLoopback(Praxo::TPxCustomTCPServer& server) {
  Praxo::TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetIPVersion(Praxo::TPxIPVersion::Id_IPv4);
  binding.SetPort(0);
  server.SetDefaultPort(0);
}

/// The one server of a fuzz run, made on first use and kept for the whole run.
template <class T>
T& TheServer() {
  static T* server = new T();
  return *server;
}

/// Sends the text, then reads until the server closes; returns what it sent. onRead, when given,
/// sees everything received so far after each read (to act on the server's answers as they come).
inline std::string Session(std::uint16_t port, const std::string& text,
                           const std::function<void(const std::string&)>& onRead = {}) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    PraxoFuzz::Fail("the server takes no connection");
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;  // libFuzzer's timer signal
    if (n <= 0) break;
    at += std::size_t(n);
  }
  std::string got;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // libFuzzer's timer signal interrupts a wait: only the time-out is the server's silence.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) PraxoFuzz::Fail("the server neither answers nor closes", got);
    if (n == 0) break;
    got.append(buffer, std::size_t(n));
    if (onRead) onRead(got);
  }
  ::close(fd);
  return got;
}

}  // namespace PraxoFuzz
