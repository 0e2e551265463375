/*
 * Turns bytes into count-prefixed text lines and back, on top of the base classes' three-to-four
 * coding. The encoder gathers many lines in one buffer and writes it out in large pieces. The
 * decoder takes its whole input as one line and lets the count character, not fill characters,
 * decide how many bytes come out.
 */
#include "Protocols/coders/PxCoder00E.h"

#include <vector>

#include "Protocols/support/PxResourceStringsProtocols.h"

namespace Praxo {

namespace {

constexpr std::size_t FlushSize = 64 * 1024;

}  // namespace

void TPxEncoder00E::EncodeImpl(TStream* srcStream, TStream* destStream, std::int64_t bytes) {
  PX_ASSERT(FCodingTable.size() >= 64);
  // The count is itself one alphabet character, so 64 characters allow at most 63 bytes per line.
  const std::size_t perLine = FCodingTable.size() - 1;
  PxCoder::TByteSource source(srcStream, bytes);
  std::vector<std::uint8_t> in(perLine);
  std::vector<std::uint8_t> out;
  out.reserve(FlushSize + 2 * perLine + 8);
  bool first = true;
  for (;;) {
    const std::size_t n = source.Read(in.data(), perLine);
    if (n == 0) break;
    if (!first) {
      out.push_back('\r');
      out.push_back('\n');
    }
    first = false;
    out.push_back(FCodingTable[n]);
    const std::size_t at = out.size();
    // A short line still takes whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.resize(at + (n + 2) / 3 * 4);
    EncodeBlock(in.data(), n, out.data() + at);
    if (out.size() >= FlushSize) {
      PxCoder::WriteBytes(destStream, out.data(), out.size());
      out.clear();
    }
    if (n < perLine) break;
  }
  if (!out.empty()) PxCoder::WriteBytes(destStream, out.data(), out.size());
}

void TPxDecoder00E::DecodeImpl(TStream* srcStream, std::int64_t bytes) {
  TPxBytes line = PxCoder::ReadBytesToTake(srcStream, bytes);
  if (line.empty()) return;
  const std::uint8_t count = FDecodeTable[line[0]];
  if (count >= 64) {
    // Decoding a count outside the alphabet would invent bytes that the line never carried.
    throw EPxInvalidLineCount(LoadResString(PxResourceStringsProtocols::RSInvalidLineCount));
  }
  const std::size_t needed = (count + 2u) / 3u * 4u;
  TPxBytes text(line.begin() + 1, line.end());
  if (text.size() < needed) text.resize(needed, ' ');
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  std::size_t written = DecodeGroups(text.data(), text.size(), out.data(), true);
  // With a count of 4, 8 characters decode to 6 bytes and the last 2 are dropped.
  if (written > count) written = count;
  if (FStream) PxCoder::WriteBytes(FStream, out.data(), written);
}

}  // namespace Praxo
