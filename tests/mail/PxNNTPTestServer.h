// A news server of the tests: TPxNNTPServer on a free loopback port over groups held in memory
// (articles numbered per group, overview made from their headers, POST and IHAVE stored), with
// AUTHINFO USER/PASS for one user and optionally STARTTLS with a throw-away certificate. The
// store is shared by every connection under its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "PxPOP3TestServer.h"
#include "Protocols/mail/PxNNTPServer.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxConvert.h"
#include "rtl/PxDateTime.h"
#include "system/PxGlobal.h"

namespace PxTest {

inline constexpr const char* NewsUser = "reader";
inline constexpr const char* NewsPassword = "r3ader pass";

struct NewsArticle {
  std::int64_t Number = 0;
  std::string Id;
  std::vector<std::string> Head;  ///< header lines as stored
  std::vector<std::string> Body;  ///< body lines as stored (not dot-stuffed)
  std::string Header(const std::string& name) const {
    for (const std::string& line : Head)
      if (line.size() > name.size() && line[name.size()] == ':' &&
          Praxo::StartsText(line, name))
        return Praxo::Trim(std::string_view(line).substr(name.size() + 1));
    return {};
  }
  std::size_t Bytes() const {
    std::size_t bytes = 2;
    for (const std::string& l : Head) bytes += l.size() + 2;
    for (const std::string& l : Body) bytes += l.size() + 2;
    return bytes;
  }
};

struct NewsGroup {
  std::vector<NewsArticle> Articles;
  Praxo::TDateTime Created = 0;
  std::string Description;
};

/// Groups and articles; every access under Lock.
struct NewsStore {
  std::mutex Lock;
  std::map<std::string, NewsGroup> Groups;

  /// Stores the article (lines as they came, dot-stuffing undone) in each of its groups that
  /// exists; false when it names none or has no Message-ID.
  bool Store(const std::vector<std::string>& lines) {
    NewsArticle article;
    std::size_t i = 0;
    for (; i < lines.size() && !lines[i].empty(); ++i) article.Head.push_back(lines[i]);
    for (++i; i < lines.size(); ++i) article.Body.push_back(lines[i]);
    article.Id = article.Header("Message-ID");
    if (article.Id.empty()) return false;
    std::string groups = article.Header("Newsgroups");
    std::lock_guard<std::mutex> lock(Lock);
    bool stored = false;
    while (!groups.empty()) {
      const std::string name = Praxo::Trim(Praxo::Fetch(groups, ","));
      auto it = Groups.find(name);
      if (it == Groups.end()) continue;
      article.Number = it->second.Articles.empty() ? 1 : it->second.Articles.back().Number + 1;
      it->second.Articles.push_back(article);
      stored = true;
    }
    return stored;
  }
  /// The article of the group by number, or nullptr.
  const NewsArticle* Find(const std::string& group, std::int64_t number) {
    auto it = Groups.find(group);
    if (it == Groups.end()) return nullptr;
    for (const NewsArticle& a : it->second.Articles)
      if (a.Number == number) return &a;
    return nullptr;
  }
  /// The article by identifier (in the group when it has it there, else anywhere).
  const NewsArticle* FindId(const std::string& group, const std::string& id) {
    const NewsArticle* found = nullptr;
    for (auto& [name, g] : Groups)
      for (const NewsArticle& a : g.Articles)
        if (a.Id == id && (found == nullptr || name == group)) found = &a;
    return found;
  }
};

class NNTPTestServer {
  // Declared before the server, which uses them until it stops.
  Praxo::TPxServerIOHandlerSSLOpenSSL FTLS;

 public:
  NewsStore Store;
  /// What the last NEWGROUPS and NEWNEWS asked for (local time).
  std::atomic<Praxo::TDateTime> NewGroupsSince{0};
  std::atomic<Praxo::TDateTime> NewNewsSince{0};
  std::atomic<int> Logins{0};

  explicit NNTPTestServer(Praxo::TPxUseTLS tls = Praxo::TPxUseTLS::utNoTLSSupport) {
    using namespace Praxo;
    TPxSocketHandle& binding = Server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    binding.SetPort(0);
    Server.SetDefaultPort(0);
    Server.SetIdleTimeout(20000);
    if (tls != TPxUseTLS::utNoTLSSupport) {
      FTLS.SSLOptions().SetCertFile(TestCertificate::Get().Cert());
      FTLS.SSLOptions().SetKeyFile(TestCertificate::Get().Key());
      Server.SetIOHandler(&FTLS);
      Server.SetUseTLS(tls);
      Server.SetDefaultPort(0);
    }
    Store.Groups["test.one"].Created = EncodeDate(2023, 6, 1);
    Store.Groups["test.one"].Description = "First test group";
    Store.Groups["test.two"].Created = EncodeDate(2024, 3, 21) + EncodeTime(12, 0, 0, 0);
    Store.Groups["test.two"].Description = "Second test group";
    Wire();
  }
  ~NNTPTestServer() { Server.SetActive(false); }

  void Start() { Server.SetActive(true); }
  std::uint16_t Port() { return Server.Bindings()[0].Port(); }
  std::string CAFile() const { return TestCertificate::Get().Cert(); }

  /// Posts an article straight into the store.
  void Add(const std::string& group, const std::string& id, const std::string& subject,
           const std::vector<std::string>& body) {
    std::vector<std::string> lines = {"From: Ann <ann@example.org>", "Newsgroups: " + group,
                                      "Subject: " + subject,
                                      "Date: Tue, 05 Mar 2024 14:07:09 +0000",
                                      "Message-ID: " + id, ""};
    lines.insert(lines.end(), body.begin(), body.end());
    Store.Store(lines);
  }

  Praxo::TPxNNTPServer Server;

 private:
  static Praxo::TPxIOHandler& IO(Praxo::TPxNNTPContext* c) { return *c->Connection()->IOHandler(); }
  static void Write(Praxo::TPxNNTPContext* c, const std::vector<std::string>& lines) {
    Praxo::TStringList list;
    for (const std::string& l : lines) list.Add(l);
    IO(c).WriteRFCStrings(list, false);
  }
  /// Reads an article up to "." (dot-stuffing undone) and stores it.
  void Intake(Praxo::TPxNNTPContext* c, bool& ok, std::string& error) {
    Praxo::TStringList lines;
    IO(c).Capture(lines, ".", true);
    std::vector<std::string> article;
    for (int i = 0; i < lines.Count(); ++i) article.push_back(lines[i]);
    ok = Store.Store(article);
    if (!ok) error = "no such group";
  }
  void Overview(Praxo::TPxNNTPContext* c, std::int64_t first, std::int64_t last) {
    std::lock_guard<std::mutex> lock(Store.Lock);
    auto it = Store.Groups.find(c->CurrentGroup());
    if (it == Store.Groups.end()) return;
    for (const NewsArticle& a : it->second.Articles) {
      if (a.Number < first || (last != 0 && a.Number > last)) continue;
      IO(c).WriteLn(std::to_string(a.Number) + "\t" + a.Header("Subject") + "\t" +
                    a.Header("From") + "\t" + a.Header("Date") + "\t" + a.Id + "\t" +
                    a.Header("References") + "\t" + std::to_string(a.Bytes()) + "\t" +
                    std::to_string(a.Body.size()));
    }
  }

  void Wire() {
    using namespace Praxo;
    Server.OnAuth = [this](TPxNNTPContext* c, bool& accept) {
      accept = c->UserName() == NewsUser && c->Password() == NewsPassword;
      if (accept) ++Logins;
    };
    Server.OnAuthRequired = [](TPxNNTPContext*, const std::string&, const std::string&,
                               bool& required) { required = false; };
    Server.OnSelectGroup = [this](TPxNNTPContext*, const std::string& group, std::int64_t& count,
                                  std::int64_t& first, std::int64_t& last, bool& exists) {
      std::lock_guard<std::mutex> lock(Store.Lock);
      auto it = Store.Groups.find(group);
      if (it == Store.Groups.end()) return;
      exists = true;
      const auto& articles = it->second.Articles;
      count = static_cast<std::int64_t>(articles.size());
      first = articles.empty() ? 0 : articles.front().Number;
      last = articles.empty() ? 0 : articles.back().Number;
    };
    Server.OnCheckListGroup = [this](TPxNNTPContext*, const std::string& group, bool& canJoin,
                                     std::int64_t& first) {
      std::lock_guard<std::mutex> lock(Store.Lock);
      auto it = Store.Groups.find(group);
      canJoin = it != Store.Groups.end();
      if (canJoin && !it->second.Articles.empty()) first = it->second.Articles.front().Number;
    };
    Server.OnListGroup = [this](TPxNNTPContext* c) {
      std::lock_guard<std::mutex> lock(Store.Lock);
      for (const NewsArticle& a : Store.Groups[c->CurrentGroup()].Articles)
        IO(c).WriteLn(std::to_string(a.Number));
    };
    auto active = [this](TPxNNTPContext* c, const std::string& pattern) {
      std::lock_guard<std::mutex> lock(Store.Lock);
      for (const auto& [name, g] : Store.Groups) {
        if (!pattern.empty() && pattern != "*" && name.rfind(Praxo::Trim(pattern).substr(0, pattern.find('*')), 0) != 0) continue;
        const std::int64_t high = g.Articles.empty() ? 0 : g.Articles.back().Number;
        const std::int64_t low = g.Articles.empty() ? 1 : g.Articles.front().Number;
        IO(c).WriteLn(name + " " + std::to_string(high) + " " + std::to_string(low) + " y");
      }
    };
    Server.OnListGroups = [active](TPxNNTPContext* c) { active(c, ""); };
    Server.OnListActiveGroups = active;
    Server.OnListDescriptions = [this](TPxNNTPContext* c, const std::string&) {
      std::lock_guard<std::mutex> lock(Store.Lock);
      for (const auto& [name, g] : Store.Groups) IO(c).WriteLn(name + "\t" + g.Description);
    };
    Server.OnListActiveGroupTimes = [this](TPxNNTPContext* c, const std::string&) {
      std::lock_guard<std::mutex> lock(Store.Lock);
      for (const auto& [name, g] : Store.Groups)
        IO(c).WriteLn(name + " " + std::to_string(DateTimeToUnixSeconds(g.Created)) + " praxo");
    };
    Server.OnCheckMsgId = [this](TPxNNTPContext* c, const std::string& id, std::int64_t& number) {
      std::lock_guard<std::mutex> lock(Store.Lock);
      if (const NewsArticle* a = Store.FindId(c->CurrentGroup(), id)) number = a->Number;
    };
    Server.OnCheckMsgNo = [this](TPxNNTPContext* c, std::int64_t number, std::string& id) {
      std::lock_guard<std::mutex> lock(Store.Lock);
      if (const NewsArticle* a = Store.Find(c->CurrentGroup(), number)) id = a->Id;
    };
    auto serve = [this](TPxNNTPContext* c, const NewsArticle* a, bool head, bool body) {
      std::vector<std::string> lines;
      if (a != nullptr && head) lines = a->Head;
      if (a != nullptr && head && body) lines.push_back("");
      if (a != nullptr && body) lines.insert(lines.end(), a->Body.begin(), a->Body.end());
      Write(c, lines);
      IO(c).WriteLn(".");
    };
    auto byId = [this, serve](bool head, bool body) {
      return [this, serve, head, body](TPxNNTPContext* c, const std::string& id) {
        std::lock_guard<std::mutex> lock(Store.Lock);
        serve(c, Store.FindId(c->CurrentGroup(), id), head, body);
      };
    };
    auto byNo = [this, serve](bool head, bool body) {
      return [this, serve, head, body](TPxNNTPContext* c, std::int64_t number) {
        std::lock_guard<std::mutex> lock(Store.Lock);
        serve(c, Store.Find(c->CurrentGroup(), number), head, body);
      };
    };
    Server.OnArticleById = byId(true, true);
    Server.OnHeadById = byId(true, false);
    Server.OnBodyById = byId(false, true);
    Server.OnArticleByNo = byNo(true, true);
    Server.OnHeadByNo = byNo(true, false);
    Server.OnBodyByNo = byNo(false, true);
    Server.OnStatMsgId = [](TPxNNTPContext*, const std::string&) {};
    Server.OnStatMsgNo = [](TPxNNTPContext*, std::int64_t) {};
    auto move = [this](int step) {
      return [this, step](TPxNNTPContext* c, std::int64_t& number, std::string& id) {
        std::lock_guard<std::mutex> lock(Store.Lock);
        const auto& articles = Store.Groups[c->CurrentGroup()].Articles;
        for (std::size_t i = 0; i < articles.size(); ++i) {
          if (articles[i].Number != number) continue;
          const std::size_t next = i + static_cast<std::size_t>(step);
          if (next < articles.size()) {
            number = articles[next].Number;
            id = articles[next].Id;
          }
          return;
        }
      };
    };
    Server.OnNextArticle = move(1);
    Server.OnPrevArticle = move(-1);
    Server.OnListNewGroups = [this](TPxNNTPContext* c, TDateTime since, const std::string&) {
      NewGroupsSince = since;
      std::lock_guard<std::mutex> lock(Store.Lock);
      for (const auto& [name, g] : Store.Groups)
        if (g.Created >= since) IO(c).WriteLn(name + " 0 1 y");
    };
    Server.OnNewNews = [this](TPxNNTPContext* c, const std::string&, TDateTime since,
                              const std::string&) {
      NewNewsSince = since;
      std::lock_guard<std::mutex> lock(Store.Lock);
      for (const auto& [name, g] : Store.Groups)
        for (const NewsArticle& a : g.Articles) IO(c).WriteLn(a.Id);
    };
    Server.OnXOver = [this](TPxNNTPContext* c, std::int64_t first, std::int64_t last) {
      Overview(c, first, last);
    };
    Server.OnXHdr = [this](TPxNNTPContext* c, const std::string& header, std::int64_t first,
                           std::int64_t last, const std::string& id) {
      std::lock_guard<std::mutex> lock(Store.Lock);
      for (const NewsArticle& a : Store.Groups[c->CurrentGroup()].Articles)
        if (a.Number >= first && (last == 0 || a.Number <= last))
          IO(c).WriteLn((id.empty() ? std::to_string(a.Number) : id) + " " + a.Header(header));
    };
    Server.OnPost = [this](TPxNNTPContext* c, bool& ok, std::string& error) {
      Intake(c, ok, error);
    };
    Server.OnIHaveCheck = [this](TPxNNTPContext* c, const std::string& id, bool& accept) {
      std::lock_guard<std::mutex> lock(Store.Lock);
      accept = Store.FindId(c->CurrentGroup(), id) == nullptr;
    };
    Server.OnIHavePost = [this](TPxNNTPContext* c, bool& ok, std::string& error) {
      Intake(c, ok, error);
    };
  }

  static std::int64_t DateTimeToUnixSeconds(Praxo::TDateTime value) {
    return static_cast<std::int64_t>((value - 25569.0) * 86400.0 + 0.5);
  }
};

}  // namespace PxTest
