// The resolver against real name servers started on loopback with local data only (nothing
// upstream): unbound, nsd and dnsmasq answer as dig shows them; MX records keep the order of
// the reply; a zone transfer of 20,000 records from nsd gives what named-checkzone lists.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/dns/PxDNSResolver.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"

using namespace Praxo;

namespace {

// The resolver gives names without the final dot and the tools print it. An empty name is the
// root, which they show as a single dot.
std::string Dotted(const std::string& name) { return name.empty() ? "." : name + "."; }

// Puts quotes around the text without escaping anything inside, so the test data has to stay free
// of quotes and backslashes.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A record's data as dig +short and named-checkzone write it.
std::string DataText(const TResultRecord* r) {
  // The first cast that fits decides the format. The field order within each branch is that of the
  // tools' output, as the results are compared as whole strings.
  if (auto* a = dynamic_cast<const TARecord*>(r)) return a->IPAddress();
  if (auto* a = dynamic_cast<const TAAAARecord*>(r)) return a->Address();
  if (auto* mx = dynamic_cast<const TMXRecord*>(r))
    return std::to_string(mx->Preference()) + " " + Dotted(mx->ExchangeServer());
  if (auto* srv = dynamic_cast<const TSRVRecord*>(r))
    return std::to_string(srv->Priority()) + " " + std::to_string(srv->Weight()) + " " +
           std::to_string(srv->Port()) + " " + Dotted(srv->Target());
  if (auto* n = dynamic_cast<const TNAPTRRecord*>(r))
    return std::to_string(n->Order()) + " " + std::to_string(n->Preference()) + " " +
           Quoted(n->Flags()) + " " + Quoted(n->Service()) + " " + Quoted(n->RegExp()) + " " +
           Dotted(n->Replacement());
  if (auto* h = dynamic_cast<const THINFORecord*>(r)) return Quoted(h->CPU()) + " " + Quoted(h->OS());
  if (auto* t = dynamic_cast<const TTextRecord*>(r)) {
    std::string out;
    // Each string of a TXT record is quoted separately, so hello and world become "hello" "world"
    // with one blank between them.
    for (const std::string& line : t->Text()) out += (out.empty() ? "" : " ") + Quoted(line);
    return out;
  }
  if (auto* s = dynamic_cast<const TSOARecord*>(r))
    return Dotted(s->Primary()) + " " + Dotted(s->ResponsiblePerson()) + " " +
           std::to_string(s->Serial()) + " " + std::to_string(s->Refresh()) + " " +
           std::to_string(s->Retry()) + " " + std::to_string(s->Expire()) + " " +
           std::to_string(s->MinimumTTL());
  // Records whose data is a single host name, such as CNAME, PTR and NS, are compared through this
  // branch.
  if (auto* n = dynamic_cast<const TNAMERecord*>(r)) return Dotted(n->HostName());
  // Matches no tool output, so a record type without a branch above fails the comparison instead
  // of vanishing from it.
  return "?";
}

// Empty lines are dropped. That matters for cZoneRecords, whose raw string starts with a line
// break.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Reduces runs of tabs and blanks to one blank so that padded columns compare equal. It does the
// same inside quoted text, so such data must not depend on repeated blanks.
std::string Collapsed(const std::string& line) {
  std::istringstream in(line);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Type and DigType have to mean the same record type: one drives the resolver, the other drives
// dig and also selects the row in CheckAgainstDig.
struct TQuery {
  const char* Name;
  TQueryRecordTypes Type;
  const char* DigType;
};

// Every name asked here must be known to each server whose test lists the type, since an empty
// answer from dig fails the check.
const TQuery cEveryType[] = {
    {"www.example.test", TQueryRecordTypes::qtA, "A"},
    {"www.example.test", TQueryRecordTypes::qtAAAA, "AAAA"},
    {"example.test", TQueryRecordTypes::qtMX, "MX"},
    {"txt.example.test", TQueryRecordTypes::qtTXT, "TXT"},
    {"_sip._tcp.example.test", TQueryRecordTypes::qtService, "SRV"},
    {"naptr.example.test", TQueryRecordTypes::qtNAPTR, "NAPTR"},
    {"alias.example.test", TQueryRecordTypes::qtName, "CNAME"},
    {"7.2.0.192.in-addr.arpa", TQueryRecordTypes::qtPTR, "PTR"},
    {"pc.example.test", TQueryRecordTypes::qtHINFO, "HINFO"},
    {"example.test", TQueryRecordTypes::qtNS, "NS"},
    {"example.test", TQueryRecordTypes::qtSOA, "SOA"},
};

// A name server started by the test on a free port, with its files in a temporary folder.
class TNameServer {
 public:
  virtual ~TNameServer() = default;
  std::uint16_t Port() const { return FPort; }

  // Asks until the server answers (bounded); false when it never does.
  bool WaitReady() const {
    // A server that never answers costs at least ten seconds of pauses, 100 times 100 ms, plus the
    // waits of the resolver itself.
    for (int i = 0; i < 100; ++i) {
      // A new resolver for each try keeps anything left by a failed query out of the next one.
      TPxDNSResolver resolver;
      resolver.SetHost("127.0.0.1");
      resolver.SetPort(FPort);
      resolver.SetWaitingTime(200);
      resolver.SetQueryType(TQueryRecordTypes::qtA);
      try {
        // Only the absence of an exception counts; the records are not looked at. The name exists
        // in the data of all three servers.
        resolver.Resolve("www.example.test");
        return true;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    return false;
  }

  // What the resolver reads from the answer section, sorted.
  std::vector<std::string> Resolve(const TQuery& q, TPxDNSResolver* keep = nullptr) const {
    TPxDNSResolver local;
    // With keep, the caller's own resolver runs the query, so its full result and raw reply can
    // still be read after the call. Otherwise a temporary one does.
    TPxDNSResolver& resolver = keep ? *keep : local;
    resolver.SetHost("127.0.0.1");
    resolver.SetPort(FPort);
    resolver.SetWaitingTime(3000);
    resolver.SetQueryType(q.Type);
    resolver.Resolve(q.Name);
    std::vector<std::string> out;
    for (int i = 0; i < resolver.QueryResult().Count(); ++i) {
      TResultRecord* r = resolver.QueryResult().Items(i);
      // dig +short prints the answer section alone, so records of the other sections would have no
      // counterpart.
      if (r->Section() == TResultSection::rsAnswer) out.push_back(DataText(r));
    }
    // A server may rotate records of one name and type between two queries, such as the two A
    // records of www, so both sides are compared as sorted lists.
    std::sort(out.begin(), out.end());
    return out;
  }

  // What dig shows, sorted.
  std::vector<std::string> Dig(const TQuery& q) const {
    PxTest::ProcessResult r = PxTest::RunProcess(
        {"dig", "@127.0.0.1", "-p", std::to_string(FPort), "+short", "+time=3", "+tries=1",
         q.Name, q.DigType});
    // An EXPECT and not an ASSERT, because the fatal form can only be used in functions that
    // return void.
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    std::vector<std::string> out = Lines(r.Out);
    std::sort(out.begin(), out.end());
    return out;
  }

 protected:
  // Called at the end of the derived constructors, once the configuration files the command line
  // refers to have been written.
  void Start(const std::vector<std::string>& argv) {
    FProcess = std::make_unique<PxTest::BackgroundProcess>(argv);
  }

  PxTest::TempDir FDir;
  // Being a base member, the port is chosen before a derived constructor runs, which needs it for
  // the configuration text. It has to be free for UDP and TCP alike, as a zone transfer uses TCP.
  std::uint16_t FPort = PxTest::FreeLoopbackUdpTcpPort();
  // Declared last and therefore destroyed first: the process handle goes before the folder that
  // holds the server's files.
  std::unique_ptr<PxTest::BackgroundProcess> FProcess;
};

// Used twice: as an nsd zone file and, line by line, as unbound local data. Each line therefore
// needs a complete owner name, one blank after it, no TTL and no single quote. The MX preferences
// stand as 10, 20, 5, so a list sorted by preference differs from the order written here.
const char* cZoneRecords = R"(
example.test. IN SOA ns1.example.test. hostmaster.example.test. 2024010101 3600 600 86400 60
example.test. IN NS ns1.example.test.
example.test. IN MX 10 mail.example.test.
example.test. IN MX 20 backup.example.test.
example.test. IN MX 5 first.example.test.
ns1.example.test. IN A 192.0.2.53
mail.example.test. IN A 192.0.2.25
www.example.test. IN A 192.0.2.1
www.example.test. IN A 192.0.2.2
www.example.test. IN AAAA 2001:db8::1
txt.example.test. IN TXT "hello" "world"
_sip._tcp.example.test. IN SRV 1 2 5060 sip.example.test.
naptr.example.test. IN NAPTR 100 10 "u" "E2U+sip" "!^.*$!sip:info@example.test!" .
alias.example.test. IN CNAME www.example.test.
pc.example.test. IN HINFO x86 Linux
)";

class TUnbound : public TNameServer {
 public:
  TUnbound() {
    // Queries are answered from the local data alone: the static zone type keeps example.test
    // names that are not listed from being looked up elsewhere.
    std::string conf = "server:\n  verbosity: 0\n  interface: 127.0.0.1\n  port: " +
                       std::to_string(FPort) +
                       "\n  do-ip6: no\n  do-daemonize: no\n  use-syslog: no\n  logfile: \"\"\n"
                       "  chroot: \"\"\n  username: \"\"\n  directory: \"" + FDir.Path() +
                       "\"\n  pidfile: \"" + FDir.File("unbound.pid") +
                       "\"\n  num-threads: 1\n  so-reuseport: no\n"
                       "  access-control: 127.0.0.0/8 allow\n  module-config: \"iterator\"\n"
                       "  do-not-query-localhost: yes\n  local-zone: \"example.test.\" static\n";
    for (const std::string& line : Lines(cZoneRecords)) {
      std::size_t blank = line.find(' ');
      // The value stands in single quotes because the TXT and NAPTR lines contain double quotes.
      conf += "  local-data: '" + line.substr(0, blank) + " 300" + line.substr(blank) + "'\n";
    }
    // The reverse name lies outside example.test and is not in the shared list, so it is given
    // separately.
    conf += "  local-data-ptr: \"192.0.2.7 host.example.test\"\nremote-control:\n"
            "  control-enable: no\n";
    PxTest::WriteFile(FDir.File("unbound.conf"), conf);
    // With -d the server stays in the foreground, so the started process is the server itself and
    // not a parent that exits.
    Start({"unbound", "-d", "-c", FDir.File("unbound.conf")});
  }
};

class TNSD : public TNameServer {
 public:
  // The zone example.test with every type above, and big.test with the given extra lines.
  explicit TNSD(const std::string& bigZone) {
    PxTest::WriteFile(FDir.File("example.test.zone"),
                      std::string("$TTL 300\n") + cZoneRecords);
    // The PTR record needs a zone of its own; "7" is relative to $ORIGIN and becomes
    // 7.2.0.192.in-addr.arpa.
    PxTest::WriteFile(FDir.File("reverse.zone"),
                      "$ORIGIN 2.0.192.in-addr.arpa.\n$TTL 300\n"
                      "@ IN SOA ns1.example.test. hostmaster.example.test. 1 3600 600 86400 60\n"
                      "@ IN NS ns1.example.test.\n7 IN PTR host.example.test.\n");
    PxTest::WriteFile(FDir.File("big.test.zone"), bigZone);
    // Only big.test has a provide-xfr line, which lets loopback clients transfer it without a key.
    std::string conf =
        "server:\n  ip-address: 127.0.0.1\n  port: " + std::to_string(FPort) +
        "\n  do-ip6: no\n  username: \"\"\n  chroot: \"\"\n  zonesdir: \"" + FDir.Path() +
        "\"\n  database: \"\"\n  zonelistfile: \"" + FDir.File("zone.list") +
        "\"\n  xfrdfile: \"" + FDir.File("xfrd.state") + "\"\n  xfrdir: \"" + FDir.Path() +
        "\"\n  pidfile: \"" + FDir.File("nsd.pid") + "\"\n  logfile: \"" + FDir.File("nsd.log") +
        "\"\n  server-count: 1\n  verbosity: 0\nremote-control:\n  control-enable: no\n"
        "zone:\n  name: \"example.test\"\n  zonefile: \"example.test.zone\"\n"
        "zone:\n  name: \"2.0.192.in-addr.arpa\"\n  zonefile: \"reverse.zone\"\n"
        "zone:\n  name: \"big.test\"\n  zonefile: \"big.test.zone\"\n"
        "  provide-xfr: 127.0.0.1 NOKEY\n";
    PxTest::WriteFile(FDir.File("nsd.conf"), conf);
    Start({"nsd", "-d", "-c", FDir.File("nsd.conf")});
  }
  // Gives the test the very file nsd loaded, so that named-checkzone lists the same data.
  std::string BigZoneFile() const { return FDir.File("big.test.zone"); }
};

class TDnsmasq : public TNameServer {
 public:
  TDnsmasq() {
    // The configuration file, resolver list and hosts file of the machine are all kept out. The
    // records are spelled in dnsmasq's own order: an SRV host takes port, priority, weight, so
    // 5060,1,2 is the record "1 2 5060". There is no HINFO record here, so the dnsmasq test leaves
    // that type out.
    Start({"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
           "--no-hosts", "--port=" + std::to_string(FPort), "--listen-address=127.0.0.1",
           "--bind-interfaces", "--user=root", "--group=root", "--pid-file=",
           "--log-facility=" + FDir.File("dnsmasq.log"),
           "--host-record=www.example.test,192.0.2.1,2001:db8::1",
           "--host-record=www.example.test,192.0.2.2",
           "--mx-host=example.test,mail.example.test,10",
           "--mx-host=example.test,backup.example.test,20",
           "--mx-host=example.test,first.example.test,5",
           "--txt-record=txt.example.test,hello,world",
           "--srv-host=_sip._tcp.example.test,sip.example.test,5060,1,2",
           "--ptr-record=7.2.0.192.in-addr.arpa,host.example.test",
           "--naptr-record=naptr.example.test,100,10,u,E2U+sip,!^.*$!sip:info@example.test!",
           "--cname=alias.example.test,www.example.test"});
  }
};

// A zone of 20,000 records of several types.
std::string BigZone() {
  // SOA, NS and the address of ns1 are three records; with the 19,997 of the loop the zone has
  // exactly 20,000. A change here has to keep that sum.
  std::string zone =
      "$ORIGIN big.test.\n$TTL 3600\n@ IN SOA ns1 hostmaster 7 3600 600 86400 60\n"
      "@ IN NS ns1\nns1 IN A 192.0.2.53\n";
  char line[160];
  for (int i = 0; i < 19997; ++i) {
    switch (i % 5) {
      case 0:
        // The number is spread over the address bytes, which makes each address unique: 19995
        // gives 10.0.78.27.
        std::snprintf(line, sizeof line, "h%d IN A 10.%d.%d.%d\n", i, i >> 16, (i >> 8) & 255,
                      i & 255);
        break;
      // Written in hexadecimal; the largest number used stays below 65536 and so fits the last
      // group.
      case 1: std::snprintf(line, sizeof line, "h%d IN AAAA 2001:db8::%x\n", i, i); break;
      case 2: std::snprintf(line, sizeof line, "h%d IN MX %d mx%d\n", i, i % 50, i); break;
      case 3: std::snprintf(line, sizeof line, "h%d IN TXT \"text-%d\"\n", i, i); break;
      // Points at the A record of the same group of five: h9 is an alias of h5. The alias name has
      // no other record, as a CNAME requires.
      default: std::snprintf(line, sizeof line, "h%d IN CNAME h%d\n", i, i - 4); break;
    }
    zone += line;
  }
  return zone;
}

// Covers the types BigZone writes. Another code gives "?", which cannot match a listed line.
const char* TypeName(int code) {
  switch (code) {
    case 1: return "A";
    case 2: return "NS";
    case 5: return "CNAME";
    case 6: return "SOA";
    case 15: return "MX";
    case 16: return "TXT";
    case 28: return "AAAA";
    default: return "?";
  }
}

// The MX records of a reply in wire order, as dnspython reads them.
std::vector<std::string> WireOrderOfMX(const TPxBytes& reply) {
  std::string hex;
  // Two hex digits and the terminating zero that snprintf writes.
  char two[3];
  for (std::uint8_t b : reply) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  // The reply travels as one command-line argument, which suits short answers but not a zone
  // transfer. Each line is printed as "10 mail.example.test.", the form CheckAgainstDig builds.
  PxTest::ProcessResult r = PxTest::RunPython(
      "import sys, dns.message\n"
      "m = dns.message.from_wire(bytes.fromhex(sys.argv[1]))\n"
      "for rrset in m.answer:\n"
      "    for rd in rrset:\n"
      "        if rd.rdtype == 15: print(rd.preference, rd.exchange)\n",
      {hex});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return Lines(r.Out);
}

void CheckAgainstDig(const TNameServer& server, std::initializer_list<const char*> types) {
  // A failed ASSERT leaves this function only; the calling test goes on with its next statement.
  ASSERT_TRUE(server.WaitReady());
  for (const TQuery& q : cEveryType) {
    // The types are compared as strings, because comparing the const char pointers would compare
    // addresses.
    if (std::find_if(types.begin(), types.end(),
                     [&](const char* t) { return std::string(t) == q.DigType; }) == types.end())
      continue;
    SCOPED_TRACE(std::string(q.Name) + " " + q.DigType);
    std::vector<std::string> dig = server.Dig(q);
    // Without this, two empty lists would count as agreement.
    ASSERT_FALSE(dig.empty());
    EXPECT_EQ(server.Resolve(q), dig);
  }
  // MX records come in the order of the reply.
  TPxDNSResolver resolver;
  // Run for its side effect on the resolver; the returned list is sorted and so useless for
  // checking the order.
  server.Resolve({"example.test", TQueryRecordTypes::qtMX, "MX"}, &resolver);
  std::vector<std::string> ours;
  for (int i = 0; i < resolver.QueryResult().Count(); ++i)
    if (auto* mx = dynamic_cast<TMXRecord*>(resolver.QueryResult().Items(i)))
      ours.push_back(std::to_string(mx->Preference()) + " " + Dotted(mx->ExchangeServer()));
  EXPECT_EQ(ours.size(), 3u);
  // Both sides read the same reply. A second query could bring the records in another order and
  // fail without cause.
  EXPECT_EQ(ours, WireOrderOfMX(resolver.PlainTextResult()));
}

}  // namespace

TEST(DNSPeers, Unbound) {
  TUnbound server;
  CheckAgainstDig(server, {"A", "AAAA", "MX", "TXT", "SRV", "NAPTR", "CNAME", "PTR", "HINFO"});
}

TEST(DNSPeers, Dnsmasq) {
  TDnsmasq server;
  CheckAgainstDig(server, {"A", "AAAA", "MX", "TXT", "SRV", "NAPTR", "CNAME", "PTR"});
}

TEST(DNSPeers, NSDAnswersAndTransfersAZoneOf20000Records) {
  TNSD server(BigZone());
  CheckAgainstDig(server, {"A", "AAAA", "MX", "TXT", "SRV", "NAPTR", "CNAME", "PTR", "HINFO",
                           "NS", "SOA"});

  // Dumps the zone to standard output with one record per line, full names and explicit TTLs, so
  // the relative names of the zone file are already expanded.
  PxTest::ProcessResult listed = PxTest::RunProcess(
      {"named-checkzone", "-q", "-D", "-o", "-", "big.test", server.BigZoneFile()});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  std::vector<std::string> expected;
  for (const std::string& line : Lines(listed.Out)) expected.push_back(Collapsed(line));
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 20000u);

  TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(server.Port());
  resolver.SetQueryType(TQueryRecordTypes::qtAXFR);
  resolver.Resolve("big.test");
  TQueryResult& result = resolver.QueryResult();
  // 20,000 records cannot fit one message of 65,535 bytes: the transfer took several.
  ASSERT_EQ(result.Count(), 20001);
  // A zone transfer opens and closes with the SOA record, which is why 20,000 records arrive as
  // 20,001.
  EXPECT_EQ(result.Items(0)->TypeCode(), 6);
  EXPECT_EQ(result.Items(20000)->TypeCode(), 6);
  std::vector<std::string> got;
  // Stops before the last item, the repeated SOA, since named-checkzone lists that record once.
  for (int i = 0; i < 20000; ++i) {
    TResultRecord* r = result.Items(i);
    got.push_back(Dotted(r->Name()) + " " + std::to_string(r->TTL()) + " IN " +
                  TypeName(r->TypeCode()) + " " + DataText(r));
  }
  // The server's order need not be that of the listing, so both are sorted. The comparison still
  // catches lost, doubled or altered records.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}
