// Large files and wget: 1 GiB each way byte-exact, a sparse 5 GiB file read from past 4 GiB
// (SIZE, REST, LIST and MLSD sizes), and wget's downloads, resumes and recursive fetch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PxFTPServerFixture.h"
#include "PxTestData.h"
#include "PxTestProcess.h"

using namespace Praxo;
using namespace PxFTPTest;

namespace {

// A folder on tmpfs when the machine has one (the large files stay off the disk), else a
// temporary folder; removed with what it holds.
class ScratchDir {
 public:
  // The member initialisers have run by now, so FFallback exists on either path. mkdtemp
  // overwrites the six X characters in place, so shm has to be a writable array and not a pointer
  // to a literal.
  ScratchDir() {
    char shm[] = "/dev/shm/pxftp-XXXXXX";
    if (::mkdtemp(shm) != nullptr)
      FPath = shm;
    else
      FPath = FFallback.Path();
  }
  ~ScratchDir() {
    // Only the tmpfs folder is removed here; when the paths are equal, the folder belongs to
    // FFallback, which removes it itself.
    if (FPath != FFallback.Path()) PxTest::RunProcess({"rm", "-rf", FPath});
  }
  const std::string& Path() const { return FPath; }

 private:
  PxTest::TempDir FFallback;
  std::string FPath;
};

// sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the
// digest. A failure returns its error text instead, which then shows up in the failed comparison.
std::string Sha256(const std::string& path) {
  PxTest::ProcessResult r = PxTest::RunProcess({"sha256sum", path}, {}, std::chrono::seconds(120));
  return r.ExitCode == 0 ? r.Out.substr(0, 64) : "sha256sum failed: " + r.Err;
}

// Writes size bytes of a pattern that differs in every 1 MiB block (its index at its start).
void WriteGenerated(const std::string& path, std::uint64_t size) {
  std::string block(1 << 20, '\0');
  // A xorshift generator with a fixed seed, so each run writes the same bytes. The seed must not
  // be zero, because the shifts and XORs would then yield zero forever.
  std::uint32_t state = 2463534242u;
  for (char& c : block) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // done counts bytes and index counts blocks. For 1 GiB + 12345 bytes the loop writes 1024 full
  // blocks, then a last one of 12345 bytes that starts with index 1024.
  for (std::uint64_t done = 0, index = 0; done < size; ++index) {
    // The index replaces the first eight bytes of the block, so a lost, repeated or swapped block
    // changes the digest although the rest of each block is the same.
    std::memcpy(block.data(), &index, sizeof index);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
    ASSERT_EQ(::write(fd, block.data(), n), static_cast<ssize_t>(n));
    done += n;
  }
  ::close(fd);
}

// i * 13 alone would repeat every 256 bytes; i / 253 shifts that cycle, so data moved by 256 bytes
// no longer matches. Byte 0 is 0, while byte 256 is (3328 + 1) & 0xFF = 1.
std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 13 + i / 253) & 0xFF);
  return data;
}

class PxFTPServerLargeFile : public FTPServerFixture {
 protected:
  // Serves the scratch folder instead of the fixture's root.
  void ServeScratch() {
    // Call this before Start, which hands Files.get() to the server: replacing Files later would
    // leave the server with a destroyed object. The canary stays in the fixture's own folder and
    // is still checked in TearDown.
    Root = Scratch.Path() + "/root";
    ASSERT_EQ(::mkdir(Root.c_str(), 0755), 0);
    Files = std::make_unique<PraxoExample::TRootedFileSystem>(Root);
  }
  // Port is 0 until Start has run, so build URLs only after it.
  std::string Url() const { return "ftp://127.0.0.1:" + std::to_string(Port) + "/"; }
  std::string Login() const { return std::string(FTPUser) + ":" + FTPPassword; }

  // Destroyed before the fixture's members, the server among them; TearDown has stopped the server
  // by then.
  ScratchDir Scratch;
};

constexpr std::uint64_t GiB = 1ull << 30;

}  // namespace

TEST_F(PxFTPServerLargeFile, OneGiBMovesExactlyEachWay) {
  ServeScratch();
  const std::string source = Scratch.Path() + "/source.bin";
  // The odd 12345 bytes make the transfer end in a partial block.
  WriteGenerated(source, GiB + 12345);
  const std::string expected = Sha256(source);
  Start();
  // curl's own limit of 240 seconds is below the 250 for the process, so a stuck transfer ends
  // with curl's error message.
  PxTest::ProcessResult up = PxTest::RunProcess(
      {"curl", "-sS", "--max-time", "240", "--user", Login(), "-T", source, Url() + "up.bin"}, {},
      std::chrono::seconds(250));
  ASSERT_EQ(up.ExitCode, 0) << up.Err;
  // Hashing the stored file checks the upload by itself, before the download depends on it.
  EXPECT_EQ(Sha256(Root + "/up.bin"), expected);
  ::unlink(source.c_str());
  // The source is deleted by now and only its digest is kept, so the scratch folder holds at most
  // two of the large files at once.
  const std::string back = Scratch.Path() + "/back.bin";
  PxTest::ProcessResult down = PxTest::RunProcess(
      {"curl", "-sS", "--max-time", "240", "--user", Login(), "-o", back, Url() + "up.bin"}, {},
      std::chrono::seconds(250));
  ASSERT_EQ(down.ExitCode, 0) << down.Err;
  EXPECT_EQ(Sha256(back), expected);
}

TEST_F(PxFTPServerLargeFile, SparseFiveGiBFileIsSizedAndReadPastFourGiB) {
  ServeScratch();
  const std::uint64_t size = 5 * GiB;
  // The offset is 4294968296. Cut to 32 bits it would be 1000, where the file holds only zeros, so
  // the marker would be missing from the download.
  const std::uint64_t mark = 4 * GiB + 1000;  // past what 32 bits count
  const std::string marker = "bytes past four GiB";
  const std::string path = Root + "/sparse.bin";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data; everything but the marker reads as zeros.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ASSERT_EQ(::pwrite(fd, marker.data(), marker.size(), static_cast<off_t>(mark)),
            static_cast<ssize_t>(marker.size()));
  ::close(fd);
  Start();

  auto client = Connect();
  client->Login(FTPUser, FTPPassword);
  Reply r = client->Cmd("SIZE sparse.bin");
  EXPECT_EQ(r.Code, 213);
  // 5 * 2^30 in full; a size cut to 32 bits would read 1073741824.
  EXPECT_EQ(r.Last(), "213 5368709120");
  r = client->Cmd("MLST sparse.bin");
  EXPECT_EQ(r.Code, 250);
  EXPECT_NE(r.Text().find("size=5368709120;"), std::string::npos) << r.Text();

  // A ranged download: REST past 4 GiB, the bytes there and then the tail to the end of the file.
  const std::string got = Scratch.Path() + "/range.bin";
  // Both ends of a curl range are included, so this asks for 10 + 40 + 1 = 51 bytes.
  const std::string range = std::to_string(mark - 10) + "-" + std::to_string(mark + 40);
  PxTest::ProcessResult ranged =
      PxTest::RunProcess({"curl", "-sS", "--max-time", "30", "--user", Login(), "-r", range, "-o",
                          got, Url() + "sparse.bin"});
  ASSERT_EQ(ranged.ExitCode, 0) << ranged.Err;
  // Ten zeros, the 19 bytes of the marker, then 22 zeros. Replacing exactly marker.size()
  // characters keeps the length at 51.
  std::string expect(51, '\0');
  expect.replace(10, marker.size(), marker);
  EXPECT_EQ(PxTest::ReadFile(got), expect);
  // The last bytes, resumed from an offset 1 below the end.
  const std::string tail = Scratch.Path() + "/tail.bin";
  PxTest::ProcessResult last =
      PxTest::RunProcess({"curl", "-sS", "--max-time", "30", "--user", Login(), "-r",
                          std::to_string(size - 1) + "-", "-o", tail, Url() + "sparse.bin"});
  ASSERT_EQ(last.ExitCode, 0) << last.Err;
  EXPECT_EQ(PxTest::ReadFile(tail), std::string(1, '\0'));

  // The listings carry the full size.
  for (const char* command : {"LIST", "MLSD"}) {
    // The URL ends in a slash, so curl lists the folder, and -X replaces the command it sends for
    // that.
    PxTest::ProcessResult listing = PxTest::RunProcess(
        {"curl", "-sS", "--max-time", "30", "--user", Login(), "-X", command, Url()});
    ASSERT_EQ(listing.ExitCode, 0) << command << listing.Err;
    EXPECT_NE(
        listing.Out.find(std::string(command) == "LIST" ? " 5368709120 " : "size=5368709120;"),
        std::string::npos)
        << command << "\n"
        << listing.Out;
  }
}

TEST_F(PxFTPServerLargeFile, WgetDownloadsResumesAndFetchesATree) {
  // The sizes cover an empty file, a single byte and two lengths just one byte apart.
  for (std::size_t size : {0, 1, 102400, 102401, 300001})
    PxTest::WriteFile(Root + "/f" + std::to_string(size), Pattern(size));
  ASSERT_EQ(::mkdir((Root + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((Root + "/sub/deeper").c_str(), 0755), 0);
  PxTest::WriteFile(Root + "/sub/a b.txt", "with a blank");
  PxTest::WriteFile(Root + "/sub/deeper/z", Pattern(5000));
  Start();
  const std::vector<std::string> login = {"--ftp-user=" + std::string(FTPUser),
                                          "--ftp-password=" + std::string(FTPPassword)};
  const std::string local = Dir.Path() + "/local.bin";
  for (bool passive : {true, false})
    for (std::size_t size : {0, 1, 102400, 102401, 300001}) {
      // One try only, so a retry cannot hide a failed transfer. -O overwrites local on each round,
      // which lets all sizes share it.
      std::vector<std::string> argv = {"wget", "-q", "-T", "20", "-t", "1", "-O", local};
      argv.insert(argv.end(), login.begin(), login.end());
      if (!passive) argv.push_back("--no-passive-ftp");
      argv.push_back(Url() + "f" + std::to_string(size));
      PxTest::ProcessResult r = PxTest::RunProcess(argv);
      ASSERT_EQ(r.ExitCode, 0) << size << " passive " << passive << r.Err;
      EXPECT_EQ(PxTest::ReadFile(local), Pattern(size)) << size << " passive " << passive;
    }

  // A download cut short is continued with REST.
  const std::string partial = Dir.Path() + "/f300001";
  // The local name must equal the remote one, since -c looks for the file to continue under that
  // name. 123457 bytes are there, so 176544 remain to be fetched.
  PxTest::WriteFile(partial, Pattern(300001).substr(0, 123457));
  std::vector<std::string> resume = {"wget", "-q", "-T", "20", "-t", "1", "-c", "-P", Dir.Path()};
  resume.insert(resume.end(), login.begin(), login.end());
  resume.push_back(Url() + "f300001");
  PxTest::ProcessResult r = PxTest::RunProcess(resume);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(PxTest::ReadFile(partial), Pattern(300001));

  // A recursive fetch reads the LIST output to walk the tree.
  const std::string mirror = Dir.Path() + "/mirror";
  // -nH leaves out the folder named after the host, so the tree lands directly in mirror/sub.
  std::vector<std::string> tree = {"wget", "-q", "-T", "20", "-t", "1", "-r", "-nH", "-P", mirror};
  tree.insert(tree.end(), login.begin(), login.end());
  tree.push_back(Url() + "sub/");
  r = PxTest::RunProcess(tree);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(PxTest::ReadFile(mirror + "/sub/a b.txt"), "with a blank");
  EXPECT_EQ(PxTest::ReadFile(mirror + "/sub/deeper/z"), Pattern(5000));
}
