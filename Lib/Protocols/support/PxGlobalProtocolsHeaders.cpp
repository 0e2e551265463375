/*
 * Splits a header value into its item and its parameters, looks a parameter up, and rebuilds the
 * value after a change. Reading goes through ForEachHeaderSubItem, which hands out the pairs one
 * at a time; a lookup stops at the first match, while a replacement copies the pairs into a
 * vector, edits it and writes the whole value again through QuoteHeaderSubItem. Removal is a
 * replacement with an empty value. The tests on media types and values look at the trimmed item
 * and ignore the parameters.
 */
#include "Protocols/support/PxGlobalProtocolsHeaders.h"

#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo::PxGlobalProtocols {

// The order must follow TPxHeaderQuotingType, because IsStopChar indexes the array with the enum's
// ordinal.
const std::string_view PxHeaderQuotingSpecials[4] = {
    "",                                              // QuotePlain
    "()<>@,;:\\\"./",                                // QuoteRFC822
    "()<>@,;:\\\"/[]?=",                             // QuoteMIME
    std::string_view("()<>@,;:\\\"/[]?={} \t", 19),  // QuoteHTTP
};

namespace {

// One parsed parameter; Quoted tells whether its value was quoted in the input.
struct TParam {
  std::string Name;
  std::string Value;
  // Kept so that a rebuilt header quotes the value again even when none of its characters calls
  // for quotes.
  bool Quoted;
};

// The stop characters: everything up to the space, the type's specials and DEL.
bool IsStopChar(char c, TPxHeaderQuotingType type) noexcept {
  // Without the cast a byte from 0x80 up would be negative where char is signed, and would pass
  // the test for controls.
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7F) return true;
  return PxHeaderQuotingSpecials[int(type)].find(c) != std::string_view::npos;
}

// These characters get a backslash inside quotes. A CR gets one for RFC 822 and MIME; for the
// other two types it is merely a stop character, which forces quotes but stays as it is.
bool IsEscapeChar(char c, TPxHeaderQuotingType type) noexcept {
  if (c == '"' || c == '\\') return true;
  return c == '\r' &&
         (type == TPxHeaderQuotingType::QuoteRFC822 || type == TPxHeaderQuotingType::QuoteMIME);
}

std::string_view TrimLeftControls(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= 0x20) ++i;
  return s.substr(i);
}

// Everything up to and including the next ";" is dropped; everything when there is none.
std::string_view SkipPastSemicolon(std::string_view rest) noexcept {
  std::size_t semicolon = rest.find(';');
  return semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
}

// Walks the parameters of a header value, calling visit(name, value, quoted) for each pair that
// is kept; visit returns true to stop. Names and unescaped values are views into the header value
// where they can be; a quoted value with escapes is unescaped into a buffer.
template <class Visit>
void ForEachHeaderSubItem(std::string_view headerValue, TPxHeaderQuotingType type, Visit&& visit) {
  std::size_t first = headerValue.find(';');
  if (first == std::string_view::npos) return;
  std::string_view rest = headerValue.substr(first + 1);
  // The buffer is reused from pair to pair, so a value handed to visit may be overwritten by the
  // next escaped one. A visitor that keeps a value must copy it.
  std::string unescaped;
  for (;;) {
    // Blanks, controls and stray ";" before a pair: "x=1 ; y=2" names y, not "; y".
    std::size_t lead = 0;
    while (lead < rest.size() &&
           (static_cast<unsigned char>(rest[lead]) <= 0x20 || rest[lead] == ';'))
      ++lead;
    rest.remove_prefix(lead);
    if (rest.empty()) break;
    std::string_view name;
    std::size_t equals = rest.find('=');
    // Without a "=" in the remaining text the name gets no value, and the test at the end of the
    // loop drops it: "text/plain; flag" yields no pair.
    if (equals == std::string_view::npos) {
      name = TrimView(rest);
      rest = {};
    } else {
      name = TrimView(rest.substr(0, equals));
      rest = rest.substr(equals + 1);
    }
    rest = TrimLeftControls(rest);
    std::string_view value;
    bool quoted = false;
    if (!rest.empty() && rest.front() == '"') {
      quoted = true;
      rest.remove_prefix(1);
      std::size_t close = 0;
      bool escaped = false;
      // A backslash takes the next character with it, so an escaped quote does not end the value.
      // A backslash that is the last character of the text counts as an ordinary one.
      while (close < rest.size() && rest[close] != '"') {
        if (rest[close] == '\\' && close + 1 < rest.size()) {
          escaped = true;
          ++close;
        }
        ++close;
      }
      if (close < rest.size()) {
        value = rest.substr(0, close);
        // Copies the value without its escaping backslashes: a\"b becomes a"b, and a doubled
        // backslash becomes a single one.
        if (escaped) {
          unescaped.clear();
          for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
          }
          value = unescaped;
        }
        // Text between the closing quote and the next ";" is ignored.
        rest = SkipPastSemicolon(rest.substr(close + 1));
      } else {
        // The search for ";" starts right after the opening quote, so in a="x; b=2 the pair a is
        // empty but quoted, and b=2 is still found.
        rest = SkipPastSemicolon(rest);  // no closing quote: the value is empty
      }
    } else {
      std::size_t stop = 0;
      while (stop < rest.size() && !IsStopChar(rest[stop], type)) ++stop;
      value = rest.substr(0, stop);
      if (stop < rest.size()) {
        // Of the stop characters just the ";" is consumed here. A blank stays in rest, and the
        // skipping at the top of the loop removes it together with a ";" after it.
        rest = rest.substr(rest[stop] == ';' ? stop + 1 : stop);
      } else {
        rest = {};
      }
    }
    // An empty value counts when it was written as "", and not when nothing followed the "=". The
    // test on visit stands last so that dropped pairs do not reach the visitor.
    if (!name.empty() && (!value.empty() || quoted) && visit(name, value, quoted)) return;
  }
}

// Copies the pairs into strings of their own, in input order and with duplicates, because the
// views do not outlast the walk.
std::vector<TParam> SplitHeaderSubItems(std::string_view headerValue, TPxHeaderQuotingType type) {
  std::vector<TParam> params;
  ForEachHeaderSubItem(headerValue, type,
                       [&](std::string_view name, std::string_view value, bool quoted) {
                         params.push_back({std::string(name), std::string(value), quoted});
                         return false;
                       });
  return params;
}

// Puts a value into the form it takes after "=". One pass both inserts the backslashes and finds
// out whether quotes are needed: for MIME, abc stays abc, a b becomes "a b", and a"b becomes
// "a\"b".
std::string QuoteHeaderSubItem(std::string_view value, bool quoted, TPxHeaderQuotingType type) {
  if (value.empty()) return {};
  std::string result;
  result.reserve(value.size() + 2);
  bool needsQuotes = quoted;
  for (char c : value) {
    if (IsEscapeChar(c, type)) {
      result += '\\';
      needsQuotes = true;
    } else if (IsStopChar(c, type)) {
      needsQuotes = true;
    }
    result += c;
  }
  if (needsQuotes) return '"' + result + '"';
  return result;
}

// When there is no ";", find gives npos and substr then takes the whole text.
std::string ItemOf(std::string_view headerValue) {
  return Trim(headerValue.substr(0, headerValue.find(';')));
}

}  // namespace

std::string EscapeQuotedString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string ExtractHeaderItem(std::string_view headerValue) {
  return ItemOf(headerValue);
}

std::string ExtractHeaderSubItem(std::string_view headerValue, std::string_view subItem,
                                 TPxHeaderQuotingType quotingType) {
  std::string result;
  ForEachHeaderSubItem(headerValue, quotingType,
                       [&](std::string_view name, std::string_view value, bool) {
                         // Returning false goes on to the next pair and true ends the walk, which
                         // is why the first of equal names wins.
                         if (!TextIsSame(name, subItem)) return false;
                         result = value;
                         return true;
                       });
  return result;
}

// Parses the parameters, changes the list and writes it out again. The value must not be a view
// into oldValue, since oldValue is assigned before the value is read.
std::string ReplaceHeaderSubItem(std::string_view headerValue, std::string_view subItem,
                                 std::string_view value, std::string& oldValue,
                                 TPxHeaderQuotingType quotingType) {
  std::vector<TParam> params = SplitHeaderSubItems(headerValue, quotingType);
  auto found = params.end();
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (TextIsSame(it->Name, subItem)) {
      found = it;
      break;
    }
  }
  oldValue = found != params.end() ? found->Value : std::string();
  std::string newValue = Trim(value);
  if (!newValue.empty()) {
    // A parameter already there keeps its place, its spelling and its Quoted flag. A new one goes
    // to the end and is quoted just when its characters need it.
    if (found != params.end())
      found->Value = newValue;
    else
      params.push_back({std::string(subItem), newValue, false});
  } else {
    // With nothing to remove, the input comes back exactly as it was, without the respacing that a
    // rebuild brings.
    if (found == params.end()) return std::string(headerValue);
    params.erase(found);
  }
  std::string result = ItemOf(headerValue);
  // Parameters are not written without an item, so a value such as "; a=1" gives empty text here.
  if (result.empty()) return result;
  // The separators come out uniform. For MIME, setting charset to x y in text/plain;charset=a;q=1
  // gives text/plain; charset="x y"; q=1.
  for (const auto& p : params) {
    result += "; ";
    result += p.Name;
    result += '=';
    result += QuoteHeaderSubItem(p.Value, p.Quoted, quotingType);
  }
  return result;
}

std::string ReplaceHeaderSubItem(std::string_view headerValue, std::string_view subItem,
                                 std::string_view value, TPxHeaderQuotingType quotingType) {
  std::string oldValue;
  return ReplaceHeaderSubItem(headerValue, subItem, value, oldValue, quotingType);
}

// Takes out the first parameter of that name; a second one with the same name stays.
std::string RemoveHeaderEntry(std::string_view headerValue, std::string_view subItem,
                              TPxHeaderQuotingType quotingType) {
  return ReplaceHeaderSubItem(headerValue, subItem, {}, quotingType);
}

std::string RemoveHeaderEntry(std::string_view headerValue, std::string_view subItem,
                              std::string& oldValue, TPxHeaderQuotingType quotingType) {
  return ReplaceHeaderSubItem(headerValue, subItem, {}, oldValue, quotingType);
}

std::string RemoveHeaderEntries(std::string_view headerValue,
                                const std::vector<std::string>& subItems,
                                TPxHeaderQuotingType quotingType) {
  std::string result(headerValue);
  // The call reads result through a view and returns a separate string, so the assignment does not
  // disturb its input. A name listed twice removes two parameters of that name.
  for (const auto& name : subItems) result = RemoveHeaderEntry(result, name, quotingType);
  return result;
}

std::string RemoveHeaderEntries(std::string_view headerValue,
                                std::initializer_list<std::string_view> subItems,
                                TPxHeaderQuotingType quotingType) {
  std::string result(headerValue);
  for (auto name : subItems) result = RemoveHeaderEntry(result, name, quotingType);
  return result;
}

bool IsHeaderMediaType(std::string_view headerValue, std::string_view mediaType) {
  std::string item = ItemOf(headerValue);
  if (mediaType.find('/') != std::string_view::npos) return TextIsSame(item, mediaType);
  // The length is tested first, which keeps the index and the substr after it within the item.
  return item.size() > mediaType.size() && item[mediaType.size()] == '/' &&
         TextIsSame(std::string_view(item).substr(0, mediaType.size()), mediaType);
}

bool IsHeaderMediaTypes(std::string_view headerValue, const std::vector<std::string>& mediaTypes) {
  for (const auto& t : mediaTypes)
    if (IsHeaderMediaType(headerValue, t)) return true;
  return false;
}

bool IsHeaderMediaTypes(std::string_view headerValue,
                        std::initializer_list<std::string_view> mediaTypes) {
  for (auto t : mediaTypes)
    if (IsHeaderMediaType(headerValue, t)) return true;
  return false;
}

std::string ExtractHeaderMediaType(std::string_view headerValue) {
  std::string item = ItemOf(headerValue);
  std::size_t slash = item.find('/');
  return slash == std::string::npos ? std::string() : item.substr(0, slash);
}

std::string ExtractHeaderMediaSubType(std::string_view headerValue) {
  std::string item = ItemOf(headerValue);
  std::size_t slash = item.find('/');
  // The split is at the first "/", so a further "/" stays in the subtype: a/b/c gives b/c.
  return slash == std::string::npos ? std::string() : item.substr(slash + 1);
}

bool IsHeaderValue(std::string_view headerValue, std::string_view text) {
  return TextIsSame(ItemOf(headerValue), text);
}

bool IsHeaderValue(std::string_view headerValue, const std::vector<std::string>& texts) {
  // The item is cut out once and then compared with the texts in turn; an empty list gives false.
  std::string item = ItemOf(headerValue);
  for (const auto& t : texts)
    if (TextIsSame(item, t)) return true;
  return false;
}

bool IsHeaderValue(std::string_view headerValue, std::initializer_list<std::string_view> texts) {
  std::string item = ItemOf(headerValue);
  for (auto t : texts)
    if (TextIsSame(item, t)) return true;
  return false;
}

std::string EnsureMsgIDBrackets(std::string_view text) {
  // Calling front and back on an empty string is undefined, so empty text has to leave here.
  if (text.empty()) return {};
  std::string result(text);
  if (result.front() != '<') result.insert(result.begin(), '<');
  if (result.back() != '>') result += '>';
  return result;
}

}  // namespace Praxo::PxGlobalProtocols
