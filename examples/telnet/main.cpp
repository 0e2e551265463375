// An interactive Telnet client on the library's TPxTelnet, and with --serve a login-then-echo
// Telnet server on TPxTelnetServer.
//
//   telnet HOST [PORT]     keystrokes go to the server as they are typed (the terminal in raw
//                          mode, restored on exit and on signals); local echo follows the
//                          server's ECHO option. Without a terminal, standard input is sent
//                          line by line, and the program waits for the server to close.
//   telnet --serve USER    listens on a free loopback port (printed first), asks for USER and
//                          the password in PRAXO_TELNET_PASSWORD, then echoes each line until
//                          "quit".
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "Protocols/services/PxTelnet.h"
#include "Protocols/services/PxTelnetServer.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"

using namespace Praxo;

namespace {

// The terminal's settings before raw mode, put back on every way out.
termios GSaved{};
std::atomic<bool> GRaw{false};

void RestoreTerminal() {
  if (GRaw.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &GSaved);
}

void OnSignal(int signal) {
  RestoreTerminal();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void EnterRawMode() {
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &GSaved) != 0) return;
  std::atexit(RestoreTerminal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal, OnSignal);
  termios raw = GSaved;
  ::cfmakeraw(&raw);
  raw.c_oflag |= OPOST;  // the server's line ends still come out as lines
  GRaw = true;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
}

int Client(const std::string& host, std::uint16_t port) {
  TPxTelnet client;
  client.SetHost(host);
  client.SetPort(port);
  client.SetThreadedEvent(true);
  std::atomic<bool> localEcho{true};
  client.OnDataAvailable = [](TPxTelnet*, const TPxBytes& buffer) {
    std::fwrite(buffer.data(), 1, buffer.size(), stdout);
    std::fflush(stdout);
  };
  client.OnTelnetCommand = [&](TPxTelnet*, TPxTelnetCommand status) {
    localEcho = status != TPxTelnetCommand::tncNoLocalEcho;
  };
  client.Connect();
  const bool terminal = ::isatty(STDIN_FILENO);
  if (terminal) EnterRawMode();
  char buffer[4096];
  auto serverGone = [&client] {
    return !client.TelnetThread() || client.TelnetThread()->Finished();
  };
  for (;;) {
    // Waits for keys in slices, so that a server that closes ends the program at once.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (serverGone()) break;
    if (::poll(&input, 1, 100) <= 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) break;
    std::string keys(buffer, static_cast<std::size_t>(n));
    // Enter is CR on the wire; a line of piped input ends in LF.
    for (char& c : keys)
      if (c == '\n') c = '\r';
    if (terminal && keys.find('\x1D') != std::string::npos) break;  // Ctrl-] leaves
    if (terminal && localEcho) {
      for (char c : keys) std::fputs(c == '\r' ? "\r\n" : std::string(1, c).c_str(), stdout);
      std::fflush(stdout);
    }
    client.SendString(keys);
  }
  // Piped input has ended: the server's answers still come until it closes (within 10 s).
  for (int i = 0; i < 1000 && !serverGone(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  client.Disconnect();
  RestoreTerminal();
  return 0;
}

int Serve(const std::string& user) {
  const char* password = std::getenv("PRAXO_TELNET_PASSWORD");
  if (password == nullptr || *password == '\0') {
    std::fprintf(stderr, "telnet: set PRAXO_TELNET_PASSWORD to the password of %s\n",
                 user.c_str());
    return 2;
  }
  const std::string expected = password;
  TPxTelnetServer server;
  server.SetLoginMessage("Praxo Telnet demonstration");
  server.OnAuthentication = [&](TPxContext*, const std::string& name, const std::string& given,
                                bool& authenticated) {
    authenticated = name == user && given == expected;
  };
  server.OnExecute = [](TPxContext* context) {
    TPxIOHandler& io = *context->Connection()->IOHandler();
    io.WriteLn("Logged in. Lines are echoed; \"quit\" ends.");
    for (;;) {
      std::string line = io.ReadLn();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "quit" || !context->Connection()->Connected()) break;
      io.WriteLn("echo: " + line);
    }
    context->Connection()->Disconnect();
  };
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  server.SetDefaultPort(0);
  server.SetActive(true);
  std::printf("%u\n", static_cast<unsigned>(server.Bindings()[0].Port()));
  std::fflush(stdout);
  // Serves until standard input ends.
  char ignored[256];
  while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
  }
  server.SetActive(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return Serve(argv[2]);
    if (argc == 2 || argc == 3)
      return Client(argv[1], static_cast<std::uint16_t>(argc == 3 ? std::atoi(argv[2]) : 23));
    std::fprintf(stderr, "usage: telnet HOST [PORT] | telnet --serve USER\n");
    return 2;
  } catch (const std::exception& error) {
    RestoreTerminal();
    std::fprintf(stderr, "telnet: %s\n", error.what());
    return 1;
  }
}
