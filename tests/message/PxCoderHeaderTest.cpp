// Header coders and RFC 2047 encoded words.
#include <gtest/gtest.h>

#include "Protocols/message/PxCoderHeader.h"
#include "Protocols/message/PxHeaderCoder2022JP.h"
#include "Protocols/message/PxHeaderCoderBase.h"
#include "Protocols/message/PxHeaderCoderPlain.h"
#include "Protocols/message/PxHeaderCoderPraxo.h"

using namespace Praxo;
using namespace Praxo::PxCoderHeader;
using namespace Praxo::PxHeaderCoderBase;

namespace {

TPxBytes Bytes(std::string_view text) { return TPxBytes(text.begin(), text.end()); }

TEST(HeaderCoders, RegistryAsksTheDefaultCoderFirst) {
  const struct {
    const char* CharSet;
    TPxHeaderCoderClass Coder;
  } cases[] = {
      {"utf-8", TPxHeaderCoderPraxo::ClassInfo()},
      {"ISO-8859-1", TPxHeaderCoderPraxo::ClassInfo()},
      {"ISO-2022-JP", TPxHeaderCoderPraxo::ClassInfo()},  // the system converts it
      // Not in the charset table, so only the plain coder takes them.
      {"ISO-8859-99", TPxHeaderCoderPlain::ClassInfo()},
      {"windows-9999", TPxHeaderCoderPlain::ClassInfo()},
      {"koi8-x", TPxHeaderCoderPlain::ClassInfo()},
      {"ISO-8859-14", TPxHeaderCoderPlain::ClassInfo()},  // in the table, without code page
      {"x-unknown", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CharSet);
    EXPECT_EQ(HeaderCoderByCharSet(c.CharSet), c.Coder);
  }
  // Registering again keeps one entry (and its place); the ISO-2022-JP coder is asked before the
  // plain one and after the default coder.
  RegisterHeaderCoder(TPxHeaderCoderPlain::ClassInfo());
  RegisterHeaderCoder(nullptr);
  EXPECT_EQ(HeaderCoderByCharSet("utf-8"), TPxHeaderCoderPraxo::ClassInfo());
  UnregisterHeaderCoder(TPxHeaderCoderPraxo::ClassInfo());
  EXPECT_EQ(HeaderCoderByCharSet("iso-2022-jp"), TPxHeaderCoder2022JP::ClassInfo());
  EXPECT_EQ(HeaderCoderByCharSet("ISO-8859-1"), TPxHeaderCoderPlain::ClassInfo());
  EXPECT_EQ(HeaderCoderByCharSet("utf-8"), nullptr);
  RegisterHeaderCoder(TPxHeaderCoderPraxo::ClassInfo());
  EXPECT_EQ(HeaderCoderByCharSet("utf-8"), TPxHeaderCoderPraxo::ClassInfo());
}

TEST(HeaderCoders, DataWithoutCoderGoesToTheHooks) {
  std::string text = "stale";
  EXPECT_FALSE(DecodeHeaderData("x-unknown", Bytes("abc"), text));
  EXPECT_EQ(text, "");
  try {
    EncodeHeaderData("x-unknown", "abc");
    FAIL() << "no exception";
  } catch (const EPxHeaderEncodeError& e) {
    EXPECT_STREQ(e.what(), "Could not encode header data using charset \"x-unknown\"");
  }

  GHeaderDecodingNeeded = [](std::string_view charSet, const TPxBytes& data, std::string& result,
                             bool& handled) {
    if (charSet != "x-rot") return;
    for (auto b : data) result += char(b + 1);
    handled = true;
  };
  GHeaderEncodingNeeded = [](std::string_view charSet, std::string_view data, TPxBytes& result,
                             bool& handled) {
    if (charSet != "x-rot") return;
    for (char c : data) result.push_back(std::uint8_t(c - 1));
    handled = true;
  };
  EXPECT_TRUE(DecodeHeaderData("x-rot", Bytes("HAL"), text));
  EXPECT_EQ(text, "IBM");
  EXPECT_EQ(EncodeHeaderData("x-rot", "IBM"), Bytes("HAL"));
  EXPECT_FALSE(DecodeHeaderData("x-other", Bytes("HAL"), text));
  EXPECT_THROW(EncodeHeaderData("x-other", "IBM"), EPxHeaderEncodeError);
  EXPECT_EQ(DecodeHeader("=?x-rot?q?HAL?="), "IBM");
  GHeaderDecodingNeeded = nullptr;
  GHeaderEncodingNeeded = nullptr;
}

TEST(HeaderCoders, PlainCoderIsOneCharacterPerByte) {
  EXPECT_EQ(TPxHeaderCoderPlain::Decode("ISO-8859-1", Bytes("Caf\xE9")), "Caf\xC3\xA9");
  EXPECT_EQ(TPxHeaderCoderPlain::Encode("ISO-8859-1", "Caf\xC3\xA9"), Bytes("Caf\xE9"));
  for (const char* name : {"iso-8859-99", "Windows-1", "KOI8", "gb2312-x", "us-ascii"})
    EXPECT_TRUE(TPxHeaderCoderPlain::CanHandle(name)) << name;
  for (const char* name : {"iso-2022-jp", "utf-8", "big5", "US-ASCII-X", ""})
    EXPECT_FALSE(TPxHeaderCoderPlain::CanHandle(name)) << name;
}

// The ISO-2022-JP coder converts between JIS and Shift-JIS bytes carried one per character.
std::string SJIS(std::initializer_list<int> bytes) {
  TPxBytes b;
  for (int x : bytes) b.push_back(std::uint8_t(x));
  return PraxoTextEncoding_8Bit()->GetString(b);
}

TEST(HeaderCoders, ISO2022JPCoderConvertsJISAndShiftJIS) {
  EXPECT_EQ(TPxHeaderCoder2022JP::Decode("ISO-2022-JP", Bytes("\x1B$B$\"\x1B(B")),
            SJIS({0x82, 0xA0}));
  EXPECT_EQ(TPxHeaderCoder2022JP::Decode("ISO-2022-JP", Bytes("a\x1B$B$\"$$\x1B(Bb")),
            SJIS({'a', 0x82, 0xA0, 0x82, 0xA2, 'b'}));
  // A lone byte at the end of two-byte mode and a cut escape stay as they are.
  EXPECT_EQ(TPxHeaderCoder2022JP::Decode("ISO-2022-JP", Bytes("\x1B$B$")), SJIS({'$'}));
  EXPECT_EQ(TPxHeaderCoder2022JP::Decode("ISO-2022-JP", Bytes("x\x1B$")), SJIS({'x', '$'}));

  const struct {
    std::string ShiftJIS;
    std::string JIS;
  } cases[] = {
      {SJIS({0x82, 0xA0}), "\x1B$B$\"\x1B(B"},
      {SJIS({'a', 0x82, 0xA0, 'b'}), "a\x1B$B$\"\x1B(Bb"},
      // Half-width katakana become full-width; voiced and semi-voiced marks join the kana.
      {SJIS({0xB1}), "\x1B$B%\"\x1B(B"},
      {SJIS({0xB6, 0xDE}), "\x1B$B%,\x1B(B"},
      {SJIS({0xCA, 0xDF}), "\x1B$B%Q\x1B(B"},
      {SJIS({0xB1, 0xDE}), "\x1B$B%\"!+\x1B(B"},
      // Bytes that are no Shift-JIS lead byte are dropped, a lead byte without trail too.
      {SJIS({0x80, 'x', 0xFD, 0x82}), "x"},
      {SJIS({0x82, 0x20}), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPxHeaderCoder2022JP::Encode("ISO-2022-JP", c.ShiftJIS), Bytes(c.JIS));
}

struct EncodeCase {
  const char* Text;
  char Letter;
  const char* CharSet;
  const char* Encoded;
};

TEST(EncodeHeader, EncodesTheWordsThatNeedIt) {
  const EncodeCase cases[] = {
      {"", 'Q', "UTF-8", ""},
      {"plain ascii text", 'Q', "UTF-8", "plain ascii text"},
      {"Caf\xC3\xA9 au lait", 'Q', "UTF-8", "=?UTF-8?Q?Caf=C3=A9?= au lait"},
      {"Caf\xC3\xA9 au lait", 'B', "UTF-8", "=?UTF-8?B?Q2Fmw6k=?= au lait"},
      {"un caf\xC3\xA9 cr\xC3\xA8me", 'Q', "UTF-8", "un =?UTF-8?Q?caf=C3=A9_cr=C3=A8me?="},
      {"a \xC3\xA9 b \xC3\xA8", 'Q', "ISO-8859-1", "a =?ISO-8859-1?Q?=E9?= b =?ISO-8859-1?Q?=E8?="},
      {"x=y =?utf-8?q?a?=", 'Q', "UTF-8", "=?UTF-8?Q?x=3Dy_=3D=3Futf-8=3Fq=3Fa=3F=3D?="},
      {"x=y", 'Q', "UTF-8", "x=y"},
      {"Caf\xC3\xA9", '8', "UTF-8", "Caf\xC3\x83\xC2\xA9"},
      {"Caf\xC3\xA9", 'X', "UTF-8", "=?UTF-8?X?" "?="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(EncodeHeader(c.Text, "", c.Letter, c.CharSet), c.Encoded);
  }
  EXPECT_EQ(EncodeHeader("a.b c", ".", 'Q', "UTF-8"), "=?UTF-8?Q?a=2Eb?= c");
  EXPECT_THROW(EncodeHeader("x", "", 'Q', "x-unknown"), EPxHeaderEncodeError);
}

// Long runs fold into several encoded words of at most 75 characters, each of whole characters
// of the charset, joined by CR LF and a blank.
TEST(EncodeHeader, FoldsAtCharacterBoundaries) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "\xC3\xA9";
  for (char letter : {'Q', 'B'}) {
    const std::string encoded = EncodeHeader(text, "", letter, "UTF-8");
    std::size_t start = 0, words = 0;
    for (;;) {
      const std::size_t end = encoded.find("\r\n ", start);
      const std::string word = encoded.substr(start, end - start);
      EXPECT_LE(word.size(), 75u) << word;
      EXPECT_EQ(word.rfind("=?UTF-8?", 0), 0u) << word;
      // Each word on its own decodes to whole characters.
      const std::string decoded = DecodeHeader(word);
      EXPECT_EQ(decoded.size() % 2, 0u) << word;
      EXPECT_EQ(decoded.find("\xEF\xBF\xBD"), std::string::npos) << word;
      ++words;
      if (end == std::string::npos) break;
      start = end + 3;
    }
    EXPECT_GT(words, 1u);
    EXPECT_EQ(DecodeHeader(encoded), text);
  }
  // A charset with shift states: every word returns to ASCII on its own.
  std::string japanese;
  for (int i = 0; i < 30; ++i) japanese += "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
  const std::string encoded = EncodeHeader(japanese, "", 'B', "ISO-2022-JP");
  EXPECT_NE(encoded.find("\r\n "), std::string::npos);
  EXPECT_EQ(DecodeHeader(encoded), japanese);
}

struct DecodeCase {
  const char* Header;
  const char* Decoded;
};

TEST(DecodeHeader, ReplacesDecodableWords) {
  const DecodeCase cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"=?UTF-8?Q?Caf=C3=A9?= au lait", "Caf\xC3\xA9 au lait"},
      {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
      {"=?utf-8?q?a?=\r\n\t=?ISO-8859-1?q?=E9?=", "a\xC3\xA9"},
      {"=?utf-8?q?a?= plain", "a plain"},
      {"plain=?utf-8?q?a?=", "plaina"},
      {"x =?utf-8?q?a?=y z", "x ay z"},
      {"=?utf-8?q?a?==?utf-8?q?b?=", "ab"},
      {"=?utf-8?q?a_b=2?=", "a b=2"},
      {"=?utf-8?q?=ZZ?=", " "},
      {"=?utf-8?b?YQ?=", ""},     // three characters or fewer give nothing
      {"=?utf-8?b?YWJj?=", "abc"},
      {"=?utf-8?b?YWI=?=", "ab"},
      {"=?utf-8?b?YQ==?=", "a"},
      {"=?utf-8?b?YWJjZA?=", "abc"},  // a trailing partial group is left out
      {"=?utf-8*en?q?hi?=", "hi"},
      {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
      {"=?x-unknown?q?a?= =?utf-8?q?b?=", "=?x-unknown?q?a?=b"},
      {"=?utf-8?q?a?= =?x-unknown?q?b?=", "a =?x-unknown?q?b?="},
      {"=?utf-8?q?a b?=", "=?utf-8?q?a b?="},  // a word never spans whitespace
      {"=?utf-8?q?unterminated", "=?utf-8?q?unterminated"},
      {"=?ISO-2022-JP?B?GyRCJCIbKEI=?=", "\xE3\x81\x82"},
      {"=?utf-8?8?Caf\xC3\x83\xC2\xA9?=", "Caf\xC3\xA9"},
      // A character split across two words of one charset is joined before conversion.
      {"=?utf-8?q?Caf=C3?= =?UTF-8?q?=A9!?=", "Caf\xC3\xA9!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Header);
    EXPECT_EQ(DecodeHeader(c.Header), c.Decoded);
  }
}

TEST(DecodeHeader, LongHeadersDecodeInOnePass) {
  std::string header, expected;
  while (header.size() < (1u << 20)) {
    header += "=?utf-8?q?=C3=A9?= ";
    expected += "\xC3\xA9";
  }
  EXPECT_TRUE(DecodeHeader(header) == expected + " ");
}

// Values that carry line breaks never give the header a line of its own: a CR or LF that is no
// fold, and a NUL, become blanks before encoding; a decoded CR LF comes out again as a blank.
TEST(EncodeHeader, ValuesNeverStartAHeaderLine) {
  const char* hostile[] = {
      "hi\r\nBcc: victim@example.com",
      "hi\nBcc: victim@example.com",
      "hi\rBcc: victim@example.com",
      "hi\r\n\r\nbody",
      "caf\xC3\xA9\r\nBcc: victim@example.com",
      "hi\r\n\xC3\xA9\nBcc: x",
      "nul\0Bcc: x",
  };
  auto noNewLine = [](const std::string& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\0') return false;
      if (out[i] == '\r' || out[i] == '\n') {
        // only CR LF followed by a blank or tab
        if (out[i] != '\r' || i + 2 >= out.size() || out[i + 1] != '\n' ||
            (out[i + 2] != ' ' && out[i + 2] != '\t'))
          return false;
        i += 1;
      }
    }
    return true;
  };
  for (const char* value : hostile) {
    const std::string text(value, std::string_view(value).size() + (value[0] == 'n' ? 6 : 0));
    for (char letter : {'Q', 'B', '8'}) {
      SCOPED_TRACE(text + " " + letter);
      EXPECT_TRUE(noNewLine(EncodeHeader(text, "", letter, "UTF-8")));
      // Decoded line breaks are neutralised again when written.
      const std::string decoded = DecodeHeader(EncodeHeader(text, "", letter, "UTF-8"));
      EXPECT_TRUE(noNewLine(EncodeHeader(decoded, "", letter, "UTF-8")));
    }
    TPxEMailAddressItem item;
    item.SetName(text);
    item.SetAddress(text);
    EXPECT_TRUE(noNewLine(EncodeAddressItem(item, 'Q', "UTF-8")));
  }
  EXPECT_TRUE(noNewLine(DecodeHeader("=?utf-8?q?a=0D=0AB?=")) == false);
  EXPECT_EQ(EncodeHeader(DecodeHeader("=?utf-8?q?a=0D=0ABcc:_x?="), "", 'Q', "UTF-8"), "a  Bcc: x");
  // A fold stays a fold.
  EXPECT_EQ(EncodeHeader("a\r\n b", "", 'Q', "UTF-8"), "a\r\n b");
}

TEST(EncodeAddress, QuotesOrEncodesDisplayNames) {
  TPxEMailAddressItem item;
  item.SetAddress("ann@example.com");
  EXPECT_EQ(EncodeAddressItem(item, 'Q', "UTF-8"), "ann@example.com");
  item.SetName("Ann Lee");
  EXPECT_EQ(EncodeAddressItem(item, 'Q', "UTF-8"), "\"Ann Lee\" <ann@example.com>");
  item.SetName("Ann \"A\" \\ Lee");
  EXPECT_EQ(EncodeAddressItem(item, 'Q', "UTF-8"), "\"Ann \\\"A\\\" \\\\ Lee\" <ann@example.com>");
  item.SetName("Andr\xC3\xA9 L.");
  EXPECT_EQ(EncodeAddressItem(item, 'Q', "UTF-8"), "=?UTF-8?Q?Andr=C3=A9_L=2E?= <ann@example.com>");

  TPxEMailAddressItem bare;
  bare.SetAddress("bob@example.com");
  EXPECT_EQ(EncodeAddressItem(bare, 'Q', "UTF-8", true),
            "\"bob@example.com\" <bob@example.com>");
  EXPECT_EQ(bare.Name(), "bob@example.com");

  TPxEMailAddressList list;
  EXPECT_EQ(EncodeAddress(list, 'Q', "UTF-8"), "");
  list.SetEMailAddresses("Ann <a@example.com>, b@example.com");
  EXPECT_EQ(EncodeAddress(list, 'B', "UTF-8"), "\"Ann\" <a@example.com>, b@example.com");
}

TEST(DecodeAddress, DecodesAndUnquotesNames) {
  TPxEMailAddressList list;
  DecodeAddresses(
      "=?utf-8?q?Andr=C3=A9?= <a@example.com>, \"=?utf-8?b?w6k=?=\" <e@example.com>, "
      "c@example.com",
      list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(0)->Name(), "Andr\xC3\xA9");
  EXPECT_EQ(list.Items(1)->Name(), "\xC3\xA9");
  EXPECT_EQ(list.Items(2)->Name(), "");
  EXPECT_EQ(list.Items(2)->Address(), "c@example.com");
}

}  // namespace
