// The DOS, Windows and OS/2 style listing parsers.
#include <gtest/gtest.h>

#include "PxFTPListFixtures.h"
#include "PxFTPTestUtil.h"
#include "Protocols/ftp/listing/PxFTPListParseChameleonNewt.h"
#include "Protocols/ftp/listing/PxFTPListParseDistinctTCPIP.h"
#include "Protocols/ftp/listing/PxFTPListParseNCSAForDOS.h"
#include "Protocols/ftp/listing/PxFTPListParseOS2.h"
#include "Protocols/ftp/listing/PxFTPListParsePCNFSD.h"
#include "Protocols/ftp/listing/PxFTPListParseSuperTCP.h"
#include "Protocols/ftp/listing/PxFTPListParseWfFTP.h"
#include "system/PxGlobal.h"

using namespace Praxo;
using PxFTPTest::LinesOf;
using PxFTPTest::Stamp;

namespace {

// The fixed "now" of these tests. ScopedFTPClock holds it while a test runs, so results that
// depend on the current date do not change with the day of the run.
TDateTime Today() { return EncodeDateTime(2026, 6, 15, 12, 0, 0, 0); }

constexpr auto Dir = TPxDirItemType::ditDirectory;
constexpr auto File = TPxDirItemType::ditFile;

}  // namespace

// Parses the stored listing again for each row and compares one item, so a row stands alone and
// can be added or removed freely. The index counts parsed items, not lines of the file.
TEST(TPxFTPLPDOSFamily, StoredListings) {
  PxFTPTest::ScopedFTPClock clock(Today());
  const struct {
    const char* fixture;
    int index;
    const char* name;
    TPxDirItemType type;
    std::int64_t size;
    // Kept apart from the size because parsers differ on directories: OS/2 and WinQVT give an
    // available 0, Chameleon an unavailable 0, and PC-NFSD an unavailable -1.
    bool sizeAvail;
    const char* date;
  } cases[] = {
      {"chameleon-newt.txt", 0, "AUTOEXEC.BAT", File, 467, true, "1998-01-05 10:21:00.000"},
      {"chameleon-newt.txt", 1, "DOS", Dir, 0, false, "1998-01-05 10:21:00.000"},
      {"chameleon-newt.txt", 2, "CONFIG.SYS", File, 120, true, "2001-02-28 23:59:00.000"},
      {"os2.txt", 0, "bin", Dir, 0, true, "1998-08-24 10:07:00.000"},
      {"os2.txt", 1, "a b.txt", File, 1234, true, "1998-08-24 10:07:00.000"},
      {"supertcp.txt", 0, "long file name.txt", File, 100, true, "1998-01-05 12:00:00.000"},
      {"supertcp.txt", 1, "Documents", Dir, 0, false, "1998-01-05 12:00:00.000"},
      {"ncsa-dos.txt", 0, "AUTOEXEC.BAT", File, 467, true, "1998-01-05 10:21:00.000"},
      {"ncsa-dos.txt", 1, "DOS", Dir, 0, false, "1998-01-05 10:21:00.000"},
      {"pc-nfsd.txt", 0, "AUTOEXEC.BAT", File, 467, true, "1998-01-05 10:21:00.000"},
      {"pc-nfsd.txt", 1, "DOS", Dir, -1, false, "1998-01-05 22:21:00.000"},
      {"pc-tcp.txt", 0, "README.TXT", File, 1234, true, "1998-01-05 10:21:00.000"},
      {"pc-tcp.txt", 1, "BIN", Dir, 0, false, "2006-02-14 08:00:00.000"},
      {"winqvt.txt", 0, "README.TXT", File, 1234, true, "1998-01-05 10:21:00.000"},
      {"winqvt.txt", 1, "SUBDIR", Dir, 0, true, "2006-02-14 08:00:00.000"},
      {"wfftp.txt", 0, "AUTOEXEC.BAT", File, 467, true, "1998-01-05 10:21:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " #" + std::to_string(c.index));
    const auto fixture = PxFTPTest::ListingFixture(c.fixture);
    // Has to stay alive for the rest of the pass, since item below refers into its list.
    auto parsed = PxFTPTest::ParseFixture(fixture);
    ASSERT_TRUE(parsed->ok);
    // Guards the access below: a parser that yields too few items stops the test here instead of
    // being indexed past its end.
    ASSERT_LT(c.index, parsed->items.Count());
    const TPxFTPListItem& item = *parsed->items.Items(c.index);
    EXPECT_EQ(item.FileName(), c.name);
    EXPECT_EQ(item.ItemType(), c.type);
    EXPECT_EQ(item.Size(), c.size);
    EXPECT_EQ(item.SizeAvail(), c.sizeAvail);
    EXPECT_EQ(Stamp(item.ModifiedDate()), c.date);
  }
  // The totals, the column title and the header yield no items.
  EXPECT_EQ(PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("wfftp.txt"))->items.Count(), 1);
  EXPECT_EQ(PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("ncsa-dos.txt"))->items.Count(), 2);
}

TEST(TPxFTPLPDOSFamily, AttributesNamesAndUTC) {
  PxFTPTest::ScopedFTPClock clock(Today());
  auto chameleon = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("chameleon-newt.txt"));
  // A cast to a reference throws std::bad_cast when the parser made another item class, so the
  // cast itself checks the class.
  const auto& autoexec = dynamic_cast<TPxDOSBaseFTPListItem&>(*chameleon->items.Items(0));
  EXPECT_TRUE(autoexec.Attributes().Archive());
  EXPECT_FALSE(autoexec.Attributes().Read_Only());
  const auto& config = dynamic_cast<TPxDOSBaseFTPListItem&>(*chameleon->items.Items(2));
  EXPECT_TRUE(config.Attributes().Read_Only() && config.Attributes().Hidden() &&
              config.Attributes().System());

  auto os2 = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("os2.txt"));
  EXPECT_TRUE(dynamic_cast<TPxOS2FTPListItem&>(*os2->items.Items(1)).Attributes().Archive());

  auto distinct = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("distinct-tcpip.txt"));
  const auto& myDir = dynamic_cast<TPxDistinctTCPIPFTPListItem&>(*distinct->items.Items(0));
  EXPECT_EQ(myDir.FileName(), "My Dir");
  EXPECT_EQ(myDir.ItemType(), Dir);
  EXPECT_EQ(myDir.Dist32FileAttributes(), "d----");
  // The attribute string d---- has no w, and its absence is reported as read-only.
  EXPECT_TRUE(myDir.Attributes().Read_Only());
  EXPECT_EQ(Stamp(myDir.ModifiedDateGMT()), "2026-01-05 12:30:00.000");
  // The GMT value is pinned as text, but the local one is compared with a conversion of it, so the
  // test holds in whatever time zone it runs.
  EXPECT_EQ(Stamp(myDir.ModifiedDate()), Stamp(UTCTimeToLocalTime(myDir.ModifiedDateGMT())));
  const auto& file = dynamic_cast<TPxDistinctTCPIPFTPListItem&>(*distinct->items.Items(1));
  EXPECT_EQ(file.FileName(), "a file.txt");
  EXPECT_EQ(file.Size(), 1234);
  EXPECT_FALSE(file.Attributes().Read_Only());  // 'w' clears it
  EXPECT_TRUE(file.Attributes().Archive());
  EXPECT_EQ(Stamp(file.ModifiedDateGMT()), "1998-01-05 12:30:00.000");

  auto super = PxFTPTest::ParseFixture(PxFTPTest::ListingFixture("supertcp.txt"));
  // The short name is kept beside the long one: FileName() of this same item is "long file
  // name.txt".
  EXPECT_EQ(dynamic_cast<TPxSuperTCPFTPListItem&>(*super->items.Items(0)).ShortFileName(),
            "LONGFI~1.TXT");
}

// Runs each name through both checks, as neither rule contains the other: "a b" passes for Win32
// and fails for DOS, while "name." does the reverse. The bytes C2 B4 are one accented character in
// UTF-8 and pass both.
TEST(TPxFTPLPDOSFamily, NameRules) {
  const struct {
    const char* name;
    bool dos, win32;
  } cases[] = {
      {".", true, true},           {"..", true, true},
      {"A.TEXTFILE", true, true},  {"TOOLONGNAME.TXT", false, true},
      {"LONGFI~1.TXT", true, true}, {"A.B.C", false, true},
      {".EXT", false, true},       {"caf\xC2\xB4.txt", true, true},
      {"a b", false, true},        {"", false, false},
      {"name.", true, false},     {"name ", false, false},
      {"a:b", false, false},       {"a|b", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TPxFTPLPSuperTCP::IsValidMSDOSFileName(c.name), c.dos);
    EXPECT_EQ(TPxFTPLPSuperTCP::IsValidWin32FileName(c.name), c.win32);
  }
  // Outside the table because its names are plain C strings. Without the explicit length of 3 the
  // view would end at the null character, and the check would see the valid name "a".
  EXPECT_FALSE(TPxFTPLPSuperTCP::IsValidWin32FileName(std::string_view("a\0b", 3)));
}

// Asks single parsers directly rather than the search over the registered ones, so a format that
// would claim the same lines cannot hide the answer.
TEST(TPxFTPLPDOSFamily, SniffingAndFooters) {
  PxFTPTest::ScopedFTPClock clock(Today());
  const auto& chameleon = PxFTPListParserOf<TPxFTPLPChameleonNewt>();
  EXPECT_FALSE(chameleon.CheckListing(
      LinesOf("A.B 1 Jan 05 1998 10:21\n\nB.C 2 Jan 05 1998 10:21\n"), "", true));
  // Having no lines is not enough for this parser to claim a listing, unlike the Stratus VOS
  // parser, which takes an empty one.
  EXPECT_FALSE(chameleon.CheckListing(TStrings(), "", true));
  // The last line decides the attribute words.
  EXPECT_FALSE(chameleon.CheckListing(LinesOf("A.B 1 Jan 05 1998 10:21 X\n"), "", true));

  const auto& os2 = PxFTPListParserOf<TPxFTPLPOS2>();
  // The gap between date and time is part of the fixed columns: three blanks pass, while one blank
  // or four, in the two lines below, move the time out of place and are refused.
  EXPECT_TRUE(os2.CheckListing(LinesOf("  1234  A        08-24-98   10:07  a b.txt"), "", true));
  EXPECT_FALSE(os2.CheckListing(LinesOf("  1234  A        08-24-98 10:07  a b.txt"), "", true));
  EXPECT_FALSE(os2.CheckListing(LinesOf("  1234  A        08-24-98    10:07  a b.txt"), "", true));

  const auto& ncsa = PxFTPListParserOf<TPxFTPLPNCSAforDOS>();
  // Blanks and hyphens both separate the footer's words, but case counts: "available" with a small
  // a is no footer.
  EXPECT_TRUE(ncsa.IsFooter("123456 Bytes Available"));
  EXPECT_TRUE(ncsa.IsFooter("123456-Bytes-Available"));
  EXPECT_FALSE(ncsa.IsFooter("123456 Bytes available"));
  // A footer alone is an empty directory; a line that is no entry refuses the listing.
  EXPECT_TRUE(ncsa.CheckListing(LinesOf("123456 Bytes Available"), "", true));
  // The x stands where the size belongs, so the entry fails even though the footer below it is a
  // good one.
  EXPECT_FALSE(ncsa.CheckListing(LinesOf("A.B x 01-05-98 10:21\n123456 Bytes Available"), "", true));
  TPxFTPListItems empty;
  EXPECT_TRUE(PxFTPListParseBase::ParseListing(LinesOf("123456 Bytes Available"), empty,
                                               "NCSA for MS-DOS (CU/TCP)"));
  EXPECT_EQ(empty.Count(), 0);

  // Every entry with an extension column.
  EXPECT_TRUE(PxFTPListParserOf<TPxFTPLPPCNFSD>().CheckListing(
      LinesOf("A BAT 1 01-05-98 10:21a\nB TXT 2 01-05-98 10:21p\n"), "", true));
  // Four or five words, cut at blanks and trimmed of control characters.
  const struct {
    // The refused lines each break one rule: no a or p after the time, three words, six words
    // (twice, with the extra ones before and after), x for a size, and nothing at all. The third
    // line shows that tabs separate words and <dir> may replace the size.
    const char* line;
    bool entry;
  } lines[] = {
      {"A BAT 1 01-05-98 10:21", false},
      {"A 1 01-05-98 10:21a", true},
      {"  A\tBAT  <dir>  01-05-98  10:21p \t\r", true},
      {"1 01-05-98 10:21a", false},
      {"A B C 1 01-05-98 10:21a", false},
      {"A BAT 1 01-05-98 10:21a x", false},
      {"A BAT x 01-05-98 10:21a", false},
      {"", false},
  };
  for (const auto& c : lines) EXPECT_EQ(TPxFTPLPPCNFSD::CheckLine(c.line), c.entry) << c.line;

  const auto& wfftp = PxFTPListParserOf<TPxFTPLPWfFTP>();
  // The column titles count as a footer here, which is how they are kept out of the items; leaving
  // out the last title, Time, is enough to lose the match.
  EXPECT_TRUE(wfftp.IsFooter("File Name Size Date Day Time"));
  EXPECT_FALSE(wfftp.IsFooter("File Name Size Date Day"));
  EXPECT_FALSE(wfftp.IsFooter("bytes - Total size"));  // only after the first character
}

// Separates two kinds of failure. A field that cannot be read makes ParseLine return false, as
// with the day "31x"; a readable date that does not exist, as April 31, raises EConvertError out
// of the whole parse.
TEST(TPxFTPLPDOSFamily, LinesThatDoNotFit) {
  PxFTPTest::ScopedFTPClock clock(Today());
  // Word parsers keep the item with what they read; a date the calendar refuses raises.
  const struct {
    const char* ident;
    const char* line;
  } refused[] = {
      {"NetManage Chameleon/Newt", "A.B 1 Jan 31x 1998 10:21"},
      {"NetManage Chameleon/Newt", "A.B 1 Jan 05 1998 10:21 Q"},
      {"SuperTCP", "A.B x 01/05/98 12:00 a"},
      {"SuperTCP", "A.B 1 01/05/98 noon a"},
      {"PC/TCP ftpsrv.exe", "1 A Mon Jan 05 10:21:00 year"},
      {"PC-NFSD", "A BAT x 01-05-98 10:21a"},
      {"Distinct TCP/IP", "-wa-- 1 Foo 5 12:30 a"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line);
    // The line is given straight to its parser, because ParseListing may succeed although one of
    // its lines failed, as it does for AS/400.
    const auto* parser = PxFTPListParseBase::Registry().FindParserByIdent(c.ident);
    // Stops before the pointer is used when an ident in the table matches no registered parser.
    ASSERT_NE(parser, nullptr);
    TPxFTPListItems dir;
    // The parser makes the item itself, so it has the class its ParseLine works on. The text must
    // be set first, since ParseLine takes nothing but the item.
    TPxFTPListItem* item = parser->MakeNewItem(dir);
    item->SetData(c.line);
    EXPECT_FALSE(parser->ParseLine(*item));
  }
  TPxFTPListItems dir;
  EXPECT_THROW(PxFTPListParseBase::ParseListing(LinesOf("A.B 1 Apr 31 1998 10:21"), dir,
                                                "NetManage Chameleon/Newt"),
               EConvertError);
}
