// The DNS server: zone trees of domain labels with their records, zone text loading, record
// lookup and answer assembly, and the UDP query engine with its worker threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Protocols/dns/PxDNSCommon.h"
#include "Protocols/dns/PxDNSResolver.h"
#include "core/PxCustomTCPServer.h"
#include "core/PxThread.h"
#include "core/PxUDPServer.h"
#include "rtl/PxStrings.h"
#include "rtl/PxSync.h"

namespace Praxo {

// ---------------------------------------------------------------------------------------------
// Zone trees

/// A node with any number of children, created through the node class (a factory).
class TPxMWayTreeNode {
 public:
  using TPxMWayTreeNodeClass = std::function<std::unique_ptr<TPxMWayTreeNode>(TPxMWayTreeNode*)>;
  explicit TPxMWayTreeNode(TPxMWayTreeNodeClass nodeClass) : FFundmentalClass(std::move(nodeClass)) {}
  TPxMWayTreeNode(const TPxMWayTreeNode&) = delete;
  TPxMWayTreeNode& operator=(const TPxMWayTreeNode&) = delete;
  virtual ~TPxMWayTreeNode() = default;

  int Count() const { return static_cast<int>(FSubTree.size()); }
  void SetFundmentalClass(TPxMWayTreeNodeClass nodeClass) { FFundmentalClass = std::move(nodeClass); }
  TPxMWayTreeNode* GetTreeNode(int index) const { return FSubTree.at(std::size_t(index)).get(); }
  void SetTreeNode(int index, std::unique_ptr<TPxMWayTreeNode> node);
  virtual TPxMWayTreeNode* AddChild();
  virtual TPxMWayTreeNode* InsertChild(int index);
  virtual void RemoveChild(int index);

 protected:
  std::vector<std::unique_ptr<TPxMWayTreeNode>> FSubTree;
  TPxMWayTreeNodeClass FFundmentalClass;
};

/// A node of a zone tree: its label, the records filed at it (RRs, with RRs.ItemNames holding
/// the names they are filed under) and its children (ChildIndex holding their labels). Beside
/// the ordered lists each node keeps case-insensitive indexes of its child labels and filing
/// names, so that lookups and filing do not scan.
class TPxDNTreeNode : public TPxMWayTreeNode {
 public:
  explicit TPxDNTreeNode(TPxDNTreeNode* parent = nullptr);

  const std::string& CLabel() const { return FCLabel; }
  void SetCLabel(std::string_view label);
  TPxTextModeRRs& RRs() { return FRRs; }
  const TPxTextModeRRs& RRs() const { return FRRs; }
  void SetRRs(const TPxTextModeRRs& list);
  const TStrings& ChildIndex() const { return FChildIndex; }
  void SetChildIndex(const TStrings& lines);
  TPxDNTreeNode* ParentNode() const { return FParentNode; }
  bool AutoSortChild() const { return FAutoSortChild; }
  void SetAutoSortChild(bool value) { FAutoSortChild = value; }
  /// The label followed by the parent's full name; a root gives empty text for ".".
  std::string FullName() const;
  std::string GetFullName() const { return FullName(); }

  TPxDNTreeNode* AddChild() override;
  TPxDNTreeNode* InsertChild(int index) override;
  void RemoveChild(int index) override;
  void Clear();
  int IndexByLabel(std::string_view label) const;
  int IndexByNode(const TPxDNTreeNode* node) const;
  TPxDNTreeNode* GetNode(int index) const { return static_cast<TPxDNTreeNode*>(GetTreeNode(index)); }
  void SetNode(int index, std::unique_ptr<TPxDNTreeNode> node);
  void SortChildren();

  /// The first position of a filing name (without regard to case), or -1.
  int IndexOfName(std::string_view name) const;
  /// Files a record under the name: after the run of records with exactly that name, or at the
  /// end.
  void FileRecord(std::string_view name, std::shared_ptr<TPxTextModeResourceRecord> record);
  /// Removes the record at the position with its filing name.
  void DeleteRecord(int index);
  /// Takes a child out of the node (with its subtree), or gives it a child made elsewhere.
  std::unique_ptr<TPxDNTreeNode> ExtractChild(int index);
  void AdoptChild(std::unique_ptr<TPxDNTreeNode> child);

  /// Master-file text of the subtree.
  std::string ConvertToDNString() const;
  /// Builds the text, then raises the not-implemented error (no file is written).
  void SaveToFile(const std::string& fileName) const;
  /// The wire records of the zone at this node: its first record (the SOA) first and last.
  void DumpAllBinaryData(int& count, TPxBytes& data) const;
  /// The same records one by one.
  void DumpRecords(std::vector<TPxBytes>& records) const;

 private:
  void RebuildChildMap();
  void DumpSubtree(std::vector<TPxBytes>& records, bool skipFirst) const;

  std::string FCLabel;
  TPxTextModeRRs FRRs;
  TStringList FChildIndex;
  TPxDNTreeNode* FParentNode;
  bool FAutoSortChild = false;
  std::unordered_map<std::string, int> FChildMap;  // lower-case label -> first position
  std::unordered_map<std::string, int> FNameMap;   // lower-case filing name -> first position
};

// ---------------------------------------------------------------------------------------------
// The query engine

/// The records that answer a question, in the sections of a reply.
struct TPxDNSAnswer {
  TPxBytes Answer;
  TPxBytes Authority;
  TPxBytes Additional;
  int ANCount = 0;
  int NSCount = 0;
  int ARCount = 0;
  bool Empty() const { return ANCount + NSCount + ARCount == 0; }
  void Append(const TPxDNSAnswer& other);
};

class TPxDNS_UDPServer;

using TPxDNSBeforeQueryEvent =
    std::function<void(const TPxSocketHandle& binding, TDNSHeader& header, TPxBytes& query)>;
using TPxDNSAfterQueryEvent =
    std::function<void(const TPxSocketHandle& binding, TDNSHeader& header, TPxBytes& queryResult,
                       std::string& resultCode, const TPxBytes& query)>;
using TPxDNSAfterCacheSaved = std::function<void(TPxDNTreeNode& cacheRoot)>;

class TPxDNS_UDPServer : public TPxUDPServer {
 public:
  TPxDNS_UDPServer();
  ~TPxDNS_UDPServer() override;

  // ---- settings
  bool Busy() const { return false; }
  const TStrings& RootDNS_NET() const { return FRootDNS_NET; }
  void SetRootDNS_NET(const TStrings& lines);
  bool CacheUnknowZone() const { return FCacheUnknowZone; }
  void SetCacheUnknowZone(bool value) { FCacheUnknowZone = value; }
  const TStrings& Handed_DomainList() const { return FHanded_DomainList; }
  void SetHanded_DomainList(const TStrings& lines);
  const TStrings& ZoneMasterFiles() const { return FZoneMasterFiles; }
  void SetZoneMasterFiles(const TStrings& lines) { FZoneMasterFiles.Assign(lines); }
  bool AutoLoadMasterFile() const { return FAutoLoadMasterFile; }
  void SetAutoLoadMasterFile(bool value) { FAutoLoadMasterFile = value; }
  const std::string& DNSVersion() const { return FDNSVersion; }
  void SetDNSVersion(std::string value) { FDNSVersion = std::move(value); }
  bool offerDNSVersion() const { return FOfferDNSVersion; }
  void SetofferDNSVersion(bool value) { FOfferDNSVersion = value; }
  /// Worker threads and the datagrams that may wait for them; datagrams beyond are dropped.
  int WorkerCount() const { return FWorkerCount; }
  void SetWorkerCount(int value) { FWorkerCount = value > 0 ? value : 1; }
  int QueueLimit() const { return FQueueLimit; }
  void SetQueueLimit(int value) { FQueueLimit = value > 0 ? value : 1; }
  std::uint64_t DroppedDatagrams() const { return FDropped; }
  /// The most records the cache keeps; the oldest go first.
  int CacheLimit() const { return FCacheLimit; }
  void SetCacheLimit(int value) { FCacheLimit = value > 0 ? value : 1; }

  TPxDNTreeNode& Cached_Tree() { return *FCachedTree; }
  TPxDNTreeNode& Handed_Tree() { return *FHandedTree; }
  TPxCriticalSection& GlobalCS() { return FGlobalCS; }
  /// The reader/writer lock of the handed tree and its domain list (the cache has its own).
  std::shared_mutex& HandedLock() { return FHandedLock; }

  // ---- trees
  void UpdateTree(TPxDNTreeNode& root, std::shared_ptr<TPxTextModeResourceRecord> record);
  void UpdateTree(TPxDNTreeNode& root, const TResultRecord& record);
  TPxDNTreeNode* SearchTree(TPxDNTreeNode& root, std::string_view name, std::uint16_t type);
  TPxDNTreeNode* FindHandedNodeByName(std::string_view name, std::uint16_t type) {
    return SearchTree(*FHandedTree, name, type);
  }
  std::string FindNodeFullName(TPxDNTreeNode& root, std::string_view name, std::uint16_t type);

  // ---- zone text
  /// Checks the whole text, then loads it into the tree; false (nothing loaded) when a line is
  /// wrong. Loading into the handed tree takes its writer lock.
  bool LoadZoneStrings(const TStrings& lines, std::string_view fileName, TPxDNTreeNode& root);
  bool LoadZoneFromMasterFile(const std::string& fileName);

  // ---- lookups
  /// The records for the name and type in the handed tree or the cache, added to the answer.
  void InternalSearch(TDNSHeader& header, std::string_view name, std::uint16_t type,
                      TPxDNSAnswer& answer, bool mainQuestion, bool fromCache,
                      bool asAdditional = false, bool wildcard = false,
                      std::string_view wildcardOwner = {});
  /// The decision for one question: "OK", "NOTFOUND", "NODATA", "COK", "RC" or "NA".
  std::string CompleteQuery(TDNSHeader& header, std::string_view name, const TPxBytes& query,
                            TPxDNSAnswer& answer, TPxBytes& relayed, std::uint16_t type,
                            std::uint16_t qclass);
  /// Asks the forwarders; the reply (with the client's ID) in relayed; false when none answered.
  bool ExternalSearch(const TPxBytes& query, TPxBytes& relayed);
  /// Files the answer records of a forwarded reply that belong to the name or its CNAME chain.
  void SaveToCache(const TPxBytes& reply, std::string_view name, std::uint16_t type);
  /// The whole reply for one datagram (empty: no reply); over TCP no UDP size bound applies.
  TPxBytes ProcessQuery(const TPxBytes& datagram, const TPxSocketHandle& binding,
                        bool overTCP = false);
  /// The zone transfer of the zone holding the name: messages of at most 65,535 bytes, the SOA
  /// first and last, the first message carrying the question (RFC 5936 2.2.1). Code "OK" or
  /// "NOTFOUND" (one message with RCode 3).
  std::vector<TPxBytes> AXFR(TDNSHeader& header, std::string_view name, const TPxBytes& question,
                             std::string& code);
  /// Replaces the zone at the apex with the records of a transfer, built aside and swapped in.
  void ReplaceZone(std::string_view apex, const TQueryResult& records);

  /// Whether the name (with a final ".") lies in a handed zone: the apex itself or a name below
  /// it, on a label boundary.
  bool IsHanded(std::string_view name) const;

  TPxDNSBeforeQueryEvent OnBeforeQuery;
  TPxDNSAfterQueryEvent OnAfterQuery;
  TPxDNSAfterQueryEvent OnAfterSendBack;
  TPxDNSAfterCacheSaved OnAfterCacheSaved;

 protected:
  void Startup() override;
  void Shutdown() override;
  void DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                 TPxSocketHandle* binding) override;
  virtual void DoBeforeQuery(const TPxSocketHandle& binding, TDNSHeader& header, TPxBytes& query);
  virtual void DoAfterQuery(const TPxSocketHandle& binding, TDNSHeader& header, TPxBytes& reply,
                            std::string& code, const TPxBytes& query);
  virtual void DoAfterSendBack(const TPxSocketHandle& binding, TDNSHeader& header,
                               TPxBytes& reply, std::string& code, const TPxBytes& query);
  virtual void DoAfterCacheSaved(TPxDNTreeNode& cacheRoot);

 private:
  struct TJob {
    TPxBytes Data;
    TPxSocketHandle* Binding;
    std::string PeerIP;
    std::uint16_t PeerPort;
    TPxIPVersion IPVersion;
  };
  void WorkerLoop();
  /// Whether an event asks to see each query (before, after, sent back, cache saved).
  bool QueryEventsAssigned() const;
  /// Whether datagrams may be served in batches straight from the sockets: no event asks to see
  /// each one on the listener.
  bool CanServeInBatches() const;
  /// Answers a datagram on a reading thread; false when it needs a worker (a forwarder).
  bool AnswerOnReader(const TPxBytes& datagram, const TPxSocketHandle& binding, TPxBytes& reply);
  /// Hands a datagram to the workers, or counts it dropped when the queue is full.
  void Enqueue(TJob job);
  /// Serves the binding until the server stops: its listener thread and further readers, each
  /// taking datagrams in batches and sending the replies in batches.
  void ServeBinding(TPxSocketHandle* binding);
  void ReadBatches(TPxSocketHandle* binding);
  void SearchInTree(TPxDNTreeNode& root, TDNSHeader& header, std::string_view name,
                    std::uint16_t type, TPxDNSAnswer& answer, bool mainQuestion, bool fromCache,
                    bool asAdditional, bool wildcard, std::string_view wildcardOwner,
                    int depth);
  void AddAdditional(TDNSHeader& header, const std::vector<std::string>& names, std::uint16_t type,
                     TPxDNSAnswer& answer, bool fromCache, int depth);
  bool IsHandedZoneApex(std::string_view lowerName) const;
  /// The SOA of the handed zone holding the name, as a wire record (empty when none).
  TPxBytes ZoneSOA(std::string_view name);
  bool NameExists(std::string_view name);

  TStringList FZoneMasterFiles;
  TStringList FRootDNS_NET;
  bool FCacheUnknowZone = false;
  std::unique_ptr<TPxDNTreeNode> FCachedTree;
  std::unique_ptr<TPxDNTreeNode> FHandedTree;
  TStringList FHanded_DomainList;
  bool FAutoLoadMasterFile = false;
  TPxCriticalSection FGlobalCS;
  std::string FDNSVersion;
  bool FOfferDNSVersion = false;

  std::shared_mutex FHandedLock;
  std::shared_mutex FCacheLock;
  std::deque<std::pair<std::weak_ptr<TPxTextModeResourceRecord>, TPxDNTreeNode*>> FCacheOrder;
  int FCacheLimit = 100000;

  int FWorkerCount = 64;
  int FQueueLimit = 1024;
  std::mutex FQueueLock;
  std::condition_variable FQueueSignal;
  std::deque<TJob> FQueue;
  bool FStopping = false;
  std::vector<std::thread> FWorkers;
  std::atomic<std::uint64_t> FDropped{0};
  /// Written at shutdown: wakes the readers of every binding.
  int FStopEvent = -1;
  std::atomic<bool> FReadersStop{false};
};

// ---------------------------------------------------------------------------------------------
// TCP and zone transfer

class TPxDNSServer;

/// Queries over TCP (RFC 1035 4.2.2 framing, RFC 7766): AXFR and IXFR get the zone transfer,
/// other types their normal answer. A connection stays open for further queries until it has
/// been idle for IdleTimeout milliseconds.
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
  void SetEngine(TPxDNS_UDPServer* engine) { FEngine = engine; }

 protected:
  void DoConnect(TPxContext* context) override;
  bool DoExecute(TPxContext* context) override;

 private:
  TPxDNS_UDPServer* FEngine;
  TStringList FAccessList;
  bool FAccessControl = false;
  int FIdleTimeout = 10000;
};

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
