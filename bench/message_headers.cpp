// Address lists and encoded words: parsing a 1 MiB address list and decoding 100,000 encoded
// subjects (the same data as bench/message_headers_email.py gives Python's email package).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Protocols/message/PxCoderHeader.h"
#include "Protocols/message/PxEMailAddress.h"

using namespace Praxo;

namespace {

// "User N" <userN@example.com> items, comma-separated, until the value holds 1 MiB.
std::string AddressList() {
  std::string value;
  // The size is tested before each append, so the last item is whole and the value ends slightly
  // past 1 MiB. The comma inside the quoted name means that splitting at every comma would break
  // an item.
  for (int i = 0; value.size() < (1u << 20); ++i) {
    if (i) value += ", ";
    value += "\"User, " + std::to_string(i) + "\" <user" + std::to_string(i) + "@example.com>";
  }
  return value;
}

// 100,000 subjects: a plain prefix, then UTF-8 words in Q and B in turn.
std::vector<std::string> Subjects() {
  std::vector<std::string> out;
  out.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    // Odd entries hold two adjacent encoded words. The space between them is not part of the
    // decoded text, so the second word carries its own as a leading underscore: entry 1 reads "Re:
    // Café au lait 1 crème".
    if (i % 2)
      out.push_back("Re: =?utf-8?q?Caf=C3=A9_au_lait_" + std::to_string(i) +
                    "?= =?utf-8?q?_cr=C3=A8me?=");
    else
      out.push_back("Re: =?utf-8?b?Q2Fmw6kgYXUgbGFpdA==?= " + std::to_string(i));
  }
  return out;
}

void BM_ParseAddressList(benchmark::State& state) {
  const std::string value = AddressList();
  for (auto _ : state) {
    // A new list for each pass, so its construction and destruction are timed too.
    TPxEMailAddressList list;
    list.SetEMailAddresses(value);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(value.size()));
}
BENCHMARK(BM_ParseAddressList)->Unit(benchmark::kMillisecond);

void BM_DecodeAddresses(benchmark::State& state) {
  const std::string value = AddressList();
  for (auto _ : state) {
    TPxEMailAddressList list;
    // The input is plain ASCII without encoded words, so this times the decoding path on addresses
    // with nothing to decode.
    PxCoderHeader::DecodeAddresses(value, list);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(value.size()));
}
BENCHMARK(BM_DecodeAddresses)->Unit(benchmark::kMillisecond);

void BM_Decode100000Subjects(benchmark::State& state) {
  const std::vector<std::string> subjects = Subjects();
  for (auto _ : state) {
    std::size_t total = 0;
    // Summing the sizes makes every decoded result count towards the value kept below.
    for (const auto& s : subjects) total += PxCoderHeader::DecodeHeader(s).size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(subjects.size()));
}
BENCHMARK(BM_Decode100000Subjects)->Unit(benchmark::kMillisecond);

void BM_EncodeSubject(benchmark::State& state) {
  std::string subject = "Re: ";
  // Each round adds 13 bytes, giving 4 + 20 * 13 = 264, too long for one encoded word of at most
  // 75 characters.
  for (int i = 0; i < 20; ++i) subject += "Caf\xC3\xA9 cr\xC3\xA8me ";
  for (auto _ : state) benchmark::DoNotOptimize(PxCoderHeader::EncodeHeader(subject, "", 'Q', "UTF-8"));
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_EncodeSubject);

}  // namespace

BENCHMARK_MAIN();
