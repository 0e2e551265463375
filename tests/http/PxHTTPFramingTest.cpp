// The framing routines shared by the server, the proxy and the client: a table of header blocks
// framed as requests and as answers, and of chunk lines, versions, Host values and header lines.
#include <gtest/gtest.h>

#include <string>

#include "Protocols/http/PxHTTPFraming.h"

namespace Praxo {
namespace {

using K = TPxHTTPBodyFraming;

// Rows are grouped as requests first, then answers, because the same block can frame differently:
// "Content-Length: 5" gives a body of 5 bytes in a request or a GET 200, but none after HEAD, 204,
// 304 or a successful CONNECT.
TEST(PxHTTPFraming, RequestsAndAnswers) {
  struct Case {
    const char* headers;  // lines separated by "|"
    bool request;
    // Method and status describe the exchange an answer belongs to; request rows leave them as ""
    // and 0.
    const char* method;
    int status;
    K framing;
    // Stays -1 unless the framing is bfLength, so a declared length of 0 remains distinct from no
    // length at all.
    std::int64_t length;
    // True where an answer carries a Content-Length that Transfer-Encoding overrides, even an
    // unreadable one such as "x". A request with chunked and a length is refused instead.
    bool setAside;
  } cases[] = {
      {"", true, "", 0, K::bfNone, -1, false},
      {"Content-Length: 5", true, "", 0, K::bfLength, 5, false},
      {"Content-Length: 0", true, "", 0, K::bfLength, 0, false},
      {"Content-Length: 5|Content-Length: 5", true, "", 0, K::bfLength, 5, false},
      {"Content-Length: 5|Content-Length: 6", true, "", 0, K::bfRefused, -1, false},
      {"Content-Length: +5", true, "", 0, K::bfRefused, -1, false},
      {"Content-Length: 5, 5", true, "", 0, K::bfRefused, -1, false},
      {"Content-Length: 1234567890123456789", true, "", 0, K::bfRefused, -1, false},
      {"Transfer-Encoding: chunked", true, "", 0, K::bfChunked, -1, false},
      {"Transfer-Encoding: gzip, Chunked", true, "", 0, K::bfChunked, -1, false},
      {"Transfer-Encoding: identity|Content-Length: 3", true, "", 0, K::bfLength, 3, false},
      {"Transfer-Encoding: chunked, gzip", true, "", 0, K::bfRefused, -1, false},
      {"Transfer-Encoding: xchunked", true, "", 0, K::bfRefused, -1, false},
      {"Transfer-Encoding: chunked|Content-Length: 5", true, "", 0, K::bfRefused, -1, false},
      // Answers.
      {"", false, "GET", 200, K::bfToClose, -1, false},
      {"Content-Length: 5", false, "GET", 200, K::bfLength, 5, false},
      {"Content-Length: 5", false, "HEAD", 200, K::bfNone, -1, false},
      {"Content-Length: 5", false, "GET", 204, K::bfNone, -1, false},
      {"Content-Length: 5", false, "GET", 304, K::bfNone, -1, false},
      {"Transfer-Encoding: chunked", false, "GET", 101, K::bfNone, -1, false},
      {"Content-Length: 5", false, "CONNECT", 200, K::bfNone, -1, false},
      {"Content-Length: 5", false, "CONNECT", 407, K::bfLength, 5, false},
      {"Transfer-Encoding: chunked|Content-Length: 5", false, "GET", 200, K::bfChunked, -1, true},
      {"Transfer-Encoding: gzip", false, "GET", 200, K::bfToClose, -1, false},
      {"Transfer-Encoding: gzip|Content-Length: x", false, "GET", 200, K::bfToClose, -1, true},
      {"Content-Length: x", false, "GET", 200, K::bfRefused, -1, false},
  };
  for (const Case& c : cases) {
    TPxHeaderList headers(TPxHeaderQuotingType::QuoteHTTP);
    std::string text = c.headers;
    // Iterates by reference to turn each separator into a line break in the copy, since the
    // table's literals are const.
    for (char& ch : text)
      if (ch == '|') ch = '\n';
    headers.SetText(text);
    const TPxHTTPFraming f = PxHTTPFraming::MessageFraming(headers, c.request, c.method, c.status);
    EXPECT_EQ(f.Framing, c.framing) << c.headers << " " << c.method << " " << c.status;
    EXPECT_EQ(f.Length, c.length) << c.headers;
    EXPECT_EQ(f.LengthSetAside, c.setAside) << c.headers;
    // A refused request maps to 400 and a refused answer to 502; every other framing must leave 0.
    EXPECT_EQ(f.Refusal, c.framing == K::bfRefused ? (c.request ? 400 : 502) : 0) << c.headers;
  }
}

TEST(PxHTTPFraming, LinesAndValues) {
  struct Size {
    // A std::string, not a char pointer, so the row built with length 2 keeps its NUL byte; cut at
    // the NUL it would read as "4" and yield 4 instead of -1.
    std::string line;
    std::int64_t size;
  } sizes[] = {{"0", 0},           {"1a", 26},       {"FF;name=value", 255}, {"4 ;ext", 4},
               {"4\t", 4},          {" 4", -1},       {"", -1},               {"g", -1},
               {"4 x", -1},         {"-1", -1},       {"0x10", -1},           {"4;a\rb", -1},
               {std::string("4\0", 2), -1},           {"fffffffffffffff", 0xfffffffffffffffLL},
               {"1000000000000000", -1}};
  // Digits are hexadecimal, so "1a" is 1 * 16 + 10 = 26, and -1 marks a refused line. Fifteen f
  // digits still pass, while 2^60, the next value up, is refused although it would fit in 64 bits.
  for (const Size& s : sizes) EXPECT_EQ(PxHTTPFraming::ChunkSize(s.line), s.size) << s.line;

  // Starting at -1 shows that the call really stores both numbers: left untouched they would
  // combine to -11, not 11.
  int major = -1, minor = -1;
  EXPECT_TRUE(PxHTTPFraming::ParseVersion("HTTP/1.1", major, minor));
  EXPECT_EQ(major * 10 + minor, 11);
  for (const char* bad : {"FOO/1.1", "HTTP/1.10", "HTTP/1", "http/1.1", "HTTP/1.x", "HTTP/11.1"})
    EXPECT_FALSE(PxHTTPFraming::ParseVersion(bad, major, minor)) << bad;

  for (const char* good : {"", "example.org", "example.org:8080", "127.0.0.1", "[::1]:80",
                           "a-b.c_d~e%41", "x:"})
    EXPECT_TRUE(PxHTTPFraming::IsValidHost(good)) << good;
  // The last port holds a letter o, not a zero.
  for (const char* bad : {"x/../y", "x y", "a@b", "[::1", "[]", "x:8o", "x?y", "[::1]x"})
    EXPECT_FALSE(PxHTTPFraming::IsValidHost(bad)) << bad;

  for (const char* good : {"Host: x", "X-A:", "A: b: c"})
    EXPECT_FALSE(PxHTTPFraming::IsRefusedHeaderLine(good)) << good;
  // The explicit length of 8 keeps the bytes from the NUL onward, which a plain literal would
  // lose.
  for (const std::string& bad : std::initializer_list<std::string>{"Host : x", "Host\t: x", ": x", " folded", "\tfolded", "no colon",
                          "X-A: a\rb", std::string("X-A: a\0b", 8)})
    EXPECT_TRUE(PxHTTPFraming::IsRefusedHeaderLine(bad)) << bad;
}

}  // namespace
}  // namespace Praxo
