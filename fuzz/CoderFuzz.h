// Helpers of the decoder targets: decoding bytes from a memory stream into a memory stream.
#pragma once

#include <initializer_list>

#include "FuzzCommon.h"
#include "Protocols/coders/PxCoder.h"
#include "Protocols/coders/PxCoder00E.h"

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

// One input through a count-character line decoder (UUE, XXE), then the encoder's round trip of
// one line (a line holds at most 63 bytes).
template <class TEncoder, class TDecoder>
int FuzzLineCoder(const std::uint8_t* data, std::size_t size, const char* name) {
  if (size > MaxInput) return 0;
  try {
    (void)DecodeAll<TDecoder>(data, size);
  } catch (const Praxo::EPxInvalidLineCount&) {
    // a count character outside the alphabet
  }
  const std::size_t line = size < 63 ? size : 63;
  const std::string text = EncodeAll<TEncoder>(data, line);
  const Praxo::TPxBytes back =
      DecodeAll<TDecoder>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  Check(Same(back, data, line), (std::string(name) + " round trip").c_str(), text);
  return 0;
}

}  // namespace PraxoFuzz
