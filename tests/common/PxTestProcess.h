// Runs outside programs (peers such as /usr/bin/python3, base64, openssl) from tests.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace PxTest {

struct ProcessResult {
  int ExitCode = -1;      ///< exit status, or 128 + signal, or -1 when it could not start
  bool TimedOut = false;  ///< killed after the time limit
  std::string Out;        ///< everything the program wrote to standard output
  std::string Err;        ///< everything it wrote to standard error
};

/// Starts argv[0] (searched on PATH when it has no "/"), writes input to its standard input,
/// collects its output and waits for it, killing it after the time limit.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         std::chrono::milliseconds timeLimit = std::chrono::seconds(60));

/// The Debian interpreter with its standard modules (not the first python3 on PATH).
inline constexpr const char* Python = "/usr/bin/python3";

/// Runs a Python program given as source text with the given arguments.
ProcessResult RunPython(const std::string& source, const std::vector<std::string>& args = {},
                        const std::string& input = {},
                        std::chrono::milliseconds timeLimit = std::chrono::seconds(60));

/// A temporary folder removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

/// A program started in the background (a peer server); killed and reaped when the object goes.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  int Pid() const { return FPid; }
  /// Reads the child's standard output up to the first line break (within the time limit);
  /// peers print the port they listen on this way.
  std::string ReadLine(std::chrono::milliseconds timeLimit = std::chrono::seconds(20));
  /// SIGTERM, then SIGKILL when the program has not ended within grace.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(1));

 private:
  int FPid = -1;
  int FOut = -1;
  std::string FPending;
};

}  // namespace PxTest
