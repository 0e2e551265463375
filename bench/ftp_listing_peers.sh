#!/usr/bin/env bash
# The listing parsers beside ftputil's: bench_ftp_listing (Unix, Windows NT and MLSD listings of
# 10,000 and 100,000 lines, sniffing and parsing apart) and bench/ftp_listing_ftputil.py on the
# same lines, in one run. Usage: bench/ftp_listing_peers.sh [build folder] (default build/rel,
# Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_ftp_listing
echo "== library"
"$build/bench/bench_ftp_listing"
echo "== ftputil"
/usr/bin/python3 "$top/bench/ftp_listing_ftputil.py"
