#include "core/PxIOHandler.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <typeinfo>

#include "core/PxExceptionCore.h"
#include "core/PxIntercept.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "rtl/PxScopeGuard.h"
#include "rtl/PxStreams.h"
#include "system/PxStack.h"
#include "system/PxStream.h"

namespace Praxo {

namespace {

using TClock = std::chrono::steady_clock;

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::vector<TPxIOHandlerClass>& Registry() {
  static std::vector<TPxIOHandlerClass> registry;
  return registry;
}

// Milliseconds left of a wait of timeout ms (negative: no limit) begun at start.
int Remaining(int timeout, TClock::time_point start) {
  if (timeout <= 0) return timeout < 0 ? -1 : 0;
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
  return spent >= timeout ? 0 : static_cast<int>(timeout - spent);
}

// The encodings whose first 128 characters are ASCII byte for byte (UTF-8, Latin-1, ASCII).
bool IsAsciiCompatible(const TPxTextEncoding& encoding) {
  int cp = encoding.CodePage();
  return cp == 65001 || cp == 28591 || cp == 20127;
}

// Bytes of text followed by the optional suffix (CR LF for lines).
TPxBytes Encode(const TPxTextEncoding& encoding, std::string_view text,
                std::string_view suffix = {}) {
  TPxBytes bytes;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  if (IsAsciiCompatible(encoding) && AsciiPrefixLength(p, text.size()) == text.size()) {
    bytes.reserve(text.size() + suffix.size());
    bytes.assign(p, p + text.size());
  } else {
    bytes = encoding.GetBytes(text);
  }
  bytes.insert(bytes.end(), suffix.begin(), suffix.end());
  return bytes;
}

// A stream whose bytes are its file's own: a handle stream or one of the file streams that only
// open it (a class derived otherwise may change what Read gives, so it is read as it says).
bool IsPlainFileStream(const TStream& stream) {
  const std::type_info& type = typeid(stream);
  return type == typeid(THandleStream) || type == typeid(TOwnedHandleStream) ||
         type == typeid(TFileStream) || type == typeid(TPxReadFileExclusiveStream) ||
         type == typeid(TPxReadFileNonExclusiveStream);
}

[[noreturn]] void RaiseReadTimeout() {
  throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
}

[[noreturn]] void RaiseClosedGracefully() {
  throw EPxConnClosedGracefully(LoadResString(PxResourceStringsCore::RSConnectionClosedGracefully));
}

// Calls EndWork when it goes.
class TWorkScope {
 public:
  TWorkScope(TPxIOHandler& handler, TPxWorkMode mode, std::int64_t size)
      : FHandler(handler), FMode(mode) {
    FHandler.BeginWork(mode, size);
  }
  ~TWorkScope() { FHandler.EndWork(FMode); }

 private:
  TPxIOHandler& FHandler;
  TPxWorkMode FMode;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registry

void TPxIOHandler::RegisterIOHandler(TPxIOHandlerClass ioHandlerClass) {
  if (!ioHandlerClass) return;
  std::lock_guard lock(RegistryLock());
  Registry().push_back(std::move(ioHandlerClass));
}

std::vector<TPxIOHandlerClass> TPxIOHandler::RegisteredClasses() {
  std::lock_guard lock(RegistryLock());
  return {Registry().rbegin(), Registry().rend()};
}

// ---------------------------------------------------------------------------------------------
// Life cycle and settings

TPxIOHandler::TPxIOHandler() = default;

TPxIOHandler::~TPxIOHandler() = default;

void TPxIOHandler::Open() {
  FInputBuffer.Clear();
  FLineScanEnd = 0;
  FSkipTerminator.clear();
  FReadLnTimedOut = false;
  FClosedGracefully = false;
  {
    std::lock_guard lock(FWriteLock);
    FWriteBuffer.reset();
  }
  FOpened = true;
}

void TPxIOHandler::Close() {
  FOpened = false;
  std::unique_lock lock(FWriteLock, std::try_to_lock);
  // A writer blocked in another thread keeps its buffer; it fails on the closed target.
  if (lock.owns_lock()) FWriteBuffer.reset();
}

bool TPxIOHandler::Connected() {
  // A peer close leaves the connection up while unread data is buffered; a local close ends it.
  return FOpened && (!FClosedGracefully || HasUnreadInput());
}

bool TPxIOHandler::HasUnreadInput() const {
  return !FInputBuffer.IsEmpty() || (FIntercept && FIntercept->HasPendingReceive());
}

void TPxIOHandler::SetIntercept(TPxConnectionIntercept* value) {
  if (value == FIntercept) return;
  if (FIntercept) FIntercept->RemoveFreeNotification(this);
  FIntercept = value;
  if (FIntercept) FIntercept->FreeNotification(this);
}

void TPxIOHandler::Notification(TPxBaseComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component == FIntercept) FIntercept = nullptr;
  TPxComponent::Notification(component, operation);
}

const IPxTextEncoding& TPxIOHandler::Encoding(const IPxTextEncoding& encoding) const {
  if (encoding) return encoding;
  if (FDefStringEncoding) return FDefStringEncoding;
  // The library's default, fetched again only when the application changed it.
  static thread_local IPxTextEncoding fallback;
  static thread_local TPxTextEncodingType fallbackType = TPxTextEncodingType::encPxDefault;
  TPxTextEncodingType type = GPxDefaultTextEncoding.load(std::memory_order_relaxed);
  if (!fallback || type != fallbackType) {
    fallback = PraxoTextEncoding_Default();
    fallbackType = type;
  }
  return fallback;
}

int TPxIOHandler::ResolveTimeout(int timeout) const {
  if (timeout == PxTimeoutDefault) return FReadTimeout > 0 ? FReadTimeout : -1;
  if (timeout < 0) return -1;
  return timeout;
}

// ---------------------------------------------------------------------------------------------
// Reading

long TPxIOHandler::ReadFromSource(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout) {
  // What the intercept holds back from earlier reads comes before the source is asked again.
  if (FIntercept && FOpened && FIntercept->HasPendingReceive()) {
    TPxBytes data;
    FIntercept->ReceivePending(data);
    if (!data.empty()) {
      FInputBuffer.Write(data);
      DoWork(TPxWorkMode::wmRead, static_cast<std::int64_t>(data.size()));
      return static_cast<long>(data.size());
    }
  }
  if (FClosedGracefully) {
    if (raiseIfDisconnected) RaiseClosedGracefully();
    return -1;
  }
  if (SourceIsClosed()) throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
  auto start = timeout > 0 ? TClock::now() : TClock::time_point{};
  for (;;) {
    // A peer that keeps up with the reads is read into a small buffer, so that a connection
    // waiting (perhaps long) for its next request holds little memory. While a peer streams, a
    // read that fills the whole buffer is followed by a larger one (RecvBufferSize, then up to
    // PxRecvGrowthLimit times it): fewer calls into the source per byte. A read shorter than
    // RecvBufferSize brings the size back; one shorter than the small buffer brings that back
    // and lets the large one go.
    const std::size_t idleSize = std::min(PxIdleRecvBufferSize, FRecvBufferSize);
    const bool idle = FRecvGrowth == 0;
    const std::size_t want = idle ? idleSize : FRecvBufferSize * FRecvGrowth;
    if (idle && FReadScratch.capacity() != 0) TPxBytes().swap(FReadScratch);
    // Bytes that go to the input buffer as they are are read straight into it (its room, which
    // counts as input only once committed); an intercept and a stream taking the data first
    // read into a scratch block.
    const bool direct = !FIntercept && !FDirectTarget;
    TPxBytes& scratch = idle ? FIdleScratch : FReadScratch;
    std::span<std::uint8_t> into;
    if (direct) {
      into = {FInputBuffer.Reserve(want), want};
    } else {
      if (scratch.size() != want) scratch.resize(want);
      into = scratch;
    }
    // What the read did not fill leaves the input buffer, whatever the read's outcome.
    TPxScopeGuard commit([&] {
      if (direct) FInputBuffer.Commit(0);
    });
    // A wait without limit is the read's own wait; a limited one is the source's to keep.
    long count = timeout >= 0 ? ReadDataFromSourceWithin(into, Remaining(timeout, start))
                              : ReadDataFromSource(into);
    FSourceDrained = count == -EAGAIN || (count >= 0 && static_cast<std::size_t>(count) < want);
    if (direct && count > 0) FInputBuffer.Commit(static_cast<std::size_t>(count));
    if (timeout >= 0 && count == -EAGAIN) {
      if (SourceIsClosed())
        throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
      if (Remaining(timeout, start) == 0) {
        if (raiseOnTimeout) RaiseReadTimeout();
        return 0;
      }
      continue;
    }
    if (count > 0) {
      const auto got = static_cast<std::size_t>(count);
      if (got == want) {
        if (idle)
          FRecvGrowth = 1;
        else if (FRecvGrowth < PxRecvGrowthLimit)
          FRecvGrowth *= 2;
      } else if (got < idleSize) {
        FRecvGrowth = 0;
      } else if (got < FRecvBufferSize) {
        FRecvGrowth = 1;
      }
    }
    if (count < 0) {
      if (SourceIsClosed())
        throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
      CheckForError(count);
      continue;
    }
    if (count == 0) {
      // A read woken by a close on this side is not the peer's close.
      if (SourceIsClosed())
        throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
      SetClosedGracefully();
      if (raiseIfDisconnected) RaiseClosedGracefully();
      return -1;
    }
    if (FIntercept) {
      TPxBytes data(scratch.begin(), scratch.begin() + count);
      FIntercept->Receive(data);
      // An intercept may hold bytes back (a partial block): nothing yet, not a close.
      if (data.empty()) {
        if (timeout >= 0 && Remaining(timeout, start) == 0) {
          if (raiseOnTimeout) RaiseReadTimeout();
          return 0;
        }
        continue;
      }
      FInputBuffer.Write(data);
      DoWork(TPxWorkMode::wmRead, static_cast<std::int64_t>(data.size()));
      return static_cast<long>(data.size());
    }
    if (FDirectTarget) {
      const std::int64_t taken = std::min<std::int64_t>(count, FDirectLeft);
      FDirectTarget->WriteBuffer(scratch.data(), taken);
      FDirectLeft -= taken;
      if (count > taken)
        FInputBuffer.Write(scratch.data() + taken, static_cast<std::size_t>(count - taken));
    }
    DoWork(TPxWorkMode::wmRead, count);
    return count;
  }
}

long TPxIOHandler::ReadFromSourceInto(TStream& stream, std::int64_t& left, bool raiseIfDisconnected,
                                      int timeout, bool raiseOnTimeout) {
  FDirectTarget = &stream;
  FDirectLeft = left;
  TPxScopeGuard clear([&] {
    left = FDirectLeft;
    FDirectTarget = nullptr;
  });
  return ReadFromSource(raiseIfDisconnected, ResolveTimeout(timeout), raiseOnTimeout);
}

std::string TPxIOHandler::ReadLnImpl(std::string_view terminator, int timeout, int maxLineLength,
                                     IPxTextEncoding encoding) {
  FReadLnTimedOut = false;
  // The usual case first: an LF line that is already buffered whole, with no overlong line
  // being skipped and no search left over from an earlier call.
  if (terminator.size() == 1 && terminator[0] == '\n' && FLineScanEnd == 0 &&
      FSkipTerminator.empty()) {
    const std::size_t pos = FInputBuffer.IndexOf(std::uint8_t('\n'));
    if (pos != TPxBuffer::npos) {
      const std::size_t length = pos > 0 && FInputBuffer.Data()[pos - 1] == '\r' ? pos - 1 : pos;
      const int most = maxLineLength > 0 ? maxLineLength : FMaxLineLength;
      if (most <= 0 || length <= static_cast<std::size_t>(most)) {
        std::string line = LineText(encoding, length);
        FInputBuffer.Remove(pos + 1);
        return line;
      }
    }
  }
  if (terminator.empty()) terminator = LF;
  const bool isLF = terminator.size() == 1 && terminator[0] == '\n';
  const std::size_t termLen = terminator.size();
  const std::size_t maxLen = maxLineLength > 0    ? static_cast<std::size_t>(maxLineLength)
                             : FMaxLineLength > 0 ? static_cast<std::size_t>(FMaxLineLength)
                                                  : SIZE_MAX;
  const int wait = ResolveTimeout(timeout);
  // The clock is read only when the source must be asked (not for lines already buffered).
  TClock::time_point start{};
  bool started = false;
  auto left = [&] {
    if (wait < 0) return -1;
    if (!started) {
      start = TClock::now();
      started = true;
    }
    return Remaining(wait, start);
  };

  // The rest of an overlong line is discarded before the next line is read.
  while (!FSkipTerminator.empty()) {
    std::size_t pos = FInputBuffer.IndexOf(FSkipTerminator);
    if (pos != TPxBuffer::npos) {
      FInputBuffer.Remove(pos + FSkipTerminator.size());
      FSkipTerminator.clear();
      break;
    }
    std::size_t keep = FSkipTerminator.size() - 1;
    if (FInputBuffer.Size() > keep) FInputBuffer.Remove(FInputBuffer.Size() - keep);
    if (ReadFromSource(true, left(), false) == 0) {
      FReadLnTimedOut = true;
      return {};
    }
  }

  // (A one-byte terminator, the usual LF, is compared without a library call.)
  if (FLineTerm.size() != termLen ||
      (termLen == 1 ? FLineTerm[0] != terminator[0] : FLineTerm != terminator)) {
    FLineTerm.assign(terminator);
    FLineScanEnd = 0;
  }
  for (;;) {
    // Search only what was not searched before (other reads may have taken bytes meanwhile).
    const std::uint64_t front = FInputBuffer.Consumed();
    const std::size_t from = FLineScanEnd > front
                                 ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                       FLineScanEnd - front, FInputBuffer.Size()))
                                 : 0;
    std::size_t pos = termLen == 1
                          ? FInputBuffer.IndexOf(static_cast<std::uint8_t>(terminator[0]), from)
                          : FInputBuffer.IndexOf(terminator, from);
    if (pos != TPxBuffer::npos) {
      std::size_t length = pos;
      if (isLF && length > 0 && FInputBuffer.Data()[length - 1] == '\r') --length;
      FLineScanEnd = 0;
      if (length > maxLen) {
        FInputBuffer.Remove(pos + termLen);
        throw EPxReadLnMaxLineLengthExceeded(
            LoadResString(PxResourceStringsCore::RSReadLnMaxLineLengthExceeded));
      }
      std::string line = LineText(encoding, length);
      FInputBuffer.Remove(pos + termLen);
      return line;
    }
    // Only the bytes that arrive next need searching (less a possible partial terminator).
    std::size_t size = FInputBuffer.Size();
    FLineScanEnd = front + (size >= termLen ? size - (termLen - 1) : 0);
    std::size_t shortest =
        size > (termLen - 1) + (isLF ? 1 : 0) ? size - (termLen - 1) - (isLF ? 1 : 0) : 0;
    if (shortest > maxLen) {
      // Too long already: drop what is buffered and the rest of the line as it comes.
      std::size_t keep = termLen - 1;
      FInputBuffer.Remove(size - keep);
      FLineScanEnd = 0;
      FSkipTerminator.assign(terminator);
      throw EPxReadLnMaxLineLengthExceeded(
          LoadResString(PxResourceStringsCore::RSReadLnMaxLineLengthExceeded));
    }
    if (ReadFromSource(true, left(), false) == 0) {
      FReadLnTimedOut = true;
      return {};
    }
  }
}

std::string TPxIOHandler::LineText(const IPxTextEncoding& given, std::size_t length) {
  const std::uint8_t* data = FInputBuffer.Data();
  // The encoding and what it takes as it is are found again only when they change (the library
  // default is resolved through a thread-local cache, too dear for every line).
  const bool byDefault = !given && !FDefStringEncoding;
  const TPxTextEncodingType defaultType = GPxDefaultTextEncoding.load(std::memory_order_relaxed);
  if (byDefault ? !FPlainByDefault || FPlainDefaultType != defaultType
                : (given ? given : FDefStringEncoding).get() != FPlainEncoding.get()) {
    FPlainEncoding = Encoding(given);
    FPlainByDefault = byDefault;
    FPlainDefaultType = defaultType;
    // UTF-8 needs no decoding at all where it is well-formed.
    FPlainKind = FPlainEncoding->CodePage() == 65001  ? TPlainKind::pkUTF8
                 : IsAsciiCompatible(*FPlainEncoding) ? TPlainKind::pkAscii
                                                      : TPlainKind::pkNone;
    FPlainEnd = 0;
  }
  if (FPlainKind != TPlainKind::pkNone) {
    // The buffer is checked once, in one run from where the last check stopped to its end, not
    // line by line: the lines that lie inside the checked run are copied as they are.
    const std::uint64_t front = FInputBuffer.Consumed();
    if (FPlainEnd < front + length) {
      const std::uint64_t from = std::max(FPlainEnd, front);
      const std::size_t offset = static_cast<std::size_t>(from - front);
      const std::size_t size = FInputBuffer.Size() - offset;
      FPlainEnd =
          from + (FPlainKind == TPlainKind::pkUTF8 ? ValidUTF8PrefixLength(data + offset, size)
                                                   : AsciiPrefixLength(data + offset, size));
    }
    // (A line cut inside a character is decoded: one ended by a terminator that starts with a
    // continuation byte, or begun after one that ends with a lead byte. Inside the checked run
    // every byte but a continuation byte starts a character.)
    const auto inside = [&](std::size_t at) {
      return at < FInputBuffer.Size() && (data[at] & 0xC0) == 0x80;
    };
    if (FPlainEnd >= front + length &&
        (FPlainKind == TPlainKind::pkAscii || length == 0 || (!inside(0) && !inside(length))))
      return std::string(reinterpret_cast<const char*>(data), length);
  }
  return FPlainEncoding->GetString(data, length);
}

std::string TPxIOHandler::ReadLnWait(int failCount, IPxTextEncoding encoding) {
  int attempts = 0;
  for (;;) {
    std::string line = ReadLn(LF, PxTimeoutDefault, -1, encoding);
    if (ReadLnTimedOut()) RaiseReadTimeout();
    if (!line.empty()) return line;
    if (++attempts >= failCount)
      throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadLnWaitMaxAttemptsExceeded));
  }
}

std::string TPxIOHandler::ReadLnRFC(bool& msgEnd, std::string_view lineTerminator,
                                    std::string_view delimiter, IPxTextEncoding encoding) {
  std::string line = ReadLn(lineTerminator, PxTimeoutDefault, -1, encoding);
  if (ReadLnTimedOut()) RaiseReadTimeout();
  if (line == delimiter) {
    msgEnd = true;
    return line;
  }
  msgEnd = false;
  if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
  return line;
}

int TPxIOHandler::CaptureLines(std::string_view delimiter, bool usesDotTransparency,
                               const IPxTextEncoding& encoding,
                               const std::function<void(std::string&)>& add) {
  int count = 0;
  TWorkScope work(*this, TPxWorkMode::wmRead, 0);
  for (;;) {
    std::string line = ReadLn(LF, PxTimeoutDefault, -1, encoding);
    if (ReadLnTimedOut()) RaiseReadTimeout();
    if (line == delimiter) break;
    if (usesDotTransparency && !delimiter.empty() && line.size() >= 2 && line[0] == '.' &&
        line[1] == '.')
      line.erase(0, 1);
    if (FMaxCapturedLines > 0 && count >= FMaxCapturedLines)
      throw EPxMaxCaptureLineExceeded(
          LoadResString(PxResourceStringsCore::RSMaximumNumberOfCaptureLineExceeded));
    add(line);
    ++count;
  }
  return count;
}

int TPxIOHandler::Capture(TStrings& dest, std::string_view delimiter, bool usesDotTransparency,
                          IPxTextEncoding encoding) {
  return CaptureLines(delimiter, usesDotTransparency, encoding,
                      [&dest](std::string& line) { dest.Add(line); });
}

int TPxIOHandler::Capture(TStream& dest, std::string_view delimiter, bool usesDotTransparency,
                          IPxTextEncoding encoding) {
  const IPxTextEncoding& enc = Encoding(encoding);
  return CaptureLines(delimiter, usesDotTransparency, enc, [&](std::string& line) {
    TPxBytes bytes = Encode(*enc, line, EOL);
    dest.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  });
}

std::string TPxIOHandler::InputLn(std::string_view mask, bool echo, int tabWidth, int maxLineLength,
                                  IPxTextEncoding encoding) {
  const IPxTextEncoding& enc = Encoding(encoding);
  const std::size_t maxLen = maxLineLength > 0    ? static_cast<std::size_t>(maxLineLength)
                             : FMaxLineLength > 0 ? static_cast<std::size_t>(FMaxLineLength)
                                                  : SIZE_MAX;
  std::string line;
  std::vector<std::size_t> sizes;  // bytes of each character of line, for erasing
  auto append = [&](const std::string& text) {
    if (line.size() + text.size() > maxLen)
      throw EPxReadLnMaxLineLengthExceeded(
          LoadResString(PxResourceStringsCore::RSReadLnMaxLineLengthExceeded));
    line += text;
    sizes.push_back(text.size());
    if (echo) Write(mask.empty() ? std::string_view(text) : mask, enc);
  };
  for (;;) {
    std::string ch = ReadChar(enc);
    if (ch.size() != 1) {
      if (!ch.empty()) append(ch);
      continue;
    }
    unsigned char c = static_cast<unsigned char>(ch[0]);
    if (c == '\n') break;
    if (c == '\r') continue;
    if (c == 8 || c == 127) {
      if (!sizes.empty()) {
        line.resize(line.size() - sizes.back());
        sizes.pop_back();
        if (echo) Write("\b \b");
      }
      continue;
    }
    if (c == '\t' && tabWidth > 0) {
      std::size_t spaces = static_cast<std::size_t>(tabWidth) - sizes.size() % tabWidth;
      for (std::size_t i = 0; i < spaces; ++i) append(" ");
      continue;
    }
    if (c < 32) continue;
    append(ch);
  }
  if (echo) Write(EOL);
  return line;
}

void TPxIOHandler::EnsureBuffered(std::size_t count) {
  while (FInputBuffer.Size() < count) ReadFromSource(true, ResolveTimeout(PxTimeoutDefault), true);
}

void TPxIOHandler::ReadBytes(TPxBytes& buffer, std::size_t count, bool append) {
  if (!append) buffer.clear();
  if (count == 0) return;
  // Large counts move piece by piece so that the buffer does not hold them twice.
  std::size_t left = count;
  while (left > 0) {
    if (FInputBuffer.IsEmpty()) ReadFromSource(true, ResolveTimeout(PxTimeoutDefault), true);
    std::size_t take = std::min(left, FInputBuffer.Size());
    FInputBuffer.ExtractToBytes(buffer, take, true);
    left -= take;
  }
}

std::string TPxIOHandler::ReadString(std::size_t count, IPxTextEncoding encoding) {
  EnsureBuffered(count);
  return FInputBuffer.ExtractToString(count, Encoding(encoding));
}

std::uint8_t TPxIOHandler::ReadByte() {
  EnsureBuffered(1);
  std::uint8_t b = FInputBuffer.PeekByte(0);
  FInputBuffer.Remove(1);
  return b;
}

std::string TPxIOHandler::ReadChar(IPxTextEncoding encoding) {
  const IPxTextEncoding& enc = Encoding(encoding);
  std::size_t length = 1;
  EnsureBuffered(1);
  const int cp = enc->CodePage();
  if (enc->IsSingleByte()) {
    length = 1;
  } else if (cp == 65001) {
    // The sequence length from the lead byte (an invalid lead is one byte).
    std::uint8_t lead = FInputBuffer.PeekByte(0);
    length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
  } else if (cp == 1200 || cp == 1201) {
    EnsureBuffered(2);
    std::uint16_t unit = cp == 1200 ? (FInputBuffer.PeekByte(0) | (FInputBuffer.PeekByte(1) << 8))
                                    : ((FInputBuffer.PeekByte(0) << 8) | FInputBuffer.PeekByte(1));
    length = unit >= 0xD800 && unit < 0xDC00 ? 4 : 2;
  } else {
    // Other multi-byte sets: the shortest run of bytes that decodes without a replacement.
    for (length = 1; length < 4; ++length) {
      EnsureBuffered(length);
      if (enc->GetString(FInputBuffer.Data(), length).find("\xEF\xBF\xBD") == std::string::npos)
        break;
    }
  }
  EnsureBuffered(length);
  std::string text = enc->GetString(FInputBuffer.Data(), length);
  FInputBuffer.Remove(length);
  return text;
}

template <class T>
T TPxIOHandler::ReadNumber(bool convert) {
  EnsureBuffered(sizeof(T));
  std::make_unsigned_t<T> raw = 0;
  if (convert) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
      raw = static_cast<std::make_unsigned_t<T>>((raw << 8) | FInputBuffer.PeekByte(i));
  } else {
    std::memcpy(&raw, FInputBuffer.Data(), sizeof(T));
  }
  FInputBuffer.Remove(sizeof(T));
  return static_cast<T>(raw);
}

std::int16_t TPxIOHandler::ReadInt16(bool convert) {
  return ReadNumber<std::int16_t>(convert);
}
std::uint16_t TPxIOHandler::ReadUInt16(bool convert) {
  return ReadNumber<std::uint16_t>(convert);
}
std::int32_t TPxIOHandler::ReadInt32(bool convert) {
  return ReadNumber<std::int32_t>(convert);
}
std::uint32_t TPxIOHandler::ReadUInt32(bool convert) {
  return ReadNumber<std::uint32_t>(convert);
}
std::int64_t TPxIOHandler::ReadInt64(bool convert) {
  return ReadNumber<std::int64_t>(convert);
}
std::uint64_t TPxIOHandler::ReadUInt64(bool convert) {
  return ReadNumber<std::uint64_t>(convert);
}

void TPxIOHandler::ReadStream(TStream& stream, std::int64_t byteCount, bool readUntilDisconnect) {
  if (!readUntilDisconnect && byteCount < 0)
    throw EPxStreamCountError(
        PraxoFormat(LoadResString(PxResourceStringsCore::RSStreamReadCountInvalid), {byteCount}));
  TWorkScope work(*this, TPxWorkMode::wmRead, readUntilDisconnect ? 0 : byteCount);
  if (readUntilDisconnect) {
    for (;;) {
      FInputBuffer.ExtractToStream(stream);
      std::int64_t unlimited = INT64_MAX;
      const long count = FIntercept ? ReadFromSource(false, ResolveTimeout(PxTimeoutDefault), true)
                                    : ReadFromSourceInto(stream, unlimited, false);
      if (count < 0) break;
    }
    FInputBuffer.ExtractToStream(stream);
    return;
  }
  std::int64_t left = byteCount;
  while (left > 0) {
    if (FInputBuffer.IsEmpty() && !FIntercept) {
      ReadFromSourceInto(stream, left, true);
      continue;
    }
    if (FInputBuffer.IsEmpty()) ReadFromSource(true, ResolveTimeout(PxTimeoutDefault), true);
    std::int64_t take =
        std::min<std::int64_t>(left, static_cast<std::int64_t>(FInputBuffer.Size()));
    FInputBuffer.ExtractToStream(stream, take);
    left -= take;
  }
}

std::string TPxIOHandler::AllData(IPxTextEncoding encoding) {
  TWorkScope work(*this, TPxWorkMode::wmRead, 0);
  while (ReadFromSource(false, ResolveTimeout(PxTimeoutDefault), true) >= 0) {
  }
  return FInputBuffer.ExtractToString(TPxBuffer::npos, Encoding(encoding));
}

std::size_t TPxIOHandler::ReadAvailable(TPxBytes& buffer, std::size_t maxCount, int timeout) {
  buffer.clear();
  if (maxCount == 0) return 0;
  if (FInputBuffer.IsEmpty()) {
    if (ReadFromSource(false, ResolveTimeout(timeout), false) <= 0) return 0;
  }
  FInputBuffer.ExtractToBytes(buffer, std::min(maxCount, FInputBuffer.Size()), false);
  return buffer.size();
}

std::int64_t TPxIOHandler::ReadAvailableInto(TStream& stream, std::int64_t maxCount, int timeout) {
  if (maxCount <= 0) return 0;
  if (FInputBuffer.IsEmpty() && !FIntercept) {
    std::int64_t left = maxCount;
    ReadFromSourceInto(stream, left, false, timeout, false);
    return maxCount - left;
  }
  if (FInputBuffer.IsEmpty() && ReadFromSource(false, ResolveTimeout(timeout), false) <= 0)
    return 0;
  const std::int64_t take =
      std::min<std::int64_t>(maxCount, static_cast<std::int64_t>(FInputBuffer.Size()));
  FInputBuffer.ExtractToStream(stream, take);
  return take;
}

void TPxIOHandler::Discard(std::int64_t byteCount) {
  if (byteCount <= 0) return;
  std::uint64_t left = static_cast<std::uint64_t>(byteCount);
  while (left > 0) {
    if (FInputBuffer.IsEmpty()) ReadFromSource(true, ResolveTimeout(PxTimeoutDefault), true);
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, FInputBuffer.Size()));
    FInputBuffer.Remove(take);
    left -= take;
  }
}

void TPxIOHandler::DiscardAll() {
  for (;;) {
    FInputBuffer.Clear();
    if (ReadFromSource(false, ResolveTimeout(PxTimeoutDefault), true) < 0) break;
  }
  FInputBuffer.Clear();
}

std::string TPxIOHandler::InputBufferAsString(IPxTextEncoding encoding) {
  return FInputBuffer.ExtractToString(TPxBuffer::npos, Encoding(encoding));
}

void TPxIOHandler::CheckForDataOnSource(int timeout) {
  if (!FOpened || FClosedGracefully || FInputBuffer.Size() >= PxMaxReadAhead) return;
  try {
    ReadFromSource(false, timeout < 0 ? ResolveTimeout(timeout) : timeout, false);
  } catch (const EPxClosedSocket&) {
  }
}

void TPxIOHandler::CheckForPeerClose(bool untilDrained) {
  if (!FOpened || FClosedGracefully) return;
  try {
    // Take what is waiting (without blocking) until the source is drained or closed, or the
    // read-ahead is full: a peer that sends without end must not grow the buffer without end.
    // When buffered bytes are enough to answer, the first bytes end the look.
    while (FInputBuffer.Size() < PxMaxReadAhead && ReadFromSource(false, 0, false) > 0 &&
           untilDrained) {
    }
  } catch (const EPxClosedSocket&) {
  } catch (const EPxSocketError&) {
    SetClosedGracefully();
  }
}

void TPxIOHandler::CheckForDisconnect(bool raiseIfDisconnected, bool ignoreBuffer) {
  // Buffered data keeps the connection up unless it is ignored: then the source need not be
  // asked at all.
  if (!ignoreBuffer && HasUnreadInput()) return;
  CheckForPeerClose(ignoreBuffer);
  if (FClosedGracefully || !FOpened) {
    if (!ignoreBuffer && HasUnreadInput()) return;
    bool wasGraceful = FClosedGracefully;
    if (FOpened) Close();
    if (raiseIfDisconnected) {
      if (wasGraceful) RaiseClosedGracefully();
      throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

long TPxIOHandler::CheckForError(long result) {
  if (result < 0) RaiseError(static_cast<int>(-result));
  return result;
}

void TPxIOHandler::RaiseError(int errorCode) {
  PxRaiseSocketError(errorCode);
}

void TPxIOHandler::WriteDirect(TPxBytes& bytes) {
  if (FIntercept) FIntercept->Send(bytes);
  SendToTarget(bytes, 0, bytes.size());
}

void TPxIOHandler::SendToTarget(const TPxBytes& bytes, std::size_t offset, std::size_t count) {
  const std::size_t end = offset + count;
  while (offset < end) {
    long n = WriteDataToTarget(bytes, offset, end - offset);
    if (n < 0) {
      if (n == -EAGAIN || n == -EWOULDBLOCK) RaiseWriteTimeout();
      CheckForError(n);
      continue;
    }
    if (n == 0) throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
    offset += static_cast<std::size_t>(n);
    DoWork(TPxWorkMode::wmWrite, n);
  }
}

void TPxIOHandler::RaiseWriteTimeout() {
  throw EPxWriteTimeout(LoadResString(PxResourceStringsCore::RSWriteTimeout));
}

void TPxIOHandler::WriteBytesOut(TPxBytes bytes) {
  std::lock_guard lock(FWriteLock);
  if (FWriteBuffer) {
    if (FWriteBuffer->empty())
      *FWriteBuffer = std::move(bytes);
    else
      FWriteBuffer->insert(FWriteBuffer->end(), bytes.begin(), bytes.end());
    if (FWriteBufferThreshold > 0 &&
        FWriteBuffer->size() >= static_cast<std::size_t>(FWriteBufferThreshold))
      WriteBufferFlush();
    return;
  }
  WriteDirect(bytes);
}

void TPxIOHandler::Write(const void* data, std::size_t size) {
  if (size == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  WriteBytesOut(TPxBytes(p, p + size));
}

void TPxIOHandler::Write(const TPxBytes& buffer, std::int64_t length, std::size_t offset) {
  if (offset >= buffer.size()) return;
  std::size_t available = buffer.size() - offset;
  std::size_t count =
      length < 0 ? available : std::min<std::size_t>(available, static_cast<std::size_t>(length));
  {
    // Nothing to see, change or hold the bytes (no intercept, no write buffer): they go to the
    // target from the caller's buffer, without a copy (a bulk writer's blocks stay in cache).
    std::lock_guard lock(FWriteLock);
    if (!FIntercept && !FWriteBuffer) {
      SendToTarget(buffer, offset, count);
      return;
    }
  }
  if (offset == 0 && count == buffer.size())
    WriteBytesOut(buffer);
  else
    Write(buffer.data() + offset, count);
}

void TPxIOHandler::Write(std::string_view text, IPxTextEncoding encoding) {
  if (text.empty()) return;
  WriteBytesOut(Encode(*Encoding(encoding), text));
}

void TPxIOHandler::Write(const TStrings& lines, bool writeLinesCount, IPxTextEncoding encoding) {
  const IPxTextEncoding& enc = Encoding(encoding);
  TPxBytes out;
  if (writeLinesCount) {
    std::uint32_t n = static_cast<std::uint32_t>(lines.Count());
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(n >> shift));
  }
  for (int i = 0; i < lines.Count(); ++i) {
    TPxBytes line = Encode(*enc, lines[i]);
    out.insert(out.end(), line.begin(), line.end());
    out.push_back('\r');
    out.push_back('\n');
  }
  if (!out.empty()) WriteBytesOut(std::move(out));
}

void TPxIOHandler::Write(TStream& stream, std::int64_t size, bool writeByteCount) {
  WriteStream(stream, size, writeByteCount, true);
}

void TPxIOHandler::WriteStream(TStream& stream, std::int64_t size, bool writeByteCount,
                               bool allowDirect) {
  if (size == 0) {
    stream.SetPosition(0);
    size = stream.Size();
  } else if (size < 0) {
    size = stream.Size() - stream.Position();
  }
  if (size < 0) size = 0;
  if (writeByteCount) {
    if (FLargeStream)
      Write(static_cast<std::int64_t>(size));
    else
      Write(static_cast<std::int32_t>(size));
  }
  TWorkScope work(*this, TPxWorkMode::wmWrite, size);
  std::int64_t left = size;
  // A small file is copied: one read, and its bytes leave in the send of what the write buffer
  // holds, cost fewer system calls than the file transmission.
  constexpr std::int64_t kCopiedFileSize = 16 * 1024;
  auto* file =
      allowDirect && IsPlainFileStream(stream) ? static_cast<THandleStream*>(&stream) : nullptr;
  if (file && left > kCopiedFileSize) {
    std::lock_guard lock(FWriteLock);
    // A buffer without threshold holds its bytes until it is closed (or cancelled): the file's
    // bytes join it instead. Otherwise what it holds goes first, sharing segments with the file.
    if (!FWriteBuffer || FWriteBufferThreshold > 0) {
      TPxBytes head;
      if (FWriteBuffer) head.swap(*FWriteBuffer);
      const std::int64_t sent = SendFileToTarget(head, file->Handle(), left);
      if (sent < 0) {
        if (FWriteBuffer) head.swap(*FWriteBuffer);
      } else {
        left -= sent;
      }
    }
  }
  TPxBytes chunk;
  while (left > 0) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(left, FSendBufferSize));
    chunk.resize(piece);
    stream.ReadBuffer(chunk.data(), static_cast<std::int64_t>(piece));
    WriteBytesOut(chunk);
    left -= static_cast<std::int64_t>(piece);
  }
}

long TPxIOHandler::ReadDataFromSourceWithin(std::span<std::uint8_t> buffer, int ms) {
  if (!Readable(ms)) return -EAGAIN;
  return ReadDataFromSource(buffer);
}

std::int64_t TPxIOHandler::SendFileToTarget(TPxBytes& head, int fileHandle, std::int64_t count) {
  (void)head;
  (void)fileHandle;
  (void)count;
  return -1;
}

template <class T>
void TPxIOHandler::WriteNumber(T value, bool convert) {
  std::uint8_t bytes[sizeof(T)];
  auto raw = static_cast<std::make_unsigned_t<T>>(value);
  if (convert) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
      bytes[i] = static_cast<std::uint8_t>(raw >> (8 * (sizeof(T) - 1 - i)));
  } else {
    std::memcpy(bytes, &raw, sizeof(T));
  }
  Write(bytes, sizeof(T));
}

void TPxIOHandler::Write(std::int16_t value, bool convert) {
  WriteNumber(value, convert);
}
void TPxIOHandler::Write(std::uint16_t value, bool convert) {
  WriteNumber(value, convert);
}
void TPxIOHandler::Write(std::int32_t value, bool convert) {
  WriteNumber(value, convert);
}
void TPxIOHandler::Write(std::uint32_t value, bool convert) {
  WriteNumber(value, convert);
}
void TPxIOHandler::Write(std::int64_t value, bool convert) {
  WriteNumber(value, convert);
}
void TPxIOHandler::Write(std::uint64_t value, bool convert) {
  WriteNumber(value, convert);
}

void TPxIOHandler::WriteLnImpl(std::string_view text, IPxTextEncoding encoding) {
  WriteBytesOut(Encode(*Encoding(encoding), text, EOL));
}

void TPxIOHandler::WriteLnRFC(std::string_view text, IPxTextEncoding encoding) {
  // Dot-terminated data knows only CR LF lines: a CR, LF or CR LF inside the text ends a line
  // there, and every line it holds is stuffed, so that no text can end the data early.
  for (;;) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (!line.empty() && line[0] == '.')
      WriteLn("." + std::string(line), encoding);
    else
      WriteLn(line, encoding);
    if (end == std::string_view::npos) return;
    const bool pair = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (pair ? 2 : 1));
  }
}

void TPxIOHandler::WriteRFCStrings(const TStrings& lines, bool writeTerminator,
                                   IPxTextEncoding encoding) {
  for (int i = 0; i < lines.Count(); ++i) WriteLnRFC(lines[i], encoding);
  if (writeTerminator) WriteLn(".", encoding);
}

std::int64_t TPxIOHandler::WriteFile(const std::string& fileName, bool enableTransferFile) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  std::int64_t size = file.Size();
  WriteStream(file, size > 0 ? size : -1, false, enableTransferFile);
  return size > 0 ? size : 0;
}

void TPxIOHandler::WriteBufferOpen(int threshold) {
  std::lock_guard lock(FWriteLock);
  if (FWriteBuffer)
    throw EPxWriteBufferError(LoadResString(PxResourceStringsCore::RSWriteBufferAlreadyOpen));
  FWriteBuffer = std::make_unique<TPxBytes>();
  FWriteBufferThreshold = threshold;
}

void TPxIOHandler::WriteBufferClose() {
  std::lock_guard lock(FWriteLock);
  if (!FWriteBuffer) return;
  std::unique_ptr<TPxBytes> pending = std::move(FWriteBuffer);
  if (!pending->empty()) WriteDirect(*pending);
}

void TPxIOHandler::WriteBufferCancel() {
  std::lock_guard lock(FWriteLock);
  FWriteBuffer.reset();
}

void TPxIOHandler::WriteBufferFlush() {
  std::lock_guard lock(FWriteLock);
  if (!FWriteBuffer || FWriteBuffer->empty()) return;
  TPxBytes pending;
  pending.swap(*FWriteBuffer);
  WriteDirect(pending);
}

bool TPxIOHandler::WriteBufferingActive() const {
  std::lock_guard lock(FWriteLock);
  return FWriteBuffer != nullptr;
}

}  // namespace Praxo
