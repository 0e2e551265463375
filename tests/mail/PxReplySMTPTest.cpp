// SMTP replies with RFC 3463 enhanced status codes: parsing peer lines, writing them back, the
// code's own syntax and setters, and the refusal's exception.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocols/mail/PxReplySMTP.h"

namespace {

using namespace Praxo;

// Builds the list a reply parses; an empty vector gives the empty list used to clear a reply.
TStrings Lines(const std::vector<std::string>& lines) {
  TStrings list;
  for (const std::string& line : lines) list.Add(line);
  return list;
}

// Makes the reply's text and written lines comparable with the vectors in the tables.
std::vector<std::string> Vector(const TStrings& lines) {
  std::vector<std::string> out;
  for (int i = 0; i < lines.Count(); ++i) out.push_back(lines[i]);
  return out;
}

TEST(TPxReplySMTP, ParsesAndWritesBack) {
  struct Case {
    std::vector<std::string> Wire;
    int Code;
    std::vector<std::string> Text;
    // Doubles as the expected Available(): the checks below treat an empty string as "no code".
    std::string Enhanced;                  // empty: not available
    std::vector<std::string> WrittenBack;  // empty: the wire lines
  };
  // A lone "250-2.1.0 Sender ok" is a whole reply despite its "-", and is written back with a
  // blank, because the delimiter depends on a line's place and not on what was read. "354" gives
  // one empty text line, so it comes back as "354 ". In "250  2.0.0 spaced" the second blank
  // belongs to the text, which keeps the code from being recognised.
  const Case cases[] = {
      {{"250 2.0.0 OK"}, 250, {"OK"}, "2.0.0", {}},
      {{"550-5.1.1 No such user", "550 5.1.1 Rejected"},
       550,
       {"No such user", "Rejected"},
       "5.1.1",
       {}},
      // An EHLO reply: a host name and greeting, then extensions; no enhanced code.
      {{"250-mail.example.org Hello there", "250-SIZE 1000", "250 PIPELINING"},
       250,
       {"mail.example.org Hello there", "SIZE 1000", "PIPELINING"},
       "",
       {}},
      {{"354"}, 354, {""}, "", {"354 "}},
      {{"250-2.1.0 Sender ok"}, 250, {"Sender ok"}, "2.1.0", {"250 2.1.0 Sender ok"}},
      {{"250 2.0.0"}, 250, {""}, "2.0.0", {"250 2.0.0 "}},
      // The last line that carries a code wins; it is written on every line.
      {{"250-2.0.0 first", "250 2.1.5 second"},
       250,
       {"first", "second"},
       "2.1.5",
       {"250-2.1.5 first", "250 2.1.5 second"}},
      // Peer text that is no enhanced code stays text, and never raises.
      {{"250 6.0.0 odd"}, 250, {"6.0.0 odd"}, "", {}},
      {{"220 4.example.org ready"}, 220, {"4.example.org ready"}, "", {}},
      {{"451 4.x.0 later"}, 451, {"4.x.0 later"}, "", {}},
      {{"250  2.0.0 spaced"}, 250, {" 2.0.0 spaced"}, "", {}},
      // A class of two digits passes the syntax test; its first digit is shown.
      {{"250 25.1.1 ok"}, 250, {"ok"}, "2.1.1", {"250 2.1.1 ok"}},
  };
  for (const Case& c : cases) {
    // Names the case in each failure below. It reads Wire[0], so a case without lines does not
    // belong in this table.
    SCOPED_TRACE(c.Wire[0]);
    TPxReplySMTP reply;
    reply.SetFormattedReply(Lines(c.Wire));
    EXPECT_EQ(reply.NumericCode(), c.Code);
    EXPECT_EQ(Vector(reply.Text()), c.Text);
    EXPECT_EQ(reply.EnhancedCode().Available(), !c.Enhanced.empty());
    EXPECT_EQ(reply.EnhancedCode().ReplyAsStr(), c.Enhanced);
    EXPECT_EQ(Vector(reply.FormattedReply()), c.WrittenBack.empty() ? c.Wire : c.WrittenBack);
    // A copy carries the enhanced code too, whatever the peer sent.
    TPxReplySMTP copy;
    copy.Assign(reply);
    EXPECT_EQ(copy.EnhancedCode().ReplyAsStr(), c.Enhanced);
  }
}

TEST(TPxReplySMTP, EachParseStartsWithoutAnEnhancedCode) {
  TPxReplySMTP reply;
  reply.SetFormattedReply(Lines({"250 2.0.0 OK"}));
  // The second reply has no enhanced code, so a 2.0.0 left from the first would show up here.
  reply.SetFormattedReply(Lines({"250 OK"}));
  EXPECT_FALSE(reply.EnhancedCode().Available());
  reply.SetFormattedReply(Lines({}));
  EXPECT_EQ(reply.Code(), "");
}

TEST(TPxReplySMTP, BuildsRepliesAndRoundTripsMultiLine) {
  TPxReplySMTP reply;
  reply.SetEnhReply(250, "2.0.0", "OK");
  EXPECT_EQ(Vector(reply.FormattedReply()), std::vector<std::string>{"250 2.0.0 OK"});
  // An empty enhanced code removes the 2.0.0 set just before, so the line is written without one.
  reply.SetEnhReply(250, "", "OK");
  EXPECT_EQ(Vector(reply.FormattedReply()), std::vector<std::string>{"250 OK"});
  // Classes other than 2, 4 and 5 are refused with an exception here, whereas the same kind of
  // text read from a peer just stays text.
  EXPECT_THROW(reply.SetEnhReply(250, "7.0.0", "OK"), EPxSMTPReplyInvalidReplyString);

  // An empty text adds no line, so nothing follows the code. Reading "250 2.0.0" instead leaves
  // one empty line, which is written with a trailing blank.
  reply.SetEnhReply(221, "2.0.0", "");
  EXPECT_EQ(Vector(reply.FormattedReply()), std::vector<std::string>{"221 2.0.0"});
  // Clear drops the reply code and the enhanced code, so text added afterwards is written as it
  // stands.
  reply.Clear();
  reply.Text().Add("no code");
  EXPECT_EQ(Vector(reply.FormattedReply()), std::vector<std::string>{"no code"});

  TPxReplySMTP multi;
  // The empty text leaves the list empty, so "first" becomes the first line and not the second.
  multi.SetEnhReply(550, "5.7.1", "");
  multi.Text().Add("first");
  multi.Text().Add("second");
  multi.Text().Add("third");
  const std::vector<std::string> wire = Vector(multi.FormattedReply());
  // Both codes are repeated on each line, with "-" after the reply code on all but the last.
  EXPECT_EQ(wire, (std::vector<std::string>{"550-5.7.1 first", "550-5.7.1 second",
                                            "550 5.7.1 third"}));
  TPxReplySMTP back;
  back.SetFormattedReply(Lines(wire));
  EXPECT_EQ(back.Code(), "550");
  EXPECT_EQ(Vector(back.Text()), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(back.EnhancedCode().ReplyAsStr(), "5.7.1");
  // Writing the parsed copy again gives the same lines, so the repeated code was taken out of each
  // text line and put back once.
  EXPECT_EQ(Vector(back.FormattedReply()), wire);

  TPxRepliesSMTP replies;
  EXPECT_NE(dynamic_cast<TPxReplySMTP*>(&replies.Add(250, "OK")), nullptr);
}

TEST(TPxReplySMTP, RaisesItsCodeEnhancedCodeAndText) {
  TPxReplySMTP reply;
  reply.SetFormattedReply(Lines({"550-5.1.1 No such user", "550 5.1.1 Rejected"}));
  try {
    reply.RaiseReplyError();
  } catch (const EPxSMTPReplyError& e) {
    EXPECT_EQ(e.ErrorCode(), 550);
    EXPECT_EQ(e.EnhancedCode().ReplyAsStr(), "5.1.1");
    // Here CR LF follows the last line as well, unlike the message of a POP3 refusal.
    EXPECT_EQ(e.Message(), "No such user\r\nRejected\r\n");
    const EPxSMTPReplyError copy = e;  // the code is the exception's own
    // The reply is emptied and refilled while the copy lives on, so a copy that only pointed at
    // the reply's code would now show something else.
    reply.Clear();
    reply.SetFormattedReply(Lines({"250 OK"}));
    EXPECT_EQ(copy.EnhancedCode().ReplyAsStr(), "5.1.1");
  }
}

TEST(TPxSMTPEnhancedCode, SyntaxSettersAndAssignment) {
  struct Case {
    const char* Text;
    bool Valid;
  };
  // A code needs three numbers joined by dots and ends at the first blank, so "5.1.1 text" is
  // valid. The class is judged by its first digit, which must be 2, 4 or 5; that is why "25.1.1"
  // passes. Blank input is valid and means no code.
  const Case syntax[] = {
      {"", true},          {"  \t", true},     {"2.0.0", true},      {"5.1.1 text", true},
      {"4.7.12", true},    {"25.1.1", true},   {"6.0.0", false},     {"3.0.0", false},
      {"5.x.1", false},    {"5.1", false},     {"5..1", false},      {"5.1.", false},
      {"5.1.1.1", false},  {"x.1.1", false},   {".1.1", false},      {"5.1.a", false},
  };
  for (const Case& c : syntax) EXPECT_EQ(TPxSMTPEnhancedCode::IsValidReplyCode(c.Text), c.Valid)
      << c.Text;

  TPxSMTPEnhancedCode code;
  EXPECT_FALSE(code.Available());
  EXPECT_EQ(code.StatusClass(), 2u);
  // The numbers are kept whole and cut to three digits only when shown: 1234 stays the subject but
  // appears as 123, and 99999 appears as 999.
  code.SetReplyAsStr("5.1234.99999 rest");
  EXPECT_TRUE(code.Available());
  EXPECT_EQ(code.Subject(), 1234u);
  EXPECT_EQ(code.ReplyAsStr(), "5.123.999");
  // Clearing also puts the numbers back to their defaults, class 2 and zeros, so nothing of
  // 5.1234.99999 is left for a later setter to bring back.
  code.SetReplyAsStr("");
  EXPECT_FALSE(code.Available());
  EXPECT_EQ(code.StatusClass(), 2u);
  EXPECT_EQ(code.Subject(), 0u);
  EXPECT_EQ(code.Details(), 0u);
  EXPECT_EQ(code.ReplyAsStr(), "");
  code.SetReplyAsStr("5x.7.1");  // the class counts by the digit it begins with
  EXPECT_EQ(code.ReplyAsStr(), "5.7.1");
  // Makes the code unavailable again, which the check after the three number setters relies on.
  code.SetReplyAsStr("");
  EXPECT_THROW(code.SetReplyAsStr("6.0.0"), EPxSMTPReplyInvalidReplyString);
  EXPECT_THROW(code.SetReplyAsStr("5.one.0"), EPxSMTPReplyInvalidReplyString);
  EXPECT_THROW(code.SetStatusClass(3), EPxSMTPReplyInvalidClass);
  // The number setters do not make a code available; that takes SetAvailable(true) or a non-blank
  // string.
  code.SetStatusClass(4);
  code.SetSubject(7);
  code.SetDetails(1);
  EXPECT_EQ(code.ReplyAsStr(), "");  // not available: nothing shown
  code.SetAvailable(true);
  EXPECT_EQ(code.ReplyAsStr(), "4.7.1");
  code.SetAvailable(true);  // unchanged: no effect
  EXPECT_EQ(code.ReplyAsStr(), "4.7.1");

  TPxSMTPEnhancedCode copy;
  copy.Assign(code);
  EXPECT_EQ(copy.ReplyAsStr(), "4.7.1");
  code.SetAvailable(false);
  // Assigning an unavailable code resets the target: its class is 2 again and not the source's 4.
  copy.Assign(code);
  EXPECT_FALSE(copy.Available());
  EXPECT_EQ(copy.StatusClass(), 2u);
  // A class the setter refuses is refused through assignment too.
  TPxSMTPEnhancedCode odd;
  // The string form lets 25 through because only its first digit is tested, but Assign applies the
  // class setter's rule to the whole number and raises.
  odd.SetReplyAsStr("25.1.1");
  EXPECT_THROW(copy.Assign(odd), EPxSMTPReplyInvalidClass);
}

}  // namespace
