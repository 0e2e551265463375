// Peers of the TFTP tests: Debian's tftpd-hpa and atftpd run on a free loopback port, and the
// scripted Python peer (tftp_peer.py) beside this file.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/filetransfer/PxTrivialFTP.h"
#include "PxFTPServerPeer.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "rtl/PxStreams.h"

namespace PxTest {

/// A stream that takes only its first Room bytes (a full disk).
class TFullStream : public Praxo::TMemoryStream {
 public:
  explicit TFullStream(std::int64_t room) : FRoom(room) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (Size() + count > FRoom) return 0;
    return TMemoryStream::Write(buffer, count);
  }

 private:
  std::int64_t FRoom;
};

inline std::string TftpPeerScript() {
  return std::string(PRAXO_TEST_SOURCE_DIR) + "/filetransfer/tftp_peer.py";
}

/// Where scripts/deps unpacks atftpd (its package conflicts with tftpd-hpa).
inline std::string AtftpdProgram() {
  return PxFTPPeerDir() + "/atftpd/usr/sbin/atftpd";
}

/// Waits until a TFTP server answers on the port (any ERROR, such as "file not found").
inline bool WaitForTftp(std::uint16_t port) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Praxo::TPxTrivialFTP probe;
    probe.SetHost("127.0.0.1");
    probe.SetPort(port);
    probe.SetReceiveTimeout(100);
    Praxo::TMemoryStream sink;
    try {
      probe.Get("praxo-probe-missing", sink);
      return true;
    } catch (const Praxo::EPxTFTPException& e) {
      if (e.Message() != "Timeout") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

/// A TFTP server peer serving a folder open to its unprivileged user.
struct TftpServerPeer {
  std::string Name;
  std::uint16_t Port = 0;
  std::unique_ptr<BackgroundProcess> Process;
};

inline void OpenToAll(const std::string& path) {
  ::chmod(path.c_str(), 0777);
}

inline TftpServerPeer StartTftpdHpa(const std::string& dir) {
  OpenToAll(dir);
  TftpServerPeer peer{"tftpd-hpa", FreeLoopbackPort(), nullptr};
  peer.Process = std::make_unique<BackgroundProcess>(std::vector<std::string>{
      "/usr/sbin/in.tftpd", "--foreground", "--listen", "--address",
      "127.0.0.1:" + std::to_string(peer.Port), "--secure", "--create", "--user", "nobody",
      "--blocksize", "65464", dir});
  return peer;
}

inline TftpServerPeer StartAtftpd(const std::string& dir) {
  OpenToAll(dir);
  TftpServerPeer peer{"atftpd", FreeLoopbackPort(), nullptr};
  peer.Process = std::make_unique<BackgroundProcess>(std::vector<std::string>{
      AtftpdProgram(), "--daemon", "--no-fork", "--port", std::to_string(peer.Port),
      "--bind-address", "127.0.0.1", "--logfile", "/dev/null", dir});
  return peer;
}

/// The scripted Python server in one scenario, with the port it listens on.
struct ScriptedTftpServer {
  explicit ScriptedTftpServer(const std::string& scenario)
      : Process({Python, TftpPeerScript(), "server", scenario}) {
    Port = static_cast<std::uint16_t>(std::stoi(Process.ReadLine()));
  }
  /// The scenario's result line.
  std::string Result() { return Process.ReadLine(std::chrono::seconds(30)); }
  BackgroundProcess Process;
  std::uint16_t Port = 0;
};

/// Runs the scripted Python client against a server port; its result line.
inline std::string RunTftpClientScript(const std::string& scenario, std::uint16_t port,
                                       const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{Python, TftpPeerScript(), "client", scenario,
                                std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = RunProcess(argv, {}, std::chrono::seconds(120));
  std::string out = result.Out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out + (result.Err.empty() ? "" : " [stderr] " + result.Err);
}

}  // namespace PxTest
