/*
 * Sets up the four-to-three coders for Base64 with '=' as the fill character. Both decoders read
 * in pieces and give DecodeSkipping a small buffer for the unfinished group, so a line break or a
 * piece border may fall inside a group. They differ in what happens to a group still open when
 * Decode returns: one drops it, the other keeps it in FLeftFromLastTime for the next Decode or for
 * DecodeEnd.
 */
#include "Protocols/PxCoderMIME.h"

#include <vector>

namespace Praxo {

namespace {

// Coded characters read per piece: keeps the buffers in the cache.
constexpr std::size_t kDecodePiece = 4 * 16384;

}  // namespace

const TPxDecodeTable& PxCoderMIME::GBase64DecodeTable() {
  static const TPxDecodeTable table = [] {
    TPxDecodeTable t;
    TPxDecoder4to3::ConstructDecodeTable(GBase64CodeTable, t);
    return t;
  }();
  return table;
}

TPxEncoderMIME::TPxEncoderMIME() {
  SetCodingTable(PxCoderMIME::GBase64CodeTable);
  FFillChar = '=';
}

TPxDecoderMIME::TPxDecoderMIME() {
  SetCodingTable(PxCoderMIME::GBase64CodeTable, PxCoderMIME::GBase64DecodeTable());
  FFillChar = '=';
}

void TPxDecoderMIME::Decode(TStream* srcStream, std::int64_t bytes) {
  const std::size_t piece = PxCoder::PieceSize(srcStream, bytes, kDecodePiece);
  PxCoder::TByteSource source(srcStream, bytes);
  std::vector<std::uint8_t> in(piece);
  // The extra three bytes are for a group completed by values held from the piece before.
  std::vector<std::uint8_t> out(piece / 4 * 3 + 3);
  std::uint8_t pending[4];
  int pendingCount = 0;
  for (;;) {
    const std::size_t n = source.Read(in.data(), in.size());
    if (n == 0) break;
    const std::size_t written = DecodeSkipping(in.data(), n, out.data(), pending, pendingCount);
    if (FStream) PxCoder::WriteBytes(FStream, out.data(), written);
    if (n < in.size()) break;
  }
  // A trailing group of fewer than four characters is ignored.
}

void TPxDecoderMIMELineByLine::DecodeBegin(TStream* destStream) {
  TPxDecoderMIME::DecodeBegin(destStream);
  // Values left from an earlier run would otherwise join the first group of this one.
  FLeftFromLastTime.clear();
}

void TPxDecoderMIMELineByLine::Decode(TStream* srcStream, std::int64_t bytes) {
  const std::size_t piece = PxCoder::PieceSize(srcStream, bytes, kDecodePiece);
  PxCoder::TByteSource source(srcStream, bytes);
  std::vector<std::uint8_t> in(piece);
  std::vector<std::uint8_t> out(piece / 4 * 3 + 3);
  std::uint8_t pending[4];
  // At most three, as DecodeSkipping empties the buffer at four. These are decoded values, not
  // characters.
  int pendingCount = static_cast<int>(FLeftFromLastTime.size());
  for (int k = 0; k < pendingCount; ++k) pending[k] = FLeftFromLastTime[k];
  for (;;) {
    const std::size_t n = source.Read(in.data(), in.size());
    if (n == 0) break;
    const std::size_t written = DecodeSkipping(in.data(), n, out.data(), pending, pendingCount);
    if (FStream) PxCoder::WriteBytes(FStream, out.data(), written);
    if (n < in.size()) break;
  }
  FLeftFromLastTime.assign(pending, pending + pendingCount);
}

void TPxDecoderMIMELineByLine::DecodeEnd() {
  // What is held back is decoded as if padded: two values give one byte, three give two.
  const TPxBytes left = std::move(FLeftFromLastTime);
  FLeftFromLastTime.clear();
  if (left.size() >= 2 && FStream) {
    std::uint8_t out[2];
    std::size_t n = 0;
    // Held values 19 and 16 give 19 * 4 + 1 = 77; a single held value is too short for a byte.
    out[n++] = static_cast<std::uint8_t>((left[0] << 2) | (left[1] >> 4));
    if (left.size() == 3) out[n++] = static_cast<std::uint8_t>((left[1] << 4) | (left[2] >> 2));
    try {
      PxCoder::WriteBytes(FStream, out, n);
    } catch (...) {
      // The inherited end step runs even when the write fails.
      TPxDecoderMIME::DecodeEnd();
      throw;
    }
  }
  TPxDecoderMIME::DecodeEnd();
}

}  // namespace Praxo
