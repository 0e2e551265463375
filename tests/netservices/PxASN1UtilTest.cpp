// The BER routines: lengths, integers, object identifiers and items, both ways.
#include <gtest/gtest.h>

#include "Protocols/netservices/PxASN1Util.h"
#include "PxNetServicesTestUtil.h"

using namespace Praxo;
using namespace Praxo::PxASN1Util;
using PxNetTest::Hex;
using PxNetTest::ToHex;

namespace {

// The text BerReadItem gives for an item of the tag holding the content.
std::string ReadContent(const char* content, int tag) {
  // BerMakeItem puts the tag and length in front, so the content goes through the same path as a
  // received item. The tag that comes back is dropped: callers compare the text only.
  TPxBytes item = BerMakeItem(Hex(content), tag);
  std::size_t pos = 0;
  int readTag = 0;
  return BerReadItem(pos, item, readTag);
}

}  // namespace

// The lengths sit on both sides of each change of form. Up to 127 the length is its own single
// octet. From 128 on, the first octet is 0x80 plus the number of octets that follow, highest
// first: 256 gives 82 01 00. 0xFFFFFFFF is the largest value that four octets hold.
TEST(BerLength, EncodesShortAndLongFormsAndReadsThemBack) {
  struct Case {
    std::size_t length;
    const char* bytes;
  } cases[] = {{0, "00"},          {127, "7F"},          {128, "81 80"},
               {255, "81 FF"},     {256, "82 01 00"},    {65536, "83 01 00 00"},
               {0x1000000, "84 01 00 00 00"}, {0xFFFFFFFF, "84 FF FF FF FF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(ToHex(BerEncodeLength(c.length)), c.bytes);
    TPxBytes bytes = Hex(c.bytes);
    std::size_t pos = 0;
    EXPECT_EQ(BerDecodeLength(pos, bytes), c.length);
    // The position must end just past the length octets, because that is where the content of an
    // item starts.
    EXPECT_EQ(pos, bytes.size());
  }
}

TEST(BerLength, RefusesLengthsItCannotRepresent) {
  // Five length octets, the indefinite form, and length octets cut by the end of the buffer.
  for (const char* bytes : {"85 01 00 00 00 00", "80", "82 01", "84", ""}) {
    SCOPED_TRACE(bytes);
    TPxBytes buffer = Hex(bytes);
    std::size_t pos = 0;
    EXPECT_EQ(BerDecodeLength(pos, buffer), BerBadLength);
    // Where a refused length leaves the position is not pinned down, only that it never passes the
    // end of the buffer.
    EXPECT_LE(pos, buffer.size());
  }
}

// Integers take the fewest octets that still keep the sign. 128 needs 00 80, since 80 alone is
// -128, and -129 needs FF 7F, since 7F alone is 127.
TEST(BerInteger, SignedAndUnsignedContent) {
  struct Case {
    std::int32_t value;
    const char* bytes;
  } integers[] = {{0, "00"},           {127, "7F"},        {128, "00 80"},
                  {255, "00 FF"},      {256, "01 00"},     {-1, "FF"},
                  {-128, "80"},        {-129, "FF 7F"},    {2147483647, "7F FF FF FF"},
                  {-2147483647 - 1, "80 00 00 00"}};
  for (const auto& c : integers) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ToHex(BerEncodeInteger(c.value)), c.bytes);
    EXPECT_EQ(ReadContent(c.bytes, ASN1_INT), std::to_string(c.value));
  }
  // An unsigned value whose top bit is set gets a leading zero octet, so 200 (C8) becomes 00 C8
  // and a 32-bit value can take five octets.
  struct UCase {
    std::uint32_t value;
    const char* bytes;
  } unsignedValues[] = {{0, "00"},
                        {127, "7F"},
                        {200, "00 C8"},
                        {2147483648u, "00 80 00 00 00"},
                        {4294967295u, "00 FF FF FF FF"}};
  for (const auto& c : unsignedValues) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ToHex(BerEncodeUnsigned(c.value)), c.bytes);
    // The gauge tag matters here: the five octets of 2147483648 are refused under the INTEGER tag,
    // whose values must fit in 32 signed bits.
    EXPECT_EQ(ReadContent(c.bytes, ASN1_GAUGE), std::to_string(c.value));
  }
}

TEST(BerOid, DottedTextBothWays) {
  // The first two numbers share one sub-identifier, 40 * first + second: 1.3 gives 43 (2B) and
  // 2.999 gives 1079 (88 37). Each octet carries seven bits, with the top bit set on all but the
  // last, so 311 = 2 * 128 + 55 becomes 82 37.
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {{"1.3.6.1.4.1.311", "2B 06 01 04 01 82 37"},
               {"1.3.6.1.2.1.1.1.0", "2B 06 01 02 01 01 01 00"},
               {"2.999", "88 37"},
               {"0.39", "27"},
               {"1.3.4294967295", "2B 8F FF FF FF 7F"},
               {"1.3.128.16383.16384", "2B 81 00 FF 7F 81 80 00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToHex(OidTextToBer(c.text)), c.bytes);
    EXPECT_EQ(BerToOidText(Hex(c.bytes)), c.text);
  }
  // A sub-identifier beyond 32 bits names no object this side can name (its low 32 bits would
  // name another): no text. One cut by the end of the content ends with it.
  EXPECT_EQ(BerToOidText(Hex("2B 81 80 80 80 80 01")), "");
  EXPECT_EQ(BerToOidText(Hex("2B 06 01 04 01 90 80 80 80 01")), "");  // 2^32 + 1
  // 86 announces a further octet that is not there; its own seven bits, 6, still count.
  EXPECT_EQ(BerToOidText(Hex("2B 86")), "1.3.6");
  EXPECT_EQ(BerToOidText(Hex("FF FF FF FF FF FF FF FF 7F")), "");
  // The first sub-identifier is 4294967295. From 80 upward the first number is 2 and the rest is
  // what remains after taking off 80, here 4294967215.
  EXPECT_EQ(BerToOidText(Hex("8F FF FF FF 7F")), "2." + std::to_string(0xFFFFFFFFu - 80));
  EXPECT_EQ(BerToOidText({}), "");
}

// The component is cut off the front of the text together with its dot, even when it is no valid
// number. 12a.3 yields 0, not 12, and leaves 3. A result of 0 therefore does not tell a real zero
// from an empty, malformed or too large component.
TEST(BerOid, TakeComponent) {
  struct Case {
    const char* text;
    std::uint32_t value;
    const char* rest;
  } cases[] = {{"1.3.6", 1, "3.6"},  {"42", 42, ""},      {"x.5", 0, "5"},   {"", 0, ""},
               {".1", 0, "1"},       {"12a.3", 0, "3"},   {"4294967295", 4294967295u, ""},
               {"4294967296.7", 0, "7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The call shortens its argument, so each case works on a copy.
    std::string text = c.text;
    EXPECT_EQ(OidTakeComponent(text), c.value);
    EXPECT_EQ(text, c.rest);
  }
}

// The tag decides how equal bytes read: FF is -1 as an INTEGER, while FF FF FF FF under tag 67 is
// 4294967295 even without a leading zero. Octet strings turn each byte into one character, so E9
// comes out as the UTF-8 pair C3 A9.
TEST(BerReadItem, ValuesByTag) {
  struct Case {
    const char* bytes;
    // A std::string rather than a C string, because one expected text contains a zero byte and
    // needs its explicit length.
    std::string text;
    int tag;
  } cases[] = {
      {"02 01 FF", "-1", 2},
      {"02 02 00 80", "128", 2},
      {"02 04 80 00 00 00", "-2147483648", 2},
      {"02 05 00 FF FF FF FF", "", 2},  // 2^32 - 1 does not fit: no low part of it is read
      {"02 00", "0", 2},
      {"04 03 61 62 63", "abc", 4},
      {"04 02 E9 00", std::string("\xC3\xA9\0", 3), 4},  // bytes as 8-bit text
      {"04 00", "", 4},
      {"05 00", "", 5},
      {"06 03 2B 06 01", "1.3.6.1", 6},
      {"40 04 C0 A8 00 01", "192.168.0.1", 64},
      {"41 05 00 FF FF FF FF", "4294967295", 65},
      {"43 04 FF FF FF FF", "4294967295", 67},
      {"42 09 01 00 00 00 00 00 00 00 05", "", 66},  // beyond 64 bits
      {"44 02 01 02", "\x01\x02", 68},
      {"81 01 41", "A", 0x81},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    TPxBytes buffer = Hex(c.bytes);
    std::size_t pos = 0;
    int tag = 0;
    EXPECT_EQ(BerReadItem(pos, buffer, tag), c.text);
    EXPECT_EQ(tag, c.tag);
    // Refused values are stepped over as well, so that the next item can still be read.
    EXPECT_EQ(pos, buffer.size());
  }
}

// The value decides, not the number of octets: six octets holding 5 are accepted, five holding
// 2^31 are not.
TEST(BerReadItem, NumbersThatDoNotFitAreRefused) {
  struct Case {
    const char* bytes;
    std::string text;  // empty where it does not fit
  } cases[] = {
      {"02 04 7F FF FF FF", "2147483647"},
      {"02 04 80 00 00 00", "-2147483648"},
      {"02 05 00 80 00 00 00", ""},                 // 2^31
      {"02 05 01 00 00 00 00", ""},                 // 2^32
      {"02 05 01 00 00 00 02", ""},                 // not its low 32 bits (2)
      {"02 05 FF 7F FF FF FF", ""},                 // -2^31 - 1
      {"02 06 00 00 00 00 00 05", "5"},             // bytes that only repeat the sign
      {"02 05 FF FF FF FF FF", "-1"},
      {"41 09 00 FF FF FF FF FF FF FF FF", "18446744073709551615"},
      {"41 09 01 00 00 00 00 00 00 00 00", ""},     // 2^64
      {"43 0A 00 00 00 00 00 00 00 00 00 07", "7"},
      {"06 0A 2B 06 01 04 01 8F FF FF FF 7F", "1.3.6.1.4.1.4294967295"},
      {"06 0A 2B 06 01 04 01 90 80 80 80 01", ""},  // 2^32 + 1, not 1.3.6.1.4.1.1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    TPxBytes buffer = Hex(c.bytes);
    std::size_t pos = 0;
    int tag = 0;
    // Starts as the opposite of what the accepted cases expect, so the reader has to set it. The
    // 100-octet case below starts it at true for the same reason.
    bool fits = false;
    EXPECT_EQ(BerReadItem(pos, buffer, tag, fits), c.text);
    // This holds because no accepted case in the table has an empty text; an empty octet string
    // would break the rule.
    EXPECT_EQ(fits, !c.text.empty());
    EXPECT_EQ(tag, buffer[0]);
    EXPECT_EQ(pos, buffer.size());
  }
  // A 100-octet INTEGER.
  TPxBytes big = BerMakeItem(TPxBytes(100, 0x01), ASN1_INT);
  std::size_t pos = 0;
  int tag = 0;
  bool fits = true;
  EXPECT_EQ(BerReadItem(pos, big, tag, fits), "");
  EXPECT_FALSE(fits);
  EXPECT_EQ(pos, big.size());
}

// A constructed item gives "$" and its tag in hex, and the position stops at its first inner byte
// instead of past the content. Repeated calls thus walk into the nesting: 30 ends at 2, A2 inside
// it at 4, and the INTEGER 7 at the end.
TEST(BerReadItem, ConstructedItemsStopAtTheirContent) {
  TPxBytes buffer = Hex("30 05 A2 03 02 01 07");
  std::size_t pos = 0;
  int tag = 0;
  EXPECT_EQ(BerReadItem(pos, buffer, tag), "$30");
  EXPECT_EQ(tag, 0x30);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(BerReadItem(pos, buffer, tag), "$A2");
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(BerReadItem(pos, buffer, tag), "7");
  EXPECT_EQ(pos, buffer.size());
}

// A declared length is never followed past the buffer. 04 05 41 42 promises five octets and has
// two, so the position ends at 4, the buffer size, and no partial text is returned.
TEST(BerReadItem, CutItemsReadAsEmptyWithTheirTag) {
  struct Case {
    const char* bytes;
    // Where not even a tag and a length octet are present, the reported tag is 5, the one for
    // NULL.
    int tag;
    std::size_t pos;  // where the position ends
  } cases[] = {
      {"04 05 41 42", 4, 4},                  // content cut short
      {"04 85 01 00 00 00 00 41", 4, 8},      // five length octets
      {"30 84 7F FF FF FF", 0x30, 6},         // a constructed item past the end
      {"02 84 FF FF FF FF 00", 2, 7},         // a length near the top of 32 bits
      {"04", 5, 0},                           // fewer than two bytes: nothing is read
      {"", 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    TPxBytes buffer = Hex(c.bytes);
    std::size_t pos = 0;
    int tag = 0;
    EXPECT_EQ(BerReadItem(pos, buffer, tag), "");
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(pos, c.pos);
  }
  // A position at or past the end reads nothing.
  TPxBytes buffer = Hex("02 01 05");
  std::size_t pos = 10;
  int tag = 0;
  EXPECT_EQ(BerReadItem(pos, buffer, tag), "");
  // The position is left as it was, not pulled back to the buffer size of 3.
  EXPECT_EQ(pos, 10u);
}

TEST(BerMakeItem, TagLengthAndContent) {
  EXPECT_EQ(ToHex(BerMakeItem(Hex("61 62"), ASN1_OCTSTR)), "04 02 61 62");
  EXPECT_EQ(ToHex(BerMakeItem({}, ASN1_NULL)), "05 00");
  TPxBytes big(300, 0x41);
  TPxBytes item = BerMakeItem(big, ASN1_OCTSTR);
  // 300 is 0x012C and needs two length octets, so the header is four bytes: the tag, 82, 01 and
  // 2C. The size is asserted because the next line takes those four bytes by iterator.
  ASSERT_EQ(item.size(), 304u);
  EXPECT_EQ(ToHex(TPxBytes(item.begin(), item.begin() + 4)), "04 82 01 2C");
  std::size_t pos = 0;
  int tag = 0;
  EXPECT_EQ(BerReadItem(pos, item, tag), std::string(300, 'A'));
  // Zero still takes one octet; an empty encoding would drop the component.
  EXPECT_EQ(ToHex(BerEncodeOidSubId(0)), "00");
  EXPECT_EQ(ToHex(BerEncodeOidSubId(127)), "7F");
  EXPECT_EQ(ToHex(BerEncodeOidSubId(128)), "81 00");
}
