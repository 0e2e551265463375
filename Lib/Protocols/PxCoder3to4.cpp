/*
 * Converts three bytes to four characters and back, with the alphabet and fill character held by
 * the object. Encoding reads the source in pieces and sends each one through EncodeBlock. Decoding
 * has two routines: DecodeGroups takes groups exactly as they stand, while DecodeSkipping passes
 * over foreign characters and carries an unfinished group from call to call. Lookup tables for
 * long input are built on first need, and setting a new coding table discards them.
 */
#include "Protocols/PxCoder3to4.h"

#include <bit>
#include <cstring>
#include <vector>

namespace Praxo {

namespace {

// Input bytes per piece of the streaming encoder (a multiple of three): keeps the working
// buffers in the cache.
constexpr std::size_t kEncodePiece = 3 * 16384;

// Long inputs go through the 12-bit pair table; short ones are not worth building it.
constexpr std::size_t kPairTableThreshold = 768;
constexpr std::size_t kFastTableThreshold = 256;

// Bit 24 lies above the 24 bits a group can fill, so the mark survives OR-ing with the other three
// entries.
constexpr std::uint32_t kInvalid = 0x01000000u;

// The memcpy allows any alignment of p; the swap puts the first byte on top on a little-endian
// machine.
inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

}  // namespace

// ---- TPxEncoder3to4 ----------------------------------------------------------------------------

void TPxEncoder3to4::SetCodingTable(std::string_view alphabet) {
  FCodingTable.assign(alphabet.begin(), alphabet.end());
  // Holds characters of the old alphabet; the next long block builds it again.
  FPairTable.reset();
}

// Maps a 12-bit value to its two characters in memory order: 65 is 1 * 64 + 1 and gives t[1]
// twice.
void TPxEncoder3to4::BuildPairTable() {
  FPairTable = std::make_unique<std::uint16_t[]>(4096);
  const std::uint8_t* t = FCodingTable.data();
  for (unsigned v = 0; v < 4096; ++v) {
    const std::uint8_t pair[2] = {t[v >> 6], t[v & 63]};
    std::memcpy(&FPairTable[v], pair, 2);
  }
}

// Returns the number of characters written, a multiple of four: 5 bytes give 8. A short last group
// is padded at once, so a caller that splits its input must cut it at multiples of three.
std::size_t TPxEncoder3to4::EncodeBlock(const std::uint8_t* in, std::size_t size,
                                        std::uint8_t* out) {
  PX_ASSERT(FCodingTable.size() >= 64);
  const std::uint8_t* t = FCodingTable.data();
  std::uint8_t* o = out;
  std::size_t i = 0;
  if (std::endian::native == std::endian::little && size >= kPairTableThreshold) {
    if (!FPairTable) BuildPairTable();
    const std::uint16_t* pt = FPairTable.get();
    // Six input bytes (read as eight) give eight characters.
    for (; i + 8 <= size; i += 6, o += 8) {
      // Eight bytes are loaded but only the upper 48 bits are used, hence the bound of i + 8; the
      // two to seven bytes left over go to the loops below.
      const std::uint64_t x = LoadBigEndian64(in + i) >> 16;
      // The first pair takes the lowest 16 bits because a little-endian store writes those first.
      const std::uint64_t w =
          std::uint64_t(pt[(x >> 36) & 0xFFF]) | (std::uint64_t(pt[(x >> 24) & 0xFFF]) << 16) |
          (std::uint64_t(pt[(x >> 12) & 0xFFF]) << 32) | (std::uint64_t(pt[x & 0xFFF]) << 48);
      std::memcpy(o, &w, 8);
    }
  }
  for (; i + 3 <= size; i += 3, o += 4) {
    const std::uint32_t v =
        (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    o[0] = t[v >> 18];
    o[1] = t[(v >> 12) & 63];
    o[2] = t[(v >> 6) & 63];
    o[3] = t[v & 63];
  }
  const std::size_t rest = size - i;
  if (rest > 0) {
    const std::uint8_t b1 = in[i];
    const std::uint8_t b2 = rest > 1 ? in[i + 1] : 0;
    // A single byte 0x4D gives indexes 19 and 16, then two fill characters.
    o[0] = t[b1 >> 2];
    o[1] = t[((b1 << 4) & 63) | (b2 >> 4)];
    o[2] = rest > 1 ? t[(b2 << 2) & 63] : static_cast<std::uint8_t>(FFillChar);
    o[3] = static_cast<std::uint8_t>(FFillChar);
    o += 4;
  }
  return static_cast<std::size_t>(o - out);
}

void TPxEncoder3to4::Encode(TStream* srcStream, TStream* destStream, std::int64_t bytes) {
  PX_ASSERT(!FCodingTable.empty());
  // Pieces are a multiple of three bytes so that only the last group can be short.
  std::size_t piece = PxCoder::PieceSize(srcStream, bytes, kEncodePiece);
  piece = (piece + 2) / 3 * 3;
  PxCoder::TByteSource source(srcStream, bytes);
  std::vector<std::uint8_t> in(piece);
  std::vector<std::uint8_t> out(piece / 3 * 4);
  for (;;) {
    const std::size_t n = source.Read(in.data(), in.size());
    if (n == 0) break;
    const std::size_t written = EncodeBlock(in.data(), n, out.data());
    PxCoder::WriteBytes(destStream, out.data(), written);
    // A short read counts as the end of the source.
    if (n < in.size()) break;
  }
}

// ---- TPxDecoder4to3 ----------------------------------------------------------------------------

void TPxDecoder4to3::ConstructDecodeTable(std::string_view codingTable,
                                          TPxDecodeTable& decodeArray) {
  decodeArray.fill(255);
  for (std::size_t i = 0; i < codingTable.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(codingTable[i]);
    // Bytes 0 and 128 to 255 stay at 255, outside the alphabet; a character listed twice keeps its
    // last position.
    if (c >= 1 && c <= 127) decodeArray[c] = static_cast<std::uint8_t>(i);
  }
}

void TPxDecoder4to3::SetCodingTable(std::string_view alphabet, const TPxDecodeTable& decodeTable) {
  FCodingTable.assign(alphabet.begin(), alphabet.end());
  FDecodeTable = decodeTable;
  FFastTable.reset();
}

// Fills four sub-tables, one per position in a group, with values already shifted so that OR-ing
// four lookups gives the 24-bit group: value 19 is stored as 19 << 18 for position 0 and as 19 for
// position 3. FFastSkips records which variant is present, since the two decoding routines need
// different entries for foreign characters.
void TPxDecoder4to3::BuildFastTable(bool skipping) {
  FFastTable = std::make_unique<std::uint32_t[]>(4 * 256);
  FFastSkips = skipping;
  for (unsigned c = 0; c < 256; ++c) {
    const std::uint8_t v = FDecodeTable[c];
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned shift = 18 - 6 * k;
      std::uint32_t entry;
      if (v < 64)
        entry = std::uint32_t(v) << shift;
      else
        entry = skipping ? kInvalid : (63u << shift);
      FFastTable[k * 256 + c] = entry;
    }
  }
}

// Up to three characters after the last whole group are ignored. A character outside the alphabet
// counts as 63, so each group first yields three bytes and padding is taken off the count
// afterwards; out needs room for the full three.
std::size_t TPxDecoder4to3::DecodeGroups(const std::uint8_t* in, std::size_t size,
                                         std::uint8_t* out, bool ignoreFill) {
  const std::size_t groups = size / 4;
  std::uint8_t* o = out;
  if (groups * 4 >= kFastTableThreshold) {
    if (!FFastTable || FFastSkips) BuildFastTable(false);
    const std::uint32_t* t0 = FFastTable.get();
    const std::uint32_t* t1 = t0 + 256;
    const std::uint32_t* t2 = t0 + 512;
    const std::uint32_t* t3 = t0 + 768;
    for (std::size_t g = 0; g < groups; ++g, in += 4, o += 3) {
      const std::uint32_t x = t0[in[0]] | t1[in[1]] | t2[in[2]] | t3[in[3]];
      o[0] = static_cast<std::uint8_t>(x >> 16);
      o[1] = static_cast<std::uint8_t>(x >> 8);
      o[2] = static_cast<std::uint8_t>(x);
    }
  } else {
    auto value = [this](std::uint8_t c) -> std::uint32_t {
      const std::uint8_t v = FDecodeTable[c];
      return v < 64 ? v : 63;
    };
    for (std::size_t g = 0; g < groups; ++g, in += 4, o += 3) {
      const std::uint32_t x =
          (value(in[0]) << 18) | (value(in[1]) << 12) | (value(in[2]) << 6) | value(in[3]);
      o[0] = static_cast<std::uint8_t>(x >> 16);
      o[1] = static_cast<std::uint8_t>(x >> 8);
      o[2] = static_cast<std::uint8_t>(x);
    }
  }
  std::size_t written = static_cast<std::size_t>(o - out);
  if (!ignoreFill && groups > 0) {
    const auto fill = static_cast<std::uint8_t>(FFillChar);
    // in now points past the last group, so these are its final characters; two fills leave one
    // byte, one fill leaves two.
    if (in[-1] == fill) {
      written -= (in[-2] == fill) ? 2 : 1;
    }
  }
  return written;
}

// pending and pendingCount belong to the caller and carry 0 to 3 values between calls, so a group
// may straddle two inputs. With 3 held, 5 more characters give 6 bytes, so out needs three bytes
// beyond size / 4 * 3.
std::size_t TPxDecoder4to3::DecodeSkipping(const std::uint8_t* in, std::size_t size,
                                           std::uint8_t* out, std::uint8_t* pending,
                                           int& pendingCount) {
  if (!FFastTable || !FFastSkips) BuildFastTable(true);
  const std::uint32_t* t0 = FFastTable.get();
  const std::uint32_t* t1 = t0 + 256;
  const std::uint32_t* t2 = t0 + 512;
  const std::uint32_t* t3 = t0 + 768;
  const auto fill = static_cast<std::uint8_t>(FFillChar);
  std::uint8_t* o = out;
  std::size_t i = 0;
  while (i < size) {
    if (pendingCount == 0) {
      // Whole groups of alphabet characters: the common case.
      for (; i + 4 <= size; i += 4, o += 3) {
        const std::uint32_t x = t0[in[i]] | t1[in[i + 1]] | t2[in[i + 2]] | t3[in[i + 3]];
        // Padding or a foreign character is in this group; the code below takes it one character
        // at a time from the same i.
        if (x & 0xFF000000u) break;
        o[0] = static_cast<std::uint8_t>(x >> 16);
        o[1] = static_cast<std::uint8_t>(x >> 8);
        o[2] = static_cast<std::uint8_t>(x);
      }
      // The fast loop may have used up the input, and the read below would then go past its end.
      if (i >= size) break;
    }
    const std::uint8_t c = in[i++];
    const std::uint8_t v = FDecodeTable[c];
    if (v < 64) {
      pending[pendingCount++] = v;
      if (pendingCount == 4) {
        const std::uint32_t x = (std::uint32_t(pending[0]) << 18) |
                                (std::uint32_t(pending[1]) << 12) |
                                (std::uint32_t(pending[2]) << 6) | pending[3];
        o[0] = static_cast<std::uint8_t>(x >> 16);
        o[1] = static_cast<std::uint8_t>(x >> 8);
        o[2] = static_cast<std::uint8_t>(x);
        o += 3;
        pendingCount = 0;
      }
    } else if (c == fill && fill != 0) {
      // Padding ends the group: two values carry one byte, three carry two.
      if (pendingCount >= 2) {
        *o++ = static_cast<std::uint8_t>((pending[0] << 2) | (pending[1] >> 4));
        if (pendingCount == 3)
          *o++ = static_cast<std::uint8_t>((pending[1] << 4) | (pending[2] >> 2));
      }
      // A single held value has only six bits and is dropped; a second fill character finds
      // nothing pending.
      pendingCount = 0;
    }
    // Any other character (line breaks, blanks, characters of other alphabets) is skipped.
  }
  return static_cast<std::size_t>(o - out);
}

// Only whole groups are decoded: of 10 characters the last two are dropped. Line breaks are not
// skipped here.
void TPxDecoder4to3::Decode(TStream* srcStream, std::int64_t bytes) {
  TPxBytes in = PxCoder::ReadBytesToTake(srcStream, bytes);
  const std::size_t size = in.size() / 4 * 4;
  if (size == 0) return;
  std::vector<std::uint8_t> out(size / 4 * 3);
  const std::size_t written = DecodeGroups(in.data(), size, out.data(), false);
  if (FStream) PxCoder::WriteBytes(FStream, out.data(), written);
}

}  // namespace Praxo
