/*
 * Decodes base64 in pieces of bounded size and gives the coders their alphabet and "=" as fill
 * character. Both decoders run through DecodePieces, which hands each piece to a callback built on
 * DecodeSkipping. TPxDecoderMIME holds the unfinished group in local variables, so it lasts for
 * one DecodeImpl call. TPxDecoderMIMELineByLine holds it in FLeftFromLastTime across calls, from
 * DecodeBegin, which empties it, to DecodeEnd, which turns the rest into bytes.
 */
#include "Protocols/coders/PxCoderMIME.h"

#include <vector>

namespace Praxo {

namespace {

// Coded characters read per piece: keeps the buffers in the cache.
constexpr std::size_t DecodePiece = 4 * 16384;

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

namespace {

// Feeds the bytes to take to the skipping base64 decoder piece by piece, carrying an unfinished
// group from one piece to the next, and writes what it gives.
template <class TDecodePiece>
void DecodePieces(TStream* srcStream, std::int64_t bytes, TStream* dest, TDecodePiece decode) {
  PxCoder::TByteSource source(srcStream, bytes);
  std::size_t inPlace = 0;
  // Source bytes that already lie in memory are decoded where they are, without the copy into a
  // read buffer that the loop further down makes.
  if (const std::uint8_t* p = source.TakeInPlace(inPlace)) {
    PxCoder::ReserveOutput(dest, inPlace / 4 * 3 + 3);
    // Three bytes for four characters, with 8 to spare for a group completed by carried
    // characters: a full piece of 65536 characters yields 49152 bytes and gets room for 49160.
    std::vector<std::uint8_t> out(std::min(inPlace, DecodePiece) / 4 * 3 + 8);
    for (std::size_t at = 0; at < inPlace; at += DecodePiece) {
      const std::size_t n = std::min(DecodePiece, inPlace - at);
      const std::size_t written = decode(p + at, n, out.data(), out.size());
      if (dest) PxCoder::WriteBytes(dest, out.data(), written);
    }
    return;
  }
  const std::size_t piece = PxCoder::PieceSize(srcStream, bytes, DecodePiece);
  std::vector<std::uint8_t> in(piece);
  std::vector<std::uint8_t> out(piece / 4 * 3 + 8);
  for (;;) {
    const std::size_t n = source.Read(in.data(), in.size());
    if (n == 0) break;
    const std::size_t written = decode(in.data(), n, out.data(), out.size());
    if (dest) PxCoder::WriteBytes(dest, out.data(), written);
    // A short read is taken as the end of the source.
    if (n < in.size()) break;
  }
}

}  // namespace

void TPxDecoderMIME::DecodeImpl(TStream* srcStream, std::int64_t bytes) {
  std::uint8_t pending[4];
  int pendingCount = 0;
  DecodePieces(srcStream, bytes, FStream,
               [&](const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) {
                 return DecodeSkipping(in, n, out, room, pending, pendingCount);
               });
  // A trailing group of fewer than four characters is ignored.
}

void TPxDecoderMIMELineByLine::DecodeBegin(TStream* destStream) {
  TPxDecoderMIME::DecodeBegin(destStream);
  FLeftFromLastTime.clear();
}

void TPxDecoderMIMELineByLine::DecodeImpl(TStream* srcStream, std::int64_t bytes) {
  DecodePieces(srcStream, bytes, FStream,
               [&](const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) {
                 return DecodeBlock(in, n, out, room);
               });
}

std::size_t TPxDecoderMIMELineByLine::DecodeBlock(const std::uint8_t* in, std::size_t size,
                                                  std::uint8_t* out, std::size_t room) {
  std::uint8_t pending[4];
  int pendingCount = static_cast<int>(FLeftFromLastTime.size());
  for (int k = 0; k < pendingCount; ++k) pending[k] = FLeftFromLastTime[k];
  const std::size_t written = DecodeSkipping(in, size, out, room, pending, pendingCount);
  FLeftFromLastTime.assign(pending, pending + pendingCount);
  return written;
}

void TPxDecoderMIMELineByLine::DecodeEnd() {
  // What is held back is decoded as if padded: two values give one byte, three give two.
  const TPxBytes left = std::move(FLeftFromLastTime);
  FLeftFromLastTime.clear();
  if (left.size() >= 2 && FStream) {
    std::uint8_t out[2];
    std::size_t n = 0;
    // Each value holds six bits: "TWE" leaves 19, 22 and 4, which give 77 and 97, the text "Ma";
    // the casts cut off the bits above the eighth. A single value is too short for a byte and is
    // dropped.
    out[n++] = static_cast<std::uint8_t>((left[0] << 2) | (left[1] >> 4));
    if (left.size() == 3) out[n++] = static_cast<std::uint8_t>((left[1] << 4) | (left[2] >> 2));
    try {
      PxCoder::WriteBytes(FStream, out, n);
    } catch (...) {
      // The base class has to end its decoding even when the write fails.
      TPxDecoderMIME::DecodeEnd();
      throw;
    }
  }
  TPxDecoderMIME::DecodeEnd();
}

}  // namespace Praxo
