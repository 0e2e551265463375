// The quoted-printable coders of RFC 2045.
#pragma once

#include "Protocols/coders/PxCoder.h"

namespace Praxo {

/// Encodes the bytes to take as lines of 8-bit text (LF or CR LF ends a line): every output line
/// ends in CR LF, soft line breaks keep lines at most 73 characters long, a leading "." becomes
/// "=2E" and a blank or tab at the end of a line is encoded.
class TPxEncoderQuotedPrintable : public TPxEncoderOf<TPxEncoderQuotedPrintable, TPxEncoder> {
 public:
  TPxEncoderQuotedPrintable() = default;

 protected:
  void EncodeImpl(TStream* srcStream, TStream* destStream, std::int64_t bytes) override;
};

/// Decodes quoted-printable text (usually one line with its line break): "=XX" escapes, soft line
/// breaks, blanks and tabs before the final line break dropped.
class TPxDecoderQuotedPrintable : public TPxDecoderOf<TPxDecoderQuotedPrintable, TPxDecoder> {
 public:
  TPxDecoderQuotedPrintable() = default;

 protected:
  void DecodeImpl(TStream* srcStream, std::int64_t bytes) override;
};

}  // namespace Praxo
