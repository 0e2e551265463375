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
#include "bench_memory.h"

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

// A zone transfer from a master that never sends the closing SOA: after its SOA, messages of
// 4,000 A records of 16 bytes each (owners compressed to the zone's name) until the resolver
// stops at its default limit of what the records may hold (256 MiB). The resolver runs in a child
// process of its own, so that its peak resident memory is the transfer's alone.
void BM_TransferWithoutClosingSOA(benchmark::State& state) {
  for (auto _ : state) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 1);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    int report[2];
    if (pipe(report) != 0) std::exit(1);
    pid_t child = fork();
    if (child == 0) {
      close(listener);
      Praxo::TPxDNSResolver resolver;
      resolver.SetHost("127.0.0.1");
      resolver.SetPort(ntohs(addr.sin_port));
      resolver.SetQueryType(Praxo::TQueryRecordTypes::qtAXFR);
      double figures[3] = {0, 0, 0};
      auto start = Clock::now();
      try {
        resolver.Resolve("zone.test");
      } catch (const std::exception&) {
      }
      figures[0] = std::chrono::duration<double>(Clock::now() - start).count();
      figures[1] = resolver.QueryResult().Count();
      figures[2] = PxBench::MaxRssMiB();
      if (write(report[1], figures, sizeof figures) != sizeof figures) _exit(1);
      _exit(0);
    }
    close(report[1]);
    int fd = accept(listener, nullptr, nullptr);
    std::uint8_t query[512];
    ssize_t got = recv(fd, query, sizeof query, 0);
    if (got > 14) {
      // The query after its length; its question ends 4 bytes after the name at offset 12.
      const std::uint8_t* q = query + 2;
      std::size_t end = 12;
      while (end < std::size_t(got - 2) && q[end] != 0) end += q[end] + 1;
      end += 5;
      auto message = [&](bool withSOA) {
        std::vector<std::uint8_t> m(q, q + end);
        m[2] = 0x84;
        m[3] = 0;
        m[6] = 4000 >> 8;
        m[7] = 4000 & 0xFF;
        m[8] = m[9] = m[10] = m[11] = 0;
        int records = 4000;
        if (withSOA) {
          const std::uint8_t soa[] = {0xC0, 12, 0, 6, 0, 1, 0, 0, 0, 60, 0, 22, 3, 'n', 's', '1',
                                      0xC0, 12, 0xC0, 12, 0, 0, 0, 7, 0, 0, 14, 16, 0, 0, 2, 88,
                                      0, 1, 81, 128, 0, 0, 0, 60};
          m.insert(m.end(), soa, soa + sizeof soa);
          --records;
        }
        for (int i = 0; i < records; ++i) {
          const std::uint8_t a[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4,
                                    10, 0, std::uint8_t(i >> 8), std::uint8_t(i)};
          m.insert(m.end(), a, a + sizeof a);
        }
        m.insert(m.begin(), {std::uint8_t(m.size() >> 8), std::uint8_t(m.size())});
        return m;
      };
      std::vector<std::uint8_t> next = message(true);
      for (bool first = true;; first = false) {
        if (send(fd, next.data(), next.size(), MSG_NOSIGNAL) != ssize_t(next.size())) break;
        if (first) next = message(false);
      }
    }
    close(fd);
    close(listener);
    double figures[3] = {0, 0, 0};
    if (read(report[0], figures, sizeof figures) != sizeof figures) std::exit(1);
    close(report[0]);
    waitpid(child, nullptr, 0);
    state.SetIterationTime(figures[0]);
    state.counters["records"] = figures[1];
    state.counters["peak_rss_MiB"] = figures[2];
    state.counters["limit_MiB"] = double(Praxo::TPxDNSResolver::cMaxTransferBytes >> 20);
  }
}
BENCHMARK(BM_TransferWithoutClosingSOA)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  StartUnbound();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopUnbound();
  return 0;
}
