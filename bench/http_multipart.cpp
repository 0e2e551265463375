// The multipart/form-data stream posted by the HTTP client to a server the peer script starts
// (PRAXO_BENCH_URL, its /upload reads and drops the body): a form of two text fields and the
// file PRAXO_BENCH_FILE, built afresh for each post as a caller does; and the same form read
// through the stream alone, in pieces of 64 KiB that are dropped.
// bench/http_multipart_peers.sh runs it beside curl -F.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Protocols/http/PxHTTP.h"
#include "Protocols/http/PxMultipartFormData.h"
#include "rtl/PxStreams.h"

namespace {

using namespace Praxo;

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

void AddFields(TPxMultiPartFormDataStream& form) {
  form.AddFormField("title", "a benchmark upload");
  form.AddFormField("note",
                    "Gr\xc3\xbc\xc3\x9f"
                    "e",
                    "utf-8");
  form.AddFile("file", Env("PRAXO_BENCH_FILE", "/tmp/large.bin"));
}

void BM_PostForm(benchmark::State& state) {
  const std::string url = Env("PRAXO_BENCH_URL", "http://127.0.0.1:8080") + "/upload";
  std::int64_t bytes = 0;
  for (auto _ : state) {
    TPxMultiPartFormDataStream form;
    AddFields(form);
    TPxHTTP http;
    TMemoryStream reply;
    http.Post(url, &form, &reply);
    bytes += form.Size();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PostForm)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ReadForm(benchmark::State& state) {
  std::int64_t bytes = 0;
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    TPxMultiPartFormDataStream form;
    AddFields(form);
    for (std::int64_t got; (got = form.Read(buffer.data(), std::int64_t(buffer.size()))) > 0;)
      bytes += got;
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadForm)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
