// The message component's header work: loading the header blocks of Python's and enmime's test
// messages from their bytes into fresh messages (LoadFromStream, headers only), and generating
// the header of a MIME message (GenerateHeader). bench/message_component_peers.sh runs it beside
// Python's email package on the same data.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxText.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

const char* const Corpora[] = {"/usr/lib/python3.11/test/test_email/data",
                               "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata"};

// The header block of every corpus message as bytes, CR LF made LF and ended by an empty line
// (the bytes Python's parser is given).
std::vector<std::string> HeaderBlocks() {
  std::vector<std::string> blocks;
  for (const char* corpus : Corpora) {
    if (!std::filesystem::is_directory(corpus)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
      const auto& path = entry.path();
      const std::string name = path.filename().string();
      if (!(path.extension() == ".raw" ||
            (name.rfind("msg_", 0) == 0 && path.extension() == ".txt")))
        continue;
      std::ifstream in(path, std::ios::binary);
      std::string block;
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        block += line + "\n";
      }
      blocks.push_back(block + "\n");
    }
  }
  return blocks;
}

void BM_LoadHeaders(benchmark::State& state) {
  const auto blocks = HeaderBlocks();
  if (blocks.empty()) {
    state.SkipWithError("the test message corpora are not installed");
    return;
  }
  std::vector<std::unique_ptr<TMemoryStream>> streams;
  std::int64_t bytes = 0;
  for (const auto& block : blocks) {
    streams.push_back(std::make_unique<TMemoryStream>());
    streams.back()->WriteBuffer(block.data(), std::int64_t(block.size()));
    bytes += std::int64_t(block.size());
  }
  for (auto _ : state) {
    for (const auto& stream : streams) {
      stream->SetPosition(0);
      TPxMessage message;
      message.LoadFromStream(*stream, true);
      benchmark::DoNotOptimize(message.Subject().size());
    }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(blocks.size()));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_LoadHeaders)->Unit(benchmark::kMillisecond);

void BM_GenerateHeader(benchmark::State& state) {
  TPxMessage message;
  message.From().SetText("Ann Example <ann@example.com>");
  message.Recipients().SetEMailAddresses(
      "Bob <bob@example.com>, carl@example.com, \"Dora, D.\" <dora@example.com>");
  message.CCList().SetEMailAddresses("eve@example.com");
  message.SetSubject("Caf\xC3\xA9 au lait: the quarterly figures");
  message.SetDate(45356.6041666667);  // 2024-03-05 14:30
  message.SetMsgId("20240305143000.1234@example.com");
  message.SetPriority(TPxMessagePriority::mpHigh);
  message.ExtraHeaders().AddValue("X-Mailer", "Praxo");
  TPxText::Create(message.MessageParts())->Body().Add("plain");
  TPxText::Create(message.MessageParts())->Body().Add("<p>html</p>");
  for (auto _ : state) {
    message.GenerateHeader();
    benchmark::DoNotOptimize(message.LastGeneratedHeaders().Count());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_GenerateHeader)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
