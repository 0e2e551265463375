// Internet date reading and FTP stamp writing. The readers walk the text with string views and
// allocate only for text holding tabs; tables are searched without building strings.
#include "Protocols/support/PxGlobalProtocolsDates.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "rtl/PxConvert.h"
#include "rtl/PxSysUtils.h"
#include "system/PxGlobal.h"

namespace Praxo::PxGlobalProtocols {
namespace {

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view TrimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  return s.substr(i);
}

// The position of the first c at or after from, npos when none. Date words are a few bytes long,
// where a plain loop beats the library's search.
std::size_t Find(std::string_view s, char c, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i)
    if (s[i] == c) return i;
  return std::string_view::npos;
}

// Cuts text at the first c: returns what precedes it and leaves what follows in text (all of
// text and nothing left when c does not occur).
std::string_view Cut(std::string_view& text, char c) {
  std::size_t p = Find(text, c);
  std::string_view part = text.substr(0, p);
  text = p == std::string_view::npos ? std::string_view() : text.substr(p + 1);
  return part;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit);
}

// A number as the platform reads one ("6", "+6", "1994"); plain short digit runs, which dates
// consist of, are read directly.
bool ToInt(std::string_view s, int& out) {
  if (!s.empty() && s.size() <= 9) {
    int v = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) v = v * 10 + (s[i] - '0');
    if (i == s.size()) {
      out = v;
      return true;
    }
  }
  return TryStrToInt(s, out);
}

int ToIntDef(std::string_view s, int def) {
  int v;
  return ToInt(s, v) ? v : def;
}

// Digits read as a fraction of a second, truncated to milliseconds (".5" is 500 ms).
int FractionToMSecs(std::string_view digits) {
  int ms = 0;
  for (std::size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < digits.size() ? digits[i] - '0' : 0);
  return ms;
}

constexpr bool ValidTime(int hour, int minute, int second, int msec) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
         msec >= 0 && msec < 1000;
}

// The date and time as a TDateTime, or false when they name no valid date or time.
bool TryEncode(int year, int month, int day, int hour, int minute, int second, int msec,
               TDateTime& value) {
  TDateTime date, time;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time))
    return false;
  value = ComposeDateTime(date, time);
  return true;
}

// A leap second (":60", RFC 5322 section 3.3) is read as the last instant of its minute, which a
// TDateTime can hold.
void FoldLeapSecond(int& second, int& msec) {
  if (second == 60) {
    second = 59;
    msec = 999;
  }
}

// Upper-cases ASCII letters and the Latin-1 letters written in UTF-8 (U+00E0 to U+00FE without
// U+00F7 become U+00C0 to U+00DE) into out; false when the text is longer than the buffer.
bool FoldUpper(std::string_view s, char* out, std::size_t capacity) {
  if (s.size() > capacity) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    out[i] = AsciiUpper(c);
    if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < s.size()) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      out[i + 1] =
          static_cast<char>(next >= 0xA0 && next <= 0xBE && next != 0xB7 ? next - 0x20 : next);
      ++i;
    }
  }
  return true;
}

// Month names of the languages the library reads (English, German, Spanish, Catalan, Dutch,
// French, Slovenian), one row per spelling, one column per month; searched row by row.
constexpr std::string_view MonthNames[16][12] = {
    {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"},
    {"JANUARY", "FEBRUARY", "MARCH", "APRIL", "", "JUNE", "JULY", "AUGUST", "SEPTEMBER", "OCTOBER",
     "NOVEMBER", "DECEMBER"},
    {"", "", "", "", "", "", "", "", "SEPT", "", "", ""},
    {"J\xC3\x84N", "", "MRZ", "", "MAI", "JUNI", "JULI", "", "", "OKT", "", "DEZ"},
    {"JANUAR", "FEBRUAR", "M\xC3\x84RZ", "", "MAI", "", "", "", "", "OKTOBER", "", "DEZEMBER"},
    {"", "", "M\xC3\x84R", "", "", "", "", "", "", "", "", ""},  // as ls writes it in German
    {"ENO", "FBRO", "MZO", "ABR", "", "", "", "AGTO", "SBRE", "OBRE", "NBRE", "DBRE"},
    {"ENERO", "FBRERO", "MARZO", "ABRIL", "MAYO", "JUNIO", "JULIO", "AGOSTO", "SEPTIEMBRE",
     "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"},
    {"", "", "", "AB", "", "", "", "", "SET", "", "", "DIC"},
    {"", "", "MRT", "", "", "", "", "", "", "", "", ""},
    {"JANUARI", "FEBRUARI", "MAART", "", "MEI", "", "", "AUGUSTUS", "", "", "", ""},
    {"JANV", "F\xC3\x89V", "", "AVR", "", "", "JUIL", "AO\xC3\x9B", "", "", "", "D\xC3\x89\x43"},
    {"JANVIER", "F\xC3\x89VRIER", "MARS", "AVRIL", "", "JUIN", "JUILLET", "AO\xC3\x9BT",
     "SEPTEMBRE", "OCTOBRE", "NOVEMBRE", "D\xC3\x89\x43\x45MBRE"},
    {"", "F\xC3\x89VR", "", "", "", "", "JUI", "", "", "", "", ""},
    {"", "", "", "", "", "", "", "AVG", "", "", "", ""},
    {"", "", "MAREC", "", "MAJ", "JUNJI", "JULIJ", "AVGUST", "", "", "", ""},
};

// A month name of up to 15 bytes, upper-cased, with its length in the last byte, as two integers
// for quick comparison.
using TMonthKey = std::pair<std::uint64_t, std::uint64_t>;

TMonthKey MonthKey(char (&upper)[16], std::size_t length) {
  upper[15] = static_cast<char>(length);
  std::uint64_t a, b;
  std::memcpy(&a, upper, 8);
  std::memcpy(&b, upper + 8, 8);
  return {a, b};
}

// The month-name table sorted by key for binary search; a name that occurs in several cells
// keeps the month of the first cell in row order.
struct TMonthIndex {
  std::vector<std::pair<TMonthKey, int>> Entries;
  TMonthIndex() {
    std::vector<std::pair<TMonthKey, std::pair<int, int>>> all;  // key, (order, month)
    int order = 0;
    for (const auto& row : MonthNames)
      for (int month = 0; month < 12; ++month) {
        if (row[month].empty()) continue;
        char upper[16] = {};
        std::memcpy(upper, row[month].data(), row[month].size());
        all.push_back({MonthKey(upper, row[month].size()), {order++, month + 1}});
      }
    std::sort(all.begin(), all.end());
    for (const auto& [key, value] : all)
      if (Entries.empty() || Entries.back().first != key) Entries.push_back({key, value.second});
  }
};

// Zone abbreviations with their offsets in minutes, east positive, in the order they are
// searched: the first pair whose name matches wins.
struct TZoneName {
  std::string_view Name;
  int Minutes;
};

constexpr TZoneName Zones[] = {
    {"A", 60},      {"ACDT", 630},  {"ACST", 570},  {"ACT", 480},   {"ADT", -180},   {"AEDT", 660},
    {"AEST", 600},  {"AFT", 270},   {"AKDT", -480}, {"AKST", -540}, {"AMST", -180},  {"AMST", 300},
    {"AMT", -240},  {"AMT", 240},   {"ART", -180},  {"AST", -240},  {"AST", 180},    {"AWDT", 540},
    {"AWST", 480},  {"AZOST", -60}, {"AZT", 240},   {"B", 120},     {"BDT", 480},    {"BIOT", 360},
    {"BIT", -720},  {"BOT", -240},  {"BRT", -180},  {"BST", 60},    {"BST", 360},    {"BTT", 360},
    {"C", 180},     {"CAT", 120},   {"CCT", 390},   {"CDT", 630},   {"CDT", -300},   {"CEDT", 120},
    {"CEST", 120},  {"CET", 60},    {"CHADT", 825}, {"CHAST", 765}, {"CHOT", 480},   {"ChST", 600},
    {"CHUT", 600},  {"CIST", -480}, {"CIT", 480},   {"CKT", -600},  {"CLST", -180},  {"CLT", -240},
    {"COST", -240}, {"COT", -300},  {"CST", 630},   {"CST", 570},   {"CST", -360},   {"CST", 480},
    {"CST", -300},  {"CT", 480},    {"CVT", -60},   {"CWST", 525},  {"CXT", 420},    {"D", 240},
    {"DAVT", 420},  {"DDUT", 600},  {"DFT", 60},    {"E", 300},     {"EASST", -300}, {"EAST", -360},
    {"EAT", 180},   {"ECT", -240},  {"ECT", -300},  {"EDT", 660},   {"EDT", -240},   {"EEDT", 180},
    {"EEST", 180},  {"EET", 120},   {"EGST", 0},    {"EGT", -60},   {"EIT", 540},    {"EST", 660},
    {"EST", 600},   {"EST", -300},  {"F", 360},     {"FET", 180},   {"FJT", 720},    {"FKST", -180},
    {"FKST", -180}, {"FKT", -240},  {"FNT", -120},  {"G", 420},     {"GALT", -360},  {"GAMT", -540},
    {"GET", 240},   {"GFT", -180},  {"GILT", 720},  {"GIT", -540},  {"GMT", 0},      {"GST", -120},
    {"GST", 240},   {"GYT", -240},  {"H", 480},     {"HAA", -180},  {"HAC", -300},   {"HADT", -540},
    {"HAE", -240},  {"HAEC", 120},  {"HAP", -420},  {"HAR", -360},  {"HAST", -600},  {"HAT", -150},
    {"HAY", -480},  {"HKT", 480},   {"HMT", 300},   {"HNA", -240},  {"HNC", -360},   {"HNE", -300},
    {"HNP", -480},  {"HNR", -420},  {"HNT", -210},  {"HNY", -540},  {"HOVT", 420},   {"HST", -600},
    {"I", 540},     {"ICT", 420},   {"IDT", 180},   {"IOT", 180},   {"IRDT", 270},   {"IRKT", 540},
    {"IRST", 210},  {"IST", 60},    {"IST", 330},   {"IST", 120},   {"JST", 540},    {"K", 600},
    {"KGT", 360},   {"KOST", 660},  {"KRAT", 420},  {"KST", 540},   {"L", 660},      {"LHST", 630},
    {"LHST", 660},  {"LINT", 840},  {"M", 720},     {"MAGT", 720},  {"MART", -570},  {"MAWT", 300},
    {"MDT", -360},  {"MEHSZ", 180}, {"MEST", 120},  {"MESZ", 120},  {"MET", 60},     {"MEZ", 60},
    {"MHT", 720},   {"MIST", 660},  {"MIT", -570},  {"MMT", 390},   {"MSD", 240},    {"MSK", 180},
    {"MST", -420},  {"MST", 480},   {"MST", 390},   {"MUT", 240},   {"MVT", 300},    {"MYT", 480},
    {"N", -60},     {"NCT", 660},   {"NDT", -150},  {"NFT", 690},   {"NPT", 345},    {"NST", -210},
    {"NT", -210},   {"NUT", -660},  {"NZDT", 780},  {"NZST", 720},  {"O", -120},     {"OMST", 420},
    {"ORAT", 300},  {"P", -180},    {"PDT", -420},  {"PET", -300},  {"PETT", 720},   {"PGT", 600},
    {"PHOT", 780},  {"PKT", 300},   {"PMDT", -120}, {"PMST", -180}, {"PONT", 660},   {"PST", -480},
    {"PST", 480},   {"PYST", -180}, {"PYT", -240},  {"Q", -240},    {"R", -300},     {"RET", 240},
    {"ROTT", -180}, {"S", -360},    {"SAKT", 660},  {"SAMT", 240},  {"SAST", 120},   {"SBT", 660},
    {"SCT", 240},   {"SGT", 480},   {"SLST", 330},  {"SRT", -180},  {"SST", -660},   {"SST", 480},
    {"SYOT", 180},  {"T", -420},    {"TAHT", -600}, {"THA", 420},   {"TFT", 300},    {"TJT", 300},
    {"TKT", 780},   {"TLT", 540},   {"TMT", 300},   {"TOT", 780},   {"TVT", 720},    {"U", -480},
    {"UCT", 0},     {"ULAT", 480},  {"UT", 0},      {"UTC", 0},     {"UYST", -120},  {"UYT", -180},
    {"UZT", 300},   {"V", -540},    {"VET", -270},  {"VLAT", 600},  {"VOLT", 240},   {"VOST", 360},
    {"VUT", 660},   {"W", -600},    {"WAKT", 720},  {"WAST", 120},  {"WAT", 60},     {"WDT", 540},
    {"WEDT", 60},   {"WEST", 60},   {"WET", 0},     {"WIT", 420},   {"WST", 540},    {"WST", 480},
    {"X", -660},    {"Y", -720},    {"YAKT", 600},  {"YEKT", 360},  {"Z", 0},
};
static_assert(std::size(Zones) == 245);

// The zones RFC 5322 defines take their RFC offsets ahead of the table: mail readers and writers
// mean -0500 by "EST", not an Australian zone of the same name.
constexpr TZoneName RFC5322Zones[] = {{"UT", 0},     {"GMT", 0},    {"EST", -300}, {"EDT", -240},
                                       {"CST", -360}, {"CDT", -300}, {"MST", -420}, {"MDT", -360},
                                       {"PST", -480}, {"PDT", -420}};

constexpr std::size_t MaxZoneName = 5;

std::uint64_t ZoneKey(const char* upper, std::size_t length) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < length; ++i) key = (key << 8) | static_cast<unsigned char>(upper[i]);
  return key | (static_cast<std::uint64_t>(length) << 56);
}

// The zone names upper-cased and packed into integer keys, sorted for binary search, each name
// once with the offset of its first pair.
struct TZoneIndex {
  std::vector<std::pair<std::uint64_t, int>> Entries;
  TZoneIndex() {
    std::vector<std::pair<std::uint64_t, std::pair<int, int>>> all;  // key, (order, minutes)
    int order = 0;
    auto add = [&](const TZoneName& zone) {
      char upper[MaxZoneName];
      for (std::size_t i = 0; i < zone.Name.size(); ++i) upper[i] = AsciiUpper(zone.Name[i]);
      all.push_back({ZoneKey(upper, zone.Name.size()), {order++, zone.Minutes}});
    };
    for (const auto& zone : RFC5322Zones) add(zone);
    for (const auto& zone : Zones) add(zone);
    std::sort(all.begin(), all.end());
    for (const auto& [key, value] : all)
      if (Entries.empty() || Entries.back().first != key) Entries.push_back({key, value.second});
  }
};

bool LookupZone(std::string_view name, int& minutes) {
  static const TZoneIndex index;
  if (name.empty() || name.size() > MaxZoneName) return false;
  char upper[MaxZoneName];
  for (std::size_t i = 0; i < name.size(); ++i) upper[i] = AsciiUpper(name[i]);
  std::uint64_t key = ZoneKey(upper, name.size());
  auto it = std::lower_bound(index.Entries.begin(), index.Entries.end(), key,
                             [](const auto& entry, std::uint64_t k) { return entry.first < k; });
  if (it == index.Entries.end() || it->first != key) return false;
  minutes = it->second;
  return true;
}

// An ISO 8601 date "YYYY[-MM[-DD[Thh:mm[:ss[.fraction]]]]]" followed by anything (normally the
// zone). On success rest holds what follows; the text must not be changed on failure.
enum class TIsoResult { NotISO, Parsed, Invalid };

TIsoResult ParseISO8601(std::string_view s, TDateTime& value, std::string_view& rest) {
  auto two = [&](std::size_t at, int& out) {
    if (at + 2 > s.size() || !IsDigit(s[at]) || !IsDigit(s[at + 1])) return false;
    out = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
  };
  if (s.size() < 4 || !AllDigits(s.substr(0, 4))) return TIsoResult::NotISO;
  int year = ToIntDef(s.substr(0, 4), 0);
  int month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
  std::size_t pos = 4;
  if (s.size() > 4) {
    if (s[4] != '-' || !two(5, month)) return TIsoResult::NotISO;
    pos = 7;
    if (s.size() > 7) {
      if (s[7] != '-' || !two(8, day)) return TIsoResult::NotISO;
      pos = 10;
      if (s.size() > 10) {
        if (s[10] != 'T' || !two(11, hour) || s.size() < 14 || s[13] != ':' || !two(14, minute))
          return TIsoResult::NotISO;
        pos = 16;
        if (s.size() > 16 && s[16] == ':') {
          if (!two(17, second)) return TIsoResult::NotISO;
          pos = 19;
          if (s.size() > 19 && s[19] == '.') {
            std::size_t end = 20;
            while (end < s.size() && IsDigit(s[end])) ++end;
            if (end == 20) return TIsoResult::NotISO;
            msec = FractionToMSecs(s.substr(20, end - 20));
            pos = end;
          }
        }
      }
    }
  }
  FoldLeapSecond(second, msec);
  if (!TryEncode(year, month, day, hour, minute, second, msec, value)) return TIsoResult::Invalid;
  rest = s.substr(pos);
  return TIsoResult::Parsed;
}

// Reads the time of day from a word such as "08:49:37", "8:49", "08:49:37.25" or "08.49.37".
void ReadTimeWord(std::string_view word, char separator, int& hour, int& minute, int& second,
                  int& msec) {
  std::string_view t = word;
  hour = ToIntDef(Cut(t, separator), 0);
  minute = ToIntDef(Cut(t, separator), 0);
  second = 0;
  msec = 0;
  std::string_view secondText = t;
  if (separator == ':') {
    std::size_t dot = secondText.find('.');
    if (dot != std::string_view::npos) {
      std::string_view fraction = secondText.substr(dot + 1);
      secondText = secondText.substr(0, dot);
      if (AllDigits(fraction))
        msec = FractionToMSecs(fraction);
      else
        secondText = {};
    }
  }
  second = ToIntDef(secondText, 0);
}

// What follows the date and time: normally the zone. In the asctime form a word that is not a
// time of day is put back in front of the rest, so the rest may come in two pieces.
struct TRest {
  std::string_view Head, Tail;
  std::string Text() const {
    if (Head.empty()) return std::string(Tail);
    if (Tail.empty()) return std::string(Head);
    std::string s(Head);
    s += ' ';
    s += Tail;
    return s;
  }
  std::string_view FirstPart() const { return Head.empty() ? Tail : Head; }
  void Set(std::string_view head, std::string_view tail) {
    Head = head;
    Tail = tail;
  }
  // The text with its tabs made blanks, when it had any (Head and Tail may point into it).
  std::string Blanked;
};

// The date readers' common core: reads the date and time at the start of text and leaves in
// rest what follows them, left-trimmed.
bool ParseInternetDateTime(std::string_view text, TDateTime& value, TRest& rest) {
  value = 0;
  rest.Set({}, {});
  // A tab stands wherever a blank may (RFC 5322 folding white space): the words are read as if
  // it were one.
  if (Find(text, '\t') != std::string_view::npos) {
    rest.Blanked.assign(text);
    std::replace(rest.Blanked.begin(), rest.Blanked.end(), '\t', ' ');
    text = rest.Blanked;
  }
  std::string_view t = TrimView(text);
  if (t.empty()) return false;

  std::string_view isoRest;
  switch (ParseISO8601(t, value, isoRest)) {
    case TIsoResult::Parsed:
      rest.Tail = TrimLeft(isoRest);
      return true;
    case TIsoResult::Invalid:
      value = 0;
      return false;
    case TIsoResult::NotISO:
      break;
  }

  // A leading day name goes, with or without a comma and a space after it.
  if (t.size() >= 3 && StrToDay(t.substr(0, 3)) != 0) {
    if (t.size() > 4 && t[3] == ',' && t[4] != ' ') {
      t = t.substr(4);
    } else {
      std::size_t space = Find(t, ' ');
      t = space == std::string_view::npos ? std::string_view() : t.substr(space + 1);
    }
    t = TrimLeft(t);
  }

  // Day, month and year are separated by "-" (RFC 850: "06-Nov-94") when the first word holds a
  // dash, else by spaces. Only the first word decides: a dash in a zone ("-0500 (EST)") does not.
  char separator = ' ';
  if (Find(t.substr(0, Find(t, ' ')), '-', 1) != std::string_view::npos) separator = '-';

  int day, month, year;
  std::string_view first = t.substr(0, Find(t, separator));
  month = StrToMonth(first);
  if (month != 0) {  // "Nov 6 08:49:37 1994"
    Cut(t, separator);
    t = TrimLeft(t);
    day = ToIntDef(Cut(t, separator), 1);
    t = TrimLeft(t);
  } else {
    day = ToIntDef(Cut(t, separator), 1);
    t = TrimLeft(t);
    month = StrToMonth(Cut(t, separator));
    t = TrimLeft(t);
  }

  // The year; in the asctime form it follows the time of day.
  std::string_view yearText = Cut(t, ' ');
  std::string_view timeWord;
  bool timeFirst = false;
  if (!ToInt(yearText, year)) {
    timeWord = yearText;
    t = TrimLeft(t);
    yearText = Cut(t, ' ');
    if (!ToInt(yearText, year)) return false;
    timeFirst = true;
  }
  if (yearText.size() == 2)
    year += year < 50 ? 2000 : 1900;
  else if (yearText.size() == 3)
    year += 1900;

  std::string_view after = TrimLeft(t);
  if (!timeFirst) {
    std::string_view wholeRest = after;
    timeWord = Cut(after, ' ');
    after = TrimLeft(after);
    rest.Tail = wholeRest;
  } else {
    rest.Head = timeWord;
    rest.Tail = after;
  }

  // The time of day, with "AM" or "PM" attached to it or as the word right after it (so that a
  // zone name holding "AM" or "PM" keeps its meaning).
  int hour = 0, minute = 0, second = 0, msec = 0;
  char timeSeparator = Find(timeWord, ':') != std::string_view::npos   ? ':'
                       : Find(timeWord, '.') != std::string_view::npos ? '.'
                                                                       : '\0';
  if (timeSeparator != '\0') {
    enum TMarker { None, AM, PM };
    auto markerOf = [](std::string_view word) {
      return word == "AM" ? AM : word == "PM" ? PM : None;
    };
    TMarker marker = None;
    if (timeWord.size() > 2 && (marker = markerOf(timeWord.substr(timeWord.size() - 2))) != None) {
      timeWord.remove_suffix(2);
    } else {
      std::string_view next = after;
      if ((marker = markerOf(Cut(next, ' '))) != None) after = TrimLeft(next);
    }
    ReadTimeWord(timeWord, timeSeparator, hour, minute, second, msec);
    if (marker == AM && hour == 12) hour = 0;
    if (marker == PM && hour < 12) hour += 12;
    rest.Set({}, after);
  }
  FoldLeapSecond(second, msec);
  if (!TryEncode(year, month, day, hour, minute, second, msec, value)) {
    value = 0;
    rest.Set({}, {});
    return false;
  }
  return true;
}

}  // namespace

int StrToDay(std::string_view value) {
  static constexpr std::string_view days[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  if (value.size() != 3) return 0;
  char upper[3] = {AsciiUpper(value[0]), AsciiUpper(value[1]), AsciiUpper(value[2])};
  for (int i = 0; i < 7; ++i)
    if (std::string_view(upper, 3) == days[i]) return i + 1;
  return 0;
}

int StrToMonth(std::string_view value) {
  static const TMonthIndex index;
  char upper[16] = {};
  // Every name begins with an ASCII letter: numbers, the commonest non-names, go at once.
  if (value.empty() || !IsAlpha(value[0]) || !FoldUpper(value, upper, 15)) return 0;
  TMonthKey key = MonthKey(upper, value.size());
  auto it = std::lower_bound(index.Entries.begin(), index.Entries.end(), key,
                             [](const auto& entry, const TMonthKey& k) { return entry.first < k; });
  return it != index.Entries.end() && it->first == key ? it->second : 0;
}

TDateTime StrInternetToDateTime(std::string_view value) {
  TDateTime result;
  TRest rest;
  return ParseInternetDateTime(value, result, rest) ? result : 0;
}

std::string GetGMTOffsetStr(std::string_view value) {
  TDateTime result;
  TRest rest;
  return ParseInternetDateTime(value, result, rest) ? rest.Text() : std::string();
}

TDateTime GMTToLocalDateTime(std::string_view value) {
  TDateTime result;
  TRest rest;
  if (!ParseInternetDateTime(value, result, rest)) return 0;
  // The zone reader looks at the first word only.
  // The offset is moved as a span of time: before 1899-12-30 a TDateTime counts its days down
  // but its time of day up, so plain subtraction would move the wrong way.
  const TDateTime offset = GmtOffsetStrToDateTime(rest.FirstPart());
  return UTCTimeToLocalTime(
      AddMSecToTime(result, -static_cast<std::int64_t>(std::llround(offset * MSecsPerDay))));
}

TDateTime GmtOffsetStrToDateTime(std::string_view value) {
  std::string_view t = TrimView(value);
  std::string_view part = t.substr(0, Find(t, ' '));
  if (part.empty()) return 0;
  int minutes = 0;
  if (part[0] == '+' || part[0] == '-') {
    char text[5];
    if (part.size() == 6 && part[3] == ':') {  // "+05:30"
      std::memcpy(text, part.data(), 3);
      std::memcpy(text + 3, part.data() + 4, 2);
    } else if (part.size() == 3) {  // "+05"
      std::memcpy(text, part.data(), 3);
      text[3] = text[4] = '0';
    } else if (part.size() == 5) {
      std::memcpy(text, part.data(), 5);
    } else {
      return 0;
    }
    for (int i = 1; i < 5; ++i)
      if (!IsDigit(text[i])) return 0;
    int hours = (text[1] - '0') * 10 + (text[2] - '0');
    int mins = (text[3] - '0') * 10 + (text[4] - '0');
    if (!ValidTime(hours, mins, 0, 0)) return 0;
    minutes = (hours * 60 + mins) * (text[0] == '-' ? -1 : 1);
  } else if (!LookupZone(part, minutes)) {
    return 0;  // an unknown zone counts as "-0000"
  }
  TDateTime offset = EncodeTime(std::abs(minutes) / 60, std::abs(minutes) % 60, 0, 0);
  return minutes < 0 ? -offset : offset;
}

TDateTime CookieStrToLocalDateTime(std::string_view value) {
  // RFC 6265 section 5.1.1: tokens are runs of non-delimiters; each is tried as the time, the day
  // of month, the month and the year (those not found yet), and the first that fits takes it.
  auto isDelimiter = [](unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
  };
  // A run of leading digits: its length and value.
  auto leadingDigits = [](std::string_view token, std::size_t from, int& number) {
    std::size_t i = from;
    number = 0;
    while (i < token.size() && IsDigit(token[i]) && i - from < 9)
      number = number * 10 + (token[i++] - '0');
    while (i < token.size() && IsDigit(token[i])) ++i;
    return i - from;
  };
  enum class TFit { No, Yes, Invalid };

  auto fitTime = [&](std::string_view token, int& h, int& m, int& s) {
    std::size_t pos = 0;
    int* fields[3] = {&h, &m, &s};
    for (int i = 0; i < 3; ++i) {
      std::size_t n = leadingDigits(token, pos, *fields[i]);
      if (n < 1 || n > 2) return TFit::No;
      pos += n;
      if (i < 2) {
        if (pos >= token.size() || token[pos] != ':') return TFit::No;
        ++pos;
      }
    }
    return (h > 23 || m > 59 || s > 59) ? TFit::Invalid : TFit::Yes;
  };
  auto fitDay = [&](std::string_view token, int& d) {
    std::size_t n = leadingDigits(token, 0, d);
    if (n < 1 || n > 2) return TFit::No;
    return (d < 1 || d > 31) ? TFit::Invalid : TFit::Yes;
  };
  auto fitMonth = [&](std::string_view token, int& m, bool yearFound) {
    if (token.size() >= 3) {
      char upper[3] = {AsciiUpper(token[0]), AsciiUpper(token[1]), AsciiUpper(token[2])};
      for (int i = 1; i <= 12; ++i) {
        std::string_view name = monthnames[i];
        if (AsciiUpper(name[0]) == upper[0] && AsciiUpper(name[1]) == upper[1] &&
            AsciiUpper(name[2]) == upper[2]) {
          m = i;
          return TFit::Yes;
        }
      }
    }
    // A number names the month only in day-month-year order; after a year it would be read
    // from an ISO date in the wrong order.
    if (yearFound) return TFit::No;
    std::size_t n = leadingDigits(token, 0, m);
    if (n < 1 || n > 2) return TFit::No;
    return (m < 1 || m > 12) ? TFit::Invalid : TFit::Yes;
  };
  auto fitYear = [&](std::string_view token, int& y) {
    std::size_t n = leadingDigits(token, 0, y);
    if (n < 2 || n > 4) return TFit::No;
    if (y >= 70 && y <= 99)
      y += 1900;
    else if (y >= 0 && y <= 69)
      y += 2000;
    return y <= 1600 ? TFit::Invalid : TFit::Yes;
  };

  bool foundTime = false, foundDay = false, foundMonth = false, foundYear = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && isDelimiter(static_cast<unsigned char>(value[i]))) ++i;
    std::size_t start = i;
    while (i < value.size() && !isDelimiter(static_cast<unsigned char>(value[i]))) ++i;
    if (start == i) break;
    std::string_view token = value.substr(start, i - start);
    TFit fit = TFit::No;
    if (!foundTime && (fit = fitTime(token, hour, minute, second)) != TFit::No) {
      foundTime = true;
    } else if (!foundDay && (fit = fitDay(token, day)) != TFit::No) {
      foundDay = true;
    } else if (!foundMonth && (fit = fitMonth(token, month, foundYear)) != TFit::No) {
      foundMonth = true;
    } else if (!foundYear && (fit = fitYear(token, year)) != TFit::No) {
      foundYear = true;
    }
    if (fit == TFit::Invalid) return 0;
  }
  TDateTime result;
  if (!foundTime || !foundDay || !foundMonth || !foundYear ||
      !TryEncode(year, month, day, hour, minute, second, 0, result))
    return 0;
  return UTCTimeToLocalTime(result);
}

TDateTime FTPMLSToGMTDateTime(std::string_view value) {
  if (value.empty()) return 0;
  auto field = [&](std::size_t at, std::size_t length) {
    return at < value.size() ? ToIntDef(value.substr(at, length), 0) : 0;
  };
  int msec = 0;
  std::size_t dot = value.find('.');
  if (dot != std::string_view::npos && AllDigits(value.substr(dot + 1)))
    msec = FractionToMSecs(value.substr(dot + 1));
  return ComposeDateTime(EncodeDate(field(0, 4), field(4, 2), field(6, 2)),
                         EncodeTime(field(8, 2), field(10, 2), field(12, 2), msec));
}

TDateTime FTPMLSToLocalDateTime(std::string_view value) {
  if (value.empty()) return 0;
  return UTCTimeToLocalTime(FTPMLSToGMTDateTime(value));
}

std::string FTPGMTDateTimeToMLS(TDateTime value, bool includeMSecs) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  std::string out;
  out.reserve(18);
  auto put = [&](int number, int width) {
    char digits[12];
    int n = 0;
    unsigned v = static_cast<unsigned>(number < 0 ? -number : number);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (number < 0) digits[n++] = '-';
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += digits[--n];
  };
  put(year, 4);
  put(month, 2);
  put(day, 2);
  put(hour, 2);
  put(minute, 2);
  put(second, 2);
  if (includeMSecs && msec != 0) {
    out += '.';
    put(msec, 3);
  }
  return out;
}

std::string FTPLocalDateTimeToMLS(TDateTime value, bool includeMSecs) {
  return FTPGMTDateTimeToMLS(LocalTimeToUTCTime(value), includeMSecs);
}

int CompareDateTime(TDateTime a, TDateTime b) {
  int fa[7], fb[7];
  DecodeDate(a, fa[0], fa[1], fa[2]);
  DecodeTime(a, fa[3], fa[4], fa[5], fa[6]);
  DecodeDate(b, fb[0], fb[1], fb[2]);
  DecodeTime(b, fb[3], fb[4], fb[5], fb[6]);
  for (int i = 0; i < 7; ++i)
    if (fa[i] != fb[i]) return fa[i] - fb[i];
  return 0;
}

std::int64_t DateTimeToUnix(TDateTime value) {
  double seconds = std::nearbyint((value - UNIXSTARTDATE) * 86400.0);  // ties to even
  if (std::isnan(seconds)) return 0;
  constexpr double limit = 9.2233720368547748e18;  // 2^63
  if (seconds >= limit) return std::numeric_limits<std::int64_t>::max();
  if (seconds < -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(seconds);
}

TDateTime UnixDateTimeToDateTime(std::uint32_t value) {
  return value / 86400.0 + UNIXSTARTDATE;
}

TDateTime TimeZoneBias() {
  return -OffsetFromUTC();
}

int PraxoCurrentYear() {
  int year, month, day;
  DecodeDate(Now(), year, month, day);
  return year;
}

}  // namespace Praxo::PxGlobalProtocols
