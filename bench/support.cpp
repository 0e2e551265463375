// Header items and the header list: parameters read from Content-Type values, values written
// folded and read back unfolded. bench/support_email.py times Python's email package on the same
// values (Message.get_param, and folding through email.policy.compat32 / SMTP).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/support/PxHeaderList.h"

namespace {

using namespace Praxo;

// The same 256 Content-Type values as the Python script (one 64-bit LCG).
std::vector<std::string> MakeContentTypes() {
  const char* types[] = {"text/plain", "text/html", "multipart/mixed", "application/pdf"};
  std::uint64_t x = 20261226;
  // Unsigned arithmetic wraps at 2^64, which is the generator's modulus. The shift drops the low
  // 33 bits, whose periods are short in such a generator, and leaves a 31-bit number.
  auto next = [&] {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return x >> 33;
  };
  std::vector<std::string> values;
  for (int i = 0; i < 256; ++i) {
    // Each value takes three draws in a fixed order: type, file number, boundary. Another draw, or
    // another order, would change every later value and break the match with the script.
    std::string v = types[next() % 4];
    v += "; charset=\"utf-8\"; name=\"report " + std::to_string(next() % 100000) + ".pdf\"";
    v += "; boundary=\"=_" + std::to_string(next()) + "\"";
    values.push_back(v);
  }
  return values;
}

// The same 256 subjects of 8 to 40 words as the Python script.
std::vector<std::string> MakeSubjects() {
  std::uint64_t x = 7;
  auto next = [&] {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return x >> 33;
  };
  std::vector<std::string> values;
  for (int i = 0; i < 256; ++i) {
    std::string v;
    // The word count is drawn once, before any letter: 8 plus 0 to 32. Words have 1 to 9 letters,
    // so a subject runs from 15 characters (8 letters, 7 blanks) to 399 (360 letters, 39 blanks).
    for (int w = 0, words = int(8 + next() % 33); w < words; ++w) {
      if (w) v += ' ';
      for (int c = 0, n = int(1 + next() % 9); c < n; ++c) v += char('a' + next() % 26);
    }
    values.push_back(v);
  }
  return values;
}

void BM_ExtractHeaderSubItem(benchmark::State& state) {
  auto values = MakeContentTypes();
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask works as a remainder because the count of values, 256, is a power of two: after
    // index 255 comes 0. The boundary stands last in each value, behind the charset and the name.
    auto v = PxGlobalProtocols::ExtractHeaderSubItem(values[i++ & 255], "boundary",
                                                     TPxHeaderQuotingType::QuoteMIME);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtractHeaderSubItem);

void BM_FoldSubject(benchmark::State& state) {
  auto values = MakeSubjects();
  std::size_t i = 0;
  for (auto _ : state) {
    // A fresh list each round keeps the text from growing with the iterations; making and freeing
    // it is part of the time.
    TPxHeaderList list(TPxHeaderQuotingType::QuoteRFC822);
    list.AddValue("Subject", values[i++ & 255]);
    benchmark::DoNotOptimize(list.Text());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FoldSubject);

void BM_WrapSubject(benchmark::State& state) {
  auto values = MakeSubjects();
  std::size_t i = 0;
  for (auto _ : state) {
    // The break string ends in a blank because a folded header line must start with white space to
    // count as a continuation. Joining the name to the value is timed too.
    auto v = PxGlobalProtocols::PraxoWrapText("Subject: " + values[i++ & 255], "\r\n ", " \t,", 78);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WrapSubject);

void BM_UnfoldSubject(benchmark::State& state) {
  auto values = MakeSubjects();
  std::vector<TPxHeaderList> lists;
  // The lists are filled before the loop, so folding stays out of the time and only the read is
  // measured. The name is asked for in lower case though it was added as "Subject".
  lists.reserve(256);
  for (const auto& v : values) {
    lists.emplace_back(TPxHeaderQuotingType::QuoteRFC822);
    lists.back().AddValue("Subject", v);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    auto v = lists[i++ & 255].GetValue("subject");
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnfoldSubject);

}  // namespace

BENCHMARK_MAIN();
