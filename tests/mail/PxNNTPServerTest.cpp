// The news server with a raw client (the reply of every command and gate, the lookups and
// their refusals, the reply texts, AUTHINFO's four forms, STARTTLS, the date parsers, events
// that fail, hostile ranges and lines), with Python's nntplib, and with the library's client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PxLineClient.h"
#include "PxNNTPTestServer.h"
#include "PxTestEnv.h"
#include "PxTestProcess.h"
#include "Protocols/mail/PxNNTP.h"
#include "Protocols/mail/PxNNTPServer.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"

namespace {

using namespace Praxo;
using PxTest::LineClient;
using PxTest::NNTPTestServer;

/// A raw session: the greeting read, then one line sent and its reply line read per Ask.
class Session {
 public:
  // The greeting is taken off the connection here. If it were left unread, every Ask would return
  // the reply to the command before it.
  explicit Session(std::uint16_t port) : FClient("127.0.0.1", port) { Greeting = Read(); }
  // Only one line is read. After a command with a multi-line reply, call Block before the next
  // Ask, or the rest of the block is taken for later replies.
  std::string Ask(const std::string& line) {
    FClient.Send(line + "\r\n");
    return Read();
  }
  // A time-out or a closed connection comes back as the text "<timeout>" or "<closed>", not as an
  // exception, so tests can compare it like a reply.
  std::string Read(int timeoutMs = 10000) { return FClient.ReadLine(timeoutMs); }
  /// The lines of a block up to ".", as they came (dot-stuffed).
  std::vector<std::string> Block() {
    std::vector<std::string> lines;
    for (std::string line = Read(); line != "."; line = Read()) {
      // A broken connection never sends the closing ".", so either marker ends the loop. It is
      // kept in the result so that a comparison with the expected block fails visibly.
      if (line == "<timeout>" || line == "<closed>") {
        lines.push_back(line);
        break;
      }
      lines.push_back(line);
    }
    return lines;
  }
  // Gives direct access for text that Ask cannot send, such as an article of several lines or two
  // commands in one write.
  LineClient& Client() { return FClient; }
  std::string Greeting;

 private:
  LineClient FClient;
};

/// The reply's code (its first three characters).
std::string Code(const std::string& reply) {
  // An empty reply gives an empty code, and "<closed>" gives "<cl", so neither can match a number.
  return reply.substr(0, 3);
}

class NNTPServer : public ::testing::Test {
 protected:
  // The server is filled but not started. Each test sets its handlers first and then calls Start
  // itself.
  void SetUp() override {
    PxProtocolsPackage::Startup();
    FServer.Add("test.one", "<1@x>", "first", {"line one", ".dotted", "."});
    FServer.Add("test.one", "<2@x>", "second", {"two"});
    FServer.Add("test.one", "<3@x>", "third", {"three"});
  }
  // The framework builds a new fixture for each test, so articles and handlers set in one test do
  // not reach the next.
  NNTPTestServer FServer;
};

TEST_F(NNTPServer, GreetingTextsAndTheCommandsAnsweredWithoutEvents) {
  // This server has no event handler at all, so the replies below are what each command gives by
  // default.
  TPxNNTPServer bare;
  EXPECT_EQ(bare.IdleTimeout(), 10 * 60 * 1000);
  EXPECT_EQ(bare.DefaultPort(), 119);
  TPxSocketHandle& binding = bare.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetIPVersion(TPxIPVersion::Id_IPv4);
  // Port 0 lets the system choose a free port. The real number is read from the binding after
  // activation, for the session below.
  binding.SetPort(0);
  bare.SetActive(true);
  Session s(bare.Bindings()[0].Port());
  EXPECT_EQ(s.Greeting, "200 server ready - posting allowed");
  struct Case {
    const char* Line;
    const char* Reply;
  };
  // The cases run in order on one session, and each has a reply of a single line. A known command
  // without a handler is refused with a lower-case "command", a line that matches no command with
  // a capital "Command". LISTX belongs to the second kind, so a command name has to match as a
  // whole word.
  const Case cases[] = {
      {"GROUP test.one", "411 no such news group"},
      {"ARTICLE", "412 no newsgroup has been selected"},
      {"ARTICLE <1@x>", "430 no such article found"},
      {"XOVER 1-2", "500 command not recognized"},
      {"LISTGROUP", "502 access restriction or permission denied"},
      {"LIST ACTIVE", "500 command not recognized"},
      {"LIST ACTIVE.TIMES", "503 program fault - command not performed"},
      {"LIST NEWSGROUPS", "503 program fault - command not performed"},
      {"LIST DISTRIBUTIONS", "503 program fault - command not performed"},
      {"LIST SUBSCRIPTIONS", "503 program fault - command not performed"},
      {"LIST DISTRIB.PATS", "503 program fault - command not performed"},
      {"NEXT", "500 command not recognized"},
      {"NEWGROUPS 240101 000000", "500 command not recognized"},
      {"IHAVE <1@x>", "500 command not recognized"},
      {"POST", "440 posting not allowed"},
      {"AUTHINFO USER ann", "500 command not recognized"},
      {"AUTHINFO SIMPLE", "500 command not recognized"},
      {"STARTTLS", "500 command not recognized"},
      {"MODE READER", "200 server ready - posting allowed"},
      {"SLAVE", "202 slave status noted"},
      {"WHAT", "500 Command not recognized"},
      {"LISTX", "500 Command not recognized"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.Ask(c.Line), c.Reply) << c.Line;
  EXPECT_EQ(s.Ask("HELP"), "100 help text follows");
  // The block is read here to keep the session in step as well as to check its text.
  EXPECT_EQ(s.Block(), std::vector<std::string>{"No help available."});
  EXPECT_EQ(s.Ask("LIST EXTENSIONS"), "202 Extensions supported:");
  // The list follows the handlers that are set, and with none of them a single entry is left.
  // Every entry begins with a space.
  EXPECT_EQ(s.Block(), std::vector<std::string>{" LIST HEADERS"});  // OverviewFormat by default
  EXPECT_EQ(s.Ask("LIST OVERVIEW.FMT"), "215 information follows");
  EXPECT_EQ(s.Block(), (std::vector<std::string>{"Subject:", "From:", "Date:", "Message-ID:",
                                                  "References:", "Bytes:", "Lines:"}));
  EXPECT_EQ(s.Ask("LIST"), "215 list of newsgroups follows");
  EXPECT_EQ(s.Block(), std::vector<std::string>{});
  const std::string date = s.Ask("DATE");
  EXPECT_EQ(date.substr(0, 4), "111 ");
  // The 18 characters are "111 " and fourteen digits, the date as yyyymmdd followed by the time as
  // hhmmss.
  EXPECT_EQ(date.size(), 18u);
  EXPECT_EQ(s.Ask("QUIT"), "205 closing connection - goodbye!");
  EXPECT_EQ(s.Read(), "<closed>");
}

TEST_F(NNTPServer, GroupsArticlesAndThePointer) {
  FServer.Start();
  Session s(FServer.Port());
  // Extra blanks around the name are ignored. The numbers are the count, the first and the last
  // article.
  EXPECT_EQ(s.Ask("GROUP  test.one "), "211 3 1 3 test.one");
  // ARTICLE right after GROUP serves the first article.
  EXPECT_EQ(s.Ask("ARTICLE"), "220 1  article retrieved - head and body follow");
  std::vector<std::string> article = s.Block();
  ASSERT_GE(article.size(), 4u);
  // Session returns lines as they were sent, so the stored ".dotted" shows two dots and the stored
  // "." appears as "..".
  EXPECT_EQ(article[article.size() - 2], "..dotted");
  EXPECT_EQ(article.back(), "..");
  EXPECT_EQ(s.Ask("HEAD 2"), "221 2 <2@x> article retrieved - head follows");
  EXPECT_EQ(s.Block().size(), 5u);
  EXPECT_EQ(s.Ask("BODY <3@x>"), "222 3 <3@x> article retrieved - body follows");
  EXPECT_EQ(s.Block(), std::vector<std::string>{"three"});
  // The kind of argument decides the refusal: 423 for a number that is not in the group, 430 for
  // an unknown identifier.
  EXPECT_EQ(s.Ask("STAT 9"), "423 no such article number in this group");
  EXPECT_EQ(s.Ask("STAT <9@x>"), "430 no such article found");
  // STAT with a number moves the pointer to 2, so NEXT gives 3. The failed NEXT after that leaves
  // the pointer on 3, which is why LAST then gives 2.
  EXPECT_EQ(s.Ask("STAT 2"), "223 2 <2@x> article retrieved - statistics only");
  EXPECT_EQ(s.Ask("NEXT"), "223 3 <3@x> article retrieved - request text separately");
  EXPECT_EQ(s.Ask("NEXT"), "430 no such article found");  // no next: no identifier
  EXPECT_EQ(s.Ask("LAST"), "223 2 <2@x> article retrieved - request text separately");
  // The number does not fit into 64 bits. It is refused like a missing article and the pointer
  // stays on 2, as the LAST behind it shows by giving 1.
  EXPECT_EQ(s.Ask("STAT 99999999999999999999"), "423 no such article number in this group");
  EXPECT_EQ(s.Ask("LAST"), "223 1 <1@x> article retrieved - request text separately");
  EXPECT_EQ(s.Ask("LISTGROUP test.one"), "211");
  EXPECT_EQ(s.Block(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(s.Ask("GROUP nowhere"), "411 no such news group");
}

TEST_F(NNTPServer, RangesIncludingHostileOnes) {
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;
  // The handler writes no lines, so every accepted range gives an empty block. The test looks at
  // asked after reading the closing ".", which is sent once the handler has returned.
  FServer.Server.OnXOver = [&](TPxNNTPContext*, std::int64_t first, std::int64_t last) {
    asked.emplace_back(first, last);
  };
  FServer.Start();
  Session s(FServer.Port());
  // Without a selected group the range is not considered at all and the reply is 412.
  EXPECT_EQ(s.Ask("XOVER 1-2"), "412 no newsgroup has been selected");
  s.Ask("GROUP test.one");
  struct Case {
    const char* Range;
    const char* Reply;
    std::int64_t First, Last;
  };
  // A last value of 0 tells the handler that the range is open, as in "10-". An end that is too
  // large is cut to INT64_MAX, so "1-18446744073709551615" is accepted, while the same number as a
  // start lies above its end and gives 501. A start that is zero, missing or not a number gives
  // 420, and an unreadable end 501. First and Last are compared for the accepted ranges alone.
  const Case cases[] = {
      {"10-", "224", 10, 0},
      {"20-10", "501", 0, 0},
      {"2", "224", 2, 2},
      {"", "224", 1, 1},  // the current article
      {"1-18446744073709551615", "224", 1, INT64_MAX},
      {"18446744073709551615-1", "501", 0, 0},
      {"0-5", "420", 0, 0},
      {"-5", "420", 0, 0},
      {"x-y", "420", 0, 0},
      {"3-x", "501", 0, 0},
      {" 4 - 6 ", "224", 4, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Range);
    asked.clear();
    const std::string reply = s.Ask(std::string("XOVER ") + c.Range);
    EXPECT_EQ(Code(reply), c.Reply);
    // Only an accepted range is followed by a block. Reading one after a refusal would wait until
    // the time-out.
    if (Code(reply) == "224") {
      EXPECT_EQ(s.Block(), std::vector<std::string>{});
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].first, c.First);
      EXPECT_EQ(asked[0].second, c.Last);
    }
  }
  // A line over the limit is refused, and the session goes on.
  EXPECT_EQ(Code(s.Ask("XOVER " + std::string(20000, '9'))), "503");
  // An ordinary reply here shows that none of the long line was left behind to be read as another
  // command.
  EXPECT_EQ(Code(s.Ask("GROUP test.one")), "211");
}

TEST_F(NNTPServer, ListingsAndTheirEvents) {
  // Without an entry in this list LIST DISTRIB.PATS would answer 503, as it does on a server with
  // nothing set.
  FServer.Server.DistributionPatterns().Add("10:local.*:local");
  FServer.Start();
  Session s(FServer.Port());
  EXPECT_EQ(s.Ask("LIST ACTIVE test.*"), "215 list of newsgroups follows");
  // The order is last, first, flag, the reverse of the GROUP reply. The empty group therefore
  // shows 0 before 1.
  EXPECT_EQ(s.Block(), (std::vector<std::string>{"test.one 3 1 y", "test.two 0 1 y"}));
  EXPECT_EQ(s.Ask("LIST NEWSGROUPS"), "215 list of newsgroups follows");
  EXPECT_EQ(s.Block().size(), 2u);
  EXPECT_EQ(s.Ask("LIST DISTRIB.PATS"), "215 information follows");
  EXPECT_EQ(s.Block(), std::vector<std::string>{"10:local.*:local"});
  EXPECT_EQ(s.Ask("LIST EXTENSIONS"), "202 Extensions supported:");
  // The longer list reflects the handlers the test server sets, together with the distribution
  // pattern added above.
  EXPECT_EQ(s.Block(), (std::vector<std::string>{" HDR", " OVER", " LISTGROUP", " LIST ACTIVE",
                                                  " LIST ACTIVE.TIMES", " LIST DISTRIB.PATS",
                                                  " LIST HEADERS", " LIST NEWSGROUPS"}));
  EXPECT_EQ(s.Ask("NEWGROUPS 240101 000000 GMT <alt>"), "231 list of new newsgroups follows");
  EXPECT_EQ(s.Block(), std::vector<std::string>{"test.two 0 1 y"});
  // The request said GMT, so the handler receives the moment converted to local time. The NEWNEWS
  // request below carries no GMT, and its date arrives unchanged.
  EXPECT_DOUBLE_EQ(FServer.NewGroupsSince, UTCTimeToLocalTime(EncodeDate(2024, 1, 1)));
  EXPECT_EQ(s.Ask("NEWNEWS * 20240101 000000"), "230");
  EXPECT_EQ(s.Block().size(), 3u);
  EXPECT_DOUBLE_EQ(FServer.NewNewsSince, EncodeDate(2024, 1, 1));
  // Without a date the command is refused before the handler is asked.
  EXPECT_EQ(s.Ask("NEWNEWS *"), "500 command not recognized");
  EXPECT_EQ(s.Ask("GROUP test.one"), "211 3 1 3 test.one");
  EXPECT_EQ(s.Ask("XHDR Subject 2-"), "221 Headers follow");
  // The open range "2-" starts at the second article and runs to the end of the group, leaving out
  // "first".
  EXPECT_EQ(s.Block(), (std::vector<std::string>{"2 second", "3 third"}));
  EXPECT_EQ(s.Ask("HDR Subject <3@x>"), "225 Headers follow");
  // A request by identifier gets its line labelled with the identifier, not with the article
  // number 3. HDR also answers 225 where XHDR answers 221.
  EXPECT_EQ(s.Block(), std::vector<std::string>{"<3@x> third"});
  EXPECT_EQ(s.Ask("XHDR"), "501 command syntax error");
  EXPECT_EQ(s.Ask("XPAT Subject 1-"), "500 command not recognized");  // no OnXPat
  EXPECT_EQ(s.Ask("LIST HEADERS"), "215 Headers and metadata items supported:");
  EXPECT_EQ(s.Block().size(), 7u);  // OverviewFormat without OnListHeaders
}

TEST_F(NNTPServer, PatternListingTakesTheRestOfTheLine) {
  std::vector<std::string> asked;
  // The handler joins its arguments with bars so that one comparison at the end covers the parsing
  // of every request.
  FServer.Server.OnXPat = [&](TPxNNTPContext*, const std::string& header, std::int64_t first,
                              std::int64_t last, const std::string& id, const std::string& pattern) {
    asked.push_back(header + "|" + std::to_string(first) + "|" + std::to_string(last) + "|" + id +
                    "|" + pattern);
  };
  FServer.Start();
  Session s(FServer.Port());
  s.Ask("GROUP test.one");
  // Everything behind the range is one pattern, blanks included, so the handler gets "*sec* *thi*"
  // in one piece.
  EXPECT_EQ(s.Ask("XPAT Subject 2-3 *sec* *thi*"), "221 Header follows");
  EXPECT_EQ(s.Block(), std::vector<std::string>{});
  EXPECT_EQ(s.Ask("XPAT Subject <3@x> x"), "221 Header follows");
  s.Block();
  EXPECT_EQ(s.Ask("XPAT Subject 2-3"), "501 command syntax error");
  EXPECT_EQ(s.Ask("XPAT Subject <9@x> x"), "430 no such article found");
  // The request by identifier arrives with first and last both set to the article's number, 3, and
  // the identifier beside them. The request without a pattern and the one for an unknown article
  // never reached the handler, so there are two entries.
  EXPECT_EQ(asked, (std::vector<std::string>{"Subject|2|3||*sec* *thi*", "Subject|3|3|<3@x>|x"}));
}

TEST_F(NNTPServer, LoginGatesAndAuthInfoForms) {
  struct Case {
    TPxNNTPAuthTypes Types;
    const char* Gated;
  };
  // The refusal depends on the log-in forms the server supports: 480 for user name and password,
  // 450 when the simple form is the one on offer.
  for (const Case& c : {Case{{TPxNNTPAuthType::atUserPass}, "480 Authentication required"},
                        Case{{TPxNNTPAuthType::atSimple},
                             "450 Authorization required for this command"}}) {
    NNTPTestServer server;
    // The test server's own handler lets commands through without a log-in. Once it is removed the
    // server demands one, which is what this test needs.
    server.Server.OnAuthRequired = nullptr;
    server.Server.SetSupportedAuthTypes(c.Types);
    server.Start();
    Session s(server.Port());
    EXPECT_EQ(s.Ask("GROUP test.one"), c.Gated);
    EXPECT_EQ(s.Ask("HELP"), "100 help text follows");  // not gated
    s.Block();
  }
  NNTPTestServer server;
  server.Server.OnAuthRequired = nullptr;
  server.Server.SetSupportedAuthTypes({TPxNNTPAuthType::atUserPass, TPxNNTPAuthType::atSimple,
                                       TPxNNTPAuthType::atGeneric});
  std::vector<std::string> seen;
  // The handler is asked at each step, also after USER when the password is still empty. For "ann"
  // it then refuses, and the server asks for the password with 381.
  server.Server.OnAuth = [&](TPxNNTPContext* c, bool& accept) {
    EXPECT_FALSE(accept);  // every decision starts from a refusal
    seen.push_back(c->UserName() + "|" + c->Password() + "|" + c->Authenticator() + "|" +
                   c->AuthParams());
    // There are three ways in: "ann" with the right password, "trusted" by name alone, or the
    // authenticator "OK" of the generic form.
    accept = (c->UserName() == "ann" && c->Password() == "pass word") ||
             c->UserName() == "trusted" || c->Authenticator() == "OK";
  };
  server.Start();
  {
    Session s(server.Port());
    EXPECT_EQ(s.Ask("AUTHINFO USER ann extra"), "482 Authentication rejected");
    EXPECT_EQ(s.Ask("AUTHINFO USER ann"), "381 More authentication information required");
    // A wrong password does not discard the user name, so the next PASS succeeds without another
    // USER.
    EXPECT_EQ(s.Ask("AUTHINFO PASS wrong"), "482 Authentication rejected");
    // The password is the rest of the line, so the blank inside "pass word" belongs to it.
    EXPECT_EQ(s.Ask("AUTHINFO PASS pass word"), "281 Authentication accepted");
    EXPECT_EQ(s.Ask("GROUP test.one"), "211 0 0 0 test.one");
    // RFC 4643 2.2: no AUTHINFO after a login, whatever the handler would say.
    EXPECT_EQ(s.Ask("AUTHINFO USER trusted"), "502 access restriction or permission denied");
    EXPECT_EQ(s.Ask("AUTHINFO GENERIC OK"), "502 access restriction or permission denied");
  }
  std::string email;
  server.Server.OnSelectGroup = [&](TPxNNTPContext* c, const std::string&, std::int64_t&,
                                    std::int64_t&, std::int64_t&, bool&) { email = c->AuthEmail(); };
  {
    Session s(server.Port());
    // A handler that accepts on the user name alone: 281 without PASS.
    EXPECT_EQ(s.Ask("AUTHINFO USER trusted"), "281 Authentication accepted");
    s.Ask("GROUP x");
    EXPECT_TRUE(email == "trusted@localhost" || email == "trusted@127.0.0.1") << email;
  }
  {
    Session s(server.Port());
    EXPECT_EQ(s.Ask("AUTHINFO GENERIC a..b"), "501 command syntax error");
    EXPECT_EQ(s.Ask("AUTHINFO GENERIC"), "501 command syntax error");
    EXPECT_EQ(s.Ask("AUTHINFO GENERIC NO x y"), "502 access restriction or permission denied");
    // Blanks around the arguments are removed, so the handler sees "args here". The last check of
    // this test looks for that entry, with user name and password both empty.
    EXPECT_EQ(s.Ask("AUTHINFO GENERIC OK  args here "), "281 Authentication accepted");
  }
  {
    Session s(server.Port());
    // The simple form takes two steps: 350 asks for a line holding both values. That line is split
    // at its first blank, giving "ann" and "pass word".
    EXPECT_EQ(s.Ask("AUTHINFO SIMPLE"), "350");
    EXPECT_EQ(s.Ask("ann pass word"), "250");
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), "||OK|args here"), seen.end());
}

TEST_F(NNTPServer, EventFailingInsideABlockEndsTheConnection) {
  // The handler fails after writing one line. The reply 224 has gone out by then, so a 503 would
  // look like one more line of data; closing is the one clear signal left.
  FServer.Server.OnXOver = [](TPxNNTPContext* c, std::int64_t, std::int64_t) {
    c->Connection()->IOHandler()->WriteLn("1\tpartial");
    throw EPxException("store failed");
  };
  // This lookup fails before a reply has been sent, so the error can still be reported as a normal
  // reply with the text of the exception.
  FServer.Server.OnCheckMsgId = [](TPxNNTPContext*, const std::string&, std::int64_t&) {
    throw EPxException("lookup failed");
  };
  FServer.Start();
  {
    Session s(FServer.Port());
    s.Ask("GROUP test.one");
    // Before any line went out an exception is answered 503 and the session goes on.
    EXPECT_EQ(s.Ask("ARTICLE <1@x>"), "503 lookup failed");
    EXPECT_EQ(s.Ask("XOVER 1"), "224 Overview information follows");
    EXPECT_EQ(s.Read(), "1\tpartial");
    EXPECT_EQ(s.Read(), "<closed>");  // never a 503 inside the block
  }
  // A new connection gets its greeting, so the failure ended one session and not the server.
  Session after(FServer.Port());  // the server stays up
  EXPECT_EQ(after.Greeting.substr(0, 3), "200");
}

TEST_F(NNTPServer, PostAndIHave) {
  FServer.Start();
  Session s(FServer.Port());
  EXPECT_EQ(s.Ask("IHAVE 1@x"), "501 command syntax error");
  // The article is already in the store, so the server declines it and the client must not send
  // the text. The session is ready for the next command at once.
  EXPECT_EQ(s.Ask("IHAVE <1@x>"), "435 article not wanted - do not send it");
  EXPECT_EQ(s.Ask("IHAVE <new@x>"), "335 send article to be transferred.  End with <CRLF>.<CRLF>");
  // The article goes out in wire form: "..x" stands for ".x", and the lone "." ends it. The result
  // line is sent after that end mark.
  s.Client().Send("Newsgroups: test.two\r\nMessage-ID: <new@x>\r\nSubject: s\r\n\r\n..x\r\n.\r\n");
  EXPECT_EQ(s.Read(), "235 article transferred ok");
  EXPECT_EQ(s.Ask("POST"), "340 send article to be posted. End with <CR-LF>.<CR-LF>");
  s.Client().Send("Newsgroups: nowhere\r\nMessage-ID: <p@x>\r\n\r\nbody\r\n.\r\n");
  // The posting names a group that does not exist. The whole article is read before the 441, so
  // the refusal leaves the session in step.
  EXPECT_EQ(s.Read(), "441 no such group");
  // The server is still active, so the store is read under its lock, which is released before the
  // session closes and the fixture is destroyed.
  std::lock_guard<std::mutex> lock(FServer.Store.Lock);
  // The article from IHAVE is the single entry; the refused posting has left nothing behind.
  ASSERT_EQ(FServer.Store.Groups["test.two"].Articles.size(), 1u);
  EXPECT_EQ(FServer.Store.Groups["test.two"].Articles[0].Body,
            std::vector<std::string>{".x"});
}

TEST_F(NNTPServer, StartTLSRequiredAndPlainTextAfterIt) {
  // This test needs a server that demands TLS, so it builds its own and leaves the one from the
  // fixture unstarted.
  NNTPTestServer server(TPxUseTLS::utUseRequireTLS);
  server.Server.OnAuthRequired = nullptr;
  server.Start();
  {
    Session s(server.Port());
    // The demand for encryption comes before the one for a log-in: the reply is 483 and not 480,
    // even for a harmless command like DATE. LIST EXTENSIONS stays open so that a client can find
    // out about STARTTLS.
    EXPECT_EQ(s.Ask("GROUP test.one"), "483 Strong encryption layer is required");
    EXPECT_EQ(s.Ask("AUTHINFO USER reader"), "483 Strong encryption layer is required");
    EXPECT_EQ(s.Ask("DATE"), "483 Strong encryption layer is required");
    EXPECT_EQ(s.Ask("LIST EXTENSIONS"), "202 Extensions supported:");
    EXPECT_EQ(s.Block()[0], " STARTTLS");
    // A command sent in the clear behind STARTTLS is never taken as protected.
    s.Client().Send("STARTTLS\r\nGROUP test.one\r\n");
    EXPECT_EQ(s.Read(), "382 Continue with TLS negotiation");
    EXPECT_EQ(s.Read(), "<closed>");
  }
  // The library's client over TLS: the gates open, and STARTTLS again is refused 580.
  TPxNNTP nntp;
  auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
  handler->SSLOptions().SetRootCertFile(server.CAFile());
  nntp.SetIOHandler(std::move(handler));
  nntp.SetUseTLS(TPxUseTLS::utUseRequireTLS);
  nntp.SetHost("127.0.0.1");
  nntp.SetPort(server.Port());
  nntp.SetReadTimeout(10000);
  nntp.SetUsername(PxTest::NewsUser);
  nntp.SetPassword(PxTest::NewsPassword);
  nntp.SetMode(TPxModeType::mtIHAVE);
  nntp.Connect();
  EXPECT_FALSE(dynamic_cast<TPxSSLIOHandlerSocketBase&>(*nntp.IOHandler()).PassThrough());
  // The client did not force authentication, so the log-in happens here, after the upgrade, and
  // the password travels encrypted.
  nntp.SelectGroup("test.one");  // 480, then the login over TLS
  // Nothing was added to this server, so the group is empty and its high number is 0.
  EXPECT_EQ(nntp.MsgHigh(), 0);
  EXPECT_EQ(nntp.SendCmd("STARTTLS"), 580);
  nntp.Disconnect();
}

TEST_F(NNTPServer, ImplicitTLSFromTheFirstByte) {
  NNTPTestServer server(TPxUseTLS::utUseExplicitTLS);
  EXPECT_FALSE(server.Server.ImplicitTLS());
  // The switch changes UseTLS as well, as the next line checks. It is set before Start so that the
  // port speaks TLS from the first connection.
  server.Server.SetImplicitTLS(true);
  EXPECT_EQ(server.Server.UseTLS(), TPxUseTLS::utUseImplicitTLS);
  server.Start();
  TPxNNTP nntp;
  auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
  handler->SSLOptions().SetRootCertFile(server.CAFile());
  nntp.SetIOHandler(std::move(handler));
  nntp.SetUseTLS(TPxUseTLS::utUseImplicitTLS);
  nntp.SetHost("127.0.0.1");
  nntp.SetPort(server.Port());
  nntp.SetReadTimeout(10000);
  nntp.Connect();
  // The permission comes from the greeting, which was read through TLS, so the handshake came
  // before it.
  EXPECT_EQ(nntp.Permission(), TPxNNTPPermission::crCanPost);
  EXPECT_FALSE(nntp.SupportsTLS());  // no STARTTLS over TLS
  nntp.SelectGroup("test.one");
  nntp.Disconnect();
  // The server is stopped before its TLS mode is changed back, so no session is open while the
  // mode changes.
  server.Server.SetActive(false);
  server.Server.SetImplicitTLS(false);  // back to explicit TLS: the handler can do TLS
  EXPECT_EQ(server.Server.UseTLS(), TPxUseTLS::utUseExplicitTLS);
}

TEST(NNTPServerDates, SixAndEightDigitForms) {
  // A zone that differs from UTC in winter and in summer makes a forgotten conversion show up. On
  // a machine set to UTC the GMT cases would pass either way.
  PxTest::ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    const char* Text;
    TDateTime Expected;
  };
  // A two-digit year may belong to either century: 99 is read as 1999 and 24 as 2024. GMT counts
  // in any case and shifts the result to local time, so 12:00 on 1 July becomes 14:00 in Berlin. A
  // missing time means midnight, and an empty text gives 0.
  const Case cases[] = {
      {"991231 235959", EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 0)},
      {"240305 140709", EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0)},
      {"19991231 235959 GMT",
       UTCTimeToLocalTime(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 0))},
      {"20240701 120000 gmt", UTCTimeToLocalTime(EncodeDate(2024, 7, 1) + EncodeTime(12, 0, 0, 0))},
      {"20240305", EncodeDate(2024, 3, 5)},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_DOUBLE_EQ(TPxNNTPServer::NNTPDateTimeToDateTime(c.Text), c.Expected);
  }
  // Month 13 and day 40 have the right number of digits but form no date, which gives an exception
  // and not a rolled-over date.
  EXPECT_THROW(TPxNNTPServer::NNTPDateTimeToDateTime("20241340 000000"), EConvertError);
  EXPECT_DOUBLE_EQ(TPxNNTPServer::NNTPTimeToTime("140709"), EncodeTime(14, 7, 9, 0));
  // An hour that is not a number is read as 1 and nothing is thrown; the minutes and seconds are
  // still taken from their own places.
  EXPECT_DOUBLE_EQ(TPxNNTPServer::NNTPTimeToTime("xx0709"), EncodeTime(1, 7, 9, 0));
  EXPECT_DOUBLE_EQ(TPxNNTPServer::NNTPTimeToTime(""), 0);
  const TDateTime gmt = TPxNNTPServer::NNTPTimeToTime("120000 GMT");
  // A time without a date is converted with the offset in force when the test runs, one hour in
  // winter and two in summer, so 12:00 GMT may be 13:00 or 14:00. The tolerance of 1e-9 days is
  // below a tenth of a millisecond.
  EXPECT_TRUE(std::abs(gmt - EncodeTime(13, 0, 0, 0)) < 1e-9 ||
              std::abs(gmt - EncodeTime(14, 0, 0, 0)) < 1e-9)
      << gmt * 24;
}

}  // namespace
