/*
 * Reads header lines one by one, charging each to totals that carry over from block to block.
 */
#include "core/PxHeaderBlock.h"

#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxResString.h"

namespace Praxo {

bool TPxHeaderBlockReader::Count(std::size_t lineLength) {
  ++FLines;
  // Adds two for CR LF even after a bare LF: lines of 10 and 20 bytes make 34.
  FBytes += lineLength + 2;
  return (FLimits.MaxLines <= 0 || FLines <= FLimits.MaxLines) &&
         (FLimits.MaxBytes == 0 || FBytes <= FLimits.MaxBytes);
}

TPxHeaderBlockResult TPxHeaderBlockReader::Read(TPxIOHandler& io, TStrings& dest,
                                                const TLineCheck& check,
                                                IPxTextEncoding encoding) {
  for (;;) {
    std::string line;
    try {
      line = io.ReadLn(LF, PxTimeoutDefault, FLimits.MaxLineLength > 0 ? FLimits.MaxLineLength : -1,
                       encoding);
    } catch (const EPxReadLnMaxLineLengthExceeded&) {
      return TPxHeaderBlockResult::hbTooLarge;
    }
    // Must precede the empty-line test: a timed-out ReadLn also returns an empty string, which
    // would pass for the block's end.
    if (io.ReadLnTimedOut())
      throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
    if (line.empty()) return TPxHeaderBlockResult::hbRead;
    // Counted before the check, so a refused line counts too, at its received length.
    if (!Count(line.size())) return TPxHeaderBlockResult::hbTooLarge;
    if (check && !check(line)) return TPxHeaderBlockResult::hbRefusedLine;
    dest.Add(line);
  }
}

}  // namespace Praxo
