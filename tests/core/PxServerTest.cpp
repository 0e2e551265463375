// The TCP server frame on real loopback sockets: the execute cycle, contexts, failures,
// shutdown, bindings, connection limits and server intercepts.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "PxLineClient.h"
#include "PxTestData.h"
#include "core/PxCmdTCPServer.h"
#include "core/PxCustomTCPServer.h"
#include "core/PxIOHandler.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxIntercept.h"
#include "core/PxLogBase.h"
#include "core/PxServerIntercept.h"
#include "core/PxTCPConnection.h"
#include "system/PxException.h"

using namespace Praxo;
using PxTest::LineClient;
using PxTest::WaitUntil;

namespace {

// A server on 127.0.0.1, port chosen by the system, whose hooks count what happens.
class TestServer : public TPxCustomTCPServer {
 public:
  TestServer() {
    TPxSocketHandle& binding = Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
  }
  ~TestServer() override { StopOnDestroy(); }
  std::uint16_t Port() { return Bindings()[0].Port(); }

  std::function<bool(TPxContext*)> Execute;  // replaces DoExecute when set
  std::atomic<int> Executes{0}, Created{0}, Connects{0}, Disconnects{0}, Terminates{0},
      Exceptions{0};
  std::mutex Lock;
  std::vector<std::string> ExceptionTexts;

 protected:
  void ContextCreated(TPxContext* context) override {
    ++Created;
    TPxCustomTCPServer::ContextCreated(context);
  }
  void DoConnect(TPxContext* context) override {
    ++Connects;
    TPxCustomTCPServer::DoConnect(context);
  }
  bool DoExecute(TPxContext* context) override {
    ++Executes;
    if (Execute) return Execute(context);
    return TPxCustomTCPServer::DoExecute(context);
  }
  void DoDisconnect(TPxContext* context) override {
    ++Disconnects;
    TPxCustomTCPServer::DoDisconnect(context);
  }
  void DoTerminateContext(TPxContext* context) override {
    ++Terminates;
    TPxCustomTCPServer::DoTerminateContext(context);
  }
  void DoException(TPxContext* context, const std::exception& error) override {
    ++Exceptions;
    {
      std::lock_guard guard(Lock);
      ExceptionTexts.push_back(error.what());
    }
    TPxCustomTCPServer::DoException(context, error);
  }
};

// Echoes one line per call; "bye" ends the cycle with false, "boom" raises.
bool EchoLine(TPxContext* context) {
  TPxIOHandler* io = context->Connection()->IOHandler();
  std::string line = io->ReadLn();
  if (line == "boom") throw EPxException("boom raised");
  if (line == "bye") {
    io->WriteLn("bye");
    context->Connection()->Disconnect(false);
    return false;
  }
  io->WriteLn(line);
  return true;
}

}  // namespace

TEST(PxCustomTCPServer, ExecuteIsCalledAgainWhileItReturnsTrue) {
  TestServer server;
  server.Execute = EchoLine;
  server.SetActive(true);
  ASSERT_NE(server.Port(), 0);
  LineClient client("127.0.0.1", server.Port());
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(client.SendLine("line " + std::to_string(i)));
    ASSERT_EQ(client.ReadLine(), "line " + std::to_string(i));
  }
  // Returning false ends the connection: the peer sees the close, and the hooks ran once each.
  client.SendLine("bye");
  EXPECT_EQ(client.ReadLine(), "bye");
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(WaitUntil([&] { return server.Disconnects == 1; }));
  EXPECT_EQ(server.Created, 1);
  EXPECT_EQ(server.Connects, 1);
  EXPECT_EQ(server.Executes, 201);
  EXPECT_EQ(server.Exceptions, 0);
  // The disconnect hook runs before the context leaves the list.
  EXPECT_TRUE(WaitUntil([&] { return server.Contexts().Count() == 0; }));
}

TEST(PxCustomTCPServer, IdleConnectionWithoutExecuteDoesNotSpin) {
  TestServer server;
  server.SetActive(true);
  LineClient client("127.0.0.1", server.Port());
  ASSERT_TRUE(WaitUntil([&] { return server.Executes >= 1; }));
  // Input that nobody reads is dropped; it must not turn the wait into a busy loop either.
  client.SendLine("ignored");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LE(server.Executes.load(), 5);
  client.Close();
  EXPECT_TRUE(WaitUntil([&] { return server.Disconnects == 1; }));
  EXPECT_EQ(server.Exceptions, 0);  // a graceful close is no failure
}

namespace {
class CountedContext : public TPxServerContext {
 public:
  CountedContext(TPxTCPConnection* connection, TPxYarn* yarn, TPxContextList* list)
      : TPxServerContext(connection, yarn, list) {
    ++Live;
  }
  ~CountedContext() override { --Live; }
  static inline std::atomic<int> Live{0};
  int Lines = 0;
};
}  // namespace

TEST(PxCustomTCPServer, ConcurrentClientsGetSeparateContextsOfContextClass) {
  TestServer server;
  server.SetContextClass(PxContextClassOf<CountedContext>());
  std::mutex lock;
  std::set<TPxContext*> seen;
  std::set<std::uint16_t> peerPorts;
  server.Execute = [&](TPxContext* context) {
    auto* counted = dynamic_cast<CountedContext*>(context);
    if (counted == nullptr) throw EPxException("wrong context class");
    {
      std::lock_guard guard(lock);
      seen.insert(context);
      peerPorts.insert(context->Binding()->PeerPort());
    }
    ++counted->Lines;
    std::string line = context->Connection()->IOHandler()->ReadLn();
    context->Connection()->IOHandler()->WriteLn(line + " " + std::to_string(counted->Lines));
    return true;
  };
  server.SetActive(true);
  constexpr int Clients = 20;
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < Clients; ++i) {
    clients.push_back(std::make_unique<LineClient>("127.0.0.1", server.Port()));
  }
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < Clients; ++i) clients[i]->SendLine("c" + std::to_string(i));
    for (int i = 0; i < Clients; ++i) {
      EXPECT_EQ(clients[i]->ReadLine(), "c" + std::to_string(i) + " " + std::to_string(round));
    }
  }
  EXPECT_EQ(server.Created, Clients);
  EXPECT_EQ(server.Contexts().Count(), Clients);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(Clients));
    EXPECT_EQ(peerPorts.size(), static_cast<std::size_t>(Clients));
  }
  EXPECT_EQ(CountedContext::Live, Clients);
  server.SetActive(false);
  EXPECT_EQ(CountedContext::Live, 0);
}

TEST(PxCustomTCPServer, ExceptionIsReportedOnceAndClosesOnlyItsConnection) {
  TestServer server;
  server.Execute = EchoLine;
  server.SetActive(true);
  LineClient failing("127.0.0.1", server.Port());
  LineClient other("127.0.0.1", server.Port());
  LineClient leaving("127.0.0.1", server.Port());
  other.SendLine("before");
  EXPECT_EQ(other.ReadLine(), "before");
  failing.SendLine("boom");
  EXPECT_TRUE(failing.WaitClosed());
  leaving.Close();  // a graceful close: no report
  EXPECT_TRUE(WaitUntil([&] { return server.Disconnects == 2; }));
  other.SendLine("after");
  EXPECT_EQ(other.ReadLine(), "after");
  EXPECT_EQ(server.Exceptions, 1);
  std::lock_guard guard(server.Lock);
  ASSERT_EQ(server.ExceptionTexts.size(), 1u);
  EXPECT_EQ(server.ExceptionTexts[0], "boom raised");
}

TEST(PxCustomTCPServer, ShutdownWakesBlockedConnectionsAndLeavesNoThread) {
  int threadsBefore = PxTest::ThreadCount();
  constexpr int Clients = 50;
  std::vector<std::unique_ptr<LineClient>> clients;
  {
    TestServer server;
    server.Execute = EchoLine;  // every connection blocks in ReadLn
    server.SetContextClass(PxContextClassOf<CountedContext>());
    server.SetActive(true);
    for (int i = 0; i < Clients; ++i) {
      clients.push_back(std::make_unique<LineClient>("127.0.0.1", server.Port()));
    }
    ASSERT_TRUE(WaitUntil([&] { return server.Executes == Clients; }));
    EXPECT_GE(PxTest::ThreadCount(), threadsBefore + Clients);
    auto start = std::chrono::steady_clock::now();
    server.SetActive(false);
    auto took = std::chrono::steady_clock::now() - start;
    // Generous bound: the stop must not wait for a read time-out (there is none here).
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.Terminates, Clients);
    EXPECT_EQ(server.Disconnects, Clients);
    EXPECT_EQ(server.Exceptions, 0);  // errors caused by the stop are not reported
    EXPECT_EQ(server.Contexts().Count(), 0);
    EXPECT_EQ(CountedContext::Live, 0);
    EXPECT_EQ(PxTest::ThreadCount(), threadsBefore);
  }
  for (auto& client : clients) EXPECT_TRUE(client->WaitClosed(1000));
}

TEST(PxCustomTCPServer, ConnectionsInARowReuseTheirThreadAndStopJoinsIt) {
  // Short connections one after another, among them some that end with an exception: the thread
  // of an ended connection takes the next one, and a stop ends and joins every such thread.
  const int threadsBefore = PxTest::ThreadCount();
  std::set<pid_t> servingThreads;
  {
    TestServer server;
    server.Execute = [&](TPxContext* context) {
      {
        std::lock_guard guard(server.Lock);
        servingThreads.insert(static_cast<pid_t>(::gettid()));
      }
      return EchoLine(context);
    };
    server.SetActive(true);
    constexpr int Connections = 60;
    for (int i = 0; i < Connections; ++i) {
      LineClient client("127.0.0.1", server.Port());
      if (i % 3 == 1) {
        ASSERT_TRUE(client.SendLine("boom"));  // the connection ends with an exception
      } else {
        ASSERT_TRUE(client.SendLine("line " + std::to_string(i)));
        ASSERT_EQ(client.ReadLine(), "line " + std::to_string(i));
        ASSERT_TRUE(client.SendLine("bye"));
        ASSERT_EQ(client.ReadLine(), "bye");
      }
      ASSERT_TRUE(client.WaitClosed());
      ASSERT_TRUE(WaitUntil([&] { return server.Disconnects == i + 1; }));
    }
    EXPECT_EQ(server.Exceptions, Connections / 3);
    {
      std::lock_guard guard(server.Lock);
      // Each connection began after the one before had ended: its thread serves the next ones
      // (a new thread comes only when a connection arrives before the last one's thread is
      // ready again).
      EXPECT_LT(servingThreads.size(), static_cast<std::size_t>(Connections / 4));
    }
    server.SetActive(false);
    EXPECT_EQ(PxTest::ThreadCount(), threadsBefore);
  }
}

TEST(PxCustomTCPServer, BurstsOfConnectionsOnBothBindingsAreAllServedByReusedThreads) {
  // Threads whose connection ended wait for the next one on every listening socket at once; a
  // burst of connections from several clients, over IPv4 and IPv6, must each be taken by exactly
  // one of them (or by a listener when none waits), none left waiting, and a stop ends them all.
  const int threadsBefore = PxTest::ThreadCount();
  std::set<pid_t> servingThreads;
  {
    TestServer server;
    server.Bindings().Clear();
    server.SetDefaultPort(0);
    server.Execute = [&](TPxContext* context) {
      {
        std::lock_guard guard(server.Lock);
        servingThreads.insert(static_cast<pid_t>(::gettid()));
      }
      return EchoLine(context);
    };
    server.SetActive(true);
    ASSERT_EQ(server.Bindings().Count(), 2);
    const std::uint16_t port = server.Bindings()[0].Port();
    constexpr int Clients = 4, Rounds = 3, PerRound = 10;
    std::atomic<int> answered{0};
    for (int round = 0; round < Rounds; ++round) {
      std::vector<std::thread> clients;
      for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&, c] {
          for (int i = 0; i < PerRound; ++i) {
            LineClient client((c + i) % 2 == 0 ? "127.0.0.1" : "::1", port);
            const std::string line = "c" + std::to_string(c) + "-" + std::to_string(i);
            if (!client.SendLine(line) || client.ReadLine() != line) continue;
            if (client.SendLine("bye") && client.ReadLine() == "bye" && client.WaitClosed())
              ++answered;
          }
        });
      }
      for (auto& thread : clients) thread.join();
    }
    EXPECT_EQ(answered, Clients * Rounds * PerRound);
    EXPECT_TRUE(WaitUntil([&] { return server.Disconnects == Clients * Rounds * PerRound; }));
    EXPECT_EQ(server.Exceptions, 0);
    {
      std::lock_guard guard(server.Lock);
      // At most a few connections at a time: their threads serve the later ones.
      EXPECT_LT(servingThreads.size(), static_cast<std::size_t>(Clients * Rounds * PerRound / 4));
    }
    server.SetActive(false);
    EXPECT_EQ(server.Contexts().Count(), 0);
    EXPECT_EQ(PxTest::ThreadCount(), threadsBefore);
  }
}

TEST(PxCustomTCPServer, RestartsAfterShutdown) {
  TestServer server;
  server.Execute = EchoLine;
  for (int round = 0; round < 3; ++round) {
    server.SetActive(true);
    LineClient client("127.0.0.1", server.Port());
    client.SendLine("round " + std::to_string(round));
    EXPECT_EQ(client.ReadLine(), "round " + std::to_string(round));
    server.SetActive(false);
    EXPECT_TRUE(client.WaitClosed());
  }
}

TEST(PxCustomTCPServer, DefaultBindingsServeIPv4AndIPv6OnOnePort) {
  TestServer server;
  server.Bindings().Clear();
  server.Execute = EchoLine;
  server.SetDefaultPort(0);
  server.SetActive(true);
  ASSERT_EQ(server.Bindings().Count(), 2);
  std::uint16_t port = server.Bindings()[0].Port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(server.Bindings()[1].Port(), port);
  LineClient v4("127.0.0.1", port);
  LineClient v6("::1", port);
  ASSERT_TRUE(v4.IsOpen());
  ASSERT_TRUE(v6.IsOpen()) << "no IPv6 loopback on this host";
  v4.SendLine("four");
  v6.SendLine("six");
  EXPECT_EQ(v4.ReadLine(), "four");
  EXPECT_EQ(v6.ReadLine(), "six");
}

// The accepted connection's addresses, on a listener bound to one address (whose own address is
// the connection's) and on a wildcard one (which must report the address the client reached).
TEST(PxCustomTCPServer, BindingReportsPeerAndLocalAddress) {
  struct Case {
    const char* Listen;
    TPxIPVersion Version;
    const char* Reach;
  };
  for (const Case& c : {Case{"127.0.0.1", TPxIPVersion::Id_IPv4, "127.0.0.1"},
                        Case{"0.0.0.0", TPxIPVersion::Id_IPv4, "127.0.0.1"},
                        Case{"::1", TPxIPVersion::Id_IPv6, "::1"},
                        Case{"::", TPxIPVersion::Id_IPv6, "::1"}}) {
    SCOPED_TRACE(c.Listen);
    TestServer server;
    server.Bindings()[0].SetIP(c.Listen);
    server.Bindings()[0].SetIPVersion(c.Version);
    std::mutex lock;
    std::string peerIP, localIP;
    std::uint16_t peerPort = 0, localPort = 0;
    server.Execute = [&](TPxContext* context) {
      TPxSocketHandle* binding = context->Binding();
      {
        std::lock_guard guard(lock);
        peerIP = binding->PeerIP();
        peerPort = binding->PeerPort();
        localIP = binding->IP();
        localPort = binding->Port();
      }
      context->Connection()->IOHandler()->WriteLn("ok");
      context->Connection()->Disconnect(false);
      return false;
    };
    server.SetActive(true);
    LineClient client(c.Reach, server.Port());
    ASSERT_TRUE(client.IsOpen());
    sockaddr_storage own{};
    socklen_t length = sizeof own;
    ::getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&own), &length);
    const std::uint16_t ownPort =
        own.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&own)->sin6_port)
                                  : ntohs(reinterpret_cast<sockaddr_in*>(&own)->sin_port);
    EXPECT_EQ(client.ReadLine(), "ok");
    std::lock_guard guard(lock);
    EXPECT_EQ(peerIP, c.Reach);
    EXPECT_EQ(peerPort, ownPort);
    EXPECT_EQ(localIP, c.Reach);
    EXPECT_EQ(localPort, server.Port());
  }
}

namespace {
// Counts the connections it was asked for and the bytes their intercepts saw.
class CountingServerIntercept : public TPxServerIntercept {
 public:
  std::unique_ptr<TPxConnectionIntercept> Accept(TPxTCPConnection* /*connection*/) override {
    ++Accepted;
    auto intercept = std::make_unique<TPxConnectionIntercept>();
    intercept->OnReceive = [this](TPxConnectionIntercept*, TPxBytes& data) {
      Received += static_cast<int>(data.size());
    };
    return intercept;
  }
  void Init() override { ++Inits; }
  std::atomic<int> Accepted{0}, Received{0}, Inits{0};
};
}  // namespace

TEST(PxCustomTCPServer, ServerInterceptGivesEachConnectionItsIntercept) {
  CountingServerIntercept intercept;
  TestServer server;
  server.SetIntercept(&intercept);
  server.Execute = EchoLine;
  server.SetActive(true);
  LineClient first("127.0.0.1", server.Port());
  LineClient second("127.0.0.1", server.Port());
  first.SendLine("12345");  // 7 bytes
  second.SendLine("123");   // 5 bytes
  EXPECT_EQ(first.ReadLine(), "12345");
  EXPECT_EQ(second.ReadLine(), "123");
  EXPECT_EQ(intercept.Accepted, 2);
  EXPECT_EQ(intercept.Received, 12);
  EXPECT_EQ(intercept.Inits, 0);  // the server never runs Init itself
}

namespace {
// A server intercept that gives each connection a log base writing whole records into one list.
class RecordingServerIntercept : public TPxServerIntercept {
 public:
  class Logger : public TPxLogBase {
   public:
    explicit Logger(RecordingServerIntercept* owner) : FOwner(owner) {
      SetLogTime(false);
      SetActive(true);
    }

   protected:
    void LogStatus(const std::string& text) override {
      FOwner->Record(GetConnectionID() + " Stat " + text);
    }
    void LogReceivedData(const std::string&, const std::string& data) override {
      FOwner->Record(GetConnectionID() + " Recv " + data);
    }
    void LogSentData(const std::string&, const std::string& data) override {
      FOwner->Record(GetConnectionID() + " Sent " + data);
    }
    std::string GetConnectionID() override {
      auto* connection = dynamic_cast<TPxTCPConnection*>(Connection());
      if (connection == nullptr || connection->Socket() == nullptr) return "0.0.0.0:0";
      TPxSocketHandle* binding = connection->Socket()->Binding();
      return binding->PeerIP() + ":" + std::to_string(binding->PeerPort());
    }

   private:
    RecordingServerIntercept* FOwner;
  };

  std::unique_ptr<TPxConnectionIntercept> Accept(TPxTCPConnection*) override {
    return std::make_unique<Logger>(this);
  }
  void Record(const std::string& text) {
    std::lock_guard guard(Lock);
    Records.push_back(text);
  }
  std::mutex Lock;
  std::vector<std::string> Records;
};
}  // namespace

TEST(PxCustomTCPServer, LogBaseRecordsOfConcurrentConnectionsComeOutWhole) {
  RecordingServerIntercept intercept;
  TestServer server;
  server.SetIntercept(&intercept);
  server.Execute = EchoLine;
  server.SetActive(true);
  constexpr int Lines = 200;
  std::vector<std::string> ids(2);
  std::vector<std::thread> clients;
  for (int c = 0; c < 2; ++c) {
    clients.emplace_back([&, c] {
      LineClient client("127.0.0.1", server.Port());
      sockaddr_in own{};
      socklen_t length = sizeof own;
      ::getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&own), &length);
      ids[c] = "127.0.0.1:" + std::to_string(ntohs(own.sin_port));
      for (int i = 0; i < Lines; ++i) {
        std::string line = "c" + std::to_string(c) + "-" + std::to_string(i);
        client.SendLine(line);
        if (client.ReadLine() != line) return;
      }
    });
  }
  for (auto& thread : clients) thread.join();
  ASSERT_TRUE(WaitUntil([&] { return server.Disconnects == 2; }));
  server.SetActive(false);

  // Each connection's records, joined, are exactly its own dialogue in order.
  std::lock_guard guard(intercept.Lock);
  for (int c = 0; c < 2; ++c) {
    std::string received, sent, expected;
    int statuses = 0;
    for (const std::string& record : intercept.Records) {
      if (record.rfind(ids[c] + " ", 0) != 0) continue;
      std::string rest = record.substr(ids[c].size() + 1);
      if (rest.rfind("Recv ", 0) == 0) received += rest.substr(5);
      if (rest.rfind("Sent ", 0) == 0) sent += rest.substr(5);
      if (rest.rfind("Stat ", 0) == 0) ++statuses;
    }
    for (int i = 0; i < Lines; ++i)
      expected += "c" + std::to_string(c) + "-" + std::to_string(i) + "<CR><LF>";
    EXPECT_EQ(received, expected) << ids[c];
    EXPECT_EQ(sent, expected) << ids[c];
    EXPECT_GE(statuses, 1);
  }
}

namespace {

// A line echo server whose connections wait for their next line in the server's idle set: each
// answer is the line and the thread that served it; "bye" ends the connection.
class ParkingServer : public TestServer {
 public:
  explicit ParkingServer(int idleTimeoutMs = 0) : FIdleTimeout(idleTimeoutMs) {
    SetParksIdleConnections(true);
  }
  ~ParkingServer() override { StopOnDestroy(); }
  std::atomic<int> Parks{0};
  /// How long a turn goes on after its last answer before the connection goes idle.
  std::atomic<int> LingerMs{0};
  /// Whether the turns say they look for their next line themselves (see ParkUntilInput).
  std::atomic<bool> LooksFirst{false};

 protected:
  bool DoExecute(TPxContext* context) override {
    ++Executes;
    TPxIOHandler* io = context->Connection()->IOHandler();
    for (;;) {
      std::string line = io->ReadLn();
      if (line == "bye") {
        io->WriteLn("bye");
        context->Connection()->Disconnect(false);
        return false;
      }
      io->WriteLn(line + " " + std::to_string(::gettid()));
      if (!io->InputBufferIsEmpty()) continue;  // a line already here is served at once
      if (LingerMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(LingerMs));
      if (ParkUntilInput(context, FIdleTimeout, LooksFirst)) {
        ++Parks;
        return true;
      }
    }
  }

 private:
  int FIdleTimeout;
};

// The line the parking server answered, without the thread that served it.
std::string LineOf(const std::string& answer) { return answer.substr(0, answer.rfind(' ')); }

}  // namespace

TEST(PxCustomTCPServer, IdleConnectionsHoldNoThreadAndAreServedAgainAfterAWait) {
  const int threadsBefore = PxTest::ThreadCount();
  ParkingServer server;
  server.SetContextClass(PxContextClassOf<CountedContext>());
  server.SetActive(true);
  constexpr int Clients = 60;
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < Clients; ++i) {
    clients.push_back(std::make_unique<LineClient>("127.0.0.1", server.Port()));
    ASSERT_TRUE(clients[i]->SendLine("first " + std::to_string(i)));
    ASSERT_EQ(LineOf(clients[i]->ReadLine()), "first " + std::to_string(i));
  }
  ASSERT_TRUE(WaitUntil([&] { return server.Parks == Clients; }));
  // Every connection waits without a thread of its own; a few threads wait for all of them.
  EXPECT_LT(PxTest::ThreadCount(), threadsBefore + Clients / 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = Clients - 1; i >= 0; --i) {
    ASSERT_TRUE(clients[i]->SendLine("again " + std::to_string(i)));
    ASSERT_EQ(LineOf(clients[i]->ReadLine()), "again " + std::to_string(i));
  }
  // Each turn runs on the connection's one context: no context was made again.
  EXPECT_EQ(server.Created, Clients);
  EXPECT_EQ(server.Connects, Clients);
  EXPECT_EQ(CountedContext::Live, Clients);
  EXPECT_EQ(server.Contexts().Count(), Clients);
  EXPECT_EQ(server.Exceptions, 0);
  clients.front()->SendLine("bye");
  EXPECT_EQ(clients.front()->ReadLine(), "bye");
  EXPECT_TRUE(clients.front()->WaitClosed());
  EXPECT_TRUE(WaitUntil([&] { return server.Disconnects == 1; }));
}

TEST(PxCustomTCPServer, PipelinedLinesAlreadyBufferedAreServedWithoutParking) {
  ParkingServer server;
  server.SetActive(true);
  LineClient client("127.0.0.1", server.Port());
  // Both lines arrive in one segment: the second is in the handler's buffer, not in the
  // socket, once the first is answered. Parked, it would wait for input that never comes.
  ASSERT_TRUE(client.Send("one\r\ntwo\r\nthree\r\n"));
  EXPECT_EQ(LineOf(client.ReadLine(2000)), "one");
  EXPECT_EQ(LineOf(client.ReadLine(2000)), "two");
  EXPECT_EQ(LineOf(client.ReadLine(2000)), "three");
  ASSERT_TRUE(WaitUntil([&] { return server.Parks == 1; }));
  ASSERT_TRUE(client.SendLine("four"));
  EXPECT_EQ(LineOf(client.ReadLine(2000)), "four");
  EXPECT_TRUE(WaitUntil([&] { return server.Parks == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.Parks, 2);
}

TEST(PxCustomTCPServer, InputThatComesWhileATurnEndsOrStillWaitsInTheSocketIsServed) {
  // Sockets watched for one report per wait (turns that look first, or few connections), and
  // for their whole life (many connections for the processors: a crowd of idle ones).
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
  for (const bool forLife : {false, true}) {
    SCOPED_TRACE(forLife ? "watched for life" : "watched per wait");
    ParkingServer server;
    server.LooksFirst = !forLife;
    server.SetActive(true);
    std::vector<std::unique_ptr<LineClient>> crowd;
    for (int i = 0; forLife && i <= 2 * CPU_COUNT(&cpus); ++i) {
      crowd.push_back(std::make_unique<LineClient>("127.0.0.1", server.Port()));
      ASSERT_TRUE(crowd.back()->SendLine("idle"));
      ASSERT_EQ(LineOf(crowd.back()->ReadLine(2000)), "idle");
    }
    const int parks = static_cast<int>(crowd.size());
    ASSERT_TRUE(WaitUntil([&] { return server.Parks == parks; }));
    // Two connections in turns at once: two threads, which then wait for reports.
    server.LingerMs = 150;
    LineClient filling("127.0.0.1", server.Port());
    LineClient client("127.0.0.1", server.Port());
    ASSERT_TRUE(filling.SendLine("hi"));
    ASSERT_TRUE(client.SendLine("hi"));
    EXPECT_EQ(LineOf(filling.ReadLine(2000)), "hi");
    EXPECT_EQ(LineOf(client.ReadLine(2000)), "hi");
    ASSERT_TRUE(WaitUntil([&] { return server.Parks == parks + 2; }));
    // A line that arrives after the turn read its last one, while the turn still runs: it is
    // reported to the other thread then, and must lead to a turn of its own.
    ASSERT_TRUE(client.SendLine("one"));
    EXPECT_EQ(LineOf(client.ReadLine(2000)), "one");
    ASSERT_TRUE(client.SendLine("two"));
    EXPECT_EQ(LineOf(client.ReadLine(2000)), "two");
    ASSERT_TRUE(WaitUntil([&] { return server.Parks == parks + 4; }));
    // A read that fills its buffer exactly at the end of a line: the next line is still in the
    // socket, which reports no new arrival for it.
    server.LingerMs = 0;
    const std::string line(4094, 'x');
    ASSERT_TRUE(filling.Send(line + "\r\nthree\r\n"));
    EXPECT_EQ(LineOf(filling.ReadLine(2000)), line);
    EXPECT_EQ(LineOf(filling.ReadLine(2000)), "three");
    // Both still served after their waits, and the crowd too.
    ASSERT_TRUE(client.SendLine("four"));
    EXPECT_EQ(LineOf(client.ReadLine(2000)), "four");
    ASSERT_TRUE(filling.SendLine("five"));
    EXPECT_EQ(LineOf(filling.ReadLine(2000)), "five");
    for (auto& idle : crowd) {
      ASSERT_TRUE(idle->SendLine("again"));
      EXPECT_EQ(LineOf(idle->ReadLine(2000)), "again");
    }
    EXPECT_EQ(server.Exceptions, 0);
  }
}

TEST(PxCustomTCPServer, IdleConnectionPastItsTimeOutEndsWithDisconnect) {
  ParkingServer server(300);
  server.SetActive(true);
  LineClient silent("127.0.0.1", server.Port());
  LineClient talking("127.0.0.1", server.Port());
  ASSERT_TRUE(silent.SendLine("hello"));
  ASSERT_EQ(LineOf(silent.ReadLine()), "hello");
  const auto start = std::chrono::steady_clock::now();
  // A connection that speaks within the time-out each time is kept: each wait has its own.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(talking.SendLine("line " + std::to_string(i)));
    ASSERT_EQ(LineOf(talking.ReadLine()), "line " + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(silent.WaitClosed(3000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_TRUE(WaitUntil([&] { return server.Disconnects == 1; }));
  EXPECT_EQ(server.Exceptions, 0);
  ASSERT_TRUE(talking.SendLine("still here"));
  EXPECT_EQ(LineOf(talking.ReadLine()), "still here");
  EXPECT_TRUE(talking.WaitClosed(3000));
  EXPECT_TRUE(WaitUntil([&] { return server.Disconnects == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return server.Contexts().Count() == 0; }));
}

TEST(PxCustomTCPServer, StopWithManyIdleConnectionsEndsEachAndJoinsEveryThread) {
  const int threadsBefore = PxTest::ThreadCount();
  constexpr int Clients = 200;
  std::vector<std::unique_ptr<LineClient>> clients;
  {
    ParkingServer server;
    server.SetContextClass(PxContextClassOf<CountedContext>());
    server.SetActive(true);
    for (int i = 0; i < Clients; ++i) {
      clients.push_back(std::make_unique<LineClient>("127.0.0.1", server.Port()));
      ASSERT_TRUE(clients[i]->SendLine("x"));
    }
    for (auto& client : clients) ASSERT_EQ(LineOf(client->ReadLine()), "x");
    ASSERT_TRUE(WaitUntil([&] { return server.Parks == Clients; }));
    // One connection is in a turn, blocked in its read, when the stop comes.
    LineClient busy("127.0.0.1", server.Port());
    ASSERT_TRUE(busy.Send("par"));
    ASSERT_TRUE(WaitUntil([&] { return server.Executes == Clients + 1; }));
    const auto start = std::chrono::steady_clock::now();
    server.SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(server.Disconnects, Clients + 1);
    EXPECT_EQ(server.Exceptions, 0);
    EXPECT_EQ(server.Contexts().Count(), 0);
    EXPECT_EQ(CountedContext::Live, 0);
    EXPECT_EQ(PxTest::ThreadCount(), threadsBefore);
    EXPECT_TRUE(busy.WaitClosed(1000));
  }
  for (auto& client : clients) EXPECT_TRUE(client->WaitClosed(1000));
}

TEST(PxCustomTCPServer, ManyClientThreadsTalkingAndPausingAreAllAnswered) {
  ParkingServer server(10000);
  server.SetActive(true);
  constexpr int Clients = 24, Exchanges = 150;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < Clients; ++c) {
    threads.emplace_back([&, c] {
      LineClient client("127.0.0.1", server.Port());
      for (int i = 0; i < Exchanges; ++i) {
        const std::string line = std::to_string(c) + "-" + std::to_string(i);
        // Now and then two lines at once, now and then a pause that parks the connection.
        if (i % 7 == 3) {
          if (!client.SendLine(line + "a") || LineOf(client.ReadLine()) != line + "a") return;
        }
        if (!client.SendLine(line) || LineOf(client.ReadLine()) != line) return;
        if (i % 11 == 5) std::this_thread::sleep_for(std::chrono::milliseconds(2 + c % 3));
        ++answered;
      }
      if (client.SendLine("bye") && client.ReadLine() == "bye") client.WaitClosed();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered, Clients * Exchanges);
  EXPECT_TRUE(WaitUntil([&] { return server.Disconnects == Clients; }));
  EXPECT_EQ(server.Exceptions, 0);
  EXPECT_TRUE(WaitUntil([&] { return server.Contexts().Count() == 0; }));
}

TEST(PxCustomTCPServer, BurstsOfNewConnectionsToAParkingServerAreAllTakenAtOnce) {
  // Connections queued together on the listening socket are each taken while nothing else
  // arrives after them, by the threads waiting on the idle set; with a limit on connections, the
  // ones past it are closed, none is left in the queue, and a new one is served once there is room.
  ParkingServer server(10000);
  server.SetActive(true);
  constexpr int Rounds = 6, Burst = 40;
  for (int round = 0; round < Rounds; ++round) {
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < Burst; ++i) {
      clients.push_back(std::make_unique<LineClient>("127.0.0.1", server.Port()));
      ASSERT_TRUE(clients[i]->SendLine("n" + std::to_string(i)));
    }
    for (int i = 0; i < Burst; ++i)
      ASSERT_EQ(LineOf(clients[i]->ReadLine(3000)), "n" + std::to_string(i)) << round;
    for (auto& client : clients) ASSERT_TRUE(client->SendLine("bye"));
    for (auto& client : clients) EXPECT_TRUE(client->WaitClosed(3000));
  }
  // A connection leaves the context list before the server stops counting it against the limit.
  EXPECT_TRUE(WaitUntil(
      [&] { return server.Contexts().Count() == 0 && server.ConnectionCount() == 0; }));

  constexpr int Limit = 4;
  server.SetMaxConnections(Limit);
  std::vector<std::unique_ptr<LineClient>> held;
  for (int i = 0; i < Limit; ++i) {
    held.push_back(std::make_unique<LineClient>("127.0.0.1", server.Port()));
    ASSERT_TRUE(held[i]->SendLine("held"));
    ASSERT_EQ(LineOf(held[i]->ReadLine(3000)), "held");
  }
  std::vector<std::unique_ptr<LineClient>> refused;
  for (int i = 0; i < 2 * Limit; ++i)
    refused.push_back(std::make_unique<LineClient>("127.0.0.1", server.Port()));
  for (auto& client : refused) EXPECT_TRUE(client->WaitClosed(3000));
  ASSERT_TRUE(held[0]->SendLine("bye"));
  EXPECT_TRUE(held[0]->WaitClosed(3000));
  ASSERT_TRUE(WaitUntil([&] {
    return server.Contexts().Count() == Limit - 1 && server.ConnectionCount() == Limit - 1;
  }));
  LineClient late("127.0.0.1", server.Port());
  ASSERT_TRUE(late.SendLine("late"));
  EXPECT_EQ(LineOf(late.ReadLine(3000)), "late");
  EXPECT_EQ(server.Exceptions, 0);
}
