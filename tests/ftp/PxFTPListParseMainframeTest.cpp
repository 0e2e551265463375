// Unisys ClearPath, TOPS-20 and Bull GCOS listings.
#include <gtest/gtest.h>

#include "PxFTPListFixtures.h"
#include "PxFTPTestUtil.h"
#include "Protocols/ftp/listing/PxFTPListParseBullGCOS7.h"
#include "Protocols/ftp/listing/PxFTPListParseBullGCOS8.h"
#include "Protocols/ftp/listing/PxFTPListParseTOPS20.h"
#include "Protocols/ftp/listing/PxFTPListParseUnisysClearPath.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using PxFTPTest::As;
using PxFTPTest::LinesOf;
using PxFTPTest::Stamp;

TEST(TPxFTPLPUnisysClearPath, Report) {
  auto parsed = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("unisys-clearpath.txt"));
  ASSERT_TRUE(parsed->ok);
  ASSERT_EQ(parsed->items.Count(), 2);  // header, footer and the folded line give none
  const auto& prog = As<TPxUnisysClearPathFTPListItem>(parsed->items, 0);
  EXPECT_EQ(prog.FileName(), "SOURCE/PROG");
  // FileName keeps the whole title, while only the part after the last slash becomes the local
  // name: "SOURCE/PROG" gives "PROG".
  EXPECT_EQ(prog.LocalFileName(), "PROG");
  EXPECT_EQ(prog.FileKind(), "ALGOLSYMBOL");
  EXPECT_EQ(prog.Size(), 1234);
  EXPECT_EQ(Stamp(prog.CreationDate()), "1998-01-05 12:30:00.000");
  // Day zero of TDateTime, so the modified date is unset. The date in the report goes to
  // CreationDate instead.
  EXPECT_EQ(Stamp(prog.ModifiedDate()), "1899-12-30 00:00:00.000");
  const auto& folded = As<TPxUnisysClearPathFTPListItem>(parsed->items, 1);
  EXPECT_EQ(folded.LocalFileName(), "NAME");
  EXPECT_EQ(folded.FileKind(), "DATA");
  EXPECT_EQ(folded.Size(), 99);
  // A name ending in "/" has no last part: the parse stops there.
  TPxFTPListItems dir;
  EXPECT_FALSE(PxFTPListParseBase::ParseListing(
      LinesOf("Report for: X\nSOURCE/ DATA 1 01/05/98 12:30:00"), dir, "Unisys Clearpath"));
  // The call returned false, and it leaves no half-read item in the list either.
  EXPECT_EQ(dir.Count(), 0);
}

TEST(TPxFTPLPTOPS20, BothForms) {
  const auto& tops = PxFTPListParserOf<TPxFTPLPTOPS20>();
  // The system text alone is enough here, whatever the lines say. With an empty system text the
  // lines decide: below, "LOGIN CMD.1" is refused for the space in it and "LOGIN.CMD.X" for a
  // version that is no number.
  EXPECT_TRUE(tops.CheckListing(LinesOf("anything at all"), "TOPS20 Version 7", true));
  EXPECT_FALSE(tops.CheckListing(LinesOf("PS:<SMITH>\nLOGIN CMD.1"), "", true));
  EXPECT_FALSE(tops.CheckListing(LinesOf("PS:<SMITH>\nLOGIN.CMD.X"), "", true));
  EXPECT_TRUE(tops.CheckListing(LinesOf("PS:<SMITH>"), "", true));

  auto parsed = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("tops20.txt"));
  ASSERT_EQ(parsed->items.Count(), 4);
  // The local name is in lower case and without the version: "MAIL.TXT.12" loses ".12" and becomes
  // "mail.txt". A heading such as "PS:<SMITH>" gives the name between the brackets. DIRECTORY in
  // front of the version makes row 3 a directory.
  const struct {
    int index;
    const char* name;
    const char* local;
    TPxDirItemType type;
  } cases[] = {
      {0, "PS:<SMITH>", "smith", TPxDirItemType::ditDirectory},
      {1, "LOGIN.CMD.1", "login.cmd", TPxDirItemType::ditFile},
      {2, "MAIL.TXT.12", "mail.txt", TPxDirItemType::ditFile},
      {3, "MAIL.DIRECTORY.1", "mail.directory", TPxDirItemType::ditDirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& item = *parsed->items.Items(c.index);
    EXPECT_EQ(item.FileName(), c.name);
    EXPECT_EQ(item.LocalFileName(), c.local);
    EXPECT_EQ(item.ItemType(), c.type);
    EXPECT_FALSE(item.SizeAvail());
  }

  auto longForm = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("tops20-long.txt"));
  ASSERT_EQ(longForm->items.Count(), 2);
  const auto& login = As<TPxTOPS20FTPListItem>(longForm->items, 0);
  EXPECT_EQ(login.FileName(), "<SMITH>LOGIN.CMD.1");
  // In the long form the directory is part of the listed name. The local name drops it along with
  // the version, so "<SMITH>LOGIN.CMD.1" gives "login.cmd".
  EXPECT_EQ(login.LocalFileName(), "login.cmd");
  EXPECT_EQ(Stamp(login.CreationDate()), "1998-01-05 12:30:00.000");
  EXPECT_EQ(Stamp(login.ModifiedDate()), "1998-01-06 08:00:00.000");
  const auto& sub = As<TPxTOPS20FTPListItem>(longForm->items, 1);
  EXPECT_EQ(sub.ItemType(), TPxDirItemType::ditDirectory);
  EXPECT_EQ(sub.LocalFileName(), "sub");
  // A name with a separator stays one local component.
  TPxFTPListItems dir;
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(LinesOf("../../ETC.PASSWD.1"), dir, "TOPS20"));
  EXPECT_EQ(dir.Items(0)->LocalFileName().find('/'), std::string::npos);
}

TEST(TPxFTPLPGOS, FixedColumns) {
  auto gcos7 = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("gcos7.txt"));
  ASSERT_EQ(gcos7->items.Count(), 3);
  const auto& data = As<TPxOwnerFTPListItem>(gcos7->items, 0);
  EXPECT_EQ(data.FileName(), "DATA.FILE");
  EXPECT_EQ(data.OwnerName(), "OWNER1");
  EXPECT_EQ(Stamp(data.ModifiedDate()), "1998-01-05 00:00:00.000");
  EXPECT_EQ(gcos7->items.Items(1)->ItemType(), TPxDirItemType::ditDirectory);
  // Blank date columns: no date, still "available".
  EXPECT_EQ(gcos7->items.Items(2)->ModifiedDate(), 0);
  EXPECT_TRUE(gcos7->items.Items(2)->ModifiedAvail());

  auto gcos8 = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("gcos8.txt"));
  ASSERT_EQ(gcos8->items.Count(), 2);
  const auto& file = As<TPxFTPLPGOS8ListItem>(gcos8->items, 0);
  EXPECT_EQ(file.FileName(), "data.file");
  EXPECT_EQ(file.Size(), 1234);
  EXPECT_EQ(file.OwnerName(), "OWNER1");
  EXPECT_EQ(file.UnixOwnerPermissions(), "rw-");
  // The display puts spaces between the type and the three groups, while UnixOwnerPermissions
  // holds just the three letters of the owner.
  EXPECT_EQ(file.PermissionDisplay(), "- rw- r-- r--");
  EXPECT_EQ(Stamp(file.ModifiedDate()), "1998-01-05 12:30:00.000");
  EXPECT_EQ(Stamp(gcos8->items.Items(1)->ModifiedDate()), "2006-02-14 00:00:00.000");

  // Sniffing by the first line's columns; short lines read as blank columns.
  const auto fixture7 = PxFTPTest::ListingFixture("gcos7.txt");
  const std::string line7 = fixture7.lines[0];
  const auto& p7 = PxFTPListParserOf<TPxFTPLPGOS7>();
  const auto& p8 = PxFTPListParserOf<TPxFTPLPGOS8>();
  // Column 55 counted from one is index 54. The line is tried cut to its first 54 characters, then
  // whole with a space at that index, and both must be refused. Writing to the index needs a
  // stored line of at least 55 characters.
  std::string blank55 = line7;
  blank55[54] = ' ';
  EXPECT_FALSE(p7.CheckListing(LinesOf(line7.substr(0, 54)), "", true));
  EXPECT_FALSE(p7.CheckListing(LinesOf(blank55), "", true));
  std::string line8 = PxFTPTest::ListingFixture("gcos8.txt").lines[0];
  // The same for GCOS8 at column 25, which is index 24: with a blank there the line is not taken.
  line8[24] = ' ';
  EXPECT_FALSE(p8.CheckListing(LinesOf(line8), "", true));
  // Eight parses: both idents with four lines that end before the later columns. The results are
  // not checked, only that nothing but a conversion error comes out. Reading beyond the end with
  // substr would throw std::out_of_range, which the catch below does not take, and the test would
  // fail.
  for (const char* ident : {"Bull GCOS7", "Bull GCOS8"}) {
    for (const char* shortLine : {"-", "d x", "- rw- r-- r--    12", "- s        OWNER    Jan"}) {
      SCOPED_TRACE(std::string(ident) + ": " + shortLine);
      TPxFTPListItems dir;
      try {
        PxFTPListParseBase::ParseListing(LinesOf(shortLine), dir, ident);
      } catch (const EConvertError&) {
        // a date column cut short
      }
    }
  }
}
