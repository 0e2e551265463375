// The FTP server's listing writer on its own: the lines of LIST (long lines) and NLST for one
// folder of 100,000 entries, as the server asks for them, into a fresh string list. The entries
// come in no order, a tenth of their names twice (dropped by the duplicate check), with sizes
// and dates that tie; ftp_list_output/<form>/<sort> names the form and the `ls` sort letter.
// The server's own LIST of such a folder beside vsftpd is timed by
// bench/filetransfer_ftp_server_transfer_peers.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Protocols/filetransfer/PxFTPListOutput.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStrings.h"

namespace {

using namespace Praxo;

constexpr int Entries = 100000;

void Fill(TPxFTPListOutput& output) {
  std::vector<int> order(Entries);
  for (int i = 0; i < Entries; ++i) order[i] = i < Entries * 9 / 10 ? i : i - Entries * 9 / 10;
  std::mt19937 random(7);
  std::shuffle(order.begin(), order.end(), random);
  const TDateTime now = Now();
  char name[32];
  for (const int i : order) {
    std::snprintf(name, sizeof name, "entry-%06d.txt", i);
    TPxFTPListOutputItem& item = *output.Add();
    item.SetFileName(name);
    item.SetItemType(i % 50 == 0 ? TPxDirItemType::ditDirectory : TPxDirItemType::ditFile);
    item.SetSize(i % 1000);
    item.SetModifiedDate(now - (i % 400) * 0.5);
    item.OwnerName = "bench";
    item.GroupName = "bench";
    item.UnixOwnerPermissions = "rw-";
    item.UnixGroupPermissions = "r--";
    item.UnixOtherPermissions = "r--";
    item.NumberBlocks = 8;
  }
}

void BM_Listing(benchmark::State& state, bool details, const char* switches) {
  std::int64_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto output = std::make_unique<TPxFTPListOutput>();
    Fill(*output);
    output->SetSwitches(switches);
    output->SetExportTotalLine(true);
    TStringList list;
    state.ResumeTiming();
    if (details)
      output->LISTOutputDir(list);
    else
      output->NLISTOutputDir(list);
    lines += list.Count();
    state.PauseTiming();
    output.reset();
    state.ResumeTiming();
  }
  state.counters["entries/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * Entries, benchmark::Counter::kIsRate);
  state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Listing, list_name, true, "")
    ->Name("ftp_list_output/LIST/name")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Listing, list_time, true, "t")
    ->Name("ftp_list_output/LIST/time")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Listing, list_size, true, "S")
    ->Name("ftp_list_output/LIST/size")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Listing, nlst_name, false, "")
    ->Name("ftp_list_output/NLST/name")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
