// The byte coders on 64 MiB, stream to stream, beside a memcpy of the same data. The peers'
// figures on the same data come from bench/coders_peers.sh, which runs this program too.
// PRAXO_BENCH_DATA_DIR may name a folder with binary.dat and text.dat to code; otherwise the
// data is made here.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/coders/PxCoderQuotedPrintable.h"
#include "rtl/PxStreams.h"

namespace {

using namespace Praxo;

// 67,108,864 bytes. It has to stay a multiple of 8, because the fill loop in Binary() writes whole
// 8-byte words.
constexpr std::size_t kSize = 64u << 20;

// An empty result tells the caller to generate its data. Once the variable is set there is no
// fallback: the named file is what gets loaded.
std::string DataFile(const char* name) {
  const char* dir = std::getenv("PRAXO_BENCH_DATA_DIR");
  return dir ? std::string(dir) + "/" + name : std::string();
}

// Random bytes: what base64 carries.
const TMemoryStream& Binary() {
  // Built on the first call and kept until the program exits. The benchmarks call this before
  // their timed loops, so loading or generating is not measured.
  static TMemoryStream* stream = [] {
    auto* s = new TMemoryStream;
    const std::string file = DataFile("binary.dat");
    if (!file.empty()) {
      s->LoadFromFile(file);
    } else {
      std::vector<std::uint8_t> data(kSize);
      // The fixed seed gives the same bytes in each run, which keeps results comparable.
      std::mt19937_64 gen(1);
      for (std::size_t i = 0; i < kSize; i += 8) {
        const std::uint64_t v = gen();
        std::memcpy(data.data() + i, &v, 8);
      }
      s->WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    }
    return s;
  }();
  return *stream;
}

// Mostly printable text in lines with some 8-bit bytes: what quoted-printable carries.
const TMemoryStream& Text() {
  static TMemoryStream* stream = [] {
    auto* s = new TMemoryStream;
    const std::string file = DataFile("text.dat");
    if (!file.empty()) {
      s->LoadFromFile(file);
    } else {
      std::string data;
      data.reserve(kSize);
      std::mt19937 gen(2);
      while (data.size() < kSize) {
        // Lines are 20 to 119 characters long before their CR LF.
        const int len = 20 + gen() % 100;
        for (int k = 0; k < len; ++k) {
          const unsigned r = gen() % 100;
          // Of 100 values of r, 0 to 79 give a lower-case letter, 80 to 94 a space and 95 to 99 a
          // byte from 128 to 255.
          data += r < 80 ? char('a' + gen() % 26) : r < 95 ? ' ' : char(128 + gen() % 128);
        }
        data += "\r\n";
      }
      // The last line may overshoot kSize by up to 120 bytes. Cutting to kSize - 2 and adding CR
      // LF makes the size exact and still ends the text with a line break.
      data.resize(kSize - 2);
      data += "\r\n";
      s->WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    }
    return s;
  }();
  return *stream;
}

void Copy(TMemoryStream& to, const TMemoryStream& from) {
  // The cast only allows the accessors to be called on a const stream; the source is read, not
  // changed, and its position does not matter.
  auto& src = const_cast<TMemoryStream&>(from);
  to.WriteBuffer(src.Memory(), src.Size());
  // Writing leaves the position at the end, so it is rewound for the coder that reads next.
  to.SetPosition(0);
}

// Each run codes into a fresh memory stream, as a caller does (fresh = false: one destination
// emptied between runs, which keeps its memory).
template <class TCoder>
void RunEncoder(benchmark::State& state, const TMemoryStream& data, bool fresh) {
  // A private copy, so that moving the position does not disturb the stream shared by the
  // benchmarks.
  TMemoryStream src;
  Copy(src, data);
  auto dest = std::make_unique<TMemoryStream>();
  TCoder coder;
  for (auto _ : state) {
    src.SetPosition(0);
    if (fresh) {
      // The assignment also frees the previous run's destination, so both allocation and release
      // count towards the measured time.
      dest = std::make_unique<TMemoryStream>();
    } else {
      dest->SetSize(0);
      dest->SetPosition(0);
    }
    coder.Encode(&src, dest.get());
    benchmark::DoNotOptimize(dest->Memory());
  }
  // Counts input bytes rather than coded ones, which makes encoder figures comparable with the
  // memcpy baseline.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * src.Size());
  // Taken from the last run's output, which is still held here after the loop.
  state.counters["out_bytes"] = static_cast<double>(dest->Size());
}

template <class TEncoder, class TDecoder>
void RunDecoder(benchmark::State& state, const TMemoryStream& data, bool fresh) {
  TMemoryStream plain;
  Copy(plain, data);
  TMemoryStream coded;
  // Encoding happens once, ahead of the loop, so that only decoding is timed. It depends on Copy
  // having rewound plain.
  TEncoder().Encode(&plain, &coded);
  auto dest = std::make_unique<TMemoryStream>();
  TDecoder coder;
  for (auto _ : state) {
    coded.SetPosition(0);
    if (fresh) {
      dest = std::make_unique<TMemoryStream>();
    } else {
      dest->SetSize(0);
      dest->SetPosition(0);
    }
    // The destination is passed again in each iteration because in fresh mode the earlier one has
    // already been destroyed.
    coder.DecodeBegin(dest.get());
    coder.Decode(&coded);
    coder.DecodeEnd();
    benchmark::DoNotOptimize(dest->Memory());
  }
  // Checks the last iteration's output, outside the timing. Sizes are compared first, so memcmp
  // runs only when both buffers have the same length.
  if (dest->Size() != plain.Size() ||
      std::memcmp(dest->Memory(), plain.Memory(), static_cast<std::size_t>(plain.Size())) != 0)
    state.SkipWithError("decoding did not give the data back");
  // Throughput counted on the decoded bytes, as for the encoders.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * plain.Size());
}

void BM_Memcpy(benchmark::State& state) {
  TMemoryStream src;
  Copy(src, Binary());
  // The vector is zero-filled here, so its memory has been touched before timing starts and
  // first-use page faults stay out of the baseline.
  std::vector<std::uint8_t> dest(kSize);
  for (auto _ : state) {
    std::memcpy(dest.data(), src.Memory(), static_cast<std::size_t>(src.Size()));
    benchmark::DoNotOptimize(dest.data());
    // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy as a dead
    // store.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * src.Size());
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_Base64Encode(benchmark::State& state, bool fresh) {
  RunEncoder<TPxEncoderMIME>(state, Binary(), fresh);
}
// The second argument becomes the suffix of the reported name, as in BM_Base64Encode/fresh, and
// the third is passed as the fresh parameter.
BENCHMARK_CAPTURE(BM_Base64Encode, fresh, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Base64Encode, reused, false)->Unit(benchmark::kMillisecond);

void BM_Base64Decode(benchmark::State& state, bool fresh) {
  RunDecoder<TPxEncoderMIME, TPxDecoderMIME>(state, Binary(), fresh);
}
BENCHMARK_CAPTURE(BM_Base64Decode, fresh, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Base64Decode, reused, false)->Unit(benchmark::kMillisecond);

// The MIME body form: 76-character lines, CR LF between them.
void BM_Base64DecodeLines(benchmark::State& state) {
  TMemoryStream plain;
  Copy(plain, Binary());
  std::string coded;
  const auto* p = plain.Memory();
  TPxEncoderMIME encoder;
  // 57 bytes encode to 76 characters, so a full block gives exactly 1024 lines. As 57 is a
  // multiple of 3, padding can appear only in the final block; another block size could put it
  // mid-stream.
  for (std::int64_t at = 0; at < plain.Size(); at += 57 * 1024) {
    const std::int64_t n = std::min<std::int64_t>(57 * 1024, plain.Size() - at);
    TMemoryStream block, out;
    block.WriteBuffer(p + at, n);
    block.SetPosition(0);
    encoder.Encode(&block, &out);
    const std::string text(reinterpret_cast<const char*>(out.Memory()), out.Size());
    for (std::size_t k = 0; k < text.size(); k += 76) {
      // append stops at the end of text, so a short last line is taken as it is. With the
      // generated data the final block has 44,032 bytes, leaving 28 for the last line, or 40
      // characters.
      coded.append(text, k, 76);
      coded.append("\r\n");
    }
  }
  TMemoryStream src;
  src.WriteBuffer(coded.data(), static_cast<std::int64_t>(coded.size()));
  TMemoryStream dest;
  TPxDecoderMIME decoder;
  for (auto _ : state) {
    // Needed on the first pass too, since filling src left its position at the end.
    src.SetPosition(0);
    dest.SetSize(0);
    dest.SetPosition(0);
    decoder.DecodeBegin(&dest);
    decoder.Decode(&src);
    decoder.DecodeEnd();
    benchmark::DoNotOptimize(dest.Memory());
  }
  if (dest.Size() != plain.Size()) state.SkipWithError("decoding did not give the data back");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * plain.Size());
}
BENCHMARK(BM_Base64DecodeLines)->Unit(benchmark::kMillisecond);

void BM_QuotedPrintableEncode(benchmark::State& state, bool fresh) {
  RunEncoder<TPxEncoderQuotedPrintable>(state, Text(), fresh);
}
BENCHMARK_CAPTURE(BM_QuotedPrintableEncode, fresh, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuotedPrintableEncode, reused, false)->Unit(benchmark::kMillisecond);

// Generated lines can end in a space before CR LF, so the byte comparison in RunDecoder holds only
// if the encoder protects trailing spaces.
void BM_QuotedPrintableDecode(benchmark::State& state, bool fresh) {
  RunDecoder<TPxEncoderQuotedPrintable, TPxDecoderQuotedPrintable>(state, Text(), fresh);
}
BENCHMARK_CAPTURE(BM_QuotedPrintableDecode, fresh, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuotedPrintableDecode, reused, false)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
