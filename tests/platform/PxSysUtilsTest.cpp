/*
 * Checks exception chaining, assertion messages, flag sets and replaceable resource strings. The
 * exception tests throw for real and inspect what arrives in the handler, because the inner
 * exception is picked up from the one being handled. The resource string test swaps a lookup
 * function that lives outside the test, so it has to remove it again before it ends.
 */
#include "rtl/PxFlags.h"
#include "rtl/PxSysUtils.h"

#include <gtest/gtest.h>

namespace Praxo {
namespace {

PX_DECLARE_EXCEPTION(ETestOuter, Exception);

TEST(PxSysUtils, OuterExceptionKeepsTheHandledOneAsInner) {
  try {
    try {
      throw EConvertError("inner text");
    } catch (const Exception&) {
      // Must be called inside the handler: the inner exception is not passed as an argument.
      PraxoRaiseOuterException<ETestOuter>("outer text");
    }
  } catch (const ETestOuter& e) {
    EXPECT_STREQ(e.ClassName(), "ETestOuter");
    EXPECT_EQ(e.Message(), "outer text");
    ASSERT_TRUE(e.InnerException());
    try {
      std::rethrow_exception(e.InnerException());
    } catch (const EConvertError& inner) {
      EXPECT_EQ(inner.Message(), "inner text");
    }
    // The passing path leaves here; FAIL below is reached only when nothing was thrown.
    return;
  }
  FAIL() << "no exception";
}

TEST(PxSysUtils, AssertionNamesFileAndLine) {
  try {
    PX_ASSERT(1 + 1 == 3);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Assertion failure"), std::string::npos);
    EXPECT_NE(e.Message().find("PxSysUtilsTest.cpp"), std::string::npos);
  }
}

enum class TColour { Red, Green, Blue };

TEST(PxFlags, SetOperations) {
  TPxFlags<TColour> s{TColour::Red, TColour::Blue};
  EXPECT_TRUE(s.Contains(TColour::Red));
  EXPECT_FALSE(s.Contains(TColour::Green));
  // Both calls change s in place and chain: {Red, Blue} gains Green, then loses Red, leaving
  // {Green, Blue}.
  s.Include(TColour::Green).Exclude(TColour::Red);
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(s, (TPxFlags<TColour>{TColour::Green, TColour::Blue}));
  EXPECT_EQ(s & TColour::Blue, TPxFlags<TColour>(TColour::Blue));
  EXPECT_EQ(s - TColour::Blue, TPxFlags<TColour>(TColour::Green));
  EXPECT_TRUE(TPxFlags<TColour>().Empty());
}

}  // namespace
}  // namespace Praxo

#include "rtl/PxResString.h"

namespace Praxo {
namespace {

constexpr TPxResourceString RSTestText{"RSTestText", "Original %s"};

TEST(PxResString, LookupReplacesTextAtEachUse) {
  EXPECT_EQ(LoadResString(RSTestText), "Original %s");
  PxSetResourceStringLookup(
      [](std::string_view name, std::string_view) -> std::optional<std::string> {
        if (name == "RSTestText") return std::string("Translated %s");
        return std::nullopt;
      });
  EXPECT_EQ(LoadResString(RSTestText), "Translated %s");
  // An empty function brings the original text back; a lookup left installed would still apply to
  // later tests in this process.
  PxSetResourceStringLookup({});
  EXPECT_EQ(LoadResString(RSTestText), "Original %s");
}

}  // namespace
}  // namespace Praxo
