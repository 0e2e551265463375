// SASL: the answers of CRAM-MD5 and DIGEST-MD5 per call, and whole LoginSASL exchanges (PLAIN
// with an initial response, CRAM-MD5 with one challenge) over loopback against the AUTH server
// that bench/auth_sasl_peers.sh starts and names in PRAXO_BENCH_SASL_PORT; the script times
// Python's hmac, hashlib and smtplib on the same work and the same server.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Protocols/auth/PxSASLCollection.h"
#include "Protocols/auth/PxSASLDigest.h"
#include "Protocols/auth/PxSASLPlain.h"
#include "Protocols/auth/PxSASL_CRAM_MD5.h"
#include "Protocols/auth/PxUserPassProvider.h"
#include "core/PxTCPClient.h"

using namespace Praxo;

namespace {

constexpr const char* CramChallenge = "<1896.697170952@postoffice.reston.mci.net>";
constexpr const char* DigestChallenge =
    "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,"
    "charset=utf-8";

struct TCredentials : TPxUserPassProvider {
  TCredentials() {
    SetUsername("tim");
    SetPassword("tanstaaftanstaaf");
  }
};

void BM_CRAMMD5Answer(benchmark::State& state) {
  TCredentials provider;
  TPxSASLCRAMMD5 cram;
  cram.SetUserPassProvider(&provider);
  for (auto _ : state) benchmark::DoNotOptimize(cram.StartAuthenticate(CramChallenge, "h", "imap"));
}
BENCHMARK(BM_CRAMMD5Answer);

void BM_DigestMD5Answer(benchmark::State& state) {
  TCredentials provider;
  TPxSASLDigest digest;
  digest.SetUserPassProvider(&provider);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        digest.StartAuthenticate(DigestChallenge, "elwood.innosoft.com", "imap"));
}
BENCHMARK(BM_DigestMD5Answer);

// One LoginSASL call per iteration on one connection to the peer script's server.
void LoginOverLoopback(benchmark::State& state, TPxSASL& mechanism) {
  const char* port = std::getenv("PRAXO_BENCH_SASL_PORT");
  if (!port) {
    state.SkipWithError("PRAXO_BENCH_SASL_PORT is not set (run bench/auth_sasl_peers.sh)");
    return;
  }
  TPxSASLEntries entries;
  entries.Add()->SetSASL(&mechanism);
  TPxTCPClient client;
  client.SetReadTimeout(10000);
  client.Connect("127.0.0.1", static_cast<std::uint16_t>(std::atoi(port)));
  client.GetResponse(220);
  TStringList capa{"AUTH PLAIN CRAM-MD5"};
  for (auto _ : state)
    entries.LoginSASL("AUTH", "localhost", "smtp", {"235"}, {"334"}, client, &capa, "AUTH", true);
  client.SendCmd("QUIT", 221);
  client.Disconnect(false);
}

template <class TMechanism>
void BM_LoginSASL(benchmark::State& state) {
  TCredentials provider;
  TMechanism mechanism;
  mechanism.SetUserPassProvider(&provider);
  LoginOverLoopback(state, mechanism);
}
BENCHMARK_TEMPLATE(BM_LoginSASL, TPxSASLPlain)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LoginSASL, TPxSASLCRAMMD5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
