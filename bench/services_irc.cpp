// The IRC client and frame. Client: a raw loopback server sends a stream of captured lines
// (PRIVMSG with CTCP ACTION parts, plain PRIVMSG, NAMES bursts with their end) and the client
// parses and dispatches them into events; the rate is events per second until the last one
// arrived, with the peak resident memory. Frame: lines per second from 100 clients, and
// registrations per second (connect, NICK, USER, wait for 001, close) against the frame or, with
// PRAXO_IRC_PEER_PORT set, against a peer server (bench/services_irc_peers.sh runs ngircd).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/common/PxLineClient.h"
#include "Protocols/services/PxIRC.h"
#include "Protocols/services/PxIRCServer.h"
#include "bench_memory.h"
#include "bench_sockets.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"

using namespace Praxo;

namespace {

// The stream: out of every 10 lines, 4 PRIVMSG with a CTCP ACTION, 4 plain PRIVMSG and a NAMES
// burst of one 353 (20 names) and its 366. Returns the count of events the client fires for it.
std::string MakeStream(int lines, long& events) {
  std::string stream;
  stream.reserve(static_cast<std::size_t>(lines) * 80);
  events = 0;
  std::string names;
  for (int i = 0; i < 20; ++i) names += (i % 5 == 0 ? "@nick" : "nick") + std::to_string(i) + " ";
  names.pop_back();
  for (int i = 0; i < lines; ++i) {
    switch (i % 10) {
      case 0: case 1: case 2: case 3:
        stream += ":alice!~alice@client.example.org PRIVMSG #praxo :\x01" "ACTION waves at line " +
                  std::to_string(i) + "\x01\r\n";
        ++events;
        break;
      case 8:
        stream += ":irc.example.org 353 me = #praxo :" + names + "\r\n";
        break;
      case 9:
        stream += ":irc.example.org 366 me #praxo :End of NAMES list\r\n";
        ++events;
        break;
      default:
        stream += ":bob!~bob@client.example.org PRIVMSG #praxo :a plain message of line " +
                  std::to_string(i) + " with some words\r\n";
        ++events;
    }
  }
  return stream;
}

// The resident memory of the process now, in MiB.
double ResidentMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A raw server: accepts one connection, reads nothing it needs, sends the stream, keeps the
// connection until the client closes.
class RawSender {
 public:
  explicit RawSender(const std::string& stream) : FStream(stream) {
    FListen = PxBench::ListenOnLoopback(4, FPort);
    FThread = std::thread([this] {
      int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::size_t off = 0;
      while (off < FStream.size()) {
        ssize_t n = ::send(fd, FStream.data() + off, FStream.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      char buf[4096];
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      ::close(fd);
    });
  }
  ~RawSender() {
    FThread.join();
    ::close(FListen);
  }
  std::uint16_t Port() const { return FPort; }

 private:
  const std::string& FStream;
  int FListen = -1;
  std::uint16_t FPort = 0;
  std::thread FThread;
};

void BM_ClientParseAndDispatch(benchmark::State& state) {
  long expected = 0;
  const std::string stream = MakeStream(static_cast<int>(state.range(0)), expected);
  long total = 0;
  double growth = 0;
  for (auto _ : state) {
    const double before = ResidentMiB();
    RawSender sender(stream);
    TPxIRC irc;
    irc.SetHost("127.0.0.1");
    irc.SetPort(sender.Port());
    irc.SetNickname("me");
    irc.SetUsername("me");
    std::atomic<long> events{0};
    irc.OnPrivateMessage = [&](TPxContext*, const std::string&, const std::string&,
                               const std::string&, const std::string&) { ++events; };
    irc.OnCTCPQuery = [&](TPxContext*, const std::string&, const std::string&, const std::string&,
                          const std::string&, const std::string&) { ++events; };
    irc.OnNicknamesListReceived = [&](TPxContext*, const std::string&, TStrings*) { ++events; };
    irc.Connect();
    while (events.load() < expected) std::this_thread::sleep_for(std::chrono::microseconds(200));
    growth = std::max(growth, ResidentMiB() - before);
    irc.Disconnect("done");
    total += events.load();
  }
  // What the client held beyond the stream itself while it read it (the sender keeps the
  // stream in memory).
  state.counters["rss_growth_MiB"] = growth;
  state.counters["events/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
  state.counters["lines/s"] =
      benchmark::Counter(double(state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = PxBench::MaxRssMiB();
}
BENCHMARK(BM_ClientParseAndDispatch)->Arg(1000000)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame on a loopback port: PRIVMSG counted, USER answered with 001.
struct Frame {
  Frame() {
    TPxSocketHandle& binding = Server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    binding.SetPort(0);
    Server.SetDefaultPort(0);  // a binding of port 0 would take the default port
    Server.SetListenQueue(1024);
    Server.OnCommandPrivMsg = [this](TPxCommand&, const std::string&, const std::string&) {
      Lines.fetch_add(1, std::memory_order_relaxed);
    };
    Server.OnCommandUser = [](TPxCommand& c, const std::string& user, const std::string&,
                              const std::string&, const std::string&) {
      c.Context()->Connection()->IOHandler()->WriteLn(":irc.frame 001 " + user + " :Welcome");
    };
    Server.SetActive(true);
  }
  ~Frame() { Server.SetActive(false); }
  std::uint16_t Port() { return Server.Bindings()[0].Port(); }
  TPxIRCServer Server;
  std::atomic<long> Lines{0};
};

void BM_FrameLinesFrom100Clients(benchmark::State& state) {
  constexpr int Clients = 100;
  constexpr int LinesPerClient = 5000;
  std::string block;
  for (int i = 0; i < LinesPerClient; ++i) block += "PRIVMSG #bench :a line of a busy channel\r\n";
  long total = 0;
  for (auto _ : state) {
    Frame frame;
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
      clients.emplace_back([&] {
        PxTest::LineClient client("127.0.0.1", frame.Port());
        client.Send(block);
        client.SendLine("PING x");
        client.ReadLine(60000);  // the frame answers nothing; the wait ends at its close
      });
    }
    while (frame.Lines.load() < long(Clients) * LinesPerClient)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    total += frame.Lines.load();
    frame.Server.SetActive(false);
    for (std::thread& t : clients) t.join();
  }
  state.counters["lines/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameLinesFrom100Clients)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Registrations by 16 clients one after another each: connect, NICK, USER, read up to 001,
// close.
void Register(std::uint16_t port, int count, int id) {
  for (int i = 0; i < count; ++i) {
    PxTest::LineClient client("127.0.0.1", port);
    std::string nick = "r" + std::to_string(id) + "x" + std::to_string(i % 1000);
    client.SendLine("NICK " + nick);
    client.SendLine("USER " + nick + " 0 * :Bench User");
    for (int l = 0; l < 50; ++l) {
      std::string line = client.ReadLine(10000);
      if (line.empty() || line.find(" 001 ") != std::string::npos) break;
    }
    client.SendLine("QUIT :bye");
  }
}

void BM_Registrations(benchmark::State& state) {
  constexpr int Clients = 16;
  constexpr int PerClient = 100;
  std::unique_ptr<Frame> frame;
  std::uint16_t port = 0;
  if (const char* peer = std::getenv("PRAXO_IRC_PEER_PORT")) {
    port = static_cast<std::uint16_t>(std::atoi(peer));
    state.SetLabel("peer");
  } else {
    frame = std::make_unique<Frame>();
    port = frame->Port();
    state.SetLabel("frame");
  }
  long total = 0;
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) clients.emplace_back([=] { Register(port, PerClient, c); });
    for (std::thread& t : clients) t.join();
    total += long(Clients) * PerClient;
  }
  state.counters["registrations/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Registrations)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// With PRAXO_IRC_SERVE_FRAME set, only serves a frame: prints its port and runs until standard
// input closes (the peers script's frame for its registering load in another process).
int main(int argc, char** argv) {
  if (std::getenv("PRAXO_IRC_SERVE_FRAME") != nullptr) {
    Frame frame;
    std::printf("%u\n", unsigned(frame.Port()));
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
