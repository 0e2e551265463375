#include "Protocols/support/PxHeaderList.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {
namespace {

// The break text and break characters of header folding (RFC 5322 folding whitespace).
constexpr std::string_view FoldBreak = "\r\n ";
constexpr std::string_view FoldBreakChars = " \t,";

// A value written into a header may break its line only as a fold: CR LF followed by a blank or
// a tab. Every other CR, LF or NUL becomes a blank, so that no value can start a header line of
// its own ("a\r\nBcc: x") or end the header block.
std::string NeutralizeLineBreaks(std::string_view value) {
  std::string result(value);
  for (std::size_t i = 0; i < result.size(); ++i) {
    char c = result[i];
    if (c == '\r' && i + 2 < result.size() && result[i + 1] == '\n' &&
        (result[i + 2] == ' ' || result[i + 2] == '\t')) {
      ++i;  // keep the fold's CR LF; the blank after it is an ordinary character
    } else if (c == '\r' || c == '\n' || c == '\0') {
      result[i] = ' ';
    }
  }
  return result;
}

// The line of a header: name, separator and value.
std::string HeaderLine(std::string_view name, std::string_view separator, std::string_view value) {
  std::string text;
  text.reserve(name.size() + separator.size() + value.size());
  text.append(name).append(separator).append(value);
  return text;
}

// A header name never holds a line break at all.
std::string NeutralizeName(std::string_view name) {
  std::string result(name);
  for (char& c : result)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return result;
}

}  // namespace

TPxHeaderList::TPxHeaderList(TPxHeaderQuotingType quotingType)
    : FFoldLength(quotingType == TPxHeaderQuotingType::QuoteHTTP ? std::numeric_limits<int>::max()
                                                                 : 78),
      FQuoteType(quotingType) {}

bool TPxHeaderList::IsContinuation(int index) const {
  const std::string& line = Strings(index);
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

std::string_view TPxHeaderList::SeparatorToFind() const noexcept {
  std::string_view separator(FNameValueSeparator);
  while (!separator.empty() && static_cast<unsigned char>(separator.back()) <= 0x20)
    separator.remove_suffix(1);
  return separator;
}

std::string_view TPxHeaderList::NameOf(std::string_view line) const noexcept {
  std::string_view separator = SeparatorToFind();
  std::size_t at = separator.empty() ? std::string_view::npos : line.find(separator);
  return at == std::string_view::npos ? std::string_view() : line.substr(0, at);
}

std::string TPxHeaderList::GetName(int index) const {
  return std::string(NameOf(Strings(index)));
}

int TPxHeaderList::IndexOfName(std::string_view name) const {
  const auto& entries = Entries();
  const std::string_view separator = SeparatorToFind();
  if (name.empty() || separator.empty() || name.find(separator) != std::string_view::npos) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (TextIsSame(NameOf(entries[i].Str), name)) return static_cast<int>(i);
    return -1;
  }
  // A name without the separator is a line's name when the line begins with it (in any letter
  // case) and the separator follows at once: no search of each line for its separator. The
  // byte after the name and the first letter turn nearly every other line away at once.
  const char first = AsciiLower(name.front());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view line = entries[i].Str;
    if (line.size() >= name.size() + separator.size() && line[name.size()] == separator[0] &&
        AsciiLower(line[0]) == first &&
        line.compare(name.size(), separator.size(), separator) == 0 &&
        TextIsSame(line.substr(0, name.size()), name))
      return static_cast<int>(i);
  }
  return -1;
}

std::string TPxHeaderList::GetValueFromLine(int& index) const {
  if (index < 0 || index >= Count()) return {};
  std::string_view line = Strings(index++);
  std::string_view separator = SeparatorToFind();
  std::size_t at = separator.empty() ? std::string_view::npos : line.find(separator);
  std::string value(at == std::string_view::npos ? TrimView(line)
                                                 : TrimView(line.substr(at + separator.size())));
  if (FUnfoldLines) {
    while (index < Count() && IsContinuation(index)) {
      // The value so far and the continuation, each trimmed, joined by one blank.
      while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) value.pop_back();
      value += ' ';
      value += TrimView(Strings(index));
      ++index;
    }
  }
  // (Trimmed already unless a continuation was blank: copied again only then.)
  const std::string_view trimmed = TrimView(value);
  if (trimmed.size() != value.size()) value = std::string(trimmed);
  return value;
}

void TPxHeaderList::SkipValueAtLine(int& index) const {
  if (index < 0 || index >= Count()) return;
  ++index;
  if (FUnfoldLines)
    while (index < Count() && IsContinuation(index)) ++index;
}

std::string TPxHeaderList::GetValue(std::string_view name) const {
  int index = IndexOfName(name);
  return GetValueFromLine(index);
}

void TPxHeaderList::DeleteFoldedLines(int index) {
  // The continuation lines go in one step: one by one, a header of many lines would cost the
  // square of their count.
  int end = index + 1;
  while (end < Count() && IsContinuation(end)) ++end;
  if (end == index + 1) return;
  Changing();
  std::vector<TEntry>& items = MutableEntries();
  items.erase(items.begin() + index + 1, items.begin() + end);
  Changed();
}

void TPxHeaderList::FoldLineToList(std::string_view text, TStrings& list,
                                   std::size_t unbroken) const {
  // The break characters of the unbroken part are masked while wrapping, which only inserts
  // breaks and never drops a character: the wrapped text begins with that part unchanged.
  unbroken = std::min(unbroken, text.size());
  std::string masked(text);
  for (std::size_t i = 0; i < unbroken; ++i)
    if (FoldBreakChars.find(masked[i]) != std::string_view::npos) masked[i] = '_';
  std::string wrapped =
      PxGlobalProtocols::PraxoWrapText(masked, FoldBreak, FoldBreakChars, FFoldLength);
  wrapped.replace(0, unbroken, text.substr(0, unbroken));
  list.BeginUpdate();
  std::string_view rest(wrapped);
  while (!rest.empty()) {
    std::size_t cut = rest.find("\r\n");
    std::string piece = TrimRight(rest.substr(0, cut));
    // A piece of blanks only would become an empty line, which ends a header block: leave it out.
    if (!piece.empty()) list.Add(piece);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  list.EndUpdate();
}

TStringList TPxHeaderList::FoldLine(std::string_view text, std::size_t unbroken) const {
  TStringList pieces;
  FoldLineToList(text, pieces, unbroken);
  return pieces;
}

void TPxHeaderList::FoldAndInsert(std::string_view text, int index, std::size_t unbroken) {
  TStringList pieces = FoldLine(text, unbroken);
  if (pieces.Count() == 0) {
    Delete(index);
    return;
  }
  // The line at index becomes the last piece; the others go in before it in one step (one by
  // one, a value of many lines would cost the square of their count).
  CheckIndex(index);
  BeginUpdate();
  std::vector<TEntry>& items = MutableEntries();
  const std::vector<TEntry>& made = pieces.Entries();
  items[static_cast<std::size_t>(index)].Str = made.back().Str;
  std::vector<TEntry> before;
  before.reserve(made.size() - 1);
  for (std::size_t i = 0; i + 1 < made.size(); ++i) before.push_back(TEntry{made[i].Str, {}});
  items.insert(items.begin() + index, std::make_move_iterator(before.begin()),
               std::make_move_iterator(before.end()));
  EndUpdate();
}

void TPxHeaderList::StoreValue(int index, std::string_view name, std::string_view value) {
  std::string text = HeaderLine(name, FNameValueSeparator, value);
  if (FFoldLines) {
    DeleteFoldedLines(index);
    FoldAndInsert(text, index, name.size() + SeparatorToFind().size());
  } else {
    CheckIndex(index);
    Changing();
    MutableEntries()[static_cast<std::size_t>(index)].Str = std::move(text);
    Changed();
  }
}

void TPxHeaderList::AppendLine(std::string line) {
  // (The line made for the list is taken as it is, not copied once more.)
  Changing();
  MutableEntries().push_back(TEntry{std::move(line), {}});
  Changed();
}

void TPxHeaderList::SetValue(std::string_view name, std::string_view value) {
  // (Names and values are copied to be neutralized only when they hold something to change.)
  std::string nameCopy;
  const std::string_view safeName = PxGlobalProtocols::HasLineBreakOrNul(name)
                                        ? std::string_view(nameCopy = NeutralizeName(name))
                                        : name;
  int index = IndexOfName(safeName);
  if (!value.empty()) {
    std::string valueCopy;
    const std::string_view safeValue =
        PxGlobalProtocols::HasLineBreakOrNul(value)
            ? std::string_view(valueCopy = NeutralizeLineBreaks(value))
            : value;
    if (index < 0 && !FFoldLines) {
      AppendLine(HeaderLine(safeName, FNameValueSeparator, safeValue));
      return;
    }
    if (index < 0) index = Add("");
    StoreValue(index, safeName, safeValue);
  } else if (index >= 0) {
    if (FFoldLines) DeleteFoldedLines(index);
    Delete(index);
  }
}

void TPxHeaderList::AddValue(std::string_view name, std::string_view value) {
  if (name.empty() || value.empty()) return;
  std::string nameCopy, valueCopy;
  const std::string_view safeName = PxGlobalProtocols::HasLineBreakOrNul(name)
                                        ? std::string_view(nameCopy = NeutralizeName(name))
                                        : name;
  const std::string_view safeValue = PxGlobalProtocols::HasLineBreakOrNul(value)
                                         ? std::string_view(valueCopy = NeutralizeLineBreaks(value))
                                         : value;
  if (!FFoldLines) {
    AppendLine(HeaderLine(safeName, FNameValueSeparator, safeValue));
    return;
  }
  StoreValue(Add(""), safeName, safeValue);
}

void TPxHeaderList::Extract(std::string_view name, TStrings* destination) const {
  if (!destination) return;
  for (int i = 0; i < Count();) {
    if (TextIsSame(NameOf(Strings(i)), name))
      destination->Add(GetValueFromLine(i));
    else
      ++i;
  }
}

TPxHeaderQuotingType TPxHeaderList::ParamQuoteType(std::string_view name) const {
  bool mimeHeader = TextIsSame(name, "Content-Type") || TextIsSame(name, "Content-Disposition");
  if (FQuoteType == TPxHeaderQuotingType::QuoteRFC822 && mimeHeader)
    return TPxHeaderQuotingType::QuoteMIME;
  if (FQuoteType == TPxHeaderQuotingType::QuoteMIME && !mimeHeader)
    return TPxHeaderQuotingType::QuoteRFC822;
  return FQuoteType;
}

std::string TPxHeaderList::GetParam(std::string_view name, std::string_view param) const {
  std::string value = GetValue(name);
  if (value.empty()) return {};
  return PxGlobalProtocols::ExtractHeaderSubItem(value, param, ParamQuoteType(name));
}

void TPxHeaderList::SetParam(std::string_view name, std::string_view param,
                             std::string_view value) {
  SetValue(name, PxGlobalProtocols::ReplaceHeaderSubItem(GetValue(name), NeutralizeName(param),
                                                         NeutralizeLineBreaks(value),
                                                         ParamQuoteType(name)));
}

std::string TPxHeaderList::GetAllParams(std::string_view name) const {
  std::string value = GetValue(name);
  std::size_t semicolon = value.find(';');
  return semicolon == std::string::npos ? std::string() : Trim(value.substr(semicolon + 1));
}

void TPxHeaderList::SetAllParams(std::string_view name, std::string_view params) {
  std::string value = GetValue(name);
  if (value.empty()) return;
  std::string rebuilt = PxGlobalProtocols::ExtractHeaderItem(value);
  if (!params.empty()) {
    rebuilt += "; ";
    rebuilt += params;
  }
  SetValue(name, rebuilt);
}

void TPxHeaderList::AddStrings(const TStrings& source) {
  if (dynamic_cast<const TPxHeaderList*>(&source))
    TStringList::AddStrings(source);
  else
    AddStdValues(source);
}

void TPxHeaderList::AddStdValues(const TStrings& source) {
  BeginUpdate();
  for (int i = 0; i < source.Count(); ++i)
    AddValue(source.TStrings::Names(i), source.ValueFromIndex(i));
  EndUpdate();
}

void TPxHeaderList::ConvertToStdValues(TStrings& destination) const {
  destination.BeginUpdate();
  for (int i = 0; i < Count();) {
    std::string name = GetName(i);
    std::string value = GetValueFromLine(i);
    destination.Add(name + "=" + value);
  }
  destination.EndUpdate();
}

void TPxHeaderList::AssignTo(TStrings& destination) const {
  if (dynamic_cast<TPxHeaderList*>(&destination))
    TStringList::AssignTo(destination);
  else
    ConvertToStdValues(destination);
}

}  // namespace Praxo
