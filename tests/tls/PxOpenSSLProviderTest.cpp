// The OpenSSL crypto providers in the hash hook table: availability before and after loading,
// RFC 4231 and agreement with Python's hashlib/hmac, MD5/SHA-1 against the native digests, and
// FIPS mode without a FIPS module.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "PxTestProcess.h"
#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxHMACSHA1.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/hashes/PxHashSHA.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"

namespace Praxo {
namespace {

std::string Hex(const TPxBytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

TPxBytes Bytes(std::string_view text) {
  return TPxBytes(text.begin(), text.end());
}

class OpenSSLProviders : public ::testing::Test {
 protected:
  void SetUp() override {
    PxProtocolsPackage::Startup();
    PxSSLOpenSSLHeaders::InstallCryptoProviders();
  }
};

TEST_F(OpenSSLProviders, NothingIsAvailableUntilOpenSSLIsLoaded) {
  PxSSLOpenSSL::UnLoadOpenSSLLibrary();
  EXPECT_FALSE(PxFIPS::IsHashingIntfAvail());
  EXPECT_FALSE(PxFIPS::IsSHA256HashIntfAvail());
  EXPECT_FALSE(PxFIPS::IsHMACAvail());
  EXPECT_FALSE(PxFIPS::GetFIPSMode());
  EXPECT_FALSE(TPxHashSHA512::IsAvailable());
  // The native digests stay in use.
  EXPECT_EQ(TPxHashSHA1().HashStringAsHex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST_F(OpenSSLProviders, DigestsAndHMACsAgreeWithPython) {
  ASSERT_TRUE(PxSSLOpenSSL::LoadOpenSSLLibrary());
  EXPECT_FALSE(PxFIPS::IsMD2HashIntfAvail());
  std::mt19937 random(20261226);
  PxTest::TempDir dir;
  std::string script =
      "import hashlib, hmac, sys\n"
      "for path in sys.argv[1:]:\n"
      "    data = open(path, 'rb').read()\n"
      "    key = data[:37]\n"
      "    out = []\n"
      "    for n in ('sha224', 'sha256', 'sha384', 'sha512'):\n"
      "        out.append(hashlib.new(n, data).hexdigest())\n"
      "        out.append(hmac.new(key, data, n).hexdigest())\n"
      "    print(' '.join(out))\n";
  const std::size_t sizes[] = {0, 1, 55, 64, 1000, 200000};
  std::vector<TPxBytes> inputs;
  std::vector<std::string> args;
  for (std::size_t size : sizes) {
    TPxBytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    std::string path = dir.File("in" + std::to_string(size));
    PxTest::WriteFile(path, std::string(data.begin(), data.end()));
    inputs.push_back(std::move(data));
    args.push_back(path);
  }
  PxTest::ProcessResult python = PxTest::RunPython(script, args);
  ASSERT_EQ(python.ExitCode, 0) << python.Err;
  std::istringstream lines(python.Out);
  for (const TPxBytes& data : inputs) {
    TPxBytes key(data.begin(), data.begin() + static_cast<long>(std::min<std::size_t>(37, data.size())));
    std::string ours;
    std::unique_ptr<TPxHash> hashes[] = {
        std::make_unique<TPxHashSHA224>(), std::make_unique<TPxHashSHA256>(),
        std::make_unique<TPxHashSHA384>(), std::make_unique<TPxHashSHA512>()};
    std::unique_ptr<TPxHMAC> hmacs[] = {
        std::make_unique<TPxHMACSHA224>(), std::make_unique<TPxHMACSHA256>(),
        std::make_unique<TPxHMACSHA384>(), std::make_unique<TPxHMACSHA512>()};
    for (int a = 0; a < 4; ++a) {
      if (a) ours += ' ';
      ours += Hex(hashes[a]->HashBytes(data)) + ' ';
      if (key.empty()) {
        // The class picks a random key for an empty one; the hook itself takes an empty key.
        PxFIPS::TPxHashContext (*makers[])(const TPxBytes&) = {
            PxFIPS::GetHMACSHA224HashInst, PxFIPS::GetHMACSHA256HashInst,
            PxFIPS::GetHMACSHA384HashInst, PxFIPS::GetHMACSHA512HashInst};
        PxFIPS::TPxHashContext context = makers[a](key);
        PxFIPS::UpdateHMACInst(context, data);
        ours += Hex(PxFIPS::FinalHMACInst(context));
      } else {
        hmacs[a]->SetKey(key);
        ours += Hex(hmacs[a]->HashValue(data));
      }
    }
    std::string theirs;
    std::getline(lines, theirs);
    EXPECT_EQ(ours, theirs) << "size " << data.size();
  }
}

TEST_F(OpenSSLProviders, RFC4231ThroughTheProvider) {
  ASSERT_TRUE(PxSSLOpenSSL::LoadOpenSSLLibrary());
  ASSERT_TRUE(PxFIPS::IsHMACAvail());
  // Cases 2 (short key) and 6 (key longer than the block).
  struct Case {
    TPxBytes Key;
    TPxBytes Data;
    const char* SHA224;
    const char* SHA512;
  };
  const Case cases[] = {
      {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f"
       "0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {TPxBytes(131, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6"
       "a1e5295e64f73f63f0aec8b915a985d786598"},
  };
  for (const Case& c : cases) {
    TPxHMACSHA224 sha224;
    sha224.SetKey(c.Key);
    EXPECT_EQ(Hex(sha224.HashValue(c.Data)), c.SHA224);
    TPxHMACSHA512 sha512;
    sha512.SetKey(c.Key);
    EXPECT_EQ(Hex(sha512.HashValue(c.Data)), c.SHA512);
  }
  // HMAC-SHA1 with an empty key through the hook: 20 bytes (RFC 2202 has no such case; the
  // value is that of every HMAC implementation).
  PxFIPS::TPxHashContext context = PxFIPS::GetHMACSHA1HashInst({});
  PxFIPS::UpdateHMACInst(context, {});
  EXPECT_EQ(Hex(PxFIPS::FinalHMACInst(context)), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

TEST_F(OpenSSLProviders, MD5AndSHA1EqualTheNativeDigests) {
  const std::string text(100000, 'x');
  PxFIPS::InstallDefaultHooks();
  std::string nativeMD5 = TPxHashMessageDigest5().HashStringAsHex(text);
  std::string nativeSHA1 = TPxHashSHA1().HashStringAsHex(text);
  std::string nativeMD4 = TPxHashMessageDigest4().HashStringAsHex(text);
  PxSSLOpenSSLHeaders::InstallCryptoProviders();
  ASSERT_TRUE(PxSSLOpenSSL::LoadOpenSSLLibrary());
  ASSERT_TRUE(PxFIPS::IsMD5HashIntfAvail());
  ASSERT_TRUE(PxFIPS::IsSHA1HashIntfAvail());
  EXPECT_EQ(TPxHashMessageDigest5().HashStringAsHex(text), nativeMD5);
  EXPECT_EQ(TPxHashSHA1().HashStringAsHex(text), nativeSHA1);
  // MD4 lives in OpenSSL's legacy provider, which is not loaded: the native MD4 answers.
  EXPECT_FALSE(PxFIPS::IsMD4HashIntfAvail());
  EXPECT_EQ(TPxHashMessageDigest4().HashStringAsHex(text), nativeMD4);
}

TEST_F(OpenSSLProviders, FIPSModeWithoutAFIPSModule) {
  ASSERT_TRUE(PxSSLOpenSSL::LoadOpenSSLLibrary());
  EXPECT_FALSE(PxFIPS::GetFIPSMode());
  EXPECT_FALSE(PxFIPS::SetFIPSMode(true));
  EXPECT_FALSE(PxFIPS::GetFIPSMode());
  EXPECT_NO_THROW(PxFIPS::CheckMD5Permitted());
  EXPECT_TRUE(PxFIPS::SetFIPSMode(false));
  EXPECT_EQ(TPxHashSHA256().HashStringAsHex("abc"),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

}  // namespace
}  // namespace Praxo
