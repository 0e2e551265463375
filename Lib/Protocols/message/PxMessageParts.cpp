/*
 * Holds the MIME parts of a message and the headers of each part. The content getters read the
 * header list directly, while the setters for type and disposition first split off the parameters
 * that have fields of their own. Parts reach their message through the collection that holds them,
 * and that link decides the default content type. The collection also keeps part counts and finds
 * the encoder kind for attachments when it is first needed.
 */
#include "Protocols/message/PxMessageParts.h"

#include "Protocols/message/PxAttachmentFile.h"
#include "Protocols/message/PxAttachmentMemory.h"
#include "Protocols/message/PxCoderHeader.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageCoder.h"
#include "Protocols/message/PxResourceStringsMessage.h"
#include "Protocols/message/PxText.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"

namespace Praxo {

using PxGlobalProtocols::ExtractHeaderSubItem;
using PxGlobalProtocols::RemoveHeaderEntry;

namespace {
constexpr auto kMIME = TPxHeaderQuotingType::QuoteMIME;
}

// ---- TPxMessagePart --------------------------------------------------------------------------

TPxMessagePart::TPxMessagePart(TCollection* collection) : TCollectionItem(collection) {}

// Headers and fields are copied directly, not through the setters, so nothing is parsed again.
// FIsEncoded and OnGetMessagePartStream keep the target's values.
void TPxMessagePart::Assign(const TPersistent& source) {
  if (const auto* part = dynamic_cast<const TPxMessagePart*>(&source)) {
    FHeaders.Assign(part->FHeaders);
    FExtraHeaders.Assign(part->FExtraHeaders);
    FCharSet = part->FCharSet;
    FFileName = part->FFileName;
    FName = part->FName;
    return;
  }
  TCollectionItem::Assign(source);
}

std::string TPxMessagePart::GetContentDisposition() const {
  return FHeaders.Values("Content-Disposition");
}
std::string TPxMessagePart::GetContentType() const { return FHeaders.Values("Content-Type"); }
std::string TPxMessagePart::GetContentTransfer() const {
  return FHeaders.Values("Content-Transfer-Encoding");
}
std::string TPxMessagePart::GetContentID() const { return FHeaders.Values("Content-ID"); }
std::string TPxMessagePart::GetContentLocation() const {
  return FHeaders.Values("Content-Location");
}
std::string TPxMessagePart::GetContentDescription() const {
  return FHeaders.Values("Content-Description");
}

void TPxMessagePart::SetContentDisposition(std::string_view value) {
  std::string fileName;
  // The value attachment; filename="a.txt" stores "attachment" in the header and "a.txt" in
  // FFileName. With no file name, or one that decodes to nothing, the earlier FFileName stays.
  const std::string rest = RemoveHeaderEntry(value, "filename", fileName, kMIME);
  FHeaders.SetValue("Content-Disposition", rest);
  if (!fileName.empty()) {
    fileName = PxCoderHeader::DecodeHeader(fileName);
    if (!fileName.empty()) FFileName = fileName;
  }
}

void TPxMessagePart::SetContentType(std::string_view value) {
  std::string charSet, name;
  std::string rest = RemoveHeaderEntry(value, "charset", charSet, kMIME);
  // Works on what the first call left, so the stored header has neither parameter: "text/plain;
  // charset=utf-8; name=a.txt" is kept as "text/plain". An absent parameter does not clear its
  // field.
  rest = RemoveHeaderEntry(rest, "name", name, kMIME);
  FHeaders.SetValue("Content-Type", rest);
  if (!charSet.empty()) FCharSet = charSet;
  if (!name.empty()) FName = name;
}

void TPxMessagePart::SetContentTransfer(std::string_view value) {
  FHeaders.SetValue("Content-Transfer-Encoding", value);
}
void TPxMessagePart::SetContentID(std::string_view value) {
  FHeaders.SetValue("Content-ID", value);
}
void TPxMessagePart::SetContentDescription(std::string_view value) {
  FHeaders.SetValue("Content-Description", value);
}
void TPxMessagePart::SetContentLocation(std::string_view value) {
  FHeaders.SetValue("Content-Location", value);
}

std::string TPxMessagePart::GetCharSet(std::string_view contentType) {
  return ExtractHeaderSubItem(contentType, "charset", kMIME);
}

std::string TPxMessagePart::ResolveContentType(std::string_view contentType) const {
  if (!contentType.empty()) return std::string(contentType);
  TPxMessageParts* parts = MessageParts();
  TPxMessage* message = parts ? parts->OwnerMessage() : nullptr;
  if (!message || message->Encoding() != TPxMessageEncoding::meMIME) return {};
  // A parent index of -1 means a top-level part. Any index outside the collection is treated the
  // same way, which keeps the Items call below within range.
  if (FParentPart == -1 || FParentPart >= parts->Count() || FParentPart < 0) return "text/plain";
  const std::string parentType = parts->Items(FParentPart)->Headers().Values("Content-Type");
  // Parts of a digest are messages by default under the MIME rules, so an untyped part whose
  // parent is multipart/digest differs from one under multipart/mixed.
  return PxGlobalProtocols::IsHeaderMediaType(parentType, "multipart/digest") ? "message/rfc822"
                                                                               : "text/plain";
}

TPxMessageParts* TPxMessagePart::MessageParts() const noexcept {
  // Gives nullptr both for a part in no collection and for one in a collection of another class.
  return dynamic_cast<TPxMessageParts*>(Collection());
}

TPxMessage* TPxMessagePart::OwnerMessage() const noexcept {
  TPxMessageParts* parts = MessageParts();
  return parts ? parts->OwnerMessage() : nullptr;
}

// ---- TPxMessageParts -------------------------------------------------------------------------

TPxMessageParts::TPxMessageParts(TPersistent* owner)
    : TOwnedCollection(owner, [](TCollection*) -> std::unique_ptr<TCollectionItem> {
        throw EPxCanNotCreateMessagePart(
            LoadResString(PxResourceStringsMessage::RSMessagePartCreate));
      }) {}

void TPxMessageParts::CountParts() {
  // The totals are a snapshot: they start from zero here and do not follow later additions or
  // removals until the next call.
  FAttachmentCount = FTextPartCount = FRelatedPartCount = 0;
  for (int i = 0; i < Count(); ++i) {
    const TPxMessagePart* part = Items(i);
    // Counted apart from the kind: a text part and an image attachment with a Content-ID give one
    // text part, one attachment and one related part.
    if (!part->ContentID().empty()) ++FRelatedPartCount;
    if (part->PartType() == TPxMessagePartType::mptText)
      ++FTextPartCount;
    else
      ++FAttachmentCount;
  }
}

void TPxMessageParts::SetAttachmentEncoding(std::string_view value) {
  // Looked up before either field is written, so an exception leaves the name and the cached kind
  // in step.
  TPxMessageEncoderInfo* info = TPxMessageEncoderList::ByName(value);
  FMessageEncoderInfo = info;
  FAttachmentEncoding = value;
}

TPxMessageEncoderInfo* TPxMessageParts::MessageEncoderInfo() const {
  // Only a found kind is cached; while the result is null, each call asks again, so an encoder
  // registered later is still picked up.
  if (!FMessageEncoderInfo) FMessageEncoderInfo = TPxMessageEncoderList::Find(FAttachmentEncoding);
  return FMessageEncoderInfo;
}

TPxMessage* TPxMessageParts::OwnerMessage() const noexcept {
  return dynamic_cast<TPxMessage*>(Owner());
}

// A copy is made of the source part's own class.
TCollectionItem* TPxMessageParts::AddCopyOf(const TCollectionItem& source) {
  // A class derived from one of these three also matches and is copied as that base. Any other
  // source throws before a part is added, leaving the collection unchanged.
  TPxMessagePart* copy = nullptr;
  if (dynamic_cast<const TPxText*>(&source))
    copy = Add<TPxText>();
  else if (dynamic_cast<const TPxAttachmentMemory*>(&source))
    copy = Add<TPxAttachmentMemory>();
  else if (dynamic_cast<const TPxAttachmentFile*>(&source))
    copy = Add<TPxAttachmentFile>();
  else
    throw EPxCanNotCreateMessagePart(LoadResString(PxResourceStringsMessage::RSMessagePartCreate));
  copy->Assign(source);
  return copy;
}

}  // namespace Praxo
