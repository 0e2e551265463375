// A real crypto provider for tests: the system's libcrypto, loaded with dlopen and installed in
// the hook table for MD5, SHA-1 and the SHA-2 digests and for the SHA-2 HMACs (nothing else), so
// that the digest classes and the HMAC built over them meet the published test vectors on the
// provider's road too. The destructor puts the
// default hooks back. Loading fails the test (never skips) when the library is missing.
#pragma once

namespace PxTest {

class CryptoTestProvider {
 public:
  // With hmac false only the digests are offered: the HMAC is then built by the library.
  explicit CryptoTestProvider(bool hmac);
  ~CryptoTestProvider();
  CryptoTestProvider(const CryptoTestProvider&) = delete;
  CryptoTestProvider& operator=(const CryptoTestProvider&) = delete;

  bool Loaded() const { return FHandle != nullptr; }
  int OpenContexts() const;
  // Digest contexts given out since the program started.
  int DigestsMade() const;

 private:
  void* FHandle = nullptr;
};

}  // namespace PxTest
