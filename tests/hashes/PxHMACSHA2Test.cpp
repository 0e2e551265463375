// The SHA-2 digests and HMACs with a real provider in the hook table (the system's libcrypto):
// RFC 4231 on both paths, the HMAC built here over the provider's digest and the provider's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CryptoTestProvider.h"
#include "Protocols/hashes/PxHMACMD5.h"
#include "Protocols/hashes/PxHMACSHA1.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/hashes/PxHashSHA.h"

#include "HMACTestUtil.h"

namespace Praxo {
namespace {

using HMACTest::Bytes;
using HMACTest::Hex;
using HMACTest::Repeat;

// The parameter says whether the provider offers its own HMAC; with false, the HMAC is built from
// the provider's digests.
class SHA2Paths : public ::testing::TestWithParam<bool> {};

// The last argument names the two runs, so a failure shows which path it came from.
INSTANTIATE_TEST_SUITE_P(HMAC, SHA2Paths, ::testing::Values(false, true), [](const auto& info) {
  return info.param ? "ProviderHMAC" : "LocalHMAC";
});

// Row i of the keys, the data and the expected values belongs to case i + 1, and the four columns
// follow the order of the hmacs array. Both paths must give the same values.
TEST_P(SHA2Paths, RFC4231TestCases) {
  // Must stand before any hashing, because the SHA-2 classes have no digest of their own to fall
  // back on.
  PxTest::CryptoTestProvider provider(GetParam());
  ASSERT_TRUE(provider.Loaded()) << "libcrypto.so.3 could not be loaded";
  TPxBytes key25;
  // Gives the bytes 0x01 to 0x19.
  for (int i = 1; i <= 25; ++i) key25.push_back(static_cast<std::uint8_t>(i));
  // The 131-byte keys exceed the block size of all four digests, 64 bytes for SHA-224 and SHA-256
  // and 128 for SHA-384 and SHA-512, so each HMAC has to hash the key first. The other keys fit
  // into a block and are only padded.
  const TPxBytes keys[] = {Repeat(0x0b, 20), Bytes("Jefe"),     Repeat(0xaa, 20), key25,
                           Repeat(0x0c, 20), Repeat(0xaa, 131), Repeat(0xaa, 131)};
  const TPxBytes data[] = {
      Bytes("Hi There"),
      Bytes("what do ya want for nothing?"),
      Repeat(0xdd, 50),
      Repeat(0xcd, 50),
      Bytes("Test With Truncation"),
      Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
      Bytes("This is a test using a larger than block-size key and a larger than block-size data. "
            "The key needs to be hashed before being used by the HMAC algorithm.")};
  // SHA-224, SHA-256, SHA-384, SHA-512; case 5 truncated to 128 bits.
  const char* expected[7][4] = {
      {"896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2f"
       "a9cb6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea"
       "3f4e4be9d914eeb61f1702e696c203a126854"},
      {"a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab"
       "21649",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f"
       "0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {"7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea",
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a"
       "34f27",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e6"
       "7c807b946a337bee8942674278859e13292fb"},
      {"6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a",
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c67"
       "4cffb",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc57"
       "88063a5f19741120c4f2de2adebeb10a298dd"},
      {"0e2aea68a90c8d37c988bcdb9fca6fa8", "a3b6167473100ee06e0c796c2955552b",
       "3abf34c3503b2a23a46efc619baef897", "415fad6271580a531d4179bc891d87a6"},
      {"95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f"
       "44952",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6"
       "a1e5295e64f73f63f0aec8b915a985d786598"},
      {"3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c4"
       "6523e",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e"
       "4de15134676fb6de0446065c97440fa8c6a58"},
  };
  for (int i = 0; i < 7; ++i) {
    // New objects for each case keep a key from carrying over to the next one.
    std::unique_ptr<TPxHMAC> hmacs[] = {
        std::make_unique<TPxHMACSHA224>(), std::make_unique<TPxHMACSHA256>(),
        std::make_unique<TPxHMACSHA384>(), std::make_unique<TPxHMACSHA512>()};
    for (int a = 0; a < 4; ++a) {
      hmacs[a]->SetKey(keys[i]);
      // For case 5 (i == 4) the result is cut to 16 bytes, which gives the 32 hexadecimal digits
      // in its row; -1 keeps the full length. Hex writes lower case, as the table does.
      EXPECT_EQ(Hex(hmacs[a]->HashValue(data[i], i == 4 ? 16 : -1)), expected[i][a])
          << "case " << i + 1 << " " << hmacs[a]->HashName();
    }
  }
  // Covers both paths, since digest and HMAC contexts share this count.
  EXPECT_EQ(provider.OpenContexts(), 0);
}

// Calls the digest classes directly, without an HMAC around them. HashStringAsHex writes upper
// case, unlike the Hex helper used for the HMAC values.
TEST(SHA2Provider, DigestsThroughTheProvider) {
  PxTest::CryptoTestProvider provider(false);
  ASSERT_TRUE(provider.Loaded()) << "libcrypto.so.3 could not be loaded";
  EXPECT_TRUE(TPxHashSHA256::IsAvailable());
  EXPECT_EQ(TPxHashSHA224().HashStringAsHex("abc"),
            "23097D223405D8228642A477BDA255B32AADBCE4BDA0B3F7E36C9DA7");
  EXPECT_EQ(TPxHashSHA256().HashStringAsHex("abc"),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  // The empty message shows that a digest is right even when there is no data to feed.
  EXPECT_EQ(TPxHashSHA384().HashStringAsHex(""),
            "38B060A751AC96384CD9327EB1B1E36A21FDB71114BE07434C0CC7BF63F6E1DA274EDEBFE76F65FBD51AD2"
            "F14898B95B");
  EXPECT_EQ(TPxHashSHA512().HashStringAsHex("abc"),
            "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C"
            "23A3FEEBBD"
            "454D4423643CE80E2A9AC94FA54CA49F");
  EXPECT_EQ(provider.OpenContexts(), 0);
}

// MD5 and SHA-1 also have native code that gives the same values, so correct results alone would
// not show which side computed them; the count of contexts made does.
TEST(SHA2Provider, NativeDigestsGiveWayToARealProvider) {
  // 5000 bytes are 78 full 64-byte blocks and a rest of 8, so the comparison covers many blocks
  // and the final padding.
  const std::string longText(5000, 'a');
  // Computed before the provider is installed, so this value comes from the native code and can be
  // compared with the provider's below.
  const std::string nativeSHA1 = TPxHashSHA1().HashStringAsHex(longText);
  PxTest::CryptoTestProvider provider(false);
  ASSERT_TRUE(provider.Loaded()) << "libcrypto.so.3 could not be loaded";
  ASSERT_TRUE(TPxHashMessageDigest5::IsAvailable());
  // The counter runs for the whole program and earlier tests may have raised it, so only the
  // difference is used.
  int before = provider.DigestsMade();
  TPxHashMessageDigest5 md5;
  TPxHashSHA1 sha1;
  EXPECT_EQ(md5.HashStringAsHex(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(md5.HashStringAsHex("message digest"), "F96B697D7CB7938D525A2F31AAF161D0");
  EXPECT_EQ(sha1.HashStringAsHex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(sha1.HashStringAsHex(longText), nativeSHA1);
  // HMAC-MD5 and HMAC-SHA1 over the provider's digests (RFC 2202 case 2).
  TPxHMACMD5 hmacMD5;
  hmacMD5.SetKey(Bytes("Jefe"));
  EXPECT_EQ(Hex(hmacMD5.HashValue(Bytes("what do ya want for nothing?"))),
            "750c783e6ab0b503eaa86e310a5db738");
  TPxHMACSHA1 hmacSHA1;
  hmacSHA1.SetKey(Bytes("Jefe"));
  EXPECT_EQ(Hex(hmacSHA1.HashValue(Bytes("what do ya want for nothing?"))),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  // Four direct hashes make four contexts, and each of the two HMACs adds an inner and an outer
  // digest: 4 + 2 * 2 = 8. The key "Jefe" is shorter than a block and needs no digest of its own;
  // a key over 64 bytes would add one per HMAC. Any hash falling back to native code would lower
  // the number.
  EXPECT_EQ(provider.DigestsMade() - before, 8);
  EXPECT_EQ(provider.OpenContexts(), 0);
}

}  // namespace
}  // namespace Praxo
