/*
 * Reads the user name and password from a borrowed provider each time they are needed, so a change
 * there shows in the next answer. Both getters go through Provider(), which raises when none is
 * assigned.
 */
#include "Protocols/auth/PxSASLUserPass.h"

#include "Protocols/support/PxResourceStringsProtocols.h"

namespace Praxo {

void TPxSASLUserPass::SetUserPassProvider(TPxUserPassProvider* value) {
  if (FUserPassProvider == value) return;
  // The old provider's notification is withdrawn before the pointer is replaced, so only the
  // current one is watched.
  if (FUserPassProvider) RemoveFreeNotification(FUserPassProvider);
  FUserPassProvider = value;
  if (FUserPassProvider) FreeNotification(FUserPassProvider);
}

bool TPxSASLUserPass::IsReadyToStart() {
  return FUserPassProvider &&
         (!FUserPassProvider->Username().empty() || !FUserPassProvider->Password().empty());
}

TPxUserPassProvider& TPxSASLUserPass::Provider() {
  if (!FUserPassProvider)
    throw EPxUserPassProviderUnassigned(
        LoadResString(PxResourceStringsProtocols::RSUnassignedUserPassProv));
  return *FUserPassProvider;
}

std::string TPxSASLUserPass::GetUsername() {
  return Provider().Username();
}

std::string TPxSASLUserPass::GetPassword() {
  return Provider().Password();
}

void TPxSASLUserPass::Notification(TPxBaseComponent* component, TOperation operation) {
  // Comparing the pointers keeps the removal of another component from dropping the provider.
  if (operation == TOperation::opRemove && component == FUserPassProvider)
    FUserPassProvider = nullptr;
  TPxSASL::Notification(component, operation);
}

}  // namespace Praxo
