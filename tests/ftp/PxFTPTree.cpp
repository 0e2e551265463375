/*
 * Builds a small directory tree on disk, with some modification times set relative to the present,
 * and compares parsed listing items with what the file system reports under the same names. The
 * expected type, size and time are read from the disk at each check, so few constants are kept
 * here. The age of an entry decides whether its time is compared to the minute or to the day.
 */
#include "PxFTPTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

#include "rtl/PxDateTime.h"

using namespace Praxo;

namespace PxFTPTest {

namespace {

// Sets access and modification time alike; lutimes changes a symbolic link itself and not its
// target.
void SetTime(const std::string& path, std::time_t when) {
  timeval times[2] = {{when, 0}, {when, 0}};
  ::lutimes(path.c_str(), times);
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // A negative value lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

TestTree::TestTree() {
  const std::time_t now = std::time(nullptr);
  ::chmod(FDir.Path().c_str(), 0755);  // servers that serve it as "nobody" read it too
  ::mkdir(FDir.File("docs").c_str(), 0755);
  PxTest::WriteFile(FDir.File("docs/inner.txt"), "inner\n");
  if (::symlink("docs", FDir.File("lnk").c_str()) != 0) ADD_FAILURE() << "symlink";
  ::mkfifo(FDir.File("pipe").c_str(), 0644);
  PxTest::WriteFile(FDir.File("name with blanks.txt"), "blanks");
  PxTest::WriteFile(FDir.File("Gr\xC3\xBC\xC3\x9F" "e.txt"), "hello");
  PxTest::WriteFile(FDir.File("setuid"), "#!/bin/sh\n");
  ::chmod(FDir.File("setuid").c_str(), 04755);
  SetTime(FDir.File("setuid"), LocalTime(2019, 3, 4, 10, 0));
  PxTest::WriteFile(FDir.File("edge_old"), "o");
  // 190 days lies beyond the 180 days that Check takes as recent and 170 days within them, so the
  // two files call for different precision.
  SetTime(FDir.File("edge_old"), now - 190 * 86400);
  PxTest::WriteFile(FDir.File("edge_new"), "n");
  SetTime(FDir.File("edge_new"), now - 170 * 86400);
  const int fd = ::open(FDir.File("sparse").c_str(), O_CREAT | O_WRONLY, 0644);
  // The length is 5 * 2^30 = 5368709120 bytes, more than 32 bits hold; ftruncate sets it without
  // writing data.
  if (fd < 0 || ::ftruncate(fd, 5LL << 30) != 0) ADD_FAILURE() << "sparse file";
  if (fd >= 0) ::close(fd);
  SetTime(FDir.File("docs/inner.txt"), now - 3600);
  // The folder comes after its content is complete, because creating an entry in it would set its
  // modification time anew.
  SetTime(FDir.File("docs"), now - 7200);
}

void TestTree::Check(const TPxFTPListItems& items, const std::string& root, bool minutesAlways,
                     int expectedCount, bool mlsx) const {
  int found = 0;
  const std::time_t now = std::time(nullptr);
  for (int i = 0; i < items.Count(); ++i) {
    const TPxFTPListItem* item = items.Items(i);
    const std::string& name = item->FileName();
    if (name == "." || name == ".." || name.ends_with("/.") || name.ends_with("/..")) continue;
    struct stat st {};
    const std::string path = root + "/" + name;
    const bool link = item->ItemType() == TPxDirItemType::ditSymbolicLink ||
                      item->ItemType() == TPxDirItemType::ditSymbolicLinkDir;
    if ((link ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0) {
      ADD_FAILURE() << "no such entry: " << path << " (line: " << item->Data() << ")";
      // An entry that is missing on disk is left out of the count, so the final comparison can
      // fail as well.
      continue;
    }
    ++found;
    SCOPED_TRACE(item->Data());
    TPxDirItemType type = TPxDirItemType::ditFile;
    if (S_ISDIR(st.st_mode)) type = TPxDirItemType::ditDirectory;
    if (S_ISLNK(st.st_mode)) type = TPxDirItemType::ditSymbolicLink;
    if (S_ISFIFO(st.st_mode)) type = TPxDirItemType::ditFIFO;
    if (S_ISCHR(st.st_mode)) type = TPxDirItemType::ditCharDev;
    if (mlsx && type == TPxDirItemType::ditFIFO) type = TPxDirItemType::ditFile;
    EXPECT_EQ(item->ItemType(), type);
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(item->Size(), st.st_size);
    }
    // With the tree's own files, edge_new (170 days) is compared to the minute, and edge_old (190
    // days) to the day unless minutesAlways is set. Times up to an hour ahead still count as
    // recent.
    const bool recent = st.st_mtime > now - 180 * 86400 && st.st_mtime <= now + 3600;
    std::tm tm{};
    ::localtime_r(&st.st_mtime, &tm);
    const TDateTime expected =
        EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, 0, 0);
    const TDateTime listed = item->ModifiedDate();
    if (minutesAlways || recent)
      EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", listed),
                FormatDateTime("yyyy-mm-dd hh:nn", expected));
    else
      EXPECT_EQ(FormatDateTime("yyyy-mm-dd", listed), FormatDateTime("yyyy-mm-dd", expected));
  }
  EXPECT_EQ(found, expectedCount);
}

}  // namespace PxFTPTest
