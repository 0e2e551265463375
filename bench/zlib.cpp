// The zlib stream layer beside a direct zlib loop: deflate and inflate 64 MiB of text-like and
// of random data at the same level (6), window (15 bits) and memory level (8). The direct loop
// is what an application would write by hand: 64 KiB output pieces appended to a vector.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <random>
#include <vector>

#include "Protocols/zlib/PxZLib.h"

namespace {

using namespace Praxo;

// Uncompressed size of both inputs. Every benchmark reports this many bytes per pass, so the
// inflate rates count output rather than packed input and compare directly with the deflate rates.
// At 67,108,864 it also fits zlib's 32-bit avail_in, which lets the direct loops hand over the
// whole input at once.
constexpr std::size_t kSize = 64u << 20;
constexpr int kLevel = 6;

// The first call builds both buffers, whichever kind is asked for, and they live until exit, so
// callers may hold the reference. Fixed seeds give the same bytes on every run. Callers fetch the
// data before their timing loop to keep generation out of the result.
const TPxBytes& Data(int kind) {
  static const TPxBytes text = [] {
    static const char* const words[] = {"the ",   "quick ",  "brown ", "fox ",    "jumps ",
                                        "over ",  "lazy ",   "dog ",   "message", " header",
                                        "body\n", "Subject", ": ",     "\r\n",    "1234 "};
    std::mt19937 gen(1);
    TPxBytes out;
    out.reserve(kSize);
    while (out.size() < kSize) {
      const char* w = words[gen() % 15];
      // The size check here cuts the last word short, so the text ends at exactly kSize bytes.
      for (const char* p = w; *p && out.size() < kSize; ++p) out.push_back(std::uint8_t(*p));
    }
    return out;
  }();
  static const TPxBytes random = [] {
    std::mt19937 gen(2);
    TPxBytes out(kSize);
    for (auto& b : out) b = std::uint8_t(gen());
    return out;
  }();
  return kind == 0 ? text : random;
}

// All input is present from the start, so every call passes Z_FINISH; a full output piece returns
// Z_OK and the loop continues until Z_STREAM_END. The inflate benchmarks also use this to make
// their packed input.
TPxBytes DirectDeflate(const TPxBytes& in) {
  z_stream z{};
  deflateInit2_(&z, kLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                int(sizeof(z_stream)));
  TPxBytes out;
  std::vector<Bytef> piece(65536);
  // next_in is not const by default in zlib, though deflate only reads through it.
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  int ret;
  do {
    z.next_out = piece.data();
    z.avail_out = uInt(piece.size());
    ret = deflate(&z, Z_FINISH);
    // deflate leaves next_out just past its last byte, so this range is exactly what the call
    // produced, even for a short final piece.
    out.insert(out.end(), piece.data(), z.next_out);
  } while (ret != Z_STREAM_END);
  deflateEnd(&z);
  return out;
}

TPxBytes DirectInflate(const TPxBytes& in) {
  z_stream z{};
  inflateInit2_(&z, 15, ZLIB_VERSION, int(sizeof(z_stream)));
  TPxBytes out;
  std::vector<Bytef> piece(65536);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  int ret;
  do {
    z.next_out = piece.data();
    z.avail_out = uInt(piece.size());
    ret = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), piece.data(), z.next_out);
  } while (ret == Z_OK);
  inflateEnd(&z);
  return out;
}

void BM_Library_Deflate(benchmark::State& state) {
  const TPxBytes& data = Data(int(state.range(0)));
  TMemoryStream in;
  in.WriteBuffer(data.data(), std::int64_t(data.size()));
  for (auto _ : state) {
    // The write above left the position at the end of the data; each pass has to start from the
    // beginning.
    in.SetPosition(0);
    // A new stream per pass keeps the cost of growing the output in the timing, as the direct loop
    // does with its vector.
    TMemoryStream out;
    PxZLib::PraxoCompressStream(in, out, kLevel, 15, 8, Z_DEFAULT_STRATEGY);
    benchmark::DoNotOptimize(out.Memory());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}

void BM_Peer_DirectDeflate(benchmark::State& state) {
  const TPxBytes& data = Data(int(state.range(0)));
  for (auto _ : state) {
    TPxBytes out = DirectDeflate(data);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}

void BM_Library_Inflate(benchmark::State& state) {
  // Packed by the direct loop, untimed, so that both inflate benchmarks read identical input.
  TPxBytes packed = DirectDeflate(Data(int(state.range(0))));
  TMemoryStream in;
  in.WriteBuffer(packed.data(), std::int64_t(packed.size()));
  for (auto _ : state) {
    in.SetPosition(0);
    TMemoryStream out;
    PxZLib::DecompressStream(in, out);
    benchmark::DoNotOptimize(out.Memory());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}

void BM_Peer_DirectInflate(benchmark::State& state) {
  TPxBytes packed = DirectDeflate(Data(int(state.range(0))));
  for (auto _ : state) {
    TPxBytes out = DirectInflate(packed);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}

// The stream classes: written and read in 64 KiB pieces.
void BM_Library_StreamClasses(benchmark::State& state) {
  const TPxBytes& data = Data(int(state.range(0)));
  TMemoryStream packed;
  {
    // Compression happens once, before the timing, and c is destroyed before packed is read. Only
    // decompression is measured.
    TCompressionStream c(TCompressionLevel::clDefault, packed);
    c.WriteBuffer(data.data(), std::int64_t(data.size()));
  }
  std::vector<std::uint8_t> piece(65536);
  for (auto _ : state) {
    packed.SetPosition(0);
    TDecompressionStream d(packed);
    // Each read overwrites the same piece, so unlike BM_Library_Inflate no output buffer grows
    // here.
    while (d.Read(piece.data(), std::int64_t(piece.size())) > 0) {
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}

// Argument: 0 text-like, 1 random.
BENCHMARK(BM_Library_Deflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Peer_DirectDeflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Library_Inflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Peer_DirectInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Library_StreamClasses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
