#include "Protocols/filetransfer/PxFTPListOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/PxDateTime.h"
#include "rtl/PxStrings.h"

using namespace Praxo;

namespace {

std::vector<std::string> Lines(const TStrings& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

TPxFTPListOutputItem& AddItem(TPxFTPListOutput& output, const std::string& name,
                              TPxDirItemType type = TPxDirItemType::ditFile,
                              std::int64_t size = 0) {
  TPxFTPListOutputItem& item = *output.Add();
  item.SetFileName(name);
  item.SetItemType(type);
  item.SetSize(size);
  item.SetModifiedDate(Now() - 1);
  return item;
}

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
  EXPECT_EQ(dir.Size(), 512);  // the directory keeps 512
  TPxFTPListOutputItem& link = AddItem(output, "ln", TPxDirItemType::ditSymbolicLink, 3);
  link.LinkedItemName = "readme.txt";
  output.SetSwitches("F");
  EXPECT_NE(output.UnixItem(link).find("lrwxrwxr-x"), std::string::npos);
  EXPECT_NE(output.UnixItem(link).find(" ln -> readme.txt"), std::string::npos);
  EXPECT_NE(output.UnixItem(dir).find(" sub/"), std::string::npos);
  output.SetSwitches("go");
  EXPECT_EQ(output.UnixItem(file).substr(0, 24), "-rw-rw-r--   1     1234 ");
}

TEST(PxFTPListOutput, OtherLineForms) {
  TPxFTPListOutput output;
  TPxFTPListOutputItem& empty = AddItem(output, "zero.bin");
  const std::string win = output.Win32Item(empty);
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
    empty.WinDriveType = type;
    EXPECT_EQ(output.MListItem(empty, {TPxFTPFactOutput::WinDriveType}), expected) << type;
  }
  empty.UnixOwnerPermissions = "rw-";
  empty.UnixGroupPermissions = "r--";
  empty.UnixOtherPermissions = "r--";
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
  EXPECT_EQ(List(output, "a", false), (std::vector<std::string>{"b", "a", ".x", "."}));
  EXPECT_EQ(List(output, "aA", false), (std::vector<std::string>{"b", "a", ".x"}));
  EXPECT_EQ(List(output, "r", false), (std::vector<std::string>{".x", "a", "b"}));
  // The last layout letter wins.
  EXPECT_EQ(List(output, "lx1", true).size(), 3u);
  EXPECT_EQ(List(output, "1lx", true), (std::vector<std::string>{"b   a   .x"}));
  EXPECT_EQ(List(output, "x1l", false).size(), 3u);
  EXPECT_EQ(List(output, "m", false), (std::vector<std::string>{"b, a, .x"}));
  output.SetDirFormat(TPxDirOutputFormat::doWin32);
  EXPECT_EQ(List(output, "x", false).size(), 3u);
  output.SetDirFormat(TPxDirOutputFormat::doUnix);
  // A name of 40 characters turns rows into one name a line.
  AddItem(output, std::string(40, 'n'));
  EXPECT_EQ(List(output, "x", false).size(), 4u);

  TPxFTPListOutput none;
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
  const std::vector<std::string> expected = {
      ".:", "top", "sub", "f", "", "./top:", "a", "A", "/bin/ls: sub: Permission denied"};
  EXPECT_EQ(lines, expected);
}
