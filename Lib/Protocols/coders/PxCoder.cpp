/*
 * Carries bytes between texts, streams and string lists, so that a concrete coder needs only its
 * stream form. The text forms copy their bytes into a temporary memory stream, rewind it and call
 * that stream form; results wanted as text or lines are first gathered in another memory stream.
 * The helpers share one rule for byte counts: a negative count runs to the end of the stream, any
 * other is an upper limit.
 */
#include "Protocols/coders/PxCoder.h"

#include <limits>

namespace Praxo {

// ---- helpers -----------------------------------------------------------------------------------

std::size_t PxCoder::TByteSource::Read(std::uint8_t* buf, std::size_t size) {
  if (!FStream) return 0;
  std::size_t got = 0;
  // A stream may deliver less than asked, so reading goes on until buf is full, the count is used
  // up or the stream ends. An FLeft of -1 sets no limit.
  while (got < size && FLeft != 0) {
    std::int64_t want = static_cast<std::int64_t>(size - got);
    if (FLeft > 0 && want > FLeft) want = FLeft;
    const std::int64_t n = FStream->Read(buf + got, want);
    if (n <= 0) {
      // Later calls then return 0 without asking the stream again.
      FLeft = 0;  // the end of the stream
      break;
    }
    got += static_cast<std::size_t>(n);
    if (FLeft > 0) FLeft -= n;
  }
  return got;
}

namespace {

// What is left of the bytes to take when the stream can tell (0 when it cannot).
std::int64_t LeftHint(TStream* stream, std::int64_t bytes) {
  std::int64_t hint = 0;
  try {
    hint = stream->Size() - stream->Position();
  } catch (const Exception&) {
    hint = 0;  // a stream that cannot seek is read in pieces until it ends
  }
  // The count caps the hint and also replaces one that is zero or less: for a count of 500, 200
  // bytes left give 200, an unknown size gives 500.
  if (bytes >= 0 && (hint <= 0 || hint > bytes)) hint = bytes;
  return hint;
}

}  // namespace

std::size_t PxCoder::PieceSize(TStream* stream, std::int64_t bytes, std::size_t maxPiece) {
  if (!stream) return 1;
  const std::int64_t hint = LeftHint(stream, bytes);
  // An unknown size gets a full piece, because the stream may still deliver bytes.
  if (hint <= 0 || static_cast<std::uint64_t>(hint) >= maxPiece) return maxPiece;
  return static_cast<std::size_t>(hint);
}

const std::uint8_t* PxCoder::TByteSource::TakeInPlace(std::size_t& size) {
  size = 0;
  auto* memory = dynamic_cast<TMemoryStream*>(FStream);
  if (!memory) return nullptr;
  const std::int64_t position = memory->Position();
  std::int64_t left = memory->Size() - position;
  // A position beyond the end leaves nothing to take.
  if (left < 0) left = 0;
  if (FLeft >= 0 && left > FLeft) left = FLeft;
  memory->SetPosition(position + left);
  // The take is now complete, so a later Read on this source returns 0.
  FLeft = 0;
  size = static_cast<std::size_t>(left);
  return memory->Memory() + position;
}

TPxBytes PxCoder::ReadBytesToTake(TStream* stream, std::int64_t bytes) {
  TPxBytes result;
  if (!stream || bytes == 0) return result;
  TByteSource source(stream, bytes);
  const std::int64_t hint = LeftHint(stream, bytes);
  // With a known size the first piece can hold everything; otherwise reading starts with 64 KiB.
  std::size_t chunk = hint > 0 ? static_cast<std::size_t>(hint) : 64 * 1024;
  for (;;) {
    const std::size_t at = result.size();
    result.resize(at + chunk);
    const std::size_t n = source.Read(result.data() + at, chunk);
    result.resize(at + n);
    // A short read means that the count or the stream is exhausted.
    if (n < chunk) break;
    // A counted take that has all its bytes asks for no further (zero-filled) piece.
    if (bytes > 0 && result.size() >= static_cast<std::uint64_t>(bytes)) break;
    // Growing pieces limit the number of reads: with an unknown size they are 64, 64, 64 and then
    // 96 KiB.
    chunk = std::max<std::size_t>(64 * 1024, result.size() / 2);
  }
  return result;
}

// The span points into the memory stream or into storage, so it is valid only while that buffer
// stays unchanged.
std::span<const std::uint8_t> PxCoder::TakeBytes(TStream* stream, std::int64_t bytes,
                                                 TPxBytes& storage) {
  if (!stream || bytes == 0) return {};
  TByteSource source(stream, bytes);
  std::size_t size = 0;
  if (const std::uint8_t* p = source.TakeInPlace(size)) return {p, size};
  // TakeInPlace leaves the position of any other stream alone, so this read starts where the take
  // should.
  storage = ReadBytesToTake(stream, bytes);
  return {storage.data(), storage.size()};
}

void PxCoder::WriteBytes(TStream* stream, const std::uint8_t* data, std::size_t size) {
  if (!stream || size == 0) return;
  stream->WriteBuffer(data, static_cast<std::int64_t>(size));
}

void PxCoder::ReserveOutput(TStream* stream, std::size_t size) {
  auto* memory = dynamic_cast<TMemoryStream*>(stream);
  if (!memory) return;
  const std::int64_t need = memory->Position() + static_cast<std::int64_t>(size);
  // The capacity is only ever raised: at position 100 with 50 bytes to come, 150 or more is left
  // as it is.
  if (need > memory->Capacity()) memory->SetCapacity(need);
}

TPxBytes PxCoder::TextToBytes(std::string_view text, const IPxTextEncoding& encoding) {
  const IPxTextEncoding enc = encoding ? encoding : PraxoTextEncoding_8Bit();
  return enc->GetBytes(text);
}

std::string PxCoder::BytesToText(const std::uint8_t* data, std::size_t size,
                                 const IPxTextEncoding& encoding) {
  if (size == 0) return {};
  const IPxTextEncoding enc = encoding ? encoding : PraxoTextEncoding_8Bit();
  return enc->GetString(data, size);
}

void PxCoder::LoadLines(std::string_view text, TStrings& dest) {
  dest.Clear();
  std::size_t pos = 0;
  // An empty line is kept but a final line break adds no entry: "a\r\n\r\nb\n" gives "a", "" and
  // "b".
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::size_t lineEnd = end;
    if (lineEnd > pos && text[lineEnd - 1] == '\r') --lineEnd;
    dest.Add(text.substr(pos, lineEnd - pos));
    pos = next;
  }
}

// ---- TPxEncoder --------------------------------------------------------------------------------

std::string TPxEncoder::Encode(std::string_view in, IPxTextEncoding byteEncoding) {
  if (in.empty()) return {};
  const TPxBytes bytes = PxCoder::TextToBytes(in, byteEncoding);
  TMemoryStream src;
  PxCoder::WriteBytes(&src, bytes.data(), bytes.size());
  // Writing leaves the position at the end, and the encoder reads from the position; without the
  // rewind it would find nothing.
  src.SetPosition(0);
  return Encode(&src, -1);
}

void TPxEncoder::Encode(std::string_view in, TStrings& destStrings, IPxTextEncoding byteEncoding) {
  // Empty text is not cut short here, so the encoder still runs on an empty stream.
  const TPxBytes bytes = PxCoder::TextToBytes(in, byteEncoding);
  TMemoryStream src;
  PxCoder::WriteBytes(&src, bytes.data(), bytes.size());
  src.SetPosition(0);
  Encode(&src, destStrings, -1);
}

void TPxEncoder::Encode(std::string_view in, TStream* destStream, IPxTextEncoding byteEncoding) {
  const TPxBytes bytes = PxCoder::TextToBytes(in, byteEncoding);
  TMemoryStream src;
  PxCoder::WriteBytes(&src, bytes.data(), bytes.size());
  src.SetPosition(0);
  Encode(&src, destStream, -1);
}

std::string TPxEncoder::Encode(TStream* srcStream, std::int64_t bytes) {
  TMemoryStream dest;
  Encode(srcStream, &dest, bytes);
  // The coded text is ASCII (8-bit at most), so its bytes are its characters.
  return PxCoder::BytesToText(dest.Memory(), static_cast<std::size_t>(dest.Size()), nullptr);
}

void TPxEncoder::Encode(TStream* srcStream, TStrings& destStrings, std::int64_t bytes) {
  // Clearing first means that the list is left empty if the encoder raises.
  destStrings.Clear();
  TMemoryStream dest;
  Encode(srcStream, &dest, bytes);
  const std::string text =
      PxCoder::BytesToText(dest.Memory(), static_cast<std::size_t>(dest.Size()), nullptr);
  PxCoder::LoadLines(text, destStrings);
}

// ---- TPxDecoder --------------------------------------------------------------------------------

void TPxDecoder::DecodeBegin(TStream* destStream) {
  FStream = destStream;
}

void TPxDecoder::DecodeEnd() {
  // The destination is borrowed, so it is forgotten here, not freed.
  FStream = nullptr;
}

void TPxDecoder::Decode(std::string_view in) {
  const TPxBytes bytes = PxCoder::TextToBytes(in, nullptr);
  TMemoryStream src;
  PxCoder::WriteBytes(&src, bytes.data(), bytes.size());
  src.SetPosition(0);
  Decode(&src, -1);
}

}  // namespace Praxo
