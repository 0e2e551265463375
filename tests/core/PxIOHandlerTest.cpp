// The IO handler's read and write side: the stream handler for the overriding contract and
// loopback sockets for transfers, disconnects and write buffering.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "PxCoreTestUtil.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxIOHandlerStack.h"
#include "core/PxIOHandlerStream.h"
#include "core/PxSocketHandle.h"
#include "rtl/PxStreams.h"
#include "system/PxException.h"
#include "system/PxTextEncoding.h"

namespace Praxo {
namespace {

using PxTest::ConnectTo;
using PxTest::LoopbackPeer;
using PxTest::PeerConn;
using PxTest::StreamText;

void Put(TStream& stream, std::string_view text) {
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

// A stream handler that counts source reads and marks every line read and written, so that a
// test sees whether the RFC helpers go through the overridable ReadLnImpl and WriteLnImpl.
class MarkingHandler : public TPxIOHandlerStream {
 public:
  using TPxIOHandlerStream::TPxIOHandlerStream;
  int SourceReads = 0;
  long ReadDataFromSource(std::span<std::uint8_t> buffer) override {
    ++SourceReads;
    return TPxIOHandlerStream::ReadDataFromSource(buffer);
  }

 protected:
  std::string ReadLnImpl(std::string_view terminator, int timeout, int maxLineLength,
                         IPxTextEncoding encoding) override {
    std::string line = TPxIOHandlerStream::ReadLnImpl(terminator, timeout, maxLineLength, encoding);
    return line == "." || line.empty() ? line : "<" + line + ">";
  }
  void WriteLnImpl(std::string_view text, IPxTextEncoding encoding) override {
    TPxIOHandlerStream::WriteLnImpl("[" + std::string(text) + "]", encoding);
  }
};

TEST(IOHandlerStream, SourceAskedOnlyWhenNoWholeLineIsBuffered) {
  TMemoryStream in;
  Put(in, "one\r\ntwo\r\nthree\r\nfour");
  in.SetPosition(0);
  MarkingHandler io(&in, nullptr);
  io.SetRecvBufferSize(64);
  io.Open();
  EXPECT_EQ(io.ReadLn(), "<one>");
  EXPECT_EQ(io.SourceReads, 1);
  EXPECT_EQ(io.ReadLn(), "<two>");
  EXPECT_EQ(io.ReadLn(), "<three>");
  EXPECT_EQ(io.SourceReads, 1);
  // "four" has no terminator: the source is asked again and reports its end.
  EXPECT_THROW(io.ReadLn(), EPxConnClosedGracefully);
  EXPECT_EQ(io.SourceReads, 2);
  EXPECT_EQ(std::string(io.InputBuffer().AsView()), "four");
}

TEST(IOHandlerStream, RFCHelpersGoThroughTheVirtualReadLnAndWriteLn) {
  TMemoryStream in, out;
  Put(in, "a\r\n..b\r\n.\r\nc\r\n.\r\n");
  in.SetPosition(0);
  MarkingHandler io(&in, &out);
  io.Open();
  bool end = false;
  EXPECT_EQ(io.ReadLnRFC(end), "<a>");
  EXPECT_FALSE(end);
  EXPECT_EQ(io.ReadLnRFC(end), "<..b>");  // the override's text no longer starts with ".."
  EXPECT_EQ(io.ReadLnRFC(end), ".");
  EXPECT_TRUE(end);
  TStrings captured;
  EXPECT_EQ(io.Capture(captured), 1);
  EXPECT_EQ(captured.Text(), "<c>\r\n");

  io.WriteLnRFC(".x");
  io.WriteRFCStrings(TStrings({"y", ".z"}), true);
  EXPECT_EQ(StreamText(out), "[..x]\r\n[y]\r\n[..z]\r\n[.]\r\n");
}

struct CaptureCase {
  const char* Name;
  std::string Input;
  std::string Delimiter;
  bool DotTransparency;
  std::vector<std::string> Lines;
};

TEST(IOHandlerStream, CaptureTable) {
  const CaptureCase cases[] = {
      {"dot end", "a\r\nb\r\n.\r\nafter\r\n", ".", true, {"a", "b"}},
      {"dot-stuffing undone", "..x\r\n...\r\n.\r\n", ".", true, {".x", ".."}},
      {"dot-stuffing kept", "..x\r\n.\r\n", ".", false, {"..x"}},
      {"empty delimiter ends at the blank line",
       "H: 1\r\n..v\r\n\r\nbody\r\n",
       "",
       true,
       {"H: 1", "..v"}},
      {"other delimiter", "x\r\nEND\r\n", "END", true, {"x"}},
  };
  for (const auto& c : cases) {
    TMemoryStream in;
    Put(in, c.Input);
    in.SetPosition(0);
    TPxIOHandlerStream io(&in);
    io.Open();
    TStrings lines;
    lines.Add("kept");  // Capture appends
    EXPECT_EQ(io.Capture(lines, c.Delimiter, c.DotTransparency), static_cast<int>(c.Lines.size()))
        << c.Name;
    ASSERT_EQ(lines.Count(), static_cast<int>(c.Lines.size()) + 1) << c.Name;
    for (std::size_t i = 0; i < c.Lines.size(); ++i)
      EXPECT_EQ(lines[static_cast<int>(i) + 1], c.Lines[i]) << c.Name;
  }
}

TEST(IOHandlerStream, CaptureToStreamAndLimit) {
  TMemoryStream in;
  // Latin-1 bytes survive an 8-bit capture unchanged.
  Put(in, "l\xE9ne 1\nline 2\r\n.\r\n");
  in.SetPosition(0);
  TPxIOHandlerStream io(&in);
  io.Open();
  TMemoryStream target;
  EXPECT_EQ(io.Capture(target, ".", true, PraxoTextEncoding_8Bit()), 2);
  EXPECT_EQ(StreamText(target), "l\xE9ne 1\r\nline 2\r\n");

  TMemoryStream many;
  for (int i = 0; i < 10; ++i) Put(many, "x\r\n");
  Put(many, ".\r\n");
  many.SetPosition(0);
  TPxIOHandlerStream limited(&many);
  limited.Open();
  limited.SetMaxCapturedLines(5);
  TStrings lines;
  EXPECT_THROW(limited.Capture(lines), EPxMaxCaptureLineExceeded);
  EXPECT_EQ(lines.Count(), 5);
}

TEST(IOHandler, TransfersOverLoopback) {
  std::string payload;
  for (int i = 0; i < 200000; ++i) payload += static_cast<char>('a' + i % 26);
  LoopbackPeer peer([&](PeerConn& conn) {
    // Bytes in pieces, integers in network order, then a block, then the rest until close.
    conn.SendPieces("0123456789", 3, 2);
    conn.Send(std::string("\x12\x34\x89\xAB\xCD\xEF\xFF\xFE", 8));
    conn.Send(payload);
    conn.Send("skipme|tail data");
  });
  auto client = ConnectTo(peer);
  TPxIOHandler& io = *client->IOHandler();
  TPxBytes bytes{'>'};
  io.ReadBytes(bytes, 4);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ">0123");
  io.ReadBytes(bytes, 2, false);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "45");
  EXPECT_EQ(io.ReadString(4), "6789");
  EXPECT_EQ(io.ReadUInt16(), 0x1234);
  EXPECT_EQ(io.ReadUInt32(), 0x89ABCDEFu);
  EXPECT_EQ(io.ReadInt16(), -2);
  TMemoryStream block;
  io.ReadStream(block, static_cast<std::int64_t>(payload.size()));
  EXPECT_EQ(StreamText(block), payload);
  EXPECT_THROW(io.ReadStream(block, -1), EPxStreamCountError);
  io.Discard(7);
  EXPECT_EQ(io.AllData(), "tail data");
  EXPECT_FALSE(client->Connected());
}

TEST(IOHandler, ReadStreamUntilDisconnectAndShortRead) {
  LoopbackPeer peer([](PeerConn& conn) { conn.SendPieces("all of it", 2, 1); });
  auto client = ConnectTo(peer);
  TMemoryStream out;
  client->IOHandler()->ReadStream(out, 0, true);
  EXPECT_EQ(StreamText(out), "all of it");

  LoopbackPeer shortPeer([](PeerConn& conn) { conn.Send("abc"); });
  auto second = ConnectTo(shortPeer);
  TMemoryStream partial;
  EXPECT_THROW(second->IOHandler()->ReadStream(partial, 10), EPxConnClosedGracefully);
}

TEST(IOHandler, CheckForDisconnectMatrix) {
  struct Case {
    const char* Name;
    bool DataBuffered;
    bool IgnoreBuffer;
    bool Raise;
    bool Throws;
    bool ConnectedAfter;
  } cases[] = {
      {"empty, raise", false, false, true, true, false},
      {"empty, quiet", false, false, false, false, false},
      {"data, raise", true, false, true, false, true},
      {"data, quiet", true, false, false, false, true},
      {"data ignored, raise", true, true, true, true, false},
      {"data ignored, quiet", true, true, false, false, false},
  };
  for (const Case& c : cases) {
    LoopbackPeer peer([&](PeerConn& conn) {
      if (c.DataBuffered) conn.Send("left over");
    });
    auto client = ConnectTo(peer);
    peer.Join();  // the peer has closed
    TPxIOHandler& io = *client->IOHandler();
    bool threw = false;
    try {
      io.CheckForDisconnect(c.Raise, c.IgnoreBuffer);
    } catch (const EPxConnClosedGracefully&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.Throws) << c.Name;
    EXPECT_EQ(io.Connected(), c.ConnectedAfter) << c.Name;
    if (c.DataBuffered && !c.IgnoreBuffer) {
      EXPECT_EQ(PxTest::BufferText(io), "left over") << c.Name;
    }
  }
}

TEST(IOHandler, WriteBuffering) {
  LoopbackPeer peer([](PeerConn& conn) {
    // Nothing may arrive while the client buffers.
    if (conn.WaitReadable(150)) throw std::runtime_error("data before WriteBufferClose");
    conn.Send("k\n");
    std::string got = conn.Recv(9);
    if (got != "one\r\ntwo\n") throw std::runtime_error("got " + got);
    conn.Send("k\n");
    std::string rest = conn.RecvAll();
    if (rest != "kept\r\n") throw std::runtime_error("after cancel: " + rest);
  });
  auto client = ConnectTo(peer);
  TPxIOHandler& io = *client->IOHandler();
  io.WriteBufferOpen();
  EXPECT_TRUE(io.WriteBufferingActive());
  EXPECT_THROW(io.WriteBufferOpen(), EPxWriteBufferError);
  io.WriteLn("one");
  io.Write("two\n");
  EXPECT_EQ(io.ReadLn(), "k");
  io.WriteBufferClose();
  EXPECT_FALSE(io.WriteBufferingActive());
  EXPECT_EQ(io.ReadLn(), "k");
  io.WriteBufferOpen();
  io.WriteLn("dropped");
  io.WriteBufferCancel();
  io.WriteLn("kept");
  client->Disconnect(false);
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST(IOHandler, WritesLinesStreamsAndNumbers) {
  std::string received;
  LoopbackPeer peer([&](PeerConn& conn) { received = conn.RecvAll(); });
  auto client = ConnectTo(peer);
  TPxIOHandler& io = *client->IOHandler();
  io.Write(TStrings({"a", "b"}), true);
  TMemoryStream s;
  Put(s, "stream");
  io.Write(s);  // size 0: the whole stream from its start
  io.Write(static_cast<std::uint16_t>(0x0102));
  io.Write(static_cast<std::uint32_t>(0x03040506));
  io.WriteRFCStrings(TStrings({".lead", "plain"}), false);
  io.WriteLnRFC("..two");
  client->Disconnect(false);
  peer.Join();
  EXPECT_EQ(received, std::string("\0\0\0\x02"
                                  "a\r\nb\r\nstream\x01\x02\x03\x04\x05\x06",
                                  22) +
                          "..lead\r\nplain\r\n...two\r\n");
}

TEST(IOHandler, PeerThatClosesNeverKillsTheProcess) {
  // Writing into a connection the peer has reset must raise, not raise SIGPIPE: bytes from
  // memory, and a file sent by the kernel's file transmission.
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("big.bin"), std::string(4 << 20, 'f'));
  const std::string big(1 << 20, 'x');
  for (bool file : {false, true}) {
    LoopbackPeer peer([](PeerConn& conn) {
      conn.RecvLine();  // reset only once the connection is surely up
      linger l{1, 0};
      ::setsockopt(conn.Fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    });
    auto client = ConnectTo(peer);
    TPxIOHandler& io = *client->IOHandler();
    io.WriteLn("bye");
    peer.Join();
    PeerConn::Sleep(20);
    EXPECT_THROW(
        {
          for (int i = 0; i < 50; ++i) {
            if (file)
              io.WriteFile(dir.File("big.bin"), true);
            else
              io.Write(big);
          }
        },
        EPxSocketError)
        << file;
  }
}

TEST(IOHandler, SendTimeoutEndsAStalledWrite) {
  // A peer that reads nothing stalls the write once the buffers are full: after SendTimeout
  // without progress the write fails, by the copy path and by the file transmission alike.
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("big.bin"), std::string(8 << 20, 'f'));
  const int small = 16 * 1024;
  for (bool file : {false, true}) {
    std::atomic<bool> stopped{false};
    LoopbackPeer peer([&](PeerConn&) {
      while (!stopped) PeerConn::Sleep(10);
    });
    auto client = ConnectTo(peer);
    TPxIOHandler& io = *client->IOHandler();
    TPxSocketHandle& socket = *static_cast<TPxIOHandlerSocket*>(&io)->Binding();
    ::setsockopt(socket.Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    io.SetSendTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    if (file)
      EXPECT_THROW(io.WriteFile(dir.File("big.bin"), true), EPxWriteTimeout);
    else
      EXPECT_THROW(io.Write(std::string(8 << 20, 'x')), EPxWriteTimeout);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300)) << file;
    EXPECT_LT(took, std::chrono::seconds(5)) << file;
    stopped = true;
    peer.Join();
  }

  // A peer that reads slowly but steadily makes progress: the write completes.
  const std::string data(512 * 1024, 's');
  std::string got;
  LoopbackPeer reader([&](PeerConn& conn) {
    while (got.size() < data.size()) {
      std::string piece = conn.Recv(std::min<std::size_t>(8192, data.size() - got.size()));
      if (piece.empty()) break;
      got += piece;
      PeerConn::Sleep(20);
    }
  });
  auto client = ConnectTo(reader);
  TPxIOHandler& io = *client->IOHandler();
  ::setsockopt(static_cast<TPxIOHandlerSocket*>(&io)->Binding()->Handle(), SOL_SOCKET, SO_SNDBUF,
               &small, sizeof small);
  io.SetSendTimeout(300);
  EXPECT_NO_THROW(io.Write(data));
  reader.Join();
  EXPECT_EQ(got.size(), data.size());
}

TEST(IOHandler, StopDuringAFileTransmissionLeavesNoPipeSignal) {
  // A connection stopped from another thread while the kernel sends a file into it (a server
  // that stops while a slow peer takes a large file): the sender sees an error, and no SIGPIPE
  // is left behind for its thread, not even when the transmission had moved some bytes first.
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("big.bin"), std::string(8 << 20, 'f'));
  std::atomic<bool> stopped{false};
  LoopbackPeer peer([&](PeerConn&) {  // reads nothing: the sender blocks with its buffer full
    while (!stopped) PeerConn::Sleep(10);
  });
  auto client = ConnectTo(peer);
  TPxSocketHandle& socket = *static_cast<TPxIOHandlerSocket*>(client->IOHandler())->Binding();
  const int small = 16 * 1024;
  ::setsockopt(socket.Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  bool raised = false, pipeLeft = false;
  std::thread sender([&] {
    // Held here, a SIGPIPE would stay pending where the test can see it instead of ending the
    // process.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
    try {
      client->IOHandler()->WriteFile(dir.File("big.bin"), true);
    } catch (const EPxSocketError&) {
      raised = true;
    }
    sigset_t pending;
    sigpending(&pending);
    pipeLeft = sigismember(&pending, SIGPIPE) == 1;
    const timespec zero{};
    if (pipeLeft) sigtimedwait(&pipeSet, nullptr, &zero);
  });
  PeerConn::Sleep(300);
  socket.Shutdown(SHUT_RDWR);
  sender.join();
  stopped = true;
  peer.Join();
  EXPECT_TRUE(raised);
  EXPECT_FALSE(pipeLeft);
}

// Counts what goes by the kernel's file transmission.
class CountingStack : public TPxIOHandlerStack {
 public:
  std::int64_t FileBytes = 0;

 protected:
  std::int64_t SendFileToTarget(TPxBytes& head, int fileHandle, std::int64_t count) override {
    const std::int64_t sent = TPxIOHandlerStack::SendFileToTarget(head, fileHandle, count);
    if (sent > 0) FileBytes += sent;
    return sent;
  }
};

// A handle stream of a class of its own, which may change what it reads.
class DerivedHandleStream : public THandleStream {
 public:
  using THandleStream::THandleStream;
};

TEST(IOHandler, HandleStreamsThatOnlyReadTheirFileGoByTheFileTransmission) {
  // A handle stream and one that owns its descriptor send their file's bytes from the kernel's
  // page cache; a class derived otherwise is read as it says. Every byte arrives either way.
  PxTest::TempDir dir;
  const std::string content(256 * 1024, 'f');
  PxTest::WriteFile(dir.File("f.bin"), content);
  struct TCase {
    const char* name;
    bool direct;
    std::function<std::unique_ptr<TStream>(int)> make;
  };
  const TCase cases[] = {
      {"THandleStream", true, [](int fd) { return std::make_unique<THandleStream>(fd); }},
      {"TOwnedHandleStream", true,
       [](int fd) { return std::make_unique<TOwnedHandleStream>(::dup(fd)); }},
      {"derived", false, [](int fd) { return std::make_unique<DerivedHandleStream>(fd); }},
  };
  for (const TCase& c : cases) {
    std::string got;
    LoopbackPeer peer([&](PeerConn& conn) { got = conn.RecvAll(); });
    CountingStack handler;
    TPxTCPClient client;
    client.SetIOHandler(&handler);
    client.SetHost(peer.Host());
    client.SetPort(peer.Port());
    client.Connect();
    const int fd = ::open(dir.File("f.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
      std::unique_ptr<TStream> stream = c.make(fd);
      handler.Write(*stream);
    }
    ::close(fd);
    client.Disconnect(false);
    peer.Join();
    EXPECT_EQ(got, content) << c.name;
    EXPECT_EQ(handler.FileBytes, c.direct ? std::int64_t(content.size()) : 0) << c.name;
  }
}

TEST(IOHandler, ReadAvailableIntoTakesBufferedBytesFirstThenReadsStraightIntoTheStream) {
  const TPxBytes random = PxTest::RandomBytes(300 * 1024, 7);
  const std::string bulk(random.begin(), random.end());
  LoopbackPeer peer([&](PeerConn& conn) {
    conn.Send("abc");
    conn.RecvLine();
    conn.Send(bulk);
  });
  auto client = ConnectTo(peer);
  TPxIOHandler& io = *client->IOHandler();
  ASSERT_TRUE(io.Readable(5000));
  io.CheckForDataOnSource(0);
  TMemoryStream target;
  EXPECT_EQ(io.ReadAvailableInto(target, 2), 2);
  EXPECT_EQ(io.ReadAvailableInto(target, 100), 1);  // the rest of what was buffered
  EXPECT_EQ(StreamText(target), "abc");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(io.ReadAvailableInto(target, 100, 200), 0);  // time-out
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  io.WriteLn("more");
  TMemoryStream rest;
  while (const std::int64_t n = io.ReadAvailableInto(rest, 100000, 5000)) {
    EXPECT_LE(n, 100000);
    EXPECT_EQ(rest.Size(), rest.Position());
  }
  EXPECT_TRUE(io.ClosedGracefully());
  EXPECT_EQ(StreamText(rest), bulk);
}

TEST(PipeSignalHold, AHoldInsideAnotherLeavesTheSignalToTheOuterOne) {
  // The inner hold neither unblocks SIGPIPE nor takes back one raised while it lived: the outer
  // one does both at its end, and the thread's mask is as before.
  std::thread([] {
    sigset_t before, now, pending;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    ASSERT_EQ(sigismember(&before, SIGPIPE), 0);
    {
      TPxPipeSignalHold outer;
      {
        TPxPipeSignalHold inner;
        pthread_kill(pthread_self(), SIGPIPE);
      }
      pthread_sigmask(SIG_SETMASK, nullptr, &now);
      EXPECT_EQ(sigismember(&now, SIGPIPE), 1);
      sigpending(&pending);
      EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
    }
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGPIPE), 0);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  }).join();
}

}  // namespace
}  // namespace Praxo

namespace Praxo {
namespace {

// A memory stream that gives at most a few bytes per read (as a network does).
class ChunkyStream : public TMemoryStream {
 public:
  explicit ChunkyStream(unsigned seed) : FSeed(seed) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    FSeed = FSeed * 1103515245u + 12345u;
    std::int64_t piece = 1 + static_cast<std::int64_t>((FSeed >> 16) % 7);
    return TMemoryStream::Read(buffer, std::min(count, piece));
  }

 private:
  unsigned FSeed;
};

TEST(IOHandlerStream, LinesSurviveAnySplitting) {
  // Random lines, each terminator kind, read with other reads mixed in between.
  const std::string terminators[] = {"\n", "\r\n.\r\n", std::string("\0", 1), "||"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const std::string& term = terminators[seed % 4];
    std::vector<std::string> lines;
    std::string wire;
    unsigned r = seed;
    for (int i = 0; i < 60; ++i) {
      r = r * 1664525u + 1013904223u;
      std::string line;
      for (unsigned n = (r >> 20) % 30; n > 0; --n) line += static_cast<char>('a' + (r >> n) % 26);
      lines.push_back(line);
      wire += line + (term == "\n" && i % 2 ? "\r\n" : term);
    }
    ChunkyStream in(seed);
    Put(in, wire);
    in.SetPosition(0);
    TPxIOHandlerStream io(&in);
    io.Open();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i % 7 == 3 && !lines[i].empty()) {
        // Take the first character by another read before the line is read.
        ASSERT_EQ(io.ReadString(1), lines[i].substr(0, 1)) << seed;
        ASSERT_EQ(io.ReadLn(term), lines[i].substr(1)) << "seed " << seed << " line " << i;
      } else {
        ASSERT_EQ(io.ReadLn(term), lines[i]) << "seed " << seed << " line " << i;
      }
    }
  }
}

TEST(IOHandlerStream, ReadsGrowWhileTheyComeBackFullAndShrinkAfterAShortOne) {
  // A handler that notes the size of every read it is asked for.
  class SizeNoting : public TPxIOHandlerStream {
   public:
    using TPxIOHandlerStream::TPxIOHandlerStream;
    std::vector<std::size_t> Sizes;
    long ReadDataFromSource(std::span<std::uint8_t> buffer) override {
      Sizes.push_back(buffer.size());
      return TPxIOHandlerStream::ReadDataFromSource(buffer);
    }
  };
  // The first read is a small one (nothing was read yet, as on a connection waiting for its
  // next request); it and reads of one, two, four and four times RecvBufferSize come back full,
  // the next one short.
  const std::size_t base = PxDefaultRecvBufferSize, idle = PxIdleRecvBufferSize;
  TMemoryStream in;
  Put(in, std::string(idle + base * 11 - 1, 'x') + "\n" + std::string(10, 'y') + "\n");
  in.SetPosition(0);
  SizeNoting io(&in);
  io.Open();
  io.SetMaxLineLength(0);
  EXPECT_EQ(io.ReadLn().size(), idle + base * 11 - 1);
  EXPECT_EQ(io.Sizes, (std::vector<std::size_t>{idle, base, 2 * base, 4 * base, 4 * base}));
  io.Sizes.clear();
  EXPECT_EQ(io.ReadLn(), std::string(10, 'y'));
  EXPECT_EQ(io.Sizes, std::vector<std::size_t>{4 * base});
  // That read came back shorter than the small one: the peer keeps up, the wait is small again.
  io.Sizes.clear();
  EXPECT_THROW(io.ReadLn(), EPxConnClosedGracefully);
  EXPECT_EQ(io.Sizes, std::vector<std::size_t>{idle});

  // A read short of RecvBufferSize but longer than the small one brings RecvBufferSize back.
  TMemoryStream in2;
  Put(in2, std::string(idle + 3 * base + 4999, 'x') + "\n");
  in2.SetPosition(0);
  SizeNoting io2(&in2);
  io2.Open();
  io2.SetMaxLineLength(0);
  EXPECT_EQ(io2.ReadLn().size(), idle + 3 * base + 4999);
  io2.Sizes.clear();
  EXPECT_THROW(io2.ReadLn(), EPxConnClosedGracefully);
  EXPECT_EQ(io2.Sizes, std::vector<std::size_t>{base});
}

// Reads go straight into the input buffer: while the source is read its room is no input yet,
// and what a read left unfilled, or a failing read, never becomes input.
TEST(IOHandlerStream, AReadBuffersOnlyTheBytesThatCame) {
  class Watching : public TPxIOHandlerStream {
   public:
    using TPxIOHandlerStream::TPxIOHandlerStream;
    std::vector<std::size_t> Buffered;  ///< the input buffer's size as each read begins
    std::size_t Fail = 0;               ///< the read that fails
    long ReadDataFromSource(std::span<std::uint8_t> buffer) override {
      Buffered.push_back(InputBuffer().Size());
      std::fill(buffer.begin(), buffer.end(), std::uint8_t('!'));
      if (Buffered.size() == Fail) return -ECONNRESET;
      return TPxIOHandlerStream::ReadDataFromSource(buffer.first(std::min<std::size_t>(buffer.size(), 3)));
    }
  };
  TMemoryStream in;
  Put(in, "ab\ncdefgh\nijklm");
  in.SetPosition(0);
  Watching io(&in);
  io.Open();
  EXPECT_EQ(io.ReadLn(), "ab");
  EXPECT_EQ(io.ReadLn(), "cdefgh");
  EXPECT_EQ(io.Buffered, (std::vector<std::size_t>{0, 0, 3, 6}));
  io.Fail = 6;
  EXPECT_ANY_THROW(io.ReadLn());  // "klm" came, then the next read failed
  EXPECT_EQ(io.InputBuffer().AsView(), "ijklm");
}

TEST(IOHandlerStream, LineTextIsTheEncodingsTextOfItsBytes) {
  // Lines of ASCII, well-formed UTF-8 and malformed pieces, read in small pieces while the
  // encoding changes between lines: each line is what the encoding makes of its bytes, whether
  // the handler copies it or decodes it.
  const std::string pieces[] = {"plain ascii text ",
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\xFF",
                                "\xC3",
                                "\xED\xA0\x80",
                                "\xC0\xAF",
                                "\xE2\x82",
                                "x"};
  const IPxTextEncoding encodings[] = {nullptr, PraxoTextEncoding_UTF8(), PraxoTextEncoding_8Bit(),
                                       PraxoTextEncoding_ASCII(), PraxoTextEncoding(1252)};
  for (unsigned seed = 1; seed <= 30; ++seed) {
    std::vector<std::string> lines;
    std::string wire;
    unsigned r = seed;
    for (int i = 0; i < 40; ++i) {
      std::string line;
      for (int k = 0; k < 6; ++k) {
        r = r * 1664525u + 1013904223u;
        // Mostly clean lines, so that long clean runs and the lines after a bad byte both occur.
        line += pieces[(r >> 16) % 10 < 6 ? (r >> 24) % 4 : (r >> 24) % 10];
      }
      lines.push_back(line);
      wire += line + "\r\n";
    }
    // Small pieces, or all of it at once (the handler then checks lines read later in
    // another encoding).
    std::unique_ptr<TMemoryStream> in =
        seed % 2 ? std::make_unique<ChunkyStream>(seed) : std::make_unique<TMemoryStream>();
    Put(*in, wire);
    in->SetPosition(0);
    TPxIOHandlerStream io(in.get());
    io.Open();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const IPxTextEncoding& enc = encodings[(seed + i / 5) % 5];
      if (i % 11 == 4) io.SetDefStringEncoding(enc);
      const bool given = i % 3 && enc;
      const IPxTextEncoding used = given                    ? enc
                                   : io.DefStringEncoding() ? io.DefStringEncoding()
                                                            : PraxoTextEncoding_UTF8();
      const std::string expected =
          used->GetString(reinterpret_cast<const std::uint8_t*>(lines[i].data()), lines[i].size());
      ASSERT_EQ(i % 3 ? io.ReadLn(LF, PxTimeoutDefault, -1, enc) : io.ReadLn(), expected)
          << "seed " << seed << " line " << i;
    }
  }
  // A terminator that begins with a continuation byte can end a line inside a character: that
  // line is decoded (its cut character replaced), not copied.
  TMemoryStream in;
  Put(in, "caf\xC3\xA9|next\xC3\xA9|");
  in.SetPosition(0);
  TPxIOHandlerStream io(&in);
  io.Open();
  EXPECT_EQ(io.ReadLn("\xA9|"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(io.ReadLn("\xA9|"), "next\xEF\xBF\xBD");
  // One that ends with a lead byte leaves the next line beginning inside a character: decoded
  // too, though the bytes around it were checked as well-formed text.
  TMemoryStream cut;
  Put(cut, "one|\xC3\xA9two|\xC3");
  cut.SetPosition(0);
  TPxIOHandlerStream afterCut(&cut);
  afterCut.Open();
  EXPECT_EQ(afterCut.ReadLn("|\xC3"), "one");
  EXPECT_EQ(afterCut.ReadLn("|\xC3"), "\xEF\xBF\xBDtwo");
}

}  // namespace
}  // namespace Praxo

namespace Praxo {
namespace {

TEST(IOHandler, AvailabilityAndWaitingReads) {
  LoopbackPeer peer([](PeerConn& conn) {
    conn.RecvLine();
    conn.Send("\r\n\r\nfirst real line\r\nchunk");
    conn.RecvAll();
  });
  auto client = PxTest::ConnectTo(peer);
  TPxIOHandler& io = *client->IOHandler();
  io.CheckForDataOnSource(20);  // nothing yet: no exception, nothing buffered
  EXPECT_TRUE(io.InputBufferIsEmpty());
  EXPECT_FALSE(io.Readable(20));
  io.WriteLn("go");
  EXPECT_TRUE(io.Readable(5000));
  EXPECT_EQ(io.ReadLnWait(), "first real line");  // empty lines skipped
  TPxBytes got;
  EXPECT_EQ(io.ReadAvailable(got, 3), 3u);
  EXPECT_EQ(std::string(got.begin(), got.end()), "chu");
  EXPECT_EQ(io.ReadAvailable(got, 100), 2u);
  EXPECT_EQ(io.ReadAvailable(got, 100, 20), 0u);  // time-out
  client->Disconnect(false);
}

}  // namespace
}  // namespace Praxo
