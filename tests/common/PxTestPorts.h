// Ports for tests that must name one before a peer binds it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace PxTest {

/// A port of 127.0.0.1 on which nothing listens: bound to port 0, read and closed again (free a
/// moment ago, for a peer to bind or a client to find unreachable).
inline std::uint16_t FreeLoopbackPort(int socketType = SOCK_DGRAM) {
  int fd = ::socket(AF_INET, socketType, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

/// A port of 127.0.0.1 free for both UDP and TCP a moment ago, for a server that listens on both
/// (0 when none was found in 50 tries).
inline std::uint16_t FreeLoopbackUdpTcpPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const std::uint16_t port = FreeLoopbackPort(SOCK_DGRAM);
    int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool free = ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(tcp);
    if (free) return port;
  }
  return 0;
}

/// Whether a server on 127.0.0.1:port accepts a connection and sends something within 2 s (when
/// firstByte is not 0, a greeting that begins with it, answered with QUIT). For the start-up
/// waits of peers that bind late.
inline bool LoopbackGreets(std::uint16_t port, char firstByte = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[256];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    ok = firstByte == 0 ? got > 0 : got >= 3 && buffer[0] == firstByte;
    if (ok && firstByte != 0) ::send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL);
  }
  ::close(fd);
  return ok;
}

/// Whether a TCP socket of this network namespace listens on 127.0.0.1:port or on every address,
/// read from /proc/net/tcp without connecting (for peers that report their start before they
/// listen, where a probe connection would be taken as a client).
inline bool LoopbackListens(std::uint16_t port) {
  std::FILE* table = std::fopen("/proc/net/tcp", "r");
  if (table == nullptr) return false;
  char line[512];
  bool found = false;
  std::fgets(line, sizeof line, table);  // the heading
  while (!found && std::fgets(line, sizeof line, table) != nullptr) {
    unsigned address = 0, localPort = 0, state = 0;
    if (std::sscanf(line, " %*d: %8X:%4X %*8X:%*4X %2X", &address, &localPort, &state) == 3)
      found = state == 0x0A && localPort == port &&
              (address == 0 || address == htonl(INADDR_LOOPBACK));
  }
  std::fclose(table);
  return found;
}

}  // namespace PxTest
