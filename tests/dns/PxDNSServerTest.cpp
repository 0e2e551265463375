// The DNS server: record filing in the zone tree, zone text loading, lookups, and the UDP query
// engine answering dig and the library's resolver on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/dns/PxDNSServer.h"
#include "rtl/PxRandom.h"
#include "PxDNSTestZone.h"
#include "PxTestProcess.h"

using namespace Praxo;
using PxDNSTest::ZoneLines;

namespace {

// The zone gathers the forms the loader must read: an SOA over several lines with comments, a line
// that starts with a blank and so keeps the owner www, a quoted string with a space, a wildcard,
// and a TTL before the class. The last www stands apart from the other two on purpose, to show
// that records are grouped by name. The owner host.sub makes sub a name with no records of its
// own.
const char* cZone = R"(
$ORIGIN example.com.
@	IN	SOA	ns1 hostmaster ( 2024010101 ; serial
		3600 ; refresh
		600 86400 300 )
@	IN	NS	ns1
@	IN	MX	10 mail
ns1	IN	A	192.0.2.53
mail	IN	A	192.0.2.25
mail	IN	AAAA	2001:db8::25
www	IN	A	10.0.0.1
	IN	A	10.0.0.2
alias	IN	CNAME	www
txt	IN	TXT	"hello world"
pc IN HINFO "x86 64" Linux
*.wild	IN	A	192.0.2.99
host.sub	IN	A	192.0.2.77
www 3600 IN A 10.0.0.3
)";

}  // namespace

TEST(DNSZoneTree, FilingAndSearching) {
  TPxDNS_UDPServer server;
  auto a = std::make_shared<TPxRR_A>();
  a->SetRRName("host.example.com");
  a->SetAddress("192.0.2.1");
  server.UpdateTree(server.Handed_Tree(), a);
  // The search for a host gives the node of its parent domain, where the record is filed under the
  // single label "host". The name was set without its final dot and is found with it. The 1 is the
  // type code of A.
  TPxDNTreeNode* node = server.SearchTree(server.Handed_Tree(), "host.example.com.", 1);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->CLabel(), "example");
  EXPECT_EQ(node->FullName(), "example.com.");
  EXPECT_EQ(node->RRs().ItemNames()[0], "host");
  EXPECT_EQ(node->ParentNode()->CLabel(), "com");

  // The SOA is filed under the full name at the apex node; an apex record right after it.
  auto soa = std::make_shared<TPxRR_SOA>();
  soa->SetRRName("example.com.");
  server.UpdateTree(server.Handed_Tree(), soa);
  TStringList handed;
  handed.Add("example.com.");
  // The handed list must name the zone before the next record is filed, as this is how an apex
  // record is told from a host called "example" in the domain com. At that point the node holds
  // host, the SOA and then the apex A at index 2.
  server.SetHanded_DomainList(handed);
  auto apexA = std::make_shared<TPxRR_A>();
  apexA->SetRRName("example.com.");
  server.UpdateTree(server.Handed_Tree(), apexA);
  EXPECT_EQ(node->RRs().ItemNames()[1], "example.com.");
  EXPECT_EQ(node->RRs().ItemNames()[2], "example.com.");
  EXPECT_EQ(node->RRs().Items(2)->TypeCode(), 1);

  // A second record of a name joins its group.
  auto a2 = std::make_shared<TPxRR_A>();
  a2->SetRRName("host.example.com.");
  server.UpdateTree(server.Handed_Tree(), a2);
  // The new record goes in at index 1, behind the first host, and pushes the SOA to 2. Indexes
  // taken before a record is filed are therefore out of date afterwards. IndexOfName gives the
  // first record of a group and ignores case.
  EXPECT_EQ(node->RRs().ItemNames()[1], "host");
  EXPECT_EQ(node->IndexOfName("HOST"), 0);
  EXPECT_EQ(node->IndexOfName("example.com."), 2);

  // Result records: SRV files nothing.
  TPxDNSResolver parser;
  // A reply built by hand with one answer and no question. The SRV data has 7 bytes: priority 1,
  // weight 2, port 3 and a root target of one zero byte.
  TPxBytes m = {0, 1, 0x81, 0x80, 0, 0, 0, 1, 0, 0, 0, 0};
  TPxBytes owner = PxDNSCommon::DomainNameToDNSStr("_sip._tcp.example.org");
  m.insert(m.end(), owner.begin(), owner.end());
  for (int v : {0, 33, 0, 1, 0, 0, 0, 60, 0, 7, 0, 1, 0, 2, 0, 3, 0}) m.push_back(std::uint8_t(v));
  parser.FillResultWithOutCheckId(m);
  server.UpdateTree(server.Cached_Tree(), *parser.QueryResult().Items(0));
  // The tree must stay wholly empty: leaving nodes behind for org or example would also be a
  // failure, even without a record in them.
  EXPECT_EQ(server.Cached_Tree().Count(), 0);

  EXPECT_THROW(node->SaveToFile("/nonexistent/never-written"), EPxNotImplemented);
}

TEST(DNSZoneText, LoadingAndRefusals) {
  TPxDNS_UDPServer server;
  ASSERT_TRUE(server.LoadZoneStrings(ZoneLines(cZone), "zone.txt", server.Handed_Tree()));
  EXPECT_EQ(server.Handed_DomainList().IndexOf("example.com."), 0);
  TPxDNTreeNode* apex = server.SearchTree(server.Handed_Tree(), "example.com.", 6);
  ASSERT_TRUE(apex);
  // The SOA stands first in the text and is first in the node. Relative names in its data were
  // completed with the origin, so ns1 became "ns1.example.com.". The numbers are kept as text in
  // these records, while the records of a query result give them as numbers.
  auto* soa = dynamic_cast<TPxRR_SOA*>(apex->RRs().Items(0));
  ASSERT_TRUE(soa);
  EXPECT_EQ(soa->MName(), "ns1.example.com.");
  EXPECT_EQ(soa->RName(), "hostmaster.example.com.");
  EXPECT_EQ(soa->Serial(), "2024010101");
  EXPECT_EQ(soa->Minimum(), "300");
  EXPECT_EQ(soa->TTL(), 86400);

  // www: three A records next to each other (the TTL token after the owner keeps the owner).
  int www = apex->IndexOfName("www");
  ASSERT_GE(www, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(apex->RRs().ItemNames()[www + i], "www");
    EXPECT_EQ(apex->RRs().Items(www + i)->TypeCode(), 1);
  }
  EXPECT_EQ(dynamic_cast<TPxRR_A*>(apex->RRs().Items(www + 2))->Address(), "10.0.0.3");
  // The apex records lie together in the order SOA, NS, MX, so the MX is two places behind the
  // first one. The index belongs to this zone text and changes with records added before the MX.
  auto* mx = dynamic_cast<TPxRR_MX*>(apex->RRs().Items(apex->IndexOfName("example.com.") + 2));
  ASSERT_TRUE(mx);
  EXPECT_EQ(mx->Exchange(), "mail.example.com.");
  auto* txt = dynamic_cast<TPxRR_TXT*>(apex->RRs().Items(apex->IndexOfName("txt")));
  ASSERT_TRUE(txt);
  EXPECT_EQ(txt->TXT(), "hello world");
  auto* hinfo = dynamic_cast<TPxRR_HINFO*>(apex->RRs().Items(apex->IndexOfName("pc")));
  ASSERT_TRUE(hinfo);
  EXPECT_EQ(hinfo->CPU(), "x86 64");
  // The unquoted word comes back in lower case, and the quoted one beside it keeps its space as a
  // single string.
  EXPECT_EQ(hinfo->OS(), "linux");

  struct {
    const char* Name;
    const char* Text;
  } refused[] = {
      {"record before any header", "www IN A 10.0.0.1\n"},
      {"MX preference not a number", "$ORIGIN example.com.\n@ IN SOA ns1 hm 1 2 3 4 5\nmail IN MX ten mx1\n"},
      {"A without address", "$ORIGIN example.com.\n@ IN SOA ns1 hm 1 2 3 4 5\nhost IN A\n"},
      {"A with an IPv6 address", "$ORIGIN example.com.\n@ IN SOA ns1 hm 1 2 3 4 5\nhost IN A ::1\n"},
      {"unclosed parenthesis", "$ORIGIN example.com.\n@ IN SOA ns1 hm ( 1 2 3 4 5\n"},
      {"SOA with six numbers", "$ORIGIN example.com.\n@ IN SOA ns1 hm 1 2 3 4 5 6\n"},
  };
  // A new server for each text, so that an empty tree really comes from this load. Five of the six
  // texts begin with a valid origin or SOA; a refused text must leave nothing of those behind, so
  // a zone is loaded whole or not at all.
  for (const auto& c : refused) {
    TPxDNS_UDPServer other;
    EXPECT_FALSE(other.LoadZoneStrings(ZoneLines(c.Text), "z", other.Handed_Tree())) << c.Name;
    EXPECT_EQ(other.Handed_Tree().Count(), 0) << c.Name;
  }
  // An $INCLUDE line does not make the load fail, unlike the $TTL line in the next test.
  TPxDNS_UDPServer include;
  EXPECT_TRUE(include.LoadZoneStrings(
      ZoneLines("$ORIGIN example.com.\n@ IN SOA ns1 hm 1 2 3 4 5\n$INCLUDE /etc/passwd\n"), "z",
      include.Handed_Tree()));
}

TEST(DNSZoneText, RefusalsSayTheLineAndTheReason) {
  const std::string head = "$ORIGIN example.com.\n@ IN SOA ns1 hm 1 2 3 4 5\n";
  const std::string dbLocal =
      "@\tIN\tSOA\tlocalhost. root.localhost. (\n\t\t2 ; Serial\n\t\t604800 ; Refresh\n"
      "\t\t86400 ; Retry\n\t\t2419200 ; Expire\n\t\t604800 ) ; Negative Cache TTL\n"
      "@\tIN\tNS\tlocalhost.\n@\tIN\tA\t127.0.0.1\n@\tIN\tAAAA\t::1\n";
  // Error is the start of the expected message and may leave out its end. The owner rows cover a
  // dot hidden by an escape, written plainly or as \046, which is decimal 46 and so a dot too, a
  // backslash at the end of a name, and a label of 71 characters where 63 are allowed.
  struct {
    std::string Text;
    const char* File;
    const char* Error;
  } refused[] = {
      {"$TTL 86400\n" + head, "z", "line 1: $TTL is not supported"},
      {head + "www IN A 10.0.0.1\n$TTL 60\n", "z", "line 4: $TTL is not supported"},
      {"; a comment\nwww IN A 10.0.0.1\n", "z", "line 2: a record before the zone's SOA or $ORIGIN"},
      {head + "mail IN MX ten mx1\n", "z", "line 3: bad MX record"},
      {head + "\nhost IN A\n", "z", "line 4: bad A record"},
      {head + "host IN FOO 1\n", "z", "line 3: no record type"},
      {"$ORIGIN example.com.\n@ IN SOA ns1 hm ( 1 2\n3 4 5\n", "z", "line 2: the \"(\" is never closed"},
      {head + "a\\.b IN A 10.0.0.1\n", "z", "line 3: bad owner \"a\\.b\": an escaped \".\""},
      {head + "a\\046b IN A 10.0.0.1\n", "z", "line 3: bad owner"},
      {head + "trailing\\ IN A 10.0.0.1\n", "z", "line 3: bad owner"},
      {head + "x" + std::string(70, 'y') + " IN A 10.0.0.1\n", "z", "line 3: bad owner"},
      // A file written for a server that takes the zone's name from elsewhere, loaded under a
      // name that does not give it.
      {dbLocal, "/etc/bind/db.local", "line 1: the zone's name is not known"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Text);
    TPxDNS_UDPServer server;
    EXPECT_FALSE(server.LoadZoneStrings(ZoneLines(c.Text), c.File, server.Handed_Tree()));
    // rfind with position 0 can match only at the very start, so this is a prefix test. The
    // offending line must come first in the text for the user to find it.
    EXPECT_EQ(server.ZoneTextError().rfind(c.Error, 0), 0u) << server.ZoneTextError();
    EXPECT_EQ(server.Handed_Tree().Count(), 0);
    // The zone must not be listed as handed either. Otherwise the server would take itself for the
    // authority on a zone it has no records of.
    EXPECT_EQ(server.Handed_DomainList().Count(), 0);
  }

  // Escapes that make letters are read (RFC 1035 5.1); a file named after its zone names it.
  TPxDNS_UDPServer server;
  // The C++ literal doubles the backslashes. In the zone text \121 is the decimal code of 'y',
  // giving the label xyz, and a doubled backslash stands for one, giving b\s. Both names are then
  // looked up in their decoded form.
  ASSERT_TRUE(server.LoadZoneStrings(ZoneLines(head + "x\\121z IN A 10.0.0.9\nb\\\\s IN A 10.0.0.8\n"), "z",
                                     server.Handed_Tree()))
      << server.ZoneTextError();
  EXPECT_EQ(server.ZoneTextError(), "");
  TDNSHeader header;
  TPxDNSAnswer answer;
  TPxBytes relayed;
  EXPECT_EQ(server.CompleteQuery(header, "xyz.example.com.", TPxBytes(12, 0), answer, relayed, 1, 1), "OK");
  EXPECT_EQ(server.CompleteQuery(header, "b\\s.example.com.", TPxBytes(12, 0), answer, relayed, 1, 1), "OK");
  // The text has no $ORIGIN and writes its owner as "@", so the zone's name must come from
  // elsewhere. From localhost.dns the loader takes "localhost"; the table above refuses the same
  // text under the name db.local.
  TPxDNS_UDPServer local;
  ASSERT_TRUE(local.LoadZoneStrings(ZoneLines(dbLocal), "/etc/bind/localhost.dns", local.Handed_Tree()))
      << local.ZoneTextError();
  EXPECT_EQ(local.CompleteQuery(header, "localhost.", TPxBytes(12, 0), answer, relayed, 1, 1), "OK");
}

TEST(DNSLookups, AnswersNegativesWildcardsAndGlue) {
  TPxDNS_UDPServer server;
  ASSERT_TRUE(server.LoadZoneStrings(ZoneLines(cZone), "zone.txt", server.Handed_Tree()));
  // Calls the lookup directly, without a socket. Twelve zero bytes stand in for the client's
  // message, and types are given by number: 1 is A, 15 MX and 255 any type. The lambda returns the
  // result code and leaves the sections with their counts in answer.
  auto ask = [&](const std::string& name, std::uint16_t type, TPxDNSAnswer& answer) {
    TDNSHeader header;
    TPxBytes relayed;
    return server.CompleteQuery(header, name, TPxBytes(12, 0), answer, relayed, type, 1);
  };
  TPxDNSAnswer a;
  EXPECT_EQ(ask("example.com.", 15, a), "OK");
  EXPECT_EQ(a.ANCount, 1);
  EXPECT_EQ(a.ARCount, 2);  // the exchange's A and AAAA
  EXPECT_EQ(ask("www.example.com.", 1, a), "OK");
  // The same answer object is used throughout, so each lookup must replace what the one before it
  // left: the count here would otherwise include the MX.
  EXPECT_EQ(a.ANCount, 3);
  EXPECT_EQ(ask("alias.example.com.", 1, a), "OK");
  EXPECT_EQ(a.ANCount, 4);  // the CNAME and the three addresses it leads to
  EXPECT_EQ(ask("anything.wild.example.com.", 1, a), "OK");
  EXPECT_EQ(a.ANCount, 1);
  TPxBytes owner = PxDNSCommon::DomainNameToDNSStr("anything.wild.example.com.");
  // The section must start with the name that was asked for. A client looks for its own question,
  // and the wildcard owner "*.wild" would not match it.
  EXPECT_TRUE(std::equal(owner.begin(), owner.end(), a.Answer.begin()));
  // www exists without an MX, which is a different result from a name that does not exist: NODATA
  // here, NOTFOUND further down. In both cases the SOA goes along in the authority section, which
  // resolvers use to cache a negative answer.
  EXPECT_EQ(ask("www.example.com.", 15, a), "NODATA");
  EXPECT_EQ(a.ANCount, 0);
  EXPECT_EQ(a.NSCount, 1);  // the zone's SOA
  EXPECT_EQ(ask("sub.example.com.", 1, a), "NODATA");  // a name with names below it
  EXPECT_EQ(ask("nothere.example.com.", 1, a), "NOTFOUND");
  EXPECT_EQ(a.NSCount, 1);
  EXPECT_EQ(ask("HOST.SUB.example.com.", 1, a), "OK");
  EXPECT_EQ(ask("txt.example.com.", 255, a), "OK");
  EXPECT_EQ(a.ARCount, 0);
  EXPECT_EQ(ask("other.org.", 1, a), "NA");  // no forwarders
}

// ---- the UDP engine on loopback

namespace {

class TServerOnLoopback {
 public:
  explicit TServerOnLoopback(const std::string& zone = cZone) {
    EXPECT_TRUE(Server.LoadZoneStrings(ZoneLines(zone), "zone.txt", Server.Handed_Tree()));
    TPxSocketHandle& binding = Server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    // Port 0 lets the system choose a free one. The number is known only after activation, so
    // Port() reads it back from the binding, and code that restarts the server has to ask for it
    // again.
    Server.SetDefaultPort(0);
    Server.SetWorkerCount(4);
    Server.SetActive(true);
  }
  ~TServerOnLoopback() { Server.SetActive(false); }
  std::uint16_t Port() { return Server.Bindings()[0].Port(); }

  PxTest::ProcessResult Dig(std::vector<std::string> args) {
    // One try of two seconds, so a lost answer shows up as a failure instead of being repaired by
    // a retry. The caller's options come last, which lets "+time=4" replace the two seconds set
    // here.
    std::vector<std::string> argv = {"dig", "@127.0.0.1", "-p", std::to_string(Port()),
                                     "+time=2", "+tries=1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return PxTest::RunProcess(argv);
  }

  TPxDNS_UDPServer Server;
};

}  // namespace

TEST(DNSServerUDP, DigSeesWellFormedAnswers) {
  TServerOnLoopback s;
  // The expected lines include dig's own column tabs, which is why the short owner "example.com."
  // is followed by two. Flags is matched as a beginning, so "qr" would also accept "qr aa"; the
  // rows with "qr aa" are the ones that check the authority bit.
  struct {
    std::vector<std::string> Args;
    const char* Status;
    const char* Flags;
    const char* Answer;  // a line of the answer section, or nullptr
  } cases[] = {
      {{"www.example.com", "A"}, "NOERROR", "qr aa", "www.example.com.\t86400\tIN\tA\t10.0.0.1"},
      {{"example.com", "MX"}, "NOERROR", "qr aa", "example.com.\t\t86400\tIN\tMX\t10 mail.example.com."},
      {{"alias.example.com", "A"}, "NOERROR", "qr aa", "alias.example.com.\t86400\tIN\tCNAME\twww.example.com."},
      {{"www.example.com", "MX"}, "NOERROR", "qr aa", nullptr},
      {{"nothere.example.com", "A"}, "NXDOMAIN", "qr aa", nullptr},
      {{"x.wild.example.com", "A"}, "NOERROR", "qr aa", "x.wild.example.com.\t86400\tIN\tA\t192.0.2.99"},
      {{"txt.example.com", "TXT"}, "NOERROR", "qr aa", "txt.example.com.\t86400\tIN\tTXT\t\"hello world\""},
      {{"other.org", "A"}, "NOTIMP", "qr", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
    PxTest::ProcessResult r = s.Dig(c.Args);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find(std::string("status: ") + c.Status), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(std::string("flags: ") + c.Flags), std::string::npos) << r.Out;
    // dig reports bytes it cannot place with these words while still printing the answer and
    // exiting with 0, so the checks above would miss a badly formed reply.
    for (const char* warning : {"Warning:", "malformed", "trailing garbage", "EDNS query returned"})
      EXPECT_EQ(r.Out.find(warning), std::string::npos) << r.Out;
    if (c.Answer) {
      EXPECT_NE(r.Out.find(c.Answer), std::string::npos) << r.Out;
    }
  }
}

TEST(DNSServerUDP, MalformedDatagramsGetNoReplyOrFormErr) {
  TServerOnLoopback s;
  PxTest::ProcessResult r = PxTest::RunPython(R"PY(
import socket, struct, sys, dns.message, dns.rcode
port = int(sys.argv[1])
good = dns.message.make_query('www.example.com.', 'A').to_wire()
cases = {
  'qr_set': good[:2] + bytes([good[2] | 0x80]) + good[3:],
  'short': good[:7],
  'cut_question': good[:16],
  'pointer_in_question': good[:12] + b'\xc0\x0c' + good[-4:],
  'label_64': good[:12] + b'\x40' + b'a' * 64 + b'\x00' + good[-4:],
  'label_past_end': good[:12] + b'\x20abc',
}
for name, data in cases.items():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.5)
    s.sendto(data, ('127.0.0.1', port))
    try:
        reply = s.recv(4096)
        rcode = reply[3] & 15 if len(reply) >= 4 else -1
        print(name, 'reply', rcode)
    except socket.timeout:
        print(name, 'none')
)PY",
                                              {std::to_string(s.Port())});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // These two must get silence. A message with the QR bit set is itself a reply, and answering it
  // could set two servers replying to each other; 7 bytes are less than the 12 of a DNS header.
  for (std::string line : {"qr_set none", "short none"})
    EXPECT_NE(r.Out.find(line), std::string::npos) << r.Out;
  // For a readable header with a broken question, either silence or RCode 1, format error, is
  // accepted. Another code, or a normal answer, fails the test.
  for (std::string name :
       {"cut_question", "pointer_in_question", "label_64", "label_past_end"}) {
    bool ok = r.Out.find(name + " none") != std::string::npos ||
              r.Out.find(name + " reply 1") != std::string::npos;
    EXPECT_TRUE(ok) << name << "\n" << r.Out;
  }
  // Still up.
  EXPECT_NE(s.Dig({"www.example.com", "A"}).Out.find("status: NOERROR"), std::string::npos);
}

TEST(DNSServerUDP, TheLibrarysResolverAndVersionText) {
  TServerOnLoopback s;
  s.Server.SetDNSVersion("praxo test");
  s.Server.SetofferDNSVersion(true);
  TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(s.Port());
  resolver.SetQueryType(TQueryRecordTypes::qtMX);
  resolver.Resolve("example.com");
  ASSERT_GE(resolver.QueryResult().Count(), 1);
  auto* mx = dynamic_cast<TMXRecord*>(resolver.QueryResult().Items(0));
  ASSERT_TRUE(mx);
  EXPECT_EQ(mx->ExchangeServer(), "mail.example.com");
  EXPECT_EQ(resolver.DNSHeader().GetAA(), 1);

  // The version is asked for as a TXT record of class CH, not IN. The name is in no loaded zone,
  // so the answer has to come from the version setting.
  PxTest::ProcessResult v = s.Dig({"version.bind", "TXT", "CH"});
  EXPECT_NE(v.Out.find("\"praxo test\""), std::string::npos) << v.Out;
  // Switched off on the running server, the question gets NOTIMP, the same as a name outside the
  // zones when there is no forwarder.
  s.Server.SetofferDNSVersion(false);
  v = s.Dig({"version.bind", "TXT", "CH"});
  EXPECT_NE(v.Out.find("status: NOTIMP"), std::string::npos) << v.Out;

  // Events: a change in OnAfterQuery is sent, one in OnAfterSendBack is not.
  s.Server.OnAfterQuery = [](const TPxSocketHandle&, TDNSHeader&, TPxBytes& reply, std::string&,
                             const TPxBytes&) { reply[3] = std::uint8_t((reply[3] & 0xF0) | 5); };
  // The low four bits of byte 3 are the reply's RCode. The earlier event sets 5, REFUSED, and this
  // one writes 2, a server failure. dig seeing REFUSED proves that this event runs too late to
  // change what was sent.
  s.Server.OnAfterSendBack = [](const TPxSocketHandle&, TDNSHeader&, TPxBytes& reply,
                                std::string&, const TPxBytes&) { reply[3] = 2; };
  EXPECT_NE(s.Dig({"www.example.com", "A"}).Out.find("status: REFUSED"), std::string::npos);
}

TEST(DNSServerUDP, ABurstFromManyClientsIsAnsweredEach) {
  // Datagrams that wait together are read and answered together: each reply must still go to
  // its own client with its own ID and answer. Then the server stops and starts again.
  TServerOnLoopback s;
  // Neighbouring clients ask for different names, so a reply that reaches the wrong client carries
  // the wrong address as well as the wrong ID.
  const std::pair<const char*, const char*> names[] = {{"www.example.com", "10.0.0.1"},
                                                       {"mail.example.com", "192.0.2.25"},
                                                       {"ns1.example.com", "192.0.2.53"},
                                                       {"host.sub.example.com", "192.0.2.77"}};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    constexpr int cClients = 64;
    std::vector<TPxDNSResolver> resolvers(cClients);
    std::vector<int> sockets;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    // The port is read inside the round because the restart at its end may bind another one.
    server.sin_port = htons(s.Port());
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < cClients; ++i) {
      resolvers[i].SetQueryType(TQueryRecordTypes::qtA);
      // CreateQuery only builds the message, which InternalQuery then gives. Each resolver keeps
      // its own query, so it can later match the ID of the reply that arrives on its socket.
      resolvers[i].CreateQuery(names[i % 4].first, nullptr);
      int fd = socket(AF_INET, SOCK_DGRAM, 0);
      // A connected UDP socket receives only from this peer and can be written to with plain send.
      connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
      sockets.push_back(fd);
    }
    // The queries all go out before a reply is read, so that datagrams can queue up at the server.
    // Sending and reading in one loop would hand it one at a time.
    for (int i = 0; i < cClients; ++i)
      send(sockets[i], resolvers[i].InternalQuery().data(), resolvers[i].InternalQuery().size(), 0);
    int answered = 0;
    for (int i = 0; i < cClients; ++i) {
      pollfd pfd{sockets[i], POLLIN, 0};
      if (poll(&pfd, 1, 2000) == 1) {
        TPxBytes reply(4096);
        ssize_t n = recv(sockets[i], reply.data(), reply.size(), 0);
        // An error from recv gives -1, which becomes an empty reply here instead of a huge size.
        // FillResult then has to reject it, and the client is not counted as answered.
        reply.resize(std::size_t(std::max<ssize_t>(n, 0)));
        try {
          resolvers[i].FillResult(reply);  // checks the ID
          auto* a = dynamic_cast<TARecord*>(resolvers[i].QueryResult().Items(0));
          if (a && a->IPAddress() == names[i % 4].second) ++answered;
        } catch (const std::exception& e) {
          ADD_FAILURE() << i << ": " << e.what();
        }
      }
      close(sockets[i]);
    }
    EXPECT_EQ(answered, cClients);
    // The stop and start after the first round makes the second one run on a reopened server. The
    // zone is not loaded again, so it has to survive the restart.
    s.Server.SetActive(false);
    s.Server.SetActive(true);
  }
}

TEST(DNSServerUDP, AnswersOverIPv6) {
  TPxDNS_UDPServer server;
  ASSERT_TRUE(server.LoadZoneStrings(ZoneLines(cZone), "zone.txt", server.Handed_Tree()));
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("::1");
  binding.SetIPVersion(TPxIPVersion::Id_IPv6);
  server.SetDefaultPort(0);
  server.SetWorkerCount(2);
  server.SetActive(true);
  TPxDNSResolver resolver;
  resolver.SetHost("::1");
  // The resolver's IP version is set to match the address, as the server is bound to ::1 alone and
  // cannot be reached over IPv4.
  resolver.SetIPVersion(TPxIPVersion::Id_IPv6);
  resolver.SetPort(server.Bindings()[0].Port());
  resolver.SetQueryType(TQueryRecordTypes::qtAAAA);
  for (int i = 0; i < 3; ++i) {  // the first datagram on the listener, the rest in batches
    resolver.Resolve("mail.example.com");
    auto* aaaa = dynamic_cast<TAAAARecord*>(resolver.QueryResult().Items(0));
    ASSERT_TRUE(aaaa);
    EXPECT_EQ(aaaa->Address(), "2001:db8::25");
  }
  server.SetActive(false);
}

namespace {

// A loopback address of its own for a forwarder on port 53 (forwarders are addresses).
std::string ForwarderAddress() {
  return "127.53." + std::to_string(1 + PxRandomInt(250)) + "." + std::to_string(1 + PxRandomInt(250));
}

// A forwarder that answers every query with a forged reply: another ID, or another question.
class TForger {
 public:
  TForger(const std::string& address, bool wrongID) : FWrongID(wrongID) {
    FSocket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    // The result of bind is kept for the test to assert, since a constructor cannot use ASSERT.
    // The thread starts last, when the socket and the flags it reads are set.
    Bound = bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    FThread = std::thread([this] { Run(); });
  }
  ~TForger() {
    // The order matters: the flag ends the loop, join waits for it, and only then is the socket
    // closed. Closing it first would leave the thread working on a descriptor the system may
    // already have given to something else.
    FStop = true;
    FThread.join();
    close(FSocket);
  }
  bool Bound = false;

 private:
  void Run() {
    while (!FStop) {
      pollfd pfd{FSocket, POLLIN, 0};
      // The wait is cut into 50 ms pieces so that the loop looks at FStop again even when no query
      // arrives, which bounds the time the destructor waits.
      if (poll(&pfd, 1, 50) <= 0) continue;
      TPxBytes q(512);
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      ssize_t n = recvfrom(FSocket, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&peer), &len);
      // Below the 12 bytes of a header there is no whole query to forge an answer to, so the
      // datagram is ignored.
      if (n < 12) continue;
      q.resize(std::size_t(n));
      TPxBytes reply = {q[0], q[1], 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
      // Flipping bits with a constant other than zero always gives a different ID.
      if (FWrongID) reply[1] ^= 0x5A;
      // Each mode has a single fault. With the wrong ID the question is the one asked; otherwise
      // the ID is right and the question differs. A server that checks only one of the two fails
      // in the other mode.
      TPxBytes name = PxDNSCommon::DomainNameToDNSStr(FWrongID ? "www.other.test" : "evil.test");
      reply.insert(reply.end(), name.begin(), name.end());
      for (int v : {0, 1, 0, 1, 0xC0, 12, 0, 1, 0, 1, 0, 0, 1, 0, 0, 4, 6, 6, 6, 6})
        reply.push_back(std::uint8_t(v));
      sendto(FSocket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
    }
  }
  bool FWrongID;
  int FSocket = -1;
  // Atomic because the destructor sets it on one thread while Run reads it on another.
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace

TEST(DNSServerUDP, ForwardedAnswersAreCached) {
  std::string address = ForwarderAddress();
  PxTest::TempDir dir;
  // Held by pointer so that the test can end dnsmasq halfway through, while the server under test
  // goes on running.
  auto dnsmasq = std::make_unique<PxTest::BackgroundProcess>(std::vector<std::string>{
      "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
      "--port=53", "--listen-address=" + address, "--bind-interfaces", "--user=root",
      "--group=root", "--pid-file=", "--log-facility=" + dir.File("log"),
      "--host-record=www.other.test,192.0.2.44", "--local-ttl=300"});
  TServerOnLoopback s;
  TStringList forwarders;
  forwarders.Add(address);
  s.Server.SetRootDNS_NET(forwarders);
  s.Server.SetCacheUnknowZone(true);
  // The events run while dig is being served, on the server's side, so the counter is atomic and
  // the code string is guarded by a mutex.
  std::atomic<int> saved{0};
  s.Server.OnAfterCacheSaved = [&](TPxDNTreeNode&) { ++saved; };
  std::mutex codeLock;
  std::string lastCode;
  s.Server.OnAfterQuery = [&](const TPxSocketHandle&, TDNSHeader&, TPxBytes&, std::string& code,
                              const TPxBytes&) {
    std::lock_guard lock(codeLock);
    lastCode = code;
  };

  PxTest::ProcessResult first;
  // Up to 50 tries with 100 ms between them. The same query may be sent several times, which is
  // why the number of cache saves is only checked to be at least 1.
  for (int i = 0; i < 50; ++i) {  // until dnsmasq is up
    first = s.Dig({"www.other.test", "A"});
    if (first.Out.find("192.0.2.44") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(first.Out.find("192.0.2.44"), std::string::npos) << first.Out;
  EXPECT_GE(saved, 1);
  dnsmasq.reset();  // the forwarder is gone: the answer now comes from the cache
  PxTest::ProcessResult second = s.Dig({"www.other.test", "A"});
  EXPECT_NE(second.Out.find("192.0.2.44"), std::string::npos) << second.Out;
  // The answer is another server's data and not a zone held here, so the authority bit must be
  // clear. This also tells it from an answer out of a loaded zone.
  EXPECT_EQ(second.Out.find(" aa"), std::string::npos) << second.Out;  // AA clear
  std::lock_guard lock(codeLock);
  // "COK" marks an answer from the cache, where one from a loaded zone gives "OK". With the
  // forwarder stopped, it shows which way the second answer came.
  EXPECT_EQ(lastCode, "COK");
}

TEST(DNSServerUDP, ForgedForwarderRepliesAreNotCached) {
  for (bool wrongID : {true, false}) {
    SCOPED_TRACE(wrongID ? "wrong id" : "other question");
    std::string address = ForwarderAddress();
    TForger forger(address, wrongID);
    ASSERT_TRUE(forger.Bound);
    TServerOnLoopback s;
    TStringList forwarders;
    forwarders.Add(address);
    s.Server.SetRootDNS_NET(forwarders);
    s.Server.SetCacheUnknowZone(true);
    // Four seconds instead of the helper's two, to give the server time to drop the forged reply
    // and finish its own wait before dig gives up.
    PxTest::ProcessResult r = s.Dig({"+time=4", "www.other.test", "A"});
    EXPECT_EQ(r.Out.find("6.6.6.6"), std::string::npos) << r.Out;
    // The whole cache must be empty, not just free of the name asked for: in the second mode the
    // forged record belongs to evil.test.
    EXPECT_EQ(s.Server.Cached_Tree().Count(), 0);
  }
}

// The example server: a zone file it cannot read, or one that holds no zone, is an error
// before anything is served; a zone file it can read is served.
TEST(DNSServerExample, ServesOnlyAZoneItCouldRead) {
  const std::string program = std::string(PRAXO_BINARY_DIR) + "/examples/dnsserver";
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("empty.zone"), "");
  PxTest::WriteFile(dir.File("example.zone"), cZone);
  PxTest::WriteFile(dir.File("ttl.zone"), std::string("$TTL 3600\n") + cZone);
  // The third row names a directory, which gives the same error as an empty file. The fourth is
  // the good zone with a $TTL line put before it, and its message must carry the file name, the
  // line and the reason.
  struct {
    std::string File;
    const char* Error;
  } refused[] = {{dir.File("missing.zone"), "cannot read"},
                 {dir.File("empty.zone"), "holds no zone"},
                 {dir.Path(), "holds no zone"},
                 {dir.File("ttl.zone"), "ttl.zone: the zone text is not valid: line 1: $TTL is not supported"}};
  for (const auto& c : refused) {
    // The program is run to its end and its output read afterwards, so with --serve it has to exit
    // by itself. Its standard output starts with the port number when it serves, and is empty when
    // it refuses.
    PxTest::ProcessResult run = PxTest::RunProcess({program, c.File, "--serve"});
    EXPECT_EQ(run.ExitCode, 1) << c.File;
    EXPECT_NE(run.Err.find(c.Error), std::string::npos) << c.File << ": " << run.Err;
    EXPECT_EQ(run.Out, "") << c.File;  // no port: nothing served
  }
  PxTest::ProcessResult served = PxTest::RunProcess({program, dir.File("example.zone"), "--serve"});
  EXPECT_EQ(served.ExitCode, 0) << served.Err;
  EXPECT_GT(std::stoi(served.Out), 0);
}

// ---- requests the server does not serve, and the size of what it sends

TEST(DNSServerUDP, OtherOpcodesGetNotImpAndNewerEDNSGetsBadVers) {
  TServerOnLoopback s;
  // Every operation but a standard query: NOTIMP, nothing answered, the opcode kept.
  PxTest::ProcessResult r = PxTest::RunPython(R"PY(
import socket, struct, sys, dns.message
port = int(sys.argv[1])
query = bytearray(dns.message.make_query('www.example.com.', 'A').to_wire())
for opcode in (1, 2, 3, 4, 5, 6, 15):
    q = bytearray(query)
    q[2] = (q[2] & 0x87) | (opcode << 3)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2)
    s.sendto(bytes(q), ('127.0.0.1', port))
    try:
        reply = s.recv(4096)
        an, ns, ar = struct.unpack('>HHH', reply[6:12])
        print(opcode, 'rcode', reply[3] & 15, 'opcode', (reply[2] >> 3) & 15, 'records', an + ns + ar)
    except socket.timeout:
        print(opcode, 'none')
)PY",
                                              {std::to_string(s.Port())});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The script changes just the four opcode bits: 0x87 keeps the rest of that byte, and opcode 5
  // goes in as 5 << 3 = 0x28. RCode 4 is NOTIMP. For opcode 5 the expected line is "5 rcode 4
  // opcode 5 records 0".
  for (int opcode : {1, 2, 3, 4, 5, 6, 15})
    EXPECT_NE(r.Out.find(std::to_string(opcode) + " rcode 4 opcode " + std::to_string(opcode) + " records 0"),
              std::string::npos)
        << opcode << "\n" << r.Out;

  // nsupdate is told its update was refused, and nothing was added.
  PxTest::ProcessResult update = PxTest::RunProcess(
      {"nsupdate", "-t", "3"},
      "server 127.0.0.1 " + std::to_string(s.Port()) +
          "\nzone example.com\nupdate add new.example.com 300 A 192.0.2.1\nsend\n");
  EXPECT_NE(update.ExitCode, 0) << update.Out << update.Err;
  EXPECT_NE((update.Out + update.Err).find("NOTIMP"), std::string::npos) << update.Out << update.Err;
  // The name is still unknown, so the update was not carried out behind the refusal.
  EXPECT_NE(s.Dig({"new.example.com", "A"}).Out.find("status: NXDOMAIN"), std::string::npos);

  // An EDNS version above 0: BADVERS, with our OPT saying version 0 (RFC 6891 6.1.3); dig then
  // asks again with version 0 and is answered.
  std::string port = std::to_string(s.Port());
  // kdig prints the BADVERS reply as it came, which lets the test look at the version in it and
  // check that no address was sent along.
  PxTest::ProcessResult v = PxTest::RunProcess({"kdig", "@127.0.0.1", "-p", port, "+edns=1", "www.example.com", "A"});
  EXPECT_NE(v.Out.find("status: BADVERS"), std::string::npos) << v.Out << v.Err;
  EXPECT_NE(v.Out.find("Version: 0;"), std::string::npos) << v.Out;
  EXPECT_EQ(v.Out.find("10.0.0.1"), std::string::npos) << v.Out;
  v = PxTest::RunProcess({"dig", "@127.0.0.1", "-p", port, "+edns=1", "www.example.com", "A"});
  EXPECT_NE(v.Out.find("BADVERS, retrying with EDNS version 0"), std::string::npos) << v.Out;
  EXPECT_NE(v.Out.find("10.0.0.1"), std::string::npos) << v.Out;
}

TEST(DNSServerUDP, RepliesCompressNames) {
  // 40 addresses for one name: written out whole they take 1,284 bytes, beyond what a client
  // offering 1,232 takes; with the owner as a pointer to the question they fit in about 700.
  std::string zone = "$ORIGIN example.com.\n@ IN SOA ns1 hostmaster 1 3600 600 86400 300\n"
                     "@ IN NS ns1\n@ IN MX 10 mail\nns1 IN A 192.0.2.53\nmail IN A 192.0.2.25\n";
  // With compression each record takes 16 bytes: 2 for the pointer, 10 of fixed fields and 4 of
  // address. With 12 of header, 22 of question and 11 for an OPT record the 40 come to 685, below
  // the limit of 750 checked further down.
  for (int i = 1; i <= 40; ++i) zone += "many IN A 10.1.0." + std::to_string(i) + "\n";
  TServerOnLoopback s(zone);
  std::string port = std::to_string(s.Port());
  PxTest::ProcessResult r = PxTest::RunProcess(
      {"dig", "@127.0.0.1", "-p", port, "+bufsize=1232", "+ignore", "many.example.com", "A"});
  EXPECT_EQ(r.Out.find(" tc"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("ANSWER: 40"), std::string::npos) << r.Out;
  std::size_t size = r.Out.find("MSG SIZE  rcvd: ");
  ASSERT_NE(size, std::string::npos) << r.Out;
  // The searched text has 16 characters, so the number starts right behind it; std::stoi stops at
  // the end of the digits.
  EXPECT_LT(std::stoi(r.Out.substr(size + 16)), 750) << r.Out;
  // Names in the data are compressed too, and read back right by other parsers.
  PxTest::ProcessResult k = PxTest::RunProcess({"kdig", "@127.0.0.1", "-p", port, "example.com", "MX"});
  EXPECT_NE(k.Out.find("10 mail.example.com."), std::string::npos) << k.Out;
  EXPECT_NE(k.Out.find("192.0.2.25"), std::string::npos) << k.Out;
  EXPECT_EQ(k.Err.find("warning"), std::string::npos) << k.Err;
  // The SOA carries two names in its data, so drill has to expand both and still find the five
  // numbers in the right place after them.
  PxTest::ProcessResult d = PxTest::RunProcess({"drill", "-p", port, "example.com", "@127.0.0.1", "SOA"});
  EXPECT_NE(d.Out.find("ns1.example.com. hostmaster.example.com. 1 3600 600 86400 300"), std::string::npos)
      << d.Out;
}

namespace {

// A forwarder of the test's own, on port 53 of its address over UDP and TCP: full.* gets three
// addresses; cut.* gets one of three with TC set over UDP and all three over TCP; cutonly.* the
// same over UDP, while over TCP the connection is closed unanswered; big.* gets 60 TXT records
// (about 2 KiB) whatever the client offered. A truncated reply must never be cached.
const char* cHostileForwarder = R"PY(
import socket, struct, sys, threading, dns.message, dns.rrset, dns.flags
address = sys.argv[1]
def answer(wire, over_tcp):
    q = dns.message.from_wire(wire)
    name = q.question[0].name
    text = str(name).lower()
    r = dns.message.make_response(q)
    r.flags |= dns.flags.RA
    if text.startswith('big.'):
        r.answer.append(dns.rrset.from_text(name, 300, 'IN', 'TXT', *['"text number %d of many"' % i for i in range(60)]))
    else:
        if text.startswith('cutonly.') and over_tcp:
            return None
        whole = over_tcp or text.startswith('full.')
        addresses = ['192.0.2.%d' % i for i in (1, 2, 3)][:3 if whole else 1]
        r.answer.append(dns.rrset.from_text(name, 300, 'IN', 'A', *addresses))
        if not whole:
            r.flags |= dns.flags.TC
    return r.to_wire(max_size=65535)
def udp(s):
    while True:
        data, peer = s.recvfrom(4096)
        reply = answer(data, False)
        if reply: s.sendto(reply, peer)
def tcp(s):
    while True:
        c, _ = s.accept()
        try:
            c.settimeout(2)
            length = struct.unpack('>H', c.recv(2))[0]
            data = b''
            while len(data) < length: data += c.recv(length - len(data))
            reply = answer(data, True)
            if reply: c.sendall(struct.pack('>H', len(reply)) + reply)
        except Exception:
            pass
        c.close()
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind((address, 53))
t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); t.bind((address, 53)); t.listen(16)
threading.Thread(target=udp, args=(u,), daemon=True).start()
threading.Thread(target=tcp, args=(t,), daemon=True).start()
print('ready', flush=True)
threading.Event().wait()  # until the test stops it
)PY";

}  // namespace

TEST(DNSServerUDP, ForwardedRepliesTruncatedSizedAndCachedWithTheTimeLeft) {
  std::string address = ForwarderAddress();
  auto forwarder = std::make_unique<PxTest::BackgroundProcess>(
      std::vector<std::string>{PxTest::Python, "-c", cHostileForwarder, address});
  // The script prints this line after both sockets are bound and the TCP one is listening, so no
  // retry loop is needed. A script that could not bind port 53 ends the test here.
  ASSERT_EQ(forwarder->ReadLine(), "ready");
  TServerOnLoopback s;
  TStringList forwarders;
  forwarders.Add(address);
  s.Server.SetRootDNS_NET(forwarders);
  s.Server.SetCacheUnknowZone(true);
  auto addresses = [](const std::string& out) {
    int count = 0;
    for (const char* a : {"192.0.2.1\n", "192.0.2.2\n", "192.0.2.3\n"}) count += out.find(a) != std::string::npos;
    return count;
  };
  struct {
    const char* Name;
    int Addresses;  // what the client sees
    const char* Status;
  } cases[] = {
      {"full.other.test", 3, "NOERROR"},
      {"cut.other.test", 3, "NOERROR"},     // asked again over TCP
      {"cutonly.other.test", 0, "NOTIMP"},  // no whole answer to be had
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // With +ignore dig does not turn to TCP itself when a reply is truncated. Three addresses for
    // cut.other.test therefore prove that the server asked the forwarder again. For
    // cutonly.other.test it must not pass on the one address it did get.
    PxTest::ProcessResult r = s.Dig({"+ignore", c.Name, "A"});
    EXPECT_EQ(addresses(r.Out), c.Addresses) << r.Out;
    EXPECT_NE(r.Out.find(std::string("status: ") + c.Status), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find(" tc"), std::string::npos) << r.Out;
  }
  // A forwarded reply too long for the client: cut to 512 bytes, or the size it offered, TC set.
  for (const char* size : {"+noedns", "+bufsize=1000"}) {
    SCOPED_TRACE(size);
    // The 60 TXT records are about 2 KiB, more than either client takes. Without EDNS the limit is
    // 512 bytes, and with it the 1000 offered.
    PxTest::ProcessResult r = s.Dig({"+ignore", size, "big.other.test", "TXT"});
    EXPECT_NE(r.Out.find(" tc"), std::string::npos) << r.Out;
    std::size_t at = r.Out.find("MSG SIZE  rcvd: ");
    ASSERT_NE(at, std::string::npos) << r.Out;
    EXPECT_LE(std::stoi(r.Out.substr(at + 16)), std::string(size) == "+noedns" ? 512 : 1000) << r.Out;
  }

  // The forwarder gone, the cache answers with the time the records have left, and it holds
  // nothing of a truncated reply.
  forwarder.reset();
  // A little over two seconds, so that at least two whole seconds are gone from the TTL of 300 the
  // forwarder gave.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (const char* name : {"full.other.test", "cut.other.test"}) {
    SCOPED_TRACE(name);
    PxTest::ProcessResult r = s.Dig({"+ignore", name, "A"});
    EXPECT_EQ(addresses(r.Out), 3) << r.Out;
    std::size_t at = r.Out.find("\n" + std::string(name) + ".\t");
    ASSERT_NE(at, std::string::npos) << r.Out;
    // Skips the line break, the name, its final dot and the first tab, which is the name's length
    // plus 3. std::stoi passes over further tabs and reads the TTL.
    int ttl = std::stoi(r.Out.substr(at + std::strlen(name) + 3));
    // At most 300 - 2 = 298, so a cache that repeated the original TTL would fail. The lower bound
    // of 290 leaves a slow machine some seconds and still catches a TTL that is far off.
    EXPECT_LE(ttl, 298) << r.Out;
    EXPECT_GE(ttl, 290) << r.Out;
  }
  // Had the single address from the truncated reply been cached, this would now answer NOERROR
  // with an incomplete set.
  EXPECT_NE(s.Dig({"+ignore", "cutonly.other.test", "A"}).Out.find("status: NOTIMP"), std::string::npos);
}
