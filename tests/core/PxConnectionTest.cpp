// Connections and clients over loopback: commands and replies, sign-off, cross-thread
// disconnect, connect failures, bound ports, intercepts, the simple server and socket lists.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PxCoreTestUtil.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxIntercept.h"
#include "core/PxReplyRFC.h"
#include "core/PxSimpleServer.h"
#include "core/PxTCPClient.h"
#include "system/PxException.h"

namespace Praxo {
namespace {

using namespace std::chrono_literals;
using PxTest::ConnectTo;
using PxTest::LoopbackPeer;
using PxTest::PeerConn;

// A port nobody listens on (bound once, then released).
std::uint16_t UnusedPort() {
  // No port is set, so Bind lets the system pick a free one, and the handle releases it when the
  // function returns. The number is good only for as long as nothing else binds it.
  TPxSocketHandle h;
  h.SetIP("127.0.0.1");
  h.AllocateSocket();
  h.Bind();
  return h.Port();
}

class SignOffClient : public TPxTCPClient {
 public:
  int SignOffs = 0;
  bool FailSignOff = false;

 protected:
  // Counts before it can fail, so a sign-off that throws is counted too. SendCmd also throws if
  // the peer answers QUIT with a code other than 221.
  void DisconnectNotifyPeer() override {
    ++SignOffs;
    if (FailSignOff) throw EPxException("sign-off failed");
    SendCmd("QUIT", 221);
  }
};

TEST(TCPConnection, SendCmdReadsRepliesAndChecksCodes) {
  LoopbackPeer peer([](PeerConn& conn) {
    conn.Send("220 ready\r\n");
    conn.RecvLine();
    // The reply is cut into pieces of three bytes. "250-first" is nine long, so the fourth piece
    // is its line break together with the "2" of the next line, and the reader must put lines
    // together across receives.
    conn.SendPieces("250-first\r\n250-second\r\n250 last\r\n", 3, 1);
    // One refusal for each of the next three commands, in order: 500 and 501 for the two NOOPs,
    // 550 for RCPT.
    for (const char* reply : {"500 what\r\n", "501 any\r\n", "550 No such user\r\n"}) {
      conn.RecvLine();
      conn.Send(reply);
    }
    if (conn.RecvLine() == "QUIT\r\n") conn.Send("221 bye\r\n");
    conn.RecvAll();
  });
  SignOffClient client;
  client.SetHost(peer.Host());
  client.SetPort(peer.Port());
  client.SetReadTimeout(5000);
  client.Connect();
  // Connect does not read the greeting; it is fetched here as a reply that no command asked for.
  EXPECT_EQ(client.GetResponse(220), 220);
  EXPECT_EQ(client.LastCmdResult().Text().Text(), "ready\r\n");

  // A reply of several lines ends at the line with a blank after the code. The result keeps the
  // texts of all three lines without code and separator.
  EXPECT_EQ(client.SendCmd("EHLO me", 250), 250);
  EXPECT_EQ(client.LastCmdResult().Text().Text(), "first\r\nsecond\r\nlast\r\n");
  EXPECT_EQ(client.SendCmd("NOOP", -1), 500);                  // -1 accepts any
  EXPECT_EQ(client.SendCmd("NOOP", std::vector<int>{}), 501);  // so does an empty list
  try {
    // 550 is in neither place of the list, so the call throws, and the exception carries the code
    // and the text that the peer sent.
    client.SendCmd("RCPT TO:<x>", {250, 251});
    ADD_FAILURE() << "refused code accepted";
  } catch (const EPxReplyRFCError& e) {
    EXPECT_EQ(e.ErrorCode(), 550);
    EXPECT_EQ(e.Message(), "No such user");
  }
  client.Disconnect();  // signs off with QUIT
  EXPECT_EQ(client.SignOffs, 1);
  EXPECT_EQ(client.LastCmdResult().NumericCode(), 221);
  EXPECT_FALSE(client.Connected());
  client.Disconnect();  // no second sign-off
  EXPECT_EQ(client.SignOffs, 1);
  // The peer's function runs on its own side of the connection, so its error text is read only
  // after it has finished.
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST(TCPConnection, AReplyThatNeverEndsIsBounded) {
  LoopbackPeer peer([](PeerConn& conn) {
    std::string lines;
    // Every line has the hyphen that announces another, so the reply has no end. With a limit of
    // 100 the reader must give up within these 300 lines rather than wait for a last one.
    for (int i = 0; i < 300; ++i) lines += "250-more\r\n";
    conn.Send(lines);
    conn.RecvAll();
  });
  auto client = ConnectTo(peer);
  client->IOHandler()->SetMaxCapturedLines(100);
  EXPECT_THROW(client->GetResponse(250), EPxMaxCaptureLineExceeded);
  client->Disconnect(false);
}

TEST(TCPConnection, DisconnectWithoutSignOffAndFailingSignOff) {
  struct Case {
    bool NotifyPeer;
    bool Fail;
    int SignOffs;
  } cases[] = {{false, false, 0}, {true, true, 1}};
  for (const Case& c : cases) {
    std::string seen;
    LoopbackPeer peer([&](PeerConn& conn) { seen = conn.RecvAll(); });
    SignOffClient client;
    client.FailSignOff = c.Fail;
    client.SetHost(peer.Host());
    client.SetPort(peer.Port());
    client.Connect();
    // The failure of the sign-off is passed on to the caller, but only after the connection has
    // been closed, as the checks below show for both cases.
    if (c.Fail)
      EXPECT_THROW(client.Disconnect(c.NotifyPeer), EPxException);
    else
      client.Disconnect(c.NotifyPeer);
    EXPECT_EQ(client.SignOffs, c.SignOffs);
    EXPECT_FALSE(client.Connected()) << "closed even when the sign-off fails";
    peer.Join();  // the peer saw the close
    // Nothing was sent in either case: the first skips the sign-off, and in the second it throws
    // before QUIT is written.
    EXPECT_EQ(seen, "");
  }
}

TEST(TCPConnection, DisconnectFromAnotherThreadWakesABlockedRead) {
  LoopbackPeer peer([](PeerConn& conn) { conn.RecvAll(); });
  auto client = ConnectTo(peer, 0);  // no read time-out
  std::thread closer([&] {
    // The pause gives the main thread time to enter its read, which has no time-out of its own and
    // can end only through this disconnect.
    std::this_thread::sleep_for(100ms);
    client->Disconnect(false);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client->IOHandler()->ReadLn(), EPxClosedSocket);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  closer.join();
  EXPECT_FALSE(client->Connected());
}

// Linux delays the acknowledgement of a segment by 40 ms or more while a connection trades
// requests and answers. A peer that writes an answer in two writes under Nagle's rule, or whose
// send buffer holds less than two of loopback's 64 KiB segments, sends the rest only on that
// acknowledgement: a reader waiting for the rest must acknowledge at once, or every such wait
// costs a delayed acknowledgement.
TEST(TCPConnection, AReaderWaitingForTheRestOfAnAnswerAcknowledgesAtOnce) {
  struct Case {
    const char* name;
    int readTimeout;       // 0: reads without limit (the other receive path)
    int peerSendBuffer;    // 0: the system's own
    std::size_t bodySize;  // the part written after the answer's first line
    int limitMs;           // the fastest of the rounds must end within this
  };
  const Case cases[] = {
      // One delayed acknowledgement would take 40 ms at least.
      {"second write under Nagle's rule", 5000, 0, 100, 25},
      {"second write under Nagle's rule, reads without limit", 0, 0, 100, 25},
      // 4 MiB in segments of 64 KiB, one in flight at a time: 64 waits for an acknowledgement.
      {"send buffer under two segments", 5000, 24576, 4 << 20, 400},
  };
  // Only the fastest of three rounds is judged, so a round slowed by a busy machine does not fail
  // the test, whereas a delayed acknowledgement would slow all of them.
  constexpr int Rounds = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body(c.bodySize, 'x');
    LoopbackPeer peer([&](PeerConn& conn) {
      if (c.peerSendBuffer > 0)
        ::setsockopt(conn.Fd(), SOL_SOCKET, SO_SNDBUF, &c.peerSendBuffer, sizeof c.peerSendBuffer);
      conn.Send("200 ready\r\n");
      for (int i = 0; i < Rounds; ++i) {
        // An empty line means that the client has closed, for example after a failed check, so the
        // peer stops instead of sending into a dead connection.
        if (conn.RecvLine().empty()) return;
        // Two separate writes on purpose: the second is the part that may be held back until the
        // first has been acknowledged.
        conn.Send("100 first\r\n");
        conn.Send(body);
      }
      conn.RecvAll();
    });
    auto client = ConnectTo(peer, c.readTimeout);
    // The greeting is read before the clock starts, so connecting is not part of the measured
    // time.
    EXPECT_EQ(client->IOHandler()->ReadLn(), "200 ready");
    auto fastest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < Rounds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      client->IOHandler()->WriteLn("NEXT");
      EXPECT_EQ(client->IOHandler()->ReadLn(), "100 first");
      EXPECT_EQ(client->IOHandler()->ReadString(body.size()), body);
      fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
    }
    // The limits lie well below the cost of delayed acknowledgements: 25 ms against 40 for one
    // wait, and 400 ms against 64 times 40, which is 2560 ms, for the large body.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(fastest).count(), c.limitMs);
    client->Disconnect();
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
  }
}

TEST(TCPConnection, OneReaderAndSeveralWritersShareAConnection) {
  // The peer echoes every line; two writer threads send while the owner reads.
  LoopbackPeer peer([](PeerConn& conn) {
    for (;;) {
      std::string line = conn.RecvLine();
      if (line.empty()) break;
      conn.Send(line);
    }
  });
  auto client = ConnectTo(peer);
  TPxIOHandler& io = *client->IOHandler();
  constexpr int kLines = 500;
  // Each line is 40 copies of the writer's letter and a number, so the shortest, with the number
  // 0, has 41 characters. A line mixed from both writers would have a foreign letter among the
  // first 40.
  auto writer = [&](char tag) {
    for (int i = 0; i < kLines; ++i) io.WriteLn(std::string(40, tag) + std::to_string(i));
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  int seenA = 0, seenB = 0;
  // The owner reads while both writers are still sending. It expects exactly 1000 lines, 500 from
  // each, in any order between the two.
  for (int i = 0; i < 2 * kLines; ++i) {
    std::string line = io.ReadLn();
    ASSERT_FALSE(io.ReadLnTimedOut());
    ASSERT_GE(line.size(), 41u);
    char tag = line[0];
    EXPECT_EQ(line.substr(0, 40), std::string(40, tag)) << "interleaved: " << line;
    (tag == 'a' ? seenA : seenB)++;
  }
  a.join();
  b.join();
  EXPECT_EQ(seenA, kLines);
  EXPECT_EQ(seenB, kLines);
  client->Disconnect(false);
}

TEST(TCPClient, ConnectFailures) {
  TPxTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(UnusedPort());
  try {
    client.Connect();
    ADD_FAILURE() << "connected to a closed port";
  } catch (const EPxSocketError& e) {
    EXPECT_TRUE(e.IsConnectionRefused()) << e.Message();
  }
  EXPECT_FALSE(client.Connected());

  TPxTCPClient noHost;
  EXPECT_THROW(noHost.Connect(), EPxHostRequired);

  TPxTCPClient badName;
  // The top-level name "invalid" is reserved and never resolves, so the failure does not depend on
  // the network.
  badName.SetHost("no-such-host.invalid");
  badName.SetPort(80);
  EXPECT_THROW(badName.Connect(), EPxResolveError);
}

TEST(TCPClient, AlreadyConnectedAndReconnect) {
  LoopbackPeer first([](PeerConn& conn) { conn.RecvAll(); });
  auto client = ConnectTo(first);
  // A second Connect on an open connection is refused; the object has to be disconnected before it
  // can be used for another peer.
  EXPECT_THROW(client->Connect(), EPxAlreadyConnected);
  client->Disconnect(false);
  LoopbackPeer second([](PeerConn& conn) { conn.Send("again\n"); });
  // Only the port changes. The host set for the first peer is kept, and the same client object
  // opens a new connection with it.
  client->SetPort(second.Port());
  client->Connect();
  EXPECT_EQ(client->IOHandler()->ReadLn(), "again");
}

TEST(TCPClient, BoundPortRangeIsHonoured) {
  // Two consecutive free ports; the first is taken, so the client must bind the second.
  TPxSocketHandle blocker;
  std::uint16_t low = 0;
  for (int attempt = 0; attempt < 50 && !low; ++attempt) {
    std::uint16_t candidate = UnusedPort();
    // Port 65535 has no successor, so it cannot be the lower one of a pair.
    if (candidate >= 65535) continue;
    try {
      blocker.SetIP("127.0.0.1");
      blocker.SetPort(candidate);
      blocker.AllocateSocket();
      blocker.Bind();
      blocker.Listen();  // a listener makes the port unavailable even with SO_REUSEADDR
      // The probe shows that the upper port is free and gives it back at the end of the try block,
      // while the blocker goes on holding the lower one. Only when both binds have worked is low
      // set, which ends the loop.
      TPxSocketHandle probe;
      probe.SetIP("127.0.0.1");
      probe.SetPort(static_cast<std::uint16_t>(candidate + 1));
      probe.AllocateSocket();
      probe.Bind();
      low = candidate;
    } catch (const EPxSocketError&) {
      // Gives up the half-finished attempt so that the next one can allocate the blocker's socket
      // again.
      blocker.CloseSocket();
    }
  }
  ASSERT_NE(low, 0);
  std::uint16_t peerPort = 0;
  LoopbackPeer peer([&](PeerConn& conn) {
    // Asks the peer's end of the connection for the client's port, so the test does not rely only
    // on what the client's own binding reports. The value is compared after Join.
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getpeername(conn.Fd(), reinterpret_cast<sockaddr*>(&a), &len);
    peerPort = ntohs(a.sin_port);
    conn.RecvAll();
  });
  TPxTCPClient client;
  client.SetHost(peer.Host());
  client.SetPort(peer.Port());
  client.SetBoundIP("127.0.0.1");
  // The range is low to low + 1. The first is held by the blocker, so the client has to move on to
  // the second instead of failing.
  client.SetBoundPortMin(low);
  client.SetBoundPortMax(static_cast<std::uint16_t>(low + 1));
  client.Connect();
  EXPECT_EQ(client.Socket()->Binding()->Port(), low + 1);
  client.Disconnect(false);
  peer.Join();
  EXPECT_EQ(peerPort, low + 1);

  // A range with every port taken.
  TPxTCPClient full;
  full.SetHost(peer.Host());
  full.SetPort(UnusedPort());
  // Both ends of the range are the port that the blocker still holds. The connection fails at
  // binding, before the unused target port matters.
  full.SetBoundPortMin(low);
  full.SetBoundPortMax(low);
  EXPECT_THROW(full.Connect(), EPxCanNotBindPortInRange);
}

// XOR with a key: both directions, so the two ends must agree.
class XorIntercept : public TPxConnectionIntercept {
 public:
  // Sending changes the bytes before handing them to the base, receiving after it. The two are
  // mirror images, so in a longer chain the last change made on sending is the first undone on
  // receiving.
  void Send(TPxBytes& buffer) override {
    for (auto& b : buffer) b ^= 0x5A;
    TPxConnectionIntercept::Send(buffer);
  }
  void Receive(TPxBytes& buffer) override {
    TPxConnectionIntercept::Receive(buffer);
    for (auto& b : buffer) b ^= 0x5A;
  }
};

// Passes on only whole 4-byte blocks; an incomplete block gives an empty buffer.
class BlockIntercept : public TPxConnectionIntercept {
 public:
  void Receive(TPxBytes& buffer) override {
    FPending.insert(FPending.end(), buffer.begin(), buffer.end());
    // Rounds down to a multiple of four: with 7 bytes pending, 4 are passed on and 3 stay for the
    // next call. With fewer than 4 the buffer comes back empty.
    std::size_t whole = FPending.size() / 4 * 4;
    buffer.assign(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(whole));
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(whole));
  }

 private:
  // Holds at most three bytes between calls, the start of a block that is not complete yet.
  TPxBytes FPending;
};

std::string Xor(std::string s) {
  for (auto& c : s) c = static_cast<char>(c ^ 0x5A);
  return s;
}

TEST(Intercept, TransformingInterceptRestoresSplitData) {
  std::string gotFromClient;
  LoopbackPeer peer([&](PeerConn& conn) {
    conn.SendPieces(Xor("hello through the intercept\r\n"), 1, 1);
    // Recv(8) fits "answer" with its CR and LF. Applying the same XOR again restores the text, so
    // one helper serves for both directions.
    gotFromClient = Xor(conn.Recv(8));
    conn.RecvAll();
  });
  auto client = std::make_unique<TPxTCPClient>();
  XorIntercept intercept;
  // Set before Connect, so that even the first bytes of the connection pass through the intercept.
  client->SetIntercept(&intercept);
  client->SetHost(peer.Host());
  client->SetPort(peer.Port());
  client->SetReadTimeout(5000);
  client->Connect();
  EXPECT_EQ(client->IOHandler()->ReadLn(), "hello through the intercept");
  client->IOHandler()->WriteLn("answer");
  client->Disconnect(false);
  peer.Join();
  EXPECT_EQ(gotFromClient, "answer\r\n");
}

TEST(Intercept, EmptyReceiveIsNotADisconnect) {
  LoopbackPeer peer([](PeerConn& conn) {
    conn.SendPieces("abcdefg\n", 1, 5);  // one block arrives every four pieces
    conn.RecvAll();
  });
  auto client = std::make_unique<TPxTCPClient>();
  BlockIntercept intercept;
  client->SetIntercept(&intercept);
  client->SetHost(peer.Host());
  client->SetPort(peer.Port());
  client->SetReadTimeout(5000);
  client->Connect();
  // The eight bytes come one at a time, so the intercept passes on "abcd" after the fourth and
  // "efg" with the line break after the eighth. The empty buffers in between must lead to another
  // receive and not be taken for the peer's close.
  EXPECT_EQ(client->IOHandler()->ReadLn(), "abcdefg");
  EXPECT_TRUE(client->Connected());
  client->Disconnect(false);
}

TEST(Intercept, ChainOrderOfEventsAndInterceptsAndFreeNotification) {
  std::vector<std::string> log;
  TPxConnectionIntercept first;
  auto second = std::make_unique<TPxConnectionIntercept>();
  // With second linked behind first, a send goes through first and then second, while a receive
  // starts at the far end and comes back: second, then first.
  first.SetIntercept(second.get());
  first.OnSend = [&](TPxConnectionIntercept*, TPxBytes&) { log.push_back("first send"); };
  first.OnReceive = [&](TPxConnectionIntercept*, TPxBytes&) { log.push_back("first receive"); };
  second->OnSend = [&](TPxConnectionIntercept*, TPxBytes&) { log.push_back("second send"); };
  second->OnReceive = [&](TPxConnectionIntercept*, TPxBytes&) { log.push_back("second receive"); };
  TPxBytes data{'x'};
  first.Send(data);
  first.Receive(data);
  EXPECT_EQ(log, (std::vector<std::string>{"first send", "second send", "second receive",
                                           "first receive"}));
  second.reset();  // the chain forgets a destroyed intercept
  EXPECT_EQ(first.Intercept(), nullptr);
  // Must run with first alone; a pointer kept to the destroyed intercept would be followed here.
  first.Send(data);
}

TEST(SimpleServer, AcceptTimeoutAcceptAndAbort) {
  TPxSimpleServer timesOut;
  timesOut.SetBoundIP("127.0.0.1");
  EXPECT_THROW(timesOut.Listen(100), EPxAcceptTimeout);

  TPxSimpleServer server;
  server.SetBoundIP("127.0.0.1");
  // Listening starts before the accept call, so the port is known and connections can queue by the
  // time the client thread starts.
  server.BeginListen();
  std::uint16_t port = server.Binding().Port();
  ASSERT_NE(port, 0);
  std::thread clientThread([port] {
    TPxTCPClient client;
    client.Connect("127.0.0.1", port);
    client.IOHandler()->WriteLn("over the simple server");
    // Waits for the server's answer, so the client does not close its end before the exchange is
    // complete.
    client.IOHandler()->ReadLn();
  });
  ASSERT_TRUE(server.Listen(5000));
  EXPECT_EQ(server.IOHandler()->ReadLn(), "over the simple server");
  server.IOHandler()->WriteLn("done");
  clientThread.join();
  server.Disconnect(false);

  TPxSimpleServer unlimited;
  unlimited.SetBoundIP("127.0.0.1");
  std::thread aborter([&] {
    std::this_thread::sleep_for(100ms);
    unlimited.Abort();
  });
  // An abort makes Listen return false, unlike a time-out, which throws as in the first part.
  EXPECT_FALSE(unlimited.Listen(PxTimeoutInfinite));
  aborter.join();
}

TEST(SocketList, ReportsTheReadableMembersAndWakes) {
  TPxSimpleServer a, b;
  a.SetBoundIP("127.0.0.1");
  b.SetBoundIP("127.0.0.1");
  a.BeginListen();
  b.BeginListen();
  TPxSocketList list;
  list.Add(&a.Binding());
  list.Add(&b.Binding());
  EXPECT_TRUE(list.SelectReadList(50).empty());
  TPxTCPClient client;
  // The connection is never accepted. A listening socket counts as readable while a connection
  // waits on it, so b alone is reported, by the address of the very handle that was added.
  client.Connect("127.0.0.1", b.Binding().Port());
  auto ready = list.SelectReadList(5000);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0], &b.Binding());
  client.Disconnect(false);

  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    list.Wake();
  });
  // The connection waiting on b would make the next select return at once, so b has to leave the
  // list before the test of Wake. With -1 the wait has no limit of its own.
  list.Remove(&b.Binding());
  EXPECT_TRUE(list.SelectReadList(-1).empty());  // ended by Wake, not by a member
  waker.join();
}

}  // namespace
}  // namespace Praxo
