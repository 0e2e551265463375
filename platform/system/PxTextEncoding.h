// Text encodings: conversion between the library's UTF-8 text and the bytes of a character set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Praxo {

using TPxBytes = std::vector<std::uint8_t>;

/// The encodings by kind, in this order (ordinals are used by callers: 2 is 8-bit, 7 is UTF-8).
enum class TPxTextEncodingType {
  encPxDefault,  ///< the library's default encoding (GPxDefaultTextEncoding)
  encOSDefault,  ///< the system's character set (the locale's CODESET)
  enc8Bit,       ///< byte b is character U+00b
  encASCII,      ///< 7-bit; others become "?"
  encUTF16BE,
  encUTF16LE,
  encUTF7,
  encUTF8
};

/// An encoding: bytes from text and text from bytes. Text is UTF-8; encoding replaces what the
/// character set cannot hold with its "?", decoding replaces invalid bytes with U+FFFD (the 8-bit
/// encoding has none; ASCII gives "?").
class TPxTextEncoding {
 public:
  virtual ~TPxTextEncoding() = default;

  virtual TPxBytes GetBytes(std::string_view text) const = 0;
  virtual std::string GetString(const std::uint8_t* bytes, std::size_t count) const = 0;
  /// Bytes GetBytes would give, and characters (code points) GetString would give.
  virtual std::size_t GetByteCount(std::string_view text) const;
  virtual std::size_t GetCharCount(const std::uint8_t* bytes, std::size_t count) const;
  /// Whether every character is one byte.
  virtual bool IsSingleByte() const noexcept { return false; }
  /// The Windows code page number of the encoding (0 when it has none).
  virtual int CodePage() const noexcept = 0;
  /// The character-set name (as iconv knows it).
  virtual std::string Name() const = 0;

  std::string GetString(const TPxBytes& bytes) const {
    return GetString(bytes.data(), bytes.size());
  }
  std::string GetString(const TPxBytes& bytes, std::size_t index, std::size_t count) const;
  std::size_t GetCharCount(const TPxBytes& bytes) const {
    return GetCharCount(bytes.data(), bytes.size());
  }
};

using IPxTextEncoding = std::shared_ptr<const TPxTextEncoding>;

/// The shared encodings.
IPxTextEncoding PraxoTextEncoding_8Bit();
IPxTextEncoding PraxoTextEncoding_ASCII();
IPxTextEncoding PraxoTextEncoding_UTF8();
IPxTextEncoding PraxoTextEncoding_UTF16LE();
IPxTextEncoding PraxoTextEncoding_UTF16BE();
IPxTextEncoding PraxoTextEncoding_UTF7();
IPxTextEncoding PraxoTextEncoding_OSDefault();
IPxTextEncoding PraxoTextEncoding_Default();  ///< the current GPxDefaultTextEncoding

/// The encoding of a kind.
IPxTextEncoding PraxoTextEncoding(TPxTextEncodingType type);
/// The encoding of a Windows code page (1252, 20866 ...); raises EPxException for a code page
/// this system cannot convert.
IPxTextEncoding PraxoTextEncoding(int codePage);
/// The encoding of a character-set name that iconv knows ("ISO-8859-2"); raises EPxException
/// when it knows none.
IPxTextEncoding PraxoTextEncodingByName(std::string_view charsetName);
/// The iconv name of a Windows code page; empty when the table has none.
std::string CodePageToCharsetName(int codePage);
/// The Windows code pages the table maps (each converts on this system when iconv has it).
std::vector<int> PraxoKnownCodePages();

/// Fills an empty encoding with the encoding of the kind and returns it.
const IPxTextEncoding& EnsureEncoding(
    IPxTextEncoding& encoding, TPxTextEncodingType defaultType = TPxTextEncodingType::encPxDefault);

/// The library's default encoding (UTF-8 unless an application changes it; encPxDefault itself
/// also means UTF-8).
extern std::atomic<TPxTextEncodingType> GPxDefaultTextEncoding;

}  // namespace Praxo
