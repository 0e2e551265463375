#!/usr/bin/python3
# Times Python's email.utils.parsedate_tz on the dates bench_support_dates reads (the same 1024
# instants from one 64-bit LCG, in the RFC 1123, RFC 850 and asctime forms). Run with /usr/bin/python3.
import email.utils
import time
import timeit

LONGDAYS = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday']
DAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']
MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']


def make_dates(form):
    lo, hi, x, dates = 0, 4133980799, 20261226, []
    for _ in range(1024):
        x = (x * 6364136223846793005 + 1442695040888963407) % 2**64
        g = time.gmtime(lo + (x >> 11) % (hi - lo + 1))
        day, mon = DAYS[g.tm_wday], MONTHS[g.tm_mon - 1]
        if form == 0:
            s = '%s, %02d %s %d %02d:%02d:%02d GMT' % (day, g.tm_mday, mon, g.tm_year,
                                                       g.tm_hour, g.tm_min, g.tm_sec)
        elif form == 1:
            s = '%s, %02d-%s-%02d %02d:%02d:%02d GMT' % (LONGDAYS[g.tm_wday], g.tm_mday, mon,
                                                         g.tm_year % 100, g.tm_hour, g.tm_min,
                                                         g.tm_sec)
        else:
            s = '%s %s %2d %02d:%02d:%02d %d' % (day, mon, g.tm_mday, g.tm_hour, g.tm_min,
                                                 g.tm_sec, g.tm_year)
        dates.append(s)
    return dates


for form, name in enumerate(['RFC 1123', 'RFC 850', 'asctime']):
    dates = make_dates(form)
    parse = email.utils.parsedate_tz
    runs = 20
    best = min(timeit.repeat(lambda: [parse(d) for d in dates], number=runs, repeat=5))
    per = best / (runs * len(dates))
    print('parsedate_tz %-8s  %s  %8.0f ns/date  %10.0f dates/s' % (name, dates[0], per * 1e9,
                                                                   1 / per))
