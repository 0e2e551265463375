#include "Protocols/support/PxGlobalProtocolsCharsets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "PxTestEnv.h"
#include "PxTestProcess.h"

namespace Praxo {
namespace {

using namespace PxGlobalProtocols;

using PxTest::ScopedEnv;

// The UTF-8 form of a character of the Basic Multilingual Plane.
std::string Utf8(char32_t cp) {
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  if (cp < 0x800)
    return {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
  return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
}

TEST(PxCharsetEncoding, CharsetToEncoding) {
  struct Case {
    const char* Charset;
    int CodePage;  // of the encoding obtained; 28591 is the 8-bit encoding
  };
  const Case cases[] = {
      {"utf-8", 65001},  {"UTF8", 65001},        {"windows-1252", 1252}, {"KOI8-R", 20866},
      {"latin1", 28591}, {"ISO-8859-14", 28591},  // no code page: the 8-bit encoding
      {" utf-8", 28591},                          // names are not trimmed
      {"", 28591},       {"x-unknown", 28591},
  };
  for (const auto& c : cases) {
    auto encoding = CharsetToEncoding(c.Charset);
    ASSERT_TRUE(encoding) << c.Charset;
    EXPECT_EQ(encoding->CodePage(), c.CodePage) << c.Charset;
  }
  EXPECT_EQ(CharsetToEncoding(""), PraxoTextEncoding_8Bit());
  EXPECT_EQ(CharsetToEncoding("x-unknown"), PraxoTextEncoding_8Bit());
}

// SOUND: the "utf-16" label decodes by its byte-order mark, which is not kept (literally always
// little-endian, the mark kept as U+FEFF); the explicit labels keep their byte order.
TEST(PxCharsetEncoding, Utf16LabelReadsTheByteOrderMark) {
  struct Case {
    const char* Charset;
    std::vector<std::uint8_t> Bytes;
    const char* Text;
  } cases[] = {
      {"utf-16", {0xFE, 0xFF, 0x00, 0x68, 0x00, 0x69}, "hi"},
      {"UTF-16", {0xFF, 0xFE, 0x68, 0x00, 0x69, 0x00}, "hi"},
      {"utf-16", {0x68, 0x00, 0x69, 0x00}, "hi"},  // no mark: little-endian
      {"utf-16", {0xFE, 0xFF}, ""},
      {"utf-16be", {0x00, 0x68, 0x00, 0x69}, "hi"},
      {"utf-16le", {0xFF, 0xFE, 0x68, 0x00}, "\xEF\xBB\xBFh"},  // U+FEFF stays a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Charset);
    EXPECT_EQ(CharsetToEncoding(c.Charset)->GetString(c.Bytes), c.Text);
  }
  EXPECT_EQ(CharsetToEncoding("utf-16")->GetBytes("hi"), (TPxBytes{0x68, 0x00, 0x69, 0x00}));
  EXPECT_EQ(CharsetToEncoding("utf-16")->CodePage(), 1200);
}

IPxTextEncoding HookForOwn(std::string_view charset) {
  if (charset == "x-own" || charset == "utf-8") return PraxoTextEncoding_UTF16BE();
  return nullptr;
}

TEST(PxCharsetEncoding, ApplicationHookComesFirst) {
  GPxEncodingNeeded = &HookForOwn;
  EXPECT_EQ(CharsetToEncoding("x-own")->CodePage(), 1201);
  EXPECT_EQ(CharsetToEncoding("utf-8")->CodePage(), 1201);    // wins over the table
  EXPECT_EQ(CharsetToEncoding("koi8-r")->CodePage(), 20866);  // nullptr falls through
  EXPECT_EQ(CharsetToEncoding("")->CodePage(), 28591);        // an empty name never asks the hook
  GPxEncodingNeeded = nullptr;
  EXPECT_EQ(CharsetToEncoding("x-own"), PraxoTextEncoding_8Bit());
}

TEST(PxCharsetEncoding, ContentTypesAndStreams) {
  EXPECT_EQ(ContentTypeToEncoding("text/plain; Charset=\"utf-8\"", TPxHeaderQuotingType::QuoteMIME)
                ->CodePage(),
            65001);
  EXPECT_EQ(ContentTypeToEncoding("text/plain", TPxHeaderQuotingType::QuoteMIME),
            PraxoTextEncoding_8Bit());

  TStringStream stream;
  WriteStringAsCharset(stream, "\xd0\x9f\xd1\x80\xd0\xb8", "koi8-r");  // "При"
  EXPECT_EQ(stream.DataString(), "\xf0\xd2\xc9");
  stream.SetPosition(1);
  EXPECT_EQ(ReadStringAsCharset(stream, "koi8-r"), "\xd1\x80\xd0\xb8");  // from the position on

  TStringStream listStream;
  TStringList lines;
  lines.Add("caf\xc3\xa9");
  lines.Add("x");
  WriteStringsAsContentType(listStream, lines, "text/plain; charset=iso-8859-1",
                            TPxHeaderQuotingType::QuoteMIME);
  EXPECT_EQ(listStream.DataString(), "caf\xe9\r\nx\r\n");
  listStream.SetPosition(0);
  TStringList back;
  back.Add("replaced");
  ReadStringsAsContentType(listStream, back, "text/plain; charset=iso-8859-1",
                           TPxHeaderQuotingType::QuoteMIME);
  EXPECT_EQ(back.Text(), lines.Text());
}

TEST(PxCharsetEncoding, DefaultCharsetFollowsTheLocale) {
  const std::pair<const char*, TPxCharSet> cases[] = {
      {"zh_CN.UTF-8", TPxCharSet::pxcs_GB2312},
      {"zh_TW.UTF-8", TPxCharSet::pxcs_Big5},
      {"zh_HK", TPxCharSet::pxcs_Big5},
      {"ja_JP.UTF-8", TPxCharSet::pxcs_ISO_2022_JP},
      {"ko_KR.EUC-KR", TPxCharSet::pxcs_csEUCKR},
      {"ru_RU.KOI8-R", TPxCharSet::pxcs_KOI8_R},
      {"uk_UA.UTF-8", TPxCharSet::pxcs_windows_1251},
      {"de_DE.UTF-8", TPxCharSet::pxcs_UNICODE_1_1},
      {"C.UTF-8", TPxCharSet::pxcs_UNICODE_1_1},
      {"", TPxCharSet::pxcs_UNICODE_1_1},
  };
  ScopedEnv all("LC_ALL", nullptr), ctype("LC_CTYPE", nullptr);
  for (const auto& [lang, charset] : cases) {
    ScopedEnv env("LANG", lang);
    EXPECT_EQ(PxGetDefaultCharSet(), charset) << lang;
  }
  ScopedEnv lang("LANG", "ru_RU.UTF-8");
  ScopedEnv lcAll("LC_ALL", "ja_JP.UTF-8");  // LC_ALL wins over LANG
  EXPECT_EQ(PxGetDefaultCharSet(), TPxCharSet::pxcs_ISO_2022_JP);
  EXPECT_EQ(PxCharsets::CharsetToCodePage(TPxCharSet::pxcs_UNICODE_1_1), 0);
}

// Every code page the library converts through iconv agrees with Python's codecs, character by
// character, where Python knows the code page: each byte of a single-byte code page decodes to
// the same character (or fails in both), and every character Python can encode in a multi-byte
// code page gives the same bytes and decodes back.
TEST(PxCharsetEncoding, CodePagesAgreeWithPython) {
  std::ostringstream pages;
  for (int page : PraxoKnownCodePages()) pages << page << ' ';
  const char* program = R"(
import sys, codecs
pages = [int(p) for p in sys.argv[1].split()]
names = {37:'cp037', 20127:'ascii', 20866:'koi8_r', 21866:'koi8_u', 10000:'mac_roman',
  10007:'mac_cyrillic', 10006:'mac_greek', 10029:'mac_latin2', 10079:'mac_iceland',
  10081:'mac_turkish', 932:'cp932', 936:'gbk', 949:'cp949', 950:'cp950', 1361:'johab',
  20932:'euc_jp', 51932:'euc_jp', 20936:'gb2312', 51936:'gb2312', 51949:'euc_kr',
  54936:'gb18030', 50220:'iso2022_jp', 50221:'iso2022_jp', 50222:'iso2022_jp',
  50225:'iso2022_kr', 65000:'utf_7', 65001:'utf_8', 1200:'utf_16_le', 1201:'utf_16_be',
  12000:'utf_32_le', 12001:'utf_32_be', 38598:'iso8859_8', 708:'iso8859_6'}
for p in range(28591, 28606): names[p] = 'iso8859_%d' % (p - 28590)
for p in pages:
    name = names.get(p, 'cp%d' % p)
    try:
        codecs.lookup(name)
    except LookupError:
        continue
    single = True
    try:
        single = all(len(bytes([b]).decode(name)) <= 1 for b in range(256) if b != 0x1b) and p not in (65000, 50220, 50221, 50222, 50225)
    except Exception:
        single = False
    if p in (932, 936, 949, 950, 1361, 20932, 51932, 20936, 51936, 51949, 54936, 50220, 50221,
             50222, 50225, 65000, 65001, 1200, 1201, 12000, 12001):
        single = False
    if single:
        out = []
        for b in range(256):
            try:
                out.append('%x' % ord(bytes([b]).decode(name)))
            except Exception:
                out.append('-')
        print('S', p, ' '.join(out))
    else:
        out = []
        for cp in range(0x20, 0x10000):
            if 0xd800 <= cp < 0xe000:
                continue
            try:
                enc = chr(cp).encode(name)
            except Exception:
                continue
            if name == 'euc_kr' and len(enc) > 2:
                continue  # Python's 8-byte composed Hangul, not part of the code page
            if p in (50220, 50221, 50222, 50225, 65000):
                if cp > 0x7e and len(out) > 2000: break
            out.append('%x:%s' % (cp, enc.hex()))
        print('M', p, ' '.join(out))
)";
  auto result = PxTest::RunPython(program, {pages.str()}, {}, std::chrono::seconds(120));
  ASSERT_EQ(result.ExitCode, 0) << result.Err;

  // Characters in which glibc's table for a code page differs from Python's (both read the
  // same code page number; the library converts through glibc). Counted over the characters
  // compared; anything beyond these counts is a fault of the library's mapping.
  const std::map<int, int> knownDifferences = {
      {875, 18},    // IBM875 (glibc) and cp875 (Microsoft's table) place 9 Greek signs apart
      {1026, 4},    // IBM1026: glibc and Python differ in 2 signs
      {10000, 4},   // MACINTOSH: glibc keeps the older Mac OS Roman signs (Delta, Omega)
      {10007, 2},   // MAC-CYRILLIC: the currency sign where Python has the euro
      {10079, 24},  // MAC-IS: glibc's Icelandic layout differs from Python's in 12 letters
      {932, 22},    // CP932: Python also maps the bytes 0x80, 0xA0, 0xFD-0xFF and a few signs
      {950, 516},   // CP950: Python's table carries extension rows that glibc's lacks
      {1361, 2},    // JOHAB: glibc reads 0x5C as the won sign, Python as the backslash
      {20932, 4},   // EUC-JP: the yen sign and the overline of JIS-Roman
      {51932, 4},   // EUC-JP, as 20932
      {54936, 68},  // GB18030: glibc follows the 2005 mappings of the former private-use signs
  };
  std::istringstream lines(result.Out);
  std::string line;
  int compared = 0;
  std::ostringstream report;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    int page;
    words >> kind >> page;
    auto encoding = PraxoTextEncoding(page);
    ++compared;
    int differences = 0;
    std::string example;
    auto differ = [&](const std::string& what) {
      if (++differences <= 3) example += " " + what;
    };
    if (kind == "S") {
      std::string mark;
      for (int b = 0; b < 256 && words >> mark; ++b) {
        if (mark == "-") continue;  // undefined in Python: the library may give U+FFFD or "?"
        const std::uint8_t byte = static_cast<std::uint8_t>(b);
        const std::string utf8 = Utf8(static_cast<char32_t>(std::stoul(mark, nullptr, 16)));
        if (encoding->GetString(&byte, 1) != utf8) differ("decode(" + std::to_string(b) + ")");
        if (encoding->GetBytes(utf8) != TPxBytes{byte}) differ("encode(" + mark + ")");
      }
    } else {
      // Stateful and multi-byte code pages: the library must read back the bytes Python
      // writes for each character; the bytes it writes itself must read back to the character
      // (escape sequences and optional direct characters may differ from Python's choice).
      std::string pair;
      while (words >> pair) {
        const auto colon = pair.find(':');
        const std::string hex = pair.substr(0, colon);
        const std::string utf8 = Utf8(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
        TPxBytes python;
        for (std::size_t i = colon + 1; i + 1 < pair.size(); i += 2)
          python.push_back(static_cast<std::uint8_t>(std::stoul(pair.substr(i, 2), nullptr, 16)));
        if (encoding->GetString(python) != utf8) differ("decode(U+" + hex + ")");
        if (encoding->GetString(encoding->GetBytes(utf8)) != utf8)
          differ("roundtrip(U+" + hex + ")");
      }
    }
    const auto known = knownDifferences.find(page);
    const int allowed = known == knownDifferences.end() ? 0 : known->second;
    if (differences > allowed)
      report << "code page " << page << ": " << differences << " differences:" << example << "\n";
  }
  EXPECT_GT(compared, 40);
  EXPECT_EQ(report.str(), "");
}

}  // namespace
}  // namespace Praxo
