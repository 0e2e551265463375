#include "Protocols/support/PxURI.h"
#include "Protocols/support/PxUriUtils.h"

#include <gtest/gtest.h>

#include <sstream>

#include "PxTestProcess.h"

namespace Praxo {
namespace {

struct Parts {
  std::string Protocol, Username, Password, Host, Port, Path, Document, Params, Bookmark;
  TPxIPVersion IPVersion = TPxIPVersion::Id_IPv4;
};

Parts Split(std::string_view text) {
  TPxURI u(text);
  return {u.Protocol(), u.Username(), u.Password(), u.Host(),     u.Port(),
          u.Path(),     u.Document(), u.Params(),   u.Bookmark(), u.IPVersion()};
}

void ExpectParts(std::string_view text, const Parts& e) {
  const Parts p = Split(text);
  EXPECT_EQ(p.Protocol, e.Protocol) << text;
  EXPECT_EQ(p.Username, e.Username) << text;
  EXPECT_EQ(p.Password, e.Password) << text;
  EXPECT_EQ(p.Host, e.Host) << text;
  EXPECT_EQ(p.Port, e.Port) << text;
  EXPECT_EQ(p.Path, e.Path) << text;
  EXPECT_EQ(p.Document, e.Document) << text;
  EXPECT_EQ(p.Params, e.Params) << text;
  EXPECT_EQ(p.Bookmark, e.Bookmark) << text;
  EXPECT_EQ(p.IPVersion, e.IPVersion) << text;
}

constexpr auto v6 = TPxIPVersion::Id_IPv6;

TEST(PxURI, SplitsUrlsIntoTheirParts) {
  ExpectParts("http://u@host:8080/a/b/doc.htm?x=1#top",
              {"http", "u", "", "host", "8080", "/a/b/", "doc.htm", "x=1", "top"});
  ExpectParts("ftp://user:pa:ss@h/", {"ftp", "user", "pa:ss", "h", "", "/", "", "", ""});
  ExpectParts("http://:secret@h/x", {"http", "", "", "h", "", "/", "x", "", ""});
  ExpectParts("https://[::1]/", {"https", "", "", "::1", "", "/", "", "", "", v6});
  ExpectParts("http://[fe80::1]:81/p?q", {"http", "", "", "fe80::1", "81", "/", "p", "q", "", v6});
  ExpectParts("http://host", {"http", "", "", "host", "", "/", "", "", ""});
  ExpectParts("http://host?x=1", {"http", "", "", "host", "", "/", "", "x=1", ""});
  ExpectParts("//host/x", {"", "", "", "host", "", "/", "x", "", ""});
  ExpectParts("a/b/c.txt", {"", "", "", "", "", "a/b/", "c.txt", "", ""});
  ExpectParts("http://h\\dir\\f.txt", {"http", "", "", "h", "", "/dir/", "f.txt", "", ""});
  ExpectParts("http://h/a\\b?c\\d", {"http", "", "", "h", "", "/a/", "b", "c\\d", ""});
  ExpectParts("doc.htm", {"", "", "", "", "", "", "doc.htm", "", ""});
  // A "://" inside the query does not make a scheme of the path before it.
  ExpectParts("/r?u=http://x", {"", "", "", "", "", "/", "r", "u=http://x", ""});
  ExpectParts("/a/b://c", {"", "", "", "", "", "/a/b://", "c", "", ""});
  // A "?" inside the fragment belongs to the fragment.
  ExpectParts("http://h/a#f?x", {"http", "", "", "h", "", "/", "a", "", "f?x"});
}

TEST(PxURI, ComposesUrls) {
  TPxURI u("http://u:p@host:8080/a/b/doc.htm?x=1#top");
  EXPECT_EQ(u.URI(), "http://host:8080/a/b/doc.htm?x=1");
  EXPECT_EQ(u.GetFullURI({TPxURIOptionalFields::ofAuthInfo, TPxURIOptionalFields::ofBookmark}),
            "http://u:p@host:8080/a/b/doc.htm?x=1#top");
  EXPECT_EQ(u.GetPathAndParams(), "/a/b/doc.htm?x=1");
  EXPECT_EQ(TPxURI("https://[::1]/").URI(), "https://[::1]/");

  struct Case {
    const char* In;
    const char* Out;
  } ports[] = {{"Http://h:80/", "Http://h/"},      {"ws://h:80/", "ws://h:80/"},
               {"HTTPS://h:443/", "HTTPS://h/"},   {"ftp://h:21/", "ftp://h/"},
               {"http://h:443/", "http://h:443/"}, {"http://h:080/", "http://h:080/"}};
  for (const auto& c : ports) EXPECT_EQ(TPxURI(c.In).URI(), c.Out);

  try {
    (void)TPxURI("//host/x").URI();
    ADD_FAILURE() << "no exception";
  } catch (const EPxURIException& e) {
    EXPECT_EQ(e.Message(), "Protocol field is empty");
  }
  try {
    (void)TPxURI("file:///etc/x").URI();
    ADD_FAILURE() << "no exception";
  } catch (const EPxURIException& e) {
    EXPECT_EQ(e.Message(), "Host field is empty");
  }
}

TEST(PxURI, NormalizesBackslashesAfterTheScheme) {
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {{"http://h\\a\\b?c\\d#e\\f", "http://h/a/b?c\\d#e\\f"},
               {"c:\\dir\\f", "c:/dir/f"},
               {"a\\b", "a/b"},
               {"x:\\\\h\\p", "x:\\\\h/p"}};
  for (const auto& c : cases) {
    std::string s = c.In;
    TPxURI::NormalizePath(s);
    EXPECT_EQ(s, c.Out) << c.In;
  }
}

TEST(PxURI, PercentEncodes) {
  EXPECT_EQ(TPxURI::PathEncode("a b+c"), "a%20b%2Bc");
  EXPECT_EQ(TPxURI::ParamsEncode("a b+c"), "a%20b+c");
  EXPECT_EQ(TPxURI::PathEncode("%41"), "%41");
  EXPECT_EQ(TPxURI::PathEncode("100%"), "100%25");
  EXPECT_EQ(TPxURI::PathEncode("%4"), "%254");
  EXPECT_EQ(TPxURI::PathEncode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(TPxURI::PathEncode("\xC3\xA9", PraxoTextEncoding_8Bit()), "%E9");
  EXPECT_EQ(TPxURI::PathEncode("\xF0\x9F\x98\x80"), "%F0%9F%98%80");
  EXPECT_EQ(TPxURI::ParamsEncode("*<>#%\"{}|\\^[]`"), "%2A%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60");
  EXPECT_EQ(TPxURI::ParamsEncode("&=/?:@$!'(),;~\x7F"), "&=/?:@$!'(),;~\x7F");
  EXPECT_EQ(TPxURI::ParamsEncode("\t\r\n"), "%09%0D%0A");
  EXPECT_EQ(TPxURI::PathEncode(""), "");
  EXPECT_THROW(TPxURI::PathEncode("a\xC3"), EEncodingError);

  EXPECT_EQ(TPxURI::URLEncode("http://u:p@h:81/a b/c d.htm?x=a b#frag"),
            "http://h:81/a%20b/c%20d.htm?x=a%20b");
  EXPECT_THROW(TPxURI::URLEncode("/relative"), EPxURIException);
}

TEST(PxURI, PercentDecodes) {
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {
      {"%41%u00E9+", "A\xC3\xA9+"},
      {"%zz1", "1"},
      {"%4", "\x04"},
      {"abc%", "abc"},
      {"%uZZZZx", "x"},
      {"%C3%A9", "\xC3\xA9"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // unescaped text is kept as text
      {"%uD83D%uDE00", "\xF0\x9F\x98\x80"},        // a surrogate pair is one character
      {"", ""},
      // SOUND: a character beyond ASCII after the '%' is not cut (literally "xy", and U+FFFD
      // for the half left of the second).
      {"x%\xC3\xA9y", "x\xC3\xA9y"},
      {"x%\xC3\xA9", "x\xC3\xA9"},
      {"x%4\xC3\xA9y", "x\x04\xC3\xA9y"},
      {"x%z\xE2\x82\xAC", "x\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(TPxURI::URLDecode(c.In), c.Out) << c.In;
  // With the 8-bit encoding each escaped byte is one character, and so is unescaped text.
  EXPECT_EQ(TPxURI::URLDecode("%E9\xC3\xA9", PraxoTextEncoding_8Bit()), "\xC3\xA9\xC3\xA9");
}

TEST(PxUriUtils, CodePoints) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(PxUriUtils::CalcUTF16CharLength(text, 0), 1u);
  EXPECT_EQ(PxUriUtils::CalcUTF16CharLength(text, 1), 2u);
  EXPECT_EQ(PxUriUtils::CalcUTF16CharLength(text, 3), 3u);
  EXPECT_EQ(PxUriUtils::CalcUTF16CharLength(text, 6), 4u);
  EXPECT_EQ(PxUriUtils::GetUTF16Codepoint(text, 6), U'\U0001F600');
  EXPECT_EQ(PxUriUtils::GetUTF16Codepoint(text, 3), U'\u20AC');
  EXPECT_THROW(PxUriUtils::CalcUTF16CharLength(text, 2), EEncodingError);   // a continuation byte
  EXPECT_THROW(PxUriUtils::CalcUTF16CharLength(text, 99), EEncodingError);  // past the end
  EXPECT_EQ(PxUriUtils::GetUTF16Codepoint("\xEF\xBF\xBD", 0), U'\uFFFD');   // the real U+FFFD
  EXPECT_TRUE(PxUriUtils::WideCharIsInSet("ab\xC3\xA9", U'\u00E9'));
  EXPECT_FALSE(PxUriUtils::WideCharIsInSet("ab\xC3\xA9", U'c'));
}

// Well-formed absolute URLs split as urllib.parse.urlsplit splits them.
TEST(PxURI, AgreesWithUrlsplit) {
  const char* corpus[] = {
      "http://example.com",
      "http://example.com/",
      "https://www.example.org/index.html",
      "http://example.com:8080/a/b/c/d.txt",
      "http://user@example.com/x",
      "ftp://user:pass@ftp.example.net:2121/pub/file.tar.gz",
      "http://example.com/path/?q=1&r=2",
      "http://example.com/path/doc?q=1#frag",
      "http://example.com#frag",
      "http://example.com?only=query",
      "http://example.com/a%20b/c%2Fd?x=%41",
      "https://[2001:db8::1]:8443/v6/path?x=y",
      "http://[::1]/",
      "http://127.0.0.1:81/status",
      "https://example.com/search?q=a/b?c#d/e",
      "http://example.com/a/b/c/",
      "http://example.com/~user/page.php?id=3;x=4",
      "ws://socket.example.com:9000/chat",
      "http://example.com/a#f?not-query",
      "http://user:p%40ss@h.example:1/",
      "svn+ssh://svn.example.com/repo/trunk",
      "http://example.com/a:b/c",
      "http://example.com/?",
      "http://example.com/doc?a=1&b=http://other/x",
  };
  std::string input;
  for (const char* url : corpus) input += std::string(url) + "\n";
  const auto py = PxTest::RunPython(
      "import sys, urllib.parse\n"
      "for line in sys.stdin.read().splitlines():\n"
      "    s = urllib.parse.urlsplit(line)\n"
      "    netloc = s.netloc\n"
      "    user = pw = ''\n"
      "    if '@' in netloc:\n"
      "        info, netloc = netloc.rsplit('@', 1)\n"
      "        user, _, pw = info.partition(':')\n"
      "    if netloc.startswith('['):\n"
      "        host, _, rest = netloc[1:].partition(']')\n"
      "        port = rest[1:]\n"
      "    else:\n"
      "        host, _, port = netloc.partition(':')\n"
      "    print('\\t'.join([s.scheme, user, pw, host, port, s.path or '/', s.query, "
      "s.fragment]))\n",
      {}, input);
  ASSERT_EQ(py.ExitCode, 0) << py.Err;
  std::istringstream lines(py.Out);
  for (const char* url : corpus) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::vector<std::string> f;
    std::size_t at = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    ASSERT_EQ(f.size(), 8u) << line;
    const Parts p = Split(url);
    EXPECT_EQ(PraxoLowerCase(p.Protocol), f[0]) << url;
    EXPECT_EQ(p.Username, f[1]) << url;
    EXPECT_EQ(p.Password, f[2]) << url;
    EXPECT_EQ(p.Host, f[3]) << url;
    EXPECT_EQ(p.Port, f[4]) << url;
    EXPECT_EQ(p.Path + p.Document, f[5]) << url;
    EXPECT_EQ(p.Params, f[6]) << url;
    EXPECT_EQ(p.Bookmark, f[7]) << url;
  }
}

}  // namespace
}  // namespace Praxo
