/*
 * Turns the lines of a vCard into the fields of a TPxVCard. ReadFromStrings copies the first card
 * into the raw form, and ReadProperties then walks that raw form once: it joins folded lines,
 * decodes quoted-printable, splits name, parameters and value, and stores the result by keyword.
 * Both steps use the same test for nested cards, so that an agent's card stays whole. The ISO 8601
 * readers at the end work on plain text without a card; BDAY and REV reach them through ReadDate,
 * which makes one date-time of their results.
 */
#include "Protocols/message/PxVCard.h"

#include <array>
#include <cmath>
#include <vector>

#include "Protocols/coders/PxCoderQuotedPrintable.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"

namespace Praxo {

namespace {

// The "not found" result of the string searches; given to substr as a length it means up to the
// end, which SplitFields and ReadNumber rely on.
constexpr auto None = std::string_view::npos;

// The first placeholder takes the property name, such as PHOTO, the second the limit in bytes as
// text.
inline constexpr TPxResourceString RSVCardObjectTooLarge{
    "RSVCardObjectTooLarge",
    "The vCard's %s is larger than %s bytes; it was not read."};

// Blanks around the line and the letter case do not matter: "  begin:vcard " opens a card too.
bool IsBeginCard(std::string_view line) {
  return SameText(TrimView(line), "BEGIN:VCARD");
}

bool IsEndCard(std::string_view line) {
  return SameText(TrimView(line), "END:VCARD");
}

// Whether the line opens a nested card: a BEGIN:VCARD line, or an AGENT line whose value is
// BEGIN:VCARD with the agent's lines following (unless the next line folds the value on).
bool OpensCard(const TStrings& lines, int index) {
  const std::string_view line = TrimView(lines[index]);
  if (SameText(line, "BEGIN:VCARD")) return true;
  constexpr std::string_view Begin = ":BEGIN:VCARD";
  // Only the two ends of the line are compared, so that parameters may stand between them, as in
  // "AGENT;X=1:BEGIN:VCARD".
  if (!StartsText(line, "AGENT") || line.size() < Begin.size() ||
      !SameText(line.substr(line.size() - Begin.size()), Begin))
    return false;
  // Cuts out the whole name, so that a longer one that merely begins with AGENT, as in
  // "AGENTS:BEGIN:VCARD", does not count.
  const std::string_view name = line.substr(0, line.find_first_of(";:"));
  if (!SameText(name, "AGENT")) return false;
  // A next line that starts with a blank or tab continues the value, which is then escaped text
  // and has no END:VCARD line of its own to count.
  return index + 1 >= lines.Count() ||
         (lines[index + 1].empty() || (lines[index + 1][0] != ' ' && lines[index + 1][0] != '\t'));
}

// The index of the line that closes the card opened at the index (the last line when none
// does); nested cards are counted, without recursion, so any depth is read alike.
int CardEnd(const TStrings& lines, int open) {
  // Goes up at each opener and down at each END:VCARD. The lines BEGIN, BEGIN, END, END give 1, 2,
  // 1, 0, and the index of the last one is returned.
  int depth = 0;
  const int count = lines.Count();
  for (int i = open; i < count; ++i) {
    if (OpensCard(lines, i))
      ++depth;
    else if (IsEndCard(lines[i]) && --depth == 0)
      return i;
  }
  // An unclosed card takes all the remaining lines; a caller that moves its index here ends its
  // own loop with the next step.
  return count - 1;
}

// The text of lines first to last, each ended by CR LF.
std::string LinesText(const TStrings& lines, int first, int last, std::string_view firstLine) {
  // The first line comes separately because it may be just the end of its raw line, as in
  // "AGENT:BEGIN:VCARD". When first is greater than last, it is all that is returned.
  std::string text(firstLine);
  text += TStrings::LineBreak;
  for (int i = first; i <= last; ++i) {
    text += lines[i];
    text += TStrings::LineBreak;
  }
  return text;
}

// A text value with the escapes of RFC 2426 section 5 resolved: "\n" (either case) a line
// break, "\," "\;" and "\\" the character itself.
std::string Unescaped(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash as the very last character has no partner and is kept as it stands.
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      if (next == 'n' || next == 'N')
        text += TStrings::LineBreak;
      else
        text += next;
    } else {
      text += value[i];
    }
  }
  // Gives the text the same ending as LinesText, so that agents from either form are stored alike;
  // a line break already there is not doubled.
  if (!text.ends_with(TStrings::LineBreak)) text += TStrings::LineBreak;
  return text;
}

// Compares exactly, so the caller must convert the text to upper case first. The word may stand
// anywhere in it, also inside a longer word.
bool ContainsUpper(std::string_view upperText, std::string_view word) {
  return upperText.find(word) != None;
}

bool IsFold(const std::string& line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The pieces between the delimiters, empty ones included ("a;;b" gives "a", "", "b").
std::vector<std::string> SplitFields(std::string_view text, char delimiter) {
  // The result holds at least one piece, since an empty text gives one empty piece; the ORG case
  // reads fields[0] on the strength of this.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(delimiter, start);
    fields.emplace_back(text.substr(start, end == None ? None : end - start));
    if (end == None) break;
    // After a delimiter at the very end, start equals the length of the text; substr allows that
    // and gives the last, empty piece.
    start = end + 1;
  }
  return fields;
}

// Adds the non-empty pieces between the delimiters to the list.
void AddPieces(std::string_view text, char delimiter, TStrings& list) {
  // Pieces are not trimmed: "a, b" split at ',' adds "a" and " b".
  for (std::string& piece : SplitFields(text, delimiter))
    if (!piece.empty()) list.Add(piece);
}

// A missing field reads as empty, so short values need no check by the caller. The view points
// into the vector, which must outlive it.
std::string_view Field(const std::vector<std::string>& fields, std::size_t index) {
  return index < fields.size() ? std::string_view(fields[index]) : std::string_view();
}

// The word a parameter names: its value for a TYPE parameter (TYPE=HOME is HOME), the
// parameter itself otherwise (HOME).
std::string_view ParamWord(std::string_view param) {
  if (StartsText(param, "TYPE=")) param.remove_prefix(5);
  return param;
}

// The position in the table is cast to the enumeration, so the words must stand in the order of
// its values. When nothing matches, value is not set; callers may read it only after a true
// result.
template <class E, std::size_t N>
bool FindWord(const std::array<std::string_view, N>& words, std::string_view word, E& value,
              bool anyCase) {
  for (std::size_t i = 0; i < N; ++i) {
    if (anyCase ? SameText(words[i], word) : words[i] == word) {
      value = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

// Positions become TPxPhoneAttribute values: moving or inserting a word changes the attribute that
// the words after it yield.
constexpr std::array<std::string_view, 14> PhoneWords = {
    "HOME", "MSG", "WORK", "PREF", "VOICE", "FAX", "CELL",
    "VIDEO", "BBS", "MODEM", "CAR", "ISDN", "PCS", "PAGER"};
// The same rule ties this order to TPxCardAddressAttribute.
constexpr std::array<std::string_view, 7> AddressWords = {"HOME",   "DOM",  "INTL", "POSTAL",
                                                          "PARCEL", "WORK", "PREF"};
// Tied to TPxVCardEMailType in the same way, but looked up in exact case, unlike the two tables
// above: "INTERNET" is found, "internet" is not.
constexpr std::array<std::string_view, 12> EMailWords = {
    "AOL",     "APPLELINK", "ATTMAIL", "CIS", "EWORLD", "INTERNET",
    "IBMMAIL", "MCIMAIL",   "POWERSHARE", "PRODIGY", "TLX", "X400"};

// Runs parallel to KeywordNames: a name's position there becomes the keyword, and the keyword is
// turned back into a name for the size error. A new keyword needs its entry at the same place in
// both.
enum class TKeyword {
  FN, N, NICKNAME, PHOTO, BDAY, ADR, LABEL, TEL, EMAIL, MAILER, TZ, GEO, TITLE, ROLE,
  LOGO, AGENT, ORG, CATEGORIES, NOTE, PRODID, REV, SORTSTRING, SOUND, URL, UID, VERSION,
  CLASS, KEY
};
constexpr std::array<std::string_view, 28> KeywordNames = {
    "FN",    "N",   "NICKNAME", "PHOTO",      "BDAY", "ADR",         "LABEL",
    "TEL",   "EMAIL", "MAILER", "TZ",         "GEO",  "TITLE",       "ROLE",
    "LOGO",  "AGENT", "ORG",    "CATEGORIES", "NOTE", "PRODID",      "REV",
    "SORT-STRING", "SOUND", "URL", "UID",     "VERSION", "CLASS",    "KEY"};

TPxCardAddressAttributes AddressAttributesOf(const std::vector<std::string>& params) {
  // Defaults for an address or label without parameters. Once there is a parameter the set starts
  // empty, so "ADR;HOME:" gives HOME alone, and unknown words add nothing.
  if (params.empty())
    return {TPxCardAddressAttribute::tatInternational, TPxCardAddressAttribute::tatPostal,
            TPxCardAddressAttribute::tatParcel, TPxCardAddressAttribute::tatWork};
  TPxCardAddressAttributes attributes;
  for (const std::string& param : params) {
    TPxCardAddressAttribute a;
    if (FindWord(AddressWords, ParamWord(param), a, true)) attributes.Include(a);
  }
  return attributes;
}

// GEO and VERSION numbers: the whole part and two decimals at most, the sign of the text.
double ReadNumber(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  // Commas are dropped before anything else, so "1,234.5" is read as 1234.5.
  for (char c : text)
    if (c != ',') s += c;
  std::string_view t = TrimView(s);
  // The sign is taken off here and put back at the end, because "-0.5" has the whole part 0, which
  // could not carry it.
  const bool negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  const std::size_t dot = t.find('.');
  const std::string_view whole = t.substr(0, dot);
  double number = 0;
  for (char c : whole) {
    // A character that is no digit makes the whole part 0 rather than keeping the digits before
    // it: "12a" gives 0.
    if (c < '0' || c > '9') {
      number = 0;
      break;
    }
    number = number * 10 + (c - '0');
  }
  if (std::isinf(number)) number = 0;  // more digits than a double holds: unreadable
  if (dot != None) {
    const std::string_view fraction = t.substr(dot + 1);
    // Further decimals are cut, not rounded: "37.386" gives 30 + 8 = 38 hundredths and so 37.38. A
    // single decimal counts as tenths: "2.5" gives 50 hundredths.
    int hundredths = 0;
    if (!fraction.empty() && fraction[0] >= '0' && fraction[0] <= '9') {
      hundredths = (fraction[0] - '0') * 10;
      if (fraction.size() > 1 && fraction[1] >= '0' && fraction[1] <= '9')
        hundredths += fraction[1] - '0';
    }
    number += hundredths / 100.0;
  }
  return negative ? -number : number;
}

// The platform's date-time of the parts used, 0 when it holds no such date or time.
TDateTime EncodeComps(const TPxISO8601DateComps& d, const TPxISO8601TimeComps& t, bool useDate,
                      bool useTime) {
  // A part that is not used stays 0 and is not checked, so a time without a date is not refused
  // for its empty month and day.
  TDateTime date = 0;
  TDateTime time = 0;
  if (useDate && !TryEncodeDate(d.Year, d.Month, d.Day, date)) return 0;
  if (useTime && !TryEncodeTime(t.Hour, t.Min, t.Sec, t.MSec, time)) return 0;
  return ComposeDateTime(date, time);
}

// BDAY and REV: the value read as the parameters say, 0 when it cannot be read or names no
// date the platform holds (a date without a year, an hour 24).
TDateTime ReadDate(std::string_view upperParams, std::string_view value) {
  TPxISO8601DateComps d;
  TPxISO8601TimeComps t;
  bool ok;
  bool useDate = true;
  bool useTime = true;
  const auto anyDate = [&] { return d.Year != 0 || d.Month != 0 || d.Day != 0; };
  const auto anyTime = [&] { return t.Hour != 0 || t.Min != 0 || t.Sec != 0 || t.MSec != 0; };
  // The longer names must be asked first, because the search finds parts of words: "DATE-TIME"
  // also contains "DATE", and "TIMESTAMP" contains "TIME". With "DATE" asked first,
  // VALUE=DATE-TIME would be read as a date alone.
  if (ContainsUpper(upperParams, "TIMESTAMP")) {
    ok = PxVCard::ParseISO8601DateTimeStamp(value, d, t);
  } else if (ContainsUpper(upperParams, "DATE-AND-OR-TIME")) {
    ok = PxVCard::ParseISO8601DateAndOrTime(value, d, t);
    // This form may leave out the date or the time, so the values tell what was given: all zeros
    // count as left out. For midnight that changes nothing, since an unused time is 0 as well.
    useDate = anyDate();
    useTime = anyTime();
  } else if (ContainsUpper(upperParams, "DATE-TIME")) {
    ok = PxVCard::ParseISO8601DateTime(value, d, t);
  } else if (ContainsUpper(upperParams, "DATE")) {
    ok = PxVCard::ParseISO8601Date(value, d);
    useTime = false;
  } else if (ContainsUpper(upperParams, "TIME")) {
    ok = PxVCard::ParseISO8601Time(value, t);
    useDate = false;
  } else {
    // No parameter names a type, so the form that takes a date, a time after 'T', or both is used.
    ok = PxVCard::ParseISO8601DateAndOrTime(value, d, t);
    useDate = anyDate();
    useTime = anyTime();
  }
  return ok ? EncodeComps(d, t, useDate, useTime) : 0;
}

// Reads n decimal digits at pos.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
  // Checked before any character is read, so callers may ask for digits past the end. After a
  // false result, value may hold part of a number.
  if (pos + n > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// A zone after a time: "Z", or a sign with HH:MM, HHMM or HH, covering the whole text.
bool ReadZone(std::string_view s) {
  if (s == "Z") return true;
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  int v;
  // The length decides the form: 6 is "+01:00", 5 is "+0100" and 3 is "+01". The number in v is
  // not used; just the digits are checked.
  switch (s.size()) {
    case 6:
      return Digits(s, 1, 2, v) && s[3] == ':' && Digits(s, 4, 2, v);
    case 5:
      return Digits(s, 1, 4, v);
    case 3:
      return Digits(s, 1, 2, v);
    default:
      return false;
  }
}

// The smallest unit the clock part gives, which decides what a fraction behind it is a fraction
// of.
enum class TUnit { Hour, Minute, Second };

// The fraction and zone after the clock part, setting the unit below the last one given.
bool ReadTimeTail(std::string_view rest, TUnit unit, TPxISO8601TimeComps& time) {
  if (!rest.empty() && (rest[0] == '.' || rest[0] == ',')) {
    std::size_t k = 1;
    std::int64_t digits = 0;
    std::int64_t scale = 1;
    while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9') {
      // Position 0 holds the mark, so positions 1 to 9 are the digits allowed. With at most nine,
      // digits * 1000 stays below 10^12 and cannot overflow 64 bits.
      if (k > 9) return false;  // at most 9 digits
      digits = digits * 10 + (rest[k] - '0');
      scale *= 10;
      ++k;
    }
    // A mark without a digit after it, as in "10:20.", is refused.
    if (k == 1) return false;
    switch (unit) {
      case TUnit::Hour:
        // For "10.5" digits is 5 and scale 10, so 5 * 60 / 10 gives 30 minutes. What is left over
        // is cut: "10.255" gives 255 * 60 / 1000 = 15 minutes, and the seconds stay 0.
        time.Min = static_cast<std::uint16_t>(digits * 60 / scale);
        break;
      case TUnit::Minute:
        time.Sec = static_cast<std::uint16_t>(digits * 60 / scale);
        break;
      case TUnit::Second:
        // ".25" has digits 25 and scale 100, so 25 * 1000 / 100 gives 250 milliseconds.
        time.MSec = static_cast<std::uint16_t>(digits * 1000 / scale);
        break;
    }
    rest.remove_prefix(k);
  }
  if (rest.empty()) return true;
  if (!ReadZone(rest)) return false;
  // The zone is kept beside the clock values, which stay as written and are not shifted by it.
  time.UTCOffset = rest;
  return true;
}

}  // namespace

// --- the parts ---

void TPxVCardName::Assign(const TPersistent& source) {
  // The part classes share this pattern: a source of the same class is copied field by field, and
  // another one is left to the base class. A new field must be added here too, or copies would
  // lack it.
  if (const auto* s = dynamic_cast<const TPxVCardName*>(&source)) {
    FFirstName = s->FFirstName;
    FSurName = s->FSurName;
    FOtherNames.Assign(s->FOtherNames);
    FPrefix = s->FPrefix;
    FSuffix = s->FSuffix;
    FFormattedName = s->FFormattedName;
    FSortName = s->FSortName;
    FNickNames.Assign(s->FNickNames);
    return;
  }
  TPersistent::Assign(source);
}

void TPxVCardBusinessInfo::Assign(const TPersistent& source) {
  if (const auto* s = dynamic_cast<const TPxVCardBusinessInfo*>(&source)) {
    FTitle = s->FTitle;
    FRole = s->FRole;
    FOrganization = s->FOrganization;
    FDivisions.Assign(s->FDivisions);
    return;
  }
  TPersistent::Assign(source);
}

// ReadProperties copies with this twice for each embedded object, into a working copy and back, so
// a field left out here would be lost on reading as well.
void TPxVCardEmbeddedObject::Assign(const TPersistent& source) {
  if (const auto* s = dynamic_cast<const TPxVCardEmbeddedObject*>(&source)) {
    FObjectType = s->FObjectType;
    FObjectURL = s->FObjectURL;
    FBase64Encoded = s->FBase64Encoded;
    FEmbeddedData.Assign(s->FEmbeddedData);
    return;
  }
  TPersistent::Assign(source);
}

void TPxVCardGeog::Assign(const TPersistent& source) {
  if (const auto* s = dynamic_cast<const TPxVCardGeog*>(&source)) {
    FLatitude = s->FLatitude;
    FLongitude = s->FLongitude;
    FTimeZoneStr = s->FTimeZoneStr;
    return;
  }
  TPersistent::Assign(source);
}

void TPxCardAddressItem::Assign(const TPersistent& source) {
  if (const auto* s = dynamic_cast<const TPxCardAddressItem*>(&source)) {
    FAddressAttributes = s->FAddressAttributes;
    FPOBox = s->FPOBox;
    FExtendedAddress = s->FExtendedAddress;
    FStreetAddress = s->FStreetAddress;
    FLocality = s->FLocality;
    FRegion = s->FRegion;
    FPostalCode = s->FPostalCode;
    FNation = s->FNation;
    return;
  }
  TCollectionItem::Assign(source);
}

void TPxVCardMailingLabelItem::Assign(const TPersistent& source) {
  if (const auto* s = dynamic_cast<const TPxVCardMailingLabelItem*>(&source)) {
    FAddressAttributes = s->FAddressAttributes;
    FMailingLabel.Assign(s->FMailingLabel);
    return;
  }
  TCollectionItem::Assign(source);
}

void TPxCardPhoneNumber::Assign(const TPersistent& source) {
  if (const auto* s = dynamic_cast<const TPxCardPhoneNumber*>(&source)) {
    FPhoneAttributes = s->FPhoneAttributes;
    FNumber = s->FNumber;
    return;
  }
  TCollectionItem::Assign(source);
}

void TPxVCardEMailItem::Assign(const TPersistent& source) {
  if (const auto* s = dynamic_cast<const TPxVCardEMailItem*>(&source)) {
    FEMailType = s->FEMailType;
    FPreferred = s->FPreferred;
    FAddress = s->FAddress;
    return;
  }
  TCollectionItem::Assign(source);
}

// --- the card ---

TPxVCard::TPxVCard() = default;

void TPxVCard::ReadFromStrings(const TStrings& strings) {
  // The card's own raw form is read from a copy: clearing it first would lose it.
  if (&strings == &FRawForm) {
    const TStringList lines(FRawForm);
    // The copy is another object than the raw form, so this call takes the normal path and the
    // recursion ends after one level.
    ReadFromStrings(lines);
    return;
  }
  FRawForm.Clear();
  const int count = strings.Count();
  int i = 0;
  while (i < count && !IsBeginCard(strings[i])) ++i;
  // Lines before the first BEGIN:VCARD have been skipped. If there is none, the loop below does
  // not run, the raw form stays empty and no property is read.
  int depth = 0;
  for (; i < count; ++i) {
    const std::string& line = strings[i];
    // Empty lines do not enter the raw form, so a folded line after one comes to follow directly
    // the line it continues.
    if (line.empty()) continue;
    FRawForm.Add(line);
    if (OpensCard(strings, i)) {
      ++depth;
    } else if (IsEndCard(line)) {
      // The depth reaches 0 at the END:VCARD of the card itself, not at that of an agent inside
      // it. Lines after it, such as a second card, are not read.
      if (--depth < 1) break;
    }
  }
  ReadProperties();
}

void TPxVCard::ReadProperties() {
  const int count = FRawForm.Count();
  // Appends the folded lines after the index to the text, each without the blank or tab that
  // folds it (RFC 2425 section 5.8.1), so that a fold made at a blank keeps the blank.
  const auto unfold = [&](int& index, std::string& text) {
    // Moves the caller's index along, so that the main loop goes on behind the last folded line.
    // "NOTE:ab" followed by a line of two blanks and "cd" gives "ab cd": one blank is the fold,
    // the other is text.
    while (index + 1 < count && IsFold(FRawForm[index + 1])) {
      ++index;
      text.append(FRawForm[index], 1);
    }
  };

  // Remembered instead of thrown at once, so that the properties after it are still read.
  std::string refused;  // the first embedded object over the limit
  for (int index = 0; index < count; ++index) {
    // A nested card other than an agent's is no part of this one.
    if (index > 0 && IsBeginCard(FRawForm[index])) {
      // Ends on the nested card's END:VCARD, which the loop's own step then passes. The card's own
      // BEGIN line at index 0 does not come here; it is dropped below as an unknown name.
      index = CardEnd(FRawForm, index);
      continue;
    }
    std::string line = FRawForm[index];

    // A quoted-printable value is joined with its continuation lines and decoded; the line
    // goes on without the encoding parameter.
    std::size_t colon = line.find(':');
    // Looks just before the ':', so a value that merely mentions the encoding is not decoded.
    if (colon != None && ContainsUpper(UpperCase(std::string_view(line).substr(0, colon)),
                                       "QUOTED-PRINTABLE")) {
      std::string value = line.substr(colon + 1);
      // A line ending in the soft break "=" always goes on; otherwise a following line without
      // ':' does.
      while (index + 1 < count &&
             ((!value.empty() && value.back() == '=') ||
              FRawForm[index + 1].find(':') == None)) {
        // The soft break goes before the next line is joined: "ab=" and "cd" give "abcd".
        if (!value.empty() && value.back() == '=') value.pop_back();
        ++index;
        // All leading blanks go here, whereas unfold removes just one character.
        value += TrimLeft(FRawForm[index]);
      }
      std::string params;
      bool first = true;
      for (const std::string& param : SplitFields(std::string_view(line).substr(0, colon), ';')) {
        // Drops the whole parameter: "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=X" becomes
        // "NOTE;CHARSET=X".
        if (ContainsUpper(UpperCase(param), "QUOTED-PRINTABLE")) continue;
        if (!first) params += ';';
        params += param;
        first = false;
      }
      // An empty last parameter, as in "NOTE;QUOTED-PRINTABLE;:", leaves a ';' at the end.
      if (!params.empty() && params.back() == ';') params.pop_back();
      line = params + ':' + TPxDecoderQuotedPrintable::DecodeString(value);
      // The line was rebuilt, so the old position no longer holds. The first ':' is the one just
      // added, as the parameters come from before the old first ':'.
      colon = line.find(':');
    }

    // The name ends at the first ';' or ':'; a ';' before the ':' starts the parameters.
    const std::size_t semi = line.find(';');
    // In "NOTE:a;b" the ';' comes after the ':' and belongs to the value, so the name ends at 4;
    // in "TEL;HOME:1" it ends at the ';', at 3.
    const bool hasParams = semi != None && (colon == None || semi < colon);
    const std::size_t nameEnd = hasParams ? semi : colon;
    const std::string_view name = std::string_view(line).substr(0, nameEnd);
    TKeyword keyword;
    // Besides unknown properties this skips BEGIN and END lines, and also the folded lines of a
    // skipped property, since no keyword begins with a blank or tab.
    if (!FindWord(KeywordNames, name, keyword, true)) continue;
    std::string remainder = nameEnd == None ? std::string() : line.substr(nameEnd + 1);

    const bool embedded = keyword == TKeyword::PHOTO || keyword == TKeyword::LOGO ||
                          keyword == TKeyword::SOUND || keyword == TKeyword::KEY;
    // Embedded objects keep their folds for now, so that their size can be counted before any text
    // is joined.
    if (!embedded) unfold(index, remainder);

    // Parameters (a ',' separates them like a ';') and the value.
    std::vector<std::string> params;
    std::string value;
    // Without parameters the whole remainder is the value, later colons included, as in "NOTE:at
    // 10:30".
    const std::size_t valueColon = hasParams ? remainder.find(':') : None;
    if (valueColon != None) {
      std::string paramText = remainder.substr(0, valueColon);
      // "TYPE=HOME,FAX" thus becomes the two parameters "TYPE=HOME" and "FAX", which ParamWord
      // reads as HOME and FAX.
      for (char& c : paramText)
        if (c == ',') c = ';';
      for (std::string& param : SplitFields(paramText, ';'))
        if (!param.empty()) params.push_back(std::move(param));
      value = remainder.substr(valueColon + 1);
    } else {
      value = std::move(remainder);
    }

    // A repeated single property, such as FN, overwrites the earlier one, while NOTE, URL, TEL and
    // the other list properties add an entry.
    switch (keyword) {
      case TKeyword::FN:
        FFullName.SetFormattedName(value);
        break;
      case TKeyword::MAILER:
        FEMailProgram = value;
        break;
      case TKeyword::TZ:
        FGeography.SetTimeZoneStr(value);
        break;
      case TKeyword::TITLE:
        FBusinessInfo.SetTitle(value);
        break;
      case TKeyword::ROLE:
        FBusinessInfo.SetRole(value);
        break;
      case TKeyword::PRODID:
        FProductID = value;
        break;
      case TKeyword::SORTSTRING:
        FFullName.SetSortName(value);
        break;
      case TKeyword::UID:
        FUniqueID = value;
        break;
      case TKeyword::CLASS:
        FClassification = value;
        break;
      case TKeyword::N: {
        const auto fields = SplitFields(value, ';');
        FFullName.SetSurName(Field(fields, 0));
        FFullName.SetFirstName(Field(fields, 1));
        std::string others(Field(fields, 2));
        // Blanks and commas both separate other names: "Ann Mary,Lee" gives three. Doubled
        // separators leave empty pieces, which AddPieces drops.
        for (char& c : others)
          if (c == ' ') c = ',';
        AddPieces(others, ',', FFullName.OtherNames());
        FFullName.SetPrefix(Field(fields, 3));
        FFullName.SetSuffix(Field(fields, 4));
        break;
      }
      case TKeyword::NICKNAME:
        AddPieces(value, ',', FFullName.NickNames());
        break;
      case TKeyword::CATEGORIES:
        AddPieces(value, ',', FCategories);
        break;
      case TKeyword::NOTE:
        FComments.Add(value);
        break;
      case TKeyword::URL:
        if (!value.empty()) FURLs.Add(value);
        break;
      case TKeyword::ORG: {
        const auto fields = SplitFields(value, ';');
        // The first field is the organization and each further one a division; empty divisions are
        // kept, so their positions still tell the level.
        FBusinessInfo.SetOrganization(fields[0]);
        for (std::size_t f = 1; f < fields.size(); ++f) FBusinessInfo.Divisions().Add(fields[f]);
        break;
      }
      case TKeyword::GEO: {
        const auto fields = SplitFields(value, ';');
        // Latitude comes first. If the second field is missing, Field gives an empty text and
        // ReadNumber makes it 0.
        FGeography.SetLatitude(ReadNumber(Field(fields, 0)));
        FGeography.SetLongitude(ReadNumber(Field(fields, 1)));
        break;
      }
      case TKeyword::VERSION:
        FVCardVersion = ReadNumber(value);
        break;
      case TKeyword::BDAY:
        // The position still fits, because folded lines were joined to the remainder and not to
        // the line. The property name is passed along too, but neither BDAY nor REV contains a
        // word that ReadDate looks for.
        FBirthDay = ReadDate(UpperCase(std::string_view(line).substr(0, colon)), value);
        break;
      case TKeyword::REV:
        FLastRevised = ReadDate(UpperCase(std::string_view(line).substr(0, colon)), value);
        break;
      case TKeyword::ADR: {
        TPxCardAddressItem* item = FAddresses.Add();
        item->SetAddressAttributes(AddressAttributesOf(params));
        // Fields count by position, so empty ones must stay: ";;1 Main St;Town" sets the street
        // and the locality, and everything else becomes empty.
        const auto fields = SplitFields(value, ';');
        item->SetPOBox(Field(fields, 0));
        item->SetExtendedAddress(Field(fields, 1));
        item->SetStreetAddress(Field(fields, 2));
        item->SetLocality(Field(fields, 3));
        item->SetRegion(Field(fields, 4));
        item->SetPostalCode(Field(fields, 5));
        item->SetNation(Field(fields, 6));
        break;
      }
      case TKeyword::LABEL: {
        TPxVCardMailingLabelItem* item = FMailingLabels.Add();
        item->SetAddressAttributes(AddressAttributesOf(params));
        item->MailingLabel().Add(value);
        break;
      }
      case TKeyword::TEL: {
        TPxCardPhoneNumber* item = FTelephones.Add();
        TPxPhoneAttributes attributes;
        // Voice is assumed just when there are no parameters at all; a parameter that is not in
        // the table does not bring it back.
        if (params.empty()) attributes.Include(TPxPhoneAttribute::tpaVoice);
        for (const std::string& param : params) {
          TPxPhoneAttribute a;
          if (FindWord(PhoneWords, ParamWord(param), a, true)) attributes.Include(a);
        }
        item->SetPhoneAttributes(attributes);
        item->SetNumber(value);
        break;
      }
      case TKeyword::EMAIL: {
        TPxVCardEMailItem* item = FEMailAddresses.Add();
        bool typeFound = false;
        for (const std::string& param : params) {
          const std::string_view word = ParamWord(param);
          if (SameText(word, "PREF")) item->SetPreferred(true);
          TPxVCardEMailType type;
          // The first known type wins, while PREF is looked for in each parameter and sets a flag
          // of its own.
          if (!typeFound && FindWord(EMailWords, word, type, false)) {
            item->SetEMailType(type);
            typeFound = true;
          }
        }
        item->SetAddress(value);
        break;
      }
      case TKeyword::PHOTO:
      case TKeyword::LOGO:
      case TKeyword::SOUND:
      case TKeyword::KEY: {
        TPxVCardEmbeddedObject& object = keyword == TKeyword::PHOTO  ? FPhoto
                                         : keyword == TKeyword::LOGO ? FLogo
                                         : keyword == TKeyword::SOUND ? FSound
                                                                      : FKey;
        // Read into a copy that replaces the object only when it is within the limit.
        TPxVCardEmbeddedObject read;
        read.Assign(object);
        std::int64_t size = 0;
        bool isURL = false;
        // A parameter that marks neither base64 nor a URL becomes the object type, with its
        // prefix: "TYPE=JPEG" is stored as it stands. With several, the last one stays.
        for (const std::string& param : params) {
          // "ENCODING=b" is the RFC 2426 name of base64.
          if (param == "ENCODING=BASE64" || param == "BASE64" || param == "ENCODING=b" ||
              param == "ENCODING=B")
            read.SetBase64Encoded(true);
          else if (param != "VALUE=URI" && param != "VALUE=URL" && param != "URI" &&
                   param != "URL")
            read.SetObjectType(param);
          // Decides how the value is read below: a URL is joined to one text, anything else is
          // kept line by line as data.
          if (SameText(param, "VALUE=URI") || SameText(param, "VALUE=URL") ||
              SameText(param, "URI") || SameText(param, "URL"))
            isURL = true;
        }
        // Each call adds to the running total, so every piece may be passed just once. With a
        // limit of 100, pieces of 60 and 50 give true, then false at 110; a total equal to the
        // limit still fits.
        const auto within = [&](std::size_t bytes) {
          size += static_cast<std::int64_t>(bytes);
          return size <= FMaxEmbeddedObjectSize;
        };
        bool fits = true;
        if (isURL) {
          // The folded lines are counted before they are joined.
          for (int k = index + 1; fits && k < count && IsFold(FRawForm[k]); ++k)
            fits = within(FRawForm[k].size() - 1);
          // Folded lines were counted without their fold character, just as unfold joins them, so
          // together with the first part the total is the length of the finished URL.
          fits = fits && within(value.size());
          if (fits) {
            unfold(index, value);
            read.SetObjectURL(value);
          }
        } else {
          // The limit applies to the text as it stands in the card, before any base64 decoding.
          fits = within(value.size());
          if (fits && !value.empty()) read.EmbeddedData().Add(value);
        }
        // Every folded line belongs to the object, read or not.
        while (index + 1 < count && IsFold(FRawForm[index + 1])) {
          ++index;
          // A refused object's lines are passed without being stored, so the main loop does not
          // try them as properties. A URL within the limit has no folds left here, since unfold
          // took them.
          if (!fits || isURL) continue;
          const std::string_view data = TrimView(FRawForm[index]);
          fits = within(data.size());
          if (fits && !data.empty()) read.EmbeddedData().Add(data);
        }
        // All or nothing: a refused object leaves the one already stored as it was.
        if (fits)
          object.Assign(read);
        else if (refused.empty())
          refused = KeywordNames[static_cast<std::size_t>(keyword)];
        break;
      }
      case TKeyword::AGENT: {
        // The agent's card: on the lines that follow ("AGENT:" then BEGIN:VCARD, or
        // "AGENT:BEGIN:VCARD"), or in the value as escaped text; else the value (a URI).
        const std::string_view trimmed = TrimView(value);
        if (trimmed.empty() && index + 1 < count && IsBeginCard(FRawForm[index + 1])) {
          const int end = CardEnd(FRawForm, index + 1);
          // Starts at index + 2 because the agent's BEGIN line, at index + 1, is passed separately
          // and trimmed.
          FAgents.Add(LinesText(FRawForm, index + 2, end, TrimView(FRawForm[index + 1])));
          // Jumps to the agent's END:VCARD; otherwise the agent's name and numbers would be read
          // as those of this card.
          index = end;
        } else if (SameText(trimmed, "BEGIN:VCARD")) {
          // Counting starts at the AGENT line itself, which OpensCard accepts as the opener.
          const int end = CardEnd(FRawForm, index);
          FAgents.Add(LinesText(FRawForm, index + 1, end, trimmed));
          index = end;
        } else if (StartsText(trimmed, "BEGIN:VCARD")) {
          FAgents.Add(Unescaped(value));
        } else if (!value.empty()) {
          FAgents.Add(value);
        }
        break;
      }
    }
  }
  // Comes after the loop, so a caller that catches it finds the other properties in place. It
  // names the first refused object only.
  if (!refused.empty())
    throw EPxVCardObjectTooLarge(PraxoFormat(LoadResString(RSVCardObjectTooLarge),
                                             {refused, IntToStr(FMaxEmbeddedObjectSize)}));
}

// --- the ISO 8601 readers ---

namespace PxVCard {

bool ParseISO8601Date(std::string_view s, TPxISO8601DateComps& date) {
  // Cleared first and filled only at the end, so a failed read leaves all zeros.
  date = {};
  int y = 0, m = 0, d = 0;
  const std::size_t n = s.size();
  // Two leading hyphens stand for a year left out, which stays 0. They also tell "--04-15" from
  // "1996-04", which has the same length.
  const bool noYear = s.starts_with("--");
  // Length, hyphens and digits choose the form, and an empty branch means that nothing has to be
  // filled in. Among the forms with a year, and among those without, each length occurs once, so
  // digits read by a failed test cannot slip into a later match.
  if (!noYear && n == 10 && Digits(s, 0, 4, y) && s[4] == '-' && Digits(s, 5, 2, m) &&
      s[7] == '-' && Digits(s, 8, 2, d)) {
  } else if (!noYear && n == 8 && Digits(s, 0, 4, y) && Digits(s, 4, 2, m) &&
             Digits(s, 6, 2, d)) {
  } else if (!noYear && n == 7 && Digits(s, 0, 4, y) && s[4] == '-' && Digits(s, 5, 2, m)) {
    // A missing day becomes 1: "1996-04" is read as 1996, 4, 1.
    d = 1;
  } else if (!noYear && n == 4 && Digits(s, 0, 4, y)) {
    m = 1;
    d = 1;
  } else if (noYear && n == 7 && Digits(s, 2, 2, m) && s[4] == '-' && Digits(s, 5, 2, d)) {
  } else if (noYear && n == 6 && Digits(s, 2, 2, m) && Digits(s, 4, 2, d)) {
  } else if (noYear && n == 5 && s[2] == '-' && Digits(s, 3, 2, d)) {
    // Just a day was given, as in "---15", so the month becomes 1.
    m = 1;
  } else if (noYear && n == 4 && Digits(s, 2, 2, m)) {
    d = 1;
  } else {
    return false;
  }
  // Ranges are not checked here: "2020-13-40" passes and is turned down later by TryEncodeDate.
  date.Year = static_cast<std::uint16_t>(y);
  date.Month = static_cast<std::uint16_t>(m);
  date.Day = static_cast<std::uint16_t>(d);
  return true;
}

bool ParseISO8601Time(std::string_view s, TPxISO8601TimeComps& time) {
  struct TForm {
    std::string_view Pattern;  // 'd' a digit, anything else itself
    TUnit Unit;
  };
  // Longest forms first: the clock part ends where a fraction or zone begins.
  static constexpr std::array<TForm, 9> Forms = {{{"dd:dd:dd", TUnit::Second},
                                                  {"dddddd", TUnit::Second},
                                                  {"dd:dd", TUnit::Minute},
                                                  {"dddd", TUnit::Minute},
                                                  {"dd", TUnit::Hour},
                                                  {"-dd:dd", TUnit::Second},
                                                  {"-dddd", TUnit::Second},
                                                  {"--dd", TUnit::Second},
                                                  {"-dd", TUnit::Minute}}};
  for (const TForm& form : Forms) {
    // Cleared for each form, because ReadTimeTail may have set a unit from a fraction before it
    // refused the rest.
    time = {};
    const std::string_view p = form.Pattern;
    if (s.size() < p.size()) continue;
    bool match = true;
    for (std::size_t i = 0; match && i < p.size(); ++i)
      match = p[i] == 'd' ? (s[i] >= '0' && s[i] <= '9') : s[i] == p[i];
    if (!match) continue;
    // The two-digit groups in order, starting at the hour, the minute or the second.
    std::vector<int> groups;
    for (std::size_t i = 0; i < p.size();) {
      if (p[i] == 'd') {
        // The patterns hold their digits in pairs, so the next character exists and is a digit
        // too.
        groups.push_back((s[i] - '0') * 10 + (s[i + 1] - '0'));
        i += 2;
      } else {
        ++i;
      }
    }
    // Each leading "-" stands for a unit left out: "-" the hour, "--" the hour and the minute.
    const std::size_t first = p.find_first_not_of('-');
    std::array<int, 3> hms{0, 0, 0};
    // For "-20:30" first is 1, so 20 goes to the minute and 30 to the second while the hour stays
    // 0; for "--30" first is 2 and 30 is the second.
    for (std::size_t g = 0; g < groups.size(); ++g) hms[first + g] = groups[g];
    time.Hour = static_cast<std::uint16_t>(hms[0]);
    time.Min = static_cast<std::uint16_t>(hms[1]);
    time.Sec = static_cast<std::uint16_t>(hms[2]);
    // For "10:20:30.5Z" the first form takes eight characters and leaves ".5Z", which gives 500
    // milliseconds and the zone "Z". If the rest does not fit, the next form is tried.
    if (ReadTimeTail(s.substr(p.size()), form.Unit, time)) return true;
  }
  time = {};
  return false;
}

bool ParseISO8601DateTime(std::string_view text, TPxISO8601DateComps& date,
                          TPxISO8601TimeComps& time) {
  date = {};
  time = {};
  const std::size_t t = text.find('T');
  if (t == None) return false;
  // Both halves are required. When just the time fails, the date stays filled, so the results
  // count only after true.
  return ParseISO8601Date(text.substr(0, t), date) && ParseISO8601Time(text.substr(t + 1), time);
}

bool ParseISO8601DateAndOrTime(std::string_view text, TPxISO8601DateComps& date,
                               TPxISO8601TimeComps& time) {
  date = {};
  time = {};
  const std::size_t t = text.find('T');
  // Without a 'T' the text must be a date: "10:20" fails, while "T10:20" is a time alone and
  // leaves the date at zero.
  if (t == None) return ParseISO8601Date(text, date);
  if (t > 0 && !ParseISO8601Date(text.substr(0, t), date)) return false;
  return ParseISO8601Time(text.substr(t + 1), time);
}

bool ParseISO8601DateTimeStamp(std::string_view text, TPxISO8601DateComps& date,
                               TPxISO8601TimeComps& time) {
  return ParseISO8601DateTime(text, date, time);
}

TDateTime ParseDateTimeStamp(std::string_view text) {
  TPxISO8601DateComps d;
  TPxISO8601TimeComps t;
  // The reader has made sure that both parts were given, so both are encoded. Text that cannot be
  // read and a date that does not exist both give 0.
  return ParseISO8601DateTimeStamp(text, d, t) ? EncodeComps(d, t, true, true) : 0;
}

}  // namespace PxVCard

}  // namespace Praxo
