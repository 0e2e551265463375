// The DNS resolver: builds a query for a name and a set of record types, asks one name server
// over UDP (over TCP for zone transfers), checks the reply and reads its records into typed
// result records. Also the readers of wire names and character strings.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Protocols/dns/PxDNSCommon.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxCollections.h"
#include "rtl/PxFlags.h"
#include "rtl/PxStrings.h"
#include "system/PxGlobal.h"

namespace Praxo {

/// A reader ran out of message bytes, or a name broke the bounds of the wire format.
PX_DECLARE_EXCEPTION(EPxNotEnoughData, EPxException);

/// The record types a query can ask for, in the order of their type codes (QueryRecordValues).
enum class TQueryRecordTypes {
  qtA,
  qtNS,
  qtMD,
  qtMF,
  qtName,
  qtSOA,
  qtMB,
  qtMG,
  qtMR,
  qtNull,
  qtWKS,
  qtPTR,
  qtHINFO,
  qtMINFO,
  qtMX,
  qtTXT,
  qtRT,
  qtNSAP,
  qtNSAP_PTR,
  qtSIG,
  qtAAAA,
  qtService,
  qtNAPTR,
  qtCERT,
  qtV6Addr,
  qtDName,
  qtR40,
  qtOptional,
  qtIXFR,
  qtAXFR,
  qtSTAR
};
using TQueryType = TPxFlags<TQueryRecordTypes>;

/// Which section of the reply a record came from.
enum class TResultSection { rsAnswer, rsNameServer, rsAdditional };
using TResultSections = TPxFlags<TResultSection>;

namespace PxDNSResolver {

/// The type code each member asks for, and the members in order.
inline constexpr std::array<std::uint16_t, 31> QueryRecordValues = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
    21, 22, 23, 24, 28, 33, 35, 37, 38, 39, 40, 41, 251, 252, 255};
extern const std::array<TQueryRecordTypes, 31> QueryRecordTypes;

/// The member for a type code; false when no member has it.
bool QueryRecordTypeOf(std::uint16_t code, TQueryRecordTypes& member);

/// The dotted name (without a final ".") at the position, which ends after the name or after
/// its first compression pointer. Raises EPxNotEnoughData for a name that runs past the message,
/// a pointer that does not point before itself, more than 127 pointers, or more than 255 octets.
std::string DNSStrToDomain(std::span<const std::uint8_t> message, std::size_t& position);
inline std::string DNSStrToDomain(const TPxBytes& message, std::size_t& position) {
  return DNSStrToDomain(std::span<const std::uint8_t>(message), position);
}
/// One character string at the position (empty at or beyond the end, or for a zero length).
std::string NextDNSLabel(std::span<const std::uint8_t> message, std::size_t& position);
inline std::string NextDNSLabel(const TPxBytes& message, std::size_t& position) {
  return NextDNSLabel(std::span<const std::uint8_t>(message), position);
}

}  // namespace PxDNSResolver

// ---------------------------------------------------------------------------------------------
// Result records

class TQueryResult;

/// One resource record of a reply. Parse decodes the RDATA at a position of the message; the
/// message it is given ends with the record's RDATA, so no decoder reads into the next record,
/// while names can still follow compression pointers to earlier parts.
class TResultRecord : public TCollectionItem {
 public:
  explicit TResultRecord(TCollection* collection = nullptr) : TCollectionItem(collection) {}

  TQueryRecordTypes RecType() const { return FRecType; }
  std::uint16_t RecClass() const { return FRecClass; }
  const std::string& Name() const { return FName; }
  std::uint32_t TTL() const { return FTTL; }
  int RDataLength() const { return FRDataLength; }
  const TPxBytes& RData() const { return FRData; }
  TResultSection Section() const { return FSection; }
  std::uint16_t TypeCode() const { return FTypeCode; }

  void Assign(const TPersistent& source) override;
  void Parse(const TPxBytes& message, std::size_t position) {
    Parse(std::span<const std::uint8_t>(message), position);
  }
  virtual void Parse(std::span<const std::uint8_t> message, std::size_t position);

 protected:
  friend class TQueryResult;
  friend class TPxDNSResolver;
  /// An empty record of the same class, for copies of a result.
  virtual std::unique_ptr<TResultRecord> NewOfSameClass() const {
    return std::make_unique<TResultRecord>();
  }
  /// The bytes the record takes in memory: the object and what its texts and data hold on the
  /// heap (a zone transfer counts them against its limit).
  virtual std::size_t HeldBytes() const;
  /// The size of the record's own class.
  virtual std::size_t ObjectBytes() const { return sizeof(TResultRecord); }

  TQueryRecordTypes FRecType = TQueryRecordTypes::qtA;
  std::uint16_t FRecClass = 0;
  std::string FName;
  std::uint32_t FTTL = 0;
  int FRDataLength = 0;
  TPxBytes FRData;
  TResultSection FSection = TResultSection::rsAnswer;
  std::uint16_t FTypeCode = 0;
};

namespace PxDNSResolverDetail {
template <class T, class Base>
class TResultRecordOf : public Base {
 public:
  using Base::Base;

 protected:
  std::unique_ptr<TResultRecord> NewOfSameClass() const override { return std::make_unique<T>(); }
  std::size_t ObjectBytes() const override { return sizeof(T); }
};
}  // namespace PxDNSResolverDetail

class TRDATARecord : public PxDNSResolverDetail::TResultRecordOf<TRDATARecord, TResultRecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
  const std::string& IPAddress() const { return FIPAddress; }
  void Assign(const TPersistent& source) override;
  using TResultRecord::Parse;
  void Parse(std::span<const std::uint8_t> message, std::size_t position) override;

 protected:
  std::string FIPAddress;
};

class TARecord : public PxDNSResolverDetail::TResultRecordOf<TARecord, TRDATARecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
};

class TAAAARecord : public PxDNSResolverDetail::TResultRecordOf<TAAAARecord, TResultRecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
  const std::string& Address() const { return FAddress; }
  void Assign(const TPersistent& source) override;
  using TResultRecord::Parse;
  void Parse(std::span<const std::uint8_t> message, std::size_t position) override;

 protected:
  std::size_t HeldBytes() const override;

 private:
  std::string FAddress;
};

class TWKSRecord : public PxDNSResolverDetail::TResultRecordOf<TWKSRecord, TResultRecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
  /// The number of bitmap bytes.
  int ByteCount() const { return FByteCount; }
  const TPxBytes& Data() const { return FData; }
  const std::string& IPAddress() const { return FIPAddress; }
  std::uint16_t Protocol() const { return FProtocol; }
  /// The bitmap byte at the zero-based index.
  std::uint8_t GetABit(int index) const { return FData.at(std::size_t(index)); }
  void Assign(const TPersistent& source) override;
  using TResultRecord::Parse;
  void Parse(std::span<const std::uint8_t> message, std::size_t position) override;

 protected:
  std::size_t HeldBytes() const override;

 private:
  int FByteCount = 0;
  TPxBytes FData;
  std::string FIPAddress;
  std::uint16_t FProtocol = 0;
};

class TMXRecord : public PxDNSResolverDetail::TResultRecordOf<TMXRecord, TResultRecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
  const std::string& ExchangeServer() const { return FExchangeServer; }
  std::uint16_t Preference() const { return FPreference; }
  void Assign(const TPersistent& source) override;
  using TResultRecord::Parse;
  void Parse(std::span<const std::uint8_t> message, std::size_t position) override;

 protected:
  std::size_t HeldBytes() const override;

 private:
  std::string FExchangeServer;
  std::uint16_t FPreference = 0;
};

class TTextRecord : public PxDNSResolverDetail::TResultRecordOf<TTextRecord, TResultRecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
  const TStrings& Text() const { return FText; }
  void Assign(const TPersistent& source) override;
  using TResultRecord::Parse;
  void Parse(std::span<const std::uint8_t> message, std::size_t position) override;

 protected:
  std::size_t HeldBytes() const override;

 protected:
  TStringList FText;
};

class THINFORecord : public PxDNSResolverDetail::TResultRecordOf<THINFORecord, TTextRecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
  const std::string& CPU() const { return FCPU; }
  const std::string& OS() const { return FOS; }
  void Assign(const TPersistent& source) override;
  using TResultRecord::Parse;
  void Parse(std::span<const std::uint8_t> message, std::size_t position) override;

 protected:
  std::size_t HeldBytes() const override;

 private:
  std::string FCPU;
  std::string FOS;
};

class TMINFORecord : public PxDNSResolverDetail::TResultRecordOf<TMINFORecord, TResultRecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
  const std::string& ResponsiblePersonMailbox() const { return FResponsiblePersonMailbox; }
  const std::string& ErrorMailbox() const { return FErrorMailbox; }
  void Assign(const TPersistent& source) override;
  using TResultRecord::Parse;
  void Parse(std::span<const std::uint8_t> message, std::size_t position) override;

 protected:
  std::size_t HeldBytes() const override;

 private:
  std::string FResponsiblePersonMailbox;
  std::string FErrorMailbox;
};

class TSOARecord : public PxDNSResolverDetail::TResultRecordOf<TSOARecord, TResultRecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
  std::uint32_t Serial() const { return FSerial; }
  std::uint32_t MinimumTTL() const { return FMinimumTTL; }
  std::uint32_t Refresh() const { return FRefresh; }
  std::uint32_t Retry() const { return FRetry; }
  const std::string& Primary() const { return FPrimary; }
  const std::string& ResponsiblePerson() const { return FResponsiblePerson; }
  std::uint32_t Expire() const { return FExpire; }
  void Assign(const TPersistent& source) override;
  using TResultRecord::Parse;
  void Parse(std::span<const std::uint8_t> message, std::size_t position) override;

 protected:
  std::size_t HeldBytes() const override;

 private:
  std::uint32_t FSerial = 0;
  std::uint32_t FMinimumTTL = 0;
  std::uint32_t FRefresh = 0;
  std::uint32_t FRetry = 0;
  std::string FPrimary;
  std::string FResponsiblePerson;
  std::uint32_t FExpire = 0;
};

class TNAMERecord : public PxDNSResolverDetail::TResultRecordOf<TNAMERecord, TResultRecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
  const std::string& HostName() const { return FHostName; }
  void Assign(const TPersistent& source) override;
  using TResultRecord::Parse;
  void Parse(std::span<const std::uint8_t> message, std::size_t position) override;

 protected:
  std::size_t HeldBytes() const override;

 private:
  std::string FHostName;
};

class TNSRecord : public PxDNSResolverDetail::TResultRecordOf<TNSRecord, TNAMERecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
};
class TCNRecord : public PxDNSResolverDetail::TResultRecordOf<TCNRecord, TNAMERecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
};
class TDNAMERecord : public PxDNSResolverDetail::TResultRecordOf<TDNAMERecord, TNAMERecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
};
class TPTRRecord : public PxDNSResolverDetail::TResultRecordOf<TPTRRecord, TNAMERecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
};

class TSRVRecord : public PxDNSResolverDetail::TResultRecordOf<TSRVRecord, TResultRecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
  const std::string& Service() const { return FService; }
  const std::string& Protocol() const { return FProtocol; }
  int Priority() const { return FPriority; }
  int Weight() const { return FWeight; }
  int Port() const { return FPort; }
  const std::string& Target() const { return FTarget; }
  const std::string& OriginalName() const { return FOriginalName; }
  void Assign(const TPersistent& source) override;
  using TResultRecord::Parse;
  void Parse(std::span<const std::uint8_t> message, std::size_t position) override;

 protected:
  std::size_t HeldBytes() const override;

 private:
  std::string FService;
  std::string FProtocol;
  int FPriority = 0;
  int FWeight = 0;
  int FPort = 0;
  std::string FTarget;
  std::string FOriginalName;
};

class TNAPTRRecord : public PxDNSResolverDetail::TResultRecordOf<TNAPTRRecord, TResultRecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
  int Order() const { return FOrder; }
  int Preference() const { return FPreference; }
  const std::string& Flags() const { return FFlags; }
  const std::string& Service() const { return FService; }
  const std::string& RegExp() const { return FRegExp; }
  const std::string& Replacement() const { return FReplacement; }
  void Assign(const TPersistent& source) override;
  using TResultRecord::Parse;
  void Parse(std::span<const std::uint8_t> message, std::size_t position) override;

 protected:
  std::size_t HeldBytes() const override;

 private:
  int FOrder = 0;
  int FPreference = 0;
  std::string FFlags;
  std::string FService;
  std::string FRegExp;
  std::string FReplacement;
};

/// Declared for applications; never created by the library.
class TErrorRecord : public PxDNSResolverDetail::TResultRecordOf<TErrorRecord, TResultRecord> {
 public:
  using TResultRecordOf::TResultRecordOf;
};

/// The records of a reply, in the order of the message, with its first question.
class TQueryResult : public TCollection {
 public:
  TQueryResult();
  ~TQueryResult() override;

  const std::string& DomainName() const { return FDomainName; }
  std::uint16_t QueryClass() const { return FQueryClass; }
  std::uint16_t QueryType() const { return FQueryType; }
  const TStrings& QueryPointerList() const { return FQueryPointerList; }

  TResultRecord* Items(int index) const { return static_cast<TResultRecord*>(TCollection::Items(index)); }
  TResultRecord* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TResultRecord& source) { SetItems(index, source); }

  using TCollection::Add;
  /// Reads one resource record at the position, appends it and returns it; the position ends
  /// after the RDATA as RDLENGTH declares it. A record cut in its owner or fixed fields raises
  /// EPxNotEnoughData and adds nothing; a record cut in its RDATA keeps what was decoded.
  TResultRecord* Add(const TPxBytes& message, std::size_t& position) {
    return Add(std::span<const std::uint8_t>(message), position);
  }
  TResultRecord* Add(std::span<const std::uint8_t> message, std::size_t& position);
  void Clear() override;
  void Assign(const TPersistent& source) override;
  /// Keeps only the records of the given sections (in their order).
  void FilterBySection(TResultSections sections);
  /// Keeps only the records of class T or a class derived from it.
  template <class T>
  void FilterByClass() {
    for (int i = Count() - 1; i >= 0; --i)
      if (!dynamic_cast<T*>(Items(i))) Delete(i);
  }

 protected:
  TCollectionItem* AddCopyOf(const TCollectionItem& source) override;

 private:
  friend class TPxDNSResolver;
  std::string FDomainName;
  std::uint16_t FQueryClass = 0;
  std::uint16_t FQueryType = 0;
  TStringList FQueryPointerList;
};

// ---------------------------------------------------------------------------------------------
// The resolver

class TPxTCPClient;

class TPxDNSResolver : public TPxTCPConnection {
 public:
  TPxDNSResolver();
  ~TPxDNSResolver() override;

  /// Bounds of a zone transfer read over TCP: the bytes its records may take in memory, its
  /// messages, and the seconds it may take in all (the defaults of the two limits below).
  static constexpr std::size_t cMaxTransferBytes = 256u * 1024 * 1024;
  static constexpr int cMaxTransferMessages = 1000000;
  static constexpr int cMaxTransferSeconds = 600;

  /// The bytes a zone transfer's records may take in memory (objects, texts and data, as
  /// HeldBytes counts them); past it the transfer fails.
  std::size_t TransferSizeLimit() const { return FTransferSizeLimit; }
  void SetTransferSizeLimit(std::size_t value) { FTransferSizeLimit = value; }
  /// Milliseconds a zone transfer may take in all, connecting included: every read of it ends
  /// by then, however slowly the master sends.
  int TransferTimeLimit() const { return FTransferTimeLimit; }
  void SetTransferTimeLimit(int value) { FTransferTimeLimit = value; }

  TQueryType QueryType() const { return FQueryType; }
  void SetQueryType(TQueryType value) { FQueryType = value; }
  /// Milliseconds to wait for a reply (and for each read of a zone transfer).
  int WaitingTime() const { return FWaitingTime; }
  void SetWaitingTime(int value) { FWaitingTime = value; }
  bool AllowRecursiveQueries() const { return FAllowRecursiveQueries; }
  void SetAllowRecursiveQueries(bool value) { FAllowRecursiveQueries = value; }
  const std::string& Host() const { return FHost; }
  void SetHost(std::string value) { FHost = std::move(value); }
  std::uint16_t Port() const { return FPort; }
  virtual void SetPort(std::uint16_t value) { FPort = value; }
  TPxIPVersion IPVersion() const { return FIPVersion; }
  virtual void SetIPVersion(TPxIPVersion value) { FIPVersion = value; }

  TDNSHeader& DNSHeader() { return FDNSHeader; }
  TQueryResult& QueryResult() { return FQueryResult; }
  const TPxBytes& InternalQuery() const { return FInternalQuery; }
  void SetInternalQuery(const TPxBytes& value);
  const TPxBytes& PlainTextResult() const { return FPlainTextResult; }
  void SetPlainTextResult(const TPxBytes& value) { FPlainTextResult = value; }
  int QuestionLength() const { return FQuestionLength; }

  /// Builds the query when needed, sends it, reads the reply and fills QueryResult. The answer
  /// section keeps only records owned by a name asked about or by a name a CNAME of the reply
  /// leads to from one (and DNAME records above such names); the other sections stay as read.
  /// A truncated UDP reply is asked for again over TCP (within WaitingTime); when that fails or
  /// is cut too, the call raises.
  void Resolve(std::string_view domain, const TPxRR_SOA* soa = nullptr, std::uint16_t queryClass = 1);
  /// Builds InternalQuery for the domain and QueryType.
  void CreateQuery(std::string_view domain, const TPxRR_SOA* soa, std::uint16_t queryClass = 1);
  /// Checks a reply (size, the ID sent when checkId, the response code) and parses it.
  void FillResult(const TPxBytes& reply, bool checkId = true, bool resetResult = true);
  /// Parses a reply without checking its ID or response code.
  void FillResultWithOutCheckId(const TPxBytes& reply);
  /// Reads the records of the reply into QueryResult.
  void ParseAnswers(const TDNSHeader& header, const TPxBytes& reply, bool resetResult = true);
  void ClearInternalQuery();

 private:
  void UDPExchange();
  /// A zone transfer over TCP.
  void TCPExchange();
  /// The query again over TCP, after a truncated reply.
  void TCPQuery();
  /// Connects to Host and Port (within timeout ms) and sends the query with its length in front.
  void ConnectTCP(TPxTCPClient& client, int timeout);
  /// Whether a reply answers the question sent (name without regard to case, type, class).
  bool SameQuestion(const TPxBytes& reply) const;
  /// The address of Host and Port, resolved again only when they or IPVersion change.
  const sockaddr* ServerAddress(socklen_t& length);
  /// A query ID from the cryptographic source, drawn from a block of its output.
  std::uint16_t NextQueryID();

  sockaddr_storage FServerAddress{};
  socklen_t FServerAddressLength = 0;
  std::string FServerHost;
  std::uint16_t FServerPort = 0;
  TPxIPVersion FServerIPVersion = TPxIPVersion::Id_IPv4;
  std::array<std::uint16_t, 32> FIDPool{};
  std::size_t FIDPoolNext = 32;

  bool FAllowRecursiveQueries = true;
  TPxBytes FInternalQuery;
  int FQuestionLength = 0;
  std::string FHost;
  TPxIPVersion FIPVersion = TPxIPVersion::Id_IPv4;
  std::uint16_t FPort = 53;
  TQueryResult FQueryResult;
  TQueryType FQueryType;
  int FWaitingTime = 5000;
  std::size_t FTransferSizeLimit = cMaxTransferBytes;
  int FTransferTimeLimit = cMaxTransferSeconds * 1000;
  TPxBytes FPlainTextResult;
  TDNSHeader FDNSHeader;
};

}  // namespace Praxo
