#include "Protocols/PxGlobalProtocolsHeaders.h"

#include <gtest/gtest.h>

#include <string>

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
