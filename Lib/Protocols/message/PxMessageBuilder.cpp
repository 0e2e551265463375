/*
 * Turns texts, attached files and in-memory streams into the body, the MIME parts and the content
 * headers of a message. FillMessage drives it: it empties the message, then calls FillBody,
 * AddAttachments and FillHeaders in that order. The plain, HTML and RTF builders override the
 * first and last of these, and HTML and RTF share BeginAlternatives to decide between a bare body
 * and parts. Parts refer to their container by its index in MessageParts, with -1 for the top
 * level, so a container is added before its children. FillBody and FillHeaders test the same
 * conditions separately and must be changed together.
 */
#include "Protocols/message/PxMessageBuilder.h"

#include "Protocols/message/PxAttachmentFile.h"
#include "Protocols/message/PxAttachmentMemory.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "Protocols/support/PxGlobalProtocolsMimeTable.h"
#include "rtl/PxSysUtils.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace {

// The name part of a path: what follows its last '/'.
std::string_view FileNamePart(std::string_view path) {
  // Only '/' separates: "img/logo.png" gives "logo.png" and "img/" gives an empty name. The result
  // is a view into the argument and must not outlive it.
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view OrDefault(std::string_view value, std::string_view fallback) {
  return value.empty() ? fallback : value;
}

constexpr std::string_view DefaultCharSet = "utf-8";
constexpr std::string_view DefaultTransfer = "quoted-printable";

}  // namespace

// --- attachments ---

void TPxMessageBuilderAttachment::Assign(const TPersistent& source) {
  if (const auto* s = dynamic_cast<const TPxMessageBuilderAttachment*>(&source)) {
    FContentID = s->FContentID;
    FContentTransfer = s->FContentTransfer;
    FContentType = s->FContentType;
    FData = s->FData;
    FFileName = s->FFileName;
    FName = s->FName;
    FWantedFileName = s->FWantedFileName;
    return;
  }
  TCollectionItem::Assign(source);
}

// The name part serves as content ID when none is given, so for "/tmp/logo.png" the HTML can refer
// to "cid:logo.png". FileName keeps the full path for reading the file. The content type stays
// unset here, which makes AddToMessage look it up from the file name.
TPxMessageBuilderAttachment* TPxMessageBuilderAttachments::Add(std::string_view fileName,
                                                               std::string_view contentID) {
  auto* entry = static_cast<TPxMessageBuilderAttachment*>(TCollection::Add());
  entry->SetContentID(contentID.empty() ? FileNamePart(fileName) : contentID);
  entry->SetFileName(fileName);
  entry->SetWantedFileName(FileNamePart(fileName));
  return entry;
}

TPxMessageBuilderAttachment* TPxMessageBuilderAttachments::Add(TStream* data,
                                                               std::string_view contentType,
                                                               std::string_view contentID) {
  // AddToMessage takes an entry without data for a file on disk, so a null stream would select the
  // wrong branch there.
  PX_ASSERT(data != nullptr);
  auto* entry = static_cast<TPxMessageBuilderAttachment*>(TCollection::Add());
  entry->SetContentID(contentID);
  entry->SetContentType(contentType);
  entry->SetData(data);
  return entry;
}

// Appends one part per entry, in order. A parentPart of 0 or more marks files that belong to a
// container part; -1 marks ordinary attachments, which keep the parent and disposition their part
// was created with.
void TPxMessageBuilderAttachments::AddToMessage(TPxMessage& message, int parentPart) const {
  TPxMessageParts& parts = message.MessageParts();
  for (int i = 0; i < Count(); ++i) {
    const TPxMessageBuilderAttachment& entry = *Attachment(i);
    TPxAttachment* part;
    if (entry.Data()) {
      TPxAttachmentMemory* memory = TPxAttachmentMemory::Create(parts);
      memory->SetFileName(FileNamePart(OrDefault(entry.WantedFileName(), entry.FileName())));
      try {
        TStream* dest = memory->PrepareTempStream();
        dest->CopyFrom(*entry.Data(), 0);  // the whole stream, from its start
        memory->FinishTempStream();
      } catch (...) {
        // Takes the half-filled part out again before the exception goes on; parts added for
        // earlier entries stay in the message.
        parts.Delete(memory->Index());
        throw;
      }
      part = memory;
    } else {
      TPxAttachmentFile* file = TPxAttachmentFile::Create(parts, entry.FileName());
      if (!entry.WantedFileName().empty())
        file->SetFileName(FileNamePart(entry.WantedFileName()));
      part = file;
    }
    part->SetName(OrDefault(entry.Name(), part->FileName()));
    // An empty ID is passed on as empty rather than through EnsureMsgIDBrackets, so a part without
    // an ID does not get a made-up one.
    part->SetContentID(entry.ContentID().empty()
                           ? std::string()
                           : PxGlobalProtocols::EnsureMsgIDBrackets(entry.ContentID()));
    part->SetContentType(entry.ContentType().empty()
                             ? PxGlobalProtocols::GetMIMETypeFromFile(entry.FileName())
                             : entry.ContentType());
    part->SetContentTransfer(entry.ContentTransfer());
    if (parentPart >= 0) {
      // Images inside a container are meant to show within the HTML; other files, such as a style
      // sheet, keep the disposition of their part.
      if (PxGlobalProtocols::IsHeaderMediaType(part->ContentType(), "image"))
        part->SetContentDisposition("inline");
      part->SetParentPart(parentPart);
    }
  }
}

// --- the builder base ---

void TPxCustomMessageBuilder::Clear() {
  FAttachments.Clear();
  FPlainText.Clear();
  FPlainTextCharSet.clear();
  FPlainTextContentTransfer.clear();
}

// A null message is ignored. ClearBody comes first because parts are only ever appended here. The
// encoding goes back to meDefault because SetContentHeaders can raise it to meMIME but never
// lowers it, so a refilled message would otherwise stay MIME. FillHeaders runs last since it
// counts the finished parts. Addresses and subject are not touched.
void TPxCustomMessageBuilder::FillMessage(TPxMessage* message) {
  if (!message) return;
  message->ClearBody();
  SetContentHeaders(*message, {}, {}, {});
  message->SetEncoding(TPxMessageEncoding::meDefault);
  FillBody(*message);
  AddAttachments(*message);
  FillHeaders(*message);
}

std::unique_ptr<TPxMessage> TPxCustomMessageBuilder::NewMessage() {
  auto message = std::make_unique<TPxMessage>();
  FillMessage(message.get());
  return message;
}

void TPxCustomMessageBuilder::AddAttachments(TPxMessage& message) {
  FAttachments.AddToMessage(message, -1);
}

// With attachments, a count of one means the attachment stands alone, because any text would have
// added a part of its own. Text plus one file gives at least two parts and so "multipart/mixed".
void TPxCustomMessageBuilder::FillHeaders(TPxMessage& message) {
  TPxMessageParts& parts = message.MessageParts();
  if (FAttachments.Count() == 0) {
    SetContentHeaders(message, {}, {}, {});
  } else if (parts.Count() == 1) {
    // A single attachment makes a single-part MIME message.
    const TPxMessagePart* part = parts.Items(0);
    SetContentHeaders(message, part->ContentType(), part->CharSet(), part->ContentTransfer());
  } else {
    SetContentHeaders(message, "multipart/mixed", {}, {});
  }
}

// Null lines make a container such as "multipart/alternative", which gets no charset or transfer
// encoding. With lines, empty settings become "utf-8" and "quoted-printable". The message owns the
// returned part, and ClearBody frees it.
TPxText* TPxCustomMessageBuilder::AddTextPart(TPxMessage& message, const TStrings* lines,
                                              std::string_view contentType,
                                              std::string_view charSet,
                                              std::string_view contentTransfer, int parentPart) {
  TPxText* text = TPxText::Create(message.MessageParts(), lines);
  text->SetContentType(contentType);
  if (lines) {
    text->SetCharSet(OrDefault(charSet, DefaultCharSet));
    text->SetContentTransfer(OrDefault(contentTransfer, DefaultTransfer));
  }
  text->SetParentPart(parentPart);
  return text;
}

void TPxCustomMessageBuilder::SetContentHeaders(TPxMessage& message, std::string_view contentType,
                                                std::string_view charSet,
                                                std::string_view contentTransfer) {
  // The type must be set before the charset: SetContentType may itself change CharSet, for
  // instance to "us-ascii" for an empty type, and the charSet argument then replaces that, even
  // when it is empty.
  message.SetContentType(contentType);
  message.SetCharSet(charSet);
  message.SetContentTransferEncoding(contentTransfer);
  // A content type, charset and transfer encoding mean something to a reader only in a MIME
  // message (RFC 2045 section 4): a message given them is one even without parts.
  if (!contentType.empty()) message.SetEncoding(TPxMessageEncoding::meMIME);
}

void TPxCustomMessageBuilder::SetTextHeaders(TPxMessage& message, std::string_view contentType,
                                             std::string_view charSet,
                                             std::string_view contentTransfer) {
  SetContentHeaders(message, contentType, OrDefault(charSet, DefaultCharSet),
                    OrDefault(contentTransfer, DefaultTransfer));
}

// Returns true when the caller still has to add the rich part, under the index left in
// alternative. False means the content is complete: nothing, a bare body, or plain text beside
// attachments. For plain text, HTML and one attachment, part 0 is the "multipart/alternative"
// container, part 1 the plain text with parent 0, the caller adds the HTML as part 2 with parent
// 0, and the attachment becomes part 3 at the top level.
bool TPxCustomMessageBuilder::BeginAlternatives(TPxMessage& message, const TStrings& rich,
                                                bool richAlone,
                                                const std::string& viewerNeededMsg,
                                                int& alternative) {
  const bool plain = FPlainText.Count() > 0;
  const bool hasRich = rich.Count() > 0;
  const bool attachments = FAttachments.Count() > 0;
  alternative = -1;
  if (!plain && !hasRich && !attachments) return false;
  if (plain && !hasRich && !attachments) {
    message.SetBody(FPlainText);
    return false;
  }
  if (hasRich && !plain && richAlone && !attachments) {
    message.SetBody(rich);
    return false;
  }
  // Without attachments the message itself is the "multipart/alternative", so no container part is
  // needed and alternative stays -1.
  if (hasRich && attachments)
    alternative = AddTextPart(message, nullptr, "multipart/alternative", {}, {}, -1)->Index();
  if (!plain && !hasRich) return false;  // attachments alone
  // Plain text goes before the rich part because readers take the last alternative they can show
  // as the preferred one.
  TPxText* plainPart = AddTextPart(message, &FPlainText, "text/plain", FPlainTextCharSet,
                                   FPlainTextContentTransfer, alternative);
  // The notice stands in for the missing plain text. It can be empty when attachments or HTML
  // files forced the use of parts, and the plain alternative is then blank.
  if (!plain) plainPart->Body().SetText(viewerNeededMsg);
  return hasRich;
}

// --- plain ---

void TPxMessageBuilderPlain::FillBody(TPxMessage& message) {
  if (PlainText().Count() == 0) return;
  if (Attachments().Count() > 0)
    AddTextPart(message, &PlainText(), "text/plain", PlainTextCharSet(),
                PlainTextContentTransfer(), -1);
  else
    message.SetBody(PlainText());
}

void TPxMessageBuilderPlain::FillHeaders(TPxMessage& message) {
  if (PlainText().Count() > 0 && Attachments().Count() == 0)
    SetTextHeaders(message, "text/plain", PlainTextCharSet(), PlainTextContentTransfer());
  else
    TPxCustomMessageBuilder::FillHeaders(message);
}

// --- HTML ---

void TPxMessageBuilderHtml::Clear() {
  FHtml.Clear();
  FHtmlFiles.Clear();
  FHtmlCharSet.clear();
  FHtmlContentTransfer.clear();
  TPxCustomMessageBuilder::Clear();
}

void TPxMessageBuilderHtml::FillBody(TPxMessage& message) {
  // Files count only beside HTML; without it they are left out of the message. Their presence
  // rules out a bare HTML body, since they need parts to live in.
  const bool files = FHtml.Count() > 0 && FHtmlFiles.Count() > 0;
  int alternative;
  if (!BeginAlternatives(message, FHtml, FHtmlViewerNeededMsg.empty() && !files,
                         FHtmlViewerNeededMsg, alternative))
    return;
  int related = -1;
  if (files)
    related = AddTextPart(message, nullptr, "multipart/related; type=\"text/html\"", {}, {},
                          alternative)
                  ->Index();
  // The HTML precedes its files because the first part of a "multipart/related" is its root by
  // default. With plain text, HTML and one file but no attachments, the plain text is part 0, the
  // related container part 1, and the HTML and the file are parts 2 and 3 with parent 1.
  AddTextPart(message, &FHtml, "text/html", FHtmlCharSet, FHtmlContentTransfer,
              related >= 0 ? related : alternative);
  if (files) FHtmlFiles.AddToMessage(message, related);
}

// "multipart/alternative" is chosen exactly where FillBody made parts without attachments: HTML
// with plain text, a notice or files. With no content at all no branch applies, and the values
// reset by FillMessage stand.
void TPxMessageBuilderHtml::FillHeaders(TPxMessage& message) {
  const bool plain = PlainText().Count() > 0;
  const bool html = FHtml.Count() > 0;
  if (Attachments().Count() > 0)
    TPxCustomMessageBuilder::FillHeaders(message);
  else if (plain && !html)
    SetTextHeaders(message, "text/plain", PlainTextCharSet(), PlainTextContentTransfer());
  else if (html && (plain || !FHtmlViewerNeededMsg.empty() || FHtmlFiles.Count() > 0))
    SetContentHeaders(message, "multipart/alternative", {}, {});
  else if (html)
    SetTextHeaders(message, "text/html", FHtmlCharSet, FHtmlContentTransfer);
}

// --- RTF ---

namespace {

std::string_view RtfContentType(TPxMessageBuilderRtfType type) {
  switch (type) {
    case TPxMessageBuilderRtfType::pxMsgBldrRtfEnriched:
      return "text/enriched";
    case TPxMessageBuilderRtfType::pxMsgBldrRtfRichtext:
      return "text/richtext";
    case TPxMessageBuilderRtfType::pxMsgBldrRtfMS:
      break;
  }
  return "text/rtf";
}

// RTF in plain ASCII is sent as it stands (7bit, no charset); other RTF text goes out in its
// UTF-8 bytes, which the part must name and a transfer encoding must carry (RFC 2045 2.7, 6.2).
bool IsPlainAscii(const TStrings& lines) {
  // A single byte above 127 in any line gives false; an empty list counts as ASCII.
  for (const std::string& line : lines)
    if (AsciiPrefixLength(line.data(), line.size()) != line.size()) return false;
  return true;
}

}  // namespace

// The RTF type and the viewer notice are kept for the next message.
void TPxMessageBuilderRtf::Clear() {
  FRtf.Clear();
  TPxCustomMessageBuilder::Clear();
}

void TPxMessageBuilderRtf::FillBody(TPxMessage& message) {
  int alternative;
  if (!BeginAlternatives(message, FRtf, FRtfViewerNeededMsg.empty(), FRtfViewerNeededMsg,
                         alternative))
    return;
  // The part is made directly because AddTextPart would label even pure ASCII RTF as "utf-8" and
  // "quoted-printable".
  TPxText* part = TPxText::Create(message.MessageParts(), &FRtf);
  part->SetContentType(RtfContentType(FRtfType));
  if (!IsPlainAscii(FRtf)) {
    part->SetCharSet(DefaultCharSet);
    part->SetContentTransfer(DefaultTransfer);
  }
  part->SetParentPart(alternative);
}

// RTF sent alone follows the same ASCII rule as the RTF part: ASCII text gets its type only, while
// other text gets the default charset and transfer encoding through the empty arguments of
// SetTextHeaders.
void TPxMessageBuilderRtf::FillHeaders(TPxMessage& message) {
  const bool plain = PlainText().Count() > 0;
  const bool rtf = FRtf.Count() > 0;
  if (Attachments().Count() > 0)
    TPxCustomMessageBuilder::FillHeaders(message);
  else if (plain && !rtf)
    SetTextHeaders(message, "text/plain", PlainTextCharSet(), PlainTextContentTransfer());
  else if (rtf && (plain || !FRtfViewerNeededMsg.empty()))
    SetContentHeaders(message, "multipart/alternative", {}, {});
  else if (rtf && IsPlainAscii(FRtf))
    SetContentHeaders(message, RtfContentType(FRtfType), {}, {});
  else if (rtf)
    SetTextHeaders(message, RtfContentType(FRtfType), {}, {});
}

}  // namespace Praxo
