#!/usr/bin/python3
# Times ftputil's UnixParser and MSParser on the listings bench_ftp_listing parses (the same
# templates, 10,000 and 100,000 lines), line by line as ftputil reads a listing. Run with
# /usr/bin/python3.
import time

import ftputil.stat

UNIX = [
    "-rw-r--r--    1 0        0            %d Dec 27 07:28 file%d.txt",
    "drwxr-xr-x    2 ftp      ftp          4096 Jan  5 12:00 dir%d",
    "lrwxrwxrwx    1 root     root            4 Mar  4  2019 link%d -> docs",
    "-rwsr-xr-x    1 owner    group     %d Mar  4  2019 name with blanks %d",
]
NT = [
    "01-05-09  02:30PM       <DIR>          Program Files %d",
    "12-27-26  07:28AM                 %d report%d.txt",
    "03-04-19  10:00AM              1234567 old file %d.doc",
    "11-30-25  11:59PM                    0 empty%d",
]


def listing(templates, n):
    lines = []
    for i in range(n):
        t = templates[i % len(templates)]
        lines.append(t % ((i * 37 + 1, i) if t.count('%') == 2 else (i,)))
    return lines


def median(func, repeat=5):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        func()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]


def parse_all(parser, lines):
    for line in lines:
        if not parser.ignores_line(line):
            parser.parse_line(line)


for name, parser, templates in (('UnixParser', ftputil.stat.UnixParser(), UNIX),
                                ('MSParser', ftputil.stat.MSParser(), NT)):
    for n in (10000, 100000):
        lines = listing(templates, n)
        t = median(lambda: parse_all(parser, lines))
        print('ftputil %-10s %6d lines  %8.1f ms  %10.0f lines/s' % (name, n, t * 1e3, n / t))
