/*
 * Pins down which texts the number conversions and the format routine accept and what they write,
 * mostly through tables of literal input and expected output. Table rows run under SCOPED_TRACE,
 * so a failure names its input. The integer table sends each text through the Try, raising and
 * default forms, which keeps them in agreement. Two tests spell an exception message out in full,
 * so rewording it breaks them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "rtl/PxFormat.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {
namespace {

// Leading blanks are skipped but a trailing one fails. Hexadecimal covers the full 32-bit pattern,
// so $FFFFFFFF reads as -1, while decimal 2147483648 is one past the top and fails.
TEST(PxConvert, StrToIntTable) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-42", true, -42},
      {"+7", true, 7},
      {"  12", true, 12},
      {"$1F", true, 31},
      {"0x1F", true, 31},
      {"0X1f", true, 31},
      {"$FFFFFFFF", true, -1},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, std::numeric_limits<int>::min()},
      {"2147483648", false, 0},
      {"$100000000", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"12 ", false, 0},
      {"1a", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"-", false, 0},
      {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects 99, so finding it afterwards shows that a failed conversion left the output
    // alone.
    int value = 99;
    EXPECT_EQ(TryStrToInt(c.text, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(StrToInt(c.text), c.value);
    } else {
      EXPECT_EQ(value, 99);
      EXPECT_EQ(StrToIntDef(c.text, -5), -5);
      EXPECT_THROW(StrToInt(c.text), EConvertError);
    }
  }
}

TEST(PxConvert, StrToInt64RangeAndMessage) {
  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64Def("9223372036854775808", 3), 3);
  try {
    StrToInt64("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
}

TEST(PxConvert, IntAndFloatText) {
  EXPECT_EQ(IntToStr(-123), "-123");
  EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(IntToStr(std::uint64_t(18446744073709551615ULL)), "18446744073709551615");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The digit count is only a minimum. The argument's type sets the width of a negative value:
  // eight digits for an int, four for the 16-bit value below.
  EXPECT_EQ(IntToHex(-1, 1), "FFFFFFFF");
  EXPECT_EQ(IntToHex(std::int16_t(-1)), "FFFF");
  EXPECT_EQ(IntToHex(std::uint64_t(0xABCDEF0123ULL), 2), "ABCDEF0123");
  EXPECT_EQ(FloatToStr(1.5), "1.5");
  EXPECT_EQ(FloatToStr(0.1), "0.1");
  EXPECT_EQ(FloatToStr(100), "100");
  EXPECT_EQ(FloatToStr(-2.25), "-2.25");
  EXPECT_EQ(FloatToStr(1e20), "1E20");
  EXPECT_EQ(FloatToStr(1.5e-7), "1.5E-7");
  EXPECT_DOUBLE_EQ(StrToFloat(" 2.5e3 "), 2500);
  EXPECT_EQ(StrToFloatDef("nan", 7), 7);
  EXPECT_THROW(StrToFloat("1,5"), EConvertError);
}

TEST(PxConvert, TrimCaseAndCompare) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a \x01"), "  a");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(UpperCase("abc\xC3\xA9z"), "ABC\xC3\xA9Z");
  EXPECT_EQ(LowerCase("ABC-Z"), "abc-z");
  EXPECT_TRUE(SameText("Content-Type", "content-TYPE"));
  EXPECT_FALSE(SameText("abc", "abd"));
  EXPECT_FALSE(SameText("abc", "ab"));
  // The results are exactly -1, 0 or 1. CompareText folds case, so c against D decides here;
  // CompareStr goes by byte, where B (0x42) precedes a (0x61).
  EXPECT_EQ(CompareText("abc", "ABD"), -1);
  EXPECT_EQ(CompareText("b", "A"), 1);
  EXPECT_EQ(CompareText("ab", "AB"), 0);
  EXPECT_EQ(CompareText("ab", "abc"), -1);
  EXPECT_EQ(CompareStr("B", "a"), -1);
  EXPECT_EQ(CompareStr("a", "a"), 0);
}

TEST(PxFormat, SpecifierTable) {
  const std::string text = "text";
  int i = 42;
  struct Case {
    std::string format;
    std::string expected;
    // The list only refers to its elements. Initializing cases in place keeps them alive as long
    // as the array; a Case copied out of this scope would dangle.
    std::initializer_list<TPxFormatArg> args;
  };
  // Precision pads integers with zeros and never cuts them: %.2x gives 0A for 10 but 1FF for 511.
  // An index moves the argument position, so in "%1:s %0:s %s" the last specifier continues after
  // argument 0 and prints b again. An asterisk takes the width from the arguments, here 4 before
  // the value 7.
  const Case cases[] = {
      {"Invalid Header Id %d", "Invalid Header Id 42", {i}},
      {"%s:%d", "host:8080", {"host", 8080}},
      {"SSL status: \"%s\"", "SSL status: \"ok\"", {std::string_view("ok")}},
      {"%.2x", "0A", {10}},
      {"%.2x", "1FF", {511}},
      {"%.8x.", "0001F2A3.", {0x1F2A3u}},
      {"%x", "FFFFFFFF", {-1}},
      {"%X", "FF", {std::uint8_t(255)}},
      {"%u", "4294967295", {-1}},
      {"%.2d", "05", {5}},
      {"%.3d", "-007", {-7}},
      {"%d", "-9223372036854775808", {std::numeric_limits<std::int64_t>::min()}},
      {"%d", "18446744073709551615", {std::numeric_limits<std::uint64_t>::max()}},
      {"[%5s]", "[ text]", {text}},
      {"[%-6s]", "[text  ]", {text}},
      {"[%.2s]", "[te]", {text}},
      {"[%4d]", "[  42]", {i}},
      {"%s%s", "ab", {'a', "b"}},
      {"100%%", "100%", {}},
      {"%1:s %0:s %s", "b a b", {"a", "b"}},
      {"%*d|", "   7|", {4, 7}},
      {"%f", "3.14", {3.14159}},
      {"%.3f", "-0.500", {-0.5}},
      {"%.0f", "2", {2.4}},
      {"%e", "1.23450000000000E+003", {1234.5}},
      {"%g", "1234.5", {1234.5}},
      {"%n", "1,234,567.00", {1234567.0}},
      {"%s", "", {static_cast<const char*>(nullptr)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(PraxoFormat(c.format, c.args), c.expected);
  }
  // Pointers print two digits per byte, so the expected zeros are computed from the pointer size
  // of the platform.
  EXPECT_EQ(PraxoFormat("%p", {reinterpret_cast<const void*>(std::uintptr_t(0xAB))}),
            std::string(sizeof(void*) * 2 - 2, '0') + "AB");
}

TEST(PxFormat, MissingOrMismatchedArgumentRaises) {
  // Each format gets the single text "one": %d has the wrong kind, "%s %s" runs out of arguments,
  // %q is unknown, and the others end before a type letter.
  const char* bad[] = {"%d", "%s %s", "%", "abc %", "%q", "%5"};
  for (const char* format : bad) {
    SCOPED_TRACE(format);
    EXPECT_THROW(PraxoFormat(format, {"one"}), EConvertError);
  }
  EXPECT_THROW(PraxoFormat("%s", {1}), EConvertError);
  EXPECT_THROW(PraxoFormat("%d", {1.5}), EConvertError);
  EXPECT_THROW(PraxoFormat("%f", {1}), EConvertError);
  EXPECT_THROW(PraxoFormat("%x", {"ff"}), EConvertError);
  // Indexes count from zero, so 2 is already past two arguments.
  EXPECT_THROW(PraxoFormat("%2:d", {1, 2}), EConvertError);
  try {
    PraxoFormat("%d", {"x"});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format '%d' invalid or incompatible with argument");
  }
}

}  // namespace
}  // namespace Praxo
