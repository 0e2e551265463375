#include "Protocols/netservices/PxSNMP.h"

#include <sys/socket.h>

#include <chrono>

#include "Protocols/netservices/PxASN1Util.h"
#include "Protocols/support/PxResourceStringsProtocols.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "rtl/PxConvert.h"
#include "system/PxException.h"

namespace Praxo {

using namespace PxASN1Util;
using namespace PxResourceStringsProtocols;

namespace {

constexpr int PDUGetRequest = 0xA0;
constexpr int PDUGetResponse = 0xA2;
constexpr int PDUTrap = 0xA4;
// Datagrams dropped at most before a request, so that a flood cannot hold the sender.
constexpr int MaxStaleDatagrams = 1024;

// The four dotted parts of an IPv4 address, each a decimal number (0 when it is not one).
TPxBytes IPv4Content(std::string_view text) {
  std::string rest(text);
  TPxBytes out(4);
  for (auto& b : out) b = static_cast<std::uint8_t>(OidTakeComponent(rest));
  return out;
}

TPxBytes ValueItem(const std::string& value, int type) {
  switch (type) {
    case ASN1_INT:
      return BerMakeItem(BerEncodeInteger(StrToIntDef(value, 0)), ASN1_INT);
    case ASN1_NULL:
      return BerMakeItem({}, ASN1_NULL);
    case ASN1_OBJID:
      return BerMakeItem(OidTextToBer(value), ASN1_OBJID);
    case ASN1_IPADDR:
      return BerMakeItem(IPv4Content(value), ASN1_IPADDR);
    case ASN1_COUNTER:
    case ASN1_GAUGE:
    case ASN1_TIMETICKS:
      // Read wide so that values from 2^31 to 2^32 - 1 keep their bits.
      return BerMakeItem(BerEncodeUnsigned(static_cast<std::uint32_t>(StrToInt64Def(value, 0))),
                         type);
    default:
      return BerMakeItem(PraxoTextEncoding_8Bit()->GetBytes(value), type);
  }
}

// The content end of the item with the tag at pos, which moves to its content; false when the
// item is not there whole before end.
bool ItemHeader(TPxBerBuffer buffer, std::size_t& pos, std::size_t end, int tag,
                std::size_t& contentEnd) {
  if (pos >= end || end - pos < 2 || (tag >= 0 && buffer[pos] != tag)) return false;
  ++pos;
  std::size_t length = BerDecodeLength(pos, buffer.first(end));
  if (length == BerBadLength || pos > end || length > end - pos) return false;
  contentEnd = pos + length;
  return true;
}

// An INTEGER at pos that fits 32 bits; pos moves past it.
bool ReadInteger(TPxBerBuffer buffer, std::size_t& pos, std::size_t end, int& value) {
  int tag = 0;
  bool fits = true;
  std::string text = BerReadItem(pos, buffer.first(end), tag, fits);
  if (tag != ASN1_INT || !fits || text.empty()) return false;
  value = StrToIntDef(text, 0);
  return true;
}

// Whether the datagram holds a whole GetResponse to the request id: the message SEQUENCE with
// version, community and the PDU, its request id, error status and index, and a bindings
// SEQUENCE whose every binding is a SEQUENCE of two items, all within their lengths.
bool IsResponseTo(const TPxBytes& datagram, int id) {
  TPxBerBuffer buffer(datagram);
  std::size_t pos = 0, messageEnd = 0, communityEnd = 0, pduEnd = 0, listEnd = 0;
  int version = 0, requestID = 0, errorStatus = 0, errorIndex = 0;
  if (!ItemHeader(buffer, pos, buffer.size(), ASN1_SEQ, messageEnd) ||
      !ReadInteger(buffer, pos, messageEnd, version) ||
      !ItemHeader(buffer, pos, messageEnd, ASN1_OCTSTR, communityEnd))
    return false;
  pos = communityEnd;
  if (!ItemHeader(buffer, pos, messageEnd, PDUGetResponse, pduEnd) || pduEnd != messageEnd ||
      !ReadInteger(buffer, pos, pduEnd, requestID) || requestID != id ||
      !ReadInteger(buffer, pos, pduEnd, errorStatus) ||
      !ReadInteger(buffer, pos, pduEnd, errorIndex) ||
      !ItemHeader(buffer, pos, pduEnd, ASN1_SEQ, listEnd) || listEnd != pduEnd)
    return false;
  while (pos < listEnd) {
    std::size_t bindingEnd = 0, itemEnd = 0;
    if (!ItemHeader(buffer, pos, listEnd, ASN1_SEQ, bindingEnd)) return false;
    for (int i = 0; i < 2; ++i) {
      if (!ItemHeader(buffer, pos, bindingEnd, -1, itemEnd)) return false;
      pos = itemEnd;
    }
    if (pos != bindingEnd) return false;
  }
  return true;
}

void Append(TPxBytes& out, const TPxBytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

void AppendInteger(TPxBytes& out, int value) {
  BerAppendItem(out, BerEncodeInteger(value), ASN1_INT);
}

}  // namespace

// TSNMPInfo

TSNMPInfo::TSNMPInfo(TPxSNMP* owner) : FOwner(owner) {
  if (FOwner) {
    FCommunity = FOwner->Community();
    Port = FOwner->Port();
  }
}

TSNMPInfo::~TSNMPInfo() = default;

void TSNMPInfo::SetCommunity(std::string_view value) {
  if (value == FCommunity) return;
  Clear();
  FCommunity = value;
}

void TSNMPInfo::Clear() {
  Version = 0;
  if (FOwner) {
    FCommunity = FOwner->Community();
    Port = (FOwner->FTrap.get() == this) ? FOwner->TrapPort() : FOwner->Port();
    Host = FOwner->Host();
  } else {
    FCommunity.clear();
    Port = 0;
    Host.clear();
  }
  PDUType = 0;
  ID = 0;
  ErrorStatus = 0;
  ErrorIndex = 0;
  MIBOID.Clear();
  MIBValue.Clear();
}

void TSNMPInfo::PadValues() {
  while (MIBValue.Count() < MIBOID.Count()) MIBValue.Add("");
}

void TSNMPInfo::MIBAdd(std::string_view mib, std::string_view value, int valueType) {
  PadValues();
  MIBOID.Add(mib);
  MIBValue.AddObject(value, valueType);
}

void TSNMPInfo::MIBDelete(int index) {
  if (index < 0 || index >= MIBOID.Count()) return;
  MIBOID.Delete(index);
  if (index < MIBValue.Count()) MIBValue.Delete(index);
}

std::string TSNMPInfo::MIBGet(std::string_view mib) const {
  int index = MIBOID.IndexOf(mib);
  return (index >= 0 && index < MIBValue.Count()) ? MIBValue[index] : std::string();
}

std::string TSNMPInfo::GetValue(int index) const {
  return MIBValue[index];
}

std::string TSNMPInfo::GetValueOID(int index) const {
  return MIBOID[index];
}

int TSNMPInfo::GetValueType(int index) const {
  const int* type = MIBValue.ObjectAs<int>(index);
  return type ? *type : ASN1_OCTSTR;
}

int TSNMPInfo::GetValueCount() const {
  return MIBValue.Count();
}

TPxBytes TSNMPInfo::EncodeBindings() const {
  TPxBytes bindings;
  for (int i = 0; i < MIBOID.Count(); ++i) {
    // A name without a value line (the lists changed by hand) gets an empty string.
    bool hasValue = i < MIBValue.Count();
    TPxBytes binding = BerMakeItem(OidTextToBer(MIBOID[i]), ASN1_OBJID);
    Append(binding, ValueItem(hasValue ? MIBValue[i] : std::string(),
                              hasValue ? GetValueType(i) : ASN1_OCTSTR));
    BerAppendItem(bindings, binding, ASN1_SEQ);
  }
  return BerMakeItem(bindings, ASN1_SEQ);
}

TPxBytes TSNMPInfo::EncodeBuf() {
  PadValues();
  TPxBytes pdu;
  AppendInteger(pdu, ID);
  AppendInteger(pdu, ErrorStatus);
  AppendInteger(pdu, ErrorIndex);
  Append(pdu, EncodeBindings());
  TPxBytes message;
  AppendInteger(message, Version);
  BerAppendItem(message, PraxoTextEncoding_8Bit()->GetBytes(FCommunity), ASN1_OCTSTR);
  BerAppendItem(message, pdu, PDUType);
  return BerMakeItem(message, ASN1_SEQ);
}

bool TSNMPInfo::EncodeTrap() {
  TPxBytes pdu = BerMakeItem(OidTextToBer(Enterprise), ASN1_OBJID);
  BerAppendItem(pdu, IPv4Content(Host), ASN1_IPADDR);
  AppendInteger(pdu, GenTrap);
  AppendInteger(pdu, SpecTrap);
  BerAppendItem(pdu, BerEncodeInteger(TimeTicks), ASN1_TIMETICKS);
  Append(pdu, EncodeBindings());
  TPxBytes message;
  AppendInteger(message, Version);
  BerAppendItem(message, PraxoTextEncoding_8Bit()->GetBytes(FCommunity), ASN1_OCTSTR);
  BerAppendItem(message, pdu, PDUType);
  Buffer = BerMakeItem(message, ASN1_SEQ);
  return true;
}

void TSNMPInfo::Decode(const TPxBytes& buffer, bool trap) {
  std::size_t pos = 1;  // past the outer SEQUENCE tag
  std::size_t length = BerDecodeLength(pos, buffer);
  if (buffer.empty() || pos > buffer.size()) return;
  // Nothing is read beyond the declared length or the datagram, whichever ends first.
  std::size_t end =
      (length == BerBadLength || length > buffer.size() - pos) ? buffer.size() : pos + length;
  TPxBerBuffer message(buffer.data(), end);
  int tag = 0;
  auto number = [&](int defaultValue) {
    return StrToIntDef(BerReadItem(pos, message, tag), defaultValue);
  };
  Version = number(0);
  FCommunity = BerReadItem(pos, message, tag);
  PDUType = number(trap ? PDUTrap : 0);
  if (trap) {
    Enterprise = BerReadItem(pos, message, tag);
    Host = BerReadItem(pos, message, tag);
    GenTrap = number(0);
    SpecTrap = number(0);
    // TimeTicks are unsigned 32-bit on the wire; the field keeps their bits.
    TimeTicks = static_cast<int>(StrToInt64Def(BerReadItem(pos, message, tag), 0));
  } else {
    ID = number(0);
    ErrorStatus = number(0);
    ErrorIndex = number(0);
  }
  BerReadItem(pos, message, tag);  // the bindings SEQUENCE header
  // One binding at a time, until the message ends or an item makes no progress. A binding is
  // refused, never read as something else: a number that does not fit would name another
  // object or value, and a constructed item where the name or a simple value belongs would be
  // read as invented bindings.
  bool fits = true;
  auto item = [&](std::string& text) {
    std::size_t before = pos;
    text = BerReadItem(pos, message, tag, fits);
    if (pos == before) return false;
    int number = MIBOID.Count() + 1;
    if (tag & ASN1_CONSTRUCTED)
      throw EPxSNMPError(PraxoFormat(LoadResString(RSSNMPBindingMalformed), {number}));
    if (!fits) throw EPxSNMPError(PraxoFormat(LoadResString(RSSNMPBindingTooLarge), {number}));
    return true;
  };
  while (pos < end) {
    BerReadItem(pos, message, tag);  // the binding's SEQUENCE header
    std::string name, value;
    if (!item(name) || !item(value)) break;
    MIBAdd(name, value, tag);
  }
}

void TSNMPInfo::DecodeBuf(const TPxBytes& buffer) {
  Decode(buffer, false);
}

bool TSNMPInfo::DecodeTrap() {
  Decode(Buffer, true);
  return true;
}

// TPxSNMP

TPxSNMP::TPxSNMP() : FCommunity("public") {
  SetPort(161);
  FQuery = std::make_unique<TSNMPInfo>(this);
  FReply = std::make_unique<TSNMPInfo>(this);
  FTrap = std::make_unique<TSNMPInfo>(this);
  FQuery->Clear();
  FReply->Clear();
  FTrap->Clear();
  SetReceiveTimeout(5000);
  SetBufferSize(65535);  // a whole datagram: a longer answer cut short is no answer
}

TPxSNMP::~TPxSNMP() = default;

void TPxSNMP::SetCommunity(std::string_view value) {
  if (value == FCommunity) return;
  FCommunity = value;
  FQuery->SetCommunity(value);
  FReply->SetCommunity(value);
  FTrap->SetCommunity(value);
}

void TPxSNMP::SetTrapPort(std::uint16_t value) {
  if (value == FTrapPort) return;
  if (FTrapBinding) FTrapBinding->CloseSocket();
  FTrapPort = value;
}

TPxSocketHandle* TPxSNMP::GetTrapBinding() {
  if (!FTrapBinding) FTrapBinding = std::make_unique<TPxSocketHandle>();
  if (!FTrapBinding->HandleAllocated() && FTrapPort != 0) {
    FTrapBinding->SetIPVersion(IPVersion());
    FTrapBinding->SetIP(BoundIP());
    FTrapBinding->SetPort(FTrapPort);
    FTrapBinding->AllocateSocket(SOCK_DGRAM);
    try {
      FTrapBinding->Bind();
    } catch (...) {
      // Unbound, it would wait for traps that can never come; the next call tries again.
      FTrapBinding->CloseSocket();
      throw;
    }
  }
  return FTrapBinding.get();
}

void TPxSNMP::CloseBinding() {
  FTrapBinding.reset();
  FQueryConnected = false;
  TPxUDPClient::CloseBinding();
}

void TPxSNMP::PrepareQueryBinding() {
  TPxSocketHandle* binding = GetBinding();
  if (!FQueryConnected || FConnectedHost != FQuery->Host || FConnectedPort != FQuery->Port) {
    FQueryConnected = false;
    binding->SetPeerIP(ResolveHost(FQuery->Host, IPVersion()));
    binding->SetPeerPort(FQuery->Port);
    binding->Connect();
    FConnectedHost = FQuery->Host;
    FConnectedPort = FQuery->Port;
    FQueryConnected = true;
  }
  // A reply that came after an earlier request gave up waiting must not answer this one.
  TPxBytes scratch(1);
  std::string ip;
  std::uint16_t port = 0;
  TPxIPVersion version = IPVersion();
  for (int i = 0; i < MaxStaleDatagrams && binding->Select(0); ++i) {
    try {
      binding->ReceiveFrom(scratch, ip, port, version);
    } catch (const EPxSocketError& error) {
      if (!error.IsConnectionRefused()) throw;  // an old "port unreachable": dropped too
    }
  }
}

bool TPxSNMP::SendQuery() {
  FReply->Clear();
  FQuery->Buffer = FQuery->EncodeBuf();
  PrepareQueryBinding();
  TPxBytes answer;
  try {
    GetBinding()->SendAll(FQuery->Buffer.data(), FQuery->Buffer.size());
    using Clock = std::chrono::steady_clock;
    const int timeout = ReceiveTimeout();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
    // Datagrams that are no answer to this request (another request's, a cut or malformed one,
    // another PDU) are dropped while the wait lasts, as agents' managers do.
    for (;;) {
      int wait = PxTimeoutInfinite;
      if (timeout >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) {
          answer.clear();
          break;
        }
        wait = static_cast<int>(left.count());
      }
      std::string host;
      std::uint16_t port = 0;
      if (ReceiveBuffer(answer, host, port, wait) == 0) {
        answer.clear();
        if (timeout >= 0 && Clock::now() >= deadline) break;
        continue;
      }
      if (IsResponseTo(answer, FQuery->ID)) {
        FReply->Host = std::move(host);
        FReply->Port = port;
        break;
      }
    }
  } catch (const EPxSocketError& error) {
    // The agent's port is unreachable: no answer.
    if (!error.IsConnectionRefused()) throw;
    answer.clear();
  }
  FReply->Buffer = std::move(answer);
  if (FReply->Buffer.empty()) return false;
  FReply->DecodeBuf(FReply->Buffer);
  return FReply->ErrorStatus == 0;
}

bool TPxSNMP::QuickSend(std::string_view mib, std::string_view community, std::string_view host,
                        std::string& value) {
  SetCommunity(community);
  SetHost(std::string(host));
  FQuery->Clear();
  FQuery->PDUType = PDUGetRequest;
  FQuery->MIBAdd(mib, "", ASN1_OCTSTR);
  if (!SendQuery()) return false;
  value = FReply->MIBGet(mib);
  return true;
}

bool TPxSNMP::SendTrap() {
  FTrap->PDUType = PDUTrap;
  FTrap->EncodeTrap();
  SendBuffer(FTrap->Host, FTrap->Port, FTrap->Buffer);
  return true;
}

bool TPxSNMP::ReceiveTrap() {
  FTrap->Clear();
  FTrap->PDUType = PDUTrap;
  int wait = ReceiveTimeout();
  if (wait <= 0) wait = PxTimeoutInfinite;
  TPxSocketHandle* binding = GetTrapBinding();
  if (binding->HandleAllocated() && binding->Select(wait)) {
    TPxBytes buffer(static_cast<std::size_t>(BufferSize()));
    TPxIPVersion version = IPVersion();
    buffer.resize(binding->ReceiveFrom(buffer, FTrap->Host, FTrap->Port, version));
    FTrap->Buffer = std::move(buffer);
    if (FTrap->Buffer.empty()) return false;
    return FTrap->DecodeTrap();
  }
  FTrap->Host.clear();
  FTrap->Port = 0;
  return false;
}

bool TPxSNMP::QuickSendTrap(std::string_view host, std::string_view enterprise,
                            std::string_view community, std::uint16_t port, int generic,
                            int specific, const TStrings& names, const TStrings& values) {
  FTrap->Clear();
  // The community first: a new one clears the message, which would undo the destination.
  FTrap->SetCommunity(community);
  FTrap->Host = host;
  FTrap->Port = port;
  FTrap->Enterprise = enterprise;
  FTrap->GenTrap = generic;
  FTrap->SpecTrap = specific;
  for (int i = 0; i < names.Count(); ++i) {
    bool hasValue = i < values.Count();
    const int* type = hasValue ? values.ObjectAs<int>(i) : nullptr;
    FTrap->MIBAdd(names[i], hasValue ? values[i] : std::string(), type ? *type : ASN1_OCTSTR);
  }
  return SendTrap();
}

bool TPxSNMP::QuickReceiveTrap(std::string& host, std::string& enterprise, std::string& community,
                               std::uint16_t& port, int& generic, int& specific, int& seconds,
                               TStrings& names, TStrings& values) {
  if (!ReceiveTrap()) return false;
  host = FTrap->Host;
  port = FTrap->Port;
  enterprise = FTrap->Enterprise;
  community = FTrap->Community();
  generic = FTrap->GenTrap;
  specific = FTrap->SpecTrap;
  seconds = FTrap->TimeTicks;
  names.Clear();
  values.Clear();
  for (int i = 0; i < FTrap->MIBOID.Count(); ++i) {
    names.Add(FTrap->MIBOID[i]);
    values.AddObject(FTrap->GetValue(i), FTrap->GetValueType(i));
  }
  return true;
}

}  // namespace Praxo
