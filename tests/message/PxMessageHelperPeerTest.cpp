// Raw message files exchanged with Python's email package: a message Python writes (Unix line
// ends, no last line break, text lines beginning with ".") is read raw, and what the library
// writes raw is read back by Python with the same text and attachment bytes.
#include <gtest/gtest.h>

#include <string>

#include "Protocols/message/PxAttachment.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageHelper.h"
#include "Protocols/message/PxText.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

// Writes the message to argv[1] without its last line break.
const char* const PythonWrite = R"(
import email.message, email.policy, sys
msg = email.message.EmailMessage(policy=email.policy.default)
msg['Subject'] = 'raw from python'
msg['From'] = 'py@example.org'
msg.set_content('.hidden\n..two\n.\nend\n')
msg.add_attachment(bytes(range(256)) * 3, maintype='application', subtype='octet-stream',
                   filename='data.bin')
data = msg.as_bytes(policy=email.policy.default.clone(linesep='\n'))
open(sys.argv[1], 'wb').write(data.rstrip(b'\n'))
)";

// Prints the subject, then per part its type, then its text or the hex of its bytes.
const char* const PythonRead = R"(
import email, email.policy, sys
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
print(msg['subject'])
for part in msg.walk():
    if part.is_multipart():
        continue
    content = part.get_content()
    if isinstance(content, str):
        print(part.get_content_type(), repr(content.replace('\r\n', '\n')))
    else:
        print(part.get_content_type(), part.get_filename(), content.hex())
)";

std::string Bytes() {
  std::string out;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) out += static_cast<char>(b);
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace

TEST(MessageHelperPeer, RawFilesAgreeWithPythonsEmail) {
  PxProtocolsPackage::Startup();
  PxTest::TempDir dir;
  const std::string fromPython = dir.File("python.eml");
  const PxTest::ProcessResult written = PxTest::RunPython(PythonWrite, {fromPython});
  ASSERT_EQ(written.ExitCode, 0) << written.Err;
  ASSERT_NE(PxTest::ReadFile(fromPython).back(), '\n');

  TPxMessage message;
  TPxMessageHelper::LoadFromFile(message, fromPython, false, false);
  EXPECT_EQ(message.Subject(), "raw from python");
  TPxText* text = nullptr;
  TPxAttachment* attachment = nullptr;
  for (int i = 0; i < message.MessageParts().Count(); ++i) {
    if (auto* t = dynamic_cast<TPxText*>(message.MessageParts().Items(i))) text = t;
    if (auto* a = dynamic_cast<TPxAttachment*>(message.MessageParts().Items(i))) attachment = a;
  }
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Body().Text(), ".hidden\r\n..two\r\n.\r\nend\r\n");
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(attachment->FileName(), "data.bin");
  TMemoryStream data;
  attachment->SaveToStream(data);
  EXPECT_EQ(PxTest::StreamText(data), Bytes());

  const std::string fromUs = dir.File("ours.eml");
  TPxMessageHelper::SaveToFile(message, fromUs, false, false);
  const PxTest::ProcessResult read = PxTest::RunPython(PythonRead, {fromUs});
  ASSERT_EQ(read.ExitCode, 0) << read.Err;
  EXPECT_EQ(read.Out,
            "raw from python\ntext/plain '.hidden\\n..two\\n.\\nend\\n'\n"
            "application/octet-stream data.bin " +
                Hex(Bytes()) + "\n");
}
