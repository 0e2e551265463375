// The POP3 server: Python's poplib drives every command (plain and after STLS), a raw client
// the refusals and the login rules, and a hostile client its table; the server stays up for the
// next client after each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PxLineClient.h"
#include "PxPOP3TestServer.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "rtl/PxConvert.h"

namespace {

using namespace Praxo;
using PxTest::LineClient;
using PxTest::POP3TestServer;

// The tests talk to a live server in two ways. A Python script runs a whole session and its
// printed answers are compared in one piece, while Play walks a table of steps over a raw
// connection and checks each reply as it comes. Every test makes its own mailbox and server, so
// deletions and logins never carry over from one to another. The handlers behind the answers come
// from the test server, and a test switches them off through its options or replaces them before
// Start. The messages cover lines of dots, bytes outside ASCII and a body long enough for TOP to
// cut.
std::vector<std::string> TestMessages() {
  return {"From: ann@example.org\r\nSubject: one\r\n\r\nfirst\r\n.\r\n..\r\n.dot\r\nlast\r\n",
          "From: ann@example.org\r\nSubject: two\r\n\r\n\xc3\xa9t\xc3\xa9\r\n",
          "Subject: three\r\n\r\na\r\nb\r\nc\r\n"};
}

// Answers are collected and printed only at the end, so an exception on the way leaves standard
// output empty and shows in the exit code. The order matters: message 1 is deleted, found gone and
// brought back by RSET before the second STAT, and only the deletion of message 3 is still pending
// at QUIT.
const char* const PoplibScript = R"(
import poplib, ssl, sys
port, ca, user, password, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
p = poplib.POP3('127.0.0.1', port, timeout=20)
out = []
if mode == 'tls':
    caps = p.capa()
    out.append('capa ' + ' '.join(sorted(caps)))
    p.stls(ssl.create_default_context(cafile=ca))
    out.append('capa-tls ' + ' '.join(sorted(p.capa())))
if mode == 'apop':
    out.append(p.apop(user, password).decode())
else:
    out.append(p.user(user).decode())
    out.append(p.pass_(password).decode())
out.append('stat %d %d' % p.stat())
resp, lines, octets = p.list()
out.append('list ' + ','.join(l.decode() for l in lines))
out.append('list2 ' + p.list(2).decode())
resp, lines, octets = p.uidl()
out.append('uidl ' + ','.join(l.decode() for l in lines))
resp, lines, octets = p.top(3, 1)
out.append('top ' + '|'.join(l.decode() for l in lines))
resp, lines, octets = p.retr(1)
out.append('retr ' + '|'.join(l.decode() for l in lines))
resp, lines, octets = p.retr(2)
out.append('retr2 ' + '|'.join(l.decode() for l in lines))
out.append(p.dele(1).decode())
try:
    p.retr(1)
except poplib.error_proto as e:
    out.append('gone ' + str(e))
out.append(p.rset().decode())
out.append('stat %d %d' % p.stat())
out.append(p.dele(3).decode())
out.append(p.quit().decode())
print('\n'.join(out))
)";

TEST(TPxPOP3Server, PoplibDrivesEveryCommand) {
  PxProtocolsPackage::Startup();
  for (const char* mode : {"user", "apop", "tls"}) {
    SCOPED_TRACE(mode);
    // A new mailbox for each mode, since the script's QUIT removes a message.
    auto box = PxTest::MakeMailbox(TestMessages());
    POP3TestServer::Options options;
    // Only the tls mode offers STLS; the certificate path is passed in every mode, but the script
    // reads it only for tls.
    options.TLS = std::string(mode) == "tls";
    POP3TestServer server(box, options);
    server.Start();
    PxTest::ProcessResult r = PxTest::RunPython(
        PoplibScript, {std::to_string(server.Port()), PxTest::TestCertificate::Get().Cert(),
                       PxTest::Pop3User, PxTest::Pop3Password, mode});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    std::string expected;
    // STLS is listed before the negotiation and must be gone from the list after it.
    if (options.TLS)
      expected += "capa STLS TOP UIDL USER\ncapa-tls TOP UIDL USER\n";
    // APOP logs in with one command and so gives one answer, where USER and PASS give two.
    if (std::string(mode) == "apop")
      expected += "+OK Login OK\n";
    else
      expected += "+OK Password required\n+OK Login OK\n";
    // Sizes are taken from the messages, CR LF included: 65, 46 and 27 bytes, so both STAT lines
    // read "stat 3 138". The "|" joins the lines poplib returns, and an empty field is the blank
    // line between header and body. TOP 3 1 therefore gives "Subject: three||a". poplib raises its
    // error with the raw bytes of the reply, hence the b'...' in the "gone" line.
    expected +=
        "stat 3 " + std::to_string(TestMessages()[0].size() + TestMessages()[1].size() +
                                   TestMessages()[2].size()) +
        "\n"
        "list 1 " + std::to_string(TestMessages()[0].size()) + ",2 " +
        std::to_string(TestMessages()[1].size()) + ",3 " +
        std::to_string(TestMessages()[2].size()) + "\n"
        "list2 +OK 2 " + std::to_string(TestMessages()[1].size()) + "\n"
        "uidl 1 uid1,2 uid2,3 uid3\n"
        "top Subject: three||a\n"
        "retr From: ann@example.org|Subject: one||first|.|..|.dot|last\n"
        "retr2 From: ann@example.org|Subject: two||\xc3\xa9t\xc3\xa9\n"
        "+OK\n"
        "gone b'-ERR no such message'\n"
        "+OK Reset\n"
        "stat 3 " + std::to_string(TestMessages()[0].size() + TestMessages()[1].size() +
                                   TestMessages()[2].size()) + "\n"
        "+OK\n"
        "+OK Closing Connection Channel.\n";
    EXPECT_EQ(r.Out, expected);
    // Declared after the server, so the lock is free again when the server is stopped at the end
    // of each round.
    std::lock_guard<std::mutex> guard(box->Lock);
    EXPECT_EQ(box->Messages.size(), 2u);  // the third deleted at QUIT
    EXPECT_EQ(box->Quits, 1);
  }
}

/// A raw session: each step sends a line (unless empty) and expects the reply's first line, or
/// a prefix ending in "*", or "<closed>".
struct Step {
  std::string Send;
  std::string Expect;
};

// The APOP digest is the MD5, in lower-case hex, of the timestamp with the password directly
// behind it. The greeting ends with the timestamp's ">", so everything from "<" on is the
// timestamp. A greeting without "<" makes substr throw, so this is only for servers that have APOP
// on.
std::string LoginDigest(const std::string& greeting, const std::string& password) {
  const std::size_t open = greeting.find('<');
  TPxHashMessageDigest5 md5;
  return LowerCase(md5.HashStringAsHex(greeting.substr(open) + password));
}

// Runs the steps in order on one connection. The greeting is read first, both to keep replies in
// step with commands and because a digest depends on it. A failed ASSERT leaves only this
// function, so the caller goes on with its next session; the name in each message tells the
// sessions apart.
void Play(std::uint16_t port, const std::vector<Step>& steps, const std::string& name) {
  LineClient client("127.0.0.1", port);
  std::string greeting = client.ReadLine();
  for (const Step& step : steps) {
    std::string send = step.Send;
    const std::size_t at = send.find("{digest:");
    if (at != std::string::npos) {
      // The placeholder must end the line: 8 is the length of "{digest:" and 9 adds the closing
      // brace. In "APOP alice {digest:wrong}" it starts at 11 of 25 characters, so the password is
      // the 25 - 11 - 9 = 5 characters "wrong".
      const std::string password = send.substr(at + 8, send.size() - at - 9);
      send = send.substr(0, at) + LoginDigest(greeting, password);
    }
    // A step that sends nothing only waits for what the server does next, such as closing after
    // QUIT.
    if (!send.empty()) {
      ASSERT_TRUE(client.Send(send + "\r\n")) << name;
    }
    // Nothing can follow on a closed connection, so later steps would not run.
    if (step.Expect == "<closed>") {
      EXPECT_TRUE(client.WaitClosed()) << name << ": " << step.Send;
      return;
    }
    const std::string line = client.ReadLine();
    // The star itself is not compared: "+OK 3 *" asks only that the reply begin with "+OK 3 ".
    if (!step.Expect.empty() && step.Expect.back() == '*')
      EXPECT_EQ(line.substr(0, step.Expect.size() - 1), step.Expect.substr(0, step.Expect.size() - 1))
          << name << ": " << step.Send;
    else
      EXPECT_EQ(line, step.Expect) << name << ": " << step.Send;
    // These replies go on over several lines, which must be read up to the final "." or the next
    // step would take one of them for its answer. A refusal has no such lines. LIST is matched
    // whole, because "LIST 2" is answered in a single line.
    if (line.rfind("+OK", 0) == 0 && (step.Send == "LIST" || step.Send == "CAPA" ||
                                      step.Send.rfind("RETR", 0) == 0 ||
                                      step.Send.rfind("TOP", 0) == 0 || step.Send == "UIDL")) {
      while (client.ReadLine() != ".") {
      }
    }
  }
}

// Without a line end, unlike what goes on the wire: Play adds the CR LF.
const std::string User = std::string("USER ") + PxTest::Pop3User;
const std::string Pass = std::string("PASS ") + PxTest::Pop3Password;

TEST(TPxPOP3Server, LoginRulesAndRefusals) {
  struct Case {
    const char* Name;
    POP3TestServer::Options Options;
    std::vector<Step> Steps;
  };
  POP3TestServer::Options all;
  // Serves two cases: commands whose event is not assigned, and APOP without its event.
  POP3TestServer::Options noList = all;
  noList.List = false;
  noList.UIDL = false;
  noList.APOP = false;
  // With no event to check the password, PASS must fail rather than let everyone in.
  POP3TestServer::Options noCheck = all;
  noCheck.CheckUser = false;
  // TLS is offered and also demanded, so a login in the clear is refused and the connection
  // closed.
  POP3TestServer::Options required = all;
  required.TLS = true;
  required.UseTLS = TPxUseTLS::utUseRequireTLS;
  POP3TestServer::Options emptyAPOP = all;
  emptyAPOP.APOPPassword = "";
  // Steps within a case build on each other, as the login state lasts for the connection. Refusals
  // are often followed by STAT or NOOP: STAT shows whether the session is logged in, and NOOP,
  // which needs no login, shows that the connection still works. After the overlong line, for
  // example, NOOP gets its own answer, so nothing of that line was taken as a further command.
  const Case cases[] = {
      {"gate and syntax",
       all,
       {{"LIST", "-ERR Please login first"},
        {"STAT", "-ERR Please login first"},
        {"NOOP", "+OK NOOP"},
        {"FOO bar", "-ERR Sorry, Unknown Command: FOO"},
        {User, "+OK Password required"},
        {"PASS wrong", "-ERR invalid user or password"},
        {User, "+OK Password required"},
        {Pass, "+OK Login OK"},
        {"TOP 1", "-ERR Invalid Syntax"},
        {"TOP 0 5", "-ERR Invalid Syntax"},
        {"TOP 1 -1", "-ERR Invalid Syntax"},
        {"TOP x 1", "-ERR Invalid Syntax"},
        {"TOP 3 0", "+OK"},
        {"RETR", "-ERR*"},
        {"RETR x", "-ERR*"},
        {"RETR 99", "-ERR no such message"},
        {"DELE x", "-ERR*"},
        {"LIST 2", "+OK 2 *"},
        {"STLS", "-ERR Command Not Handled: STLS"},
        {"QUIT", "+OK Closing Connection Channel."},
        {"", "<closed>"}}},
      {"events not assigned",
       noList,
       {{User, "+OK Password required"},
        {Pass, "+OK Login OK"},
        {"LIST", "-ERR Command Not Handled: LIST"},
        {"UIDL", "-ERR Command Not Handled: UIDL"},
        {"CAPA", "+OK Capability list follows"}}},
      {"APOP without OnAPOP", noList, {{"APOP alice 0123", "-ERR Command Not Handled: APOP"}}},
      {"PASS without OnCheckUser",
       noCheck,
       {{User, "+OK Password required"}, {Pass, "-ERR Login failed"}, {"STAT", "-ERR Please login first"}}},
      {"required TLS", required, {{User, "-ERR Must use STLS"}, {"", "<closed>"}}},
      {"required TLS, APOP", required, {{"APOP alice x", "-ERR Must use STLS"}, {"", "<closed>"}}},
      // Hostile clients.
      {"USER and PASS after login change nothing",
       all,
       {{User, "+OK Password required"},
        {Pass, "+OK Login OK"},
        {"USER bob", "-ERR Wrong State"},
        {"PASS other", "-ERR Wrong State"},
        {"APOP bob 00", "-ERR Wrong State"},
        {"STAT", "+OK 3 *"}}},
      {"PASS without USER", all, {{Pass, "-ERR Login failed"}, {"STAT", "-ERR Please login first"}}},
      {"APOP with a wrong digest",
       all,
       {{"APOP alice {digest:wrong}", "-ERR Login failed"}, {"STAT", "-ERR Please login first"}}},
      {"APOP", all, {{"APOP alice {digest:alice pass}", "+OK Login OK"}, {"STAT", "+OK 3 *"}}},
      {"APOP with an empty password from the event",
       emptyAPOP,
       {{"APOP alice {digest:}", "-ERR Login failed"}, {"STAT", "-ERR Please login first"}}},
      {"a 100 KiB command line",
       all,
       {{std::string(100 * 1024, 'A'), "-ERR Maximum line length exceeded."},
        {"NOOP", "+OK NOOP"}}},
  };
  // Each case has its own server, and a second connection to it shows that the refusals of the
  // first did no lasting harm.
  for (const Case& c : cases) {
    auto box = PxTest::MakeMailbox(TestMessages());
    POP3TestServer server(box, c.Options);
    server.Start();
    Play(server.Port(), c.Steps, c.Name);
    // The server serves the next client.
    Play(server.Port(), {{"NOOP", "+OK NOOP"}}, std::string(c.Name) + " (next client)");
  }
}

// Events keyed on the user name serve the mailbox APOP logged in to.
TEST(TPxPOP3Server, APOPSetsTheUserName) {
  auto box = PxTest::MakeMailbox(TestMessages());
  POP3TestServer server(box);
  // Replaces the event the test server assigned, which must happen before Start. The count is 3
  // only if the context carries the name given to APOP; otherwise the reply would be "+OK 0 0".
  server.Server.OnStat = [](TPxCommand& c, int& count, std::int64_t& size) {
    count = dynamic_cast<TPxPOP3ServerContext&>(*c.Context()).Username() == PxTest::Pop3User ? 3 : 0;
    size = 0;
  };
  server.Start();
  Play(server.Port(), {{"APOP alice {digest:alice pass}", "+OK Login OK"}, {"STAT", "+OK 3 0"}},
       "APOP");
}

TEST(TPxPOP3Server, GreetingAndCapabilities) {
  POP3TestServer::Options plain;
  // Without APOP the greeting carries no timestamp, and without UIDL the capability list is left
  // with TOP and USER.
  plain.APOP = false;
  plain.UIDL = false;
  {
    auto box = PxTest::MakeMailbox({});
    POP3TestServer server(box, plain);
    server.Start();
    LineClient client("127.0.0.1", server.Port());
    EXPECT_EQ(client.ReadLine(), "+OK Welcome to Praxo POP3 Server");
    ASSERT_TRUE(client.Send("CAPA\r\n"));
    EXPECT_EQ(client.ReadLine(), "+OK Capability list follows");
    EXPECT_EQ(client.ReadLine(), "TOP");
    EXPECT_EQ(client.ReadLine(), "USER");
    EXPECT_EQ(client.ReadLine(), ".");
  }
  {
    auto box = PxTest::MakeMailbox({});
    POP3TestServer server(box);
    server.Start();
    LineClient a("127.0.0.1", server.Port());
    LineClient b("127.0.0.1", server.Port());
    const std::string first = a.ReadLine();
    const std::string second = b.ReadLine();
    // A search from the end limited to position 0 finds the text only at the very start of the
    // line.
    EXPECT_EQ(first.rfind("+OK Welcome to Praxo POP3 Server <", 0), 0u) << first;
    EXPECT_EQ(first.back(), '>');
    EXPECT_NE(first, second);  // each connection its own timestamp
  }
  // Never started: only the defaults are read. The time-out is in milliseconds, so 600000 is ten
  // minutes.
  TPxPOP3Server fresh;
  EXPECT_EQ(fresh.DefaultPort(), 110);
  EXPECT_EQ(fresh.IdleTimeout(), 600000);
}

// A client that sends a command in the clear behind STLS would have it taken as protected: the
// server closes the connection instead.
TEST(TPxPOP3Server, PlaintextPipelinedAfterSTLSClosesTheConnection) {
  PxProtocolsPackage::Startup();
  auto box = PxTest::MakeMailbox(TestMessages());
  POP3TestServer::Options options;
  options.TLS = true;
  POP3TestServer server(box, options);
  server.Start();
  LineClient client("127.0.0.1", server.Port());
  client.ReadLine();
  // Both lines go out in one send, so that USER can reach the server together with STLS, ahead of
  // any negotiation.
  ASSERT_TRUE(client.Send("STLS\r\nUSER alice\r\n"));
  // The answer to STLS still comes in the clear; the close follows where the handshake would
  // begin.
  EXPECT_EQ(client.ReadLine(), "+OK Begin TLS negotiation");
  EXPECT_TRUE(client.WaitClosed());
  Play(server.Port(), {{"NOOP", "+OK NOOP"}}, "next client");
}

}  // namespace
