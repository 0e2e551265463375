// The BinHex 4.0 coders (RFC 1741, application/mac-binhex40): a file's data with a header that
// names the file, both CRC-protected, in 64-character lines between colons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Protocols/coders/PxCoder3to4.h"
#include "system/PxException.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxMissingColon, EPxException);
PX_DECLARE_EXCEPTION(EPxMissingFileName, EPxException);
/// Raised for BinHex data that is truncated, malformed or fails its CRC check.
PX_DECLARE_EXCEPTION(EPxInvalidBinHex4Data, EPxException);

namespace PxCoderBinHex4 {

/// In order of value: '!' to '-', '0' to '6', '8', '9', '@' to 'N', 'P' to 'V', 'X' to '[', '`' to
/// 'f', 'h' to 'm', 'p' to 'r'.
inline constexpr std::string_view GBinHex4CodeTable =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

inline constexpr std::string_view GBinHex4IdentificationString =
    "(This file must be converted with BinHex 4.0)";

const TPxDecodeTable& GBinHex4DecodeTable();

}  // namespace PxCoderBinHex4

class TPxEncoderBinHex4 : public TPxEncoderOf<TPxEncoderBinHex4, TPxEncoder3to4> {
 public:
  TPxEncoderBinHex4();

  const std::string& FileName() const { return FFileName; }
  void SetFileName(std::string value) { FFileName = std::move(value); }

  /// The CRC of BinHex 4.0 (polynomial 0x1021, initial 0, as XMODEM) of length bytes from start.
  static std::uint16_t GetCRC(const TPxBytes& bytes, std::size_t start, std::size_t length);
  /// Shifts one byte into the register, most significant bit first; the CRC of a run of bytes is
  /// the register after the bytes and two zero bytes.
  static void AddByteCRC(std::uint16_t& crc, std::uint8_t value);

 protected:
  /// The bytes to take become the data fork of a file named FileName (which must not be empty).
  void EncodeImpl(TStream* srcStream, TStream* destStream, std::int64_t bytes) override;

  std::string FFileName;
};

/// Decodes the text between the first two colons (CR and LF left out) and writes the data fork,
/// or the resource fork when the data fork is empty. Both CRCs are checked.
class TPxDecoderBinHex4 : public TPxDecoderOf<TPxDecoderBinHex4, TPxDecoder4to3> {
 public:
  TPxDecoderBinHex4();

 protected:
  void DecodeImpl(TStream* srcStream, std::int64_t bytes) override;
};

}  // namespace Praxo
