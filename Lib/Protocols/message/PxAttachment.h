// An attachment part: bytes that are read from a load stream when the message is written and put
// into a temporary stream when it is read.
#pragma once

#include <string_view>

#include "Protocols/message/PxMessageParts.h"
#include "rtl/PxStreams.h"

namespace Praxo {

class TPxAttachment : public TPxMessagePart {
 public:
  TPxMessagePartType PartType() const override { return TPxMessagePartType::mptAttachment; }

  /// Where the data is read from; CloseLoadStream ends the use.
  virtual TStream* OpenLoadStream() = 0;
  virtual void CloseLoadStream() = 0;
  /// Where decoded data is written; FinishTempStream ends the writing.
  virtual TStream* PrepareTempStream() = 0;
  virtual void FinishTempStream() = 0;

  /// The file's bytes become the data.
  virtual void LoadFromFile(std::string_view fileName);
  /// The whole stream (from its start) becomes the data.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToFile(std::string_view fileName);
  /// The whole data is written to the stream.
  virtual void SaveToStream(TStream& stream);

 protected:
  explicit TPxAttachment(TCollection* collection) : TPxMessagePart(collection) {}
};

}  // namespace Praxo
