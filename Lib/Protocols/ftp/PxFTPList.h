// A parsed directory listing: one item per entry with the fields every listing format can
// fill, and the collection the FTP client exposes and the listing parsers fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "rtl/PxCollections.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxItemPool.h"
#include "system/PxException.h"

namespace Praxo {

/// The kind of a directory entry.
enum class TPxDirItemType {
  ditDirectory,
  ditFile,
  ditSymbolicLink,
  ditSymbolicLinkDir,
  ditBlockDev,
  ditCharDev,
  ditFIFO,
  ditSocket
};

/// For callers that reject a listing; no routine of the library raises it.
PX_DECLARE_EXCEPTION(EPxInvalidFTPListingFormat, EPxException);

class TPxFTPListItems;

class TPxFTPListItem : public TCollectionItem {
 public:
  explicit TPxFTPListItem(TCollection* collection = nullptr) : TCollectionItem(collection) {}

  /// Items of every class made by a TPxFTPListItems come from its pool; others from the heap.
  static void* operator new(std::size_t size) { return PxPooledNew(size, nullptr); }
  static void operator delete(void* item) noexcept { PxPooledDelete(item); }

  std::int64_t Size() const { return FSize; }
  void SetSize(std::int64_t value) { FSize = value; }
  /// The raw listing line the entry was parsed from.
  const std::string& Data() const { return FData; }
  void SetData(std::string_view value) { FData = value; }
  /// The name as the server lists it.
  const std::string& FileName() const { return FFileName; }
  /// Sets the name; the local name follows it while it is empty or still the one derived from
  /// the previous name: lower-cased when the name holds no lower-case letter, and made one path
  /// component ('/', '\' and NUL become '_') so that a listing cannot steer a download out of the
  /// folder it goes to.
  void SetFileName(std::string_view value);
  /// A name for a local file; FileName's by default.
  const std::string& LocalFileName() const { return FLocalFileName; }
  /// The application's own local name, kept as given.
  void SetLocalFileName(std::string_view value) { FLocalFileName = value; }
  bool SizeAvail() const { return FSizeAvail; }
  void SetSizeAvail(bool value) { FSizeAvail = value; }
  bool ModifiedAvail() const { return FModifiedAvail; }
  void SetModifiedAvail(bool value) { FModifiedAvail = value; }
  /// Last modification, local time.
  TDateTime ModifiedDate() const { return FModifiedDate; }
  void SetModifiedDate(TDateTime value) { FModifiedDate = value; }
  TPxDirItemType ItemType() const { return FItemType; }
  void SetItemType(TPxDirItemType value) { FItemType = value; }
  const std::string& PermissionDisplay() const { return FPermissionDisplay; }
  void SetPermissionDisplay(std::string_view value) { FPermissionDisplay = value; }
  /// Last modification, UTC, where the listing gives it.
  TDateTime ModifiedDateGMT() const { return FModifiedDateGMT; }
  void SetModifiedDateGMT(TDateTime value) { FModifiedDateGMT = value; }
  /// Set for lines that report an error instead of an entry.
  bool DirError() const { return FDirError; }
  void SetDirError(bool value) { FDirError = value; }

  /// Copies the fields of this class from another item (the names as they are).
  void Assign(const TPersistent& source) override;

 private:
  std::int64_t FSize = 0;
  std::string FData;
  std::string FFileName;
  std::string FLocalFileName;
  bool FSizeAvail = true;
  bool FModifiedAvail = true;
  TDateTime FModifiedDate = 0;
  TDateTime FModifiedDateGMT = 0;
  TPxDirItemType FItemType = TPxDirItemType::ditFile;
  bool FDirError = false;
  std::string FPermissionDisplay;

  friend class TPxFTPListItems;
  static void* operator new(std::size_t size, TPxItemPool& pool) { return PxPooledNew(size, &pool); }
  static void operator delete(void* item, TPxItemPool&) noexcept { PxPooledDelete(item); }
};

/// The entries of a listing. The items it makes (Add, and the parsers' items) come from a pool
/// of its own, so that the items of a long listing cost no allocation each and are freed
/// together; the pool starts over when the collection is empty. An item taken out (Extract)
/// stays valid after the collection is gone.
class TPxFTPListItems : public TCollection {
 public:
  TPxFTPListItems() : TCollection(PooledFactory<TPxFTPListItem>()) {}

  const std::string& DirectoryName() const { return FDirectoryName; }
  /// A name other than the present one (without regard to case) clears the items.
  void SetDirectoryName(std::string_view value);
  TPxFTPListItem* Items(int index) const {
    return static_cast<TPxFTPListItem*>(TCollection::Items(index));
  }
  TPxFTPListItem* Add() { return static_cast<TPxFTPListItem*>(TCollection::Add()); }
  template <class T>
  T* Add() {
    static_assert(std::is_base_of_v<TPxFTPListItem, T>, "listing items derive from TPxFTPListItem");
    return static_cast<T*>(AddItem(PooledFactory<T>()(this)));
  }

 private:
  template <class T>
  static TItemFactory PooledFactory() {
    return [](TCollection* collection) -> std::unique_ptr<TCollectionItem> {
      TPxItemPool& pool = static_cast<TPxFTPListItems*>(collection)->Pool();
      if constexpr (std::is_constructible_v<T, TCollection*>)
        return std::unique_ptr<TCollectionItem>(new (pool) T(collection));
      else
        return std::unique_ptr<TCollectionItem>(new (pool) T());
    };
  }
  TPxItemPool& Pool() { return FPools.ForNextItem(Count()); }

  std::string FDirectoryName;
  TPxCollectionPool FPools;
};

/// Writes an item's listing line in a format of the application's (the server's listing writer).
using TPxFTPListOnGetCustomListFormat = std::function<void(TPxFTPListItem* item, std::string& text)>;
/// Reads an item from a line of the application's format.
using TPxOnParseCustomListFormat = std::function<void(TPxFTPListItem* item)>;

}  // namespace Praxo
