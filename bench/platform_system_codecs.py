#!/usr/bin/python3
"""Python's codecs and date writer on the data of bench/platform_system.cpp, for comparison."""
import email.utils
import io
import timeit

piece = "Grüße aus Köln, 100 € — ok.\n"
text = ""
while len(text.encode("utf-8")) < 65536:
    text += piece
size = len(text.encode("utf-8"))


def rate(label, fn, nbytes=None):
    number = 200 if nbytes else 200000
    best = min(timeit.repeat(fn, number=number, repeat=5)) / number
    if nbytes:
        print(f"{label:<28} {nbytes / best / 1e6:10.1f} MB/s")
    else:
        print(f"{label:<28} {1 / best / 1e6:10.3f} M/s")


u8 = text.encode("utf-8")
l1 = text.encode("latin-1", "replace")
u16 = text.encode("utf-16-le")
c1252 = text.encode("cp1252")
short = "Grüße aus Köln".encode("cp1252")
rate("encode utf-8", lambda: text.encode("utf-8"), size)
rate("decode utf-8", lambda: u8.decode("utf-8", "replace"), size)
rate("encode latin-1", lambda: text.encode("latin-1", "replace"), size)
rate("decode latin-1", lambda: l1.decode("latin-1"), size)
rate("encode utf-16-le", lambda: text.encode("utf-16-le"), size)
rate("decode utf-16-le", lambda: u16.decode("utf-16-le", "replace"), size)
rate("encode cp1252", lambda: text.encode("cp1252", "replace"), size)
rate("decode cp1252", lambda: c1252.decode("cp1252", "replace"), size)
rate("decode cp1252 short", lambda: short.decode("cp1252", "replace"))


def readlines():
    stream = io.BytesIO(u8)
    for line in stream:
        line.rstrip(b"\r\n").decode("utf-8", "replace")


rate("readline (BytesIO)", readlines, size)
rate("formatdate(usegmt)", lambda: email.utils.formatdate(1700000000, usegmt=True))
