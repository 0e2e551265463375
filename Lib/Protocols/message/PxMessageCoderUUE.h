// UUE and XXE "begin" blocks in a plain message body: the decoder kind that finds them and
// decodes either format into an attachment, and the UUE and XXE encoders.
#pragma once

#include <functional>
#include <memory>

#include "Protocols/coders/PxCoder3to4.h"
#include "Protocols/message/PxMessageCoder.h"

namespace Praxo {

class TPxMessageDecoderInfoUUE : public TPxMessageDecoderInfo {
 public:
  /// A decoder for a line "begin NNN name" (exactly three permission digits, any case).
  std::unique_ptr<TPxMessageDecoder> CheckForStart(TPxMessage* sender,
                                                   std::string_view line) override;
};

class TPxMessageDecoderUUE : public TPxMessageDecoder {
 public:
  using TPxMessageDecoder::TPxMessageDecoder;
  /// "UUE" or "XXE" once the data was recognised.
  const std::string& CodingType() const noexcept { return FCodingType; }
  /// Decodes the lines up to "end" (or the message end); plain body lines follow.
  std::unique_ptr<TPxMessageDecoder> ReadBody(TStream* destStream, bool& vMsgEnd) override;

 private:
  friend class TPxMessageDecoderInfoUUE;
  std::string FCodingType;
};

/// Writes "begin", the data in lines of 45 bytes, the empty line and "end".
class TPxMessageEncoderUUEBase : public TPxMessageEncoder {
 public:
  using TPxMessageEncoder::Encode;
  void Encode(TStream* src, TStream* dest) override;

 protected:
  std::function<std::unique_ptr<TPxEncoder3to4>()> FEncoderClass;
};

class TPxMessageEncoderUUE : public TPxMessageEncoderUUEBase {
 public:
  TPxMessageEncoderUUE();
};

class TPxMessageEncoderXXE : public TPxMessageEncoderUUEBase {
 public:
  TPxMessageEncoderXXE();
};

class TPxMessageEncoderInfoUUE : public TPxMessageEncoderInfo {
 public:
  TPxMessageEncoderInfoUUE();
};

class TPxMessageEncoderInfoXXE : public TPxMessageEncoderInfo {
 public:
  TPxMessageEncoderInfoXXE();
};

/// Quoted-printable from the source's position to its end.
class TPxMessageEncoderQuotedPrintable : public TPxMessageEncoder {
 public:
  using TPxMessageEncoder::Encode;
  void Encode(TStream* src, TStream* dest) override;
};

/// BinHex 4.0 of the source's position to its end, as the data fork of a file named Filename
/// (which must not be empty).
class TPxMessageEncoderBinHex4 : public TPxMessageEncoder {
 public:
  using TPxMessageEncoder::Encode;
  void Encode(TStream* src, TStream* dest) override;
};

class TPxMessageEncoderInfoQuotedPrintable : public TPxMessageEncoderInfo {
 public:
  TPxMessageEncoderInfoQuotedPrintable();
};

class TPxMessageEncoderInfoBinHex4 : public TPxMessageEncoderInfo {
 public:
  TPxMessageEncoderInfoBinHex4();
};

}  // namespace Praxo
