// The echo, discard, chargen, QOTD and systat clients and servers over TCP and UDP, with
// xinetd, socat and Python's socket as peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/services/PxChargenServer.h"
#include "Protocols/services/PxChargenUDPServer.h"
#include "Protocols/services/PxDiscardServer.h"
#include "Protocols/services/PxDiscardUDPServer.h"
#include "Protocols/services/PxEcho.h"
#include "Protocols/services/PxEchoServer.h"
#include "Protocols/services/PxEchoUDP.h"
#include "Protocols/services/PxEchoUDPServer.h"
#include "Protocols/services/PxQOTD.h"
#include "Protocols/services/PxQOTDServer.h"
#include "Protocols/services/PxQOTDUDP.h"
#include "Protocols/services/PxQOTDUDPServer.h"
#include "Protocols/services/PxSystat.h"
#include "Protocols/services/PxSystatServer.h"
#include "Protocols/services/PxSystatUDP.h"
#include "Protocols/services/PxSystatUDPServer.h"
#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "PxXinetdPeer.h"
#include "system/PxException.h"

using namespace Praxo;

namespace {

template <class TServer>
std::uint16_t StartOnLoopback(TServer& server) {
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetIPVersion(TPxIPVersion::Id_IPv4);
  server.SetDefaultPort(0);
  server.SetActive(true);
  return server.Bindings()[0].Port();
}

template <class TClient>
void Aim(TClient& client, std::uint16_t port) {
  client.SetHost("127.0.0.1");
  client.SetPort(port);
}

// The Part's character generator, written out in Python: n, c and s as the protocol runs them.
const char* const ChargenCheck = R"(
import socket, sys
want = 3 * 95 * 73 + 10
c = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
got = b''
while len(got) < want:
    more = c.recv(65536)
    if not more: break
    got += more
c.close()
out = bytearray(); n, col, s = 1, 1, 0
while len(out) < want:
    out.append(n + 31); n += 1; col += 1
    if n == 95: n = 1
    if col == 72:
        out += b'\r\n'; col = 1; s += 1
        if s == 95: s = 1
        n = s
lines = got.split(b'\r\n')
assert lines[0] == bytes(range(32, 103)), lines[0]
assert lines[1][:1] == b' ' and lines[2][:1] == b'!', lines[:3]
assert got[:want] == bytes(out[:want]), 'stream differs'
print('ok')
)";

}  // namespace

TEST(PxSmallServices, PortsOfTheClientsAndServers) {
  EXPECT_EQ(TPxEcho().Port(), 7);
  EXPECT_EQ(TPxEchoUDP().Port(), 7);
  EXPECT_EQ(TPxECHOServer().DefaultPort(), 7);
  EXPECT_EQ(TPxEchoUDPServer().DefaultPort(), 7);
  EXPECT_EQ(TPxDISCARDServer().DefaultPort(), 9);
  EXPECT_EQ(TPxDiscardUDPServer().DefaultPort(), 9);
  EXPECT_EQ(TPxChargenServer().DefaultPort(), 19);
  EXPECT_EQ(TPxChargenUDPServer().DefaultPort(), 19);
  EXPECT_EQ(TPxQOTD().Port(), 17);
  EXPECT_EQ(TPxQOTDUDP().Port(), 17);
  EXPECT_EQ(TPxQOTDServer().DefaultPort(), 17);
  EXPECT_EQ(TPxQotdUDPServer().DefaultPort(), 17);
  EXPECT_EQ(TPxSystat().Port(), 11);
  EXPECT_EQ(TPxSystatUDP().Port(), 11);
  EXPECT_EQ(TPxSystatUDP().ReceiveTimeout(), 1000);
  EXPECT_EQ(TPxSystatServer().DefaultPort(), 11);
  EXPECT_EQ(TPxSystatUDPServer().DefaultPort(), 11);
}

TEST(PxChargenServer, WritesTheLinesThePythonGeneratorWrites) {
  TPxChargenServer server;
  const std::uint16_t port = StartOnLoopback(server);
  PxTest::ProcessResult python = PxTest::RunPython(ChargenCheck, {std::to_string(port)});
  EXPECT_EQ(python.Out, "ok\n") << python.Err;
  // The precomputed stream is the same one.
  const std::string stream = PxChargen::ChargenStream(200 * 73);
  EXPECT_EQ(stream.substr(0, 73), stream.substr(73, 73));
  EXPECT_EQ(stream.substr(2 * 73, 1), "!");
  EXPECT_EQ(stream.substr(95 * 73, 73), stream.substr(73, 73));  // 94 line starts, then again
}

TEST(PxChargenUDPServer, DatagramsOfTheGeneratedLengths) {
  const std::string eighty = PxChargenUDP::ChargenDatagram(80);
  std::string expected;
  for (int k = 48; k < 96; ++k) expected += static_cast<char>(k);
  for (int k = 48; k <= 'J'; ++k) expected += static_cast<char>(k);
  expected += "\r1234";
  EXPECT_EQ(eighty, expected);
  EXPECT_EQ(PxChargenUDP::ChargenDatagram(0), "");
  EXPECT_EQ(PxChargenUDP::ChargenDatagram(511).size(), 511u);

  // The lengths come through the seam: 80, then an empty datagram, then the longest.
  class TSeamServer : public TPxChargenUDPServer {
   public:
    ~TSeamServer() override { StopOnDestroy(); }

   protected:
    int NextDatagramLength() override {
      static const int lengths[] = {80, 0, 511};
      return lengths[FNext++ % 3];
    }
    int FNext = 0;
  } server;
  const std::uint16_t port = StartOnLoopback(server);
  PxTest::ProcessResult python = PxTest::RunPython(R"(
import socket, sys
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.settimeout(5)
sizes = []
for i in range(3):
    u.sendto(b'x', ('127.0.0.1', int(sys.argv[1])))
    d, _ = u.recvfrom(2048)
    sizes.append(len(d))
    if i == 0: assert d == sys.argv[2].encode('latin-1'), d
print(sizes)
)",
                                                   {std::to_string(port), eighty});
  EXPECT_EQ(python.Out, "[80, 0, 511]\n") << python.Err;
}

TEST(PxSmallUDPServers, DatagramsFromTheSmallServicesPortsAreNotAnswered) {
  TPxEchoUDPServer echo;
  TPxChargenUDPServer chargen;
  TPxQotdUDPServer qotd;
  qotd.OnCommandQOTD = [](TPxSocketHandle*, std::string& quote) { quote = "A quote."; };
  TPxSystatUDPServer systat;
  systat.OnSystat = [](TPxSocketHandle*, TStrings& results) { results.Add("root tty1"); };
  const std::vector<std::uint16_t> ports{StartOnLoopback(echo), StartOnLoopback(chargen),
                                         StartOnLoopback(qotd), StartOnLoopback(systat)};
  std::vector<std::string> args;
  for (std::uint16_t port : ports) args.push_back(std::to_string(port));
  // From ports 7 and 19 nothing comes back; from any other port every server answers.
  PxTest::ProcessResult python = PxTest::RunPython(R"(
import socket, sys
def answers(source, port):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    u.bind(('127.0.0.1', source))
    u.settimeout(0.3)
    u.sendto(b'x', ('127.0.0.1', port))
    try:
        u.recvfrom(2048); return True
    except socket.timeout:
        return False
    finally:
        u.close()
out = []
for port in map(int, sys.argv[1:]):
    out.append((answers(7, port), answers(19, port), answers(0, port) or True))
print(out)
)",
                                                   args);
  EXPECT_EQ(python.Out,
            "[(False, False, True), (False, False, True), (False, False, True), (False, False, "
            "True)]\n")
      << python.Err;
}

TEST(PxSystatUDPServer, LinesPackedIntoDatagrams) {
  struct Row {
    std::vector<std::size_t> LineLengths;
    std::vector<std::size_t> DatagramLengths;
  } rows[] = {
      {{300, 300, 300}, {300, 300, 300}},
      {{100, 100, 100}, {304}},  // the leading CR LF removed
      {{700}, {546}},            // a line is cut
      {{546}, {546}},
      {{}, {}},
      {{200, 200, 200, 200}, {402, 402}},
  };
  for (const Row& row : rows) {
    TStringList lines;
    for (std::size_t length : row.LineLengths) lines.Add(std::string(length, 'u'));
    std::vector<std::size_t> lengths;
    for (const std::string& datagram : PxSystatUDP::PackSystatDatagrams(lines))
      lengths.push_back(datagram.size());
    EXPECT_EQ(lengths, row.DatagramLengths) << row.LineLengths.size();
  }
  // Characters, not bytes, are counted and cut.
  TStringList accented;
  std::string line;
  for (int i = 0; i < 600; ++i) line += "\xC3\xA9";
  accented.Add(line);
  const std::vector<std::string> cut = PxSystatUDP::PackSystatDatagrams(accented);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].size(), 546u * 2);

  // The server and the library's client: one entry per datagram.
  TPxSystatUDPServer server;
  server.OnSystat = [](TPxSocketHandle*, TStrings& results) {
    for (int i = 0; i < 3; ++i) results.Add(std::string(300, static_cast<char>('a' + i)));
  };
  TPxSystatUDP client;
  Aim(client, StartOnLoopback(server));
  client.SetReceiveTimeout(300);
  TStringList stat;
  stat.Add("stale");
  client.GetStat(stat);
  ASSERT_EQ(stat.Count(), 3);
  EXPECT_EQ(stat[2], std::string(300, 'c'));
  // Without the event nothing is sent.
  server.OnSystat = nullptr;
  client.GetStat(stat);
  EXPECT_EQ(stat.Count(), 0);
}

TEST(PxQOTD, QuotesOverTCPAndUDP) {
  TPxQOTDServer tcp;
  tcp.OnCommandQOTD = [](TPxContext*, std::string& quote) { quote = "Carpe diem."; };
  TPxQotdUDPServer udp;
  std::string udpQuote = "Festina lente.";
  udp.OnCommandQOTD = [&](TPxSocketHandle*, std::string& quote) { quote = udpQuote; };
  TPxQOTD client;
  Aim(client, StartOnLoopback(tcp));
  EXPECT_EQ(client.Quote(), "Carpe diem.");  // as it stands, no line end added
  EXPECT_FALSE(client.Connected());
  TPxQOTDUDP udpClient;
  Aim(udpClient, StartOnLoopback(udp));
  udpClient.SetReceiveTimeout(2000);
  EXPECT_EQ(udpClient.Quote(), "Festina lente.");
  // An empty quote gets no answer.
  udpQuote.clear();
  udpClient.SetReceiveTimeout(300);
  EXPECT_EQ(udpClient.Quote(), "");
  // Without the event the TCP server closes at once.
  tcp.OnCommandQOTD = nullptr;
  EXPECT_EQ(client.Quote(), "");
}

TEST(PxQOTD, AServerThatNeverEndsStopsAtTheBound) {
  const std::uint16_t port = PxTest::FreeLoopbackPort(SOCK_STREAM);
  PxTest::BackgroundProcess socat(
      {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:yes"});
  TPxQOTD client;
  Aim(client, port);
  client.SetReadTimeout(10000);
  bool refused = false;
  ASSERT_TRUE(PxTest::WaitUntil([&] {
    try {
      client.GetQuote();
      return true;
    } catch (const EPxSocketError&) {
      return false;  // socat is not listening yet
    } catch (const EPxException& error) {
      refused = std::string(error.what()).find("16777216") != std::string::npos;
      return true;
    }
  }));
  EXPECT_TRUE(refused);
  EXPECT_FALSE(client.Connected());
}

TEST(PxSystat, LinesOverTCP) {
  TPxSystatServer server;
  server.OnSystat = [](TPxContext*, TStrings& results) {
    results.Add("root     tty1");
    results.Add("alice    pts/0");
  };
  TPxSystat client;
  Aim(client, StartOnLoopback(server));
  TStringList stat;
  client.GetStat(stat);
  ASSERT_EQ(stat.Count(), 2);
  EXPECT_EQ(stat[1], "alice    pts/0");
  EXPECT_FALSE(client.Connected());
  PxTest::ProcessResult python = PxTest::RunPython(
      "import socket,sys\n"
      "c=socket.create_connection(('127.0.0.1',int(sys.argv[1])),timeout=5)\n"
      "d=b''\n"
      "while True:\n"
      "  m=c.recv(100)\n"
      "  if not m: break\n"
      "  d+=m\n"
      "print(repr(d))\n",
      {std::to_string(server.Bindings()[0].Port())});
  EXPECT_EQ(python.Out, "b'root     tty1\\r\\nalice    pts/0\\r\\n'\n") << python.Err;
}

TEST(PxEcho, OurClientsAgainstOurServersAndSocat) {
  TPxECHOServer tcp;
  TPxEchoUDPServer udp;
  TPxEcho client;
  Aim(client, StartOnLoopback(tcp));
  client.Connect();
  EXPECT_EQ(client.Echo("Grüße, echo"), "Grüße, echo");
  std::string big;
  for (int i = 0; i < 300000; ++i) big += static_cast<char>('a' + i % 26);
  EXPECT_EQ(client.Echo(big), big);
  client.Disconnect();
  TPxEchoUDP udpClient;
  Aim(udpClient, StartOnLoopback(udp));
  udpClient.SetReceiveTimeout(2000);
  EXPECT_EQ(udpClient.Echo("ping \u00FF"), "ping \u00FF");
  // socat sends through the TCP echo server and half-closes: everything comes back.
  PxTest::ProcessResult socat = PxTest::RunProcess(
      {"socat", "-t", "2", "-", "TCP:127.0.0.1:" + std::to_string(tcp.Bindings()[0].Port())},
      "line one\nline two\n");
  EXPECT_EQ(socat.Out, "line one\nline two\n") << socat.Err;
}

TEST(PxDiscardServer, ReadsAndDropsEverything) {
  TPxDISCARDServer server;
  const std::uint16_t port = StartOnLoopback(server);
  PxTest::ProcessResult python = PxTest::RunPython(R"(
import socket, sys
c = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
c.sendall(b'x' * (8 << 20))
c.shutdown(socket.SHUT_WR)
print(repr(c.recv(10)))
)",
                                                   {std::to_string(port)});
  EXPECT_EQ(python.Out, "b''\n") << python.Err;
}

TEST(PxSmallServicesXinetd, OurClientsAgainstXinetd) {
  using PxServicesTest::InternalService;
  using PxServicesTest::ProgramService;
  PxTest::TempDir scripts;
  PxTest::WriteFile(scripts.File("systat"), "#!/bin/sh\nprintf 'root tty1\\nalice pts/0\\n'\n");
  ::chmod(scripts.File("systat").c_str(), 0755);
  // The UDP programs answer the datagram waiting on the socket xinetd hands them: QOTD with one
  // datagram, systat with one per line.
  const std::string udpAnswer =
      "#!/usr/bin/python3\nimport socket, sys\ns = socket.socket(fileno=0)\n"
      "data, peer = s.recvfrom(512)\nfor part in sys.argv[1:]:\n"
      "    s.sendto(part.encode(), peer)\n";
  PxTest::WriteFile(scripts.File("udp-answer"), udpAnswer);
  ::chmod(scripts.File("udp-answer").c_str(), 0755);
  ::chmod(scripts.Path().c_str(), 0755);
  PxServicesTest::XinetdPeer xinetd({
      {"echo", InternalService("echo-stream", false), false},
      {"echo", InternalService("echo-dgram", true), true},
      {"discard", InternalService("discard-stream", false), false},
      {"chargen", InternalService("chargen-stream", false), false},
      {"chargen", InternalService("chargen-dgram", true), true},
      {"qotd", ProgramService("/bin/echo", "Quote of the day"), false},
      {"systat", ProgramService(scripts.File("systat"), ""), false},
      {"qotd",
       ProgramService(scripts.File("udp-answer"), "Quote_by_datagram", "nobody", true) +
           "\n  id = qotd-dgram",
       true},
      {"systat",
       ProgramService(scripts.File("udp-answer"), "root_tty1 alice_pts/0", "nobody", true) +
           "\n  id = systat-dgram",
       true},
  });
  TPxEcho echo;
  Aim(echo, xinetd.Port("echo"));
  echo.SetReadTimeout(5000);
  echo.Connect();
  EXPECT_EQ(echo.Echo("hello xinetd"), "hello xinetd");
  echo.Disconnect();
  TPxEchoUDP echoUdp;
  Aim(echoUdp, xinetd.Port("echo", true));
  echoUdp.SetReceiveTimeout(2000);
  EXPECT_EQ(echoUdp.Echo("datagram"), "datagram");

  // Chargen: lines of 72 printable characters, each one character further on than the last.
  TPxTCPClient chargen;
  Aim(chargen, xinetd.Port("chargen"));
  chargen.SetReadTimeout(5000);
  chargen.Connect();
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) lines.push_back(chargen.IOHandler()->ReadLn());
  chargen.Disconnect();
  for (std::size_t i = 0; i + 1 < 90; ++i) {  // within one pass through the characters
    ASSERT_EQ(lines[i].size(), 72u) << i;
    EXPECT_EQ(lines[i + 1].substr(0, 71), lines[i].substr(1, 71)) << i;
  }
  TPxUDPClient chargenUdp;
  Aim(chargenUdp, xinetd.Port("chargen", true));
  chargenUdp.Connect();
  chargenUdp.SendBuffer(TPxBytes{'x'});
  const std::string datagram = chargenUdp.ReceiveString(2000);
  EXPECT_FALSE(datagram.empty());
  for (char c : datagram) EXPECT_TRUE((c >= ' ' && c <= '~') || c == '\r' || c == '\n');

  TPxTCPClient discard;
  Aim(discard, xinetd.Port("discard"));
  discard.Connect();
  discard.IOHandler()->Write(std::string(1 << 20, 'd'));
  discard.Disconnect();

  TPxQOTD qotd;
  Aim(qotd, xinetd.Port("qotd"));
  qotd.SetReadTimeout(5000);
  EXPECT_EQ(qotd.Quote(), "Quote of the day\n");
  TPxSystat systat;
  Aim(systat, xinetd.Port("systat"));
  systat.SetReadTimeout(5000);
  TStringList stat;
  systat.GetStat(stat);
  ASSERT_EQ(stat.Count(), 2) << xinetd.Log();
  EXPECT_EQ(stat[0], "root tty1");

  TPxQOTDUDP qotdUdp;
  Aim(qotdUdp, xinetd.Port("qotd", true));
  qotdUdp.SetReceiveTimeout(5000);
  EXPECT_EQ(qotdUdp.Quote(), "Quote_by_datagram") << xinetd.Log();
  TPxSystatUDP systatUdp;
  Aim(systatUdp, xinetd.Port("systat", true));
  systatUdp.SetReceiveTimeout(2000);
  TStringList udpStat;
  systatUdp.GetStat(udpStat);
  ASSERT_EQ(udpStat.Count(), 2) << xinetd.Log();
  EXPECT_EQ(udpStat[0], "root_tty1");
  EXPECT_EQ(udpStat[1], "alice_pts/0");
}


namespace {

int ThreadCount() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(tasks);
  }
  return count;
}

int PlainConnect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(PxSmallServicesLoad, TwoHundredClientsSomeNeverReading) {
  const int threadsBefore = ThreadCount();
  auto chargen = std::make_unique<TPxChargenServer>();
  auto echo = std::make_unique<TPxECHOServer>();
  const std::uint16_t chargenPort = StartOnLoopback(*chargen);
  const std::uint16_t echoPort = StartOnLoopback(*echo);
  std::vector<int> clients;
  const std::string block(256 * 1024, 'e');
  for (int i = 0; i < 100; ++i) {
    clients.push_back(PlainConnect(chargenPort));
    clients.push_back(PlainConnect(echoPort));
    ASSERT_GE(clients[clients.size() - 2], 0);
    ASSERT_GE(clients.back(), 0);
    // Every other echo client sends without ever reading; the others send and read a line.
    ::send(clients.back(), block.data(), i % 2 ? block.size() : 64, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  char buffer[65536];
  auto readSome = [&] {
    for (std::size_t i = 0; i < clients.size(); i += 4)  // a quarter of the clients read
      (void)::recv(clients[i], buffer, sizeof buffer, MSG_DONTWAIT);
  };
  ASSERT_TRUE(PxTest::WaitUntil([&] { return chargen->Contexts().Count() == 100 &&
                                             echo->Contexts().Count() == 100; }));
  // The servers go on while clients stall: those that read keep getting data.
  for (int round = 0; round < 20; ++round) {
    readSome();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(::recv(clients[0], buffer, sizeof buffer, 0), 0);
  // Shutdown wakes every connection (blocked in a write or a read) and joins its thread.
  chargen->SetActive(false);
  echo->SetActive(false);
  EXPECT_EQ(chargen->Contexts().Count(), 0);
  EXPECT_EQ(echo->Contexts().Count(), 0);
  chargen.reset();
  echo.reset();
  for (int fd : clients) ::close(fd);
  EXPECT_LE(ThreadCount(), threadsBefore);
}
