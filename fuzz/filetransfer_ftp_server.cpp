// The FTP server's control connection: a server on loopback (anonymous login, every path event
// assigned over nothing but memory, files served from memory, MODE Z) gets the input as the
// bytes of one session, followed by QUIT. "{PORT}" and "{EPRT}" in the input become the address
// of a data listener of the target's own; every 227 and 229 reply the server sends is answered
// by a connection to its passive port. Each data connection gets a short zlib stream and is read
// to its end, so that the transfer commands (RETR, STOR, APPE, STOU, ABOR and STAT during
// them, REST, MODE Z, the checksums) run; the TLS commands meet a server without TLS. Everything the server sends on the control
// connection must be well-formed: Telnet answers (IAC with a verb and an option, or IAC IP IAC
// DM) and reply lines of a code and a blank or a hyphen, or a blank-led middle line, each ending
// in CR LF with no other CR or LF in it. It must close that session and serve the next client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FuzzCommon.h"
#include "FuzzLoopback.h"
#include "Protocols/filetransfer/PxFTPServer.h"
#include "Protocols/zlib/PxCompressorZLib.h"
#include "core/PxSimpleServer.h"
#include "core/PxSocketHandle.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

/// A file of the path's own size (at most a few pieces) and bytes.
std::unique_ptr<TStream> FileOf(const std::string& path) {
  if (path.find("bad") != std::string::npos) throw EPxException("refused: " + path);
  if (path.find("none") != std::string::npos) return nullptr;
  auto file = std::make_unique<TMemoryStream>();
  const std::size_t size = (path.size() * 7919) % 300000;
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + path.size()) & 0xFF);
  if (size > 0) file->WriteBuffer(bytes.data(), static_cast<std::int64_t>(size));
  file->SetPosition(0);
  return file;
}

struct Server {
  TPxCompressorZLib Compressor;
  TPxFTPServer Ftp;
  Server() {
    PraxoFuzz::ListenOnLoopback(Ftp);
    Ftp.SetIdleTimeout(2000);
    Ftp.SetDataConnectionTimeout(2000);
    Ftp.SetCompressor(&Compressor);
    // A passive port nobody connects to is given up soon.
    Ftp.OnDataPortAfterBind = [](TPxFTPServerContext* context) {
      if (auto* listener =
              dynamic_cast<TPxSimpleServer*>(context->DataChannel()->DataConnection()))
        listener->SetListenTimeout(1500);
    };
    Ftp.OnRetrieveFile = [](TPxFTPServerContext*, const std::string& path,
                            std::unique_ptr<TStream>& stream) { stream = FileOf(path); };
    Ftp.OnCRCFile = Ftp.OnRetrieveFile;
    Ftp.OnStoreFile = [](TPxFTPServerContext*, const std::string& path, bool,
                         std::unique_ptr<TStream>& stream) {
      if (path.find("bad") != std::string::npos) throw EPxException("refused: " + path);
      if (path.find("none") == std::string::npos) stream = std::make_unique<TMemoryStream>();
    };
    Ftp.OnFileExistCheck = [](TPxFTPServerContext*, const std::string& path, bool& exist) {
      exist = path.size() % 3 == 0;
    };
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

/// The data side of a session: a listener for PORT and EPRT, a connection to each passive port
/// the server names; every data connection gets the upload and is read to its end.
class DataPeers {
 public:
  DataPeers() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(FListener, 8) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      PraxoFuzz::Fail("no data listener");
    FPort = ntohs(a.sin_port);
    // A short zlib stream: what MODE Z inflates, and plain bytes to a stream-mode upload.
    const std::string text = "fuzzed upload\r\n";
    uLongf size = compressBound(text.size());
    FUpload.resize(size);
    ::compress2(reinterpret_cast<Bytef*>(FUpload.data()), &size,
                reinterpret_cast<const Bytef*>(text.data()), text.size(), 6);
    FUpload.resize(size);
    FAcceptor = std::thread([this] { AcceptLoop(); });
  }

  /// The input with the placeholders replaced by the listener's address.
  std::string Expand(std::string text) const {
    const std::string port = "127,0,0,1," + std::to_string(FPort / 256) + "," +
                             std::to_string(FPort % 256);
    const std::string eprt = "|1|127.0.0.1|" + std::to_string(FPort) + "|";
    for (const auto& [from, to] : {std::pair{std::string("{PORT}"), port},
                                   std::pair{std::string("{EPRT}"), eprt}}) {
      for (std::size_t at = text.find(from); at != std::string::npos;
           at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    }
    return text;
  }

  /// Looks at the reply lines not seen yet and connects to each passive port they name.
  void OnReplies(const std::string& got) {
    for (;;) {
      const std::size_t end = got.find("\r\n", FSeen);
      if (end == std::string::npos) return;
      const std::string line = got.substr(FSeen, end - FSeen);
      FSeen = end + 2;
      const int port = PassivePort(line);
      if (port > 0 && FThreads.size() < 16)
        FThreads.emplace_back([this, port] { Connect(static_cast<std::uint16_t>(port)); });
    }
  }

  /// Waits for every data connection of the session to end.
  void EndSession() {
    for (auto& thread : FThreads) thread.join();
    FThreads.clear();
    FSeen = 0;
    for (int i = 0; i < 400 && FBusy.load() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  // The port of a 227 reply's six numbers or of a 229 reply's "|||port|"; 0 for other lines.
  static int PassivePort(const std::string& line) {
    if (line.rfind("227 ", 0) == 0) {
      const std::size_t open = line.find('('), close = line.find(')');
      if (open == std::string::npos || close == std::string::npos || close < open) return 0;
      int f[6];
      if (std::sscanf(line.substr(open + 1, close - open - 1).c_str(), "%d,%d,%d,%d,%d,%d", &f[0],
                      &f[1], &f[2], &f[3], &f[4], &f[5]) != 6)
        return 0;
      return f[4] * 256 + f[5];
    }
    if (line.rfind("229 ", 0) == 0) {
      const std::size_t at = line.find("(|||");
      if (at == std::string::npos) return 0;
      return std::atoi(line.c_str() + at + 4);
    }
    return 0;
  }

  void Connect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) Serve(fd);
    ::close(fd);
  }

  void AcceptLoop() {
    for (;;) {
      pollfd p{FListener, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++FBusy;
      Serve(fd);
      ::close(fd);
      --FBusy;
    }
  }

  // Sends the upload, half-closes, and reads what the server sends until it closes.
  void Serve(int fd) const {
    timeval limit{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    for (std::size_t at = 0; at < FUpload.size();) {
      const ssize_t n = ::send(fd, FUpload.data() + at, FUpload.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;  // libFuzzer's timer signal
      if (n <= 0) break;
      at += std::size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
  }

  int FListener = -1;
  std::uint16_t FPort = 0;
  std::string FUpload;
  std::thread FAcceptor;  // runs for the whole fuzz run, like the server
  std::atomic<int> FBusy{0};
  std::vector<std::thread> FThreads;
  std::size_t FSeen = 0;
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
  DataPeers& peers = PraxoFuzz::TheServer<DataPeers>();
  const std::string got =
      PraxoFuzz::Session(server.Port(), peers.Expand(input) + "\r\nQUIT\r\n",
                         [&peers](const std::string& sofar) { peers.OnReplies(sofar); });
  peers.EndSession();
  PraxoFuzz::Check(got.rfind("220 ", 0) == 0, "no greeting", got);
  CheckOutput(got);
  const std::string after = PraxoFuzz::Session(server.Port(), "NOOP\r\nQUIT\r\n");
  PraxoFuzz::Check(after.find("200 NOOP Command successful.\r\n") != std::string::npos,
                   "the next client is not served", after);
  return 0;
}
