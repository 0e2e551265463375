// A mail store for the IMAP4 server: one user's maildir tree behind every storage event.
//
// INBOX is the root folder (cur, new, tmp) and every other mailbox the Maildir++ folder
// ".name" beside them, with "." as the hierarchy separator. Names are refused when they hold
// "..", "/", NUL or control characters, or begin with "." (a name never leaves the root). Each
// folder keeps its UIDs in the file "praxo-uids": its UID validity and next UID, then one line per
// message, "<uid> <file name before its ':'>"; messages that arrive from elsewhere get theirs when
// the folder is next opened. A message is handed to the server as one piece: its bytes with every
// line ending in CR LF, less the last line end, which the server writes after it. A message's flags are the letters of its file name (":2,FRS..."),
// read when the folder is opened. One lock guards the store: sessions run on threads of their
// own.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Protocols/mail/PxIMAP4Server.h"
#include "Protocols/message/PxMailBox.h"
#include "Protocols/message/PxMessage.h"
#include "core/PxCommandHandlers.h"
#include "rtl/PxConvert.h"

namespace PxIMAP4Example {

namespace fs = std::filesystem;

class TMaildirStore {
 public:
  TMaildirStore(std::string root, std::string user) : FRoot(std::move(root)), FUser(std::move(user)) {
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(fs::path(FRoot) / sub);
  }

  const std::string& Root() const { return FRoot; }

  /// The folder of a mailbox name, or empty for a name that is refused.
  std::string FolderOf(const std::string& name) const {
    if (Praxo::SameText(name, "INBOX")) return FRoot;
    if (name.empty() || name[0] == '.' || name.find("..") != std::string::npos ||
        name.find('/') != std::string::npos)
      return {};
    for (unsigned char c : name)
      if (c < 0x20 || c == 0x7F) return {};
    return (fs::path(FRoot) / ("." + name)).string();
  }

  bool Exists(const std::string& name) const {
    const std::string folder = FolderOf(name);
    std::error_code ec;
    return !folder.empty() && fs::is_directory(fs::path(folder) / "cur", ec);
  }

  /// Binds every storage event of the server to this store.
  void Attach(Praxo::TPxIMAP4Server& server) {
    using namespace Praxo;
    server.OnDefMechReinterpretParamAsMailBox = [](TStrings& params, int index) {
      // The server hands the arguments over unquoted already.
      return index >= 0 && index < params.Count() && !params[index].empty();
    };
    server.OnDefMechDoesImapMailBoxExist = [this](const std::string& login, const std::string& box) {
      if (box.empty()) return login == FUser;  // LOGIN asks after the user
      std::lock_guard<std::mutex> guard(FLock);
      return Exists(box);
    };
    server.OnDefMechCreateMailBox = [this](const std::string&, const std::string& box) {
      std::lock_guard<std::mutex> guard(FLock);
      const std::string folder = FolderOf(box);
      if (folder.empty() || folder == FRoot) return false;
      std::error_code ec;
      for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(fs::path(folder) / sub, ec);
      return !ec;
    };
    server.OnDefMechDeleteMailBox = [this](const std::string&, const std::string& box) {
      std::lock_guard<std::mutex> guard(FLock);
      const std::string folder = FolderOf(box);
      if (folder.empty() || folder == FRoot) return false;
      std::error_code ec;
      fs::remove_all(folder, ec);
      FIndexes.erase(folder);
      return !ec;
    };
    server.OnDefMechIsMailBoxOpen = [](const std::string&, const std::string& box) {
      return SameText(box, "INBOX");  // INBOX is never deleted or renamed (RFC 3501 6.3.4)
    };
    server.OnDefMechRenameMailBox = [this](const std::string&, const std::string& from,
                                           const std::string& to) {
      std::lock_guard<std::mutex> guard(FLock);
      const std::string a = FolderOf(from);
      const std::string b = FolderOf(to);
      if (a.empty() || b.empty() || a == FRoot || b == FRoot) return false;
      std::error_code ec;
      fs::rename(a, b, ec);
      FIndexes.erase(a);
      return !ec;
    };
    server.OnDefMechListMailBox = [this](const std::string&, const std::string&, TStrings& names,
                                         TStrings& flags) {
      std::lock_guard<std::mutex> guard(FLock);
      names.Add("INBOX");
      flags.Add("");
      std::vector<std::string> found;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(FRoot, ec)) {
        const std::string leaf = entry.path().filename().string();
        if (leaf.size() > 1 && leaf[0] == '.' && fs::is_directory(entry.path() / "cur", ec))
          found.push_back(leaf.substr(1));
      }
      std::sort(found.begin(), found.end());
      for (const std::string& name : found) {
        names.Add(name);
        flags.Add("");
      }
      return true;
    };
    server.OnDefMechSetupMailbox = [this](const std::string&, const std::string& name,
                                          TPxMailBox& box) {
      std::lock_guard<std::mutex> guard(FLock);
      Load(name, box);
      return true;
    };
    server.OnDefMechNameAndMailBoxToPath = [this](const std::string&, const std::string& box) {
      return FolderOf(box);
    };
    server.OnDefMechOpenMailBox = [this, &server](TPxCommand& command, bool readOnly) {
      auto& peer = dynamic_cast<TPxIMAP4PeerContext&>(*command.Context());
      const std::string name = command.Params().Count() > 0 ? command.Params()[0] : std::string();
      {
        std::lock_guard<std::mutex> guard(FLock);
        if (Exists(name)) {
          Load(name, peer.MailBox());
          peer.MailBox().SetState(readOnly ? TPxMailBoxState::msReadOnly
                                           : TPxMailBoxState::msReadWrite);
          return true;
        }
      }
      server.SendNoReply(command, "Mailbox does not exist.");
      return false;
    };
    server.OnDefMechGetNextFreeUID = [this](const std::string&, const std::string& box) {
      std::lock_guard<std::mutex> guard(FLock);
      TIndex& index = IndexOf(FolderOf(box));
      Sync(FolderOf(box), index);
      // Handed out once: two sessions appending at once get two UIDs.
      const std::uint64_t uid = index.Next++;
      SaveIndex(FolderOf(box), index);
      return std::to_string(uid);
    };
    server.OnDefMechGetFileNameToWriteAppendMessage = [this](const std::string&, const std::string& box,
                                                             const std::string& uid) {
      std::lock_guard<std::mutex> guard(FLock);
      const std::string folder = FolderOf(box);
      const std::string base = NewBaseName();
      const std::string path = (fs::path(folder) / "tmp" / base).string();
      FPending[folder + "\n" + uid] = base;
      return path;
    };
    server.OnDefMechUpdateNextFreeUID = [this](const std::string&, const std::string& box,
                                               const std::string& next) {
      std::lock_guard<std::mutex> guard(FLock);
      const std::string folder = FolderOf(box);
      const std::string uid = std::to_string(std::stoull(next) - 1);
      auto pending = FPending.find(folder + "\n" + uid);
      if (pending == FPending.end()) return false;
      const std::string base = pending->second;
      FPending.erase(pending);
      std::error_code ec;
      fs::rename(fs::path(folder) / "tmp" / base, fs::path(folder) / "cur" / (base + ":2,"), ec);
      TIndex& index = IndexOf(folder);
      index.Files[std::stoull(uid)] = base;
      index.Next = std::max<std::uint64_t>(index.Next, std::stoull(next));
      SaveIndex(folder, index);
      return !ec;
    };
    server.OnDefMechDeleteMessage = [this](const std::string&, const std::string& box,
                                           TPxMessage& message) {
      std::lock_guard<std::mutex> guard(FLock);
      const std::string folder = FolderOf(box);
      auto pending = FPending.find(folder + "\n" + message.UID());
      std::error_code ec;
      if (pending != FPending.end()) {
        fs::remove(fs::path(folder) / "tmp" / pending->second, ec);
        FPending.erase(pending);
        return true;
      }
      TIndex& index = IndexOf(folder);
      const std::string path = PathOf(folder, index, std::stoull(message.UID()));
      if (path.empty()) return false;
      fs::remove(path, ec);
      index.Files.erase(std::stoull(message.UID()));
      SaveIndex(folder, index);
      return !ec;
    };
    server.OnDefMechCopyMessage = [this](const std::string&, const std::string& from,
                                         const std::string& uid, const std::string& to) {
      std::lock_guard<std::mutex> guard(FLock);
      const std::string source = FolderOf(from);
      const std::string target = FolderOf(to);
      TIndex& sourceIndex = IndexOf(source);
      const std::string path = PathOf(source, sourceIndex, std::stoull(uid));
      if (path.empty() || target.empty()) return false;
      const std::string base = NewBaseName();
      const std::string flags = path.find(":2,") != std::string::npos ? path.substr(path.find(":2,")) : ":2,";
      std::error_code ec;
      fs::copy_file(path, fs::path(target) / "tmp" / base, ec);
      if (ec) return false;
      fs::rename(fs::path(target) / "tmp" / base, fs::path(target) / "cur" / (base + flags), ec);
      TIndex& targetIndex = IndexOf(target);
      Sync(target, targetIndex);
      SaveIndex(target, targetIndex);
      return !ec;
    };
    server.OnDefMechGetMessageSize = [this](const std::string&, const std::string& box,
                                            TPxMessage& message) -> std::int64_t {
      std::string data;
      if (!ReadWire(box, message, data)) return -1;
      return std::int64_t(data.size()) + 2;
    };
    server.OnDefMechGetMessageRaw = [this](const std::string&, const std::string& box,
                                           TPxMessage& message, TStrings& lines) {
      // One piece: the message's lines with their CR LF but the last, which the server writes.
      std::string data;
      if (!ReadWire(box, message, data)) return false;
      lines.Clear();
      lines.Add(data);
      return true;
    };
    server.OnDefMechGetMessageHeader = [this](const std::string&, const std::string& box,
                                              TPxMessage& message, TPxMessage& target) {
      TStringList lines;
      if (!ReadLines(box, message, lines)) return false;
      target.Clear();
      target.Headers().Clear();
      for (int i = 0; i < lines.Count() && !lines[i].empty(); ++i) target.Headers().Add(lines[i]);
      target.ProcessHeaders();
      return true;
    };
  }

 private:
  struct TIndex {
    std::uint64_t Validity = 0;
    std::uint64_t Next = 1;
    std::map<std::uint64_t, std::string> Files;  // UID -> file name before ':'
    std::map<std::uint64_t, std::string> Paths;  // UID -> where it was last seen
    bool Loaded = false;
  };

  static std::string BaseOf(const std::string& leaf) { return leaf.substr(0, leaf.find(':')); }

  std::string NewBaseName() {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()) + ".P" +
           std::to_string(::getpid()) + "Q" + std::to_string(++counter) + ".praxo";
  }

  TIndex& IndexOf(const std::string& folder) {
    TIndex& index = FIndexes[folder];
    if (index.Loaded) return index;
    index.Loaded = true;
    std::ifstream in(fs::path(folder) / "praxo-uids");
    std::string line;
    if (std::getline(in, line)) {
      std::istringstream head(line);
      std::string v, n;
      head >> v >> index.Validity >> n >> index.Next;
      while (std::getline(in, line)) {
        std::istringstream item(line);
        std::uint64_t uid = 0;
        std::string base;
        if (item >> uid >> base) index.Files[uid] = base;
      }
    }
    if (index.Validity == 0) {
      index.Validity = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(
              std::chrono::system_clock::now().time_since_epoch())
              .count());
      SaveIndex(folder, index);
    }
    return index;
  }

  void SaveIndex(const std::string& folder, const TIndex& index) {
    const fs::path path = fs::path(folder) / "praxo-uids";
    const fs::path temp = fs::path(folder) / "praxo-uids.tmp";
    {
      std::ofstream out(temp, std::ios::trunc);
      out << "V " << index.Validity << " N " << index.Next << "\n";
      for (const auto& [uid, base] : index.Files) out << uid << " " << base << "\n";
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
  }

  /// The file of a UID, looked up in cur and new.
  std::string PathOf(const std::string& folder, const TIndex& index, std::uint64_t uid) const {
    auto found = index.Files.find(uid);
    if (found == index.Files.end()) return {};
    struct stat status {};
    auto cached = index.Paths.find(uid);
    if (cached != index.Paths.end() && ::stat(cached->second.c_str(), &status) == 0)
      return cached->second;
    std::error_code ec;
    for (const char* sub : {"cur", "new"})
      for (const auto& entry : fs::directory_iterator(fs::path(folder) / sub, ec))
        if (BaseOf(entry.path().filename().string()) == found->second) return entry.path().string();
    return {};
  }

  /// Gives every file of the folder that has no UID yet the next one, and notes where each is.
  /// The files: base name -> (file name, whether it is in new).
  std::map<std::string, std::pair<std::string, bool>> Sync(const std::string& folder, TIndex& index) {
    std::map<std::string, std::pair<std::string, bool>> files;
    std::error_code ec;
    for (const char* sub : {"cur", "new"})
      for (const auto& entry : fs::directory_iterator(fs::path(folder) / sub, ec)) {
        const std::string leaf = entry.path().filename().string();
        if (!leaf.empty() && leaf[0] != '.') files[BaseOf(leaf)] = {leaf, sub[0] == 'n'};
      }
    std::map<std::string, std::uint64_t> known;
    bool changed = false;
    for (auto it = index.Files.begin(); it != index.Files.end();) {
      if (files.count(it->second) == 0) {
        index.Paths.erase(it->first);
        it = index.Files.erase(it);  // removed by someone else
        changed = true;
      } else {
        known[it->second] = it->first;
        ++it;
      }
    }
    for (const auto& [base, file] : files) {
      if (known.count(base) == 0) {
        index.Files[index.Next] = base;
        known[base] = index.Next++;
        changed = true;
      }
      index.Paths[known[base]] =
          (fs::path(folder) / (file.second ? "new" : "cur") / file.first).string();
    }
    if (changed) SaveIndex(folder, index);
    return files;
  }

  /// Opens a folder into a mailbox: its messages in UID order with their flags and counts.
  void Load(const std::string& name, Praxo::TPxMailBox& box) {
    using namespace Praxo;
    const std::string folder = FolderOf(name);
    TIndex& index = IndexOf(folder);
    auto files = Sync(folder, index);
    box.Clear();
    box.SetName(name);
    int recent = 0, unseen = 0;
    std::uint32_t firstUnseen = 0;
    TPxMessageCollection& list = box.MessageList();
    for (const auto& [uid, base] : index.Files) {
      const auto& [leaf, isNew] = files[base];
      TPxMessage& message = list.Add()->Msg();
      message.SetUID(std::to_string(uid));
      TPxMessageFlagsSet flags;
      const std::size_t info = leaf.find(":2,");
      if (info != std::string::npos) {
        for (char c : leaf.substr(info + 3)) {
          if (c == 'F') flags.Include(TPxMessageFlags::mfFlagged);
          if (c == 'R') flags.Include(TPxMessageFlags::mfAnswered);
          if (c == 'S') flags.Include(TPxMessageFlags::mfSeen);
          if (c == 'T') flags.Include(TPxMessageFlags::mfDeleted);
          if (c == 'D') flags.Include(TPxMessageFlags::mfDraft);
        }
      }
      if (isNew) {
        flags.Include(TPxMessageFlags::mfRecent);
        ++recent;
      }
      if (!flags.Contains(TPxMessageFlags::mfSeen)) {
        ++unseen;
        if (firstUnseen == 0) firstUnseen = static_cast<std::uint32_t>(list.Count());
      }
      message.SetFlags(flags);
    }
    box.SetTotalMsgs(list.Count());
    box.SetRecentMsgs(recent);
    box.SetUnseenMsgs(unseen);
    box.SetFirstUnseenMsg(firstUnseen);
    box.SetUIDValidity(std::to_string(index.Validity));
    box.SetUIDNext(std::to_string(index.Next));
  }

  /// The bytes of a message's file.
  bool ReadFile(const std::string& box, Praxo::TPxMessage& message, std::string& data) {
    std::string path;
    {
      std::lock_guard<std::mutex> guard(FLock);
      const std::string folder = FolderOf(box);
      if (folder.empty()) return false;
      path = PathOf(folder, IndexOf(folder), std::stoull(message.UID()));
    }
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    if (::fstat(fd, &status) == 0) data.resize(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    return true;
  }

  /// A message as it goes on the wire, less its last line end: every line ending in CR LF.
  bool ReadWire(const std::string& box, Praxo::TPxMessage& message, std::string& data) {
    if (!ReadFile(box, message, data)) return false;
    std::size_t bare = 0;
    for (std::size_t i = 0; i < data.size(); ++i)
      if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) ++bare;
    if (bare > 0) {
      std::string wire;
      wire.reserve(data.size() + bare);
      for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) wire += '\r';
        wire += data[i];
      }
      data.swap(wire);
    }
    if (data.size() >= 2 && data.compare(data.size() - 2, 2, "\r\n") == 0) data.resize(data.size() - 2);
    return true;
  }

  /// A message's lines as stored: split at LF, a CR before it dropped, bytes kept.
  bool ReadLines(const std::string& box, Praxo::TPxMessage& message, Praxo::TStrings& lines) {
    std::string data;
    if (!ReadFile(box, message, data)) return false;
    lines.Clear();
    lines.SetCapacity(static_cast<int>(std::count(data.begin(), data.end(), '\n') + 1));
    std::size_t start = 0;
    while (start < data.size()) {
      std::size_t end = data.find('\n', start);
      if (end == std::string::npos) end = data.size();
      std::size_t stop = end;
      if (stop > start && data[stop - 1] == '\r') --stop;
      lines.Add(std::string_view(data).substr(start, stop - start));
      start = end + 1;
    }
    return true;
  }

  std::string FRoot;
  std::string FUser;
  std::mutex FLock;
  std::map<std::string, TIndex> FIndexes;
  std::map<std::string, std::string> FPending;  // folder "\n" uid -> file in tmp
};

}  // namespace PxIMAP4Example
