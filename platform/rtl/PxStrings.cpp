/*
 * Keeps an ordered vector of text and object pairs and converts it to and from line text, comma
 * text and streams. Parsing and bulk copying add their lines through AddObject inside a
 * BeginUpdate and EndUpdate bracket, so listeners hear one OnChange when the outermost bracket
 * closes. Single edits such as SetStrings and Delete check the index, raise Changing, edit and
 * raise Changed. The file methods wrap the stream methods, which rest on Text and SetText. Names
 * and values are split off at each call, not stored.
 */
#include "rtl/PxStrings.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxRtlConsts.h"
#include "rtl/PxStreams.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {
namespace {

// A comma-text item needs quotes when it holds a blank, a control character, a quote or a comma
// (or is the only, empty item).
bool NeedsQuotes(std::string_view s) noexcept {
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be negative
  // and count as control characters.
  for (char c : s)
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',') return true;
  return false;
}

constexpr bool IsSeparatorBlank(char c) noexcept {
  return c != '\0' && static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

TStrings::TStrings(std::initializer_list<std::string_view> lines) {
  FItems.reserve(lines.size());
  for (std::string_view line : lines) FItems.push_back({std::string(line), {}});
}

void TStrings::RaiseIndexError(int index) {
  throw EListError(PraxoFormat(LoadResString(PxRtlConsts::SListIndexError), {index}));
}

const std::string& TStrings::Strings(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)].Str;
}

void TStrings::SetStrings(int index, std::string_view value) {
  CheckIndex(index);
  Changing();
  FItems[static_cast<std::size_t>(index)].Str.assign(value);
  Changed();
}

const std::any& TStrings::Objects(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)].Object;
}

void TStrings::SetObjects(int index, std::any object) {
  CheckIndex(index);
  Changing();
  FItems[static_cast<std::size_t>(index)].Object = std::move(object);
  Changed();
}

int TStrings::AddObject(std::string_view line, std::any object) {
  Changing();
  FItems.push_back({std::string(line), std::move(object)});
  Changed();
  return Count() - 1;
}

void TStrings::InsertObject(int index, std::string_view line, std::any object) {
  // Unlike CheckIndex, this accepts an index equal to Count(), which appends.
  if (index < 0 || index > Count()) RaiseIndexError(index);
  Changing();
  FItems.insert(FItems.begin() + index, TEntry{std::string(line), std::move(object)});
  Changed();
}

void TStrings::Delete(int index) {
  CheckIndex(index);
  Changing();
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TStrings::Clear() {
  if (FItems.empty()) return;
  Changing();
  FItems.clear();
  Changed();
}

void TStrings::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(FItems[static_cast<std::size_t>(index1)], FItems[static_cast<std::size_t>(index2)]);
  Changed();
}

// newIndex is the position after the entry has been taken out. With A, B, C, D, Move(0, 2) first
// leaves B, C, D and then inserts at 2, giving B, C, A, D.
void TStrings::Move(int currentIndex, int newIndex) {
  if (currentIndex == newIndex) return;
  CheckIndex(currentIndex);
  CheckIndex(newIndex);
  Changing();
  TEntry entry = std::move(FItems[static_cast<std::size_t>(currentIndex)]);
  FItems.erase(FItems.begin() + currentIndex);
  FItems.insert(FItems.begin() + newIndex, std::move(entry));
  Changed();
}

// Lines and objects are replaced, while case sensitivity, separator and event handlers stay this
// list's own. Self-assignment has to return first, since Clear would empty the source.
void TStrings::Assign(const TStrings& source) {
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    AddStrings(source);
  } catch (...) {
    // The bracket is closed on failure too; otherwise FUpdateCount would stay raised and mute
    // later events.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::AssignTo(TStrings& dest) const {
  dest.Assign(*this);
}

void TStrings::AddStrings(const TStrings& source) {
  if (source.FItems.empty()) return;
  BeginUpdate();
  if (&source == this) {
    // Appending a list to itself needs a copy, because AddObject can reallocate FItems under a
    // running iterator.
    std::vector<TEntry> copy = FItems;
    for (TEntry& e : copy) AddObject(e.Str, std::move(e.Object));
  } else {
    FItems.reserve(FItems.size() + source.FItems.size());
    for (const TEntry& e : source.FItems) AddObject(e.Str, e.Object);
  }
  EndUpdate();
}

void TStrings::AddStrings(std::initializer_list<std::string_view> lines) {
  BeginUpdate();
  for (std::string_view line : lines) Add(line);
  EndUpdate();
}

// Compares exact bytes whatever CaseSensitive says: Abc and abc differ here, though IndexOf
// matches them by default.
bool TStrings::Equals(const TStrings& other) const noexcept {
  if (other.FItems.size() != FItems.size()) return false;
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].Str != other.FItems[i].Str) return false;
  return true;
}

int TStrings::CompareStrings(std::string_view a, std::string_view b) const noexcept {
  return FCaseSensitive ? CompareStr(a, b) : CompareText(a, b);
}

int TStrings::IndexOf(std::string_view line) const noexcept {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    const std::string& s = FItems[i].Str;
    if (s.size() == line.size() && CompareStrings(s, line) == 0) return static_cast<int>(i);
  }
  return -1;
}

int TStrings::IndexOfName(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    std::string_view s = FItems[i].Str;
    std::size_t sep = s.find(FNameValueSeparator);
    // Only the first separator counts, so sep is also the length of the name. For a=b=c the name a
    // matches with sep 1, while the name a=b does not; an empty name matches a line that starts
    // with the separator.
    if (sep != std::string_view::npos && sep == name.size() &&
        CompareStrings(s.substr(0, sep), name) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

std::string TStrings::Names(int index) const {
  const std::string& s = Strings(index);
  std::size_t sep = s.find(FNameValueSeparator);
  return sep == std::string::npos ? std::string() : s.substr(0, sep);
}

std::string TStrings::ValueFromIndex(int index) const {
  const std::string& s = Strings(index);
  std::size_t sep = s.find(FNameValueSeparator);
  return sep == std::string::npos ? std::string() : s.substr(sep + 1);
}

// A line without a separator counts as having an empty name, so abc set to 1 becomes =1.
void TStrings::SetValueFromIndex(int index, std::string_view value) {
  const std::string& s = Strings(index);
  std::size_t sep = s.find(FNameValueSeparator);
  std::string line = sep == std::string::npos ? std::string() : s.substr(0, sep);
  line.push_back(FNameValueSeparator);
  line.append(value);
  SetStrings(index, line);
}

std::string TStrings::Values(std::string_view name) const {
  int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStrings::SetValues(std::string_view name, std::string_view value) {
  int index = IndexOfName(name);
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  std::string line;
  line.reserve(name.size() + 1 + value.size());
  line.append(name);
  line.push_back(FNameValueSeparator);
  line.append(value);
  if (index < 0)
    Add(line);
  else
    SetStrings(index, line);
}

std::string TStrings::Text() const {
  std::size_t size = 0;
  for (const TEntry& e : FItems) size += e.Str.size() + 2;
  std::string out;
  out.reserve(size);
  for (const TEntry& e : FItems) {
    out.append(e.Str);
    out.append(LineBreak);
  }
  return out;
}

// The argument must not view this list's own lines, since Clear destroys them before it is read.
// For a CR LF b LF the cuts fall at 1 and 4: the LF at 2 is swallowed with its CR, and i reaches n
// after b, so there is no empty third line.
void TStrings::SetText(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    std::size_t i = 0;
    const std::size_t n = text.size();
    // The next CR and the next LF, each searched again only once passed, so that every byte
    // is scanned once for each.
    auto next = [&](char c, std::size_t from) {
      const void* hit = from < n ? std::memchr(text.data() + from, c, n - from) : nullptr;
      return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : n;
    };
    std::size_t nextCR = next('\r', 0), nextLF = next('\n', 0);
    while (i < n) {
      // A position behind i is already consumed, such as the LF of a CR LF pair. The value n means
      // none is left and is not searched again.
      if (nextCR < i) nextCR = next('\r', i);
      if (nextLF < i) nextLF = next('\n', i);
      std::size_t j = nextCR < nextLF ? nextCR : nextLF;
      if (j == n) {
        Add(text.substr(i));
        break;
      }
      Add(text.substr(i, j - i));
      i = j + 1;
      if (text[j] == '\r' && i < n && text[i] == '\n') ++i;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::CommaText() const {
  // A lone empty item is written as a pair of quotes, because a list without items already gives
  // the empty string.
  if (FItems.size() == 1 && FItems[0].Str.empty()) return "\"\"";
  std::string out;
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::string& s = FItems[i].Str;
    if (!NeedsQuotes(s)) {
      out.append(s);
      continue;
    }
    out.push_back('"');
    for (char c : s) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

// Each pass of the main loop adds one item, then skips blanks and at most one comma, so a,,b gives
// a, an empty item and b. As in SetText, the argument must not view this list's own lines.
void TStrings::SetCommaText(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && IsSeparatorBlank(text[i])) ++i;
    while (i < n) {
      std::string item;
      if (text[i] == '"') {
        ++i;
        while (i < n) {
          if (text[i] == '"') {
            // A quote followed by another is content and the item goes on; a single one closes it.
            // Without a closing quote the item runs to the end of the text.
            if (i + 1 < n && text[i + 1] == '"') {
              item.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          item.push_back(text[i++]);
        }
      } else {
        std::size_t start = i;
        while (i<n&& static_cast<unsigned char>(text[i])> ' ' && text[i] != ',') ++i;
        item.assign(text.substr(start, i - start));
      }
      Add(item);
      while (i < n && IsSeparatorBlank(text[i])) ++i;
      if (i < n && text[i] == ',') {
        // A comma as the very last character stands before one more, empty item, which the loop
        // would not reach because i then equals n. CommaText writes such a comma when the last of
        // several lines is empty.
        if (i + 1 == n) Add("");
        do {
          ++i;
        } while (i < n && IsSeparatorBlank(text[i]));
      } else if (i < n && text[i] == '\0') {
        // Without this step i would stay put and the loop would add empty items without end.
        ++i;  // a stray NUL separates like a blank
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::LoadFromStream(TStream& stream) {
  std::int64_t position = stream.Position();
  // Reads from the current position, not from the start. All bytes are in data before SetText
  // runs, so an exception while reading leaves the old lines in place; with nothing left to read,
  // the list ends up empty.
  std::int64_t size = stream.Size() - position;
  std::string data;
  if (size > 0) {
    data.resize(static_cast<std::size_t>(size));
    stream.ReadBuffer(data.data(), size);
  }
  std::string_view view = data;
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  SetText(view);
}

void TStrings::SaveToStream(TStream& stream) const {
  std::string text = Text();
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void TStrings::LoadFromFile(std::string_view fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TStrings::SaveToFile(std::string_view fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

void TStrings::EndUpdate() {
  // The count drops to 0 before Changed runs, which would otherwise stay silent. Surplus calls are
  // ignored, and the event fires even if the bracket changed nothing.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TStrings::Changing() {
  if (FUpdateCount == 0 && OnChanging) OnChanging(this);
}

void TStrings::Changed() {
  if (FUpdateCount == 0 && OnChange) OnChange(this);
}

void TStringList::Sort() {
  if (Count() < 2) return;
  Changing();
  std::stable_sort(
      MutableEntries().begin(), MutableEntries().end(),
      [this](const TEntry& a, const TEntry& b) { return CompareStrings(a.Str, b.Str) < 0; });
  Changed();
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  // The callback looks up lines by index in this list, so indexes are sorted while the entries
  // stay put. Lines c, a, b in alphabetical order give 1, 2, 0, and the entries are then picked in
  // that order.
  std::vector<int> order(static_cast<std::size_t>(Count()));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<TEntry> sorted;
  sorted.reserve(order.size());
  for (int index : order)
    sorted.push_back(std::move(MutableEntries()[static_cast<std::size_t>(index)]));
  Changing();
  MutableEntries() = std::move(sorted);
  Changed();
}

}  // namespace Praxo
