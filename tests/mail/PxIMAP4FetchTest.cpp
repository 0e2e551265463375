// The IMAP4 client's FETCH and SEARCH side: the FETCH line parser, envelopes and body structures
// read as the server wrote them (quotes, parentheses and literals inside strings, NIL in any
// case, nesting bounded), the single-item fetches, texts, parts and messages against scripted
// servers (literals by exact count, streamed into streams, bounded in memory), hostile
// responses, and the search lines with their literal forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PxDialogPeer.h"
#include "PxTestProcess.h"
#include "Protocols/mail/PxIMAP4.h"
#include "Protocols/mail/PxIMAP4Parts.h"
#include "Protocols/message/PxAttachmentMemory.h"
#include "Protocols/message/PxMessageCollection.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "core/PxExceptionCore.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"
#include "system/PxException.h"

namespace {

using namespace Praxo;
using PxTest::DialogPeer;
using PxTest::DialogStep;
using Steps = std::vector<DialogStep>;
using F = TPxMessageFlags;
using K = TPxIMAP4SearchKey;

/// A client in the selected state (INBOX of three messages) on a dialogue; the test's own steps
/// start at tag C2.
struct Selected {
  // Connects and selects before the test's own steps run. CAPABILITY takes tag C1 and SELECT takes
  // C2, so the first command a test causes is C3. The PREAUTH greeting lets the session start
  // authenticated, which is why no login step is scripted. A failed select is reported with EXPECT
  // because gtest's ASSERT macros return from the function and cannot be used in a constructor.
  explicit Selected(Steps steps, const char* caps = nullptr) : Peer(Make(std::move(steps), caps)) {
    PxProtocolsPackage::Startup();
    Imap.SetHost("127.0.0.1");
    Imap.SetPort(Peer.Port());
    Imap.SetReadTimeout(5000);
    Imap.SetMilliSecsToWaitToClearBuffer(0);
    Imap.Connect(false);
    EXPECT_TRUE(Imap.SelectMailBox("INBOX"));
  }
  // Puts the greeting and the two setup answers in front of the test's steps. The text in caps is
  // appended straight after "IMAP4rev1", so it has to begin with a space, as " LITERAL+" does;
  // null leaves the capability line with IMAP4rev1 alone.
  static Steps Make(Steps steps, const char* caps) {
    Steps all{{"", "* PREAUTH ready\r\n"},
              {"C1 CAPABILITY", std::string("* CAPABILITY IMAP4rev1") + (caps ? caps : "") +
                                    "\r\nC1 OK done\r\n"},
              {"C2 SELECT \"INBOX\"", "* 3 EXISTS\r\nC2 OK [READ-WRITE] done\r\n"}};
    all.insert(all.end(), steps.begin(), steps.end());
    return all;
  }
  // Ends the dialogue and reports what the peer recorded. The client disconnects before Join so
  // that the peer is not left waiting for another command, and Error is read after Join, when the
  // peer has finished. The check for a peer error sits here, so a test that does not call this
  // leaves the script's outcome unchecked.
  std::vector<std::string> Commands() {
    Imap.Disconnect(false);
    Peer.Join();
    EXPECT_EQ(Peer.Error(), "");
    return Peer.Commands();
  }
  // Declared before Imap because members are initialised in declaration order: the constructor
  // asks the peer for its port before it connects the client. Destruction runs the other way, so
  // the client goes first.
  DialogPeer Peer;
  TPxIMAP4 Imap;
};

// Fills in the key and the text; keys that work on a date, a size or a header name need Date, Size
// or FieldName set on the returned record, as the lambdas in the search test do.
TPxIMAP4SearchRec Crit(K key, std::string text = {}) {
  TPxIMAP4SearchRec rec;
  rec.SearchKey = key;
  rec.Text = std::move(text);
  return rec;
}

// Builds an IMAP literal: the count in braces, a line end, then the raw bytes. The count is in
// bytes, not characters, so "Müller" in UTF-8 gives {7} for its six letters.
std::string Literal(const std::string& bytes) {
  return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes;
}

// ---- the FETCH line parser

TEST(PxIMAP4Parts, ParseLastCmdResultCases) {
  // One record serves all the calls, so the expectations also show that a parse clears the
  // previous result: UID is empty for the labels line although an earlier line had set it to 9.
  TPxIMAPLineStruct ls;
  const std::string line = "* 12 FETCH (UID 4827 FLAGS (\\Seen \\Answered) RFC822.SIZE 4420)";
  // The list names the items the caller accepts as the line's function and value. UID and FLAGS go
  // to fields of their own, whatever their position in the line. An empty list, as used further
  // down, accepts the item that is there.
  ASSERT_TRUE(PxIMAP4Parts::ParseLastCmdResult(ls, line, "FETCH", {"RFC822.SIZE"}));
  EXPECT_TRUE(ls.HasStar);
  EXPECT_EQ(ls.MessageNumber, "12");
  EXPECT_EQ(ls.UID, "4827");
  EXPECT_TRUE(ls.Flags.Contains(F::mfSeen));
  EXPECT_TRUE(ls.Flags.Contains(F::mfAnswered));
  EXPECT_FALSE(ls.Flags.Contains(F::mfDeleted));
  EXPECT_EQ(ls.FlagsStr, "\\Seen \\Answered");
  EXPECT_EQ(ls.IMAPFunction, "RFC822.SIZE");
  EXPECT_EQ(ls.IMAPValue, "4420");
  EXPECT_TRUE(ls.Complete);
  EXPECT_FALSE(PxIMAP4Parts::ParseLastCmdResult(ls, line, "FETCH", {"BODYSTRUCTURE"}));

  // A line that ends in a literal marker is only the start of the response. Complete stays false
  // and ByteCount says how many bytes, here 2014, have to be read from the connection before the
  // rest of the line follows.
  ASSERT_TRUE(PxIMAP4Parts::ParseLastCmdResult(ls, "* 3 FETCH (UID 9 BODY[TEXT] {2014}", "FETCH", {}));
  EXPECT_FALSE(ls.Complete);
  EXPECT_EQ(ls.ByteCount, 2014);
  EXPECT_EQ(ls.IMAPFunction, "BODY[TEXT]");
  EXPECT_EQ(ls.UID, "9");

  // NIL is handed on as the text "NIL", and a ByteCount of -1 tells the caller that no literal
  // follows, which differs from a literal of zero bytes.
  ASSERT_TRUE(PxIMAP4Parts::ParseLastCmdResult(ls, "* 5 FETCH (BODY[TEXT] NIL)", "FETCH",
                                               {"BODY[TEXT]"}));
  EXPECT_EQ(ls.IMAPValue, "NIL");
  EXPECT_EQ(ls.ByteCount, -1);
  // Another response name and a FETCH without its parenthesised list are both refused by the
  // return value, not by an exception.
  EXPECT_FALSE(PxIMAP4Parts::ParseLastCmdResult(ls, "* 5 EXPUNGE", "FETCH", {}));
  EXPECT_FALSE(PxIMAP4Parts::ParseLastCmdResult(ls, "* 5 FETCH", "FETCH", {}));
  // Labels are decoded from modified UTF-7; a word without a value is ignored.
  ASSERT_TRUE(PxIMAP4Parts::ParseLastCmdResult(
      ls, "* 1 FETCH (X-GM-LABELS (\\Inbox Entw&APw-rfe) UID)", "FETCH", {"X-GM-LABELS"}));
  // In modified UTF-7 the run between "&" and "-" is base64 of UTF-16: "APw" gives the bytes 00
  // FC, which is U+00FC, the letter ü.
  EXPECT_EQ(ls.GmailLabels, "\\Inbox Entwürfe");
  EXPECT_EQ(ls.UID, "");

  // Reads the tail of a line that a literal had interrupted. Unlike the full parse it adds to the
  // record, so a tail without a UID or flags leaves the earlier ones standing; the closing
  // parenthesis belongs to the FETCH list and is not part of a value.
  PxIMAP4Parts::ParseLastCmdResultButAppendInfo(ls, " UID 5 FLAGS (\\Seen))");
  EXPECT_EQ(ls.UID, "5");
  EXPECT_TRUE(ls.Flags.Contains(F::mfSeen));
  PxIMAP4Parts::ParseLastCmdResultButAppendInfo(ls, "FLAGS");  // no value: nothing happens
  EXPECT_EQ(ls.UID, "5");
}

// ---- envelopes

TEST(PxIMAP4Parts, EnvelopeFields) {
  // The envelope is passed without its outer parentheses. Its ten fields are positional: date,
  // subject, from, sender, reply-to, to, cc, bcc, in-reply-to, message id. An address is a list of
  // name, source route, mailbox and host, so one field read wrongly would shift all that come
  // after it.
  TPxMessage m;
  PxIMAP4Parts::ParseEnvelopeResult(
      m,
      "\"Wed, 17 Jul 1996 02:23:25 -0700\" \"IMAP4rev1 WG mtg summary\" "
      "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) "
      "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) "
      "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) "
      "((NIL NIL \"imap\" \"cac.washington.edu\")) "
      "((NIL NIL \"minutes\" \"CNRI.Reston.VA.US\")(\"John Klensin\" NIL \"KLENSIN\" \"MIT.EDU\")) "
      "NIL NIL \"<B27397-0100000@cac.washington.edu>\"");
  EXPECT_NE(m.Date(), 0);
  EXPECT_EQ(m.Subject(), "IMAP4rev1 WG mtg summary");
  ASSERT_EQ(m.FromList().Count(), 1);
  EXPECT_EQ(m.FromList().Items(0)->Name(), "Terry Gray");
  // The address is joined from the third and fourth strings of the list, "gray" and
  // "cac.washington.edu", with "@" between them.
  EXPECT_EQ(m.FromList().Items(0)->Address(), "gray@cac.washington.edu");
  EXPECT_EQ(m.Sender().Address(), "gray@cac.washington.edu");
  EXPECT_EQ(m.ReplyTo().Count(), 1);
  EXPECT_EQ(m.Recipients().Count(), 1);
  ASSERT_EQ(m.CCList().Count(), 2);
  EXPECT_EQ(m.CCList().Items(1)->Name(), "John Klensin");
  EXPECT_EQ(m.BccList().Count(), 0);
  EXPECT_EQ(m.MsgId(), "<B27397-0100000@cac.washington.edu>");

  // NIL date and subject; a group start (host NIL) keeps the bare mailbox; a source route
  // does not replace the name; nil in lower case is NIL.
  PxIMAP4Parts::ParseEnvelopeResult(
      m, "nil NIL ((\"A\" \"@route\" \"a\" \"x.org\")) NIL NIL "
         "((NIL NIL \"undisclosed-recipients\" NIL)(NIL NIL NIL NIL)) NIL NIL NIL NIL");
  // The message still holds the first envelope here, so NIL has to overwrite the old date, subject
  // and message id and not merely skip them.
  EXPECT_EQ(m.Date(), 0);
  EXPECT_EQ(m.Subject(), "");
  EXPECT_EQ(m.FromList().Items(0)->Name(), "A");
  // A lower bound, because the second entry, four NILs, marks the end of a group; whether it
  // counts as a recipient is left open.
  ASSERT_GE(m.Recipients().Count(), 1);
  EXPECT_EQ(m.Recipients().Items(0)->Name(), "");
  EXPECT_EQ(m.Recipients().Items(0)->Address(), "undisclosed-recipients");
  EXPECT_EQ(m.MsgId(), "");
}

TEST(PxIMAP4Parts, EnvelopeStringsKeepTheirBoundaries) {
  // Quotes, parentheses and backslashes inside strings, and literals (as dovecot sends names
  // with quotes or 8-bit text), leave every later field in its place.
  TPxMessage m;
  PxIMAP4Parts::ParseEnvelopeResult(
      m, "NIL " + Literal("say \"hi\" (now)") +
             " ((\"O\\\"Brien \\\\ (Jr)\" NIL \"ob\" \"x.org\")) NIL NIL ((" +
             Literal("M\xc3\xbcller") + " NIL \"m\" \"y.org\")) NIL NIL NIL \"<id@x>\"");
  EXPECT_EQ(m.Subject(), "say \"hi\" (now)");
  ASSERT_EQ(m.FromList().Count(), 1);
  EXPECT_EQ(m.FromList().Items(0)->Name(), "O\"Brien \\ (Jr)");
  EXPECT_EQ(m.FromList().Items(0)->Address(), "ob@x.org");
  ASSERT_EQ(m.Recipients().Count(), 1);
  EXPECT_EQ(m.Recipients().Items(0)->Name(), "M\xc3\xbcller");
  EXPECT_EQ(m.Recipients().Items(0)->Address(), "m@y.org");
  EXPECT_EQ(m.MsgId(), "<id@x>");
}

TEST(PxIMAP4Parts, HostileEnvelopesAndStructuresRaiseOrStayEmpty) {
  TPxMessage m;
  const std::string deep(10000, '(');
  // In turn: a string that is never closed, a list that is never closed, closing parentheses with
  // no opening ones, nesting far past the bound, and a literal that announces 99 bytes but has
  // five. The deep case is balanced, so it cannot be turned down for its parenthesis count.
  for (const std::string& bad : {std::string("NIL \"open"), std::string("NIL ((\"a\" NIL"),
                                 std::string("NIL NIL ))"), deep + "\"x\"" + std::string(10000, ')'),
                                 std::string("NIL {99}\r\nshort")})
    EXPECT_THROW(PxIMAP4Parts::ParseEnvelopeResult(m, bad), EPxReplyIMAP4Error) << bad.substr(0, 20);
  // NIL or a string where an address list belongs gives an empty list.
  PxIMAP4Parts::ParseEnvelopeResult(m, "NIL NIL NIL \"x\" (NIL) NIL NIL NIL NIL NIL");
  // The from field is NIL, the sender a plain string, and the reply-to a list whose member is NIL
  // where an address belongs. None of them raises.
  EXPECT_EQ(m.FromList().Count(), 0);
  EXPECT_EQ(m.ReplyTo().Count(), 0);
  TPxImapMessageParts parts;
  EXPECT_THROW(PxIMAP4Parts::ParseBodyStructureResult(deep, nullptr, &parts), EPxReplyIMAP4Error);
  // The seventh field is the size in octets. "12x" must raise and not be read as 12.
  EXPECT_THROW(PxIMAP4Parts::ParseBodyStructureResult(
                   "\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 12x 1", nullptr, &parts),
               EPxReplyIMAP4Error);
  // Nesting up to the bound is read.
  std::string nested = "\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1";
  // Every pass wraps the text in one more multipart, and each wrapper is a part of its own. With a
  // bound of 3, two passes would give two containers and one text, three parts in all, which is
  // why the count equals the bound.
  for (int i = 0; i < PxIMAP4Parts::MaxNesting - 1; ++i) nested = "(" + nested + ") \"mixed\"";
  TPxImapMessageParts ok;
  PxIMAP4Parts::ParseBodyStructureResult(nested, nullptr, &ok);
  EXPECT_EQ(ok.Count(), PxIMAP4Parts::MaxNesting);
}

// ---- body structures

TEST(PxIMAP4Parts, BodyStructures) {
  TPxImapMessageParts single;
  PxIMAP4Parts::ParseBodyStructureResult(
      "\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3028 92", nullptr, &single);
  ASSERT_EQ(single.Count(), 1);
  // A body that is not a multipart is numbered "1", has no parent (-1) and is marked as plain
  // text. In the multipart case further down the root has an empty number and all parts are marked
  // MIME.
  const TPxImapMessagePart& s = *single.Items(0);
  EXPECT_EQ(s.ImapPartNumber, "1");
  EXPECT_EQ(s.Encoding, TPxMessageEncoding::mePlainText);
  EXPECT_EQ(s.ParentPart, -1);
  EXPECT_EQ(s.BodyType, "TEXT");
  EXPECT_EQ(s.BodySubType, "PLAIN");
  EXPECT_EQ(s.CharSet, "US-ASCII");
  EXPECT_EQ(s.Size, 3028);

  // multipart/mixed of a multipart/alternative, a PDF with an encoded name, and a NIL size.
  const std::string mixed =
      "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL \"QUOTED-PRINTABLE\" 10 1 NIL NIL NIL)"
      "(\"TEXT\" \"HTML\" (\"CHARSET\" \"UTF-8\") NIL NIL \"BASE64\" 20 1 NIL NIL NIL) "
      "\"ALTERNATIVE\" (\"BOUNDARY\" \"b2\") NIL NIL)"
      "(\"APPLICATION\" \"PDF\" (\"NAME\" \"=?UTF-8?Q?r=C3=A9sum=C3=A9.pdf?=\") NIL NIL \"BASE64\" "
      "NIL NIL (\"attachment\" (\"FILENAME\" \"a.pdf\")) NIL)"
      "(\"APPLICATION\" \"MAC-BINHEX40\" NIL NIL NIL \"7BIT\" 5 NIL (\"attachment\" "
      "(\"FILENAME\" \"b (1).hqx\")) NIL) \"MIXED\" (\"BOUNDARY\" \"b1\") NIL NIL";
  TPxImapMessageParts parts;
  PxIMAP4Parts::ParseBodyStructureResult(mixed, nullptr, &parts);
  struct Row {
    const char* Number;
    const char* Type;
    int Parent;
    std::int64_t Size;
    const char* FileName;
  };
  // Parts are listed depth first, a container before its children. Parent is an index into this
  // list, not a part number: 1.1 and 1.2 have parent 1, the position of the alternative container.
  // Containers carry their lower-cased subtype as type and size 0, and a NIL size also reads as 0.
  // The PDF takes its name from the decoded NAME parameter and not from FILENAME "a.pdf"; the last
  // part has no NAME, so FILENAME is used.
  const Row rows[] = {{"", "mixed", -1, 0, ""},         {"1", "alternative", 0, 0, ""},
                      {"1.1", "TEXT", 1, 10, ""},       {"1.2", "TEXT", 1, 20, ""},
                      {"2", "APPLICATION", 0, 0, "résumé.pdf"}, {"3", "APPLICATION", 0, 5, "b (1).hqx"}};
  ASSERT_EQ(parts.Count(), 6);
  for (int i = 0; i < 6; ++i) {
    const TPxImapMessagePart& p = *parts.Items(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(p.ImapPartNumber, rows[i].Number);
    EXPECT_EQ(p.BodyType, rows[i].Type);
    EXPECT_EQ(p.ParentPart, rows[i].Parent);
    EXPECT_EQ(p.Size, rows[i].Size);
    EXPECT_EQ(p.FileName, rows[i].FileName);
    EXPECT_EQ(p.Encoding, TPxMessageEncoding::meMIME);
  }
  EXPECT_EQ(parts.Items(2)->ContentTransferEncoding, "QUOTED-PRINTABLE");
  EXPECT_EQ(parts.Items(4)->Description, "\"attachment\"");
  // The server sent "7BIT", but the subtype MAC-BINHEX40 decides the transfer encoding here.
  EXPECT_EQ(parts.Items(5)->ContentTransferEncoding, "binhex40");

  // The same into message parts: containers without content type, parameters as equates.
  TPxMessage message;
  // The second and third arguments are alternative targets, and the one not wanted is null. The
  // order of the parts is the same, so the parent indexes match those of the rows above.
  PxIMAP4Parts::ParseBodyStructureResult(mixed, &message.MessageParts(), nullptr);
  ASSERT_EQ(message.MessageParts().Count(), 6);
  EXPECT_EQ(message.MessageParts().Items(2)->ParentPart(), 1);
  EXPECT_TRUE(message.MessageParts().Items(2)->ContentType().starts_with("TEXT/PLAIN"));
  EXPECT_EQ(message.MessageParts().Items(2)->CharSet(), "UTF-8");
  EXPECT_EQ(message.MessageParts().Items(4)->FileName(), "résumé.pdf");
}

TEST(PxIMAP4Parts, StructureTextRoutines) {
  // Each name and value pair becomes one equate with a leading "; ", so the result can be appended
  // directly to a type such as TEXT/PLAIN. Three strings do not form pairs and give an empty
  // result, as NIL does.
  EXPECT_EQ(PxIMAP4Parts::ParseBodyStructureSectionAsEquates(
                "\"CHARSET\" \"UTF-8\" \"FORMAT\" \"flowed\""),
            "; CHARSET=\"UTF-8\"; FORMAT=\"flowed\"");
  EXPECT_EQ(PxIMAP4Parts::ParseBodyStructureSectionAsEquates("\"a\" \"b\" \"c\""), "");
  EXPECT_EQ(PxIMAP4Parts::ParseBodyStructureSectionAsEquates("NIL"), "");
  // Leading blanks are skipped, and a string without its closing quote runs to the end of the
  // text. The flag decides whether the quotes are removed; a word without quotes ends at the next
  // blank.
  EXPECT_EQ(PxIMAP4Parts::GetNextQuotedParam("   \"abc def", true), "abc def");
  EXPECT_EQ(PxIMAP4Parts::GetNextQuotedParam("  \"a b\" c", false), "\"a b\"");
  EXPECT_EQ(PxIMAP4Parts::GetNextQuotedParam("word rest", true), "word");
  EXPECT_EQ(PxIMAP4Parts::GetNextWord("  one two "), "one");
  // A word counts only when a blank follows it, so the last word of a text gives an empty result.
  EXPECT_EQ(PxIMAP4Parts::GetNextWord("one"), "");
  TStringList tokens;
  // Splits at the top level only: the list stays one token, without its outer parentheses but with
  // the quotes inside it. NIL and numbers are kept as text, while the bare word x and the unclosed
  // string at the end yield no token, which leaves four.
  PxIMAP4Parts::ParseIntoParts("\"TEXT\" (\"A\" \"b\\\"c\") NIL 123 x \"open", tokens);
  ASSERT_EQ(tokens.Count(), 4);
  EXPECT_EQ(tokens[0], "TEXT");
  EXPECT_EQ(tokens[1], "\"A\" \"b\"c\"");
  EXPECT_EQ(tokens[2], "NIL");
  EXPECT_EQ(tokens[3], "123");
}

TEST(PxIMAP4Parts, SearchResultUsesTheFirstLineOnly) {
  TPxMailBox box;
  TStringList lines;
  lines.Add("SEARCH 2 84 882");
  lines.Add("SEARCH 900");
  PxIMAP4Parts::ParseSearchResult(box, lines);
  // The numbers replace what the mailbox held, as the second parse shows: it leaves {5} and
  // nothing of these three.
  EXPECT_EQ(box.SearchResult, (TUInt32Array{2, 84, 882}));
  lines.Clear();
  // The keyword matches in any case, and reading stops at the parenthesis, so the 9 of the MODSEQ
  // value is not taken for a message number.
  lines.Add("search 5 (MODSEQ 9)");
  PxIMAP4Parts::ParseSearchResult(box, lines);
  EXPECT_EQ(box.SearchResult, (TUInt32Array{5}));
}

// ---- single items

TEST(TPxIMAP4Fetch, SingleItems) {
  // The tags count upwards with each command sent, so the calls below must keep the order of these
  // steps; a call added in the middle shifts all later tags.
  Selected s({{"C3 FETCH 3 (UID)", "* 3 FETCH (UID 77)\r\nC3 OK done\r\n"},
              {"C4 FETCH 1 (RFC822.SIZE)", "C4 NO no such message\r\n"},
              {"C5 UID FETCH 9 (RFC822.SIZE)", "* 2 FETCH (UID 9 RFC822.SIZE 1234)\r\nC5 OK done\r\n"},
              {"C6 FETCH 2 (FLAGS)", "* 2 FETCH (FLAGS (\\Seen $Junk))\r\nC6 OK done\r\n"},
              {"C7 FETCH 2 (X-GM-LABELS)",
               "* 2 FETCH (X-GM-LABELS (\\Inbox Entw&APw-rfe))\r\nC7 OK done\r\n"},
              {"C8 FETCH 1:* (RFC822.SIZE)",
               "* 1 FETCH (RFC822.SIZE 10)\r\n* 2 FETCH (RFC822.SIZE 20)\r\n"
               "* 3 FETCH (RFC822.SIZE 30)\r\nC8 OK done\r\n"},
              {"C9 FETCH 1:* (RFC822.SIZE)",
               "* 1 FETCH (RFC822.SIZE 10)\r\n* 2 FETCH (RFC822.SIZE 20)\r\nC9 OK done\r\n"},
              {"C10 STORE 1,3 +FLAGS.SILENT (\\Deleted)", "C10 OK done\r\n"},
              {"C11 UID STORE 7 +FLAGS.SILENT (\\Deleted)", "C11 OK done\r\n"}});
  std::string uid;
  EXPECT_TRUE(s.Imap.GetUID(3, uid));
  EXPECT_EQ(uid, "77");
  // A refused size fetch gives -1, which cannot be confused with a message of zero bytes.
  EXPECT_EQ(s.Imap.RetrieveMsgSize(1), -1);
  // The response line starts with sequence number 2 although UID 9 was asked for. In UID mode the
  // number after the star is not the one requested.
  EXPECT_EQ(s.Imap.UIDRetrieveMsgSize("9"), 1234);
  EXPECT_TRUE(s.Imap.CheckMsgSeen(2));
  std::string labels;
  EXPECT_TRUE(s.Imap.RetrieveValue(2, "X-GM-LABELS", labels));
  EXPECT_EQ(labels, "\\Inbox Entwürfe");
  // The sizes of the three messages announced by EXISTS are added up: 10 + 20 + 30 = 60. The
  // second call gets two lines and returns -1, not the partial sum of 30.
  EXPECT_EQ(s.Imap.RetrieveMailBoxSize(), 60);
  EXPECT_EQ(s.Imap.RetrieveMailBoxSize(), -1);  // fewer sizes than messages
  EXPECT_TRUE(s.Imap.DeleteMsgs({1, 3}));
  EXPECT_TRUE(s.Imap.UIDDeleteMsg("7"));
  // Zero is no message number, and 4294967296 is 2 to the power of 32, one more than a 32-bit UID
  // can hold. Both raise before a command is sent, so the script has no step for them.
  EXPECT_THROW(s.Imap.GetUID(0, uid), EPxNumberInvalid);
  EXPECT_THROW(s.Imap.UIDRetrieveMsgSize("4294967296"), EPxNumberInvalid);
  s.Commands();
}

TEST(TPxIMAP4Fetch, EnvelopesWithLiteralsAndAllEnvelopes) {
  // Twenty bytes, sent as {20}. The literal splits the ENVELOPE response over two lines, and the
  // client has to join them again before the envelope can be parsed.
  const std::string subject = "a \"quoted\" (subject)";
  Selected s({{"C3 FETCH 1 (ENVELOPE)",
               "* 1 FETCH (ENVELOPE (NIL " + Literal(subject) +
                   " ((\"Ann\" NIL \"ann\" \"x.org\")) NIL NIL NIL NIL NIL NIL \"<1@x>\"))\r\n"
                   "C3 OK done\r\n"},
              {"C4 UID FETCH 1:* (ENVELOPE FLAGS)",
               "* 1 FETCH (UID 5 FLAGS (\\Seen) ENVELOPE (NIL \"one\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n"
               "* 2 FETCH (FLAGS () UID 6 ENVELOPE (NIL \"two\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n"
               "* 3 FETCH (UID 7 ENVELOPE (NIL \"three\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n"
               "C4 OK done\r\n"},
              {"C5 FETCH 2 (ENVELOPE)", "* 2 FETCH (ENVELOPE (NIL \"x\" ((\"a\"))\r\nC5 OK done\r\n"}});
  TPxMessage m;
  ASSERT_TRUE(s.Imap.RetrieveEnvelope(1, m));
  EXPECT_EQ(m.Subject(), subject);
  ASSERT_EQ(m.FromList().Count(), 1);
  EXPECT_EQ(m.FromList().Items(0)->Address(), "ann@x.org");
  // Two messages are put in beforehand; the count of three afterwards shows that the fetch does
  // not append to them, which would give five.
  TPxMessageCollection messages;
  messages.Add();
  messages.Add();
  ASSERT_TRUE(s.Imap.UIDRetrieveAllEnvelopes(messages));
  ASSERT_EQ(messages.Count(), 3);
  EXPECT_EQ(messages.GetPxMessage(2).Subject(), "three");
  EXPECT_EQ(messages.GetPxMessage(0).UID(), "5");
  EXPECT_TRUE(messages.GetPxMessage(0).Flags().Contains(F::mfSeen));
  // The second response has the UID after the flags, the first one before them; both orders have
  // to be understood.
  EXPECT_EQ(messages.GetPxMessage(1).UID(), "6");
  // Unbalanced parentheses raise.
  EXPECT_THROW(s.Imap.RetrieveEnvelope(2, m), EPxReplyIMAP4Error);
  s.Commands();
}

// ---- texts, parts and messages

TEST(TPxIMAP4Fetch, TextsAndParts) {
  const std::string structure =
      "* 1 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL \"BASE64\" 8 1)"
      "(\"IMAGE\" \"PNG\" NIL NIL NIL \"BASE64\" 8) \"MIXED\"))\r\n";
  // The first literal counts 12 bytes: eight of base64, the line end and "ab". The parenthesis
  // after it belongs to the response and must not end up in the text.
  Selected s(
      {{"C3 FETCH 1 (BODY[TEXT])", "* 1 FETCH (BODY[TEXT] {12}\r\nw7xiZXI=\r\nab)\r\nC3 OK done\r\n"},
       {"C4 FETCH 1 (BODYSTRUCTURE)", structure + "C4 OK done\r\n"},
       {"C5 FETCH 1 (BODY[1])", "* 1 FETCH (BODY[1] {8}\r\nw7xiZXI=)\r\nC5 OK done\r\n"},
       {"C6 FETCH 2 (BODY.PEEK[TEXT])", "* 2 FETCH (BODY[TEXT] NIL)\r\nC6 OK done\r\n"},
       {"C7 FETCH 1 (BODY[2])", "* 1 FETCH (BODY[2] {8}\r\nAAECAwQF FLAGS (\\Seen))\r\nC7 OK done\r\n"},
       {"C8 FETCH 1 (BODY[2.HEADER])",
        "* 1 FETCH (BODY[2.HEADER] " + Literal("Content-Type: image/png\r\nX: y\r\n\r\n") +
            ")\r\nC8 OK done\r\n"},
       {"C9 FETCH 1 (BODY[2.HEADER])", "* 1 FETCH (BODY[2.HEADER] \"\")\r\nC9 NO gone\r\n"},
       {"C10 FETCH 1 (BODY[1.2])",
        "* 1 FETCH (BODY[1.2] " + Literal("a=3Db=\r\nc\r\n") + ")\r\nC10 OK done\r\n"}});
  std::string text;
  ASSERT_TRUE(s.Imap.RetrieveText(1, text));
  EXPECT_EQ(text, "w7xiZXI=\r\nab");  // undecoded, as 8-bit text
  // Takes two commands: C4 reads the structure to find the text part with its encoding and
  // character set, then C5 fetches that part. "w7xiZXI=" decodes to the bytes C3 BC 62 65 72,
  // which read as UTF-8 are "über".
  ASSERT_TRUE(s.Imap.RetrieveText2(1, text));
  EXPECT_EQ(text, "über");
  // A NIL body counts as a failure, and the text left from the previous call is cleared.
  EXPECT_FALSE(s.Imap.RetrieveTextPeek(2, text));
  EXPECT_EQ(text, "");
  TPxBytes buffer;
  std::int64_t length = -1;
  // The caller supplies the encoding, as this method sends no structure fetch. Eight base64
  // characters decode to six bytes, and length reports the decoded count. The FLAGS after the
  // literal lie outside the counted bytes.
  ASSERT_TRUE(s.Imap.RetrievePart(1, 2, buffer, length, "base64"));
  EXPECT_EQ(length, 6);
  EXPECT_EQ(buffer, (TPxBytes{0, 1, 2, 3, 4, 5}));
  TStringList headers;
  // The entry shows what happens to a list already filled: success replaces its contents, while
  // the refusal below leaves it as it was.
  headers.Add("kept");
  ASSERT_TRUE(s.Imap.RetrievePartHeader(1, "2", headers));
  ASSERT_GE(headers.Count(), 2);
  EXPECT_EQ(headers[0], "Content-Type: image/png");
  headers.Clear();
  headers.Add("kept");
  EXPECT_FALSE(s.Imap.RetrievePartHeader(1, "2", headers));
  EXPECT_EQ(headers.Count(), 1);
  TStringStream qp;
  // "=3D" becomes "=", and the "=" at the line end is a soft break that disappears together with
  // its line end, so b and c come to stand side by side.
  ASSERT_TRUE(s.Imap.RetrievePart(1, "1.2", &qp, "quoted-printable"));
  EXPECT_EQ(qp.DataString(), "a=bc\r\n");
  // An empty file name and a null stream return false, while an invalid part number raises. None
  // of these calls sends a command: the script ends at C10. The cast selects the stream overload,
  // which a bare nullptr would not settle.
  EXPECT_FALSE(s.Imap.RetrievePartToFile(1, "2", 0, "", "base64"));
  EXPECT_FALSE(s.Imap.RetrievePart(1, "2", static_cast<TStream*>(nullptr)));
  EXPECT_THROW(s.Imap.RetrievePart(1, 0, buffer, length), EPxNumberInvalid);
  EXPECT_THROW(s.Imap.RetrievePart(1, "1,2", buffer, length), EPxNumberInvalid);
  s.Commands();
}

TEST(TPxIMAP4Fetch, MessagesAndTheirTransmissionForm) {
  // One line begins with a dot and the last has no line end; these are the two places where the
  // transmission form differs from the bytes received.
  const std::string msg = "Subject: hi\r\nFrom: a@x.org\r\n\r\nline one\r\n.dot line\r\nlast";
  Selected s({{"C3 FETCH 3 (RFC822)",
               "* 3 FETCH (UID 17 RFC822 " + Literal(msg) + " FLAGS (\\Seen))\r\nC3 OK done\r\n"},
              {"C4 UID FETCH 17 (BODY.PEEK[])",
               "* 3 FETCH (BODY[] " + Literal(msg) + ")\r\nC4 OK done\r\n"},
              {"C5 FETCH 3 (BODY.PEEK[])", "* 3 FETCH (BODY[] " + Literal(msg) + ")\r\nC5 OK done\r\n"},
              {"C6 FETCH 3 (RFC822.HEADER)",
               "* 3 FETCH (RFC822.HEADER {13}\r\nSubject: hi\r\n UID 3)\r\nC6 OK done\r\n"},
              {"C7 FETCH 1 (RFC822)", "C7 NO gone\r\n"}});
  TPxMessage m;
  ASSERT_TRUE(s.Imap.Retrieve(3, m));
  EXPECT_EQ(m.Subject(), "hi");
  // The UID stands before the literal and the flags after it, so both the opening and the closing
  // part of the response are evaluated.
  EXPECT_EQ(m.UID(), "17");
  EXPECT_TRUE(m.Flags().Contains(F::mfSeen));
  ASSERT_TRUE(s.Imap.UIDRetrievePeek("17", m));
  EXPECT_EQ(m.UID(), "17");  // the server sent none: the requested one
  TStringStream stream;
  ASSERT_TRUE(s.Imap.RetrieveNoDecodeToStreamPeek(3, stream));
  // The leading dot is doubled, the last line gets the line end it lacked, and a line with a
  // single dot closes the message.
  EXPECT_EQ(stream.DataString(),
            "Subject: hi\r\nFrom: a@x.org\r\n\r\nline one\r\n..dot line\r\nlast\r\n.\r\n");
  ASSERT_TRUE(s.Imap.RetrieveHeader(3, m));
  EXPECT_EQ(m.Subject(), "hi");
  // The UID arrives after the 13 bytes of the header literal and replaces the 17 that the message
  // still held.
  EXPECT_EQ(m.UID(), "3");
  TPxMessageCollection messages;
  EXPECT_FALSE(s.Imap.RetrieveFirstMsgs(&messages, 10));  // the first message is refused
  // The entry for the refused message stays in the collection. The loop stops at the refusal, so
  // no fetch for a second message is sent, although ten were asked for.
  EXPECT_EQ(messages.Count(), 1);
  EXPECT_FALSE(s.Imap.RetrieveAllHeaders(nullptr));
  s.Commands();
}

TEST(TPxIMAP4Fetch, LargeLiteralsStreamWhileMemoryTargetsKeepTheBound) {
  const std::string big(300000, 'x');
  Selected s({{"C3 FETCH 1 (BODY[1])", "* 1 FETCH (BODY[1] " + Literal(big) + ")\r\nC3 OK done\r\n"},
              {"C4 FETCH 1 (BODY[1])", "* 1 FETCH (BODY[1] " + Literal(big) + ")\r\nC4 OK done\r\n"}});
  // The literal of 300000 bytes is three times this bound. A stream receives it in full, since its
  // bytes need not be held as a response in memory; the byte buffer is subject to the bound and
  // raises.
  s.Imap.SetMaxResponseSize(100000);
  TStringStream stream;
  ASSERT_TRUE(s.Imap.RetrievePart(1, "1", &stream));
  EXPECT_EQ(stream.DataString(), big);
  TPxBytes buffer;
  std::int64_t length = 0;
  EXPECT_THROW(s.Imap.RetrievePart(1, "1", buffer, length), EPxReplyIMAP4Error);
  // After the refusal the literal's bytes are still on their way and would be taken for response
  // lines, so the connection cannot be used further and is closed.
  EXPECT_FALSE(s.Imap.Connected());
  s.Peer.Join();
}

TEST(TPxIMAP4Fetch, HostileFetchResponses) {
  struct Case {
    const char* Name;
    std::string Reply;
  };
  const Case cases[] = {
      {"literal above the maximum", "* 1 FETCH (RFC822 {999999999})\r\n"},
      {"literal cut short", "* 1 FETCH (RFC822 {100}\r\nshort"},
      {"unbalanced structure", "* 1 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\")\r\nC3 OK done\r\n"},
      {"nested 10000 deep",
       "* 1 FETCH (BODYSTRUCTURE " + std::string(10000, '(') + std::string(10000, ')') +
           ")\r\nC3 OK done\r\n"},
      {"size no number",
       "* 1 FETCH (BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" zz 1))\r\nC3 OK done\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The reply decides which command the script expects and which method is called, so a new case
    // needs no further field.
    const bool structure = std::string(c.Reply).find("BODYSTRUCTURE") != std::string::npos;
    Selected s(Steps{{structure ? "C3 FETCH 1 (BODYSTRUCTURE)" : "C3 FETCH 1 (RFC822)", c.Reply}});
    // 1 << 20 is 1048576. The announced 999999999 bytes exceed it and must be refused on the count
    // alone, because no data follows. The 100 bytes of the next case are within it, so that read
    // starts and then meets the end of the connection.
    s.Imap.SetMaxResponseSize(1 << 20);
    // Lines of the deep structure are longer than the default line bound.
    s.Imap.IOHandler()->SetMaxLineLength(1 << 20);
    TPxImapMessageParts parts;
    TPxMessage m;
    // A false result and a reply error are both accepted; what must not happen is success. A
    // connection error is accepted for the literal cut short alone, since the peer stops there in
    // the middle of the data.
    try {
      const bool ok = structure ? s.Imap.RetrieveStructure(1, parts) : s.Imap.Retrieve(1, m);
      EXPECT_FALSE(ok);
    } catch (const EPxReplyIMAP4Error&) {
    } catch (const EPxConnClosedGracefully&) {
      EXPECT_STREQ(c.Name, "literal cut short");
    } catch (const EPxSocketError&) {
      EXPECT_STREQ(c.Name, "literal cut short");
    }
    s.Imap.Disconnect(false);
    s.Peer.Join();
  }
}

// ---- search

TEST(TPxIMAP4Search, CriteriaLines) {
  TDateTime march5 = EncodeDate(2021, 3, 5);
  // Dates are sent with a two-digit day and an upper-case month name. Text for FROM and HEADER is
  // quoted, while UID sets and keywords go out bare and so must not contain anything that would
  // end the word.
  Selected s({{"C3 SEARCH FROM \"smith\" SINCE 05-MAR-2021",
               "* SEARCH 2 84 882\r\n* SEARCH 900\r\nC3 OK done\r\n"},
              {"C4 UID SEARCH UID 1:100", "* SEARCH 7\r\nC4 OK done\r\n"},
              {"C5 SEARCH LARGER 10000 HEADER X-Spam \"yes\" UNKEYWORD $Junk NOT SEEN",
               "C5 NO refused\r\n"}});
  ASSERT_TRUE(s.Imap.SearchMailBox(
      {Crit(K::skFrom, "smith"), [&] { auto r = Crit(K::skSince); r.Date = march5; return r; }()}));
  EXPECT_EQ(s.Imap.MailBox().SearchResult, (TUInt32Array{2, 84, 882}));
  ASSERT_TRUE(s.Imap.UIDSearchMailBox({Crit(K::skUID, "1:100")}));
  EXPECT_EQ(s.Imap.MailBox().SearchResult, (TUInt32Array{7}));
  // Criteria are written in list order, and skNot is an entry of its own that applies to the one
  // after it, giving "NOT SEEN".
  EXPECT_FALSE(s.Imap.SearchMailBox({[] { auto r = Crit(K::skLarger); r.Size = 10000; return r; }(),
                                     [] { auto r = Crit(K::skHeader, "yes"); r.FieldName = "X-Spam"; return r; }(),
                                     Crit(K::skUnKeyWord, "$Junk"),
                                     Crit(K::skNot),
                                     Crit(K::skSeen)}));
  EXPECT_EQ(s.Imap.MailBox().SearchResult, (TUInt32Array{7}));  // untouched by a refusal
  // What would change the command raises before anything is written.
  for (const TPxIMAP4SearchRec& bad :
       {Crit(K::skSubject, "a\r\nC9 LOGOUT"),
        Crit(K::skKeyword, "a b"),
        [] { auto r = Crit(K::skHeader, "x"); r.FieldName = "X Y"; return r; }(),
        Crit(K::skUID, "1 OR 2"),
        Crit(K::skBody, std::string("a\0b", 3))})
    EXPECT_THROW(s.Imap.SearchMailBox({bad}), EPxIMAP4ArgumentError);
  // The script has no step after C5, so the bad criteria above must not reach the connection. The
  // first would otherwise have ended the line and started a second command, C9 LOGOUT.
  s.Commands();
}

TEST(TPxIMAP4Search, LiteralForms) {
  // Five letters but seven bytes in UTF-8, as ü and ß take two each; hence the {7} and {7+} in the
  // scripts below.
  const std::string gruesse = "Grüße";
  {
    // No continuation is awaited: the literal's bytes follow the marker line, then the line
    // ends.
    Selected s({{"C3 SEARCH CHARSET UTF-8 SUBJECT {7+}", ""},
                {gruesse, "* SEARCH 4\r\nC3 OK done\r\n"}},
               " LITERAL+");
    ASSERT_TRUE(s.Imap.SearchMailBox({Crit(K::skSubject, gruesse)}));
    EXPECT_EQ(s.Imap.MailBox().SearchResult, (TUInt32Array{4}));
    s.Commands();
  }
  {
    // Without LITERAL+ the client has to wait for the "+" line before it sends the bytes. The rest
    // of the command then follows the literal on the same line; plain ASCII text such as "x" stays
    // a quoted string.
    Selected s({{"C3 SEARCH CHARSET UTF-8 SUBJECT {7}", "+ go ahead\r\n"},
                {gruesse + " FROM \"x\"", "* SEARCH 1\r\nC3 OK done\r\n"}});
    ASSERT_TRUE(s.Imap.SearchMailBox({Crit(K::skSubject, gruesse),
                                      Crit(K::skFrom, "x")}));
    EXPECT_EQ(s.Imap.MailBox().SearchResult, (TUInt32Array{1}));
    s.Commands();
  }
  {
    // Each pass adds two bytes, so the loop ends at exactly 5000.
    std::string big;
    while (big.size() < 5000) big += "ü";
    // LITERAL- allows literals without waiting up to 4096 bytes. The 5000 bytes are above that and
    // use the waiting form, even though LITERAL+ is listed as well; the two bytes of the second
    // search go out as {2+} at once.
    Selected s({{"C3 SEARCH CHARSET UTF-8 BODY {" + std::to_string(big.size()) + "}",
                 "+ go ahead\r\n"},
                {big, "* SEARCH\r\nC3 OK done\r\n"},
                {"C4 SEARCH CHARSET UTF-8 TEXT {2+}", ""},
                {"\xc3\xbc", "* SEARCH 3\r\nC4 OK done\r\n"}},
               " LITERAL- LITERAL+");
    ASSERT_TRUE(s.Imap.SearchMailBox({Crit(K::skBody, big)}));
    // A SEARCH line without numbers is a successful search that found nothing, so the call returns
    // true with an empty result.
    EXPECT_TRUE(s.Imap.MailBox().SearchResult.empty());
    ASSERT_TRUE(s.Imap.SearchMailBox({Crit(K::skText, "ü")}));
    EXPECT_EQ(s.Imap.MailBox().SearchResult, (TUInt32Array{3}));
    s.Commands();
  }
  {
    Selected s(Steps{{"C3 SEARCH CHARSET UTF-8 SUBJECT \"Grüße\"", "* SEARCH 2\r\nC3 OK done\r\n"}},
               " UTF8=ACCEPT");
    // The character set passed in does not reach the command, which still names UTF-8. With
    // UTF8=ACCEPT the 8-bit text can be sent as a quoted string and no literal is needed.
    ASSERT_TRUE(s.Imap.SearchMailBox({Crit(K::skSubject, gruesse)}, "ISO-8859-1"));
    s.Commands();
  }
  {
    // A refused continuation raises the server's completion.
    Selected s(Steps{{"C3 SEARCH CHARSET UTF-8 SUBJECT {7}", "C3 NO [BADCHARSET] no\r\n"}});
    // The NO comes in place of the "+", while the command is still incomplete. This raises,
    // whereas a NO to a complete search returns false.
    EXPECT_THROW(s.Imap.SearchMailBox({Crit(K::skSubject, gruesse)}),
                 EPxReplyIMAP4Error);
    s.Commands();
  }
}

// ---- receiving through the message client's interface

TEST(TPxIMAP4Fetch, ReceiveHeaderAndBodyInImapMode) {
  for (const char* ending : {")\r\n", " FLAGS (\\Seen))\r\n"}) {
    SCOPED_TRACE(ending);
    // What follows the NOOP's completion waits on the connection for the two reads.
    Selected s({{"C3 NOOP", std::string("C3 OK done\r\nSubject: hi\r\n\r\nX-A: b\r\n.\r\n"
                                        "body\r\n..dot\r\n.lone\r\n") +
                                ending + "* OK after\r\n"},
                {"C4 NOOP", "C4 OK done\r\n"}});
    // Reads up to the completion of C3 and no further, so the lines behind it remain for
    // ReceiveHeader and ReceiveBody.
    s.Imap.KeepAlive();
    TPxMessage m;
    // The header ends at the line with the single dot, which is returned. The empty line before
    // X-A does not end it, as the value read from that field shows.
    EXPECT_EQ(s.Imap.ReceiveHeader(m), ".");
    EXPECT_EQ(m.Subject(), "hi");
    EXPECT_EQ(m.Headers().Values("X-A"), "b");
    // The body ends at the line that closes the FETCH response, with or without flags in it, and
    // that line is not stored. "..dot" loses its doubled dot, while ".lone" has just one and is
    // kept.
    s.Imap.ReceiveBody(m, "IMAP)");
    ASSERT_EQ(m.Body().Count(), 3);
    EXPECT_EQ(m.Body()[0], "body");
    EXPECT_EQ(m.Body()[1], ".dot");
    EXPECT_EQ(m.Body()[2], ".lone");
    // The next line read is the one after the closing line, so the body read took neither too
    // little nor too much. The second NOOP then confirms that commands and answers are still in
    // step.
    EXPECT_EQ(s.Imap.ReadLnWait(), "* OK after");
    s.Imap.KeepAlive();
    s.Commands();
  }
}

}  // namespace
