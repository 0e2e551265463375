// Starts the line echo server on a loopback port and talks to it with the library's TCP client,
// printing the exchange.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "PxEchoServer.h"
#include "core/PxTCPClient.h"

// Server and client share this process and talk in lockstep: one reply is read for each line sent,
// so every printed S: line answers the C: line above it. An exception from either side ends in
// exit code 1.
int main() {
  using namespace Praxo;
  try {
    PxEcho::TPxLineEchoServer server;
    TPxSocketHandle& binding = server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    // Replaces the default port 7 set by the server's constructor, before activation; the client
    // then asks the binding for its port.
    server.SetDefaultPort(0);
    server.SetActive(true);
    std::printf("echo server listening on 127.0.0.1:%u\n", static_cast<unsigned>(binding.Port()));

    TPxTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(binding.Port());
    client.Connect();
    // The greeting arrives unasked and must be read first, or every reply would print one line
    // late.
    std::printf("S: %s\n", client.IOHandler()->ReadLn().c_str());
    const std::vector<std::string> lines = {"Hello, echo.", "A second line: 1 2 3",
                                            "  blanks kept  ", "QUIT"};
    for (const std::string& line : lines) {
      std::printf("C: %s\n", line.c_str());
      client.IOHandler()->WriteLn(line);
      std::printf("S: %s\n", client.IOHandler()->ReadLn().c_str());
    }
    client.Disconnect();
    server.SetActive(false);
    std::printf("echo: done\n");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "echo: %s\n", error.what());
    return 1;
  }
}
