// The message coders on a 100 MiB attachment: each encoder's Encode from a memory stream into a
// counting stream, and each decoder's ReadBody over the encoded body into a counting stream, as
// the message reader and writer call them. bench/message_coders_peers.sh runs base64, uuencode,
// uudecode and Python's yenc module on the same size. Resident memory (maximum, from getrusage)
// is reported after each run: the source and the encoded text are held in memory, nothing else
// grows with the size.
#include <benchmark/benchmark.h>

#include <string>

#include "Protocols/coders/PxCoderQuotedPrintable.h"
#include "Protocols/message/PxMessageCoderUUE.h"
#include "Protocols/message/PxMessageCoderYenc.h"
#include "system/PxStream.h"
#include "bench_memory.h"

using namespace Praxo;

namespace {

constexpr std::size_t kSize = 100u << 20;

TMemoryStream& Data() { return PxBench::RandomData(kSize); }

std::string EncodeToText(const char* kind) {
  auto encoder = TPxMessageEncoderList::ByName(kind)->MessageEncoderClass()();
  encoder->SetFilename("attachment.bin");
  TMemoryStream src, out;
  src.WriteBuffer(Data().Memory(), std::int64_t(kSize));
  src.SetPosition(0);
  encoder->Encode(&src, &out);
  return std::string(reinterpret_cast<const char*>(out.Memory()), std::size_t(out.Size()));
}

void BM_Encode(benchmark::State& state, const char* kind) {
  auto encoder = TPxMessageEncoderList::ByName(kind)->MessageEncoderClass()();
  encoder->SetFilename("attachment.bin");
  TMemoryStream src;
  src.WriteBuffer(Data().Memory(), std::int64_t(kSize));
  for (auto _ : state) {
    src.SetPosition(0);
    TPxSizeCountingStream out;
    encoder->Encode(&src, &out);
    benchmark::DoNotOptimize(out.Size());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
  state.counters["maxrss_MiB"] = PxBench::MaxRssMiB();
}

void BM_Decode(benchmark::State& state, const char* kind) {
  const std::string text = EncodeToText(kind);
  const std::string first = text.substr(0, text.find("\r\n"));
  for (auto _ : state) {
    auto decoder = TPxMessageDecoderList::CheckForStart(nullptr, first);
    auto* src = new TMemoryStream;
    src->WriteBuffer(text.data() + first.size() + 2, std::int64_t(text.size() - first.size() - 2));
    src->SetPosition(0);
    decoder->SetSourceStream(src);
    TPxSizeCountingStream out;
    bool end = false;
    decoder->ReadBody(&out, end);
    if (out.Size() != std::int64_t(kSize)) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
  state.counters["maxrss_MiB"] = PxBench::MaxRssMiB();
}

void BM_DecodeQuotedPrintable(benchmark::State& state) {
  const std::string text = EncodeToText("QP");
  for (auto _ : state) {
    TMemoryStream src;
    src.WriteBuffer(text.data(), std::int64_t(text.size()));
    src.SetPosition(0);
    TPxDecoderQuotedPrintable decoder;
    TPxSizeCountingStream out;
    decoder.DecodeBegin(&out);
    decoder.Decode(&src);
    decoder.DecodeEnd();
    benchmark::DoNotOptimize(out.Size());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
  state.counters["maxrss_MiB"] = PxBench::MaxRssMiB();
}

BENCHMARK_CAPTURE(BM_Encode, UUE, "UUE")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Decode, UUE, "UUE")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Encode, XXE, "XXE")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Decode, XXE, "XXE")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Encode, yEnc, "yEnc")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Decode, yEnc, "yEnc")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Encode, QP, "QP")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeQuotedPrintable)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Encode, BinHex4, "binhex4")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
