/*
 * Converts between TDateTime day counts, calendar fields, Unix time and text, in local time or
 * UTC. Reading a value starts with Split, which rounds it to days and milliseconds, and results
 * are put back together by ComposeDateTime, so both sides agree on how negative values carry their
 * time. Zone conversions go through whole Unix seconds and the C library's zone data, with the
 * milliseconds set aside and added back. Formatting decodes the value once per format string and
 * walks the tokens, calling itself for the shorthand ones. The shared state is the zone, read once
 * per process, and a per-thread cache of the current second's local fields.
 */
#include "rtl/PxDateTime.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "rtl/PxConvert.h"
#include "rtl/PxRtlConsts.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {

// The day tables start at Sunday and are indexed by DayOfWeek - 1; the month tables below are
// indexed by month - 1.
const char* const ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const LongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const LongMonthNames[12] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};

namespace {

// A TDateTime split into whole days (since 1899-12-30) and milliseconds of the day, rounded to
// the millisecond. The fraction counts forward from midnight even for negative day counts.
struct TSplit {
  std::int64_t Days;
  std::int64_t MSecs;
};

TSplit Split(TDateTime value) noexcept {
  // NaN and infinities are read as day 0 at midnight, since converting them to an integer is
  // undefined.
  if (!std::isfinite(value)) return {0, 0};
  // Years 1 to 9999 and a margin; beyond that the integer conversions would overflow.
  value = std::clamp(value, -1.0e6, 4.0e6);
  // Truncation goes toward zero and the fraction is taken without its sign: -1.25 is day -1 at
  // 06:00, not day -2 at 18:00.
  double whole = std::trunc(value);
  auto msecs = static_cast<std::int64_t>(std::llround(std::fabs(value - whole) * MSecsPerDay));
  auto days = static_cast<std::int64_t>(whole);
  if (msecs >= MSecsPerDay) {
    msecs -= MSecsPerDay;
    // Midnight of the next day; for negative counts that is one day nearer to zero, and the
    // negative zero day does not exist (day -1 at 24:00 is day 0).
    days += 1;
  }
  return {days, msecs};
}

// The inverse of Split: day -1 with 21600000 ms (06:00) gives -1.25. Expects msecs to be
// non-negative.
TDateTime Join(std::int64_t days, std::int64_t msecs) noexcept {
  return ComposeDateTime(static_cast<double>(days), static_cast<double>(msecs) / MSecsPerDay);
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) noexcept {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last. 1970-01-01 thus has y = 1969, era 4, yoe 369, doy 306 and doe 135080.
  y -= m <= 2;
  // An era is 400 years, or 146097 days, after which the calendar repeats. The adjustment for
  // negative years makes the division round down, which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy =
      (153 * (m > 2 ? unsigned(m) - 3 : unsigned(m) + 9) + 2) / 5 + unsigned(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 the sum is 4 *
  // 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term keeps the final day of an era
  // (doe 146096) in year 399 instead of spilling into year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp is the month counted from March as 0. For doy 306 it is 1532 / 153 = 10, which gives day
  // 306 - 306 + 1 = 1 and month 1, January.
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the following civil year, undoing the shift in DaysFromCivil.
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// Rounds down where "/" rounds toward zero, so the remainder a caller derives is never negative
// for a positive b: -1 ms by 1000 gives second -1 with 999 ms left, not second 0 with -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Milliseconds since 1970-01-01 of a TDateTime read as UTC.
std::int64_t UnixMSecs(TDateTime value) noexcept {
  TSplit s = Split(value);
  return (s.Days - UnixDateDelta) * MSecsPerDay + s.MSecs;
}

TDateTime FromUnixMSecs(std::int64_t ms) noexcept {
  std::int64_t days = FloorDiv(ms, MSecsPerDay);
  return Join(days + UnixDateDelta, ms - days * MSecsPerDay);
}

TDateTime FromTm(const struct tm& t, int msec) noexcept {
  // tm counts years from 1900 and months from 0.
  std::int64_t days = DaysFromCivil(t.tm_year + 1900LL, t.tm_mon + 1, t.tm_mday) + UnixDateDelta;
  std::int64_t ms = ((t.tm_hour * 60LL + t.tm_min) * 60 + t.tm_sec) * 1000 + msec;
  return Join(days, ms);
}

// The zone is read once. mktime and tzset read it again on every call and replace the
// library's zone strings while other threads use them; localtime_r after a first tzset does
// neither.
struct tm LocalFields(std::int64_t unixSeconds) {
  static std::once_flag zoneRead;
  std::call_once(zoneRead, [] { tzset(); });
  auto seconds = static_cast<time_t>(unixSeconds);
  struct tm t {};
  localtime_r(&seconds, &t);
  return t;
}

}  // namespace

bool IsLeapYear(int year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInAMonth(int year, int month) noexcept {
  static constexpr int DaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : DaysInMonth[month - 1];
}

int DaysInMonth(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  return DaysInAMonth(y, m);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) noexcept {
  // The order of the tests matters: DaysInAMonth is asked only once year and month are known to be
  // valid. On failure the result is left unchanged.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInAMonth(year, month))
    return false;
  result = static_cast<double>(DaysFromCivil(year, month, day) + UnixDateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) noexcept {
  if (hour < 0 || hour >= HoursPerDay || min < 0 || min >= MinsPerHour || sec < 0 ||
      sec >= SecsPerMin || msec < 0 || msec >= MSecsPerSec)
    return false;
  // Adds up milliseconds as an integer and divides once, so rounding enters only in the last step.
  // 06:00 gives 21600000 ms, a quarter of a day.
  result = static_cast<double>(((hour * 60LL + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result))
    throw EConvertError(LoadResString(PxRtlConsts::SDateEncodeError));
  return result;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, min, sec, msec, result))
    throw EConvertError(LoadResString(PxRtlConsts::STimeEncodeError));
  return result;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, min, sec, msec));
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept {
  // The time moves away from zero on negative days, as Split reads it: date -1 and time 0.25 give
  // -1.25. Plain addition would give -0.75, which reads as day 0 at 18:00.
  return date < 0 ? date - time : date + time;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) noexcept {
  TSplit s = Split(value);
  CivilFromDays(s.Days - UnixDateDelta, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) noexcept {
  std::int64_t ms = Split(value).MSecs;
  msec = static_cast<int>(ms % 1000);
  ms /= 1000;
  sec = static_cast<int>(ms % 60);
  ms /= 60;
  min = static_cast<int>(ms % 60);
  hour = static_cast<int>(ms / 60);
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) noexcept {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value) noexcept {
  // 1899-12-30 was a Saturday (7).
  std::int64_t days = Split(value).Days;
  // Result is 1 for Sunday to 7 for Saturday. Adding 7 before the second remainder keeps it
  // positive for days before the epoch: day 0 gives 13 % 7 + 1 = 7, day -1 gives 12 % 7 + 1 = 6, a
  // Friday.
  return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

TDateTime DateOf(TDateTime value) noexcept {
  // Uses the rounded split, so a value within half a millisecond of the next midnight yields the
  // next day, and TimeOf then yields 0. The two always describe the same moment.
  return static_cast<double>(Split(value).Days);
}

TDateTime TimeOf(TDateTime value) noexcept {
  return static_cast<double>(Split(value).MSecs) / MSecsPerDay;
}

TDateTime Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The local fields of a second are asked of the C library once per thread and second: its
  // conversion takes a lock of the whole process, which threads asking for the time of every
  // request (a server's) would otherwise meet and wait on.
  thread_local std::int64_t fieldsOf = INT64_MIN;
  thread_local struct tm fields {};
  // INT64_MIN as the starting value makes a thread's first call fill the cache. Only whole-second
  // fields are cached; the milliseconds come fresh from ts each time.
  if (ts.tv_sec != fieldsOf) {
    fields = LocalFields(ts.tv_sec);
    fieldsOf = ts.tv_sec;
  }
  return FromTm(fields, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() {
  return DateOf(Now());
}

TDateTime Time() {
  return TimeOf(Now());
}

TDateTime NowUTC() {
  return TimePointToDateTime(std::chrono::system_clock::now());
}

TDateTime TimePointToDateTime(std::chrono::system_clock::time_point utc) noexcept {
  // floor rather than a plain cast, so that times before 1970 also round to the earlier
  // millisecond.
  auto ms = std::chrono::floor<std::chrono::milliseconds>(utc.time_since_epoch()).count();
  return FromUnixMSecs(ms);
}

std::chrono::system_clock::time_point DateTimeToTimePoint(TDateTime utc) noexcept {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(UnixMSecs(utc)));
}

std::int64_t DateTimeToUnix(TDateTime value, bool inputIsUTC) {
  if (!inputIsUTC) value = LocalToUTC(value);
  // Rounds down, so half a second before 1970 is second -1 and not 0.
  return FloorDiv(UnixMSecs(value), 1000);
}

TDateTime UnixToDateTime(std::int64_t seconds, bool returnUTC) {
  TDateTime utc = FromUnixMSecs(seconds * 1000);
  return returnUTC ? utc : UTCToLocal(utc);
}

long UTCOffsetSecondsAt(std::int64_t unixSeconds) {
  // Seconds to add to UTC to get local time, daylight saving included; positive east of Greenwich.
  return LocalFields(unixSeconds).tm_gmtoff;
}

std::int64_t LocalSecondsToUnix(std::int64_t localSeconds) {
  // The offsets a day either side of the first guess; the transitions of a zone lie further
  // apart than that. A local time valid with both occurs twice; with neither it is in a gap.
  std::int64_t guess = localSeconds - UTCOffsetSecondsAt(localSeconds);
  long before = UTCOffsetSecondsAt(guess - SecsPerDay);
  long after = UTCOffsetSecondsAt(guess + SecsPerDay);
  std::int64_t withBefore = localSeconds - before;
  std::int64_t withAfter = localSeconds - after;
  // A candidate counts only if the zone really has the assumed offset at that moment.
  bool beforeValid = UTCOffsetSecondsAt(withBefore) == before;
  bool afterValid = UTCOffsetSecondsAt(withAfter) == after;
  // A repeated local time resolves to its first occurrence. When the offset falls from 7200 to
  // 3600, the candidates are local - 7200 and local - 3600, and the first is the earlier.
  if (beforeValid && afterValid) return std::min(withBefore, withAfter);
  if (afterValid && !beforeValid) return withAfter;
  // Also covers a local time skipped by the clock. With the offset rising from 3600 to 7200, 02:30
  // becomes 01:30 UTC, which reads back as 03:30 local time.
  return withBefore;
}

TDateTime LocalToUTC(TDateTime local) {
  std::int64_t ms = UnixMSecs(local);
  std::int64_t seconds = FloorDiv(ms, 1000);
  // The zone works in whole seconds, so the 0 to 999 ms left over by FloorDiv are added back after
  // the conversion.
  return FromUnixMSecs(LocalSecondsToUnix(seconds) * 1000 + (ms - seconds * 1000));
}

TDateTime UTCToLocal(TDateTime utc) {
  std::int64_t ms = UnixMSecs(utc);
  std::int64_t seconds = FloorDiv(ms, 1000);
  struct tm t = LocalFields(seconds);
  return FromTm(t, static_cast<int>(ms - seconds * 1000));
}

int UTCOffsetMinutes(TDateTime local) {
  std::int64_t seconds = FloorDiv(UnixMSecs(local), 1000);
  // The argument is a local time, so it must be turned into a Unix time before the zone can be
  // asked for its offset.
  return static_cast<int>(UTCOffsetSecondsAt(LocalSecondsToUnix(seconds)) / 60);
}

namespace {

void AppendNumber(std::string& out, int value, int digits) {
  char buffer[16];
  int n = 0;
  // Negative values are written as 0; digits is a minimum width, so 7 with 2 digits gives "07" and
  // 123 with 2 gives "123".
  auto v = static_cast<unsigned>(value < 0 ? 0 : value);
  do {
    // Digits come out lowest first and are then copied in reverse.
    buffer[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 16);
  for (int k = n; k < digits; ++k) out.push_back('0');
  while (n > 0) out.push_back(buffer[--n]);
}

// Whether an AM/PM token follows in the rest of the format (outside quotes).
bool TwelveHourAhead(std::string_view format, std::size_t from) {
  for (std::size_t i = from; i < format.size(); ++i) {
    char c = format[i];
    if (c == '"' || c == '\'') {
      std::size_t close = format.find(c, i + 1);
      // An unclosed quote makes the rest of the format literal text, so no token can follow;
      // AppendFormat reads it the same way.
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == 'a' || c == 'A') {
      if (StartsText(format.substr(i), "am/pm") || StartsText(format.substr(i), "a/p") ||
          StartsText(format.substr(i), "ampm"))
        return true;
    }
  }
  return false;
}

// Appends value to out as the format directs. depth counts the nesting of shorthand tokens, which
// write nothing from depth 2 on; this bounds the recursion.
void AppendFormat(std::string& out, std::string_view format, TDateTime value, int depth) {
  int year, month, day, hour, min, sec, msec;
  DecodeDateTime(value, year, month, day, hour, min, sec, msec);
  char lastToken = ' ';
  std::size_t i = 0;
  const std::size_t n = format.size();
  while (i < n) {
    const char starter = format[i];
    char token = AsciiUpper(starter);
    if (token >= 'A' && token <= 'Z') {
      // "m" means minutes when the last letter token was an hour; separators and quoted text in
      // between don't matter. The token is then recorded as N, so in "hh:mm mm" the second "mm" is
      // the month again.
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    std::size_t count = 1;
    // Compares with starter, not token, because an "m" read as minutes has token N while its run
    // still consists of "m".
    auto countRun = [&]() {
      while (i + count < n && AsciiUpper(format[i + count]) == AsciiUpper(starter)) ++count;
    };
    switch (token) {
      case 'Y':
        countRun();
        if (count <= 2)
          AppendNumber(out, year % 100, 2);
        else
          AppendNumber(out, year, 4);
        break;
      case 'M':
        countRun();
        if (count <= 2)
          AppendNumber(out, month, static_cast<int>(count));
        else
          out.append(count == 3 ? ShortMonthNames[month - 1] : LongMonthNames[month - 1]);
        break;
      case 'D':
        countRun();
        // One or two letters give the number, three the short day name, four the long one; five or
        // more expand to a whole date through a nested call.
        if (count <= 2)
          AppendNumber(out, day, static_cast<int>(count));
        else if (count == 3)
          out.append(ShortDayNames[DayOfWeek(value) - 1]);
        else if (count == 4)
          out.append(LongDayNames[DayOfWeek(value) - 1]);
        else if (depth < 2)
          AppendFormat(out, count == 5 ? "yyyy-mm-dd" : "dddd, mmmm d, yyyy", value, depth + 1);
        break;
      case 'H': {
        countRun();
        int h = hour;
        // An AM/PM marker counts only if it stands after the hour. In twelve-hour form 0 and 12
        // are both written as 12, and 13 as 1.
        if (TwelveHourAhead(format, i + count)) {
          h = hour % 12;
          if (h == 0) h = 12;
        }
        AppendNumber(out, h, count == 1 ? 1 : 2);
        break;
      }
      case 'N':
        countRun();
        AppendNumber(out, min, count == 1 ? 1 : 2);
        break;
      case 'S':
        countRun();
        AppendNumber(out, sec, count == 1 ? 1 : 2);
        break;
      case 'Z':
        countRun();
        // One or two letters write the milliseconds unpadded, three or more pad them: 7 gives "7"
        // or "007".
        AppendNumber(out, msec, count <= 2 ? 1 : 3);
        break;
      case 'T':
        countRun();
        // The nested call sees only its own format, so the time is in 24-hour form even when an
        // AM/PM marker follows in the outer one.
        if (depth < 2) AppendFormat(out, count == 1 ? "hh:nn" : "hh:nn:ss", value, depth + 1);
        break;
      case 'C':
        if (depth < 2) {
          AppendFormat(out, "yyyy-mm-dd", value, depth + 1);
          // At midnight only the date is written; milliseconds alone do not bring the time back.
          if (hour != 0 || min != 0 || sec != 0) {
            out.push_back(' ');
            AppendFormat(out, "hh:nn:ss", value, depth + 1);
          }
        }
        break;
      case 'A': {
        const bool pm = hour >= 12;
        // "am/pm" and "a/p" are written in the case the format gives them.
        if (StartsText(format.substr(i), "am/pm")) {
          // Copies the two letters from the format itself, at offset 0 for the morning or 3 for
          // the afternoon, so "AM/PM" gives "PM" and "am/pm" gives "pm".
          out.append(format.substr(pm ? i + 3 : i, 2));
          count = 5;
        } else if (StartsText(format.substr(i), "a/p")) {
          out.push_back(format[pm ? i + 2 : i]);
          count = 3;
        } else if (StartsText(format.substr(i), "ampm")) {
          out.append(pm ? "PM" : "AM");
          count = 4;
        } else {
          // An "a" that begins none of the markers is ordinary text; count stays 1, so only this
          // letter is consumed.
          out.push_back(starter);
        }
        break;
      }
      case '"':
      case '\'': {
        std::size_t close = format.find(starter, i + 1);
        if (close == std::string_view::npos) close = n;
        out.append(format.substr(i + 1, close - i - 1));
        // Consumes both quotes along with the text: a closing quote at i + 3 gives count 4.
        // Without a closing quote everything up to the end is consumed, which also ends the loop.
        count = close < n ? close - i + 1 : n - i;
        break;
      }
      case '/':
        out.push_back('/');
        break;
      case ':':
        out.push_back(':');
        break;
      default:
        out.push_back(starter);
        break;
    }
    i += count;
  }
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value) {
  std::string out;
  out.reserve(format.size() + 16);
  AppendFormat(out, format, value, 0);
  return out;
}

std::string DateTimeToStr(TDateTime value) {
  // The time is written even at midnight, unlike with the "c" token.
  return FormatDateTime("yyyy-mm-dd hh:nn:ss", value);
}

std::string DateToStr(TDateTime value) {
  return FormatDateTime("yyyy-mm-dd", value);
}

std::string TimeToStr(TDateTime value) {
  return FormatDateTime("hh:nn:ss", value);
}

}  // namespace Praxo
