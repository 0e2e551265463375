// AS/400, MUSIC/SP, Connect:Express for OS/390 and IE-FTP gateway listings.
#include <gtest/gtest.h>

#include "PxFTPListFixtures.h"
#include "PxFTPTestUtil.h"
#include "Protocols/ftp/listing/PxFTPListParseAS400.h"
#include "Protocols/ftp/listing/PxFTPListParseIEFTPGateway.h"
#include "Protocols/ftp/listing/PxFTPListParseMusic.h"
#include "Protocols/ftp/listing/PxFTPListParseStercomOS390Exp.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using PxFTPTest::As;
using PxFTPTest::LinesOf;
using PxFTPTest::Stamp;

// Covers the object kinds of the stored listing, then the two ways this parser departs from
// others: what it accepts as an object type, and how it treats an impossible date.
TEST(TPxFTPLPAS400, Objects) {
  auto parsed = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("as400.txt"));
  ASSERT_EQ(parsed->items.Count(), 4);
  const auto& file = As<TPxAS400FTPListItem>(parsed->items, 0);
  EXPECT_EQ(file.OwnerName(), "QSYS");
  EXPECT_EQ(file.Size(), 8192);
  EXPECT_TRUE(file.SizeAvail());
  EXPECT_EQ(Stamp(file.ModifiedDate()), "2005-12-31 10:20:30.000");
  // The name keeps its library and its case, while the local name drops "MYLIB/" and goes to lower
  // case, giving a plain file name without a directory part.
  EXPECT_EQ(file.FileName(), "MYLIB/MYFILE.FILE");
  EXPECT_EQ(file.LocalFileName(), "myfile.file");
  const auto& dir = As<TPxAS400FTPListItem>(parsed->items, 1);
  EXPECT_EQ(dir.FileName(), "mydir");
  EXPECT_EQ(dir.ItemType(), TPxDirItemType::ditDirectory);
  EXPECT_EQ(parsed->items.Items(2)->ItemType(), TPxDirItemType::ditDirectory);
  // With a single name on the line, that name is taken as the file and the owner stays empty.
  const auto& alone = As<TPxAS400FTPListItem>(parsed->items, 3);
  EXPECT_EQ(alone.FileName(), "QPGMR");
  EXPECT_EQ(alone.OwnerName(), "");

  const auto& as400 = PxFTPListParserOf<TPxFTPLPAS400>();
  // DIR is accepted without a leading asterisk, but FILE is not; the entries parsed below write it
  // as *FILE. Dates are day first, so 31/12/05 is the last day of 2005.
  EXPECT_TRUE(as400.CheckListing(LinesOf("Q 1 31/12/05 10:20:30 DIR x"), "", true));
  EXPECT_FALSE(as400.CheckListing(LinesOf("Q 1 31/12/05 10:20:30 FILE x"), "", true));
  // A date outside the calendar fails that line; the listing goes on.
  TPxFTPListItems items;
  // Success here does not mean that each line was good. Both items stay in the list, so the index
  // of GOOD is 1.
  EXPECT_TRUE(PxFTPListParseBase::ParseListing(
      LinesOf("Q 1 31/02/05 10:20:30 *FILE BAD\nQ 1 28/02/05 10:20:30 *FILE GOOD"), items,
      "AS400"));
  ASSERT_EQ(items.Count(), 2);
  EXPECT_EQ(items.Items(1)->FileName(), "GOOD");
  auto* bad = items.Items(0);
  // Parsing the kept item once more shows the failure that the listing's result hides. It returns
  // false where the MUSIC/SP parser, for instance, raises EConvertError.
  EXPECT_FALSE(PxFTPListParserOf<TPxFTPLPAS400>().ParseLine(*bad));
}

TEST(TPxFTPLPMusic, Files) {
  auto parsed = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("music.txt"));
  ASSERT_EQ(parsed->items.Count(), 3);
  const auto& prog = As<TPxMusicFTPListItem>(parsed->items, 0);
  EXPECT_EQ(prog.FileName(), "PROG.S");
  // Format and length share one word in the listing: 80F gives the format F and the record length
  // 80.
  EXPECT_EQ(prog.RecFormat(), "F");
  EXPECT_EQ(prog.RecLength(), 80);
  EXPECT_EQ(prog.Size(), 12288);
  EXPECT_EQ(Stamp(prog.ModifiedDate()), "2005-12-31 10:20:00.000");
  EXPECT_EQ(prog.OwnerName(), "SMITH");
  EXPECT_EQ(prog.NumberRecs(), 100);
  const auto& subdir = As<TPxMusicFTPListItem>(parsed->items, 1);
  EXPECT_EQ(subdir.FileName(), "SUBDIR");
  EXPECT_EQ(subdir.ItemType(), TPxDirItemType::ditDirectory);
  EXPECT_EQ(As<TPxMusicFTPListItem>(parsed->items, 2).NumberRecs(), 77);  // count alone
  // A 40-digit size is no size; a month the calendar does not know is a conversion error.
  TPxFTPListItems dir;
  // The number is far beyond 64 bits. It has to end as 0 without an error and without spoiling the
  // rest of the line, so the parse still succeeds.
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(
      LinesOf("A 80F 1234567890123456789012345678901234567890 01Jan05 01Jan05 10:00 X 1"), dir,
      "MUSIC/SP"));
  EXPECT_EQ(dir.Items(0)->Size(), 0);
  EXPECT_THROW(PxFTPListParseBase::ParseListing(LinesOf("A 80F 1 1Xyz05 1Xyz05 10:00 X 1"), dir,
                                                "MUSIC/SP"),
               EConvertError);
}

TEST(TPxFTPLPSterCommExpOS390, Columns) {
  auto parsed = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("stercomm-express.txt"));
  ASSERT_EQ(parsed->items.Count(), 2);
  const auto& payroll = As<TPxSterCommExpOS390FTPListItem>(parsed->items, 0);
  EXPECT_EQ(payroll.FileName(), "PROD.PAYROLL");
  EXPECT_EQ(payroll.RecFormat(), "FB");
  EXPECT_EQ(payroll.RecLength(), 80);
  EXPECT_EQ(payroll.BlockSize(), 27920);
  // An entry can lack a record format; the item then has an empty string, and the entry itself is
  // kept.
  EXPECT_EQ(As<TPxSterCommExpOS390FTPListItem>(parsed->items, 1).RecFormat(), "");
  EXPECT_FALSE(PxFTPListParserOf<TPxFTPLPSterCommExpOS390>().CheckListing(
      LinesOf("TOTAL 1 2 3"), "", true));
  // This line and the next differ in the fourth character alone, 1 against 3, and that decides
  // whether the parser claims the listing.
  EXPECT_TRUE(PxFTPListParserOf<TPxFTPLPSterCommExpOS390>().CheckListing(
      LinesOf("ABC1 x"), "", true));
  EXPECT_FALSE(PxFTPListParserOf<TPxFTPLPSterCommExpOS390>().CheckListing(
      LinesOf("ABC3 x"), "", true));
}

// Each style has its own parser and item class, so each part reads its stored listing and then
// gives the parser a near miss that it must refuse.
TEST(TPxFTPLPIEFTPGateway, FourStyles) {
  auto longStyle = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("ieftp-long.txt"));
  ASSERT_EQ(longStyle->items.Count(), 2);
  const auto& msg = As<TPxIEFTPGatewayLsLongListItem>(longStyle->items, 0);
  EXPECT_EQ(msg.FileName(), "MSG00001._IE");
  EXPECT_EQ(msg.SenderAcct(), "ACCT1");
  EXPECT_EQ(msg.SenderUserID(), "USER1");
  EXPECT_EQ(msg.MClass(), "CLS1");
  EXPECT_EQ(msg.Size(), 2048);
  EXPECT_EQ(Stamp(msg.ModifiedDate()), "2005-12-31 23:59:59.000");
  // The last title, Time, is missing, and a partial header is not enough to claim the listing.
  EXPECT_FALSE(PxFTPListParserOf<TPxFTPLPIEFTPGatewayLSLong>().CheckListing(
      LinesOf("Filename (MSGKEY) Sender Class Size Date"), "", true));
  TPxFTPListItems dir;
  const char* header = "Filename (MSGKEY) Sender Class Size Date Time\n";
  // The entry has six words and the time would be the seventh, so asking for it raises the list's
  // own error rather than a conversion error.
  EXPECT_THROW(PxFTPListParseBase::ParseListing(LinesOf(std::string(header) + "M._IE A U C 1 051231"),
                                                dir, "IE-FTPListStyleLong"),
               EListError);
  // All seven words are present, but the date has four digits where yymmdd needs six, so this time
  // the conversion fails.
  EXPECT_THROW(PxFTPListParseBase::ParseListing(
                   LinesOf(std::string(header) + "M._IE A U C 1 0512 235959"), dir,
                   "IE-FTPListStyleLong"),
               EConvertError);

  auto shortStyle = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("ieftp-short.txt"));
  ASSERT_EQ(shortStyle->items.Count(), 2);
  EXPECT_EQ(shortStyle->items.Items(1)->FileName(), "msg00002._ie");
  // This style lists names alone, so there is no size to offer, and the name keeps its case.
  EXPECT_FALSE(shortStyle->items.Items(1)->SizeAvail());
  // One name without the ._IE ending is enough to refuse the whole listing, even after a good
  // first line.
  EXPECT_FALSE(PxFTPListParserOf<TPxFTPLPIEFTPGatewayLSShort>().CheckListing(
      LinesOf("MSG00001._IE\nREADME"), "", true));

  auto fileName = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("ieftp-filename.txt"));
  EXPECT_EQ(As<TPxIEFTPGatewayLsFileNameListItem>(fileName->items, 0).OrigFileName(),
            "report.txt");
  EXPECT_EQ(As<TPxIEFTPGatewayLsFileNameListItem>(fileName->items, 1).OrigFileName(),
            "data.bin");
  // Blanks after the message name are no original file name, and without one the line does not
  // belong to this style.
  EXPECT_FALSE(PxFTPListParserOf<TPxFTPLPIEFTPGatewayLSFileName>().CheckListing(
      LinesOf("MSG00001._IE   "), "", true));

  auto library = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("ieftp-library.txt"));
  ASSERT_EQ(library->items.Count(), 2);
  const auto& entry = As<TPxIEFTPGatewayLSLibraryListItem>(library->items, 0);
  // The permissions are split into three groups of three for owner, group and others, without a
  // leading type character.
  EXPECT_EQ(entry.UnixOwnerPermissions(), "rw-");
  EXPECT_EQ(entry.UnixGroupPermissions(), "r--");
  EXPECT_EQ(entry.UnixOtherPermissions(), "r--");
  EXPECT_EQ(entry.OwnerName(), "OWNER1");
  EXPECT_EQ(entry.Account(), "ACCT1");
  EXPECT_EQ(entry.Size(), 1234);
  EXPECT_EQ(Stamp(entry.ModifiedDate()), "2005-12-31 23:59:59.000");
  // The name comes last on the line and may contain blanks, so it has to be taken as the rest of
  // the line and not as one word.
  EXPECT_EQ(entry.FileName(), "my file.txt");
  EXPECT_EQ(library->items.Items(1)->FileName(), "two blanks");
}
