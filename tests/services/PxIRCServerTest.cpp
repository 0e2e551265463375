// The IRC server frame: each command line becomes its event with the parameters by position, a
// word without an entry gets the command server's reply, a failing handler its exception reply,
// a python3-irc client registers and chats, and TLS runs from the first byte.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "IRCTestPeers.h"
#include "IRCTestRecorder.h"
#include "PxLineClient.h"
#include "Protocols/services/PxIRC.h"
#include "Protocols/services/PxIRCServer.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"

using namespace Praxo;
using PxTest::LineClient;

namespace {

// Writes one line to the command's connection.
void Send(TPxCommand& command, const std::string& line) {
  command.Context()->Connection()->IOHandler()->WriteLn(line);
}

// A frame on a loopback port whose every event is recorded as "Event|p1|p2...". PING is
// answered with PONG, the mark a test waits for.
class RecordingServer {
 public:
  explicit RecordingServer(TPxServerIOHandler* tls = nullptr) {
    // Set before SetDefaultPort below, since a TLS handler may move the default port (6667 to
    // 994); the 0 set afterwards has the last word.
    if (tls) Server.SetIOHandler(tls);
    TPxSocketHandle& binding = Server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    // Port 0 lets the system pick a free port, which Port() reads back once the server is active.
    binding.SetPort(0);
    Server.SetDefaultPort(0);  // a binding of port 0 would take the default port
    One(Server.OnCommandAdmin, "Admin");
    One(Server.OnCommandAway, "Away");
    Three(Server.OnCommandConnect, "Connect");
    One(Server.OnCommandError, "Error");
    One(Server.OnCommandInfo, "Info");
    Two(Server.OnCommandInvite, "Invite");
    One(Server.OnCommandIsOn, "IsOn");
    Three(Server.OnCommandKick, "Kick");
    Two(Server.OnCommandKill, "Kill");
    Two(Server.OnCommandLinks, "Links");
    Two(Server.OnCommandList, "List");
    Server.OnCommandMode = [this](TPxCommand&, const std::string& a, const std::string& b,
                                  const std::string& c, const std::string& d, const std::string& e) {
      Add("Mode|" + a + "|" + b + "|" + c + "|" + d + "|" + e);
    };
    One(Server.OnCommandNames, "Names");
    Two(Server.OnCommandNick, "Nick");
    Two(Server.OnCommandNotice, "Notice");
    Two(Server.OnCommandOper, "Oper");
    One(Server.OnCommandPart, "Part");
    One(Server.OnCommandPass, "Pass");
    // Not recorded, so the sync PINGs of Exchange do not show up in Take.
    Server.OnCommandPing = [](TPxCommand& c, const std::string& a, const std::string&) {
      Send(c, ":irc.frame PONG irc.frame :" + a);
    };
    Two(Server.OnCommandPong, "Pong");
    Two(Server.OnCommandPrivMsg, "PrivMsg");
    One(Server.OnCommandQuit, "Quit");
    Server.OnCommandRehash = [this](TPxCommand&) { Add("Rehash"); };
    Server.OnCommandRestart = [](TPxCommand&) { throw EPxException("cannot restart now"); };
    Three(Server.OnCommandServer, "Server");
    Two(Server.OnCommandSQuit, "SQuit");
    Two(Server.OnCommandStats, "Stats");
    Two(Server.OnCommandSummon, "Summon");
    One(Server.OnCommandTime, "Time");
    Two(Server.OnCommandTopic, "Topic");
    One(Server.OnCommandTrace, "Trace");
    Server.OnCommandUser = [this](TPxCommand&, const std::string& a, const std::string& b,
                                  const std::string& c, const std::string& d) {
      Add("User|" + a + "|" + b + "|" + c + "|" + d);
    };
    One(Server.OnCommandUserHost, "UserHost");
    One(Server.OnCommandUsers, "Users");
    One(Server.OnCommandVersion, "Version");
    One(Server.OnCommandWallops, "Wallops");
    Two(Server.OnCommandWho, "Who");
    Two(Server.OnCommandWhoIs, "WhoIs");
    Three(Server.OnCommandWhoWas, "WhoWas");
    // no OnCommandJoin: a JOIN does nothing and sends nothing
    Server.SetActive(true);
  }
  // FEvents and FLock are declared after Server and so destroyed before it; the server is stopped
  // first, as a handler still running would use them after their end.
  ~RecordingServer() { Server.SetActive(false); }

  std::uint16_t Port() { return Server.Bindings()[0].Port(); }
  // Handing out the list also empties it, so that each call gives what came since the last one.
  // The lock is needed because the handlers add events while the test reads.
  std::vector<std::string> Take() {
    std::lock_guard lock(FLock);
    return std::exchange(FEvents, {});
  }

  TPxIRCServer Server;

 private:
  void Add(std::string e) {
    std::lock_guard lock(FLock);
    FEvents.push_back(std::move(e));
  }
  // The handler keeps this and its own copy of the name, so the object must stay where it is; the
  // mutex member already rules out copying and moving.
  void One(TPxIRCOneParmEvent& ev, std::string name) {
    ev = [this, name](TPxCommand&, const std::string& a) { Add(name + "|" + a); };
  }
  void Two(TPxIRCTwoParmEvent& ev, std::string name) {
    ev = [this, name](TPxCommand&, const std::string& a, const std::string& b) {
      Add(name + "|" + a + "|" + b);
    };
  }
  void Three(TPxIRCThreeParmEvent& ev, std::string name) {
    ev = [this, name](TPxCommand&, const std::string& a, const std::string& b,
                      const std::string& c) { Add(name + "|" + a + "|" + b + "|" + c); };
  }
  // Takes an event of three parameters that has another type than TPxIRCThreeParmEvent; for that
  // type the plain overload above is chosen, as a non-template wins over an equal template match.
  template <class E>
  void Three(E& ev, std::string name) {
    ev = [this, name](TPxCommand&, const std::string& a, const std::string& b,
                      const std::string& c) { Add(name + "|" + a + "|" + b + "|" + c); };
  }

  std::mutex FLock;
  std::vector<std::string> FEvents;
};

// Sends the line and a PING, and returns what came back before the PONG.
std::vector<std::string> Exchange(LineClient& client, const std::string& line) {
  // The commands of one connection are handled in the order sent, so what is read before the PONG
  // answers the first line. For "FOO bar" the first read gives "400 Unknown Command" and the
  // second the PONG.
  client.SendLine(line);
  client.SendLine("PING sync");
  std::vector<std::string> got;
  // Ten reads at the most, and an empty read also ends the loop, so a run of replies without the
  // PONG still comes to an end.
  for (int i = 0; i < 10; ++i) {
    std::string reply = client.ReadLine();
    if (reply.empty() || reply == ":irc.frame PONG irc.frame :sync") break;
    got.push_back(reply);
  }
  return got;
}

}  // namespace

TEST(TPxIRCServer, EachCommandFiresItsEventWithItsParameters) {
  EXPECT_EQ(TPxIRCServer().DefaultPort(), 6667);
  RecordingServer server;
  LineClient client("127.0.0.1", server.Port());
  struct Case {
    std::string Line;
    std::vector<std::string> Events;
  };
  // Parameters are handed over by position: a missing one is empty ("USER tester" gives three
  // empty ones) and a surplus one is dropped (the sixth of MODE, b and c of ISON). A colon takes
  // the rest of the line with its blanks, and just the first colon is removed, so "::-)" gives
  // ":-)". JOIN has no handler, hence no event and no reply.
  const Case cases[] = {
      {"NICK alice", {"Nick|alice|"}},
      {"USER tester 0 * :Real Name", {"User|tester|0|*|Real Name"}},
      {"USER tester 0 * :", {"User|tester|0|*|"}},
      {"USER tester", {"User|tester|||"}},
      {"PRIVMSG #x :hello   world  ", {"PrivMsg|#x|hello   world  "}},
      {"privmsg bob :lower-case word", {"PrivMsg|bob|lower-case word"}},
      {"NOTICE bob ::-)", {"Notice|bob|:-)"}},
      {"MODE #x +ovl alice bob 5", {"Mode|#x|+ovl|alice|bob|5"}},
      {"MODE #x +ovl alice bob 5 extra", {"Mode|#x|+ovl|alice|bob|5"}},
      {"OPER admin secret", {"Oper|admin|secret"}},
      {"JOIN #x", {}},
      {"PASS s3cret", {"Pass|s3cret"}},
      {"KICK #x bob :go away", {"Kick|#x|bob|go away"}},
      {"SERVER irc.other 2 :Other server", {"Server|irc.other|2|Other server"}},
      {"CONNECT irc.other 6667", {"Connect|irc.other|6667|"}},
      {"WHOWAS bob 3 irc.test", {"WhoWas|bob|3|irc.test"}},
      {"TOPIC #x :new topic", {"Topic|#x|new topic"}},
      {"QUIT :gone home", {"Quit|gone home"}},
      {"REHASH", {"Rehash"}},
      {"AWAY", {"Away|"}},
      {"ADMIN srv", {"Admin|srv"}},
      {"ISON a b c", {"IsOn|a"}},
  };
  // Exchange returns after the PONG, so the event of the line is already recorded when Take is
  // called, and the next case starts with an empty list.
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(client, c.Line), std::vector<std::string>{}) << c.Line;
    EXPECT_EQ(server.Take(), c.Events) << c.Line;
  }
}

TEST(TPxIRCServer, UnknownWordsAndFailingHandlersGetTheCommandServersReplies) {
  RecordingServer server;
  LineClient client("127.0.0.1", server.Port());
  EXPECT_EQ(Exchange(client, "FOO bar"), std::vector<std::string>{"400 Unknown Command"});
  EXPECT_EQ(Exchange(client, "HELP"), std::vector<std::string>{"400 Unknown Command"});
  EXPECT_EQ(Exchange(client, "*^*"), std::vector<std::string>{});
  EXPECT_EQ(Exchange(client, "RESTART"), std::vector<std::string>{"500 cannot restart now"});
  // The connection and the server go on.
  EXPECT_EQ(Exchange(client, "NICK after"), std::vector<std::string>{});
  // The RESTART handler throws without recording, and unknown words have no event, so NICK alone
  // is left.
  EXPECT_EQ(server.Take(), std::vector<std::string>{"Nick|after|"});
}

TEST(TPxIRCServer, APython3IrcClientRegistersAndChats) {
  RecordingServer server;
  std::mutex lock;
  std::string nick;
  // Replaces the recording handler. The client sends NICK before USER, so the nickname is known
  // when the USER handler builds the 001 line.
  server.Server.OnCommandNick = [&](TPxCommand&, const std::string& n, const std::string&) {
    std::lock_guard guard(lock);
    nick = n;
  };
  server.Server.OnCommandUser = [&](TPxCommand& c, const std::string&, const std::string&,
                                    const std::string&, const std::string& realName) {
    std::lock_guard guard(lock);
    Send(c, ":irc.frame 001 " + nick + " :Welcome " + realName);
  };
  // Target and text go back in one trailing parameter, which shows that both arrived unchanged,
  // the three blanks included.
  server.Server.OnCommandPrivMsg = [&](TPxCommand& c, const std::string& target,
                                       const std::string& text) {
    std::lock_guard guard(lock);
    Send(c, ":echo!echo@irc.frame PRIVMSG " + nick + " :" + target + " said " + text);
  };
  // The script speaks after the welcome and leaves with 0 once the echoed message is there; after
  // 20 s without it the exit code is 1.
  const char* script = R"(
import sys, time, irc.client
client = irc.client.IRC()
c = client.server().connect("127.0.0.1", int(sys.argv[1]), "pyfrank", ircname="Py Frank Jr")
def on_welcome(conn, event):
    print("welcome", event.arguments[0], flush=True)
    conn.privmsg("#room", "hello   there")
def on_privmsg(conn, event):
    print("privmsg", event.source, event.arguments[0], flush=True)
    conn.quit("bye")
    sys.exit(0)
c.add_global_handler("welcome", on_welcome)
c.add_global_handler("privmsg", on_privmsg)
end = time.time() + 20
while time.time() < end:
    client.process_once(0.2)
sys.exit(1)
)";
  PxTest::ProcessResult result = PxTest::RunPython(script, {std::to_string(server.Port())});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out,
            "welcome Welcome Py Frank Jr\nprivmsg echo!echo@irc.frame #room said hello   there\n");
}

TEST(TPxIRCServer, ATLSServerHandlerMovesThePortAndRunsTLSFromTheFirstByte) {
  TPxServerIOHandlerSSLOpenSSL tls;
  tls.SSLOptions().SetCertFile(PxTest::IRCTestPKI::Get().File("server.pem"));
  tls.SSLOptions().SetKeyFile(PxTest::IRCTestPKI::Get().File("server.key"));
  {
    // A handler moves the default port only from a standard value: 6667 becomes 994 with TLS and
    // 6667 again without, while the 7000 set by hand stays. The handler is detached before the
    // frame ends, and tls then goes to the second server.
    TPxIRCServer frame;
    frame.SetIOHandler(&tls);
    EXPECT_EQ(frame.DefaultPort(), 994);
    frame.SetIOHandler(nullptr);
    EXPECT_EQ(frame.DefaultPort(), 6667);
    frame.SetDefaultPort(7000);
    frame.SetIOHandler(&tls);
    EXPECT_EQ(frame.DefaultPort(), 7000);
    frame.SetIOHandler(nullptr);
  }
  RecordingServer server(&tls);
  server.Server.OnCommandUser = [](TPxCommand& c, const std::string& user, const std::string&,
                                   const std::string&, const std::string& realName) {
    Send(c, ":irc.frame 001 " + user + " :Welcome " + realName);
  };
  TPxIRC irc;
  TPxSSLIOHandlerSocketOpenSSL client;
  client.SSLOptions().SetRootCertFile(PxTest::IRCTestPKI::Get().File("ca.pem"));
  irc.SetIOHandler(&client);
  irc.SetHost("localhost");
  irc.SetPort(server.Port());
  irc.SetNickname("tls");
  irc.SetUsername("tls");
  irc.SetRealName("Over TLS");
  // Built before Connect so that the welcome is not missed, and, being declared after irc,
  // destroyed before it, which is why the client disconnects at the end.
  PxTest::IRCRecorder events(irc);
  irc.Connect();
  EXPECT_EQ(events.WaitFor("OnServerWelcome"), "OnServerWelcome|Welcome Over TLS");
  irc.Say("#x", "secret  words");
  // The TPxIRC client gives no PONG mark to wait for, so the events are polled. Take empties the
  // list at each try, which does no harm: earlier events such as Nick are not looked for.
  EXPECT_TRUE(PxTest::WaitUntil([&] {
    for (const std::string& e : server.Take()) {
      if (e == "PrivMsg|#x|secret  words") return true;
    }
    return false;
  }));
  irc.Disconnect("bye");
}
