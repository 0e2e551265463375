// Load from postfix's smtp-source: 200 sessions sending 20,000 messages to the SMTP server, all
// taken without an error.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "PxSMTPServerFixture.h"

namespace {

using namespace Praxo;

TEST(SMTPServerLoad, SmtpSource200Sessions20000Messages) {
  PxTest::SMTPTestServer t;
  t.Server.SetAllowPipelining(true);
  std::atomic<int> messages{0};
  // This replaces the fixture's own handler, so nothing is stored in t.Received() and 20,000
  // messages cost only a counter. The counter is atomic because sessions run at once. The size
  // test skips a message that arrives cut short: smtp-source is asked for 1024 bytes each.
  t.Server.OnMsgReceive = [&](TPxSMTPServerContext*, TStream& msg, TPxDataReply&) {
    if (msg.Size() > 1000) ++messages;
  };
  t.Start();
  // With -d a session keeps its connection and sends its next message over it, so 200 connections
  // carry about 100 messages each. RunProcess gets 240 seconds for the whole run.
  PxTest::ProcessResult r = PxTest::RunProcess(
      {"/usr/sbin/smtp-source", "-s", "200", "-m", "20000", "-l", "1024", "-d", "-t",
       "user@example.org", "127.0.0.1:" + std::to_string(t.Port())},
      {}, std::chrono::seconds(240));
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(messages.load(), 20000);
}

}  // namespace

namespace {

using namespace Praxo;

// The application's verdict on a message picks the reply; each enhanced code agrees with its
// reply's class, so that a temporary refusal is never taken for a permanent one.
TEST(SMTPServerLoad, MessageVerdictReplies) {
  PxTest::SMTPTestServer t;
  // Shared with the handler by reference. The loop changes it only while no message is under way:
  // before it sends a transaction, and again after it has read the final reply.
  TPxDataReply verdict = TPxDataReply::dOk;
  t.Server.OnMsgReceive = [&](TPxSMTPServerContext*, TStream&, TPxDataReply& action) { action = verdict; };
  t.Start();
  // Replies are compared whole, so the space after "storage" and the two spaces before
  // "Transaction" count.
  const std::pair<TPxDataReply, std::string> cases[] = {
      {TPxDataReply::dOk, "250 Ok"},
      {TPxDataReply::dMBFull, "552 5.2.2 Requested mail action aborted: exceeded storage allocation"},
      {TPxDataReply::dSystemFull, "452 4.3.1 Requested action not taken: insufficient system storage "},
      {TPxDataReply::dLocalProcessingError, "451 4.3.0 Local Processing Error"},
      {TPxDataReply::dTransactionFailed, "554 5.2.0  Transaction failed"},
      {TPxDataReply::dLimitExceeded, "552 5.2.3 Message length exceeds administrative limit"},
  };
  PxTest::LineClient c("127.0.0.1", t.Port());
  PxTest::ReadReply(c);
  ASSERT_TRUE(c.Send("EHLO c\r\n"));
  PxTest::ReadReply(c);
  // The cases share one connection, so a refused message must end its transaction too, or the next
  // MAIL would be out of sequence.
  for (const auto& [action, reply] : cases) {
    verdict = action;
    ASSERT_TRUE(c.Send("MAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\nDATA\r\n"));
    for (int i = 0; i < 3; ++i) PxTest::ReadReply(c);
    ASSERT_TRUE(c.Send("x\r\n.\r\n"));
    EXPECT_EQ(PxTest::ReadReply(c), reply);
  }
}

}  // namespace

namespace {

using namespace Praxo;

// A greeting or sender holding control characters cannot add a line to the trace header.
TEST(SMTPServerLoad, TraceLinesCarryNoControlCharacters) {
  PxTest::SMTPTestServer t;
  // FinalStage adds the Received-Path line, which carries the sender; the greeting goes into the
  // Received line. Both texts from the client are thus put to the test.
  t.Server.OnMailFrom = [](TPxSMTPServerContext* context, const std::string&, const TStrings&,
                           TPxMailFromReply&) { context->SetFinalStage(true); };
  t.Start();
  PxTest::LineClient c("127.0.0.1", t.Port());
  PxTest::ReadReply(c);
  ASSERT_TRUE(c.Send("EHLO evil\rX-Forged: 1\x1b\r\n"));
  PxTest::ReadReply(c);
  ASSERT_TRUE(c.Send("MAIL FROM:<a\rX-Forged:@example.org>\r\nRCPT TO:<b@example.org>\r\nDATA\r\n"));
  for (int i = 0; i < 3; ++i) PxTest::ReadReply(c);
  ASSERT_TRUE(c.Send("body\r\n.\r\n"));
  EXPECT_EQ(PxTest::ReadReply(c), "250 Ok");
  std::vector<PxTest::SMTPReceived> got = t.Received();
  ASSERT_EQ(got.size(), 1u);
  const std::string& data = got[0].Data;
  // Each search stops at a CR LF pair, so a CR found inside either piece is a bare one that came
  // from the client.
  std::size_t first = data.find("\r\n"), second = data.find("\r\n", first + 2);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(data.substr(0, first).find_first_of("\r\n\x1b"), std::string::npos) << data;
  EXPECT_EQ(data.substr(first + 2, second - first - 2).find_first_of("\r\n\x1b"), std::string::npos)
      << data;
  // The control characters are dropped and the text around them stays on one line: "evil", CR,
  // "X-Forged: 1", ESC becomes "evilX-Forged: 1".
  EXPECT_NE(data.find("(helo=evilX-Forged: 1)"), std::string::npos) << data;
  // The body starts right after the second line break, which shows that there are two trace lines
  // and no third.
  EXPECT_EQ(data.substr(second + 2), "body\r\n");
}

}  // namespace
