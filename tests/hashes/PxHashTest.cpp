#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Protocols/hashes/PxHashCRC.h"
#include "Protocols/hashes/PxHashElf.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/hashes/PxHashSHA.h"
#include "rtl/PxStreams.h"

namespace Praxo {
namespace {

// Runs the test body once with SHA-1 on the processor's instructions and once on the portable
// code (both are the same where the processor has none).
class SHA1Paths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { PxHashSHA::SetSHA1UseProcessorInstructions(GetParam()); }
  void TearDown() override { PxHashSHA::SetSHA1UseProcessorInstructions(true); }
};

INSTANTIATE_TEST_SUITE_P(Hashes, SHA1Paths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Processor" : "Portable"; });

TEST(PxHash, PublishedSuitesOfMD2MD4AndMD5) {
  struct Case {
    const char* Text;
    const char* MD2;
    const char* MD4;
    const char* MD5;
  } cases[] = {
      {"", "8350E5A3E24C153DF2275C9F80692773", "31D6CFE0D16AE931B73C59D7E0C089C0",
       "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "32EC01EC4A6DAC72C0AB96FB34C0B5D1", "BDE52CB31DE33E46245E05FBDBD6FB24",
       "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "DA853B0D3F88D99B30283A69E6DED6BB", "A448017AAF21D8525FC10AE87AA6729D",
       "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "AB4F496BFB2A530B219FF33031FE06B0", "D9130A8164549FE818874806E1C7014B",
       "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "4E8DDFF3650292AB5A4108C3AA47940B",
       "D79E1C308AA5BBCDEEA8ED63DF412DA9", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "DA33DEF2A42DF13975352846C30338CD", "043F8582F241DB351CE627E153E7F0E4",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "D5976F79D83D3A0DC9806C3C66F3EFD8", "E33B4DDC9C38F2199C3E7B164FCC0536",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  TPxHashMessageDigest2 md2;
  TPxHashMessageDigest4 md4;
  TPxHashMessageDigest5 md5;
  for (const auto& c : cases) {
    EXPECT_EQ(md2.HashStringAsHex(c.Text), c.MD2) << c.Text;
    EXPECT_EQ(md4.HashStringAsHex(c.Text), c.MD4) << c.Text;
    EXPECT_EQ(md5.HashStringAsHex(c.Text), c.MD5) << c.Text;
  }
}

TEST(PxHash, MD2BlockMultiplesGetAWholePaddingBlock) {
  // 16 bytes: a whole extra block of sixteen 16s; 15 bytes: one byte of value 1.
  TPxHashMessageDigest2 md2;
  EXPECT_EQ(md2.HashStringAsHex("abcdefghijklmnop"), "7F17759865DB3F1CD4F77DAA7B203A72");
  EXPECT_EQ(md2.HashStringAsHex("abcdefghijklmno"), "879F1DDF42343B52E24E125A0F341B2F");
}

TEST_P(SHA1Paths, PublishedSHA1Digests) {
  TPxHashSHA1 sha1;
  EXPECT_EQ(sha1.HashStringAsHex(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(sha1.HashStringAsHex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(sha1.HashStringAsHex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
  // One million "a", through a stream so that it is read in chunks.
  TMemoryStream stream;
  std::string million(1000000, 'a');
  stream.WriteBuffer(million.data(), static_cast<std::int64_t>(million.size()));
  stream.SetPosition(0);
  EXPECT_EQ(sha1.HashStreamAsHex(stream), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
  EXPECT_TRUE(TPxHashSHA1::IsAvailable());
}

TEST(PxHash, ChecksumsOfTheNineDigits) {
  TPxHashCRC32 crc32;
  TPxHashCRC16 crc16;
  TPxHashElf elf;
  EXPECT_EQ(crc32.HashStringAsHex("123456789"), "CBF43926");
  EXPECT_EQ(crc32.HashValue("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc16.HashStringAsHex("123456789"), "BB3D");
  EXPECT_EQ(crc16.HashValue("123456789"), 0xBB3Du);
  // The result bytes are the value in little-endian order.
  EXPECT_EQ(crc32.HashString("123456789"), (TPxBytes{0x26, 0x39, 0xF4, 0xCB}));
  EXPECT_EQ(crc32.HashStringAsHex(""), "00000000");
  EXPECT_EQ(crc16.HashStringAsHex(""), "0000");
  // ELF: "abc" = ((0x61 << 4 + 0x62) << 4) + 0x63; a long text exercises the top-nibble fold.
  EXPECT_EQ(elf.HashValue("abc"), 0x6783u);
  EXPECT_EQ(elf.HashStringAsHex("abc"), "00006783");
  EXPECT_EQ(elf.HashValue("printf"), 0x077905A6u);
  EXPECT_EQ(elf.HashValue("exit"), 0x0006CF04u);
}

TEST(PxHash, ByteByByteFeedingEqualsTheBlockLoop) {
  // Callers such as a line coder feed a sum one byte at a time; it must agree with the loop over
  // blocks (which takes another, faster road for long runs).
  std::string text(3000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  TPxHashCRC32 crc32;
  TPxHashElf elf;
  TPxHashCRC16 crc16;
  for (TPxHash32* sum : {static_cast<TPxHash32*>(&crc32), static_cast<TPxHash32*>(&elf)}) {
    std::uint32_t value = 0;
    sum->HashStart(value);
    for (char ch : text) sum->HashByte(value, static_cast<std::uint8_t>(ch));
    sum->HashEnd(value);
    EXPECT_EQ(value, sum->HashValue(text));
  }
  std::uint16_t value16 = 0;
  crc16.HashStart(value16);
  for (char ch : text) crc16.HashByte(value16, static_cast<std::uint8_t>(ch));
  crc16.HashEnd(value16);
  EXPECT_EQ(value16, crc16.HashValue(text));
}

// A 32-bit sum that only knows HashByte: the base's block loop must feed every byte in order.
class TByteOnlySum : public TPxHash32 {
 public:
  void HashStart(std::uint32_t& value) override { value = 7; }
  void HashByte(std::uint32_t& value, std::uint8_t byte) override { value = value * 31 + byte; }
  void HashEnd(std::uint32_t& value) override { value ^= 0x55555555u; }
};

TEST(PxHash, SumWithoutBlockLoopFeedsEveryByteInOrder) {
  TByteOnlySum sum;
  std::uint32_t expected = 7;
  for (char ch : std::string("xyz")) expected = expected * 31 + static_cast<std::uint8_t>(ch);
  EXPECT_EQ(sum.HashValue("xyz"), expected ^ 0x55555555u);
}

TEST(PxHash, StreamRanges) {
  TPxHashMessageDigest5 md5;
  TMemoryStream stream;
  const std::string text = "0123456789AB";  // 12 bytes
  stream.WriteBuffer(text.data(), 12);
  // From position 10, five asked, two there: bytes 10 and 11 only.
  EXPECT_EQ(md5.HashStreamAsHex(stream, 10, 5), md5.HashStringAsHex("AB"));
  EXPECT_EQ(stream.Position(), 12);
  // -1, -1: from the current position to the end, without moving back first.
  stream.SetPosition(4);
  EXPECT_EQ(md5.HashStreamAsHex(stream, -1, -1), md5.HashStringAsHex("456789AB"));
  stream.SetPosition(4);
  EXPECT_EQ(md5.HashStreamAsHex(stream), md5.HashStringAsHex("456789AB"));
  // A start and a size within the stream.
  EXPECT_EQ(md5.HashStreamAsHex(stream, 2, 3), md5.HashStringAsHex("234"));
  EXPECT_EQ(stream.Position(), 5);
  // Size 0, and a start beyond the end: the empty digest.
  EXPECT_EQ(md5.HashStreamAsHex(stream, 3, 0), md5.HashStringAsHex(""));
  EXPECT_EQ(md5.HashStreamAsHex(stream, 40, -1), md5.HashStringAsHex(""));
  TPxHashCRC32 crc;
  EXPECT_EQ(crc.HashValue(stream, 0, 9), 0u + crc.HashValue("012345678"));
}

// A stream that gives at most a few bytes per read (like a pipe or a socket) and may end before
// its stated size.
class TTrickleStream : public TStream {
 public:
  std::int64_t ReadLimit = 7;
  std::int64_t ExtraSize = 0;   // added to the size it reports
  std::int64_t FailAfter = -1;  // raise once this many bytes have been read

  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (FailAfter >= 0 && FRead >= FailAfter) throw EReadError("the source failed");
    std::int64_t got = FData.Read(buffer, std::min(count, ReadLimit));
    FRead += got;
    return got;
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    return FData.Write(buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    return FData.Seek(offset, origin);
  }
  std::int64_t Size() override { return FData.Size() + ExtraSize; }

 private:
  TMemoryStream FData;
  std::int64_t FRead = 0;
};

TEST_P(SHA1Paths, ShortReadsAndEarlyEndsHashWhatWasRead) {
  TPxBytes data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  TPxHashMessageDigest5 md5;
  TPxHashSHA1 sha1;
  TPxHashCRC32 crc;
  for (std::int64_t extra : {std::int64_t{0}, std::int64_t{100}}) {
    TTrickleStream stream;
    stream.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    stream.ExtraSize = extra;  // the stream says it has 100 bytes more than it gives
    for (TPxHash* hash :
         {static_cast<TPxHash*>(&md5), static_cast<TPxHash*>(&sha1), static_cast<TPxHash*>(&crc)}) {
      stream.SetPosition(0);
      EXPECT_EQ(hash->HashStreamAsHex(stream), hash->HashBytesAsHex(data)) << extra;
    }
  }
}

TEST(PxHash, StreamErrorsPropagate) {
  TTrickleStream stream;
  std::string data(3000, 'x');
  stream.WriteBuffer(data.data(), 3000);
  stream.SetPosition(0);
  stream.FailAfter = 100;
  TPxHashMessageDigest5 md5;
  EXPECT_THROW(md5.HashStream(stream), EReadError);
}

TEST(PxHash, HexFormsOfTheBranches) {
  TPxBytes bytes{0x01, 0xAB, 0xFF, 0x10, 0x00, 0x7E};
  EXPECT_EQ(TPxHash::LongWordHashToHex(bytes, 1), "01ABFF10");
  EXPECT_EQ(TPxHash::WordHashToHex(bytes, 3), "AB0110FF7E00");
  // Asking for more words than there are bytes gives what is there.
  EXPECT_EQ(TPxHash::LongWordHashToHex(bytes, 4), "01ABFF10007E");
  EXPECT_EQ(TPxHash::WordHashToHex(bytes, 9), "AB0110FF7E00");
  TPxHashSHA256 sha256;
  EXPECT_EQ(sha256.HashToHex(bytes), "01ABFF10007E");
}

TEST(PxHash, HashObjectsAreReusable) {
  TPxHashMessageDigest5 md5;
  TPxHashSHA1 sha1;
  TPxHashMessageDigest2 md2;
  std::string first =
      md5.HashStringAsHex("first") + sha1.HashStringAsHex("first") + md2.HashStringAsHex("first");
  md5.HashStringAsHex(std::string(200, 'z'));
  sha1.HashStringAsHex(std::string(200, 'z'));
  md2.HashStringAsHex(std::string(200, 'z'));
  EXPECT_EQ(
      md5.HashStringAsHex("first") + sha1.HashStringAsHex("first") + md2.HashStringAsHex("first"),
      first);
}

TEST(PxHash, TextIsHashedInTheEncodingGiven) {
  TPxHashMessageDigest5 md5;
  // "é": UTF-8 C3 A9 by default, E9 in the 8-bit encoding.
  EXPECT_EQ(md5.HashStringAsHex("\xC3\xA9"), md5.HashBytesAsHex(TPxBytes{0xC3, 0xA9}));
  EXPECT_EQ(md5.HashStringAsHex("\xC3\xA9", PraxoTextEncoding_8Bit()),
            md5.HashBytesAsHex(TPxBytes{0xE9}));
}

}  // namespace
}  // namespace Praxo
