// The news server with Python's nntplib and with the library's own client (the same scenarios),
// and under load: 300 concurrent readers, stalled clients dropped at the idle time-out, every
// thread ended at stop.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PxLineClient.h"
#include "PxNNTPTestServer.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "Protocols/mail/PxNNTP.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"

namespace {

using namespace Praxo;
using PxTest::LineClient;
using PxTest::NNTPTestServer;

// nntplib is deprecated in Python 3.11 (removed in 3.13); its warning is silenced.
const char* const NntplibScript = R"PY(
import datetime, ssl, sys, warnings
warnings.filterwarnings("ignore", category=DeprecationWarning)
import nntplib

port, cafile = int(sys.argv[1]), sys.argv[2]
s = nntplib.NNTP("127.0.0.1", port, readermode=True, timeout=20)
context = ssl.create_default_context(cafile=cafile)
s.starttls(context)
s.login("reader", "r3ader pass")
try:
    s._shortcmd("AUTHINFO USER reader")
    raise SystemExit("AUTHINFO after login was accepted")
except nntplib.NNTPPermanentError as e:
    assert str(e).startswith("502"), e

resp, count, first, last, name = s.group("test.one")
assert (count, first, last, name) == (3, 1, 3, "test.one"), (count, first, last, name)
resp, overviews = s.over((1, 3))
assert [n for n, _ in overviews] == [1, 2, 3], overviews
assert overviews[0][1]["subject"] == "first" and overviews[0][1]["message-id"] == "<1@x>"
assert overviews[0][1][":lines"] == "3", overviews[0][1]
resp, subjects = s.xhdr("subject", "1-3")
assert subjects == [("1", "first"), ("2", "second"), ("3", "third")], subjects

for key in (1, "<1@x>"):
    resp, info = s.article(key)
    assert info.message_id == "<1@x>" and info.lines[-2:] == [b".dotted", b"."], info
    resp, info = s.head(key)
    assert b"Subject: first" in info.lines and b"" not in info.lines, info
    resp, info = s.body(key)
    assert info.lines == [b"line one", b".dotted", b"."], info
    resp, number, msgid = s.stat(key)
    assert (number, msgid) == (1, "<1@x>"), (number, msgid)
resp, number, msgid = s.next()
assert (number, msgid) == (2, "<2@x>")
resp, number, msgid = s.last()
assert (number, msgid) == (1, "<1@x>")

resp, groups = s.list()
assert [g.group for g in groups] == ["test.one", "test.two"], groups
resp, groups = s.list("test.*")
assert groups[0] == ("test.one", "3", "1", "y"), groups
resp, descriptions = s.descriptions("test.*")
assert descriptions == {"test.one": "First test group", "test.two": "Second test group"}
resp, fmt = s._longcmdstring("LIST OVERVIEW.FMT")
assert fmt[:2] == ["Subject:", "From:"], fmt

since = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)
for version in (1, 2):  # six-digit (RFC 977) and eight-digit (RFC 3977) dates
    s.nntp_version = version
    resp, new = s.newgroups(since)
    assert [g.group for g in new] == ["test.two"], (version, new)
    resp, ids = s.newnews("test.*", since)
    assert "<1@x>" in ids, (version, ids)

resp, d = s.date()
now = datetime.datetime.utcnow()
assert abs((d - now).total_seconds()) < 300, (d, now)

article = [b"From: Ann <ann@example.org>", b"Newsgroups: test.two", b"Subject: posted",
           b"Message-ID: <posted@x>", b"", b".leading dot", b".", b"..", b"end"]
resp = s.post(article)
assert resp.startswith("240"), resp
resp = s.ihave("<ihave@x>", [b"Newsgroups: test.two", b"Message-ID: <ihave@x>", b"", b".x"])
assert resp.startswith("235"), resp
try:
    s.ihave("<ihave@x>", [b"Newsgroups: test.two", b"Message-ID: <ihave@x>", b"", b"x"])
    raise SystemExit("a duplicate IHAVE was taken")
except nntplib.NNTPTemporaryError as e:
    assert str(e).startswith("435"), e
s.quit()
print("ok")
)PY";

TEST(NNTPServerPeers, Nntplib) {
  PxProtocolsPackage::Startup();
  // Explicit TLS lets the script connect in plain text and then call starttls before it logs in.
  NNTPTestServer server(TPxUseTLS::utUseExplicitTLS);
  // The bodies are stored without stuffing. A line that starts with a dot and a line that is just
  // a dot make the server stuff on sending; otherwise the script would take "." for the end of the
  // article.
  server.Add("test.one", "<1@x>", "first", {"line one", ".dotted", "."});
  server.Add("test.one", "<2@x>", "second", {"two"});
  server.Add("test.one", "<3@x>", "third", {"three"});
  server.Start();
  // The port and the certificate file arrive in the script as sys.argv[1] and sys.argv[2]. The
  // limit of 60 seconds ends a script that hangs.
  PxTest::ProcessResult r = PxTest::RunPython(
      NntplibScript, {std::to_string(server.Port()), server.CAFile()}, {}, std::chrono::seconds(60));
  // A failed assertion in the script gives a non-zero exit code, and its traceback is printed with
  // the failure through r.Err.
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out, "ok\n");
  EXPECT_EQ(r.Err, "");  // the deprecation warning silenced
  // The script sends AUTHINFO twice, but the second attempt is refused with 502 and must not count
  // as another login.
  EXPECT_EQ(server.Logins.load(), 1);
  // The posted article arrived exactly, dot-stuffing undone.
  std::lock_guard<std::mutex> lock(server.Store.Lock);
  const auto& two = server.Store.Groups["test.two"].Articles;
  // The posted article comes first and the one sent by IHAVE second. The repeated IHAVE was
  // refused with 435 and must leave no third entry.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].Body, (std::vector<std::string>{".leading dot", ".", "..", "end"}));
  EXPECT_EQ(two[1].Body, std::vector<std::string>{".x"});
}

TEST(NNTPServerPeers, TheLibrarysClient) {
  PxProtocolsPackage::Startup();
  NNTPTestServer server(TPxUseTLS::utUseExplicitTLS);
  server.Add("test.one", "<1@x>", "first", {"line one", ".dotted", "."});
  server.Add("test.one", "<2@x>", "second", {"two"});
  server.Start();
  TPxNNTP nntp;
  auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
  // The certificate file has to be set before the handler is moved into the client, which leaves
  // this pointer empty.
  handler->SSLOptions().SetRootCertFile(server.CAFile());
  nntp.SetIOHandler(std::move(handler));
  nntp.SetUseTLS(TPxUseTLS::utUseExplicitTLS);
  nntp.SetHost("127.0.0.1");
  nntp.SetPort(server.Port());
  nntp.SetReadTimeout(10000);
  nntp.SetUsername(PxTest::NewsUser);
  nntp.SetPassword(PxTest::NewsPassword);
  // This makes Connect log in by itself, which the SendAuth check below relies on.
  nntp.SetForceAuth(true);
  nntp.Connect();
  EXPECT_TRUE(nntp.IsExtCmdSupported("OVER"));  // from LIST EXTENSIONS
  EXPECT_FALSE(dynamic_cast<TPxSSLIOHandlerSocketBase&>(*nntp.IOHandler()).PassThrough());
  EXPECT_THROW(nntp.SendAuth(), EPxReplyRFCError);  // 502 once logged in
  nntp.SelectGroup("test.one");
  EXPECT_EQ(nntp.MsgCount(), 2);
  std::vector<std::string> subjects;
  nntp.OnXOVER = [&](std::int64_t, const std::string& subject, const std::string&, TDateTime,
                     const std::string&, const std::string&, std::int64_t, std::int64_t,
                     const std::string&, bool&) { subjects.push_back(subject); };
  // An open range runs from article 1 to the end of the group, so both articles are reported, in
  // ascending order.
  nntp.XOVER("1-");
  EXPECT_EQ(subjects, (std::vector<std::string>{"first", "second"}));
  TPxMessage message;
  ASSERT_TRUE(nntp.GetArticle("<1@x>", message));
  EXPECT_EQ(message.Subject(), "first");
  TStringList body;
  ASSERT_TRUE(nntp.GetBody(1, body));
  // Text joins the lines with CRLF. The last line is the stored "." itself, sent as ".." and
  // unstuffed by the client, not the end mark.
  EXPECT_EQ(body.Text(), "line one\r\n.dotted\r\n.\r\n");
  // Fetching body 1 by number made it the current article, so Next moves to 2 and Previous back to
  // 1. A group of two articles has no number 7, and that selection returns false.
  EXPECT_TRUE(nntp.Next());
  EXPECT_TRUE(nntp.Previous());
  EXPECT_FALSE(nntp.SelectArticle(7));
  TStringList groups;
  nntp.GetNewGroupsList(EncodeDate(2024, 1, 1), false, "", groups);
  // Just one of the two groups, test.two, is newer than the start of 2024.
  EXPECT_EQ(groups.Count(), 1);
  TPxMessage post;
  post.SetSubject("from the client");
  post.From().SetText("ann@example.org");
  post.NewsGroups().Add("test.two");
  post.SetMsgId("<client@x>");
  post.Body().Add(".dot first");
  nntp.Post(post);
  TStringList article;
  // IHAVE gets no separate identifier, so it has to come from the Message-ID line. The empty
  // string is the blank line between header and body.
  article.Add("Newsgroups: test.two");
  article.Add("Message-ID: <transfer@x>");
  article.Add("");
  article.Add("moved");
  nntp.IHAVE(article);
  nntp.Disconnect();
  // The client has disconnected before the lock is taken, so the test does not hold the store
  // while a command still needs it.
  std::lock_guard<std::mutex> lock(server.Store.Lock);
  const auto& two = server.Store.Groups["test.two"].Articles;
  ASSERT_EQ(two.size(), 2u);
  // The line was given as plain text, stuffed by the client and unstuffed by the server, so a
  // single dot remains.
  EXPECT_EQ(two[0].Body.at(0), ".dot first");
  EXPECT_EQ(two[1].Id, "<transfer@x>");
}

TEST(NNTPServerThreads, ManyReadersStalledClientsAndStop) {
  PxProtocolsPackage::Startup();
  // A first thread makes the threads a run-time starts once (ThreadSanitizer's own) before the
  // count is taken.
  std::thread([] {}).join();
  // This baseline is compared with the count at the end, so it has to be taken before a server or
  // a client exists.
  const int threadsBefore = PxTest::ThreadCount();
  {
    // The inner block makes both servers and every client go out of scope before the threads are
    // counted again.
    NNTPTestServer server;
    server.Add("test.one", "<1@x>", "first", {"one"});
    server.Start();
    // A server of its own drops the stalled clients: connected, greeted, then silent.
    NNTPTestServer idle;
    // The short limit of 1500 ms sits on a second server so that it cannot cut off one of the 300
    // readers on the first when the machine is slow.
    idle.Server.SetIdleTimeout(1500);
    idle.Start();
    std::vector<std::unique_ptr<LineClient>> stalled;
    for (int i = 0; i < 20; ++i) {
      stalled.push_back(std::make_unique<LineClient>("127.0.0.1", idle.Port()));
      // Reading the greeting proves that the server has accepted the connection, so each client
      // really is a silent session and not one still waiting to be accepted.
      EXPECT_EQ(stalled.back()->ReadLine(10000).substr(0, 3), "200");
    }
    constexpr int Readers = 300;
    std::atomic<int> served{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < Readers; ++i) {
      // The thread refers to server and served by reference, which is sound because every thread
      // is joined before they go out of scope. A reader that meets a wrong reply returns early and
      // is simply missing from served.
      readers.emplace_back([&] {
        LineClient c("127.0.0.1", server.Port());
        if (c.ReadLine(20000).substr(0, 3) != "200") return;
        // Both commands go out in one write, so the server must keep the second while it answers
        // the first and reply in order, 211 and then 220.
        c.Send("GROUP test.one\r\nARTICLE 1\r\n");
        if (c.ReadLine(20000).substr(0, 3) != "211") return;
        if (c.ReadLine(20000).substr(0, 3) != "220") return;
        // The article is read up to its closing "." line. The two marker texts end the loop as
        // well, since a closed connection would otherwise never deliver that line.
        for (std::string line; (line = c.ReadLine(20000)) != ".";)
          if (line == "<timeout>" || line == "<closed>") return;
        c.Send("QUIT\r\n");
        if (c.ReadLine(20000).substr(0, 3) == "205") ++served;
      });
    }
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(served.load(), Readers);
    // These clients have been silent since their greeting. The read allows 20 seconds, well beyond
    // the 1500 ms limit, and expects the close without a line before it.
    for (auto& c : stalled) EXPECT_EQ(c->ReadLine(20000), "<closed>");  // dropped at the time-out
    server.Server.SetActive(false);
    idle.Server.SetActive(false);
  }
  // A thread can take a moment to vanish from the count after the stop, so the test polls for up
  // to 10 seconds. Fewer threads than at the start are accepted too.
  EXPECT_TRUE(PxTest::WaitUntil([&] { return PxTest::ThreadCount() <= threadsBefore; },
                                std::chrono::seconds(10)))
      << PxTest::ThreadCount() << " threads, " << threadsBefore << " before";
}

}  // namespace
