// The FTP server under load: many idle sessions, clients that send nothing or read nothing,
// sessions logging in and out while the server stops, and many transfers at once.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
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

class PxFTPServerLoad : public FTPServerFixture {
 protected:
  // A file of 16 MiB whose bytes differ from block to block.
  void WriteBigFile() {
    Big.resize(16u << 20);
    for (std::size_t i = 0; i < Big.size(); ++i)
      Big[i] = static_cast<char>((i * 31 + i / 4093) & 0xFF);
    PxTest::WriteFile(Root + "/big.bin", Big);
  }

  // A logged-in session that has asked for big.bin over a passive data connection; the data
  // socket, or -1.
  int StartRetr(RawClient& client, int receiveBuffer = 0) {
    client.Login(FTPUser, FTPPassword);
    if (client.Cmd("TYPE I").Code != 200) return -1;
    Reply pasv = client.Cmd("PASV");
    if (pasv.Code != 227) return -1;
    const int fd = ConnectFrom("", "127.0.0.1", PasvPort(pasv.Last()));
    if (fd < 0) return -1;
    if (receiveBuffer > 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    client.Line().SendLine("RETR big.bin");
    if (client.Read(20000).Code != 150) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Reads the data connection to its end: whether it carried exactly big.bin.
  bool ReceivesBigFile(int fd) {
    std::vector<char> buffer(256 * 1024);
    std::size_t at = 0;
    bool same = true;
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      const auto got = static_cast<std::size_t>(n);
      if (at + got > Big.size() || std::memcmp(buffer.data(), Big.data() + at, got) != 0)
        same = false;
      at += got;
    }
    ::close(fd);
    return same && at == Big.size();
  }

  std::string Big;
};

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

TEST_F(PxFTPServerLoad, TwoHundredThreadsFetchSixteenMiBEachAtOnce) {
  WriteBigFile();
  Start();
  std::atomic<int> exact{0}, done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 200; ++i) {
    threads.emplace_back([this, &exact, &done] {
      RawClient client("127.0.0.1", Port);
      const int fd = StartRetr(client);
      if (fd < 0) return;
      if (ReceivesBigFile(fd)) ++exact;
      if (client.Read(20000).Code == 226) ++done;
      client.Cmd("QUIT");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(exact.load(), 200);
  EXPECT_EQ(done.load(), 200);
}

TEST_F(PxFTPServerLoad, ThreadsThatNeverReadTheirDataAreDroppedAtTheTimeOutWhileOthersFetch) {
  WriteBigFile();
  Server.SetDataConnectionTimeout(1500);
  Start();
  // 100 sessions start a download and never read a byte of it.
  std::vector<std::unique_ptr<RawClient>> deaf;
  std::vector<int> deafData;
  for (int i = 0; i < 100; ++i) {
    deaf.push_back(Connect());
    const int fd = StartRetr(*deaf.back(), 4096);
    ASSERT_GE(fd, 0) << i;
    deafData.push_back(fd);
  }
  // Others download the whole file meanwhile.
  std::atomic<int> exact{0};
  std::vector<std::thread> others;
  for (int i = 0; i < 8; ++i) {
    others.emplace_back([this, &exact] {
      for (int round = 0; round < 2; ++round) {
        RawClient client("127.0.0.1", Port);
        const int fd = StartRetr(client);
        if (fd < 0) return;
        if (ReceivesBigFile(fd) && client.Read(20000).Code == 226) ++exact;
        client.Cmd("QUIT");
      }
    });
  }
  for (auto& thread : others) thread.join();
  EXPECT_EQ(exact.load(), 16);
  // Each stalled transfer ends with 426 once its data connection has made no progress for the
  // time-out; the session itself goes on.
  for (std::size_t i = 0; i < deaf.size(); ++i) {
    EXPECT_EQ(deaf[i]->Read(30000).Code, 426) << i;
    ::close(deafData[i]);
  }
  EXPECT_EQ(deaf.front()->Cmd("PWD").Code, 257);
}

TEST_F(PxFTPServerLoad, AStopDuringFiftyTransfersEndsEveryThread) {
  WriteBigFile();
  Start();
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<int> data;
  for (int i = 0; i < 50; ++i) {
    clients.push_back(Connect());
    const int fd = StartRetr(*clients.back(), 4096);
    ASSERT_GE(fd, 0) << i;
    data.push_back(fd);
  }
  // Half of them read slowly, half not at all: every transfer is under way when the server stops.
  std::atomic<bool> reading{true};
  std::vector<std::thread> readers;
  for (int i = 0; i < 25; ++i)
    readers.emplace_back([fd = data[i], &reading] {
      char buffer[4096];
      while (reading && ::recv(fd, buffer, sizeof buffer, 0) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto before = std::chrono::steady_clock::now();
  Server.SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  EXPECT_EQ(Server.Contexts().Count(), 0);
  reading = false;
  // Every data connection has been closed by the server.
  for (int fd : data) ::shutdown(fd, SHUT_RD);
  for (auto& reader : readers) reader.join();
  for (int fd : data) ::close(fd);
}
