// Gopher, DICT and LPR clients and the Gopher server frame, timed through the calls a user makes.
// Each benchmark names its peer by an environment variable (bench/services_gopher_dict_peers.sh
// starts the peers and runs the same work through their own programs beside it):
//   DICTDefine       PRAXO_DICT_PORT: DEFINE round trips, 1000 to a connection (dictd)
//   GopherMenu       PRAXO_GOPHER_MENU_PORT: GetMenu of a whole menu, a connection each (a raw
//                    server sending the same menu file to every connection)
//   GopherMenuRead   the same, every item's title, selector and server read before the free
//   GopherServer     requests per second from 16 client threads, each request a connection of
//                    its own, to the library's frame or, with PRAXO_GOPHER_PEER_PORT, to a peer
//   LPRJobs          PRAXO_LPR_PORT: print jobs of 1 KiB, a connection each, for
//                    PRAXO_LPR_SECONDS (default 20); the reserved ports' TIME_WAIT bounds them
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/services/PxDICT.h"
#include "Protocols/services/PxGopher.h"
#include "Protocols/services/PxGopherServer.h"
#include "Protocols/services/PxLPR.h"
#include "core/PxContext.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"

using namespace Praxo;

namespace {

std::uint16_t PortFrom(const char* name) {
  const char* value = std::getenv(name);
  return value ? static_cast<std::uint16_t>(std::atoi(value)) : 0;
}

void BM_DICTDefine(benchmark::State& state) {
  const std::uint16_t port = PortFrom("PRAXO_DICT_PORT");
  if (!port) return state.SkipWithError("PRAXO_DICT_PORT is not set");
  TPxDICT dict;
  dict.SetHost("127.0.0.1");
  dict.SetPort(port);
  dict.Connect();
  TPxDefinitions definitions;
  std::int64_t done = 0;
  for (auto _ : state) {
    // dictd answers at most 2000 queries on one connection: a fresh one every 1000.
    if (++done % 1000 == 0) {
      dict.Disconnect();
      dict.Connect();
    }
    dict.Define("ice", "words", definitions);
    if (definitions.Count() != 1) return state.SkipWithError("no definition");
  }
  dict.Disconnect();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DICTDefine)->Unit(benchmark::kMicrosecond)->UseRealTime();

// GetMenu("/") into a fresh menu each round, freed as a user's would be; readFields: every
// item's title, selector and server are read before the menu goes too (an item makes its
// strings when they are first read).
void GopherMenuRounds(benchmark::State& state, bool readFields) {
  const std::uint16_t port = PortFrom("PRAXO_GOPHER_MENU_PORT");
  if (!port) return state.SkipWithError("PRAXO_GOPHER_MENU_PORT is not set");
  TPxGopher gopher;
  gopher.SetHost("127.0.0.1");
  gopher.SetPort(port);
  std::int64_t items = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<TPxGopherMenu> menu;
    try {
      menu = gopher.GetMenu("/");
    } catch (const std::exception& e) {
      // Said in the benchmark's row, which the script shows, instead of ending the program.
      return state.SkipWithError((std::string("GetMenu failed: ") + e.what()).c_str());
    }
    items += menu->Count();
    if (!readFields) continue;
    for (int i = 0; i < menu->Count(); ++i) {
      const TPxGopherMenuItem& item = *menu->Items(i);
      bytes += item.Title().size() + item.Selector().size() + item.Server().size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["items"] = double(items) / double(state.iterations());
  state.SetItemsProcessed(items);
}
void BM_GopherMenu(benchmark::State& state) { GopherMenuRounds(state, false); }
BENCHMARK(BM_GopherMenu)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_GopherMenuRead(benchmark::State& state) { GopherMenuRounds(state, true); }
BENCHMARK(BM_GopherMenuRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// One Gopher request over a connection of its own: the selector, then everything to the close.
bool GopherRequest(std::uint16_t port, const std::string& selector, std::size_t expected) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const std::string line = selector + "\r\n";
  ok = ok && ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
  std::size_t got = 0;
  char buffer[16384];
  for (ssize_t n; ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got += std::size_t(n);
  ::close(fd);
  return ok && got == expected;
}

void BM_GopherServer(benchmark::State& state) {
  const std::string body(1024, 'g');
  std::uint16_t port = PortFrom("PRAXO_GOPHER_PEER_PORT");
  std::unique_ptr<TPxGopherServer> server;
  if (!port) {
    server = std::make_unique<TPxGopherServer>();
    TPxSocketHandle& binding = server->Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    server->SetDefaultPort(0);
    server->SetListenQueue(1024);
    server->OnRequest = [&body](TPxContext* context, const std::string&) {
      context->Connection()->IOHandler()->Write(body);
    };
    server->SetActive(true);
    port = server->Bindings()[0].Port();
  }
  const int threads = 16;
  const int perThread = 200;
  std::int64_t requests = 0;
  for (auto _ : state) {
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t)
      clients.emplace_back([&] {
        for (int i = 0; i < perThread; ++i)
          if (!GopherRequest(port, "/file.bin", body.size())) ++failed;
      });
    for (std::thread& client : clients) client.join();
    if (failed) return state.SkipWithError("failed requests");
    requests += threads * perThread;
  }
  state.SetItemsProcessed(requests);
}
BENCHMARK(BM_GopherServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_LPRJobs(benchmark::State& state) {
  const std::uint16_t port = PortFrom("PRAXO_LPR_PORT");
  if (!port) return state.SkipWithError("PRAXO_LPR_PORT is not set");
  const char* limit = std::getenv("PRAXO_LPR_SECONDS");
  const auto window = std::chrono::seconds(limit ? std::atoi(limit) : 20);
  const std::string data(1024, 'p');
  std::int64_t jobs = 0, waits = 0;
  for (auto _ : state) {
    const auto end = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < end) {
      TPxLPR lpr;
      lpr.SetHost("127.0.0.1");
      lpr.SetPort(port);
      lpr.SetReadTimeout(10000);
      bool done = false;
      lpr.OnLPRStatus = [&done](TPxLPR*, TPxLPRStatus status, const std::string&) {
        done = done || status == TPxLPRStatus::psJobCompleted;
      };
      try {
        lpr.Connect();
      } catch (const EPxCanNotBindPortInRange&) {
        ++waits;  // every reserved port waits out its TIME_WAIT
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      lpr.Print(data);
      lpr.Disconnect();
      if (done) ++jobs;
    }
  }
  state.counters["jobs_per_min"] =
      double(jobs) * 60.0 / double(std::chrono::duration_cast<std::chrono::seconds>(window).count());
  state.counters["full_range_waits"] = double(waits);
}
BENCHMARK(BM_LPRJobs)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
