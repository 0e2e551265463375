// One directory tree that the listing tests list with ls and with FTP servers, and the check of
// parsed items against the file system.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "PxTestProcess.h"
#include "Protocols/ftp/PxFTPList.h"

namespace PxFTPTest {

/// A folder with a directory (holding one file), a symbolic link, a FIFO, names with blanks and
/// beyond ASCII, a setuid file dated 2019-03-04, files either side of the six-month edge of
/// 'ls -l' and a sparse file over 4 GiB.
class TestTree {
 public:
  TestTree();
  const std::string& Path() const { return FDir.Path(); }

  /// Checks each item's name, type, size (of files) and modification time (to the minute where
  /// the listing shows a time, else to the day) against the file system (lstat for links, stat
  /// otherwise, as servers that follow links list them) at root + "/" + the item's name, and
  /// the number of entries found ("." and ".." not counted). A FIFO may be listed as a file
  /// in MLSx facts, which have no type for it.
  void Check(const Praxo::TPxFTPListItems& items, const std::string& root, bool minutesAlways,
             int expectedCount, bool mlsx = false) const;

 private:
  PxTest::TempDir FDir;
};

}  // namespace PxFTPTest
