/*
 * Keeps an ordered list of owned items and reports changes to it through two hooks. Adding goes
 * through InsertItem, which links the item to the collection, and Delete and Extract undo that.
 * Notify tells of single items joining or leaving, while Update tells that the content changed.
 * FUpdateCount holds Update back inside BeginUpdate and EndUpdate, so a bulk operation such as
 * Clear or Assign reports once at its end. Notify is not held back.
 */
#include "rtl/PxCollections.h"

#include "rtl/PxFormat.h"
#include "rtl/PxRtlConsts.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {

void PxRaiseListIndexError(int index) {
  throw EListError(PraxoFormat(LoadResString(PxRtlConsts::SListIndexError), {index}));
}

void PxRaiseListDuplicateError() {
  throw EListError(LoadResString(PxRtlConsts::SDuplicateItem));
}

// ---- TCollectionItem ----

int TCollectionItem::Index() const noexcept {
  return FCollection ? FCollection->IndexOf(this) : -1;
}

void TCollectionItem::SetIndex(int index) {
  // An item in no collection has index -1, so the call does nothing and FCollection is not
  // touched. The search is linear.
  int current = Index();
  if (current >= 0 && current != index) FCollection->Move(current, index);
}

void TCollectionItem::Changed(bool allItems) {
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(allItems ? nullptr : this);
}

// ---- TCollection ----

TCollection::~TCollection() {
  // Items go in reverse order of creation; no hooks run (see the class comment).
  while (!FItems.empty()) FItems.pop_back();
}

void TCollection::RaiseIndexError(int index) {
  PxRaiseListIndexError(index);
}

TCollectionItem* TCollection::Items(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)].get();
}

void TCollection::SetItems(int index, const TCollectionItem& source) {
  Items(index)->Assign(source);
}

int TCollection::IndexOf(const TCollectionItem* item) const noexcept {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int>(i);
  return -1;
}

TCollectionItem* TCollection::Add() {
  return InsertItem(Count(), FItemFactory(this));
}

TCollectionItem* TCollection::Insert(int index) {
  return InsertItem(index, FItemFactory(this));
}

TCollectionItem* TCollection::InsertItem(int index, std::unique_ptr<TCollectionItem> item) {
  if (!item) return nullptr;
  // The item already exists here; when the index is bad, the exception frees it through its
  // unique_ptr.
  if (index < 0 || index > Count()) RaiseIndexError(index);
  TCollectionItem* raw = item.get();
  // The link and the insertion come before Notify, so the hook can already ask the item for its
  // collection and index.
  raw->FCollection = this;
  FItems.insert(FItems.begin() + index, std::move(item));
  Notify(raw, TCollectionNotification::cnAdded);
  Changed();
  return raw;
}

void TCollection::Delete(int index) {
  CheckIndex(index);
  TCollectionItem* item = FItems[static_cast<std::size_t>(index)].get();
  Notify(item, TCollectionNotification::cnDeleting);
  // The hook may have moved items: free the item where it is now (looked for only when it has
  // moved, so that emptying a collection from its end stays linear).
  if (index >= Count() || FItems[static_cast<std::size_t>(index)].get() != item) index = IndexOf(item);
  if (index < 0) return;
  // The item leaves the list before it is freed, so its destructor sees a collection that no
  // longer holds it.
  std::unique_ptr<TCollectionItem> owned = std::move(FItems[static_cast<std::size_t>(index)]);
  FItems.erase(FItems.begin() + index);
  owned.reset();
  Changed();
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  try {
    while (!FItems.empty()) Delete(Count() - 1);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::unique_ptr<TCollectionItem> TCollection::Extract(TCollectionItem* item) {
  if (IndexOf(item) < 0) return nullptr;
  Notify(item, TCollectionNotification::cnExtracting);
  // Looked up again because the hook may have moved the item or taken it out.
  int index = IndexOf(item);
  if (index < 0) return nullptr;
  std::unique_ptr<TCollectionItem> owned = std::move(FItems[static_cast<std::size_t>(index)]);
  FItems.erase(FItems.begin() + index);
  // Without the link the item reports index -1 and its Changed no longer reaches this collection.
  owned->FCollection = nullptr;
  Changed();
  return owned;
}

void TCollection::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FItems[static_cast<std::size_t>(index1)], FItems[static_cast<std::size_t>(index2)]);
  Changed();
}

void TCollection::Move(int currentIndex, int newIndex) {
  CheckIndex(currentIndex);
  // A target out of range is clamped, not refused. The target is the final position: Move(0, 2) on
  // A B C D removes A, then inserts it at 2, giving B C A D.
  if (newIndex < 0) newIndex = 0;
  if (newIndex >= Count()) newIndex = Count() - 1;
  if (currentIndex == newIndex) return;
  std::unique_ptr<TCollectionItem> item = std::move(FItems[static_cast<std::size_t>(currentIndex)]);
  FItems.erase(FItems.begin() + currentIndex);
  FItems.insert(FItems.begin() + newIndex, std::move(item));
  Changed();
}

void TCollection::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TCollection*>(&source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  // Without this test Clear would empty the source before it is copied.
  if (other == this) return;
  BeginUpdate();
  try {
    Clear();
    // When a copy fails, the old items are gone and the copies made so far stay.
    for (const auto& item : other->FItems) AddCopyOf(*item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::AddCopyOf(const TCollectionItem& source) {
  TCollectionItem* item = Add();
  item->Assign(source);
  return item;
}

void TCollection::EndUpdate() {
  // Brackets nest: a count of 2 drops to 1 silently and reports at 0. A surplus EndUpdate is
  // ignored.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Update(TCollectionItem*) {}

}  // namespace Praxo
