// Text, UTF-8 and byte routines of the system package.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {
namespace {

// Fetch returns the text before the first delimiter. With del set it also cuts that part and the
// delimiter from its argument, so "a::b::c" yields "a" and leaves "b::c" for the next call.
TEST(PxGlobalText, FetchTable) {
  struct Case {
    std::string text, delim;
    bool del, caseSensitive;
    std::string result, rest;
  } cases[] = {
      {"USER joe", " ", true, true, "USER", "joe"},
      {"USER joe", " ", false, true, "USER", "USER joe"},
      {"nodelim", " ", true, true, "nodelim", ""},          // absent: whole text, emptied
      {"nodelim", " ", false, true, "nodelim", "nodelim"},  // absent, no delete: unchanged
      {"a::b::c", "::", true, true, "a", "b::c"},           // multi-byte delimiter, first one
      {"aXbxc", "x", true, true, "aXb", "c"},
      {"aXbxc", "x", true, false, "a", "bxc"},  // case-insensitive delimiter
      {"", " ", true, true, "", ""},
      {" lead", " ", true, true, "", "lead"},
      {"text", "", true, true, "text", ""},  // empty delimiter counts as absent
  };
  for (const auto& c : cases) {
    // Fetch edits its first argument in place, so each row works on a copy and the remainder is
    // checked afterwards.
    std::string text = c.text;
    EXPECT_EQ(Fetch(text, c.delim, c.del, c.caseSensitive), c.result) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

// The result is a zero-based index, or -1 when nothing matches. Matching is by exact case unless
// the last argument is false.
TEST(PxGlobalText, PosInStrArrayAndComparisons) {
  EXPECT_EQ(PosInStrArray("PASV", {"USER", "PASS", "PASV"}), 2);
  EXPECT_EQ(PosInStrArray("pasv", {"USER", "PASS", "PASV"}), -1);
  EXPECT_EQ(PosInStrArray("pasv", {"USER", "PASS", "PASV"}, false), 2);
  EXPECT_EQ(PosInStrArray("x", {}), -1);
  std::vector<std::string> words{"a", "B"};
  EXPECT_EQ(PosInStrArray("b", words, false), 1);

  EXPECT_TRUE(TextIsSame("Content-Type", "content-TYPE"));
  EXPECT_FALSE(TextIsSame("abc", "abcd"));
  EXPECT_TRUE(TextStartsWith("Content-Type", "CONTENT-"));
  // A text shorter than the prefix or suffix is simply no match, even though all it has agrees.
  EXPECT_FALSE(TextStartsWith("Co", "Content"));
  EXPECT_TRUE(TextEndsWith("file.TXT", ".txt"));
  EXPECT_FALSE(TextEndsWith("t", ".txt"));
  // Only ASCII letters fold: "É" and "é" stay different.
  EXPECT_FALSE(TextIsSame("\xC3\x89", "\xC3\xA9"));

  // Only the sign of the result is checked here, not a particular value.
  EXPECT_LT(PraxoCompareStr("B", "a"), 0);  // exact case, byte order
  EXPECT_EQ(PraxoCompareStr("a", "a"), 0);
  EXPECT_GT(PraxoCompareStr("ab", "a"), 0);
}

TEST(PxGlobalText, PositionsAreZeroBasedWithNpos) {
  // PraxoPos(sub, text[, start]): 1-based 3 for "c" in "abc" reads 2 here.
  EXPECT_EQ(PraxoPos("c", "abc"), 2u);
  EXPECT_EQ(PraxoPos("x", "abc"), npos);
  // An empty search text is never found, unlike std::string::find, which would return 0.
  EXPECT_EQ(PraxoPos("", "abc"), npos);
  // The start only moves where the search begins; the result still counts from the front of the
  // text, hence 3 and not 2.
  EXPECT_EQ(PraxoPos("a", "abca", 1), 3u);
  EXPECT_EQ(PraxoPos("a", "abc", 10), npos);
  EXPECT_EQ(PraxoPos("A", "abc"), npos);  // exact case

  EXPECT_TRUE(CharIsInSet("a,b", 1, ",;"));
  EXPECT_FALSE(CharIsInSet("a,b", 0, ",;"));
  EXPECT_FALSE(CharIsInSet("a,b", 3, ",;"));  // past the end
  EXPECT_FALSE(CharIsInSet("", 0, ""));
  EXPECT_TRUE(CharEquals("abc", 2, 'c'));
  EXPECT_FALSE(CharEquals("abc", 3, '\0'));  // past the end, even for NUL
}

TEST(PxGlobalText, NumericAndAlpha) {
  EXPECT_TRUE(IsNumeric("0123"));
  EXPECT_FALSE(IsNumeric(""));
  EXPECT_FALSE(IsNumeric("-1"));
  EXPECT_FALSE(IsNumeric("12a"));
  // The length comes before the zero-based start: 3 characters from index 2 are "123". One more
  // takes in the c and fails on the next line.
  EXPECT_TRUE(IsNumeric("ab123cd", 3, 2));
  EXPECT_FALSE(IsNumeric("ab123cd", 4, 2));
  EXPECT_TRUE(IsNumeric("ab123", 10, 2));  // the range is capped at the end
  // A range with no characters is not numeric, the same answer as for an empty text.
  EXPECT_FALSE(IsNumeric("ab123", 2, 5));  // starts past the end
  EXPECT_TRUE(IsAlpha("abcXYZ"));
  EXPECT_FALSE(IsAlpha("ab1"));
  EXPECT_FALSE(IsAlpha(""));
}

// These forms are looser than StrToInt: blanks are accepted on both sides, and a sign may stand
// before the hexadecimal prefix, so "-$10" is -16. Every accepted row fits in 32 bits, because the
// loop reads it with both widths.
TEST(PxGlobalText, StrToIntForms) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t value;
  } cases[] = {
      {"42", true, 42},
      {"  -17 ", true, -17},
      {"+5", true, 5},
      {"$1F", true, 31},
      {"0x1F", true, 31},
      {"0X1f", true, 31},
      {"-$10", true, -16},
      {"", false, 0},
      {"  ", false, 0},
      {"12a", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"1 2", false, 0},
      {"--1", false, 0},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483648LL},
  };
  for (const auto& c : cases) {
    // No row holds -99, so getting it back can only mean that the fallback was used.
    EXPECT_EQ(PraxoStrToInt(c.text, -99), c.ok ? int(c.value) : -99) << c.text;
    if (c.ok) {
      EXPECT_EQ(PraxoStrToInt(c.text), int(c.value)) << c.text;
      EXPECT_EQ(PraxoStrToInt64(c.text), c.value) << c.text;
    } else {
      EXPECT_THROW(PraxoStrToInt(c.text), EConvertError) << c.text;
      EXPECT_THROW(PraxoStrToInt64(c.text), EConvertError) << c.text;
    }
  }
  // Range: 32-bit overflow falls back (or raises); the 64-bit form reads it.
  EXPECT_EQ(PraxoStrToInt("2147483648", 7), 7);
  EXPECT_THROW(PraxoStrToInt("2147483648"), EConvertError);
  EXPECT_EQ(PraxoStrToInt64("2147483648", 7), 2147483648LL);
  EXPECT_EQ(PraxoStrToInt64("-9223372036854775808", 0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(PraxoStrToInt64("9223372036854775808", 3), 3);
  // Eight Fs stay positive in the 64-bit form, 4294967295, since they fill only the lower half of
  // the value.
  EXPECT_EQ(PraxoStrToInt64("$FFFFFFFF"), 0xFFFFFFFFLL);  // a CRC read as hexadecimal
  EXPECT_EQ(PraxoStrToStreamSize("100", -1), 100);
  EXPECT_EQ(PraxoStrToStreamSize("x", -1), -1);
  try {
    PraxoStrToInt("abc");
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
}

TEST(PxGlobalText, DeleteReplaceSplit) {
  std::string s = "abcdef";
  PxDelete(s, 1, 2);
  EXPECT_EQ(s, "adef");
  // The count is clipped to what is left, so only the f at index 3 goes. A start past the end, as
  // in the next call, changes nothing.
  PxDelete(s, 3, 100);
  EXPECT_EQ(s, "ade");
  PxDelete(s, 10, 1);
  EXPECT_EQ(s, "ade");

  EXPECT_EQ(ReplaceAll("a.b.c", ".", "::"), "a::b::c");
  // The first two letters become one a and the scan goes on behind it, leaving "aa". Scanning the
  // result again would shrink it to "a".
  EXPECT_EQ(ReplaceAll("aaa", "aa", "a"), "aa");  // not rescanned
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  // Pairs apply in order, each over the result of the one before.
  EXPECT_EQ(StringsReplace("a-b", {"-", "b"}, {"b", "c"}), "acc");

  // With trim set, pieces lose their blanks and empty ones are dropped; without it empty pieces
  // stay, so "x,," gives three. An empty text gives no pieces at all, not one empty piece.
  struct Case {
    std::string text;
    char delim;
    bool trim;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a  b   c", ' ', true, {"a", "b", "c"}},
      {"  a  b ", ' ', true, {"a", "b"}},
      {"a  b", ' ', false, {"a", "", "b"}},
      {"x, y ,z", ',', true, {"x", "y", "z"}},
      {"x,,", ',', false, {"x", "", ""}},
      {"", ' ', false, {}},
      {"   ", ' ', true, {}},
  };
  for (const auto& c : cases) {
    // The old entry must be gone afterwards, which shows that the split replaces the list instead
    // of adding to it.
    std::vector<std::string> list{"stale"};
    SplitDelimitedString(c.text, list, c.delim, c.trim);
    EXPECT_EQ(list, c.pieces) << "'" << c.text << "'";
  }
}

TEST(PxGlobalText, UTF8DecodingReplacesMalformedInput) {
  struct Case {
    std::string bytes;
    std::u32string cps;
  } cases[] = {
      {"a\xC3\xA9", U"a\u00E9"},
      {"\xE2\x82\xAC", U"\u20AC"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\x80", U"\uFFFD"},                                // lone continuation byte
      {"\xC3", U"\uFFFD"},                                // cut at the end
      {"\xC3(", U"\uFFFD("},                              // bad continuation keeps the next byte
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong form
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", U"\uFFFD"},                            // truncated three-byte form is one U+FFFD
  };
  for (const auto& c : cases) {
    std::u32string got;
    // The loop has no step of its own: DecodeUTF8 moves pos past what it consumed. It has to
    // advance on malformed bytes too, or this would never end.
    for (std::size_t pos = 0; pos < c.bytes.size();) got += DecodeUTF8(c.bytes, pos);
    EXPECT_EQ(got, c.cps) << testing::PrintToString(c.bytes);
  }
  EXPECT_TRUE(IsValidUTF8("a\xEF\xBF\xBD"));  // a real U+FFFD is valid
  EXPECT_FALSE(IsValidUTF8("a\xFF"));
  // Validity agrees with the reader at the edges of every form.
  for (const char* bytes :
       {"\xC2\x80", "\xDF\xBF", "\xC1\xBF", "\xC2", "\xC2\xC0", "\xE0\xA0\x80", "\xE0\x9F\xBF",
        "\xED\x9F\xBF", "\xED\xA0\x80", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xE1\x80", "\xE1\x80\x7F",
        "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF0\x8F\xBF\xBF"}) {
    // The letters behind the sample make a cut sequence run into an ordinary byte instead of the
    // end of the text.
    const std::string text = std::string("ab") + bytes + "cd";
    bool replaced = false;
    // None of the samples encodes U+FFFD itself, so seeing that code point can only mean a
    // replacement.
    for (std::size_t pos = 0; pos < text.size();) replaced |= DecodeUTF8(text, pos) == U'\uFFFD';
    EXPECT_EQ(IsValidUTF8(text), !replaced) << testing::PrintToString(text);
  }
  // The prefix lengths stop at the first byte that ends the run, wherever it lies in the blocks
  // the scan tests at once, and a sequence cut by the end is not taken.
  for (std::size_t at : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 100u, 127u, 128u}) {
    // The length of 140 leaves plain letters behind even the last tested position, 128.
    std::string text(140, 'a');
    text[at] = '\x80';
    EXPECT_EQ(AsciiPrefixLength(text.data(), text.size()), at) << at;
    EXPECT_EQ(ValidUTF8PrefixLength(text.data(), text.size()), at) << at;
    // Three valid bytes take the place of the bad one, so the whole text now counts. Passing at +
    // 2 as the length below cuts the sequence after its second byte, and the prefix ends before
    // it.
    text.replace(at, 1, "\xE2\x82\xAC");
    EXPECT_EQ(ValidUTF8PrefixLength(text.data(), text.size()), text.size()) << at;
    EXPECT_EQ(ValidUTF8PrefixLength(text.data(), at + 2), at) << at;
  }
  EXPECT_EQ(AsciiPrefixLength("abc", 3), 3u);
  // One byte for the letter and four for the emoji make 5; the encoded surrogate after them ends
  // the prefix.
  EXPECT_EQ(ValidUTF8PrefixLength("a\xF0\x9F\x98\x80\xED\xA0\x80", 8), 5u);
  // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
  // the \xFF escape.
  EXPECT_EQ(SanitizeUTF8("a\xFF"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
  // Code points are counted: seven bytes hold three, though UTF-16 would need four units.
  EXPECT_EQ(UTF8Length("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(UTF16ToUTF8(UTF8ToUTF16("x\U0001F600y")), "x\U0001F600y");
  EXPECT_EQ(UTF16ToUTF8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(PxGlobalBytes, CopyReadAndSearch) {
  TPxBytes b;
  // Two bytes at index 0 and four at index 2 make the six expected below. Reading four from index
  // 3 would need a seventh, so that raises.
  CopyTPxUInt16(0x1234, b, 0);
  CopyTPxUInt32(0xA1B2C3D4u, b, 2);
  ASSERT_EQ(b.size(), 6u);  // dst grows as needed
  EXPECT_EQ(BytesToUInt16(b, 0), 0x1234);
  EXPECT_EQ(BytesToUInt32(b, 2), 0xA1B2C3D4u);
  EXPECT_THROW(BytesToUInt32(b, 3), EListError);  // would read past the end
  EXPECT_THROW(BytesToUInt16(b, 100), EListError);
  // The low byte is the first argument.
  EXPECT_EQ(TwoByteToUInt16(0x34, 0x12), 0x1234);

  TPxBytes src{1, 2, 3, 4, 5};
  TPxBytes dst(2, 9);
  // Only 4 and 5 remain from index 3. Written at index 1, they overwrite one byte and make dst one
  // longer.
  CopyTPxBytes(src, 3, dst, 1, 10);  // count clipped to what src has
  EXPECT_EQ(dst, (TPxBytes{9, 4, 5}));
  CopyTPxBytes(src, 10, dst, 0, 1);  // nothing to copy
  EXPECT_EQ(dst, (TPxBytes{9, 4, 5}));

  AppendBytes(dst, src, 1, 2);
  AppendByte(dst, 7);
  EXPECT_EQ(dst, (TPxBytes{9, 4, 5, 2, 3, 7}));
  // The source lies in the buffer being extended, so its bytes have to survive a reallocation
  // during the append.
  AppendBytes(dst, dst, 0, 2);  // appending a part of itself
  EXPECT_EQ(dst, (TPxBytes{9, 4, 5, 2, 3, 7, 9, 4}));

  EXPECT_EQ(ByteIndex(5, src), 4u);
  EXPECT_EQ(ByteIndex(1, src, 1), npos);
  EXPECT_EQ(ByteIndex(1, src, 99), npos);
  EXPECT_EQ(ByteSequenceIndex(TPxBytes{3, 4}, src), 2u);
  // The first number caps the length and the second is the start; npos means everything up to the
  // end, and a start past the end gives 0.
  EXPECT_EQ(PraxoLength(src, 2, 1), 2u);
  EXPECT_EQ(PraxoLength(src, npos, 3), 2u);
  EXPECT_EQ(PraxoLength(src, 1, 9), 0u);
  EXPECT_EQ(PraxoLength(std::string_view("abc"), npos, 1), 2u);
}

TEST(PxGlobalBytes, TextRoundTripsThroughEncodings) {
  EXPECT_EQ(ToBytes("h\xC3\xA9"), (TPxBytes{'h', 0xC3, 0xA9}));  // default UTF-8
  // Strings hold UTF-8 and the encoding names the form of the bytes, so the two bytes of é become
  // the single byte E9.
  EXPECT_EQ(ToBytes("h\xC3\xA9", PraxoTextEncoding_8Bit()), (TPxBytes{'h', 0xE9}));
  TPxBytes b{'x', 0xE9, 'y'};
  EXPECT_EQ(BytesToString(b, PraxoTextEncoding_8Bit()), "x\xC3\xA9y");
  // The count of 5 is clipped to the two bytes left from index 1.
  EXPECT_EQ(BytesToString(b, 1, 5, PraxoTextEncoding_8Bit()), "\xC3\xA9y");
  EXPECT_EQ(BytesToString(b, 9, 1), "");
  EXPECT_EQ(BytesToStringRaw(b), "x\xC3\xA9y");
  TPxBytes out{'<'};
  AppendString(out, "\xE2\x82\xAC");
  EXPECT_EQ(out, (TPxBytes{'<', 0xE2, 0x82, 0xAC}));
  // The copy works on bytes, not characters: b and c replace the first two bytes of the euro sign
  // and leave its last one, AC, behind.
  CopyTPxString("abcd", 1, out, 1, 2);
  EXPECT_EQ(out, (TPxBytes{'<', 'b', 'c', 0xAC}));
  EXPECT_EQ(ToBytes(std::uint16_t(0x0102)).size(), 2u);
  EXPECT_EQ(ToBytes('A'), (TPxBytes{'A'}));
}

TEST(PxGlobal, VersionLocksAndLibraries) {
  EXPECT_EQ(GetPraxoVersion(), PRAXO_VERSION_TEXT);
  TPxCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // re-entrant for its holder
  bool otherGotIt = true;
  // The attempt needs another thread, since the holder itself would get in again. Joining before
  // the flag is read keeps the plain bool free of a data race.
  std::thread([&] { otherGotIt = cs.TryEnter(); }).join();
  EXPECT_FALSE(otherGotIt);  // excluded while held
  // Enter and the successful TryEnter each took the lock once, so it takes two calls to Leave
  // before another thread can have it.
  cs.Leave();
  cs.Leave();
  std::thread([&] {
    otherGotIt = cs.TryEnter();
    // The lock has to be released by the thread that took it, before that thread ends.
    if (otherGotIt) cs.Leave();
  }).join();
  EXPECT_TRUE(otherGotIt);

  void* lib = PxLoadLibrary("libz.so.1");
  // An assertion rather than an expectation, because the lookups below need a real handle. The
  // test therefore requires zlib on the machine that runs it.
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(LoadLibFunction(lib, "zlibVersion"), nullptr);
  EXPECT_EQ(PxLastLibError(), 0);
  EXPECT_EQ(LoadLibFunction(lib, "noSuchEntryPoint"), nullptr);
  // A missing function and a missing library set different error codes, and the error text names
  // the function that was asked for.
  EXPECT_EQ(PxLastLibError(), PxLibErrorProcNotFound);
  EXPECT_NE(PxLastLibErrorText().find("noSuchEntryPoint"), std::string::npos);
  PxFreeLibrary(lib);
  EXPECT_EQ(PxLoadLibrary("libpraxo-no-such-library.so"), nullptr);
  EXPECT_EQ(PxLastLibError(), PxLibErrorModNotFound);
  EXPECT_EQ(LoadLibFunction(nullptr, "zlibVersion"), nullptr);
}

}  // namespace
}  // namespace Praxo
