/*
 * Checks an FSP client at three levels: single packets compared byte for byte with fsplib,
 * directory blocks parsed from hand-made bytes, and whole sessions over loopback against a
 * scripted server process. A session test starts an FspServer, points a TPxFSP at its port with
 * Connect, runs commands and then looks at both ends: what the client returned, and the files and
 * request log on the server's side. The scripted server is also driven by fsplib's own client, so
 * that client and server do not merely agree with each other.
 */
#include "Protocols/filetransfer/PxFSP.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "rtl/PxStreams.h"

extern "C" {
#include <fsplib.h>
}

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace Praxo;
using namespace PxTest;

namespace {

// The scripted FSP server (fsp_peer.py) serving a folder, and the log of the requests it took.
struct FspServer {
  explicit FspServer(const std::string& mode = "normal")
      : Root(Dir.File("root")),
        Process([&] {
          ::mkdir(Root.c_str(), 0777);
          return std::vector<std::string>{Python,
                                          std::string(PRAXO_TEST_SOURCE_DIR) +
                                              "/filetransfer/fsp_peer.py",
                                          Root, mode};
        }()) {
    // The peer's first output line is the port it listens on, so no fixed port is needed.
    // std::stoi throws when that line holds no number, which fails the test at construction.
    Port = static_cast<std::uint16_t>(std::stoi(Process.ReadLine()));
  }
  std::string File(const std::string& name) const { return Root + "/" + name; }
  std::vector<std::string> Log() const {
    // The log lies beside the served root, not in it, so it does not turn up in the directory
    // listings under test. A log that does not exist yet reads as no lines.
    std::ifstream in(Dir.File("fsp.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The order of these members matters. Root is built from Dir, and the initialiser of Process
  // creates Root and passes it to the peer. Destruction runs backwards, so Process goes before the
  // temporary folder it works in.
  TempDir Dir;
  std::string Root;
  BackgroundProcess Process;
  std::uint16_t Port = 0;
};

// Connecting puts no request in the server's log: the tests below count log lines from the first
// command on.
void Connect(TPxFSP& fsp, const FspServer& server) {
  fsp.SetHost("127.0.0.1");
  fsp.SetPort(server.Port);
  fsp.Connect();
}

// The arrival times (seconds) of the requests the server logged.
std::vector<double> Arrivals(const std::vector<std::string>& log) {
  std::vector<double> times;
  for (const auto& line : log) {
    // The last " at " is taken, so a path earlier in the line that holds the same text does no
    // harm; the + 4 skips those four characters.
    auto at = line.rfind(" at ");
    if (at != std::string::npos) times.push_back(std::stod(line.substr(at + 4)));
  }
  return times;
}

}  // namespace

TEST(PxFSPPacket, WritesTheBytesOfFsplibAndReadsThemBack) {
  struct Case {
    std::uint8_t Cmd;
    std::uint16_t Key, Sequence;
    std::uint32_t Position;
    std::string Data, Extra;
  };
  // The explicit lengths keep the zero bytes inside the strings: "/pub\0" with length 5 is sent
  // with its terminator. The upload case fills the 1012 bytes of payload with 0xFF and uses the
  // largest key, sequence and position, so a sign or carry mistake in the checksum or the byte
  // order would show.
  const Case cases[] = {
      {PxFSP::CC_VERSION, 0, 1, 0, "", ""},
      {PxFSP::CC_GET_DIR, 0x1234, 2, 1012, std::string("/pub\0", 5), "\x03\xF4"},
      {PxFSP::CC_UP_LOAD, 0xFFFF, 0xFFFF, 0xFFFFFFFF, std::string(1012, '\xFF'), ""},
      {PxFSP::CC_RENAME, 7, 300, 4, std::string("a\0", 2), std::string("b/c\0", 4)},
  };
  for (const auto& c : cases) {
    TPxFSPPacket ours;
    ours.Cmd = c.Cmd;
    ours.Key = c.Key;
    ours.Sequence = c.Sequence;
    ours.FilePosition = c.Position;
    ours.Data = Bytes(c.Data);
    ours.ExtraData = Bytes(c.Extra);
    const TPxBytes written = ours.WritePacket();

    FSP_PKT theirs{};
    theirs.cmd = c.Cmd;
    theirs.key = c.Key;
    theirs.seq = c.Sequence;
    theirs.pos = c.Position;
    theirs.len = static_cast<unsigned short>(c.Data.size());
    theirs.xlen = static_cast<unsigned short>(c.Extra.size());
    std::memcpy(theirs.buf, c.Data.data(), c.Data.size());
    std::memcpy(theirs.buf + c.Data.size(), c.Extra.data(), c.Extra.size());
    std::vector<std::uint8_t> space(FSP_MAXPACKET + 16);
    const std::size_t length = fsp_pkt_write(&theirs, space.data());
    // Fatal, because the steps below read back the bytes that were just compared.
    ASSERT_EQ(TPxBytes(space.begin(), space.begin() + static_cast<std::ptrdiff_t>(length)),
              written)
        << int(c.Cmd);

    TPxFSPPacket back;
    back.ReadPacket(written, written.size());
    ASSERT_TRUE(back.Valid);
    EXPECT_EQ(back.Key, c.Key);
    EXPECT_EQ(back.Sequence, c.Sequence);
    EXPECT_EQ(back.FilePosition, c.Position);
    EXPECT_EQ(Text(back.Data), c.Data);
    EXPECT_EQ(Text(back.ExtraData), c.Extra);
    // One flipped bit in the last byte must be enough for the packet to be refused. In the first
    // case, which has no data, that byte belongs to the 12-byte header; in the others it is
    // payload.
    TPxBytes corrupt = written;
    corrupt.back() ^= 0x40;
    back.ReadPacket(corrupt, corrupt.size());
    EXPECT_FALSE(back.Valid);
  }
}

TEST(PxFSPPacket, RefusesShortAndOverlongDatagrams) {
  TPxFSPPacket p;
  p.Cmd = PxFSP::CC_GET_FILE;
  p.Data = Bytes("abc");
  TPxBytes bytes = p.WritePacket();
  TPxFSPPacket read;
  // 11 bytes is one short of the 12-byte header. Below, the packet has 15 bytes, so 3 remain for
  // data and a length of 4 asks for one too many.
  read.ReadPacket(bytes, 11);
  EXPECT_FALSE(read.Valid);
  bytes[7] = 4;  // a data length beyond the bytes received minus 12
  read.ReadPacket(bytes, bytes.size());
  EXPECT_FALSE(read.Valid);
}

TEST(PxFSPListItems, ParsesDirectoryBlocksWithinTheirBounds) {
  // Builds one entry: four bytes of time, four of size (both high byte first), the type, then the
  // name. Types 1 to 3 get a closing zero, and zeros fill up to a multiple of 4: "a.txt" takes 9 +
  // 5 + 1 = 15 bytes and is padded to 16.
  auto entry = [](std::uint8_t type, const std::string& name) {
    std::string e = std::string("\x65\x53\xF1\x00", 4) + std::string("\x00\x00\x01\x00", 4) +
                    std::string(1, static_cast<char>(type)) + name;
    if (type == 1 || type == 2 || type == 3) e += '\0';
    while (e.size() % 4) e += '\0';
    return e;
  };
  struct Case {
    const char* Label;
    std::string Block;
    bool Ended;
    std::vector<std::string> Names;
  };
  // Ended is true just where an end entry was reached. The skip case puts 40 zeros after type 42,
  // which would read as end entries if parsing went on. The last case cuts the 12-byte entry "w"
  // to 11: the name is complete and kept, though the step to the next multiple of 4 lands beyond
  // the block.
  const Case cases[] = {
      {"file, directory, end", entry(1, "a.txt") + entry(2, "dir") + entry(0, ""), true,
       {"a.txt", "dir"}},
      {"a link is read past", entry(3, "ln\ntarget") + entry(1, "after") + entry(0, ""), true,
       {"after"}},
      {"a skip ends the block, its filler is not an end", entry(1, "x") + entry(42, "") +
       std::string(40, '\0'), false, {"x"}},
      {"the end entry in the last 9 bytes", entry(1, "y") + std::string("\0\0\0\0\0\0\0\0\0", 9), true,
       {"y"}},
      {"a name without its zero", entry(1, "z") + std::string(8, '\0') + "\x01noend", false, {"z"}},
      {"an unknown type", entry(7, "q") + entry(1, "never"), false, {}},
      {"fewer than 9 bytes", std::string(8, '\x01'), false, {}},
      {"the alignment after the last entry steps past the end", entry(1, "w").substr(0, 11), false,
       {"w"}},
  };
  for (const auto& c : cases) {
    TPxFSPListItems items;
    EXPECT_EQ(items.ParseEntries(Bytes(c.Block), c.Block.size()), c.Ended) << c.Label;
    std::vector<std::string> names;
    for (int i = 0; i < items.Count(); ++i) names.push_back(items.Items(i)->FileName);
    EXPECT_EQ(names, c.Names) << c.Label;
  }
  TPxFSPListItems items;
  const std::string one = entry(1, "sized");
  items.ParseEntries(Bytes(one), one.size());
  ASSERT_EQ(items.Count(), 1);
  // The size bytes 00 00 01 00 read high byte first give 256; in the other order they would give
  // 65536.
  EXPECT_EQ(items.Items(0)->Size, 256);
  EXPECT_EQ(PxGlobalProtocols::DateTimeToUnix(items.Items(0)->ModifiedDateGMT), 0x6553F100);
}

TEST(PxFSP, FakeServerIsReadByFsplibsClient) {
  FspServer server;
  WriteFile(server.File("hello.txt"), "hello from fsp");
  for (int i = 0; i < 60; ++i) WriteFile(server.File("file-with-a-long-name-" + std::to_string(i)), "x");
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();  // libfsplib keeps the address list it resolves the host into
#endif
  FSP_SESSION* session = fsp_open_session("127.0.0.1", server.Port, nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  ASSERT_NE(session, nullptr);
  FSP_DIR* dir = fsp_opendir(session, "/");
  ASSERT_NE(dir, nullptr);
  int entries = 0;
  while (struct dirent* entry = fsp_readdir(dir)) {
    (void)entry;
    ++entries;
  }
  fsp_closedir(dir);
  // The 60 files made in the loop and hello.txt.
  EXPECT_EQ(entries, 61);
  FSP_FILE* file = fsp_fopen(session, "hello.txt", "rb");
  ASSERT_NE(file, nullptr);
  // Zero-filled, so the 14 bytes read are a terminated string for the comparison below.
  char buffer[64] = {};
  EXPECT_EQ(fsp_fread(buffer, 1, sizeof buffer, file), 14u);
  fsp_fclose(file);
  EXPECT_STREQ(buffer, "hello from fsp");
  EXPECT_EQ(fsp_rename(session, "hello.txt", "renamed.txt"), 0);
  FSP_FILE* up = fsp_fopen(session, "up.txt", "wb");
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(fsp_fwrite("uploaded", 1, 8, up), 8u);
  EXPECT_EQ(fsp_fclose(up), 0);  // the upload and its CC_INSTALL
  EXPECT_EQ(fsp_install(session, "empty.txt", 0), 0);  // an install with nothing uploaded
  fsp_close_session(session);
  EXPECT_EQ(ReadFile(server.File("renamed.txt")), "hello from fsp");
  EXPECT_EQ(ReadFile(server.File("up.txt")), "uploaded");
  EXPECT_EQ(::access(server.File("empty.txt").c_str(), F_OK), 0);
}

TEST(PxFSP, RunsEveryOperationAgainstTheServer) {
  FspServer server;
  ::mkdir(server.File("pub").c_str(), 0777);
  // 5000 bytes do not fit one 1012-byte payload: at that size a transfer takes four full blocks
  // and one of 952.
  const std::string content = Text(RandomBytes(5000, 7));
  WriteFile(server.File("pub/data.bin"), content);
  for (int i = 0; i < 80; ++i)
    WriteFile(server.File("pub/entry-" + std::to_string(100 + i) + ".txt"), std::to_string(i));
  // The target is relative, so it resolves inside pub, next to the link.
  ASSERT_EQ(::symlink("data.bin", server.File("pub/link").c_str()), 0);
  TPxFSP fsp;
  Connect(fsp, server);

  fsp.Version();
  EXPECT_EQ(fsp.SystemDesc(), "fsp test server");
  EXPECT_TRUE(fsp.SystemServerLogs());
  EXPECT_TRUE(fsp.SystemAcceptsExtraData());
  EXPECT_FALSE(fsp.SystemReadOnly());
  EXPECT_EQ(fsp.ServerMaxPacketSize(), 1036);

  // 80 entries need several blocks; the link is read past and the entries after it kept.
  fsp.List("pub");
  // data.bin and the 80 entries; the link is not counted. The numbers run from 100 to 179, all
  // three digits, so text order is also number order and entry-179.txt comes last.
  ASSERT_EQ(fsp.DirectoryListing().Count(), 81);
  EXPECT_EQ(fsp.DirectoryListing().Items(0)->FileName, "data.bin");
  EXPECT_EQ(fsp.DirectoryListing().Items(0)->Size, 5000);
  EXPECT_EQ(fsp.DirectoryListing().Items(80)->FileName, "entry-179.txt");
  fsp.List("");
  ASSERT_EQ(fsp.DirectoryListing().Count(), 1);
  EXPECT_EQ(fsp.DirectoryListing().Items(0)->ItemType, TPxDirItemType::ditDirectory);

  fsp.GetStatInfo("pub/data.bin");
  EXPECT_EQ(fsp.StatInfo().Size, 5000);
  EXPECT_EQ(fsp.StatInfo().ItemType, TPxDirItemType::ditFile);
  EXPECT_THROW(fsp.GetStatInfo("pub/none"), EPxFSPFileNotFound);

  fsp.GetDirInfo("pub");
  EXPECT_EQ(fsp.DirInfo().ReadMe, "Welcome to pub");
  EXPECT_TRUE(fsp.DirInfo().OwnsDir);
  EXPECT_TRUE(fsp.DirInfo().CanAddFiles);
  EXPECT_TRUE(fsp.DirInfo().HasReadMe);
  EXPECT_TRUE(fsp.DirInfo().CanBeListed);
  EXPECT_FALSE(fsp.DirInfo().CanDeleteFiles);

  TMemoryStream got;
  fsp.Get("pub/data.bin", got);
  EXPECT_EQ(StreamText(got), content);
  // A resumed download continues at the stream's position.
  TMemoryStream part;
  Fill(part, content.substr(0, 3000));
  // The stream must stand at its end, 3000, before the resumed Get; the missing 2000 bytes are
  // then added behind the part already there.
  part.Seek(0, TSeekOrigin::soEnd);
  fsp.Get("pub/data.bin", part, true);
  EXPECT_EQ(StreamText(part), content);
  TempDir local;
  WriteFile(local.File("exists"), "old");
  // With the last argument false an existing local file is refused; with true, as in the next
  // call, its content is replaced.
  EXPECT_THROW(fsp.Get("pub/data.bin", local.File("exists"), false, false), EPxFSPFileAlreadyExists);
  fsp.Get("pub/data.bin", local.File("exists"), false, true);
  EXPECT_EQ(ReadFile(local.File("exists")), content);

  // Exactly twice the payload: two uploads, an empty read ends it, then the install.
  const std::string upload = Text(RandomBytes(2 * 1012, 9));
  TMemoryStream source;
  Fill(source, upload);
  fsp.Put(source, "pub/up.bin", PxGlobalProtocols::UnixDateTimeToDateTime(1700000000));
  EXPECT_EQ(ReadFile(server.File("pub/up.bin")), upload);
  struct stat status {};
  ASSERT_EQ(::stat(server.File("pub/up.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 1700000000);
  // A log line that begins "cmd 67 " adds "67 " to the string, so both the number and the order of
  // uploads and installs are compared. A third, empty upload would show as another 67.
  std::string commands;
  for (const auto& line : server.Log())
    if (line.rfind("cmd 67 ", 0) == 0 || line.rfind("cmd 68 ", 0) == 0) commands += line.substr(4, 3);
  EXPECT_EQ(commands, "67 67 68 ");

  fsp.Rename("pub/up.bin", "pub/moved.bin");
  EXPECT_EQ(ReadFile(server.File("pub/moved.bin")), upload);
  fsp.Delete("pub/moved.bin");
  EXPECT_NE(::access(server.File("pub/moved.bin").c_str(), F_OK), 0);
  fsp.MakeDir("pub/new");
  // The answer to MakeDir also refreshes DirInfo, without a GetDirInfo in between.
  EXPECT_EQ(fsp.DirInfo().ReadMe, "made");
  fsp.RemoveDir("pub/new");
  EXPECT_NE(::access(server.File("pub/new").c_str(), F_OK), 0);
  EXPECT_THROW(fsp.Delete("pub/none"), EPxFSPProtException);
  // The length of 3 keeps the zero in the middle of the name; such a name must raise an exception.
  EXPECT_THROW(fsp.Delete(std::string("a\0b", 3)), EPxFSPException);
  fsp.Disconnect();

  // Every request carried the key the answer before it handed out.
  for (const auto& line : server.Log()) EXPECT_NE(line.find("key ok"), std::string::npos) << line;
}

TEST(PxFSP, BacksOffWhileTheServerIsSilentAndIgnoresOtherSequences) {
  FspServer server("silent=3");
  TPxFSP fsp;
  Connect(fsp, server);
  fsp.GetDirInfo("/");
  const auto times = Arrivals(server.Log());
  // Three tries without an answer and the fourth that gets one.
  ASSERT_EQ(times.size(), 4u);
  // The gaps grow by a factor of 1.5: 1.340, then 2.010, then 3.015 seconds. The wide tolerance of
  // 0.25 allows for a busy machine and is still smaller than the step from one gap to the next.
  const double expected[] = {1.340, 2.010, 3.015};
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(times[i + 1] - times[i], expected[i] + 0.005, 0.25) << i;

  FspServer stale("wrongseq");
  TPxFSP other;
  Connect(other, stale);
  other.GetDirInfo("/");  // the stale answer is ignored, the request sent again
  EXPECT_EQ(other.DirInfo().ReadMe, "Welcome to /");
  // The request sent again reaches the server after its answer to the first has come; the server
  // logs it (and leaves it unanswered) on its own time.
  EXPECT_TRUE(WaitUntil([&] { return stale.Log().size() >= 2; }));
  EXPECT_EQ(stale.Log().size(), 2u);
}

TEST(PxFSPThread, AbortCmdFromAnotherThreadEndsTheCommand) {
  FspServer server("silent=1000");
  TPxFSP fsp;
  Connect(fsp, server);
  std::thread aborter([&] {
    // Long enough for GetDirInfo to be under way, and well inside its first wait of about 1.34
    // seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fsp.AbortCmd();
  });
  auto start = std::chrono::steady_clock::now();
  fsp.GetDirInfo("/");
  // Joined before any check and before fsp goes out of scope, as the thread refers to fsp and a
  // std::thread still joinable when destroyed ends the program.
  aborter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(PxFSP, DisconnectFacingSilenceReturns) {
  FspServer server("nobye");
  auto start = std::chrono::steady_clock::now();
  {
    // The inner scope puts the destructor inside the measured time.
    TPxFSP fsp;
    Connect(fsp, server);
    fsp.Version();
  }  // the destructor's CC_BYE goes unanswered
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const auto log = server.Log();
  // One CC_VERSION and one CC_BYE: the goodbye that gets no answer is not sent again.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].rfind("cmd 74 ", 0), 0u);
  TPxFSP fsp;
  EXPECT_THROW(fsp.SetClientMaxPacketSize(511), EPxFSPPacketTooSmall);
}
