// ReadLn throughput over loopback beside a plain recv loop that only counts the lines of the same
// data. A sender thread writes the same block of text lines for both. Compare the wall times
// (the first column): the receiving thread's CPU time leaves out the waits for the sender.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/PxTCPClient.h"
#include "system/PxTextEncoding.h"
#include "bench_sockets.h"

namespace {

std::string MakeLines(std::size_t lineLength, std::size_t totalBytes) {
  std::string line(lineLength - 2, 'x');
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
  line += "\r\n";
  std::string data;
  data.reserve(totalBytes + lineLength);
  while (data.size() < totalBytes) data += line;
  return data;
}

// A listener on 127.0.0.1 whose thread sends data to each connection and closes it.
class Sender {
 public:
  explicit Sender(const std::string& data) : FData(data) {
    FListen = PxBench::ListenOnLoopback(8, FPort);
  }
  ~Sender() { ::close(FListen); }
  std::uint16_t Port() const { return FPort; }
  // Serves one connection on a thread.
  std::thread ServeOne() {
    return std::thread([this] {
      int fd = ::accept(FListen, nullptr, nullptr);
      if (fd < 0) return;
      std::size_t off = 0;
      while (off < FData.size()) {
        ssize_t n = ::send(fd, FData.data() + off, FData.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }

 private:
  const std::string& FData;
  int FListen;
  std::uint16_t FPort;
};

constexpr std::size_t kTotal = 16 << 20;

void BM_ReadLn(benchmark::State& state) {
  const std::string data = MakeLines(static_cast<std::size_t>(state.range(0)), kTotal);
  Sender sender(data);
  std::size_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::thread t = sender.ServeOne();
    Praxo::TPxTCPClient client;
    client.Connect("127.0.0.1", sender.Port());
    Praxo::TPxIOHandler& io = *client.IOHandler();
    // Argument 1: 0 the library's default encoding (UTF-8), 1 the 8-bit encoding.
    if (state.range(1) == 1) io.SetDefStringEncoding(Praxo::PraxoTextEncoding_8Bit());
    state.ResumeTiming();
    lines = 0;
    try {
      for (;;) {
        std::string line = io.ReadLn();
        benchmark::DoNotOptimize(line);
        ++lines;
      }
    } catch (const Praxo::EPxConnClosedGracefully&) {
    }
    state.PauseTiming();
    client.Disconnect(false);
    t.join();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["lines"] = static_cast<double>(lines);
}

void BM_PlainRecv(benchmark::State& state) {
  const std::string data = MakeLines(static_cast<std::size_t>(state.range(0)), kTotal);
  Sender sender(data);
  std::size_t lines = 0;
  std::string buffer(32768, '\0');
  for (auto _ : state) {
    state.PauseTiming();
    std::thread t = sender.ServeOne();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(sender.Port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    state.ResumeTiming();
    lines = 0;
    for (;;) {
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      const char* p = buffer.data();
      const char* end = p + n;
      while (
          (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
        ++lines;
        ++p;
      }
    }
    state.PauseTiming();
    ::close(fd);
    t.join();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK(BM_ReadLn)
    ->ArgsProduct({{16, 80, 1000}, {0, 1}})
    ->ArgNames({"line", "8bit"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRecv)->Arg(16)->Arg(80)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
