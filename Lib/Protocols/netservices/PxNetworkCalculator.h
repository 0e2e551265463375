// The IPv4 network calculator: an address and a mask, and what follows from them (the range, its
// size and addresses, the class, whether an address is inside, whether the network is private).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rtl/PxClasses.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"

namespace Praxo {

enum class TPxIPAddressType {
  IPLocalHost,
  IPLocalNetwork,
  IPReserved,
  IPInternetHost,
  IPPrivateNetwork,
  IPLoopback,
  IPMulticast,
  IPFutureUse,
  IPGlobalBroadcast
};

enum class TNetworkClass {
  PX_NET_CLASS_A,
  PX_NET_CLASS_B,
  PX_NET_CLASS_C,
  PX_NET_CLASS_D,
  PX_NET_CLASS_E
};

using TPxNotifyEvent = std::function<void(TPersistent* sender)>;

/// An IPv4 address (or mask) as four bytes and as 32 bits at once; every change fires OnChange.
class TIpProperty : public TPersistent {
 public:
  TIpProperty() = default;

  void SetAll(std::uint8_t one, std::uint8_t two, std::uint8_t three, std::uint8_t four);
  std::uint8_t GetByte(int index) const;
  void SetByte(int index, std::uint8_t value);
  std::uint8_t Byte1() const { return GetByte(0); }
  std::uint8_t Byte2() const { return GetByte(1); }
  std::uint8_t Byte3() const { return GetByte(2); }
  std::uint8_t Byte4() const { return GetByte(3); }
  void SetByte1(std::uint8_t value) { SetByte(0, value); }
  void SetByte2(std::uint8_t value) { SetByte(1, value); }
  void SetByte3(std::uint8_t value) { SetByte(2, value); }
  void SetByte4(std::uint8_t value) { SetByte(3, value); }
  /// Bit 0 is the most significant bit of the first byte.
  bool GetBit(int index) const;
  void SetBit(int index, bool value);

  std::uint32_t GetAsDoubleWord() const;
  void SetAsDoubleWord(std::uint32_t value);
  std::uint32_t AsDoubleWord() const { return GetAsDoubleWord(); }
  /// 32 characters "0" and "1", most significant first; EPxException for another length.
  std::string GetAsBinaryString() const;
  void SetAsBinaryString(std::string_view value);
  std::string AsBinaryString() const { return GetAsBinaryString(); }
  /// Dotted decimal; EPxException for text that is no address.
  std::string GetAsString() const;
  void SetAsString(std::string_view value);
  std::string AsString() const { return GetAsString(); }

  TPxIPAddressType GetAddressType() const;
  TPxIPAddressType AddressType() const { return GetAddressType(); }

  /// From another TIpProperty: its four bytes.
  void Assign(const TPersistent& source) override;

  TPxNotifyEvent OnChange;

 protected:
  bool FReadOnly = false;

 private:
  void Changed();

  std::uint8_t FValue[4] = {0, 0, 0, 0};
};

class TPxNetworkCalculator : public TPxBaseComponent {
 public:
  TPxNetworkCalculator();

  TIpProperty& NetworkAddress() { return FNetworkAddress; }
  void SetNetworkAddress(const TIpProperty& value) { FNetworkAddress.Assign(value); }
  TIpProperty& NetworkMask() { return FNetworkMask; }
  void SetNetworkMask(const TIpProperty& value) { FNetworkMask.Assign(value); }
  std::uint32_t NetworkMaskLength() const { return FNetworkMaskLength; }
  /// Above 32 counts as 32; the mask becomes that many leading 1 bits.
  void SetNetworkMaskLength(std::uint32_t value);

  TNetworkClass NetworkClass() const { return FNetworkClass; }
  std::string GetNetworkClassAsString() const;
  std::string NetworkClassAsString() const { return GetNetworkClassAsString(); }
  /// False for the private ranges of RFC 1918 (10/8, 172.16/12, 192.168/16).
  bool GetIsAddressRoutable() const;
  bool IsAddressRoutable() const { return GetIsAddressRoutable(); }

  /// The addresses of the range: 2^(32 - length), and 1 for length 0 (the count is 32-bit).
  std::uint32_t NumIP() const;
  std::string StartIP() const;
  std::string EndIP() const;
  bool IsAddressInNetwork(std::string_view address) const;
  /// Every address of the range after the network address, filled on first read. Raises
  /// EPxException for a range of more than MaxListIP addresses.
  const TStrings& GetListIP();
  const TStrings& ListIP() { return GetListIP(); }

  static constexpr std::uint32_t MaxListIP = 1u << 24;

  TPxNotifyEvent OnChange;
  /// Kept for the application; the calculator does not fire it.
  TPxNotifyEvent OnGenIPList;

 protected:
  void FillIPList();

 private:
  void MaskChanged();
  void AddressChanged();
  std::uint32_t Network() const;

  TStringList FListIP;
  std::uint32_t FNetworkMaskLength = 0;
  TIpProperty FNetworkMask;
  TIpProperty FNetworkAddress;
  TNetworkClass FNetworkClass = TNetworkClass::PX_NET_CLASS_A;
  bool FRestoringMask = false;
};

}  // namespace Praxo
