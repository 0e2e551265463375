// The FTP server under test: TPxFTPServer over the example's rooted file system, on free ports of
// 127.0.0.1 and ::1, with a canary file outside the served root; and a raw control-connection
// client that reads whole replies.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../examples/ftpserver/RootedFileSystem.h"
#include "Protocols/filetransfer/PxFTPServer.h"
#include "Protocols/filetransfer/PxUserAccounts.h"
#include "PxLineClient.h"
#include "PxTestProcess.h"

namespace PxFTPTest {

using namespace Praxo;

inline constexpr const char* CanaryText = "canary: must never be read or changed";
inline constexpr const char* FTPUser = "bob";
inline constexpr const char* FTPPassword = "s3cret pass";

/// One reply: the code and every line as sent (without CR LF).
struct Reply {
  int Code = 0;
  std::vector<std::string> Lines;
  std::string Last() const { return Lines.empty() ? std::string() : Lines.back(); }
  std::string Text() const {
    std::string text;
    for (const auto& line : Lines) text += line + "\n";
    return text;
  }
};

/// A control connection of the test's own: raw lines out, whole replies in.
class RawClient {
 public:
  RawClient(const std::string& ip, std::uint16_t port) : FClient(ip, port) {}
  bool IsOpen() const { return FClient.IsOpen(); }
  PxTest::LineClient& Line() { return FClient; }

  Reply Read(int timeoutMs = 5000) {
    Reply reply;
    std::string first = FClient.ReadLine(timeoutMs);
    reply.Lines.push_back(first);
    if (first.size() < 3 || first[0] < '0' || first[0] > '9') return reply;
    reply.Code = std::atoi(first.substr(0, 3).c_str());
    if (first.size() > 3 && first[3] == '-') {
      const std::string end = first.substr(0, 3) + " ";
      for (int i = 0; i < 10000; ++i) {
        std::string line = FClient.ReadLine(timeoutMs);
        reply.Lines.push_back(line);
        if (line.rfind(end, 0) == 0 || line == first.substr(0, 3) || line == "<closed>" ||
            line == "<timeout>")
          break;
      }
    }
    return reply;
  }
  Reply Cmd(const std::string& line) {
    FClient.SendLine(line);
    return Read();
  }
  bool Send(const std::string& bytes) { return FClient.Send(bytes); }
  /// Whether the server closed the connection (within the time).
  bool Closed(int timeoutMs = 3000) { return FClient.ReadLine(timeoutMs) == "<closed>"; }
  void Login(const std::string& user = "anonymous", const std::string& password = "me@here") {
    Read();  // greeting
    Cmd("USER " + user);
    Reply r = Cmd("PASS " + password);
    EXPECT_EQ(r.Code, 230) << r.Text();
  }

 private:
  PxTest::LineClient FClient;
};

/// A TCP connection from the given source address; -1 when it cannot be made.
inline int ConnectFrom(const std::string& source, const std::string& ip, std::uint16_t port) {
  const bool v6 = ip.find(':') != std::string::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    if (!source.empty()) {
      ::inet_pton(AF_INET6, source.c_str(), &a.sin6_addr);
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ::inet_pton(AF_INET6, ip.c_str(), &a.sin6_addr);
    a.sin6_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (!source.empty()) {
      ::inet_pton(AF_INET, source.c_str(), &a.sin_addr);
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

/// Everything until the peer closes (within the socket's time-out).
inline std::string ReadAll(int fd) {
  std::string data;
  char buffer[256];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

/// Waits until a download stalls because this side stopped reading: the bytes waiting on fd
/// stay the same for a while (the server's side of the connection is then full, whatever the
/// buffers' sizes). Bounded at ten seconds.
inline void WaitUntilStalled(int fd) {
  int last = -1;
  int still = 0;
  for (int i = 0; i < 200 && still < 6; ++i) {
    ::usleep(50 * 1000);
    int waiting = 0;
    ::ioctl(fd, FIONREAD, &waiting);
    still = waiting == last ? still + 1 : 0;
    last = waiting;
  }
}

/// The port of a 227 reply.
inline std::uint16_t PasvPort(const std::string& reply) {
  const std::size_t open = reply.find('('), close = reply.find(')');
  std::vector<int> fields;
  std::string text = reply.substr(open + 1, close - open - 1);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    fields.push_back(std::atoi(text.substr(start, comma - start).c_str()));
    start = comma + 1;
  }
  return fields.size() == 6 ? static_cast<std::uint16_t>(fields[4] * 256 + fields[5]) : 0;
}

/// Starts the server on one free port of 127.0.0.1 (and of ::1 with ipv6); returns the port.
inline std::uint16_t ListenOnLoopback(TPxFTPServer& server, bool ipv6) {
  TPxSocketHandle& v4 = server.Bindings().Add();
  v4.SetIP("127.0.0.1");
  v4.SetIPVersion(TPxIPVersion::Id_IPv4);
  v4.SetPort(0);
  server.SetDefaultPort(0);
  server.SetActive(true);
  const std::uint16_t port = server.Bindings()[0].Port();
  if (ipv6) {
    server.SetActive(false);
    server.Bindings()[0].SetPort(port);
    TPxSocketHandle& v6 = server.Bindings().Add();
    v6.SetIP("::1");
    v6.SetIPVersion(TPxIPVersion::Id_IPv6);
    v6.SetPort(port);
    server.SetActive(true);
  }
  return port;
}

/// A temporary folder holding the served root and, beside it, the canary.
class FTPServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Dir.Path() + "/root";
    ASSERT_EQ(::mkdir(Root.c_str(), 0755), 0);
    Canary = Dir.Path() + "/canary.txt";
    PxTest::WriteFile(Canary, CanaryText);
    struct stat info {};
    ::stat(Canary.c_str(), &info);
    CanaryMTime = info.st_mtim.tv_sec;
    Files = std::make_unique<PraxoExample::TRootedFileSystem>(Root);
    TPxUserAccount* account = Users.Accounts().Add();
    account->SetUserName(FTPUser);
    account->SetPassword(FTPPassword);
    Server.FTPSecurityOptions().InvalidPassDelay = 0;
    Server.SetAllowAnonymousLogin(true);
  }
  void TearDown() override {
    Server.SetActive(false);
    ExpectCanaryUntouched();
  }

  /// Listens on 127.0.0.1 (and ::1 with ipv6) on one free port; with files set, serves Root.
  void Start(bool files = true, bool users = true, bool ipv6 = false) {
    if (files) Server.SetFTPFileSystem(Files.get());
    if (users) Server.SetUserAccounts(&Users);
    Port = ListenOnLoopback(Server, ipv6);
  }

  std::unique_ptr<RawClient> Connect(const std::string& ip = "127.0.0.1") {
    return std::make_unique<RawClient>(ip, Port);
  }

  void ExpectCanaryUntouched() {
    EXPECT_EQ(PxTest::ReadFile(Canary), CanaryText);
    struct stat info {};
    ASSERT_EQ(::stat(Canary.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, CanaryMTime);
  }

  bool Exists(const std::string& relative) {
    struct stat info {};
    return ::lstat((Root + "/" + relative).c_str(), &info) == 0;
  }

  PxTest::TempDir Dir;
  std::string Root;
  std::string Canary;
  time_t CanaryMTime = 0;
  std::unique_ptr<PraxoExample::TRootedFileSystem> Files;
  TPxUserManager Users;
  TPxFTPServer Server;
  std::uint16_t Port = 0;
};

}  // namespace PxFTPTest
