// A real crypto provider for tests: the system's libcrypto, loaded with dlopen and installed in
// the hook table for the SHA-2 digests and their HMACs (and nothing else), so that the SHA-2
// classes and the HMAC built over them meet the published test vectors. The destructor puts the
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

 private:
  void* FHandle = nullptr;
};

}  // namespace PxTest
