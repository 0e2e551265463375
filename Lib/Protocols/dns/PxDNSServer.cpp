/*
 * Starts and stops the UDP and TCP sides of a DNS server on matching ports, and refreshes whole
 * zones by AXFR. On a secondary server each mapping has a timer thread that waits out its interval
 * and hands the copy to the main thread, where SyncAndUpdate fetches the zone and passes it to
 * ReplaceZone. That method builds the zone apart from the served tree and swaps it in under
 * FHandedLock.
 */
#include "Protocols/dns/PxDNSServer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Protocols/support/PxGlobalProtocolsText.h"
#include "system/PxException.h"

namespace Praxo {

using namespace PxDNSServerDetail;

// ---------------------------------------------------------------------------------------------
// Copied zones

void TPxDNS_UDPServer::ReplaceZone(std::string_view apex, const TQueryResult& records) {
  std::string name = Lower(WithDot(apex));
  {
    std::unique_lock lock(FHandedLock);
    if (FHanded_DomainList.IndexOf(name) < 0) FHanded_DomainList.Add(name);
  }
  // Built aside: queries keep reading the old zone until the new one is swapped in.
  TPxDNTreeNode aside;
  aside.SetAutoSortChild(true);
  aside.SetCLabel(".");
  {
    std::shared_lock lock(FHandedLock);
    for (int i = 0; i < records.Count(); ++i)
      if (records.Items(i)->Section() == TResultSection::rsAnswer) UpdateTree(aside, *records.Items(i));
  }
  // "example.com." gives the labels example and com, so the walk yields the parent com and the
  // zone is its child example. Without such a child nothing was built for the apex, and the zone
  // being served stays.
  std::vector<std::string> labels = Labels(name);
  if (labels.empty()) return;
  TPxDNTreeNode* asideParent = labels.size() > 1 ? WalkOrCreate(aside, labels, 1) : &aside;
  int asideIndex = asideParent->IndexByLabel(labels.front());
  if (asideIndex < 0) return;
  std::unique_ptr<TPxDNTreeNode> zone = asideParent->ExtractChild(asideIndex);
  // Removal and adoption share one exclusive lock, so a query holding the lock never meets the gap
  // between them.
  std::unique_lock lock(FHandedLock);
  TPxDNTreeNode* parent = labels.size() > 1 ? WalkOrCreate(*FHandedTree, labels, 1) : FHandedTree.get();
  int old = parent->IndexByLabel(labels.front());
  if (old >= 0) parent->RemoveChild(old);
  parent->AdoptChild(std::move(zone));
}

// ---------------------------------------------------------------------------------------------
// Secondary zones

TPxDomainExpireCheckThread::TPxDomainExpireCheckThread() : TPxThread(true, "DNS zone timer") {}

// The stop belongs in this destructor: Run reads Interval and TimerEvent, which are already gone
// when the base destructor runs.
TPxDomainExpireCheckThread::~TPxDomainExpireCheckThread() {
  StopOnDestroy();
}

void TPxDomainExpireCheckThread::Run() {
  // Read once, so a changed Interval counts from the next Run. 1200 ms is slept as 500, 500 and
  // 200; a stop is noticed after each slice, and then no event is fired.
  std::uint32_t remaining = Interval;
  while (remaining > 0) {
    std::uint32_t slice = std::min<std::uint32_t>(remaining, 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    remaining -= slice;
    if (Terminated()) return;
  }
  if (TimerEvent) Synchronize(TimerEvent);
}

TPxDomainNameServerMapping::TPxDomainNameServerMapping(TPxDNSMap* list) : FList(list) {
  FCheckScheduler.Interval = FInterval;
  FCheckScheduler.TimerEvent = [this] {
    try {
      SyncAndUpdate();
    } catch (const std::exception&) {
      // the zone stays as it was; the next cycle tries again
    }
  };
}

TPxDomainNameServerMapping::~TPxDomainNameServerMapping() {
  FCheckScheduler.TerminateAndWaitFor();
}

void TPxDomainNameServerMapping::SetHost(std::string_view value) {
  if (!PxGlobalProtocols::IsValidIP(value) && !PxDNSCommon::IsValidIPv6(value))
    throw EPxDNSServerSettingException("Host must be an IP address");
  FHost = std::string(value);
}

void TPxDomainNameServerMapping::SetInterval(std::uint32_t value) {
  // A master's Expire of 0, or one that does not fit, still leaves a wait between copies.
  FInterval = std::clamp<std::uint32_t>(value, 1000, 0x7FFFFFFF);
  FCheckScheduler.Interval = FInterval;
}

void TPxDomainNameServerMapping::SyncAndUpdate() {
  // A second caller returns at once instead of waiting. The guard is declared after this test so
  // that the early return cannot reset the flag of the copy in progress; from there on it resets
  // the flag on a throw too.
  if (FBusy.exchange(true)) return;
  struct TClear {
    std::atomic<bool>& Busy;
    ~TClear() { Busy = false; }
  } clear{FBusy};
  TPxDNSResolver resolver;
  resolver.SetHost(FHost);
  resolver.SetPort(FPort);
  resolver.SetIPVersion(PxDNSCommon::IsValidIPv6(FHost) ? TPxIPVersion::Id_IPv6 : TPxIPVersion::Id_IPv4);
  resolver.SetQueryType(TQueryRecordTypes::qtAXFR);
  resolver.Resolve(FDomainName, nullptr, 1);
  TQueryResult& result = resolver.QueryResult();
  // The cast below relies on this check, and a throw here leaves the served zone untouched.
  if (result.Count() == 0 || result.Items(0)->RecType() != TQueryRecordTypes::qtSOA)
    throw EPxDNSServerSyncException("First record must be SOA!");
  auto* soa = static_cast<TSOARecord*>(result.Items(0));
  // An Expire of 604800 s gives 604800000 ms, while 3000000 s would give 3000000000 and is capped
  // at 2147483647. The product is taken in 64 bits so that it cannot wrap before the cap.
  SetInterval(static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(soa->Expire()) * 1000, 0x7FFFFFFF)));
  // The closing SOA repeats the first: leave it out.
  if (result.Count() > 1 && result.Items(result.Count() - 1)->TypeCode() == 6) result.Delete(result.Count() - 1);
  if (TPxDNS_UDPServer* server = FList ? FList->Server() : nullptr) server->ReplaceZone(soa->Name(), result);
}

TPxDNSMap::~TPxDNSMap() {
  while (!FItems.empty()) FItems.pop_back();
}

TPxDomainNameServerMapping* TPxDNSMap::Add() {
  FItems.push_back(std::make_unique<TPxDomainNameServerMapping>(this));
  return FItems.back().get();
}

// ---------------------------------------------------------------------------------------------
// TPxDNSServer

TPxDNSServer::TPxDNSServer() : BackupDNSMap(&FUDPTunnel), FTCPTunnel(&FUDPTunnel) {}

TPxDNSServer::~TPxDNSServer() {
  SetActive(false);
}

void TPxDNSServer::SetAccessList(const TStrings& lines) {
  FAccessList.Assign(lines);
  FTCPTunnel.SetAccessList(lines);
}

void TPxDNSServer::SetTCPACLActive(bool value) {
  FTCPACLActive = value;
  FTCPTunnel.SetAccessControl(value);
  if (value)
    FTCPTunnel.SetAccessList(FAccessList);
  else
    FTCPTunnel.SetAccessList(TStringList());
}

void TPxDNSServer::SetActive(bool value) {
  if (value == FActive) return;
  if (!value) {
    FUDPTunnel.SetActive(false);
    FTCPTunnel.SetActive(false);
  } else {
    // Ports the system picks (port 0) are picked for UDP; TCP listens on the same one, and when
    // that port is taken for TCP the pair is picked again.
    bool picked = FUDPTunnel.DefaultPort() == 0 && FBindings.Count() > 0;
    for (std::size_t i = 0; i < FBindings.Count(); ++i)
      if (FBindings[i].Port() != 0) picked = false;
    // Assigning the configured bindings on each attempt puts port 0 back, so the system picks
    // afresh. Fixed ports would only be tried again unchanged, so their first error goes straight
    // to the caller. FActive is set last and stays false after a throw.
    for (int attempt = 0;; ++attempt) {
      FUDPTunnel.Bindings().Assign(FBindings);
      FTCPTunnel.Bindings().Assign(FBindings);
      FUDPTunnel.SetActive(true);
      for (std::size_t i = 0; i < FTCPTunnel.Bindings().Count() && i < FUDPTunnel.Bindings().Count(); ++i)
        FTCPTunnel.Bindings()[i].SetPort(FUDPTunnel.Bindings()[i].Port());
      if (FServerType != TDNSServerTypes::stPrimary) break;
      try {
        FTCPTunnel.SetActive(true);
        break;
      } catch (const EPxSocketError&) {
        FUDPTunnel.SetActive(false);
        // With picked ports, attempts 0 to 20 are made, 21 in all, before the error is passed on.
        if (!picked || attempt >= 20) throw;
      }
    }
  }
  if (FServerType == TDNSServerTypes::stSecondary) {
    if (value)
      for (int i = 0; i < BackupDNSMap.Count(); ++i) BackupDNSMap.GetItem(i)->CheckScheduler().Start();
    else
      for (int i = 0; i < BackupDNSMap.Count(); ++i) BackupDNSMap.GetItem(i)->CheckScheduler().Stop();
  }
  FActive = value;
}

// The node may belong to the zone being replaced, so the caller must not use it after this
// returns. With no forwarder set, nothing happens.
void TPxDNSServer::TimeToUpdateNodeData(TPxDNTreeNode& node) {
  if (FUDPTunnel.RootDNS_NET().Count() == 0) return;
  TPxDNSResolver resolver;
  resolver.SetHost(FUDPTunnel.RootDNS_NET()[0]);
  resolver.SetQueryType(TQueryRecordTypes::qtAXFR);
  resolver.Resolve(node.FullName(), nullptr, 1);
  FUDPTunnel.ReplaceZone(node.FullName(), resolver.QueryResult());
}

}  // namespace Praxo
