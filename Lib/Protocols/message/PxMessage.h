// The Internet message component: the header fields as typed properties (addresses, subject,
// dates, priority, MIME content fields), the raw header lines as read, the plain body lines, the
// MIME parts and the stack of MIME boundaries. GenerateHeader makes the header lines to be sent
// and ProcessHeaders fills the properties from header lines that were read; the message client
// writes and reads the rest, and saving and loading run through it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/message/PxEMailAddress.h"
#include "Protocols/message/PxMessageParts.h"
#include "Protocols/support/PxHeaderList.h"
#include "core/PxExceptionCore.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxFlags.h"
#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"

namespace Praxo {

class TPxAttachment;
class TPxMessage;

/// How the body is written (meDefault: MIME when there are parts, else plain) and how it was
/// read.
enum class TPxMessageEncoding { meDefault, meMIME, mePlainText };
enum class TPxMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };
/// The IMAP system flags.
enum class TPxMessageFlags { mfAnswered, mfFlagged, mfDeleted, mfDraft, mfSeen, mfRecent };
using TPxMessageFlagsSet = TPxFlags<TPxMessageFlags>;

/// Lets the application change the header encoding letter ('Q', 'B' or '8') and the charset.
using TPxInitializeIsoEvent = std::function<void(char& vHeaderEncoding, std::string& vCharSet)>;
/// Supplies the attachment object for a received part (created in the message's MessageParts);
/// left nullptr, a file attachment is made.
using TPxCreateAttachmentEvent =
    std::function<void(TPxMessage* msg, const TStrings& headers, TPxAttachment*& vAttachment)>;
/// For the protocol components that hand messages to applications.
using TPxMessageEvent = std::function<void(TPxBaseComponent* sender, TPxMessage*& vMsg)>;

// "Cannot load message from file %s" (and "Attachment %s is blocked." from the parts) is
// EPxMessageCannotLoad, declared with the file attachments.

/// Declared for applications; nothing in the library raises it.
PX_DECLARE_EXCEPTION(EPxTextInvalidCount, EPxMessageException);

/// A message's stack of MIME boundaries with the index of the part each one belongs to (-1: the
/// message itself).
class TPxMIMEBoundary {
 public:
  /// Puts the boundary and its parent part index on top.
  void Push(std::string_view boundary, int parentPart);
  /// Removes the top (nothing when empty).
  void Pop();
  void Clear();
  int Count() const noexcept { return static_cast<int>(FStack.size()); }
  /// The top boundary; empty when the stack is empty.
  std::string Boundary() const;
  /// The top parent part index; -1 when the stack is empty.
  int ParentPart() const;

 private:
  struct TEntry {
    std::string Boundary;
    int ParentPart;
  };
  /// The top is the last entry: pushing and popping cost the same however deep parts nest.
  std::vector<TEntry> FStack;
};

class TPxMessage : public TPxComponent {
 public:
  /// The bytes of one header block a reader accepts at most by default (16 MiB).
  static constexpr std::int64_t PxDefaultMaxHeaderSize = std::int64_t{16} << 20;

  TPxMessage();
  ~TPxMessage() override;

  // ---- header data ---------------------------------------------------------------------------

  TPxEMailAddressList& FromList() noexcept { return FFromList; }
  const TPxEMailAddressList& FromList() const noexcept { return FFromList; }
  void SetFromList(const TPxEMailAddressList& value) { FFromList.Assign(value); }
  /// The first item of FromList; an empty list gets an empty item first.
  TPxEMailAddressItem& From();
  void SetFrom(const TPxEMailAddressItem& value) { From().Assign(value); }
  TPxEMailAddressList& Recipients() noexcept { return FRecipients; }
  const TPxEMailAddressList& Recipients() const noexcept { return FRecipients; }
  void SetRecipients(const TPxEMailAddressList& value) { FRecipients.Assign(value); }
  TPxEMailAddressList& CCList() noexcept { return FCCList; }
  const TPxEMailAddressList& CCList() const noexcept { return FCCList; }
  void SetCCList(const TPxEMailAddressList& value) { FCCList.Assign(value); }
  TPxEMailAddressList& BccList() noexcept { return FBccList; }
  const TPxEMailAddressList& BccList() const noexcept { return FBccList; }
  void SetBccList(const TPxEMailAddressList& value) { FBccList.Assign(value); }
  TPxEMailAddressList& ReplyTo() noexcept { return FReplyTo; }
  const TPxEMailAddressList& ReplyTo() const noexcept { return FReplyTo; }
  void SetReplyTo(const TPxEMailAddressList& value) { FReplyTo.Assign(value); }
  TPxEMailAddressItem& Sender() noexcept { return FSender; }
  const TPxEMailAddressItem& Sender() const noexcept { return FSender; }
  void SetSender(const TPxEMailAddressItem& value) { FSender.Assign(value); }
  /// The address of Disposition-Notification-To and Return-Receipt-To.
  TPxEMailAddressItem& ReceiptRecipient() noexcept { return FReceiptRecipient; }
  const TPxEMailAddressItem& ReceiptRecipient() const noexcept { return FReceiptRecipient; }
  void SetReceiptRecipient(const TPxEMailAddressItem& value) { FReceiptRecipient.Assign(value); }

  const std::string& Subject() const noexcept { return FSubject; }
  void SetSubject(std::string_view value) { FSubject = value; }
  const std::string& Organization() const noexcept { return FOrganization; }
  void SetOrganization(std::string_view value) { FOrganization = value; }
  const std::string& References() const noexcept { return FReferences; }
  void SetReferences(std::string_view value) { FReferences = value; }
  /// Stored with angle brackets ensured; Clear leaves it.
  const std::string& InReplyTo() const noexcept { return FInReplyTo; }
  void SetInReplyTo(std::string_view value);
  /// The Message-ID, stored with angle brackets ensured.
  const std::string& MsgId() const noexcept { return FMsgId; }
  void SetMsgId(std::string_view value);
  TStrings& NewsGroups() noexcept { return FNewsGroups; }
  const TStrings& NewsGroups() const noexcept { return FNewsGroups; }
  void SetNewsGroups(const TStrings& value) { FNewsGroups.Assign(value); }

  /// The message's date; 0: the current time is taken when the header is generated.
  TDateTime Date() const noexcept { return FDate; }
  void SetDate(TDateTime value) noexcept { FDate = value; }
  /// True exactly when Date is 0. Setting true makes Date 0; setting false (from true) sets Date
  /// to the current time.
  bool UseNowForDate() const noexcept { return FDate == 0; }
  void SetUseNowForDate(bool value);

  TPxMessagePriority Priority() const noexcept { return FPriority; }
  void SetPriority(TPxMessagePriority value) noexcept { FPriority = value; }

  // ---- content fields ------------------------------------------------------------------------

  /// The content type without its "charset" parameter.
  const std::string& ContentType() const noexcept { return FContentType; }
  /// Empty: "text/plain" (and CharSet "us-ascii"). Otherwise the "charset" parameter goes to
  /// CharSet (a text type without one takes "us-ascii" while CharSet is empty) and the rest is
  /// stored. While the component is loading, CharSet is left alone.
  void SetContentType(std::string_view value);
  /// The charset of the plain body.
  const std::string& CharSet() const noexcept { return FCharSet; }
  void SetCharSet(std::string_view value) { FCharSet = value; }
  const std::string& ContentTransferEncoding() const noexcept { return FContentTransferEncoding; }
  void SetContentTransferEncoding(std::string_view value) { FContentTransferEncoding = value; }
  const std::string& ContentDisposition() const noexcept { return FContentDisposition; }
  void SetContentDisposition(std::string_view value) { FContentDisposition = value; }

  TPxMessageEncoding Encoding() const noexcept { return FEncoding; }
  /// Also sets AttachmentEncoding: "MIME" for meMIME, "UUE" otherwise.
  void SetEncoding(TPxMessageEncoding value);
  /// The encoder kind for attachments, held by MessageParts ("MIME" at start).
  const std::string& AttachmentEncoding() const noexcept {
    return FMessageParts.AttachmentEncoding();
  }
  void SetAttachmentEncoding(std::string_view value) { FMessageParts.SetAttachmentEncoding(value); }

  // ---- header lines --------------------------------------------------------------------------

  /// The raw header lines as read (QuoteRFC822). The setters copy a header list line by line and
  /// take any other list as name=value lines.
  TPxHeaderList& Headers() noexcept { return FHeaders; }
  const TPxHeaderList& Headers() const noexcept { return FHeaders; }
  void SetHeaders(const TStrings& value) { FHeaders.Assign(value); }
  /// Header lines appended to the generated headers (through the header guard).
  TPxHeaderList& ExtraHeaders() noexcept { return FExtraHeaders; }
  const TPxHeaderList& ExtraHeaders() const noexcept { return FExtraHeaders; }
  void SetExtraHeaders(const TStrings& value) { FExtraHeaders.Assign(value); }
  /// The header lines made by the last GenerateHeader.
  const TPxHeaderList& LastGeneratedHeaders() const noexcept { return FLastGeneratedHeaders; }
  /// Appends the line to Headers unchanged.
  void AddHeader(std::string_view line) { FHeaders.Add(line); }

  /// The bytes of one header block (of the message or of a part) that readers accept; a reader
  /// raises EPxMessageException beyond it. PxDefaultMaxHeaderSize at start; Clear leaves it.
  std::int64_t MaxHeaderSize() const noexcept { return FMaxHeaderSize; }
  void SetMaxHeaderSize(std::int64_t value) noexcept { FMaxHeaderSize = value; }
  /// For readers: raises EPxMessageException "Header block exceeds %s bytes" when byteCount is
  /// above MaxHeaderSize.
  void CheckHeaderSize(std::int64_t byteCount) const;
  /// The same check against a limit of the caller's (a reader without a message uses
  /// PxDefaultMaxHeaderSize).
  static void CheckHeaderSize(std::int64_t byteCount, std::int64_t maxHeaderSize);

  // ---- body and parts ------------------------------------------------------------------------

  /// The plain body lines (also the MIME preamble or epilogue as read). Bytes not valid in the
  /// charset are kept as for the lines of a text part (TPxText::Body).
  TStrings& Body() noexcept { return FBody; }
  const TStrings& Body() const noexcept { return FBody; }
  void SetBody(const TStrings& value) { FBody.Assign(value); }
  TPxMessageParts& MessageParts() noexcept { return FMessageParts; }
  const TPxMessageParts& MessageParts() const noexcept { return FMessageParts; }
  TPxMIMEBoundary& MIMEBoundary() noexcept { return FMIMEBoundary; }
  const TPxMIMEBoundary& MIMEBoundary() const noexcept { return FMIMEBoundary; }
  /// The message is MIME with exactly one part and no body text: the part's headers are the
  /// message's content headers.
  bool IsMsgSinglePartMime() const noexcept { return FIsMsgSinglePartMime; }
  void SetIsMsgSinglePartMime(bool value) noexcept { FIsMsgSinglePartMime = value; }

  /// Where received file attachments keep their temporary files (stored without a trailing
  /// path delimiter).
  const std::string& AttachmentTempDirectory() const noexcept { return FAttachmentTempDirectory; }
  void SetAttachmentTempDirectory(std::string_view value);
  /// Whether a received attachment whose file was removed at once raises (false at start).
  bool ExceptionOnBlockedAttachments() const noexcept { return FExceptionOnBlockedAttachments; }
  void SetExceptionOnBlockedAttachments(bool value) noexcept {
    FExceptionOnBlockedAttachments = value;
  }
  /// Write Headers and Body as they are (false at start; Clear leaves it).
  bool NoEncode() const noexcept { return FNoEncode; }
  void SetNoEncode(bool value) noexcept { FNoEncode = value; }
  /// Read the body raw (false at start; Clear leaves it).
  bool NoDecode() const noexcept { return FNoDecode; }
  void SetNoDecode(bool value) noexcept { FNoDecode = value; }
  /// Turn a body beside parts into a text part when writing (true after Clear; false once a
  /// multipart's preamble or epilogue has been read into Body, which stays the preamble).
  bool ConvertPreamble() const noexcept { return FConvertPreamble; }
  void SetConvertPreamble(bool value) noexcept { FConvertPreamble = value; }

  // ---- stored for applications and the IMAP client -------------------------------------------

  TPxMessageFlagsSet Flags() const noexcept { return FFlags; }
  void SetFlags(TPxMessageFlagsSet value) noexcept { FFlags = value; }
  bool IsEncoded() const noexcept { return FIsEncoded; }
  void SetIsEncoded(bool value) noexcept { FIsEncoded = value; }
  const std::string& UID() const noexcept { return FUID; }
  void SetUID(std::string_view value) { FUID = value; }

  /// Set only while the message is written to a file: GenerateHeader then writes Bcc.
  bool SavingToFile() const noexcept { return FSavingToFile; }
  void SetSavingToFile(bool value) noexcept { FSavingToFile = value; }

  // ---- operations ----------------------------------------------------------------------------

  /// ClearHeader, then ClearBody.
  virtual void Clear();
  /// Empties the parts (freeing them) and Body.
  void ClearBody();
  /// Resets the header data (InReplyTo, NoEncode, NoDecode, AttachmentTempDirectory,
  /// AttachmentEncoding, MaxHeaderSize and the events stay).
  void ClearHeader();
  /// Makes LastGeneratedHeaders: the raw Headers, then the message's own headers in a fixed
  /// order, then ExtraHeaders; every line passes the header guard.
  virtual void GenerateHeader();
  /// Fills the properties from Headers.
  virtual void ProcessHeaders();
  /// The header encoding letter and charset of the user's locale, then OnInitializeISO.
  void InitializeISO(char& vHeaderEncoding, std::string& vCharSet);
  /// The attachment for a received part: OnCreateAttachment's, else a new file attachment in
  /// MessageParts with an empty file name.
  virtual void DoCreateAttachment(const TStrings& headers, TPxAttachment*& vAttachment);
  /// Body holds only blanks, tabs, CR and LF (or nothing).
  bool IsBodyEmpty() const;
  /// A Body line holds a character above 127.
  bool IsBodyEncodingRequired() const;

  /// The message in transmission form (lines beginning with "." doubled), followed by the line
  /// "." unless headersOnly. Defined with the message client.
  void SaveToStream(TStream& stream, bool headersOnly = false);
  /// SaveToStream into a new file, with the Bcc header. Defined with the message client.
  void SaveToFile(std::string_view fileName, bool headersOnly = false);
  /// Clear, then reads the transmission form up to the line ".". Defined with the message
  /// client.
  void LoadFromStream(TStream& stream, bool headersOnly = false);
  /// Raises EPxMessageCannotLoad "Cannot load message from file %s" when the file does not
  /// exist. Defined with the message client.
  void LoadFromFile(std::string_view fileName, bool headersOnly = false);

  TPxInitializeIsoEvent OnInitializeISO;
  TPxCreateAttachmentEvent OnCreateAttachment;

 protected:
  /// Calls OnInitializeISO when assigned.
  virtual void DoInitializeISO(char& vHeaderEncoding, std::string& vCharSet);

 private:
  /// The "Content-Type" value written in the plain form.
  std::string PlainContentType() const;

  TStringList FBody;
  TPxEMailAddressList FRecipients{this};
  TPxEMailAddressList FBccList{this};
  TPxEMailAddressList FCCList{this};
  TPxMessageParts FMessageParts{this};
  TStringList FNewsGroups;
  TPxHeaderList FHeaders{TPxHeaderQuotingType::QuoteRFC822};
  TPxEMailAddressList FFromList{this};
  TPxEMailAddressList FReplyTo{this};
  TPxEMailAddressItem FSender;
  TPxEMailAddressItem FReceiptRecipient;
  TPxHeaderList FExtraHeaders{TPxHeaderQuotingType::QuoteRFC822};
  TPxMIMEBoundary FMIMEBoundary;
  TPxHeaderList FLastGeneratedHeaders{TPxHeaderQuotingType::QuoteRFC822};

  std::string FSubject;
  std::string FOrganization;
  std::string FReferences;
  std::string FInReplyTo;
  std::string FMsgId;
  std::string FUID;
  std::string FContentType;
  std::string FCharSet;
  std::string FContentTransferEncoding;
  std::string FContentDisposition;
  std::string FAttachmentTempDirectory;
  TDateTime FDate = 0;
  std::int64_t FMaxHeaderSize = PxDefaultMaxHeaderSize;
  TPxMessagePriority FPriority = TPxMessagePriority::mpNormal;
  TPxMessageEncoding FEncoding = TPxMessageEncoding::meDefault;
  TPxMessageFlagsSet FFlags;
  bool FNoEncode = false;
  bool FNoDecode = false;
  bool FConvertPreamble = true;
  bool FExceptionOnBlockedAttachments = false;
  bool FIsEncoded = false;
  bool FIsMsgSinglePartMime = false;
  bool FSavingToFile = false;
};

namespace PxMessage {

/// The wire text of each flag, in the order of TPxMessageFlags.
inline constexpr std::array<std::string_view, 6> MessageFlags{
    "\\Answered", "\\Flagged", "\\Deleted", "\\Draft", "\\Seen", "\\Recent"};

}  // namespace PxMessage

}  // namespace Praxo
