// An attachment whose bytes live in memory.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/message/PxAttachment.h"

namespace Praxo {

class TPxAttachmentMemory : public TPxAttachment {
 public:
  explicit TPxAttachmentMemory(TCollection* collection);
  /// A new, empty attachment of the collection.
  static TPxAttachmentMemory* Create(TPxMessageParts& parts);
  /// One holding the stream's bytes from its position to its end.
  static TPxAttachmentMemory* Create(TPxMessageParts& parts, TStream& stream);
  /// One holding the text in the library's default text encoding.
  static TPxAttachmentMemory* Create(TPxMessageParts& parts, std::string_view text);

  TMemoryStream& DataStream() noexcept { return FDataStream; }
  /// The data becomes the stream's bytes from its position to its end.
  void SetDataStream(TStream& stream);
  /// The data as text in the library's default text encoding (the position is kept).
  std::string DataString();
  void SetDataString(std::string_view text);

  TStream* OpenLoadStream() override;
  void CloseLoadStream() override;
  TStream* PrepareTempStream() override;
  void FinishTempStream() override;

 private:
  TMemoryStream FDataStream;
  std::int64_t FSavedPosition = 0;
};

}  // namespace Praxo
