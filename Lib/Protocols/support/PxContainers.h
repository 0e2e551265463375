// Two lists that sort with a stable bubble sort: a list of objects and a string list.
//
// The bubble sort walks the neighbours (i - 1, i) for i from 1 to n - 1, exchanging them when the
// comparison of the left with the right gives more than 0 and remembering the last exchange; n
// becomes that index, and passes repeat until one makes no exchange. Equal items keep their order.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "rtl/PxRtlConsts.h"
#include "rtl/PxStrings.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {

namespace PxContainers {

/// The sort over any list with a count, a comparison of two indexes and an exchange.
template <class Compare, class Exchange>
void BubbleSortIndexes(int count, Compare&& compare, Exchange&& exchange) {
  int n = count;
  while (n > 1) {
    int lastExchange = 0;
    for (int i = 1; i < n; ++i) {
      if (compare(i - 1, i) > 0) {
        exchange(i - 1, i);
        lastExchange = i;
      }
    }
    if (lastExchange == 0) break;
    n = lastExchange;
  }
}

}  // namespace PxContainers

/// A list of objects it holds: an object stays alive while any list (or caller) holds it, so
/// Assign can share the same objects between two lists.
template <class T>
class TPxObjectList {
 public:
  using TItem = std::shared_ptr<T>;
  /// Greater than 0 when item1 sorts after item2.
  using TPxSortCompare = std::function<int(const T* item1, const T* item2)>;

  TPxObjectList() = default;
  TPxObjectList(const TPxObjectList&) = delete;
  TPxObjectList& operator=(const TPxObjectList&) = delete;
  virtual ~TPxObjectList() = default;

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  T* Items(int index) const { return FItems[CheckedIndex(index, false)].get(); }
  T* operator[](int index) const { return Items(index); }
  const TItem& Item(int index) const { return FItems[CheckedIndex(index, false)]; }

  int Add(TItem item) {
    FItems.push_back(std::move(item));
    return Count() - 1;
  }
  template <class U>
  int Add(std::unique_ptr<U> item) {
    return Add(TItem(std::move(item)));
  }
  void Insert(int index, TItem item) {
    FItems.insert(FItems.begin() + CheckedIndex(index, true), std::move(item));
  }
  void Delete(int index) { FItems.erase(FItems.begin() + CheckedIndex(index, false)); }
  /// Removes the object from the list and gives it back (nullptr when it is not in the list).
  TItem Extract(const T* item) {
    int index = IndexOf(item);
    if (index < 0) return nullptr;
    TItem result = std::move(FItems[std::size_t(index)]);
    Delete(index);
    return result;
  }
  int Remove(const T* item) {
    int index = IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
  }
  int IndexOf(const T* item) const noexcept {
    for (std::size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == item) return static_cast<int>(i);
    return -1;
  }
  void Exchange(int index1, int index2) {
    std::swap(FItems[CheckedIndex(index1, false)], FItems[CheckedIndex(index2, false)]);
  }
  virtual void Clear() { FItems.clear(); }
  int Capacity() const noexcept { return static_cast<int>(FItems.capacity()); }
  void SetCapacity(int capacity) { FItems.reserve(capacity > 0 ? std::size_t(capacity) : 0); }

  /// Clears this list, takes the source's capacity and appends all its objects (the same ones).
  void Assign(const TPxObjectList& source) {
    if (&source == this) return;
    Clear();
    SetCapacity(source.Capacity());
    for (const auto& item : source.FItems) FItems.push_back(item);
  }

  void BubbleSort(const TPxSortCompare& compare) {
    PxContainers::BubbleSortIndexes(
        Count(),
        [&](int a, int b) {
          return compare(FItems[std::size_t(a)].get(), FItems[std::size_t(b)].get());
        },
        [&](int a, int b) { std::swap(FItems[std::size_t(a)], FItems[std::size_t(b)]); });
  }

  auto begin() const noexcept { return FItems.begin(); }
  auto end() const noexcept { return FItems.end(); }

 private:
  std::size_t CheckedIndex(int index, bool allowEnd) const {
    if (index < 0 || index > Count() || (!allowEnd && index == Count()))
      throw EListError(PraxoFormat(LoadResString(PxRtlConsts::SListIndexError), {index}));
    return std::size_t(index);
  }

  std::vector<TItem> FItems;
};

/// A string list that also sorts with the stable bubble sort; lines and their objects move
/// together.
class TPxBubbleSortStringList : public TStringList {
 public:
  using TStringList::TStringList;
  /// Greater than 0 when the line at index1 sorts after the line at index2.
  using TPxStringListSortCompare =
      std::function<int(const TPxBubbleSortStringList& list, int index1, int index2)>;

  virtual void BubbleSort(const TPxStringListSortCompare& compare) {
    PxContainers::BubbleSortIndexes(
        Count(), [&](int a, int b) { return compare(*this, a, b); },
        [&](int a, int b) { Exchange(a, b); });
  }
};

}  // namespace Praxo
