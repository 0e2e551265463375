// The IPv4 network calculator: its address and mask objects, the derived range, and a table of
// networks checked against Debian's ipcalc.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "Protocols/netservices/PxNetworkCalculator.h"
#include "PxTestProcess.h"
#include "rtl/PxConvert.h"
#include "system/PxException.h"

using namespace Praxo;

namespace {

// The message of the EPxException the call raises, "none" without one.
template <class TCall>
std::string ErrorOf(TCall call) {
  try {
    call();
  } catch (const EPxException& e) {
    return e.what();
  }
  return "none";
}

// "Name: value" lines of ipcalc's output, and the trailing notes ("Class C, Private Internet").
std::map<std::string, std::string> Ipcalc(const std::string& network) {
  PxTest::ProcessResult run = PxTest::RunProcess({"ipcalc", "-b", "-n", network});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  std::map<std::string, std::string> fields;
  std::istringstream lines(run.Out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = Trim(line.substr(colon + 1));
    const std::size_t notes = value.find("  ");
    if (notes != std::string::npos) {
      fields["Notes"] = Trim(value.substr(notes));
      value = value.substr(0, notes);
    }
    fields[line.substr(0, colon)] = value;
  }
  return fields;
}

}  // namespace

TEST(PxNetworkCalculator, PrivateClassCNetwork) {
  TPxNetworkCalculator calc;
  int changes = 0;
  calc.OnChange = [&changes](TPersistent*) { ++changes; };
  calc.NetworkAddress().SetAsString("192.168.1.77");
  calc.SetNetworkMaskLength(24);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(calc.NetworkMask().AsString(), "255.255.255.0");
  EXPECT_EQ(calc.StartIP(), "192.168.1.0");
  EXPECT_EQ(calc.EndIP(), "192.168.1.255");
  EXPECT_EQ(calc.NumIP(), 256u);
  const TStrings& list = calc.ListIP();
  ASSERT_EQ(list.Count(), 255);
  EXPECT_EQ(list[0], "192.168.1.1");
  EXPECT_EQ(list[254], "192.168.1.255");
  EXPECT_EQ(calc.NetworkClassAsString(), "C");
  EXPECT_FALSE(calc.IsAddressRoutable());
  EXPECT_EQ(calc.NetworkAddress().AddressType(), TPxIPAddressType::IPPrivateNetwork);
  EXPECT_TRUE(calc.IsAddressInNetwork("192.168.1.200"));
  EXPECT_FALSE(calc.IsAddressInNetwork("192.168.2.1"));
  // A change of the address empties the list, which is filled again on the next read.
  calc.NetworkAddress().SetByte3(9);
  EXPECT_EQ(calc.ListIP()[0], "192.168.9.1");
}

TEST(PxNetworkCalculator, MaskLengthAndInvalidMasks) {
  TPxNetworkCalculator calc;
  EXPECT_EQ(calc.NetworkMaskLength(), 32u);
  EXPECT_EQ(calc.NetworkMask().AsString(), "255.255.255.255");
  calc.SetNetworkMaskLength(40);
  EXPECT_EQ(calc.NetworkMaskLength(), 32u);
  calc.SetNetworkMaskLength(0);
  EXPECT_EQ(calc.NetworkMask().AsString(), "0.0.0.0");
  EXPECT_EQ(calc.NumIP(), 1u);
  calc.NetworkMask().SetAsString("255.255.240.0");
  EXPECT_EQ(calc.NetworkMaskLength(), 20u);

  const char* invalid[] = {"255.255.0.255", "0.255.255.255", "255.255.255.253"};
  for (const char* mask : invalid) {
    EXPECT_EQ(ErrorOf([&] { calc.NetworkMask().SetAsString(mask); }), "Invalid network mask.")
        << mask;
    EXPECT_EQ(calc.NetworkMask().AsString(), "255.255.240.0") << mask;
    EXPECT_EQ(calc.NetworkMaskLength(), 20u) << mask;
  }
  TIpProperty other;
  other.SetAsString("255.0.0.0");
  calc.SetNetworkMask(other);
  EXPECT_EQ(calc.NetworkMaskLength(), 8u);
}

TEST(PxNetworkCalculator, ListIsBounded) {
  TPxNetworkCalculator calc;
  calc.NetworkAddress().SetAsString("10.0.0.0");
  calc.SetNetworkMaskLength(16);
  EXPECT_EQ(calc.ListIP().Count(), 65535);
  // 2^25 addresses would take gigabytes of text.
  calc.SetNetworkMaskLength(7);
  EXPECT_EQ(ErrorOf([&] { calc.ListIP(); }),
            "The range holds 33554432 addresses, more than the 16777216 that can be listed");
}

TEST(PxIpProperty, FormsAndChanges) {
  TIpProperty ip;
  int changes = 0;
  ip.OnChange = [&changes](TPersistent*) { ++changes; };
  ip.SetAsDoubleWord(0xC0A80102u);
  EXPECT_EQ(ip.AsString(), "192.168.1.2");
  EXPECT_EQ(ip.AsBinaryString(), "11000000101010000000000100000010");
  EXPECT_EQ(ip.Byte1(), 192);
  EXPECT_TRUE(ip.GetBit(0));
  EXPECT_FALSE(ip.GetBit(2));
  ip.SetAsString("192.168.1.2");  // the same value: no change
  ip.SetBit(31, true);
  EXPECT_EQ(ip.AsString(), "192.168.1.3");
  ip.SetAsBinaryString("1x000000000000000000000000000001");  // any character but "0" is a 1
  EXPECT_EQ(ip.AsString(), "192.0.0.1");
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(ErrorOf([&] { ip.SetAsBinaryString("101"); }), "Invalid value length: Should be 32.");

  const char* invalid[] = {"1.2.3", "1.2.3.256", "1.2.3.4.5", "", "a.b.c.d", " 1.2.3.4", "1..2.3"};
  for (const char* text : invalid)
    EXPECT_EQ(ErrorOf([&] { ip.SetAsString(text); }),
              std::string("The string ") + text + " does not translate into a valid IP.")
        << text;
  EXPECT_EQ(ip.AsString(), "192.0.0.1");
}

TEST(PxIpProperty, AddressTypes) {
  const std::pair<const char*, TPxIPAddressType> cases[] = {
      {"0.0.0.0", TPxIPAddressType::IPLocalHost},
      {"0.1.2.3", TPxIPAddressType::IPLocalNetwork},
      {"10.9.8.7", TPxIPAddressType::IPPrivateNetwork},
      {"127.0.0.1", TPxIPAddressType::IPLoopback},
      {"128.0.5.5", TPxIPAddressType::IPReserved},
      {"128.1.5.5", TPxIPAddressType::IPInternetHost},
      {"172.16.4.4", TPxIPAddressType::IPPrivateNetwork},
      {"172.20.0.1", TPxIPAddressType::IPInternetHost},  // only 172.16 for the address type
      {"191.255.255.1", TPxIPAddressType::IPReserved},
      {"223.255.255.1", TPxIPAddressType::IPReserved},
      {"192.168.0.1", TPxIPAddressType::IPPrivateNetwork},
      {"192.0.0.9", TPxIPAddressType::IPReserved},
      {"192.0.2.1", TPxIPAddressType::IPInternetHost},
      {"224.0.0.1", TPxIPAddressType::IPMulticast},
      {"239.255.255.255", TPxIPAddressType::IPMulticast},
      {"240.0.0.1", TPxIPAddressType::IPFutureUse},
      {"255.0.0.1", TPxIPAddressType::IPFutureUse},
      {"255.255.255.255", TPxIPAddressType::IPGlobalBroadcast},
      {"8.8.8.8", TPxIPAddressType::IPInternetHost},
  };
  for (const auto& [text, type] : cases) {
    TIpProperty ip;
    ip.SetAsString(text);
    EXPECT_EQ(ip.AddressType(), type) << text;
  }
  TPxNetworkCalculator calc;
  calc.NetworkAddress().SetAsString("172.20.0.1");
  EXPECT_FALSE(calc.IsAddressRoutable());  // routability takes all of 172.16/12
}

TEST(PxNetworkCalculator, AgreesWithIpcalc) {
  const char* networks[] = {"192.168.1.77/24", "10.20.30.40/8", "172.20.0.1/12", "172.32.0.1/12",
                            "8.8.8.8/16",      "130.1.2.3/20",  "200.1.2.3/30",  "224.1.2.3/4",
                            "240.1.2.3/5",     "200.1.2.3/31",  "1.2.3.4/32",    "10.1.2.3/0"};
  for (const std::string network : networks) {
    const std::size_t slash = network.find('/');
    TPxNetworkCalculator calc;
    calc.NetworkAddress().SetAsString(network.substr(0, slash));
    calc.SetNetworkMaskLength(static_cast<std::uint32_t>(std::stoi(network.substr(slash + 1))));
    std::map<std::string, std::string> peer = Ipcalc(network);
    const std::uint32_t length = calc.NetworkMaskLength();

    EXPECT_EQ(peer["Netmask"].substr(0, peer["Netmask"].find(' ')), calc.NetworkMask().AsString())
        << network;
    EXPECT_NE(peer["Notes"].find("Class " + calc.NetworkClassAsString()), std::string::npos)
        << network << ": " << peer["Notes"];
    // A range over several special blocks gets "In Part" and one of them, chosen anew each run.
    if (peer["Notes"].find("In Part") == std::string::npos) {
      EXPECT_EQ(peer["Notes"].find("Private Internet") != std::string::npos,
                !calc.IsAddressRoutable())
          << network;
    }
    if (length == 32) {
      // A host route: ipcalc names only the address.
      EXPECT_EQ(peer["Hostroute"], calc.StartIP());
      EXPECT_EQ(calc.EndIP(), calc.StartIP());
      EXPECT_EQ(calc.NumIP(), 1u);
      continue;
    }
    EXPECT_EQ(peer["Network"], calc.StartIP() + "/" + std::to_string(length)) << network;
    if (length == 0) {
      // The count is 32-bit: 2^32 cannot be held, the calculator counts 1 and so ends the range
      // where it starts; ipcalc's broadcast is 255.255.255.255.
      EXPECT_EQ(calc.NumIP(), 1u);
      EXPECT_EQ(calc.EndIP(), "0.0.0.0");
      EXPECT_EQ(peer["Broadcast"], "255.255.255.255");
      continue;
    }
    if (length == 31) {
      // RFC 3021 point-to-point links have no broadcast in ipcalc; the range's last address is
      // its last host.
      EXPECT_EQ(peer["HostMax"], calc.EndIP()) << network;
      EXPECT_EQ(peer["Hosts/Net"], std::to_string(calc.NumIP())) << network;
      continue;
    }
    EXPECT_EQ(peer["Broadcast"], calc.EndIP()) << network;
    // ipcalc counts hosts without the network and broadcast addresses; the calculator counts
    // every address of the range.
    EXPECT_EQ(peer["Hosts/Net"], std::to_string(calc.NumIP() - 2)) << network;
  }
}
