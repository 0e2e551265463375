/*
 * Drives the TFTP client against two real servers and against a scripted server that plays a named
 * scenario. The real servers serve a temporary directory, so a test can compare the files on disk
 * as well as what the client reads back. The scripted server reports through Result() what the
 * client sent, which pins down the order of acknowledgements and errors. Client() sets the address
 * and block size of a fresh client before its first transfer.
 */
#include "Protocols/filetransfer/PxTrivialFTP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PxTFTPTestPeers.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "rtl/PxStreams.h"

using namespace Praxo;
using namespace PxTest;

namespace {

// Returns the reference it was given, so a test can chain Get or Put onto the setup. The default
// request of 1500 is larger than the 1428 one scenario answers with, so a lowered block size
// shows.
TPxTrivialFTP& Client(TPxTrivialFTP& client, std::uint16_t port, int blockSize = 1500) {
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  client.SetRequestedBlockSize(blockSize);
  return client;
}

std::string Content(std::size_t size, std::uint32_t seed) {
  return Text(RandomBytes(size, seed));
}

}  // namespace

TEST(PxTrivialFTP, PutsAndGetsByteExactAgainstTftpdHpaAndAtftpd) {
  for (int which = 0; which < 2; ++which) {
    // Declared before the peer and therefore destroyed after it, so the directory outlives the
    // server object that serves it.
    TempDir dir;
    TftpServerPeer peer = which == 0 ? StartTftpdHpa(dir.Path()) : StartAtftpd(dir.Path());
    ASSERT_TRUE(WaitForTftp(peer.Port)) << peer.Name;
    struct Case {
      std::size_t Size;
      int BlockSize;
    };
    // A transfer ends with a block shorter than the block size. At 512, size 0 is one empty block,
    // 511 one short block, 512 a full block plus an empty one, and 513 a full block plus one byte.
    std::vector<Case> cases;
    // atftpd writes its OACK into a block of the size asked for, so it refuses "blksize" 8
    // beside "tsize" (which the client always sends); 32 is the smallest that fits there.
    for (int blockSize : {which == 0 ? 8 : 32, 512, 65464})
      for (std::size_t size : {0, 511, 512, 513}) cases.push_back({size, blockSize});
    // 67108864 bytes at 1428 make 46995 full blocks and a last one of 4 bytes, a long transfer
    // whose block numbers still fit in 16 bits.
    cases.push_back({64u << 20, 1428});
    for (const auto& c : cases) {
      const std::string label = peer.Name + " size " + std::to_string(c.Size) + " blksize " +
                                std::to_string(c.BlockSize);
      // Size and block size together are unique among the cases, so no case can pass on a file
      // left by an earlier one.
      const std::string name = "f" + std::to_string(c.Size) + "_" + std::to_string(c.BlockSize);
      const std::string content = Content(c.Size, static_cast<std::uint32_t>(c.Size + c.BlockSize));
      TPxTrivialFTP client;
      Client(client, peer.Port, c.BlockSize);
      TMemoryStream source;
      Fill(source, content);
      ASSERT_NO_THROW(client.Put(source, name)) << label;
      // A server may close the file only after its last ACK went out.
      EXPECT_TRUE(WaitUntil([&] { return ReadFile(dir.File(name)) == content; },
                            std::chrono::seconds(3)))
          << label << ": " << ReadFile(dir.File(name)).size() << " bytes";
      TMemoryStream back;
      ASSERT_NO_THROW(client.Get(name, back)) << label;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 64 MiB of content.
      EXPECT_TRUE(StreamText(back) == content) << label;
    }
  }
}

TEST(PxTrivialFTP, RaisesTheClassOfTheServersErrorCode) {
  struct Case {
    int Peer;  // 0 tftpd-hpa, 1 atftpd
    const char* Name;
    const char* ClassName;  // the class of the code each server sends
  };
  const Case cases[] = {
      {0, "missing", "EPxTFTPFileNotFound"},       // 1
      {0, "locked", "EPxTFTPException"},           // 0 "Permission denied"
      {1, "missing", "EPxTFTPFileNotFound"},       // 1
      {1, "../etc/passwd", "EPxTFTPAccessViolation"},  // 2
  };
  for (int which = 0; which < 2; ++which) {
    TempDir dir;
    TftpServerPeer peer = which == 0 ? StartTftpdHpa(dir.Path()) : StartAtftpd(dir.Path());
    ASSERT_TRUE(WaitForTftp(peer.Port)) << peer.Name;
    WriteFile(dir.File("locked"), "secret");
    ::chmod(dir.File("locked").c_str(), 0600);  // root's: the server's user may not read it
    for (const auto& c : cases) {
      if (c.Peer != which) continue;
      TPxTrivialFTP client;
      Client(client, peer.Port);
      TMemoryStream sink;
      try {
        client.Get(c.Name, sink);
        ADD_FAILURE() << peer.Name << " " << c.Name;
      } catch (const EPxTFTPException& e) {
        // The handler catches the base class, so a wrong subclass also gets here and is told apart
        // by name. The "locked" row demands the base class itself.
        EXPECT_STREQ(e.ClassName(), c.ClassName) << peer.Name << " " << c.Name;
      }
      EXPECT_EQ(sink.Size(), 0);
    }
  }
}

TEST(PxTrivialFTP, ReadsWithoutOptionsAndAcknowledgesTheEmptyLastBlock) {
  ScriptedTftpServer server("plain");
  TPxTrivialFTP client;
  TMemoryStream got;
  Client(client, server.Port).Get("plain.bin", got);
  // The 1024 bytes fill two blocks of 512 exactly. Only an empty block 3 can tell the client that
  // the file is over, hence the third acknowledgement.
  EXPECT_EQ(StreamText(got), std::string(512, 'a') + std::string(512, 'b'));
  EXPECT_EQ(server.Result(), "request plain.bin | ack 1 0 | ack 2 0 | ack 3 0");
}

TEST(PxTrivialFTP, TakesTheBlockSizeOfTheOptionAck) {
  ScriptedTftpServer server("oack1428");
  TPxTrivialFTP client;
  TMemoryStream got;
  Client(client, server.Port).Get("big.bin", got);
  // The 3000 bytes come as 1428, 1428 and 144. A client that kept to the 1500 it asked for would
  // take the first block for a short one and stop there.
  EXPECT_EQ(StreamText(got), std::string(1428, '\1') + std::string(1428, '\2') +
                                 std::string(144, '\3'));
  EXPECT_EQ(server.Result(), "ack 0 0 | ack 1 0 | ack 2 0 | ack 3 0");
}

TEST(PxTrivialFTP, TellsTheServerOfAWriteThatFailedAndNeverAcknowledgesItsLastBlock) {
  // The server sends 1428, 1428 and 144 bytes. A full block may be acknowledged before it is
  // written; the last one is acknowledged only once it is written, so a write failing on it never
  // ends the server's transfer as a success.
  for (std::int64_t room : {1428, 2856}) {
    ScriptedTftpServer server("oack1428");
    TPxTrivialFTP client;
    TFullStream got(room);
    EXPECT_THROW(Client(client, server.Port).Get("big.bin", got), EWriteError) << room;
    EXPECT_EQ(server.Result(), "ack 0 0 | ack 1 0 | ack 2 0 | error 0 Stream write error") << room;
  }
}

TEST(PxTrivialFTP, AnswersARefusedOptionAckWithError8) {
  struct Case {
    const char* Scenario;
    const char* Message;
  };
  // The two block sizes lie one step outside the range of 8 to 65464 that RFC 2348 permits. The
  // third row has an option that the client does not support.
  const Case cases[] = {
      {"oack=blksize:7", "Unsupported value \"7\" for option: \"blksize\""},
      {"oack=blksize:65465", "Unsupported value \"65465\" for option: \"blksize\""},
      {"oack=windowsize:4", "Unsupported option: \"windowsize\""},
  };
  for (const auto& c : cases) {
    ScriptedTftpServer server(c.Scenario);
    TPxTrivialFTP client;
    TMemoryStream got;
    try {
      Client(client, server.Port).Get("x", got);
      ADD_FAILURE() << c.Scenario;
    } catch (const EPxTFTPOptionNegotiationFailed& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // The text of the exception also goes to the server in the error packet, so both ends learn
    // the same reason.
    EXPECT_EQ(server.Result(), std::string("error 8 ") + c.Message) << c.Scenario;
  }
}

TEST(PxTrivialFTP, RaisesTheServersAccessViolationWithItsText) {
  ScriptedTftpServer server("error2");
  TPxTrivialFTP client;
  TMemoryStream got;
  try {
    Client(client, server.Port).Get("x", got);
    ADD_FAILURE();
  } catch (const EPxTFTPAccessViolation& e) {
    EXPECT_EQ(e.Message(), "No way in");
  }
}

TEST(PxTrivialFTP, FailsAReadOfMoreThan65535FullBlocks) {
  ScriptedTftpServer server("blocks65536");
  TPxTrivialFTP client;
  TMemoryStream got;
  // Block numbers have 16 bits, so 65535 is the last one before a wrap to 0. Blocks of 8 bytes
  // reach it after 524280 bytes, and the client then fails instead of wrapping.
  EXPECT_THROW(Client(client, server.Port, 8).Get("huge", got), EPxTFTPException);
  EXPECT_EQ(server.Result(), "after 65535: error 4 ");
}

TEST(PxTrivialFTP, AnswersOtherTransferIDsWithError5AndGoesOn) {
  ScriptedTftpServer server("tid");
  TPxTrivialFTP client;
  TMemoryStream got;
  Client(client, server.Port).Get("x", got);
  EXPECT_EQ(StreamText(got), std::string(512, 'x') + "end");
  // Both stray packets are answered between acknowledgements 1 and 2, and the transfer with the
  // real server carries on to its short block "end".
  EXPECT_EQ(server.Result(),
            "ack 1 0 | error 5 Unknown transfer ID | error 5 Unknown transfer ID | ack 2 0");
}

TEST(PxTrivialFTP, RefusesANulInTheFileNameBeforeSending) {
  ScriptedTftpServer server("silent");
  TPxTrivialFTP client;
  TMemoryStream data;
  // The length is passed because a string built from the literal alone would stop at the NUL. TFTP
  // ends its strings with NUL, so on the wire the name would shrink to "a" and "../b" would be
  // read as the mode.
  EXPECT_THROW(Client(client, server.Port).Get(std::string("a\0../b", 6), data), EPxTFTPException);
  EXPECT_THROW(Client(client, server.Port).Put(data, std::string("a\0b", 3)), EPxTFTPException);
  server.Process.Stop();
}

TEST(PxTrivialFTP, TimesOutOnASilentServer) {
  ScriptedTftpServer server("silent");
  TPxTrivialFTP client;
  client.SetReceiveTimeout(300);
  TMemoryStream data;
  try {
    Client(client, server.Port).Get("x", data);
    ADD_FAILURE();
  } catch (const EPxTFTPException& e) {
    EXPECT_EQ(e.Message(), "Timeout");
  }
  server.Process.Stop();
}
