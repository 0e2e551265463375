/*
 * Pins the text of FTP directory listings: single lines in Unix, MS-DOS, EPLF and MLSx form, then
 * whole LIST and NLST outputs under combinations of `ls` switches. Tests fill a TPxFTPListOutput
 * through AddItem or Fill, and List sets the switches and returns the lines. Tables hold the exact
 * text expected for small folders, while for random trees a slow, independent implementation in
 * namespace Reference works out the order from the same items. Switches, format and items stay in
 * the output object between calls, so a test that reuses one builds on its earlier state.
 */
#include "Protocols/filetransfer/PxFTPListOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Protocols/ftp/PxFTPCommon.h"
#include "PxTestEnv.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStrings.h"

using namespace Praxo;

namespace {

// A plain vector lets a check compare whole listings and print both sides when they differ.
std::vector<std::string> Lines(const TStrings& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

// Tests keep the returned reference while they add more items, so an item must stay at its address
// when the list grows.
TPxFTPListOutputItem& AddItem(TPxFTPListOutput& output, const std::string& name,
                              TPxDirItemType type = TPxDirItemType::ditFile,
                              std::int64_t size = 0) {
  TPxFTPListOutputItem& item = *output.Add();
  item.SetFileName(name);
  item.SetItemType(type);
  item.SetSize(size);
  // A TDateTime counts days, so this is yesterday: recent enough for a Unix line to show the time
  // of day and not the year.
  item.SetModifiedDate(Now() - 1);
  return item;
}

// Replaces the switches of the call before; the format and the total line setting are left as they
// are.
std::vector<std::string> List(TPxFTPListOutput& output, const std::string& switches, bool details) {
  output.SetSwitches(switches);
  TStringList lines;
  if (details)
    output.LISTOutputDir(lines);
  else
    output.NLISTOutputDir(lines);
  return Lines(lines);
}

}  // namespace

TEST(PxFTPListOutput, UnixLongLinesLookAsLsWritesThem) {
  TPxFTPListOutput output;
  TPxFTPListOutputItem& file = AddItem(output, "readme.txt", TPxDirItemType::ditFile, 1234);
  const TDateTime when = file.ModifiedDate();
  const std::string date = std::string(FormatDateTime("mmm dd hh:nn", when));
  EXPECT_EQ(output.UnixItem(file),
            "-rw-rw-r--   1 root     root         1234 " + date + " readme.txt");
  TPxFTPListOutputItem& dir = AddItem(output, "sub", TPxDirItemType::ditDirectory, 7);
  EXPECT_EQ(output.UnixItem(dir).rfind("drw-rw-r--   1 root     root          512 ", 0), 0u);
  // Writing the line changes the item: the 7 given above is gone afterwards. Code that prints a
  // folder in the Unix form and then needs its own size has to take it first.
  EXPECT_EQ(dir.Size(), 512);  // the directory keeps 512
  TPxFTPListOutputItem& link = AddItem(output, "ln", TPxDirItemType::ditSymbolicLink, 3);
  link.LinkedItemName = "readme.txt";
  // F marks the folder with a slash, but in a long line the link shows its target and gets no "@".
  output.SetSwitches("F");
  EXPECT_NE(output.UnixItem(link).find("lrwxrwxr-x"), std::string::npos);
  EXPECT_NE(output.UnixItem(link).find(" ln -> readme.txt"), std::string::npos);
  EXPECT_NE(output.UnixItem(dir).find(" sub/"), std::string::npos);
  // With g and o both owner and group columns vanish, and the size follows the link count
  // directly.
  output.SetSwitches("go");
  EXPECT_EQ(output.UnixItem(file).substr(0, 24), "-rw-rw-r--   1     1234 ");
}

TEST(PxFTPListOutput, OtherLineForms) {
  TPxFTPListOutput output;
  TPxFTPListOutputItem& empty = AddItem(output, "zero.bin");
  const std::string win = output.Win32Item(empty);
  // The size column is 20 wide: 19 blanks and the single digit. An empty file shows 0, not a blank
  // column.
  EXPECT_NE(win.find(std::string(19, ' ') + "0 zero.bin"), std::string::npos) << win;
  TPxFTPListOutputItem& dir = AddItem(output, "d", TPxDirItemType::ditDirectory);
  EXPECT_NE(output.Win32Item(dir).find("      <DIR>          d"), std::string::npos);
  EXPECT_EQ(output.EPLFItem(empty).substr(0, 2), "+m");
  EXPECT_NE(output.EPLFItem(empty).find(",r,s0\tzero.bin"), std::string::npos);

  // MLSx: no facts keep the blank; fifo, devices and links say what they are.
  EXPECT_EQ(output.MListItem(empty, {}), " zero.bin");
  TPxFTPListOutputItem& fifo = AddItem(output, "pipe", TPxDirItemType::ditFIFO);
  EXPECT_EQ(output.MListItem(fifo, {TPxFTPFactOutput::ItemType}), "type=OS.unix=fifo; pipe");
  TPxFTPListOutputItem& link = AddItem(output, "l", TPxDirItemType::ditSymbolicLinkDir);
  link.LinkedItemName = "d";
  EXPECT_EQ(output.MListItem(link, {TPxFTPFactOutput::ItemType}), "type=OS.unix=slink:d; l");
  EXPECT_EQ(output.MListItem(empty, {TPxFTPFactOutput::Perm}), "perm=; zero.bin");
  for (auto [type, expected] :
       std::vector<std::pair<int, std::string>>{{-1, " zero.bin"},
                                                {3, "win32.dt=3;Win32.dt=3; zero.bin"},
                                                {-2, "win32.dt=-2; zero.bin"}}) {
    // A drive type of -1 stands for none, so no fact is written, and just the blank and the name
    // remain.
    empty.WinDriveType = type;
    EXPECT_EQ(output.MListItem(empty, {TPxFTPFactOutput::WinDriveType}), expected) << type;
  }
  empty.UnixOwnerPermissions = "rw-";
  empty.UnixGroupPermissions = "r--";
  empty.UnixOtherPermissions = "r--";
  // Each triple becomes one octal digit: "rw-" is 4 + 2 = 6 and "r--" is 4, which gives 0644.
  EXPECT_EQ(output.MListItem(empty, {TPxFTPFactOutput::Size, TPxFTPFactOutput::UnixMODE}),
            "size=0;UNIX.mode=0644; zero.bin");
}

TEST(PxFTPListOutput, LayoutsDotsAndTypesFollowTheSwitches) {
  TPxFTPListOutput output;
  AddItem(output, "b");
  AddItem(output, "a");
  AddItem(output, ".x");
  AddItem(output, ".", TPxDirItemType::ditDirectory);
  AddItem(output, "pipe", TPxDirItemType::ditFIFO);
  // Names by descending code units, dot names after the others; a FIFO is no LIST entry.
  EXPECT_EQ(List(output, "", false), (std::vector<std::string>{"b", "a", ".x"}));
  // The "." entry needs the switch a, and A takes it away again. An ordinary dot name such as ".x"
  // is listed in each of these cases.
  EXPECT_EQ(List(output, "a", false), (std::vector<std::string>{"b", "a", ".x", "."}));
  EXPECT_EQ(List(output, "aA", false), (std::vector<std::string>{"b", "a", ".x"}));
  EXPECT_EQ(List(output, "r", false), (std::vector<std::string>{".x", "a", "b"}));
  // The last layout letter wins.
  EXPECT_EQ(List(output, "lx1", true).size(), 3u);
  // Each column is as wide as the longest name plus two: ".x" makes it 4, so "b" and "a" are
  // followed by three blanks. The last name in a row gets no padding.
  EXPECT_EQ(List(output, "1lx", true), (std::vector<std::string>{"b   a   .x"}));
  EXPECT_EQ(List(output, "x1l", false).size(), 3u);
  EXPECT_EQ(List(output, "m", false), (std::vector<std::string>{"b, a, .x"}));
  output.SetDirFormat(TPxDirOutputFormat::doWin32);
  // In the MS-DOS format the layout letter x has no effect, so the names stay one to a line.
  EXPECT_EQ(List(output, "x", false).size(), 3u);
  output.SetDirFormat(TPxDirOutputFormat::doUnix);
  // A name of 40 characters turns rows into one name a line.
  AddItem(output, std::string(40, 'n'));
  EXPECT_EQ(List(output, "x", false).size(), 4u);

  TPxFTPListOutput none;
  // Even an empty folder gets its total line. With R and r the root's header ".:" is written
  // before it.
  none.SetExportTotalLine(true);
  EXPECT_EQ(List(none, "", true), (std::vector<std::string>{"total 0"}));
  EXPECT_EQ(List(none, "Rr", true), (std::vector<std::string>{".:", "total 0"}));
}

TEST(PxFTPListOutput, RecursiveSectionsAndNamesThatDifferInCase) {
  TPxFTPListOutput output;
  AddItem(output, "sub", TPxDirItemType::ditDirectory).SetDirError(true);
  AddItem(output, "top", TPxDirItemType::ditDirectory);
  AddItem(output, "top/A");
  AddItem(output, "top/a");
  AddItem(output, "f");
  const std::vector<std::string> lines = List(output, "R", false);
  // Folders come in the same descending order as names, so top is written before sub. The
  // unreadable sub gets one error line in place of a section, and "a" (0x61) stands before "A"
  // (0x41).
  const std::vector<std::string> expected = {
      ".:", "top", "sub", "f", "", "./top:", "a", "A", "/bin/ls: sub: Permission denied"};
  EXPECT_EQ(lines, expected);

  // Names below a folder may be separated by '\' as well.
  TPxFTPListOutput windows;
  AddItem(windows, "w", TPxDirItemType::ditDirectory);
  // The parent of "w\in" is found although the separator differs from the one in "w/x". The
  // section header is written with '/' in either case.
  AddItem(windows, "w\\in", TPxDirItemType::ditDirectory);
  AddItem(windows, "w\\in\\deep");
  AddItem(windows, "w/x");
  EXPECT_EQ(List(windows, "R", false),
            (std::vector<std::string>{".:", "w", "", "./w:", "x", "in", "", "./w/in:", "deep"}));
}

// ---- the `ls` switches over one folder ---------------------------------------------------------

namespace {

struct Entry {
  const char* Name;
  TPxDirItemType Type;
  std::int64_t Size;
  TDateTime When;
  std::int32_t Inode;
  // Adds to the total line of the folder the entry is listed in: 1 + 2 + 8 + 0 + 0 gives the
  // "total 11" below. The 4 of the hidden "." entry is left out, and Zed/inner counts in its own
  // section.
  std::int32_t Blocks;
};

// A folder as `ls` would see it: dates of January 2020 (outside the six-month window, so lines
// show the year), an owner and a group on one file, permissions that make it executable, a link,
// a dot file, the "." entry and a subfolder with one file.
void Fill(TPxFTPListOutput& output) {
  // The order is part of the fixture: the code below picks b.txt, Zed and ln by their index 0, 2
  // and 4. A new entry belongs at the end, or those indexes must move too.
  const Entry entries[] = {
      {"b.txt", TPxDirItemType::ditFile, 10, EncodeDateTime(2020, 1, 2, 10, 0, 0, 0), 12, 1},
      {"a.c", TPxDirItemType::ditFile, 300, EncodeDateTime(2020, 1, 3, 11, 30, 15, 0), 13, 2},
      {"Zed", TPxDirItemType::ditDirectory, 100, EncodeDateTime(2020, 1, 1, 9, 5, 0, 0), 11, 8},
      {".hidden", TPxDirItemType::ditFile, 5, EncodeDateTime(2020, 1, 4, 0, 0, 0, 0), 14, 0},
      {"ln", TPxDirItemType::ditSymbolicLink, 3, EncodeDateTime(2020, 1, 5, 12, 0, 0, 0), 15, 0},
      {".", TPxDirItemType::ditDirectory, 0, EncodeDateTime(2019, 12, 31, 23, 59, 0, 0), 10, 4},
      {"Zed/inner", TPxDirItemType::ditFile, 1, EncodeDateTime(2020, 1, 6, 8, 0, 0, 0), 16, 1},
  };
  for (const Entry& entry : entries) {
    TPxFTPListOutputItem& item = *output.Add();
    item.SetFileName(entry.Name);
    item.SetItemType(entry.Type);
    item.SetSize(entry.Size);
    item.SetModifiedDate(entry.When);
    item.Inode = entry.Inode;
    item.NumberBlocks = entry.Blocks;
  }
  TPxFTPListOutputItem& file = *output.Items(0);
  file.OwnerName = "alice";
  file.GroupName = "staff";
  file.UnixOwnerPermissions = "rwx";
  file.UnixGroupPermissions = "r-x";
  file.UnixOtherPermissions = "r-x";
  TPxFTPListOutputItem& dir = *output.Items(2);
  dir.LinkCount = 2;
  dir.UnixOwnerPermissions = "rwx";
  dir.UnixGroupPermissions = "r-x";
  dir.UnixOtherPermissions = "r-x";
  output.Items(4)->LinkedItemName = "a.c";
}

using Lines_ = std::vector<std::string>;

// One row of a table: the format, LIST or NLST, the switches, and the exact lines they must give.
struct SwitchCase {
  TPxDirOutputFormat Format;
  bool Details;  ///< LIST, else NLST
  const char* Switches;
  Lines_ Expected;
};

const std::string LongLn = "lrwxrwxr-x   1 root     root            3 Jan 05  2020 ln -> a.c";
const std::string LongB = "-rwxr-xr-x   1 alice    staff          10 Jan 02  2020 b.txt";
const std::string LongA = "-rw-rw-r--   1 root     root          300 Jan 03  2020 a.c";
// The fixture gives Zed a size of 100, but the Unix form shows 512 for a folder. The MS-DOS and
// EPLF cases below still sort by, or print, the 100.
const std::string LongZed = "drwxr-xr-x   2 root     root          512 Jan 01  2020 Zed";
const std::string LongHidden = "-rw-rw-r--   1 root     root            5 Jan 04  2020 .hidden";
const std::string LongInner = "-rw-rw-r--   1 root     root            1 Jan 06  2020 inner";

}  // namespace

TEST(PxFTPListOutput, SwitchMatrixOverOneFolder) {
  // Without it the zone of the machine would shift the numbers: 5 January 2020 12:00 is 1578225600
  // only when local time is UTC.
  PxTest::ScopedTimeZone utc("UTC");  // the EPLF times are UTC
  const auto unix = TPxDirOutputFormat::doUnix;
  // Sizes rise under S: ln 3, .hidden 5, b.txt 10, a.c 300, Zed 512. Under t the oldest entry
  // comes first. X sorts extensions in descending order, with ".hidden" counted as an extension
  // and names without one last. In "Cxi" the last layout letter is x and fills rows across; in
  // "xCi" it is C and fills columns downwards, so 12 b.txt stands under 15 ln. With an inode each
  // cell is 20 wide, and three fit on a line.
  const SwitchCase cases[] = {
      // Orders: names by descending code units with dot names last, then time, size, extension.
      {unix, false, "", {"ln", "b.txt", "a.c", "Zed", ".hidden"}},
      {unix, false, "r", {".hidden", "Zed", "a.c", "b.txt", "ln"}},
      {unix, false, "a", {"ln", "b.txt", "a.c", "Zed", ".hidden", "."}},
      {unix, false, "aA", {"ln", "b.txt", "a.c", "Zed", ".hidden"}},
      {unix, false, "t", {"Zed", "b.txt", "a.c", ".hidden", "ln"}},
      {unix, false, "u", {"Zed", "b.txt", "a.c", ".hidden", "ln"}},
      {unix, false, "rt", {"ln", ".hidden", "a.c", "b.txt", "Zed"}},
      {unix, false, "S", {"ln", ".hidden", "b.txt", "a.c", "Zed"}},  // a folder counts 512
      {unix, false, "rS", {"Zed", "a.c", "b.txt", ".hidden", "ln"}},
      {unix, false, "X", {"b.txt", ".hidden", "a.c", "ln", "Zed"}},
      {unix, false, "rX", {"Zed", "ln", "a.c", ".hidden", "b.txt"}},
      {unix, false, "St", {"Zed", "b.txt", "a.c", ".hidden", "ln"}},  // time before size
      {unix, false, "SX", {"b.txt", ".hidden", "a.c", "ln", "Zed"}},  // extension before size
      // Name decorations.
      {unix, false, "F", {"ln@", "b.txt*", "a.c", "Zed/", ".hidden"}},
      {unix, false, "p", {"ln@", "b.txt*", "a.c", "Zed/", ".hidden"}},
      {unix, false, "Q", {"\"ln\"", "\"b.txt\"", "\"a.c\"", "\"Zed\"", "\".hidden\""}},
      {unix,
       false,
       "i",
       {"        15 ln", "        12 b.txt", "        13 a.c", "        11 Zed",
        "        14 .hidden"}},
      {unix, false, "s", {"   0 ln", "   1 b.txt", "   2 a.c", "   8 Zed", "   0 .hidden"}},
      // Layouts: the last layout letter wins.
      {unix, false, "m", {"ln, b.txt, a.c, Zed, .hidden"}},
      {unix, false, "x", {"ln       b.txt    a.c      Zed      .hidden"}},
      {unix,
       false,
       "Cxi",
       {"        15 ln       "
        "        12 b.txt    "
        "        13 a.c",
        "        11 Zed      "
        "        14 .hidden"}},
      {unix,
       false,
       "xCi",
       {"        15 ln       "
        "        13 a.c      "
        "        14 .hidden",
        "        12 b.txt    "
        "        11 Zed"}},
      {unix, false, "f", {"Zed"}},
      {unix, false, "fa", {"Zed", "."}},
      {unix, true, "1", {"ln", "b.txt", "a.c", "Zed", ".hidden"}},
      {unix, true, "", {"total 11", LongLn, LongB, LongA, LongZed, LongHidden}},
      {unix, false, "l", {"total 11", LongLn, LongB, LongA, LongZed, LongHidden}},
      {unix, true, "S", {"total 11", LongLn, LongHidden, LongB, LongA, LongZed}},
      {unix,
       true,
       "go",
       {"total 11", "lrwxrwxr-x   1        3 Jan 05  2020 ln -> a.c",
        "-rwxr-xr-x   1       10 Jan 02  2020 b.txt", "-rw-rw-r--   1      300 Jan 03  2020 a.c",
        "drwxr-xr-x   2      512 Jan 01  2020 Zed", "-rw-rw-r--   1        5 Jan 04  2020 .hidden"}},
      {unix,
       true,
       "gFQ",
       {"total 11", "lrwxrwxr-x   1 root            3 Jan 05  2020 \"ln\" -> \"a.c\"",
        "-rwxr-xr-x   1 staff          10 Jan 02  2020 \"b.txt\"*",
        "-rw-rw-r--   1 root          300 Jan 03  2020 \"a.c\"",
        "drwxr-xr-x   2 root          512 Jan 01  2020 \"Zed\"/",
        "-rw-rw-r--   1 root            5 Jan 04  2020 \".hidden\""}},
      {unix,
       true,
       "oTpis",
       {"total 11", "        15    0 lrwxrwxr-x   1 root            3 Jan 05 12:00:00 2020 ln -> a.c",
        "        12    1 -rwxr-xr-x   1 alice          10 Jan 02 10:00:00 2020 b.txt",
        "        13    2 -rw-rw-r--   1 root          300 Jan 03 11:30:15 2020 a.c",
        "        11    8 drwxr-xr-x   2 root          512 Jan 01 09:05:00 2020 Zed/",
        "        14    0 -rw-rw-r--   1 root            5 Jan 04 00:00:00 2020 .hidden"}},
      // Recursion: sections with `ls` headers.
      {unix,
       true,
       "R",
       {"total 11", LongLn, LongB, LongA, LongZed, LongHidden, "", "Zed:", "total 1", LongInner}},
      {unix,
       true,
       "Rt",
       {".:", "total 11", LongZed, LongB, LongA, LongHidden, LongLn, "", "./Zed:", "total 1",
        LongInner}},
      {unix, false, "R", {".:", "ln", "b.txt", "a.c", "Zed", ".hidden", "", "./Zed:", "inner"}},
      {unix, false, "Rx", {".:", "ln       b.txt    a.c      Zed      .hidden", "", "./Zed:", "inner"}},
      {unix, false, "Rm", {".:", "ln, b.txt, a.c, Zed, .hidden", "", "./Zed:", "inner"}},
      {unix, false, "Rf", {"Zed"}},
      // Other formats: layout letters and 'a' are ignored, sorting and recursion are not; a
      // folder keeps its own size.
      {TPxDirOutputFormat::doWin32,
       true,
       "xaS",
       {"01-05-20  12:00PM                    3 ln", "01-04-20  12:00AM                    5 .hidden",
        "01-02-20  10:00AM                   10 b.txt", "01-01-20  09:05AM       <DIR>          Zed",
        "01-03-20  11:30AM                  300 a.c"}},
      {TPxDirOutputFormat::doWin32,
       true,
       "R",
       {"01-05-20  12:00PM                    3 ln", "01-02-20  10:00AM                   10 b.txt",
        "01-03-20  11:30AM                  300 a.c", "01-01-20  09:05AM       <DIR>          Zed",
        "01-04-20  12:00AM                    5 .hidden", "", ".\\Zed:",
        "01-06-20  08:00AM                    1 inner"}},
      {TPxDirOutputFormat::doEPLF,
       true,
       "m",
       {"+m1578225600,/,s3\tln", "+m1577959200,r,s10\tb.txt", "+m1578051015,r,s300\ta.c",
        "+m1577869500,/,s100\tZed", "+m1578096000,r,s5\t.hidden"}},
  };
  for (const SwitchCase& c : cases) {
    // Each case needs a fresh object, because a Unix line leaves 512 as the folder's size and a
    // later MS-DOS case expects the original 100.
    TPxFTPListOutput output;
    Fill(output);
    output.SetDirFormat(c.Format);
    // Switched on for each case; the table shows that the total appears in the long Unix layout
    // and in no other.
    output.SetExportTotalLine(true);
    EXPECT_EQ(List(output, c.Switches, c.Details), c.Expected)
        << "switches \"" << c.Switches << "\", format " << static_cast<int>(c.Format)
        << (c.Details ? ", LIST" : ", NLST");
  }
}

TEST(PxFTPListOutput, UnreadableFolderInEachLayout) {
  // "sub" sorts before "other": the unreadable folder is the first child.
  auto fill = [](TPxFTPListOutput& output) {
    const TDateTime when = EncodeDateTime(2020, 1, 2, 10, 0, 0, 0);
    AddItem(output, "sub", TPxDirItemType::ditDirectory).SetDirError(true);
    AddItem(output, "other", TPxDirItemType::ditDirectory);
    AddItem(output, "other/x", TPxDirItemType::ditFile, 7);
    AddItem(output, "f", TPxDirItemType::ditFile, 1);
    // Replaces the dates AddItem took from the clock, so that the expected lines can hold fixed
    // text.
    for (int i = 0; i < output.Count(); ++i) output.Items(i)->SetModifiedDate(when);
  };
  const std::string dirLine = "drw-rw-r--   1 root     root          512 Jan 02  2020 ";
  // The long Unix layout writes the error line and then still an empty section "sub:" with its
  // total. The short Unix layouts write the error line alone, and the long MS-DOS layout writes
  // the empty section alone. No block counts are set here, so the totals are 0.
  const SwitchCase cases[] = {
      {TPxDirOutputFormat::doUnix,
       true,
       "R",
       {"total 0", dirLine + "sub", dirLine + "other",
        "-rw-rw-r--   1 root     root            1 Jan 02  2020 f", "",
        "/bin/ls: sub: Permission denied", "", "sub:", "total 0", "", "other:", "total 0",
        "-rw-rw-r--   1 root     root            7 Jan 02  2020 x"}},
      {TPxDirOutputFormat::doUnix,
       false,
       "R",
       {".:", "sub", "other", "f", "", "/bin/ls: sub: Permission denied", "", "./other:", "x"}},
      {TPxDirOutputFormat::doUnix,
       false,
       "Rm",
       {".:", "sub, other, f", "", "/bin/ls: sub: Permission denied", "", "./other:", "x"}},
      // The long MS-DOS layout has no permission line but writes the section.
      {TPxDirOutputFormat::doWin32,
       true,
       "R",
       {"01-02-20  10:00AM       <DIR>          sub", "01-02-20  10:00AM       <DIR>          other",
        "01-02-20  10:00AM                    1 f", "", ".\\sub:", "", ".\\other:",
        "01-02-20  10:00AM                    7 x"}},
  };
  for (const SwitchCase& c : cases) {
    TPxFTPListOutput output;
    fill(output);
    output.SetDirFormat(c.Format);
    output.SetExportTotalLine(true);
    EXPECT_EQ(List(output, c.Switches, c.Details), c.Expected)
        << "switches \"" << c.Switches << "\", format " << static_cast<int>(c.Format);
  }
}

// ---- the orders against a reference ------------------------------------------------------------

namespace {

// The reference: each folder's entries and subfolders put in order by a bubble sort that
// exchanges two neighbours while the left one compares greater than the right one, with the
// comparisons `ls` sorting is defined by here. The writer must give the same order, ties
// included (they keep the order the entries came in).
namespace Reference {

using TItem = TPxFTPListOutputItem;

// std::string::compare promises just the sign of its result, not its size. Reduced to -1, 0 or 1,
// it can be negated or multiplied by the reverse factor without overflow.
int Sign(int value) {
  return value < 0 ? -1 : value > 0 ? 1 : 0;
}

// Both separators count, whichever comes last: "w\in/x" gives "x", and a path without a separator
// is returned whole.
std::string LastName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "top/a" gives "top". An entry at the top level gives the empty string, which is the key under
// which Listing keeps the root.
std::string ParentPath(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Descending code units, names beginning with '.' after the others, ".." before ".".
int Name(const TItem& a, const TItem& b) {
  const std::string x = LastName(a.FileName()), y = LastName(b.FileName());
  const bool xDot = !x.empty() && x[0] == '.', yDot = !y.empty() && y[0] == '.';
  // Two dot names that are not both "." or ".." fall through to the general comparison, so ".b"
  // comes before ".a".
  if (xDot && yDot) {
    if (x == "." && y == "..") return 1;
    if (x == ".." && y == ".") return -1;
    if (x == y && (x == "." || x == "..")) return 0;
  }
  if (yDot && !xDot) return -1;
  if (xDot && !yDot) return 1;
  // The minus makes the order descending: "a" against "A" compares greater, the result is -1, and
  // "a" stays first. Bytes compare as unsigned, so a name that begins with 0xC3 comes before the
  // ASCII names.
  return -Sign(x.compare(y));
}
// Equal extensions fall back to the name. The caller multiplies the whole result, so r turns the
// order of those ties round as well.
int Extension(const TItem& a, const TItem& b) {
  const int c = -Sign(PxFTPCommon::PraxoGetFileExt(a.FileName())
                          .compare(PxFTPCommon::PraxoGetFileExt(b.FileName())));
  return c != 0 ? c : Name(a, b);
}
// Oldest first, the opposite of NodeTime, which orders the sections below with the newest first.
int Time(const TItem& a, const TItem& b) {
  if (a.ModifiedDate() < b.ModifiedDate()) return -1;
  if (a.ModifiedDate() > b.ModifiedDate()) return 1;
  return Name(a, b);
}
int Size(const TItem& a, const TItem& b) {  // in the Unix format: a folder counts 512
  auto size = [](const TItem& item) {
    // Only a real folder counts 512; a link to a folder keeps the size it was given.
    return item.ItemType() == TPxDirItemType::ditDirectory ? 512 : item.Size();
  };
  if (size(a) < size(b)) return -1;
  if (size(a) > size(b)) return 1;
  return Name(a, b);
}

// One folder of the tree. Path is the full name as it was added, and Dir is its item, null just
// for the root. Files and Subs do not own what they point to: items belong to the listing and
// nodes to the vector in Listing. Paths holds the full names already in Files.
struct Node {
  std::string Path;
  const TItem* Dir = nullptr;
  std::vector<const TItem*> Files;
  std::set<std::string> Paths;
  std::vector<Node*> Subs;
};

int NodePath(const Node* a, const Node* b) {
  return -Sign(a->Path.compare(b->Path));
}
// Both nodes must have a Dir. That holds because the root, the one node without it, is in no Subs
// list.
int NodeTime(const Node* a, const Node* b) {
  if (a->Dir->ModifiedDate() > b->Dir->ModifiedDate()) return -1;
  if (a->Dir->ModifiedDate() < b->Dir->ModifiedDate()) return 1;
  return NodePath(a, b);
}

// Each pass carries the greatest remaining element to position end - 1, so the range can shrink by
// one. Neighbours change places only when the result is above 0; with >= equal entries would lose
// the order they came in, which is the very thing compared here.
template <class T, class Compare>
void BubbleSort(std::vector<T>& list, Compare compare) {
  for (std::size_t end = list.size(); end > 1; --end)
    for (std::size_t i = 0; i + 1 < end; ++i)
      if (compare(list[i], list[i + 1]) > 0) std::swap(list[i], list[i + 1]);
}

/// The lines of NLST with "R1" and the sort letters of switches: ".:", the root's names, then
/// for each folder below an empty line, "./<path>:" and its names.
std::vector<std::string> Listing(const TPxFTPListOutput& output, const std::string& switches) {
  auto has = [&](char c) { return switches.find(c) != std::string::npos; };
  const bool dots = has('a') && !has('A');
  // Nodes are held by pointer because Subs and byPath keep their addresses while this vector
  // grows.
  std::vector<std::unique_ptr<Node>> nodes;
  std::unordered_map<std::string, Node*> byPath;
  nodes.push_back(std::make_unique<Node>());
  byPath[""] = nodes.back().get();
  auto isNav = [](const std::string& name) { return name == "." || name == ".."; };
  // Drops an entry whose parent folder is not known, and one whose full path is already there, so
  // the first of two equal paths stays. The path is compared as spelled: "d/x" and "d\x" are two
  // entries that show the same name.
  auto addFile = [&](const TItem* item) {
    auto parent = byPath.find(ParentPath(item->FileName()));
    if (parent == byPath.end()) return;
    if (parent->second->Paths.insert(item->FileName()).second)
      parent->second->Files.push_back(item);
  };
  // Folders go first, so that the second pass finds each parent even when a file was added before
  // its folder. Among the folders order does matter: one that comes before its own parent is left
  // out. For ties it also means that folders enter Files ahead of files.
  for (int i = 0; i < output.Count(); ++i) {
    const TItem* item = output.Items(i);
    if (item->ItemType() != TPxDirItemType::ditDirectory &&
        item->ItemType() != TPxDirItemType::ditSymbolicLinkDir)
      continue;
    // "." and ".." may be listed as names but never get a node; otherwise they would be written as
    // sections of their own.
    if (isNav(LastName(item->FileName()))) {
      if (dots) addFile(item);
      continue;
    }
    auto parent = byPath.find(ParentPath(item->FileName()));
    if (parent == byPath.end()) continue;
    // Makes a section for each folder item, with no check for a repeated path. The caller must
    // therefore give a folder path only once, as RandomTree does.
    nodes.push_back(std::make_unique<Node>());
    nodes.back()->Path = item->FileName();
    nodes.back()->Dir = item;
    parent->second->Subs.push_back(nodes.back().get());
    byPath[item->FileName()] = nodes.back().get();
    addFile(item);
  }
  for (int i = 0; i < output.Count(); ++i) {
    const TItem* item = output.Items(i);
    // Other types, such as a FIFO, appear in neither pass and so are not listed.
    if (item->ItemType() != TPxDirItemType::ditFile &&
        item->ItemType() != TPxDirItemType::ditSymbolicLink)
      continue;
    if (isNav(LastName(item->FileName())) && !dots) continue;
    addFile(item);
  }

  // Which sort, by the letters.
  const int reverse = has('r') ? -1 : 1;
  std::function<int(const TItem*, const TItem*)> files;
  std::function<int(const Node*, const Node*)> subs;
  // The branches fix the rank of the letters: time before extension before size before name,
  // wherever they stand in the string. "tX" sorts by time, "SX" by extension.
  if (has('t') || has('u')) {
    files = [=](const TItem* a, const TItem* b) { return reverse * Time(*a, *b); };
    subs = [=](const Node* a, const Node* b) { return reverse * NodeTime(a, b); };
  } else if (has('X')) {
    files = [=](const TItem* a, const TItem* b) { return reverse * Extension(*a, *b); };
    // With X the letter r turns the files round but not the sections, which stay in descending
    // path order.
    subs = NodePath;
  } else if (has('S')) {
    files = [=](const TItem* a, const TItem* b) { return reverse * Size(*a, *b); };
    // Sections are not ordered by size at all: plain S puts the newest folder first, and with r
    // they follow in ascending path order.
    if (reverse < 0)
      subs = [](const Node* a, const Node* b) { return -NodePath(a, b); };
    else
      subs = NodeTime;
  } else {
    files = [=](const TItem* a, const TItem* b) { return reverse * Name(*a, *b); };
    subs = [=](const Node* a, const Node* b) { return reverse * NodePath(a, b); };
  }
  for (auto& node : nodes) {
    BubbleSort(node->Files, files);
    BubbleSort(node->Subs, subs);
  }

  std::vector<std::string> lines;
  // Writes a folder's section and then, depth first, those below it. It is a std::function because
  // a lambda held in an auto variable could not name itself. An empty folder still gets its
  // header.
  std::function<void(const Node*)> write = [&](const Node* node) {
    if (node->Dir == nullptr) {
      lines.push_back(".:");
    } else {
      std::string path = node->Path;
      // Only the header is changed to '/'. Lookup and sorting used the path as it was added.
      std::replace(path.begin(), path.end(), '\\', '/');
      lines.push_back("");
      lines.push_back("./" + path + ":");
    }
    for (const TItem* item : node->Files) lines.push_back(LastName(item->FileName()));
    for (const Node* sub : node->Subs) write(sub);
  };
  write(nodes.front().get());
  return lines;
}

}  // namespace Reference

/// A random tree: names that tie in every key (same names in other folders, shared
/// extensions, dates and sizes from short lists, dot names, case variants, one name below a
/// folder by '/' and by '\', which only the order they came in tells apart), the "." and ".."
/// entries, links, FIFOs, and repeated paths (a file named as a folder, a file twice).
void RandomTree(TPxFTPListOutput& output, std::mt19937& random) {
  // Plain remainders of the generator's output, not a standard distribution, whose results may
  // differ between libraries. The n must not be 0.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  static const char* const names[] = {"a",   "A",     "b",     "B",  "ab", "a.c",   "b.c",
                                      "A.c", "x.tar.gz", "y.gz", ".a", ".b", "..x", "~",
                                      "a b", "_",     "\xC3\xA9", ".", ".."};
  static const TDateTime dates[] = {43000.0, 43000.0, 43000.5, 43001.25, 42000.0};
  static const std::int64_t sizes[] = {0, 3, 3, 512, 1000, 7};
  std::vector<std::string> folders = {""};
  std::set<std::string> folderSet;
  // Between 20 and 199 entries, few enough for the quadratic sort of the reference.
  const std::size_t count = 20 + pick(180);
  for (std::size_t k = 0; k < count; ++k) {
    // Half the entries go to the first folder below the root: a large folder with ties.
    const std::string parent =
        folders[pick(2) == 0 ? std::min<std::size_t>(1, folders.size() - 1) : pick(folders.size())];
    std::string name = names[pick(std::size(names))];
    // "." and ".." stay as they are, since a digit behind them would make ordinary names of them.
    if (name != "." && name != ".." && pick(3) == 0) name += std::to_string(pick(3));
    const std::string path = parent.empty() ? name : parent + (pick(4) == 0 ? "\\" : "/") + name;
    TPxDirItemType type;
    // Of 20 draws 5 give a folder, 1 a link to a folder, 2 a link, 1 a FIFO and 11 a file.
    switch (pick(20)) {
      case 0: case 1: case 2: case 3: case 4: type = TPxDirItemType::ditDirectory; break;
      case 5: type = TPxDirItemType::ditSymbolicLinkDir; break;
      case 6: case 7: type = TPxDirItemType::ditSymbolicLink; break;
      case 8: type = TPxDirItemType::ditFIFO; break;
      default: type = TPxDirItemType::ditFile; break;
    }
    const bool folder = type == TPxDirItemType::ditDirectory ||
                        type == TPxDirItemType::ditSymbolicLinkDir;
    if (folder && name != "." && name != "..") {
      // A folder path drawn again becomes a file of the same name, which exercises dropping by
      // path without giving the reference two nodes for one folder. Parents are picked from this
      // list only, so a folder has always been added before anything below it, as the first pass
      // of the reference needs.
      if (!folderSet.insert(path).second) type = TPxDirItemType::ditFile;
      else folders.push_back(path);
    }
    TPxFTPListOutputItem& item = *output.Add();
    item.SetFileName(path);
    item.SetItemType(type);
    item.SetSize(sizes[pick(std::size(sizes))]);
    item.SetModifiedDate(dates[pick(std::size(dates))]);
  }
}

}  // namespace

TEST(PxFTPListOutput, SortEqualsTheBubbleSortReferenceOnRandomTrees) {
  // The seed is fixed and one generator feeds all the trees, so the tree number in a failure
  // message leads to the same tree in each run. Trees depend on the draws before them: a change in
  // RandomTree changes them all.
  std::mt19937 random(20261227);
  const char* const keys[] = {"", "r", "t", "rt", "u", "ur", "X", "rX", "S", "rS", "tX", "SX"};
  for (int tree = 0; tree < 24; ++tree) {
    TPxFTPListOutput output;
    RandomTree(output, random);
    for (const char* key : keys) {
      for (const char* dots : {"", "a"}) {
        const std::string switches = std::string("R1") + dots + key;
        // Both sides read the same output object, which is reused for all 24 switch strings of a
        // tree. If a run leaves 512 as a folder's size, the reference is not disturbed, since it
        // counts a folder as 512 anyway.
        const std::vector<std::string> expected = Reference::Listing(output, switches);
        ASSERT_EQ(List(output, switches, false), expected)
            << "tree " << tree << ", switches \"" << switches << "\"";
      }
    }
  }
}

TEST(PxFTPListOutput, DuplicatesAreDroppedByTheExactName) {
  struct Case {
    std::vector<std::string> Names;  ///< in the order they are added ("d" is a folder)
    const char* Switches;
    std::vector<std::string> Expected;
  };
  // In the first case "sub/x" vanishes because no folder "sub" was added. In the second the
  // repeated "d" must give neither a second name in the root nor a second section.
  std::vector<Case> cases = {
      // A name twice is listed once, one in capitals beside it; a path below no folder is not;
      // a folder named twice has one section.
      {{"a", "a", "A", "sub/x"}, "", {"a", "A"}},
      {{"d", "d/x", "d/x", "d/X", "d"}, "R", {".:", "d", "", "./d:", "x", "X"}},
  };
  // 100,000 entries: 50,000 names, 25,000 of them again and 25,000 in capitals.
  Case many{{}, "", {}};
  char name[16];
  // Five digits with leading zeros make text order equal to number order, so the expected list can
  // simply count down from 49999.
  for (int i = 0; i < 50000; ++i) {
    std::snprintf(name, sizeof name, "f%05d", i);
    many.Names.push_back(name);
  }
  for (int i = 0; i < 25000; ++i) {
    std::snprintf(name, sizeof name, "f%05d", i);
    many.Names.push_back(name);
    std::snprintf(name, sizeof name, "F%05d", i);
    many.Names.push_back(name);
  }
  for (int i = 49999; i >= 0; --i) {
    std::snprintf(name, sizeof name, "f%05d", i);
    many.Expected.push_back(name);
  }
  // The capitals follow after f00000, because 'F' (0x46) is below 'f' (0x66) in a descending
  // order. The 25,000 repeated names add nothing, which leaves 75,000 lines.
  for (int i = 24999; i >= 0; --i) {
    std::snprintf(name, sizeof name, "F%05d", i);
    many.Expected.push_back(name);
  }
  cases.push_back(std::move(many));
  for (const Case& c : cases) {
    TPxFTPListOutput output;
    for (const std::string& n : c.Names)
      AddItem(output, n, n == "d" ? TPxDirItemType::ditDirectory : TPxDirItemType::ditFile);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> lines = List(output, c.Switches, false);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(lines, c.Expected) << c.Names.size() << " entries";
    // The time is recorded in the test report and not checked, so a slow machine does not fail the
    // test. The entry count is part of the property's name and keeps the cases apart.
    RecordProperty("seconds_for_" + std::to_string(c.Names.size()), std::to_string(seconds));
  }
}
