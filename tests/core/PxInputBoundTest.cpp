// The input a connection takes from a peer on its own is bounded: a peer that sends faster than
// the application reads is held back by TCP instead of growing the input buffer, on the client
// side (Connected() between reads) and in a server's execute cycle alike.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "PxLineClient.h"
#include "PxLoopbackPeer.h"
#include "core/PxCustomTCPServer.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPClient.h"

using namespace Praxo;

namespace {

// The read-ahead and one read at its largest.
constexpr std::size_t Bound = PxMaxReadAhead + PxRecvGrowthLimit * PxDefaultRecvBufferSize;

// A block of short lines, as a fast sender writes them.
std::string Lines(std::size_t size) {
  std::string block;
  while (block.size() < size) block += "0123456789abcd\r\n";
  return block;
}

}  // namespace

TEST(InputBound, ConnectedBetweenReadsDoesNotBufferAFastSender) {
  const std::string block = Lines(65536);
  PxTest::LoopbackPeer peer([&](PxTest::PeerConn& conn) {
    // Sends until the client goes (bounded in time).
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (::send(conn.Fd(), block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
    }
  });
  TPxTCPClient client;
  client.SetHost(peer.Host());
  client.SetPort(peer.Port());
  client.Connect();
  // The sender fills the socket buffers meanwhile.
  PxTest::PeerConn::Sleep(200);
  std::size_t most = 0;
  for (int i = 0; i < 20000 && client.Connected(); ++i) {
    most = std::max(most, client.IOHandler()->InputBuffer().Size());
    ASSERT_EQ(client.IOHandler()->ReadLn(), "0123456789abcd");
  }
  EXPECT_LE(most, Bound);
  client.Disconnect();
  peer.Join();
}

TEST(InputBound, ServerHoldsBackAClientThatNeverReads) {
  TPxCustomTCPServer server;
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetIPVersion(TPxIPVersion::Id_IPv4);
  std::atomic<std::size_t> most{0};
  server.OnExecute = [&](TPxContext* context) {
    TPxIOHandler* io = context->Connection()->IOHandler();
    std::size_t size = io->InputBuffer().Size();
    if (size > most) most = size;
    io->WriteLn(io->ReadLn());
  };
  server.SetActive(true);

  PxTest::LineClient client("127.0.0.1", server.Bindings()[0].Port());
  ASSERT_TRUE(client.IsOpen());
  ::fcntl(client.Fd(), F_SETFL, ::fcntl(client.Fd(), F_GETFL) | O_NONBLOCK);
  // Sends (never reading the echoes) until the server stops taking data for a while.
  const std::string block = Lines(65536);
  std::size_t sent = 0;
  auto stalled = std::chrono::steady_clock::now();
  auto end = stalled + std::chrono::seconds(20);
  while (sent < (std::size_t{256} << 20) && std::chrono::steady_clock::now() < end) {
    ssize_t n = ::send(client.Fd(), block.data(), block.size(), MSG_NOSIGNAL);
    auto now = std::chrono::steady_clock::now();
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      stalled = now;
    } else if (now - stalled > std::chrono::milliseconds(300)) {
      break;
    } else {
      pollfd item{client.Fd(), POLLOUT, 0};
      ::poll(&item, 1, 50);
    }
  }
  // Once the client is gone, the connection ends with at most the bound taken from it.
  client.Close();
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.Contexts().Count() > 0 && std::chrono::steady_clock::now() < limit)
    PxTest::PeerConn::Sleep(10);
  EXPECT_EQ(server.Contexts().Count(), 0);
  EXPECT_LE(most.load(), Bound);
  server.SetActive(false);
}
