// The POP3 client fetching from a server given by POP3_BENCH_PORT on 127.0.0.1 (dovecot's pop3d
// or the example server in bench/mail_pop3_peers.sh) as POP3_BENCH_USER with POP3_BENCH_PASSWORD:
// every message of the mailbox over one connection, each into a fresh memory stream (messages
// and MB per second); and message POP3_BENCH_BIG into a file stream, with the growth of the peak
// resident memory while it came in. Run one benchmark per process (--benchmark_filter).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Protocols/mail/PxPOP3.h"
#include "bench_memory.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

void Setup(TPxPOP3& pop3) {
  pop3.SetHost("127.0.0.1");
  pop3.SetPort(static_cast<std::uint16_t>(std::atoi(Env("POP3_BENCH_PORT", "110").c_str())));
  pop3.SetUsername(Env("POP3_BENCH_USER", "bench"));
  pop3.SetPassword(Env("POP3_BENCH_PASSWORD", ""));
  pop3.SetReadTimeout(60000);
}

void FetchAll(benchmark::State& state) {
  std::int64_t messages = 0, bytes = 0;
  for (auto _ : state) {
    TPxPOP3 pop3;
    Setup(pop3);
    pop3.Connect();
    const int count = pop3.CheckMessages();
    for (int n = 1; n <= count; ++n) {
      TMemoryStream message;
      if (!pop3.RetrieveRaw(n, message)) state.SkipWithError("RETR refused");
      bytes += message.Size();
    }
    messages += count;
    pop3.Disconnect();
  }
  state.counters["messages/s"] = benchmark::Counter(double(messages), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(FetchAll)->Name("pop3/fetch_all")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void FetchBig(benchmark::State& state) {
  const int number = std::atoi(Env("POP3_BENCH_BIG", "1").c_str());
  const std::string file = Env("TMPDIR", "/tmp") + "/pop3_bench_big.eml";
  const double before = PxBench::MaxRssMiB();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    TPxPOP3 pop3;
    Setup(pop3);
    pop3.Connect();
    TFileStream out(file, fmCreate);
    if (!pop3.RetrieveRaw(number, out)) state.SkipWithError("RETR refused");
    bytes += out.Size();
    pop3.Disconnect();
  }
  std::remove(file.c_str());
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["rss_growth_MiB"] = PxBench::MaxRssMiB() - before;
}
BENCHMARK(FetchBig)->Name("pop3/fetch_big")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
