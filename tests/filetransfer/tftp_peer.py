"""Scripted TFTP peers for the tests: a server that answers the client under test in one
scenario, or a client that drives the server under test in one scenario.

    tftp_peer.py server SCENARIO          prints the port it listens on, then one result line
    tftp_peer.py client SCENARIO PORT ... prints one result line
"""
import socket
import struct
import sys
import time

DATA, ACK, ERROR, OACK, RRQ, WRQ = 3, 4, 5, 6, 1, 2


def data(block, payload):
    return struct.pack("!HH", DATA, block & 0xFFFF) + payload


def ack(block):
    return struct.pack("!HH", ACK, block & 0xFFFF)


def oack(**options):
    out = struct.pack("!H", OACK)
    for name, value in options.items():
        out += name.encode() + b"\0" + str(value).encode() + b"\0"
    return out


def request(opcode, name, mode="octet", **options):
    out = struct.pack("!H", opcode) + name.encode() + b"\0" + mode.encode() + b"\0"
    for key, value in options.items():
        out += key.encode() + b"\0" + str(value).encode() + b"\0"
    return out


def opcode(packet):
    return struct.unpack("!H", packet[:2])[0] if len(packet) >= 2 else 0


def number(packet):
    return struct.unpack("!H", packet[2:4])[0] if len(packet) >= 4 else -1


def describe(packet):
    op = opcode(packet)
    if op == ERROR:
        return "error %d %s" % (number(packet), packet[4:].split(b"\0")[0].decode("ascii", "replace"))
    if op == OACK:
        fields = packet[2:].split(b"\0")
        return "oack " + " ".join(f.decode() for f in fields if f)
    if op in (DATA, ACK):
        return "%s %d %d" % ("data" if op == DATA else "ack", number(packet), len(packet) - 4)
    return "op %d" % op


def udp(host="127.0.0.1", timeout=5.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((host, 0))
    s.settimeout(timeout)
    return s


def recv(sock):
    try:
        return sock.recvfrom(70000)
    except socket.timeout:
        return b"", None


def finish(*words):
    print(" ".join(str(w) for w in words), flush=True)
    sys.exit(0)


# ------------------------------------------------------------------------------------------
# Servers for the client under test


def serve(scenario):
    listener = udp()
    print(listener.getsockname()[1], flush=True)
    req, client = recv(listener)
    if client is None:
        finish("no request")
    s = udp()  # the transfer's own port
    if scenario == "plain":
        # Ignores the options: DATA 1 at once, 1024 bytes in 512-byte blocks and an empty third.
        acks = []
        for block, payload in ((1, b"a" * 512), (2, b"b" * 512), (3, b"")):
            s.sendto(data(block, payload), client)
            packet, _ = recv(s)
            acks.append(describe(packet))
        finish("request", req[2:].split(b"\0")[0].decode(), "|", " | ".join(acks))
    if scenario.startswith("oack="):
        name, value = scenario[5:].split(":")
        s.sendto(oack(**{name: value}), client)
        packet, _ = recv(s)
        finish(describe(packet))
    if scenario == "oack1428":
        s.sendto(oack(blksize=1428, tsize=3000), client)
        packet, _ = recv(s)
        answers = [describe(packet)]
        for block, size in ((1, 1428), (2, 1428), (3, 144)):
            s.sendto(data(block, bytes([block]) * size), client)
            packet, _ = recv(s)
            answers.append(describe(packet))
        finish(" | ".join(answers))
    if scenario == "error2":
        s.sendto(struct.pack("!HH", ERROR, 2) + b"No way in\0", client)
        finish("sent")
    if scenario == "blocks65536":
        # Full 8-byte blocks beyond block 65535: the client must give up after it.
        s.sendto(oack(blksize=8), client)
        packet, _ = recv(s)
        for block in range(1, 65536):
            s.sendto(data(block, b"12345678"), client)
            packet, _ = recv(s)
            if opcode(packet) != ACK or number(packet) != block:
                finish("unexpected at", block, describe(packet))
        packet, _ = recv(s)
        finish("after 65535:", describe(packet) if packet else "nothing")
    if scenario == "tid":
        # Datagrams from another port and another address mid-transfer get ERROR 5 and change
        # nothing; the transfer then ends normally.
        s.sendto(data(1, b"x" * 512), client)
        packet, _ = recv(s)
        other = udp()
        other.sendto(data(2, b"intruder"), client)
        answer_port, _ = recv(other)
        far = udp("127.0.0.2")
        far.sendto(data(2, b"intruder"), client)
        answer_host, _ = recv(far)
        s.sendto(data(2, b"end"), client)
        last, _ = recv(s)
        finish(describe(packet), "|", describe(answer_port), "|", describe(answer_host), "|",
               describe(last))
    if scenario == "put":
        # Takes a write request without options and reports the bytes.
        s.sendto(ack(0), client)
        got = b""
        block = 1
        while True:
            packet, _ = recv(s)
            if opcode(packet) != DATA:
                finish("unexpected", describe(packet))
            if number(packet) == block:
                got += packet[4:]
                s.sendto(ack(block), client)
                block += 1
                if len(packet) < 516:
                    finish("received", len(got))
    if scenario == "silent":
        time.sleep(10)
        finish("silent")
    finish("unknown scenario")


# ------------------------------------------------------------------------------------------
# Clients for the server under test


def drive(scenario, port, args):
    s = udp()
    server = ("127.0.0.1", port)
    name = args[0] if args else "file.bin"
    if scenario == "rrq":
        # A read with the given options (name=value), answers listed until the file ends.
        options = dict(a.split("=", 1) for a in args[1:])
        s.sendto(request(RRQ, name, **options), server)
        first, peer = recv(s)
        if first and opcode(first) == OACK:
            s.sendto(ack(0), peer)
            packet, peer = recv(s)
            finish(describe(first), "|", describe(packet))
        finish(describe(first))
    if scenario == "mode":
        s.sendto(request(RRQ, name, mode=args[1]), server)
        packet, _ = recv(s)
        finish(describe(packet))
    if scenario == "raw":
        s.settimeout(1.0)
        s.sendto(bytes.fromhex(args[0]), server)
        packet, _ = recv(s)
        finish(describe(packet) if packet else "nothing")
    if scenario == "wrq":
        # A write of COUNT bytes in 512-byte blocks, tsize=VALUE when given.
        count = int(args[1])
        options = dict(a.split("=", 1) for a in args[2:])
        s.sendto(request(WRQ, name, **options), server)
        first, peer = recv(s)
        answers = [describe(first)]
        payload = bytes(i % 251 for i in range(count))
        block = 1
        offset = 0
        while True:
            chunk = payload[offset:offset + 512]
            s.sendto(data(block, chunk), peer)
            packet, _ = recv(s)
            answers.append(describe(packet))
            if opcode(packet) != ACK:
                break
            offset += len(chunk)
            block += 1
            if len(chunk) < 512:
                break
        finish(" | ".join(answers[-3:]))
    if scenario == "wrq65536":
        # Full 8-byte blocks: block 65535 is as far as a write can go.
        s.sendto(request(WRQ, name, blksize=8), server)
        packet, peer = recv(s)
        for block in range(1, 65537):
            s.sendto(data(block, b"abcdefgh"), peer)
            packet, _ = recv(s)
            if opcode(packet) != ACK:
                finish("block", block, describe(packet))
        finish("all acknowledged")
    if scenario == "rrq65536":
        s.sendto(request(RRQ, name, blksize=8), server)
        packet, peer = recv(s)
        s.sendto(ack(0), peer)
        count = 0
        while True:
            packet, _ = recv(s)
            if opcode(packet) != DATA:
                finish("after", count, "blocks:", describe(packet) if packet else "nothing")
            count = number(packet) if number(packet) else count
            s.sendto(ack(number(packet)), peer)
            if len(packet) < 12:
                finish("ended after", count)
    if scenario == "lossyread":
        # The first copy of the last DATA is lost: the server must send it again.
        s.sendto(request(RRQ, name), server)
        copies = 0
        peer = None
        while True:
            packet, sender = recv(s)
            if not packet:
                finish("timeout after", copies, "copies")
            peer = sender
            if opcode(packet) != DATA:
                finish("unexpected", describe(packet))
            if len(packet) < 516:
                copies += 1
                if copies == 1:
                    continue  # lost
                s.sendto(ack(number(packet)), peer)
                finish("last block copies", copies)
            s.sendto(ack(number(packet)), peer)
    if scenario == "lossywrite":
        # The ACK of the last DATA is lost: the DATA goes again and is acknowledged again.
        s.sendto(request(WRQ, name), server)
        packet, peer = recv(s)
        s.sendto(data(1, b"q" * 512), peer)
        recv(s)
        s.sendto(data(2, b"tail"), peer)
        recv(s)  # this ACK is lost
        s.sendto(data(2, b"tail"), peer)
        packet, _ = recv(s)
        finish("repeat answered", describe(packet))
    if scenario == "tid":
        # Mid-read, ACKs from another port and another address get ERROR 5; the read goes on.
        s.sendto(request(RRQ, name), server)
        packet, peer = recv(s)
        other = udp()
        other.sendto(ack(1), peer)
        answer_port, _ = recv(other)
        far = udp("127.0.0.2")
        far.sendto(ack(1), peer)
        answer_host, _ = recv(far)
        s.sendto(ack(1), peer)
        packet, _ = recv(s)
        s.sendto(ack(number(packet)), peer)
        finish(describe(answer_port), "|", describe(answer_host), "|", describe(packet))
    if scenario == "missing":
        # COUNT reads of a missing file, one after another, each answered by an ERROR.
        errors = 0
        for i in range(int(args[1])):
            s.sendto(request(RRQ, name), server)
            packet, _ = recv(s)
            if opcode(packet) == ERROR:
                errors += 1
        finish("errors", errors)
    if scenario == "stallmany":
        # COUNT reads started at once, each left after its DATA 1.
        socks = [udp() for _ in range(int(args[1]))]
        for sock in socks:
            sock.sendto(request(RRQ, name), server)
        blocks = sum(1 for sock in socks if opcode(recv(sock)[0]) == DATA)
        finish("started", blocks)
    if scenario == "stall":
        # Starts a read, takes DATA 1 and answers nothing more.
        s.sendto(request(RRQ, name), server)
        packet, _ = recv(s)
        finish(describe(packet))
    finish("unknown scenario")


if __name__ == "__main__":
    if sys.argv[1] == "server":
        serve(sys.argv[2])
    else:
        drive(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
