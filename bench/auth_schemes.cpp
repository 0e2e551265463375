// The answers of the HTTP authentication schemes, as the HTTP client asks for them: a Digest
// answer from a challenge (the challenge read, the response computed) and the NTLM authenticate
// message for a nonce. bench/auth_schemes_peers.sh runs it beside Python's urllib Digest handler
// and python3-ntlm-auth.
#include <benchmark/benchmark.h>

#include "Protocols/auth/PxAuthenticationDigest.h"
#include "Protocols/auth/PxNTLM.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"

namespace {

using namespace Praxo;

void BM_DigestAnswer(benchmark::State& state) {
  PxProtocolsPackage::Startup();
  TStringList challenges;
  challenges.Add(
      R"(Digest realm="testrealm@host.com", qop="auth", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")");
  for (auto _ : state) {
    TPxDigestAuthentication digest;
    digest.SetUserName("Mufasa");
    digest.SetPassword("Circle Of Life");
    digest.SetAuthParams(challenges);
    digest.Next();
    digest.SetRequest("GET", "/dir/index.html");
    benchmark::DoNotOptimize(digest.Authentication());
  }
}

void BM_NTLMType3(benchmark::State& state) {
  PxProtocolsPackage::Startup();
  if (!PxNTLM::NTLMFunctionsLoaded()) {
    state.SkipWithError("OpenSSL could not be loaded");
    return;
  }
  const std::uint8_t nonce[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  for (auto _ : state)
    benchmark::DoNotOptimize(
        PxNTLM::BuildType3Message("Domain", "HOST", "User", "Password", nonce));
}

}  // namespace

BENCHMARK(BM_DigestAnswer)->Name("Digest/answer");
BENCHMARK(BM_NTLMType3)->Name("NTLM/type3");

BENCHMARK_MAIN();
