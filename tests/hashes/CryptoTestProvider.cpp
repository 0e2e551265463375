/*
 * Loads libcrypto at run time, binds the functions it needs into one table and installs hooks that
 * create, feed and finish contexts through that table. A context travels through the hooks as an
 * opaque pointer to a TContext, from one of the creating functions through any number of updates
 * to a single Final. The table and the counters belong to the whole program, not to one provider
 * object.
 */
#include "CryptoTestProvider.h"

#include <dlfcn.h>

#include <atomic>

#include "Protocols/hashes/PxFIPS.h"

namespace PxTest {

namespace F = Praxo::PxFIPS;
using Praxo::TPxBytes;

namespace {

// The few entry points used, bound by name.
struct TCrypto {
  // The library's own handle types are written as void*, so its headers are not needed; the
  // signatures must otherwise match the library's.
  void* (*EVP_get_digestbyname)(const char*);
  void* (*EVP_MD_CTX_new)();
  void (*EVP_MD_CTX_free)(void*);
  int (*EVP_DigestInit_ex)(void*, const void*, void*);
  int (*EVP_DigestUpdate)(void*, const void*, std::size_t);
  int (*EVP_DigestFinal_ex)(void*, unsigned char*, unsigned int*);
  void* (*HMAC_CTX_new)();
  void (*HMAC_CTX_free)(void*);
  int (*HMAC_Init_ex)(void*, const void*, int, const void*, void*);
  int (*HMAC_Update)(void*, const unsigned char*, std::size_t);
  int (*HMAC_Final)(void*, unsigned char*, unsigned int*);
} GCrypto;

// Counts digest and HMAC contexts not yet finished, while GCreated counts digests only and never
// goes down.
std::atomic<int> GOpen{0};
std::atomic<int> GCreated{0};

// Update and Final serve both the digest and the HMAC hooks, so each context records which family
// of calls its pointer belongs to.
struct TContext {
  bool Hmac;
  void* Ctx;
};

F::TPxHashContext NewDigest(const char* name) {
  void* ctx = GCrypto.EVP_MD_CTX_new();
  GCrypto.EVP_DigestInit_ex(ctx, GCrypto.EVP_get_digestbyname(name), nullptr);
  GOpen++;
  GCreated++;
  return new TContext{false, ctx};
}

// The key is taken in during initialisation, so the caller's bytes need not outlive this call.
F::TPxHashContext NewHMAC(const char* name, const TPxBytes& key) {
  void* ctx = GCrypto.HMAC_CTX_new();
  GCrypto.HMAC_Init_ex(ctx, key.data(), static_cast<int>(key.size()),
                       GCrypto.EVP_get_digestbyname(name), nullptr);
  GOpen++;
  return new TContext{true, ctx};
}

void Update(F::TPxHashContext context, const TPxBytes& input) {
  auto* c = static_cast<TContext*>(context);
  if (c->Hmac) {
    GCrypto.HMAC_Update(c->Ctx, input.data(), input.size());
  } else {
    GCrypto.EVP_DigestUpdate(c->Ctx, input.data(), input.size());
  }
}

// Ends the context and frees it, so it must be called once per context and the pointer is dead
// afterwards. No other function here releases one, so an abandoned computation has to come through
// here too.
TPxBytes Final(F::TPxHashContext context) {
  auto* c = static_cast<TContext*>(context);
  // 64 bytes hold SHA-512, the longest digest offered; the library reports the real length, 32 for
  // SHA-256, and the result is cut to it.
  TPxBytes result(64);
  unsigned int size = 0;
  if (c->Hmac) {
    GCrypto.HMAC_Final(c->Ctx, result.data(), &size);
    GCrypto.HMAC_CTX_free(c->Ctx);
  } else {
    GCrypto.EVP_DigestFinal_ex(c->Ctx, result.data(), &size);
    GCrypto.EVP_MD_CTX_free(c->Ctx);
  }
  delete c;
  GOpen--;
  result.resize(size);
  return result;
}

// T is deduced from the table field, so the cast takes that field's exact function type. A missing
// symbol gives false, which ends the chain of && in the constructor.
template <class T>
bool Bind(void* handle, T& entry, const char* name) {
  entry = reinterpret_cast<T>(dlsym(handle, name));
  return entry != nullptr;
}

}  // namespace

CryptoTestProvider::CryptoTestProvider(bool hmac) {
  void* handle = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  // FHandle stays null, so Loaded() reports false and no hook has been touched.
  if (!handle) return;
  bool ok = Bind(handle, GCrypto.EVP_get_digestbyname, "EVP_get_digestbyname") &&
            Bind(handle, GCrypto.EVP_MD_CTX_new, "EVP_MD_CTX_new") &&
            Bind(handle, GCrypto.EVP_MD_CTX_free, "EVP_MD_CTX_free") &&
            Bind(handle, GCrypto.EVP_DigestInit_ex, "EVP_DigestInit_ex") &&
            Bind(handle, GCrypto.EVP_DigestUpdate, "EVP_DigestUpdate") &&
            Bind(handle, GCrypto.EVP_DigestFinal_ex, "EVP_DigestFinal_ex") &&
            Bind(handle, GCrypto.HMAC_CTX_new, "HMAC_CTX_new") &&
            Bind(handle, GCrypto.HMAC_CTX_free, "HMAC_CTX_free") &&
            Bind(handle, GCrypto.HMAC_Init_ex, "HMAC_Init_ex") &&
            Bind(handle, GCrypto.HMAC_Update, "HMAC_Update") &&
            Bind(handle, GCrypto.HMAC_Final, "HMAC_Final");
  // The hooks are set only once every function is bound, so a partly filled table is never called
  // through them.
  if (!ok) {
    dlclose(handle);
    return;
  }
  FHandle = handle;
  F::IsHashingIntfAvail = [] { return true; };
  F::IsMD5HashIntfAvail = [] { return true; };
  F::IsSHA1HashIntfAvail = [] { return true; };
  F::GetMD5HashInst = [] { return NewDigest("MD5"); };
  F::GetSHA1HashInst = [] { return NewDigest("SHA1"); };
  F::IsSHA224HashIntfAvail = [] { return true; };
  F::IsSHA256HashIntfAvail = [] { return true; };
  F::IsSHA384HashIntfAvail = [] { return true; };
  F::IsSHA512HashIntfAvail = [] { return true; };
  F::GetSHA224HashInst = [] { return NewDigest("SHA224"); };
  F::GetSHA256HashInst = [] { return NewDigest("SHA256"); };
  F::GetSHA384HashInst = [] { return NewDigest("SHA384"); };
  F::GetSHA512HashInst = [] { return NewDigest("SHA512"); };
  F::UpdateHashInst = Update;
  F::FinalHashInst = Final;
  if (hmac) {
    F::IsHMACAvail = [] { return true; };
    F::IsHMACSHA224Avail = [] { return true; };
    F::IsHMACSHA256Avail = [] { return true; };
    F::IsHMACSHA384Avail = [] { return true; };
    F::IsHMACSHA512Avail = [] { return true; };
    F::GetHMACSHA224HashInst = [](const TPxBytes& key) { return NewHMAC("SHA224", key); };
    F::GetHMACSHA256HashInst = [](const TPxBytes& key) { return NewHMAC("SHA256", key); };
    F::GetHMACSHA384HashInst = [](const TPxBytes& key) { return NewHMAC("SHA384", key); };
    F::GetHMACSHA512HashInst = [](const TPxBytes& key) { return NewHMAC("SHA512", key); };
    F::UpdateHMACInst = Update;
    F::FinalHMACInst = Final;
  }
}

CryptoTestProvider::~CryptoTestProvider() {
  // Contexts must be finished before this point, as Final is reached through the hooks.
  F::InstallDefaultHooks();
  // libcrypto stays loaded: it cleans up at exit and must not be unloaded before.
}

int CryptoTestProvider::OpenContexts() const {
  return GOpen.load();
}

int CryptoTestProvider::DigestsMade() const {
  return GCreated.load();
}

}  // namespace PxTest
