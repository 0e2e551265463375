#include "Protocols/dns/PxDNSServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <chrono>

#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxConvert.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxRandom.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxException.h"
#include "system/PxStack.h"

namespace Praxo {

using PxDNSCommonDetail::AppendUInt16;
using PxDNSCommonDetail::AppendUInt32;

namespace {

std::string Lower(std::string_view text) { return LowerCase(text); }

// The non-empty labels of a dotted name.
std::vector<std::string> Labels(std::string_view name) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    if (dot > start) out.emplace_back(name.substr(start, dot - start));
    start = dot + 1;
  }
  return out;
}

std::string WithDot(std::string_view name) {
  std::string out(name);
  if (out.empty() || out.back() != '.') out += '.';
  return out;
}

std::string WithoutFirstLabel(std::string_view name) {
  std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPxMWayTreeNode

void TPxMWayTreeNode::SetTreeNode(int index, std::unique_ptr<TPxMWayTreeNode> node) {
  FSubTree.at(std::size_t(index)) = std::move(node);
}

TPxMWayTreeNode* TPxMWayTreeNode::AddChild() {
  FSubTree.push_back(FFundmentalClass(this));
  return FSubTree.back().get();
}

TPxMWayTreeNode* TPxMWayTreeNode::InsertChild(int index) {
  auto it = FSubTree.insert(FSubTree.begin() + index, FFundmentalClass(this));
  return it->get();
}

void TPxMWayTreeNode::RemoveChild(int index) {
  FSubTree.erase(FSubTree.begin() + index);
}

// ---------------------------------------------------------------------------------------------
// TPxDNTreeNode

TPxDNTreeNode::TPxDNTreeNode(TPxDNTreeNode* parent)
    : TPxMWayTreeNode([](TPxMWayTreeNode* owner) -> std::unique_ptr<TPxMWayTreeNode> {
        return std::make_unique<TPxDNTreeNode>(static_cast<TPxDNTreeNode*>(owner));
      }),
      FParentNode(parent) {}

void TPxDNTreeNode::SetCLabel(std::string_view label) {
  FCLabel = std::string(label);
  if (FParentNode) {
    int position = FParentNode->IndexByNode(this);
    if (position >= 0) {
      if (position < FParentNode->FChildIndex.Count())
        FParentNode->FChildIndex.Insert(position, FCLabel);
      else
        FParentNode->FChildIndex.Add(FCLabel);
      FParentNode->RebuildChildMap();
    }
  }
  if (FAutoSortChild) SortChildren();
}

void TPxDNTreeNode::SetRRs(const TPxTextModeRRs& list) {
  FRRs.Assign(list);
  FNameMap.clear();
}

void TPxDNTreeNode::SetChildIndex(const TStrings& lines) {
  FChildIndex.Assign(lines);
  RebuildChildMap();
}

std::string TPxDNTreeNode::FullName() const {
  if (FParentNode) return FCLabel + "." + FParentNode->FullName();
  return FCLabel == "." ? std::string() : FCLabel;
}

TPxDNTreeNode* TPxDNTreeNode::AddChild() {
  return static_cast<TPxDNTreeNode*>(TPxMWayTreeNode::AddChild());
}

TPxDNTreeNode* TPxDNTreeNode::InsertChild(int index) {
  return static_cast<TPxDNTreeNode*>(TPxMWayTreeNode::InsertChild(index));
}

void TPxDNTreeNode::RemoveChild(int index) {
  TPxMWayTreeNode::RemoveChild(index);
  if (index < FChildIndex.Count()) FChildIndex.Delete(index);
  RebuildChildMap();
}

void TPxDNTreeNode::Clear() {
  for (int i = Count() - 1; i >= 0; --i) RemoveChild(i);
}

void TPxDNTreeNode::RebuildChildMap() {
  FChildMap.clear();
  for (int i = FChildIndex.Count() - 1; i >= 0; --i) FChildMap[Lower(FChildIndex[i])] = i;
}

int TPxDNTreeNode::IndexByLabel(std::string_view label) const {
  auto it = FChildMap.find(Lower(label));
  return it == FChildMap.end() ? -1 : it->second;
}

int TPxDNTreeNode::IndexByNode(const TPxDNTreeNode* node) const {
  for (int i = 0; i < Count(); ++i)
    if (GetTreeNode(i) == node) return i;
  return -1;
}

void TPxDNTreeNode::SetNode(int index, std::unique_ptr<TPxDNTreeNode> node) {
  SetTreeNode(index, std::move(node));
}

void TPxDNTreeNode::SortChildren() {
  std::vector<int> order(static_cast<std::size_t>(Count()));
  for (int i = 0; i < Count(); ++i) order[std::size_t(i)] = i;
  auto label = [&](int i) { return i < FChildIndex.Count() ? FChildIndex[i] : std::string(); };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return label(a) < label(b); });
  std::vector<std::unique_ptr<TPxMWayTreeNode>> nodes;
  TStringList labels;
  for (int i : order) {
    nodes.push_back(std::move(FSubTree[std::size_t(i)]));
    labels.Add(label(i));
  }
  FSubTree = std::move(nodes);
  FChildIndex.Assign(labels);
  RebuildChildMap();
}

int TPxDNTreeNode::IndexOfName(std::string_view name) const {
  auto it = FNameMap.find(Lower(name));
  return it == FNameMap.end() ? -1 : it->second;
}

void TPxDNTreeNode::FileRecord(std::string_view name,
                               std::shared_ptr<TPxTextModeResourceRecord> record) {
  TStrings& names = FRRs.ItemNames();
  int first = IndexOfName(name);
  int at = names.Count();
  if (first >= 0) {
    at = first + 1;
    while (at < names.Count() && names[at] == name) ++at;
  }
  if (at == names.Count()) {
    names.Add(name);
    FRRs.Add(std::move(record));
    FNameMap.emplace(Lower(name), at);
    return;
  }
  names.Insert(at, name);
  FRRs.Insert(at, std::move(record));
  for (auto& [key, position] : FNameMap)
    if (position >= at) ++position;
}

void TPxDNTreeNode::DeleteRecord(int index) {
  FRRs.Delete(index);
  FRRs.ItemNames().Delete(index);
  FNameMap.clear();
  for (int i = FRRs.ItemNames().Count() - 1; i >= 0; --i)
    FNameMap[Lower(FRRs.ItemNames()[i])] = i;
}

std::string TPxDNTreeNode::ConvertToDNString() const {
  std::string full = FullName();
  std::string text = "$ORIGIN " + full + "\r\n";
  for (int i = 0; i < FRRs.Count(); ++i) text += FRRs.Items(i)->TextRecord(full);
  for (int i = 0; i < Count(); ++i) text += GetNode(i)->ConvertToDNString();
  return text;
}

void TPxDNTreeNode::SaveToFile(const std::string&) const {
  (void)ConvertToDNString();
  ToDo("SaveToFile() method of TPxDNTreeNode class is not implemented yet");
}

void TPxDNTreeNode::DumpSubtree(std::vector<TPxBytes>& records, bool skipFirst) const {
  std::string full = FullName();
  for (int i = skipFirst ? 1 : 0; i < FRRs.Count(); ++i) {
    TPxBytes wire = FRRs.Items(i)->BinQueryRecord(full);
    if (!wire.empty()) records.push_back(std::move(wire));
  }
  for (int i = 0; i < Count(); ++i) GetNode(i)->DumpSubtree(records, false);
}

void TPxDNTreeNode::DumpRecords(std::vector<TPxBytes>& records) const {
  records.clear();
  if (FRRs.Count() == 0) return;
  TPxBytes soa = FRRs.Items(0)->BinQueryRecord(FullName());
  records.push_back(soa);
  DumpSubtree(records, true);
  records.push_back(soa);
}

void TPxDNTreeNode::DumpAllBinaryData(int& count, TPxBytes& data) const {
  std::vector<TPxBytes> records;
  DumpRecords(records);
  data.clear();
  for (const TPxBytes& r : records) data.insert(data.end(), r.begin(), r.end());
  count = static_cast<int>(records.size());
}

std::unique_ptr<TPxDNTreeNode> TPxDNTreeNode::ExtractChild(int index) {
  std::unique_ptr<TPxMWayTreeNode> child = std::move(FSubTree.at(std::size_t(index)));
  FSubTree.erase(FSubTree.begin() + index);
  if (index < FChildIndex.Count()) FChildIndex.Delete(index);
  RebuildChildMap();
  auto* node = static_cast<TPxDNTreeNode*>(child.release());
  node->FParentNode = nullptr;
  return std::unique_ptr<TPxDNTreeNode>(node);
}

void TPxDNTreeNode::AdoptChild(std::unique_ptr<TPxDNTreeNode> child) {
  child->FParentNode = this;
  std::string label = child->FCLabel;
  FSubTree.push_back(std::move(child));
  FChildIndex.Add(label);
  RebuildChildMap();
}

// ---------------------------------------------------------------------------------------------
// TPxDNSAnswer

void TPxDNSAnswer::Append(const TPxDNSAnswer& other) {
  Answer.insert(Answer.end(), other.Answer.begin(), other.Answer.end());
  Authority.insert(Authority.end(), other.Authority.begin(), other.Authority.end());
  Additional.insert(Additional.end(), other.Additional.begin(), other.Additional.end());
  ANCount += other.ANCount;
  NSCount += other.NSCount;
  ARCount += other.ARCount;
}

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
  std::string lower = Lower(WithDot(name));
  for (const std::string& entry : FHanded_DomainList) {
    std::string apex = Lower(WithDot(entry));
    if (lower == apex) return true;
    if (lower.size() > apex.size() && lower.compare(lower.size() - apex.size(), apex.size(), apex) == 0 &&
        lower[lower.size() - apex.size() - 1] == '.')
      return true;
  }
  return false;
}

TPxDNTreeNode* TPxDNS_UDPServer::SearchTree(TPxDNTreeNode& root, std::string_view name,
                                            std::uint16_t) {
  std::vector<std::string> labels = Labels(name);
  TPxDNTreeNode* node = &root;
  while (!labels.empty()) {
    int index = node->IndexByLabel(labels.back());
    if (index < 0)
      return labels.size() == 1 && node->IndexOfName(labels.back()) >= 0 ? node : nullptr;
    node = node->GetNode(index);
    labels.pop_back();
    if (labels.empty()) return node;
    if (labels.size() == 1 && node->IndexOfName(labels.back()) >= 0) return node;
  }
  return nullptr;
}

std::string TPxDNS_UDPServer::FindNodeFullName(TPxDNTreeNode& root, std::string_view name,
                                               std::uint16_t type) {
  TPxDNTreeNode* node = SearchTree(root, name, type);
  return node ? node->FullName() : std::string();
}

namespace {

// The wire form is made when a record is filed, once, so that readers of the tree never build
// it. Data that cannot be written (an SOA without its numbers) fails again when it is served.
void PrimeWireForm(TPxTextModeResourceRecord& record, const std::string& fullName) {
  try {
    record.BinQueryRecord(fullName);
  } catch (const std::exception&) {
    // served as a failing query, never as corrupt bytes
  }
}

// The node for the labels from the rightmost down to (and including) index stop.
TPxDNTreeNode* WalkOrCreate(TPxDNTreeNode& root, const std::vector<std::string>& labels,
                            std::size_t stop) {
  TPxDNTreeNode* node = &root;
  for (std::size_t i = labels.size(); i-- > stop;) {
    int index = node->IndexByLabel(labels[i]);
    if (index >= 0) {
      node = node->GetNode(index);
      continue;
    }
    TPxDNTreeNode* child = node->AddChild();
    child->SetAutoSortChild(true);
    child->SetCLabel(labels[i]);
    node = child;
  }
  return node;
}

}  // namespace

void TPxDNS_UDPServer::UpdateTree(TPxDNTreeNode& root,
                                  std::shared_ptr<TPxTextModeResourceRecord> record) {
  std::string name = WithDot(record->RRName());
  record->SetRRName(name);
  std::vector<std::string> labels = Labels(name);
  bool fullName = dynamic_cast<TPxRR_SOA*>(record.get()) || IsHandedZoneApex(Lower(name));
  TPxDNTreeNode* node;
  std::string filingName;
  if (!fullName && labels.size() > 1) {
    node = WalkOrCreate(root, labels, 1);
    filingName = labels.front();
  } else {
    node = WalkOrCreate(root, labels, 0);
    filingName = name;
  }
  PrimeWireForm(*record, node->FullName());
  node->FileRecord(filingName, std::move(record));
}

void TPxDNS_UDPServer::UpdateTree(TPxDNTreeNode& root, const TResultRecord& r) {
  std::string owner = WithDot(r.Name());
  std::vector<std::string> labels = Labels(r.Name());
  if (labels.empty()) return;
  std::shared_ptr<TPxTextModeResourceRecord> record;
  using Q = TQueryRecordTypes;
  switch (r.RecType()) {
    case Q::qtA:
      if (r.TypeCode() != 1) return;  // types without a member are read as A: not filed
      if (auto* a = dynamic_cast<const TARecord*>(&r)) {
        auto rr = std::make_shared<TPxRR_A>();
        rr->SetAddress(a->IPAddress());
        record = rr;
      }
      break;
    case Q::qtNS:
      if (auto* n = dynamic_cast<const TNAMERecord*>(&r)) {
        auto rr = std::make_shared<TPxRR_NS>();
        rr->SetNSDName(n->HostName());
        record = rr;
      }
      break;
    case Q::qtName:
      if (auto* n = dynamic_cast<const TNAMERecord*>(&r)) {
        auto rr = std::make_shared<TPxRR_CName>();
        rr->SetCName(n->HostName());
        record = rr;
      }
      break;
    case Q::qtSOA:
      if (auto* s = dynamic_cast<const TSOARecord*>(&r)) {
        auto rr = std::make_shared<TPxRR_SOA>();
        rr->SetMName(s->Primary());
        rr->SetRName(s->ResponsiblePerson());
        rr->SetSerial(std::to_string(s->Serial()));
        rr->SetMinimum(std::to_string(s->MinimumTTL()));
        rr->SetRefresh(std::to_string(s->Refresh()));
        rr->SetRetry(std::to_string(s->Retry()));
        rr->SetExpire(std::to_string(s->Expire()));
        record = rr;
      }
      break;
    case Q::qtMD:
    case Q::qtMF:
    case Q::qtMB: record = std::make_shared<TPxRR_MB>(); break;
    case Q::qtMG: record = std::make_shared<TPxRR_MG>(); break;
    case Q::qtMR: record = std::make_shared<TPxRR_MR>(); break;
    case Q::qtNull:
    case Q::qtTXT: {
      auto rr = std::make_shared<TPxRR_TXT>();
      if (auto* t = dynamic_cast<const TTextRecord*>(&r)) {
        std::string text;
        for (const std::string& line : t->Text()) text += line + "\r\n";
        rr->SetTXT(text);
      }
      record = rr;
      break;
    }
    case Q::qtPTR:
      if (auto* n = dynamic_cast<const TNAMERecord*>(&r)) {
        auto rr = std::make_shared<TPxRR_PTR>();
        rr->SetPTRDName(n->HostName());
        record = rr;
      }
      break;
    case Q::qtHINFO:
      if (auto* h = dynamic_cast<const THINFORecord*>(&r)) {
        auto rr = std::make_shared<TPxRR_HINFO>();
        rr->SetCPU(h->CPU());
        rr->SetOS(h->OS());
        record = rr;
      }
      break;
    case Q::qtMINFO:
      if (auto* m = dynamic_cast<const TMINFORecord*>(&r)) {
        auto rr = std::make_shared<TPxRR_MINFO>();
        rr->SetResponsible_Mail(m->ResponsiblePersonMailbox());
        rr->SetErrorHandle_Mail(m->ErrorMailbox());
        record = rr;
      }
      break;
    case Q::qtMX:
      if (auto* m = dynamic_cast<const TMXRecord*>(&r)) {
        auto rr = std::make_shared<TPxRR_MX>();
        rr->SetExchange(m->ExchangeServer());
        rr->SetPreference(std::to_string(m->Preference()));
        record = rr;
      }
      break;
    case Q::qtAAAA:
      if (auto* a = dynamic_cast<const TAAAARecord*>(&r)) {
        auto rr = std::make_shared<TPxRR_AAAA>();
        rr->SetAddress(a->Address());
        record = rr;
      }
      break;
    default: return;
  }
  if (!record) return;
  bool fullName = r.RecType() == Q::qtSOA || r.RecType() == Q::qtNS || IsHandedZoneApex(Lower(owner));
  TPxDNTreeNode* node;
  std::string filingName;
  if (!fullName && labels.size() > 1) {
    node = WalkOrCreate(root, labels, 1);
    filingName = labels.front();
  } else {
    node = WalkOrCreate(root, labels, 0);
    filingName = r.Name();
  }
  std::string full = node->FullName();
  record->SetRRName(filingName);
  record->SetTTL(static_cast<int>(std::min<std::uint32_t>(r.TTL(), 0x7FFFFFFF)));
  if (record->ifAddFullName(full))
    record->SetRRName(filingName + "." + full);
  else if (r.RecType() == Q::qtSOA)
    record->SetRRName(WithDot(filingName));
  PrimeWireForm(*record, full);
  node->FileRecord(filingName, record);
  if (&root == FCachedTree.get()) FCacheOrder.emplace_back(record, node);
}

// ---------------------------------------------------------------------------------------------
// Zone text

namespace {

const char* const cKeywords[] = {"AAAA", "A",   "NS",  "MD",    "MF",    "CNAME", "SOA",
                                 "MB",   "MG",  "MR",  "NULL",  "WKS",   "PTR",   "HINFO",
                                 "MINFO", "MX", "TXT", "$ORIGIN", "$INCLUDE"};
constexpr int cKeywordCount = 19;

int KeywordIndex(std::string_view token) {
  for (int i = 0; i < cKeywordCount; ++i)
    if (TextIsSame(token, cKeywords[i])) return i;
  return -1;
}

std::string CutComment(std::string_view line) {
  std::string text = Trim(line);
  std::size_t semicolon = text.find(';');
  if (semicolon != std::string::npos) text.erase(semicolon);
  return Trim(text);
}

// The logical lines: comments cut, parenthesised continuations joined, parentheses removed.
bool LogicalLines(const TStrings& lines, std::vector<std::string>& out) {
  for (int i = 0; i < lines.Count(); ++i) {
    std::string text = CutComment(lines[i]);
    if (text.find('(') != std::string::npos) {
      while (text.find(')') == std::string::npos) {
        if (++i >= lines.Count()) return false;
        text += " " + CutComment(lines[i]);
      }
    }
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '(' || c == ')'; }),
               text.end());
    out.push_back(text);
  }
  return true;
}

// Tokens cut at tabs, then at spaces. For loading, a tab-separated piece that begins with a
// double quote is one token (the text up to the next quote), and tokens that are neither a
// keyword nor "IN" are in lower case.
std::vector<std::string> Tokens(const std::string& line, bool loading) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) tab = line.size();
    std::string piece = Trim(std::string_view(line).substr(start, tab - start));
    start = tab + 1;
    if (piece.empty()) continue;
    if (loading && piece[0] == '"') {
      std::size_t close = piece.find('"', 1);
      out.push_back(piece.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      continue;
    }
    std::size_t p = 0;
    while (p < piece.size()) {
      std::size_t blank = piece.find(' ', p);
      if (blank == std::string::npos) blank = piece.size();
      if (blank > p) {
        std::string token = piece.substr(p, blank - p);
        if (loading && KeywordIndex(token) < 0 && token != "IN") token = Lower(token);
        out.push_back(token);
      }
      p = blank + 1;
    }
  }
  return out;
}

// Joins the tokens of a quoted text; false when the quotes are not balanced.
bool JoinQuoted(std::vector<std::string>& tokens, std::size_t from) {
  std::vector<std::string> out(tokens.begin(), tokens.begin() + std::ptrdiff_t(from));
  bool inside = false;
  std::string current;
  bool joining = false;
  for (std::size_t i = from; i < tokens.size(); ++i) {
    std::string token;
    for (char c : tokens[i]) {
      if (c == '"')
        inside = !inside;
      else
        token += c;
    }
    current = joining ? current + " " + token : token;
    joining = inside;
    if (!inside) out.push_back(current);
  }
  if (inside) return false;
  tokens = std::move(out);
  return true;
}

bool IsTTLToken(const std::string& token) { return !token.empty() && IsNumeric(token); }

// The position of the type keyword, or -1.
int TypePosition(const std::vector<std::string>& t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (TextIsSame(t[i], "IN")) {
      if (i + 1 < t.size() && KeywordIndex(t[i + 1]) >= 0) return int(i + 1);
      return -1;
    }
  }
  for (std::size_t i = 0; i + 1 < t.size(); ++i)
    if (KeywordIndex(t[i]) >= 0) return int(i);
  return -1;
}

bool NameFits(const std::string& name) {
  try {
    PxDNSCommon::DomainNameToDNSStr(name);
    return true;
  } catch (const EPxDNSInvalidName&) {
    return false;
  }
}

bool CheckLine(std::vector<std::string> t, bool& headerSeen) {
  std::size_t n = t.size();
  auto hasSOA = [&] {
    return std::any_of(t.begin(), t.end(), [](const std::string& s) { return TextIsSame(s, "SOA"); });
  };
  if (!headerSeen && n >= 2 && (t[0] == "$ORIGIN" || hasSOA())) headerSeen = true;
  if (n > 0 && t[0] == "$ORIGIN") return true;
  if (!headerSeen) return n == 0 || hasSOA();
  if (n == 0) return true;
  int s = TypePosition(t);
  if (s < 0) return false;
  std::vector<std::string> d(t.begin() + s + 1, t.end());
  auto need = [&](std::size_t count) { return d.size() >= count; };
  using PxGlobalProtocols::IsHostname;
  switch (KeywordIndex(t[std::size_t(s)])) {
    case 0: return need(1) && PxDNSCommon::IsValidIPv6(d[0]);
    case 1: return need(1) && TPxStack::IsIPv4(d[0]);  // A records take IPv4 addresses only
    case 2: case 3: case 4: case 5: case 7: case 8: case 9:
      return need(1) && IsHostname(d[0]) && NameFits(d[0]);
    case 6:
      if (d.size() != 7 || !IsHostname(d[0]) || !IsHostname(d[1])) return false;
      return std::all_of(d.begin() + 2, d.end(), [](const std::string& x) { return IsTTLToken(x); });
    case 10: case 16: return true;
    case 11: return need(1);
    case 12: return need(1) && PxGlobalProtocols::IsFQDN(d[0]) && NameFits(d[0]);
    case 13: return JoinQuoted(t, std::size_t(s) + 1) && t.size() == std::size_t(s) + 3;
    case 14: return d.size() == 2 && IsHostname(d[0]) && IsHostname(d[1]);
    case 15: return d.size() == 2 && IsTTLToken(d[0]) && IsHostname(d[1]) && NameFits(d[1]);
    default: return true;
  }
}

}  // namespace

bool TPxDNS_UDPServer::LoadZoneStrings(const TStrings& lines, std::string_view fileName,
                                       TPxDNTreeNode& root) {
  std::vector<std::string> logical;
  if (!LogicalLines(lines, logical)) return false;
  bool headerSeen = false;
  for (const std::string& line : logical)
    if (!CheckLine(Tokens(line, false), headerSeen)) return false;

  std::unique_lock<std::shared_mutex> lock(FHandedLock, std::defer_lock);
  if (&root == FHandedTree.get()) lock.lock();

  std::string origin;
  {
    std::string file(fileName);
    std::size_t slash = file.find_last_of("\\/");
    if (slash != std::string::npos) file.erase(0, slash + 1);
    std::size_t dot = file.rfind('.');
    if (dot != std::string::npos && file.substr(dot + 1) == "dns") origin = file.substr(0, dot);
  }
  std::string ownerToken;
  std::string ownerName;
  auto qualified = [&](const std::string& x) {
    return !x.empty() && x.back() == '.' ? x : x + "." + origin;
  };
  for (const std::string& line : logical) {
    std::vector<std::string> t = Tokens(line, true);
    if (t.empty()) continue;
    if (t[0] == "$ORIGIN") {
      if (t.size() > 1) origin = !t[1].empty() && t[1].back() == '.' ? t[1] : t[1] + "." + origin;
      continue;
    }
    // The type as the check found it: after "IN", else the first keyword before the data, so
    // that an owner spelled like a type ("txt", "mx") stays the owner.
    int s = TypePosition(t);
    if (s < 0) continue;
    int keyword = KeywordIndex(t[std::size_t(s)]);
    int ttl = 86400;
    // The first token is the owner unless it is the class or a TTL (RFC 1035 5.1: a line that
    // leaves the owner out begins with one of them).
    if (s >= 1 && t[0] != "IN" && !IsTTLToken(t[0])) ownerToken = t[0];
    if (keyword == 6 && std::size_t(s) + 6 < t.size()) ttl = PraxoStrToInt(t[std::size_t(s) + 6], 86400);
    if (t[0] == "@") {
      ownerName = origin;
    } else if (!ownerToken.empty()) {
      std::string token = ownerToken == "@" ? ownerName : ownerToken;
      ownerName = !token.empty() && token.back() == '.' ? token : token + "." + origin;
    }
    std::vector<std::string> d(t.begin() + s + 1, t.end());
    auto data = [&](std::size_t i) { return i < d.size() ? d[i] : std::string(); };
    std::shared_ptr<TPxTextModeResourceRecord> record;
    switch (keyword) {
      case 0: {
        auto rr = std::make_shared<TPxRR_AAAA>();
        rr->SetAddress(PxDNSCommon::ConvertToValidv6IP(data(0)));
        record = rr;
        break;
      }
      case 1: {
        auto rr = std::make_shared<TPxRR_A>();
        rr->SetAddress(data(0));
        record = rr;
        break;
      }
      case 2: {
        auto rr = std::make_shared<TPxRR_NS>();
        rr->SetNSDName(qualified(data(0)));
        record = rr;
        break;
      }
      case 3: case 4: case 7: {
        auto rr = std::make_shared<TPxRR_MB>();
        rr->SetMADName(qualified(data(0)));
        record = rr;
        break;
      }
      case 5: {
        auto rr = std::make_shared<TPxRR_CName>();
        rr->SetCName(qualified(data(0)));
        record = rr;
        break;
      }
      case 6: {
        auto rr = std::make_shared<TPxRR_SOA>();
        std::string mname = qualified(data(0));
        rr->SetMName(mname);
        if (ownerName.empty() && origin.empty()) {
          origin = WithoutFirstLabel(mname);
          ownerName = origin;
        }
        rr->SetRRName(ownerName);
        if (FHanded_DomainList.IndexOf(ownerName) < 0) FHanded_DomainList.Add(ownerName);
        std::string rname;
        for (const std::string& label : Labels(qualified(data(1)))) rname += label + ".";
        rr->SetRName(rname);
        rr->SetSerial(data(2));
        rr->SetRefresh(data(3));
        rr->SetRetry(data(4));
        rr->SetExpire(data(5));
        rr->SetMinimum(data(6));
        record = rr;
        break;
      }
      case 8: {
        auto rr = std::make_shared<TPxRR_MG>();
        rr->SetMGMName(qualified(data(0)));
        record = rr;
        break;
      }
      case 9: {
        auto rr = std::make_shared<TPxRR_MR>();
        rr->SetNewName(qualified(data(0)));
        record = rr;
        break;
      }
      case 10: case 16: {
        auto rr = std::make_shared<TPxRR_TXT>();
        rr->SetTXT(data(0));
        record = rr;
        break;
      }
      case 12: {
        auto rr = std::make_shared<TPxRR_PTR>();
        rr->SetPTRDName(qualified(data(0)));
        record = rr;
        break;
      }
      case 13: {
        JoinQuoted(d, 0);
        auto rr = std::make_shared<TPxRR_HINFO>();
        rr->SetCPU(data(0));
        rr->SetOS(data(1));
        record = rr;
        break;
      }
      case 14: {
        auto rr = std::make_shared<TPxRR_MINFO>();
        rr->SetResponsible_Mail(qualified(data(0)));
        rr->SetErrorHandle_Mail(qualified(data(1)));
        record = rr;
        break;
      }
      case 15: {
        auto rr = std::make_shared<TPxRR_MX>();
        rr->SetPreference(data(0));
        rr->SetExchange(qualified(data(1)));
        record = rr;
        break;
      }
      default: break;  // WKS, "$ORIGIN" or "$INCLUDE" after the first token: nothing
    }
    if (!record) continue;
    if (keyword != 6) record->SetRRName(ownerName);
    if (!NameFits(WithDot(record->RRName()))) continue;
    record->SetTTL(ttl);
    UpdateTree(root, record);
  }
  return true;
}

bool TPxDNS_UDPServer::LoadZoneFromMasterFile(const std::string& fileName) {
  if (access(fileName.c_str(), F_OK) != 0) return false;
  ToDo("LoadZoneFromMasterFile() method of TPxDNS_UDPServer class is not implemented yet");
}

// ---------------------------------------------------------------------------------------------
// Lookups

namespace {

// Queries answered on the listener thread itself must not wait for a forwarder: such a query
// is handed to a worker instead.
thread_local bool tListenerThread = false;
struct TNeedsWorker {};

// The depth of additional-record lookups (a CNAME pointing at a CNAME ...); beyond it none.
constexpr int cMaxLookupDepth = 8;

bool TypeMatches(const TPxTextModeResourceRecord& record, std::uint16_t type) {
  if (type == 255) return true;
  int code = record.TypeCode();
  if (type == 3 || type == 4) return code == 7;
  return code == type && code != 0;
}

std::string NowText() { return DateTimeToStr(Now()); }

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
  std::vector<std::string> labels = Labels(name);
  std::string leftmost = labels.empty() ? std::string() : labels.front();
  std::string key;
  int start = -1;
  if (!fromCache) {
    std::string lower = Lower(WithDot(name));
    std::string bare = lower.substr(0, lower.size() - 1);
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
  std::string keyLabel = Labels(key).empty() ? key : Labels(key).front();
  for (int i = start; i < node->RRs().Count(); ++i) {
    if (i > start) {
      const std::string& here = names[i];
      if (!fromCache) {
        if (!TextIsSame(here, key)) break;
      } else if (TextIsSame(here, key) == TextIsSame(here, keyLabel)) {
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
    if (type != 255) AdditionalNames(record, additionalNames);
    if (wildcard) {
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
    if (handed || fromCache) {
      TPxDNTreeNode& root = fromCache ? *FCachedTree : *FHandedTree;
      for (std::uint16_t addressType : {std::uint16_t(1), std::uint16_t(28)}) {
        TPxDNSAnswer found;
        SearchInTree(root, header, e, addressType, found, !asAdditional, fromCache, asAdditional,
                     false, {}, depth);
        if (found.Empty() && !fromCache && !NameExists(e))
          SearchInTree(root, header, "*." + WithoutFirstLabel(WithDot(e)), addressType, found,
                       !asAdditional, false, asAdditional, true, e, depth);
        answer.Append(found);
      }
      continue;
    }
    if (FRootDNS_NET.Count() == 0) continue;
    if (tListenerThread) throw TNeedsWorker{};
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
    bool under = lower == apex || (lower.size() > apex.size() &&
                                   lower.compare(lower.size() - apex.size(), apex.size(), apex) == 0 &&
                                   lower[lower.size() - apex.size() - 1] == '.');
    if (under && apex.size() > best.size()) best = apex;
  }
  if (best.empty()) return {};
  TPxDNTreeNode* node = SearchTree(*FHandedTree, best, 6);
  if (!node) return {};
  int at = node->IndexOfName(best);
  for (int i = at; at >= 0 && i < node->RRs().Count() && TextIsSame(node->RRs().ItemNames()[i], best); ++i)
    if (node->RRs().Items(i)->TypeCode() == 6) return node->RRs().Items(i)->BinQueryRecord(node->FullName());
  return {};
}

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
  if (tListenerThread && FRootDNS_NET.Count() > 0) throw TNeedsWorker{};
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
    if (!answered) continue;
    relayed = resolver.PlainTextResult();
    relayed[0] = query[0];
    relayed[1] = query[1];
    return true;
  }
  return false;
}

void TPxDNS_UDPServer::SaveToCache(const TPxBytes& reply, std::string_view name,
                                   std::uint16_t type) {
  (void)type;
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

namespace {

// The question at offset 12: labels without compression, each under 64 octets, inside the
// datagram; false when it is malformed. end is the offset after its type and class.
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
  if (name.empty()) name = ".";
  ++p;
  if (p + 4 > d.size()) return false;
  type = static_cast<std::uint16_t>((d[p] << 8) | d[p + 1]);
  qclass = static_cast<std::uint16_t>((d[p + 2] << 8) | d[p + 3]);
  end = p + 4;
  return true;
}

// The largest reply sent over UDP to a client that offered no more (RFC 1035 4.2.1).
constexpr std::size_t cMaxUDPReply = 512;
// The UDP payload size this server offers and accepts with EDNS.
constexpr std::size_t cEDNSPayload = 1232;

}  // namespace

TPxBytes TPxDNS_UDPServer::ProcessQuery(const TPxBytes& datagram, const TPxSocketHandle& binding,
                                        bool overTCP) {
  if (datagram.size() < 12) return {};
  if (datagram[2] & 0x80) return {};  // a response: never answered
  TDNSHeader header(datagram);
  if (header.QDCount() == 0) return {};
  std::string name;
  std::uint16_t type = 0, qclass = 0;
  std::size_t questionEnd = 0;
  if (!ReadQuestion(datagram, name, type, qclass, questionEnd)) {
    // FORMERR with the header alone.
    header.SetQr(1);
    header.SetRCode(1);
    header.SetQDCount(0);
    header.SetANCount(0);
    header.SetNSCount(0);
    header.SetARCount(0);
    return header.GenerateBinaryHeader();
  }
  TPxBytes queryCopy = datagram;
  DoBeforeQuery(binding, header, queryCopy);

  TPxDNSAnswer answer;
  TPxBytes relayed;
  std::string code = CompleteQuery(header, name, datagram, answer, relayed, type, qclass);

  // EDNS (RFC 6891): a client's OPT record right after the question gets one of ours as the
  // last additional record, and its payload size (at most cEDNSPayload) bounds the reply.
  std::size_t limit = cMaxUDPReply;
  bool edns = false;
  if (header.ANCount() == 0 && header.NSCount() == 0 && header.ARCount() >= 1 &&
      questionEnd + 11 <= datagram.size() && datagram[questionEnd] == 0 &&
      datagram[questionEnd + 1] == 0 && datagram[questionEnd + 2] == 41) {
    edns = true;
    std::size_t offered = (std::size_t(datagram[questionEnd + 3]) << 8) | datagram[questionEnd + 4];
    limit = std::clamp<std::size_t>(offered, cMaxUDPReply, cEDNSPayload);
  }
  if (overTCP) limit = 65535;
  TPxBytes reply;
  if (code == "RC") {
    reply = relayed;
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
    for (const TPxBytes* part : {&answer.Answer, &answer.Authority, &answer.Additional})
      reply.insert(reply.end(), part->begin(), part->end());
    const TPxBytes opt = {0, 0, 41, std::uint8_t(cEDNSPayload >> 8), std::uint8_t(cEDNSPayload & 0xFF),
                          0, 0, 0, 0, 0, 0};
    if (reply.size() + (edns ? opt.size() : 0) > limit) {
      // Too long for UDP: the question alone with TC set; the client asks again over TCP.
      reply.resize(questionOnly);
      reply[2] |= 0x02;
      for (std::size_t i = 6; i < 12; ++i) reply[i] = 0;
    }
    if (edns) {
      reply.insert(reply.end(), opt.begin(), opt.end());
      std::uint16_t arcount = static_cast<std::uint16_t>(((reply[10] << 8) | reply[11]) + 1);
      reply[10] = std::uint8_t(arcount >> 8);
      reply[11] = std::uint8_t(arcount);
    }
  }
  DoAfterQuery(binding, header, reply, code, queryCopy);
  TPxBytes sendBack = reply;
  std::string sendBackCode = code;
  DoAfterSendBack(binding, header, sendBack, sendBackCode, datagram);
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
  tListenerThread = true;
  TPxScopeGuard offListener([] { tListenerThread = false; });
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

void TPxDNS_UDPServer::ServeBinding(TPxSocketHandle* binding) {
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
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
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

// ---------------------------------------------------------------------------------------------
// Zone transfer

std::vector<TPxBytes> TPxDNS_UDPServer::AXFR(TDNSHeader& header, std::string_view name,
                                             const TPxBytes& question, std::string& code) {
  std::vector<TPxBytes> records;
  {
    std::shared_lock lock(FHandedLock);
    std::string q = Lower(WithDot(name));
    if (!IsHandedZoneApex(q)) q = WithoutFirstLabel(q);
    if (!q.empty() && IsHandedZoneApex(q))
      if (TPxDNTreeNode* node = SearchTree(*FHandedTree, q, 6)) node->DumpRecords(records);
  }
  header.SetQr(1);
  header.SetAA(1);
  header.SetTC(0);
  header.SetRA(0);
  header.SetBitCode(static_cast<std::uint16_t>(header.BitCode() & ~0x0060));
  header.SetNSCount(0);
  header.SetARCount(0);
  std::vector<TPxBytes> messages;
  auto start = [&](bool withQuestion, int rcode) {
    header.SetRCode(static_cast<std::uint16_t>(rcode));
    header.SetQDCount(withQuestion ? 1 : 0);
    header.SetANCount(0);
    TPxBytes m = header.GenerateBinaryHeader();
    if (withQuestion) m.insert(m.end(), question.begin(), question.end());
    messages.push_back(std::move(m));
  };
  if (records.empty()) {
    code = "NOTFOUND";
    start(true, 3);
    return messages;
  }
  code = "OK";
  start(true, 0);
  int count = 0;
  for (const TPxBytes& r : records) {
    if (messages.back().size() + r.size() > 65535 || count == 65535) {
      TPxBytes& last = messages.back();
      last[6] = std::uint8_t(count >> 8);
      last[7] = std::uint8_t(count);
      start(false, 0);
      count = 0;
    }
    messages.back().insert(messages.back().end(), r.begin(), r.end());
    ++count;
  }
  TPxBytes& last = messages.back();
  last[6] = std::uint8_t(count >> 8);
  last[7] = std::uint8_t(count);
  return messages;
}

void TPxDNS_UDPServer::ReplaceZone(std::string_view apex, const TQueryResult& records) {
  std::string name = Lower(WithDot(apex));
  {
    std::unique_lock lock(FHandedLock);
    if (FHanded_DomainList.IndexOf(name) < 0) FHanded_DomainList.Add(name);
  }
  // Built aside: queries keep reading the old zone until the new one is swapped in.
  TPxDNTreeNode aside;
  aside.SetAutoSortChild(true);
  aside.SetCLabel(".");
  {
    std::shared_lock lock(FHandedLock);
    for (int i = 0; i < records.Count(); ++i)
      if (records.Items(i)->Section() == TResultSection::rsAnswer) UpdateTree(aside, *records.Items(i));
  }
  std::vector<std::string> labels = Labels(name);
  if (labels.empty()) return;
  TPxDNTreeNode* asideParent = labels.size() > 1 ? WalkOrCreate(aside, labels, 1) : &aside;
  int asideIndex = asideParent->IndexByLabel(labels.front());
  if (asideIndex < 0) return;
  std::unique_ptr<TPxDNTreeNode> zone = asideParent->ExtractChild(asideIndex);
  std::unique_lock lock(FHandedLock);
  TPxDNTreeNode* parent = labels.size() > 1 ? WalkOrCreate(*FHandedTree, labels, 1) : FHandedTree.get();
  int old = parent->IndexByLabel(labels.front());
  if (old >= 0) parent->RemoveChild(old);
  parent->AdoptChild(std::move(zone));
}

// ---------------------------------------------------------------------------------------------
// TPxDNS_TCPServer

TPxDNS_TCPServer::TPxDNS_TCPServer(TPxDNS_UDPServer* engine) : FEngine(engine) {
  SetDefaultPort(53);
}

TPxDNS_TCPServer::~TPxDNS_TCPServer() {
  StopOnDestroy();
}

void TPxDNS_TCPServer::DoConnect(TPxContext* context) {
  TPxCustomTCPServer::DoConnect(context);
  // An idle connection is closed: the next read fails after IdleTimeout.
  context->Connection()->IOHandler()->SetReadTimeout(FIdleTimeout);
}

bool TPxDNS_TCPServer::DoExecute(TPxContext* context) {
  TPxIOHandler& io = *context->Connection()->IOHandler();
  std::uint16_t length = io.ReadUInt16(true);
  TPxBytes query;
  io.ReadBytes(query, length, false);
  if (query.size() < 12 || (query[2] & 0x80) || !FEngine) {
    context->Connection()->Disconnect(false);
    return false;
  }
  TDNSHeader header(query);
  std::vector<TPxBytes> messages;
  TPxSocketHandle peer;
  if (TPxSocketHandle* binding = context->GetBinding()) {
    peer.SetPeerIP(binding->PeerIP());
    peer.SetPeerPort(binding->PeerPort());
  }
  std::string name;
  std::uint16_t type = 0, qclass = 0;
  std::size_t questionEnd = 0;
  if (FAccessControl && FAccessList.IndexOf(peer.PeerIP()) < 0) {
    // Refused, with the header alone (and counts that say so).
    header.SetQr(1);
    header.SetRCode(5);
    header.SetQDCount(0);
    header.SetANCount(0);
    header.SetNSCount(0);
    header.SetARCount(0);
    messages.push_back(header.GenerateBinaryHeader());
  } else if (header.QDCount() > 0 && ReadQuestion(query, name, type, qclass, questionEnd) &&
             (type == 252 || type == 251) && qclass == 1) {
    std::string code;
    TPxBytes question(query.begin() + 12, query.begin() + std::ptrdiff_t(questionEnd));
    messages = FEngine->AXFR(header, name, question, code);
  } else {
    TPxBytes reply = FEngine->ProcessQuery(query, peer, true);
    if (!reply.empty()) messages.push_back(std::move(reply));
  }
  for (const TPxBytes& m : messages) {
    TPxBytes framed;
    AppendUInt16(framed, static_cast<std::uint32_t>(m.size()));
    framed.insert(framed.end(), m.begin(), m.end());
    io.Write(framed);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Secondary zones

TPxDomainExpireCheckThread::TPxDomainExpireCheckThread() : TPxThread(true, "DNS zone timer") {}

TPxDomainExpireCheckThread::~TPxDomainExpireCheckThread() {
  StopOnDestroy();
}

void TPxDomainExpireCheckThread::Run() {
  std::uint32_t remaining = Interval;
  while (remaining > 0) {
    std::uint32_t slice = std::min<std::uint32_t>(remaining, 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    remaining -= slice;
    if (Terminated()) return;
  }
  if (TimerEvent) Synchronize(TimerEvent);
}

TPxDomainNameServerMapping::TPxDomainNameServerMapping(TPxDNSMap* list) : FList(list) {
  FCheckScheduler.Interval = FInterval;
  FCheckScheduler.TimerEvent = [this] {
    try {
      SyncAndUpdate();
    } catch (const std::exception&) {
      // the zone stays as it was; the next cycle tries again
    }
  };
}

TPxDomainNameServerMapping::~TPxDomainNameServerMapping() {
  FCheckScheduler.TerminateAndWaitFor();
}

void TPxDomainNameServerMapping::SetHost(std::string_view value) {
  if (!PxGlobalProtocols::IsValidIP(value) && !PxDNSCommon::IsValidIPv6(value))
    throw EPxDNSServerSettingException("Host must be an IP address");
  FHost = std::string(value);
}

void TPxDomainNameServerMapping::SetInterval(std::uint32_t value) {
  // A master's Expire of 0, or one that does not fit, still leaves a wait between copies.
  FInterval = std::clamp<std::uint32_t>(value, 1000, 0x7FFFFFFF);
  FCheckScheduler.Interval = FInterval;
}

void TPxDomainNameServerMapping::SyncAndUpdate() {
  if (FBusy.exchange(true)) return;
  struct TClear {
    std::atomic<bool>& Busy;
    ~TClear() { Busy = false; }
  } clear{FBusy};
  TPxDNSResolver resolver;
  resolver.SetHost(FHost);
  resolver.SetPort(FPort);
  resolver.SetIPVersion(PxDNSCommon::IsValidIPv6(FHost) ? TPxIPVersion::Id_IPv6 : TPxIPVersion::Id_IPv4);
  resolver.SetQueryType(TQueryRecordTypes::qtAXFR);
  resolver.Resolve(FDomainName, nullptr, 1);
  TQueryResult& result = resolver.QueryResult();
  if (result.Count() == 0 || result.Items(0)->RecType() != TQueryRecordTypes::qtSOA)
    throw EPxDNSServerSyncException("First record must be SOA!");
  auto* soa = static_cast<TSOARecord*>(result.Items(0));
  SetInterval(static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(soa->Expire()) * 1000, 0x7FFFFFFF)));
  // The closing SOA repeats the first: leave it out.
  if (result.Count() > 1 && result.Items(result.Count() - 1)->TypeCode() == 6) result.Delete(result.Count() - 1);
  if (TPxDNS_UDPServer* server = FList ? FList->Server() : nullptr) server->ReplaceZone(soa->Name(), result);
}

TPxDNSMap::~TPxDNSMap() {
  while (!FItems.empty()) FItems.pop_back();
}

TPxDomainNameServerMapping* TPxDNSMap::Add() {
  FItems.push_back(std::make_unique<TPxDomainNameServerMapping>(this));
  return FItems.back().get();
}

// ---------------------------------------------------------------------------------------------
// TPxDNSServer

TPxDNSServer::TPxDNSServer() : BackupDNSMap(&FUDPTunnel), FTCPTunnel(&FUDPTunnel) {}

TPxDNSServer::~TPxDNSServer() {
  SetActive(false);
}

void TPxDNSServer::SetAccessList(const TStrings& lines) {
  FAccessList.Assign(lines);
  FTCPTunnel.SetAccessList(lines);
}

void TPxDNSServer::SetTCPACLActive(bool value) {
  FTCPACLActive = value;
  FTCPTunnel.SetAccessControl(value);
  if (value)
    FTCPTunnel.SetAccessList(FAccessList);
  else
    FTCPTunnel.SetAccessList(TStringList());
}

void TPxDNSServer::SetActive(bool value) {
  if (value == FActive) return;
  if (!value) {
    FUDPTunnel.SetActive(false);
    FTCPTunnel.SetActive(false);
  } else {
    // Ports the system picks (port 0) are picked for UDP; TCP listens on the same one, and when
    // that port is taken for TCP the pair is picked again.
    bool picked = FUDPTunnel.DefaultPort() == 0 && FBindings.Count() > 0;
    for (std::size_t i = 0; i < FBindings.Count(); ++i)
      if (FBindings[i].Port() != 0) picked = false;
    for (int attempt = 0;; ++attempt) {
      FUDPTunnel.Bindings().Assign(FBindings);
      FTCPTunnel.Bindings().Assign(FBindings);
      FUDPTunnel.SetActive(true);
      for (std::size_t i = 0; i < FTCPTunnel.Bindings().Count() && i < FUDPTunnel.Bindings().Count(); ++i)
        FTCPTunnel.Bindings()[i].SetPort(FUDPTunnel.Bindings()[i].Port());
      if (FServerType != TDNSServerTypes::stPrimary) break;
      try {
        FTCPTunnel.SetActive(true);
        break;
      } catch (const EPxSocketError&) {
        FUDPTunnel.SetActive(false);
        if (!picked || attempt >= 20) throw;
      }
    }
  }
  if (FServerType == TDNSServerTypes::stSecondary) {
    if (value)
      for (int i = 0; i < BackupDNSMap.Count(); ++i) BackupDNSMap.GetItem(i)->CheckScheduler().Start();
    else
      for (int i = 0; i < BackupDNSMap.Count(); ++i) BackupDNSMap.GetItem(i)->CheckScheduler().Stop();
  }
  FActive = value;
}

void TPxDNSServer::TimeToUpdateNodeData(TPxDNTreeNode& node) {
  if (FUDPTunnel.RootDNS_NET().Count() == 0) return;
  TPxDNSResolver resolver;
  resolver.SetHost(FUDPTunnel.RootDNS_NET()[0]);
  resolver.SetQueryType(TQueryRecordTypes::qtAXFR);
  resolver.Resolve(node.FullName(), nullptr, 1);
  FUDPTunnel.ReplaceZone(node.FullName(), resolver.QueryResult());
}

}  // namespace Praxo
