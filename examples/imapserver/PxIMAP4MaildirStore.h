// A mail store for the IMAP4 server: one user's maildir tree behind every storage event.
//
// INBOX is the root folder (cur, new, tmp) and every other mailbox the Maildir++ folder
// ".name" beside them, with "." as the hierarchy separator. Names are refused when they hold
// "..", "/", NUL or control characters, or begin with "." (a name never leaves the root). Each
// folder keeps its UIDs in the file "praxo-uids": its UID validity and next UID, then one line per
// message, "<uid> <file name before its ':'>"; messages that arrive from elsewhere get theirs when
// the folder is next opened; a folder is read again only once cur or new changed (by their times
// of change, trusted once two seconds old). A message is handed to the server in pieces of whole lines as its
// file is read, in its wire form (every line ending in CR LF, the last line end left for the
// server to write), so that a large message goes out without lying whole in memory; its size on
// the wire is counted once and kept. A message's flags are the letters of its file name (":2,FRS..."),
// read when the folder is opened. One lock guards the store: sessions run on threads of their
// own.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
      Forget(folder);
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
      Forget(a);
      Forget(b);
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
      index.Seen.erase(std::stoull(message.UID()));
      FSizes.erase(folder + "\n" + message.UID());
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
      return WireSize(box, message);
    };
    server.OnDefMechGetMessageRaw = [this](const std::string&, const std::string& box,
                                           TPxMessage& message, TStrings& lines) {
      // In pieces of whole lines as the file is read (the server may send them on at once):
      // each piece the message's lines with their CR LF but the last, which the server writes.
      lines.Clear();
      std::string pending;
      bool added = false;
      const bool read = ScanWire(box, message, [&](std::string_view bytes) {
        // What is left of the last piece, then the new bytes up to their last line end.
        const std::size_t end = bytes.rfind("\r\n");
        if (end == std::string_view::npos) {  // (or one line end across the two)
          pending.append(bytes);
          const std::size_t at = pending.rfind("\r\n");
          if (at == std::string::npos) return true;
          lines.Add(std::string_view(pending).substr(0, at));
          pending.erase(0, at + 2);
          added = true;
          return true;
        }
        if (pending.empty()) {
          lines.Add(bytes.substr(0, end));
        } else {
          pending.append(bytes.substr(0, end));
          lines.Add(pending);
        }
        pending.assign(bytes.substr(end + 2));
        added = true;
        return true;
      });
      if (!read) return false;
      if (!pending.empty() || !added) lines.Add(pending);
      return true;
    };
    server.OnDefMechGetMessageHeader = [this](const std::string&, const std::string& box,
                                              TPxMessage& message, TPxMessage& target) {
      TStringList lines;
      if (!ReadHeaderLines(box, message, lines)) return false;
      target.Clear();
      target.Headers().Clear();
      for (int i = 0; i < lines.Count(); ++i) target.Headers().Add(lines[i]);
      target.ProcessHeaders();
      return true;
    };
  }

 private:
  /// A message file of a folder: its name, and whether it is in new.
  struct TFile {
    std::string Leaf;
    bool IsNew = false;
  };
  using TFiles = std::unordered_map<std::string, TFile>;  // base name -> file

  struct TIndex {
    std::uint64_t Validity = 0;
    std::uint64_t Next = 1;
    std::map<std::uint64_t, std::string> Files;  // UID -> file name before ':'
    std::map<std::uint64_t, TFile> Seen;  // UID -> its file when the folder was last read
    bool Loaded = false;
    // Seen holds while cur and new keep the times of change they had when they were read.
    timespec CurChanged{}, NewChanged{};
    bool SeenValid = false;
  };

  /// Drops what is known of a folder that was removed or renamed.
  void Forget(const std::string& folder) {
    FIndexes.erase(folder);
    const std::string prefix = folder + "\n";
    for (auto it = FSizes.lower_bound(prefix); it != FSizes.end() && it->first.starts_with(prefix);)
      it = FSizes.erase(it);
  }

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
    auto seen = index.Seen.find(uid);
    if (seen != index.Seen.end()) {
      std::string path = folder + (seen->second.IsNew ? "/new/" : "/cur/") + seen->second.Leaf;
      if (::stat(path.c_str(), &status) == 0) return path;
    }
    std::error_code ec;
    for (const char* sub : {"cur", "new"})
      for (const auto& entry : fs::directory_iterator(fs::path(folder) / sub, ec))
        if (BaseOf(entry.path().filename().string()) == found->second) return entry.path().string();
    return {};
  }

  /// Gives every file of the folder that has no UID yet the next one (in the order of their
  /// names), and notes in Seen where each is.
  void Sync(const std::string& folder, TIndex& index) {
    // A folder whose cur and new have not changed since they were read is not read again.
    // Their times of change are trusted only once two seconds old when they were read: a file
    // that arrived in the same tick of the clock, after the reading, leaves them as they were.
    struct stat cur {}, news {};
    const bool timed = ::stat((folder + "/cur").c_str(), &cur) == 0 &&
                       ::stat((folder + "/new").c_str(), &news) == 0;
    auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (timed && index.SeenValid && same(cur.st_mtim, index.CurChanged) &&
        same(news.st_mtim, index.NewChanged))
      return;
    const auto readAt = std::chrono::system_clock::now();
    TFiles files;
    files.reserve(index.Files.size() + 16);
    for (const char* sub : {"cur", "new"}) {
      DIR* dir = ::opendir((folder + "/" + sub).c_str());
      if (dir == nullptr) continue;
      while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || entry->d_name[0] == '\0') continue;
        std::string leaf(entry->d_name);
        std::string base = BaseOf(leaf);
        files.insert_or_assign(std::move(base), TFile{std::move(leaf), sub[0] == 'n'});
      }
      ::closedir(dir);
    }
    std::unordered_set<std::string_view> known;
    known.reserve(files.size());
    bool changed = false;
    for (auto it = index.Files.begin(); it != index.Files.end();) {
      if (files.count(it->second) == 0) {
        it = index.Files.erase(it);  // removed by someone else
        changed = true;
      } else {
        known.insert(it->second);
        ++it;
      }
    }
    std::vector<const std::string*> fresh;
    for (const auto& [base, file] : files)
      if (known.count(base) == 0) fresh.push_back(&base);
    std::sort(fresh.begin(), fresh.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    for (const std::string* base : fresh) {
      index.Files[index.Next++] = *base;
      changed = true;
    }
    index.Seen.clear();
    for (const auto& [uid, base] : index.Files)
      index.Seen.emplace_hint(index.Seen.end(), uid, files.at(base));
    if (changed) SaveIndex(folder, index);
    const auto settled = std::chrono::system_clock::to_time_t(readAt - std::chrono::seconds(2));
    index.SeenValid = timed && cur.st_mtim.tv_sec < settled && news.st_mtim.tv_sec < settled;
    index.CurChanged = cur.st_mtim;
    index.NewChanged = news.st_mtim;
  }

  /// Opens a folder into a mailbox: its messages in UID order with their flags and counts.
  void Load(const std::string& name, Praxo::TPxMailBox& box) {
    using namespace Praxo;
    const std::string folder = FolderOf(name);
    TIndex& index = IndexOf(folder);
    Sync(folder, index);
    box.Clear();
    box.SetName(name);
    int recent = 0, unseen = 0;
    std::uint32_t firstUnseen = 0;
    TPxMessageCollection& list = box.MessageList();
    for (const auto& [uid, file] : index.Seen) {
      const std::string& leaf = file.Leaf;
      const bool isNew = file.IsNew;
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

  /// The file of a message, or empty.
  std::string MessagePath(const std::string& box, Praxo::TPxMessage& message) {
    std::lock_guard<std::mutex> guard(FLock);
    const std::string folder = FolderOf(box);
    if (folder.empty()) return {};
    return PathOf(folder, IndexOf(folder), std::stoull(message.UID()));
  }

  /// A message's bytes as they go on the wire, every line ending in CR LF (a CR given to each
  /// bare LF), handed to piece in order, a read's worth at a time, until piece returns false.
  /// False when there is no file.
  template <class Piece>
  bool ScanWire(const std::string& box, Praxo::TPxMessage& message, Piece&& piece) {
    const std::string path = MessagePath(box, message);
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One read buffer per session thread, made once.
    constexpr std::size_t ReadSize = 64 * 1024;
    thread_local const std::unique_ptr<char[]> chunk(new char[ReadSize]);
    std::string wire;
    bool lastCR = false;  // the byte before the chunk
    for (;;) {
      const ssize_t n = ::read(fd, chunk.get(), ReadSize);
      if (n <= 0) break;
      std::string_view bytes(chunk.get(), static_cast<std::size_t>(n));
      // Runs between bare LFs are copied whole; a chunk without one goes as it was read.
      std::size_t from = 0;
      bool copied = false;
      for (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos;
           lf = bytes.find('\n', lf + 1)) {
        if (lf > 0 ? bytes[lf - 1] == '\r' : lastCR) continue;
        if (!copied) wire.clear();
        copied = true;
        wire.append(bytes.substr(from, lf - from));
        wire += '\r';
        from = lf;
      }
      lastCR = bytes.back() == '\r';
      if (copied) {
        wire.append(bytes.substr(from));
        bytes = wire;
      }
      if (!piece(bytes)) break;
    }
    ::close(fd);
    return true;
  }

  /// The size of a message on the wire as the server sends it (a last line without its line
  /// end gets one), counted once per message: a maildir message's file never changes.
  std::int64_t WireSize(const std::string& box, Praxo::TPxMessage& message) {
    const std::string key = FolderOf(box) + "\n" + message.UID();
    {
      std::lock_guard<std::mutex> guard(FLock);
      auto known = FSizes.find(key);
      if (known != FSizes.end()) return known->second;
    }
    std::int64_t size = 0;
    char last[2] = {0, 0};
    const bool read = ScanWire(box, message, [&](std::string_view bytes) {
      size += std::int64_t(bytes.size());
      if (bytes.size() >= 2) {
        last[0] = bytes[bytes.size() - 2];
      } else {
        last[0] = last[1];
      }
      last[1] = bytes.back();
      return true;
    });
    if (!read) return -1;
    if (size < 2 || last[0] != '\r' || last[1] != '\n') size += 2;
    std::lock_guard<std::mutex> guard(FLock);
    FSizes[key] = size;
    return size;
  }

  /// The header lines of a message (up to the blank line that ends them), bytes kept; only as
  /// much of the file is read as they need.
  bool ReadHeaderLines(const std::string& box, Praxo::TPxMessage& message, Praxo::TStrings& lines) {
    lines.Clear();
    std::string pending;
    bool done = false;
    const bool read = ScanWire(box, message, [&](std::string_view bytes) {
      pending.append(bytes);
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find("\r\n", start)) != std::string::npos; start = end + 2) {
        if (end == start) {
          done = true;
          return false;
        }
        lines.Add(std::string_view(pending).substr(start, end - start));
      }
      pending.erase(0, start);
      return true;
    });
    if (!read) return false;
    if (!done && !pending.empty()) lines.Add(pending);
    return true;
  }

  std::string FRoot;
  std::string FUser;
  std::mutex FLock;
  std::map<std::string, TIndex> FIndexes;
  std::map<std::string, std::string> FPending;  // folder "\n" uid -> file in tmp
  std::map<std::string, std::int64_t> FSizes;    // folder "\n" uid -> size on the wire
};

}  // namespace PxIMAP4Example
