/*
 * Runs a login as a fixed chain of before hook, decision and after hook, which share one password
 * copy, one user handle and one access value by reference. The base manager owns the chain and
 * forwards the hooks to optional events, while derived managers supply the decision. The
 * stored-list manager finds an account by name, lets the account check the password and returns
 * its number and access value. The event-driven manager leaves the decision to a handler. Accounts
 * read the password case rule from their owning collection, so one flag change affects later
 * checks of its accounts.
 */
#include "Protocols/filetransfer/PxUserAccounts.h"

#include "rtl/PxConvert.h"

namespace Praxo {

using namespace PxUserAccounts;

// ---- TPxCustomUserManager ---------------------------------------------------------------------

std::int32_t TPxCustomUserManager::AuthenticateUser(const std::string& aUsername,
                                                    const std::string& aPassword,
                                                    std::uint32_t& vUserHandle) {
  std::string password = aPassword;  // the events may change the copy, never the caller's text
  // Start from refusal, so a chain in which no step grants access ends refused.
  vUserHandle = PxUserHandleNone;
  std::int32_t access = PxUserAccessDenied;
  DoBeforeAuthentication(aUsername, password, vUserHandle, access);
  DoAuthentication(aUsername, password, vUserHandle, access);
  DoAfterAuthentication(aUsername, password, vUserHandle, access);
  return access;
}

bool TPxCustomUserManager::AuthenticateUser(const std::string& aUsername,
                                            const std::string& aPassword) {
  // The handle may still be PxUserHandleNone at the logoff below, which also runs after a refusal,
  // so an OnLogoffUser handler must cope with that value.
  std::uint32_t handle = PxUserHandleNone;
  const bool registered = IsRegisteredUser(AuthenticateUser(aUsername, aPassword, handle));
  LogoffUser(handle);
  return registered;
}

void TPxCustomUserManager::SetDomain(const std::string& value) {
  if (value != FDomain) FDomain = value;
}

// By default there is no challenge text and no user is refused at this stage.
std::string TPxCustomUserManager::ChallengeUser(bool& vIsSafe, const std::string& /*aUserName*/) {
  vIsSafe = true;
  return {};
}

// The hook takes the handle by reference, but it refers to this parameter, so a handler's change
// does not reach the caller.
void TPxCustomUserManager::LogoffUser(std::uint32_t aUserHandle) {
  DoLogoffUser(aUserHandle);
}

void TPxCustomUserManager::UserDisconnected(const std::string& /*aUser*/) {}

bool TPxCustomUserManager::SendsChallange() {
  return false;
}

void TPxCustomUserManager::DoBeforeAuthentication(const std::string& aUsername,
                                                  std::string& vPassword,
                                                  std::uint32_t& vUserHandle,
                                                  std::int32_t& vUserAccess) {
  if (OnBeforeAuthentication)
    OnBeforeAuthentication(this, aUsername, vPassword, vUserHandle, vUserAccess);
}

void TPxCustomUserManager::DoAfterAuthentication(const std::string& aUsername,
                                                 std::string& vPassword, std::uint32_t& vUserHandle,
                                                 std::int32_t& vUserAccess) {
  if (OnAfterAuthentication)
    OnAfterAuthentication(this, aUsername, vPassword, vUserHandle, vUserAccess);
}

void TPxCustomUserManager::DoLogoffUser(std::uint32_t& vUserHandle) {
  if (OnLogoffUser) OnLogoffUser(this, vUserHandle);
}

// ---- TPxUserAccount ---------------------------------------------------------------------------

TPxUserAccount::TPxUserAccount(TCollection* collection) : TCollectionItem(collection) {}

// An account outside a TPxUserAccounts has no case flag to consult and is compared exactly.
bool TPxUserAccount::CheckPassword(const std::string& aPassword) {
  auto* accounts = dynamic_cast<TPxUserAccounts*>(Collection());
  if (accounts == nullptr || accounts->CaseSensitivePasswords) return aPassword == FPassword;
  return SameText(aPassword, FPassword);
}

// FID is not copied: the target keeps its own number, so handles stay distinct within a
// collection. FData is copied as a pointer, leaving both accounts with the same object.
void TPxUserAccount::Assign(const TPersistent& source) {
  if (const auto* account = dynamic_cast<const TPxUserAccount*>(&source)) {
    FUserName = account->FUserName;
    // Goes through the virtual setter so that a derived account can apply its own handling.
    SetPassword(account->FPassword);
    FRealName = account->FRealName;
    FAccess = account->FAccess;
    FAttributes.Assign(account->FAttributes);
    FData = account->FData;
    return;
  }
  TCollectionItem::Assign(source);
}

// ---- TPxUserAccounts --------------------------------------------------------------------------

TPxUserAccounts::TPxUserAccounts(TPersistent* owner)
    : TOwnedCollection(owner, TCollection::FactoryOf<TPxUserAccount>()) {}

TPxUserAccounts::~TPxUserAccounts() = default;

void TPxUserAccounts::Notify(TCollectionItem* item, TCollectionNotification action) {
  if (action == TCollectionNotification::cnAdded) {
    // Numbers come from a counter, not from the index, so a removal does not free one: after
    // adding 0, 1 and 2 and deleting 1, the next account gets 3.
    if (auto* account = dynamic_cast<TPxUserAccount*>(item)) account->FID = FNextID++;
  }
  TOwnedCollection::Notify(item, action);
}

// With "Bob" at index 0 and "bob" at index 1, a login as "bob" finds index 0 when case is ignored
// and index 1 when it counts.
TPxUserAccount* TPxUserAccounts::GetByUsername(const std::string& aUsername) const {
  for (int i = 0; i < Count(); ++i) {
    TPxUserAccount* account = Items(i);
    if (CaseSensitiveUsernames ? account->UserName() == aUsername
                               : SameText(account->UserName(), aUsername))
      return account;
  }
  return nullptr;
}

// ---- TPxUserManager ---------------------------------------------------------------------------

TPxUserManager::TPxUserManager() : FAccounts(this) {}

void TPxUserManager::DoAuthentication(const std::string& aUsername, std::string& vPassword,
                                      std::uint32_t& vUserHandle, std::int32_t& vUserAccess) {
  // Discards any handle or access the before event set; only its password change influences this
  // decision. The after event can still override the result.
  vUserHandle = PxUserHandleNone;
  vUserAccess = PxUserAccessDenied;
  TPxUserAccount* account = FAccounts.GetByUsername(aUsername);
  // An unknown name and a wrong password leave the same refused result. A match may still carry a
  // negative access value, which IsRegisteredUser rejects.
  if (account != nullptr && account->CheckPassword(vPassword)) {
    vUserHandle = account->ID();
    vUserAccess = account->Access();
  }
}

// Built from the account list's flags on each call, so direct changes to those flags show up here.
TPxCustomUserManagerOptions TPxUserManager::GetOptions() {
  TPxCustomUserManagerOptions options;
  if (FAccounts.CaseSensitiveUsernames)
    options.Include(TPxCustomUserManagerOption::umoCaseSensitiveUsername);
  if (FAccounts.CaseSensitivePasswords)
    options.Include(TPxCustomUserManagerOption::umoCaseSensitivePassword);
  return options;
}

// Replaces both flags: passing only umoCaseSensitiveUsername also turns case-sensitive passwords
// off.
void TPxUserManager::SetOptions(TPxCustomUserManagerOptions value) {
  FAccounts.CaseSensitiveUsernames =
      value.Contains(TPxCustomUserManagerOption::umoCaseSensitiveUsername);
  FAccounts.CaseSensitivePasswords =
      value.Contains(TPxCustomUserManagerOption::umoCaseSensitivePassword);
}

// ---- TPxSimpleUserManager ---------------------------------------------------------------------

void TPxSimpleUserManager::DoAuthentication(const std::string& aUsername, std::string& vPassword,
                                            std::uint32_t& vUserHandle, std::int32_t& vUserAccess) {
  // Without a handler, the values left by the before event stand, which means refusal unless that
  // event granted access.
  if (OnAuthentication) OnAuthentication(this, aUsername, vPassword, vUserHandle, vUserAccess);
}

}  // namespace Praxo
