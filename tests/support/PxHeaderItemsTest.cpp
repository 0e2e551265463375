#include "Protocols/support/PxGlobalProtocolsHeaders.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/support/PxHeaderList.h"
#include "system/PxGlobal.h"

namespace Praxo {
namespace {

using namespace PxGlobalProtocols;
using Q = TPxHeaderQuotingType;

TEST(PxHeaderItems, ExtractSubItem) {
  struct Case {
    const char* Value;
    const char* Name;
    Q Type;
    const char* Expected;
  } cases[] = {
      {"text/plain; Charset=\"utf-8\"", "charset", Q::QuoteMIME, "utf-8"},
      {"text/plain;charset=utf-8;format=flowed", "format", Q::QuoteMIME, "flowed"},
      {"a; x=\"say \\\"hi\\\" now\"", "x", Q::QuoteMIME, "say \"hi\" now"},  // escaped quotes
      {"a; x=\"open; y=1", "x", Q::QuoteMIME, ""},        // unterminated: empty value
      {"a; x=\"open; y=1", "y", Q::QuoteMIME, "1"},       // the rest up to ";" is skipped
      {"a; x=\"v\" junk; y=2", "y", Q::QuoteMIME, "2"},   // text after the quote is dropped
      {"a; x=1; X=2", "x", Q::QuoteMIME, "1"},            // the first of equal names
      {"a; name*=x; name=y", "name", Q::QuoteMIME, "y"},  // RFC 2231 names are other names
      {"a; x = 1 ; y=2", "x", Q::QuoteMIME, "1"},
      {"a; x=text/plain", "x", Q::QuoteMIME, "text"},  // "/" ends an unquoted MIME value
      {"a; x=text/plain", "x", Q::QuoteRFC822, "text"},
      {"a; x=b.c", "x", Q::QuoteRFC822, "b"},  // "." is an RFC 822 special
      {"a; x=b.c", "x", Q::QuoteMIME, "b.c"},
      {"a; x=b c=d", "c", Q::QuoteMIME, "d"},       // a blank separates pairs like ";"
      {"a; x=b;c=d", "x", Q::QuotePlain, "b;c=d"},  // ";" is no stop character of plain text
      {"a; x=b; c=d", "x", Q::QuotePlain, "b;"},
      {"a; x=b; c=d", "c", Q::QuotePlain, "d"},
      {"a; x=b{c}", "x", Q::QuoteHTTP, "b"},
      {"a; x=b{c}", "x", Q::QuoteMIME, "b{c}"},
      {"a; x=(c) y=1", "(c) y", Q::QuoteMIME, "1"},  // no comments: "(" starts the next name
      {"a; x=", "x", Q::QuoteMIME, ""},
      {"a; =v", "", Q::QuoteMIME, ""},
      {"text/plain", "charset", Q::QuoteMIME, ""},
      {"", "x", Q::QuoteMIME, ""},
      {"a; x=\"trail\\", "x", Q::QuoteMIME, ""},  // a final backslash stays, quote still open
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtractHeaderSubItem(c.Value, c.Name, c.Type), c.Expected)
        << c.Value << " / " << c.Name;
}

TEST(PxHeaderItems, QuotedButEmptyValueIsKept) {
  // An empty quoted value is kept as a parameter (an unquoted empty one is dropped) and is
  // written back empty.
  EXPECT_EQ(ReplaceHeaderSubItem("a; x=\"\"; y=1", "y", "2", Q::QuoteMIME), "a; x=; y=2");
  EXPECT_EQ(ReplaceHeaderSubItem("a; x=\"open", "y", "2", Q::QuoteMIME), "a; x=; y=2");
  EXPECT_EQ(ReplaceHeaderSubItem("a; x=; y=1", "y", "2", Q::QuoteMIME), "a; y=2");
}

TEST(PxHeaderItems, ReplaceAndRemove) {
  struct Case {
    const char* Value;
    const char* Name;
    const char* NewValue;
    Q Type;
    const char* Expected;
  } cases[] = {
      {"text/plain", "charset", "utf-8", Q::QuoteMIME, "text/plain; charset=utf-8"},
      {"text/plain", "name", "my file.txt", Q::QuoteMIME, "text/plain; name=\"my file.txt\""},
      {"text/plain; a=\"x\"", "b", "y", Q::QuoteMIME, "text/plain; a=\"x\"; b=y"},  // stays quoted
      {"text/plain; Charset=ascii", "charset", " utf-8 ", Q::QuoteMIME,
       "text/plain; Charset=utf-8"},
      {"a ;  x = 1 ;y=2", "z", "", Q::QuoteMIME, "a ;  x = 1 ;y=2"},  // absent: unchanged
      {"a ;  x = 1 ;y=2", "x", "", Q::QuoteMIME, "a; y=2"},           // present: normalised
      {"a; x=1; novalue", "y", "9", Q::QuoteMIME, "a; x=1; y=9"},     // no "=": dropped
      {"a; x=1; X=3", "y", "9", Q::QuoteMIME, "a; x=1; X=3; y=9"},    // duplicates stay
      {"; x=1", "x", "2", Q::QuoteMIME, ""},                          // no item: everything is lost
      {"a", "x", "l1\rl2", Q::QuoteMIME, "a; x=\"l1\\\rl2\""},
      {"a", "x", "l1\rl2", Q::QuoteHTTP, "a; x=\"l1\rl2\""},
      {"a", "x", "say \"hi\"", Q::QuoteMIME, "a; x=\"say \\\"hi\\\"\""},
      {"a", "x", "back\\slash", Q::QuotePlain, "a; x=\"back\\\\slash\""},
      {"a", "x", "b.c", Q::QuoteRFC822, "a; x=\"b.c\""},
      {"a", "x", "b.c", Q::QuoteMIME, "a; x=b.c"},
      {"a", "x", "b=c", Q::QuoteMIME, "a; x=\"b=c\""},
      {"a", "x", "b=c", Q::QuotePlain, "a; x=b=c"},
      {"a", "x", "b\x7F", Q::QuotePlain, "a; x=\"b\x7F\""},
      {"a", "x", "caf\xC3\xA9", Q::QuoteMIME, "a; x=caf\xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplaceHeaderSubItem(c.Value, c.Name, c.NewValue, c.Type), c.Expected)
        << c.Value << " / " << c.Name << " = " << c.NewValue;

  std::string old;
  EXPECT_EQ(ReplaceHeaderSubItem("a; x=\"1 2\"", "X", "3", old, Q::QuoteMIME), "a; x=\"3\"");
  EXPECT_EQ(old, "1 2");
  EXPECT_EQ(RemoveHeaderEntry("a; x=1; y=2", "x", old, Q::QuoteMIME), "a; y=2");
  EXPECT_EQ(old, "1");
  EXPECT_EQ(RemoveHeaderEntry("a; y=2", "x", old, Q::QuoteMIME), "a; y=2");
  EXPECT_EQ(old, "");
  EXPECT_EQ(RemoveHeaderEntries("a; x=1; y=2; z=3", {"x", "z"}, Q::QuoteMIME), "a; y=2");
  EXPECT_EQ(RemoveHeaderEntries("a ;x=1", {}, Q::QuoteMIME), "a ;x=1");
}

TEST(PxHeaderItems, ItemsAndMediaTypes) {
  EXPECT_EQ(ExtractHeaderItem("  text/html ; charset=x"), "text/html");
  EXPECT_EQ(ExtractHeaderItem("attachment"), "attachment");
  EXPECT_TRUE(IsHeaderMediaType("multipart/mixed; boundary=x", "multipart"));
  EXPECT_TRUE(IsHeaderMediaType("Multipart/Mixed; boundary=x", "multipart/mixed"));
  EXPECT_FALSE(IsHeaderMediaType("multipart", "multipart"));  // no "/" after the type
  EXPECT_FALSE(IsHeaderMediaType("textual/x", "text"));
  EXPECT_TRUE(IsHeaderMediaType("TEXT/plain", "text"));
  EXPECT_TRUE(IsHeaderMediaTypes("image/png", {"text", "image"}));
  EXPECT_FALSE(IsHeaderMediaTypes("image/png", {}));
  EXPECT_EQ(ExtractHeaderMediaSubType("text/html;charset=x"), "html");
  EXPECT_EQ(ExtractHeaderMediaType("text/html;charset=x"), "text");
  EXPECT_EQ(ExtractHeaderMediaType("nothing"), "");
  EXPECT_EQ(ExtractHeaderMediaSubType("nothing"), "");
  EXPECT_TRUE(IsHeaderValue("Attachment; filename=x", "attachment"));
  EXPECT_TRUE(IsHeaderValue("inline", {"attachment", "INLINE"}));
  EXPECT_FALSE(IsHeaderValue("inline2", {"attachment", "inline"}));
  EXPECT_EQ(EnsureMsgIDBrackets("part1.77"), "<part1.77>");
  EXPECT_EQ(EnsureMsgIDBrackets("<a@b>"), "<a@b>");
  EXPECT_EQ(EnsureMsgIDBrackets("a@b>"), "<a@b>");
  EXPECT_EQ(EnsureMsgIDBrackets(""), "");
}

}  // namespace
}  // namespace Praxo

namespace Praxo {
namespace {

// Whatever a value holds, the parameter written for it reads back as that value (trimmed), and
// the other parameters stay as they were. (Plain text is left out: ";" ends no value there, so
// a parameter followed by another reads on into it, as its rules say.)
TEST(PxHeaderItems, WrittenParametersReadBackOverGeneratedValues) {
  std::mt19937 random(99);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const std::string interesting = " \t\r\n\"\\;=,:/()<>@[]?{}.'\x7F";
  for (int round = 0; round < 4000; ++round) {
    std::string value;
    for (int i = pick(0, 20); i > 0; --i)
      value += pick(0, 2) == 0 ? interesting[std::size_t(pick(0, int(interesting.size()) - 1))]
                               : char(pick(1, 255));
    for (Q type : {Q::QuoteRFC822, Q::QuoteMIME, Q::QuoteHTTP}) {
      std::string header = ReplaceHeaderSubItem("a/b; first=\"1 1\"", "p", value, type);
      header = ReplaceHeaderSubItem(header, "last", "z", type);
      std::string expected = PraxoTrim(value);
      ASSERT_EQ(ExtractHeaderSubItem(header, "p", type), expected) << int(type) << " " << header;
      ASSERT_EQ(ExtractHeaderSubItem(header, "first", type), "1 1") << header;
      ASSERT_EQ(ExtractHeaderSubItem(header, "last", type), "z") << header;
    }
  }
}

// Hostile text never breaks the readers: random bytes through every parser (the sanitizers
// watch the memory).
TEST(PxHeaderItems, RandomBytesAreReadSafely) {
  std::mt19937 random(3);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const std::string alphabet = "ab=;\"\\ \t\r\n(),/%xdb.0123456789:";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = pick(0, 60); i > 0; --i)
      text += pick(0, 3) == 0 ? char(pick(0, 255))
                              : alphabet[std::size_t(pick(0, int(alphabet.size()) - 1))];
    for (Q type : {Q::QuotePlain, Q::QuoteRFC822, Q::QuoteMIME, Q::QuoteHTTP}) {
      ExtractHeaderSubItem(text, "a", type);
      ReplaceHeaderSubItem(text, "a", "v", type);
      RemoveHeaderEntry(text, "b", type);
    }
    TPxHeaderList list(Q::QuoteRFC822);
    list.SetText(text);
    list.GetValue("a");
    list.GetParam("Content-Type", "b");
    TStringList values;
    list.ConvertToStdValues(values);
    // A written value is one header: its first line and continuation lines, none empty.
    TPxHeaderList written(Q::QuoteRFC822);
    written.SetFoldLength(pick(1, 20));
    written.SetValue("a", text);
    for (int i = 0; i < written.Count(); ++i) {
      ASSERT_FALSE(written[i].empty());
      if (i > 0) {
        ASSERT_TRUE(written[i][0] == ' ' || written[i][0] == '\t') << written.Text();
      }
      ASSERT_EQ(written[i].find_first_of(std::string("\r\n\0", 3)), std::string::npos);
    }
    PxGlobalProtocols::PraxoWrapText(text, "\r\n ", " \t,", pick(1, 20));
    PxGlobalProtocols::ABNFToText(text);
    PxGlobalProtocols::ProcessPath(text.substr(0, text.size() / 2), text.substr(text.size() / 2),
                                   "/");
  }
}

}  // namespace
}  // namespace Praxo
