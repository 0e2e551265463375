/*
 * Runs a private nginx whose configuration, logs, temporary files and documents all lie in one
 * temporary folder. The constructor picks a port, writes the configuration around the caller's
 * server directives, starts the process and probes the port until it answers. Tests then place
 * documents and read the logs straight from that folder, so both work without a request to the
 * server. The process has to stop before the folder is removed.
 */
#include "PxNginxPeer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "PxTestPorts.h"

namespace PxTest {

namespace {

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. With "@DIR@/a" and "/t" the text becomes "/t/a" and the search goes on at index
// 2. The pattern must not be empty, since it would match forever.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

NginxPeer::NginxPeer(const std::string& serverConfig, bool tls) : FTLS(tls) {
  std::filesystem::create_directories(FDir.File("htdocs"));
  std::filesystem::create_directories(FDir.File("tmp"));
  FPort = FreeLoopbackPort(SOCK_STREAM);
  const std::string& d = FDir.Path();
  // Without daemon and master process the started process is itself the server, so the process id
  // held by FProcess is the one to stop. The line break after serverConfig keeps a comment on its
  // last line from swallowing the closing brace.
  const std::string conf =
      "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      "error_log " +
      d + "/error.log info;\npid " + d +
      "/nginx.pid;\n"
      "events { worker_connections 256; }\n"
      "http {\n"
      "  log_format peer '$connection $request_method $request_uri $status $request_length "
      "\"$http_authorization\" \"$http_proxy_authorization\"';\n"
      "  access_log " +
      d +
      "/access.log peer;\n"
      "  client_body_temp_path " +
      d + "/tmp;\n  proxy_temp_path " + d +
      "/tmp;\n"
      "  fastcgi_temp_path " +
      d + "/tmp;\n  uwsgi_temp_path " + d +
      "/tmp;\n"
      "  scgi_temp_path " +
      d +
      "/tmp;\n"
      "  keepalive_requests 100000;\n  types { text/plain txt; text/html html; }\n"
      "  server {\n    listen 127.0.0.1:" +
      std::to_string(FPort) + (tls ? " ssl" : "") +
      ";\n"
      "    root " +
      d + "/htdocs;\n" + Replace(serverConfig, "@DIR@", d) + "\n  }\n}\n";
  // Qualified because the member WriteFile, which writes below htdocs, hides the free function
  // here.
  PxTest::WriteFile(FDir.File("nginx.conf"), conf);
  FProcess = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"/usr/sbin/nginx", "-p", d, "-c", FDir.File("nginx.conf")});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(FPort)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The message reads the log while the folder still exists; unwinding then stops the process and
  // removes the folder.
  throw std::runtime_error("nginx did not start: " + ErrorLog());
}

NginxPeer::~NginxPeer() {
  FProcess.reset();
}

std::string NginxPeer::URL(const std::string& path) const {
  return (FTLS ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(FPort) + path;
}

void NginxPeer::WriteFile(const std::string& relativePath, const std::string& data) const {
  // The path must be relative: joining an absolute one would discard the htdocs part.
  std::filesystem::path path = std::filesystem::path(FDir.File("htdocs")) / relativePath;
  std::filesystem::create_directories(path.parent_path());
  PxTest::WriteFile(path.string(), data);
}

std::string NginxPeer::AccessLog() const {
  // With an error code the check reports a failure as "not there", so the result is an empty
  // string and no exception.
  std::error_code ec;
  return std::filesystem::exists(FDir.File("access.log"), ec) ? ReadFile(FDir.File("access.log"))
                                                              : std::string();
}

std::string NginxPeer::ErrorLog() const {
  std::error_code ec;
  return std::filesystem::exists(FDir.File("error.log"), ec) ? ReadFile(FDir.File("error.log"))
                                                             : std::string();
}

}  // namespace PxTest
