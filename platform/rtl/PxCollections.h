// Collections of owned items, pointer and object lists, and the locked thread list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtl/PxClasses.h"

namespace Praxo {

class TCollection;

enum class TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

/// An item of a TCollection. The collection creates, owns and frees its items; an item knows
/// its collection and its index. Item classes take the collection in their constructor (the
/// item joins the collection right after construction) or have a default constructor.
class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* collection = nullptr) noexcept : FCollection(collection) {}
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;
  ~TCollectionItem() override = default;

  TCollection* Collection() const noexcept { return FCollection; }
  /// The position in the collection, -1 while in none.
  int Index() const noexcept;
  /// Moves the item to another position of its collection.
  void SetIndex(int index);

  using TPersistent::Assign;

 protected:
  /// Tells the collection that this item (or, with allItems, every item) changed.
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* FCollection;
};

/// A collection of items it owns, created through an item factory (the "item class"); Add<T>()
/// creates items of other classes in the same collection. Notify is called once after an item
/// joined (cnAdded) and once before an item leaves: cnExtracting when it is taken out (Extract)
/// and cnDeleting when it is freed (Delete, Clear). The destructor frees the items without
/// calling Notify: a derived collection that needs its hook for them calls Clear in its own
/// destructor. Indexes out of range raise EListError.
class TCollection : public TPersistent {
 public:
  using TItemFactory = std::function<std::unique_ptr<TCollectionItem>(TCollection* collection)>;

  /// The factory of an item class: constructs T with the collection when T takes one.
  template <class T>
  static TItemFactory FactoryOf() {
    static_assert(std::is_base_of_v<TCollectionItem, T>, "items derive from TCollectionItem");
    return [](TCollection* collection) -> std::unique_ptr<TCollectionItem> {
      if constexpr (std::is_constructible_v<T, TCollection*>)
        return std::make_unique<T>(collection);
      else
        return std::make_unique<T>();
    };
  }

  explicit TCollection(TItemFactory itemFactory = FactoryOf<TCollectionItem>())
      : FItemFactory(std::move(itemFactory)) {}
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;
  ~TCollection() override;

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  TCollectionItem* Items(int index) const;
  /// Assigns the source to the item at index.
  void SetItems(int index, const TCollectionItem& source);
  int IndexOf(const TCollectionItem* item) const noexcept;

  /// A new item of the collection's item class, or of class T, at the end or at index.
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  template <class T>
  T* Add() {
    return static_cast<T*>(InsertItem(Count(), FactoryOf<T>()(this)));
  }
  template <class T>
  T* Insert(int index) {
    return static_cast<T*>(InsertItem(index, FactoryOf<T>()(this)));
  }
  /// Adopts an item made elsewhere.
  TCollectionItem* AddItem(std::unique_ptr<TCollectionItem> item) {
    return InsertItem(Count(), std::move(item));
  }

  void Delete(int index);
  virtual void Clear();
  /// Takes the item out of the collection and hands it to the caller (nullptr when the item
  /// is not in this collection).
  std::unique_ptr<TCollectionItem> Extract(TCollectionItem* item);
  void Exchange(int index1, int index2);
  void Move(int currentIndex, int newIndex);

  /// Copies the source item by item (through AddCopyOf), in place of the present items; other
  /// sources go to the platform's assignment.
  void Assign(const TPersistent& source) override;

  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const noexcept { return FUpdateCount; }

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 protected:
  /// Hook for additions and removals (see the class comment). Default: nothing.
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);
  /// Hook for changes: item is the changed item, nullptr for many. Called outside update
  /// brackets and once at the end of the outermost bracket. Default: nothing.
  virtual void Update(TCollectionItem* item);
  /// Makes a copy of a source item for Assign: default Add() then Assign(source). Collections
  /// with several item classes override it to create the source's class.
  virtual TCollectionItem* AddCopyOf(const TCollectionItem& source);
  TCollectionItem* InsertItem(int index, std::unique_ptr<TCollectionItem> item);
  /// Appends an item (not null) as AddItem does but without calling Notify and Changed: for a
  /// collection of a class whose hooks have nothing to do for such an item (Update left as the
  /// base's), so that a long list filled item by item costs no hook calls.
  TCollectionItem* AppendWithoutHooks(std::unique_ptr<TCollectionItem> item) {
    TCollectionItem* raw = item.get();
    raw->FCollection = this;
    FItems.push_back(std::move(item));
    return raw;
  }
  void Changed();
  /// Every item, taken out without hooks: for the destructor of a collection that frees its
  /// items in a way of its own (all together). The collection is empty after it.
  std::vector<std::unique_ptr<TCollectionItem>> TakeAllItems() noexcept { return std::move(FItems); }
  /// An empty list with room made (from TakeAllItems of a collection gone), for the items to
  /// come of this empty collection: a long list made again grows into memory already in use.
  void SetEmptyItemList(std::vector<std::unique_ptr<TCollectionItem>> list) noexcept {
    if (FItems.empty() && list.empty()) FItems = std::move(list);
  }

 private:
  friend class TCollectionItem;
  [[noreturn]] static void RaiseIndexError(int index);
  void CheckIndex(int index) const {
    if (index < 0 || index >= Count()) RaiseIndexError(index);
  }

  TItemFactory FItemFactory;
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
  int FUpdateCount = 0;
};

/// A collection with items of class T, accessed typed.
template <class T, class Base = TCollection>
class TTypedCollection : public Base {
  static_assert(std::is_base_of_v<TCollectionItem, T>, "items derive from TCollectionItem");

 public:
  template <class... Args>
  explicit TTypedCollection(Args&&... args)
      : Base(std::forward<Args>(args)..., TCollection::FactoryOf<T>()) {}

  T* Items(int index) const { return static_cast<T*>(Base::Items(index)); }
  T* Add() { return static_cast<T*>(Base::Add()); }
  T* Insert(int index) { return static_cast<T*>(Base::Insert(index)); }
  template <class U>
  U* Add() {
    static_assert(std::is_base_of_v<T, U>, "items of this collection derive from its item class");
    return Base::template Add<U>();
  }
};

/// A collection that knows the object it belongs to (a component, a message ...).
class TOwnedCollection : public TCollection {
 public:
  TOwnedCollection(TPersistent* owner, TItemFactory itemFactory)
      : TCollection(std::move(itemFactory)), FOwner(owner) {}
  TPersistent* Owner() const noexcept { return FOwner; }

 private:
  TPersistent* FOwner;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

/// A list of pointers it does not own.
template <class T>
class TList {
 public:
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  bool IsEmpty() const noexcept { return FItems.empty(); }
  T* Items(int index) const { return FItems.at(CheckedIndex(index)); }
  T* operator[](int index) const { return Items(index); }
  void SetItems(int index, T* item) { FItems.at(CheckedIndex(index)) = item; }
  int Add(T* item) {
    FItems.push_back(item);
    return Count() - 1;
  }
  void Insert(int index, T* item) {
    if (index < 0 || index > Count()) RaiseIndex(index);
    FItems.insert(FItems.begin() + index, item);
  }
  void Delete(int index) { FItems.erase(FItems.begin() + CheckedIndex(index)); }
  int IndexOf(const T* item) const noexcept {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
  }
  /// Removes the first occurrence; returns its former index or -1.
  int Remove(const T* item) {
    int index = IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
  }
  T* Extract(const T* item) { return Remove(item) >= 0 ? const_cast<T*>(item) : nullptr; }
  void Exchange(int index1, int index2) {
    std::swap(FItems.at(CheckedIndex(index1)), FItems.at(CheckedIndex(index2)));
  }
  void Clear() noexcept { FItems.clear(); }
  int Capacity() const noexcept { return static_cast<int>(FItems.capacity()); }
  void SetCapacity(int capacity) { FItems.reserve(capacity > 0 ? std::size_t(capacity) : 0); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  std::vector<T*>& Vector() noexcept { return FItems; }

 protected:
  std::size_t CheckedIndex(int index) const {
    if (index < 0 || index >= Count()) RaiseIndex(index);
    return static_cast<std::size_t>(index);
  }
  [[noreturn]] static void RaiseIndex(int index);
  std::vector<T*> FItems;
};

/// A list of objects it owns (when OwnsObjects, the default): Delete, Remove, Clear and the
/// destructor free them; Extract hands one back without freeing it.
template <class T>
class TObjectList : public TList<T> {
 public:
  explicit TObjectList(bool ownsObjects = true) noexcept : FOwnsObjects(ownsObjects) {}
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;
  ~TObjectList() { Clear(); }

  bool OwnsObjects() const noexcept { return FOwnsObjects; }
  void SetOwnsObjects(bool value) noexcept { FOwnsObjects = value; }

  int Add(std::unique_ptr<T> item) { return TList<T>::Add(item.release()); }
  int Add(T* item) { return TList<T>::Add(item); }
  void Delete(int index) {
    T* item = this->Items(index);
    TList<T>::Delete(index);
    if (FOwnsObjects) delete item;
  }
  int Remove(const T* item) {
    int index = this->IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
  }
  std::unique_ptr<T> Extract(const T* item) {
    return std::unique_ptr<T>(TList<T>::Remove(item) >= 0 ? const_cast<T*>(item) : nullptr);
  }
  void Clear() noexcept {
    std::vector<T*> items;
    items.swap(this->FItems);
    if (FOwnsObjects)
      for (T* item : items) delete item;
  }

 private:
  bool FOwnsObjects;
};

/// A list guarded by a recursive lock. LockList() gives a view that holds the lock while it
/// lives. Add ignores an item already there unless Duplicates says otherwise (dupError raises
/// EListError).
template <class T>
class TThreadList {
 public:
  class TLockedList {
   public:
    TLockedList(std::recursive_mutex& lock, std::vector<T>& items) : FGuard(lock), FItems(items) {}
    std::vector<T>& operator*() const noexcept { return FItems; }
    std::vector<T>* operator->() const noexcept { return &FItems; }
    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    T& operator[](std::size_t index) const { return FItems.at(index); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

   private:
    std::unique_lock<std::recursive_mutex> FGuard;
    std::vector<T>& FItems;
  };

  TThreadList() = default;
  TThreadList(const TThreadList&) = delete;
  TThreadList& operator=(const TThreadList&) = delete;

  TLockedList LockList() { return TLockedList(FLock, FItems); }

  void Add(const T& item) {
    std::lock_guard guard(FLock);
    if (FDuplicates != TDuplicates::dupAccept &&
        std::find(FItems.begin(), FItems.end(), item) != FItems.end()) {
      if (FDuplicates == TDuplicates::dupError) RaiseDuplicate();
      return;
    }
    FItems.push_back(item);
  }
  /// Removes the first occurrence.
  void Remove(const T& item) {
    std::lock_guard guard(FLock);
    auto it = std::find(FItems.begin(), FItems.end(), item);
    if (it != FItems.end()) FItems.erase(it);
  }
  void Clear() {
    std::lock_guard guard(FLock);
    FItems.clear();
  }
  int Count() {
    std::lock_guard guard(FLock);
    return static_cast<int>(FItems.size());
  }
  void SetCapacity(int capacity) {
    std::lock_guard guard(FLock);
    FItems.reserve(capacity > 0 ? std::size_t(capacity) : 0);
  }
  int Capacity() {
    std::lock_guard guard(FLock);
    return static_cast<int>(FItems.capacity());
  }
  TDuplicates Duplicates() const noexcept { return FDuplicates; }
  void SetDuplicates(TDuplicates value) noexcept { FDuplicates = value; }

 private:
  [[noreturn]] static void RaiseDuplicate();

  std::recursive_mutex FLock;
  std::vector<T> FItems;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

/// Out of line so that the header needs no message machinery.
[[noreturn]] void PxRaiseListIndexError(int index);
[[noreturn]] void PxRaiseListDuplicateError();

template <class T>
void TList<T>::RaiseIndex(int index) {
  PxRaiseListIndexError(index);
}

template <class T>
void TThreadList<T>::RaiseDuplicate() {
  PxRaiseListDuplicateError();
}

}  // namespace Praxo
