#include "Protocols/ftp/PxFTPList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/ftp/PxFTPListTypes.h"

using namespace Praxo;

TEST(TPxFTPListItem, DefaultsAndLocalNames) {
  TPxFTPListItems items;
  TPxFTPListItem* item = items.Add();
  EXPECT_EQ(item->ItemType(), TPxDirItemType::ditFile);
  EXPECT_TRUE(item->SizeAvail() && item->ModifiedAvail());
  for (TPxFTPListItem* minimal : {static_cast<TPxFTPListItem*>(items.Add<TPxMinimalFTPListItem>()),
                                  static_cast<TPxFTPListItem*>(items.Add<TPxCreationDateFTPListItem>()),
                                  static_cast<TPxFTPListItem*>(items.Add<TPxMLSTFTPListItem>())})
    EXPECT_FALSE(minimal->SizeAvail() || minimal->ModifiedAvail());

  const struct {
    const char* name;
    const char* local;
  } cases[] = {{"README.TXT", "readme.txt"},
               {"ReadMe.txt", "ReadMe.txt"},
               {"FOO.O", "foo.o"},
               {"foo.o", "foo.o"},
               // A listed name is one local path component.
               {"../../.profile", ".._.._.profile"},
               {"a\\b", "a_b"},
               {std::string_view("x\0y", 3).data(), "x"}};
  for (const auto& c : cases) {
    TPxFTPListItem* fresh = items.Add();
    fresh->SetFileName(c.name);
    EXPECT_EQ(fresh->LocalFileName(), c.local) << c.name;
    EXPECT_EQ(fresh->FileName(), c.name);
  }
  TPxFTPListItem* nul = items.Add();
  nul->SetFileName(std::string_view("x\0y", 3));
  EXPECT_EQ(nul->LocalFileName(), "x_y");
  // The derived local name follows later names; one the application set stays.
  nul->SetFileName("a/b");
  EXPECT_EQ(nul->LocalFileName(), "a_b");
  nul->SetLocalFileName("x");
  nul->SetFileName("NEW");
  EXPECT_EQ(nul->LocalFileName(), "x");
  // A name given as a view of the item's own names (longer than a string holds in place).
  TPxFTPListItem* self = items.Add();
  self->SetFileName("A NAME IN CAPITALS.TXT");
  self->SetFileName(self->LocalFileName());
  EXPECT_EQ(self->FileName(), "a name in capitals.txt");
  EXPECT_EQ(self->LocalFileName(), "a name in capitals.txt");
  self->SetFileName(self->FileName());
  EXPECT_EQ(self->FileName(), "a name in capitals.txt");
}

TEST(TPxFTPListItems, DirectoryNameAndAssign) {
  TPxFTPListItems items;
  items.SetDirectoryName("/Pub");
  items.Add();
  items.SetDirectoryName("/pub");
  EXPECT_EQ(items.Count(), 1);
  items.SetDirectoryName("/other");
  EXPECT_EQ(items.Count(), 0);

  auto* a = items.Add<TPxUnixBaseFTPListItem>();
  auto* b = items.Add<TPxUnixBaseFTPListItem>();
  a->SetFileName("a");
  a->SetSize(5);
  a->SetOwnerName("root");
  b->SetOwnerName("keep");
  b->Assign(*a);
  EXPECT_EQ(b->FileName(), "a");
  EXPECT_EQ(b->Size(), 5);
  EXPECT_EQ(b->OwnerName(), "keep");
  EXPECT_EQ(items.IndexOf(b), 1);

  auto* mlst = items.Add<TPxMLSTFTPListItem>();
  mlst->SetData("type=file;size=10; a");
  EXPECT_EQ(mlst->GetFact("Size"), "10");
  EXPECT_EQ(mlst->GetFact("perm"), "");
}

namespace {

// Fills the collection with count items of two classes, each named after its index.
void Fill(TPxFTPListItems& items, int count) {
  for (int i = 0; i < count; ++i) {
    TPxFTPListItem* item = i % 2 ? items.Add<TPxUnixBaseFTPListItem>() : items.Add();
    item->SetFileName("entry number " + std::to_string(i));
    item->SetData(std::string(40, 'x'));
  }
}

}  // namespace

TEST(TPxFTPListItems, ItemsOutliveTheirListing) {
  // The items of a listing share its memory: one taken out stays whole after the listing (and
  // the items made after it) are gone, deleted items leave the others intact, and a listing
  // filled again and again keeps only what its items hold (the leak check sees the rest).
  std::unique_ptr<TCollectionItem> kept;
  {
    TPxFTPListItems items;
    for (int round = 0; round < 50; ++round) {
      items.Clear();
      Fill(items, 300);
      items.Delete(0);
      items.Delete(items.Count() - 1);
      items.AddItem(std::make_unique<TPxUnixBaseFTPListItem>());  // one made elsewhere
      ASSERT_EQ(items.Count(), 299);
      EXPECT_EQ(items.Items(0)->FileName(), "entry number 1");
      EXPECT_EQ(items.Items(297)->FileName(), "entry number 298");
    }
    kept = items.Extract(items.Items(100));
    Fill(items, 300);
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(static_cast<TPxFTPListItem&>(*kept).FileName(), "entry number 101");
  EXPECT_EQ(static_cast<TPxFTPListItem&>(*kept).Data(), std::string(40, 'x'));
  EXPECT_EQ(kept->Collection(), nullptr);
}

TEST(TPxFTPListItems, ItemsTakenOutAreFreedOnOtherThreads) {
  // Items taken out of a listing go to other threads, which free them while the listing is
  // filled again (and after it is gone).
  std::vector<std::thread> threads;
  {
    TPxFTPListItems items;
    for (int round = 0; round < 8; ++round) {
      Fill(items, 200);
      auto taken = std::make_shared<std::vector<std::unique_ptr<TCollectionItem>>>();
      for (int i = 0; i < 50; ++i) taken->push_back(items.Extract(items.Items(items.Count() - 1)));
      threads.emplace_back([taken] {
        for (auto& item : *taken) {
          EXPECT_EQ(static_cast<TPxFTPListItem&>(*item).Data(), std::string(40, 'x'));
          item.reset();
        }
      });
      items.Clear();
    }
  }
  for (auto& thread : threads) thread.join();
}
