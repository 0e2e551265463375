// The authentication manager: keeps a copy of the credentials of every finished HTTP
// authentication, one item per URL. The HTTP client adds an item when a connection closes after an
// exchange completed; the manager only stores, copies and frees the items.
#pragma once

#include "Protocols/auth/PxAuthentication.h"
#include "Protocols/support/PxURI.h"
#include "rtl/PxCollections.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"

namespace Praxo {

class TPxAuthenticationItem : public TCollectionItem {
 public:
  explicit TPxAuthenticationItem(TCollection* collection = nullptr) : TCollectionItem(collection) {}

  const TPxURI& URL() const noexcept { return FURI; }
  /// Parses the full text of the URI (without user information) into the item's URL.
  void SetURL(const TPxURI& value);
  const TStringList& Params() const noexcept { return FParams; }
  TStringList& Params() noexcept { return FParams; }
  void SetParams(const TStrings& value) { FParams.Assign(value); }

  /// From another item: its URL and its parameters; anything else as the platform assigns.
  void Assign(const TPersistent& source) override;

 private:
  TPxURI FURI;
  TStringList FParams;
};

class TPxAuthenticationCollection : public TOwnedCollection {
 public:
  explicit TPxAuthenticationCollection(TPersistent* owner)
      : TOwnedCollection(owner, FactoryOf<TPxAuthenticationItem>()) {}

  TPxAuthenticationItem* Add() { return static_cast<TPxAuthenticationItem*>(TCollection::Add()); }
  TPxAuthenticationItem* Items(int index) const {
    return static_cast<TPxAuthenticationItem*>(TCollection::Items(index));
  }
  void SetItems(int index, const TPxAuthenticationItem& value) {
    TCollection::SetItems(index, value);
  }
};

class TPxAuthenticationManager : public TPxBaseComponent {
 public:
  TPxAuthenticationManager() : FAuthentications(this) {}

  /// Appends an item with the URI's full text and a copy of the authentication's Params (an
  /// item for the same URL is added again, never replaced).
  void AddAuthentication(const TPxAuthentication& authentication, const TPxURI& uri);

  TPxAuthenticationCollection& Authentications() noexcept { return FAuthentications; }
  const TPxAuthenticationCollection& Authentications() const noexcept { return FAuthentications; }

 private:
  TPxAuthenticationCollection FAuthentications;
};

}  // namespace Praxo
