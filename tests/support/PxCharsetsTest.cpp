/*
 * Checks the charset name table and the lookups over it: name to enum value, name or enum value to
 * code page, and alias to preferred charset. The first test walks the whole table and relies on an
 * enum value being the index of its name in PxCharsetNames. The second sends chosen names through
 * the lookups, chaining the found value into the preferred one, and compares the results with
 * fixed expectations.
 */
#include "Protocols/support/PxCharsets.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace Praxo {
namespace {

using namespace PxCharsets;

TEST(PxCharsets, NamesAreUniqueWithoutRegardToCase) {
  EXPECT_EQ(PxCharsetNames[0], "");
  std::set<std::string> folded;
  int withCodePage = 0;
  // Slot 0 holds the empty name, which is checked above and would trip the assertion in the loop,
  // so the walk starts at 1.
  for (std::size_t i = 1; i < CharsetCount; ++i) {
    std::string name(PxCharsetNames[i]);
    ASSERT_FALSE(name.empty()) << i;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a signed char can hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(folded.insert(name).second) << PxCharsetNames[i];
    if (CharsetToCodePage(static_cast<TPxCharSet>(i)) != 0) ++withCodePage;
    // Every name finds its own value.
    EXPECT_EQ(FindCharset(PxCharsetNames[i]), static_cast<TPxCharSet>(i)) << PxCharsetNames[i];
  }
  // Both totals pin the table: a name added or removed, or a code page given to a charset that had
  // none, must be matched by new numbers here.
  EXPECT_EQ(folded.size(), 911u);
  EXPECT_EQ(withCodePage, 404);
}

TEST(PxCharsets, LookupTable) {
  struct Case {
    const char* Name;
    TPxCharSet Charset;
    unsigned CodePage;
    TPxCharSet Preferred;
  };
  // An alias keeps its own value and code page and meets its siblings only in the last column. For
  // example, csISO2022JP has code page 50221 and ISO-2022-JP has 50220, yet both prefer
  // ISO_2022_JP.
  const Case cases[] = {
      {"utf-8", TPxCharSet::pxcs_UTF_8, 65001, TPxCharSet::pxcs_UTF_8},
      {"UTF-8", TPxCharSet::pxcs_UTF_8, 65001, TPxCharSet::pxcs_UTF_8},
      {"UTF8", TPxCharSet::pxcs_UTF_8, 65001, TPxCharSet::pxcs_UTF_8},
      {"utf16", TPxCharSet::pxcs_UTF_16LE, 1200, TPxCharSet::pxcs_UTF_16LE},
      {"UTF-16BE", TPxCharSet::pxcs_UTF_16BE, 1201, TPxCharSet::pxcs_UTF_16BE},
      {"UTF-16", TPxCharSet::pxcs_UTF_16, 1200, TPxCharSet::pxcs_UTF_16},
      {"UTF-32", TPxCharSet::pxcs_UTF_32, 12000, TPxCharSet::pxcs_UTF_32},
      {"utf32be", TPxCharSet::pxcs_UTF_32BE, 12001, TPxCharSet::pxcs_UTF_32BE},
      {"latin1", TPxCharSet::pxcs_latin1, 28591, TPxCharSet::pxcs_ISO_8859_1},
      {"ISO_8859-1", TPxCharSet::pxcs_ISO_8859_1_, 28591, TPxCharSet::pxcs_ISO_8859_1},
      {"ISO-2022-JP", TPxCharSet::pxcs_ISO_2022_JP, 50220, TPxCharSet::pxcs_ISO_2022_JP},
      {"csISO2022JP", TPxCharSet::pxcs_csISO2022JP, 50221, TPxCharSet::pxcs_ISO_2022_JP},
      {"ISO-8859-8-I", TPxCharSet::pxcs_ISO_8859_8_I, 38598, TPxCharSet::pxcs_ISO_8859_8_I},
      {"ISO-8859-14", TPxCharSet::pxcs_ISO_8859_14, 0, TPxCharSet::pxcs_ISO_8859_14},
      {"us", TPxCharSet::pxcs_us, 20127, TPxCharSet::pxcs_US_ASCII},
      {"csASCII", TPxCharSet::pxcs_csASCII, 20127, TPxCharSet::pxcs_US_ASCII},
      {"l6", TPxCharSet::pxcs_l6, 0, TPxCharSet::pxcs_ISO_8859_10},
      {"MS_Kanji", TPxCharSet::pxcs_MS_Kanji, 932, TPxCharSet::pxcs_Shift_JIS},
      {"csBig5", TPxCharSet::pxcs_csBig5, 950, TPxCharSet::pxcs_Big5},
      {"KOI8-R", TPxCharSet::pxcs_KOI8_R, 20866, TPxCharSet::pxcs_KOI8_R},
      {"NF_Z_62-010_(1973)", TPxCharSet::pxcs_NF_Z_62_010_1973, 0,
       TPxCharSet::pxcs_NF_Z_62_010_1973},
      {"windows-1252", TPxCharSet::pxcs_windows_1252, 1252, TPxCharSet::pxcs_windows_1252},
      {" utf-8", TPxCharSet::pxcs_INVALID, 0, TPxCharSet::pxcs_INVALID},  // no trimming
      {"", TPxCharSet::pxcs_INVALID, 0, TPxCharSet::pxcs_INVALID},
      {"no-such-charset", TPxCharSet::pxcs_INVALID, 0, TPxCharSet::pxcs_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FindCharset(c.Name), c.Charset);
    EXPECT_EQ(CharsetToCodePage(c.Name), c.CodePage);
    // For an unknown name this passes pxcs_INVALID on, which must come back unchanged.
    EXPECT_EQ(FindPreferredCharset(FindCharset(c.Name)), c.Preferred);
  }
}

}  // namespace
}  // namespace Praxo
