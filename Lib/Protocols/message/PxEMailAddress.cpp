#include "Protocols/message/PxEMailAddress.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace {

constexpr auto kNone = std::string_view::npos;

// The atom characters of RFC 5322 (letters, digits and "!#$%&'*+-/=?_`{|}~"; not "^" and not
// "."), and the same with a blank: display names made only of these go out unquoted.
constexpr std::array<bool, 256> MakeAtomSet(bool withBlank) {
  std::array<bool, 256> set{};
  for (int c = 'a'; c <= 'z'; ++c) set[std::size_t(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) set[std::size_t(c)] = true;
  for (int c = '0'; c <= '9'; ++c) set[std::size_t(c)] = true;
  for (char c : std::string_view("`!#$%&'*+-/=?_{}|~")) set[static_cast<unsigned char>(c)] = true;
  if (withBlank) set[' '] = true;
  return set;
}
constexpr auto GAtomSet = MakeAtomSet(false);
constexpr auto GAtomBlankSet = MakeAtomSet(true);

bool AllIn(std::string_view text, const std::array<bool, 256>& set, char extra = '\0') {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return set[static_cast<unsigned char>(c)] || (extra != '\0' && c == extra);
  });
}

// The text between double quotes with a backslash before every backslash and double quote.
std::string Quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string_view TrimBlanksTabs(std::string_view text) noexcept {
  const auto first = text.find_first_not_of(" \t");
  if (first == kNone) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string_view TrimLeftBlanksTabs(std::string_view text) noexcept {
  const auto first = text.find_first_not_of(" \t");
  return first == kNone ? std::string_view() : text.substr(first);
}

bool IsBlankText(std::string_view text) noexcept { return TrimView(text).empty(); }

// The text of a comment without its parentheses: quoted pairs lose their backslash, blanks
// and tabs around it are dropped.
std::string CommentText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    out += raw[i];
  }
  return std::string(TrimBlanksTabs(out));
}

}  // namespace

// ---- TPxEMailAddressItem ---------------------------------------------------------------------

TPxEMailAddressItem::TPxEMailAddressItem(std::string_view text) : TCollectionItem(nullptr) {
  SetText(text);
}

void TPxEMailAddressItem::Assign(const TPersistent& source) {
  if (const auto* item = dynamic_cast<const TPxEMailAddressItem*>(&source)) {
    FAddress = item->FAddress;
    FName = item->FName;
    return;
  }
  TCollectionItem::Assign(source);
}

std::string TPxEMailAddressItem::FormattedAddress() const {
  if (FAddress.empty()) return FName.empty() ? std::string() : std::string("<>");
  const std::string_view address(FAddress);
  const auto at = address.rfind('@');
  const std::string_view local = at == kNone ? address : address.substr(0, at);
  const std::string_view domain = at == kNone ? std::string_view() : address.substr(at);
  // A dot-atom goes out as it stands; any other local part is a quoted string, and then always
  // in angle brackets so that it reads back as one address.
  if (AllIn(local, GAtomSet, '.')) {
    if (FName.empty()) return FAddress;
    std::string out;
    out.reserve(FAddress.size() + 2);
    out.append("<").append(FAddress).append(">");
    return out;
  }
  std::string out = "<";
  out.append(Quoted(local)).append(domain).append(">");
  return out;
}

std::string TPxEMailAddressItem::Text() const {
  if (FName.empty() || TextIsSame(FName, FAddress)) return FormattedAddress();
  std::string out = AllIn(FName, GAtomBlankSet) ? FName : Quoted(FName);
  out += ' ';
  out += FormattedAddress();
  return out;
}

// The tolerant mailbox parser. It walks from stop character to stop character; the state says
// which characters stop it next. Positions index the trimmed text, so each character is looked
// at a bounded number of times.
void TPxEMailAddressItem::SetText(std::string_view value) {
  FName.clear();
  FAddress.clear();
  const std::string text = Trim(value);
  const std::string_view s(text);
  const std::size_t n = s.size();
  if (n == 0) return;

  std::size_t start = 0;  // the rest of the text begins here
  std::size_t p = s.find_first_of(s.find('<') != kNone ? "(\"< \t" : "(\" @\t");
  if (p == kNone) {
    FAddress = text;
    return;
  }
  bool inQuote = false;     // inside a quoted string
  bool bracket = false;     // an opening angle bracket was seen
  bool domainPart = false;  // after the at sign of the current address
  bool inAddress = false;   // inside the address
  int commentDepth = 0;
  // Inside quotes the parser goes to the last double quote or backslash of the text, so that
  // escaped quotes stay in the name as written.
  const std::size_t lastQuoteOrBackslash = s.find_last_of("\"\\");
  // The first top-level comment: the display name of a mailbox written in the old form
  // "address (Name)" (RFC 5322 section 3.4, RFC 822), kept for a mailbox that has no other name.
  std::size_t commentStart = kNone;
  std::string comment;
  bool commentTaken = false;

  while (p != kNone) {
    const char c = s[p];
    const std::string_view before = s.substr(start, p - start);
    switch (c) {
      case ' ':
      case '\t':
        if (p != start) {
          if (domainPart) {
            FAddress += Trim(before);
          } else {
            FName += before;
            FName += c;
          }
        }
        start = p + 1;
        break;
      case '"':
        if (inQuote) {
          (bracket ? FAddress : FName) += Trim(before);
          inQuote = false;
        } else {
          // Text before an opening quote stays with the field it belongs to.
          (inAddress ? FAddress : FName) += before;
          inQuote = true;
        }
        start = p + 1;
        break;
      case '(':
        if (++commentDepth == 1) commentStart = p + 1;
        if (p != start) {
          if (inAddress)
            FAddress += Trim(before);
          else if (commentDepth == 1)
            FName += before;
        }
        start = p + 1;
        break;
      case ')':
        if (--commentDepth == 0 && !commentTaken && commentStart != kNone) {
          commentTaken = true;
          comment = CommentText(s.substr(commentStart, p - commentStart));
        }
        start = p + 1;
        break;
      case '.':
        if (bracket) {
          FAddress += TrimBlanksTabs(before);
          FAddress += '.';
          start = p + 1;
          while (start < n && s[start] == ' ') ++start;
        } else {
          FAddress += s.substr(start, p + 1 - start);
          start = p + 1;
        }
        break;
      case '<':
        // A second address in angle brackets after a closed one: the text is not one mailbox.
        if (bracket && !inAddress) {
          FName.clear();
          FAddress.clear();
          return;
        }
        FName += before;
        FName = std::string(TrimBlanksTabs(FName));
        bracket = inAddress = true;
        start = p + 1;
        break;
      case '>':
        inAddress = domainPart = false;
        FAddress += TrimBlanksTabs(before);
        start = p + 1;
        break;
      case '@':
        domainPart = true;
        if (!inAddress && bracket) {
          FName += s.substr(start);
          return;
        }
        inAddress = true;
        // Blanks before the local part ("< a@example.com >") are no part of the address.
        FAddress += FAddress.empty() ? TrimLeftBlanksTabs(s.substr(start, p + 1 - start))
                                     : s.substr(start, p + 1 - start);
        start = p + 1;
        break;
      case '\\':
        if (inQuote) {
          std::string& field = inAddress ? FAddress : FName;
          field += before;
          if (p + 1 < n) field += s[p + 1];
        }
        start = std::min(n, p + 2);
        break;
      default:
        start = p + 1;
        break;
    }

    if (start >= n)
      p = kNone;
    else if (commentDepth > 0)
      p = s.find_first_of("()\\", start);
    else if (inQuote)
      p = lastQuoteOrBackslash != kNone && lastQuoteOrBackslash >= start ? lastQuoteOrBackslash
                                                                        : kNone;
    else if (domainPart && bracket)
      p = s.find_first_of(".>(", start);
    else if (domainPart)
      p = s.find_first_of(".( ", start);
    else if (inAddress)
      p = s.find_first_of("\"(@>", start);
    else
      p = s.find_first_of("(\"< @\t", start);
  }
  // The rest of an address that runs to the end: a bare one, or one whose closing angle bracket
  // is missing ("Name <a@example.com").
  if (inAddress && start < n) FAddress += TrimBlanksTabs(s.substr(start));
  // An obsolete source route before the address ("<@relay.example:a@example.com>", RFC 5322
  // section 4.4) is no part of it.
  if (bracket && FAddress.starts_with('@')) {
    const auto colon = FAddress.find(':');
    if (colon != std::string::npos) FAddress.erase(0, colon + 1);
  }
  if (IsBlankText(FName) && !comment.empty()) FName = comment;
}

std::string TPxEMailAddressItem::Domain() const {
  const auto at = FAddress.rfind('@');
  return at == std::string::npos ? std::string() : FAddress.substr(at + 1);
}

void TPxEMailAddressItem::SetDomain(std::string_view value) {
  const auto at = FAddress.rfind('@');
  if (at != std::string::npos) FAddress.resize(at);
  FAddress += '@';
  FAddress += value;
}

std::string TPxEMailAddressItem::User() const {
  const auto at = FAddress.rfind('@');
  return at == std::string::npos ? std::string() : FAddress.substr(0, at);
}

void TPxEMailAddressItem::SetUser(std::string_view value) {
  const auto at = FAddress.rfind('@');
  std::string rest = at == std::string::npos ? FAddress : FAddress.substr(at + 1);
  FAddress.assign(value).append("@").append(rest);
}

// ---- TPxEMailAddressList ---------------------------------------------------------------------

void TPxEMailAddressList::AddItems(const TPxEMailAddressList* list) {
  if (!list || list == this) {
    if (list == this) {
      const int count = Count();
      for (int i = 0; i < count; ++i) Add()->Assign(*Items(i));
    }
    return;
  }
  for (int i = 0; i < list->Count(); ++i) Add()->Assign(*list->Items(i));
}

void TPxEMailAddressList::FillTStrings(TStrings& strings) const {
  for (int i = 0; i < Count(); ++i) strings.Add(Items(i)->Text());
}

void TPxEMailAddressList::GetDomains(TStrings* strings) const {
  if (!strings) return;
  strings->BeginUpdate();
  struct TEndUpdate {
    TStrings* S;
    ~TEndUpdate() { S->EndUpdate(); }
  } endUpdate{strings};
  strings->Clear();
  std::unordered_set<std::string> seen;
  for (int i = 0; i < Count(); ++i) {
    std::string domain = LowerCase(Items(i)->Domain());
    if (seen.insert(domain).second) strings->Add(domain);
  }
}

void TPxEMailAddressList::AddressesByDomain(TPxEMailAddressList& list,
                                            std::string_view domain) const {
  list.Clear();
  for (int i = 0; i < Count(); ++i) {
    if (TextIsSame(Items(i)->Domain(), domain)) list.Add()->SetText(Items(i)->Text());
  }
}

void TPxEMailAddressList::SortByDomain() {
  // Neighbour exchanges by domain keep equal domains in their order: a stable sort gives the
  // same order without the quadratic passes. An item that lands elsewhere takes the other's
  // Text, read back through the parser as an exchange would do.
  const int count = Count();
  std::vector<std::pair<std::string, int>> keys;
  keys.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) keys.emplace_back(Items(i)->Domain(), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return PraxoCompareStr(a.first, b.first) < 0;
  });
  std::vector<std::string> texts;
  texts.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) texts.push_back(Items(i)->Text());
  for (int i = 0; i < count; ++i) {
    const int from = keys[std::size_t(i)].second;
    if (from != i) Items(i)->SetText(texts[std::size_t(from)]);
  }
}

std::string TPxEMailAddressList::EMailAddresses() const {
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    const std::string text = Items(i)->Text();
    if (text.empty()) continue;
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

void TPxEMailAddressList::SetEMailAddresses(std::string_view value) {
  BeginUpdate();
  struct TEndUpdate {
    TCollection* C;
    ~TEndUpdate() { C->EndUpdate(); }
  } endUpdate{this};
  Clear();
  if (IsBlankText(value)) return;

  // A piece that reads back as no address (empty, or "<>") is dropped again.
  auto addPiece = [this](std::string_view piece) {
    TPxEMailAddressItem* item = Add();
    item->SetText(piece);
    const std::string back = Trim(item->Text());
    if (back.empty() || back == "<>") Delete(Count() - 1);
  };
  auto leadingBlanksRemoved = [](std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    return first == kNone ? std::string_view() : text.substr(first);
  };

  const std::string_view r = value;
  const std::size_t n = r.size();
  constexpr std::string_view plainStops = ":;(\", \t";
  if (r.find_first_of(plainStops) == kNone) {
    Add()->SetText(leadingBlanksRemoved(r));
    return;
  }
  std::string piece;
  bool inQuote = false;
  int commentDepth = 0;
  // Inside angle brackets a colon is no group name's end, and the commas of an obsolete source
  // route ("<@a.example,@b.example:x@example.com>", RFC 5322 section 4.4) part no addresses.
  bool inAngle = false;
  bool inRoute = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t p;
    if (commentDepth > 0)
      p = r.find_first_of("()\\", start);
    else if (inQuote)
      p = r.find_first_of("\"\\", start);
    else
      p = r.find_first_of(":;(\", \t<>", start);
    if (p == kNone) break;
    const std::string_view before = r.substr(start, p - start);
    switch (r[p]) {
      case ' ':
      case '\t':
        piece += r.substr(start, p + 1 - start);
        start = p + 1;
        break;
      case '"':
        piece += r.substr(start, p + 1 - start);
        start = p + 1;
        inQuote = !inQuote;
        break;
      case '(':
      case ')':
        piece += r.substr(start, p + 1 - start);
        start = p + 1;
        commentDepth += r[p] == '(' ? 1 : -1;
        break;
      case '<':
      case '>': {
        piece += r.substr(start, p + 1 - start);
        start = p + 1;
        inAngle = r[p] == '<';
        const std::size_t next = r.find_first_not_of(" \t", start);
        inRoute = inAngle && next != kNone && r[next] == '@';
        break;
      }
      case ',':
        if (inRoute) {
          piece += r.substr(start, p + 1 - start);
          start = p + 1;
          break;
        }
        piece += before;
        addPiece(piece);
        piece.clear();
        inAngle = false;
        start = p + 1;
        break;
      case ':':
        if (inAngle) {
          piece += r.substr(start, p + 1 - start);
          inRoute = false;
        } else {
          piece.clear();  // a group name is dropped
        }
        start = p + 1;
        break;
      case ';':
        inAngle = inRoute = false;
        piece += before;
        if (!IsBlankText(piece)) {
          Add()->SetText(leadingBlanksRemoved(piece));
          piece.clear();
        }
        start = p + 1;
        break;
      case '\\': {
        const std::size_t end = std::min(n, p + 2);
        piece += r.substr(start, end - start);
        start = end;
        break;
      }
      default:
        start = p + 1;
        break;
    }
    if (start >= n) break;
  }
  const std::string_view rest = start < n ? r.substr(start) : std::string_view();
  if (IsBlankText(piece) && IsBlankText(rest)) return;
  piece += rest;
  addPiece(leadingBlanksRemoved(piece));
}

}  // namespace Praxo
