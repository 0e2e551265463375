// The mail peers of the test harness, driven by Python's standard library: dovecot's IMAP and
// POP3 listeners (plain and upgraded logins, a delivered message), smtp-sink's log and dumps, and
// what aiosmtpd hands back of a message.
#include <gtest/gtest.h>

#include <string>

#include "PxAiosmtpdPeer.h"
#include "PxDovecotPeer.h"
#include "PxSmtpSinkPeer.h"
#include "PxTestProcess.h"

namespace {

using PxTest::RunPython;

// The mailbox is emptied before the delivery, so both protocols can be expected to count exactly
// one message whatever it held before.
TEST(MailPeers, DovecotLogsInOverImapAndPop3) {
  PxTest::DovecotPeer& peer = PxTest::DovecotPeer::Get();
  const auto& user = PxTest::DovecotPeer::Users()[1];
  peer.Empty(user.Name);
  peer.Deliver(user.Name, "From: a@example.org\r\nSubject: one\r\n\r\nbody\r\n");
  // Each step prints one line, which makes the output a record of how far the script came. IMAP
  // logs in after STARTTLS, the first POP3 session without TLS. The last one upgrades with STLS
  // and gives a wrong password; if that were accepted, nothing would be printed and the comparison
  // of the output would fail.
  PxTest::ProcessResult r = RunPython(R"(
import imaplib, poplib, ssl, sys
imap_port, pop_port, ca, user, password = sys.argv[1:]
ctx = ssl.create_default_context(cafile=ca)
m = imaplib.IMAP4('127.0.0.1', int(imap_port))
m.starttls(ctx)
m.login(user, password)
typ, data = m.select('INBOX')
print('imap', typ, data[0].decode())
m.logout()
p = poplib.POP3('127.0.0.1', int(pop_port))
p.user(user)
p.pass_(password)
print('pop3', p.stat()[0])
p.quit()
p = poplib.POP3('127.0.0.1', int(pop_port))
p.stls(ctx)
p.user(user)
try:
    p.pass_('wrong')
except poplib.error_proto:
    print('refused')
)",
                                      {std::to_string(peer.ImapPort()),
                                       std::to_string(peer.Pop3Port()), peer.CAFile(), user.Name,
                                       user.Password});
  EXPECT_EQ(r.ExitCode, 0) << r.Err << peer.Log();
  EXPECT_EQ(r.Out, "imap OK 1\npop3 1\nrefused\n") << r.Err;
}

TEST(MailPeers, SmtpSinkLogsAndDumpsATransaction) {
  PxTest::SmtpSinkPeer sink({}, true);
  // The escapes stand in a C++ raw string, so Python is the one that turns them into line ends.
  // smtplib doubles the dot of .dot on the wire, and the dump must show it single again.
  PxTest::ProcessResult r = RunPython(R"(
import smtplib, sys
s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]))
s.sendmail('a@example.org', ['b@example.org', 'c@example.org'], 'Subject: x\r\n\r\n.dot\r\n')
s.quit()
)",
                                      {std::to_string(sink.Port())});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  sink.Stop();
  const std::vector<std::string> commands = sink.Commands();
  // Both recipients belong to one transaction, so a single MAIL is followed by two RCPT lines. The
  // dot that ends the data is listed as an entry of its own.
  const std::vector<std::string> expected = {"ehlo [127.0.0.1]",      "mail FROM:<a@example.org>",
                                             "rcpt TO:<b@example.org>", "rcpt TO:<c@example.org>",
                                             "data",                    ".",
                                             "quit"};
  EXPECT_EQ(commands, expected) << sink.Log();
  const std::vector<std::string> dumps = sink.Dumps();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(dumps[0].find("X-Rcpt-Args: <c@example.org>"), std::string::npos) << dumps[0];
  EXPECT_NE(dumps[0].find("\n.dot\n"), std::string::npos) << dumps[0];
}

TEST(MailPeers, AiosmtpdHandsBackEnvelopeAndData) {
  PxTest::AiosmtpdPeer::Options options;
  options.TLS = true;
  options.User = "carol";
  options.Password = "pa ss";
  options.Refused = {"nobody@example.org"};
  PxTest::AiosmtpdPeer peer(options);
  // smtplib raises when every recipient is refused; with one accepted it returns a dictionary of
  // the refused ones, from which the 550 is printed. The message is passed as bytes because
  // smtplib encodes a str as ASCII, which the two \xe9 bytes would not survive.
  PxTest::ProcessResult r = RunPython(R"(
import smtplib, ssl, sys
s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]))
s.starttls(context=ssl.create_default_context(cafile=sys.argv[2]))
s.login('carol', 'pa ss')
refused = s.sendmail('a@example.org', ['b@example.org', 'nobody@example.org'],
                     b'Subject: x\r\n\r\n.dot\r\n\xe9t\xe9\r\n')
print(refused['nobody@example.org'][0])
s.quit()
)",
                                      {std::to_string(peer.Port()), peer.CAFile()});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "550\n");
  PxTest::AiosmtpdPeer::Delivery got;
  ASSERT_TRUE(peer.Next(got));
  EXPECT_EQ(got.MailFrom, "a@example.org");
  // The refused address is missing from the envelope, although the client named it in the same
  // call.
  EXPECT_EQ(got.Recipients, std::vector<std::string>{"b@example.org"});
  EXPECT_EQ(got.Data, "Subject: x\r\n\r\n.dot\r\n\xe9t\xe9\r\n");
  EXPECT_TRUE(got.TLS);
  EXPECT_EQ(got.Login, "carol");
}

}  // namespace
