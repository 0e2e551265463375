// Finger: the query forms, the library's client and server with each other, Debian's fingerd
// behind socat, and Debian's finger client (port 79 only) inside a network namespace.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Protocols/netservices/PxFinger.h"
#include "Protocols/netservices/PxFingerServer.h"
#include "Protocols/netservices/PxQueryConnection.h"
#include "PxLineClient.h"
#include "PxLoopbackPeer.h"
#include "PxQueryTestUtil.h"
#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "system/PxException.h"

using namespace Praxo;

namespace {

// A Finger server that records which event got which user name.
struct TRecordingFinger {
  // A flag that is false leaves its event unassigned, which is how the dispatch test sees what the
  // server does without a handler. The handlers capture this, so the object has to stay where it
  // was built.
  explicit TRecordingFinger(bool plain = true, bool verbose = true) {
    if (plain)
      Server.OnCommandFinger = [this](TPxContext*, const std::string& user, std::string& reply) {
        Record("plain:" + user);
        reply = "Login: " + user + "\r\n";
      };
    if (verbose)
      Server.OnCommandVerboseFinger = [this](TPxContext*, const std::string& user,
                                             std::string& reply) {
        Record("verbose:" + user);
        // The Directory line appears only in the verbose reply, so a client's output shows which
        // event answered.
        reply = "Login: " + user + "\r\nDirectory: /home/" + user + "\r\n";
      };
  }
  void Record(const std::string& what) {
    std::lock_guard guard(Lock);
    Calls.push_back(what);
  }
  std::vector<std::string> TakeCalls() {
    std::lock_guard guard(Lock);
    // Calls is a member and would be copied without the move. Moving it also leaves the list empty
    // for the next round, and the guard is held until the result has been built.
    return std::move(Calls);
  }

  std::mutex Lock;
  std::vector<std::string> Calls;
  // Declared last and so destroyed first, while the lock and the list that its handlers use still
  // exist.
  TPxFingerServer Server;
};

// What the server answers to a raw query line, up to its close.
std::string Ask(std::uint16_t port, const std::string& line) {
  PxTest::LineClient client("127.0.0.1", port);
  client.SendLine(line);
  std::string out;
  // Either marker ends the loop, so lines that arrived before a timeout are returned too.
  for (std::string got = client.ReadLine(); got != "<closed>" && got != "<timeout>";
       got = client.ReadLine())
    out += got + "\n";
  return out;
}

}  // namespace

TEST(PxFinger, CompleteQuery) {
  struct TCase {
    const char* Text;
    const char* Query;
    const char* Host;
  };
  const TCase cases[] = {
      {"alice@example.org", "alice", "example.org"},
      {"alice@relay@example.org", "alice@relay", "example.org"},
      {"alice@", "alice", "old.example"},
      {"alice", "alice", "old.example"},
  };
  for (const TCase& c : cases) {
    TPxFinger finger;
    finger.SetHost("old.example");
    finger.SetCompleteQuery(c.Text);
    EXPECT_EQ(finger.Query(), c.Query) << c.Text;
    EXPECT_EQ(finger.Host(), c.Host) << c.Text;
    EXPECT_EQ(finger.CompleteQuery(), std::string(c.Query) + "@" + c.Host);
  }
  EXPECT_EQ(TPxFinger().Port(), 79);
}

TEST(PxFinger, ClientAndServer) {
  TRecordingFinger finger;
  const std::uint16_t port = PxQueryTest::StartOnLoopback(finger.Server);
  TPxFinger client;
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  client.SetQuery("alice");
  EXPECT_EQ(client.Finger(), "Login: alice\r\n");
  // Finger() closes its connection itself, so the second query below opens a new one.
  EXPECT_FALSE(client.Connected());
  client.SetVerboseOutput(true);
  EXPECT_EQ(client.Finger(), "Login: alice\r\nDirectory: /home/alice\r\n");
  EXPECT_EQ(finger.TakeCalls(), (std::vector<std::string>{"plain:alice", "verbose:alice"}));
}

// The /W switch counts before or after the name, in either case, and trailing blanks are dropped.
// Without a verbose handler it is not stripped: the plain event gets alice/W as the user name.
// Without a plain handler, a plain query does not fall over to the verbose one.
TEST(PxFinger, ServerDispatch) {
  struct TCase {
    bool Plain, Verbose;
    const char* Line;
    const char* Call;  // empty: no event
  };
  const TCase cases[] = {
      {true, true, "alice", "plain:alice"},
      {true, true, "alice/w  ", "verbose:alice"},
      {true, true, "/W alice", "verbose:alice"},  // RFC 1288's form
      {true, true, "/W", "verbose:"},
      {true, true, "", "plain:"},
      {true, false, "alice/W", "plain:alice/W"},
      {false, true, "alice", ""},
      {false, false, "alice/W", ""},
  };
  for (const TCase& c : cases) {
    TRecordingFinger finger(c.Plain, c.Verbose);
    const std::uint16_t port = PxQueryTest::StartOnLoopback(finger.Server);
    const std::string answer = Ask(port, c.Line);
    // The server is stopped before the calls are taken, so the list is read once serving is over.
    finger.Server.SetActive(false);
    std::vector<std::string> calls = finger.TakeCalls();
    if (*c.Call) {
      EXPECT_EQ(calls, std::vector<std::string>{c.Call}) << c.Line;
      EXPECT_NE(answer, "") << c.Line;
    } else {
      EXPECT_TRUE(calls.empty()) << c.Line;
      EXPECT_EQ(answer, "") << c.Line;  // closed without an answer
    }
  }
}

TEST(PxFinger, AnswerIsBounded) {
  PxTest::LoopbackPeer peer([](PxTest::PeerConn& conn) {
    // The peer waits for the query line before it answers, which matches the WriteLn below.
    conn.RecvLine();
    conn.Send(std::string(10000, 'x'));
  });
  TPxFinger client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.Connect();
  client.WriteLn("alice");
  // The peer sends 10000 bytes against a limit of 4096. Going over it raises an exception instead
  // of returning a shortened answer. The query is sent by hand because the limit is an argument of
  // this call.
  EXPECT_THROW(PxQueryConnection::ReadUntilClosed(*client.IOHandler(), 4096), EPxException);
  client.Disconnect(false);
}

TEST(PxFinger, AgainstDebianFingerd) {
  const std::uint16_t port = PxTest::FreeLoopbackPort(SOCK_STREAM);
  // With fork, socat starts a fingerd for each connection and keeps listening; without it, the
  // second query would find no listener.
  PxTest::BackgroundProcess socat(
      {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
       "EXEC:/usr/sbin/in.fingerd"});
  TPxFinger client;
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  client.SetReadTimeout(10000);
  client.SetQuery("root");
  std::string answer;
  // socat listens a moment after it starts.
  ASSERT_TRUE(PxTest::WaitUntil([&] {
    // Only a socket error means "try again"; any other exception leaves the wait and fails the
    // test.
    try {
      answer = client.Finger();
      return true;
    } catch (const EPxSocketError&) {
      return false;
    }
  }));
  EXPECT_NE(answer.find("Login: root"), std::string::npos) << answer;
  client.SetQuery("no-such-user-here");  // fingerd reports it on its error output only
  EXPECT_EQ(client.Finger().find("Login:"), std::string::npos);
}

TEST(PxFinger, DebianFingerClientOnPort79) {
  // Outside the namespace the test only starts itself again inside one; everything below runs in
  // that second process.
  if (!PxQueryTest::InNamespace()) {
    PxQueryTest::RunCurrentTestInNamespace();
    return;
  }
  TRecordingFinger finger;
  // The finger client cannot be told another port, so the test has no point unless the server
  // really got 79.
  ASSERT_EQ(PxQueryTest::StartOnLoopback(finger.Server, 79), 79);
  PxTest::ProcessResult plain = PxTest::RunProcess({"finger", "alice@127.0.0.1"});
  PxTest::ProcessResult verbose = PxTest::RunProcess({"finger", "-l", "alice@127.0.0.1"});
  EXPECT_EQ(plain.ExitCode, 0) << plain.Err;
  EXPECT_NE(plain.Out.find("Login: alice"), std::string::npos) << plain.Out;
  EXPECT_NE(verbose.Out.find("Directory: /home/alice"), std::string::npos) << verbose.Out;
  // The option -l makes the client ask for the long form, which must arrive as the verbose event
  // with the bare user name.
  EXPECT_EQ(finger.TakeCalls(), (std::vector<std::string>{"plain:alice", "verbose:alice"}));
}
