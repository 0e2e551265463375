// Charset names to text encodings, and strings read and written in a charset.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "Protocols/support/PxCharsets.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"
#include "system/PxTextEncoding.h"

namespace Praxo::PxGlobalProtocols {

/// An application's source of encodings for charset names: gets the name, returns an encoding or
/// nullptr to let the library decide.
using TPxEncodingNeededEvent = IPxTextEncoding (*)(std::string_view charset);

/// Asked first by CharsetToEncoding; empty at start.
extern std::atomic<TPxEncodingNeededEvent> GPxEncodingNeeded;

/// The charset of the user's locale (LC_ALL, LC_CTYPE, then LANG): GB2312 for Chinese of China
/// (simplified), Big5 for other Chinese,
/// ISO-2022-JP for Japanese, csEUCKR for Korean, KOI8-R for Russian, windows-1251 for Ukrainian,
/// UNICODE-1-1 otherwise.
TPxCharSet PxGetDefaultCharSet();

/// The encoding of a charset name: the application's hook, then the name's code page, then the
/// 8-bit encoding. Never fails and never gives nullptr.
IPxTextEncoding CharsetToEncoding(std::string_view charset);
/// The same without the fallback: the hook's encoding or the code page's, nullptr when neither
/// gives one (an empty name gives none), for callers that must tell a known charset from one the
/// 8-bit encoding would only stand in for.
IPxTextEncoding TryCharsetToEncoding(std::string_view charset);
/// The encoding of a content type's "charset" parameter.
IPxTextEncoding ContentTypeToEncoding(std::string_view contentType, TPxHeaderQuotingType quoting);

/// Write the whole text (a list: its text, every line followed by its line break) encoded.
void WriteStringAsCharset(TStream& stream, std::string_view text, std::string_view charset);
void WriteStringsAsCharset(TStream& stream, const TStrings& lines, std::string_view charset);
void WriteStringAsContentType(TStream& stream, std::string_view text, std::string_view contentType,
                              TPxHeaderQuotingType quoting);
void WriteStringsAsContentType(TStream& stream, const TStrings& lines, std::string_view contentType,
                               TPxHeaderQuotingType quoting);

/// Read the rest of the stream, from its position, decoded (into a list: replacing its text).
std::string ReadStringAsCharset(TStream& stream, std::string_view charset);
void ReadStringsAsCharset(TStream& stream, TStrings& lines, std::string_view charset);
std::string ReadStringAsContentType(TStream& stream, std::string_view contentType,
                                    TPxHeaderQuotingType quoting);
void ReadStringsAsContentType(TStream& stream, TStrings& lines, std::string_view contentType,
                              TPxHeaderQuotingType quoting);

}  // namespace Praxo::PxGlobalProtocols
