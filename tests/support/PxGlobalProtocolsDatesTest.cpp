// Internet date readers, zone offsets, cookie dates, FTP stamps and the small date routines.
// Cases marked "SOUND" read differently from the literal rule they replace: the comment says
// what the literal rule gave.
#include "Protocols/support/PxGlobalProtocolsDates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "DatesTestSupport.h"
#include "Protocols/support/PxGlobalProtocols.h"
#include "rtl/PxSysUtils.h"
#include "system/PxGlobal.h"

namespace Praxo {
namespace {

using namespace PxGlobalProtocols;
using PxDatesTest::Show;
using PxDatesTest::TzGuard;

struct TReadCase {
  const char* Text;
  const char* Value;  // Show() of StrInternetToDateTime
  const char* Rest;   // GetGMTOffsetStr
};

TEST(PxDates, ReadsTheInternetDateForms) {
  const TReadCase cases[] = {
      // The three HTTP forms and their variants.
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37.000", "GMT"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06 08:49:37.000", "GMT"},
      {"Sun Nov  6 08:49:37 1994", "1994-11-06 08:49:37.000", ""},
      {"Sun,06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37.000", "GMT"},
      {"  Sun, 06 Nov 1994 08:49:37 GMT  ", "1994-11-06 08:49:37.000", "GMT"},
      {"06 Nov 1994 08:49:37 +0100 (CET)", "1994-11-06 08:49:37.000", "+0100 (CET)"},
      {"Nov 6 1994", "1994-11-06 00:00:00.000", ""},
      {"6 Nov 1994 8:49", "1994-11-06 08:49:00.000", ""},
      {"06 Nov 1994 08.49.37 GMT", "1994-11-06 08:49:37.000", "GMT"},
      // ISO 8601.
      {"1994-11-06T08:49:37Z", "1994-11-06 08:49:37.000", "Z"},
      {"1994-11-06T08:49:37.250+02:00", "1994-11-06 08:49:37.250", "+02:00"},
      {"1994-11-06T08:49+01:00", "1994-11-06 08:49:00.000", "+01:00"},
      {"1994-11-06", "1994-11-06 00:00:00.000", ""},
      {"1994-11", "1994-11-01 00:00:00.000", ""},
      {"1994", "1994-01-01 00:00:00.000", ""},
      // Two- and three-digit years.
      {"06 Nov 49 08:49:37", "2049-11-06 08:49:37.000", ""},
      {"06 Nov 50 08:49:37", "1950-11-06 08:49:37.000", ""},
      {"06 Nov 101 08:49:37", "2001-11-06 08:49:37.000", ""},
      // AM and PM.
      {"06 Nov 94 8:49 PM", "1994-11-06 20:49:00.000", ""},
      {"06 Nov 94 12:15 AM", "1994-11-06 00:15:00.000", ""},
      {"06 Nov 94 12:15 PM", "1994-11-06 12:15:00.000", ""},
      {"06 Nov 94 8:49PM GMT", "1994-11-06 20:49:00.000", "GMT"},
      // Month names of other languages.
      {"06 Okt 1994 08:49:37", "1994-10-06 08:49:37.000", ""},
      {"6 d\xC3\xA9"
       "cembre 1994",
       "1994-12-06 00:00:00.000", ""},
      // SOUND: no zone after an ISO time (the literal rule: 0).
      {"1994-11-06T08:49:37", "1994-11-06 08:49:37.000", ""},
      // SOUND: fractions are fractions (the literal rule: 5 ms, and the ISO form needed a zone).
      {"1994-11-06T08:49:37.5Z", "1994-11-06 08:49:37.500", "Z"},
      {"1994-11-06T08:49:37.123456789", "1994-11-06 08:49:37.123", ""},
      {"06 Nov 1994 08:49:37.5 GMT", "1994-11-06 08:49:37.500", "GMT"},  // literally 08:49:00
      // SOUND: AM/PM only right after the time (literally: PM time, zone lost; AM: 00:49:37).
      {"Sun, 06 Nov 1994 08:49:37 PMDT", "1994-11-06 08:49:37.000", "PMDT"},
      {"Sun, 06 Nov 1994 12:49:37 AMST", "1994-11-06 12:49:37.000", "AMST"},
      {"06 Nov 94 10:00 PM +0500", "1994-11-06 22:00:00.000", "+0500"},  // literally rest ""
      // SOUND: a dash in the zone does not make "-" the date separator (literally 0).
      {"Tue, 1 Jul 2003 10:52:37 -0500 (CDT)", "2003-07-01 10:52:37.000", "-0500 (CDT)"},
      // SOUND: a dotted time with nothing after it (literally midnight, the time as the zone).
      {"06 Nov 1994 08.49.37", "1994-11-06 08:49:37.000", ""},
      // SOUND: a tab reads like a blank (literally the year 200, or the seconds and zone lost).
      {"Tue, 1 Jul 2003\t10:52:37 +0200", "2003-07-01 10:52:37.000", "+0200"},
      {"Tue, 1 Jul 2003 10:52:37\t+0200", "2003-07-01 10:52:37.000", "+0200"},
      {"Tue,\t1\tJul\t2003\t10:52:37\t+0200", "2003-07-01 10:52:37.000", "+0200"},
      {"Tue\t1 Jul 2003 10:52:37 GMT", "2003-07-01 10:52:37.000", "GMT"},
      // SOUND: a leap second is the last instant of its minute (literally refused).
      {"Wed, 31 Dec 2008 23:59:60 +0000", "2008-12-31 23:59:59.999", "+0000"},
      {"2008-12-31T23:59:60Z", "2008-12-31 23:59:59.999", "Z"},
      // Not dates.
      {"", "0", ""},
      {"   ", "0", ""},
      {"garbage", "0", ""},
      {"Sun", "0", ""},
      {"32 Nov 1994 08:49:37", "0", ""},
      {"06 Foo 1994 08:49:37", "0", ""},
      {"29 Feb 1993", "0", ""},
      {"06 Nov 1994 25:00:00", "0", ""},
      {"06 Nov 1994 08:60:00", "0", ""},
      {"1994-13-01", "0", ""},
      {"1994-11-06T24:00Z", "0", ""},
      {"1994-11-06T08:49:37.Z", "0", ""},
      // A day that is not a number counts as the first.
      {"xx Nov 1994", "1994-11-01 00:00:00.000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Show(StrInternetToDateTime(c.Text)), c.Value);
    EXPECT_EQ(GetGMTOffsetStr(c.Text), c.Rest);
  }
}

TEST(PxDates, HostileTextIsReadSafely) {
  // Long runs of the characters the reader looks for must neither crash nor loop.
  for (std::string piece : {"-", " ", ":", ".", "1", "Sun, ", "AM", "-1 "}) {
    std::string text;
    while (text.size() < 100000) text += piece;
    SCOPED_TRACE(piece);
    EXPECT_EQ(StrInternetToDateTime(text), 0);
    EXPECT_EQ(GMTToLocalDateTime(text), 0);
    EXPECT_EQ(CookieStrToLocalDateTime(text), 0);
  }
  // Embedded NUL and bytes above 0x7F.
  EXPECT_EQ(StrInternetToDateTime(std::string("06 Nov\0 1994", 12)), 0);
  EXPECT_EQ(StrInternetToDateTime("06 \xFF\xC3 1994"), 0);
}

TEST(PxDates, ZoneOffsets) {
  const struct {
    const char* Zone;
    int Minutes;
  } cases[] = {
      {"+0530", 330},
      {"+05:30", 330},
      {"-08", -480},
      {"+05", 300},
      {"-0000", 0},
      {"PST", -480},
      {"pdt", -420},
      {"GMT", 0},
      {"UT", 0},
      {"UTC", 0},
      {"Z", 0},
      {"XYZ", 0},
      {"ACDT", 630},
      {"NPT", 345},
      {"HAT", -150},
      {"ChST", 600},
      {"CHST", 600},
      {"IST", 60},
      {"AMST", -180},
      {"MSK", 180},
      {"  +0100 (CET)", 60},
      {"", 0},
      {"+5", 0},
      {"+2400", 0},
      {"+0160", 0},
      {"+05:3", 0},
      {"+0a00", 0},
      {"ABCDEFGH", 0},
      {"A", 60},
      // SOUND: the RFC 5322 zones take their RFC offsets (the table's first pairs: EST +1100,
      // EDT +1100, CST +1030, CDT +1030).
      {"EST", -300},
      {"EDT", -240},
      {"CST", -360},
      {"CDT", -300},
      {"MST", -420},
      {"MDT", -360},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Zone);
    EXPECT_EQ(std::lround(GmtOffsetStrToDateTime(c.Zone) * 1440), c.Minutes);
  }
}

TEST(PxDates, LocalTimeAppliesTheZone) {
  TzGuard tz("Asia/Kolkata");
  EXPECT_EQ(Show(GMTToLocalDateTime("Sun, 06 Nov 1994 08:49:37 GMT")), "1994-11-06 14:19:37.000");
  EXPECT_EQ(Show(GMTToLocalDateTime("1994-11-06T08:49:37.250+02:00")), "1994-11-06 12:19:37.250");
  EXPECT_EQ(Show(GMTToLocalDateTime("Sun, 06 Nov 1994 08:49:37 EST")), "1994-11-06 19:19:37.000");
  EXPECT_EQ(Show(GMTToLocalDateTime("Sun Nov  6 08:49:37 1994")), "1994-11-06 14:19:37.000");
  EXPECT_EQ(GMTToLocalDateTime("not a date"), 0);
  EXPECT_EQ(std::lround(TimeZoneBias() * 1440), -330);
}

// SOUND: before 1899-12-30 the zone moves the time the right way (literally 07:36, 02:36 and
// 01:30: the offset went the other way).
TEST(PxDates, LocalTimeBeforeTheEpochOfTDateTime) {
  TzGuard tz("UTC");
  EXPECT_EQ(Show(GMTToLocalDateTime("Sun, 6 Jan 1889 06:36:00 +0100")), "1889-01-06 05:36:00.000");
  EXPECT_EQ(Show(GMTToLocalDateTime("Sun, 6 Jan 1889 06:36:00 -0400")), "1889-01-06 10:36:00.000");
  EXPECT_EQ(Show(GMTToLocalDateTime("Sun, 6 Jan 1889 00:30:00 +0100")), "1889-01-05 23:30:00.000");
}

TEST(PxDates, ReadsWhatTheSystemDateWritersWrite) {
  // Noon local time on days spread over the years, so that no value falls in a clock change.
  for (const char* zone : {"America/New_York", "Australia/Sydney", "Asia/Kolkata"}) {
    TzGuard tz(zone);
    for (int i = 0; i < 400; ++i) {
      TDateTime local = EncodeDateTime(1971, 1, 1, 12, 34, 56, 0) + i * 113;
      SCOPED_TRACE(std::string(zone) + " " + Show(local));
      EXPECT_EQ(Show(GMTToLocalDateTime(LocalDateTimeToHttpStr(local))), Show(local));
      EXPECT_EQ(Show(GMTToLocalDateTime(LocalDateTimeToGMT(local, false))), Show(local));
      EXPECT_EQ(Show(GMTToLocalDateTime(LocalDateTimeToGMT(local, true))), Show(local));
      EXPECT_EQ(Show(GMTToLocalDateTime(DateTimeGMTToImapStr(local))), Show(local));
      EXPECT_EQ(Show(CookieStrToLocalDateTime(LocalDateTimeToCookieStr(local, true))), Show(local));
      EXPECT_EQ(Show(CookieStrToLocalDateTime(LocalDateTimeToCookieStr(local, false))),
                Show(local));
    }
  }
}

TEST(PxDates, MonthAndDayNames) {
  const struct {
    const char* Text;
    int Month;
  } months[] = {
      {"JAN", 1},
      {"jan", 1},
      {"January", 1},
      {"SEPT", 9},
      {"JUI", 7},
      {"MAI", 5},
      {"Mai", 5},
      {"MRT", 3},
      {"AB", 4},
      {"SET", 9},
      {"MAREC", 3},
      {"JUNJI", 6},
      {"AVGUST", 8},
      {"SEPTIEMBRE", 9},
      // Accented letters in either case.
      {"J\xC3\x84N", 1},
      {"j\xC3\xA4n", 1},
      {"J\xC3\xA4n", 1},
      {"m\xC3\xA4rz", 3},
      {"f\xC3\xA9v", 2},
      {"F\xC3\x89VRIER", 2},
      {"f\xC3\xA9vrier", 2},
      {"ao\xC3\xBB", 8},
      {"Ao\xC3\xBBt", 8},
      {"d\xC3\xA9"
       "c",
       12},
      {"D\xC3\xA9"
       "cembre",
       12},
      {"M\xC3\xA4r", 3},  // German, as ls writes it
      // Not month names.
      {"", 0},
      {"JA", 0},
      {"Janu", 0},
      {"xyz", 0},
      {"JAN ", 0},
      {"f\xC3\xA9", 0},
      {"fev", 0},
      {"SEPTIEMBREXX", 0},
      {"SEPTIEMBREXXYYZZ", 0},
      {"J\xC3", 0},
  };
  for (const auto& c : months) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(StrToMonth(c.Text), c.Month);
  }
  const struct {
    const char* Text;
    int Day;
  } days[] = {{"SUN", 1},    {"sun", 1}, {"Mon", 2}, {"fri", 6}, {"SAT", 7},
              {"Sunday", 0}, {"SU", 0},  {"", 0},    {"XYZ", 0}};
  for (const auto& c : days) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(StrToDay(c.Text), c.Day);
  }
  EXPECT_EQ(wdays[1], "Sun");
  EXPECT_EQ(wdays[7], "Sat");
  EXPECT_EQ(monthnames[1], "Jan");
  EXPECT_EQ(monthnames[12], "Dec");
}

TEST(PxDates, CookieDates) {
  TzGuard tz("UTC");
  const struct {
    const char* Text;
    const char* Value;
  } cases[] = {
      {"Wed, 09 Jun 2021 10:18:14 GMT", "2021-06-09 10:18:14.000"},
      {"09-Jun-21 10:18:14", "2021-06-09 10:18:14.000"},
      {"Wednesday, 09-Jun-21 10:18:14 GMT", "2021-06-09 10:18:14.000"},
      {"Wed Jun  9 10:18:14 2021", "2021-06-09 10:18:14.000"},
      {"10:18:14 09 Jun 2021", "2021-06-09 10:18:14.000"},
      {"Wed,\t09 JUNE 2021 10:18:14GMT", "2021-06-09 10:18:14.000"},
      {"09 06 2021 10:18:14", "2021-06-09 10:18:14.000"},
      {"Wed Jun 09 2021 10:18:14 GMT+0000 (UTC)", "2021-06-09 10:18:14.000"},
      {"09 Jun 69 10:18:14", "2069-06-09 10:18:14.000"},
      {"09 Jun 70 10:18:14", "1970-06-09 10:18:14.000"},
      {"09 Jun 1969 10:18:14", "1969-06-09 10:18:14.000"},
      {"Jun 2021 10:18:14", "0"},  // no day
      {"09 Jun 10:18:14", "0"},    // no year
      {"09 Jun 2021", "0"},        // no time
      {"", "0"},
      {"32 Jun 2021 10:18:14", "0"},
      {"00 Jun 2021 10:18:14", "0"},
      {"09 Jun 1600 10:18:14", "0"},
      {"09 Jun 2021 24:00:00", "0"},
      {"09 Jun 2021 10:60:00", "0"},
      {"09 Jun 2021 10:18:60", "0"},
      {"09 13 2021 10:18:14", "0"},
      {"31 Feb 2021 10:18:14", "0"},
      // A number after a year would name the month of an ISO date in the wrong order.
      {"2021-06-09 10:18:14", "0"},
      // SOUND: a token with a third digit is tried as the next field (literally 0).
      {"2021 Jun 09 10:18:14", "2021-06-09 10:18:14.000"},

  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Show(CookieStrToLocalDateTime(c.Text)), c.Value);
  }
}

TEST(PxDates, CookieDatesAreLocalTime) {
  TzGuard tz("Australia/Sydney");
  EXPECT_EQ(Show(CookieStrToLocalDateTime("Wed, 09 Jun 2021 10:18:14 GMT")),
            "2021-06-09 20:18:14.000");
}

TEST(PxDates, FTPStamps) {
  const struct {
    const char* Text;
    const char* Value;
  } cases[] = {
      {"20200102030405", "2020-01-02 03:04:05.000"},
      {"20200102030405.123", "2020-01-02 03:04:05.123"},
      {"20200102030405.abc", "2020-01-02 03:04:05.000"},
      {"", "0"},
      // SOUND: fractions are fractions (literally ".5" is 5 ms and ".1234" raises).
      {"20200102030405.5", "2020-01-02 03:04:05.500"},
      {"20200102030405.1234", "2020-01-02 03:04:05.123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Show(FTPMLSToGMTDateTime(c.Text)), c.Value);
  }
  EXPECT_THROW(FTPMLSToGMTDateTime("20201302030405"), EConvertError);
  EXPECT_THROW(FTPMLSToGMTDateTime("20200102250405"), EConvertError);
  EXPECT_THROW(FTPMLSToGMTDateTime("2020"), EConvertError);

  TDateTime value = FTPMLSToGMTDateTime("20200102030405.123");
  EXPECT_EQ(FTPGMTDateTimeToMLS(value, true), "20200102030405.123");
  EXPECT_EQ(FTPGMTDateTimeToMLS(value, false), "20200102030405");
  EXPECT_EQ(FTPGMTDateTimeToMLS(EncodeDateTime(2020, 1, 2, 3, 4, 5, 0), true), "20200102030405");
  EXPECT_EQ(FTPGMTDateTimeToMLS(EncodeDateTime(2020, 1, 2, 3, 4, 5, 5), true),
            "20200102030405.005");
  EXPECT_EQ(FTPGMTDateTimeToMLS(EncodeDateTime(999, 1, 2, 3, 4, 5, 0), false), "09990102030405");

  TzGuard tz("America/New_York");
  EXPECT_EQ(Show(FTPMLSToLocalDateTime("20200702030405")), "2020-07-01 23:04:05.000");
  EXPECT_EQ(FTPMLSToLocalDateTime(""), 0);
  EXPECT_EQ(FTPLocalDateTimeToMLS(EncodeDateTime(2020, 7, 1, 23, 4, 5, 0), false),
            "20200702030405");
  EXPECT_EQ(FTPLocalDateTimeToMLS(EncodeDateTime(2020, 1, 1, 23, 4, 5, 7), true),
            "20200102040405.007");
}

TEST(PxDates, CompareDateTime) {
  TDateTime a = EncodeDateTime(2020, 3, 1, 10, 20, 30, 400);
  EXPECT_EQ(CompareDateTime(a, a + 0.0001 / 86400000.0 * 1000), 0);  // a tenth of a millisecond
  EXPECT_EQ(CompareDateTime(a, EncodeDateTime(2019, 12, 31, 0, 0, 0, 0)), 1);
  EXPECT_EQ(CompareDateTime(a, EncodeDateTime(2020, 1, 31, 23, 0, 0, 0)), 2);
  EXPECT_EQ(CompareDateTime(a, EncodeDateTime(2020, 3, 1, 10, 20, 30, 900)), -500);
  EXPECT_EQ(CompareDateTime(EncodeDateTime(2020, 3, 1, 10, 20, 30, 0), a), -400);
}

TEST(PxDates, UnixSeconds) {
  EXPECT_EQ(PxGlobalProtocols::DateTimeToUnix(EncodeDate(1970, 1, 2)), 86400);
  EXPECT_EQ(PxGlobalProtocols::DateTimeToUnix(UNIXSTARTDATE), 0);
  EXPECT_EQ(PxGlobalProtocols::DateTimeToUnix(EncodeDate(1969, 12, 31)), -86400);
  EXPECT_EQ(PxGlobalProtocols::DateTimeToUnix(UNIXSTARTDATE + 1.4 / 86400),
            1);  // to the nearest second
  EXPECT_EQ(PxGlobalProtocols::DateTimeToUnix(UNIXSTARTDATE + 1.6 / 86400), 2);
  EXPECT_EQ(PxGlobalProtocols::DateTimeToUnix(UNIXSTARTDATE - 0.6 / 86400), -1);
  // SOUND: 64 bits (literally a 32-bit result that overflows after 2038-01-19 03:14:07).
  EXPECT_EQ(PxGlobalProtocols::DateTimeToUnix(EncodeDateTime(2038, 1, 19, 3, 14, 8, 0)),
            2147483648LL);
  EXPECT_EQ(PxGlobalProtocols::DateTimeToUnix(EncodeDate(2100, 1, 1)), 4102444800LL);
  EXPECT_EQ(PxGlobalProtocols::DateTimeToUnix(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(PxGlobalProtocols::DateTimeToUnix(1e300), std::numeric_limits<std::int64_t>::max());

  EXPECT_EQ(UnixDateTimeToDateTime(0), 25569.0);
  EXPECT_EQ(Show(UnixDateTimeToDateTime(4294967295u)), "2106-02-07 06:28:15.000");
  EXPECT_EQ(PxGlobalProtocols::DateTimeToUnix(UnixDateTimeToDateTime(4294967295u)), 4294967295LL);
}

TEST(PxDates, CurrentYear) {
  int year, month, day;
  DecodeDate(Now(), year, month, day);
  EXPECT_EQ(PraxoCurrentYear(), year);
}

}  // namespace
}  // namespace Praxo
