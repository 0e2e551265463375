// Helpers of the decoder targets: decoding bytes from a memory stream into a memory stream.
#pragma once

#include <initializer_list>

#include "FuzzCommon.h"
#include "Protocols/PxCoder.h"

namespace PraxoFuzz {

inline Praxo::TPxBytes Bytes(Praxo::TMemoryStream& stream) {
  const std::uint8_t* p = stream.Memory();
  return Praxo::TPxBytes(p, p + stream.Size());
}

// The decoder fed the bytes at once from a memory stream.
template <class TDecoder>
Praxo::TPxBytes DecodeAll(const std::uint8_t* data, std::size_t size) {
  Praxo::TMemoryStream src, dest;
  Fill(src, data, size);
  TDecoder decoder;
  decoder.DecodeBegin(&dest);
  decoder.Decode(&src);
  decoder.DecodeEnd();
  return Bytes(dest);
}

// The encoder's text of the bytes.
template <class TEncoder>
std::string EncodeAll(const std::uint8_t* data, std::size_t size) {
  Praxo::TMemoryStream src;
  Fill(src, data, size);
  TEncoder encoder;
  return encoder.Encode(&src);
}

inline bool Same(const Praxo::TPxBytes& bytes, const std::uint8_t* data, std::size_t size) {
  return bytes.size() == size && std::equal(bytes.begin(), bytes.end(), data);
}

}  // namespace PraxoFuzz
