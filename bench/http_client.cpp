// The HTTP client against a server the peer script starts (PRAXO_BENCH_URL, e.g.
// http://127.0.0.1:8080): one large GET into a stream that drops what it is given (as
// curl -o /dev/null does), and 10,000 small GETs on one keep-alive connection, each into a fresh
// memory stream; the large GET over https; and a gzip-coded body inflated as it arrives.
// bench/http_client_peers.sh runs it beside curl and Python's http.client.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Protocols/http/PxHTTP.h"
#include "Protocols/zlib/PxCompressorZLib.h"
#include "bench_memory.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "rtl/PxStreams.h"

namespace {

using namespace Praxo;

/// A stream that keeps nothing: what a caller passes to count a download and throw it away.
class TDiscardStream : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    FSize += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    if (origin == TSeekOrigin::soEnd) return FSize + offset;
    if (origin == TSeekOrigin::soBeginning) return offset;
    return FSize;
  }
  std::int64_t Received() const { return FSize; }

 private:
  std::int64_t FSize = 0;
};

std::string BaseURL() {
  const char* url = std::getenv("PRAXO_BENCH_URL");
  return url ? url : "http://127.0.0.1:8080";
}

// The large GET with the defaults (no read time-out) and, as applications set it, with a 5 s
// read time-out; buffers as they come.
void BM_GetLargeFile(benchmark::State& state) {
  const std::string url = BaseURL() + "/large.bin";
  std::int64_t bytes = 0;
  for (auto _ : state) {
    TPxHTTP http;
    if (state.range(0) > 0) http.SetReadTimeout(static_cast<int>(state.range(0)));
    TDiscardStream sink;
    http.Get(url, &sink);
    bytes += sink.Received();
  }
  state.SetBytesProcessed(bytes);
}
/// One timed GET per run, without and with a 5 s read time-out.
void WithAndWithoutReadTimeout(benchmark::internal::Benchmark* b) {
  b->ArgName("ReadTimeout")->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);
  b->UseRealTime();
}
BENCHMARK(BM_GetLargeFile)->Apply(WithAndWithoutReadTimeout);

// The same over https (PRAXO_BENCH_TLS_URL), trusting the CA file in PRAXO_BENCH_CA, without
// and with the read time-out.
void BM_GetLargeFileHttps(benchmark::State& state) {
  const char* base = std::getenv("PRAXO_BENCH_TLS_URL");
  const char* ca = std::getenv("PRAXO_BENCH_CA");
  if (!base || !ca) {
    state.SkipWithError("PRAXO_BENCH_TLS_URL and PRAXO_BENCH_CA are not set");
    return;
  }
  const std::string url = std::string(base) + "/large.bin";
  std::int64_t bytes = 0;
  for (auto _ : state) {
    TPxSSLIOHandlerSocketOpenSSL handler;
    handler.SSLOptions().SetRootCertFile(ca);
    TPxHTTP http;
    http.SetIOHandler(&handler);
    if (state.range(0) > 0) http.SetReadTimeout(static_cast<int>(state.range(0)));
    TDiscardStream sink;
    http.Get(url, &sink);
    bytes += sink.Received();
    http.Disconnect();
    http.SetIOHandler(static_cast<TPxIOHandler*>(nullptr));
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_GetLargeFileHttps)->Apply(WithAndWithoutReadTimeout);

// A gzip-coded body (the script's /text.txt, served from its .gz) inflated by the client's
// compressor as it arrives, with the process's peak resident memory (run it alone for that).
void BM_GetGzipBody(benchmark::State& state) {
  const std::string url = BaseURL() + "/text.txt";
  std::int64_t bytes = 0;
  for (auto _ : state) {
    TPxHTTP http;
    TPxCompressorZLib compressor;
    http.SetCompressor(&compressor);
    http.SetReadTimeout(5000);
    TDiscardStream sink;
    http.Get(url, &sink);
    bytes += sink.Received();
  }
  state.SetBytesProcessed(bytes);
  state.counters["maxrss_MiB"] = PxBench::MaxRssMiB();
}
BENCHMARK(BM_GetGzipBody)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_SmallGetsKeepAlive(benchmark::State& state) {
  const std::string url = BaseURL() + "/small.txt";
  TPxHTTP http;
  std::int64_t requests = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      TMemoryStream body;
      http.Get(url, &body);
      benchmark::DoNotOptimize(body.Size());
    }
    requests += 10000;
  }
  state.SetItemsProcessed(requests);
}
BENCHMARK(BM_SmallGetsKeepAlive)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
