/*
 * Moves an attachment's bytes between a caller's file or stream and the stream a subclass
 * supplies, and hands that stream back whether the copy succeeds or throws.
 */
#include "Protocols/message/PxAttachment.h"

#include "system/PxStream.h"

namespace Praxo {

void TPxAttachment::LoadFromFile(std::string_view fileName) {
  TPxReadFileExclusiveStream file(fileName);
  LoadFromStream(file);
}

void TPxAttachment::LoadFromStream(TStream& stream) {
  TStream* temp = PrepareTempStream();
  try {
    temp->CopyFrom(stream, 0);
  } catch (...) {
    // If FinishTempStream itself throws here, its exception replaces the one from the copy.
    FinishTempStream();
    throw;
  }
  FinishTempStream();
}

void TPxAttachment::SaveToFile(std::string_view fileName) {
  TPxFileCreateStream file(fileName);
  SaveToStream(file);
}

void TPxAttachment::SaveToStream(TStream& stream) {
  TStream* load = OpenLoadStream();
  try {
    stream.CopyFrom(*load, 0);
  } catch (...) {
    CloseLoadStream();
    throw;
  }
  CloseLoadStream();
}

}  // namespace Praxo
