// Throughput of the native digests and checksums on 64 MiB, from memory and from a stream.
// bench/hashes_peers.sh runs this beside openssl speed and Python's zlib.crc32.
#include <benchmark/benchmark.h>

#include <random>

#include "Protocols/hashes/PxHashCRC.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/hashes/PxHashSHA.h"
#include "rtl/PxStreams.h"

namespace {

using namespace Praxo;

// 67,108,864 bytes, which the fill in Data() writes as 8,388,608 words of eight bytes. Keep it a
// multiple of 8, since that loop has no bounds check for a partial last word.
constexpr std::size_t DataSize = 64 * 1024 * 1024;

// The buffer is built on the first call and then shared, so every benchmark here hashes the same
// bytes. The fixed seed keeps them the same from run to run.
const TPxBytes& Data() {
  static const TPxBytes data = [] {
    TPxBytes bytes(DataSize);
    std::mt19937_64 generator(42);
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      std::uint64_t word = generator();
      // Low byte first by shifting, so the data does not depend on the host's byte order.
      for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    return bytes;
  }();
  return data;
}

template <class THash>
void BM_Bytes(benchmark::State& state) {
  const TPxBytes& data = Data();
  THash hash;
  for (auto _ : state) benchmark::DoNotOptimize(hash.HashBytes(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * DataSize);
}

template <class THash>
void BM_Stream(benchmark::State& state) {
  TMemoryStream stream;
  // The copy into the stream is made before the loop, which keeps it out of the timing.
  stream.WriteBuffer(Data().data(), DataSize);
  THash hash;
  for (auto _ : state) benchmark::DoNotOptimize(hash.HashStream(stream, 0, -1));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * DataSize);
}

void BM_SHA1Portable(benchmark::State& state) {
  // The switch is set through the class, not on one hash object, so it must be turned back on
  // afterwards or later SHA-1 runs in this process would be portable too.
  PxHashSHA::SetSHA1UseProcessorInstructions(false);
  BM_Bytes<TPxHashSHA1>(state);
  PxHashSHA::SetSHA1UseProcessorInstructions(true);
}

BENCHMARK(BM_Bytes<TPxHashMessageDigest5>)->Name("MD5/bytes")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream<TPxHashMessageDigest5>)->Name("MD5/stream")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bytes<TPxHashSHA1>)->Name("SHA1/bytes")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream<TPxHashSHA1>)->Name("SHA1/stream")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SHA1Portable)->Name("SHA1/bytes-portable")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bytes<TPxHashCRC32>)->Name("CRC32/bytes")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream<TPxHashCRC32>)->Name("CRC32/stream")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bytes<TPxHashMessageDigest4>)->Name("MD4/bytes")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
