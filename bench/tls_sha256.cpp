// SHA-256 through the OpenSSL provider of the hash hook table, as a user calls it: a 16 KiB and
// a 64 MiB buffer hashed with TPxHashSHA256. bench/tls_sha256_peers.sh runs it beside
// "openssl speed -evp sha256".
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Protocols/hashes/PxHashSHA.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"

namespace {

void BM_SHA256(benchmark::State& state) {
  Praxo::PxProtocolsPackage::Startup();
  if (!Praxo::PxSSLOpenSSL::LoadOpenSSLLibrary()) {
    state.SkipWithError("OpenSSL could not be loaded");
    return;
  }
  Praxo::TPxBytes data(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131);
  for (auto _ : state) {
    Praxo::TPxHashSHA256 hash;
    benchmark::DoNotOptimize(hash.HashBytes(data));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_SHA256)->Name("SHA256/provider")->Arg(16384)->Arg(64 << 20);

BENCHMARK_MAIN();
