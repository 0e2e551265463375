/*
 * Changes a date mostly by way of a running day count: DayNumber turns the year and day of the
 * year into one number, ShiftDays adds to it, and SetDayNumber splits the sum again. Changes to
 * the time of day go through ShiftMilliseconds, which passes whole days on to ShiftDays.
 * FIsLeapYear is derived from FYear, and the month lengths and the day limit depend on it, so code
 * that writes FYear must refresh it before using them. The readers of text, DOS and TDateTime
 * values start from Zero and build the stamp up, so the order of their steps matters.
 */
#include "Protocols/support/PxDateTimeStamp.h"

#include <algorithm>
#include <cstdlib>

#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "rtl/PxConvert.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxFormat.h"

namespace Praxo {
namespace {

// C++ division truncates toward zero, so an inexact quotient of operands with different signs is
// lowered by one: FloorDiv(-1, 7) is -1, and FloorMod(-1, 7) is then 6. With a positive divisor
// the remainder is never negative, which the weekday and beat calculations need for dates before
// year 1 and for zone offsets.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
  return a - FloorDiv(a, b) * b;
}

// The leap rule on the stamp's own year numbers (year -4 is a leap year, year -1 is not).
bool LeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days in the first n years counted from either side of the missing year 0 (the leap rule is
// symmetric: year -k is a leap year exactly when year k is).
std::int64_t DaysInYears(std::int64_t n) {
  // For n = 400 this gives 146000 + 100 - 4 + 1 = 146097, the length of a full leap cycle.
  return 365 * n + n / 4 - n / 100 + n / 400;
}

// The month must be 1 to 12, as it indexes the table directly; the bool adds one day to February
// of a leap year.
int MonthLength(int month, bool leap) {
  return PxDaysInMonth[month] + (month == 2 && leap);
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A run of digits as a count; values too large for one are held at its maximum.
std::uint32_t DigitsValue(std::string_view s) {
  std::uint64_t v = 0;
  // Holding the value at the limit after each digit keeps v * 10 + 9 well inside 64 bits, however
  // long the run of digits is.
  for (char c : s) v = std::min<std::uint64_t>(v * 10 + (c - '0'), 0xFFFFFFFFu);
  return static_cast<std::uint32_t>(v);
}

// A run of digits as an int count, held at the largest int.
int IntValue(std::string_view digits) {
  return static_cast<int>(std::min<std::uint32_t>(DigitsValue(digits), 0x7FFFFFFF));
}

// Cuts text at the first c (all of it when c does not occur).
std::string_view CutAt(std::string_view& text, char c) {
  std::size_t p = text.find(c);
  std::string_view part = text.substr(0, p);
  // A separator at the very end and no separator at all both leave text empty, so callers cannot
  // tell "10:" from "10" afterwards.
  text = p == std::string_view::npos ? std::string_view() : text.substr(p + 1);
  return part;
}

}  // namespace

TPxDateTimeStamp::TPxDateTimeStamp() {
  Zero();
}

// --- fields ---

void TPxDateTimeStamp::SetYear(int value) {
  FYear = value == 0 ? 1 : value;
  // The leap flag has to be renewed before ClampDay, which takes the length of the year from it.
  FIsLeapYear = LeapYear(FYear);
  ClampDay();
}

void TPxDateTimeStamp::SetDay(int value) {
  if (value <= 0) {
    FDay = 1;
    return;
  }
  // Day 0 is the day before 1 January, so shifting by value lands on that day of the year and
  // carries any excess: 366 in a common year becomes 1 January of the next year.
  FDay = 0;
  ShiftDays(value);
}

void TPxDateTimeStamp::SetSecond(int value) {
  // Clears the whole second of the day, hours and minutes included, and keeps the milliseconds. A
  // value of 90000 moves to the next day at 01:00:00.
  FSecond = 0;
  ShiftMilliseconds(std::int64_t(value) * 1000);
}

void TPxDateTimeStamp::SetMillisecond(int value) {
  FMillisecond = 0;
  ShiftMilliseconds(value);
}

void TPxDateTimeStamp::SetTimeZone(int value) {
  FTimeZone = value;
}

void TPxDateTimeStamp::Zero() {
  ZeroDate();
  ZeroTime();
  FTimeZone = 0;
}

void TPxDateTimeStamp::ZeroDate() {
  SetYear(1);
  FDay = 1;
}

void TPxDateTimeStamp::ZeroTime() {
  FSecond = 0;
  FMillisecond = 0;
}

void TPxDateTimeStamp::SetFromTTimeStamp(const TPxDateTimeStamp& other) {
  FYear = other.FYear;
  FDay = other.FDay;
  FSecond = other.FSecond;
  FMillisecond = other.FMillisecond;
  FTimeZone = other.FTimeZone;
  FIsLeapYear = other.FIsLeapYear;
}

void TPxDateTimeStamp::SetFromTDateTime(TDateTime value) {
  // Decoding yields month and day, while the stamp stores a day of the year, so the lengths of the
  // earlier months are added: 5 March 2017 is 5 + 31 + 28 = 64. SetYear must come before that
  // loop, which reads the leap flag. The time zone ends up as 0.
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  Zero();
  SetYear(year);
  int dayOfYear = day;
  for (int m = 1; m < month; ++m) dayOfYear += MonthLength(m, FIsLeapYear);
  FDay = dayOfYear;
  FSecond = hour * 3600 + minute * 60 + second;
  FMillisecond = msec;
}

void TPxDateTimeStamp::SetFromRFC822(std::string_view value) {
  // Text that cannot be read comes back from the parser as the value 0 and is stored as that date;
  // no error tells the caller.
  SetFromTDateTime(PxGlobalProtocols::StrInternetToDateTime(value));
}

void TPxDateTimeStamp::SetFromDOSDateTime(std::uint16_t date, std::uint16_t time) {
  Zero();
  // The date word holds the year from 1980 in its top 7 bits, then 4 bits of month and 5 of day:
  // 0x4A65 is 37, 3 and 5, so 5 March 2017. The time word holds 5 bits of hour, 6 of minute and 5
  // of two-second units. Values beyond a field's range carry over, as the adders do the work.
  SetYear(1980 + (date >> 9));
  // A month or day of 0 (not a valid DOS date) counts as the first.
  int month = (date >> 5) & 0x0F;
  int day = date & 0x1F;
  if (month > 1) AddMonths(month - 1);
  if (day > 1) AddDays(day - 1);
  AddHours(time >> 11);
  AddMinutes((time >> 5) & 0x3F);
  AddSeconds(2 * (time & 0x1F));
}

void TPxDateTimeStamp::SetFromISO8601(std::string_view value) {
  // Whatever part of the text is absent or not understood keeps its value from here: 1 January of
  // year 1, midnight, zone 0.
  Zero();
  std::string_view dateText, timeText;
  std::size_t t = value.find('T');
  if (t != std::string_view::npos) {
    dateText = TrimView(value.substr(0, t));
    timeText = TrimView(value.substr(t + 1));
  } else {
    // Without a "T" the text is a date or a time: a date holds a dash, a time a colon.
    dateText = value;
    timeText = value.find(':') != std::string_view::npos ? value : std::string_view();
  }

  if (dateText.find('-') != std::string_view::npos) {
    std::string_view rest = dateText;
    std::string_view yearText = TrimView(CutAt(rest, '-'));
    // The digit test also keeps a bare time with a zone from being read as a date:
    // "10:00:00-05:00" holds a dash, but "10:00:00" before it is no year.
    if (yearText.empty() || AllDigits(yearText)) {
      // An empty year (as before a leading minus sign) raises EConvertError.
      SetYear(yearText.empty() ? StrToInt(yearText) : IntValue(yearText));
      if (!rest.empty()) {
        if (rest[0] == 'W') {  // week date "2017-W10-1" (weekday 1 = Sunday)
          std::string_view weekDay = rest.substr(1);
          std::string_view week = CutAt(weekDay, '-');
          if (AllDigits(week) && AllDigits(weekDay) && DigitsValue(week) > 0) {
            std::int64_t w = DigitsValue(week);
            std::int64_t e = DigitsValue(weekDay);
            // Weeks run from Sunday to Saturday, and week 1 is the one holding 1 January. The
            // first shift goes to the day of that week with the weekday of 1 January, the second
            // to the wanted weekday. For "2017-W10-1" the first gives day 64, already a Sunday, so
            // the second moves by 0. The result may fall in the previous year: "2018-W1-1" is 31
            // December 2017.
            FDay = 0;
            ShiftDays(7 * w - 6);
            ShiftDays(e - DayOfWeek());
          }
        } else if (rest.find('-') != std::string_view::npos) {  // calendar date "2017-03-05"
          std::string_view dayText = rest;
          std::string_view monthText = CutAt(dayText, '-');
          // SetDay sets the day of the year, so it must precede AddMonths, whose effect it would
          // otherwise discard. For "2017-03-05" day 5 plus 31 and 28 days gives day 64.
          if (AllDigits(dayText)) SetDay(IntValue(dayText));
          if (AllDigits(monthText) && DigitsValue(monthText) > 0)
            AddMonths(DigitsValue(monthText) - 1);
        } else if (AllDigits(rest)) {  // ordinal date "2017-064"
          SetDay(IntValue(rest));
        }
      }
    }
  }

  if (!timeText.empty()) {
    std::string_view rest = timeText;
    std::string_view hour = CutAt(rest, ':');
    std::string_view minute = CutAt(rest, ':');
    // The second may carry a fraction ("10.5") and a zone ("10Z", "10+02:00"); the zone is not
    // applied, but the second and its fraction are.
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    std::string_view second = rest.substr(0, digits);
    std::string_view suffix = rest.substr(digits);
    std::string_view fraction;
    if (!suffix.empty() && (suffix[0] == '.' || suffix[0] == ',')) {
      std::size_t end = 1;
      while (end < suffix.size() && suffix[end] >= '0' && suffix[end] <= '9') ++end;
      fraction = suffix.substr(1, end - 1);
      suffix = suffix.substr(end);
    }
    const bool zoneOrEnd = suffix.empty() || suffix[0] == 'Z' || suffix[0] == 'z' ||
                           suffix[0] == '+' || suffix[0] == '-';
    // Seconds followed by anything other than a fraction, a zone or the end are skipped, while the
    // minute and hour below still count. SetSecond must run before those two are added because it
    // clears the whole time of day.
    if (!second.empty() && zoneOrEnd) {
      SetSecond(IntValue(second));
      if (!fraction.empty()) {
        int ms = 0;
        // Missing digits count as zeros and digits after the third are dropped: "5" gives 500 and
        // "1239" gives 123.
        for (std::size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
        SetMillisecond(ms);
      }
    }
    if (AllDigits(minute)) AddMinutes(DigitsValue(minute));
    if (AllDigits(hour)) AddHours(DigitsValue(hour));
  }
}

// --- arithmetic ---

std::int64_t TPxDateTimeStamp::DayNumber() const {
  // The years before year 1 are counted back from its 1 January, so 31 December of year -1 is -365
  // + 365 - 1 = -1, right next to day 0.
  std::int64_t start =
      FYear > 0 ? DaysInYears(std::int64_t(FYear) - 1) : -DaysInYears(-std::int64_t(FYear));
  return start + FDay - 1;
}

void TPxDateTimeStamp::SetDayNumber(std::int64_t number) {
  std::int64_t year, day;
  if (number >= 0) {
    // The average year length gives an estimate, which the loops then correct. For number 365 the
    // estimate is year 1, whose 365 days do not reach beyond it, so the year becomes 2 and the day
    // 1.
    year = number * 400 / 146097 + 1;
    while (year > 1 && DaysInYears(year - 1) > number) --year;
    while (DaysInYears(year) <= number) ++year;
    day = number - DaysInYears(year - 1) + 1;
  } else {
    std::int64_t before = -number;  // days from the date to 1 January of year 1
    // Here k counts years back from year 1, and the loops find the smallest k whose years cover
    // the distance. For number -1 that is k = 1, giving year -1 and day 365 - 1 + 1 = 365.
    std::int64_t k = std::max<std::int64_t>(1, before * 400 / 146097);
    while (DaysInYears(k) < before) ++k;
    while (k > 1 && DaysInYears(k - 1) >= before) --k;
    year = -k;
    day = DaysInYears(k) - before + 1;
  }
  FYear = static_cast<int>(year);
  FIsLeapYear = LeapYear(FYear);
  FDay = static_cast<int>(day);
}

void TPxDateTimeStamp::ShiftMilliseconds(std::int64_t msecs) {
  std::int64_t total = std::int64_t(FSecond) * 1000 + FMillisecond + msecs;
  // Floor division keeps the remaining time within 0 to 86399999 also when moving back: one
  // millisecond before midnight is day -1 with second 86399 and millisecond 999.
  std::int64_t days = FloorDiv(total, MSecsPerDay);
  total -= days * MSecsPerDay;
  FSecond = static_cast<int>(total / 1000);
  FMillisecond = static_cast<int>(total % 1000);
  if (days != 0) ShiftDays(days);
}

// A day of the year that the year does not have (day 366 after moving to a common year) becomes
// the year's last day.
void TPxDateTimeStamp::ClampDay() {
  FDay = std::clamp(FDay, 1, DaysInYear());
}

// Keeps the day of the year, not the month and day: 1 March 2016 is day 61 and becomes 2 March
// 2017.
void TPxDateTimeStamp::AddYears(std::uint32_t count) {
  std::int64_t year = std::int64_t(FYear) + count;
  if (FYear < 0 && year >= 0) ++year;  // there is no year 0
  FYear = static_cast<int>(year);
  FIsLeapYear = LeapYear(FYear);
  ClampDay();
}

void TPxDateTimeStamp::SubtractYears(std::uint32_t count) {
  std::int64_t year = std::int64_t(FYear) - count;
  // Skips the missing year 0 going back: year 1 less 1 gives 0, which becomes -1.
  if (FYear > 0 && year <= 0) --year;
  FYear = static_cast<int>(year);
  FIsLeapYear = LeapYear(FYear);
  ClampDay();
}

void TPxDateTimeStamp::AddMonths(std::uint32_t count) {
  AddYears(count / 12);
  // The month is counted separately from the date, because a long day may overshoot: 31 January
  // 2017 plus one month is day 62, 3 March, yet a further step must use February's length.
  // ShiftDays renews the leap flag at a year end, so a later February has its right length.
  int month = MonthOfYear();
  for (std::uint32_t i = 0; i < count % 12; ++i) {
    ShiftDays(MonthLength(month, FIsLeapYear));
    month = month % 12 + 1;
  }
}

void TPxDateTimeStamp::SubtractMonths(std::uint32_t count) {
  SubtractYears(count / 12);
  int month = MonthOfYear();
  for (std::uint32_t i = 0; i < count % 12; ++i) {
    // Going back, the length that counts is that of the month being entered, so the month is
    // stepped before the shift: 5 March less 28 days is 5 February in a common year.
    month = month == 1 ? 12 : month - 1;
    ShiftDays(-MonthLength(month, FIsLeapYear));
  }
}

void TPxDateTimeStamp::AddWeeks(std::uint32_t count) {
  // Widened to 64 bits before multiplying, since a large count times 7 would wrap in 32 bits.
  ShiftDays(std::int64_t(count) * 7);
}
void TPxDateTimeStamp::AddDays(std::uint32_t count) {
  ShiftDays(count);
}
void TPxDateTimeStamp::AddHours(std::uint32_t count) {
  // Whole days are moved first and the remainder as milliseconds, so 25 hours is one day and
  // 3600000 ms. The minute and second versions split their counts the same way.
  ShiftDays(count / 24);
  ShiftMilliseconds(std::int64_t(count % 24) * 3600000);
}
void TPxDateTimeStamp::AddMinutes(std::uint32_t count) {
  ShiftDays(count / 1440);
  ShiftMilliseconds(std::int64_t(count % 1440) * 60000);
}
void TPxDateTimeStamp::AddSeconds(std::uint32_t count) {
  ShiftDays(count / 86400);
  ShiftMilliseconds(std::int64_t(count % 86400) * 1000);
}
void TPxDateTimeStamp::AddMilliseconds(std::uint32_t count) {
  ShiftMilliseconds(count);
}

void TPxDateTimeStamp::SubtractWeeks(std::uint32_t count) {
  // The unsigned count is made signed and 64 bits wide before it is negated; negating it as it
  // stands would wrap to a large positive number.
  ShiftDays(-std::int64_t(count) * 7);
}
void TPxDateTimeStamp::SubtractDays(std::uint32_t count) {
  ShiftDays(-std::int64_t(count));
}
void TPxDateTimeStamp::SubtractHours(std::uint32_t count) {
  ShiftDays(-std::int64_t(count / 24));
  ShiftMilliseconds(-std::int64_t(count % 24) * 3600000);
}
void TPxDateTimeStamp::SubtractMinutes(std::uint32_t count) {
  ShiftDays(-std::int64_t(count / 1440));
  ShiftMilliseconds(-std::int64_t(count % 1440) * 60000);
}
void TPxDateTimeStamp::SubtractSeconds(std::uint32_t count) {
  ShiftDays(-std::int64_t(count / 86400));
  ShiftMilliseconds(-std::int64_t(count % 86400) * 1000);
}
void TPxDateTimeStamp::SubtractMilliseconds(std::uint32_t count) {
  ShiftMilliseconds(-std::int64_t(count));
}

void TPxDateTimeStamp::AddTPxDateTimeStamp(const TPxDateTimeStamp& other) {
  // A year count before year 1 moves the other way.
  if (other.FYear >= 0)
    AddYears(static_cast<std::uint32_t>(other.FYear));
  else
    SubtractYears(static_cast<std::uint32_t>(-std::int64_t(other.FYear)));
  // The fields are taken as amounts, not as a distance from the start of the calendar: adding a
  // freshly zeroed stamp to 1 January 2017 moves it one year and one day, to 2 January 2018. The
  // other stamp's time zone plays no part.
  AddDays(static_cast<std::uint32_t>(other.FDay));
  AddSeconds(static_cast<std::uint32_t>(other.FSecond));
  AddMilliseconds(static_cast<std::uint32_t>(other.FMillisecond));
}

void TPxDateTimeStamp::AddTTimeStamp(const TPxDateTimeStamp& other) {
  AddTPxDateTimeStamp(other);
}

void TPxDateTimeStamp::SubtractTPxDateTimeStamp(const TPxDateTimeStamp& other) {
  if (other.FYear >= 0)
    SubtractYears(static_cast<std::uint32_t>(other.FYear));
  else
    AddYears(static_cast<std::uint32_t>(-std::int64_t(other.FYear)));
  SubtractDays(static_cast<std::uint32_t>(other.FDay));
  SubtractSeconds(static_cast<std::uint32_t>(other.FSecond));
  SubtractMilliseconds(static_cast<std::uint32_t>(other.FMillisecond));
}

void TPxDateTimeStamp::SubtractTTimeStamp(const TPxDateTimeStamp& other) {
  SubtractTPxDateTimeStamp(other);
}

void TPxDateTimeStamp::SubtractTDateTime(TDateTime value) {
  // The value is split into calendar fields first, so its year, day of the year and time are
  // subtracted as counts, not its number of days as a TDateTime.
  TPxDateTimeStamp other;
  other.SetFromTDateTime(value);
  SubtractTPxDateTimeStamp(other);
}

void TPxDateTimeStamp::AddTDateTime(TDateTime) {}

// --- derived fields ---

TDateTime TPxDateTimeStamp::AsTDateTime() const {
  return ComposeDateTime(EncodeDate(FYear, MonthOfYear(), DayOfMonth()),
                         EncodeTime(HourOf24Day(), MinuteOfHour(), SecondOfMinute(), FMillisecond));
}

int TPxDateTimeStamp::BeatOfDay() const {
  // The day in 1000 beats, counted in UTC+1.
  std::int64_t msecs =
      std::int64_t(FSecond) * 1000 + FMillisecond + (60 - std::int64_t(FTimeZone)) * 60000;
  // Noon with zone 0 is 46800000 ms in UTC+1, which gives beat 541. The floor remainder wraps
  // times that the zone shift moves into the day before or after.
  return static_cast<int>(FloorMod(msecs, MSecsPerDay) * 1000 / MSecsPerDay);
}

int TPxDateTimeStamp::DaysInYear() const {
  return FIsLeapYear ? 366 : 365;
}
int TPxDateTimeStamp::SecondsInYear() const {
  return DaysInYear() * 86400;
}

int TPxDateTimeStamp::MonthOfYear() const {
  int day = FDay;
  int month = 1;
  // Day 64 of 2017 loses 31 and 28, leaving 5 in month 3; DayOfMonth takes off the same lengths
  // and returns that 5.
  while (month < 12 && day > MonthLength(month, FIsLeapYear))
    day -= MonthLength(month++, FIsLeapYear);
  return month;
}

int TPxDateTimeStamp::DayOfMonth() const {
  int day = FDay;
  for (int month = 1; month < MonthOfYear(); ++month) day -= MonthLength(month, FIsLeapYear);
  return day;
}

int TPxDateTimeStamp::DayOfWeek() const {
  // 1 January of year 1 was a Monday; the count runs on across the missing year 0.
  return static_cast<int>(FloorMod(DayNumber() + 1, 7)) + 1;
}

std::string TPxDateTimeStamp::DayOfWeekName() const {
  return std::string(PxDayNames[DayOfWeek()]);
}
std::string TPxDateTimeStamp::DayOfWeekShortName() const {
  return std::string(PxDayShortNames[DayOfWeek()]);
}
std::string TPxDateTimeStamp::MonthName() const {
  return std::string(PxMonthNames[MonthOfYear()]);
}
std::string TPxDateTimeStamp::MonthShortName() const {
  return std::string(PxMonthShortNames[MonthOfYear()]);
}

int TPxDateTimeStamp::HourOf24Day() const {
  return FSecond / 3600;
}
int TPxDateTimeStamp::HourOf12Day() const {
  int hour = HourOf24Day();
  return hour < 13 ? hour : hour - 12;
}
bool TPxDateTimeStamp::IsMorning() const {
  return FSecond <= 43201;
}
int TPxDateTimeStamp::MinuteOfDay() const {
  return FSecond / 60;
}
int TPxDateTimeStamp::MinuteOfHour() const {
  return MinuteOfDay() % 60;
}
int TPxDateTimeStamp::SecondOfMinute() const {
  return FSecond % 60;
}
// Truncates toward zero, so -90 gives -1 here and 30 from TimeZoneMinutes, but -30 gives 0 and its
// sign is lost.
int TPxDateTimeStamp::TimeZoneHour() const {
  return FTimeZone / 60;
}
int TPxDateTimeStamp::TimeZoneMinutes() const {
  return std::abs(FTimeZone) % 60;
}

int TPxDateTimeStamp::WeekOfYear() const {
  // The weekday of 1 January, found by taking the days since then off the day number. With it, day
  // 64 of 2017 is (1 + 64 - 2) / 7 + 1 = week 10, matching the week dates that SetFromISO8601
  // reads. The first and last weeks may be partial, so the result can reach 54.
  int firstDayOfWeek = static_cast<int>(FloorMod(DayNumber() - (FDay - 1) + 1, 7)) + 1;
  return (firstDayOfWeek + FDay - 2) / 7 + 1;
}

// --- text forms ---

std::string TPxDateTimeStamp::AsTimeOfDay() const {
  return PraxoFormat("%.2d:%.2d:%.2d", {HourOf24Day(), MinuteOfHour(), SecondOfMinute()});
}

std::string TPxDateTimeStamp::AsISO8601Calendar() const {
  // Month and day are written without leading zeros, as in "2017-3-5T10:20:30", which
  // SetFromISO8601 reads back. Milliseconds and the zone are left out.
  return PraxoFormat("%d-%d-%dT%s", {FYear, MonthOfYear(), DayOfMonth(), AsTimeOfDay()});
}

std::string TPxDateTimeStamp::AsISO8601Ordinal() const {
  return PraxoFormat("%d-%dT%s", {FYear, FDay, AsTimeOfDay()});
}

std::string TPxDateTimeStamp::AsISO8601Week() const {
  return PraxoFormat("%d-W%d-%dT%s", {FYear, WeekOfYear(), DayOfWeek(), AsTimeOfDay()});
}

std::string TPxDateTimeStamp::AsRFC822() const {
  return PraxoFormat("%s, %d %s %d %s %s", {DayOfWeekShortName(), DayOfMonth(), MonthShortName(),
                                            FYear, AsTimeOfDay(), TimeZoneAsString()});
}

std::string TPxDateTimeStamp::TimeZoneAsString() const {
  // The sign is the zone's own, also for zones less than an hour west of UTC ("-0030").
  return PraxoFormat("%s%.2d%.2d",
                     {FTimeZone < 0 ? "-" : "+", std::abs(TimeZoneHour()), TimeZoneMinutes()});
}

}  // namespace Praxo
