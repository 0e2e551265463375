#!/usr/bin/python3
# Times Python's email package on the data bench_message_headers uses: a 1 MiB address list through
# email.utils.getaddresses, and 100,000 encoded subjects through decode_header/make_header.
# Run with /usr/bin/python3.
import time
from email.header import decode_header, make_header
from email.utils import getaddresses


def address_list():
    items, size, i = [], 0, 0
    while size < 1 << 20:
        item = '"User, %d" <user%d@example.com>' % (i, i)
        items.append(item)
        size += len(item) + (2 if i else 0)
        i += 1
    return ', '.join(items)


def subjects():
    out = []
    for i in range(100000):
        if i % 2:
            out.append('Re: =?utf-8?q?Caf=C3=A9_au_lait_%d?= =?utf-8?q?_cr=C3=A8me?=' % i)
        else:
            out.append('Re: =?utf-8?b?Q2Fmw6kgYXUgbGFpdA==?= %d' % i)
    return out


def best(func, repeat=3):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        func()
        times.append(time.perf_counter() - start)
    return min(times)


value = address_list()
t = best(lambda: getaddresses([value]))
print('getaddresses, 1 MiB list        %8.1f ms  (%d addresses)' % (t * 1e3, len(getaddresses([value]))))
subs = subjects()
t = best(lambda: [str(make_header(decode_header(s))) for s in subs])
print('decode_header+make_header, 100k %8.1f ms' % (t * 1e3))
