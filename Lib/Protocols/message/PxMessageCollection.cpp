/*
 * Keeps messages in a collection whose items each own one, and deep-copies a message by saving it
 * to memory and loading it into the target.
 */
#include "Protocols/message/PxMessageCollection.h"

#include "rtl/PxStreams.h"

namespace Praxo {

TPxMessageItem::TPxMessageItem(TCollection* collection)
    : TCollectionItem(collection), FMsg(std::make_unique<TPxMessage>()) {}

TPxMessageItem::~TPxMessageItem() = default;

void TPxMessageItem::Assign(const TPersistent& source) {
  const auto* item = dynamic_cast<const TPxMessageItem*>(&source);
  if (!item) {
    TCollectionItem::Assign(source);
    return;
  }
  if (item == this) return;
  FAttempt = item->FAttempt;
  FQueued = item->FQueued;
  PxMessageCollection::CopyMessage(*item->FMsg, *FMsg);
}

TPxMessageCollection::TPxMessageCollection() : TCollection(FactoryOf<TPxMessageItem>()) {}

TPxMessageItem* TPxMessageCollection::Add() {
  return static_cast<TPxMessageItem*>(TCollection::Add());
}

void TPxMessageCollection::SetPxMessage(int index, std::unique_ptr<TPxMessage> message) {
  TPxMessageItem* item = Items(index);
  // A null argument leaves the present message in place; Msg() dereferences FMsg without a test
  // and relies on this.
  if (message && message.get() != item->FMsg.get()) item->FMsg = std::move(message);
}

namespace PxMessageCollection {

void CopyMessage(TPxMessage& source, TPxMessage& destination) {
  TMemoryStream stored;
  source.SaveToStream(stored);
  // Saving leaves the position at the end, so without the rewind the load would find nothing to
  // read.
  stored.SetPosition(0);
  destination.LoadFromStream(stored);
  // These come after the load, so the source's values are the ones that remain.
  destination.SetFlags(source.Flags());
  destination.SetUID(source.UID());
  destination.SetBccList(source.BccList());
}

}  // namespace PxMessageCollection

}  // namespace Praxo
