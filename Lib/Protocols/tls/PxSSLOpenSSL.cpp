#include "Protocols/tls/PxSSLOpenSSL.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>

#include <mutex>
#include <utility>

#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/support/PxURI.h"
#include "Protocols/tls/PxResourceStringsOpenSSL.h"
#include "Protocols/tls/PxSSLOpenSSLFiles.h"
#include "core/PxCustomTransparentProxy.h"
#include "core/PxExceptionCore.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "rtl/PxScopeGuard.h"

namespace Praxo::PxSSLOpenSSL {

namespace ossl = PxSSLOpenSSLHeaders;

TPxThreadSafeBoolean& GOpenSSLLoaded() {
  static TPxThreadSafeBoolean loaded(false);
  return loaded;
}

// The callback locks live for the whole process: a callback running on a connection thread
// while another thread unloads can never meet a freed lock.
TPxCriticalSection& GStatusInfoLock() {
  static TPxCriticalSection lock;
  return lock;
}
TPxCriticalSection& GPasswordLock() {
  static TPxCriticalSection lock;
  return lock;
}
TPxCriticalSection& GVerifyPeerLock() {
  static TPxCriticalSection lock;
  return lock;
}

bool LoadOpenSSLLibrary() {
  TPxThreadSafeBoolean& loaded = GOpenSSLLoaded();
  std::lock_guard lock(loaded);
  if (loaded.Value()) return true;
  if (!ossl::Load()) return false;
  // One call initialises the algorithms, the error texts and the TLS library.
  if (ossl::OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                             nullptr) <= 0)
    return false;
  ossl::InitializeRandom();
  loaded.SetValue(true);
  return true;
}

void UnLoadOpenSSLLibrary() {
  ossl::CleanupRandom();
  ossl::Unload();
  GOpenSSLLoaded().SetValue(false);
}

std::string OpenSSLVersion() {
  (void)LoadOpenSSLLibrary();
  if (!ossl::OpenSSL_version) return {};
  return ossl::OpenSSL_version(OPENSSL_VERSION);
}

}  // namespace Praxo::PxSSLOpenSSL

// ---------------------------------------------------------------------------------------------
// Options, contexts, views, the session socket and the client handler

namespace Praxo {

namespace ossl = PxSSLOpenSSLHeaders;

namespace {

// Message texts of the TLS components, as their unit holds them.
namespace rs = PxResourceStringsOpenSSL;
constexpr const char* Text(const TPxResourceString& text) { return text.Text.data(); }
constexpr const char* RSOSSLCouldNotLoadSSLLibrary = Text(rs::RSOSSLCouldNotLoadSSLLibrary);
constexpr const char* RSOSSLModeNotSet = Text(rs::RSOSSLModeNotSet);
constexpr const char* RSOSSLGetMethodError = Text(rs::RSOSSLGetMethodError);
constexpr const char* RSOSSLCreatingContextError = Text(rs::RSOSSLCreatingContextError);
constexpr const char* RSOSSLLoadingRootCertError = Text(rs::RSOSSLLoadingRootCertError);
constexpr const char* RSOSSLLoadingCertError = Text(rs::RSOSSLLoadingCertError);
constexpr const char* RSOSSLLoadingKeyError = Text(rs::RSOSSLLoadingKeyError);
constexpr const char* RSOSSLLoadingDHParamsError = Text(rs::RSOSSLLoadingDHParamsError);
constexpr const char* RSOSSLSettingCipherError = Text(rs::RSOSSLSettingCipherError);
constexpr const char* RSOSSLCreatingSessionError = Text(rs::RSOSSLCreatingSessionError);
constexpr const char* RSOSSLDataBindingError = Text(rs::RSOSSLDataBindingError);
constexpr const char* RSOSSLFDSetError = Text(rs::RSOSSLFDSetError);
constexpr const char* RSOSSLConnectError = Text(rs::RSOSSLConnectError);
constexpr const char* RSOSSLAcceptError = Text(rs::RSOSSLAcceptError);
constexpr const char* RSOSSLStatusString = Text(rs::RSOSSLStatusString);

// Handshakes without a read time-out of their own still end: a peer that never answers is
// given this long.
constexpr int PxHandshakeTimeout = 30000;
// How long a server waits for the client to begin closing a session that goes on in the clear.
constexpr int AnswerShutdownWaitMs = 2000;

bool HasExtension(const std::string& fileName, std::initializer_list<const char*> extensions) {
  std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = fileName.substr(dot);
  for (const char* e : extensions)
    if (TextIsSame(ext, e)) return true;
  return false;
}

std::string HexBytes(const unsigned char* data, std::size_t length, bool colons) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    if (colons && i) text += ':';
    text += PraxoFormat("%.2x", {static_cast<unsigned>(data[i])});
  }
  return text;
}

bool IsIPLiteral(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Keeps errno across an application event called from an OpenSSL callback.
class TErrnoKeeper {
 public:
  TErrnoKeeper() : FSaved(errno) {}
  ~TErrnoKeeper() { errno = FSaved; }

 private:
  int FSaved;
};

// ---- the callbacks OpenSSL calls

int PasswordCallback(char* buffer, int size, int rwflag, void* userdata) {
  TErrnoKeeper keep;
  std::lock_guard lock(PxSSLOpenSSL::GPasswordLock());
  auto* context = static_cast<TPxSSLContext*>(userdata);
  std::string password;
  if (context && context->Parent) {
    try {
      password = context->Parent->GetPassword(rwflag > 0);
    } catch (...) {  // an application hook's failure means "no password"
      password.clear();
    }
  }
  if (size <= 0) return 0;
  std::memset(buffer, 0, static_cast<std::size_t>(size));
  std::size_t count = std::min(password.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, password.data(), count);
  std::fill(password.begin(), password.end(), '\0');
  return static_cast<int>(count);
}

void InfoCallback(const SSL* session, int where, int ret) {
  TErrnoKeeper keep;
  std::lock_guard lock(PxSSLOpenSSL::GStatusInfoLock());
  auto* socket = static_cast<TPxSSLSocket*>(ossl::SSL_get_app_data(session));
  if (!socket || !socket->Parent()) return;
  try {
    socket->Parent()->StatusInfo(
        session, where, ret,
        PraxoFormat(RSOSSLStatusString, {std::string(ossl::SSL_state_string_long(session))}));
  } catch (...) {  // an exception must not cross OpenSSL's C frames
  }
}

int VerifyCallback(int ok, X509_STORE_CTX* store) {
  std::lock_guard lock(PxSSLOpenSSL::GVerifyPeerLock());
  // The session is found through OpenSSL's own ex-data index of the store context.
  SSL* session = ossl::X509_STORE_CTX_get_session(store);
  if (!session) return ok;
  auto* socket = static_cast<TPxSSLSocket*>(ossl::SSL_get_app_data(session));
  if (!socket || !socket->Parent()) return ok;
  TPxX509 certificate(ossl::X509_STORE_CTX_get_current_cert(store), false);
  int error = ossl::X509_STORE_CTX_get_error(store);
  int depth = ossl::X509_STORE_CTX_get_error_depth(store);
  if (ok <= 0 || (socket->SSLContext() && depth > socket->SSLContext()->VerifyDepth)) ok = 0;
  bool verdict;
  try {
    verdict = socket->Parent()->VerifyPeer(&certificate, ok == 1, depth, error);
  } catch (...) {  // a failing verdict rejects the certificate
    verdict = false;
  }
  return verdict ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPxSSLOptions

void TPxSSLOptions::SetMethod(TPxSSLVersion value) {
  FMethod = value;
  FSSLVersions = value == TPxSSLVersion::sslvSSLv23 ? PxAllSSLVersions : TPxSSLVersions(value);
}

void TPxSSLOptions::SetSSLVersions(TPxSSLVersions value) {
  FSSLVersions = value;
  int concrete = 0;
  TPxSSLVersion single = TPxSSLVersion::sslvSSLv23;
  for (TPxSSLVersion v : {TPxSSLVersion::sslvSSLv2, TPxSSLVersion::sslvSSLv3,
                          TPxSSLVersion::sslvTLSv1, TPxSSLVersion::sslvTLSv1_1,
                          TPxSSLVersion::sslvTLSv1_2, TPxSSLVersion::sslvTLSv1_3})
    if (value.Contains(v)) {
      ++concrete;
      single = v;
    }
  if (concrete == 1 && !value.Contains(TPxSSLVersion::sslvSSLv23)) {
    FMethod = single;
    return;
  }
  FMethod = TPxSSLVersion::sslvSSLv23;
  if (FSSLVersions.Contains(TPxSSLVersion::sslvSSLv23)) {
    FSSLVersions.Exclude(TPxSSLVersion::sslvSSLv23);
    if (FSSLVersions.Empty()) FSSLVersions = PxAllSSLVersions;
  }
}

void TPxSSLOptions::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TPxSSLOptions*>(&source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  FRootCertFile = other->FRootCertFile;
  FCertFile = other->FCertFile;
  FKeyFile = other->FKeyFile;
  FDHParamsFile = other->FDHParamsFile;
  SetMethod(other->FMethod);
  SetSSLVersions(other->FSSLVersions);
  FMode = other->FMode;
  FVerifyMode = other->FVerifyMode;
  FVerifyDepth = other->FVerifyDepth;
  FVerifyDirs = other->FVerifyDirs;
  FCipherList = other->FCipherList;
  FCipherSuites = other->FCipherSuites;
}

// ---------------------------------------------------------------------------------------------
// TPxSSLContext

TPxSSLContext::TPxSSLContext() {
  if (!PxSSLOpenSSL::LoadOpenSSLLibrary())
    throw EPxOSSLCouldNotLoadSSLLibrary(RSOSSLCouldNotLoadSSLLibrary);
}

TPxSSLContext::~TPxSSLContext() {
  DestroyContext();
}

void TPxSSLContext::DestroyContext() {
  if (FContext) ossl::SSL_CTX_free(FContext);
  FContext = nullptr;
}

void TPxSSLContext::AssignOptions(const TPxSSLOptions& options) {
  RootCertFile = options.RootCertFile();
  CertFile = options.CertFile();
  KeyFile = options.KeyFile();
  DHParamsFile = options.DHParamsFile();
  VerifyDepth = options.VerifyDepth();
  VerifyMode = options.VerifyMode();
  VerifyDirs = options.VerifyDirs();
  CipherList = options.CipherList();
  CipherSuites = options.CipherSuites();
  Method = options.Method();
  SSLVersions = options.SSLVersions();
  Mode = options.Mode();
}

const SSL_METHOD* TPxSSLContext::SetSSLMethod() {
  if (Mode == TPxSSLMode::sslmUnassigned) throw EPxOSSLModeNotSet(RSOSSLModeNotSet);
  // OpenSSL 3 has no SSL 2.0 or 3.0; every TLS version goes through the version-flexible method
  // with the versions set as limits.
  const SSL_METHOD* method = nullptr;
  if (Method != TPxSSLVersion::sslvSSLv2 && Method != TPxSSLVersion::sslvSSLv3) {
    auto make = Mode == TPxSSLMode::sslmClient   ? ossl::TLS_client_method
                : Mode == TPxSSLMode::sslmServer ? ossl::TLS_server_method
                                                 : ossl::TLS_method;
    if (make) method = make();
  }
  if (!method) throw EPxOSSLGetMethodError(RSOSSLGetMethodError);
  return method;
}

namespace {
struct TVersionLimit {
  TPxSSLVersion Version;
  int Protocol;
  std::uint64_t Option;
};
constexpr TVersionLimit GTLSVersions[] = {
    {TPxSSLVersion::sslvTLSv1, TLS1_VERSION, SSL_OP_NO_TLSv1},
    {TPxSSLVersion::sslvTLSv1_1, TLS1_1_VERSION, SSL_OP_NO_TLSv1_1},
    {TPxSSLVersion::sslvTLSv1_2, TLS1_2_VERSION, SSL_OP_NO_TLSv1_2},
    {TPxSSLVersion::sslvTLSv1_3, TLS1_3_VERSION, SSL_OP_NO_TLSv1_3},
};
}  // namespace

void TPxSSLContext::InitContext(TPxSSLCtxMode mode) {
  DestroyContext();
  if (Mode == TPxSSLMode::sslmUnassigned)
    Mode = mode == TPxSSLCtxMode::sslCtxServer ? TPxSSLMode::sslmServer : TPxSSLMode::sslmClient;
  const SSL_METHOD* method = SetSSLMethod();
  ossl::ERR_clear_error();
  FContext = ossl::SSL_CTX_new(method);
  if (!FContext)
    EPxOpenSSLAPICryptoError::RaiseException<EPxOSSLCreatingContextError>(
        RSOSSLCreatingContextError);

  // The allowed versions: a specific method allows its version alone; otherwise the set gives
  // the lowest and highest version and the versions missing in between are switched off.
  TPxSSLVersions versions =
      Method == TPxSSLVersion::sslvSSLv23 ? SSLVersions : TPxSSLVersions(Method);
  int lowest = 0, highest = 0;
  std::uint64_t off = 0;
  for (const TVersionLimit& v : GTLSVersions) {
    if (!versions.Contains(v.Version)) continue;
    if (!lowest) lowest = v.Protocol;
    highest = v.Protocol;
  }
  for (const TVersionLimit& v : GTLSVersions)
    if (v.Protocol > lowest && v.Protocol < highest && !versions.Contains(v.Version))
      off |= v.Option;
  ossl::SSL_CTX_clear_options(FContext, SSL_OP_NO_SSL_MASK);
  if (!lowest) {
    // No TLS version allowed: every one is switched off (handshakes fail).
    ossl::SSL_CTX_set_options(FContext, SSL_OP_NO_SSL_MASK);
  } else {
    if (ossl::SSL_CTX_set_min_proto_version(FContext, lowest) != 1 ||
        ossl::SSL_CTX_set_max_proto_version(FContext, highest) != 1)
      EPxOpenSSLAPICryptoError::RaiseException<EPxOSSLCreatingContextError>(
          RSOSSLCreatingContextError);
    ossl::SSL_CTX_set_options(FContext, off);
  }
  ossl::SSL_CTX_set_mode(FContext, SSL_MODE_AUTO_RETRY);
  ossl::SSL_CTX_set_default_passwd_cb(FContext, PasswordCallback);
  ossl::SSL_CTX_set_default_passwd_cb_userdata(FContext, this);
  // The system's CA store is the trust when no roots of the application's own are given.
  if (RootCertFile.empty() && VerifyDirs.empty()) ossl::SSL_CTX_set_default_verify_paths(FContext);

  if ((!RootCertFile.empty() || !VerifyDirs.empty()) && !LoadRootCert())
    EPxOpenSSLAPICryptoError::RaiseException<EPxOSSLLoadingRootCertError>(
        RSOSSLLoadingRootCertError);
  if (!CertFile.empty() && !LoadCert())
    EPxOpenSSLAPICryptoError::RaiseException<EPxOSSLLoadingCertError>(RSOSSLLoadingCertError);
  if (!KeyFile.empty() && !LoadKey())
    EPxOpenSSLAPICryptoError::RaiseException<EPxOSSLLoadingKeyError>(RSOSSLLoadingKeyError);
  if (!DHParamsFile.empty() && !LoadDHParams())
    EPxOpenSSLAPICryptoError::RaiseException<EPxOSSLLoadingDHParamsError>(
        RSOSSLLoadingDHParamsError);
  if (StatusInfoOn) ossl::SSL_CTX_set_info_callback(FContext, InfoCallback);
  if (!CipherList.empty() && ossl::SSL_CTX_set_cipher_list(FContext, CipherList.c_str()) <= 0)
    throw EPxOSSLSettingCipherError(RSOSSLSettingCipherError);
  if (!CipherSuites.empty() &&
      ossl::SSL_CTX_set_ciphersuites(FContext, CipherSuites.c_str()) <= 0)
    throw EPxOSSLSettingCipherError(RSOSSLSettingCipherError);
  if (!VerifyMode.Empty()) SetVerifyMode(VerifyMode, VerifyOn);
  if (mode == TPxSSLCtxMode::sslCtxServer) {
    unsigned char id[4] = {static_cast<unsigned char>(FSessionId & 0xff),
                           static_cast<unsigned char>((FSessionId >> 8) & 0xff),
                           static_cast<unsigned char>((FSessionId >> 16) & 0xff),
                           static_cast<unsigned char>((FSessionId >> 24) & 0xff)};
    ossl::SSL_CTX_set_session_id_context(FContext, id, sizeof id);
  }
  if (!RootCertFile.empty()) {
    if (STACK_OF(X509_NAME)* names = PxSSLOpenSSL::ReadClientCAFile(RootCertFile))
      ossl::SSL_CTX_set_client_CA_list(FContext, names);
  }
}

void TPxSSLContext::SetVerifyMode(TPxSSLVerifyModeSet mode, bool installCallback) {
  if (!FContext) return;
  ossl::SSL_CTX_set_verify(FContext, static_cast<int>(mode.Bits()),
                           installCallback ? VerifyCallback : nullptr);
  ossl::SSL_CTX_set_verify_depth(FContext, VerifyDepth);
}

bool TPxSSLContext::LoadRootCert() {
  return PxSSLOpenSSL::CtxLoadVerifyLocations(FContext, RootCertFile, VerifyDirs) > 0;
}

bool TPxSSLContext::LoadCert() {
  if (HasExtension(CertFile, {".p12", ".pfx"}))
    return PxSSLOpenSSL::UsePKCS12Cert(FContext, CertFile) > 0;
  return PxSSLOpenSSL::UseCertChainFile(FContext, CertFile) > 0;
}

bool TPxSSLContext::LoadKey() {
  bool loaded = HasExtension(KeyFile, {".p12", ".pfx"})
                    ? PxSSLOpenSSL::UsePKCS12Key(FContext, KeyFile) > 0
                    : PxSSLOpenSSL::UseKeyFile(FContext, KeyFile, SSL_FILETYPE_PEM) > 0;
  return loaded && ossl::SSL_CTX_check_private_key(FContext) > 0;
}

bool TPxSSLContext::LoadDHParams() {
  return PxSSLOpenSSL::UseDHParamsFile(FContext, DHParamsFile, SSL_FILETYPE_PEM) > 0;
}

std::shared_ptr<TPxSSLContext> TPxSSLContext::Clone() const {
  auto copy = std::make_shared<TPxSSLContext>();
  copy->StatusInfoOn = StatusInfoOn;
  copy->VerifyOn = VerifyOn;
  copy->Method = Method;
  copy->SSLVersions = SSLVersions;
  copy->Mode = Mode;
  copy->RootCertFile = RootCertFile;
  copy->CertFile = CertFile;
  copy->KeyFile = KeyFile;
  copy->VerifyMode = VerifyMode;
  copy->VerifyDepth = VerifyDepth;
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Certificate and cipher views

TPxSSLULong TPxX509Name::Hash() const {
  if (!FX509Name) return 0;
  int ok = 0;
  return static_cast<TPxSSLULong>(ossl::X509_NAME_hash_ex(FX509Name, nullptr, nullptr, &ok));
}

std::string TPxX509Name::HashAsString() const {
  return PraxoFormat("%.8x", {Hash()});
}

std::string TPxX509Name::OneLine() const {
  if (!FX509Name) return {};
  std::array<char, 2049> buffer{};
  ossl::X509_NAME_oneline(FX509Name, buffer.data(), static_cast<int>(buffer.size()));
  return buffer.data();
}

namespace {
TPxSSLEVP_MD Digest(X509* certificate, const EVP_MD* (*algorithm)()) {
  TPxSSLEVP_MD result;
  if (!certificate || !algorithm) return result;
  unsigned int length = 0;
  if (ossl::X509_digest(certificate, algorithm(), result.MD, &length) == 1)
    result.Length = length;
  return result;
}
std::string DigestText(const TPxSSLEVP_MD& digest) {
  return HexBytes(digest.MD, digest.Length, true);
}
}  // namespace

TPxSSLEVP_MD TPxX509Fingerprints::MD5() const {
  PxFIPS::CheckMD5Permitted();
  return Digest(FX509, ossl::EVP_md5);
}
std::string TPxX509Fingerprints::MD5AsString() const {
  return DigestText(MD5());
}
TPxSSLEVP_MD TPxX509Fingerprints::SHA1() const {
  return Digest(FX509, ossl::EVP_sha1);
}
std::string TPxX509Fingerprints::SHA1AsString() const {
  return DigestText(SHA1());
}
TPxSSLEVP_MD TPxX509Fingerprints::SHA224() const {
  return Digest(FX509, ossl::EVP_sha224);
}
std::string TPxX509Fingerprints::SHA224AsString() const {
  return DigestText(SHA224());
}
TPxSSLEVP_MD TPxX509Fingerprints::SHA256() const {
  return Digest(FX509, ossl::EVP_sha256);
}
std::string TPxX509Fingerprints::SHA256AsString() const {
  return DigestText(SHA256());
}
TPxSSLEVP_MD TPxX509Fingerprints::SHA384() const {
  return Digest(FX509, ossl::EVP_sha384);
}
std::string TPxX509Fingerprints::SHA384AsString() const {
  return DigestText(SHA384());
}
TPxSSLEVP_MD TPxX509Fingerprints::SHA512() const {
  return Digest(FX509, ossl::EVP_sha512);
}
std::string TPxX509Fingerprints::SHA512AsString() const {
  return DigestText(SHA512());
}

std::string TPxX509SigInfo::Signature() const {
  if (!FX509) return {};
  const ASN1_BIT_STRING* signature = nullptr;
  ossl::X509_get0_signature(&signature, nullptr, FX509);
  if (!signature) return {};
  return HexBytes(ossl::ASN1_STRING_get0_data(signature),
                  static_cast<std::size_t>(ossl::ASN1_STRING_length(signature)), true);
}

int TPxX509SigInfo::SigType() const {
  if (!FX509) return 0;
  // The public-key algorithm of the signature (rsaEncryption for sha256WithRSAEncryption).
  int digest = 0, key = 0;
  if (ossl::OBJ_find_sigid_algs(ossl::X509_get_signature_nid(FX509), &digest, &key) == 1)
    return key;
  return ossl::X509_get_signature_type(FX509);
}

std::string TPxX509SigInfo::SigTypeAsString() const {
  const char* name = ossl::OBJ_nid2ln(SigType());
  return name ? name : "";
}

TPxX509::TPxX509(X509* certificate, bool canFree)
    : FFingerprints(certificate), FSigInfo(certificate), FCanFreeX509(canFree), FX509(certificate) {}

TPxX509::~TPxX509() {
  if (FCanFreeX509 && FX509) ossl::X509_free(FX509);
}

int TPxX509::Version() const {
  return FX509 ? static_cast<int>(ossl::X509_get_version(FX509)) : 0;
}

TPxSSLEVP_MD TPxX509::Fingerprint() const {
  return Digest(FX509, ossl::EVP_md5);
}

std::string TPxX509::FingerprintAsString() const {
  return DigestText(Fingerprint());
}

TPxX509Name& TPxX509::Subject() {
  if (!FSubject)
    FSubject = std::make_unique<TPxX509Name>(FX509 ? ossl::X509_get_subject_name(FX509) : nullptr);
  return *FSubject;
}

TPxX509Name& TPxX509::Issuer() {
  if (!FIssuer)
    FIssuer = std::make_unique<TPxX509Name>(FX509 ? ossl::X509_get_issuer_name(FX509) : nullptr);
  return *FIssuer;
}

TDateTime TPxX509::notBefore() const {
  if (!FX509) return 0;
  TDateTime utc = ossl::ASN1TimeToDateTime(ossl::X509_get0_notBefore(FX509));
  return utc == 0 ? 0 : UTCTimeToLocalTime(utc);
}

TDateTime TPxX509::notAfter() const {
  if (!FX509) return 0;
  TDateTime utc = ossl::ASN1TimeToDateTime(ossl::X509_get0_notAfter(FX509));
  return utc == 0 ? 0 : UTCTimeToLocalTime(utc);
}

std::string TPxX509::SerialNumber() const {
  if (!FX509) return {};
  const ASN1_INTEGER* serial = ossl::X509_get_serialNumber(FX509);
  if (!serial) return {};
  return HexBytes(ossl::ASN1_STRING_get0_data(serial),
                  static_cast<std::size_t>(ossl::ASN1_STRING_length(serial)), true);
}

TStrings& TPxX509::DisplayInfo() {
  if (!FDisplayInfo) {
    FDisplayInfo = std::make_unique<TStringList>();
    if (FX509 && ossl::X509_print_ex) {
      BIO* bio = ossl::BIO_new(ossl::BIO_s_mem());
      if (bio) {
        if (ossl::X509_print_ex(bio, FX509, XN_FLAG_COMPAT, X509_FLAG_COMPAT) == 1) {
          char* data = nullptr;
          long size = ossl::BIO_get_mem_data(bio, &data);
          if (data && size > 0) FDisplayInfo->SetText(std::string(data, static_cast<std::size_t>(size)));
        }
        ossl::BIO_free(bio);
      }
    }
  }
  return *FDisplayInfo;
}

namespace {
const SSL_CIPHER* CurrentCipher(const TPxSSLSocket* socket) {
  return socket->Session() ? ossl::SSL_get_current_cipher(socket->Session()) : nullptr;
}
}  // namespace

std::string TPxSSLCipher::Description() const {
  const SSL_CIPHER* cipher = CurrentCipher(FSSLSocket);
  if (!cipher) return {};
  std::array<char, 1024> buffer{};
  ossl::SSL_CIPHER_description(cipher, buffer.data(), static_cast<int>(buffer.size()));
  return buffer.data();
}

std::string TPxSSLCipher::Name() const {
  const SSL_CIPHER* cipher = CurrentCipher(FSSLSocket);
  return cipher ? ossl::SSL_CIPHER_get_name(cipher) : "";
}

int TPxSSLCipher::Bits() const {
  const SSL_CIPHER* cipher = CurrentCipher(FSSLSocket);
  int bits = 0;
  if (cipher) ossl::SSL_CIPHER_get_bits(cipher, &bits);
  return bits;
}

std::string TPxSSLCipher::Version() const {
  const SSL_CIPHER* cipher = CurrentCipher(FSSLSocket);
  return cipher ? ossl::SSL_CIPHER_get_version(cipher) : "";
}

// ---------------------------------------------------------------------------------------------
// The socket BIO: reads and writes through the connection's socket handle, each bounded by the
// socket's own time-outs (SO_RCVTIMEO, SO_SNDTIMEO); sends never raise SIGPIPE. A read takes
// what the socket holds, up to ReadBufferSize, in one receive, and serves OpenSSL's small reads
// (a record's header, then its body) from it. While TPxSSLSocket::Send writes more than one
// record's worth (16 KiB of data), its records are gathered, up to WriteBufferSize, and go to
// the socket together: one send for a block of records instead of one per record. The gathered
// bytes go out before the BIO reads, on a flush, and at the end of the Send; a send that fails
// drops them and fails every later write, since the peer would see a stream with a gap.

struct TPxSSLSocket::TBioState {
  static constexpr std::size_t ReadBufferSize = 128 * 1024;
  // Room for the records of a 64 KiB write (four full records and their overhead) and more.
  static constexpr std::size_t WriteBufferSize = 128 * 1024;
  // The data of one record: a write of no more goes out as it is made, without gathering.
  static constexpr std::size_t RecordData = 16 * 1024;
  TPxSocketHandle* Handle = nullptr;
  int TimeoutMs = -1;
  bool NoWait = false;  // a read that would wait reports "retry" instead
  bool TimedOut = false;
  int LastError = 0;
  BIO_METHOD* Method = nullptr;
  TPxBytes ReadBuffer;
  std::size_t ReadAt = 0, ReadEnd = 0;  // the bytes received and not yet given to OpenSSL
  std::size_t Buffered() const noexcept { return ReadEnd - ReadAt; }
  bool Gather = false;    // writes are gathered (inside Send)
  int WriteFailure = 0;   // a failed send: every later write fails with it
  TPxBytes WriteBuffer;   // the gathered bytes not yet sent
};

namespace {

// A session can outlive its socket: Close on one thread leaves the session to a reader still
// inside it and closes the socket under it, and the session's close notification goes out
// later (the next Close, the destructor). The handle then raises; that must not unwind through
// OpenSSL (whose state it would leave half-done, and which may be called from a destructor), so
// the transfer fails as on a reset connection and the caller sees this library's error.
constexpr long ClosedUnderSession = -ECONNRESET;

// Notes a failed send (the handle's result) as the BIO's error.
void NoteSendFailure(TPxSSLSocket::TBioState& state, long result) {
  state.LastError = result < 0 ? static_cast<int>(-result) : EPIPE;
  if (state.LastError == EAGAIN || state.LastError == EWOULDBLOCK) {
    if (state.Handle->Stopped()) {
      state.LastError = EPIPE;
    } else {
      state.TimedOut = true;
      state.LastError = ETIMEDOUT;
    }
  }
  errno = state.LastError;
}

// Sends the gathered bytes, all of them, each send bounded by the send time-out. A failure
// drops them: after a partial record nothing can be sent that the peer could still read.
// Never throws: it also runs when a Send ends by an exception.
bool FlushGathered(TPxSSLSocket::TBioState& state) noexcept {
  std::size_t at = 0;
  const std::size_t end = state.WriteBuffer.size();
  while (at < end) {
    long n;
    try {
      n = state.Handle->Send(state.WriteBuffer.data() + at, end - at);
    } catch (...) {  // no exception may leave it: see ClosedUnderSession
      n = ClosedUnderSession;
    }
    if (n > 0) {
      at += static_cast<std::size_t>(n);
      continue;
    }
    state.WriteBuffer.clear();
    NoteSendFailure(state, n);
    state.WriteFailure = state.LastError;
    return false;
  }
  state.WriteBuffer.clear();
  return true;
}

int BioWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  auto* state = static_cast<TPxSSLSocket::TBioState*>(ossl::BIO_get_data(bio));
  ossl::BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  *written = 0;
  if (state->WriteFailure != 0) {
    state->LastError = state->WriteFailure;
    errno = state->LastError;
    return 0;
  }
  if (state->Gather) {
    constexpr std::size_t most = TPxSSLSocket::TBioState::WriteBufferSize;
    if (state->WriteBuffer.size() + size > most && !FlushGathered(*state)) return 0;
    if (size < most) {
      if (state->WriteBuffer.capacity() < most) state->WriteBuffer.reserve(most);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
      state->WriteBuffer.insert(state->WriteBuffer.end(), bytes, bytes + size);
      *written = size;
      return 1;
    }
  }
  long n;
  try {
    n = state->Handle->Send(data, size);  // MSG_NOSIGNAL; the send time-out bounds a stall
  } catch (...) {  // no exception may cross OpenSSL's C frames: see ClosedUnderSession
    n = ClosedUnderSession;
  }
  if (n > 0) {
    *written = static_cast<std::size_t>(n);
    return 1;
  }
  NoteSendFailure(*state, n);
  return 0;
}

int BioRead(BIO* bio, char* data, std::size_t size, std::size_t* readBytes) {
  auto* state = static_cast<TPxSSLSocket::TBioState*>(ossl::BIO_get_data(bio));
  ossl::BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  *readBytes = 0;
  // What this side has written goes out before it waits for the peer's answer to it.
  if (!state->WriteBuffer.empty() && !FlushGathered(*state)) return 0;
  if (state->Buffered() == 0) {
    if (state->ReadBuffer.empty()) state->ReadBuffer.resize(TPxSSLSocket::TBioState::ReadBufferSize);
    // Without waiting, or waiting as the receive itself does: up to the socket's receive
    // time-out, or without limit (a close from this side shuts the socket down, which ends the
    // receive as it would end a wait).
    long n;
    try {
      n = state->NoWait ? state->Handle->ReceiveWithin(state->ReadBuffer.data(),
                                                       state->ReadBuffer.size(), 0)
                        : state->Handle->Receive(state->ReadBuffer.data(), state->ReadBuffer.size());
    } catch (...) {  // no exception may cross OpenSSL's C frames: see ClosedUnderSession
      n = ClosedUnderSession;
    }
    if (n == -EAGAIN || n == -EWOULDBLOCK) {
      if (state->NoWait) {
        ossl::BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
        return 0;
      }
      if (!state->Handle->Stopped()) {
        state->TimedOut = true;
        state->LastError = ETIMEDOUT;
        errno = ETIMEDOUT;
      }
      return 0;  // stopped from this side: the end of the data
    }
    if (n <= 0) {
      if (n < 0) {
        state->LastError = static_cast<int>(-n);
        errno = state->LastError;
      }
      return 0;
    }
    state->ReadAt = 0;
    state->ReadEnd = static_cast<std::size_t>(n);
  }
  const std::size_t take = std::min(size, state->Buffered());
  std::memcpy(data, state->ReadBuffer.data() + state->ReadAt, take);
  state->ReadAt += take;
  *readBytes = take;
  return 1;
}

long BioCtrl(BIO* bio, int command, long, void*) {
  auto* state = static_cast<TPxSSLSocket::TBioState*>(ossl::BIO_get_data(bio));
  if (command == BIO_CTRL_FLUSH)
    return !state || state->WriteBuffer.empty() || FlushGathered(*state);
  if (command == BIO_CTRL_PENDING) return state ? static_cast<long>(state->Buffered()) : 0;
  return 0;
}

int BioCreate(BIO* bio) {
  ossl::BIO_set_init(bio, 1);
  return 1;
}

int BioDestroy(BIO*) {
  return 1;
}

void SetSocketTimeouts(TPxSocketHandle& handle, int ms) {
  timeval tv{};
  if (ms > 0) {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
  }
  int fd = handle.Handle();
  if (fd < 0) return;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Through the handle, which keeps what it set: its own timed receives rely on that.
  try {
    handle.SetReceiveTimeout(ms);
  } catch (const EPxException&) {
    // Closed meanwhile: nothing to time.
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPxSSLSocket

TPxSSLSocket::TPxSSLSocket(IPxSSLOpenSSLCallbackHelper* parent)
    : FParent(parent), FBio(std::make_unique<TBioState>()) {}

TPxSSLSocket::~TPxSSLSocket() {
  if (FSSL) {
    Shutdown(false);
    ossl::SSL_free(FSSL);  // frees the BIO too
  }
  if (ResumeSession) ossl::SSL_SESSION_free(ResumeSession);
  if (FBio->Method) ossl::BIO_meth_free(FBio->Method);
  if (FBio->Handle) SetSocketTimeouts(*FBio->Handle, 0);
}

int TPxSSLSocket::GetSSLError(int retCode) const {
  return ossl::SSL_get_error(FSSL, retCode);
}

void TPxSSLSocket::SetTimeout(int ms) {
  FBio->TimeoutMs = ms > 0 ? ms : -1;
  if (FBio->Handle) SetSocketTimeouts(*FBio->Handle, ms);
}

void TPxSSLSocket::Bind(TPxSocketHandle& handle) {
  PX_ASSERT(FSSL == nullptr);
  PX_ASSERT(FSSLContext != nullptr);
  ossl::ERR_clear_error();
  FSSL = ossl::SSL_new(FSSLContext->Context());
  if (!FSSL) throw EPxOSSLCreatingSessionError(RSOSSLCreatingSessionError);
  int result = ossl::SSL_set_app_data(FSSL, this);
  if (result <= 0)
    EPxOpenSSLAPISSLError::RaiseException<EPxOSSLDataBindingError>(FSSL, result,
                                                                   RSOSSLDataBindingError);
  FBio->Handle = &handle;
  SetSocketTimeouts(handle, FBio->TimeoutMs);
  if (!FBio->Method) {
    FBio->Method = ossl::BIO_meth_new(ossl::BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                      "Praxo socket");
    if (FBio->Method) {
      ossl::BIO_meth_set_write_ex(FBio->Method, BioWrite);
      ossl::BIO_meth_set_read_ex(FBio->Method, BioRead);
      ossl::BIO_meth_set_ctrl(FBio->Method, BioCtrl);
      ossl::BIO_meth_set_create(FBio->Method, BioCreate);
      ossl::BIO_meth_set_destroy(FBio->Method, BioDestroy);
    }
  }
  BIO* bio = FBio->Method ? ossl::BIO_new(FBio->Method) : nullptr;
  if (!bio) EPxOpenSSLAPISSLError::RaiseException<EPxOSSLFDSetError>(FSSL, 0, RSOSSLFDSetError);
  ossl::BIO_set_data(bio, FBio.get());
  ossl::SSL_set_bio(FSSL, bio, bio);
}

void TPxSSLSocket::RaiseTransferError(int kind, int result) {
  if (FBio->TimedOut) {
    FBio->TimedOut = false;
    throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
  }
  EPxOpenSSLAPISSLError::RaiseExceptionCode(kind, result, "");
}

void TPxSSLSocket::ReportCipher(TPxSSLIOHandlerSocketOpenSSL* handler) {
  if (!handler) return;
  TPxSSLCipher* cipher = GetSSLCipher();
  handler->DoStatusInfo("Cipher: name = " + cipher->Name() + "; description = " +
                        cipher->Description() + "; bits = " + std::to_string(cipher->Bits()) +
                        "; version = " + cipher->Version() + "; ");
}

void TPxSSLSocket::Accept(TPxSocketHandle& handle) {
  Bind(handle);
  FBio->TimedOut = false;
  if (TPxSSLIOHandlerSocketOpenSSL* handler = FParent ? FParent->GetIOHandlerSelf() : nullptr)
    if (!handler->SessionTickets() && ossl::SSL_set_num_tickets)
      ossl::SSL_set_num_tickets(FSSL, 0);
  int result = ossl::SSL_accept(FSSL);
  if (result <= 0) {
    if (FBio->TimedOut) RaiseTransferError(0, result);
    EPxOpenSSLAPISSLError::RaiseException<EPxOSSLAcceptError>(FSSL, result, RSOSSLAcceptError);
  }
  if (FParent) ReportCipher(FParent->GetIOHandlerSelf());
}

void TPxSSLSocket::Connect(TPxSocketHandle& handle) {
  TPxSSLIOHandlerSocketOpenSSL* handler = FParent ? FParent->GetIOHandlerSelf() : nullptr;
  Bind(handle);
  if (ResumeSession) {
    ossl::SSL_set_session(FSSL, ResumeSession);
    ossl::SSL_SESSION_free(ResumeSession);
    ResumeSession = nullptr;
  }
  // No server name indication for an address literal (RFC 6066).
  if (!FHostName.empty() && !IsIPLiteral(FHostName))
    ossl::SSL_set_tlsext_host_name(FSSL, FHostName);
  if (!CheckHost.empty() && FSSLContext->VerifyMode.Contains(TPxSSLVerifyMode::sslvrfPeer)) {
    X509_VERIFY_PARAM* param = ossl::SSL_get0_param(FSSL);
    ossl::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int set = IsIPLiteral(CheckHost)
                  ? ossl::X509_VERIFY_PARAM_set1_ip_asc(param, CheckHost.c_str())
                  : ossl::X509_VERIFY_PARAM_set1_host(param, CheckHost.c_str(), 0);
    if (set != 1)
      EPxOpenSSLAPISSLError::RaiseException<EPxOSSLConnectError>(FSSL, 0, RSOSSLConnectError);
  }
  FBio->TimedOut = false;
  int result = ossl::SSL_connect(FSSL);
  if (result <= 0) {
    if (FBio->TimedOut) RaiseTransferError(0, result);
    std::string message = RSOSSLConnectError;
    long verify = ossl::SSL_get_verify_result(FSSL);
    if (verify != X509_V_OK)
      message += std::string("\r\n") + ossl::X509_verify_cert_error_string(verify);
    EPxOpenSSLAPISSLError::RaiseException<EPxOSSLConnectError>(FSSL, result, message);
  }
  ReportCipher(handler);
}

long TPxSSLSocket::Recv(std::span<std::uint8_t> buffer) {
  if (!FSSL) return 0;
  // What a readiness check met (an alert, a forged record, the end) is this read's outcome: the
  // session has already failed, and a second read would only report a bare end.
  if (FPeekFailure.Kind != SSL_ERROR_NONE) return TransferOutcome(std::exchange(FPeekFailure, {}));
  for (;;) {
    ossl::ERR_clear_error();
    FBio->TimedOut = false;
    FBio->LastError = 0;
    int count = ossl::SSL_read(FSSL, buffer.data(), static_cast<int>(buffer.size()));
    if (count > 0) return count + RecvMore(buffer, static_cast<std::size_t>(count));
    int kind = GetSSLError(count);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) continue;
    return TransferOutcome(TakeFailure(kind, count));
  }
}

long TPxSSLSocket::RecvMore(std::span<std::uint8_t> buffer, std::size_t at) {
  // A read gives one record at most (16 KiB): the records already received follow it into the
  // buffer, so that a peer that streams is read in large pieces (and written on in large pieces,
  // a file written per read). Only what needs no wait: the socket is asked only for the rest of
  // a record begun, without waiting, and what these reads meet besides data (the end, an alert)
  // is the next Recv's.
  long more = 0;
  while (at < buffer.size() && FBio->Buffered() > 0) {
    ossl::ERR_clear_error();
    FBio->TimedOut = false;
    FBio->LastError = 0;
    FBio->NoWait = true;
    const int count =
        ossl::SSL_read(FSSL, buffer.data() + at, static_cast<int>(buffer.size() - at));
    FBio->NoWait = false;
    if (count <= 0) {
      const int kind = GetSSLError(count);
      if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)
        ossl::ERR_clear_error();
      else
        FPeekFailure = TakeFailure(kind, count);
      break;
    }
    at += static_cast<std::size_t>(count);
    more += count;
  }
  return more;
}

TPxSSLSocket::TFailure TPxSSLSocket::TakeFailure(int kind, int result) {
  TFailure failure{kind, result, ossl::ERR_get_error(), FBio->LastError, FBio->TimedOut};
  ossl::ERR_clear_error();
  FBio->TimedOut = false;
  return failure;
}

long TPxSSLSocket::TransferOutcome(const TFailure& failure) {
  switch (failure.Kind) {
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    case SSL_ERROR_SYSCALL:
      if (failure.TimedOut) throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
      if (failure.Queued != 0) break;
      if (failure.LastError) return -failure.LastError;
      return 0;  // the connection ended
    case SSL_ERROR_SSL:
      // A peer that closes without its close notification ends the data all the same.
      if (::ERR_GET_REASON(failure.Queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return 0;
      break;
    default:
      EPxOpenSSLAPISSLError::RaiseExceptionCode(failure.Kind, failure.Result, "");
  }
  EPxOSSLUnderlyingCryptoError::RaiseExceptionCode<EPxOSSLUnderlyingCryptoError>(
      static_cast<std::uint32_t>(failure.Queued), "");
}

long TPxSSLSocket::Send(const TPxBytes& buffer, std::size_t offset, std::size_t length) {
  if (!FSSL) return -EPIPE;
  // The records of a write of more than one are gathered and sent together; whatever way the
  // call ends, none of them stays behind for a later one.
  FBio->Gather = length > TBioState::RecordData;
  TPxScopeGuard flush([this] {
    FBio->Gather = false;
    if (!FBio->WriteBuffer.empty()) (void)FlushGathered(*FBio);
  });
  long total = 0;
  while (length > 0) {
    ossl::ERR_clear_error();
    FBio->TimedOut = false;
    FBio->LastError = 0;
    int chunk = static_cast<int>(std::min<std::size_t>(length, 1 << 30));
    int sent = ossl::SSL_write(FSSL, buffer.data() + offset, chunk);
    if (sent <= 0) {
      int kind = GetSSLError(sent);
      if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) continue;
      if (kind == SSL_ERROR_ZERO_RETURN) return 0;
      if (FBio->TimedOut) RaiseTransferError(kind, sent);
      if (kind == SSL_ERROR_SYSCALL && FBio->LastError) return -FBio->LastError;
      RaiseTransferError(kind, sent);
    }
    total += sent;
    offset += static_cast<std::size_t>(sent);
    length -= static_cast<std::size_t>(sent);
  }
  FBio->Gather = false;
  if (!FBio->WriteBuffer.empty() && !FlushGathered(*FBio)) {
    if (FBio->TimedOut) RaiseTransferError(SSL_ERROR_SYSCALL, -1);
    return -FBio->LastError;
  }
  return total;
}

void TPxSSLSocket::Shutdown(bool waitForPeer) {
  if (!FSSL || FShutdownSent) return;
  FShutdownSent = true;
  ossl::ERR_clear_error();
  // A peer that is gone makes the send fail quietly (no SIGPIPE), bounded by the time-out.
  int result = ossl::SSL_shutdown(FSSL);
  if (result == 0 && waitForPeer) (void)ossl::SSL_shutdown(FSSL);
  ossl::ERR_clear_error();
}

void TPxSSLSocket::AnswerShutdown(int waitMs) {
  if (!FSSL || FShutdownSent) return;
  // The peer's close notification, looked for without blocking inside OpenSSL (a failed read
  // would leave the session unusable for the answer); whatever data comes before it is dropped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  std::array<unsigned char, 4096> scratch{};
  bool received = false;
  for (;;) {
    ossl::ERR_clear_error();
    FBio->NoWait = true;
    const int count = ossl::SSL_read(FSSL, scratch.data(), static_cast<int>(scratch.size()));
    FBio->NoWait = false;
    if (count > 0) continue;
    const int kind = GetSSLError(count);
    if (kind == SSL_ERROR_ZERO_RETURN) {
      received = true;
      break;
    }
    if (kind != SSL_ERROR_WANT_READ) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || FBio->Handle == nullptr || !FBio->Handle->Readable(static_cast<int>(left)))
      break;
  }
  ossl::ERR_clear_error();
  FBio->TimedOut = false;
  // A peer that waits for this side to begin gets the notification now, and is waited for.
  Shutdown(!received);
}

TPxBytes TPxSSLSocket::TakeUnreadBytes() {
  TPxBytes rest(FBio->ReadBuffer.begin() + static_cast<std::ptrdiff_t>(FBio->ReadAt),
                FBio->ReadBuffer.begin() + static_cast<std::ptrdiff_t>(FBio->ReadEnd));
  FBio->ReadAt = FBio->ReadEnd = 0;
  return rest;
}

bool TPxSSLSocket::DataReady() {
  if (!FSSL) return true;
  // A failure an earlier look met is still the next Recv's to report.
  if (FPeekFailure.Kind != SSL_ERROR_NONE) return true;
  if (ossl::SSL_pending(FSSL) > 0) return true;
  ossl::ERR_clear_error();
  FBio->NoWait = true;
  unsigned char byte;
  int count = ossl::SSL_peek(FSSL, &byte, 1);
  FBio->NoWait = false;
  if (count > 0) return true;
  int kind = GetSSLError(count);
  if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) return false;
  // Anything else (the end, an alert, an error) is for the next Recv to report, with the
  // error as OpenSSL gave it here: the error queue does not keep it until then.
  FPeekFailure = TakeFailure(kind, count);
  return true;
}

TPxX509* TPxSSLSocket::GetPeerCert() {
  if (!FPeerCert && FSSL) {
    // A view on the session's own reference: nothing to free per connection.
    if (X509* certificate = ossl::SSL_get0_peer_certificate(FSSL))
      FPeerCert = std::make_unique<TPxX509>(certificate, false);
  }
  return FPeerCert.get();
}

TPxSSLCipher* TPxSSLSocket::GetSSLCipher() {
  if (!FSSLCipher && FSSL) FSSLCipher = std::make_unique<TPxSSLCipher>(this);
  return FSSLCipher.get();
}

TPxSSLByteArray TPxSSLSocket::GetSessionID() const {
  TPxSSLByteArray result;
  if (!FSSL) return result;
  if (SSL_SESSION* session = ossl::SSL_get_session(FSSL)) {
    unsigned int length = 0;
    result.Data = ossl::SSL_SESSION_get_id(session, &length);
    result.Length = static_cast<int>(length);
  }
  return result;
}

std::string TPxSSLSocket::GetSessionIDAsString() const {
  TPxSSLByteArray id = GetSessionID();
  if (!id.Data) return {};
  return HexBytes(id.Data, static_cast<std::size_t>(id.Length), false);
}

// ---------------------------------------------------------------------------------------------
// TPxSSLIOHandlerSocketOpenSSL

struct TPxSSLIOHandlerSocketOpenSSL::TOriginLink {
  std::mutex Lock;
  TPxSSLIOHandlerSocketOpenSSL* Origin = nullptr;  // cleared when the origin goes
  SSL_SESSION* LastSession = nullptr;              // the origin's session when it closed
  void KeepSession(SSL_SESSION* session) {
    if (LastSession && ossl::SSL_SESSION_free) ossl::SSL_SESSION_free(LastSession);
    LastSession = session;
  }
  ~TOriginLink() { KeepSession(nullptr); }
};

TPxSSLIOHandlerSocketOpenSSL::TPxSSLIOHandlerSocketOpenSSL()
    : FSSLOptions(std::make_shared<TPxSSLOptions>()), FLink(std::make_shared<TOriginLink>()) {
  FLink->Origin = this;
  FSSLOptions->SetVerifyMode(TPxSSLVerifyMode::sslvrfPeer);
}

TPxSSLIOHandlerSocketOpenSSL::~TPxSSLIOHandlerSocketOpenSSL() {
  {
    std::lock_guard lock(FLink->Lock);
    FLink->Origin = nullptr;
  }
  FSSLSocket.reset();
  FSSLContext.reset();
}

void TPxSSLIOHandlerSocketOpenSSL::Init() {
  if (FSSLContext) return;
  auto context = std::make_shared<TPxSSLContext>();
  context->Parent = this;
  context->AssignOptions(*FSSLOptions);
  context->VerifyOn = static_cast<bool>(OnVerifyPeer);
  context->StatusInfoOn = OnStatusInfo || OnStatusInfoEx;
  context->InitContext(TPxSSLCtxMode::sslCtxClient);
  FSSLContext = std::move(context);
}

void TPxSSLIOHandlerSocketOpenSSL::ConnectClient() {
  try {
    Init();
  } catch (const EPxOSSLCouldNotLoadSSLLibrary&) {
    // A connection that starts in the clear works without OpenSSL.
    if (!FPassThrough) throw;
  }
  bool passThrough = FPassThrough;
  FPassThrough = true;
  try {
    TPxIOHandlerStack::ConnectClient();
  } catch (...) {
    FPassThrough = passThrough;
    throw;
  }
  FPassThrough = passThrough;
  DoBeforeConnect(this);
  StartSSL();
}

void TPxSSLIOHandlerSocketOpenSSL::AfterAccept() {
  try {
    TPxSSLIOHandlerSocketBase::AfterAccept();
    try {
      Init();
    } catch (const EPxOSSLCouldNotLoadSSLLibrary&) {
      if (!FPassThrough) throw;
    }
    StartSSL();
  } catch (...) {
    Close();
    throw;
  }
}

void TPxSSLIOHandlerSocketOpenSSL::StartSSL() {
  if (!FPassThrough) OpenEncodedConnection();
}

std::string TPxSSLIOHandlerSocketOpenSSL::ServerName() const {
  if (!FURIToCheck.empty()) {
    TPxURI uri(FURIToCheck);
    if (!uri.Host().empty()) return uri.Host();
  }
  if (FTransparentProxy && FTransparentProxy->Enabled()) {
    TPxCustomTransparentProxy* proxy = FTransparentProxy;
    while (proxy->ChainedProxy() && proxy->ChainedProxy()->Enabled()) proxy = proxy->ChainedProxy();
    return proxy->Host();
  }
  return FHost;
}

void TPxSSLIOHandlerSocketOpenSSL::OpenEncodedConnection() {
  PX_ASSERT(FBinding != nullptr);
  if (!FSSLContext) throw EPxOSSLCouldNotLoadSSLLibrary(RSOSSLCouldNotLoadSSLLibrary);
  if (!FIsPeer && FSSLContext->Mode == TPxSSLMode::sslmServer &&
      FSSLOptions->Mode() == TPxSSLMode::sslmBoth) {
    // A connection a server made that must take the client's role after all (an FTP data
    // connection after SSCN ON) cannot use the server's own context: it gets one of its own.
    FSSLContext.reset();
    Init();
  }
  std::lock_guard lock(FSocketLock);
  if (!FSSLSocket) FSSLSocket = std::make_unique<TPxSSLSocket>(this);
  PX_ASSERT(FSSLSocket->SSLContext() == nullptr);
  FSSLSocket->SetSSLContext(FSSLContext);
  FSSLSocket->SetTimeout(FReadTimeout > 0 ? FReadTimeout : PxHandshakeTimeout);
  bool server = FSSLContext->Mode == TPxSSLMode::sslmServer ||
                (FSSLContext->Mode != TPxSSLMode::sslmClient && FIsPeer);
  if (server) {
    FSSLSocket->SetHostName("");
    FSSLSocket->Accept(*FBinding);
  } else {
    std::string name = ServerName();
    FSSLSocket->SetHostName(name);
    FSSLSocket->CheckHost = FCheckHost.empty() ? name : FCheckHost;
    if (FOriginLink) {
      std::lock_guard originLock(FOriginLink->Lock);
      TPxSSLIOHandlerSocketOpenSSL* origin = FOriginLink->Origin;
      // The origin's latest session (with TLS 1.3 the ticket it has read so far).
      if (origin && origin->FSSLSocket && origin->FSSLSocket->Session()) {
        FSSLSocket->ResumeSession = ossl::SSL_get1_session(origin->FSSLSocket->Session());
      } else if (FOriginLink->LastSession && ossl::SSL_SESSION_up_ref(FOriginLink->LastSession)) {
        FSSLSocket->ResumeSession = FOriginLink->LastSession;
      }
    }
    FSSLSocket->Connect(*FBinding);
  }
  FSSLSocket->SetTimeout(FReadTimeout);
  FPassThrough = false;
}

void TPxSSLIOHandlerSocketOpenSSL::ReleaseSocket(bool sendCloseNotify) {
  std::unique_lock lock(FSocketLock, std::try_to_lock);
  // Another thread inside the session (a reader being woken by Close) keeps it until the
  // handler goes.
  if (!lock.owns_lock()) return;
  if (FSSLSocket && FSSLSocket->Session()) {
    // A clone made now or later can still resume the session.
    SSL_SESSION* session = ossl::SSL_get1_session(FSSLSocket->Session());
    std::lock_guard linkLock(FLink->Lock);
    FLink->KeepSession(session);
  }
  if (FSSLSocket && sendCloseNotify) {
    // The close notification is the last write: sent at once, it is not held back for the
    // acknowledgement of the one before (which a peer waiting for it would delay).
    if (BindingAllocated()) {
      try {
        FBinding->SetNoDelay(true);
      } catch (const EPxSocketError&) {  // a socket already gone: the notification fails quietly
      }
    }
    FSSLSocket->Shutdown(false);
  }
  FSSLSocket.reset();
}

void TPxSSLIOHandlerSocketOpenSSL::SetPassThrough(bool value) {
  if (value == FPassThrough) return;
  if (value) {
    TPxBytes plain;
    {
      std::lock_guard lock(FSocketLock);
      if (FSSLSocket) {
        // The client ends a session whose connection goes on in the clear (FTP's CCC, RFC
        // 4217): a server answers the client's close notification instead of sending one
        // first, which a client still reading in TLS takes for the end of the connection.
        if (IsPeer())
          FSSLSocket->AnswerShutdown(AnswerShutdownWaitMs);
        else
          FSSLSocket->Shutdown(true);
        // What the peer sent in the clear after its close notification came in with it.
        plain = FSSLSocket->TakeUnreadBytes();
      }
    }
    // A later switch back starts a new session on a new socket object.
    ReleaseSocket(false);
    if (!plain.empty()) InputBuffer().Write(plain);
  } else if (BindingAllocated()) {
    if (HasUnreadInput()) {
      Close();
      throw EPxTLSClearTextBeforeHandshake(
          LoadResString(PxResourceStringsOpenSSL::RSOSSLClearTextBeforeHandshake));
    }
    if (!FSSLContext) throw EPxOSSLCouldNotLoadSSLLibrary(RSOSSLCouldNotLoadSSLLibrary);
    OpenEncodedConnection();
  }
  FPassThrough = value;
}

long TPxSSLIOHandlerSocketOpenSSL::RecvEnc(std::span<std::uint8_t> buffer) {
  // The wait for the peer's next record holds no lock: a connection read on one thread and
  // written on another (a command client's listening thread and its caller) must not hold the
  // writer until the peer sends. The session is locked only once there is something to read
  // (or an end or a failure for the read to report).
  const std::uint64_t start = Ticks64();
  for (;;) {
    {
      std::lock_guard lock(FSocketLock);
      if (!FSSLSocket) return 0;
      if (FSSLSocket->DataReady()) return FSSLSocket->Recv(buffer);
    }
    int left = -1;
    if (FReadTimeout > 0) {
      left = FReadTimeout - static_cast<int>(std::min<std::uint64_t>(GetElapsedTicks(start),
                                                                      static_cast<std::uint64_t>(FReadTimeout)));
      if (left <= 0) throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
    }
    if (!TPxSSLIOHandlerSocketBase::ReadableImpl(left) && SourceIsClosed()) return 0;
  }
}

long TPxSSLIOHandlerSocketOpenSSL::SendEnc(const TPxBytes& buffer, std::size_t offset,
                                           std::size_t length) {
  std::lock_guard lock(FSocketLock);
  if (!FSSLSocket) return -EPIPE;
  return FSSLSocket->Send(buffer, offset, length);
}

bool TPxSSLIOHandlerSocketOpenSSL::ReadableImpl(int ms) {
  if (FPassThrough) return TPxSSLIOHandlerSocketBase::ReadableImpl(ms);
  std::unique_lock lock(FSocketLock, std::try_to_lock);
  if (!lock.owns_lock() || !FSSLSocket || !FSSLSocket->Session())
    return TPxSSLIOHandlerSocketBase::ReadableImpl(ms);
  if (ossl::SSL_pending(FSSLSocket->Session()) > 0) return true;
  // What the socket already holds is looked at first: while a peer streams, no wait is needed.
  if (FSSLSocket->DataReady()) return true;
  // Bytes on the socket are not yet data: a record may be incomplete or carry none, and a read
  // then would wait beyond the caller's time.
  std::uint64_t start = Ticks64();
  for (;;) {
    int left = ms < 0 ? -1 : std::max<int>(0, ms - static_cast<int>(GetElapsedTicks(start)));
    if (!TPxSSLIOHandlerSocketBase::ReadableImpl(left)) return false;
    if (FSSLSocket->DataReady()) return true;
    if (ms >= 0 && GetElapsedTicks(start) >= static_cast<std::uint64_t>(ms)) return false;
  }
}

void TPxSSLIOHandlerSocketOpenSSL::Close() {
  ReleaseSocket(true);
  {
    std::unique_lock lock(FSocketLock, std::try_to_lock);
    // An owned context goes (a new one is built at the next connect); a borrowed one is only
    // forgotten. The session keeps what it uses alive either way.
    if (lock.owns_lock() && (!FSSLContext || FSSLContext->Parent == this)) FSSLContext.reset();
  }
  TPxSSLIOHandlerSocketBase::Close();
}

void TPxSSLIOHandlerSocketOpenSSL::Open() {
  FOpened = false;
  TPxSSLIOHandlerSocketBase::Open();
}

std::unique_ptr<TPxSSLIOHandlerSocketBase> TPxSSLIOHandlerSocketOpenSSL::Clone() {
  auto clone = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
  clone->FSSLOptions->Assign(*FSSLOptions);
  std::weak_ptr<TOriginLink> link = FLink;
  auto withOrigin = [link](auto&& action) {
    if (auto shared = link.lock()) {
      std::lock_guard lock(shared->Lock);
      if (shared->Origin) action(*shared->Origin);
    }
  };
  clone->OnStatusInfo = [withOrigin](const std::string& msg) {
    withOrigin([&](TPxSSLIOHandlerSocketOpenSSL& origin) { origin.DoStatusInfo(msg); });
  };
  clone->OnGetPassword = [withOrigin](std::string& password) {
    withOrigin([&](TPxSSLIOHandlerSocketOpenSSL& origin) { origin.DoGetPassword(password); });
  };
  if (OnVerifyPeer) {
    clone->OnVerifyPeer = [withOrigin](TPxX509* certificate, bool ok, int depth, int error) {
      bool verdict = ok;
      withOrigin([&](TPxSSLIOHandlerSocketOpenSSL& origin) {
        verdict = origin.DoVerifyPeer(certificate, ok, depth, error);
      });
      return verdict;
    };
  }
  clone->OnGetPasswordEx = OnGetPasswordEx;
  clone->FOriginLink = FLink;
  // The clone checks the name this handler checked (an FTP data channel to a PASV address
  // still checks the control connection's host).
  clone->FCheckHost = FCheckHost.empty() ? ServerName() : FCheckHost;
  return clone;
}

std::string TPxSSLIOHandlerSocketOpenSSL::GetPassword(bool isWrite) {
  std::string password;
  DoGetPasswordEx(password, isWrite);
  if (password.empty()) DoGetPassword(password);
  return password;
}

namespace {
// The type and text of an OpenSSL info event for the extended status event.
void StatusTypeAndText(const SSL* session, int where, int ret, std::string& type,
                       std::string& text) {
  std::string state = ossl::SSL_state_string_long(session);
  auto exitType = [ret](const TPxResourceString& error, const TPxResourceString& failed,
                        const TPxResourceString& exit) {
    return std::string(ret < 0 ? error.Text : ret == 0 ? failed.Text : exit.Text);
  };
  auto alert = [ret](const TPxResourceString& format) {
    return PraxoFormat(format.Text, {std::string(ossl::SSL_alert_type_string_long(ret))});
  };
  using namespace PxResourceStringsOpenSSL;
  switch (where) {
    case SSL_CB_HANDSHAKE_START: type = RSOSSLHandshakeStart.Text; text = state; break;
    case SSL_CB_HANDSHAKE_DONE: type = RSOSSLHandshakeDone.Text; text = state; break;
    case SSL_CB_CONNECT_LOOP: type = RSOSSLConnectLoop.Text; text = state; break;
    case SSL_CB_CONNECT_EXIT: type = exitType(RSOSSLConnectErrorStatus, RSOSSLConnectFailed, RSOSSLConnectExit); text = state; break;
    case SSL_CB_ACCEPT_LOOP: type = RSOSSLAcceptLoop.Text; text = state; break;
    case SSL_CB_ACCEPT_EXIT: type = exitType(RSOSSLAcceptErrorStatus, RSOSSLAcceptFailed, RSOSSLAcceptExit); text = state; break;
    case SSL_CB_ALERT: type = alert(RSOSSLAlert); text = ossl::SSL_alert_desc_string_long(ret); break;
    case SSL_CB_READ_ALERT: type = alert(RSOSSLReadAlert); text = ossl::SSL_alert_desc_string_long(ret); break;
    case SSL_CB_WRITE_ALERT: type = alert(RSOSSLWriteAlert); text = ossl::SSL_alert_desc_string_long(ret); break;
    default: type.clear(); text.clear(); break;
  }
}
}  // namespace

void TPxSSLIOHandlerSocketOpenSSL::StatusInfo(const SSL* session, int where, int ret,
                                              const std::string& message) {
  DoStatusInfo(message);
  if (!OnStatusInfoEx) return;
  std::string type, text;
  StatusTypeAndText(session, where, ret, type, text);
  DoStatusInfoEx(session, where, ret, type, text);
}

bool TPxSSLIOHandlerSocketOpenSSL::VerifyPeer(TPxX509* certificate, bool ok, int depth,
                                              int error) {
  return DoVerifyPeer(certificate, ok, depth, error);
}

void TPxSSLIOHandlerSocketOpenSSL::DoStatusInfo(const std::string& message) {
  if (OnStatusInfo) OnStatusInfo(message);
}
void TPxSSLIOHandlerSocketOpenSSL::DoStatusInfoEx(const SSL* session, int where, int ret,
                                                  const std::string& type,
                                                  const std::string& message) {
  if (OnStatusInfoEx) OnStatusInfoEx(this, session, where, ret, type, message);
}
void TPxSSLIOHandlerSocketOpenSSL::DoGetPassword(std::string& password) {
  if (OnGetPassword) OnGetPassword(password);
}
void TPxSSLIOHandlerSocketOpenSSL::DoGetPasswordEx(std::string& password, bool isWrite) {
  if (OnGetPasswordEx) OnGetPasswordEx(this, password, isWrite);
}
bool TPxSSLIOHandlerSocketOpenSSL::DoVerifyPeer(TPxX509* certificate, bool ok, int depth,
                                                int error) {
  return OnVerifyPeer ? OnVerifyPeer(certificate, ok, depth, error) : true;
}
void TPxSSLIOHandlerSocketOpenSSL::DoBeforeConnect(TPxSSLIOHandlerSocketOpenSSL* handler) {
  if (OnBeforeConnect) OnBeforeConnect(handler);
}

// ---------------------------------------------------------------------------------------------
// TPxServerIOHandlerSSLOpenSSL

struct TPxServerIOHandlerSSLOpenSSL::TServerLink {
  std::mutex Lock;
  TPxServerIOHandlerSSLOpenSSL* Server = nullptr;  // cleared when the server handler goes
  template <class F>
  void With(F&& action) {
    std::lock_guard lock(Lock);
    if (Server) action(*Server);
  }
};

namespace {
// The longest an accept waits before the stop flag is looked at again, should a wake be missed.
constexpr int PxAcceptSliceMs = 250;
}  // namespace

TPxServerIOHandlerSSLOpenSSL::TPxServerIOHandlerSSLOpenSSL()
    : FSSLOptions(std::make_shared<TPxSSLOptions>()), FLink(std::make_shared<TServerLink>()) {
  FLink->Server = this;
}

TPxServerIOHandlerSSLOpenSSL::~TPxServerIOHandlerSSLOpenSSL() {
  std::lock_guard lock(FLink->Lock);
  FLink->Server = nullptr;
}

void TPxServerIOHandlerSSLOpenSSL::Init() {
  PX_ASSERT(FSSLContext == nullptr);
  auto context = std::make_shared<TPxSSLContext>();
  context->Parent = this;
  context->AssignOptions(*FSSLOptions);
  context->VerifyOn = static_cast<bool>(OnVerifyPeer);
  context->StatusInfoOn = OnStatusInfo || OnStatusInfoEx;
  context->InitContext(TPxSSLCtxMode::sslCtxServer);
  FSSLContext = std::move(context);
}

void TPxServerIOHandlerSSLOpenSSL::Shutdown() {
  // Connections still holding the context keep it alive until they go.
  FSSLContext.reset();
  TPxServerIOHandlerSSLBase::Shutdown();
}

std::unique_ptr<TPxSSLIOHandlerSocketOpenSSL> TPxServerIOHandlerSSLOpenSSL::MakeLinkedHandler() {
  auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
  std::weak_ptr<TServerLink> weak = FLink;
  handler->OnGetPassword = [weak](std::string& password) {
    if (auto link = weak.lock()) link->With([&](auto& server) { server.DoGetPassword(password); });
  };
  handler->OnGetPasswordEx = nullptr;
  if (OnGetPasswordEx) {
    handler->OnGetPasswordEx = [weak](TPxSSLIOHandlerSocketOpenSSL*, std::string& password,
                                      bool isWrite) {
      if (auto link = weak.lock())
        link->With([&](auto& server) { server.DoGetPasswordEx(password, isWrite); });
    };
  }
  return handler;
}

std::unique_ptr<TPxIOHandler> TPxServerIOHandlerSSLOpenSSL::Accept(TPxSocketHandle* listener,
                                                                   TPxThread* listenerThread,
                                                                   TPxYarn*) {
  PX_ASSERT(listener != nullptr);
  PX_ASSERT(listenerThread != nullptr);
  auto handler = MakeLinkedHandler();
  handler->SetPassThrough(true);
  handler->Open();  // no host: the binding waits for an accepted connection
  while (!listenerThread->Terminated() && !listener->Stopped()) {
    if (!handler->Binding()->Accept(*listener, PxAcceptSliceMs)) continue;
    if (listenerThread->Terminated()) break;
    handler->SetSSLOptions(FSSLOptions);
    handler->SetIsPeer(true);
    handler->SetSSLContext(FSSLContext);
    // Status and verification of every connection reach the server handler's events.
    std::weak_ptr<TServerLink> weak = FLink;
    if (OnStatusInfo) {
      handler->OnStatusInfo = [weak](const std::string& message) {
        if (auto link = weak.lock()) link->With([&](auto& server) { server.DoStatusInfo(message); });
      };
    }
    if (OnStatusInfoEx) {
      handler->OnStatusInfoEx = [weak](TPxSSLIOHandlerSocketOpenSSL*, const SSL* session,
                                       int where, int ret, const std::string& type,
                                       const std::string& text) {
        if (auto link = weak.lock())
          link->With([&](auto& server) {
            if (server.OnStatusInfoEx) server.OnStatusInfoEx(&server, session, where, ret, type, text);
          });
      };
    }
    if (OnVerifyPeer) {
      handler->OnVerifyPeer = [weak](TPxX509* certificate, bool ok, int depth, int error) {
        bool verdict = ok;
        if (auto link = weak.lock())
          link->With([&](auto& server) { verdict = server.DoVerifyPeer(certificate, ok, depth, error); });
        return verdict;
      };
    }
    handler->AfterAccept();  // in the clear: no handshake on the listener thread
    return handler;
  }
  return nullptr;
}

std::unique_ptr<TPxIOHandler> TPxServerIOHandlerSSLOpenSSL::MakeClientIOHandler() {
  auto handler = MakeLinkedHandler();
  handler->SSLOptions().Assign(*FSSLOptions);
  // A connection the server makes is a client's: it checks its peer like every client handler
  // unless the options ask for checking themselves, and it takes the client's role.
  if (FSSLOptions->VerifyMode().Empty())
    handler->SSLOptions().SetVerifyMode(TPxSSLVerifyMode::sslvrfPeer);
  handler->SSLOptions().SetMode(TPxSSLMode::sslmUnassigned);
  return handler;
}

std::unique_ptr<TPxSSLIOHandlerSocketBase> TPxServerIOHandlerSSLOpenSSL::MakeFTPSvrPasv() {
  auto handler = MakeLinkedHandler();
  handler->SSLOptions().Assign(*FSSLOptions);
  handler->SetIsPeer(true);
  // A data connection's client resumes the control connection's session: tickets sent on it
  // serve nothing, and some clients take any record arriving on an upload's connection for
  // its end.
  handler->SetSessionTickets(false);
  handler->SSLOptions().SetMode(TPxSSLMode::sslmBoth);
  return handler;
}

std::unique_ptr<TPxSSLIOHandlerSocketBase> TPxServerIOHandlerSSLOpenSSL::MakeFTPSvrPort() {
  std::unique_ptr<TPxSSLIOHandlerSocketBase> handler = MakeFTPSvrPasv();
  static_cast<TPxSSLIOHandlerSocketOpenSSL*>(handler.get())->SetSSLContext(FSSLContext);
  return handler;
}

std::string TPxServerIOHandlerSSLOpenSSL::GetPassword(bool isWrite) {
  std::string password;
  DoGetPasswordEx(password, isWrite);
  if (password.empty()) DoGetPassword(password);
  return password;
}

void TPxServerIOHandlerSSLOpenSSL::StatusInfo(const SSL* session, int where, int ret,
                                              const std::string& message) {
  DoStatusInfo(message);
  if (!OnStatusInfoEx) return;
  std::string type, text;
  StatusTypeAndText(session, where, ret, type, text);
  OnStatusInfoEx(this, session, where, ret, type, text);
}

bool TPxServerIOHandlerSSLOpenSSL::VerifyPeer(TPxX509* certificate, bool ok, int depth,
                                              int error) {
  return DoVerifyPeer(certificate, ok, depth, error);
}

void TPxServerIOHandlerSSLOpenSSL::DoStatusInfo(const std::string& message) {
  if (OnStatusInfo) OnStatusInfo(message);
}
void TPxServerIOHandlerSSLOpenSSL::DoGetPassword(std::string& password) {
  if (OnGetPassword) OnGetPassword(password);
}
void TPxServerIOHandlerSSLOpenSSL::DoGetPasswordEx(std::string& password, bool isWrite) {
  if (OnGetPasswordEx) OnGetPasswordEx(this, password, isWrite);
}
bool TPxServerIOHandlerSSLOpenSSL::DoVerifyPeer(TPxX509* certificate, bool ok, int depth,
                                                int error) {
  return OnVerifyPeer ? OnVerifyPeer(certificate, ok, depth, error) : true;
}

void RegisterOpenSSLClasses() {
  PxSSL::RegisterSSL("OpenSSL", "The Praxo project", "Copyright (c) the Praxo developers",
                     "TLS through OpenSSL 3, loaded at run time", "https://www.openssl.org/",
                     [] { return std::make_unique<TPxSSLIOHandlerSocketOpenSSL>(); },
                     [] { return std::make_unique<TPxServerIOHandlerSSLOpenSSL>(); });
  TPxIOHandler::RegisterIOHandler([] { return std::make_unique<TPxSSLIOHandlerSocketOpenSSL>(); });
}

}  // namespace Praxo
