// User managers: components that decide whether a user name and password may log in, and with
// which access value. An access value of 0 or more is a registered user; PxUserAccessDenied
// refuses. Passwords are kept and compared as given; nothing is hashed here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "rtl/PxCollections.h"
#include "rtl/PxFlags.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"

namespace Praxo {

namespace PxUserAccounts {
/// The user handle meaning no user.
inline constexpr std::uint32_t PxUserHandleNone = 0xFFFFFFFEu;
/// The handle addressing every user (for handle-based managers).
inline constexpr std::uint32_t PxUserHandleBroadcast = 0xFFFFFFFFu;
/// The access value meaning "refused".
inline constexpr std::int32_t PxUserAccessDenied = INT32_MIN;
}  // namespace PxUserAccounts

enum class TPxCustomUserManagerOption { umoCaseSensitiveUsername, umoCaseSensitivePassword };
using TPxCustomUserManagerOptions = TPxFlags<TPxCustomUserManagerOption>;

using TPxUserManagerAuthenticationEvent = std::function<void(
    TPxBaseComponent* sender, const std::string& aUsername, std::string& vPassword,
    std::uint32_t& vUserHandle, std::int32_t& vUserAccess)>;
using TPxUserManagerLogoffEvent =
    std::function<void(TPxBaseComponent* sender, std::uint32_t& vUserHandle)>;

class TPxCustomUserManager : public TPxBaseComponent {
 public:
  TPxCustomUserManager() = default;

  /// Before, the decision, and after, in this order, on a copy of the password; each step sees
  /// what the earlier ones left. Returns the access; the handle comes back in vUserHandle.
  std::int32_t AuthenticateUser(const std::string& aUsername, const std::string& aPassword,
                                std::uint32_t& vUserHandle);
  /// A login check that keeps no user logged in: true for a registered user.
  bool AuthenticateUser(const std::string& aUsername, const std::string& aPassword);
  static bool IsRegisteredUser(std::int32_t aUserAccess) { return aUserAccess >= 0; }

  const std::string& Domain() const { return FDomain; }
  virtual void SetDomain(const std::string& value);
  TPxCustomUserManagerOptions Options() { return GetOptions(); }
  virtual TPxCustomUserManagerOptions GetOptions() { return {}; }
  /// Ignored here; a manager with options stores them.
  virtual void SetOptions(TPxCustomUserManagerOptions /*value*/) {}

  /// A challenge text for USER (empty: none); vIsSafe false refuses the user outright.
  virtual std::string ChallengeUser(bool& vIsSafe, const std::string& aUserName);
  virtual void LogoffUser(std::uint32_t aUserHandle);
  /// The user's connection ended.
  virtual void UserDisconnected(const std::string& aUser);
  /// Whether USER answers with a challenge of this manager.
  virtual bool SendsChallange();

 protected:
  virtual void DoBeforeAuthentication(const std::string& aUsername, std::string& vPassword,
                                      std::uint32_t& vUserHandle, std::int32_t& vUserAccess);
  virtual void DoAuthentication(const std::string& aUsername, std::string& vPassword,
                                std::uint32_t& vUserHandle, std::int32_t& vUserAccess) = 0;
  virtual void DoAfterAuthentication(const std::string& aUsername, std::string& vPassword,
                                     std::uint32_t& vUserHandle, std::int32_t& vUserAccess);
  virtual void DoLogoffUser(std::uint32_t& vUserHandle);

  std::string FDomain;

 public:
  TPxUserManagerAuthenticationEvent OnBeforeAuthentication;
  TPxUserManagerAuthenticationEvent OnAfterAuthentication;
  TPxUserManagerLogoffEvent OnLogoffUser;
};

class TPxUserAccounts;

class TPxUserAccount : public TCollectionItem {
 public:
  explicit TPxUserAccount(TCollection* collection = nullptr);

  const std::string& UserName() const { return FUserName; }
  void SetUserName(std::string value) { FUserName = std::move(value); }
  const std::string& Password() const { return FPassword; }
  virtual void SetPassword(const std::string& value) { FPassword = value; }
  const std::string& RealName() const { return FRealName; }
  void SetRealName(std::string value) { FRealName = std::move(value); }
  std::int32_t Access() const { return FAccess; }
  void SetAccess(std::int32_t value) { FAccess = value; }
  TStringList& Attributes() { return FAttributes; }
  void SetAttributes(const TStrings& value) { FAttributes.Assign(value); }
  /// The application's object (not owned).
  void* Data() const { return FData; }
  void SetData(void* value) { FData = value; }
  /// The account's number in its collection, given once (the user handle of a login).
  std::uint32_t ID() const { return FID; }

  /// Exact comparison when the collection's CaseSensitivePasswords is set, else without regard
  /// to ASCII case.
  virtual bool CheckPassword(const std::string& aPassword);

  void Assign(const TPersistent& source) override;

 private:
  friend class TPxUserAccounts;
  std::string FUserName;
  std::string FPassword;
  std::string FRealName;
  std::int32_t FAccess = 0;
  TStringList FAttributes;
  void* FData = nullptr;
  std::uint32_t FID = 0;
};

class TPxUserAccounts : public TOwnedCollection {
 public:
  explicit TPxUserAccounts(TPersistent* owner);
  ~TPxUserAccounts() override;

  TPxUserAccount* Add() { return static_cast<TPxUserAccount*>(TCollection::Add()); }
  TPxUserAccount* Items(int aIndex) const {
    return static_cast<TPxUserAccount*>(TCollection::Items(aIndex));
  }
  void SetItems(int aIndex, const TPxUserAccount& value) { TCollection::SetItems(aIndex, value); }
  /// The first account (from index 0) whose name equals aUsername: exactly with
  /// CaseSensitiveUsernames, else without regard to ASCII case; nullptr when none does.
  TPxUserAccount* GetByUsername(const std::string& aUsername) const;

  bool CaseSensitiveUsernames = false;
  /// On by default: a password compared without regard to case loses most of its strength.
  bool CaseSensitivePasswords = true;

 protected:
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

 private:
  std::uint32_t FNextID = 0;
};

/// A manager over a stored list of accounts.
class TPxUserManager : public TPxCustomUserManager {
 public:
  TPxUserManager();

  TPxUserAccounts& Accounts() { return FAccounts; }
  void SetAccounts(const TPxUserAccounts& value) { FAccounts.Assign(value); }

  /// The two case flags of Accounts.
  TPxCustomUserManagerOptions GetOptions() override;
  void SetOptions(TPxCustomUserManagerOptions value) override;

 protected:
  void DoAuthentication(const std::string& aUsername, std::string& vPassword,
                        std::uint32_t& vUserHandle, std::int32_t& vUserAccess) override;

 private:
  TPxUserAccounts FAccounts;
};

/// A manager that hands the decision to OnAuthentication.
class TPxSimpleUserManager : public TPxCustomUserManager {
 public:
  TPxSimpleUserManager() = default;

  TPxUserManagerAuthenticationEvent OnAuthentication;
  TPxCustomUserManagerOptions GetOptions() override { return FOptions; }
  void SetOptions(TPxCustomUserManagerOptions value) override { FOptions = value; }

 protected:
  void DoAuthentication(const std::string& aUsername, std::string& vPassword,
                        std::uint32_t& vUserHandle, std::int32_t& vUserAccess) override;

 private:
  TPxCustomUserManagerOptions FOptions;
};

}  // namespace Praxo
