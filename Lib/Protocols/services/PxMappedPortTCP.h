// TCP port mapping: each accepted connection is joined to an outbound connection to a fixed host
// and port and the bytes are relayed both ways; events may watch or change them (NetData).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/PxContext.h"
#include "core/PxCustomTCPServer.h"
#include "core/PxRelay.h"
#include "core/PxTCPClient.h"
#include "system/PxGlobal.h"

namespace Praxo {

class TPxMappedPortTCP;

/// One mapped connection: the client connection (the context's Connection) and the outbound
/// connection, and the relay between them.
class TPxMappedPortContext : public TPxServerContext, private TPxRelayFilter {
 public:
  TPxMappedPortContext(TPxTCPConnection* connection, TPxYarn* yarn,
                       TPxContextList* list = nullptr);
  ~TPxMappedPortContext() override;

  /// The outbound connection (owned), made by OutboundConnect; nullptr before.
  TPxTCPClient* OutboundClient() const { return FOutboundClient.get(); }
  /// Milliseconds the outbound connect may take; -1 (the default): the connection's default.
  int ConnectTimeOut() const { return FConnectTimeOut; }
  void SetConnectTimeOut(int value) { FConnectTimeOut = value; }
  /// The bytes being passed on: a data event may replace them (empty: nothing is passed on).
  TPxBytes& NetData() { return FNetData; }
  void SetNetData(TPxBytes value) { FNetData = std::move(value); }
  TPxMappedPortTCP* Server() const { return FServer; }

  /// Writes to the client or to the outbound side: while the relay runs, in turn with what it
  /// passes on in that direction; before it, straight to the connection.
  void WriteToClient(const TPxBytes& data);
  void WriteToOutbound(const TPxBytes& data);

 protected:
  friend class TPxMappedPortTCP;
  /// Passes on what is buffered (wait false), or runs the relay until both sides have closed
  /// (wait true).
  virtual void CheckForData(bool wait);
  /// The client's bytes are in NetData: OnExecute, then NetData to the outbound side.
  virtual void HandleLocalClientData();
  /// The outbound side's bytes are in NetData: OnOutboundData, then NetData to the client.
  virtual void HandleOutboundClientData();
  /// Makes OutboundClient for MappedHost and MappedPort and connects it.
  virtual void OutboundConnect();
  /// Whether this kind of context handles the bytes itself (the relay then copies them through
  /// NetData even without data events).
  virtual bool HandlesData() const { return false; }

  /// Makes the outbound client (the context owns it) and returns it.
  TPxTCPClient& NewOutboundClient();
  /// Shuts the outbound socket down, so that a relay waiting on it ends (thread-safe).
  void StopOutbound();
  /// Passes what a connection has buffered through the data handlers.
  void PassBuffered();
  /// For derived contexts: whether the server stops, the server's events, the exception report
  /// of the connection, and the outcome of a relay they run themselves.
  bool ServerStopping() const;
  void FireLocalClientConnect();
  void FireLocalClientData();
  void FireOutboundClientConnect();
  void ReportException(const std::exception& error);
  void SetOutboundClosedFirst() { FOutboundClosedFirst = true; }

 private:
  void Pass(int from, TPxBytes& data, TPxBytes& toOther, TPxBytes& back) override;
  bool Filtering() const;

  std::mutex FOutboundLock;
  std::unique_ptr<TPxTCPClient> FOutboundClient;
  int FConnectTimeOut = -1;
  TPxBytes FNetData;
  TPxMappedPortTCP* FServer = nullptr;
  TPxBytes* FToClient = nullptr;    ///< while the relay runs: what goes to the client
  TPxBytes* FToOutbound = nullptr;  ///< ... and what goes to the outbound side
  bool FOutboundClosedFirst = false;
};

class TPxMappedPortTCP : public TPxCustomTCPServer {
 public:
  TPxMappedPortTCP();
  ~TPxMappedPortTCP() override;

  const std::string& MappedHost() const { return FMappedHost; }
  void SetMappedHost(std::string value) { FMappedHost = std::move(value); }
  std::uint16_t MappedPort() const { return FMappedPort; }
  void SetMappedPort(std::uint16_t value) { FMappedPort = value; }

  // OnConnect: the outbound client has its host and port and is about to connect.
  // OnExecute: a batch of the client's bytes (NetData) is about to be passed on.
  // OnDisconnect: the client connection has ended.
  /// First thing for a new connection.
  TPxServerThreadEvent OnBeforeConnect;
  /// The outbound connection is made.
  TPxServerThreadEvent OnOutboundConnect;
  /// A batch of the outbound side's bytes (NetData) is about to be passed on.
  TPxServerThreadEvent OnOutboundData;
  /// The outbound side has gone; the client connection is closed after it.
  TPxServerThreadEvent OnOutboundDisconnect;

 protected:
  friend class TPxMappedPortContext;
  virtual void DoBeforeConnect(TPxContext* context);
  virtual void DoLocalClientConnect(TPxContext* context);
  virtual void DoLocalClientData(TPxContext* context);
  virtual void DoOutboundClientConnect(TPxContext* context);
  virtual void DoOutboundClientData(TPxContext* context);
  /// Fires OnOutboundDisconnect, then closes the client connection.
  virtual void DoOutboundDisconnect(TPxContext* context);

  void ContextCreated(TPxContext* context) override;
  void DoConnect(TPxContext* context) override;
  bool DoExecute(TPxContext* context) override;
  void DoDisconnect(TPxContext* context) override;
  void DoTerminateContext(TPxContext* context) override;

 private:
  std::string FMappedHost;
  std::uint16_t FMappedPort = 0;
};

}  // namespace Praxo
