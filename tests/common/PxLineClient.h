// A plain socket client that speaks lines to a server under test (independent of the code under
// test), and a count of the process's threads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace PxTest {

/// The number of threads of this process now.
inline int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

/// A blocking client socket with a time limit on every read; the test peer of the servers.
class LineClient {
 public:
  LineClient() = default;
  LineClient(const std::string& ip, std::uint16_t port) { Connect(ip, port); }
  ~LineClient() { Close(); }
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool Connect(const std::string& ip, std::uint16_t port) {
    bool v6 = ip.find(':') != std::string::npos;
    FFd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0) return false;
    int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      ::inet_pton(AF_INET6, ip.c_str(), &a.sin6_addr);
      rc = ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
      rc = ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) Close();
    return rc == 0;
  }

  bool IsOpen() const { return FFd >= 0; }
  int Fd() const { return FFd; }

  bool Send(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(FFd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool SendLine(const std::string& line) { return Send(line + "\r\n"); }

  /// The next line without its CR LF; "<closed>" when the peer closed, "<timeout>" after the limit.
  std::string ReadLine(int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      std::size_t lf = FPending.find('\n');
      if (lf != std::string::npos) {
        std::string line = FPending.substr(0, lf);
        FPending.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return "<timeout>";
      pollfd item{FFd, POLLIN, 0};
      if (::poll(&item, 1, left) <= 0) continue;
      char buffer[65536];
      ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
      if (n <= 0) return "<closed>";
      FPending.append(buffer, static_cast<std::size_t>(n));
    }
  }

  /// The next count bytes as they come (lines included); fewer when the peer closes or the
  /// limit passes first.
  std::string ReadBytes(std::size_t count, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (FPending.size() < count) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) break;
      pollfd item{FFd, POLLIN, 0};
      if (::poll(&item, 1, left) <= 0) continue;
      char buffer[65536];
      ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      FPending.append(buffer, static_cast<std::size_t>(n));
    }
    std::string bytes = FPending.substr(0, count);
    FPending.erase(0, bytes.size());
    return bytes;
  }

  /// True when the peer closes (or resets) within the limit, with nothing more to read.
  bool WaitClosed(int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      pollfd item{FFd, POLLIN, 0};
      if (::poll(&item, 1, 50) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
    return false;
  }

  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd = -1;
  std::string FPending;
};

}  // namespace PxTest
