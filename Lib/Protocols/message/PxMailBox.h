// The state of one IMAP mailbox as the protocol reports it: name, access, attributes, counts,
// UID values, flags, the message list and the numbers of deleted and found messages.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageCollection.h"
#include "system/PxComponent.h"

namespace Praxo {

enum class TPxMailBoxState { msReadWrite, msReadOnly };
enum class TPxMailBoxAttributes { maNoinferiors, maNoselect, maMarked, maUnmarked };
using TUInt32Array = std::vector<std::uint32_t>;

namespace PxMailBox {

/// The wire text of each attribute, in the enumeration's order.
inline constexpr std::array<std::string_view, 4> MailBoxAttributes = {
    "\\Noinferiors", "\\Noselect", "\\Marked", "\\Unmarked"};

}  // namespace PxMailBox

class TPxMailBox : public TPxBaseComponent {
 public:
  TPxMailBox();
  ~TPxMailBox() override;

  TPxMailBoxAttributes Attributes() const noexcept { return FAttributes; }
  void SetAttributes(TPxMailBoxAttributes value) noexcept { FAttributes = value; }
  TPxMessageFlagsSet ChangeableFlags() const noexcept { return FChangeableFlags; }
  void SetChangeableFlags(TPxMessageFlagsSet value) noexcept { FChangeableFlags = value; }
  std::uint32_t FirstUnseenMsg() const noexcept { return FFirstUnseenMsg; }
  void SetFirstUnseenMsg(std::uint32_t value) noexcept { FFirstUnseenMsg = value; }
  TPxMessageFlagsSet Flags() const noexcept { return FFlags; }
  void SetFlags(TPxMessageFlagsSet value) noexcept { FFlags = value; }
  const std::string& Name() const noexcept { return FName; }
  void SetName(std::string_view value) { FName = value; }
  TPxMessageCollection& MessageList() noexcept { return FMessageList; }
  const TPxMessageCollection& MessageList() const noexcept { return FMessageList; }
  /// A deep copy of the list (every message through its stored form).
  void SetMessageList(const TPxMessageCollection& value) { FMessageList.Assign(value); }
  int RecentMsgs() const noexcept { return FRecentMsgs; }
  void SetRecentMsgs(int value) noexcept { FRecentMsgs = value; }
  TPxMailBoxState State() const noexcept { return FState; }
  void SetState(TPxMailBoxState value) noexcept { FState = value; }
  int TotalMsgs() const noexcept { return FTotalMsgs; }
  void SetTotalMsgs(int value) noexcept { FTotalMsgs = value; }
  const std::string& UIDNext() const noexcept { return FUIDNext; }
  void SetUIDNext(std::string_view value) { FUIDNext = value; }
  const std::string& UIDValidity() const noexcept { return FUIDValidity; }
  void SetUIDValidity(std::string_view value) { FUIDValidity = value; }
  int UnseenMsgs() const noexcept { return FUnseenMsgs; }
  void SetUnseenMsgs(int value) noexcept { FUnseenMsgs = value; }

  TUInt32Array DeletedMsgs;
  TUInt32Array SearchResult;

  /// Attributes maNoselect, State msReadOnly, every other value empty or 0, the list emptied.
  virtual void Clear();
  /// A deep copy of another mailbox, its message list included.
  void Assign(const TPersistent& source) override;

 private:
  TPxMailBoxAttributes FAttributes = TPxMailBoxAttributes::maNoselect;
  TPxMessageFlagsSet FChangeableFlags;
  std::uint32_t FFirstUnseenMsg = 0;
  TPxMessageFlagsSet FFlags;
  std::string FName;
  TPxMessageCollection FMessageList;
  int FRecentMsgs = 0;
  TPxMailBoxState FState = TPxMailBoxState::msReadOnly;
  int FTotalMsgs = 0;
  std::string FUIDNext;
  std::string FUIDValidity;
  int FUnseenMsgs = 0;
};

}  // namespace Praxo
