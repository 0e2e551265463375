# A scripted RFC 1179 line printer daemon for the LPR client's tests. It serves as many
# connections as the script lists, one after the other; each entry lists the acknowledgement
# bytes it gives, step by step (0 once the list is used up). A queue-state command is answered
# with the script's "state" text and the connection is closed. It prints its port, then for each
# connection "port N", then one line per thing that came ("line HEX" for a command line, "data
# HEX" for a file with its NUL, "after HEX" for bytes after the dialogue) and "end".
import json
import socket
import sys

script = json.loads(sys.argv[1])
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
print(server.getsockname()[1], flush=True)


class Conn:
    def __init__(self, sock, acks):
        self.sock, self.acks, self.buffer, self.items = sock, list(acks), b"", []

    def more(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.buffer += data

    def line(self):
        while b"\n" not in self.buffer:
            self.more()
        line, self.buffer = self.buffer.split(b"\n", 1)
        self.items.append(("line", line + b"\n"))
        return line

    def take(self, count):
        while len(self.buffer) < count:
            self.more()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        self.items.append(("data", data))
        return data

    def ack(self):
        code = self.acks.pop(0) if self.acks else 0
        self.sock.sendall(bytes([code]))
        if code:
            raise EOFError  # a refusal: the daemon waits for the client to go

    def serve(self):
        command = self.line()
        kind = command[:1]
        if kind in (b"\x03", b"\x04"):
            self.sock.sendall(script.get("state", "").encode("latin-1"))
            self.sock.shutdown(socket.SHUT_WR)  # the state ends with the daemon's close
            return
        self.ack()
        if kind != b"\x02":
            return
        while True:
            sub = self.line()
            size = sub[1:].split(b" ")[0]
            if sub[:1] in (b"\x02", b"\x03") and size.isdigit():
                count = int(size)
                self.ack()
                self.take(count + 1)
                self.ack()
            else:
                self.ack()


for acks in script["connections"]:
    sock, peer = server.accept()
    sock.settimeout(20)
    conn = Conn(sock, acks)
    try:
        conn.serve()
    except (EOFError, ConnectionError, socket.timeout):
        pass
    # Drain what the client still sends before it closes, so that nothing is lost from the log.
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                break
            conn.items.append(("after", data))
    except (ConnectionError, socket.timeout):
        pass
    sock.close()
    print("port", peer[1])
    for kind, data in conn.items:
        print(kind, data.hex())
    print("end", flush=True)
