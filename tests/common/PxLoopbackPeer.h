// A scripted peer for core tests: listens on 127.0.0.1 or ::1 (port 0), accepts one connection
// on a thread of its own and runs a script on it with plain POSIX calls (independent of the code
// under test). Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace PxTest {

// Limits each single wait, not a whole script: the wait for the connection and every poll before a
// receive start a fresh 10 seconds.
inline constexpr int PeerWaitMs = 10000;

class PeerConn {
 public:
  explicit PeerConn(int fd) : FFd(fd) {}
  int Fd() const { return FFd; }

  void Send(const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      // A send may take only part of the data, so the loop goes on from off. MSG_NOSIGNAL turns a
      // connection closed by the client into an error that Send throws, where SIGPIPE would end
      // the test program.
      ssize_t n = ::send(FFd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("peer send failed");
      off += static_cast<std::size_t>(n);
    }
  }
  /// Sends the data one piece after another with a pause between them.
  void SendPieces(const std::string& data, std::size_t pieceSize, int pauseMs) {
    for (std::size_t i = 0; i < data.size(); i += pieceSize) {
      Send(data.substr(i, pieceSize));
      if (pauseMs > 0) Sleep(pauseMs);
    }
  }
  /// Exactly n bytes (or fewer when the client closes).
  std::string Recv(std::size_t n) {
    std::string out;
    while (out.size() < n) {
      if (!WaitReadable(PeerWaitMs)) throw std::runtime_error("peer recv timed out");
      char buf[4096];
      // Asking for no more than is missing leaves later bytes in the socket for the next call.
      // Recv(5000) asks for at most 4096 bytes first and never takes more than 5000 in total.
      ssize_t r = ::recv(FFd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) break;
      out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
  }
  /// One line including its LF.
  std::string RecvLine() {
    std::string out;
    while (out.empty() || out.back() != '\n') {
      std::string c = Recv(1);
      if (c.empty()) break;
      out += c;
    }
    return out;
  }
  /// Everything until the client closes.
  std::string RecvAll() {
    std::string out;
    for (;;) {
      if (!WaitReadable(PeerWaitMs)) throw std::runtime_error("peer recv timed out");
      char buf[4096];
      ssize_t r = ::recv(FFd, buf, sizeof buf, 0);
      if (r <= 0) break;
      out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
  }
  /// Whether anything arrives within ms.
  bool WaitReadable(int ms) {
    pollfd p{FFd, POLLIN, 0};
    // Poll also reports a close or an error, so true does not promise data; the receive that
    // follows then returns 0 or less and ends the caller's loop.
    return ::poll(&p, 1, ms) > 0;
  }
  // Ends only the sending direction: the client sees the end of the stream while the script can
  // still receive.
  void ShutdownWrite() { ::shutdown(FFd, SHUT_WR); }
  void Close() {
    if (FFd >= 0) ::close(FFd);
    // Marks the descriptor as gone, so that the Close after the script does nothing when the
    // script has already closed the connection.
    FFd = -1;
  }
  static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 private:
  int FFd;
};

class LoopbackPeer {
 public:
  using Script = std::function<void(PeerConn&)>;

  explicit LoopbackPeer(Script script, bool ipv6 = false) : FIPv6(ipv6) {
    FListen = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0) throw std::runtime_error("peer socket failed");
    sockaddr_storage ss{};
    socklen_t len;
    if (ipv6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(FListen, 4) != 0)
      throw std::runtime_error("peer bind failed");
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&ss), &len);
    // The bind used port 0, so the number is known only after getsockname has overwritten ss with
    // the address the system chose.
    FPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    // Started last, when the socket already listens and FPort is set: a client may connect as soon
    // as the constructor returns. The thread uses members through this, which is why the peer
    // cannot be copied and is joined before it goes.
    FThread = std::thread([this, script = std::move(script)] {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, PeerWaitMs) <= 0) {
        FError = "peer: no connection";
        return;
      }
      int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        FError = "peer: accept failed";
        return;
      }
      PeerConn conn(fd);
      try {
        script(conn);
      } catch (const std::exception& e) {
        // An exception must not leave the thread function, as that would terminate the program;
        // its text is kept for Error().
        FError = e.what();
      }
      conn.Close();
    });
  }
  ~LoopbackPeer() {
    // The thread polls and accepts on FListen, so it has to finish before the descriptor is
    // closed.
    Join();
    if (FListen >= 0) ::close(FListen);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::uint16_t Port() const { return FPort; }
  std::string Host() const { return FIPv6 ? "::1" : "127.0.0.1"; }
  void Join() {
    if (FThread.joinable()) FThread.join();
  }
  /// The script's failure, if any (read after Join).
  const std::string& Error() const { return FError; }

 private:
  bool FIPv6;
  int FListen = -1;
  std::uint16_t FPort = 0;
  std::thread FThread;
  std::string FError;
};

/// Whether the host can use ::1.
inline bool HasIPv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // A socket of the family can exist without the address being configured, so only the bind
  // decides. Port 0 keeps ports in use from affecting the answer.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace PxTest
