/*
 * Runs a cookie jar on top of a TPxCookies collection: it filters incoming cookies, keeps their
 * number within limits, and builds the "Cookie" header for a request. Cookies from a server and
 * single copies pass through KeepOrFree, which puts them in force or frees them, then calls
 * EnforceLimits. Work on the list in force happens under its write lock, which a scope guard
 * releases on each way out.
 */
#include "Protocols/http/PxCookieManager.h"

#include <algorithm>

#include "rtl/PxDateTime.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxGlobal.h"

namespace Praxo {

TPxCookieManager::TPxCookieManager() : FCookieCollection(std::make_unique<TPxCookies>(this)) {
  DoOnCreate();
}

TPxCookieManager::~TPxCookieManager() {
  CleanupCookieList();
  // The handler runs while the collection still exists, so it can still read the cookies, for
  // example to store them.
  DoOnDestroy();
  FCookieCollection.reset();
}

void TPxCookieManager::DoOnCreate() {
  if (OnCreate) OnCreate(this, FCookieCollection.get());
}

void TPxCookieManager::DoOnDestroy() {
  if (OnDestroy) OnDestroy(this, FCookieCollection.get());
}

bool TPxCookieManager::DoOnNewCookie(TPxCookie* cookie) {
  bool accept = true;
  if (OnNewCookie) OnNewCookie(this, cookie, accept);
  return accept;
}

// Settles the fate of an item, so callers must not touch the pointer afterwards. The handler is
// asked only about cookies that parsed and fit: with a limit of 4096, a name of 3 and a value of
// 4094 characters make 4097 and are refused unasked.
void TPxCookieManager::KeepOrFree(TPxCookie* cookie, bool keep, const TPxURI* uri) {
  const bool fits = FMaxCookieSize <= 0 || cookie->CookieName().size() + cookie->Value().size() <=
                                               static_cast<std::size_t>(FMaxCookieSize);
  if (keep && fits && DoOnNewCookie(cookie)) {
    // Once in force the cookie is the jar's: another thread may replace it at once.
    const std::string domain = cookie->Domain();
    if (FCookieCollection->AddCookie(cookie, uri)) {
      EnforceLimits(domain);
      return;
    }
  }
  FCookieCollection->FreeCookie(cookie);
}

void TPxCookieManager::EnforceLimits(const std::string& domain) {
  if (FMaxCookiesPerDomain <= 0 && FMaxCookies <= 0) return;
  TPxCookieList& list = FCookieCollection->LockCookieList(TPxCookieAccess::caReadWrite);
  TPxScopeGuard unlock(
      [this] { FCookieCollection->UnlockCookieList(TPxCookieAccess::caReadWrite); });
  auto sameDomain = [&](const TPxCookie* c) { return TextIsSame(c->Domain(), domain); };
  // The least recently used of those the test picks, the first of equals (the oldest added).
  auto evictOne = [&](auto&& picks) {
    // The strict comparison keeps the first of several cookies with equal times.
    TPxCookie* oldest = nullptr;
    for (TPxCookie* c : list)
      if (picks(c) && (!oldest || c->LastAccessed() < oldest->LastAccessed())) oldest = c;
    if (oldest) FCookieCollection->FreeCookie(oldest);
  };
  if (FMaxCookiesPerDomain > 0) {
    int count = static_cast<int>(std::count_if(list.begin(), list.end(), sameDomain));
    // The count is taken once and lowered with each eviction: 52 cookies against a limit of 50
    // make two rounds.
    for (; count > FMaxCookiesPerDomain; --count) evictOne(sameDomain);
  }
  if (FMaxCookies > 0) {
    // The pass over expired cookies runs from the end because FreeCookie shortens the list, which
    // would make a forward loop skip entries.
    const TDateTime now = Now();
    // Expired cookies go before any in force.
    if (list.Count() > FMaxCookies)
      for (int i = list.Count() - 1; i >= 0; --i)
        if (list[i]->IsExpiredAt(now)) FCookieCollection->FreeCookie(list[i]);
    while (list.Count() > FMaxCookies) evictOne([](const TPxCookie*) { return true; });
  }
}

void TPxCookieManager::AddServerCookie(std::string_view cookie, const TPxURI& uri) {
  TPxCookie* item = FCookieCollection->Add();
  KeepOrFree(item, item->ParseServerCookie(cookie, uri), &uri);
}

void TPxCookieManager::AddServerCookies(const TStrings& cookies, const TPxURI& uri) {
  for (int i = 0; i < cookies.Count(); ++i) AddServerCookie(cookies[i], uri);
}

void TPxCookieManager::AddCookies(const TPxCookieManager* source) {
  if (source && source != this) FCookieCollection->AddCookies(source->FCookieCollection.get());
}

void TPxCookieManager::CopyCookie(const TPxCookie& cookie) {
  TPxCookie* copy = FCookieCollection->AddCopy(cookie);
  // A copy without a domain is freed. There is no URL here, so the rule in AddCookie about
  // replacing HttpOnly cookies does not apply.
  KeepOrFree(copy, !copy->Domain().empty(), nullptr);
}

// One clock reading serves the whole pass. FreeCookie locks again inside the write lock held here,
// which the lock permits.
void TPxCookieManager::CleanupCookieList() {
  TPxCookieList& list = FCookieCollection->LockCookieList(TPxCookieAccess::caReadWrite);
  TPxScopeGuard unlock(
      [this] { FCookieCollection->UnlockCookieList(TPxCookieAccess::caReadWrite); });
  const TDateTime now = Now();
  for (int i = list.Count() - 1; i >= 0; --i) {
    TPxCookie* cookie = list[i];
    if (cookie->IsExpiredAt(now)) FCookieCollection->FreeCookie(cookie);
  }
}

void TPxCookieManager::GenerateClientCookies(const TPxURI& uri, bool secureOnly,
                                             TPxHeaderList& headers) {
  // Expired cookies have to go first, as IsAllowed does not look at the expiry.
  CleanupCookieList();
  std::string value;
  {
    // Written, not read: sending stamps LastAccessed on the cookies in force.
    TPxCookieList& list = FCookieCollection->LockCookieList(TPxCookieAccess::caReadWrite);
    TPxScopeGuard unlock(
        [this] { FCookieCollection->UnlockCookieList(TPxCookieAccess::caReadWrite); });

    // The pointers stay valid because the lock is held until the text is built.
    std::vector<TPxCookie*> allowed;
    for (TPxCookie* cookie : list)
      if (cookie->IsAllowed(uri, secureOnly)) allowed.push_back(cookie);
    // With nothing to send, no "Cookie" header is added at all.
    if (allowed.empty()) return;
    // RFC 6265 section 5.4: longer paths first, then the earlier created.
    std::stable_sort(allowed.begin(), allowed.end(), [](const TPxCookie* a, const TPxCookie* b) {
      // "/docs" goes before "/". The stable sort leaves cookies with equal path lengths and times
      // in the order they were accepted.
      if (a->Path().size() != b->Path().size()) return a->Path().size() > b->Path().size();
      return a->CreatedAt() < b->CreatedAt();
    });
    const TDateTime now = Now();
    for (TPxCookie* cookie : allowed) {
      cookie->SetLastAccessed(now);
      // The separator goes between pairs, as in "a=1; b=2", with none before the first.
      if (!value.empty()) value += "; ";
      value += cookie->ClientCookie();
    }
  }
  headers.AddValue("Cookie", value);
}

}  // namespace Praxo
