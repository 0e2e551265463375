// Parsers of listings that begin with column titles or come in sections: Stratus VOS, MPE/iX
// (both forms), Tandem NonStop Guardian and Microware OS-9.
#include <gtest/gtest.h>

#include "PxFTPListFixtures.h"
#include "PxFTPTestUtil.h"
#include "Protocols/ftp/listing/PxFTPListParseMPEiX.h"
#include "Protocols/ftp/listing/PxFTPListParseMicrowareOS9.h"
#include "Protocols/ftp/listing/PxFTPListParseStratusVOS.h"
#include "Protocols/ftp/listing/PxFTPListParseTandemGuardian.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using PxFTPTest::As;
using PxFTPTest::LinesOf;
using PxFTPTest::Stamp;

// Follows one stored listing through its files, directories and links, then tries section order,
// large sizes and detection on short listings written here.
TEST(TPxFTPLPStratusVOS, Sections) {
  auto parsed = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("stratus-vos.txt"));
  ASSERT_TRUE(parsed->ok);
  ASSERT_EQ(parsed->items.Count(), 5);
  const auto& data = As<TPxStratusVOSFTPListItem>(parsed->items, 0);
  EXPECT_EQ(data.FileName(), "data.file");
  EXPECT_EQ(data.Access(), "w");
  EXPECT_EQ(data.NumberBlocks(), 8);
  // The listing gives blocks of 4096 bytes, so 8 blocks make 32768.
  EXPECT_EQ(data.Size(), 32768);
  EXPECT_EQ(data.FileFormat(), "seq");
  EXPECT_EQ(Stamp(data.ModifiedDate()), "1999-01-05 12:00:00.000");
  const auto& subdir = As<TPxStratusVOSFTPListItem>(parsed->items, 2);
  EXPECT_EQ(subdir.FileName(), "subdir");
  EXPECT_EQ(subdir.ItemType(), TPxDirItemType::ditDirectory);
  EXPECT_EQ(As<TPxStratusVOSFTPListItem>(parsed->items, 3).LinkedItemName(), "%sys#m1>dir");
  // A target continued on a "+" line, the listing's last.
  const auto& link = As<TPxStratusVOSFTPListItem>(parsed->items, 4);
  EXPECT_EQ(link.FileName(), "mylink");
  EXPECT_EQ(link.LinkedItemName(), "target_dir");
  EXPECT_EQ(link.ItemType(), TPxDirItemType::ditSymbolicLink);
  EXPECT_FALSE(link.SizeAvail());

  // A file line among the directories ends the parse; a block count beyond 32 bits' products.
  TPxFTPListItems dir;
  // The parse reports failure but keeps what it read before the misplaced line, so the directory
  // "a" remains as the one item.
  EXPECT_FALSE(PxFTPListParseBase::ParseListing(
      LinesOf("Dirs: 1\nm 3 99-01-05 12:00:00 a\nw 8 seq 99-01-05 12:00:00 f"), dir,
      "Stratus VOS"));
  EXPECT_EQ(dir.Count(), 1);
  // Uses dir again without clearing it. The check on Items(0) relies on the new parse dropping "a"
  // from the failed one.
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(
      LinesOf("w 524288 seq 99-01-05 12:00:00 big"), dir, "Stratus VOS"));
  // The product is 2147483648, one more than a signed 32-bit integer holds; the LL suffix keeps
  // the expected value from overflowing as well.
  EXPECT_EQ(dir.Items(0)->Size(), 524288LL * 4096);
  const auto& vos = PxFTPListParserOf<TPxFTPLPStratusVOS>();
  EXPECT_TRUE(vos.CheckListing(TStrings(), "", true));
  // Detection refuses the same mixture that ends the parse above: a file line under a Dirs title.
  EXPECT_FALSE(vos.CheckListing(LinesOf("Dirs: 1\nw 8 seq 99-01-05 12:00:00 f"), "", true));
}

// The two forms have separate idents but share the header rules tested at the end, so a change to
// those can affect both.
TEST(TPxFTPLPMPiX, BothForms) {
  auto listf = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("mpeix-listf.txt"));
  ASSERT_EQ(listf->items.Count(), 2);
  const auto& log = As<TPxMPiXFTPListItem>(listf->items, 0);
  EXPECT_EQ(log.FileName(), "LOGFILE");
  EXPECT_EQ(log.Size(), 128);
  EXPECT_EQ(log.RecFormat(), "FB");
  EXPECT_EQ(log.NumberRecs(), 2000);
  EXPECT_EQ(log.Limit(), 5000u);
  // This form gives no date, and the item has to say so instead of passing off a default date as
  // real.
  EXPECT_FALSE(log.ModifiedAvail());
  EXPECT_EQ(As<TPxMPiXFTPListItem>(listf->items, 1).FileName(), "LONGNAME");

  auto posix = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("mpeix-posix.txt"));
  ASSERT_EQ(posix->items.Count(), 2);
  EXPECT_EQ(posix->items.Items(0)->FileName(), "data");
  EXPECT_EQ(posix->items.Items(1)->FileName(), "src");
  EXPECT_EQ(posix->items.Items(1)->ItemType(), TPxDirItemType::ditDirectory);

  // The answer to an empty file set is a header: taken, and no items.
  const TStrings notFound = LinesOf("@.PUB.SYS not found");
  // The static check returns the ident of the format it chose, and the two blanks inside that
  // ident belong to it.
  EXPECT_EQ(PxFTPListParseBase::CheckListing(notFound, "", true), "MPE/iX:  LISTF");
  TPxFTPListItems dir;
  EXPECT_TRUE(PxFTPListParseBase::ParseListing(notFound, dir, "MPE/iX:  LISTF"));
  EXPECT_EQ(dir.Count(), 0);
  const auto& mpe = PxFTPListParserOf<TPxFTPLPMPiX>();
  // Takes the line already cut into words. The four titles alone match; the same four followed by
  // further words do not.
  EXPECT_FALSE(mpe.IsSecondHeader({"SIZE", "TYP", "EOF", "LIMIT", "A", "B", "C", "D"}));
  EXPECT_TRUE(mpe.IsSecondHeader({"SIZE", "TYP", "EOF", "LIMIT"}));
}

TEST(TPxFTPLPTandemGuardian, Entries) {
  auto parsed = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("tandem.txt"));
  ASSERT_EQ(parsed->items.Count(), 2);
  const auto& alpha = As<TPxTandemGuardianFTPListItem>(parsed->items, 0);
  EXPECT_EQ(alpha.FileName(), "ALPHA");
  EXPECT_EQ(alpha.Code(), 101u);
  EXPECT_EQ(alpha.Size(), 984);
  EXPECT_EQ(Stamp(alpha.ModifiedDate()), "2000-04-27 15:03:39.000");
  // Group and owner come out as two values although the listing has one Owner column, written as a
  // pair such as the 1,2 below.
  EXPECT_EQ(alpha.GroupName(), "255");
  EXPECT_EQ(alpha.OwnerName(), "123");
  EXPECT_EQ(alpha.Permissions(), "NUNU");
  // The quotes are part of the display text; Permissions() returns the same letters without them.
  EXPECT_EQ(alpha.PermissionDisplay(), "\"NUNU\"");
  TPxFTPListItems dir;
  // An unknown month name raises an error and does not merely fail the line.
  EXPECT_THROW(PxFTPListParseBase::ParseListing(
                   LinesOf("File Code EOF Last Modification Owner RWEP\nA 1 2 27-Xyz-00 15:03:39 1,2"),
                   dir, "Tandem NonStop Guardian"),
               EConvertError);
}

TEST(TPxFTPLPMicrowareOS9, Entries) {
  auto parsed = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("os9.txt"));
  ASSERT_EQ(parsed->items.Count(), 2);
  const auto& cmds = As<TPxMicrowareOS9FTPListItem>(parsed->items, 0);
  EXPECT_EQ(cmds.FileName(), "CMDS");
  EXPECT_EQ(cmds.ItemType(), TPxDirItemType::ditDirectory);
  // Sectors are written in hexadecimal: 1A3 is 256 + 160 + 3 = 419. A decimal reading would stop
  // at the A.
  EXPECT_EQ(cmds.OS9Sector(), 419u);
  // The eight permission characters d-ewrewr are split by position into two, three and three:
  // first the general ones, then public, then owner.
  EXPECT_EQ(cmds.OS9MiscPermissions(), "d-");
  EXPECT_EQ(cmds.OS9PublicPermissions(), "ewr");
  EXPECT_EQ(cmds.OS9OwnerPermissions(), "ewr");
  EXPECT_EQ(cmds.OwnerName(), "user");
  EXPECT_EQ(cmds.Size(), 512);
  // The item takes the date alone, so the time is midnight.
  EXPECT_EQ(Stamp(cmds.ModifiedDate()), "1998-01-05 00:00:00.000");
  EXPECT_EQ(As<TPxMicrowareOS9FTPListItem>(parsed->items, 1).OS9Sector(), 0x2Fu);
}
