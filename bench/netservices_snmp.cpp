// SNMP: a GetRequest round trip and a GetNext walk of MIB-2 through TPxSNMP against the system's
// SNMP agent (started here on loopback), beside the suite's own snmpwalk of the same subtree as
// the peer figure of the same run (its process start is included, spread over the walk); and
// decoding a response of 20 bindings.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Protocols/netservices/PxSNMP.h"
#include "core/PxSocketHandle.h"

extern char** environ;

using namespace Praxo;

namespace {

const char* const Subtree = "1.3.6.1.2.1";

pid_t Spawn(const std::vector<std::string>& argv, int outFd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The agent, with a read-only community "public"; stopped when the program ends.
class Agent {
 public:
  Agent() {
    char dir[] = "/tmp/praxo-bench-snmp-XXXXXX";
    FDir = mkdtemp(dir);
    setenv("MIBS", "", 1);
    setenv("MIBDIRS", (FDir + "/mibs").c_str(), 1);
    setenv("SNMPCONFPATH", FDir.c_str(), 1);
    setenv("SNMP_PERSISTENT_DIR", (FDir + "/state").c_str(), 1);
    std::string conf = FDir + "/snmpd.conf";
    if (FILE* f = std::fopen(conf.c_str(), "w")) {
      std::fputs("rocommunity public 127.0.0.1\ndontLogTCPWrappersConnects yes\n", f);
      std::fclose(f);
    }
    TPxSocketHandle probe;
    probe.SetIP("127.0.0.1");
    probe.AllocateSocket(SOCK_DGRAM);
    probe.Bind();
    FPort = probe.Port();
    probe.CloseSocket();
    // Its log goes to a file (a pipe nobody reads would fill and stop it).
    std::string log = FDir + "/snmpd.log";
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FPid = Spawn({"snmpd", "-f", "-Lo", "-C", "-c", conf, "udp:127.0.0.1:" + std::to_string(FPort)},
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
  ~Agent() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    std::string command = "rm -rf '" + FDir + "'";
    if (std::system(command.c_str()) != 0) {
    }
  }
  std::uint16_t Port() const { return FPort; }
  bool Running() const { return FPid > 0; }

 private:
  std::string FDir;
  std::uint16_t FPort = 0;
  pid_t FPid = -1;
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
