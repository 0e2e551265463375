// The message client with a 100 MiB attachment: a message saved to a file and sent over a
// loopback connection (the attachment read from its file and base64-encoded on the way), and the
// saved file loaded again (the attachment decoded into its temporary file), also in the Unix form
// with bare LF line ends. Each reports MB/s of attachment data and the process's peak resident
// memory; run one benchmark per process (--benchmark_filter) to see each one's peak.
// bench/message_client_peers.sh runs them beside Python's email generator and parser.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>

#include "Protocols/message/PxAttachmentFile.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageClient.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "rtl/PxStreams.h"
#include "bench_memory.h"
#include "bench_sockets.h"

using namespace Praxo;

namespace {

constexpr std::int64_t AttachmentSize = 100 << 20;

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/bench_message_client_" +
         std::to_string(::getpid()) + "_" + name;
}

// A 100 MiB file of pseudo-random bytes, made once per process and removed when it ends.
struct TRemovedAtExit {
  std::string Path;
  ~TRemovedAtExit() { std::remove(Path.c_str()); }
};

const std::string& AttachmentFile() {
  static const TRemovedAtExit file{[] {
    std::string p = TempPath("data.bin");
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
  }()};
  return file.Path;
}

void BuildMessage(TPxMessage& message) {
  message.SetSubject("a large attachment");
  message.Body().Add("The file is attached.");
  TPxAttachmentFile::Create(message.MessageParts(), AttachmentFile());
}

void Report(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * AttachmentSize);
  state.counters["maxrss_MiB"] = PxBench::MaxRssMiB();
}

void BM_SaveToFile(benchmark::State& state) {
  PxProtocolsPackage::Startup();
  const std::string out = TempPath("saved.eml");
  for (auto _ : state) {
    TPxMessage message;
    BuildMessage(message);
    message.SaveToFile(out);
  }
  std::remove(out.c_str());
  Report(state);
}

// Loads the file into a fresh message per iteration, then removes it.
void LoadEach(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    TPxMessage message;
    message.LoadFromFile(path);
    benchmark::DoNotOptimize(message.MessageParts().Count());
  }
  std::remove(path.c_str());
  Report(state);
}

void BM_LoadFromFile(benchmark::State& state) {
  PxProtocolsPackage::Startup();
  const std::string saved = TempPath("load.eml");
  {
    TPxMessage message;
    BuildMessage(message);
    message.SaveToFile(saved);
  }
  LoadEach(state, saved);
}

// The same saved file in the Unix form (each CR LF a bare LF), as Python's generator writes it
// and mail stores keep it: loading reads its lines with CR LF line ends.
void BM_LoadFromFileLF(benchmark::State& state) {
  PxProtocolsPackage::Startup();
  const std::string saved = TempPath("load.eml");
  const std::string lfFile = TempPath("load_lf.eml");
  {
    TPxMessage message;
    BuildMessage(message);
    message.SaveToFile(saved);
    std::FILE* in = std::fopen(saved.c_str(), "rb");
    std::FILE* out = std::fopen(lfFile.c_str(), "wb");
    std::string block(1 << 20, '\0'), lines;
    bool pendingCR = false;  // a CR at a block's end: dropped when a LF follows
    for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), in)) > 0;) {
      lines.clear();
      for (std::size_t i = 0; i < got; ++i) {
        if (pendingCR && block[i] != '\n') lines += '\r';
        pendingCR = block[i] == '\r';
        if (!pendingCR) lines += block[i];
      }
      std::fwrite(lines.data(), 1, lines.size(), out);
    }
    if (pendingCR) std::fputc('\r', out);
    std::fclose(in);
    std::fclose(out);
    std::remove(saved.c_str());
  }
  LoadEach(state, lfFile);
}

// A loopback peer that reads and discards everything until the connection closes.
class TDiscardPeer {
 public:
  TDiscardPeer() {
    FListener = PxBench::ListenOnLoopback(1, FPort);
    FThread = std::thread([this] {
      const int connection = ::accept(FListener, nullptr, nullptr);
      std::string buffer(1 << 16, '\0');
      while (::read(connection, buffer.data(), buffer.size()) > 0) {
      }
      ::close(connection);
    });
  }
  ~TDiscardPeer() {
    FThread.join();
    ::close(FListener);
  }
  std::uint16_t Port() const { return FPort; }

 private:
  int FListener = -1;
  std::uint16_t FPort = 0;
  std::thread FThread;
};

void BM_SendMsg(benchmark::State& state) {
  PxProtocolsPackage::Startup();
  TDiscardPeer peer;
  TPxMessageClient client;
  client.Connect("127.0.0.1", peer.Port());
  for (auto _ : state) {
    TPxMessage message;
    BuildMessage(message);
    client.SendMsg(message);
    client.IOHandler()->WriteLn(".");
  }
  client.Disconnect();
  Report(state);
}

}  // namespace

BENCHMARK(BM_SaveToFile)->Name("message/SaveToFile/100MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendMsg)->Name("message/SendMsg/100MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFromFile)->Name("message/LoadFromFile/100MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFromFileLF)->Name("message/LoadFromFileLF/100MiB")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
