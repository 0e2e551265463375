// IMAP4 text routines: modified UTF-7 names and their errors, a round trip over random text with
// characters beyond the BMP, quoting, the response-line tokenizer, flag words, number lists and
// line-break removal.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Protocols/mail/PxIMAP4Text.h"
#include "PxTestData.h"
#include "system/PxGlobal.h"

namespace {

using namespace Praxo;
using namespace Praxo::PxIMAP4Text;

// Copies the list into a vector so that EXPECT_EQ compares whole token lists and prints both when
// they differ.
std::vector<std::string> ToVector(const TStrings& lines) {
  std::vector<std::string> out;
  for (int i = 0; i < lines.Count(); ++i) out.push_back(lines[i]);
  return out;
}

// Each row is checked in both directions and for validity, so the encoded column must be the
// canonical form. For "ü", U+00FC, the 16 bits split into 000000, 001111 and 1100 padded with two
// zero bits, which gives "APw". U+1F600 goes in as the pair D83D DE00, 32 bits and four of
// padding, hence "2D3eAA". A value of 63 is written "," instead of the usual "/", as in "U,BTFw".
TEST(TPxMUTF7, EncodesAndDecodesNames) {
  struct Case {
    const char* Plain;
    const char* Encoded;
  };
  const Case cases[] = {
      {"Entwürfe", "Entw&APw-rfe"},
      {"&", "&-"},
      {"INBOX", "INBOX"},
      {"", ""},
      {"\u65E5\u672C", "&ZeVnLA-"},
      {"~peter/mail/\u53F0\u5317/\u65E5\u672C\u8A9E", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"a&b&", "a&-b&-"},
      {"tab\there", "tab&AAk-here"},  // control characters are not direct
      {"\U0001F600 x", "&2D3eAA- x"},   // a surrogate pair
      {"Sent Items", "Sent Items"},
  };
  TPxMUTF7 codec;
  for (const Case& c : cases) {
    EXPECT_EQ(codec.Encode(c.Plain), c.Encoded) << c.Plain;
    EXPECT_EQ(codec.Decode(c.Encoded), c.Plain) << c.Encoded;
    EXPECT_TRUE(codec.Valid(c.Encoded)) << c.Encoded;
  }
  // The first argument counts as already encoded: its "&" stays as it is, where Encode would have
  // turned it into "&-".
  EXPECT_EQ(codec.Append("Entw&APw-", "rfe"), "Entw&APw-rfe");
  // Malformed UTF-8 from the application is encoded as U+FFFD, never refused.
  EXPECT_EQ(codec.Encode("a\xFF"), "a&,,0-");
}

// Three reactions to the same bad name are held together: Decode throws with an exact message,
// Valid returns false, and DoMUTFDecode hands the input back unchanged.
TEST(TPxMUTF7, MalformedNamesRaiseAndWrappersPassThem) {
  struct Case {
    const char* Encoded;
    const char* Message;
  };
  // The number in a message is the code point, not the byte: "é" arrives as C3 A9 and is reported
  // as 233. In "&2D0-" the 18 bits give D83D plus two zero bits, so the padding is fine and the
  // missing low surrogate is the error.
  const Case cases[] = {
      {"&ZeVnLA", "Missing unescape in UTF7 sequence."},
      {"&", "Missing unescape in UTF7 sequence."},
      {"&AB-", "Illegal bit sequence in MUTF7 string"},   // 12 bits left over
      {"&AGF-", "Illegal bit sequence in MUTF7 string"},  // 2 bits left over, not zero
      {"caf\xC3\xA9", "Illegal char #233 in UTF7 sequence."},
      {"&AG\xC3\xA9-", "Illegal char #233 in UTF7 sequence."},
      {"a&b", "Missing unescape in UTF7 sequence."},  // a shifted "b" and no "-"
      {"&A/E-", "Illegal char #47 in UTF7 sequence."},
      {"a\tb", "Illegal char #9 in UTF7 sequence."},
      {"&2D0-", "Illegal bit sequence in MUTF7 string"},  // a lone high surrogate
      {"&3gA-", "Illegal bit sequence in MUTF7 string"},  // a lone low surrogate
  };
  // One codec serves all the rows, so a shift state left behind by a throw would spoil the next
  // one.
  TPxMUTF7 codec;
  for (const Case& c : cases) {
    const std::string encoded = c.Encoded;
    try {
      codec.Decode(encoded);
      ADD_FAILURE() << "no exception for " << encoded;
    } catch (const EmUTF7Decode& e) {
      EXPECT_EQ(e.Message(), c.Message) << encoded;
    }
    EXPECT_FALSE(codec.Valid(encoded)) << encoded;
    EXPECT_EQ(DoMUTFDecode(encoded), encoded);
  }
  // A direct character needlessly encoded decodes, but is not the canonical form.
  EXPECT_EQ(codec.Decode("&AGE-"), "a");
  // "AGE" is 0x0061 with two zero padding bits. Decode accepts it, but Encode would write a plain
  // "a", so Valid is stricter than Decode.
  EXPECT_FALSE(codec.Valid("&AGE-"));
  EXPECT_EQ(DoMUTFEncode("Entwürfe"), "Entw&APw-rfe");
}

// Checks properties instead of fixed results: the encoded form is printable ASCII, decodes to the
// same bytes and passes Valid.
TEST(TPxMUTF7, RoundTripsRandomTextWithSurrogatePairs) {
  // The fixed seed repeats the same texts from run to run, so a failure can be reproduced.
  std::mt19937 random(20261227);
  std::uniform_int_distribution<int> kind(0, 5);
  TPxMUTF7 codec;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) {
      char32_t cp = 0;
      // No branch yields D800 to DFFF, since a lone surrogate has no valid UTF-8 form and would
      // not come back equal. The top of case 4 is 0x10000 + 0xFFFFF = 0x10FFFF, the last code
      // point. "&" has a case of its own so that "&-" often lands beside shifted runs.
      switch (kind(random)) {
        case 0: cp = 0x20 + random() % 0x5F; break;                  // printable ASCII, "&" too
        case 1: cp = '&'; break;
        case 2: cp = random() % 0x20; break;                         // control characters
        case 3: cp = 0x80 + random() % 0x780; break;                 // two-byte UTF-8
        case 4: cp = 0x10000 + random() % 0x100000; break;           // beyond the BMP
        default: cp = 0xE000 + random() % 0x2000; break;             // above the surrogates
      }
      AppendUTF8(text, cp);
    }
    const std::string encoded = codec.Encode(text);
    for (char c : encoded) ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << encoded;
    ASSERT_EQ(codec.Decode(encoded), text) << encoded;
    ASSERT_TRUE(codec.Valid(encoded)) << encoded;
  }
}

// Quoting puts a backslash before quotes and backslashes and adds the outer quotes; unescaping
// takes text whose outer quotes are already gone. Escapes are read in pairs from the left: in
// x\\\"y the first two characters after x give one backslash and the next two give a quote.
TEST(PxIMAP4Text, QuotesAndUnescapes) {
  EXPECT_EQ(IMAPQuotedString(R"(pa"ss\word)"), R"("pa\"ss\\word")");
  EXPECT_EQ(IMAPQuotedString(""), R"("")");
  EXPECT_EQ(IMAPUnescape(R"(a \"b\" c\\d)"), R"(a "b" c\d)");
  EXPECT_EQ(IMAPUnescape(R"(x\\\"y)"), R"(x\"y)");
  EXPECT_EQ(IMAPUnescape("plain"), "plain");
}

// Keep affects only the outer brackets of a group; nested ones stay in its token either way. A
// bracket inside quotes does not close a group, and a quote or bracket in the middle of a word is
// ordinary text. Both "" and () yield an empty token, so positions in the list stay aligned. An
// unterminated string or group still yields what was collected.
TEST(PxIMAP4Text, TokenizesResponseLines) {
  struct Case {
    std::string Line;
    bool Keep;
    std::vector<std::string> Tokens;
  };
  // The row with nested groups needs the R"-( delimiter because its text contains a bracket
  // followed by a quote, which would end a plain raw string.
  const Case cases[] = {
      {R"(LIST (\HasNoChildren) "/" "Sent Items")", false,
       {"LIST", "\\HasNoChildren", "/", "Sent Items"}},
      {R"((\Seen \Flagged) "a \"b\" c" NIL)", true, {"(\\Seen \\Flagged)", "a \"b\" c", "NIL"}},
      {R"((\Seen \Flagged) "a \"b\" c" NIL)", false, {"\\Seen \\Flagged", "a \"b\" c", "NIL"}},
      {R"("abc)", false, {"abc"}},
      {R"("abc\")", false, {"abc\\"}},  // the escaped quote is not a closing one
      {R"("" () x)", false, {"", "", "x"}},
      {R"(  LSUB () "." INBOX  )", false, {"LSUB", "", ".", "INBOX"}},
      {R"(1 FETCH (FLAGS (\Seen) UID 4))", false, {"1", "FETCH", "FLAGS (\\Seen) UID 4"}},
      {R"-(x (a ")" (b)) y)-", true, {"x", "(a \")\" (b))", "y"}},
      {R"((a (b)", false, {"a (b"}},
      {R"((a (b))", false, {"a (b"}},  // the final ")" of an open group is dropped
      {R"((a (b)", true, {"(a (b"}},
      {R"(a"b c(d)", false, {"a\"b", "c(d"}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    TStrings parts;
    // The leftover entry proves that the routine replaces the list, even for an empty line.
    parts.Add("old");
    ParseIntoBrackettedQuotedAndUnquotedParts(c.Line, parts, c.Keep);
    EXPECT_EQ(ToVector(parts), c.Tokens) << c.Line << (c.Keep ? " keep" : "");
  }
}

// Parsing replaces the set, so mfDraft is gone after the first call. Words match without regard to
// case, and unknown ones such as $Junk, \* or \HasChildren are skipped without an error.
TEST(PxIMAP4Text, FlagWordsAndSets) {
  TPxMessageFlagsSet flags{TPxMessageFlags::mfDraft};
  ParseMessageFlagString("\\SEEN \\Deleted $Junk \\*", flags);
  EXPECT_EQ(flags.Bits(), (TPxMessageFlagsSet{TPxMessageFlags::mfSeen, TPxMessageFlags::mfDeleted}).Bits());
  ParseMessageFlagString("", flags);
  EXPECT_TRUE(flags.Empty());
  ParseMessageFlagString("\\Answered  \\Recent", flags);  // a double space is an empty piece
  EXPECT_EQ(flags.Bits(),
            (TPxMessageFlagsSet{TPxMessageFlags::mfAnswered, TPxMessageFlags::mfRecent}).Bits());

  TPxMailBoxAttributesSet attributes;
  ParseMailBoxAttributeString("\\noselect \\HasChildren \\Marked", attributes);
  EXPECT_EQ(attributes.Bits(), (TPxMailBoxAttributesSet{TPxMailBoxAttributes::maNoselect,
                                                         TPxMailBoxAttributes::maMarked})
                                   .Bits());

  // The output order is fixed and does not follow the initializer. \Recent is left out, as only an
  // IMAP server may set it.
  EXPECT_EQ(MessageFlagSetToStr({TPxMessageFlags::mfSeen, TPxMessageFlags::mfAnswered,
                                 TPxMessageFlags::mfRecent}),
            "\\Answered \\Seen");
  EXPECT_EQ(MessageFlagSetToStr({}), "");
  EXPECT_EQ(MessageFlagSetToStr({TPxMessageFlags::mfSeen, TPxMessageFlags::mfDraft,
                                 TPxMessageFlags::mfDeleted, TPxMessageFlags::mfFlagged,
                                 TPxMessageFlags::mfAnswered}),
            "\\Answered \\Flagged \\Deleted \\Draft \\Seen");
}

TEST(PxIMAP4Text, NumberListsAndLineBreaks) {
  EXPECT_EQ(ArrayToNumberStr(std::vector<std::uint32_t>{1, 5, 9}), "1,5,9");
  // The largest 32-bit value must print as unsigned; a signed conversion would give -1.
  EXPECT_EQ(ArrayToNumberStr(std::vector<std::uint32_t>{4294967295u}), "4294967295");
  EXPECT_EQ(ArrayToNumberStr({}), "");

  // Only the pair CR LF is removed here. After "c" the input is LF, CR LF, CR: the middle pair
  // goes, and the LF and CR around it stay.
  std::string text = "a\rb\r\nc\n\r\n\r";
  StripCRLFs(text);
  EXPECT_EQ(text, "a\rbc\n\r");

  // The stream overload differs from the string one: it drops a lone CR or LF as well.
  TMemoryStream source, destination;
  PxTest::Fill(source, "one\r\ntwo\rthree\n");
  // Position 5 lies just after "one\r\n", yet "one" is expected in the result, so the source must
  // be read from its start.
  source.SetPosition(5);
  // Longer old content shows that the destination is replaced, with no tail left over.
  PxTest::Fill(destination, "old content that is longer");
  StripCRLFs(source, destination);
  EXPECT_EQ(PxTest::StreamText(destination), "onetwothree");
}

}  // namespace
