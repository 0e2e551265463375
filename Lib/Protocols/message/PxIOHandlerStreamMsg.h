// An IO handler over streams that makes a stored message read and write like a connection: at
// the end of the receive stream it supplies the end-of-message line (completing a last line that
// has no line break first), and it can undo or add the dot-stuffing of the transmission form for
// message files that are stored without it. A stored message whose first line ends in a bare LF
// (a file in the Unix form) is read with CR LF line ends, as it would come over a connection:
// readers of 8bit and binary parts find their lines (and boundaries) only at CR LF.
#pragma once

#include <climits>
#include <string>

#include "core/PxIOHandlerStream.h"

namespace Praxo {

class TPxIOHandlerStreamMsg : public TPxIOHandlerStream {
 public:
  /// Either stream may be null; the handler never frees them. MaxLineLength is INT_MAX: a
  /// stored message is read whole, whatever its line lengths.
  explicit TPxIOHandlerStreamMsg(TStream* receiveStream = nullptr, TStream* sendStream = nullptr);

  /// ReadLn gives every line beginning with "." back with a second "." in front (all but the
  /// supplied end-of-message line), so that a reader that removes one keeps the line as stored:
  /// for reading messages stored without dot-stuffing.
  bool EscapeLines() const noexcept { return FEscapeLines; }
  void SetEscapeLines(bool value) noexcept { FEscapeLines = value; }
  /// WriteLn writes a line beginning with ".." without its first ".": for writing messages
  /// without dot-stuffing.
  bool UnescapeLines() const noexcept { return FUnescapeLines; }
  void SetUnescapeLines(bool value) noexcept { FUnescapeLines = value; }

  /// The next bytes of the receive stream (each bare LF as CR LF when the first line ended in a
  /// bare LF); once it is exhausted, the end-of-message text once (".\r\n" after an LF,
  /// "\n.\r\n" after a CR, "\r\n.\r\n" otherwise, an empty stream included), then 0.
  long ReadDataFromSource(std::span<std::uint8_t> buffer) override;
  void Open() override;

 protected:
  std::string ReadLnImpl(std::string_view terminator, int timeout, int maxLineLength,
                         IPxTextEncoding encoding) override;
  void WriteLnImpl(std::string_view text, IPxTextEncoding encoding) override;

 private:
  bool FTerminatorWasRead = false;
  bool FEscapeLines = false;
  bool FUnescapeLines = false;
  /// The next bytes of the receive stream into the buffer, each bare LF as CR LF while the
  /// stored lines are not known to end in CR LF (the first LF tells); 0 at its end.
  long ReadConvertingLF(std::span<std::uint8_t> buffer);

  std::uint8_t FLastByteRecv = 0;
  /// How the stored lines end: not known before the first LF, then CR LF or a bare LF.
  enum class TLineEnds { Unknown, CRLF, BareLF } FLineEnds = TLineEnds::Unknown;
  TPxBytes FRaw;
  bool FPendingLF = false;
  /// What is left to hand out of the end-of-message text (a small read buffer takes it in
  /// pieces).
  std::string FPendingTerminator;
};

}  // namespace Praxo
