// The stack object GStack: byte order, host names, address text and the local addresses, and
// name resolution for the core package.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/PxGlobal.h"

namespace Praxo {

/// One address of a local interface.
struct TPxStackLocalAddress {
  std::string IPAddress;
  TPxIPVersion IPVersion = TPxIPVersion::Id_IPv4;
  std::string InterfaceName;
  std::string SubNetMask;  ///< IPv4: dotted mask; IPv6: prefix length in decimal
};

class TPxStack {
 public:
  constexpr TPxStack() = default;
  TPxStack(const TPxStack&) = delete;
  TPxStack& operator=(const TPxStack&) = delete;

  /// Byte order (network order is big-endian).
  static std::uint16_t HostToNetwork(std::uint16_t value) noexcept;
  static std::uint32_t HostToNetwork(std::uint32_t value) noexcept;
  static std::uint64_t HostToNetwork(std::uint64_t value) noexcept;
  static std::uint16_t NetworkToHost(std::uint16_t value) noexcept;
  static std::uint32_t NetworkToHost(std::uint32_t value) noexcept;
  static std::uint64_t NetworkToHost(std::uint64_t value) noexcept;

  /// This machine's host name; "localhost" when the system gives none.
  std::string HostName() const;
  /// The first non-loopback IPv4 address of the interfaces, else the first non-loopback IPv6
  /// address, else "127.0.0.1".
  std::string LocalAddress() const;
  /// Every address of the interfaces that are up, in the system's order.
  std::vector<TPxStackLocalAddress> GetLocalAddressList() const;
  std::vector<std::string> LocalAddresses() const;

  /// Whether sockets of the family can be created here (asked once).
  bool SupportsIPv4() const;
  bool SupportsIPv6() const;

  /// Dotted IPv4 text (four decimal parts 0-255) as a host-order number; error is set for other
  /// text (and the result is 0).
  static std::uint32_t IPv4ToUInt32(std::string_view text, bool& error) noexcept;
  /// The same, raising EPxException for text that is not a dotted IPv4 address.
  static std::uint32_t IPv4ToUInt32(std::string_view text);
  static bool IsIPv4(std::string_view text) noexcept;
  static bool IsIPv6(std::string_view text) noexcept;
  /// The canonical text of an IPv6 address: eight groups of four upper-case hexadecimal digits
  /// joined by ":" ("0000:0000:0000:0000:0000:0000:0000:0001"); empty for text that is not an
  /// IPv6 address. A trailing dotted IPv4 part ("::ffff:1.2.3.4") is read as the last two groups.
  static std::string MakeCanonicalIPv6Address(std::string_view text);
  /// Parses IPv6 text; error is set (and the address zeroed) when it is not one.
  static void IPv6ToPxIPv6Address(std::string_view text, TPxIPv6Address& address,
                                  bool& error) noexcept;
  /// The same, raising EPxException for text that is not an IPv6 address.
  static TPxIPv6Address IPv6ToPxIPv6Address(std::string_view text);
  /// Whether two address texts name one address (IPv6 texts compare by value; an IPv4-mapped
  /// IPv6 address equals its IPv4 address).
  static bool IsSameAddress(std::string_view a, std::string_view b);

  /// Name resolution over the system resolver: the addresses of host (a name or numeric text) of
  /// the family, in the resolver's order; empty when it has none (errorText, when given, gets
  /// the resolver's reason).
  std::vector<std::string> ResolveHost(std::string_view host, TPxIPVersion ipVersion,
                                       std::string* errorText = nullptr) const;
  /// The host name of an address; empty when the reverse lookup finds none.
  std::string HostByAddress(std::string_view address) const;

  /// The last socket error of this thread (errno), saved and restored around callbacks.
  static int LastSocketError() noexcept;
  static void SetLastSocketError(int error) noexcept;
  /// Raises EPxSocketError for the last socket error.
  [[noreturn]] static void RaiseLastSocketError();
  /// Raises EPxSocketError when result is -1 (the failed socket call's convention).
  static int CheckForSocketError(int result);
};

/// The process's stack object.
extern TPxStack GStack;

}  // namespace Praxo
