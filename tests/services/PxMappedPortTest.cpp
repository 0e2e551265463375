// The TCP and UDP port mappers: curl through the TCP mapper (spliced, and copied through the
// data events), the events and closes, and datagrams mapped to a target of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "Protocols/services/PxMappedPortTCP.h"
#include "Protocols/services/PxMappedPortUDP.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "RelayTestUtil.h"

using namespace Praxo;
using RelayTest::Socket;

namespace {

// Runs the mappers on loopback and checks them from both ends, the test playing the client and, in
// most cases, the target too. A case sets the mapped host and port first, then calls
// StartOnLoopback, whose returned port the client connects to. Handlers report through atomics,
// which the test reads after waiting on a counter, on bytes or on a close. The curl case takes its
// target from the file peer shared by the suite. The UDP case pairs AskMapper, which sends one
// datagram, with UdpTarget, which counts and answers it on its own thread.
class MappedPortTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Files = new RelayTest::FilePeer(); }
  static void TearDownTestSuite() {
    delete Files;
    Files = nullptr;
  }
  static RelayTest::FilePeer* Files;
};

RelayTest::FilePeer* MappedPortTest::Files = nullptr;

TEST_F(MappedPortTest, CurlThroughTheMapperIsByteExactSplicedAndThroughTheDataEvents) {
  // The same download runs without and with data handlers, so both ways of moving the bytes must
  // give the same file.
  for (bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "data events assigned" : "no data events");
    TPxMappedPortTCP mapper;
    mapper.SetMappedHost("127.0.0.1");
    mapper.SetMappedPort(Files->Port());
    std::atomic<std::size_t> in{0};
    std::atomic<std::size_t> out{0};
    if (watched) {
      // OnExecute sees what the client sent, OnOutboundData below what the target sent back.
      mapper.OnExecute = [&](TPxContext* c) {
        in += static_cast<TPxMappedPortContext*>(c)->NetData().size();
      };
      mapper.OnOutboundData = [&](TPxContext* c) {
        out += static_cast<TPxMappedPortContext*>(c)->NetData().size();
      };
    }
    const std::uint16_t port = RelayTest::StartOnLoopback(mapper);
    PxTest::TempDir dir;
    const PxTest::ProcessResult r = PxTest::RunProcess(
        {"curl", "-sS", "-o", dir.File("out"), "http://127.0.0.1:" + std::to_string(port) +
                                                   "/big.bin"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole files.
    EXPECT_TRUE(PxTest::ReadFile(dir.File("out")) == Files->Big);
    if (watched) {
      EXPECT_GT(in.load(), 0u);
      // Strictly greater, because the HTTP response headers pass through the same handler as the
      // body.
      EXPECT_GT(out.load(), Files->Big.size());
    }
  }
}

TEST_F(MappedPortTest, EarlyDataIsPassedOnAndAnEmptiedBatchIsSuppressed) {
  RelayTest::Listener target;
  TPxMappedPortTCP mapper;
  mapper.SetMappedHost("127.0.0.1");
  mapper.SetMappedPort(target.Port());
  std::atomic<int> batches{0};
  // The outbound connection is made only after the client has sent its first bytes.
  mapper.OnConnect = [](TPxContext*) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  mapper.OnExecute = [&](TPxContext* c) {
    // NetData is taken by reference, so clearing it changes what the mapper forwards. The counter
    // goes up after the edit.
    TPxBytes& data = static_cast<TPxMappedPortContext*>(c)->NetData();
    // The whole batch is compared, so "drop" must arrive as a batch of its own; the waits below
    // see to that.
    if (std::string(data.begin(), data.end()) == "drop") data.clear();
    ++batches;
  };
  const std::uint16_t port = RelayTest::StartOnLoopback(mapper);
  Socket client(port);
  client.Send("early");
  std::unique_ptr<Socket> server = target.Accept();
  ASSERT_TRUE(server);
  EXPECT_EQ(server->Receive(5), "early");
  ASSERT_TRUE(PxTest::WaitUntil([&] { return batches == 1; }));
  client.Send("drop");
  // Without this wait "keep" could join "drop" in one read, and "dropkeep" would not match the
  // comparison.
  ASSERT_TRUE(PxTest::WaitUntil([&] { return batches == 2; }));
  client.Send("keep");
  // TCP keeps the order, so had the emptied batch been forwarded, these four bytes would read
  // "drop".
  EXPECT_EQ(server->Receive(4), "keep");
}

TEST_F(MappedPortTest, EachSidesCloseFiresItsEventAndClosesTheOther) {
  for (bool targetCloses : {true, false}) {
    SCOPED_TRACE(targetCloses ? "the target closes" : "the client closes");
    RelayTest::Listener target;
    TPxMappedPortTCP mapper;
    mapper.SetMappedHost("127.0.0.1");
    mapper.SetMappedPort(target.Port());
    std::atomic<int> outboundGone{0};
    std::atomic<int> clientGone{0};
    mapper.OnOutboundDisconnect = [&](TPxContext*) { ++outboundGone; };
    mapper.OnDisconnect = [&](TPxContext*) { ++clientGone; };
    const std::uint16_t port = RelayTest::StartOnLoopback(mapper);
    auto client = std::make_unique<Socket>(port);
    std::unique_ptr<Socket> server = target.Accept();
    ASSERT_TRUE(server);
    if (targetCloses) {
      server->Send("last words");
      server.reset();
      // Everything sent before the close arrives, then the close.
      EXPECT_EQ(client->Receive(10), "last words");
      EXPECT_TRUE(client->ClosedWithin(5000));
      client.reset();
      EXPECT_TRUE(PxTest::WaitUntil([&] { return clientGone == 1; }));
      // Read without a wait: the outbound event must already have fired by the time the client's
      // own disconnect is seen.
      EXPECT_EQ(outboundGone.load(), 1);
    } else {
      client->Send("bye");
      // The client closes right after sending, so "bye" must still reach the target ahead of the
      // close.
      client.reset();
      EXPECT_EQ(server->Receive(3), "bye");
      EXPECT_TRUE(server->ClosedWithin(5000));
      server.reset();
      EXPECT_TRUE(PxTest::WaitUntil([&] { return clientGone == 1; }));
      // When the client goes first, only OnDisconnect fires; the outbound event is kept for a
      // close by the target.
      EXPECT_EQ(outboundGone.load(), 0);
    }
  }
}

TEST_F(MappedPortTest, AnUnreachableTargetClosesTheClientAtOnce) {
  TPxMappedPortTCP mapper;
  mapper.SetMappedHost("127.0.0.1");
  // Nobody is expected to listen on this port, so the outbound connect fails and the client sees
  // just a close.
  mapper.SetMappedPort(PxTest::FreeLoopbackPort(SOCK_STREAM));
  const std::uint16_t port = RelayTest::StartOnLoopback(mapper);
  Socket client(port);
  EXPECT_TRUE(client.ClosedWithin(5000));
}

// A UDP target of the test's own: answers each datagram with its bytes reversed, from its own
// socket or (stranger) from another one.
class UdpTarget {
 public:
  explicit UdpTarget(bool answer, bool fromStranger = false) {
    FSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Left unbound: its first sendto gives it a port of its own, so a reply from it does not carry
    // FPort as its source.
    FStranger = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed sin_port asks the kernel for a free port, which getsockname reads back for FPort.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &length);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this, answer, fromStranger] {
      // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut.
      std::string buffer(70000, '\0');
      pollfd p{FSocket, POLLIN, 0};
      // The 100 ms limit lets the loop notice FStop when no datagram comes; a timeout leaves
      // revents at 0 and goes round again.
      while (!FStop && ::poll(&p, 1, 100) >= 0) {
        if ((p.revents & POLLIN) == 0) continue;
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(FSocket, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) continue;
        // Counted before the reply is sent, so a client holding the answer finds the count already
        // raised.
        ++Received;
        if (!answer) continue;
        std::string reply(buffer.data(), static_cast<std::size_t>(n));
        std::reverse(reply.begin(), reply.end());
        ::sendto(fromStranger ? FStranger : FSocket, reply.data(), reply.size(), 0,
                 reinterpret_cast<sockaddr*>(&from), size);
      }
    });
  }
  ~UdpTarget() {
    // Flag, join, then close: the thread may still be polling FSocket until the join returns.
    FStop = true;
    FThread.join();
    ::close(FSocket);
    ::close(FStranger);
  }
  std::uint16_t Port() const { return FPort; }
  std::atomic<int> Received{0};

 private:
  int FSocket = -1;
  int FStranger = -1;
  std::uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Sends one datagram to the mapper and returns the answer ("" when none came within ms).
std::string AskMapper(std::uint16_t port, const std::string& data, int ms) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::string answer(70000, '\0');
  pollfd p{fd, POLLIN, 0};
  ssize_t n = 0;
  // On a timeout n stays 0 and on an error it is -1; both become "" below, as would an empty
  // datagram.
  if (::poll(&p, 1, ms) > 0) n = ::recv(fd, answer.data(), answer.size(), 0);
  ::close(fd);
  answer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return answer;
}

TEST(MappedPortUDP, ADatagramGoesToTheTargetAndOnlyItsOwnAnswerComesBack) {
  struct Case {
    const char* What;
    bool Answers;
    bool FromStranger;
  };
  for (const Case& c : {Case{"answered", true, false}, Case{"never answered", false, false},
                        Case{"answered by a stranger", true, true}}) {
    SCOPED_TRACE(c.What);
    UdpTarget target(c.Answers, c.FromStranger);
    TPxMappedPortUDP mapper;
    mapper.SetMappedHost("127.0.0.1");
    mapper.SetMappedPort(target.Port());
    // Shorter than the 2000 ms AskMapper waits, so in the silent cases the mapper's timeout runs
    // out while the client still listens.
    mapper.SetAnswerTimeout(500);
    std::atomic<int> requests{0};
    mapper.OnRequest = [&](TPxMappedPortUDP*) { ++requests; };
    const std::uint16_t port = RelayTest::StartOnLoopback(mapper);
    // One 20000-byte datagram also shows that the mapper neither cuts nor splits a large one.
    const TPxBytes bytes = PxTest::RandomBytes(20000, 7);
    const std::string datagram(bytes.begin(), bytes.end());
    const std::string answer = AskMapper(port, datagram, 2000);
    // No wait is needed: either the answer came after the count, or AskMapper has waited its full
    // 2000 ms.
    EXPECT_EQ(target.Received.load(), 1);
    EXPECT_EQ(requests.load(), 1);
    if (c.Answers && !c.FromStranger) {
      // The reversed bytes prove that the answer was made by the target and is not the request
      // sent back.
      EXPECT_EQ(answer, std::string(datagram.rbegin(), datagram.rend()));
    } else {
      EXPECT_EQ(answer, "");
    }
  }
}

}  // namespace
