/*
 * Sets up the xxencode coders with their alphabet and a decode table built once, on first use.
 */
#include "Protocols/coders/PxCoderXXE.h"

namespace Praxo {

const TPxDecodeTable& PxCoderXXE::GXXEDecodeTable() {
  static const TPxDecodeTable table = [] {
    TPxDecodeTable t;
    TPxDecoder4to3::ConstructDecodeTable(GXXECodeTable, t);
    return t;
  }();
  return table;
}

TPxEncoderXXE::TPxEncoderXXE() {
  SetCodingTable(PxCoderXXE::GXXECodeTable);
  // The fill is '+', the character that stands for 0.
  FFillChar = PxCoderXXE::GXXECodeTable[0];
}

TPxDecoderXXE::TPxDecoderXXE() {
  SetCodingTable(PxCoderXXE::GXXECodeTable, PxCoderXXE::GXXEDecodeTable());
  FFillChar = PxCoderXXE::GXXECodeTable[0];
}

}  // namespace Praxo
