/*
 * Checks the helpers for text, numbers, byte order, host names and the clock, and the small
 * container classes, mostly with tables of inputs and expected results that one loop walks
 * through. Where a table holds the result itself, the calls run while the table is built and the
 * loop only compares. The list of true words and the clock-setting function are shared by the
 * whole process, so the tests that change them take their change out again. The thread test gives
 * each worker its own result vector and merges them only after the joins.
 */
#include "Protocols/support/PxContainers.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/support/PxStrings.h"

#include <gtest/gtest.h>
#include <time.h>

#include "rtl/PxConvert.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Praxo {
namespace {

using namespace PxGlobalProtocols;
constexpr std::size_t npos = std::string::npos;

// Copies the lines into a vector, so that a single EXPECT_EQ covers their number, order and
// content.
std::vector<std::string> Lines(const TStrings& list) {
  return {list.begin(), list.end()};
}

// RightStr returns the whole text for a count that is negative or too large. UpCaseFirst drops
// leading blanks and lowers the rest, whereas UpCaseFirstWord keeps them, and a text that starts
// with a blank is raised as a whole.
TEST(PxGlobalProtocolsText, TextShaping) {
  struct Case {
    std::string Got, Expected;
  } cases[] = {
      {UnquotedStr("\"word\" and more"), "word"},
      {UnquotedStr("\"open"), "open"},
      {UnquotedStr("plain \"x\""), "plain \"x\""},
      {RightStr("abcdef", 2), "ef"},
      {RightStr("abc", 5), "abc"},
      {RightStr("abc", -1), "abc"},
      {RightStr("a\xC3\xA9\xC3\xA9", 1), "\xC3\xA9"},  // characters, not bytes
      {PadString("ab", 5, U'*'), "ab***"},
      {PadString("abcdef", 5, U'*'), "abcdef"},
      {UpCaseFirst("  hELLO World"), "Hello world"},
      {UpCaseFirst(""), ""},
      {UpCaseFirstWord("mail from:<a@b>"), "MAIL from:<a@b>"},
      {UpCaseFirstWord("quit"), "QUIT"},
      {UpCaseFirstWord(" lead blank"), " LEAD BLANK"},
      {CharRange(U'a', U'e'), "abcde"},
      {CharRange(U'e', U'a'), ""},
      {TrimAllOf("<>", "<<id>>"), "id"},
      {TrimAllOf("x", "xxx"), ""},
      {IntToBin(5), "00000000000000000000000000000101"},
      {PxStrings::StrHtmlEncode("<a href=\"x\">&</a>"),
       "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
      {PxStrings::StrHtmlDecode("&amp;lt;"), "&lt;"},  // ampersand decoded last
      {PxStrings::StrXHtmlEncode("it's"), "it&apos;s"},
      {PxStrings::StrXHtmlDecode("&apos;&amp;apos;"), "'&apos;"},
      {PxStrings::BinToHexStr(0xAF), "AF"},
      {PxStrings::CommaAdd("", "a"), "a"},
      {PxStrings::CommaAdd("a", "b"), "a,b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Got, c.Expected);
  EXPECT_TRUE(StartsWith("Content-Type", "content-"));
  EXPECT_FALSE(StartsWith("\xC3\xA9t\xC3\xA9", "\xC3"));  // would split a character
  EXPECT_TRUE(PxStrings::IsWhiteString(""));
  EXPECT_TRUE(PxStrings::IsWhiteString(" \t "));
  EXPECT_FALSE(PxStrings::IsWhiteString(" x"));
  std::string left, right;
  PxStrings::SplitString("key: value: more", ": ", left, right);
  EXPECT_EQ(left, "key");
  EXPECT_EQ(right, "value: more");
  // right still holds "value: more" from the call before, so the empty result shows that a missing
  // separator clears it.
  PxStrings::SplitString("nothing", ":", left, right);
  EXPECT_EQ(left, "nothing");
  EXPECT_EQ(right, "");
}

TEST(PxGlobalProtocolsText, Scanning) {
  // Positions are 0-based here: the 1-based 4 of RPos("/", "a/b/c") is 3.
  struct Case {
    // The third argument of RPos is the highest start tried: with 2, the match at 3 in "abcb" is
    // out of reach and 1 is returned. FindFirstOf and FindFirstNotOf take a length and then a
    // start, so a length of 2 hides the "c" at index 2 of "abc".
    std::size_t Got, Expected;
  } cases[] = {
      {RPos("/", "a/b/c"), 3},
      {RPos("B", "abcb", 2), 1},
      {RPos("B", "abcb"), 3},
      {RPos("bc", "abcbc", 100), 3},  // start lowered to where the substring fits
      {RPos("x", "abc"), npos},
      {RPos("", "abc"), npos},
      {FindFirstOf("xyz", "abc"), npos},
      {FindFirstOf("cb", "abc"), 1},
      {FindFirstOf("a", "abca", npos, 1), 3},
      {FindFirstOf("c", "abc", 2), npos},  // within length
      {FindFirstOf("", "abc"), npos},
      {FindFirstNotOf("", "abc", npos, 1), 1},
      {FindFirstNotOf("ab", "abac"), 3},
      {FindFirstNotOf("abc", "abc"), npos},
      {FindFirstNotOf("a", "abc", 0), npos},  // empty range
  };
  for (const auto& c : cases) EXPECT_EQ(c.Got, c.Expected);
}

TEST(PxGlobalProtocolsText, LineBreaksAndNulAreFoundAtEveryPosition) {
  // The scan looks at eight bytes at a time: each of CR, LF and NUL is found wherever it stands
  // in and after such a word, and bytes just above them (and beyond ASCII) are not taken for one.
  for (std::size_t size = 0; size <= 19; ++size) {
    // Sizes 0 to 19 cover texts shorter than a word, one and two whole words, and each possible
    // tail of one to seven bytes.
    const std::string clean(size, 'a');
    EXPECT_FALSE(HasLineBreakOrNul(clean)) << size;
    for (std::size_t at = 0; at < size; ++at) {
      for (char c : {'\r', '\n', '\0'}) {
        std::string text = clean;
        text[at] = c;
        EXPECT_TRUE(HasLineBreakOrNul(text)) << size << " " << at << " " << int(c);
      }
      // 0x09 lies just below LF, 0x0B and 0x0C lie between LF and CR, and 0x0E just above CR. The
      // last two have the high bit set, which arithmetic on whole words can easily mistake for a
      // match.
      for (char c : {'\t', '\x0b', '\x0c', '\x0e', '\x80', '\xff'}) {
        std::string text = clean;
        text[at] = c;
        EXPECT_FALSE(HasLineBreakOrNul(text)) << size << " " << at << " " << int(c);
      }
    }
  }
}

TEST(PxGlobalProtocolsText, ListsFromText) {
  TStringList list;
  // Empty parts are kept, also the one after the last separator, so three commas give four lines.
  BreakApart("a,,b,", ",", list);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "", "b", ""}));
  list.Clear();
  BreakApart("one--two", "--", list);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"one", "two"}));

  // This line must vanish: unlike an append, the call replaces the content. It also trims the
  // items and drops empty ones, but leaves the quotes on.
  list.Add("stale");
  CommaSeparatedToStringList(list, "a, \"b,c\" , d,,");
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "\"b,c\"", "d"}));
  // Only a comma inside the first quoted stretch is protected: after the second quote it splits.
  CommaSeparatedToStringList(list, "\"x\" y,z");
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"\"x\" y", "z"}));
}

TEST(PxGlobalProtocolsText, NumbersAndBits) {
  EXPECT_FALSE(PraxoStrToBool("false"));
  EXPECT_TRUE(PraxoStrToBool("True"));
  EXPECT_TRUE(PraxoStrToBool("12"));
  EXPECT_FALSE(PraxoStrToBool("0"));
  EXPECT_THROW(PraxoStrToBool("maybe"), EConvertError);
  // The accepted words are a global list that callers can extend, and they are compared without
  // regard to case. The entry is popped again to keep it from other tests.
  PraxoTrueBoolStrs.push_back("YES");
  EXPECT_TRUE(PraxoStrToBool("yes"));
  PraxoTrueBoolStrs.pop_back();

  EXPECT_TRUE(IsHex(U'f'));
  EXPECT_TRUE(IsHex(U'9'));
  EXPECT_FALSE(IsHex(U'g'));
  EXPECT_TRUE(IsBinary(U'1'));
  EXPECT_FALSE(IsBinary(U'2'));
  EXPECT_EQ(BinStrToInt("101"), 5u);
  // The top bit is set, so this value would not fit a signed 32-bit integer.
  EXPECT_EQ(BinStrToInt(IntToBin(0xDEADBEEF)), 0xDEADBEEFu);
  // The bit pushed out on the left returns at the right: 0x80000001 becomes 2 with bit 0 set,
  // which is 3.
  EXPECT_EQ(ROL(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(ROR(0x80000001u, 1), 0xC0000000u);
  // Counts are taken modulo 32, so 32 changes nothing and 36 acts as 4. A plain C++ shift of a
  // 32-bit value by 32 would be undefined.
  EXPECT_EQ(ROL(0x12345678u, 32), 0x12345678u);
  EXPECT_EQ(ROR(0x12345678u, 36), ROR(0x12345678u, 4));
}

// A value takes digits only while they fit its base and one byte; what follows is plain text. In
// "%x414" the value ends at 0x41, "A", and the "4" is copied. Results are characters in UTF-8, so
// 255 comes out as the two bytes C3 BF.
TEST(PxGlobalProtocolsText, ABNFEscapes) {
  struct Case {
    const char* Text;
    std::string Expected;
  } cases[] = {
      {"%x41.42 ", "AB "},
      {"%x41%x42", "A%x42"},  // the second "%" ends the first value and is written plainly
      {"%b1000001", "A"},
      {"%d65", "A"},
      {"%d72.105", "Hi"},
      {"%q", "%"},
      {"50%", "50%"},
      {"%d2555",
       "\xC3\xBF"
       "5"},                  // 255, then the digit that would overflow
      {"%x414", "A4"},        // a third hexadecimal digit does not accumulate
      {"%b010000011", "A1"},  // nor a ninth bit
      {"a%D66c", "aBc"},
  };
  for (const auto& c : cases) EXPECT_EQ(ABNFToText(c.Text), c.Expected) << c.Text;
}

// Only ".." is resolved, while "." stays as written. For "a" and "../../b" the first ".." removes
// "a"; the second finds nothing left to remove and is kept, giving "../b". Under a root it is
// dropped instead.
TEST(PxGlobalProtocolsText, ProcessPathJoinsAndResolves) {
  struct Case {
    const char* Base;
    const char* Path;
    const char* Expected;
  } cases[] = {
      {"/a/b", "../c", "/a/c"},
      {"/a", "./c/", "/a/./c/"},
      {"/a", "/x", "/x"},
      {"/a/", "b//c", "/a/b/c"},
      {"/a", "", "/a/"},
      {"/a/b", "..", "/a"},
      {"/", "../../x", "/x"},                      // never above the root
      {"/a", "/../../etc/passwd", "/etc/passwd"},  // an absolute path is resolved too
      {"/a", "/x//y/../z", "/x/z"},
      {"/a", "..foo", "/a/..foo"},  // only ".." itself goes up
      {"/a/b", "...", "/a/b/..."},
      {"", "../c", "../c"},  // a relative path keeps what it cannot resolve
      {"a", "../b", "b"},    // and never becomes absolute
      {"a", "../../b", "../b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProcessPath(c.Base, c.Path, "/"), c.Expected) << c.Base << " + " << c.Path;
  // The separator comes from the caller, not from the platform the test runs on.
  EXPECT_EQ(ProcessPath("C:\\a\\b", "..\\c", "\\"), "C:\\a\\c");
}

TEST(PxGlobalProtocolsText, BytePacking) {
  TPxBytes bytes;
  // The array starts empty and grows to fit: two bytes at offset 0, then four at offset 2, six in
  // all. Network order puts the high byte first on every host.
  CopyTPxNetworkUInt16(0x1234, bytes, 0);
  CopyTPxNetworkUInt32(0xA1B2C3D4, bytes, 2);
  EXPECT_EQ(bytes, (TPxBytes{0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4}));
  std::uint16_t word = 0;
  std::uint32_t longWord = 0;
  CopyBytesToHostUInt16(bytes, 0, word);
  CopyBytesToHostUInt32(bytes, 2, longWord);
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(longWord, 0xA1B2C3D4u);
  // Four bytes from offset 4 would need eight, but the array has six.
  EXPECT_ANY_THROW(CopyBytesToHostUInt32(bytes, 4, longWord));  // past the end

  TPxBytes two;
  // This family puts the low byte first, the reverse of the network functions above.
  UInt16ToTwoBytes(0xBEEF, two, 0);
  EXPECT_EQ(two, (TPxBytes{0xEF, 0xBE}));
  EXPECT_EQ(StrToWord(UInt16ToStr(0xBEEF)), 0xBEEF);
  EXPECT_EQ(UInt16ToStr(0x4241), "AB");
  // A text too short for two bytes gives 0 instead of an exception.
  EXPECT_EQ(StrToWord("A"), 0);
  EXPECT_EQ(TwoCharToUInt16(U'A', U'B'), 0x4241);
  EXPECT_EQ(UInt32ToFourChar(0x44434241), "ABCD");
  EXPECT_EQ(OrdFourByteToUInt32(1, 2, 3, 4), 0x04030201u);
  std::uint8_t b1, b2, b3, b4;
  UInt32ToOrdFourByte(0x04030201u, b1, b2, b3, b4);
  EXPECT_EQ((std::vector<int>{b1, b2, b3, b4}), (std::vector<int>{1, 2, 3, 4}));
}

TEST(PxGlobalProtocolsText, HostNames) {
  struct Case {
    const char* Text;
    // The columns depend on each other: in these rows an address is none of the three kinds of
    // name, and no name is both a top domain and an FQDN.
    bool ValidIP, Hostname, TopDomain, FQDN;
  } cases[] = {
      {"10.0.0.1", true, false, false, false},
      {"::1", true, false, false, false},
      {"fe80::1:2", true, false, false, false},
      {"host.example.com", false, true, false, true},
      {"example.com", false, true, true, false},
      {"example.co.uk", false, true, true, false},
      {"example.com.tw", false, true, true, false},
      {"example.de", false, true, false, true},  // a two-letter ending is no top domain
      {"com", false, true, false, false},
      {"a.example.com", false, true, false, true},
      {".example.com", false, false, false, false},
      {"10.0.0", false, true, false, true},  // no IP: a name by these rules
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidIP(c.Text), c.ValidIP) << c.Text;
    EXPECT_EQ(IsHostname(c.Text), c.Hostname) << c.Text;
    EXPECT_EQ(IsTopDomain(c.Text), c.TopDomain) << c.Text;
    EXPECT_EQ(IsFQDN(c.Text), c.FQDN) << c.Text;
  }
  // The result keeps its leading dot, the form IsDomain expects; a name without a dot comes back
  // unchanged.
  EXPECT_EQ(DomainName("host.example.com"), ".example.com");
  EXPECT_EQ(DomainName("host"), "host");
  EXPECT_TRUE(IsDomain(".example.com"));
  EXPECT_FALSE(IsDomain(".com"));
  // The name depends on the machine, so only its shape is checked: not empty, and no domain part.
  std::string name = PraxoComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('.'), npos);
}

TEST(PxGlobalProtocolsText, ClockValueCountsFrom1601) {
  // The bounds come from the same clock as the value: time() reads a coarser clock, whose second
  // can lag the precise one by a tick.
  auto seconds = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::uint64_t(now.tv_sec);
  };
  // 11644473600 is the number of seconds from 1601 to 1970, and 10000000 the number of
  // 100-nanosecond steps in a second.
  std::uint64_t before = (seconds() + 11644473600ULL) * 10000000ULL;
  std::uint64_t value = GetClockValue();
  // tv_sec drops the fraction, so a value taken at 5.9 seconds would exceed a bound of 5; adding
  // one second makes the bound 6.
  std::uint64_t after = (seconds() + 1 + 11644473600ULL) * 10000000ULL;
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
}

TEST(PxGlobalProtocolsText, ClockValuesAreUniqueAcrossThreads) {
  // Two POP3 greetings in one tick must still differ: no value is given twice.
  constexpr int Threads = 4;
  constexpr int Calls = 20000;
  std::vector<std::vector<std::uint64_t>> seen(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < Calls; ++i) seen[t].push_back(GetClockValue());
    });
  for (auto& thread : threads) thread.join();
  std::set<std::uint64_t> all;
  for (const auto& values : seen) all.insert(values.begin(), values.end());
  // Equal values collapse in the set, so a single repeat among the 80000 calls makes it smaller.
  EXPECT_EQ(all.size(), std::size_t(Threads * Calls));
}

TEST(PxGlobalProtocolsText, SetLocalTimeGoesThroughTheSeam) {
  struct timespec seen {};
  int calls = 0;
  // The replacement records the call, so the machine's clock is not touched. It refers to local
  // variables and must not stay installed after the test ends.
  PxSetClockFunction([&](const struct timespec& utc) {
    seen = utc;
    ++calls;
    return 0;
  });
  // 2001-09-09 01:46:40.250 UTC as local time: the seam gets the UTC second 1000000000.
  TDateTime utc = 25569.0 + (1000000000.0 + 0.25) / 86400.0;
  // Going through local time makes the expected UTC figures independent of the machine's time
  // zone.
  EXPECT_TRUE(PraxoSetLocalTime(UTCTimeToLocalTime(utc)));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.tv_sec, 1000000000);
  // At a day number near 37143 a double resolves only about 0.6 microseconds, so the fraction has
  // to be rounded to come out this even.
  EXPECT_EQ(seen.tv_nsec, 250000000);
  // Fails as clock_settime does, with -1 and errno set, which must reach the caller as false.
  PxSetClockFunction([](const struct timespec&) {
    errno = EPERM;
    return -1;
  });
  EXPECT_FALSE(PraxoSetLocalTime(UTCTimeToLocalTime(utc)));  // refused: no right
  // An empty function takes the replacement out again.
  PxSetClockFunction({});
}

struct TItem {
  int Key;
  // The position at insertion, which shows whether items with equal keys kept their order.
  int Seq;
};

TEST(PxContainers, BubbleSortIsStableAndAssignShares) {
  TPxObjectList<TItem> list;
  int keys[] = {3, 1, 2, 1, 3, 0};
  for (int i = 0; i < 6; ++i) list.Add(std::make_shared<TItem>(TItem{keys[i], i}));
  int comparisons = 0;
  list.BubbleSort([&](const TItem* a, const TItem* b) {
    ++comparisons;
    return a->Key - b->Key;
  });
  std::vector<std::pair<int, int>> got;
  for (const auto& item : list) got.emplace_back(item->Key, item->Seq);
  // The two items with key 1 stay in the order 1, 3 and those with key 3 in the order 0, 4, so
  // equal keys are not exchanged.
  EXPECT_EQ(got,
            (std::vector<std::pair<int, int>>{{0, 5}, {1, 1}, {1, 3}, {2, 2}, {3, 0}, {3, 4}}));

  comparisons = 0;
  list.BubbleSort([&](const TItem*, const TItem*) {
    ++comparisons;
    return 0;
  });
  // Six items have five neighbouring pairs.
  EXPECT_EQ(comparisons, 5);  // one pass without an exchange ends the sort

  TPxObjectList<TItem> copy;
  // An item that Assign must discard: the count below is 6, not 7.
  copy.Add(std::make_shared<TItem>(TItem{9, 9}));
  copy.Assign(list);
  ASSERT_EQ(copy.Count(), 6);
  EXPECT_EQ(copy[0], list[0]);  // the same objects
  // Drops only this list's references; the items are held by shared pointers.
  list.Clear();
  EXPECT_EQ(copy[5]->Key, 3);  // still alive through the copy
  EXPECT_THROW(copy.Items(6), EListError);

  TPxBubbleSortStringList lines;
  lines.AddObject("b", 1);
  lines.AddObject("a", 2);
  lines.AddObject("B", 3);
  // The comparison gets the list and two indexes. CompareText ignores case, so "b" and "B" are
  // equal and keep the order in which they were added.
  lines.BubbleSort(
      [](const TPxBubbleSortStringList& l, int i, int j) { return CompareText(l[i], l[j]); });
  EXPECT_EQ(Lines(lines), (std::vector<std::string>{"a", "b", "B"}));
  EXPECT_EQ(*lines.ObjectAs<int>(0), 2);  // objects move with their lines
  EXPECT_EQ(*lines.ObjectAs<int>(2), 3);
}

TEST(PxContainers, InterfacedObjectFreesItselfAtZero) {
  // Static because a local class cannot use the automatic variables of the function around it.
  static int destroyed = 0;
  struct TCounted : TPxInterfacedObject {
    ~TCounted() override { ++destroyed; }
  };
  // There is no delete: the count starts at 0, each call returns the new count, and the release
  // that reaches 0 destroys the object. After that the pointer must not be used.
  auto* object = new TCounted;
  EXPECT_EQ(object->_AddRef(), 1);
  EXPECT_EQ(object->_AddRef(), 2);
  EXPECT_EQ(object->_Release(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->_Release(), 0);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace Praxo
