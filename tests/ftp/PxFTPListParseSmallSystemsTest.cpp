// KA9Q, TSX+, VxWorks and Xecom Micro RTOS listings.
#include <gtest/gtest.h>

#include "PxFTPListFixtures.h"
#include "PxFTPTestUtil.h"
#include "Protocols/ftp/listing/PxFTPListParseSmallSystems.h"

using namespace Praxo;
using PxFTPTest::LinesOf;
using PxFTPTest::Stamp;

TEST(TPxFTPLPSmallSystems, StoredListings) {
  auto ka9q = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("ka9q.txt"));
  ASSERT_EQ(ka9q->items.Count(), 3);
  // KA9Q dates put the month first and have two digits for the year: "1/5/98" in the second entry
  // is 5 January 1998.
  const struct {
    int index;
    const char* name;
    TPxDirItemType type;
    std::int64_t size;
    const char* date;
  } ka9qCases[] = {
      {0, "bin", TPxDirItemType::ditDirectory, 0, "1998-01-05 12:30:00.000"},
      {1, "readme.txt", TPxDirItemType::ditFile, 1234, "1998-01-05 12:31:00.000"},
      {2, "notes.txt", TPxDirItemType::ditFile, 99, "2006-02-14 08:00:00.000"},
  };
  for (const auto& c : ka9qCases) {
    SCOPED_TRACE(c.name);
    // The cast to a pointer gives null for an item of another class, so the ASSERT has to come
    // before the first use.
    const auto* item = dynamic_cast<TPxKA9QFTPListItem*>(ka9q->items.Items(c.index));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->FileName(), c.name);
    EXPECT_EQ(item->ItemType(), c.type);
    EXPECT_EQ(item->Size(), c.size);
    EXPECT_EQ(Stamp(item->ModifiedDate()), c.date);
  }
  // Data is the text of this one entry. A line can hold several entries, so it is not simply the
  // line.
  EXPECT_EQ(ka9q->items.Items(1)->Data(), "readme.txt 1234 12:31 1/5/98");

  auto tsx = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("tsxplus.txt"));
  ASSERT_EQ(tsx->items.Count(), 3);
  const auto& swap = dynamic_cast<const TPxTSXPlusFTPListItem&>(*tsx->items.Items(0));
  EXPECT_EQ(swap.FileName(), "SWAP.SYS");
  EXPECT_EQ(swap.NumberBlocks(), 25);
  // The 25 blocks stay a count of blocks. They are not turned into bytes, so no size is reported.
  EXPECT_FALSE(swap.SizeAvail());
  EXPECT_FALSE(swap.ModifiedAvail());
  const auto& sav = dynamic_cast<const TPxTSXPlusFTPListItem&>(*tsx->items.Items(1));
  EXPECT_EQ(sav.FileName(), "TSX.SAV");
  EXPECT_EQ(sav.NumberBlocks(), 200);
  EXPECT_EQ(tsx->items.Items(2)->FileName(), "DK1");
  EXPECT_EQ(tsx->items.Items(2)->ItemType(), TPxDirItemType::ditDirectory);

  auto vx = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("vxworks.txt"));
  ASSERT_EQ(vx->items.Count(), 2);
  EXPECT_EQ(vx->items.Items(0)->FileName(), "tmp");
  EXPECT_EQ(vx->items.Items(0)->ItemType(), TPxDirItemType::ditDirectory);
  EXPECT_EQ(Stamp(vx->items.Items(0)->ModifiedDate()), "1998-01-05 12:00:00.000");
  EXPECT_EQ(vx->items.Items(1)->Size(), 1234);

  auto xecom = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("xecom.txt"));
  ASSERT_EQ(xecom->items.Count(), 2);
  const auto& boot = dynamic_cast<const TPxXecomMicroRTOSTPListItem&>(*xecom->items.Items(0));
  EXPECT_EQ(boot.MemStart(), 4096u);
  EXPECT_EQ(boot.MemEnd(), 8191u);
  // The size agrees with a memory range that includes both of its ends: 8191 - 4096 + 1 = 4096.
  EXPECT_EQ(boot.Size(), 4096);
  EXPECT_EQ(boot.FileName(), "boot.bin");
  EXPECT_FALSE(boot.ModifiedAvail());
}

TEST(TPxFTPLPSmallSystems, FootersAndSniffing) {
  const auto& ka9q = PxFTPListParserOf<TPxFTPLPKA9Q>();
  // Both the closing summary and a lone "#" count as footers, while a line with a full entry must
  // not, or its files would be lost.
  EXPECT_TRUE(ka9q.IsFooter("2 files. 12345 bytes free"));
  EXPECT_TRUE(ka9q.IsFooter("#"));
  EXPECT_FALSE(ka9q.IsFooter("readme.txt 1234 12:31 1/5/98"));
  EXPECT_FALSE(ka9q.CheckListing(LinesOf("readme.txt x 12:31 1/5/98"), "", true));
  const auto& tsx = PxFTPListParserOf<TPxFTPLPTSXPlus>();
  EXPECT_TRUE(tsx.IsFooter("Directory [ DK0:SUB ] / 12 Files / 340 Blocks"));
  // Only the slash after the bracket is gone compared with the line above, and that is enough to
  // make it no footer.
  EXPECT_FALSE(tsx.IsFooter("Directory [ DK0:SUB ] 12 Files / 340 Blocks"));
  EXPECT_FALSE(tsx.CheckListing(TStrings(), "", true));
  EXPECT_FALSE(PxFTPListParserOf<TPxFTPLPXecomMicroRTOS>().IsFooter("** Total x files, 1 bytes **"));
}

TEST(TPxFTPLPSmallSystems, LinesOfManyEntries) {
  // 100,000 entries on one line: read in a loop, each an item holding its own entry's text.
  constexpr int Entries = 100000;
  std::string ka9qLine, tsxLine;
  // A KA9Q entry is four words and a TSX+ entry two, all joined by spaces without a line break. A
  // parser that called itself once for each entry could run out of stack at this length.
  for (int i = 0; i < Entries; ++i) {
    ka9qLine += "f" + std::to_string(i) + " 1 12:00 1/5/98 ";
    tsxLine += "F" + std::to_string(i) + ".SYS 1 ";
  }
  for (const auto& [ident, line] :
       {std::pair<const char*, const std::string&>{"KA9Q", ka9qLine}, {"TSX+", tsxLine}}) {
    SCOPED_TRACE(ident);
    TStrings listing;
    listing.Add(line);
    TPxFTPListItems dir;
    ASSERT_TRUE(PxFTPListParseBase::ParseListing(listing, dir, ident));
    ASSERT_EQ(dir.Count(), Entries);
    // The last index is 99999, so the names are "f99999" and "F99999.SYS". Reaching them shows
    // that no entry was skipped or split on the way.
    EXPECT_EQ(dir.Items(Entries - 1)->FileName(), std::string(ident) == "KA9Q"
                                                      ? "f" + std::to_string(Entries - 1)
                                                      : "F" + std::to_string(Entries - 1) + ".SYS");
    // The text of the last KA9Q entry is about 21 characters. An item that held the whole line
    // would have over a million, and 100,000 such items would exhaust memory.
    EXPECT_LT(dir.Items(Entries - 1)->Data().size(), 40u);
  }
}
