/*
 * Logs a client in by matching its mechanisms with the names a server announces. LoginSASL parses
 * the capability reply, picks the matching entries and hands them to a TSASLExchange, which sends
 * the command and then trades base64 challenges and answers until the reply code settles the
 * outcome. The exchange reaches the connection only through a TPxSASLExchangeFrame, so a protocol
 * with other framing reuses the same loop. Entries point to mechanisms they do not own; the free
 * notifications that SetSASL requests let FWatch drop an entry when its mechanism is destroyed.
 */
#include "Protocols/auth/PxSASLCollection.h"

#include <algorithm>
#include <optional>

#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/support/PxResourceStringsProtocols.h"
#include "rtl/PxConvert.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxResourceStringsProtocols;

// ---- entries

void TPxSASLListEntry::SetSASL(TPxSASL* value) {
  if (FSASL == value) return;
  TPxBaseComponent* owner = OwnerComponent();
  TPxSASLEntries* entries = SASLEntries();
  TPxSASL* old = FSASL;
  // Must come before the IndexOfComp test below: this entry no longer counts as a holder of the
  // old mechanism, so a match there means a different entry.
  FSASL = value;
  // RemoveByComp compares this base pointer, which spares it a conversion from FSASL while the
  // mechanism is being destroyed.
  FBase = value;
  // A mechanism held by another entry too keeps its links.
  if (old && (!entries || entries->IndexOfComp(old) < 0)) {
    if (owner) owner->RemoveFreeNotification(old);
    if (entries) entries->FWatch.RemoveFreeNotification(old);
  }
  if (value) {
    if (owner) owner->FreeNotification(value);
    if (entries) entries->FWatch.FreeNotification(value);
  }
}

TPxBaseComponent* TPxSASLListEntry::OwnerComponent() const {
  auto* owned = dynamic_cast<TOwnedCollection*>(Collection());
  return owned ? dynamic_cast<TPxBaseComponent*>(owned->Owner()) : nullptr;
}

TPxSASLEntries* TPxSASLListEntry::SASLEntries() const {
  return dynamic_cast<TPxSASLEntries*>(Collection());
}

std::string TPxSASLListEntry::GetDisplayName() const {
  return FSASL ? FSASL->GetServiceName() : ClassName();
}

void TPxSASLListEntry::Assign(const TPersistent& source) {
  if (const auto* entry = dynamic_cast<const TPxSASLListEntry*>(&source)) {
    // Goes through SetSASL so that the notifications are set up for this entry's own collection
    // and owner, not for those of the source.
    SetSASL(entry->FSASL);
    return;
  }
  TCollectionItem::Assign(source);
}

// ---- the collection

TPxSASLEntries::TPxSASLEntries(TPersistent* owner) : TTypedCollection(owner) {}

TPxSASLEntries::~TPxSASLEntries() = default;

void TPxSASLEntries::TMechanismWatch::Notification(TPxBaseComponent* component,
                                                   TOperation operation) {
  // The notice can also concern a component that no entry holds; RemoveByComp then deletes
  // nothing.
  if (operation == TOperation::opRemove) FEntries.RemoveByComp(component);
  TPxBaseComponent::Notification(component, operation);
}

TPxBaseComponent* TPxSASLEntries::OwnerComponent() const {
  return dynamic_cast<TPxBaseComponent*>(Owner());
}

// A null item finds the first entry without a mechanism, which is why SetSASL tests the old
// pointer before asking.
int TPxSASLEntries::IndexOfComp(const TPxSASL* item) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->SASL() == item) return i;
  return -1;
}

TPxSASL* TPxSASLEntries::FindSASL(std::string_view serviceName) const {
  for (int i = 0; i < Count(); ++i) {
    TPxSASL* sasl = Items(i)->SASL();
    if (sasl && TextIsSame(sasl->GetServiceName(), serviceName)) return sasl;
  }
  return nullptr;
}

void TPxSASLEntries::RemoveByComp(const TPxBaseComponent* component) {
  // The component may be in the middle of its destruction: it is only compared, never used.
  for (int i = Count() - 1; i >= 0; --i) {
    // The loop runs downwards because Delete shifts the later entries: going up, the second of two
    // adjacent matches would be skipped.
    const TPxBaseComponent* held = Items(i)->FBase;
    if (held && held == component) Delete(i);
  }
}

void TPxSASLEntries::CheckIfEmpty() const {
  // Entries without a mechanism do not count, so a list of such entries raises just as an empty
  // one does.
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->SASL()) return;
  throw EPxSASLMechNeeded(LoadResString(RSSASLNameless));
}

namespace {

// The mechanism names of the lines that start with the word and a blank or "=", once each.
void AddCapaNames(const TStrings& capaReply, TStrings& dest, std::string_view authString) {
  const std::size_t wordLength = authString.size();
  for (const std::string& line : capaReply) {
    // The length test guarantees that line[wordLength] exists for the check below, which in turn
    // rejects longer words: for "AUTH", the line "AUTHX PLAIN" is passed over.
    if (line.size() <= wordLength || !TextStartsWith(line, authString)) continue;
    if (line[wordLength] != ' ' && line[wordLength] != '=') continue;
    std::string rest = UpperCase(std::string_view(line).substr(wordLength));
    // With "AUTH", the line "auth=plain login" leaves "=PLAIN LOGIN", which becomes " PLAIN LOGIN"
    // and yields PLAIN and LOGIN. Replacing every "=" also splits forms such as "SASL=PLAIN" into
    // two names.
    std::replace(rest.begin(), rest.end(), '=', ' ');
    std::size_t at = 0;
    while (at < rest.size()) {
      std::size_t end = rest.find(' ', at);
      if (end == std::string::npos) end = rest.size();
      std::string_view word = std::string_view(rest).substr(at, end - at);
      // Leading or doubled blanks give empty words, which are dropped here.
      if (!word.empty() && dest.IndexOf(word) < 0) dest.Add(word);
      at = end + 1;
    }
  }
}

}  // namespace

void TPxSASLEntries::ParseCapaReplyToList(const TStrings* capaReply, TStrings& dest,
                                          std::string_view authString) {
  if (!capaReply) return;
  // EndUpdate reports the change to the list's handlers, so it runs outside any unwinding.
  dest.BeginUpdate();
  try {
    AddCapaNames(*capaReply, dest, authString);
  } catch (...) {
    // Balances BeginUpdate on failure too; names added before the exception stay in dest.
    dest.EndUpdate();
    throw;
  }
  dest.EndUpdate();
}

std::unique_ptr<TStrings> TPxSASLEntries::ParseCapaReply(const TStrings* capaReply,
                                                         std::string_view authString) {
  // A null reply gives an empty list, not a null pointer, so LoginSASL can use the result without
  // a test.
  auto list = std::make_unique<TStringList>();
  ParseCapaReplyToList(capaReply, *list, authString);
  return list;
}

// ---- the exchange

namespace {

// Base64 (the MIME alphabet, no line breaks) of byte strings, one coder pair per LoginSASL.
class TSASLCoders {
 public:
  std::string Encode(std::string_view bytes) {
    TStringStream source(bytes);
    return FEncoder.Encode(&source);
  }
  std::string Decode(std::string_view text) {
    TStringStream dest;
    // FDecoder serves later challenges while dest is local, so DecodeEnd has to run on the failure
    // path as well, before dest goes away.
    FDecoder.DecodeBegin(&dest);
    try {
      FDecoder.Decode(text);
    } catch (...) {
      FDecoder.DecodeEnd();
      throw;
    }
    FDecoder.DecodeEnd();
    return dest.DataString();
  }

 private:
  TPxEncoderMIME FEncoder;
  TPxDecoderMIME FDecoder;
};

bool CodeIn(const std::vector<std::string>& codes, const std::string& code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Runs the dialogue with one mechanism. FCode carries the last reply code from step to step, and
// the frame, coders and code lists are held by reference, so they must outlive the object.
class TSASLExchange {
 public:
  TSASLExchange(const TPxSASLExchangeFrame& frame, TSASLCoders& coders,
                const std::vector<std::string>& okReplies,
                const std::vector<std::string>& continueReplies)
      : FFrame(frame), FCoders(coders), FOk(okReplies), FContinue(continueReplies) {}

  // One exchange with the mechanism: true when the server accepted it.
  bool Run(TPxSASL& sasl, std::string_view cmd, std::string_view host,
           std::string_view protocolName) {
    const std::string name = sasl.GetServiceName();
    // For "AUTH" and ANONYMOUS this gives "AUTH ANONYMOUS"; with the initial response "abc" the
    // line sent is "AUTH ANONYMOUS YWJj".
    std::string command(cmd);
    command += ' ';
    command += name;
    bool started = false;
    std::string initialResponse;
    // The frame is asked first, so a mechanism is not asked for an initial response that could not
    // be sent.
    if (FFrame.CanAttemptIR() && sasl.TryStartAuthenticate(host, protocolName, initialResponse)) {
      FCode = FFrame.SendCommand(command + ' ' + FCoders.Encode(initialResponse));
      if (Fails()) {
        // A POP3 server may refuse an initial response it does not know (RFC 5034 came after
        // RFC 1734): ask it again without one. Every other protocol gives the mechanism up.
        if (!TextIsSame(protocolName, "pop")) {
          sasl.FinishAuthenticate();
          return false;
        }
      } else {
        started = true;
      }
    }
    // Reached without an initial response, or after a POP3 server refused one. The bare command
    // replaces FCode, so the earlier refusal has no further effect.
    if (!started) {
      FCode = FFrame.SendCommand(command);
      if (Fails()) return false;
    }
    // Some servers accept at once, without a challenge. FinishAuthenticate is called only if the
    // mechanism's initial response was taken.
    if (IsOk()) {
      if (started) sasl.FinishAuthenticate();
      return true;
    }
    // An accepted initial response stands in for the first answer, so in that case the pending
    // challenge goes straight to ContinueAuthenticate below.
    if (!started) {
      std::string response = sasl.StartAuthenticate(Challenge(), host, protocolName);
      FCode = FFrame.SendAnswer(FCoders.Encode(response));
      if (Fails()) {
        sasl.FinishAuthenticate();
        return false;
      }
    }
    // SendAnswer renews both FCode and the text that Challenge reads, so each round answers the
    // newest challenge. The server decides the number of rounds.
    while (CodeIn(FContinue, FCode)) {
      std::string response = sasl.ContinueAuthenticate(Challenge(), host, protocolName);
      FCode = FFrame.SendAnswer(FCoders.Encode(response));
      if (Fails()) {
        sasl.FinishAuthenticate();
        return false;
      }
    }
    // Codes in neither list have already returned through Fails, and the loop ends only on a code
    // outside FContinue, so what remains is one of the accepting codes.
    const bool accepted = IsOk();
    sasl.FinishAuthenticate();
    return accepted;
  }

 private:
  bool IsOk() const { return CodeIn(FOk, FCode); }
  // A code in neither list is a refusal: with "235" accepting and "334" continuing, "535" fails,
  // and so does an unexpected "250".
  bool Fails() const { return !IsOk() && !CodeIn(FContinue, FCode); }

  // The server's challenge without trailing white space, decoded.
  std::string Challenge() { return FCoders.Decode(TrimRight(FFrame.ChallengeText())); }

  const TPxSASLExchangeFrame& FFrame;
  TSASLCoders& FCoders;
  const std::vector<std::string>& FOk;
  const std::vector<std::string>& FContinue;
  std::string FCode;
};

// The line protocols' frame: every line through the connection's SendCmd, whatever the reply's
// code, the challenge in the reply's text (every line). An empty answer still goes out as an
// empty line: the server waits for it.
TPxSASLExchangeFrame LineFrame(TPxTCPConnection& client, bool canAttemptIR) {
  // Captures the connection by reference, so the frame must not outlive it. The same function
  // serves commands and answers, because these protocols send both as plain lines.
  auto send = [&client](const std::string& line) {
    if (line.empty()) {
      client.CheckConnected();
      client.WriteLn();
      client.GetResponse(std::string_view());
    } else {
      client.SendCmd(line, std::string_view());
    }
    return client.LastCmdResult().Code();
  };
  return {send,
          send,
          [&client] { return client.LastCmdResult().Text().Text(); },
          [canAttemptIR] { return canAttemptIR; },
          RSSASLNotSupported,
          RSSASLNotReady};
}

}  // namespace

void TPxSASLEntries::LoginSASL(std::string_view cmd, std::string_view host,
                               std::string_view protocolName,
                               const std::vector<std::string>& okReplies,
                               const std::vector<std::string>& continueReplies,
                               TPxTCPConnection& client, const TStrings* capaReply,
                               std::string_view authString, bool canAttemptIR) {
  LoginSASL(LineFrame(client, canAttemptIR), cmd, host, protocolName, okReplies, continueReplies,
            client, capaReply, authString);
}

void TPxSASLEntries::LoginSASL(const TPxSASLExchangeFrame& frame, std::string_view cmd,
                               std::string_view host, std::string_view protocolName,
                               const std::vector<std::string>& okReplies,
                               const std::vector<std::string>& continueReplies,
                               TPxTCPConnection& client, const TStrings* capaReply,
                               std::string_view authString) {
  // Comes first so that a client without mechanisms gets EPxSASLMechNeeded and not the complaint
  // that the server supports none.
  CheckIfEmpty();
  std::unique_ptr<TStrings> supported = ParseCapaReply(capaReply, authString);
  // The last entry is tried first.
  std::vector<TPxSASL*> candidates;
  // A mechanism held by several entries is tried once, at the place of its last entry. The
  // candidates are plain pointers, so the mechanisms must stay alive until the loop below ends.
  for (int i = Count() - 1; i >= 0; --i) {
    TPxSASL* sasl = Items(i)->SASL();
    if (sasl && sasl->IsAuthProtocolAvailable(supported.get()) &&
        std::find(candidates.begin(), candidates.end(), sasl) == candidates.end())
      candidates.push_back(sasl);
  }
  if (candidates.empty()) throw EPxSASLNotSupported(LoadResString(frame.NotSupported));

  // Created for the first ready mechanism and then shared by the later attempts.
  std::optional<TSASLCoders> coders;
  std::unique_ptr<TPxReply> firstRefusal;
  for (TPxSASL* sasl : candidates) {
    // An unready mechanism is skipped without traffic and does not count as a refusal.
    if (!sasl->IsReadyToStart()) continue;
    if (!coders) coders.emplace();
    TSASLExchange exchange(frame, *coders, okReplies, continueReplies);
    if (exchange.Run(*sasl, cmd, host, protocolName)) return;
    // Later attempts overwrite LastCmdResult, so the first refusal is copied now. With entries A
    // and B both refused, B is tried first and the caller sees B's error.
    if (!firstRefusal) {
      firstRefusal = client.GetReplyClass()(nullptr, nullptr);
      firstRefusal->Assign(client.LastCmdResult());
    }
  }
  // Without a stored refusal, each candidate was skipped as not ready.
  if (firstRefusal) firstRefusal->RaiseReplyError();
  throw EPxSASLNotReady(LoadResString(frame.NotReady));
}

void TPxSASLEntries::LoginSASL(std::string_view cmd, std::string_view host,
                               std::string_view protocolName, std::string_view serviceName,
                               const std::vector<std::string>& okReplies,
                               const std::vector<std::string>& continueReplies,
                               TPxTCPConnection& client, const TStrings* capaReply,
                               std::string_view authString, bool canAttemptIR) {
  CheckIfEmpty();
  std::unique_ptr<TStrings> supported = ParseCapaReply(capaReply, authString);
  // The server must announce the name and an entry must carry it; a failure of either gives the
  // same exception. The mechanism's own IsAuthProtocolAvailable is not consulted here.
  TPxSASL* sasl = supported->IndexOf(serviceName) >= 0 ? FindSASL(serviceName) : nullptr;
  if (!sasl) throw EPxSASLNotSupported(LoadResString(RSSASLNotSupported));
  if (!sasl->IsReadyToStart()) throw EPxSASLNotReady(LoadResString(RSSASLNotReady));
  TSASLCoders coders;
  // Needs a name of its own because the exchange keeps a reference to it during Run.
  const TPxSASLExchangeFrame frame = LineFrame(client, canAttemptIR);
  TSASLExchange exchange(frame, coders, okReplies, continueReplies);
  // No other mechanism is tried after a refusal, so the last reply still belongs to this one.
  if (!exchange.Run(*sasl, cmd, host, protocolName)) client.RaiseExceptionForLastCmdResult();
}

}  // namespace Praxo
