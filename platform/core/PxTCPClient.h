// The TCP client: a connection that connects to Host:Port (through an implicit socket handler
// when none is assigned).
#pragma once

#include <cstdint>
#include <string>

#include "core/PxTCPConnection.h"
#include "system/PxGlobal.h"

namespace Praxo {

class TPxTCPClientCustom : public TPxTCPConnection {
 public:
  TPxTCPClientCustom();
  ~TPxTCPClientCustom() override;

  const std::string& Host() const { return FHost; }
  virtual void SetHost(std::string value);
  std::uint16_t Port() const { return FPort; }
  virtual void SetPort(std::uint16_t value);
  TPxIPVersion IPVersion() const { return FIPVersion; }
  virtual void SetIPVersion(TPxIPVersion value);
  const std::string& BoundIP() const { return FBoundIP; }
  void SetBoundIP(std::string value);
  std::uint16_t BoundPort() const { return FBoundPort; }
  void SetBoundPort(std::uint16_t value);
  std::uint16_t BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(std::uint16_t value);
  std::uint16_t BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(std::uint16_t value);
  /// Milliseconds; 0: the system's own limit; -1: the connection's default (0).
  int ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int value);
  /// Milliseconds; 0: no limit.
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int value);

  void SetIOHandler(TPxIOHandler* value) override;
  using TPxTCPConnection::SetIOHandler;

  /// Connects to Host:Port: makes a socket handler when none is set, hands it the settings, opens
  /// it and reports the connection. Raises EPxAlreadyConnected when connected, EPxHostRequired
  /// without a host.
  virtual void Connect();
  void Connect(std::string host, std::uint16_t port);
  /// Connects and returns everything the server sends until it closes; then disconnects.
  std::string ConnectAndGetAll(IPxTextEncoding encoding = nullptr);

 protected:
  /// Hands the client's settings to the IO handler.
  virtual void SetHandlerSettings();

  std::string FHost;
  std::uint16_t FPort = 0;
  TPxIPVersion FIPVersion = TPxIPVersion::Id_IPv4;
  std::string FBoundIP;
  std::uint16_t FBoundPort = 0;
  std::uint16_t FBoundPortMin = 0;
  std::uint16_t FBoundPortMax = 0;
  int FConnectTimeout = 0;
  int FReadTimeout = 0;
};

class TPxTCPClient : public TPxTCPClientCustom {
 public:
  TPxTCPClient() = default;
};

}  // namespace Praxo
