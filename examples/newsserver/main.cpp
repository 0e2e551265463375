// A news server for the groups of a spool folder.
//   [NEWS_USER=name NEWS_PASSWORD=secret] newsserver SPOOL [PORT] [CERT KEY]
// Every folder of SPOOL is a group; its articles are the files named by their numbers, read
// with LF or CR LF line ends. Articles go out with their lines ending in CR LF and dot-stuffed;
// POST and IHAVE store what comes (up to 1 MiB) as the next number of each group its Newsgroups
// header names. The overview is made from the stored headers once per article. With NEWS_USER
// and NEWS_PASSWORD set (from the environment only, never the command line) POST and IHAVE need
// AUTHINFO; with a certificate and its key STARTTLS is offered. Port 0 or none: the system picks
// one (printed).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "../common/PxExampleListen.h"
#include "Protocols/mail/PxNNTPServer.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxIOHandler.h"
#include "core/PxSocketHandle.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace {

using namespace Praxo;

// Indexes a spool folder in memory at start and answers the news server's callbacks from that
// index. Read handlers take the spool's lock shared, find a group or article, and either write
// index data to the client or copy a file path out and work on the file after releasing the lock.
// An incoming article is collected first, then stored and indexed under the exclusive lock, so
// later lookups find it. The main thread registers the handlers, activates the server and sleeps
// until a signal sets this flag, whose type is one that a signal handler may write.
volatile std::sig_atomic_t GStop = 0;

// In bytes, 1048576, counted with two bytes for each line end. An article of exactly this size is
// still accepted.
constexpr std::size_t MaxArticle = 1 << 20;

// One index entry, filled by Spool::Index from the stored file. The text itself stays on disk
// under Path, and Id is empty when the file has no Message-ID header.
struct Article {
  std::int64_t Number = 0;
  std::string Path;
  std::string Id;
  std::string Overview;  // the fields after the number, tab-separated
};

struct Group {
  // Ascending order is an invariant: the lookups use binary search, and the first and last entries
  // serve as the group's low and high numbers.
  std::vector<Article> Articles;  // by number
  // Read once at start. It stays 0 when stat fails.
  std::time_t Created = 0;  // the folder's modification time
};

/// The header lines of an article file (unfolded) and its size and body line count.
struct Parsed {
  std::map<std::string, std::string> Headers;  // lower-case names
  // The size with CR LF line ends, whichever ends the file has.
  std::size_t Bytes = 0;
  // Body lines only. The blank line after the headers is not counted.
  std::size_t Lines = 0;
};

std::string Lower(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

/// Tabs and line breaks cannot stand inside an overview field (RFC 3977 section 8.3).
std::string Field(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

// Reads the file in one pass, first as headers and, after the first blank line, as body lines to
// count. A file that cannot be opened gives no headers and zero counts.
Parsed Parse(const std::string& path) {
  Parsed parsed;
  std::ifstream in(path, std::ios::binary);
  std::string line, last;
  bool body = false;
  while (std::getline(in, line)) {
    // getline drops the LF but keeps a CR, so the missing bytes are added: "abc" with LF counts
    // 3+1+1 and "abc" with CR LF counts 4+1+0, both 5.
    parsed.Bytes += line.size() + 1 + (line.empty() || line.back() != '\r');
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (body) {
      ++parsed.Lines;
      continue;
    }
    if (line.empty()) {
      body = true;
      continue;
    }
    // A line that begins with a blank continues the previous header and is joined to it with one
    // space. Before the first header there is nothing to continue, so it falls through to the
    // colon test.
    if ((line[0] == ' ' || line[0] == '\t') && !last.empty()) {
      parsed.Headers[last] += " " + Trim(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    last = Lower(line.substr(0, colon));
    // The first of several headers with the same name keeps its value.
    if (!parsed.Headers.count(last)) parsed.Headers[last] = Trim(line.substr(colon + 1));
  }
  return parsed;
}

// The index of groups and articles, keyed by group name and by message identifier. It is built
// once by the constructor and then grows through Store, so files that something else puts into the
// folders later are not noticed. The Find functions return pointers into the containers, which an
// insertion can invalidate: use them only while holding Lock, and copy out what is needed
// afterwards.
class Spool {
 public:
  explicit Spool(std::string root) : FRoot(std::move(root)) {
    for (const auto& entry : std::filesystem::directory_iterator(FRoot)) {
      if (!entry.is_directory()) continue;
      const std::string name = entry.path().filename().string();
      Group& group = FGroups[name];
      struct stat status {};
      if (::stat(entry.path().c_str(), &status) == 0) group.Created = status.st_mtime;
      std::vector<std::int64_t> numbers;
      for (const auto& file : std::filesystem::directory_iterator(entry.path())) {
        const std::string base = file.path().filename().string();
        // Only names made wholly of digits are articles; "12.tmp" or a subfolder is passed over.
        if (file.is_regular_file() && !base.empty() &&
            base.find_first_not_of("0123456789") == std::string::npos)
          numbers.push_back(std::stoll(base));
      }
      // Directory iteration has no defined order, and Index appends, so the numbers are sorted
      // first. Comparing them as integers puts 9 before 10, which text order would not.
      std::sort(numbers.begin(), numbers.end());
      for (std::int64_t n : numbers) Index(name, group, n, entry.path() / std::to_string(n));
    }
  }

  // Public because the Find functions and Groups do not lock: their callers hold it shared. Store
  // takes it exclusively by itself and must not be called with it held, since this mutex is not
  // recursive.
  mutable std::shared_mutex Lock;

  const Group* Find(const std::string& name) const {
    auto it = FGroups.find(name);
    return it == FGroups.end() ? nullptr : &it->second;
  }
  const Article* Find(const std::string& group, std::int64_t number) const {
    const Group* g = Find(group);
    if (g == nullptr) return nullptr;
    // Gives the first article whose number is not below the wanted one, so the number must still
    // be compared: with 3, 5 and 9 stored, asking for 4 lands on 5 and returns null.
    auto it = std::lower_bound(g->Articles.begin(), g->Articles.end(), number,
                               [](const Article& a, std::int64_t n) { return a.Number < n; });
    return it != g->Articles.end() && it->Number == number ? &*it : nullptr;
  }
  // Goes through the group and number kept for the identifier instead of a stored pointer, which
  // would dangle when the article vector grows.
  const Article* FindId(const std::string& id) const {
    auto it = FIds.find(id);
    return it == FIds.end() ? nullptr : Find(it->second.first, it->second.second);
  }
  const std::map<std::string, Group>& Groups() const { return FGroups; }

  /// Stores the article (lines without their line breaks) in each group it names; false when
  /// it names none of ours or its identifier is known.
  bool Store(const std::vector<std::string>& lines, std::string& error) {
    // Only the header block is searched, so a body line that looks like one of these headers has
    // no effect. Both names are 11 characters long with their colon.
    std::string groups, id;
    for (const std::string& line : lines) {
      if (line.empty()) break;
      if (StartsText(line, "Newsgroups:")) groups = Trim(line.substr(11));
      if (StartsText(line, "Message-ID:")) id = Trim(line.substr(11));
    }
    // Held until the return, so the duplicate check, the choice of number, the file and the index
    // entry form one step. Otherwise two posts could pick the same number.
    std::unique_lock<std::shared_mutex> guard(Lock);
    // Built from the process number and a counter that rises under the lock: the first such
    // article of process 4242 gets "<4242.1@newsserver>".
    if (id.empty()) id = "<" + std::to_string(::getpid()) + "." + std::to_string(++FCounter) + "@newsserver>";
    if (FIds.count(id)) {
      error = "duplicate article";
      return false;
    }
    bool stored = false;
    while (!groups.empty()) {
      // Fetch takes the name off the front of the list, so the loop also advances when an unknown
      // group is skipped below.
      const std::string name = Trim(Fetch(groups, ","));
      auto it = FGroups.find(name);
      // A group name is one of the spool's folders: it never names a path of its own.
      if (it == FGroups.end()) continue;
      Group& group = it->second;
      // One above the highest number, so gaps are not filled: after 3 and 7 comes 8. An empty
      // group begins at 1.
      const std::int64_t number = group.Articles.empty() ? 1 : group.Articles.back().Number + 1;
      const std::filesystem::path path = std::filesystem::path(FRoot) / name / std::to_string(number);
      std::ofstream out(path, std::ios::binary);
      bool headerHasId = false;
      for (const std::string& line : lines) {
        if (line.empty()) break;
        headerHasId = headerHasId || StartsText(line, "Message-ID:");
      }
      for (std::size_t i = 0; i < lines.size(); ++i) {
        // A made-up identifier goes in as the last header, just before the blank line that ends
        // them. Setting the flag keeps blank lines in the body from adding it again.
        if (!headerHasId && lines[i].empty()) {
          out << "Message-ID: " << id << "\r\n";
          headerHasId = true;
        }
        out << lines[i] << "\r\n";
      }
      // Closing flushes the buffer, so a write error may show only now and the stream is tested
      // afterwards. Index also reads the file back and needs its full content on disk.
      out.close();
      if (!out) {
        error = "cannot store the article";
        return false;
      }
      Index(name, group, number, path);
      stored = true;
    }
    // One known group is enough for success; unknown names beside it are ignored without an error.
    if (!stored) error = "no such group";
    return stored;
  }

 private:
  // Appends to the group, so the number must be higher than those already there. Callers are the
  // constructor, before the spool is shared, and Store, under the exclusive lock. The data comes
  // from the file and not from the posted lines, so an identifier added by Store is picked up too.
  void Index(const std::string& name, Group& group, std::int64_t number,
             const std::filesystem::path& path) {
    Parsed parsed = Parse(path.string());
    // A missing header gives an empty field, which keeps the later fields in their places.
    auto header = [&](const char* key) { return Field(parsed.Headers[key]); };
    Article article;
    article.Number = number;
    article.Path = path.string();
    article.Id = header("message-id");
    // Subject, sender, date, identifier, references, size and lines stand in this fixed order,
    // then the group and number, such as "Xref: newsserver misc.test:5".
    article.Overview = header("subject") + "\t" + header("from") + "\t" + header("date") + "\t" +
                       article.Id + "\t" + header("references") + "\t" +
                       std::to_string(parsed.Bytes) + "\t" + std::to_string(parsed.Lines) +
                       "\tXref: newsserver " + name + ":" + std::to_string(number);
    // An article stored in several groups keeps one entry here, the one indexed last.
    if (!article.Id.empty()) FIds[article.Id] = {name, number};
    group.Articles.push_back(std::move(article));
  }

  std::string FRoot;
  std::map<std::string, Group> FGroups;
  std::map<std::string, std::pair<std::string, std::int64_t>> FIds;
  std::int64_t FCounter = 0;
};

/// Writes the file's header, body or both, every line ending in CR LF and a leading "."
/// doubled, then the "." line.
void SendArticle(TPxIOHandler& io, const std::string& path, bool head, bool body) {
  // An empty or unreadable path gives no lines, so the client receives just the closing "." line.
  std::ifstream in(path, std::ios::binary);
  std::string out, line;
  bool inBody = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool separator = !inBody && line.empty();
    // The blank line between the parts goes out only when both are wanted. A request for the
    // headers or the body alone leaves it out.
    if ((inBody && body) || (!inBody && head && !separator) || (separator && head && body)) {
      // A text line "." becomes "..", which the reader cannot take for the end of the article.
      if (!line.empty() && line[0] == '.') out += '.';
      out += line;
      out += "\r\n";
      // Sent in pieces of about 64 KiB, so a large file does not have to fit in memory as a whole.
      if (out.size() >= (1 << 16)) {
        io.Write(out);
        out.clear();
      }
    }
    // Set after the line was handled, so the separator itself does not count as body; later blank
    // lines do.
    if (separator) inBody = true;
  }
  out += ".\r\n";
  io.Write(out);
}

/// Reads an article up to "." (dot-stuffing undone); false when it is larger than MaxArticle
/// (the rest is read and dropped).
bool ReadArticle(TPxIOHandler& io, std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (;;) {
    bool end = false;
    std::string line = io.ReadLnRFC(end);
    if (end) return size <= MaxArticle;
    // The two extra bytes stand for the line end.
    size += line.size() + 2;
    // Past the limit, lines are still read up to the closing "." but no longer kept. Stopping
    // early would leave article text in the stream, to be taken for commands.
    if (size <= MaxArticle) lines.push_back(std::move(line));
  }
}

bool SameSecret(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  // A difference in length is recorded first, and the loop then runs over the whole of a without
  // stopping at a mismatch. The modulus keeps the index inside a shorter b, and an empty b uses 1
  // to avoid a division by zero.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i % (b.empty() ? 1 : b.size())];
  return diff == 0 && !b.empty();
}

bool Matches(const std::string& name, const std::string& pattern) {
  // The wildmat forms of LIST ACTIVE this server knows: "*", "prefix*" and a whole name.
  if (pattern.empty() || pattern == "*") return true;
  // The search is tied to position 0, so "comp.*" matches "comp.lang" but not "my.comp.lang". Case
  // matters.
  if (pattern.back() == '*') return name.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
  return name == pattern;
}

TPxIOHandler& IO(TPxNNTPContext* c) {
  return *c->Connection()->IOHandler();
}

}  // namespace

int main(int argc, char** argv) {
  // Four arguments would mean a certificate without its key.
  if (argc < 2 || argc == 4 || argc > 5) {
    std::fprintf(stderr, "usage: newsserver SPOOL [PORT] [CERT KEY]\n");
    return 2;
  }
  PxProtocolsPackage::Startup();
  std::signal(SIGTERM, [](int) { GStop = 1; });
  std::signal(SIGINT, [](int) { GStop = 1; });
  // Declared outside the try block because the handlers below refer to it until the server stops.
  std::unique_ptr<Spool> spool;
  try {
    spool = std::make_unique<Spool>(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "newsserver: %s\n", error.what());
    return 1;
  }
  const char* user = std::getenv("NEWS_USER");
  const char* password = std::getenv("NEWS_PASSWORD");
  const std::string wantedUser = user ? user : "";
  const std::string wantedPassword = password ? password : "";

  TPxServerIOHandlerSSLOpenSSL tls;
  TPxNNTPServer server;
  PxExample::ListenOnLoopback(server, tls, argc, argv);
  server.SetDefaultPort(server.Bindings()[0].Port());
  server.Help().Add("This server knows the commands of RFC 977 and RFC 2980.");
  // Both values are needed. With one missing or empty, no authentication handler is installed.
  if (!wantedUser.empty() && !wantedPassword.empty()) {
    server.OnAuth = [&](TPxNNTPContext* c, bool& accept) {
      accept = c->UserName() == wantedUser && SameSecret(c->Password(), wantedPassword);
    };
    server.OnAuthRequired = [](TPxNNTPContext*, const std::string& command, const std::string&,
                               bool& required) {
      required = SameText(command, "POST") || SameText(command, "IHAVE");
    };
  }
  server.OnSelectGroup = [&](TPxNNTPContext*, const std::string& name, std::int64_t& count,
                             std::int64_t& first, std::int64_t& last, bool& exists) {
    std::shared_lock<std::shared_mutex> guard(spool->Lock);
    const Group* g = spool->Find(name);
    // An unknown group leaves the output values as the server passed them in.
    if (g == nullptr) return;
    exists = true;
    count = std::int64_t(g->Articles.size());
    first = g->Articles.empty() ? 0 : g->Articles.front().Number;
    last = g->Articles.empty() ? 0 : g->Articles.back().Number;
  };
  server.OnCheckListGroup = [&](TPxNNTPContext*, const std::string& name, bool& canJoin,
                                std::int64_t& first) {
    std::shared_lock<std::shared_mutex> guard(spool->Lock);
    const Group* g = spool->Find(name);
    canJoin = g != nullptr;
    if (g != nullptr && !g->Articles.empty()) first = g->Articles.front().Number;
  };
  server.OnListGroup = [&](TPxNNTPContext* c) {
    std::shared_lock<std::shared_mutex> guard(spool->Lock);
    if (const Group* g = spool->Find(c->CurrentGroup()))
      for (const Article& a : g->Articles) IO(c).WriteLn(std::to_string(a.Number));
  };
  auto active = [&](TPxNNTPContext* c, const std::string& pattern) {
    std::shared_lock<std::shared_mutex> guard(spool->Lock);
    for (const auto& [name, g] : spool->Groups()) {
      if (!Matches(name, pattern)) continue;
      const std::int64_t high = g.Articles.empty() ? 0 : g.Articles.back().Number;
      // An empty group is listed with high 0 and low 1, a range that holds no number.
      const std::int64_t low = g.Articles.empty() ? 1 : g.Articles.front().Number;
      IO(c).WriteLn(name + " " + std::to_string(high) + " " + std::to_string(low) + " y");
    }
  };
  server.OnListGroups = [active](TPxNNTPContext* c) { active(c, ""); };
  server.OnListActiveGroups = active;
  server.OnCheckMsgId = [&](TPxNNTPContext*, const std::string& id, std::int64_t& number) {
    std::shared_lock<std::shared_mutex> guard(spool->Lock);
    if (const Article* a = spool->FindId(id)) number = a->Number;
  };
  server.OnCheckMsgNo = [&](TPxNNTPContext* c, std::int64_t number, std::string& id) {
    std::shared_lock<std::shared_mutex> guard(spool->Lock);
    // The "<>" tells a stored article without an identifier from an unknown number, for which id
    // is left alone.
    if (const Article* a = spool->Find(c->CurrentGroup(), number)) id = a->Id.empty() ? "<>" : a->Id;
  };
  // Returns a copy, which stays valid once the lock is released; an unknown identifier gives an
  // empty path.
  auto pathById = [&](const std::string& id) {
    std::shared_lock<std::shared_mutex> guard(spool->Lock);
    const Article* a = spool->FindId(id);
    return a ? a->Path : std::string();
  };
  auto pathByNo = [&](TPxNNTPContext* c, std::int64_t number) {
    std::shared_lock<std::shared_mutex> guard(spool->Lock);
    const Article* a = spool->Find(c->CurrentGroup(), number);
    return a ? a->Path : std::string();
  };
  // Stored files are never rewritten, so they are read without the lock.
  server.OnArticleById = [&](TPxNNTPContext* c, const std::string& id) {
    SendArticle(IO(c), pathById(id), true, true);
  };
  server.OnHeadById = [&](TPxNNTPContext* c, const std::string& id) {
    SendArticle(IO(c), pathById(id), true, false);
  };
  server.OnBodyById = [&](TPxNNTPContext* c, const std::string& id) {
    SendArticle(IO(c), pathById(id), false, true);
  };
  server.OnArticleByNo = [&](TPxNNTPContext* c, std::int64_t n) {
    SendArticle(IO(c), pathByNo(c, n), true, true);
  };
  server.OnHeadByNo = [&](TPxNNTPContext* c, std::int64_t n) {
    SendArticle(IO(c), pathByNo(c, n), true, false);
  };
  server.OnBodyByNo = [&](TPxNNTPContext* c, std::int64_t n) {
    SendArticle(IO(c), pathByNo(c, n), false, true);
  };
  server.OnStatMsgId = [](TPxNNTPContext*, const std::string&) {};
  server.OnStatMsgNo = [](TPxNNTPContext*, std::int64_t) {};
  // Builds the handler for one direction. The flag is captured by value because the parameter is
  // gone when the handler runs.
  auto move = [&](bool forward) {
    return [&spool, forward](TPxNNTPContext* c, std::int64_t& number, std::string& id) {
      std::shared_lock<std::shared_mutex> guard(spool->Lock);
      const Group* g = spool->Find(c->CurrentGroup());
      if (g == nullptr) return;
      // The current number need not exist. With 3, 5 and 9 stored, from 5 the next is 9 and the
      // previous 3; from 4 they are 5 and 3. At either end, number and id stay unchanged.
      auto it = std::lower_bound(g->Articles.begin(), g->Articles.end(), number,
                                 [](const Article& a, std::int64_t n) { return a.Number < n; });
      if (forward) {
        if (it != g->Articles.end() && it->Number == number) ++it;
        if (it == g->Articles.end()) return;
      } else {
        if (it == g->Articles.begin()) return;
        --it;
      }
      number = it->Number;
      id = it->Id;
    };
  };
  server.OnNextArticle = move(true);
  server.OnPrevArticle = move(false);
  server.OnListNewGroups = [&](TPxNNTPContext* c, TDateTime since, const std::string&) {
    std::shared_lock<std::shared_mutex> guard(spool->Lock);
    // Turns a day count into the seconds used by Created: 25570.5 in UTC becomes 1.5 * 86400 =
    // 129600.
    const auto sinceTime =
        static_cast<std::time_t>((LocalTimeToUTCTime(since) - 25569.0) * 86400.0);
    for (const auto& [name, g] : spool->Groups()) {
      if (g.Created < sinceTime) continue;
      const std::int64_t high = g.Articles.empty() ? 0 : g.Articles.back().Number;
      IO(c).WriteLn(name + " " + std::to_string(high) + " 1 y");
    }
  };
  server.OnXOver = [&](TPxNNTPContext* c, std::int64_t first, std::int64_t last) {
    std::shared_lock<std::shared_mutex> guard(spool->Lock);
    const Group* g = spool->Find(c->CurrentGroup());
    if (g == nullptr) return;
    TPxIOHandler& io = IO(c);
    std::string out;
    // Only the stored articles are visited, whatever range was asked for.
    auto it = std::lower_bound(g->Articles.begin(), g->Articles.end(), first,
                               [](const Article& a, std::int64_t n) { return a.Number < n; });
    // A last number of 0 means no upper limit.
    for (; it != g->Articles.end() && (last == 0 || it->Number <= last); ++it) {
      out += std::to_string(it->Number);
      out += '\t';
      out += it->Overview;
      out += "\r\n";
      if (out.size() >= (1 << 16)) {
        io.Write(out);
        out.clear();
      }
    }
    io.Write(out);
  };
  server.OnXHdr = [&](TPxNNTPContext* c, const std::string& header, std::int64_t first,
                      std::int64_t last, const std::string& id) {
    // Filled under the lock and used after it, so parsing many files does not hold up a post.
    std::vector<std::pair<std::string, std::string>> wanted;  // (article, path)
    {
      std::shared_lock<std::shared_mutex> guard(spool->Lock);
      if (!id.empty()) {
        if (const Article* a = spool->FindId(id)) wanted.emplace_back(id, a->Path);
      } else if (const Group* g = spool->Find(c->CurrentGroup())) {
        for (const Article& a : g->Articles)
          if (a.Number >= first && (last == 0 || a.Number <= last))
            wanted.emplace_back(std::to_string(a.Number), a.Path);
      }
    }
    for (const auto& [article, path] : wanted) {
      Parsed parsed = Parse(path);
      // An article without the header still gets a line, with nothing after the space.
      IO(c).WriteLn(article + " " + Field(parsed.Headers[Lower(header)]));
    }
  };
  // Serves both POST and IHAVE. The article is read in full before Store takes the lock, so a slow
  // sender does not block other connections.
  auto intake = [&](TPxNNTPContext* c, bool& ok, std::string& error) {
    std::vector<std::string> lines;
    if (!ReadArticle(IO(c), lines)) {
      error = "article too large";
      return;
    }
    ok = spool->Store(lines, error);
  };
  server.OnPost = intake;
  server.OnIHaveCheck = [&](TPxNNTPContext*, const std::string& id, bool& accept) {
    std::shared_lock<std::shared_mutex> guard(spool->Lock);
    // An early answer that spares the transfer. Store checks again, since another connection may
    // deliver the same article in between.
    accept = spool->FindId(id) == nullptr;
  };
  server.OnIHavePost = intake;

  try {
    // Comes after the handlers are assigned, so the first client already finds them in place.
    server.SetActive(true);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "newsserver: %s\n", error.what());
    return 1;
  }
  std::printf("%u\n", unsigned(server.Bindings()[0].Port()));
  // Output to a pipe is buffered, so without the flush a program waiting for the port would see
  // nothing while the server runs.
  std::fflush(stdout);
  while (!GStop) ::pause();
  // Stops the server while the spool and the local lambdas that its handlers refer to still exist.
  server.SetActive(false);
  return 0;
}
