// Serves a zone file with the DNS server on a loopback port (UDP and TCP) and asks it with the
// library's resolver, printing the answers; with --serve it keeps serving until stdin closes,
// printing the port first, so that other programs (dig) can ask it too.
//   dnsserver [zone file] [--serve]
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "Protocols/dns/PxDNSServer.h"

namespace {

const char* cDemoZone = R"(
$ORIGIN example.test.
@	IN	SOA	ns1 hostmaster ( 2024010101 3600 600 86400 300 )
@	IN	NS	ns1
@	IN	MX	10 mail
ns1	IN	A	192.0.2.53
mail	IN	A	192.0.2.25
www	IN	A	192.0.2.80
www	IN	AAAA	2001:db8::80
txt	IN	TXT	"served by the library"
)";

}  // namespace

int main(int argc, char** argv) {
  using namespace Praxo;
  try {
    std::string zoneText = cDemoZone;
    std::string fileName = "demo";
    bool serve = false;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--serve") == 0) {
        serve = true;
      } else {
        std::ifstream file(argv[i]);
        if (!file) {
          std::fprintf(stderr, "dnsserver: cannot read %s\n", argv[i]);
          return 1;
        }
        std::stringstream content;
        content << file.rdbuf();
        zoneText = content.str();
        fileName = argv[i];  // a file named after its zone (example.com.dns) gives the origin
      }
    }
    TStringList lines;
    std::istringstream in(zoneText);
    for (std::string line; std::getline(in, line);) lines.Add(line);

    TPxDNSServer server;
    if (!server.UDPTunnel().LoadZoneStrings(lines, fileName, server.UDPTunnel().Handed_Tree())) {
      std::fprintf(stderr, "dnsserver: %s: the zone text is not valid: %s\n", fileName.c_str(),
                   server.UDPTunnel().ZoneTextError().c_str());
      return 1;
    }
    if (server.UDPTunnel().Handed_DomainList().Count() == 0) {
      std::fprintf(stderr, "dnsserver: the zone text holds no zone\n");
      return 1;
    }
    TPxSocketHandle& binding = server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    binding.SetPort(0);
    server.UDPTunnel().SetDefaultPort(0);  // a free port; the TCP side listens on the same
    server.SetActive(true);
    std::uint16_t port = server.UDPTunnel().Bindings()[0].Port();
    std::printf("%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    if (serve) {
      std::string ignored;
      while (std::getline(std::cin, ignored)) {
      }
      server.SetActive(false);
      return 0;
    }

    std::string zone = server.UDPTunnel().Handed_DomainList()[0];
    TPxDNSResolver resolver;
    resolver.SetHost("127.0.0.1");
    resolver.SetPort(port);
    for (auto [name, type] : {std::pair<std::string, TQueryRecordTypes>{"www." + zone, TQueryRecordTypes::qtA},
                              {"www." + zone, TQueryRecordTypes::qtAAAA},
                              {zone, TQueryRecordTypes::qtMX},
                              {zone, TQueryRecordTypes::qtAXFR}}) {
      resolver.SetQueryType(type);
      resolver.Resolve(name);
      std::printf("%s:\n", name.c_str());
      for (int i = 0; i < resolver.QueryResult().Count(); ++i) {
        TResultRecord* r = resolver.QueryResult().Items(i);
        if (r->TypeCode() == 41) continue;  // the EDNS record of the reply
        std::string data;
        if (auto* a = dynamic_cast<TARecord*>(r)) data = a->IPAddress();
        if (auto* a = dynamic_cast<TAAAARecord*>(r)) data = a->Address();
        if (auto* mx = dynamic_cast<TMXRecord*>(r)) data = std::to_string(mx->Preference()) + " " + mx->ExchangeServer();
        if (auto* soa = dynamic_cast<TSOARecord*>(r)) data = soa->Primary() + " " + std::to_string(soa->Serial());
        std::printf("  %s type %u %s\n", r->Name().c_str(), static_cast<unsigned>(r->TypeCode()), data.c_str());
      }
    }
    server.SetActive(false);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dnsserver: %s\n", e.what());
    return 1;
  }
}
