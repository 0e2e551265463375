// The IMAP4 client against scripted servers: tags, the response reader (literals, {NIL}, text
// in braces, the response bound, BYE, a late completion after a single-line read, a close in the
// middle of a literal), the greeting, CAPABILITY, LOGIN quoting, SASL with and without an initial
// response, the state and number checks, the mailbox commands and their parses, STORE, COPY and
// APPEND with both literal forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PxDialogPeer.h"
#include "PxLoopbackPeer.h"
#include "PxTestEnv.h"
#include "Protocols/auth/PxSASLPlain.h"
#include "Protocols/auth/PxSASL_CRAM_MD5.h"
#include "Protocols/auth/PxUserPassProvider.h"
#include "Protocols/mail/PxIMAP4.h"
#include "Protocols/mail/PxIMAP4Server.h"  // the client and the server in one unit
#include "Protocols/message/PxAttachmentMemory.h"
#include "Protocols/message/PxMessageHelper.h"
#include "Protocols/message/PxText.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxExceptionCore.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"

namespace {

using namespace Praxo;
using PxTest::DialogPeer;
using PxTest::DialogStep;
using PxTest::LoopbackPeer;
using PxTest::PeerConn;
using State = TPxIMAP4ConnectionState;
using Steps = std::vector<DialogStep>;
using Store = TPxIMAP4StoreDataItem;
using F = TPxMessageFlags;

// An untagged OK leaves the client not authenticated, so a dialogue that begins with it has to
// script LOGIN or AUTHENTICATE itself before any mailbox command.
constexpr const char* Greeting = "* OK IMAP4rev1 ready\r\n";

// The peers listen on a port known only at run time, so each test passes it in. The 5000 ms read
// timeout turns a script that sends too little into a failed read instead of a test that hangs.
void Point(TPxIMAP4& imap, std::uint16_t port) {
  imap.SetHost("127.0.0.1");
  imap.SetPort(port);
  imap.SetReadTimeout(5000);
}

/// A client connected (without login) to a dialogue that starts with the greeting.
struct Session {
  // The peer has to be scripted and listening before Connect runs. Connect(false) performs no
  // login, but with a PREAUTH greeting the client sends CAPABILITY from inside Connect, so the
  // first step of such a dialogue must answer "C1 CAPABILITY" or the constructor fails before the
  // test body starts.
  explicit Session(std::vector<DialogStep> steps, const char* greeting = Greeting)
      : Peer(WithGreeting(std::move(steps), greeting)) {
    PxProtocolsPackage::Startup();
    Point(Imap, Peer.Port());
    Imap.Connect(false);
  }
  // Static so that a test which sets up its own DialogPeer can build the same dialogue without a
  // Session.
  static std::vector<DialogStep> WithGreeting(std::vector<DialogStep> steps, const char* greeting) {
    // An empty expected line makes the step send its text without waiting for a command, which is
    // what a server greeting needs. It goes to the front, so the test's own steps shift back by
    // one.
    steps.insert(steps.begin(), DialogStep{"", greeting});
    return steps;
  }
  /// Waits for the dialogue to end and returns the lines the client sent.
  std::vector<std::string> Commands() {
    // Closing comes before Join because the peer may still be waiting for a line, and Join would
    // then wait with it. False closes without a LOGOUT, so scripts that end here need no LOGOUT
    // step. Calling it on a connection that has already ended is fine, as several tests below do.
    Imap.Disconnect(false);
    Peer.Join();
    // A line that differs from the script shows up here and not at the call that sent it, so a
    // test that relies on its steps being checked has to end with Commands() or look at
    // Peer.Error() itself.
    EXPECT_EQ(Peer.Error(), "");
    return Peer.Commands();
  }
  // Declared before Imap on purpose: members are built in this order, so the port exists when the
  // client connects, and destroyed in reverse, so the client goes away before its server.
  DialogPeer Peer;
  TPxIMAP4 Imap;
};

/// Makes the client authenticated through a PREAUTH greeting.
constexpr const char* PreAuth = "* PREAUTH [CAPABILITY IMAP4rev1] logged in\r\n";
/// The CAPABILITY a PREAUTH greeting is followed by.
constexpr const char* Caps = "* CAPABILITY IMAP4rev1\r\nC1 OK done\r\n";

// The tags in the scripts are the real assertions. Two NOOPs use C1 and C2, Login starts again at
// C1, and the next NOOP is C2. A counter that kept running would send "C3 LOGIN" and fail in the
// peer.
TEST(TPxIMAP4, TagsCountFromC1AndRestartAfterPreauthAndLogin) {
  Session s(Steps{{"C1 NOOP", "C1 OK done\r\n"},
             {"C2 NOOP", "C2 OK done\r\n"},
             {"C1 LOGIN u \"p\"", "* CAPABILITY IMAP4rev1 X\r\nC1 OK in\r\n"},
             {"C2 NOOP", "C2 OK done\r\n"}});
  s.Imap.KeepAlive();
  s.Imap.KeepAlive();
  s.Imap.SetUsername("u");
  s.Imap.SetPassword("p");
  s.Imap.Login();
  EXPECT_EQ(s.Imap.ConnectionState(), State::csAuthenticated);
  // The capabilities came with the login reply: no CAPABILITY was sent.
  EXPECT_TRUE(s.Imap.IsCapabilityListed("x"));
  s.Imap.KeepAlive();
  s.Commands();

  // PREAUTH authenticates, restarts the counter and asks for the capabilities at once.
  Session p(Steps{{"C1 CAPABILITY", "* CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN\r\nC1 OK done\r\n"},
             {"C2 NOOP", "C2 OK done\r\n"}},
            PreAuth);
  EXPECT_EQ(p.Imap.ConnectionState(), State::csAuthenticated);
  // The banner is the greeting without its "* PREAUTH " prefix; the bracketed response code stays
  // in it.
  EXPECT_EQ(p.Imap.GreetingBanner(), "[CAPABILITY IMAP4rev1] logged in");
  // The response word CAPABILITY is itself the first entry of the list, so code that walks
  // Capabilities() has to expect it there.
  const std::vector<std::string> caps = {"CAPABILITY", "IMAP4rev1", "STARTTLS", "AUTH=PLAIN"};
  std::vector<std::string> got;
  for (const std::string& c : p.Imap.Capabilities()) got.push_back(c);
  EXPECT_EQ(got, caps);
  EXPECT_TRUE(p.Imap.IsCapabilityListed("starttls"));
  p.Imap.KeepAlive();
  p.Commands();
}

// A capability code inside an OK greeting does not authenticate, unlike PREAUTH, and the empty
// script shows that the client sends nothing on its own after such a greeting.
TEST(TPxIMAP4, GreetingForms) {
  {
    Session s(Steps{}, "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\r\n");
    EXPECT_EQ(s.Imap.LastCmdResult().Code(), "OK");
    EXPECT_EQ(s.Imap.GreetingBanner(), "[CAPABILITY IMAP4rev1 LOGINDISABLED] ready");
    EXPECT_EQ(s.Imap.ConnectionState(), State::csNonAuthenticated);
  }
  // "* OK" alone ends the greeting and is refused by the reply; Connect closes the connection.
  DialogPeer peer(Steps{{"", "* OK\r\n"}});
  TPxIMAP4 imap;
  Point(imap, peer.Port());
  // The exception leaves Connect with the socket already closed, so the caller has nothing to
  // disconnect and the peer can be joined at once.
  EXPECT_THROW(imap.Connect(false), EPxReplyIMAP4Error);
  EXPECT_FALSE(imap.Connected());
  peer.Join();
}

// A literal marker and its line break are removed and the announced octets take their place, after
// which the same line goes on: "{5}", CRLF, "hello)" becomes "hello)". X3 repeats this twice in
// one line. For {NIL} nothing is inserted, the empty line after it ends the response line, and the
// space before the marker is gone from the result.
TEST(TPxIMAP4, LiteralsAreSplicedIntoTheirLine) {
  Session s(Steps{{"C1 X1", "* 1 FETCH (BODY[TEXT] {5}\r\nhello)\r\nC1 OK done\r\n"},
             {"C2 X2", "* LIST () NIL {NIL}\r\n\r\nC2 OK done\r\n"},
             {"C3 X3", "* 2 FETCH (A {3}\r\nabc B {2}\r\nde)\r\nC3 OK done\r\n"},
             // Braces holding other text are text.
             {"C4 X4", "* OK text {abc}\r\nC4 OK done {1x}\r\n"}});
  // The second argument names the untagged responses the caller expects. Matching lines land in
  // Text() without their "* ", while the text of the tagged completion becomes the first line of
  // Extra().
  EXPECT_EQ(s.Imap.SendCmd("X1", {"FETCH"}), "OK");
  ASSERT_EQ(s.Imap.LastCmdResult().Text().Count(), 1);
  EXPECT_EQ(s.Imap.LastCmdResult().Text()[0], "1 FETCH (BODY[TEXT] hello)");
  EXPECT_EQ(s.Imap.LastCmdResultIMAP4().Extra()[0], "done");
  EXPECT_EQ(s.Imap.SendCmd("X2", {"LIST"}), "OK");
  EXPECT_EQ(s.Imap.LastCmdResult().Text()[0], "LIST () NIL");
  EXPECT_EQ(s.Imap.SendCmd("X3", {"FETCH"}), "OK");
  EXPECT_EQ(s.Imap.LastCmdResult().Text()[0], "2 FETCH (A abc B de)");
  EXPECT_EQ(s.Imap.SendCmd("X4", {"OK"}), "OK");
  EXPECT_EQ(s.Imap.LastCmdResult().Text()[0], "OK text {abc}");
  EXPECT_EQ(s.Imap.LastCmdResultIMAP4().Extra()[0], "done {1x}");
  s.Commands();
}

TEST(TPxIMAP4, ResponsesLargerThanTheBoundRaiseAndEndTheConnection) {
  // A literal announced beyond the bound is refused before any of it is read; so is a response
  // whose lines pass it, and a count too long for any number.
  const char* const replies[] = {"* 1 FETCH (BODY {2000}\r\n",
                                 "* 1 FETCH (A {10}\r\n0123456789)\r\n* 2 FETCH (B {10}\r\n",
                                 "* 1 FETCH (BODY {99999999999999999999999}\r\n"};
  // With a bound of 60, the first reply fails on its count of 2000 alone. In the second, the
  // octets on the wire are 19 + 10 + 3 + 19 = 51, and the second literal's 10 bring them to 61.
  // The third count fits no integer type, so it must be refused and not wrapped into a small
  // number.
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    Session s(Steps{{"C1 FETCH 1 BODY[]", reply}});
    s.Imap.SetMaxResponseSize(60);
    EXPECT_THROW(s.Imap.SendCmd("FETCH 1 BODY[]", {"FETCH"}), EPxReplyIMAP4Error);
    // The connection cannot be kept after such a refusal: the rest of the response is still unread
    // and would be taken for the reply to the next command.
    EXPECT_FALSE(s.Imap.Connected());
    s.Commands();
  }
}

// The same BYE line has two meanings. While SELECT waits for its completion it means that the
// server has hung up, so it raises and leaves csUnexpectedlyDisconnected. After LOGOUT it is the
// announced answer, so the state simply returns to csNonAuthenticated.
TEST(TPxIMAP4, UnexpectedByeRaisesExceptDuringLogout) {
  Session s(Steps{{"C1 CAPABILITY", Caps},
             {"C2 SELECT \"INBOX\"", "* BYE Autologout; idle for too long\r\n"}}, PreAuth);
  EXPECT_THROW(s.Imap.SelectMailBox("INBOX"), EPxDisconnectedProbablyIdledOut);
  EXPECT_EQ(s.Imap.ConnectionState(), State::csUnexpectedlyDisconnected);
  s.Commands();

  Session l(Steps{{"C1 LOGOUT", "* BYE bye\r\nC1 OK done\r\n"}});
  // Without an argument Disconnect sends LOGOUT first, in contrast to Disconnect(false), which
  // only closes.
  l.Imap.Disconnect();
  EXPECT_EQ(l.Imap.ConnectionState(), State::csNonAuthenticated);
  l.Peer.Join();
  EXPECT_EQ(l.Peer.Error(), "");
}

// A LoopbackPeer is used because the answer has to arrive in two pieces with a pause between them.
// If the client forgot that C1 is still open, it would read "C1 OK done" as the reply to its NOOP.
TEST(TPxIMAP4, LateCompletionOfASingleLineReadIsReadBeforeTheNextCommand) {
  // The server sends the completion of C1 200 ms after its data line, and the completion of C2
  // would be taken by a prefix match for C1 (C10 is not C1).
  LoopbackPeer peer([](PeerConn& conn) {
    conn.Send(Greeting);
    if (conn.RecvLine() != "C1 FETCH 1 (UID)\r\n") return;
    conn.Send("* 1 FETCH (UID 7)\r\n");
    PeerConn::Sleep(200);
    conn.Send("C1 OK done\r\n");
    if (conn.RecvLine() != "C2 NOOP\r\n") return;
    conn.Send("C2 OK noop\r\n");
    // Waiting for one more line keeps the server's end open until the client disconnects, so the
    // close comes from the client.
    conn.RecvLine();
  });
  TPxIMAP4 imap;
  Point(imap, peer.Port());
  imap.Connect(false);
  // The last two arguments ask for a single-line read: the call returns "OK" as soon as the FETCH
  // line is in, although the server has not yet sent its completion.
  EXPECT_EQ(imap.SendCmd("FETCH 1 (UID)", {"FETCH"}, true, false), "OK");
  ASSERT_EQ(imap.LastCmdResult().Text().Count(), 1);
  EXPECT_EQ(imap.LastCmdResult().Text()[0], "1 FETCH (UID 7)");
  EXPECT_EQ(imap.SendCmd("NOOP", {}), "OK");
  EXPECT_EQ(imap.LastCmdResultIMAP4().SequenceNumber(), "C2");
  // "noop" and not "done" shows that the reply belongs to C2 and that the late C1 completion was
  // consumed on the way.
  EXPECT_EQ(imap.LastCmdResultIMAP4().Extra()[0], "noop");
  imap.Disconnect(false);
  peer.Join();
}

TEST(TPxIMAP4, TagsMatchAsWholeWords) {
  // "C10" begins with "C1", so a prefix comparison would accept the first line as the completion
  // and return OK. Compared as a whole word it is neither untagged nor the tag being waited for,
  // which raises.
  Session s(Steps{{"C1 X", "C10 OK not yours\r\nC1 OK mine\r\n"}});
  EXPECT_THROW(s.Imap.SendCmd("X", {}), EPxReplyIMAP4Error);  // C10 is a line of no response
  s.Commands();
}

// The literal announces 100 octets but only 11 arrive before the close. The partial text must not
// be returned as a response, and the state has to record that the end was not asked for.
TEST(TPxIMAP4, ServerClosingInsideALiteral) {
  LoopbackPeer peer([](PeerConn& conn) {
    conn.Send(Greeting);
    conn.RecvLine();
    conn.Send("* 1 FETCH (BODY[] {100}\r\nonly a part");
    conn.Close();
  });
  TPxIMAP4 imap;
  Point(imap, peer.Port());
  imap.Connect(false);
  EXPECT_THROW(imap.SendCmd("FETCH 1 BODY[]", {"FETCH"}), EPxConnClosedGracefully);
  EXPECT_EQ(imap.ConnectionState(), State::csUnexpectedlyDisconnected);
  peer.Join();
}

// The user name goes out bare when it is an atom ("alice") and quoted when it is not ("al ice").
// The password is quoted even when it is as plain as "p", with a backslash put before each quote
// and backslash, so a"b\c becomes "a\"b\\c". An empty password drops the argument altogether.
TEST(TPxIMAP4, LoginQuotesWhatIsNoAtomAndRefusesLineBreaks) {
  struct Case {
    const char* User;
    const char* Password;
    const char* Line;
  };
  const Case cases[] = {
      {"alice", "a\"b\\c", "C1 LOGIN alice \"a\\\"b\\\\c\""},
      {"alice", "", "C1 LOGIN alice"},
      {"al ice", "p", "C1 LOGIN \"al ice\" \"p\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    // The login reply carries no capabilities here, so the client asks for them under C2 straight
    // after LOGIN.
    Session s(Steps{{c.Line, "C1 OK in\r\n"},
               {"C2 CAPABILITY", "* CAPABILITY IMAP4rev1\r\nC2 OK done\r\n"}});
    s.Imap.SetUsername(c.User);
    s.Imap.SetPassword(c.Password);
    s.Imap.Login();
    EXPECT_EQ(s.Imap.ConnectionState(), State::csAuthenticated);
    s.Commands();
  }
  // A refused login raises the server's text and closes the connection (LOGOUT first).
  Session r(Steps{{"C1 LOGIN u \"p\"", "C1 NO [AUTHENTICATIONFAILED] wrong\r\n"},
             {"C2 LOGOUT", "* BYE\r\nC2 OK done\r\n"}});
  r.Imap.SetUsername("u");
  r.Imap.SetPassword("p");
  // A try block instead of EXPECT_THROW because the message is checked too: it is the server's
  // text after "NO", response code included.
  try {
    r.Imap.Login();
    ADD_FAILURE() << "no exception";
  } catch (const EPxReplyIMAP4Error& e) {
    EXPECT_EQ(std::string(e.Message()), "[AUTHENTICATIONFAILED] wrong");
  }
  EXPECT_FALSE(r.Imap.Connected());
  r.Commands();
  // CR, LF or NUL in a value never reaches the wire: the only line sent is the LOGOUT.
  const std::string bad[] = {"p\r\nC9 DELETE INBOX", "p\n", std::string("p\0x", 3)};
  // Field 0 puts the bad value in the user name and field 1 in the password, so both arguments are
  // shown to be checked. LOGOUT carries C1 in all six sessions, which means the refused login did
  // not even use up a tag.
  for (int field = 0; field < 2; ++field) {
    for (const std::string& value : bad) {
      Session b(Steps{{"C1 LOGOUT", "* BYE\r\nC1 OK done\r\n"}});
      b.Imap.SetUsername(field == 0 ? value : "u");
      b.Imap.SetPassword(field == 1 ? value : "p");
      EXPECT_THROW(b.Imap.Login(), EPxIMAP4ArgumentError);
      EXPECT_EQ(b.Commands(), std::vector<std::string>{"C1 LOGOUT"});
    }
  }
}

/// A mechanism whose calls are counted and whose refusal comes from the server.
class TCountingPlain : public TPxSASLPlain {
 public:
  // Starts and Continues tell which entry point received the server's challenge; the client must
  // hand the first one to StartAuthenticate and keep ContinueAuthenticate for later rounds.
  int Starts = 0;
  int Continues = 0;
  int Finishes = 0;
  std::string LastChallenge;
  std::string StartAuthenticate(std::string_view challenge, std::string_view host,
                                std::string_view protocol) override {
    ++Starts;
    // Kept as a string of its own because the view need not outlive the call.
    LastChallenge = challenge;
    return TPxSASLPlain::StartAuthenticate(challenge, host, protocol);
  }
  std::string ContinueAuthenticate(std::string_view challenge, std::string_view host,
                                   std::string_view protocol) override {
    ++Continues;
    return TPxSASLPlain::ContinueAuthenticate(challenge, host, protocol);
  }
  // Only counts. Unlike the other two overrides it does not pass the call on to TPxSASLPlain.
  void FinishAuthenticate() override { ++Finishes; }
};

// The two blocks differ in one capability word. With SASL-IR the client puts the response on the
// AUTHENTICATE line and saves a round trip; without it, it has to wait for "+" and then send the
// response on a line of its own, untagged. Both need the same four octets, 00 75 00 70, encoded.
TEST(TPxIMAP4, SaslWithAndWithoutInitialResponse) {
  TPxUserPassProvider credentials;
  credentials.SetUsername("u");
  credentials.SetPassword("p");
  const std::string ir = "AHUAcA==";  // base64 of NUL u NUL p
  {
    // SASL-IR: one AUTHENTICATE line, FinishAuthenticate once.
    Session s(Steps{{"C1 CAPABILITY", "* CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN\r\nC1 OK done\r\n"},
               {"C2 AUTHENTICATE PLAIN " + ir, "* CAPABILITY IMAP4rev1\r\nC2 OK in\r\n"}});
    TCountingPlain plain;
    plain.SetUserPassProvider(&credentials);
    s.Imap.SASLMechanisms().Add()->SetSASL(&plain);
    s.Imap.SetAuthType(TPxIMAP4AuthenticationType::iatSASL);
    s.Imap.Login();
    EXPECT_EQ(s.Imap.ConnectionState(), State::csAuthenticated);
    // One call per successful login, even though no continuation was exchanged.
    EXPECT_EQ(plain.Finishes, 1);
    s.Commands();
  }
  {
    // Without SASL-IR: the continuation's decoded text goes to StartAuthenticate.
    Session s(Steps{{"C1 CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nC1 OK done\r\n"},
               {"C2 AUTHENTICATE PLAIN", "+ aGk=\r\n"},
               {ir, "C2 OK in\r\n"},
               {"C3 CAPABILITY", "* CAPABILITY IMAP4rev1\r\nC3 OK done\r\n"}});
    TCountingPlain plain;
    plain.SetUserPassProvider(&credentials);
    s.Imap.SASLMechanisms().Add()->SetSASL(&plain);
    s.Imap.SetAuthType(TPxIMAP4AuthenticationType::iatSASL);
    s.Imap.Login();
    // "aGk=" decodes to "hi", and that text reaches StartAuthenticate. Starts = 1 with Continues =
    // 0 rules out a client that starts with an empty challenge and treats the continuation as a
    // second round. The untagged response line takes no number, so the next command is C3.
    EXPECT_EQ(plain.Starts, 1);
    EXPECT_EQ(plain.LastChallenge, "hi");
    EXPECT_EQ(plain.Continues, 0);
    s.Commands();
  }
}

// CRAM-MD5 is added second and therefore sent first, as C2; its refusal moves the client on to
// PLAIN as C3. If PLAIN succeeds, the earlier refusal is forgotten. If it fails too, the exception
// carries "cram refused", the first refusal and not the latest one, and the connection is closed
// with LOGOUT.
TEST(TPxIMAP4, SaslTriesTheLastEntryFirstAndRaisesItsRefusal) {
  TPxUserPassProvider credentials;
  credentials.SetUsername("u");
  credentials.SetPassword("p");
  const char* caps = "* CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=CRAM-MD5\r\nC1 OK done\r\n";
  for (bool plainSucceeds : {true, false}) {
    SCOPED_TRACE(plainSucceeds);
    std::vector<DialogStep> steps = {{"C1 CAPABILITY", caps},
                                     {"C2 AUTHENTICATE CRAM-MD5", "C2 NO cram refused\r\n"},
                                     {"C3 AUTHENTICATE PLAIN", "+ \r\n"}};
    if (plainSucceeds) {
      steps.push_back({"AHUAcA==", "C3 OK in\r\n"});
      steps.push_back({"C4 CAPABILITY", "* CAPABILITY IMAP4rev1\r\nC4 OK done\r\n"});
    } else {
      steps.push_back({"AHUAcA==", "C3 NO plain refused\r\n"});
      steps.push_back({"C4 LOGOUT", "* BYE\r\nC4 OK done\r\n"});
    }
    Session s(steps);
    TPxSASLPlain plain;
    TPxSASLCRAMMD5 cram;
    plain.SetUserPassProvider(&credentials);
    cram.SetUserPassProvider(&credentials);
    // The order of these two Add calls decides the order of attempts. Swapping them would send
    // PLAIN under C2 and break the script.
    s.Imap.SASLMechanisms().Add()->SetSASL(&plain);
    s.Imap.SASLMechanisms().Add()->SetSASL(&cram);
    s.Imap.SetAuthType(TPxIMAP4AuthenticationType::iatSASL);
    if (plainSucceeds) {
      s.Imap.Login();
    } else {
      try {
        s.Imap.Login();
        ADD_FAILURE() << "no exception";
      } catch (const EPxReplyIMAP4Error& e) {
        EXPECT_EQ(std::string(e.Message()), "cram refused");
      }
    }
    s.Commands();
  }
}

// None of these checks needs a server. The state check runs on a client that was never connected,
// and the number checks are static.
TEST(TPxIMAP4, StateAndNumberChecks) {
  TPxIMAP4 imap;
  try {
    imap.SelectMailBox("INBOX");
    ADD_FAILURE() << "no exception";
  } catch (const EPxConnectionStateError& e) {
    EXPECT_TRUE(std::string(e.Message()).ends_with("Current connection state: Non Authenticated."))
        << e.Message();
  }
  struct UIDCase {
    const char* Text;
    bool Valid;
  };
  // The limit is the largest unsigned 32-bit value, 4294967295, and one more is refused. Leading
  // zeros do not count against it, so the check cannot go by text length. Zero is refused because
  // message numbers and UIDs start at 1. A bad value raises instead of returning false.
  for (const UIDCase& c : {UIDCase{"1", true}, UIDCase{"4294967295", true},
                           UIDCase{"0004294967295", true}, UIDCase{"0", false},
                           UIDCase{"4294967296", false}, UIDCase{"", false}, UIDCase{"12a", false},
                           UIDCase{"-1", false}}) {
    SCOPED_TRACE(c.Text);
    if (c.Valid)
      EXPECT_TRUE(TPxIMAP4::IsUIDValid(c.Text));
    else
      EXPECT_THROW(TPxIMAP4::IsUIDValid(c.Text), EPxNumberInvalid);
  }
  EXPECT_TRUE(TPxIMAP4::IsImapPartNumberValid("1.2.3"));
  EXPECT_THROW(TPxIMAP4::IsImapPartNumberValid("1,2"), EPxNumberInvalid);
  EXPECT_THROW(TPxIMAP4::IsImapPartNumberValid(""), EPxNumberInvalid);
  // False forbids the period, so a part number such as "1.2" that is valid elsewhere raises here.
  EXPECT_THROW(TPxIMAP4::IsItDigitsAndOptionallyPeriod("1.2", false), EPxNumberInvalid);
  EXPECT_THROW(TPxIMAP4::IsNumberValid(0), EPxNumberInvalid);
  // The cast picks the integer form of the check, so zero is tested as a number and not as text.
  EXPECT_THROW(TPxIMAP4::IsImapPartNumberValid(std::int64_t(0)), EPxNumberInvalid);
}

// Mailbox names travel in modified UTF-7. "ü" is U+00FC, whose 16 bits padded to 18 split into 0,
// 15 and 48, the letters "APw", hence "Entw&APw-rfe". The caller passes and gets back UTF-8.
TEST(TPxIMAP4, SelectParsesCountsFlagsAccessAndAlerts) {
  Session s(Steps{{"C1 CAPABILITY", Caps},
             {"C2 SELECT \"Entw&APw-rfe\"",
              "* FLAGS (\\Answered \\Seen)\r\n* OK [PERMANENTFLAGS (\\Seen \\*)] x\r\n"
              "* 172 EXISTS\r\n* 1 RECENT\r\n* OK [UNSEEN 12] x\r\n* OK [UIDVALIDITY 385] x\r\n"
              "* OK [UIDNEXT 4392] x\r\n* OK [ALERT] System going down\r\n"
              "C2 OK [READ-WRITE] SELECT completed\r\n"},
             {"C3 EXAMINE \"INBOX\"", "* 3 EXISTS\r\nC3 OK [READ-ONLY] done\r\n"},
             {"C4 CLOSE", "C4 OK done\r\n"},
             {"C5 SELECT \"nope\"", "C5 NO no such mailbox\r\n"}},
            PreAuth);
  std::vector<std::string> alerts;
  // The handler receives the text after "[ALERT]" without the response code.
  s.Imap.OnAlert = [&](TPxBaseComponent*, const std::string& text) { alerts.push_back(text); };
  ASSERT_TRUE(s.Imap.SelectMailBox("Entwürfe"));
  const TPxMailBox& box = s.Imap.MailBox();
  EXPECT_EQ(box.Name(), "Entwürfe");
  EXPECT_EQ(box.TotalMsgs(), 172);
  EXPECT_EQ(box.RecentMsgs(), 1);
  EXPECT_EQ(box.FirstUnseenMsg(), 12u);
  EXPECT_EQ(box.UIDValidity(), "385");
  EXPECT_EQ(box.UIDNext(), "4392");
  EXPECT_EQ(box.Flags(), TPxMessageFlagsSet({F::mfAnswered, F::mfSeen}));
  // The server also lists "\*", which is no flag of its own and leaves no member in the set.
  EXPECT_EQ(box.ChangeableFlags(), TPxMessageFlagsSet({F::mfSeen}));
  // The access mode comes from the tagged completion.
  EXPECT_EQ(box.State(), TPxMailBoxState::msReadWrite);
  EXPECT_EQ(alerts, std::vector<std::string>{"System going down"});
  EXPECT_EQ(s.Imap.ConnectionState(), State::csSelected);
  // The result goes into the box passed in. EXAMINE opens the mailbox read-only, yet the client
  // counts as selected afterwards, which is why CLOSE is allowed next.
  TPxMailBox other;
  ASSERT_TRUE(s.Imap.ExamineMailBox("INBOX", other));
  EXPECT_EQ(other.TotalMsgs(), 3);
  EXPECT_EQ(other.State(), TPxMailBoxState::msReadOnly);
  EXPECT_TRUE(s.Imap.CloseMailBox());
  EXPECT_EQ(s.Imap.ConnectionState(), State::csAuthenticated);
  // Closing also clears the client's own mailbox data, so counts of a mailbox that is no longer
  // open cannot be read by mistake.
  EXPECT_EQ(s.Imap.MailBox().TotalMsgs(), 0);
  // A refused SELECT keeps the state.
  EXPECT_FALSE(s.Imap.SelectMailBox("nope"));
  EXPECT_EQ(s.Imap.ConnectionState(), State::csAuthenticated);
  s.Commands();
}

// Three ways of writing a name are mixed in one LIST: an atom, a quoted string, and a literal of 8
// octets, needed for Sent"Box because of its quote. The unrelated "* 3 EXISTS" must not turn into
// a name.
TEST(TPxIMAP4, ListStatusExpungeAndNamesAsQuotedStrings) {
  Session s(Steps{{"C1 CAPABILITY", Caps},
             {"C2 LIST \"\" *",
              "* LIST (\\HasNoChildren) NIL INBOX\r\n"
              "* LIST (\\HasChildren) \"/\" \"Entw&APw-rfe\"\r\n"
              "* LIST () \"/\" {8}\r\nSent\"Box\r\n* 3 EXISTS\r\nC2 OK done\r\n"},
             {"C3 STATUS \"blurdybloop\" (MESSAGES UIDNEXT)",
              "* STATUS blurdybloop (MESSAGES 231 UIDNEXT 4429)\r\nC3 OK done\r\n"},
             {"C4 CREATE \"a\\\"b\\\\c\"", "C4 OK done\r\n"},
             {"C5 RENAME \"a\" \"Entw&APw-rfe\"", "C5 NO [ALREADYEXISTS] x\r\n"},
             {"C6 LIST \"\" \"A/%\"", "* LIST () \"/\" A/x\r\nC6 OK done\r\n"},
             {"C7 LIST \"\" \"B/%\"", "* LIST () \"/\" B/y\r\nC7 OK done\r\n"},
             {"C8 SELECT \"INBOX\"", "* 5 EXISTS\r\nC8 OK [READ-WRITE]\r\n"},
             {"C9 EXPUNGE", "* 3 EXPUNGE\r\n* 3 EXPUNGE\r\n* 5 EXPUNGE\r\nC9 OK done\r\n"},
             {"C10 CHECK", "C10 OK done\r\n"}},
            PreAuth);
  TStringList names;
  ASSERT_TRUE(s.Imap.ListMailBoxes(names));
  EXPECT_EQ(names.Text(), "INBOX\r\nEntwürfe\r\nSent\"Box\r\n");
  // The first LIST line has NIL for a separator and the later ones "/", so the value left is that
  // of a later line. ListInferiorMailBoxes below depends on it.
  EXPECT_EQ(s.Imap.MailBoxSeparator(), '/');
  TPxMailBox box;
  ASSERT_TRUE(s.Imap.StatusMailBox("blurdybloop", box,
                                   {TPxIMAP4StatusDataItem::mdMessages,
                                    TPxIMAP4StatusDataItem::mdUIDNext}));
  EXPECT_EQ(box.TotalMsgs(), 231);
  EXPECT_EQ(box.UIDNext(), "4429");
  EXPECT_EQ(box.Name(), "blurdybloop");
  EXPECT_TRUE(s.Imap.CreateMailBox("a\"b\\c"));
  EXPECT_FALSE(s.Imap.RenameMailBox("a", "Entwürfe"));
  TStringList parents;
  parents.Add("A");
  parents.Add("B");
  TStringList children;
  // One LIST is sent for each parent, with the parent's name, the separator and "%" as the
  // pattern. The results are collected in the order of the parents.
  ASSERT_TRUE(s.Imap.ListInferiorMailBoxes(&parents, children));
  EXPECT_EQ(children.Text(), "A/x\r\nB/y\r\n");
  // Raised from the client's state before anything is written: the SELECT that follows still gets
  // C8.
  EXPECT_THROW(s.Imap.CheckMailBox(), EPxConnectionStateError);
  ASSERT_TRUE(s.Imap.SelectMailBox("INBOX"));
  ASSERT_TRUE(s.Imap.ExpungeMailBox());
  // The numbers are kept as received, repeats included. Each EXPUNGE renumbers the messages behind
  // it, so the two 3s stand for two different messages and removing duplicates would lose one.
  EXPECT_EQ(s.Imap.MailBox().DeletedMsgs, (TUInt32Array{3, 3, 5}));
  EXPECT_TRUE(s.Imap.CheckMailBox());
  s.Commands();

  // A NIL separator reads as NUL; a line break in a name raises before anything is written.
  Session n(Steps{{"C1 CAPABILITY", Caps},
             {"C2 LIST \"\" *", "* LIST (\\HasNoChildren) NIL INBOX\r\nC2 OK done\r\n"}}, PreAuth);
  ASSERT_TRUE(n.Imap.ListMailBoxes(names));
  EXPECT_EQ(n.Imap.MailBoxSeparator(), '\0');
  EXPECT_THROW(n.Imap.CreateMailBox("x\r\nC9 DELETE INBOX"), EPxIMAP4ArgumentError);
  // CAPABILITY and LIST are the two lines; the refused CREATE added none.
  EXPECT_EQ(n.Commands().size(), 2u);
}

// The bare name is already listed, so the probe at top level appends a digit. When the server
// refuses that, the probe tries below INBOX with the listed separator ".", where the bare name
// does not clash. The folder that could be created is deleted again, so the probe leaves nothing
// behind on the server.
TEST(TPxIMAP4, FolderProbeMakesItsNameUnique) {
  Session s(Steps{{"C1 CAPABILITY", Caps},
             {"C2 LIST \"\" *",
              "* LIST () \".\" INBOX\r\n* LIST () \".\" VantorsTestFolder\r\nC2 OK done\r\n"},
             {"C3 CREATE \"VantorsTestFolder9\"", "C3 NO [CANNOT] top level\r\n"},
             {"C4 CREATE \"INBOX.VantorsTestFolder\"", "C4 OK done\r\n"},
             {"C5 DELETE \"INBOX.VantorsTestFolder\"", "C5 OK done\r\n"}},
            PreAuth);
  EXPECT_EQ(s.Imap.FindHowServerCreatesFolders(),
            TPxIMAP4FolderTreatment::ftFoldersMustBeUnderInbox);
  s.Commands();
}

// The script fixes the exact spelling of each line. Flags come out in a fixed order, not the
// caller's: {Seen, Deleted} is written "\Deleted \Seen". The plain add and replace actions are
// sent in their ".SILENT" form too.
TEST(TPxIMAP4, StoreAndCopyLines) {
  Session s(Steps{{"C1 CAPABILITY", Caps},
             {"C2 SELECT \"INBOX\"", "C2 OK [READ-WRITE]\r\n"},
             {"C3 STORE 1,3,5 +FLAGS.SILENT (\\Deleted \\Seen)", "C3 OK done\r\n"},
             {"C4 STORE 2 FLAGS.SILENT ()", "* 2 FETCH (FLAGS ())\r\nC4 OK done\r\n"},
             {"C5 UID STORE  -X-LABELS.SILENT (a)", "C5 BAD empty set\r\n"},
             {"C6 UID COPY 7,9 \"Archiv\"", "C6 OK done\r\n"},
             {"C7 COPY 4 \"Entw&APw-rfe\"", "C7 NO [TRYCREATE] no\r\n"},
             {"C8 UID STORE 12 FLAGS.SILENT (\\Flagged)", "C8 OK done\r\n"}},
            PreAuth);
  ASSERT_TRUE(s.Imap.SelectMailBox("INBOX"));
  EXPECT_TRUE(s.Imap.StoreFlags({1, 3, 5}, Store::sdAdd, {F::mfSeen, F::mfDeleted}));
  EXPECT_TRUE(s.Imap.StoreFlags({2}, Store::sdReplace, {}));
  // The completion text comes first, followed by untagged lines the caller did not expect, here a
  // FETCH that the server sent despite SILENT.
  EXPECT_EQ(s.Imap.LastCmdResultIMAP4().Extra().Text(), "done\r\n2 FETCH (FLAGS ())\r\n");
  EXPECT_FALSE(s.Imap.StoreValue({}, Store::sdAdd, "FLAGS", "\\Seen"));  // nothing sent
  EXPECT_FALSE(s.Imap.UIDStoreValue(TStringList(), Store::sdRemove, "X-LABELS", "a"));
  TStringList uids;
  uids.Add("7");
  uids.Add("9");
  EXPECT_TRUE(s.Imap.UIDCopyMsgs(uids, "Archiv"));
  EXPECT_FALSE(s.Imap.CopyMsg(4, "Entwürfe"));
  // Refused on the client's side, like the two calls after it; the next command is still C8.
  EXPECT_THROW(s.Imap.CopyMsg(0, "x"), EPxNumberInvalid);
  EXPECT_THROW(s.Imap.UIDCopyMsg("0", "x"), EPxNumberInvalid);
  EXPECT_THROW(s.Imap.StoreValue({1}, Store::sdAdd, "FLAGS", "(x)\r\nC8 EXPUNGE"),
               EPxIMAP4ArgumentError);
  // "\Recent" can only be set by the server, so it is dropped from the list and "\Flagged" alone
  // is sent.
  EXPECT_TRUE(s.Imap.UIDStoreFlags("12", Store::sdReplaceSilent, {F::mfFlagged, F::mfRecent}));
  s.Commands();
}

/// An APPEND server: answers CAPABILITY with caps, reads the APPEND line, sends "+" for a
/// synchronizing literal (or refuses it), reads the literal and the line end, and answers.
struct AppendPeer {
  AppendPeer(std::string caps, bool refuse = false)
      : Caps(std::move(caps)), Refuse(refuse), Peer([this](PeerConn& conn) { Play(conn); }) {}
  // The server's side of one APPEND, checked against nothing here: what arrives is stored in the
  // members, and the test compares them after Join. An early return on an unexpected CAPABILITY
  // line leaves them empty.
  void Play(PeerConn& conn) {
    conn.Send(PreAuth);
    if (conn.RecvLine() != "C1 CAPABILITY\r\n") return;
    conn.Send(Caps + "\r\nC1 OK done\r\n");
    std::string line = conn.RecvLine();
    Line = line.substr(0, line.size() - 2);
    const std::size_t open = Line.rfind('{');
    // A "+" before the closing brace means that the client does not wait: "{300}" has "0" there
    // and is synchronizing, "{300+}" is not.
    const bool sync = Line.back() == '}' && Line[Line.size() - 2] != '+';
    // std::stoul stops at the first character that is no digit, so both forms give 300.
    const std::size_t n = std::stoul(Line.substr(open + 1));
    if (sync) {
      if (Refuse) {
        conn.Send("C2 NO [TRYCREATE] no such mailbox\r\n");
        // RecvAll returns when the client closes, so Rest holds whatever was written after the
        // refusal.
        Rest = conn.RecvAll();
        return;
      }
      conn.Send("+ go ahead\r\n");
    }
    Data = conn.Recv(n);
    // The line break that ends the command follows the literal and is not part of its count, so it
    // is read separately.
    End = conn.Recv(2);
    conn.Send("C2 OK [APPENDUID 1 7] done\r\n");
    Rest = conn.RecvAll();
  }
  std::string Caps;
  bool Refuse;
  std::string Line, Data, End, Rest;
  // Last member on purpose: Play fills the strings above from the peer's side, so they must exist
  // before the peer is built.
  LoopbackPeer Peer;
};

// LITERAL- allows the non-waiting form only up to 4096 octets, so 300 gets "{300+}" and 5000 falls
// back to "{5000}". This smaller promise wins when the server lists both words. LITERAL+ alone has
// no such limit, and without either word the client has to wait for "+".
TEST(TPxIMAP4, AppendLiteralForms) {
  struct Case {
    const char* Caps;
    std::size_t Size;
    const char* Marker;
  };
  const Case cases[] = {
      {"* CAPABILITY IMAP4rev1 LITERAL-", 300, "{300+}"},
      {"* CAPABILITY IMAP4rev1 LITERAL- LITERAL+", 5000, "{5000}"},
      {"* CAPABILITY IMAP4rev1 LITERAL+", 5000, "{5000+}"},
      {"* CAPABILITY IMAP4rev1", 300, "{300}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Marker);
    // The header and empty line take 14 octets, the loop pads to Size - 2, and the final line
    // break makes the message exactly Size long, as the marker requires.
    std::string message = "Subject: x\r\n\r\n";
    while (message.size() < c.Size - 2) message += "y";
    message += "\r\n";
    AppendPeer peer(c.Caps);
    {
      // The client lives in a block of its own because the peer reads until the connection closes.
      // Joining while the client still existed would leave both sides waiting.
      TPxIMAP4 imap;
      Point(imap, peer.Peer.Port());
      imap.Connect(false);
      TStringStream stream(message);
      std::int64_t progress = 0;
      imap.OnWorkForPart = [&](TPxBaseComponent* sender, TPxWorkMode, std::int64_t count) {
        EXPECT_EQ(sender, &imap);
        progress = count;
      };
      EXPECT_TRUE(imap.AppendMsgNoEncodeFromStream("INBOX", stream));
      // The last reported count equals the message size, so the command line and the closing line
      // break are not counted as work.
      EXPECT_EQ(progress, static_cast<std::int64_t>(c.Size));
    }
    peer.Peer.Join();
    EXPECT_EQ(peer.Line, std::string("C2 APPEND \"INBOX\" ") + c.Marker);
    EXPECT_EQ(peer.Data, message);
    EXPECT_EQ(peer.End, "\r\n");
  }
}

TEST(TPxIMAP4, AppendFlagsDatesAndRefusal) {
  // The internal date is a time in UTC, written as such whatever the local zone.
  PxTest::ScopedTimeZone berlin("Europe/Berlin");
  // A TDateTime counts days with the time as a fraction, so the two parts simply add up. In Berlin
  // the zone is one hour ahead of UTC in March; any conversion would show as a different hour or
  // offset.
  const TDateTime date = EncodeDate(2021, 3, 5) + EncodeTime(14, 7, 9, 0);
  struct Case {
    TPxMessageFlagsSet Flags;
    TDateTime Date;
    const char* Line;
  };
  // A date of 0 means that none is given. With a date, an empty flag set is still written as "()";
  // without one it is left out.
  const Case cases[] = {
      {{F::mfSeen}, date, "C2 APPEND \"INBOX\" (\\Seen) \"05-Mar-2021 14:07:09 +0000\" {3+}"},
      {{}, date, "C2 APPEND \"INBOX\" () \"05-Mar-2021 14:07:09 +0000\" {3+}"},
      {{F::mfSeen, F::mfDraft}, 0, "C2 APPEND \"INBOX\" (\\Draft \\Seen) {3+}"},
      {{}, 0, "C2 APPEND \"INBOX\" {3+}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    AppendPeer peer("* CAPABILITY IMAP4rev1 LITERAL+");
    {
      TPxIMAP4 imap;
      Point(imap, peer.Peer.Port());
      imap.Connect(false);
      TStringStream stream("a\r\n");
      EXPECT_TRUE(imap.AppendMsgNoEncodeFromStream("INBOX", stream, c.Flags, c.Date));
    }
    peer.Peer.Join();
    EXPECT_EQ(peer.Line, c.Line);
  }
  // A refused synchronizing APPEND returns false before any of the message is written.
  AppendPeer refused("* CAPABILITY IMAP4rev1", true);
  {
    TPxIMAP4 imap;
    Point(imap, refused.Peer.Port());
    imap.Connect(false);
    TStringStream stream("Subject: x\r\n\r\nbody\r\n");
    EXPECT_FALSE(imap.AppendMsgNoEncodeFromStream("Nope", stream));
  }
  refused.Peer.Join();
  // Not even a LOGOUT follows, since the client is destroyed without one.
  EXPECT_EQ(refused.Rest, "");
}

// The "." line counts as a terminator only at the very end of the stream. Then the line break
// before it goes as well, so the data ends in "last", and doubled dots are reduced. Without a
// final dot line the stream is taken as raw, and "..kept" stays as it is.
TEST(TPxIMAP4, AppendFromStreamDropsOnlyAFinalDotLine) {
  struct Case {
    const char* Stream;
    const char* Sent;
  };
  const Case cases[] = {
      // Transmission form: the terminator and the dot-stuffing go.
      {"Subject: x\r\n\r\n..dot\r\nlast\r\n.\r\n", "Subject: x\r\n\r\n.dot\r\nlast"},
      // A "." line inside a raw message is the message's own.
      {"Subject: x\r\n\r\nfirst\r\n.\r\nsecond\r\n", "Subject: x\r\n\r\nfirst\r\n.\r\nsecond\r\n"},
      {"Subject: x\r\n\r\n..kept\r\n", "Subject: x\r\n\r\n..kept\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Stream);
    AppendPeer peer("* CAPABILITY IMAP4rev1 LITERAL+");
    {
      TPxIMAP4 imap;
      Point(imap, peer.Peer.Port());
      imap.Connect(false);
      TStringStream stream(std::string("skipped") + c.Stream);
      // "skipped" is 7 octets long. Sending starts at the stream's current position, not at its
      // beginning, and the literal's count must leave those octets out as well.
      stream.SetPosition(7);
      EXPECT_TRUE(imap.AppendMsgNoEncodeFromStream("INBOX", stream));
    }
    peer.Peer.Join();
    EXPECT_EQ(peer.Data, c.Sent);
  }
}

// The text part begins with a dot so that any dot-stuffing done while saving would be visible in
// the literal, where it does not belong.
TEST(TPxIMAP4, AppendMsgSendsTheMessageWithOneBoundary) {
  // A MIME message with a text part and an attachment, appended with its own header and with an
  // alternative header list (the message's own Headers, copied before the save regenerates
  // them): the data reads back as the same two parts, the dot lines unstuffed.
  for (bool alternative : {false, true}) {
    SCOPED_TRACE(alternative);
    TPxMessage mime;
    mime.SetSubject("parts");
    TPxText* text = TPxText::Create(mime.MessageParts());
    text->Body().SetText(".first\r\nsecond\r\n");
    TPxAttachmentMemory* file = TPxAttachmentMemory::Create(mime.MessageParts());
    file->SetDataString("0123456789abcd");
    file->SetFileName("f.bin");
    AppendPeer peer("* CAPABILITY IMAP4rev1 LITERAL+");
    {
      TPxIMAP4 imap;
      Point(imap, peer.Peer.Port());
      imap.Connect(false);
      if (alternative) {
        // Generating first fills LastGeneratedHeaders, and the copy gives the message a complete
        // header list of its own to which the extra line is added. That same list is then passed
        // as the alternative one.
        mime.GenerateHeader();
        mime.Headers().Assign(mime.LastGeneratedHeaders());
        mime.Headers().Add("X-Alternative: yes");
        EXPECT_TRUE(imap.AppendMsg("INBOX", mime, &mime.Headers()));
      } else {
        EXPECT_TRUE(imap.AppendMsg("INBOX", mime));
      }
    }
    peer.Peer.Join();
    // The marker must announce exactly the number of octets received. If it had another count or
    // no "+", the second search would find nothing and the positions would differ.
    EXPECT_EQ(peer.Line.find("{"), peer.Line.find("{" + std::to_string(peer.Data.size()) + "+}"));
    EXPECT_EQ(peer.Data.find("\r\n..first"), std::string::npos) << peer.Data;
    EXPECT_EQ(peer.Data.find("X-Alternative: yes") != std::string::npos, alternative);
    TStringStream stream(peer.Data);
    TPxMessage back;
    // Reading the data back checks its structure: if the boundary in the header differed from the
    // one between the parts, the two parts would not be found.
    TPxMessageHelper::LoadFromStream(back, stream, false, false);
    EXPECT_EQ(back.Subject(), "parts");
    ASSERT_EQ(back.MessageParts().Count(), 2) << peer.Data;
    auto* part = dynamic_cast<TPxText*>(back.MessageParts().Items(0));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->Body().Text(), ".first\r\nsecond\r\n");
  }
}

// The required TLS setting must stop the login whichever way the server fails to provide it. The
// exception type tells the caller which one it was: not offered, or offered and then refused.
TEST(TPxIMAP4, RequiredTlsNeverLogsInTheClear) {
  // STARTTLS not offered, and STARTTLS refused: the login ends with the TLS refusal, and no
  // LOGIN is written.
  struct Case {
    Steps Dialog;
    bool Refused;
  };
  const Case cases[] = {
      {{{"C1 CAPABILITY", "* CAPABILITY IMAP4rev1\r\nC1 OK done\r\n"},
        {"C2 LOGOUT", "* BYE\r\nC2 OK done\r\n"}},
       false},
      {{{"C1 CAPABILITY", "* CAPABILITY IMAP4rev1 STARTTLS\r\nC1 OK done\r\n"},
        {"C2 STARTTLS", "C2 NO not now\r\n"},
        {"C3 LOGOUT", "* BYE\r\nC3 OK done\r\n"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Refused);
    // No Session here, because its constructor connects without a login, while this client needs
    // its TLS handler and settings before it connects.
    DialogPeer peer(Session::WithGreeting(c.Dialog, Greeting));
    TPxIMAP4 imap;
    imap.SetIOHandler(std::make_unique<TPxSSLIOHandlerSocketOpenSSL>());
    imap.SetUseTLS(TPxUseTLS::utUseRequireTLS);
    Point(imap, peer.Port());
    imap.SetUsername("u");
    imap.SetPassword("p");
    if (c.Refused)
      EXPECT_THROW(imap.Connect(true), EPxTLSClientTLSNegCmdFailed);
    else
      EXPECT_THROW(imap.Connect(true), EPxTLSClientTLSNotAvailable);
    EXPECT_FALSE(imap.Connected());
    peer.Join();
    // An empty error means that the dialogue ran exactly as scripted, LOGOUT included; a LOGIN
    // line would have differed from it.
    EXPECT_EQ(peer.Error(), "");
  }
}

}  // namespace
