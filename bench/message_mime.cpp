// The MIME part decoder and encoder as the message reader and writer call them:
// - a 100 MiB base64 attachment decoded by ReadHeader and ReadBody from a memory stream into a
//   fresh counting stream, and from a file into the temporary file of a file attachment;
// - the base64 message encoder on 100 MiB, memory to counting stream;
// - a message of 10,000 small parts, each part's decoder handing over to the next.
// bench/message_mime_peers.sh runs Python's email package on the same inputs. Resident memory
// (maximum, from getrusage) is reported after each run: the source text is held in memory for the
// memory runs, nothing else grows with the size.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Protocols/message/PxAttachmentFile.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageCoderMIME.h"
#include "system/PxStream.h"
#include "bench_memory.h"

using namespace Praxo;

namespace {

constexpr std::size_t kSize = 100u << 20;
constexpr int kParts = 10000;
constexpr const char* kBoundary = "=_bench_boundary";

TMemoryStream& Data() { return PxBench::RandomData(kSize); }

// The part: its header block, the base64 body and the closing boundary.
const std::string& AttachmentPart() {
  static const std::string part = [] {
    TMemoryStream out;
    const std::string head =
        "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n";
    out.WriteBuffer(head.data(), std::int64_t(head.size()));
    TPxMessageEncoderMIME encoder;
    encoder.Encode(&Data(), &out);
    const std::string tail = std::string("--") + kBoundary + "--\r\n";
    out.WriteBuffer(tail.data(), std::int64_t(tail.size()));
    return std::string(reinterpret_cast<const char*>(out.Memory()), std::size_t(out.Size()));
  }();
  return part;
}

// The body of a message of kParts parts after its first delimiter line.
const std::string& ManyParts() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < kParts; ++i) {
      t += "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
      t += "Part " + std::to_string(i) +
           " of the message, a line of text.\r\nAnd a second line.\r\n";
      t += std::string("--") + kBoundary + (i + 1 == kParts ? "--\r\n" : "\r\n");
    }
    return t;
  }();
  return text;
}

std::unique_ptr<TMemoryStream> StreamOf(const std::string& text) {
  auto s = std::make_unique<TMemoryStream>();
  s->WriteBuffer(text.data(), std::int64_t(text.size()));
  s->SetPosition(0);
  return s;
}

void BM_DecodeBase64Attachment(benchmark::State& state) {
  const auto src = StreamOf(AttachmentPart());
  for (auto _ : state) {
    src->SetPosition(0);
    TPxMessageDecoderMIME decoder(nullptr);
    decoder.MIMEBoundary = kBoundary;
    decoder.SetSourceStream(src.get());
    decoder.SetFreeSourceStream(false);
    decoder.ReadHeader();
    TPxSizeCountingStream out;
    bool end = false;
    decoder.ReadBody(&out, end);
    if (out.Size() != std::int64_t(kSize)) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
  state.counters["maxrss_MiB"] = PxBench::MaxRssMiB();
}

// The file made of the two texts, one after the other.
void WriteFile(const std::string& path, const std::string& a, const std::string& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(a.data(), 1, a.size(), f) != a.size() ||
      std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// The inputs as files, for the peer script: the whole messages (attach.eml, parts.eml) and the
// attachment's part after its delimiter line (attach.part).
void WriteInputs(const std::string& dir) {
  const std::string head = std::string("MIME-Version: 1.0\r\nSubject: bench\r\n") +
                           "Content-Type: multipart/mixed; boundary=\"" + kBoundary +
                           "\"\r\n\r\n--" + kBoundary + "\r\n";
  WriteFile(dir + "/attach.eml", head, AttachmentPart());
  WriteFile(dir + "/attach.part", "", AttachmentPart());
  WriteFile(dir + "/parts.eml", head, ManyParts());
}

// File to file: the part is read from a file and decoded into the attachment's temporary file.
// With PRAXO_BENCH_MIME_DIR the part is read from the peer script's attach.part, and nothing of
// the size is held in memory by this process.
void BM_DecodeBase64AttachmentFileToFile(benchmark::State& state) {
  std::string path;
  bool own = false;
  if (const char* dir = std::getenv("PRAXO_BENCH_MIME_DIR")) {
    path = std::string(dir) + "/attach.part";
  } else {
    char name[] = "/tmp/bench_message_mime_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
      state.SkipWithError("mkstemp");
      return;
    }
    close(fd);
    path = name;
    own = true;
    WriteFile(path, "", AttachmentPart());
  }
  for (auto _ : state) {
    TPxMessage message;
    TPxReadFileExclusiveStream src(path);
    TPxMessageDecoderMIME decoder(&message);
    decoder.MIMEBoundary = kBoundary;
    decoder.SetSourceStream(&src);
    decoder.SetFreeSourceStream(false);
    decoder.ReadHeader();
    TPxAttachmentFile* attachment = TPxAttachmentFile::Create(message.MessageParts());
    bool end = false;
    decoder.ReadBody(attachment->PrepareTempStream(), end);
    attachment->FinishTempStream();
    struct stat st {};
    if (stat(attachment->StoredPathName().c_str(), &st) != 0 || st.st_size != off_t(kSize))
      state.SkipWithError("wrong size");
  }
  if (own) std::remove(path.c_str());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
  state.counters["maxrss_MiB"] = PxBench::MaxRssMiB();
}

void BM_EncodeBase64(benchmark::State& state) {
  TPxMessageEncoderMIME encoder;
  for (auto _ : state) {
    TPxSizeCountingStream out;
    encoder.Encode(&Data(), &out);
    benchmark::DoNotOptimize(out.Size());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
  state.counters["maxrss_MiB"] = PxBench::MaxRssMiB();
}

void BM_TenThousandParts(benchmark::State& state) {
  const auto src = StreamOf(ManyParts());
  for (auto _ : state) {
    src->SetPosition(0);
    int parts = 0;
    auto decoder = std::make_unique<TPxMessageDecoderMIME>(nullptr);
    decoder->MIMEBoundary = kBoundary;
    while (decoder) {
      decoder->SetSourceStream(src.get());
      decoder->SetFreeSourceStream(false);
      decoder->ReadHeader();
      TMemoryStream out;  // each text part into a fresh stream of its own
      bool end = false;
      auto next = decoder->ReadBody(&out, end);
      ++parts;
      decoder.reset(static_cast<TPxMessageDecoderMIME*>(next.release()));
    }
    if (parts != kParts) state.SkipWithError("wrong part count");
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kParts);
  state.counters["maxrss_MiB"] = PxBench::MaxRssMiB();
}

}  // namespace

BENCHMARK(BM_DecodeBase64Attachment)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeBase64AttachmentFileToFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EncodeBase64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TenThousandParts)->Unit(benchmark::kMillisecond)->Iterations(3);

// "--write-inputs DIR" writes the inputs for the peer script instead of running.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-inputs") {
    WriteInputs(argv[2]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
