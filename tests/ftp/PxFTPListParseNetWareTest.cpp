// The NetWare listing parsers.
#include <gtest/gtest.h>

#include "PxFTPListFixtures.h"
#include "PxFTPTestUtil.h"
#include "Protocols/ftp/listing/PxFTPListParseHellSoft.h"
#include "Protocols/ftp/listing/PxFTPListParseNovellNetware.h"
#include "Protocols/ftp/listing/PxFTPListParseNovellNetwarePSU.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using PxFTPTest::LinesOf;
using PxFTPTest::Stamp;

namespace {

// A fixed clock time for dates without a year: "Jan 16 18:53" lies before 15 June and so belongs
// to 2026.
TDateTime Today() { return EncodeDateTime(2026, 6, 15, 12, 0, 0, 0); }

}  // namespace

TEST(TPxFTPLPNovellNetware, StoredListings) {
  PxFTPTest::ScopedFTPClock clock(Today());
  // Four formats with two entries each. The rights column is what PermissionDisplay returns:
  // letters in brackets for NetWare, Hellsoft and the DOS namespace, a Unix mode string for the
  // NFS namespace.
  const struct {
    const char* fixture;
    int index;
    const char* name;
    TPxDirItemType type;
    std::int64_t size;
    const char* owner;
    const char* rights;
    const char* date;
  } cases[] = {
      {"netware.txt", 0, "login", TPxDirItemType::ditDirectory, 512, "supervisor", "[RWCEAFMS]",
       "2026-01-16 18:53:00.000"},
      {"netware.txt", 1, "read me.txt", TPxDirItemType::ditFile, 1234, "ops", "[RWCEAFMS]",
       "1998-01-16 00:00:00.000"},
      {"hellsoft.txt", 0, "login", TPxDirItemType::ditDirectory, 512, "supervisor", "[RWCEMFA]",
       "2026-01-16 18:53:00.000"},
      {"hellsoft.txt", 1, "notes.txt", TPxDirItemType::ditFile, 1234, "ops", "[RWCEMFA]",
       "1998-01-16 12:30:00.000"},
      {"netware-psu-dos.txt", 0, "report.txt", TPxDirItemType::ditFile, 1234, "ops",
       "[RWCEAFMS]", "1998-01-05 12:00:00.000"},
      {"netware-psu-dos.txt", 1, "spool", TPxDirItemType::ditDirectory, 512, "ops",
       "[RWCEAFMS]", "2006-02-14 09:15:00.000"},
      {"netware-psu-nfs.txt", 0, "a", TPxDirItemType::ditFile, 1234, "ops", "-rw-rw-rw-",
       "1998-01-05 13:30:00.000"},
      {"netware-psu-nfs.txt", 1, "docs", TPxDirItemType::ditDirectory, 512, "ops", "drwxrwxrwx",
       "2006-02-14 09:15:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " #" + std::to_string(c.index));
    auto parsed = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture(c.fixture));
    // ASSERT leaves the whole test, so a failure here also skips the remaining rows and the checks
    // after the loop.
    ASSERT_TRUE(parsed->ok);
    ASSERT_LT(c.index, parsed->items.Count());
    // The four formats share this base class with an owner. The cast to a reference throws
    // std::bad_cast for an item of another class, which fails the test.
    const auto& item = dynamic_cast<const TPxOwnerFTPListItem&>(*parsed->items.Items(c.index));
    EXPECT_EQ(item.FileName(), c.name);
    EXPECT_EQ(item.LocalFileName(), c.name);
    EXPECT_EQ(item.ItemType(), c.type);
    EXPECT_EQ(item.Size(), c.size);
    EXPECT_EQ(item.OwnerName(), c.owner);
    EXPECT_EQ(item.PermissionDisplay(), c.rights);
    EXPECT_EQ(Stamp(item.ModifiedDate()), c.date);
  }
  auto nfs = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("netware-psu-nfs.txt"));
  // This entry has a link target, yet its row in the table expects ditFile. The item type alone
  // does not tell that there is a link.
  const auto& link = dynamic_cast<const TPxNovellPSU_NFSFTPListItem&>(*nfs->items.Items(0));
  EXPECT_EQ(link.LinkedItemName(), "b");
  EXPECT_EQ(link.GroupName(), "staff");
  EXPECT_EQ(link.UnixOwnerPermissions(), "rw-");
  EXPECT_EQ(link.LinkCount(), 1);
  auto netware = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("netware.txt"));
  EXPECT_EQ(netware->items.Count(), 2);  // the total line gives none
  // The bare letters. PermissionDisplay returns the same rights with brackets around them, as the
  // table above expects.
  EXPECT_EQ(dynamic_cast<const TPxNovellNetwareFTPListItem&>(*netware->items.Items(0))
                .NovellPermissions(),
            "RWCEAFMS");
}

TEST(TPxFTPLPNovellNetware, SniffingAndOddLines) {
  PxFTPTest::ScopedFTPClock clock(Today());
  const auto& netware = PxFTPListParserOf<TPxFTPLPNovellNetware>();
  const auto& hellsoft = PxFTPListParserOf<TPxFTPLPHellSoft>();
  const auto& psuDos = PxFTPListParserOf<TPxFTPLPNetwarePSUDos>();
  const auto& psuNfs = PxFTPListParserOf<TPxFTPLPNetwarePSUNFS>();
  // Seven letters of rights, the Hellsoft form. NetWare listings have eight, with an S among them,
  // and this difference keeps two otherwise similar formats apart.
  const TStrings seven = LinesOf("d [RWCEMFA] supervisor 512 Jan 16 18:53 login");
  EXPECT_FALSE(netware.CheckListing(seven, "", true));
  EXPECT_TRUE(hellsoft.CheckListing(seven, "", true));
  // The rights are the eight NetWare letters here, so it is the date with a comma and the time
  // with PM that set this form apart from plain NetWare.
  const TStrings psu = LinesOf("- [RWCEAFMS] ops 1234 Jan 05, 1998 12:00 PM report.txt");
  EXPECT_FALSE(netware.CheckListing(psu, "", true));
  EXPECT_TRUE(psuDos.CheckListing(psu, "", true));
  EXPECT_FALSE(psuDos.CheckListing(TStrings(), "", true));
  // A total line gives no item, so on its own it is not enough to recognise the format.
  EXPECT_FALSE(netware.CheckListing(LinesOf("total 0"), "", true));
  EXPECT_TRUE(psuNfs.CheckListing(
      LinesOf("-rw-rw-rw- 1 ops staff 1234 Jan 05, 1998 01:30 PM a"), "", true));
  // The entry from above with neither the comma nor the clock time in its date, and it is no
  // longer recognised.
  EXPECT_FALSE(psuNfs.CheckListing(LinesOf("-rw-rw-rw- 1 ops staff 1234 Jan 05 1998 a"), "", true));

  // An empty line within the listing is an item without a name.
  TPxFTPListItems dir;
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(
      LinesOf("- [RWCEAFMS] ops 1 Jan 16 1998 a\n\n- [RWCEAFMS] ops 2 Jan 16 1998 b"), dir,
      "Novell Netware"));
  ASSERT_EQ(dir.Count(), 3);
  EXPECT_EQ(dir.Items(1)->FileName(), "");
  // A time the clock does not have is a conversion error; a name with a separator stays one
  // local component.
  EXPECT_THROW(PxFTPListParseBase::ParseListing(LinesOf("- [RWCEAFMS] ops 1 Jan 16 1998 25:00 a"),
                                                dir, "Novell Netware"),
               EConvertError);
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(LinesOf("- [RWCEAFMS] ops 1 Jan 16 1998 ../x"),
                                               dir, "Novell Netware"));
  // dir has been through an earlier parse and one that threw, yet item 0 is the new entry: old
  // items do not stay in front of it.
  EXPECT_EQ(dir.Items(0)->FileName(), "../x");
  EXPECT_EQ(dir.Items(0)->LocalFileName().find('/'), std::string::npos);
}
