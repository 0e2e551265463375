// The message texts of the message area (addresses, header coders, message coders).
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsMessage {

/// PxHeaderCoderBase
inline constexpr TPxResourceString RSHeaderEncodeError{
    "RSHeaderEncodeError", "Could not encode header data using charset \"%s\""};

/// PxMessageCoder
inline constexpr TPxResourceString RSMessageDecoderNotFound{"RSMessageDecoderNotFound",
                                                            "Message decoder not found"};
// The text has no placeholder, so it cannot tell which encoder was asked for.
inline constexpr TPxResourceString RSMessageEncoderNotFound{"RSMessageEncoderNotFound",
                                                            "Message encoder not found"};

/// PxMessageParts, PxAttachment, PxAttachmentFile
inline constexpr TPxResourceString RSMessagePartCreate{
    "RSMessagePartCreate", "TPxMessagePart can not be created.  Use descendant classes. "};
// Fixed text as well: the cause of the failed save is not part of it.
inline constexpr TPxResourceString RSMsgClientAttachmentSave{"RSMsgClientAttachmentSave",
                                                             "Error saving attachment."};
// Needs one argument, which is put where the text names the attachment.
inline constexpr TPxResourceString RSMsgClientAttachmentBlocked{"RSMsgClientAttachmentBlocked",
                                                                "Attachment %s is blocked."};

/// PxMessage
inline constexpr TPxResourceString RSMessageCannotLoad{"RSMessageCannotLoad",
                                                       "Cannot load message from file %s"};
// The limit is passed as text, because the placeholder is %s; a number has to be converted first,
// as PxVCard.cpp does with IntToStr for its own size message.
inline constexpr TPxResourceString RSMessageHeaderTooLarge{"RSMessageHeaderTooLarge",
                                                           "Header block exceeds %s bytes"};

/// PxMessageCoderUUE
inline constexpr TPxResourceString RSUnrecognizedUUEEncodingScheme{
    "RSUnrecognizedUUEEncodingScheme", "Unrecognized UUE encoding scheme."};

/// PxMessageCoderYenc
inline constexpr TPxResourceString RSYencFileCorrupted{"RSYencFileCorrupted", "File corrupted."};
// Size and checksum have texts of their own beside the general one for a corrupted file, so a
// reader of the message can tell which check failed.
inline constexpr TPxResourceString RSYencInvalidSize{"RSYencInvalidSize", "Invalid Size"};
inline constexpr TPxResourceString RSYencInvalidCRC{"RSYencInvalidCRC", "Invalid CRC"};

/// PxMessageClient
inline constexpr TPxResourceString RSMsgClientEncodingText{"RSMsgClientEncodingText",
                                                           "Encoding text"};
// Worded as a status, like the text before it, and not as an error.
inline constexpr TPxResourceString RSMsgClientEncodingAttachment{"RSMsgClientEncodingAttachment",
                                                                 "Encoding attachment"};
// States a rule: a message either has parts or a ContentTransferEncoding value of its own, not
// both.
inline constexpr TPxResourceString RSMsgClientInvalidEncoding{
    "RSMsgClientInvalidEncoding",
    "Message parts cannot be used in a message which has a ContentTransferEncoding value."};

}  // namespace Praxo::PxResourceStringsMessage
