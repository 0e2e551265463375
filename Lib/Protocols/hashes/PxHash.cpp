/*
 * Turns text, byte arrays and stream ranges into one kind of chunked input and runs a checksum or
 * digest over it. The public calls build a TPxHashInput and hand it to the virtual GetHashBytes,
 * where each branch pulls chunks with Next until it returns 0 or the count is used up. Running
 * sums keep their value in a local variable, and provider digests keep it in a context that must
 * be finished once on every path. The hexadecimal and integer forms are made afterwards from the
 * result bytes.
 */
#include "Protocols/hashes/PxHash.h"

#include <algorithm>
#include <typeinfo>

#include "rtl/PxConvert.h"

namespace Praxo {

namespace {

// The 2 or 4 bytes of a running value, little-endian; missing bytes read as 0.
std::uint32_t ReadLittleEndian(const TPxBytes& bytes, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count && i < bytes.size(); ++i) {
    // The bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234.
    value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  }
  return value;
}

std::string ValueToHex(std::uint32_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  // Filled from the right, so leading zeros stay: 0x1F with 4 digits gives 001F. Higher digits
  // that do not fit are dropped.
  for (int i = digits - 1; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = PxHexDigits[value & 0x0F];
    value >>= 4;
  }
  return text;
}

TPxBytes EncodeText(std::string_view text, const IPxTextEncoding& encoding) {
  return encoding ? encoding->GetBytes(text) : PraxoTextEncoding_Default()->GetBytes(text);
}

}  // namespace

// ---- TPxHashInput

TPxHashInput::TPxHashInput(TStream& stream, std::int64_t size) noexcept
    : FStream(&stream), FRemaining(size > 0 ? size : 0) {
  // Only the platform's own memory streams: a class derived from them may read differently.
  if (typeid(stream) == typeid(TMemoryStream) || typeid(stream) == typeid(TStringStream)) {
    FMemory = static_cast<TMemoryStream*>(&stream);
  }
}

TPxHashInput::TPxHashInput(const std::uint8_t* data, std::size_t size) noexcept
    : FData(data), FRemaining(static_cast<std::int64_t>(size)) {}

std::size_t TPxHashInput::Next(const std::uint8_t*& data, std::size_t maxCount) {
  std::size_t want = static_cast<std::size_t>(
      std::min<std::int64_t>(FRemaining, static_cast<std::int64_t>(maxCount)));
  // Leaves data untouched, so callers must look at the count before they use the pointer.
  if (want == 0) return 0;
  if (!FStream) {
    data = FData;
    FData += want;
    FRemaining -= static_cast<std::int64_t>(want);
    return want;
  }
  if (FMemory) {
    // Position and size are read again on each call, so a stream that was moved or shortened
    // between chunks is not read past its end.
    std::int64_t position = FMemory->Position();
    std::int64_t there = std::max<std::int64_t>(FMemory->Size() - position, 0);
    if (static_cast<std::int64_t>(want) > there) {
      want = static_cast<std::size_t>(there);
      FRemaining = static_cast<std::int64_t>(want);
      if (want == 0) return 0;
    }
    data = FMemory->Memory() + position;
    // Moves the stream on as a real read would: the next call starts here, and the caller finds
    // the stream just past the hashed bytes.
    FMemory->Seek(static_cast<std::int64_t>(want), TSeekOrigin::soCurrent);
    FRemaining -= static_cast<std::int64_t>(want);
    return want;
  }
  // The buffer only grows and is reused for later chunks, which is why a returned pointer lasts
  // only until the next call.
  if (FBufferSize < want) {
    FBuffer = std::make_unique<std::uint8_t[]>(want);
    FBufferSize = want;
  }
  // A stream may give fewer bytes than asked before its end (a pipe, a socket): read until the
  // chunk is full or the stream has no more.
  std::size_t got = 0;
  while (got < want) {
    std::int64_t count = FStream->Read(FBuffer.get() + got, static_cast<std::int64_t>(want - got));
    if (count <= 0) {
      FRemaining = 0;  // the stream ended early: hash what was read
      break;
    }
    got += static_cast<std::size_t>(count);
  }
  // After an early end the count is already 0, and subtracting would make it negative. If 100
  // bytes arrive where 500 were expected, this call returns 100 and the next one returns 0.
  if (FRemaining > 0) FRemaining -= static_cast<std::int64_t>(got);
  data = FBuffer.get();
  return got;
}

// ---- TPxHash

TPxBytes TPxHash::HashString(std::string_view text, const IPxTextEncoding& encoding) {
  return HashBytes(EncodeText(text, encoding));
}

std::string TPxHash::HashStringAsHex(std::string_view text, const IPxTextEncoding& encoding) {
  return HashToHex(HashString(text, encoding));
}

TPxBytes TPxHash::HashBytes(const TPxBytes& bytes) {
  TPxHashInput input(bytes.data(), bytes.size());
  return GetHashBytes(input);
}

std::string TPxHash::HashBytesAsHex(const TPxBytes& bytes) {
  return HashToHex(HashBytes(bytes));
}

TPxBytes TPxHash::HashStream(TStream& stream) {
  return HashStream(stream, -1, -1);
}

std::string TPxHash::HashStreamAsHex(TStream& stream) {
  return HashToHex(HashStream(stream));
}

TPxBytes TPxHash::HashStream(TStream& stream, std::int64_t startPosition, std::int64_t size) {
  // The position has to be set before the available bytes are counted. In a stream of 10 bytes,
  // start 4 and size 20 leave 6 bytes to hash.
  if (startPosition >= 0) stream.SetPosition(startPosition);
  std::int64_t available = std::max<std::int64_t>(stream.Size() - stream.Position(), 0);
  if (size < 0 || size > available) size = available;
  TPxHashInput input(stream, size);
  return GetHashBytes(input);
}

std::string TPxHash::HashStreamAsHex(TStream& stream, std::int64_t startPosition,
                                     std::int64_t size) {
  return HashToHex(HashStream(stream, startPosition, size));
}

std::string TPxHash::WordHashToHex(const TPxBytes& bytes, int count) {
  std::string text;
  // Stops at count words or at the last complete pair, so an odd final byte is left out. The bytes
  // 34 12 78 56 give 12345678.
  for (std::size_t i = 0; static_cast<int>(i) < count && 2 * i + 1 < bytes.size(); ++i) {
    std::uint32_t word = bytes[2 * i] | (static_cast<std::uint32_t>(bytes[2 * i + 1]) << 8);
    text += ValueToHex(word, 4);
  }
  return text;
}

std::string TPxHash::LongWordHashToHex(const TPxBytes& bytes, int count) {
  std::string text;
  // Cut to the bytes there are: a count of 4 on 20 bytes takes 16 of them and gives 32 digits. A
  // count of 0 or less gives empty text.
  std::size_t length =
      count > 0 ? std::min<std::size_t>(4 * static_cast<std::size_t>(count), bytes.size()) : 0;
  text.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) PxAppendHex(text, bytes[i]);
  return text;
}

// ---- TPxHash16 and TPxHash32

namespace {

// A running sum over the input in chunks; the result is the value's bytes, little-endian.
template <class TValue, class THash>
TPxBytes RunningSum(THash& hash, TPxHashInput& input, std::size_t chunkSize) {
  TValue value = 0;
  // HashStart sets the real starting value and HashEnd may still change it, so both run even for
  // an empty input, and the bytes are taken only after HashEnd.
  hash.HashStart(value);
  const std::uint8_t* data = nullptr;
  std::size_t count;
  while ((count = input.Next(data, chunkSize)) > 0) hash.HashBlock(value, data, count);
  hash.HashEnd(value);
  TPxBytes bytes(sizeof(TValue));
  for (std::size_t i = 0; i < sizeof(TValue); ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

}  // namespace

void TPxHash16::HashBlock(std::uint16_t& value, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) HashByte(value, data[i]);
}

TPxBytes TPxHash16::GetHashBytes(TPxHashInput& input) {
  return RunningSum<std::uint16_t>(*this, input, ChunkSize);
}

std::string TPxHash16::HashToHex(const TPxBytes& bytes) {
  // Goes through the number, so the text shows the high byte first although the bytes are stored
  // low byte first.
  return ValueToHex(ReadLittleEndian(bytes, 2), 4);
}

std::uint16_t TPxHash16::HashValue(std::string_view text, const IPxTextEncoding& encoding) {
  return static_cast<std::uint16_t>(ReadLittleEndian(HashString(text, encoding), 2));
}

std::uint16_t TPxHash16::HashValue(const TPxBytes& bytes) {
  return static_cast<std::uint16_t>(ReadLittleEndian(HashBytes(bytes), 2));
}

std::uint16_t TPxHash16::HashValue(TStream& stream) {
  return static_cast<std::uint16_t>(ReadLittleEndian(HashStream(stream), 2));
}

std::uint16_t TPxHash16::HashValue(TStream& stream, std::int64_t startPosition, std::int64_t size) {
  return static_cast<std::uint16_t>(ReadLittleEndian(HashStream(stream, startPosition, size), 2));
}

void TPxHash32::HashBlock(std::uint32_t& value, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) HashByte(value, data[i]);
}

TPxBytes TPxHash32::GetHashBytes(TPxHashInput& input) {
  return RunningSum<std::uint32_t>(*this, input, ChunkSize);
}

std::string TPxHash32::HashToHex(const TPxBytes& bytes) {
  // The bytes 26 39 F4 CB give CBF43926. Missing bytes count as 0, so the text has 8 digits even
  // for a short array.
  return ValueToHex(ReadLittleEndian(bytes, 4), 8);
}

std::uint32_t TPxHash32::HashValue(std::string_view text, const IPxTextEncoding& encoding) {
  return ReadLittleEndian(HashString(text, encoding), 4);
}

std::uint32_t TPxHash32::HashValue(const TPxBytes& bytes) {
  return ReadLittleEndian(HashBytes(bytes), 4);
}

std::uint32_t TPxHash32::HashValue(TStream& stream) {
  return ReadLittleEndian(HashStream(stream), 4);
}

std::uint32_t TPxHash32::HashValue(TStream& stream, std::int64_t startPosition, std::int64_t size) {
  return ReadLittleEndian(HashStream(stream, startPosition, size), 4);
}

// ---- TPxHashIntF and TPxHashNativeAndIntF

std::string TPxHashIntF::HashToHex(const TPxBytes& bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) PxAppendHex(text, b);
  return text;
}

TPxBytes TPxHashIntF::GetHashBytes(TPxHashInput& input) {
  PxFIPS::TPxHashContext context = InitHash();
  try {
    // An empty input needs no update: the context goes straight to FinalHash, which gives the
    // digest of no bytes.
    if (input.Remaining() > 0) {
      TPxBytes buffer;
      const std::uint8_t* data = nullptr;
      for (;;) {
        std::size_t count = input.Next(data, IntfBlockSize);
        if (count == 0) break;
        buffer.assign(data, data + count);
        UpdateHash(context, buffer);
        // A short chunk or a used-up count means the end, which saves a further read. 5000 bytes
        // go out as 2048, 2048 and 904.
        if (count < IntfBlockSize || input.Remaining() == 0) break;
      }
    }
  } catch (...) {
    // The context is finished and released before the failure goes on.
    try {
      FinalHash(context);
    } catch (...) {
      // Only releasing the context failed: the read's failure is the one that goes on.
    }
    throw;
  }
  // Kept out of the try block: if finishing fails here, the handler must not finish the same
  // context again.
  return FinalHash(context);
}

TPxBytes TPxHashNativeAndIntF::GetHashBytes(TPxHashInput& input) {
  // The qualified name calls the provider version directly; a plain call would come back to this
  // override and never end.
  if (IntfAvailable()) return TPxHashIntF::GetHashBytes(input);
  return NativeGetHashBytes(input);
}

}  // namespace Praxo
