// Charset lookups and decoding through the library beside iconv on the same buffer.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include "Protocols/support/PxGlobalProtocolsCharsets.h"
#include "Protocols/support/PxGlobalProtocolsMimeTable.h"

namespace {

using namespace Praxo;

// 64 MiB, or 67108864 bytes, of windows-1252 text; the UTF-8 form of it is somewhat longer.
constexpr std::size_t BufferSize = 64u << 20;

void BM_GetMIMETypeFromFile(benchmark::State& state) {
  // One call ahead of the loop keeps whatever a first lookup has to set up out of the time.
  PxGlobalProtocols::GetMIMETypeFromFile("warm.txt");
  const char* names[] = {"report.pdf", "index.html", "a.tar.gz", "photo.JPEG", "x.unknownext"};
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(PxGlobalProtocols::GetMIMETypeFromFile(names[i++ % 5]));
}
BENCHMARK(BM_GetMIMETypeFromFile);

void BM_CharsetToEncoding(benchmark::State& state) {
  // The names take equal turns, so the figure is an average over all five, the unknown one
  // included.
  const char* names[] = {"utf-8", "windows-1252", "ISO-8859-1", "koi8-r", "x-unknown"};
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(PxGlobalProtocols::CharsetToEncoding(names[i++ % 5]));
}
BENCHMARK(BM_CharsetToEncoding);

// Text-like bytes: mostly ASCII letters and blanks with some bytes above 127 (windows-1252
// letters), or the same text as UTF-8.
const TPxBytes& Windows1252Text() {
  // Built on the first call and kept until the program ends, so the library and iconv read the
  // very same bytes and repeated runs of a benchmark don't build them again.
  static const TPxBytes data = [] {
    std::mt19937 rng(1252);
    TPxBytes out(BufferSize);
    const char* alphabet = "abcdefghijklmnopqrstuvwxyz   ETAOIN\r\n";
    for (auto& b : out) {
      const unsigned r = rng() % 100;
      // About 3 bytes in 100 fall in 0xE0 to 0xFE, since the remainder goes up to 30. The 37 must
      // equal the alphabet's length: 26 letters, 3 blanks, 6 capitals, CR and LF.
      b = r < 3 ? static_cast<std::uint8_t>(0xE0 + rng() % 0x1F)
                : static_cast<std::uint8_t>(alphabet[rng() % 37]);
    }
    return out;
  }();
  return data;
}

const TPxBytes& Utf8Text() {
  static const TPxBytes data = [] {
    // The library's own decoder makes this text, building the windows-1252 buffer first if need
    // be. Each byte from 0xE0 to 0xFE becomes two bytes in UTF-8.
    const std::string text = PraxoTextEncoding(1252)->GetString(Windows1252Text());
    return TPxBytes(text.begin(), text.end());
  }();
  return data;
}

void Decode(benchmark::State& state, const TPxBytes& data, const IPxTextEncoding& encoding) {
  // The caller has already looked up the encoding and built the data, so the loop times decoding
  // plus the making and freeing of the result string.
  for (auto _ : state) benchmark::DoNotOptimize(encoding->GetString(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void IconvDecode(benchmark::State& state, const TPxBytes& data, const char* from) {
  // Three bytes for each input byte is the most needed: windows-1252 has characters such as the
  // euro sign, 0x80, that take three in UTF-8. The buffer is allocated once, outside the time.
  std::string out(data.size() * 3, '\0');
  for (auto _ : state) {
    iconv_t cd = iconv_open("UTF-8", from);
    // iconv advances both pointers and lowers both counts, so all four are set anew each round.
    // The cast only suits its parameter type; the input is not written.
    char* in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data.data()));
    std::size_t inLeft = data.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    benchmark::DoNotOptimize(outPtr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Decode1252_Library(benchmark::State& state) {
  Decode(state, Windows1252Text(), PxGlobalProtocols::CharsetToEncoding("windows-1252"));
}
void BM_Decode1252_Iconv(benchmark::State& state) {
  IconvDecode(state, Windows1252Text(), "WINDOWS-1252");
}
void BM_DecodeUTF8_Library(benchmark::State& state) {
  Decode(state, Utf8Text(), PxGlobalProtocols::CharsetToEncoding("utf-8"));
}
void BM_DecodeUTF8_Iconv(benchmark::State& state) {
  IconvDecode(state, Utf8Text(), "UTF-8");
}
BENCHMARK(BM_Decode1252_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode1252_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUTF8_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUTF8_Iconv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
