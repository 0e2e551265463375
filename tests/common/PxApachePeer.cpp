/*
 * Runs a private Apache server on a loopback port for a test and offers small HTTP helpers that
 * work on raw response text. The constructor lays out a temporary folder, writes a configuration
 * into it, starts the server and returns once the port accepts a connection. Tests can then add
 * files, send a request with HttpExchange, and pass the response to HttpStatus or
 * HttpHeaderValues.
 */
#include "PxApachePeer.h"

#include "PxTestPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace PxTest {

namespace {

using Clock = std::chrono::steady_clock;

// Returns a connected socket that the caller must close, or -1.
int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

ApachePeer::ApachePeer(const std::vector<std::string>& modules, const std::string& config) {
  // The server's user must reach the folder, which mkdtemp made private.
  chmod(FDir.Path().c_str(), 0755);
  WriteFile("htdocs/index.html", "root\n");
  FPort = FreeLoopbackPort(SOCK_STREAM);
  std::string conf = "ServerRoot \"" + FDir.Path() + "\"\n" +
                     "ServerName localhost\nListen 127.0.0.1:" + std::to_string(FPort) + "\n" +
                     "LoadModule mpm_prefork_module /usr/lib/apache2/modules/mod_mpm_prefork.so\n";
  for (const std::string& m : modules)
    conf += "LoadModule " + m + "_module /usr/lib/apache2/modules/mod_" + m + ".so\n";
  // Apache switches to another user only when started as root, so the lines are left out
  // otherwise.
  if (geteuid() == 0) conf += "User www-data\nGroup www-data\n";
  conf += "PidFile \"" + FDir.File("httpd.pid") + "\"\nErrorLog \"" + FDir.File("error.log") +
          "\"\nLogLevel info\nDocumentRoot \"" + FDir.File("htdocs") + "\"\n" +
          "Mutex file:" + FDir.Path() + " default\n" + Replace(config, "@DIR@", FDir.Path()) + "\n";
  PxTest::WriteFile(FDir.File("httpd.conf"), conf);
  // With -X the server stays in the foreground as a single process, so the handle held here is the
  // server itself.
  FProcess = std::make_unique<BackgroundProcess>(std::vector<std::string>{
      "/usr/sbin/apache2", "-X", "-d", FDir.Path(), "-f", FDir.File("httpd.conf")});
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    int fd = ConnectLoopback(FPort);
    if (fd >= 0) {
      close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The destructor does not run after a throw here, but the members already built are destroyed,
  // the process included.
  throw std::runtime_error("apache2 did not start: " + ErrorLog());
}

ApachePeer::~ApachePeer() {
  FProcess.reset();
}

void ApachePeer::WriteFile(const std::string& relativePath, const std::string& data) const {
  std::filesystem::path path = std::filesystem::path(FDir.Path()) / relativePath;
  std::filesystem::create_directories(path.parent_path());
  // Opens each folder between the file and the server's root, whatever the umask: for
  // "htdocs/a/b.html" first htdocs/a, then htdocs. The path must stay below the root.
  for (auto p = path.parent_path(); p.string().size() > FDir.Path().size(); p = p.parent_path())
    chmod(p.c_str(), 0755);
  PxTest::WriteFile(path.string(), data);
  chmod(path.c_str(), 0644);
}

std::string ApachePeer::ErrorLog() const {
  std::error_code ec;
  return std::filesystem::exists(FDir.File("error.log"), ec) ? ReadFile(FDir.File("error.log"))
                                                             : std::string();
}

// Sends the request and reads until the server closes, 10 seconds pass or about 1 MiB has arrived.
// A request that leaves the connection open therefore waits out the time limit.
std::string HttpExchange(int port, const std::string& request) {
  int fd = ConnectLoopback(port);
  if (fd < 0) throw std::runtime_error("cannot connect to port " + std::to_string(port));
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A failed send does not raise: the server may have answered and closed early, and that answer
    // is still read.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string response;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (response.size() < (1u << 20) && Clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 200) <= 0) continue;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    response.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return response;
}

// Gives 404 for "HTTP/1.1 404 Not Found", and 0 when the text does not start like a response.
int HttpStatus(const std::string& response) {
  if (response.compare(0, 5, "HTTP/") != 0) return 0;
  std::size_t space = response.find(' ');
  return space == std::string::npos ? 0 : std::atoi(response.c_str() + space + 1);
}

std::vector<std::string> HttpHeaderValues(const std::string& response, const std::string& name) {
  std::vector<std::string> values;
  std::size_t end = response.find("\r\n\r\n");
  std::size_t at = response.find("\r\n");
  // Each header starts behind the CR LF at this position. The last header's CR LF is also where
  // the blank line was found, so the loop stops before the body.
  while (at != std::string::npos && at < end) {
    std::size_t next = response.find("\r\n", at + 2);
    std::string line = response.substr(at + 2, next - at - 2);
    std::size_t colon = line.find(':');
    // Comparing the length first keeps "Content" from matching "Content-Type"; case is ignored.
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      std::size_t v = line.find_first_not_of(' ', colon + 1);
      values.push_back(v == std::string::npos ? std::string() : line.substr(v));
    }
    at = next;
  }
  return values;
}

}  // namespace PxTest
