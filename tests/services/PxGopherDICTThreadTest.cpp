// The Gopher and DICT servers under load: 200 clients at once, a quarter of them stalled before
// their request; every answering client is served while the stalled ones hold their threads,
// and Shutdown ends and joins every connection thread.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/services/PxDICTServer.h"
#include "Protocols/services/PxGopherServer.h"
#include "PxLineClient.h"
#include "PxTestData.h"
#include "core/PxContext.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"

using namespace Praxo;

namespace {

constexpr int Clients = 200;

template <class TServer>
std::uint16_t Start(TServer& server) {
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetIPVersion(TPxIPVersion::Id_IPv4);
  server.SetDefaultPort(0);
  server.SetListenQueue(Clients);
  server.SetActive(true);
  return server.Bindings()[0].Port();
}

// Opens every client, lets the answering ones (all but every fourth) ask and read their answer,
// then stops the server with the stalled ones still connected.
template <class TServer>
void Load(TServer& server, const std::string& greeting, const std::string& request,
          const std::string& answer) {
  // A first thread makes the runtime start its own helpers (ThreadSanitizer's background
  // thread) before the count is taken.
  std::thread([] {}).join();
  const int before = PxTest::ThreadCount();
  const std::uint16_t port = Start(server);
  std::vector<std::unique_ptr<PxTest::LineClient>> clients;
  for (int i = 0; i < Clients; ++i) {
    clients.push_back(std::make_unique<PxTest::LineClient>("127.0.0.1", port));
    ASSERT_TRUE(clients.back()->IsOpen()) << i;
  }
  int answered = 0;
  for (int i = 0; i < Clients; ++i) {
    if (i % 4 == 0) continue;  // stalled before its request
    PxTest::LineClient& client = *clients[static_cast<std::size_t>(i)];
    if (!greeting.empty()) {
      EXPECT_EQ(client.ReadLine(10000), greeting) << i;
    }
    client.SendLine(request);
    if (client.ReadLine(10000) == answer) ++answered;
  }
  EXPECT_EQ(answered, Clients - Clients / 4);
  const auto start = std::chrono::steady_clock::now();
  server.SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(PxTest::WaitUntil([&] { return PxTest::ThreadCount() <= before; }))
      << PxTest::ThreadCount() << " threads, " << before << " before";
  for (std::size_t i = 0; i < clients.size(); i += 4) EXPECT_TRUE(clients[i]->WaitClosed(5000));
}

TEST(GopherDICTServerThread, GopherServesLoadAndJoinsEveryThreadAtShutdown) {
  TPxGopherServer server;
  server.OnRequest = [&server](TPxContext* context, const std::string& request) {
    server.SendDirectoryEntry(context, '0', "Item for " + request, request, "127.0.0.1", 70);
    context->Connection()->IOHandler()->Write(".\r\n");
  };
  Load(server, "", "/load", "0Item for /load\t/load\t127.0.0.1\t70");
}

TEST(GopherDICTServerThread, DICTServesLoadAndJoinsEveryThreadAtShutdown) {
  TPxDICTServer server;
  server.Greeting().SetReply(220, "load test <1@load>");
  server.OnCommandDefine = [](TPxCommand& command, const std::string&, const std::string& word) {
    command.Reply().SetReply(552, "no match for " + word);
  };
  Load(server, "220 load test <1@load>", "DEFINE * \"some word\"", "552 no match for some word");
}

}  // namespace
