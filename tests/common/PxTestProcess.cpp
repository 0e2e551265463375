/*
 * Starts child processes with posix_spawnp and talks to them over pipes, and provides the
 * temporary folders and file helpers that go with them. One path runs a program to its end,
 * feeding its input and collecting both outputs under a time limit. The other keeps a process
 * running, hands out its standard output line by line and stops it on request or on destruction.
 * Both close the child's pipe ends in the parent after the start, because the end of the output
 * shows only when no writer is left.
 */
#include "PxTestProcess.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Passed to each child, so variables a test has changed in its own environment reach the programs
// it starts.
extern char** environ;

namespace PxTest {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers refer into the given strings, which must outlive the result and stay unchanged. The
// closing null is what ends the list for posix_spawnp.
std::vector<char*> MakeArgv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reaps the child and folds its end into one number: the exit code, or 128 plus the signal, so a
// child ended by SIGKILL (9) gives 137. An interrupted wait is repeated; -1 means no status was
// obtained.
int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds timeLimit) {
  ProcessResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 stay
  // open. If the child inherited the write end of its own input pipe, it would never see the end
  // of its input.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  // An ignored signal stays ignored across exec, so SIGPIPE is set back to its default for the
  // child, whatever the test program does with it.
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  auto args = MakeArgv(argv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    // posix_spawnp returns the error number itself, so the text comes from rc and not from errno.
    result.Err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }

  // A blocking write of a large input could wait on a child that is itself waiting for its output
  // to be read, and both would hang.
  fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  int inFd = inPipe[1];
  // With nothing to send, closing at once gives the child an immediate end of input.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  const auto deadline = Clock::now() + timeLimit;
  char buf[65536];
  while (outOpen || errOpen) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.TimedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    // The array holds only open descriptors, so positions shift: with standard output closed,
    // errors are at 0, input at 1, and outIdx stays -1.
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) {
      fds[n] = {outPipe[0], POLLIN, 0};
      outIdx = n++;
    }
    if (errOpen) {
      fds[n] = {errPipe[0], POLLIN, 0};
      errIdx = n++;
    }
    if (inFd >= 0) {
      fds[n] = {inFd, POLLOUT, 0};
      inIdx = n++;
    }
    // The cap of 1000 ms also keeps a long limit within int; the loop recomputes the time left
    // after each round.
    int pr = poll(fds, n, static_cast<int>(std::min<long long>(left, 1000)));
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    if (inIdx >= 0 && fds[inIdx].revents) {
      ssize_t w = write(inFd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A lasting write error abandons the rest of the input: counting it as written makes the
      // next check close the pipe.
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    auto drain = [&](int idx, int fd, std::string& sink, bool& open) {
      // Any event leads to a read, not just POLLIN, because a closed pipe may report only a
      // hang-up. Remaining data is read first; a read of 0 then marks the stream as closed.
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0)
        sink.append(buf, static_cast<size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
    };
    drain(outIdx, outPipe[0], result.Out, outOpen);
    drain(errIdx, errPipe[0], result.Err, errOpen);
  }
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  // Also reaps a child killed at the time limit, which then normally reports 137.
  result.ExitCode = WaitChild(pid);
  return result;
}

ProcessResult RunPython(const std::string& source, const std::vector<std::string>& args,
                        const std::string& input, std::chrono::milliseconds timeLimit) {
  std::vector<std::string> argv{Python, "-c", source};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, input, timeLimit);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, hence the
  // writable, null-terminated copy below.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/praxo-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  FPath = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code variant keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(FPath, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Standard output goes to the pipe for ReadLine, input is /dev/null, and standard error stays that
// of the test program.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
  int outPipe[2];
  if (pipe2(outPipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  auto args = MakeArgv(argv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    throw std::runtime_error(std::string("cannot start ") + argv[0]);
  }
  FPid = pid;
  FOut = outPipe[0];
}

BackgroundProcess::~BackgroundProcess() {
  Stop();
}

// Returns buffered lines first and keeps what follows: "a\r\nb" gives "a" and leaves "b" in
// FPending. An empty result can mean a blank line, the time limit or the end of the output.
std::string BackgroundProcess::ReadLine(std::chrono::milliseconds timeLimit) {
  const auto deadline = Clock::now() + timeLimit;
  while (true) {
    auto pos = FPending.find('\n');
    if (pos != std::string::npos) {
      std::string line = FPending.substr(0, pos);
      FPending.erase(0, pos + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || FOut < 0) return {};
    pollfd pfd{FOut, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t r = read(FOut, buf, sizeof buf);
    if (r <= 0) return {};
    FPending.append(buf, static_cast<size_t>(r));
  }
}

void BackgroundProcess::Stop(std::chrono::milliseconds grace) {
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    // Checks every 20 ms, so a grace of 1000 ms gives 50 checks, and a very short one still gives
    // one.
    for (long i = 0, n = std::max<long>(1, grace.count() / 20); i < n; ++i) {
      int status;
      pid_t r = waitpid(FPid, &status, WNOHANG);
      if (r == FPid || r < 0) {
        // Clearing the id makes a repeated Stop harmless: a reaped id may be reused by the system
        // and must not be signalled again.
        FPid = -1;
        break;
      }
      usleep(20000);
    }
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      WaitChild(FPid);
      FPid = -1;
    }
  }
  if (FOut >= 0) {
    close(FOut);
    FOut = -1;
  }
}

}  // namespace PxTest
