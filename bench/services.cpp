// The small services and the Telnet client at full speed over loopback, beside xinetd's own
// chargen and echo (their ports in PRAXO_BENCH_XINETD_CHARGEN and PRAXO_BENCH_XINETD_ECHO, set
// by bench/services_peers.sh, which also times telnet): TCP chargen bytes per second read by a
// plain socket, 64-byte echo round trips per second from a plain socket client, and 100 MB
// through TPxTelnet (plain data, and data where every fourth byte is 255, doubled on the wire).
// Its serve and read modes (main) let the script measure the servers' memory under 200 clients
// and the Telnet client's memory over a sub-negotiation without end.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/services/PxChargenServer.h"
#include "Protocols/services/PxEchoServer.h"
#include "Protocols/services/PxTelnet.h"
#include "bench_sockets.h"

namespace {

using namespace Praxo;

template <class TServer>
std::uint16_t StartOnce(std::unique_ptr<TServer>& server) {
  if (!server) {
    server = std::make_unique<TServer>();
    TPxSocketHandle& binding = server->Bindings().Add();
    binding.SetIP("127.0.0.1");
    server->SetDefaultPort(0);
    server->SetActive(true);
  }
  return server->Bindings()[0].Port();
}

std::uint16_t LibraryPort(bool chargen) {
  static std::unique_ptr<TPxChargenServer> chargenServer;
  static std::unique_ptr<TPxECHOServer> echoServer;
  return chargen ? StartOnce(chargenServer) : StartOnce(echoServer);
}

std::uint16_t PeerPort(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? static_cast<std::uint16_t>(std::atoi(value)) : 0;
}

std::uint16_t LibraryChargen() { return LibraryPort(true); }
std::uint16_t LibraryEcho() { return LibraryPort(false); }
std::uint16_t XinetdChargen() { return PeerPort("PRAXO_BENCH_XINETD_CHARGEN"); }
std::uint16_t XinetdEcho() { return PeerPort("PRAXO_BENCH_XINETD_ECHO"); }

int ConnectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void Chargen(benchmark::State& state, std::uint16_t (*portOf)()) {
  const std::uint16_t port = portOf();
  if (port == 0) return state.SkipWithError("no peer port");
  constexpr std::size_t PerRun = 64 << 20;
  std::vector<char> buffer(256 * 1024);
  for (auto _ : state) {
    const int fd = ConnectTo(port);
    if (fd < 0) return state.SkipWithError("connect failed");
    std::size_t got = 0;
    while (got < PerRun) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PerRun));
}

void Echo64(benchmark::State& state, std::uint16_t (*portOf)()) {
  const std::uint16_t port = portOf();
  if (port == 0) return state.SkipWithError("no peer port");
  const int fd = ConnectTo(port);
  if (fd < 0) return state.SkipWithError("connect failed");
  char out[64], in[64];
  std::fill(out, out + 64, 'e');
  for (auto _ : state) {
    ::send(fd, out, sizeof out, MSG_NOSIGNAL);
    std::size_t got = 0;
    while (got < sizeof in) {
      const ssize_t n = ::recv(fd, in + got, sizeof in - got, 0);
      if (n <= 0) return state.SkipWithError("peer closed");
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// A plain sender: each accepted connection gets the bytes and is closed.
class Flooder {
 public:
  explicit Flooder(std::string bytes) : FBytes(std::move(bytes)) {
    FListener = PxBench::ListenOnLoopback(16, FPort);
    FThread = std::thread([this] {
      for (;;) {
        const int fd = ::accept(FListener, nullptr, nullptr);
        if (fd < 0) return;
        std::size_t sent = 0;
        while (sent < FBytes.size()) {
          const ssize_t n = ::send(fd, FBytes.data() + sent, FBytes.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
      }
    });
  }
  ~Flooder() {
    ::shutdown(FListener, SHUT_RDWR);
    FThread.join();
    ::close(FListener);
  }
  std::uint16_t Port() const { return FPort; }

 private:
  std::string FBytes;
  int FListener = -1;
  std::uint16_t FPort = 0;
  std::thread FThread;
};

constexpr std::size_t FloodBytes = 100 * 1000 * 1000;

void TelnetFlood(benchmark::State& state, bool iacDense) {
  std::string wire;
  wire.reserve(FloodBytes + FloodBytes / 3);
  std::size_t data = 0;
  for (std::size_t i = 0; wire.size() < FloodBytes; ++i, ++data) {
    if (iacDense && i % 4 == 3) {
      wire += "\xFF\xFF";
    } else {
      wire += static_cast<char>('a' + i % 26);
    }
  }
  Flooder flooder(wire);
  for (auto _ : state) {
    TPxTelnet client;
    client.SetHost("127.0.0.1");
    client.SetPort(flooder.Port());
    client.SetThreadedEvent(true);
    std::atomic<std::size_t> received{0};
    client.OnDataAvailable = [&](TPxTelnet*, const TPxBytes& buffer) { received += buffer.size(); };
    client.Connect();
    while (client.TelnetThread() && !client.TelnetThread()->Finished())
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    client.Disconnect();
    if (received != data) return state.SkipWithError("data lost");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}

}  // namespace

BENCHMARK_CAPTURE(Chargen, library, LibraryChargen)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Chargen, xinetd, XinetdChargen)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Echo64, library, LibraryEcho)->UseRealTime();
BENCHMARK_CAPTURE(Echo64, xinetd, XinetdEcho)->UseRealTime();
BENCHMARK_CAPTURE(TelnetFlood, plain, false)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(TelnetFlood, iac_dense, true)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

namespace {

// The peak resident memory of this process so far, in KiB.
long PeakResidentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

// Reads what a sender on the port sends through TPxTelnet until it closes; prints the data bytes
// delivered and the peak resident memory.
int TelnetRead(std::uint16_t port) {
  TPxTelnet client;
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  client.SetThreadedEvent(true);
  std::atomic<std::size_t> received{0};
  client.OnDataAvailable = [&](TPxTelnet*, const TPxBytes& buffer) { received += buffer.size(); };
  client.Connect();
  while (client.TelnetThread() && !client.TelnetThread()->Finished())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  client.Disconnect();
  std::printf("%zu bytes of data, peak %ld KiB\n", received.load(), PeakResidentKiB());
  return 0;
}

}  // namespace

// With PRAXO_BENCH_SERVE_CHARGEN set, the program only serves chargen (its port printed) until it
// is stopped, so that the script can count the server's system calls; with PRAXO_BENCH_SERVE_LOAD
// it serves chargen and echo (both ports printed) for the script's load of many clients; with
// PRAXO_BENCH_TELNET_READ=PORT it reads one sender through the Telnet client.
int main(int argc, char** argv) {
  if (std::getenv("PRAXO_BENCH_SERVE_CHARGEN")) {
    std::printf("%u\n", static_cast<unsigned>(LibraryChargen()));
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (std::getenv("PRAXO_BENCH_SERVE_LOAD")) {
    const unsigned chargenPort = LibraryChargen();
    std::printf("%u %u\n", chargenPort, static_cast<unsigned>(LibraryEcho()));
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (const char* port = std::getenv("PRAXO_BENCH_TELNET_READ"))
    return TelnetRead(static_cast<std::uint16_t>(std::atoi(port)));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
