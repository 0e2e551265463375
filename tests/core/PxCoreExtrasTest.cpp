// The rest of the core's client side: log base, connection stream, file sending, the IO handler
// registry, the transparent-proxy hook, connect time-out, terminal input and status events.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PxCoreTestUtil.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "core/PxCustomTransparentProxy.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerStack.h"
#include "core/PxIOHandlerStream.h"
#include "core/PxIntercept.h"
#include "core/PxLogBase.h"
#include "core/PxTCPStream.h"
#include "rtl/PxStreams.h"
#include "system/PxException.h"

namespace Praxo {
namespace {

using PxTest::ConnectTo;
using PxTest::LoopbackPeer;
using PxTest::PeerConn;

// These tests run the client side against scripted loopback peers. A peer's lambda plays the
// server, the client connects and drives its IO handler, and the expectations compare what each
// end got. Where a lambda writes to a captured string, the test calls Join before reading it,
// because Disconnect alone does not show that the script has finished. Small subclasses override
// one hook each, to record calls, alter bytes or stand in for a proxy, so the effect shows up in
// the results. The connect time-out test needs a listener that accepts nothing, so it uses raw
// socket handles instead of a peer.
class RecordingLog : public TPxLogBase {
 public:
  std::vector<std::string> Records;

 protected:
  void LogStatus(const std::string& text) override { Records.push_back("stat " + text); }
  // The bracketed text is the time stamp; it is empty when SetLogTime is off, which gives the bare
  // "[]" in the expected records.
  void LogReceivedData(const std::string& text, const std::string& data) override {
    Records.push_back("recv [" + text + "] " + data);
  }
  void LogSentData(const std::string& text, const std::string& data) override {
    Records.push_back("sent [" + text + "] " + data);
  }
};

TEST(LogBase, RecordsStatusAndDataWithVisibleLineBreaks) {
  LoopbackPeer peer([](PeerConn& conn) {
    conn.RecvLine();
    conn.Send("pong\r\n");
    // Reading until close keeps the peer's end open, so the client is the one that ends the
    // connection.
    conn.RecvAll();
  });
  RecordingLog log;
  log.SetActive(true);
  log.SetLogTime(false);
  TPxTCPClient client;
  // The log must be attached before Connect, or the "Connected." record would be missed.
  client.SetIntercept(&log);
  client.SetReadTimeout(5000);
  client.Connect(peer.Host(), peer.Port());
  client.IOHandler()->WriteLn("ping");
  EXPECT_EQ(client.IOHandler()->ReadLn(), "pong");
  client.Disconnect(false);
  EXPECT_EQ(log.Records, (std::vector<std::string>{"stat Connected.", "sent [] ping<CR><LF>",
                                                   "recv [] pong<CR><LF>", "stat Disconnected."}));

  // With the time stamp the record carries it; inactive logs record nothing.
  RecordingLog stamped;
  stamped.SetActive(true);
  TPxBytes data{'a', '\r'};
  stamped.Send(data);
  ASSERT_EQ(stamped.Records.size(), 1u);
  // The stamp's value varies, so only the length is compared: 6 for "sent [", 23 for the stamp, 2
  // for "] " and 5 for "a<CR>", 36 in all.
  EXPECT_EQ(stamped.Records[0].size(), std::string("sent [yyyy-mm-dd hh:nn:ss.zzz] a<CR>").size());
  RecordingLog idle;
  idle.Send(data);
  EXPECT_TRUE(idle.Records.empty());
}

TEST(TCPStream, ReadsWithoutReadAheadAndBuffersWrites) {
  std::string payload(10000, 'p');
  std::string got;
  LoopbackPeer peer([&](PeerConn& conn) {
    conn.SendPieces(payload, 1000, 1);
    conn.Send("line after\n");
    // Twelve bytes are "abc" and "defghijkl" together; the final line feed is left to RecvAll.
    got = conn.Recv(12);
    conn.RecvAll();
  });
  auto client = ConnectTo(peer);
  {
    TPxTCPStream stream(*client, 8);
    std::string read(payload.size(), '\0');
    std::size_t done = 0;
    // One Read may return fewer bytes than asked for, so the loop advances by what came and stops
    // the test on zero or an error.
    while (done < read.size()) {
      auto n = stream.Read(read.data() + done, static_cast<std::int64_t>(read.size() - done));
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(read, payload);
    stream.Write("abc", 3);        // collected
    // 3 bytes held plus 9 new ones make 12, past the threshold of 8, so nothing stays behind. The
    // single byte written next is below it and waits for the end of the scope.
    stream.Write("defghijkl", 9);  // reaches 8: sent
    stream.Write("\n", 1);         // sent by the destructor
    EXPECT_THROW(stream.Seek(5, TSeekOrigin::soBeginning), EStreamError);
  }
  // The stream kept nothing for itself: the handler reads on.
  EXPECT_EQ(client->IOHandler()->ReadLn(), "line after");
  client->Disconnect(false);
  peer.Join();
  EXPECT_EQ(got, "abcdefghijkl");
}

TEST(IOHandler, WriteFileSendsTheWholeFile) {
  PxTest::TempDir dir;
  std::string content;
  // As 7 is odd, i * 7 runs through all 256 byte values before repeating, so zeros and line breaks
  // are in the file and must pass unchanged.
  for (int i = 0; i < 100000; ++i) content += static_cast<char>(i * 7);
  PxTest::WriteFile(dir.File("data.bin"), content);
  std::string got;
  LoopbackPeer peer([&](PeerConn& conn) { got = conn.RecvAll(); });
  auto client = ConnectTo(peer);
  EXPECT_EQ(client->IOHandler()->WriteFile(dir.File("data.bin")),
            static_cast<std::int64_t>(content.size()));
  // The failed open must send nothing: the peer's total is still compared with the first file
  // alone.
  EXPECT_THROW(client->IOHandler()->WriteFile(dir.File("missing")), EFOpenError);
  client->Disconnect(false);
  peer.Join();
  EXPECT_EQ(got, content);
}

// An intercept that shows the bytes passed through it (each byte one higher).
class ShiftingIntercept : public TPxConnectionIntercept {
 public:
  void Send(TPxBytes& buffer) override {
    for (std::uint8_t& b : buffer) ++b;
  }
};

// A file stream whose reads give other bytes than the file's (each byte one higher).
class ShiftingFileStream : public TFileStream {
 public:
  using TFileStream::TFileStream;
  // Only the n bytes really read are changed; at the end of the file or on an error the loop does
  // not run. The base class still moves the position.
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n = TFileStream::Read(buffer, count);
    for (std::int64_t i = 0; i < n; ++i) ++static_cast<std::uint8_t*>(buffer)[i];
    return n;
  }
};

// A file's bytes leave the same whichever way the handler sends them: by the kernel's file
// transmission (after bytes the write buffer holds), through an intercept, held by a write
// buffer without threshold (which may still be cancelled), or copied from a pipe; a stream
// class that changes what it reads is read as it says.
TEST(IOHandler, FileStreamsLeaveInOrderWhicheverPathTheyTake) {
  PxTest::TempDir dir;
  TPxBytes bytes = PxTest::RandomBytes(3 << 20, 7);  // several pieces of the kernel's path
  const std::string content(bytes.begin(), bytes.end());
  PxTest::WriteFile(dir.File("data.bin"), content);
  // Ten bytes are left out at each end, so a send that ignored the stream's position or the count
  // would show up. Of 3145728 bytes, 3145708 remain.
  const std::string part = content.substr(10, content.size() - 20);
  std::string shifted = part;
  for (char& c : shifted) c = static_cast<char>(c + 1);
  enum Mode { Direct, Threshold, Intercepted, HeldThenCancelled, Pipe, Derived };
  // Each expected text ends with a plain write made after the stream, which proves the order.
  // Through the intercept "end" arrives as "foe"; after the cancel both "head:" and the file part
  // are gone.
  struct Case {
    Mode mode;
    std::string expected;
  } cases[] = {{Direct, part + "end"},         {Threshold, "head:" + part + "end"},
               {Intercepted, shifted + "foe"}, {HeldThenCancelled, "end"},
               {Pipe, part + "end"},           {Derived, shifted + "end"}};
  for (const Case& c : cases) {
    std::string got;
    LoopbackPeer peer([&](PeerConn& conn) { got = conn.RecvAll(); });
    auto client = ConnectTo(peer);
    TPxIOHandler& io = *client->IOHandler();
    ShiftingIntercept intercept;
    if (c.mode == Intercepted) client->SetIntercept(&intercept);
    if (c.mode == Threshold) io.WriteBufferOpen(1024);
    if (c.mode == HeldThenCancelled) io.WriteBufferOpen();
    // These 5 bytes stay below the threshold of 1024, so they are still held when the file follows
    // and have to leave first.
    if (c.mode == Threshold || c.mode == HeldThenCancelled) io.Write("head:");
    if (c.mode == Pipe) {
      // A pipe the kernel cannot send from: the copy loop takes over before anything is sent.
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      // A pipe holds far less than the 3 MB written here, so the writer needs its own thread while
      // this one drains the pipe. Its close marks the end of the data.
      std::thread writer([&] {
        for (std::size_t done = 0; done < part.size();) {
          const ssize_t n = ::write(fds[1], part.data() + done, part.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
      });
      THandleStream pipe(fds[0]);
      // The count is passed explicitly because a pipe has no size to ask for.
      io.Write(pipe, static_cast<std::int64_t>(part.size()));
      writer.join();
      ::close(fds[0]);
    } else {
      std::unique_ptr<TFileStream> file =
          c.mode == Derived ? std::make_unique<ShiftingFileStream>(dir.File("data.bin"), fmOpenRead)
                            : std::make_unique<TFileStream>(dir.File("data.bin"), fmOpenRead);
      file->SetPosition(10);
      io.Write(*file, static_cast<std::int64_t>(part.size()));
      // Whichever path sent the bytes, the stream must end up just after them, at 10 + 3145708.
      EXPECT_EQ(file->Position(), static_cast<std::int64_t>(10 + part.size())) << c.mode;
    }
    if (c.mode == HeldThenCancelled) io.WriteBufferCancel();
    if (c.mode == Threshold) io.WriteBufferClose();
    io.Write("end");
    client->Disconnect(false);
    peer.Join();
    EXPECT_EQ(got.size(), c.expected.size()) << c.mode;
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data.
    EXPECT_TRUE(got == c.expected) << c.mode;
  }
}

class RegisteredHandler : public TPxIOHandlerStack {};
class UnregisteredHandler : public TPxIOHandlerStack {};

TEST(IOHandlerRegistry, MakesTheRegisteredClassThatDerivesFromTheAskedOne) {
  EXPECT_EQ(TPxIOHandler::TryMakeIOHandler<UnregisteredHandler>(), nullptr);
  // Registration outlasts the test body, so the static flag keeps a repeated run in the same
  // process from registering the class twice.
  static bool registered = false;
  if (!registered)
    TPxIOHandler::RegisterIOHandler([] { return std::make_unique<RegisteredHandler>(); });
  registered = true;
  auto made = TPxIOHandler::TryMakeIOHandler<RegisteredHandler>();
  EXPECT_NE(made, nullptr);
  // Asking for a base class is met by a registered descendant; nothing registered derives from
  // TPxIOHandlerStream, so that request gives null.
  EXPECT_NE(TPxIOHandler::TryMakeIOHandler<TPxIOHandlerSocket>(), nullptr);
  EXPECT_EQ(TPxIOHandler::TryMakeIOHandler<TPxIOHandlerStream>(), nullptr);
}

// A CONNECT-style proxy: asks the proxy for the destination and waits for "200".
class LineProxy : public TPxCustomTransparentProxy {
 public:
  std::string Asked;
  // The handler passed in already talks to the proxy, while host and port name the final
  // destination. Exactly one reply line is read, so whatever follows it belongs to the client. The
  // reply must begin with "200"; finding it further along is not enough.
  void MakeConnection(TPxIOHandler& io, const std::string& host, std::uint16_t port,
                      TPxIPVersion) override {
    Asked = host + ":" + std::to_string(port);
    io.WriteLn("CONNECT " + Asked);
    if (io.ReadLn().rfind("200", 0) != 0) throw EPxHttpProxyError("refused");
  }
};

TEST(TransparentProxy, SocketHandlerConnectsThroughAnEnabledProxy) {
  std::string request;
  LoopbackPeer proxyPeer([&](PeerConn& conn) {
    request = conn.RecvLine();
    // The proxy's answer and the destination's first line go out in one send, so bytes beyond the
    // answer have to stay buffered for the client's ReadLn.
    conn.Send("200 tunnel open\r\nfrom the destination\r\n");
    conn.RecvAll();
  });
  // Declared before the client, the proxy is destroyed after it; the handler is given only its
  // address.
  LineProxy proxy;
  proxy.SetHost(proxyPeer.Host());
  proxy.SetPort(proxyPeer.Port());
  TPxTCPClient client;
  auto handler = std::make_unique<TPxIOHandlerStack>();
  handler->SetTransparentProxy(&proxy);
  client.SetIOHandler(std::move(handler));
  client.SetReadTimeout(5000);
  // The destination reaches the proxy as text, so this name does not have to resolve here.
  client.Connect("destination.example", 4321);
  EXPECT_EQ(proxy.Asked, "destination.example:4321");
  EXPECT_EQ(client.IOHandler()->ReadLn(), "from the destination");
  client.Disconnect(false);
  proxyPeer.Join();
  EXPECT_EQ(request, "CONNECT destination.example:4321\r\n");
}

TEST(TCPClient, ConnectTimeoutOnAListenerThatTakesNoMore) {
  // A listener with a full accept queue drops new handshakes, so a connect waits.
  TPxSocketHandle listener;
  listener.SetIP("127.0.0.1");
  listener.AllocateSocket();
  listener.Bind();
  listener.Listen(0);
  // Kept outside the loop, the fillers hold their connections open from one round to the next.
  std::vector<std::unique_ptr<TPxSocketHandle>> fillers;
  bool timedOut = false;
  // How many connections a backlog of 0 still admits is up to the system, so up to eight rounds
  // fill the queue until a connect times out, be it the client's or the filler's.
  for (int i = 0; i < 8 && !timedOut; ++i) {
    TPxTCPClient client;
    client.SetConnectTimeout(200);
    try {
      client.Connect("127.0.0.1", listener.Port());
      // Accepted into the queue: keep it there and try again.
      fillers.push_back(std::make_unique<TPxSocketHandle>());
      client.Socket()->Binding()->CloseSocket();
      auto& h = *fillers.back();
      h.SetPeerIP("127.0.0.1");
      h.SetPeerPort(listener.Port());
      h.AllocateSocket();
      try {
        h.Connect(200);
      } catch (const EPxConnectTimeout&) {
        timedOut = true;
      }
    } catch (const EPxConnectTimeout& e) {
      EXPECT_EQ(e.Message(), "Connect timed out.");
      timedOut = true;
    }
  }
  EXPECT_TRUE(timedOut);
}

TEST(IOHandler, InputLnEchoesMasksAndEdits) {
  std::string echoed;
  LoopbackPeer peer([&](PeerConn& conn) {
    // The bytes come one at a time, so editing cannot rely on seeing a whole line. The escape \x7F
    // ends at the "x" only because that is no hex digit; a letter from a to f there would become
    // part of it.
    conn.SendPieces("ab\bc\td\r\npw\x7Fx!\r\n", 1, 0);
    echoed = conn.RecvAll();
  });
  auto client = ConnectTo(peer);
  TPxIOHandler& io = *client->IOHandler();
  EXPECT_EQ(io.InputLn(), "ac      d");
  EXPECT_EQ(io.InputLn("*"), "px!");
  client->Disconnect(false);
  peer.Join();
  // Each erase echoes backspace, space, backspace, for \b and \x7F alike. The tab after "ac"
  // becomes six spaces, reaching column 8. With a mask every kept character echoes as "*", but the
  // result still holds the real text.
  EXPECT_EQ(echoed, "ab\b \bc      d\r\n**\b \b**\r\n");
}

TEST(TCPClient, StatusEventsOfAnImplicitHandler) {
  LoopbackPeer peer([](PeerConn& conn) { conn.RecvAll(); });
  std::vector<TPxStatus> seen;
  TPxTCPClient client;
  // Set before Connect so that the earliest events are caught; the exact comparison below also
  // rules out repeated or extra ones.
  client.OnStatus = [&](TPxBaseComponent*, TPxStatus status, const std::string&) {
    seen.push_back(status);
  };
  client.Connect(peer.Host(), peer.Port());
  client.Disconnect(false);
  EXPECT_EQ(seen, (std::vector<TPxStatus>{TPxStatus::hsResolving, TPxStatus::hsConnecting,
                                          TPxStatus::hsConnected, TPxStatus::hsDisconnecting,
                                          TPxStatus::hsDisconnected}));
}

}  // namespace
}  // namespace Praxo
