// The HTTP client's cookie jar: takes the Set-Cookie values of responses, drops expired
// cookies and writes the "Cookie" header of each request. One manager may serve several
// clients on several threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Protocols/http/PxCookie.h"
#include "Protocols/support/PxHeaderList.h"
#include "Protocols/support/PxURI.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"

namespace Praxo {

class TPxCookieManager : public TPxBaseComponent {
 public:
  using TOnCookieCollectionEvent =
      std::function<void(TPxCookieManager* sender, TPxCookies* cookies)>;
  using TOnNewCookieEvent =
      std::function<void(TPxCookieManager* sender, TPxCookie* cookie, bool& vAccept)>;

  TPxCookieManager();
  /// Drops the expired cookies, fires OnDestroy, then frees the collection.
  ~TPxCookieManager() override;

  TPxCookies& CookieCollection() noexcept { return *FCookieCollection; }
  const TPxCookies& CookieCollection() const noexcept { return *FCookieCollection; }

  /// Keeps the cookie only when it parses, OnNewCookie accepts it and it is put in force.
  void AddServerCookie(std::string_view cookie, const TPxURI& uri);
  void AddServerCookies(const TStrings& cookies, const TPxURI& uri);
  /// Copies of the other manager's cookies in force.
  void AddCookies(const TPxCookieManager* source);
  /// A copy of the cookie, kept when it has a domain, OnNewCookie accepts it and it is put in
  /// force.
  void CopyCookie(const TPxCookie& cookie);
  /// Removes the expired cookies.
  void CleanupCookieList();
  /// Adds one "Cookie" header with the cookies allowed for the URL (longer paths first, then
  /// older ones); adds nothing when none is allowed.
  void GenerateClientCookies(const TPxURI& uri, bool secureOnly, TPxHeaderList& headers);

  /// The jar's limits (RFC 6265 section 6.1), each 0 or less for none: cookies per domain and
  /// in all (past either, the least recently used of the domain or of the jar goes first), and
  /// the bytes of one cookie's name and value (a larger cookie is not taken).
  int MaxCookiesPerDomain() const noexcept { return FMaxCookiesPerDomain; }
  void SetMaxCookiesPerDomain(int value) noexcept { FMaxCookiesPerDomain = value; }
  int MaxCookies() const noexcept { return FMaxCookies; }
  void SetMaxCookies(int value) noexcept { FMaxCookies = value; }
  int MaxCookieSize() const noexcept { return FMaxCookieSize; }
  void SetMaxCookieSize(int value) noexcept { FMaxCookieSize = value; }

  /// Fired at the end of construction with the new collection.
  TOnCookieCollectionEvent OnCreate;
  /// Fired in the destructor before the collection is freed.
  TOnCookieCollectionEvent OnDestroy;
  /// Fired for each cookie about to be put in force; vAccept starts true.
  TOnNewCookieEvent OnNewCookie;

 protected:
  virtual void DoOnCreate();
  virtual void DoOnDestroy();
  virtual bool DoOnNewCookie(TPxCookie* cookie);

 private:
  /// Puts the new item in force, or takes it out of the collection and frees it.
  void KeepOrFree(TPxCookie* cookie, bool keep, const TPxURI* uri);
  /// Takes the least recently used cookies out while the domain (of a cookie just added) or
  /// the jar holds more than its limit.
  void EnforceLimits(const std::string& domain);

  std::unique_ptr<TPxCookies> FCookieCollection;
  int FMaxCookiesPerDomain = 50;
  int FMaxCookies = 3000;
  int FMaxCookieSize = 4096;
};

}  // namespace Praxo
