/*
 * Runs an aiosmtpd server as a child process and talks to it over its standard output, one line
 * per event. The constructor turns the options into script arguments, starts the process and waits
 * for the line that names the port. After that, each call of Next reads one line and unpacks it
 * into a delivery.
 */
#include "PxAiosmtpdPeer.h"

#include <sstream>
#include <stdexcept>

namespace PxTest {

namespace {

// Decodes pairs of hex digits, "4869" to "Hi". A "-" stands for an empty field, which would
// otherwise vanish when the line is split at blanks.
std::string Unhex(const std::string& text) {
  if (text == "-") return {};
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

AiosmtpdPeer::AiosmtpdPeer(const Options& options) {
  std::vector<std::string> argv = {Python, std::string(PRAXO_TEST_SOURCE_DIR) +
                                               "/common/aiosmtpd_peer.py"};
  if (options.TLS) {
    ProcessResult cert = RunProcess(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
         FDir.File("key.pem"), "-out", FDir.File("cert.pem"), "-subj", "/CN=localhost", "-days",
         "2", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    if (cert.ExitCode != 0) throw std::runtime_error("aiosmtpd peer: openssl: " + cert.Err);
    argv.insert(argv.end(), {"--tls", FDir.File("cert.pem"), FDir.File("key.pem")});
  }
  if (options.RequireStartTLS) argv.push_back("--require-starttls");
  if (!options.User.empty()) argv.insert(argv.end(), {"--user", options.User + ":" + options.Password});
  for (const std::string& address : options.Refused) argv.insert(argv.end(), {"--refuse", address});
  FProcess = std::make_unique<BackgroundProcess>(argv);
  const std::string line = FProcess->ReadLine();
  // The first line must be like "PORT 8025"; the number starts at index 5.
  if (line.compare(0, 5, "PORT ") != 0) throw std::runtime_error("aiosmtpd did not start");
  FPort = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

AiosmtpdPeer::~AiosmtpdPeer() {
  FProcess.reset();
}

bool AiosmtpdPeer::Next(Delivery& delivery, std::chrono::milliseconds limit) {
  const std::string line = FProcess->ReadLine(limit);
  std::istringstream fields(line);
  std::string tag, from, recipients, data, tls, login;
  if (!(fields >> tag >> from >> recipients >> data >> tls >> login) || tag != "MSG") return false;
  // Clears what the caller's object held, since the recipients below are appended.
  delivery = Delivery{};
  delivery.MailFrom = Unhex(from);
  // Once decoded, the recipients are one address per line.
  std::istringstream list(Unhex(recipients));
  for (std::string address; std::getline(list, address);) delivery.Recipients.push_back(address);
  delivery.Data = Unhex(data);
  delivery.TLS = tls == "1";
  delivery.Login = Unhex(login);
  return true;
}

}  // namespace PxTest
