// A real SASL server framed as an SMTP-style AUTH command server on loopback by a small Python
// shim, for the peer tests: each AUTH command runs one exchange with the server (334
// continuations), and the exchange's verdict decides the final reply (235, else 535).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Protocols/auth/PxSASLCollection.h"
#include "Protocols/auth/PxUserPassProvider.h"
#include "core/PxReplyRFC.h"
#include "core/PxTCPClient.h"

namespace PxSASLPeerTest {

// The shim's accept loop. The test's Python text defines exchange(f, send, words): f is the
// client connection's file, send writes one reply line, words is the AUTH command split at
// blanks; it returns True when the server accepted the login. The shim prints its port first.
inline std::string Shim(const char* exchange) {
  return std::string(exchange) + R"(
import socket
srv = socket.socket()
srv.bind(('127.0.0.1', 0))
srv.listen(4)
srv.settimeout(30)
print(srv.getsockname()[1], flush=True)
while True:
    conn, _ = srv.accept()
    conn.settimeout(20)
    f = conn.makefile('rwb')
    def send(line):
        f.write(line.encode() + b'\r\n')
        f.flush()
    while True:
        line = f.readline()
        if not line:
            break
        words = line.decode().rstrip('\r\n').split(' ')
        if words[0] != 'AUTH' or len(words) < 2:
            send('500 5.5.2 unknown command')
            continue
        ok = exchange(f, send, words)
        send('235 2.7.0 Authentication successful' if ok else '535 5.7.8 Authentication failed')
    conn.close()
)";
}

// Logs "tim" in through the shim on the port with the mechanism and the password; false when
// the server refused it (a 535, anything else fails the test).
inline bool LoginWith(std::uint16_t port, Praxo::TPxSASLUserPass& mechanism,
                      const std::string& password) {
  using namespace Praxo;
  TPxUserPassProvider provider;
  provider.SetUsername("tim");
  provider.SetPassword(password);
  mechanism.SetUserPassProvider(&provider);
  TPxSASLEntries entries;
  entries.Add()->SetSASL(&mechanism);
  TPxTCPClient client;
  client.SetReadTimeout(20000);
  client.Connect("127.0.0.1", port);
  TStringList capa{"AUTH " + mechanism.GetServiceName()};
  try {
    entries.LoginSASL("AUTH", "localhost", "smtp", {"235"}, {"334"}, client, &capa, "AUTH", true);
  } catch (const EPxReplyRFCError& e) {
    EXPECT_EQ(e.ErrorCode(), 535);
    return false;
  }
  return true;
}

}  // namespace PxSASLPeerTest
