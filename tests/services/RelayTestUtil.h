// What the SOCKS and port-mapping tests share: raw loopback sockets for hand-made requests and
// refusals, a server started on a free loopback port, and an nginx serving one large file.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "PxNginxPeer.h"
#include "PxTestData.h"
#include "core/PxSocketHandle.h"
#include "system/PxGlobal.h"

namespace RelayTest {

template <class TServer>
std::uint16_t StartOnLoopback(TServer& server, const char* ip = "127.0.0.1") {
  Praxo::TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP(ip);
  binding.SetIPVersion(std::string(ip).find(':') != std::string::npos
                           ? Praxo::TPxIPVersion::Id_IPv6
                           : Praxo::TPxIPVersion::Id_IPv4);
  server.SetDefaultPort(0);
  server.SetActive(true);
  return server.Bindings()[0].Port();
}

/// A connected TCP socket to ip:port (closed when the object goes).
class Socket {
 public:
  explicit Socket(std::uint16_t port, const char* ip = "127.0.0.1") {
    FHandle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    if (::connect(FHandle, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(FHandle);
      FHandle = -1;
    }
  }
  explicit Socket(int handle) : FHandle(handle) {}
  ~Socket() {
    if (FHandle >= 0) ::close(FHandle);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Handle() const { return FHandle; }
  bool Ok() const { return FHandle >= 0; }

  void Send(const std::string& data) const {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(FHandle, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  /// Reads up to count bytes, waiting at most ms for each piece; fewer when the peer closed or
  /// went silent.
  std::string Receive(std::size_t count, int ms = 5000) const {
    std::string got;
    while (got.size() < count) {
      pollfd p{FHandle, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) break;
      char buffer[65536];
      const ssize_t n =
          ::recv(FHandle, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  /// Everything up to the peer's close (within ms of silence).
  std::string ReceiveAll(int ms = 10000) const { return Receive(SIZE_MAX, ms); }
  /// Whether the peer closed (read end of stream or a reset) within ms, with nothing sent.
  bool ClosedWithin(int ms) const {
    pollfd p{FHandle, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    return ::recv(FHandle, &c, 1, 0) <= 0;
  }
  void ShutdownWrite() const { ::shutdown(FHandle, SHUT_WR); }

 private:
  int FHandle = -1;
};

/// A TCP listener on 127.0.0.1 (or another loopback address) on a free port.
class Listener {
 public:
  explicit Listener(const char* ip = "127.0.0.1") {
    FHandle = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(FHandle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    ::bind(FHandle, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FHandle, 16);
    socklen_t length = sizeof a;
    ::getsockname(FHandle, reinterpret_cast<sockaddr*>(&a), &length);
    FPort = ntohs(a.sin_port);
  }
  ~Listener() { ::close(FHandle); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::uint16_t Port() const { return FPort; }
  /// The next connection within ms, or nullptr.
  std::unique_ptr<Socket> Accept(int ms = 10000) const {
    pollfd p{FHandle, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return nullptr;
    return std::make_unique<Socket>(::accept(FHandle, nullptr, nullptr));
  }

 private:
  int FHandle = -1;
  std::uint16_t FPort = 0;
};

inline std::string Port16(std::uint16_t port) {
  return std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

/// An nginx serving /big.bin (20 MB of reproducible bytes) and /small.txt.
class FilePeer {
 public:
  static constexpr std::size_t BigSize = 20 * 1000 * 1000;
  FilePeer() : Peer(std::make_unique<PxTest::NginxPeer>("")) {
    const Praxo::TPxBytes big = PxTest::RandomBytes(BigSize, 54);
    Big.assign(big.begin(), big.end());
    Peer->WriteFile("big.bin", Big);
    Peer->WriteFile("small.txt", "small\n");
  }
  std::uint16_t Port() const { return static_cast<std::uint16_t>(Peer->Port()); }
  std::string URL(const std::string& path) const { return Peer->URL(path); }

  std::unique_ptr<PxTest::NginxPeer> Peer;
  std::string Big;
};

}  // namespace RelayTest
