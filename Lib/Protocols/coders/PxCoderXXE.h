// The xxencode line coders.
#pragma once

#include <string_view>

#include "Protocols/coders/PxCoder00E.h"

namespace Praxo {

namespace PxCoderXXE {

// A character's position is its value: '+' 0, '-' 1, digits 2 to 11, capitals 12 to 37, small
// letters 38 to 63.
inline constexpr std::string_view GXXECodeTable =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

const TPxDecodeTable& GXXEDecodeTable();

}  // namespace PxCoderXXE

class TPxEncoderXXE : public TPxEncoderOf<TPxEncoderXXE, TPxEncoder00E> {
 public:
  TPxEncoderXXE();
};

class TPxDecoderXXE : public TPxDecoderOf<TPxDecoderXXE, TPxDecoder00E> {
 public:
  TPxDecoderXXE();
};

}  // namespace Praxo
