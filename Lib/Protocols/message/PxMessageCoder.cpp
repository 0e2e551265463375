#include "Protocols/message/PxMessageCoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "Protocols/message/PxResourceStringsMessage.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "core/PxBuffer.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"
#include "core/PxTCPStream.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"
#include "system/PxStream.h"

namespace Praxo {

std::atomic<TPxMIMEFilenamePathDelimiterAction> DecodeFilenamePathDelimiterAction{
    TPxMIMEFilenamePathDelimiterAction::actReplaceWithUnderscore};

// ---- TPxMessageDecoder -----------------------------------------------------------------------

TPxMessageDecoder::TPxMessageDecoder(TPxMessage* owner) : FOwner(owner) {}

TPxMessageDecoder::~TPxMessageDecoder() {
  if (FFreeSourceStream) delete FSourceStream;
}

void TPxMessageDecoder::SetSourceStream(TStream* value) {
  if (value == FSourceStream) return;
  FSourceStream = value;
  FSourceConnection = dynamic_cast<TPxTCPStream*>(value);
  FAheadStream = nullptr;
  FAheadUsed = 0;
  FAheadPos = 0;
}

std::string TPxMessageDecoder::ReadLn(std::string_view terminator, IPxTextEncoding encoding) {
  PX_ASSERT(FSourceStream != nullptr);
  EnsureEncoding(encoding);
  if (terminator.empty()) terminator = "\n";
  if (FSourceConnection) {
    return FSourceConnection->Connection().IOHandler()->ReadLn(terminator, PxTimeoutDefault, -1,
                                                               encoding);
  }
  const TPxBytes terminatorBytes = encoding->GetBytes(terminator);
  const std::string_view line = ReadRawLnFromPlainStream(
      std::string_view(reinterpret_cast<const char*>(terminatorBytes.data()), terminatorBytes.size()));
  return encoding->GetString(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
}

namespace {

// Bytes read from a plain stream at a time: the first read of a position, and the most.
constexpr std::size_t FirstAheadBlock = 4 * 1024;
constexpr std::size_t MaxAheadBlock = 256 * 1024;

}  // namespace

void TPxMessageDecoder::ResetAhead(std::int64_t position) {
  FAheadUsed = 0;
  FAheadPos = 0;
  FAheadStream = FSourceStream;
  FAheadEnd = position;
  FReadSize = FirstAheadBlock;
}

bool TPxMessageDecoder::ReadAheadBlock() {
  if (FAheadPos > 0) {
    std::memmove(FAhead.get(), FAhead.get() + FAheadPos, FAheadUsed - FAheadPos);
    FAheadUsed -= FAheadPos;
    FAheadPos = 0;
  }
  const std::size_t want = std::max(FReadSize, FirstAheadBlock);
  if (FAheadCapacity - FAheadUsed < want) {
    // Room for the block and a line's rest; a line longer than a block grows it by half.
    const std::size_t capacity =
        std::max(FAheadUsed + want + FirstAheadBlock, FAheadCapacity + FAheadCapacity / 2);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (FAheadUsed > 0) std::memcpy(grown.get(), FAhead.get(), FAheadUsed);
    FAhead = std::move(grown);
    FAheadCapacity = capacity;
  }
  const std::int64_t got = FSourceStream->Read(FAhead.get() + FAheadUsed, std::int64_t(want));
  if (got <= 0) return false;
  FAheadUsed += std::size_t(got);
  FAheadEnd += got;
  if (std::size_t(got) == want && want < MaxAheadBlock) FReadSize = want * 2;
  return true;
}

// Lines of a plain stream are read ahead in blocks; the stream is set back to just after each
// line (at the end of a batch, after the last one), and the bytes already read stay usable while
// nobody else moves the stream.
std::string_view TPxMessageDecoder::ReadRawLnFromPlainStream(std::string_view term) {
  TStream& stream = *FSourceStream;
  const std::int64_t position = FInBatch ? FLineEnd : stream.Position();
  if (FAheadStream != &stream || position != FLineEnd) ResetAhead(position);
  std::size_t searchFrom = FAheadPos;
  std::size_t found = std::string_view::npos;
  bool seekedAhead = FInBatch;
  for (;;) {
    found = std::string_view(FAhead.get(), FAheadUsed).find(term, searchFrom);
    if (found != std::string_view::npos) break;
    // The next block goes after what is held (the lines already taken are dropped first): the
    // search goes on where a terminator split by the block end could start.
    const std::size_t held = FAheadUsed - FAheadPos;
    searchFrom = held >= term.size() ? held - term.size() + 1 : 0;
    if (!seekedAhead) {
      stream.SetPosition(FAheadEnd);
      seekedAhead = true;
    }
    if (!ReadAheadBlock()) break;
  }
  const std::string_view held(FAhead.get(), FAheadUsed);
  std::string_view line;
  std::size_t next;
  if (found != std::string_view::npos) {
    line = held.substr(FAheadPos, found - FAheadPos);
    next = found + term.size();
    if (term == "\n" && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  } else {
    line = held.substr(FAheadPos);
    next = FAheadUsed;
  }
  FLineEnd = position + std::int64_t(next - FAheadPos);
  FAheadPos = next;
  if (FInBatch)
    FAheadStream = &stream;  // the stream stays at FAheadEnd until the batch closes
  else
    stream.SetPosition(FLineEnd);
  return line;
}

namespace {

/// The end of the run from start to end (which follows a line end) before the first line that
/// starts with a stop byte.
const char* RunEndBeforeStops(const char* start, const char* end, std::string_view stops) {
  for (const char stop : stops) {
    for (const char* p = start; p < end; ++p) {
      p = static_cast<const char*>(std::memchr(p, stop, std::size_t(end - p)));
      if (!p) break;
      if (p == start || p[-1] == '\n') {
        end = p;
        break;
      }
    }
  }
  return end;
}

}  // namespace

std::string_view TPxMessageDecoder::ReadRawLinesRun(std::string_view stops) {
  if (FSourceConnection) {
    // Over a connection: the complete lines its IO handler holds already. They lie within the
    // handler's line length limit, so that the run passes no line that ReadLn would refuse.
    TPxIOHandler& io = *FSourceConnection->Connection().IOHandler();
    TPxBuffer& held = io.InputBuffer();
    std::size_t window = held.Size();
    if (io.MaxLineLength() > 0) window = std::min(window, std::size_t(io.MaxLineLength()));
    if (window == 0) return {};
    const char* const start = reinterpret_cast<const char*>(held.Data());
    const void* lf = ::memrchr(start, '\n', window);
    if (!lf) return {};
    const char* const end = RunEndBeforeStops(start, static_cast<const char*>(lf) + 1, stops);
    const auto size = std::size_t(end - start);
    // Taking the bytes moves no memory: the run stays valid until the handler reads again.
    held.Remove(size);
    return {start, size};
  }
  if (!FInBatch || FAheadStream != FSourceStream) return {};
  const auto lastLineEnd = [this]() -> const char* {
    if (FAheadPos == FAheadUsed) return nullptr;
    const void* lf = ::memrchr(FAhead.get() + FAheadPos, '\n', FAheadUsed - FAheadPos);
    return lf ? static_cast<const char*>(lf) + 1 : nullptr;
  };
  const char* end = lastLineEnd();
  if (!end) {
    if (!ReadAheadBlock()) return {};
    end = lastLineEnd();
    if (!end) return {};
  }
  // The run ends before the first stop byte that starts a line.
  const char* const start = FAhead.get() + FAheadPos;
  end = RunEndBeforeStops(start, end, stops);
  const auto size = std::size_t(end - start);
  FAheadPos += size;
  FLineEnd += std::int64_t(size);
  return {start, size};
}

bool TPxMessageDecoder::PlainSourceAtEnd() {
  if (FSourceConnection) return false;
  if (FInBatch) {
    if (FAheadStream == FSourceStream && FAheadPos < FAheadUsed) return false;
    return FAheadEnd >= FSourceStream->Size();
  }
  return FSourceStream->Position() >= FSourceStream->Size();
}

TPxMessageDecoder::TLineBatch::TLineBatch(TPxMessageDecoder& decoder) : FDecoder(decoder) {
  TStream* stream = decoder.FSourceStream;
  if (!stream || decoder.FSourceConnection || decoder.FInBatch) return;
  const std::int64_t position = stream->Position();
  if (decoder.FAheadStream != stream || position != decoder.FLineEnd) {
    decoder.ResetAhead(position);
    decoder.FLineEnd = position;
  }
  stream->SetPosition(decoder.FAheadEnd);
  decoder.FInBatch = true;
}

TPxMessageDecoder::TLineBatch::~TLineBatch() {
  if (!FDecoder.FInBatch) return;
  FDecoder.FInBatch = false;
  try {
    FDecoder.FSourceStream->SetPosition(FDecoder.FLineEnd);
  } catch (...) {
    // A stream that cannot seek back here has failed already; the error that ends the batch
    // is the one the caller sees.
  }
}

std::string_view TPxMessageDecoder::ReadRawLnRFCView(bool& vMsgEnd, std::string_view terminator) {
  PX_ASSERT(FSourceStream != nullptr);
  std::string_view line;
  if (FSourceConnection) {
    const IPxTextEncoding eightBit = PraxoTextEncoding_8Bit();
    FLine = ReadLn(terminator, eightBit);
    // An ASCII line is its own bytes; only a line with bytes above 0x7F needs converting back.
    if (AsciiPrefixLength(FLine.data(), FLine.size()) != FLine.size()) {
      const TPxBytes bytes = eightBit->GetBytes(FLine);
      FLine.assign(bytes.begin(), bytes.end());
    }
    line = FLine;
  } else if (PlainSourceAtEnd()) {
    vMsgEnd = true;
    return {};
  } else {
    line = ReadRawLnFromPlainStream(terminator);
  }
  if (line == ".") {
    vMsgEnd = true;
    return line;
  }
  vMsgEnd = false;
  if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
  return line;
}

std::string TPxMessageDecoder::ReadLnRFC(bool& vMsgEnd, IPxTextEncoding encoding) {
  return ReadLnRFC(vMsgEnd, "\n", ".", std::move(encoding));
}

std::string TPxMessageDecoder::ReadLnRFC(bool& vMsgEnd, std::string_view lineTerminator,
                                         std::string_view delimiter, IPxTextEncoding encoding) {
  // A plain stream that has nothing left ends the message as its delimiter line would: the
  // decoders' loops wait for an end line, and a stored message may lack one.
  PX_ASSERT(FSourceStream != nullptr);
  if (PlainSourceAtEnd()) {
    vMsgEnd = true;
    return {};
  }
  std::string line = ReadLn(lineTerminator, std::move(encoding));
  if (line == delimiter) {
    vMsgEnd = true;
    return line;
  }
  vMsgEnd = false;
  if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
  return line;
}

// ---- TPxMessageEncoder -----------------------------------------------------------------------

void TPxMessageEncoder::Encode(std::string_view fileName, TStream* dest) {
  TPxReadFileExclusiveStream file(fileName);
  Encode(&file, dest);
}

void TPxMessageEncoder::Encode(TStream* src, TStrings& dest) {
  TMemoryStream out;
  Encode(src, &out);
  out.SetPosition(0);
  dest.LoadFromStream(out);
}

// ---- registries ------------------------------------------------------------------------------

namespace {

template <class TInfo>
struct TCoderRegistry {
  std::shared_mutex Lock;
  std::vector<std::pair<std::string, std::unique_ptr<TInfo>>> Entries;

  void Register(std::string_view name, std::unique_ptr<TInfo> info) {
    std::unique_lock lock(Lock);
    Entries.emplace_back(std::string(name), std::move(info));
  }
  TInfo* Find(std::string_view name) {
    PxProtocolsPackage::Startup();
    std::shared_lock lock(Lock);
    for (const auto& [entryName, info] : Entries)
      if (TextIsSame(entryName, name)) return info.get();
    return nullptr;
  }
};

TCoderRegistry<TPxMessageDecoderInfo>& Decoders() {
  static TCoderRegistry<TPxMessageDecoderInfo> registry;
  return registry;
}

TCoderRegistry<TPxMessageEncoderInfo>& Encoders() {
  static TCoderRegistry<TPxMessageEncoderInfo> registry;
  return registry;
}

}  // namespace

void TPxMessageDecoderList::RegisterDecoder(std::string_view name,
                                            std::unique_ptr<TPxMessageDecoderInfo> info) {
  Decoders().Register(name, std::move(info));
}

TPxMessageDecoderInfo* TPxMessageDecoderList::ByName(std::string_view name) {
  if (auto* info = Decoders().Find(name)) return info;
  throw EPxException(LoadResString(PxResourceStringsMessage::RSMessageDecoderNotFound) + ": " +
                     std::string(name));
}

std::unique_ptr<TPxMessageDecoder> TPxMessageDecoderList::CheckForStart(TPxMessage* message,
                                                                        std::string_view line) {
  PxProtocolsPackage::Startup();
  auto& registry = Decoders();
  std::shared_lock lock(registry.Lock);
  for (const auto& entry : registry.Entries) {
    if (auto decoder = entry.second->CheckForStart(message, line)) return decoder;
  }
  return nullptr;
}

void TPxMessageEncoderList::RegisterEncoder(std::string_view name,
                                            std::unique_ptr<TPxMessageEncoderInfo> info) {
  Encoders().Register(name, std::move(info));
}

TPxMessageEncoderInfo* TPxMessageEncoderList::Find(std::string_view name) {
  return Encoders().Find(name);
}

TPxMessageEncoderInfo* TPxMessageEncoderList::ByName(std::string_view name) {
  if (auto* info = Find(name)) return info;
  throw EPxException(LoadResString(PxResourceStringsMessage::RSMessageEncoderNotFound) + ": " +
                     std::string(name));
}

// ---- file names ------------------------------------------------------------------------------

std::string PxMessageCoder::FileNameFromLine(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  bool eightBit = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes += char(c);
      continue;
    }
    const bool twoBytes = (c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
                          (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80;
    if (!twoBytes) return std::string(text);
    bytes += char(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    eightBit = true;
  }
  return eightBit && IsValidUTF8(bytes) ? bytes : std::string(text);
}

std::string PxMessageCoder::SanitizeFilename(std::string_view name) {
  if (DecodeFilenamePathDelimiterAction.load() ==
      TPxMIMEFilenamePathDelimiterAction::actTruncatePath) {
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  }
  std::string out(name);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
      c = '_';
  }
  if (out == "." || out == "..") out = "_";
  return out;
}

}  // namespace Praxo
