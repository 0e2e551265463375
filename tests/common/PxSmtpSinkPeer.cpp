/*
 * Runs smtp-sink through a shell that redirects its log into a temporary folder, and turns what it
 * leaves there into command lines and message dumps. The constructor prepares the folder's
 * permissions, starts the sink and probes its port until a connection succeeds. The results are
 * read from files on each call, so they grow while the sink runs and stay readable after Stop,
 * until the object is destroyed.
 */
#include "PxSmtpSinkPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "PxTestPorts.h"

namespace PxTest {

namespace {

// Whether a TCP connection to the port is accepted; the sink counts it as a session that ends
// at once.
bool Listens(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Makes one shell word of the text. Nothing is special inside single quotes except the quote
// itself, so each one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

SmtpSinkPeer::SmtpSinkPeer(const std::vector<std::string>& options, bool dump) {
  FPort = FreeLoopbackPort(SOCK_STREAM);
  // Created even when no dumps are asked for, so that Dumps() can list the folder and return an
  // empty result.
  std::filesystem::create_directories(FDir.File("dump"));
  // The sink drops root for nobody, who writes the dumps.
  ::chmod(FDir.Path().c_str(), 0755);
  ::chmod(FDir.File("dump").c_str(), 0777);
  // The shell only sends the conversation log (standard error) to a file; exec keeps the pid.
  std::string command = "exec /usr/sbin/smtp-sink -u nobody -v";
  for (const std::string& option : options) command += " " + Quoted(option);
  if (dump) command += " -d " + Quoted(FDir.File("dump") + "/%M.");
  command += " 127.0.0.1:" + std::to_string(FPort) + " 100 2>" + Quoted(FDir.File("sink.log"));
  FProcess = std::make_unique<BackgroundProcess>(std::vector<std::string>{"/bin/sh", "-c", command});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Listens(FPort)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("smtp-sink did not start: " + Log());
}

SmtpSinkPeer::~SmtpSinkPeer() {
  Stop();
}

void SmtpSinkPeer::Stop() {
  // Destroying the process object ends the sink and waits for it; a second call finds a null
  // pointer and does nothing.
  FProcess.reset();
}

std::string SmtpSinkPeer::Log() const {
  std::error_code ec;
  return std::filesystem::exists(FDir.File("sink.log"), ec) ? ReadFile(FDir.File("sink.log"))
                                                            : std::string();
}

// Keeps the log lines whose first word after the tag is an SMTP command. "...smtp-sink: MAIL
// FROM:<a@b>" gives the word "mail", which is in the list, and "MAIL FROM:<a@b>" is returned with
// its case unchanged. Other log lines are dropped.
std::vector<std::string> SmtpSinkPeer::Commands() const {
  static const char* const words[] = {"ehlo", "helo", "mail", "rcpt", "data", ".",
                                      "rset", "quit", "vrfy", "noop", "auth", "starttls"};
  std::vector<std::string> commands;
  std::istringstream lines(Log());
  std::string line;
  const std::string tag = "smtp-sink: ";  // after the program's path
  while (std::getline(lines, line)) {
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + tag.size());
    // Without a space find returns npos and the whole rest is the word, as for "QUIT".
    std::string word = rest.substr(0, rest.find(' '));
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(std::begin(words), std::end(words), word) != std::end(words))
      commands.push_back(rest);
  }
  return commands;
}

std::vector<std::string> SmtpSinkPeer::Dumps() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FDir.File("dump")))
    names.push_back(entry.path().string());
  // A directory iterator promises no order, so the names are sorted to give a repeatable one.
  std::sort(names.begin(), names.end());
  std::vector<std::string> dumps;
  for (const std::string& name : names) dumps.push_back(ReadFile(name));
  return dumps;
}

}  // namespace PxTest
