// The listing parsers on long listings: Unix (as vsftpd, proftpd and pure-ftpd write LIST),
// Windows NT, MLSD, VMS and MVS, 10,000 and 100,000 lines built from captured lines with the index in each
// name. Sniffing (the registry's CheckListing) and parsing (ParseListing into a fresh collection)
// are timed apart, by the wall clock as ftputil's runs are; bench/ftp_listing_peers.sh runs
// ftputil's parsers on the same text.
#include <benchmark/benchmark.h>

#include <string>

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/PxFTPListParseBase.h"
#include "rtl/PxFormat.h"

using namespace Praxo;

namespace {

// The same templates as bench/ftp_listing_ftputil.py: %d is the line's index.
const char* const UnixLines[] = {
    "-rw-r--r--    1 0        0            %d Dec 27 07:28 file%d.txt",
    "drwxr-xr-x    2 ftp      ftp          4096 Jan  5 12:00 dir%d",
    "lrwxrwxrwx    1 root     root            4 Mar  4  2019 link%d -> docs",
    "-rwsr-xr-x    1 owner    group     %d Mar  4  2019 name with blanks %d",
};
const char* const NTLines[] = {
    "01-05-09  02:30PM       <DIR>          Program Files %d",
    "12-27-26  07:28AM                 %d report%d.txt",
    "03-04-19  10:00AM              1234567 old file %d.doc",
    "11-30-25  11:59PM                    0 empty%d",
};
const char* const MLSDLines[] = {
    "modify=20261227072809;perm=adfrw;size=%d;type=file;unique=FE00UA7226A;UNIX.group=0;"
    "UNIX.groupname=root;UNIX.mode=0644;UNIX.owner=0;UNIX.ownername=u; file%d.txt",
    "type=dir;sizd=4096;modify=20261227072809;UNIX.mode=0755;UNIX.uid=0;UNIX.gid=0;"
    "unique=fe00ga72208; docs%d",
};

// VMS DIRECTORY entries and MVS data set lines, for the parsers of fixed shapes.
const char* const VMSLines[] = {
    "FILE%d.TXT;1  %d  5-JAN-1998 12:01:02 [STAFF,SMITH] (RWED,RWED,RE,)",
    "DIR%d.DIR;1  1  5-JAN-1998 12:01 [STAFF,SMITH] (RWE,RWE,RE,E)",
};
const char* const MVSLines[] = {
    "WYOSPT 3420   2006/02/14  1   %d  FB     80  3120  PS  USER.DATA%d",
    "WYOSPT 3420   2006/02/14  2   30  FB     80  3120  PO  'USER.SRC%d'",
};

template <std::size_t N>
TStrings Listing(const char* const (&templates)[N], int lines) {
  TStrings listing;
  for (int i = 0; i < lines; ++i) {
    const std::string t = templates[i % N];
    const int fields = static_cast<int>(std::count(t.begin(), t.end(), '%'));
    listing.Add(fields == 2 ? PraxoFormat(t, {i * 37 + 1, i}) : PraxoFormat(t, {i}));
  }
  return listing;
}

void SetUpClock() {
  // A fixed "today" keeps the year of dates without one the same from run to run.
  PxFTPCommon::PxSetFTPClock([] { return EncodeDateTime(2026, 12, 27, 12, 0, 0, 0); });
}

template <std::size_t N>
void Sniff(benchmark::State& state, const char* const (&templates)[N], const char* ident) {
  SetUpClock();
  const TStrings listing = Listing(templates, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string found = PxFTPListParseBase::CheckListing(listing, "", true);
    if (found != ident) state.SkipWithError("sniffed another format");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <std::size_t N>
void Parse(benchmark::State& state, const char* const (&templates)[N], const char* ident) {
  SetUpClock();
  const TStrings listing = Listing(templates, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TPxFTPListItems dir;
    PxFTPListParseBase::ParseListing(listing, dir, ident);
    if (dir.Count() != listing.Count()) state.SkipWithError("lines without items");
    benchmark::DoNotOptimize(dir.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnixSniff(benchmark::State& state) { Sniff(state, UnixLines, "Unix"); }
void BM_UnixParse(benchmark::State& state) { Parse(state, UnixLines, "Unix"); }
void BM_WindowsNTSniff(benchmark::State& state) { Sniff(state, NTLines, "Windows NT"); }
void BM_WindowsNTParse(benchmark::State& state) { Parse(state, NTLines, "Windows NT"); }
void BM_MLSDParse(benchmark::State& state) { Parse(state, MLSDLines, "MLST"); }
void BM_VMSParse(benchmark::State& state) { Parse(state, VMSLines, "VMS"); }
void BM_MVSParse(benchmark::State& state) { Parse(state, MVSLines, "MVS"); }

BENCHMARK(BM_UnixSniff)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnixParse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowsNTSniff)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowsNTParse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MLSDParse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VMSParse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MVSParse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
