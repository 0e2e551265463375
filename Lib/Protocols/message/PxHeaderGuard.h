// The one guard for text written into a message's header lines and its parts' header lines:
// whatever a value holds, it never starts a header line of its own nor ends the header block.
// A CR LF followed by a blank or a tab and more text is a fold (RFC 5322 section 2.2.3) and
// stays; every other CR, LF or NUL becomes a blank. Quoted parameter values ("name=",
// "filename=", "charset=") have their double quotes and backslashes escaped (RFC 5322
// quoted-pair) so that they cannot close the quoted string early.
#pragma once

#include <string>
#include <string_view>

#include "rtl/PxStrings.h"

namespace Praxo::PxHeaderGuard {

/// The text with every CR, LF and NUL that is not part of a fold (CR LF, a blank or a tab, and
/// more than blanks and tabs before the next line break) replaced by a blank. For a whole header
/// line as well as for a value.
std::string PxGuardHeaderText(std::string_view text);

/// The value as a quoted string: in double quotes, with '"' and '\' escaped by a backslash, its
/// line breaks guarded as PxGuardHeaderText does.
std::string PxQuoteHeaderParam(std::string_view value);

/// Appends every line of the source to the destination through PxGuardHeaderText. A line that
/// is empty or only blanks would end the header block where it stands, so it is left out.
void PxAppendGuardedHeaderLines(const TStrings& source, TStrings& destination);

}  // namespace Praxo::PxHeaderGuard
