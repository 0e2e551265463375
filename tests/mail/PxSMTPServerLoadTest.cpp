// The SMTP server with the library's own client (pipelined and not), the writes a pipelined group
// costs, concurrent sessions (also under ThreadSanitizer: *Thread*), clients that stall or never
// read, and the threads left after stop.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PxSMTPServerFixture.h"
#include "Protocols/mail/PxSMTP.h"
#include "Protocols/message/PxMessage.h"
#include "core/PxIntercept.h"
#include "core/PxServerIntercept.h"

namespace {

using namespace Praxo;
using PxTest::LineClient;
using PxTest::ReadReply;
using PxTest::SMTPTestServer;

// Counts the writes of every connection of the server.
class WriteCounter : public TPxConnectionIntercept {
 public:
  explicit WriteCounter(std::atomic<int>& writes) : FWrites(writes) {}
  void Send(TPxBytes& buffer) override {
    ++FWrites;
    TPxConnectionIntercept::Send(buffer);
  }

 private:
  std::atomic<int>& FWrites;
};
class CountingIntercept : public TPxServerIntercept {
 public:
  std::atomic<int> Writes{0};
  std::unique_ptr<TPxConnectionIntercept> Accept(TPxTCPConnection*) override {
    return std::make_unique<WriteCounter>(Writes);
  }
};

void SendMessages(std::uint16_t port, bool pipelined, int count, const std::string& tag) {
  TPxSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(port);
  smtp.SetReadTimeout(20000);
  smtp.SetPipeLine(pipelined);
  smtp.Connect();
  for (int i = 0; i < count; ++i) {
    TPxMessage message;
    message.From().SetText("ann@example.org");
    message.Recipients().SetEMailAddresses("bob@example.org, carl@example.org");
    message.SetSubject(tag + " " + std::to_string(i));
    message.Body().Add("line of " + tag);
    message.Body().Add(".dot line");
    smtp.Send(message);
  }
  smtp.Disconnect();
}

TEST(SMTPServerClients, LibraryClientPipelinedAndNot) {
  SMTPTestServer t;
  t.Server.SetAllowPipelining(true);
  t.Start();
  SendMessages(t.Port(), false, 2, "plain");
  SendMessages(t.Port(), true, 2, "piped");
  std::vector<PxTest::SMTPReceived> got = t.Received();
  ASSERT_EQ(got.size(), 4u);
  for (const auto& r : got) {
    EXPECT_EQ(r.Recipients, (std::vector<std::string>{"bob@example.org", "carl@example.org"}));
    EXPECT_NE(r.Data.find("\r\n\r\nline of "), std::string::npos) << r.Data;
    EXPECT_NE(r.Data.find("\r\n.dot line\r\n"), std::string::npos) << r.Data;
  }
}

// The replies of MAIL and both RCPT leave in one write when the client pipelines them.
TEST(SMTPServerClients, PipelinedRepliesLeaveBatched) {
  SMTPTestServer t;
  CountingIntercept counter;
  t.Server.SetIntercept(&counter);
  t.Start();
  LineClient c("127.0.0.1", t.Port());
  ReadReply(c);
  ASSERT_TRUE(c.Send("EHLO c\r\n"));
  ReadReply(c);
  int before = counter.Writes;
  ASSERT_TRUE(c.Send("MAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\n"
                     "RCPT TO:<c@example.org>\r\nDATA\r\n"));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadReply(c).substr(0, 1), i < 3 ? "2" : "3");
  // One write for the three batched replies, one for the 354.
  EXPECT_EQ(counter.Writes - before, 2);
  ASSERT_TRUE(c.Send("x\r\n.\r\nQUIT\r\n"));
  EXPECT_EQ(ReadReply(c), "250 Ok");
  EXPECT_EQ(ReadReply(c), "221 Signing Off");
  t.Server.SetActive(false);
  t.Server.SetIntercept(nullptr);
}

// Sessions at once, each a raw client that pipelines its transactions (the clients share no
// library code, so that what runs concurrently is the server alone).
TEST(SMTPServerThread, ConcurrentSessions) {
  SMTPTestServer t;
  t.Server.SetAllowPipelining(true);
  t.Start();
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      LineClient c("127.0.0.1", t.Port());
      ReadReply(c);
      c.Send("EHLO c" + std::to_string(i) + "\r\n");
      ReadReply(c);
      for (int m = 0; m < 10; ++m) {
        c.Send("MAIL FROM:<a" + std::to_string(i) + "@example.org>\r\nRCPT TO:<b@example.org>\r\n"
               "DATA\r\n");
        bool ok = ReadReply(c).rfind("250", 0) == 0 && ReadReply(c).rfind("250", 0) == 0 &&
                  ReadReply(c).rfind("354", 0) == 0;
        c.Send("Subject: " + std::to_string(m) + "\r\n\r\nbody\r\n.\r\n");
        if (ok && ReadReply(c) == "250 Ok") ++good;
      }
      c.Send("QUIT\r\n");
      ReadReply(c);
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(good.load(), 80);
  EXPECT_EQ(t.Received().size(), 80u);
}

// 300 clients that connect and say nothing are dropped at the idle time-out; one that sends
// without reading frees its thread at the write time-out; every thread ends at stop.
TEST(SMTPServerClients, StalledAndNonReadingClientsAreDropped) {
  int threadsBefore = PxTest::ThreadCount();
  {
    SMTPTestServer t;
    t.Server.SetIdleTimeout(1000);
    t.Start();
    std::vector<std::unique_ptr<LineClient>> stalled;
    for (int i = 0; i < 300; ++i) stalled.push_back(std::make_unique<LineClient>("127.0.0.1", t.Port()));
    EXPECT_TRUE(PxTest::WaitUntil([&] { return t.Server.Contexts().Count() == 0; },
                                  std::chrono::seconds(20)));
    int closed = 0;
    for (auto& s : stalled) closed += s->WaitClosed(1000) ? 1 : 0;
    EXPECT_EQ(closed, 300);

    LineClient deaf("127.0.0.1", t.Port());
    std::string flood;
    for (int i = 0; i < 2000; ++i) flood += "NOOP " + std::string(200, 'n') + "\r\n";
    // Replies pile up unread until the server's write blocks and times out.
    for (int i = 0; i < 200 && deaf.Send(flood); ++i) {
      if (t.Server.Contexts().Count() == 0) break;
    }
    EXPECT_TRUE(PxTest::WaitUntil([&] { return t.Server.Contexts().Count() == 0; },
                                  std::chrono::seconds(20)));
  }
  EXPECT_TRUE(PxTest::WaitUntil([&] { return PxTest::ThreadCount() <= threadsBefore; }))
      << PxTest::ThreadCount() << " threads, " << threadsBefore << " before";
}

}  // namespace
