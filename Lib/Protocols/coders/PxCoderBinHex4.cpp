/*
 * Packs a file name and one data fork into BinHex 4.0 text and unpacks such text again, holding
 * the whole input in memory both ways. Encoding builds the header, fork and CRCs, escapes run
 * markers, codes the result to six-bit characters and breaks it into lines. Decoding undoes these
 * steps in reverse order and checks the CRCs before it writes anything, so a failing input leaves
 * the output stream untouched. The base classes do the six-bit work with the tables set in the
 * constructors.
 */
#include "Protocols/coders/PxCoderBinHex4.h"

#include <array>
#include <vector>

#include "Protocols/support/PxResourceStringsProtocols.h"

namespace Praxo {

static_assert(PxCoderBinHex4::GBinHex4CodeTable.size() == 64);

namespace {

constexpr std::uint8_t RunMarker = 0x90;
constexpr std::size_t LineLength = 64;

// Entry i is the CRC register after the byte i has been shifted through it from the top, which
// lets CRC() take a byte per step instead of a bit.
constexpr std::array<std::uint16_t, 256> CRCTable = [] {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int k = 0; k < 8; ++k)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    t[i] = crc;
  }
  return t;
}();

// Starts from 0, so an empty range gives 0. The result equals feeding the same bytes and then two
// zero bytes to AddByteCRC: the single byte 0x01 gives 0x1021 either way.
std::uint16_t CRC(const std::uint8_t* p, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ CRCTable[((crc >> 8) ^ p[i]) & 0xFF]);
  return crc;
}

// Appends the low size bytes of value, highest first: 300 in four bytes becomes 0, 0, 1, 44.
// Higher bits are dropped silently, so callers must check the range.
void PutBigEndian(TPxBytes& b, std::uint64_t value, int size) {
  for (int k = size - 1; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// Does no bounds check: the caller makes sure that four bytes exist at this position.
std::uint32_t GetBigEndian32(const TPxBytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
         (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

std::uint16_t GetBigEndian16(const TPxBytes& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

[[noreturn]] void RaiseInvalid(const TPxResourceString& text) {
  throw EPxInvalidBinHex4Data(LoadResString(text));
}

}  // namespace

const TPxDecodeTable& PxCoderBinHex4::GBinHex4DecodeTable() {
  static const TPxDecodeTable table = [] {
    TPxDecodeTable t;
    TPxDecoder4to3::ConstructDecodeTable(GBinHex4CodeTable, t);
    return t;
  }();
  return table;
}

// ---- TPxEncoderBinHex4 -------------------------------------------------------------------------

TPxEncoderBinHex4::TPxEncoderBinHex4() {
  SetCodingTable(PxCoderBinHex4::GBinHex4CodeTable);
  FFillChar = '=';
}

// Shifts the value's bits in at the low end, so the register lags 16 bits behind the data. Two
// zero bytes must follow the last data byte before the result matches CRC().
void TPxEncoderBinHex4::AddByteCRC(std::uint16_t& crc, std::uint8_t value) {
  for (int bit = 7; bit >= 0; --bit) {
    const bool top = (crc & 0x8000) != 0;
    crc = static_cast<std::uint16_t>((crc << 1) | ((value >> bit) & 1));
    if (top) crc ^= 0x1021;
  }
}

std::uint16_t TPxEncoderBinHex4::GetCRC(const TPxBytes& bytes, std::size_t start,
                                        std::size_t length) {
  // A range outside the array is cut, not refused: start 8 and length 5 in 10 bytes covers 2
  // bytes. Subtracting instead of adding start and length avoids overflow.
  if (start >= bytes.size()) return 0;
  if (length > bytes.size() - start) length = bytes.size() - start;
  return CRC(bytes.data() + start, length);
}

void TPxEncoderBinHex4::EncodeImpl(TStream* srcStream, TStream* destStream, std::int64_t bytes) {
  if (FFileName.empty()) {
    throw EPxMissingFileName(
        LoadResString(PxResourceStringsProtocols::RSBinHex4EncoderMissingFileName));
  }
  const TPxBytes data = PxCoder::ReadBytesToTake(srcStream, bytes);
  // The header stores the fork length in four bytes.
  if (data.size() > 0xFFFFFFFFu) RaiseInvalid(PxResourceStringsProtocols::RSBinHex4ForkTooLarge);
  TPxBytes name = PxCoder::TextToBytes(FFileName, PraxoTextEncoding_OSDefault());
  // The length prefix is one byte, so the limit counts encoded bytes, not characters.
  if (name.size() > 255) name.resize(255);

  // Header, data fork and the CRCs of all three parts (the empty resource fork's CRC is 0).
  TPxBytes raw;
  raw.reserve(name.size() + 26 + data.size());
  raw.push_back(static_cast<std::uint8_t>(name.size()));
  raw.insert(raw.end(), name.begin(), name.end());
  raw.push_back(0);                   // version
  raw.insert(raw.end(), 8, ' ');      // file type and creator
  PutBigEndian(raw, 0, 2);            // flags
  PutBigEndian(raw, data.size(), 4);  // data fork length
  PutBigEndian(raw, 0, 4);            // resource fork length
  // Covers everything appended so far, from the length byte to the fork lengths; it must be
  // computed before the data is added.
  PutBigEndian(raw, CRC(raw.data(), raw.size()), 2);
  raw.insert(raw.end(), data.begin(), data.end());
  PutBigEndian(raw, CRC(data.data(), data.size()), 2);
  PutBigEndian(raw, 0, 2);

  // A literal run marker is written as the marker and a zero count; no run-length compression.
  TPxBytes stream;
  stream.reserve(raw.size() + raw.size() / 64 + 3);
  for (const std::uint8_t b : raw) {
    stream.push_back(b);
    if (b == RunMarker) stream.push_back(0);
  }
  // Zero padding to whole groups keeps fill characters out of the text. The decoder ignores the
  // extra bytes because it stops at the size the header declares.
  stream.resize((stream.size() + 2) / 3 * 3, 0);

  std::vector<std::uint8_t> coded(stream.size() / 3 * 4 + 2);
  coded[0] = ':';
  const std::size_t n = EncodeBlock(stream.data(), stream.size(), coded.data() + 1);
  coded[n + 1] = ':';

  std::string out(PxCoderBinHex4::GBinHex4IdentificationString);
  out += "\r\n";
  out.reserve(out.size() + coded.size() + coded.size() / LineLength * 2 + 2);
  // Both colons count towards the line length, so the first line holds the colon and up to 63
  // coded characters.
  for (std::size_t at = 0; at < coded.size(); at += LineLength) {
    const std::size_t len = std::min(LineLength, coded.size() - at);
    out.append(reinterpret_cast<const char*>(coded.data() + at), len);
    out += "\r\n";
  }
  PxCoder::WriteBytes(destStream, reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
}

// ---- TPxDecoderBinHex4 -------------------------------------------------------------------------

TPxDecoderBinHex4::TPxDecoderBinHex4() {
  SetCodingTable(PxCoderBinHex4::GBinHex4CodeTable, PxCoderBinHex4::GBinHex4DecodeTable());
  FFillChar = '=';
}

void TPxDecoderBinHex4::DecodeImpl(TStream* srcStream, std::int64_t bytes) {
  const TPxBytes in = PxCoder::ReadBytesToTake(srcStream, bytes);
  if (in.empty()) return;

  // Everything before the first colon, including the identification line, is skipped without being
  // checked.
  std::size_t pos = 0;
  while (pos < in.size() && in[pos] != ':') ++pos;
  if (pos == in.size()) {
    throw EPxMissingColon(LoadResString(PxResourceStringsProtocols::RSBinHex4MissingStartColon));
  }
  TPxBytes text;
  for (++pos; pos < in.size() && in[pos] != ':'; ++pos)
    if (in[pos] != '\r' && in[pos] != '\n') text.push_back(in[pos]);
  if (pos == in.size()) {
    throw EPxMissingColon(LoadResString(PxResourceStringsProtocols::RSBinHex4MissingEndColon));
  }
  if (text.empty()) return;

  // BinHex does not pad its last group: two or three characters carry one or two bytes.
  const std::size_t whole = text.size() / 4 * 4;
  std::vector<std::uint8_t> coded(whole / 4 * 3 + 2);
  std::size_t codedSize = DecodeGroups(text.data(), whole, coded.data(), true);
  const std::size_t rest = text.size() - whole;
  // A single leftover character holds only six bits, less than a byte, and is dropped. For two or
  // three, text[0] merely fills the unused places: its bits reach only bytes that are not copied.
  if (rest >= 2) {
    std::uint8_t group[4] = {text[whole], text[whole + 1], rest > 2 ? text[whole + 2] : text[0],
                             text[0]};
    std::uint8_t three[3];
    DecodeGroups(group, 4, three, true);
    for (std::size_t k = 0; k + 1 < rest; ++k) coded[codedSize++] = three[k];
  }

  // Run-length expansion, stopping once the forks and their CRCs are complete: nothing past
  // them is needed, and a hostile run count cannot grow the buffer beyond the declared sizes.
  TPxBytes raw;
  raw.reserve(codedSize);
  std::size_t total = SIZE_MAX;  // known once the header is in
  for (std::size_t i = 0; i < codedSize && raw.size() < total; ++i) {
    const std::uint8_t b = coded[i];
    if (b != RunMarker) {
      raw.push_back(b);
    } else {
      if (i + 1 >= codedSize) RaiseInvalid(PxResourceStringsProtocols::RSBinHex4Truncated);
      const std::uint8_t count = coded[++i];
      if (count == 0) {
        raw.push_back(RunMarker);
      } else {
        if (raw.empty()) RaiseInvalid(PxResourceStringsProtocols::RSBinHex4InvalidRun);
        const std::uint8_t repeated = raw.back();
        // The count includes the byte already written, so 0x41 0x90 0x05 yields five 0x41 in all
        // and a count of 1 adds nothing. The repeated byte may itself be an escaped marker.
        for (unsigned k = 1; k < count && raw.size() < total; ++k) raw.push_back(repeated);
      }
    }
    // The header takes 22 bytes besides the name. With a 5-byte name, the fork lengths lie at 17
    // and 21 and the data at 27; 10 data bytes and no resource fork make total 27 + 10 + 2 + 0 + 2
    // = 41.
    if (total == SIZE_MAX && !raw.empty() && raw.size() >= std::size_t(raw[0]) + 22) {
      const std::size_t l = raw[0];
      total = l + 22 + std::size_t(GetBigEndian32(raw, l + 12)) + 2 +
              std::size_t(GetBigEndian32(raw, l + 16)) + 2;
    }
  }

  if (raw.empty() || raw.size() < std::size_t(raw[0]) + 22)
    RaiseInvalid(PxResourceStringsProtocols::RSBinHex4ShortHeader);
  const std::size_t l = raw[0];
  // The header CRC is verified before the fork lengths are used to locate the forks.
  if (CRC(raw.data(), l + 20) != GetBigEndian16(raw, l + 20))
    RaiseInvalid(PxResourceStringsProtocols::RSBinHex4HeaderCRC);
  const std::size_t dataLength = GetBigEndian32(raw, l + 12);
  const std::size_t resourceLength = GetBigEndian32(raw, l + 16);
  const std::size_t dataAt = l + 22;
  if (raw.size() < dataAt + dataLength + 2)
    RaiseInvalid(PxResourceStringsProtocols::RSBinHex4Truncated);
  if (CRC(raw.data() + dataAt, dataLength) != GetBigEndian16(raw, dataAt + dataLength))
    RaiseInvalid(PxResourceStringsProtocols::RSBinHex4DataCRC);
  const std::size_t resourceAt = dataAt + dataLength + 2;
  if (raw.size() == resourceAt && resourceLength == 0) {
    // An empty resource fork whose CRC was left out (older writers did): nothing is missing.
  } else {
    if (raw.size() < resourceAt + resourceLength + 2)
      RaiseInvalid(PxResourceStringsProtocols::RSBinHex4Truncated);
    if (CRC(raw.data() + resourceAt, resourceLength) !=
        GetBigEndian16(raw, resourceAt + resourceLength))
      RaiseInvalid(PxResourceStringsProtocols::RSBinHex4ResourceCRC);
  }
  // Without an output stream, the input is still fully checked and errors are still raised.
  if (!FStream) return;
  // Only one fork is delivered: the resource fork is written just when the data fork is empty.
  if (dataLength != 0)
    PxCoder::WriteBytes(FStream, raw.data() + dataAt, dataLength);
  else
    PxCoder::WriteBytes(FStream, raw.data() + resourceAt, resourceLength);
}

}  // namespace Praxo
