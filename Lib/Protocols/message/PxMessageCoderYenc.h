// yEnc attachments in news and mail bodies: bytes shifted by 42 with the few values that break a
// text line escaped, between "=ybegin" and "=yend" lines that carry the size and a CRC-32.
#pragma once

#include <cstdint>
#include <memory>

#include "Protocols/message/PxMessageCoder.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxMessageYencException, EPxMessageException);
PX_DECLARE_EXCEPTION(EPxMessageYencInvalidSizeException, EPxMessageYencException);
PX_DECLARE_EXCEPTION(EPxMessageYencInvalidCRCException, EPxMessageYencException);
PX_DECLARE_EXCEPTION(EPxMessageYencCorruptionException, EPxMessageYencException);

class TPxMessageDecoderInfoYenc : public TPxMessageDecoderInfo {
 public:
  /// A decoder for a line beginning "=ybegin " (any case), with its size, line and part.
  std::unique_ptr<TPxMessageDecoder> CheckForStart(TPxMessage* sender,
                                                   std::string_view line) override;
};

class TPxMessageDecoderYenc : public TPxMessageDecoder {
 public:
  using TPxMessageDecoder::TPxMessageDecoder;
  std::int64_t Part() const noexcept { return FPart; }
  std::int64_t Line() const noexcept { return FLine; }
  std::int64_t Size() const noexcept { return FSize; }
  /// Decodes up to the "=yend" line and checks the size and CRC-32 (the part's, after a
  /// "=ypart" line). Plain body lines follow.
  std::unique_ptr<TPxMessageDecoder> ReadBody(TStream* destStream, bool& vMsgEnd) override;

 private:
  friend class TPxMessageDecoderInfoYenc;
  std::int64_t FPart = 0;
  std::int64_t FLine = 0;
  std::int64_t FSize = 0;
};

/// Writes the header line with Filename, data lines of 128 characters or a little more, and the
/// trailer with the size and CRC-32.
class TPxMessageEncoderYenc : public TPxMessageEncoder {
 public:
  using TPxMessageEncoder::Encode;
  void Encode(TStream* src, TStream* dest) override;
};

class TPxMessageEncoderInfoYenc : public TPxMessageEncoderInfo {
 public:
  TPxMessageEncoderInfoYenc();
};

namespace PxMessageCoderYenc {

/// The value of a "key=value" parameter of a "=y" line: the key must begin the line or follow a
/// blank (ignoring case), the value runs to the next blank. Empty when absent.
std::string YencParam(std::string_view line, std::string_view key);

}  // namespace PxMessageCoderYenc

}  // namespace Praxo
