// The IMAP4 server against Python's imaplib (STARTTLS, every built-in command, byte-exact
// 8-bit messages), TLS refusals, hostile clients on raw sockets (overlong lines, huge sets, wrong
// logins, plaintext after STARTTLS) and load: many concurrent sessions on one store, stalled
// clients dropped at the idle time-out, a client that never reads a large FETCH (the *Thread*
// tests also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <chrono>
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

std::string Message(int n) {
  return "From: sender" + std::to_string(n) + "@example.org\r\nTo: rcpt@example.org\r\nSubject: " +
         (n == 3 ? std::string("caf\xC3\xA9 menu") : "message " + std::to_string(n)) +
         "\r\n\r\nbody \xE9\xE8\xFF line\r\n.\r\n..two dots\r\nlast\r\n";
}

void Fill(IMAP4TestServer& server) {
  for (int n = 1; n <= 5; ++n)
    server.Deliver("", std::to_string(n) + ".m", Message(n), n == 1 ? "S" : "");
  server.Deliver("Sent", "9.m", Message(9));
}

TEST(TPxIMAP4ServerPeers, ImaplibSessionOverStartTLS) {
  IMAP4TestServer server;
  Fill(server);
  server.EnableTLS();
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
  const auto start = std::chrono::steady_clock::now();
  // A line over the limit is refused and skipped; the session goes on.
  s.Client.SendLine("t NOOP " + std::string(2 << 20, 'x'));
  EXPECT_EQ(s.Client.ReadLine(10000).rfind("* BAD ", 0), 0u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(s.Last("LOGIN alice wrong"), "a" + std::to_string(i + 1) + " NO Incorrect password");
  s.Login();
  s.Cmd("SELECT INBOX");
  EXPECT_EQ(s.Cmd("UID FETCH 1:4294967295 (UID)").size(), 6u);
  std::string many = "1";
  for (int i = 2; i <= 100000; ++i) many += "," + std::to_string(i);
  EXPECT_EQ(s.Cmd("UID FETCH " + many + " (UID)").size(), 6u);
  std::string same = "5";
  for (int i = 0; i < 100000; ++i) same += ",1:5";
  EXPECT_EQ(s.Cmd("FETCH " + same + " (UID)").size(), 6u);
  EXPECT_EQ(s.Last("FETCH 1:4294967295 (UID)"), "a506 BAD Message number 4294967295 does not exist");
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
  EXPECT_TRUE(PxTest::WaitUntil([&] { return server.Server.Contexts().Count() == 0; }));
}

TEST(TPxIMAP4ServerLoad, ClientThatNeverReadsALargeFetchIsDroppedThread) {
  IMAP4TestServer server;
  std::string big = "Subject: big\r\n\r\n";
  const std::string line(998, 'x');
  while (big.size() < (8u << 20)) big += line + "\r\n";
  server.Deliver("", "1.big", big);
  server.Server.SetIdleTimeout(500);
  server.Start();
  IMAP4Session s(server.Port());
  s.Login();
  s.Cmd("SELECT INBOX");
  for (int i = 0; i < 4; ++i) s.Client.SendLine("f" + std::to_string(i) + " FETCH 1 BODY.PEEK[]");
  // The server's writes stall on the full socket; its send time-out frees the connection.
  EXPECT_TRUE(PxTest::WaitUntil([&] { return server.Server.Contexts().Count() == 0; },
                                std::chrono::seconds(20)));
}

}  // namespace
