// Text routines of IMAP4 (RFC 3501) shared by the client and the server: modified UTF-7 mailbox
// names (section 5.1.3), quoted strings, the tokenizer of response lines into bare words, quoted
// strings and parenthesised groups, flag words, message-number lists and line-break removal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Protocols/message/PxMailBox.h"
#include "Protocols/message/PxMessage.h"
#include "rtl/PxFlags.h"
#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EmUTF7Error, EPxSilentException);
/// Malformed modified UTF-7: a character outside the alphabet, leftover bits, a missing "-".
PX_DECLARE_EXCEPTION(EmUTF7Decode, EmUTF7Error);
PX_DECLARE_EXCEPTION(EmUTF7Encode, EmUTF7Error);

using TPxMailBoxAttributesSet = TPxFlags<TPxMailBoxAttributes>;

/// Modified UTF-7 (RFC 3501 5.1.3): printable ASCII but "&" stands for itself, "&" is "&-", any
/// other text is base64 of its UTF-16 code units between "&" and "-", with "," for "/". The
/// application's side is UTF-8.
class TPxMUTF7 {
 public:
  /// Never fails (malformed UTF-8 is encoded as U+FFFD).
  std::string Encode(std::string_view text) const;
  /// Raises EmUTF7Decode on malformed input, and on code units that are no UTF-16 text (a lone
  /// surrogate), which UTF-8 cannot carry.
  std::string Decode(std::string_view text) const;
  /// Whether the text decodes and encoding the result gives exactly the text.
  bool Valid(std::string_view text) const;
  /// Decodes the encoded text, appends the plain one and encodes the whole.
  std::string Append(std::string_view encoded, std::string_view plain) const;
};

namespace PxIMAP4Text {

/// Encode of a modified UTF-7 codec; the text unchanged when it raises.
std::string DoMUTFEncode(std::string_view text);
/// Decode of a modified UTF-7 codec; the text unchanged when it raises (a name that is not valid
/// modified UTF-7 reaches the application as received).
std::string DoMUTFDecode(std::string_view text);

/// The IMAP quoted string: every backslash doubled, every double quote preceded by a backslash,
/// the whole in double quotes.
std::string IMAPQuotedString(std::string_view text);
/// Every backslash-quote pair becomes a double quote, then every pair of backslashes one.
std::string IMAPUnescape(std::string_view text);

/// Fills parts with the tokens of the line: bare words as they stand, quoted strings without
/// their quotes and groups without (or with) their outer parentheses, both unescaped. A token
/// still open at the end of the line is added too.
void ParseIntoBrackettedQuotedAndUnquotedParts(std::string_view line, TStrings& parts,
                                               bool keepBrackets);
/// The system flags among the space-separated words (without regard to case); keywords and
/// "\*" are ignored.
void ParseMessageFlagString(std::string_view text, TPxMessageFlagsSet& flags);
/// The mailbox attributes among the space-separated words (without regard to case).
void ParseMailBoxAttributeString(std::string_view text, TPxMailBoxAttributesSet& attributes);
/// The flag words of the set, in the order \Answered \Flagged \Deleted \Draft \Seen, separated
/// by single spaces; \Recent is never written (a client cannot set it).
std::string MessageFlagSetToStr(TPxMessageFlagsSet flags);
/// The numbers in decimal, in the given order, separated by commas ("1,5,9").
std::string ArrayToNumberStr(std::span<const std::uint32_t> numbers);
/// Empties the destination and copies the source from its start without any CR or LF byte.
void StripCRLFs(TStream& source, TStream& destination);
/// Removes every CR LF pair; a lone CR or LF stays.
void StripCRLFs(std::string& text);

}  // namespace PxIMAP4Text

}  // namespace Praxo
