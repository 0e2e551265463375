// HTTP state cookies after RFC 6265: a cookie read from a "Set-Cookie" value (client side) or
// a "Cookie" value (server side), written back in both forms, and matched against request
// URLs; a collection of cookies with the list of those in force behind a multi-reader lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Protocols/support/PxURI.h"
#include "rtl/PxCollections.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStrings.h"
#include "rtl/PxSync.h"
#include "system/PxException.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxCookieError, EPxException);

class TPxCookies;

/// One cookie. Items of a TPxCookies; in force once they are in its CookieList().
class TPxCookie : public TCollectionItem {
 public:
  explicit TPxCookie(TCollection* collection = nullptr);
  /// Leaves the collection's list of cookies in force (under its write lock).
  ~TPxCookie() override;

  void Assign(const TPersistent& source) override;

  const std::string& Domain() const noexcept { return FDomain; }
  void SetDomain(std::string value) { FDomain = std::move(value); }
  /// End of life (local time); 0 when not set.
  TDateTime Expires() const noexcept { return FExpires; }
  void SetExpires(TDateTime value) noexcept { FExpires = value; }
  bool HttpOnly() const noexcept { return FHttpOnly; }
  void SetHttpOnly(bool value) noexcept { FHttpOnly = value; }
  const std::string& CookieName() const noexcept { return FName; }
  void SetCookieName(std::string value) { FName = std::move(value); }
  const std::string& Path() const noexcept { return FPath; }
  void SetPath(std::string value) { FPath = std::move(value); }
  bool Secure() const noexcept { return FSecure; }
  void SetSecure(bool value) noexcept { FSecure = value; }
  /// The value as received, quotes included.
  const std::string& Value() const noexcept { return FValue; }
  void SetValue(std::string value) { FValue = std::move(value); }
  TDateTime CreatedAt() const noexcept { return FCreatedAt; }
  void SetCreatedAt(TDateTime value) noexcept { FCreatedAt = value; }
  /// Domain() is an exact host: the cookie came without a Domain attribute.
  bool HostOnly() const noexcept { return FHostOnly; }
  void SetHostOnly(bool value) noexcept { FHostOnly = value; }
  TDateTime LastAccessed() const noexcept { return FLastAccessed; }
  void SetLastAccessed(TDateTime value) noexcept { FLastAccessed = value; }
  /// The cookie came with Max-Age or Expires.
  bool Persistent() const noexcept { return FPersistent; }
  void SetPersistent(bool value) noexcept { FPersistent = value; }

  /// The "Cookie" form: name "=" value.
  std::string ClientCookie() const { return GetClientCookie(); }
  /// The "Set-Cookie" form (also CookieText).
  std::string ServerCookie() const { return GetServerCookie(); }
  std::string CookieText() const { return GetServerCookie(); }
  /// -1 without Expires; else the whole seconds until Expires (negative once expired).
  std::int64_t MaxAge() const;
  bool IsExpired() const;
  /// IsExpired as of the given time (a jar checks many cookies against one clock reading).
  bool IsExpiredAt(TDateTime now) const noexcept { return FExpires != 0 && now > FExpires; }

  virtual std::string GetServerCookie() const;
  virtual std::string GetClientCookie() const;
  /// Whether the cookie may go with a request for the URL.
  virtual bool IsAllowed(const TPxURI& uri, bool secureOnly) const;
  /// Name and value from the first pair of a "Cookie" value; false when it has none.
  virtual bool ParseClientCookie(std::string_view text);
  /// Fills the cookie from a "Set-Cookie" value received for the URL; false when the cookie
  /// must be rejected.
  virtual bool ParseServerCookie(std::string_view text, const TPxURI& uri);
  /// A new cookie of this object's class for the collection (not yet an item of it): copies
  /// keep an application's cookie class. Classes derived from TPxCookie override it.
  virtual std::unique_ptr<TPxCookie> NewOfSameClass(TCollection* collection) const;

 private:
  TPxCookies* Cookies() const noexcept;

  std::string FDomain;
  TDateTime FExpires = 0;
  bool FHttpOnly = false;
  std::string FName;
  std::string FPath;
  bool FSecure = false;
  std::string FValue;
  TDateTime FCreatedAt = 0;
  bool FHostOnly = false;
  TDateTime FLastAccessed = 0;
  bool FPersistent = false;
};

/// Cookies referred to, not owned.
class TPxCookieList : public TList<TPxCookie> {
 public:
  int IndexOfCookie(const TPxCookie* cookie) const noexcept { return IndexOf(cookie); }
};

enum class TPxCookieAccess { caRead, caReadWrite };

/// Owns its cookies as items; CookieList() holds those in force, in the order they were
/// accepted, guarded by a multi-reader lock whose writer may lock again.
class TPxCookies : public TOwnedCollection {
 public:
  explicit TPxCookies(TPersistent* owner = nullptr);
  ~TPxCookies() override;

  TPxCookie* GetCookie(int index) const;
  void SetCookie(int index, const TPxCookie& value) { SetItems(index, value); }
  /// A new cookie item, not yet in force. Taken under the write lock like every change of
  /// the items, so that clients on several threads can share one collection.
  TPxCookie* Add();

  /// Puts the item in force; replaces the cookie of the same name, domain and path when
  /// replaceOld. False (and nothing changes) when the cookie is expired or an HttpOnly cookie
  /// would be replaced through a URL that is neither http nor https.
  bool AddCookie(TPxCookie* cookie, const TPxURI* uri, bool replaceOld = true);
  TPxCookie* AddServerCookie(std::string_view text, const TPxURI& uri);
  void AddServerCookies(const TStrings& lines, const TPxURI& uri);
  TPxCookie* AddClientCookie(std::string_view text);
  void AddClientCookies(std::string_view text);
  void AddClientCookies(const TStrings& lines);
  /// A new item of the cookie's class, assigned from it (not yet in force).
  TPxCookie* AddCopy(const TPxCookie& cookie);
  /// Copies of the source's cookies in force, put in force here.
  void AddCookies(const TPxCookies* source);
  void Assign(const TPersistent& source) override;
  void Clear() override;

  int GetCookieIndex(std::string_view name, int firstIndex = 0) const;
  int GetCookieIndex(std::string_view name, std::string_view domain, int firstIndex = 0) const;
  TPxCookie* GetCookieByNameAndDomain(std::string_view name, std::string_view domain) const;

  TPxCookieList& LockCookieList(TPxCookieAccess access);
  void UnlockCookieList(TPxCookieAccess access);

  /// Takes the cookie out of the list in force and of the collection, and frees it.
  void FreeCookie(TPxCookie* cookie);

 private:
  friend class TPxCookie;

  TPxCookieList FCookieList;
  mutable TPxMultiReadExclusiveWriteSynchronizer FLock;
};

namespace PxCookie {

/// The one place where a host would be normalised; gives the host unchanged.
std::string CanonicalizeHostName(std::string_view host);
/// RFC 6265 domain match: equal texts, or the host ends in "." + domain and is no IP address.
bool IsDomainMatch(std::string_view host, std::string_view domain);
/// RFC 6265 path match (case-insensitive).
bool IsPathMatch(std::string_view uriPath, std::string_view cookiePath);
/// True when the domain is a public suffix ("com", "co.uk") by the system's public suffix list
/// (and for any single label): cookies may not be set for it from another host.
bool IsPublicSuffix(std::string_view domain);

}  // namespace PxCookie

}  // namespace Praxo
