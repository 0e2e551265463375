# A scripted SNPP server (RFC 1861) for the client's tests: one connection, the greeting from
# the script, then for each command line the reply the script names for its first word (500
# for any other). It prints its port, then each line received as repr, then "done".
import json
import socket
import sys

script = json.loads(sys.argv[1])
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
conn, _ = server.accept()
conn.settimeout(20)
conn.sendall(script["greeting"].encode())
reader = conn.makefile("rb")
try:
    for raw in reader:
        print(repr(raw), flush=True)
        word = raw.decode("latin-1").split(" ")[0].strip().upper()
        conn.sendall(script["replies"].get(word, "500 Command not implemented\r\n").encode())
        if word == "QUIT":
            break
except (socket.timeout, ConnectionError):
    pass
conn.close()
print("done", flush=True)
