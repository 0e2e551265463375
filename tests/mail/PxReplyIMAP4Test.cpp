// IMAP4 replies: a complete response read into code, tag, data lines and completion text; the
// malformed forms and their texts; unsolicited data lines set aside; tags and request lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocols/mail/PxReplyIMAP4.h"

namespace {

using namespace Praxo;
using Lines = std::vector<std::string>;

// Turns the table's strings into the list type SetFormattedReply takes. An empty vector gives an
// empty list, which the first malformed case depends on.
TStrings ToStrings(const Lines& lines) {
  TStrings list;
  for (const std::string& line : lines) list.Add(line);
  return list;
}

// Copies a reply's list into a vector so that EXPECT_EQ can compare it in order and print both
// sides when they differ.
Lines ToVector(const TStrings& lines) {
  Lines out;
  for (int i = 0; i < lines.Count(); ++i) out.push_back(lines[i]);
  return out;
}

TEST(TPxReplyIMAP4, ReadsCompleteResponses) {
  struct Case {
    Lines Wire;
    std::string Code;
    std::string Tag;
    // Holds the data lines without their "* " when the last line has a tag. For a lone untagged or
    // "+" line it holds what follows the code, or one empty string if nothing does.
    Lines Text;
    // Holds the completion text of a tagged last line and stays empty for the other forms.
    Lines Extra;
  };
  // Empty lines before the last are skipped, so "", "* 2 EXISTS", "" and the tagged NO line give
  // one data line. Runs of blanks count as one separator and trailing ones are dropped: "C12   BAD
  // too many blanks  " splits into C12, BAD and "too many blanks".
  const Case cases[] = {
      {{"* 3 EXISTS", "* 1 RECENT", "C5 OK [READ-WRITE] SELECT completed"},
       "OK", "C5", {"3 EXISTS", "1 RECENT"}, {"[READ-WRITE] SELECT completed"}},
      {{"* OK [CAPABILITY IMAP4rev1] ready"}, "OK", "*", {"[CAPABILITY IMAP4rev1] ready"}, {}},
      {{"+ R2l2ZQ=="}, "+", "", {"R2l2ZQ=="}, {}},
      {{"OK"}, "OK", "", {""}, {}},
      {{"+"}, "+", "", {""}, {}},
      {{"", "* 2 EXISTS", "", "C0 NO [TRYCREATE] no"}, "NO", "C0", {"2 EXISTS"}, {"[TRYCREATE] no"}},
      {{"* BYE shutting down"}, "BYE", "*", {"shutting down"}, {}},
      {{"C12   BAD   too many blanks  "}, "BAD", "C12", {}, {"too many blanks"}},
      {{"* PREAUTH [CAPABILITY IMAP4rev1] hi"}, "PREAUTH", "*", {"[CAPABILITY IMAP4rev1] hi"}, {}},
  };
  TPxReplyIMAP4 reply;  // reused: nothing of a previous response survives
  for (const Case& c : cases) {
    reply.SetFormattedReply(ToStrings(c.Wire));
    // The last wire line labels a failure, so a case here must have at least one line: back() on
    // an empty vector is undefined.
    EXPECT_EQ(reply.Code(), c.Code) << c.Wire.back();
    EXPECT_EQ(reply.SequenceNumber(), c.Tag) << c.Wire.back();
    EXPECT_EQ(ToVector(reply.Text()), c.Text) << c.Wire.back();
    EXPECT_EQ(ToVector(reply.Extra()), c.Extra) << c.Wire.back();
    // IMAP4 codes are words, so the numeric view stays 0 in each case.
    EXPECT_EQ(reply.NumericCode(), 0);
  }
}

TEST(TPxReplyIMAP4, MalformedResponsesRaiseTheirTexts) {
  // The suffix quotes the line that broke the rule, which need not be the last: {"*", "C1 OK
  // done"} quotes "*". The texts for an empty last line and for a bare "*" carry no suffix.
  const std::string offending = ", offending line: ";
  const std::string text2 =
      "Unexpected: Non-last response line (i.e. a data line) only contained one word, instead of "
      "a * followed by one or more words";
  const std::string text3 =
      "Unexpected: Non-last response line (i.e. a data line) did not start with a *";
  const std::string text4 =
      "Unexpected: Response (last) line was empty instead of containing a line with a response "
      "code like OK, NO, BAD, etc";
  const std::string text7 =
      "Unexpected: Response (last) line started with a * but next word was not a valid response "
      "like OK, BAD, etc";
  const std::string text8 =
      "Unexpected: Line does not start with a command reference (like C41), a *, or a valid "
      "response like OK, BAD, etc";
  const std::string text9 =
      "Unexpected: Response (last) line started with a command reference (like C41) but nothing "
      "else";
  const std::string text10 =
      "Unexpected: Logic error, line starts with a command reference (like C41) but nothing "
      "else, why was an exception not thrown earlier?";
  const std::string text11 =
      "Unexpected: Line starts with a command reference (like C41) but next word was not a "
      "valid response like OK, BAD, etc";
  struct Case {
    Lines Wire;
    std::string Message;
  };
  // Reading is case-sensitive. "c7" and "A001" are no tags, so they end in text8, and "C7 ok done"
  // has a good tag but fails on the lower-case word with text11. The number of words picks the
  // text too: "C7" gives text9, "C7 OK" gives text10.
  const Case cases[] = {
      {{},
       "Unexpected: Logic error, SetFormattedReply called with an empty list of parameters"},
      {{"*", "C1 OK done"}, text2 + offending + "*"},
      {{"C1 OK early", "C2 OK done"}, text3 + offending + "C1 OK early"},
      {{"* 1 EXISTS", ""}, text4},
      {{"*"}, "Unexpected: Response (last) line contained only a *"},
      {{"* OK"}, "Unexpected: Response (last) line contained only a * (type 2)"},
      {{"* HELLO there"}, text7 + offending + "* HELLO there"},
      {{"c7 OK done"}, text8 + offending + "c7 OK done"},
      {{"A001 OK done"}, text8 + offending + "A001 OK done"},
      {{"ok fine"}, text8 + offending + "ok fine"},
      {{"C7"}, text9 + offending + "C7"},  // no space: all word, a tag and nothing else
      {{"C7 "}, text9 + offending + "C7 "},
      {{"C7 OK"}, text10 + offending + "C7 OK"},
      {{"C7 ok done"}, text11 + offending + "C7 ok done"},
  };
  for (const Case& c : cases) {
    // A new reply for each case keeps whatever a failed parse leaves behind out of the next one.
    TPxReplyIMAP4 reply;
    try {
      reply.SetFormattedReply(ToStrings(c.Wire));
      // Without this line a response that is wrongly accepted would pass unnoticed, because the
      // only check sits in the handler.
      ADD_FAILURE() << "no exception for " << c.Message;
    } catch (const EPxReplyIMAP4Error& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST(TPxReplyIMAP4, CodesAreCheckedWithoutRegardToCase) {
  TPxReplyIMAP4 reply;
  // An empty or blank code counts as valid, so a code can be unset through the same check.
  for (const char* code : {"OK", "ok", "No", "bad", "PREAUTH", "bye", "+", "", "  "})
    EXPECT_TRUE(reply.CheckIfCodeIsValid(code)) << code;
  // The whole word has to match: "OKAY" begins with a valid code and "+OK" contains one, yet both
  // are refused.
  for (const char* code : {"OKAY", "*", "C1", "250", "+OK"})
    EXPECT_FALSE(reply.CheckIfCodeIsValid(code)) << code;
  // The check ignores case but the setter keeps the spelling it is given, so "no" does not become
  // "NO".
  reply.SetCode("no");
  EXPECT_EQ(reply.Code(), "no");
  EXPECT_THROW(reply.SetCode("FETCH"), EPxReplyError);
  // Even with a code set, an IMAP4 reply writes no lines.
  EXPECT_EQ(reply.FormattedReply().Count(), 0);
}

TEST(TPxReplyIMAP4, UnsolicitedLinesMoveAfterTheCompletionText) {
  TPxReplyIMAP4 reply;
  reply.SetFormattedReply(ToStrings({"* 1 FETCH (UID 5)", "* 4 EXISTS", "* 7", "* FLAGS (\\Seen)",
                                     "* 2 FETCH (UID 9)", "C3 OK done"}));
  // A blank entry among the data lines is dropped: it turns up in neither list below.
  reply.Text().Insert(1, "");
  // Lines whose response word is listed stay in Text in their order. The others are appended to
  // Extra behind "done", including "7", which has no word after its number.
  reply.RemoveUnsolicitedResponses({"FETCH"});
  EXPECT_EQ(ToVector(reply.Text()), (Lines{"1 FETCH (UID 5)", "2 FETCH (UID 9)"}));
  EXPECT_EQ(ToVector(reply.Extra()), (Lines{"done", "4 EXISTS", "7", "FLAGS (\\Seen)"}));

  // With nothing expected no line can match, so the two FETCH lines move as well: 4 + 2 = 6
  // entries.
  reply.RemoveUnsolicitedResponses({});
  EXPECT_TRUE(reply.Text().IsEmpty());
  EXPECT_EQ(reply.Extra().Count(), 6);
  try {
    reply.RaiseReplyError();
  } catch (const EPxReplyIMAP4Error& e) {
    EXPECT_EQ(e.Message(), "done\r\n4 EXISTS\r\n7\r\nFLAGS (\\Seen)\r\n1 FETCH (UID 5)\r\n"
                           "2 FETCH (UID 9)");
  }
}

TEST(TPxReplyIMAP4, ResponseWordOfADataLine) {
  struct Case {
    const char* Line;
    bool Fetch;
    bool Exists;
  };
  // The response word is the one after a leading number, or the first word if there is no number.
  // "12" has no such word, "1a" is not a number and so is itself the word, and in "FLAGS (FETCH)"
  // the word is FLAGS.
  const Case cases[] = {
      {"12 FETCH (UID 7)", true, false}, {"3 EXISTS", false, true}, {"FETCH", true, false},
      {"12", false, false},              {"12 fetch x", false, false}, {"FLAGS (FETCH)", false, false},
      {"1a FETCH", false, false},        {"7 FETCH", true, false},  {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TPxReplyIMAP4::DoesLineHaveExpectedResponse(c.Line, {"FETCH"}), c.Fetch) << c.Line;
    // One match in the list is enough: "3 EXISTS" fits the second entry.
    EXPECT_EQ(TPxReplyIMAP4::DoesLineHaveExpectedResponse(c.Line, {"EXPUNGE", "EXISTS"}), c.Exists)
        << c.Line;
  }
}

TEST(TPxReplyIMAP4, TagsAndRequestLines) {
  // A tag is a capital C followed by digits only, with at least one digit; leading zeros are
  // allowed.
  for (const char* tag : {"C1", "C0", "C41", "C0001"})
    EXPECT_TRUE(TPxReplyIMAP4::IsItAValidSequenceNumber(tag)) << tag;
  for (const char* tag : {"C", "c1", "C1a", "*", "A001", "", " C1", "C-1"})
    EXPECT_FALSE(TPxReplyIMAP4::IsItAValidSequenceNumber(tag)) << tag;

  TPxReplyIMAP4 reply;
  EXPECT_TRUE(reply.ParseRequest("C12 SELECT INBOX"));
  EXPECT_EQ(reply.SequenceNumber(), "C12");
  // The result only tells whether the tag has the client's own form. The tag is stored either way,
  // so a reply to "a001" can still carry it.
  EXPECT_FALSE(reply.ParseRequest("a001 LOGIN u p"));
  EXPECT_EQ(reply.SequenceNumber(), "a001");
  EXPECT_TRUE(reply.ParseRequest("C9"));
  EXPECT_EQ(reply.SequenceNumber(), "C9");
}

TEST(TPxReplyIMAP4, RepliesCollectionMakesIMAP4Replies) {
  TPxRepliesIMAP4 replies;
  TPxReply& reply = replies.Add("BAD", "Unsupported command");
  // Add returns the base type, so the cast shows that the collection creates replies of its own
  // class.
  auto* imap = dynamic_cast<TPxReplyIMAP4*>(&reply);
  ASSERT_NE(imap, nullptr);
  // Parsing replaces the code and text given to Add, and leaves a tag, a data line and a
  // completion text for the copy to carry over.
  imap->SetFormattedReply(ToStrings({"* 1 EXISTS", "C4 OK go"}));
  TPxReplyIMAP4 copy;
  copy.Assign(*imap);
  EXPECT_EQ(copy.SequenceNumber(), "C4");
  EXPECT_EQ(ToVector(copy.Extra()), (Lines{"go"}));
  EXPECT_EQ(ToVector(copy.Text()), (Lines{"1 EXISTS"}));
}

}  // namespace
