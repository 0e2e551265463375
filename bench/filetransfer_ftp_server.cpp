// The load of bench/filetransfer_ftp_server_peers.sh: FTP sessions (connect, USER, PASS when
// asked, PWD, QUIT, the server's close) against the server on 127.0.0.1:$FTP_BENCH_PORT, by
// ftp_server/sessions/<clients> clients at once, as sessions per second. Plain POSIX sockets, so
// that the clients cost little beside the server under test. $FTP_BENCH_USER and
// $FTP_BENCH_PASSWORD name the login (anonymous and "bench@" by default).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

/// One control connection: lines out, the code of each whole reply in.
class Control {
 public:
  explicit Control(std::uint16_t port) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(FFd);
      throw std::runtime_error("connect failed");
    }
    int on = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A connection the server let fall (a full accept queue) fails the session, not the run.
    timeval limit{10, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  ~Control() { ::close(FFd); }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  /// The code of the next whole reply (multi-line replies read to their last line).
  int Reply() {
    std::string first = Line();
    if (first.size() < 4) throw std::runtime_error("short reply");
    if (first[3] == '-') {
      const std::string end = first.substr(0, 3) + " ";
      for (;;) {
        std::string line = Line();
        if (line.compare(0, 4, end) == 0) break;
      }
    }
    return std::atoi(first.substr(0, 3).c_str());
  }
  int Cmd(const std::string& line) {
    const std::string out = line + "\r\n";
    if (::send(FFd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
      throw std::runtime_error("send failed");
    return Reply();
  }
  /// Waits for the server's close.
  void Closed() {
    char buffer[256];
    while (::recv(FFd, buffer, sizeof buffer, 0) > 0) {
    }
  }

 private:
  std::string Line() {
    for (;;) {
      const std::size_t lf = FPending.find('\n');
      if (lf != std::string::npos) {
        std::string line = FPending.substr(0, lf);
        FPending.erase(0, lf + 1);
        return line;
      }
      char buffer[4096];
      const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
      if (n <= 0) throw std::runtime_error("connection closed");
      FPending.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int FFd;
  std::string FPending;
};

void Session(std::uint16_t port, const std::string& user, const std::string& password) {
  Control control(port);
  if (control.Reply() != 220) throw std::runtime_error("no greeting");
  int code = control.Cmd("USER " + user);
  if (code == 331) code = control.Cmd("PASS " + password);
  if (code != 230) throw std::runtime_error("login refused");
  if (control.Cmd("PWD") != 257) throw std::runtime_error("PWD refused");
  if (control.Cmd("QUIT") != 221) throw std::runtime_error("QUIT refused");
  control.Closed();
}

void BM_Sessions(benchmark::State& state) {
  const auto port = static_cast<std::uint16_t>(std::atoi(Env("FTP_BENCH_PORT", "0").c_str()));
  const std::string user = Env("FTP_BENCH_USER", "anonymous");
  const std::string password = Env("FTP_BENCH_PASSWORD", "bench@");
  const int clients = static_cast<int>(state.range(0));
  const int total = clients == 1 ? 1000 : 5000;
  if (port == 0) {
    state.SkipWithError("FTP_BENCH_PORT is not set");
    return;
  }
  std::int64_t sessions = 0;
  std::int64_t failures = 0;
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&] {
        while (next.fetch_add(1) < total) {
          try {
            Session(port, user, password);
          } catch (const std::exception&) {
            ++failed;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    sessions += total - failed;
    failures += failed;
  }
  state.counters["sessions/s"] =
      benchmark::Counter(static_cast<double>(sessions), benchmark::Counter::kIsRate);
  state.counters["failed"] = static_cast<double>(failures);
}

}  // namespace

BENCHMARK(BM_Sessions)
    ->Name("ftp_server/sessions")
    ->Arg(1)
    ->Arg(50)
    ->Arg(500)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
