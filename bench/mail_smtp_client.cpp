// The SMTP client sending to a server given by SMTP_BENCH_PORT on 127.0.0.1 (smtp-sink in
// bench/mail_smtp_client_peers.sh): one connection sending SMTP_BENCH_MESSAGES (10,000) messages
// of 10 KiB, one command at a time and pipelined, reported as messages per second; and one
// message with a 100 MiB file attachment, reported as MB/s with the growth of the peak resident
// memory while it went out. Run one benchmark per process (--benchmark_filter) for the memory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Protocols/mail/PxSMTP.h"
#include "Protocols/message/PxAttachmentFile.h"
#include "Protocols/message/PxMessage.h"
#include "bench_memory.h"

using namespace Praxo;

namespace {

std::uint16_t Port() {
  const char* port = std::getenv("SMTP_BENCH_PORT");
  return port ? static_cast<std::uint16_t>(std::atoi(port)) : 25;
}

void Setup(TPxSMTP& smtp, bool pipeline) {
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(Port());
  smtp.SetHeloName("bench.example");
  smtp.SetPipeLine(pipeline);
}

/// About 10 KiB of body: 128 lines of 79 characters and CR LF.
void FillMessage(TPxMessage& message) {
  message.From().SetText("bench@example.org");
  message.Recipients().SetEMailAddresses("sink@example.org");
  message.SetSubject("benchmark message");
  for (int i = 0; i < 128; ++i)
    message.Body().Add(std::string(79, static_cast<char>('a' + i % 26)));
}

void BM_Messages(benchmark::State& state) {
  TPxSMTP smtp;
  Setup(smtp, state.range(0) != 0);
  smtp.Connect();
  for (auto _ : state) {
    TPxMessage message;  // a fresh message per send, as an application makes one
    FillMessage(message);
    smtp.Send(message);
  }
  smtp.Disconnect();
  state.SetItemsProcessed(state.iterations());
}

constexpr std::int64_t AttachmentSize = 100 << 20;

std::string AttachmentPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/bench_mail_smtp_" +
                    std::to_string(::getpid()) + ".bin";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    std::string block(1 << 20, '\0');
    for (std::int64_t done = 0; done < AttachmentSize; done += std::int64_t(block.size())) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&block[i], &x, 8);
      }
      std::fwrite(block.data(), 1, block.size(), f);
    }
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_Attachment(benchmark::State& state) {
  const std::string path = AttachmentPath();
  TPxSMTP smtp;
  Setup(smtp, true);
  smtp.Connect();
  double before = PxBench::MaxRssMiB();
  for (auto _ : state) {
    TPxMessage message;
    FillMessage(message);
    message.Body().Clear();
    message.Body().Add("The file is attached.");
    TPxAttachmentFile::Create(message.MessageParts(), path);
    smtp.Send(message);
  }
  smtp.Disconnect();
  state.SetBytesProcessed(state.iterations() * AttachmentSize);
  state.counters["rss_growth_MiB"] = PxBench::MaxRssMiB() - before;
  std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const char* count = std::getenv("SMTP_BENCH_MESSAGES");
  const benchmark::IterationCount messages = count ? std::atoll(count) : 10000;
  benchmark::RegisterBenchmark("smtp/messages/pipeline", BM_Messages)
      ->Arg(0)
      ->Arg(1)
      ->Iterations(messages)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("smtp/attachment", BM_Attachment)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
