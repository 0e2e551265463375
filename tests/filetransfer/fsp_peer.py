"""A scripted FSP (version 2) server for the tests, serving a folder on 127.0.0.1.

    fsp_peer.py ROOT [MODE]   prints the port, then serves until killed; writes a log of the
                              requests it took to ROOT/../fsp.log

Requests must carry the checksum with the length counted in and the key last handed out;
answers carry the checksum without the length (the form FSP clients read). Every answer hands
out a new key. Modes: "normal"; "silent=N" (the first N requests get no answer, their arrival
times are logged); "wrongseq" (the first request is answered with another sequence number
first); "nobye" (CC_BYE gets no answer).
"""
import os
import socket
import struct
import sys
import time

CC_VERSION, CC_ERR, CC_GET_DIR, CC_GET_FILE, CC_UP_LOAD, CC_INSTALL = 0x10, 0x40, 0x41, 0x42, 0x43, 0x44
CC_DEL_FILE, CC_DEL_DIR, CC_GET_PRO, CC_MAKE_DIR, CC_BYE, CC_STAT, CC_RENAME = 0x45, 0x46, 0x47, 0x49, 0x4A, 0x4D, 0x4E


def checksum(data, with_length):
    s = (len(data) if with_length else 0) + sum(b for i, b in enumerate(data) if i != 1)
    return (s + (s >> 8)) & 0xFF


def packet(cmd, key, seq, pos, data=b"", extra=b""):
    raw = bytearray(struct.pack("!BBHHHI", cmd, 0, key, seq, len(data), pos) + data + extra)
    raw[1] = checksum(raw, False)
    return bytes(raw)


def name_of(data):
    return data.split(b"\0", 1)[0].decode("utf-8", "surrogateescape")


def listing(path, block):
    """The directory as FSP blocks of the given size: entries 4-aligned, never across a block
    (a SKIP entry ends a block that has no room for the next one), an END entry last."""
    entries = []
    for name in sorted(os.listdir(path)):
        full = os.path.join(path, name)
        st = os.lstat(full)
        kind = 3 if os.path.islink(full) else (2 if os.path.isdir(full) else 1)
        entries.append(struct.pack("!IIB", int(st.st_mtime), st.st_size if kind == 1 else 0, kind)
                       + name.encode() + b"\0")
    entries.append(struct.pack("!IIB", 0, 0, 0))
    blocks, current = [], b""
    for e in entries:
        e += b"\0" * (-len(e) % 4)
        if len(current) + len(e) > block:
            if len(current) + 12 <= block:
                current += struct.pack("!IIB", 0, 0, 42) + b"\0" * 3
            blocks.append(current + b"\0" * (block - len(current)))
            current = b""
        current += e
    blocks.append(current)
    return b"".join(blocks)


def main():
    root = os.path.abspath(sys.argv[1])
    mode = sys.argv[2] if len(sys.argv) > 2 else "normal"
    log = open(os.path.join(os.path.dirname(root), "fsp.log"), "a", buffering=1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    print(s.getsockname()[1], flush=True)
    keys = {}  # the key last handed out to each client; a new client may send any
    key = 0x1234
    silent = int(mode.split("=")[1]) if mode.startswith("silent=") else 0
    wrongseq = mode == "wrongseq"
    uploads = {}
    while True:
        raw, peer = s.recvfrom(70000)
        if len(raw) < 12 or raw[1] != checksum(raw, True):
            log.write("bad checksum\n")
            continue
        cmd, _, rkey, seq, dlen, pos = struct.unpack("!BBHHHI", raw[:12])
        data, extra = raw[12:12 + dlen], raw[12 + dlen:]
        expected = keys.get(peer, rkey)
        log.write("cmd %d seq %d key %s pos %d at %.3f\n"
                  % (cmd, seq, "ok" if rkey == expected else "bad %d" % rkey, pos, time.monotonic()))
        if silent > 0:
            silent -= 1
            continue
        if cmd == CC_BYE and mode == "nobye":
            continue
        if wrongseq:
            wrongseq = False
            s.sendto(packet(cmd, key, (seq + 7) & 0xFFFF, pos, b"stale\0"), peer)
        if rkey != expected:
            continue  # a request without the key handed out is not answered
        key = (key * 31 + 7) & 0xFFFF
        keys[peer] = key
        answer = lambda d=b"", x=b"", p=pos, c=cmd: s.sendto(packet(c, key, seq, p, d, x), peer)
        error = lambda text: s.sendto(packet(CC_ERR, key, seq, 0, text.encode() + b"\0"), peer)
        path = os.path.join(root, name_of(data).lstrip("/")) if dlen else root
        try:
            if cmd == CC_VERSION:
                answer(b"fsp test server\0", bytes([0x21]) + struct.pack("!H", 1024 + 12))
            elif cmd == CC_GET_DIR:
                block = struct.unpack("!H", extra[:2])[0] if len(extra) >= 2 else 1024
                whole = listing(path, block)
                answer(whole[pos:pos + block])
            elif cmd == CC_GET_FILE:
                size = struct.unpack("!H", extra[:2])[0] if len(extra) >= 2 else 1024
                with open(path, "rb") as f:
                    f.seek(pos)
                    answer(f.read(size))
            elif cmd == CC_UP_LOAD:
                buf = uploads.setdefault(peer, bytearray())
                del buf[pos:]
                buf += data
                answer()
            elif cmd == CC_INSTALL:
                with open(path, "wb") as f:
                    f.write(uploads.pop(peer, b""))
                if len(extra) >= 4:
                    t = struct.unpack("!I", extra[:4])[0]
                    os.utime(path, (t, t))
                answer()
            elif cmd == CC_DEL_FILE:
                os.unlink(path)
                answer()
            elif cmd == CC_DEL_DIR:
                os.rmdir(path)
                answer()
            elif cmd == CC_MAKE_DIR:
                os.mkdir(path)
                answer(b"made\0", bytes([0x5F]))
            elif cmd == CC_GET_PRO:
                readme = b"Welcome to " + name_of(data).encode() + b"\0"
                answer(readme, bytes([0x65]))
            elif cmd == CC_STAT:
                if not os.path.exists(path):
                    answer(struct.pack("!IIB", 0, 0, 0))
                else:
                    st = os.stat(path)
                    kind = 2 if os.path.isdir(path) else 1
                    answer(struct.pack("!IIB", int(st.st_mtime), st.st_size, kind))
            elif cmd == CC_RENAME:
                target = name_of(extra) if extra else ""
                if not target or pos != len(extra):
                    error("rename: no target")
                else:
                    os.rename(path, os.path.join(root, target.lstrip("/")))
                    answer()
            elif cmd == CC_BYE:
                answer()
            else:
                error("unknown command")
        except OSError as e:
            error(e.strerror or "error")


main()
