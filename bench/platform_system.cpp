// Throughput of the system package's text encodings, line reading and date writing.
// bench/platform_system_codecs.py times Python's codecs and email.utils.formatdate on the same data.
#include <benchmark/benchmark.h>

#include <string>

#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"
#include "system/PxStream.h"
#include "system/PxTextEncoding.h"

namespace {

using namespace Praxo;

// 64 KiB of European text (ASCII with Latin-1 letters and cp1252's euro sign and dash), the same
// text as the Python script builds.
const std::string& Text() {
  static const std::string text = [] {
    const std::string piece =
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln, 100 \xE2\x82\xAC \xE2\x80\x94 ok.\n";
    std::string t;
    while (t.size() < 65536) t += piece;
    return t;
  }();
  return text;
}

void Encode(benchmark::State& state, const IPxTextEncoding& enc) {
  const std::string& text = Text();
  for (auto _ : state) benchmark::DoNotOptimize(enc->GetBytes(text));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void Decode(benchmark::State& state, const IPxTextEncoding& enc) {
  TPxBytes bytes = enc->GetBytes(Text());
  for (auto _ : state) benchmark::DoNotOptimize(enc->GetString(bytes));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Text().size()));
}

void BM_EncodeUTF8(benchmark::State& s) {
  Encode(s, PraxoTextEncoding_UTF8());
}
void BM_DecodeUTF8(benchmark::State& s) {
  Decode(s, PraxoTextEncoding_UTF8());
}
void BM_Encode8Bit(benchmark::State& s) {
  Encode(s, PraxoTextEncoding_8Bit());
}
void BM_Decode8Bit(benchmark::State& s) {
  Decode(s, PraxoTextEncoding_8Bit());
}
void BM_EncodeUTF16LE(benchmark::State& s) {
  Encode(s, PraxoTextEncoding_UTF16LE());
}
void BM_DecodeUTF16LE(benchmark::State& s) {
  Decode(s, PraxoTextEncoding_UTF16LE());
}
void BM_EncodeCP1252(benchmark::State& s) {
  Encode(s, PraxoTextEncoding(1252));
}
void BM_DecodeCP1252(benchmark::State& s) {
  Decode(s, PraxoTextEncoding(1252));
}

// A short header value through a code page: the cost of one conversion call.
void BM_DecodeCP1252Short(benchmark::State& state) {
  auto enc = PraxoTextEncoding(1252);
  TPxBytes bytes = enc->GetBytes(
      "Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln");
  for (auto _ : state) benchmark::DoNotOptimize(enc->GetString(bytes));
  state.SetItemsProcessed(state.iterations());
}

// Lines of the text read from a memory stream (seekable: read in blocks).
void BM_ReadLnFromStream(benchmark::State& state) {
  TStringStream stream(Text());
  std::string line;
  for (auto _ : state) {
    stream.SetPosition(0);
    while (ReadLnFromStream(stream, line)) benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Text().size()));
}

void BM_LocalDateTimeToHttpStr(benchmark::State& state) {
  TDateTime value = UnixSecondsToDateTime(1700000000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(LocalDateTimeToHttpStr(value));
    value += 1.0 / 86400;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EncodeUTF8);
BENCHMARK(BM_DecodeUTF8);
BENCHMARK(BM_Encode8Bit);
BENCHMARK(BM_Decode8Bit);
BENCHMARK(BM_EncodeUTF16LE);
BENCHMARK(BM_DecodeUTF16LE);
BENCHMARK(BM_EncodeCP1252);
BENCHMARK(BM_DecodeCP1252);
BENCHMARK(BM_DecodeCP1252Short);
BENCHMARK(BM_ReadLnFromStream);
BENCHMARK(BM_LocalDateTimeToHttpStr);

}  // namespace

BENCHMARK_MAIN();
