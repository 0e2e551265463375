/*
 * Turns a question into wire-format records, taken from either the served zones or the cache.
 * InternalSearch clears the answer, then SearchInTree finds the node, walks the records filed
 * under the name and writes each match to a section. Names inside those records go to
 * AddAdditional, which searches again and appends what it finds. The code here does not lock
 * FHandedLock itself, while ReplaceZone changes the same tree and zone list under it, so callers
 * need to hold it.
 */
#include "Protocols/dns/PxDNSServerUDP.h"

#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxConvert.h"

namespace Praxo {

using PxDNSCommonDetail::AppendUInt16;
using PxDNSCommonDetail::AppendUInt32;
using namespace PxDNSServerDetail;

// ---------------------------------------------------------------------------------------------
// TPxDNSAnswer

void TPxDNSAnswer::Append(const TPxDNSAnswer& other) {
  // Sections are plain record bytes whose number cannot be read off their size, so each count has
  // to move with its bytes.
  Answer.insert(Answer.end(), other.Answer.begin(), other.Answer.end());
  Authority.insert(Authority.end(), other.Authority.begin(), other.Authority.end());
  Additional.insert(Additional.end(), other.Additional.begin(), other.Additional.end());
  ANCount += other.ANCount;
  NSCount += other.NSCount;
  ARCount += other.ARCount;
}

// ---------------------------------------------------------------------------------------------
// Lookups

namespace {

// The depth of additional-record lookups (a CNAME pointing at a CNAME ...); beyond it none.
constexpr int cMaxLookupDepth = 8;

// Type 255 takes every record, even one whose code is 0. Otherwise code 0 never matches, so a
// question of type 0 finds nothing here.
bool TypeMatches(const TPxTextModeResourceRecord& record, std::uint16_t type) {
  if (type == 255) return true;
  int code = record.TypeCode();
  if (type == 3 || type == 4) return code == 7;
  return code == type && code != 0;
}

// The TTL field of a wire record whose owner is written out (no compression pointer).
void SetWireTTL(TPxBytes& wire, std::uint32_t ttl) {
  // For the owner a.bc. the position goes 0, 2, 5 and stops on the zero octet; five more octets
  // lead to 10, where the TTL starts. A record too short for that is left as it is.
  std::size_t p = 0;
  while (p < wire.size() && wire[p] != 0 && (wire[p] & 0xC0) == 0) p += 1 + wire[p];
  p += 1 + 4;  // the terminating octet, TYPE and CLASS
  if (p + 4 > wire.size()) return;
  for (int i = 3; i >= 0; --i, ttl >>= 8) wire[p + std::size_t(i)] = std::uint8_t(ttl);
}

// The name in a record's data that additional records are looked up for.
void AdditionalNames(const TPxTextModeResourceRecord& r, std::vector<std::string>& names) {
  auto add = [&](const std::string& name) {
    if (!name.empty() && !PxGlobalProtocols::IsValidIP(name) && PxGlobalProtocols::IsHostname(name))
      names.push_back(name);
  };
  switch (r.TypeCode()) {
    case 2: add(r.GetValue("NSDNAME")); break;
    case 7: add(r.GetValue("MADNAME")); break;
    case 5: add(r.GetValue("CName")); break;
    case 6:
      add(r.GetValue("MNAME"));
      add(r.GetValue("RNAME"));
      break;
    case 8: add(r.GetValue("MGMNAME")); break;
    case 9: add(r.GetValue("NewName")); break;
    case 15: add(r.GetValue("EXCHANGE")); break;
    default: break;
  }
}

}  // namespace

void TPxDNS_UDPServer::InternalSearch(TDNSHeader& header, std::string_view name,
                                      std::uint16_t type, TPxDNSAnswer& answer,
                                      bool mainQuestion, bool fromCache, bool asAdditional,
                                      bool wildcard, std::string_view wildcardOwner) {
  answer = TPxDNSAnswer();
  SearchInTree(fromCache ? *FCachedTree : *FHandedTree, header, name, type, answer, mainQuestion,
               fromCache, asAdditional, wildcard, wildcardOwner, 0);
}

void TPxDNS_UDPServer::SearchInTree(TPxDNTreeNode& root, TDNSHeader& header,
                                    std::string_view name, std::uint16_t type,
                                    TPxDNSAnswer& answer, bool mainQuestion, bool fromCache,
                                    bool asAdditional, bool wildcard,
                                    std::string_view wildcardOwner, int depth) {
  TPxDNTreeNode* node = SearchTree(root, name, type);
  if (!node) return;
  std::string_view trimmed = name;
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  std::string leftmost(trimmed.substr(0, trimmed.find('.')));
  std::string key;
  int start = -1;
  if (!fromCache) {
    std::string lower = Lower(WithDot(name));
    std::string_view bare = std::string_view(lower).substr(0, lower.size() - 1);
    if ((start = node->IndexOfName(lower)) >= 0)
      key = lower;
    else if ((start = node->IndexOfName(bare)) >= 0)
      key = bare;
    else {
      key = leftmost;
      start = node->IndexOfName(key);
      // The node of the name itself (it has children) while its records are filed at the
      // parent under its label.
      if (start < 0 && node->ParentNode() && Lower(node->FullName()) == lower) {
        node = node->ParentNode();
        start = node->IndexOfName(key);
      }
    }
  } else {
    bool byLabel = type == 0 || type == 1 || type == 5 || type == 12 || type == 28;
    key = byLabel ? leftmost : std::string(name);
    start = node->IndexOfName(key);
  }
  if (start < 0) return;

  std::string full = node->FullName();
  std::vector<std::string> additionalNames;
  std::string now = fromCache ? NowText() : std::string();
  const TStrings& names = node->RRs().ItemNames();
  std::string keyLabel = key;
  if (std::size_t dot = key.find('.'); dot != std::string::npos && dot > 0) keyLabel = key.substr(0, dot);
  for (int i = start; i < node->RRs().Count(); ++i) {
    if (i > start) {
      const std::string& here = names[i];
      // Every record filed under the key, in the cache too: a name cached with three
      // addresses is answered with the three.
      if (!fromCache) {
        if (!TextIsSame(here, key)) break;
      } else if (!TextIsSame(here, key) && !TextIsSame(here, keyLabel)) {
        break;
      }
    }
    TPxTextModeResourceRecord& record = *node->RRs().Items(i);
    if (fromCache) {
      if (record.TimeOut() < now) continue;
      if (type == 0) {
        for (char c : std::string("Error")) answer.Answer.push_back(std::uint8_t(c));
        continue;
      }
    }
    if (!TypeMatches(record, type)) continue;
    TPxBytes wire = record.BinQueryRecord(full);
    if (wire.empty()) continue;
    // A cached record goes out with the time it has left, never its TTL as filed (RFC 2181 8).
    if (fromCache) SetWireTTL(wire, record.TimeLeft());
    if (type != 255) AdditionalNames(record, additionalNames);
    if (wildcard) {
      // The node's name is located inside the record, and everything up to its end is swapped for
      // the asked name. For *.example.com held at the node example.com it is found at 2, behind
      // the * label; the type, TTL and data after it are kept.
      TPxBytes fullWire = PxDNSCommon::DomainNameToDNSStr(WithDot(full));
      std::size_t at = ByteSequenceIndex(fullWire, wire);
      if (at != npos) {
        TPxBytes owner = PxDNSCommon::DomainNameToDNSStr(WithDot(wildcardOwner));
        owner.insert(owner.end(), wire.begin() + std::ptrdiff_t(at + fullWire.size()), wire.end());
        wire = std::move(owner);
      }
    }
    bool ns = record.TypeCode() == 2;
    TPxBytes* section;
    int* counter;
    // The order of these tests counts. A main question keeps all its matches in the answer, NS
    // records included; otherwise NS goes to authority and the rest to additional. Cached extras
    // reach additional through the last branch, since AddAdditional passes mainQuestion as false
    // for them.
    if (!fromCache && asAdditional) {
      section = &answer.Additional;
      counter = &answer.ARCount;
    } else if (mainQuestion) {
      section = &answer.Answer;
      counter = &answer.ANCount;
    } else if (ns) {
      section = &answer.Authority;
      counter = &answer.NSCount;
    } else {
      section = &answer.Additional;
      counter = &answer.ARCount;
    }
    section->insert(section->end(), wire.begin(), wire.end());
    ++*counter;
    header.SetQr(1);
    header.SetAA(fromCache ? 0 : 1);
    header.SetRCode(0);
  }
  if (!additionalNames.empty() && depth < cMaxLookupDepth)
    AddAdditional(header, additionalNames, type, answer, fromCache, depth + 1);
}

void TPxDNS_UDPServer::AddAdditional(TDNSHeader& header, const std::vector<std::string>& names,
                                     std::uint16_t type, TPxDNSAnswer& answer, bool fromCache,
                                     int depth) {
  // Names a CNAME points at are answered; the addresses of other names go to the additional
  // section, both A and AAAA.
  bool asAdditional = fromCache || type != 5;
  for (const std::string& e : names) {
    bool handed = IsHanded(e);
    // A search that began in the cache stays there: a name it does not hold is not sent to the
    // forwarder.
    if (handed || fromCache) {
      TPxDNTreeNode& root = fromCache ? *FCachedTree : *FHandedTree;
      for (std::uint16_t addressType : {std::uint16_t(1), std::uint16_t(28)}) {
        TPxDNSAnswer found;
        SearchInTree(root, header, e, addressType, found, !asAdditional, fromCache, asAdditional,
                     false, {}, depth);
        // The wildcard is tried only for a name that does not exist at all: a host with an A
        // record but no AAAA must not get one from the wildcard. For host.example.com the fallback
        // is *.example.com. and nothing higher.
        if (found.Empty() && !fromCache && !NameExists(e))
          SearchInTree(root, header, "*." + WithoutFirstLabel(WithDot(e)), addressType, found,
                       !asAdditional, false, asAdditional, true, e, depth);
        answer.Append(found);
      }
      continue;
    }
    if (FRootDNS_NET.Count() == 0) continue;
    // Resolve blocks, so on the reader the whole search is given up by this throw. It can be run
    // again from the start, because InternalSearch empties the answer first.
    if (FOnReader) throw TNeedsWorker{};
    // Outside the zones: the first forwarder's addresses for the name, as additional records.
    TPxDNSResolver resolver;
    resolver.SetHost(FRootDNS_NET[0]);
    resolver.SetWaitingTime(2000);
    resolver.SetQueryType(TQueryRecordTypes::qtA);
    try {
      resolver.Resolve(e);
    } catch (const std::exception&) {
      continue;  // an address the forwarder cannot give leaves the reply without it
    }
    for (int i = 0; i < resolver.QueryResult().Count(); ++i) {
      auto* a = dynamic_cast<TARecord*>(resolver.QueryResult().Items(i));
      // The record below is written with the asked name as its owner, so an address that belongs
      // to another name, such as the target of a CNAME, is dropped.
      if (!a || a->Section() != TResultSection::rsAnswer || !TextIsSame(WithDot(a->Name()), WithDot(e)))
        continue;
      TPxBytes wire = PxDNSCommon::DomainNameToDNSStr(WithDot(e));
      AppendUInt16(wire, 1);
      AppendUInt16(wire, 1);
      AppendUInt32(wire, a->TTL());
      AppendUInt16(wire, 4);
      TPxBytes address = PxDNSCommon::IPAddrToDNSStr(a->IPAddress());
      wire.insert(wire.end(), address.begin(), address.end());
      answer.Additional.insert(answer.Additional.end(), wire.begin(), wire.end());
      ++answer.ARCount;
    }
  }
}

// A name also exists when it merely has children: with a.b.example.com filed, b.example.com has a
// node of its own, which keeps AddAdditional from applying a wildcard to it.
bool TPxDNS_UDPServer::NameExists(std::string_view name) {
  TPxDNTreeNode* node = SearchTree(*FHandedTree, name, 0);
  if (!node) return false;
  std::string lower = Lower(WithDot(name));
  if (Lower(node->FullName()) == lower) return true;  // its own node: records or children
  std::vector<std::string> labels = Labels(name);
  return !labels.empty() && node->IndexOfName(labels.front()) >= 0;
}

TPxBytes TPxDNS_UDPServer::ZoneSOA(std::string_view name) {
  std::string lower = Lower(WithDot(name));
  std::string best;
  for (const std::string& entry : FHanded_DomainList) {
    std::string apex = Lower(WithDot(entry));
    // The longest apex wins: with zones example.com and sub.example.com, host.sub.example.com
    // belongs to the second. The dot test keeps badexample.com out of example.com, as the
    // character before the suffix is d.
    bool under = lower == apex || (lower.size() > apex.size() &&
                                   lower.compare(lower.size() - apex.size(), apex.size(), apex) == 0 &&
                                   lower[lower.size() - apex.size() - 1] == '.');
    if (under && apex.size() > best.size()) best = apex;
  }
  if (best.empty()) return {};
  TPxDNTreeNode* node = SearchTree(*FHandedTree, best, 6);
  if (!node) return {};
  // The apex records are looked up under the full lower-case name with its closing dot. An index
  // below 0 skips the loop, and empty bytes tell the caller that no SOA was found.
  int at = node->IndexOfName(best);
  for (int i = at; at >= 0 && i < node->RRs().Count() && TextIsSame(node->RRs().ItemNames()[i], best); ++i)
    if (node->RRs().Items(i)->TypeCode() == 6) return node->RRs().Items(i)->BinQueryRecord(node->FullName());
  return {};
}

}  // namespace Praxo
