/*
 * Parses cookies from both header forms, decides which hosts and paths they apply to, and keeps
 * them in a collection that several threads can share. A cookie has two stages: Add or AddCopy
 * makes it an owned item, and a later step puts its pointer in FCookieList, which marks it as in
 * force. A received cookie passes through ParseServerCookie, then AddCookie; if either refuses it,
 * FreeCookie removes the item. Changes to the items and the list are made under FLock, whose
 * writer may lock again, so these methods can call one another while holding it.
 */
#include "Protocols/http/PxCookie.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace {

/// The latest expiry a session cookie gets, and the one a far-off expiry is clamped to.
TDateTime LatestExpiry() {
  return EncodeDateTime(9999, 12, 31, 23, 59, 59, 999);
}

/// The instant a cookie with a non-positive lifetime expired at (RFC 6265 section 5.2.2: the
/// earliest representable time).
TDateTime EarliestExpiry() {
  // This has to differ from 0, because IsExpired and MaxAge read 0 as no expiry at all.
  return EncodeDate(1, 1, 1);
}

/// Now plus a number of seconds, within the dates a cookie can hold.
TDateTime SecondsFromNow(std::int64_t seconds) {
  if (seconds <= 0) return EarliestExpiry();
  const TDateTime latest = LatestExpiry();
  const TDateTime now = Now();
  const double days = static_cast<double>(seconds) / SecsPerDay;
  // The limit is compared in days before adding, so a huge lifetime never produces a date past the
  // latest one. With 43200 seconds, days is 0.5 and the result is half a day from now.
  return days >= latest - now ? latest : now + days;
}

bool IsHttpProtocol(std::string_view protocol) {
  return TextIsSame(protocol, "http") || TextIsSame(protocol, "https");
}

/// The path a request sends: directory and document.
std::string RequestPath(const TPxURI& uri) {
  return uri.Path() + uri.Document();
}

/// RFC 6265 section 5.1.4: the directory of the request path without its closing "/".
std::string DefaultPath(const TPxURI& uri) {
  const std::string& path = uri.Path();
  if (path.empty() || path[0] != '/') return "/";
  std::size_t last = path.rfind('/');
  if (last == 0) return "/";
  // "/docs/img/" gives "/docs/img", while a path whose last slash is its first character gives
  // "/".
  return path.substr(0, last);
}

/// The public suffix list, read once from the system's copy (Debian's publicsuffix package).
class TPublicSuffixes {
 public:
  static const TPublicSuffixes& Get() {
    // A local static is initialised once even when several threads arrive together, and the list
    // is only read afterwards, so lookups need no lock.
    static const TPublicSuffixes list("/usr/share/publicsuffix/public_suffix_list.dat");
    return list;
  }

  /// Whether the (lower-case) domain is itself a public suffix.
  bool Contains(std::string_view domain) const {
    std::string name(domain);
    if (FExceptions.count(name)) return false;
    if (FRules.count(name)) return true;
    std::size_t dot = name.find('.');
    // A wildcard stands for exactly one label, so only the text after the first dot is looked up:
    // "a.b.ck" looks for "b.ck" and does not match "*.ck".
    return dot != std::string::npos && FWildcards.count(name.substr(dot + 1)) > 0;
  }

 private:
  // Sorts the rules into three sets without their "!" or "*." marks and in lower case, the form
  // Contains looks up. If the file cannot be opened the sets stay empty, and IsPublicSuffix then
  // reports single labels only.
  explicit TPublicSuffixes(const char* fileName) {
    std::ifstream in(fileName);
    std::string line;
    while (std::getline(in, line)) {
      std::string_view rule = TrimView(line);
      std::size_t blank = rule.find_first_of(" \t");
      if (blank != std::string_view::npos) rule = rule.substr(0, blank);
      if (rule.empty() || rule.substr(0, 2) == "//") continue;
      if (rule[0] == '!')
        FExceptions.insert(LowerCase(rule.substr(1)));
      else if (rule.substr(0, 2) == "*.")
        FWildcards.insert(LowerCase(rule.substr(2)));
      else
        FRules.insert(LowerCase(rule));
    }
  }

  std::unordered_set<std::string> FRules, FWildcards, FExceptions;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Free routines

namespace PxCookie {

std::string CanonicalizeHostName(std::string_view host) {
  return std::string(host);
}

bool IsDomainMatch(std::string_view host, std::string_view domain) {
  const std::string h = CanonicalizeHostName(host);
  const std::string d = CanonicalizeHostName(domain);
  if (h.empty() || d.empty()) return false;
  if (TextIsSame(h, d)) return true;
  // The length test comes first, as it keeps the index from wrapping below zero. For
  // "shop.example.com" and "example.com" the index is 16 - 11 - 1 = 4, the dot; for
  // "badexample.com" it is 2, a "d", so there is no match.
  if (h.size() <= d.size() || !TextEndsWith(h, d) || h[h.size() - d.size() - 1] != '.')
    return false;
  return PxGlobalProtocols::IsHostname(h);
}

bool IsPathMatch(std::string_view uriPath, std::string_view cookiePath) {
  if (TextIsSame(uriPath, cookiePath)) return true;
  if (!TextStartsWith(uriPath, cookiePath)) return false;
  // A prefix counts only if it ends at a segment border: "/docs" matches "/docs/a" but not
  // "/docsx".
  return (!cookiePath.empty() && cookiePath.back() == '/') ||
         (uriPath.size() > cookiePath.size() && uriPath[cookiePath.size()] == '/');
}

bool IsPublicSuffix(std::string_view domain) {
  // A single label is answered here without loading the list.
  if (domain.find('.') == std::string_view::npos) return true;
  return TPublicSuffixes::Get().Contains(LowerCase(domain));
}

}  // namespace PxCookie

// ---------------------------------------------------------------------------------------------
// TPxCookie

TPxCookie::TPxCookie(TCollection* collection) : TCollectionItem(collection) {
  FCreatedAt = Now();
  FLastAccessed = FCreatedAt;
}

// Takes the pointer out of the list before the object goes, so the list never refers to a freed
// cookie. A cookie without a collection needs no lock.
TPxCookie::~TPxCookie() {
  if (TPxCookies* cookies = Cookies()) {
    TPxMultiReadExclusiveWriteSynchronizer::TWriteGuard guard(cookies->FLock);
    cookies->FCookieList.Remove(this);
  }
}

std::unique_ptr<TPxCookie> TPxCookie::NewOfSameClass(TCollection* collection) const {
  return std::make_unique<TPxCookie>(collection);
}

TPxCookies* TPxCookie::Cookies() const noexcept {
  return dynamic_cast<TPxCookies*>(Collection());
}

void TPxCookie::Assign(const TPersistent& source) {
  // The copy includes the creation and access times but not the membership of a collection or its
  // list in force.
  const auto* cookie = dynamic_cast<const TPxCookie*>(&source);
  if (!cookie) {
    TCollectionItem::Assign(source);
    return;
  }
  FDomain = cookie->FDomain;
  FExpires = cookie->FExpires;
  FHttpOnly = cookie->FHttpOnly;
  FName = cookie->FName;
  FPath = cookie->FPath;
  FSecure = cookie->FSecure;
  FValue = cookie->FValue;
  FCreatedAt = cookie->FCreatedAt;
  FHostOnly = cookie->FHostOnly;
  FLastAccessed = cookie->FLastAccessed;
  FPersistent = cookie->FPersistent;
}

std::int64_t TPxCookie::MaxAge() const {
  if (FExpires == 0) return -1;
  // Truncation goes towards zero: 90.7 seconds left gives 90, and a cookie that expired half a
  // second ago still gives 0.
  return static_cast<std::int64_t>(std::trunc((FExpires - Now()) * SecsPerDay));
}

bool TPxCookie::IsExpired() const {
  return FExpires != 0 && Now() > FExpires;
}

std::string TPxCookie::GetClientCookie() const {
  return FName + "=" + FValue;
}

std::string TPxCookie::GetServerCookie() const {
  std::string text = FName + "=" + FValue;
  if (!FPath.empty()) text += "; Path=" + FPath;
  if (!FDomain.empty()) text += "; Domain=" + FDomain;
  if (FSecure) text += "; Secure";
  if (FHttpOnly) text += "; HttpOnly";
  std::int64_t maxAge = MaxAge();
  // Max-Age is left out once it is negative, but Expires is still written, so the text of an
  // expired cookie shows that it has ended.
  if (maxAge >= 0) text += "; Max-Age=" + std::to_string(maxAge);
  if (FExpires != 0) text += "; Expires=" + LocalDateTimeToCookieStr(FExpires);
  return text;
}

// Expiry is not tested here; callers have to drop expired cookies first. A Secure cookie passes
// only when secureOnly is true, and that flag does not hold back cookies without the Secure mark.
bool TPxCookie::IsAllowed(const TPxURI& uri, bool secureOnly) const {
  const bool hostMatches = FHostOnly
                               ? TextIsSame(PxCookie::CanonicalizeHostName(uri.Host()), FDomain)
                               : PxCookie::IsDomainMatch(uri.Host(), FDomain);
  return hostMatches && PxCookie::IsPathMatch(RequestPath(uri), FPath) &&
         (!FSecure || secureOnly) && (!FHttpOnly || IsHttpProtocol(uri.Protocol()));
}

bool TPxCookie::ParseClientCookie(std::string_view text) {
  auto skipBlanks = [](std::string_view& t) {
    std::size_t first = t.find_first_not_of(" \t");
    t = first == std::string_view::npos ? std::string_view{} : t.substr(first);
  };
  auto after = [](std::string_view t, std::size_t pos) {
    return pos == std::string_view::npos ? std::string_view{} : t.substr(pos + 1);
  };
  // Pairs are read in turn; the first one with a name is the cookie.
  std::string_view rest = TrimView(text);
  while (!rest.empty()) {
    // Stopping at either character handles a name without "=", which gets an empty value. In the
    // text ; a="x;y"; b=2 the first round finds an empty name and goes on, and the second gives
    // name a with value x;y.
    std::size_t stop = rest.find_first_of("=;");
    std::string name = TrimRight(rest.substr(0, stop));
    std::string value;
    if (stop == std::string_view::npos) {
      rest = {};
    } else {
      const bool hasValue = rest[stop] == '=';
      rest = rest.substr(stop + 1);
      skipBlanks(rest);
      if (hasValue && !rest.empty()) {
        if (rest[0] == '"') {
          std::size_t close = rest.find('"', 1);
          // The quotes are dropped and a ";" between them belongs to the value. Without a closing
          // quote the value runs to the end of the text.
          value = std::string(rest.substr(1, close == std::string_view::npos ? close : close - 1));
          rest = after(rest, close);
          // Anything between the closing quote and the next ";" is skipped.
          rest = after(rest, rest.find(';'));
        } else {
          std::size_t semi = rest.find(';');
          value = Trim(rest.substr(0, semi));
          rest = after(rest, semi);
        }
      }
      skipBlanks(rest);
    }
    if (!name.empty()) {
      FName = std::move(name);
      FValue = std::move(value);
      return true;
    }
  }
  // Name and value keep their former contents in this case.
  return false;
}

bool TPxCookie::ParseServerCookie(std::string_view text, const TPxURI& uri) {
  std::size_t semi = text.find(';');
  std::string_view pair = text.substr(0, semi);
  // The leading ";" is kept on purpose: each round of the loop below removes one character first,
  // then reads up to the next ";".
  std::string_view attributes =
      semi == std::string_view::npos ? std::string_view{} : text.substr(semi);

  std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return false;
  std::string name = Trim(pair.substr(0, equals));
  if (name.empty()) return false;
  std::string value = Trim(pair.substr(equals + 1));

  // Attributes are gathered in locals and applied after the loop, so their order does not matter
  // between kinds; a repeated valid attribute replaces the earlier one.
  bool hasMaxAge = false, hasExpires = false, hasDomain = false, hasPath = false;
  bool secure = false, httpOnly = false;
  TDateTime maxAgeTime = 0, expiresTime = 0;
  std::string domain, path;
  while (!attributes.empty()) {
    attributes.remove_prefix(1);
    std::size_t next = attributes.find(';');
    std::string_view attribute = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view{} : attributes.substr(next);

    std::string attrName, attrValue;
    std::size_t eq = attribute.find('=');
    if (eq == std::string_view::npos) {
      attrName = Trim(attribute);
    } else {
      attrName = Trim(attribute.substr(0, eq));
      attrValue = Trim(attribute.substr(eq + 1));
      if (!attrValue.empty() && attrValue[0] == '"') {
        std::size_t close = attrValue.find('"', 1);
        attrValue = attrValue.substr(1, close == std::string::npos ? close : close - 1);
      }
    }

    std::int64_t seconds = 0;
    if (TextIsSame(attrName, "Expires")) {
      // A plain number in Expires is taken as seconds from now. Otherwise it is read as a date,
      // where 0 means unreadable and leaves the attribute ignored.
      if (TryStrToInt64(attrValue, seconds)) {
        expiresTime = SecondsFromNow(seconds);
        hasExpires = true;
      } else if (TDateTime when = PxGlobalProtocols::CookieStrToLocalDateTime(attrValue);
                 when != 0) {
        expiresTime = when;
        hasExpires = true;
      }
    } else if (TextIsSame(attrName, "Max-Age")) {
      if (TryStrToInt64(attrValue, seconds)) {
        maxAgeTime = SecondsFromNow(seconds);
        hasMaxAge = true;
      }
    } else if (TextIsSame(attrName, "Domain")) {
      if (!attrValue.empty()) {
        // ".Example.com:8080" becomes "example.com": one leading dot and a port are removed before
        // the comparison with the host.
        std::string_view d = attrValue;
        if (d[0] == '.') d.remove_prefix(1);
        d = d.substr(0, d.find(':'));
        domain = LowerCase(d);
        hasDomain = true;
      }
    } else if (TextIsSame(attrName, "Path")) {
      path = attrValue.empty() || attrValue[0] != '/' ? DefaultPath(uri) : attrValue;
      hasPath = true;
    } else if (TextIsSame(attrName, "Secure")) {
      secure = true;
    } else if (TextIsSame(attrName, "HttpOnly")) {
      httpOnly = true;
    }
  }

  // From here on the fields are overwritten, so a cookie refused further down is left partly
  // filled and the caller must discard it.
  FName = std::move(name);
  FValue = std::move(value);
  FCreatedAt = Now();
  FLastAccessed = FCreatedAt;

  // Max-Age wins over Expires wherever the two stand in the text, as RFC 6265 asks.
  if (hasMaxAge) {
    FPersistent = true;
    FExpires = maxAgeTime;
  } else if (hasExpires) {
    FPersistent = true;
    FExpires = expiresTime;
  } else {
    FPersistent = false;
    // A session cookie gets a far expiry instead of 0; FPersistent is what tells it from a lasting
    // one.
    FExpires = LatestExpiry();
  }

  const std::string host = PxCookie::CanonicalizeHostName(uri.Host());
  if (hasDomain && TextIsSame(domain, host)) {
    // A Domain naming the host itself (even a public suffix such as a bare "localhost"):
    // the cookie stays with that host, as RFC 6265 section 5.3 step 5 treats it.
    FHostOnly = domain.find('.') == std::string::npos || PxCookie::IsPublicSuffix(domain);
    FDomain = FHostOnly ? host : domain;
  } else if (hasDomain) {
    // Another host may not set cookies for a whole public suffix ("com", "co.uk").
    if (!PxCookie::IsDomainMatch(host, domain) || PxCookie::IsPublicSuffix(domain)) return false;
    FHostOnly = false;
    FDomain = domain;
  } else {
    // Without a Domain attribute, IsAllowed demands the same host and no subdomain gets the
    // cookie.
    FHostOnly = true;
    FDomain = host;
  }

  FPath = hasPath ? path : DefaultPath(uri);
  FSecure = secure;
  FHttpOnly = httpOnly;
  return !FHttpOnly || IsHttpProtocol(uri.Protocol());
}

// ---------------------------------------------------------------------------------------------
// TPxCookies

TPxCookies::TPxCookies(TPersistent* owner) : TOwnedCollection(owner, FactoryOf<TPxCookie>()) {}

// The clearing is done here, while FLock and FCookieList still exist, because the destructor of
// each cookie uses both.
TPxCookies::~TPxCookies() {
  // (The cookies of most requests and answers: none, and no lock to take for them.)
  if (Count() > 0 || FCookieList.Count() > 0) Clear();
}

// Takes no lock itself; callers that share the collection must hold one while they use the index
// and the cookie.
TPxCookie* TPxCookies::GetCookie(int index) const {
  auto* cookie = dynamic_cast<TPxCookie*>(Items(index));
  PX_ASSERT(cookie != nullptr);
  return cookie;
}

TPxCookie* TPxCookies::Add() {
  TPxMultiReadExclusiveWriteSynchronizer::TWriteGuard guard(FLock);
  return static_cast<TPxCookie*>(TOwnedCollection::Add());
}

void TPxCookies::FreeCookie(TPxCookie* cookie) {
  TPxMultiReadExclusiveWriteSynchronizer::TWriteGuard guard(FLock);  // re-entrant
  FCookieList.Remove(cookie);
  // Extract hands over the ownership and reset destroys the cookie, whose destructor takes the
  // same write lock again.
  Extract(cookie).reset();
}

// A refused cookie stays an item of the collection, so the caller has to free it.
bool TPxCookies::AddCookie(TPxCookie* cookie, const TPxURI* uri, bool replaceOld) {
  TPxMultiReadExclusiveWriteSynchronizer::TWriteGuard guard(FLock);
  if (replaceOld) {
    for (TPxCookie* old : FCookieList) {
      if (!TextIsSame(old->CookieName(), cookie->CookieName()) ||
          !TextIsSame(old->Domain(), cookie->Domain()) || !TextIsSame(old->Path(), cookie->Path()))
        continue;
      if (uri && !IsHttpProtocol(uri->Protocol()) && old->HttpOnly()) return false;
      // The replacement inherits the creation time, which keeps its place in the order cookies are
      // sent.
      cookie->SetCreatedAt(old->CreatedAt());
      FreeCookie(old);
      // The loop has to end here, since FreeCookie has just changed the list it walks.
      break;
    }
  }
  // This test follows the removal on purpose: a server deletes a cookie by sending it again
  // already expired, so the old one goes and the new one is refused.
  if (cookie->IsExpired()) return false;
  FCookieList.Add(cookie);
  return true;
}

TPxCookie* TPxCookies::AddServerCookie(std::string_view text, const TPxURI& uri) {
  TPxCookie* cookie = Add();
  if (cookie->ParseServerCookie(text, uri) && AddCookie(cookie, &uri)) return cookie;
  FreeCookie(cookie);
  return nullptr;
}

void TPxCookies::AddServerCookies(const TStrings& lines, const TPxURI& uri) {
  for (int i = 0; i < lines.Count(); ++i) AddServerCookie(lines[i], uri);
}

TPxCookie* TPxCookies::AddClientCookie(std::string_view text) {
  TPxCookie* cookie = Add();
  if (cookie->ParseClientCookie(text)) {
    TPxMultiReadExclusiveWriteSynchronizer::TWriteGuard guard(FLock);
    // Nothing is replaced here, as a "Cookie" value carries no domain or path to compare: "a=1;
    // a=2" gives two cookies.
    FCookieList.Add(cookie);
    return cookie;
  }
  FreeCookie(cookie);
  return nullptr;
}

void TPxCookies::AddClientCookies(std::string_view text) {
  std::string rest = Trim(text);
  while (!rest.empty()) {
    std::string piece = Trim(Fetch(rest, ";"));
    if (!piece.empty()) AddClientCookie(piece);
  }
}

void TPxCookies::AddClientCookies(const TStrings& lines) {
  for (int i = 0; i < lines.Count(); ++i) AddClientCookies(lines[i]);
}

void TPxCookies::AddCookies(const TPxCookies* source) {
  // Copying from itself would add to the very list being walked.
  if (!source || source == this) return;
  TPxMultiReadExclusiveWriteSynchronizer::TReadGuard readGuard(source->FLock);
  TPxMultiReadExclusiveWriteSynchronizer::TWriteGuard writeGuard(FLock);
  // The copies bypass AddCookie, so neither the expiry test nor the replacement of equal cookies
  // applies.
  for (TPxCookie* cookie : source->FCookieList) FCookieList.Add(AddCopy(*cookie));
}

TPxCookie* TPxCookies::AddCopy(const TPxCookie& cookie) {
  TPxMultiReadExclusiveWriteSynchronizer::TWriteGuard guard(FLock);
  // The collection owns the item before it is filled, so a failing Assign has to take it out
  // again.
  auto* item = static_cast<TPxCookie*>(AddItem(cookie.NewOfSameClass(this)));
  try {
    item->Assign(cookie);
  } catch (...) {
    FreeCookie(item);
    throw;
  }
  return item;
}

void TPxCookies::Assign(const TPersistent& source) {
  if (const auto* cookies = dynamic_cast<const TPxCookies*>(&source)) {
    // Holding the lock over both steps keeps other threads from seeing the collection empty in
    // between.
    TPxMultiReadExclusiveWriteSynchronizer::TWriteGuard guard(FLock);
    Clear();
    AddCookies(cookies);
    return;
  }
  TOwnedCollection::Assign(source);
}

void TPxCookies::Clear() {
  TPxMultiReadExclusiveWriteSynchronizer::TWriteGuard guard(FLock);
  // The list only refers to the cookies, so it is emptied before the items it points to are
  // destroyed.
  FCookieList.Clear();
  TOwnedCollection::Clear();
}

// Searches all items, including those not in force. Passing the last result plus 1 finds the next
// match, and a negative start counts as 0.
int TPxCookies::GetCookieIndex(std::string_view name, int firstIndex) const {
  TPxMultiReadExclusiveWriteSynchronizer::TReadGuard guard(FLock);
  for (int i = std::max(firstIndex, 0); i < Count(); ++i)
    if (TextIsSame(GetCookie(i)->CookieName(), name)) return i;
  return -1;
}

int TPxCookies::GetCookieIndex(std::string_view name, std::string_view domain,
                               int firstIndex) const {
  const std::string wanted = PxCookie::CanonicalizeHostName(domain);
  TPxMultiReadExclusiveWriteSynchronizer::TReadGuard guard(FLock);
  for (int i = std::max(firstIndex, 0); i < Count(); ++i) {
    const TPxCookie* cookie = GetCookie(i);
    if (TextIsSame(cookie->CookieName(), name) &&
        TextIsSame(PxCookie::CanonicalizeHostName(cookie->Domain()), wanted))
      return i;
  }
  return -1;
}

TPxCookie* TPxCookies::GetCookieByNameAndDomain(std::string_view name,
                                                std::string_view domain) const {
  int index = GetCookieIndex(name, domain);
  return index >= 0 ? GetCookie(index) : nullptr;
}

// The list may be used only until UnlockCookieList, which has to be called with the same access or
// the wrong side of the lock is released.
TPxCookieList& TPxCookies::LockCookieList(TPxCookieAccess access) {
  if (access == TPxCookieAccess::caRead)
    FLock.BeginRead();
  else
    FLock.BeginWrite();
  return FCookieList;
}

void TPxCookies::UnlockCookieList(TPxCookieAccess access) {
  if (access == TPxCookieAccess::caRead)
    FLock.EndRead();
  else
    FLock.EndWrite();
}

}  // namespace Praxo
