// Replies: RFC codes, wire form, reply texts, errors.
#include <gtest/gtest.h>

#include "core/PxReply.h"
#include "core/PxReplyRFC.h"

namespace Praxo {
namespace {

// Checks reply objects that turn wire lines into a code plus text lines and back. Replies are
// filled by SetFormattedReply, SetReply or SetCode, then read back through Code, Text and
// FormattedReply. Further tests cover raising a reply as an exception and taking default texts
// from a shared table.
TStrings Lines(std::initializer_list<std::string_view> lines) {
  return TStrings(lines);
}

TEST(ReplyRFC, ParsesTheWireForm) {
  struct Case {
    const char* Name;
    TStrings Wire;
    std::string Code;
    TStrings Text;
  } cases[] = {
      {"single", Lines({"250 OK"}), "250", Lines({"OK"})},
      {"multi", Lines({"250-first", "250-second", "250 last"}), "250",
       Lines({"first", "second", "last"})},
      {"bare code", Lines({"354"}), "354", Lines({""})},
      {"lines without the code stay whole", Lines({"211-Features:", " MDTM", "211 End"}), "211",
       Lines({"Features:", " MDTM", "End"})},
      {"no code", Lines({"hello"}), "", Lines({"hello"})},
  };
  for (auto& c : cases) {
    TPxReplyRFC reply;
    reply.SetFormattedReply(c.Wire);
    EXPECT_EQ(reply.Code(), c.Code) << c.Name;
    EXPECT_TRUE(reply.Text().Equals(c.Text)) << c.Name << ": " << reply.Text().Text();
  }
}

TEST(ReplyRFC, FormatsAndEndMarkers) {
  TPxReplyRFC reply;
  // The text is split at CRLF; each line but the last gets the code and a dash, the last gets a
  // space.
  reply.SetReply(250, "first\r\nsecond");
  EXPECT_EQ(reply.NumericCode(), 250);
  EXPECT_EQ(reply.FormattedReply().Text(), "250-first\r\n250 second\r\n");
  // Empty text yields the bare code, with no trailing space.
  reply.SetReply(221, "");
  EXPECT_EQ(reply.FormattedReply().Text(), "221\r\n");
  reply.Clear();
  EXPECT_EQ(reply.FormattedReply().Count(), 0);
  EXPECT_FALSE(reply.ReplyExists());

  // The reply was just cleared, so these answers depend on the line passed in alone.
  EXPECT_TRUE(reply.IsEndMarker("250 done"));
  EXPECT_TRUE(reply.IsEndMarker("250"));
  EXPECT_FALSE(reply.IsEndMarker("250-more"));
  EXPECT_FALSE(reply.IsEndMarker(" 250 indented"));
  EXPECT_FALSE(reply.IsEndMarker("text line"));
}

TEST(ReplyRFC, CodeValidityAndError) {
  TPxReplyRFC reply;
  EXPECT_THROW(reply.SetCode("25"), EPxReplyError);
  EXPECT_THROW(reply.SetCode("2500"), EPxReplyError);
  EXPECT_THROW(reply.SetCode("abc"), EPxReplyError);
  reply.SetReply(550, "No such user\r\nhere");
  // The return in the handler is the passing exit; if nothing is thrown, control falls through to
  // FAIL.
  try {
    reply.RaiseReplyError();
  } catch (const EPxReplyRFCError& e) {
    EXPECT_EQ(e.ErrorCode(), 550);
    EXPECT_EQ(e.Message(), "No such user\r\nhere");
    EXPECT_STREQ(e.ClassName(), "EPxReplyRFCError");
    return;
  }
  FAIL();
}

TEST(Replies, ReplyTextsFillAMissingText) {
  TPxRepliesRFC texts;
  texts.Add(421, "Service not available");
  texts.Add(500, "Syntax error");
  TPxReplyRFC reply(nullptr, &texts);
  // With only a code set, the text comes from the table's 421 entry.
  reply.SetCode("421");
  EXPECT_EQ(reply.Text().Text(), "Service not available\r\n");
  // Text given explicitly wins over the table's "Syntax error".
  reply.SetReply(500, "Own text");
  EXPECT_EQ(reply.Text().Text(), "Own text\r\n");
  ASSERT_NE(texts.Find("500"), nullptr);
  EXPECT_EQ(texts.Find("999"), nullptr);

  TPxReplyRFC copy;
  copy.Assign(reply);
  EXPECT_EQ(copy.Code(), "500");
  EXPECT_EQ(copy.Text().Text(), "Own text\r\n");
}

}  // namespace
}  // namespace Praxo
