// Internet dates: reading the date forms of mail and news (RFC 822, RFC 2822, RFC 5322), HTTP
// (RFC 1123, RFC 850, asctime), ISO 8601 stamps, cookie expiry dates (RFC 6265) and FTP machine
// listings (RFC 3659), interpreting their time-zone text, and writing FTP time stamps.
//
// Date-time values are TDateTime (days since 1899-12-30, the time of day as the fraction), local
// time unless a routine says UTC. No routine depends on the locale: month and day names are the
// tables below. Readers return 0 for text they cannot read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/PxDateTime.h"

namespace Praxo::PxGlobalProtocols {

/// English day abbreviations, indexed 1 (Sunday) to 7 (Saturday); entry 0 is empty.
inline constexpr std::array<std::string_view, 8> wdays = {"",    "Sun", "Mon", "Tue",
                                                          "Wed", "Thu", "Fri", "Sat"};

/// English month abbreviations, indexed 1 (January) to 12 (December); entry 0 is empty.
inline constexpr std::array<std::string_view, 13> monthnames = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/// 1970-01-01 as a TDateTime.
inline constexpr TDateTime UNIXSTARTDATE = 25569.0;

/// The date and time written in the text, without applying its zone; 0 when it does not parse.
TDateTime StrInternetToDateTime(std::string_view value);

/// The date and time of the text corrected by its zone (UTC when it names none) and converted
/// from UTC to local time; 0 when it does not parse.
TDateTime GMTToLocalDateTime(std::string_view value);

/// What follows the date and time in the text (normally the zone), left-trimmed; empty when the
/// text does not parse.
std::string GetGMTOffsetStr(std::string_view value);

/// The offset from UTC of a zone text ("+0530", "+05:30", "-08", "PST", "Z") as a signed fraction
/// of a day, east positive; 0 when it cannot be read.
TDateTime GmtOffsetStrToDateTime(std::string_view value);

/// A cookie expiry date (RFC 6265 section 5.1.1; always UTC) as local time; 0 when the text is
/// not a valid cookie date.
TDateTime CookieStrToLocalDateTime(std::string_view value);

/// An FTP machine-listing stamp "YYYYMMDDHHMMSS[.fraction]" as written (UTC); 0 for empty text.
/// A stamp naming an impossible date or time raises EConvertError.
TDateTime FTPMLSToGMTDateTime(std::string_view value);

/// The same converted from UTC to local time; 0 for empty text.
TDateTime FTPMLSToLocalDateTime(std::string_view value);

/// "YYYYMMDDHHMMSS" of the value, followed by "." and three digits of milliseconds when asked for
/// and not 0; no zone conversion.
std::string FTPGMTDateTimeToMLS(TDateTime value, bool includeMSecs = true);

/// The same for a local value, converted to UTC first.
std::string FTPLocalDateTimeToMLS(TDateTime value, bool includeMSecs = true);

/// 1 to 7 when the text is "SUN" to "SAT" without regard to case; else 0.
int StrToDay(std::string_view value);

/// 1 to 12 when the whole text is a month name of the library's table (English, German, Spanish,
/// Catalan, Dutch, French, Slovenian; accented letters match without regard to case), else 0.
int StrToMonth(std::string_view value);

/// 0 when the two values are equal to the millisecond; otherwise a minus b of the first component
/// that differs, in the order year, month, day, hour, minute, second, millisecond.
int CompareDateTime(TDateTime a, TDateTime b);

/// Seconds since 1970-01-01 (rounded to the nearest, ties to even); no zone conversion.
std::int64_t DateTimeToUnix(TDateTime value);

/// The TDateTime of a count of seconds since 1970-01-01; no zone conversion.
TDateTime UnixDateTimeToDateTime(std::uint32_t value);

/// The local zone's offset from UTC negated (west positive), as a fraction of a day.
TDateTime TimeZoneBias();

/// The year of the current local date.
int PraxoCurrentYear();

}  // namespace Praxo::PxGlobalProtocols
