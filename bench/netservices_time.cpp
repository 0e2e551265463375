// Time and syslog: an SNTP exchange through TPxSNTP against chronyd (started here on loopback,
// never touching the clock) beside a plain socket sending the same request as the peer figure
// of the same run; a syslog message sent through TPxSysLog beside a plain sendto of the same
// text; and a received datagram parsed into a message.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Protocols/netservices/PxSNTP.h"
#include "Protocols/netservices/PxSysLog.h"
#include "Protocols/netservices/PxSysLogMessage.h"
#include "core/PxSocketHandle.h"
#include "peer_daemon.h"

using namespace Praxo;

namespace {

// chronyd serving its local clock to 127.0.0.1, stopped when the program ends.
class Chronyd {
 public:
  Chronyd() {
    FPort = PxBench::FreeUdpPort();
    std::string conf = FDaemon.Dir() + "/chrony.conf";
    if (FILE* f = std::fopen(conf.c_str(), "w")) {
      std::fprintf(f,
                   "local stratum 10\nallow 127.0.0.1\nbindaddress 127.0.0.1\nport %u\n"
                   "cmdport 0\npidfile %s/chronyd.pid\n",
                   FPort, FDaemon.Dir().c_str());
      std::fclose(f);
    }
    FDaemon.Start({"chronyd", "-d", "-x", "-L", "2", "-u", "root", "-f", conf});
    // Until it answers.
    TPxSNTP sntp;
    sntp.SetHost("127.0.0.1");
    sntp.SetPort(FPort);
    sntp.SetReceiveTimeout(100);
    for (int i = 0; i < 50 && !FReady; ++i) {
      FReady = sntp.GetDateTime() != 0;
      if (!FReady) usleep(100000);
    }
  }
  std::uint16_t Port() const { return FPort; }
  bool Ready() const { return FReady; }

 private:
  PxBench::TDaemon FDaemon{"chrony"};
  std::uint16_t FPort = 0;
  bool FReady = false;
};

Chronyd& TheServer() {
  static Chronyd server;
  return server;
}

void BM_SNTPGetDateTime(benchmark::State& state) {
  Chronyd& server = TheServer();
  if (!server.Ready()) return state.SkipWithError("chronyd did not answer");
  TPxSNTP sntp;
  sntp.SetHost("127.0.0.1");
  sntp.SetPort(server.Port());
  for (auto _ : state) {
    TDateTime value = sntp.GetDateTime();
    if (value == 0) return state.SkipWithError("no answer");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SNTPGetDateTime)->UseRealTime();

// The peer: a connected socket sending a client request and reading the answer.
void BM_PeerPlainSNTP(benchmark::State& state) {
  Chronyd& server = TheServer();
  if (!server.Ready()) return state.SkipWithError("chronyd did not answer");
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(server.Port());
  ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  unsigned char packet[48] = {0x1B};
  unsigned char answer[64];
  for (auto _ : state) {
    std::uint32_t now = static_cast<std::uint32_t>(::time(nullptr)) + 2208988800u;
    packet[40] = static_cast<unsigned char>(now >> 24);
    packet[41] = static_cast<unsigned char>(now >> 16);
    packet[42] = static_cast<unsigned char>(now >> 8);
    packet[43] = static_cast<unsigned char>(now);
    if (::send(fd, packet, sizeof packet, 0) != 48 || ::recv(fd, answer, sizeof answer, 0) < 48)
      return state.SkipWithError("no answer");
    benchmark::DoNotOptimize(answer);
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerPlainSNTP)->UseRealTime();

// A datagram sink on loopback that nobody reads (the kernel drops what overflows it).
struct Sink {
  TPxSocketHandle Handle;
  Sink() {
    Handle.SetIP("127.0.0.1");
    Handle.AllocateSocket(SOCK_DGRAM);
    Handle.Bind();
  }
};

void BM_SysLogSendLogMessage(benchmark::State& state) {
  Sink sink;
  TPxSysLog sender;
  sender.SetHost("127.0.0.1");
  sender.SetPort(sink.Handle.Port());
  for (auto _ : state) {
    sender.SendLogMessage("backup", "copied 12 files to the archive",
                          TPxSyslogFacility::sfLocalUseThree, TPxSyslogSeverity::slWarning, true,
                          4242);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SysLogSendLogMessage);

// The peer: sendto of the same text, formatted once.
void BM_PeerPlainSyslogSend(benchmark::State& state) {
  Sink sink;
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(sink.Handle.Port());
  const std::string text = "<156>Dec 26 16:30:00 vm backup[4242]: copied 12 files to the archive";
  for (auto _ : state) {
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerPlainSyslogSend);

void BM_SysLogReadFromBytes(benchmark::State& state) {
  const std::string text =
      "<34>Oct 11 22:14:15 mymachine su[230]: 'su root' failed for lonvick on /dev/pts/8";
  const TPxBytes datagram(text.begin(), text.end());
  for (auto _ : state) {
    TPxSysLogMessage message;
    message.ReadFromBytes(datagram, "192.0.2.1");
    benchmark::DoNotOptimize(message.Msg().Content());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(datagram.size()));
}
BENCHMARK(BM_SysLogReadFromBytes);

}  // namespace

BENCHMARK_MAIN();
