#include "Protocols/tls/PxSSLOpenSSLFiles.h"

#include <array>
#include <memory>
#include <mutex>

namespace Praxo::PxSSLOpenSSL {

namespace ossl = PxSSLOpenSSLHeaders;

namespace {

struct TBioFree {
  void operator()(BIO* bio) const { ossl::BIO_free(bio); }
};
using TBioPtr = std::unique_ptr<BIO, TBioFree>;

// OpenSSL's legacy provider (with the default one, which an explicit load would otherwise
// displace), loaded once for the process when a legacy PKCS#12 bundle needs it.
bool LoadLegacyProvider() {
  static std::mutex lock;
  static bool loaded = false;
  // Kept for the life of the process (OpenSSL releases them at its exit clean-up).
  static OSSL_PROVIDER* legacy = nullptr;
  static OSSL_PROVIDER* standard = nullptr;
  std::lock_guard guard(lock);
  if (!loaded) {
    if (!legacy) legacy = ossl::OSSL_PROVIDER_load(nullptr, "legacy");
    if (legacy && !standard) standard = ossl::OSSL_PROVIDER_load(nullptr, "default");
    loaded = legacy && standard;
    // Newly available algorithms (MD4 among them) are fetched again.
    if (loaded) ossl::ResetCryptoProviders();
  }
  return loaded;
}

// The parts of a PKCS#12 bundle; the pass phrase comes from the context's password callback.
struct TPKCS12Parts {
  EVP_PKEY* Key = nullptr;
  X509* Certificate = nullptr;
  STACK_OF(X509)* CA = nullptr;
  ~TPKCS12Parts() {
    if (Key) ossl::EVP_PKEY_free(Key);
    if (Certificate) ossl::X509_free(Certificate);
    if (CA)
      ossl::OPENSSL_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(CA),
                                reinterpret_cast<void (*)(void*)>(ossl::X509_free));
  }
};

bool ParsePKCS12(SSL_CTX* context, const std::string& fileName, TPKCS12Parts& parts) {
  std::array<char, 129> password{};
  if (pem_password_cb* callback = ossl::SSL_CTX_get_default_passwd_cb(context))
    callback(password.data(), 128, 0, ossl::SSL_CTX_get_default_passwd_cb_userdata(context));
  bool parsed = false;
  for (int attempt = 0; attempt < 2 && !parsed; ++attempt) {
    TBioPtr bio(ossl::BIO_new_file(fileName.c_str(), "rb"));
    if (!bio) break;
    PKCS12* p12 = ossl::d2i_PKCS12_bio(bio.get(), nullptr);
    if (!p12) break;
    parsed = ossl::PKCS12_parse(p12, password.data(), &parts.Key, &parts.Certificate,
                                &parts.CA) == 1;
    ossl::PKCS12_free(p12);
    // A wrong pass phrase fails the MAC check before any decryption; only an algorithm that
    // could not be fetched is worth a second reading with the legacy provider.
    if (parsed || attempt > 0) break;
    unsigned long error = ossl::ERR_peek_last_error();
    if (::ERR_GET_REASON(error) != ERR_R_UNSUPPORTED &&
        ::ERR_GET_REASON(error) != EVP_R_UNSUPPORTED_ALGORITHM &&
        ::ERR_GET_REASON(error) != ERR_R_FETCH_FAILED)
      break;
    if (!LoadLegacyProvider()) break;
    ossl::ERR_clear_error();
  }
  std::fill(password.begin(), password.end(), '\0');
  return parsed;
}

}  // namespace

int UseKeyFile(SSL_CTX* context, const std::string& fileName, int type) {
  return ossl::SSL_CTX_use_PrivateKey_file(context, fileName.c_str(), type);
}

int UseCertFile(SSL_CTX* context, const std::string& fileName, int type) {
  return ossl::SSL_CTX_use_certificate_file(context, fileName.c_str(), type);
}

int UseCertChainFile(SSL_CTX* context, const std::string& fileName) {
  ossl::ERR_clear_error();
  return ossl::SSL_CTX_use_certificate_chain_file(context, fileName.c_str());
}

int UsePKCS12Key(SSL_CTX* context, const std::string& fileName) {
  TPKCS12Parts parts;
  if (!ParsePKCS12(context, fileName, parts) || !parts.Key) return 0;
  return ossl::SSL_CTX_use_PrivateKey(context, parts.Key);
}

int UsePKCS12Cert(SSL_CTX* context, const std::string& fileName) {
  TPKCS12Parts parts;
  if (!ParsePKCS12(context, fileName, parts) || !parts.Certificate) return 0;
  int result = ossl::SSL_CTX_use_certificate(context, parts.Certificate);
  if (result > 0 && parts.CA) {
    auto* stack = reinterpret_cast<OPENSSL_STACK*>(parts.CA);
    // The chain takes each CA certificate over.
    while (ossl::OPENSSL_sk_num(stack) > 0) {
      auto* ca = static_cast<X509*>(ossl::OPENSSL_sk_pop(stack));
      if (ossl::SSL_CTX_ctrl(context, SSL_CTRL_CHAIN_CERT, 0, ca) != 1) {
        ossl::X509_free(ca);
        result = 0;
      }
    }
  }
  return result;
}

int UseDHParamsFile(SSL_CTX* context, const std::string& fileName, int type) {
  if (type != SSL_FILETYPE_PEM) {
    ossl::ERR_new();
    ossl::ERR_set_debug(OPENSSL_FILE, OPENSSL_LINE, OPENSSL_FUNC);
    ossl::ERR_set_error(ERR_LIB_SSL, SSL_R_BAD_SSL_FILETYPE, nullptr);
    return 0;
  }
  TBioPtr bio(ossl::BIO_new_file(fileName.c_str(), "r"));
  if (!bio) return 0;
  EVP_PKEY* dh = ossl::PEM_read_bio_Parameters(bio.get(), nullptr);
  if (!dh) return 0;
  int result = ossl::SSL_CTX_set0_tmp_dh_pkey(context, dh);  // takes the key over on success
  if (result != 1) ossl::EVP_PKEY_free(dh);
  return result;
}

STACK_OF(X509_NAME) * ReadClientCAFile(const std::string& fileName) {
  STACK_OF(X509_NAME)* names = ossl::SSL_load_client_CA_file(fileName.c_str());
  if (names) ossl::ERR_clear_error();  // the end-of-data entry of the PEM reader
  return names;
}

int StoreLoadLocations(X509_STORE* store, const std::string& fileName,
                       const std::string& directory) {
  if (fileName.empty() && directory.empty()) return 0;
  if (!fileName.empty()) {
    X509_LOOKUP* lookup = ossl::X509_STORE_add_lookup(store, ossl::X509_LOOKUP_file());
    if (!lookup || LoadCertsAndCrlsFromFile(lookup, fileName, X509_FILETYPE_PEM) == 0) return 0;
  }
  if (!directory.empty() &&
      ossl::X509_STORE_load_locations(store, nullptr, directory.c_str()) != 1)
    return 0;
  return 1;
}

int CtxLoadVerifyLocations(SSL_CTX* context, const std::string& fileName,
                           const std::string& directory) {
  return StoreLoadLocations(ossl::SSL_CTX_get_cert_store(context), fileName, directory);
}

int LoadCertsFromFile(X509_LOOKUP* lookup, const std::string& fileName, int type) {
  if (fileName.empty()) return 1;
  return ossl::X509_load_cert_file(lookup, fileName.c_str(), type);
}

int LoadCertsAndCrlsFromFile(X509_LOOKUP* lookup, const std::string& fileName, int type) {
  if (type != X509_FILETYPE_PEM) return LoadCertsFromFile(lookup, fileName, type);
  return ossl::X509_load_cert_crl_file(lookup, fileName.c_str(), type);
}

}  // namespace Praxo::PxSSLOpenSSL
