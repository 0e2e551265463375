// SNMP: a GetRequest round trip and a GetNext walk of MIB-2 through TPxSNMP against the system's
// SNMP agent (started here on loopback), beside the suite's own snmpwalk of the same subtree as
// the peer figure of the same run (its process start is included, spread over the walk); and
// decoding a response of 20 bindings.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Protocols/netservices/PxSNMP.h"
#include "peer_daemon.h"

using namespace Praxo;
using PxBench::Spawn;

namespace {

const char* const Subtree = "1.3.6.1.2.1";

// The agent, with a read-only community "public"; stopped when the program ends.
class Agent {
 public:
  Agent() {
    const std::string& dir = FDaemon.Dir();
    setenv("MIBS", "", 1);
    setenv("MIBDIRS", (dir + "/mibs").c_str(), 1);
    setenv("SNMPCONFPATH", dir.c_str(), 1);
    setenv("SNMP_PERSISTENT_DIR", (dir + "/state").c_str(), 1);
    std::string conf = dir + "/snmpd.conf";
    if (FILE* f = std::fopen(conf.c_str(), "w")) {
      std::fputs("rocommunity public 127.0.0.1\ndontLogTCPWrappersConnects yes\n", f);
      std::fclose(f);
    }
    FPort = PxBench::FreeUdpPort();
    // Its log goes to a file (a pipe nobody reads would fill and stop it).
    std::string log = dir + "/snmpd.log";
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FDaemon.Start({"snmpd", "-f", "-Lo", "-C", "-c", conf, "udp:127.0.0.1:" + std::to_string(FPort)},
                  out);
    close(out);
    // Ready once it logs its version line.
    for (int i = 0; i < 200; ++i) {
      std::string text;
      if (FILE* f = std::fopen(log.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        text.assign(buffer, n);
        std::fclose(f);
      }
      if (text.find("NET-SNMP version") != std::string::npos) break;
      usleep(50000);
    }
  }
  std::uint16_t Port() const { return FPort; }
  bool Running() const { return FDaemon.Running(); }

 private:
  PxBench::TDaemon FDaemon{"snmp"};
  std::uint16_t FPort = 0;
};

Agent& TheAgent() {
  static Agent agent;
  return agent;
}

int LibraryWalk(TPxSNMP& snmp) {
  int count = 0;
  std::string name = Subtree;
  std::string prefix = std::string(Subtree) + ".";
  for (;;) {
    snmp.Query().Clear();
    snmp.Query().PDUType = 0xA1;
    snmp.Query().MIBAdd(name, "", 5);
    if (!snmp.SendQuery()) break;
    name = snmp.Reply().ValueOID(0);
    if (name.rfind(prefix, 0) != 0) break;
    ++count;
  }
  return count;
}

void BM_QuickSend(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (!agent.Running()) return state.SkipWithError("snmpd did not start");
  TPxSNMP snmp;
  snmp.SetPort(agent.Port());
  std::string value;
  for (auto _ : state) {
    if (!snmp.QuickSend("1.3.6.1.2.1.1.1.0", "public", "127.0.0.1", value))
      return state.SkipWithError("no answer");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuickSend)->UseRealTime();

void BM_LibraryWalk(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (!agent.Running()) return state.SkipWithError("snmpd did not start");
  TPxSNMP snmp;
  snmp.SetHost("127.0.0.1");
  snmp.SetPort(agent.Port());
  std::int64_t items = 0;
  for (auto _ : state) items += LibraryWalk(snmp);
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_LibraryWalk)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peer: the suite's snmpwalk of the same subtree, its output thrown away.
void BM_PeerSnmpwalk(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (!agent.Running()) return state.SkipWithError("snmpd did not start");
  TPxSNMP snmp;
  snmp.SetHost("127.0.0.1");
  snmp.SetPort(agent.Port());
  const int count = LibraryWalk(snmp);
  int null = open("/dev/null", O_WRONLY);
  std::vector<std::string> argv{"snmpwalk", "-v1", "-c", "public", "-On", "-Oq",
                                "127.0.0.1:" + std::to_string(agent.Port()), Subtree};
  for (auto _ : state) {
    pid_t pid = Spawn(argv, null);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0)
      return state.SkipWithError("snmpwalk failed");
  }
  close(null);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PeerSnmpwalk)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DecodeResponse(benchmark::State& state) {
  TSNMPInfo response;
  response.SetCommunity("public");
  response.PDUType = 0xA2;
  for (int i = 0; i < 20; ++i) {
    std::string oid = "1.3.6.1.2.1.2.2.1." + std::to_string(i % 10 + 1) + "." + std::to_string(i);
    if (i % 2)
      response.MIBAdd(oid, std::to_string(1000000 + i), 65);
    else
      response.MIBAdd(oid, "interface eth" + std::to_string(i), 4);
  }
  TPxBytes message = response.EncodeBuf();
  for (auto _ : state) {
    TSNMPInfo reply;
    reply.DecodeBuf(message);
    benchmark::DoNotOptimize(reply.MIBValue);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_DecodeResponse);

}  // namespace

BENCHMARK_MAIN();
