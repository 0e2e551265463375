// The UDP query engine of the DNS server: zone and cache answers, forwarding, the cache, the
// reading threads and the worker pool.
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
#include <vector>

#include "Protocols/dns/PxDNSCommon.h"
#include "Protocols/dns/PxDNSResolver.h"
#include "Protocols/dns/PxDNSServerTree.h"
#include "core/PxUDPServer.h"
#include "rtl/PxStrings.h"
#include "rtl/PxSync.h"

namespace Praxo {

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
  /// wrong, with ZoneTextError saying which and why. Loading into the handed tree takes its
  /// writer lock.
  bool LoadZoneStrings(const TStrings& lines, std::string_view fileName, TPxDNTreeNode& root);
  /// Why the last LoadZoneStrings refused its text ("line 3: $TTL is not supported"); empty after
  /// a text that loaded.
  const std::string& ZoneTextError() const { return FZoneTextError; }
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
  /// Raised where a query answered on a reading thread needs a forwarder: it goes to a worker.
  struct TNeedsWorker {};
  /// Set while a reading thread answers: such a query must not wait for a forwarder.
  static thread_local bool FOnReader;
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
  std::string FZoneTextError;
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

namespace PxDNSServerDetail {

/// The question at offset 12: labels without compression, each under 64 octets, inside the
/// message; false when it is malformed. end is the offset after its type and class.
bool ReadQuestion(const TPxBytes& d, std::string& name, std::uint16_t& type,
                  std::uint16_t& qclass, std::size_t& end);

}  // namespace PxDNSServerDetail

}  // namespace Praxo
