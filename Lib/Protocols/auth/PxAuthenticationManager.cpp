/*
 * Files a copy of an authentication's parameters under its URL as a new collection item, which
 * then no longer depends on the authentication object.
 */
#include "Protocols/auth/PxAuthenticationManager.h"

namespace Praxo {

void TPxAuthenticationItem::SetURL(const TPxURI& value) {
  FURI.SetURI(value.GetFullURI());
}

void TPxAuthenticationItem::Assign(const TPersistent& source) {
  if (const auto* item = dynamic_cast<const TPxAuthenticationItem*>(&source)) {
    FURI = item->FURI;
    FParams.Assign(item->FParams);
    return;
  }
  // A source of another class is left to the base class.
  TCollectionItem::Assign(source);
}

void TPxAuthenticationManager::AddAuthentication(const TPxAuthentication& authentication,
                                                 const TPxURI& uri) {
  TPxAuthenticationItem* item = FAuthentications.Add();
  item->SetURL(uri);
  item->SetParams(authentication.Params());
}

}  // namespace Praxo
