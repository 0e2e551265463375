// The parts of a MIME message: an ordered, flat collection (each part names the index of its
// enclosing multipart part) of text parts and attachments, each with its own MIME headers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Protocols/support/PxHeaderList.h"
#include "rtl/PxCollections.h"
#include "system/PxException.h"

namespace Praxo {

class TPxMessage;
class TPxMessageParts;
class TPxMessageEncoderInfo;

enum class TPxMessagePartType { mptText, mptAttachment };

/// Raised when a part of no concrete class is to be made.
PX_DECLARE_EXCEPTION(EPxCanNotCreateMessagePart, EPxException);

/// One part: text or attachment (only the derived classes are made). The content properties
/// read and write the part's own header list.
class TPxMessagePart : public TCollectionItem {
 public:
  using TOnGetMessagePartStream = std::function<void(TStream* stream)>;

  ~TPxMessagePart() override = default;

  /// From another part: headers, extra headers, charset, file name and name (not ParentPart).
  void Assign(const TPersistent& source) override;

  TPxHeaderList& Headers() noexcept { return FHeaders; }
  const TPxHeaderList& Headers() const noexcept { return FHeaders; }
  TPxHeaderList& ExtraHeaders() noexcept { return FExtraHeaders; }
  void SetExtraHeaders(const TStrings& value) { FExtraHeaders.Assign(value); }
  const std::string& CharSet() const noexcept { return FCharSet; }
  void SetCharSet(std::string_view value) { FCharSet = value; }
  const std::string& FileName() const noexcept { return FFileName; }
  void SetFileName(std::string_view value) { FFileName = value; }
  const std::string& Name() const noexcept { return FName; }
  void SetName(std::string_view value) { FName = value; }
  int ParentPart() const noexcept { return FParentPart; }
  void SetParentPart(int value) noexcept { FParentPart = value; }
  bool IsEncoded() const noexcept { return FIsEncoded; }
  /// Stored only.
  TOnGetMessagePartStream OnGetMessagePartStream;

  virtual std::string GetContentDisposition() const;
  virtual std::string GetContentType() const;
  virtual std::string GetContentTransfer() const;
  virtual std::string GetContentID() const;
  virtual std::string GetContentLocation() const;
  virtual std::string GetContentDescription() const;
  /// The "filename" parameter goes to FileName (decoded), the rest to the header.
  virtual void SetContentDisposition(std::string_view value);
  /// The "charset" and "name" parameters go to CharSet and Name, the rest to the header.
  virtual void SetContentType(std::string_view value);
  virtual void SetContentTransfer(std::string_view value);
  virtual void SetContentID(std::string_view value);
  virtual void SetContentDescription(std::string_view value);
  virtual void SetContentLocation(std::string_view value);
  virtual TPxMessagePartType PartType() const { return TPxMessagePartType::mptAttachment; }

  std::string ContentType() const { return GetContentType(); }
  std::string ContentTransfer() const { return GetContentTransfer(); }
  std::string ContentDisposition() const { return GetContentDisposition(); }
  std::string ContentID() const { return GetContentID(); }
  std::string ContentLocation() const { return GetContentLocation(); }
  std::string ContentDescription() const { return GetContentDescription(); }

  /// The "charset" parameter of a content-type value (empty when absent).
  static std::string GetCharSet(std::string_view contentType);
  /// A content type for the part: the text itself when not empty; for a part of a MIME message
  /// "text/plain", or "message/rfc822" under a multipart/digest parent; empty otherwise.
  std::string ResolveContentType(std::string_view contentType) const;

  /// The owning collection, or nullptr.
  TPxMessageParts* MessageParts() const noexcept;
  /// The message that owns the collection, or nullptr.
  TPxMessage* OwnerMessage() const noexcept;

 protected:
  explicit TPxMessagePart(TCollection* collection);

 private:
  TPxHeaderList FHeaders{TPxHeaderQuotingType::QuoteRFC822};
  TPxHeaderList FExtraHeaders{TPxHeaderQuotingType::QuoteRFC822};
  std::string FCharSet;
  std::string FFileName;
  std::string FName;
  int FParentPart = -1;
  bool FIsEncoded = false;
};

/// The parts of one message, in order; the owner is the message.
class TPxMessageParts : public TOwnedCollection {
 public:
  explicit TPxMessageParts(TPersistent* owner = nullptr);

  /// Parts are made by the part classes' Create, which take the collection: nothing here.
  TPxMessagePart* Add() { return nullptr; }
  template <class T>
  T* Add() {
    return TOwnedCollection::Add<T>();
  }
  TPxMessagePart* Items(int index) const {
    return static_cast<TPxMessagePart*>(TOwnedCollection::Items(index));
  }

  /// Counts text parts (multipart containers among them), attachments and parts with an ID.
  void CountParts();
  int AttachmentCount() const noexcept { return FAttachmentCount; }
  int TextPartCount() const noexcept { return FTextPartCount; }
  int RelatedPartCount() const noexcept { return FRelatedPartCount; }

  const std::string& AttachmentEncoding() const noexcept { return FAttachmentEncoding; }
  /// The encoder kind registered under the name becomes MessageEncoderInfo; an unregistered
  /// name raises the registry's error and changes nothing.
  void SetAttachmentEncoding(std::string_view value);
  /// The encoder kind of AttachmentEncoding (nullptr while none is registered under it).
  TPxMessageEncoderInfo* MessageEncoderInfo() const;

  TPxMessage* OwnerMessage() const noexcept;

 protected:
  TCollectionItem* AddCopyOf(const TCollectionItem& source) override;

 private:
  friend class TPxMessage;
  /// Names the kind without asking the registry (MessageEncoderInfo looks it up when read).
  void SelectAttachmentEncoding(std::string_view value) {
    FAttachmentEncoding = value;
    FMessageEncoderInfo = nullptr;
  }

  std::string FAttachmentEncoding = "MIME";
  mutable TPxMessageEncoderInfo* FMessageEncoderInfo = nullptr;
  int FAttachmentCount = 0;
  int FTextPartCount = 0;
  int FRelatedPartCount = 0;
};

}  // namespace Praxo
