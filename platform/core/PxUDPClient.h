// The UDP client: datagrams to and from one host and port.
#pragma once

#include "core/PxUDPBase.h"

namespace Praxo {

class TPxUDPClient : public TPxUDPBase {
 public:
  TPxUDPClient();
  ~TPxUDPClient() override;

  /// The local address and port the binding takes (empty and 0: any).
  const std::string& BoundIP() const { return FBoundIP; }
  void SetBoundIP(std::string value) { FBoundIP = std::move(value); }
  std::uint16_t BoundPort() const { return FBoundPort; }
  void SetBoundPort(std::uint16_t value) { FBoundPort = value; }

  /// Fixes the peer to Host and Port: only its datagrams are received from then on, and a
  /// "port unreachable" answer is reported by the next receive.
  void Connect();
  bool Connected() const { return FConnected; }
  void Disconnect();

  using TPxUDPBase::SendBuffer;
  /// Sends to Host and Port.
  void SendBuffer(const TPxBytes& buffer);
  /// Sends text to Host and Port (UTF-8 unless an encoding is given).
  void Send(const std::string& text, IPxTextEncoding encoding = nullptr);

  void CloseBinding() override;

 protected:
  void OpenBinding(TPxSocketHandle& binding) override;

 private:
  std::string FBoundIP;
  std::uint16_t FBoundPort = 0;
  bool FConnected = false;
};

}  // namespace Praxo
