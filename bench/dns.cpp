// Sequential lookups against unbound on loopback (local data, nothing upstream): 10,000 A
// queries through TPxDNSResolver::Resolve, beside raw send/recv loops with one prepared query
// (on a fresh socket per query, as the resolver sends each query from a fresh random port, and on
// one socket, to show what socket set-up costs) and beside dnspython's dns.query.udp, with p50
// and p99 latencies of each in the same run. Resolve's figure is to be read beside
// BM_RawSocketPerQuery. On a busy machine, cross-CPU wake-ups dominate every loop alike;
// `taskset -c N bench_dns` keeps the benchmark and unbound on one CPU and shows what the library
// adds.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/dns/PxDNSResolver.h"
#include "Protocols/dns/PxDNSServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int cLookups = 10000;

std::string gDir;
std::uint16_t gPort = 0;
pid_t gUnbound = -1;

// A loopback port free for both UDP and TCP (unbound listens on both).
std::uint16_t FreePort() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len);
    bool both = bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(udp);
    close(tcp);
    if (both) return ntohs(addr.sin_port);
  }
  std::fprintf(stderr, "no port free for UDP and TCP\n");
  std::exit(1);
}

void StartUnbound() {
  char pattern[] = "/tmp/praxo-bench-dns-XXXXXX";
  gDir = mkdtemp(pattern);
  gPort = FreePort();
  std::ofstream(gDir + "/unbound.conf")
      << "server:\n  verbosity: 0\n  interface: 127.0.0.1\n  port: " << gPort
      << "\n  do-ip6: no\n  do-daemonize: no\n  use-syslog: no\n  logfile: \"\"\n  chroot: \"\"\n"
         "  username: \"\"\n  directory: \""
      << gDir << "\"\n  pidfile: \"" << gDir
      << "/unbound.pid\"\n  num-threads: 1\n  access-control: 127.0.0.0/8 allow\n"
         "  module-config: \"iterator\"\n  local-zone: \"example.test.\" static\n"
         "  local-data: \"www.example.test. 300 IN A 192.0.2.1\"\n"
         "remote-control:\n  control-enable: no\n";
  std::string conf = gDir + "/unbound.conf";
  const char* argv[] = {"unbound", "-d", "-c", conf.c_str(), nullptr};
  posix_spawnp(&gUnbound, "unbound", nullptr, nullptr, const_cast<char**>(argv), environ);
  for (int i = 0; i < 100; ++i) {
    Praxo::TPxDNSResolver resolver;
    resolver.SetHost("127.0.0.1");
    resolver.SetPort(gPort);
    resolver.SetWaitingTime(100);
    resolver.SetQueryType(Praxo::TQueryRecordTypes::qtA);
    try {
      resolver.Resolve("www.example.test");
      return;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::fprintf(stderr, "unbound did not answer\n");
  std::exit(1);
}

void StopUnbound() {
  if (gUnbound > 0) {
    kill(gUnbound, SIGTERM);
    waitpid(gUnbound, nullptr, 0);
  }
  std::system(("rm -rf " + gDir).c_str());
}

void Report(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return;
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_Resolve(benchmark::State& state) {
  Praxo::TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(gPort);
  resolver.SetQueryType(Praxo::TQueryRecordTypes::qtA);
  std::vector<double> micros;
  micros.reserve(cLookups);
  for (auto _ : state) {
    auto start = Clock::now();
    resolver.Resolve("www.example.test");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    benchmark::DoNotOptimize(resolver.QueryResult().Count());
  }
  Report(state, micros);
}
BENCHMARK(BM_Resolve)->Iterations(cLookups)->Unit(benchmark::kMicrosecond);

// The peer figure: one connected socket, one prepared query, send and receive.
void BM_RawSendRecv(benchmark::State& state) {
  Praxo::TPxDNSResolver builder;
  builder.SetQueryType(Praxo::TQueryRecordTypes::qtA);
  builder.CreateQuery("www.example.test", nullptr);
  Praxo::TPxBytes query = builder.InternalQuery();
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(gPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  std::vector<std::uint8_t> reply(8192);
  std::vector<double> micros;
  micros.reserve(cLookups);
  for (auto _ : state) {
    auto start = Clock::now();
    send(fd, query.data(), query.size(), 0);
    ssize_t n = recv(fd, reply.data(), reply.size(), 0);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    benchmark::DoNotOptimize(n);
  }
  close(fd);
  Report(state, micros);
}
BENCHMARK(BM_RawSendRecv)->Iterations(cLookups)->Unit(benchmark::kMicrosecond);

// The peer figure with a fresh socket (and so a fresh source port) per query: what a socket's
// set-up adds to an exchange.
void BM_RawSocketPerQuery(benchmark::State& state) {
  Praxo::TPxDNSResolver builder;
  builder.SetQueryType(Praxo::TQueryRecordTypes::qtA);
  builder.CreateQuery("www.example.test", nullptr);
  Praxo::TPxBytes query = builder.InternalQuery();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(gPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<std::uint8_t> reply(8192);
  std::vector<double> micros;
  micros.reserve(cLookups);
  for (auto _ : state) {
    auto start = Clock::now();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    send(fd, query.data(), query.size(), 0);
    ssize_t n = recv(fd, reply.data(), reply.size(), 0);
    close(fd);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    benchmark::DoNotOptimize(n);
  }
  Report(state, micros);
}
BENCHMARK(BM_RawSocketPerQuery)->Iterations(cLookups)->Unit(benchmark::kMicrosecond);

// dnspython: the same 10,000 lookups, timed inside Python, reported as counters.
void BM_DnspythonUDP(benchmark::State& state) {
  std::string program =
      "import time, dns.message, dns.query\n"
      "lat = []\n"
      "for i in range(" + std::to_string(cLookups) + "):\n"
      "    t = time.perf_counter()\n"
      "    q = dns.message.make_query('www.example.test', 'A', use_edns=0, payload=1280)\n"
      "    dns.query.udp(q, '127.0.0.1', port=" + std::to_string(gPort) + ", timeout=5)\n"
      "    lat.append((time.perf_counter() - t) * 1e6)\n"
      "lat.sort()\n"
      "print(lat[len(lat)//2], lat[len(lat)*99//100], sum(lat))\n";
  std::string path = gDir + "/lookups.py";
  std::ofstream(path) << program;
  for (auto _ : state) {
    FILE* out = popen(("/usr/bin/python3 " + path).c_str(), "r");
    double p50 = 0, p99 = 0, total = 0;
    if (out && std::fscanf(out, "%lf %lf %lf", &p50, &p99, &total) == 3) {
      state.counters["p50_us"] = p50;
      state.counters["p99_us"] = p99;
      state.SetIterationTime(total / 1e6 / cLookups);
    }
    if (out) pclose(out);
  }
}
BENCHMARK(BM_DnspythonUDP)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Zone text of 50,000 records loaded into a fresh server's tree (check and filing).
void BM_LoadZone50000(benchmark::State& state) {
  Praxo::TStringList lines;
  lines.Add("$ORIGIN load.test.");
  lines.Add("@ IN SOA ns1 hostmaster 1 3600 600 86400 60");
  lines.Add("@ IN NS ns1");
  for (int i = 0; i < 49998; ++i) {
    char line[96];
    if (i % 2)
      std::snprintf(line, sizeof line, "h%d IN A 10.%d.%d.%d", i, i >> 16, (i >> 8) & 255, i & 255);
    else
      std::snprintf(line, sizeof line, "h%d IN MX %d mx%d", i, i % 50, i);
    lines.Add(line);
  }
  for (auto _ : state) {
    Praxo::TPxDNS_UDPServer server;
    bool ok = server.LoadZoneStrings(lines, "load", server.Handed_Tree());
    benchmark::DoNotOptimize(ok);
  }
  state.counters["records"] = 50000;
}
BENCHMARK(BM_LoadZone50000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  StartUnbound();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopUnbound();
  return 0;
}
