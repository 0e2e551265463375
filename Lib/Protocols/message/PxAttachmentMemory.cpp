/*
 * Holds an attachment's bytes in one memory stream that serves both loading and writing. Its
 * position is shared by all users, so a load saves it, rewinds, and restores it on close.
 * FSavedPosition has room for one load at a time.
 */
#include "Protocols/message/PxAttachmentMemory.h"

#include "system/PxStream.h"

namespace Praxo {

TPxAttachmentMemory::TPxAttachmentMemory(TCollection* collection) : TPxAttachment(collection) {}

TPxAttachmentMemory* TPxAttachmentMemory::Create(TPxMessageParts& parts) {
  return parts.Add<TPxAttachmentMemory>();
}

TPxAttachmentMemory* TPxAttachmentMemory::Create(TPxMessageParts& parts, TStream& stream) {
  TPxAttachmentMemory* attachment = Create(parts);
  attachment->SetDataStream(stream);
  return attachment;
}

TPxAttachmentMemory* TPxAttachmentMemory::Create(TPxMessageParts& parts, std::string_view text) {
  TPxAttachmentMemory* attachment = Create(parts);
  attachment->SetDataString(text);
  return attachment;
}

void TPxAttachmentMemory::SetDataStream(TStream& stream) {
  FDataStream.SetSize(0);
  const std::int64_t left = stream.Size() - stream.Position();
  // A stream of size 10 at position 4 gives 6 bytes. With nothing left the copy is skipped,
  // because a count of 0 would copy the whole stream from its start.
  if (left > 0) FDataStream.CopyFrom(stream, left);
}

std::string TPxAttachmentMemory::DataString() {
  const std::int64_t position = FDataStream.Position();
  FDataStream.SetPosition(0);
  std::string text = ReadStringFromStream(FDataStream, -1, PraxoTextEncoding_Default());
  FDataStream.SetPosition(position);
  return text;
}

void TPxAttachmentMemory::SetDataString(std::string_view text) {
  FDataStream.SetSize(0);
  WriteStringToStream(FDataStream, text, PraxoTextEncoding_Default());
}

TStream* TPxAttachmentMemory::OpenLoadStream() {
  FSavedPosition = FDataStream.Position();
  FDataStream.SetPosition(0);
  return &FDataStream;
}

void TPxAttachmentMemory::CloseLoadStream() { FDataStream.SetPosition(FSavedPosition); }

TStream* TPxAttachmentMemory::PrepareTempStream() {
  FDataStream.SetSize(0);
  return &FDataStream;
}

// Writing leaves the position at the end, so it is rewound for whoever reads DataStream next.
void TPxAttachmentMemory::FinishTempStream() { FDataStream.SetPosition(0); }

}  // namespace Praxo
