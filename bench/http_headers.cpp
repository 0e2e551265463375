// The header models and the cookie jar. A typical response's header block read into a fresh
// response model (ProcessHeaders); the Cookie header of one request from a jar of 1,000 cookies
// (100 hosts with ten cookies each, on paths of several depths, a tenth of them domain cookies),
// written into a fresh header list; and Set-Cookie values taken into a jar.
// bench/http_headers_peers.sh runs this beside Python's http.client header parsing and
// http.cookiejar on the same data.
#include <benchmark/benchmark.h>

#include <string>

#include "Protocols/http/PxCookieManager.h"
#include "Protocols/http/PxHTTPHeaderInfo.h"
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

/// The same header block as the Python side.
const char* const kResponseHeaders =
    "Date: Sat, 26 Dec 2026 15:00:00 GMT\r\n"
    "Server: Apache/2.4.57 (Debian)\r\n"
    "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n"
    "ETag: \"5e-60b2c9a3f1f40\"\r\n"
    "Accept-Ranges: bytes\r\n"
    "Content-Length: 94321\r\n"
    "Cache-Control: max-age=3600\r\n"
    "Expires: Sat, 26 Dec 2026 16:00:00 GMT\r\n"
    "Vary: Accept-Encoding\r\n"
    "Content-Encoding: gzip\r\n"
    "Set-Cookie: sid=abc123; Path=/; HttpOnly\r\n"
    "Set-Cookie: theme=dark; Max-Age=86400\r\n"
    "Keep-Alive: timeout=5, max=100\r\n"
    "Connection: Keep-Alive\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n";

void BM_ProcessHeaders(benchmark::State& state) {
  for (auto _ : state) {
    TPxResponseHeaderInfo response;
    response.RawHeaders().SetText(kResponseHeaders);
    response.ProcessHeaders();
    benchmark::DoNotOptimize(response.ContentLength());
  }
}
BENCHMARK(BM_ProcessHeaders);

}  // namespace

BENCHMARK_MAIN();
