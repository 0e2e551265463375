// The shared test harness against the components it drives: the dialog peer as a scripted
// server for a TCP client, and the IO handler that fails a chosen read or write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PxDialogPeer.h"
#include "PxFailingIOHandler.h"
#include "PxTestData.h"
#include "core/PxIOHandler.h"
#include "core/PxIOHandlerStream.h"
#include "core/PxTCPClient.h"
#include "rtl/PxStreams.h"
#include "system/PxException.h"

namespace Praxo {
namespace {

// Gives back a client that is already connected to the peer. The 5000 ms read time-out bounds the
// wait on a peer that stays silent, so a broken dialogue fails the test and does not hang it.
std::unique_ptr<TPxTCPClient> ConnectTo(const PxTest::DialogPeer& peer) {
  auto client = std::make_unique<TPxTCPClient>();
  client->SetHost(peer.Host());
  client->SetPort(peer.Port());
  client->SetReadTimeout(5000);
  client->Connect();
  return client;
}

TEST(PxDialogPeer, PlaysTheDialogueAndKeepsTheTranscript) {
  // A step pairs the command the peer expects with the reply it sends. The empty command makes the
  // peer speak first, and "HELO *" accepts any argument, here "client.example".
  PxTest::DialogPeer peer({{"", "220 ready\r\n"},
                           {"HELO *", "250 hello\r\n"},
                           {"LIST", "150 list\r\none\r\n.\r\n"},
                           {"QUIT", "221 bye\r\n"}});
  auto client = ConnectTo(peer);
  TPxIOHandler* io = client->IOHandler();
  EXPECT_EQ(io->ReadLn(), "220 ready");
  io->WriteLn("HELO client.example");
  EXPECT_EQ(io->ReadLn(), "250 hello");
  io->WriteLn("LIST");
  // One reply step holds three lines. They are read one at a time, and the transcript lists them
  // as three "S:" entries too.
  EXPECT_EQ(io->ReadLn(), "150 list");
  EXPECT_EQ(io->ReadLn(), "one");
  EXPECT_EQ(io->ReadLn(), ".");
  io->WriteLn("QUIT");
  EXPECT_EQ(io->ReadLn(), "221 bye");
  // The peer is joined first, so its records are complete when they are compared.
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
  EXPECT_EQ(peer.Commands(), (std::vector<std::string>{"HELO client.example", "LIST", "QUIT"}));
  EXPECT_EQ(
      peer.Transcript(),
      (std::vector<std::string>{"S: 220 ready", "C: HELO client.example", "S: 250 hello", "C: LIST",
                                "S: 150 list", "S: one", "S: .", "C: QUIT", "S: 221 bye"}));
}

TEST(PxDialogPeer, AnUnexpectedCommandStopsTheDialogue) {
  PxTest::DialogPeer peer({{"NOOP", "200 ok\r\n"}, {"QUIT", "221 bye\r\n"}});
  auto client = ConnectTo(peer);
  // "HELP" does not match the first step, so the peer closes without a reply and the read ends in
  // a graceful close. The "QUIT" step is not reached.
  client->IOHandler()->WriteLn("HELP");
  EXPECT_THROW(client->IOHandler()->ReadLn(), EPxConnClosedGracefully);
  peer.Join();
  EXPECT_EQ(peer.Error(), "dialog: expected \"NOOP\", got \"HELP\"");
  EXPECT_EQ(peer.Transcript(), std::vector<std::string>{"C: HELP"});
}

TEST(PxFailingIOHandler, TheChosenReadAndWriteFailAsABrokenConnection) {
  TMemoryStream in, out;
  PxTest::Fill(in, "one\r\ntwo\r\n");
  PxTest::FailingIOHandler<TPxIOHandlerStream> io(&in, &out);
  // The source holds 10 bytes, and 5 of them are exactly "one\r\n". The first line therefore takes
  // one source read and the second line needs another, the one chosen to fail. A larger buffer
  // could fetch both lines at once and miss the failure.
  io.SetRecvBufferSize(5);
  io.FailRead = 2;
  io.FailWrite = 1;
  io.Open();
  EXPECT_EQ(io.ReadLn(), "one");
  try {
    io.ReadLn();
    FAIL() << "the second source read did not fail";
  } catch (const EPxSocketError& e) {
    EXPECT_TRUE(e.IsConnectionReset());
  }
  EXPECT_THROW(io.WriteLn("lost"), EPxSocketError);
  io.WriteLn("kept");  // only the chosen call fails
  EXPECT_EQ(PxTest::StreamText(out), "kept\r\n");
  // Failed calls are counted as well: one good and one failed read, one failed and one good write.
  EXPECT_EQ(io.Reads(), 2);
  EXPECT_EQ(io.Writes(), 2);
}

}  // namespace
}  // namespace Praxo
