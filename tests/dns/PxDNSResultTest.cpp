// Result records read from replies built by dnspython, and malformed replies that must end in
// bounded time with the resolver's error.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "Protocols/dns/PxDNSResolver.h"
#include "PxTestProcess.h"

using namespace Praxo;

namespace {

// Turns two hex digits at a time into one byte, so "c00c" gives the bytes 0xC0 and 0x0C. The bound
// i + 1 < size leaves out a last odd digit, and an empty string gives no bytes. std::stoi throws
// when a pair does not start with a hex digit, which would fail the test that called it.
TPxBytes FromHex(const std::string& hex) {
  TPxBytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Runs a fixture program that prints "name hex" lines; gives them by name.
std::map<std::string, TPxBytes> Fixtures(const std::string& program) {
  // The exit code is checked with EXPECT because gtest's ASSERT macros need a function that
  // returns void. A failed program therefore still yields a map, perhaps an empty one, and the
  // tests that depend on particular names check for them before parsing.
  PxTest::ProcessResult r = PxTest::RunPython(program);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::map<std::string, TPxBytes> out;
  // Extraction splits on blanks and line ends alike, so a fixture name must hold no blank and its
  // hex must not be empty, or the next name would be taken as its value. A name printed twice
  // keeps the later bytes.
  std::istringstream lines(r.Out);
  std::string name, hex;
  while (lines >> name >> hex) out[name] = FromHex(hex);
  return out;
}

// The order of the add calls fixes the indexes the tests use. The answer section holds two MX
// records at 0 and 1 and twelve more at 2 to 13, the authority NS is 14, and the additional A and
// AAAA are 15 and 16. The query is made with EDNS, so the response carries an OPT record too, at
// 17. Adding a record in the middle shifts the indexes after it. Types given as TYPE14, TYPE11 and
// TYPE99 have their RDATA written as raw hex.
const char* cAnswerFixture = R"PY(
import dns.message, dns.rdata, dns.name, dns.rdataclass, dns.rdatatype
q = dns.message.make_query('example.com.', 'MX', use_edns=0)
r = dns.message.make_response(q)
def add(section, owner, ttl, rdtype, *texts):
    rs = r.find_rrset(section, dns.name.from_text(owner), dns.rdataclass.IN,
                      dns.rdatatype.from_text(rdtype), create=True)
    for t in texts:
        rs.add(dns.rdata.from_text('IN', rdtype, t), ttl)
add(r.answer, 'example.com.', 300, 'MX', '10 mail.example.com.', '20 backup.example.com.')
add(r.answer, '_sip._tcp.example.com.', 60, 'SRV', '1 2 5060 sip.example.com.')
add(r.answer, 'sip.example.com.', 60, 'SRV', '3 4 5061 other.example.com.')
add(r.answer, 'txt.example.com.', 60, 'TXT', '"a" "" "b"')
add(r.answer, 'example.com.', 60, 'TYPE99', r'\# 3 024142')
add(r.answer, 'naptr.example.com.', 60, 'NAPTR', '100 10 "u" "E2U+sip" "!^.*$!sip:info@example.com!" .')
add(r.answer, 'pc.example.com.', 60, 'HINFO', '"x86" "Linux"')
add(r.answer, 'example.com.', 60, 'SOA', 'ns1.example.com. hostmaster.example.com. 2024010101 3600 600 86400 60')
add(r.answer, '7.2.0.192.in-addr.arpa.', 60, 'PTR', 'host.example.com.')
add(r.answer, 'alias.example.com.', 60, 'CNAME', 'mail.example.com.')
add(r.answer, 'sub.example.com.', 60, 'DNAME', 'other.example.net.')
mi = dns.name.from_text('r.example.com.').to_wire() + dns.name.from_text('e.example.com.').to_wire()
add(r.answer, 'mb.example.com.', 60, 'TYPE14', r'\# %d %s' % (len(mi), mi.hex()))
add(r.answer, 'wks.example.com.', 60, 'TYPE11', r'\# 16 c0000209 06 0000004000000000000080')
add(r.authority, 'example.com.', 60, 'NS', 'ns1.example.com.')
add(r.additional, 'mail.example.com.', 60, 'A', '192.0.2.25')
add(r.additional, 'mail.example.com.', 60, 'AAAA', '2001:db8::25')
print('answers', r.to_wire().hex())
)PY";

}  // namespace

TEST(DNSResultRecords, EveryTypeFromARealReply) {
  auto fixtures = Fixtures(cAnswerFixture);
  ASSERT_TRUE(fixtures.count("answers"));
  TPxDNSResolver resolver;
  // No query was sent through this resolver, so there is no ID of its own to compare the reply
  // with. This call parses the bytes without that comparison, whereas FillResult would check it.
  resolver.FillResultWithOutCheckId(fixtures["answers"]);
  TQueryResult& result = resolver.QueryResult();
  EXPECT_EQ(result.DomainName(), "example.com");
  EXPECT_EQ(result.QueryType(), 15);
  EXPECT_EQ(result.QueryClass(), 1);
  // The 18 records are 14 answers, 1 authority record and 3 additional ones with the OPT among
  // them. The test stops here on another count, since the fixed indexes below would then reach the
  // wrong record.
  ASSERT_EQ(result.Count(), 18);

  // The two MX records (dnspython writes an RRset in no fixed order).
  std::map<int, std::string> exchanges;
  // Keying the exchanges by preference makes the check independent of which MX came first. If both
  // records were read with the same preference, the map would hold one entry and the comparison
  // below would fail.
  for (int i : {0, 1}) {
    auto* mx = dynamic_cast<TMXRecord*>(result.Items(i));
    ASSERT_TRUE(mx);
    EXPECT_EQ(mx->TTL(), 300u);
    EXPECT_EQ(mx->Section(), TResultSection::rsAnswer);
    exchanges[mx->Preference()] = mx->ExchangeServer();
  }
  EXPECT_EQ(exchanges, (std::map<int, std::string>{{10, "mail.example.com"},
                                                   {20, "backup.example.com"}}));

  // An SRV owner is taken apart: "_sip._tcp.example.com" gives the service "sip" and the protocol
  // "tcp" without their underscores, and the name "example.com". The full owner stays readable in
  // OriginalName.
  auto* srv = dynamic_cast<TSRVRecord*>(result.Items(2));
  ASSERT_TRUE(srv);
  EXPECT_EQ(srv->Service(), "sip");
  EXPECT_EQ(srv->Protocol(), "tcp");
  EXPECT_EQ(srv->Name(), "example.com");
  EXPECT_EQ(srv->OriginalName(), "_sip._tcp.example.com");
  EXPECT_EQ(srv->Priority(), 1);
  EXPECT_EQ(srv->Weight(), 2);
  EXPECT_EQ(srv->Port(), 5060);
  EXPECT_EQ(srv->Target(), "sip.example.com");
  // The owner "sip.example.com" has no underscore labels, so nothing may be split off: its first
  // label must stay in Name and not turn up as a service.
  auto* plainSrv = dynamic_cast<TSRVRecord*>(result.Items(3));
  ASSERT_TRUE(plainSrv);
  EXPECT_EQ(plainSrv->Name(), "sip.example.com");
  EXPECT_EQ(plainSrv->Service(), "");
  EXPECT_EQ(plainSrv->Protocol(), "");

  // The RDATA holds three strings, "a", an empty one and "b". The empty one is dropped from the
  // list, so "b" is at index 1 and not 2.
  auto* txt = dynamic_cast<TTextRecord*>(result.Items(4));
  ASSERT_TRUE(txt);
  ASSERT_EQ(txt->Text().Count(), 2);
  EXPECT_EQ(txt->Text()[0], "a");
  EXPECT_EQ(txt->Text()[1], "b");

  // A type without a class of its own becomes a plain TResultRecord. Its RecType reads qtA, so
  // code that must tell it from an address record has to look at TypeCode, which keeps the 99 from
  // the wire. The RDATA is handed over raw, here the three bytes 02 41 42.
  TResultRecord* unknown = result.Items(5);
  EXPECT_EQ(unknown->ClassName(), "TResultRecord");
  EXPECT_EQ(unknown->RecType(), TQueryRecordTypes::qtA);
  EXPECT_EQ(unknown->TypeCode(), 99);
  EXPECT_EQ(unknown->RData(), (TPxBytes{2, 'A', 'B'}));

  auto* naptr = dynamic_cast<TNAPTRRecord*>(result.Items(6));
  ASSERT_TRUE(naptr);
  EXPECT_EQ(naptr->Order(), 100);
  EXPECT_EQ(naptr->Preference(), 10);
  EXPECT_EQ(naptr->Flags(), "u");
  EXPECT_EQ(naptr->Service(), "E2U+sip");
  EXPECT_EQ(naptr->RegExp(), "!^.*$!sip:info@example.com!");
  // The replacement was written as ".", the root name, which reads back as an empty string because
  // names are given without their final dot.
  EXPECT_EQ(naptr->Replacement(), "");

  auto* hinfo = dynamic_cast<THINFORecord*>(result.Items(7));
  ASSERT_TRUE(hinfo);
  EXPECT_EQ(hinfo->CPU(), "x86");
  EXPECT_EQ(hinfo->OS(), "Linux");
  EXPECT_EQ(hinfo->Text().Count(), 2);

  auto* soa = dynamic_cast<TSOARecord*>(result.Items(8));
  ASSERT_TRUE(soa);
  EXPECT_EQ(soa->Primary(), "ns1.example.com");
  EXPECT_EQ(soa->ResponsiblePerson(), "hostmaster.example.com");
  EXPECT_EQ(soa->Serial(), 2024010101u);
  EXPECT_EQ(soa->Refresh(), 3600u);
  EXPECT_EQ(soa->Retry(), 600u);
  EXPECT_EQ(soa->Expire(), 86400u);
  EXPECT_EQ(soa->MinimumTTL(), 60u);

  auto* ptr = dynamic_cast<TPTRRecord*>(result.Items(9));
  ASSERT_TRUE(ptr);
  EXPECT_EQ(ptr->HostName(), "host.example.com");
  // A CNAME answer is a name record, not the alias class.
  EXPECT_EQ(result.Items(10)->ClassName(), "TNAMERecord");
  EXPECT_EQ(dynamic_cast<TNAMERecord*>(result.Items(10))->HostName(), "mail.example.com");
  EXPECT_EQ(dynamic_cast<TDNAMERecord*>(result.Items(11))->HostName(), "other.example.net");
  // The fixture writes the two names back to back and uncompressed, so the second can be read
  // right only if reading the first leaves the position just after its closing zero byte.
  auto* minfo = dynamic_cast<TMINFORecord*>(result.Items(12));
  ASSERT_TRUE(minfo);
  EXPECT_EQ(minfo->ResponsiblePersonMailbox(), "r.example.com");
  EXPECT_EQ(minfo->ErrorMailbox(), "e.example.com");
  // The RDATA is 16 bytes: 4 of address, 1 of protocol and 11 of port bitmap. Ports count from the
  // highest bit of each byte, so port 25 is in byte 25 / 8 = 3 at bit 25 % 8 = 1, which is 0x80 >>
  // 1 = 0x40.
  auto* wks = dynamic_cast<TWKSRecord*>(result.Items(13));
  ASSERT_TRUE(wks);
  EXPECT_EQ(wks->IPAddress(), "192.0.2.9");
  EXPECT_EQ(wks->Protocol(), 6);
  EXPECT_EQ(wks->ByteCount(), 11);  // ports up to 80 need 11 bitmap bytes
  EXPECT_EQ(wks->GetABit(3), 0x40);  // port 25

  EXPECT_EQ(result.Items(14)->Section(), TResultSection::rsNameServer);
  EXPECT_EQ(dynamic_cast<TNSRecord*>(result.Items(14))->HostName(), "ns1.example.com");
  auto* a = dynamic_cast<TARecord*>(result.Items(15));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->IPAddress(), "192.0.2.25");
  EXPECT_EQ(a->Section(), TResultSection::rsAdditional);
  auto* aaaa = dynamic_cast<TAAAARecord*>(result.Items(16));
  ASSERT_TRUE(aaaa);
  EXPECT_EQ(aaaa->Address(), "2001:db8::25");
  // The OPT record of the additional section is a plain record of type 41.
  EXPECT_EQ(result.Items(17)->TypeCode(), 41);
}

TEST(DNSResultRecords, CopiesAndFilters) {
  auto fixtures = Fixtures(cAnswerFixture);
  TPxDNSResolver resolver;
  resolver.FillResultWithOutCheckId(fixtures["answers"]);
  TQueryResult copy;
  copy.Assign(resolver.QueryResult());
  ASSERT_EQ(copy.Count(), resolver.QueryResult().Count());
  // The cast succeeds only if Assign copied the record as its own class. A copy made as the base
  // class would lose the SOA fields.
  auto* soa = dynamic_cast<TSOARecord*>(copy.Items(8));
  ASSERT_TRUE(soa);
  EXPECT_EQ(soa->Serial(), 2024010101u);
  EXPECT_EQ(dynamic_cast<TTextRecord*>(copy.Items(4))->Text().Count(), 2);
  EXPECT_EQ(copy.DomainName(), "");  // the question is not copied

  TQueryResult answers;
  answers.Assign(copy);
  // The filter removes records from this list in place, which is why it runs on a second copy: the
  // one it came from is filtered by class afterwards and still needs its other records. Of the 18,
  // the 14 answers remain, in their old order, so an MX is still first.
  answers.FilterBySection(TResultSection::rsAnswer);
  EXPECT_EQ(answers.Count(), 14);
  for (int i = 0; i < answers.Count(); ++i)
    EXPECT_EQ(answers.Items(i)->Section(), TResultSection::rsAnswer);
  EXPECT_EQ(answers.Items(0)->TypeCode(), 15);

  copy.FilterByClass<TMXRecord>();
  ASSERT_EQ(copy.Count(), 2);
  // The sum 10 + 20 = 30 holds whichever of the two MX records comes first.
  EXPECT_EQ(dynamic_cast<TMXRecord*>(copy.Items(0))->Preference() +
                dynamic_cast<TMXRecord*>(copy.Items(1))->Preference(),
            30);
  copy.FilterByClass<TNAMERecord>();  // descendants count too: none of them is left here
  EXPECT_EQ(copy.Count(), 0);
}

TEST(DNSResultRecords, CutRDataKeepsTheRecordAndTheDeclaredLength) {
  // Header with two answers: an AAAA of RDLENGTH 4, then an A record.
  TPxBytes m = {0, 1, 0x81, 0x80, 0, 0, 0, 2, 0, 0, 0, 0};
  // In wire form this name takes 12 bytes: a length byte and "v6", a length byte and "example",
  // and the closing zero. The header before it states no question, so the first record starts at
  // offset 12.
  TPxBytes name = PxDNSCommon::DomainNameToDNSStr("v6.example");
  m.insert(m.end(), name.begin(), name.end());
  for (int v : {0, 28, 0, 1, 0, 0, 0, 60, 0, 4, 1, 2, 3, 4}) m.push_back(std::uint8_t(v));
  // The owner C0 0C is a pointer to offset 12, the owner of the AAAA record. The A record
  // therefore checks two things: that reading resumed at the right place, and that compression
  // works against the whole message.
  for (int v : {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 1}) m.push_back(std::uint8_t(v));
  TQueryResult result;
  // Add reads one record at p and moves p past it. The position starts behind the 12 header bytes
  // and is handed on from one call to the next.
  std::size_t p = 12;
  auto* aaaa = dynamic_cast<TAAAARecord*>(result.Add(m, p));
  ASSERT_TRUE(aaaa);
  EXPECT_EQ(aaaa->Address(), "");
  EXPECT_EQ(aaaa->RDataLength(), 4);
  // The position moves by the declared RDLENGTH of 4 and not by the 16 bytes an AAAA address
  // needs: 12 + 12 of name + 10 of fixed fields + 4 = 38. Moving by 16 would skip most of the next
  // record.
  EXPECT_EQ(p, 12 + name.size() + 14);
  auto* a = dynamic_cast<TARecord*>(result.Add(m, p));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->IPAddress(), "192.0.2.1");
  EXPECT_EQ(a->Name(), "v6.example");

  // An MX whose declared RDATA ends inside its name: the name is not read from what follows.
  TPxBytes mx = {0, 1, 0x81, 0x80, 0, 0, 0, 1, 0, 0, 0, 0};
  mx.insert(mx.end(), name.begin(), name.end());
  // The RDLENGTH of 4 covers the preference 0, 10, a label length of 4 and the letter 'm'. The
  // bytes "ail" and a zero that follow would complete the label "mail", so a reader bounded only
  // by the message end would give a name here instead of the empty string.
  for (int v : {0, 15, 0, 1, 0, 0, 0, 60, 0, 4, 0, 10, 4, int('m')}) mx.push_back(std::uint8_t(v));
  for (int v : {int('a'), int('i'), int('l'), 0}) mx.push_back(std::uint8_t(v));
  TQueryResult cut;
  p = 12;
  auto* mxRecord = dynamic_cast<TMXRecord*>(cut.Add(mx, p));
  ASSERT_TRUE(mxRecord);
  EXPECT_EQ(mxRecord->Preference(), 10);
  EXPECT_EQ(mxRecord->ExchangeServer(), "");
  EXPECT_EQ(p, 12 + name.size() + 14);
}

// ---- malformed replies

namespace {

// The question takes 17 bytes after the 12 of header, so qend is 29 and the first answer starts
// there. The header flags mark a response, and tc adds the truncation bit. In forward_pointer the
// target, 29 + 16 = 45, is the start of the second answer, whose owner is valid, so only the
// direction of the jump is wrong. The good reply has 61 bytes; cutting 10 leaves the second answer
// its owner, type and class and no whole TTL.
const char* cMalformedFixture = R"PY(
import struct, dns.message, dns.name
def header(an, tc=False, qd=1):
    return struct.pack('>HHHHHH', 0x1234, 0x8180 | (0x0200 if tc else 0), qd, an, 0, 0)
question = dns.name.from_text('example.com.').to_wire() + struct.pack('>HH', 1, 1)
def a(owner, ip=b'\xc0\x00\x02\x01'):
    return owner + struct.pack('>HHIH', 1, 1, 60, 4) + ip
good = header(2) + question + a(b'\xc0\x0c') + a(b'\xc0\x0c', b'\xc0\x00\x02\x02')
qend = 12 + len(question)
out = {}
out['good'] = good
# The owner of the first answer points at itself.
out['self_pointer'] = header(1) + question + a(struct.pack('>H', 0xC000 | qend))
# A label followed by a pointer back to that label: a cycle of earlier offsets.
out['pointer_cycle'] = header(1) + question + a(b'\x01a' + struct.pack('>H', 0xC000 | qend))
# The owner points after itself.
out['forward_pointer'] = header(2) + question + a(struct.pack('>H', 0xC000 | (qend + 16))) + a(b'\xc0\x0c')
# A label longer than the rest of the message.
out['label_past_end'] = header(1) + question + b'\x3fabc'
# A name of 305 octets.
long = b''.join(b'\x3c' + b'x' * 60 for _ in range(5)) + b'\x00'
out['name_300'] = header(1) + question + a(long)
# The second answer cut inside its fixed fields, with TC clear and set.
cut = len(good) - 10
out['cut_fixed'] = good[:cut]
out['cut_fixed_tc'] = header(2, tc=True) + good[12:cut]
# The question cut.
out['cut_question'] = header(1) + question[:5]
# A pointer chain of 200 jumps, each to an earlier pointer, kept in the RDATA of a record of
# unknown type; the owner of the next record enters it at its end.
chain = b''
base = qend + 2 + 10
for i in range(200):
    chain += struct.pack('>H', 0xC000 | (base + 2 * (i - 1))) if i else b'\xc0\x0c'
holder = b'\xc0\x0c' + struct.pack('>HHIH', 0xFF00, 1, 60, len(chain)) + chain
out['long_chain'] = header(2) + question + holder + a(struct.pack('>H', 0xC000 | (base + 2 * 199)))
for k, v in out.items():
    print(k, v.hex())
)PY";

}  // namespace

TEST(DNSMalformedReplies, EndInBoundedTimeWithTheStatedError) {
  auto fixtures = Fixtures(cMalformedFixture);
  // The table below has a row for each of the 10 fixtures, so one added to the Python program
  // without a row stops the test here.
  ASSERT_EQ(fixtures.size(), 10u);
  const std::string invalidSize = "Invalid Packet Size 3";
  struct {
    const char* Name;
    const char* Error;  // nullptr: parses
    // The count expected even when parsing fails: records completed before the broken one stay in
    // the result. In long_chain the holder record is kept and the one whose owner enters the chain
    // is not.
    int Records;
  } cases[] = {
      {"good", nullptr, 2},
      {"self_pointer", "Invalid Packet Size 3", 0},
      {"pointer_cycle", "Invalid Packet Size 3", 0},
      {"forward_pointer", "Invalid Packet Size 3", 0},
      {"label_past_end", "Invalid Packet Size 3", 0},
      {"name_300", "Invalid Packet Size 3", 0},
      {"cut_fixed", "Invalid Packet Size 3", 1},
      {"cut_fixed_tc", nullptr, 1},
      {"cut_question", "Invalid Packet Size 3", 0},
      {"long_chain", "Invalid Packet Size 3", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(fixtures.count(c.Name));
    // Each case gets a new resolver, so records left by one cannot count towards the next.
    TPxDNSResolver resolver;
    auto started = std::chrono::steady_clock::now();
    if (c.Error) {
      try {
        resolver.FillResultWithOutCheckId(fixtures[c.Name]);
        ADD_FAILURE() << "no error";
      } catch (const EPxDnsResolverError& e) {
        // The message is compared whole, so all the broken replies must give the same text
        // wherever the parser gave up. The cut reply with TC set raises nothing: truncation was
        // announced, and the whole record before the cut is kept.
        EXPECT_EQ(e.Message(), c.Error);
      }
    } else {
      EXPECT_NO_THROW(resolver.FillResultWithOutCheckId(fixtures[c.Name]));
    }
    EXPECT_EQ(resolver.QueryResult().Count(), c.Records);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  }
}

TEST(DNSMalformedReplies, NameReaderRefusals) {
  auto fixtures = Fixtures(cMalformedFixture);
  // The reader itself: each broken owner raises EPxNotEnoughData at its offset.
  for (const char* name : {"self_pointer", "pointer_cycle", "forward_pointer", "name_300"}) {
    SCOPED_TRACE(name);
    const TPxBytes& m = fixtures[name];
    // The question name takes 13 bytes (1 + 7 + 1 + 3 + 1) and its type and class 4, which puts
    // the first answer's owner at offset 29.
    std::size_t p = 12 + 13 + 4;  // after the question example.com A IN
    EXPECT_THROW(PxDNSResolver::DNSStrToDomain(m, p), EPxNotEnoughData);
  }
}
