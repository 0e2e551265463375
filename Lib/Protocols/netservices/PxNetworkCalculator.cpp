/*
 * Keeps an IPv4 address and a mask as four bytes each and works out the range, class and address
 * list from them. Byte, number and text setters end in SetAll, while SetBit writes its byte
 * itself; both report only a real change through OnChange. The calculator hooks that event on its
 * own address and mask, so an edit through either reference drops the cached list, refreshes the
 * class or the mask length, and then fires the calculator's own OnChange. Range bounds are
 * computed on each call, the list on demand.
 */
#include "Protocols/netservices/PxNetworkCalculator.h"

#include "Protocols/support/PxResourceStringsProtocols.h"
#include "rtl/PxFormat.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxException.h"

namespace Praxo {

using namespace PxResourceStringsProtocols;

namespace {

// A decimal number from 0 to 255, nothing else (no sign, no blanks).
bool ParseByte(std::string_view text, std::uint8_t& value) {
  // At most three digits keeps number at 999 or below, so it cannot overflow; leading zeros pass,
  // "007" being 7.
  if (text.empty() || text.size() > 3) return false;
  unsigned number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + unsigned(c - '0');
  }
  if (number > 255) return false;
  value = static_cast<std::uint8_t>(number);
  return true;
}

// The mask of that many leading 1 bits (0 to 32).
std::uint32_t MaskOfLength(std::uint32_t length) {
  // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined. Length 24 shifts
  // by 8 and gives 0xFFFFFF00.
  return length == 0 ? 0 : ~std::uint32_t(0) << (32 - length);
}

std::string DottedOf(std::uint32_t value) {
  return PraxoFormat("%d.%d.%d.%d", {int(value >> 24), int((value >> 16) & 0xFF),
                                     int((value >> 8) & 0xFF), int(value & 0xFF)});
}

}  // namespace

// ---- TIpProperty

void TIpProperty::Changed() {
  if (OnChange) OnChange(this);
}

void TIpProperty::SetAll(std::uint8_t one, std::uint8_t two, std::uint8_t three,
                         std::uint8_t four) {
  // A read-only value ignores the write silently: no exception and no event.
  if (FReadOnly) return;
  if (FValue[0] == one && FValue[1] == two && FValue[2] == three && FValue[3] == four) return;
  FValue[0] = one;
  FValue[1] = two;
  FValue[2] = three;
  FValue[3] = four;
  Changed();
}

std::uint8_t TIpProperty::GetByte(int index) const {
  // The index wraps modulo 4, so it cannot leave the array: 4 reads byte 0 again.
  return FValue[index & 3];
}

void TIpProperty::SetByte(int index, std::uint8_t value) {
  // Works on a copy so that SetAll still sees the old bytes and can tell whether anything changed.
  std::uint8_t bytes[4] = {FValue[0], FValue[1], FValue[2], FValue[3]};
  bytes[index & 3] = value;
  SetAll(bytes[0], bytes[1], bytes[2], bytes[3]);
}

bool TIpProperty::GetBit(int index) const {
  return (GetAsDoubleWord() >> (31 - (index & 31))) & 1u;
}

void TIpProperty::SetBit(int index, bool value) {
  if (FReadOnly || GetBit(index) == value) return;
  // Index 10 is bit 2 of byte 1: the mask is 0x80 >> 2 = 0x20, the same bit GetBit finds at shift
  // 31 - 10 = 21.
  const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> ((index & 31) % 8));
  std::uint8_t& byte = FValue[(index & 31) / 8];
  byte = static_cast<std::uint8_t>(value ? byte | mask : byte & ~mask);
  Changed();
}

std::uint32_t TIpProperty::GetAsDoubleWord() const {
  // The bytes are widened before the shift; as plain int, a first byte of 128 or more would run
  // into the sign bit.
  return std::uint32_t(FValue[0]) << 24 | std::uint32_t(FValue[1]) << 16 |
         std::uint32_t(FValue[2]) << 8 | FValue[3];
}

void TIpProperty::SetAsDoubleWord(std::uint32_t value) {
  SetAll(std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
         std::uint8_t(value));
}

std::string TIpProperty::GetAsBinaryString() const {
  std::string text(32, '0');
  const std::uint32_t value = GetAsDoubleWord();
  for (int i = 0; i < 32; ++i)
    if ((value >> (31 - i)) & 1u) text[std::size_t(i)] = '1';
  return text;
}

void TIpProperty::SetAsBinaryString(std::string_view value) {
  if (value.size() != 32) throw EPxException(LoadResString(RSIPPropertyInvalidBinaryLength));
  if (value == GetAsBinaryString()) return;
  std::uint32_t bits = 0;
  for (char c : value) bits = bits << 1 | (c != '0' ? 1u : 0u);
  SetAsDoubleWord(bits);
}

std::string TIpProperty::GetAsString() const {
  return DottedOf(GetAsDoubleWord());
}

void TIpProperty::SetAsString(std::string_view value) {
  std::uint8_t bytes[4];
  std::string_view rest = value;
  for (int i = 0; i < 4; ++i) {
    // The last part takes all the remaining text, so a fifth part leaves a dot in it, which
    // ParseByte refuses.
    std::size_t dot = i < 3 ? rest.find('.') : std::string_view::npos;
    if ((i < 3 && dot == std::string_view::npos) || !ParseByte(rest.substr(0, dot), bytes[i]))
      throw EPxException(
          PraxoFormat(LoadResString(RSIPPropertyInvalidAddress), {std::string(value)}));
    if (i < 3) rest = rest.substr(dot + 1);
  }
  // Stored only after all four parts have parsed, so bad text leaves the old address untouched and
  // fires nothing.
  SetAll(bytes[0], bytes[1], bytes[2], bytes[3]);
}

TPxIPAddressType TIpProperty::GetAddressType() const {
  const std::uint8_t b1 = FValue[0], b2 = FValue[1], b3 = FValue[2];
  switch (b1) {
    case 0:
      return GetAsDoubleWord() == 0 ? TPxIPAddressType::IPLocalHost
                                    : TPxIPAddressType::IPLocalNetwork;
    case 10:
      return TPxIPAddressType::IPPrivateNetwork;
    case 127:
      return TPxIPAddressType::IPLoopback;
    case 128:
      return b2 == 0 ? TPxIPAddressType::IPReserved : TPxIPAddressType::IPInternetHost;
    case 172:
      return b2 == 16 ? TPxIPAddressType::IPPrivateNetwork : TPxIPAddressType::IPInternetHost;
    case 191:
    case 223:
      return b2 == 255 && b3 == 255 ? TPxIPAddressType::IPReserved
                                    : TPxIPAddressType::IPInternetHost;
    case 192:
      if (b2 == 168) return TPxIPAddressType::IPPrivateNetwork;
      return b2 == 0 && b3 == 0 ? TPxIPAddressType::IPReserved : TPxIPAddressType::IPInternetHost;
    case 255:
      return GetAsDoubleWord() == 0xFFFFFFFFu ? TPxIPAddressType::IPGlobalBroadcast
                                              : TPxIPAddressType::IPFutureUse;
    default:
      // 255 has its own case above, so the second test covers 240 to 254.
      if (b1 >= 224 && b1 <= 239) return TPxIPAddressType::IPMulticast;
      if (b1 >= 240) return TPxIPAddressType::IPFutureUse;
      return TPxIPAddressType::IPInternetHost;
  }
}

void TIpProperty::Assign(const TPersistent& source) {
  if (const auto* ip = dynamic_cast<const TIpProperty*>(&source)) {
    // Only the bytes are taken over; this object keeps its own OnChange, which the calculator
    // depends on.
    SetAll(ip->FValue[0], ip->FValue[1], ip->FValue[2], ip->FValue[3]);
    return;
  }
  TPersistent::Assign(source);
}

// ---- TPxNetworkCalculator

TPxNetworkCalculator::TPxNetworkCalculator() {
  // These handlers keep the derived state current. Replacing OnChange on the address or mask would
  // leave the list, class and length stale.
  FNetworkMask.OnChange = [this](TPersistent*) { MaskChanged(); };
  FNetworkAddress.OnChange = [this](TPersistent*) { AddressChanged(); };
  // The length starts at 0, so 32 counts as a change and the mask becomes 255.255.255.255.
  SetNetworkMaskLength(32);
}

void TPxNetworkCalculator::SetNetworkMaskLength(std::uint32_t value) {
  if (value > 32) value = 32;
  if (value == FNetworkMaskLength) return;
  FNetworkMaskLength = value;
  FNetworkMask.SetAsDoubleWord(MaskOfLength(value));
}

void TPxNetworkCalculator::MaskChanged() {
  // Restoring the old mask below fires this handler again; the nested call must do nothing.
  if (FRestoringMask) return;
  FListIP.Clear();
  const std::string bits = FNetworkMask.GetAsBinaryString();
  const std::size_t ones = bits.find('0') == std::string::npos ? 32 : bits.find('0');
  if (bits.find('1', ones) != std::string::npos) {
    // The 1 bits are not contiguous from the top: the mask of the present length comes back.
    FRestoringMask = true;
    FNetworkMask.SetAsDoubleWord(MaskOfLength(FNetworkMaskLength));
    FRestoringMask = false;
    throw EPxException(LoadResString(RSNetCalcInvalidNetworkMask));
  }
  // Also reached from SetNetworkMaskLength, where it yields the length already stored. The length
  // is set before OnChange so that listeners read matching values.
  FNetworkMaskLength = static_cast<std::uint32_t>(ones);
  if (OnChange) OnChange(this);
}

void TPxNetworkCalculator::AddressChanged() {
  FListIP.Clear();
  const std::uint8_t b1 = FNetworkAddress.Byte1();
  // The leading bits decide: 0 is A, 10 is B, 110 is C, 1110 is D, the rest E. For example, 192 is
  // 11000000 and so class C.
  if ((b1 & 0x80) == 0)
    FNetworkClass = TNetworkClass::PX_NET_CLASS_A;
  else if ((b1 & 0xC0) == 0x80)
    FNetworkClass = TNetworkClass::PX_NET_CLASS_B;
  else if ((b1 & 0xE0) == 0xC0)
    FNetworkClass = TNetworkClass::PX_NET_CLASS_C;
  else if ((b1 & 0xF0) == 0xE0)
    FNetworkClass = TNetworkClass::PX_NET_CLASS_D;
  else
    FNetworkClass = TNetworkClass::PX_NET_CLASS_E;
  if (OnChange) OnChange(this);
}

std::string TPxNetworkCalculator::GetNetworkClassAsString() const {
  // Indexed by the enumerator's value, so the order must stay that of TNetworkClass.
  static constexpr const char* Names[] = {"A", "B", "C", "D", "E"};
  return Names[static_cast<int>(FNetworkClass)];
}

bool TPxNetworkCalculator::GetIsAddressRoutable() const {
  const std::uint8_t b1 = FNetworkAddress.Byte1(), b2 = FNetworkAddress.Byte2();
  return !(b1 == 10 || (b1 == 172 && b2 >= 16 && b2 <= 31) || (b1 == 192 && b2 == 168));
}

std::uint32_t TPxNetworkCalculator::Network() const {
  return FNetworkAddress.GetAsDoubleWord() & FNetworkMask.GetAsDoubleWord();
}

std::uint32_t TPxNetworkCalculator::NumIP() const {
  // A /24 gives 1 << 8 = 256. Length 0 would need a shift by 32, which is undefined.
  return FNetworkMaskLength == 0 ? 1 : std::uint32_t(1) << (32 - FNetworkMaskLength);
}

std::string TPxNetworkCalculator::StartIP() const {
  return DottedOf(Network());
}

std::string TPxNetworkCalculator::EndIP() const {
  return DottedOf(Network() + NumIP() - 1);
}

bool TPxNetworkCalculator::IsAddressInNetwork(std::string_view address) const {
  // A temporary without a listener does the parsing, so malformed text raises EPxException and the
  // calculator's state stays as it was.
  TIpProperty ip;
  ip.SetAsString(address);
  return (ip.GetAsDoubleWord() & FNetworkMask.GetAsDoubleWord()) == Network();
}

const TStrings& TPxNetworkCalculator::GetListIP() {
  FillIPList();
  // The reference is to the cache itself; the next change of address or mask empties it.
  return FListIP;
}

void TPxNetworkCalculator::FillIPList() {
  // An empty list means not built yet, since both change handlers clear it.
  if (!FListIP.IsEmpty()) return;
  const std::uint32_t count = NumIP();
  // A /8 lists 16 million addresses already; a wider range would take gigabytes of text.
  if (count > MaxListIP)
    throw EPxException(
        PraxoFormat(LoadResString(RSNetCalcTooManyAddresses),
                    {static_cast<std::int64_t>(count), static_cast<std::int64_t>(MaxListIP)}));
  FListIP.BeginUpdate();
  // Ends the update also when adding a line throws.
  TPxScopeGuard endUpdate([this] { FListIP.EndUpdate(); });
  FListIP.SetCapacity(static_cast<int>(count));
  const std::uint32_t network = Network();
  for (std::uint32_t i = 1; i < count; ++i) FListIP.Add(DottedOf(network + i));
}

}  // namespace Praxo
