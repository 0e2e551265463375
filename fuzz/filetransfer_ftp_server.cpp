// The FTP server's control connection: a server on loopback (anonymous login, every path event
// assigned over nothing but memory) gets the input as the bytes of one session, followed by
// QUIT. Everything it sends must be well-formed: Telnet answers (IAC with a verb and an option,
// or IAC IP IAC DM) and reply lines of a code and a blank or a hyphen, or a blank-led middle line,
// each ending in CR LF with no other CR or LF in it. It must close that session and serve the
// next client.

#include <string>

#include "FuzzCommon.h"
#include "FuzzLoopback.h"
#include "Protocols/filetransfer/PxFTPServer.h"
#include "core/PxSocketHandle.h"

using namespace Praxo;

namespace {

struct Server {
  TPxFTPServer Ftp;
  Server() {
    PraxoFuzz::ListenOnLoopback(Ftp);
    Ftp.SetIdleTimeout(2000);
    Ftp.SetAllowAnonymousLogin(true);
    Ftp.FTPSecurityOptions().InvalidPassDelay = 0;
    Ftp.FTPSecurityOptions().PasswordAttempts = 0;
    Ftp.OnUserLogin = [](TPxFTPServerContext*, const std::string&, const std::string& password,
                         bool& ok) { ok = password == "pw"; };
    auto directory = [](TPxFTPServerContext*, std::string& path) {
      if (path.find("bad") != std::string::npos) throw EPxException("refused: " + path);
    };
    Ftp.OnChangeDirectory = directory;
    Ftp.OnMakeDirectory = directory;
    Ftp.OnRemoveDirectory = directory;
    Ftp.OnDeleteFile = [](TPxFTPServerContext*, const std::string& path) {
      if (path.size() % 2) throw EPxException("odd\r\n" + path);
    };
    Ftp.OnRenameFile = [](TPxFTPServerContext*, const std::string&, const std::string&) {};
    Ftp.OnGetFileSize = [](TPxFTPServerContext*, const std::string& path, std::int64_t& size) {
      size = static_cast<std::int64_t>(path.size()) - 3;
    };
    Ftp.OnGetFileDate = [](TPxFTPServerContext*, const std::string& path, TDateTime& date) {
      date = static_cast<double>(path.size()) * 1000.5;
    };
    Ftp.OnSetModifiedTime = [](TPxFTPServerContext*, const std::string&, TDateTime&) {};
    Ftp.OnHostCheck = [](TPxFTPServerContext*, const std::string& host, bool& ok) {
      ok = !host.empty();
    };
    Ftp.OnAvailDiskSpace = [](TPxFTPServerContext*, const std::string& path, bool& file,
                              std::int64_t& space) {
      file = path.size() % 2 == 0;
      space = 42;
    };
    Ftp.SetActive(true);
  }
  std::uint16_t Port() { return Ftp.Bindings()[0].Port(); }
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

/// Checks the server's bytes: Telnet answers and well-formed reply lines only.
void CheckOutput(const std::string& got) {
  std::size_t at = 0;
  while (at < got.size()) {
    if (static_cast<unsigned char>(got[at]) == 255) {
      PraxoFuzz::Check(at + 2 < got.size() + 0 && at + 3 <= got.size(), "a cut Telnet answer",
                       got.substr(at));
      const auto verb = static_cast<unsigned char>(got[at + 1]);
      const bool refusal = verb == 252 || verb == 254;
      const bool abort = verb == 244 && at + 3 < got.size() &&
                         static_cast<unsigned char>(got[at + 2]) == 255 &&
                         static_cast<unsigned char>(got[at + 3]) == 242;
      PraxoFuzz::Check(refusal || abort, "an unexpected Telnet answer", got.substr(at, 8));
      at += refusal ? 3 : 4;
      continue;
    }
    const std::size_t end = got.find("\r\n", at);
    PraxoFuzz::Check(end != std::string::npos, "a reply line without CR LF", got.substr(at));
    const std::string line = got.substr(at, end - at);
    PraxoFuzz::Check(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
                     "CR, LF or NUL inside a reply line", line);
    const bool coded = line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) &&
                       IsDigit(line[2]) && (line[3] == ' ' || line[3] == '-');
    PraxoFuzz::Check(coded || (!line.empty() && line[0] == ' '), "a malformed reply line", line);
    at = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  std::string input(PraxoFuzz::AsText(data, size));
  Server& server = PraxoFuzz::TheServer<Server>();
  const std::string got = PraxoFuzz::Session(server.Port(), input + "\r\nQUIT\r\n");
  PraxoFuzz::Check(got.rfind("220 ", 0) == 0, "no greeting", got);
  CheckOutput(got);
  const std::string after = PraxoFuzz::Session(server.Port(), "NOOP\r\nQUIT\r\n");
  PraxoFuzz::Check(after.find("200 NOOP Command successful.\r\n") != std::string::npos,
                   "the next client is not served", after);
  return 0;
}
