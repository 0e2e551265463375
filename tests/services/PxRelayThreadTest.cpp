// The relay under load from both directions at once, through SOCKS (spliced) and the port mapper
// with a data event (copied through NetData), several connections at a time; and servers
// stopped while their relays are busy.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/services/PxMappedPortTCP.h"
#include "Protocols/services/PxSocksServer.h"
#include "RelayTestUtil.h"

using namespace Praxo;
using RelayTest::Port16;
using RelayTest::Socket;

namespace {

constexpr std::size_t Volume = 2 << 20;

// Each connection: the client and the target send Volume bytes to each other at the same time
// and each checks what it got.
void ExchangeBothWays(Socket& client, Socket& target, std::uint32_t seed) {
  const TPxBytes a = PxTest::RandomBytes(Volume, seed);
  const TPxBytes b = PxTest::RandomBytes(Volume, seed + 1);
  const std::string up(a.begin(), a.end());
  const std::string down(b.begin(), b.end());
  std::string gotUp;
  std::thread sendUp([&] { client.Send(up); });
  std::thread sendDown([&] { target.Send(down); });
  std::thread readUp([&] { gotUp = target.Receive(Volume, 10000); });
  const std::string gotDown = client.Receive(Volume, 10000);
  readUp.join();
  sendUp.join();
  sendDown.join();
  EXPECT_TRUE(gotUp == up);
  EXPECT_TRUE(gotDown == down);
}

struct Relays {
  RelayTest::Listener Target;
  TPxSocksServer Socks;
  TPxMappedPortTCP Mapper;
  std::atomic<std::size_t> Seen{0};
  std::uint16_t SocksPort = 0;
  std::uint16_t MapperPort = 0;
  Relays() {
    Socks.OnAuthenticate = [](TPxSocksServerContext*, bool& ok) { ok = true; };
    SocksPort = RelayTest::StartOnLoopback(Socks);
    Mapper.SetMappedHost("127.0.0.1");
    Mapper.SetMappedPort(Target.Port());
    Mapper.OnExecute = [this](TPxContext* c) {
      Seen += static_cast<TPxMappedPortContext*>(c)->NetData().size();
    };
    Mapper.OnOutboundData = Mapper.OnExecute;
    MapperPort = RelayTest::StartOnLoopback(Mapper);
  }
  // A client through SOCKS (even i) or the mapper (odd i) and the target's side of it.
  std::pair<std::unique_ptr<Socket>, std::unique_ptr<Socket>> Open(int i) {
    auto client = std::make_unique<Socket>(i % 2 == 0 ? SocksPort : MapperPort);
    if (i % 2 == 0) {
      client->Send(std::string("\x04\x01", 2) + Port16(Target.Port()) +
                   std::string("\x7f\x00\x00\x01", 4) + "u" + '\0');
      EXPECT_EQ(client->Receive(8).size(), 8u);
    }
    return {std::move(client), Target.Accept()};
  }
};

TEST(RelayThread, BusyBothWaysThroughSocksAndTheWatchedMapper) {
  Relays relays;
  std::vector<std::pair<std::unique_ptr<Socket>, std::unique_ptr<Socket>>> pairs;
  for (int i = 0; i < 4; ++i) {
    pairs.push_back(relays.Open(i));
    ASSERT_TRUE(pairs.back().second);
  }
  std::vector<std::thread> runs;
  for (int i = 0; i < 4; ++i)
    runs.emplace_back([&, i] {
      ExchangeBothWays(*pairs[i].first, *pairs[i].second, 100 + static_cast<std::uint32_t>(i));
    });
  for (std::thread& t : runs) t.join();
  EXPECT_EQ(relays.Seen.load(), 4 * Volume);
}

TEST(RelayThread, ServersStopWhileTheirRelaysAreBusy) {
  Relays relays;
  std::vector<std::pair<std::unique_ptr<Socket>, std::unique_ptr<Socket>>> pairs;
  for (int i = 0; i < 4; ++i) {
    pairs.push_back(relays.Open(i));
    ASSERT_TRUE(pairs.back().second);
  }
  std::vector<std::thread> floods;
  for (auto& pair : pairs)
    for (Socket* side : {pair.first.get(), pair.second.get()})
      floods.emplace_back([side] {
        const std::string block(1 << 16, 'z');
        char sink[1 << 16];
        for (;;) {
          ::send(side->Handle(), block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (::recv(side->Handle(), sink, sizeof sink, MSG_DONTWAIT) == 0) break;
        }
      });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  relays.Socks.SetActive(false);
  relays.Mapper.SetActive(false);
  // Every flood ends: the stop closed the connections it was relaying.
  for (std::thread& t : floods) t.join();
  EXPECT_EQ(relays.Socks.Contexts().Count(), 0);
  EXPECT_EQ(relays.Mapper.Contexts().Count(), 0);
}

}  // namespace
