// Message builders: the body, parts and content headers of a message made from plain text,
// HTML with the files it shows, or RTF, each with attachments. The parts get parent links so
// that the message is written as the usual multipart/mixed, multipart/alternative and
// multipart/related nesting.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxText.h"
#include "rtl/PxCollections.h"
#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"

namespace Praxo {

/// A file or stream to attach (or, for the HTML builder, to show inside the HTML).
class TPxMessageBuilderAttachment : public TCollectionItem {
 public:
  explicit TPxMessageBuilderAttachment(TCollection* collection = nullptr) noexcept
      : TCollectionItem(collection) {}
  /// From another builder attachment: all seven values, the stream by reference.
  void Assign(const TPersistent& source) override;

  const std::string& ContentID() const noexcept { return FContentID; }
  void SetContentID(std::string_view value) { FContentID = value; }
  const std::string& ContentTransfer() const noexcept { return FContentTransfer; }
  const std::string& ContentType() const noexcept { return FContentType; }
  void SetContentType(std::string_view value) { FContentType = value; }
  /// The bytes to attach (not owned: the caller keeps the stream alive until the message is
  /// filled); nullptr attaches the file FileName.
  TStream* Data() const noexcept { return FData; }
  void SetData(TStream* value) noexcept { FData = value; }
  const std::string& FileName() const noexcept { return FFileName; }
  void SetFileName(std::string_view value) { FFileName = value; }
  /// The content-type name (empty: the file name shown).
  const std::string& Name() const noexcept { return FName; }
  void SetName(std::string_view value) { FName = value; }
  /// The file name to show in place of that of FileName.
  const std::string& WantedFileName() const noexcept { return FWantedFileName; }
  void SetWantedFileName(std::string_view value) { FWantedFileName = value; }

 protected:
  std::string FContentTransfer;

 private:
  std::string FContentID;
  std::string FContentType;
  TStream* FData = nullptr;
  std::string FFileName;
  std::string FName;
  std::string FWantedFileName;
};

/// The files and streams a builder attaches.
class TPxMessageBuilderAttachments : public TCollection {
 public:
  TPxMessageBuilderAttachments() : TCollection(FactoryOf<TPxMessageBuilderAttachment>()) {}

  TPxMessageBuilderAttachment* Attachment(int index) const {
    return static_cast<TPxMessageBuilderAttachment*>(Items(index));
  }
  void SetAttachment(int index, const TPxMessageBuilderAttachment& value) {
    SetItems(index, value);
  }

  /// Makes no entry (nullptr): entries are made by the two forms below.
  TPxMessageBuilderAttachment* Add() { return nullptr; }
  /// An entry for the file: its content ID the given one, or the file's name when empty.
  TPxMessageBuilderAttachment* Add(std::string_view fileName, std::string_view contentID = {});
  /// An entry for the stream's bytes (not owned); a nullptr stream fails an assertion.
  TPxMessageBuilderAttachment* Add(TStream* data, std::string_view contentType,
                                   std::string_view contentID = {});

  /// Adds one part to the message for every entry, in order; with a parent part index of 0 or
  /// more each part gets that parent, and an image is shown inline.
  void AddToMessage(TPxMessage& message, int parentPart) const;
};

/// What the builders share: the plain text and the attachments.
class TPxCustomMessageBuilder {
 public:
  TPxCustomMessageBuilder() = default;
  virtual ~TPxCustomMessageBuilder() = default;
  TPxCustomMessageBuilder(const TPxCustomMessageBuilder&) = delete;
  TPxCustomMessageBuilder& operator=(const TPxCustomMessageBuilder&) = delete;

  TPxMessageBuilderAttachments& Attachments() noexcept { return FAttachments; }
  const TPxMessageBuilderAttachments& Attachments() const noexcept { return FAttachments; }
  void SetAttachments(const TPxMessageBuilderAttachments& value) { FAttachments.Assign(value); }
  TStrings& PlainText() noexcept { return FPlainText; }
  const TStrings& PlainText() const noexcept { return FPlainText; }
  void SetPlainText(const TStrings& value) { FPlainText.Assign(value); }
  /// Empty: "utf-8".
  const std::string& PlainTextCharSet() const noexcept { return FPlainTextCharSet; }
  void SetPlainTextCharSet(std::string_view value) { FPlainTextCharSet = value; }
  /// Empty: "quoted-printable".
  const std::string& PlainTextContentTransfer() const noexcept {
    return FPlainTextContentTransfer;
  }
  void SetPlainTextContentTransfer(std::string_view value) { FPlainTextContentTransfer = value; }

  /// Empties the texts and attachments and clears the charsets and transfer encodings.
  virtual void Clear();

  /// Replaces the message's body, parts and content headers with what the builder holds
  /// (nothing for nullptr).
  void FillMessage(TPxMessage* message);
  /// A new message filled by FillMessage.
  std::unique_ptr<TPxMessage> NewMessage();

  /// Adds a part for every attachment, at the top level.
  void AddAttachments(TPxMessage& message);

 protected:
  virtual void FillBody(TPxMessage& message) = 0;
  /// Without attachments: no content type ("text/plain"); with one part: that part's content
  /// type, charset and transfer encoding; otherwise "multipart/mixed".
  virtual void FillHeaders(TPxMessage& message);

  /// Adds a text part with the lines, of the type, with the charset and transfer encoding (or
  /// "utf-8" and "quoted-printable" when empty), under the parent part.
  static TPxText* AddTextPart(TPxMessage& message, const TStrings* lines,
                              std::string_view contentType, std::string_view charSet,
                              std::string_view contentTransfer, int parentPart);
  /// Sets the message's content type, charset and transfer encoding.
  static void SetContentHeaders(TPxMessage& message, std::string_view contentType,
                                std::string_view charSet, std::string_view contentTransfer);
  /// Sets them for a text: the charset or "utf-8", the transfer encoding or "quoted-printable".
  static void SetTextHeaders(TPxMessage& message, std::string_view contentType,
                             std::string_view charSet, std::string_view contentTransfer);
  /// The start the HTML and RTF builders share: the body alone when the plain text, or the
  /// rich text (when richAlone), is all there is; otherwise the multipart/alternative container
  /// (with attachments, its index in alternative, else -1) and the plain part, holding the
  /// viewer text when there is no plain text. True when the rich part is to be added next.
  bool BeginAlternatives(TPxMessage& message, const TStrings& rich, bool richAlone,
                         const std::string& viewerNeededMsg, int& alternative);

 private:
  TPxMessageBuilderAttachments FAttachments;
  TStringList FPlainText;
  std::string FPlainTextCharSet;
  std::string FPlainTextContentTransfer;
};

/// Plain text with attachments.
class TPxMessageBuilderPlain : public TPxCustomMessageBuilder {
 protected:
  void FillBody(TPxMessage& message) override;
  void FillHeaders(TPxMessage& message) override;
};

/// HTML with the files it shows (multipart/related), a plain alternative and attachments.
class TPxMessageBuilderHtml : public TPxCustomMessageBuilder {
 public:
  TStrings& Html() noexcept { return FHtml; }
  const TStrings& Html() const noexcept { return FHtml; }
  void SetHtml(const TStrings& value) { FHtml.Assign(value); }
  /// Empty: "utf-8".
  const std::string& HtmlCharSet() const noexcept { return FHtmlCharSet; }
  void SetHtmlCharSet(std::string_view value) { FHtmlCharSet = value; }
  /// Empty: "quoted-printable".
  const std::string& HtmlContentTransfer() const noexcept { return FHtmlContentTransfer; }
  void SetHtmlContentTransfer(std::string_view value) { FHtmlContentTransfer = value; }
  /// The files the HTML refers to (by their content IDs).
  TPxMessageBuilderAttachments& HtmlFiles() noexcept { return FHtmlFiles; }
  const TPxMessageBuilderAttachments& HtmlFiles() const noexcept { return FHtmlFiles; }
  void SetHtmlFiles(const TPxMessageBuilderAttachments& value) { FHtmlFiles.Assign(value); }
  /// The plain alternative when there is no plain text (empty: none).
  const std::string& HtmlViewerNeededMsg() const noexcept { return FHtmlViewerNeededMsg; }
  void SetHtmlViewerNeededMsg(std::string_view value) { FHtmlViewerNeededMsg = value; }

  /// Also empties Html and HtmlFiles and clears their charset and transfer encoding; the
  /// viewer text stays.
  void Clear() override;

 protected:
  void FillBody(TPxMessage& message) override;
  void FillHeaders(TPxMessage& message) override;

 private:
  TStringList FHtml;
  std::string FHtmlCharSet;
  std::string FHtmlContentTransfer;
  TPxMessageBuilderAttachments FHtmlFiles;
  std::string FHtmlViewerNeededMsg = "An HTML viewer is required to see this message";
};

/// The kind of rich text, and so its content type.
enum class TPxMessageBuilderRtfType { pxMsgBldrRtfMS, pxMsgBldrRtfEnriched, pxMsgBldrRtfRichtext };

/// RTF with a plain alternative and attachments.
class TPxMessageBuilderRtf : public TPxCustomMessageBuilder {
 public:
  TStrings& Rtf() noexcept { return FRtf; }
  const TStrings& Rtf() const noexcept { return FRtf; }
  void SetRtf(const TStrings& value) { FRtf.Assign(value); }
  TPxMessageBuilderRtfType RtfType() const noexcept { return FRtfType; }
  void SetRtfType(TPxMessageBuilderRtfType value) noexcept { FRtfType = value; }
  /// The plain alternative when there is no plain text (empty: none).
  const std::string& RtfViewerNeededMsg() const noexcept { return FRtfViewerNeededMsg; }
  void SetRtfViewerNeededMsg(std::string_view value) { FRtfViewerNeededMsg = value; }

  /// Also empties Rtf; RtfType and the viewer text stay.
  void Clear() override;

 protected:
  void FillBody(TPxMessage& message) override;
  void FillHeaders(TPxMessage& message) override;

 private:
  TStringList FRtf;
  TPxMessageBuilderRtfType FRtfType = TPxMessageBuilderRtfType::pxMsgBldrRtfMS;
  std::string FRtfViewerNeededMsg = "An RTF viewer is required to see this message";
};

}  // namespace Praxo
