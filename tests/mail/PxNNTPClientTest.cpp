// The news client against scripted servers: the commands each call writes and the codes it
// takes, the connect steps (greeting, mode, capabilities and their fallback), the log-in on 480,
// streaming, the date text, the line parsers, caller values that would change a command, and
// servers that send too much, cut an article short or send overlong lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PxDialogPeer.h"
#include "PxLoopbackPeer.h"
#include "Protocols/mail/PxNNTP.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"

namespace {

using namespace Praxo;
using PxTest::DialogPeer;
using PxTest::DialogStep;
using PxTest::LoopbackPeer;
using PxTest::PeerConn;

/// Greeting, MODE READER and CAPABILITIES with the given capability lines.
std::vector<DialogStep> Opening(const std::string& capabilities = "VERSION 2\r\nREADER\r\n",
                                const std::string& greeting = "200 news ready\r\n") {
  // Each step pairs the command expected from the client with the reply to it; the empty command
  // of the first step stands for the greeting, which the server sends unasked. The capability text
  // is put straight before the closing dot, so each of its lines must bring its own CRLF.
  return {{"", greeting},
          {"MODE READER", "200 reader mode\r\n"},
          {"CAPABILITIES", "101 list\r\n" + capabilities + ".\r\n"}};
}

// The opening is taken by value and extended, so a test can write its script as the usual connect
// steps followed by its own commands.
std::vector<DialogStep> With(std::vector<DialogStep> steps, const std::vector<DialogStep>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// Must be called before Connect. The read timeout of ten seconds bounds the wait when client and
// script fall out of step and each waits for the other.
void Point(TPxNNTP& nntp, const DialogPeer& peer) {
  nntp.SetHost("127.0.0.1");
  nntp.SetPort(peer.Port());
  nntp.SetReadTimeout(10000);
}

class NNTPClient : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so Startup is called many times in one program. The
  // NNTPParsers tests do without it, as they call static parsers with no connection.
  void SetUp() override { PxProtocolsPackage::Startup(); }
};

TEST_F(NNTPClient, ConnectReadsGreetingModeAndCapabilities) {
  // The greeting and the answer to the mode command are kept apart: 201 sets Permission to no
  // posting, while the later 200 to MODE READER still gives mrCanPost.
  DialogPeer peer(With(Opening("VERSION 2\r\n  over msgid \r\nHDR\r\nSTARTTLS\r\n",
                               "201 no posting\r\n"),
                       {{"XOVER 1-2", "224 follows\r\n.\r\n"},
                        {"HDR Subject 3", "225 follows\r\n.\r\n"},
                        {"QUIT", "205 bye\r\n"}}));
  TPxNNTP nntp;
  Point(nntp, peer);
  nntp.Connect();
  EXPECT_EQ(nntp.Permission(), TPxNNTPPermission::crNoPost);
  EXPECT_EQ(nntp.ModeResult(), TPxModeSetResult::mrCanPost);
  // Lines are kept upper-cased and trimmed; only a whole line counts.
  EXPECT_EQ(nntp.Capabilities().Count(), 4);
  EXPECT_EQ(nntp.Capabilities()[1], "OVER MSGID");
  // The name asked for is trimmed and upper-cased like the stored lines, so " hdr " finds HDR.
  EXPECT_TRUE(nntp.IsExtCmdSupported(" hdr "));
  EXPECT_FALSE(nntp.IsExtCmdSupported("OVER"));
  TStringList lines;
  nntp.XOVER("1-2", lines);  // "OVER MSGID" is not OVER: the old command
  // HDR is listed as a whole line, so XHDR sends the newer HDR command here.
  nntp.XHDR("Subject", "3", lines);
  nntp.Disconnect();
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST_F(NNTPClient, ModesAndTheExtensionFallback) {
  {
    // The 500 to CAPABILITIES makes the client try LIST EXTENSIONS. Its lines are trimmed too, so
    // " OVER" counts as OVER and the later XOVER call sends the new command.
    DialogPeer peer({{"", "200 ready\r\n"},
                     {"MODE STREAM", "203 streaming ok\r\n"},
                     {"CAPABILITIES", "500 what?\r\n"},
                     {"LIST EXTENSIONS", "202 Extensions supported:\r\n OVER\r\n..DOT\r\n.\r\n"},
                     {"OVER", "224 follows\r\n.\r\n"}});
    TPxNNTP nntp;
    Point(nntp, peer);
    // The mode has to be set before Connect, because the mode command is one of the connect steps.
    nntp.SetMode(TPxModeType::mtStream);
    nntp.Connect();
    EXPECT_EQ(nntp.ModeResult(), TPxModeSetResult::mrCanStream);
    EXPECT_TRUE(nntp.IsExtCmdSupported("OVER"));
    EXPECT_TRUE(nntp.IsExtCmdSupported(".DOT"));  // dot-stuffing undone
    TStringList lines;
    // An empty range sends the bare command, without a trailing space or argument.
    nntp.XOVER("", lines);
    // With false no QUIT is written, which is why this script ends at OVER.
    nntp.Disconnect(false);
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
  }
  {
    // No mode command for mtIHAVE; a refused listing of both kinds leaves no capabilities.
    DialogPeer peer(std::vector<DialogStep>{{"", "400 busy\r\n"},
                     {"CAPABILITIES", "500 what?\r\n"},
                     {"LIST EXTENSIONS", "503 no\r\n"}});
    TPxNNTP nntp;
    Point(nntp, peer);
    nntp.SetMode(TPxModeType::mtIHAVE);
    // A 400 greeting does not make Connect fail. The client notes crTempUnavailable and still asks
    // for the capabilities; compare the 502 greeting, which raises.
    nntp.Connect();
    EXPECT_EQ(nntp.Permission(), TPxNNTPPermission::crTempUnavailable);
    EXPECT_EQ(nntp.Capabilities().Count(), 0);
    nntp.Disconnect(false);
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
  }
}

TEST_F(NNTPClient, GreetingOf502IsARefusal) {
  DialogPeer peer(std::vector<DialogStep>{{"", "502 go away\r\n"}});
  TPxNNTP nntp;
  Point(nntp, peer);
  try {
    nntp.Connect();
    FAIL() << "no refusal";
  } catch (const EPxNNTPConnectionRefused& error) {
    EXPECT_EQ(error.ErrorCode(), 502);
    EXPECT_STREQ(error.what(), "Connection explicitly refused by NNTP server.");
  }
  EXPECT_FALSE(nntp.Connected());
  peer.Join();
  EXPECT_EQ(peer.Commands().size(), 0u);  // no QUIT
}

TEST_F(NNTPClient, LogsInWhenACommandIsAnswered480) {
  {
    // The log-in is started by the refusal and the refused command is then sent again: GROUP, 480,
    // USER, 381, PASS, 281, GROUP. The 450 to NEXT starts it as well, and there the 281 to the
    // name alone means that no password is sent.
    DialogPeer peer(With(Opening(), {{"GROUP misc.test", "480 auth first\r\n"},
                                     {"AUTHINFO USER ann", "381 password please\r\n"},
                                     {"AUTHINFO PASS s3cret word", "281 ok\r\n"},
                                     {"GROUP misc.test", "211 12 3 17 misc.test\r\n"},
                                     {"NEXT", "450 auth again\r\n"},
                                     {"AUTHINFO USER ann", "281 ok on the name\r\n"},
                                     {"NEXT", "421 no next\r\n"}}));
    TPxNNTP nntp;
    Point(nntp, peer);
    nntp.SetUsername("ann");
    nntp.SetPassword("s3cret word");
    nntp.Connect();
    nntp.SelectGroup("misc.test");
    // The 211 reply gives count, low and high in that order: 12 3 17.
    EXPECT_EQ(nntp.MsgCount(), 12);
    EXPECT_EQ(nntp.MsgLow(), 3);
    EXPECT_EQ(nntp.MsgHigh(), 17);
    // The repeated NEXT is answered 421, which is reported as false and not as an error.
    EXPECT_FALSE(nntp.Next());
    nntp.Disconnect(false);
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
  }
  {
    // A second 480 raises; AUTHINFO itself answered 480 does not start another log-in.
    DialogPeer peer(With(Opening(), {{"GROUP misc.test", "480 auth first\r\n"},
                                     {"AUTHINFO USER ann", "281 ok\r\n"},
                                     {"GROUP misc.test", "480 still not\r\n"},
                                     {"STAT 4", "480 auth\r\n"},
                                     {"AUTHINFO USER ann", "480 no\r\n"},
                                     {"QUIT", "205 bye\r\n"}}));
    TPxNNTP nntp;
    Point(nntp, peer);
    nntp.SetUsername("ann");
    nntp.Connect();
    try {
      nntp.SelectGroup("misc.test");
      FAIL() << "no error";
    } catch (const EPxReplyRFCError& error) {
      EXPECT_EQ(error.ErrorCode(), 480);
    }
    EXPECT_THROW(nntp.SelectArticle(4), EPxReplyRFCError);
    EXPECT_TRUE(nntp.Connected());  // a refusal leaves the connection in step
    nntp.Disconnect();
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
  }
}

TEST_F(NNTPClient, ForceAuthLogsInAtConnect) {
  // The log-in follows CAPABILITIES inside Connect, with no 480 to prompt it and no other command
  // sent by the test.
  DialogPeer peer(With(Opening(), {{"AUTHINFO USER ann", "381 more\r\n"},
                                   {"AUTHINFO PASS pw", "281 ok\r\n"}}));
  TPxNNTP nntp;
  Point(nntp, peer);
  nntp.SetUsername("ann");
  nntp.SetPassword("pw");
  nntp.SetForceAuth(true);
  nntp.Connect();
  nntp.Disconnect(false);
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST_F(NNTPClient, ArticleSelectorsTargetsAndAcceptedRefusals) {
  const std::string article =
      "220 5 <a@b> article\r\nSubject: hi\r\nFrom: ann@example.org\r\n\r\n..dot\r\nbody\r\n.\r\n";
  // One reply per call below, in the same order. A number is sent as it is, an id in angle
  // brackets, and a call without a selector sends the bare command for the current article. The
  // article text arrives dot-stuffed and the targets must receive it without the extra dot.
  DialogPeer peer(
      With(Opening(),
           {{"ARTICLE 5", article},
            {"ARTICLE <a@b>", article},
            {"HEAD", "221 5 <a@b> head\r\nSubject: hi\r\n.\r\n"},
            {"BODY 5", "222 5 <a@b> body\r\n..dot\r\nbody\r\n.\r\n"},
            {"BODY", "420 no current article\r\n"},
            {"BODY <x@y>", "430 no such article\r\n"},
            {"ARTICLE 9", "423 no such number\r\n"},
            {"HEAD <a@b>", "430 no\r\n"},
            {"ARTICLE", "423 not accepted here\r\n"},
            {"BODY", "420 not accepted for a stream\r\n"},
            {"STAT 5", "223 5 <a@b>\r\n"},
            {"LAST", "422 none\r\n"}}));
  TPxNNTP nntp;
  Point(nntp, peer);
  nntp.Connect();
  TPxMessage message;
  ASSERT_TRUE(nntp.GetArticle(5, message));
  EXPECT_EQ(message.Subject(), "hi");
  ASSERT_EQ(message.Body().Count(), 2);
  EXPECT_EQ(message.Body()[0], ".dot");
  TStringList lines;
  // The target list is cleared before it is filled. The article gives five lines: two headers, the
  // empty line, .dot and body; a stale line left in place would make six and move .dot away from
  // index 3.
  lines.Add("stale");
  ASSERT_TRUE(nntp.GetArticle("a@b", lines));  // brackets added
  ASSERT_EQ(lines.Count(), 5);
  EXPECT_EQ(lines[0], "Subject: hi");
  EXPECT_EQ(lines[3], ".dot");
  TPxMessage head;
  ASSERT_TRUE(nntp.GetHeader(head));
  EXPECT_EQ(head.Subject(), "hi");
  TMemoryStream stream;
  ASSERT_TRUE(nntp.GetBody(5, stream));
  // Into a stream each line is written with its CRLF, the stuffed dot removed and the closing dot
  // line left out.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Size()),
            ".dot\r\nbody\r\n");
  // Which refusals become false depends on selector and target. A 420 to BODY gives false for a
  // message but raises for a stream, and a 423 gives false for ARTICLE 9 but raises for the
  // current article. The commands that follow show that the connection stays usable after either.
  EXPECT_FALSE(nntp.GetBody(message));  // 420 for the current article into a message
  EXPECT_FALSE(nntp.GetBody("<x@y>", lines));
  EXPECT_FALSE(nntp.GetArticle(9, message));
  EXPECT_FALSE(nntp.GetHeader("<a@b>", stream));
  EXPECT_THROW(nntp.GetArticle(message), EPxReplyRFCError);
  EXPECT_THROW(nntp.GetBody(stream), EPxReplyRFCError);
  EXPECT_TRUE(nntp.SelectArticle(5));
  // Previous sends LAST, and 422 means that there is no earlier article.
  EXPECT_FALSE(nntp.Previous());
  nntp.Disconnect(false);
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST_F(NNTPClient, ListingsByEventStopEarlyAndStayInStep) {
  DialogPeer peer(With(
      Opening("OVER\r\n"),
      {{"LIST", "215 list\r\nmisc.a 0000000010 0000000002 y\r\nmisc.b 7 1 m\r\nmisc.c 1 1 n\r\n.\r\n"},
       {"NEWGROUPS 240305 140709 GMT <alt>", "231 new\r\nalt.new 3 1 y\r\n.\r\n"},
       {"NEWNEWS alt.*,misc.* 240305 140709", "230 ids\r\n<1@x>\r\n<2@x>\r\n.\r\n"},
       {"OVER 1-", "224 ov\r\n1\tSubj\tann@x\tTue, 05 Mar 2024 14:07:09 GMT\t<1@x>\t<0@x>\t\t12\tXref: a:1\tmore\r\n"
                   "2\tSecond\r\n.\r\n"},
       {"XHDR Subject 1-2", "221 hdr\r\n1 Hello there\r\n<2@x> Other\r\n.\r\n"},
       {"GROUP misc.a", "211 0 0 0 misc.a\r\n"}}));
  TPxNNTP nntp;
  Point(nntp, peer);
  nntp.Connect();
  std::vector<std::string> seen;
  // The server writes the high number before the low one, but the event receives low first:
  // "misc.a 0000000010 0000000002 y" is recorded as "misc.a 2 10 y".
  nntp.OnNewsgroupList = [&](const std::string& group, std::int64_t low, std::int64_t high,
                             const std::string& type, bool& more) {
    seen.push_back(group + " " + std::to_string(low) + " " + std::to_string(high) + " " + type);
    // After misc.a the size is 1 and the listing goes on; after misc.b it is 2 and the event is
    // not called for misc.c. That line must still be read, or it would be taken for the reply to
    // NEWGROUPS.
    more = seen.size() < 2;  // the rest of the listing is read off
  };
  nntp.GetNewsgroupList();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "misc.a 2 10 y");
  // The copied handler still refers to the same vector, so seen has to be cleared before the next
  // listing. With one new group it asks for more and the listing ends by itself.
  nntp.OnNewGroupsList = nntp.OnNewsgroupList;
  seen.clear();
  nntp.GetNewGroupsList(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0), true, "alt");
  EXPECT_EQ(seen, std::vector<std::string>{"alt.new 1 3 y"});
  std::vector<std::string> ids;
  nntp.OnNewNewsList = [&](const std::string& id, bool&) { ids.push_back(id); };
  nntp.GetNewNewsList("alt.*,misc.*", EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0), false, "");
  EXPECT_EQ(ids, (std::vector<std::string>{"<1@x>", "<2@x>"}));
  std::vector<std::string> overview;
  nntp.OnXOVER = [&](std::int64_t index, const std::string& subject, const std::string& from,
                     TDateTime date, const std::string& msgId, const std::string& references,
                     std::int64_t bytes, std::int64_t lines, const std::string& extra, bool&) {
    // The date is recorded as whether it is above zero, which keeps the expected text independent
    // of the local time zone. The empty bytes field of the first line becomes 0, and its extra
    // text keeps the inner tab. The second line has two fields, so the others must arrive empty or
    // zero and not with the values of the line before.
    overview.push_back(std::to_string(index) + "|" + subject + "|" + from + "|" +
                       std::to_string(date > 0) + "|" + msgId + "|" + references + "|" +
                       std::to_string(bytes) + "|" + std::to_string(lines) + "|" + extra);
  };
  nntp.XOVER("1-");
  EXPECT_EQ(overview, (std::vector<std::string>{"1|Subj|ann@x|1|<1@x>|<0@x>|0|12|Xref: a:1\tmore",
                                                "2|Second||0|||0|0|"}));
  std::vector<std::string> headers;
  nntp.OnXHDREntry = [&](const std::string& header, const std::string& msg,
                         const std::string& data, bool& more) {
    headers.push_back(header + "|" + msg + "|" + data);
    // Stopping at the first entry leaves "<2@x> Other" unreported, but it is read off as well, so
    // that GROUP finds its own reply.
    more = false;
  };
  nntp.XHDR("Subject", "1-2");
  EXPECT_EQ(headers, std::vector<std::string>{"Subject|1|Hello there"});
  nntp.SelectGroup("misc.a");  // reads its own reply, not a listing line
  EXPECT_EQ(nntp.MsgCount(), 0);
  nntp.Disconnect(false);
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST_F(NNTPClient, ListingByEventWithoutTheEventRaisesBeforeSending) {
  // The script goes from the connect steps straight to QUIT, so a command written before the
  // missing handler was noticed would arrive in its place. Check raises for a null answer list
  // even though there are no ids to ask about.
  DialogPeer peer(With(Opening(), {{"QUIT", "205 bye\r\n"}}));
  TPxNNTP nntp;
  Point(nntp, peer);
  nntp.Connect();
  EXPECT_THROW(nntp.GetNewsgroupList(), EPxNNTPNoOnNewsgroupList);
  EXPECT_THROW(nntp.GetNewGroupsList(0, false, ""), EPxNNTPNoOnNewGroupsList);
  EXPECT_THROW(nntp.GetNewNewsList("*", 0, false, ""), EPxNNTPNoOnNewNewsList);
  EXPECT_THROW(nntp.XHDR("Subject", "1"), EPxNNTPNoOnXHDREntry);
  EXPECT_THROW(nntp.XOVER("1"), EPxNNTPNoOnXOVER);
  EXPECT_THROW(nntp.Check(TStringList(), nullptr), EPxNNTPStringListNotInitialized);
  nntp.Disconnect();
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST_F(NNTPClient, CallerValuesWithLineBreaksNeverReachTheServer) {
  DialogPeer peer(With(Opening(), {{"QUIT", "205 bye\r\n"}}));
  TPxNNTP nntp;
  Point(nntp, peer);
  nntp.Connect();
  // Carriage return and line feed are tried together and singly, and a zero byte as well. The
  // length 3 is needed for that one, because a string built from the plain literal would end at
  // the zero.
  const std::string bad[] = {"a\r\nQUIT", "a\nb", std::string("a\0b", 3), "a\rb"};
  TStringList lines;
  TPxMessage message;
  TMemoryStream stream;
  for (const std::string& value : bad) {
    SCOPED_TRACE(value);
    EXPECT_THROW(nntp.SelectGroup(value), EPxNNTPArgumentError);
    EXPECT_THROW(nntp.GetArticle(value, message), EPxNNTPArgumentError);
    EXPECT_THROW(nntp.GetBody(value, lines), EPxNNTPArgumentError);
    EXPECT_THROW(nntp.XOVER(value, lines), EPxNNTPArgumentError);
    EXPECT_THROW(nntp.XHDR(value, "1", lines), EPxNNTPArgumentError);
    EXPECT_THROW(nntp.XHDR("Subject", value, lines), EPxNNTPArgumentError);
    EXPECT_THROW(nntp.GetNewGroupsList(0, false, value, lines), EPxNNTPArgumentError);
    EXPECT_THROW(nntp.GetNewNewsList(value, 0, false, "", lines), EPxNNTPArgumentError);
    EXPECT_THROW(nntp.GetNewNewsList("*", 0, false, value, lines), EPxNNTPArgumentError);
    EXPECT_THROW(nntp.TakeThis(value, stream), EPxNNTPArgumentError);
    TStringList ids;
    ids.Add(value);
    EXPECT_THROW(nntp.Check(ids, &lines), EPxNNTPArgumentError);
    TStringList article;
    // IHAVE takes the id for its command from the Message-ID header of the article, so the bad
    // value gets there by way of the list.
    article.Add("Message-ID: " + value);
    EXPECT_THROW(nntp.IHAVE(article), EPxNNTPArgumentError);
    // The setter accepts the value and the check comes with Post, before POST is sent. The agent
    // is reset afterwards so that it does not affect the calls that follow.
    nntp.SetNewsAgent(value);
    EXPECT_THROW(nntp.Post(message), EPxNNTPArgumentError);
    nntp.SetNewsAgent("");
    nntp.SetUsername(value);
    EXPECT_THROW(nntp.SendAuth(), EPxNNTPArgumentError);
    // A valid name is put back so that the password alone can cause the next error. It must be
    // checked before AUTHINFO USER goes out: the count of three commands below leaves no room for
    // a name sent ahead of a refused password.
    nntp.SetUsername("ann");
    nntp.SetPassword(value);
    EXPECT_THROW(nntp.SendAuth(), EPxNNTPArgumentError);
    nntp.SetPassword("");
  }
  EXPECT_TRUE(nntp.Connected());
  nntp.Disconnect();
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
  EXPECT_EQ(peer.Commands().back(), "QUIT");
  EXPECT_EQ(peer.Commands().size(), 3u);  // MODE READER, CAPABILITIES, QUIT
}

/// A server that takes two POSTs and keeps what came between 340 and the "." line.
class PostSink {
 public:
  PostSink()
      : FPeer([this](PeerConn& conn) {
          conn.Send("200 ready\r\n");
          conn.RecvLine();
          conn.Send("200 reader\r\n");
          conn.RecvLine();
          conn.Send("101 caps\r\nREADER\r\n.\r\n");
          for (int post = 0; post < 2; ++post) {
            if (conn.RecvLine() != "POST\r\n") throw std::runtime_error("no POST");
            conn.Send("340 send it\r\n");
            std::string article;
            // RecvLine keeps the line end, so an empty line of the article is "\r\n" and an empty
            // string means that the connection was closed. The loop stops at a lone dot; a stuffed
            // one arrives as "..\r\n" and is kept as text.
            for (std::string line; (line = conn.RecvLine()) != ".\r\n";) {
              if (line.empty()) throw std::runtime_error("closed in the article");
              article += line;
            }
            Articles.push_back(article);
            conn.Send("240 posted\r\n");
          }
          conn.RecvLine();
          conn.Send("205 bye\r\n");
        }) {}
  std::uint16_t Port() const { return FPeer.Port(); }
  void Join() { FPeer.Join(); }
  const std::string& Error() const { return FPeer.Error(); }
  // Filled by the peer's function, so it is to be read after Join. It is declared before FPeer and
  // is therefore built before the peer can use it and destroyed after the peer.
  std::vector<std::string> Articles;

 private:
  LoopbackPeer FPeer;
};

TEST_F(NNTPClient, PostsAMessageDotStuffedAndAStreamAsItStands) {
  PostSink sink;
  TPxNNTP nntp;
  nntp.SetHost("127.0.0.1");
  nntp.SetPort(sink.Port());
  nntp.SetReadTimeout(10000);
  nntp.SetNewsAgent("newsget 1.0");
  nntp.Connect();
  TPxMessage message;
  message.SetSubject("posted");
  message.From().SetText("ann@example.org");
  message.Headers().SetValue("Newsgroups", "misc.test");
  message.Body().Add(".begins with a dot");
  // A line of one dot would end the article early if it were sent as it is; the next line, last,
  // shows that the text after it arrives too.
  message.Body().Add(".");
  message.Body().Add("last");
  nntp.Post(message);
  // A stream has to be dot-stuffed by the caller. Its two dots must reach the server as two;
  // stuffing them again would make three.
  TStringStream raw("Newsgroups: misc.test\r\nSubject: raw\r\n\r\n..stuffed already\r\n");
  nntp.Post(raw);
  nntp.Disconnect();
  sink.Join();
  ASSERT_EQ(sink.Error(), "");
  ASSERT_EQ(sink.Articles.size(), 2u);
  const std::string& first = sink.Articles[0];
  EXPECT_NE(first.find("X-Newsreader: newsget 1.0\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("Subject: posted\r\n"), std::string::npos);
  EXPECT_NE(first.find("\r\n\r\n..begins with a dot\r\n..\r\nlast\r\n"), std::string::npos) << first;
  // The comparison is with the whole text, so no X-Newsreader header may be added to a stream,
  // unlike to the message above.
  EXPECT_EQ(sink.Articles[1], raw.DataString());
}

TEST_F(NNTPClient, StreamingCheckAndTakeThis) {
  // An empty reply means that the server stays silent at that step. Both answers to CHECK come
  // after the second command, so the client has to write all its CHECK lines before it reads;
  // waiting after the first would run into the read timeout.
  DialogPeer peer({{"", "200 ready\r\n"},
                   {"MODE STREAM", "203 streaming ok\r\n"},
                   {"CAPABILITIES", "101 list\r\nSTREAMING\r\n.\r\n"},
                   {"CHECK <1@x>", ""},
                   {"CHECK <2@x>", "238 <1@x>\r\n438 <2@x>\r\n"},
                   {"TAKETHIS <1@x>", ""},
                   {"Message-ID: <1@x>", ""},
                   {"*", ""},  // the empty line
                   {"..dot", ""},
                   {".", "239 <1@x>\r\n"},
                   {"TAKETHIS <3@x>", ""},
                   {"Message-ID: <3@x>", ""},
                   {".", "439 <3@x> refused\r\n"},
                   {"IHAVE <4@x>", "335 send\r\n"},
                   {"Message-ID: <4@x>", ""},
                   {"*", ""},  // the empty line
                   {"..body", ""},
                   {".", "235 thanks\r\n"},
                   {"QUIT", "205 bye\r\n"}});
  TPxNNTP nntp;
  Point(nntp, peer);
  nntp.SetMode(TPxModeType::mtStream);
  nntp.Connect();
  TStringList ids, answers;
  ids.Add("<1@x>");
  ids.Add("<2@x>");
  nntp.Check(ids, &answers);
  ASSERT_EQ(answers.Count(), 2);
  EXPECT_EQ(answers[0], "238 <1@x>");
  EXPECT_EQ(answers[1], "438 <2@x>");
  // TAKETHIS sends the stream unchanged, so the test stuffs the dot itself. For the list given to
  // IHAVE further down the client does it: .body goes out as ..body.
  TStringStream first("Message-ID: <1@x>\r\n\r\n..dot\r\n");
  nntp.TakeThis("<1@x>", first);
  TStringStream refused("Message-ID: <3@x>\r\n");
  try {
    // TAKETHIS sends the article without waiting for permission, so the 439 is read after the
    // closing dot. The article has been sent completely by then and the connection can go on with
    // IHAVE.
    nntp.TakeThis("<3@x>", refused);
    FAIL() << "no refusal";
  } catch (const EPxReplyRFCError& error) {
    EXPECT_EQ(error.ErrorCode(), 439);
  }
  TStringList article;
  article.Add("Message-ID: <4@x>");
  article.Add("");
  // The empty entry separates headers from body. The article is sent after the server's 335, under
  // the id found in its header.
  article.Add(".body");
  nntp.IHAVE(article);
  nntp.Disconnect();
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST_F(NNTPClient, NewGroupsDateText) {
  const TDateTime date = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0);
  // The flag adds the word GMT but does not shift the time: 14:07:09 gives 140709 with and without
  // it. The year has two digits, and a date without a time gives 000000.
  EXPECT_EQ(TPxNNTP::ConvertDateTimeDist(date, true, "alt"), "240305 140709 GMT <alt>");
  EXPECT_EQ(TPxNNTP::ConvertDateTimeDist(date, false, ""), "240305 140709");
  EXPECT_EQ(TPxNNTP::ConvertDateTimeDist(EncodeDate(1999, 12, 31), false, "a,b"),
            "991231 000000 <a,b>");
}

TEST(NNTPParsers, OverviewLines) {
  struct Case {
    const char* Line;
    std::int64_t Index;
    const char* Subject;
    const char* MsgId;
    std::int64_t Bytes;
    std::int64_t Lines;
    const char* Extra;
  };
  // A field that is missing, empty or not a number gives 0, and so does an index too large for 64
  // bits; it is not cut down to some other value. Everything after the eighth field goes into
  // Extra with its tabs.
  const Case cases[] = {
      {"3\tS\tF\tD\t<m>\t<r>\t100\t7", 3, "S", "<m>", 100, 7, ""},
      {"3\tS\tF\tD\t<m>\t<r>\t\t7\tXref: x\tOther: y", 3, "S", "<m>", 0, 7, "Xref: x\tOther: y"},
      {"3\t\b\tS", 3, "S", "", 0, 0, ""},  // tab, backspace, tab is one tab
      {"x\tS", 0, "S", "", 0, 0, ""},
      {"", 0, "", "", 0, 0, ""},
      {"99999999999999999999999\tS\tF\tD\t<m>\t\tnone\tmany", 0, "S", "<m>", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    // The numbers start at -1, so a 0 found afterwards must have been written by the parser.
    std::int64_t index = -1, bytes = -1, lines = -1;
    std::string subject, from, msgId, references, extra;
    TDateTime date = -1;
    TPxNNTP::ParseXOVER(c.Line, index, subject, from, date, msgId, references, bytes, lines, extra);
    EXPECT_EQ(index, c.Index);
    EXPECT_EQ(subject, c.Subject);
    EXPECT_EQ(msgId, c.MsgId);
    EXPECT_EQ(bytes, c.Bytes);
    EXPECT_EQ(lines, c.Lines);
    EXPECT_EQ(extra, c.Extra);
    EXPECT_EQ(date, 0);  // none of these dates parses
  }
  std::int64_t index, bytes, lines;
  std::string subject, from, msgId, references, extra;
  TDateTime date;
  TPxNNTP::ParseXOVER("1\ts\tf\tTue, 05 Mar 2024 14:07:09 GMT\t<m>\t\t1\t1", index, subject, from,
                      date, msgId, references, bytes, lines, extra);
  // The parser turns the GMT date into local time. Converting it back before the comparison makes
  // the test hold in any time zone.
  EXPECT_EQ(LocalTimeToUTCTime(date), EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0));
  // The same strings again, as XOVER passes them line after line, with the line held in one of
  // them: nothing of the last line stays, and no field is written over text still to be read.
  subject = "7\tS\tF\t\t<m>\t\t\t1\tX";
  TPxNNTP::ParseXOVER(subject, index, subject, from, date, msgId, references, bytes, lines, extra);
  EXPECT_EQ(index, 7);
  EXPECT_EQ(subject, "S");
  EXPECT_EQ(from, "F");
  // The call before left a real date here, and the empty field has to clear it. In the same way
  // bytes goes from 1 to 0.
  EXPECT_EQ(date, 0);
  EXPECT_EQ(msgId, "<m>");
  EXPECT_EQ(references, "");
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(extra, "X");
}

TEST(NNTPParsers, GroupAndHeaderLines) {
  std::string group, status, msg, data;
  std::int64_t hi = -1, lo = -1;
  TPxNNTP::ParseNewsGroup("comp.lang.c 0000012345 0000000100 y", group, hi, lo, status);
  EXPECT_EQ(group, "comp.lang.c");
  EXPECT_EQ(hi, 12345);
  EXPECT_EQ(lo, 100);
  EXPECT_EQ(status, "y");
  // The variables still hold 12345, 100 and y from the line before, so this shows that missing
  // fields are reset.
  TPxNNTP::ParseNewsGroup("only.name", group, hi, lo, status);
  EXPECT_EQ(group, "only.name");
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(status, "");
  // A high number that cannot be read becomes 0 without disturbing the fields after it: low is
  // still 3, and the status keeps the name behind the equals sign.
  TPxNNTP::ParseNewsGroup("g x 3 =other.group", group, hi, lo, status);
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(lo, 3);
  EXPECT_EQ(status, "=other.group");
  // The line is split at the first space, and the double space later in the text is kept.
  TPxNNTP::ParseXHDRLine("12 Re: a  b", msg, data);
  EXPECT_EQ(msg, "12");
  EXPECT_EQ(data, "Re: a  b");
  // Without a space the whole line is the message id, and the data of the previous call must be
  // emptied.
  TPxNNTP::ParseXHDRLine("<a@b>", msg, data);
  EXPECT_EQ(msg, "<a@b>");
  EXPECT_EQ(data, "");
}

// ---- servers that send too much or too little

TEST_F(NNTPClient, CapabilityListOverTheLimitEndsTheConnection) {
  std::string many;
  for (int i = 0; i < 30; ++i) many += "X-CAP" + std::to_string(i) + "\r\n";
  DialogPeer peer(Opening(many));
  TPxNNTP nntp;
  Point(nntp, peer);
  // The limit has to be set before Connect, which reads the list. With 30 lines against 20 the
  // client gives up and drops the connection, since the rest of the list could otherwise be taken
  // for later replies.
  nntp.SetMaxCapabilityLines(20);
  EXPECT_THROW(nntp.Connect(), EPxNNTPCapabilitiesTooLong);
  EXPECT_FALSE(nntp.Connected());
  peer.Join();
}

TEST_F(NNTPClient, ArticleCutShortAndOverlongOverviewLineDropTheConnection) {
  struct Case {
    const char* Name;
    std::string Reply;
  };
  // The first reply stops in the middle of a line, with no closing dot to come. The second is
  // complete, but its subject alone has 100000 characters.
  const Case cases[] = {
      {"close mid-article", "220 1 <a@b>\r\nSubject: x\r\n\r\nhalf a bo"},
      {"overview line over the limit", "224 ov\r\n1\t" + std::string(100000, 's') + "\r\n.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Chooses the call by the reply code: the second and third characters of 224 are 2 and 4,
    // while 220 ends in 0 and selects ARTICLE.
    const bool overview = c.Reply[1] == '2' && c.Reply[2] == '4';
    DialogPeer peer(With(Opening(), {{overview ? "XOVER 1" : "ARTICLE 1", c.Reply}}));
    TPxNNTP nntp;
    Point(nntp, peer);
    nntp.Connect();
    TPxMessage message;
    int calls = 0;
    nntp.OnXOVER = [&](std::int64_t, const std::string&, const std::string&, TDateTime,
                       const std::string&, const std::string&, std::int64_t, std::int64_t,
                       const std::string&, bool&) { ++calls; };
    if (overview)
      EXPECT_ANY_THROW(nntp.XOVER("1"));
    else
      EXPECT_ANY_THROW(nntp.GetArticle(1, message));
    EXPECT_FALSE(nntp.Connected());
    // The overlong line must not reach the event, not even in part.
    EXPECT_EQ(calls, 0);
    peer.Join();
  }
}

/// Counts what is written and keeps nothing.
class CountingStream : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const char* bytes = static_cast<const char*>(buffer);
    // The comparison counts as 1 for a line feed and 0 otherwise. Counting bytes makes the result
    // independent of how the client divides the text into writes.
    for (std::int64_t i = 0; i < count; ++i) Lines += bytes[i] == '\n';
    Written += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    // A seek to the start returns 0, and other seeks return the number of bytes written, as the
    // end of a real stream would. Neither changes the counters.
    return origin == TSeekOrigin::soBeginning && offset == 0 ? 0 : Written;
  }
  std::int64_t Written = 0;
  std::int64_t Lines = 0;
};

TEST_F(NNTPClient, HugeListGoesLineByLineIntoAStream) {
  // 100 MiB of LIST output: the stream gets every line, and the client keeps none of it.
  const std::string line = "misc.group.with.a.long.name.for.size 0000012345 0000000001 y\r\n";
  std::string block;
  for (int i = 0; i < 1024; ++i) block += line;
  const std::size_t blocks = (std::size_t{100} << 20) / block.size() + 1;
  // The function uses block and blocks by reference, so both have to live until the peer is
  // joined. The three single reads before the list take MODE READER, CAPABILITIES and LIST.
  LoopbackPeer peer([&](PeerConn& conn) {
    conn.Send("200 ready\r\n");
    conn.RecvLine();
    conn.Send("200 reader\r\n");
    conn.RecvLine();
    conn.Send("101 caps\r\nREADER\r\n.\r\n");
    conn.RecvLine();
    conn.Send("215 list\r\n");
    for (std::size_t i = 0; i < blocks; ++i) conn.Send(block);
    conn.Send(".\r\n");
    conn.RecvLine();
    conn.Send("205 bye\r\n");
  });
  TPxNNTP nntp;
  nntp.SetHost("127.0.0.1");
  nntp.SetPort(peer.Port());
  nntp.SetReadTimeout(30000);
  nntp.Connect();
  CountingStream out;
  nntp.GetNewsgroupList(out);
  // The stream receives the lines with their CRLF but not the closing dot line, so the total is
  // exactly the size of the blocks.
  EXPECT_EQ(out.Written, static_cast<std::int64_t>(blocks * block.size()));
  EXPECT_EQ(out.Lines, static_cast<std::int64_t>(blocks * 1024));
  // Less than 1 MiB may remain in the input buffer after the list of 100 MiB, which shows that the
  // text was passed on while it was being read.
  EXPECT_LT(nntp.IOHandler()->InputBuffer().Size(), std::size_t{1} << 20);
  nntp.Disconnect();
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

}  // namespace
