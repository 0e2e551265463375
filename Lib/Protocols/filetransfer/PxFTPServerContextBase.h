// The per-connection state every FTP server session has, whatever serves its files: the login,
// the working directory, the restart and allocation values and the names a command is about.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/PxContext.h"

namespace Praxo {

enum class TPxFTPUserType { utNone, utAnonymousUser, utNormalUser };

class TPxFTPServerContextBase : public TPxServerContext {
 public:
  TPxFTPServerContextBase(TPxTCPConnection* connection, TPxYarn* yarn,
                          TPxContextList* list = nullptr)
      : TPxServerContext(connection, yarn, list) {}

  /// Back to the state before any login: no user, "/" as working directory, nothing pending.
  virtual void ReInitialize();

  TPxFTPUserType UserType() const { return FUserType; }
  void SetUserType(TPxFTPUserType value) { FUserType = value; }
  bool Authenticated() const { return FAuthenticated; }
  void SetAuthenticated(bool value) { FAuthenticated = value; }
  /// The size an ALLO announced (0: none).
  std::int64_t ALLOSize() const { return FALLOSize; }
  void SetALLOSize(std::int64_t value) { FALLOSize = value; }
  /// The working directory in FTP form.
  const std::string& CurrentDir() const { return FCurrentDir; }
  void SetCurrentDir(std::string value) { FCurrentDir = std::move(value); }
  const std::string& HomeDir() const { return FHomeDir; }
  void SetHomeDir(std::string value) { FHomeDir = std::move(value); }
  /// The virtual host HOST chose.
  const std::string& Host() const { return FHost; }
  void SetHost(std::string value) { FHost = std::move(value); }
  const std::string& Username() const { return FUsername; }
  void SetUsername(std::string value) { FUsername = std::move(value); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }
  const std::string& Account() const { return FAccount; }
  void SetAccount(std::string value) { FAccount = std::move(value); }
  /// Set by a login event to ask for ACCT before the login counts.
  bool AccountNeeded() const { return FAccountNeeded; }
  void SetAccountNeeded(bool value) { FAccountNeeded = value; }
  /// The restart offset of REST, used by the next RETR or STOR.
  std::int64_t RESTPos() const { return FRESTPos; }
  void SetRESTPos(std::int64_t value) { FRESTPos = value; }
  /// The processed source path of the pending RNFR (empty: none pending).
  const std::string& RNFR() const { return FRNFR; }
  void SetRNFR(std::string value) { FRNFR = std::move(value); }
  /// Name lists go out in UTF-8 (OPTS UTF8 ON).
  bool NLSTUtf8() const { return FNLSTUtf8; }
  void SetNLSTUtf8(bool value) { FNLSTUtf8 = value; }

 private:
  TPxFTPUserType FUserType = TPxFTPUserType::utNone;
  bool FAuthenticated = false;
  std::int64_t FALLOSize = 0;
  std::string FCurrentDir = "/";
  std::string FHomeDir;
  std::string FHost;
  std::string FUsername;
  std::string FPassword;
  std::string FAccount;
  bool FAccountNeeded = false;
  std::int64_t FRESTPos = 0;
  std::string FRNFR;
  bool FNLSTUtf8 = false;
};

}  // namespace Praxo
