// A POP3 server for one maildir folder and one user.
//   POP3_USER=name POP3_PASSWORD=secret pop3server MAILDIR [PORT] [CERT KEY]
// The password comes from the environment only (never the command line). Messages are the files
// of MAILDIR/new and MAILDIR/cur, in name order, as the session sees them at login; they go out
// with their lines ending in CR LF and dot-stuffed, deletions are applied at QUIT, and with a
// certificate and its key STLS is offered. Port 0 or none: the system picks one (printed).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/PxExampleListen.h"
#include "../common/PxExampleServe.h"
#include "Protocols/mail/PxPOP3Server.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxCommandHandlers.h"
#include "core/PxIOHandler.h"
#include "core/PxSocketHandle.h"
#include "core/PxTCPConnection.h"

namespace {

using namespace Praxo;

struct Message {
  std::string Path;
  std::string UID;
  std::int64_t Size = 0;  // as sent: every line ending in CR LF
  bool Deleted = false;
};

/// The octets a file has once every bare LF is a CR LF.
std::int64_t CountWireSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  std::int64_t size = 0;
  char previous = 0;
  while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      const char c = buffer[std::size_t(i)];
      if (c == '\n' && previous != '\r') ++size;
      previous = c;
      ++size;
    }
  }
  if (previous != 0 && previous != '\n') size += 2;  // the last line gets its CR LF
  return size;
}

/// The wire size of a file, counted once per file version (path, size and modification time)
/// and shared by every session, as a mail store's index keeps it.
std::int64_t WireSize(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  static std::mutex lock;
  static std::map<std::string, std::tuple<off_t, std::int64_t, std::int64_t>> cache;
  const std::int64_t mtime = std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto found = cache.find(path);
    if (found != cache.end() && std::get<0>(found->second) == status.st_size &&
        std::get<1>(found->second) == mtime)
      return std::get<2>(found->second);
  }
  const std::int64_t size = CountWireSize(path);
  std::lock_guard<std::mutex> guard(lock);
  cache[path] = {status.st_size, mtime, size};
  return size;
}

/// The modification time of a folder in nanoseconds (-1 when it cannot be read).
std::int64_t FolderStamp(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return -1;
  return std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

/// The messages of a maildir in name order. A scan is shared by every session until new/ or cur/
/// changes (a delivery, a rename or a removal changes the folder's modification time), as a mail
/// store's index is; a folder changed within the last two seconds is scanned again each time,
/// since a change in the same tick of the file system's clock leaves the time as it was.
std::shared_ptr<const std::vector<Message>> ScanMaildir(const std::string& maildir) {
  using std::chrono::system_clock;
  const std::pair<std::int64_t, std::int64_t> stamp{FolderStamp(maildir + "/new"),
                                                    FolderStamp(maildir + "/cur")};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               system_clock::now().time_since_epoch()).count();
  const bool settled = std::max(stamp.first, stamp.second) < now - 2000000000LL;
  static std::mutex lock;
  static std::pair<std::int64_t, std::int64_t> scanned{-2, -2};
  static std::shared_ptr<const std::vector<Message>> cached;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (cached != nullptr && settled && scanned == stamp) return cached;
  }
  auto messages = std::make_shared<std::vector<Message>>();
  for (const char* sub : {"/new", "/cur"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(maildir + sub, error)) {
      if (!entry.is_regular_file(error)) continue;
      Message m;
      m.Path = entry.path().string();
      const std::string name = entry.path().filename().string();
      m.UID = name.substr(0, std::min<std::size_t>(name.find(':'), 70));
      m.Size = WireSize(m.Path);
      messages->push_back(std::move(m));
    }
  }
  std::sort(messages->begin(), messages->end(),
            [](const Message& a, const Message& b) { return a.UID < b.UID; });
  std::lock_guard<std::mutex> guard(lock);
  if (settled) {
    scanned = stamp;  // the times from before the scan: a change during it is seen next time
    cached = messages;
  }
  return messages;
}

/// One connection's view of the maildir, taken at login.
class Session : public TPxPOP3ServerContext {
 public:
  using TPxPOP3ServerContext::TPxPOP3ServerContext;
  std::vector<Message> Messages;
  bool Loaded = false;

  void Load(const std::string& maildir) {
    Messages = *ScanMaildir(maildir);
    Loaded = true;
  }
  /// The message of a number the client gave, or nullptr.
  Message* Find(int number) {
    if (number < 1 || number > int(Messages.size())) return nullptr;
    Message& m = Messages[std::size_t(number - 1)];
    return m.Deleted ? nullptr : &m;
  }
};

bool SameSecret(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i % (b.empty() ? 1 : b.size())];
  return diff == 0 && !b.empty();
}

/// Writes the file's header and bodyLines body lines (all when negative), every line ending in
/// CR LF and a leading "." doubled, then the "." line; in blocks of about 64 KiB.
void SendMessage(TPxIOHandler& io, const std::string& path, int bodyLines) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  std::string out;
  out.reserve((1 << 17) + 16);
  bool lineStart = true, inBody = false, lineEmpty = true, done = false;
  int body = 0;
  char previous = '\n';
  while (!done && (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)) {
    const char* p = buffer.data();
    const char* end = p + in.gcount();
    while (p < end) {
      if (lineStart) {
        if (inBody && bodyLines >= 0 && body++ >= bodyLines) {
          done = true;
          break;
        }
        if (*p == '.') out += '.';
        lineStart = false;
        lineEmpty = true;
      }
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
      const char* stop = lf != nullptr ? lf : end;
      if (stop > p) {
        // A CR right before the LF is the line break's own; any other text makes the line
        // non-empty.
        const bool onlyCR = stop - p == 1 && *p == '\r';
        if (!onlyCR) lineEmpty = false;
        out.append(p, std::size_t(stop - p));
        previous = stop[-1];
      }
      if (lf == nullptr) break;
      if (previous != '\r') out += '\r';
      out += '\n';
      previous = '\n';
      if (lineEmpty) inBody = true;
      lineStart = true;
      p = lf + 1;
    }
    if (out.size() >= (1 << 16)) {
      io.Write(out.data(), out.size());
      out.clear();
    }
  }
  if (!lineStart && !done) out += "\r\n";  // a last line without its line break
  out += ".\r\n";
  io.Write(out.data(), out.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: POP3_USER=name POP3_PASSWORD=secret pop3server MAILDIR [PORT] [CERT KEY]\n");
    return 2;
  }
  const char* user = std::getenv("POP3_USER");
  const char* password = std::getenv("POP3_PASSWORD");
  if (user == nullptr || password == nullptr || *user == '\0' || *password == '\0') {
    std::fprintf(stderr, "pop3server: set POP3_USER and POP3_PASSWORD\n");
    return 2;
  }
  const std::string maildir = argv[1];
  const std::string userName = user;
  const std::string secret = password;
  PxProtocolsPackage::Startup();

  TPxPOP3Server server;
  TPxServerIOHandlerSSLOpenSSL tls;
  PxExample::ListenOnLoopback(server, tls, argc, argv);
  server.SetDefaultPort(0);
  server.SetContextClass(PxContextClassOf<Session>());

  auto session = [&maildir](TPxCommand& c) -> Session& {
    auto& s = dynamic_cast<Session&>(*c.Context());
    if (!s.Loaded) s.Load(maildir);
    return s;
  };
  auto noSuch = [](TPxCommand& c) { c.Reply().SetReply("-ERR", "no such message"); };

  server.OnCheckUser = [&](TPxContext*, TPxPOP3ServerContext* c) {
    if (c->Username() != userName || !SameSecret(c->Password(), secret))
      throw EPxException("[AUTH] invalid user name or password");
    static_cast<Session*>(c)->Load(maildir);
  };
  server.OnAPOP = [&](TPxCommand&, const std::string& mailbox, std::string& vPassword) {
    if (mailbox == userName) vPassword = secret;
  };
  server.OnStat = [&](TPxCommand& c, int& count, std::int64_t& size) {
    for (const Message& m : session(c).Messages)
      if (!m.Deleted) ++count, size += m.Size;
  };
  auto listing = [&](bool uidl) {
    return [&, uidl](TPxCommand& c, int n) {
      Session& s = session(c);
      auto item = [&](int i) {
        const Message& m = s.Messages[std::size_t(i - 1)];
        return std::to_string(i) + " " + (uidl ? m.UID : std::to_string(m.Size));
      };
      if (c.UnparsedParams().empty()) {
        for (int i = 1; i <= int(s.Messages.size()); ++i)
          if (!s.Messages[std::size_t(i - 1)].Deleted) c.Response().Add(item(i));
        c.SetSendEmptyResponse(true);
      } else if (s.Find(n) != nullptr) {
        c.Reply().SetReply("+OK", item(n));
      } else {
        noSuch(c);
      }
    };
  };
  server.OnList = listing(false);
  server.OnUIDL = listing(true);
  auto send = [&](TPxCommand& c, int n, int lines) {
    Message* m = session(c).Find(n);
    if (m == nullptr) return noSuch(c);
    TPxIOHandler& io = *c.Context()->Connection()->IOHandler();
    io.WriteBufferOpen(1 << 16);
    try {
      c.Reply().SetReply("+OK", std::to_string(m->Size) + " octets");
      c.SendReply();
      SendMessage(io, m->Path, lines);
    } catch (...) {
      io.WriteBufferCancel();
      throw;
    }
    io.WriteBufferClose();
  };
  server.OnRetrieve = [&](TPxCommand& c, int n) { send(c, n, -1); };
  server.OnTop = [&](TPxCommand& c, int n, int lines) { send(c, n, lines); };
  server.OnDelete = [&](TPxCommand& c, int n) {
    Message* m = session(c).Find(n);
    if (m == nullptr) return noSuch(c);
    m->Deleted = true;
    c.Reply().SetReply("+OK", "message " + std::to_string(n) + " deleted");
  };
  server.OnReset = [&](TPxCommand& c) {
    for (Message& m : session(c).Messages) m.Deleted = false;
  };
  server.OnQuit = [&](TPxCommand& c) {
    auto& s = dynamic_cast<Session&>(*c.Context());
    if (!s.Authenticated()) return;
    for (const Message& m : s.Messages)
      if (m.Deleted) ::unlink(m.Path.c_str());
  };

  return PxExample::Serve(server, "pop3server");
}
