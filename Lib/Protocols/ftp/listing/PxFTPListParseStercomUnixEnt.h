// Listings of the CONNECT:Enterprise for UNIX mailbox server: batch listings in two layouts and
// the list of mailboxes at the root.
#pragma once

#include <string>

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

// Declares the item types and parsers for the mailbox server's listings. Each parser names its
// item type as the second template argument, and its ParseLineImpl casts the item to that type
// without a check, so the two must be changed together. The parsers share a base that recognizes
// the batch totals line.
class TPxSterCommEntUxFTPListItem : public TPxOwnerFTPListItem {
 public:
  using TPxOwnerFTPListItem::TPxOwnerFTPListItem;
  /// The first word: ten flag characters and a three-character protocol.
  const std::string& FlagsProt() const { return FFlagsProt; }
  void SetFlagsProt(std::string_view value) { FFlagsProt = value; }
  const std::string& ProtIndicator() const { return FProtIndicator; }
  void SetProtIndicator(std::string_view value) { FProtIndicator = value; }

 private:
  std::string FFlagsProt;
  // The second word of the line, which CheckListing holds to the same protocol test as the end of
  // the first word.
  std::string FProtIndicator;
};

// Adds no fields: owner, size, name and date all go into inherited ones.
class TPxSterCommEntUxNSFTPListItem : public TPxOwnerFTPListItem {
 public:
  using TPxOwnerFTPListItem::TPxOwnerFTPListItem;
};

class TPxSterCommEntUxRootFTPListItem : public TPxMinimalFTPListItem {
 public:
  using TPxMinimalFTPListItem::TPxMinimalFTPListItem;
};

// Both batch parsers use this footer test as it is; the root parser replaces it with its own.
class TPxFTPLPSterComEntBase : public TPxFTPListBaseHeader {
 public:
  /// "Total number of batches listed: n".
  bool IsFooter(std::string_view line) const override;
};

class TPxFTPLPSterCommEntUx
    : public TPxFTPListParser<TPxFTPLPSterComEntBase, TPxSterCommEntUxFTPListItem,
                              "CONNECT:Enterprise for UNIX"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

// Differs from the parser above in its line layout: the name stands in angle brackets and the date
// and time after it form one stamp.
class TPxFTPLPSterCommEntUxNS
    : public TPxFTPListParser<TPxFTPLPSterComEntBase, TPxSterCommEntUxNSFTPListItem,
                              "CONNECT:Enterprise for UNIX$$"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  /// Removes one leading "+".
  static void StripPlus(std::string& text);

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

// Each line is a mailbox and becomes a directory item with just a name and a type.
class TPxFTPLPSterCommEntUxRoot
    : public TPxFTPListParser<TPxFTPLPSterComEntBase, TPxSterCommEntUxRootFTPListItem,
                              "CONNECT:Enterprise for UNIX ROOT"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  /// "Total number of Mailboxes = n".
  bool IsFooter(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
