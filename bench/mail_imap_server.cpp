// The library's IMAP4 client as the load on an IMAP4 server given by IMAP_BENCH_PORT on
// 127.0.0.1 (the example server and dovecot's imap in bench/mail_imap_server_peers.sh), as
// IMAP_BENCH_USER with IMAP_BENCH_PASSWORD, INBOX selected:
// - imap_server/fetch_all_bodies: FETCH 1:* (BODY.PEEK[]) read whole by the client's reader;
// - imap_server/bodies_each: RetrieveNoDecodeToStreamPeek of each message into a fresh stream;
// - imap_server/uid_fetch_flags: UID FETCH 1:* (FLAGS) read whole;
// - imap_server/first_message: the first message into a stream that keeps nothing (the 50 MiB
//   message of the script's other maildir).
// Counters: bytes/s and messages/s. Run one benchmark per process (--benchmark_filter).
#include <benchmark/benchmark.h>

#include <string>

#include "Protocols/mail/PxIMAP4.h"
#include "bench_imap.h"
#include "rtl/PxStreams.h"
#include "system/PxStream.h"

using namespace Praxo;

namespace {

using PxBench::Fail;

void Setup(TPxIMAP4& imap) {
  // A whole mailbox in one response.
  PxBench::ImapLogin(imap, std::int64_t(2) << 30);
  if (!imap.SelectMailBox("INBOX")) Fail("SELECT refused");
}

const auto Report = PxBench::ImapReport;

/// One command over the whole mailbox, its FETCH lines (literals spliced in) read whole.
void WholeMailbox(benchmark::State& state, const char* command) {
  TPxIMAP4 imap;
  Setup(imap);
  const std::int64_t total = imap.MailBox().TotalMsgs();
  std::int64_t bytes = 0, messages = 0;
  for (auto _ : state) {
    if (imap.SendCmd(command, {"FETCH"}) != "OK") Fail(command);
    const TStrings& lines = imap.LastCmdResult().Text();
    if (lines.Count() != total) Fail("a FETCH line is missing");
    for (const std::string& line : lines) bytes += std::int64_t(line.size());
    messages += lines.Count();
  }
  Report(state, bytes, messages);
  imap.Disconnect();
}

void FetchAllBodies(benchmark::State& state) { WholeMailbox(state, "FETCH 1:* (BODY.PEEK[])"); }
BENCHMARK(FetchAllBodies)->Name("imap_server/fetch_all_bodies")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void UIDFetchFlags(benchmark::State& state) { WholeMailbox(state, "UID FETCH 1:* (FLAGS)"); }
BENCHMARK(UIDFetchFlags)->Name("imap_server/uid_fetch_flags")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BodiesEach(benchmark::State& state) {
  TPxIMAP4 imap;
  Setup(imap);
  PxBench::ImapEachMessage(state, imap);
}
BENCHMARK(BodiesEach)->Name("imap_server/bodies_each")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void FirstMessage(benchmark::State& state) {
  TPxIMAP4 imap;
  Setup(imap);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    TPxSizeCountingStream stream;
    if (!imap.RetrieveNoDecodeToStreamPeek(1, stream)) Fail("fetch failed");
    bytes += stream.Size();
  }
  if (bytes == 0) Fail("the message was empty");
  Report(state, bytes, 1);
  imap.Disconnect();
}
BENCHMARK(FirstMessage)->Name("imap_server/first_message")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
