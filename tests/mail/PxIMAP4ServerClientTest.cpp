// The library's IMAP4 client against the library's IMAP4 server over the example's maildir
// store: every command the two share, each result checked against the client's view and the
// maildir on disk; a 50 MiB message fetched whole by the client and by Python's imaplib.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PxIMAP4ServerFixture.h"
#include "PxTestEnv.h"
#include "Protocols/mail/PxIMAP4.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "rtl/PxStreams.h"

namespace {

using namespace Praxo;
using PxTest::IMAP4TestServer;
using State = TPxIMAP4ConnectionState;
using F = TPxMessageFlags;
using S = TPxIMAP4StoreDataItem;

std::string Message(int n) {
  return "From: sender" + std::to_string(n) + "@example.org\r\nTo: rcpt@example.org\r\nSubject: " +
         "message " + std::to_string(n) + "\r\n\r\nbody \xE9\xFF line " + std::to_string(n) +
         "\r\n.\r\n..two dots\r\nlast\r\n";
}

/// A message as the client saves it undecoded: in the stored form, lines beginning with "."
/// doubled and a "." line at the end.
std::string Stored(const std::string& message) {
  std::string out;
  for (std::size_t at = 0; at < message.size();) {
    const std::size_t end = message.find("\r\n", at) + 2;
    if (message[at] == '.') out += '.';
    out.append(message, at, end - at);
    at = end;
  }
  return out + ".\r\n";
}

/// The client for the test server's user.
void ForTestUser(TPxIMAP4& imap, std::uint16_t port, int readTimeout) {
  imap.SetHost("127.0.0.1");
  imap.SetPort(port);
  imap.SetReadTimeout(readTimeout);
  imap.SetUsername(PxTest::ImapUser);
  imap.SetPassword(PxTest::ImapPassword);
}

int Count(const std::string& dir) {
  int n = 0;
  for (const char* sub : {"/cur", "/new"})
    if (std::filesystem::exists(dir + sub))
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir + sub)) ++n;
  return n;
}

TEST(TPxIMAP4ServerClient, ClientSweepsEveryCommand) {
  PxProtocolsPackage::Startup();
  IMAP4TestServer server;
  for (int n = 1; n <= 3; ++n)
    server.Deliver("", std::to_string(n) + ".m", Message(n), n == 1 ? "S" : "");
  server.Start();
  const std::string maildir = server.Dir.File("Maildir");

  TPxIMAP4 imap;
  ForTestUser(imap, server.Port(), 10000);
  ASSERT_TRUE(imap.Connect(true));
  EXPECT_EQ(imap.ConnectionState(), State::csAuthenticated);
  TStringList caps;
  ASSERT_TRUE(imap.Capability(caps));
  EXPECT_TRUE(imap.IsCapabilityListed("IMAP4rev1")) << caps.Text();
  imap.KeepAlive();  // NOOP

  // Mailbox commands, as the maildir shows them.
  ASSERT_TRUE(imap.CreateMailBox("Archive"));
  EXPECT_TRUE(std::filesystem::exists(maildir + "/.Archive/cur"));
  ASSERT_TRUE(imap.CreateMailBox("Old"));
  EXPECT_FALSE(imap.CreateMailBox("../x"));
  ASSERT_TRUE(imap.RenameMailBox("Old", "Older"));
  EXPECT_FALSE(std::filesystem::exists(maildir + "/.Old"));
  EXPECT_TRUE(std::filesystem::exists(maildir + "/.Older"));
  TStringList names;
  ASSERT_TRUE(imap.ListMailBoxes(names));
  EXPECT_EQ(imap.MailBoxSeparator(), '.');
  EXPECT_GE(names.IndexOf("INBOX"), 0) << names.Text();
  EXPECT_GE(names.IndexOf("Archive"), 0) << names.Text();
  EXPECT_GE(names.IndexOf("Older"), 0) << names.Text();
  ASSERT_TRUE(imap.DeleteMailBox("Older"));
  EXPECT_FALSE(std::filesystem::exists(maildir + "/.Older"));
  // The server keeps no subscriptions (SUBSCRIBE and UNSUBSCRIBE are the application's to
  // handle: BAD without it) and LSUB lists every mailbox.
  EXPECT_FALSE(imap.SubscribeMailBox("Archive"));
  EXPECT_FALSE(imap.UnsubscribeMailBox("Archive"));
  TStringList subscribed;
  ASSERT_TRUE(imap.ListSubscribedMailBoxes(subscribed));
  EXPECT_GE(subscribed.IndexOf("Archive"), 0) << subscribed.Text();
  EXPECT_GE(subscribed.IndexOf("INBOX"), 0) << subscribed.Text();
  TPxMailBox status;
  ASSERT_TRUE(imap.StatusMailBox("INBOX", status));
  EXPECT_EQ(status.TotalMsgs(), 3);
  EXPECT_EQ(status.UnseenMsgs(), 2);
  EXPECT_FALSE(status.UIDNext().empty());
  EXPECT_FALSE(status.UIDValidity().empty());

  // APPEND into a mailbox that is not selected, read back after SELECT.
  const std::string appended = "From: a@example.org\r\nSubject: appended\r\n\r\n8-bit \xC3\xA9\r\n";
  TStringStream in(appended);
  ASSERT_TRUE(imap.AppendMsgNoEncodeFromStream("Archive", in, {F::mfFlagged}));
  EXPECT_EQ(Count(maildir + "/.Archive"), 1);

  TPxMailBox examined;
  ASSERT_TRUE(imap.ExamineMailBox("INBOX", examined));
  EXPECT_EQ(examined.State(), TPxMailBoxState::msReadOnly);
  EXPECT_EQ(examined.TotalMsgs(), 3);
  ASSERT_TRUE(imap.SelectMailBox("INBOX"));
  EXPECT_EQ(imap.MailBox().State(), TPxMailBoxState::msReadWrite);
  EXPECT_EQ(imap.MailBox().TotalMsgs(), 3);
  EXPECT_EQ(imap.MailBox().UIDValidity(), status.UIDValidity());
  // The store keeps STORE's flags for the session only, and says so: no flag is permanent.
  EXPECT_TRUE(imap.MailBox().ChangeableFlags().Empty());

  // FETCH: flags, UID, size, header, the whole message byte for byte (the server's literal is
  // the message as it stands; the client saves it in its stored form).
  TPxMessageFlagsSet flags;
  ASSERT_TRUE(imap.RetrieveFlags(1, flags));
  EXPECT_TRUE(flags.Contains(F::mfSeen));
  ASSERT_TRUE(imap.RetrieveFlags(2, flags));
  EXPECT_FALSE(flags.Contains(F::mfSeen));
  std::string uid1;
  std::string uid3;
  ASSERT_TRUE(imap.GetUID(1, uid1));
  ASSERT_TRUE(imap.GetUID(3, uid3));
  EXPECT_NE(uid1, uid3);
  EXPECT_EQ(imap.RetrieveMsgSize(2), std::int64_t(Message(2).size()));
  TPxMessage header;
  ASSERT_TRUE(imap.RetrieveHeader(2, header));
  EXPECT_EQ(header.Subject(), "message 2");
  EXPECT_EQ(header.From().Address(), "sender2@example.org");
  for (int n = 1; n <= 3; ++n) {
    TStringStream raw;
    ASSERT_TRUE(imap.RetrieveNoDecodeToStreamPeek(n, raw)) << n;
    EXPECT_EQ(raw.DataString(), Stored(Message(n))) << n;
  }
  TStringStream byUID;
  ASSERT_TRUE(imap.UIDRetrieveNoDecodeToStreamPeek(uid3, byUID));
  EXPECT_EQ(byUID.DataString(), Stored(Message(3)));
  TPxMessage whole;
  ASSERT_TRUE(imap.Retrieve(2, whole));
  EXPECT_EQ(whole.Subject(), "message 2");
  EXPECT_NE(whole.Body().Text().find("..two dots"), std::string::npos) << whole.Body().Text();
  // ENVELOPE and BODYSTRUCTURE are not among the server's items: a BAD, and the session goes on.
  TPxMessage envelope;
  EXPECT_FALSE(imap.RetrieveEnvelope(1, envelope));
  TPxImapMessageParts parts;
  EXPECT_FALSE(imap.RetrieveStructure(1, parts));
  EXPECT_EQ(imap.ConnectionState(), State::csSelected);

  // SEARCH by sender and by subject, in sequence numbers and in UIDs.
  TPxIMAP4SearchRec from;
  from.SearchKey = TPxIMAP4SearchKey::skFrom;
  from.Text = "sender3";
  ASSERT_TRUE(imap.SearchMailBox({from}));
  EXPECT_EQ(imap.MailBox().SearchResult, (TUInt32Array{3}));
  TPxIMAP4SearchRec subject;
  subject.SearchKey = TPxIMAP4SearchKey::skSubject;
  subject.Text = "message";
  ASSERT_TRUE(imap.SearchMailBox({subject}));
  EXPECT_EQ(imap.MailBox().SearchResult, (TUInt32Array{1, 2, 3}));
  ASSERT_TRUE(imap.UIDSearchMailBox({from}));
  EXPECT_EQ(imap.MailBox().SearchResult, (TUInt32Array{std::uint32_t(std::stoul(uid3))}));

  // STORE by number and by UID, checked by FETCH FLAGS.
  ASSERT_TRUE(imap.StoreFlags({2}, S::sdAdd, {F::mfAnswered, F::mfFlagged}));
  ASSERT_TRUE(imap.StoreFlags({2}, S::sdRemove, {F::mfFlagged}));
  ASSERT_TRUE(imap.UIDStoreFlags(uid3, S::sdReplace, {F::mfDraft}));
  ASSERT_TRUE(imap.RetrieveFlags(2, flags));
  EXPECT_TRUE(flags.Contains(F::mfAnswered));
  EXPECT_FALSE(flags.Contains(F::mfFlagged));
  ASSERT_TRUE(imap.RetrieveFlags(3, flags));
  EXPECT_TRUE(flags.Contains(F::mfDraft));
  EXPECT_FALSE(flags.Contains(F::mfSeen));

  // COPY by number and by UID; a missing target is NO.
  ASSERT_TRUE(imap.CopyMsgs({1, 2}, "Archive"));
  ASSERT_TRUE(imap.UIDCopyMsg(uid3, "Archive"));
  EXPECT_FALSE(imap.CopyMsg(1, "Nowhere"));
  EXPECT_EQ(Count(maildir + "/.Archive"), 4);
  ASSERT_TRUE(imap.CheckMailBox());

  // EXPUNGE removes the deleted messages and reports them.
  ASSERT_TRUE(imap.StoreFlags({1, 3}, S::sdAdd, {F::mfDeleted}));
  ASSERT_TRUE(imap.ExpungeMailBox());
  EXPECT_EQ(imap.MailBox().DeletedMsgs.size(), 2u);
  EXPECT_EQ(Count(maildir), 1);
  ASSERT_TRUE(imap.CloseMailBox());
  EXPECT_EQ(imap.ConnectionState(), State::csAuthenticated);

  // CLOSE after EXAMINE deletes nothing; CLOSE after SELECT expunges (a message delivered with
  // the maildir's deleted letter: the server keeps STORE's flags for the session only).
  server.Deliver("Archive", "gone.m", Message(9), "T");
  TPxMailBox readOnly;
  ASSERT_TRUE(imap.ExamineMailBox("Archive", readOnly));
  EXPECT_EQ(readOnly.TotalMsgs(), 5);
  ASSERT_TRUE(imap.CloseMailBox());
  EXPECT_EQ(Count(maildir + "/.Archive"), 5);
  ASSERT_TRUE(imap.SelectMailBox("Archive"));
  EXPECT_EQ(imap.MailBox().TotalMsgs(), 5);
  TStringStream back;
  ASSERT_TRUE(imap.RetrieveNoDecodeToStreamPeek(1, back));
  EXPECT_EQ(back.DataString(), Stored(appended));
  ASSERT_TRUE(imap.CloseMailBox());
  EXPECT_EQ(Count(maildir + "/.Archive"), 4);

  imap.Disconnect();  // LOGOUT
  EXPECT_FALSE(imap.Connected());
  EXPECT_EQ(imap.ConnectionState(), State::csNonAuthenticated);
}

TEST(TPxIMAP4ServerClient, FiftyMiBMessageArrivesWholeThroughImaplibAndTheClient) {
  PxProtocolsPackage::Startup();
  IMAP4TestServer server;
  // LF line ends as a maildir keeps them, 8-bit bytes, and lines that begin with a dot.
  std::string file = "Subject: big\n\n";
  for (int n = 0; file.size() < (50u << 20); ++n)
    file += (n % 100 == 0 ? ".caf\xE9 " : "caf\xE9 ") + std::string(70, char('a' + n % 26)) + "\n";
  server.Deliver("", "big.m", file);
  server.Start();
  std::string wire;
  wire.reserve(file.size() + file.size() / 70);
  for (char c : file) {
    if (c == '\n') wire += '\r';
    wire += c;
  }
  file.clear();
  const std::string expected = server.Dir.File("expected");
  PxTest::WriteFile(expected, wire);

  PxTest::ScopedEnv password("IMAP_PASSWORD", PxTest::ImapPassword);
  const PxTest::ProcessResult r = PxTest::RunPython(R"(
import imaplib, os, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], os.environ['IMAP_PASSWORD'])
m.select('INBOX', readonly=True)
typ, data = m.fetch('1', '(BODY.PEEK[])')
want = open(sys.argv[3], 'rb').read()
got = data[0][1]
print('ok' if typ == 'OK' and got == want else 'differs: %s %d of %d bytes' % (typ, len(got), len(want)))
m.logout()
)", {std::to_string(server.Port()), PxTest::ImapUser, expected});
  EXPECT_EQ(r.Out, "ok\n") << r.Err;

  TPxIMAP4 imap;
  ForTestUser(imap, server.Port(), 30000);
  ASSERT_TRUE(imap.Connect(true));
  ASSERT_TRUE(imap.SelectMailBox("INBOX"));
  TStringStream raw;
  ASSERT_TRUE(imap.RetrieveNoDecodeToStreamPeek(1, raw));
  EXPECT_TRUE(raw.DataString() == Stored(wire)) << raw.DataString().size() << " " << wire.size();
  imap.Disconnect();
}

}  // namespace
