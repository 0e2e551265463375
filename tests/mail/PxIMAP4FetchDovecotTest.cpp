// The IMAP4 client's fetches against dovecot's imapd over a generated 50-message mailbox
// (imap4_fetch_fixture.py: quotes, parentheses and backslashes in names and subjects, RFC 2047
// and raw 8-bit subjects, nested multiparts, message/rfc822, base64, quoted-printable and BinHex
// parts), compared with what Python's email package reads from the same files: envelopes, the
// part walk, every part's decoded bytes (hexbin for BinHex), whole messages and their stored
// form byte for byte; SEARCH beside imaplib.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "PxDovecotPeer.h"
#include "PxTestProcess.h"
#include "Protocols/mail/PxIMAP4.h"
#include "Protocols/message/PxMessageCollection.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"

namespace {

using namespace Praxo;
using PxTest::DovecotPeer;

// Two lower-case digits for each byte, so tabs and line ends in the data cannot break the
// tab-separated dump. The loop variable is unsigned so that a byte such as 0xFC indexes digits 15
// and 12, giving fc.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Addresses(const TPxEMailAddressList& list) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i)
    out += (i ? ";" : "") + Hex(list.Items(i)->Name()) + "|" + list.Items(i)->Address();
  return out;
}

/// The stored form back to the bytes: the "." line and the dot-stuffing undone.
std::string Unstuff(std::string data) {
  // Drops three bytes, the dot and its CRLF, and keeps the CRLF before them, which ends the last
  // line of the message.
  if (data.ends_with("\r\n.\r\n")) data.resize(data.size() - 3);
  std::string out;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t end = data.find("\r\n", at);
    end = end == std::string::npos ? data.size() : end + 2;
    // Skips one dot of a doubled pair at the start of a line. "a\r\n..b\r\n.\r\n" first loses its
    // end line and then comes out as "a\r\n.b\r\n".
    if (data.compare(at, 2, "..") == 0) ++at;
    out.append(data, at, end - at);
    at = end;
  }
  return out;
}

// Compares the dump of what the client read with expect.json.
constexpr const char* Compare = R"PY(
import json, sys
expect = json.load(open(sys.argv[1]))
seen = set()
errors = []
def check(what, got, want):
    if got != want:
        errors.append('%s: got %r, want %r' % (what, got, want))
def addrs(pairs):
    return ';'.join(n.encode('utf-8', 'surrogateescape').hex() + '|' + a for n, a in pairs)
parts = {}
for line in open(sys.argv[2], encoding='utf-8', errors='surrogateescape'):
    f = line.rstrip('\n').split('\t')
    e = expect.get(f[1])
    if e is None:
        errors.append('unknown message %r' % f[1]); continue
    seen.add(f[1])
    if f[0] == 'ENV':
        check(f[1] + ' date', int(f[2]), e['date'])
        check(f[1] + ' subject', bytes.fromhex(f[3]), e['subject_header'].encode('utf-8', 'surrogateescape'))
        check(f[1] + ' from', f[4], addrs(e['from']))
        check(f[1] + ' to', f[5], addrs(e['to']))
        check(f[1] + ' cc', f[6], addrs(e['cc']))
    elif f[0] == 'PART':
        parts.setdefault(f[1], []).append(f[2:])
    elif f[0] == 'MSG':
        check(f[1] + ' subject header', bytes.fromhex(f[2]), e['subject_header'].encode('utf-8', 'surrogateescape'))
        if 'body' in e:
            got = bytes.fromhex(f[3]).decode('utf-8', 'replace').replace('\r\n', '\n').rstrip('\n')
            check(f[1] + ' body', got, e['body'].replace('\r\n', '\n').rstrip('\n'))
    elif f[0] == 'RAW':
        check(f[1] + ' stored form', f[2], '1')
for msgid, got in parts.items():
    want = expect[msgid]['parts']
    check(msgid + ' part count', len(got), len(want))
    for g, w in zip(got, want):
        number, btype, subtype, size, parent, decoded = g
        where = '%s part %r' % (msgid, w['number'])
        check(where + ' number', number, w['number'])
        check(where + ' parent', int(parent), w['parent'])
        if w['number'] == '' or w['type'] in ('mixed', 'alternative', 'related'):
            check(where + ' type', btype.lower(), w['type'])
            continue
        check(where + ' type', (btype + '/' + subtype).lower(), w['type'] + '/' + w['subtype'])
        if w['type'] != 'message':
            check(where + ' size', int(size), w['size'])
            check(where + ' bytes', decoded, w['decoded'])
check('messages seen', len(seen), len(expect))
print('\n'.join(errors[:40]))
)PY";

// Writes what the client reads into one tab-separated dump, with rows tagged ENV, PART, RAW and
// MSG, and lets the Python script judge it against expect.json. Row layout here and field indexes
// there must change together.
TEST(IMAP4FetchDovecot, FiftyMessagesAsPythonReadsThem) {
  PxProtocolsPackage::Startup();
  DovecotPeer& peer = DovecotPeer::Get();
  // A different account from the one the other IMAP test uses, emptied first so that exactly the
  // 50 fixture messages are in it.
  const DovecotPeer::User user = DovecotPeer::Users()[1];
  peer.Empty(user.Name);
  PxTest::TempDir dir;
  // The script fills the directory with the message files and with expect.json, which is read at
  // the end.
  PxTest::ProcessResult made =
      PxTest::RunProcess({"/usr/bin/python3", std::string(PRAXO_TEST_SOURCE_DIR) +
                                                  "/mail/imap4_fetch_fixture.py",
                          dir.Path()});
  ASSERT_EQ(made.ExitCode, 0) << made.Err;
  std::map<std::string, std::string> files;  // Message-ID -> bytes
  for (int i = 0; i < 50; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "msg%02d.eml", i);
    const std::string data = PxTest::ReadFile(dir.File(name));
    peer.Deliver(user.Name, data);
    // Keyed by Message-ID, so a message read from the server is matched with its file whatever its
    // sequence number.
    files["<fixture." + std::to_string(i) + "@example.org>"] = data;
  }

  TPxIMAP4 imap;
  imap.SetHost("127.0.0.1");
  imap.SetPort(peer.ImapPort());
  imap.SetReadTimeout(20000);
  imap.SetUsername(user.Name);
  imap.SetPassword(user.Password);
  ASSERT_TRUE(imap.Connect(true));
  ASSERT_TRUE(imap.SelectMailBox("INBOX"));
  ASSERT_EQ(imap.MailBox().TotalMsgs(), 50u);

  std::string dump;
  // One slot more than there are messages, so that ids can be indexed by sequence number from 1;
  // slot 0 stays empty.
  std::vector<std::string> ids(51);
  for (int n = 1; n <= 50; ++n) {
    TPxMessage envelope;
    ASSERT_TRUE(imap.RetrieveEnvelope(n, envelope)) << n;
    const std::string id = envelope.MsgId();
    ids[n] = id;
    // The envelope's date is in local time, so it goes to UTC before becoming Unix seconds. The
    // comparison then does not depend on the machine's zone.
    const std::int64_t epoch = DateTimeToUnix(LocalTimeToUTCTime(envelope.Date()));
    dump += "ENV\t" + id + "\t" + std::to_string(epoch) + "\t" + Hex(envelope.Subject()) + "\t" +
            Addresses(envelope.FromList()) + "\t" + Addresses(envelope.Recipients()) + "\t" +
            Addresses(envelope.CCList()) + "\n";

    TPxImapMessageParts parts;
    ASSERT_TRUE(imap.RetrieveStructure(n, parts)) << n;
    for (int i = 0; i < parts.Count(); ++i) {
      const TPxImapMessagePart& p = *parts.Items(i);
      std::string decoded;
      // Parts without a subtype and message parts are not fetched and keep an empty last field.
      // The script checks no decoded bytes for multiparts or message parts either.
      if (!p.BodySubType.empty() && !TextIsSame(p.BodyType, "message")) {
        TStringStream stream;
        // The part's own transfer encoding is passed in so that the stream receives decoded bytes.
        // A failure is noted without ending the test, so the remaining parts are still compared.
        EXPECT_TRUE(imap.RetrievePartPeek(n, p.ImapPartNumber, &stream, p.ContentTransferEncoding))
            << id << " " << p.ImapPartNumber;
        decoded = stream.DataString();
      }
      dump += "PART\t" + id + "\t" + p.ImapPartNumber + "\t" + p.BodyType + "\t" +
              p.BodySubType + "\t" + std::to_string(p.Size) + "\t" +
              std::to_string(p.ParentPart) + "\t" + Hex(decoded) + "\n";
    }

    TStringStream stored;
    ASSERT_TRUE(imap.RetrieveNoDecodeToStreamPeek(n, stored));
    // The bytes are compared here, and just 1 or 0 goes into the dump; the script reports anything
    // but 1.
    dump += "RAW\t" + id + "\t" + (Unstuff(stored.DataString()) == files[id] ? "1" : "0") + "\n";
  }

  TPxMessageCollection messages;
  ASSERT_TRUE(imap.RetrieveAllMsgs(&messages));
  ASSERT_EQ(messages.Count(), 50);
  for (int i = 0; i < 50; ++i) {
    TPxMessage& m = messages.GetPxMessage(i);
    // The collection counts from 0 and sequence numbers from 1, so entry 0 must be message 1.
    EXPECT_EQ(m.MsgId(), ids[i + 1]);
    dump += "MSG\t" + ids[i + 1] + "\t" + Hex(m.Headers().Values("Subject")) + "\t" +
            Hex(m.Body().Text()) + "\n";
  }
  PxTest::WriteFile(dir.File("dump.txt"), dump);
  PxTest::ProcessResult compared =
      PxTest::RunPython(Compare, {dir.File("expect.json"), dir.File("dump.txt")});
  ASSERT_EQ(compared.ExitCode, 0) << compared.Err;
  // With no differences the script joins an empty list and prints a bare newline. Otherwise the
  // output holds up to 40 of the differences found.
  EXPECT_EQ(compared.Out, "\n") << compared.Out;

  // SEARCH for the raw 8-bit subject goes as a literal ({7+} to dovecot's LITERAL+) and for a
  // sender as a quoted string; imaplib's numbers are the same.
  TPxIMAP4SearchRec subject;
  subject.SearchKey = TPxIMAP4SearchKey::skSubject;
  subject.Text = "Grüße";
  ASSERT_TRUE(imap.SearchMailBox({subject}));
  // Copied, because the next search replaces the client's result. The literal's 7 is the UTF-8
  // length of Grüße: three plain letters and two of two bytes each.
  const TUInt32Array bySubject = imap.MailBox().SearchResult;
  TPxIMAP4SearchRec from;
  from.SearchKey = TPxIMAP4SearchKey::skFrom;
  from.Text = "user3.0";
  ASSERT_TRUE(imap.SearchMailBox({from}));
  const TUInt32Array byFrom = imap.MailBox().SearchResult;
  imap.Disconnect();
  // Numbers separated by single spaces, the way imaplib hands back the SEARCH reply.
  auto joined = [](const TUInt32Array& numbers) {
    std::string out;
    for (std::uint32_t n : numbers) out += (out.empty() ? "" : " ") + std::to_string(n);
    return out;
  };
  // Without this, two empty results would agree and the comparison below would prove nothing.
  EXPECT_FALSE(bySubject.empty());
  // imaplib sends m.literal at the end of the next command and then clears it, so the word follows
  // SUBJECT in the first search and is absent from the second. The mailbox is opened read-only,
  // leaving its flags alone.
  PxTest::ProcessResult lib = PxTest::RunPython(
      "import imaplib, sys\n"
      "m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))\n"
      "m.login(sys.argv[2], sys.argv[3])\n"
      "m.select('INBOX', readonly=True)\n"
      "m.literal = 'Grüße'.encode('utf-8')\n"
      "print(m.search('UTF-8', 'SUBJECT')[1][0].decode())\n"
      "print(m.search(None, 'FROM', '\"user3.0\"')[1][0].decode())\n"
      "m.logout()\n",
      {std::to_string(peer.ImapPort()), user.Name, user.Password});
  ASSERT_EQ(lib.ExitCode, 0) << lib.Err;
  EXPECT_EQ(lib.Out, joined(bySubject) + "\n" + joined(byFrom) + "\n");
}

}  // namespace
