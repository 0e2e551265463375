// postfix's smtp-sink of the test's own on a free loopback port: it takes mail and throws it
// away, or with its switches refuses chosen commands. Its conversation log (-v) and, on request,
// a dump of every transaction are kept in a temporary folder; it is started and stopped by its
// process id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PxTestProcess.h"

namespace PxTest {

class SmtpSinkPeer {
 public:
  /// options: smtp-sink switches ("-f", "MAIL" refuses MAIL hard; "-p" hides PIPELINING). With
  /// dump every transaction is written to a file of its own (Dumps()). Waits until the sink
  /// accepts connections; throws when it does not start.
  explicit SmtpSinkPeer(const std::vector<std::string>& options = {}, bool dump = false);
  ~SmtpSinkPeer();
  SmtpSinkPeer(const SmtpSinkPeer&) = delete;
  SmtpSinkPeer& operator=(const SmtpSinkPeer&) = delete;

  std::uint16_t Port() const { return FPort; }
  /// The sink's conversation log so far: a line "...smtp-sink: <command line>" per command.
  std::string Log() const;
  /// The command lines of the log as the client sent them ("MAIL FROM:<a@b>").
  std::vector<std::string> Commands() const;
  /// The dumped transactions (sorted by name): the sink's X- envelope lines, then the message.
  std::vector<std::string> Dumps() const;
  void Stop();

 private:
  TempDir FDir;
  std::uint16_t FPort = 0;
  std::unique_ptr<BackgroundProcess> FProcess;
};

}  // namespace PxTest
