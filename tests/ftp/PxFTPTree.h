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

  /// Checks each item's name, type, size and modification time (to the minute where the
  /// listing shows a time, else to the day; or to the second with seconds) against lstat of
  /// the path the item names below root (prefix + name); counts the entries of the tree that
  /// were found (every entry but "." and "..").
  void Check(const Praxo::TPxFTPListItems& items, const std::string& root, bool minutesAlways,
             int expectedCount, bool utc = false) const;

 private:
  PxTest::TempDir FDir;
};

}  // namespace PxFTPTest
