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
  EXPECT_EQ(node->RRs().ItemNames()[1], "host");
  EXPECT_EQ(node->IndexOfName("HOST"), 0);
  EXPECT_EQ(node->IndexOfName("example.com."), 2);

  // Result records: SRV files nothing.
  TPxDNSResolver parser;
  TPxBytes m = {0, 1, 0x81, 0x80, 0, 0, 0, 1, 0, 0, 0, 0};
  TPxBytes owner = PxDNSCommon::DomainNameToDNSStr("_sip._tcp.example.org");
  m.insert(m.end(), owner.begin(), owner.end());
  for (int v : {0, 33, 0, 1, 0, 0, 0, 60, 0, 7, 0, 1, 0, 2, 0, 3, 0}) m.push_back(std::uint8_t(v));
  parser.FillResultWithOutCheckId(m);
  server.UpdateTree(server.Cached_Tree(), *parser.QueryResult().Items(0));
  EXPECT_EQ(server.Cached_Tree().Count(), 0);

  EXPECT_THROW(node->SaveToFile("/nonexistent/never-written"), EPxNotImplemented);
}

TEST(DNSZoneText, LoadingAndRefusals) {
  TPxDNS_UDPServer server;
  ASSERT_TRUE(server.LoadZoneStrings(ZoneLines(cZone), "zone.txt", server.Handed_Tree()));
  EXPECT_EQ(server.Handed_DomainList().IndexOf("example.com."), 0);
  TPxDNTreeNode* apex = server.SearchTree(server.Handed_Tree(), "example.com.", 6);
  ASSERT_TRUE(apex);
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
  auto* mx = dynamic_cast<TPxRR_MX*>(apex->RRs().Items(apex->IndexOfName("example.com.") + 2));
  ASSERT_TRUE(mx);
  EXPECT_EQ(mx->Exchange(), "mail.example.com.");
  auto* txt = dynamic_cast<TPxRR_TXT*>(apex->RRs().Items(apex->IndexOfName("txt")));
  ASSERT_TRUE(txt);
  EXPECT_EQ(txt->TXT(), "hello world");
  auto* hinfo = dynamic_cast<TPxRR_HINFO*>(apex->RRs().Items(apex->IndexOfName("pc")));
  ASSERT_TRUE(hinfo);
  EXPECT_EQ(hinfo->CPU(), "x86 64");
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
  for (const auto& c : refused) {
    TPxDNS_UDPServer other;
    EXPECT_FALSE(other.LoadZoneStrings(ZoneLines(c.Text), "z", other.Handed_Tree())) << c.Name;
    EXPECT_EQ(other.Handed_Tree().Count(), 0) << c.Name;
  }
  TPxDNS_UDPServer include;
  EXPECT_TRUE(include.LoadZoneStrings(
      ZoneLines("$ORIGIN example.com.\n@ IN SOA ns1 hm 1 2 3 4 5\n$INCLUDE /etc/passwd\n"), "z",
      include.Handed_Tree()));
}

TEST(DNSLookups, AnswersNegativesWildcardsAndGlue) {
  TPxDNS_UDPServer server;
  ASSERT_TRUE(server.LoadZoneStrings(ZoneLines(cZone), "zone.txt", server.Handed_Tree()));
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
  EXPECT_EQ(a.ANCount, 3);
  EXPECT_EQ(ask("alias.example.com.", 1, a), "OK");
  EXPECT_EQ(a.ANCount, 4);  // the CNAME and the three addresses it leads to
  EXPECT_EQ(ask("anything.wild.example.com.", 1, a), "OK");
  EXPECT_EQ(a.ANCount, 1);
  TPxBytes owner = PxDNSCommon::DomainNameToDNSStr("anything.wild.example.com.");
  EXPECT_TRUE(std::equal(owner.begin(), owner.end(), a.Answer.begin()));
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
  TServerOnLoopback() {
    EXPECT_TRUE(Server.LoadZoneStrings(ZoneLines(cZone), "zone.txt", Server.Handed_Tree()));
    TPxSocketHandle& binding = Server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    Server.SetDefaultPort(0);
    Server.SetWorkerCount(4);
    Server.SetActive(true);
  }
  ~TServerOnLoopback() { Server.SetActive(false); }
  std::uint16_t Port() { return Server.Bindings()[0].Port(); }

  PxTest::ProcessResult Dig(std::vector<std::string> args) {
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
  for (std::string line : {"qr_set none", "short none"})
    EXPECT_NE(r.Out.find(line), std::string::npos) << r.Out;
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

  PxTest::ProcessResult v = s.Dig({"version.bind", "TXT", "CH"});
  EXPECT_NE(v.Out.find("\"praxo test\""), std::string::npos) << v.Out;
  s.Server.SetofferDNSVersion(false);
  v = s.Dig({"version.bind", "TXT", "CH"});
  EXPECT_NE(v.Out.find("status: NOTIMP"), std::string::npos) << v.Out;

  // Events: a change in OnAfterQuery is sent, one in OnAfterSendBack is not.
  s.Server.OnAfterQuery = [](const TPxSocketHandle&, TDNSHeader&, TPxBytes& reply, std::string&,
                             const TPxBytes&) { reply[3] = std::uint8_t((reply[3] & 0xF0) | 5); };
  s.Server.OnAfterSendBack = [](const TPxSocketHandle&, TDNSHeader&, TPxBytes& reply,
                                std::string&, const TPxBytes&) { reply[3] = 2; };
  EXPECT_NE(s.Dig({"www.example.com", "A"}).Out.find("status: REFUSED"), std::string::npos);
}

TEST(DNSServerUDP, ABurstFromManyClientsIsAnsweredEach) {
  // Datagrams that wait together are read and answered together: each reply must still go to
  // its own client with its own ID and answer. Then the server stops and starts again.
  TServerOnLoopback s;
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
    server.sin_port = htons(s.Port());
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < cClients; ++i) {
      resolvers[i].SetQueryType(TQueryRecordTypes::qtA);
      resolvers[i].CreateQuery(names[i % 4].first, nullptr);
      int fd = socket(AF_INET, SOCK_DGRAM, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
      sockets.push_back(fd);
    }
    for (int i = 0; i < cClients; ++i)
      send(sockets[i], resolvers[i].InternalQuery().data(), resolvers[i].InternalQuery().size(), 0);
    int answered = 0;
    for (int i = 0; i < cClients; ++i) {
      pollfd pfd{sockets[i], POLLIN, 0};
      if (poll(&pfd, 1, 2000) == 1) {
        TPxBytes reply(4096);
        ssize_t n = recv(sockets[i], reply.data(), reply.size(), 0);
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
    Bound = bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    FThread = std::thread([this] { Run(); });
  }
  ~TForger() {
    FStop = true;
    FThread.join();
    close(FSocket);
  }
  bool Bound = false;

 private:
  void Run() {
    while (!FStop) {
      pollfd pfd{FSocket, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) continue;
      TPxBytes q(512);
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      ssize_t n = recvfrom(FSocket, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&peer), &len);
      if (n < 12) continue;
      q.resize(std::size_t(n));
      TPxBytes reply = {q[0], q[1], 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
      if (FWrongID) reply[1] ^= 0x5A;
      TPxBytes name = PxDNSCommon::DomainNameToDNSStr(FWrongID ? "www.other.test" : "evil.test");
      reply.insert(reply.end(), name.begin(), name.end());
      for (int v : {0, 1, 0, 1, 0xC0, 12, 0, 1, 0, 1, 0, 0, 1, 0, 0, 4, 6, 6, 6, 6})
        reply.push_back(std::uint8_t(v));
      sendto(FSocket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
    }
  }
  bool FWrongID;
  int FSocket = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace

TEST(DNSServerUDP, ForwardedAnswersAreCached) {
  std::string address = ForwarderAddress();
  PxTest::TempDir dir;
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
  EXPECT_EQ(second.Out.find(" aa"), std::string::npos) << second.Out;  // AA clear
  std::lock_guard lock(codeLock);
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
    PxTest::ProcessResult r = s.Dig({"+time=4", "www.other.test", "A"});
    EXPECT_EQ(r.Out.find("6.6.6.6"), std::string::npos) << r.Out;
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
  struct {
    std::string File;
    const char* Error;
  } refused[] = {{dir.File("missing.zone"), "cannot read"},
                 {dir.File("empty.zone"), "holds no zone"},
                 {dir.Path(), "holds no zone"}};
  for (const auto& c : refused) {
    PxTest::ProcessResult run = PxTest::RunProcess({program, c.File, "--serve"});
    EXPECT_EQ(run.ExitCode, 1) << c.File;
    EXPECT_NE(run.Err.find(c.Error), std::string::npos) << c.File << ": " << run.Err;
    EXPECT_EQ(run.Out, "") << c.File;  // no port: nothing served
  }
  PxTest::ProcessResult served = PxTest::RunProcess({program, dir.File("example.zone"), "--serve"});
  EXPECT_EQ(served.ExitCode, 0) << served.Err;
  EXPECT_GT(std::stoi(served.Out), 0);
}
