/*
 * Performs NTLM authentication through the system's GSSAPI library, which is loaded at run time.
 * TSSPIInterface binds the functions and turns error statuses into exceptions; the credentials and
 * context classes own the GSSAPI handles and release them. TPraxoSSPINTLMClient joins these into
 * two calls, the first message and the reply to the server's challenge, which must come in that
 * order on the same context. The HTTP scheme on top drives them by FCurrentStep, which both DoNext
 * and Authentication move forward.
 */
#include "Protocols/auth/PxAuthenticationSSPI.h"

#include <dlfcn.h>

#include <cstring>

#include "Protocols/auth/PxResourceStringsSSPI.h"
#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxFormat.h"

namespace Praxo {

namespace {

namespace RS = PxResourceStringsSSPI;

// Object identifiers of RFC 2744 (user names, host-based services) and of the NTLM mechanism.
gss_OID_desc GUserNameOid = {10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x01")};
gss_OID_desc GHostBasedServiceOid = {10,
                                     const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04")};
gss_OID_desc GNTLMOid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

bool SameOid(const gss_OID_desc& a, const gss_OID_desc& b) {
  // The lengths are compared first, so memcmp never reads past the shorter identifier.
  return a.length == b.length && std::memcmp(a.elements, b.elements, a.length) == 0;
}

// A name of the given type, released with the object.
class TName {
 public:
  TName(std::string_view text, gss_OID type) {
    TSSPIInterface& sspi = TSSPIInterface::Shared();
    // The buffer borrows the text for the call; the cast is needed because GSSAPI's buffer type
    // has no const pointer.
    gss_buffer_desc buffer{text.size(), const_cast<char*>(text.data())};
    OM_uint32 minor = 0;
    OM_uint32 major = sspi.FunctionTable().ImportName(&minor, &buffer, type, &FName);
    sspi.RaiseIfError(major, minor, "gss_import_name");
  }
  ~TName() {
    OM_uint32 minor = 0;
    if (FName != GSS_C_NO_NAME)
      TSSPIInterface::Shared().FunctionTable().ReleaseName(&minor, &FName);
  }
  // A copy would release the same GSSAPI name twice.
  TName(const TName&) = delete;
  TName& operator=(const TName&) = delete;
  gss_name_t Get() const noexcept { return FName; }
  // Hands the name over to the caller; the destructor then finds GSS_C_NO_NAME and releases
  // nothing.
  gss_name_t Take() noexcept { return std::exchange(FName, GSS_C_NO_NAME); }

 private:
  gss_name_t FName = GSS_C_NO_NAME;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// ESSPIException

std::string ESSPIException::GetErrorMessageByNo(std::int32_t status) {
  return RS::GetErrorMessageByNo(status);
}

ESSPIException ESSPIException::ForStatus(std::int32_t status, std::string_view functionName,
                                         std::string_view text) {
  // With status 0 there is no system error to describe, so functionName alone becomes the whole
  // message.
  if (status == 0) return ESSPIException(std::string(functionName));
  std::string message = text.empty() ? GetErrorMessageByNo(status) : std::string(text);
  return ESSPIException(
      PraxoFormat(LoadResString(RS::RSSSPIErrorMessage), {functionName, status, status, message}),
      status);
}

// ---------------------------------------------------------------------------------------------
// TSSPIInterface

TSSPIInterface::TSSPIInterface(std::string libraryName) : FLibraryName(std::move(libraryName)) {}

TSSPIInterface::~TSSPIInterface() {
  // The pointers lead into the library and would dangle once it is unloaded.
  FFunctionTable = {};
  if (FDLLHandle) dlclose(FDLLHandle);
}

TSSPIInterface& TSSPIInterface::Shared() {
  // Never destroyed: the mechanisms GSSAPI loaded keep their state until the process ends, and
  // unloading the library at exit would only cut them off from it.
  static TSSPIInterface* shared = new TSSPIInterface();
  return *shared;
}

bool TSSPIInterface::IsAvailable() {
  // Holds back other threads until the first load has finished. Load runs under this lock, so it
  // must not call IsAvailable or FunctionTable: the mutex is not recursive.
  std::lock_guard<std::mutex> guard(FLock);
  if (!FIsAvailable && FLoadPending) {
    FFunctionTable = {};
    Load();
    // Cleared after a failed load too, so the attempt is not repeated on each call.
    FLoadPending = false;
  }
  return FIsAvailable;
}

void TSSPIInterface::Load() {
  // RTLD_NOW resolves the library's symbols here, so an unresolved one fails the load instead of a
  // later call; RTLD_LOCAL keeps its symbols out of the lookup for other libraries.
  FDLLHandle = dlopen(FLibraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FDLLHandle) return;
  auto bind = [this](auto& slot, const char* name) {
    // slot is a reference, and the cast needs the plain function pointer type behind it.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(FDLLHandle, name));
    return slot != nullptr;
  };
  TSSPIFunctionTable& f = FFunctionTable;
  // The single & evaluates every bind, where && would stop at the first missing function.
  bool all =
      bind(f.ImportName, "gss_import_name") & bind(f.ReleaseName, "gss_release_name") &
      bind(f.AcquireCred, "gss_acquire_cred") &
      bind(f.AcquireCredWithPassword, "gss_acquire_cred_with_password") &
      bind(f.ReleaseCred, "gss_release_cred") & bind(f.InitSecContext, "gss_init_sec_context") &
      bind(f.DeleteSecContext, "gss_delete_sec_context") &
      bind(f.ReleaseBuffer, "gss_release_buffer") & bind(f.DisplayStatus, "gss_display_status") &
      bind(f.IndicateMechs, "gss_indicate_mechs") & bind(f.ReleaseOidSet, "gss_release_oid_set");
  // The table may be partly filled here, but FIsAvailable stays false and FunctionTable refuses to
  // hand it out.
  if (!all) return;
  // The library alone is not enough: the NTLM mechanism must be installed in it.
  OM_uint32 minor = 0;
  gss_OID_set mechs = GSS_C_NO_OID_SET;
  if (GSS_ERROR(f.IndicateMechs(&minor, &mechs)) || mechs == GSS_C_NO_OID_SET) return;
  for (std::size_t i = 0; i < mechs->count; ++i)
    if (SameOid(mechs->elements[i], GNTLMOid)) FIsAvailable = true;
  // The library allocated the set, so it has to be given back through the library.
  f.ReleaseOidSet(&minor, &mechs);
}

void TSSPIInterface::CheckAvailable() {
  if (!IsAvailable()) throw ESSPIInterfaceInitFailed(LoadResString(RS::RSSSPIInterfaceInitFailed));
}

const TSSPIFunctionTable& TSSPIInterface::FunctionTable() {
  // The first caller triggers the load here; without a usable library this raises, so callers need
  // not test the pointers.
  CheckAvailable();
  return FFunctionTable;
}

void TSSPIInterface::RaiseIfError(OM_uint32 major, OM_uint32 minor, std::string_view functionName) {
  // GSS_ERROR looks only at the error bits, so GSS_S_CONTINUE_NEEDED passes as success, which the
  // handshake relies on.
  if (!GSS_ERROR(major)) return;
  // The system's texts of the major status and, where the mechanism gave one, the minor status.
  std::string text;
  auto describe = [&](OM_uint32 code, int type) {
    OM_uint32 context = 0;
    // One status can carry several messages: each call returns one, and a nonzero context asks for
    // the next. Texts "A" and "B" become "A; B".
    do {
      OM_uint32 ignored = 0;
      gss_buffer_desc buffer{0, nullptr};
      if (GSS_ERROR(
              FFunctionTable.DisplayStatus(&ignored, code, type, GSS_C_NO_OID, &context, &buffer)))
        break;
      if (!text.empty()) text += "; ";
      text.append(static_cast<const char*>(buffer.value), buffer.length);
      // Each message is allocated by the library; its text has been copied by now.
      FFunctionTable.ReleaseBuffer(&ignored, &buffer);
    } while (context != 0);
  };
  describe(major, GSS_C_GSS_CODE);
  if (minor != 0) describe(minor, GSS_C_MECH_CODE);
  // The status is nonzero here and the text is never empty, so ForStatus uses this text and does
  // not look up its own.
  throw ESSPIException::ForStatus(static_cast<std::int32_t>(major), functionName,
                                  text.empty() ? "Unknown error" : text);
}

// ---------------------------------------------------------------------------------------------
// Packages and credentials

TSSPINTLMPackage::TSSPINTLMPackage() : TSSPIPackage("NTLM", NTLMMech()) {}

gss_OID TSSPINTLMPackage::NTLMMech() {
  // The object lives as long as the program, so packages can keep the pointer.
  return &GNTLMOid;
}

TSSPICredentials::~TSSPICredentials() {
  try {
    Release();
  } catch (const Exception&) {
    // A handle the system will not release is left to it; a destructor must not raise.
  }
}

gss_cred_id_t TSSPICredentials::Handle() const {
  // GSSAPI reads an empty credential handle as the default credentials, so a missing acquisition
  // has to be caught here.
  if (!FAcquired) throw ESSPIException(LoadResString(RS::RSSSPINoCredentialHandle));
  return FHandle;
}

void TSSPICredentials::SetUse(TSSPICredentialsUse value) {
  // Asking for the same use again is allowed while credentials are held, so Acquire can be
  // repeated; only a change raises.
  if (value == FUse) return;
  if (FAcquired) throw ESSPIException(LoadResString(RS::RSSSPICanNotChangeCredentials));
  FUse = value;
}

void TSSPICredentials::Release() {
  if (!FAcquired) return;
  // Cleared before the call that may raise, so a failed release is not tried again by the
  // destructor.
  FAcquired = false;
  TSSPIInterface& sspi = TSSPIInterface::Shared();
  OM_uint32 minor = 0;
  OM_uint32 major = sspi.FunctionTable().ReleaseCred(&minor, &FHandle);
  FHandle = GSS_C_NO_CREDENTIAL;
  sspi.RaiseIfError(major, minor, "gss_release_cred");
}

void TSSPICredentials::DoAcquire(gss_name_t name, const std::string* password) {
  // FHandle is about to be overwritten, so credentials already held must go first. If the
  // acquisition then raises, the object is left without any.
  Release();
  gss_cred_usage_t usage = GSS_C_INITIATE;
  switch (FUse) {
    case TSSPICredentialsUse::scuInBound:
      usage = GSS_C_ACCEPT;
      break;
    case TSSPICredentialsUse::scuOutBound:
      usage = GSS_C_INITIATE;
      break;
    case TSSPICredentialsUse::scuBoth:
      usage = GSS_C_BOTH;
      break;
  }
  TSSPIInterface& sspi = TSSPIInterface::Shared();
  const TSSPIFunctionTable& f = sspi.FunctionTable();
  // Limits the credentials to this package's mechanism instead of the library's default set.
  gss_OID_set_desc mechs{1, FPackage->Mech()};
  OM_uint32 minor = 0;
  OM_uint32 major;
  // The pointer decides, not the text: an empty password still takes this branch.
  if (password) {
    gss_buffer_desc secret{password->size(), const_cast<char*>(password->data())};
    major = f.AcquireCredWithPassword(&minor, name, &secret, GSS_C_INDEFINITE, &mechs, usage,
                                      &FHandle, nullptr, nullptr);
    sspi.RaiseIfError(major, minor, "gss_acquire_cred_with_password");
  } else {
    major =
        f.AcquireCred(&minor, name, GSS_C_INDEFINITE, &mechs, usage, &FHandle, nullptr, nullptr);
    sspi.RaiseIfError(major, minor, "gss_acquire_cred");
  }
  FAcquired = true;
}

void TSSPIWinNTCredentials::Acquire(TSSPICredentialsUse use) {
  SetUse(use);
  // Without a name GSSAPI takes the default identity, which is that of the current user.
  DoAcquire(GSS_C_NO_NAME, nullptr);
}

void TSSPIWinNTCredentials::Acquire(TSSPICredentialsUse use, std::string_view domain,
                                    std::string_view userName, std::string_view password) {
  SetUse(use);
  // Both parts are needed to form a name. If either is missing, the current user's credentials are
  // acquired and the password is not used.
  if (domain.empty() || userName.empty()) {
    DoAcquire(GSS_C_NO_NAME, nullptr);
    return;
  }
  // Domain "DOM" and user "bob" give "DOM\bob". The name object must outlive DoAcquire, which only
  // borrows the handle.
  TName name(std::string(domain) + "\\" + std::string(userName), &GUserNameOid);
  std::string secret(password);
  DoAcquire(name.Get(), &secret);
  std::fill(secret.begin(), secret.end(), '\0');
}

// ---------------------------------------------------------------------------------------------
// Context

TSSPIClientConnectionContext::~TSSPIClientConnectionContext() {
  try {
    Release();
  } catch (const Exception&) {
    // As for credentials: nothing to do about a context the system will not delete.
  }
}

bool TSSPIClientConnectionContext::Authenticated() const {
  if (FHandle == GSS_C_NO_CONTEXT)
    throw ESSPIException(LoadResString(RS::RSSSPINoCredentialHandle));
  // FStatus is the result of the last handshake call, so this is false while GSSAPI still expects
  // a token from the server.
  return FStatus == GSS_S_COMPLETE;
}

void TSSPIClientConnectionContext::Release() {
  // The target exists before the context does, so a failed first call can leave a target alone;
  // the two are released separately.
  if (FTarget == GSS_C_NO_NAME && FHandle == GSS_C_NO_CONTEXT) return;
  TSSPIInterface& sspi = TSSPIInterface::Shared();
  OM_uint32 minor = 0;
  if (FTarget != GSS_C_NO_NAME) sspi.FunctionTable().ReleaseName(&minor, &FTarget);
  if (FHandle == GSS_C_NO_CONTEXT) return;
  OM_uint32 major = sspi.FunctionTable().DeleteSecContext(&minor, &FHandle, GSS_C_NO_BUFFER);
  // Handle and status are reset before the error check, so an exception leaves nothing to delete
  // twice.
  FHandle = GSS_C_NO_CONTEXT;
  FStatus = GSS_S_NO_CONTEXT;
  sspi.RaiseIfError(major, minor, "gss_delete_sec_context");
}

bool TSSPIClientConnectionContext::UpdateAndGenerateReply(const TPxBytes& fromPeer,
                                                          TPxBytes& toPeer) {
  if (!FCredentials || !FCredentials->Acquired())
    throw ESSPIException(LoadResString(RS::RSSSPIDoAuquireCredentialHandle));
  TSSPIInterface& sspi = TSSPIInterface::Shared();
  const TSSPIFunctionTable& f = sspi.FunctionTable();
  gss_buffer_desc input{fromPeer.size(), const_cast<std::uint8_t*>(fromPeer.data())};
  gss_buffer_desc output{0, nullptr};
  OM_uint32 minor = 0;
  // FHandle goes in and out: GSS_C_NO_CONTEXT starts a new context and the call stores it there,
  // and later calls continue it. An empty fromPeer is passed as no token, as the opening call
  // needs.
  OM_uint32 major = f.InitSecContext(
      &minor, FCredentials->Handle(), &FHandle, FTarget, FCredentials->Package()->Mech(), 0,
      GSS_C_INDEFINITE, GSS_C_NO_CHANNEL_BINDINGS, fromPeer.empty() ? GSS_C_NO_BUFFER : &input,
      nullptr, &output, nullptr, nullptr);
  const auto* bytes = static_cast<const std::uint8_t*>(output.value);
  // Without an output buffer the length counts as 0 and toPeer becomes empty.
  toPeer.assign(bytes, bytes + (bytes ? output.length : 0));
  OM_uint32 ignored = 0;
  // Released before RaiseIfError, since an exception would otherwise leak the library's buffer.
  if (output.value) f.ReleaseBuffer(&ignored, &output);
  FStatus = major;
  sspi.RaiseIfError(major, minor, "gss_init_sec_context");
  // True while there is a token to send or one to wait for. The opening call normally gives both;
  // a completed handshake with no output gives false.
  return (major & GSS_S_CONTINUE_NEEDED) != 0 || !toPeer.empty();
}

bool TSSPIClientConnectionContext::GenerateInitialChallenge(std::string_view targetName,
                                                            TPxBytes& toPeer) {
  // Drops an earlier context, so that the call below starts a new handshake instead of continuing
  // the old one.
  Release();
  // GSSAPI needs a target: an empty one is the HTTP service of this host.
  FTarget = TName(targetName.empty() ? "HTTP" : targetName, &GHostBasedServiceOid).Take();
  return UpdateAndGenerateReply({}, toPeer);
}

// ---------------------------------------------------------------------------------------------
// The NTLM client and the HTTP scheme

TPraxoSSPINTLMClient::TPraxoSSPINTLMClient()
    : FNTLMPackage(std::make_unique<TSSPINTLMPackage>()),
      FCredentials(std::make_unique<TSSPIWinNTCredentials>(FNTLMPackage.get())),
      FContext(std::make_unique<TSSPIClientConnectionContext>(FCredentials.get())) {}

void TPraxoSSPINTLMClient::SetCredentials(std::string_view domain, std::string_view userName,
                                          std::string_view password) {
  // Outbound use is the initiating side of the handshake. Credentials from an earlier call are
  // replaced.
  FCredentials->Acquire(TSSPICredentialsUse::scuOutBound, domain, userName, password);
}

void TPraxoSSPINTLMClient::SetCredentialsAsCurrentUser() {
  FCredentials->Acquire(TSSPICredentialsUse::scuOutBound);
}

TPxBytes TPraxoSSPINTLMClient::InitAndBuildType1Message() {
  TPxBytes token;
  // The empty target selects the "HTTP" service name.
  FContext->GenerateInitialChallenge({}, token);
  return token;
}

TPxBytes TPraxoSSPINTLMClient::UpdateAndBuildType3Message(const TPxBytes& serverToken) {
  TPxBytes token;
  // Continues the context opened by InitAndBuildType1Message, so that must have run first on this
  // client.
  FContext->UpdateAndGenerateReply(serverToken, token);
  return token;
}

TPxSSPINTLMAuthentication::TPxSSPINTLMAuthentication() {
  // Raises before the client is built when the library or its NTLM mechanism is not there.
  TSSPIInterface::Shared().CheckAvailable();
  FSSPIClient = std::make_unique<TPraxoSSPINTLMClient>();
  // The computer name stands as the domain until a user name brings its own.
  SetDomain(PxGlobalProtocols::PraxoComputerName());
}

void TPxSSPINTLMAuthentication::SetUserName(std::string_view value) {
  std::size_t slash = value.find('\\');
  // "DOM\bob" sets domain DOM and user bob; a name without a backslash leaves the domain as it
  // was.
  if (slash != std::string_view::npos) {
    SetDomain(value.substr(0, slash));
    value.remove_prefix(slash + 1);
  }
  TPxAuthentication::SetUserName(value);
}

TPxAuthWhatsNext TPxSSPINTLMAuthentication::DoNext() {
  switch (FCurrentStep) {
    case 0:
    case 1:
    case 3:
      ++FCurrentStep;
      return TPxAuthWhatsNext::wnDoRequest;
    case 2:
      // Step 2 waits for Authentication, which moves to 3 itself once the reply has been built.
      return TPxAuthWhatsNext::wnDoRequest;
    case 4:
      FCurrentStep = 0;
      // Step 4 means the attempt was refused. Without a user name it ran as the current user, so
      // the program is asked for one; otherwise the refused name and password are dropped and the
      // scheme fails.
      if (Username().empty()) return TPxAuthWhatsNext::wnAskTheProgram;
      SetUserName("");
      SetPassword("");
      // Needs its own reset, because an empty user name holds no backslash and leaves the domain
      // alone.
      SetDomain(PxGlobalProtocols::PraxoComputerName());
      return TPxAuthWhatsNext::wnFail;
    default:
      return TPxAuthWhatsNext::wnFail;
  }
}

std::string TPxSSPINTLMAuthentication::Authentication() {
  switch (FCurrentStep) {
    case 1: {
      if (!Username().empty())
        FSSPIClient->SetCredentials(Domain(), Username(), Password());
      else
        FSSPIClient->SetCredentialsAsCurrentUser();
      std::string result =
          "NTLM " + TPxEncoderMIME::EncodeBytes(FSSPIClient->InitAndBuildType1Message());
      // Forgets the challenge of an earlier exchange, so that step 2 reads the one answering this
      // message.
      FNTLMInfo.clear();
      return result;
    }
    case 2: {
      if (FNTLMInfo.empty()) {
        FNTLMInfo = ReadAuthInfo("NTLM");
        // Takes the scheme name off the front: "NTLM abc" leaves "abc", the encoded challenge.
        Fetch(FNTLMInfo, " ");
      }
      if (FNTLMInfo.empty()) {
        Reset();
        Abort();
      }
      TPxBytes challenge = TPxDecoderMIME::DecodeBytes(FNTLMInfo);
      std::string result =
          "NTLM " + TPxEncoderMIME::EncodeBytes(FSSPIClient->UpdateAndBuildType3Message(challenge));
      // Set only after the reply exists, so an exception above leaves the step at 2.
      FCurrentStep = 3;
      return result;
    }
    case 3:
      // The handshake has nothing more to send; the next DoNext then finds step 4 and treats the
      // attempt as refused.
      FCurrentStep = 4;
      return {};
    default:
      return {};
  }
}

namespace PxAuthenticationSSPI {

bool RegisterSSPISchemes() {
  // IsAvailable loads the library if needed and answers false where CheckAvailable would raise, so
  // without NTLM support neither scheme name is registered here.
  if (!TSSPIInterface::Shared().IsAvailable()) return false;
  auto sspiClass = TPxAuthentication::ClassOf<TPxSSPINTLMAuthentication>();
  PxAuthentication::RegisterAuthenticationMethod("NTLM", sspiClass);
  PxAuthentication::RegisterAuthenticationMethod("Negotiate", sspiClass);
  return true;
}

}  // namespace PxAuthenticationSSPI

}  // namespace Praxo
