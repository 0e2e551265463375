// MVS and CONNECT:Enterprise listings.
#include <gtest/gtest.h>

#include "PxFTPListFixtures.h"
#include "PxFTPTestUtil.h"
#include "Protocols/ftp/listing/PxFTPListParseMVS.h"
#include "Protocols/ftp/listing/PxFTPListParseStercomUnixEnt.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using PxFTPTest::As;
using PxFTPTest::LinesOf;
using PxFTPTest::Stamp;

namespace {

// Noon on 15 June 2026, a fixed time to set the listing clock to. A date without a year takes its
// year from that clock, so the expected dates hold on every run.
TDateTime Today() { return EncodeDateTime(2026, 6, 15, 12, 0, 0, 0); }

}  // namespace

TEST(TPxFTPLPMVS, DataSets) {
  auto parsed = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("mvs.txt"));
  ASSERT_EQ(parsed->items.Count(), 6);
  // Rows 3 to 5 expect an empty organisation and zero counts: an item without those details is
  // still made with its name and type, and the fields stay at their empty values.
  const struct {
    int index;
    const char* name;
    TPxDirItemType type;
    const char* org;
    int extents, tracks;
    const char* date;  // empty: no date
  } cases[] = {
      {0, "USER.DATA", TPxDirItemType::ditFile, "PS", 1, 15, "2006-02-14 00:00:00.000"},
      {1, "USER.SRC LIB", TPxDirItemType::ditDirectory, "PO", 2, 30, "2006-02-14 00:00:00.000"},
      {2, "USER.LOAD", TPxDirItemType::ditDirectory, "PO-E", 12, 45, "1998-01-05 00:00:00.000"},
      {3, "USER.OLD", TPxDirItemType::ditFile, "", 0, 0, ""},
      {4, "USER.SUB", TPxDirItemType::ditDirectory, "", 0, 0, ""},
      {5, "USER.BARE", TPxDirItemType::ditFile, "", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& item = As<TPxMVSFTPListItem>(parsed->items, c.index);
    EXPECT_EQ(item.FileName(), c.name);
    EXPECT_EQ(item.ItemType(), c.type);
    EXPECT_EQ(item.Org(), c.org);
    EXPECT_EQ(item.NumberExtents(), c.extents);
    EXPECT_EQ(item.NumberTracks(), c.tracks);
    // Extents and tracks are kept as counts and not turned into bytes, so even USER.LOAD with its
    // 45 tracks reports no size.
    EXPECT_FALSE(item.SizeAvail());
    // The first character decides: "" begins with the terminating zero, so that row expects no
    // date. The date is then compared only for rows that have one.
    EXPECT_EQ(item.ModifiedAvail(), *c.date != 0);
    if (*c.date) {
      EXPECT_EQ(Stamp(item.ModifiedDate()), c.date);
    }
  }
  const auto& load = As<TPxMVSFTPListItem>(parsed->items, 2);
  EXPECT_EQ(load.RecFormat(), "VB");
  EXPECT_EQ(load.RecLength(), 255);
  EXPECT_EQ(load.BlockSize(), 6233);
  EXPECT_EQ(As<TPxMVSFTPListItem>(parsed->items, 0).Volume(), "WYOSPT");
  // Item 3 is the migrated one. It has no organisation, no date and no volume, so code that uses
  // Volume must allow for an empty string.
  EXPECT_TRUE(As<TPxMVSFTPListItem>(parsed->items, 3).Migrated());
  EXPECT_EQ(As<TPxMVSFTPListItem>(parsed->items, 3).Volume(), "");

  auto pds = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("mvs-pds.txt"));
  ASSERT_EQ(pds->items.Count(), 2);
  EXPECT_EQ(pds->items.Items(0)->FileName(), "MEMBER1");
  EXPECT_EQ(Stamp(pds->items.Items(0)->ModifiedDate()), "2006-02-14 12:30:00.000");
  EXPECT_EQ(pds->items.Items(1)->FileName(), "MEMBER2");
  EXPECT_FALSE(pds->items.Items(1)->ModifiedAvail());
}

TEST(TPxFTPLPMVS, JobQueues) {
  auto jes1 = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("mvs-jes1.txt"));
  ASSERT_EQ(jes1->items.Count(), 3);
  const auto& job = As<TPxMVSJESFTPListItem>(jes1->items, 0);
  EXPECT_EQ(job.OwnerName(), "USER1");
  EXPECT_EQ(job.FileName(), "JOB00123");
  EXPECT_EQ(job.JobStatus(), TPxJESJobStatus::PxJESOuptutAvailable);
  EXPECT_EQ(job.JobSpoolFiles(), 3);
  EXPECT_EQ(As<TPxMVSJESFTPListItem>(jes1->items, 1).JobStatus(), TPxJESJobStatus::PxJESRunning);
  EXPECT_EQ(As<TPxMVSJESFTPListItem>(jes1->items, 2).JobStatus(), TPxJESJobStatus::PxJESHold);

  const auto& i1 = PxFTPListParserOf<TPxFTPLPMVSJESInterface1>();
  // An empty queue is a valid listing: this one line passes the check and parses to true with no
  // items. A listing with no lines at all is another case and gives false further down.
  const TStrings none = LinesOf("No jobs found on JES queue");
  EXPECT_TRUE(i1.CheckListing(none, "", true));
  TPxFTPListItems dir;
  EXPECT_TRUE(i1.ParseListing(none, dir));
  EXPECT_EQ(dir.Count(), 0);
  // The fourth word decides between these two lines: a dash is taken, letters such as "abc" are
  // not.
  EXPECT_TRUE(i1.CheckListing(LinesOf("U J OUTPUT -"), "", true));
  EXPECT_FALSE(i1.CheckListing(LinesOf("U J OUTPUT abc"), "", true));
  EXPECT_FALSE(i1.ParseListing(TStrings(), dir));

  auto jes2 = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("mvs-jes2.txt"));
  ASSERT_EQ(jes2->items.Count(), 2);
  const auto& first = As<TPxMVSJESIntF2FTPListItem>(jes2->items, 0);
  EXPECT_EQ(first.FileName(), "JOB00123");
  EXPECT_EQ(first.OwnerName(), "USER1");
  EXPECT_EQ(first.JobSpoolFiles(), 3);
  EXPECT_EQ(first.JobStatus(), TPxJESJobStatus::PxJESOuptutAvailable);
  // Detail lines belong to a job and make no items of their own: the listing gives two items, and
  // the second alone holds details.
  const auto& last = As<TPxMVSJESIntF2FTPListItem>(jes2->items, 1);
  EXPECT_EQ(last.JobStatus(), TPxJESJobStatus::PxJESRunning);
  ASSERT_EQ(last.Details().Count(), 2);
  EXPECT_TRUE(last.Details()[1].find("JESMSGLG") != std::string::npos);
  EXPECT_EQ(first.Details().Count(), 0);
}

TEST(TPxFTPLPSterCommEnt, ThreeForms) {
  // Has to stand before the parse, since that is when a date without a year is given one.
  PxFTPTest::ScopedFTPClock clock(Today());
  auto batch = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("stercomm-batch.txt"));
  ASSERT_EQ(batch->items.Count(), 2);  // the footer gives none
  const auto& payroll = As<TPxSterCommEntUxFTPListItem>(batch->items, 0);
  EXPECT_EQ(payroll.FileName(), "payroll.dat");
  EXPECT_EQ(payroll.Size(), 1234);
  EXPECT_EQ(payroll.OwnerName(), "owner");
  // Flags and protocol together fill 13 characters. The two sniffing checks below use 12 and 14,
  // one dash fewer and one more, and both are refused.
  EXPECT_EQ(payroll.FlagsProt(), "-ARTE-----TCP");
  EXPECT_EQ(payroll.ProtIndicator(), "A");
  EXPECT_EQ(Stamp(payroll.ModifiedDate()), "2026-01-05 12:30:00.000");
  EXPECT_EQ(Stamp(batch->items.Items(1)->ModifiedDate()), "2006-02-14 00:00:00.000");

  const auto& ux = PxFTPListParserOf<TPxFTPLPSterCommEntUx>();
  EXPECT_FALSE(ux.CheckListing(LinesOf("-ARTE----TCP A owner 1 Jan 5 12:30 a"), "", true));
  EXPECT_FALSE(ux.CheckListing(LinesOf("-ARTE------TCP A owner 1 Jan 5 12:30 a"), "", true));
  // The month is looked for up to the end of the line, no further.
  TPxFTPListItems dir;
  // Giving the ident skips the sniffing, so a line without any date reaches the parser. The owner
  // must still be read from it.
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(LinesOf("-ARTE-----TCP A owner 1234 x y"), dir,
                                               "CONNECT:Enterprise for UNIX"));
  EXPECT_EQ(As<TPxSterCommEntUxFTPListItem>(dir, 0).OwnerName(), "owner");

  auto ns = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("stercomm-ns.txt"));
  ASSERT_EQ(ns->items.Count(), 2);
  EXPECT_EQ(ns->items.Items(0)->FileName(), "payroll data");
  EXPECT_EQ(Stamp(ns->items.Items(0)->ModifiedDate()), "2006-02-14 00:13:00.000");
  EXPECT_EQ(Stamp(ns->items.Items(1)->ModifiedDate()), "1998-12-31 23:59:00.000");
  std::string plus = "+x";
  TPxFTPLPSterCommEntUxNS::StripPlus(plus);
  EXPECT_EQ(plus, "x");

  auto root = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("stercomm-root.txt"));
  ASSERT_EQ(root->items.Count(), 2);
  EXPECT_EQ(root->items.Items(1)->FileName(), "mailbox two");
  EXPECT_EQ(root->items.Items(1)->ItemType(), TPxDirItemType::ditDirectory);
  const TStrings empty = LinesOf("Total number of Mailboxes = 0");
  // The footer alone is enough to recognise the root form, and the ident returned here is the one
  // the parse below asks for.
  EXPECT_EQ(PxFTPListParseBase::CheckListing(empty, "", true), "CONNECT:Enterprise for UNIX ROOT");
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(empty, dir, "CONNECT:Enterprise for UNIX ROOT"));
  // dir still held the item of the earlier parse, so a count of zero also shows that ParseListing
  // empties the list it is given.
  EXPECT_EQ(dir.Count(), 0);
}
