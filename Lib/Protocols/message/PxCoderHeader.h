// RFC 2047 encoded words ("=?charset?Q?...?=") in header text, and display names of address
// lists encoded or quoted for a message header and decoded when one is read.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/message/PxEMailAddress.h"

namespace Praxo::PxCoderHeader {

/// Encodes the words of the header text that need it (bytes outside the printable ASCII range,
/// or among the specials) in the charset with the letter 'Q' or 'B'; neighbouring words that
/// need it share one encoded run, folded into encoded words of at most 75 characters that each
/// hold whole characters. With '8' the result is the charset's bytes, one character per byte.
/// A CR or LF that is not part of a fold (CR LF before a blank or tab), and a NUL, becomes a
/// blank first, so the result never starts a header line of its own. Raises
/// EPxHeaderEncodeError when nothing handles the charset.
std::string EncodeHeader(std::string_view header, std::string_view specials, char headerEncoding,
                         std::string_view mimeCharSet);

/// Replaces every decodable encoded word by its text; blanks between two encoded words go, and
/// neighbouring words of one charset are converted together (so a character split between them
/// survives). Words that cannot be decoded stay as they are. Never raises.
std::string DecodeHeader(std::string_view header);

/// The item as display name and address in angle brackets: a name holding control or non-ASCII
/// characters encoded, any other name quoted; just the address when there is no name. With
/// useAddressForNameIfNameMissing an empty name becomes (and stays) the address.
std::string EncodeAddressItem(TPxEMailAddressItem& item, char headerEncoding,
                              std::string_view mimeCharSet,
                              bool useAddressForNameIfNameMissing = false);
/// Every item through EncodeAddressItem, joined with ", ".
std::string EncodeAddress(TPxEMailAddressList& list, char headerEncoding,
                          std::string_view mimeCharSet,
                          bool useAddressForNameIfNameMissing = false);

/// The item's name decoded and unquoted.
void DecodeAddress(TPxEMailAddressItem& item);
/// The list parsed from the header value, every name decoded.
void DecodeAddresses(std::string_view header, TPxEMailAddressList& list);

}  // namespace Praxo::PxCoderHeader
