// The message texts of the mail protocols, grouped by unit.
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsMail {

// PxReplyPOP3
inline constexpr TPxResourceString RSPOP3InvalidEnhancedCode{"RSPOP3InvalidEnhancedCode",
                                                             "Invalid Enhanced Code: "};

// PxPOP3
inline constexpr TPxResourceString RSPOP3ServerDoNotSupportAPOP{
    "RSPOP3ServerDoNotSupportAPOP", "Server do not support APOP (no timestamp)"};
inline constexpr TPxResourceString RSPOP3LineBreakInCommand{
    "RSPOP3LineBreakInCommand", "A command argument holds a line break or NUL: %s"};
inline constexpr TPxResourceString RSPOP3CapabilitiesTooLong{
    "RSPOP3CapabilitiesTooLong", "The server's capability list has more than %d lines."};

// PxReplySMTP
inline constexpr TPxResourceString RSSMTPReplyInvalidReplyStr{"RSSMTPReplyInvalidReplyStr",
                                                              "Invalid Reply String."};
inline constexpr TPxResourceString RSSMTPReplyInvalidClass{"RSSMTPReplyInvalidClass",
                                                           "Invalid Reply Class."};

// PxSMTPBase
inline constexpr TPxResourceString RSSMTPLineBreakInCommand{
    "RSSMTPLineBreakInCommand", "A command argument holds a line break or NUL: %s"};
inline constexpr TPxResourceString RSSMTPAngleBracketInAddress{
    "RSSMTPAngleBracketInAddress", "An address holds \"<\" or \">\": %s"};
inline constexpr TPxResourceString RSSMTPReplyTooLong{"RSSMTPReplyTooLong",
                                                      "The server's reply has too many lines."};

}  // namespace Praxo::PxResourceStringsMail
