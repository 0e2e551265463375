// Dates and times: TDateTime is the count of days since 1899-12-30 with the time of day as
// fraction, local time unless a caller says UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace Praxo {

using TDateTime = double;

inline constexpr int HoursPerDay = 24;
inline constexpr int MinsPerHour = 60;
inline constexpr int SecsPerMin = 60;
inline constexpr int MSecsPerSec = 1000;
inline constexpr int MinsPerDay = HoursPerDay * MinsPerHour;
inline constexpr int SecsPerHour = SecsPerMin * MinsPerHour;
inline constexpr int SecsPerDay = MinsPerDay * SecsPerMin;
inline constexpr std::int64_t MSecsPerDay = std::int64_t(SecsPerDay) * MSecsPerSec;
/// Days from 0001-01-01 to 1899-12-30, and from 1899-12-30 to 1970-01-01.
inline constexpr int DateDelta = 693594;
inline constexpr int UnixDateDelta = 25569;
inline constexpr TDateTime OneHour = 1.0 / HoursPerDay;
inline constexpr TDateTime OneMinute = 1.0 / MinsPerDay;
inline constexpr TDateTime OneSecond = 1.0 / SecsPerDay;
inline constexpr TDateTime OneMillisecond = 1.0 / MSecsPerDay;

bool IsLeapYear(int year) noexcept;
/// Days of the month of that year (0 for an invalid month).
int DaysInAMonth(int year, int month) noexcept;
int DaysInMonth(TDateTime value);

/// Years 1-9999. The Try forms report an invalid date or time; the others raise EConvertError.
bool TryEncodeDate(int year, int month, int day, TDateTime& result) noexcept;
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) noexcept;
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
/// Date and time of day combined as the platform does for dates before 1899-12-30 (whose day
/// count is negative while the time still counts forward).
TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept;

/// Decoding rounds to the millisecond.
void DecodeDate(TDateTime value, int& year, int& month, int& day) noexcept;
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) noexcept;
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) noexcept;
/// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value) noexcept;
/// The date part (the day count) and the time part (the fraction).
TDateTime DateOf(TDateTime value) noexcept;
TDateTime TimeOf(TDateTime value) noexcept;

/// The clock, local time of the process's time zone (TZ) and UTC.
TDateTime Now();
TDateTime Date();
TDateTime Time();
TDateTime NowUTC();

/// Bridges to UTC clock values.
TDateTime TimePointToDateTime(std::chrono::system_clock::time_point utc) noexcept;
std::chrono::system_clock::time_point DateTimeToTimePoint(TDateTime utc) noexcept;
/// Seconds since 1970-01-01 UTC; when the TDateTime side is local time, the process's time zone
/// converts.
std::int64_t DateTimeToUnix(TDateTime value, bool inputIsUTC = true);
TDateTime UnixToDateTime(std::int64_t seconds, bool returnUTC = true);

/// Local time <-> UTC with the offset in force at that moment (not the offset of now). A local
/// time that falls in the gap of a forward change is read as the offset before the change.
TDateTime LocalToUTC(TDateTime local);
TDateTime UTCToLocal(TDateTime utc);
/// Minutes east of UTC in force at that local time.
int UTCOffsetMinutes(TDateTime local);
/// Seconds east of UTC in force at a moment (seconds since 1970-01-01 UTC).
long UTCOffsetSecondsAt(std::int64_t unixSeconds);
/// Seconds since 1970-01-01 UTC of a local wall-clock time given as seconds whose UTC fields are
/// the local ones. A time that a backward change makes occur twice is its first occurrence; one
/// in the gap of a forward change is read with the offset before the change. Every local-time
/// conversion goes through these two: the zone is read once and then only localtime_r is
/// called, which neither re-reads it nor writes shared state, so that threads convert at once.
std::int64_t LocalSecondsToUnix(std::int64_t localSeconds);

/// English day and month names.
extern const char* const ShortDayNames[7];
extern const char* const LongDayNames[7];
extern const char* const ShortMonthNames[12];
extern const char* const LongMonthNames[12];

/// Formats with the platform's tokens:
///   d dd ddd dddd ddddd dddddd    day, two-digit day, short and long day name, short and long date
///   m mm mmm mmmm                 month (minutes right after an hour token), names
///   yy yyyy                       two- and four-digit year
///   h hh  n nn  s ss  z zzz       hour (12-hour when an AM/PM token follows), minute, second, msec
///   t tt c                        short time, long time, short date and (unless 0:00) long time
///   am/pm a/p ampm                "am"/"pm" in the case written, "a"/"p", "AM"/"PM"
///   "..." '...'                   literal text
///   /  :                          date and time separators ("/" and ":")
/// Short date "yyyy-mm-dd", long date "dddd, mmmm d, yyyy", short time "hh:nn", long time
/// "hh:nn:ss". Other characters are copied.
std::string FormatDateTime(std::string_view format, TDateTime value);
/// "yyyy-mm-dd hh:nn:ss", "yyyy-mm-dd", "hh:nn:ss".
std::string DateTimeToStr(TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);

}  // namespace Praxo
