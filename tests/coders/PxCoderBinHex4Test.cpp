#include "Protocols/coders/PxCoderBinHex4.h"

#include <gtest/gtest.h>

#include <sstream>

#include "PxCoderTestUtil.h"
#include "PxTestProcess.h"

namespace Praxo {
namespace {

using namespace CoderTest;

std::string EncodeBinHex(const TPxBytes& data, const std::string& name = "a.txt") {
  TMemoryStream src, dest;
  Fill(src, Text(data));
  TPxEncoderBinHex4 e;
  e.SetFileName(name);
  e.Encode(&src, &dest);
  return StreamText(dest);
}

TPxBytes DecodeBinHex(std::string_view text) {
  return TPxDecoderBinHex4::DecodeBytes(text);
}

std::uint16_t CRC(const TPxBytes& b) {
  return TPxEncoderBinHex4::GetCRC(b, 0, b.size());
}

void PutBE(TPxBytes& b, std::uint32_t v, int size) {
  for (int k = size - 1; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// A decoded stream built by hand: header, forks and CRCs.
TPxBytes Layout(const TPxBytes& data, const TPxBytes& resource) {
  TPxBytes raw = {1, 'x', 0, 'T', 'E', 'X', 'T', 'R', 'S', 'E', 'D', 0, 0};
  PutBE(raw, static_cast<std::uint32_t>(data.size()), 4);
  PutBE(raw, static_cast<std::uint32_t>(resource.size()), 4);
  PutBE(raw, CRC(raw), 2);
  raw.insert(raw.end(), data.begin(), data.end());
  PutBE(raw, CRC(data), 2);
  raw.insert(raw.end(), resource.begin(), resource.end());
  PutBE(raw, CRC(resource), 2);
  return raw;
}

// The 6-bit text of a (run-length coded) stream between colons, without padding.
std::string Hexify(const TPxBytes& stream) {
  TPxEncoderBinHex4 e;
  std::vector<std::uint8_t> out(stream.size() / 3 * 4 + 8);
  const std::size_t n = e.EncodeBlock(stream.data(), stream.size(), out.data());
  std::size_t keep = n;
  if (stream.size() % 3) keep = n - 4 + stream.size() % 3 + 1;
  return ":" + std::string(out.begin(), out.begin() + keep) + ":";
}

TEST(PxCoderBinHex4, CRCIsTheXmodemCRC) {
  // "123456789" is the standard check value of the CRC-16 of XMODEM.
  EXPECT_EQ(CRC(Bytes("123456789")), 0x31C3);
  EXPECT_EQ(CRC({}), 0);
  // The bitwise register, fed the bytes and two zero bytes, ends with the same value.
  for (const TPxBytes& b : {Bytes("123456789"), RandomBytes(1000, 4)}) {
    std::uint16_t reg = 0;
    for (const std::uint8_t byte : b) TPxEncoderBinHex4::AddByteCRC(reg, byte);
    TPxEncoderBinHex4::AddByteCRC(reg, 0);
    TPxEncoderBinHex4::AddByteCRC(reg, 0);
    EXPECT_EQ(reg, CRC(b));
  }
}

TEST(PxCoderBinHex4, EncodesAFileAndDecodesItBack) {
  const std::string text = EncodeBinHex(Bytes("abc"));
  std::istringstream lines(text);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(first, "(This file must be converted with BinHex 4.0)\r");
  ASSERT_GE(second.size(), 3u);
  EXPECT_EQ(second.front(), ':');
  EXPECT_EQ(second.substr(second.size() - 2), ":\r");
  EXPECT_EQ(Text(DecodeBinHex(text)), "abc");

  // Run markers in the data, lines of 64 characters, a long file name.
  TPxBytes data = RandomBytes(20000, 8);
  for (std::size_t i = 0; i < data.size(); i += 7) data[i] = 0x90;
  const std::string big = EncodeBinHex(data, std::string(300, 'n'));
  std::istringstream bigLines(big);
  std::string line;
  std::getline(bigLines, line);
  while (std::getline(bigLines, line) && bigLines.peek() != EOF) EXPECT_EQ(line.size(), 65u);
  EXPECT_EQ(DecodeBinHex(big), data);
  EXPECT_EQ(DecodeBinHex(EncodeBinHex({})), TPxBytes{});
}

TEST(PxCoderBinHex4, DecodesRunsNoiseAndResourceForks) {
  // 0x41 0x90 0x04: four 0x41; 0x90 0x00: a literal 0x90; the count of a run after a literal
  // 0x90 repeats 0x90.
  const TPxBytes data = {0x41, 0x41, 0x41, 0x41, 0x90, 0x90, 0x90, 0x42};
  TPxBytes raw = Layout(data, {});
  const std::size_t at = raw.size() - 2 - 2 - data.size();
  TPxBytes coded(raw.begin(), raw.begin() + at);
  const TPxBytes runs = {0x41, 0x90, 0x04, 0x90, 0x00, 0x90, 0x03, 0x42};
  coded.insert(coded.end(), runs.begin(), runs.end());
  coded.insert(coded.end(), raw.end() - 4, raw.end());
  const std::string hex = Hexify(coded);
  EXPECT_EQ(DecodeBinHex(hex), data);

  // As found in a mail body: text before the first colon, line breaks inside.
  std::string body = "Some text\r\n(This file must be converted with BinHex 4.0)\r\n\r\n";
  for (std::size_t i = 0; i < hex.size(); i += 10) body += hex.substr(i, 10) + "\r\n";
  body += "-- \r\nsignature: a colon that is not ours\r\n";
  EXPECT_EQ(DecodeBinHex(body), data);

  // An empty data fork: the resource fork is the file.
  EXPECT_EQ(Text(DecodeBinHex(Hexify(Layout({}, Bytes("resource"))))), "resource");
  // Both forks: the data fork.
  EXPECT_EQ(Text(DecodeBinHex(Hexify(Layout(Bytes("data"), Bytes("res"))))), "data");
}

TEST(PxCoderBinHex4, RaisesForMalformedData) {
  EXPECT_THROW(TPxDecoderBinHex4::DecodeBytes("no colon here"), EPxMissingColon);
  EXPECT_THROW(TPxDecoderBinHex4::DecodeBytes("text :abc"), EPxMissingColon);
  EXPECT_EQ(TPxDecoderBinHex4::DecodeBytes("::"), TPxBytes{});

  const TPxBytes good = Layout(Bytes("hello"), {});
  const std::string hex = Hexify(good);
  ASSERT_EQ(Text(DecodeBinHex(hex)), "hello");
  struct Case {
    std::string Text;
    const char* What;
  } cases[] = {
      {hex.substr(0, 10) + ":", "short header"},
      {hex.substr(0, hex.size() - 6) + ":", "data cut short"},
      {Hexify(TPxBytes(good.begin(), good.end() - 3)), "data CRC cut"},
      {Hexify([&] {
         TPxBytes b = good;
         b[3] ^= 1;
         return b;
       }()),
       "header CRC"},
      {Hexify([&] {
         TPxBytes b = good;
         b[good.size() - 6] ^= 1;
         return b;
       }()),
       "data CRC"},
      {Hexify([&] {
         TPxBytes b = good;
         b.back() ^= 1;
         return b;
       }()),
       "resource CRC"},
      {Hexify({0x90, 0x05, 0x01}), "run without a byte before it"},
      {Hexify([&] {
         // A data fork length beyond the data, under a header CRC that matches it.
         TPxBytes b = good;
         b[15] = 0x10;
         const TPxBytes header(b.begin(), b.begin() + 21);
         const std::uint16_t crc = CRC(header);
         b[21] = static_cast<std::uint8_t>(crc >> 8);
         b[22] = static_cast<std::uint8_t>(crc);
         return b;
       }()),
       "fork length beyond the data"},
  };
  for (const auto& c : cases) EXPECT_THROW(DecodeBinHex(c.Text), EPxInvalidBinHex4Data) << c.What;

  TPxEncoderBinHex4 e;
  TMemoryStream src, dest;
  EXPECT_THROW(e.Encode(&src, &dest), EPxMissingFileName);
  try {
    e.Encode(&src, &dest);
  } catch (const EPxMissingFileName& ex) {
    EXPECT_EQ(ex.Message(), "Data passed to TPxEncoderBinHex4.Encode is missing a filename");
  }
}

TEST(PxCoderBinHex4, AnEmptyResourceForkWithoutItsCRCIsAccepted) {
  // Files written without the resource fork's CRC lose nothing when that fork is empty.
  TPxBytes raw = Layout(Bytes("old"), {});
  raw.resize(raw.size() - 2);
  EXPECT_EQ(Text(DecodeBinHex(Hexify(raw))), "old");
}

// macutils reads the library's output, the library reads binhex's, and the CRCs are Python's.
TEST(PxCoderBinHex4, AgreesWithMacutilsAndBinascii) {
  PxTest::TempDir dir;
  const std::size_t sizes[] = {1, 2, 3, 100, 5000, 70000};
  for (std::size_t n : sizes) {
    TPxBytes data = RandomBytes(n, static_cast<std::uint32_t>(n + 7));
    for (std::size_t i = 0; i < data.size(); i += 11) data[i] = 0x90;
    const std::string name = "f" + std::to_string(n);
    PxTest::WriteFile(dir.File(name), Text(data));
    PxTest::WriteFile(dir.File(name + ".hqx"), EncodeBinHex(data, name + ".bin"));
    const auto hexbin = PxTest::RunProcess(
        {"/bin/sh", "-c", "cd \"$1\" && hexbin -d -n \"$2\" \"$2.hqx\"", "x", dir.Path(), name});
    ASSERT_EQ(hexbin.ExitCode, 0) << hexbin.Out << hexbin.Err;
    EXPECT_TRUE(PxTest::ReadFile(dir.File(name + ".data")) == Text(data)) << "hexbin of " << n;

    const auto binhex = PxTest::RunProcess({"binhex", "-d", dir.File(name)});
    ASSERT_EQ(binhex.ExitCode, 0) << binhex.Err;
    EXPECT_EQ(DecodeBinHex(binhex.Out), data) << "binhex of " << n;
  }

  std::string all;
  std::vector<TPxBytes> inputs;
  for (int n = 0; n < 200; ++n) {
    inputs.push_back(RandomBytes(n * 13, 300 + n));
    all += Text(inputs.back());
  }
  PxTest::WriteFile(dir.File("crc"), all);
  const auto py = PxTest::RunPython(
      "import binascii, sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "at = 0\n"
      "for n in range(200):\n"
      "    print(binascii.crc_hqx(data[at:at + n * 13], 0))\n"
      "    at += n * 13\n",
      {dir.File("crc")});
  ASSERT_EQ(py.ExitCode, 0) << py.Err;
  std::istringstream lines(py.Out);
  for (const auto& b : inputs) {
    int expected = -1;
    lines >> expected;
    EXPECT_EQ(CRC(b), expected);
  }
}

}  // namespace
}  // namespace Praxo
