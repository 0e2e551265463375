// The base64 coders of RFC 2045.
#pragma once

#include <string_view>

#include "Protocols/coders/PxCoder3to4.h"

namespace Praxo {

namespace PxCoderMIME {

inline constexpr std::string_view GBase64CodeTable =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// The decode table of the base64 alphabet.
const TPxDecodeTable& GBase64DecodeTable();

}  // namespace PxCoderMIME

/// Base64 without line breaks (callers that want 76-character lines feed 57 bytes at a time).
class TPxEncoderMIME : public TPxEncoderOf<TPxEncoderMIME, TPxEncoder3to4> {
 public:
  TPxEncoderMIME();
};

/// Base64 of one run of text: characters outside the alphabet (line breaks, blanks) are skipped,
/// "=" ends a group, a trailing group of fewer than four characters is ignored.
class TPxDecoderMIME : public TPxDecoderOf<TPxDecoderMIME, TPxDecoder4to3> {
 public:
  TPxDecoderMIME();

 protected:
  void DecodeImpl(TStream* srcStream, std::int64_t bytes) override;
};

/// Base64 fed piece by piece (a body line by line): the characters that do not yet complete a
/// group of four are kept for the next piece; DecodeEnd decodes what is left.
class TPxDecoderMIMELineByLine : public TPxDecoderOf<TPxDecoderMIMELineByLine, TPxDecoderMIME> {
 public:
  TPxDecoderMIMELineByLine() = default;
  void DecodeBegin(TStream* destStream) override;
  void DecodeEnd() override;
  /// Decodes size characters as Decode does, but into out instead of the destination (room
  /// bytes, at least 3 * (size / 4) + 8), keeping an unfinished group for the next piece or
  /// DecodeEnd: for callers that gather the bytes themselves. Returns the bytes written.
  std::size_t DecodeBlock(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                          std::size_t room);

 protected:
  void DecodeImpl(TStream* srcStream, std::int64_t bytes) override;
  /// The values of the zero to three characters of an unfinished group.
  TPxBytes FLeftFromLastTime;
};

}  // namespace Praxo
