// The TCP side of the DNS server: queries over TCP and zone transfers.
#pragma once

#include "core/PxCustomTCPServer.h"
#include "rtl/PxStrings.h"

namespace Praxo {

class TPxDNS_UDPServer;

/// Queries over TCP (RFC 1035 4.2.2 framing, RFC 7766): AXFR and IXFR get the zone transfer,
/// other types their normal answer. A connection stays open for further queries until it has
/// been idle for IdleTimeout milliseconds; a query must arrive whole within QueryTimeout
/// milliseconds of its first byte. At most MaxConnections (100 unless set) are served at once.
class TPxDNS_TCPServer : public TPxCustomTCPServer {
 public:
  explicit TPxDNS_TCPServer(TPxDNS_UDPServer* engine = nullptr);
  ~TPxDNS_TCPServer() override;

  const TStrings& AccessList() const { return FAccessList; }
  void SetAccessList(const TStrings& lines) { FAccessList.Assign(lines); }
  bool AccessControl() const { return FAccessControl; }
  void SetAccessControl(bool value) { FAccessControl = value; }
  int IdleTimeout() const { return FIdleTimeout; }
  void SetIdleTimeout(int value) { FIdleTimeout = value > 0 ? value : 1; }
  int QueryTimeout() const { return FQueryTimeout; }
  void SetQueryTimeout(int value) { FQueryTimeout = value > 0 ? value : 1; }
  static constexpr int cDefaultMaxConnections = 100;
  void SetEngine(TPxDNS_UDPServer* engine) { FEngine = engine; }

 protected:
  void DoConnect(TPxContext* context) override;
  bool DoExecute(TPxContext* context) override;

 private:
  TPxDNS_UDPServer* FEngine;
  TStringList FAccessList;
  bool FAccessControl = false;
  int FIdleTimeout = 10000;
  int FQueryTimeout = 10000;
};

}  // namespace Praxo
