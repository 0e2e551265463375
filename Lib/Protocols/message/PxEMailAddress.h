// E-mail addresses: one mailbox with its display name, and the ordered list of a header value.
#pragma once

#include <string>
#include <string_view>

#include "rtl/PxCollections.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

/// Declared for applications that report addresses they cannot use; the parser never raises.
PX_DECLARE_EXCEPTION(EPxEmailParseError, EPxException);

/// One mailbox: the bare address and the display name (unquoted as parsed). Text reads the
/// header form and parses one mailbox when set; parsing is tolerant and never raises.
class TPxEMailAddressItem : public TCollectionItem {
 public:
  /// A free-standing item, or (with a collection) an item that joins that collection.
  explicit TPxEMailAddressItem(TCollection* collection = nullptr) noexcept
      : TCollectionItem(collection) {}
  /// A free-standing item whose Text is set to the text.
  explicit TPxEMailAddressItem(std::string_view text);

  void Assign(const TPersistent& source) override;

  const std::string& Address() const noexcept { return FAddress; }
  void SetAddress(std::string_view value) { FAddress = value; }
  const std::string& Name() const noexcept { return FName; }
  void SetName(std::string_view value) { FName = value; }

  /// The header form: the display name (as it stands, or quoted) and the address, in angle
  /// brackets when there is a name or the local part must be quoted.
  std::string Text() const;
  void SetText(std::string_view value);

  /// The text after the last at sign of Address (empty without one). Setting it keeps the local
  /// part before the last at sign and puts the new domain after it.
  std::string Domain() const;
  void SetDomain(std::string_view value);
  /// The text before the last at sign of Address (empty without one). Setting it keeps the
  /// domain after the last at sign; an address without at sign becomes the domain.
  std::string User() const;
  void SetUser(std::string_view value);

 private:
  std::string FormattedAddress() const;

  std::string FAddress;
  std::string FName;
};

/// The comma-separated mailboxes of a header value, in order; the owner is the object that
/// holds the list (a message, a protocol component).
class TPxEMailAddressList : public TTypedCollection<TPxEMailAddressItem, TOwnedCollection> {
 public:
  explicit TPxEMailAddressList(TPersistent* owner = nullptr)
      : TTypedCollection<TPxEMailAddressItem, TOwnedCollection>(owner) {}

  /// Appends a copy of every item of the list, in order (nothing for nullptr).
  void AddItems(const TPxEMailAddressList* list);
  /// Appends the Text of every item (the list is not cleared first).
  void FillTStrings(TStrings& strings) const;
  /// Clears the strings and adds the lower-cased Domain of every item once, in item order.
  void GetDomains(TStrings* strings) const;
  /// Clears the list, then adds a copy of every item whose Domain equals the domain (ignoring
  /// case).
  void AddressesByDomain(TPxEMailAddressList& list, std::string_view domain) const;
  /// Orders the items by Domain (PraxoCompareStr), keeping the order of equal domains.
  void SortByDomain();

  /// The items' Text joined by ", " (items whose Text is empty add nothing).
  std::string EMailAddresses() const;
  /// Replaces the items with the mailboxes of a header value (groups give their members).
  void SetEMailAddresses(std::string_view value);
};

}  // namespace Praxo
