/*
 * Checks the conversion of file names between Unix and the naming rules of other systems, by
 * comparing each result with a fixed expected string. The converters that need just a name share
 * one table, and lambdas fit the one with an extra flag into it. MVS and MPE/iX traditional names
 * take qualifiers or groups and have tests of their own. Nothing is shared between the checks, so
 * their order does not matter.
 */
#include "Protocols/filetransfer/PxOSFileName.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Praxo::PxOSFileName;

namespace {

// One row of the table. std::function holds plain functions and lambdas alike; Label names the row
// when it fails.
struct Case {
  const char* Label;
  std::function<std::string(const std::string&)> Convert;
  std::string In;
  std::string Expected;
};

// Counts pieces, not bytes: 40 times the two-byte character below is 80 bytes. A count of 0 gives
// an empty string.
std::string Repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace

TEST(PxOSFileName, ConvertsTheTableOfNames) {
  const std::string e = "\xC3\xA9";  // U+00E9, two bytes in UTF-8
  // Lengths are counted in characters, after which each foreign one becomes a single "_": 40
  // two-byte characters are cut to 39 and give 39 underscores. The row with NUL passes a length of
  // 3 because a plain literal would end at the NUL. In "name?.." the question mark turns into "_"
  // and just one of the two periods is dropped.
  const std::vector<Case> cases = {
      {"VMS drops after a second period", FileNameUnixToVMS, "archive.tar.gz", "ARCHIVE.TAR"},
      {"VMS keeps ; in the name part", FileNameUnixToVMS, "a;b", "A_B"},
      {"VMS cuts the version of the extension", FileNameUnixToVMS, "log.txt;5", "LOG.TXT"},
      {"VMS cuts each part to 39 characters", FileNameUnixToVMS, Repeat("x", 45) + "." + Repeat("y", 41),
       Repeat("X", 39) + "." + Repeat("Y", 39)},
      {"VMS cuts code points, one _ each", FileNameUnixToVMS, Repeat(e, 40), Repeat("_", 39)},
      {"VMS to Unix drops the version", FileNameVMSToUnix, "LOGIN.COM;3", "login.com"},
      {"MS-DOS 8.3", FileNameUnixToMSDOS, "longfilename.html", "LONGFILE.HTM"},
      {"MS-DOS keeps its set and the acute accent", FileNameUnixToMSDOS, "a~b{c}.\xC2\xB4" "x",
       "A~B{C}.\xC2\xB4X"},
      {"MS-DOS one _ for a two-byte character", FileNameUnixToMSDOS, "na\xC3\xAFve.t t", "NA_VE.T_T"},
      {"MS-DOS without extension", FileNameUnixToMSDOS, "readme", "README"},
      {"Windows forbidden characters", FileNameUnixToWin32, "a<b>c:d\"e|f*g\\h", "a_b_c_d_e_f_g_h"},
      {"Windows one trailing period", FileNameUnixToWin32, "name?..", "name_."},
      {"Windows a lone period", FileNameUnixToWin32, ".", "_"},
      {"Windows a trailing blank", FileNameUnixToWin32, "a b ", "a b"},
      {"Windows NUL", FileNameUnixToWin32, std::string("a\0b", 3), "a_b"},
      {"Windows keeps case and other characters", FileNameUnixToWin32, "Caf" + e, "Caf" + e},
      {"Windows to Unix", FileNameWin32ToUnix, "Read Me.TXT", "read me.txt"},
      {"VM/CMS", FileNameUnixToVMCMS, "profile.exec", "PROFILE.EXEC"},
      {"VM/CMS cuts to 8 and replaces", FileNameUnixToVMCMS, "my file name.extension1",
       "MY_FILE_.EXTENSIO"},
      {"MUSIC/SP drops a leading digit", FileNameUnixToMUSICSP, "1abc", "ABC"},
      {"MUSIC/SP one digit", FileNameUnixToMUSICSP, "5", "_"},
      {"MUSIC/SP cuts to 15", FileNameUnixToMUSICSP, "abcdefghijklmnopq", "ABCDEFGHIJKLMNO"},
      {"MUSIC/SP looks at the first character only", FileNameUnixToMUSICSP, "-.x", ".X"},
      {"MPE/iX HFS relative", [](const std::string& n) { return FileNameUnixToMPEiXHFS(n, false); },
       "--my file.txt", "./my_file.txt"},
      {"MPE/iX HFS root", [](const std::string& n) { return FileNameUnixToMPEiXHFS(n, true); },
       Repeat("a", 300), "/" + Repeat("a", 254)},
      {"OS-9 drops leading non-letters", FileNameUnixToOS9, "9lives.txt", "lives.txt"},
      {"OS-9 cuts to 29", FileNameUnixToOS9, "_" + Repeat("b", 40), Repeat("b", 29)},
      {"MVS to Unix", FileNameMVSToUnix, "USER.DATA", "user.data"},
      {"MS-DOS to Unix", FileNameMSDOSToUnix, "AUTOEXEC.BAT", "autoexec.bat"},
      {"VM/CMS to Unix", FileNameVMCMSToUnix, "PROFILE.EXEC", "profile.exec"},
      {"MUSIC/SP to Unix", FileNameMUSICSPToUnix, "ABC", "abc"},
      {"empty VMS", FileNameUnixToVMS, "", ""},
      {"empty OS-9", FileNameUnixToOS9, "123", ""},
  };
  // EXPECT_EQ does not stop at a failure, so one run reports each wrong row.
  for (const auto& c : cases) EXPECT_EQ(c.Convert(c.In), c.Expected) << c.Label;
}

TEST(PxOSFileName, BuildsMVSDataSetNamesWithinTheQualifierLength) {
  // The leading digit goes in both forms. True puts the qualifier in front and the whole in
  // quotes; false returns the name alone.
  EXPECT_EQ(FileNameUnixToMVS("2data.set.x", "USER", true), "'USER.DATA.SET.X'");
  EXPECT_EQ(FileNameUnixToMVS("2data.set.x", "USER", false), "DATA.SET.X");
  // The qualifier counts even when it is not written out: 40 characters and a period leave 3 of 44
  // for the name.
  EXPECT_EQ(FileNameUnixToMVS("data.set", std::string(40, 'Q'), false), "DAT");
  // Pieces: leading non-letters go, then characters outside the set, then the cut to 8.
  EXPECT_EQ(FileNameUnixToMVS("12a-b_c#defghijk..x", "U", false), "ABC#DEFG.X");
  // A qualifier of 43 characters or more leaves no room for the name.
  EXPECT_EQ(FileNameUnixToMVS("data", std::string(43, 'Q'), false), "");
  EXPECT_EQ(FileNameUnixToMVS("data", std::string(50, 'Q'), false), "");
  EXPECT_EQ(FileNameUnixToMVS("data", "Q", true), "'Q.DATA'");
}

TEST(PxOSFileName, BuildsMPEiXTraditionalNames) {
  // The extension and the leading digit are dropped before the group and the account are added.
  EXPECT_EQ(FileNameUnixToMPEiXTraditional("9report.txt", "pub", "sys"), "REPORT.PUB.SYS");
  // Without a group the account is left out too, although one was given.
  EXPECT_EQ(FileNameUnixToMPEiXTraditional("verylongname", "", "sys"), "VERYLONG");
  // The leading period does not make the name empty, and the group loses its underscore.
  EXPECT_EQ(FileNameUnixToMPEiXTraditional(".abc", "g_1", ""), "ABC.G1");
}
