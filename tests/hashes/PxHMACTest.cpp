/*
 * Checks the HMAC classes against published vectors, against Python's hmac module and against a
 * fake crypto provider. A calculation sets a key with SetKey and then calls HashValue, optionally
 * with an output length; Key shows afterwards which key was really used. MD5 and SHA-1 work here
 * with no provider, while the SHA-2 variants need one that offers either the digest or the whole
 * HMAC. The provider tests therefore declare the fake before they create an HMAC object.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "FakeProvider.h"
#include "Protocols/hashes/PxHMACMD5.h"
#include "Protocols/hashes/PxHMACSHA1.h"
#include "Protocols/hashes/PxHashSHA.h"
#include "PxTestProcess.h"

#include "HMACTestUtil.h"

namespace Praxo {
namespace {

using HMACTest::Bytes;
using HMACTest::Hex;
using HMACTest::Repeat;

TEST(PxHMAC, RFC2202TestCases) {
  // The bytes 0x01 to 0x19, used as the key for both digests in the fourth case.
  TPxBytes key25;
  for (int i = 1; i <= 25; ++i) key25.push_back(static_cast<std::uint8_t>(i));
  // Two key fields, because several cases use a key as long as the digest: 16 bytes for MD5 and 20
  // for SHA-1. The 80-byte keys exceed the 64-byte block and so take the path that hashes the key
  // first.
  struct Case {
    TPxBytes KeyMD5, KeySHA1, Data;
    const char* MD5;
    const char* SHA1;
  } cases[] = {
      {Repeat(0x0b, 16), Repeat(0x0b, 20), Bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d",
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Bytes("Jefe"), Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "750c783e6ab0b503eaa86e310a5db738", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Repeat(0xaa, 16), Repeat(0xaa, 20), Repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6",
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key25, key25, Repeat(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79",
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Repeat(0x0c, 16), Repeat(0x0c, 20), Bytes("Test With Truncation"),
       "56461ef2342edc00f9bab995690efd4c", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {Repeat(0xaa, 80), Repeat(0xaa, 80),
       Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Repeat(0xaa, 80), Repeat(0xaa, 80),
       Bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : cases) {
    TPxHMACMD5 md5;
    md5.SetKey(c.KeyMD5);
    EXPECT_EQ(Hex(md5.HashValue(c.Data)), c.MD5);
    TPxHMACSHA1 sha1;
    sha1.SetKey(c.KeySHA1);
    EXPECT_EQ(Hex(sha1.HashValue(c.Data)), c.SHA1);
  }
  // Case 5 truncated to 96 bits.
  TPxHMACMD5 md5;
  md5.SetKey(Repeat(0x0c, 16));
  // 12 bytes give 24 hex digits, the leading part of the full MD5 code in the fifth case.
  EXPECT_EQ(Hex(md5.HashValue(Bytes("Test With Truncation"), 12)), "56461ef2342edc00f9bab995");
  EXPECT_EQ(md5.HashName(), "MD5");
  EXPECT_EQ(md5.HashSize(), 16);
  EXPECT_EQ(md5.BlockSize(), 64);
}

// Random keys (1 to 200 bytes, so also longer than the block) and messages (0 to 300 bytes)
// against Python's hmac, in one Python run.
TEST(PxHMAC, RandomKeysAndMessagesAgreeWithPython) {
  std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 generator(seed);
  std::string input;
  std::vector<std::pair<TPxBytes, TPxBytes>> cases;
  for (int i = 0; i < 200; ++i) {
    // The key has at least one byte because an empty one would be replaced by a random key, which
    // Python could not reproduce. The message may be empty.
    TPxBytes key(1 + generator() % 200), message(generator() % 301);
    for (auto& b : key) b = static_cast<std::uint8_t>(generator());
    for (auto& b : message) b = static_cast<std::uint8_t>(generator());
    // One case per line. An empty message still leaves the blank, so Python's split yields two
    // parts, and fromhex skips the newline at the end. The hex text must be taken before the
    // vectors are moved away below.
    input += Hex(key) + " " + Hex(message) + "\n";
    cases.emplace_back(std::move(key), std::move(message));
  }
  PxTest::ProcessResult python = PxTest::RunPython(R"(
import hmac, sys
for line in sys.stdin:
    key, message = (bytes.fromhex(x) for x in line.split(' '))
    print(hmac.new(key, message, 'md5').hexdigest(), hmac.new(key, message, 'sha1').hexdigest())
)",
                                                   {}, input);
  // Stops here if Python failed; otherwise every comparison would run against empty strings and
  // hide the cause.
  ASSERT_EQ(python.ExitCode, 0) << python.Err;
  std::istringstream expected(python.Out);
  for (const auto& [key, message] : cases) {
    std::string md5Expected, sha1Expected;
    // Results come back in input order, MD5 before SHA-1, as the script prints them.
    expected >> md5Expected >> sha1Expected;
    TPxHMACMD5 md5;
    TPxHMACSHA1 sha1;
    md5.SetKey(key);
    sha1.SetKey(key);
    ASSERT_EQ(Hex(md5.HashValue(message)), md5Expected) << Hex(key) << " " << Hex(message);
    ASSERT_EQ(Hex(sha1.HashValue(message)), sha1Expected) << Hex(key) << " " << Hex(message);
  }
}

TEST(PxHMAC, KeysAreGeneratedAndShortened) {
  // An empty key becomes a random key of HashSize bytes, kept in Key.
  TPxHMACSHA1 first, second;
  TPxBytes message = Bytes("message");
  TPxBytes a = first.HashValue(message);
  TPxBytes b = second.HashValue(message);
  // The keys are read after HashValue, so the test does not depend on whether a key is drawn at
  // construction or at first use.
  EXPECT_EQ(first.Key().size(), 20u);
  EXPECT_NE(first.Key(), second.Key());
  EXPECT_NE(a, b);
  EXPECT_EQ(first.HashValue(message), a);  // the generated key stays
  // A 100-byte key is replaced by its 20-byte digest, which gives the same code.
  TPxBytes longKey(100);
  for (std::size_t i = 0; i < longKey.size(); ++i) longKey[i] = static_cast<std::uint8_t>(i);
  TPxHMACSHA1 sha1;
  sha1.SetKey(longKey);
  TPxBytes code = sha1.HashValue(message);
  EXPECT_EQ(sha1.Key(), TPxHashSHA1().HashBytes(longKey));
  TPxHMACSHA1 withDigestKey;
  withDigestKey.SetKey(TPxHashSHA1().HashBytes(longKey));
  EXPECT_EQ(withDigestKey.HashValue(message), code);
  // Truncation cuts; a length above the digest's is filled with zero bytes.
  TPxBytes cut = sha1.HashValue(message, 10);
  EXPECT_EQ(cut, TPxBytes(code.begin(), code.begin() + 10));
  TPxBytes longer = sha1.HashValue(message, 24);
  EXPECT_EQ(longer, [&] {
    TPxBytes v = code;
    v.resize(24, 0);
    return v;
  }());
  // A length of 0 is taken literally and does not mean the full digest.
  EXPECT_TRUE(sha1.HashValue(message, 0).empty());
}

TEST(PxHMAC, KeyBuilderNeverDraws255) {
  // With 100000 draws, a generator that could yield 255 would be practically certain to show it.
  TPxBytes key = TPxHMACKeyBuilder::Key(100000);
  ASSERT_EQ(key.size(), 100000u);
  int counts[256] = {};
  for (std::uint8_t b : key) counts[b]++;
  EXPECT_EQ(counts[255], 0);
  // Every other value turns up (about 392 times each).
  for (int v = 0; v < 255; ++v) EXPECT_GT(counts[v], 200) << v;
  EXPECT_EQ(TPxHMACKeyBuilder::IV(16).size(), 16u);
  EXPECT_NE(TPxHMACKeyBuilder::IV(16), TPxHMACKeyBuilder::IV(16));
  EXPECT_TRUE(TPxHMACKeyBuilder::Key(0).empty());
}

TEST(PxHMAC, SHA2NeedsAProvider) {
  struct Case {
    // Creation is wrapped in a function so that the constructor, which is what throws, runs inside
    // the try block below.
    std::function<void()> Create;
    const char* Text;
  } cases[] = {
      {[] { TPxHMACSHA224 h; }, "HMAC hash algorithm \"SHA-224\" is not available"},
      {[] { TPxHMACSHA256 h; }, "HMAC hash algorithm \"SHA-256\" is not available"},
      {[] { TPxHMACSHA384 h; }, "HMAC hash algorithm \"SHA-384\" is not available"},
      {[] { TPxHMACSHA512 h; }, "HMAC hash algorithm \"SHA-512\" is not available"},
  };
  for (const auto& c : cases) {
    try {
      c.Create();
      ADD_FAILURE() << c.Text << ": created";
    } catch (const EPxHMACHashNotAvailable& e) {
      EXPECT_EQ(e.Message(), c.Text);
    }
  }
}

TEST(PxHMAC, ProviderDigestServesTheLocalConstruction) {
  // The provider offers the SHA-256 digest (its fake gives the input back) but no HMAC: the HMAC
  // is built here, H(K ^ opad || H(K ^ ipad || message)), with the 64-byte block.
  PxTest::FakeProvider provider({.SHA256 = true});
  TPxHMACSHA256 hmac;
  EXPECT_EQ(hmac.HashSize(), 32);
  EXPECT_EQ(hmac.BlockSize(), 64);
  EXPECT_EQ(hmac.HashName(), "SHA256");
  hmac.SetKey(Bytes("key"));
  // Since the fake digest returns its input, the nested hashes appear as plain concatenation: 64 +
  // 64 + 3 = 131 bytes. The first key byte 'k' (0x6B) becomes 0x37 in the outer pad and 0x5D in
  // the inner one; positions past the key hold the bare 0x5C or 0x36.
  TPxBytes expected;
  for (int i = 0; i < 64; ++i) expected.push_back((i < 3 ? "key"[i] : 0) ^ 0x5C);
  for (int i = 0; i < 64; ++i) expected.push_back((i < 3 ? "key"[i] : 0) ^ 0x36);
  for (char ch : std::string("msg")) expected.push_back(static_cast<std::uint8_t>(ch));
  EXPECT_EQ(hmac.HashValue(Bytes("msg")), expected);
  // Checked while hmac still exists, so the count does not rely on its destructor.
  EXPECT_EQ(provider.Contexts, 0);
}

TEST(PxHMAC, ProviderHMACPath) {
  PxTest::FakeProvider provider({.HMACSHA256 = true, .HMACMD5 = true});
  // No digest is needed when the provider computes the HMAC itself.
  TPxHMACSHA256 sha256;
  sha256.SetKey(Bytes("k"));
  // The fake HMAC answers with the key, a bar and the message, which shows exactly what reached
  // the provider.
  EXPECT_EQ(sha256.HashValue(Bytes("message")), Bytes("k|message"));
  EXPECT_EQ(sha256.HashValue(Bytes("message"), 4), Bytes("k|me"));
  // Truncation on this path only cuts.
  EXPECT_EQ(sha256.HashValue(Bytes("m"), 30), Bytes("k|m"));
  // An empty key becomes a random key of HashSize bytes before it reaches the provider.
  TPxHMACMD5 md5;
  TPxBytes result = md5.HashValue(Bytes("x"));
  // The key is random, so the expected answer has to be built from the one the object kept.
  ASSERT_EQ(md5.Key().size(), 16u);
  TPxBytes expected = md5.Key();
  expected.push_back('|');
  expected.push_back('x');
  EXPECT_EQ(result, expected);
  // One entry per HashValue call, in call order: three for SHA-256, including those with a length,
  // then one for MD5.
  EXPECT_EQ(provider.Kinds,
            (std::vector<std::string>{"HMACSHA256", "HMACSHA256", "HMACSHA256", "HMACMD5"}));
  EXPECT_EQ(provider.Contexts, 0);
}

}  // namespace
}  // namespace Praxo
