// The stack object: byte order, address text, local addresses and resolution.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>

#include "system/PxStack.h"

namespace Praxo {
namespace {

TEST(PxStack, ByteOrder) {
  EXPECT_EQ(GStack.HostToNetwork(std::uint16_t(0x1234)), htons(0x1234));
  EXPECT_EQ(GStack.NetworkToHost(GStack.HostToNetwork(std::uint32_t(0xA1B2C3D4))), 0xA1B2C3D4u);
  std::uint64_t v = 0x0102030405060708ULL;
  // Comparing bytes in memory fixes the direction of the conversion. Network order is big-endian,
  // so the top byte 0x01 must come first. The round trip alone would also pass if both conversions
  // left the value as it was.
  std::uint64_t n = GStack.HostToNetwork(v);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&n)[0], 0x01);
  EXPECT_EQ(GStack.NetworkToHost(n), v);
}

TEST(PxStack, IPv4Text) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t value;
  } cases[] = {
      {"127.0.0.1", true, 0x7F000001},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"0.0.0.0", true, 0},
      {"256.1.1.1", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1.2.3.4 ", false, 0},
      {"", false, 0},
      {"a.b.c.d", false, 0},
      {"01.2.3.4", false, 0},
      {"1.2.3.4.5.6.7.8.9.10", false, 0},
  };
  for (const auto& c : cases) {
    bool error = false;
    EXPECT_EQ(TPxStack::IPv4ToUInt32(c.text, error), c.value) << c.text;
    EXPECT_EQ(error, !c.ok) << c.text;
  }
  // Without the error argument the same kind of bad text throws instead of returning 0.
  EXPECT_THROW(TPxStack::IPv4ToUInt32("1.2.3"), EPxException);
  // Text with a NUL inside is not an address, even when the part before it is one.
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length, so the parser sees the NUL and what follows it. As a
  // plain C string this would end at the NUL and be a valid address.
  EXPECT_FALSE(TPxStack::IsIPv4("1.2.3.4\0x"sv));
  EXPECT_FALSE(TPxStack::IsIPv6("::1\0evil"sv));
}

TEST(PxStack, CanonicalIPv6Table) {
  struct Case {
    const char* text;
    const char* canonical;  // empty: not an IPv6 address
  } cases[] = {
      {"::", "0000:0000:0000:0000:0000:0000:0000:0000"},
      {"::1", "0000:0000:0000:0000:0000:0000:0000:0001"},
      {"2001:db8::ff00:42:8329", "2001:0DB8:0000:0000:0000:FF00:0042:8329"},
      {"FE80::1", "FE80:0000:0000:0000:0000:0000:0000:0001"},
      {"::ffff:192.0.2.128", "0000:0000:0000:0000:0000:FFFF:C000:0280"},
      {"1:2:3:4:5:6:7:8", "0001:0002:0003:0004:0005:0006:0007:0008"},
      {"1:2:3:4:5:6:7:8:9", ""},  // too many groups
      {"1:2:3:4:5:6:7", ""},      // too few without "::"
      {"1::2::3", ""},            // two "::"
      {"12345::", ""},            // a group of five digits
      {"g::1", ""},               // bad digit
      {"::1.2.3", ""},            // cut IPv4 part
      {"1.2.3.4", ""},
      {"", ""},
      {"fe80::1%eth0", ""},
      {"[::1]", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TPxStack::MakeCanonicalIPv6Address(c.text), c.canonical) << c.text;
  EXPECT_THROW(TPxStack::IPv6ToPxIPv6Address("1::2::3"), EPxException);
}

TEST(PxStack, IPv6TextFormRoundTrip) {
  struct Case {
    const char* text;
    const char* rfc5952;
  } cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::"},      // the longest run
      {"::ffff:192.0.2.128", "::ffff:c000:280"},
  };
  for (const auto& c : cases) {
    TPxIPv6Address a = TPxStack::IPv6ToPxIPv6Address(c.text);
    // The text form is lower case without leading zeros, and "::" stands for the longest run of at
    // least two zero groups. In 2001:db8:0:0:1:0:0:0 the runs have two and three groups, so the
    // later one is shortened.
    std::string text = IPv6AddressToStr(a);
    EXPECT_EQ(text, c.rfc5952) << c.text;
    EXPECT_EQ(TPxStack::IPv6ToPxIPv6Address(text), a) << c.text;
    // Through the 16-byte wire form and back.
    TPxBytes wire;
    CopyTPxIPV6Address(a, wire, 0);
    // An assertion, because the next line needs all 16 bytes. The copy starts with an empty buffer
    // and has to make the room itself.
    ASSERT_EQ(wire.size(), 16u);
    EXPECT_EQ(BytesToIPv6(wire), a);
  }
  TPxBytes wire;
  CopyTPxIPV6Address(TPxStack::IPv6ToPxIPv6Address("2001:db8::1"), wire, 0);
  EXPECT_EQ(wire[0], 0x20);
  EXPECT_EQ(wire[1], 0x01);
  EXPECT_EQ(wire[15], 0x01);
  // From index 1 only 15 of the 16 bytes are left, which must raise an error and not read past the
  // end.
  EXPECT_THROW(BytesToIPv6(wire, 1), EListError);

  // Addresses are compared by value, not by text: an IPv4-mapped IPv6 address equals its IPv4
  // form, and letter case and the place of "::" do not matter.
  EXPECT_TRUE(TPxStack::IsSameAddress("::ffff:127.0.0.1", "127.0.0.1"));
  EXPECT_TRUE(TPxStack::IsSameAddress("2001:DB8::1", "2001:db8:0::0:1"));
  EXPECT_FALSE(TPxStack::IsSameAddress("127.0.0.1", "127.0.0.2"));
}

TEST(PxStack, HostAndLocalAddresses) {
  EXPECT_FALSE(GStack.HostName().empty());
  auto list = GStack.GetLocalAddressList();
  auto loop = std::find_if(list.begin(), list.end(), [](const TPxStackLocalAddress& a) {
    return a.IPAddress == "127.0.0.1";
  });
  // Stops the test here when no loopback entry is found, since the lines below dereference the
  // iterator.
  ASSERT_NE(loop, list.end());
  EXPECT_EQ(loop->IPVersion, TPxIPVersion::Id_IPv4);
  EXPECT_EQ(loop->SubNetMask, "255.0.0.0");
  EXPECT_FALSE(GStack.LocalAddress().empty());
  EXPECT_TRUE(GStack.SupportsIPv4());
}

TEST(PxStack, ResolveNumericHosts) {
  EXPECT_EQ(GStack.ResolveHost("127.0.0.1", TPxIPVersion::Id_IPv4),
            std::vector<std::string>{"127.0.0.1"});
  // A machine may have no IPv6 support, so this check runs only where the stack reports it.
  if (GStack.SupportsIPv6()) {
    EXPECT_EQ(GStack.ResolveHost("::1", TPxIPVersion::Id_IPv6), std::vector<std::string>{"::1"});
  }
  std::string why;
  // An address of the other IP version is not converted. The result is an empty list, with the
  // reason in the optional string.
  EXPECT_TRUE(GStack.ResolveHost("::1", TPxIPVersion::Id_IPv4, &why).empty());
  EXPECT_FALSE(why.empty());
  auto local = GStack.ResolveHost("localhost", TPxIPVersion::Id_IPv4);
  // A host name may resolve to several addresses, so the test looks for the loopback address among
  // them and does not compare the whole list.
  EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
  EXPECT_EQ(GStack.HostByAddress("not an address"), "");
  using namespace std::string_view_literals;
  EXPECT_TRUE(GStack.ResolveHost("127.0.0.1\0.evil"sv, TPxIPVersion::Id_IPv4).empty());
  EXPECT_TRUE(GStack.ResolveHost("", TPxIPVersion::Id_IPv4).empty());
}

TEST(PxStack, SocketErrors) {
  TPxStack::SetLastSocketError(ECONNRESET);
  EXPECT_EQ(TPxStack::LastSocketError(), ECONNRESET);
  try {
    TPxStack::RaiseLastSocketError();
  } catch (const EPxSocketError& e) {
    EXPECT_EQ(e.LastError(), ECONNRESET);
    EXPECT_TRUE(e.IsConnectionReset());
    EXPECT_FALSE(e.IsConnectionAborted());
    EXPECT_STREQ(e.ClassName(), "EPxSocketError");
    // On Linux ECONNRESET is 104, and the message must carry that number.
    EXPECT_NE(e.Message().find("104"), std::string::npos) << e.Message();
  }
  // An exception built directly from a code classifies itself by that code, without a failed call
  // before it.
  EXPECT_TRUE(EPxSocketError(EPIPE).IsShutdown());
  EXPECT_TRUE(EPxSocketError(EADDRINUSE).IsAddressInUse());
  EXPECT_TRUE(EPxSocketError(EBADF).IsNotASocket());
  EXPECT_TRUE(EPxSocketError(ECONNREFUSED).IsConnectionRefused());
  EXPECT_THROW(ToDo("not yet"), EPxNotImplemented);
  // A result that is not an error passes through unchanged, so a call that returns a count can be
  // wrapped in the check.
  EXPECT_EQ(TPxStack::CheckForSocketError(3), 3);
}

}  // namespace
}  // namespace Praxo
