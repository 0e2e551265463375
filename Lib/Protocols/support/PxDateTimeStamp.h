// A point in time held as a year, a day of the year, a second of the day, a millisecond and a
// time zone, with calendar arithmetic by unit, the calendar fields derived from it and its text
// forms (ISO 8601 calendar, ordinal and week dates, RFC 822, time of day, zone, "beat" of day).
//
// The calendar is the Gregorian one extended backwards without a year 0: year 1 follows year -1.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/PxDateTime.h"
#include "system/PxComponent.h"

namespace Praxo {

enum class TDays { TDaySun, TDayMon, TDayTue, TDayWed, TDayThu, TDayFri, TDaySat };
enum class TMonths {
  TMthJan,
  TMthFeb,
  TMthMar,
  TMthApr,
  TMthMay,
  TMthJun,
  TMthJul,
  TMthAug,
  TMthSep,
  TMthOct,
  TMthNov,
  TMthDec
};

/// Month lengths (February of a common year), indexed 1 to 12; entry 0 is 0.
inline constexpr std::array<int, 13> PxDaysInMonth = {0,  31, 28, 31, 30, 31, 30,
                                                      31, 31, 30, 31, 30, 31};
/// Names indexed 1 to 12 (months) and 1 (Sunday) to 7 (days); entry 0 is empty.
inline constexpr std::array<std::string_view, 13> PxMonthNames = {
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};
inline constexpr std::array<std::string_view, 13> PxMonthShortNames = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
inline constexpr std::array<std::string_view, 8> PxDayNames = {
    "", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
inline constexpr std::array<std::string_view, 8> PxDayShortNames = {"",    "Sun", "Mon", "Tue",
                                                                    "Wed", "Thu", "Fri", "Sat"};

class TPxDateTimeStamp : public TPxBaseComponent {
 public:
  TPxDateTimeStamp();

  /// Fields.
  int Year() const { return FYear; }
  int Day() const { return FDay; }
  int Second() const { return FSecond; }
  int Millisecond() const { return FMillisecond; }
  int TimeZone() const { return FTimeZone; }  ///< minutes east of UTC
  bool IsLeapYear() const { return FIsLeapYear; }

  /// Setting. SetYear(0) sets year 1. SetDay, SetSecond and SetMillisecond carry values beyond
  /// the field's range into the larger units (and negative ones borrow from them).
  void SetYear(int value);
  void SetDay(int value);
  void SetSecond(int value);
  void SetMillisecond(int value);
  void SetTimeZone(int value);

  void Zero();
  void ZeroDate();
  void ZeroTime();
  void SetFromTTimeStamp(const TPxDateTimeStamp& other);
  void SetFromTDateTime(TDateTime value);
  void SetFromRFC822(std::string_view value);  ///< the text's zone is not applied
  void SetFromDOSDateTime(std::uint16_t date, std::uint16_t time);
  void SetFromISO8601(std::string_view value);

  /// Arithmetic.
  void AddYears(std::uint32_t count);
  void AddMonths(std::uint32_t count);
  void AddWeeks(std::uint32_t count);
  void AddDays(std::uint32_t count);
  void AddHours(std::uint32_t count);
  void AddMinutes(std::uint32_t count);
  void AddSeconds(std::uint32_t count);
  void AddMilliseconds(std::uint32_t count);
  void SubtractYears(std::uint32_t count);
  void SubtractMonths(std::uint32_t count);
  void SubtractWeeks(std::uint32_t count);
  void SubtractDays(std::uint32_t count);
  void SubtractHours(std::uint32_t count);
  void SubtractMinutes(std::uint32_t count);
  void SubtractSeconds(std::uint32_t count);
  void SubtractMilliseconds(std::uint32_t count);
  /// Adds (subtracts) the other stamp's year count, then its day, second and millisecond counts.
  void AddTPxDateTimeStamp(const TPxDateTimeStamp& other);
  void AddTTimeStamp(const TPxDateTimeStamp& other);
  void SubtractTPxDateTimeStamp(const TPxDateTimeStamp& other);
  void SubtractTTimeStamp(const TPxDateTimeStamp& other);
  void SubtractTDateTime(TDateTime value);
  void AddTDateTime(TDateTime value);  ///< does nothing

  /// Derived fields.
  const TPxDateTimeStamp& AsTTimeStamp() const { return *this; }
  const TPxDateTimeStamp& GetAsTTimeStamp() const { return *this; }
  /// The stamp's date and time of day as a TDateTime (no zone conversion); EConvertError for
  /// years outside 1 to 9999.
  TDateTime AsTDateTime() const;
  int BeatOfDay() const;
  int DaysInYear() const;
  int DayOfMonth() const;
  int DayOfWeek() const;  ///< 1 = Sunday to 7 = Saturday
  std::string DayOfWeekName() const;
  std::string DayOfWeekShortName() const;
  int HourOf12Day() const;
  int HourOf24Day() const;
  bool IsMorning() const;
  int MinuteOfDay() const;
  int MinuteOfHour() const;
  int MonthOfYear() const;
  std::string MonthName() const;
  std::string MonthShortName() const;
  int SecondsInYear() const;
  int SecondOfMinute() const;
  int TimeZoneHour() const;
  int TimeZoneMinutes() const;
  int WeekOfYear() const;

  /// Text forms.
  std::string AsISO8601Calendar() const;
  std::string AsISO8601Ordinal() const;
  std::string AsISO8601Week() const;
  std::string AsRFC822() const;
  std::string AsTimeOfDay() const;
  std::string TimeZoneAsString() const;

 private:
  /// Days since 1 January of year 1 (negative before it) of the stamp's date.
  std::int64_t DayNumber() const;
  void SetDayNumber(std::int64_t number);
  void ShiftDays(std::int64_t days) { SetDayNumber(DayNumber() + days); }
  void ShiftMilliseconds(std::int64_t msecs);
  void ClampDay();

  int FYear = 1;
  int FDay = 1;
  int FSecond = 0;
  int FMillisecond = 0;
  int FTimeZone = 0;
  bool FIsLeapYear = false;
};

}  // namespace Praxo
