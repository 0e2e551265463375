/*
 * Pins the FTP helper routines to exact results, from path and text cutting through MDTM and EPLF
 * stamps, listing dates and permission bits to facts, attributes and the XAUT login command. Most
 * checks hand a routine literal text and compare a literal answer; the stamp, permission and XAUT
 * tests also convert there and back. No test passes data to another. Results that hang on the time
 * zone or on the current date need a scoped zone or clock object constructed before the
 * conversions that read it.
 */
#include "Protocols/ftp/PxFTPCommon.h"

#include <gtest/gtest.h>

#include "PxFTPTestUtil.h"
#include "PxTestEnv.h"
#include "Protocols/ftp/PxFTPListTypes.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using namespace Praxo::PxFTPCommon;
using PxFTPTest::Stamp;

TEST(PxFTPCommon, PathAndTextRoutines) {
  // The extension starts at the first dot of the last path part, so the dot in dir.x is ignored
  // and .tar.gz stays whole.
  EXPECT_EQ(PraxoGetFileExt("/dir.x/file.tar.gz"), ".tar.gz");
  EXPECT_EQ(PraxoGetFilePath("a/b\\c"), "a/b");
  EXPECT_EQ(PraxoGetFileName("a/b\\c"), "c");
  // Each doubled separator shrinks to one of its own kind; slashes and backslashes are not
  // unified.
  EXPECT_EQ(RemoveDuplicatePathSyms("a//b\\\\c"), "a/b\\c");
  EXPECT_EQ(StripPath("a/b/c/"), "c");
  EXPECT_TRUE(IsNavPath("/x/.."));
  EXPECT_TRUE(IsUnixHiddenFile("/x/.profile"));
  EXPECT_FALSE(IsUnixHiddenFile(".."));
  // A match that ends the text is not counted: "a,b," holds two commas but gives 1, while "a,b,c"
  // gives 2.
  EXPECT_EQ(PatternsInStr(",", "a,b,"), 1);
  EXPECT_EQ(PatternsInStr(",", "a,b,c"), 2);
  EXPECT_EQ(PatternsInStr(",", ""), 0);
  EXPECT_EQ(StripNo("12,345abc"), "abc");
  // Leading digits and commas are cut, but the last character stays even when it is a digit.
  EXPECT_EQ(StripNo("123"), "3");
  EXPECT_TRUE(IsLineStr("----  ----"));
  EXPECT_TRUE(IsLineStr(""));
  // C2 96 is U+0096, which the Windows-1252 dash byte 96 becomes when read as 8-bit text. That
  // form is accepted.
  EXPECT_TRUE(IsLineStr("--\xC2\x96+"));
  EXPECT_FALSE(IsLineStr("-- x"));
  EXPECT_FALSE(IsLineStr("\xE2\x80\x93"));  // the en dash is no rule character
  EXPECT_EQ(ExtractNumber("1,234 x"), 1234);
  // -1 stands both for no number and for one too large, so a caller cannot tell the two apart.
  EXPECT_EQ(ExtractNumber("x", false), -1);
  EXPECT_EQ(ExtractNumber("99999999999999999999", false), -1);  // beyond its type
  std::string text = "name.txt";
  DeleteSuffix(text, ".txt");
  EXPECT_EQ(text, "name");
  TStrings args;
  ParseQuotedArgs("a, \"b,c\",,d", args);
  // The comma inside the quotes does not split, the quotes stay on the argument, and the empty
  // argument between ",," is dropped: a, "b,c" and d remain.
  ASSERT_EQ(args.Count(), 3);
  EXPECT_EQ(args[1], "\"b,c\"");
  // Total lines as ls writes them in English, German, Korean, Chinese and Japanese.
  for (const char* line : {"total 12", "insgesamt 12", "\xED\x95\xA9\xEA\xB3\x84 12",
                           "\xE6\x80\xBB\xE8\xAE\xA1 12", "\xE5\x90\x88\xE8\xA8\x88 12"})
    EXPECT_TRUE(IsTotalLine(line)) << line;
  EXPECT_FALSE(IsTotalLine("total:"));
  EXPECT_TRUE(IsSubDirContentsBanner("./sub:"));
  // A final colon alone does not make a banner, since a file name in a listing line may end in
  // one.
  EXPECT_FALSE(IsSubDirContentsBanner("drwxr-xr-x 2 a b 0 Jan 1 00:00 x:"));
  // Words as the trimming split cuts them: control characters trimmed off each, empty ones
  // dropped, a tab inside a word kept; the count stops at the limit.
  std::string_view words[3];
  ASSERT_EQ(FirstWords(" a\t  \t  b\tc \r", words, 3), 2u);
  EXPECT_EQ(words[0], "a");
  EXPECT_EQ(words[1], "b\tc");
  EXPECT_EQ(FirstWords("1 2 3 4", words, 3), 3u);
  EXPECT_EQ(FirstWords(" \t ", words, 3), 0u);
  EXPECT_TRUE(IsVMBFS("12/01/98 10:21 F 1 - name"));
  EXPECT_TRUE(IsVMBFS("12/01/98\t 10:21 D 1 123 name"));
  EXPECT_FALSE(IsVMBFS("12/01/98 10:21 f 1 - name"));  // the type letter as listed
  EXPECT_FALSE(IsVMBFS("12/01/98 10:21 F 1"));
}

TEST(PxFTPCommon, MDTMStamps) {
  // The check looks at the form: 13 digits or a non-numeric offset fail, and so does month 13, but
  // hour 24 passes.
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{"20090315143000", true},     {"20090315143000.123", true},
               {"20090315143000+60", true},  {"20090315143000-300", true},
               {"20090315243000", true},     {"2009031514300", false},
               {"20091315143000", false},    {"20090315143000+x", false}};
  for (const auto& c : cases) EXPECT_EQ(IsMDTMDate(c.text), c.valid) << c.text;

  PxTest::ScopedTimeZone zone("Europe/Berlin");
  const TDateTime value = EncodeDateTime(2009, 3, 5, 4, 3, 2, 7);
  const std::string written = FTPDateTimeToMDTMD(value, true, true);
  // The first 18 characters are 14 digits, a dot and three millisecond digits, with 7 padded to
  // 007.
  EXPECT_EQ(written.substr(0, 18), "20090305040302.007");
  // MinutesFromGMT takes no date and Berlin moves between 60 and 120 minutes with the season, so
  // the expected offset is computed. The literal plus sign needs a zone east of Greenwich.
  EXPECT_EQ(written.substr(18), "+" + std::to_string(MinutesFromGMT()));
  EXPECT_EQ(FTPDateTimeToMDTMD(value, false, false), "20090305040302");

  // The suffix is in minutes east of GMT and is subtracted: 14:30 with +60 gives 13:30, with -60
  // it gives 15:30.
  EXPECT_EQ(Stamp(FTPMDTMToGMTDateTime("20090315143000+60")), "2009-03-15 13:30:00.000");
  EXPECT_EQ(Stamp(FTPMDTMToGMTDateTime("20090315143000-60")), "2009-03-15 15:30:00.000");
  // Without a suffix the stamp is local time (Berlin is UTC+1 in March).
  EXPECT_EQ(Stamp(FTPMDTMToGMTDateTime("20090315143000")), "2009-03-15 13:30:00.000");
  // The digits after the dot are read as a count of milliseconds, so .5 means 5 ms and not half a
  // second.
  EXPECT_EQ(Stamp(FTPMDTMToGMTDateTime("20090315143000.5+0")), "2009-03-15 14:30:00.005");
  // An impossible date is a typed conversion error, not a wrong date.
  EXPECT_THROW(FTPMDTMToGMTDateTime("20090231143000+0"), EConvertError);
}

TEST(PxFTPCommon, EPLFStamps) {
  EXPECT_EQ(Stamp(EPLFDateToGMTDateTime("900000000")), "1998-07-09 16:00:00.000");
  EXPECT_EQ(GMTDateTimeToEPLFDate(EPLFDateToGMTDateTime("900000000")), "900000000");
  EXPECT_EQ(GMTDateTimeToEPLFDate(EncodeDateTime(1970, 1, 1, 0, 0, 1, 500)), "1.5");
  // India is 5:30 ahead of UTC, so 16:00 becomes 21:30; an offset cut to whole hours would fail
  // here.
  PxTest::ScopedTimeZone zone("Asia/Kolkata");
  EXPECT_EQ(Stamp(EPLFDateToLocalDateTime("900000000")), "1998-07-09 21:30:00.000");
  EXPECT_EQ(LocalDateTimeToEPLFDate(EPLFDateToLocalDateTime("900000000")), "900000000");
}

TEST(PxFTPCommon, ListingDateReaders) {
  PxFTPTest::ScopedFTPClock clock(EncodeDateTime(2026, 6, 15, 12, 0, 0, 0));
  EXPECT_EQ(Y2Year(98), 1998);
  EXPECT_EQ(Y2Year(5), 2005);
  EXPECT_EQ(Y2Year(2019), 2019);
  // With a marker, hour 12 is the special case: 12:05AM becomes 00:05 and 12:05PM stays, while
  // 1:30p gains 12 hours. A fourth number is milliseconds, and one-digit minutes count as units,
  // so 02:3PM is 14:03.
  const struct {
    const char* text;
    const char* time;
  } times[] = {{"12:05AM", "00:05:00.000"},
               {"12:05PM", "12:05:00.000"},
               {"1:30p", "13:30:00.000"},
               {"23.59.58", "23:59:58.000"},
               // Markers in either case, cut where they stand; milliseconds.
               {"07:28am", "07:28:00.000"},
               {"11:59 Pm", "23:59:00.000"},
               {"10:21a", "10:21:00.000"},
               {"9:05:07:250", "09:05:07.250"},
               {"2:30", "02:30:00.000"},
               {"02:30:15PM", "14:30:15.000"},
               {"02:30 pm", "14:30:00.000"},
               {"02:3PM", "14:03:00.000"}};
  for (const auto& t : times)
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", TimeHHMMSS(t.text)), t.time) << t.text;
  // Field order is settled by what can be a month. AS400Date takes 31/12/05 day first and 12/31/05
  // month first; MVSDate reads 05/12/31 as 12 May 2031, but 13/12/31 as year 13 because no month
  // is 13.
  const struct {
    TDateTime (*reader)(std::string_view);
    const char* text;
    const char* date;
  } dates[] = {{AS400Date, "31/12/05", "2005-12-31"},  {AS400Date, "12/31/05", "2005-12-31"},
               {AS400Date, "2005/12/31", "2005-12-31"}, {MVSDate, "05/12/31", "2031-05-12"},
               {MVSDate, "13/12/31", "2013-12-31"},    {MVSDate, "2005/12/31", "2005-12-31"},
               {DateYYMMDD, "98-01-05", "1998-01-05"}, {DateMMDDYY, "01-05-09", "2009-01-05"},
               {DateMMDDYY, "12/31/1998", "1998-12-31"}, {DateMMDDYY, "1-5-09", "2009-01-05"},
               {DateMMDDYY, "01.05.98", "1998-01-05"}};
  for (const auto& d : dates) EXPECT_EQ(FormatDateTime("yyyy-mm-dd", d.reader(d.text)), d.date)
                                  << d.text;
  EXPECT_THROW(AS400Date("31/02/05"), EConvertError);
  EXPECT_THROW(DateMMDDYY("02-31-05"), EConvertError);
  EXPECT_THROW(TimeHHMMSS("24:00"), EConvertError);
  // Text without separators yields 0 instead of an exception, so a caller has two kinds of failure
  // to handle.
  EXPECT_EQ(AS400Date("310205"), 0);

  // A date without a year: this year up to tomorrow, last year after it.
  EXPECT_EQ(AddMissingYear(16, 6), 2026);
  // The arguments are day, then month. Against 15 June 2026, 17 June lies two days ahead and
  // therefore falls in 2025.
  EXPECT_EQ(AddMissingYear(17, 6), 2025);
  EXPECT_EQ(AddMissingYear(29, 2), 2026);  // no 29 February this year
  // The window includes its edge: six months before 15 June 2026 is 15 December 2025, and one day
  // earlier is outside.
  EXPECT_TRUE(IsIn6MonthWindow(EncodeDate(2025, 12, 15)));
  EXPECT_FALSE(IsIn6MonthWindow(EncodeDate(2025, 12, 14)));
  EXPECT_TRUE(IsMMDDYY("12-32-09", "-"));
  EXPECT_FALSE(IsMMDDYY("13-01-09", "-"));
  EXPECT_TRUE(IsYYYYMMDD("2009-01-05  14:30"));
  EXPECT_TRUE(IsHHMMSS("23:59", ":"));
  EXPECT_FALSE(IsHHMMSS("24:00", ":"));
  EXPECT_TRUE(IsDDMonthYY("05-Jan-09", "-"));
}

TEST(PxFTPCommon, ModesAndPermissions) {
  // rws gives 7 plus 04000, r-S gives 4 plus 02000 and --T gives 0 plus 01000, together 07740.
  EXPECT_EQ(PermStringToModeBits("rwsr-S--T"), 07740u);
  // A set-id or sticky bit without its execute bit is written 'S' or 'T', so it reads back.
  EXPECT_EQ(ModeBitsToPermString(07740), "rwsr-S--T");
  EXPECT_EQ(ModeBitsToPermString(07755), "rwsr-sr-t");
  // Step 7 shares no factor with 8, so the last octal digit takes each value, and 7 * 585 = 4095
  // ends the loop exactly on 07777.
  for (std::uint32_t mode = 0; mode < 010000; mode += 7)
    EXPECT_EQ(PermStringToModeBits(ModeBitsToPermString(mode)), mode) << mode;
  // A chmod number is a decimal integer whose digits read as octal: mode 04755 becomes the decimal
  // 4755, and decimal 644 becomes 0644.
  EXPECT_EQ(ModeBitsToChmodNo(04755), 4755);
  EXPECT_EQ(ChmodNoToModeBits(644), 0644u);
  std::string perms, owner, group, other;
  ChmodNoToPerms(751, perms);
  EXPECT_EQ(perms, "rwxr-x--x");
  ChmodNoToPerms(751, owner, group, other);
  EXPECT_EQ(owner + "|" + group + "|" + other, "rwx|r-x|--x");
  EXPECT_EQ(PermsToChmodNo("rwx", "r-x", "r-x"), 755);

  const struct {
    const char* text;
    bool strict, valid;
  } cases[] = {{"drwxr-xr-x", true, true},  {"-rw-r--r--", false, true},
               {"drwxr-xr-", true, false},  {"lrwxrwxrwx", true, false},
               {"lrwxrwxrwx", false, true}, {"Drwxr-xr-x", true, false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidUnixPerms(c.text, c.strict), c.valid) << c.text;
  // One execute bit among owner, group and other is enough; a capital T is the sticky bit without
  // execute and does not count.
  EXPECT_TRUE(IsUnixExec("rw-", "r--", "r-x"));
  EXPECT_FALSE(IsUnixExec("rw-", "r--", "r-T"));
  EXPECT_EQ(ExtractNovellPerms("d [RWCEAFMS] owner"), "RWCEAFMS");
  EXPECT_TRUE(IsValidNovellPermissionStr("RWCEAFMS"));
  EXPECT_FALSE(IsValidNovellPermissionStr("RWX"));
}

TEST(PxFTPCommon, FactsAndAttributes) {
  TStrings facts;
  EXPECT_EQ(ParseFacts("type=dir;perm=el; my dir", facts), "my dir");
  ASSERT_EQ(facts.Count(), 2);
  EXPECT_EQ(facts[1], "perm=el");
  // UTF-8 bytes read as 8-bit text decode back; an unknown charset leaves the 8-bit reading.
  const std::string latin = "Gr\xC3\x83\xC2\xBC\xC3\x83\xC2\x9F" "e";  // 'Grüße' in UTF-8, read as 8-bit
  // The byte pair C3 BC, read as two characters and encoded again, is C3 83 C2 BC; decoding undoes
  // that step. The literal is split before "e" because the hex escape would otherwise swallow it.
  EXPECT_EQ(ParseFactsMLS("type=file; " + latin, facts), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(ParseFactsMLS("type=file;charset=x-no-such; " + latin, facts), latin);
  // A name that came decoded already stays.
  EXPECT_EQ(ParseFactsMLS("type=file; Gr\xC3\xBC\xC3\x9F" "e", facts), "Gr\xC3\xBC\xC3\x9F" "e");

  TPxDOSAttributes attributes;
  EXPECT_TRUE(attributes.AddAttribute("rhs"));
  EXPECT_TRUE(attributes.Read_Only() && attributes.Hidden() && attributes.System());
  TPxDOSAttributes other;
  // The unknown X makes the call return false, yet R has already taken effect, so false does not
  // mean unchanged.
  EXPECT_FALSE(other.AddAttribute("RX"));
  EXPECT_TRUE(other.Read_Only());
  EXPECT_EQ(attributes.AsString(), "   SHR");
  TPxWin32ea ea;
  ea.SetReparsePoint(true);
  EXPECT_EQ(ea.FileAttributes(), 0x400u);
  EXPECT_FALSE(ea.Normal());
  EXPECT_EQ(ea.AsString()[8], 'J');
}

TEST(PxFTPCommon, XAUTRoundTrip) {
  std::uint32_t key = 0;
  EXPECT_TRUE(ExtractWSFTPServerKey("220 host X2 WS_FTP Server Compatible(12345) Ready", key));
  EXPECT_EQ(key, 12345u);
  // A key that is not all digits, or a greeting from another server, gives an empty command.
  EXPECT_EQ(MakeXAUTCmd("220 WS_FTP Server (12a45)", "u", "p"), "");
  EXPECT_EQ(MakeXAUTCmd("220 other server (12345)", "u", "p"), "");
  for (int mode : {1, 2}) {
    for (int i = 0; i < 20; ++i) {
      const std::uint32_t k = MakeXAUTKey();
      EXPECT_NE(k, 0u);
      EXPECT_NE(k, PxXAUTConstantDefault);
      EXPECT_LT(k >> 24, 127u);
      const std::string greeting =
          "220 h X2 WS_FTP Server Compatible(" + std::to_string(k) + ") ready";
      const std::string command = MakeXAUTCmd(greeting, "user", "p\xC3\xA4ss", mode);
      const std::string prefix = "XAUT " + std::to_string(mode) + " ";
      ASSERT_EQ(command.substr(0, prefix.size()), prefix);
      // Each byte of user:password is written as two characters: the 10 bytes here, with the
      // umlaut counting as two, make 20.
      EXPECT_EQ(command.size() - prefix.size(), 2 * std::string("user:p\xC3\xA4ss").size());
      // Cutting 5 characters removes "XAUT " but leaves the mode digit, which the decoder needs
      // along with the same key.
      EXPECT_EQ(ExtractAutInfoFromXAUT(command.substr(5), k), "user:p\xC3\xA4ss");
    }
  }
  EXPECT_THROW(ExtractAutInfoFromXAUT("2 \xC3\xA4\xC3\xA4", 1), EAssertionFailed);
}
