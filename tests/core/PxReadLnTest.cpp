// Line reading over real loopback sockets: terminators, pieces, time-outs, closes, limits.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PxCoreTestUtil.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPClient.h"
#include "system/PxException.h"

namespace Praxo {
namespace {

using PxTest::ConnectTo;
using PxTest::LoopbackPeer;
using PxTest::PeerConn;

// One row of the table: the bytes the peer sends, how they are cut up, and the lines that ReadLn
// must return for them in order.
struct ReadLnCase {
  const char* Name;
  std::string Sent;
  std::size_t PieceSize;  // 0: all at once
  // A std::string rather than a char pointer, so that a NUL byte can be the terminator.
  std::string Terminator;
  std::vector<std::string> Lines;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const ReadLnCase& c, std::ostream* os) {
  *os << c.Name;
}

// The bool picks the loopback: false for IPv4, true for IPv6.
class ReadLnTable : public ::testing::TestWithParam<std::tuple<ReadLnCase, bool>> {};

TEST_P(ReadLnTable, ReadsTheLines) {
  const auto& [c, ipv6] = GetParam();
  if (ipv6 && !PxTest::HasIPv6Loopback()) GTEST_SKIP() << "this host has no IPv6 loopback";
  LoopbackPeer peer(
      [&](PeerConn& conn) {
        if (c.PieceSize)
          conn.SendPieces(c.Sent, c.PieceSize, 1);
        else
          conn.Send(c.Sent);
        // Keeps the peer's end open while the client reads, so a close can't get mixed up with the
        // lines under test.
        conn.RecvAll();  // until the client closes
      },
      ipv6);
  auto client = ConnectTo(peer);
  for (const auto& expected : c.Lines) {
    std::string line = client->IOHandler()->ReadLn(c.Terminator);
    // A blank line and a time-out both return an empty string; only this flag tells them apart, as
    // the "crlf" case needs for its third line.
    EXPECT_FALSE(client->IOHandler()->ReadLnTimedOut()) << c.Name;
    EXPECT_EQ(line, expected) << c.Name;
  }
  // Must come before Join, because the peer's thread stays in RecvAll until the client closes.
  client->Disconnect(false);
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

// With LF as the terminator, a CR directly before it is dropped, but a CR elsewhere, or before
// another terminator, stays in the line. The NUL case gives its length, 5 + 5 + 4 = 14, since a
// plain literal would end at the first NUL. The UTF-8 literals are split before the "e" because it
// would otherwise be read as part of the hex escape.
const ReadLnCase kReadLnCases[] = {
    {"lf", "one\ntwo\n", 0, "\n", {"one", "two"}},
    {"crlf", "one\r\ntwo\r\n\r\nfour\r\n", 0, "\n", {"one", "two", "", "four"}},
    {"bare cr stays", "a\rb\n", 0, "\n", {"a\rb"}},
    {"one byte pieces", "alpha\r\nbeta\r\ngamma\n", 1, "\n", {"alpha", "beta", "gamma"}},
    {"nul fields",
     std::string("user\0pass\0cmd\0", 14),
     0,
     std::string("\0", 1),
     {"user", "pass", "cmd"}},
    {"multi-byte terminator split", "aaa\r\n.\r\nbbb\r\n.\r\n", 1, "\r\n.\r\n", {"aaa", "bbb"}},
    {"cr kept for other terminators", "x\r|y|", 0, "|", {"x\r", "y"}},
    {"utf-8 text",
     "gr\xC3\xBC\xC3\x9F"
     "e\n",
     0,
     "\n",
     {"gr\xC3\xBC\xC3\x9F"
      "e"}},
};

// Eight cases times two address families make 16 tests.
INSTANTIATE_TEST_SUITE_P(Core, ReadLnTable,
                         ::testing::Combine(::testing::ValuesIn(kReadLnCases), ::testing::Bool()),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param).Name;
                           // GoogleTest allows only letters, digits and underscores here, so "bare
                           // cr stays" becomes "bare_cr_stays_v4". The names must also stay
                           // distinct after this replacement.
                           for (auto& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name + (std::get<1>(info.param) ? "_v6" : "_v4");
                         });

TEST(ReadLn, TimeOutReturnsEmptyAndKeepsThePartialLine) {
  LoopbackPeer peer([](PeerConn& conn) {
    conn.Send("partial");
    // Holds the rest of the line back until the client has timed out, so the order doesn't depend
    // on timing.
    conn.RecvLine();  // the client's go-ahead
    conn.Send(" line\r\nnext\n");
    conn.RecvAll();
  });
  auto client = ConnectTo(peer);
  TPxIOHandler& io = *client->IOHandler();
  EXPECT_EQ(io.ReadLn(LF, 150), "");
  EXPECT_TRUE(io.ReadLnTimedOut());
  EXPECT_EQ(PxTest::BufferText(io), "partial");
  io.WriteLn("go");
  EXPECT_EQ(io.ReadLn(), "partial line");
  EXPECT_FALSE(io.ReadLnTimedOut());
  EXPECT_EQ(io.ReadLn(), "next");
  client->Disconnect(false);
}

// The first ReadLn searches the 6 bytes of "abcdef" in vain, then ReadString(8) takes them and
// "gh". What is left starts with LF, so a search resumed at the old offset 6 would miss the first
// two terminators and return one wrong line.
TEST(ReadLn, OtherReadsBetweenLinesDoNotHideATerminator) {
  // The search resumes where it stopped even when other reads took and added bytes meanwhile.
  LoopbackPeer peer([](PeerConn& conn) {
    conn.Send("abcdef");
    conn.RecvLine();
    conn.Send("gh\nij\nkl\n");
    conn.RecvAll();
  });
  auto client = ConnectTo(peer);
  TPxIOHandler& io = *client->IOHandler();
  EXPECT_EQ(io.ReadLn(LF, 150), "");
  io.WriteLn("go");
  EXPECT_EQ(io.ReadString(8), "abcdefgh");
  // This is the real blank line left by the LF after "gh", not a time-out.
  EXPECT_EQ(io.ReadLn(), "");
  EXPECT_FALSE(io.ReadLnTimedOut());
  EXPECT_EQ(io.ReadLn(), "ij");
  EXPECT_EQ(io.ReadLn(), "kl");
  client->Disconnect(false);
}

TEST(ReadLn, ReadTimeoutSettingApplies) {
  LoopbackPeer peer([](PeerConn& conn) { conn.RecvAll(); });
  auto client = ConnectTo(peer, 100);
  // Without a time-out argument, ReadLn uses the connection's own setting, here 100 ms.
  EXPECT_EQ(client->IOHandler()->ReadLn(), "");
  EXPECT_TRUE(client->IOHandler()->ReadLnTimedOut());
  // The callers that need an error get the core's read time-out.
  EXPECT_THROW(client->IOHandler()->ReadLnWait(), EPxReadTimeout);
  client->Disconnect(false);
}

// The two timed reads take about 650 ms of the peer's 1500 ms pause, so "late" is still
// outstanding when the last read starts.
TEST(ReadLn, TimeOutsChangeBetweenReadsOfOneConnection) {
  // Each read keeps its own limit: a short one still ends on time after a longer one, and a
  // read without limit after them waits past both for its line.
  LoopbackPeer peer([](PeerConn& conn) {
    conn.RecvLine();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    conn.Send("late\n");
    conn.RecvAll();
  });
  auto client = ConnectTo(peer, 600);
  TPxIOHandler& io = *client->IOHandler();
  io.WriteLn("go");
  EXPECT_EQ(io.ReadLn(), "");
  EXPECT_TRUE(io.ReadLnTimedOut());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(io.ReadLn(LF, 50), "");
  EXPECT_TRUE(io.ReadLnTimedOut());
  // 400 ms lies between the call's own 50 ms and the connection's 600 ms, so the check fails if
  // the longer limit is used.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  // Zero means no limit.
  io.SetReadTimeout(0);
  EXPECT_EQ(io.ReadLn(), "late");
  client->Disconnect(false);
}

TEST(ReadLn, PeerCloseMidLineRaisesAndKeepsTheBytes) {
  // The handler returns right after sending, without a RecvAll, which closes the connection in the
  // middle of the second line.
  LoopbackPeer peer([](PeerConn& conn) { conn.Send("whole\nhalf a li"); });
  auto client = ConnectTo(peer);
  TPxIOHandler& io = *client->IOHandler();
  EXPECT_EQ(io.ReadLn(), "whole");
  EXPECT_THROW(io.ReadLn(), EPxConnClosedGracefully);
  EXPECT_EQ(PxTest::BufferText(io), "half a li");
  // And again: the close is remembered, the bytes stay.
  EXPECT_THROW(io.ReadLn(), EPxConnClosedGracefully);
  EXPECT_EQ(PxTest::BufferText(io), "half a li");
}

// An overlong line is dropped up to and including its terminator, so the next ReadLn starts on a
// fresh line.
TEST(ReadLn, OverlongLineRaisesAndTheNextLinesSurvive) {
  // One line complete in the buffer, one arriving in pieces past the limit, then normal lines.
  const std::string longDone(40, 'a');
  const std::string longSlow(100, 'b');
  LoopbackPeer peer([&](PeerConn& conn) {
    conn.Send(longDone + "\r\nshort\n");
    conn.RecvLine();
    // The third 7-byte piece brings the line to 21 bytes, past the limit of 16 while its
    // terminator is still to come.
    conn.SendPieces(longSlow + "\r\n", 7, 1);
    conn.Send("after\r\nlast\n");
    conn.RecvAll();
  });
  auto client = ConnectTo(peer);
  TPxIOHandler& io = *client->IOHandler();
  io.SetMaxLineLength(16);
  EXPECT_THROW(io.ReadLn(), EPxReadLnMaxLineLengthExceeded);
  EXPECT_EQ(io.ReadLn(), "short");
  io.WriteLn("go");
  try {
    io.ReadLn();
    ADD_FAILURE() << "no exception for the slow overlong line";
  } catch (const EPxReadLnMaxLineLengthExceeded& e) {
    EXPECT_EQ(e.Message(), "Maximum line length exceeded.");
  }
  EXPECT_EQ(io.ReadLn(), "after");
  EXPECT_EQ(io.ReadLn(), "last");
  client->Disconnect(false);
}

// "1234" passes a limit of 4 although CRLF makes it 6 bytes on the wire, while "12345" fails.
TEST(ReadLn, LimitCountsTheLineWithoutItsTerminator) {
  LoopbackPeer peer([](PeerConn& conn) {
    conn.Send("1234\r\n12345\r\n123456789\n");
    conn.RecvAll();
  });
  auto client = ConnectTo(peer);
  TPxIOHandler& io = *client->IOHandler();
  EXPECT_EQ(io.ReadLn(LF, PxTimeoutDefault, 4), "1234");
  EXPECT_THROW(io.ReadLn(LF, PxTimeoutDefault, 4), EPxReadLnMaxLineLengthExceeded);
  // The limit belongs to the single call: 9 bytes are accepted here right after a call that
  // allowed 4.
  EXPECT_EQ(io.ReadLn(LF, PxTimeoutDefault, 9), "123456789");
  client->Disconnect(false);
}

TEST(ReadLn, DefaultLimitIsFinite) {
  LoopbackPeer peer([](PeerConn& conn) {
    // 20000 bytes exceed the default of 16384, and "ok" shows that reading goes on behind the
    // dropped line.
    conn.Send(std::string(20000, 'x') + "\nok\n");
    conn.RecvAll();
  });
  auto client = ConnectTo(peer);
  EXPECT_EQ(client->IOHandler()->MaxLineLength(), 16384);
  EXPECT_THROW(client->IOHandler()->ReadLn(), EPxReadLnMaxLineLengthExceeded);
  EXPECT_EQ(client->IOHandler()->ReadLn(), "ok");
  client->Disconnect(false);
}

}  // namespace
}  // namespace Praxo
