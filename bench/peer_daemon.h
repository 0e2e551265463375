// A peer daemon for a benchmark: a program of the system started on loopback with a temporary
// directory of its own, stopped and cleaned up when the benchmark program ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/PxSocketHandle.h"

extern char** environ;

namespace PxBench {

// Starts the program with its standard input and error on /dev/null and its output on outFd
// (/dev/null for -1); -1 when it cannot be started.
inline pid_t Spawn(const std::vector<std::string>& argv, int outFd = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A UDP port free on 127.0.0.1 when asked.
inline std::uint16_t FreeUdpPort() {
  Praxo::TPxSocketHandle probe;
  probe.SetIP("127.0.0.1");
  probe.AllocateSocket(SOCK_DGRAM);
  probe.Bind();
  return probe.Port();
}

// The daemon's directory (/tmp/praxo-bench-<name>-XXXXXX) and process: the process is sent
// SIGTERM and waited for, and the directory removed, on destruction.
class TDaemon {
 public:
  explicit TDaemon(const std::string& name) {
    std::string pattern = "/tmp/praxo-bench-" + name + "-XXXXXX";
    if (const char* dir = mkdtemp(pattern.data())) FDir = dir;
  }
  ~TDaemon() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    std::error_code ignored;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ignored);
  }
  TDaemon(const TDaemon&) = delete;
  TDaemon& operator=(const TDaemon&) = delete;

  const std::string& Dir() const { return FDir; }
  void Start(const std::vector<std::string>& argv, int outFd = -1) { FPid = Spawn(argv, outFd); }
  bool Running() const { return FPid > 0; }

 private:
  std::string FDir;
  pid_t FPid = -1;
};

}  // namespace PxBench
