#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "PxTestEnv.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxSysUtils.h"
#include "system/PxGlobal.h"

namespace Praxo {
namespace {

using TimeZoneGuard = PxTest::ScopedTimeZone;

TEST(PxDateTime, EncodeAndDecode) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1);
  EXPECT_EQ(EncodeDate(2024, 2, 29), EncodeDate(2024, 3, 1) - 1);
  struct Bad {
    int y, m, d;
  } bad[] = {{2023, 2, 29}, {1900, 2, 29}, {2023, 13, 1}, {2023, 0, 1},
             {2023, 4, 31}, {0, 1, 1},     {10000, 1, 1}, {2023, 1, 0}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(testing::Message() << b.y << "-" << b.m << "-" << b.d);
    EXPECT_THROW(EncodeDate(b.y, b.m, b.d), EConvertError);
  }
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);

  TDateTime dt = EncodeDateTime(2023, 11, 5, 23, 59, 59, 999);
  int y, m, d, h, n, s, ms;
  DecodeDateTime(dt, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, ms}),
            (std::vector<int>{2023, 11, 5, 23, 59, 59, 999}));
  // A value a hair before midnight rounds into the next day, not to 24:00.
  DecodeDateTime(EncodeDate(2023, 12, 31) + 0.99999999999, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s}), (std::vector<int>{2024, 1, 1, 0, 0, 0}));
  // Before 1899-12-30 the day count is negative and the time still counts forward.
  TDateTime early = EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
  EXPECT_DOUBLE_EQ(early, -1.25);
  DecodeDateTime(early, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::vector<int>{y, m, d, h}), (std::vector<int>{1899, 12, 29, 6}));
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 2)), 1);  // a Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 25)), 2);
  EXPECT_EQ(DaysInAMonth(2024, 2), 29);
  EXPECT_EQ(DaysInAMonth(2100, 2), 28);
  EXPECT_TRUE(IsLeapYear(2000));
}

TEST(PxDateTime, FormatDateTimeLayouts) {
  TDateTime morning = EncodeDateTime(1994, 11, 6, 8, 49, 37, 45);
  TDateTime evening = EncodeDateTime(2004, 3, 9, 20, 5, 7, 0);
  TDateTime midnight = EncodeDate(2004, 3, 9);
  struct Case {
    const char* format;
    TDateTime value;
    const char* expected;
  } cases[] = {
      {"dddd, mmmm dd, yyyy hh:nn:ss", morning, "Sunday, November 06, 1994 08:49:37"},
      {" dd", evening, " 09"},
      {" hh:nn:ss yyyy", evening, " 20:05:07 2004"},
      {" hh:nn", morning, " 08:49"},
      {"mm-dd-yy  hh:nnAM/PM", evening, "03-09-04  08:05PM"},
      {"mm-dd-yy  hh:nnAM/PM", morning, "11-06-94  08:49AM"},
      {"mm-dd-yy  hh:nnAM/PM", midnight, "03-09-04  12:00AM"},
      {"yymmdd hhnnss", morning, "941106 084937"},
      {"yyyy-mm-dd hh:nn:ss.zzz", morning, "1994-11-06 08:49:37.045"},
      {"d/m/yyyy h:n:s z", evening, "9/3/2004 20:5:7 0"},
      {"ddd mmm", morning, "Sun Nov"},
      {"h:mm am/pm", evening, "8:05 pm"},
      {"hh a/p", morning, "08 a"},
      {"hhampm", evening, "08PM"},
      {"'at' hh \"o'clock\"", morning, "at 08 o'clock"},
      {"c", morning, "1994-11-06 08:49:37"},
      {"c", midnight, "2004-03-09"},
      {"ddddd t", evening, "2004-03-09 20:05"},
      {"dddddd", morning, "Sunday, November 6, 1994"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatDateTime(c.format, c.value), c.expected);
  }
  EXPECT_EQ(DateTimeToStr(evening), "2004-03-09 20:05:07");
  EXPECT_EQ(DateTimeToStr(midnight), "2004-03-09 00:00:00");
}

TEST(PxDateTime, UnixAndTimePointBridges) {
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1970, 1, 1, 0, 0, 1, 0)), 1);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1969, 12, 31, 23, 59, 59, 0)), -1);
  EXPECT_DOUBLE_EQ(UnixToDateTime(784111777), EncodeDateTime(1994, 11, 6, 8, 49, 37, 0));
  auto tp = DateTimeToTimePoint(EncodeDateTime(2020, 2, 29, 12, 0, 0, 250));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count(),
            1582977600250LL);
  EXPECT_NEAR(TimePointToDateTime(tp), EncodeDateTime(2020, 2, 29, 12, 0, 0, 250), 1e-9);
  EXPECT_NEAR(NowUTC(), TimePointToDateTime(std::chrono::system_clock::now()), 1.0 / SecsPerDay);
}

TEST(PxDateTime, LocalAndUtcOnBothSidesOfDaylightSavingChanges) {
  TimeZoneGuard zone("Europe/Berlin");
  struct Case {
    int y, m, d, h, n;
    int offsetMinutes;
  } cases[] = {
      {2024, 3, 31, 1, 30, 60},    // before the spring change (02:00 -> 03:00)
      {2024, 3, 31, 3, 30, 120},   // after it
      {2024, 10, 27, 1, 30, 120},  // before the autumn change (03:00 -> 02:00)
      {2024, 10, 27, 3, 30, 60},   // after it
      {2024, 1, 15, 12, 0, 60},   {2024, 7, 15, 12, 0, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << "-" << c.d << " " << c.h << ":" << c.n);
    TDateTime local = EncodeDateTime(c.y, c.m, c.d, c.h, c.n, 0, 0);
    TDateTime utc = LocalToUTC(local);
    EXPECT_NEAR((local - utc) * MinsPerDay, c.offsetMinutes, 1e-6);
    EXPECT_EQ(UTCOffsetMinutes(local), c.offsetMinutes);
    EXPECT_NEAR(UTCToLocal(utc), local, 1e-9);
  }
  // UTC to local across the change: 00:59 UTC is 01:59 CET, 01:00 UTC is 03:00 CEST.
  EXPECT_EQ(FormatDateTime("hh:nn", UTCToLocal(EncodeDateTime(2024, 3, 31, 0, 59, 0, 0))), "01:59");
  EXPECT_EQ(FormatDateTime("hh:nn", UTCToLocal(EncodeDateTime(2024, 3, 31, 1, 0, 0, 0))), "03:00");
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2024, 7, 1, 2, 0, 0, 0), false), 1719792000);
  EXPECT_NEAR(UnixToDateTime(1719792000, false), EncodeDateTime(2024, 7, 1, 2, 0, 0, 0), 1e-9);
  // A local time in the spring gap reads with the offset before the change (02:30 is 01:30 UTC);
  // one that the autumn change makes occur twice is its first occurrence (00:30 UTC).
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2024, 3, 31, 2, 30, 0, 0), false), 1711848600);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2024, 10, 27, 2, 30, 0, 0), false), 1729989000);
  EXPECT_EQ(UTCOffsetMinutes(EncodeDateTime(2024, 10, 27, 2, 30, 0, 0)), 120);
  // Milliseconds survive the conversion.
  TDateTime withMs = EncodeDateTime(2024, 7, 1, 2, 0, 0, 123);
  EXPECT_NEAR(UTCToLocal(LocalToUTC(withMs)), withMs, 1e-9);
}

TEST(PxDateTime, LocalAndUtcSouthernHemisphere) {
  TimeZoneGuard zone("America/Sao_Paulo");  // no daylight saving since 2019: fixed -3
  TDateTime local = EncodeDateTime(2023, 1, 10, 12, 0, 0, 0);
  EXPECT_EQ(UTCOffsetMinutes(local), -180);
  TimeZoneGuard sydney("Australia/Sydney");  // DST ends first Sunday of April 03:00 -> 02:00
  EXPECT_EQ(UTCOffsetMinutes(EncodeDateTime(2024, 4, 6, 12, 0, 0, 0)), 660);
  EXPECT_EQ(UTCOffsetMinutes(EncodeDateTime(2024, 4, 8, 12, 0, 0, 0)), 600);
}

// Threads converting local times at once, with TZ unset so that the zone comes from the
// system's default: the conversions never set the zone up again while another thread uses it
// (ThreadSanitizer runs this test), and every thread gets the values of one thread alone.
TEST(PxDateTime, ThreadsConvertLocalTimesAtOnce) {
  TimeZoneGuard zone(nullptr);
  struct Result {
    TDateTime Utc;
    int Offset;
    TDateTime Local;
    std::string Header;
  };
  auto convert = [](int i) {
    TDateTime local = EncodeDateTime(2024, 1 + i % 12, 1 + i % 28, i % 24, 30, 0, 0);
    TDateTime utc = LocalToUTC(local);
    return Result{utc, UTCOffsetMinutes(local), UTCToLocal(utc), LocalDateTimeToGMT(local, false)};
  };
  constexpr int Count = 200;
  std::vector<Result> expected;
  for (int i = 0; i < Count; ++i) expected.push_back(convert(i));
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < Count; ++i) {
        Result r = convert(i);
        if (r.Utc != expected[i].Utc || r.Offset != expected[i].Offset ||
            r.Local != expected[i].Local || r.Header != expected[i].Header)
          ++mismatches[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(PxDateTime, NowIsLocalTime) {
  TimeZoneGuard zone("UTC");
  EXPECT_NEAR(Now(), NowUTC(), 2.0 / SecsPerDay);
  EXPECT_NEAR(Date(), std::floor(Now()), 1.0);  // one call may fall just after midnight
}

}  // namespace
}  // namespace Praxo
