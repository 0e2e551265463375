// The IMAP4 server against Python's imaplib (STARTTLS, every built-in command, byte-exact
// 8-bit messages), TLS refusals, hostile clients on raw sockets (overlong lines, huge sets, wrong
// logins, plaintext after STARTTLS) and load: many concurrent sessions on one store, stalled
// clients dropped at the idle time-out, a client that never reads a large FETCH (the *Thread*
// tests also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PxIMAP4ServerFixture.h"
#include "PxTestData.h"
#include "PxTestEnv.h"

namespace {

using namespace Praxo;
using PxTest::IMAP4Session;
using PxTest::IMAP4TestServer;
using Lines = std::vector<std::string>;

// The bytes are chosen to show any recoding: message 3 has raw UTF-8 in its subject, the body
// holds \xE9\xE8\xFF, which is not valid UTF-8, and the dot lines would change if dots were
// stuffed as in POP3.
std::string Message(int n) {
  return "From: sender" + std::to_string(n) + "@example.org\r\nTo: rcpt@example.org\r\nSubject: " +
         (n == 3 ? std::string("caf\xC3\xA9 menu") : "message " + std::to_string(n)) +
         "\r\n\r\nbody \xE9\xE8\xFF line\r\n.\r\n..two dots\r\nlast\r\n";
}

// Of the five INBOX messages only the first is seen. Tests below count on the five: a FETCH of the
// whole mailbox gives five lines and the tagged one.
void Fill(IMAP4TestServer& server) {
  for (int n = 1; n <= 5; ++n)
    server.Deliver("", std::to_string(n) + ".m", Message(n), n == 1 ? "S" : "");
  server.Deliver("Sent", "9.m", Message(9));
}

TEST(TPxIMAP4ServerPeers, ImaplibSessionOverStartTLS) {
  IMAP4TestServer server;
  Fill(server);
  server.EnableTLS();
  // The store attached its own handler in the fixture's constructor. It is copied first and
  // captured by value; calling through the server's field instead would make the new handler call
  // itself.
  auto exists = server.Server.OnDefMechDoesImapMailBoxExist;
  server.Server.OnDefMechDoesImapMailBoxExist = [exists](const std::string& login,
                                                         const std::string& box) {
    if (box == "Broken") throw EPxException("storage failed");
    return exists(login, box);
  };
  server.Start();
  PxTest::ScopedEnv password("IMAP_PASSWORD", PxTest::ImapPassword);
  const PxTest::ProcessResult r = PxTest::RunProcess(
      {PxTest::Python, std::string(PRAXO_TEST_SOURCE_DIR) + "/mail/imap4_imaplib_client.py",
       std::to_string(server.Port()), PxTest::ImapUser, server.Dir.File("Maildir")});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out, "ok\n") << r.Err;
}

TEST(TPxIMAP4ServerPeers, MbsyncPullsAHundredMessages) {
  IMAP4TestServer server;
  std::map<std::string, std::string> sent;  // Message-ID -> the bytes as mbsync stores them
  for (int n = 0; n < 100; ++n) {
    std::string data = "Message-ID: <pull." + std::to_string(n) + "@example.org>\r\n" + Message(n);
    // The filler grows from no line for message 0 to 693 lines for message 99, so the literals
    // pulled have many different sizes.
    for (int line = 0; line < n * 7; ++line) data += "filler line " + std::to_string(line) + "\r\n";
    server.Deliver("", "pull" + std::to_string(n) + ".m", data, n % 3 == 0 ? "S" : "");
    std::string lf;  // a maildir keeps LF line ends
    for (char c : data)
      if (c != '\r') lf += c;
    sent["<pull." + std::to_string(n) + "@example.org>"] = lf;
  }
  server.Start();
  const std::string passFile = server.Dir.File("password");
  PxTest::WriteFile(passFile, std::string(PxTest::ImapPassword) + "\n");
  const std::string local = server.Dir.File("local");
  std::filesystem::create_directories(local);
  const std::string config = server.Dir.File("mbsyncrc");
  PxTest::WriteFile(config, "IMAPAccount test\nHost 127.0.0.1\nPort " +
                                std::to_string(server.Port()) + "\nUser " + PxTest::ImapUser +
                                "\nPassCmd \"cat " + passFile +
                                "\"\nSSLType None\nAuthMechs LOGIN\n\n"
                                "IMAPStore far\nAccount test\n\n"
                                "MaildirStore near\nPath " + local + "/\nInbox " + local +
                                "/INBOX\n\n"
                                "Channel pull\nFar :far:\nNear :near:\nPatterns INBOX\n"
                                "Sync Pull\nCreate Near\nSyncState *\n");
  const PxTest::ProcessResult r =
      PxTest::RunProcess({"/usr/bin/mbsync", "-q", "-c", config, "pull"}, {}, std::chrono::seconds(60));
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  int seen = 0;
  // A pulled message may lie in cur or in new, and a folder that was not created is passed over;
  // the count after the loop catches what is missing.
  for (const char* sub : {"/INBOX/cur", "/INBOX/new"}) {
    if (!std::filesystem::exists(local + sub)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(local + sub)) {
      // The erase below starts after the newline found and takes the header line with its own LF:
      // with that newline at 10 and the next at 40 it removes 30 bytes, 11 to 40.
      std::string data = PxTest::ReadFile(entry.path().string());
      // mbsync marks what it copies with an X-TUID header line of its own.
      if (const std::size_t tuid = data.find("\nX-TUID: "); tuid != std::string::npos)
        data.erase(tuid + 1, data.find('\n', tuid + 1) - tuid);
      // Message-ID is the first header delivered, and From and To hold no angle brackets, so the
      // first < opens the ID. Both brackets are kept, as in the keys of sent.
      const std::size_t at = data.find('<');
      const std::string id = data.substr(at, data.find('>', at) + 1 - at);
      ASSERT_TRUE(sent.count(id)) << entry.path();
      EXPECT_TRUE(data == sent[id]) << id << "\n" << data.substr(0, 300);
      // \Seen came along as the maildir's S letter.
      const bool seenFlag = entry.path().filename().string().find(",S") != std::string::npos;
      EXPECT_EQ(seenFlag, std::stoi(id.substr(6)) % 3 == 0) << entry.path();
      // With the entry gone, a second copy of the same message fails the lookup above, and what
      // stays in sent never arrived.
      sent.erase(id);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 100);
  EXPECT_TRUE(sent.empty());
}

TEST(TPxIMAP4ServerPeers, RequiredTLSRefusesLoginInTheClear) {
  IMAP4TestServer server;
  server.EnableTLS(TPxUseTLS::utUseRequireTLS);
  server.Start();
  {
    IMAP4Session s(server.Port());
    EXPECT_EQ(s.Cmd("CAPABILITY").front(), "* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED");
    EXPECT_EQ(s.Cmd("LOGIN alice x"), (Lines{"a2 NO Must issue a STARTTLS command first"}));
    EXPECT_TRUE(s.Client.WaitClosed());
  }
  {
    // Plaintext after STARTTLS is never taken as protected: the connection ends.
    IMAP4Session s(server.Port());
    // Both lines go out in one write, so the LOGIN can already wait in the server's buffer when
    // STARTTLS is handled. Only the first command gets an answer.
    s.Client.Send("a1 STARTTLS\r\na2 LOGIN alice x\r\n");
    EXPECT_EQ(s.Client.ReadLine(), "a1 OK Begin TLS negotiation now");
    EXPECT_TRUE(s.Client.WaitClosed());
  }
}

TEST(TPxIMAP4ServerPeers, HostileClientsGetBoundedAnswers) {
  IMAP4TestServer server;
  Fill(server);
  server.Start();
  IMAP4Session s(server.Port());
  // The clock covers all the steps below, so a huge set that is worked through too slowly fails
  // the test even when its answer is right.
  const auto start = std::chrono::steady_clock::now();
  // A line over the limit is refused and skipped; the session goes on.
  s.Client.SendLine("t NOOP " + std::string(2 << 20, 'x'));
  EXPECT_EQ(s.Client.ReadLine(10000).rfind("* BAD ", 0), 0u);
  // These logins use the tags a1 to a500 and leave the session open. Login, SELECT and the next
  // three fetches take a501 to a505, hence the a506 expected further down.
  for (int i = 0; i < 500; ++i) ASSERT_EQ(s.Last("LOGIN alice wrong"), "a" + std::to_string(i + 1) + " NO Incorrect password");
  s.Login();
  s.Cmd("SELECT INBOX");
  // In a UID set, numbers without a message are passed over. The plain FETCH of the same range
  // below is refused instead, because message numbers must exist.
  EXPECT_EQ(s.Cmd("UID FETCH 1:4294967295 (UID)").size(), 6u);
  std::string many = "1";
  for (int i = 2; i <= 100000; ++i) many += "," + std::to_string(i);
  EXPECT_EQ(s.Cmd("UID FETCH " + many + " (UID)").size(), 6u);
  // The set names the five messages 100,000 times over, and each is still answered once.
  std::string same = "5";
  for (int i = 0; i < 100000; ++i) same += ",1:5";
  EXPECT_EQ(s.Cmd("FETCH " + same + " (UID)").size(), 6u);
  EXPECT_EQ(s.Last("FETCH 1:4294967295 (UID)"), "a506 BAD Message number 4294967295 does not exist");
  // The size is 2^40 bytes. The refusal comes in place of the continuation, so no literal follows
  // and the next line is read as a command.
  s.Client.SendLine("t APPEND INBOX {1099511627776}");
  EXPECT_EQ(s.Client.ReadLine().rfind("t NO [TOOBIG]", 0), 0u);
  EXPECT_EQ(s.Last("NOOP"), "a507 OK Completed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(TPxIMAP4ServerLoad, ConcurrentSessionsFetchingThread) {
  IMAP4TestServer server;
  Fill(server);
  server.Start();
  constexpr int Sessions = 200;
  std::vector<std::unique_ptr<IMAP4Session>> sessions;
  // The constructor waits for the greeting, so all 200 connections stand before the first command
  // is sent.
  for (int i = 0; i < Sessions; ++i) {
    sessions.push_back(std::make_unique<IMAP4Session>(server.Port()));
    ASSERT_EQ(sessions.back()->Greeting.rfind("* OK", 0), 0u);
  }
  // Every session sends its commands before any answer is read: the server's threads run them
  // side by side over the one store.
  for (auto& s : sessions)
    s->Client.Send("a1 LOGIN alice \"p\\\"w\\\\x y\"\r\na2 SELECT INBOX\r\n"
                   "a3 FETCH 1:* (FLAGS RFC822.SIZE BODY.PEEK[])\r\na4 STORE 2 +FLAGS (\\Seen)\r\n"
                   "a5 LOGOUT\r\n");
  for (auto& s : sessions) {
    const Lines lines = s->Until("a5", 20000);
    ASSERT_EQ(lines.back(), "a5 OK Completed");
    int bodies = 0;
    for (const std::string& line : lines)
      if (line.find("BODY[] {") != std::string::npos) ++bodies;
    EXPECT_EQ(bodies, 5);
  }
  for (auto& s : sessions) EXPECT_TRUE(s->Client.WaitClosed());
}

TEST(TPxIMAP4ServerLoad, StalledClientsAreDroppedAtTheIdleTimeoutThread) {
  IMAP4TestServer server;
  server.Server.SetIdleTimeout(300);
  server.Start();
  std::vector<std::unique_ptr<IMAP4Session>> sessions;
  for (int i = 0; i < 200; ++i) sessions.push_back(std::make_unique<IMAP4Session>(server.Port()));
  for (auto& s : sessions) EXPECT_TRUE(s->Client.WaitClosed(10000));
  // Closed sockets alone are not enough: the server's list of contexts must empty as well, or
  // dropped clients would still take up room in it.
  EXPECT_TRUE(PxTest::WaitUntil([&] { return server.Server.Contexts().Count() == 0; }));
}

TEST(TPxIMAP4ServerLoad, ClientThatNeverReadsALargeFetchIsDroppedThread) {
  IMAP4TestServer server;
  std::string big = "Subject: big\r\n\r\n";
  // With its CRLF each line is 1000 bytes, and the message ends at 8,389,016 bytes, so the four
  // fetches ask for more than 33 MB.
  const std::string line(998, 'x');
  while (big.size() < (8u << 20)) big += line + "\r\n";
  server.Deliver("", "1.big", big);
  server.Server.SetIdleTimeout(500);
  server.Start();
  IMAP4Session s(server.Port());
  s.Login();
  s.Cmd("SELECT INBOX");
  // None of these answers is read and s stays open through the wait, so the end of the connection
  // has to come from the server.
  for (int i = 0; i < 4; ++i) s.Client.SendLine("f" + std::to_string(i) + " FETCH 1 BODY.PEEK[]");
  // The server's writes stall on the full socket; its send time-out frees the connection.
  EXPECT_TRUE(PxTest::WaitUntil([&] { return server.Server.Contexts().Count() == 0; },
                                std::chrono::seconds(20)));
}

}  // namespace
