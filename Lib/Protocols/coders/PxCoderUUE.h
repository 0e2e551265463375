// The uuencode line coders.
#pragma once

#include <string_view>

#include "Protocols/coders/PxCoder00E.h"

namespace Praxo {

namespace PxCoderUUE {

/// The backquote for 0, then '!' to '_' for 1 to 63.
inline constexpr std::string_view GUUECodeTable =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

/// The decode table of the alphabet; the blank decodes as 0 like the backquote.
const TPxDecodeTable& GUUEDecodeTable();

}  // namespace PxCoderUUE

class TPxEncoderUUE : public TPxEncoderOf<TPxEncoderUUE, TPxEncoder00E> {
 public:
  TPxEncoderUUE();
};

class TPxDecoderUUE : public TPxDecoderOf<TPxDecoderUUE, TPxDecoder00E> {
 public:
  TPxDecoderUUE();
};

}  // namespace Praxo
