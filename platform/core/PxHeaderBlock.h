// The bounded reader of a header block: the lines a peer sends up to an empty line (an HTTP
// request's or answer's header fields, a chunked body's trailer, a mail message's head), with
// one limits value that says how much a peer may send and what the protocol answers past it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "rtl/PxStrings.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

class TPxIOHandler;

/// How much of a header block a peer may send, and the protocol's answer to one that is larger.
/// A limit of 0 is no limit.
struct TPxHeaderBlockLimits {
  int MaxLines = 1024;                ///< header lines, the empty line not counted
  std::size_t MaxBytes = 64 * 1024;   ///< bytes of the lines, each with its CR LF
  int MaxLineLength = 0;              ///< bytes of one line without its CR LF (0: the handler's)
  int Refusal = 431;                  ///< the protocol's answer past a limit (HTTP: 431)
};

/// The end of one Read.
enum class TPxHeaderBlockResult : std::uint8_t {
  hbRead,        ///< the block up to its empty line is read
  hbTooLarge,    ///< a limit was passed (answer Limits().Refusal); the rest is not read
  hbRefusedLine  ///< the line check refused a line; the rest is not read
};

/// Reads header blocks from a connection within one limits value. What it reads counts against
/// the limits of every block the same reader reads, so that one reader can bound a whole head: an
/// answer's interim blocks and its final one, or a request line counted with Count. Nothing past
/// a block's empty line is read, and a block cut short by a limit or a refused line leaves the
/// connection out of step: the caller answers and ends it.
class TPxHeaderBlockReader {
 public:
  /// Sees each line before it is kept, and may change it; false refuses it.
  using TLineCheck = std::function<bool(std::string& line)>;

  explicit TPxHeaderBlockReader(const TPxHeaderBlockLimits& limits) : FLimits(limits) {}

  const TPxHeaderBlockLimits& Limits() const noexcept { return FLimits; }
  /// Reads lines (LF-terminated, a CR before the LF dropped; in the encoding given or the
  /// handler's) up to the first empty one, appending each to dest after check (when set)
  /// accepts it. A line over MaxLineLength, or a line past MaxLines or MaxBytes, is hbTooLarge.
  /// A read that times out raises EPxReadTimeout; a peer close raises EPxConnClosedGracefully.
  TPxHeaderBlockResult Read(TPxIOHandler& io, TStrings& dest, const TLineCheck& check = {},
                            IPxTextEncoding encoding = nullptr);
  /// Counts a line read elsewhere against the limits (its length without CR LF); false when it
  /// passes one.
  bool Count(std::size_t lineLength);
  int LinesRead() const noexcept { return FLines; }
  std::size_t BytesRead() const noexcept { return FBytes; }

 private:
  TPxHeaderBlockLimits FLimits;
  int FLines = 0;
  std::size_t FBytes = 0;
};

}  // namespace Praxo
