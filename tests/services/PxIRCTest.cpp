// The IRC client over a scripted loopback server: the quoting and parameter routines, every
// handler row (a server line in, the events and their arguments out), the CTCP answers and DCC
// offers with their hostile forms, every command method's exact line, registration, the 433
// rule and the bounded reply lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IRCTestRecorder.h"
#include "PxDialogPeer.h"
#include "PxFailingIOHandler.h"
#include "Protocols/services/PxIRC.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxIOHandlerStack.h"

using namespace Praxo;
using PxTest::DialogPeer;
using PxTest::DialogStep;
using PxTest::IRCRecorder;

namespace {

// A string object rather than a literal, because in "\x01ACTION" the A and the C would be read as
// further hex digits of the escape. Joining with + keeps them apart.
const std::string C1 = "\x01";
// Puts one #1 before the text and one after it. The text itself is not quoted here, so a test
// writes the quoted form where it matters.
std::string Ctcp(const std::string& text) { return C1 + text + C1; }

// The registration every scripted dialogue starts with.
std::vector<DialogStep> Registration() {
  // Each step is a line expected from the client and the text sent back for it. Nothing is sent
  // back here, so a dialogue decides itself when the welcome comes, if at all. The 0 is the mode
  // field with no user mode set.
  return {{"NICK me", ""}, {"USER me 0 * :Me", ""}};
}

void Configure(TPxIRC& irc, const DialogPeer& peer) {
  irc.SetHost(peer.Host());
  irc.SetPort(peer.Port());
  irc.SetNickname("me");
  irc.SetUsername("me");
  irc.SetRealName("Me");
}

// One row of a handler table: the server's lines, the events they fire, the lines the client
// answers with.
struct Row {
  std::string Lines;
  // Compared as a whole and in order, so an empty list states that nothing fires.
  std::vector<std::string> Events;
  // Expected between the row and its PONG; with none listed, an unexpected answer meets the PONG
  // step and fails the dialogue.
  std::vector<std::string> Sends = {};
};

// Plays the rows over one connection, a PING after each as the mark between rows, and checks
// each row's events and answers.
void PlayRows(const std::vector<Row>& rows, const std::function<void(TPxIRC&)>& setup = nullptr) {
  std::vector<DialogStep> steps = Registration();
  for (const Row& row : rows) {
    // A step with an empty expectation sends at once. For a VERSION query the steps are: send the
    // query and the PING, expect the NOTICE, expect "PONG sync". Since the client works through
    // the lines in order, the PONG shows that the row is done.
    steps.push_back({"", row.Lines + "\r\nPING :sync\r\n"});
    for (const std::string& send : row.Sends) steps.push_back({send, ""});
    steps.push_back({"PONG sync", ""});
  }
  DialogPeer peer(steps);
  TPxIRC irc;
  Configure(irc, peer);
  // Fixed answers, so the NOTICE lines of the CTCP tests can be compared in full.
  irc.Replies().SetVersion("Praxo test");
  irc.Replies().SetClientInfo("ACTION PING VERSION");
  irc.Replies().SetUserInfo("someone");
  IRCRecorder recorder(irc);
  // Runs before Connect, so that settings such as the alternative nickname hold from the first
  // reply on.
  if (setup) setup(irc);
  irc.Connect();
  // Returns when the dialogue is over. Its error is checked first, because after a broken dialogue
  // the rows would not match up either.
  peer.Join();
  ASSERT_EQ(peer.Error(), "");
  // The last PONG can reach the peer before the PING's own event is recorded, so the rows are
  // waited for; their number also keeps got[i] within bounds.
  ASSERT_TRUE(PxTest::WaitUntil([&] { return recorder.Rows().size() >= rows.size(); }));
  std::vector<std::vector<std::string>> got = recorder.Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(got[i], rows[i].Events) << "row " << i << ": " << rows[i].Lines;
  }
}

}  // namespace

TEST(PxIRC, LowLevelAndCTCPQuotingRoundTrip) {
  struct Case {
    std::string Plain;
    std::string Quoted;
  };
  const std::string DLE = "\x10";
  // Low-level quoting turns CR, LF, NUL and DLE into DLE plus a character: a CR LF b becomes a,
  // DLE r, DLE n, b. The NUL case gives its length of 3, as a plain literal would end at the NUL.
  const Case lowLevel[] = {
      {"plain text", "plain text"},
      {"a\r\nb", "a" + DLE + "r" + DLE + "nb"},
      {std::string("x\0y", 3), "x" + DLE + "0y"},
      {DLE, DLE + DLE},
      {DLE + "n", DLE + DLE + "n"},
  };
  for (const Case& c : lowLevel) {
    EXPECT_EQ(PxIRC::LowLevelQuote(c.Plain), c.Quoted);
    EXPECT_EQ(PxIRC::LowLevelDequote(c.Quoted), c.Plain);
  }
  // DLE DLE x DLE n y is seen as DLE, x, LF, y; a DLE before another character or at the end
  // is dropped.
  EXPECT_EQ(PxIRC::LowLevelDequote(DLE + DLE + "x" + DLE + "ny"), DLE + "x\ny");
  EXPECT_EQ(PxIRC::LowLevelDequote("a" + DLE + "qb" + DLE), "aqb");

  // Here the backslash is the quote character: it is doubled, and #1 becomes a backslash and the
  // letter a, so that no #1 is left to end the message early.
  const Case ctcp[] = {
      {"a\\b" + C1, "a\\\\b\\a"},
      {"no quoting", "no quoting"},
      {"\\\\", "\\\\\\\\"},
  };
  for (const Case& c : ctcp) {
    EXPECT_EQ(PxIRC::CTCPQuoteText(c.Plain), c.Quoted);
    EXPECT_EQ(PxIRC::CTCPDequoteText(c.Quoted), c.Plain);
  }
  // \y is no known pair, so its backslash goes and the y stays; the backslash at the end goes too.
  EXPECT_EQ(PxIRC::CTCPDequoteText("x\\yz\\"), "xyz");
}

TEST(PxIRC, SplitOutCTCPPartsKeepsTheTextAround) {
  struct Case {
    std::string Message;
    std::string Left;
    std::vector<std::string> Parts;
  };
  // A part needs both its #1 marks. In the fourth case A is taken out, but the #1 before B has no
  // partner and stays in the text with what follows. Adjacent parts leave nothing between them, an
  // empty part counts as one, and the parts come out dequoted: PING a\\b\a ends as PING a\b and
  // #1.
  const Case cases[] = {
      {"hi " + Ctcp("VERSION") + " there", "hi  there", {"VERSION"}},
      {Ctcp("PING 1") + Ctcp("TIME"), "", {"PING 1", "TIME"}},
      {C1 + "ACTION waves", C1 + "ACTION waves", {}},
      {Ctcp("A") + " x " + C1 + "B", " x " + C1 + "B", {"A"}},
      {Ctcp("PING a\\\\b\\a"), "", {"PING a\\b" + C1}},
      {Ctcp(""), "", {""}},
  };
  for (const Case& c : cases) {
    std::string message = c.Message;
    TStringList parts;
    PxIRC::SplitOutCTCPParts(message, parts);
    EXPECT_EQ(message, c.Left) << c.Message;
    std::vector<std::string> got(parts.begin(), parts.end());
    EXPECT_EQ(got, c.Parts) << c.Message;
  }
}

TEST(PxIRC, FetchIRCParamTakesWordsAndTheTrailingParameter) {
  struct Case {
    std::string Text;
    std::vector<std::string> Params;
  };
  // Blanks before a word are skipped and those after it removed as well, so "  lead trail  " gives
  // two parameters and no empty third. A tab is not a blank. A colon at the start of a parameter
  // takes all the rest: "a ::b" gives a and ":b", and "a :" gives a and an empty string.
  const Case cases[] = {
      {"#x :hello  world ", {"#x", "hello  world "}},
      {"a   b\tc", {"a", "b\tc"}},
      {"  lead trail  ", {"lead", "trail"}},
      {":", {""}},
      {"a :", {"a", ""}},
      {"a ::b", {"a", ":b"}},
      {C1 + "x y", {C1 + "x", "y"}},  // #1 is never a blank
      {"", {}},
  };
  for (const Case& c : cases) {
    std::string text = c.Text;
    // The fetch shortens text until it is empty; the limit of 10 ends the loop should a call take
    // nothing away.
    std::vector<std::string> got;
    while (!text.empty() && got.size() < 10) got.push_back(PxIRC::FetchIRCParam(text));
    EXPECT_EQ(got, c.Params) << c.Text;
  }
  // Only the blank at the start goes; the control characters stop the skipping, and the blank
  // behind them is kept.
  std::string blanks = " \x01\x02 x";
  PxIRC::SkipIRCBlanks(blanks);
  EXPECT_EQ(blanks, "\x01\x02 x");
}

TEST(TPxIRC, UserModeTextChannelAndNamePrefixTests) {
  EXPECT_EQ(TPxIRC::UserModeText({}), "0");
  // The letters come in a fixed order, not the one written here: wallops before invisible still
  // gives "+iw".
  EXPECT_EQ(TPxIRC::UserModeText({TPxIRCUserMode::amWallops, TPxIRCUserMode::amInvisible}), "+iw");
  EXPECT_EQ(TPxIRC::UserModeText({TPxIRCUserMode::amReceiveServerNotices, TPxIRCUserMode::amAway,
                                  TPxIRCUserMode::amLocalOperator}),
            "+aOs");
  for (const char* channel : {"#x", "&x", "+x", "!x"}) EXPECT_TRUE(TPxIRC::IsChannel(channel));
  // The empty string is among them: having no first character, it counts as no channel.
  for (const char* other : {"", "x#", "@x"}) EXPECT_FALSE(TPxIRC::IsChannel(other));
  EXPECT_TRUE(TPxIRC::IsOp("@op"));
  EXPECT_FALSE(TPxIRC::IsOp("+v"));
  EXPECT_TRUE(TPxIRC::IsVoice("+v"));
  EXPECT_FALSE(TPxIRC::IsVoice("plain"));
}

TEST(TPxIRC, ATLSHandlerMovesTheDefaultPortOnly) {
  TPxIRC irc;
  // An untouched port follows the handler: 994 with TLS, back to 6667 with a plain one. After
  // SetPort(7000) the TLS handler leaves it alone.
  EXPECT_EQ(irc.Port(), 6667);
  TPxSSLIOHandlerSocketOpenSSL tls;
  irc.SetIOHandler(&tls);
  EXPECT_EQ(irc.Port(), 994);
  TPxIOHandlerStack plain;
  irc.SetIOHandler(&plain);
  EXPECT_EQ(irc.Port(), 6667);
  irc.SetPort(7000);
  irc.SetIOHandler(&tls);
  EXPECT_EQ(irc.Port(), 7000);
  // Both handlers are declared after irc and destroyed before it, so it lets go of the handler
  // first.
  irc.SetIOHandler(nullptr);
}

TEST(TPxIRC, ConnectRegistersWithPasswordModesAndRealName) {
  // The password goes out first, then NICK and USER, whose second field carries the modes. The
  // welcome is sent after USER, so that it cannot come before the registration lines are through.
  DialogPeer peer({{"PASS s3cret", ""},
                   {"NICK me", ""},
                   {"USER me +iw * :Real Name", ":irc.test 001 me :Welcome home\r\n"},
                   {"QUIT :see you", ""}});
  TPxIRC irc;
  Configure(irc, peer);
  irc.SetRealName("Real Name");
  irc.SetPassword("s3cret");
  irc.SetUserMode({TPxIRCUserMode::amInvisible, TPxIRCUserMode::amWallops});
  IRCRecorder recorder(irc);
  std::vector<std::string> raw;
  // The sender is a null pointer for the lines the client writes here and set for the one it
  // reads, which the added mark records.
  irc.OnRaw = [&](TPxContext* sender, bool in, const std::string& line) {
    raw.push_back((in ? "in " : "out ") + line + (sender ? "" : " (no sender)"));
  };
  irc.Connect();
  // Waiting here fixes the order in raw: QUIT is logged after the welcome.
  EXPECT_EQ(recorder.WaitFor("OnServerWelcome"), "OnServerWelcome|Welcome home");
  irc.Disconnect("see you");
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
  ASSERT_EQ(raw.size(), 5u);
  EXPECT_EQ(raw[0], "out PASS s3cret (no sender)");
  // The server prefix ":irc.test " is already cut off when the raw event fires.
  EXPECT_EQ(raw[3], "in 001 me :Welcome home");
  EXPECT_EQ(raw[4], "out QUIT :see you (no sender)");
  // Nothing is sent, and nothing raised, once disconnected.
  irc.Say("#x", "lost");
  // Without a connection the setter changes the stored nickname and sends no NICK line, as the
  // unchanged count of raw lines shows.
  irc.SetNickname("newnick");
  EXPECT_EQ(irc.Nickname(), "newnick");
  EXPECT_EQ(raw.size(), 5u);
}

TEST(TPxIRC, ASocketErrorWhileRegisteringRaisesIRCConnectFailed) {
  // The server waits for the registration lines, so that its close cannot come before the
  // failing write (the close is another way to fail, and would race with it).
  DialogPeer peer(std::vector<DialogStep>{{"NICK*", ""}, {"USER*", ""}});
  TPxIRC irc;
  Configure(irc, peer);
  PxTest::FailingIOHandler<TPxIOHandlerStack> failing;
  failing.FailWrite = 2;  // the NICK line
  irc.SetIOHandler(&failing);
  irc.SetPort(peer.Port());
  try {
    irc.Connect();
    FAIL() << "no exception";
  } catch (const EPxIRCError& error) {
    EXPECT_STREQ(error.what(), "IRC Connect Failed");
    // The error that caused the failure is kept inside the IRC error.
    EXPECT_NE(error.InnerException(), nullptr);
  }
  EXPECT_FALSE(irc.Connected());
  // The peer's error is not looked at: with the failed write its dialogue cannot run to the end.
  peer.Join();
}

TEST(TPxIRC, EveryReplyRowFiresItsEventWithItsArguments) {
  const std::string DLE = "\x10";
  // Some lines have two forms: 005 with tokens fires OnISupport, with a server and a port
  // OnBounce, and a port that is no number becomes 0. MODE fires OnUserMode or OnChannelMode
  // according to its target. At the end of the table, 421 and 5 go to OnServerError and 432 and
  // 436 to OnNicknameError, while 999, 250 and the word FOO fire nothing. A row with an empty list
  // is therefore a check, not a gap.
  PlayRows({
      // registration and server information (numerics name their addressee first)
      {":irc.test 001 me :Welcome to the Internet Relay Network me!~me@localhost",
       {"OnServerWelcome|Welcome to the Internet Relay Network me!~me@localhost"}},
      {":irc.test 002 me :Your host is irc.test, running version ngircd-26.1",
       {"OnYourHost|Your host is irc.test, running version ngircd-26.1"}},
      {":irc.test 003 me :This server has been started Sun Dec 27 2026",
       {"OnServerCreated|This server has been started Sun Dec 27 2026"}},
      {":irc.test 004 me irc.test ngircd-26.1 abBcCFiIoqrRswx abehiIklmMnoOPqQrRstvVz",
       {"OnMyInfo|irc.test|ngircd-26.1|abBcCFiIoqrRswx|abehiIklmMnoOPqQrRstvVz|"}},
      {":irc.test 005 me RFC2812 CHANTYPES=#&+ PREFIX=(ov)@+ :are supported on this server",
       {"OnISupport|[RFC2812,CHANTYPES=#&+,PREFIX=(ov)@+,are supported on this server]"}},
      {":irc.test 005 :irc.other 6668 please use it", {"OnBounce|irc.other|6668|please use it"}},
      {":irc.test 010 me irc.other 6697 :Try this", {"OnBounce|irc.other|6697|Try this"}},
      {":irc.test 010 me irc.other x :Try", {"OnBounce|irc.other|0|Try"}},
      {":irc.test 219 me l :End of STATS report", {"OnServerStatsReceived|(null)"}},
      {":irc.test 234 me svc * 0 0 :info\r\n:irc.test 235 me * 0 :End", {}},
      {":irc.test 301 me bob :gone fishing", {"OnAway|irc.test||gone fishing|true"}},
      {":irc.test 306 me :You have been marked as being away",
       {"OnAway|me||You have been marked as being away|true"}},
      {":irc.test 305 me :You are no longer marked as being away",
       {"OnAway|me||You are no longer marked as being away|false"}},
      {":irc.test 302 me :bob=+~bob@localhost", {"OnUserInfoReceived|me :bob=+~bob@localhost"}},
      {":irc.test 303 me :bob", {"OnIsOnIRC|irc.test|"}},
      {":irc.test 324 me #test +nt", {"OnChannelMode|irc.test||#test|+nt|"}},
      {":irc.test 325 me #test bob", {}},
      {":irc.test 331 me #test :No topic is set", {"OnTopic|irc.test||#test|"}},
      {":irc.test 332 me #test :a topic", {"OnTopic|irc.test||#test|a topic"}},
      {":irc.test 332 me #x hello", {"OnTopic|irc.test||#x|hello"}},
      {":irc.test 341 me bob #test", {"OnInviting|irc.test|"}},
      {":irc.test 342 me bob :Summoning user to IRC", {"OnSummon|irc.test|"}},
      {":irc.test 351 me ngircd-26.1. irc.test :+CHARCONV",
       {"OnServerVersion|ngircd-26.1.|irc.test|+CHARCONV"}},
      {":irc.test 371 me :info line\r\n:irc.test 374 me :End of INFO list",
       {"OnUserInfoReceived|me :End of INFO list"}},
      {":irc.test 381 me :You are now an IRC Operator", {}},
      {":irc.test 382 me ngircd.conf :Rehashing", {"OnRehash|irc.test|"}},
      {":irc.test 383 me :You are service svc", {"OnService"}},
      {":irc.test 391 me irc.test :Sunday December 27 2026 -- 07:30 +00:00",
       {"OnServerTime|irc.test|Sunday December 27 2026 -- 07:30 +00:00"}},
      {":irc.test 391 me irc.test Sunday 07:30 UTC", {"OnServerTime|irc.test|Sunday 07:30 UTC"}},
      {":irc.test 391 me irc.test a b", {"OnServerTime|irc.test|"}},
      // collected lists
      {":irc.test 311 me bob ~bob localhost * :Bob\r\n:irc.test 312 me bob irc.test :Info\r\n"
       ":irc.test 313 me bob :is an IRC operator\r\n:irc.test 317 me bob 5 1700000000 :idle\r\n"
       ":irc.test 319 me bob :@#test",
       {}},
      {":irc.test 318 me bob :End of WHOIS list", {"OnWhoIs|[bob,bob,bob,bob,bob,bob]"}},
      {":irc.test 314 me bob ~bob localhost * :Bob\r\n:irc.test 369 me bob :End of WHOWAS",
       {"OnWhoWas|[bob,bob]"}},
      {":irc.test 352 me #test ~bob localhost irc.test bob H :0 Bob\r\n"
       ":irc.test 315 me #test :End of WHO list",
       {"OnWho|[#test,#test]"}},
      {":irc.test 322 me #stale 1 :left over\r\n:irc.test 321 me Channel :Users  Name\r\n"
       ":irc.test 322 me #test 2 :a topic\r\n:irc.test 323 me :End of LIST",
       {"OnServerListReceived|[#test 2 a topic]"}},
      {":irc.test 346 me #test *!*@friend\r\n:irc.test 347 me #test :End of invite list",
       {"OnInvitationListReceived|irc.test|[#test *!*@friend,#test]"}},
      {":irc.test 348 me #test *!*@ok\r\n:irc.test 349 me #test :End of exception list",
       {"OnExceptionListReceived|irc.test|[#test *!*@ok,#test]"}},
      {":irc.test 367 me #test *!*@bad alice 1700000000\r\n:irc.test 368 me #test :End",
       {"OnBanListReceived|irc.test|[#test *!*@bad,#test]"}},
      {":irc.test 353 me = #test :@alice +bob carol\r\n:irc.test 366 me #test :End of NAMES",
       {"OnNicknamesListReceived|#test|[@alice,+bob,carol]"}},
      {":irc.test 364 me irc.test irc.test :0 Server Info Text\r\n"
       ":irc.test 365 me * :End of LINKS list",
       {"OnKnownServersListReceived|[irc.test irc.test 0 Server Info Text,*]"}},
      {":irc.test 375 me :- irc.test message of the day\r\n:irc.test 372 me :- hello motd\r\n"
       ":irc.test 376 me :End of MOTD command",
       {"OnMOTD|[- irc.test message of the day,- hello motd]"}},
      {":irc.test 372 me :- again\r\n:irc.test 376 me :End", {"OnMOTD|[- again]"}},
      {":irc.test 392 me :UserID Terminal Host\r\n:irc.test 393 me bob tty1 localhost\r\n"
       ":irc.test 395 me :Nobody logged in\r\n:irc.test 394 me :End of users",
       {"OnServerUsersListReceived|[bob tty1 localhost]"}},
      // message and channel commands
      {":bob!~bob@localhost JOIN :#test", {"OnJoin|bob|~bob@localhost|#test"}},
      {":a!b@c JOIN #x", {"OnJoin|a|b@c|#x"}},
      {":bob!~bob@localhost PART #test :bye now", {"OnPart|bob|~bob@localhost|#test|bye now"}},
      {":alice!~a@h KICK #test bob :behave", {"OnKick|alice|~a@h|#test|bob|behave"}},
      {":alice!~a@h MODE #test +o bob", {"OnChannelMode|alice|~a@h|#test|+o bob|"}},
      {":me!~me@h MODE me +i", {"OnUserMode|me|~me@h|+i"}},
      {":bob!~bob@localhost NICK :robert", {"OnNicknameChange|bob|~bob@localhost|robert"}},
      {":bob!~bob@localhost QUIT :Quit: bye", {"OnQuit|bob|~bob@localhost|Quit: bye"}},
      {":irc.test SQUIT irc.other :gone", {"OnServerQuit|irc.test||irc.other|gone"}},
      {":alice!~a@h INVITE me :#test", {"OnInvite|alice|~a@h|me|#test"}},
      {":oper!~o@h KILL me :bad manners", {"OnKill|oper|~o@h|me|bad manners"}},
      {":oper!~o@h WALLOPS :hello ops", {"OnWallops|oper|~o@h|hello ops"}},
      {":alice!~a@h TOPIC #test :new topic", {"OnTopic|alice|~a@h|#test|new topic"}},
      {"ERROR :Closing connection", {"OnServerError|0|Closing connection"}},
      {":bob!~bob@localhost PRIVMSG #test :hello  there ",
       {"OnPrivateMessage|bob|~bob@localhost|#test|hello  there "}},
      {":irc.test NOTICE me :*** notice", {"OnNotice|irc.test||me|*** notice"}},
      {":bob!u@h PRIVMSG me :" + DLE + DLE + "x" + DLE + "ny",
       {"OnPrivateMessage|bob|u@h|me|" + DLE + "x\ny"}},
      {"PRIVMSG me :no prefix", {"OnPrivateMessage|||me|no prefix"}},
      // replies without an entry
      {":irc.test 421 me FOO :Unknown command", {"OnServerError|421|me FOO :Unknown command"}},
      {":irc.test 5 me :old bounce", {"OnServerError|5|me :old bounce"}},
      {":irc.test 432 me b@d :Erroneous nickname", {"OnNicknameError|432"}},
      {":irc.test 436 me x :collision", {"OnNicknameError|436"}},
      {":irc.test 999 me :whatever\r\n:irc.test FOO bar\r\n:irc.test 250 me :stats", {}},
  });
}

// A PING argument is dequoted for the event and quoted again for the answer. The star in the TIME
// row stands for the rest of the line, as the time changes. CTCP in a NOTICE is a reply: it fires
// OnCTCPReply and gets no answer, so two clients cannot go on answering each other without end.
TEST(TPxIRC, CTCPQueriesAreAnsweredAndReported) {
  const std::string q = ":nick!user@host PRIVMSG ";
  // The parts between #1 marks are taken out of the text; OnPrivateMessage fires for what is left,
  // and not at all if nothing is. Answers go to the sender even when the query came through #chan.
  // VERSION, FINGER, USERINFO, CLIENTINFO and TIME are answered without an event, PING is answered
  // and reported, ACTION is just reported. The words are case-sensitive: "version" gets "unknown
  // query".
  PlayRows({
      {q + "#chan :hi " + Ctcp("VERSION") + " there",
       {"OnPrivateMessage|nick|user@host|#chan|hi  there"},
       {"NOTICE nick :" + Ctcp("VERSION Praxo test")}},
      {q + "me :" + Ctcp("PING 1700000000 123"),
       {"OnCTCPQuery|nick|user@host|me|PING|1700000000 123"},
       {"NOTICE nick :" + Ctcp("PING 1700000000 123")}},
      {q + "me :" + Ctcp("PING a\\\\b\\a"), {"OnCTCPQuery|nick|user@host|me|PING|a\\b" + C1},
       {"NOTICE nick :" + Ctcp("PING a\\\\b\\a")}},
      {q + "me :" + C1 + "ACTION waves", {"OnPrivateMessage|nick|user@host|me|" + C1 + "ACTION waves"}},
      {q + "#chan :" + Ctcp("ACTION waves"), {"OnCTCPQuery|nick|user@host|#chan|ACTION|waves"}},
      {q + "me :" + Ctcp("version"), {"OnCTCPQuery|nick|user@host|me|version|"},
       {"NOTICE nick :" + Ctcp("version  unknown query")}},
      {q + "me :" + Ctcp("FINGER"), {}, {"NOTICE nick :" + Ctcp("FINGER")}},
      {q + "me :" + Ctcp("USERINFO") + Ctcp("CLIENTINFO"), {},
       {"NOTICE nick :" + Ctcp("USERINFO someone"),
        "NOTICE nick :" + Ctcp("CLIENTINFO ACTION PING VERSION")}},
      {q + "me :" + Ctcp("TIME"), {}, {"NOTICE nick :" + C1 + "TIME *"}},
      {q + "me :" + Ctcp("SOUND ding.wav"), {"OnCTCPQuery|nick|user@host|me|SOUND|ding.wav"},
       {"NOTICE nick :" + Ctcp("ERRMSG SOUND ding.wav unknown query")}},
      {q + "me :" + Ctcp("SED x"), {"OnCTCPQuery|nick|user@host|me|SED|x"},
       {"NOTICE nick :" + Ctcp("SED x unknown query")}},
      {q + "me :" + Ctcp("ERROR e") + Ctcp("ERRMSG m"), {},
       {"NOTICE nick :" + Ctcp("ERROR e No Error"), "NOTICE nick :" + Ctcp("ERRMSG m No Error")}},
      // replies to the client's own queries
      {":bob!u@h NOTICE me :" + Ctcp("VERSION Bob 1.0") + " and " + Ctcp("PING 5"),
       {"OnNotice|bob|u@h|me| and ", "OnCTCPReply|bob|u@h|me|VERSION|Bob 1.0",
        "OnCTCPReply|bob|u@h|me|PING|5"}},
  });
}

TEST(TPxIRC, ALineOfManyQueriesGetsAtMostThreeAnswers) {
  // Each query is its text and two #1 marks: 10 of 8 bytes and 45 of 9 make 485, and with the
  // prefix and CR LF the line has 506 bytes, within the 512 that IRC allows for a line.
  std::string flood;
  for (int i = 0; i < 55; ++i) flood += Ctcp("PING " + std::to_string(i));
  std::vector<std::string> events;
  // All 55 queries are reported; the limit of three holds for the answers alone.
  for (int i = 0; i < 55; ++i) events.push_back("OnCTCPQuery|n|u@h|me|PING|" + std::to_string(i));
  PlayRows({{":n!u@h PRIVMSG me :" + flood, events,
             {"NOTICE n :" + Ctcp("PING 0"), "NOTICE n :" + Ctcp("PING 1"),
              "NOTICE n :" + Ctcp("PING 2")}},
            // the count starts again with every message
            {":n!u@h PRIVMSG me :" + Ctcp("VERSION"), {}, {"NOTICE n :" + Ctcp("VERSION Praxo test")}}});
}

// A refused offer shows as a row with no events, and no row expects an answer, so the sender is
// told nothing. The words are case-sensitive: "send" fires nothing. The literal "a\x02" "b" is
// split because b is a hex digit and would belong to the escape.
TEST(TPxIRC, DCCOffersReachTheApplicationOnlyWellFormed) {
  const std::string q = ":nick!u@h PRIVMSG me :";
  auto dcc = [&](const std::string& text) { return q + Ctcp("DCC " + text); };
  // For SEND the directory is cut off at the last slash or backslash: "../../.bashrc" gives
  // ".bashrc". What is left must be a name: nothing after "x\", a "." or a ".." refuses the offer.
  // The port may go up to 65535 (70000 is refused) and the size up to 9223372036854775807; a
  // negative size, a letter among the digits of the port or a larger size is refused. RESUME hands
  // on the name as sent: "dir/file.zip" stays whole.
  PlayRows({
      // CTCP quoting doubles the backslashes of a Windows path on the wire.
      {dcc("SEND C:\\\\dir\\\\file.zip 2130706433 5000 1024"),
       {"OnDCCSend|nick|2130706433|file.zip|5000|1024"}},
      {dcc("SEND ../../.bashrc 2130706433 5000 10"), {"OnDCCSend|nick|2130706433|.bashrc|5000|10"}},
      {dcc("SEND \"my file\" 2130706433 5000 10"), {}},
      {dcc("SEND a/.. 2130706433 5000 10"), {}},
      {dcc("SEND x\\\\ 2130706433 5000 10"), {}},
      {dcc("SEND . 2130706433 5000 10"), {}},
      {dcc("SEND a\x02" "b 2130706433 5000 10"), {}},
      {dcc("SEND file 2130706433 70000 10"), {}},
      {dcc("SEND file 2130706433 5000"), {}},
      {dcc("SEND file 2130706433 50x0 10"), {}},
      {dcc("SEND file 2130706433 5000 -1"), {}},
      {dcc("SEND file 2130706433 5000 99999999999999999999"), {}},
      {dcc("SEND file"), {}},
      {dcc("SEND file 2130706433 65535 9223372036854775807"),
       {"OnDCCSend|nick|2130706433|file|65535|9223372036854775807"}},
      {dcc("CHAT chat 2130706433 6000"), {"OnDCCChat|nick|2130706433|6000"}},
      {dcc("CHAT chat 2130706433 66000"), {}},
      {dcc("RESUME dir/file.zip 2130706433 5000 512"),
       {"OnDCCResume|nick|2130706433|dir/file.zip|5000|512"}},
      {dcc("ACCEPT file.zip 2130706433 5000 512"),
       {"OnDCCAccept|nick|2130706433|file.zip|5000|512"}},
      {dcc("send file 2130706433 5000 10") + "\r\n" + dcc("XMIT file 1 2 3"), {}},
      // an offer may also come in a notice
      {":nick!u@h NOTICE me :" + Ctcp("DCC SEND f.txt 16777343 4000 7"),
       {"OnDCCSend|nick|16777343|f.txt|4000|7"}},
  });
}

TEST(TPxIRC, NicknameInUseTriesTheAlternativeOnceThenReports) {
  // The second row depends on the first: the alternative me_ has then been used, so the next 433
  // is reported instead of starting another try.
  PlayRows({{":irc.test 433 * me :Nickname already in use", {}, {"NICK me_"}},
            {":irc.test 433 * me_ :Nickname already in use", {"OnNicknameError|433"}}},
           [](TPxIRC& irc) { irc.SetAltNickname("me_"); });
  // Without an alternative nothing is sent and nothing reported.
  PlayRows({{":irc.test 433 * me :Nickname already in use", {}}});
}

TEST(TPxIRC, UsedNicknameFollowsTheAlternative) {
  // The peer refuses me and, once me_ has been tried, sends the away reply to me_. No welcome
  // comes in this dialogue, so the changed nickname does not depend on one.
  DialogPeer peer({{"NICK me", ""},
                   {"USER me 0 * :Me", ":irc.test 433 * me :in use\r\n"},
                   {"NICK me_", ":irc.test 306 me_ :away\r\nPING :s\r\n"},
                   {"PONG s", ""}});
  TPxIRC irc;
  Configure(irc, peer);
  irc.SetAltNickname("me_");
  IRCRecorder recorder(irc);
  irc.Connect();
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
  EXPECT_EQ(recorder.WaitFor("OnAway"), "OnAway|me_||away|true");
  EXPECT_EQ(irc.UsedNickname(), "me_");
  EXPECT_TRUE(irc.Away());
  // The PING's event may still be on its way after the answer went out: the recorder it reaches
  // must outlive it.
  EXPECT_EQ(recorder.WaitFor("--"), "--");
}

TEST(TPxIRC, AReplyListThatNeverEndsStaysBounded) {
  // With the limit set to 10 below, of the 30 lines those numbered 0 to 9 are kept and 10 to 29
  // dropped; the end line still fires the event with the kept ones.
  std::string motd;
  for (int i = 0; i < 30; ++i) motd += ":irc.test 372 me :- line " + std::to_string(i) + "\r\n";
  motd += ":irc.test 376 me :End";
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back("- line " + std::to_string(i));
  std::string list = "[";
  for (int i = 0; i < 10; ++i) list += (i ? "," : "") + expected[i];
  // The second row shows that the count starts again after the end line: a new list has room.
  PlayRows({{motd, {"OnMOTD|" + list + "]"}}, {":irc.test 372 me :- next\r\n:irc.test 376 me :End", {"OnMOTD|[- next]"}}},
           [](TPxIRC& irc) {
             EXPECT_EQ(irc.MaxListLines(), 10000);
             irc.SetMaxListLines(10);
           });
}

// IsOnIRC has a form for one name and one for several, so its rows write out the vector type; a
// bare {"a", "b"} could also be read as a string built from two pointers.
TEST(TPxIRC, EveryMethodSendsItsExactLine) {
  struct Case {
    std::function<void(TPxIRC&)> Call;
    std::string Line;  ///< empty: nothing is sent
  };
  // The order matters: the peer expects the lines in one sequence. Methods that need a channel
  // send nothing for a name without a channel prefix, such as "x". An empty optional argument is
  // mostly left out, but "SERVLIST  3" and "KILL  :bye" keep the blank of the empty one. CTCPQuery
  // writes the CTCP word in upper case, CTCPReply as given. WHOIS puts the server before the
  // nickname.
  const std::vector<Case> cases = {
      {[](TPxIRC& i) { i.Say("#x", "hi there"); }, "PRIVMSG #x :hi there"},
      {[](TPxIRC& i) { i.Notice("bob", "psst"); }, "NOTICE bob :psst"},
      {[](TPxIRC& i) { i.Action("#x", "waves"); }, "PRIVMSG #x :" + Ctcp("ACTION waves")},
      {[](TPxIRC& i) { i.CTCPQuery("#x", "version", ""); }, "PRIVMSG #x :" + Ctcp("VERSION")},
      {[](TPxIRC& i) { i.CTCPQuery("bob", "ping", "a\\b"); }, "PRIVMSG bob :" + Ctcp("PING a\\\\b")},
      {[](TPxIRC& i) { i.CTCPReply("bob", "version", "1.0"); }, "NOTICE bob :" + Ctcp("version 1.0")},
      {[](TPxIRC& i) { i.CTCPReply("bob", "FINGER", ""); }, "NOTICE bob :" + Ctcp("FINGER")},
      {[](TPxIRC& i) { i.Join("x"); }, ""},
      {[](TPxIRC& i) { i.Join("#x", ""); }, "JOIN #x"},
      {[](TPxIRC& i) { i.Join("#x", "key"); }, "JOIN #x key"},
      {[](TPxIRC& i) { i.Part("#x", "bye"); }, "PART #x :bye"},
      {[](TPxIRC& i) { i.Part("#x"); }, "PART #x"},
      {[](TPxIRC& i) { i.Part("x", "bye"); }, ""},
      {[](TPxIRC& i) { i.Kick("#x", "bob", "why"); }, "KICK #x bob :why"},
      {[](TPxIRC& i) { i.Kick("#x", "bob"); }, "KICK #x bob"},
      {[](TPxIRC& i) { i.Kick("bob", "bob"); }, ""},
      {[](TPxIRC& i) { i.SetChannelMode("#x", "+m", "a b"); }, "MODE #x +m a b"},
      {[](TPxIRC& i) { i.SetChannelMode("#x", "+m"); }, "MODE #x +m"},
      {[](TPxIRC& i) { i.SetChannelMode("x", "+m"); }, ""},
      {[](TPxIRC& i) { i.Op("#x", "bob"); }, "MODE #x +o bob"},
      {[](TPxIRC& i) { i.Deop("#x", "bob"); }, "MODE #x -o bob"},
      {[](TPxIRC& i) { i.Voice("#x", "bob"); }, "MODE #x +v bob"},
      {[](TPxIRC& i) { i.Devoice("#x", "bob"); }, "MODE #x -v bob"},
      {[](TPxIRC& i) { i.Ban("#x", "*!*@bad"); }, "MODE #x +b *!*@bad"},
      {[](TPxIRC& i) { i.Unban("#x", "*!*@bad"); }, "MODE #x -b *!*@bad"},
      {[](TPxIRC& i) { i.SetChannelLimit("#x", 25); }, "MODE #x +l 25"},
      {[](TPxIRC& i) { i.SetChannelKey("#x", "k"); }, "MODE #x +k k"},
      {[](TPxIRC& i) { i.Op("x", "bob"); }, ""},
      {[](TPxIRC& i) { i.SetUserMode("me", "+i"); }, "MODE me +i"},
      {[](TPxIRC& i) { i.GetChannelTopic("#x"); }, "TOPIC #x"},
      {[](TPxIRC& i) { i.GetChannelTopic("x"); }, ""},
      {[](TPxIRC& i) { i.SetChannelTopic("#x", "new topic"); }, "TOPIC #x :new topic"},
      {[](TPxIRC& i) { i.SetChannelTopic("x", "t"); }, ""},
      {[](TPxIRC& i) { i.SetAway("lunch"); }, "AWAY :lunch"},
      {[](TPxIRC& i) { i.SetAway(""); }, "AWAY"},
      {[](TPxIRC& i) { i.RegisterService("svc", "*", 3, "the info"); }, "SERVICE svc * * 3 0 :the info"},
      {[](TPxIRC& i) { i.ListChannelNicknames("#x", "srv"); }, "NAMES #x srv"},
      {[](TPxIRC& i) { i.ListChannelNicknames("#x"); }, "NAMES #x"},
      {[](TPxIRC& i) { i.ListChannelNicknames("x"); }, ""},
      {[](TPxIRC& i) { i.ListChannel("#x", "srv"); }, "LIST #x srv"},
      {[](TPxIRC& i) { i.ListChannel("#x"); }, "LIST #x"},
      {[](TPxIRC& i) { i.ListChannel("x"); }, ""},
      {[](TPxIRC& i) { i.Invite("bob", "#x"); }, "INVITE bob #x"},
      {[](TPxIRC& i) { i.Invite("bob", "x"); }, ""},
      {[](TPxIRC& i) { i.GetMessageOfTheDay("srv"); }, "MOTD srv"},
      {[](TPxIRC& i) { i.GetMessageOfTheDay(); }, "MOTD"},
      {[](TPxIRC& i) { i.GetNetworkStatus(); }, "LUSERS"},
      {[](TPxIRC& i) { i.GetNetworkStatus("", "srv"); }, "LUSERS srv"},
      {[](TPxIRC& i) { i.GetNetworkStatus("*.test", "srv"); }, "LUSERS *.test srv"},
      {[](TPxIRC& i) { i.GetNetworkStatus("*.test"); }, "LUSERS *.test"},
      {[](TPxIRC& i) { i.GetServerVersion("srv"); }, "VERSION srv"},
      {[](TPxIRC& i) { i.GetServerVersion(); }, "VERSION"},
      {[](TPxIRC& i) { i.GetServerStatus(TPxIRCStat::stServerConnectionsList, "srv"); }, "STATS l srv"},
      {[](TPxIRC& i) { i.GetServerStatus(TPxIRCStat::stCommandUsageCount); }, "STATS m"},
      {[](TPxIRC& i) { i.GetServerStatus(TPxIRCStat::stOperatorList); }, "STATS o"},
      {[](TPxIRC& i) { i.GetServerStatus(TPxIRCStat::stUpTime); }, "STATS u"},
      {[](TPxIRC& i) { i.ListKnownServerNames(); }, "LINKS"},
      {[](TPxIRC& i) { i.ListKnownServerNames("remote", "*.test"); }, "LINKS remote *.test"},
      {[](TPxIRC& i) { i.ListKnownServerNames("", "*.test"); }, "LINKS *.test"},
      {[](TPxIRC& i) { i.QueryServerTime("srv"); }, "TIME srv"},
      {[](TPxIRC& i) { i.QueryServerTime(); }, "TIME"},
      {[](TPxIRC& i) { i.RequestServerConnect("a.test", 6667, "b.test"); }, "CONNECT a.test 6667 b.test"},
      {[](TPxIRC& i) { i.RequestServerConnect("a.test", 6667); }, "CONNECT a.test 6667"},
      {[](TPxIRC& i) { i.TraceServer("srv"); }, "TRACE srv"},
      {[](TPxIRC& i) { i.TraceServer(); }, "TRACE"},
      {[](TPxIRC& i) { i.GetAdminInfo("srv"); }, "ADMIN srv"},
      {[](TPxIRC& i) { i.GetAdminInfo(); }, "ADMIN"},
      {[](TPxIRC& i) { i.GetServerInfo("srv"); }, "INFO srv"},
      {[](TPxIRC& i) { i.GetServerInfo(); }, "INFO"},
      {[](TPxIRC& i) { i.ListNetworkServices(); }, "SERVLIST"},
      {[](TPxIRC& i) { i.ListNetworkServices("", "3"); }, "SERVLIST  3"},
      {[](TPxIRC& i) { i.ListNetworkServices("*.fr"); }, "SERVLIST *.fr"},
      {[](TPxIRC& i) { i.QueryService("svc", "do it"); }, "SQUERY svc :do it"},
      {[](TPxIRC& i) { i.Who(); }, "WHO"},
      {[](TPxIRC& i) { i.Who("*.test"); }, "WHO *.test"},
      {[](TPxIRC& i) { i.Who("*.test", true); }, "WHO *.test o"},
      {[](TPxIRC& i) { i.WhoIs("bob"); }, "WHOIS bob"},
      {[](TPxIRC& i) { i.WhoIs("bob", "srv"); }, "WHOIS srv bob"},
      {[](TPxIRC& i) { i.WhoWas("n", -1); }, "WHOWAS n"},
      {[](TPxIRC& i) { i.WhoWas("n", 5); }, "WHOWAS n 5"},
      {[](TPxIRC& i) { i.WhoWas("n", 5, "srv"); }, "WHOWAS n 5 srv"},
      {[](TPxIRC& i) { i.Kill("", "bye"); }, "KILL  :bye"},
      {[](TPxIRC& i) { i.Ping("a"); }, "PING a"},
      {[](TPxIRC& i) { i.Ping("a", "b"); }, "PING a b"},
      {[](TPxIRC& i) { i.Pong("a"); }, "PONG a"},
      {[](TPxIRC& i) { i.Pong("a", "b"); }, "PONG a b"},
      {[](TPxIRC& i) { i.Error("oops"); }, "ERROR :oops"},
      {[](TPxIRC& i) { i.ReHash(); }, "REHASH"},
      {[](TPxIRC& i) { i.Die(); }, "DIE"},
      {[](TPxIRC& i) { i.Restart(); }, "RESTART"},
      {[](TPxIRC& i) { i.Summon("bob"); }, "SUMMON bob"},
      {[](TPxIRC& i) { i.Summon("bob", "srv"); }, "SUMMON bob srv"},
      {[](TPxIRC& i) { i.Summon("bob", "srv", "#x"); }, "SUMMON bob srv #x"},
      {[](TPxIRC& i) { i.Summon("bob", "srv", "x"); }, ""},
      {[](TPxIRC& i) { i.ListServerUsers("srv"); }, "USERS srv"},
      {[](TPxIRC& i) { i.ListServerUsers(); }, "USERS"},
      {[](TPxIRC& i) { i.SayWALLOPS("all ops"); }, "WALLOPS :all ops"},
      {[](TPxIRC& i) { i.GetUserInfo("bob"); }, "USERHOST bob"},
      {[](TPxIRC& i) { i.GetUsersInfo({"a", "b"}); }, "USERHOST a b"},
      {[](TPxIRC& i) { i.GetUsersInfo({}); }, ""},
      {[](TPxIRC& i) { i.IsOnIRC("bob"); }, "ISON bob"},
      {[](TPxIRC& i) { i.IsOnIRC(std::vector<std::string>{"a", "b"}); }, "ISON a b"},
      {[](TPxIRC& i) { i.IsOnIRC(std::vector<std::string>{}); }, ""},
      {[](TPxIRC& i) { i.BecomeOp("op", "pw"); }, "OPER op pw"},
      {[](TPxIRC& i) { i.SQuit("srv", "bye"); }, "SQUIT srv :bye"},
      {[](TPxIRC& i) { i.SetNickname("newme"); }, "NICK newme"},
      {[](TPxIRC& i) { i.SetUsername("newuser"); }, "USER newuser 0 * :Me"},
      // a line break inside an argument cannot end the line
      {[](TPxIRC& i) { i.Say("#x", "a\r\nQUIT"); }, "PRIVMSG #x :a\x10r\x10nQUIT"},
      {[](TPxIRC& i) { i.Say("end", "end"); }, "PRIVMSG end :end"},
  };
  std::vector<DialogStep> steps = Registration();
  for (const Case& c : cases) {
    // A case with no line adds no step. Should its call send something all the same, that line
    // meets the step of a later case and the dialogue fails.
    if (!c.Line.empty()) steps.push_back({c.Line, ""});
  }
  DialogPeer peer(steps);
  TPxIRC irc;
  Configure(irc, peer);
  irc.Connect();
  for (const Case& c : cases) c.Call(irc);
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
  // Written while connected, the nickname and user name stay as they were.
  EXPECT_EQ(irc.Nickname(), "me");
  EXPECT_EQ(irc.Username(), "me");
}
