// The VMS listing parser.
#include <gtest/gtest.h>

#include "PxFTPListFixtures.h"
#include "PxFTPTestUtil.h"
#include "Protocols/ftp/listing/PxFTPListParseVMS.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using PxFTPTest::LinesOf;
using PxFTPTest::Stamp;

namespace {

const TPxVMSFTPListItem& VMSItem(const TPxFTPListItems& items, int index) {
  return dynamic_cast<const TPxVMSFTPListItem&>(*items.Items(index));
}

}  // namespace

TEST(TPxFTPLPVMS, Entries) {
  const auto fixture = PxFTPTest::ListingFixture("vms.txt");
  auto parsed = PxFTPTest::ParseFixture(fixture);
  ASSERT_TRUE(parsed->ok);
  ASSERT_EQ(parsed->items.Count(), 4);  // header, blank lines and the trailer give none

  const auto& login = VMSItem(parsed->items, 0);
  EXPECT_EQ(login.FileName(), "LOGIN.COM;12");
  EXPECT_EQ(login.LocalFileName(), "login.com");
  EXPECT_EQ(login.ItemType(), TPxDirItemType::ditFile);
  EXPECT_EQ(login.Version(), 12);
  EXPECT_EQ(login.NumberBlocks(), 2);
  EXPECT_EQ(login.BlockSize(), 512);
  EXPECT_EQ(login.Size(), 1024);
  EXPECT_EQ(Stamp(login.ModifiedDate()), "1998-01-05 12:01:02.000");
  EXPECT_EQ(login.GroupName(), "STAFF");
  EXPECT_EQ(login.OwnerName(), "SMITH");
  EXPECT_EQ(login.PermissionDisplay(), "(RWED,RWED,RE,)");
  EXPECT_EQ(login.VMSSystemPermissions(), "RWED");
  EXPECT_EQ(login.VMSGroupPermissions(), "RE");
  EXPECT_EQ(login.VMSWorldPermissions(), "");

  const auto& work = VMSItem(parsed->items, 1);
  EXPECT_EQ(work.FileName(), "WORK");
  EXPECT_EQ(work.LocalFileName(), "work");
  EXPECT_EQ(work.ItemType(), TPxDirItemType::ditDirectory);
  EXPECT_EQ(work.VMSWorldPermissions(), "E");

  // A long name alone on its line, the columns on the next.
  const auto& folded = VMSItem(parsed->items, 2);
  EXPECT_EQ(folded.FileName(), "A_VERY_LONG_FILE_NAME_INDEED.TXT;3");
  EXPECT_EQ(folded.Size(), 4 * 512);
  EXPECT_EQ(Stamp(folded.ModifiedDate()), "2001-02-06 08:00:00.000");
  EXPECT_EQ(folded.OwnerName(), "SMITH");

  // Owner in the second column: no size nor date, but they stay "available".
  const auto& notes = VMSItem(parsed->items, 3);
  EXPECT_EQ(notes.GroupName(), "STAFF");
  EXPECT_EQ(notes.OwnerName(), "SMITH");
  EXPECT_EQ(notes.VMSOwnerPermissions(), "RWED");
  EXPECT_TRUE(notes.SizeAvail());
  EXPECT_TRUE(notes.ModifiedAvail());
}

TEST(TPxFTPLPVMS, RecursiveListing) {
  auto parsed = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("vms-recursive.txt"));
  ASSERT_TRUE(parsed->ok);
  // Each directory's trailer, and the grand total, give no item.
  ASSERT_EQ(parsed->items.Count(), 3);
  EXPECT_EQ(parsed->items.Items(0)->FileName(), "LOGIN.COM;12");
  EXPECT_EQ(parsed->items.Items(2)->FileName(), "[.WORK]A.TXT;1");
  EXPECT_EQ(parsed->items.Items(2)->LocalFileName(), "a.txt");
}

TEST(TPxFTPLPVMS, LinesAndSniffing) {
  const auto& vms = PxFTPListParserOf<TPxFTPLPVMS>();
  const struct {
    const char* listing;
    bool taken;
  } sniff[] = {
      {"DISK$USER:[SMITH]", true},
      {"\nLOGIN.COM;12  2/3  5-JAN-1998 12:01:02 [STAFF,SMITH] (RWED,RWED,RE,)", true},
      {"LOGIN.COM  2/3  5-JAN-1998", false},
      {"LOGIN.COM;x 1", false},
      {"X", false},
      {"\n\n", false},
  };
  for (const auto& c : sniff) {
    SCOPED_TRACE(c.listing);
    EXPECT_EQ(vms.CheckListing(LinesOf(c.listing), "", true), c.taken);
  }
  EXPECT_TRUE(TPxFTPLPVMS::IsVMSFooter("Total of 3 files, 12 blocks."));
  EXPECT_TRUE(TPxFTPLPVMS::IsVMSFooter("Grand total of 2 directories, 5 files, 20 blocks."));
  EXPECT_FALSE(TPxFTPLPVMS::IsVMSFooter("Total of 3"));

  TPxFTPListItems dir;
  // A word that is no count ends the line; a month name not known is a conversion error.
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(LinesOf("X.TXT;1 %RMS-E-PRV"), dir, "VMS"));
  EXPECT_FALSE(dir.Items(0)->SizeAvail());
  EXPECT_FALSE(dir.Items(0)->ModifiedAvail());
  EXPECT_THROW(
      PxFTPListParseBase::ParseListing(LinesOf("X.TXT;1 1 5-XYZ-1998 12:00 [A,B] (R,R,R,R)"),
                                       dir, "VMS"),
      EConvertError);
  // Counts beyond 64 bits are not read; a count up to them gives its 64-bit size.
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(
      LinesOf("X.TXT;1 1234567890123456789012345678901234567890 5-JAN-1998\n"
              "Y.TXT;1 10000000 5-JAN-1998"),
      dir, "VMS"));
  EXPECT_EQ(dir.Items(0)->Size(), 0);
  EXPECT_EQ(dir.Items(1)->Size(), 10000000LL * 512);
  // A name holding a path separator stays one local component.
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(LinesOf("../ETC/X.TXT;1 1"), dir, "VMS"));
  EXPECT_EQ(dir.Items(0)->LocalFileName().find('/'), std::string::npos);
}
