// The SNTP client: time stamp conversions, answers checked before they count, chronyd as the
// server, and setting the clock through the library's seam (never the machine's clock).
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "Protocols/netservices/PxSNTP.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "PxTestEnv.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "core/PxSocketHandle.h"

using namespace Praxo;

namespace {

TDateTime UTC(int year, int month, int day, int hour, int min, int sec, int msec = 0) {
  return EncodeDateTime(year, month, day, hour, min, sec, msec);
}

// Exposes the time stamps of the last exchange.
class TestSNTP : public TPxSNTP {
 public:
  TDateTime Originate() const { return FOriginateTimestamp; }
  TDateTime Destination() const { return FDestinationTimestamp; }
};

// A datagram socket of the test that plays the server.
struct FakeServer {
  TPxSocketHandle Handle;
  FakeServer() {
    Handle.SetIP("127.0.0.1");
    Handle.AllocateSocket(SOCK_DGRAM);
    Handle.Bind();
  }
  // Waits for a request; its sender's port goes to clientPort.
  TNTPGram Receive(std::uint16_t& clientPort) {
    TPxBytes buffer(512);
    std::string ip;
    TPxIPVersion version;
    if (!Handle.Select(5000)) return {};
    buffer.resize(Handle.ReceiveFrom(buffer, ip, clientPort, version));
    return buffer.size() >= TNTPGram::Size ? TNTPGram::FromBytes(buffer) : TNTPGram{};
  }
  // A good answer to the request: stratum 2, server mode, times of now.
  static TNTPGram Answer(const TNTPGram& request) {
    TNTPGram answer;
    answer.Head1 = 0x1C;  // version 3, mode 4
    answer.Head2 = 2;
    answer.Org1 = request.Xmit1;
    answer.Org2 = request.Xmit2;
    TPxSNTP::DateTimeToNTP(Now(), answer.Rcv1, answer.Rcv2);
    answer.Xmit1 = answer.Rcv1;
    answer.Xmit2 = answer.Rcv2;
    return answer;
  }
  void Send(std::uint16_t port, const TPxBytes& data) {
    Handle.SendTo("127.0.0.1", port, data, TPxIPVersion::Id_IPv4);
  }
};

}  // namespace

TEST(NTPTimeStamps, ConversionsBothWaysAcrossThe2036Boundary) {
  PxTest::ScopedTimeZone zone("UTC");
  struct Case {
    TDateTime utc;
    std::uint32_t seconds, fraction;
  } cases[] = {
      {UTC(1900, 1, 1, 0, 0, 0), 0, 0},
      {UTC(1970, 1, 1, 0, 0, 0, 500), 2208988800u, 2147483648u},
      {UTC(1968, 1, 20, 3, 14, 8), 0x80000000u, 0},
      {UTC(2026, 12, 26, 12, 0, 0, 250), 4007275200u, 1073741824u},
      {UTC(2036, 2, 7, 6, 28, 15), 4294967295u, 0},
      {UTC(2036, 2, 7, 6, 28, 16), 0, 0},  // the next era begins
      {UTC(2036, 2, 7, 6, 28, 17, 750), 1, 3221225472u},
      {UTC(2100, 1, 1, 0, 0, 0), 2016466304u, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(DateTimeToStr(c.utc));
    std::uint32_t seconds = 1, fraction = 1;
    TPxSNTP::DateTimeToNTP(c.utc, seconds, fraction);
    EXPECT_EQ(seconds, c.seconds);
    EXPECT_EQ(fraction, c.fraction);
    if (c.utc < UTC(1968, 1, 20, 3, 14, 8)) continue;  // the eras read back from 1968 on
    EXPECT_NEAR(TPxSNTP::NTPToDateTime(c.seconds, c.fraction), c.utc, OneMillisecond / 10);
  }
  // Fractions become whole milliseconds.
  EXPECT_NEAR(TPxSNTP::NTPToDateTime(2208988800u, 4294967295u), UTC(1970, 1, 1, 0, 0, 0, 999),
              OneMillisecond / 10);
}

TEST(NTPTimeStamps, LocalTimesAreConvertedFromAndToUTC) {
  PxTest::ScopedTimeZone zone("Europe/Berlin");
  std::uint32_t seconds = 0, fraction = 0;
  TPxSNTP::DateTimeToNTP(UTC(1970, 1, 1, 1, 0, 0), seconds, fraction);  // 00:00 UTC
  EXPECT_EQ(seconds, 2208988800u);
  EXPECT_EQ(fraction, 0u);
  EXPECT_NEAR(TPxSNTP::NTPToDateTime(4007275200u, 0), UTC(2026, 12, 26, 13, 0, 0),
              OneMillisecond / 10);
}

TEST(SNTPClient, AnswersAreCheckedBeforeTheyCount) {
  PxTest::ScopedTimeZone zone("UTC");
  FakeServer server;
  TestSNTP sntp;
  sntp.SetHost("127.0.0.1");
  sntp.SetPort(server.Handle.Port());
  sntp.SetReceiveTimeout(300);
  FakeServer stranger;

  // Each answer is sent alone; none of them counts.
  struct Case {
    const char* what;
    std::function<void(TNTPGram&)> change;
    bool fromStranger;
    std::size_t length;
  } forged[] = {
      {"originate of another request", [](TNTPGram& a) { a.Org2 ^= 1; }, false, 48},
      {"client mode", [](TNTPGram& a) { a.Head1 = 0x1B; }, false, 48},
      {"symmetric mode", [](TNTPGram& a) { a.Head1 = 0x19; }, false, 48},
      {"another source", [](TNTPGram&) {}, true, 48},
      {"short", [](TNTPGram&) {}, false, 47},
      {"leap indicator 3", [](TNTPGram& a) { a.Head1 |= 0xC0; }, false, 48},
      {"no transmit time", [](TNTPGram& a) { a.Xmit1 = a.Xmit2 = 0; }, false, 48},
      {"no receive time", [](TNTPGram& a) { a.Rcv1 = a.Rcv2 = 0; }, false, 48},
      {"stratum 0", [](TNTPGram& a) { a.Head2 = 0; }, false, 48},
      {"stratum 16", [](TNTPGram& a) { a.Head2 = 16; }, false, 48},
  };
  for (const auto& c : forged) {
    SCOPED_TRACE(c.what);
    std::thread reply([&] {
      std::uint16_t clientPort = 0;
      TNTPGram answer = FakeServer::Answer(server.Receive(clientPort));
      c.change(answer);
      TPxBytes bytes = answer.ToBytes();
      bytes.resize(c.length);
      (c.fromStranger ? stranger : server).Send(clientPort, bytes);
    });
    EXPECT_EQ(sntp.GetDateTime(), 0);
    reply.join();
  }

  // Without the stratum check a stratum-0 answer counts; and a good answer after forged ones
  // is taken within the same wait.
  sntp.SetCheckStratum(false);
  sntp.SetReceiveTimeout(5000);
  TDateTime serverTime = 0;
  std::thread reply([&] {
    std::uint16_t clientPort = 0;
    TNTPGram request = server.Receive(clientPort);
    TNTPGram answer = FakeServer::Answer(request);
    TNTPGram stale = answer;
    stale.Org1 -= 1;
    server.Send(clientPort, stale.ToBytes());
    stranger.Send(clientPort, answer.ToBytes());
    answer.Head2 = 0;
    answer.Xmit1 += 3600;  // an hour ahead
    serverTime = TPxSNTP::NTPToDateTime(answer.Xmit1, answer.Xmit2);
    server.Send(clientPort, answer.ToBytes());
  });
  TDateTime got = sntp.GetDateTime();
  reply.join();
  EXPECT_NEAR(got, serverTime, OneMillisecond / 10);
  EXPECT_NEAR(sntp.AdjustmentTime() * SecsPerDay, 1800, 1);  // half the hour: T3 is ahead
  EXPECT_LE(sntp.Originate(), sntp.Destination());

  // Nothing listens: no answer at once.
  sntp.SetPort(PxTest::FreeLoopbackPort());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sntp.GetDateTime(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(SNTPClient, ChronydAsTheServer) {
  PxTest::TempDir dir;
  std::uint16_t port = PxTest::FreeLoopbackPort();
  std::string conf = dir.File("chrony.conf");
  PxTest::WriteFile(conf, "local stratum 10\nallow 127.0.0.1\nbindaddress 127.0.0.1\nport " +
                              std::to_string(port) + "\ncmdport 0\npidfile " +
                              dir.File("chronyd.pid") + "\n");
  // In the foreground, never touching the clock.
  PxTest::BackgroundProcess chronyd({"chronyd", "-d", "-x", "-L", "2", "-u", "root", "-f", conf});

  TPxSNTP sntp;
  sntp.SetHost("127.0.0.1");
  sntp.SetPort(port);
  sntp.SetReceiveTimeout(200);
  TDateTime got = 0;
  for (int i = 0; i < 50 && got == 0; ++i) {  // until it serves
    got = sntp.GetDateTime();
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(got, 0) << "chronyd gave no usable answer";
  sntp.SetReceiveTimeout(2000);
  for (int i = 0; i < 3; ++i) {
    TDateTime before = Now();
    got = sntp.GetDateTime();
    ASSERT_NE(got, 0);
    EXPECT_NEAR(got, before, 0.05 * OneSecond * 20);  // the same clock, read a moment later
    EXPECT_LT(std::fabs(sntp.AdjustmentTime()) * SecsPerDay, 0.05);
    EXPECT_GT(sntp.RoundTripDelay(), 0);
    EXPECT_LT(sntp.RoundTripDelay() * SecsPerDay, 0.05);
  }
  chronyd.Stop();
}

TEST(SNTPClient, SyncTimeSetsTheClockThroughTheSeamOnly) {
  FakeServer server;
  TPxSNTP sntp;
  sntp.SetHost("127.0.0.1");
  sntp.SetPort(server.Handle.Port());
  sntp.SetReceiveTimeout(2000);
  struct timespec set {};
  int calls = 0;
  int result = 0;
  PxGlobalProtocols::PxSetClockFunction([&](const struct timespec& utc) {
    set = utc;
    ++calls;
    return result;
  });
  auto serve = [&](int aheadSeconds) {
    return std::thread([&server, aheadSeconds] {
      std::uint16_t clientPort = 0;
      TNTPGram answer = FakeServer::Answer(server.Receive(clientPort));
      answer.Rcv1 += aheadSeconds;
      answer.Xmit1 += aheadSeconds;
      server.Send(clientPort, answer.ToBytes());
    });
  };
  std::thread reply = serve(120);
  bool synced = sntp.SyncTime();
  reply.join();
  EXPECT_TRUE(synced);
  ASSERT_EQ(calls, 1);
  // The clock is set two minutes ahead of now.
  EXPECT_NEAR(static_cast<double>(set.tv_sec) - static_cast<double>(::time(nullptr)), 120, 2);

  result = -1;  // refused, as without the right to set the clock
  reply = serve(0);
  synced = sntp.SyncTime();
  reply.join();
  EXPECT_FALSE(synced);
  EXPECT_EQ(calls, 2);

  sntp.SetReceiveTimeout(100);  // no answer: the clock is left alone
  EXPECT_FALSE(sntp.SyncTime());
  EXPECT_EQ(calls, 2);

  // A server that holds the request a second, stamping both times truthfully, agrees with the
  // local clock: the clock is set to what it reads when set, not a second behind.
  std::uint16_t unanswered = 0;
  server.Receive(unanswered);  // the request of the exchange above
  result = 0;
  sntp.SetReceiveTimeout(5000);
  struct timespec atSet {};
  PxGlobalProtocols::PxSetClockFunction([&](const struct timespec& utc) {
    clock_gettime(CLOCK_REALTIME, &atSet);
    set = utc;
    return 0;
  });
  reply = std::thread([&server] {
    std::uint16_t clientPort = 0;
    TNTPGram request = server.Receive(clientPort);
    TNTPGram answer = FakeServer::Answer(request);  // received now
    std::this_thread::sleep_for(std::chrono::seconds(1));
    TPxSNTP::DateTimeToNTP(Now(), answer.Xmit1, answer.Xmit2);  // sent a second later
    server.Send(clientPort, answer.ToBytes());
  });
  synced = sntp.SyncTime();
  reply.join();
  ASSERT_TRUE(synced);
  double setSeconds = static_cast<double>(set.tv_sec) + set.tv_nsec / 1e9;
  double nowSeconds = static_cast<double>(atSet.tv_sec) + atSet.tv_nsec / 1e9;
  EXPECT_NEAR(setSeconds - nowSeconds, 0, 0.05);
  PxGlobalProtocols::PxSetClockFunction({});
}
