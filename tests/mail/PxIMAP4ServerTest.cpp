// The IMAP4 server over raw sockets: the greeting, tags and session commands, LOGIN, the
// configuration-driven CAPABILITY, handler exceptions answered BAD, the parameter routines, the
// mailbox commands (SELECT data, EXAMINE and CLOSE, EXPUNGE lines, LIST, STATUS, RENAME) and
// the message commands (FETCH items and sets, STORE, SEARCH, COPY, APPEND and its literal), and
// raw messages over storage events: a large one sent while its lines are added, a literal that
// cannot meet its announced count ending the connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PxIMAP4ServerFixture.h"
#include "PxTestData.h"

namespace {

using namespace Praxo;
using PxTest::IMAP4Session;
using PxTest::IMAP4TestServer;
using Lines = std::vector<std::string>;

// The length matters to the tests: message 1 is 27 bytes of From, 22 of To, 20 of Subject, 2 for
// the empty line and 8 of body, the 79 that RFC822.SIZE must give. A changed header changes that
// number.
std::string Message(int n, const std::string& subject = "") {
  return "From: sender" + std::to_string(n) + "@example.org\r\nTo: rcpt@example.org\r\nSubject: " +
         (subject.empty() ? "message " + std::to_string(n) : subject) + "\r\n\r\nbody " +
         std::to_string(n) + "\r\n";
}

// Compares whole lines and ignores their order, for answers of which a test checks just one line.
bool Has(const Lines& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

TEST(TPxIMAP4Server, GreetingTagsAndSessionCommands) {
  IMAP4TestServer server;
  server.Start();
  IMAP4Session s(server.Port());
  EXPECT_EQ(s.Greeting, "* OK Praxo IMAP server version " + GetPraxoVersion());
  EXPECT_EQ(s.Cmd("NOOP"), (Lines{"a1 OK Completed"}));
  // Command names are taken in any letter case.
  EXPECT_EQ(s.Cmd("noop"), (Lines{"a2 OK Completed"}));
  EXPECT_EQ(s.Cmd("FROB x"), (Lines{"a3 NO Unknown command"}));
  EXPECT_EQ(s.Cmd("HELP"), (Lines{"a4 NO Unknown command"}));  // no HELP block in IMAP
  s.Client.SendLine("NOOP");  // a tag and nothing else
  // The line was sent without Cmd, so it used no number and the next tag is a5. Its single word is
  // taken as the tag, which is why the answer starts with NOOP.
  EXPECT_EQ(s.Client.ReadLine(), "NOOP NO Unknown command");
  // The command is known but needs a login first, so the refusal names the state and not the
  // command.
  EXPECT_EQ(s.Cmd("SELECT INBOX"), (Lines{"a5 NO Wrong connection state"}));
  EXPECT_EQ(s.Cmd("X anything"), (Lines{"a6 BAD Unsupported command"}));
  EXPECT_EQ(s.Cmd("AUTHENTICATE PLAIN"), (Lines{"a7 BAD Unsupported command"}));
  // The fixture has not called EnableTLS here, so STARTTLS is unsupported, and CAPABILITY below
  // does not list it.
  EXPECT_EQ(s.Cmd("STARTTLS"), (Lines{"a8 BAD Unsupported command"}));
  EXPECT_EQ(s.Cmd("CAPABILITY"), (Lines{"* CAPABILITY IMAP4rev1", "a9 OK Completed"}));
  EXPECT_EQ(s.Cmd("LOGOUT"),
            (Lines{"* BYE May your God go with you.", "a10 OK Completed"}));
  EXPECT_TRUE(s.Client.WaitClosed());
}

TEST(TPxIMAP4Server, LoginComparesTheExactPasswordAsAnAstring) {
  // One login attempt on a server of its own. A null DefaultPassword keeps the fixture's password,
  // while an empty string sets an empty one, with which no login is accepted, not even one that
  // sends an empty password. With Safer set, the answer is a bare NO for a wrong password, an
  // unknown user and a missing parameter alike, so the client cannot tell them apart.
  struct Case {
    const char* Line;
    bool Safer;
    const char* DefaultPassword;
    const char* Answer;  // after the tag
  };
  const Case cases[] = {
      {R"(LOGIN alice "p\"w\\x y")", false, nullptr, "OK Completed"},
      {R"(LOGIN "alice" "p\"w\\x y")", false, nullptr, "OK Completed"},
      {R"(LOGIN alice "P\"W\\X Y")", false, nullptr, "NO Incorrect password"},
      {R"(LOGIN alice "p\"w\\x y")", false, "", "NO Incorrect password"},
      {R"(LOGIN alice "")", false, "", "NO Incorrect password"},
      {"LOGIN bob secret", false, nullptr, "NO Unknown username"},
      {"LOGIN alice", false, nullptr, "BAD Incorrect number of parameters"},
      {R"(LOGIN alice "unterminated)", false, nullptr, "BAD Incorrect number of parameters"},
      {"LOGIN alice wrong", true, nullptr, "NO"},
      {"LOGIN bob secret", true, nullptr, "NO"},
      {"LOGIN alice", true, nullptr, "NO"},
  };
  // The settings differ from case to case and are made before Start, so each case builds its own
  // server and its LOGIN is always a1.
  for (const Case& c : cases) {
    IMAP4TestServer server;
    server.Server.SetSaferMode(c.Safer);
    if (c.DefaultPassword != nullptr) server.Server.SetDefaultPassword(c.DefaultPassword);
    server.Start();
    IMAP4Session s(server.Port());
    // In safer mode the greeting gives neither the product nor its version.
    EXPECT_EQ(s.Greeting, c.Safer ? "* OK" : "* OK Praxo IMAP server version " + GetPraxoVersion());
    EXPECT_EQ(s.Last(c.Line), std::string("a1 ") + c.Answer) << c.Line;
    // Only an accepted login opens the authenticated state.
    const bool in = std::string(c.Answer) == "OK Completed";
    // LIST needs a login, so its answer shows the state the session is really in, apart from what
    // the LOGIN answer said.
    EXPECT_EQ(s.Last("LIST \"\" *"), in ? "a2 OK Completed" : "a2 NO Wrong connection state");
  }
}

TEST(TPxIMAP4Server, CapabilityFollowsTheConfiguration) {
  IMAP4TestServer server;
  // The handler does nothing; that it is set is enough for AUTH=PLAIN to be announced.
  server.Server.OnCommandAUTHENTICATE = [](TPxContext*, const std::string&, const std::string&) {};
  server.Start();
  IMAP4Session s(server.Port());
  EXPECT_EQ(s.Cmd("CAPABILITY").front(), "* CAPABILITY IMAP4rev1 AUTH=PLAIN");
}

TEST(TPxIMAP4Server, HandlerExceptionEndsTheCommandWithBAD) {
  IMAP4TestServer server;
  std::string told;
  // This replaces the handler that the store attached in the fixture's constructor. The other
  // handlers stay the store's, so the login and the SELECT below still work.
  server.Server.OnDefMechListMailBox = [](const std::string&, const std::string&, TStrings&,
                                          TStrings&) -> bool {
    throw EPxException("storage is gone");
  };
  // The error event gets the tag and the exception's text as separate values; they are joined here
  // so that one comparison checks both.
  server.Server.OnCommandError = [&told](TPxContext*, const std::string& tag,
                                         const std::string& text) { told = tag + "|" + text; };
  server.Start();
  IMAP4Session s(server.Port());
  s.Login();
  // The exception's own text becomes the text of the answer, under the tag of the command that
  // failed, and the session stays usable.
  EXPECT_EQ(s.Cmd("LIST \"\" *"), (Lines{"a2 BAD storage is gone"}));
  EXPECT_EQ(told, "a2|storage is gone");
  // A malformed sequence set raises inside the handler too.
  s.Cmd("SELECT INBOX");
  EXPECT_EQ(s.Last("FETCH 1:x FLAGS"), "a4 BAD Invalid message set: 1:x");
  EXPECT_EQ(s.Last("NOOP"), "a5 OK Completed");
}

TEST(TPxIMAP4Server, ParameterRoutines) {
  // Params is a line already split at its spaces, Index the parameter where a group should begin
  // with Open. After is the list expected when the call succeeds.
  struct Case {
    Lines Params;
    char Open;
    int Index;
    bool Result;
    Lines After;
  };
  // A group runs from its opening character to the parameter that ends with the matching closing
  // one; the parts are joined by one space and the delimiters dropped. So "(FLAGS" and "UID)" at
  // index 1 become the one parameter "FLAGS UID", and the "1" before them stays. Without a closing
  // character, or with nothing but a single "(", the result is false.
  const Case cases[] = {
      {{"1", "(FLAGS", "UID)"}, '(', 1, true, {"1", "FLAGS UID"}},
      {{"(A", "B"}, '(', 0, false, {"(A"}},
      {{"(A", "B)"}, '(', 0, true, {"A B"}},
      {{"(A"}, '(', 0, false, {"(A"}},
      {{"(A)"}, '(', 0, true, {"A"}},
      {{"\"Sent", "Items\""}, '"', 0, true, {"Sent Items"}},
      {{"[a", "b]", "c"}, '[', 0, true, {"a b", "c"}},
      {{"x"}, '(', 0, false, {"x"}},
      {{""}, '(', 0, false, {""}},
      {{"("}, '(', 0, false, {"("}},
  };
  for (const Case& c : cases) {
    TStringList params;
    for (const std::string& p : c.Params) params.Add(p);
    EXPECT_EQ(TPxIMAP4Server::ReassembleParams(c.Open, params, c.Index), c.Result) << c.Params[0];
    Lines after;
    for (int i = 0; i < params.Count(); ++i) after.push_back(params[i]);
    // The list is compared only after success; what a failed call leaves in it is not laid down
    // here.
    if (c.Result) {
      EXPECT_EQ(after, c.After) << c.Params[0];
    }
  }
  TStringList mailbox;
  mailbox.Add("INBOX");
  EXPECT_TRUE(TPxIMAP4Server::ReinterpretParamAsMailBox(mailbox, 0));
  // An index past the end of the list gives false and does not raise.
  EXPECT_FALSE(TPxIMAP4Server::ReinterpretParamAsMailBox(mailbox, 1));
  EXPECT_EQ(TPxIMAP4Server::StripQuotesIfNecessary("\"a b\""), "a b");
  // A quote without its partner is no quoting: the text comes back unchanged.
  EXPECT_EQ(TPxIMAP4Server::StripQuotesIfNecessary("\"a"), "\"a");
  TStringList flags;
  EXPECT_TRUE(TPxIMAP4Server::FlagStringToFlagList(flags, "(\\Seen \\Deleted)"));
  EXPECT_EQ(flags.Count(), 2);
  // The parentheses are required. A refused string also empties the list, so the two flags of the
  // call before do not stay behind.
  EXPECT_FALSE(TPxIMAP4Server::FlagStringToFlagList(flags, "\\Seen"));
  EXPECT_EQ(flags.Count(), 0);
}

// Gives each test a running server and a session that is logged in but has no mailbox selected.
// The login took a1, so the first Cmd of a test is a2, and the tags written out in the tests count
// from there.
class IMAP4ServerMailbox : public ::testing::Test {
 protected:
  // Message 1 is the only one seen, so INBOX has four unseen messages and the first of them is
  // number 2. Message 2 alone has another subject, for the SEARCH cases. The files are in place
  // before Start.
  void SetUp() override {
    for (int n = 1; n <= 5; ++n)
      server.Deliver("", std::to_string(n) + ".m", Message(n, n == 2 ? "Hello World again" : ""),
                     n == 1 ? "S" : "");
    server.Deliver("Sent", "9.m", Message(9));
    server.Start();
    session = std::make_unique<IMAP4Session>(server.Port());
    session->Login();
  }
  // Members are destroyed in reverse order, so the session closes its connection before the server
  // is stopped.
  IMAP4TestServer server;
  std::unique_ptr<IMAP4Session> session;
};

TEST_F(IMAP4ServerMailbox, SelectSendsTheMailboxDataBeforeItsCompletion) {
  const Lines lines = session->Cmd("SELECT INBOX");
  // Size and positions are checked because the order is part of the expectation: the tagged line
  // comes last, after all the mailbox data.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "* FLAGS (\\Answered \\Flagged \\Deleted \\Draft \\Seen)");
  EXPECT_EQ(lines[1], "* 5 EXISTS");
  EXPECT_EQ(lines[2], "* 0 RECENT");
  // UNSEEN in this line is the number of the first unseen message, not a count, which would be 4.
  EXPECT_EQ(lines[3], "* OK [UNSEEN 2]");
  // The value is not fixed by the test, so only the beginning of the line is compared.
  EXPECT_EQ(lines[4].rfind("* OK [UIDVALIDITY ", 0), 0u);
  EXPECT_EQ(lines[5], "* OK [UIDNEXT 6]");
  // The example's store keeps STORE's flags for the session only: none is permanent.
  EXPECT_EQ(lines[6], "* OK [PERMANENTFLAGS ()]");
  EXPECT_EQ(lines[7], "a2 OK [READ-WRITE] Completed");
  // SELECT while selected leaves the old mailbox also when the new one does not open.
  EXPECT_EQ(session->Last("SELECT Missing"), "a3 NO Mailbox does not exist.");
  // The failed SELECT has closed INBOX, so FETCH finds no selected mailbox although INBOX had been
  // opened before.
  EXPECT_EQ(session->Last("FETCH 1 FLAGS"), "a4 NO Wrong connection state");
}

TEST_F(IMAP4ServerMailbox, ExamineThenCloseDeletesNothing) {
  // The file arrives while the server runs but before the mailbox is opened, so EXAMINE already
  // counts six.
  server.Deliver("", "6.m", Message(6), "T");  // flagged \Deleted on disk
  const Lines examine = session->Cmd("EXAMINE INBOX");
  EXPECT_EQ(examine.back(), "a2 OK [READ-ONLY] Completed");
  EXPECT_TRUE(Has(examine, "* OK [PERMANENTFLAGS ()]"));
  EXPECT_TRUE(Has(examine, "* 6 EXISTS"));
  // Changing commands are refused while the mailbox is open read-only. The six messages reported
  // after CLOSE then show that closing it removed nothing either.
  EXPECT_EQ(session->Last("STORE 1 +FLAGS (\\Deleted)"), "a3 NO Mailbox was opened read-only");
  EXPECT_EQ(session->Last("EXPUNGE"), "a4 NO Mailbox was opened read-only");
  EXPECT_EQ(session->Cmd("CLOSE"), (Lines{"a5 OK Completed"}));
  EXPECT_EQ(session->Cmd("STATUS INBOX (MESSAGES)"),
            (Lines{"* STATUS \"INBOX\" (MESSAGES 6)", "a6 OK Completed"}));
  // The same mailbox selected read-write loses the message at CLOSE.
  session->Cmd("SELECT INBOX");
  EXPECT_EQ(session->Cmd("CLOSE"), (Lines{"a8 OK Completed"}));
  // Only the message flagged on disk is gone: 6 - 1 = 5.
  EXPECT_EQ(session->Cmd("STATUS INBOX (MESSAGES)").front(), "* STATUS \"INBOX\" (MESSAGES 5)");
}

TEST_F(IMAP4ServerMailbox, ExpungeTellsEachRemovalByItsNumberThen) {
  session->Cmd("SELECT INBOX");
  EXPECT_EQ(session->Cmd("EXPUNGE"), (Lines{"a3 OK Completed"}));  // nothing flagged
  // The SILENT form sends no FETCH lines, so only the EXPUNGE lines below tell of the change.
  session->Cmd("STORE 2,3,5 +FLAGS.SILENT (\\Deleted)");
  // 2 goes, 3 becomes 2 and goes, 5 has become 3 (RFC 3501 7.4.1).
  EXPECT_EQ(session->Cmd("EXPUNGE"),
            (Lines{"* 2 EXPUNGE", "* 2 EXPUNGE", "* 3 EXPUNGE", "a5 OK Completed"}));
  // UIDs do not move when numbers do: what is left are the old messages 1 and 4, now numbered 1
  // and 2 but still with UID 1 and 4.
  const Lines uids = session->Cmd("FETCH 1:* UID");
  EXPECT_EQ(uids, (Lines{"* 1 FETCH (UID 1)", "* 2 FETCH (UID 4)", "a6 OK Completed"}));
  // CLOSE expunges without untagged lines (RFC 3501 6.4.2).
  session->Cmd("STORE 1 +FLAGS.SILENT (\\Deleted)");
  EXPECT_EQ(session->Cmd("CLOSE"), (Lines{"a8 OK Completed"}));
  EXPECT_EQ(session->Cmd("STATUS INBOX (MESSAGES)").front(), "* STATUS \"INBOX\" (MESSAGES 1)");
}

TEST_F(IMAP4ServerMailbox, MailboxCommandsAnswers) {
  // Untagged lines in Answer are compared as they stand; only the tagged line has to be filled in,
  // since its number depends on the place in the table.
  struct Case {
    const char* Line;
    Lines Answer;  // with the tag "tN" standing for the command's tag
  };
  // The cases run in order on one session, so a new row shifts the tags after the table: 21 rows
  // take a2 to a22, the LIST after them a23, and the last two commands a24 and a25. STATUS repeats
  // the mailbox and item names in the letter case the client used, and INBOX is found in any case.
  // A name that would lead out of the maildir, such as ../x, fails to be created.
  const Case cases[] = {
      {"LIST \"\" %", {"tN BAD Parameter not supported, 2nd (last) parameter must be *"}},
      {"LIST \"\"", {"tN BAD Incorrect number of parameters"}},
      {"LIST \"\" *", {"* LIST () \".\" \"INBOX\"", "* LIST () \".\" \"Sent\"", "tN OK Completed"}},
      {"LSUB \"\" \"*\"", {"* LSUB () \".\" \"INBOX\"", "* LSUB () \".\" \"Sent\"", "tN OK Completed"}},
      {"STATUS INBOX (MESSAGES UNSEEN)", {"* STATUS \"INBOX\" (MESSAGES 5 UNSEEN 4)", "tN OK Completed"}},
      {"STATUS INBOX ()", {"* STATUS \"INBOX\" ()", "tN OK Completed"}},
      {"STATUS inbox (uidnext)", {"* STATUS \"inbox\" (uidnext 6)", "tN OK Completed"}},
      {"STATUS INBOX (SIZE)", {"tN BAD Parameter not supported: SIZE"}},
      {"STATUS Nope (MESSAGES)", {"tN NO Mailbox does not exist."}},
      {"CREATE Sent", {"tN BAD Mailbox already exists."}},
      {"CREATE", {"tN BAD Incorrect number of parameters"}},
      {"CREATE ../x", {"tN NO Create failed"}},
      {"CREATE \"/etc\"", {"tN NO Create failed"}},
      {"CREATE \"a\\\"b c\"", {"tN OK Completed"}},
      {"RENAME Sent INBOX", {"tN NO Destination mailbox already exists."}},
      {"RENAME Nope Other", {"tN NO Mailbox to be renamed does not exist."}},
      {"RENAME Sent", {"tN BAD Incorrect number of parameters"}},
      {"RENAME INBOX Other", {"tN NO Mailbox is in use."}},
      {"DELETE Nope", {"tN NO Mailbox does not exist."}},
      {"SUBSCRIBE Sent", {"tN NO Mailbox was opened read-only"}},
      {"CHECK", {"tN NO Wrong connection state"}},
  };
  for (const Case& c : cases) {
    // The tag is read before Cmd, which counts it up.
    const std::string tag = session->NextTag();
    Lines expected;
    for (std::string line : c.Answer) {
      // Only the two letters tN are replaced: with the tag a2, "tN OK Completed" becomes "a2 OK
      // Completed".
      if (line.rfind("tN ", 0) == 0) line = tag + line.substr(2);
      expected.push_back(line);
    }
    EXPECT_EQ(session->Cmd(c.Line), expected) << c.Line;
  }
  // The quoted name came in unquoted and goes out quoted again.
  EXPECT_TRUE(Has(session->Cmd("LIST \"\" *"), "* LIST () \".\" \"a\\\"b c\""));
  // On disk the folder has the plain name after the dot that marks a maildir subfolder; the
  // quoting belongs to the protocol alone.
  EXPECT_TRUE(std::filesystem::is_directory(server.Dir.File("Maildir/.a\"b c/cur")));
  // This is where ../x would have ended up, one level above the maildir: the refusal must also
  // have left nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(server.Dir.File("x")));
  EXPECT_EQ(session->Last("RENAME \"a\\\"b c\" Renamed"), "a24 OK Completed");
  EXPECT_EQ(session->Last("DELETE Renamed"), "a25 OK Completed");
}

TEST_F(IMAP4ServerMailbox, FailingRenameAndReadOnlySubscribe) {
  server.Server.OnDefMechRenameMailBox = [](const std::string&, const std::string&,
                                            const std::string&) { return false; };
  bool subscribed = false;
  // The flag tells whether the application was asked at all. It stays false, so the refusal comes
  // from the server before the event is called.
  server.Server.OnCommandSUBSCRIBE = [&subscribed](TPxContext*, const std::string&,
                                                   const std::string&) { subscribed = true; };
  EXPECT_EQ(session->Last("RENAME Sent Other"), "a2 NO Delete failed");
  EXPECT_EQ(session->Last("SUBSCRIBE Sent"), "a3 NO Mailbox was opened read-only");
  EXPECT_FALSE(subscribed);
}

TEST_F(IMAP4ServerMailbox, FetchItemsAndSets) {
  session->Cmd("SELECT INBOX");
  // Answer is written as in the table of mailbox commands, with tN for the tag.
  struct Case {
    const char* Line;
    Lines Answer;
  };
  // The rows share one session and build on each other. Message 2 gets \Seen silently, loses it
  // when FLAGS replaces its flags with \Recent, which is not kept, gains \Flagged and \Seen, and
  // ends with \Flagged alone. A range may be given backwards: 3:2 means 2 and 3, and 9:* with 5 as
  // the last UID means 5 to 9, which leaves message 5.
  const Case cases[] = {
      {"FETCH 1 FLAGS", {"* 1 FETCH (FLAGS (\\Seen))", "tN OK Completed"}},
      {"FETCH 1 (FLAGS UID)", {"* 1 FETCH (FLAGS (\\Seen))", "* 1 FETCH (UID 1)", "tN OK Completed"}},
      {"FETCH 1 (BODYSTRUCTURE FLAGS)",
       {"* 1 FETCH (FLAGS (\\Seen))", "tN BAD Parameter not supported: BODYSTRUCTURE FLAGS"}},
      {"FETCH 6 FLAGS", {"tN BAD Message number 6 does not exist"}},
      {"FETCH 1:3,5 UID",
       {"* 1 FETCH (UID 1)", "* 2 FETCH (UID 2)", "* 3 FETCH (UID 3)", "* 5 FETCH (UID 5)",
        "tN OK Completed"}},
      {"FETCH 3:2 UID", {"* 2 FETCH (UID 2)", "* 3 FETCH (UID 3)", "tN OK Completed"}},
      {"FETCH 1 RFC822.SIZE", {"* 1 FETCH (RFC822.SIZE 79)", "tN OK Completed"}},
      {"UID FETCH 1:4294967295 (FLAGS)",
       {"* 1 FETCH (FLAGS (\\Seen) UID 1)", "* 2 FETCH (FLAGS () UID 2)", "* 3 FETCH (FLAGS () UID 3)",
        "* 4 FETCH (FLAGS () UID 4)", "* 5 FETCH (FLAGS () UID 5)", "tN OK Completed"}},
      {"UID FETCH 4:* UID", {"* 4 FETCH (UID 4)", "* 5 FETCH (UID 5)", "tN OK Completed"}},
      {"UID FETCH 9:* UID", {"* 5 FETCH (UID 5)", "tN OK Completed"}},  // "*" is the last UID
      {"UID FETCH 7 UID", {"tN OK Completed"}},
      {"FETCH 1 FLAGS UID", {"tN BAD Fetch data items parameter is invalid."}},
      {"FETCH 1", {"tN BAD Fetch data items parameter is invalid."}},
      {"FETCH 0 UID", {"tN BAD Invalid message set: 0"}},
      {"UID FROB 1", {"tN BAD Unsupported command"}},
      {"SEARCH SUBJECT \"hello world\"", {"* SEARCH 2", "tN OK Completed"}},
      {"UID SEARCH FROM SENDER3", {"* SEARCH 3", "tN OK Completed"}},
      {"SEARCH SUBJECT nothing-like-it", {"* SEARCH ", "tN OK Completed"}},
      {"SEARCH ALL", {"tN BAD Incorrect number of parameters"}},
      {"SEARCH BODY x", {"tN BAD Unsupported search method"}},
      {"STORE 2 +FLAGS.SILENT (\\Seen)", {"tN OK STORE Completed"}},
      {"STORE 2 FLAGS (\\Recent)", {"* 2 FETCH (FLAGS ())", "tN OK STORE Completed"}},
      {"STORE 2 +FLAGS \\Flagged \\Seen", {"* 2 FETCH (FLAGS (\\Flagged \\Seen))", "tN OK STORE Completed"}},
      {"UID STORE 2 -FLAGS (\\Seen)", {"* 2 FETCH (FLAGS (\\Flagged) UID 2)", "tN OK STORE Completed"}},
      {"STORE 2 +LABELS (x)", {"tN BAD Error in syntax of FLAGS parameter"}},
      {"STORE 2 +FLAGS", {"tN BAD Incorrect number of parameters"}},
      {"COPY 1:2 Sent", {"tN OK Completed"}},
      {"COPY 1 Nope", {"tN NO [TRYCREATE] Mailbox does not exist."}},
      {"COPY 1,9 Sent", {"tN NO Copy failed for one or more messages"}},
  };
  // Whole answers are compared, so a missing, extra or misplaced line fails the row.
  for (const Case& c : cases) {
    const std::string tag = session->NextTag();
    Lines expected;
    for (std::string line : c.Answer) {
      if (line.rfind("tN ", 0) == 0) line = tag + line.substr(2);
      expected.push_back(line);
    }
    EXPECT_EQ(session->Cmd(c.Line), expected) << c.Line;
  }
  // One message was there and COPY 1:2 added two. COPY 1,9 added none: had message 1 been copied
  // before the missing 9 was noticed, this would be 4.
  EXPECT_EQ(session->Cmd("STATUS Sent (MESSAGES)").front(), "* STATUS \"Sent\" (MESSAGES 3)");
}

TEST_F(IMAP4ServerMailbox, RawMessageLiteralIsTheMessageBytes) {
  // The message is 30 bytes: 15 for the subject line, 2 for the empty one, then 5, 3 and 5. The
  // header with its empty line makes the 17 of RFC822.HEADER below. The single dot must pass
  // without stuffing.
  server.Deliver("", "6.m", "Subject: 8bit\r\n\r\n\xE9t\xE9\r\n.\r\nend\r\n");
  session->Cmd("SELECT INBOX");
  for (const char* item : {"BODY.PEEK[]", "BODY[]", "RFC822"}) {
    session->Client.SendLine(std::string("t FETCH 6 ") + item);
    // The answer names the item BODY[] for BODY.PEEK[] as well; PEEK belongs to the request only.
    const std::string name = std::string(item) == "RFC822" ? "RFC822" : "BODY[]";
    EXPECT_EQ(session->Client.ReadLine(), "* 6 FETCH (FLAGS () " + name + " {30}");
    // The literal ends with a line end of its own, so the closing parenthesis arrives as a
    // separate line.
    for (const char* line : {"Subject: 8bit", "", "\xE9t\xE9", ".", "end", ")", "t OK Completed"})
      EXPECT_EQ(session->Client.ReadLine(), line) << item;
  }
  session->Client.SendLine("t UID FETCH 6 RFC822.HEADER");
  EXPECT_EQ(session->Client.ReadLine(), "* 6 FETCH (UID 6 RFC822.HEADER {17}");
  for (const char* line : {"Subject: 8bit", "", ")", "t OK Completed"})
    EXPECT_EQ(session->Client.ReadLine(), line);
}

TEST_F(IMAP4ServerMailbox, StoredLineEndsAcrossReadsBecomeCRLF) {
  // The store reads files 64 KiB at a time: a CR LF split by a read, a bare LF just after one,
  // and a file without a last line end, against the size it announces.
  const std::size_t read = 64 * 1024;
  // File is what lies on disk, Wire what the client must receive, with CRLF at each line end.
  struct Case {
    std::string File;
    std::string Wire;
  };
  std::string head = "Subject: ends\r\n\r\n";
  // One byte short of a read: 17 bytes of header and 65,518 letters make 65,535. The next byte in
  // each file is therefore the last of the first read.
  std::string fill = head + std::string(read - head.size() - 1, 'a');
  // In the first file that last byte is the CR and its LF opens the second read. In the second it
  // is the b, with a bare LF after it. In the third a full second read of d follows, so the LF is
  // the first byte of the third. Sizes differ between disk and wire: the first file has 65,540
  // bytes and is sent as 65,543, with two bare or missing line ends completed.
  const Case cases[] = {
      {fill + "\r\nb\nc", fill + "\r\nb\r\nc\r\n"},
      {fill + "b\nc\r\n", fill + "b\r\nc\r\n"},
      {fill + "b" + std::string(read, 'd') + "\n", fill + "b" + std::string(read, 'd') + "\r\n"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    server.Deliver("", "e" + std::to_string(i) + ".m", cases[i].File);
  session->Cmd("SELECT INBOX");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string& wire = cases[i].Wire;
    // The five messages of SetUp come first, so these files have the numbers 6, 7 and 8. The size
    // is asked for together with the body: both must give the length on the wire, not that of the
    // file.
    session->Client.SendLine("t FETCH " + std::to_string(6 + i) + " (RFC822.SIZE BODY.PEEK[])");
    EXPECT_EQ(session->Client.ReadLine(), "* " + std::to_string(6 + i) + " FETCH (RFC822.SIZE " +
                                              std::to_string(wire.size()) + ")");
    EXPECT_EQ(session->Client.ReadLine(), "* " + std::to_string(6 + i) + " FETCH (FLAGS () BODY[] {" +
                                              std::to_string(wire.size()) + "}");
    // The literal is read by count and not by line, and compared as a whole without printing 64
    // KiB or more on failure.
    EXPECT_TRUE(session->Client.ReadBytes(wire.size()) == wire) << i;
    EXPECT_EQ(session->Client.ReadLine(), ")");
    EXPECT_EQ(session->Client.ReadLine(), "t OK Completed");
  }
}

TEST_F(IMAP4ServerMailbox, SettledFolderIsReadAgainOnceItsFilesChange) {
  // cur and new last changed long ago: the store may keep what it read of them, and must
  // still see every change made since by anyone.
  const std::string inbox = server.Dir.File("Maildir");
  // Puts the change times of both folders an hour back. Adding, removing or renaming a file sets
  // the time anew, which is what the steps below rely on.
  auto settle = [&] {
    for (const char* sub : {"/cur", "/new"})
      std::filesystem::last_write_time(inbox + sub, std::filesystem::file_time_type::clock::now() -
                                                        std::chrono::hours(1));
  };
  // Finds the EXISTS line wherever it stands in the answer, or gives an empty string, which
  // matches no expectation.
  auto exists = [&](const Lines& lines) {
    for (const std::string& line : lines)
      if (line.ends_with(" EXISTS")) return line;
    return std::string();
  };
  settle();
  EXPECT_EQ(exists(session->Cmd("SELECT INBOX")), "* 5 EXISTS");
  // Nothing has changed since the first SELECT, so this one may be answered from what the store
  // kept and must give the same count.
  EXPECT_EQ(exists(session->Cmd("SELECT INBOX")), "* 5 EXISTS");
  server.Deliver("", "7.m", Message(7));
  EXPECT_EQ(exists(session->Cmd("SELECT INBOX")), "* 6 EXISTS");
  // The folder is settled again and read once more, so that the store may hold the list with
  // message 1 in it when the files change.
  settle();
  session->Cmd("SELECT INBOX");
  // Another program removes message 1 and marks message 2 seen.
  std::filesystem::remove(inbox + "/cur/1.m:2,S");
  std::filesystem::rename(inbox + "/cur/2.m:2,", inbox + "/cur/2.m:2,S");
  EXPECT_EQ(exists(session->Cmd("SELECT INBOX")), "* 5 EXISTS");
  // The former message 2 has moved up to number 1 and kept its UID. Each item has a line of its
  // own, so the first line holds the UID and the flags are asked for separately.
  EXPECT_EQ(session->Cmd("FETCH 1 (UID FLAGS)").front(), "* 1 FETCH (UID 2)");
  EXPECT_TRUE(Has(session->Cmd("FETCH 1 FLAGS"), "* 1 FETCH (FLAGS (\\Seen))"));
}

TEST_F(IMAP4ServerMailbox, AppendReadsItsLiteralIntoTheTargetMailbox) {
  // In the authenticated state, into a mailbox other than the selected one.
  session->Client.SendLine("t1 APPEND Sent (\\Seen) \"27-Dec-2026 10:00:00 +0000\" {23}");
  EXPECT_EQ(session->Client.ReadLine(), "+ Ready for literal data");
  // The literal is 23 bytes: 12 and a line end, an empty line, 5 and a line end. The last CRLF is
  // not part of the message but ends the command line.
  session->Client.Send("Subject: new\r\n\r\nhello\r\n\r\n");
  EXPECT_EQ(session->Client.ReadLine(), "t1 OK Completed");
  // Commands sent by hand under t1 and so on do not count, so Cmd is at a2 here. Sent had one
  // message with UID 1, and the new one took UID 2.
  EXPECT_EQ(session->Cmd("STATUS Sent (MESSAGES UIDNEXT)").front(),
            "* STATUS \"Sent\" (MESSAGES 2 UIDNEXT 3)");
  // Non-synchronizing: no continuation.
  session->Client.Send("t2 APPEND Sent {5+}\r\nabcde\r\n");
  EXPECT_EQ(session->Client.ReadLine(), "t2 OK Completed");
  // Too large: refused before any byte is read; the client goes on.
  session->Client.SendLine("t3 APPEND Sent {1099511627776}");
  EXPECT_EQ(session->Client.ReadLine(), "t3 NO [TOOBIG] Message is larger than 67108864 bytes");
  EXPECT_EQ(session->Cmd("SELECT Sent").back(), "a3 OK [READ-WRITE] Completed");
  // NIL is accepted where the optional parameters stand. This time the target is the selected
  // mailbox itself.
  session->Client.SendLine("t4 APPEND Sent NIL {3}");
  EXPECT_EQ(session->Client.ReadLine(), "+ Ready for literal data");
  session->Client.Send("xyz\r\n");
  EXPECT_EQ(session->Client.ReadLine(), "t4 OK Completed");
  // The elements of a braced list are evaluated from left to right, so the three commands have the
  // tags a4, a5 and a6 in this order. Each is refused without a continuation, so no literal is
  // owed and the next command is read normally.
  const Lines bad[] = {session->Cmd("APPEND Sent (\\Seen) {x}"), session->Cmd("APPEND Nope {3}"),
                       session->Cmd("APPEND Sent 1.5 {3}")};
  EXPECT_EQ(bad[0].back(), "a4 BAD Size parameter is invalid.");
  EXPECT_EQ(bad[1].back(), "a5 NO [TRYCREATE] Mailbox does not exist.");
  EXPECT_EQ(bad[2].back(), "a6 BAD InternalDateTime parameter is invalid.");
  // One message from SetUp and those of t1, t2 and t4 make four; the refused commands stored
  // nothing.
  EXPECT_EQ(session->Cmd("STATUS Sent (MESSAGES)").front(), "* STATUS \"Sent\" (MESSAGES 4)");
  // A non-synchronizing literal over the limit cannot be skipped: the connection ends.
  session->Client.Send("t5 APPEND Sent {1099511627776+}\r\n");
  EXPECT_EQ(session->Client.ReadLine(), "t5 NO [TOOBIG] Message is larger than 67108864 bytes");
  EXPECT_TRUE(session->Client.WaitClosed());
}

TEST_F(IMAP4ServerMailbox, AppendCutOffByTheClientKeepsNoPartialMessage) {
  session->Client.SendLine("t1 APPEND Sent {100}");
  EXPECT_EQ(session->Client.ReadLine(), "+ Ready for literal data");
  // These are 14 of the 100 bytes announced, so the server is still waiting for the rest when the
  // connection closes.
  session->Client.Send("Subject: cut\r\n");
  session->Client.Close();
  IMAP4Session again(server.Port());
  again.Login();
  // The server notices the close in its own time, so the test waits for the cleanup. The tmp
  // folder exists since SetUp delivered into Sent; is_empty would throw on a missing one.
  ASSERT_TRUE(PxTest::WaitUntil([&] {
    return std::filesystem::is_empty(server.Dir.File("Maildir/.Sent/tmp"));
  }));
  EXPECT_EQ(again.Cmd("STATUS Sent (MESSAGES)").front(), "* STATUS \"Sent\" (MESSAGES 1)");
}

// ---- raw messages handed over as lines, large ones sent while they are added

/// A message of count lines of 998 letters (1000 bytes each on the wire) served as INBOX's
/// first message, its size announced as announced; midway runs on the list after 2,100 lines
/// and may end the event (false, an exception) or change the list.
constexpr int RawLine = 1000;

// Replaces the store's handlers for size and raw text, so the test decides what is announced and
// what is delivered, independently of each other. The constructor leaves a session with INBOX
// selected, ready for a FETCH.
struct RawServer {
  RawServer(std::int64_t announced, int count,
            std::function<bool(TStrings& lines)> midway = nullptr) {
    // The file only gives INBOX a message with number 1; its text is never what the client
    // receives here.
    server.Deliver("", "1.m", Message(1));
    server.Server.OnDefMechGetMessageSize = [announced](const std::string&, const std::string&,
                                                        TPxMessage&) { return announced; };
    server.Server.OnDefMechGetMessageRaw = [count, midway](const std::string&, const std::string&,
                                                           TPxMessage&, TStrings& lines) {
      lines.Clear();
      // Two bytes less than RawLine, since the line end is added on the wire.
      const std::string line(RawLine - 2, 'x');
      for (int i = 0; i < count; ++i) {
        // By now 2,100,000 bytes have been added, well past the 1 MiB from which lines can go out
        // before the event ends. What midway does therefore meets a literal that is already partly
        // sent.
        if (i == 2100 && midway && !midway(lines)) return false;
        lines.Add(line);
      }
      return true;
    };
    server.Server.OnCommandError = [this](TPxContext*, const std::string&, const std::string& text) {
      // The event runs on a thread of the server while the test reads the list, so both sides take
      // the lock.
      std::lock_guard<std::mutex> guard(lock);
      errors.push_back(text);
    };
    server.Start();
    session = std::make_unique<IMAP4Session>(server.Port());
    session->Login();
    session->Cmd("SELECT INBOX");
  }
  // Returns a copy made under the lock, so the caller can look through it while the server may
  // still add to it.
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> guard(lock);
    return errors;
  }
  IMAP4TestServer server;
  std::unique_ptr<IMAP4Session> session;
  std::mutex lock;
  std::vector<std::string> errors;
};

TEST(TPxIMAP4ServerRaw, LargeMessageGoesOutWhileItsLinesAreAdded) {
  // The storage goes on only once the client has the FETCH line: the server must have sent it,
  // and the lines before, while the event still runs.
  std::atomic<bool> seen{false};
  bool seenInTime = false;
  // If the server held everything back until the event ended, this wait would run out after 5
  // seconds and seenInTime would stay false. The client's ReadLine waits 10 seconds, so it would
  // still get its line, and the test fails on the flag rather than on a lost answer.
  RawServer raw(3000 * RawLine, 3000, [&](TStrings&) {
    seenInTime = PxTest::WaitUntil([&] { return seen.load(); }, std::chrono::seconds(5));
    return true;
  });
  raw.session->Client.SendLine("t FETCH 1 BODY.PEEK[]");
  EXPECT_EQ(raw.session->Client.ReadLine(10000), "* 1 FETCH (FLAGS () BODY[] {3000000}");
  // The flag is atomic because the server's thread polls it while the test's thread sets it.
  seen = true;
  const std::string literal = raw.session->Client.ReadBytes(3000 * RawLine, 10000);
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += std::string(RawLine - 2, 'x') + "\r\n";
  EXPECT_TRUE(literal == expected) << literal.size();
  EXPECT_EQ(raw.session->Client.ReadLine(), ")");
  EXPECT_EQ(raw.session->Client.ReadLine(), "t OK Completed");
  EXPECT_TRUE(seenInTime);
  EXPECT_TRUE(raw.Errors().empty());
}

TEST(TPxIMAP4ServerRaw, LiteralThatCannotMeetItsAnnouncedCountEndsTheConnection) {
  // Announced is the count the client is told; Midway, where set, disturbs the event after 2,100
  // lines.
  struct Case {
    const char* Name;
    std::int64_t Announced;
    std::function<bool(TStrings&)> Midway;
  };
  // The lines always amount to 3,000,000 bytes when the event runs to its end. The first case
  // announces 10 more, the second 500,000 fewer. The last one inserts a line at the top, where
  // lines have already gone out, so what was sent no longer agrees with the list.
  const Case cases[] = {
      {"lines fewer than the size", 3000 * RawLine + 10, nullptr},
      {"lines beyond the size", 2500 * RawLine, nullptr},
      {"the storage fails midway", 3000 * RawLine, [](TStrings&) { return false; }},
      {"the storage raises midway",
       3000 * RawLine, [](TStrings&) -> bool { throw EPxException("disk failed"); }},
      {"a sent line changed", 3000 * RawLine, [](TStrings& lines) {
         lines.Insert(0, "X-Late: 1");
         return true;
       }},
  };
  for (const Case& c : cases) {
    RawServer raw(c.Announced, 3000, c.Midway);
    raw.session->Client.SendLine("t FETCH 1 BODY.PEEK[]");
    // The announced count has reached the client by the time the trouble shows, so it can no
    // longer be taken back or replaced by a NO.
    EXPECT_EQ(raw.session->Client.ReadLine(10000),
              "* 1 FETCH (FLAGS () BODY[] {" + std::to_string(c.Announced) + "}")
        << c.Name;
    // No byte after the announced count, and never the rest of the response.
    const std::string rest = raw.session->Client.ReadBytes(std::size_t(c.Announced) + 64, 10000);
    EXPECT_LE(rest.size(), std::size_t(c.Announced)) << c.Name;
    EXPECT_TRUE(raw.session->Client.WaitClosed()) << c.Name;
    const std::vector<std::string> errors = raw.Errors();
    // One failure gives one error event, also when the storage itself raised.
    ASSERT_EQ(errors.size(), 1u) << c.Name;
    EXPECT_NE(errors[0].find("the connection is closed"), std::string::npos) << errors[0];
  }
}

TEST(TPxIMAP4ServerRaw, LinesHeldWholeAreSentWithTheirOwnCount) {
  // A small message, no size, or a size the lines have passed by the time they could go out
  // (1 MiB and a line): the literal counts the lines.
  struct Case {
    std::int64_t Announced;
    int Count;
  };
  // The first case is small: 100,000 bytes. The second announces -1, no size. In the third, 1048
  // lines are still under 1 MiB, and 1049 lines make 1,049,000 bytes, over both 1,048,576 and the
  // announced 1,048,600, so the announced size is already wrong when sending could begin. In all
  // three the lines are held to the end and counted.
  for (const Case c : {Case{5, 100}, Case{-1, 3000}, Case{1048600, 3000}}) {
    RawServer raw(c.Announced, c.Count);
    raw.session->Client.SendLine("t FETCH 1 BODY.PEEK[]");
    const std::size_t size = std::size_t(c.Count) * RawLine;
    EXPECT_EQ(raw.session->Client.ReadLine(10000),
              "* 1 FETCH (FLAGS () BODY[] {" + std::to_string(size) + "}");
    EXPECT_EQ(raw.session->Client.ReadBytes(size, 10000).size(), size);
    // The parenthesis directly after size bytes confirms that the count in the first line was
    // right.
    EXPECT_EQ(raw.session->Client.ReadLine(), ")");
    EXPECT_EQ(raw.session->Client.ReadLine(), "t OK Completed") << c.Announced;
  }
}

}  // namespace
