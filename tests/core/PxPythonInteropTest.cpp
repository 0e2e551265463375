// Interop: Python's standard library plays an RFC-style line server that sends multi-line
// replies in pieces; the connection's SendCmd reads them.
#include <gtest/gtest.h>

#include <string>

#include "PxTestProcess.h"
#include "core/PxReplyRFC.h"
#include "core/PxTCPClient.h"

namespace Praxo {
namespace {

// The script binds port 0, so the system picks a free port, and prints that number with a flush
// because the test can't connect until it has read it. The 20-second time-outs on accept and on
// the connection keep the process from waiting forever if the client never comes or goes quiet.
// The final reply line has a space after its code where the earlier ones have a dash.
const char* kServer = R"PY(
import socket, sys, time
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
srv.settimeout(20)
print(srv.getsockname()[1], flush=True)
conn, _ = srv.accept()
conn.settimeout(20)

def send_in_pieces(data, size):
    for i in range(0, len(data), size):
        conn.sendall(data[i:i + size])
        time.sleep(0.002)

send_in_pieces(b"220-Python line server\r\n220 ready\r\n", 5)
f = conn.makefile("rb")
for raw in f:
    line = raw.rstrip(b"\r\n")
    verb = line.split(b" ")[0].upper()
    if verb == b"HELP":
        body = b"".join(b"214-topic %d\r\n" % i for i in range(50)) + b"214 end of help\r\n"
        send_in_pieces(body, 7)
    elif verb == b"ECHO":
        send_in_pieces(b"250 " + line[5:] + b"\r\n", 1)
    elif verb == b"QUIT":
        conn.sendall(b"221 bye\r\n")
        break
    else:
        conn.sendall(b"500 unknown command\r\n")
conn.close()
)PY";

TEST(PythonInterop, SendCmdReadsMultiLineRepliesSentInPieces) {
  PxTest::BackgroundProcess server({PxTest::Python, "-c", kServer});
  std::string portText = server.ReadLine();
  ASSERT_FALSE(portText.empty()) << "the Python server did not start";
  TPxTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(static_cast<std::uint16_t>(std::stoi(portText)));
  client.SetReadTimeout(10000);
  client.Connect();
  EXPECT_EQ(client.GetResponse(220), 220);
  // The codes and their separators are gone, and each line of the reply ends in CRLF, the last one
  // included.
  EXPECT_EQ(client.LastCmdResult().Text().Text(), "Python line server\r\nready\r\n");

  EXPECT_EQ(client.SendCmd("HELP", 214), 214);
  const TStrings& text = client.LastCmdResult().Text();
  // Topics 0 to 49 give 50 lines, and the closing "end of help" line makes 51.
  ASSERT_EQ(text.Count(), 51);
  EXPECT_EQ(text[0], "topic 0");
  EXPECT_EQ(text[49], "topic 49");
  EXPECT_EQ(text[50], "end of help");

  // The reply comes back one byte per send, so each two-byte UTF-8 character is split between
  // sends.
  EXPECT_EQ(client.SendCmd("ECHO gr\xC3\xBC\xC3\x9F dich", 250), 250);
  EXPECT_EQ(client.LastCmdResult().Text()[0], "gr\xC3\xBC\xC3\x9F dich");

  // A code other than the expected one raises, carrying the server's code and text. The QUIT below
  // shows that the connection still works afterwards.
  try {
    client.SendCmd("FROB", 250);
    ADD_FAILURE() << "500 accepted";
  } catch (const EPxReplyRFCError& e) {
    EXPECT_EQ(e.ErrorCode(), 500);
    EXPECT_EQ(e.Message(), "unknown command");
  }
  EXPECT_EQ(client.SendCmd("QUIT", 221), 221);
  client.Disconnect(false);
}

}  // namespace
}  // namespace Praxo
