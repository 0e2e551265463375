// A scripted server for client tests: a loopback peer that plays one dialogue step by step. Each
// step waits for the command line it expects, then sends its reply; every line both sides spoke
// is kept in a transcript that the test reads after Join.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "PxLoopbackPeer.h"

namespace PxTest {

/// One exchange of a dialogue.
struct DialogStep {
  /// The command line expected next, without its line break; empty expects nothing (a greeting),
  /// a trailing "*" accepts every line that starts with the text before it.
  std::string Expect;
  /// Sent as it stands once the command matched (line breaks included); empty sends nothing.
  std::string Reply;
};

/// Plays the steps on the first connection, then closes it. A line that does not match stops the
/// dialogue with the mismatch in Error().
class DialogPeer {
 public:
  explicit DialogPeer(std::vector<DialogStep> steps, bool ipv6 = false)
      : FSteps(std::move(steps)), FPeer([this](PeerConn& conn) { Play(conn); }, ipv6) {}

  std::uint16_t Port() const { return FPeer.Port(); }
  std::string Host() const { return FPeer.Host(); }
  /// Waits for the dialogue to end (bounded by the peer's waits).
  void Join() { FPeer.Join(); }

  /// The first failure: a mismatch, a missing line or a socket error (read after Join).
  const std::string& Error() const { return FPeer.Error(); }
  /// "C: line" for every line received and "S: line" for every line sent, in order (after Join).
  const std::vector<std::string>& Transcript() const { return FTranscript; }
  /// The lines received, without their line breaks (after Join).
  const std::vector<std::string>& Commands() const { return FCommands; }

 private:
  static std::string Chomp(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  static bool Matches(const std::string& expect, const std::string& line) {
    if (!expect.empty() && expect.back() == '*')
      return line.compare(0, expect.size() - 1, expect, 0, expect.size() - 1) == 0;
    return line == expect;
  }

  void Play(PeerConn& conn) {
    for (const DialogStep& step : FSteps) {
      if (!step.Expect.empty()) {
        std::string raw = conn.RecvLine();
        if (raw.empty()) throw std::runtime_error("dialog: closed before \"" + step.Expect + "\"");
        std::string line = Chomp(raw);
        FCommands.push_back(line);
        FTranscript.push_back("C: " + line);
        if (!Matches(step.Expect, line))
          throw std::runtime_error("dialog: expected \"" + step.Expect + "\", got \"" + line +
                                   "\"");
      }
      if (step.Reply.empty()) continue;
      conn.Send(step.Reply);
      for (std::size_t at = 0; at < step.Reply.size();) {
        std::size_t lf = step.Reply.find('\n', at);
        std::size_t end = lf == std::string::npos ? step.Reply.size() : lf + 1;
        FTranscript.push_back("S: " + Chomp(step.Reply.substr(at, end - at)));
        at = end;
      }
    }
  }

  std::vector<DialogStep> FSteps;
  std::vector<std::string> FTranscript;
  std::vector<std::string> FCommands;
  LoopbackPeer FPeer;  ///< last: its thread starts once the script's state exists
};

}  // namespace PxTest
