// Text encodings, checked against the iconv program where a character set is involved.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PxTestProcess.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {
namespace {

TEST(PxTextEncoding, EightBitRoundTripsEveryByte) {
  auto enc = PraxoTextEncoding_8Bit();
  TPxBytes all(256);
  for (int i = 0; i < 256; ++i) all[std::size_t(i)] = std::uint8_t(i);
  std::string text = enc->GetString(all);
  EXPECT_EQ(UTF8Length(text), 256u);
  EXPECT_EQ(enc->GetBytes(text), all);
  EXPECT_EQ(enc->GetCharCount(all), 256u);
  EXPECT_EQ(enc->GetByteCount(text), 256u);
  EXPECT_EQ(enc->GetBytes("\xC4\x80"), TPxBytes{'?'});  // U+0100
  EXPECT_EQ(enc->GetBytes("a\xE2\x82\xAC"
                          "b"),
            (TPxBytes{'a', '?', 'b'}));
  EXPECT_TRUE(enc->IsSingleByte());
}

TEST(PxTextEncoding, AsciiSubstitutesBothWays) {
  auto enc = PraxoTextEncoding_ASCII();
  EXPECT_EQ(enc->GetBytes("a\xC3\xA9z"), (TPxBytes{'a', '?', 'z'}));
  EXPECT_EQ(enc->GetString(TPxBytes{'a', 0xE9, 0x80, 'z'}), "a??z");
}

TEST(PxTextEncoding, UTF8AndUTF16) {
  auto u8 = PraxoTextEncoding_UTF8();
  EXPECT_EQ(u8->GetString(TPxBytes{'a', 0xFF, 0xC3}), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(u8->GetBytes("ok\xC3\xA9"), (TPxBytes{'o', 'k', 0xC3, 0xA9}));
  EXPECT_EQ(u8->GetByteCount("\xC3\xA9"), 2u);

  const std::string text = "A\xC3\xA9\xF0\x9F\x98\x80";  // A, é, U+1F600
  TPxBytes le{0x41, 0x00, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE};
  TPxBytes be{0x00, 0x41, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00};
  EXPECT_EQ(PraxoTextEncoding_UTF16LE()->GetBytes(text), le);
  EXPECT_EQ(PraxoTextEncoding_UTF16BE()->GetBytes(text), be);
  EXPECT_EQ(PraxoTextEncoding_UTF16LE()->GetString(le), text);
  EXPECT_EQ(PraxoTextEncoding_UTF16BE()->GetString(be), text);
  EXPECT_EQ(PraxoTextEncoding_UTF16LE()->GetByteCount(text), 8u);
  // A lone surrogate and an odd last byte decode to U+FFFD (one for a pair cut short).
  EXPECT_EQ(PraxoTextEncoding_UTF16LE()->GetString(TPxBytes{0x00, 0xDC, 0x41}),
            "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(PraxoTextEncoding_UTF16LE()->GetString(TPxBytes{0x00, 0xD8, 0x41}), "\xEF\xBF\xBD");
}

// Long text with ASCII runs of every length between the other forms (two, three and four bytes,
// malformed bytes, a sequence cut at the end) gives the units one character at a time gives; so
// do long runs of well-formed text whose characters straddle the blocks the encoder converts at
// once, with a bad or four-byte piece now and then, in both byte orders.
TEST(PxTextEncoding, UTF16OfLongMixedText) {
  const char* pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xC3",
                          "\xED\xA0\x80", "\xE0\x80\xAF"};
  std::vector<std::string> texts(1);
  for (int run = 0; run < 40; ++run) {
    for (int k = 0; k < run; ++k) texts[0] += static_cast<char>('a' + (run + k) % 26);
    texts[0] += pieces[run % 7];
  }
  texts[0] += "tail\xE2\x82";
  const char* common[] = {"a", "bc ", "\xC3\xA9", "\xE2\x82\xAC", "\xDF\xBF", "\xC2\x80", "\xEF\xBF\xBF",
                          "\xED\x9F\xBF", "\xE0\xA0\x80"};
  const char* rare[] = {"\xF0\x9F\x98\x80", "\xFF", "\xC3", "\x80", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80"};
  unsigned r = 7;
  for (int t = 0; t < 300; ++t) {
    std::string text;
    for (int n = t % 150; n > 0; --n) {
      r = r * 1664525u + 1013904223u;
      text += (r >> 28) == 0 ? rare[(r >> 8) % 7] : common[(r >> 8) % (t % 3 ? 9 : 2)];
    }
    texts.push_back(text);
  }
  // Every form, whole or cut, at every offset around the end of a block.
  for (const char* piece : {"\xC3\xA9", "\xE2\x82\xAC", "\xC3", "\xE2", "\xE2\x82"}) {
    for (std::size_t at = 0; at < 140; ++at)
      texts.push_back(std::string(at, 'a') + piece + std::string(80, 'b'));
  }
  for (const std::string& text : texts) {
    std::u16string units;
    for (std::size_t pos = 0; pos < text.size();) {
      char32_t cp = DecodeUTF8(text, pos);
      if (cp >= 0x10000) {
        units += char16_t(0xD800 + ((cp - 0x10000) >> 10));
        units += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        units += char16_t(cp);
      }
    }
    TPxBytes le, be;
    for (char16_t u : units) {
      le.push_back(std::uint8_t(u & 0xFF));
      le.push_back(std::uint8_t(u >> 8));
      be.push_back(std::uint8_t(u >> 8));
      be.push_back(std::uint8_t(u & 0xFF));
    }
    ASSERT_EQ(PraxoTextEncoding_UTF16LE()->GetBytes(text), le) << testing::PrintToString(text);
    ASSERT_EQ(PraxoTextEncoding_UTF16BE()->GetBytes(text), be) << testing::PrintToString(text);
  }
}

TEST(PxTextEncoding, KindsDefaultsAndCodePages) {
  // The kinds keep their ordinals: 2 is 8-bit and 7 is UTF-8.
  EXPECT_EQ(static_cast<int>(TPxTextEncodingType::enc8Bit), 2);
  EXPECT_EQ(static_cast<int>(TPxTextEncodingType::encUTF8), 7);
  EXPECT_EQ(PraxoTextEncoding(TPxTextEncodingType::enc8Bit), PraxoTextEncoding_8Bit());

  IPxTextEncoding enc;
  EXPECT_EQ(EnsureEncoding(enc), PraxoTextEncoding_UTF8());  // the default is UTF-8
  IPxTextEncoding given = PraxoTextEncoding_ASCII();
  EXPECT_EQ(EnsureEncoding(given, TPxTextEncodingType::enc8Bit), PraxoTextEncoding_ASCII());
  IPxTextEncoding other;
  EXPECT_EQ(EnsureEncoding(other, TPxTextEncodingType::enc8Bit), PraxoTextEncoding_8Bit());

  GPxDefaultTextEncoding = TPxTextEncodingType::enc8Bit;
  EXPECT_EQ(ToBytes("\xC3\xA9"), TPxBytes{0xE9});
  GPxDefaultTextEncoding = TPxTextEncodingType::encUTF8;
  EXPECT_EQ(ToBytes("\xC3\xA9"), (TPxBytes{0xC3, 0xA9}));

  EXPECT_THROW(PraxoTextEncoding(12345), EPxException);
  EXPECT_THROW(PraxoTextEncoding(-1), EPxException);
  EXPECT_THROW(PraxoTextEncodingByName("NO-SUCH-CHARSET"), EPxException);
  EXPECT_THROW(PraxoTextEncodingByName("UTF-8//TRANSLIT x"), EPxException);
  EXPECT_EQ(PraxoTextEncoding(65001), PraxoTextEncoding_UTF8());
  EXPECT_EQ(PraxoTextEncoding(1252), PraxoTextEncoding(1252));  // shared
  EXPECT_EQ(PraxoTextEncoding(1252)->CodePage(), 1252);
  // Every code page of the table converts on this system.
  for (int cp : PraxoKnownCodePages()) EXPECT_NO_THROW(PraxoTextEncoding(cp)) << cp;

  EXPECT_EQ(PraxoTextEncoding_UTF7()->GetBytes("A\xE2\x89\xA2"),
            ToBytes("A+ImI-", PraxoTextEncoding_ASCII()));
  // A stateful set returns to ASCII at the end and substitutes in the right state.
  auto jis = PraxoTextEncoding(50220);
  std::string jp = "\xE6\x97\xA5\xE2\x82\xAC";  // 日 and a € that ISO-2022-JP lacks
  EXPECT_EQ(jis->GetString(jis->GetBytes(jp)), "\xE6\x97\xA5?");
  // Hebrew: the converter holds a letter back to compose it with a following point; an
  // undefined byte after it must not overtake it.
  EXPECT_EQ(PraxoTextEncoding(1255)->GetString(TPxBytes{0xFA, 0xFB, 'a'}),
            "\xD7\xAA\xEF\xBF\xBD"
            "a");
  EXPECT_NE(PraxoTextEncoding_OSDefault(), nullptr);
}

// Checks a single-byte code page against the iconv program over all 256 bytes: decoding, and
// encoding back each character it defines.
void CheckAgainstIconv(int codePage, const std::string& iconvName) {
  auto enc = PraxoTextEncoding(codePage);
  // Each byte on a line of its own ("\n" itself is left out); iconv -c drops bytes the set
  // does not define, which leaves their lines empty.
  std::string input;
  std::vector<int> order;
  for (int b = 0; b < 256; ++b) {
    if (b == '\n') continue;
    input += char(b);
    input += '\n';
    order.push_back(b);
  }
  auto decoded = PxTest::RunProcess({"iconv", "-c", "-f", iconvName, "-t", "UTF-8"}, input);
  ASSERT_FALSE(decoded.TimedOut);
  std::vector<std::string> lines;
  SplitDelimitedString(decoded.Out, lines, '\n', false);
  ASSERT_GE(lines.size(), order.size()) << decoded.Err;

  std::string chars;  // the defined characters, one per line, to encode through iconv
  std::vector<int> definedBytes;
  for (std::size_t i = 0; i < order.size(); ++i) {
    int b = order[i];
    std::string ours = enc->GetString(TPxBytes{std::uint8_t(b)});
    if (lines[i].empty()) {
      EXPECT_EQ(ours, "\xEF\xBF\xBD") << iconvName << " byte " << b;
      continue;
    }
    EXPECT_EQ(ours, lines[i]) << iconvName << " byte " << b;
    EXPECT_EQ(enc->GetBytes(lines[i]), TPxBytes{std::uint8_t(b)}) << iconvName << " byte " << b;
    chars += lines[i] + "\n";
    definedBytes.push_back(b);
  }
  auto encoded = PxTest::RunProcess({"iconv", "-f", "UTF-8", "-t", iconvName}, chars);
  ASSERT_EQ(encoded.ExitCode, 0) << encoded.Err;
  std::string expected;
  for (int b : definedBytes) {
    expected += char(b);
    expected += '\n';
  }
  EXPECT_EQ(encoded.Out, expected) << iconvName;
  EXPECT_EQ(enc->GetString(enc->GetBytes(chars)), chars);
  EXPECT_EQ(enc->GetBytes("\xE4\xB8\x80"), TPxBytes{'?'});  // U+4E00 is in neither set
}

TEST(PxTextEncoding, CodePage1252AgreesWithIconv) {
  CheckAgainstIconv(1252, "WINDOWS-1252");
}
TEST(PxTextEncoding, KOI8RAgreesWithIconv) {
  CheckAgainstIconv(20866, "KOI8-R");
}

TEST(PxTextEncoding, CodePageEncodingsAreSafeAcrossThreads) {
  // Each thread converts with its own conversion state; results must not mix.
  auto enc = PraxoTextEncoding(20866);
  const std::string text = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
  const TPxBytes bytes = enc->GetBytes(text);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        if (enc->GetBytes(text) != bytes || enc->GetString(bytes) != text) ++bad;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace Praxo

namespace Praxo {
namespace {

TEST(PxTextEncoding, HostileBytesGiveValidTextInEverySet) {
  // Cut multi-byte sequences, stray shift sequences and bytes no set defines must decode to
  // valid UTF-8 (with U+FFFD) without hanging, and the text must encode again.
  std::mt19937 rng(1105);
  std::vector<TPxBytes> inputs;
  for (int i = 0; i < 400; ++i) {
    TPxBytes b(rng() % 16);
    for (auto& x : b) x = std::uint8_t(rng() % 4 ? rng() & 0xFF : (rng() % 2 ? 0x1B : '+'));
    inputs.push_back(b);
  }
  for (int cp : {932, 936, 949, 950, 1361, 50220, 50225, 51932, 54936, 65000, 12000, 20866}) {
    auto enc = PraxoTextEncoding(cp);
    for (const auto& b : inputs) {
      std::string text = enc->GetString(b);
      ASSERT_TRUE(IsValidUTF8(text)) << cp;
      enc->GetBytes(text);
    }
  }
}

}  // namespace
}  // namespace Praxo

namespace Praxo {
namespace {

TEST(PxTextEncoding, SingleByteTablesAgreeWithConversionByName) {
  // Code pages of single-byte sets run from tables; the same set by name runs through iconv
  // call by call. Both must give the same text for every byte and the same byte back.
  TPxBytes all(256);
  for (int i = 0; i < 256; ++i) all[std::size_t(i)] = std::uint8_t(i);
  int tables = 0;
  for (int cp : PraxoKnownCodePages()) {
    auto table = PraxoTextEncoding(cp);
    if (!table->IsSingleByte() || cp == 20127 || cp == 28591) continue;
    ++tables;
    auto general = PraxoTextEncodingByName(table->Name());
    ASSERT_NE(general.get(), table.get());
    std::string text = table->GetString(all);
    EXPECT_EQ(text, general->GetString(all)) << cp;
    EXPECT_EQ(table->GetBytes(text), general->GetBytes(text)) << cp;
    const std::string foreign = "\xE4\xB8\x80\xF0\x9F\x98\x80";  // U+4E00, U+1F600
    EXPECT_EQ(table->GetBytes(foreign), general->GetBytes(foreign)) << cp;
  }
  EXPECT_GT(tables, 50);
}

}  // namespace
}  // namespace Praxo
