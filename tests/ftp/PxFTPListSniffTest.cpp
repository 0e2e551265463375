// Every stored listing against the whole registry: taken by its own ident (so refused by every
// parser registered before it), and read under every ident without a fault.
#include <gtest/gtest.h>

#include <cstdio>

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

// ls output of this machine, as Unix FTP servers send it for LIST.
TStrings LsListing(const std::string& arguments) {
  const std::string command = "LC_ALL=C ls " + arguments + " 2>/dev/null";
  TStrings lines;
  if (FILE* out = popen(command.c_str(), "r")) {
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    pclose(out);
    lines.SetText(text);
  }
  return lines;
}

TEST(TPxFTPRegParseList, SniffMatrixOfLsListings) {
  PxFTPTest::ScopedFTPClock clock(Today());
  const std::string data = std::string(PRAXO_TEST_DATA_DIR) + "/ftp";
  for (const std::string& arguments :
       std::vector<std::string>{"-l " + data + "/listings", "-la " + data, "-lR " + data,
                                "-l /usr/bin", "-ln /etc"}) {
    SCOPED_TRACE(arguments);
    const TStrings listing = LsListing(arguments);
    ASSERT_GT(listing.Count(), 1);
    EXPECT_EQ(PxFTPListParseBase::CheckListing(listing, "UNIX Type: L8", true), "Unix");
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
