// The base of the SASL mechanisms that log in with a user name and a password, taken from an
// assigned credentials provider.
#pragma once

#include <string>

#include "Protocols/auth/PxSASL.h"
#include "Protocols/auth/PxUserPassProvider.h"
#include "system/PxException.h"

namespace Praxo {

/// "Unassigned UserPassProvider!": a mechanism needs its credentials and has no provider.
PX_DECLARE_EXCEPTION(EPxUserPassProviderUnassigned, EPxException);

class TPxSASLUserPass : public TPxSASL {
 public:
  TPxSASLUserPass() = default;

  TPxUserPassProvider* UserPassProvider() const noexcept { return FUserPassProvider; }
  /// Borrowed; cleared when the provider is destroyed first.
  void SetUserPassProvider(TPxUserPassProvider* value);

  /// A provider is set and its user name or its password is not empty.
  bool IsReadyToStart() override;

 protected:
  /// The provider's values; EPxUserPassProviderUnassigned without a provider.
  std::string GetUsername();
  std::string GetPassword();
  void Notification(TPxBaseComponent* component, TOperation operation) override;

 private:
  TPxUserPassProvider& Provider();

  TPxUserPassProvider* FUserPassProvider = nullptr;
};

}  // namespace Praxo
