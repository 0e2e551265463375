// The news client reading from a server given by NNTP_BENCH_PORT on 127.0.0.1 (inn2's nnrpd or
// the example server in bench/mail_nntp_peers.sh), group NNTP_BENCH_GROUP: the overview of the
// whole group through OnXOVER (articles per second), and ARTICLE of NNTP_BENCH_ARTICLES
// articles by number, each into a fresh memory stream (articles and MB per second). Run one
// benchmark per process (--benchmark_filter).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Protocols/mail/PxNNTP.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

void Connect(TPxNNTP& nntp) {
  nntp.SetHost("127.0.0.1");
  nntp.SetPort(static_cast<std::uint16_t>(std::atoi(Env("NNTP_BENCH_PORT", "119").c_str())));
  nntp.SetReadTimeout(120000);
  nntp.Connect();
  nntp.SelectGroup(Env("NNTP_BENCH_GROUP", "bench.group"));
}

void OverAll(benchmark::State& state) {
  std::int64_t lines = 0;
  for (auto _ : state) {
    TPxNNTP nntp;
    Connect(nntp);
    std::int64_t seen = 0;
    nntp.OnXOVER = [&](std::int64_t, const std::string&, const std::string&, TDateTime,
                       const std::string&, const std::string&, std::int64_t, std::int64_t,
                       const std::string&, bool&) { ++seen; };
    nntp.XOVER(std::to_string(nntp.MsgLow()) + "-" + std::to_string(nntp.MsgHigh()));
    if (seen != nntp.MsgCount()) state.SkipWithError("overview short");
    lines += seen;
    nntp.Disconnect();
  }
  state.counters["articles/s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(OverAll)->Name("nntp/over_all")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void ArticleLoop(benchmark::State& state) {
  const std::int64_t count = std::atoll(Env("NNTP_BENCH_ARTICLES", "10000").c_str());
  std::int64_t articles = 0, bytes = 0;
  for (auto _ : state) {
    TPxNNTP nntp;
    Connect(nntp);
    for (std::int64_t n = nntp.MsgLow(); n < nntp.MsgLow() + count; ++n) {
      TMemoryStream article;
      if (!nntp.GetArticle(n, article)) state.SkipWithError("ARTICLE refused");
      bytes += article.Size();
      ++articles;
    }
    nntp.Disconnect();
  }
  state.counters["articles/s"] = benchmark::Counter(double(articles), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(ArticleLoop)->Name("nntp/article_loop")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
