// The FTP server under load: many idle sessions, clients that send nothing or read nothing, and
// sessions logging in and out while the server stops.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PxFTPServerFixture.h"
#include "PxTestData.h"

using namespace Praxo;
using namespace PxFTPTest;

namespace {

double CPUSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class PxFTPServerLoad : public FTPServerFixture {};

}  // namespace

TEST_F(PxFTPServerLoad, AThousandIdleSessionsCostNoCPU) {
  Start();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 1000; ++i) {
    clients.push_back(Connect());
    ASSERT_TRUE(clients.back()->IsOpen()) << i;
  }
  for (auto& client : clients) ASSERT_EQ(client->Read().Code, 220);
  ASSERT_TRUE(PxTest::WaitUntil([this] { return Server.Contexts().Count() == 1000; }));
  // Waiting sessions poll nothing: the process sleeps while they wait.
  const double before = CPUSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(CPUSeconds() - before, 0.5);
  auto late = Connect();
  late->Login();
  EXPECT_EQ(late->Cmd("PWD").Code, 257);
}

TEST_F(PxFTPServerLoad, SilentAndDeafClientsAreDroppedWhileOthersLogIn) {
  Server.SetIdleTimeout(1000);
  Start();
  std::vector<std::unique_ptr<RawClient>> silent, deaf;
  for (int i = 0; i < 150; ++i) silent.push_back(Connect());
  for (int i = 0; i < 150; ++i) {
    deaf.push_back(Connect());
    int small = 4096;
    ::setsockopt(deaf.back()->Line().Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  // The deaf ones ask for help again and again and never read the answers.
  std::string flood;
  for (int i = 0; i < 100; ++i) flood += "HELP\r\n";
  for (auto& client : deaf) client->Send(flood);
  std::atomic<int> served{0};
  std::vector<std::thread> others;
  for (int i = 0; i < 8; ++i) {
    others.emplace_back([this, &served] {
      for (int round = 0; round < 5; ++round) {
        RawClient client("127.0.0.1", Port);
        client.Read();
        client.Cmd("USER anonymous");
        if (client.Cmd("PASS a@b").Code == 230 && client.Cmd("PWD").Code == 257) ++served;
        client.Cmd("QUIT");
      }
    });
  }
  for (auto& thread : others) thread.join();
  EXPECT_EQ(served.load(), 40);
  // Within the time-out and a margin every one of the 300 is gone (the margin is wide: the deaf
  // ones have thousands of answers to make first).
  EXPECT_TRUE(PxTest::WaitUntil([this] { return Server.Contexts().Count() == 0; },
                                std::chrono::seconds(60)))
      << Server.Contexts().Count();
  EXPECT_EQ(silent.front()->Read().Code, 220);
  EXPECT_EQ(silent.front()->Read().Last(),
            "421 Service not available, closing control connection.");
}

TEST_F(PxFTPServerLoad, ThirtyTwoThreadsLogInAndOutDuringAStop) {
  Start();
  std::atomic<bool> stopping{false};
  std::atomic<int> logins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i) {
    threads.emplace_back([this, &stopping, &logins, i] {
      for (int round = 0; round < 200 && !stopping; ++round) {
        RawClient client("127.0.0.1", Port);
        if (!client.IsOpen()) break;
        client.Read();
        client.Cmd(i % 2 ? "USER anonymous" : std::string("USER ") + FTPUser);
        if (client.Cmd(i % 2 ? "PASS a@b" : std::string("PASS ") + FTPPassword).Code == 230)
          ++logins;
        client.Cmd("PWD");
        client.Cmd("QUIT");
      }
    });
  }
  ASSERT_TRUE(PxTest::WaitUntil([&logins] { return logins > 64; }, std::chrono::seconds(30)));
  Server.SetActive(false);
  stopping = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Server.Contexts().Count(), 0);
}
