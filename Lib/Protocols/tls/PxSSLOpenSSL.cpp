#include "Protocols/tls/PxSSLOpenSSL.h"

#include <mutex>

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
