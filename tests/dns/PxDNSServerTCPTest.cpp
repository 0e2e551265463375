// The DNS server over TCP and zone transfers: dig, kdig and drill as clients; nsd and named
// copying a 20,000-record zone from the server; the server's secondary mapping copying one from
// nsd.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/dns/PxDNSServer.h"
#include "PxDNSTestZone.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"

using namespace Praxo;
using PxDNSTest::ZoneLines;

namespace {

// A zone of 20,000 records.
std::string BigZone(const std::string& origin) {
  // Three records here and 19,997 in the loop make 20,000. A transfer repeats the SOA at its end,
  // so its receivers count 20,001. The origin needs its final dot, as the other names are relative
  // to it. The text carries no $TTL line, because the server's zone loader refuses one.
  std::string zone = "$ORIGIN " + origin + "\n@ IN SOA ns1 hostmaster 7 3600 600 86400 60\n"
                     "@ IN NS ns1\nns1 IN A 192.0.2.53\n";
  char line[160];
  for (int i = 0; i < 19997; ++i) {
    switch (i % 4) {
      case 0: std::snprintf(line, sizeof line, "h%d IN A 10.%d.%d.%d\n", i, i >> 16, (i >> 8) & 255, i & 255); break;
      case 1: std::snprintf(line, sizeof line, "h%d IN AAAA 2001:db8::%x\n", i, i); break;
      case 2: std::snprintf(line, sizeof line, "h%d IN MX %d mx%d\n", i, i % 50, i); break;
      default: std::snprintf(line, sizeof line, "h%d IN TXT \"text-%d\"\n", i, i); break;
    }
    zone += line;
  }
  return zone;
}

// Eight records, of which a transfer sends nine because the SOA closes it again. The count in the
// first test depends on this, so a record added here changes it.
const char* cZone = R"(
$ORIGIN example.com.
@ IN SOA ns1 hostmaster 2024010101 3600 600 86400 300
@ IN NS ns1
@ IN NS ns2
@ IN MX 10 mail
ns1 IN A 192.0.2.53
ns2 IN A 192.0.2.54
mail IN A 192.0.2.25
www IN A 10.0.0.1
)";

class TServer {
 public:
  explicit TServer(const std::string& zone = cZone) {
    EXPECT_TRUE(Server.UDPTunnel().LoadZoneStrings(ZoneLines(zone), "zone", Server.UDPTunnel().Handed_Tree()));
    TPxSocketHandle& binding = Server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    // The server is asked over UDP and TCP on one port number, so the port has to be free for
    // both. A failure to load the zone above is recorded with EXPECT, since ASSERT cannot be used
    // in a constructor.
    binding.SetPort(PxTest::FreeLoopbackUdpTcpPort());
    Server.UDPTunnel().SetWorkerCount(4);
    Server.SetActive(true);
  }
  ~TServer() { Server.SetActive(false); }
  std::string Port() { return std::to_string(Server.UDPTunnel().Bindings()[0].Port()); }
  PxTest::ProcessResult Run(std::vector<std::string> argv) { return PxTest::RunProcess(argv); }
  TPxDNSServer Server;
};

// The records of a zone as dig shows them after a transfer, one line each, sorted.
std::vector<std::string> TransferredLines(const std::string& port, const std::string& zone) {
  // The option +onesoa drops the closing SOA, so a zone of 20,000 records gives 20,000 lines and
  // not 20,001. The other options remove dig's own text, and the loop drops empty lines and
  // comments that remain. Sorting makes two transfers comparable even when their servers send the
  // records in different orders.
  PxTest::ProcessResult r = PxTest::RunProcess(
      {"dig", "@127.0.0.1", "-p", port, zone, "AXFR", "+onesoa", "+nocmd", "+nostats", "+nocomments"});
  std::vector<std::string> lines;
  std::istringstream in(r.Out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != ';') lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Counts lines and not occurrences, so a line with the text twice adds one. Lines that start with
// ';' are left out, which keeps dig's echoed command and question from being counted as records.
int CountLines(const std::string& text, const std::string& needle) {
  int count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(needle) != std::string::npos && line[0] != ';') ++count;
  return count;
}

}  // namespace

TEST(DNSServerTCP, ClientsOverTCPAndTransfers) {
  TServer s;
  PxTest::ProcessResult r = s.Run({"dig", "@127.0.0.1", "-p", s.Port(), "+tcp", "www.example.com", "A"});
  EXPECT_NE(r.Out.find("status: NOERROR"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("10.0.0.1"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("Warning:"), std::string::npos) << r.Out;

  // dig uses TCP for AXFR by itself, so no +tcp is needed as it was above.
  r = s.Run({"dig", "@127.0.0.1", "-p", s.Port(), "example.com", "AXFR"});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(CountLines(r.Out, "\tIN\t"), 9) << r.Out;  // SOA, 2 NS, MX, 4 A, SOA
  EXPECT_EQ(CountLines(r.Out, "\tSOA\t"), 2) << r.Out;
  EXPECT_EQ(r.Out.find("Transfer failed"), std::string::npos) << r.Out;

  r = s.Run({"kdig", "@127.0.0.1", "-p", s.Port(), "example.com", "AXFR"});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(CountLines(r.Out, "SOA"), 2) << r.Out;
  EXPECT_EQ(r.Err.find("warning"), std::string::npos) << r.Err;

  r = s.Run({"kdig", "@127.0.0.1", "-p", s.Port(), "+tcp", "nothere.example.com", "A"});
  EXPECT_NE(r.Out.find("NXDOMAIN"), std::string::npos) << r.Out;
  r = s.Run({"drill", "-p", s.Port(), "www.example.com", "@127.0.0.1", "A"});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("rcode: NOERROR"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("10.0.0.1"), std::string::npos) << r.Out;
  r = s.Run({"drill", "-t", "-p", s.Port(), "www.example.com", "@127.0.0.1", "MX"});
  EXPECT_NE(r.Out.find("rcode: NOERROR"), std::string::npos) << r.Out;  // NODATA
  EXPECT_NE(r.Out.find("ANSWER: 0"), std::string::npos) << r.Out;

  // A transfer asked for a name below the apex transfers the zone; an unknown zone gets RCode 3.
  TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(static_cast<std::uint16_t>(std::stoi(s.Port())));
  // The query type stays set on the resolver, so the later calls to Resolve with other.org and
  // example.com are transfers as well.
  resolver.SetQueryType(TQueryRecordTypes::qtAXFR);
  resolver.Resolve("www.example.com");
  EXPECT_EQ(resolver.QueryResult().Count(), 9);
  try {
    // An error has to be thrown here: returning normally reaches ADD_FAILURE, and an exception of
    // another type would leave the test and fail it.
    resolver.Resolve("other.org");
    ADD_FAILURE();
  } catch (const EPxDnsResolverError& e) {
    EXPECT_EQ(e.Message(), "DNS Server Reports Query Name Error");
  }

  // With the access list on and empty every transfer is refused.
  s.Server.SetTCPACLActive(true);
  try {
    resolver.Resolve("example.com");
    ADD_FAILURE();
  } catch (const EPxDnsResolverError& e) {
    EXPECT_EQ(e.Message(), "DNS Server Reports Query Refused Error");
  }
}

TEST(DNSServerTCP, NSDCopiesALargeZoneAndTheServerCopiesOneFromNSD) {
  // The server as master of big.test; nsd as its secondary.
  TServer master(BigZone("big.test."));
  PxTest::TempDir dir;
  std::uint16_t nsdPort = PxTest::FreeLoopbackUdpTcpPort();
  // nsd gets two zones. big.test has no file and must be fetched from the server under test;
  // copy.test is read from a file and offered for transfer. The files nsd writes are placed in the
  // temporary directory, and the empty username and chroot let it run as the user of the test.
  std::string conf =
      "server:\n  ip-address: 127.0.0.1\n  port: " + std::to_string(nsdPort) +
      "\n  do-ip6: no\n  username: \"\"\n  chroot: \"\"\n  zonesdir: \"" + dir.Path() +
      "\"\n  database: \"\"\n  zonelistfile: \"" + dir.File("zone.list") + "\"\n  xfrdfile: \"" +
      dir.File("xfrd.state") + "\"\n  xfrdir: \"" + dir.Path() + "\"\n  pidfile: \"" +
      dir.File("nsd.pid") + "\"\n  logfile: \"" + dir.File("nsd.log") +
      "\"\n  server-count: 1\n  verbosity: 1\nremote-control:\n  control-enable: no\n"
      "zone:\n  name: \"big.test\"\n  request-xfr: AXFR 127.0.0.1@" + master.Port() +
      " NOKEY\n  allow-notify: 127.0.0.1 NOKEY\n  provide-xfr: 127.0.0.1 NOKEY\n"
      "zone:\n  name: \"copy.test\"\n  zonefile: \"copy.zone\"\n  provide-xfr: 127.0.0.1 NOKEY\n";
  PxTest::WriteFile(dir.File("nsd.conf"), conf);
  // The $TTL line is added for nsd alone. BigZone gives its records no TTL, and the same line
  // would make the server under test refuse the text.
  PxTest::WriteFile(dir.File("copy.zone"), "$TTL 300\n" + BigZone("copy.test."));
  PxTest::BackgroundProcess nsd({"nsd", "-d", "-c", dir.File("nsd.conf")});

  TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(nsdPort);
  resolver.SetQueryType(TQueryRecordTypes::qtAXFR);
  int copied = 0;
  // Asks nsd until it serves the whole zone, at most 100 times with 200 ms before each try. Errors
  // are swallowed because nsd may not be listening yet or may not have the zone. The last count is
  // kept, so a failure reports how far the copy got along with nsd's log.
  for (int i = 0; i < 100 && copied != 20001; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    try {
      resolver.Resolve("big.test");
      copied = resolver.QueryResult().Count();
    } catch (const std::exception&) {
    }
  }
  EXPECT_EQ(copied, 20001) << PxTest::ReadFile(dir.File("nsd.log"));

  // The server's secondary mapping copies copy.test from nsd.
  TPxDomainNameServerMapping* mapping = master.Server.BackupDNSMap.Add();
  mapping->SetHost("127.0.0.1");
  mapping->SetPort(nsdPort);
  mapping->SetDomainName("copy.test");
  EXPECT_THROW(mapping->SetHost("ns.example.com"), EPxDNSServerSettingException);
  // The copy is complete when this returns: the checks that follow look for the zone at once,
  // without waiting. The zone is listed with its final dot although the mapping was given the name
  // without one.
  mapping->SyncAndUpdate();
  EXPECT_EQ(mapping->Interval(), 86400000u);
  EXPECT_GE(master.Server.UDPTunnel().Handed_DomainList().IndexOf("copy.test."), 0);
  TPxDNSResolver ours;
  ours.SetHost("127.0.0.1");
  ours.SetPort(static_cast<std::uint16_t>(std::stoi(master.Port())));
  ours.SetQueryType(TQueryRecordTypes::qtAXFR);
  ours.Resolve("copy.test");
  EXPECT_EQ(ours.QueryResult().Count(), 20001);
  ours.SetQueryType(TQueryRecordTypes::qtA);
  ours.Resolve("h4.copy.test");
  EXPECT_EQ(ours.DNSHeader().GetAA(), 1);
  auto* a = dynamic_cast<TARecord*>(ours.QueryResult().Items(0));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->IPAddress(), "10.0.0.4");
}

TEST(DNSServerTCP, NamedCopiesALargeZone) {
  // The server as master of big.test; named as its secondary (SOA query over UDP, then AXFR).
  TServer master(BigZone("big.test."));
  PxTest::TempDir dir;
  std::string namedPort = std::to_string(PxTest::FreeLoopbackUdpTcpPort());
  std::string conf = "options {\n  directory \"" + dir.Path() + "\";\n  pid-file \"" +
                     dir.File("named.pid") + "\";\n  session-keyfile \"" + dir.File("session.key") +
                     "\";\n  managed-keys-directory \"" + dir.Path() + "\";\n  listen-on port " +
                     namedPort +
                     " { 127.0.0.1; };\n  listen-on-v6 { none; };\n  recursion no;\n"
                     "  dnssec-validation no;\n  notify no;\n  allow-transfer { 127.0.0.1; };\n};\n"
                     "controls { };\nlogging {\n  channel file { file \"" + dir.File("named.log") +
                     "\"; severity info; print-time yes; };\n  category default { file; };\n"
                     "  category xfer-in { file; };\n};\n"
                     "zone \"big.test\" {\n  type secondary;\n  primaries { 127.0.0.1 port " +
                     master.Port() + "; };\n  file \"" + dir.File("big.test.db") +
                     "\";\n  masterfile-format text;\n};\n";
  PxTest::WriteFile(dir.File("named.conf"), conf);
  PxTest::BackgroundProcess named({"named", "-f", "-4", "-n", "1", "-c", dir.File("named.conf")});

  TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(static_cast<std::uint16_t>(std::stoi(namedPort)));
  resolver.SetQueryType(TQueryRecordTypes::qtAXFR);
  int copied = 0;
  // Waits on a clock instead of a number of tries, since the time of one transfer adds to the 200
  // ms pause. The loop ends early on the full count of 20,000 records plus the closing SOA.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (copied != 20001 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    try {
      resolver.Resolve("big.test");
      copied = resolver.QueryResult().Count();
    } catch (const std::exception&) {
    }
  }
  std::string log = PxTest::ReadFile(dir.File("named.log"));
  // Stops here on an incomplete copy, because comparing it record by record would print thousands
  // of lines that say no more than the log.
  ASSERT_EQ(copied, 20001) << log;
  EXPECT_NE(log.find("Transfer status: success"), std::string::npos) << log;
  // Record for record what the master serves.
  std::vector<std::string> ours = TransferredLines(master.Port(), "big.test");
  // This size guards the comparison below: if both transfers failed, two empty lists would be
  // equal.
  EXPECT_EQ(ours.size(), 20000u);
  EXPECT_EQ(TransferredLines(namedPort, "big.test"), ours);
  named.Stop();
}

TEST(DNSServerTCP, DrippingClientsAreCutAtTheQueryDeadlineAndConnectionsAreBounded) {
  TPxDNS_TCPServer defaults;
  EXPECT_EQ(defaults.QueryTimeout(), 10000);
  EXPECT_EQ(defaults.MaxConnections(), 100);

  TServer s;
  s.Server.TCPTunnel().SetQueryTimeout(1000);
  // Both limits are set after the constructor has started the server, so they must apply to the
  // connections opened from here on. The three drippers fill the limit exactly, which makes the
  // fourth connection the first one too many.
  s.Server.TCPTunnel().SetMaxConnections(3);
  // Three clients drip a query one byte every 300 ms: each is cut about a second after its
  // first byte. A fourth connection while they hold every place is closed at once.
  PxTest::ProcessResult r = PxTest::RunPython(R"PY(
import socket, struct, sys, time, dns.message
port = int(sys.argv[1])
q = dns.message.make_query('www.example.com.', 'A').to_wire()
framed = struct.pack('>H', len(q)) + q
drippers = [socket.create_connection(('127.0.0.1', port)) for _ in range(3)]
time.sleep(0.3)
extra = socket.create_connection(('127.0.0.1', port))
extra.settimeout(1)
try:
    print('extra', 'closed' if extra.recv(10) == b'' else 'answered')
except socket.timeout:
    print('extra open')
except ConnectionResetError:
    print('extra closed')
def closed(s):
    s.setblocking(False)
    try:
        return s.recv(100) == b''
    except BlockingIOError:
        return False
    except OSError:
        return True
start = time.time()
cut = [None] * len(drippers)
i = 0
while time.time() - start < 4 and None in cut:
    for k, s in enumerate(drippers):
        if cut[k] is None:
            try:
                s.send(framed[i:i + 1])
            except OSError:
                pass
    time.sleep(0.3)
    for k, s in enumerate(drippers):
        if cut[k] is None and closed(s):
            cut[k] = time.time() - start
    i += 1
for k in range(len(drippers)):
    print('dripper', 'open' if cut[k] is None else 'cut %.1f' % cut[k])
)PY",
                                              {s.Port()});
  // The drippers cannot finish their query by themselves. It takes 33 bytes and a 2-byte length,
  // so at 300 ms a byte it would need over 10 seconds, while the script watches for 4. A closed
  // connection can therefore be put down to the deadline.
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("extra closed"), std::string::npos) << r.Out;
  std::istringstream lines(r.Out);
  int cut = 0;
  for (std::string line; std::getline(lines, line);) {
    // The text "dripper cut " has 12 characters, and the seconds follow it. A connection that
    // stayed open prints "dripper open", is skipped here and shows up as a missing one in the
    // count after the loop.
    if (line.rfind("dripper cut ", 0) != 0) continue;
    double at = std::stod(line.substr(12));
    // The script looks for the close about every 300 ms and its clock starts shortly before the
    // first byte, so the second is seen with some delay. The lower bound shows that a slow client
    // is given time; the upper one that more bytes do not extend the deadline.
    EXPECT_GE(at, 0.6) << r.Out;
    EXPECT_LE(at, 2.5) << r.Out;
    ++cut;
  }
  EXPECT_EQ(cut, 3) << r.Out;
  // Their places free again, a client is served.
  PxTest::ProcessResult dig = s.Run({"dig", "@127.0.0.1", "-p", s.Port(), "+tcp", "+tries=1", "www.example.com", "A"});
  // With +tries=1 a refused first connection cannot be hidden by a second attempt, so a place must
  // be free at once.
  EXPECT_NE(dig.Out.find("10.0.0.1"), std::string::npos) << dig.Out;
}
