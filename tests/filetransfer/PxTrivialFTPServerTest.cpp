/*
 * Runs the TFTP server on a loopback port and drives it with tftp-hpa, atftp, curl, a scripted
 * client and the library's own client. ServerUnderTest finishes the settings before it starts the
 * server, then collects the completion events, which may come from transfer threads, under a lock.
 * A test usually checks what the client saw first and then waits for the server's side, since a
 * client can be done before the server has reported the transfer. Tests that count threads or look
 * at all events first wait until no transfer is active.
 */
#include "Protocols/filetransfer/PxTrivialFTPServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/filetransfer/PxTrivialFTP.h"
#include "PxTFTPTestPeers.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "rtl/PxStreams.h"

using namespace Praxo;
using namespace PxTest;

namespace {

// The server under test on a free port of 127.0.0.1, serving a temporary root folder and keeping
// the completion events it fired.
class ServerUnderTest {
  // Before the server: its threads report here until it has stopped.
  std::mutex FLock;
  // One entry for each completion event, such as "write ok" or "read failed", in the order they
  // fired. Guarded by FLock.
  std::vector<std::string> FResults;

 public:
  /// setup sets what a test needs before the server starts: its threads read the settings and
  /// events unlocked once it runs.
  explicit ServerUnderTest(bool threadedEvent = true,
                           const std::function<void(TPxTrivialFTPServer&)>& setup = {}) {
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    TPxSocketHandle& binding = Server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetPort(0);
    Server.SetDefaultPort(0);
    Server.SetRootFolder(Root.Path());
    Server.SetThreadedEvent(threadedEvent);
    // The handler keeps a pointer to this object, which therefore has to stay where it was built;
    // the mutex already rules out a copy or a move.
    Server.OnTransferComplete = [this](TPxTrivialFTPServer*, bool success, const TPeerInfo&,
                                       TStream*&, bool write) {
      std::lock_guard lock(FLock);
      FResults.push_back(std::string(write ? "write " : "read ") + (success ? "ok" : "failed"));
    };
    // Runs after the settings above, so a test can replace them, and before SetActive.
    if (setup) setup(Server);
    Server.SetActive(true);
    // Read back after the start, because the binding holds 0 until the socket is bound.
    Port = Server.Bindings()[0].Port();
  }
  // Returns a copy made under the lock, so that a caller can go through it while further events
  // arrive.
  std::vector<std::string> Results() {
    std::lock_guard lock(FLock);
    return FResults;
  }
  /// Waits for the number of completion events; the results then.
  std::vector<std::string> WaitResults(std::size_t count, int seconds = 10) {
    // A timeout is not reported here: the caller gets the events so far, and its comparison then
    // shows which are missing. More events than asked for are returned too.
    WaitUntil([&] { return Results().size() >= count; }, std::chrono::seconds(seconds));
    return Results();
  }

  // Declared before the server and so destroyed after it: the folder is still there while the last
  // transfers end.
  TempDir Root;
  TPxTrivialFTPServer Server;
  std::uint16_t Port = 0;
};

std::string Content(std::size_t size, std::uint32_t seed) {
  return Text(RandomBytes(size, seed));
}

// Counts the threads of the whole process, not just the server's. "Threads:" has 8 characters, and
// stoi skips the blank space after it. Without such a line the result is -1.
int ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

}  // namespace

TEST(PxTrivialFTPServer, ServesTftpHpaAtftpAndCurlByteExactBothWays) {
  ServerUnderTest s;
  TempDir local;
  const std::string port = std::to_string(s.Port);
  // 513 bytes are a full block and one byte at the default block size of 512, but a single short
  // block at 1428. 3000000 bytes take 5859 full blocks of 512 and a last one of 192, still far
  // below the limit of 65535 blocks.
  for (std::size_t size : {std::size_t{0}, std::size_t{513}, std::size_t{3000000}}) {
    const std::string content = Content(size, static_cast<std::uint32_t>(size));
    const std::string name = "f" + std::to_string(size);
    WriteFile(s.Root.File(name), content);
    WriteFile(local.File(name), content);
    struct Run {
      const char* Label;
      std::vector<std::string> Get;  // fetches name into local "got"
      std::vector<std::string> Put;  // sends local name as "up"
    };
    const std::string got = local.File("got"), src = local.File(name);
    // Each client fetches into the same local file and sends to the same remote name. tftp-hpa
    // keeps the default block size, while atftp and curl negotiate 1428.
    const Run runs[] = {
        {"tftp-hpa",
         {"tftp", "-m", "binary", "127.0.0.1", port, "-c", "get", name, got},
         {"tftp", "-m", "binary", "127.0.0.1", port, "-c", "put", src, "up"}},
        {"atftp",
         {"atftp", "--option", "blksize 1428", "--option", "tsize 0", "-g", "-r", name, "-l", got,
          "127.0.0.1", port},
         {"atftp", "--option", "blksize 1428", "--option", "tsize 0", "-p", "-r", "up", "-l", src,
          "127.0.0.1", port}},
        {"curl",
         {"curl", "-sS", "--tftp-blksize", "1428", "-o", got, "tftp://127.0.0.1:" + port + "/" + name},
         {"curl", "-sS", "--tftp-blksize", "1428", "-T", src, "tftp://127.0.0.1:" + port + "/up"}},
    };
    for (const auto& run : runs) {
      // curl 7.88 fails every empty TFTP download ("getpeername() failed"), from any server.
      if (size == 0 && std::string(run.Label) == "curl") continue;
      const std::string label = std::string(run.Label) + " " + std::to_string(size);
      ::unlink(got.c_str());
      ::unlink(s.Root.File("up").c_str());
      // Both result files have just been removed. One left by the previous client has the same
      // content and would make a failed transfer look right.
      auto fetched = RunProcess(run.Get);
      EXPECT_EQ(fetched.ExitCode, 0) << label << fetched.Err;
      // Comparing inside EXPECT_TRUE keeps up to 3 MB of binary data out of a failure message.
      EXPECT_TRUE(ReadFile(got) == content) << label;
      auto sent = RunProcess(run.Put);
      EXPECT_EQ(sent.ExitCode, 0) << label << sent.Err;
      // The exit of the client shows just that its own side is done, so the file on the server is
      // polled for its final content.
      EXPECT_TRUE(WaitUntil([&] { return ReadFile(s.Root.File("up")) == content; },
                            std::chrono::seconds(5)))
          << label << ": " << ReadFile(s.Root.File("up")).size() << " bytes";
    }
  }
  // Lets the transfer threads finish first, so that the loop below also sees the events of the
  // last ones.
  EXPECT_TRUE(WaitUntil([&] { return s.Server.ActiveThreads() == 0; }));
  for (const auto& result : s.Results()) EXPECT_TRUE(result.ends_with(" ok")) << result;
}

TEST(PxTrivialFTPServer, AnswersTheEdgeCasesOfRequests) {
  ServerUnderTest s(true, [](TPxTrivialFTPServer& server) {
    // Refuses by name. No file called "secret" exists, yet the expected answer is "denied" and not
    // "cannot open", so the handler has to be asked before the file is opened.
    server.OnReadFile = [](TPxTrivialFTPServer*, std::string& name, const TPeerInfo&, bool& grant,
                           TStream*&, bool&) {
      if (name == "secret") grant = false;
    };
  });
  WriteFile(s.Root.File("file.bin"), std::string(3000, 'z'));
  // Expected is the start of the result line, because some answers go on with the client's port,
  // which changes from run to run.
  struct Case {
    const char* Scenario;
    std::vector<std::string> Args;
    std::string Expected;
  };
  const std::string port = std::to_string(s.Port);
  // A refused option gets error 8: 7 is below the smallest block size of 8, and a read may send
  // tsize 0 but not 5. In the first write the announced size is the limit: block 1 brings 512
  // bytes, block 2 would make 1024, and so the file stops at 1000. The other two writes send 1022
  // bytes, a full block and a short one of 510, and get an acknowledgement for each.
  const std::vector<Case> cases = {
      {"rrq", {"file.bin"}, "data 1 512"},
      {"rrq", {"file.bin", "blksize=1024"}, "oack blksize 1024 | data 1 1024"},
      {"rrq", {"file.bin", "tsize=0"}, "oack tsize 3000 | data 1 512"},
      {"rrq", {"file.bin", "tsize=5"}, "error 8 Unsupported value \"5\" for option: \"tsize\""},
      {"rrq", {"file.bin", "blksize=7"}, "error 8 Unsupported value \"7\" for option: \"blksize\""},
      {"rrq", {"file.bin", "windowsize=4"}, "data 1 512"},  // other options are ignored
      {"mode", {"file.bin", "mail"}, "error 4 Unsupported transfer mode: \"mail\""},
      {"mode", {"file.bin", "NetAscii"}, "data 1 512"},
      {"rrq", {"secret"}, "error 2 Access to secret denied"},
      {"rrq", {"missing"}, "error 1 Cannot open file \"missing\". No such file or directory"},
      {"raw", {"0009"}, "error 4 Unexpected operation from 127.0.0.1:"},
      {"raw", {"00016e6f7a65726f"}, "error 4 Unexpected operation from 127.0.0.1:"},
      {"raw", {"0005000162616400"}, "nothing"},  // an ERROR is never answered
      {"wrq", {"w1000", "1200", "tsize=1000"},
       "oack tsize 1000 | ack 1 0 | error 3 Unable to complete write request, progress halted at "
       "1000 bytes"},
      {"wrq", {"w510", "1022"}, "ack 0 0 | ack 1 0 | ack 2 0"},
      // A write shorter than its announced size: the file holds what came, no padding.
      {"wrq", {"wshort", "1022", "tsize=4000"}, "oack tsize 4000 | ack 1 0 | ack 2 0"},
  };
  for (const auto& c : cases) {
    const std::string result = RunTftpClientScript(c.Scenario, s.Port, c.Args);
    EXPECT_TRUE(result.starts_with(c.Expected)) << c.Scenario << " " << c.Args[0] << ": " << result;
  }
  // The sizes on disk match the answers: the first file was cut at its announced 1000 bytes, and
  // the other two hold what was sent, even where 4000 were announced.
  EXPECT_EQ(ReadFile(s.Root.File("w1000")).size(), 1000u);
  EXPECT_EQ(ReadFile(s.Root.File("w510")).size(), 1022u);
  EXPECT_EQ(ReadFile(s.Root.File("wshort")).size(), 1022u);
  // The write of 1022 bytes ends with its short block: acknowledged, then a success.
  // (the reads above that take DATA 1 and go away fail after three sends).
  EXPECT_TRUE(WaitUntil([&] { return s.Server.ActiveThreads() == 0; }));
  const auto results = s.Results();
  EXPECT_EQ(std::count(results.begin(), results.end(), "write ok"), 3);
}

TEST(PxTrivialFTPServer, TellsTheWriterOfAFailedWriteAndNeverAcknowledgesItsLastBlock) {
  // 1022 bytes in blocks of 512 and 510 into a stream that takes 300 or 600 bytes. A full block
  // may be acknowledged before it is written; the last one is acknowledged only once it is
  // written, so a failing write never ends the writer's transfer as a success.
  std::atomic<std::int64_t> room = 0;
  // The handler reads room on a server thread while the test sets it, hence the atomic. It is
  // captured by reference, so one server serves both values.
  ServerUnderTest s(true, [&room](TPxTrivialFTPServer& server) {
    server.OnWriteFile = [&room](TPxTrivialFTPServer*, std::string&, const TPeerInfo&, bool&,
                                 TStream*& stream, bool& freeStream) {
      // The handler supplies the target itself, so no file is written. With freeStream set, the
      // server deletes the stream after the transfer.
      stream = new TFullStream(room);
      freeStream = true;
    };
  });
  // TFullStream takes a block whole or not at all. With 300 bytes of room the first block of 512
  // already fails and the count stays 0. With 600 the first block fits, and the second would make
  // 1022, so the count stops at 512. In both runs the error takes the place of the acknowledgement
  // of block 2.
  for (std::int64_t r : {300, 600}) {
    room = r;
    EXPECT_EQ(RunTftpClientScript("wrq", s.Port, {"full.bin", "1022"}),
              "ack 0 0 | ack 1 0 | error 3 Unable to complete write request, progress halted at " +
                  std::to_string(r < 512 ? 0 : 512) + " bytes")
        << r;
  }
  EXPECT_EQ(s.WaitResults(2), (std::vector<std::string>{"write failed", "write failed"}));
}

// TFTP numbers its blocks with 16 bits, so 65535 is the highest. With blocks of 8 bytes that is
// 65535 * 8 = 524280 bytes, the count in the error message and the size of the file that is read.
TEST(PxTrivialFTPServer, EndsTransfersAtTheLastBlockNumber) {
  ServerUnderTest s;
  // A write of more than 65535 full blocks fails after block 65535; nothing reports success.
  EXPECT_EQ(RunTftpClientScript("wrq65536", s.Port, {"big.bin"}),
            "block 65535 error 3 Unable to complete write request, progress halted at 524280 "
            "bytes");
  EXPECT_EQ(s.WaitResults(1), std::vector<std::string>{"write failed"});
  // A read of exactly 65535 full blocks would need an empty block 65536.
  WriteFile(s.Root.File("full.bin"), std::string(65535 * 8, 'f'));
  EXPECT_EQ(RunTftpClientScript("rrq65536", s.Port, {"full.bin"}), "after 65535 blocks: error 3 ");
  // The events are kept in order, so the last one belongs to the read.
  EXPECT_EQ(s.WaitResults(2).back(), "read failed");
}

// Covers a lost last packet in both directions, and then a reader that never answers again.
TEST(PxTrivialFTPServer, ResendsALostLastBlockAndSucceedsOnlyOnItsAck) {
  ServerUnderTest s;
  WriteFile(s.Root.File("r.bin"), std::string(700, 'r'));
  // 700 bytes are a block of 512 and a last one of 188, which must be sent a second time when its
  // acknowledgement stays away.
  EXPECT_EQ(RunTftpClientScript("lossyread", s.Port, {"r.bin"}), "last block copies 2");
  // The repeated block must not add a second event: the transfer is reported once.
  EXPECT_EQ(s.WaitResults(1), std::vector<std::string>{"read ok"});
  // The writer sends its last block again, as it would after losing the acknowledgement. The
  // server has to acknowledge it once more, and the file below shows that the repeat was not
  // written twice.
  EXPECT_EQ(RunTftpClientScript("lossywrite", s.Port, {"w.bin"}), "repeat answered ack 2 0");
  EXPECT_EQ(s.WaitResults(2).back(), "write ok");
  EXPECT_EQ(ReadFile(s.Root.File("w.bin")), std::string(512, 'q') + "tail");
  // A reader that goes silent after DATA 1: three sends, then failure.
  EXPECT_EQ(RunTftpClientScript("stall", s.Port, {"r.bin"}), "data 1 512");
  // Waits longer than the default, because the server lets its timeout pass after each of the
  // three sends before it gives up.
  EXPECT_EQ(s.WaitResults(3, 15).back(), "read failed");
}

TEST(PxTrivialFTPServer, AnswersOtherTransferIDsWithError5AndGoesOn) {
  ServerUnderTest s;
  WriteFile(s.Root.File("t.bin"), std::string(600, 't'));
  // Packets from other ports are each answered with an error while the real transfer goes on. 600
  // bytes leave 88 for block 2, which still arrives.
  EXPECT_EQ(RunTftpClientScript("tid", s.Port, {"t.bin"}),
            "error 5 Unknown transfer ID | error 5 Unknown transfer ID | data 2 88");
  EXPECT_EQ(s.WaitResults(1), std::vector<std::string>{"read ok"});
}

TEST(PxTrivialFTPServer, NeverReadsOrWritesOutsideItsRootFolder) {
  TempDir outside;
  ServerUnderTest s;
  WriteFile(outside.File("secret.txt"), "secret");
  WriteFile(s.Root.File("inside.txt"), "inside");
  ASSERT_EQ(::symlink(outside.File("secret.txt").c_str(), s.Root.File("out").c_str()), 0);
  ASSERT_EQ(::symlink("inside.txt", s.Root.File("in").c_str()), 0);
  // Opening a pipe for reading could block until a writer came, so the server has to refuse it by
  // its type.
  ASSERT_EQ(::mkfifo(s.Root.File("pipe").c_str(), 0666), 0);
  ASSERT_EQ(::mkdir(s.Root.File("sub").c_str(), 0777), 0);
  struct Case {
    const char* Name;
    const char* Expected;  // the content, or the class of the error
  };
  // ".." can't climb above the root: "sub/../../inside.txt" ends at inside.txt in the root, and
  // "../../etc/passwd" looks for etc/passwd below the root, which does not exist. The link "out"
  // is refused because its target lies outside, while "in" stays inside and is followed. "sub" and
  // ".." both end at a folder.
  const Case reads[] = {
      {"../../etc/passwd", "EPxTFTPFileNotFound"},
      {"/etc/passwd", "EPxTFTPFileNotFound"},
      {"a/../../x", "EPxTFTPFileNotFound"},
      {"out", "EPxTFTPAccessViolation"},
      {"pipe", "EPxTFTPAccessViolation"},
      {"sub", "EPxTFTPAccessViolation"},
      {"..", "EPxTFTPAccessViolation"},
      {"in", "inside"},
      {"/inside.txt", "inside"},
      {"sub/../../inside.txt", "inside"},
  };
  for (const auto& c : reads) {
    TPxTrivialFTP client;
    client.SetHost("127.0.0.1");
    client.SetPort(s.Port);
    TMemoryStream got;
    // One field serves both outcomes: the content is compared if Get returns, the class name if it
    // throws. A success in place of an error therefore fails too, and the other way round.
    try {
      client.Get(c.Name, got);
      EXPECT_EQ(StreamText(got), c.Expected) << c.Name;
    } catch (const EPxTFTPException& e) {
      EXPECT_STREQ(e.ClassName(), c.Expected) << c.Name << ": " << e.Message();
    }
  }
  // An empty Expected stands for success: "../written.txt" is accepted but has to land in the root
  // itself.
  const Case writes[] = {
      {"../written.txt", ""},
      {"out", "EPxTFTPAccessViolation"},
      {"pipe", "EPxTFTPAccessViolation"},
      {"sub", "EPxTFTPAccessViolation"},
  };
  for (const auto& c : writes) {
    TPxTrivialFTP client;
    client.SetHost("127.0.0.1");
    client.SetPort(s.Port);
    TMemoryStream data;
    Fill(data, std::string("overwritten"));
    try {
      client.Put(data, c.Name);
      // Reached when Put did not throw, so it fails for each name that should have been refused.
      EXPECT_STREQ("", c.Expected) << c.Name;
    } catch (const EPxTFTPException& e) {
      EXPECT_STREQ(e.ClassName(), c.Expected) << c.Name << ": " << e.Message();
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(s.Root.File("written.txt")) == "overwritten"; }));
  // The other temporary folder must not have received the file, and the target of the link must
  // keep its content.
  EXPECT_EQ(::access(outside.File("written.txt").c_str(), F_OK), -1);
  EXPECT_EQ(ReadFile(outside.File("secret.txt")), "secret");
}

TEST(PxTrivialFTPServer, RefusesRequestsBeyondTheTransferCap) {
  // A cap of 2 lets the test fill the server with two stalled reads.
  ServerUnderTest s(true, [](TPxTrivialFTPServer& server) { server.SetMaxTransfers(2); });
  WriteFile(s.Root.File("c.bin"), std::string(2000, 'c'));
  EXPECT_EQ(RunTftpClientScript("stallmany", s.Port, {"c.bin", "2"}), "started 2");
  // The refusal has to happen while both places are taken, so they are counted first.
  EXPECT_EQ(s.Server.ActiveThreads(), 2u);
  EXPECT_EQ(RunTftpClientScript("rrq", s.Port, {"c.bin"}), "error 0 Too many transfers in progress");
  // The stalled reads end when the server stops resending, which takes several seconds. The same
  // request is then accepted, so finished transfers give their places back.
  EXPECT_TRUE(WaitUntil([&] { return s.Server.ActiveThreads() == 0; }, std::chrono::seconds(15)));
  EXPECT_EQ(RunTftpClientScript("rrq", s.Port, {"c.bin"}), "data 1 512");
}

TEST(PxTrivialFTPServer, ServesManyAtOnceAndStartsNoThreadForRefusals) {
  ServerUnderTest s;
  // 1 MiB at 1428 bytes a block is 734 full blocks and a last one of 424, so the 64 transfers have
  // time to overlap.
  const std::string content = Content(1 << 20, 64);
  WriteFile(s.Root.File("shared.bin"), content);
  TempDir local;
  std::vector<std::thread> clients;
  std::atomic<int> exact{0};
  for (int i = 0; i < 64; ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs. The
    // threads just count exact copies in an atomic, and the check is made after they are joined.
    clients.emplace_back([&, i] {
      const std::string out = local.File("out" + std::to_string(i));
      auto r = RunProcess({"curl", "-sS", "--tftp-blksize", "1428", "-o", out,
                           "tftp://127.0.0.1:" + std::to_string(s.Port) + "/shared.bin"});
      if (r.ExitCode == 0 && ReadFile(out) == content) ++exact;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(exact.load(), 64);
  // The thread count taken next is the baseline and would be too high with transfers still ending.
  ASSERT_TRUE(WaitUntil([&] { return s.Server.ActiveThreads() == 0; }));
  const int threads = ProcessThreads();
  // A missing file is refused without a transfer, so 10000 such requests must leave no active
  // transfer and no more threads than before.
  EXPECT_EQ(RunTftpClientScript("missing", s.Port, {"nothing.bin", "10000"}), "errors 10000");
  EXPECT_EQ(s.Server.ActiveThreads(), 0u);
  EXPECT_LE(ProcessThreads(), threads);
}

// Stops the server in the middle of 32 transfers, once with events fired from the transfer threads
// and once without.
TEST(PxTrivialFTPServerThread, StopsEveryTransferThreadInBothEventModes) {
  for (bool threaded : {true, false}) {
    // On the heap, so that each mode gets a new server, and the old one is destroyed before the
    // next pass.
    auto s = std::make_unique<ServerUnderTest>(threaded);
    WriteFile(s->Root.File("m.bin"), std::string(5000, 'm'));
    EXPECT_EQ(RunTftpClientScript("stallmany", s->Port, {"m.bin", "32"}), "started 32");
    EXPECT_EQ(s->Server.ActiveThreads(), 32u);
    s->Server.SetActive(false);  // mid-transfer: every thread ends and is joined
    EXPECT_EQ(s->Server.ActiveThreads(), 0u);
    // Read without waiting: when SetActive(false) returns, the events of the 32 broken reads must
    // already have been delivered, in both modes.
    const auto results = s->Results();
    EXPECT_EQ(results.size(), 32u);
    for (const auto& result : results) EXPECT_EQ(result, "read failed");
    s.reset();
  }
}
