// Listings no server should send, under every parser: cut lines, blank listings and numbers
// beyond every integer type. Each parse either succeeds or raises the typed error of a date the
// calendar refuses or of a word the line does not have; nothing is read past a line's end.
#include <gtest/gtest.h>

#include <regex>

#include "PxFTPListFixtures.h"
#include "PxFTPTestUtil.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using PxFTPTest::LinesOf;

namespace {

TDateTime Today() { return EncodeDateTime(2026, 6, 15, 12, 0, 0, 0); }

// Parses under the ident; true when it ran to its end, false when it raised the typed error.
bool ParsesOrRaisesTyped(const TStrings& listing, const std::string& ident) {
  TPxFTPListItems dir;
  try {
    PxFTPListParseBase::ParseListing(listing, dir, ident);
    return true;
  } catch (const EConvertError&) {
  } catch (const EListError&) {
  }
  return false;
}

std::vector<std::string> Idents() {
  TStrings idents;
  PxFTPListParseBase::EnumFTPListParsers(idents);
  return {idents.begin(), idents.end()};
}

}  // namespace

TEST(TPxFTPListHostile, EveryLineCutAtEveryLength) {
  PxFTPTest::ScopedFTPClock clock(Today());
  // Each stored line cut to each of its lengths, under its own parser: the fixed-column
  // parsers see every column missing in turn.
  for (const auto& fixture : PxFTPTest::AllListingFixtures()) {
    for (const std::string& line : fixture.lines) {
      for (std::size_t length = 0; length <= line.size(); ++length) {
        TStrings listing;
        listing.Add(line.substr(0, length));
        SCOPED_TRACE(fixture.ident + ": '" + listing[0] + "'");
        ParsesOrRaisesTyped(listing, fixture.ident);
      }
    }
  }
}

TEST(TPxFTPListHostile, BlankListingsAndHugeNumbers) {
  PxFTPTest::ScopedFTPClock clock(Today());
  const TStrings blanks[] = {TStrings(), LinesOf(" "), LinesOf("\t"), LinesOf("   \n\t\n  \n")};
  for (const std::string& ident : Idents()) {
    SCOPED_TRACE(ident);
    for (const TStrings& listing : blanks) {
      EXPECT_TRUE(ParsesOrRaisesTyped(listing, ident) || listing.Count() > 0);
      PxFTPListParseBase::CheckListing(listing, "", true);
    }
  }
  // Every run of digits of every stored line made 40 digits long.
  const std::regex digits("[0-9]+");
  for (const auto& fixture : PxFTPTest::AllListingFixtures()) {
    TStrings listing;
    for (const std::string& line : fixture.lines)
      listing.Add(std::regex_replace(line, digits, std::string(40, '9')));
    SCOPED_TRACE(fixture.file);
    ParsesOrRaisesTyped(listing, fixture.ident);
    for (const std::string& ident : Idents()) ParsesOrRaisesTyped(listing, ident);
  }
}

TEST(TPxFTPListHostile, DatesOutsideTheCalendar) {
  PxFTPTest::ScopedFTPClock clock(Today());
  // Where the format's date is converted strictly, the typed error leaves the parse.
  const struct {
    const char* ident;
    const char* listing;
  } raising[] = {
      {"NetManage Chameleon/Newt", "A.B 1 Feb 30 1998 10:21"},
      {"SuperTCP", "A.B 1 02/30/98 12:00 a"},
      {"VMS", "A.TXT;1 1 30-FEB-1998 12:00"},
      {"Tandem NonStop Guardian", "A 1 2 30-Feb-00 15:03:39 1,2"},
      {"MicroWare OS-9", "user 98/02/30 1230 d-ewrewr 1A3 512 CMDS"},
      {"Bull GCOS8",
       "- rw- r-- r--        1234 02/30/98 12:30:00  OWNER1        data.file"},
      {"VM Virtual Reader", "0123 10:20:30 00000012 2005/02/30 SMITH PROFILE EXEC"},
      {"VSE:  VTOC", "A 05/02/30 10:20:30 12 S"},
      {"MUSIC/SP", "A 80F 1 30Feb05 30Feb05 10:00 X 1"},
      {"IE-FTPListStyleLong",
       "Filename (MSGKEY) Sender Class Size Date Time\nM._IE A U C 1 050230 235959"},
      {"Wind River VxWorks", "size date time name\n512 FEB-30-1998 12:00:00 tmp"},
  };
  for (const auto& c : raising) {
    SCOPED_TRACE(c.ident);
    TPxFTPListItems dir;
    EXPECT_THROW(PxFTPListParseBase::ParseListing(LinesOf(c.listing), dir, c.ident), EConvertError);
  }
  // AS/400 fails the line alone and goes on with the next.
  TPxFTPListItems dir;
  EXPECT_TRUE(PxFTPListParseBase::ParseListing(
      LinesOf("Q 1 30/02/05 10:20:30 *FILE A\nQ 1 01/03/05 10:20:30 *FILE B"), dir, "AS400"));
  EXPECT_EQ(dir.Count(), 2);
  EXPECT_EQ(dir.Items(1)->FileName(), "B");
}
