// VM (CMS, BFS, virtual reader) and VSE listings.
#include <gtest/gtest.h>

#include "PxFTPListFixtures.h"
#include "PxFTPTestUtil.h"
#include "Protocols/ftp/listing/PxFTPListParseVM.h"
#include "Protocols/ftp/listing/PxFTPListParseVSE.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using PxFTPTest::As;
using PxFTPTest::LinesOf;
using PxFTPTest::Stamp;

// ParseFixture reads each stored listing under its own ident, and As gives access to the fields
// that only the CMS item class has. The second fixture repeats the checks on a simpler layout, and
// its first line then serves as raw material for the malformed and oversized lines at the end.
TEST(TPxFTPLPVMCMS, BothLayouts) {
  auto cms = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("vm-cms.txt"));
  // Fatal rather than a plain expectation, because the indexes 0 to 2 used below would run past a
  // shorter list.
  ASSERT_EQ(cms->items.Count(), 3);  // the title line gives none
  const auto& profile = As<TPxVMCMSFTPListItem>(cms->items, 0);
  EXPECT_EQ(profile.FileName(), "PROFILE.EXEC");
  EXPECT_EQ(profile.RecFormat(), "V");
  EXPECT_EQ(profile.RecLength(), 80);
  EXPECT_EQ(profile.NumberRecs(), 1000);
  EXPECT_EQ(profile.NumberBlocks(), 2);
  // 2 blocks of 4096 bytes make 8192. With format V a record may be shorter than the 80 given as
  // its length, so 80 x 1000 = 80000 would be an upper limit and not the size.
  EXPECT_EQ(profile.Size(), 8192);  // the blocks, not 80 x 1000
  EXPECT_EQ(Stamp(profile.ModifiedDate()), "2005-12-31 10:20:30.000");
  const auto& data = As<TPxVMCMSFTPListItem>(cms->items, 1);
  // 80000 is no multiple of 4096, so this size cannot come from a block count the way the one
  // above does.
  EXPECT_EQ(data.Size(), 80000);
  EXPECT_EQ(data.OwnerName(), "SMITH");
  EXPECT_EQ(Stamp(data.ModifiedDate()), "2005-12-31 10:20:30.000");  // year first
  const auto& subdir = As<TPxVMCMSFTPListItem>(cms->items, 2);
  EXPECT_EQ(subdir.FileName(), "SUBDIR");
  EXPECT_EQ(subdir.ItemType(), TPxDirItemType::ditDirectory);
  EXPECT_FALSE(subdir.SizeAvail());
  EXPECT_EQ(subdir.OwnerName(), "");

  auto plain = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("vm-cms-plain.txt"));
  ASSERT_EQ(plain->items.Count(), 2);
  EXPECT_EQ(plain->items.Items(0)->FileName(), "README.TEXT");
  EXPECT_EQ(plain->items.Items(0)->Size(), 80 * 25);
  EXPECT_EQ(plain->items.Items(1)->ItemType(), TPxDirItemType::ditDirectory);

  // A date without its time raises the word list's error; products stay in 64 bits.
  const std::string line = PxFTPTest::ListingFixture("vm-cms-plain.txt").lines[0];
  TPxFTPListItems dir;
  // The first 63 characters end with the date, so the time is a word the parser asks for and the
  // list does not have.
  EXPECT_THROW(PxFTPListParseBase::ParseListing(LinesOf(line.substr(0, 63)), dir, "VM/CMS"),
               EListError);
  std::string big = line;
  // Both replacements are exactly as long as the text they overwrite, 9 and 11 characters, so the
  // columns behind them stay where the parser looks for them. A shorter number needs more blanks
  // in front.
  big.replace(21, 9, "  1000000");
  big.replace(30, 11, "    1000000");
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(LinesOf(big), dir, "VM/CMS"));
  // The product is 10^12, far above the 2147483647 of a 32-bit int; the LL keeps the expected side
  // in 64 bits too. Finding it at index 0 also shows that the parse that threw above left no item
  // ahead of it.
  EXPECT_EQ(dir.Items(0)->Size(), 1000000LL * 1000000);
}

TEST(TPxFTPLPVMBFS, AndTheVirtualReader) {
  auto bfs = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("vm-bfs.txt"));
  ASSERT_EQ(bfs->items.Count(), 3);
  EXPECT_EQ(bfs->items.Items(0)->FileName(), "my file.txt");
  EXPECT_EQ(bfs->items.Items(0)->Size(), 1234);
  EXPECT_EQ(Stamp(bfs->items.Items(0)->ModifiedDate()), "2005-12-31 10:20:30.000");
  EXPECT_EQ(bfs->items.Items(1)->ItemType(), TPxDirItemType::ditDirectory);
  EXPECT_FALSE(bfs->items.Items(2)->SizeAvail());
  // The quote before the name is never closed, and sniffing has to turn such a line down.
  EXPECT_FALSE(PxFTPListParserOf<TPxFTPLPVMBFS>().CheckListing(
      LinesOf("12/31/05 10:20:30 F 1 1234 'a"), "", true));

  auto reader = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("vm-reader.txt"));
  ASSERT_EQ(reader->items.Count(), 2);
  const auto& profile = As<TPxVMVirtualReaderFTPListItem>(reader->items, 0);
  EXPECT_EQ(profile.FileName(), "PROFILE.EXEC");
  EXPECT_EQ(profile.NumberRecs(), 12);
  // A count of 12 records says nothing about bytes, so the item reports its size as not available
  // instead of as zero.
  EXPECT_FALSE(profile.SizeAvail());
  EXPECT_EQ(Stamp(profile.ModifiedDate()), "2005-12-31 10:20:30.000");
  // Four words: a date, no time, no name.
  EXPECT_EQ(reader->items.Items(1)->FileName(), "");
  EXPECT_EQ(Stamp(reader->items.Items(1)->ModifiedDate()), "2006-02-14 00:00:00.000");
}

// The forms come in the order root, library, sublibrary, POWER queue, VSAM catalog and VTOC, each
// with its own fixture. Three of them also get a near miss that their sniffing must refuse, and
// the loop at the end feeds too short a line to three parsers.
TEST(TPxFTPLPVSE, SixForms) {
  auto root = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("vse-root.txt"));
  ASSERT_EQ(root->items.Count(), 4);
  EXPECT_EQ(root->items.Items(0)->ItemType(), TPxDirItemType::ditDirectory);
  EXPECT_EQ(root->items.Items(3)->ItemType(), TPxDirItemType::ditFile);
  EXPECT_FALSE(root->items.Items(3)->SizeAvail());
  EXPECT_FALSE(root->items.Items(3)->ModifiedAvail());
  EXPECT_FALSE(PxFTPListParserOf<TPxFTPLPVSERootDir>().CheckListing(
      LinesOf("VSAM.FILE entry seq vsam"), "", true));

  auto library = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("vse-library.txt"));
  const auto& prd2 = As<TPxVSELibraryFTPListItem>(library->items, 0);
  EXPECT_EQ(prd2.FileName(), "PRODLIB2");
  EXPECT_EQ(prd2.ItemType(), TPxDirItemType::ditDirectory);
  // 1234 is no multiple of the 12 blocks, so the size is not worked out from them.
  EXPECT_EQ(prd2.Size(), 1234);
  EXPECT_EQ(prd2.NumberBlocks(), 12);
  EXPECT_EQ(Stamp(prd2.ModifiedDate()), "2005-12-31 10:20:30.000");

  auto sub = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("vse-sublibrary.txt"));
  const auto& a = As<TPxVSESubLibraryFTPListItem>(sub->items, 0);
  EXPECT_EQ(a.FileName(), "MEMBER.A");
  EXPECT_EQ(a.NumberRecs(), 1200);
  // The two stamps differ on purpose: a parser that swapped the creation and the change date would
  // fail here.
  EXPECT_EQ(Stamp(a.CreationDate()), "2005-12-31 10:20:30.000");
  EXPECT_EQ(Stamp(a.ModifiedDate()), "2006-02-14 08:00:00.000");
  const auto& b = As<TPxVSESubLibraryFTPListItem>(sub->items, 1);
  EXPECT_EQ(b.CreationDate(), b.ModifiedDate());

  auto power = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("vse-powerqueue.txt"));
  const auto& payroll = As<TPxVSEPowerQueueFTPListItem>(power->items, 0);
  // Size repeats the record count, 120 for both, so for this form it must not be taken as bytes.
  EXPECT_EQ(payroll.Size(), 120);
  EXPECT_EQ(payroll.NumberRecs(), 120);
  EXPECT_EQ(payroll.VSEPQPriority(), 3);
  EXPECT_EQ(payroll.VSEPQDisposition(), TPxVSEPQDisposition::PxPQProcessAndKeep);
  EXPECT_EQ(payroll.OwnerName(), "SMITH");
  EXPECT_FALSE(payroll.ModifiedAvail());
  EXPECT_FALSE(PxFTPListParserOf<TPxFTPLPVSEPowerQueue>().CheckListing(
      LinesOf("A.B.C 1 1 0 3 Z"), "", true));

  auto vsam = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("vse-vsam.txt"));
  EXPECT_EQ(vsam->items.Items(0)->Size(), 40960);
  EXPECT_EQ(Stamp(vsam->items.Items(0)->ModifiedDate()), "2005-12-31 10:20:30.000");
  const auto& catalog = PxFTPListParserOf<TPxFTPLPVSEVSAMCatalog>();
  // The accepted shape lies between these two lines: the first lacks the number before K, the
  // second has a word after it.
  EXPECT_FALSE(catalog.CheckListing(LinesOf("A 05/12/31 10:20:30 K"), "", true));
  EXPECT_FALSE(catalog.CheckListing(LinesOf("A 05/12/31 10:20:30 1 K x"), "", true));

  auto vtoc = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("vse-vtoc.txt"));
  EXPECT_EQ(vtoc->items.Items(0)->FileName(), "SYSTEM.WORK.FILE");
  EXPECT_FALSE(vtoc->items.Items(0)->SizeAvail());

  // Lines shorter than the words these forms read without counting: the word list's error.
  for (const char* ident : {"VSE:  VSAM Catalog", "VSE:  VTOC", "VSE:  Sublibrary"}) {
    SCOPED_TRACE(ident);
    TPxFTPListItems dir;
    // Naming the ident picks the parser directly, so the line gets there without being sniffed. It
    // has just two words, and reading a third by its index raises the error.
    EXPECT_THROW(PxFTPListParseBase::ParseListing(LinesOf("NAME 05/12/31"), dir, ident),
                 EListError);
  }
}
