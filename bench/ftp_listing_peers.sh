#!/usr/bin/env bash
# The listing parsers beside ftputil's, in one run: bench_ftp_listing (Unix, Windows NT, MLSD,
# VMS and MVS listings of 10,000 and 100,000 lines, sniffing and parsing apart) and
# bench/ftp_listing_ftputil.py (ftputil's UnixParser and MSParser on the same lines) in turns,
# PRAXO_ROUNDS times (default 5), so that a change of the machine's load meets both alike. The
# medians of the rounds: lines per second of each and their ratio, sniffing beside parsing for the
# Unix listing, and each listing's lines per second at 100,000 lines beside 10,000 (1.00 is
# linear). The load average is shown before and after.
# PRAXO_BASELINE names another bench_ftp_listing (an older build) that runs in the same turns.
# Usage: bench/ftp_listing_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_ftp_listing
praxo_bench_workspace
rounds=${PRAXO_ROUNDS:-5}
programs=("$build/bench/bench_ftp_listing")
[ -n "${PRAXO_BASELINE:-}" ] && programs+=("$PRAXO_BASELINE")

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; round++)); do
  for i in "${!programs[@]}"; do
    "${programs[$i]}" --benchmark_format=csv 2>/dev/null | grep '^"BM_' >>"$data/library$i.csv"
  done
  /usr/bin/python3 "$top/bench/ftp_listing_ftputil.py" >>"$data/ftputil.txt"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

/usr/bin/python3 - "$data" "${#programs[@]}" "$rounds" <<'REPORT'
import csv, statistics, sys

data, count, rounds = sys.argv[1], int(sys.argv[2]), sys.argv[3]
peer = {}
for line in open(f"{data}/ftputil.txt"):
    words = line.split()  # ftputil PARSER LINES lines MS ms RATE lines/s
    peer.setdefault((words[1], int(words[2])), []).append(float(words[6]))
peer = {key: statistics.median(rates) for key, rates in peer.items()}


def library(index):
    rates = {}
    for row in csv.reader(open(f"{data}/library{index}.csv")):
        name, lines = row[0].split("/")[:2]  # "BM_UnixParse/10000/real_time"
        rates.setdefault((name[3:], int(lines)), []).append(float(row[6]))
    return {key: statistics.median(rates) for key, rates in rates.items()}


for index in range(count):
    lib = library(index)
    print(f"== {'library' if index == 0 else 'baseline'} (medians of {rounds} rounds)")
    print(f"{'':24}{'lines':>8}{'library lines/s':>17}{'ftputil lines/s':>17}{'ratio':>8}")
    for label, name, parser in (("Unix parse", "UnixParse", "UnixParser"),
                                ("Windows NT parse", "WindowsNTParse", "MSParser")):
        for lines in (10000, 100000):
            mine, theirs = lib[(name, lines)], peer[(parser, lines)]
            print(f"{label:24}{lines:8}{mine:17.0f}{theirs:17.0f}{mine / theirs:7.1f}x")
    for lines in (10000, 100000):
        sniff, parse = lib[("UnixSniff", lines)], lib[("UnixParse", lines)]
        both = 1 / (1 / sniff + 1 / parse)
        theirs = peer[("UnixParser", lines)]
        print(f"{'Unix sniff + parse':24}{lines:8}{both:17.0f}{theirs:17.0f}{both / theirs:7.1f}x"
              f"   sniff/parse time {parse / sniff:.2f}")
    print(f"{'':24}{'10,000':>12}{'100,000':>12}  lines/s, and 100,000 beside 10,000")
    for name in ("UnixSniff", "UnixParse", "WindowsNTSniff", "WindowsNTParse", "MLSDParse",
                 "VMSParse", "MVSParse"):
        small, large = lib[(name, 10000)], lib[(name, 100000)]
        print(f"{name:24}{small:12.0f}{large:12.0f}{large / small:8.2f}")
REPORT
