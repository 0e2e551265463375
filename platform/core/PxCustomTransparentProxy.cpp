/*
 * Maintains a non-owning link to a chained proxy, using free notifications so that the link
 * becomes null when that proxy goes away.
 */
#include "core/PxCustomTransparentProxy.h"

namespace Praxo {

TPxCustomTransparentProxy::~TPxCustomTransparentProxy() = default;

void TPxCustomTransparentProxy::SetChainedProxy(TPxCustomTransparentProxy* value) {
  if (value == FChainedProxy || value == this) return;
  if (FChainedProxy) FChainedProxy->RemoveFreeNotification(this);
  FChainedProxy = value;
  if (FChainedProxy) FChainedProxy->FreeNotification(this);
}

void TPxCustomTransparentProxy::Assign(const TPxCustomTransparentProxy& source) {
  if (&source == this) return;
  FHost = source.FHost;
  FPort = source.FPort;
  FIPVersion = source.FIPVersion;
  FUsername = source.FUsername;
  FPassword = source.FPassword;
  // The setter registers this object for its own notification; a plain pointer copy would dangle
  // later. A source chained to this object leaves the old link in place.
  SetChainedProxy(source.FChainedProxy);
  SetEnabled(source.GetEnabled());
}

void TPxCustomTransparentProxy::Notification(TPxBaseComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component == FChainedProxy) FChainedProxy = nullptr;
  TPxComponent::Notification(component, operation);
}

}  // namespace Praxo
