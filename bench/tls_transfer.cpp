// TLS through the library, as users call it: a 1 GiB bulk transfer over loopback TLS 1.3 from a
// client handler to the library's server, full handshakes per second of the client against
// openssl s_server, and line echo round trips through the library's TLS server at 1 and 16
// connections beside the same server without TLS. bench/tls_peers.sh runs it beside
// s_client/s_server and s_time.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>

#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxContext.h"
#include "core/PxCustomTCPServer.h"
#include "core/PxIOHandlerStack.h"
#include "core/PxTCPClient.h"
#include "core/PxTCPConnection.h"

namespace {

using namespace Praxo;

// A key and certificate for "localhost", made once.
const std::string& CertDir() {
  static std::string dir = [] {
    char name[] = "/tmp/praxo-tlsbench-XXXXXX";
    std::string path = mkdtemp(name);
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + path +
                          "/key.pem -out " + path +
                          "/cert.pem -subj /CN=localhost -days 2 -addext "
                          "subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
    static char made[sizeof name];  // outlives every static string, for the clean-up at exit
    std::memcpy(made, name, sizeof name);
    std::atexit([] {
      std::remove((std::string(made) + "/key.pem").c_str());
      std::remove((std::string(made) + "/cert.pem").c_str());
      rmdir(made);
    });
    return path;
  }();
  return dir;
}

// The library's server: with tls, TLS starts on each connection's thread. Lines are echoed;
// "sink" switches a connection to reading and dropping everything.
class BenchServer {
 public:
  explicit BenchServer(bool tls) {
    PxProtocolsPackage::Startup();
    TPxSocketHandle& binding = FServer.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    if (tls) {
      FHandler.SSLOptions().SetCertFile(CertDir() + "/cert.pem");
      FHandler.SSLOptions().SetKeyFile(CertDir() + "/key.pem");
      FServer.SetIOHandler(&FHandler);
      FServer.OnConnect = [](TPxContext* context) {
        dynamic_cast<TPxSSLIOHandlerSocketBase&>(*context->Connection()->IOHandler())
            .SetPassThrough(false);
      };
    }
    FServer.OnExecute = [](TPxContext* context) {
      TPxIOHandler* io = context->Connection()->IOHandler();
      std::string line = io->ReadLn();
      if (line != "sink") {
        io->WriteLn(line);
        return;
      }
      TPxBytes buffer;
      for (;;) {
        buffer.clear();
        io->ReadBytes(buffer, 1 << 16, false);
      }
    };
    FServer.SetActive(true);
  }
  ~BenchServer() { FServer.SetActive(false); }
  std::uint16_t Port() { return FServer.Bindings()[0].Port(); }

 private:
  TPxCustomTCPServer FServer;
  TPxServerIOHandlerSSLOpenSSL FHandler;
};

std::unique_ptr<TPxTCPClient> Client(std::uint16_t port, bool tls) {
  auto client = std::make_unique<TPxTCPClient>();
  if (tls) {
    auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
    handler->SetPassThrough(false);
    handler->SSLOptions().SetRootCertFile(CertDir() + "/cert.pem");
    client->SetIOHandler(std::move(handler));
  }
  client->SetHost("127.0.0.1");
  client->SetPort(port);
  return client;
}

void BM_BulkTLS13(benchmark::State& state) {
  BenchServer server(true);
  const std::int64_t total = state.range(0) << 20;
  TPxBytes block(1 << 16, 'b');
  for (auto _ : state) {
    auto client = Client(server.Port(), true);
    client->Connect();
    client->IOHandler()->WriteLn("sink");
    for (std::int64_t sent = 0; sent < total; sent += static_cast<std::int64_t>(block.size()))
      client->IOHandler()->Write(block);
    client->Disconnect();
  }
  state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_BulkTLS13)->Name("TLS/bulk-MiB")->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Full handshakes of the client against openssl s_server (started here, stopped at the end).
void BM_Handshakes(benchmark::State& state) {
  PxProtocolsPackage::Startup();
  const std::string cert = CertDir() + "/cert.pem", key = CertDir() + "/key.pem";
  int out[2];
  if (pipe(out) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(),
           "-key", key.c_str(),
           "-no_ticket", "-www", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char line[256];
  std::uint16_t port = 0;
  while (!port && std::fgets(line, sizeof line, lines))
    if (std::string(line).rfind("ACCEPT ", 0) == 0)
      port = static_cast<std::uint16_t>(std::atoi(std::strrchr(line, ':') + 1));
  // s_server reports every connection: its output is drained so that it never blocks.
  std::thread drain([lines] {
    char rest[4096];
    while (std::fgets(rest, sizeof rest, lines)) {
    }
  });
  std::int64_t failed = 0;
  for (auto _ : state) {
    auto client = Client(port, true);
    try {
      client->Connect();
      client->Disconnect();
    } catch (const std::exception& e) {
      if (failed++ == 0) std::fprintf(stderr, "first failure: %s\n", e.what());  // counted
    }
  }
  state.SetItemsProcessed(state.iterations() - failed);
  state.counters["failed"] = static_cast<double>(failed);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  drain.join();
  std::fclose(lines);
}
BENCHMARK(BM_Handshakes)->Name("TLS/handshakes")->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// Echo round trips, one connection per benchmark thread.
template <bool TLS>
void BM_Echo(benchmark::State& state) {
  static std::mutex lock;
  static std::unique_ptr<BenchServer> server;
  static std::atomic<int> users{0};
  {
    std::lock_guard guard(lock);
    if (users++ == 0) server = std::make_unique<BenchServer>(TLS);
  }
  std::unique_ptr<TPxTCPClient> client;
  {
    std::lock_guard guard(lock);
    client = Client(server->Port(), TLS);
  }
  client->Connect();
  for (auto _ : state) {
    client->IOHandler()->WriteLn("ping 0123456789");
    benchmark::DoNotOptimize(client->IOHandler()->ReadLn());
  }
  client->Disconnect();
  state.SetItemsProcessed(state.iterations());
  std::lock_guard guard(lock);
  if (--users == 0) server.reset();
}
BENCHMARK(BM_Echo<true>)->Name("TLS/echo")->Threads(1)->Threads(16)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Echo<false>)->Name("plain/echo")->Threads(1)->Threads(16)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
