#include "Protocols/message/PxIOHandlerStreamMsg.h"

#include <algorithm>
#include <cstring>

namespace Praxo {

TPxIOHandlerStreamMsg::TPxIOHandlerStreamMsg(TStream* receiveStream, TStream* sendStream)
    : TPxIOHandlerStream(receiveStream, sendStream, false) {
  SetMaxLineLength(INT_MAX);
}

void TPxIOHandlerStreamMsg::Open() {
  TPxIOHandlerStream::Open();
  FTerminatorWasRead = false;
  FLastByteRecv = 0;
  FLineEnds = TLineEnds::Unknown;
  FPendingLF = false;
  FPendingTerminator.clear();
}

long TPxIOHandlerStreamMsg::ReadDataFromSource(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  if (FPendingLF) {
    FPendingLF = false;
    buffer[0] = '\n';
    return 1;
  }
  if (!FTerminatorWasRead) {
    if (FLineEnds == TLineEnds::CRLF) {
      // Lines known to end in CR LF go on as they are read.
      const long count = TPxIOHandlerStream::ReadDataFromSource(buffer);
      if (count > 0) {
        FLastByteRecv = buffer[static_cast<std::size_t>(count) - 1];
        return count;
      }
    } else if (const long count = ReadConvertingLF(buffer); count > 0) {
      return count;
    }
    FPendingTerminator = FLastByteRecv == '\n'   ? ".\r\n"
                         : FLastByteRecv == '\r' ? "\n.\r\n"
                                                 : "\r\n.\r\n";
    FTerminatorWasRead = true;
  }
  if (FPendingTerminator.empty()) return 0;
  const std::size_t n = std::min(buffer.size(), FPendingTerminator.size());
  std::memcpy(buffer.data(), FPendingTerminator.data(), n);
  FPendingTerminator.erase(0, n);
  return static_cast<long>(n);
}

long TPxIOHandlerStreamMsg::ReadConvertingLF(std::span<std::uint8_t> buffer) {
  // Half the buffer is read, so that every LF of it can become CR LF in place.
  FRaw.resize(std::max<std::size_t>(buffer.size() / 2, 1));
  const long count = TPxIOHandlerStream::ReadDataFromSource(FRaw);
  if (count <= 0) return count;
  const std::uint8_t* in = FRaw.data();
  const std::size_t n = static_cast<std::size_t>(count);
  std::uint8_t* to = buffer.data();
  std::size_t i = 0;
  std::size_t out = 0;
  // Byte by byte until the first LF tells how the lines end (and always into a one-byte
  // buffer, which takes a CR LF in two reads).
  for (; i < n && (FLineEnds == TLineEnds::Unknown || buffer.size() < 2); ++i) {
    const std::uint8_t b = in[i];
    if (b == '\n' && FLastByteRecv != '\r') {
      if (FLineEnds == TLineEnds::Unknown) FLineEnds = TLineEnds::BareLF;
      if (FLineEnds == TLineEnds::BareLF) {
        to[out++] = '\r';
        if (out == buffer.size()) {  // a one-byte buffer: the LF comes next time
          FPendingLF = true;
          FLastByteRecv = b;
          return static_cast<long>(out);
        }
      }
    } else if (b == '\n' && FLineEnds == TLineEnds::Unknown) {
      FLineEnds = TLineEnds::CRLF;
    }
    to[out++] = b;
    FLastByteRecv = b;
  }
  if (i == n) return static_cast<long>(out);
  if (FLineEnds == TLineEnds::CRLF) {
    std::memcpy(to + out, in + i, n - i);
    out += n - i;
  } else {
    // A bare LF file: the runs between line breaks are copied whole, and each LF without a CR
    // before it gets one.
    while (i < n) {
      const void* lf = std::memchr(in + i, '\n', n - i);
      const std::size_t end = lf ? std::size_t(static_cast<const std::uint8_t*>(lf) - in) : n;
      std::memcpy(to + out, in + i, end - i);
      out += end - i;
      if (end == n) break;
      const std::uint8_t before = end > 0 ? in[end - 1] : FLastByteRecv;
      if (before != '\r') to[out++] = '\r';
      to[out++] = '\n';
      i = end + 1;
    }
  }
  FLastByteRecv = in[n - 1];
  return static_cast<long>(out);
}

std::string TPxIOHandlerStreamMsg::ReadLnImpl(std::string_view terminator, int timeout,
                                              int maxLineLength, IPxTextEncoding encoding) {
  std::string line =
      TPxIOHandlerStream::ReadLnImpl(terminator, timeout, maxLineLength, std::move(encoding));
  if (FEscapeLines && !line.empty() && line[0] == '.') {
    // The supplied end-of-message line is the last thing the handler ever gives: once it is
    // handed out and nothing else is buffered, the line "." is that line. Every line before it,
    // also one completed by the supplied line break, is stored text and keeps its dots.
    const bool isSuppliedEnd = FTerminatorWasRead && FPendingTerminator.empty() &&
                               InputBufferIsEmpty() && line == ".";
    if (!isSuppliedEnd) line.insert(0, 1, '.');
  }
  return line;
}

void TPxIOHandlerStreamMsg::WriteLnImpl(std::string_view text, IPxTextEncoding encoding) {
  if (FUnescapeLines && text.size() >= 2 && text[0] == '.' && text[1] == '.') text.remove_prefix(1);
  TPxIOHandlerStream::WriteLnImpl(text, std::move(encoding));
}

}  // namespace Praxo
