// The IRC client against a real server (ngircd) and a real second client (python3-irc):
// registration and the welcome replies, channels, WHOIS, LIST, TIME, the server's PING, a taken
// nickname, CTCP answers byte for byte, a DCC offer, and TLS verified against the test CA.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IRCTestPeers.h"
#include "IRCTestRecorder.h"
#include "Protocols/services/PxIRC.h"
#include "Protocols/tls/PxSSLOpenSSL.h"

using namespace Praxo;
using PxTest::IRCRecorder;
using PxTest::NgircdPeer;

namespace {

// The tests share one server process, so each test takes nicknames and channels of its own; a
// nickname still registered from another test would be refused with 433.
class IRCNgircd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Server = std::make_unique<NgircdPeer>(); }
  static void TearDownTestSuite() { Server.reset(); }

  // A client of the shared server, registered (its welcome seen) when Connect returns.
  struct Client {
    explicit Client(const std::string& nick) : Events(Irc) {
      Irc.SetHost("127.0.0.1");
      Irc.SetPort(Server->Port());
      Irc.SetNickname(nick);
      Irc.SetUsername(nick);
      Irc.SetRealName("Praxo " + nick);
    }
    // The events stop before the recorder goes.
    ~Client() { Irc.Disconnect("bye"); }
    // Going by the check here, WaitFor gives an empty string when the event does not come in time.
    // A failing ASSERT leaves just this helper: the calling test runs on after it.
    void Connect() {
      Irc.Connect();
      ASSERT_NE(Events.WaitFor("OnServerWelcome"), "") << Server->Log();
    }
    // Irc stands before Events because the recorder is built on it: members are constructed in
    // this order and destroyed in reverse, so the recorder goes while the client still exists.
    TPxIRC Irc;
    IRCRecorder Events;
  };

  static std::unique_ptr<NgircdPeer> Server;
};
std::unique_ptr<NgircdPeer> IRCNgircd::Server;

}  // namespace

TEST_F(IRCNgircd, RegistrationChannelsAndQueriesCarryTheirFields) {
  Client alice("alice");
  alice.Connect();
  // Connect has waited for this event already; WaitFor finds it again, so a recorded event is not
  // used up by a wait.
  EXPECT_EQ(alice.Events.WaitFor("OnServerWelcome"),
            "OnServerWelcome|Welcome to the Internet Relay Network alice!~alice@127.0.0.1");
  EXPECT_EQ(alice.Events.WaitFor("OnYourHost").rfind("OnYourHost|Your host is irc.test", 0), 0u);
  EXPECT_EQ(alice.Events.WaitFor("OnMyInfo").rfind("OnMyInfo|irc.test|ngircd-", 0), 0u);
  std::string isupport = alice.Events.WaitFor("OnISupport");
  EXPECT_NE(isupport.find("CHANTYPES=#&+"), std::string::npos) << isupport;
  EXPECT_NE(isupport.find(",are supported on this server]"), std::string::npos) << isupport;
  EXPECT_EQ(alice.Events.WaitFor("OnMOTD"), "OnMOTD|[- irc.test message of the day,- hello motd]");

  alice.Irc.Join("#test");
  EXPECT_EQ(alice.Events.WaitFor("OnJoin"), "OnJoin|alice|~alice@127.0.0.1|#test");
  EXPECT_EQ(alice.Events.WaitFor("OnNicknamesListReceived"), "OnNicknamesListReceived|#test|[@alice]");
  alice.Irc.SetChannelTopic("#test", "a topic  with blanks");
  EXPECT_EQ(alice.Events.WaitFor("OnTopic"), "OnTopic|alice|~alice@127.0.0.1|#test|a topic  with blanks");

  Client bob("bob");
  bob.Connect();
  bob.Irc.Join("#test");
  // A topic already set comes to a joining client as a numeric reply from the server, so the
  // sender is irc.test and the address empty; alice's own change above carried her nickname and
  // address.
  EXPECT_EQ(bob.Events.WaitFor("OnTopic"), "OnTopic|irc.test||#test|a topic  with blanks");
  EXPECT_EQ(bob.Events.WaitFor("OnNicknamesListReceived"),
            "OnNicknamesListReceived|#test|[bob,@alice]");
  // The longer prefix passes over alice's own join, recorded earlier.
  EXPECT_EQ(alice.Events.WaitFor("OnJoin|bob"), "OnJoin|bob|~bob@127.0.0.1|#test");

  bob.Irc.Say("#test", "hello  alice");
  EXPECT_EQ(alice.Events.WaitFor("OnPrivateMessage"),
            "OnPrivateMessage|bob|~bob@127.0.0.1|#test|hello  alice");

  bob.Irc.WhoIs("alice");
  // Each of the five reply lines, the end line included, adds one entry that holds just its first
  // parameter, the nickname.
  EXPECT_EQ(bob.Events.WaitFor("OnWhoIs"), "OnWhoIs|[alice,alice,alice,alice,alice]");
  bob.Irc.ListChannel("#test");
  EXPECT_EQ(bob.Events.WaitFor("OnServerListReceived"),
            "OnServerListReceived|[#test 2 a topic  with blanks]");
  bob.Irc.QueryServerTime();
  std::string time = bob.Events.WaitFor("OnServerTime");
  EXPECT_EQ(time.rfind("OnServerTime|irc.test|", 0), 0u);
  EXPECT_GT(time.size(), std::string("OnServerTime|irc.test|").size() + 8) << time;
  bob.Irc.SetAway("lunch");
  EXPECT_EQ(bob.Events.WaitFor("OnAway"), "OnAway|bob||You have been marked as being away|true");
  EXPECT_TRUE(bob.Irc.Away());

  bob.Irc.Part("#test", "bye now");
  EXPECT_EQ(alice.Events.WaitFor("OnPart"), "OnPart|bob|~bob@127.0.0.1|#test|bye now");
  bob.Irc.Join("#test");
  EXPECT_EQ(alice.Events.WaitFor("OnJoin|bob|~bob@127.0.0.1|#test"), "OnJoin|bob|~bob@127.0.0.1|#test");
  bob.Irc.Disconnect("done here");
  std::string quit = alice.Events.WaitFor("OnQuit");
  EXPECT_EQ(quit.rfind("OnQuit|bob|~bob@127.0.0.1|", 0), 0u) << quit;
  EXPECT_NE(quit.find("done here"), std::string::npos) << quit;
}

// The recorder notes a PING as "--". Waiting up to 30 s leaves room for the 10 s of quiet, and the
// join afterwards shows that the connection still works.
TEST_F(IRCNgircd, TheServersPingIsAnsweredAndTheClientStays) {
  Client carol("carol");
  carol.Connect();
  // The server pings after PingTimeout (10 s) of quiet; an unanswered ping would end the
  // connection after PongTimeout.
  EXPECT_NE(carol.Events.WaitFor("--", 30000), "");
  carol.Irc.Join("#pinged");
  EXPECT_EQ(carol.Events.WaitFor("OnJoin"), "OnJoin|carol|~carol@127.0.0.1|#pinged");
}

TEST_F(IRCNgircd, ATakenNicknameTriesTheAlternativeOnceThenReports) {
  Client first("taken");
  first.Connect();
  Client second("taken2");
  second.Connect();
  Client third("taken");
  third.Irc.SetAltNickname("taken2");
  // Irc.Connect is called directly because the helper waits for a welcome that cannot come: both
  // nicknames are held, so "taken" gets 433, "taken2" is tried and gets 433 too, and just the
  // second is reported.
  third.Irc.Connect();
  EXPECT_EQ(third.Events.WaitFor("OnNicknameError"), "OnNicknameError|433");
  EXPECT_EQ(third.Irc.UsedNickname(), "taken2");
  // With a free alternative the client registers under it.
  Client fourth("taken");
  fourth.Irc.SetAltNickname("taken3");
  fourth.Connect();
  EXPECT_EQ(fourth.Irc.UsedNickname(), "taken3");
  // The alternative replaces the nickname alone; the user name set by the constructor is still
  // "taken".
  EXPECT_EQ(fourth.Events.WaitFor("OnServerWelcome"),
            "OnServerWelcome|Welcome to the Internet Relay Network taken3!~taken@127.0.0.1");
}

TEST_F(IRCNgircd, APython3IrcClientGetsTheExactCTCPAnswersAndItsDCCOfferArrives) {
  Client dave("dave");
  dave.Irc.Replies().SetVersion("Praxo IRC 1.0");
  dave.Connect();
  // The script exits with 0 as soon as two CTCP notices have come, and with 1 after 30 s without
  // them. The limit of 45 s on the process is longer, so that the script ends by itself first.
  const char* script = R"(
import sys, irc.client
port = int(sys.argv[1])
reactor = irc.client.IRC()
c = reactor.server().connect("127.0.0.1", port, "pyeve", username="pyeve")
seen = []
def on_welcome(conn, event):
    conn.ctcp("VERSION", "dave")
    conn.ctcp("PING", "dave", "1700000000 42")
    conn.privmsg("dave", "\x01DCC SEND ../secret.txt 2130706433 5000 1234\x01")
def on_raw(conn, event):
    line = event.arguments[0]
    if " NOTICE pyeve :\x01" in line:
        seen.append(line)
        print(repr(line), flush=True)
        if len(seen) == 2:
            conn.quit("bye")
            sys.exit(0)
c.add_global_handler("welcome", on_welcome)
c.add_global_handler("all_raw_messages", on_raw)
import time
end = time.time() + 30
while time.time() < end:
    reactor.process_once(0.2)
sys.exit(1)
)";
  PxTest::ProcessResult result =
      PxTest::RunPython(script, {std::to_string(Server->Port())}, {}, std::chrono::seconds(45));
  EXPECT_EQ(result.ExitCode, 0) << result.Err << Server->Log();
  // repr prints the byte 1 as the four characters \x01, hence the doubled backslash here.
  EXPECT_EQ(result.Out,
            "':dave!~dave@127.0.0.1 NOTICE pyeve :\\x01VERSION Praxo IRC 1.0\\x01'\n"
            "':dave!~dave@127.0.0.1 NOTICE pyeve :\\x01PING 1700000000 42\\x01'\n");
  // The VERSION query was answered without an OnCTCPQuery, so the PING is the first such event.
  EXPECT_EQ(dave.Events.WaitFor("OnCTCPQuery"),
            "OnCTCPQuery|pyeve|~pyeve@127.0.0.1|dave|PING|1700000000 42");
  EXPECT_EQ(dave.Events.WaitFor("OnDCCSend"), "OnDCCSend|pyeve|2130706433|secret.txt|5000|1234");
}

TEST_F(IRCNgircd, OverTLSTheClientVerifiesTheServerAgainstTheTestCA) {
  Client erin("erin");
  TPxSSLIOHandlerSocketOpenSSL tls;
  tls.SSLOptions().SetRootCertFile(PxTest::IRCTestPKI::Get().File("ca.pem"));
  // The constructor had set the server's own port, and a handler moves the port only from its
  // default; 6667 is put back first, so that the change to 994 shows.
  erin.Irc.SetPort(6667);
  erin.Irc.SetIOHandler(&tls);
  EXPECT_EQ(erin.Irc.Port(), 994);
  erin.Irc.SetHost("localhost");
  erin.Irc.SetPort(Server->TLSPort());
  erin.Connect();
  erin.Irc.Join("#tls");
  EXPECT_EQ(erin.Events.WaitFor("OnJoin"), "OnJoin|erin|~erin@127.0.0.1|#tls");
  // tls is declared after erin and so destroyed before it; the connection that runs over it is
  // ended while it still exists.
  erin.Irc.Disconnect("bye");

  // Without the test CA the server is not trusted and nothing is registered.
  Client frank("frank");
  TPxSSLIOHandlerSocketOpenSSL untrusted;
  frank.Irc.SetIOHandler(&untrusted);
  frank.Irc.SetHost("localhost");
  frank.Irc.SetPort(Server->TLSPort());
  EXPECT_ANY_THROW(frank.Irc.Connect());
  EXPECT_FALSE(frank.Irc.Connected());
}
