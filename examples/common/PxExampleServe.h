// The end every example server's main shares: start the server, print the port it listens on
// (the program's one line of output, read by the scripts that run it), serve until SIGTERM or
// SIGINT, then stop.
#pragma once

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>

namespace PxExample {

inline volatile std::sig_atomic_t GStop = 0;

/// Prints the port a started server listens on and returns once SIGTERM or SIGINT comes.
inline void PrintPortAndWaitForStop(std::uint16_t port) {
  std::printf("%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  std::signal(SIGTERM, [](int) { GStop = 1; });
  std::signal(SIGINT, [](int) { GStop = 1; });
  while (!GStop) ::pause();
}

/// Starts the server ("name: why" on stderr and 1 should it not start), prints its first
/// binding's port, serves until SIGTERM or SIGINT and stops it; 0.
template <typename TServer>
int Serve(TServer& server, const char* name) {
  try {
    server.SetActive(true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
  }
  PrintPortAndWaitForStop(server.Bindings()[0].Port());
  server.SetActive(false);
  return 0;
}

}  // namespace PxExample
