#include "Protocols/dns/PxDNSServerUDP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "rtl/PxConvert.h"
#include "rtl/PxRandom.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxException.h"

namespace Praxo {

using PxDNSCommonDetail::AppendUInt16;
using PxDNSCommonDetail::AppendUInt32;
using namespace PxDNSServerDetail;

thread_local bool TPxDNS_UDPServer::FOnReader = false;

// ---------------------------------------------------------------------------------------------
// TPxDNS_UDPServer: settings and trees

TPxDNS_UDPServer::TPxDNS_UDPServer()
    : FCachedTree(std::make_unique<TPxDNTreeNode>()), FHandedTree(std::make_unique<TPxDNTreeNode>()) {
  SetDefaultPort(53);
  SetThreadedEvent(true);
  FCachedTree->SetAutoSortChild(true);
  FCachedTree->SetCLabel(".");
  FHandedTree->SetAutoSortChild(true);
  FHandedTree->SetCLabel(".");
}

TPxDNS_UDPServer::~TPxDNS_UDPServer() {
  SetActive(false);
  if (FStopEvent >= 0) ::close(FStopEvent);
}

void TPxDNS_UDPServer::SetRootDNS_NET(const TStrings& lines) {
  FRootDNS_NET.Assign(lines);
}

void TPxDNS_UDPServer::SetHanded_DomainList(const TStrings& lines) {
  std::unique_lock lock(FHandedLock);
  FHanded_DomainList.Assign(lines);
}

bool TPxDNS_UDPServer::IsHandedZoneApex(std::string_view lowerName) const {
  return FHanded_DomainList.IndexOf(lowerName) >= 0;
}

bool TPxDNS_UDPServer::IsHanded(std::string_view name) const {
  // Compared without the final dots and without regard to case, allocating nothing: this runs
  // for every query.
  auto bare = [](std::string_view text) {
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
  };
  std::string_view n = bare(name);
  for (const std::string& entry : FHanded_DomainList) {
    std::string_view apex = bare(entry);
    if (n.size() < apex.size() || !TextIsSame(n.substr(n.size() - apex.size()), apex)) continue;
    if (n.size() == apex.size() || n[n.size() - apex.size() - 1] == '.') return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The decision, forwarding and the cache

std::string TPxDNS_UDPServer::CompleteQuery(TDNSHeader& header, std::string_view name,
                                            const TPxBytes& query, TPxDNSAnswer& answer,
                                            TPxBytes& relayed, std::uint16_t type,
                                            std::uint16_t qclass) {
  answer = TPxDNSAnswer();
  if (qclass == 3) {
    if (!FOfferDNSVersion || Lower(name) != "version.bind.") return "NA";
    TPxBytes wire = PxDNSCommon::DomainNameToDNSStr("version.bind.");
    AppendUInt16(wire, 16);
    AppendUInt16(wire, 3);
    AppendUInt32(wire, 86400);
    TPxBytes text = PxDNSCommon::NormalStrToDNSStr(FDNSVersion);
    AppendUInt16(wire, static_cast<std::uint32_t>(text.size()));
    wire.insert(wire.end(), text.begin(), text.end());
    answer.Answer = wire;
    answer.ANCount = 1;
    header.SetQr(1);
    header.SetAA(1);
    return "OK";
  }
  if (qclass != 1) return "NA";
  {
    std::shared_lock lock(FHandedLock);
    if (IsHanded(name)) {
      SearchInTree(*FHandedTree, header, name, type, answer, true, false, false, false, {}, 0);
      if (answer.ANCount == 0 && (type == 1 || type == 28)) {
        TPxDNSAnswer alias;
        SearchInTree(*FHandedTree, header, name, 5, alias, true, false, false, false, {}, 0);
        answer.Append(alias);
      }
      if (answer.ANCount > 0) return "OK";
      bool exists = NameExists(name);
      if (!exists) {
        // A wildcard stands for names that do not exist (RFC 4592).
        std::string source = "*." + WithoutFirstLabel(WithDot(name));
        TPxDNSAnswer wild;
        SearchInTree(*FHandedTree, header, source, type, wild, true, false, false, true, name, 0);
        if (wild.ANCount > 0) {
          answer.Append(wild);
          return "OK";
        }
        exists = NameExists(source);
      }
      // Negative answers carry the zone's SOA in the authority section (RFC 2308).
      answer = TPxDNSAnswer();
      answer.Authority = ZoneSOA(name);
      answer.NSCount = answer.Authority.empty() ? 0 : 1;
      header.SetAA(1);
      return exists ? "NODATA" : "NOTFOUND";
    }
  }
  {
    std::shared_lock lock(FCacheLock);
    SearchInTree(*FCachedTree, header, name, type, answer, true, true, false, false, {}, 0);
    if (answer.Empty() && (type == 1 || type == 28)) {
      TPxDNSAnswer alias;
      SearchInTree(*FCachedTree, header, name, 5, alias, true, true, false, false, {}, 0);
      answer.Append(alias);
    }
  }
  if (!answer.Empty()) return "COK";
  return ExternalSearch(query, relayed) ? "RC" : "NA";
}

bool TPxDNS_UDPServer::ExternalSearch(const TPxBytes& query, TPxBytes& relayed) {
  if (query.size() < 12) return false;
  if (FOnReader && FRootDNS_NET.Count() > 0) throw TNeedsWorker{};
  for (const std::string& forwarder : FRootDNS_NET) {
    // The query goes out under an ID of our own; the client's is put back into the reply.
    TPxBytes ours = query;
    auto id = static_cast<std::uint16_t>(PxCryptoRandomUInt32() % 65535);
    ours[0] = std::uint8_t(id >> 8);
    ours[1] = std::uint8_t(id);
    TPxDNSResolver resolver;
    resolver.SetHost(forwarder);
    resolver.SetWaitingTime(2000);
    resolver.SetInternalQuery(ours);
    bool answered = false;
    try {
      resolver.Resolve("");
      answered = true;
    } catch (const EPxDnsResolverError&) {
      // A checked reply with NXDOMAIN or without records is relayed as it is.
      const TPxBytes& reply = resolver.PlainTextResult();
      if (reply.size() >= 12 && ((reply[0] << 8) | reply[1]) == id && (reply[2] & 0x80)) {
        int rcode = reply[3] & 0x0F;
        int answers = (reply[6] << 8) | reply[7];
        answered = rcode == 3 || (rcode == 0 && answers == 0);
      }
    } catch (const std::exception&) {
      // the next forwarder is asked
    }
    TPxBytes reply = resolver.PlainTextResult();
    // The resolver asks again over TCP for a truncated reply (with its ID and question
    // checked); one still cut holds part of the answer at best (RFC 2181 9) and is not taken.
    if (reply.size() < 12 || (reply[2] & 0x02)) answered = false;
    if (!answered) continue;
    relayed = std::move(reply);
    relayed[0] = query[0];
    relayed[1] = query[1];
    return true;
  }
  return false;
}

void TPxDNS_UDPServer::SaveToCache(const TPxBytes& reply, std::string_view name,
                                   std::uint16_t type) {
  (void)type;
  // A truncated reply is never cached (RFC 2181 9): it may hold part of the answer only.
  if (reply.size() < 12 || (reply[2] & 0x02)) return;
  TPxDNSResolver resolver;
  try {
    resolver.FillResultWithOutCheckId(reply);
  } catch (const std::exception&) {
    return;
  }
  if (resolver.DNSHeader().ANCount() == 0) return;
  // Only the records of the question name and of the CNAME chain that starts there.
  std::vector<std::string> chain = {Lower(WithDot(name))};
  std::vector<const TResultRecord*> accepted;
  TQueryResult& result = resolver.QueryResult();
  for (int i = 0; i < result.Count(); ++i) {
    const TResultRecord* r = result.Items(i);
    if (r->Section() != TResultSection::rsAnswer || r->RecClass() != 1) continue;
    std::string owner = Lower(WithDot(r->Name()));
    if (std::find(chain.begin(), chain.end(), owner) == chain.end()) continue;
    accepted.push_back(r);
    if (auto* alias = dynamic_cast<const TNAMERecord*>(r); alias && r->TypeCode() == 5)
      chain.push_back(Lower(WithDot(alias->HostName())));
  }
  std::shared_lock handed(FHandedLock);
  std::unique_lock lock(FCacheLock);
  std::string now = NowText();
  for (const TResultRecord* r : accepted) {
    // Expired records of the same owner and type make way for the new one.
    std::vector<std::string> labels = Labels(r->Name());
    if (TPxDNTreeNode* node = SearchTree(*FCachedTree, r->Name(), r->TypeCode())) {
      std::string filing = labels.size() > 1 ? labels.front() : r->Name();
      for (int i = node->RRs().Count() - 1; i >= 0; --i) {
        TPxTextModeResourceRecord* old = node->RRs().Items(i);
        if (TextIsSame(node->RRs().ItemNames()[i], filing) && old->TypeCode() == r->TypeCode() &&
            old->TimeOut() < now)
          node->DeleteRecord(i);
      }
    }
    UpdateTree(*FCachedTree, *r);
  }
  while (FCacheOrder.size() > std::size_t(FCacheLimit)) {
    auto [weak, node] = FCacheOrder.front();
    FCacheOrder.pop_front();
    std::shared_ptr<TPxTextModeResourceRecord> record = weak.lock();
    if (!record) continue;
    int index = node->RRs().IndexOf(record.get());
    if (index >= 0) node->DeleteRecord(index);
  }
}

// ---------------------------------------------------------------------------------------------
// Query processing

namespace PxDNSServerDetail {

bool ReadQuestion(const TPxBytes& d, std::string& name, std::uint16_t& type, std::uint16_t& qclass,
                  std::size_t& end) {
  std::size_t p = 12;
  std::size_t octets = 1;
  name.clear();
  for (;;) {
    if (p >= d.size()) return false;
    std::size_t length = d[p];
    if (length == 0) break;
    octets += length + 1;
    if (length >= 64 || octets > 255 || p + 1 + length >= d.size()) return false;
    name.append(reinterpret_cast<const char*>(d.data() + p + 1), length);
    name += '.';
    p += 1 + length;
  }
  if (name.empty()) name.assign(1, '.');
  ++p;
  if (p + 4 > d.size()) return false;
  type = static_cast<std::uint16_t>((d[p] << 8) | d[p + 1]);
  qclass = static_cast<std::uint16_t>((d[p + 2] << 8) | d[p + 3]);
  end = p + 4;
  return true;
}

}  // namespace PxDNSServerDetail

namespace {

// The largest reply sent over UDP to a client that offered no more (RFC 1035 4.2.1).
constexpr std::size_t cMaxUDPReply = 512;
// The UDP payload size this server offers and accepts with EDNS.
constexpr std::size_t cEDNSPayload = 1232;
// RCODE 16 (BADVERS) is the extended code 1 in the OPT record, 0 in the header (RFC 6891 6.1.3).
constexpr std::uint8_t cExtendedBadVers = 1;

// Our OPT record (RFC 6891 6.1.2): root owner, the payload size we take, EDNS version 0.
TPxBytes OurOPT(std::uint8_t extendedRCode = 0) {
  return {0, 0, 41, std::uint8_t(cEDNSPayload >> 8), std::uint8_t(cEDNSPayload & 0xFF),
          extendedRCode, 0, 0, 0, 0, 0};
}

// The client's OPT record: the one additional record right after the question.
struct TClientEDNS {
  bool Present = false;
  std::size_t Payload = 0;
  std::uint8_t Version = 0;
};

TClientEDNS ClientEDNS(const TPxBytes& d, std::size_t questionEnd) {
  TClientEDNS edns;
  int ancount = (d[6] << 8) | d[7], nscount = (d[8] << 8) | d[9], arcount = (d[10] << 8) | d[11];
  if (ancount == 0 && nscount == 0 && arcount >= 1 && questionEnd + 11 <= d.size() &&
      d[questionEnd] == 0 && d[questionEnd + 1] == 0 && d[questionEnd + 2] == 41) {
    edns.Present = true;
    edns.Payload = (std::size_t(d[questionEnd + 3]) << 8) | d[questionEnd + 4];
    edns.Version = d[questionEnd + 6];
  }
  return edns;
}

// Writes names into a message with pointers to names written before (RFC 1035 4.1.4).
class TNameCompressor {
 public:
  explicit TNameCompressor(TPxBytes& out) : FOut(out) {}

  // Registers each label of the name written at the offset as a target.
  void Note(std::size_t at) {
    for (int guard = 0; guard < 128 && at < FOut.size(); ++guard) {
      std::uint8_t length = FOut[at];
      if (length == 0 || (length & 0xC0) != 0) return;
      Add(at);
      at += 1u + length;
    }
  }

  // Appends the name written out at src[p] (labels, no pointers), compressed; p moves past it.
  bool Write(const TPxBytes& src, std::size_t& p) {
    std::array<std::size_t, 128> starts{};
    std::size_t labels = 0;
    std::size_t q = p;
    for (;;) {
      if (q >= src.size()) return false;
      std::uint8_t length = src[q];
      if (length == 0) break;
      if ((length & 0xC0) != 0 || labels == starts.size() || q + 1 + length >= src.size()) return false;
      starts[labels++] = q;
      q += 1u + length;
    }
    std::size_t match = labels;
    std::size_t target = 0;
    for (std::size_t i = 0; i < labels && match == labels; ++i)
      for (std::size_t t = 0; t < FCount; ++t)
        if (Same(src, starts[i], FTargets[t])) {
          match = i;
          target = FTargets[t];
          break;
        }
    for (std::size_t i = 0; i < match; ++i) {
      Add(FOut.size());
      FOut.insert(FOut.end(), src.begin() + std::ptrdiff_t(starts[i]),
                  src.begin() + std::ptrdiff_t(starts[i] + 1 + src[starts[i]]));
    }
    if (match < labels) {
      FOut.push_back(std::uint8_t(0xC0 | (target >> 8)));
      FOut.push_back(std::uint8_t(target));
    } else {
      FOut.push_back(0);
    }
    p = q + 1;
    return true;
  }

  std::size_t Count() const { return FCount; }
  void Restore(std::size_t count) { FCount = count; }

 private:
  void Add(std::size_t at) {
    if (at < 0x3FFF && FCount < FTargets.size()) FTargets[FCount++] = static_cast<std::uint16_t>(at);
  }

  // Whether the name at src[p] (no pointers) equals the one at the offset of the message,
  // letters compared without regard to case.
  bool Same(const TPxBytes& src, std::size_t p, std::size_t at) const {
    for (int guard = 0; guard < 256; ++guard) {
      while ((FOut[at] & 0xC0) == 0xC0) at = (std::size_t(FOut[at] & 0x3F) << 8) | FOut[at + 1];
      std::uint8_t length = src[p];
      if (FOut[at] != length) return false;
      if (length == 0) return true;
      for (std::size_t i = 1; i <= length; ++i)
        if (AsciiLower(char(src[p + i])) != AsciiLower(char(FOut[at + i]))) return false;
      p += 1u + length;
      at += 1u + length;
    }
    return false;
  }

  TPxBytes& FOut;
  std::array<std::uint16_t, 128> FTargets{};
  std::size_t FCount = 0;
};

// How many names open the RDATA of a type whose names may be compressed (RFC 1035 3.3, RFC
// 3597 4), after how many octets: NS, MD, MF, CNAME, MB, MG, MR, PTR one; MINFO and SOA two; MX
// one after its preference.
bool CompressibleNames(std::uint16_t type, int& names, std::size_t& skip) {
  skip = 0;
  switch (type) {
    case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 12: names = 1; return true;
    case 6: case 14: names = 2; return true;
    case 15: names = 1; skip = 2; return true;
    default: return false;
  }
}

// Appends the records of a section (written out without pointers) to the message with their
// names compressed; false when one cannot be read (the caller then appends them as they are).
bool AppendCompressed(const TPxBytes& records, TNameCompressor& names, TPxBytes& out) {
  std::size_t p = 0;
  while (p < records.size()) {
    if (!names.Write(records, p) || p + 10 > records.size()) return false;
    std::uint16_t type = static_cast<std::uint16_t>((records[p] << 8) | records[p + 1]);
    std::size_t rdlength = (std::size_t(records[p + 8]) << 8) | records[p + 9];
    out.insert(out.end(), records.begin() + std::ptrdiff_t(p), records.begin() + std::ptrdiff_t(p + 10));
    p += 10;
    std::size_t end = p + rdlength;
    if (end > records.size()) return false;
    std::size_t rdataAt = out.size();
    std::size_t targets = names.Count();
    int count = 0;
    std::size_t skip = 0;
    bool compressed = false;
    if (CompressibleNames(type, count, skip) && p + skip <= end) {
      std::size_t q = p + skip;
      out.insert(out.end(), records.begin() + std::ptrdiff_t(p), records.begin() + std::ptrdiff_t(q));
      compressed = true;
      for (int i = 0; i < count && compressed; ++i) compressed = q < end && names.Write(records, q) && q <= end;
      if (compressed) out.insert(out.end(), records.begin() + std::ptrdiff_t(q), records.begin() + std::ptrdiff_t(end));
    }
    if (!compressed) {
      out.resize(rdataAt);
      names.Restore(targets);
      out.insert(out.end(), records.begin() + std::ptrdiff_t(p), records.begin() + std::ptrdiff_t(end));
    }
    std::size_t written = out.size() - rdataAt;
    out[rdataAt - 2] = std::uint8_t(written >> 8);
    out[rdataAt - 1] = std::uint8_t(written);
    p = end;
  }
  return true;
}

// A reply of the header and the question alone, with the response code (and our OPT, with the
// extended code, for a client that sent one).
TPxBytes HeaderReply(TDNSHeader& header, const TPxBytes& datagram, std::size_t questionEnd,
                     std::uint16_t rcode, bool edns, std::uint8_t extendedRCode = 0) {
  header.SetQr(1);
  header.SetAA(0);
  header.SetTC(0);
  header.SetBitCode(static_cast<std::uint16_t>(header.BitCode() & ~0x0060));
  header.SetRCode(rcode);
  header.SetQDCount(questionEnd > 12 ? 1 : 0);
  header.SetANCount(0);
  header.SetNSCount(0);
  header.SetARCount(edns ? 1 : 0);
  TPxBytes reply = header.GenerateBinaryHeader();
  reply.insert(reply.end(), datagram.begin() + 12, datagram.begin() + std::ptrdiff_t(questionEnd));
  if (edns) {
    TPxBytes opt = OurOPT(extendedRCode);
    reply.insert(reply.end(), opt.begin(), opt.end());
  }
  return reply;
}

}  // namespace

TPxBytes TPxDNS_UDPServer::ProcessQuery(const TPxBytes& datagram, const TPxSocketHandle& binding,
                                        bool overTCP) {
  if (datagram.size() < 12) return {};
  if (datagram[2] & 0x80) return {};  // a response: never answered
  TDNSHeader header(datagram);
  std::string name;
  std::uint16_t type = 0, qclass = 0;
  std::size_t questionEnd = 0;
  bool question = header.QDCount() > 0 && ReadQuestion(datagram, name, type, qclass, questionEnd);
  // Only standard queries are served: IQUERY, STATUS, NOTIFY, UPDATE and unknown operations get
  // NOTIMP with nothing but their question (RFC 1035 4.1.1, RFC 2136 3).
  if (header.GetOpCode() != 0) return HeaderReply(header, datagram, question ? questionEnd : 12, 4, false);
  if (header.QDCount() == 0) return {};
  if (!question) return HeaderReply(header, datagram, 12, 1, false);  // FORMERR, the header alone
  // EDNS (RFC 6891): a client's OPT record gets one of ours as the last additional record, and
  // its payload size (at most cEDNSPayload) bounds the reply; a version above ours gets BADVERS.
  TClientEDNS edns = ClientEDNS(datagram, questionEnd);
  if (edns.Present && edns.Version > 0)
    return HeaderReply(header, datagram, questionEnd, 0, true, cExtendedBadVers);
  std::size_t limit = edns.Present ? std::clamp<std::size_t>(edns.Payload, cMaxUDPReply, cEDNSPayload)
                                   : cMaxUDPReply;
  if (overTCP) limit = 65535;

  // The query as the events see it: a copy only when one is assigned.
  TPxBytes queryCopy;
  if (OnBeforeQuery || OnAfterQuery) queryCopy = datagram;
  DoBeforeQuery(binding, header, queryCopy);

  TPxDNSAnswer answer;
  TPxBytes relayed;
  std::string code = CompleteQuery(header, name, datagram, answer, relayed, type, qclass);

  TPxBytes reply;
  if (code == "RC") {
    reply = relayed;
    if (reply.size() > limit) {
      // Too long for the client: the forwarder's header with TC set and the question alone, as
      // for our own answers.
      TDNSHeader relayedHeader(relayed);
      reply = HeaderReply(relayedHeader, datagram, questionEnd, relayedHeader.GetRCode(), edns.Present);
      reply[2] = std::uint8_t((relayed[2] & ~0x02) | 0x02);  // AA and RD as relayed, TC set
    }
  } else {
    header.SetQr(1);
    header.SetTC(0);
    header.SetRA(FRootDNS_NET.Count() > 0 ? 1 : 0);
    // Z and AD are not echoed; CD is (RFC 6840 5.9).
    header.SetBitCode(static_cast<std::uint16_t>(header.BitCode() & ~0x0060));
    if (code == "NA") {
      header.SetRCode(4);
      answer = TPxDNSAnswer();
    } else if (code == "NOTFOUND") {
      header.SetRCode(3);
    } else {
      header.SetRCode(0);
    }
    header.SetQDCount(1);
    header.SetANCount(static_cast<std::uint16_t>(answer.ANCount));
    header.SetNSCount(static_cast<std::uint16_t>(answer.NSCount));
    header.SetARCount(static_cast<std::uint16_t>(answer.ARCount));
    reply = header.GenerateBinaryHeader();
    reply.insert(reply.end(), datagram.begin() + 12, datagram.begin() + std::ptrdiff_t(questionEnd));
    std::size_t questionOnly = reply.size();
    TNameCompressor names(reply);
    names.Note(12);
    for (const TPxBytes* part : {&answer.Answer, &answer.Authority, &answer.Additional}) {
      std::size_t before = reply.size();
      if (!AppendCompressed(*part, names, reply)) {
        reply.resize(before);
        reply.insert(reply.end(), part->begin(), part->end());
      }
    }
    const TPxBytes opt = OurOPT();
    if (reply.size() + (edns.Present ? opt.size() : 0) > limit) {
      // Too long for UDP: the question alone with TC set; the client asks again over TCP.
      reply.resize(questionOnly);
      reply[2] |= 0x02;
      for (std::size_t i = 6; i < 12; ++i) reply[i] = 0;
    }
    if (edns.Present) {
      reply.insert(reply.end(), opt.begin(), opt.end());
      std::uint16_t arcount = static_cast<std::uint16_t>(((reply[10] << 8) | reply[11]) + 1);
      reply[10] = std::uint8_t(arcount >> 8);
      reply[11] = std::uint8_t(arcount);
    }
  }
  DoAfterQuery(binding, header, reply, code, queryCopy);
  if (OnAfterSendBack) {
    // Changes made here are not sent.
    TPxBytes sendBack = reply;
    std::string sendBackCode = code;
    DoAfterSendBack(binding, header, sendBack, sendBackCode, datagram);
  }
  if (FCacheUnknowZone && code == "RC") {
    SaveToCache(relayed, name, type);
    std::shared_lock lock(FCacheLock);
    DoAfterCacheSaved(*FCachedTree);
  }
  return reply;
}

void TPxDNS_UDPServer::DoBeforeQuery(const TPxSocketHandle& binding, TDNSHeader& header,
                                     TPxBytes& query) {
  if (OnBeforeQuery) OnBeforeQuery(binding, header, query);
}

void TPxDNS_UDPServer::DoAfterQuery(const TPxSocketHandle& binding, TDNSHeader& header,
                                    TPxBytes& reply, std::string& code, const TPxBytes& query) {
  if (OnAfterQuery) OnAfterQuery(binding, header, reply, code, query);
}

void TPxDNS_UDPServer::DoAfterSendBack(const TPxSocketHandle& binding, TDNSHeader& header,
                                       TPxBytes& reply, std::string& code, const TPxBytes& query) {
  if (OnAfterSendBack) OnAfterSendBack(binding, header, reply, code, query);
}

void TPxDNS_UDPServer::DoAfterCacheSaved(TPxDNTreeNode& cacheRoot) {
  if (OnAfterCacheSaved) OnAfterCacheSaved(cacheRoot);
}

void TPxDNS_UDPServer::Startup() {
  {
    std::lock_guard lock(FQueueLock);
    FStopping = false;
  }
  if (FStopEvent < 0) FStopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::uint64_t pending = 0;
  while (FStopEvent >= 0 && ::read(FStopEvent, &pending, sizeof pending) > 0) {
  }
  FReadersStop = false;
  for (int i = 0; i < FWorkerCount; ++i) FWorkers.emplace_back([this] { WorkerLoop(); });
  try {
    TPxUDPServer::Startup();
  } catch (...) {
    Shutdown();
    throw;
  }
}

void TPxDNS_UDPServer::Shutdown() {
  // The readers go first: each listener thread returns from serving its binding once its
  // readers have ended, and then stops as the base class asks it.
  FReadersStop = true;
  if (FStopEvent >= 0) {
    std::uint64_t one = 1;
    (void)!::write(FStopEvent, &one, sizeof one);
  }
  TPxUDPServer::Shutdown();
  {
    std::lock_guard lock(FQueueLock);
    FStopping = true;
    FQueue.clear();
  }
  FQueueSignal.notify_all();
  for (std::thread& worker : FWorkers) worker.join();
  FWorkers.clear();
}

bool TPxDNS_UDPServer::QueryEventsAssigned() const {
  return OnBeforeQuery || OnAfterQuery || OnAfterSendBack || OnAfterCacheSaved;
}

bool TPxDNS_UDPServer::CanServeInBatches() const {
  return ThreadedEvent() && !OnUDPRead && !OnUDPException && !QueryEventsAssigned();
}

bool TPxDNS_UDPServer::AnswerOnReader(const TPxBytes& datagram, const TPxSocketHandle& binding,
                                      TPxBytes& reply) {
  FOnReader = true;
  TPxScopeGuard offListener([] { FOnReader = false; });
  try {
    reply = ProcessQuery(datagram, binding);
  } catch (const TNeedsWorker&) {
    return false;
  } catch (const std::exception&) {
    reply.clear();  // a query that fails inside its handling gets no reply
  }
  return true;
}

void TPxDNS_UDPServer::Enqueue(TJob job) {
  {
    std::lock_guard lock(FQueueLock);
    if (FStopping || FQueue.size() >= std::size_t(FQueueLimit)) {
      ++FDropped;
      return;
    }
    FQueue.push_back(std::move(job));
  }
  FQueueSignal.notify_one();
}

void TPxDNS_UDPServer::DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                                 TPxSocketHandle* binding) {
  TPxUDPServer::DoUDPRead(thread, data, binding);
  // Without events to run, a query the zones or the cache answer is answered right here; one
  // that needs a forwarder goes to a worker.
  if (!QueryEventsAssigned()) {
    TPxBytes reply;
    if (!AnswerOnReader(data, *binding, reply)) {
      Enqueue(TJob{data, binding, binding->PeerIP(), binding->PeerPort(), binding->IPVersion()});
    } else if (!reply.empty()) {
      std::lock_guard send(FGlobalCS);
      binding->SendTo(binding->PeerIP(), binding->PeerPort(), reply, binding->IPVersion());
    }
    // From the first datagram on, the listener thread serves its binding in batches until the
    // server stops.
    if (CanServeInBatches() && !FReadersStop) ServeBinding(binding);
    return;
  }
  Enqueue(TJob{data, binding, binding->PeerIP(), binding->PeerPort(), binding->IPVersion()});
}

namespace {

// Threads reading one binding: as many as the CPUs the process may run on, within the
// worker count.
int ReadersPerBinding(int workerCount) {
  cpu_set_t set;
  int cpus = 1;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  return std::clamp(cpus, 1, std::max(workerCount, 1));
}

constexpr int cBatch = 32;
constexpr std::chrono::microseconds cSpinWait{200};

std::string AddressText(const sockaddr_storage& address, std::uint16_t& port, TPxIPVersion& version) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
    version = TPxIPVersion::Id_IPv6;
  } else {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
    version = TPxIPVersion::Id_IPv4;
  }
  return text;
}

}  // namespace

namespace {

// The socket buffers of a served binding: the system's default receive buffer holds a few
// hundred datagrams, which a burst of queries fills while the readers are briefly off the CPU,
// and what it cannot hold is lost. Raised (never lowered) to cSocketBuffer, beyond the system's
// cap where the process may.
constexpr int cSocketBuffer = 4 * 1024 * 1024;

void RaiseSocketBuffer(int fd, int option, int forced) {
  int current = 0;
  socklen_t length = sizeof current;
  if (::getsockopt(fd, SOL_SOCKET, option, &current, &length) == 0 && current >= cSocketBuffer) return;
  int size = cSocketBuffer;
  if (::setsockopt(fd, SOL_SOCKET, forced, &size, sizeof size) != 0)
    (void)::setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
}

}  // namespace

void TPxDNS_UDPServer::ServeBinding(TPxSocketHandle* binding) {
  if (binding->Handle() >= 0) {
    RaiseSocketBuffer(binding->Handle(), SO_RCVBUF, SO_RCVBUFFORCE);
    RaiseSocketBuffer(binding->Handle(), SO_SNDBUF, SO_SNDBUFFORCE);
  }
  std::vector<std::thread> readers;
  int count = ReadersPerBinding(FWorkerCount);
  try {
    for (int i = 1; i < count; ++i) readers.emplace_back([this, binding] { ReadBatches(binding); });
  } catch (const std::system_error&) {
    // Fewer readers than asked for: the ones that started serve.
  }
  ReadBatches(binding);
  for (std::thread& reader : readers) reader.join();
}

void TPxDNS_UDPServer::ReadBatches(TPxSocketHandle* binding) {
  int fd = binding->Handle();
  if (fd < 0 || FStopEvent < 0) return;
  // One wait per reader; EPOLLEXCLUSIVE wakes one reader for a datagram, not all of them.
  int poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) return;
  TPxScopeGuard closePoller([poller] { ::close(poller); });
  epoll_event socketEvent{};
  socketEvent.events = EPOLLIN | EPOLLEXCLUSIVE;
  socketEvent.data.fd = fd;
  epoll_event stopEvent{};
  stopEvent.events = EPOLLIN;
  stopEvent.data.fd = FStopEvent;
  if (::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &socketEvent) != 0 ||
      ::epoll_ctl(poller, EPOLL_CTL_ADD, FStopEvent, &stopEvent) != 0)
    return;

  const std::size_t bufferSize = static_cast<std::size_t>(std::max(BufferSize(), 512));
  std::vector<std::uint8_t> buffers(bufferSize * cBatch);
  std::array<sockaddr_storage, cBatch> peers{};
  std::array<iovec, cBatch> in{};
  std::array<mmsghdr, cBatch> received{};
  std::array<TPxBytes, cBatch> replies;
  std::array<iovec, cBatch> out{};
  std::array<mmsghdr, cBatch> sent{};
  TPxBytes datagram;
  datagram.reserve(bufferSize);

  // An event assigned while serving sends the binding back to its listener, datagram by
  // datagram.
  bool spinning = false;
  std::chrono::steady_clock::time_point idleSince;
  while (!FReadersStop && CanServeInBatches()) {
    for (int i = 0; i < cBatch; ++i) {
      in[i] = {buffers.data() + bufferSize * std::size_t(i), bufferSize};
      received[i].msg_hdr = msghdr{};
      received[i].msg_hdr.msg_name = &peers[i];
      received[i].msg_hdr.msg_namelen = sizeof peers[i];
      received[i].msg_hdr.msg_iov = &in[i];
      received[i].msg_hdr.msg_iovlen = 1;
    }
    int n = ::recvmmsg(fd, received.data(), cBatch, MSG_DONTWAIT, nullptr);
    if (n > 0) spinning = false;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Under load the next datagram is microseconds away: going to sleep for it and being
        // woken again costs more than answering it, and delays it. A reader waits only after
        // cSpinWait without one.
        auto now = std::chrono::steady_clock::now();
        if (!spinning) {
          spinning = true;
          idleSince = now;
        }
        if (now - idleSince < cSpinWait) continue;
        spinning = false;
        epoll_event ready[2];
        ::epoll_wait(poller, ready, 2, 1000);
      } else if (errno != EINTR) {
        // A socket that keeps failing must not turn the loop into a busy one.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    int answers = 0;
    for (int i = 0; i < n; ++i) {
      const auto* bytes = static_cast<const std::uint8_t*>(in[i].iov_base);
      datagram.assign(bytes, bytes + received[i].msg_len);
      if (!AnswerOnReader(datagram, *binding, replies[answers])) {
        TJob job{datagram, binding, {}, 0, binding->IPVersion()};
        job.PeerIP = AddressText(peers[i], job.PeerPort, job.IPVersion);
        Enqueue(std::move(job));
        continue;
      }
      if (replies[answers].empty()) continue;
      out[answers] = {replies[answers].data(), replies[answers].size()};
      sent[answers].msg_hdr = msghdr{};
      sent[answers].msg_hdr.msg_name = &peers[i];
      sent[answers].msg_hdr.msg_namelen = received[i].msg_hdr.msg_namelen;
      sent[answers].msg_hdr.msg_iov = &out[answers];
      sent[answers].msg_hdr.msg_iovlen = 1;
      ++answers;
    }
    for (int done = 0; done < answers;) {
      int m = ::sendmmsg(fd, sent.data() + done, unsigned(answers - done), MSG_NOSIGNAL);
      if (m > 0) {
        done += m;
      } else if (m < 0 && errno == EINTR) {
        continue;
      } else {
        ++done;  // this reply cannot go out; the rest still may
      }
    }
  }
}

void TPxDNS_UDPServer::WorkerLoop() {
  for (;;) {
    TJob job;
    {
      std::unique_lock lock(FQueueLock);
      FQueueSignal.wait(lock, [this] { return FStopping || !FQueue.empty(); });
      if (FStopping) return;
      job = std::move(FQueue.front());
      FQueue.pop_front();
    }
    try {
      TPxSocketHandle peer;
      peer.SetPeerIP(job.PeerIP);
      peer.SetPeerPort(job.PeerPort);
      TPxBytes reply = ProcessQuery(job.Data, peer);
      if (reply.empty()) continue;
      std::lock_guard send(FGlobalCS);
      job.Binding->SendTo(job.PeerIP, job.PeerPort, reply, job.IPVersion);
    } catch (const std::exception&) {
      // A query that fails inside its handling gets no reply; the worker serves the next.
    }
  }
}

}  // namespace Praxo
