// Cookies and the cookie manager: Set-Cookie and Cookie parsing, matching, the jar's rules,
// the Cookie header, sharing between threads, and the same Set-Cookie lines given to curl.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/http/PxCookie.h"
#include "Protocols/http/PxCookieManager.h"
#include "Protocols/support/PxHeaderList.h"
#include "PxTestProcess.h"
#include "rtl/PxDateTime.h"

namespace Praxo {
namespace {

/// The Cookie header the manager writes for a URL ("" when it writes none).
std::string CookieHeader(TPxCookieManager& manager, std::string_view url, bool secure = false) {
  TPxHeaderList headers(TPxHeaderQuotingType::QuoteHTTP);
  manager.GenerateClientCookies(TPxURI(url), secure, headers);
  EXPECT_LE(headers.Count(), 1);
  return headers.Count() ? headers.Values("Cookie") : std::string();
}

/// The one cookie in force after a Set-Cookie (nullptr when it was refused).
const TPxCookie* Accept(TPxCookieManager& manager, std::string_view line, std::string_view url) {
  manager.AddServerCookie(line, TPxURI(url));
  TPxCookieList& list = manager.CookieCollection().LockCookieList(TPxCookieAccess::caRead);
  const TPxCookie* cookie = list.Count() ? list[list.Count() - 1] : nullptr;
  manager.CookieCollection().UnlockCookieList(TPxCookieAccess::caRead);
  return cookie;
}

int InForce(TPxCookieManager& manager) {
  TPxCookieList& list = manager.CookieCollection().LockCookieList(TPxCookieAccess::caRead);
  int count = list.Count();
  manager.CookieCollection().UnlockCookieList(TPxCookieAccess::caRead);
  return count;
}

TEST(PxCookie, SetCookieTable) {
  const TDateTime latest = EncodeDateTime(9999, 12, 31, 23, 59, 59, 999);
  struct Case {
    const char* line;
    const char* url;
    bool accepted;
    const char* domain;
    bool hostOnly;
    const char* path;
    bool persistent;
  } cases[] = {
      // name and value only: host-only, default path of the document's directory, session.
      {"a=1", "http://h.example/x/doc.html", true, "h.example", true, "/x", false},
      {"a=1", "http://h.example/doc.html", true, "h.example", true, "/", false},
      {"a= \"q v\" ", "http://h.example/x/y/", true, "h.example", true, "/x/y", false},
      // Domain: leading dot, capitals and a port go; the host must lie inside it.
      {"a=1; Domain=.EXAMPLE.com:8080", "http://www.example.com/", true, "example.com", false, "/",
       false},
      {"a=1; Domain=example.com", "http://www.other.com/", false, "", false, "", false},
      {"a=1; Domain=ample.com", "http://example.com/", false, "", false, "", false},
      // An IP address host: only its own text is a valid Domain.
      {"a=1; Domain=0.0.1", "http://10.0.0.1/", false, "", false, "", false},
      {"a=1; Domain=10.0.0.1", "http://10.0.0.1/", true, "10.0.0.1", false, "/", false},
      // Public suffixes are no cookie domains for another host; a bare name equal to the host
      // keeps the cookie with that host.
      {"a=1; Domain=com", "http://www.example.com/", false, "", false, "", false},
      {"a=1; Domain=co.uk", "http://www.example.co.uk/", false, "", false, "", false},
      {"a=1; Domain=example.co.uk", "http://www.example.co.uk/", true, "example.co.uk", false, "/",
       false},
      {"a=1; Domain=localhost", "http://localhost/", true, "localhost", true, "/", false},
      {"a=1; Domain=localhost", "http://x.localhost/", false, "", false, "", false},
      // Path: kept when it begins with "/", else the default path.
      {"a=1; Path=/p/q", "http://h.example/x/doc", true, "h.example", true, "/p/q", false},
      {"a=1; Path=p", "http://h.example/x/doc", true, "h.example", true, "/x", false},
      {"a=1; Path=", "http://h.example/x/doc", true, "h.example", true, "/x", false},
      // Last attribute wins; quoted values lose their quotes.
      {"a=1; Path=/one; Path=\"/two\"", "http://h.example/", true, "h.example", true, "/two",
       false},
      // Expiry attributes make a cookie persistent; a bad date is ignored.
      {"a=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT", "http://h.example/", true, "h.example", true,
       "/", true},
      {"a=1; Expires=not a date", "http://h.example/", true, "h.example", true, "/", false},
      {"a=1; Max-Age=3600", "http://h.example/", true, "h.example", true, "/", true},
      {"a=1; Max-Age=soon", "http://h.example/", true, "h.example", true, "/", false},
      // Refused: no "=", no name, HttpOnly over a protocol that is not HTTP.
      {"novalue", "http://h.example/", false, "", false, "", false},
      {"=1", "http://h.example/", false, "", false, "", false},
      {"a=1; HttpOnly", "ftp://h.example/", false, "", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " for " + c.url);
    TPxCookieManager manager;
    const TPxCookie* cookie = Accept(manager, c.line, c.url);
    ASSERT_EQ(cookie != nullptr, c.accepted);
    EXPECT_EQ(manager.CookieCollection().Count(), c.accepted ? 1 : 0) << "refused items are freed";
    if (!cookie) continue;
    EXPECT_EQ(cookie->Domain(), c.domain);
    EXPECT_EQ(cookie->HostOnly(), c.hostOnly);
    EXPECT_EQ(cookie->Path(), c.path);
    EXPECT_EQ(cookie->Persistent(), c.persistent);
    if (!c.persistent) {
      EXPECT_EQ(cookie->Expires(), latest);
    }
  }
}

TEST(PxCookie, ExpiryAttributes) {
  TPxCookieManager manager;
  const TDateTime before = Now();
  const TPxCookie* cookie = Accept(manager, "a=1; Expires=100", "http://h.example/");
  ASSERT_NE(cookie, nullptr);
  EXPECT_NEAR((cookie->Expires() - before) * SecsPerDay, 100, 2) << "a number is seconds";
  EXPECT_NEAR(static_cast<double>(cookie->MaxAge()), 100, 2);
  EXPECT_NE(cookie->ServerCookie().find("; Max-Age="), std::string::npos) << cookie->ServerCookie();

  cookie = Accept(manager, "b=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT; Max-Age=60",
                  "http://h.example/");
  ASSERT_NE(cookie, nullptr);
  EXPECT_NEAR(static_cast<double>(cookie->MaxAge()), 60, 2) << "Max-Age wins over Expires";

  cookie = Accept(manager, "c=1; Max-Age=99999999999999", "http://h.example/");
  ASSERT_NE(cookie, nullptr);
  EXPECT_LE(cookie->Expires(), EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)) << "clamped";

  TPxCookie bare;
  EXPECT_EQ(bare.MaxAge(), -1);
  EXPECT_FALSE(bare.IsExpired());
  bare.SetExpires(Now() - 10 * OneSecond);
  EXPECT_TRUE(bare.IsExpired());
  EXPECT_LT(bare.MaxAge(), 0);
}

TEST(PxCookie, ReplacingAndDeleting) {
  TPxCookieManager manager;
  ASSERT_NE(Accept(manager, "a=1; Path=/", "http://h.example/"), nullptr);
  const TDateTime created = Accept(manager, "a=1", "http://h.example/")->CreatedAt();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a later creation time
  ASSERT_NE(Accept(manager, "b=1", "http://h.example/"), nullptr);
  ASSERT_EQ(InForce(manager), 2);

  // A replacement keeps the old creation time (and so its place in the header).
  const TPxCookie* again = Accept(manager, "a=2", "http://h.example/");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->CreatedAt(), created);
  EXPECT_EQ(InForce(manager), 2);
  EXPECT_EQ(CookieHeader(manager, "http://h.example/"), "a=2; b=1");

  // Max-Age=0 and a past Expires delete the cookie they replace and are not kept.
  manager.AddServerCookie("a=x; Max-Age=0", TPxURI("http://h.example/"));
  manager.AddServerCookie("b=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                          TPxURI("http://h.example/"));
  EXPECT_EQ(InForce(manager), 0);
  EXPECT_EQ(manager.CookieCollection().Count(), 0);

  // An HttpOnly cookie is not replaced through a URL that is not HTTP.
  ASSERT_NE(Accept(manager, "h=1; HttpOnly", "http://h.example/"), nullptr);
  manager.AddServerCookie("h=2", TPxURI("ftp://h.example/"));
  EXPECT_EQ(CookieHeader(manager, "http://h.example/"), "h=1");
}

TEST(PxCookie, DomainAndPathMatching) {
  struct Case {
    const char* host;
    const char* domain;
    bool match;
  } domains[] = {
      {"www.example.com", "example.com", true},
      {"WWW.Example.COM", "example.com", true},
      {"example.com", "example.com", true},
      {"badexample.com", "example.com", false},
      {"www.example.com", "", false},
      {"", "example.com", false},
      {"1.2.3.4", "2.3.4", false},
      {"1.2.3.4", "1.2.3.4", true},
  };
  for (const Case& c : domains)
    EXPECT_EQ(PxCookie::IsDomainMatch(c.host, c.domain), c.match) << c.host << " / " << c.domain;

  struct PathCase {
    const char* uriPath;
    const char* cookiePath;
    bool match;
  } paths[] = {
      {"/a", "/a", true},   {"/a/", "/a", true},   {"/a/b/c", "/a", true}, {"/ab", "/a", false},
      {"/A/b", "/a", true}, {"/a/b", "/a/", true}, {"/", "/a", false},     {"/anything", "/", true},
  };
  for (const PathCase& c : paths)
    EXPECT_EQ(PxCookie::IsPathMatch(c.uriPath, c.cookiePath), c.match)
        << c.uriPath << " / " << c.cookiePath;

  // IsAllowed: host-only cookies go to their host alone; Secure and HttpOnly.
  TPxCookieManager manager;
  Accept(manager, "a=1; Path=/a", "http://h.example/a/doc");
  Accept(manager, "d=1; Domain=h.example; Path=/", "http://w.h.example/");
  Accept(manager, "s=1; Secure; Path=/", "https://h.example/");
  Accept(manager, "o=1; HttpOnly; Path=/", "http://h.example/");
  EXPECT_EQ(CookieHeader(manager, "http://h.example/a"), "a=1; d=1; o=1");
  EXPECT_EQ(CookieHeader(manager, "http://h.example/a/b"), "a=1; d=1; o=1");
  EXPECT_EQ(CookieHeader(manager, "http://h.example/ab"), "d=1; o=1");
  EXPECT_EQ(CookieHeader(manager, "http://sub.h.example/a"), "d=1")
      << "host-only stay at h.example";
  EXPECT_EQ(CookieHeader(manager, "http://w.example.com/a"), "");
  EXPECT_EQ(CookieHeader(manager, "https://h.example/x", true), "d=1; s=1; o=1");
  TPxCookie* o = nullptr;
  for (TPxCookie* c : manager.CookieCollection().LockCookieList(TPxCookieAccess::caRead))
    if (c->CookieName() == "o") o = c;
  manager.CookieCollection().UnlockCookieList(TPxCookieAccess::caRead);
  ASSERT_NE(o, nullptr);
  EXPECT_FALSE(o->IsAllowed(TPxURI("ftp://h.example/x"), false));
  EXPECT_TRUE(o->IsAllowed(TPxURI("HTTPS://h.example/x"), false));
}

TEST(PxCookie, ClientCookieAndBothForms) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    const char* value;
  } cases[] = {
      {"a=1", true, "a", "1"},
      {"  a = 1 ; b=2", true, "a", "1"},
      {"sid=\"x;y\"; b=2", true, "sid", "x;y"},
      {"flag; b=2", true, "flag", ""},
      {"=1; b=2", true, "b", "2"},
      {"", false, "", ""},
      {" ; ", false, "", ""},
  };
  for (const Case& c : cases) {
    TPxCookie cookie;
    EXPECT_EQ(cookie.ParseClientCookie(c.text), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(cookie.CookieName(), c.name) << c.text;
    EXPECT_EQ(cookie.Value(), c.value) << c.text;
  }

  TPxCookies cookies;
  cookies.AddClientCookies(" a=1; b=2;;c=3 ");
  TStrings lines{"d=4", "e=5; f=6"};
  cookies.AddClientCookies(lines);
  std::string names;
  for (TPxCookie* c : cookies.LockCookieList(TPxCookieAccess::caRead))
    names += c->ClientCookie() + " ";
  cookies.UnlockCookieList(TPxCookieAccess::caRead);
  EXPECT_EQ(names, "a=1 b=2 c=3 d=4 e=5 f=6 ");
  EXPECT_EQ(cookies.GetCookieIndex("C"), 2);
  EXPECT_EQ(cookies.GetCookieIndex("c", 3), -1);

  // The Set-Cookie form reads back as the same cookie.
  TPxCookieManager manager;
  const TPxCookie* cookie =
      Accept(manager, "n=v; Domain=example.com; Path=/p; Secure; HttpOnly; Max-Age=600",
             "https://www.example.com/p/");
  ASSERT_NE(cookie, nullptr);
  const std::string text = cookie->ServerCookie();
  EXPECT_EQ(text.rfind("n=v; Path=/p; Domain=example.com; Secure; HttpOnly; Max-Age=", 0), 0u)
      << text;
  EXPECT_NE(text.find("; Expires="), std::string::npos) << text;
  TPxCookie back;
  ASSERT_TRUE(back.ParseServerCookie(text, TPxURI("https://www.example.com/p/")));
  EXPECT_EQ(back.Domain(), "example.com");
  EXPECT_EQ(back.Path(), "/p");
  EXPECT_TRUE(back.Secure() && back.HttpOnly() && back.Persistent());
  EXPECT_NEAR((back.Expires() - cookie->Expires()) * SecsPerDay, 0, 2);
}

TEST(PxCookieManager, HeaderOrderVetoAndCopies) {
  TPxCookieManager manager;
  Accept(manager, "root=1; Path=/", "http://h.example/");
  Accept(manager, "docs=1; Path=/docs", "http://h.example/");
  Accept(manager, "old=1; Path=/x", "http://h.example/");
  Accept(manager, "new=1; Path=/y", "http://h.example/");
  // Longer path first; among equal lengths the older first; the replacement keeps its place.
  EXPECT_EQ(CookieHeader(manager, "http://h.example/docs/a"), "docs=1; root=1");
  EXPECT_EQ(CookieHeader(manager, "http://h.example/x"), "old=1; root=1");
  TPxHeaderList headers(TPxHeaderQuotingType::QuoteHTTP);
  headers.AddValue("Cookie", "app=1");
  manager.GenerateClientCookies(TPxURI("http://h.example/"), false, headers);
  EXPECT_EQ(headers.Text(), "Cookie: app=1\r\nCookie: root=1\r\n")
      << "added after the existing one";

  // The veto keeps a new cookie out and leaves the one it would replace in force.
  manager.OnNewCookie = [](TPxCookieManager*, TPxCookie* cookie, bool& accept) {
    accept = cookie->CookieName() != "root";
  };
  manager.AddServerCookie("root=2; Path=/", TPxURI("http://h.example/"));
  EXPECT_EQ(CookieHeader(manager, "http://h.example/"), "root=1");
  manager.OnNewCookie = nullptr;

  // Expired cookies go before the header is built.
  TPxCookieList& list = manager.CookieCollection().LockCookieList(TPxCookieAccess::caReadWrite);
  list[0]->SetExpires(Now() - OneSecond);
  manager.CookieCollection().UnlockCookieList(TPxCookieAccess::caReadWrite);
  EXPECT_EQ(CookieHeader(manager, "http://h.example/"), "");
  EXPECT_EQ(InForce(manager), 3);
  EXPECT_EQ(CookieHeader(manager, "http://other.example/"), "");

  // Copies: one without a domain is not taken; another manager's cookies in force are.
  TPxCookieManager other;
  TPxCookie noDomain;
  noDomain.SetCookieName("z");
  other.CopyCookie(noDomain);
  EXPECT_EQ(other.CookieCollection().Count(), 0);
  other.AddCookies(&manager);
  EXPECT_EQ(CookieHeader(other, "http://h.example/docs/"), "docs=1");
  other.CookieCollection().Assign(manager.CookieCollection());
  EXPECT_EQ(InForce(other), 3);
}

/// The names of the cookies in force, in the jar's order.
std::vector<std::string> Names(TPxCookieManager& manager) {
  std::vector<std::string> names;
  TPxCookieList& list = manager.CookieCollection().LockCookieList(TPxCookieAccess::caRead);
  for (const TPxCookie* cookie : list) names.push_back(cookie->CookieName());
  manager.CookieCollection().UnlockCookieList(TPxCookieAccess::caRead);
  return names;
}

TEST(PxCookieManager, LimitsPerDomainInAllAndPerCookie) {
  TPxCookieManager manager;
  EXPECT_EQ(manager.MaxCookiesPerDomain(), 50);
  EXPECT_EQ(manager.MaxCookies(), 3000);
  EXPECT_EQ(manager.MaxCookieSize(), 4096);
  // Fifty per domain: each path its own cookie; one sent again lately stays.
  for (int i = 0; i < 50; ++i)
    manager.AddServerCookie("c" + std::to_string(i) + "=1; Path=/p" + std::to_string(i),
                            TPxURI("http://a.example/"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(CookieHeader(manager, "http://a.example/p0"), "c0=1");
  for (int i = 50; i < 55; ++i)
    manager.AddServerCookie("c" + std::to_string(i) + "=1", TPxURI("http://a.example/"));
  std::vector<std::string> names = Names(manager);
  ASSERT_EQ(names.size(), 50u);
  EXPECT_EQ(names[0], "c0") << "used lately";
  EXPECT_EQ(names[1], "c6") << "c1 to c5 were the least recently used";
  EXPECT_EQ(names.back(), "c54");
  // Another domain does not count against this one.
  manager.AddServerCookie("b=1", TPxURI("http://b.example/"));
  EXPECT_EQ(InForce(manager), 51);

  // In all: past the limit the least recently used of the jar goes.
  manager.SetMaxCookies(60);
  for (int i = 0; i < 20; ++i)
    manager.AddServerCookie("d" + std::to_string(i) + "=1", TPxURI("http://d.example/"));
  names = Names(manager);
  ASSERT_EQ(names.size(), 60u);
  EXPECT_EQ(names[0], "c0");
  EXPECT_EQ(std::count(names.begin(), names.end(), "b"), 1);
  EXPECT_EQ(names.back(), "d19");

  // The bytes of name and value: a cookie past them is not taken.
  TPxCookieManager sized;
  sized.AddServerCookie("n=" + std::string(4095, 'v'), TPxURI("http://a.example/"));
  sized.AddServerCookie("m=" + std::string(4096, 'v'), TPxURI("http://a.example/"));
  EXPECT_EQ(Names(sized), std::vector<std::string>{"n"});
  sized.SetMaxCookieSize(0);
  sized.SetMaxCookiesPerDomain(0);
  sized.AddServerCookie("m=" + std::string(9000, 'v'), TPxURI("http://a.example/"));
  EXPECT_EQ(InForce(sized), 2);
}

TEST(PxCookieManager, SharedBetweenThreads) {
  TPxCookieManager manager;
  std::atomic<int> headers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string host = "http://h" + std::to_string(t % 2) + ".example/";
      for (int i = 0; i < 200; ++i) {
        manager.AddServerCookie("c" + std::to_string(i % 20) + "=" + std::to_string(t) +
                                    (i % 7 == 0 ? "; Max-Age=0" : ""),
                                TPxURI(host));
        if (!CookieHeader(manager, host).empty()) ++headers;
        if (i % 50 == 0) manager.CleanupCookieList();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(headers.load(), 0);
  EXPECT_LE(InForce(manager), 40);
  EXPECT_EQ(InForce(manager), manager.CookieCollection().Count()) << "no item left outside";
}

// The same Set-Cookie lines go to curl (through a Python server on loopback, host names mapped
// with --resolve) and to the manager; both send the same Cookie headers to the next URLs.
TEST(PxCookieManager, SendsWhatCurlSends) {
  struct Step {
    const char* url;  // path on the host; the server answers with the lines
    std::vector<const char*> lines;
  } steps[] = {
      {"http://www.example.com/a/doc", {"plain=1", "pathed=2; Path=/a", "root=3; Path=/"}},
      {"http://www.example.com/", {"dom=4; Domain=.example.com", "tld=5; Domain=com"}},
      {"http://shop.example.co.uk/", {"psl=6; Domain=co.uk", "site=7; Domain=example.co.uk"}},
      {"http://www.example.com/b/",
       {"gone=8; Path=/", "gone=8; Path=/; Max-Age=0", "later=9; Max-Age=3600; Path=/b"}},
      {"http://www.example.com/c", {"sec=10; Secure", "other=11; Domain=other.org"}},
  };
  const char* probes[] = {
      "http://www.example.com/",    "http://www.example.com/a/", "http://www.example.com/a/doc",
      "http://www.example.com/a",   "http://www.example.com/ab", "http://example.com/",
      "http://shop.example.co.uk/", "http://www.example.co.uk/", "http://www.example.com/b/x",
      "http://mail.example.com/a/",
  };

  const char* server = R"PY(
import http.server, sys, threading, json
steps = json.loads(sys.argv[1])
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        host = self.headers.get('Host', '').split(':')[0]
        key = 'http://' + host + self.path
        self.send_response(200)
        for line in steps.get(key, []):
            self.send_header('Set-Cookie', line)
        body = (self.headers.get('Cookie') or '').encode()
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";
  std::string json = "{";
  for (const Step& step : steps) {
    if (json.size() > 1) json += ",";
    json += std::string("\"") + step.url + "\":[";
    for (std::size_t i = 0; i < step.lines.size(); ++i)
      json += (i ? ",\"" : "\"") + std::string(step.lines[i]) + "\"";
    json += "]";
  }
  json += "}";
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("server.py"), server);
  PxTest::BackgroundProcess python({PxTest::Python, dir.File("server.py"), json});
  const std::string port = python.ReadLine();
  ASSERT_FALSE(port.empty());

  auto curl = [&](std::string url) {
    std::vector<std::string> argv{"curl", "-s", "-c", dir.File("jar"), "-b", dir.File("jar")};
    for (const char* host : {"www.example.com", "example.com", "shop.example.co.uk",
                             "www.example.co.uk", "mail.example.com"})
      argv.insert(argv.end(), {"--resolve", std::string(host) + ":" + port + ":127.0.0.1"});
    std::size_t slash = url.find('/', 7);
    argv.push_back(url.substr(0, slash) + ":" + port + url.substr(slash));
    PxTest::ProcessResult result = PxTest::RunProcess(argv);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    return result.Out;
  };

  TPxCookieManager manager;
  for (const Step& step : steps) {
    curl(step.url);
    for (const char* line : step.lines) manager.AddServerCookie(line, TPxURI(step.url));
  }
  for (const char* probe : probes) EXPECT_EQ(CookieHeader(manager, probe), curl(probe)) << probe;
}

}  // namespace
}  // namespace Praxo
