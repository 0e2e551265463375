// The IMAP4rev1 client (RFC 3501): tagged commands and the response reader (literals spliced
// into their line, LITERAL+ and LITERAL- of RFC 7888 for what it sends), the greeting, STARTTLS,
// LOGIN and AUTHENTICATE with SASL-IR (RFC 4959), the mailbox commands, STORE, COPY and APPEND.
//
// Every command is one tagged line ("C1", "C2", ...) and blocks until its response is complete;
// commands answered NO or BAD return false. Exceptions are kept for a wrong connection state, a
// bad message number or UID, a malformed or oversized response, an unexpected BYE, a failed
// login and the connection's own failures.
//
// What a caller gives never changes a command: CR, LF or NUL in a value written into a command
// line raises EPxIMAP4ArgumentError before anything is written, and mailbox names travel as
// quoted strings in modified UTF-7.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/auth/PxSASLCollection.h"
#include "Protocols/mail/PxIMAP4Parts.h"
#include "Protocols/mail/PxReplyIMAP4.h"
#include "Protocols/message/PxMailBox.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageClient.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxFlags.h"
#include "system/PxException.h"

namespace Praxo {

class TPxIMAP4;
class TPxHeaderList;
class TPxMessageCollection;
class TStream;

using TPxIMAP4ConnectionStates = std::vector<TPxIMAP4ConnectionState>;

enum class TPxIMAP4AuthenticationType { iatUserPass, iatSASL };

/// What SelectMailBox fetches after a successful SELECT.
enum class TPxRetrieveOnSelect { rsDisabled, rsHeaders, rsMessages };

/// The command words, in the order of PxIMAP4::IMAP4Commands.
enum class TPxIMAP4Commands {
  cmdCAPABILITY, cmdNOOP, cmdLOGOUT, cmdAUTHENTICATE, cmdLOGIN, cmdSELECT, cmdEXAMINE,
  cmdCREATE, cmdDELETE, cmdRENAME, cmdSUBSCRIBE, cmdUNSUBSCRIBE, cmdLIST, cmdLSUB, cmdSTATUS,
  cmdAPPEND, cmdCHECK, cmdCLOSE, cmdEXPUNGE, cmdSEARCH, cmdFETCH, cmdSTORE, cmdCOPY, cmdUID,
  cmdXCmd
};

/// The STATUS items, in the order of PxIMAP4::IMAP4StatusDataItem.
enum class TPxIMAP4StatusDataItem { mdMessages, mdRecent, mdUIDNext, mdUIDValidity, mdUnseen };

/// Where the server lets a client create folders (FindHowServerCreatesFolders).
enum class TPxIMAP4FolderTreatment {
  ftAllowsTopLevelCreation,
  ftFoldersMustBeUnderInbox,
  ftDoesNotAllowFolderCreation,
  ftCannotTestBecauseHasNoInbox,
  ftCannotRetrieveAnyFolders
};

/// The STORE forms; each writes the ".SILENT" item (the FETCH answers are not read).
enum class TPxIMAP4StoreDataItem {
  sdReplace, sdReplaceSilent, sdAdd, sdAddSilent, sdRemove, sdRemoveSilent
};

namespace PxIMAP4 {

inline constexpr std::string_view IMAP4Commands[] = {
    "CAPABILITY", "NOOP",   "LOGOUT", "AUTHENTICATE", "LOGIN",  "SELECT",    "EXAMINE",
    "CREATE",     "DELETE", "RENAME", "SUBSCRIBE",    "UNSUBSCRIBE", "LIST", "LSUB",
    "STATUS",     "APPEND", "CHECK",  "CLOSE",        "EXPUNGE", "SEARCH",   "FETCH",
    "STORE",      "COPY",   "UID",    "X"};
inline constexpr std::string_view IMAP4StatusDataItem[] = {"MESSAGES", "RECENT", "UIDNEXT",
                                                           "UIDVALIDITY", "UNSEEN"};

/// The command word of a command.
constexpr std::string_view CommandWord(TPxIMAP4Commands command) noexcept {
  return IMAP4Commands[static_cast<int>(command)];
}
/// The display name of a connection state ("Non Authenticated" ...), as errors show it.
std::string ConnectionStateName(TPxIMAP4ConnectionState state);

/// The default bound of one response, literals included (256 MiB).
inline constexpr std::int64_t DefaultMaxResponseSize = std::int64_t(256) * 1024 * 1024;

}  // namespace PxIMAP4

/// "Unable to execute command, wrong connection state;Current connection state: %s."
PX_DECLARE_EXCEPTION(EPxConnectionStateError, EPxException);
/// "Number parameter (relative message number or UID) is invalid; Must be 1 or greater."
PX_DECLARE_EXCEPTION(EPxNumberInvalid, EPxException);
/// An untagged BYE the command did not expect (the server ended the session).
PX_DECLARE_EXCEPTION(EPxDisconnectedProbablyIdledOut, EPxException);
/// A value that would change what a command says (a line break or NUL in it).
PX_DECLARE_EXCEPTION(EPxIMAP4ArgumentError, EPxException);

using TPxAlertEvent = std::function<void(TPxBaseComponent* sender, const std::string& alertText)>;

/// The client's SASL list: AUTHENTICATE with the mechanisms the server offers (AUTH=...).
class TPxSASLEntriesIMAP4 : public TPxSASLEntries {
 public:
  explicit TPxSASLEntriesIMAP4(TPersistent* owner = nullptr) : TPxSASLEntries(owner) {}
  /// Authenticates with the first mechanism that succeeds, the last entry first; raises
  /// EPxSASLMechNeeded, EPxSASLNotSupported, EPxSASLNotReady, or the first refusal's
  /// EPxReplyIMAP4Error when every ready mechanism was refused.
  void LoginSASL_IMAP(TPxIMAP4& client);
};

/// While it lives, the client's work is reported through the client's On...ForPart events (the
/// transfer of one appended message, part or message).
class TPxIMAP4WorkHelper : public TPxComponent {
 public:
  explicit TPxIMAP4WorkHelper(TPxIMAP4& client);
  ~TPxIMAP4WorkHelper() override;

 private:
  TPxIMAP4& FClient;
  TPxComponent* FOldTarget;
};

class TPxIMAP4 : public TPxMessageClient {
 public:
  /// Ports 143 (regular and explicit TLS) and 993 (implicit TLS); Port 143.
  TPxIMAP4();
  /// Closes a connection that is still open without LOGOUT.
  ~TPxIMAP4() override;

  // ---- properties
  TPxIMAP4AuthenticationType AuthType() const noexcept { return FAuthType; }
  void SetAuthType(TPxIMAP4AuthenticationType value) noexcept { FAuthType = value; }
  TPxSASLEntriesIMAP4& SASLMechanisms() { return FSASLMechanisms; }
  void SetSASLMechanisms(const TPxSASLEntries& value) { FSASLMechanisms.Assign(value); }
  /// The hierarchy separator of folder names; LIST and LSUB responses update it (NUL for NIL).
  char MailBoxSeparator() const noexcept { return FMailBoxSeparator; }
  void SetMailBoxSeparator(char value) noexcept { FMailBoxSeparator = value; }
  TPxRetrieveOnSelect RetrieveOnSelect() const noexcept { return FRetrieveOnSelect; }
  void SetRetrieveOnSelect(TPxRetrieveOnSelect value) noexcept { FRetrieveOnSelect = value; }
  /// How long the drain before a command waits for stray data after a response that was cut
  /// short (a read that failed part-way); 10 ms by default.
  int MilliSecsToWaitToClearBuffer() const noexcept { return FMilliSecsToWaitToClearBuffer; }
  void SetMilliSecsToWaitToClearBuffer(int value) noexcept {
    FMilliSecsToWaitToClearBuffer = value > 0 ? value : 0;
  }
  /// The most bytes one response may take, literals included (256 MiB by default); a larger
  /// one raises EPxReplyIMAP4Error and ends the connection.
  std::int64_t MaxResponseSize() const noexcept { return FMaxResponseSize; }
  void SetMaxResponseSize(std::int64_t value) noexcept { FMaxResponseSize = value > 0 ? value : 1; }
  /// The first text line of the server's greeting.
  const std::string& GreetingBanner() const noexcept { return FGreetingBanner; }
  TPxIMAP4ConnectionState ConnectionState() const noexcept { return FConnectionState; }
  /// The mailbox last selected with SELECT.
  TPxMailBox& MailBox() noexcept { return FMailBox; }
  void SetMailBox(const TPxMailBox& value) { FMailBox.Assign(value); }

  TPxAlertEvent OnAlert;
  TPxWorkBeginEvent OnWorkBeginForPart;
  TPxWorkEvent OnWorkForPart;
  TPxWorkEndEvent OnWorkEndForPart;

  // ---- session
  /// Opens the connection and reads the greeting (a PREAUTH greeting authenticates and restarts
  /// the tags), then logs in when autoLogin is set. A failure closes the connection without
  /// LOGOUT and is raised. Returns true.
  bool Connect(bool autoLogin) { return ConnectImpl(autoLogin); }
  void Connect() override { ConnectImpl(true); }
  /// STARTTLS when UseTLS asks for TLS, then LOGIN or AUTHENTICATE as AuthType says; a failure
  /// closes the connection and is raised.
  void Login() { LoginImpl(); }
  /// NOOP; the result is not looked at.
  void KeepAlive();
  /// CAPABILITY into Capabilities (the word CAPABILITY first); false when refused.
  bool Capability();
  /// CAPABILITY into the list; false (and the list empty) when refused.
  bool Capability(TStrings& capabilities);
  /// Whether the capability is listed (without regard to case); asks CAPABILITY first when the
  /// list has not been fetched.
  bool IsCapabilityListed(std::string_view name);
  /// Fills Capabilities from an untagged CAPABILITY line the last response set aside in Extra.
  bool CheckReplyForCapabilities();

  // ---- commands and responses
  /// Writes a command under a new tag and reads its response; returns the response code.
  std::string SendCmd(std::string_view out, const std::vector<std::string>& expectedResponses,
                      bool singleLineMode = false, bool singleLineMayBeSplit = true);
  /// The same under the given tag (nothing is written when out is empty).
  std::string SendCmd(std::string_view tag, std::string_view out,
                      const std::vector<std::string>& expectedResponses,
                      bool singleLineMode = false, bool singleLineMayBeSplit = true);
  /// Reads one response to the command tagged tag: untagged data lines (literals spliced in)
  /// up to the tagged completion, a continuation or a bare status line; in single-line mode up
  /// to the first expected data line (code "OK"; the completion is read before the next
  /// command). Text keeps the expected data lines, Extra the completion and the rest.
  std::string GetInternalResponse(std::string_view tag,
                                  const std::vector<std::string>& expectedResponses,
                                  bool singleLineMode = false, bool singleLineMayBeSplit = true);
  /// Reads the untagged greeting; returns its response word.
  std::string GetResponse();
  std::string ReadLnWait();
  void WriteLn(std::string_view out);
  TPxReplyIMAP4& LastCmdResultIMAP4();
  TPxReplyClass GetReplyClass() const override;

  // ---- tags, states and numbers
  /// "C" and the counter after adding one.
  std::string GetNewCmdCounter();
  /// "C" and the current counter.
  std::string GetCmdCounter() const;
  /// The current state when it is the given one (one of the given ones), else
  /// EPxConnectionStateError.
  TPxIMAP4ConnectionState CheckConnectionState(TPxIMAP4ConnectionState state);
  TPxIMAP4ConnectionState CheckConnectionState(const TPxIMAP4ConnectionStates& states);
  /// Each is true or raises EPxNumberInvalid.
  static bool IsNumberValid(std::int64_t number);
  static bool IsUIDValid(std::string_view uid);
  static bool IsImapPartNumberValid(std::int64_t number);
  static bool IsImapPartNumberValid(std::string_view number);
  static bool IsItDigitsAndOptionallyPeriod(std::string_view text, bool allowPeriod);
  /// A UID as a number: the rules of IsUIDValid.
  static std::uint32_t UIDToUInt32(std::string_view uid);

  // ---- mailbox names
  /// The name in modified UTF-7 (the name itself should the codec fail).
  std::string DoMUTFEncode(std::string_view name);
  /// The name from modified UTF-7 (as received when it is not valid modified UTF-7).
  std::string DoMUTFDecode(std::string_view name);

  // ---- mailboxes
  bool SelectMailBox(std::string_view name);
  bool ExamineMailBox(std::string_view name, TPxMailBox& mailBox);
  bool CloseMailBox();
  bool CreateMailBox(std::string_view name);
  bool DeleteMailBox(std::string_view name);
  bool RenameMailBox(std::string_view oldName, std::string_view newName);
  bool SubscribeMailBox(std::string_view name);
  bool UnsubscribeMailBox(std::string_view name);
  /// LIST "" *: every name, decoded.
  bool ListMailBoxes(TStrings& mailBoxList);
  /// LSUB "" *.
  bool ListSubscribedMailBoxes(TStrings& mailBoxList);
  /// Without a list: LIST "" % (the top level). Otherwise LIST of each name's children
  /// ("name" separator "%"), appended in order; true when at least one was answered OK.
  bool ListInferiorMailBoxes(const TStrings* mailBoxList, TStrings& inferiorMailBoxList);
  bool StatusMailBox(std::string_view name, TPxMailBox& mailBox,
                     const std::vector<TPxIMAP4StatusDataItem>& items);
  /// STATUS with all five items.
  bool StatusMailBox(std::string_view name, TPxMailBox& mailBox);
  bool CheckMailBox();
  /// EXPUNGE; MailBox.DeletedMsgs gets the expunged numbers in order.
  bool ExpungeMailBox();
  /// Lists, then creates and deletes a probe folder at the top level or under INBOX.
  TPxIMAP4FolderTreatment FindHowServerCreatesFolders();

  // ---- store, copy, append
  bool StoreValue(const TUInt32Array& msgNumbers, TPxIMAP4StoreDataItem method,
                  std::string_view field, std::string_view value);
  bool StoreFlags(const TUInt32Array& msgNumbers, TPxIMAP4StoreDataItem method,
                  TPxMessageFlagsSet flags);
  bool UIDStoreValue(std::string_view uid, TPxIMAP4StoreDataItem method, std::string_view field,
                     std::string_view value);
  bool UIDStoreValue(const TStrings& uids, TPxIMAP4StoreDataItem method, std::string_view field,
                     std::string_view value);
  bool UIDStoreFlags(std::string_view uid, TPxIMAP4StoreDataItem method, TPxMessageFlagsSet flags);
  bool UIDStoreFlags(const TStrings& uids, TPxIMAP4StoreDataItem method,
                     TPxMessageFlagsSet flags);
  bool CopyMsgs(const TUInt32Array& msgNumbers, std::string_view mailBoxName);
  bool CopyMsg(std::int64_t msgNumber, std::string_view mailBoxName);
  bool UIDCopyMsgs(const TStrings& uids, std::string_view mailBoxName);
  bool UIDCopyMsg(std::string_view uid, std::string_view mailBoxName);
  /// APPEND of the message as it would be sent (alternativeHeaders, when given, in place of its
  /// own header). The internal date is a time in UTC; 0: none.
  bool AppendMsg(std::string_view mailBoxName, TPxMessage& message,
                 TPxMessageFlagsSet flags = {}, TDateTime internalDateTimeGMT = 0);
  bool AppendMsg(std::string_view mailBoxName, TPxMessage& message,
                 const TPxHeaderList* alternativeHeaders, TPxMessageFlagsSet flags = {},
                 TDateTime internalDateTimeGMT = 0);
  /// APPEND of the stream's bytes from its position to its end, as they stand. A stream that
  /// ends in the transmission form's "." line loses it and its dot-stuffing.
  bool AppendMsgNoEncodeFromStream(std::string_view mailBoxName, TStream& stream,
                                   TPxMessageFlagsSet flags = {},
                                   TDateTime internalDateTimeGMT = 0);
  bool AppendMsgNoEncodeFromFile(std::string_view mailBoxName, const std::string& fileName,
                                 TPxMessageFlagsSet flags = {}, TDateTime internalDateTimeGMT = 0);

  // ---- FETCH line parser and single-item fetches
  /// The structure the last FETCH line was parsed into.
  TPxIMAPLineStruct& LineStruct() noexcept { return FLineStruct; }
  /// Takes a FETCH line apart into LineStruct: whether its response word is the expected one
  /// (or none is expected) and one of the expected items was found (or none is expected).
  bool ParseLastCmdResult(std::string_view line, std::string_view expectedResponse,
                          const std::vector<std::string>& expectedItems);
  /// UID and FLAGS of what follows a literal inside a FETCH response.
  void ParseLastCmdResultButAppendInfo(std::string_view text);
  bool GetUID(std::int64_t msgNum, std::string& uid);
  /// RFC822.SIZE; -1 when refused or unreadable.
  std::int64_t RetrieveMsgSize(std::int64_t msgNum);
  std::int64_t UIDRetrieveMsgSize(std::string_view uid);
  bool CheckMsgSeen(std::int64_t msgNum);
  bool UIDCheckMsgSeen(std::string_view uid);
  bool RetrieveFlags(std::int64_t msgNum, TPxMessageFlagsSet& flags);
  bool UIDRetrieveFlags(std::string_view uid, TPxMessageFlagsSet& flags);
  /// Any item: UID, FLAGS and the X-GM- items from their fields, others as the token after it.
  bool RetrieveValue(std::int64_t msgNum, std::string_view field, std::string& value);
  bool UIDRetrieveValue(std::string_view uid, std::string_view field, std::string& value);
  /// The sum of RFC822.SIZE over the mailbox; -1 when refused, or when the server gave fewer
  /// sizes than MailBox.TotalMsgs or one that does not parse.
  std::int64_t RetrieveMailBoxSize();
  std::int64_t UIDRetrieveMailBoxSize();
  /// +FLAGS.SILENT (\Deleted).
  bool DeleteMsgs(const TUInt32Array& msgNumbers);
  bool UIDDeleteMsg(std::string_view uid);
  bool UIDDeleteMsgs(const TStrings& uids);

  // ---- envelopes
  bool RetrieveEnvelope(std::int64_t msgNum, TPxMessage& message);
  /// One line: the inside of the ENVELOPE list as the server wrote it (a literal as a quoted
  /// string).
  bool RetrieveEnvelopeRaw(std::int64_t msgNum, TStrings& destList);
  bool UIDRetrieveEnvelope(std::string_view uid, TPxMessage& message);
  bool UIDRetrieveEnvelopeRaw(std::string_view uid, TStrings& destList);
  /// FETCH 1:* (ENVELOPE): the message at each parsed line's index, added when missing.
  bool RetrieveAllEnvelopes(TPxMessageCollection& messages);
  /// UID FETCH 1:* (ENVELOPE FLAGS), with each message's UID and flags.
  bool UIDRetrieveAllEnvelopes(TPxMessageCollection& messages);

  // ---- body structures
  /// The parts as memory attachments of the message (no content).
  bool RetrieveStructure(std::int64_t msgNum, TPxMessage& message);
  bool RetrieveStructure(std::int64_t msgNum, TPxImapMessageParts& parts);
  bool UIDRetrieveStructure(std::string_view uid, TPxMessage& message);
  bool UIDRetrieveStructure(std::string_view uid, TPxImapMessageParts& parts);

  // ---- text and parts
  /// BODY[TEXT] as 8-bit text, undecoded.
  bool RetrieveText(std::int64_t msgNum, std::string& text);
  bool RetrieveTextPeek(std::int64_t msgNum, std::string& text);
  /// The first part with a number and a size, decoded and in its charset.
  bool RetrieveText2(std::int64_t msgNum, std::string& text);
  bool RetrieveTextPeek2(std::int64_t msgNum, std::string& text);
  bool UIDRetrieveText(std::string_view uid, std::string& text);
  bool UIDRetrieveTextPeek(std::string_view uid, std::string& text);
  bool UIDRetrieveText2(std::string_view uid, std::string& text);
  bool UIDRetrieveTextPeek2(std::string_view uid, std::string& text);
  /// The part decoded by its transfer encoding (base64, quoted-printable, binhex40 or none) into
  /// the stream, piece by piece; false at once without a stream.
  bool RetrievePart(std::int64_t msgNum, std::string_view partNum, TStream* destStream,
                    std::string_view contentTransferEncoding = {});
  bool RetrievePartPeek(std::int64_t msgNum, std::string_view partNum, TStream* destStream,
                        std::string_view contentTransferEncoding = {});
  /// The part decoded into buffer (bufferLength its size; empty when refused).
  bool RetrievePart(std::int64_t msgNum, std::string_view partNum, TPxBytes& buffer,
                    std::int64_t& bufferLength, std::string_view contentTransferEncoding = {});
  bool RetrievePart(std::int64_t msgNum, std::int64_t partNum, TPxBytes& buffer,
                    std::int64_t& bufferLength, std::string_view contentTransferEncoding = {});
  bool RetrievePartPeek(std::int64_t msgNum, std::string_view partNum, TPxBytes& buffer,
                        std::int64_t& bufferLength, std::string_view contentTransferEncoding = {});
  bool RetrievePartPeek(std::int64_t msgNum, std::int64_t partNum, TPxBytes& buffer,
                        std::int64_t& bufferLength, std::string_view contentTransferEncoding = {});
  /// The part decoded into a new file; false at once for an empty name (length is not used).
  bool RetrievePartToFile(std::int64_t msgNum, std::string_view partNum, std::int64_t length,
                          const std::string& destFileName,
                          std::string_view contentTransferEncoding = {});
  bool RetrievePartToFile(std::int64_t msgNum, std::int64_t partNum, std::int64_t length,
                          const std::string& destFileName,
                          std::string_view contentTransferEncoding = {});
  bool RetrievePartToFilePeek(std::int64_t msgNum, std::string_view partNum, std::int64_t length,
                              const std::string& destFileName,
                              std::string_view contentTransferEncoding = {});
  bool RetrievePartToFilePeek(std::int64_t msgNum, std::int64_t partNum, std::int64_t length,
                              const std::string& destFileName,
                              std::string_view contentTransferEncoding = {});
  bool UIDRetrievePart(std::string_view uid, std::string_view partNum, TStream*& destStream,
                       std::string_view contentTransferEncoding = {});
  bool UIDRetrievePartPeek(std::string_view uid, std::string_view partNum, TStream*& destStream,
                           std::string_view contentTransferEncoding = {});
  bool UIDRetrievePart(std::string_view uid, std::string_view partNum, TPxBytes& buffer,
                       std::int64_t& bufferLength, std::string_view contentTransferEncoding = {});
  bool UIDRetrievePartPeek(std::string_view uid, std::string_view partNum, TPxBytes& buffer,
                           std::int64_t& bufferLength,
                           std::string_view contentTransferEncoding = {});
  bool UIDRetrievePartToFile(std::string_view uid, std::string_view partNum, std::int64_t length,
                             const std::string& destFileName,
                             std::string_view contentTransferEncoding = {});
  bool UIDRetrievePartToFilePeek(std::string_view uid, std::string_view partNum,
                                 std::int64_t length, const std::string& destFileName,
                                 std::string_view contentTransferEncoding = {});
  /// BODY[part.HEADER] into the list (untouched when the server sends no literal).
  bool RetrievePartHeader(std::int64_t msgNum, std::string_view partNum, TStrings& headers);
  bool UIDRetrievePartHeader(std::string_view uid, std::string_view partNum, TStrings& headers);

  // ---- messages and headers
  /// RFC822 (marks the message seen).
  bool Retrieve(std::int64_t msgNum, TPxMessage& message);
  /// BODY.PEEK[].
  bool RetrievePeek(std::int64_t msgNum, TPxMessage& message);
  bool UIDRetrieve(std::string_view uid, TPxMessage& message);
  bool UIDRetrievePeek(std::string_view uid, TPxMessage& message);
  /// The message as received, in transmission form (dot-stuffed, ending in the "." line),
  /// moved to the file or stream piece by piece.
  bool RetrieveNoDecodeToFile(std::int64_t msgNum, const std::string& destFile);
  bool RetrieveNoDecodeToFilePeek(std::int64_t msgNum, const std::string& destFile);
  bool UIDRetrieveNoDecodeToFile(std::string_view uid, const std::string& destFile);
  bool UIDRetrieveNoDecodeToFilePeek(std::string_view uid, const std::string& destFile);
  bool RetrieveNoDecodeToStream(std::int64_t msgNum, TStream& stream);
  bool RetrieveNoDecodeToStreamPeek(std::int64_t msgNum, TStream& stream);
  bool UIDRetrieveNoDecodeToStream(std::string_view uid, TStream& stream);
  bool UIDRetrieveNoDecodeToStreamPeek(std::string_view uid, TStream& stream);
  /// RFC822.HEADER.
  bool RetrieveHeader(std::int64_t msgNum, TPxMessage& message);
  bool UIDRetrieveHeader(std::string_view uid, TPxMessage& message);
  /// Headers (or messages) of messages 1 to count (MailBox.TotalMsgs when count is negative
  /// or larger), appended; the first failure stops with false.
  bool RetrieveAllHeaders(TPxMessageCollection* messages);
  bool RetrieveFirstHeaders(TPxMessageCollection* messages, int count);
  bool RetrieveAllMsgs(TPxMessageCollection* messages);
  bool RetrieveFirstMsgs(TPxMessageCollection* messages, int count);

  // ---- search
  /// SEARCH with the criteria; MailBox.SearchResult holds the numbers when answered OK. Text
  /// above 0x7F travels as literals in the charset (UTF-8 by default).
  bool SearchMailBox(const TPxIMAP4SearchRecArray& searchInfo, std::string_view charSet = {});
  bool UIDSearchMailBox(const TPxIMAP4SearchRecArray& searchInfo, std::string_view charSet = {});

 protected:
  virtual bool ConnectImpl(bool autoLogin);
  virtual void LoginImpl();
  void DisconnectImpl(bool notifyPeer) override;
  /// LOGOUT, expecting its BYE.
  void DisconnectNotifyPeer() override;
  /// STARTTLS is listed.
  bool GetSupportsTLS() override;
  /// Header lines up to the alternative terminator ("." when none), blank lines skipped; the
  /// terminating line is returned.
  std::string ReceiveHeaderImpl(TPxMessage& message,
                                std::string_view alternativeTerminator) override;
  /// A delimiter beginning with "IMAP" reads up to the line that is the rest of it, or up to the
  /// rest of a FETCH line (" FLAGS (\..." ending in it); any other as the message client does.
  void ReceiveBodyImpl(TPxMessage& message, std::string_view delimiter) override;
  void Notification(TPxBaseComponent* component, TOperation operation) override;

  /// Fires OnAlert.
  virtual void DoAlert(const std::string& message);

 private:
  friend class TPxSASLEntriesIMAP4;
  friend class TPxIMAP4WorkHelper;

  void BeginWorkForPart(TPxBaseComponent* sender, TPxWorkMode mode, std::int64_t maximum);
  void DoWorkForPart(TPxBaseComponent* sender, TPxWorkMode mode, std::int64_t count);
  void EndWorkForPart(TPxBaseComponent* sender, TPxWorkMode mode);

  /// Raises EPxIMAP4ArgumentError when the text holds CR, LF or NUL.
  static void CheckCommandText(std::string_view value, std::string_view what);
  /// The name encoded and written as a quoted string.
  std::string QuotedMailBox(std::string_view name);
  /// Before a command: reads an outstanding completion, or drains after a broken response.
  void Drain(const std::vector<std::string>& expected);
  /// One line of a response with its literals spliced in (the bytes counted against the bound).
  std::string ReadResponseLine(bool splice, std::int64_t& total);
  /// Raises when the response grew past MaxResponseSize.
  void CheckResponseSize(std::int64_t total);
  /// Runs a read or write of a command: a broken connection sets csUnexpectedlyDisconnected.
  template <class F>
  auto Guard(F&& step) -> decltype(step());
  void DropConnection() noexcept;

  /// The list parse of LIST and LSUB data lines.
  void ParseListResult(TStrings& list, std::string_view word);
  void ParseSelectResult(TPxMailBox& mailBox);
  void ParseStatusResult(TPxMailBox& mailBox);
  void ParseExpungeResult(TPxMailBox& mailBox);
  bool SelectOrExamine(TPxIMAP4Commands command, std::string_view name, TPxMailBox& mailBox,
                       const std::vector<std::string>& expected);
  bool MailBoxCommand(TPxIMAP4Commands command, std::string_view arguments);
  bool StoreCommand(std::string_view command, std::string_view set,
                    TPxIMAP4StoreDataItem method, std::string_view field,
                    std::string_view value);
  /// APPEND of a header block and the rest of a stream (n bytes in all) as one literal.
  bool AppendData(std::string_view mailBoxName, TPxMessageFlagsSet flags, TDateTime date,
                  const std::string& head, TStream* rest, std::int64_t restSize);

  // ---- fetch internals (PxIMAP4Fetch.cpp)
  enum class TLiteralTarget { Memory, Stream, Transmission };
  /// A command whose response is read to its end with every literal turned into a quoted
  /// string, so that data lines keep the boundaries of the strings the server sent.
  std::string SendQuotedCmd(std::string_view out, const std::vector<std::string>& expected);
  /// The first line of Text parsed for FETCH with the items; false when refused or unparsable.
  bool ParseFirstFetchLine(const std::string& code, const std::vector<std::string>& items);
  /// Sends a FETCH that returns at its first FETCH line (the literal left on the connection);
  /// the tag goes to tag.
  bool StartLiteralFetch(const std::string& command, std::string& tag);
  /// Reads the rest of the FETCH line after a literal (its UID and FLAGS taken) and then the
  /// completion; whether it is OK.
  bool FinishLiteralFetch(const std::string& tag);
  /// Moves count bytes of the announced literal through the decoder named by encoding into
  /// the stream, in pieces, with the per-part work events.
  void ReadLiteral(std::int64_t count, TStream& dest, std::string_view encoding,
                   TLiteralTarget target);
  std::string FetchNumber(bool byUID, std::int64_t number);
  /// A message number or UID as a FETCH names it, once the mailbox is selected and the number
  /// is valid (else EPxConnectionStateError or EPxNumberInvalid).
  std::string SelectedMsgNumber(std::int64_t msgNum);
  std::string SelectedUID(std::string_view uid);
  bool SimpleFetch(bool byUID, std::string_view number, std::string_view item);
  std::int64_t InternalRetrieveMsgSize(bool byUID, std::string_view number);
  bool InternalRetrieveFlags(bool byUID, std::string_view number, TPxMessageFlagsSet& flags);
  bool InternalRetrieveValue(bool byUID, std::string_view number, std::string_view field,
                             std::string& value);
  std::int64_t InternalRetrieveMailBoxSize(bool byUID);
  bool InternalRetrieveEnvelope(bool byUID, std::string_view number, TPxMessage* message,
                                TStrings* raw);
  bool InternalRetrieveAllEnvelopes(bool byUID, TPxMessageCollection& messages);
  bool InternalRetrieveStructure(bool byUID, std::string_view number, TPxMessageParts* parts,
                                 TPxImapMessageParts* imapParts);
  bool InternalRetrieveText(bool byUID, std::string_view number, std::string& text, bool peek,
                            bool chosenPart);
  bool InternalRetrievePart(bool byUID, std::string_view number, std::string_view partNum,
                            bool peek, TStream* destStream, TPxBytes* buffer,
                            std::int64_t* bufferLength, const std::string* fileName,
                            std::string_view encoding);
  bool InternalRetrievePartHeader(bool byUID, std::string_view number, std::string_view partNum,
                                  TStrings& headers);
  bool InternalRetrieve(bool byUID, std::string_view number, TPxMessage& message, bool peek);
  bool InternalRetrieveNoDecode(bool byUID, std::string_view number, TStream& dest, bool peek);
  bool InternalRetrieveHeader(bool byUID, std::string_view number, TPxMessage& message);
  bool InternalRetrieveCollection(TPxMessageCollection* messages, int count, bool headers);
  bool InternalSearchMailBox(const TPxIMAP4SearchRecArray& searchInfo, std::string_view charSet,
                             bool byUID);

  TPxIMAPLineStruct FLineStruct;

  TPxIMAP4AuthenticationType FAuthType = TPxIMAP4AuthenticationType::iatUserPass;
  TPxSASLEntriesIMAP4 FSASLMechanisms{this};
  char FMailBoxSeparator = '/';
  TPxRetrieveOnSelect FRetrieveOnSelect = TPxRetrieveOnSelect::rsDisabled;
  int FMilliSecsToWaitToClearBuffer = 10;
  std::int64_t FMaxResponseSize = PxIMAP4::DefaultMaxResponseSize;
  std::string FGreetingBanner;
  TPxIMAP4ConnectionState FConnectionState = TPxIMAP4ConnectionState::csNonAuthenticated;
  TPxMailBox FMailBox;
  int FCmdCounter = 0;
  bool FHasCapa = false;
  /// The tag whose completion a single-line read left unread.
  std::string FPendingTag;
  /// A response read failed part-way: what follows it is drained before the next command.
  bool FResponseBroken = false;
};

}  // namespace Praxo
