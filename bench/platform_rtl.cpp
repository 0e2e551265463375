// The run-time pieces on the paths every protocol takes, each beside the C or C++ library's
// own way of doing the same job.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <shared_mutex>
#include <string>
#include <vector>

#include "rtl/PxDateTime.h"
#include "rtl/PxFormat.h"
#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"
#include "rtl/PxSync.h"
#include "rtl/PxSysUtils.h"

namespace {

using namespace Praxo;

// Times small run-time operations, mostly in pairs: a library call, then a standard C or C++
// routine doing the same job on matching input. Fixed inputs are prepared before the timed loops,
// while results are built inside them and handed to DoNotOptimize so the work is not discarded. A
// change to one side's input or format has to be made on the other too, or the two figures stop
// being comparable.
const std::string kHost = "mail.example.org";

void BM_PraxoFormat(benchmark::State& state) {
  for (auto _ : state) {
    std::string s = PraxoFormat("%s:%d [%.8x] %s", {kHost, 8080, 0x1F2Au, "ok"});
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_PraxoFormat);

void BM_Peer_snprintf(benchmark::State& state) {
  for (auto _ : state) {
    char buffer[128];
    int n =
        std::snprintf(buffer, sizeof buffer, "%s:%d [%.8X] %s", kHost.c_str(), 8080, 0x1F2Au, "ok");
    // snprintf returns the length it wanted to write, so n is a valid size only while the result
    // fits. Here it is 35 characters, well under 128.
    std::string s(buffer, static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Peer_snprintf);

// Every line, the last included, ends in CRLF, so both splitting benchmarks get the same text with
// no unfinished line.
std::string HeaderText(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "X-Header-" + std::to_string(i) + ": some value of a header line " + std::to_string(i) +
            "\r\n";
  return text;
}

void BM_StringListSetText(benchmark::State& state) {
  const std::string text = HeaderText(static_cast<int>(state.range(0)));
  // The list outlives the passes, so later ones refill an object already used, as the peer does
  // with its vector.
  TStringList list;
  for (auto _ : state) {
    list.SetText(text);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StringListSetText)->Arg(1000);

void BM_Peer_VectorSplit(benchmark::State& state) {
  const std::string text = HeaderText(static_cast<int>(state.range(0)));
  std::vector<std::string> lines;
  for (auto _ : state) {
    lines.clear();
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t j = text.find("\r\n", i);
      // Covers a last line without CRLF: in "ab\r\ncd" the second search fails, j becomes 6, and i
      // then moves to 8, which ends the loop.
      if (j == std::string::npos) j = text.size();
      lines.emplace_back(text, i, j - i);
      i = j + 2;
    }
    benchmark::DoNotOptimize(lines.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Peer_VectorSplit)->Arg(1000);

void BM_StringListValues(benchmark::State& state) {
  TStringList list;
  for (int i = 0; i < 30; ++i) list.Add("Name" + std::to_string(i) + "=value" + std::to_string(i));
  for (auto _ : state) {
    // The key matches the last of the 30 entries and differs in case from the stored "Name29", so
    // a front-to-back search passes every other entry first.
    std::string v = list.Values("NAME29");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StringListValues);

void BM_MemoryStreamWrite(benchmark::State& state) {
  const std::vector<char> chunk(1024, 'x');
  for (auto _ : state) {
    // A new stream each pass keeps the cost of growing from empty to 64 KiB in the figure; the
    // peer likewise reserves nothing.
    TMemoryStream stream;
    for (int i = 0; i < 64; ++i) stream.WriteBuffer(chunk.data(), 1024);
    benchmark::DoNotOptimize(stream.Memory());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64 * 1024);
}
BENCHMARK(BM_MemoryStreamWrite);

void BM_Peer_VectorAppend(benchmark::State& state) {
  const std::vector<char> chunk(1024, 'x');
  for (auto _ : state) {
    std::vector<char> buffer;
    for (int i = 0; i < 64; ++i) buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64 * 1024);
}
BENCHMARK(BM_Peer_VectorAppend);

void BM_FormatDateTime(benchmark::State& state) {
  TDateTime value = EncodeDateTime(1994, 11, 6, 8, 49, 37, 0);
  for (auto _ : state) {
    std::string s = FormatDateTime("ddd, dd mmm yyyy hh:nn:ss", value);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FormatDateTime);

void BM_Peer_strftime(benchmark::State& state) {
  // The same moment as the library's value, 6 November 1994 08:49:37, in Unix seconds UTC.
  time_t t = 784111777;
  for (auto _ : state) {
    struct tm parts;
    // Splitting the time into fields is timed too, since the library call also starts from a
    // single value.
    gmtime_r(&t, &parts);
    char buffer[64];
    std::size_t n = strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S", &parts);
    std::string s(buffer, n);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Peer_strftime);

void BM_StrToInt(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(StrToIntDef("1234567", 0));
}
BENCHMARK(BM_StrToInt);

void BM_Peer_strtol(benchmark::State& state) {
  const char* text = "1234567";
  for (auto _ : state) benchmark::DoNotOptimize(std::strtol(text, nullptr, 10));
}
BENCHMARK(BM_Peer_strtol);

void BM_MultiReadLockRead(benchmark::State& state) {
  // Static, so all threads of a run contend for one lock; a local would give each thread its own.
  static TPxMultiReadExclusiveWriteSynchronizer lock;
  for (auto _ : state) {
    lock.BeginRead();
    lock.EndRead();
  }
}
BENCHMARK(BM_MultiReadLockRead)->Threads(1)->Threads(4);

void BM_Peer_SharedMutexRead(benchmark::State& state) {
  static std::shared_mutex lock;
  for (auto _ : state) {
    lock.lock_shared();
    lock.unlock_shared();
  }
}
// Registered once with one thread and once with four, to show the uncontended cost and the cost of
// sharing.
BENCHMARK(BM_Peer_SharedMutexRead)->Threads(1)->Threads(4);

}  // namespace
BENCHMARK_MAIN();
