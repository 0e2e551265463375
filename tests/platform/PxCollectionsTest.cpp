/*
 * Checks the object collections and lists: who owns an item, when it is freed and what is
 * notified. Small classes derived from TCollectionItem serve as items, and TParts logs its hook
 * calls so that a test can follow an item through adding, extracting, adopting and deleting. Raw
 * pointers kept by the tests stay valid as long as the collection, or the unique_ptr that Extract
 * returned, owns the item. The last test puts one locked list under four threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rtl/PxCollections.h"
#include "rtl/PxSysUtils.h"
#include "system/PxComponent.h"

namespace Praxo {
namespace {

class TPart : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  std::string Name;
  // A source that is not a TPart goes on to the base, which throws EConvertError with both class
  // names.
  void Assign(const TPersistent& source) override {
    if (auto* part = dynamic_cast<const TPart*>(&source)) {
      Name = part->Name;
      return;
    }
    TCollectionItem::Assign(source);
  }
};

class TAttachment : public TPart {
 public:
  explicit TAttachment(TCollection* collection) : TPart(collection) {
    // The constructor sees its collection already.
    SeenCollection = Collection() != nullptr;
  }
  bool SeenCollection = false;
  std::string FileName;
};

class TOther : public TCollectionItem {};

struct TOwner : TPersistent {};

// Records every notification and the count of items when it came.
class TParts : public TOwnedCollection {
 public:
  explicit TParts(TPersistent* owner) : TOwnedCollection(owner, FactoryOf<TPart>()) {}
  // Clear has to run here: once the base destructor runs, Notify and Update of this class are no
  // longer called.
  ~TParts() override { Clear(); }
  // After a delete the pointers in the log are dangling; they may be compared but not followed.
  std::vector<std::pair<TCollectionNotification, TCollectionItem*>> Log;
  int Updates = 0;

 protected:
  void Notify(TCollectionItem* item, TCollectionNotification action) override {
    Log.emplace_back(action, item);
  }
  void Update(TCollectionItem*) override { ++Updates; }
};

TEST(PxCollections, ItemsOfTwoClassesAddExtractDelete) {
  TOwner owner;
  {
    TParts parts(&owner);
    EXPECT_EQ(parts.Owner(), &owner);
    auto* text = static_cast<TPart*>(parts.Add());
    auto* attachment = parts.Add<TAttachment>();
    // Inserting at 1 moves the attachment from index 1 to 2.
    auto* second = parts.Insert<TPart>(1);
    EXPECT_TRUE(attachment->SeenCollection);
    ASSERT_EQ(parts.Count(), 3);
    EXPECT_EQ(parts.Items(0), text);
    EXPECT_EQ(parts.Items(1), second);
    EXPECT_EQ(attachment->Index(), 2);
    EXPECT_EQ(attachment->Collection(), &parts);
    EXPECT_NE(dynamic_cast<TAttachment*>(parts.Items(2)), nullptr);
    EXPECT_EQ(dynamic_cast<TAttachment*>(parts.Items(0)), nullptr);
    ASSERT_EQ(parts.Log.size(), 3u);
    for (auto& entry : parts.Log) EXPECT_EQ(entry.first, TCollectionNotification::cnAdded);
    parts.Log.clear();

    // Extract hands the item over, alive, and notifies once.
    std::unique_ptr<TCollectionItem> taken = parts.Extract(attachment);
    ASSERT_EQ(taken.get(), attachment);
    EXPECT_EQ(taken->Collection(), nullptr);
    EXPECT_EQ(taken->Index(), -1);
    EXPECT_EQ(parts.Count(), 2);
    EXPECT_EQ(parts.Extract(attachment), nullptr);  // no longer there: nothing happens
    ASSERT_EQ(parts.Log.size(), 1u);
    EXPECT_EQ(parts.Log[0], std::make_pair(TCollectionNotification::cnExtracting,
                                           static_cast<TCollectionItem*>(attachment)));

    // An extracted item can be adopted again.
    parts.AddItem(std::move(taken));
    EXPECT_EQ(attachment->Index(), 2);
    parts.Log.clear();

    parts.Delete(0);
    EXPECT_EQ(parts.Items(0), second);
    EXPECT_THROW(parts.Delete(5), EListError);
    EXPECT_THROW(parts.Items(-1), EListError);
    ASSERT_EQ(parts.Log.size(), 1u);
    EXPECT_EQ(parts.Log[0].first, TCollectionNotification::cnDeleting);
    EXPECT_EQ(parts.Log[0].second, text);
    parts.Log.clear();

    // Moving sends no notification: the log, just emptied, later holds no more than the two
    // entries from Clear.
    attachment->SetIndex(0);
    EXPECT_EQ(parts.Items(0), attachment);

    int updates = parts.Updates;
    parts.Clear();  // once per item, one update for the bracket
    EXPECT_EQ(parts.Count(), 0);
    EXPECT_EQ(parts.Log.size(), 2u);
    EXPECT_EQ(parts.Updates, updates + 1);
    parts.Add();  // freed, with its hook, by the derived destructor's Clear
  }
}

TEST(PxCollections, ComponentOwnsACollection) {
  TPxComponent component;
  TOwnedCollection parts(&component, TCollection::FactoryOf<TPart>());
  EXPECT_EQ(dynamic_cast<TPxComponent*>(parts.Owner()), &component);
}

TEST(PxCollections, AssignCopiesItemByItemAndRefusesOtherSources) {
  TTypedCollection<TPart> source;
  source.Add()->Name = "one";
  source.Add()->Name = "two";
  TTypedCollection<TPart> copy;
  copy.Add()->Name = "old";
  // The earlier item "old" goes: two items are left, not three, and they are objects of the copy's
  // own.
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(0)->Name, "one");
  EXPECT_EQ(copy.Items(1)->Name, "two");
  EXPECT_NE(copy.Items(0), source.Items(0));

  TOwner owner;
  try {
    copy.Items(0)->Assign(owner);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TOwner to a TPart");
  }
  TCollection others(TCollection::FactoryOf<TOther>());
  // TPart::Assign is what refuses a TOther, so the source needs an item to offer.
  others.Add();
  EXPECT_THROW(copy.Assign(others), EConvertError);
}

TEST(PxCollections, ListsAndObjectLists) {
  int a = 1, b = 2;
  TList<int> list;
  list.Add(&a);
  list.Add(&b);
  list.Add(&a);
  EXPECT_EQ(list.IndexOf(&a), 0);
  // Takes out the first of the two equal entries and returns the index it had; b and a remain, so
  // a is now at 1.
  EXPECT_EQ(list.Remove(&a), 0);
  EXPECT_EQ(list.IndexOf(&a), 1);
  EXPECT_THROW(list.Items(2), EListError);

  struct TCounted {
    explicit TCounted(int* counter) : Counter(counter) {}
    ~TCounted() { ++*Counter; }
    int* Counter;
  };
  int freed = 0;
  {
    TObjectList<TCounted> owning;
    owning.Add(std::make_unique<TCounted>(&freed));
    // The list takes over this raw pointer too, and Extract gives it back. One item deleted, one
    // left in the list and one extracted make three frees, each object once.
    auto* kept = new TCounted(&freed);
    owning.Add(kept);
    owning.Add(std::make_unique<TCounted>(&freed));
    owning.Delete(0);
    EXPECT_EQ(freed, 1);
    std::unique_ptr<TCounted> extracted = owning.Extract(kept);
    EXPECT_EQ(extracted.get(), kept);
    EXPECT_EQ(owning.Count(), 1);
  }
  EXPECT_EQ(freed, 3);  // the one left in the list and the extracted one
}

TEST(PxCollections, ThreadListLocksAndIgnoresDuplicates) {
  TThreadList<int> list;
  list.Add(1);
  list.Add(1);
  EXPECT_EQ(list.Count(), 1);
  list.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(list.Add(1), EListError);
  // The threads below add the same numbers over and over, which the other two modes would drop or
  // refuse.
  list.SetDuplicates(TDuplicates::dupAccept);
  list.SetCapacity(128);
  EXPECT_GE(list.Capacity(), 128);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 500; ++i) {
        // Held to the end of the loop body, so no other thread can add between the two counts.
        // push_back goes straight to the items, while Add takes the lock again.
        auto locked = list.LockList();
        int before = locked.Count();
        locked->push_back(t);
        list.Add(t);  // the lock is recursive: the holder may use the list's own operations
        EXPECT_EQ(locked.Count(), before + 2);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(list.Count(), 1 + 4 * 500 * 2);
  // Removes a single entry, although thread 1 added 1000 more of the same value: 4001 becomes
  // 4000.
  list.Remove(1);
  EXPECT_EQ(list.Count(), 4 * 500 * 2);
}

}  // namespace
}  // namespace Praxo
