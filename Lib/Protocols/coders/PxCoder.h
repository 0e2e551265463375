// The byte coder framework: encoders turn bytes into coded text, decoders turn coded text back
// into bytes, both stream to stream, with convenience forms for strings, byte arrays, string lists
// and streams.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

/// Base of every encoder. The stream form is the one a coder implements; the others feed it.
/// Every byte count of -1 (any negative count) means "from the position to the end".
class TPxEncoder : public TPxBaseComponent {
 public:
  TPxEncoder() = default;

  /// Encodes the bytes to take from srcStream and writes the coded text to destStream
  /// (EncodeImpl).
  void Encode(TStream* srcStream, TStream* destStream, std::int64_t bytes = -1) {
    EncodeImpl(srcStream, destStream, bytes);
  }

  /// The text's bytes in byteEncoding (8-bit when null), encoded; empty text gives "".
  std::string Encode(std::string_view in, IPxTextEncoding byteEncoding = nullptr);
  /// As above into a string list (cleared first, one entry per output line).
  void Encode(std::string_view in, TStrings& destStrings, IPxTextEncoding byteEncoding = nullptr);
  /// As above into a stream.
  void Encode(std::string_view in, TStream* destStream, IPxTextEncoding byteEncoding = nullptr);
  /// The coded text of the bytes to take from srcStream.
  std::string Encode(TStream* srcStream, std::int64_t bytes = -1);
  /// As above into a string list (cleared first, one entry per output line).
  void Encode(TStream* srcStream, TStrings& destStrings, std::int64_t bytes = -1);

 protected:
  /// The stream form every encoder implements.
  virtual void EncodeImpl(TStream* srcStream, TStream* destStream, std::int64_t bytes) = 0;
};

/// Base of every decoder: DecodeBegin names the destination, Decode is fed coded text (at once or
/// piece by piece), DecodeEnd flushes what a decoder held back and forgets the destination.
class TPxDecoder : public TPxBaseComponent {
 public:
  TPxDecoder() = default;

  virtual void DecodeBegin(TStream* destStream);
  virtual void DecodeEnd();
  /// Decodes the bytes to take from srcStream and writes the result to the destination (when one
  /// was given; otherwise the input is consumed and nothing is written) (DecodeImpl).
  void Decode(TStream* srcStream, std::int64_t bytes = -1) { DecodeImpl(srcStream, bytes); }
  /// The text taken as 8-bit bytes, decoded.
  void Decode(std::string_view in);

 protected:
  /// The stream form every decoder implements.
  virtual void DecodeImpl(TStream* srcStream, std::int64_t bytes) = 0;
  TStream* FStream = nullptr;
};

namespace PxCoder {

/// The bytes to take from a stream for a count: everything from the position to the end for a
/// negative count, otherwise at most count bytes. Works on streams that cannot seek.
TPxBytes ReadBytesToTake(TStream* stream, std::int64_t bytes);

/// The bytes to take as one block: a memory stream's own bytes where they lie, the bytes of any
/// other stream read into storage. The stream's position moves past them.
std::span<const std::uint8_t> TakeBytes(TStream* stream, std::int64_t bytes, TPxBytes& storage);

/// The text's bytes in the given encoding (8-bit when null).
TPxBytes TextToBytes(std::string_view text, const IPxTextEncoding& encoding);

/// Bytes as text in the given encoding (8-bit when null).
std::string BytesToText(const std::uint8_t* data, std::size_t size,
                        const IPxTextEncoding& encoding);

/// Splits coded text into a string list, one entry per line (LF or CR LF ends a line).
void LoadLines(std::string_view text, TStrings& dest);

/// Reads the bytes to take from a stream piece by piece (see ReadBytesToTake).
class TByteSource {
 public:
  TByteSource(TStream* stream, std::int64_t bytes)
      : FStream(stream), FLeft(bytes < 0 ? -1 : bytes) {}
  /// Fills buf with up to size bytes; fewer only when the bytes to take are exhausted.
  std::size_t Read(std::uint8_t* buf, std::size_t size);
  /// A memory stream's bytes to take where they are, without copying (the stream's position
  /// moves past them, size tells how many); null for every other stream, which is read with Read.
  const std::uint8_t* TakeInPlace(std::size_t& size);

 private:
  TStream* FStream;
  std::int64_t FLeft;  ///< -1: up to the end of the stream
};

/// A buffer size for reading the bytes to take piece by piece: what is left (when the stream
/// knows it) but at most maxPiece, and at least 1.
std::size_t PieceSize(TStream* stream, std::int64_t bytes, std::size_t maxPiece);

/// Writes bytes to a stream (nothing for a null stream), raising the stream's write error when
/// it takes fewer.
void WriteBytes(TStream* stream, const std::uint8_t* data, std::size_t size);
// Tells a memory stream that about size bytes are to be written at its position, so that it
// grows once instead of doubling its way there (other streams are left alone).
void ReserveOutput(TStream* stream, std::size_t size);

}  // namespace PxCoder

/// Adds the class-level forms (create an instance of TSelf, use it, free it) to a concrete
/// encoder: TPxEncoderMIME::EncodeString("text") base64-encodes.
template <class TSelf, class TBase>
class TPxEncoderOf : public TBase {
 public:
  using TBase::TBase;

  static std::string EncodeString(std::string_view in, IPxTextEncoding byteEncoding = nullptr) {
    TSelf coder;
    return coder.Encode(in, byteEncoding);
  }
  static void EncodeString(std::string_view in, TStrings& destStrings,
                           IPxTextEncoding byteEncoding = nullptr) {
    TSelf coder;
    coder.Encode(in, destStrings, byteEncoding);
  }
  static void EncodeString(std::string_view in, TStream* destStream,
                           IPxTextEncoding byteEncoding = nullptr) {
    TSelf coder;
    coder.Encode(in, destStream, byteEncoding);
  }
  static std::string EncodeBytes(const TPxBytes& bytes) {
    if (bytes.empty()) return {};
    TMemoryStream src;
    src.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    src.SetPosition(0);
    return EncodeStream(&src);
  }
  static void EncodeBytes(const TPxBytes& bytes, TStrings& destStrings) {
    if (bytes.empty()) return;
    TMemoryStream src;
    src.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    src.SetPosition(0);
    EncodeStream(&src, destStrings);
  }
  static void EncodeBytes(const TPxBytes& bytes, TStream* destStream) {
    if (bytes.empty()) return;
    TMemoryStream src;
    src.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    src.SetPosition(0);
    EncodeStream(&src, destStream);
  }
  static std::string EncodeStream(TStream* srcStream, std::int64_t bytes = -1) {
    if (!srcStream) return {};
    TSelf coder;
    return coder.Encode(srcStream, bytes);
  }
  static void EncodeStream(TStream* srcStream, TStrings& destStrings, std::int64_t bytes = -1) {
    if (!srcStream) return;
    TSelf coder;
    coder.Encode(srcStream, destStrings, bytes);
  }
  static void EncodeStream(TStream* srcStream, TStream* destStream, std::int64_t bytes = -1) {
    if (!srcStream) return;
    TSelf coder;
    coder.Encode(srcStream, destStream, bytes);
  }
};

/// Adds the class-level forms to a concrete decoder: TPxDecoderMIME::DecodeString("Zm9v").
template <class TSelf, class TBase>
class TPxDecoderOf : public TBase {
 public:
  using TBase::TBase;

  /// A new instance decodes the text into destStream; DecodeEnd runs also when decoding raises.
  static void DecodeStream(std::string_view in, TStream* destStream) {
    TSelf coder;
    coder.DecodeBegin(destStream);
    try {
      coder.Decode(in);
    } catch (...) {
      coder.DecodeEnd();
      throw;
    }
    coder.DecodeEnd();
  }
  /// The decoded bytes read back as text in byteEncoding (8-bit when null).
  static std::string DecodeString(std::string_view in, IPxTextEncoding byteEncoding = nullptr) {
    TMemoryStream dest;
    DecodeStream(in, &dest);
    return PxCoder::BytesToText(static_cast<const std::uint8_t*>(dest.Memory()),
                                static_cast<std::size_t>(dest.Size()), byteEncoding);
  }
  /// The decoded bytes.
  static TPxBytes DecodeBytes(std::string_view in) {
    TMemoryStream dest;
    DecodeStream(in, &dest);
    const auto* p = static_cast<const std::uint8_t*>(dest.Memory());
    return TPxBytes(p, p + dest.Size());
  }
};

}  // namespace Praxo
