// The news client against inn2 (innd taking feeds, nnrpd serving readers on the same port):
// capabilities, group counters, posting and reading back by number and identifier into every
// target, overview and header listings, group listings by event and capture, the log-in a
// protected group demands, STARTTLS, and IHAVE, CHECK and TAKETHIS in streaming mode.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "PxInnPeer.h"
#include "Protocols/mail/PxNNTP.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"

namespace {

using namespace Praxo;
using PxTest::InnPeer;

/// A message identifier no other test uses.
std::string NewMsgId(const std::string& tag) {
  static std::atomic<int> counter{0};
  return "<" + tag + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) +
         "@praxo.test>";
}

class NNTPInn : public ::testing::Test {
 protected:
  // The protocol package is started before a test builds its client. The fixture keeps a plain
  // pointer to the peer and never releases it.
  void SetUp() override {
    PxProtocolsPackage::Startup();
    FPeer = &InnPeer::Get();
  }
  // Call this before Connect. The read time-out of 20000 ms turns a reply that never comes into a
  // failed test instead of a hang.
  void Point(TPxNNTP& nntp) {
    nntp.SetHost("127.0.0.1");
    nntp.SetPort(FPeer->Port());
    nntp.SetReadTimeout(20000);
  }
  /// Posts an article in transmission form whose body lines begin with "." and returns its
  /// identifier.
  std::string PostOne(TPxNNTP& nntp, const std::string& group, const std::string& subject) {
    const std::string id = NewMsgId("post");
    // The body is already dot-stuffed: ".begins with a dot" is written with two dots, and "." as
    // "..". The stream overload of Post must send these lines as they are, because a second
    // stuffing would bring each dotted line back with one dot too many. The closing "." line is
    // not part of the text, so Post has to add it.
    TStringStream article("From: Ann <ann@example.org>\r\nNewsgroups: " + group +
                          "\r\nSubject: " + subject + "\r\nMessage-ID: " + id +
                          "\r\n\r\n..begins with a dot\r\n..\r\n...\r\nlast\r\n");
    nntp.Post(article);
    return id;
  }
  // This is the body of PostOne after unstuffing, one leading dot fewer on the first three lines:
  // "..." there is ".." here. Change the two together, or the comparisons in the read-back test
  // fail.
  static std::vector<std::string> BodyLines() { return {".begins with a dot", ".", "..", "last"}; }
  InnPeer* FPeer = nullptr;
};

TEST_F(NNTPInn, PostsAndReadsBackByNumberAndIdentifierIntoEveryTarget) {
  TPxNNTP nntp;
  Point(nntp);
  nntp.SetNewsAgent("praxo tests");
  nntp.Connect();
  EXPECT_EQ(nntp.Permission(), TPxNNTPPermission::crCanPost);
  EXPECT_EQ(nntp.ModeResult(), TPxModeSetResult::mrCanPost);
  EXPECT_TRUE(nntp.IsExtCmdSupported("READER"));
  EXPECT_TRUE(nntp.IsExtCmdSupported("OVER"));
  EXPECT_TRUE(nntp.IsExtCmdSupported("HDR"));
  EXPECT_TRUE(nntp.SupportsTLS());
  nntp.SelectGroup(InnPeer::Group());
  // The high number before any post is the base for the count below. It holds as long as nothing
  // else posts to this group while the test runs.
  const std::int64_t before = nntp.MsgHigh();
  // A message goes through the message model and comes back equal.
  TPxMessage posted;
  const std::string modelId = NewMsgId("model");
  posted.SetMsgId(modelId);
  posted.SetSubject("through the model");
  posted.From().SetText("Ann <ann@example.org>");
  posted.NewsGroups().Add(InnPeer::Group());
  // Here the lines go in without stuffing, since the message overload of Post works on the model
  // and does the stuffing itself, unlike the stream overload used by PostOne.
  for (const std::string& line : BodyLines()) posted.Body().Add(line);
  nntp.Post(posted);
  TPxMessage model;
  ASSERT_TRUE(nntp.GetArticle(modelId, model));
  EXPECT_EQ(model.Subject(), "through the model");
  // The test never sets this header on the message. The client adds it from SetNewsAgent when it
  // posts.
  EXPECT_EQ(model.Headers().Values("X-Newsreader"), "praxo tests");
  EXPECT_EQ(model.Body().Text(), posted.Body().Text());

  const std::string id = PostOne(nntp, InnPeer::Group(), "read me back");
  // The group is selected again so that its high number takes in the two articles posted since.
  // With a high number of 7 before, the model message becomes 8 and this one 9, which is the
  // expected before + 2.
  nntp.SelectGroup(InnPeer::Group());
  const std::int64_t number = nntp.MsgHigh();
  EXPECT_EQ(number, before + 2);
  EXPECT_GE(nntp.MsgCount(), 1);

  // Both passes fetch the same article, so the overloads taking a number and those taking an
  // identifier must agree for every kind of target.
  for (bool byNumber : {true, false}) {
    SCOPED_TRACE(byNumber ? "by number" : "by identifier");
    TPxMessage message;
    ASSERT_TRUE(byNumber ? nntp.GetArticle(number, message) : nntp.GetArticle(id, message));
    EXPECT_EQ(message.Subject(), "read me back");
    EXPECT_EQ(message.MsgId(), id);
    std::vector<std::string> body;
    for (int i = 0; i < message.Body().Count(); ++i) body.push_back(message.Body()[i]);
    EXPECT_EQ(body, BodyLines());

    TStringList lines;
    ASSERT_TRUE(byNumber ? nntp.GetBody(number, lines) : nntp.GetBody(id, lines));
    std::vector<std::string> captured;
    for (int i = 0; i < lines.Count(); ++i) captured.push_back(lines[i]);
    EXPECT_EQ(captured, BodyLines());

    TStringStream head;
    ASSERT_TRUE(byNumber ? nntp.GetHeader(number, head) : nntp.GetHeader(id, head));
    EXPECT_NE(head.DataString().find("Message-ID: " + id + "\r\n"), std::string::npos);
    // The header target gets complete lines ending in CRLF but not the blank line that separates
    // header from body.
    EXPECT_EQ(head.DataString().find("\r\n\r\n"), std::string::npos);

    TStringStream whole;
    ASSERT_TRUE(byNumber ? nntp.GetArticle(number, whole) : nntp.GetArticle(id, whole));
    const std::string text = whole.DataString();
    // The text after the first blank line is the body; the 4 skips the two CRLF pairs. The dots
    // are unstuffed here too, and the "." that ended the transfer is not written to the stream.
    EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), ".begins with a dot\r\n.\r\n..\r\nlast\r\n");
    TPxMessage header;
    ASSERT_TRUE(byNumber ? nntp.GetHeader(number, header) : nntp.GetHeader(id, header));
    EXPECT_EQ(header.Subject(), "read me back");
    EXPECT_EQ(header.Body().Count(), 0);
  }
  TPxMessage none;
  // A missing article is an ordinary result: the call returns false for an unknown number or
  // identifier and throws nothing.
  EXPECT_FALSE(nntp.GetArticle(number + 100, none));
  EXPECT_FALSE(nntp.GetArticle("<never.posted@praxo.test>", none));
  // Selecting by number sets the server's current article, which GetHeader without a number then
  // reads. Next returns false because this article is the newest in the group.
  EXPECT_TRUE(nntp.SelectArticle(number));
  TPxMessage current;
  EXPECT_TRUE(nntp.GetHeader(current));
  EXPECT_EQ(current.MsgId(), id);
  EXPECT_FALSE(nntp.Next());
  nntp.Disconnect();
}

TEST_F(NNTPInn, OverviewAndHeaderListingsParsed) {
  TPxNNTP nntp;
  Point(nntp);
  nntp.Connect();
  const std::string id = PostOne(nntp, InnPeer::SecondGroup(), "listed");
  nntp.SelectGroup(InnPeer::SecondGroup());
  // A range of a single number, the article just posted, keeps the handler from seeing articles
  // left by other tests.
  const std::string range = std::to_string(nntp.MsgHigh());
  bool found = false;
  nntp.OnXOVER = [&](std::int64_t index, const std::string& subject, const std::string& from,
                     TDateTime date, const std::string& msgId, const std::string&,
                     std::int64_t bytes, std::int64_t lines, const std::string& extra, bool&) {
    found = true;
    EXPECT_EQ(std::to_string(index), range);
    EXPECT_EQ(subject, "listed");
    EXPECT_EQ(from, "Ann <ann@example.org>");  // as posted
    EXPECT_EQ(msgId, id);
    EXPECT_GT(bytes, 0);
    // Four is the number of body lines PostOne writes; the header is not counted.
    EXPECT_EQ(lines, 4);
    EXPECT_NE(extra.find("Xref:"), std::string::npos);
    // PostOne sends no Date header, so the date comes from the server. TDateTime counts days, so
    // 1.0 / 24 allows one hour, less than a mistaken zone shift of a whole hour or more would
    // need.
    EXPECT_LT(std::abs(date - Now()), 1.0 / 24);
  };
  // The handler runs inside this call, so found can be read straight after it.
  nntp.XOVER(range);
  EXPECT_TRUE(found);
  std::vector<std::string> headers;
  // The handler refers to headers by reference and serves both requests below, so the entries are
  // kept in the order of the requests.
  nntp.OnXHDREntry = [&](const std::string& header, const std::string& msg,
                         const std::string& data, bool&) {
    headers.push_back(header + "|" + msg + "|" + data);
  };
  nntp.XHDR("Subject", range);
  nntp.XHDR("Message-ID", id);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0], "Subject|" + range + "|listed");
  EXPECT_EQ(headers[1], "Message-ID|0|" + id);  // RFC 3977: 0 for an identifier
  TStringList format;
  nntp.GetOverviewFMT(format);
  ASSERT_GE(format.Count(), 7);
  EXPECT_EQ(format[0], "Subject:");
  nntp.Disconnect();
}

TEST_F(NNTPInn, GroupListingsByEventAndCapture) {
  TPxNNTP nntp;
  Point(nntp);
  nntp.Connect();
  std::vector<std::string> groups;
  nntp.OnNewsgroupList = [&](const std::string& group, std::int64_t low, std::int64_t high,
                             const std::string& type, bool&) {
    groups.push_back(group + " " + type);
    // An empty group may report a low number one above its high number, such as low 1 and high 0,
    // and this still has to pass.
    EXPECT_LE(low, high + 1);
  };
  nntp.GetNewsgroupList();
  EXPECT_NE(std::find(groups.begin(), groups.end(), "test.one y"), groups.end());
  // Nobody has logged in on this connection, so the protected group must not show up in the list.
  EXPECT_EQ(std::find(groups.begin(), groups.end(), "secret.group y"), groups.end());
  TStringList captured;
  nntp.GetNewsgroupList(captured);
  // The capturing overload must not raise OnNewsgroupList as well. If it did, groups would have
  // doubled by now and the counts would differ.
  EXPECT_EQ(static_cast<std::size_t>(captured.Count()), groups.size());
  // test.two was made in March 2024, the others in 2023.
  std::vector<std::string> fresh;
  nntp.OnNewGroupsList = [&](const std::string& group, std::int64_t, std::int64_t,
                             const std::string&, bool&) { fresh.push_back(group); };
  nntp.GetNewGroupsList(EncodeDate(2024, 1, 1), true, "");
  EXPECT_EQ(fresh, std::vector<std::string>{"test.two"});
  TStringList freshLines;
  nntp.GetNewGroupsList(EncodeDate(2024, 1, 1), true, "", freshLines);
  ASSERT_EQ(freshLines.Count(), 1);
  // Finding the name at position 0 is a prefix test; the counters and the posting flag follow the
  // name on the same line.
  EXPECT_EQ(freshLines[0].rfind("test.two ", 0), 0u);
  nntp.Disconnect();
}

TEST_F(NNTPInn, LogsInWhenAGroupDemandsIt) {
  TPxNNTP nntp;
  Point(nntp);
  nntp.SetUsername(InnPeer::User());
  nntp.SetPassword(InnPeer::Password());
  nntp.Connect();
  nntp.SelectGroup(InnPeer::SecretGroup());  // 480, AUTHINFO USER and PASS, GROUP again
  // The last result is the 211 of the repeated GROUP and not the reply to the log-in, which shows
  // that the client sent the refused command again.
  EXPECT_EQ(nntp.LastCmdResult().NumericCode(), 211);
  nntp.Disconnect();

  TPxNNTP wrong;
  Point(wrong);
  wrong.SetUsername(InnPeer::User());
  wrong.SetPassword("not it");
  wrong.Connect();
  // The log-in starts inside SelectGroup, so the refusal of the password surfaces there as an
  // exception carrying the server's code. FAIL leaves the test at once if nothing is thrown.
  try {
    wrong.SelectGroup(InnPeer::SecretGroup());
    FAIL() << "no refusal";
  } catch (const EPxReplyRFCError& error) {
    EXPECT_EQ(error.ErrorCode(), 481);
  }
  wrong.Disconnect();
}

TEST_F(NNTPInn, StartTLSThenModeAndCapabilitiesAgain) {
  TPxNNTP nntp;
  Point(nntp);
  auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
  // The certificate file is set while the test still owns the handler. After the move below the
  // pointer is empty and must not be used.
  handler->SSLOptions().SetRootCertFile(FPeer->CAFile());
  nntp.SetIOHandler(std::move(handler));
  nntp.SetUseTLS(TPxUseTLS::utUseRequireTLS);
  nntp.SetPort(FPeer->Port());
  nntp.SetUsername(InnPeer::User());
  nntp.SetPassword(InnPeer::Password());
  // With forced authentication the client logs in during Connect and does not wait for a 480, as
  // the previous test does.
  nntp.SetForceAuth(true);
  nntp.Connect();
  // PassThrough is false once the handler encrypts, so this proves that the upgrade took place and
  // the session did not carry on in plain text.
  EXPECT_FALSE(dynamic_cast<TPxSSLIOHandlerSocketBase&>(*nntp.IOHandler()).PassThrough());
  EXPECT_FALSE(nntp.SupportsTLS());  // asked again over TLS
  EXPECT_TRUE(nntp.IsExtCmdSupported("READER"));
  nntp.SelectGroup(InnPeer::SecretGroup());
  nntp.Disconnect();
}

TEST_F(NNTPInn, IHaveCheckAndTakeThisInStreamingMode) {
  TPxNNTP feed;
  Point(feed);
  feed.SetMode(TPxModeType::mtStream);
  feed.Connect();
  EXPECT_EQ(feed.ModeResult(), TPxModeSetResult::mrCanStream);
  // A fed article must carry its own Path, Date and Message-ID, as a relaying server would send
  // them. Now is local time, so it is converted to UTC to match the +0000 written behind it. The
  // body line is stuffed, ready for the wire.
  auto article = [](const std::string& id, const std::string& subject) {
    return "Path: elsewhere!not-for-mail\r\nFrom: ann@example.org\r\nNewsgroups: test.two\r\n"
           "Subject: " + subject + "\r\nDate: " + FormatDateTime("ddd, dd mmm yyyy hh:nn:ss", LocalTimeToUTCTime(Now())) +
           " +0000\r\nMessage-ID: " + id + "\r\n\r\n..streamed body\r\n";
  };
  const std::string wanted = NewMsgId("take"), offered = NewMsgId("ihave");
  TStringList ids, answers;
  ids.Add(wanted);
  feed.Check(ids, &answers);
  ASSERT_EQ(answers.Count(), 1);
  // The answer begins with 238 and the identifier when the server wants the article; a prefix test
  // leaves room for any text behind them.
  EXPECT_EQ(answers[0].rfind("238 " + wanted, 0), 0u) << answers[0];
  TStringStream stream(article(wanted, "taken"));
  feed.TakeThis(wanted, stream);
  // The second attempt gets a stream of its own with the same article, so that it is the
  // identifier that is refused and not an exhausted stream.
  TStringStream again(article(wanted, "taken"));
  try {
    feed.TakeThis(wanted, again);  // a duplicate is refused 439
    FAIL() << "duplicate taken";
  } catch (const EPxReplyRFCError& error) {
    EXPECT_EQ(error.ErrorCode(), 439);
  }
  TStringList lines;  // lines as stored: IHAVE stuffs them
  // IHAVE stuffs the lines it is given, so the stuffing from article is undone first: "..streamed
  // body" becomes ".streamed body". Without this step the article would be stored with two dots.
  lines.SetText(ReplaceAll(article(offered, "offered"), "\r\n..", "\r\n."));
  feed.IHAVE(lines);
  feed.Disconnect();

  TPxNNTP reader;
  Point(reader);
  reader.Connect();
  // TAKETHIS was given a stuffed stream and IHAVE plain lines, yet both articles must come back
  // with the same single leading dot. A separate connection in the default mode does the reading.
  for (const std::string& id : {wanted, offered}) {
    TStringList body;
    ASSERT_TRUE(reader.GetBody(id, body)) << id;
    ASSERT_EQ(body.Count(), 1);
    EXPECT_EQ(body[0], ".streamed body");
  }
  reader.Disconnect();
}

}  // namespace
