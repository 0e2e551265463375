// The hook table: its defaults, the FIPS guards, and digests reaching a provider through it.
#include <gtest/gtest.h>

#include "FakeProvider.h"
#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxHashCRC.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/hashes/PxHashSHA.h"
#include "rtl/PxStreams.h"

namespace Praxo {
namespace {

using PxTest::FakeProvider;

// Runs with no provider object in scope, so what the hooks answer here is their default behaviour.
TEST(PxFIPS, DefaultsReportNothingAvailableAndNeverRefuse) {
  namespace F = PxFIPS;
  EXPECT_FALSE(F::GetFIPSMode());
  // The default setter reports failure and leaves the mode off, as the next line confirms.
  EXPECT_FALSE(F::SetFIPSMode(true));
  EXPECT_FALSE(F::GetFIPSMode());
  for (auto avail : {F::IsHashingIntfAvail, F::IsMD2HashIntfAvail, F::IsMD4HashIntfAvail,
                     F::IsMD5HashIntfAvail, F::IsSHA1HashIntfAvail, F::IsSHA224HashIntfAvail,
                     F::IsSHA256HashIntfAvail, F::IsSHA384HashIntfAvail, F::IsSHA512HashIntfAvail,
                     F::IsHMACAvail, F::IsHMACMD5Avail, F::IsHMACSHA1Avail, F::IsHMACSHA224Avail,
                     F::IsHMACSHA256Avail, F::IsHMACSHA384Avail, F::IsHMACSHA512Avail}) {
    EXPECT_FALSE(avail());
  }
  // A creating hook without a provider returns null, and the finishing hooks accept that null and
  // return no bytes.
  EXPECT_EQ(F::GetSHA256HashInst(), nullptr);
  EXPECT_EQ(F::GetHMACSHA1HashInst(TPxBytes{1, 2}), nullptr);
  EXPECT_TRUE(F::FinalHashInst(nullptr).empty());
  EXPECT_TRUE(F::FinalHMACInst(nullptr).empty());
  EXPECT_NO_THROW(F::CheckMD2Permitted());
  EXPECT_NO_THROW(F::CheckMD4Permitted());
  EXPECT_NO_THROW(F::CheckMD5Permitted());

  // The SHA-2 digests are not available and hash to nothing; the native ones work regardless,
  // while MD2, MD4 and MD5 answer whether the provider offers them.
  EXPECT_FALSE(TPxHashSHA224::IsAvailable());
  EXPECT_FALSE(TPxHashSHA256::IsAvailable());
  EXPECT_FALSE(TPxHashSHA384::IsAvailable());
  EXPECT_FALSE(TPxHashSHA512::IsAvailable());
  TPxHashSHA256 sha256;
  // A digest that is not available gives an empty result instead of raising, so only IsAvailable
  // or the empty result tells the caller.
  EXPECT_TRUE(sha256.HashString("abc").empty());
  EXPECT_EQ(sha256.HashStringAsHex("abc"), "");
  EXPECT_TRUE(TPxHashSHA1::IsAvailable());
  EXPECT_TRUE(TPxHashCRC32::IsAvailable());
  EXPECT_FALSE(TPxHashMessageDigest5::IsAvailable());
  // MD5 reports itself as not available and still computes the right value natively.
  EXPECT_EQ(TPxHashMessageDigest5().HashStringAsHex(""), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(PxFIPS, FIPSModeOfAProviderRefusesTheWeakDigests) {
  // Only the mode is set; the guards look at it and not at which algorithms are offered.
  FakeProvider provider({.FIPSMode = true});
  struct Case {
    void (*Check)();
    const char* Text;
  } cases[] = {
      {PxFIPS::CheckMD2Permitted, "Algorithm MD2 not permitted in FIPS mode"},
      {PxFIPS::CheckMD4Permitted, "Algorithm MD4 not permitted in FIPS mode"},
      {PxFIPS::CheckMD5Permitted, "Algorithm MD5 not permitted in FIPS mode"},
  };
  for (const auto& c : cases) {
    try {
      c.Check();
      // Records the failure without leaving the test, so the remaining guards are still checked.
      ADD_FAILURE() << c.Text << ": nothing raised";
    } catch (const EPxFIPSAlgorithmNotAllowed& e) {
      EXPECT_EQ(e.Message(), c.Text);
      EXPECT_STREQ(e.ClassName(), "EPxFIPSAlgorithmNotAllowed");
    }
  }
  // The mode is the provider's: switching it off lets them pass.
  EXPECT_TRUE(PxFIPS::SetFIPSMode(false));
  EXPECT_NO_THROW(PxFIPS::CheckMD5Permitted());
}

TEST(PxFIPS, SHA256BecomesAvailableThroughAProvider) {
  FakeProvider provider({.SHA256 = true});
  ASSERT_TRUE(TPxHashSHA256::IsAvailable());
  EXPECT_FALSE(TPxHashSHA512::IsAvailable());
  TPxHashSHA256 sha256;
  // The fake gives back what it was fed: the bytes reached it whole and in order.
  EXPECT_EQ(sha256.HashStringAsHex("abc"), "616263");
  // One hash takes exactly one context, which the two counts below show to be finished.
  EXPECT_EQ(provider.Kinds, std::vector<std::string>{"SHA256"});
  EXPECT_EQ(provider.Contexts, 0);
  EXPECT_EQ(provider.Finished, 1);
}

TEST(PxFIPS, ProviderGetsWholeBlocksAndNoEmptyUpdate) {
  FakeProvider provider({.SHA256 = true});
  TPxHashSHA256 sha256;
  TPxBytes data(4096);
  // The cast wraps the value at 256, so the content repeats 0 to 255 and a block out of order by
  // less than that would show.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  TMemoryStream stream;
  stream.WriteBuffer(data.data(), 4096);
  // Writing left the stream at its end, yet the whole content comes back: hashing starts at the
  // given offset 0, and -1 means up to the end.
  EXPECT_EQ(sha256.HashStream(stream, 0, -1), data);
  // 4096 bytes make two full blocks of 2048, with no third update of length zero.
  EXPECT_EQ(provider.UpdateSizes, (std::vector<std::size_t>{2048, 2048}));
  provider.UpdateSizes.clear();
  EXPECT_EQ(sha256.HashStream(stream, 0, 4097 - 2).size(), 4095u);
  // 4095 bytes are one full block and a rest of 2047, so the limit also holds inside a block.
  EXPECT_EQ(provider.UpdateSizes, (std::vector<std::size_t>{2048, 2047}));
  provider.UpdateSizes.clear();
  // A length of 0 hashes nothing, unlike -1, and the context is still finished.
  EXPECT_TRUE(sha256.HashStream(stream, 0, 0).empty());
  EXPECT_TRUE(provider.UpdateSizes.empty());
  EXPECT_EQ(provider.Contexts, 0);
}

// A stream whose reads fail after the first kilobytes.
class TFailingStream : public TMemoryStream {
 public:
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // The check is made before each read, so the first block of 2048 bytes succeeds and the next
    // read raises.
    if (Position() >= 2048) throw EReadError("disk gone");
    return TMemoryStream::Read(buffer, count);
  }
};

TEST(PxFIPS, ContextIsReleasedWhenTheStreamFails) {
  FakeProvider provider({.SHA256 = true});
  TFailingStream stream;
  // More than one block is needed, or the failing second read would not be reached with data still
  // outstanding.
  TPxBytes data(10000, 'x');
  stream.WriteBuffer(data.data(), 10000);
  TPxHashSHA256 sha256;
  EXPECT_THROW(sha256.HashStream(stream, 0, -1), EReadError);
  EXPECT_EQ(provider.Contexts, 0);
  // The context is released by finishing it even though the exception discards the result.
  EXPECT_EQ(provider.Finished, 1);
}

// The fake returns its input, so "abc" coming back shows that MD5 went to the provider, while real
// digests show that MD4 and SHA-1, which are not offered, were computed natively.
TEST(PxFIPS, NativeDigestsGiveWayToTheProvider) {
  FakeProvider provider({.MD5 = true});
  EXPECT_TRUE(TPxHashMessageDigest5::IsAvailable());
  EXPECT_FALSE(TPxHashMessageDigest4::IsAvailable());
  TPxHashMessageDigest5 md5;
  TPxHashMessageDigest4 md4;
  TPxHashSHA1 sha1;
  EXPECT_EQ(md5.HashString("abc"), (TPxBytes{'a', 'b', 'c'}));                // the provider's
  EXPECT_EQ(md4.HashStringAsHex("abc"), "A448017AAF21D8525FC10AE87AA6729D");  // native
  EXPECT_EQ(sha1.HashStringAsHex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // The native digests asked the provider for no context at all.
  EXPECT_EQ(provider.Kinds, std::vector<std::string>{"MD5"});
}

}  // namespace
}  // namespace Praxo
