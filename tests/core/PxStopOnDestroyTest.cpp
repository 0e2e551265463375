// Stopping servers and threads from destructors, and the handler of ignored exceptions: a
// derived server's hooks still run when it is destroyed while serving, a hook's failure that the
// server goes on after reaches the installed handler, and debug builds catch a derived class
// that forgot to stop.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "PxLineClient.h"
#include "PxTestData.h"
#include "PxTestEchoServer.h"
#include "core/PxThread.h"
#include "system/PxException.h"

namespace Praxo {
namespace {

// Installs a handler that keeps what reaches it, and restores the previous one.
class TIgnoredLog {
 public:
  TIgnoredLog() {
    FPrevious = PxSetIgnoredExceptionHandler(
        [this](const std::exception_ptr& error, std::string_view where) {
          std::string text;
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            text = e.what();
          }
          std::lock_guard guard(FLock);
          FEntries.push_back(std::string(where) + ": " + text);
        });
  }
  ~TIgnoredLog() { PxSetIgnoredExceptionHandler(std::move(FPrevious)); }
  std::vector<std::string> Entries() {
    std::lock_guard guard(FLock);
    return FEntries;
  }

 private:
  TPxIgnoredExceptionHandler FPrevious;
  std::mutex FLock;
  std::vector<std::string> FEntries;
};

// Counts its disconnect hook, which the server runs for every live connection at stop.
class TCountingServer : public PxTest::EchoServer {
 public:
  explicit TCountingServer(std::atomic<int>& disconnects) : FDisconnects(disconnects) {}
  ~TCountingServer() override { StopOnDestroy(); }

 protected:
  void DoDisconnect(TPxContext* context) override {
    ++FDisconnects;
    PxTest::EchoServer::DoDisconnect(context);
  }

 private:
  std::atomic<int>& FDisconnects;
};

TEST(PxStopOnDestroy, ADerivedServerStillRunsItsHooksWhenDestroyedWhileServing) {
  std::atomic<int> disconnects{0};
  PxTest::LineClient client;
  {
    TCountingServer server(disconnects);
    server.SetActive(true);
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(client.SendLine("ping"));
    ASSERT_EQ(client.ReadLine(), "ping");
  }
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(client.WaitClosed());
}

TEST(PxIgnoredException, AFailingServerHookReachesTheInstalledHandler) {
  TIgnoredLog log;
  PxTest::EchoServer server;
  server.OnExecute = [](TPxContext*) { throw EPxException("execute failed"); };
  server.OnException = [](TPxContext*, const std::exception&) {
    throw EPxException("the exception event failed too");
  };
  server.SetActive(true);
  PxTest::LineClient client("127.0.0.1", server.Port());
  EXPECT_TRUE(client.WaitClosed());
  ASSERT_TRUE(PxTest::WaitUntil([&] { return !log.Entries().empty(); }));
  EXPECT_EQ(log.Entries(), std::vector<std::string>{
                               "TPxCustomTCPServer.OnException: the exception event failed too"});
}

TEST(PxIgnoredException, TheDefaultIgnoresAndAnEmptyHandlerRestoresIt) {
  int calls = 0;
  TPxIgnoredExceptionHandler previous =
      PxSetIgnoredExceptionHandler([&](const std::exception_ptr&, std::string_view) {
        ++calls;
        throw EPxException("a handler that raises is contained");
      });
  EXPECT_FALSE(previous);  // the default is no handler at all
  try {
    throw EPxException("ignored");
  } catch (...) {
    PxIgnoreException("test");
  }
  EXPECT_EQ(calls, 1);
  PxSetIgnoredExceptionHandler(nullptr);
  try {
    throw EPxException("ignored");
  } catch (...) {
    PxIgnoreException("test");
  }
  EXPECT_EQ(calls, 1);
}

#ifndef NDEBUG
// Forgets to stop: the base destructor would run while its connection threads still use it.
class TForgetfulServer : public PxTest::EchoServer {
 public:
  ~TForgetfulServer() override {}
};

class TForgetfulThread : public TPxThread {
 public:
  TForgetfulThread() : TPxThread(true) {}

 protected:
  void Run() override { SleepFor(10); }
};

TEST(PxStopOnDestroyDeathTest, DebugBuildsCatchADerivedClassThatDoesNotStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TForgetfulServer server;
        server.SetActive(true);
      },
      "TForgetfulServer.*must call StopOnDestroy");
  EXPECT_DEATH(
      {
        TForgetfulThread thread;
        thread.Start();
      },
      "TForgetfulThread.*must call StopOnDestroy");
}
#endif

}  // namespace
}  // namespace Praxo
