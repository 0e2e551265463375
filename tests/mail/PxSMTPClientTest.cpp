// The SMTP client against scripted servers: the transaction's rules pipelined and not (refused
// MAIL, refused recipients with and without a handler, refused DATA, VERP), the greeting and its
// fallback, authentication and the setters' couplings, VRFY and EXPN, caller values that would
// change a command, message data that would end DATA early, and hostile servers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PxLineClient.h"
#include "PxLoopbackPeer.h"
#include "Protocols/mail/PxSMTP.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/tls/PxExplicitTLSClientServerBase.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxExceptionCore.h"

namespace {

using namespace Praxo;
using PxTest::LoopbackPeer;
using PxTest::PeerConn;

constexpr const char* Greeting = "220 test.example ESMTP ready\r\n";
// The name must match the one Point sets, since the scripts compare whole lines.
constexpr const char* Ehlo = "EHLO client.test";
// Offers PIPELINING, but the client uses it only if SetPipeLine(true) asked for it as well.
constexpr const char* EhloPipelining = "250-test.example greets you\r\n250-PIPELINING\r\n250 8BITMIME\r\n";
constexpr const char* EhloPlain = "250-test.example greets you\r\n250 8BITMIME\r\n";

/// One step: the line expected (without CR LF; "<data>" takes the message lines up to "." and
/// keeps them), then the reply sent as it stands.
struct Step {
  // If empty, the step reads nothing and only sends its reply.
  std::string Expect;
  // If empty, nothing is sent. Pipelined scripts use this to collect several commands and answer
  // them together in the last step.
  std::string Reply;
};

/// A scripted SMTP server: the greeting, then the steps; at the end it keeps whatever the client
/// still sends until it closes (Rest).
class ScriptPeer {
 public:
  explicit ScriptPeer(std::vector<Step> steps)
      : FSteps(std::move(steps)), FPeer([this](PeerConn& conn) { Play(conn); }) {}
  std::uint16_t Port() const { return FPeer.Port(); }
  void Join() { FPeer.Join(); }
  const std::string& Error() const { return FPeer.Error(); }
  // Play fills the commands, the data and the rest while the client runs, so read them only after
  // Join.
  const std::vector<std::string>& Commands() const { return FCommands; }
  const std::string& Data() const { return FData; }
  const std::string& Rest() const { return FRest; }

 private:
  // Removes at most one LF and one CR, so an extra CR stays visible: "QUIT\r\r\n" becomes "QUIT\r"
  // and does not match "QUIT".
  static std::string Chomp(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  void Play(PeerConn& conn) {
    conn.Send(Greeting);
    for (const Step& step : FSteps) {
      if (step.Expect == "<data>") {
        for (;;) {
          const std::string raw = conn.RecvLine();
          // RecvLine gives an empty string when the client has closed. Without this check the loop
          // would never see the final dot and would not end.
          if (raw.empty()) throw std::runtime_error("closed in DATA");
          // Only a line holding a single dot ends the data. A stuffed ".." is kept with both dots,
          // so tests see exactly what went over the wire.
          if (raw == ".\r\n") break;
          FData += raw;
        }
      } else if (!step.Expect.empty()) {
        const std::string line = Chomp(conn.RecvLine());
        // Recorded before the comparison, so the list also holds the line that did not match.
        FCommands.push_back(line);
        // Throwing leaves the script at once: no later reply goes out after an unexpected command.
        if (line != step.Expect)
          throw std::runtime_error("expected \"" + step.Expect + "\", got \"" + line + "\"");
      }
      if (!step.Reply.empty()) conn.Send(step.Reply);
    }
    // Reads until the client closes. Anything sent beyond the script lands in FRest, where a test
    // can check that it is empty.
    FRest = conn.RecvAll();
  }

  std::vector<Step> FSteps;
  std::vector<std::string> FCommands;
  std::string FData;
  std::string FRest;
  // Declared last, so the steps and the buffers exist before the peer can start Play, and the peer
  // is destroyed before they are.
  LoopbackPeer FPeer;
};

void Point(TPxSMTP& smtp, std::uint16_t port) {
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(port);
  // Limits the wait when a script stops answering, so that a mismatch ends in a failed test and
  // not in a hang.
  smtp.SetReadTimeout(5000);
  smtp.SetHeloName("client.test");
}

void FillMessage(TPxMessage& message, const std::string& to) {
  message.From().SetText("ann@example.org");
  // An empty address list leaves the message without recipients, which the "no recipients" case
  // needs.
  message.Recipients().SetEMailAddresses(to);
  message.SetSubject("s");
  // Date and id are fixed so that the message does not change from run to run.
  message.SetDate(46000.5);
  message.SetMsgId("<m@example.org>");
  message.Body().Add("hello");
}

/// The outcome of a call: "ok", or the exception's class and, for a reply error, its code.
template <class F>
std::string Outcome(F&& call) {
  // The reply error is caught first because its code is wanted too; the handler for Exception
  // would give just the class name. An exception outside that hierarchy passes through and fails
  // the test.
  try {
    call();
    return "ok";
  } catch (const EPxSMTPReplyError& e) {
    return "EPxSMTPReplyError " + std::to_string(e.ErrorCode());
  } catch (const Exception& e) {
    return e.ClassName();
  }
}

int OpenFiles() {
  int count = 0;
  // Listing the directory opens a descriptor that is itself counted. That happens on each call, so
  // the numbers before and after can still be compared. If the directory cannot be opened the
  // result is 0.
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

// The tail of an accepted transaction. "<data>" comes as a step of its own because the server must
// send 354 before the message arrives.
const std::vector<Step> DataAccepted = {{"DATA", "354 go on\r\n"}, {"<data>", "250 2.0.0 queued\r\n"}};

// Joins the parts in the order given, so a script can be put together from shared pieces.
std::vector<Step> Concat(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(TPxSMTPBase, TransactionRules) {
  struct Case {
    const char* Name;
    bool PipeLine;
    int Handler;  // 0: none; 1: a handler that goes on
    std::string To;
    std::vector<Step> Steps;
    std::string Outcome;
    // Also decides whether the script gets a final QUIT step.
    bool ConnectedAfter;
  };
  // Two recipients are the fewest that show whether a refusal of the first stops the second.
  const std::string two = "x@example.org, y@example.org";
  // Unpipelined, each command waits for its reply, so a refused recipient without a handler means
  // the next RCPT is not sent and RSET follows. Pipelined, the four replies belong to MAIL, RCPT
  // x, RCPT y and DATA: "250, 550, 250, 354" refuses x but still opens the data phase. The server
  // would then read RSET as message text, so the client can only close. When DATA is refused as
  // well, no data phase is open and RSET works.
  const Case cases[] = {
      {"one-line EHLO: no pipelining although asked for",
       true, 0, "x@example.org",
       Concat({{{Ehlo, "250 test.example\r\n"},
                {"MAIL FROM:<ann@example.org>", "250 2.1.0 ok\r\n"},
                {"RCPT TO:<x@example.org>", "250 2.1.5 ok\r\n"}},
               DataAccepted}),
       "ok", true},
      {"refused MAIL: raised at once, no RSET",
       false, 0, two,
       {{Ehlo, EhloPlain}, {"MAIL FROM:<ann@example.org>", "553 5.1.8 bad sender\r\n"}},
       "EPxSMTPReplyError 553", true},
      {"first of two refused, no handler: second never sent, RSET",
       false, 0, two,
       {{Ehlo, EhloPlain},
        {"MAIL FROM:<ann@example.org>", "250 ok\r\n"},
        {"RCPT TO:<x@example.org>", "550 5.1.1 no such user\r\n"},
        {"RSET", "250 flushed\r\n"}},
       "EPxSMTPReplyError 550", true},
      {"first of two refused, handler goes on: delivered to the other",
       false, 1, two,
       Concat({{{Ehlo, EhloPlain},
                {"MAIL FROM:<ann@example.org>", "250 ok\r\n"},
                {"RCPT TO:<x@example.org>", "550 5.1.1 no such user\r\n"},
                {"RCPT TO:<y@example.org>", "250 ok\r\n"}},
               DataAccepted}),
       "ok", true},
      {"all refused, handler goes on: the last refusal after RSET",
       false, 1, two,
       {{Ehlo, EhloPlain},
        {"MAIL FROM:<ann@example.org>", "250 ok\r\n"},
        {"RCPT TO:<x@example.org>", "550 5.1.1 no x\r\n"},
        {"RCPT TO:<y@example.org>", "551 5.1.6 no y\r\n"},
        {"RSET", "250 flushed\r\n"}},
       "EPxSMTPReplyError 551", true},
      {"no recipients: MAIL and DATA only, DATA's refusal raised",
       false, 0, "",
       {{Ehlo, EhloPlain},
        {"MAIL FROM:<ann@example.org>", "250 ok\r\n"},
        {"DATA", "554 5.5.1 no valid recipients\r\n"},
        {"RSET", "250 flushed\r\n"}},
       "EPxSMTPReplyError 554", true},
      {"refused final dot",
       false, 0, "x@example.org",
       {{Ehlo, EhloPlain},
        {"MAIL FROM:<ann@example.org>", "250 ok\r\n"},
        {"RCPT TO:<x@example.org>", "250 ok\r\n"},
        {"DATA", "354 go on\r\n"},
        {"<data>", "552 5.3.4 too big\r\n"},
        {"RSET", "250 flushed\r\n"}},
       "EPxSMTPReplyError 552", true},
      // Pipelined: the commands arrive together, the replies are read in order.
      {"pipelined, all accepted",
       true, 0, two,
       {{Ehlo, EhloPipelining},
        {"MAIL FROM:<ann@example.org>", ""},
        {"RCPT TO:<x@example.org>", ""},
        {"RCPT TO:<y@example.org>", ""},
        {"DATA", "250 ok\r\n250 ok\r\n250 ok\r\n354 go on\r\n"},
        {"<data>", "250 queued\r\n"}},
       "ok", true},
      {"pipelined, first refused before a 354: nothing sent, the connection goes",
       true, 0, two,
       {{Ehlo, EhloPipelining},
        {"MAIL FROM:<ann@example.org>", ""},
        {"RCPT TO:<x@example.org>", ""},
        {"RCPT TO:<y@example.org>", ""},
        {"DATA", "250 ok\r\n550 5.1.1 no such user\r\n250 ok\r\n354 go on\r\n"}},
       "EPxSMTPReplyError 550", false},
      {"pipelined, refused MAIL and DATA: the first failure after RSET",
       true, 0, two,
       {{Ehlo, EhloPipelining},
        {"MAIL FROM:<ann@example.org>", ""},
        {"RCPT TO:<x@example.org>", ""},
        {"RCPT TO:<y@example.org>", ""},
        {"DATA", "553 bad sender\r\n503 no\r\n503 no\r\n503 no\r\n"},
        {"RSET", "250 flushed\r\n"}},
       "EPxSMTPReplyError 553", true},
      {"pipelined, one refused, handler goes on",
       true, 1, two,
       {{Ehlo, EhloPipelining},
        {"MAIL FROM:<ann@example.org>", ""},
        {"RCPT TO:<x@example.org>", ""},
        {"RCPT TO:<y@example.org>", ""},
        {"DATA", "250 ok\r\n550 5.1.1 no\r\n250 ok\r\n354 go on\r\n"},
        {"<data>", "250 queued\r\n"}},
       "ok", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Step> steps = c.Steps;
    // Disconnect sends QUIT only while there is a connection. Where the client has already closed,
    // a QUIT step would wait for a line that does not come.
    if (c.ConnectedAfter) steps.push_back({"QUIT", "221 bye\r\n"});
    ScriptPeer peer(steps);
    TPxSMTP smtp;
    Point(smtp, peer.Port());
    // This is only a request: the first case asks for pipelining but gets no such offer, and its
    // commands must still go one at a time.
    smtp.SetPipeLine(c.PipeLine);
    std::vector<std::string> refused;
    // The handler leaves its last argument as it was passed in, and the "goes on" cases show that
    // this means carrying on with the next recipient.
    if (c.Handler == 1)
      smtp.OnFailedRecipient = [&](TPxBaseComponent*, const std::string& address,
                                   const std::string& code, const std::string&, bool&) {
        refused.push_back(address + " " + code);
      };
    TPxMessage message;
    FillMessage(message, c.To);
    // Kept outside Outcome, so that a failed greeting or EHLO is not mistaken for the result of
    // Send.
    smtp.Connect();
    EXPECT_EQ(Outcome([&] { smtp.Send(message); }), c.Outcome);
    // A raised refusal alone does not end the connection; it is lost only in the case where 354
    // followed a refused recipient.
    EXPECT_EQ(smtp.Connected(), c.ConnectedAfter);
    if (smtp.Connected()) smtp.Disconnect();
    // Joining first makes sure the script has finished before its error and rest are read.
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
    EXPECT_EQ(peer.Rest(), "");  // nothing beyond the script: no message after a refusal
  }
}

TEST(TPxSMTPBase, VerpAndGreetingFallback) {
  struct Case {
    const char* Name;
    std::string EhloReply;
    std::string VerpDelims;
    std::string MailLine;
  };
  // The keyword follows what the server offers, VERP or XVERP. Delimiters are added after "=" only
  // if some are set, so the empty VerpDelims of the second case gives the bare word.
  const Case cases[] = {
      {"VERP offered", "250-test\r\n250 VERP\r\n", "+=", "MAIL FROM:<ann@example.org> VERP=+="},
      {"XVERP otherwise", "250-test\r\n250 XVERP\r\n", "", "MAIL FROM:<ann@example.org> XVERP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptPeer peer({{Ehlo, c.EhloReply}, {c.MailLine, "250 ok\r\n"},
                     {"RCPT TO:<x@example.org>", "250 ok\r\n"}, {"DATA", "354 go\r\n"},
                     {"<data>", "250 ok\r\n"}, {"QUIT", "221 bye\r\n"}});
    TPxSMTP smtp;
    Point(smtp, peer.Port());
    // Without this the server's offer is ignored and MAIL carries no parameter.
    smtp.SetUseVerp(true);
    smtp.SetVerpDelims(c.VerpDelims);
    TPxMessage message;
    FillMessage(message, "x@example.org");
    smtp.Connect();
    smtp.Send(message);
    smtp.Disconnect();
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
  }

  // A refused EHLO falls back to HELO, unless the event says no: then QUIT and the EHLO reply.
  {
    ScriptPeer peer({{Ehlo, "502 5.5.1 not here\r\n"}, {"HELO client.test", "250 hi\r\n"},
                     {"QUIT", "221 bye\r\n"}});
    TPxSMTP smtp;
    Point(smtp, peer.Port());
    // Pipelining is asked for, but after HELO there are no extensions, so the client has to cope
    // without it.
    smtp.SetPipeLine(true);
    std::string seen;
    // vContinue is left untouched, so the client goes on to HELO; the next block sets it to false.
    smtp.OnFailedEHLO = [&](TPxBaseComponent*, const std::string& code, const std::string& text,
                            bool&) { seen = code + " " + text; };
    smtp.Connect();
    // The event gets the text without its enhanced code: "502 5.5.1 not here" arrives as "502" and
    // "not here".
    EXPECT_EQ(seen, "502 not here");
    // HELO offers no extensions, so the capability list has to be empty and not hold pieces of the
    // refused EHLO reply.
    EXPECT_EQ(smtp.Capabilities().Count(), 0);
    smtp.Disconnect();
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
  }
  {
    ScriptPeer peer({{Ehlo, "554 5.7.1 go away\r\n"}, {"QUIT", "221 bye\r\n"}});
    TPxSMTP smtp;
    Point(smtp, peer.Port());
    smtp.OnFailedEHLO = [](TPxBaseComponent*, const std::string&, const std::string&,
                           bool& vContinue) { vContinue = false; };
    // The error is the EHLO refusal, although a QUIT and its 221 come after it. The client has to
    // keep the 554 while it closes the session.
    EXPECT_EQ(Outcome([&] { smtp.Connect(); }), "EPxSMTPReplyError 554");
    EXPECT_FALSE(smtp.Connected());
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
  }
  // A greeting other than 220 is raised, and the connection dropped without QUIT.
  {
    LoopbackPeer peer([](PeerConn& conn) {
      conn.Send("554 5.3.2 no service\r\n");
      // RecvAll returns once the client closes, and the empty result shows that it sent nothing at
      // all, not even QUIT.
      EXPECT_EQ(conn.RecvAll(), "");
    });
    TPxSMTP smtp;
    Point(smtp, peer.Port());
    EXPECT_EQ(Outcome([&] { smtp.Connect(); }), "EPxSMTPReplyError 554");
    EXPECT_FALSE(smtp.Connected());
    peer.Join();
  }
}

TEST(TPxSMTP, AuthenticationRules) {
  struct Case {
    const char* Name;
    std::string EhloReply;
    // If true, the client tries AUTH LOGIN only when the server offers LOGIN; if false, it tries
    // regardless of the offer.
    bool Validate;
    // An empty list means that MAIL must come straight after EHLO.
    std::vector<Step> Auth;  // between EHLO and MAIL
  };
  const std::string user = "YWxpY2U=";         // alice
  const std::string password = "czNjcmV0IQ==";  // s3cret!
  // Each 334 asks for one more line, so the user name and the password go out separately, and a
  // 235 at either point ends the exchange. The offer is recognised both as "AUTH LOGIN" and in the
  // form "AUTH=LOGIN". If checking rules LOGIN out, Send goes on without authentication and does
  // not raise.
  const Case cases[] = {
      {"AUTH PLAIN LOGIN", "250-test\r\n250 AUTH PLAIN LOGIN\r\n", true,
       {{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
        {user, "334 UGFzc3dvcmQ6\r\n"},
        {password, "235 2.7.0 ok\r\n"}}},
      {"AUTH=LOGIN", "250-test\r\n250 AUTH=LOGIN\r\n", true,
       {{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
        {user, "334 UGFzc3dvcmQ6\r\n"},
        {password, "235 2.7.0 ok\r\n"}}},
      {"235 right after the user name: no password line", "250-test\r\n250 AUTH LOGIN\r\n", true,
       {{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"}, {user, "235 2.7.0 ok\r\n"}}},
      {"AUTH PLAIN alone, checked: no authentication", "250-test\r\n250 AUTH PLAIN\r\n", true,
       {}},
      {"AUTH PLAIN alone, unchecked: AUTH LOGIN anyway", "250-test\r\n250 AUTH PLAIN\r\n", false,
       {{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
        {user, "334 UGFzc3dvcmQ6\r\n"},
        {password, "235 2.7.0 ok\r\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Used twice in the script below. Only the first copy has the authentication steps before it,
    // so a second AUTH would not match the expected MAIL line.
    std::vector<Step> transaction = {{"MAIL FROM:<ann@example.org>", "250 ok\r\n"},
                                     {"RCPT TO:<x@example.org>", "250 ok\r\n"},
                                     {"DATA", "354 go\r\n"},
                                     {"<data>", "250 ok\r\n"}};
    // Two sends on one connection: authentication once.
    ScriptPeer peer(Concat({{{Ehlo, c.EhloReply}}, c.Auth, transaction, transaction,
                            {{"QUIT", "221 bye\r\n"}}}));
    TPxSMTP smtp;
    Point(smtp, peer.Port());
    smtp.SetUsername("alice");
    smtp.SetPassword("s3cret!");
    smtp.SetValidateAuthLoginCapability(c.Validate);
    TPxMessage message;
    FillMessage(message, "x@example.org");
    smtp.Connect();
    smtp.Send(message);
    // Send does the authentication itself; the flag is true exactly in the cases that script such
    // an exchange.
    EXPECT_EQ(smtp.DidAuthenticate(), !c.Auth.empty());
    smtp.Send(message);
    smtp.Disconnect();
    // Authentication belongs to one connection, so closing it clears the flag and a later
    // connection has to start over.
    EXPECT_FALSE(smtp.DidAuthenticate());
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
  }
  // A refused password raises the refusal.
  ScriptPeer peer({{Ehlo, "250-test\r\n250 AUTH LOGIN\r\n"},
                   {"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
                   {user, "334 UGFzc3dvcmQ6\r\n"},
                   {password, "535 5.7.8 bad credentials\r\n"},
                   {"QUIT", "221 bye\r\n"}});
  TPxSMTP smtp;
  Point(smtp, peer.Port());
  smtp.SetUsername("alice");
  smtp.SetPassword("s3cret!");
  smtp.Connect();
  // Authenticate is called directly here, so the refusal is seen without any mail transaction
  // around it.
  EXPECT_EQ(Outcome([&] { smtp.Authenticate(); }), "EPxSMTPReplyError 535");
  EXPECT_FALSE(smtp.DidAuthenticate());
  // The script still expects QUIT, so a refused password must leave the connection open.
  smtp.Disconnect();
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST(TPxSMTP, SetterCouplingsAndDefaults) {
  TPxSMTP smtp;
  EXPECT_EQ(smtp.Port(), 25);
  EXPECT_TRUE(smtp.UseEhlo());
  EXPECT_FALSE(smtp.PipeLine());
  EXPECT_EQ(smtp.AuthType(), TPxSMTPAuthenticationType::satDefault);
  EXPECT_TRUE(smtp.ValidateAuthLoginCapability());
  // The TLS modes set below are tried with an OpenSSL handler already in place.
  smtp.SetIOHandler(std::make_unique<TPxSSLIOHandlerSocketOpenSSL>());
  smtp.SetUseEhlo(false);
  // Explicit TLS needs the STARTTLS offer from an EHLO reply, so setting it turns EHLO back on,
  // and the default port 25 becomes 587.
  smtp.SetUseTLS(TPxUseTLS::utUseExplicitTLS);
  EXPECT_TRUE(smtp.UseEhlo());
  EXPECT_EQ(smtp.Port(), 587);
  smtp.SetAuthType(TPxSMTPAuthenticationType::satSASL);
  smtp.SetPipeLine(true);
  // Switching EHLO off also withdraws what depends on its reply: TLS, SASL and pipelining all fall
  // back, and the port returns from 587 to 25.
  smtp.SetUseEhlo(false);
  EXPECT_EQ(smtp.UseTLS(), TPxUseTLS::utNoTLSSupport);
  EXPECT_EQ(smtp.AuthType(), TPxSMTPAuthenticationType::satDefault);
  EXPECT_FALSE(smtp.PipeLine());
  EXPECT_EQ(smtp.Port(), 25);
  // The coupling works in this direction too: asking for pipelining turns EHLO on again.
  smtp.SetPipeLine(true);
  EXPECT_TRUE(smtp.UseEhlo());
  // Implicit TLS has a default port of its own, so 25 becomes 465.
  smtp.SetUseTLS(TPxUseTLS::utUseImplicitTLS);
  EXPECT_EQ(smtp.Port(), 465);

  TPxSMTP copy;
  smtp.SetHost("mail.example.org");
  smtp.SetMailAgent("agent");
  smtp.SetUsername("u");
  smtp.SetPassword("p");
  // The copy gets its own handler before Assign, because the TLS mode is among the settings
  // carried over.
  copy.SetIOHandler(std::make_unique<TPxSSLIOHandlerSocketOpenSSL>());
  copy.Assign(smtp);
  EXPECT_EQ(copy.Host(), "mail.example.org");
  EXPECT_EQ(copy.UseTLS(), TPxUseTLS::utUseImplicitTLS);
  EXPECT_EQ(copy.Port(), 465);
  EXPECT_EQ(copy.MailAgent(), "agent");
  EXPECT_EQ(copy.Username(), "u");
  EXPECT_EQ(copy.Password(), "p");
  EXPECT_TRUE(copy.PipeLine());
}

TEST(TPxSMTP, MailAgentVerifyAndExpand) {
  ScriptPeer peer({{Ehlo, EhloPlain},
                   {"MAIL FROM:<ann@example.org>", "250 ok\r\n"},
                   {"RCPT TO:<x@example.org>", "250 ok\r\n"},
                   {"DATA", "354 go\r\n"},
                   {"<data>", "250 ok\r\n"},
                   {"VRFY bob", "250-Bob <bob@example.org>\r\n250 second\r\n"},
                   {"EXPN staff", "250-Ann <ann@example.org>\r\n250 Bob <bob@example.org>\r\n"},
                   {"VRFY nobody", "550 5.1.1 unknown\r\n"},
                   {"EXPN nothing", "502 5.5.1 not offered\r\n"},
                   {"QUIT", "221 bye\r\n"}});
  TPxSMTP smtp;
  Point(smtp, peer.Port());
  smtp.SetMailAgent("Praxo mailer");
  TPxMessage message;
  FillMessage(message, "x@example.org");
  smtp.Connect();
  smtp.Send(message);
  // The server answers with two lines, but Verify returns just the first; "second" is dropped.
  EXPECT_EQ(smtp.Verify("bob"), "Bob <bob@example.org>");
  TStringList results;
  // An entry already in the list shows that Expand replaces the contents: two lines come back, so
  // the count must be 2 and not 3.
  results.Add("stale");
  smtp.Expand("staff", results);
  // An assertion that stops the test, because the next line reads an entry that would not exist in
  // an empty list.
  ASSERT_EQ(results.Count(), 2);
  EXPECT_EQ(results[0], "Ann <ann@example.org>");
  // A refusal is raised with its code and leaves the session usable: EXPN and QUIT still follow on
  // the same connection.
  EXPECT_EQ(Outcome([&] { smtp.Verify("nobody"); }), "EPxSMTPReplyError 550");
  EXPECT_EQ(Outcome([&] { smtp.Expand("nothing", results); }), "EPxSMTPReplyError 502");
  smtp.Disconnect();
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
  // The agent name is checked in the bytes the server received, so the header really went out with
  // the message.
  EXPECT_NE(peer.Data().find("X-Mailer: Praxo mailer\r\n"), std::string::npos) << peer.Data();

  // An empty MailAgent leaves no X-Mailer.
  smtp.SetMailAgent("");
  ScriptPeer second({{Ehlo, EhloPlain},
                     {"MAIL FROM:<ann@example.org>", "250 ok\r\n"},
                     {"RCPT TO:<x@example.org>", "250 ok\r\n"},
                     {"DATA", "354 go\r\n"},
                     {"<data>", "250 ok\r\n"},
                     {"QUIT", "221 bye\r\n"}});
  // Each scripted peer has its own port, so the client must be pointed at the second one before it
  // reconnects.
  smtp.SetPort(second.Port());
  smtp.Connect();
  smtp.Send(message);
  // An index of -1 means no header of that name: the message object is free of it, not just the
  // data sent.
  EXPECT_EQ(message.ExtraHeaders().IndexOfName("X-Mailer"), -1);
  smtp.Disconnect();
  second.Join();
  EXPECT_EQ(second.Data().find("X-Mailer"), std::string::npos);
}

// Values that would add a command or a parameter raise before anything is written.
TEST(TPxSMTPBase, CallerValuesCannotChangeACommand) {
  struct Case {
    const char* Name;
    // Set runs before the connection is made and Call after it, so only the call itself is
    // measured.
    std::function<void(TPxSMTP&, TPxMessage&)> Set;
    std::function<void(TPxSMTP&, TPxMessage&)> Call;
  };
  auto send = [](TPxSMTP& smtp, TPxMessage& message) { smtp.Send(message); };
  // A CR or LF would start another command, and an angle bracket would end or open the address
  // path so that the rest reads as a parameter. The NUL case passes the length 9 (seven
  // characters, the NUL and the x), since a plain literal would stop at the NUL.
  const Case cases[] = {
      {"sender with CR LF",
       [](TPxSMTP&, TPxMessage& m) { m.From().SetAddress("a@b.org>\r\nRCPT TO:<evil@x.org"); },
       send},
      {"sender with NUL",
       [](TPxSMTP&, TPxMessage& m) { m.From().SetAddress(std::string("a@b.org\0x", 9)); }, send},
      {"sender with >",
       [](TPxSMTP&, TPxMessage& m) { m.From().SetAddress("a@b.org> SIZE=1"); }, send},
      {"recipient with LF",
       [](TPxSMTP&, TPxMessage& m) { m.Recipients().Items(0)->SetAddress("x@y.org\nDATA"); },
       send},
      {"recipient with <",
       [](TPxSMTP&, TPxMessage& m) { m.Recipients().Items(0)->SetAddress("<x@y.org"); }, send},
      {"explicit sender with CR",
       [](TPxSMTP&, TPxMessage&) {},
       [](TPxSMTP& s, TPxMessage& m) { s.Send(m, std::string_view("a@b.org\rQUIT")); }},
      {"VerpDelims with LF",
       [](TPxSMTP& s, TPxMessage&) {
         // The delimiters are written only when VERP is on, so it has to be enabled for the value
         // to matter.
         s.SetUseVerp(true);
         s.SetVerpDelims("+=\nRSET");
       },
       send},
      {"user name with CR LF",
       [](TPxSMTP& s, TPxMessage&) {
         s.SetUsername("alice\r\nMAIL FROM:<x@y.org>");
         // This server offers no AUTH. With checking on, the client would skip authentication and
         // the user name would not be used at all.
         s.SetValidateAuthLoginCapability(false);
       },
       send},
      {"VRFY name with LF", [](TPxSMTP&, TPxMessage&) {},
       [](TPxSMTP& s, TPxMessage&) { s.Verify("bob\nEXPN all"); }},
      {"EXPN name with CR", [](TPxSMTP&, TPxMessage&) {},
       [](TPxSMTP& s, TPxMessage&) {
         TStringList out;
         s.Expand("list\rRSET", out);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // After EHLO the script accepts nothing but QUIT, so even a harmless first part of a command
    // would show up as a mismatch.
    ScriptPeer peer({{Ehlo, EhloPlain}, {"QUIT", "221 bye\r\n"}});
    TPxSMTP smtp;
    Point(smtp, peer.Port());
    TPxMessage message;
    FillMessage(message, "x@example.org");
    // Must come after FillMessage, which would overwrite the sender and which creates the
    // recipient that Items(0) refers to.
    c.Set(smtp, message);
    smtp.Connect();
    // The argument error has a class of its own, so it cannot be confused with a refusal by the
    // server.
    EXPECT_EQ(Outcome([&] { c.Call(smtp, message); }), "EPxSMTPArgumentError");
    smtp.Disconnect();
    peer.Join();
    EXPECT_EQ(peer.Error(), "");  // the next line the server saw was QUIT
  }
  // HeloName: refused before EHLO.
  LoopbackPeer peer([](PeerConn& conn) {
    conn.Send(Greeting);
    // The client has read the greeting but sent nothing, so the name was checked before any part
    // of EHLO was written.
    EXPECT_EQ(conn.RecvAll(), "");
  });
  TPxSMTP smtp;
  Point(smtp, peer.Port());
  smtp.SetHeloName("client\r\nMAIL FROM:<x@y.org>");
  // Connect itself raises, and the connection it had opened is closed again.
  EXPECT_EQ(Outcome([&] { smtp.Connect(); }), "EPxSMTPArgumentError");
  EXPECT_FALSE(smtp.Connected());
  peer.Join();
}

// A CR or LF inside a body or header line ends the line on the wire; the line after it is
// dot-stuffed, so nothing a caller supplies ends DATA early or starts a second transaction.
TEST(TPxSMTPBase, MessageDataCarriesNoBareLineBreaks) {
  // Both ways of sending are covered: lines generated by the message class and lines passed on as
  // they are.
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "NoEncode" : "generated");
    // PIPELINING is offered but not asked for, so each command gets its own reply here.
    ScriptPeer peer({{Ehlo, EhloPipelining},
                     {"MAIL FROM:<ann@example.org>", "250 ok\r\n"},
                     {"RCPT TO:<x@example.org>", "250 ok\r\n"},
                     {"DATA", "354 go\r\n"},
                     {"<data>", "250 ok\r\n"},
                     {"QUIT", "221 bye\r\n"}});
    TPxSMTP smtp;
    Point(smtp, peer.Port());
    TPxMessage message;
    FillMessage(message, "x@example.org");
    // Removes the "hello" from FillMessage, so that the body holds only the lines below.
    message.Body().Clear();
    // One entry that contains a complete end of data. Sent unchanged, its middle ".\r\n" would end
    // DATA, and the MAIL line after it would be read as a command.
    message.Body().Add("one\r\n.\r\nMAIL FROM:<evil@example.org>");
    message.Body().Add("lone\nLF then\n.dot");
    // A lone CR ends a line as well, and the one at the end leaves an empty line behind: the entry
    // becomes "lone", "CR", ".." and "".
    message.Body().Add("lone\rCR\r.\r");
    message.Body().Add(".stuffed as ever");
    if (raw) {
      // The message's own Headers are then sent as they stand, so the line breaks inside X-Note
      // reach the dot-stuffing directly.
      message.SetNoEncode(true);
      message.Headers().Add("Subject: raw");
      message.Headers().Add("X-Note: a\n.\nQUIT");
    }
    smtp.Connect();
    smtp.Send(message);
    smtp.Disconnect();
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
    const std::string& data = peer.Data();
    // Each line that begins with a dot has gained one: "." became "..", ".dot" became "..dot", and
    // the same rule applies to a dot that already began its entry.
    const std::string body =
        "one\r\n..\r\nMAIL FROM:<evil@example.org>\r\n"
        "lone\r\nLF then\r\n..dot\r\n"
        "lone\r\nCR\r\n..\r\n\r\n"
        "..stuffed as ever\r\n";
    EXPECT_NE(data.find(body), std::string::npos) << data;
    if (raw) {
      EXPECT_NE(data.find("X-Note: a\r\n..\r\nQUIT\r\n"), std::string::npos) << data;
    }
    // Every CR is followed by LF and every LF preceded by CR.
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '\r') {
        // The string is const, so reading one place past the last character gives a zero
        // character; a CR at the very end fails the check and does not read out of range.
        EXPECT_EQ(data[i + 1], '\n') << i;
      }
      if (data[i] == '\n') {
        EXPECT_EQ(data[i - 1], '\r') << i;
      }
    }
  }
}

// Hostile servers: each raises, and the client holds no socket afterwards.
TEST(TPxSMTPBase, HostileServersRaiseAndLeaveNothingBehind) {
  struct Case {
    const char* Name;
    std::function<void(PeerConn&)> Script;
    // The class name Outcome reports. None of these cases ends in a reply error, so no code
    // follows the name.
    const char* Error;
    bool StartTLS;
  };
  // Two cases test limits, one on the length of a line and one on the number of lines. Two end the
  // connection early: "250 PIPEL" has no line end, and "250-PIPELINING" is a full line whose "-"
  // promises another. In the last, plain text follows the 220 in one send, so it reaches the
  // client before any handshake and must not be taken for replies protected by TLS.
  const Case cases[] = {
      {"reply line over the line limit",
       [](PeerConn& c) { c.Send("220 " + std::string(100000, 'x') + "\r\n"); },
       "EPxReadLnMaxLineLengthExceeded", false},
      {"endless 250- reply",
       [](PeerConn& c) {
         c.Send(Greeting);
         c.RecvLine();
         // The client gives up long before 200000 lines, and sending to the closed connection then
         // fails. Catching that lets the script end normally.
         try {
           for (int i = 0; i < 200000; ++i) c.Send("250-more and more\r\n");
         } catch (const std::exception&) {  // the client left
         }
       },
       "EPxMaxCaptureLineExceeded", false},
      {"reply cut mid-line",
       [](PeerConn& c) {
         c.Send(Greeting);
         c.RecvLine();
         c.Send("250-test\r\n250 PIPEL");
       },
       "EPxConnClosedGracefully", false},
      {"close mid-reply",
       [](PeerConn& c) {
         c.Send(Greeting);
         c.RecvLine();
         c.Send("250-test\r\n250-PIPELINING\r\n");
       },
       "EPxConnClosedGracefully", false},
      {"plaintext pipelined after the STARTTLS 220",
       [](PeerConn& c) {
         c.Send(Greeting);
         c.RecvLine();
         c.Send("250-test\r\n250 STARTTLS\r\n");
         c.RecvLine();
         c.Send("220 2.0.0 Ready to start TLS\r\n250-test\r\n250 AUTH LOGIN\r\n");
         // Keeps the connection open until the client leaves, so the error comes from the extra
         // bytes and not from a close by the server.
         c.RecvAll();
       },
       "EPxTLSClientTLSHandShakeFailed", true},
  };
  // Taken once before the loop, so a thread left by any of the cases shows in the final
  // comparison.
  const int threads = PxTest::ThreadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Taken anew for each case, so a leaked descriptor is reported under the name of the case that
    // caused it.
    const int files = OpenFiles();
    {
      // Peer and client live in an inner block, so both are destroyed, and their sockets closed,
      // before the descriptors are counted again.
      LoopbackPeer peer(c.Script);
      TPxSMTP smtp;
      Point(smtp, peer.Port());
      // Only the STARTTLS case needs a TLS handler; the others fail while still in plain text.
      if (c.StartTLS) {
        smtp.SetIOHandler(std::make_unique<TPxSSLIOHandlerSocketOpenSSL>());
        smtp.SetUseTLS(TPxUseTLS::utUseExplicitTLS);
      }
      // Both calls share one Outcome, so a case need not say which of them raises. If Connect
      // does, Authenticate is not run.
      EXPECT_EQ(Outcome([&] {
                  smtp.Connect();
                  smtp.Authenticate();
                }),
                c.Error);
      // Checked while the client still exists: the failure itself must have closed the connection,
      // not the destructor.
      EXPECT_FALSE(smtp.Connected());
      peer.Join();
    }
    EXPECT_EQ(OpenFiles(), files);
  }
  EXPECT_EQ(PxTest::ThreadCount(), threads);
}

}  // namespace

namespace {

// QuickSend speaks to port 25 of the host: a listener of the test's own on 127.0.0.1:25 (when
// the port is free) takes the message.
TEST(TPxSMTP, QuickSendDeliversOneMessage) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Allows the bind to succeed while earlier connections on the same port are still in TIME_WAIT,
  // for instance after a run just before.
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(25);
  // Bound to the loopback address only, so the listener cannot be reached from other machines.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding fails if the port is taken or the process may not use low ports. That says nothing
  // about QuickSend, so the test is skipped and not failed.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    ::close(listener);
    GTEST_SKIP() << "127.0.0.1:25 is not free here";
  }
  std::vector<std::string> commands;
  std::string data;
  // QuickSend blocks until the session is over, so the server side needs a thread of its own. It
  // fills commands and data, which are read only after the join.
  std::thread server([&] {
    pollfd waiting{listener, POLLIN, 0};
    // Waits at most ten seconds for a client. Without the limit, accept could block and the join
    // below would not return if QuickSend did not connect.
    if (::poll(&waiting, 1, 10000) <= 0) return;
    PeerConn conn(::accept(listener, nullptr, nullptr));
    auto line = [&] {
      std::string l = conn.RecvLine();
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      return l;
    };
    conn.Send(Greeting);
    // Only the first five characters, "EHLO ", are kept, because QuickSend takes no client name
    // and what follows depends on the machine.
    commands.push_back(line().substr(0, 5));
    conn.Send(EhloPlain);
    // MAIL, RCPT and DATA in turn; the third, at i == 2, is DATA and needs 354 in place of 250.
    for (int i = 0; i < 3; ++i) {
      commands.push_back(line());
      conn.Send(i == 2 ? "354 go\r\n" : "250 ok\r\n");
    }
    // Ends at the final dot, or at an empty string if the client closes early, so a broken send
    // does not keep the thread running.
    for (std::string raw = conn.RecvLine(); !raw.empty() && raw != ".\r\n"; raw = conn.RecvLine())
      data += raw;
    conn.Send("250 queued\r\n");
    // The session must end with QUIT; this is the fifth and last recorded command.
    commands.push_back(line());
    conn.Send("221 bye\r\n");
    conn.Close();
  });
  TPxSMTP::QuickSend("127.0.0.1", "Quick", "bob@example.org", "Ann <ann@example.org>",
                     "one line\nand another", "text/plain", "utf-8", "8bit");
  // Has to come before the listener is closed and before commands and data are read, since the
  // thread uses all three.
  server.join();
  ::close(listener);
  // The sender was given with a display name, but MAIL carries only the address.
  EXPECT_EQ(commands, (std::vector<std::string>{"EHLO ", "MAIL FROM:<ann@example.org>",
                                                "RCPT TO:<bob@example.org>", "DATA", "QUIT"}));
  EXPECT_NE(data.find("Subject: Quick\r\n"), std::string::npos) << data;
  // The blank line in front marks the end of the headers, and the LF inside the text has become CR
  // LF.
  EXPECT_NE(data.find("\r\n\r\none line\r\nand another\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("charset=utf-8"), std::string::npos) << data;
}

}  // namespace
