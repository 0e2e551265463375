// The IMAP4 client's fetches against a server given by IMAP_BENCH_PORT on 127.0.0.1 (dovecot's
// imapd in bench/mail_imap_fetch_peers.sh) as IMAP_BENCH_USER with IMAP_BENCH_PASSWORD, INBOX
// selected read-only: RetrieveAllMsgs into a fresh collection, RetrieveNoDecodeToStream of each
// message into a fresh memory stream, RetrieveAllHeaders, RetrieveStructure of each message
// followed by RetrievePart of each of its leaf parts into a fresh stream, and one message
// (IMAP_BENCH_BIG, the largest) into a discarding stream. Counters: bytes/s and messages/s.
// Run one benchmark per process (--benchmark_filter).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Protocols/mail/PxIMAP4.h"
#include "bench_imap.h"
#include "Protocols/message/PxMessageCollection.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

using PxBench::Env;
using PxBench::Fail;

void Setup(TPxIMAP4& imap) {
  PxBench::ImapLogin(imap, std::int64_t(1) << 30);
  TPxMailBox box;
  if (!imap.ExamineMailBox("INBOX", box)) throw std::runtime_error("EXAMINE refused");
  imap.SetMailBox(box);
}

/// A stream that counts what it is given and keeps none of it.
class TCountingStream : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    FSize += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    return origin == TSeekOrigin::soBeginning ? offset : FSize;
  }
  std::int64_t Counted() const { return FSize; }

 private:
  std::int64_t FSize = 0;
};

const auto Report = PxBench::ImapReport;

void AllMsgs(benchmark::State& state) {
  TPxIMAP4 imap;
  Setup(imap);
  std::int64_t bytes = 0, messages = 0;
  for (auto _ : state) {
    TPxMessageCollection list;
    if (!imap.RetrieveAllMsgs(&list)) Fail("RetrieveAllMsgs failed");
    messages += list.Count();
  }
  bytes = imap.RetrieveMailBoxSize();
  Report(state, bytes, messages);
  imap.Disconnect();
}
BENCHMARK(AllMsgs)->Name("imap/all_msgs")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void NoDecodePerMessage(benchmark::State& state) {
  TPxIMAP4 imap;
  Setup(imap);
  PxBench::ImapEachMessage(state, imap);
}
BENCHMARK(NoDecodePerMessage)->Name("imap/nodecode_per_message")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void AllHeaders(benchmark::State& state) {
  TPxIMAP4 imap;
  Setup(imap);
  std::int64_t messages = 0;
  for (auto _ : state) {
    TPxMessageCollection list;
    if (!imap.RetrieveAllHeaders(&list)) Fail("RetrieveAllHeaders failed");
    messages += list.Count();
  }
  Report(state, 0, messages);
  imap.Disconnect();
}
BENCHMARK(AllHeaders)->Name("imap/all_headers")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void StructureAndParts(benchmark::State& state) {
  TPxIMAP4 imap;
  Setup(imap);
  std::int64_t bytes = 0, messages = 0;
  const int total = static_cast<int>(imap.MailBox().TotalMsgs());
  for (auto _ : state) {
    for (int n = 1; n <= total; ++n) {
      TPxImapMessageParts parts;
      if (!imap.RetrieveStructure(n, parts)) Fail("structure failed");
      for (int i = 0; i < parts.Count(); ++i) {
        const TPxImapMessagePart& p = *parts.Items(i);
        if (p.BodySubType.empty()) continue;
        TMemoryStream stream;
        imap.RetrievePartPeek(n, p.ImapPartNumber, &stream, p.ContentTransferEncoding);
        bytes += stream.Size();
      }
      ++messages;
    }
  }
  Report(state, bytes, messages);
  imap.Disconnect();
}
BENCHMARK(StructureAndParts)->Name("imap/structure_parts")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BigMessage(benchmark::State& state) {
  TPxIMAP4 imap;
  Setup(imap);
  const int number = std::atoi(Env("IMAP_BENCH_BIG", "1").c_str());
  std::int64_t bytes = 0;
  for (auto _ : state) {
    TCountingStream stream;
    if (!imap.RetrieveNoDecodeToStreamPeek(number, stream)) Fail("fetch failed");
    bytes += stream.Counted();
  }
  if (bytes == 0) Fail("the message was empty");
  Report(state, bytes, 1);
  imap.Disconnect();
}
BENCHMARK(BigMessage)->Name("imap/big_message")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
