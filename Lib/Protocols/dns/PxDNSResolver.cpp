/*
 * Sends DNS queries to one server and turns the replies into typed record objects. Resolve uses a
 * stored query or has CreateQuery build one, then sends zone transfers over TCP and everything
 * else over UDP, with a truncated UDP reply asked for again over TCP. Accepted replies go through
 * FillResult and ParseAnswers to TQueryResult::Add, which picks a record class by type code and
 * lets it parse its own data. FDNSHeader is shared state: it describes the query until FillResult
 * overwrites it with the reply's header, so ID and question checks must come first. Readers signal
 * short or malformed data with EPxNotEnoughData, which the parsing callers handle.
 */
#include "Protocols/dns/PxDNSResolver.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Protocols/support/PxResourceStringsProtocols.h"
#include "core/PxTCPClient.h"
#include "core/PxResourceStringsCore.h"
#include "core/PxSocketHandle.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxRandom.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxException.h"

namespace Praxo {

namespace RS = PxResourceStringsProtocols;
using PxDNSCommonDetail::AppendUInt16;
using PxDNSCommonDetail::AppendUInt32;
using TPxMessage = std::span<const std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Readers

namespace PxDNSResolver {

// Built by casting the ordinals 0 to 30, so it depends on the enumeration having consecutive
// values from 0. Index i here must name the same member as index i of QueryRecordValues, because
// CreateQuery and QueryRecordTypeOf use one index for both.
const std::array<TQueryRecordTypes, 31> QueryRecordTypes = [] {
  std::array<TQueryRecordTypes, 31> members{};
  for (std::size_t i = 0; i < members.size(); ++i) members[i] = static_cast<TQueryRecordTypes>(i);
  return members;
}();

// Searches the wire codes and turns the index found into the member with that ordinal. For an
// unlisted code it returns false and leaves member untouched, so the caller has to supply a
// fallback.
bool QueryRecordTypeOf(std::uint16_t code, TQueryRecordTypes& member) {
  auto it = std::find(QueryRecordValues.begin(), QueryRecordValues.end(), code);
  if (it == QueryRecordValues.end()) return false;
  member = static_cast<TQueryRecordTypes>(it - QueryRecordValues.begin());
  return true;
}

namespace {
// Bounds of one name: pointer jumps and octets of its uncompressed wire form.
constexpr int cMaxPointerJumps = 127;
constexpr std::size_t cMaxNameOctets = 255;
}  // namespace

// Reads a wire name, following compression pointers, and gives its labels joined by dots without a
// final dot; the root name gives empty text. The position moves just past the name as it stands in
// place, not past the data a pointer led to. It is assigned at the very end, so a throw leaves the
// caller's position as it was.
std::string DNSStrToDomain(TPxMessage message, std::size_t& position) {
  std::string result;
  std::size_t p = position;
  std::size_t returnPosition = 0;
  bool jumped = false;
  int jumps = 0;
  std::size_t octets = 1;  // the terminating zero octet
  for (;;) {
    if (p >= message.size()) throw EPxNotEnoughData("");
    std::uint8_t length = message[p];
    if (length == 0) {
      ++p;
      break;
    }
    // Two high bits set mark a pointer, whose other 14 bits are an offset from the start of the
    // message. The octets C1 05 give (1 << 8) | 5 = 261. This is why callers pass the message from
    // its first byte and not just a record's data.
    if ((length & 0xC0) == 0xC0) {
      if (p + 1 >= message.size()) throw EPxNotEnoughData("");
      std::size_t target = (std::size_t(length & 0x3F) << 8) | message[p + 1];
      // A pointer leads to an earlier part of the message; together with the bound on jumps
      // this ends every chain of pointers.
      if (target >= p || ++jumps > cMaxPointerJumps) throw EPxNotEnoughData("");
      // The first pointer ends the name where the caller reads it, so the place to go on is the 2
      // octets after it. Later pointers lie in the text jumped to and must not change that place.
      if (!jumped) {
        returnPosition = p + 2;
        jumped = true;
      }
      p = target;
      continue;
    }
    octets += std::size_t(length) + 1;
    // The octet after the label must be inside the message: a name always ends with one more.
    if (octets > cMaxNameOctets || p + 1 + length >= message.size()) throw EPxNotEnoughData("");
    result.append(reinterpret_cast<const char*>(message.data() + p + 1), length);
    result += '.';
    p += 1 + std::size_t(length);
  }
  // Each label was followed by a dot, so one is left over at the end; the root name has no labels
  // and nothing to remove.
  if (!result.empty()) result.pop_back();
  position = jumped ? returnPosition : p;
  return result;
}

// Reads one string with its length octet in front and never throws. A string cut short gives the
// bytes that are there, yet position moves by the full declared length: with 5 declared and 2 left
// it ends 3 past the message. Callers find the cut by comparing position with the message size
// afterwards, and further calls from there give empty text.
std::string NextDNSLabel(TPxMessage message, std::size_t& position) {
  if (position >= message.size()) return {};
  std::size_t length = message[position++];
  if (length == 0) return {};
  std::size_t available = std::min(length, message.size() - std::min(position, message.size()));
  std::string result(reinterpret_cast<const char*>(message.data() + position), available);
  position += length;
  return result;
}

}  // namespace PxDNSResolver

using PxDNSResolver::DNSStrToDomain;
using PxDNSResolver::NextDNSLabel;

namespace {

// Like the two readers below, it checks the bounds before it reads and throws without moving p
// when the bytes are not there.
std::uint8_t ReadByte(TPxMessage m, std::size_t& p) {
  if (p + 1 > m.size()) throw EPxNotEnoughData("");
  return m[p++];
}

std::uint16_t ReadUInt16(TPxMessage m, std::size_t& p) {
  if (p + 2 > m.size()) throw EPxNotEnoughData("");
  auto value = static_cast<std::uint16_t>((m[p] << 8) | m[p + 1]);
  p += 2;
  return value;
}

std::uint32_t ReadUInt32(TPxMessage m, std::size_t& p) {
  // The high half is read in a statement of its own because both calls move p; inside a single
  // expression their order would not be fixed and the halves could be swapped.
  std::uint32_t high = ReadUInt16(m, p);
  return (high << 16) | ReadUInt16(m, p);
}

// Writes the most significant byte first, so 0xC0000201 becomes 192.0.2.1.
std::string IPv4Text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Copies the fields of T from the source when it is a T too.
template <class T>
const T* SameClass(const TPersistent& source) {
  // Gives null when the source is neither a T nor derived from T. The Assign methods below rely on
  // this: they first let the base class copy the common fields, then add their own if the source
  // has them.
  return dynamic_cast<const T*>(&source);
}

// What one block from the allocator costs beyond the bytes asked for.
constexpr std::size_t cAllocationBytes = 16;

// Heap bytes of a text (none while it fits inside the string object), of data, of lines.
std::size_t HeapBytes(const std::string& text) {
  // The capacity of an empty string is what fits inside the object, so a larger one means a
  // separate block. The added 1 is for the terminating zero: a capacity of 30 counts as 30 + 1 +
  // 16 = 47.
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 + cAllocationBytes : 0;
}
std::size_t HeapBytes(const TPxBytes& data) {
  return data.capacity() > 0 ? data.capacity() + cAllocationBytes : 0;
}
std::size_t HeapBytes(const TStrings& lines) {
  // Adds the entry slots and each line's own heap text, then one allocation charge for the block
  // holding the slots. Without lines the result is 0.
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += sizeof(TStrings::TEntry) + HeapBytes(line);
  return bytes > 0 ? bytes + cAllocationBytes : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Result records

void TResultRecord::Assign(const TPersistent& source) {
  // A source that is not a result record is handed to the base class. Otherwise the common fields
  // are copied, including the raw data and the section, so a copy does not need to be parsed
  // again.
  const auto* other = SameClass<TResultRecord>(source);
  if (!other) {
    TCollectionItem::Assign(source);
    return;
  }
  FRecType = other->FRecType;
  FRecClass = other->FRecClass;
  FName = other->FName;
  FTTL = other->FTTL;
  FRDataLength = other->FRDataLength;
  FRData = other->FRData;
  FSection = other->FSection;
  FTypeCode = other->FTypeCode;
}

// Types without a class of their own end here: nothing is decoded, and their data stays as raw
// bytes in FRData, which Add fills before it calls Parse.
void TResultRecord::Parse(TPxMessage, std::size_t) {}

void TRDATARecord::Assign(const TPersistent& source) {
  TResultRecord::Assign(source);
  if (const auto* other = SameClass<TRDATARecord>(source)) FIPAddress = other->FIPAddress;
}

void TRDATARecord::Parse(TPxMessage message, std::size_t position) {
  FIPAddress = IPv4Text(ReadUInt32(message, position));
}

void TAAAARecord::Assign(const TPersistent& source) {
  TResultRecord::Assign(source);
  if (const auto* other = SameClass<TAAAARecord>(source)) FAddress = other->FAddress;
}

// Works on the copied bytes in FRData, since an address holds no compressed names. Empty data
// leaves the address as it was; 1 to 15 bytes count as cut short and throw.
void TAAAARecord::Parse(TPxMessage, std::size_t) {
  if (FRData.empty()) return;
  if (FRData.size() < 16) throw EPxNotEnoughData("");
  FAddress = IPv6AddressToStr(BytesToIPv6(FRData, 0));
}

void TWKSRecord::Assign(const TPersistent& source) {
  TResultRecord::Assign(source);
  if (const auto* other = SameClass<TWKSRecord>(source)) {
    FByteCount = other->FByteCount;
    FData = other->FData;
    FIPAddress = other->FIPAddress;
    FProtocol = other->FProtocol;
  }
}

// Reads from FRData with its own position starting at 0: 4 address bytes, 1 protocol byte, and the
// rest is kept as it came. With 8 bytes of data FData gets 3; with fewer than 5 a reader throws.
void TWKSRecord::Parse(TPxMessage, std::size_t) {
  TPxMessage data(FRData);
  std::size_t p = 0;
  FIPAddress = IPv4Text(ReadUInt32(data, p));
  FProtocol = ReadByte(data, p);
  FData.assign(FRData.begin() + std::ptrdiff_t(p), FRData.end());
  FByteCount = static_cast<int>(FData.size());
}

void TMXRecord::Assign(const TPersistent& source) {
  TResultRecord::Assign(source);
  if (const auto* other = SameClass<TMXRecord>(source)) {
    FExchangeServer = other->FExchangeServer;
    FPreference = other->FPreference;
  }
}

// Reads from the message and not from FRData because the server name may be compressed with a
// pointer to an earlier part. The position is a copy, so Add's own place in the message does not
// move; the other parsers that read names work the same way.
void TMXRecord::Parse(TPxMessage message, std::size_t position) {
  FPreference = ReadUInt16(message, position);
  FExchangeServer = DNSStrToDomain(message, position);
}

void TTextRecord::Assign(const TPersistent& source) {
  TResultRecord::Assign(source);
  if (const auto* other = SameClass<TTextRecord>(source)) FText.Assign(other->FText);
}

// Splits the record's data into its character strings, each with a length octet in front: 03 a b c
// 02 d e gives the lines abc and de. Empty strings add no line.
void TTextRecord::Parse(TPxMessage message, std::size_t position) {
  FText.Clear();
  std::size_t end = position + FRData.size();
  while (position < end) {
    std::string text = NextDNSLabel(message, position);
    if (!text.empty()) FText.Add(text);
  }
  // A last string that claims more bytes than there are has pushed position past the end. What was
  // present is already in FText, so the throw reports the cut without losing the text.
  if (position > message.size()) throw EPxNotEnoughData("");
}

void THINFORecord::Assign(const TPersistent& source) {
  TTextRecord::Assign(source);
  if (const auto* other = SameClass<THINFORecord>(source)) {
    FCPU = other->FCPU;
    FOS = other->FOS;
  }
}

// The base call gets position by value, so it fills FText and leaves this position at the start of
// the data. The same two strings are then read again into FCPU and FOS.
void THINFORecord::Parse(TPxMessage message, std::size_t position) {
  TTextRecord::Parse(message, position);
  FCPU = NextDNSLabel(message, position);
  FOS = NextDNSLabel(message, position);
  if (position > message.size()) throw EPxNotEnoughData("");
}

void TMINFORecord::Assign(const TPersistent& source) {
  TResultRecord::Assign(source);
  if (const auto* other = SameClass<TMINFORecord>(source)) {
    FResponsiblePersonMailbox = other->FResponsiblePersonMailbox;
    FErrorMailbox = other->FErrorMailbox;
  }
}

void TMINFORecord::Parse(TPxMessage message, std::size_t position) {
  FResponsiblePersonMailbox = DNSStrToDomain(message, position);
  FErrorMailbox = DNSStrToDomain(message, position);
}

void TSOARecord::Assign(const TPersistent& source) {
  TResultRecord::Assign(source);
  if (const auto* other = SameClass<TSOARecord>(source)) {
    FSerial = other->FSerial;
    FMinimumTTL = other->FMinimumTTL;
    FRefresh = other->FRefresh;
    FRetry = other->FRetry;
    FPrimary = other->FPrimary;
    FResponsiblePerson = other->FResponsiblePerson;
    FExpire = other->FExpire;
  }
}

// The order of the reads is the wire order of the fields: two names of varying length, then five
// 32-bit numbers. The numbers can be found only after both names have been passed.
void TSOARecord::Parse(TPxMessage message, std::size_t position) {
  FPrimary = DNSStrToDomain(message, position);
  FResponsiblePerson = DNSStrToDomain(message, position);
  FSerial = ReadUInt32(message, position);
  FRefresh = ReadUInt32(message, position);
  FRetry = ReadUInt32(message, position);
  FExpire = ReadUInt32(message, position);
  FMinimumTTL = ReadUInt32(message, position);
}

void TNAMERecord::Assign(const TPersistent& source) {
  TResultRecord::Assign(source);
  if (const auto* other = SameClass<TNAMERecord>(source)) FHostName = other->FHostName;
}

void TNAMERecord::Parse(TPxMessage message, std::size_t position) {
  FHostName = DNSStrToDomain(message, position);
}

void TSRVRecord::Assign(const TPersistent& source) {
  TResultRecord::Assign(source);
  if (const auto* other = SameClass<TSRVRecord>(source)) {
    FService = other->FService;
    FProtocol = other->FProtocol;
    FPriority = other->FPriority;
    FWeight = other->FWeight;
    FPort = other->FPort;
    FTarget = other->FTarget;
    FOriginalName = other->FOriginalName;
  }
}

// Splits the owner name when it starts with two labels marked by an underscore:
// _sip._tcp.example.com gives service sip, protocol tcp and Name example.com. Any other form, or a
// name with nothing after the two labels, keeps Name whole. FName has to be set before this runs,
// and FOriginalName keeps the full owner for OwnerOf.
void TSRVRecord::Parse(TPxMessage message, std::size_t position) {
  FOriginalName = FName;
  std::string rest = FName;
  std::string s1 = Fetch(rest, ".");
  std::string s2 = Fetch(rest, ".");
  auto isLabel = [](const std::string& s) { return s.size() > 1 && s[0] == '_'; };
  if (isLabel(s1) && isLabel(s2) && !rest.empty()) {
    FService = s1.substr(1);
    FProtocol = s2.substr(1);
    FName = rest;
  }
  FPriority = ReadUInt16(message, position);
  FWeight = ReadUInt16(message, position);
  FPort = ReadUInt16(message, position);
  FTarget = DNSStrToDomain(message, position);
}

void TNAPTRRecord::Assign(const TPersistent& source) {
  TResultRecord::Assign(source);
  if (const auto* other = SameClass<TNAPTRRecord>(source)) {
    FOrder = other->FOrder;
    FPreference = other->FPreference;
    FFlags = other->FFlags;
    FService = other->FService;
    FRegExp = other->FRegExp;
    FReplacement = other->FReplacement;
  }
}

// Two numbers, three character strings and a name follow one another. NextDNSLabel does not throw
// on a cut, so the position is tested once after the three strings, before the replacement name is
// read from it.
void TNAPTRRecord::Parse(TPxMessage message, std::size_t position) {
  FOrder = ReadUInt16(message, position);
  FPreference = ReadUInt16(message, position);
  FFlags = NextDNSLabel(message, position);
  FService = NextDNSLabel(message, position);
  FRegExp = NextDNSLabel(message, position);
  if (position > message.size()) throw EPxNotEnoughData("");
  FReplacement = DNSStrToDomain(message, position);
}

// ---------------------------------------------------------------------------------------------
// Memory held by result records

std::size_t TResultRecord::HeldBytes() const {
  // Estimates the memory of one record: the object, the charge for its allocation, and the heap
  // parts of the common fields. Derived classes add the heap parts of their own fields, and
  // TCPExchange sums the results against the transfer size limit, so a new text or data field
  // belongs in its class's sum.
  return ObjectBytes() + cAllocationBytes + HeapBytes(FName) + HeapBytes(FRData);
}
std::size_t TAAAARecord::HeldBytes() const { return TResultRecord::HeldBytes() + HeapBytes(FAddress); }
std::size_t TWKSRecord::HeldBytes() const {
  return TResultRecord::HeldBytes() + HeapBytes(FData) + HeapBytes(FIPAddress);
}
std::size_t TMXRecord::HeldBytes() const {
  return TResultRecord::HeldBytes() + HeapBytes(FExchangeServer);
}
std::size_t TTextRecord::HeldBytes() const { return TResultRecord::HeldBytes() + HeapBytes(FText); }
std::size_t THINFORecord::HeldBytes() const {
  return TTextRecord::HeldBytes() + HeapBytes(FCPU) + HeapBytes(FOS);
}
std::size_t TMINFORecord::HeldBytes() const {
  return TResultRecord::HeldBytes() + HeapBytes(FResponsiblePersonMailbox) + HeapBytes(FErrorMailbox);
}
std::size_t TSOARecord::HeldBytes() const {
  return TResultRecord::HeldBytes() + HeapBytes(FPrimary) + HeapBytes(FResponsiblePerson);
}
std::size_t TNAMERecord::HeldBytes() const { return TResultRecord::HeldBytes() + HeapBytes(FHostName); }
std::size_t TSRVRecord::HeldBytes() const {
  return TResultRecord::HeldBytes() + HeapBytes(FService) + HeapBytes(FProtocol) +
         HeapBytes(FTarget) + HeapBytes(FOriginalName);
}
std::size_t TNAPTRRecord::HeldBytes() const {
  return TResultRecord::HeldBytes() + HeapBytes(FFlags) + HeapBytes(FService) + HeapBytes(FRegExp) +
         HeapBytes(FReplacement);
}

// ---------------------------------------------------------------------------------------------
// TQueryResult

TQueryResult::TQueryResult() : TCollection(TCollection::FactoryOf<TResultRecord>()) {}

TQueryResult::~TQueryResult() = default;

namespace {

// Chooses the class by the wire type code. TCPExchange casts records with code 6 to TSOARecord
// without a check, so that pairing must stay. Other codes not listed get the base class, which
// keeps the raw data alone.
std::unique_ptr<TResultRecord> NewRecordFor(std::uint16_t typeCode) {
  switch (typeCode) {
    case 1: return std::make_unique<TARecord>();
    case 2: return std::make_unique<TNSRecord>();
    case 5: return std::make_unique<TNAMERecord>();
    case 6: return std::make_unique<TSOARecord>();
    case 11: return std::make_unique<TWKSRecord>();
    case 12: return std::make_unique<TPTRRecord>();
    case 13: return std::make_unique<THINFORecord>();
    case 14: return std::make_unique<TMINFORecord>();
    case 15: return std::make_unique<TMXRecord>();
    case 16: return std::make_unique<TTextRecord>();
    case 28: return std::make_unique<TAAAARecord>();
    case 33: return std::make_unique<TSRVRecord>();
    case 35: return std::make_unique<TNAPTRRecord>();
    case 39: return std::make_unique<TDNAMERecord>();
    default: return std::make_unique<TResultRecord>();
  }
}

}  // namespace

TResultRecord* TQueryResult::Add(TPxMessage message, std::size_t& position) {
  // Works on a copy of the position. If the owner name or the fixed fields are cut, the throw
  // comes before anything is added and the caller's position has not moved.
  std::size_t p = position;
  std::string name = DNSStrToDomain(message, p);
  std::uint16_t type = ReadUInt16(message, p);
  std::uint16_t recClass = ReadUInt16(message, p);
  std::uint32_t ttl = ReadUInt32(message, p);
  std::uint16_t rdLength = ReadUInt16(message, p);
  // The declared length may run past the message, so what is copied is limited to the bytes
  // present. With 20 declared and 8 left, FRData gets 8 bytes while FRDataLength still says 20.
  std::size_t available = std::min<std::size_t>(rdLength, message.size() - p);

  std::unique_ptr<TResultRecord> record = NewRecordFor(type);
  if (!PxDNSResolver::QueryRecordTypeOf(type, record->FRecType))
    record->FRecType = TQueryRecordTypes::qtA;
  record->FRecClass = recClass;
  record->FName = std::move(name);
  record->FTTL = ttl;
  record->FRData.assign(message.begin() + std::ptrdiff_t(p),
                        message.begin() + std::ptrdiff_t(p + available));
  record->FRDataLength = rdLength;
  // Keeps the code from the wire. FRecType falls back to qtA for a code outside the table, so this
  // field is the one that tells record types apart with certainty.
  record->FTypeCode = type;
  // The collection takes ownership before Parse runs, so a record whose data turns out to be cut
  // is kept with the fields read so far. The raw pointer is valid as long as the record stays in
  // the collection.
  auto* added = static_cast<TResultRecord*>(AddItem(std::move(record)));
  try {
    // The view ends with this record's data, so no parser can read into the next record, but it
    // begins at the start of the message so that compression pointers still resolve.
    added->Parse(message.first(p + available), p);
  } catch (const EPxNotEnoughData&) {
    // The record stays with what its RDATA gave.
  }
  // Moves on by the declared length, however much of the data the parser used. For a cut record
  // this lies beyond the message, which ends the loops in ParseAnswers.
  position = p + rdLength;
  return added;
}

void TQueryResult::Clear() {
  TCollection::Clear();
  FQueryPointerList.Clear();
}

TCollectionItem* TQueryResult::AddCopyOf(const TCollectionItem& source) {
  // The copy is created with the source's own class before Assign, because Assign copies only the
  // fields that both classes have; a plain TResultRecord would lose the decoded ones.
  const auto* record = dynamic_cast<const TResultRecord*>(&source);
  std::unique_ptr<TResultRecord> copy =
      record ? record->NewOfSameClass() : std::make_unique<TResultRecord>();
  copy->Assign(source);
  return AddItem(std::move(copy));
}

void TQueryResult::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TQueryResult*>(&source);
  if (!other) {
    TCollection::Assign(source);
    return;
  }
  // Assigning a result to itself has to stop here, since Clear would destroy the records about to
  // be copied.
  if (other == this) return;
  BeginUpdate();
  try {
    Clear();
    for (int i = 0; i < other->Count(); ++i) AddCopyOf(*other->Items(i));
  } catch (...) {
    // The update begun above must be ended on a throw as well, or the collection would stay in its
    // updating state.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TQueryResult::FilterBySection(TResultSections sections) {
  // Runs from the end because Delete shifts the later records down; going forward would skip the
  // record after each one deleted.
  for (int i = Count() - 1; i >= 0; --i)
    if (!sections.Contains(Items(i)->Section())) Delete(i);
}

// ---------------------------------------------------------------------------------------------
// TPxDNSResolver

namespace {

[[noreturn]] void RaiseResolverError(const std::string& text) {
  throw EPxDnsResolverError(text);
}

[[noreturn]] void RaiseTimedOut() {
  RaiseResolverError(LoadResString(RS::RSDNSTimeout));
}

// A zone transfer went past its limit of "bytes", "messages" or "time".
[[noreturn]] void RaiseTransferLimit(const char* which) {
  RaiseResolverError(PraxoFormat(LoadResString(RS::RSDNSZoneTransferTooLarge), {which}));
}

// Labels of a dotted name followed by the root; the empty name and "." are the root alone.
TPxBytes QuestionName(std::string_view name) {
  if (name.empty() || name == ".") return TPxBytes{0};
  return PxDNSCommon::DomainNameToDNSStr(name);
}

// The reverse-lookup name of an address: in-addr.arpa for IPv4, nibbles under ip6.arpa for
// IPv6 (IP6.INT was withdrawn by RFC 4159).
std::string ReverseName(std::string_view address) {
  std::string result;
  if (address.find(':') != std::string_view::npos) {
    // An IPv6 text is checked before it is expanded, since the nibble loop below takes whatever
    // digits it is given.
    if (!PxDNSCommon::IsValidIPv6(address))
      RaiseResolverError(PraxoFormat(LoadResString(RS::RSInvalidIP6), {address}));
    std::string canonical = PxDNSCommon::ConvertToCanonical6IP(address);
    for (auto it = canonical.rbegin(); it != canonical.rend(); ++it) {
      if (*it == ':') continue;
      result += LowerCase(std::string(1, *it));
      result += '.';
    }
    return result + "ip6.arpa";
  }
  std::string rest(address);
  std::vector<std::string> parts;
  while (!rest.empty()) parts.push_back(Fetch(rest, "."));
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) result += *it + ".";
  return result + "in-addr.arpa";
}

bool IsReverseName(std::string_view name) {
  // Looks for the reverse zones anywhere in the name, in any case. CreateQuery uses the answer to
  // send such a name as it is instead of treating it as an address.
  std::string upper = UpperCase(name);
  return upper.find("IN-ADDR") != std::string::npos || upper.find("IP6.INT") != std::string::npos ||
         upper.find("IP6.ARPA") != std::string::npos;
}

struct TQuestion {
  std::string Name;
  std::uint16_t Type = 0;
  std::uint16_t Class = 0;
};

// The questions of a message; false when they cannot be read.
bool ReadQuestions(const TPxBytes& message, int count, std::vector<TQuestion>& questions) {
  // Questions start right after the 12-byte header. On a failure the questions read before it stay
  // in the list, so the return value has to be tested where a partial list matters.
  std::size_t p = 12;
  try {
    for (int i = 0; i < count; ++i) {
      TQuestion q;
      q.Name = DNSStrToDomain(message, p);
      q.Type = ReadUInt16(message, p);
      q.Class = ReadUInt16(message, p);
      questions.push_back(std::move(q));
    }
  } catch (const EPxNotEnoughData&) {
    return false;
  }
  return true;
}

std::string AsciiLower(std::string_view name) {
  // Changes A to Z and nothing else, whatever the locale, so names that differ only in ASCII case
  // become the same key in the hash containers below.
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The owner name a record came with (an SRV record's Name is what follows its service labels).
const std::string& OwnerOf(const TResultRecord& r) {
  if (const auto* srv = dynamic_cast<const TSRVRecord*>(&r)) return srv->OriginalName();
  return r.Name();
}

// Drops the answer records that answer no question of the query sent: records owned by a name
// the query did not ask about, unless a CNAME of the reply leads there from a name asked about
// (RFC 1034 3.6.2, RFC 2181 5.4.1). Names compare without regard to ASCII case (RFC 4343). A
// server must not be able to hand a caller records of names it was never asked about.
void DropAnswersForOtherNames(TQueryResult& result, const TPxBytes& sent) {
  std::vector<TQuestion> questions;
  if (sent.size() < 12) return;
  // The question count comes from the bytes sent and not from FDNSHeader, which by this time
  // describes the reply.
  ReadQuestions(sent, (sent[4] << 8) | sent[5], questions);
  // Most replies answer with records of the name asked about alone.
  auto asked = [&](const std::string& owner) {
    for (const TQuestion& q : questions)
      if (TextIsSame(q.Name, owner)) return true;
    return false;
  };
  // If each answer record belongs to a name asked about, nothing can be dropped and the sets below
  // need not be built. Records of other sections do not count against this.
  bool allAsked = true;
  for (int i = 0; i < result.Count() && allAsked; ++i) {
    const TResultRecord* r = result.Items(i);
    allAsked = r->Section() != TResultSection::rsAnswer || asked(OwnerOf(*r));
  }
  if (allAsked) return;
  std::unordered_set<std::string> owners;
  std::vector<std::string> pending;
  for (const TQuestion& q : questions)
    if (owners.insert(AsciiLower(q.Name)).second) pending.push_back(AsciiLower(q.Name));
  std::unordered_multimap<std::string, std::string> aliases;
  for (int i = 0; i < result.Count(); ++i) {
    const TResultRecord* r = result.Items(i);
    if (r->Section() != TResultSection::rsAnswer || r->TypeCode() != 5) continue;
    if (const auto* alias = dynamic_cast<const TNAMERecord*>(r))
      aliases.emplace(AsciiLower(r->Name()), AsciiLower(alias->HostName()));
  }
  while (!pending.empty()) {
    // A name is queued only when it is new to owners, so aliases that form a circle still come to
    // an end. The order of the records in the reply does not matter, because all aliases were
    // gathered first.
    std::string name = std::move(pending.back());
    pending.pop_back();
    auto [from, to] = aliases.equal_range(name);
    for (auto it = from; it != to; ++it)
      if (owners.insert(it->second).second) pending.push_back(it->second);
  }
  // A DNAME (RFC 6672) stands above the name it renames.
  auto aboveAnOwner = [&](const std::string& owner) {
    for (const std::string& name : owners)
      if (owner.empty() || (name.size() > owner.size() + 1 && name.ends_with(owner) &&
                            name[name.size() - owner.size() - 1] == '.'))
        return true;
    return false;
  };
  // Deletes from the end so that the indexes still to be visited stay right. Authority and
  // additional records are left alone.
  for (int i = result.Count() - 1; i >= 0; --i) {
    const TResultRecord* r = result.Items(i);
    if (r->Section() != TResultSection::rsAnswer) continue;
    std::string owner = AsciiLower(OwnerOf(*r));
    if (owners.count(owner) || (r->TypeCode() == 39 && aboveAnOwner(owner))) continue;
    result.Delete(i);
  }
}

using TClock = std::chrono::steady_clock;

// How a read of one message over TCP ended.
enum class TReadEnd { reRead, reDeadline, reSilence };

// Reads one message with its 2-byte length in front (RFC 1035 4.2.2). No wait lasts longer than
// waitingTime without a byte coming, and none goes past the deadline, so a peer that sends its
// bytes one by one cannot hold the caller past it. A peer that closes early raises from the read.
TReadEnd ReadFramed(TPxIOHandler& io, TPxBytes& message, TClock::time_point deadline,
                    int waitingTime) {
  // Waits until the input buffer holds count bytes in all. It also returns reRead when the peer
  // has closed, leaving the read that follows to raise if bytes are missing. Each call starts its
  // own measure of silence.
  auto buffer = [&](std::size_t count) {
    TClock::time_point lastData = TClock::now();
    while (io.InputBuffer().Size() < count && !io.ClosedGracefully()) {
      TClock::time_point now = TClock::now();
      if (now >= deadline) return TReadEnd::reDeadline;
      auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastData).count();
      if (silent >= waitingTime) return TReadEnd::reSilence;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      // Waits for the shorter of the time to the deadline and the silence still allowed: with 300
      // ms left, a waiting time of 1000 and 800 silent, that is 200 ms. The minimum of 1 covers a
      // remainder that was rounded down to 0.
      auto wait = std::max<long long>(1, std::min<long long>(left, waitingTime - silent));
      std::size_t before = io.InputBuffer().Size();
      io.CheckForDataOnSource(static_cast<int>(wait));
      // Silence is measured from the last growth of the buffer, so a slow peer that keeps sending
      // is stopped by the deadline and not by the waiting time.
      if (io.InputBuffer().Size() != before) lastData = TClock::now();
    }
    return TReadEnd::reRead;
  };
  TReadEnd end = buffer(2);
  if (end != TReadEnd::reRead) return end;
  std::uint16_t length = io.ReadUInt16(true);  // the length is unsigned
  end = buffer(length);
  if (end != TReadEnd::reRead) return end;
  io.ReadBytes(message, length, false);
  return TReadEnd::reRead;
}

// Closing after an exchange must not hide its outcome.
void CloseQuietly(TPxTCPClient& client) {
  try {
    client.Disconnect(false);
  } catch (...) {
  }
}

}  // namespace

TPxDNSResolver::TPxDNSResolver() = default;

TPxDNSResolver::~TPxDNSResolver() = default;

std::uint16_t TPxDNSResolver::NextQueryID() {
  // Query IDs come from the system's cryptographic source (an off-path sender must not guess
  // them), a block at a time: one system call serves many queries.
  if (FIDPoolNext >= FIDPool.size()) {
    std::array<std::uint32_t, 32> block;
    PxCryptoRandomBytes(block.data(), sizeof block);
    for (std::size_t i = 0; i < FIDPool.size(); ++i)
      FIDPool[i] = static_cast<std::uint16_t>(block[i] % 65535);
    block.fill(0);
    FIDPoolNext = 0;
  }
  std::uint16_t id = FIDPool[FIDPoolNext];
  // Each pool entry is handed out once and then overwritten, so a used ID does not remain in the
  // pool.
  FIDPool[FIDPoolNext++] = 0;
  return id;
}

const sockaddr* TPxDNSResolver::ServerAddress(socklen_t& length) {
  // The resolved address is kept until the host, port or IP version differs from the values it was
  // resolved for, so repeated queries need no new lookup. A length of 0 means that no address is
  // stored.
  if (FServerAddressLength == 0 || FServerHost != FHost || FServerPort != FPort ||
      FServerIPVersion != FIPVersion) {
    // Invalidates the stored address before the lookup. If anything below throws, the next call
    // starts again instead of using an address that belongs to other settings.
    FServerAddressLength = 0;
    std::string ip = TPxSocketHandle::ResolveAddresses(FHost, FPort, FIPVersion).front().IP;
    addrinfo hints{};
    hints.ai_family = FIPVersion == TPxIPVersion::Id_IPv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    // The host is already resolved to an IP text, so these flags make getaddrinfo convert it into
    // a socket address without any lookup.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(ip.c_str(), std::to_string(FPort).c_str(), &hints, &found);
    if (rc != 0 || !found) {
      if (found) ::freeaddrinfo(found);
      throw EPxResolveError(PraxoFormat(LoadResString(PxResourceStringsCore::RSCannotResolveHost),
                                        {FHost, std::string(::gai_strerror(rc))}));
    }
    std::memcpy(&FServerAddress, found->ai_addr, found->ai_addrlen);
    FServerAddressLength = found->ai_addrlen;
    ::freeaddrinfo(found);
    FServerHost = FHost;
    FServerPort = FPort;
    FServerIPVersion = FIPVersion;
  }
  length = FServerAddressLength;
  return reinterpret_cast<const sockaddr*>(&FServerAddress);
}

// Stores a ready-made query for a Resolve call with an empty domain. Parsing its header gives the
// ID and question count that replies are matched against; with fewer than 12 bytes FDNSHeader
// keeps its earlier values.
void TPxDNSResolver::SetInternalQuery(const TPxBytes& value) {
  FInternalQuery = value;
  FQuestionLength = static_cast<int>(value.size());
  FDNSHeader.ParseQuery(value);
}

void TPxDNSResolver::ClearInternalQuery() {
  FInternalQuery.clear();
  // A length of 0 is the sign by which Resolve knows that no query is stored.
  FQuestionLength = 0;
}

void TPxDNSResolver::CreateQuery(std::string_view domain, const TPxRR_SOA* soa,
                                 std::uint16_t queryClass) {
  FDNSHeader.SetID(NextQueryID());
  FDNSHeader.SetBitCode(0);
  FDNSHeader.SetANCount(0);
  FDNSHeader.SetNSCount(0);
  FDNSHeader.SetARCount(0);
  FDNSHeader.SetRD(FAllowRecursiveQueries ? 1 : 0);

  // A full transfer wins when both transfer types are chosen, and either one displaces the other
  // chosen types: a transfer query carries a single question.
  bool axfr = FQueryType.Contains(TQueryRecordTypes::qtAXFR);
  bool ixfr = !axfr && FQueryType.Contains(TQueryRecordTypes::qtIXFR);
  TPxBytes authority;
  if (axfr || FQueryType.Contains(TQueryRecordTypes::qtIXFR)) {
    FDNSHeader.SetQDCount(1);
    if (ixfr) {
      // An incremental transfer states the version the caller already has by sending its SOA
      // record, so it cannot be asked for without one.
      if (!soa) RaiseResolverError(PxDNSCommon::GetErrorStr(7, 3));
      FDNSHeader.SetAA(1);
      FDNSHeader.SetNSCount(1);
      // The cast is needed because BinQueryRecord stores the wire form inside the record. That
      // stored form is used again on later calls, so a record edited in between needs ClearAnswer
      // first.
      authority = const_cast<TPxRR_SOA*>(soa)->BinQueryRecord("");
    }
  } else {
    // Each chosen type becomes a question of its own, so the count here must agree with the loop
    // below that writes them. The additional count of 1 stands for the OPT record appended after
    // the questions.
    int members = 0;
    for (TQueryRecordTypes member : PxDNSResolver::QueryRecordTypes)
      if (FQueryType.Contains(member)) ++members;
    FDNSHeader.SetQDCount(static_cast<std::uint16_t>(members));
    FDNSHeader.SetARCount(1);
  }
  // With no type chosen there is nothing to ask. The stored query is cleared, and Resolve turns
  // the remaining length of 0 into an error.
  if (FDNSHeader.QDCount() == 0) {
    ClearInternalQuery();
    return;
  }

  TPxBytes query = FDNSHeader.GenerateBinaryHeader();
  auto addQuestion = [&](std::string_view name, std::uint16_t type) {
    TPxBytes wire = QuestionName(name);
    query.insert(query.end(), wire.begin(), wire.end());
    AppendUInt16(query, type);
    AppendUInt16(query, queryClass);
  };
  if (axfr) {
    addQuestion(domain, 252);
  } else if (ixfr) {
    addQuestion(domain, 251);
  } else {
    for (std::size_t i = 0; i < PxDNSResolver::QueryRecordTypes.size(); ++i) {
      TQueryRecordTypes member = PxDNSResolver::QueryRecordTypes[i];
      if (!FQueryType.Contains(member)) continue;
      if (member == TQueryRecordTypes::qtPTR && !IsReverseName(domain))
        addQuestion(ReverseName(domain), PxDNSResolver::QueryRecordValues[i]);
      else
        addQuestion(domain, PxDNSResolver::QueryRecordValues[i]);
    }
  }
  // The record takes 11 bytes: 1 for the root owner, 2 for the type, 2 for the payload size in the
  // class field, 4 zero bytes in the TTL field and 2 for an empty data length. Transfer queries
  // leave the count at 0 and carry none.
  if (FDNSHeader.ARCount() == 1) {
    // EDNS0 OPT pseudo-record (RFC 6891): root owner, type 41, UDP payload size 1280.
    query.push_back(0);
    AppendUInt16(query, 41);
    AppendUInt16(query, 1280);
    AppendUInt32(query, 0);
    AppendUInt16(query, 0);
  }
  // Holds bytes only for an incremental transfer, which has no OPT record, so the authority
  // section directly follows the question as the wire order demands.
  query.insert(query.end(), authority.begin(), authority.end());
  FInternalQuery = std::move(query);
  FQuestionLength = static_cast<int>(FInternalQuery.size());
  FDNSHeader.ParseQuery(FInternalQuery);
}

void TPxDNSResolver::Resolve(std::string_view domain, const TPxRR_SOA* soa,
                             std::uint16_t queryClass) {
  // A given domain discards the stored query and builds a new one. An empty domain sends the
  // stored query as it is; if there is none, the root name is asked about.
  if (!domain.empty()) ClearInternalQuery();
  if (FQuestionLength == 0)
    CreateQuery(domain, FQueryType.Contains(TQueryRecordTypes::qtIXFR) ? soa : nullptr,
                queryClass);
  if (FQuestionLength == 0) RaiseResolverError(PxDNSCommon::GetErrorStr(1, 0));
  if (FQueryType.Contains(TQueryRecordTypes::qtAXFR) ||
      FQueryType.Contains(TQueryRecordTypes::qtIXFR))
    TCPExchange();
  else
    UDPExchange();
}

// Tells whether a reply repeats the questions sent, in the same order, with names compared
// regardless of case. The caller must have made sure of 12 bytes, and FDNSHeader must still
// describe the query, so this has to run before FillResult.
bool TPxDNSResolver::SameQuestion(const TPxBytes& reply) const {
  int replyQDCount = (reply[4] << 8) | reply[5];
  int replyRCode = reply[3] & 0x0F;
  // An error reply may leave the question out.
  if (replyQDCount == 0 && replyRCode != 0) return true;
  std::vector<TQuestion> sent;
  std::vector<TQuestion> received;
  ReadQuestions(FInternalQuery, FDNSHeader.QDCount(), sent);
  // A question that cannot be read is left to the parser, which reports the malformed reply.
  if (!ReadQuestions(reply, replyQDCount, received)) return true;
  if (sent.size() != received.size()) return false;
  for (std::size_t i = 0; i < sent.size(); ++i)
    if (sent[i].Type != received[i].Type || sent[i].Class != received[i].Class ||
        !TextIsSame(sent[i].Name, received[i].Name))
      return false;
  return true;
}

void TPxDNSResolver::UDPExchange() {
  using Clock = std::chrono::steady_clock;
  FPlainTextResult.clear();
  socklen_t length = 0;
  const sockaddr* server = ServerAddress(length);
  // Each query leaves from a socket of its own, to which the system gives a random source port
  // (RFC 5452 9.2): an off-path forger must guess the port as well as the ID, and no late reply
  // of an earlier exchange can meet this one. Connected, it takes datagrams from the server's
  // address and port only.
  int fd = ::socket(server->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) PxRaiseSocketError(errno);
  TPxScopeGuard closeSocket([fd] { ::close(fd); });
  if (::connect(fd, server, length) != 0) PxRaiseSocketError(errno);
  for (;;) {
    ssize_t n = ::send(fd, FInternalQuery.data(), FInternalQuery.size(), MSG_NOSIGNAL);
    if (n >= 0) break;
    if (errno != EINTR) PxRaiseSocketError(errno);
  }

  // Kept apart because the error raised after the loop names the ID that was sent.
  std::uint16_t sentID = FDNSHeader.ID();
  bool mismatched = false;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(FWaitingTime, 0));
  TPxBytes reply;
  long long receiveTimeout = -1;
  for (;;) {
    auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Leaving here also keeps a zero time-out from reaching the socket, where it would mean
    // waiting without limit.
    if (remaining <= 0) break;
    // The wait is the socket's receive time-out: one system call per reply instead of a poll
    // and a read. It is set again only when it changes.
    if (remaining != receiveTimeout) {
      // Splits the milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
      timeval tv{static_cast<time_t>(remaining / 1000),
                 static_cast<suseconds_t>((remaining % 1000) * 1000)};
      if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        PxRaiseSocketError(errno);
      receiveTimeout = remaining;
    }
    // The buffer is larger than the 1280 bytes that CreateQuery announces. It is brought back to
    // full size on each pass because the previous datagram shrank it.
    reply.resize(8192);
    ssize_t count = ::recv(fd, reply.data(), reply.size(), 0);
    if (count < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      PxRaiseSocketError(errno);
    }
    reply.resize(static_cast<std::size_t>(count));
    if (count == 0) continue;
    // The raw bytes are kept before any check, so they can still be inspected when the reply is
    // refused.
    FPlainTextResult = reply;
    // A fragment under 5 bytes is reported as a time-out and one of 5 to 11 bytes as an error.
    // Either ends the wait, whereas a full header with the wrong ID or question does not.
    // SameQuestion reads up to byte 5, so these tests must come first.
    if (reply.size() < 5) RaiseTimedOut();
    if (reply.size() < 12) RaiseResolverError(PxDNSCommon::GetErrorStr(5, 29));
    std::uint16_t replyID = static_cast<std::uint16_t>((reply[0] << 8) | reply[1]);
    // A reply to another query (or a forged one) is skipped; the wait goes on.
    if (replyID != sentID || !SameQuestion(reply)) {
      mismatched = true;
      continue;
    }
    // The truncation bit is tested before FillResult, so FDNSHeader still holds the query's ID and
    // count when TCPQuery compares its reply with them.
    if (reply[2] & 0x02) {
      // Truncated (RFC 1035 4.1.1): the whole answer is asked for again over TCP (RFC 7766 5).
      closeSocket.Dismiss();
      ::close(fd);
      // The UDP socket has been closed by hand before this call, so it is not held open during the
      // TCP exchange; the guard was dismissed to avoid closing the descriptor twice.
      TCPQuery();
      return;
    }
    FillResult(reply, true, true);
    DropAnswersForOtherNames(FQueryResult, FInternalQuery);
    if (FQueryResult.Count() == 0) RaiseResolverError(PxDNSCommon::GetErrorStr(2, 3));
    return;
  }
  // Tells a server that stayed silent from one whose replies did not match the query. In the
  // second case the last raw datagram stays in FPlainTextResult.
  if (mismatched) RaiseResolverError(PxDNSCommon::GetErrorStr(4, sentID));
  FPlainTextResult.clear();
  RaiseTimedOut();
}

// Connects and sends the stored query, leaving the connection open for the caller to read from.
// Connection failures become resolver errors, with the original exception kept as the outer one,
// so callers of lookups catch a single type.
void TPxDNSResolver::ConnectTCP(TPxTCPClient& client, int timeout) {
  client.SetHost(FHost);
  client.SetPort(FPort);
  client.SetIPVersion(FIPVersion);
  if (IOHandler()) client.SetIOHandler(IOHandler());
  client.SetConnectTimeout(std::max(timeout, 1));
  client.SetReadTimeout(std::max(FWaitingTime, 1));
  try {
    client.Connect();
  } catch (const EPxConnectTimeout&) {
    PraxoRaiseOuterException<EPxDnsResolverError>(LoadResString(RS::RSDNSTimeout));
  } catch (const EPxSocketError&) {
    PraxoRaiseOuterException<EPxDnsResolverError>(
        LoadResString(RS::RSTunnelConnectToMasterFailed));
  }
  // Over TCP a message follows its length in 2 bytes, high byte first: 300 is sent as 1 and 44.
  // Prefix and query go out in one write.
  TPxBytes framed(2 + FInternalQuery.size());
  framed[0] = static_cast<std::uint8_t>(FQuestionLength >> 8);
  framed[1] = static_cast<std::uint8_t>(FQuestionLength);
  std::copy(FInternalQuery.begin(), FInternalQuery.end(), framed.begin() + 2);
  // The callers set up their disconnect guard after this method returns, so a failed write has to
  // close the connection here.
  try {
    client.IOHandler()->Write(framed);
  } catch (...) {
    CloseQuietly(client);
    throw;
  }
}

void TPxDNSResolver::TCPQuery() {
  FPlainTextResult.clear();
  // Connecting, sending and reading the whole reply take WaitingTime in all.
  TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(std::max(FWaitingTime, 1));
  TPxTCPClient client;
  ConnectTCP(client, FWaitingTime);
  TPxScopeGuard disconnect([&client] { CloseQuietly(client); });
  TPxBytes reply;
  // Reaching the deadline and a silent peer are reported alike, since nothing of a single reply
  // has been used yet.
  if (ReadFramed(*client.IOHandler(), reply, deadline, FWaitingTime) != TReadEnd::reRead)
    RaiseTimedOut();
  FPlainTextResult = reply;
  if (reply.size() < 5) RaiseTimedOut();
  if (reply.size() < 12) RaiseResolverError(PxDNSCommon::GetErrorStr(5, 29));
  std::uint16_t replyID = static_cast<std::uint16_t>((reply[0] << 8) | reply[1]);
  // The reply is checked against the query while FDNSHeader still describes it. Unlike over UDP
  // there is no other datagram to wait for, so a mismatch is an error at once.
  if (replyID != FDNSHeader.ID() || !SameQuestion(reply))
    RaiseResolverError(PxDNSCommon::GetErrorStr(4, FDNSHeader.ID()));
  FillResult(reply, true, true);
  // Cut even over TCP: what came is not the whole answer.
  if (FDNSHeader.GetTC() != 0) RaiseResolverError(PxDNSCommon::GetErrorStr(2, 3));
  DropAnswersForOtherNames(FQueryResult, FInternalQuery);
  if (FQueryResult.Count() == 0) RaiseResolverError(PxDNSCommon::GetErrorStr(2, 3));
}

void TPxDNSResolver::TCPExchange() {
  FPlainTextResult.clear();
  // The whole transfer, connecting included, ends by this moment.
  TClock::time_point deadline =
      TClock::now() + std::chrono::milliseconds(std::max(FTransferTimeLimit, 1));
  TPxTCPClient client;
  // A transfer limit shorter than the waiting time also shortens the connect time-out.
  ConnectTCP(client, std::min(FWaitingTime, FTransferTimeLimit));
  TPxScopeGuard disconnect([&client] { CloseQuietly(client); });

  TPxIOHandler& io = *client.IOHandler();
  // Cleared once here because the records of all messages are gathered: FillResult is called below
  // without a reset.
  FQueryResult.Clear();
  bool transfer = FQueryType.Contains(TQueryRecordTypes::qtAXFR);
  bool incremental = !transfer && FQueryType.Contains(TQueryRecordTypes::qtIXFR);
  std::size_t heldBytes = 0;  // what the records read so far take in memory
  int messages = 0;
  int soaCount = 0;  // answer SOAs carrying the serial of the first one
  std::uint32_t firstSerial = 0;
  for (;;) {
    TPxBytes message;
    switch (ReadFramed(io, message, deadline, std::max(FWaitingTime, 1))) {
      case TReadEnd::reRead: break;
      case TReadEnd::reDeadline: RaiseTransferLimit("time");
      case TReadEnd::reSilence:
        // Silence before the first message means that the server did not answer; after it, the
        // transfer broke off midway and a read time-out is raised instead.
        if (messages == 0) RaiseTimedOut();
        throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
    }
    // Only the first message is kept in raw form, however many the transfer takes.
    if (messages == 0) FPlainTextResult = message;
    ++messages;
    if (message.size() < 5) RaiseTimedOut();
    // Marks where this message's records begin, so the loops below count their size and their SOA
    // records once.
    int before = FQueryResult.Count();
    FillResult(message, false, false);
    // Each record's object, texts and data, and its slot in the collection.
    for (int i = before; i < FQueryResult.Count(); ++i)
      heldBytes += FQueryResult.Items(i)->HeldBytes() + 2 * sizeof(void*);
    if (!transfer && !incremental) break;

    // A transfer ends with the SOA it began with (RFC 5936 2.2, RFC 1995 4).
    bool firstIsSOA = FQueryResult.Count() > 0 && FQueryResult.Items(0)->TypeCode() == 6;
    // Without a leading SOA there is no end mark to wait for, so reading stops with the records
    // received.
    if (!firstIsSOA) break;
    if (before == 0) firstSerial = static_cast<TSOARecord*>(FQueryResult.Items(0))->Serial();
    for (int i = before; i < FQueryResult.Count(); ++i) {
      // Counts the answer SOA records with the serial of the first one, which is itself included.
      // SOA records of older versions inside an incremental reply have other serials and are
      // passed over.
      auto* soaRecord = dynamic_cast<TSOARecord*>(FQueryResult.Items(i));
      if (soaRecord && soaRecord->Section() == TResultSection::rsAnswer &&
          soaRecord->Serial() == firstSerial)
        ++soaCount;
    }
    int answers = 0;
    for (int i = 0; i < FQueryResult.Count() && answers < 2; ++i)
      if (FQueryResult.Items(i)->Section() == TResultSection::rsAnswer) ++answers;
    if (incremental) {
      // One SOA alone: the zone is current. An incremental reply has an SOA second and shows
      // the newest serial three times; a full-zone reply shows it twice.
      if (answers == 1 && messages == 1 && FQueryResult.Count() == 1) break;
      // An SOA in second place marks an incremental reply. Going from serial 1 to 3 it reads SOA
      // 3, SOA 1, deletions, SOA 3, additions, SOA 3, which makes three of the newest. A full zone
      // has SOA 3 at its start and end alone.
      bool diff = FQueryResult.Count() > 1 && FQueryResult.Items(1)->TypeCode() == 6;
      if (soaCount >= (diff ? 3 : 2)) break;
    } else if (soaCount >= 2) {
      break;
    }
    // The limits are tested after the end checks, so a transfer that completes with this message
    // is accepted even if it has just passed a limit.
    if (heldBytes > FTransferSizeLimit) RaiseTransferLimit("bytes");
    if (messages >= cMaxTransferMessages) RaiseTransferLimit("messages");
  }
  if (FQueryResult.Count() == 0) RaiseResolverError(PxDNSCommon::GetErrorStr(2, 3));
}

// Checks the reply's size, ID and response code before parsing its records. The ID must be
// compared before ParseQuery, which replaces the query's header with the reply's. Transfers pass
// false for both flags so that records add up over several messages.
void TPxDNSResolver::FillResult(const TPxBytes& reply, bool checkId, bool resetResult) {
  if (reply.size() < 12) RaiseResolverError(PxDNSCommon::GetErrorStr(5, 29));
  if (checkId) {
    std::uint16_t replyID = static_cast<std::uint16_t>((reply[0] << 8) | reply[1]);
    if (replyID != FDNSHeader.ID()) RaiseResolverError(PxDNSCommon::GetErrorStr(4, FDNSHeader.ID()));
  }
  FDNSHeader.ParseQuery(reply);
  if (FDNSHeader.GetRCode() != 0) RaiseResolverError(PxDNSCommon::GetRCodeStr(FDNSHeader.GetRCode()));
  if (FDNSHeader.ANCount() + FDNSHeader.NSCount() + FDNSHeader.ARCount() != 0 && reply.size() > 12)
    ParseAnswers(FDNSHeader, reply, resetResult);
}

// Takes a reply on its own, without comparing IDs and without raising for a response code; the
// code can be read from FDNSHeader afterwards. The records replace those of the result.
void TPxDNSResolver::FillResultWithOutCheckId(const TPxBytes& reply) {
  if (FDNSHeader.ParseQuery(reply) != 0) RaiseResolverError(PxDNSCommon::GetErrorStr(5, 29));
  if (FDNSHeader.ANCount() + FDNSHeader.NSCount() + FDNSHeader.ARCount() != 0 && reply.size() > 12)
    ParseAnswers(FDNSHeader, reply, true);
}

void TPxDNSResolver::ParseAnswers(const TDNSHeader& header, const TPxBytes& reply,
                                  bool resetResult) {
  if (resetResult) FQueryResult.Clear();
  TPxMessage message(reply);
  std::size_t p = 12;
  try {
    // The questions must be read even though little of them is kept, because the records start
    // after them and names vary in length. The first question supplies the result's name, type and
    // class.
    for (int i = 0; i < header.QDCount() && p < reply.size(); ++i) {
      std::string name = DNSStrToDomain(message, p);
      std::uint16_t type = ReadUInt16(message, p);
      std::uint16_t qclass = ReadUInt16(message, p);
      if (i == 0) {
        FQueryResult.FDomainName = std::move(name);
        FQueryResult.FQueryType = type;
        FQueryResult.FQueryClass = qclass;
      }
    }
    // The three sections follow one another in this order without any mark between them, so the
    // header counts alone decide which section a record belongs to.
    const std::pair<int, TResultSection> sections[] = {
        {header.ANCount(), TResultSection::rsAnswer},
        {header.NSCount(), TResultSection::rsNameServer},
        {header.ARCount(), TResultSection::rsAdditional}};
    for (const auto& [count, section] : sections)
      for (int i = 0; i < count && p < reply.size(); ++i)
        FQueryResult.Add(message, p)->FSection = section;
  } catch (const EPxNotEnoughData&) {
    // A reply flagged as truncated may stop in the middle of a record, and what was read before
    // stays in the result. Without the flag the same cut means a malformed reply and raises.
    if (header.GetTC() == 0) RaiseResolverError(PxDNSCommon::GetErrorStr(2, 3));
  }
}

}  // namespace Praxo
