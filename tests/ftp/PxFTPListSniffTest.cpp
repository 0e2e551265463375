// Every stored listing against the whole registry: taken by its own ident (so refused by every
// parser registered before it), and read under every ident without a fault.
#include <gtest/gtest.h>

#include "PxFTPListFixtures.h"
#include "PxFTPTestUtil.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;

namespace {

TDateTime Today() { return EncodeDateTime(2026, 6, 15, 12, 0, 0, 0); }

}  // namespace

TEST(TPxFTPRegParseList, SniffMatrix) {
  PxFTPTest::ScopedFTPClock clock(Today());
  const auto fixtures = PxFTPTest::AllListingFixtures();
  ASSERT_FALSE(fixtures.empty());
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.file);
    ASSERT_FALSE(fixture.ident.empty());
    EXPECT_EQ(PxFTPListParseBase::CheckListing(fixture.lines, "", true), fixture.ident);
    auto parsed = PxFTPTest::ParseFixture(fixture);
    EXPECT_TRUE(parsed->ok);
    EXPECT_GT(parsed->items.Count(), 0);
  }
}

TEST(TPxFTPRegParseList, EveryIdentOverEveryListing) {
  PxFTPTest::ScopedFTPClock clock(Today());
  TStrings idents;
  PxFTPListParseBase::EnumFTPListParsers(idents);
  for (const auto& fixture : PxFTPTest::AllListingFixtures()) {
    for (int i = 0; i < idents.Count(); ++i) {
      SCOPED_TRACE(fixture.file + " as " + idents[i]);
      TPxFTPListItems dir;
      try {
        PxFTPListParseBase::ParseListing(fixture.lines, dir, idents[i]);
      } catch (const Exception&) {
        // A date or column the format does not allow: the typed error is the answer.
      }
    }
  }
}
