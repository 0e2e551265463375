// An IO handler over streams: reads come from a receive stream and writes go to a send stream
// (stored messages, tests, pipes).
#pragma once

#include "core/PxIOHandler.h"

namespace Praxo {

class TStream;

class TPxIOHandlerStream : public TPxIOHandler {
 public:
  /// Either stream may be null. With freeStreams the handler deletes them when it goes.
  explicit TPxIOHandlerStream(TStream* receiveStream = nullptr, TStream* sendStream = nullptr,
                              bool freeStreams = false);
  ~TPxIOHandlerStream() override;

  TStream* ReceiveStream() const { return FReceiveStream; }
  void SetReceiveStream(TStream* value) { FReceiveStream = value; }
  TStream* SendStream() const { return FSendStream; }
  void SetSendStream(TStream* value) { FSendStream = value; }
  bool FreeStreams() const { return FFreeStreams; }
  void SetFreeStreams(bool value) { FFreeStreams = value; }

  /// The next bytes of the receive stream; 0 at its end.
  long ReadDataFromSource(std::span<std::uint8_t> buffer) override;
  /// Writes to the send stream (raising EPxException when none is assigned).
  long WriteDataToTarget(const TPxBytes& buffer, std::size_t offset, std::size_t length) override;

 protected:
  /// True while a receive stream is assigned (a read at its end reports the close).
  bool ReadableImpl(int ms) override;
  bool SourceIsClosed() override { return !FOpened || !FReceiveStream; }

 private:
  TStream* FReceiveStream;
  TStream* FSendStream;
  bool FFreeStreams;
};

}  // namespace Praxo
