// The three-bytes-to-four-characters coders shared by base64, UUE, XXE and BinHex 4.0: a concrete
// coder supplies its 64-character alphabet and its fill character.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "Protocols/coders/PxCoder.h"

namespace Praxo {

/// Position of every character code in an alphabet (0 to 63), 255 for a character that is not in
/// it. Codes 0 and 128 to 255 are never in an alphabet.
using TPxDecodeTable = std::array<std::uint8_t, 256>;

class TPxEncoder3to4 : public TPxEncoder {
 public:
  TPxEncoder3to4() = default;

  const TPxBytes& CodingTable() const { return FCodingTable; }
  char FillChar() const { return FFillChar; }
  void SetFillChar(char value) { FFillChar = value; }

  /// Encodes size bytes into exactly 4 * ceil(size / 3) characters at out (a short last group ends
  /// in fill characters); returns the number of characters written.
  std::size_t EncodeBlock(const std::uint8_t* in, std::size_t size, std::uint8_t* out);

 protected:
  void EncodeImpl(TStream* srcStream, TStream* destStream, std::int64_t bytes) override;
  void SetCodingTable(std::string_view alphabet);

  TPxBytes FCodingTable;
  char FFillChar = '\0';

 private:
  /// Two characters for every 12-bit value: the fast path for long inputs, built on first use.
  std::unique_ptr<std::uint16_t[]> FPairTable;
  /// The alphabet is the standard base64 one, which has a vector form on x86.
  bool FStandardAlphabet = false;
  void BuildPairTable();
};

class TPxDecoder4to3 : public TPxDecoder {
 public:
  TPxDecoder4to3() = default;

  const TPxBytes& CodingTable() const { return FCodingTable; }
  char FillChar() const { return FFillChar; }
  void SetFillChar(char value) { FFillChar = value; }

  /// Every entry 255, then the position of each character of the alphabet (a later duplicate wins).
  static void ConstructDecodeTable(std::string_view codingTable, TPxDecodeTable& decodeArray);

 protected:
  void DecodeImpl(TStream* srcStream, std::int64_t bytes) override;
  void SetCodingTable(std::string_view alphabet, const TPxDecodeTable& decodeTable);

  /// Decodes the whole groups of four of size characters at in into out (room for
  /// 3 * (size / 4) bytes); a character that is not in the alphabet counts as 63. Unless
  /// ignoreFill, a fill character at the end of the last group (or two) shortens the output.
  /// Returns the number of bytes written.
  std::size_t DecodeGroups(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                           bool ignoreFill);

  /// The base64 form (RFC 2045): characters outside the alphabet are skipped; a fill character
  /// ends the group it is in (two or three values give one or two bytes). pending/pendingCount
  /// carry the values of an unfinished group from one call to the next. out has room bytes,
  /// at least 3 * ((pendingCount + size) / 4) + 2. Returns the bytes written.
  std::size_t DecodeSkipping(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                             std::size_t room, std::uint8_t* pending, int& pendingCount);

  TPxBytes FCodingTable;
  TPxDecodeTable FDecodeTable{};
  char FFillChar = '\0';

 private:
  /// The four shifted value tables of the fast path; an entry with a bit in the top byte marks a
  /// character outside the alphabet. Built on first use from FDecodeTable.
  std::unique_ptr<std::uint32_t[]> FFastTable;
  bool FFastSkips = false;
  /// The alphabet is the standard base64 one, which has a vector form on x86.
  bool FStandardAlphabet = false;
  void BuildFastTable(bool skipping);
};

}  // namespace Praxo
