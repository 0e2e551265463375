// Time routines: UTC and local time across a daylight-saving change, and the date writers.
#include <gtest/gtest.h>

#include <time.h>

#include <limits>
#include <string>

#include "PxTestEnv.h"
#include "system/PxGlobal.h"

namespace Praxo {
namespace {

// Central European time with its rules written out, so no zone database is needed.
constexpr const char* Berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

TDateTime Dt(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return UnixSecondsToDateTime(timegm(&tm));
}

TEST(PxSystemTime, DateTimeAndUnixSeconds) {
  EXPECT_DOUBLE_EQ(UnixSecondsToDateTime(0), 25569.0);
  EXPECT_EQ(DateTimeToUnixSeconds(Dt(1994, 11, 6, 8, 49, 37)), 784111777);
  EXPECT_DOUBLE_EQ(AddMSecToTime(Dt(2000, 1, 1, 0, 0, 0), 86400000), Dt(2000, 1, 2, 0, 0, 0));
  EXPECT_EQ(DateTimeToUnixSeconds(AddMSecToTime(Dt(2000, 1, 1, 0, 0, 0), -1500)),
            DateTimeToUnixSeconds(Dt(1999, 12, 31, 23, 59, 58)));
  // Values far outside the calendar are held at its edge instead of overflowing.
  EXPECT_NO_THROW(LocalDateTimeToHttpStr(1e300));
  EXPECT_NO_THROW(LocalDateTimeToGMT(-1e300));
  EXPECT_NO_THROW(LocalDateTimeToHttpStr(UnixSecondsToDateTime(INT64_MAX)));
  EXPECT_NO_THROW(LocalDateTimeToHttpStr(AddMSecToTime(1.0, INT64_MAX)));
  EXPECT_EQ(DateTimeToUnixSeconds(std::numeric_limits<double>::quiet_NaN()),
            DateTimeToUnixSeconds(0));
  // Before 1899-12-30 the day counts back and the fraction stays the time of day.
  EXPECT_DOUBLE_EQ(Dt(1899, 12, 29, 6, 0, 0), -1.25);
}

TEST(PxSystemTime, UTCAndLocalAcrossDaylightSavingChange) {
  PxTest::ScopedTimeZone tz(Berlin);
  struct Case {
    TDateTime utc, local;
  } cases[] = {
      {Dt(2023, 3, 26, 0, 30, 0), Dt(2023, 3, 26, 1, 30, 0)},    // before the change: +1
      {Dt(2023, 3, 26, 1, 30, 0), Dt(2023, 3, 26, 3, 30, 0)},    // after it: +2
      {Dt(2023, 10, 28, 12, 0, 0), Dt(2023, 10, 28, 14, 0, 0)},  // summer
      {Dt(2023, 10, 30, 12, 0, 0), Dt(2023, 10, 30, 13, 0, 0)},  // winter again
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTimeToUnixSeconds(UTCTimeToLocalTime(c.utc)), DateTimeToUnixSeconds(c.local));
    EXPECT_EQ(DateTimeToUnixSeconds(LocalTimeToUTCTime(c.local)), DateTimeToUnixSeconds(c.utc));
  }
  double offset = OffsetFromUTC() * 24;
  EXPECT_TRUE(offset == 1.0 || offset == 2.0) << offset;
}

TEST(PxSystemTime, DateWritersOfLocalTimes) {
  PxTest::ScopedTimeZone tz(Berlin);
  TDateTime winter = Dt(1994, 11, 6, 9, 49, 37);  // local, +0100
  EXPECT_EQ(LocalDateTimeToHttpStr(winter), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(LocalDateTimeToGMT(winter), "Sun, 6 Nov 1994 09:49:37 +0100");
  EXPECT_EQ(LocalDateTimeToGMT(winter, true), "Sun, 6 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(LocalDateTimeToCookieStr(winter), "Sun, 06-Nov-1994 08:49:37 GMT");
  EXPECT_EQ(LocalDateTimeToCookieStr(winter, false), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(DateTimeGMTToImapStr(winter), "06-Nov-1994 08:49:37 +0000");

  TDateTime summer = Dt(2023, 7, 1, 0, 30, 5);  // local, +0200: the day before in UTC
  EXPECT_EQ(LocalDateTimeToHttpStr(summer), "Fri, 30 Jun 2023 22:30:05 GMT");
  EXPECT_EQ(LocalDateTimeToGMT(summer), "Sat, 1 Jul 2023 00:30:05 +0200");
}

TEST(PxSystemTime, ZonesWestOfUTCAndHalfHours) {
  {
    PxTest::ScopedTimeZone tz("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(LocalDateTimeToGMT(Dt(2024, 1, 15, 7, 0, 0)), "Mon, 15 Jan 2024 07:00:00 -0500");
    EXPECT_EQ(LocalDateTimeToHttpStr(Dt(2024, 1, 15, 22, 0, 0)), "Tue, 16 Jan 2024 03:00:00 GMT");
  }
  {
    PxTest::ScopedTimeZone tz("IST-5:30");
    EXPECT_EQ(LocalDateTimeToGMT(Dt(2024, 1, 15, 7, 0, 0)), "Mon, 15 Jan 2024 07:00:00 +0530");
    EXPECT_DOUBLE_EQ(OffsetFromUTC() * 24 * 60, 330.0);
  }
}

TEST(PxSystemTime, TicksGoForward) {
  std::uint64_t start = Ticks64();
  PraxoSleep(20);
  EXPECT_GE(GetElapsedTicks(start), 15u);
  EXPECT_EQ(GetElapsedTicks(Ticks64() + 100000), 0u);  // a start in the future is no time
}

}  // namespace
}  // namespace Praxo
