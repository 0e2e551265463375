# Load and latency clients for bench/services_relay_load.sh: an echo target, 1-byte ping-pong
# through a relay, datagram round trips, many concurrent SOCKS tunnels, silent clients and
# clients that never read.
import asyncio, socket, struct, sys, time


def socks4(sock, port):
    sock.sendall(b'\x04\x01' + struct.pack('>H', port) + socket.inet_aton('127.0.0.1') + b'b\x00')
    reply = b''
    while len(reply) < 8:
        more = sock.recv(8 - len(reply))
        if not more:
            raise SystemExit('the SOCKS server closed')
        reply += more
    if reply[1] != 90:
        raise SystemExit('refused: %r' % reply)


def echo_server():
    # One asyncio echo server on a free port (printed), TCP and UDP on the same number.
    async def handle(reader, writer):
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                writer.write(data)
                await writer.drain()
        except ConnectionError:
            pass
        writer.close()

    class Udp(asyncio.DatagramProtocol):
        def connection_made(self, transport):
            self.transport = transport

        def datagram_received(self, data, addr):
            self.transport.sendto(data, addr)

    async def main():
        server = await asyncio.start_server(handle, '127.0.0.1', 0, backlog=4096)
        port = server.sockets[0].getsockname()[1]
        loop = asyncio.get_running_loop()
        await loop.create_datagram_endpoint(Udp, local_addr=('127.0.0.1', port))
        print(port, flush=True)
        await server.serve_forever()

    asyncio.run(main())


def percentiles(samples):
    samples.sort()
    return samples[len(samples) // 2] * 1e6, samples[int(len(samples) * 0.99)] * 1e6


def pingpong(port, socks_port, count):
    sock = socket.create_connection(('127.0.0.1', socks_port or port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if socks_port:
        socks4(sock, port)
    samples = []
    for _ in range(count):
        start = time.perf_counter()
        sock.sendall(b'x')
        if not sock.recv(1):
            raise SystemExit('closed')
        samples.append(time.perf_counter() - start)
    print('%.0f %.0f' % percentiles(samples))


def udp(port, count):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(2)
    sock.connect(('127.0.0.1', port))
    start = time.perf_counter()
    for _ in range(count):
        sock.send(b'd' * 64)
        sock.recv(65536)
    print('%.0f' % (count / (time.perf_counter() - start)))


async def tunnel(socks_port, port, payload):
    reader, writer = await asyncio.open_connection('127.0.0.1', socks_port)
    writer.write(b'\x04\x01' + struct.pack('>H', port) + socket.inet_aton('127.0.0.1') + b'b\x00')
    reply = await reader.readexactly(8)
    if reply[1] != 90:
        raise RuntimeError('refused')
    return reader, writer


def tunnels(socks_port, port, count):
    async def main():
        start = time.perf_counter()
        opened = await asyncio.gather(*[tunnel(socks_port, port, None) for _ in range(count)],
                                      return_exceptions=True)
        live = [t for t in opened if not isinstance(t, BaseException)]
        # Every tunnel open at once, then each carries 1 KiB both ways.
        for reader, writer in live:
            writer.write(b't' * 1024)
        good = 0
        for reader, writer in live:
            if await reader.readexactly(1024) == b't' * 1024:
                good += 1
        for reader, writer in live:
            writer.close()
        print('%d %d %.2f' % (good, count, time.perf_counter() - start))

    asyncio.run(main())


def silent(socks_port, count):
    async def one():
        reader, writer = await asyncio.open_connection('127.0.0.1', socks_port)
        await reader.read(1)  # nothing comes: the server closes
        return time.perf_counter()

    async def main():
        start = time.perf_counter()
        ends = await asyncio.gather(*[one() for _ in range(count)])
        print('%d %.2f' % (len(ends), max(ends) - start))

    asyncio.run(main())


def nonreading(socks_port, port, count, seconds):
    socks = []
    for _ in range(count):
        s = socket.create_connection(('127.0.0.1', socks_port))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        socks4(s, port)
        s.sendall(b'GET /large.bin HTTP/1.0\r\n\r\n')
        socks.append(s)
    print('open', flush=True)
    time.sleep(seconds)
    for s in socks:
        s.close()


if __name__ == '__main__':
    what, args = sys.argv[1], [int(a) for a in sys.argv[2:]]
    {'echo': lambda: echo_server(),
     'pingpong': lambda: pingpong(*args),
     'udp': lambda: udp(*args),
     'tunnels': lambda: tunnels(*args),
     'silent': lambda: silent(*args),
     'nonreading': lambda: nonreading(*args)}[what]()
