// A list of messages, each owned by its entry, with the retry count and queued flag the mail
// protocols keep for a message (message lists of the clients and of a mailbox).
#pragma once

#include <memory>

#include "Protocols/message/PxMessage.h"
#include "rtl/PxCollections.h"

namespace Praxo {

class TPxMessageItem : public TCollectionItem {
 public:
  /// Joins the collection with a new message of its own.
  explicit TPxMessageItem(TCollection* collection = nullptr);
  ~TPxMessageItem() override;

  int Attempt() const noexcept { return FAttempt; }
  void SetAttempt(int value) noexcept { FAttempt = value; }
  bool Queued() const noexcept { return FQueued; }
  void SetQueued(bool value) noexcept { FQueued = value; }
  TPxMessage& Msg() const noexcept { return *FMsg; }

  /// A deep copy of another item: its attempt count, queued flag and message; the message is
  /// copied through its stored form (saved and loaded again), with its flags, UID and Bcc.
  void Assign(const TPersistent& source) override;

 private:
  friend class TPxMessageCollection;
  std::unique_ptr<TPxMessage> FMsg;
  int FAttempt = 0;
  bool FQueued = false;
};

/// The class reference of TPxMessageItem: the factory that makes a collection's items
/// (TCollection::FactoryOf<TPxMessageItem>()).
using TPxMessageItems = TCollection::TItemFactory;

class TPxMessageCollection : public TCollection {
 public:
  TPxMessageCollection();

  /// A new item with a fresh message, at the end.
  TPxMessageItem* Add();
  TPxMessageItem* Items(int index) const {
    return static_cast<TPxMessageItem*>(TCollection::Items(index));
  }
  TPxMessage& GetPxMessage(int index) const { return Items(index)->Msg(); }
  /// The item at the index owns the message from now on; the one it had is freed.
  void SetPxMessage(int index, std::unique_ptr<TPxMessage> message);
};

namespace PxMessageCollection {

/// Copies the message through its stored form (the source is saved, which generates its
/// header), keeping its flags, UID and Bcc recipients, which that form does not hold.
void CopyMessage(TPxMessage& source, TPxMessage& destination);

}  // namespace PxMessageCollection

}  // namespace Praxo
