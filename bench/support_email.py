#!/usr/bin/python3
# Times Python's email package on the values bench_support uses (the same 256 Content-Type
# values and 256 subjects from one 64-bit LCG each). Run with /usr/bin/python3.
import email.message
import email.policy
import timeit

M = 2**64


def lcg(seed):
    x = seed
    while True:
        x = (x * 6364136223846793005 + 1442695040888963407) % M
        yield x >> 33


def content_types():
    types = ['text/plain', 'text/html', 'multipart/mixed', 'application/pdf']
    g, out = lcg(20261226), []
    for _ in range(256):
        v = types[next(g) % 4]
        v += '; charset="utf-8"; name="report %d.pdf"' % (next(g) % 100000)
        v += '; boundary="=_%d"' % next(g)
        out.append(v)
    return out


def subjects():
    g, out = lcg(7), []
    for _ in range(256):
        words = []
        for _ in range(8 + next(g) % 33):
            n = 1 + next(g) % 9
            words.append(''.join(chr(97 + next(g) % 26) for _ in range(n)))
        out.append(' '.join(words))
    return out


def report(name, func, items):
    runs = 10
    best = min(timeit.repeat(func, number=runs, repeat=5))
    per = best / (runs * items)
    print('%-28s %8.0f ns/item  %10.0f items/s' % (name, per * 1e9, 1 / per))


msgs = []
for v in content_types():
    m = email.message.Message()
    m['Content-Type'] = v
    msgs.append(m)
report('get_param boundary', lambda: [m.get_param('boundary') for m in msgs], len(msgs))

subs = subjects()
policy = email.policy.SMTP
report('fold Subject (policy SMTP)', lambda: [policy.fold('Subject', s) for s in subs], len(subs))
compat = email.policy.compat32
report('fold Subject (compat32)', lambda: [compat.fold('Subject', s) for s in subs], len(subs))
