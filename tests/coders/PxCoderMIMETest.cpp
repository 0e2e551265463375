#include "Protocols/coders/PxCoderMIME.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "PxCoderTestUtil.h"
#include "PxTestProcess.h"

namespace Praxo {
namespace {

using namespace CoderTest;

TEST(PxCoderMIME, EncodesAndDecodesTheRfcExamples) {
  struct Case {
    const char* Plain;
    const char* Coded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(TPxEncoderMIME::EncodeString(c.Plain), c.Coded) << c.Plain;
    EXPECT_EQ(TPxDecoderMIME::DecodeString(c.Coded), c.Plain) << c.Coded;
  }
}

TEST(PxCoderMIME, DecoderSkipsCharactersOutsideTheAlphabet) {
  struct Case {
    const char* Coded;
    const char* Plain;
  } cases[] = {
      {"Zm9v\r\n", "foo"},            // the line break is not data
      {"Zm9v\r\nYmFy", "foobar"},     // and does not shift the following groups
      {" Zm 9v\tYm-Fy_ ", "foobar"},  // blanks and characters of other alphabets
      {"Zm9vYg==\r\n", "foob"},       // padding before a line break
      {"Zg==Zm8=", "ffo"},            // padding ends its group
      {"Zg", ""},                     // a partial group is ignored
      {"Zm9vY", "foo"},               // only the partial rest is
      {"\xC3\xA9Zm9v", "foo"},        // bytes above 127
  };
  for (const auto& c : cases) EXPECT_EQ(TPxDecoderMIME::DecodeString(c.Coded), c.Plain) << c.Coded;
}

// Every byte value, in every position of a block of characters: an alphabet character decodes,
// anything else is skipped (the vector and the table forms must agree on every one).
TEST(PxCoderMIME, EveryByteValueIsDecodedOrSkipped) {
  const std::string_view alphabet = PxCoderMIME::GBase64CodeTable;
  const std::string base = TPxEncoderMIME::EncodeBytes(RandomBytes(48, 12));  // 64 characters
  for (int b = 1; b < 256; ++b) {
    if (b == '=') continue;
    for (std::size_t k : {0u, 5u, 15u, 16u, 40u, 63u}) {
      std::string text = base;
      text[k] = static_cast<char>(b);
      // The reference: keep the alphabet characters, decode whole groups of four.
      std::string kept;
      for (const char c : text)
        if (alphabet.find(c) != std::string_view::npos) kept += c;
      TPxBytes expected;
      for (std::size_t g = 0; g + 4 <= kept.size(); g += 4) {
        std::uint32_t v = 0;
        for (int j = 0; j < 4; ++j)
          v = (v << 6) | static_cast<std::uint32_t>(alphabet.find(kept[g + j]));
        expected.push_back(static_cast<std::uint8_t>(v >> 16));
        expected.push_back(static_cast<std::uint8_t>(v >> 8));
        expected.push_back(static_cast<std::uint8_t>(v));
      }
      TMemoryStream src, dest;
      Fill(src, text);
      TPxDecoderMIME d;
      d.DecodeBegin(&dest);
      d.Decode(&src);
      d.DecodeEnd();
      ASSERT_EQ(StreamText(dest), Text(expected)) << "byte " << b << " at " << k;
    }
  }
}

TEST(PxCoderMIME, TextGoesThroughTheByteEncoding) {
  // 8-bit unless an encoding is named: U+00E9 is one byte, in UTF-8 two.
  EXPECT_EQ(TPxEncoderMIME::EncodeString("\xC3\xA9"), "6Q==");
  EXPECT_EQ(TPxEncoderMIME::EncodeString("\xC3\xA9", PraxoTextEncoding_UTF8()), "w6k=");
  EXPECT_EQ(TPxDecoderMIME::DecodeString("6Q=="), "\xC3\xA9");
  EXPECT_EQ(TPxDecoderMIME::DecodeString("w6k=", PraxoTextEncoding_UTF8()), "\xC3\xA9");
}

TEST(PxCoderMIME, LineByLineKeepsUnfinishedGroupsForTheNextLine) {
  TMemoryStream dest;
  TPxDecoderMIMELineByLine d;
  d.DecodeBegin(&dest);
  d.Decode("Zm9vY");
  EXPECT_EQ(StreamText(dest), "foo");
  d.Decode("mFy");
  EXPECT_EQ(StreamText(dest), "foobar");
  d.Decode("Zg");
  EXPECT_EQ(StreamText(dest), "foobar");
  d.DecodeEnd();  // what is held back is decoded as if padded
  EXPECT_EQ(StreamText(dest), "foobarf");

  // A new run starts empty: nothing of the last one is carried over.
  TMemoryStream second;
  d.DecodeBegin(&second);
  d.Decode("Zm8");
  d.DecodeEnd();
  EXPECT_EQ(StreamText(second), "fo");
}

// Random lines cut anywhere (inside groups, between CR and LF) decode as the whole text does.
TEST(PxCoderMIME, LineByLineOverRandomSplitsEqualsTheWholeDecode) {
  const TPxBytes data = RandomBytes(60000, 7);
  // The MIME form: 76-character lines from 57-byte blocks.
  std::string coded;
  for (std::size_t at = 0; at < data.size(); at += 57) {
    const TPxBytes block(data.begin() + at, data.begin() + std::min(data.size(), at + 57));
    coded += TPxEncoderMIME::EncodeBytes(block) + "\r\n";
  }
  const std::string plain = TPxEncoderMIME::EncodeBytes(data);
  ASSERT_EQ(TPxDecoderMIME::DecodeBytes(coded), data);
  ASSERT_EQ(TPxDecoderMIME::DecodeBytes(plain), data);

  std::mt19937 gen(11);
  for (const std::string* text : {static_cast<const std::string*>(&coded), &plain}) {
    for (int round = 0; round < 20; ++round) {
      TMemoryStream dest;
      TPxDecoderMIMELineByLine d;
      d.DecodeBegin(&dest);
      std::size_t at = 0;
      while (at < text->size()) {
        const std::size_t len = std::min<std::size_t>(text->size() - at, 1 + gen() % 200);
        d.Decode(std::string_view(*text).substr(at, len));
        at += len;
      }
      d.DecodeEnd();
      ASSERT_EQ(StreamText(dest), Text(data)) << "round " << round;
    }
  }
}

// Lines of any length between line breaks of several forms, with blanks and padding here and
// there: the decoder agrees with a plain reading of the rules (alphabet characters in groups
// of four, "=" ends a group, anything else skipped), whole and cut into random pieces.
TEST(PxCoderMIME, LinesOfAnyLengthAndBreakAgreeWithTheRules) {
  const std::string_view alphabet = PxCoderMIME::GBase64CodeTable;
  const auto reference = [&](std::string_view text, bool padLast) {
    std::string out;
    std::uint32_t group[4];
    int count = 0;
    const auto flush = [&] {
      if (count >= 2) out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
      if (count >= 3) out += static_cast<char>((group[1] << 4) | (group[2] >> 2));
      count = 0;
    };
    for (const char c : text) {
      const std::size_t v = alphabet.find(c);
      if (v != std::string_view::npos) {
        group[count++] = static_cast<std::uint32_t>(v);
        if (count == 4) {
          const std::uint32_t x = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
          out += {static_cast<char>(x >> 16), static_cast<char>(x >> 8), static_cast<char>(x)};
          count = 0;
        }
      } else if (c == '=') {
        flush();
      }
    }
    if (padLast) flush();  // the line-by-line form decodes a held group at its end
    return out;
  };
  const char* const breaks[] = {"\r\n", "\n", "\r\r\n", "\r\n\r\n", " \r\n", "\t\n"};
  std::mt19937 gen(21);
  for (int round = 0; round < 60; ++round) {
    std::string text;
    while (text.size() < 3000) {
      const std::size_t length = round < 20 ? 76 : 1 + gen() % 120;
      for (std::size_t k = 0; k < length; ++k) text += alphabet[gen() % 64];
      if (gen() % 16 == 0) text += "==";
      text += breaks[round < 10 ? 0 : gen() % 6];
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(Text(TPxDecoderMIME::DecodeBytes(text)) == reference(text, false));
    TMemoryStream dest;
    TPxDecoderMIMELineByLine d;
    d.DecodeBegin(&dest);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t length = std::min<std::size_t>(text.size() - at, 1 + gen() % 400);
      d.Decode(std::string_view(text).substr(at, length));
      at += length;
    }
    d.DecodeEnd();
    ASSERT_TRUE(StreamText(dest) == reference(text, true));
  }
}

TEST(PxCoderMIME, StreamFormsHonourTheByteCount) {
  TMemoryStream src;
  Fill(src, "foobar");
  src.SetPosition(1);
  EXPECT_EQ(TPxEncoderMIME::EncodeStream(&src, 3), "b29i");  // "oob"
  EXPECT_EQ(src.Position(), 4);
  EXPECT_EQ(TPxEncoderMIME::EncodeStream(&src), "YXI=");  // the rest: "ar"
  EXPECT_EQ(TPxEncoderMIME::EncodeStream(&src), "");

  TMemoryStream coded;
  Fill(coded, "Zm9vYmFy");
  TMemoryStream dest;
  TPxDecoderMIME d;
  d.DecodeBegin(&dest);
  d.Decode(&coded, 4);
  EXPECT_EQ(StreamText(dest), "foo");
  d.DecodeEnd();
}

// Every length 0 to 1000 against coreutils base64 -w0 and Python's binascii, and 16 MiB.
TEST(PxCoderMIME, AgreesWithCoreutilsAndBinascii) {
  PxTest::TempDir dir;
  std::string all;  // every length one after the other, for the Python side
  std::vector<TPxBytes> inputs;
  for (int n = 0; n <= 1000; ++n) {
    inputs.push_back(RandomBytes(n, 1000 + n));
    PxTest::WriteFile(dir.File(std::to_string(n)), Text(inputs.back()));
    all += Text(inputs.back());
  }
  PxTest::WriteFile(dir.File("all"), all);

  const auto coreutils = PxTest::RunProcess(
      {"/bin/bash", "-c", "for i in $(seq 0 1000); do base64 -w0 \"$1/$i\" || exit 1; echo; done",
       "x", dir.Path()});
  ASSERT_EQ(coreutils.ExitCode, 0) << coreutils.Err;
  const auto python = PxTest::RunPython(
      "import binascii, sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "at = 0\n"
      "for n in range(1001):\n"
      "    sys.stdout.write(binascii.b2a_base64(data[at:at + n], newline=False).decode() + '\\n')\n"
      "    at += n\n",
      {dir.File("all")});
  ASSERT_EQ(python.ExitCode, 0) << python.Err;

  std::istringstream coreLines(coreutils.Out), pyLines(python.Out);
  for (int n = 0; n <= 1000; ++n) {
    std::string fromCore, fromPython;
    ASSERT_TRUE(std::getline(coreLines, fromCore));
    ASSERT_TRUE(std::getline(pyLines, fromPython));
    const std::string ours = TPxEncoderMIME::EncodeBytes(inputs[n]);
    ASSERT_EQ(ours, fromCore) << "length " << n;
    ASSERT_EQ(ours, fromPython) << "length " << n;
    ASSERT_EQ(TPxDecoderMIME::DecodeBytes(fromCore), inputs[n]) << "length " << n;
  }

  // 16 MiB through streams, both ways.
  const TPxBytes big = RandomBytes(16 << 20, 99);
  PxTest::WriteFile(dir.File("big"), Text(big));
  const auto bigCore = PxTest::RunProcess({"base64", "-w0", dir.File("big")});
  ASSERT_EQ(bigCore.ExitCode, 0) << bigCore.Err;
  const auto bigPython = PxTest::RunPython(
      "import binascii, sys\n"
      "sys.stdout.write(binascii.b2a_base64(open(sys.argv[1], 'rb').read(), newline=False)"
      ".decode())\n",
      {dir.File("big")});
  ASSERT_EQ(bigPython.ExitCode, 0) << bigPython.Err;
  TMemoryStream src, coded;
  Fill(src, Text(big));
  TPxEncoderMIME::EncodeStream(&src, &coded);
  const std::string ours = StreamText(coded);
  ASSERT_EQ(ours.size(), bigCore.Out.size());
  ASSERT_TRUE(ours == bigCore.Out);
  ASSERT_TRUE(ours == bigPython.Out);
  TMemoryStream decoded;
  TPxDecoderMIME::DecodeStream(bigCore.Out, &decoded);
  ASSERT_TRUE(StreamText(decoded) == Text(big));
}

}  // namespace
}  // namespace Praxo
