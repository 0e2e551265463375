// The POP3 server under load and faults: 500 sessions at once, 200 clients stalled inside a
// command dropped at the idle time-out while another is served, a client that never reads a
// large message freed at the time-out, every connection thread gone at stop; and concurrent
// sessions of the library's client over one shared mailbox (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PxLineClient.h"
#include "PxPOP3TestServer.h"
#include "PxTestData.h"
#include "Protocols/mail/PxPOP3.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "rtl/PxStreams.h"

namespace {

using namespace Praxo;
using PxTest::LineClient;
using PxTest::POP3TestServer;

const std::string User = std::string("USER ") + PxTest::Pop3User + "\r\n";
const std::string Pass = std::string("PASS ") + PxTest::Pop3Password + "\r\n";

std::vector<std::string> Small() {
  return {"Subject: a\r\n\r\nbody a\r\n", "Subject: b\r\n\r\n.\r\nbody b\r\n"};
}

TEST(POP3ServerLoad, FiveHundredSessionsAtOnceAndNoneLeftAtStop) {
  const int before = PxTest::ThreadCount();
  auto box = PxTest::MakeMailbox(Small());
  POP3TestServer server(box);
  server.Start();
  constexpr int Sessions = 500;
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < Sessions; ++i) {
    clients.push_back(std::make_unique<LineClient>("127.0.0.1", server.Port()));
    ASSERT_EQ(clients.back()->ReadLine(10000).substr(0, 3), "+OK") << i;
  }
  for (auto& c : clients) ASSERT_TRUE(c->Send(User + Pass + "STAT\r\n"));
  int served = 0;
  for (auto& c : clients) {
    c->ReadLine(10000);
    c->ReadLine(10000);
    if (c->ReadLine(10000) == "+OK 2 " + std::to_string(Small()[0].size() + Small()[1].size()))
      ++served;
  }
  EXPECT_EQ(served, Sessions);
  EXPECT_EQ(server.Server.Contexts().Count(), Sessions);
  EXPECT_GE(PxTest::ThreadCount(), before + Sessions);
  server.Server.SetActive(false);
  EXPECT_EQ(server.Server.Contexts().Count(), 0);
  EXPECT_TRUE(PxTest::WaitUntil([&] { return PxTest::ThreadCount() <= before; }))
      << PxTest::ThreadCount() << " threads, " << before << " before";
  for (auto& c : clients) EXPECT_TRUE(c->WaitClosed(5000));
}

TEST(POP3ServerLoad, StalledClientsAreDroppedAtTheIdleTimeout) {
  auto box = PxTest::MakeMailbox(Small());
  POP3TestServer server(box);
  server.Server.SetIdleTimeout(1500);
  server.Start();
  std::vector<std::unique_ptr<LineClient>> stalled;
  for (int i = 0; i < 200; ++i) {
    stalled.push_back(std::make_unique<LineClient>("127.0.0.1", server.Port()));
    stalled.back()->ReadLine();
    ASSERT_TRUE(stalled.back()->Send(i % 2 ? "USER ali" : User + "PA"));  // no line end
  }
  // Meanwhile a client is served at once.
  const auto start = std::chrono::steady_clock::now();
  TPxPOP3 pop3;
  pop3.SetHost("127.0.0.1");
  pop3.SetPort(server.Port());
  pop3.SetUsername(PxTest::Pop3User);
  pop3.SetPassword(PxTest::Pop3Password);
  pop3.Connect();
  EXPECT_EQ(pop3.CheckMessages(), 2);
  pop3.Disconnect();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  int closed = 0;
  for (auto& c : stalled) {
    // Those that sent a whole USER line first read its answer.
    std::string line = c->ReadLine(10000);
    if (line == "+OK Password required") line = c->ReadLine(10000);
    if (line == "<closed>") ++closed;
  }
  EXPECT_EQ(closed, 200);
  EXPECT_TRUE(PxTest::WaitUntil([&] { return server.Server.Contexts().Count() == 0; }));
}

TEST(POP3ServerLoad, AClientThatNeverReadsIsFreedAtTheTimeout) {
  std::string big = "Subject: big\r\n\r\n";
  const std::string line(998, 'x');
  while (big.size() < 32u * 1024 * 1024) big += line + "\r\n";
  auto box = PxTest::MakeMailbox({big});
  POP3TestServer server(box);
  server.Server.SetIdleTimeout(1500);
  server.Start();
  LineClient reader("127.0.0.1", server.Port());
  reader.ReadLine();
  ASSERT_TRUE(reader.Send(User + Pass + "RETR 1\r\n"));
  // Never read: the server's writes stall, and its thread gives up at the time-out.
  EXPECT_TRUE(PxTest::WaitUntil([&] { return server.Server.Contexts().Count() == 0; },
                                std::chrono::seconds(20)));
  // The server goes on serving.
  LineClient next("127.0.0.1", server.Port());
  EXPECT_EQ(next.ReadLine().substr(0, 3), "+OK");
  ASSERT_TRUE(next.Send("NOOP\r\n"));
  EXPECT_EQ(next.ReadLine(), "+OK NOOP");
}

// Sessions of the library's client on threads of their own, over one mailbox the server's
// connections share: listings, retrieval, TOP, RSET, QUIT.
TEST(POP3ServerLoad, ThreadedSessionsShareOneMailbox) {
  PxProtocolsPackage::Startup();
  std::vector<std::string> messages;
  for (int i = 0; i < 20; ++i)
    messages.push_back("Subject: m" + std::to_string(i) + "\r\n\r\n.\r\nline " + std::to_string(i) + "\r\n");
  auto box = PxTest::MakeMailbox(messages);
  POP3TestServer server(box);
  server.Start();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int round = 0; round < 5; ++round) {
          TPxPOP3 pop3;
          pop3.SetHost("127.0.0.1");
          pop3.SetPort(server.Port());
          pop3.SetReadTimeout(20000);
          pop3.SetUsername(PxTest::Pop3User);
          pop3.SetPassword(PxTest::Pop3Password);
          if (t % 2) pop3.SetAuthType(TPxPOP3AuthenticationType::patAPOP);
          pop3.Connect();
          TStringList list;
          pop3.List(list);
          const int n = 1 + (t + round) % 20;
          TStringStream raw;
          pop3.RetrieveRaw(n, raw);
          TStringList top;
          pop3.Top(n, top, 1);
          pop3.Reset();
          pop3.Disconnect();
          if (list.Count() == 20 && raw.DataString() == messages[std::size_t(n - 1)]) ++good;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, 40);
  std::lock_guard<std::mutex> guard(box->Lock);
  EXPECT_EQ(box->Messages.size(), 20u);
  EXPECT_EQ(box->Quits, 40);
}

}  // namespace
