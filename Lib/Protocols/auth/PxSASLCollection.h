// A client's ordered list of SASL mechanisms, the parsing of a server's capability reply into
// mechanism names, and LoginSASL: the whole AUTH exchange over a command connection (RFC 4422;
// the framing of RFC 4954, RFC 5034, RFC 3501 and RFC 4643 that the mail and news clients name
// through their command words and reply codes).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/auth/PxSASL.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxCollections.h"
#include "rtl/PxResString.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"
#include "system/PxException.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxSASLException, EPxException);
/// "Doesn't support AUTH or the specified SASL handlers!!"
PX_DECLARE_EXCEPTION(EPxSASLNotSupported, EPxSASLException);
/// "The specified SASL handlers are not ready!!"
PX_DECLARE_EXCEPTION(EPxSASLNotReady, EPxSASLException);
/// "Need SASL mechanisms to login with it!!"
PX_DECLARE_EXCEPTION(EPxSASLMechNeeded, EPxSASLException);

class TPxSASLEntries;

/// How the lines of one exchange go over a connection. LoginSASL's own frame is the line
/// protocols' (each line through the connection's SendCmd, the challenge in the reply's text); a
/// protocol with other framing (IMAP4's tagged commands and continuation requests) gives its own.
struct TPxSASLExchangeFrame {
  /// Writes the command that names the mechanism (with an initial response when one goes) and
  /// reads the reply; returns its code.
  std::function<std::string(const std::string& line)> SendCommand;
  /// Writes one answer (an empty line for an empty answer) and reads the reply; returns its code.
  std::function<std::string(const std::string& line)> SendAnswer;
  /// The last reply's challenge as the server wrote it (base64).
  std::function<std::string()> ChallengeText;
  /// Whether an initial response may go with the command; asked for each mechanism tried.
  std::function<bool()> CanAttemptIR;
  /// The texts of the two refusals: no mechanism offered, none ready.
  TPxResourceString NotSupported;
  TPxResourceString NotReady;
};

/// One entry of the list: a mechanism the entry does not own.
class TPxSASLListEntry : public TCollectionItem {
 public:
  explicit TPxSASLListEntry(TCollection* collection = nullptr) noexcept
      : TCollectionItem(collection) {}

  TPxSASL* SASL() const noexcept { return FSASL; }
  /// Links the new mechanism with the owner component (and unlinks the old one), so that the
  /// owner hears when the mechanism is destroyed; the entries drop it then in any case.
  void SetSASL(TPxSASL* value);

  /// The owning collection's component, or nullptr.
  TPxBaseComponent* OwnerComponent() const;
  /// The collection when it is a TPxSASLEntries, or nullptr.
  TPxSASLEntries* SASLEntries() const;

  /// The mechanism's name, or the class name without a mechanism.
  std::string GetDisplayName() const;

  /// From another entry: its mechanism; anything else goes to the platform's assignment.
  void Assign(const TPersistent& source) override;

 private:
  friend class TPxSASLEntries;
  TPxSASL* FSASL = nullptr;
  /// The mechanism as a component, taken while it is alive: what its destruction notice names.
  const TPxBaseComponent* FBase = nullptr;
};

class TPxSASLEntries : public TTypedCollection<TPxSASLListEntry, TOwnedCollection> {
 public:
  explicit TPxSASLEntries(TPersistent* owner = nullptr);
  ~TPxSASLEntries() override;

  using TTypedCollection::Items;
  /// Assigns the given entry to the entry at index.
  void SetItems(int index, const TPxSASLListEntry& value) { TCollection::SetItems(index, value); }

  /// The owner when it is a component, else nullptr.
  TPxBaseComponent* OwnerComponent() const;

  /// The first entry holding the mechanism, -1 when none.
  int IndexOfComp(const TPxSASL* item) const;
  /// The first entry's mechanism whose name equals serviceName without regard to case.
  TPxSASL* FindSASL(std::string_view serviceName) const;
  /// Deletes every entry holding the component, from the last entry to the first.
  void RemoveByComp(const TPxBaseComponent* component);
  /// Raises EPxSASLMechNeeded unless an entry holds a mechanism.
  void CheckIfEmpty() const;

  /// Runs the exchange with the mechanisms the server offers and that are ready, the last entry
  /// first. okReplies and continueReplies are reply codes as text, compared exactly with the
  /// code of the last reply. Raises EPxSASLNotSupported when none is offered, EPxSASLNotReady
  /// when none is ready, and the reply error of the first refusal when all are refused.
  void LoginSASL(std::string_view cmd, std::string_view host, std::string_view protocolName,
                 const std::vector<std::string>& okReplies,
                 const std::vector<std::string>& continueReplies, TPxTCPConnection& client,
                 const TStrings* capaReply, std::string_view authString, bool canAttemptIR);
  /// The same with exactly the mechanism named serviceName; a refusal raises the connection's
  /// error for its last reply.
  void LoginSASL(std::string_view cmd, std::string_view host, std::string_view protocolName,
                 std::string_view serviceName, const std::vector<std::string>& okReplies,
                 const std::vector<std::string>& continueReplies, TPxTCPConnection& client,
                 const TStrings* capaReply, std::string_view authString, bool canAttemptIR);

  /// Adds to dest, once each and upper-cased, the mechanism names of every line that starts with
  /// authString (without regard to case) followed by a blank or "=". Nothing for no reply.
  static void ParseCapaReplyToList(const TStrings* capaReply, TStrings& dest,
                                   std::string_view authString);
  /// The names as above in a new list.
  static std::unique_ptr<TStrings> ParseCapaReply(const TStrings* capaReply,
                                                  std::string_view authString);

 protected:
  /// LoginSASL over the frame's lines (host and protocolName go to the mechanisms, okReplies and
  /// continueReplies are compared with the codes the frame returns).
  void LoginSASL(const TPxSASLExchangeFrame& frame, std::string_view cmd, std::string_view host,
                 std::string_view protocolName, const std::vector<std::string>& okReplies,
                 const std::vector<std::string>& continueReplies, TPxTCPConnection& client,
                 const TStrings* capaReply, std::string_view authString);

 private:
  friend class TPxSASLListEntry;

  /// Hears the destruction of every mechanism an entry holds and drops its entries, so that no
  /// entry outlives its mechanism (also when the owner is not a component).
  class TMechanismWatch : public TPxBaseComponent {
   public:
    explicit TMechanismWatch(TPxSASLEntries& entries) : FEntries(entries) {}

   protected:
    void Notification(TPxBaseComponent* component, TOperation operation) override;

   private:
    TPxSASLEntries& FEntries;
  };

  TMechanismWatch FWatch{*this};
};

}  // namespace Praxo
