// The IMAP4 client against dovecot's imapd, with Python's imaplib as the second opinion: every
// login (LOGIN with a password holding a quote and a backslash, STARTTLS, AUTHENTICATE PLAIN with
// an initial response and CRAM-MD5 by continuation), SELECT beside imaplib, the mailbox commands
// as the maildir shows them, APPEND in both literal forms read back byte for byte, STORE and
// COPY, and a PREAUTH session (dovecot's imap behind socat).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PxDovecotPeer.h"
#include "PxTestEnv.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "Protocols/auth/PxSASLPlain.h"
#include "Protocols/auth/PxSASL_CRAM_MD5.h"
#include "Protocols/auth/PxUserPassProvider.h"
#include "Protocols/mail/PxIMAP4.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxIntercept.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"

namespace {

using namespace Praxo;
using PxTest::DovecotPeer;
using PxTest::RunPython;
using State = TPxIMAP4ConnectionState;
using F = TPxMessageFlags;

/// The lines the client sent, as an intercept sees them.
struct SentLines {
  // Hooks the client's outgoing traffic: the callback appends each buffer to FData and leaves the
  // bytes unchanged. The lambda holds this and the client holds a pointer to FIntercept, so the
  // object must stay where it was built while the client sends.
  explicit SentLines(TPxIMAP4& imap) {
    FIntercept.OnSend = [this](TPxConnectionIntercept*, TPxBytes& bytes) {
      FData.append(bytes.begin(), bytes.end());
    };
    imap.SetIntercept(&FIntercept);
  }
  // Splits the recorded bytes at CRLF. A closing CRLF adds no empty entry, and a tail without one
  // is returned as it is: "A\r\nB" gives A from 0 to 1, then B from 3 to 4, and at becomes 6,
  // which ends the loop.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < FData.size();) {
      std::size_t end = FData.find("\r\n", at);
      if (end == std::string::npos) end = FData.size();
      lines.push_back(FData.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }
  TPxConnectionIntercept FIntercept;
  std::string FData;
};

class IMAP4Dovecot : public ::testing::Test {
 protected:
  // Runs before each test. The server object is shared, so the user's mail is emptied here; the
  // fixed message counts and sequence numbers in the tests depend on that.
  void SetUp() override {
    PxProtocolsPackage::Startup();
    FPeer = &DovecotPeer::Get();
    FUser = DovecotPeer::Users()[2];
    FPeer->Empty(FUser.Name);
  }
  // Sets address, read timeout and credentials without connecting, so a test can still override a
  // value before Connect, as the wrong-password case does.
  void Point(TPxIMAP4& imap) {
    imap.SetHost("127.0.0.1");
    imap.SetPort(FPeer->ImapPort());
    imap.SetReadTimeout(10000);
    imap.SetUsername(FUser.Name);
    imap.SetPassword(FUser.Password);
  }
  /// Runs imaplib, logged in as the user, with the script's m; returns its output.
  std::string Imaplib(const std::string& body) {
    // The body is pasted between login and logout, so it must end with its own newline. Port, name
    // and password go in as arguments, which spares the password's quote and backslash from being
    // escaped as Python source.
    PxTest::ProcessResult r = RunPython(
        "import imaplib, sys\n"
        "m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
        "m.login(sys.argv[2], sys.argv[3])\n" +
            body + "m.logout()\n",
        {std::to_string(FPeer->ImapPort()), FUser.Name, FUser.Password});
    // EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_EQ(r.ExitCode, 0) << r.Err << FPeer->Log();
    return r.Out;
  }
  DovecotPeer* FPeer = nullptr;
  DovecotPeer::User FUser;
};

// Each block uses a fresh client, so tags start at C1 and no capability list carries over from the
// login before it.
TEST_F(IMAP4Dovecot, LogsInEveryWay) {
  TPxUserPassProvider credentials;
  credentials.SetUsername(FUser.Name);
  credentials.SetPassword(FUser.Password);
  {
    // LOGIN: the password with its quote and backslash as a quoted string.
    TPxIMAP4 imap;
    Point(imap);
    // Attached before Connect, so that the first recorded line is the first command sent.
    SentLines sent(imap);
    ASSERT_TRUE(imap.Connect(true));
    EXPECT_EQ(imap.ConnectionState(), State::csAuthenticated);
    EXPECT_NE(imap.GreetingBanner().find("ready"), std::string::npos) << imap.GreetingBanner();
    EXPECT_TRUE(imap.IsCapabilityListed("LITERAL+"));
    EXPECT_TRUE(imap.IsCapabilityListed("SASL-IR"));
    // On the wire this is C1 LOGIN carol "c\"ar\\ol q": the name goes bare, while the password is
    // quoted for its space and gets a backslash before its quote and its backslash.
    EXPECT_EQ(sent.Lines()[0], "C1 LOGIN carol \"c\\\"ar\\\\ol q\"");
    imap.Disconnect();
    EXPECT_FALSE(imap.Connected());
    EXPECT_EQ(imap.ConnectionState(), State::csNonAuthenticated);
  }
  {
    // STARTTLS, then LOGIN tagged C1 again and the capabilities asked for once more.
    TPxIMAP4 imap;
    auto tls = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
    // The options have to be set before the handler is moved into the client, because tls is empty
    // afterwards. The peer's CA file serves as the trust root.
    tls->SSLOptions().SetRootCertFile(FPeer->CAFile());
    imap.SetIOHandler(std::move(tls));
    imap.SetUseTLS(TPxUseTLS::utUseRequireTLS);
    Point(imap);
    ASSERT_TRUE(imap.Connect(true));
    // PassThrough is false once the handler encrypts. The cast is to a reference, so a handler of
    // another type throws instead of giving null.
    EXPECT_FALSE(dynamic_cast<TPxSSLIOHandlerSocketBase&>(*imap.IOHandler()).PassThrough());
    // LOGIN was C1 again (and a CAPABILITY C2 when the login reply carried none).
    EXPECT_TRUE(imap.GetCmdCounter() == "C1" || imap.GetCmdCounter() == "C2")
        << imap.GetCmdCounter();
    // The entry belongs to the plaintext greeting. Finding it here would mean the list was not
    // refreshed after the handshake.
    EXPECT_FALSE(imap.IsCapabilityListed("STARTTLS"));
    TPxMailBox box;
    // A real command over the encrypted connection. It comes after the counter check because a
    // further command moves the tag on.
    EXPECT_TRUE(imap.StatusMailBox("INBOX", box));
    imap.Disconnect();
  }
  struct Case {
    const char* Mechanism;
    std::vector<std::string> Lines;  // the lines of the exchange, after C1 CAPABILITY
  };
  // The mechanisms and their provider are declared outside the loop, so they outlive the clients
  // that are given pointers to them.
  TPxSASLPlain plain;
  TPxSASLCRAMMD5 cram;
  plain.SetUserPassProvider(&credentials);
  cram.SetUserPassProvider(&credentials);
  // The casts give both list elements one type; without them the braced list has no common type to
  // deduce.
  for (TPxSASL* sasl : {static_cast<TPxSASL*>(&plain), static_cast<TPxSASL*>(&cram)}) {
    SCOPED_TRACE(sasl->GetServiceName());
    TPxIMAP4 imap;
    Point(imap);
    imap.SetAuthType(TPxIMAP4AuthenticationType::iatSASL);
    imap.SASLMechanisms().Add()->SetSASL(sasl);
    SentLines sent(imap);
    ASSERT_TRUE(imap.Connect(true));
    EXPECT_EQ(imap.ConnectionState(), State::csAuthenticated);
    const std::vector<std::string> lines = sent.Lines();
    // Guards the indexing below: with fewer lines the test stops here instead of reading past the
    // vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "C1 CAPABILITY");
    if (sasl == &plain) {
      // One round trip: the initial response rides on the command.
      EXPECT_TRUE(lines[1].starts_with("C2 AUTHENTICATE PLAIN ")) << lines[1];
      // A third line may follow, but it must carry a new tag. An untagged one would be a separate
      // answer to a continuation, meaning the initial response was not used.
      if (lines.size() > 2) {
        EXPECT_TRUE(lines[2].starts_with("C3 ")) << lines[2];
      }
    } else {
      // CRAM-MD5 has to see the challenge first, so the command goes out without a response. The
      // answer is base64 of the name, a space and the digest; "carol " encodes to Y2Fyb2wg, so it
      // cannot start with the C of a tag.
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[1], "C2 AUTHENTICATE CRAM-MD5");
      EXPECT_FALSE(lines[2].starts_with("C")) << lines[2];  // the answer to the challenge
    }
    imap.Disconnect();
  }
  // A wrong password is the server's refusal, and no connection stays.
  TPxIMAP4 imap;
  Point(imap);
  // Must follow Point, which sets the right password.
  imap.SetPassword("wrong");
  EXPECT_THROW(imap.Connect(true), EPxReplyIMAP4Error);
  EXPECT_FALSE(imap.Connected());
}

TEST_F(IMAP4Dovecot, SelectSeesWhatImaplibSees) {
  for (int i = 0; i < 3; ++i)
    FPeer->Deliver(FUser.Name, "Subject: m" + std::to_string(i) + "\r\n\r\nbody\r\n");
  TPxIMAP4 imap;
  Point(imap);
  imap.Connect(true);
  ASSERT_TRUE(imap.SelectMailBox("INBOX"));
  // Changes message 2 and leaves 1 and 3 unseen, so the first unseen message stays 1 for both
  // clients, though imaplib looks after the change and SELECT answered before it.
  ASSERT_TRUE(imap.StoreFlags({2}, TPxIMAP4StoreDataItem::sdAdd, {F::mfSeen, F::mfFlagged}));
  // A reference to the client's own mailbox record, not a copy. The later EXAMINE is given a
  // separate object to fill.
  const TPxMailBox& box = imap.MailBox();
  const std::string theirs = Imaplib(
      "typ, data = m.select('INBOX')\n"
      "print(data[0].decode())\n"
      "print(m.response('UIDVALIDITY')[1][0].decode())\n"
      "print(m.response('UIDNEXT')[1][0].decode())\n"
      "print(m.response('FLAGS')[1][0].decode())\n"
      "typ, data = m.search(None, 'UNSEEN')\n"
      "print(data[0].split()[0].decode())\n");
  // One digit for each flag in the order Answered, Flagged, Deleted, Draft, Seen. The list of
  // words for imaplib's line below must keep the same order, or equal sets would compare as
  // different.
  std::string flags;
  for (F f : {F::mfAnswered, F::mfFlagged, F::mfDeleted, F::mfDraft, F::mfSeen})
    flags += box.Flags().Contains(f) ? "1" : "0";
  const std::string ours = std::to_string(box.TotalMsgs()) + "\n" + box.UIDValidity() + "\n" +
                           box.UIDNext() + "\n" + flags + "\n" +
                           std::to_string(box.FirstUnseenMsg()) + "\n";
  // imaplib's FLAGS line, as the set of system flags.
  std::vector<std::string> lines;
  // Relies on each line ending in a newline, as Python's print writes it, so the last step lands
  // exactly on the end of the text.
  for (std::size_t at = 0; at < theirs.size();) {
    std::size_t end = theirs.find('\n', at);
    lines.push_back(theirs.substr(at, end - at));
    at = end + 1;
  }
  // One line for each print in the script: message count, UIDVALIDITY, UIDNEXT, FLAGS and first
  // unseen number. The indexes up to 4 below need all five.
  ASSERT_EQ(lines.size(), 5u) << theirs;
  std::string theirFlags;
  for (const char* word : {"\\Answered", "\\Flagged", "\\Deleted", "\\Draft", "\\Seen"})
    theirFlags += lines[3].find(word) != std::string::npos ? "1" : "0";
  EXPECT_EQ(ours, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + theirFlags + "\n" +
                      lines[4] + "\n");
  EXPECT_EQ(box.TotalMsgs(), 3);
  EXPECT_EQ(box.State(), TPxMailBoxState::msReadWrite);
  EXPECT_TRUE(box.ChangeableFlags().Contains(F::mfSeen));
  TPxMailBox examined;
  // EXAMINE opens the same mailbox read-only, so the state differs from SELECT's while the count
  // stays at 3.
  ASSERT_TRUE(imap.ExamineMailBox("INBOX", examined));
  EXPECT_EQ(examined.State(), TPxMailBoxState::msReadOnly);
  EXPECT_EQ(examined.TotalMsgs(), 3);
}

TEST_F(IMAP4Dovecot, MailboxCommandsAsTheMaildirShowsThem) {
  TPxIMAP4 imap;
  Point(imap);
  imap.Connect(true);
  const std::string maildir = FPeer->Maildir(FUser.Name);
  // In the maildir a folder is a directory whose name starts with a dot, beside the inbox's own
  // directories. The argument is the encoded name as stored on disk.
  auto exists = [&](const std::string& folder) {
    return std::filesystem::exists(maildir + "/." + folder);
  };
  ASSERT_TRUE(imap.CreateMailBox("Entwürfe"));
  // Mailbox names travel in modified UTF-7. The letter ü is U+00FC, bits 00000000 11111100; cut
  // into sixes and padded they are 0, 15 and 48, which is APw, written between & and -.
  EXPECT_TRUE(exists("Entw&APw-rfe"));
  ASSERT_TRUE(imap.CreateMailBox("Say \"hi\" \\ there"));
  EXPECT_FALSE(imap.CreateMailBox("Entwürfe"));  // already there: NO, not an exception
  TStringList names;
  // Names come back decoded, so the lookups use the UTF-8 spelling and not the one on disk.
  // IndexOf gives a negative number for a missing name.
  ASSERT_TRUE(imap.ListMailBoxes(names));
  EXPECT_EQ(imap.MailBoxSeparator(), '.');
  EXPECT_GE(names.IndexOf("Entwürfe"), 0) << names.Text();
  EXPECT_GE(names.IndexOf("Say \"hi\" \\ there"), 0) << names.Text();
  EXPECT_GE(names.IndexOf("INBOX"), 0) << names.Text();

  ASSERT_TRUE(imap.SubscribeMailBox("Entwürfe"));
  TStringList subscribed;
  ASSERT_TRUE(imap.ListSubscribedMailBoxes(subscribed));
  EXPECT_GE(subscribed.IndexOf("Entwürfe"), 0) << subscribed.Text();
  ASSERT_TRUE(imap.UnsubscribeMailBox("Entwürfe"));

  // The dot is the separator reported above, so this creates a child of the existing folder.
  ASSERT_TRUE(imap.CreateMailBox("Entwürfe.Kind"));
  TStringList parents;
  parents.Add("Entwürfe");
  TStringList children;
  ASSERT_TRUE(imap.ListInferiorMailBoxes(&parents, children));
  // Text ends each entry with CRLF. Comparing the whole text shows that there is one child and
  // that the parent itself is not listed.
  EXPECT_EQ(children.Text(), "Entwürfe.Kind\r\n");
  TStringList top;
  // A null parent list asks for the top level, where the child must not appear.
  ASSERT_TRUE(imap.ListInferiorMailBoxes(nullptr, top));
  EXPECT_LT(top.IndexOf("Entwürfe.Kind"), 0);

  // The rename carries the child along: it is deleted below under the new parent name, and before
  // the parent.
  ASSERT_TRUE(imap.RenameMailBox("Entwürfe", "Entwürfe alt"));
  EXPECT_FALSE(exists("Entw&APw-rfe"));
  EXPECT_TRUE(exists("Entw&APw-rfe alt"));
  ASSERT_TRUE(imap.DeleteMailBox("Entwürfe alt.Kind"));
  ASSERT_TRUE(imap.DeleteMailBox("Entwürfe alt"));
  EXPECT_FALSE(exists("Entw&APw-rfe alt"));
  EXPECT_EQ(imap.FindHowServerCreatesFolders(), TPxIMAP4FolderTreatment::ftAllowsTopLevelCreation);

  FPeer->Deliver(FUser.Name, "Subject: a\r\n\r\na\r\n");
  FPeer->Deliver(FUser.Name, "Subject: b\r\n\r\nb\r\n");
  FPeer->Deliver(FUser.Name, "Subject: c\r\n\r\nc\r\n");
  TPxMailBox status;
  // STATUS fills the caller's object with no mailbox selected. Nothing has been read yet, so all
  // three messages count as unseen.
  ASSERT_TRUE(imap.StatusMailBox("INBOX", status));
  EXPECT_EQ(status.TotalMsgs(), 3);
  EXPECT_EQ(status.UnseenMsgs(), 3);
  EXPECT_FALSE(status.UIDNext().empty());
  EXPECT_FALSE(status.UIDValidity().empty());
  ASSERT_TRUE(imap.SelectMailBox("INBOX"));
  ASSERT_TRUE(imap.CheckMailBox());
  ASSERT_TRUE(imap.StoreFlags({1, 3}, TPxIMAP4StoreDataItem::sdAdd, {F::mfDeleted}));
  ASSERT_TRUE(imap.ExpungeMailBox());
  // Removing a message renumbers those after it: messages 1 and 3 may be reported as 3, 1 or as 1,
  // 2. Just the number of reports is therefore checked.
  EXPECT_EQ(imap.MailBox().DeletedMsgs.size(), 2u);  // in the order the server chose
  ASSERT_TRUE(imap.CloseMailBox());
  EXPECT_EQ(imap.ConnectionState(), State::csAuthenticated);
}

TEST_F(IMAP4Dovecot, AppendsAreReadBackByteForByte) {
  // Pins the local zone, so that the date given to APPEND comes back with the offset +0000
  // wherever the test runs.
  PxTest::ScopedTimeZone utc("UTC");
  // Padded to 298 bytes and closed with CRLF, 300 in all.
  std::string small = "From: a@example.org\r\nSubject: small\r\n\r\n";
  while (small.size() < 298) small += "x";
  small += "\r\n";
  // Padded to 5000 bytes in the same way. One line starts with a dot, which must arrive undoubled
  // because an IMAP literal is delimited by its length and not by a final dot.
  std::string large = "From: a@example.org\r\nSubject: large\r\n\r\n.dot line\r\n";
  while (large.size() < 4998) large += "y";
  large += "\r\n";
  TPxIMAP4 imap;
  Point(imap);
  imap.Connect(true);
  const TDateTime date = EncodeDate(2021, 3, 5) + EncodeTime(14, 7, 9, 0);
  // Two rounds of two appends leave messages 1 to 4, the range fetched below; the built message
  // then becomes number 5.
  for (bool literalPlus : {true, false}) {
    SCOPED_TRACE(literalPlus);
    if (!literalPlus) {
      // Without LITERAL+ the client waits for the server's continuation.
      const int at = imap.Capabilities().IndexOf("LITERAL+");
      // The index must be valid before Delete. Removing the entry from the client's own list is
      // what switches the second round to the waiting form.
      ASSERT_GE(at, 0);
      imap.Capabilities().Delete(at);
    }
    // Built anew in each round, so both appends read from the start of the message.
    TStringStream a(small);
    TStringStream b(large);
    ASSERT_TRUE(imap.AppendMsgNoEncodeFromStream("INBOX", a, {F::mfSeen}, date));
    ASSERT_TRUE(imap.AppendMsgNoEncodeFromStream("INBOX", b));
  }
  // imaplib returns a literal as a tuple and the closing parenthesis as plain bytes, hence the
  // isinstance test. The flush keeps the text lines ahead of the bytes written straight to the
  // buffer, and hex keeps line ends and dots from being altered on the way.
  const std::string out = Imaplib(
      "m.select('INBOX')\n"
      "typ, data = m.fetch('1:4', '(FLAGS INTERNALDATE BODY.PEEK[])')\n"
      "for item in data:\n"
      "    if isinstance(item, tuple):\n"
      "        print(item[0].decode())\n"
      "        sys.stdout.flush()\n"
      "        sys.stdout.buffer.write(item[1].hex().encode() + b'\\n')\n");
  // Lower-case digits, to match Python's bytes.hex().
  auto hex = [](const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
      h += digits[c >> 4];
      h += digits[c & 15];
    }
    return h;
  };
  for (const std::string& message : {small, large}) {
    // The newlines on both sides make the whole message match, not just a stretch of a longer one.
    EXPECT_NE(out.find("\n" + hex(message) + "\n"), std::string::npos)
        << message.substr(0, 40) << out.substr(0, 400);
  }
  EXPECT_NE(out.find("05-Mar-2021 14:07:09 +0000"), std::string::npos) << out.substr(0, 400);
  EXPECT_NE(out.find("\\Seen"), std::string::npos);

  // A message built here goes with its generated header and body.
  TPxMessage message;
  message.SetSubject("built");
  message.From().SetText("Ann <ann@example.org>");
  message.Body().Add("hello");
  message.Body().Add(".line");
  ASSERT_TRUE(imap.AppendMsg("INBOX", message, {F::mfFlagged}));
  const std::string built = Imaplib(
      "m.select('INBOX')\n"
      "typ, data = m.fetch('5', '(FLAGS BODY.PEEK[])')\n"
      "print(data[0][0].decode())\n"
      "print(data[0][1].decode())\n");
  EXPECT_NE(built.find("\\Flagged"), std::string::npos) << built;
  EXPECT_NE(built.find("Subject: built\r\n"), std::string::npos) << built;
  // The body starts right after the blank line, and its dot line is stored as written, with no
  // dot-stuffing as SMTP would need.
  EXPECT_NE(built.find("\r\n\r\nhello\r\n.line\r\n"), std::string::npos) << built;
  EXPECT_EQ(built.find("..line"), std::string::npos) << built;
}

TEST_F(IMAP4Dovecot, StoreAndCopyBySequenceNumberAndUID) {
  for (int i = 0; i < 3; ++i)
    FPeer->Deliver(FUser.Name, "Subject: s" + std::to_string(i) + "\r\n\r\nbody\r\n");
  TPxIMAP4 imap;
  Point(imap);
  imap.Connect(true);
  ASSERT_TRUE(imap.CreateMailBox("Archiv"));
  ASSERT_TRUE(imap.SelectMailBox("INBOX"));
  using S = TPxIMAP4StoreDataItem;
  // Messages 1 and 2 get Seen and Answered, then 2 loses Seen. Message 3 has its flags replaced by
  // Draft and $Label, then gains Flagged by UID. Adding Draft to UIDs 1 and 3 changes message 1
  // and leaves 3 as it was.
  ASSERT_TRUE(imap.StoreFlags({1, 2}, S::sdAdd, {F::mfSeen, F::mfAnswered}));
  ASSERT_TRUE(imap.StoreFlags({2}, S::sdRemove, {F::mfSeen}));
  ASSERT_TRUE(imap.StoreValue({3}, S::sdReplace, "FLAGS", "\\Draft $Label"));
  const std::string uidvalidity = imap.MailBox().UIDValidity();
  // UIDs of a fresh mailbox are 1, 2, 3.
  ASSERT_TRUE(imap.UIDStoreFlags("3", S::sdAdd, {F::mfFlagged}));
  TStringList uids;
  uids.Add("1");
  uids.Add("3");
  ASSERT_TRUE(imap.UIDStoreFlags(uids, S::sdAdd, {F::mfDraft}));
  // The four copies bring 1, 2, 2 and 1 messages, which makes the 6 that Archiv must report at the
  // end.
  ASSERT_TRUE(imap.CopyMsg(1, "Archiv"));
  ASSERT_TRUE(imap.CopyMsgs({2, 3}, "Archiv"));
  ASSERT_TRUE(imap.UIDCopyMsgs(uids, "Archiv"));
  ASSERT_TRUE(imap.UIDCopyMsg("2", "Archiv"));
  EXPECT_FALSE(imap.CopyMsg(1, "Nowhere"));  // NO [TRYCREATE]
  const std::string out = Imaplib(
      "m.select('INBOX')\n"
      "typ, data = m.fetch('1:3', '(FLAGS)')\n"
      "for d in data: print(d.decode())\n"
      "typ, data = m.select('Archiv')\n"
      "print(data[0].decode())\n");
  // Each message's flags, in whatever order the server lists them.
  auto flagsOf = [&](const std::string& number) {
    const std::size_t at = out.find(number + " (FLAGS (");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  // Counts flags as one plus the spaces after "FLAGS (": \Answered \Seen \Draft has two spaces and
  // so three flags. With each expected flag found as well, an extra one makes the count differ and
  // fails the check.
  auto hasExactly = [](const std::string& line, std::vector<std::string> flags) {
    std::size_t words = line.empty() ? 0 : 1;
    for (char c : line.substr(line.find("FLAGS (") + 7)) words += c == ' ';
    for (const std::string& f : flags)
      if (line.find(f) == std::string::npos) return false;
    return words == flags.size();
  };
  EXPECT_TRUE(hasExactly(flagsOf("1"), {"\\Answered", "\\Seen", "\\Draft"})) << out;
  EXPECT_TRUE(hasExactly(flagsOf("2"), {"\\Answered"})) << out;
  EXPECT_TRUE(hasExactly(flagsOf("3"), {"\\Draft", "\\Flagged", "$Label"})) << out;
  EXPECT_TRUE(out.ends_with("\n6\n")) << out;
}

TEST_F(IMAP4Dovecot, PreauthRestartsTheTags) {
  // dovecot's imap run for one user behind socat greets with PREAUTH.
  PxTest::TempDir home;
  const std::string maildir = home.File("Maildir");
  for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(maildir + "/" + sub);
  // The session runs as nobody, which must own the maildir to work in it. Changing the owner here
  // and the user in the script takes root rights.
  PxTest::RunProcess({"chown", "-R", "nobody:nogroup", home.Path()});
  const std::uint16_t port = PxTest::FreeLoopbackPort(SOCK_STREAM);
  // The session's command line, in a script: socat's address syntax has no room for its colons.
  const std::string script = home.File("imap.sh");
  // exec replaces the shell, so imap itself talks on the connection. env -i starts it with nothing
  // but HOME and USER, and its error output is dropped so it cannot mix with the protocol.
  PxTest::WriteFile(script, "#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups "
                            "env -i HOME=" + home.Path() +
                                " USER=nobody /usr/lib/dovecot/imap -o mail_location=maildir:" +
                                maildir + " 2>/dev/null\n");
  // These bits add up to 0755; socat can run the script only with an execute bit set.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  // With fork socat serves each connection in a child and goes on listening.
  PxTest::BackgroundProcess socat(
      {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
       "EXEC:" + script});
  TPxIMAP4 imap;
  imap.SetHost("127.0.0.1");
  imap.SetPort(port);
  imap.SetReadTimeout(10000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // socat needs a moment before it listens, so a refused connection is tried again every 50 ms for
  // up to 10 seconds. Connect(false) asks for no login, and no credentials are set.
  for (;;) {
    try {
      imap.Connect(false);
      break;
    } catch (const std::exception&) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "socat did not listen";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The PREAUTH greeting alone puts the client in this state; no LOGIN was sent.
  EXPECT_EQ(imap.ConnectionState(), State::csAuthenticated);
  EXPECT_EQ(imap.GetCmdCounter(), "C1");  // the CAPABILITY after the greeting
  EXPECT_TRUE(imap.IsCapabilityListed("IMAP4rev1"));
  ASSERT_TRUE(imap.SelectMailBox("INBOX")) << imap.LastCmdResultIMAP4().Extra().Text();
  EXPECT_EQ(imap.MailBox().TotalMsgs(), 0);
  // The SELECT took the next tag after the CAPABILITY's C1.
  EXPECT_EQ(imap.GetCmdCounter(), "C2");
  imap.Disconnect();
  socat.Stop();
}

}  // namespace
