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

// PxPOP3Server
inline constexpr TPxResourceString RSPOP3SvrNotHandled{"RSPOP3SvrNotHandled", "Command Not Handled: %s"};
inline constexpr TPxResourceString RSPOP3SvrNoLogin{"RSPOP3SvrNoLogin", "Please login first"};
inline constexpr TPxResourceString RSPOP3SvrWrongState{"RSPOP3SvrWrongState", "Wrong State"};
inline constexpr TPxResourceString RSPOP3SvrInvalidSyntax{"RSPOP3SvrInvalidSyntax", "Invalid Syntax"};
inline constexpr TPxResourceString RSPOP3SvrClosingConnection{"RSPOP3SvrClosingConnection", "Closing Connection Channel."};
inline constexpr TPxResourceString RSPOP3SvrPasswordRequired{"RSPOP3SvrPasswordRequired", "Password required"};
inline constexpr TPxResourceString RSPOP3SvrLoginOk{"RSPOP3SvrLoginOk", "Login OK"};
inline constexpr TPxResourceString RSPOP3SvrLoginFailed{"RSPOP3SvrLoginFailed", "Login failed"};
inline constexpr TPxResourceString RSPOP3SvrNoop{"RSPOP3SvrNoop", "NOOP"};
inline constexpr TPxResourceString RSPOP3SvrReset{"RSPOP3SvrReset", "Reset"};
inline constexpr TPxResourceString RSPOP3SvrCapaList{"RSPOP3SvrCapaList", "Capability list follows"};
inline constexpr TPxResourceString RSPOP3SvrWelcome{"RSPOP3SvrWelcome", "Welcome "};
inline constexpr TPxResourceString RSPOP3SvrUnknownCmd{"RSPOP3SvrUnknownCmd", "Sorry, Unknown Command: %s"};
inline constexpr TPxResourceString RSPOP3SvrUnknownCmdFmt{"RSPOP3SvrUnknownCmdFmt", "Sorry, Unknown Command"};
inline constexpr TPxResourceString RSPOP3SvrInternalError{"RSPOP3SvrInternalError", "Unknown Internal Error"};
inline constexpr TPxResourceString RSPOP3SvrHelpFollows{"RSPOP3SvrHelpFollows", "Help follows"};
inline constexpr TPxResourceString RSPOP3SvrTooManyCons{"RSPOP3SvrTooManyCons", "Too many connections. Try again later."};
inline constexpr TPxResourceString RSPOP3SvrGreeting{"RSPOP3SvrGreeting", "Welcome to Praxo POP3 Server"};
inline constexpr TPxResourceString RSPOP3SvrMustUseTLS{"RSPOP3SvrMustUseTLS", "Must use STLS"};
inline constexpr TPxResourceString RSPOP3SvrBeginTLSNegotiation{"RSPOP3SvrBeginTLSNegotiation", "Begin TLS negotiation"};
inline constexpr TPxResourceString RSPOP3SvrNotPermittedWithTLS{"RSPOP3SvrNotPermittedWithTLS", "Command not permitted when TLS active"};
inline constexpr TPxResourceString RSPOP3SvrNotInThisState{"RSPOP3SvrNotInThisState", "Command not permitted in this state"};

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
