#include "Protocols/ftp/PxFTPList.h"

#include <gtest/gtest.h>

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
