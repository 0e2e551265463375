// A scripted TLS server (Python's ssl module over memory BIOs, so that it controls every byte it
// sends) that answers one HTTP-style request per connection with the head and a part of the
// body, and then does what the request path asks:
//   /forge...   a record with one byte of its authentication tag flipped (an attacker's record)
//   /alert...   a fatal alert (bad record MAC, the server's own reaction to a forged record)
//   /cut...     a TCP close without the close notification
//   /notify...  the close notification, then the TCP close
// A path holding "length" states a Content-Length of 20 for the 10 body bytes it sends, one
// holding "whole" states 10; other paths state none (the body runs to the close). After a forged record or an alert the server
// keeps the connection open until the client closes it, so that the client meets the fault and
// not an end of the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "PxTestProcess.h"

namespace PxTest {

inline constexpr const char* kTLSFaultPeer = R"PY(
import os, socket, ssl, sys, threading
cert, key = sys.argv[1], sys.argv[2]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
def serve(conn):
    inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(inc, out, server_side=True)
    def flush():
        data = out.read()
        if data:
            conn.sendall(data)
    def pump():
        data = conn.recv(65536)
        if not data:
            raise EOFError()
        inc.write(data)
    try:
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                flush()
                pump()
        flush()
        request = b''
        while b'\r\n\r\n' not in request and b'\n\n' not in request:
            try:
                request += tls.read(65536)
            except ssl.SSLWantReadError:
                flush()
                pump()
        path = request.split(b' ')[1].decode() if b' ' in request else '/'
        head = b'HTTP/1.1 200 OK\r\n'
        if 'length' in path:
            head += b'Content-Length: 20\r\n'
        elif 'whole' in path:
            head += b'Content-Length: 10\r\n'
        else:
            head += b'Connection: close\r\n'
        tls.write(head + b'\r\n0123456789')
        flush()
        if path.startswith('/forge'):
            tls.write(b'forged bytes')
            record = bytearray(out.read())
            record[-1] ^= 1
            conn.sendall(bytes(record))
        elif path.startswith('/alert'):
            # A record the server cannot authenticate makes it send a fatal alert.
            inc.write(bytes([0x17, 3, 3, 0, 32]) + os.urandom(32))
            try:
                tls.read(1)
            except ssl.SSLError:
                pass
            flush()
        elif path.startswith('/notify'):
            try:
                tls.unwrap()
            except ssl.SSLError:
                pass
            flush()
            return
        else:
            return
        conn.settimeout(20)
        while conn.recv(65536):
            pass
    except (EOFError, OSError, ssl.SSLError):
        pass
    finally:
        conn.close()
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', 0))
srv.listen(16)
print(srv.getsockname()[1], flush=True)
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

/// The fault peer, listening on 127.0.0.1 with the given certificate and key.
class TLSFaultPeer {
 public:
  TLSFaultPeer(const std::string& cert, const std::string& key) {
    WriteFile(FDir.File("peer.py"), kTLSFaultPeer);
    FProcess = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{Python, FDir.File("peer.py"), cert, key});
    const std::string line = FProcess->ReadLine();
    FPort = static_cast<std::uint16_t>(std::stoi("0" + line));
  }
  std::uint16_t Port() const { return FPort; }
  std::string URL(const std::string& path) const {
    return "https://localhost:" + std::to_string(FPort) + path;
  }

 private:
  TempDir FDir;
  std::unique_ptr<BackgroundProcess> FProcess;
  std::uint16_t FPort = 0;
};

}  // namespace PxTest
