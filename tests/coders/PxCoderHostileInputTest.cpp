// Hostile input: random text into every decoder and the URI parser must end in output or the
// decoder's own error, never in a read or write outside the data (the sanitizers watch).
#include <gtest/gtest.h>

#include <random>

#include "Protocols/coders/PxCoderBinHex4.h"
#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/coders/PxCoderQuotedPrintable.h"
#include "Protocols/coders/PxCoderUUE.h"
#include "Protocols/coders/PxCoderXXE.h"
#include "Protocols/support/PxURI.h"
#include "PxCoderTestUtil.h"

namespace Praxo {
namespace {

using namespace CoderTest;

std::string RandomText(std::mt19937& gen, std::string_view alphabet) {
  std::string s(gen() % 400, ' ');
  for (auto& c : s) {
    const unsigned r = gen() % 10;
    c = r < 7   ? alphabet[gen() % alphabet.size()]
        : r < 8 ? "\r\n=:%[]@/?#"[gen() % 11]
                : static_cast<char>(gen());
  }
  return s;
}

template <class TDecoder>
void Feed(const std::string& text) {
  TMemoryStream src, dest;
  Fill(src, text);
  TDecoder d;
  d.DecodeBegin(&dest);
  try {
    d.Decode(&src);
  } catch (const EPxException&) {
  }
  d.DecodeEnd();
}

TEST(PxCoderHostileInput, DecodersAndTheParserSurviveRandomText) {
  std::mt19937 gen(2024);
  for (int round = 0; round < 3000; ++round) {
    Feed<TPxDecoderMIME>(RandomText(gen, PxCoderMIME::GBase64CodeTable));
    Feed<TPxDecoderMIMELineByLine>(RandomText(gen, PxCoderMIME::GBase64CodeTable));
    Feed<TPxDecoderQuotedPrintable>(RandomText(gen, "=0123456789ABCDEFabcdef \t"));
    Feed<TPxDecoderUUE>(RandomText(gen, PxCoderUUE::GUUECodeTable));
    Feed<TPxDecoderXXE>(RandomText(gen, PxCoderXXE::GXXECodeTable));
    Feed<TPxDecoderBinHex4>(":" + RandomText(gen, PxCoderBinHex4::GBinHex4CodeTable) + ":");
    const std::string url = RandomText(gen, "abc:/@?#[]%.u1F");
    TPxURI uri(url);
    try {
      (void)uri.GetFullURI({TPxURIOptionalFields::ofAuthInfo, TPxURIOptionalFields::ofBookmark});
    } catch (const EPxURIException&) {
    }
    (void)TPxURI::URLDecode(url);
  }
}

// Run markers repeat bytes up to 255 times: the expansion stops once the forks the header
// declares and their CRCs are complete, and runs after them are not expanded.
TEST(PxCoderHostileInput, BinHexRunsStopAtTheDeclaredSize) {
  TPxBytes raw = {1, 'x', 0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 0, 0, 0, 10, 0, 0, 0, 0};
  auto putCRC = [&](const TPxBytes& covered) {
    const std::uint16_t crc = TPxEncoderBinHex4::GetCRC(covered, 0, covered.size());
    raw.push_back(static_cast<std::uint8_t>(crc >> 8));
    raw.push_back(static_cast<std::uint8_t>(crc));
  };
  putCRC(raw);
  raw.insert(raw.end(), {'A', 0x90, 10});  // the ten bytes of data as one run
  putCRC(TPxBytes(10, 'A'));
  putCRC({});
  for (int k = 0; k < 100000; ++k) raw.insert(raw.end(), {'B', 0x90, 0xFF});
  TPxEncoderBinHex4 e;
  std::vector<std::uint8_t> text(raw.size() / 3 * 4 + 8);
  const std::size_t n = e.EncodeBlock(raw.data(), raw.size() / 3 * 3, text.data());
  const std::string hex = ":" + std::string(text.begin(), text.begin() + n) + ":";
  EXPECT_EQ(TPxDecoderBinHex4::DecodeBytes(hex), TPxBytes(10, 'A'));
}

}  // namespace
}  // namespace Praxo
