// Structured header values: a value is an item (the text before the first ";") followed by
// parameters (name "=" value, each introduced by ";"). These routines split such values, look
// parameters up, replace or remove them keeping the others, and test media types. Which
// characters end an unquoted parameter value and force quoting on output is chosen by a quoting
// type, so the same routines serve RFC 822 mail headers, MIME headers, HTTP headers and plain
// text. Parameter names compare without regard to case and whole (the RFC 2231 forms "name*" and
// "name*0" are other names). No routine raises for malformed input.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Praxo {

enum class TPxHeaderQuotingType : std::uint8_t { QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP };

namespace PxGlobalProtocols {

/// The specials of each quoting type, indexed by its ordinal.
extern const std::string_view PxHeaderQuotingSpecials[4];

/// The item: the text before the first ";" (the whole text when there is none), trimmed.
std::string ExtractHeaderItem(std::string_view headerValue);
/// The parameter's value, unquoted and unescaped; empty when absent (the first of equal names).
std::string ExtractHeaderSubItem(std::string_view headerValue, std::string_view subItem,
                                 TPxHeaderQuotingType quotingType);
/// The header value rebuilt with the parameter set to the new value (trimmed), or removed when
/// the new value is empty; the old value is the parameter's previous value (empty when absent).
std::string ReplaceHeaderSubItem(std::string_view headerValue, std::string_view subItem,
                                 std::string_view value, TPxHeaderQuotingType quotingType);
std::string ReplaceHeaderSubItem(std::string_view headerValue, std::string_view subItem,
                                 std::string_view value, std::string& oldValue,
                                 TPxHeaderQuotingType quotingType);
std::string RemoveHeaderEntry(std::string_view headerValue, std::string_view subItem,
                              TPxHeaderQuotingType quotingType);
std::string RemoveHeaderEntry(std::string_view headerValue, std::string_view subItem,
                              std::string& oldValue, TPxHeaderQuotingType quotingType);
std::string RemoveHeaderEntries(std::string_view headerValue,
                                const std::vector<std::string>& subItems,
                                TPxHeaderQuotingType quotingType);
std::string RemoveHeaderEntries(std::string_view headerValue,
                                std::initializer_list<std::string_view> subItems,
                                TPxHeaderQuotingType quotingType);

/// With a "/" in the media type: the item equals it (ignoring case). Without: the item begins
/// with the media type and "/" ("text" matches text/plain, not textual/x).
bool IsHeaderMediaType(std::string_view headerValue, std::string_view mediaType);
bool IsHeaderMediaTypes(std::string_view headerValue, const std::vector<std::string>& mediaTypes);
bool IsHeaderMediaTypes(std::string_view headerValue,
                        std::initializer_list<std::string_view> mediaTypes);
/// The item's text before / after its first "/"; empty when the item holds no "/".
std::string ExtractHeaderMediaType(std::string_view headerValue);
std::string ExtractHeaderMediaSubType(std::string_view headerValue);
/// Whether the item equals the text (or one of the texts), ignoring case.
bool IsHeaderValue(std::string_view headerValue, std::string_view text);
bool IsHeaderValue(std::string_view headerValue, const std::vector<std::string>& texts);
bool IsHeaderValue(std::string_view headerValue, std::initializer_list<std::string_view> texts);
/// The text with a backslash before every '"' and '\', as it stands between the quotes of a
/// quoted-string (RFC 822, RFC 7230); the quotes are the caller's. Nothing else is changed.
std::string EscapeQuotedString(std::string_view text);
/// "<" put in front and ">" at the end where missing; empty text stays empty.
std::string EnsureMsgIDBrackets(std::string_view text);

}  // namespace PxGlobalProtocols
}  // namespace Praxo
