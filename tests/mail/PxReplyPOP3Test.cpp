// POP3 replies: the status word and its delimiter, the end of a reply, extended response codes
// read from a refusal and checked by the setter, writing back, and the refusal's exception.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocols/mail/PxReplyPOP3.h"

namespace {

using namespace Praxo;
using namespace Praxo::PxReplyPOP3;

// Builds the list SetFormattedReply takes, one entry for each wire line without its line end.
TStrings Lines(const std::vector<std::string>& lines) {
  TStrings list;
  for (const std::string& line : lines) list.Add(line);
  return list;
}

// Makes a list comparable with a vector, so that a failed check prints the entries.
std::vector<std::string> Vector(const TStrings& lines) {
  std::vector<std::string> out;
  for (int i = 0; i < lines.Count(); ++i) out.push_back(lines[i]);
  return out;
}

TEST(TPxReplyPOP3, DelimiterStatusWordAndEndOfReply) {
  struct Case {
    const char* Line;
    // The delimiter is the first blank or "-" after the first character, or the line's length if
    // there is none. The first character is passed over because "-ERR" itself begins with "-";
    // otherwise its delimiter would be at 0 and not at 4.
    std::size_t Delim;  // 0-based
    // The table order is "+OK" 0, "-ERR" 1 and "+" 2, compared without regard to case; -1 means no
    // status word.
    int Index;          // in VALID_POP3_STR
    // False only where the delimiter is "-". The word before it does not matter: "--ERR x" has no
    // status word, yet its "-" at 1 announces another line.
    bool End;
  };
  const Case cases[] = {
      {"+OK 2 320", 3, 0, true},   {"-ERR", 4, 1, true},        {"-ERR no such", 4, 1, true},
      {"+OK-first", 3, 0, false},  {"+OK last", 3, 0, true},    {"+OK", 3, 0, true},
      {"+ abc", 1, 2, true},       {"+", 1, 2, true},           {"+ok done", 3, 0, true},
      {"-err-x", 4, 1, false},     {"", 0, -1, true},           {"-", 1, -1, true},
      {"--ERR x", 1, -1, false},   {"hello", 5, -1, true},      {"+OKAY x", 5, -1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindCodeTextDelim(c.Line), c.Delim) << c.Line;
    EXPECT_EQ(ExtractTextPosArray(c.Line), c.Index) << c.Line;
    // Nothing has been parsed into this reply, so the answer has to come from the line alone.
    TPxReplyPOP3 reply;
    EXPECT_EQ(reply.IsEndMarker(c.Line), c.End) << c.Line;
  }
}

TEST(TPxReplyPOP3, ParsesAndWritesBack) {
  struct Case {
    std::vector<std::string> Wire;
    std::string Code;
    std::vector<std::string> Text;
    std::string Enhanced;
    std::vector<std::string> WrittenBack;  // empty: the wire lines
  };
  // Exactly one delimiter is removed after the status word, so "-ERR  [AUTH] spaced" keeps a
  // leading blank and its bracketed word is not read as a code. "-ERR" alone gives one empty text
  // line, and writing that line adds the blank: "-ERR ".
  const Case cases[] = {
      {{"+OK 2 320"}, "+OK", {"2 320"}, "", {}},
      {{"-ERR"}, "-ERR", {""}, "", {"-ERR "}},
      {{"-ERR [SYS/TEMP] try later"}, "-ERR", {"try later"}, "[SYS/TEMP]", {}},
      // The loose check on reading: a code the server extends is still taken as one.
      {{"-ERR [sys/temp-x] busy"}, "-ERR", {"busy"}, "[sys/temp-x]", {}},
      {{"-ERR [AUTH]"}, "-ERR", {""}, "[AUTH]", {"-ERR [AUTH] "}},
      {{"-ERR [FOO] no"}, "-ERR", {"[FOO] no"}, "", {}},
      {{"-ERR  [AUTH] spaced"}, "-ERR", {" [AUTH] spaced"}, "", {}},
      // Only a refusal carries a code.
      {{"+OK [AUTH] x"}, "+OK", {"[AUTH] x"}, "", {}},
      {{"+ abc"}, "+", {"abc"}, "", {}},
      {{"+ "}, "+", {""}, "", {}},
      {{"+ok fine"}, "+OK", {"fine"}, "", {"+OK fine"}},
      {{"+OK-first", "+OK last"}, "+OK", {"first", "last"}, "", {}},
      {{"-ERR-[AUTH] first", "-ERR [AUTH] second"},
       "-ERR",
       {"first", "second"},
       "[AUTH]",
       {}},
      // A line without a code keeps the code of an earlier one, and a word of control
      // characters is no code: what is written reads back the same.
      {{"-ERR-[AUTH] first", "-ERR"},
       "-ERR",
       {"first", ""},
       "[AUTH]",
       {"-ERR-[AUTH] first", "-ERR [AUTH] "}},
      {{"-ERR \x06 x"}, "-ERR", {"\x06 x"}, "", {}},
      // A reply without a status word is a refusal, also when a later line has one.
      {{"garbage"}, "-ERR", {""}, "", {"-ERR "}},
      {{"hello-x", "+OK y"}, "-ERR", {"x", "y"}, "", {"-ERR-x", "-ERR y"}},
  };
  for (const Case& c : cases) {
    TPxReplyPOP3 reply;
    reply.SetFormattedReply(Lines(c.Wire));
    EXPECT_EQ(reply.Code(), c.Code) << c.Wire[0];
    EXPECT_EQ(Vector(reply.Text()), c.Text) << c.Wire[0];
    EXPECT_EQ(reply.EnhancedCode(), c.Enhanced) << c.Wire[0];
    // An empty WrittenBack stands for the wire lines, so only cases whose output differs need to
    // spell it out.
    const std::vector<std::string> back = c.WrittenBack.empty() ? c.Wire : c.WrittenBack;
    EXPECT_EQ(Vector(reply.FormattedReply()), back) << c.Wire[0];
    // What is written reads back the same.
    TPxReplyPOP3 again;
    // Feeding the output back in shows that the changes made on writing, such as the added blank
    // or the upper-case status word, lose nothing.
    again.SetFormattedReply(reply.FormattedReply());
    EXPECT_EQ(again.Code(), reply.Code()) << c.Wire[0];
    EXPECT_EQ(Vector(again.Text()), Vector(reply.Text())) << c.Wire[0];
    EXPECT_EQ(again.EnhancedCode(), reply.EnhancedCode()) << c.Wire[0];
  }
  TPxReplyPOP3 reply;
  reply.SetFormattedReply(Lines({"-ERR [AUTH] x"}));
  // An empty list clears the reply: the code and enhanced code of the refusal before it are both
  // gone.
  reply.SetFormattedReply(TStrings());
  EXPECT_EQ(reply.Code(), "");
  EXPECT_EQ(reply.EnhancedCode(), "");
}

TEST(TPxReplyPOP3, NewReplyFormatsAndChecksCodes) {
  TPxReplyPOP3 reply;
  // A new reply starts as a success with no text lines, so it is written as "+OK" without a
  // trailing blank.
  EXPECT_EQ(reply.Code(), "+OK");
  EXPECT_EQ(Vector(reply.FormattedReply()), std::vector<std::string>{"+OK"});
  // An empty text adds no line, which is why the two Add calls further down give exactly two
  // lines.
  reply.SetReply("-ERR", "");
  // The setter adds missing brackets and changes to upper case: "in-use" is stored as "[IN-USE]".
  reply.SetEnhancedCode("in-use");
  EXPECT_EQ(reply.EnhancedCode(), "[IN-USE]");
  EXPECT_EQ(Vector(reply.FormattedReply()), std::vector<std::string>{"-ERR [IN-USE]"});
  reply.Text().Add("first");
  reply.Text().Add("second");
  reply.SetEnhancedCode("[AUTH]");
  EXPECT_EQ(Vector(reply.FormattedReply()),
            (std::vector<std::string>{"-ERR-[AUTH] first", "-ERR [AUTH] second"}));
  // The enhanced code belongs to refusals only.
  reply.SetCode("+OK");
  EXPECT_EQ(Vector(reply.FormattedReply()),
            (std::vector<std::string>{"+OK-first", "+OK second"}));
  // Without a status word the lines are written as bare text, with neither delimiter nor enhanced
  // code.
  reply.SetCode("");
  EXPECT_EQ(Vector(reply.FormattedReply()), (std::vector<std::string>{"first", "second"}));
  reply.SetEnhancedCode("");
  EXPECT_EQ(reply.EnhancedCode(), "");

  // The setter is strict where reading is loose: "sys/temp-x" is refused here, although the
  // bracketed form is accepted from a server. The message quotes the caller's own spelling,
  // without added brackets.
  for (const char* bad : {"[FOO]", "sys/temp-x", "[FOO", "AUTHX"}) {
    try {
      reply.SetEnhancedCode(bad);
      ADD_FAILURE() << bad;
    } catch (const EPxPOP3ReplyInvalidEnhancedCode& e) {
      EXPECT_EQ(e.Message(), std::string("Invalid Enhanced Code: ") + bad);
    }
  }
  // The blank forms count as valid, which is what lets SetCode("") above remove the status word.
  for (const char* code : {"+OK", "-err", "+", "", "  "}) EXPECT_TRUE(reply.CheckIfCodeIsValid(code));
  for (const char* code : {"OK", "250", "+OKAY", "-"}) {
    EXPECT_FALSE(reply.CheckIfCodeIsValid(code)) << code;
    EXPECT_THROW(reply.SetCode(code), EPxReplyError) << code;
  }

  struct Check {
    const char* Text;
    bool Strict, Loose;
  };
  // Strict wants a known code in upper case. Loose ignores case and accepts a known code with more
  // behind it, as in "[AUTHX]". Both need the brackets at the very ends, so "[AUTH] " fails on its
  // last blank.
  const Check checks[] = {{"", true, true},           {"  ", true, true},
                          {"[IN-USE]", true, true},   {"[in-use]", false, true},
                          {"[LOGIN-DELAY]", true, true}, {"[SYS/PERM]x]", true, true},
                          {"[AUTHX]", false, true},   {"[]", false, false},
                          {"AUTH", false, false},     {"[AUTH] ", false, false}};
  for (const Check& c : checks) {
    EXPECT_EQ(IsValidEnhancedCode(c.Text, true), c.Strict) << c.Text;
    EXPECT_EQ(IsValidEnhancedCode(c.Text, false), c.Loose) << c.Text;
  }
}

TEST(TPxReplyPOP3, AssignAndRaise) {
  TPxReplyPOP3 source;
  source.SetFormattedReply(Lines({"-ERR-[IN-USE] mailbox", "-ERR [IN-USE] locked"}));
  TPxReplyPOP3 copy;
  copy.Assign(source);
  EXPECT_EQ(copy.Code(), "-ERR");
  EXPECT_EQ(copy.EnhancedCode(), "[IN-USE]");
  EXPECT_EQ(Vector(copy.Text()), (std::vector<std::string>{"mailbox", "locked"}));
  try {
    copy.RaiseReplyError();
  } catch (const EPxReplyPOP3Error& e) {
    EXPECT_EQ(e.ErrorCode(), "-ERR");
    EXPECT_EQ(e.EnhancedCode(), "[IN-USE]");
    // The text lines are joined by CR LF with none after the last. The enhanced code is not part
    // of the message and is read through its own accessor.
    EXPECT_EQ(e.Message(), "mailbox\r\nlocked");
    EXPECT_STREQ(e.ClassName(), "EPxReplyPOP3Error");
  }
  // From a reply of another class: the inherited copy.
  TPxReply plain;
  plain.SetReply("+OK", "x");
  copy.Assign(plain);
  EXPECT_EQ(copy.Code(), "+OK");
  EXPECT_EQ(Vector(copy.Text()), std::vector<std::string>{"x"});

  TPxRepliesPOP3 replies;
  TPxReply& added = replies.Add("-ERR", "no");
  // The reference is to the base class; the cast shows which class the collection really created.
  EXPECT_NE(dynamic_cast<TPxReplyPOP3*>(&added), nullptr);
}

}  // namespace
