/*
 * Resets and copies the mailbox state member by member: a new field has to be added to both Clear
 * and Assign, or it survives a reset or is lost in a copy.
 */
#include "Protocols/message/PxMailBox.h"

namespace Praxo {

TPxMailBox::TPxMailBox() { TPxMailBox::Clear(); }

TPxMailBox::~TPxMailBox() = default;

void TPxMailBox::Clear() {
  FAttributes = TPxMailBoxAttributes::maNoselect;
  FChangeableFlags = {};
  FFirstUnseenMsg = 0;
  FFlags = {};
  FName.clear();
  FMessageList.Clear();
  FRecentMsgs = 0;
  FState = TPxMailBoxState::msReadOnly;
  FTotalMsgs = 0;
  FUIDNext.clear();
  FUIDValidity.clear();
  FUnseenMsgs = 0;
  DeletedMsgs.clear();
  SearchResult.clear();
}

void TPxMailBox::Assign(const TPersistent& source) {
  const auto* box = dynamic_cast<const TPxMailBox*>(&source);
  // A source that is no mailbox is left to the base class.
  if (!box) {
    TPxBaseComponent::Assign(source);
    return;
  }
  // Assigning a mailbox to itself changes nothing.
  if (box == this) return;
  FAttributes = box->FAttributes;
  FChangeableFlags = box->FChangeableFlags;
  FFirstUnseenMsg = box->FFirstUnseenMsg;
  FFlags = box->FFlags;
  FName = box->FName;
  FMessageList.Assign(box->FMessageList);
  FRecentMsgs = box->FRecentMsgs;
  FState = box->FState;
  FTotalMsgs = box->FTotalMsgs;
  FUIDNext = box->FUIDNext;
  FUIDValidity = box->FUIDValidity;
  FUnseenMsgs = box->FUnseenMsgs;
  DeletedMsgs = box->DeletedMsgs;
  SearchResult = box->SearchResult;
}

}  // namespace Praxo
