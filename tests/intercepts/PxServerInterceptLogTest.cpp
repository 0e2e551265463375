#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/intercepts/PxServerInterceptLogEvent.h"
#include "Protocols/intercepts/PxServerInterceptLogFile.h"
#include "PxTestEchoServer.h"
#include "PxTestProcess.h"
#include "core/PxCustomTCPServer.h"
#include "core/PxIOHandler.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxTCPClient.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {
namespace {

using PxTest::EchoServer;

std::vector<std::string> SplitRecords(const std::string& text) {
  std::vector<std::string> records;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      records.push_back(text.substr(at));  // a record without its end: a broken log
      break;
    }
    records.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return records;
}

// The event sink over a real server: status, received and sent records of the connection,
// each prefixed with the peer's address and port, with line breaks made visible.
TEST(PxServerInterceptLog, EventRecordsOfAConnection) {
  TPxServerInterceptLogEvent log;
  log.SetLogTime(false);
  std::mutex lock;
  std::vector<std::string> records;
  log.OnLogString = [&](TPxBaseComponent* sender, const std::string& text) {
    EXPECT_EQ(sender, &log);
    std::lock_guard guard(lock);
    records.push_back(text);
  };
  EchoServer server;
  server.SetIntercept(&log);
  server.SetActive(true);
  std::uint16_t clientPort = 0;
  {
    TPxTCPClient client;
    client.SetReadTimeout(10000);
    client.Connect("127.0.0.1", server.Port());
    clientPort = client.Socket()->Binding()->Port();
    client.IOHandler()->WriteLn("hello log");
    EXPECT_EQ(client.IOHandler()->ReadLn(), "hello log");
    client.IOHandler()->WriteLn("bye");
    try {
      client.IOHandler()->ReadLn();
    } catch (const EPxConnClosedGracefully&) {
    }
    client.Disconnect(false);
  }
  server.SetActive(false);
  std::lock_guard guard(lock);
  const std::string id = "127.0.0.1:" + std::to_string(clientPort) + " ";
  ASSERT_GE(records.size(), 4u);
  for (const std::string& r : records) {
    EXPECT_EQ(r.rfind(id, 0), 0u) << r;
    EXPECT_EQ(r.substr(r.size() - 2), "\r\n") << r;
  }
  EXPECT_EQ(records.front().substr(id.size(), 5), "Stat ");
  std::string all;
  for (const std::string& r : records) all += r;
  EXPECT_NE(all.find(id + "Recv : hello log<CR><LF>\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find(id + "Sent : hello log<CR><LF>\r\n"), std::string::npos) << all;
}

// Many threads writing records at once: each comes out whole, none is lost.
TEST(PxServerInterceptLog, FileRecordsStayWholeUnderThreads) {
  PxTest::TempDir dir;
  TPxServerInterceptLogFile log;
  log.SetFilename(dir.File("server.log"));
  constexpr int kThreads = 8, kRecords = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int m = 0; m < kRecords; ++m)
        log.LogWriteString("thread " + std::to_string(t) + " record " + std::to_string(m) + " " +
                           std::string(std::size_t(50 + (m * 37) % 300), char('a' + t)) + "\r\n");
    });
  for (auto& th : threads) th.join();
  std::vector<std::string> records = SplitRecords(PxTest::ReadFile(dir.File("server.log")));
  ASSERT_EQ(records.size(), std::size_t(kThreads * kRecords));
  std::map<int, int> next;
  std::regex shape("thread (\\d) record (\\d+) ([a-h]+)");
  for (const std::string& r : records) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r, m, shape)) << r;
    int t = std::stoi(m[1]), k = std::stoi(m[2]);
    EXPECT_EQ(k, next[t]++) << r;
    EXPECT_EQ(m[3].str(), std::string(std::size_t(50 + (k * 37) % 300), char('a' + t)));
  }

  // Records of several connections at once through a real server, appended to the same file.
  EchoServer server;
  server.SetIntercept(&log);
  server.SetActive(true);
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int c = 0; c < 4; ++c)
    clients.emplace_back([&, c] {
      try {
        TPxTCPClient client;
        client.SetReadTimeout(10000);
        client.Connect("127.0.0.1", server.Port());
        for (int m = 0; m < 50; ++m) {
          std::string line = "client " + std::to_string(c) + " line " + std::to_string(m);
          client.IOHandler()->WriteLn(line);
          if (client.IOHandler()->ReadLn() != line) ++failures;
        }
        client.Disconnect(false);
      } catch (const std::exception&) {
        ++failures;
      }
    });
  for (auto& th : clients) th.join();
  server.SetActive(false);
  EXPECT_EQ(failures.load(), 0);
  records = SplitRecords(PxTest::ReadFile(dir.File("server.log")));
  std::regex record("127\\.0\\.0\\.1:\\d+ (Stat .*|Recv .*: .*|Sent .*: .*)");
  std::size_t ours = 0;
  for (std::size_t i = std::size_t(kThreads * kRecords); i < records.size(); ++i) {
    EXPECT_TRUE(std::regex_match(records[i], record)) << records[i];
    ++ours;
  }
  EXPECT_GE(ours, 4u * 100u);
}

// The default file is the program's name with ".log" in the current directory, opened by the
// first record only; empty texts write nothing; a record of a connection without a socket says
// "0.0.0.0:0"; a file that cannot be opened raises at each record and never crashes.
TEST(PxServerInterceptLog, DefaultFileLazyOpenAndErrors) {
  PxTest::TempDir dir;
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  struct Back {
    const char* Dir;
    ~Back() { (void)::chdir(Dir); }
  } back{cwd};
  {
    TPxServerInterceptLogFile log;
    log.SetLogTime(false);
    std::unique_ptr<TPxConnectionIntercept> logger = log.Accept(nullptr);
    log.LogWriteString("");
    EXPECT_NE(::access("test_intercepts.log", F_OK), 0) << "opened before the first record";
    TPxBytes data = {'a', '\r', '\n', 0xE9};
    logger->Send(data);
    EXPECT_EQ(log.Filename(), "test_intercepts.log");
    log.SetFilename("other.log");  // too late: the file is open
    logger->Receive(data);
  }
  const std::string first = "0.0.0.0:0 Sent : a<CR><LF>\xE9\r\n0.0.0.0:0 Recv : a<CR><LF>\xE9\r\n";
  EXPECT_EQ(PxTest::ReadFile(dir.File("test_intercepts.log")), first);
  {
    TPxServerInterceptLogFile log;  // a later run appends
    log.LogWriteString("x\r\n");
  }
  EXPECT_EQ(PxTest::ReadFile(dir.File("test_intercepts.log")), first + "x\r\n");

  TPxServerInterceptLogFile bad;
  bad.SetFilename(dir.File("no/such/folder/x.log"));
  EXPECT_THROW(bad.LogWriteString("one\r\n"), EFOpenError);
  EXPECT_THROW(bad.LogWriteString("two\r\n"), EFOpenError);
}

}  // namespace
}  // namespace Praxo
