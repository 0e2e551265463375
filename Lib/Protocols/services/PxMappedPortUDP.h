// UDP port mapping: each datagram is sent on to a fixed host and port, and the one answer that
// comes back from there goes to the datagram's sender.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/PxUDPServer.h"

namespace Praxo {

class TPxMappedPortUDP;

using TPxMappedPortUDPRequestEvent = std::function<void(TPxMappedPortUDP* sender)>;

class TPxMappedPortUDP : public TPxUDPServer {
 public:
  /// Datagrams of up to 65,535 bytes are taken and passed on whole, both ways.
  static constexpr int MaxDatagram = 65535;

  TPxMappedPortUDP();
  ~TPxMappedPortUDP() override;

  const std::string& MappedHost() const { return FMappedHost; }
  void SetMappedHost(std::string value) { FMappedHost = std::move(value); }
  std::uint16_t MappedPort() const { return FMappedPort; }
  void SetMappedPort(std::uint16_t value) { FMappedPort = value; }
  /// Milliseconds to wait for the target's answer (that of a UDP client: 5 s).
  int AnswerTimeout() const { return FAnswerTimeout; }
  void SetAnswerTimeout(int value) { FAnswerTimeout = value; }

  /// A datagram has come and is about to be passed on.
  TPxMappedPortUDPRequestEvent OnRequest;

 protected:
  void DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                 TPxSocketHandle* binding) override;

 private:
  std::string FMappedHost;
  std::uint16_t FMappedPort = 0;
  int FAnswerTimeout = 5000;
};

}  // namespace Praxo
