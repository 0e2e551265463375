/*
 * Checks the helpers for temporary paths, unique file names, copying, sizes and dates against the
 * real file system. The name generators create the file as they return its name, so the tests look
 * at the disk as well as at the text. Two tests read the hexadecimal counter out of a generated
 * name, plant symbolic links under the names that come next, and then check that these are skipped
 * and that the linked file keeps its content. Environment and working directory belong to the
 * whole process, so a test that changes one puts it back.
 */
#include "Protocols/support/PxGlobalProtocolsText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PxTestProcess.h"

namespace Praxo {
namespace {

using namespace PxGlobalProtocols;

// Sets an environment variable for the scope of a test and restores it afterwards.
class EnvGuard {
 public:
  // Keeps only the pointer, so the name must outlive the guard; a string literal does.
  explicit EnvGuard(const char* name) : FName(name) {
    // The value is copied because a later setenv may invalidate the pointer from getenv. FHad
    // tells a variable that was unset from one that was empty.
    if (const char* old = std::getenv(name)) FOld = old, FHad = true;
  }
  ~EnvGuard() {
    if (FHad)
      ::setenv(FName, FOld.c_str(), 1);
    else
      ::unsetenv(FName);
  }

 private:
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

// lstat does not follow links, so a symbolic link to a regular file yields false here, which the
// planted-link tests depend on.
bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

TEST(PxFiles, TemporaryDirectoryFromTheEnvironment) {
  EnvGuard guard("TMPDIR");
  ::setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(PraxoSystemTempPath(), "/var/tmp/");
  ::setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(PraxoSystemTempPath(), "/var/tmp/");
  ::setenv("TMPDIR", "relative/dir", 1);  // not an absolute path: ignored
  EXPECT_EQ(PraxoSystemTempPath(), "/tmp/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(PraxoSystemTempPath(), "/tmp/");
  EXPECT_EQ(GPxTempPath().back(), '/');
}

TEST(PxFiles, UniqueFileNamesAreCreatedExclusively) {
  PxTest::TempDir dir;
  std::string name = GetUniqueFileName(dir.Path(), "pre", "txt");
  EXPECT_EQ(name.rfind(dir.Path() + "/", 0), 0u);
  EXPECT_TRUE(std::regex_match(BaseName(name), std::regex("pre[0-9A-F]{8,}\\.txt"))) << name;
  struct stat info {};
  ASSERT_EQ(::lstat(name.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // Only the owner may read and write the new file, whatever group and others get elsewhere.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  // The slash after the folder and the dot before the extension are optional: the first call left
  // both out.
  EXPECT_NE(GetUniqueFileName(dir.Path() + "/", "pre", ".txt"), name);

  std::string temp = MakeTempFilename(dir.Path());
  EXPECT_TRUE(std::regex_match(BaseName(temp), std::regex("Praxo[0-9A-F]{8,}\\.tmp"))) << temp;
  EXPECT_TRUE(IsRegularFile(temp));
  std::string inTemp = MakeTempFilename();
  EXPECT_EQ(inTemp.rfind(GPxTempPath(), 0), 0u);
  EXPECT_TRUE(IsRegularFile(inTemp));
  ::unlink(inTemp.c_str());

  // A folder that does not exist: the name carries no folder part.
  char cwd[4096];
  // With a missing folder the file lands in the working directory, so the test moves into its own
  // directory first. Only EXPECT checks stand between the two chdir calls, because a failing
  // ASSERT would return before the way back.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  std::string bare = GetUniqueFileName(dir.File("missing"), "x", "");
  EXPECT_TRUE(std::regex_match(bare, std::regex("x[0-9A-F]{8,}"))) << bare;
  EXPECT_TRUE(IsRegularFile(dir.File(bare)));
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(PxFiles, PlantedLinksAreNeverFollowed) {
  PxTest::TempDir dir;
  std::string victim = dir.File("victim");
  PxTest::WriteFile(victim, "precious");
  // Learn the counter, then plant links under the next few thousand names.
  std::string probe = BaseName(GetUniqueFileName(dir.Path(), "p", ".tmp"));
  // Cuts off the "p" in front and the four characters of ".tmp": "p0000001A.tmp" has 13
  // characters, so 8 are read from index 1, giving 26.
  long long counter = std::stoll(probe.substr(1, probe.size() - 5), nullptr, 16);
  std::set<std::string> planted;
  char digits[24];
  for (long long c = counter + 1; c <= counter + 3000; ++c) {
    // At least eight upper-case digits, the same form as the generated names; in another form the
    // links would not stand in the generator's way.
    std::snprintf(digits, sizeof digits, "%.8llX", c);
    std::string link = dir.File(std::string("p") + digits + ".tmp");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    planted.insert(link);
  }
  for (int i = 0; i < 20; ++i) {
    std::string name = GetUniqueFileName(dir.Path(), "p", ".tmp");
    EXPECT_EQ(planted.count(name), 0u) << name;
    EXPECT_TRUE(IsRegularFile(name)) << name;
  }
  EXPECT_EQ(PxTest::ReadFile(victim), "precious");
}

TEST(PxFiles, EightThreadsNeverCollide) {
  PxTest::TempDir dir;
  std::string victim = dir.File("victim");
  PxTest::WriteFile(victim, "precious");
  std::string probe = BaseName(MakeTempFilename(dir.Path()));
  // Here the prefix has five letters and the ending four, hence 9 characters less.
  long long counter = std::stoll(probe.substr(5, probe.size() - 9), nullptr, 16);
  char digits[24];
  for (long long c = counter + 1; c <= counter + 500; c += 7) {  // links scattered ahead
    std::snprintf(digits, sizeof digits, "%.8llX", c);
    ASSERT_EQ(::symlink(victim.c_str(), dir.File(std::string("Praxo") + digits + ".tmp").c_str()),
              0);
  }
  constexpr int Threads = 8, PerThread = 1000;
  // Sized before the threads start and never resized, so each thread can append to its own inner
  // vector without a lock.
  std::vector<std::vector<std::string>> names(Threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is by reference and
    // stays alive until the joins below.
    workers.emplace_back([&, t] {
      for (int i = 0; i < PerThread; ++i) names[t].push_back(MakeTempFilename(dir.Path()));
    });
  }
  for (auto& w : workers) w.join();
  std::set<std::string> all;
  for (const auto& list : names) {
    for (const auto& name : list) {
      EXPECT_TRUE(all.insert(name).second) << "handed out twice: " << name;
      EXPECT_TRUE(IsRegularFile(name)) << name;
    }
  }
  EXPECT_EQ(all.size(), std::size_t(Threads * PerThread));
  EXPECT_EQ(PxTest::ReadFile(victim), "precious");
}

TEST(PxFiles, CopySizeAndDate) {
  PxTest::TempDir dir;
  std::string source = dir.File("source"), target = dir.File("target");
  std::string data(200000, 'x');
  // The different last bytes expose a copy that stops early.
  data += "end";
  PxTest::WriteFile(source, data);
  PxTest::WriteFile(target, "old content that is longer than nothing");
  EXPECT_TRUE(CopyFileTo(source, target));
  EXPECT_EQ(PxTest::ReadFile(target), data);
  EXPECT_FALSE(CopyFileTo(dir.File("missing"), target));
  EXPECT_FALSE(CopyFileTo(source, source));  // onto itself: refused, nothing lost
  EXPECT_EQ(PxTest::ReadFile(source), data);
  EXPECT_FALSE(CopyFileTo(source, dir.File("no/such/folder")));

  EXPECT_EQ(FileSizeByName(source), std::int64_t(data.size()));
  EXPECT_EQ(FileSizeByName(dir.Path()), -1);
  EXPECT_EQ(FileSizeByName(dir.File("missing")), -1);
  EXPECT_EQ(FileSizeByName("C:"), -1);
  EXPECT_TRUE(IsVolume("C:\\"));
  EXPECT_FALSE(IsVolume("C:\\x"));

  // 2001-09-09 01:46:41 UTC, an odd second: read to two seconds.
  struct timespec times[2] = {{1000000001, 0}, {1000000001, 500000000}};
  // The first entry is the access time, the second the modification time, which carries an extra
  // half second.
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  // 25569 is the day number of 1970-01-01 and a day has 86400 seconds. The stamp 1000000001.5
  // comes back as 1000000000, rounded down to an even second.
  EXPECT_DOUBLE_EQ(GetGMTDateByName(source), 25569.0 + 1000000000.0 / 86400.0);
  EXPECT_EQ(GetGMTDateByName(dir.File("missing")), -1);
}

}  // namespace
}  // namespace Praxo
