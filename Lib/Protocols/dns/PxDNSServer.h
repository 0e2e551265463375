// The DNS server component: the UDP query engine and the TCP server on one set of bindings,
// and the secondary zones it copies from their masters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/dns/PxDNSCommon.h"
#include "Protocols/dns/PxDNSServerTCP.h"
#include "Protocols/dns/PxDNSServerTree.h"
#include "Protocols/dns/PxDNSServerUDP.h"
#include "core/PxThread.h"
#include "rtl/PxStrings.h"

namespace Praxo {

class TPxDNSMap;

/// The timer of a secondary zone: waits Interval milliseconds in slices of at most 500 ms, then
/// runs TimerEvent on the main thread.
class TPxDomainExpireCheckThread : public TPxThread {
 public:
  TPxDomainExpireCheckThread();
  ~TPxDomainExpireCheckThread() override;
  std::atomic<std::uint32_t> Interval{100000};
  std::function<void()> TimerEvent;

 protected:
  void Run() override;
};

/// A secondary zone: the zone's name and the address of its master.
class TPxDomainNameServerMapping {
 public:
  explicit TPxDomainNameServerMapping(TPxDNSMap* list);
  ~TPxDomainNameServerMapping();
  TPxDomainNameServerMapping(const TPxDomainNameServerMapping&) = delete;
  TPxDomainNameServerMapping& operator=(const TPxDomainNameServerMapping&) = delete;

  const std::string& Host() const { return FHost; }
  /// Raises EPxDNSServerSettingException unless the text is an IP address.
  void SetHost(std::string_view value);
  const std::string& DomainName() const { return FDomainName; }
  void SetDomainName(std::string value) { FDomainName = std::move(value); }
  std::uint32_t Interval() const { return FInterval; }
  void SetInterval(std::uint32_t value);
  /// The master's port (53 unless set).
  std::uint16_t Port() const { return FPort; }
  void SetPort(std::uint16_t value) { FPort = value; }
  TPxDomainExpireCheckThread& CheckScheduler() { return FCheckScheduler; }
  /// Copies the zone from the master (when no copy is running).
  void SyncAndUpdate();

 private:
  std::string FHost;
  std::string FDomainName;
  std::atomic<bool> FBusy{false};
  std::uint32_t FInterval = 100000;
  std::uint16_t FPort = 53;
  TPxDNSMap* FList;
  TPxDomainExpireCheckThread FCheckScheduler;
};

/// The secondary zones of a server.
class TPxDNSMap {
 public:
  explicit TPxDNSMap(TPxDNS_UDPServer* server) : FServer(server) {}
  ~TPxDNSMap();
  TPxDNS_UDPServer* Server() const { return FServer; }
  void SetServer(TPxDNS_UDPServer* server) { FServer = server; }
  int Count() const { return static_cast<int>(FItems.size()); }
  TPxDomainNameServerMapping* GetItem(int index) const { return FItems.at(std::size_t(index)).get(); }
  TPxDomainNameServerMapping* Add();

 private:
  TPxDNS_UDPServer* FServer;
  std::vector<std::unique_ptr<TPxDomainNameServerMapping>> FItems;
};

/// The DNS server component: the UDP query engine and the TCP server on one set of bindings.
class TPxDNSServer : public TPxComponent {
 public:
  TPxDNSServer();
  ~TPxDNSServer() override;

  bool Active() const { return FActive; }
  void SetActive(bool value);
  const TStrings& AccessList() const { return FAccessList; }
  void SetAccessList(const TStrings& lines);
  TPxSocketHandles& Bindings() { return FBindings; }
  bool TCPACLActive() const { return FTCPACLActive; }
  void SetTCPACLActive(bool value);
  TDNSServerTypes ServerType() const { return FServerType; }
  void SetServerType(TDNSServerTypes value) { FServerType = value; }
  TPxDNS_UDPServer& UDPTunnel() { return FUDPTunnel; }
  TPxDNS_TCPServer& TCPTunnel() { return FTCPTunnel; }
  TPxDNSMap BackupDNSMap;
  void CheckIfExpire() {}
  /// Refreshes the zone of the node from the first forwarder by AXFR.
  void TimeToUpdateNodeData(TPxDNTreeNode& node);

 private:
  bool FActive = false;
  bool FTCPACLActive = false;
  TDNSServerTypes FServerType = TDNSServerTypes::stPrimary;
  TPxDNS_UDPServer FUDPTunnel;
  TPxDNS_TCPServer FTCPTunnel;
  TStringList FAccessList;
  TPxSocketHandles FBindings;
};

}  // namespace Praxo
