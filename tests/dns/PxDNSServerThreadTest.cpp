// The DNS server under concurrent load: queries, cache filing and zone swaps at once (the
// DNSServerThreads tests also run under ThreadSanitizer), and a 10-second flood that the worker
// pool sheds while the zone stays answered (run once, in the main build).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/dns/PxDNSServer.h"
#include "PxDNSTestZone.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "rtl/PxRandom.h"

using namespace Praxo;
using PxDNSTest::ZoneLines;

namespace {

const char* cZone = R"(
$ORIGIN example.com.
@ IN SOA ns1 hostmaster 1 3600 600 86400 300
@ IN NS ns1
@ IN MX 10 mail
ns1 IN A 192.0.2.53
mail IN A 192.0.2.25
www IN A 10.0.0.1
)";

struct TLoopbackServer {
  TLoopbackServer(int workers, int queue) {
    EXPECT_TRUE(Server.UDPTunnel().LoadZoneStrings(ZoneLines(cZone), "z", Server.UDPTunnel().Handed_Tree()));
    TPxSocketHandle& binding = Server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    binding.SetPort(PxTest::FreeLoopbackUdpTcpPort());
    Server.UDPTunnel().SetWorkerCount(workers);
    Server.UDPTunnel().SetQueueLimit(queue);
  }
  void Start() { Server.SetActive(true); }
  ~TLoopbackServer() { Server.SetActive(false); }
  std::uint16_t Port() { return Server.UDPTunnel().Bindings()[0].Port(); }
  TPxDNSServer Server;
};

bool Answers(std::uint16_t port, const std::string& name, TQueryRecordTypes type,
             int waitingTime = 2000) {
  TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(port);
  resolver.SetWaitingTime(waitingTime);
  resolver.SetQueryType(type);
  try {
    resolver.Resolve(name);
    return resolver.QueryResult().Count() > 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

TEST(DNSServerThreads, ConcurrentQueriesCacheFilingAndZoneSwaps) {
  std::string forwarder =
      "127.54." + std::to_string(1 + PxRandomInt(250)) + "." + std::to_string(1 + PxRandomInt(250));
  PxTest::TempDir dir;
  std::vector<std::string> argv = {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                                   "--no-resolv", "--no-hosts", "--port=53",
                                   "--listen-address=" + forwarder, "--bind-interfaces",
                                   "--user=root", "--group=root", "--pid-file=",
                                   "--log-facility=" + dir.File("log"), "--local-ttl=1"};
  for (int i = 0; i < 20; ++i)
    argv.push_back("--host-record=h" + std::to_string(i) + ".other.test,192.0.2." + std::to_string(i + 1));
  PxTest::BackgroundProcess dnsmasq(argv);

  TLoopbackServer s(8, 256);
  TStringList forwarders;
  forwarders.Add(forwarder);
  s.Server.UDPTunnel().SetRootDNS_NET(forwarders);
  s.Server.UDPTunnel().SetCacheUnknowZone(true);
  s.Server.UDPTunnel().SetCacheLimit(10);
  s.Start();
  for (int i = 0; i < 50 && !Answers(s.Port(), "h0.other.test", TQueryRecordTypes::qtA); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; !stop; ++i) {
        std::string name = (i + c) % 2 ? "www.example.com" : "h" + std::to_string((i * 7 + c) % 20) + ".other.test";
        if (Answers(s.Port(), name, TQueryRecordTypes::qtA)) ++answered;
      }
    });
  // Zone swaps: the zone copied from the server itself and swapped in, again and again.
  std::thread swapper([&] {
    TPxDNSResolver resolver;
    resolver.SetHost("127.0.0.1");
    resolver.SetPort(s.Port());
    resolver.SetQueryType(TQueryRecordTypes::qtAXFR);
    while (!stop) {
      try {
        resolver.Resolve("example.com");
        s.Server.UDPTunnel().ReplaceZone("example.com", resolver.QueryResult());
      } catch (const std::exception&) {
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  for (auto& t : clients) t.join();
  swapper.join();
  EXPECT_GT(answered, 20);
  EXPECT_TRUE(Answers(s.Port(), "www.example.com", TQueryRecordTypes::qtA));
  EXPECT_TRUE(Answers(s.Port(), "example.com", TQueryRecordTypes::qtMX));
}

TEST(DNSServerFlood, AFloodIsShedAndTheServerStaysUp) {
  // A forwarder that never answers: every worker waits, the queue fills, the rest is dropped.
  std::string dead =
      "127.55." + std::to_string(1 + PxRandomInt(250)) + "." + std::to_string(1 + PxRandomInt(250));
  int blackhole = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in deadAddr{};
  deadAddr.sin_family = AF_INET;
  deadAddr.sin_port = htons(53);
  inet_pton(AF_INET, dead.c_str(), &deadAddr.sin_addr);
  ASSERT_EQ(bind(blackhole, reinterpret_cast<sockaddr*>(&deadAddr), sizeof deadAddr), 0);
  TLoopbackServer s(2, 8);
  TStringList forwarders;
  forwarders.Add(dead);
  s.Server.UDPTunnel().SetRootDNS_NET(forwarders);
  s.Start();
  TPxDNSResolver builder;
  builder.SetQueryType(TQueryRecordTypes::qtA);
  builder.CreateQuery("www.other.test", nullptr);
  TPxBytes query = builder.InternalQuery();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(s.Port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<std::thread> flooders;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int f = 0; f < 4; ++f)
    flooders.emplace_back([&] {
      int fd = socket(AF_INET, SOCK_DGRAM, 0);
      int big = 1 << 20;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
      // Bursts of 64 a millisecond apart: far more than two workers waiting for a dead
      // forwarder can take, while the readers still see a fair share of the datagrams.
      while (std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 64; ++i)
          sendto(fd, query.data(), query.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      close(fd);
    });
  // The zone is answered while the flood lasts (by the readers, while the workers wait for
  // the forwarder). A probe can be lost with the flood's datagrams, so there are many short ones.
  int probes = 0;
  int answeredDuringFlood = 0;
  while (std::chrono::steady_clock::now() + std::chrono::milliseconds(500) < until) {
    ++probes;
    if (Answers(s.Port(), "www.example.com", TQueryRecordTypes::qtA, 100)) ++answeredDuringFlood;
  }
  for (auto& t : flooders) t.join();
  std::uint64_t dropped = s.Server.UDPTunnel().DroppedDatagrams();
  RecordProperty("dropped", std::to_string(dropped));
  std::printf("flood: %llu datagrams dropped, %d of %d probes answered\n",
              static_cast<unsigned long long>(dropped), answeredDuringFlood, probes);
  EXPECT_GT(dropped, 0u);
  EXPECT_GT(answeredDuringFlood, 0);
  // And after it.
  bool up = false;
  for (int i = 0; i < 20 && !up; ++i) up = Answers(s.Port(), "www.example.com", TQueryRecordTypes::qtA);
  EXPECT_TRUE(up);
  s.Server.SetActive(false);  // the workers' waits end within the forwarder time-out
  close(blackhole);
}
