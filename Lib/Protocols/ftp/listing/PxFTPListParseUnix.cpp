#include "Protocols/ftp/listing/PxFTPListParseUnix.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <typeinfo>

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "rtl/PxConvert.h"
#include "rtl/PxSysUtils.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace {

using namespace PxFTPCommon;

// The month a word names (0 for none). Every entry asks it of one or two words, mostly the
// three letters of an English month: the answers for words of three ASCII letters are kept in
// a table as they are first found, which the threads share (each place written at most with
// the one answer).
int StrToMonth(std::string_view word) {
  auto letter = [](char c) { return static_cast<unsigned>(AsciiUpper(c) - 'A'); };
  if (word.size() != 3 || letter(word[0]) >= 26 || letter(word[1]) >= 26 || letter(word[2]) >= 26)
    return PxGlobalProtocols::StrToMonth(word);
  static std::atomic<std::int8_t> known[26 * 26 * 26] = {};  // month + 1; 0 while not asked
  std::atomic<std::int8_t>& slot = known[(letter(word[0]) * 26 + letter(word[1])) * 26 + letter(word[2])];
  int month = slot.load(std::memory_order_relaxed) - 1;
  if (month < 0) {
    month = PxGlobalProtocols::StrToMonth(word);
    slot.store(static_cast<std::int8_t>(month + 1), std::memory_order_relaxed);
  }
  return month;
}

// Date words of Japanese, Chinese and Korean listings.
constexpr std::string_view Nen = "\xE5\xB9\xB4";       // 年 year
constexpr std::string_view Tsuki = "\xE6\x9C\x88";     // 月 month
constexpr std::string_view Hi = "\xE6\x97\xA5";        // 日 day
constexpr std::string_view KoYear = "\xEB\x85\x84";    // 년
constexpr std::string_view KoMonth = "\xEC\x9B\x94";   // 월
constexpr std::string_view KoDay = "\xEC\x9D\xBC";     // 일

// The first words of a line (runs of characters between blanks), without copying, and how many
// words the line has. Only the words found are stored; the others read as empty.
struct TWords {
  static constexpr std::size_t Kept = 12;
  const char* Base = nullptr;
  std::uint32_t Start[Kept];
  std::uint32_t Size[Kept];
  std::size_t Count = 0;
  std::string_view operator[](std::size_t i) const {
    return i < Count ? std::string_view(Base + Start[i], Size[i]) : std::string_view();
  }
  void Add(std::size_t start, std::size_t size) {
    Start[Count] = static_cast<std::uint32_t>(start);
    Size[Count] = static_cast<std::uint32_t>(size);
    ++Count;
  }
};

// The blanks among 16 bytes from at (fewer at the end of the text), one bit each.
std::uint32_t BlankMask(const char* text, std::size_t at, std::size_t n) {
#ifdef __SSE2__
  if (n - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
  }
#endif
  std::uint32_t mask = 0;
  const std::size_t end = std::min(n, at + 16);
  for (std::size_t i = at; i < end; ++i)
    if (text[i] == ' ') mask |= 1u << (i - at);
  return mask;
}

// At most limit words are looked at (Count stops there too). The line is read 16 bytes at a
// time as a mask of its blanks, each word's ends found from the mask's bits.
TWords Words(std::string_view line, std::size_t limit = TWords::Kept) {
  TWords words;
  words.Base = line.data();
  const std::size_t n = line.size();
  if (n >= std::numeric_limits<std::uint32_t>::max()) return words;
  bool inWord = false;
  std::size_t start = 0;
  for (std::size_t at = 0; at < n && words.Count < limit; at += 16) {
    const std::size_t valid = std::min<std::size_t>(16, n - at);
    const std::uint32_t inRange = valid == 16 ? 0xFFFFu : (1u << valid) - 1;
    const std::uint32_t blanks = BlankMask(line.data(), at, n) & inRange;
    const std::uint32_t others = ~blanks & inRange;
    unsigned bit = 0;
    while (bit < valid) {
      // Bits from the current one on: a word starts at the next other byte, ends at a blank.
      const std::uint32_t ahead = bit == 0 ? 0xFFFFFFFFu : ~((1u << bit) - 1);
      const std::uint32_t next = (inWord ? blanks : others) & ahead;
      if (next == 0) break;
      bit = static_cast<unsigned>(__builtin_ctz(next));
      if (inWord) {
        words.Add(start, at + bit - start);
        if (words.Count >= limit) return words;
      } else {
        start = at + bit;
      }
      inWord = !inWord;
    }
  }
  if (inWord && words.Count < limit) words.Add(start, n - start);
  return words;
}

// A cursor over the rest of a line: words are runs of characters up to a blank; taking one
// skips the blanks before it and leaves the rest starting at the blank after it.
class TCursor {
 public:
  explicit TCursor(std::string_view text) : FRest(text) {}
  std::string_view Take() {
    std::size_t start, end;
    Bounds(start, end);
    std::string_view word = FRest.substr(start, end - start);
    FRest.remove_prefix(end);
    return word;
  }
  std::string_view Peek() const {
    std::size_t start, end;
    Bounds(start, end);
    return FRest.substr(start, end - start);
  }
  /// The first character after the blanks, 0 at the end.
  char Next() const {
    std::size_t start = 0;
    while (start < FRest.size() && FRest[start] == ' ') ++start;
    return start < FRest.size() ? FRest[start] : '\0';
  }
  std::string_view Rest() const { return FRest; }
  void SetRest(std::string_view rest) { FRest = rest; }

 private:
  // The next word runs from start to end (both at the end of the rest when there is none).
  void Bounds(std::size_t& start, std::size_t& end) const {
    const std::size_t n = FRest.size();
    start = 0;
    while (start < n && FRest[start] == ' ') ++start;
    end = start;
    while (end < n && FRest[end] != ' ') ++end;
  }

  std::string_view FRest;
};

void RemoveSuffix(std::string_view& text, std::string_view suffix) {
  if (!suffix.empty() && text.ends_with(suffix)) text.remove_suffix(suffix.size());
}

// Korean date words read as their Japanese and Chinese counterparts.
std::string NormaliseDateWords(std::string_view text) {
  if (text.find('\xEB') == std::string_view::npos && text.find('\xEC') == std::string_view::npos)
    return std::string(text);
  return StringsReplace(text, {KoYear, KoMonth, KoDay}, {Nen, Tsuki, Hi});
}

// A number of the text (blanks around it allowed), or the default. Plain digits, the common
// case, are read here; anything else goes to the general reader.
// The same for 64-bit sizes.
std::int64_t ToInt64(std::string_view text, std::int64_t defaultValue) {
  if (!text.empty() && text.size() <= 18) {
    std::int64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return PraxoStrToInt64(text, defaultValue);
      value = value * 10 + (c - '0');
    }
    return value;
  }
  return PraxoStrToInt64(text, defaultValue);
}

int ToInt(std::string_view text, int defaultValue) {
  if (!text.empty() && text.size() <= 9) {
    int value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return PraxoStrToInt(TrimView(text), defaultValue);
      value = value * 10 + (c - '0');
    }
    return value;
  }
  return PraxoStrToInt(TrimView(text), defaultValue);
}

TDateTime EncodeListedDate(int year, int month, int day) {
  if (month == 2 && day == 29 && !IsLeapYear(year)) day = 28;
  return EncodeDate(year, month, day);
}

}  // namespace

bool TPxFTPLPUnix::InternelChkUnix(std::string_view line) const {
  // The tests ignore case.
  if (!IsValidUnixPerms(line, false)) {
    const TWords words = Words(line, 4);
    if (words.Count > 3 && IsNumeric(words[0])) {
      if (IsValidUnixPerms(words[1], false)) return true;
      return IsNumeric(words[1]) && IsValidUnixPerms(words[2], false);
    }
    return false;
  }
  const char first = AsciiUpper(line[0]);
  if (first == 'C' || first == 'B') return true;
  const TWords words = Words(line, 10);
  if (words.Count > 9) {
    if (SameText(words[9], "AM") || SameText(words[9], "PM")) return false;
    if (words[8].find(':') != std::string_view::npos) return true;
    return StrToMonth(words[6]) == 0;
  }
  return true;
}

bool TPxFTPLPUnix::IsUnitreeBanner(std::string_view line) const {
  return line.starts_with("/") && line.ends_with(").") && line.find('(') != std::string_view::npos;
}

bool TPxFTPLPUnix::IsUnitree(std::string_view line) const {
  const TWords words = Words(line, 5);
  if (words.Count >= 5 && (words[4] == UnitreeStoreTypes[0] || words[4] == UnitreeStoreTypes[1]))
    return true;
  return IsUnitreeBanner(line);
}

bool TPxFTPLPUnix::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                bool details) const {
  (void)sysDescript;
  (void)details;
  const bool unitree = GetIdent() == "Unitree";
  for (int i = 0; i < listing.Count(); ++i) {
    const std::string& line = listing[i];
    if (line.empty()) continue;
    if (InternelChkUnix(line)) return unitree ? IsUnitree(line) : !IsUnitree(line);
    if (!IsTotalLine(line) && !IsSubDirContentsBanner(line)) return false;
  }
  return false;
}

bool TPxFTPLPUnix::ParseListing(const TStrings& listing, TPxFTPListItems& dir) const {
  std::string path;
  for (int i = 0; i < listing.Count(); ++i) {
    const std::string& line = listing[i];
    if (line.empty() || IsTotalLine(line) || IsUnixLsErr(line) || IsUnitreeBanner(line)) continue;
    // Only a line ending in ':' can be a banner; the entry test runs for those alone.
    if (IsSubDirContentsBanner(line) && !InternelChkUnix(line)) {
      path = line.substr(0, line.size() - 1);
      continue;
    }
    TPxFTPListItem* item = MakeNewItem(dir);
    item->SetData(line);
    if (!ParseLine(*item, path)) {
      dir.Delete(item->Index());
      return false;
    }
  }
  return true;
}

bool TPxFTPLPUnix::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  // The parser's own item class, the common case, is known without a cast through the class
  // tree.
  TPxUnixFTPListItem* item;
  TPxUnitreeFTPListItem* unitreeItem = nullptr;
  if (typeid(anItem) == typeid(TPxUnixFTPListItem)) {
    item = static_cast<TPxUnixFTPListItem*>(&anItem);
  } else {
    item = dynamic_cast<TPxUnixFTPListItem*>(&anItem);
    if (!item) return false;
    unitreeItem = dynamic_cast<TPxUnitreeFTPListItem*>(item);
  }

  const TDateTime now = PxFTPNow();
  // "Now" is the same for every line of a listing: its fields are decoded once.
  static thread_local bool nowDecoded = false;
  static thread_local TDateTime decodedNow = 0;
  static thread_local int nowFields[3] = {0, 0, 0};
  if (!nowDecoded || now != decodedNow) {
    int hour, minute, second, msec;
    DecodeDateTime(now, nowFields[0], nowFields[1], nowFields[2], hour, minute, second, msec);
    decodedNow = now;
    nowDecoded = true;
  }
  int year = nowFields[0], month = nowFields[1], day = nowFields[2];
  const int nowYear = year;
  // AddMissingYear, with the fields of "now" decoded above.
  auto missingYear = [&](int d, int m) {
    TDateTime date;
    if (!TryEncodeDate(nowYear, m, d, date)) return nowYear;
    return date > DateOf(now) + 1 ? nowYear - 1 : nowYear;
  };
  bool yearStated = false;

  const std::string& data = item->Data();
  TCursor cursor(data);

  // 1. Leading inode and block columns.
  // The fields are views of the line (or of the texts below, which live as long).
  std::string_view inodeText, blocksText;
  if (!IsValidUnixPerms(cursor.Peek(), false)) {
    inodeText = cursor.Take();
    if (!IsValidUnixPerms(cursor.Peek(), false)) blocksText = cursor.Take();
  }
  // 2. Permissions.
  const std::string_view perms = cursor.Take();
  item->SetPermissionDisplay(perms.substr(0, 10));
  const char typeLetter = perms.empty() ? '-' : AsciiUpper(perms[0]);
  item->SetUnixOwnerPermissions(perms.size() > 1 ? perms.substr(1, 3) : std::string_view());
  item->SetUnixGroupPermissions(perms.size() > 4 ? perms.substr(4, 3) : std::string_view());
  item->SetUnixOtherPermissions(perms.size() > 7 ? perms.substr(7, 3) : std::string_view());

  // 3. Link count; 4. owner; 5. group.
  std::string_view linkText, owner, group, sizeText;
  std::string pushedBack;  // a word put back in front of the rest
  std::string joined;      // a group name with blanks
  bool ownerAndGroup = true;
  std::string_view word = cursor.Take();
  if (SameText(word, "folder")) {
    ownerAndGroup = false;
  } else {
    if (word.size() > 3 && word[0] == '0') {
      // The link count ran into the owner ("01234owner"): "0" and the rest as the next word.
      linkText = "0";
      pushedBack = std::string(word.substr(1)) + std::string(cursor.Rest());
      cursor.SetRest(pushedBack);
    } else {
      linkText = word;
    }
    // No group column: a month where the group would stand, then a day and a time or year;
    // the words counted after leading numbers (up to two). A line that begins with its
    // permissions (no number) and its link count has those words in the rest after the link
    // count, which is all that is cut.
    const bool plain = inodeText.empty() && pushedBack.empty() && !IsNumeric(perms);
    const TWords all = plain ? Words(cursor.Rest(), 4) : Words(data, 8);
    std::size_t skip = 0;
    if (!plain)
      while (skip < 2 && IsNumeric(all[skip])) ++skip;
    auto word = [&](std::size_t i) { return plain ? all[i - 2] : all[skip + i]; };
    if (all.Count > (plain ? 3 : skip + 5) && StrToMonth(word(3)) > 0 && IsNumeric(word(4)) &&
        (IsNumeric(word(5)) || word(5).find(':') != std::string_view::npos))
      ownerAndGroup = false;
  }
  if (ownerAndGroup) {
    owner = cursor.Take();
    group = cursor.Take();
  }

  // 6. Size.
  if (IsAlpha(cursor.Next()) && !unitreeItem) {
    // What was read as the group is the size: one name column only, or names with blanks.
    sizeText = group;
    group = owner;
    if (!IsNumeric(sizeText)) {
      joined = sizeText;
      while (!cursor.Rest().empty() && !IsNumeric(cursor.Peek()) && !cursor.Peek().empty()) {
        joined += ' ';
        joined += cursor.Take();
      }
      group = joined;
      sizeText = cursor.Take();
    } else {
      owner = {};
    }
  } else {
    std::string_view sizeWord = cursor.Take();
    if (sizeWord.find(',') != std::string_view::npos) {
      // A device's "major, minor": the minor is its own word only when the comma ends the major.
      if (sizeWord.back() == ',') cursor.Take();
      sizeText = {};
    } else {
      sizeText = sizeWord;
    }
    if (sizeText == UnitreeStoreTypes[0] || sizeText == UnitreeStoreTypes[1]) {
      if (unitreeItem) {
        unitreeItem->SetMigrated(sizeText == UnitreeStoreTypes[0]);
        unitreeItem->SetFileFamily(cursor.Take());
      }
      sizeText = cursor.Take();
    }
  }

  // 7-10. Date and time.
  int hh = 0, nn = 0, ss = 0, zz = 999;
  bool keepNowTime = false, yearPadAfter = false;
  // Japanese, Chinese and Korean date words are the only bytes beyond ASCII the date reads.
  bool wide = false;
  for (char ch : cursor.Rest())
    if (static_cast<unsigned char>(ch) >= 0x80) {
      wide = true;
      break;
    }
  // The date is read from the rest itself, or from a copy of the same length where words are
  // replaced (Korean date words, the dashes of an ISO date).
  std::string dateRest;
  if (wide) dateRest = NormaliseDateWords(cursor.Rest());
  TCursor dateCursor(wide ? std::string_view(dateRest) : cursor.Rest());
  auto readTime = [&](std::string_view timeWord) {
    if (!yearStated) year = missingYear(day, month);
    std::string_view t = timeWord;
    std::size_t colon = t.find(':');
    hh = ToInt(t.substr(0, colon), hh);
    std::string_view after = colon == std::string_view::npos ? std::string_view() : t.substr(colon + 1);
    // The fields after the hour: minutes, seconds, milliseconds (any further ones count only).
    std::string_view parts[3];
    std::size_t partCount = 0;
    for (std::string_view r = after; !r.empty(); ++partCount) {
      const std::size_t c = r.find(':');
      if (partCount < 3) parts[partCount] = r.substr(0, c);
      r = c == std::string_view::npos ? std::string_view() : r.substr(c + 1);
    }
    nn = partCount > 0 ? ToInt(parts[0], 0) : 0;
    ss = partCount > 1 ? ToInt(parts[1], 0) : 0;
    zz = partCount > 2 ? ToInt(parts[2], 999) : 999;
    if (partCount > 1 && IsNumeric(dateCursor.Peek())) {
      // A full time followed by the year.
      year = ToInt(dateCursor.Take(), year);
      yearStated = true;
    }
  };
  const std::size_t nenAt = wide ? dateRest.find(Nen) : std::string::npos;
  if (nenAt != std::string::npos && dateRest.find(Hi) != std::string::npos &&
      dateRest.find(Tsuki) != std::string::npos && nenAt < dateRest.find(Tsuki)) {
    year = ToInt(std::string_view(dateRest).substr(0, nenAt), year);
    yearStated = true;
    dateCursor.SetRest(std::string_view(dateRest).substr(nenAt + Nen.size()));
  }
  std::string_view r = dateCursor.Rest();
  const std::size_t monthAt = wide ? r.find(Tsuki) : std::string_view::npos;
  const std::size_t dayAt = wide ? r.find(Hi) : std::string_view::npos;
  if (monthAt != std::string_view::npos && dayAt != std::string_view::npos && monthAt < dayAt) {
    month = ToInt(r.substr(0, monthAt), month);
    day = ToInt(r.substr(monthAt + Tsuki.size(), dayAt - monthAt - Tsuki.size()), day);
    dateCursor.SetRest(r.substr(dayAt + Hi.size()));
    if (yearStated) {
      hh = nn = ss = 0;
    } else {
      readTime(dateCursor.Take());
    }
  } else {
    // The first word of an ISO or slashed date reads as three words.
    std::string_view first = dateCursor.Peek();
    if (first.find_first_of("-/") != std::string_view::npos) {
      std::string rest(dateCursor.Rest());  // may be a view into dateRest: copied first
      const std::size_t start = rest.find_first_not_of(' ');
      for (std::size_t k = start; k < start + first.size(); ++k)
        if (rest[k] == '-' || rest[k] == '/') rest[k] = ' ';
      dateRest = std::move(rest);
      dateCursor.SetRest(dateRest);
    }
    // The words of the date are views of the line or of the copy it is read from.
    std::string_view w = dateCursor.Take();
    if (w.size() > 3 && IsNumeric(w)) {
      year = ToInt(w, year);
      yearStated = true;
      w = dateCursor.Take();
    }
    const bool dottedDay = w.ends_with(".");
    RemoveSuffix(w, ".");
    RemoveSuffix(w, Tsuki);
    int step = 8;
    if (IsNumeric(w)) {
      const int n = ToInt(w, 0);
      std::string_view next = dateCursor.Peek();
      RemoveSuffix(next, ",");
      RemoveSuffix(next, ".");
      if (const int named = StrToMonth(next); named > 0) {
        day = n;
        dateCursor.Take();
        month = named;
        step = 9;
        // "4. Mär 2019  name": ls pads a German year after it, to the width of a time.
        yearPadAfter = dottedDay;
      } else if (n <= 12) {
        month = n;
      } else {
        day = n;
        std::string_view m = dateCursor.Take();
        RemoveSuffix(m, ",");
        RemoveSuffix(m, ".");
        month = StrToMonth(m) > 0 ? StrToMonth(m) : month;
        step = 9;
      }
    } else if (const int named = StrToMonth(w); named > 0) {
      month = named;
    } else {
      // A dotted date "YYYY.MM.DD"; the time of day stays the current one.
      std::string_view d = w;
      std::size_t a = d.find('.');
      year = ToInt(d.substr(0, a), year);
      if (a != std::string_view::npos) {
        std::string_view md = d.substr(a + 1);
        std::size_t b = md.find('.');
        month = ToInt(md.substr(0, b), month);
        if (b != std::string_view::npos) day = ToInt(md.substr(b + 1), day);
      }
      yearStated = true;
      keepNowTime = true;
      step = 0;
    }
    if (step == 8) {
      std::string_view dw = dateCursor.Take();
      RemoveSuffix(dw, Hi);
      day = ToInt(dw, day);
      step = 9;
    }
    if (step == 9) {
      std::string_view yw = dateCursor.Take();
      RemoveSuffix(yw, Nen);
      if (yw.find(':') != std::string_view::npos) {
        readTime(yw);
      } else {
        year = ToInt(yw, year);
        yearStated = true;
        hh = nn = ss = 0;
        zz = 999;
        if (yearPadAfter && dateCursor.Rest().starts_with("  "))
          dateCursor.SetRest(dateCursor.Rest().substr(1));
      }
    }
  }

  // 11. The name: what follows, less the blank that separates it. The date was read from a copy
  // of the same length (Korean date words and ISO dashes replaced), so the name is the line's
  // own text of that length.
  std::string_view name =
      std::string_view(data).substr(data.size() - std::min(data.size(), dateCursor.Rest().size()));
  if (!name.empty() && name[0] == ' ') name.remove_prefix(1);

  switch (typeLetter) {
    case 'D': item->SetItemType(TPxDirItemType::ditDirectory); break;
    case 'L': item->SetItemType(TPxDirItemType::ditSymbolicLink); break;
    case 'B': item->SetItemType(TPxDirItemType::ditBlockDev); break;
    case 'C': item->SetItemType(TPxDirItemType::ditCharDev); break;
    case 'P': item->SetItemType(TPxDirItemType::ditFIFO); break;
    case 'S': item->SetItemType(TPxDirItemType::ditSocket); break;
    default: item->SetItemType(TPxDirItemType::ditFile); break;
  }
  item->SetLinkCount(ToInt(linkText, 0));
  item->SetOwnerName(owner);
  item->SetGroupName(group);
  item->SetSize(ToInt64(sizeText, 0));
  item->SetNumberBlocks(ToInt(blocksText, 0));
  item->SetInode(ToInt(inodeText, 0));

  TDateTime time;
  if (keepNowTime)
    time = TimeOf(now);
  else
    time = EncodeTime(hh, nn, ss, zz);
  TDateTime date = EncodeListedDate(year, month, day);
  if (!yearStated && year < nowYear && date < now - 90) {
    // A date in the near future (a clock a little ahead of ours) is this year's.
    TDateTime raised = EncodeListedDate(year + 1, month, day);
    if (raised <= now + 7) date = raised;
  }
  item->SetModifiedDate(ComposeDateTime(date, time));

  if (item->ItemType() == TPxDirItemType::ditSymbolicLink) {
    const std::size_t arrow = name.find(" -> ");
    if (arrow != std::string_view::npos) {
      std::string_view target = name.substr(arrow + 4);
      name = name.substr(0, arrow);
      if (!target.empty() && target.back() == '/') {
        item->SetItemType(TPxDirItemType::ditSymbolicLinkDir);
        target.remove_suffix(1);
      }
      item->SetLinkedItemName(target);
    }
  }
  if (!name.empty() && (name.back() == '/' || name.back() == '*')) name.remove_suffix(1);
  if (!path.empty()) {
    item->SetLocalFileName(PxSafeLocalName(name));
    std::string full = std::string(path) + "/" + std::string(name);
    if (full.starts_with("./")) full.erase(0, 2);
    if (full.starts_with("/")) full.erase(0, 1);
    item->SetFileName(full);
    return true;
  }
  item->SetFileName(name);
  return true;
}

}  // namespace Praxo
