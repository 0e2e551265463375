// Listing times in several time zones, at their daylight-saving edges, against a set clock; and
// which parser takes which listing.
#include <gtest/gtest.h>

#include "PxFTPTestUtil.h"
#include "PxTestEnv.h"
#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"

using namespace Praxo;
using PxFTPTest::LinesOf;
using PxFTPTest::Stamp;

namespace {

std::string FirstDate(std::string_view listing, std::string_view ident) {
  TPxFTPListItems dir;
  EXPECT_TRUE(PxFTPListParseBase::ParseListing(LinesOf(listing), dir, ident));
  return dir.Count() ? Stamp(dir.Items(0)->ModifiedDate()) : std::string("none");
}

}  // namespace

TEST(PxFTPListZones, UTCStampsBecomeLocalTimeAtDaylightSavingEdges) {
  const struct {
    const char* zone;
    const char* modify;  // UTC
    const char* local;
  } cases[] = {
      {"UTC", "20261025013000", "2026-10-25 01:30:00.000"},
      // Berlin: 2026-10-25 01:00 UTC leaves summer time (the local hour 02:00 to 03:00 twice).
      {"Europe/Berlin", "20261025003000", "2026-10-25 02:30:00.000"},
      {"Europe/Berlin", "20261025013000", "2026-10-25 02:30:00.000"},
      {"Europe/Berlin", "20260329010000", "2026-03-29 03:00:00.000"},
      // St. John's: UTC-3:30, summer UTC-2:30 from 2026-03-08 05:30 UTC.
      {"America/St_Johns", "20260308053000", "2026-03-08 03:00:00.000"},
      {"America/St_Johns", "20260308052959", "2026-03-08 01:59:59.000"},
      {"Asia/Kolkata", "20260101000000", "2026-01-01 05:30:00.000"},
  };
  for (const auto& c : cases) {
    PxTest::ScopedTimeZone zone(c.zone);
    PxFTPTest::ScopedFTPClock clock(EncodeDateTime(2026, 12, 27, 12, 0, 0, 0));
    EXPECT_EQ(FirstDate(std::string("type=file;modify=") + c.modify + "; f", "MLST"), c.local)
        << c.zone << " " << c.modify;
    // The same instant as an EPLF stamp.
    const std::int64_t seconds =
        DateTimeToUnix(PxGlobalProtocols::FTPMLSToGMTDateTime(c.modify), true);
    EXPECT_EQ(FirstDate("+m" + std::to_string(seconds) + ",r,\tf", "EPLF"), c.local) << c.zone;
  }
}

TEST(PxFTPListZones, UnixTimesAreTheListedLocalTimes) {
  for (const char* zone : {"UTC", "Europe/Berlin", "America/St_Johns", "Asia/Kolkata"}) {
    PxTest::ScopedTimeZone scoped(zone);
    PxFTPTest::ScopedFTPClock clock(EncodeDateTime(2026, 4, 1, 12, 0, 0, 0));
    // 02:30 on 29 March does not exist in Berlin; the listed time is kept as written.
    EXPECT_EQ(FirstDate("-rw-r--r-- 1 o g 1 Mar 29 02:30 f", "Unix"), "2026-03-29 02:30:00.999")
        << zone;
    EXPECT_EQ(FirstDate("03-08-26  02:15AM  10 f", "Windows NT"), "2026-03-08 02:15:00.000")
        << zone;
  }
}

TEST(PxFTPListZones, EachListingIsTakenByItsOwnParserFirst) {
  const struct {
    const char* listing;
    const char* syst;
    const char* ident;
  } cases[] = {
      {"total 8\n-rw-r--r-- 1 o g 10 Jan 5 12:00 f\n", "UNIX Type: L8", "Unix"},
      {"drwxr-xr-x 2 o g 512 2009-01-05 12:00 d\n", "", "Unix"},
      {"-rw-r--r-- 1 o g DK fam 100 Jan 5 12:00 f\n", "", "Unitree"},
      {"01-05-09  02:30PM       <DIR>          Program Files\n", "Windows_NT", "Windows NT"},
      {"2009-01-05  14:30            1,234,567 report.txt\n", "", "Windows NT"},
      {"+i77.5,m900000000,/,\tusr\n", "", "EPLF"},
      {"flash:c2600.bin\n", "Cisco IOS Software", "Cisco IOS"},
      {"Folder/\n", "MAC NCSA", "NCSA for MACOS"},
      // Fact lines are never sniffed: MLSD is read by its ident.
      {"type=file;size=1; f\n", "", ""},
      {"just names\n", "", ""},
  };
  for (const auto& c : cases) {
    const TStrings listing = LinesOf(c.listing);
    EXPECT_EQ(PxFTPListParseBase::CheckListing(listing, c.syst, true), c.ident) << c.listing;
    // Without details every listing is a name list.
    EXPECT_EQ(PxFTPListParseBase::CheckListing(listing, c.syst, false), "NLST") << c.listing;
  }
}
