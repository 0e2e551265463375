// The HTTP header models: reading typed properties from header lines, writing them back in
// order, content types and their charsets, byte ranges, proxy settings, and values that would
// break a header line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Protocols/http/PxHTTPHeaderInfo.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"

namespace Praxo {
namespace {

/// A response model read from header lines.
void Read(TPxEntityHeaderInfo& model, std::string_view lines) {
  model.RawHeaders().SetText(std::string(lines));
  model.ProcessHeaders();
}

double SecondsFromNow(TDateTime when) {
  return (when - Now()) * SecsPerDay;
}

TEST(PxHTTPHeaderInfo, ReadingNumbersRangesAndDates) {
  struct LengthCase {
    const char* header;
    std::int64_t length;
    bool has;
  } lengths[] = {{"", -1, false},
                 {"Content-Length: abc", -1, false},
                 {"Content-Length: 0", 0, true},
                 {"Content-Length: 123456789012", 123456789012, true},
                 {"Content-Length: -5", -5, false}};
  for (const LengthCase& c : lengths) {
    TPxResponseHeaderInfo response;
    Read(response, c.header);
    EXPECT_EQ(response.ContentLength(), c.length) << c.header;
    EXPECT_EQ(response.HasContentLength(), c.has) << c.header;
  }

  struct RangeCase {
    const char* header;
    const char* units;
    std::int64_t start, end, length;
  } ranges[] = {{"Content-Range: bytes 0-499/1234", "bytes", 0, 499, 1234},
                {"Content-Range: bytes */1234", "bytes", -1, -1, 1234},
                {"Content-Range: bytes 10-20/*", "bytes", 10, 20, -1},
                {"Content-Range: junk", "junk", -1, -1, -1},
                {"", "", -1, -1, -1}};
  for (const RangeCase& c : ranges) {
    TPxResponseHeaderInfo response;
    Read(response, c.header);
    EXPECT_EQ(response.ContentRangeUnits(), c.units) << c.header;
    EXPECT_EQ(response.ContentRangeStart(), c.start) << c.header;
    EXPECT_EQ(response.ContentRangeEnd(), c.end) << c.header;
    EXPECT_EQ(response.ContentRangeInstanceLength(), c.length) << c.header;
  }

  TPxResponseHeaderInfo response;
  Read(response, "Server: x");
  EXPECT_NEAR(SecondsFromNow(response.Date()), 0, 2) << "no Date: the time of reading";
  EXPECT_EQ(response.Expires(), 0);
  EXPECT_EQ(response.LastModified(), 0);

  Read(response, "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nLast-Modified: junk");
  EXPECT_EQ(response.Date(),
            PxGlobalProtocols::GMTToLocalDateTime("Sun, 06 Nov 1994 08:49:37 GMT"));
  EXPECT_GT(response.Date(), 0);
  EXPECT_EQ(response.LastModified(), 0);

  struct ExpiresCase {
    const char* value;
    double secondsFromNow;  // NAN: the value is 0
  } expires[] = {{"0", 0}, {"100", 100}, {"-1", NAN}, {"not a date", NAN}};
  for (const ExpiresCase& c : expires) {
    Read(response, std::string("Expires: ") + c.value);
    if (std::isnan(c.secondsFromNow))
      EXPECT_EQ(response.Expires(), 0) << c.value;
    else
      EXPECT_NEAR(SecondsFromNow(response.Expires()), c.secondsFromNow, 2) << c.value;
  }
  Read(response, "Expires: 99999999999999999");
  EXPECT_GT(response.Expires(), Now() + 3000 * 365.0) << "a huge count stays a far date";
}

TEST(PxHTTPHeaderInfo, ContentTypeAndCharset) {
  struct Case {
    const char* value;
    const char* charsetBefore;
    const char* type;
    const char* charset;
  } cases[] = {
      {"text/html", "", "text/html", "ISO-8859-1"},
      {"text/html; charset=utf-8", "", "text/html", "utf-8"},
      {"text/html; charset=\"utf-8\"; level=1", "", "text/html; level=1", "utf-8"},
      {"text/xml", "", "text/xml", "us-ascii"},
      {"TEXT/XML-External-Parsed-Entity", "", "TEXT/XML-External-Parsed-Entity", "us-ascii"},
      {"text/svg+xml", "", "text/svg+xml", "us-ascii"},
      {"application/soap+xml", "", "application/soap+xml", ""},
      {"text/plain", "koi8-r", "text/plain", "koi8-r"},
      {"", "koi8-r", "", ""},
  };
  for (const Case& c : cases) {
    TPxRequestHeaderInfo request;
    request.SetCharSet(c.charsetBefore);
    request.SetContentType(c.value);
    EXPECT_EQ(request.ContentType(), c.type) << c.value;
    EXPECT_EQ(request.CharSet(), c.charset) << c.value;
  }

  // Written back with the charset as a parameter.
  TPxResponseHeaderInfo response;
  response.SetContentType("text/html; charset=utf-8");
  response.SetDate(0);
  response.SetHeaders();
  EXPECT_EQ(response.RawHeaders().GetValue("Content-Type"), "text/html; charset=utf-8");

  // The written line for types with and without parameters and for charsets that need quoting.
  struct Written {
    const char* type;
    const char* charset;
    const char* line;
  };
  const Written written[] = {
      {"text/plain", "ISO-8859-1", "text/plain; charset=ISO-8859-1"},
      {"  text/plain  ", "utf-8", "text/plain; charset=utf-8"},
      {"text/html; level=1", "utf-8", "text/html; level=1; charset=utf-8"},
      {"application/json", "", "application/json"},
      {"text/html", "my set", "text/html; charset=\"my set\""},
      {"text/html", "a=b", "text/html; charset=\"a=b\""},
  };
  for (const Written& w : written) {
    TPxResponseHeaderInfo out;
    out.SetContentType(w.type);
    out.SetCharSet(w.charset);
    out.SetDate(0);
    out.SetHeaders();
    EXPECT_EQ(out.RawHeaders().GetValue("Content-Type"), w.line) << w.type << " " << w.charset;
  }
}

TEST(PxHTTPHeaderInfo, WritingOrder) {
  TPxRequestHeaderInfo request;
  request.SetHost("www.example.com");
  request.SetContentType("application/x-www-form-urlencoded");
  request.SetContentLength(0);
  request.SetConnection("keep-alive");
  request.SetAcceptEncoding("gzip");
  request.SetRange("bytes=0-99");
  request.SetMethodOverride("PATCH");
  request.CustomHeaders().Add("X-Custom: 1");
  request.CustomHeaders().Add("X-Custom: 2");
  request.SetHeaders();
  EXPECT_EQ(request.RawHeaders().Text(),
            "Connection: keep-alive\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 0\r\n"
            "X-Custom: 1\r\n"
            "X-Custom: 2\r\n"
            "Host: www.example.com\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "Accept-Encoding: gzip\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Praxo Library)\r\n"
            "Range: bytes=0-99\r\n"
            "X-HTTP-Method-Override: PATCH\r\n");

  request.SetContentLength(-1);
  request.CustomHeaders().Clear();
  request.SetLastModified(EncodeDateTime(2020, 1, 2, 3, 4, 5, 0));
  request.SetHeaders();
  EXPECT_EQ(request.RawHeaders().IndexOfName("Content-Length"), -1);
  EXPECT_EQ(request.RawHeaders().GetValue("If-Modified-Since"),
            LocalDateTimeToHttpStr(EncodeDateTime(2020, 1, 2, 3, 4, 5, 0)));

  // A response writes its range and dates; the range units default to bytes.
  TPxResponseHeaderInfo response;
  response.SetDate(0);
  response.SetContentRangeStart(0);
  response.SetContentRangeEnd(499);
  response.SetContentRangeInstanceLength(1234);
  response.SetAcceptRanges("bytes");
  response.SetHeaders();
  EXPECT_EQ(response.RawHeaders().Text(),
            "Content-Range: bytes 0-499/1234\r\nAccept-Ranges: bytes\r\n");
  response.SetContentRangeEnd(-1);
  response.SetHeaders();
  EXPECT_EQ(response.RawHeaders().GetValue("Content-Range"), "bytes */1234");

  // Basic credentials are made once and kept.
  TPxRequestHeaderInfo auth;
  auth.SetBasicAuthentication(true);
  auth.SetUsername("Aladdin");
  auth.SetPassword("open sesame");
  auth.SetHeaders();
  EXPECT_EQ(auth.RawHeaders().GetValue("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  auth.SetPassword("other");
  auth.SetHeaders();
  EXPECT_EQ(auth.RawHeaders().GetValue("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(PxHTTPHeaderInfo, ValuesThatWouldBreakTheLineAreRefused) {
  struct Case {
    const char* what;
    void (*set)(TPxRequestHeaderInfo&);
  } cases[] = {
      {"user agent", [](TPxRequestHeaderInfo& r) { r.SetUserAgent("x\r\nX-Injected: 1"); }},
      {"referer", [](TPxRequestHeaderInfo& r) { r.SetReferer("http://a/\nX-Injected: 1"); }},
      {"host with NUL", [](TPxRequestHeaderInfo& r) { r.SetHost(std::string("a\0b", 3)); }},
      {"charset",
       [](TPxRequestHeaderInfo& r) {
         r.SetContentType("text/plain");
         r.SetCharSet("utf-8\r\nX-Injected: 1");
       }},
      {"custom line",
       [](TPxRequestHeaderInfo& r) { r.CustomHeaders().Add("X-A: 1\r\nX-Injected: 1"); }},
      {"method override", [](TPxRequestHeaderInfo& r) { r.SetMethodOverride("GET\r\n"); }},
  };
  for (const Case& c : cases) {
    TPxRequestHeaderInfo request;
    c.set(request);
    EXPECT_THROW(request.SetHeaders(), EPxHTTPHeaderValueError) << c.what;
  }
}

TEST(PxHTTPHeaderInfo, RangesBothWays) {
  struct Case {
    const char* text;
    int items;
    const char* back;
  } cases[] = {
      {"bytes=0-99, -50", 2, "bytes=0-99,-50"},
      {"500-", 1, "bytes=500-"},
      {"items = 1-2,,3-4 ", 2, "items=1-2,3-4"},
      {" =7-8", 1, "bytes=7-8"},
      {"bytes=", 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    TPxRequestHeaderInfo request;
    request.SetRange(c.text);
    EXPECT_EQ(request.Ranges().Count(), c.items) << c.text;
    EXPECT_EQ(request.Range(), c.back) << c.text;
  }
  TPxEntityRange range;
  range.SetText("-500");
  EXPECT_EQ(range.StartPos(), -1);
  EXPECT_EQ(range.EndPos(), -1);
  EXPECT_EQ(range.SuffixLength(), 500);
  range.SetText("10-x");
  EXPECT_EQ(range.StartPos(), 10);
  EXPECT_EQ(range.EndPos(), -1);
  EXPECT_EQ(range.Text(), "10-");
}

TEST(PxHTTPHeaderInfo, ResponseChallengesMetaAndProxy) {
  TPxResponseHeaderInfo response;
  Read(response,
       "WWW-Authenticate: Basic realm=\"a\"\r\nLocation: /next\r\n"
       "WWW-Authenticate: Digest realm=\"b\", nonce=\"n\"\r\nProxy-Authenticate: NTLM\r\n"
       "Accept-Ranges: bytes");
  EXPECT_EQ(response.WWWAuthenticate().Count(), 2);
  EXPECT_EQ(response.WWWAuthenticate()[1], "Digest realm=\"b\", nonce=\"n\"");
  EXPECT_EQ(response.ProxyAuthenticate().Count(), 1);
  EXPECT_EQ(response.Location(), "/next");
  EXPECT_EQ(response.AcceptRanges(), "bytes");
  response.Clear();
  EXPECT_EQ(response.WWWAuthenticate().Count(), 0);
  EXPECT_EQ(response.RawHeaders().Count(), 0);

  // A meta charset wins over the charset of an http-equiv Content-Type.
  TStringStream html(
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\">"
      "<meta http-equiv=\"Expires\" content=\"0\"><meta charset=\"utf-8\"></head><body></body>");
  TPxMetaHTTPEquiv meta;
  meta.ProcessMetaHTTPEquiv(&html);
  EXPECT_EQ(meta.ContentType(), "text/html");
  EXPECT_EQ(meta.CharSet(), "utf-8");

  // The proxy's credentials go with another server only when it is the same one.
  TPxProxyConnectionInfo proxy;
  proxy.SetProxyServer("proxy");
  proxy.SetProxyPort(3128);
  proxy.SetBasicAuthentication(true);
  proxy.SetProxyUsername("u");
  proxy.SetProxyPassword("p");
  TPxHeaderList headers(TPxHeaderQuotingType::QuoteHTTP);
  proxy.SetHeaders(headers);
  EXPECT_EQ(headers.GetValue("Proxy-Authorization"), "Basic dTpw");
  ASSERT_NE(proxy.Authentication(), nullptr);
  proxy.SetProxyServer("PROXY");
  EXPECT_NE(proxy.Authentication(), nullptr);
  proxy.SetProxyServer("other");
  EXPECT_EQ(proxy.Authentication(), nullptr);
  proxy.SetHeaders(headers);
  proxy.SetProxyPort(8080);
  EXPECT_EQ(proxy.Authentication(), nullptr);
  proxy.Clear();
  EXPECT_EQ(proxy.ProxyPort(), 0);
  EXPECT_TRUE(proxy.BasicAuthentication());

  // The default User-Agent is read when a request model is cleared.
  const std::string saved = GPxDefaultUserAgent;
  GPxDefaultUserAgent = "Agent/2";
  TPxRequestHeaderInfo request;
  EXPECT_EQ(request.UserAgent(), "Agent/2");
  GPxDefaultUserAgent = saved;
  request.Clear();
  EXPECT_EQ(request.UserAgent(), saved);
}

}  // namespace
}  // namespace Praxo
