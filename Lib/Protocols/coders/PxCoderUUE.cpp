/*
 * Sets up the uuencode coders: alphabet, decode table and the character for 0 as fill.
 */
#include "Protocols/coders/PxCoderUUE.h"

namespace Praxo {

const TPxDecodeTable& PxCoderUUE::GUUEDecodeTable() {
  static const TPxDecodeTable table = [] {
    TPxDecodeTable t;
    TPxDecoder4to3::ConstructDecodeTable(GUUECodeTable, t);
    // Has to follow ConstructDecodeTable, because it copies the entry made there.
    t[' '] = t['`'];
    return t;
  }();
  return table;
}

TPxEncoderUUE::TPxEncoderUUE() {
  SetCodingTable(PxCoderUUE::GUUECodeTable);
  FFillChar = PxCoderUUE::GUUECodeTable[0];
}

TPxDecoderUUE::TPxDecoderUUE() {
  SetCodingTable(PxCoderUUE::GUUECodeTable, PxCoderUUE::GUUEDecodeTable());
  FFillChar = PxCoderUUE::GUUECodeTable[0];
}

}  // namespace Praxo
