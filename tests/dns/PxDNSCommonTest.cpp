// The DNS message layer: header bits, wire names, addresses, IPv6 texts, texts, zone records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocols/dns/PxDNSCommon.h"
#include "Protocols/dns/PxDNSResolver.h"
#include "rtl/PxDateTime.h"

using namespace Praxo;
using namespace Praxo::PxDNSCommon;

namespace {

// Takes ints so that byte lists need no casts at the call. Each value is narrowed to 8 bits, so an
// entry has to lie in 0..255 to arrive unchanged.
TPxBytes B(std::initializer_list<int> values) {
  TPxBytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Copies the characters alone, with neither a length byte nor a terminator, so a wire label is
// built as B({4}) followed by S("mail").
TPxBytes S(std::string_view text) { return TPxBytes(text.begin(), text.end()); }

TPxBytes Cat(std::initializer_list<TPxBytes> parts) {
  TPxBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(DNSHeader, FlagSettersTouchOnlyTheirBits) {
  TDNSHeader h;
  EXPECT_LE(h.ID(), 65534);
  EXPECT_EQ(h.BitCode(), 0);
  // These bits belong to none of the fields below. Setting them first means that a setter which
  // rewrites the whole word shows up in the comparisons.
  h.SetBitCode(0x0070);  // the reserved bits 4-6
  struct {
    void (TDNSHeader::*Set)(std::uint16_t);
    std::uint16_t (TDNSHeader::*Get)() const;
    // Value is often wider than its field. A multi-bit field keeps the low bits (18 is binary
    // 10010, so four bits store 2; 0x1F3 stores 3), while a one-bit flag stores 1 for a nonzero
    // value: 2 gives 1 for TC.
    std::uint16_t Value, Stored, Mask;
  } cases[] = {
      {&TDNSHeader::SetQr, &TDNSHeader::GetQr, 7, 1, 0x8000},
      {&TDNSHeader::SetOpCode, &TDNSHeader::GetOpCode, 18, 2, 0x7800},
      {&TDNSHeader::SetAA, &TDNSHeader::GetAA, 1, 1, 0x0400},
      {&TDNSHeader::SetTC, &TDNSHeader::GetTC, 2, 1, 0x0200},
      {&TDNSHeader::SetRD, &TDNSHeader::GetRD, 1, 1, 0x0100},
      {&TDNSHeader::SetRA, &TDNSHeader::GetRA, 1, 1, 0x0080},
      {&TDNSHeader::SetRCode, &TDNSHeader::GetRCode, 0x1F3, 3, 0x000F},
  };
  for (const auto& c : cases) {
    // The same header runs through all rows, so each row starts from what the previous one left
    // and has to put its own field back to 0.
    std::uint16_t before = h.BitCode();
    (h.*c.Set)(c.Value);
    EXPECT_EQ((h.*c.Get)(), c.Stored);
    EXPECT_EQ(h.BitCode() & ~c.Mask, before & ~c.Mask) << "other bits changed";
    (h.*c.Set)(0);
    EXPECT_EQ((h.*c.Get)(), 0);
  }
  // With every field zeroed again, only the bits set at the start may remain.
  EXPECT_EQ(h.BitCode(), 0x0070);
}

TEST(DNSHeader, WireFormAndShortParse) {
  TDNSHeader h;
  h.SetID(0x1234);
  h.SetQr(1);
  h.SetRCode(3);
  h.SetQDCount(1);
  h.SetANCount(2);
  h.SetNSCount(3);
  h.SetARCount(0x0104);
  TPxBytes wire = h.GenerateBinaryHeader();
  // Each 16-bit field goes out high byte first. QR (0x8000) and response code 3 share one word,
  // 0x8003, and 0x0104 ends the header as 1, 4.
  EXPECT_EQ(wire, B({0x12, 0x34, 0x80, 0x03, 0, 1, 0, 2, 0, 3, 1, 4}));

  TDNSHeader other;
  other.SetID(7);
  // Eleven bytes are one short of the fixed 12-byte header. The parse reports -1 and must leave
  // the object as it was, which the unchanged ID 7 shows.
  EXPECT_EQ(other.ParseQuery(TPxBytes(wire.begin(), wire.begin() + 11)), -1);
  EXPECT_EQ(other.ID(), 7);
  EXPECT_EQ(other.ParseQuery(wire), 0);
  // Generating the bytes again compares all six header words at once.
  EXPECT_EQ(other.GenerateBinaryHeader(), wire);
}

TEST(DNSNames, WritingForms) {
  // A length byte stands before each label and a zero byte ends the name: 5 + 8 + 4 + 1 = 18
  // bytes. A final dot in the text changes nothing.
  TPxBytes mail = Cat({B({4}), S("mail"), B({7}), S("example"), B({3}), S("com"), B({0})});
  EXPECT_EQ(DomainNameToDNSStr("mail.example.com"), mail);
  EXPECT_EQ(DomainNameToDNSStr("mail.example.com."), mail);
  EXPECT_EQ(mail.size(), 18u);
  // Empty text gives no bytes at all, not even the terminator; the root name has to be asked for
  // as ".".
  EXPECT_TRUE(DomainNameToDNSStr("").empty());
  EXPECT_EQ(DomainNameToDNSStr("."), B({0}));
  // 63 is the longest label: one length byte, 63 characters and the closing zero make 65.
  EXPECT_EQ(DomainNameToDNSStr(std::string(63, 'a')).size(), 65u);
}

TEST(DNSNames, WritingRefusesWhatTheWireCannotHold) {
  std::string label63(63, 'a');
  // Built to hit the limit exactly: three labels take 64 bytes each, the last takes 62, and the
  // closing zero brings the sum to 255. One more character makes 256, which the loop below expects
  // to be refused.
  std::string name255 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  EXPECT_EQ(DomainNameToDNSStr(name255).size(), 255u);
  // The cases are a label of 64, an empty label in the middle, one at the start, nothing but dots,
  // and a name one byte too long.
  for (const std::string& name :
       {std::string(64, 'a') + ".com", std::string("a..b"), std::string(".a"), std::string(".."),
        name255 + "c"}) {
    EXPECT_THROW(DomainNameToDNSStr(name), EPxDNSInvalidName) << name;
  }
  // Callers of lookups catch it as a resolver error.
  EXPECT_THROW(DomainNameToDNSStr("a..b"), EPxDnsResolverError);
}

TEST(DNSNames, ReadingPointersAndBounds) {
  // A header-sized prefix, then mail.example.com at 12, then a pointer to it at 30.
  TPxBytes m(12, 0);
  // The name fills offsets 12 to 29, so the pointer lands at 30 and the stray 0xFF at 32.
  TPxBytes name = DomainNameToDNSStr("mail.example.com");
  m.insert(m.end(), name.begin(), name.end());
  std::size_t pointerAt = m.size();
  // Two set top bits mark a pointer and the other 14 bits are an offset from the start of the
  // message, here 12.
  m.push_back(0xC0);
  m.push_back(12);
  m.push_back(0xFF);  // something after the name

  std::size_t p = 12;
  EXPECT_EQ(PxDNSResolver::DNSStrToDomain(m, p), "mail.example.com");
  EXPECT_EQ(p, pointerAt);
  p = pointerAt;
  EXPECT_EQ(PxDNSResolver::DNSStrToDomain(m, p), "mail.example.com");
  // Following a pointer must not drag the position along: it ends just behind the two pointer
  // bytes, where the next field starts, and not at the end of the target.
  EXPECT_EQ(p, pointerAt + 2);

  // A label then a pointer: "www" + pointer to 17 (example.com).
  TPxBytes m2 = m;
  std::size_t at = m2.size();
  // Offset 17 is 12 plus the five bytes of the "mail" label, so the pointer enters the earlier
  // name at "example".
  for (int v : {3, int('w'), int('w'), int('w'), 0xC0, 17}) m2.push_back(static_cast<std::uint8_t>(v));
  m2.push_back(0);
  p = at;
  EXPECT_EQ(PxDNSResolver::DNSStrToDomain(m2, p), "www.example.com");
  // One length byte, three letters and two pointer bytes make 6; the zero appended after them is
  // not part of the name.
  EXPECT_EQ(p, at + 6);

  // A label length of 64..191 is an ordinary length.
  TPxBytes big(12, 0);
  // 100 is 0x64, whose top two bits are 01, so it is not a pointer. The reader takes such a label
  // although the writer refuses more than 63 characters.
  big.push_back(100);
  big.insert(big.end(), 100, 'x');
  big.push_back(0);
  p = 12;
  EXPECT_EQ(PxDNSResolver::DNSStrToDomain(big, p), std::string(100, 'x'));

  // The root name.
  TPxBytes root = {0, 1};
  p = 0;
  EXPECT_EQ(PxDNSResolver::DNSStrToDomain(root, p), "");
  // The root name still uses up its zero byte; the 1 behind it stays unread.
  EXPECT_EQ(p, 1u);
}

TEST(DNSNames, CharacterStrings) {
  // Three strings in a row: "abc" at 0, an empty one at 4, and at 5 one that declares five bytes
  // while the message holds a single one.
  TPxBytes m = {3, 'a', 'b', 'c', 0, 5, 'x'};
  std::size_t p = 0;
  EXPECT_EQ(PxDNSResolver::NextDNSLabel(m, p), "abc");
  EXPECT_EQ(p, 4u);
  EXPECT_EQ(PxDNSResolver::NextDNSLabel(m, p), "");
  EXPECT_EQ(p, 5u);
  EXPECT_EQ(PxDNSResolver::NextDNSLabel(m, p), "x");  // cut: what the message holds
  // 5 + 1 + 5 = 11, which is past the 7 bytes of the message, so a caller has to compare the
  // position with the size before using it as an index.
  EXPECT_EQ(p, 11u);                                 // moved by the declared length
  // A start beyond the end gives an empty string and leaves the position alone.
  EXPECT_EQ(PxDNSResolver::NextDNSLabel(m, p), "");
  EXPECT_EQ(p, 11u);
  // One length byte can count to 255, so 300 characters are cut to 255 and the result has 256
  // bytes.
  EXPECT_EQ(NormalStrToDNSStr(std::string(300, 'q')).size(), 256u);
  EXPECT_EQ(NormalStrToDNSStr("hi"), B({2, 'h', 'i'}));
}

TEST(DNSAddresses, IPv4AndIPv6Data) {
  EXPECT_EQ(IPAddrToDNSStr("10.0.0.1"), B({10, 0, 0, 1}));
  EXPECT_EQ(IPAddrToDNSStr("192.168.1.255"), B({192, 168, 1, 255}));
  // Text that is no dotted IPv4 address raises nothing: the result is the eight characters "Error
  // IP" in place of four address bytes.
  for (const char* bad : {"mail.example.com", "1.2.3.256", "", "::1"})
    EXPECT_EQ(IPAddrToDNSStr(bad), S("Error IP")) << bad;
  EXPECT_EQ(IPv6AAAAToDNSStr("2001:db8::1"),
            B({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(DNSAddresses, IPv6Texts) {
  // The check is looser and stricter than the usual notation: "1:2" passes with two groups and no
  // "::", while a dotted IPv4 tail is refused.
  struct {
    const char* Text;
    bool Valid;
  } validity[] = {{"::1", true},         {"fe80::1", true},        {"1:2", true},
                  {"2001:db8::", true},  {"::", true},             {"1:2:3:4:5:6:7:8", true},
                  {"1::2::3", false},    {"12345::1", false},      {"::ffff:1.2.3.4", false},
                  {"", false},           {"1:2:3:4:5:6:7:8:9", false}, {"g::1", false}};
  for (const auto& c : validity) EXPECT_EQ(IsValidIPv6(c.Text), c.Valid) << c.Text;

  EXPECT_EQ(ConvertToCanonical6IP("::1"), "0000:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(ConvertToCanonical6IP("fe80::a:1"), "fe80:0000:0000:0000:0000:0000:000a:0001");
  // Here "::" is filled up with 0000 groups but the last group stays as written, "1" and not
  // "0001", unlike the canonical form above.
  EXPECT_EQ(ConvertToValidv6IP("fe80::1"), "fe80:0000:0000:0000:0000:0000:0000:1");
}

TEST(DNSTexts, ErrorsCodesAndReplacing) {
  EXPECT_EQ(GetRCodeStr(0), "RCode NO Error");
  EXPECT_EQ(GetRCodeStr(3), "DNS Server Reports Query Name Error");
  EXPECT_EQ(GetRCodeStr(5), "DNS Server Reports Query Refused Error");
  EXPECT_EQ(GetRCodeStr(9), "Server Returned Unknown Error");
  EXPECT_EQ(GetErrorStr(4, 77), "Invalid Header Id 77");
  EXPECT_EQ(GetErrorStr(5, 29), "Received Packet is too small. Less than 12 bytes. 29");
  // A code without a text of its own is repeated in the message together with the id.
  EXPECT_EQ(GetErrorStr(7, 3), "Unknown Error 7, Id 3");
  EXPECT_EQ(ReplaceSpecString("aXbXc", "X", "YY", true), "aYYbYYc");
  EXPECT_EQ(ReplaceSpecString("aXbXc", "X", "YY", false), "aYYbXc");
  EXPECT_EQ(ReplaceSpecString("aaa", "a", "aa", true), "aaaaaa");  // no rescanning
  EXPECT_EQ(ReplaceSpecString("abc", "x", "y", true), "abc");
  EXPECT_TRUE(IsBig5('\xA4', '\x40'));
  EXPECT_FALSE(IsBig5('\x41', '\x40'));
}

// ---- zone records

TEST(DNSZoneRecords, WireFormsOfEveryClass) {
  const std::string full = "example.com.";
  auto wire = [&](TPxTextModeResourceRecord& r) { return r.BinQueryRecord(full); };
  // Builds the expected start of a record: owner name, type, class 1 (IN), a four-byte TTL and a
  // two-byte data length, high bytes first. A TTL of 300 becomes 0, 0, 1, 44.
  auto header = [](std::string_view owner, int type, int ttl, std::size_t rdlength) {
    TPxBytes out = DomainNameToDNSStr(owner);
    for (int v : {type >> 8, type & 0xFF, 0, 1, (ttl >> 24) & 0xFF, (ttl >> 16) & 0xFF,
                  (ttl >> 8) & 0xFF, ttl & 0xFF, int(rdlength >> 8), int(rdlength & 0xFF)})
      out.push_back(static_cast<std::uint8_t>(v));
    return out;
  };

  TPxRR_A a;
  a.SetRRName("www");
  a.SetTTL(300);
  a.SetAddress("192.0.2.7");
  // An owner without a final dot is relative, so "www" is completed with the zone name before it
  // is written.
  EXPECT_EQ(wire(a), Cat({header("www.example.com.", 1, 300, 4), B({192, 0, 2, 7})}));

  TPxRR_A badA;
  badA.SetRRName("host");
  badA.SetAddress("not.an.address");
  // The error text of the address conversion ends up as record data, hence the length 8; the TTL
  // was not set and is 0.
  EXPECT_EQ(wire(badA), Cat({header("host.example.com.", 1, 0, 8), S("Error IP")}));

  TPxRR_MX mx;
  mx.SetRRName("example.com.");
  mx.SetPreference("10");
  mx.SetExchange("mail");
  // The exchange is completed to mail.example.com., so the data is 2 bytes of preference plus an
  // 18-byte name.
  EXPECT_EQ(wire(mx), Cat({header("example.com.", 15, 0, 2 + 18), B({0, 10}),
                           DomainNameToDNSStr("mail.example.com.")}));

  TPxRR_NS ns;
  ns.SetRRName("sub");
  ns.SetNSDName("ns1");  // written as stored: only MX qualifies its data
  EXPECT_EQ(wire(ns), Cat({header("sub.example.com.", 2, 0, 5), DomainNameToDNSStr("ns1")}));

  TPxRR_SOA soa;
  soa.SetRRName("example.com.");
  soa.SetMName("ns1.example.com.");
  soa.SetRName("hostmaster.example.com.");
  // The largest 32-bit value, which a conversion through a signed 32-bit integer could not hold.
  // It must come out as four 0xFF bytes.
  soa.SetSerial("4294967295");
  soa.SetRefresh("3600");
  soa.SetRetry("600");
  soa.SetExpire("86400");
  soa.SetMinimum("60");
  TPxBytes soaData = Cat({DomainNameToDNSStr("ns1.example.com."),
                          DomainNameToDNSStr("hostmaster.example.com."),
                          B({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x0E, 0x10, 0, 0, 0x02, 0x58, 0, 1, 0x51,
                             0x80, 0, 0, 0, 60})});
  EXPECT_EQ(wire(soa), Cat({header("example.com.", 6, 0, soaData.size()), soaData}));

  TPxRR_TXT txt;
  txt.SetRRName("t");
  txt.SetTXT(std::string(300, 'x'));
  TPxBytes txtWire = wire(txt);
  // Between name and data lie 10 fixed bytes. The wire form keeps 255 characters plus their length
  // byte, while the text line below still has all 300.
  EXPECT_EQ(txtWire.size(), DomainNameToDNSStr("t.example.com.").size() + 10 + 256);
  EXPECT_NE(txt.TextRecord(full).find(std::string(300, 'x')), std::string::npos);

  TPxRR_HINFO hinfo;
  hinfo.SetRRName("h");
  hinfo.SetCPU("x86");
  hinfo.SetOS("Linux");
  EXPECT_EQ(wire(hinfo), Cat({header("h.example.com.", 13, 0, 10), B({3}), S("x86"), B({5}),
                              S("Linux")}));

  TPxRR_AAAA aaaa;
  aaaa.SetRRName("v6");
  aaaa.SetAddress("2001:db8::1");
  EXPECT_EQ(wire(aaaa), Cat({header("v6.example.com.", 28, 0, 16), IPv6AAAAToDNSStr("2001:db8::1")}));

  TPxRR_MINFO minfo;
  minfo.SetRRName("m");
  minfo.SetResponsible_Mail("r.example.com.");
  minfo.SetErrorHandle_Mail("e.example.com.");
  EXPECT_EQ(wire(minfo), Cat({header("m.example.com.", 14, 0, 30), DomainNameToDNSStr("r.example.com."),
                              DomainNameToDNSStr("e.example.com.")}));

  TPxRR_WKS wks;
  TPxRR_Error none;
  // These two classes have no wire form and give an empty result, not a record with empty data.
  EXPECT_TRUE(wire(wks).empty());
  EXPECT_TRUE(wire(none).empty());
  EXPECT_EQ(wks.TextRecord(full), "");
}

TEST(DNSZoneRecords, StoredWireFormUntilCleared) {
  TPxRR_CName cname;
  cname.SetRRName("alias");
  cname.SetCName("target.example.com.");
  TPxBytes first = cname.BinQueryRecord("example.com.");
  // The first call stores its bytes and later calls return them even for another zone name, so the
  // record has to be cleared before it is written for a different zone.
  EXPECT_EQ(cname.BinQueryRecord("other.org."), first);
  cname.ClearAnswer();
  EXPECT_NE(cname.BinQueryRecord("other.org."), first);
}

TEST(DNSZoneRecords, TextLinesAndNames) {
  const std::string full = "example.com.";
  TPxRR_MX mx;
  mx.SetRRName("example.com");
  mx.SetPreference("10");
  mx.SetExchange("mail");
  // An owner equal to the zone name, with or without the final dot, is shown as "@". The text form
  // leaves "mail" as stored, unlike the wire form.
  EXPECT_EQ(mx.TextRecord(full), "@\tIN\tMX\t10 mail\r\n");

  TPxRR_SOA soa;
  soa.SetRRName("example.com.");
  soa.SetMName("ns1");
  soa.SetRName("hm");
  soa.SetSerial("1");
  soa.SetRefresh("2");
  soa.SetRetry("3");
  soa.SetExpire("4");
  soa.SetMinimum("5");
  EXPECT_EQ(soa.TextRecord(full), "@\tIN\tSOA\tns1 hm 1 2 3 4 5\r\n");

  TPxRR_HINFO hinfo;
  hinfo.SetRRName("pc");
  hinfo.SetCPU("x86");
  hinfo.SetOS("Linux");
  EXPECT_EQ(hinfo.TextRecord(full), "pc.example.com.\tIN\tHINFO\t\"x86\" \"Linux\"\r\n");

  TPxRR_PTR ptr;
  ptr.SetRRName("7.2.0.192.in-addr.arpa.");
  ptr.SetPTRDName("host.example.com.");
  EXPECT_EQ(ptr.TextRecord(full), "7.2.0.192.in-addr.arpa.\tIN\tPTR\thost.example.com.\r\n");

  // A final dot marks a name as complete and the suffix is ignored; otherwise the two are joined
  // with a dot.
  EXPECT_EQ(TPxTextModeResourceRecord::FormatQName("a.b.", "x."), "a.b.");
  EXPECT_EQ(TPxTextModeResourceRecord::FormatQName("a", "x."), "a.x.");
  TPxRR_A a;
  a.SetRRName("www");
  EXPECT_TRUE(a.ifAddFullName(full));
  EXPECT_FALSE(a.ifAddFullName(full, "www.example.com"));
  EXPECT_FALSE(a.ifAddFullName(full, "www."));
}

TEST(DNSZoneRecords, DataLinesTTLAndList) {
  TPxRR_MX mx;
  EXPECT_EQ(mx.TypeCode(), 15);
  // A new record carries its type's name as owner until SetRRName is called.
  EXPECT_EQ(mx.RRName(), "MX");
  EXPECT_EQ(mx.TTL(), 0);
  // Within the second the record was made (or the one before, at a boundary).
  auto isAbout = [](const std::string& text, TDateTime moment) {
    // A TDateTime counts days, so 1.0 / 86400 is one second. Both texts are tried because the
    // clock can tick between making the record and this comparison.
    return text == DateTimeToStr(moment) || text == DateTimeToStr(moment - 1.0 / 86400);
  };
  EXPECT_TRUE(isAbout(mx.TimeOut(), Now())) << mx.TimeOut();
  mx.SetTTL(3600);
  // Setting the TTL moves the expiry time along: 3600 seconds are 3600.0 / 86400 of a day.
  EXPECT_TRUE(isAbout(mx.TimeOut(), Now() + 3600.0 / 86400)) << mx.TimeOut();
  mx.SetPreference("5");
  // The setter keeps its value as a named line, which can also be read under the key PREF.
  EXPECT_EQ(mx.GetValue("PREF"), "5");
  EXPECT_EQ(mx.ItemCount(), 1);
  mx.SetPreference("");  // an empty value removes the line
  EXPECT_EQ(mx.ItemCount(), 0);

  TPxTextModeRRs list;
  list.Add(std::make_shared<TPxRR_A>());
  list.ItemNames().Add("www");
  // Replaces the record at index 0, so the count stays 1 and only the type code changes from A to
  // AAAA (28).
  list.SetItem(0, std::make_shared<TPxRR_AAAA>());
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetItem(0)->TypeCode(), 28);
}
