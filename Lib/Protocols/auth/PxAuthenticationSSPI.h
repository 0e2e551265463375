// NTLM and Negotiate run by the operating system's security layer. On this system that layer is
// GSSAPI: libgssapi_krb5.so.2 is loaded at run time (never linked) and the NTLM exchange runs
// over its NTLM mechanism (OID 1.3.6.1.4.1.311.2.2.10), which also logs in as the current user
// when the application gives no credentials. A small object layer (interface, package,
// credentials, security context) carries the tokens; TPxSSPINTLMAuthentication is the HTTP
// scheme, registered under "NTLM" and "Negotiate" only when the library and the mechanism load.
#pragma once

#include <gssapi/gssapi.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Protocols/auth/PxAuthentication.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

/// A failure of the security layer. With a status the message is
/// "SSPI <function> returns error #<status>(0x<status in hex>): <text>"; with status 0 it is the
/// function name alone.
class ESSPIException : public Exception {
 public:
  explicit ESSPIException(std::string message, std::int32_t status = 0)
      : Exception(std::move(message)), FStatus(status) {}
  const char* ClassName() const noexcept override { return "ESSPIException"; }

  /// The text of a status code of the status table ("Unknown error" for others).
  static std::string GetErrorMessageByNo(std::int32_t status);
  /// The exception of a failed call: the status with the given text, or without one the text of
  /// the status table.
  static ESSPIException ForStatus(std::int32_t status, std::string_view functionName,
                                  std::string_view text = {});

  std::int32_t Status() const noexcept { return FStatus; }

 private:
  std::int32_t FStatus;
};

/// "SSPI interface has failed to initialise properly"
class ESSPIInterfaceInitFailed : public ESSPIException {
 public:
  using ESSPIException::ESSPIException;
  const char* ClassName() const noexcept override { return "ESSPIInterfaceInitFailed"; }
};

/// The GSSAPI entry points the layer uses, bound by name.
struct TSSPIFunctionTable {
  decltype(&::gss_import_name) ImportName = nullptr;
  decltype(&::gss_release_name) ReleaseName = nullptr;
  decltype(&::gss_acquire_cred) AcquireCred = nullptr;
  OM_uint32 (*AcquireCredWithPassword)(OM_uint32*, gss_const_name_t, const gss_buffer_t, OM_uint32,
                                       const gss_OID_set, gss_cred_usage_t, gss_cred_id_t*,
                                       gss_OID_set*, OM_uint32*) = nullptr;
  decltype(&::gss_release_cred) ReleaseCred = nullptr;
  decltype(&::gss_init_sec_context) InitSecContext = nullptr;
  decltype(&::gss_delete_sec_context) DeleteSecContext = nullptr;
  decltype(&::gss_release_buffer) ReleaseBuffer = nullptr;
  decltype(&::gss_display_status) DisplayStatus = nullptr;
  decltype(&::gss_indicate_mechs) IndicateMechs = nullptr;
  decltype(&::gss_release_oid_set) ReleaseOidSet = nullptr;
};

/// Loads the GSSAPI library once and hands out its entry points.
class TSSPIInterface {
 public:
  explicit TSSPIInterface(std::string libraryName = "libgssapi_krb5.so.2");
  ~TSSPIInterface();
  TSSPIInterface(const TSSPIInterface&) = delete;
  TSSPIInterface& operator=(const TSSPIInterface&) = delete;

  /// The one interface the schemes use.
  static TSSPIInterface& Shared();

  /// Whether the library loaded with every entry point and offers the NTLM mechanism; the load is
  /// tried once.
  bool IsAvailable();
  /// Raises ESSPIInterfaceInitFailed unless available.
  void CheckAvailable();
  const TSSPIFunctionTable& FunctionTable();
  /// Raises ESSPIException with the system's texts when the major status is an error.
  void RaiseIfError(OM_uint32 major, OM_uint32 minor, std::string_view functionName);

 private:
  void Load();

  std::string FLibraryName;
  std::mutex FLock;
  bool FLoadPending = true;
  bool FIsAvailable = false;
  TSSPIFunctionTable FFunctionTable;
  void* FDLLHandle = nullptr;
};

/// One security mechanism of the layer.
class TSSPIPackage {
 public:
  TSSPIPackage(std::string name, gss_OID mech) : FName(std::move(name)), FMech(mech) {}
  virtual ~TSSPIPackage() = default;
  const std::string& Name() const noexcept { return FName; }
  gss_OID Mech() const noexcept { return FMech; }

 private:
  std::string FName;
  gss_OID FMech;
};

/// The mechanism "NTLM".
class TSSPINTLMPackage : public TSSPIPackage {
 public:
  TSSPINTLMPackage();
  /// The NTLM mechanism's object identifier.
  static gss_OID NTLMMech();
};

enum class TSSPICredentialsUse { scuInBound, scuOutBound, scuBoth };

/// A credentials handle over a package (not owned).
class TSSPICredentials {
 public:
  explicit TSSPICredentials(TSSPIPackage* package) : FPackage(package) {}
  virtual ~TSSPICredentials();
  TSSPICredentials(const TSSPICredentials&) = delete;
  TSSPICredentials& operator=(const TSSPICredentials&) = delete;

  TSSPIPackage* Package() const noexcept { return FPackage; }
  /// Raises "No credential handle acquired" before acquisition.
  gss_cred_id_t Handle() const;
  TSSPICredentialsUse Use() const noexcept { return FUse; }
  /// Raises "Can not change credentials after handle aquired. Use Release first" once acquired.
  void SetUse(TSSPICredentialsUse value);
  bool Acquired() const noexcept { return FAcquired; }
  void Release();

 protected:
  /// Releases any handle, then acquires for the name (GSS_C_NO_NAME: the current logon), with
  /// the password when one is given.
  void DoAcquire(gss_name_t name, const std::string* password);

  TSSPIPackage* FPackage;
  gss_cred_id_t FHandle = GSS_C_NO_CREDENTIAL;
  TSSPICredentialsUse FUse = TSSPICredentialsUse::scuOutBound;
  bool FAcquired = false;
};

/// Credentials of the current logon or of a domain user with a password.
class TSSPIWinNTCredentials : public TSSPICredentials {
 public:
  using TSSPICredentials::TSSPICredentials;
  void Acquire(TSSPICredentialsUse use);
  /// With a domain and a user name, the user "domain\user" with the password; otherwise the
  /// current logon.
  void Acquire(TSSPICredentialsUse use, std::string_view domain, std::string_view userName,
               std::string_view password);
};

/// A client security context over acquired credentials (not owned).
class TSSPIClientConnectionContext {
 public:
  explicit TSSPIClientConnectionContext(TSSPICredentials* credentials)
      : FCredentials(credentials) {}
  ~TSSPIClientConnectionContext();
  TSSPIClientConnectionContext(const TSSPIClientConnectionContext&) = delete;
  TSSPIClientConnectionContext& operator=(const TSSPIClientConnectionContext&) = delete;

  TSSPICredentials* Credentials() const noexcept { return FCredentials; }
  /// Whether the last step completed the context (raises without a context).
  bool Authenticated() const;
  bool HasHandle() const noexcept { return FHandle != GSS_C_NO_CONTEXT; }
  void Release();

  /// Takes the peer's token and gives the token to send; true when there is one to send or the
  /// exchange goes on. Raises "Do AcquireCredentialsHandle first" without acquired credentials
  /// and ESSPIException when the step fails.
  bool UpdateAndGenerateReply(const TPxBytes& fromPeer, TPxBytes& toPeer);
  /// Starts a fresh context for the target (empty: the HTTP service of this host) and gives its
  /// first token.
  bool GenerateInitialChallenge(std::string_view targetName, TPxBytes& toPeer);

 private:
  TSSPICredentials* FCredentials;
  gss_ctx_id_t FHandle = GSS_C_NO_CONTEXT;
  gss_name_t FTarget = GSS_C_NO_NAME;
  OM_uint32 FStatus = GSS_S_NO_CONTEXT;
};

/// The NTLM tokens of the HTTP scheme.
class TPraxoSSPINTLMClient {
 public:
  TPraxoSSPINTLMClient();
  void SetCredentials(std::string_view domain, std::string_view userName,
                      std::string_view password);
  void SetCredentialsAsCurrentUser();
  TPxBytes InitAndBuildType1Message();
  TPxBytes UpdateAndBuildType3Message(const TPxBytes& serverToken);

 private:
  std::unique_ptr<TSSPINTLMPackage> FNTLMPackage;
  std::unique_ptr<TSSPIWinNTCredentials> FCredentials;
  std::unique_ptr<TSSPIClientConnectionContext> FContext;
};

/// The HTTP scheme: "NTLM" tokens from the system, under the names "NTLM" and "Negotiate" alike.
class TPxSSPINTLMAuthentication : public TPxAuthentication {
 public:
  /// Raises ESSPIInterfaceInitFailed when the system's layer is not available.
  TPxSSPINTLMAuthentication();

  /// "domain\user" sets Domain to the part before the first backslash and the name to the rest.
  void SetUserName(std::string_view value) override;
  /// Step 1: the negotiate token (credentials acquired, a fresh context started); step 2: the
  /// authenticate token answering the server's "NTLM" challenge, then step 3; step 3: nothing,
  /// then step 4. A missing challenge at step 2 resets the scheme and ends the request silently
  /// (EAbort).
  std::string Authentication() override;
  bool KeepAlive() const override { return FCurrentStep > 0; }

  /// The Params value "Domain" (this computer's name until a user name gives one).
  std::string Domain() const { return FParams.GetValue("Domain"); }
  void SetDomain(std::string_view value) { FParams.SetValue("Domain", value); }

 protected:
  TPxAuthWhatsNext DoNext() override;
  int GetSteps() const override { return 3; }

  std::string FNTLMInfo;
  std::unique_ptr<TPraxoSSPINTLMClient> FSSPIClient;
};

namespace PxAuthenticationSSPI {

/// Registers "NTLM" (in place of the library's own) and "Negotiate" when the system's layer is
/// available; true when it registered them.
bool RegisterSSPISchemes();

}  // namespace PxAuthenticationSSPI

}  // namespace Praxo
