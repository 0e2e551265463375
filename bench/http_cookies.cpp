// The cookie jar: the Cookie header of one request from a jar of 1,000 cookies (100 hosts with
// ten cookies each, on paths of several depths, a tenth of them domain cookies), written into a
// fresh header list; and Set-Cookie values taken into a jar. bench/http_cookies_peers.sh runs this beside
// Python's http.cookiejar on the same jar.
#include <benchmark/benchmark.h>

#include <string>

#include "Protocols/http/PxCookieManager.h"
#include "Protocols/support/PxHeaderList.h"
#include "Protocols/support/PxURI.h"

namespace {

using namespace Praxo;

const char* const kPaths[] = {"/", "/a", "/a/b", "/a/b/c", "/x", "/x/y", "/a", "/a/b", "/", "/z"};

/// The Set-Cookie value of cookie i of host h, and the URL it comes from.
std::string SetCookieLine(int h, int i) {
  std::string line(i == 9 ? "d" : "c");
  line += std::to_string(i == 9 ? h : i);
  line += "=value-";
  line += std::to_string(h * 10 + i);
  line += "; Path=";
  line += kPaths[i];
  line += "; Max-Age=86400";
  if (i == 9) line += "; Domain=example.com";
  return line;
}

std::string HostURL(int h) {
  return "http://h" + std::to_string(h) + ".example.com/a/b/c/doc";
}

void FillJar(TPxCookieManager& manager) {
  for (int h = 0; h < 100; ++h) {
    TPxURI uri(HostURL(h));
    for (int i = 0; i < 10; ++i) manager.AddServerCookie(SetCookieLine(h, i), uri);
  }
}

void BM_GenerateClientCookies(benchmark::State& state) {
  TPxCookieManager manager;
  FillJar(manager);
  const TPxURI uri("http://h42.example.com/a/b/c/page.html");
  std::size_t bytes = 0;
  for (auto _ : state) {
    TPxHeaderList headers(TPxHeaderQuotingType::QuoteHTTP);
    manager.GenerateClientCookies(uri, false, headers);
    bytes = headers.Text().size();
    benchmark::DoNotOptimize(headers);
  }
  state.counters["header_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GenerateClientCookies);

void BM_AddServerCookies(benchmark::State& state) {
  for (auto _ : state) {
    TPxCookieManager manager;
    FillJar(manager);
    benchmark::DoNotOptimize(manager);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AddServerCookies)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
