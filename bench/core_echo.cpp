// Echo round trips per second over loopback at 1, 16 and 128 connections: the line echo server
// on the command server, beside a plain thread-per-connection recv/send echo server as the peer
// figure of the same run. Each benchmark thread holds one connection and sends one line, then
// waits for it to come back.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../examples/echo/PxEchoServer.h"
#include "../tests/common/PxLineClient.h"
#include "bench_sockets.h"

namespace {

std::uint16_t LibraryServerPort() {
  static std::once_flag once;
  static std::unique_ptr<PxEcho::TPxLineEchoServer> server;
  std::call_once(once, [] {
    server = std::make_unique<PxEcho::TPxLineEchoServer>();
    Praxo::TPxSocketHandle& binding = server->Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(Praxo::TPxIPVersion::Id_IPv4);
    server->SetDefaultPort(0);
    server->SetActive(true);
  });
  return server->Bindings()[0].Port();
}

// The peer: accepts on a thread, echoes each connection's bytes on a thread of its own.
class PlainEchoServer {
 public:
  PlainEchoServer() {
    FListener = PxBench::ListenOnLoopback(256, FPort);
    FAcceptor = std::thread([this] {
      for (;;) {
        int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ::send(fd, "220 ready\r\n", 11, MSG_NOSIGNAL);
        std::lock_guard guard(FLock);
        FWorkers.emplace_back([fd] {
          char buffer[16384];
          for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0 || ::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
          }
          ::close(fd);
        });
      }
    });
  }
  ~PlainEchoServer() {
    ::shutdown(FListener, SHUT_RDWR);
    FAcceptor.join();
    ::close(FListener);
    for (auto& worker : FWorkers) worker.join();  // clients have closed by now
  }
  std::uint16_t Port() const { return FPort; }

 private:
  int FListener = -1;
  std::uint16_t FPort = 0;
  std::thread FAcceptor;
  std::mutex FLock;
  std::vector<std::thread> FWorkers;
};

PlainEchoServer& PlainServer() {
  static PlainEchoServer server;
  return server;
}

void RoundTrips(benchmark::State& state, std::uint16_t port) {
  PxTest::LineClient client("127.0.0.1", port);
  if (client.ReadLine(10000).rfind("220", 0) != 0) {
    state.SkipWithError("no greeting");
    return;
  }
  const std::string line = "The quick brown fox jumps over the lazy dog";
  for (auto _ : state) {
    client.SendLine(line);
    if (client.ReadLine(10000) != line) {
      state.SkipWithError("echo lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  client.SendLine("QUIT");
  client.ReadLine(1000);
}

void BM_LibraryEchoServer(benchmark::State& state) {
  RoundTrips(state, LibraryServerPort());
}
void BM_PlainEchoServer(benchmark::State& state) {
  RoundTrips(state, PlainServer().Port());
}

}  // namespace

BENCHMARK(BM_LibraryEchoServer)->Threads(1)->Threads(16)->Threads(128)->UseRealTime();
BENCHMARK(BM_PlainEchoServer)->Threads(1)->Threads(16)->Threads(128)->UseRealTime();

BENCHMARK_MAIN();
