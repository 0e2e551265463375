// Ports for tests that must name one before a peer binds it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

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

}  // namespace PxTest
