// Threads of the IRC client and frame: the application sends while the listening thread runs a
// flood of events, over plain TCP and TLS, and disconnects from inside an event; the frame under
// 200 flooding and 100 stalled clients still serves another, and every thread ends at Shutdown;
// the owner's questions and disconnect leave the reads to the listening thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IRCTestPeers.h"
#include "PxLineClient.h"
#include "PxTestData.h"
#include "Protocols/services/PxIRC.h"
#include "Protocols/services/PxIRCServer.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"

using namespace Praxo;

namespace {

constexpr int FloodLines = 3000;
constexpr int Says = 300;

// A frame on a loopback port that floods a registering client with PRIVMSG lines and counts
// what the clients send.
struct FloodingFrame {
  explicit FloodingFrame(TPxServerIOHandler* tls = nullptr) {
    if (tls) Server.SetIOHandler(tls);
    TPxSocketHandle& binding = Server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    binding.SetPort(0);
    Server.SetDefaultPort(0);  // a binding of port 0 would take the default port
    Server.OnCommandUser = [](TPxCommand& c, const std::string&, const std::string&,
                              const std::string&, const std::string&) {
      TPxIOHandler* io = c.Context()->Connection()->IOHandler();
      std::string block;
      for (int i = 0; i < FloodLines; ++i) {
        block += ":bob!b@h PRIVMSG me :flood " + std::to_string(i) + "\r\n";
        if (block.size() > 16384) io->Write(std::exchange(block, {}));
      }
      io->Write(block + ":bob!b@h PRIVMSG me :quit-now\r\n");
    };
    Server.OnCommandPrivMsg = [this](TPxCommand&, const std::string&, const std::string&) {
      ++Received;
    };
    Server.OnCommandQuit = [this](TPxCommand&, const std::string& reason) {
      std::lock_guard lock(Lock);
      QuitReason = reason;
    };
    Server.SetActive(true);
  }
  ~FloodingFrame() { Server.SetActive(false); }
  std::uint16_t Port() { return Server.Bindings()[0].Port(); }

  TPxIRCServer Server;
  std::atomic<int> Received{0};
  std::mutex Lock;
  std::string QuitReason;
};

void SayDuringAFlood(TPxIRC& irc, FloodingFrame& frame) {
  std::atomic<int> events{0};
  std::atomic<bool> stopped{false};
  irc.OnPrivateMessage = [&](TPxContext*, const std::string&, const std::string&,
                             const std::string&, const std::string& text) {
    ++events;
    if (text == "quit-now") {
      irc.Disconnect("inside");  // on the listening thread, from inside its own event
      stopped = true;
    }
  };
  irc.SetPort(frame.Port());
  irc.SetNickname("me");
  irc.SetUsername("me");
  irc.Connect();
  for (int i = 0; i < Says; ++i) irc.Say("#x", "say " + std::to_string(i));
  ASSERT_TRUE(PxTest::WaitUntil([&] { return stopped.load(); }, std::chrono::seconds(60)));
  EXPECT_EQ(events.load(), FloodLines + 1);
  EXPECT_FALSE(irc.Connected());
  EXPECT_TRUE(PxTest::WaitUntil([&] {
    std::lock_guard lock(frame.Lock);
    return frame.QuitReason == "inside";
  }));
  // What was said before the disconnect arrived in full; nothing after it was sent.
  EXPECT_LE(frame.Received.load(), Says);
}

}  // namespace

TEST(TPxIRCThread, SayingWhileAFloodRunsEventsThenDisconnectingFromAnEvent) {
  FloodingFrame frame;
  TPxIRC irc;
  irc.SetHost("127.0.0.1");
  SayDuringAFlood(irc, frame);
  // The client connects again after disconnecting from its own listening thread.
  FloodingFrame second;
  SayDuringAFlood(irc, second);
}

TEST(TPxIRCThread, SayingWhileAFloodRunsEventsOverTLS) {
  TPxServerIOHandlerSSLOpenSSL serverTLS;
  serverTLS.SSLOptions().SetCertFile(PxTest::IRCTestPKI::Get().File("server.pem"));
  serverTLS.SSLOptions().SetKeyFile(PxTest::IRCTestPKI::Get().File("server.key"));
  FloodingFrame frame(&serverTLS);
  TPxIRC irc;
  TPxSSLIOHandlerSocketOpenSSL tls;
  tls.SSLOptions().SetRootCertFile(PxTest::IRCTestPKI::Get().File("ca.pem"));
  irc.SetIOHandler(&tls);
  irc.SetHost("localhost");
  SayDuringAFlood(irc, frame);
}

TEST(TPxIRCThread, TheOwnerAsksAndDisconnectsWhileTheListenerReads) {
  // The listening thread's reads are its own: Connected and Disconnect's look for a peer close,
  // on the owner's thread while a flood is read, must not read beside it (plain and TLS).
  TPxServerIOHandlerSSLOpenSSL serverTLS;
  serverTLS.SSLOptions().SetCertFile(PxTest::IRCTestPKI::Get().File("server.pem"));
  serverTLS.SSLOptions().SetKeyFile(PxTest::IRCTestPKI::Get().File("server.key"));
  for (bool overTLS : {false, true}) {
    FloodingFrame frame(overTLS ? &serverTLS : nullptr);
    TPxIRC irc;
    TPxSSLIOHandlerSocketOpenSSL tls;
    tls.SSLOptions().SetRootCertFile(PxTest::IRCTestPKI::Get().File("ca.pem"));
    if (overTLS) irc.SetIOHandler(&tls);
    std::atomic<int> events{0};
    irc.OnPrivateMessage = [&](TPxContext*, const std::string&, const std::string&,
                               const std::string&, const std::string&) { ++events; };
    irc.SetHost("localhost");
    irc.SetPort(frame.Port());
    irc.SetNickname("me");
    irc.SetUsername("me");
    irc.Connect();
    ASSERT_TRUE(PxTest::WaitUntil([&] { return events.load() > 0; }));
    for (int i = 0; i < 200 && events.load() <= FloodLines; ++i) EXPECT_TRUE(irc.Connected());
    // The whole flood read (the frame reads the sign-off only after writing it), the listening
    // thread waits in its read while the owner disconnects.
    ASSERT_TRUE(PxTest::WaitUntil([&] { return events.load() == FloodLines + 1; }));
    irc.Disconnect("owner");
    EXPECT_FALSE(irc.Connected());
    EXPECT_TRUE(PxTest::WaitUntil([&] {
      std::lock_guard lock(frame.Lock);
      return frame.QuitReason == "owner";
    })) << overTLS;
  }
}

TEST(TPxIRCServerLoad, FloodingAndStalledClientsLeaveOthersServedAndEveryThreadEnds) {
  const int before = PxTest::ThreadCount();
  {
    TPxIRCServer server;
    TPxSocketHandle& binding = server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    binding.SetPort(0);
    server.SetDefaultPort(0);  // a binding of port 0 would take the default port
    server.OnCommandPrivMsg = [](TPxCommand&, const std::string&, const std::string&) {};
    server.OnCommandPing = [](TPxCommand& c, const std::string& a, const std::string&) {
      c.Context()->Connection()->IOHandler()->WriteLn(":irc.frame PONG irc.frame :" + a);
    };
    server.SetActive(true);
    const std::uint16_t port = binding.Port();

    std::vector<std::unique_ptr<PxTest::LineClient>> stalled;
    for (int i = 0; i < 100; ++i) {
      stalled.push_back(std::make_unique<PxTest::LineClient>("127.0.0.1", port));
      if (i % 2) stalled.back()->Send("PRIVMSG #x :a line that never ends");
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> flooders;
    for (int i = 0; i < 200; ++i) {
      flooders.emplace_back([&stop, port] {
        PxTest::LineClient client("127.0.0.1", port);
        std::string block;
        for (int j = 0; j < 50; ++j) block += "PRIVMSG #load :flood line of a busy client\r\n";
        for (int round = 0; round < 200 && !stop; ++round) {
          if (!client.Send(block)) break;
        }
      });
    }
    PxTest::LineClient probe("127.0.0.1", port);
    for (int i = 0; i < 5; ++i) {
      probe.SendLine("PING p" + std::to_string(i));
      EXPECT_EQ(probe.ReadLine(15000), ":irc.frame PONG irc.frame :p" + std::to_string(i));
    }
    server.SetActive(false);
    stop = true;
    for (std::thread& t : flooders) t.join();
  }
  EXPECT_TRUE(PxTest::WaitUntil([&] { return PxTest::ThreadCount() <= before; }))
      << PxTest::ThreadCount() << " threads, " << before << " before";
}
