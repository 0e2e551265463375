/*
 * Converts between a mail message's fields and its header lines: ProcessHeaders reads the lines in
 * FHeaders into fields, and GenerateHeader writes the fields to FLastGeneratedHeaders. FEncoding
 * steers the writing, with meDefault settled by whether the message has parts. Both directions
 * share FMIMEBoundary: reading pushes the boundary it takes out of the content type, and writing
 * replaces it with a new one in the MIME form or looks for its lines in the body in the plain
 * form. FHeaders has to be filled before ProcessHeaders runs.
 */
#include "Protocols/message/PxMessage.h"

#include "Protocols/message/PxAttachmentFile.h"
#include "Protocols/message/PxCoderHeader.h"
#include "Protocols/message/PxHeaderGuard.h"
#include "Protocols/message/PxMessageCoder.h"
#include "Protocols/message/PxMessageCoderMIME.h"
#include "Protocols/message/PxResourceStringsMessage.h"
#include "Protocols/support/PxCharsets.h"
#include "Protocols/support/PxGlobalProtocolsCharsets.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "system/PxGlobal.h"

namespace Praxo {

using PxGlobalProtocols::ExtractHeaderItem;
using PxGlobalProtocols::IsHeaderMediaType;
using PxGlobalProtocols::RemoveHeaderEntry;
using PxGlobalProtocols::ReplaceHeaderSubItem;
using PxHeaderGuard::PxGuardHeaderText;

namespace {

constexpr auto kMIME = TPxHeaderQuotingType::QuoteMIME;

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts)
    if (SameText(value, text)) return true;
  return false;
}

// The content type with its "charset" parameter: the charset given, or "us-ascii" for a text
// type without one (no parameter otherwise). The charset is guarded before it is quoted, so that
// no line break of it is escaped into the quoted string.
std::string WithCharSet(std::string_view contentType, std::string_view charSet) {
  std::string value = PxGuardHeaderText(charSet);
  if (value.empty() && IsHeaderMediaType(contentType, "text")) value = "us-ascii";
  return ReplaceHeaderSubItem(contentType, "charset", value, kMIME);
}

// Whether a body line is a boundary line of the boundary.
bool HasBoundaryLine(const TStrings& body, std::string_view boundary) {
  for (int i = 0; i < body.Count(); ++i) {
    const std::string& line = body[i];
    // Only the start of the line is compared, so for the boundary "abc" both "--abc" and the
    // closing "--abc--" count.
    if (line.size() >= boundary.size() + 2 && line.starts_with("--") &&
        TextIsSame(std::string_view(line).substr(2, boundary.size()), boundary))
      return true;
  }
  return false;
}

// The priority a header value asks for: words before numbers ("2 (High)" is mpHighest).
TPxMessagePriority PriorityOf(std::string_view headerValue) {
  const std::string value = LowerCase(headerValue);
  // Tested before "urgent", which "non-urgent" contains; in the other order such a message would
  // come out as mpHighest.
  if (value.find("non-urgent") != std::string::npos || value.find("low") != std::string::npos)
    return TPxMessagePriority::mpLowest;
  if (value.find("urgent") != std::string::npos || value.find("high") != std::string::npos)
    return TPxMessagePriority::mpHighest;
  // Only the first word is read as a number: "4 (later)" gives 4, and so the enumeration value 3.
  std::string word = Trim(value);
  word = word.substr(0, word.find(' '));
  int number = PraxoStrToInt(word, 3);
  // "9" counts as 3, like a word that is no number; the cast would otherwise give a value beyond
  // the five entries of GenerateHeader's priority tables.
  if (number < 1 || number > 5) number = 3;
  return static_cast<TPxMessagePriority>(number - 1);
}

}  // namespace

// ---- TPxMIMEBoundary -------------------------------------------------------------------------

void TPxMIMEBoundary::Push(std::string_view boundary, int parentPart) {
  FStack.push_back({std::string(boundary), parentPart});
}

void TPxMIMEBoundary::Pop() {
  if (!FStack.empty()) FStack.pop_back();
}

void TPxMIMEBoundary::Clear() {
  FStack.clear();
}

std::string TPxMIMEBoundary::Boundary() const {
  return FStack.empty() ? std::string() : FStack.back().Boundary;
}

// -1 means no parent part: the answer for an empty stack, and also what the message's own boundary
// is pushed with.
int TPxMIMEBoundary::ParentPart() const {
  return FStack.empty() ? -1 : FStack.back().ParentPart;
}

// ---- TPxMessage ------------------------------------------------------------------------------

// Clear leaves Encoding meDefault without touching AttachmentEncoding, which a new message has
// as "MIME".
TPxMessage::TPxMessage() {
  TPxMessage::Clear();
}

TPxMessage::~TPxMessage() = default;

// Reading the sender can change the message: an empty list gets a new item, so that there is one
// to refer to. ClearHeader clears the list, so the reference should not be kept beyond it.
TPxEMailAddressItem& TPxMessage::From() {
  if (FFromList.Count() == 0) FFromList.Add();
  return *FFromList.Items(0);
}

void TPxMessage::SetInReplyTo(std::string_view value) {
  FInReplyTo = PxGlobalProtocols::EnsureMsgIDBrackets(value);
}

void TPxMessage::SetMsgId(std::string_view value) {
  FMsgId = PxGlobalProtocols::EnsureMsgIDBrackets(value);
}

// A date of 0 stands for the time at which the header is generated. Switching this off fixes the
// present moment only if the date is still 0; a date already set stays.
void TPxMessage::SetUseNowForDate(bool value) {
  if (value)
    FDate = 0;
  else if (FDate == 0)
    FDate = Now();
}

// The charset parameter moves from the value to FCharSet, and a value without one keeps the
// charset already set: "text/html" after utf-8 stays utf-8. While the component is loading,
// FCharSet is left alone, so that a charset loaded earlier is not overwritten.
void TPxMessage::SetContentType(std::string_view value) {
  if (value.empty()) {
    FContentType = "text/plain";
    if (!GetIsLoading()) FCharSet = "us-ascii";
    return;
  }
  std::string charSet;
  FContentType = RemoveHeaderEntry(value, "charset", charSet, kMIME);
  if (GetIsLoading()) return;
  if (!charSet.empty())
    FCharSet = charSet;
  else if (FCharSet.empty() && IsHeaderMediaType(FContentType, "text"))
    FCharSet = "us-ascii";
}

// Every value but meMIME selects UUE, meDefault included, which is why ClearHeader sets FEncoding
// directly.
void TPxMessage::SetEncoding(TPxMessageEncoding value) {
  FEncoding = value;
  // The kind is named even while no encoder of it is registered; it is looked up when used.
  FMessageParts.SelectAttachmentEncoding(value == TPxMessageEncoding::meMIME ? "MIME" : "UUE");
}

// Trailing separators are removed, but one character is kept so that a root "/" does not become
// empty: "/tmp//" gives "/tmp".
void TPxMessage::SetAttachmentTempDirectory(std::string_view value) {
  while (value.size() > 1 && (value.back() == '/' || value.back() == '\\')) value.remove_suffix(1);
  FAttachmentTempDirectory = value;
}

void TPxMessage::CheckHeaderSize(std::int64_t byteCount) const {
  CheckHeaderSize(byteCount, FMaxHeaderSize);
}

// A count equal to the limit passes; a larger one raises an exception that names the limit.
void TPxMessage::CheckHeaderSize(std::int64_t byteCount, std::int64_t maxHeaderSize) {
  if (byteCount > maxHeaderSize)
    throw EPxMessageException(
        PraxoFormat(LoadResString(PxResourceStringsMessage::RSMessageHeaderTooLarge),
                    {std::to_string(maxHeaderSize)}));
}

void TPxMessage::Clear() {
  ClearHeader();
  ClearBody();
}

void TPxMessage::ClearBody() {
  FMessageParts.Clear();
  FBody.Clear();
}

void TPxMessage::ClearHeader() {
  FCCList.Clear();
  FBccList.Clear();
  FFromList.Clear();
  FNewsGroups.Clear();
  FReplyTo.Clear();
  FRecipients.Clear();
  FHeaders.Clear();
  FExtraHeaders.Clear();
  FLastGeneratedHeaders.Clear();
  FMIMEBoundary.Clear();
  FDate = 0;
  FOrganization.clear();
  FReferences.clear();
  FSubject.clear();
  FContentType.clear();
  FCharSet.clear();
  FContentTransferEncoding.clear();
  FContentDisposition.clear();
  FUID.clear();
  FMsgId.clear();
  FPriority = TPxMessagePriority::mpNormal;
  FReceiptRecipient.SetText("");
  FSender.SetText("");
  FFlags = TPxMessageFlagsSet();
  FEncoding = TPxMessageEncoding::meDefault;  // AttachmentEncoding stays as it is
  FConvertPreamble = true;
  FSavingToFile = false;
  FIsMsgSinglePartMime = false;
}

void TPxMessage::InitializeISO(char& vHeaderEncoding, std::string& vCharSet) {
  const TPxCharSet charSet = PxGlobalProtocols::PxGetDefaultCharSet();
  const auto nameOf = [](TPxCharSet value) {
    return std::string(PxCharsets::PxCharsetNames[static_cast<std::size_t>(value)]);
  };
  // Q leaves ASCII letters readable, which suits mostly Latin text; the other charsets get B,
  // which is base64.
  if (charSet == TPxCharSet::pxcs_ISO_8859_1) {
    vHeaderEncoding = 'Q';
    vCharSet = nameOf(charSet);
  } else if (charSet == TPxCharSet::pxcs_UNICODE_1_1) {
    vHeaderEncoding = 'B';
    vCharSet = nameOf(TPxCharSet::pxcs_UTF_8);
  } else {
    vHeaderEncoding = 'B';
    vCharSet = nameOf(charSet);
  }
  // The application's hook comes last, so it can replace both the encoding letter and the charset.
  DoInitializeISO(vHeaderEncoding, vCharSet);
}

void TPxMessage::DoInitializeISO(char& vHeaderEncoding, std::string& vCharSet) {
  if (OnInitializeISO) OnInitializeISO(vHeaderEncoding, vCharSet);
}

void TPxMessage::DoCreateAttachment(const TStrings& headers, TPxAttachment*& vAttachment) {
  // Set to null first, so that a hook that leaves it alone gets the file attachment; one the hook
  // has set is kept.
  vAttachment = nullptr;
  if (OnCreateAttachment) OnCreateAttachment(this, headers, vAttachment);
  if (!vAttachment) vAttachment = TPxAttachmentFile::Create(FMessageParts);
}

// Lines of blanks count as empty, so they do not keep a lone part from the single-part form in
// GenerateHeader.
bool TPxMessage::IsBodyEmpty() const {
  for (const auto& entry : FBody.Entries())
    if (entry.Str.find_first_not_of(" \t\r\n") != std::string::npos) return false;
  return true;
}

// The cast matters where char is signed: the byte 0xE9 would be -23 there and never exceed 127.
bool TPxMessage::IsBodyEncodingRequired() const {
  for (const auto& entry : FBody.Entries())
    for (char c : entry.Str)
      if (static_cast<unsigned char>(c) > 127) return true;
  return false;
}

// Builds the result in layers: the lines of FHeaders, then the field values set by name, then
// FExtraHeaders. It also changes the message: the default encoding, unfit transfer encodings and
// an empty MIME content type are settled and stored, so a second call starts from those results.
// The Bcc addresses are written only while FSavingToFile is set, which keeps blind recipients out
// of the header otherwise.
void TPxMessage::GenerateHeader() {
  using PxCoderHeader::EncodeAddress;
  using PxCoderHeader::EncodeAddressItem;
  using PxCoderHeader::EncodeHeader;

  FMessageParts.CountParts();
  const int partCount = FMessageParts.Count();
  // The choice is stored: a message generated as plain text stays so when parts are added later,
  // until the encoding is set again or the header is cleared.
  if (FEncoding == TPxMessageEncoding::meDefault)
    SetEncoding(partCount > 0 ? TPxMessageEncoding::meMIME : TPxMessageEncoding::mePlainText);
  const bool mime = FEncoding == TPxMessageEncoding::meMIME;

  // Parts whose transfer encoding the message's encoding cannot write get its default one.
  for (int i = 0; i < partCount; ++i) {
    TPxMessagePart* part = FMessageParts.Items(i);
    const std::string encoding = ExtractHeaderItem(part->ContentTransfer());
    // A part without a transfer encoding is left so. One marked UUE becomes base64 in a MIME
    // message, and one marked base64 becomes UUE in a plain one.
    if (encoding.empty()) continue;
    if (mime) {
      if (!IsOneOf(encoding, {"7bit", "8bit", "binary", "base64", "quoted-printable", "binhex40"}))
        part->SetContentTransfer("base64");
    } else if (!IsOneOf(encoding, {"UUE", "XXE"})) {
      part->SetContentTransfer("UUE");
    }
  }
  // With parts, this field describes the body as a whole, and MIME allows a multipart only these
  // three values; the real encoding belongs to each part.
  if (partCount > 0 && !FContentTransferEncoding.empty() &&
      !IsOneOf(ExtractHeaderItem(FContentTransferEncoding), {"7bit", "8bit", "binary"}))
    FContentTransferEncoding.clear();

  if (mime) {
    FMIMEBoundary.Clear();
    // Each call makes a new boundary, and one read from an earlier header is dropped.
    FMIMEBoundary.Push(TPxMIMEBoundaryStrings::GenerateBoundary(), -1);
    if (FContentType.empty()) {
      const bool attachments = FMessageParts.AttachmentCount() > 0;
      const bool loneContainer =
          partCount == 1 && IsHeaderMediaType(FMessageParts.Items(0)->ContentType(), "multipart");
      // One text with an attachment gives multipart/mixed, two texts alone give
      // multipart/alternative, and one text alone gives text/plain.
      if (FMessageParts.TextPartCount() <= 1)
        FContentType = attachments || loneContainer ? "multipart/mixed" : "text/plain";
      else
        FContentType = attachments ? "multipart/mixed" : "multipart/alternative";
    }
    TPxMessageEncoderInfo* info = FMessageParts.MessageEncoderInfo();
    if (!info) info = TPxMessageEncoderList::ByName(AttachmentEncoding());
    // The encoder gets the message before the fields are turned into lines, so that what it sets
    // there still goes out.
    info->InitializeHeaders(*this);
  }

  char headerEncoding = 'B';
  std::string charSet;
  InitializeISO(headerEncoding, charSet);

  FLastGeneratedHeaders.Clear();
  PxHeaderGuard::PxAppendGuardedHeaderLines(FHeaders, FLastGeneratedHeaders);
  // A lone multipart container is no single part: its headers and text need the message's
  // own boundary around them.
  FIsMsgSinglePartMime = mime && partCount == 1 && IsBodyEmpty() &&
                         !IsHeaderMediaType(FMessageParts.Items(0)->ContentType(), "multipart");

  // Every value passes the header guard before the list stores (and folds) it.
  const auto set = [this](std::string_view name, std::string_view value) {
    FLastGeneratedHeaders.SetValue(name, PxGuardHeaderText(value));
  };
  set("From", EncodeAddress(FFromList, headerEncoding, charSet, true));
  set("Subject", EncodeHeader(FSubject, "", headerEncoding, charSet));
  set("To", EncodeAddress(FRecipients, headerEncoding, charSet));
  set("Cc", EncodeAddress(FCCList, headerEncoding, charSet));
  set("Bcc", FSavingToFile ? EncodeAddress(FBccList, headerEncoding, charSet) : std::string());
  set("Newsgroups", FNewsGroups.CommaText());

  if (!mime) {
    set("Content-Type",
        FContentType.empty() ? std::string() : WithCharSet(PlainContentType(), FCharSet));
    set("Content-Transfer-Encoding", FContentTransferEncoding);
  } else if (FIsMsgSinglePartMime) {
    // The single part writes its own content headers.
    set("MIME-Version", "1.0");
    set("Content-Type", "");
    set("Content-Transfer-Encoding", "");
    set("Content-Disposition", "");
  } else {
    if (!FContentType.empty()) {
      std::string contentType = WithCharSet(FContentType, FCharSet);
      // Without parts there is nothing to separate, so no boundary is named.
      if (partCount > 0)
        contentType =
            ReplaceHeaderSubItem(contentType, "boundary", FMIMEBoundary.Boundary(), kMIME);
      set("Content-Type", contentType);
    }
    set("MIME-Version", "1.0");
    set("Content-Transfer-Encoding", FContentTransferEncoding);
  }

  set("Sender", EncodeAddressItem(FSender, headerEncoding, charSet));
  set("Reply-To", EncodeAddress(FReplyTo, headerEncoding, charSet));
  set("Organization", EncodeHeader(FOrganization, "", headerEncoding, charSet));
  // The same address goes out under both names; ProcessHeaders reads the first and falls back to
  // the second.
  const std::string receipt = EncodeAddressItem(FReceiptRecipient, headerEncoding, charSet);
  set("Disposition-Notification-To", receipt);
  set("Return-Receipt-To", receipt);
  set("References", FReferences);
  set("Date", LocalDateTimeToGMT(UseNowForDate() ? Now() : FDate, false));

  // Both tables are indexed by the priority value, and mpNormal is handled without them. The value
  // 3 gives "non-urgent", X-Priority "4" and "low".
  static constexpr std::string_view PriorityTexts[] = {"urgent", "urgent", "", "non-urgent",
                                                       "non-urgent"};
  static constexpr std::string_view ImportanceTexts[] = {"high", "high", "", "low", "low"};
  const auto priority = static_cast<std::size_t>(FPriority);
  if (FPriority == TPxMessagePriority::mpNormal) {
    set("Priority", "");
    set("X-Priority", "");
    set("Importance", "");
  } else {
    set("Priority", PriorityTexts[priority]);
    set("X-Priority", std::to_string(priority + 1));
    set("Importance", ImportanceTexts[priority]);
  }

  set("Message-ID", FMsgId);
  set("In-Reply-To", FInReplyTo);
  // Appended, not set by name, so a line here does not replace a generated one of the same name.
  PxHeaderGuard::PxAppendGuardedHeaderLines(FExtraHeaders, FLastGeneratedHeaders);
}

// The content type of the plain form. A multipart type is no multipart without its boundary:
// when the body holds the lines of the boundary read with the header (a body kept whole), that
// boundary is written with it; otherwise the parts go out as text blocks and UUE or XXE blocks,
// and the whole is text.
std::string TPxMessage::PlainContentType() const {
  if (!IsHeaderMediaType(FContentType, "multipart") ||
      !PxGlobalProtocols::ExtractHeaderSubItem(FContentType, "boundary", kMIME).empty())
    return FContentType;
  // ProcessHeaders took the boundary out of the content type and left it on this stack.
  const std::string boundary = FMIMEBoundary.Count() > 0 ? FMIMEBoundary.Boundary() : std::string();
  if (FMessageParts.Count() == 0 && !boundary.empty() && HasBoundaryLine(FBody, boundary))
    return ReplaceHeaderSubItem(FContentType, "boundary", boundary, kMIME);
  return "text/plain";
}

// Writes FContentType and FCharSet directly, because SetContentType would keep an old charset when
// the new value names none.
void TPxMessage::ProcessHeaders() {
  using PxCoderHeader::DecodeAddresses;
  const auto value = [this](std::string_view name) { return FHeaders.Values(name); };

  const std::string contentType = value("Content-Type");
  if (!contentType.empty()) {
    FCharSet.clear();
    FContentType = RemoveHeaderEntry(contentType, "charset", FCharSet, kMIME);
    if (FCharSet.empty() && IsHeaderMediaType(FContentType, "text")) FCharSet = "us-ascii";
  } else {
    // MIME's default for a message without a content type.
    FContentType = "text/plain";
    FCharSet = "us-ascii";
  }
  FContentTransferEncoding = value("Content-Transfer-Encoding");
  FContentDisposition = value("Content-Disposition");
  FSubject = PxCoderHeader::DecodeHeader(value("Subject"));
  DecodeAddresses(value("From"), FFromList);
  SetMsgId(value("Message-ID"));
  PxGlobalProtocols::CommaSeparatedToStringList(FNewsGroups, value("Newsgroups"));
  DecodeAddresses(value("To"), FRecipients);
  DecodeAddresses(value("Cc"), FCCList);
  DecodeAddresses(value("Bcc"), FBccList);
  FOrganization = value("Organization");
  SetInReplyTo(value("In-Reply-To"));
  FReceiptRecipient.SetText(value("Disposition-Notification-To"));
  if (FReceiptRecipient.Text().empty()) FReceiptRecipient.SetText(value("Return-Receipt-To"));
  FReferences = value("References");
  DecodeAddresses(value("Reply-To"), FReplyTo);
  FDate = PxGlobalProtocols::GMTToLocalDateTime(value("Date"));
  FSender.SetText(value("Sender"));

  FPriority = TPxMessagePriority::mpNormal;
  // The first header with a value decides. X-Priority leads because its number keeps all five
  // levels: "4" reads as the value 3, while the "non-urgent" written beside it would read as
  // mpLowest.
  for (std::string_view name : {"X-Priority", "Priority", "Importance", "X-MSMail-Priority"}) {
    const std::string priority = value(name);
    if (!priority.empty()) {
      FPriority = PriorityOf(priority);
      break;
    }
  }

  std::string boundary;
  FContentType = RemoveHeaderEntry(FContentType, "boundary", boundary, kMIME);
  if (!boundary.empty()) FMIMEBoundary.Push(boundary, -1);
  // The presence of the header counts, not its value. Without it even a multipart message is taken
  // as plain text, the case PlainContentType provides for.
  SetEncoding(FHeaders.IndexOfName("MIME-Version") >= 0 ? TPxMessageEncoding::meMIME
                                                        : TPxMessageEncoding::mePlainText);
}

}  // namespace Praxo
