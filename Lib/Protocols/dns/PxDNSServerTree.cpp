#include "Protocols/dns/PxDNSServerTree.h"

#include <algorithm>

#include "Protocols/dns/PxDNSServerUDP.h"
#include "rtl/PxConvert.h"
#include "rtl/PxDateTime.h"
#include "system/PxException.h"

namespace Praxo {

namespace PxDNSServerDetail {

std::string Lower(std::string_view text) { return LowerCase(text); }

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

std::string NowText() { return DateTimeToStr(Now()); }

}  // namespace PxDNSServerDetail

using namespace PxDNSServerDetail;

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

namespace {

// The text in lower case, in a buffer of the thread's own: lookups on the query path allocate
// nothing once it has grown.
const std::string& LowerKey(std::string_view text) {
  thread_local std::string buffer;
  buffer.assign(text);
  for (char& c : buffer) c = AsciiLower(c);
  return buffer;
}

}  // namespace

int TPxDNTreeNode::IndexByLabel(std::string_view label) const {
  auto it = FChildMap.find(LowerKey(label));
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
  auto it = FNameMap.find(LowerKey(name));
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
// TPxDNS_UDPServer: filing records and finding nodes

TPxDNTreeNode* TPxDNS_UDPServer::SearchTree(TPxDNTreeNode& root, std::string_view name,
                                            std::uint16_t) {
  // The labels from the rightmost, as views of the name.
  std::string_view rest = name;
  while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  TPxDNTreeNode* node = &root;
  while (!rest.empty()) {
    std::size_t dot = rest.rfind('.');
    std::string_view label = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
    std::string_view left = dot == std::string_view::npos ? std::string_view() : rest.substr(0, dot);
    while (!left.empty() && left.back() == '.') left.remove_suffix(1);
    bool last = left.empty();
    bool single = !last && left.find('.') == std::string_view::npos;
    if (label.empty()) {
      rest = left;
      continue;
    }
    int index = node->IndexByLabel(label);
    if (index < 0) return last && node->IndexOfName(label) >= 0 ? node : nullptr;
    node = node->GetNode(index);
    rest = left;
    if (last) return node;
    if (single && node->IndexOfName(left) >= 0) return node;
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

/// The record of type TRR filled from r by fill, or none when r is not a TFrom.
template <typename TFrom, typename TRR, typename TFill>
std::shared_ptr<TPxTextModeResourceRecord> Converted(const TResultRecord& r, TFill fill) {
  const auto* from = dynamic_cast<const TFrom*>(&r);
  if (!from) return nullptr;
  auto rr = std::make_shared<TRR>();
  fill(*rr, *from);
  return rr;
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
      record = Converted<TARecord, TPxRR_A>(
          r, [](auto& rr, const auto& a) { rr.SetAddress(a.IPAddress()); });
      break;
    case Q::qtNS:
      record = Converted<TNAMERecord, TPxRR_NS>(
          r, [](auto& rr, const auto& n) { rr.SetNSDName(n.HostName()); });
      break;
    case Q::qtName:
      record = Converted<TNAMERecord, TPxRR_CName>(
          r, [](auto& rr, const auto& n) { rr.SetCName(n.HostName()); });
      break;
    case Q::qtSOA:
      record = Converted<TSOARecord, TPxRR_SOA>(r, [](auto& rr, const auto& s) {
        rr.SetMName(s.Primary());
        rr.SetRName(s.ResponsiblePerson());
        rr.SetSerial(std::to_string(s.Serial()));
        rr.SetMinimum(std::to_string(s.MinimumTTL()));
        rr.SetRefresh(std::to_string(s.Refresh()));
        rr.SetRetry(std::to_string(s.Retry()));
        rr.SetExpire(std::to_string(s.Expire()));
      });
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
      record = Converted<TNAMERecord, TPxRR_PTR>(
          r, [](auto& rr, const auto& n) { rr.SetPTRDName(n.HostName()); });
      break;
    case Q::qtHINFO:
      record = Converted<THINFORecord, TPxRR_HINFO>(r, [](auto& rr, const auto& h) {
        rr.SetCPU(h.CPU());
        rr.SetOS(h.OS());
      });
      break;
    case Q::qtMINFO:
      record = Converted<TMINFORecord, TPxRR_MINFO>(r, [](auto& rr, const auto& m) {
        rr.SetResponsible_Mail(m.ResponsiblePersonMailbox());
        rr.SetErrorHandle_Mail(m.ErrorMailbox());
      });
      break;
    case Q::qtMX:
      record = Converted<TMXRecord, TPxRR_MX>(r, [](auto& rr, const auto& m) {
        rr.SetExchange(m.ExchangeServer());
        rr.SetPreference(std::to_string(m.Preference()));
      });
      break;
    case Q::qtAAAA:
      record = Converted<TAAAARecord, TPxRR_AAAA>(
          r, [](auto& rr, const auto& a) { rr.SetAddress(a.Address()); });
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

}  // namespace Praxo
