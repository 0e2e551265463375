// The zone trees of the DNS server: nodes of domain labels holding the records filed at them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Protocols/dns/PxDNSCommon.h"
#include "rtl/PxStrings.h"

namespace Praxo {

/// A node with any number of children, created through the node class (a factory).
class TPxMWayTreeNode {
 public:
  using TPxMWayTreeNodeClass = std::function<std::unique_ptr<TPxMWayTreeNode>(TPxMWayTreeNode*)>;
  explicit TPxMWayTreeNode(TPxMWayTreeNodeClass nodeClass) : FFundmentalClass(std::move(nodeClass)) {}
  TPxMWayTreeNode(const TPxMWayTreeNode&) = delete;
  TPxMWayTreeNode& operator=(const TPxMWayTreeNode&) = delete;
  virtual ~TPxMWayTreeNode() = default;

  int Count() const { return static_cast<int>(FSubTree.size()); }
  void SetFundmentalClass(TPxMWayTreeNodeClass nodeClass) { FFundmentalClass = std::move(nodeClass); }
  TPxMWayTreeNode* GetTreeNode(int index) const { return FSubTree.at(std::size_t(index)).get(); }
  void SetTreeNode(int index, std::unique_ptr<TPxMWayTreeNode> node);
  virtual TPxMWayTreeNode* AddChild();
  virtual TPxMWayTreeNode* InsertChild(int index);
  virtual void RemoveChild(int index);

 protected:
  std::vector<std::unique_ptr<TPxMWayTreeNode>> FSubTree;
  TPxMWayTreeNodeClass FFundmentalClass;
};

/// A node of a zone tree: its label, the records filed at it (RRs, with RRs.ItemNames holding
/// the names they are filed under) and its children (ChildIndex holding their labels). Beside
/// the ordered lists each node keeps case-insensitive indexes of its child labels and filing
/// names, so that lookups and filing do not scan.
class TPxDNTreeNode : public TPxMWayTreeNode {
 public:
  explicit TPxDNTreeNode(TPxDNTreeNode* parent = nullptr);

  const std::string& CLabel() const { return FCLabel; }
  void SetCLabel(std::string_view label);
  TPxTextModeRRs& RRs() { return FRRs; }
  const TPxTextModeRRs& RRs() const { return FRRs; }
  void SetRRs(const TPxTextModeRRs& list);
  const TStrings& ChildIndex() const { return FChildIndex; }
  void SetChildIndex(const TStrings& lines);
  TPxDNTreeNode* ParentNode() const { return FParentNode; }
  bool AutoSortChild() const { return FAutoSortChild; }
  void SetAutoSortChild(bool value) { FAutoSortChild = value; }
  /// The label followed by the parent's full name; a root gives empty text for ".".
  std::string FullName() const;
  std::string GetFullName() const { return FullName(); }

  TPxDNTreeNode* AddChild() override;
  TPxDNTreeNode* InsertChild(int index) override;
  void RemoveChild(int index) override;
  void Clear();
  int IndexByLabel(std::string_view label) const;
  int IndexByNode(const TPxDNTreeNode* node) const;
  TPxDNTreeNode* GetNode(int index) const { return static_cast<TPxDNTreeNode*>(GetTreeNode(index)); }
  void SetNode(int index, std::unique_ptr<TPxDNTreeNode> node);
  void SortChildren();

  /// The first position of a filing name (without regard to case), or -1.
  int IndexOfName(std::string_view name) const;
  /// Files a record under the name: after the run of records with exactly that name, or at the
  /// end.
  void FileRecord(std::string_view name, std::shared_ptr<TPxTextModeResourceRecord> record);
  /// Removes the record at the position with its filing name.
  void DeleteRecord(int index);
  /// Takes a child out of the node (with its subtree), or gives it a child made elsewhere.
  std::unique_ptr<TPxDNTreeNode> ExtractChild(int index);
  void AdoptChild(std::unique_ptr<TPxDNTreeNode> child);

  /// Master-file text of the subtree.
  std::string ConvertToDNString() const;
  /// Builds the text, then raises the not-implemented error (no file is written).
  void SaveToFile(const std::string& fileName) const;
  /// The wire records of the zone at this node: its first record (the SOA) first and last.
  void DumpAllBinaryData(int& count, TPxBytes& data) const;
  /// The same records one by one.
  void DumpRecords(std::vector<TPxBytes>& records) const;

 private:
  void RebuildChildMap();
  void DumpSubtree(std::vector<TPxBytes>& records, bool skipFirst) const;

  std::string FCLabel;
  TPxTextModeRRs FRRs;
  TStringList FChildIndex;
  TPxDNTreeNode* FParentNode;
  bool FAutoSortChild = false;
  std::unordered_map<std::string, int> FChildMap;  // lower-case label -> first position
  std::unordered_map<std::string, int> FNameMap;   // lower-case filing name -> first position
};

namespace PxDNSServerDetail {

/// The name in lower case (ASCII).
std::string Lower(std::string_view text);
/// The non-empty labels of a dotted name.
std::vector<std::string> Labels(std::string_view name);
/// The name with a final ".".
std::string WithDot(std::string_view name);
/// The name without its first label (empty for a single label).
std::string WithoutFirstLabel(std::string_view name);
/// The node for the labels from the rightmost down to (and including) index stop, created
/// where missing.
TPxDNTreeNode* WalkOrCreate(TPxDNTreeNode& root, const std::vector<std::string>& labels,
                            std::size_t stop);
/// The present time as the records' TimeOut texts are written.
std::string NowText();

}  // namespace PxDNSServerDetail

}  // namespace Praxo
