// What the benchmarks that load an IMAP4 server with the library's client share: the session
// from the environment (IMAP_BENCH_PORT on 127.0.0.1, IMAP_BENCH_USER, IMAP_BENCH_PASSWORD), the
// counters, the end of a run that failed, and each message fetched in its stored form.
#pragma once

#include <benchmark/benchmark.h>
#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Protocols/mail/PxIMAP4.h"
#include "rtl/PxStreams.h"

namespace PxBench {

inline std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

/// A failed command ends the run with an error, so that the script sees it.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
  std::exit(1);
}

/// Connects and logs in as the environment says, with responses up to maxResponse bytes.
inline void ImapLogin(Praxo::TPxIMAP4& imap, std::int64_t maxResponse) {
  imap.SetHost("127.0.0.1");
  imap.SetPort(static_cast<std::uint16_t>(std::atoi(Env("IMAP_BENCH_PORT", "143").c_str())));
  imap.SetUsername(Env("IMAP_BENCH_USER", "bench"));
  imap.SetPassword(Env("IMAP_BENCH_PASSWORD", ""));
  imap.SetReadTimeout(600000);
  imap.SetMaxResponseSize(maxResponse);
  if (!imap.Connect(true)) Fail("login refused");
}

inline void ImapReport(benchmark::State& state, std::int64_t bytes, std::int64_t messages) {
  state.counters["bytes/s"] = benchmark::Counter(double(bytes), benchmark::Counter::kIsRate);
  state.counters["messages/s"] = benchmark::Counter(double(messages), benchmark::Counter::kIsRate);
}

/// RetrieveNoDecodeToStreamPeek of every message of the open mailbox into a fresh stream.
inline void ImapEachMessage(benchmark::State& state, Praxo::TPxIMAP4& imap) {
  std::int64_t bytes = 0, messages = 0;
  const int total = static_cast<int>(imap.MailBox().TotalMsgs());
  for (auto _ : state) {
    for (int n = 1; n <= total; ++n) {
      Praxo::TMemoryStream stream;
      if (!imap.RetrieveNoDecodeToStreamPeek(n, stream)) Fail("fetch failed");
      bytes += stream.Size();
      ++messages;
    }
  }
  ImapReport(state, bytes, messages);
  imap.Disconnect();
}

}  // namespace PxBench
