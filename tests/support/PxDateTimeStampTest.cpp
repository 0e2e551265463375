// The date-time stamp: calendar arithmetic, derived fields, text forms and readers. Cases marked
// "SOUND" differ from the literal rule they replace: the comment says what it gave.
#include "Protocols/support/PxDateTimeStamp.h"

#include <gtest/gtest.h>

#include "rtl/PxDateTime.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {
namespace {

// Sets a stamp to a calendar date and time (time zone 0).
void Set(TPxDateTimeStamp& s, int year, int month, int day, int hour = 0, int minute = 0,
         int second = 0) {
  s.Zero();
  s.SetYear(year);
  int dayOfYear = day;
  for (int m = 1; m < month; ++m) dayOfYear += DaysInAMonth(year > 0 ? year : 2001, m);
  s.SetDay(dayOfYear);
  s.SetSecond(hour * 3600 + minute * 60 + second);
}

std::string Ymd(const TPxDateTimeStamp& s) {
  return std::to_string(s.Year()) + "-" + std::to_string(s.MonthOfYear()) + "-" +
         std::to_string(s.DayOfMonth());
}

TEST(PxDateTimeStamp, StartsAtZero) {
  TPxDateTimeStamp s;
  EXPECT_EQ(s.Year(), 1);
  EXPECT_EQ(s.Day(), 1);
  EXPECT_EQ(s.Second(), 0);
  EXPECT_EQ(s.Millisecond(), 0);
  EXPECT_EQ(s.TimeZone(), 0);
  EXPECT_FALSE(s.IsLeapYear());
  s.SetYear(0);
  EXPECT_EQ(s.Year(), 1);
}

TEST(PxDateTimeStamp, YearsSkipYearZero) {
  TPxDateTimeStamp s;
  s.SubtractYears(1);
  EXPECT_EQ(s.Year(), -1);
  s.AddYears(1);
  EXPECT_EQ(s.Year(), 1);
  s.SetYear(-3);
  s.AddYears(2);
  EXPECT_EQ(s.Year(), -1);
  s.SetYear(-3);
  s.AddYears(3);
  EXPECT_EQ(s.Year(), 1);
  s.SetYear(2);
  s.SubtractYears(2);
  EXPECT_EQ(s.Year(), -1);
  // The leap rule on the stamp's own numbers: -4 is a leap year, -1 is not.
  s.SetYear(-4);
  EXPECT_TRUE(s.IsLeapYear());
  s.SetYear(-1);
  EXPECT_FALSE(s.IsLeapYear());
  s.SetYear(1900);
  EXPECT_FALSE(s.IsLeapYear());
  s.SetYear(2000);
  EXPECT_TRUE(s.IsLeapYear());
  EXPECT_EQ(s.DaysInYear(), 366);
  EXPECT_EQ(s.SecondsInYear(), 31622400);
}

TEST(PxDateTimeStamp, DaysCarryAcrossYears) {
  TPxDateTimeStamp s;
  s.SetYear(2020);
  s.AddDays(365);
  EXPECT_EQ(s.Year(), 2020);
  EXPECT_EQ(s.Day(), 366);
  s.SetYear(2020);
  s.SetDay(1);
  s.AddDays(366);
  EXPECT_EQ(s.Year(), 2021);
  EXPECT_EQ(s.Day(), 1);
  s.SubtractDays(1);
  EXPECT_EQ(s.Year(), 2020);
  EXPECT_EQ(s.Day(), 366);
  // 146097 days are exactly 400 years, from any day.
  for (int year : {1, 1899, 1900, 2000, 2023}) {
    for (int day : {1, 59, 60, 365}) {
      s.SetYear(year);
      s.SetDay(day);
      s.AddDays(146097);
      EXPECT_EQ(s.Year(), year + 400);
      EXPECT_EQ(s.Day(), day);
      s.SubtractDays(146097);
      EXPECT_EQ(s.Year(), year);
      EXPECT_EQ(s.Day(), day);
    }
  }
  // Across the missing year 0 and far away.
  s.SetYear(1);
  s.SetDay(1);
  s.SubtractDays(1);
  EXPECT_EQ(s.Year(), -1);
  EXPECT_EQ(s.Day(), 365);
  s.AddDays(1);
  EXPECT_EQ(s.Year(), 1);
  EXPECT_EQ(s.Day(), 1);
  s.SetYear(2000);
  s.SetDay(1);
  s.AddDays(4000000000u);
  s.SubtractDays(4000000000u);
  EXPECT_EQ(s.Year(), 2000);
  EXPECT_EQ(s.Day(), 1);
  // SetDay carries days beyond the year into later years.
  s.SetYear(2021);
  s.SetDay(400);
  EXPECT_EQ(s.Year(), 2022);
  EXPECT_EQ(s.Day(), 35);
  s.SetDay(0);
  EXPECT_EQ(s.Day(), 1);
  EXPECT_EQ(s.Year(), 2022);
}

TEST(PxDateTimeStamp, Months) {
  TPxDateTimeStamp s;
  Set(s, 2021, 1, 31);
  s.AddMonths(1);
  EXPECT_EQ(Ymd(s), "2021-3-3");
  Set(s, 2020, 1, 31);
  s.AddMonths(1);
  EXPECT_EQ(Ymd(s), "2020-3-2");
  Set(s, 2020, 3, 15);
  s.SubtractMonths(1);
  EXPECT_EQ(Ymd(s), "2020-2-15");
  Set(s, 2021, 3, 15);
  s.SubtractMonths(1);
  EXPECT_EQ(Ymd(s), "2021-2-15");
  Set(s, 2021, 11, 15);
  s.AddMonths(3);
  EXPECT_EQ(Ymd(s), "2022-2-15");
  Set(s, 2021, 2, 15);
  s.SubtractMonths(3);
  EXPECT_EQ(Ymd(s), "2020-11-15");
  Set(s, 2021, 6, 10);
  s.AddMonths(25);
  EXPECT_EQ(Ymd(s), "2023-7-10");
  s.SubtractMonths(25);
  EXPECT_EQ(Ymd(s), "2021-6-10");
}

TEST(PxDateTimeStamp, TimeUnitsCarry) {
  TPxDateTimeStamp s;
  Set(s, 2021, 12, 31, 23, 59, 59);
  s.AddSeconds(1);
  EXPECT_EQ(Ymd(s), "2022-1-1");
  EXPECT_EQ(s.Second(), 0);
  s.SubtractSeconds(1);
  EXPECT_EQ(Ymd(s), "2021-12-31");
  EXPECT_EQ(s.Second(), 86399);
  s.AddMilliseconds(1500);
  EXPECT_EQ(Ymd(s), "2022-1-1");
  EXPECT_EQ(s.Second(), 0);
  EXPECT_EQ(s.Millisecond(), 500);
  s.SubtractMilliseconds(600);
  EXPECT_EQ(s.Second(), 86399);
  EXPECT_EQ(s.Millisecond(), 900);
  s.AddHours(25);
  EXPECT_EQ(Ymd(s), "2022-1-2");
  EXPECT_EQ(s.AsTimeOfDay(), "00:59:59");
  s.SubtractHours(49);
  EXPECT_EQ(Ymd(s), "2021-12-30");
  EXPECT_EQ(s.AsTimeOfDay(), "23:59:59");
  s.AddMinutes(1441);
  EXPECT_EQ(Ymd(s), "2022-1-1");
  EXPECT_EQ(s.AsTimeOfDay(), "00:00:59");
  s.SubtractMinutes(1);
  EXPECT_EQ(s.AsTimeOfDay(), "23:59:59");
  s.AddWeeks(2);
  EXPECT_EQ(Ymd(s), "2022-1-14");
  s.SubtractWeeks(3);
  EXPECT_EQ(Ymd(s), "2021-12-24");
  s.AddSeconds(0);
  EXPECT_EQ(s.AsTimeOfDay(), "23:59:59");
  s.SetSecond(90000);
  EXPECT_EQ(Ymd(s), "2021-12-25");
  EXPECT_EQ(s.Second(), 3600);
  s.SetMillisecond(2500);
  EXPECT_EQ(s.Second(), 3602);
  EXPECT_EQ(s.Millisecond(), 500);
  // Large counts stay exact: 4e9 minutes are 2777777 days and 18:40.
  Set(s, 2000, 1, 1);
  s.AddMinutes(4000000000u);
  TPxDateTimeStamp t;
  Set(t, 2000, 1, 1, 18, 40, 0);
  t.AddDays(2777777);
  EXPECT_EQ(Ymd(s), Ymd(t));
  EXPECT_EQ(s.Second(), t.Second());
  s.SubtractMinutes(4000000000u);
  s.AddSeconds(4000000000u);
  s.SubtractSeconds(4000000000u);
  s.AddMilliseconds(4000000000u);
  s.SubtractMilliseconds(4000000000u);
  s.AddHours(4000000000u);
  s.SubtractHours(4000000000u);
  EXPECT_EQ(Ymd(s), "2000-1-1");
  EXPECT_EQ(s.Second(), 0);
  EXPECT_EQ(s.Millisecond(), 0);
}

TEST(PxDateTimeStamp, StampArithmetic) {
  TPxDateTimeStamp s, other;
  Set(s, 2020, 1, 1, 10, 0, 0);
  other.Zero();
  other.SetYear(2);
  other.SetDay(10);
  other.SetSecond(3600);
  other.SetMillisecond(5);
  s.AddTPxDateTimeStamp(other);
  EXPECT_EQ(Ymd(s), "2022-1-11");
  EXPECT_EQ(s.AsTimeOfDay(), "11:00:00");
  EXPECT_EQ(s.Millisecond(), 5);
  s.SubtractTTimeStamp(other);
  EXPECT_EQ(Ymd(s), "2020-1-1");
  EXPECT_EQ(s.AsTimeOfDay(), "10:00:00");
  EXPECT_EQ(s.Millisecond(), 0);

  TPxDateTimeStamp copy;
  copy.SetFromTTimeStamp(s);
  copy.SetTimeZone(60);
  s.SetTimeZone(60);
  EXPECT_EQ(copy.AsRFC822(), s.AsRFC822());
  EXPECT_EQ(&s.AsTTimeStamp(), &s);

  s.AddTDateTime(1000.0);  // does nothing
  EXPECT_EQ(Ymd(s), "2020-1-1");
  // Subtracting the stamp of 0001-01-02 00:00: one year, two days.
  s.SubtractTDateTime(EncodeDate(1, 1, 2));
  EXPECT_EQ(Ymd(s), "2018-12-30");
}

TEST(PxDateTimeStamp, DerivedFields) {
  TPxDateTimeStamp s;
  Set(s, 2017, 3, 5, 8, 9, 10);
  EXPECT_EQ(s.Day(), 64);
  EXPECT_EQ(s.MonthOfYear(), 3);
  EXPECT_EQ(s.DayOfMonth(), 5);
  EXPECT_EQ(s.DayOfWeek(), 1);
  EXPECT_EQ(s.DayOfWeekName(), "Sunday");
  EXPECT_EQ(s.DayOfWeekShortName(), "Sun");
  EXPECT_EQ(s.MonthName(), "March");
  EXPECT_EQ(s.MonthShortName(), "Mar");
  EXPECT_EQ(s.HourOf24Day(), 8);
  EXPECT_EQ(s.MinuteOfDay(), 489);
  EXPECT_EQ(s.MinuteOfHour(), 9);
  EXPECT_EQ(s.SecondOfMinute(), 10);
  EXPECT_EQ(s.WeekOfYear(), 10);
  // The weekday agrees with the platform's over a long run of days.
  for (int i = 0; i < 3000; ++i) {
    TDateTime date = EncodeDate(1999, 1, 1) + i * 17;
    s.SetFromTDateTime(date);
    ASSERT_EQ(s.DayOfWeek(), Praxo::DayOfWeek(date)) << i;
  }
  // Weekdays stay 1 to 7 before year 1 and run on across the missing year 0.
  s.Zero();  // Monday 1 January of year 1
  EXPECT_EQ(s.DayOfWeek(), 2);
  s.SubtractDays(1);
  EXPECT_EQ(s.DayOfWeek(), 1);
  s.SetYear(-1001);
  EXPECT_GE(s.DayOfWeek(), 1);
  EXPECT_LE(s.DayOfWeek(), 7);
  EXPECT_FALSE(s.DayOfWeekName().empty());

  const struct {
    int Second;
    int Hour12;
    bool Morning;
  } hours[] = {{0, 0, true},      {3600, 1, true},    {43199, 11, true}, {43200, 12, true},
               {43201, 12, true}, {43202, 12, false}, {46800, 1, false}, {86399, 11, false}};
  for (const auto& c : hours) {
    s.SetSecond(c.Second);
    EXPECT_EQ(s.HourOf12Day(), c.Hour12) << c.Second;
    EXPECT_EQ(s.IsMorning(), c.Morning) << c.Second;
  }

  s.SetSecond(0);
  s.SetTimeZone(60);
  EXPECT_EQ(s.BeatOfDay(), 0);
  s.SetTimeZone(0);
  s.SetSecond(43200);
  EXPECT_EQ(s.BeatOfDay(), 541);
  s.SetTimeZone(-600);
  s.SetSecond(86399);
  EXPECT_EQ(s.BeatOfDay(), 458);  // 09:59:59 UTC+1 of the next day
}

TEST(PxDateTimeStamp, TextForms) {
  TPxDateTimeStamp s;
  Set(s, 2017, 3, 5, 8, 0, 0);
  EXPECT_EQ(s.AsISO8601Calendar(), "2017-3-5T08:00:00");
  EXPECT_EQ(s.AsISO8601Ordinal(), "2017-64T08:00:00");
  EXPECT_EQ(s.AsISO8601Week(), "2017-W10-1T08:00:00");
  EXPECT_EQ(s.AsRFC822(), "Sun, 5 Mar 2017 08:00:00 +0000");

  const struct {
    int Minutes;
    const char* Text;
    int Hour;
    int Mins;
  } zones[] = {{330, "+0530", 5, 30},
               {-300, "-0500", -5, 0},
               {0, "+0000", 0, 0},
               {600, "+1000", 10, 0},
               {-720, "-1200", -12, 0},
               {59, "+0059", 0, 59},
               {-570, "-0930", -9, 30},
               // SOUND: the sign of zones less than an hour west (literally "+0030").
               {-30, "-0030", 0, 30},
               {-1, "-0001", 0, 1}};
  for (const auto& z : zones) {
    s.SetTimeZone(z.Minutes);
    EXPECT_EQ(s.TimeZoneAsString(), z.Text) << z.Minutes;
    EXPECT_EQ(s.TimeZoneHour(), z.Hour) << z.Minutes;
    EXPECT_EQ(s.TimeZoneMinutes(), z.Mins) << z.Minutes;
  }
}

TEST(PxDateTimeStamp, AsTDateTime) {
  // SOUND: the stamp's date and time (literally a not-implemented error).
  TPxDateTimeStamp s;
  Set(s, 2017, 3, 5, 8, 9, 10);
  s.SetMillisecond(250);
  EXPECT_EQ(s.AsTDateTime(), EncodeDateTime(2017, 3, 5, 8, 9, 10, 250));
  s.SetYear(-5);
  EXPECT_THROW(s.AsTDateTime(), EConvertError);
}

TEST(PxDateTimeStamp, ReadsISO8601) {
  TPxDateTimeStamp s;
  s.SetFromISO8601("2017-03-05T08:09:10");
  EXPECT_EQ(s.Year(), 2017);
  EXPECT_EQ(s.Day(), 64);
  EXPECT_EQ(s.Second(), 29350);
  EXPECT_EQ(s.AsISO8601Calendar(), "2017-3-5T08:09:10");
  EXPECT_EQ(s.AsRFC822(), "Sun, 5 Mar 2017 08:09:10 +0000");

  s.SetFromISO8601("2017-064");
  EXPECT_EQ(s.Year(), 2017);
  EXPECT_EQ(s.Day(), 64);
  s.SetFromISO8601("2017-W10-1");
  EXPECT_EQ(Ymd(s), "2017-3-5");
  EXPECT_EQ(s.DayOfWeek(), 1);
  s.SetFromISO8601("2017-W10-4");
  EXPECT_EQ(Ymd(s), "2017-3-8");
  s.SetFromISO8601("2017-W01-1");  // week 1 begins on the day of 1 January
  EXPECT_EQ(Ymd(s), "2017-1-1");
  s.SetFromISO8601(" 2020-02-29 T 23:59:58 ");
  EXPECT_EQ(Ymd(s), "2020-2-29");
  EXPECT_EQ(s.AsTimeOfDay(), "23:59:58");
  s.SetFromISO8601("2017-03-05T08");
  EXPECT_EQ(s.AsTimeOfDay(), "08:00:00");
  // SOUND: a second with a fraction or a zone keeps its second and fraction (literally 08:09:00);
  // the zone is never read.
  s.SetFromISO8601("2017-03-05T08:09:10Z");
  EXPECT_EQ(s.AsTimeOfDay(), "08:09:10");
  EXPECT_EQ(s.TimeZone(), 0);
  s.SetFromISO8601("2017-03-05T08:09:10.5");
  EXPECT_EQ(s.AsTimeOfDay(), "08:09:10");
  EXPECT_EQ(s.Millisecond(), 500);
  s.SetFromISO8601("2017-03-05T08:09:10,25+02:00");
  EXPECT_EQ(s.AsTimeOfDay(), "08:09:10");
  EXPECT_EQ(s.Millisecond(), 250);
  EXPECT_EQ(s.TimeZone(), 0);
  s.SetFromISO8601("2017-03-05T08:09:10x");  // not a second
  EXPECT_EQ(s.AsTimeOfDay(), "08:09:00");
  // A time alone, parts that are not numbers.
  s.SetFromISO8601("12:30:15");
  EXPECT_EQ(Ymd(s), "1-1-1");
  EXPECT_EQ(s.AsTimeOfDay(), "12:30:15");
  s.SetFromISO8601("20x7-03-05");
  EXPECT_EQ(Ymd(s), "1-1-1");
  s.SetFromISO8601("2017-0x-05");
  EXPECT_EQ(Ymd(s), "2017-1-5");
  s.SetFromISO8601("2017-W0-1");
  EXPECT_EQ(Ymd(s), "2017-1-1");
  // SOUND: a bare number is no time of day (literally 2017 hours added).
  s.SetFromISO8601("2017");
  EXPECT_EQ(Ymd(s), "1-1-1");
  EXPECT_EQ(s.AsTimeOfDay(), "00:00:00");
  // An empty year before the first dash raises the conversion error.
  EXPECT_THROW(s.SetFromISO8601("-2017-03-05"), EConvertError);
}

TEST(PxDateTimeStamp, ReadsOtherForms) {
  TPxDateTimeStamp s;
  std::uint16_t date = static_cast<std::uint16_t>(((2017 - 1980) << 9) | (3 << 5) | 5);
  std::uint16_t time = static_cast<std::uint16_t>((8 << 11) | (9 << 5) | (10 / 2));
  s.SetFromDOSDateTime(date, time);
  EXPECT_EQ(Ymd(s), "2017-3-5");
  EXPECT_EQ(s.AsTimeOfDay(), "08:09:10");
  // SOUND: a month or day of 0 counts as the first (literally 2^32 - 1 months or days added).
  s.SetFromDOSDateTime(static_cast<std::uint16_t>((2017 - 1980) << 9), 0);
  EXPECT_EQ(Ymd(s), "2017-1-1");

  s.SetFromTDateTime(EncodeDateTime(2017, 3, 5, 8, 9, 10, 250));
  EXPECT_EQ(Ymd(s), "2017-3-5");
  EXPECT_EQ(s.Second(), 29350);
  EXPECT_EQ(s.Millisecond(), 250);
  EXPECT_EQ(s.TimeZone(), 0);

  s.SetTimeZone(120);
  s.SetFromRFC822("Sun, 05 Mar 2017 08:09:10 +0500");  // the text's zone is not applied
  EXPECT_EQ(Ymd(s), "2017-3-5");
  EXPECT_EQ(s.AsTimeOfDay(), "08:09:10");
  EXPECT_EQ(s.TimeZone(), 0);
}

TEST(PxDateTimeStamp, YearChangesKeepTheDayInTheYear) {
  // SOUND: day 366 of a leap year moved to a common year becomes its last day (literally day
  // 366 of a 365-day year).
  TPxDateTimeStamp s;
  Set(s, 2020, 12, 31);
  s.AddYears(1);
  EXPECT_EQ(s.Day(), 365);
  EXPECT_EQ(Ymd(s), "2021-12-31");
  Set(s, 2020, 12, 31);
  s.SetYear(2019);
  EXPECT_EQ(Ymd(s), "2019-12-31");
  Set(s, 2020, 2, 29);
  s.AddYears(1);
  EXPECT_EQ(Ymd(s), "2021-3-1");  // day 60 of the year
}

}  // namespace
}  // namespace Praxo
