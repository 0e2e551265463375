// Listings written by GNU ls over one tree, in the C locale and in the locales whose date words
// the Unix parser reads, checked entry by entry against the file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "PxFTPTestUtil.h"
#include "PxFTPTree.h"
#include "PxTestProcess.h"
#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/listing/PxFTPListParseUnix.h"

using namespace Praxo;

namespace {

// Names directly in the root of the tree; the recursive listings pass one more, for the entry
// below a subdirectory.
constexpr int TopEntries = 9;  // docs, lnk, pipe, two names, setuid, two edge files, sparse

// Runs ls in dir under the given locale. A failing exit is recorded without stopping, so the
// caller still gets whatever was printed.
std::string Ls(const std::string& dir, const std::vector<std::string>& options,
               const std::string& locale = "C", const std::string& locPath = {}) {
  // The -C option changes directory for the child alone, and LC_ALL outranks LANG and the other
  // LC_ variables inherited from the environment.
  std::vector<std::string> argv = {"env", "-C", dir, "LC_ALL=" + locale};
  // The assignment has to precede the command name, because env hands everything after ls to ls as
  // its arguments.
  if (!locPath.empty()) argv.push_back("LOCPATH=" + locPath);
  argv.push_back("ls");
  argv.insert(argv.end(), options.begin(), options.end());
  const PxTest::ProcessResult result = PxTest::RunProcess(argv);
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  return result.Out;
}

// Goes through format detection instead of naming the parser, so a listing claimed by another
// format fails here too. The assertion leaves this helper alone; the calling test goes on with its
// next listing.
void ParseAndCheck(const PxFTPTest::TestTree& tree, const std::string& listing,
                   bool minutesAlways, int count) {
  SCOPED_TRACE(listing);
  TPxFTPListItems dir;
  std::string format;
  TPxFTPListParseClass parser = nullptr;
  ASSERT_TRUE(PxFTPListParseBase::CheckListParseCapa(PxFTPTest::LinesOf(listing), dir, format,
                                                     parser, "UNIX Type: L8", true));
  EXPECT_EQ(format, "Unix");
  tree.Check(dir, tree.Path(), minutesAlways, count);
}

}  // namespace

TEST(PxFTPListLs, CLocaleListings) {
  PxFTPTest::TestTree tree;
  ParseAndCheck(tree, Ls(tree.Path(), {"-l"}), false, TopEntries);
  ParseAndCheck(tree, Ls(tree.Path(), {"-la"}), false, TopEntries);
  ParseAndCheck(tree, Ls(tree.Path(), {"-lR"}), false, TopEntries + 1);
  ParseAndCheck(tree, Ls(tree.Path(), {"-ls"}), false, TopEntries);
  // This style prints the time of day for old files too, where plain -l prints the year instead,
  // hence the true.
  ParseAndCheck(tree, Ls(tree.Path(), {"-l", "--time-style=long-iso"}), true, TopEntries);

  // Inode numbers of 'ls -li' (where they fit the item's 32 bits).
  const std::string inodes = Ls(tree.Path(), {"-li"});
  ParseAndCheck(tree, inodes, false, TopEntries);
  TPxFTPListItems dir;
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(PxFTPTest::LinesOf(inodes), dir, "Unix"));
  for (int i = 0; i < dir.Count(); ++i) {
    struct stat st {};
    // lstat reads the link itself, as ls -l does; stat would give the inode of docs for lnk.
    ASSERT_EQ(::lstat((tree.Path() + "/" + dir.Items(i)->FileName()).c_str(), &st), 0);
    if (st.st_ino <= 0x7FFFFFFF) {
      EXPECT_EQ(static_cast<TPxUnixFTPListItem*>(dir.Items(i))->Inode(),
                static_cast<std::int32_t>(st.st_ino));
    }
  }

  // The setuid file, the link target and a character device.
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(PxFTPTest::LinesOf(Ls(tree.Path(), {"-l"})), dir,
                                               "Unix"));
  for (int i = 0; i < dir.Count(); ++i) {
    auto* item = static_cast<TPxUnixFTPListItem*>(dir.Items(i));
    if (item->FileName() == "setuid") {
      // The s in the owner's execute place stands for setuid and execute together, as in mode
      // 4755.
      EXPECT_EQ(item->PermissionDisplay(), "-rwsr-xr-x");
    }
    if (item->FileName() == "lnk") {
      EXPECT_EQ(item->LinkedItemName(), "docs");
    }
  }
  TPxFTPListItems devices;
  // ls prints an operand as it was given, so the expected name keeps its full path. A device line
  // has major and minor numbers in place of a size, which leaves the size at 0.
  ASSERT_TRUE(PxFTPListParseBase::ParseListing(
      PxFTPTest::LinesOf(Ls("/", {"-l", "/dev/null"})), devices, "Unix"));
  ASSERT_EQ(devices.Count(), 1);
  EXPECT_EQ(devices.Items(0)->ItemType(), TPxDirItemType::ditCharDev);
  EXPECT_EQ(devices.Items(0)->FileName(), "/dev/null");
  EXPECT_EQ(devices.Items(0)->Size(), 0);
}

// Compiles each locale into a temporary directory, so the machine needs localedef and the locale
// sources but not the installed locales.
TEST(PxFTPListLs, LocalisedListings) {
  PxFTPTest::TestTree tree;
  PxTest::TempDir locales;
  for (const char* locale : {"ja_JP", "ko_KR", "zh_CN", "de_DE"}) {
    const PxTest::ProcessResult built = PxTest::RunProcess(
        {"localedef", "-i", locale, "-f", "UTF-8", locales.File(std::string(locale) + ".UTF-8")});
    ASSERT_EQ(built.ExitCode, 0) << built.Err;
    SCOPED_TRACE(locale);
    // Must equal the name localedef wrote above, because the C library looks for LC_ALL's value as
    // a directory under LOCPATH.
    const std::string name = std::string(locale) + ".UTF-8";
    ParseAndCheck(tree, Ls(tree.Path(), {"-l"}, name, locales.Path()), false, TopEntries);
    ParseAndCheck(tree, Ls(tree.Path(), {"-lR"}, name, locales.Path()), false, TopEntries + 1);
  }
}
