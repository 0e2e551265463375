/*
 * Wraps the POSIX socket and resolver calls behind TPxStack: byte order, local interfaces, parsing
 * and comparing addresses, name lookup in both directions and errno handling. Address text goes
 * through two strict parsers, IPv4ToUInt32 and IPv6ToPxIPv6Address, whose non-throwing forms
 * report through an error flag; the throwing forms, the Is... tests, the comparison and the
 * reverse lookup are built on them. In the other direction, binary socket addresses become numeric
 * text in AddressText. Parsed values are in host order, so they are converted again before they
 * enter a socket structure.
 */
#include "system/PxStack.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/PxResourceStringsSystem.h"

namespace Praxo {

using namespace PxResourceStringsSystem;

// constinit requires constant initialization, so the object is ready before any dynamic
// initializer in the program runs.
constinit TPxStack GStack;

std::uint16_t TPxStack::HostToNetwork(std::uint16_t value) noexcept {
  return htons(value);
}
std::uint32_t TPxStack::HostToNetwork(std::uint32_t value) noexcept {
  return htonl(value);
}
// Converts each 32-bit half and exchanges the halves. On a little-endian host 0x0102030405060708
// becomes 0x0807060504030201.
std::uint64_t TPxStack::HostToNetwork(std::uint64_t value) noexcept {
  return (std::uint64_t(htonl(std::uint32_t(value))) << 32) | htonl(std::uint32_t(value >> 32));
}
std::uint16_t TPxStack::NetworkToHost(std::uint16_t value) noexcept {
  return ntohs(value);
}
std::uint32_t TPxStack::NetworkToHost(std::uint32_t value) noexcept {
  return ntohl(value);
}
// Swapping bytes is its own inverse, so the same routine serves both directions.
std::uint64_t TPxStack::NetworkToHost(std::uint64_t value) noexcept {
  return HostToNetwork(value);
}

std::string TPxStack::HostName() const {
  // The buffer starts zeroed and its last byte is withheld from gethostname, so the name stays
  // terminated even if it is cut short.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

namespace {

std::string AddressText(const sockaddr* sa) {
  char host[NI_MAXHOST];
  // getnameinfo needs the length that belongs to the family; anything other than AF_INET6 is
  // treated as IPv4. NI_NUMERICHOST keeps the call from doing a name lookup.
  socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return host;
}

bool IsLoopback(const TPxStackLocalAddress& a) {
  return a.IPVersion == TPxIPVersion::Id_IPv4 ? a.IPAddress.rfind("127.", 0) == 0
                                              : a.IPAddress == "::1";
}

// Counts the set bits of the mask, so ffff:ffff:ffff:ffff:: gives 64.
int PrefixLength(const sockaddr_in6* mask) {
  int bits = 0;
  for (unsigned char b : mask->sin6_addr.s6_addr)
    for (int i = 7; i >= 0; --i)
      if (b & (1 << i)) ++bits;
  return bits;
}

bool SocketFamilyWorks(int family) {
  // Creating a datagram socket sends nothing; it only shows whether the system offers the family.
  // SOCK_CLOEXEC keeps the descriptor out of a program started meanwhile by another thread.
  int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

std::vector<TPxStackLocalAddress> TPxStack::GetLocalAddressList() const {
  std::vector<TPxStackLocalAddress> list;
  ifaddrs* addrs = nullptr;
  if (getifaddrs(&addrs) != 0) return list;
  for (ifaddrs* a = addrs; a; a = a->ifa_next) {
    // An interface may be listed without an address, so the pointer is tested before the family is
    // read.
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP)) continue;
    int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    TPxStackLocalAddress item;
    item.IPAddress = AddressText(a->ifa_addr);
    if (item.IPAddress.empty()) continue;
    item.IPVersion = family == AF_INET ? TPxIPVersion::Id_IPv4 : TPxIPVersion::Id_IPv6;
    item.InterfaceName = a->ifa_name ? a->ifa_name : "";
    if (a->ifa_netmask) {
      if (family == AF_INET)
        item.SubNetMask = AddressText(a->ifa_netmask);
      else
        item.SubNetMask =
            std::to_string(PrefixLength(reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask)));
    }
    list.push_back(std::move(item));
  }
  freeifaddrs(addrs);
  return list;
}

std::vector<std::string> TPxStack::LocalAddresses() const {
  std::vector<std::string> out;
  for (auto& a : GetLocalAddressList()) out.push_back(a.IPAddress);
  return out;
}

std::string TPxStack::LocalAddress() const {
  auto list = GetLocalAddressList();
  for (auto& a : list)
    if (a.IPVersion == TPxIPVersion::Id_IPv4 && !IsLoopback(a)) return a.IPAddress;
  // A link-local IPv6 address needs its interface to be used, so a global one goes first.
  for (auto& a : list)
    if (a.IPVersion == TPxIPVersion::Id_IPv6 && !IsLoopback(a) &&
        !TextStartsWith(a.IPAddress, "fe80:"))
      return a.IPAddress;
  for (auto& a : list)
    if (a.IPVersion == TPxIPVersion::Id_IPv6 && !IsLoopback(a)) return a.IPAddress;
  return "127.0.0.1";
}

bool TPxStack::SupportsIPv4() const {
  // Probed once, on the first call, and kept for the life of the process; a later change in the
  // system's support goes unnoticed.
  static const bool supported = SocketFamilyWorks(AF_INET);
  return supported;
}

bool TPxStack::SupportsIPv6() const {
  static const bool supported = SocketFamilyWorks(AF_INET6);
  return supported;
}

std::uint32_t TPxStack::IPv4ToUInt32(std::string_view text, bool& error) noexcept {
  error = true;
  // A NUL inside would end the text early for the parser below.
  if (text.empty() || text.size() > 15 || text.find('\0') != npos) return 0;
  char buffer[16];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  in_addr a{};
  // inet_pton takes exactly four decimal parts of 0-255 without leading zeros.
  if (inet_pton(AF_INET, buffer, &a) != 1) return 0;
  error = false;
  return ntohl(a.s_addr);
}

std::uint32_t TPxStack::IPv4ToUInt32(std::string_view text) {
  bool error;
  std::uint32_t v = IPv4ToUInt32(text, error);
  if (error) throw EPxException(PxSystemText(RSInvalidIPv4Address, {text}));
  return v;
}

bool TPxStack::IsIPv4(std::string_view text) noexcept {
  bool error;
  IPv4ToUInt32(text, error);
  return !error;
}

void TPxStack::IPv6ToPxIPv6Address(std::string_view text, TPxIPv6Address& address,
                                   bool& error) noexcept {
  // Cleared first, so a failed parse leaves all groups zero, which equals "::"; only the flag
  // tells the two apart.
  address.fill(0);
  error = true;
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != npos) return;
  char buffer[INET6_ADDRSTRLEN];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  in6_addr a{};
  if (inet_pton(AF_INET6, buffer, &a) != 1) return;
  for (std::size_t i = 0; i < 8; ++i)
    address[i] = std::uint16_t((a.s6_addr[2 * i] << 8) | a.s6_addr[2 * i + 1]);
  error = false;
}

TPxIPv6Address TPxStack::IPv6ToPxIPv6Address(std::string_view text) {
  TPxIPv6Address a;
  bool error;
  IPv6ToPxIPv6Address(text, a, error);
  if (error) throw EPxException(PxSystemText(RSInvalidIPv6Address, {text}));
  return a;
}

bool TPxStack::IsIPv6(std::string_view text) noexcept {
  TPxIPv6Address a;
  bool error;
  IPv6ToPxIPv6Address(text, a, error);
  return !error;
}

std::string TPxStack::MakeCanonicalIPv6Address(std::string_view text) {
  TPxIPv6Address a;
  bool error;
  IPv6ToPxIPv6Address(text, a, error);
  if (error) return {};
  // Eight groups of four digits, seven colons and the terminator fill exactly 40 bytes. "::1"
  // becomes "0000:0000:0000:0000:0000:0000:0000:0001".
  char out[40];
  std::snprintf(out, sizeof out, "%04X:%04X:%04X:%04X:%04X:%04X:%04X:%04X", a[0], a[1], a[2], a[3],
                a[4], a[5], a[6], a[7]);
  return out;
}

bool TPxStack::IsSameAddress(std::string_view a, std::string_view b) {
  auto canonical = [](std::string_view t) -> std::string {
    bool error;
    std::uint32_t v4 = IPv4ToUInt32(t, error);
    if (!error) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "v4:%08X", v4);
      return buf;
    }
    TPxIPv6Address v6;
    IPv6ToPxIPv6Address(t, v6, error);
    if (error) return "text:" + std::string(t);
    bool mapped =
        v6[0] == 0 && v6[1] == 0 && v6[2] == 0 && v6[3] == 0 && v6[4] == 0 && v6[5] == 0xFFFF;
    char buf[48];
    if (mapped) {
      std::snprintf(buf, sizeof buf, "v4:%04X%04X", v6[6], v6[7]);
      return buf;
    }
    return MakeCanonicalIPv6Address(t);
  };
  return canonical(a) == canonical(b);
}

std::vector<std::string> TPxStack::ResolveHost(std::string_view host, TPxIPVersion ipVersion,
                                               std::string* errorText) const {
  std::vector<std::string> out;
  addrinfo hints{};
  hints.ai_family = ipVersion == TPxIPVersion::Id_IPv6 ? AF_INET6 : AF_INET;
  // Naming one socket type keeps getaddrinfo from repeating each address for every type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  // c_str() below would end at an inner NUL and look up a different, shorter name.
  if (host.empty() || host.find('\0') != npos) {
    if (errorText) *errorText = gai_strerror(EAI_NONAME);
    return out;
  }
  std::string name(host);
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &result);
  if (rc != 0) {
    // EAI_SYSTEM means that the reason is in errno, so it is read before another call can change
    // it. On success errorText is left untouched.
    if (errorText) *errorText = rc == EAI_SYSTEM ? SysErrorMessage(errno) : gai_strerror(rc);
    return out;
  }
  for (addrinfo* r = result; r; r = r->ai_next) {
    std::string text = AddressText(r->ai_addr);
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end())
      out.push_back(std::move(text));
  }
  freeaddrinfo(result);
  if (out.empty() && errorText) *errorText = gai_strerror(EAI_NONAME);
  return out;
}

std::string TPxStack::HostByAddress(std::string_view address) const {
  sockaddr_storage ss{};
  socklen_t len = 0;
  bool error;
  std::uint32_t v4 = IPv4ToUInt32(address, error);
  if (!error) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    // The parser returned host order, while the socket structure holds network order.
    sin->sin_addr.s_addr = htonl(v4);
    len = sizeof(sockaddr_in);
  } else {
    TPxIPv6Address a;
    IPv6ToPxIPv6Address(address, a, error);
    if (error) return {};
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    for (std::size_t i = 0; i < 8; ++i) {
      sin6->sin6_addr.s6_addr[2 * i] = std::uint8_t(a[i] >> 8);
      sin6->sin6_addr.s6_addr[2 * i + 1] = std::uint8_t(a[i] & 0xFF);
    }
    len = sizeof(sockaddr_in6);
  }
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes the lookup fail when no name exists, instead of returning the numeric
  // address; the result is then empty, as for invalid input.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return {};
  return host;
}

// errno belongs to the calling thread and later calls may overwrite it, so read it directly after
// the failed call.
int TPxStack::LastSocketError() noexcept {
  return errno;
}
void TPxStack::SetLastSocketError(int error) noexcept {
  errno = error;
}

void TPxStack::RaiseLastSocketError() {
  throw EPxSocketError(errno);
}

// Only -1 counts as failure; any other result, 0 included, is passed through, so a socket call can
// be wrapped in place.
int TPxStack::CheckForSocketError(int result) {
  if (result == -1) RaiseLastSocketError();
  return result;
}

}  // namespace Praxo
