// Mapped Telnet: the client types the target host and port (one line, "host port" or
// "host:port") before the relay starts; a POP3 proxy builds on it (PxMappedPOP3).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "Protocols/services/PxMappedPortTCP.h"
#include "rtl/PxResString.h"

namespace Praxo {

class TPxIOHandler;

namespace PxMappedTelnet {

inline constexpr TPxResourceString RSEmptyHost{"RSEmptyHost", "Host is empty"};

/// Milliseconds within which the client must have named its target (60 s).
inline constexpr int DefaultLoginTimeout = 60000;

/// Splits a target line: the host is the text before the first tab, blank or ':' (trailing
/// blanks removed); the port text what follows that delimiter, leading blanks removed, up to the
/// next tab, blank or ':'.
void SplitHostAndPort(std::string_view line, std::string& host, std::string& port);

/// Reads one line from the client before a deadline, bounded by the handler's MaxLineLength:
/// with echo, every character is written back, backspace and DEL erase, a tab becomes blanks up
/// to the next multiple of 8; CR and other control characters are dropped. EPxReadTimeout once
/// the deadline has passed.
std::string ReadTargetLine(TPxIOHandler& io, std::chrono::steady_clock::time_point deadline,
                           bool echo);

}  // namespace PxMappedTelnet

class TPxCustomMappedTelnet;

/// A mapped Telnet connection: the attempts left and the last error written to the client.
class TPxMappedTelnetContext : public TPxMappedPortContext {
 public:
  TPxMappedTelnetContext(TPxTCPConnection* connection, TPxYarn* yarn,
                         TPxContextList* list = nullptr)
      : TPxMappedPortContext(connection, yarn, list) {}

  int AllowedConnectAttempts() const { return FAllowedConnectAttempts; }
  const std::string& ErrorMsg() const { return FErrorMsg; }

 protected:
  void OutboundConnect() override;
  /// The exception of a failed attempt: kept in ErrorMsg, reported, and written to the client
  /// in the protocol's form.
  void AttemptFailed(const std::exception& error, const std::string& prefix);
  /// Whether an exception ends the connection rather than the attempt (the client has gone,
  /// took too long, or sent a line over the limit).
  static bool EndsSelection(const std::exception& error);
  TPxCustomMappedTelnet& TelnetServer() const;
  /// Makes the outbound client for MappedHost and MappedPort, takes the server's attempts and
  /// fires OnConnect; returns the deadline by which the client must have named its target.
  std::chrono::steady_clock::time_point PrepareOutbound();

  int FAllowedConnectAttempts = -1;
  std::string FErrorMsg;
};

using TPxMappedTelnetCheckHostPort = std::function<void(
    TPxContext* context, const std::string& hostPort, std::string& host, std::string& port)>;

class TPxCustomMappedTelnet : public TPxMappedPortTCP {
 public:
  TPxCustomMappedTelnet();
  ~TPxCustomMappedTelnet() override;

  /// Attempts at naming a target a client has (-1, the default: no limit; a negative value is
  /// stored as -1).
  int AllowedConnectAttempts() const { return FAllowedConnectAttempts; }
  void SetAllowedConnectAttempts(int value) { FAllowedConnectAttempts = value < 0 ? -1 : value; }
  /// Milliseconds within which a client must have named a target it reaches (60 s).
  int LoginTimeout() const { return FLoginTimeout; }
  void SetLoginTimeout(int value) { FLoginTimeout = value > 0 ? value : 1; }

  /// May change the host and port taken from the client's line.
  TPxMappedTelnetCheckHostPort OnCheckHostPort;

  /// Sets the context's outbound client's host and port from a target line (through
  /// DoCheckHostPort): a host that is not empty, and a port text that is a port number.
  void ExtractHostAndPortFromLine(TPxMappedTelnetContext* context, const std::string& line);

 protected:
  friend class TPxMappedTelnetContext;
  virtual void DoCheckHostPort(TPxContext* context, const std::string& hostPort,
                               std::string& host, std::string& port);

 private:
  int FAllowedConnectAttempts = -1;
  int FLoginTimeout = PxMappedTelnet::DefaultLoginTimeout;
};

class TPxMappedTelnet : public TPxCustomMappedTelnet {
 public:
  TPxMappedTelnet() = default;
  ~TPxMappedTelnet() override;
};

}  // namespace Praxo
