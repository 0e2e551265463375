// The HTML meta http-equiv scanner: what an HTML document declares about itself in its meta tags.
#pragma once

#include <string>

#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"

namespace Praxo::PxGlobalProtocols {

/// Reads the document in the stream (from position 0 to its end, as 8-bit text) and collects,
/// from the head of the document, each HTTP-EQUIV meta tag as a header line "Name: value" into
/// the list (when one is given) and the value of the last meta charset attribute into charset.
/// A forgiving tag scanner: malformed HTML never raises, the scan just ends with the text.
void ParseMetaHTTPEquiv(TStream* stream, TStrings* list, std::string& charset);

}  // namespace Praxo::PxGlobalProtocols
