#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/intercepts/PxBlockCipherIntercept.h"
#include "Protocols/intercepts/PxCompressionIntercept.h"
#include "PxTestProcess.h"
#include "PxZLibTestUtil.h"
#include "core/PxCustomTCPServer.h"
#include "core/PxIOHandler.h"
#include "core/PxIOHandlerStream.h"
#include "core/PxSimpleServer.h"
#include "core/PxTCPClient.h"

namespace Praxo {
namespace {

using namespace ZLibTest;

// Two compression intercepts over a real loopback connection, with a recording intercept
// chained behind the client's so that the wire bytes can be compared with Python's compressobj
// given a Z_SYNC_FLUSH per buffer at the same level.
TEST(PxCompressionIntercept, LoopbackRoundTripAndWireBytesMatchPython) {
  std::mt19937 gen(11);
  std::vector<TPxBytes> buffers;
  TPxBytes all;
  for (int i = 0; i < 60; ++i) {
    std::size_t n = 1 + gen() % (i % 10 == 0 ? 100000 : 3000);
    TPxBytes b = i % 3 == 0 ? RandomData(n, gen()) : TextData(n, gen());
    all.insert(all.end(), b.begin(), b.end());
    buffers.push_back(std::move(b));
  }

  TPxSimpleServer server;
  server.SetBoundIP("127.0.0.1");
  TPxCompressionIntercept serverIntercept;
  serverIntercept.SetCompressionLevel(6);
  server.SetIntercept(&serverIntercept);
  server.BeginListen();
  std::uint16_t port = server.Binding().Port();

  TPxBytes received, echoed;
  std::thread serverThread([&] {
    if (!server.Listen(10000)) return;
    server.IOHandler()->SetReadTimeout(10000);
    server.IOHandler()->ReadBytes(received, all.size(), false);
    server.IOHandler()->Write(received);  // and back, compressed by the server's intercept
    server.Disconnect(false);
  });

  TPxTCPClient client;
  TPxCompressionIntercept clientIntercept;
  clientIntercept.SetCompressionLevel(6);
  TPxConnectionIntercept recorder;
  TPxBytes wire;
  std::vector<std::size_t> wireSplits;
  recorder.OnSend = [&](TPxConnectionIntercept*, TPxBytes& b) {
    wire.insert(wire.end(), b.begin(), b.end());
    wireSplits.push_back(b.size());
  };
  clientIntercept.SetIntercept(&recorder);
  client.SetIntercept(&clientIntercept);
  client.SetReadTimeout(10000);
  client.Connect("127.0.0.1", port);
  for (const TPxBytes& b : buffers) client.IOHandler()->Write(b);
  client.IOHandler()->ReadBytes(echoed, all.size(), false);
  serverThread.join();
  client.Disconnect(false);
  EXPECT_EQ(received, all);
  EXPECT_EQ(echoed, all);
  ASSERT_EQ(wireSplits.size(), buffers.size());
  ASSERT_FALSE(wire.empty());

  // Python's view of the same buffers.
  PxTest::TempDir dir;
  std::string lengths;
  for (const TPxBytes& b : buffers) lengths += std::to_string(b.size()) + "\n";
  PxTest::WriteFile(dir.File("data"), Text(all));
  PxTest::WriteFile(dir.File("lengths"), lengths);
  auto py = PxTest::RunPython(R"(
import sys, zlib
d = sys.argv[1]
data = open(d + '/data', 'rb').read()
co = zlib.compressobj(6)
out, at = b'', 0
for n in open(d + '/lengths').read().split():
    n = int(n)
    out += co.compress(data[at:at + n]) + co.flush(zlib.Z_SYNC_FLUSH)
    at += n
open(d + '/wire', 'wb').write(out)
)",
                              {dir.Path()});
  ASSERT_EQ(py.ExitCode, 0) << py.Err;
  EXPECT_TRUE(Bytes(PxTest::ReadFile(dir.File("wire"))) == wire);
}

// The receiving side alone: compressed buffers inflate back whatever way they are cut; level 0
// passes data unchanged both ways; a level change starts new streams; corrupt data raises.
TEST(PxCompressionIntercept, ReceiveAcrossRandomSplitsAndLevels) {
  TPxCompressionIntercept sender, receiver;
  sender.SetCompressionLevel(6);
  receiver.SetCompressionLevel(6);
  std::mt19937 gen(5);
  TPxBytes all, wire;
  for (int i = 0; i < 40; ++i) {
    TPxBytes b = i % 2 ? TextData(1 + gen() % 20000, gen()) : RandomData(1 + gen() % 5000, gen());
    all.insert(all.end(), b.begin(), b.end());
    sender.Send(b);
    wire.insert(wire.end(), b.begin(), b.end());
  }
  for (int round = 0; round < 3; ++round) {
    TPxCompressionIntercept r;
    r.SetCompressionLevel(1 + round);  // the level does not matter for inflating
    TPxBytes got;
    std::size_t at = 0;
    while (at < wire.size()) {
      std::size_t n = std::min<std::size_t>(wire.size() - at, 1 + gen() % (round == 0 ? 3 : 9000));
      TPxBytes piece(wire.begin() + std::ptrdiff_t(at), wire.begin() + std::ptrdiff_t(at + n));
      r.Receive(piece);
      got.insert(got.end(), piece.begin(), piece.end());
      while (r.HasPendingReceive()) {
        r.ReceivePending(piece);
        got.insert(got.end(), piece.begin(), piece.end());
      }
      at += n;
    }
    EXPECT_EQ(got, all) << "round " << round;
  }

  TPxCompressionIntercept plain;
  EXPECT_EQ(plain.CompressionLevel(), 0);
  TPxBytes b = TextData(1000), copy = b;
  plain.Send(b);
  EXPECT_EQ(b, copy);
  plain.Receive(b);
  EXPECT_EQ(b, copy);
  plain.SetCompressionLevel(12);
  EXPECT_EQ(plain.CompressionLevel(), 9);

  TPxBytes junk = RandomData(100);
  junk[0] = 0x78;
  junk[1] = 0x01;  // a valid zlib header, then garbage
  TPxCompressionIntercept victim;
  victim.SetCompressionLevel(6);
  try {
    victim.Receive(junk);
    ADD_FAILURE() << "garbage inflated";
  } catch (const EPxDecompressionError& e) {
    EXPECT_EQ(e.Message(), "Decompression error");
  }
}

// Block framing: the cases of the table, each as the bytes on the wire.
// SOUND: a small buffer that inflates hugely is handed on in bounded pieces, through the
// intercept and through a connection's reads (literally inflated whole: 32 KiB of compressed
// zeros held some 170 MB).
TEST(PxCompressionIntercept, HugeInflationComesInBoundedPieces) {
  TPxCompressionIntercept sender;
  sender.SetCompressionLevel(9);
  const std::size_t total = std::size_t{64} << 20;
  TPxBytes wire;
  for (std::size_t done = 0; done < total; done += 1 << 20) {
    TPxBytes zeros(1 << 20, 0);
    sender.Send(zeros);
    wire.insert(wire.end(), zeros.begin(), zeros.end());
  }
  ASSERT_LT(wire.size(), std::size_t{100000});

  TPxCompressionIntercept receiver;
  receiver.SetCompressionLevel(6);
  std::size_t got = 0, most = 0;
  TPxBytes piece = wire;
  receiver.Receive(piece);
  for (;;) {
    most = std::max(most, piece.size());
    ASSERT_TRUE(std::all_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b == 0; }));
    got += piece.size();
    if (!receiver.HasPendingReceive()) break;
    receiver.ReceivePending(piece);
  }
  EXPECT_EQ(got, total);
  EXPECT_LE(most, PxInflatePieceSize);

  // Through an IO handler: the reader gets every byte, the input buffer never holds much more
  // than a piece.
  TMemoryStream source;
  source.WriteBuffer(wire.data(), static_cast<std::int64_t>(wire.size()));
  source.SetPosition(0);
  TPxIOHandlerStream io(&source, nullptr, false);
  TPxCompressionIntercept intercept;
  intercept.SetCompressionLevel(6);
  io.SetIntercept(&intercept);
  io.Open();
  std::size_t read = 0, buffered = 0;
  TPxBytes bytes;
  while (read < total) {
    buffered = std::max(buffered, io.InputBuffer().Size());
    io.ReadBytes(bytes, std::min<std::size_t>(total - read, 100000), false);
    read += bytes.size();
  }
  EXPECT_EQ(read, total);
  EXPECT_LE(buffered, 2 * PxInflatePieceSize);
  EXPECT_FALSE(io.HasUnreadInput());
}

TEST(PxBlockCipherIntercept, FramingTable) {
  struct Case {
    int blockSize;
    std::size_t length;
    std::vector<std::uint8_t> lengthBytes;
  };
  const Case cases[] = {{16, 30, {15, 15}}, {16, 31, {15, 15, 1}}, {16, 1, {1}},
                        {16, 15, {15}},     {2, 3, {1, 1, 1}},     {256, 300, {255, 45}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("block size " + std::to_string(c.blockSize) + " length " +
                 std::to_string(c.length));
    TPxBlockCipherIntercept out;
    out.SetBlockSize(c.blockSize);
    TPxBytes data = RandomData(c.length, unsigned(c.length));
    TPxBytes wire = data;
    out.Send(wire);
    ASSERT_EQ(wire.size(), c.lengthBytes.size() * std::size_t(c.blockSize));
    std::size_t offset = 0;
    for (std::size_t k = 0; k < c.lengthBytes.size(); ++k) {
      const std::uint8_t* block = wire.data() + k * std::size_t(c.blockSize);
      std::uint8_t n = block[c.blockSize - 1];
      EXPECT_EQ(n, c.lengthBytes[k]);
      EXPECT_TRUE(std::equal(block, block + n, data.begin() + std::ptrdiff_t(offset)));
      // The unused bytes of a short block are zeros.
      for (int j = n; j < c.blockSize - 1; ++j) EXPECT_EQ(block[j], 0) << "byte " << j;
      offset += n;
    }
    // Received back one byte at a time and as a whole.
    TPxBlockCipherIntercept in;
    in.SetBlockSize(c.blockSize);
    TPxBytes got;
    for (std::uint8_t byte : wire) {
      TPxBytes piece{byte};
      in.Receive(piece);
      got.insert(got.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(got, data);
    TPxBytes whole = wire;
    in.Receive(whole);
    EXPECT_EQ(whole, data);
  }

  // 20 bytes with block size 16: one block's data now, 4 bytes kept for the next call.
  TPxBlockCipherIntercept out, in;
  TPxBytes data = TextData(30), wire = data;
  out.Send(wire);
  TPxBytes first(wire.begin(), wire.begin() + 20), rest(wire.begin() + 20, wire.end());
  in.Receive(first);
  EXPECT_EQ(first, TPxBytes(data.begin(), data.begin() + 15));
  TPxBytes none;
  in.Receive(none);
  EXPECT_TRUE(none.empty());
  in.Receive(rest);
  EXPECT_EQ(rest, TPxBytes(data.begin() + 15, data.end()));

  // Length bytes 0 and BlockSize or more are refused with the length in the message.
  for (std::uint8_t n : {0, 16, 200}) {
    TPxBlockCipherIntercept bad;
    TPxBytes block(16, 'x');
    block[15] = n;
    try {
      bad.Receive(block);
      ADD_FAILURE() << "length " << int(n) << " accepted";
    } catch (const EPxException& e) {
      EXPECT_EQ(e.Message(), "Incorrect length in received block (" + std::to_string(n) + ")");
    }
  }

  // Invalid sizes leave the size unchanged; 2 and 256 are accepted.
  TPxBlockCipherIntercept sizes;
  for (int size : {0, 1, 257, 300, -5}) {
    sizes.SetBlockSize(size);
    EXPECT_EQ(sizes.BlockSize(), 16);
  }
  sizes.SetBlockSize(2);
  EXPECT_EQ(sizes.BlockSize(), 2);
  sizes.SetBlockSize(256);
  EXPECT_EQ(sizes.BlockSize(), 256);
  TPxBytes empty;
  sizes.Send(empty);
  EXPECT_TRUE(empty.empty());
}

// Encrypt and Decrypt hand each block to OnSend / OnReceive; over a real connection with an
// XOR "cipher" on both ends the data comes through, and the wire carries only whole blocks.
TEST(PxBlockCipherIntercept, CipherEventsOverLoopback) {
  auto cipher = [](TPxConnectionIntercept*, TPxBytes& block) {
    for (auto& b : block) b ^= 0x5A;
  };
  TPxBlockCipherIntercept clientIntercept;
  clientIntercept.SetBlockSize(30);
  clientIntercept.OnSend = cipher;
  clientIntercept.OnReceive = cipher;
  TPxBlockCipherIntercept serverIntercept;
  serverIntercept.CopySettingsFrom(clientIntercept);
  EXPECT_EQ(serverIntercept.BlockSize(), 30);

  TPxConnectionIntercept recorder;
  std::size_t wireBytes = 0;
  bool wholeBlocks = true;
  recorder.OnSend = [&](TPxConnectionIntercept*, TPxBytes& b) {
    wireBytes += b.size();
    wholeBlocks = wholeBlocks && b.size() % 30 == 0;
  };
  clientIntercept.SetIntercept(&recorder);

  TPxSimpleServer server;
  server.SetBoundIP("127.0.0.1");
  server.SetIntercept(&serverIntercept);
  server.BeginListen();
  std::uint16_t port = server.Binding().Port();
  std::string line;
  std::thread serverThread([&] {
    if (!server.Listen(10000)) return;
    server.IOHandler()->SetReadTimeout(10000);
    line = server.IOHandler()->ReadLn();
    server.IOHandler()->WriteLn("reply: " + line);
    server.Disconnect(false);
  });
  TPxTCPClient client;
  client.SetIntercept(&clientIntercept);
  client.SetReadTimeout(10000);
  client.Connect("127.0.0.1", port);
  std::string text = Text(TextData(5000));
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  client.IOHandler()->WriteLn(text);
  std::string reply = client.IOHandler()->ReadLn();
  serverThread.join();
  client.Disconnect(false);
  EXPECT_EQ(line, text);
  EXPECT_EQ(reply, "reply: " + text);
  EXPECT_TRUE(wholeBlocks);
  EXPECT_EQ(wireBytes, (text.size() + 2 + 28) / 29 * 30);
}

// The server companions: each accepted connection gets its own intercept with the server's
// setting, and data goes both ways through a real server.
TEST(PxServerIntercepts, CompanionsGiveEachConnectionItsIntercept) {
  TPxServerCompressionIntercept compression;
  compression.SetCompressionLevel(6);
  std::unique_ptr<TPxConnectionIntercept> made = compression.Accept(nullptr);
  auto* c = dynamic_cast<TPxCompressionIntercept*>(made.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->CompressionLevel(), 6);

  TPxServerBlockCipherIntercept blocks;
  EXPECT_EQ(blocks.BlockSize(), 16);
  blocks.SetBlockSize(30);
  made = blocks.Accept(nullptr);
  auto* b = dynamic_cast<TPxBlockCipherIntercept*>(made.get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->BlockSize(), 30);
  EXPECT_FALSE(b->OnSend);
  EXPECT_FALSE(b->OnReceive);

  TPxCustomTCPServer server;
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetIPVersion(TPxIPVersion::Id_IPv4);
  server.OnExecute = [](TPxContext* context) {
    TPxIOHandler* io = context->Connection()->IOHandler();
    io->WriteLn("echo " + io->ReadLn());
  };
  server.SetIntercept(&compression);
  server.SetActive(true);
  std::string text = Text(TextData(12000));  // within the line limit
  for (char& ch : text)
    if (ch == '\r' || ch == '\n') ch = '.';
  for (int round = 0; round < 2; ++round) {
    TPxTCPClient client;
    TPxCompressionIntercept intercept;
    intercept.SetCompressionLevel(1);
    std::size_t sent = 0;
    TPxConnectionIntercept recorder;
    recorder.OnSend = [&](TPxConnectionIntercept*, TPxBytes& bytes) { sent += bytes.size(); };
    intercept.SetIntercept(&recorder);
    client.SetIntercept(&intercept);
    client.SetReadTimeout(10000);
    client.Connect("127.0.0.1", server.Bindings()[0].Port());
    client.IOHandler()->WriteLn(text);
    EXPECT_EQ(client.IOHandler()->ReadLn(), "echo " + text);
    EXPECT_LT(sent, text.size() / 2);  // it went compressed
    client.Disconnect(false);
  }
  server.SetActive(false);
}

}  // namespace
}  // namespace Praxo
