// The message client against real peers: messages sent over loopback to Python's SMTP sink
// (aiosmtpd) arrive byte for byte as they were written, with the dot-stuffing of RFC 5321 undone.
#include <gtest/gtest.h>

#include <string>

#include "PxStoredMessage.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "Protocols/message/PxAttachmentMemory.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageClient.h"
#include "Protocols/message/PxText.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "core/PxIntercept.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

// Each message received goes to msg-N.eml in the folder given; the port goes to standard output.
const char* SinkProgram = R"(
import asyncio, os, sys
from aiosmtpd.smtp import SMTP

class Handler:
    def __init__(self):
        self.count = 0
    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        with open(os.path.join(sys.argv[1], "msg-%d.eml" % self.count), "wb") as f:
            f.write(envelope.original_content)
        return "250 OK"

async def main():
    handler = Handler()
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()

asyncio.run(main())
)";

// Keeps what the connection sends while recording is on.
class TRecorder : public TPxConnectionIntercept {
 public:
  bool Recording = false;
  std::string Sent;
  void Send(TPxBytes& buffer) override {
    if (Recording) Sent.append(buffer.begin(), buffer.end());
    TPxConnectionIntercept::Send(buffer);
  }
};

TEST(MessageClientSMTPSink, DeliveredMessagesAreByteEqualAndDotStuffedOnTheWire) {
  PxProtocolsPackage::Startup();
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("sink.py"), SinkProgram);
  PxTest::BackgroundProcess sink({PxTest::Python, dir.File("sink.py"), dir.Path()});
  const std::string port = sink.ReadLine();
  ASSERT_FALSE(port.empty()) << "the SMTP sink did not start";

  TPxMessageClient client;
  TRecorder recorder;
  client.SetIntercept(&recorder);
  client.SetHost("127.0.0.1");
  client.SetPort(static_cast<std::uint16_t>(std::stoi(port)));
  client.SetReadTimeout(20000);
  client.Connect();
  client.GetResponse(220);
  client.SendCmd("EHLO client.test", 250);

  auto send = [&](TPxMessage& message) {
    client.SendCmd("MAIL FROM:<from@client.test>", 250);
    client.SendCmd("RCPT TO:<to@sink.test>", 250);
    client.SendCmd("DATA", 354);
    recorder.Sent.clear();
    recorder.Recording = true;
    client.SendMsg(message);
    recorder.Recording = false;
    client.SendCmd(".", 250);
    return recorder.Sent;
  };

  // A MIME message with dot lines in its body and text part, and the 14-byte attachment whose
  // UUE form starts with "."; then the same data in the plain form with a UUE block.
  TPxMessage mime;
  mime.SetSubject("to the sink");
  mime.ExtraHeaders().Add("X-Test: one");
  TPxText* text = TPxText::Create(mime.MessageParts());
  text->Body().SetText(".first\r\n..second\r\n.\r\nlast\r\n");
  text->SetContentTransfer("7bit");
  TPxAttachmentMemory* file = TPxAttachmentMemory::Create(mime.MessageParts());
  file->SetDataString("0123456789abcd");
  file->SetFileName("f.bin");
  const std::string mimeWire = send(mime);

  TPxMessage plain;
  plain.SetEncoding(TPxMessageEncoding::mePlainText);
  plain.Body().SetText(".dot line\r\nplain\r\n");
  TPxAttachmentMemory* block = TPxAttachmentMemory::Create(plain.MessageParts());
  block->SetDataString("0123456789abcd");
  block->SetFileName("f.bin");
  const std::string plainWire = send(plain);
  client.SendCmd("QUIT", 221);
  client.Disconnect();

  EXPECT_NE(mimeWire.find("\r\n..first\r\n...second\r\n..\r\nlast\r\n"), std::string::npos)
      << mimeWire;
  EXPECT_NE(plainWire.find("\r\n..dot line\r\n"), std::string::npos) << plainWire;
  EXPECT_NE(plainWire.find("\r\n..,#$R,S0U-C<X.6%B8V0`\r\n"), std::string::npos) << plainWire;
  ASSERT_TRUE(PxTest::WaitUntil([&] { return !PxTest::ReadFile(dir.File("msg-2.eml")).empty(); }));
  EXPECT_EQ(PxTest::ReadFile(dir.File("msg-1.eml")), PxTest::MailForm(mimeWire));
  EXPECT_EQ(PxTest::ReadFile(dir.File("msg-2.eml")), PxTest::MailForm(plainWire));
}

}  // namespace
