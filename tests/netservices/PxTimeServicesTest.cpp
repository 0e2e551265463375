// The Time, UnixTime and DayTime clients and servers, over TCP and UDP, with rdate and Python's
// socket as peers.
#include <gtest/gtest.h>

#include <linux/if.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/netservices/PxDayTime.h"
#include "Protocols/netservices/PxDayTimeServer.h"
#include "Protocols/netservices/PxDayTimeUDP.h"
#include "Protocols/netservices/PxDayTimeUDPServer.h"
#include "Protocols/netservices/PxTime.h"
#include "Protocols/netservices/PxTimeServer.h"
#include "Protocols/netservices/PxTimeUDP.h"
#include "Protocols/netservices/PxTimeUDPServer.h"
#include "Protocols/netservices/PxUnixTime.h"
#include "Protocols/netservices/PxUnixTimeServer.h"
#include "Protocols/netservices/PxUnixTimeUDP.h"
#include "Protocols/netservices/PxUDPServicePorts.h"
#include "Protocols/netservices/PxUnixTimeUDPServer.h"
#include "PxLoopbackPeer.h"
#include "PxTestEnv.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "core/PxExceptionCore.h"

using namespace Praxo;

namespace {

// Starts a server (TCP or UDP) on 127.0.0.1 and a port the system picks; gives the port.
template <class TServer>
std::uint16_t StartOnLoopback(TServer& server) {
  // Port 0 lets the system choose, and the binding takes it from the default port, so the default
  // is set before the server goes active and the real port is read after.
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetIPVersion(TPxIPVersion::Id_IPv4);
  server.SetDefaultPort(0);
  server.SetActive(true);
  return server.Bindings()[0].Port();
}

// What rdate prints with -p ("Sat Dec 26 16:03:52 UTC 2026", run in UTC) as seconds since 1970.
std::int64_t RdateSeconds(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"rdate", "-p"};
  argv.insert(argv.end(), args.begin(), args.end());
  PxTest::ProcessResult result = PxTest::RunProcess(argv, {}, std::chrono::seconds(20));
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  // Zeroed because strptime fills just the fields it reads. "UTC" in the format is literal, so
  // output in another zone fails here.
  struct tm t {};
  if (!strptime(result.Out.c_str(), "%a %b %d %H:%M:%S UTC %Y", &t)) {
    ADD_FAILURE() << "rdate printed: " << result.Out;
    return 0;
  }
  return timegm(&t);
}

const char* const DayTimePattern =
    "(Sunday|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday), "
    "(January|February|March|April|May|June|July|August|September|October|November|December) "
    "[0-3][0-9], [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]";

}  // namespace

// From 1900 to 1970 there are 2208988800 seconds, 0x83AA7E80, so 10 seconds later the count is
// 0x83AA7E8A. Adding 2085978496 to that distance gives 2^32, which a 32-bit count holds as 0; one
// second more gives 1.
TEST(TimeServers, CountsOfSecondsSinceTheBaseDate) {
  // 1970-01-01 00:00:10 UTC.
  EXPECT_EQ(PxTime::DateTimeCardAt(PxTime::TimeBaseDate, 10), 0x83AA7E8Au);
  EXPECT_EQ(PxTime::DateTimeCardAt(PxTime::UnixTimeBaseDate, 10), 10u);
  EXPECT_EQ(PxTime::DateTimeCardAt(2.75, 10), 0x83AA7E8Au);  // only the date counts
  // 2036-02-07 06:28:16 UTC and after: the count starts again.
  EXPECT_EQ(PxTime::DateTimeCardAt(PxTime::TimeBaseDate, 2085978496 + 1), 1u);
  // CardToDateTime gives local time, so the zone is fixed for the expected dates below.
  PxTest::ScopedTimeZone zone("UTC");
  // A count of 0 stands for no answer and becomes the date 0, not a day in 1900.
  EXPECT_EQ(PxTime::CardToDateTime(PxTime::TimeBaseDate, 0, 0), 0);
  EXPECT_EQ(PxTime::CardToDateTime(PxTime::TimeBaseDate, 0x83AA7E8Au, 0),
            EncodeDateTime(1970, 1, 1, 0, 0, 10, 0));
  // Counts from 1900 after 2036-02-07 06:28:16 UTC read in the era that begins then.
  EXPECT_EQ(PxTime::CardToDateTime(PxTime::TimeBaseDate, 1, 0),
            EncodeDateTime(2036, 2, 7, 6, 28, 17, 0));
  // 0x80000000 has the top bit set and stays in the era of 1900, 61505152 seconds before 1970,
  // while the count 1 above goes to the next era.
  EXPECT_EQ(PxTime::CardToDateTime(PxTime::TimeBaseDate, 0x80000000u, 0),
            EncodeDateTime(1968, 1, 20, 3, 14, 8, 0));
  EXPECT_EQ(PxTime::CardToDateTime(PxTime::UnixTimeBaseDate, 1, 0),
            EncodeDateTime(1970, 1, 1, 0, 0, 1, 0));
  // Half the round trip in whole seconds: 2500 ms make 2 s.
  EXPECT_EQ(PxTime::CardToDateTime(PxTime::UnixTimeBaseDate, 10, 2500),
            EncodeDateTime(1970, 1, 1, 0, 0, 12, 0));
}

TEST(TimeServers, RdateReadsTheTimeServersOverTCPAndUDP) {
  // rdate inherits the zone of the test, and RdateSeconds accepts nothing but UTC.
  PxTest::ScopedTimeZone zone("UTC");
  TPxTimeServer tcp;
  TPxTimeUDPServer udp;
  std::string tcpPort = std::to_string(StartOnLoopback(tcp));
  std::string udpPort = std::to_string(StartOnLoopback(udp));
  std::int64_t viaTCP = RdateSeconds({"-o", tcpPort, "127.0.0.1"});
  // Both sides use the same clock; one second allows for a tick between the answer and this
  // reading.
  EXPECT_LE(std::llabs(viaTCP - static_cast<std::int64_t>(std::time(nullptr))), 1);
  std::int64_t viaUDP = RdateSeconds({"-u", "-o", udpPort, "127.0.0.1"});
  EXPECT_LE(std::llabs(viaUDP - static_cast<std::int64_t>(std::time(nullptr))), 1);
}

TEST(TimeServers, TheLibrarysClientsAndPythonReadBothBaseDates) {
  TPxTimeServer timeTCP;
  TPxTimeUDPServer timeUDP;
  TPxUnixTimeServer unixTCP;
  TPxUnixTimeUDPServer unixUDP;
  // Looked at before StartOnLoopback sets the default port to 0.
  EXPECT_EQ(timeTCP.DefaultPort(), 37);
  EXPECT_EQ(unixUDP.DefaultPort(), 519);
  std::uint16_t ports[] = {StartOnLoopback(timeTCP), StartOnLoopback(timeUDP),
                           StartOnLoopback(unixTCP), StartOnLoopback(unixUDP)};

  TPxTime time;
  TPxTimeUDP timeUdp;
  TPxUnixTime unixTime;
  TPxUnixTimeUDP unixTimeUdp;
  EXPECT_EQ(time.Port(), 37);
  EXPECT_EQ(time.Timeout(), 2500);
  EXPECT_EQ(unixTimeUdp.Port(), 519);
  time.SetHost("127.0.0.1");
  time.SetPort(ports[0]);
  timeUdp.SetHost("127.0.0.1");
  timeUdp.SetPort(ports[1]);
  unixTime.SetHost("127.0.0.1");
  unixTime.SetPort(ports[2]);
  unixTimeUdp.SetHost("127.0.0.1");
  unixTimeUdp.SetPort(ports[3]);
  // The protocol carries whole seconds, so an answer can lie almost a second behind Now() before
  // any transfer time is added.
  const TDateTime second = OneSecond * 1.5;
  EXPECT_NEAR(time.DateTime(), Now(), second);
  EXPECT_NEAR(timeUdp.DateTime(), Now(), second);
  EXPECT_NEAR(unixTime.DateTime(), Now(), second);
  EXPECT_NEAR(unixTimeUdp.DateTime(), Now(), second);
  EXPECT_LE(std::llabs(static_cast<std::int64_t>(unixTime.DateTimeCard()) - std::time(nullptr)),
            1);
  EXPECT_FALSE(time.Connected());

  // Python reads the four bytes in network order over both transports.
  PxTest::ProcessResult python = PxTest::RunPython(R"(
import socket, struct, sys, time
tcp, udp, base = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
c = socket.create_connection(('127.0.0.1', tcp), timeout=5)
data = b''
while True:
    more = c.recv(16)
    if not more: break
    data += more
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.settimeout(5)
u.sendto(b'', ('127.0.0.1', udp))
answer, _ = u.recvfrom(64)
now = int(time.time()) + base
for d in (data, answer):
    assert len(d) == 4, d
    assert abs(struct.unpack('!I', d)[0] - now) <= 1, d
print('ok')
)",
                                                   {std::to_string(ports[2]),
                                                    std::to_string(ports[3]), "0"});
  // The script reads TCP until the server closes, so "ok" needs exactly four bytes and then a
  // close. An empty datagram is enough as the UDP request. The last argument, 0, is the distance
  // of the base date from 1970.
  EXPECT_EQ(python.Out, "ok\n") << python.Err;
  // The same for the base 1900: the script adds 2208988800 to Python's own time.
  python = PxTest::RunPython(
      "import socket,struct,time\n"
      "c=socket.create_connection(('127.0.0.1'," + std::to_string(ports[0]) + "),timeout=5)\n"
      "d=c.recv(16)\n"
      "assert abs(struct.unpack('!I',d)[0]-(int(time.time())+2208988800))<=1,d\n"
      "print('ok')\n");
  EXPECT_EQ(python.Out, "ok\n") << python.Err;
}

TEST(TimeClients, ZeroNoAnswerAndASilentServer) {
  // A UDP server that answers the count 0, then one that does not answer.
  TPxSocketHandle peer;
  peer.SetIP("127.0.0.1");
  // No port is set, so Bind takes a free one; it must come before peer.Port() is handed to the
  // client.
  peer.AllocateSocket(SOCK_DGRAM);
  peer.Bind();
  TPxTimeUDP udp;
  udp.SetHost("127.0.0.1");
  udp.SetPort(peer.Port());
  udp.SetReceiveTimeout(2000);
  // DateTime blocks until the answer arrives, so the peer has to answer from another thread.
  std::thread zero([&] {
    TPxBytes buffer(64);
    std::string ip;
    std::uint16_t port = 0;
    TPxIPVersion version;
    if (!peer.Select(5000)) return;
    buffer.resize(peer.ReceiveFrom(buffer, ip, port, version));
    EXPECT_TRUE(buffer.empty());  // the request is an empty datagram
    peer.SendTo(ip, port, TPxBytes{0, 0, 0, 0}, TPxIPVersion::Id_IPv4);
  });
  EXPECT_EQ(udp.DateTime(), 0);
  zero.join();
  // The peer's socket is still bound but nobody reads it now, so requests go unanswered until the
  // short time-out. A missing answer gives the same 0 as a zero count, without an exception, and
  // SyncTime reports false for it.
  udp.SetReceiveTimeout(100);
  EXPECT_EQ(udp.DateTimeCard(), 0u);
  EXPECT_FALSE(udp.SyncTime());

  // A TCP server that accepts and says nothing: the read time-out, and the client closed.
  PxTest::LoopbackPeer silent([](PxTest::PeerConn& conn) { conn.RecvAll(); });
  TPxTime tcp;
  tcp.SetHost("127.0.0.1");
  tcp.SetPort(silent.Port());
  // The client gives up after 300 ms and has to close its connection although DateTime leaves by
  // an exception.
  tcp.SetTimeout(300);
  EXPECT_THROW(tcp.DateTime(), EPxReadTimeout);
  EXPECT_FALSE(tcp.Connected());
  silent.Join();
}

TEST(DayTimeServers, LinesOfTheLocalTimeAndTheZoneText) {
  TPxDayTimeServer tcp;
  TPxDayTimeUDPServer udp;
  // "EST" is a fixed default and just a label: the time in the line is the local time, not
  // converted.
  EXPECT_EQ(tcp.TimeZone(), "EST");
  EXPECT_EQ(udp.DefaultPort(), 13);
  std::uint16_t tcpPort = StartOnLoopback(tcp);
  std::uint16_t udpPort = StartOnLoopback(udp);

  TPxDayTime client;
  client.SetHost("127.0.0.1");
  client.SetPort(tcpPort);
  std::string text = client.DayTimeStr();
  // regex_match needs the whole answer to fit, so a line end left on it would fail. The TCP text
  // ends in "-EST", the UDP text in " -EST".
  EXPECT_TRUE(std::regex_match(text, std::regex(std::string(DayTimePattern) + "-EST"))) << text;
  TPxDayTimeUDP udpClient;
  udpClient.SetHost("127.0.0.1");
  udpClient.SetPort(udpPort);
  text = udpClient.DayTimeStr();
  EXPECT_TRUE(std::regex_match(text, std::regex(std::string(DayTimePattern) + " -EST"))) << text;
  // The time is the local time of now.
  std::string now = PxDayTime::DayTimeText();
  // The second can change between the answer and this reading, so the text may begin with the time
  // of now or of a second earlier.
  std::string before = FormatDateTime("dddd, mmmm dd, yyyy hh:nn:ss", Now() - OneSecond);
  EXPECT_TRUE(text.rfind(now, 0) == 0 || text.rfind(before, 0) == 0) << text;

  // A server that sends more than a line: the client keeps what an answer can be.
  PxTest::LoopbackPeer flood([](PxTest::PeerConn& conn) { conn.Send(std::string(100000, 'x')); });
  // No line end comes in the 100000 characters, so the client has to stop by itself at
  // MaxAnswerLength.
  TPxDayTime floodClient;
  floodClient.SetHost("127.0.0.1");
  floodClient.SetPort(flood.Port());
  EXPECT_EQ(floodClient.DayTimeStr(), std::string(PxDayTime::MaxAnswerLength, 'x'));
  flood.Join();

  // Python sees the TCP line with its line end and the UDP text without one.
  tcp.SetTimeZone("UTC");
  // The zone text belongs to one server and can change while it runs: TCP now says UTC, UDP still
  // EST.
  PxTest::ProcessResult python = PxTest::RunPython(R"(
import socket, sys
c = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=5)
data = b''
while True:
    more = c.recv(256)
    if not more: break
    data += more
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.settimeout(5)
u.sendto(b' ', ('127.0.0.1', int(sys.argv[2])))
answer, _ = u.recvfrom(256)
print(repr(data[-6:]), repr(answer[-5:]))
)",
                                                   {std::to_string(tcpPort),
                                                    std::to_string(udpPort)});
  EXPECT_EQ(python.Out, "b'-UTC\\r\\n' b' -EST'\n") << python.Err;
}

// The small-service ports are fixed and low, so this runs again in a network namespace of its
// own (unshare -n), where nothing else holds them.
TEST(UDPTimeServers, DatagramsFromSmallServicePortsGetNoAnswer) {
  // The variable tells the copy inside the namespace from the outer run; without it each copy
  // would start another. unshare -n needs the right to create a network namespace.
  if (!std::getenv("PRAXO_TEST_IN_NETNS")) {
    // readlink writes no terminator; the zeroed array and the spared last byte supply it.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    PxTest::ScopedEnv inside("PRAXO_TEST_IN_NETNS", "1");
    PxTest::ProcessResult run = PxTest::RunProcess(
        {"unshare", "-n", self,
         "--gtest_filter=UDPTimeServers.DatagramsFromSmallServicePortsGetNoAnswer"});
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    // A filter that matches no test also exits with 0, so the output must show that one test ran.
    EXPECT_NE(run.Out.find("[  PASSED  ] 1 test"), std::string::npos) << run.Out;
    return;
  }
  for (std::uint16_t port : {0, 7, 9, 13, 17, 19, 37, 53, 123, 519})
    EXPECT_TRUE(PxUDPServicePorts::IsIgnoredSourcePort(port)) << port;
  for (std::uint16_t port : {1, 8, 14, 124, 514, 1024, 65535})
    EXPECT_FALSE(PxUDPServicePorts::IsIgnoredSourcePort(port)) << port;

  // The namespace's loopback starts down.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  struct ifreq request {};
  std::strcpy(request.ifr_name, "lo");
  // The flags are read first so that adding IFF_UP keeps the others; fd serves just to carry the
  // ioctl calls.
  ASSERT_EQ(::ioctl(fd, SIOCGIFFLAGS, &request), 0);
  request.ifr_flags |= IFF_UP;
  ASSERT_EQ(::ioctl(fd, SIOCSIFFLAGS, &request), 0);
  ::close(fd);

  TPxTimeUDPServer time;
  TPxUnixTimeUDPServer unixTime;
  TPxDayTimeUDPServer dayTime;
  std::uint16_t servers[] = {StartOnLoopback(time), StartOnLoopback(unixTime),
                             StartOnLoopback(dayTime)};
  auto client = [](std::uint16_t from) {
    auto handle = std::make_unique<TPxSocketHandle>();
    handle->SetIP("127.0.0.1");
    handle->SetPort(from);
    handle->AllocateSocket(SOCK_DGRAM);
    handle->Bind();
    return handle;
  };
  // Port 0 is not in this list because binding to it would pick a free port instead.
  const std::uint16_t services[] = {7, 9, 13, 17, 19, 37, 53, 123, 519};
  for (std::uint16_t to : servers) {
    SCOPED_TRACE(to);
    // Held open while answers could come, and closed at the end of each round so that the round
    // for the next server can bind the same ports.
    std::vector<std::unique_ptr<TPxSocketHandle>> quiet;
    for (std::uint16_t from : services) {
      quiet.push_back(client(from));
      quiet.back()->SendTo("127.0.0.1", to, TPxBytes{' '}, TPxIPVersion::Id_IPv4);
    }
    // A listener serves its datagrams in turn: once the last one is answered, the others were
    // seen.
    auto ordinary = client(40000);
    ordinary->SendTo("127.0.0.1", to, TPxBytes{' '}, TPxIPVersion::Id_IPv4);
    EXPECT_TRUE(ordinary->Select(5000));
    // One wait of 50 ms on the first handle gives a stray answer time to arrive; the others are
    // then polled without waiting.
    for (std::size_t i = 0; i < quiet.size(); ++i)
      EXPECT_FALSE(quiet[i]->Select(i == 0 ? 50 : 0)) << "from port " << services[i];
  }
}
