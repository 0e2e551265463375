// The line format shared by uuencode and xxencode: a count character, then the three-to-four
// text of that many bytes. The alphabet comes from the concrete coder.
#pragma once

#include "Protocols/coders/PxCoder3to4.h"
#include "system/PxException.h"

namespace Praxo {

/// Raised for a line whose count character is not in the alphabet.
PX_DECLARE_EXCEPTION(EPxInvalidLineCount, EPxException);

/// Writes lines of at most 63 bytes each (count character and coded text), joined by CR LF, with
/// no line break after the last; callers that want classic 45-byte lines encode 45 at a time.
class TPxEncoder00E : public TPxEncoder3to4 {
 public:
  TPxEncoder00E() = default;

 protected:
  void EncodeImpl(TStream* srcStream, TStream* destStream, std::int64_t bytes) override;
};

/// Decodes one line without its line break; trailing blanks that were stripped are restored.
class TPxDecoder00E : public TPxDecoder4to3 {
 public:
  TPxDecoder00E() = default;

 protected:
  void DecodeImpl(TStream* srcStream, std::int64_t bytes) override;
};

}  // namespace Praxo
