// The IMAP4 client against a server given by IMAP_BENCH_PORT on 127.0.0.1 (dovecot's imapd in
// bench/mail_imap_client_peers.sh) as IMAP_BENCH_USER with IMAP_BENCH_PASSWORD, over one
// logged-in connection: IMAP_BENCH_ROUNDS (10,000) NOOP round trips, as many STATUS round trips
// on INBOX, and IMAP_BENCH_APPENDS (1,000) APPENDs of a 20 KiB message from a memory stream to
// the folder IMAP_BENCH_FOLDER (emptied by the script). Run one benchmark per process
// (--benchmark_filter).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Protocols/mail/PxIMAP4.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

int Count(const char* name, int fallback) {
  const int value = std::atoi(Env(name, "0").c_str());
  return value > 0 ? value : fallback;
}

void Setup(TPxIMAP4& imap) {
  imap.SetHost("127.0.0.1");
  imap.SetPort(static_cast<std::uint16_t>(std::atoi(Env("IMAP_BENCH_PORT", "143").c_str())));
  imap.SetUsername(Env("IMAP_BENCH_USER", "bench"));
  imap.SetPassword(Env("IMAP_BENCH_PASSWORD", ""));
  imap.SetReadTimeout(60000);
  imap.Connect(true);
}

void Noop(benchmark::State& state) {
  const int rounds = Count("IMAP_BENCH_ROUNDS", 10000);
  TPxIMAP4 imap;
  Setup(imap);
  std::int64_t done = 0;
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) imap.KeepAlive();
    done += rounds;
  }
  state.counters["commands/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
  imap.Disconnect();
}
BENCHMARK(Noop)->Name("imap/noop")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Status(benchmark::State& state) {
  const int rounds = Count("IMAP_BENCH_ROUNDS", 10000);
  TPxIMAP4 imap;
  Setup(imap);
  std::int64_t done = 0;
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      TPxMailBox box;
      if (!imap.StatusMailBox("INBOX", box)) state.SkipWithError("STATUS refused");
    }
    done += rounds;
  }
  state.counters["commands/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
  imap.Disconnect();
}
BENCHMARK(Status)->Name("imap/status")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Append(benchmark::State& state) {
  const int appends = Count("IMAP_BENCH_APPENDS", 1000);
  const std::string folder = Env("IMAP_BENCH_FOLDER", "Bench");
  std::string message = "From: bench@example.org\r\nSubject: bench\r\n\r\n";
  const std::string line = std::string(76, 'x') + "\r\n";
  while (message.size() + line.size() <= 20 * 1024) message += line;
  TPxIMAP4 imap;
  Setup(imap);
  std::int64_t done = 0;
  for (auto _ : state) {
    for (int i = 0; i < appends; ++i) {
      TStringStream stream(message);
      if (!imap.AppendMsgNoEncodeFromStream(folder, stream)) state.SkipWithError("APPEND refused");
    }
    done += appends;
  }
  state.counters["appends/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
  state.counters["MB/s"] =
      benchmark::Counter(double(done) * double(message.size()) / 1e6, benchmark::Counter::kIsRate);
  imap.Disconnect();
}
BENCHMARK(Append)->Name("imap/append")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
