/*
 * Exercises the listing parsers along two paths: ParseListing goes straight to the parser of a
 * given ident, while CheckListing picks an ident from the lines, the system text and the flag for
 * a detailed listing. The Parse helper takes the first path and keeps the items together with the
 * result, and Item then narrows one item to its class. Where an expected date depends on the
 * current year, a fixed clock is set before the parse, and tests of UTC facts set the time zone.
 * The last tests feed malformed lines and use the shared registry from eight threads.
 */
#include "Protocols/ftp/PxFTPListParseBase.h"

#include <gtest/gtest.h>

#include <thread>

#include "PxFTPTestUtil.h"
#include "PxTestEnv.h"
#include "Protocols/ftp/listing/PxFTPListParseEPLF.h"
#include "Protocols/ftp/listing/PxFTPListParseUnix.h"
#include "Protocols/ftp/listing/PxFTPListParseWindowsNT.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using PxFTPTest::LinesOf;
using PxFTPTest::Stamp;

namespace {

// Parses with the parser of that ident and returns the items.
struct TParsed {
  TPxFTPListItems items;
  // Stays false until ParseListing has returned.
  bool ok = false;
};

// Skips the sniffing: the caller names the parser. The list and its result live in one heap
// object, and a reference taken through Item must not be used after that object is gone.
std::unique_ptr<TParsed> Parse(std::string_view text, std::string_view ident) {
  auto parsed = std::make_unique<TParsed>();
  parsed->ok = PxFTPListParseBase::ParseListing(LinesOf(text), parsed->items, ident);
  return parsed;
}

// Throws for an item of another class, so a wrong parser or item type fails the test with a
// message and not through a null pointer.
template <class T>
T& Item(TParsed& parsed, int index) {
  auto* item = dynamic_cast<T*>(parsed.items.Items(index));
  if (!item) throw std::runtime_error("item of another class");
  return *item;
}

// Today is 2026-06-15 12:00 local time in these tests.
TDateTime Today() { return EncodeDateTime(2026, 6, 15, 12, 0, 0, 0); }

}  // namespace

TEST(TPxFTPRegParseList, RegistrationOrderAndLookups) {
  TStrings idents;
  // NLST and MLST are not among the names listed, although both can be used as idents elsewhere in
  // these tests.
  PxFTPListParseBase::EnumFTPListParsers(idents);
  // All 56, exact, in the registration order.
  const std::vector<std::string> expected = {"AS400",
                                             "Bull GCOS7",
                                             "Bull GCOS8",
                                             "NetManage Chameleon/Newt",
                                             "Cisco IOS",
                                             "Distinct TCP/IP",
                                             "EPLF",
                                             "Novell Netware",
                                             "Hellsoft",
                                             "IE-FTPListStyleLong",
                                             "IE-FTPListStyleShort",
                                             "IE-FTPListStyleFileName",
                                             "IE-FTPListStyleLibrary",
                                             "KA9Q",
                                             "MicroWare OS-9",
                                             "MPE/iX:  LISTF",
                                             "MPE/iX:  With POSIX",
                                             "MUSIC/SP",
                                             "MVS",
                                             "MVS:  Partitioned Data Set",
                                             "MVS:  JES Queue Interface 1",
                                             "MVS:  JES Queue Interface 2",
                                             "NCSA for MS-DOS (CU/TCP)",
                                             "NCSA for MACOS",
                                             "Novell Netware Print Services for Unix:  DOS Namespace",
                                             "Novell Netware Print Services for Unix:  NFS Namespace",
                                             "OS/2",
                                             "PC-NFSD",
                                             "PC/TCP ftpsrv.exe",
                                             "Connect:Express for OS/390",
                                             "CONNECT:Enterprise for UNIX",
                                             "CONNECT:Enterprise for UNIX$$",
                                             "CONNECT:Enterprise for UNIX ROOT",
                                             "Stratus VOS",
                                             "SuperTCP",
                                             "Tandem NonStop Guardian",
                                             "TOPS20",
                                             "TSX+",
                                             "Unisys Clearpath",
                                             "Unix",
                                             "Unitree",
                                             "VM Virtual Reader",
                                             "VM/BFS",
                                             "VM/CMS",
                                             "VMS",
                                             "VSE:  Library",
                                             "VSE:  PowerQueue",
                                             "VSE:  Root Directory",
                                             "VSE:  Sublibrary",
                                             "VSE:  VSAM Catalog",
                                             "VSE:  VTOC",
                                             "Wind River VxWorks",
                                             "WfFTP",
                                             "Windows NT",
                                             "WinQVT/NET",
                                             "Xercom Micro RTOS"};
  // Asserted first because the loop reads expected at every index of idents, which would run past
  // its end if the registry had grown.
  ASSERT_EQ(idents.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < idents.Count(); ++i) EXPECT_EQ(idents[i], expected[i]);

  const TStrings listing = LinesOf("-rw-r--r-- 1 o g 10 Jan 5 12:00 f\n");
  // The same lines give two answers. Without the details flag the listing counts as plain names,
  // and with it the content decides.
  EXPECT_EQ(PxFTPListParseBase::CheckListing(listing, "", false), "NLST");
  EXPECT_EQ(PxFTPListParseBase::CheckListing(listing, "", true), "Unix");
  // An ident under another case is no ident.
  auto parsed = Parse("-rw-r--r-- 1 o g 10 Jan 5 12:00 f", "unix");
  // An unknown ident is not reported as a failure: the result is true and the list is empty, so a
  // caller that relies on the result alone would not notice a misspelt ident.
  EXPECT_TRUE(parsed->ok);
  EXPECT_EQ(parsed->items.Count(), 0);

  // Only NLST and MLST: a detailed listing cannot be read.
  TPxFTPRegParseList bare;
  bare.Add(&PxFTPListParserOf<TPxFTPLPNList>());
  bare.Add(&PxFTPListParserOf<TPxFTPLPMList>());
  TPxFTPListItems dir;
  std::string format;
  TPxFTPListParseClass parser = nullptr;
  EXPECT_THROW(bare.CheckListParseCapa(listing, dir, format, parser, "", true),
               EPxFTPListParseError);
  // The same registry and listing work once the listing is said to hold names only, since NLST can
  // take it.
  EXPECT_TRUE(bare.CheckListParseCapa(listing, dir, format, parser, "", false));
  EXPECT_EQ(format, "NLST");
  EXPECT_EQ(dir.Count(), 1);
}

TEST(TPxFTPLPMList, FactLines) {
  // Berlin is one hour ahead of UTC in January, so local time and GMT differ and a mix-up of the
  // two would show.
  PxTest::ScopedTimeZone zone("Europe/Berlin");
  auto parsed = Parse(
      "type=dir;modify=20090105143000;UNIX.mode=0755; docs\n"
      "Type=file;Size=12; a.txt\n"
      "type=Dir; x\n"
      "type=OS.unix=slink:/usr/lib; lib\n"
      "win32.ea=0x22; f\n"
      "type=cdir;sizd=4096; .\n"
      "type=file;size=99999999999999999999999; huge\n",
      "MLST");
  ASSERT_EQ(parsed->items.Count(), 7);
  auto& docs = Item<TPxMLSTFTPListItem>(*parsed, 0);
  EXPECT_EQ(docs.FileName(), "docs");
  EXPECT_EQ(docs.ItemType(), TPxDirItemType::ditDirectory);
  // Built from two facts: type=dir gives the "d", and each octal digit of 0755 gives three
  // letters, 7 for "rwx" and 5 for "r-x".
  EXPECT_EQ(docs.PermissionDisplay(), "drwxr-xr-x");
  EXPECT_FALSE(docs.SizeAvail());
  EXPECT_EQ(Stamp(docs.ModifiedDateGMT()), "2009-01-05 14:30:00.000");
  // The fact is in UTC: 14:30 becomes 15:30 in the local date, while ModifiedDateGMT keeps 14:30.
  EXPECT_EQ(Stamp(docs.ModifiedDate()), "2009-01-05 15:30:00.000");
  // The names of facts may be in any case: "Size=12" is read like "size=12".
  EXPECT_EQ(Item<TPxMLSTFTPListItem>(*parsed, 1).Size(), 12);
  // The value of the type fact is compared exactly: "Dir" is not "dir", so this entry falls back
  // to a file.
  EXPECT_EQ(Item<TPxMLSTFTPListItem>(*parsed, 2).ItemType(), TPxDirItemType::ditFile);
  auto& lib = Item<TPxMLSTFTPListItem>(*parsed, 3);
  EXPECT_EQ(lib.ItemType(), TPxDirItemType::ditSymbolicLink);
  // The target is what follows the colon in "slink:/usr/lib".
  EXPECT_EQ(lib.LinkedItemName(), "/usr/lib");
  auto& f = Item<TPxMLSTFTPListItem>(*parsed, 4);
  // 0x22 is 0x20 + 0x02, the Windows bits for archive and hidden.
  EXPECT_TRUE(f.AttributesAvail() && f.Attributes().Hidden() && f.Attributes().Archive());
  auto& cdir = Item<TPxMLSTFTPListItem>(*parsed, 5);
  EXPECT_TRUE(cdir.SizeAvail());
  // "sizd" is read as the size too, so a directory can have one, unlike docs above, which has no
  // such fact.
  EXPECT_EQ(cdir.Size(), 4096);
  EXPECT_EQ(Item<TPxMLSTFTPListItem>(*parsed, 6).Size(), 0);  // beyond 64 bits: unreadable
}

TEST(TPxFTPLPUnix, EntryShapes) {
  PxFTPTest::ScopedFTPClock clock(Today());
  const struct {
    // Each row is one line with its own twist. The expected dates end in 999 milliseconds for this
    // parser, also where the line has just a year. Device numbers such as "4, 64" stand where the
    // size would be and leave it at 0. A size too long for 64 bits reads as 0 as well. "Feb 29
    // 2025" is moved to 28 February, because 2025 is no leap year.
    const char* line;
    const char* name;
    TPxDirItemType type;
    std::int64_t size;
    const char* date;
  } cases[] = {
      {"drwxr-xr-x  2 owner group 512 Jan  5 12:00 docs/", "docs", TPxDirItemType::ditDirectory,
       512, "2026-01-05 12:00:00.999"},
      {"lrwxrwxrwx 1 o g 7 Jan 5 12:00 lnk -> target/", "lnk",
       TPxDirItemType::ditSymbolicLinkDir, 7, "2026-01-05 12:00:00.999"},
      {"crw-rw-rw- 1 root sys 4, 64 Jan 5 12:00 tty", "tty", TPxDirItemType::ditCharDev, 0,
       "2026-01-05 12:00:00.999"},
      {"crw-rw-rw- 1 root sys 4,64 Jan 5 12:00 tty2", "tty2", TPxDirItemType::ditCharDev, 0,
       "2026-01-05 12:00:00.999"},
      {"12345 8 -rw-r--r-- 1 o g 10 Jan 5 2008 f", "f", TPxDirItemType::ditFile, 10,
       "2008-01-05 00:00:00.999"},
      {"-rw-r--r-- 1 o g 10 2009-01-05 12:00 f", "f", TPxDirItemType::ditFile, 10,
       "2009-01-05 12:00:00.999"},
      {"-rwsr-xr-x 1 o g 10 Mar  4  2019 old one", "old one", TPxDirItemType::ditFile, 10,
       "2019-03-04 00:00:00.999"},
      {"-rw-r--r-- 1 o g 10 Feb 29 2025 leap", "leap", TPxDirItemType::ditFile, 10,
       "2025-02-28 00:00:00.999"},
      {"prw-r--r-- 1 o g 0 Jun 20 10:00 fifo", "fifo", TPxDirItemType::ditFIFO, 0,
       "2026-06-20 10:00:00.999"},
      {"-rw-r--r-- 1 o g 5000000000 Jun 17 10:00 big", "big", TPxDirItemType::ditFile,
       5000000000, "2026-06-17 10:00:00.999"},
      {"-rw-r--r-- 1 o g 99999999999999999999999999999999999999 Jun 1 10:00 x", "x",
       TPxDirItemType::ditFile, 0, "2026-06-01 10:00:00.999"},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.line, "Unix");
    // The index below needs one item. The line is added to the message, since the rows have no
    // trace of their own.
    ASSERT_EQ(parsed->items.Count(), 1) << c.line;
    auto& item = Item<TPxUnixFTPListItem>(*parsed, 0);
    EXPECT_EQ(item.FileName(), c.name) << c.line;
    EXPECT_EQ(item.ItemType(), c.type) << c.line;
    EXPECT_EQ(item.Size(), c.size) << c.line;
    EXPECT_EQ(Stamp(item.ModifiedDate()), c.date) << c.line;
  }
  auto parsed = Parse("lrwxrwxrwx 1 o g 7 Jan 5 12:00 lnk -> target/\n"
                      "12345 8 -rw-r--r-- 1 o g 10 Jan 5 2008 f\n"
                      "-rw-r--r-- 1 owner 1234 Jan 5 12:00 f\n",
                      "Unix");
  // The slash at the end of the target makes the link a ditSymbolicLinkDir, as its row above
  // expects, and is then left out of the name.
  EXPECT_EQ(Item<TPxUnixFTPListItem>(*parsed, 0).LinkedItemName(), "target");
  // Two numbers in front of the permissions, "12345 8", are the inode and the block count.
  EXPECT_EQ(Item<TPxUnixFTPListItem>(*parsed, 1).Inode(), 12345);
  EXPECT_EQ(Item<TPxUnixFTPListItem>(*parsed, 1).NumberBlocks(), 8);
  auto& one = Item<TPxUnixFTPListItem>(*parsed, 2);
  // With one name between the link count and the size, that name is taken as the group and the
  // owner stays empty.
  EXPECT_EQ(one.GroupName(), "owner");
  EXPECT_EQ(one.OwnerName(), "");
  EXPECT_EQ(one.Size(), 1234);
  // Only 29 February is moved to a day that exists. A day that no year has, such as 31 February,
  // is a conversion error.
  EXPECT_THROW(Parse("-rw-r--r-- 1 o g 10 Feb 31 2025 bad", "Unix"), EConvertError);
}

TEST(TPxFTPLPUnix, YearOfDatesWithoutOne) {
  PxFTPTest::ScopedFTPClock clock(Today());
  // The clock stands at 15 June 2026, noon. 20 June is 5 days ahead and keeps the year, while 23
  // June is 8 days ahead, over the limit of 7, and so falls in 2025. 24 December follows the same
  // rule.
  const struct {
    const char* date;
    const char* expected;
  } cases[] = {{"Jun 16 12:00", "2026-06-16"},   // tomorrow: this year
               {"Jun 20 12:00", "2026-06-20"},   // a clock a few days ahead: still this year
               {"Jun 23 12:00", "2025-06-23"},   // more than 7 days ahead: last year
               {"Dec 24 12:00", "2025-12-24"},
               {"Jan  5 12:00", "2026-01-05"}};
  for (const auto& c : cases) {
    auto parsed = Parse(std::string("-rw-r--r-- 1 o g 1 ") + c.date + " f", "Unix");
    // Only the day is compared, which keeps the 999 milliseconds of this parser out of the
    // expected text.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", parsed->items.Items(0)->ModifiedDate()), c.expected)
        << c.date;
  }
}

TEST(TPxFTPLPUnix, ListingsWithTotalsErrorsAndBanners) {
  PxFTPTest::ScopedFTPClock clock(Today());
  const std::string listing =
      ".:\n"
      "total 12\n"
      "-rw-r--r-- 1 a b 10 Jan 5 12:00 top\n"
      "/bin/ls: cannot open directory ./locked: Permission denied\n"
      "\n"
      "./sub:\n"
      "total 4\n"
      "-rw-r--r-- 1 a b 10 Jan 5 12:00 f\n"
      "-rw-r--r-- 1 a b 10 Jan 5 12:00 ../../.profile\n";
  // Sniffing has to accept the folder headings, totals, the error message and the empty line along
  // with the entries.
  EXPECT_EQ(PxFTPListParseBase::CheckListing(LinesOf(listing), "", true), "Unix");
  auto parsed = Parse(listing, "Unix");
  // Three of the nine lines are entries. The others give no item, but "./sub:" changes the names
  // that follow it.
  ASSERT_EQ(parsed->items.Count(), 3);
  EXPECT_EQ(parsed->items.Items(0)->FileName(), "top");
  // The heading "./sub:" puts "sub/" in front of the names below it, while ".:" adds nothing to
  // "top". The local name leaves the folder out.
  EXPECT_EQ(parsed->items.Items(1)->FileName(), "sub/f");
  EXPECT_EQ(parsed->items.Items(1)->LocalFileName(), "f");
  // A hostile name keeps its listed form but cannot lead a download out of its folder.
  EXPECT_EQ(parsed->items.Items(2)->FileName(), "sub/../../.profile");
  // The listed name was "../../.profile". Each slash in it becomes an underscore, and the "sub/"
  // from the heading is left out.
  EXPECT_EQ(parsed->items.Items(2)->LocalFileName(), ".._.._.profile");

  const std::string unitree = "-rw-r--r-- 1 o g AR fam 100 Jan 5 12:00 f\n";
  // Unix stands before Unitree in the registration order, yet this listing must not be taken for
  // plain Unix: the extra columns "AR fam" sit between the group and the size.
  EXPECT_EQ(PxFTPListParseBase::CheckListing(LinesOf(unitree), "", true), "Unitree");
  auto tree = Parse(unitree, "Unitree");
  auto& item = Item<TPxUnitreeFTPListItem>(*tree, 0);
  // "AR" in the first extra column marks the file as migrated, and the second one is the family.
  EXPECT_TRUE(item.Migrated());
  EXPECT_EQ(item.FileFamily(), "fam");
  EXPECT_EQ(item.Size(), 100);
}

TEST(TPxFTPLPWindowsNT, EntriesAndSniffing) {
  PxFTPTest::ScopedFTPClock clock(Today());
  auto parsed = Parse(
      "01-05-09  02:30PM       <DIR>          Program Files\n"
      "2009-01-05  14:30            1,234,567 report.txt\n"
      "01-05-09  12:15 PM  100 a\n"
      "01-05-09  12:15 AM  100 b\n"
      ".\\sub:\n"
      "01-05-09  02:30PM                  10 f\n",
      "Windows NT");
  // Six lines give five items, since the heading ".\sub:" is no entry.
  ASSERT_EQ(parsed->items.Count(), 5);
  auto* dir = parsed->items.Items(0);
  EXPECT_EQ(dir->FileName(), "Program Files");
  EXPECT_EQ(dir->ItemType(), TPxDirItemType::ditDirectory);
  EXPECT_FALSE(dir->SizeAvail());
  EXPECT_EQ(Stamp(dir->ModifiedDate()), "2009-01-05 14:30:00.000");
  // The commas between the digits are dropped: "1,234,567" reads as 1234567.
  EXPECT_EQ(parsed->items.Items(1)->Size(), 1234567);
  EXPECT_EQ(Stamp(parsed->items.Items(1)->ModifiedDate()), "2009-01-05 14:30:00.000");
  // Noon and midnight are the special cases of a 12-hour clock: 12:15 PM stays 12:15, while 12:15
  // AM becomes 00:15. Adding 12 to every PM hour would break the first.
  EXPECT_EQ(FormatDateTime("hh:nn", parsed->items.Items(2)->ModifiedDate()), "12:15");
  EXPECT_EQ(FormatDateTime("hh:nn", parsed->items.Items(3)->ModifiedDate()), "00:15");
  // The folder is joined with a backslash here, where the Unix parser uses a slash.
  EXPECT_EQ(parsed->items.Items(4)->FileName(), "sub\\f");
  EXPECT_EQ(parsed->items.Items(4)->LocalFileName(), "f");

  // The second row shows that one good line is not enough: its second line has an "F" where a size
  // or <DIR> belongs, and the whole listing is refused. The last row fails for the same reason
  // with "what".
  const struct {
    const char* listing;
    bool taken;
  } sniff[] = {
      {"01-05-09  02:30PM       <DIR>          Program Files\n", true},
      {"01-05-09  02:30PM       <DIR>          x\n01-05-09  02:30PM F 100 12 x\n", false},
      {"just a name\n", false},
      {"01-05-09  02:30PM              what x\n", false},
  };
  for (const auto& s : sniff)
    EXPECT_EQ(PxFTPListParserOf<TPxFTPLPWindowsNT>().CheckListing(LinesOf(s.listing), "", true),
              s.taken)
        << s.listing;
}

TEST(TPxFTPLPEPLF, Facts) {
  PxTest::ScopedTimeZone zone("UTC");
  auto parsed = Parse("+i77.5,m900000000,/,\tusr\n+i78.1,r,s512,up644,\tnotes.txt\n", "EPLF");
  ASSERT_EQ(parsed->items.Count(), 2);
  auto& usr = Item<TPxAEPLFFTPListItem>(*parsed, 0);
  EXPECT_EQ(usr.ItemType(), TPxDirItemType::ditDirectory);
  EXPECT_EQ(usr.UniqueID(), "77.5");
  // The number after "m" counts seconds since 1970 in UTC, and 900000000 seconds lead to 9 July
  // 1998, 16:00.
  EXPECT_EQ(Stamp(usr.ModifiedDateGMT()), "1998-07-09 16:00:00.000");
  auto& notes = Item<TPxAEPLFFTPListItem>(*parsed, 1);
  EXPECT_EQ(notes.Size(), 512);
  // The "up" in front of the digits is not part of the stored permissions.
  EXPECT_EQ(notes.EPLFPermissions(), "644");
  EXPECT_EQ(PxFTPListParseBase::CheckListing(LinesOf("+i1,r,\tx\n"), "", true), "EPLF");
  // The facts must be parted from the name by a tab. With a space in its place no parser takes the
  // line, and the ident comes back empty.
  EXPECT_EQ(PxFTPListParseBase::CheckListing(LinesOf("+i1,r, x\n"), "", true), "");
}

TEST(TPxFTPLPNameOnly, ChosenBySystemText) {
  const TStrings names = LinesOf("flash:c2600.bin\nFolder/\nRead Me\n");
  // A list of names has no columns to go by, so the system text chooses. "cisco ios" may be in any
  // case and be followed by more, but needs its space. "MAC NCSA" has to match to the end, so a
  // trailing space already spoils it.
  const struct {
    const char* syst;
    const char* ident;
  } cases[] = {{"Cisco IOS Software, C2600", "Cisco IOS"}, {"cisco ios x", "Cisco IOS"},
               {"CiscoIOS", ""},                          {"MAC NCSA", "NCSA for MACOS"},
               {"MAC NCSA ", ""},                         {" mac-os tcp/connect II", "NCSA for MACOS"},
               {"", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(PxFTPListParseBase::CheckListing(names, c.syst, true), c.ident) << c.syst;
  TPxFTPListItems dir;
  std::string format;
  // Sniffs and parses in one call, and writes the chosen ident to format.
  ASSERT_TRUE(PxFTPListParseBase::CheckListParse(names, dir, format, "MAC NCSA", true));
  // The slash at the end marks a directory and is removed from the name. The space in "Read Me" is
  // kept, since the whole line is the name.
  EXPECT_EQ(dir.Items(1)->FileName(), "Folder");
  EXPECT_EQ(dir.Items(1)->ItemType(), TPxDirItemType::ditDirectory);
  EXPECT_EQ(dir.Items(2)->FileName(), "Read Me");
  EXPECT_FALSE(dir.Items(2)->SizeAvail());
}

TEST(TPxFTPRegParseList, HostileLines) {
  PxFTPTest::ScopedFTPClock clock(Today());
  // 1 << 20 is 1,048,576 characters, long enough to reveal a parser that recurses over the text or
  // copies it at every step.
  const std::string longName(1 << 20, 'a');
  // The string with the zero byte is built with an explicit length, because a conversion from the
  // literal alone would stop at that byte.
  const std::string lines[] = {
      "-rw-r--r-- 1 o g 10 Jan 5 12:00 " + longName,
      std::string(1 << 20, ' '),
      "-rw-r--r-- 1 o g 10 Jan 5 12:00 a/b",
      std::string("-rw-r--r-- 1 o g 10 Jan 5 12:00 a\0b", 34),
      "-rw-r--r--",
      "-rw-r--r-- 1",
      "01-05-09",
      "2009",
      "2009-",
      "+",
      "type=file;size=1234567890123456789012345678901234567890; z",
  };
  // Eleven lines go through five parsers, also ones they were not meant for. No result is
  // expected, only that nothing throws and that the local names stay single components.
  for (const std::string& line : lines) {
    for (const char* ident : {"Unix", "Windows NT", "EPLF", "MLST", "NLST"}) {
      TPxFTPListItems dir;
      TStrings listing;
      listing.Add(line);
      // The answer does not matter here. An exception from the sniffing would still fail the test.
      PxFTPListParseBase::CheckListing(listing, "", true);
      EXPECT_NO_THROW(PxFTPListParseBase::ParseListing(listing, dir, ident)) << ident;
      for (int i = 0; i < dir.Count(); ++i) {
        const std::string& local = dir.Items(i)->LocalFileName();
        // The length of 3 makes the zero byte one of the characters searched for, next to the
        // slash and the backslash. Without it the set would end after the backslash.
        EXPECT_EQ(local.find_first_of(std::string("/\\\0", 3)), std::string::npos) << ident;
      }
    }
  }
}

TEST(TPxFTPRegParseList, ThreadsSniffAndParseAsTheStartUpRuns) {
  const TStrings listing = LinesOf("total 1\n-rw-r--r-- 1 o g 10 Jan 5 12:00 f\n");
  std::vector<std::thread> threads;
  // Atomic because eight threads raise it without a lock. They count successes and leave the check
  // to the main thread.
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // The list, the format and the parser are local to each round, so the threads share just
        // the constant listing, the counter and the registry.
        TPxFTPListItems dir;
        std::string format;
        TPxFTPListParseClass parser = nullptr;
        // The order matters: format and dir are looked at only after the call has succeeded, and
        // Items(0) only once the count is known to be 1.
        if (PxFTPListParseBase::CheckListParseCapa(listing, dir, format, parser, "", true) &&
            format == "Unix" && dir.Count() == 1 && dir.Items(0)->FileName() == "f")
          ++good;
      }
    });
  // Joined before the counter is read, and before the locals that the lambda holds by reference go
  // away. A thread that was still joinable would also end the program when destroyed.
  for (auto& thread : threads) thread.join();
  // 8 threads with 50 rounds each. A lower number means that a thread saw a registry that was not
  // ready or got a wrong result.
  EXPECT_EQ(good, 400);
}
