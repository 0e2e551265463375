#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "FakeProvider.h"
#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxOTPCalculator.h"
#include "PxTestProcess.h"

namespace Praxo {
namespace {

struct Vector {
  std::string Method, PassPhrase, Seed;
  int Count;
  std::string Hex, SixWords;
};

// RFC 2289 appendix C, all 27 vectors (MD4, MD5 and SHA-1).
std::vector<Vector> LoadVectors() {
  std::istringstream in(PxTest::ReadFile(PRAXO_TEST_DATA_DIR "/rfc2289-vectors.tsv"));
  std::vector<Vector> vectors;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    vectors.push_back({f.at(0), f.at(1), f.at(2), std::stoi(f.at(3)), f.at(4), f.at(5)});
  }
  return vectors;
}

TEST(PxOTPCalculator, RFC2289Vectors) {
  std::vector<Vector> vectors = LoadVectors();
  ASSERT_EQ(vectors.size(), 27u);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.Method + " " + v.PassPhrase + " " + v.Seed + " " + std::to_string(v.Count));
    std::uint64_t key =
        v.Method == "md4"   ? TPxOTPCalculator::GenerateKeyMD4(v.Seed, v.PassPhrase, v.Count)
        : v.Method == "md5" ? TPxOTPCalculator::GenerateKeyMD5(v.Seed, v.PassPhrase, v.Count)
                            : TPxOTPCalculator::GenerateKeySHA1(v.Seed, v.PassPhrase, v.Count);
    EXPECT_EQ(TPxOTPCalculator::ToHex(key), v.Hex);
    EXPECT_EQ(TPxOTPCalculator::ToSixWordFormat(key), v.SixWords);
    EXPECT_EQ(TPxOTPCalculator::GenerateSixWordKey(v.Method, v.Seed, v.PassPhrase, v.Count),
              v.SixWords);
    // The same through a challenge as a server sends it.
    std::string words;
    std::string challenge =
        "otp-" + v.Method + " " + std::to_string(v.Count) + " " + v.Seed + " ext";
    EXPECT_TRUE(TPxOTPCalculator::IsValidOTPString(challenge));
    if (v.Count == 0) {  // a challenge of the count 0 leaves nothing to send
      EXPECT_THROW(
          TPxOTPCalculator::GenerateSixWordKey("331 Response to " + challenge, v.PassPhrase, words),
          EPxOTPError);
      continue;
    }
    EXPECT_TRUE(
        TPxOTPCalculator::GenerateSixWordKey("331 Response to " + challenge, v.PassPhrase, words));
    EXPECT_EQ(words, v.SixWords);
  }
}

TEST(PxOTPCalculator, DictionaryIsTheRFCsInItsOrder) {
  // The first word is the dictionary entry of the key's top 11 bits.
  std::istringstream in(PxTest::ReadFile(PRAXO_TEST_DATA_DIR "/rfc2289-dictionary.txt"));
  std::uint64_t index = 0;
  for (std::string word; std::getline(in, word); ++index) {
    std::string six = TPxOTPCalculator::ToSixWordFormat(index << 53);
    ASSERT_EQ(six.substr(0, six.find(' ')), word) << index;
  }
  EXPECT_EQ(index, 2048u);
  // All bits set: five times 2047, then 511 * 4 + the checksum 32 * 3 mod 4 = 0, word 2044.
  EXPECT_EQ(TPxOTPCalculator::ToSixWordFormat(~std::uint64_t{0}), "YOKE YOKE YOKE YOKE YOKE YEAR");
  EXPECT_EQ(TPxOTPCalculator::ToHex(0x0123456789ABCDEFull), "0123456789ABCDEF");
}

// SOUND: the challenge's words are split at runs of blanks and tabs, and line breaks after it
// are not part of the seed (literally the seed "ke1234\r\n", or an empty count and seed).
TEST(PxOTPCalculator, ChallengeWordsAreSplitAtWhiteSpace) {
  const std::string expected =
      TPxOTPCalculator::GenerateSixWordKey("md5", "ke1234", "This is a test.", 499);
  for (const char* challenge : {"otp-md5 499 ke1234\r\n", "otp-md5  499  ke1234 ext",
                                "otp-md5\t499\tke1234", "331 otp-md5 499 ke1234 \t\r\n"}) {
    SCOPED_TRACE(challenge);
    std::string words;
    EXPECT_TRUE(TPxOTPCalculator::GenerateSixWordKey(challenge, "This is a test.", words));
    EXPECT_EQ(words, expected);
  }
  EXPECT_TRUE(TPxOTPCalculator::IsValidOTPString("otp-sha1\t99 seed"));
}

TEST(PxOTPCalculator, ChallengesThatAreRefused) {
  std::string words = "stale";
  // Without "otp-": false, empty words, nothing raised.
  EXPECT_FALSE(TPxOTPCalculator::GenerateSixWordKey("s/key 99 TeSt", "secret", words));
  EXPECT_EQ(words, "");
  EXPECT_FALSE(TPxOTPCalculator::IsValidOTPString("s/key 99 TeSt"));
  // The method word is exact and lower case only.
  EXPECT_FALSE(TPxOTPCalculator::IsValidOTPString("otp-MD5 99 TeSt"));
  EXPECT_FALSE(TPxOTPCalculator::IsValidOTPString("OTP-md5 99 TeSt"));
  EXPECT_FALSE(TPxOTPCalculator::IsValidOTPString("otp-md55 99 TeSt"));
  EXPECT_TRUE(TPxOTPCalculator::IsValidOTPString("otp-sha1"));
  try {
    TPxOTPCalculator::GenerateSixWordKey("otp-MD5 99 TeSt", "This is a test.", words);
    ADD_FAILURE() << "upper-case method accepted";
  } catch (const EPxOTPUnknownMethod& e) {
    EXPECT_EQ(e.Message(), "Unknown OTP method");
  }
  EXPECT_THROW(TPxOTPCalculator::GenerateSixWordKey("md2", "seed", "pass", 1), EPxOTPError);
  // SOUND: a negative count is refused (literally answered as the count 0).
  try {
    TPxOTPCalculator::GenerateSixWordKey("otp-md5 -1 ke1234", "This is a test.", words);
    ADD_FAILURE() << "negative count accepted";
  } catch (const EPxOTPError& e) {
    EXPECT_EQ(e.Message(), "Invalid OTP sequence number -1");
  }
  // The method follows "otp-" directly.
  EXPECT_FALSE(TPxOTPCalculator::IsValidOTPString("otp- md5 99 TeSt"));
  // A count that is not a number: the strict conversion refuses it.
  EXPECT_THROW(TPxOTPCalculator::GenerateSixWordKey("otp-md5 many TeSt", "x", words),
               EConvertError);
}

TEST(PxOTPCalculator, ChallengeCountsAndSeedsOutsideTheRFCAreRefused) {
  struct Case {
    const char* challenge;
    int maxCount;
    const char* error;  // nullptr: answered
  } cases[] = {
      {"otp-md5 9999 ke1234", 9999, nullptr},
      {"otp-md5 10000 ke1234", 9999, "Invalid OTP sequence number 10000"},
      {"otp-md5 10000 ke1234", 10000, nullptr},
      {"otp-md5 2147483647 ke1234", 9999, "Invalid OTP sequence number 2147483647"},
      {"otp-md5 0 ke1234", 9999, "Invalid OTP sequence number 0"},
      {"otp-md5 1 ke1234", 9999, nullptr},
      {"otp-md5 99", 9999, "Invalid OTP seed: a seed is 1 to 16 letters or digits"},
      {"otp-md5 99 ", 9999, "Invalid OTP seed: a seed is 1 to 16 letters or digits"},
      {"otp-md5 99 A234567890123456", 9999, nullptr},
      {"otp-md5 99 A2345678901234567", 9999,
       "Invalid OTP seed: a seed is 1 to 16 letters or digits"},
      {"otp-md5 99 ke-1234", 9999, "Invalid OTP seed: a seed is 1 to 16 letters or digits"},
      {"otp-md5 99 ke.1234", 9999, "Invalid OTP seed: a seed is 1 to 16 letters or digits"},
      {"otp-md5 99 caf\xC3\xA9", 9999, "Invalid OTP seed: a seed is 1 to 16 letters or digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge);
    std::string words;
    try {
      EXPECT_TRUE(TPxOTPCalculator::GenerateSixWordKey(c.challenge, "pass", words, c.maxCount));
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(std::count(words.begin(), words.end(), ' '), 5) << words;
    } catch (const EPxOTPError& e) {
      ASSERT_NE(c.error, nullptr) << e.Message();
      EXPECT_EQ(e.Message(), c.error);
      EXPECT_EQ(words, "");
    }
  }
  // The key routines themselves still take the count 0 (the folded digest alone).
  EXPECT_EQ(TPxOTPCalculator::GenerateSixWordKey("md5", "ke1234", "pass", 0).empty(), false);
}

TEST(PxOTPCalculator, FIPSModeRefusesMD4AndMD5Keys) {
  PxTest::FakeProvider provider({.FIPSMode = true});
  EXPECT_THROW(TPxOTPCalculator::GenerateKeyMD4("TeSt", "This is a test.", 0),
               EPxFIPSAlgorithmNotAllowed);
  std::string words;
  try {
    TPxOTPCalculator::GenerateSixWordKey("otp-md5 1 TeSt", "This is a test.", words);
    ADD_FAILURE() << "MD5 accepted in FIPS mode";
  } catch (const EPxFIPSAlgorithmNotAllowed& e) {
    EXPECT_EQ(e.Message(), "Algorithm MD5 not permitted in FIPS mode");
  }
  EXPECT_EQ(
      TPxOTPCalculator::ToHex(TPxOTPCalculator::GenerateKeySHA1("TeSt", "This is a test.", 0)),
      "BB9E6AE1979D8FF4");
}

}  // namespace
}  // namespace Praxo
