/*
 * Implements the client side of IMAP4: a command goes out under a fresh tag, and lines are read
 * until its completion arrives. SendCmd and GetInternalResponse do this for nearly all commands
 * and leave the outcome in LastCmdResult, which the Parse methods read, so a parse has to run
 * before the next command is sent. FConnectionState decides which commands are allowed, and Guard
 * changes it when the connection is lost. FPendingTag and FResponseBroken record a response that
 * was not read to its end, so that Drain can remove the remains before the next command.
 */
#include "Protocols/mail/PxIMAP4.h"

#include <algorithm>
#include <climits>

#include "Protocols/mail/PxIMAP4Text.h"
#include "Protocols/mail/PxResourceStringsMail.h"
#include "Protocols/message/PxMessageHelper.h"
#include "Protocols/support/PxHeaderList.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "Protocols/tls/PxSSL.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "rtl/PxScopeGuard.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"
#include "system/PxStream.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

using namespace PxResourceStringsMail;
using PxReplyIMAP4::TaggedReplyIndex;
using State = TPxIMAP4ConnectionState;

namespace {

constexpr std::string_view OK = "OK";
// The reply code by which the server asks for the rest of a command: a literal or a SASL answer.
constexpr std::string_view Continuation = "+";
/// Data written in pieces of this size, so that the per-part work events move.
constexpr std::int64_t WorkPiece = 65536;

/// The text before the first space, trimmed (the whole line when it has none).
std::string_view FirstWord(std::string_view line) {
  return TrimView(line.substr(0, std::min(line.find(' '), line.size())));
}

/// The text after the first space, trimmed (empty when it has none).
std::string_view RestAfterWord(std::string_view line) {
  const std::size_t space = line.find(' ');
  return space == std::string_view::npos ? std::string_view() : TrimView(line.substr(space + 1));
}

/// Whether the line is the completion of the command tagged tag: the tag as a whole word.
bool IsTagLine(std::string_view line, std::string_view tag) {
  if (tag.empty() || line.size() < tag.size() || !TextStartsWith(line, tag)) return false;
  // The character after the tag is checked so that tag C1 does not match the completion of C12.
  return line.size() == tag.size() || line[tag.size()] == ' ';
}

// The comparison is exact, so the expected words must be given in upper case, as in "BYE".
bool Contains(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Whether the character may stand in an atom (RFC 3501 ATOM-CHAR).
bool IsAtomChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  // These characters have a meaning of their own in the protocol. Spaces, control characters and
  // bytes from 0x7F up were refused above, so text with any of them is quoted.
  return std::string_view("(){%*\"\\]").find(static_cast<char>(c)) == std::string_view::npos;
}

std::string AtomOrQuoted(std::string_view text) {
  // An empty text can't be an atom, as it would vanish from the command; it is sent as a quoted
  // string instead.
  if (!text.empty() && std::all_of(text.begin(), text.end(),
                                   [](char c) { return IsAtomChar(static_cast<unsigned char>(c)); }))
    return std::string(text);
  return PxIMAP4Text::IMAPQuotedString(text);
}

std::string JoinNumbers(const TUInt32Array& numbers) {
  return PxIMAP4Text::ArrayToNumberStr(numbers);
}

std::string JoinLines(const TStrings& lines) {
  std::string joined;
  for (int i = 0; i < lines.Count(); ++i) {
    if (i > 0) joined += ',';
    joined += lines[i];
  }
  return joined;
}

/// The item word of a STORE form, or empty for a value outside the six.
std::string StoreItem(TPxIMAP4StoreDataItem method, std::string_view field) {
  std::string prefix;
  switch (method) {
    case TPxIMAP4StoreDataItem::sdReplace:
    case TPxIMAP4StoreDataItem::sdReplaceSilent:
      break;
    case TPxIMAP4StoreDataItem::sdAdd:
    case TPxIMAP4StoreDataItem::sdAddSilent:
      prefix = "+";
      break;
    case TPxIMAP4StoreDataItem::sdRemove:
    case TPxIMAP4StoreDataItem::sdRemoveSilent:
      prefix = "-";
      break;
    default:
      return {};
  }
  // The plain and the silent form of an action give the same word, so sdAdd and sdAddSilent with
  // FLAGS both become "+FLAGS.SILENT", and the server is not asked to send the new flags back.
  return prefix + std::string(field) + ".SILENT";
}

}  // namespace

std::string PxIMAP4::ConnectionStateName(TPxIMAP4ConnectionState state) {
  switch (state) {
    case State::csAny:
      return LoadResString(RSIMAP4ConnectionStateAny);
    case State::csNonAuthenticated:
      return LoadResString(RSIMAP4ConnectionStateNonAuthenticated);
    case State::csAuthenticated:
      return LoadResString(RSIMAP4ConnectionStateAuthenticated);
    case State::csSelected:
      return LoadResString(RSIMAP4ConnectionStateSelected);
    case State::csUnexpectedlyDisconnected:
      return LoadResString(RSIMAP4ConnectionStateUnexpectedlyDisconnected);
  }
  // Reached only by a value outside the enumeration.
  return {};
}

// ---------------------------------------------------------------------------------------------
// Work helper

TPxIMAP4WorkHelper::TPxIMAP4WorkHelper(TPxIMAP4& client)
    : FClient(client), FOldTarget(client.WorkTarget()) {
  // The three handlers pass the work events on to the client's per-part events, with the client as
  // the sender. They hold this helper's address, so it has to stay in place while it is the work
  // target.
  OnWorkBegin = [this](TPxBaseComponent*, TPxWorkMode mode, std::int64_t maximum) {
    FClient.BeginWorkForPart(&FClient, mode, maximum);
  };
  OnWork = [this](TPxBaseComponent*, TPxWorkMode mode, std::int64_t count) {
    FClient.DoWorkForPart(&FClient, mode, count);
  };
  OnWorkEnd = [this](TPxBaseComponent*, TPxWorkMode mode) {
    FClient.EndWorkForPart(&FClient, mode);
  };
  // Installed last, when the handlers are set; the previous target was saved by the initializer
  // before this.
  FClient.SetWorkTarget(this);
}

TPxIMAP4WorkHelper::~TPxIMAP4WorkHelper() {
  // Puts back the earlier target, so helpers may be nested as long as they end in reverse order.
  FClient.SetWorkTarget(FOldTarget);
}

// ---------------------------------------------------------------------------------------------
// Component

TPxIMAP4::TPxIMAP4() {
  // 143 serves both plain and explicit TLS, because STARTTLS upgrades a connection that began in
  // clear text; 993 is for TLS from the first byte.
  FRegularProtPort = 143;
  FImplicitTLSProtPort = 993;
  FExplicitTLSProtPort = 143;
  SetPort(143);
  FCapabilities.SetCaseSensitive(false);
}

TPxIMAP4::~TPxIMAP4() {
  // Closed here, while this class's members still exist, because DisconnectImpl resets several of
  // them.
  DropConnection();
}

TPxReplyClass TPxIMAP4::GetReplyClass() const {
  return PxReplyClass<TPxReplyIMAP4>();
}

TPxReplyIMAP4& TPxIMAP4::LastCmdResultIMAP4() {
  // The cast is valid because GetReplyClass names TPxReplyIMAP4 as the class of the replies.
  return static_cast<TPxReplyIMAP4&>(LastCmdResult());
}

void TPxIMAP4::Notification(TPxBaseComponent* component, TOperation operation) {
  // The mechanism list refers to other components, so an entry has to go when its component does,
  // or the next login would use a dead object.
  if (operation == TOperation::opRemove) FSASLMechanisms.RemoveByComp(component);
  TPxMessageClient::Notification(component, operation);
}

void TPxIMAP4::DropConnection() noexcept {
  try {
    Disconnect(false);
  } catch (...) {
    // Closing without sign-off does not fail in a way the caller could act on; the error that
    // made the connection go is the one raised.
    PxIgnoreException("TPxIMAP4.DropConnection");
  }
}

void TPxIMAP4::CheckCommandText(std::string_view value, std::string_view what) {
  // A line break would end the command early and make the server read the rest as another one. The
  // length 3 is given because the set contains a zero character, at which a plain literal would
  // end.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw EPxIMAP4ArgumentError(
        PraxoFormat(LoadResString(RSIMAP4LineBreakInCommand), {std::string(what)}));
}

std::string TPxIMAP4::DoMUTFEncode(std::string_view name) {
  return PxIMAP4Text::DoMUTFEncode(name);
}

std::string TPxIMAP4::DoMUTFDecode(std::string_view name) {
  return PxIMAP4Text::DoMUTFDecode(name);
}

std::string TPxIMAP4::QuotedMailBox(std::string_view name) {
  CheckCommandText(name, "mailbox name");
  // Encoding comes before quoting, so that the quotes and escapes are not encoded themselves.
  return PxIMAP4Text::IMAPQuotedString(DoMUTFEncode(name));
}

void TPxIMAP4::DoAlert(const std::string& message) {
  if (OnAlert) OnAlert(this, message);
}

void TPxIMAP4::BeginWorkForPart(TPxBaseComponent* sender, TPxWorkMode mode,
                                std::int64_t maximum) {
  if (OnWorkBeginForPart) OnWorkBeginForPart(sender, mode, maximum);
}

void TPxIMAP4::DoWorkForPart(TPxBaseComponent* sender, TPxWorkMode mode, std::int64_t count) {
  if (OnWorkForPart) OnWorkForPart(sender, mode, count);
}

void TPxIMAP4::EndWorkForPart(TPxBaseComponent* sender, TPxWorkMode mode) {
  if (OnWorkEndForPart) OnWorkEndForPart(sender, mode);
}

// ---------------------------------------------------------------------------------------------
// Tags, states, numbers

std::string TPxIMAP4::GetNewCmdCounter() {
  // After a reset of the counter to 0, the first tag is "C1".
  ++FCmdCounter;
  return GetCmdCounter();
}

std::string TPxIMAP4::GetCmdCounter() const {
  // Doesn't move the counter, so a SASL answer can be read under the tag of the AUTHENTICATE
  // command it belongs to.
  return "C" + std::to_string(FCmdCounter);
}

TPxIMAP4ConnectionState TPxIMAP4::CheckConnectionState(TPxIMAP4ConnectionState state) {
  return CheckConnectionState(TPxIMAP4ConnectionStates{state});
}

TPxIMAP4ConnectionState TPxIMAP4::CheckConnectionState(const TPxIMAP4ConnectionStates& states) {
  // Only a listed state passes; csAny in the list does not stand for all states.
  if (std::find(states.begin(), states.end(), FConnectionState) == states.end())
    throw EPxConnectionStateError(PraxoFormat(LoadResString(RSIMAP4ConnectionStateError),
                                              {PxIMAP4::ConnectionStateName(FConnectionState)}));
  return FConnectionState;
}

namespace {
[[noreturn]] void NumberInvalid() {
  throw EPxNumberInvalid(LoadResString(RSIMAP4NumberInvalid));
}
}  // namespace

bool TPxIMAP4::IsNumberValid(std::int64_t number) {
  // The checks here return true or raise, so callers may ignore the result.
  if (number < 1) NumberInvalid();
  return true;
}

bool TPxIMAP4::IsImapPartNumberValid(std::int64_t number) {
  if (number < 1) NumberInvalid();
  return true;
}

bool TPxIMAP4::IsImapPartNumberValid(std::string_view number) {
  return IsItDigitsAndOptionallyPeriod(number, true);
}

bool TPxIMAP4::IsItDigitsAndOptionallyPeriod(std::string_view text, bool allowPeriod) {
  if (text.empty()) NumberInvalid();
  // Only the characters are checked, not where the periods stand. Part numbers such as "1.2" pass
  // when periods are allowed.
  for (char c : text)
    if (!(c >= '0' && c <= '9') && !(allowPeriod && c == '.')) NumberInvalid();
  return true;
}

std::uint32_t TPxIMAP4::UIDToUInt32(std::string_view uid) {
  if (!AllDigits(uid)) NumberInvalid();
  std::uint64_t value = 0;
  for (char c : uid) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value stays within 32 bits before the next multiplication and
    // the 64-bit sum can't overflow, however long the text is: 4294967295 passes and 4294967296
    // raises.
    if (value > 4294967295ULL) NumberInvalid();
  }
  // Zero is no valid UID, and neither is a row of zeros.
  if (value < 1) NumberInvalid();
  return static_cast<std::uint32_t>(value);
}

bool TPxIMAP4::IsUIDValid(std::string_view uid) {
  (void)UIDToUInt32(uid);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Writing commands and reading responses

template <class F>
auto TPxIMAP4::Guard(F&& step) -> decltype(step()) {
  // The result of the step passes through, and a caught error is raised again; only the state
  // changes. Guards may be nested, as when SendCmd calls GetInternalResponse, since the outer one
  // merely sets the same state again.
  try {
    return step();
  } catch (const EPxSocketError& e) {
    // Other socket errors, which may leave the connection usable, don't touch the state.
    if (e.IsConnectionAborted() || e.IsConnectionReset())
      FConnectionState = State::csUnexpectedlyDisconnected;
    throw;
  } catch (const EPxConnClosedGracefully&) {
    // The server went in the middle of a command: as unexpected as a reset.
    FConnectionState = State::csUnexpectedlyDisconnected;
    throw;
  }
}

std::string TPxIMAP4::ReadLnWait() {
  return IOHandler()->ReadLnWait(INT_MAX);
}

void TPxIMAP4::WriteLn(std::string_view out) {
  TPxTCPConnection::WriteLn(out);
}

void TPxIMAP4::CheckResponseSize(std::int64_t total) {
  // A response of exactly FMaxResponseSize bytes is still accepted.
  if (total <= FMaxResponseSize) return;
  // What is left of the response cannot be matched to a command any more.
  DropConnection();
  throw EPxReplyIMAP4Error(PraxoFormat(LoadResString(RSIMAP4ResponseTooLarge),
                                       {std::to_string(FMaxResponseSize)}));
}

std::string TPxIMAP4::ReadResponseLine(bool splice, std::int64_t& total) {
  TPxIOHandler& io = *IOHandler();
  std::string line = ReadLnWait();
  // The two extra bytes stand for the line break, which line lacks; with them, even a run of empty
  // lines reaches the bound in the end.
  total += static_cast<std::int64_t>(line.size()) + 2;
  CheckResponseSize(total);
  if (!splice) return line;
  // A line ending in "{n}" announces n bytes that follow the line break; they take the place of
  // the marker, and the line goes on after them. Only digits (or NIL, read as 0) make a marker:
  // any other text in braces is text.
  while (!line.empty() && line.back() == '}') {
    const std::size_t open = line.rfind('{');
    if (open == std::string::npos) break;
    // Takes the text between the braces: for "BODY {12}" the size is 9 and open is 5, so 9 - 5 - 2
    // = 2 characters, "12".
    const std::string_view inner = std::string_view(line).substr(open + 1, line.size() - open - 2);
    std::int64_t count = 0;
    if (TextIsSame(inner, "NIL")) {
      count = 0;
    } else if (AllDigits(inner)) {
      // Up to 18 digits fit into 64 bits, so stoll below can't overflow. A longer count is refused
      // without being converted.
      if (inner.size() > 18) {
        total = FMaxResponseSize;  // larger than any bound
        // One byte over the bound, so this call raises and does not return.
        CheckResponseSize(total + 1);
      }
      count = std::stoll(std::string(inner));
    } else {
      break;
    }
    // Refused before any of it is read.
    CheckResponseSize(total + count);
    // The marker is removed and the literal takes its place, so "(BODY[1] {5}", "hello" and ")"
    // become the one line "(BODY[1] hello)".
    line.resize(open);
    if (count > 0) line += io.ReadString(static_cast<std::size_t>(count));
    total += count;
    std::string next = io.ReadLn();
    if (io.ReadLnTimedOut())
      throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
    total += static_cast<std::int64_t>(next.size()) + 2;
    CheckResponseSize(total);
    // The loop then looks at the end of the joined line again, because one response line can hold
    // several literals.
    line += next;
  }
  return line;
}

void TPxIMAP4::Drain(const std::vector<std::string>& expected) {
  if (!FPendingTag.empty()) {
    // A single-line read returned before the completion of its command: it is read now (and
    // its lines dropped), so that it is never taken for a part of the next response.
    const std::string tag = std::move(FPendingTag);
    // Cleared explicitly, since a moved-from string has no guaranteed content.
    FPendingTag.clear();
    // Set while the old response is being read, so a time-out in this loop leaves the other branch
    // to clean up before the next command.
    FResponseBroken = true;
    std::int64_t total = 0;
    for (;;) {
      // Literals are joined in here too, so that a line of message text which looks like the tag
      // doesn't end the search.
      std::string line = ReadResponseLine(true, total);
      if (TextStartsWith(line, "* BYE") && !Contains(expected, "BYE")) {
        FResponseBroken = false;
        FConnectionState = State::csUnexpectedlyDisconnected;
        throw EPxDisconnectedProbablyIdledOut(LoadResString(RSIMAP4DisconnectedProbablyIdledOut));
      }
      if (IsTagLine(line, tag)) break;
    }
    FResponseBroken = false;
  } else if (FResponseBroken) {
    // A response that broke off part-way (a time-out): what is left of it is thrown away.
    FResponseBroken = false;
    TPxIOHandler& io = *IOHandler();
    for (;;) {
      // No tag is known here, so quiet is the sign of the end: the buffer is emptied until nothing
      // more comes within FMilliSecsToWaitToClearBuffer.
      io.InputBuffer().Clear();
      io.CheckForDataOnSource(FMilliSecsToWaitToClearBuffer);
      if (io.InputBufferIsEmpty()) break;
    }
  }
}

std::string TPxIMAP4::SendCmd(std::string_view out,
                              const std::vector<std::string>& expectedResponses,
                              bool singleLineMode, bool singleLineMayBeSplit) {
  const std::string tag = GetNewCmdCounter();
  return SendCmd(tag, out, expectedResponses, singleLineMode, singleLineMayBeSplit);
}

std::string TPxIMAP4::SendCmd(std::string_view tag, std::string_view out,
                              const std::vector<std::string>& expectedResponses,
                              bool singleLineMode, bool singleLineMayBeSplit) {
  return Guard([&] {
    // With an empty command nothing is written, and the call only reads the response to the given
    // tag.
    if (!out.empty()) {
      CheckCommandText(out, FirstWord(out));
      CheckConnected();
      // Has to run before the write: once the new command is out, old lines and its own answer
      // could no longer be told apart.
      Drain(expectedResponses);
      std::string line = std::string(tag) + " " + std::string(out);
      PrepareCmd(line);
      IOHandler()->WriteLn(line);
    }
    return GetInternalResponse(tag, expectedResponses, singleLineMode, singleLineMayBeSplit);
  });
}

std::string TPxIMAP4::GetInternalResponse(std::string_view tag,
                                          const std::vector<std::string>& expectedResponses,
                                          bool singleLineMode, bool singleLineMayBeSplit) {
  return Guard([&] {
    CheckConnected();
    TPxReplyIMAP4& reply = LastCmdResultIMAP4();
    // In single-line mode a trailing "{n}" stays plain text, unless the caller says that the line
    // may be split by literals.
    const bool splice = !singleLineMode || singleLineMayBeSplit;
    const bool byeExpected = Contains(expectedResponses, "BYE");
    TStrings lines;
    std::int64_t total = 0;
    bool matched = false;
    // True for as long as lines are outstanding. An exception on the way leaves it set, which
    // tells Drain that the rest of this response is still to come.
    FResponseBroken = true;
    for (;;) {
      std::string line = ReadResponseLine(splice, total);
      if (!byeExpected && TextStartsWith(line, "* BYE")) {
        // The server is closing the session, so there is nothing left to drain.
        FResponseBroken = false;
        FConnectionState = State::csUnexpectedlyDisconnected;
        throw EPxDisconnectedProbablyIdledOut(LoadResString(RSIMAP4DisconnectedProbablyIdledOut));
      }
      if (singleLineMode) {
        std::string_view data = line;
        // Untagged lines begin with "* ", which is removed so that the comparison starts at the
        // response word.
        if (data.starts_with("* ")) data.remove_prefix(2);
        if (TPxReplyIMAP4::DoesLineHaveExpectedResponse(data, expectedResponses)) {
          matched = true;
          reply.Text().Clear();
          reply.Extra().Clear();
          reply.Text().Add(data);
        }
      }
      // Reading ends at an expected line, at the tagged completion, or at a line that starts with
      // a reply code itself, such as the "+" of a continuation request, which AppendData waits
      // for.
      const bool end = matched || IsTagLine(line, tag) || TaggedReplyIndex(FirstWord(line)) >= 0;
      // The caller gets its line now, while the completion is still on its way; Drain reads up to
      // this tag before the next command.
      if (matched && !IsTagLine(line, tag)) FPendingTag = tag;
      lines.Add(line);
      if (end) break;
    }
    FResponseBroken = false;
    if (matched) {
      // The code is set to OK because the line was found, not because the server has reported
      // completion.
      reply.SetCode(OK);
      return reply.Code();
    }
    reply.SetFormattedReply(lines);
    // Comes after the reply has been split into its parts, and removes lines the server sent on
    // its own account, so that the Parse methods see the answer to their command.
    reply.RemoveUnsolicitedResponses(expectedResponses);
    return reply.Code();
  });
}

std::string TPxIMAP4::GetResponse() {
  return Guard([&] {
    CheckConnected();
    TStrings lines;
    std::int64_t total = 0;
    for (;;) {
      std::string line = ReadResponseLine(false, total);
      lines.Add(line);
      if (TaggedReplyIndex(FirstWord(line)) >= 0) break;
      // The greeting has no tag of ours: in "* OK ready" the code is the second word, so the text
      // after the first word is tested as well.
      const std::string_view rest = RestAfterWord(line);
      if (!rest.empty() && TaggedReplyIndex(FirstWord(rest)) >= 0) break;
    }
    TPxReplyIMAP4& reply = LastCmdResultIMAP4();
    reply.SetFormattedReply(lines);
    return reply.Code();
  });
}

// ---------------------------------------------------------------------------------------------
// Session

bool TPxIMAP4::ConnectImpl(bool autoLogin) {
  FConnectionState = State::csNonAuthenticated;
  try {
    if (!Connected()) {
      // What a former connection left behind must not reach this one: an old pending tag would
      // make Drain wait for a completion that can't come.
      FPendingTag.clear();
      FResponseBroken = false;
      FHasCapa = false;
      FCapabilities.Clear();
      FGreetingBanner.clear();
      TPxMessageClient::Connect();
      // Every command leaves in one write and waits for its answer: holding back the tail of
      // a write for the peer's acknowledgement (Nagle) would only add a delayed ACK to each
      // APPEND.
      if (TPxIOHandlerSocket* socket = Socket(); socket && socket->BindingAllocated())
        socket->Binding()->SetNoDelay(true);
      GetResponse();
      // Copied now, because the next command overwrites LastCmdResult.
      Greeting().Assign(LastCmdResult());
      const TStrings& text = LastCmdResult().Text();
      FGreetingBanner = text.Count() > 0 ? text[0] : std::string();
      // The server has already accepted the client by other means, so no login is needed to reach
      // the authenticated state.
      if (LastCmdResult().Code() == "PREAUTH") {
        FConnectionState = State::csAuthenticated;
        FCmdCounter = 0;
        if (!CheckReplyForCapabilities()) Capability();
      } else {
        // Nothing is requested when the greeting lists no capabilities; IsCapabilityListed asks
        // for them once they are needed.
        CheckReplyForCapabilities();
      }
    }
    if (autoLogin) Login();
  } catch (...) {
    DropConnection();
    throw;
  }
  return true;
}

void TPxIMAP4::DisconnectImpl(bool notifyPeer) {
  // Runs when the function is left, also by an exception, so the state does not stay authenticated
  // or selected after a failed close.
  TPxScopeGuard reset([this] {
    FConnectionState = State::csNonAuthenticated;
    FCapabilities.Clear();
    FHasCapa = false;
    FPendingTag.clear();
    FResponseBroken = false;
  });
  TPxMessageClient::DisconnectImpl(notifyPeer);
}

void TPxIMAP4::DisconnectNotifyPeer() {
  TPxMessageClient::DisconnectNotifyPeer();
  // Naming BYE as expected keeps the server's farewell from being taken for an unexpected
  // disconnect.
  SendCmd(PxIMAP4::CommandWord(TPxIMAP4Commands::cmdLOGOUT), {"BYE"});
}

void TPxIMAP4::KeepAlive() {
  // The response is read up to its completion, and a result other than OK is not reported.
  SendCmd(PxIMAP4::CommandWord(TPxIMAP4Commands::cmdNOOP), {}, false, true);
}

bool TPxIMAP4::Capability(TStrings& capabilities) {
  capabilities.BeginUpdate();
  // Ends the update on every way out, also when SendCmd raises.
  TPxScopeGuard endUpdate([&] { capabilities.EndUpdate(); });
  capabilities.Clear();
  const std::string word(PxIMAP4::CommandWord(TPxIMAP4Commands::cmdCAPABILITY));
  // On failure the list stays empty, as it was cleared before.
  if (SendCmd(word, {word}) != OK) return false;
  const TStrings& text = LastCmdResult().Text();
  if (text.Count() > 0) {
    const std::string& line = text[0];
    std::size_t at = 0;
    // When end reaches the size of the line, at becomes size + 1 and the loop stops, so the last
    // word is still added. Two spaces in a row give an empty entry.
    while (at <= line.size()) {
      std::size_t end = std::min(line.find(' ', at), line.size());
      capabilities.Add(std::string_view(line).substr(at, end - at));
      at = end + 1;
    }
  }
  return true;
}

bool TPxIMAP4::Capability() {
  FHasCapa = Capability(FCapabilities);
  return FHasCapa;
}

bool TPxIMAP4::IsCapabilityListed(std::string_view name) {
  // If the request fails, FHasCapa stays false and the next query asks the server again.
  if (!FHasCapa) Capability();
  for (int i = 0; i < FCapabilities.Count(); ++i)
    if (TextIsSame(FCapabilities[i], name)) return true;
  return false;
}

bool TPxIMAP4::CheckReplyForCapabilities() {
  // Cleared even if the reply turns out to list nothing, so a caller that gets false has to call
  // Capability to fill the list again.
  FCapabilities.Clear();
  FHasCapa = false;
  const TStrings& extra = LastCmdResultIMAP4().Extra();
  for (int i = 0; i < extra.Count(); ++i) {
    const std::string& line = extra[i];
    if (!TextStartsWith(line, "CAPABILITY ")) continue;
    std::size_t at = 0;
    while (at <= line.size()) {
      std::size_t end = std::min(line.find(' ', at), line.size());
      // The word CAPABILITY itself becomes the first entry: "CAPABILITY IMAP4rev1 IDLE" gives
      // three.
      FCapabilities.Add(std::string_view(line).substr(at, end - at));
      at = end + 1;
    }
    FHasCapa = true;
    return true;
  }
  return false;
}

bool TPxIMAP4::GetSupportsTLS() {
  return IsCapabilityListed("STARTTLS");
}

void TPxIMAP4::LoginImpl() {
  try {
    if (FUseTLS == TPxUseTLS::utUseRequireTLS || FUseTLS == TPxUseTLS::utUseExplicitTLS) {
      auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler());
      // PassThrough means the handler still sends clear text; if TLS is already running, the whole
      // step is skipped.
      if (tls && tls->PassThrough()) {
        if (!SupportsTLS()) {
          ProcessTLSNotAvail();
        } else if (SendCmd("STARTTLS", {}) == OK) {
          TLSHandshake();
          // What the server offered in the clear may have been altered on the way (RFC 3501
          // 6.2.1), and it may offer more under TLS.
          Capability();
        } else {
          ProcessTLSNegCmdFailed();
        }
      }
    }
    FConnectionState = State::csNonAuthenticated;
    FCmdCounter = 0;
    if (FAuthType == TPxIMAP4AuthenticationType::iatSASL) {
      // The list must be there before the exchange starts, since both the choice of a mechanism
      // and the use of SASL-IR depend on it.
      if (!FHasCapa) Capability();
      FSASLMechanisms.LoginSASL_IMAP(*this);
    } else {
      // SendCmd checks the whole command again, but its error would only name the command; these
      // two calls tell which value held the line break.
      CheckCommandText(Username(), "Username");
      CheckCommandText(Password(), "Password");
      std::string command(PxIMAP4::CommandWord(TPxIMAP4Commands::cmdLOGIN));
      command += ' ';
      // A simple name goes out bare and any other one quoted: joe stays joe, while "joe smith"
      // gets quotes because of its space.
      command += AtomOrQuoted(Username());
      if (!Password().empty()) {
        command += ' ';
        command += PxIMAP4Text::IMAPQuotedString(Password());
      }
      if (SendCmd(command, {std::string(OK)}) != OK) RaiseExceptionForLastCmdResult();
    }
    // Set only when the login has succeeded, since the mailbox commands rely on this state.
    FConnectionState = State::csAuthenticated;
    // Servers may offer more after login, so the old list is replaced, from the completion itself
    // if it carries one or else by a command.
    if (!CheckReplyForCapabilities()) Capability();
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
      // The failure that ended the login is the one the caller hears.
      PxIgnoreException("TPxIMAP4.Login");
    }
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// SASL

void TPxSASLEntriesIMAP4::LoginSASL_IMAP(TPxIMAP4& client) {
  // AUTHENTICATE goes under a tag of its own; the answers go untagged, each read as that
  // command's response, whose continuation request carries the challenge.
  const std::vector<std::string> none;
  TPxSASLExchangeFrame frame;
  frame.SendCommand = [&](const std::string& line) {
    return client.SendCmd(line, none, true, true);
  };
  frame.SendAnswer = [&](const std::string& line) {
    // The answer is written without a tag and without Drain, because it continues the running
    // AUTHENTICATE command and does not start a new one.
    client.Guard([&] { client.WriteLn(line); });
    return client.GetInternalResponse(client.GetCmdCounter(), none, true, true);
  };
  // Read afresh at each step of the exchange, as each response brings its own challenge.
  frame.ChallengeText = [&] { return client.LastCmdResultIMAP4().Extra().Text(); };
  // SASL-IR allows the first answer on the AUTHENTICATE line itself, which saves a round trip.
  frame.CanAttemptIR = [&] { return client.IsCapabilityListed("SASL-IR"); };
  frame.NotSupported = RSIMAP4SASLNotSupported;
  frame.NotReady = RSIMAP4SASLNotReady;
  // OK ends the exchange and "+" asks for another answer. Servers list their mechanisms with the
  // prefix AUTH, as in AUTH=PLAIN.
  LoginSASL(frame, PxIMAP4::CommandWord(TPxIMAP4Commands::cmdAUTHENTICATE), client.Host(), "imap",
            {std::string(OK)}, {std::string(Continuation)}, client, &client.Capabilities(), "AUTH");
}

// ---------------------------------------------------------------------------------------------
// Mailboxes

namespace {
const TPxIMAP4ConnectionStates AuthenticatedOrSelected = {State::csAuthenticated,
                                                          State::csSelected};
}  // namespace

// For commands whose success is all that counts; anything the server sends besides the status is
// left in LastCmdResult.
bool TPxIMAP4::MailBoxCommand(TPxIMAP4Commands command, std::string_view arguments) {
  std::string line(PxIMAP4::CommandWord(command));
  if (!arguments.empty()) {
    line += ' ';
    line += arguments;
  }
  return SendCmd(line, {}) == OK;
}

bool TPxIMAP4::SelectOrExamine(TPxIMAP4Commands command, std::string_view name,
                               TPxMailBox& mailBox, const std::vector<std::string>& expected) {
  CheckConnectionState(AuthenticatedOrSelected);
  const std::string line =
      std::string(PxIMAP4::CommandWord(command)) + " " + QuotedMailBox(name);
  // On refusal the mailbox object is left as it was.
  if (SendCmd(line, expected) != OK) return false;
  ParseSelectResult(mailBox);
  // Set after the parse, which clears the object and would remove the name.
  mailBox.SetName(name);
  FConnectionState = State::csSelected;
  return true;
}

bool TPxIMAP4::SelectMailBox(std::string_view name) {
  // The expected words decide which lines stay in the reply, so one that is missing here never
  // reaches ParseSelectResult.
  if (!SelectOrExamine(TPxIMAP4Commands::cmdSELECT, name, FMailBox,
                       {"FLAGS", "OK", "EXISTS", "RECENT", "[READ-WRITE]", "[ALERT]"}))
    return false;
  // The outcome of these retrievals does not change the result: the mailbox is selected either
  // way.
  if (FRetrieveOnSelect == TPxRetrieveOnSelect::rsHeaders)
    RetrieveAllHeaders(&FMailBox.MessageList());
  else if (FRetrieveOnSelect == TPxRetrieveOnSelect::rsMessages)
    RetrieveAllMsgs(&FMailBox.MessageList());
  return true;
}

bool TPxIMAP4::ExamineMailBox(std::string_view name, TPxMailBox& mailBox) {
  return SelectOrExamine(TPxIMAP4Commands::cmdEXAMINE, name, mailBox,
                         {"STATUS", "FLAGS", "OK", "EXISTS", "RECENT", "[READ-WRITE]", "[ALERT]"});
}

bool TPxIMAP4::CloseMailBox() {
  CheckConnectionState(State::csSelected);
  if (!MailBoxCommand(TPxIMAP4Commands::cmdCLOSE, {})) return false;
  // Cleared only after the server has agreed, so a refused CLOSE keeps the mailbox data and the
  // selected state.
  FMailBox.Clear();
  FConnectionState = State::csAuthenticated;
  return true;
}

bool TPxIMAP4::CreateMailBox(std::string_view name) {
  CheckConnectionState(AuthenticatedOrSelected);
  return MailBoxCommand(TPxIMAP4Commands::cmdCREATE, QuotedMailBox(name));
}

bool TPxIMAP4::DeleteMailBox(std::string_view name) {
  CheckConnectionState(AuthenticatedOrSelected);
  return MailBoxCommand(TPxIMAP4Commands::cmdDELETE, QuotedMailBox(name));
}

bool TPxIMAP4::RenameMailBox(std::string_view oldName, std::string_view newName) {
  CheckConnectionState(AuthenticatedOrSelected);
  return MailBoxCommand(TPxIMAP4Commands::cmdRENAME,
                        QuotedMailBox(oldName) + " " + QuotedMailBox(newName));
}

bool TPxIMAP4::SubscribeMailBox(std::string_view name) {
  CheckConnectionState(AuthenticatedOrSelected);
  return MailBoxCommand(TPxIMAP4Commands::cmdSUBSCRIBE, QuotedMailBox(name));
}

bool TPxIMAP4::UnsubscribeMailBox(std::string_view name) {
  CheckConnectionState(AuthenticatedOrSelected);
  return MailBoxCommand(TPxIMAP4Commands::cmdUNSUBSCRIBE, QuotedMailBox(name));
}

bool TPxIMAP4::ListMailBoxes(TStrings& mailBoxList) {
  CheckConnectionState(AuthenticatedOrSelected);
  // The pattern * matches names on all levels, whereas % stops at the hierarchy separator.
  if (SendCmd("LIST \"\" *", {"LIST"}) != OK) return false;
  ParseListResult(mailBoxList, "LIST");
  return true;
}

bool TPxIMAP4::ListSubscribedMailBoxes(TStrings& mailBoxList) {
  CheckConnectionState(AuthenticatedOrSelected);
  // LIST lines may stay in the reply, but ParseListResult takes only the lines that start with
  // LSUB.
  if (SendCmd("LSUB \"\" *", {"LIST", "LSUB"}) != OK) return false;
  ParseListResult(mailBoxList, "LSUB");
  return true;
}

bool TPxIMAP4::ListInferiorMailBoxes(const TStrings* mailBoxList, TStrings& inferiorMailBoxList) {
  CheckConnectionState(AuthenticatedOrSelected);
  // Without a list of parents, the top level is asked for.
  if (!mailBoxList) {
    if (SendCmd("LIST \"\" %", {"LIST"}) != OK) return false;
    ParseListResult(inferiorMailBoxList, "LIST");
    return true;
  }
  inferiorMailBoxList.Clear();
  bool any = false;
  // The names are copied first: the target may be the list itself.
  TStringList names;
  names.Assign(*mailBoxList);
  for (int i = 0; i < names.Count(); ++i) {
    CheckCommandText(names[i], "mailbox name");
    std::string pattern = DoMUTFEncode(names[i]);
    // With "/" as the separator, "Work" becomes "Work/%", which matches its direct children. The
    // separator is the one the latest list response gave; a zero character stands for none.
    if (FMailBoxSeparator != '\0') pattern += FMailBoxSeparator;
    pattern += '%';
    // A refusal ends the loop but keeps what was found, and the result is true if at least one
    // request succeeded. An empty list therefore gives false.
    if (SendCmd("LIST \"\" " + PxIMAP4Text::IMAPQuotedString(pattern), {"LIST"}) != OK) break;
    any = true;
    TStringList found;
    // ParseListResult clears its target, so each answer goes into a list of its own before it is
    // added to the result.
    ParseListResult(found, "LIST");
    inferiorMailBoxList.AddStrings(found);
  }
  return any;
}

bool TPxIMAP4::StatusMailBox(std::string_view name, TPxMailBox& mailBox,
                             const std::vector<TPxIMAP4StatusDataItem>& items) {
  CheckConnectionState(AuthenticatedOrSelected);
  std::string list;
  for (TPxIMAP4StatusDataItem item : items) {
    if (!list.empty()) list += ' ';
    // The table is indexed by the value of the enumeration, so the order of the two must stay the
    // same.
    list += PxIMAP4::IMAP4StatusDataItem[static_cast<int>(item)];
  }
  const std::string line = "STATUS " + QuotedMailBox(name) + " (" + list + ")";
  if (SendCmd(line, {"STATUS"}) != OK) return false;
  ParseStatusResult(mailBox);
  return true;
}

bool TPxIMAP4::StatusMailBox(std::string_view name, TPxMailBox& mailBox) {
  using I = TPxIMAP4StatusDataItem;
  return StatusMailBox(name, mailBox,
                       {I::mdMessages, I::mdRecent, I::mdUIDNext, I::mdUIDValidity, I::mdUnseen});
}

bool TPxIMAP4::CheckMailBox() {
  CheckConnectionState(State::csSelected);
  return MailBoxCommand(TPxIMAP4Commands::cmdCHECK, {});
}

bool TPxIMAP4::ExpungeMailBox() {
  CheckConnectionState(State::csSelected);
  if (SendCmd(PxIMAP4::CommandWord(TPxIMAP4Commands::cmdEXPUNGE), {"EXPUNGE"}) != OK)
    return false;
  ParseExpungeResult(FMailBox);
  return true;
}

TPxIMAP4FolderTreatment TPxIMAP4::FindHowServerCreatesFolders() {
  TStringList listed;
  // The name INBOX is valid in any mix of case, so the search has to ignore it.
  listed.SetCaseSensitive(false);
  if (!ListMailBoxes(listed) || listed.Count() == 0)
    return TPxIMAP4FolderTreatment::ftCannotRetrieveAnyFolders;
  const int inbox = listed.IndexOf("INBOX");
  if (inbox < 0) return TPxIMAP4FolderTreatment::ftCannotTestBecauseHasNoInbox;
  // The server's own spelling is kept for the name built below.
  const std::string inboxName = listed[inbox];
  auto unique = [&](std::string name) {
    while (listed.IndexOf(name) >= 0) name += '9';
    return name;
  };
  const std::string top = unique("VantorsTestFolder");
  // The only sure test is to create a folder, which is deleted again at once. The top level comes
  // first, since success there makes the second attempt unnecessary.
  if (CreateMailBox(top)) {
    DeleteMailBox(top);
    return TPxIMAP4FolderTreatment::ftAllowsTopLevelCreation;
  }
  std::string under = inboxName;
  // The separator is known by now, because ListMailBoxes above has read it from the answer.
  if (FMailBoxSeparator != '\0') under += FMailBoxSeparator;
  under = unique(under + "VantorsTestFolder");
  if (CreateMailBox(under)) {
    DeleteMailBox(under);
    return TPxIMAP4FolderTreatment::ftFoldersMustBeUnderInbox;
  }
  return TPxIMAP4FolderTreatment::ftDoesNotAllowFolderCreation;
}

// ---- response parses

namespace {

/// The text after marker up to the next "]", trimmed.
std::string_view UpToBracket(std::string_view line, std::size_t markerEnd) {
  std::string_view rest = line.substr(markerEnd);
  return TrimView(rest.substr(0, std::min(rest.find(']'), rest.size())));
}

/// The text between the first "(" after at and the ")" after it.
std::string_view Parenthesised(std::string_view line, std::size_t at) {
  // Without an opening parenthesis the result is empty; without a closing one it runs to the end
  // of the line.
  const std::size_t open = line.find('(', at);
  if (open == std::string_view::npos) return {};
  const std::size_t close = line.find(')', open + 1);
  return line.substr(open + 1, (close == std::string_view::npos ? line.size() : close) - open - 1);
}

std::vector<std::string_view> SplitSpaces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  // Two spaces in a row give an empty piece, and an empty text gives one empty piece, so the
  // result has at least one element.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    pieces.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return pieces;
}

/// The access mode of a "[READ-WRITE]" or "[READ-ONLY]" code in the text, if it holds one.
bool ReadAccess(std::string_view text, TPxMailBoxState& state) {
  const std::size_t at = text.find("[READ-");
  if (at == std::string_view::npos) return false;
  // The 6 skips "[READ-", leaving "WRITE" or "ONLY" before the bracket. Anything but WRITE counts
  // as read-only.
  state = TextIsSame(UpToBracket(text, at + 6), "WRITE") ? TPxMailBoxState::msReadWrite
                                                          : TPxMailBoxState::msReadOnly;
  return true;
}

}  // namespace

void TPxIMAP4::ParseSelectResult(TPxMailBox& mailBox) {
  mailBox.Clear();
  TPxReplyIMAP4& reply = LastCmdResultIMAP4();
  const TStrings& text = reply.Text();
  std::size_t at = 0;
  for (int i = 0; i < text.Count(); ++i) {
    const std::string_view line = text[i];
    if ((at = line.find(" EXISTS")) != std::string_view::npos) {
      // The number stands before the word: "18 EXISTS" sets 18.
      mailBox.SetTotalMsgs(PraxoStrToInt(TrimView(line.substr(0, at))));
    } else if ((at = line.find(" RECENT")) != std::string_view::npos) {
      mailBox.SetRecentMsgs(PraxoStrToInt(TrimView(line.substr(0, at))));
    } else if ((at = line.find("[UIDVALIDITY ")) != std::string_view::npos) {
      // The 13 is the length of "[UIDVALIDITY ", so the value starts right behind it; the other
      // markers are skipped in the same way.
      mailBox.SetUIDValidity(UpToBracket(line, at + 13));
    } else if ((at = line.find("[UIDNEXT ")) != std::string_view::npos) {
      mailBox.SetUIDNext(UpToBracket(line, at + 9));
    } else if ((at = line.find("[PERMANENTFLAGS ")) != std::string_view::npos) {
      TPxMessageFlagsSet flags;
      PxIMAP4Text::ParseMessageFlagString(Parenthesised(line, at), flags);
      mailBox.SetChangeableFlags(flags);
    } else if ((at = line.find("FLAGS ")) != std::string_view::npos) {
      // Has to be tested after PERMANENTFLAGS, whose line also contains "FLAGS " and would
      // otherwise be taken for the plain flags.
      TPxMessageFlagsSet flags;
      PxIMAP4Text::ParseMessageFlagString(Parenthesised(line, at), flags);
      mailBox.SetFlags(flags);
    } else if ((at = line.find("[UNSEEN ")) != std::string_view::npos) {
      // In a SELECT answer this is the number of the first unseen message, whereas UNSEEN in a
      // STATUS answer is a count.
      mailBox.SetFirstUnseenMsg(
          static_cast<std::uint32_t>(PraxoStrToInt64(UpToBracket(line, at + 8))));
    } else if (TPxMailBoxState state = TPxMailBoxState::msReadOnly; ReadAccess(line, state)) {
      mailBox.SetState(state);
    } else if ((at = line.find("[ALERT]")) != std::string_view::npos) {
      // Reached only by lines that hold none of the markers tested before. An alert without text
      // raises no event.
      const std::string alert(TrimView(line.substr(at + 7)));
      if (!alert.empty()) DoAlert(alert);
    }
  }
  // Servers give the access mode in the tagged completion ("C3 OK [READ-WRITE] Select
  // completed"), which the reply keeps in Extra's first line.
  if (reply.Extra().Count() > 0) {
    TPxMailBoxState state = TPxMailBoxState::msReadOnly;
    // Read last, so the mode in the completion wins over one in an untagged line.
    if (ReadAccess(reply.Extra()[0], state)) mailBox.SetState(state);
  }
}

void TPxIMAP4::ParseListResult(TStrings& list, std::string_view word) {
  list.BeginUpdate();
  TPxScopeGuard endUpdate([&] { list.EndUpdate(); });
  list.Clear();
  const TStrings& text = LastCmdResult().Text();
  TStringList parts;
  for (int i = 0; i < text.Count(); ++i) {
    PxIMAP4Text::ParseIntoBrackettedQuotedAndUnquotedParts(text[i], parts, false);
    // A full line has at least four parts: the word, the attributes, the separator and the name.
    // Shorter lines and those of another word are skipped.
    if (parts.Count() <= 3 || !TextIsSame(parts[0], word)) continue;
    // Counted from the end, because the name is last and the separator stands just before it.
    const std::string_view separator = TrimView(parts[parts.Count() - 2]);
    if (TextIsSame(separator, "NIL"))
      FMailBoxSeparator = '\0';
    else if (!separator.empty())
      FMailBoxSeparator = separator[0];
    list.Add(DoMUTFDecode(TrimView(parts[parts.Count() - 1])));
  }
}

void TPxIMAP4::ParseStatusResult(TPxMailBox& mailBox) {
  const TStrings& text = LastCmdResult().Text();
  if (text.Count() == 0) return;
  std::string_view line = TrimView(text[0]);
  const std::size_t status = line.find("STATUS");
  if (status == std::string_view::npos) return;
  // The 6 is the length of "STATUS"; what follows is the name and then the list in parentheses.
  line = TrimView(line.substr(status + 6));
  const std::size_t open = line.find('(');
  mailBox.SetName(TrimView(line.substr(0, std::min(open, line.size()))));
  if (open == std::string_view::npos) return;
  std::string_view rest = line.substr(open + 1);
  if (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
  const std::vector<std::string_view> pieces = SplitSpaces(rest);
  // Each piece is tried as an item with the next one as its value. In "MESSAGES 17 UNSEEN 2" the
  // 17 matches no item name, so moving on by one does no harm.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string_view item = pieces[i];
    const std::string_view value = pieces[i + 1];
    if (TextIsSame(item, "MESSAGES"))
      mailBox.SetTotalMsgs(PraxoStrToInt(value));
    else if (TextIsSame(item, "RECENT"))
      mailBox.SetRecentMsgs(PraxoStrToInt(value));
    else if (TextIsSame(item, "UNSEEN"))
      mailBox.SetUnseenMsgs(PraxoStrToInt(value));
    else if (TextIsSame(item, "UIDNEXT"))
      mailBox.SetUIDNext(value);
    else if (TextIsSame(item, "UIDVALIDITY"))
      mailBox.SetUIDValidity(value);
  }
}

void TPxIMAP4::ParseExpungeResult(TPxMailBox& mailBox) {
  // Numbers are kept in the order sent. Each removal moves the later messages down by one, so 3
  // followed by 3 means the messages that were 3 and 4 before.
  mailBox.DeletedMsgs.clear();
  const TStrings& text = LastCmdResult().Text();
  for (int i = 0; i < text.Count(); ++i) {
    const std::vector<std::string_view> pieces = SplitSpaces(text[i]);
    if (pieces.size() >= 2 && TextIsSame(pieces[1], "EXPUNGE"))
      mailBox.DeletedMsgs.push_back(static_cast<std::uint32_t>(PraxoStrToInt64(pieces[0])));
  }
}

// ---------------------------------------------------------------------------------------------
// Store and copy

bool TPxIMAP4::StoreCommand(std::string_view command, std::string_view set,
                            TPxIMAP4StoreDataItem method, std::string_view field,
                            std::string_view value) {
  const std::string item = StoreItem(method, field);
  // A method outside the six ends here, before anything is sent.
  if (item.empty()) return false;
  CheckCommandText(field, "field");
  CheckCommandText(value, "value");
  // Messages 2 and 5 with sdAdd and the seen flag give "STORE 2,5 +FLAGS.SILENT (\Seen)".
  const std::string line =
      std::string(command) + " " + std::string(set) + " " + item + " (" + std::string(value) + ")";
  return SendCmd(line, {}) == OK;
}

bool TPxIMAP4::StoreValue(const TUInt32Array& msgNumbers,
                          TPxIMAP4StoreDataItem method, std::string_view field,
                          std::string_view value) {
  CheckConnectionState(State::csSelected);
  // A command with an empty message set would be malformed, so nothing is sent.
  if (msgNumbers.empty()) return false;
  return StoreCommand("STORE", JoinNumbers(msgNumbers), method, field, value);
}

bool TPxIMAP4::StoreFlags(const TUInt32Array& msgNumbers,
                          TPxIMAP4StoreDataItem method, TPxMessageFlagsSet flags) {
  return StoreValue(msgNumbers, method, "FLAGS", PxIMAP4Text::MessageFlagSetToStr(flags));
}

bool TPxIMAP4::UIDStoreValue(std::string_view uid, TPxIMAP4StoreDataItem method,
                             std::string_view field, std::string_view value) {
  CheckConnectionState(State::csSelected);
  // Raises on a bad UID, so the text can go into the command as it is.
  IsUIDValid(uid);
  return StoreCommand("UID STORE", uid, method, field, value);
}

bool TPxIMAP4::UIDStoreValue(const TStrings& uids, TPxIMAP4StoreDataItem method,
                             std::string_view field, std::string_view value) {
  CheckConnectionState(State::csSelected);
  // All UIDs are checked before anything is sent, so one bad entry stops the whole command and no
  // message is changed.
  for (int i = 0; i < uids.Count(); ++i) IsUIDValid(uids[i]);
  return StoreCommand("UID STORE", JoinLines(uids), method, field, value);
}

bool TPxIMAP4::UIDStoreFlags(std::string_view uid, TPxIMAP4StoreDataItem method,
                             TPxMessageFlagsSet flags) {
  return UIDStoreValue(uid, method, "FLAGS", PxIMAP4Text::MessageFlagSetToStr(flags));
}

bool TPxIMAP4::UIDStoreFlags(const TStrings& uids, TPxIMAP4StoreDataItem method,
                             TPxMessageFlagsSet flags) {
  return UIDStoreValue(uids, method, "FLAGS", PxIMAP4Text::MessageFlagSetToStr(flags));
}

bool TPxIMAP4::CopyMsgs(const TUInt32Array& msgNumbers,
                        std::string_view mailBoxName) {
  CheckConnectionState(State::csSelected);
  // As with StoreValue, an empty set gives false without asking the server.
  if (msgNumbers.empty()) return false;
  return SendCmd("COPY " + JoinNumbers(msgNumbers) + " " + QuotedMailBox(mailBoxName), {}) == OK;
}

bool TPxIMAP4::CopyMsg(std::int64_t msgNumber, std::string_view mailBoxName) {
  CheckConnectionState(State::csSelected);
  IsNumberValid(msgNumber);
  return SendCmd("COPY " + std::to_string(msgNumber) + " " + QuotedMailBox(mailBoxName), {}) ==
         OK;
}

bool TPxIMAP4::UIDCopyMsgs(const TStrings& uids, std::string_view mailBoxName) {
  CheckConnectionState(State::csSelected);
  if (uids.Count() == 0) return false;
  // One invalid UID raises here, before any message is copied.
  for (int i = 0; i < uids.Count(); ++i) IsUIDValid(uids[i]);
  return SendCmd("UID COPY " + JoinLines(uids) + " " + QuotedMailBox(mailBoxName), {}) == OK;
}

bool TPxIMAP4::UIDCopyMsg(std::string_view uid, std::string_view mailBoxName) {
  CheckConnectionState(State::csSelected);
  IsUIDValid(uid);
  return SendCmd("UID COPY " + std::string(uid) + " " + QuotedMailBox(mailBoxName), {}) == OK;
}

// ---------------------------------------------------------------------------------------------
// Append

bool TPxIMAP4::AppendData(std::string_view mailBoxName, TPxMessageFlagsSet flags, TDateTime date,
                          const std::string& head, TStream* rest, std::int64_t restSize) {
  std::string command = "APPEND " + QuotedMailBox(mailBoxName) + " ";
  std::string flagText = PxIMAP4Text::MessageFlagSetToStr(flags);
  // When only a date is given, an empty flag list "()" is written before it.
  if (!flagText.empty() || date != 0) command += "(" + flagText + ") ";
  // The internal date is given in UTC; the date writer takes a local time and writes it in UTC.
  if (date != 0) command += "\"" + DateTimeGMTToImapStr(UTCTimeToLocalTime(date)) + "\" ";
  // The server reads exactly this many bytes as the message, so head must already be in its final
  // encoding and rest must supply restSize bytes.
  const std::int64_t n = static_cast<std::int64_t>(head.size()) + restSize;
  bool nonSynchronizing = false;
  // Both extensions let the data follow without waiting for the server's consent, but LITERAL-
  // allows that only up to 4096 bytes.
  if (IsCapabilityListed("LITERAL-"))
    nonSynchronizing = n <= 4096;
  else if (IsCapabilityListed("LITERAL+"))
    nonSynchronizing = true;
  // Taken after the capability queries, because these may send a command of their own and use up a
  // tag.
  const std::string tag = GetNewCmdCounter();
  command += "{" + std::to_string(n) + (nonSynchronizing ? "+}" : "}");
  if (nonSynchronizing) {
    Guard([&] {
      CheckConnected();
      // This path doesn't go through SendCmd, so the remains of an earlier response must be
      // cleared here before the command is written.
      Drain({});
    });
  } else if (SendCmd(tag, command, {}) != Continuation) {
    // The server refused before any message data was sent, so the connection stays in step.
    return false;
  }
  Guard([&] {
    TPxIOHandler& io = *IOHandler();
    // Declared before the scope guard and so destroyed after it: the end event still reaches the
    // per-part handlers.
    TPxIMAP4WorkHelper helper(*this);
    BeginWork(TPxWorkMode::wmWrite, n);
    TPxScopeGuard end([this] { EndWork(TPxWorkMode::wmWrite); });
    // The command line goes out with the first piece of the literal: a line of its own would
    // wait for the peer's acknowledgement before the data could follow.
    io.WriteBufferOpen(static_cast<int>(WorkPiece));
    // In the other case SendCmd has already written the command line.
    if (nonSynchronizing) io.WriteLn(tag + " " + command);
    if (!head.empty()) {
      io.Write(head.data(), head.size());
      DoWork(TPxWorkMode::wmWrite, static_cast<std::int64_t>(head.size()));
    }
    for (std::int64_t left = restSize; left > 0;) {
      // With 150000 bytes the pieces are 65536, 65536 and 18928, each followed by a work event.
      const std::int64_t piece = std::min(left, WorkPiece);
      io.Write(*rest, piece);
      left -= piece;
      DoWork(TPxWorkMode::wmWrite, piece);
    }
    // This line break ends the APPEND command; it comes after the literal and is not part of its n
    // bytes.
    io.WriteLn();
    io.WriteBufferClose();
  });
  return GetInternalResponse(tag, {"APPEND"}, false, true) == OK;
}

bool TPxIMAP4::AppendMsg(std::string_view mailBoxName, TPxMessage& message,
                         TPxMessageFlagsSet flags, TDateTime internalDateTimeGMT) {
  return AppendMsg(mailBoxName, message, nullptr, flags, internalDateTimeGMT);
}

bool TPxIMAP4::AppendMsg(std::string_view mailBoxName, TPxMessage& message,
                         const TPxHeaderList* alternativeHeaders, TPxMessageFlagsSet flags,
                         TDateTime internalDateTimeGMT) {
  CheckConnectionState(AuthenticatedOrSelected);
  if (mailBoxName.empty()) return false;
  // Saving the message regenerates its header: headers of its own are copied first.
  std::unique_ptr<TPxHeaderList> copy;
  auto takeCopy = [&] {
    copy = std::make_unique<TPxHeaderList>(TPxHeaderQuotingType::QuoteRFC822);
    copy->Assign(*alternativeHeaders);
  };
  // Compares addresses: headers that belong to the message itself would change under the save
  // below.
  if (alternativeHeaders &&
      (alternativeHeaders == &message.Headers() ||
       alternativeHeaders == &message.LastGeneratedHeaders()))
    takeCopy();
  TStringStream saved;
  TPxMessageHelper::SaveToStream(message, saved, false, false);
  // A message saved without encoding keeps the headers it has; otherwise the save has just
  // generated the ones that match the body.
  const TPxHeaderList& own = message.NoEncode() ? message.Headers() : message.LastGeneratedHeaders();
  const std::string boundary =
      PxGlobalProtocols::ExtractHeaderSubItem(own.Values("Content-Type"), "boundary",
                                              TPxHeaderQuotingType::QuoteMIME);
  // The boundary named in the header must be the one that separates the parts in the saved body,
  // or a reader would find no parts. The caller's list is const, so the correction is made on a
  // copy.
  if (alternativeHeaders && !copy &&
      PxGlobalProtocols::ExtractHeaderSubItem(alternativeHeaders->Values("Content-Type"),
                                              "boundary",
                                              TPxHeaderQuotingType::QuoteMIME) != boundary)
    takeCopy();
  const TPxHeaderList* headers = &own;
  if (copy) {
    // A body without a boundary leaves the copied Content-Type alone.
    if (!boundary.empty())
      copy->SetValues("Content-Type",
                      PxGlobalProtocols::ReplaceHeaderSubItem(copy->Values("Content-Type"),
                                                              "boundary", boundary,
                                                              TPxHeaderQuotingType::QuoteMIME));
    headers = copy.get();
  } else if (alternativeHeaders) {
    headers = alternativeHeaders;
  }
  std::string head;
  for (int i = 0; i < headers->Count(); ++i) head += (*headers)[i] + "\r\n";
  head += "\r\n";
  // Converted to bytes before the length is taken, because the literal size counts bytes and a
  // character may need more than one.
  const TPxBytes headBytes = PraxoTextEncoding_Default()->GetBytes(head);
  head.assign(headBytes.begin(), headBytes.end());
  // The saved header block is skipped up to its empty line; the body follows.
  saved.SetPosition(0);
  const std::string& data = saved.DataString();
  std::size_t bodyStart = data.find("\r\n\r\n");
  // For "A: b", an empty line and "Hi", the break pair is found at 4, the body starts at 8, and 10
  // - 8 = 2 bytes remain. Without an empty line there is no body.
  bodyStart = bodyStart == std::string::npos ? data.size() : bodyStart + 4;
  // Data that starts with a line break has no header lines, so the body begins right after it,
  // whatever the search found further on.
  if (data.starts_with("\r\n")) bodyStart = 2;
  saved.SetPosition(static_cast<std::int64_t>(bodyStart));
  return AppendData(mailBoxName, flags, internalDateTimeGMT, head, &saved,
                    static_cast<std::int64_t>(data.size() - bodyStart));
}

bool TPxIMAP4::AppendMsgNoEncodeFromStream(std::string_view mailBoxName, TStream& stream,
                                           TPxMessageFlagsSet flags,
                                           TDateTime internalDateTimeGMT) {
  CheckConnectionState(AuthenticatedOrSelected);
  if (mailBoxName.empty()) return false;
  std::string data;
  // Only what lies between the stream's position and its end is appended; with nothing left, the
  // message is empty.
  const std::int64_t left = stream.Size() - stream.Position();
  if (left > 0) {
    data.resize(static_cast<std::size_t>(left));
    stream.ReadBuffer(data.data(), static_cast<std::size_t>(left));
  }
  // A message in transmission form ends in CR LF "." CR LF: that terminator goes, and so does
  // the dot-stuffing of the lines before it. A "." line anywhere else is the message's own.
  if (data.ends_with("\r\n.\r\n")) {
    // The five bytes include the line break before the dot.
    data.resize(data.size() - 5);
    std::string unstuffed;
    unstuffed.reserve(data.size());
    for (std::size_t at = 0; at < data.size();) {
      std::size_t end = data.find("\r\n", at);
      end = end == std::string::npos ? data.size() : end + 2;
      // Skips one of two leading dots, so "..end" becomes ".end"; a line with a single leading dot
      // is kept as it is.
      if (data.compare(at, 2, "..") == 0) ++at;
      unstuffed.append(data, at, end - at);
      at = end;
    }
    data = std::move(unstuffed);
  }
  // The whole message goes as the head, so there is no stream to read and its size is 0.
  return AppendData(mailBoxName, flags, internalDateTimeGMT, data, nullptr, 0);
}

bool TPxIMAP4::AppendMsgNoEncodeFromFile(std::string_view mailBoxName,
                                         const std::string& fileName, TPxMessageFlagsSet flags,
                                         TDateTime internalDateTimeGMT) {
  // The file is closed on return, also when the append raises.
  TPxReadFileExclusiveStream file(fileName);
  return AppendMsgNoEncodeFromStream(mailBoxName, file, flags, internalDateTimeGMT);
}

}  // namespace Praxo
