// The message texts of the mail protocols, grouped by unit.
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsMail {

// PxReplyIMAP4
inline constexpr TPxResourceString RSReplyIMAP4EmptyList{
    "RSReplyIMAP4EmptyList",
    "Unexpected: Logic error, SetFormattedReply called with an empty list of parameters"};
// In an IMAP4 response the lines before the last carry data, and each needs a "*" plus at least
// one more word. This text is about the number of words; which word comes first is the concern of
// the next one.
inline constexpr TPxResourceString RSReplyIMAP4DataLineOneWord{
    "RSReplyIMAP4DataLineOneWord",
    "Unexpected: Non-last response line (i.e. a data line) only contained one word, instead of a * "
    "followed by one or more words"};
// About the first word only: "* 3 EXISTS" has the form asked for, while "3 EXISTS" has enough
// words but lacks the star.
inline constexpr TPxResourceString RSReplyIMAP4DataLineNoStar{
    "RSReplyIMAP4DataLineNoStar",
    "Unexpected: Non-last response line (i.e. a data line) did not start with a *"};
// The last line is judged by other rules than the data lines. It carries the OK, NO or BAD that
// decides how the command ended, so an empty one leaves no outcome to report.
inline constexpr TPxResourceString RSReplyIMAP4LastLineEmpty{
    "RSReplyIMAP4LastLineEmpty",
    "Unexpected: Response (last) line was empty instead of containing a line with a response code "
    "like OK, NO, BAD, etc"};
inline constexpr TPxResourceString RSReplyIMAP4LastLineOnlyStar{
    "RSReplyIMAP4LastLineOnlyStar", "Unexpected: Response (last) line contained only a *"};
// Differs from the text above only by "(type 2)". The suffix is what tells the two messages apart
// in a log or an error report, so it has to survive a rewording or a translation.
inline constexpr TPxResourceString RSReplyIMAP4LastLineOnlyStar2{
    "RSReplyIMAP4LastLineOnlyStar2", "Unexpected: Response (last) line contained only a * (type 2)"};
// A star may open the last line if a response word comes next: "* OK ready" fits, while "* 3
// EXISTS" has a number where the word belongs.
inline constexpr TPxResourceString RSReplyIMAP4LastLineStarNoResponse{
    "RSReplyIMAP4LastLineStarNoResponse",
    "Unexpected: Response (last) line started with a * but next word was not a valid response like "
    "OK, BAD, etc"};
// Three openings are accepted by this wording: a command reference, a star or a bare response
// word. The reference is the tag the client put before its command; the server repeats it in the
// line that completes that command.
inline constexpr TPxResourceString RSReplyIMAP4LastLineNoTag{
    "RSReplyIMAP4LastLineNoTag",
    "Unexpected: Line does not start with a command reference (like C41), a *, or a valid response "
    "like OK, BAD, etc"};
// A tag alone tells which command has ended but not whether it succeeded.
inline constexpr TPxResourceString RSReplyIMAP4LastLineOnlyTag{
    "RSReplyIMAP4LastLineOnlyTag",
    "Unexpected: Response (last) line started with a command reference (like C41) but nothing else"};
// Describes the same line as the text above, but as an internal inconsistency: by its wording the
// bare tag should have been refused at an earlier step. Keep the two distinct, since they point to
// different places in the parsing.
inline constexpr TPxResourceString RSReplyIMAP4LastLineOnlyTag2{
    "RSReplyIMAP4LastLineOnlyTag2",
    "Unexpected: Logic error, line starts with a command reference (like C41) but nothing else, "
    "why was an exception not thrown earlier?"};
// "C41 OK done" has the expected form; "C41 done" has a tag but no response word behind it.
inline constexpr TPxResourceString RSReplyIMAP4LastLineTagNoResponse{
    "RSReplyIMAP4LastLineTagNoResponse",
    "Unexpected: Line starts with a command reference (like C41) but next word was not a valid "
    "response like OK, BAD, etc"};
// A fragment to be put behind another message. The leading comma and blank join it to the text
// before, and the blank after the colon separates the quoted line, so neither end may be trimmed.
inline constexpr TPxResourceString RSReplyIMAP4OffendingLine{"RSReplyIMAP4OffendingLine",
                                                             ", offending line: "};

// PxIMAP4Text
inline constexpr TPxResourceString RSUTF7IllegalChar{"RSUTF7IllegalChar",
                                                     "Illegal char #%d in UTF7 sequence."};
// MUTF7 is the modified UTF-7 of IMAP4 mailbox names, where a run between "&" and "-" holds UTF-16
// in a base64 form of 6 bits per character. One 16-bit unit takes three characters, or 18 bits, so
// "&AEE-" stands for "A" with two bits left over; not every sequence of bits is therefore a valid
// encoding.
inline constexpr TPxResourceString RSUTF7IllegalBitSequence{"RSUTF7IllegalBitSequence",
                                                            "Illegal bit sequence in MUTF7 string"};
// A run opened by "&" must be closed by "-", even at the end of a name: "&AEE-" is complete,
// "&AEE" is not.
inline constexpr TPxResourceString RSUTF7MissingUnescape{"RSUTF7MissingUnescape",
                                                         "Missing unescape in UTF7 sequence."};

// PxIMAP4Server
inline constexpr TPxResourceString RSIMAP4SvrWrongConnectionState{"RSIMAP4SvrWrongConnectionState", "Wrong connection state"};
// A matter of access and not of connection state: a mailbox is open, but a command that would
// change it cannot be carried out. IMAP4 opens a mailbox this way with EXAMINE.
inline constexpr TPxResourceString RSIMAP4SvrOpenedReadOnly{"RSIMAP4SvrOpenedReadOnly", "Mailbox was opened read-only"};
inline constexpr TPxResourceString RSIMAP4SvrUnsupportedCommand{"RSIMAP4SvrUnsupportedCommand", "Unsupported command"};
inline constexpr TPxResourceString RSIMAP4SvrIncorrectNumberOfParameters{"RSIMAP4SvrIncorrectNumberOfParameters", "Incorrect number of parameters"};
inline constexpr TPxResourceString RSIMAP4SvrUnassignedProcedure{"RSIMAP4SvrUnassignedProcedure", "Server internal error: unassigned procedure"};
inline constexpr TPxResourceString RSIMAP4SvrMustIssueSTARTTLS{"RSIMAP4SvrMustIssueSTARTTLS", "Must issue a STARTTLS command first"};
// The counterpart of the text above: that one asks for TLS before the command, this one refuses a
// command because TLS is already running.
inline constexpr TPxResourceString RSIMAP4SvrNotPermittedWithTLS{"RSIMAP4SvrNotPermittedWithTLS", "Command not permitted when TLS active"};
// Has to reach the client before the handshake starts, because the client begins negotiating once
// it has read this reply.
inline constexpr TPxResourceString RSIMAP4SvrBeginTLSNegotiation{"RSIMAP4SvrBeginTLSNegotiation", "Begin TLS negotiation now"};
inline constexpr TPxResourceString RSIMAP4SvrInternalError{"RSIMAP4SvrInternalError", "Unknown Internal Error"};
inline constexpr TPxResourceString RSIMAP4SvrWelcome{"RSIMAP4SvrWelcome", "Welcome"};
inline constexpr TPxResourceString RSIMAP4SvrHelpFollows{"RSIMAP4SvrHelpFollows", "Help follows"};
inline constexpr TPxResourceString RSIMAP4SvrTooManyCons{"RSIMAP4SvrTooManyCons", "Too many connections. Try again later."};
inline constexpr TPxResourceString RSIMAP4SvrUnknownCmd{"RSIMAP4SvrUnknownCmd", "Unknown command"};
// Ends in a blank so that the version can be appended directly.
inline constexpr TPxResourceString RSIMAP4SvrGreetingVersion{"RSIMAP4SvrGreetingVersion", "Praxo IMAP server version "};
inline constexpr TPxResourceString RSIMAP4SvrCompleted{"RSIMAP4SvrCompleted", "Completed"};
inline constexpr TPxResourceString RSIMAP4SvrBye{"RSIMAP4SvrBye", "May your God go with you."};
inline constexpr TPxResourceString RSIMAP4SvrUnknownUsername{"RSIMAP4SvrUnknownUsername", "Unknown username"};
inline constexpr TPxResourceString RSIMAP4SvrIncorrectPassword{"RSIMAP4SvrIncorrectPassword", "Incorrect password"};
inline constexpr TPxResourceString RSIMAP4SvrInvalidParameters{"RSIMAP4SvrInvalidParameters", "Parameters are invalid."};
// The bracketed part is an IMAP4 response code that clients evaluate, and it must stay first in
// the text. Only the words behind the bracket are free to be reworded or translated.
inline constexpr TPxResourceString RSIMAP4SvrReadWriteCompleted{"RSIMAP4SvrReadWriteCompleted", "[READ-WRITE] Completed"};
inline constexpr TPxResourceString RSIMAP4SvrReadOnlyCompleted{"RSIMAP4SvrReadOnlyCompleted", "[READ-ONLY] Completed"};
inline constexpr TPxResourceString RSIMAP4SvrMailboxParamInvalid{"RSIMAP4SvrMailboxParamInvalid", "Mailbox parameter is invalid."};
inline constexpr TPxResourceString RSIMAP4SvrMailboxExists{"RSIMAP4SvrMailboxExists", "Mailbox already exists."};
inline constexpr TPxResourceString RSIMAP4SvrCreateFailed{"RSIMAP4SvrCreateFailed", "Create failed"};
inline constexpr TPxResourceString RSIMAP4SvrMailboxInUse{"RSIMAP4SvrMailboxInUse", "Mailbox is in use."};
inline constexpr TPxResourceString RSIMAP4SvrMailboxDoesNotExist{"RSIMAP4SvrMailboxDoesNotExist", "Mailbox does not exist."};
inline constexpr TPxResourceString RSIMAP4SvrDeleteFailed{"RSIMAP4SvrDeleteFailed", "Delete failed"};
inline constexpr TPxResourceString RSIMAP4SvrFirstMailboxParamInvalid{"RSIMAP4SvrFirstMailboxParamInvalid", "First mailbox parameter is invalid."};
// RENAME takes two mailbox names, so the first and the second have texts of their own and the
// client learns which one to correct.
inline constexpr TPxResourceString RSIMAP4SvrSecondMailboxParamInvalid{"RSIMAP4SvrSecondMailboxParamInvalid", "Second mailbox parameter is invalid."};
inline constexpr TPxResourceString RSIMAP4SvrRenameSourceMissing{"RSIMAP4SvrRenameSourceMissing", "Mailbox to be renamed does not exist."};
// The conditions for the two names of a rename are opposite: the source must exist, the
// destination must not.
inline constexpr TPxResourceString RSIMAP4SvrDestinationExists{"RSIMAP4SvrDestinationExists", "Destination mailbox already exists."};
// LIST takes a reference and then a pattern, and by this wording only the pattern "*" is
// supported; one such as "Work*" is answered with this text.
inline constexpr TPxResourceString RSIMAP4SvrListPatternNotSupported{"RSIMAP4SvrListPatternNotSupported", "Parameter not supported, 2nd (last) parameter must be *"};
inline constexpr TPxResourceString RSIMAP4SvrListFailed{"RSIMAP4SvrListFailed", "List failed"};
// Has no placeholder: the parameter goes behind the final blank.
inline constexpr TPxResourceString RSIMAP4SvrParameterNotSupported{"RSIMAP4SvrParameterNotSupported", "Parameter not supported: "};
// In IMAP4, CLOSE also removes the messages marked as deleted, without a separate EXPUNGE. This
// text belongs to such an implied removal, the next one to a removal asked for by name.
inline constexpr TPxResourceString RSIMAP4SvrImplicitExpungeFailed{"RSIMAP4SvrImplicitExpungeFailed", "Implicit expunge failed for one or more messages"};
inline constexpr TPxResourceString RSIMAP4SvrExpungeFailed{"RSIMAP4SvrExpungeFailed", "Expunge failed for one or more messages"};
inline constexpr TPxResourceString RSIMAP4SvrMessageDoesNotExist{"RSIMAP4SvrMessageDoesNotExist", "Message number %d does not exist"};
// Takes a string where the text above takes a number, because a set such as "2:4,7" is not a
// single number.
inline constexpr TPxResourceString RSIMAP4SvrInvalidMessageSet{"RSIMAP4SvrInvalidMessageSet", "Invalid message set: %s"};
inline constexpr TPxResourceString RSIMAP4SvrFetchItemsInvalid{"RSIMAP4SvrFetchItemsInvalid", "Fetch data items parameter is invalid."};
inline constexpr TPxResourceString RSIMAP4SvrHeaderFailed{"RSIMAP4SvrHeaderFailed", "Failed to get message header"};
inline constexpr TPxResourceString RSIMAP4SvrSizeFailed{"RSIMAP4SvrSizeFailed", "Failed to get message size"};
inline constexpr TPxResourceString RSIMAP4SvrRawFailed{"RSIMAP4SvrRawFailed", "Failed to get raw message"};
// Takes the message as a string, then the size as a number, in that order. An IMAP4 literal is
// announced by its byte count before its bytes are sent. After "{120}" and only 118 bytes the
// client would take the first two bytes of the next response as message data, and nothing sent
// later can restore the alignment; hence the closed connection.
inline constexpr TPxResourceString RSIMAP4SvrRawSizeDiffers{"RSIMAP4SvrRawSizeDiffers", "Message %s: its lines differ from its size of %d bytes; the connection is closed"};
// Covers only the direction of too many bytes and names only the size. It does not say that the
// connection is closed, unlike the text above.
inline constexpr TPxResourceString RSIMAP4SvrRawLongerThanSize{"RSIMAP4SvrRawLongerThanSize", "The message's lines are longer than its size of %d bytes"};
// Bytes already written to the connection cannot be called back, so a change to the lines has to
// come before they are sent.
inline constexpr TPxResourceString RSIMAP4SvrRawLinesSent{"RSIMAP4SvrRawLinesSent", "Lines already sent to the client cannot be changed"};
// The first string is the message, the second the reason the storage gave; both are "%s", so
// swapped arguments would go unnoticed. An error reply in the middle of a literal would be counted
// as message bytes, so the connection is closed instead.
inline constexpr TPxResourceString RSIMAP4SvrRawFailedMidway{"RSIMAP4SvrRawFailedMidway", "Message %s: the storage failed while its literal was being sent (%s); the connection is closed"};
inline constexpr TPxResourceString RSIMAP4SvrUnsupportedSearch{"RSIMAP4SvrUnsupportedSearch", "Unsupported search method"};
inline constexpr TPxResourceString RSIMAP4SvrFlagsItemSyntax{"RSIMAP4SvrFlagsItemSyntax", "Error in syntax of FLAGS parameter"};
inline constexpr TPxResourceString RSIMAP4SvrFlagSetSyntax{"RSIMAP4SvrFlagSetSyntax", "Error in syntax of flag set parameter"};
inline constexpr TPxResourceString RSIMAP4SvrStoreCompleted{"RSIMAP4SvrStoreCompleted", "STORE Completed"};
inline constexpr TPxResourceString RSIMAP4SvrCopyFailed{"RSIMAP4SvrCopyFailed", "Copy failed for one or more messages"};
inline constexpr TPxResourceString RSIMAP4SvrFlagsParamInvalid{"RSIMAP4SvrFlagsParamInvalid", "Flags parameter is invalid."};
inline constexpr TPxResourceString RSIMAP4SvrDateParamInvalid{"RSIMAP4SvrDateParamInvalid", "InternalDateTime parameter is invalid."};
inline constexpr TPxResourceString RSIMAP4SvrSizeParamInvalid{"RSIMAP4SvrSizeParamInvalid", "Size parameter is invalid."};
// Belongs to the continuation request of IMAP4: a client that has announced a synchronizing
// literal holds back its bytes until the server tells it to go on.
inline constexpr TPxResourceString RSIMAP4SvrReadyForLiteral{"RSIMAP4SvrReadyForLiteral", "Ready for literal data"};
// The number is the limit, not the size of the refused message. "[TOOBIG]" is a response code for
// the client program and must stay in front.
inline constexpr TPxResourceString RSIMAP4SvrAppendTooLarge{"RSIMAP4SvrAppendTooLarge", "[TOOBIG] Message is larger than %d bytes"};
// "[TRYCREATE]" tells the client that the command may succeed once the mailbox has been created.
// RSIMAP4SvrMailboxDoesNotExist has the same words without that hint, so the two are not
// interchangeable.
inline constexpr TPxResourceString RSIMAP4SvrTryCreate{"RSIMAP4SvrTryCreate", "[TRYCREATE] Mailbox does not exist."};

// PxReplyPOP3
inline constexpr TPxResourceString RSPOP3InvalidEnhancedCode{"RSPOP3InvalidEnhancedCode",
                                                             "Invalid Enhanced Code: "};

// PxPOP3
inline constexpr TPxResourceString RSPOP3ServerDoNotSupportAPOP{
    "RSPOP3ServerDoNotSupportAPOP", "Server do not support APOP (no timestamp)"};
// POP3 ends a command at the line break, so an argument such as "bob", CR LF, "DELE 1" would reach
// the server as two commands. The placeholder takes a string.
inline constexpr TPxResourceString RSPOP3LineBreakInCommand{
    "RSPOP3LineBreakInCommand", "A command argument holds a line break or NUL: %s"};
// The number is the highest count of lines accepted. A POP3 list ends only at a line holding a
// single "." and its length is not announced beforehand, so the reader needs a limit of its own.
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
// Ends in a blank and expects something behind it, whereas RSPOP3SvrGreeting is a complete
// sentence.
inline constexpr TPxResourceString RSPOP3SvrWelcome{"RSPOP3SvrWelcome", "Welcome "};
inline constexpr TPxResourceString RSPOP3SvrUnknownCmd{"RSPOP3SvrUnknownCmd", "Sorry, Unknown Command: %s"};
// The variant without a placeholder, usable as it stands; RSPOP3SvrUnknownCmd above needs the
// command as its argument.
inline constexpr TPxResourceString RSPOP3SvrUnknownCmdFmt{"RSPOP3SvrUnknownCmdFmt", "Sorry, Unknown Command"};
inline constexpr TPxResourceString RSPOP3SvrInternalError{"RSPOP3SvrInternalError", "Unknown Internal Error"};
inline constexpr TPxResourceString RSPOP3SvrHelpFollows{"RSPOP3SvrHelpFollows", "Help follows"};
inline constexpr TPxResourceString RSPOP3SvrTooManyCons{"RSPOP3SvrTooManyCons", "Too many connections. Try again later."};
inline constexpr TPxResourceString RSPOP3SvrGreeting{"RSPOP3SvrGreeting", "Welcome to Praxo POP3 Server"};
// STLS is the POP3 name of the command that IMAP4 and SMTP call STARTTLS, so this text cannot be
// shared with theirs.
inline constexpr TPxResourceString RSPOP3SvrMustUseTLS{"RSPOP3SvrMustUseTLS", "Must use STLS"};
inline constexpr TPxResourceString RSPOP3SvrBeginTLSNegotiation{"RSPOP3SvrBeginTLSNegotiation", "Begin TLS negotiation"};
inline constexpr TPxResourceString RSPOP3SvrNotPermittedWithTLS{"RSPOP3SvrNotPermittedWithTLS", "Command not permitted when TLS active"};
inline constexpr TPxResourceString RSPOP3SvrNotInThisState{"RSPOP3SvrNotInThisState", "Command not permitted in this state"};

// PxReplySMTP
inline constexpr TPxResourceString RSSMTPReplyInvalidReplyStr{"RSSMTPReplyInvalidReplyStr",
                                                              "Invalid Reply String."};
// Thrown by SetStatusClass for a value other than 2, 4 or 5. Parsing "3.0.0" gives the text above
// instead, because SetReplyAsStr refuses the whole string first. Parsing "25.1.1" succeeds and
// stores class 25; copying that code through AssignTo then raises this text, since AssignTo passes
// the class to SetStatusClass.
inline constexpr TPxResourceString RSSMTPReplyInvalidClass{"RSSMTPReplyInvalidClass",
                                                           "Invalid Reply Class."};

// PxSMTPBase
inline constexpr TPxResourceString RSSMTPLineBreakInCommand{
    "RSSMTPLineBreakInCommand", "A command argument holds a line break or NUL: %s"};
// SMTP writes an address between "<" and ">", so a ">" inside it would end the address early and
// the rest would be read as parameters of the command.
inline constexpr TPxResourceString RSSMTPAngleBracketInAddress{
    "RSSMTPAngleBracketInAddress", "An address holds \"<\" or \">\": %s"};
// An SMTP reply goes on as long as its lines have the form "250-text" and ends with "250 text".
// The number of lines is not announced, so the reader has to set a limit; the text does not state
// it.
inline constexpr TPxResourceString RSSMTPReplyTooLong{"RSSMTPReplyTooLong",
                                                      "The server's reply has too many lines."};

// PxSMTPServer
inline constexpr TPxResourceString RSSMTPSvrServerName{"RSSMTPSvrServerName",
    "Praxo SMTP Server"};
inline constexpr TPxResourceString RSSMTPSvrWelcome{"RSSMTPSvrWelcome",
    "Welcome to the PRAXO SMTP Server"};
inline constexpr TPxResourceString RSSMTPSvrSyntaxError{"RSSMTPSvrSyntaxError",
    "Syntax Error"};
// The quotes belong to the text and enclose the command, so the argument is passed without quotes.
inline constexpr TPxResourceString RSSMTPSvrCmdNotRecognized{"RSSMTPSvrCmdNotRecognized",
    "'%s': command not understood."};
inline constexpr TPxResourceString RSSMTPSvrInternalError{"RSSMTPSvrInternalError",
    "Internal Error"};
inline constexpr TPxResourceString RSSMTPSvrOk{"RSSMTPSvrOk",
    "Ok"};
inline constexpr TPxResourceString RSSMTPSvrSigningOff{"RSSMTPSvrSigningOff",
    "Signing Off"};
// "<CRLF>" is spelled out for the reader. Real line breaks in its place would split the reply into
// several lines.
inline constexpr TPxResourceString RSSMTPSvrStartMailInput{"RSSMTPSvrStartMailInput",
    "Start mail input; end with <CRLF>.<CRLF>"};
inline constexpr TPxResourceString RSSMTPSvrReadyForTLS{"RSSMTPSvrReadyForTLS",
    "Ready to start TLS"};
inline constexpr TPxResourceString RSSMTPSvrHello{"RSSMTPSvrHello",
    "Hello %s"};
// SMTP prescribes an order, MAIL before RCPT and RCPT before DATA; a command that is valid in
// itself can still come at the wrong point.
inline constexpr TPxResourceString RSSMTPSvrBadSequence{"RSSMTPSvrBadSequence",
    "Bad sequence of commands"};
inline constexpr TPxResourceString RSSMTPSvrMustUseTLS{"RSSMTPSvrMustUseTLS",
    "Must issue a STARTTLS command first"};
inline constexpr TPxResourceString RSSMTPSvrAuthFailed{"RSSMTPSvrAuthFailed",
    "Authentication Failed"};
// A narrower case than RSSMTPSvrBadSequence: the client has not introduced itself, which SMTP
// expects before a mail transaction.
inline constexpr TPxResourceString RSSMTPSvrNoHello{"RSSMTPSvrNoHello",
    "Polite people say HELO"};
inline constexpr TPxResourceString RSSMTPSvrInvalidSyntax{"RSSMTPSvrInvalidSyntax",
    "Invalid Syntax"};
inline constexpr TPxResourceString RSSMTPSvrSPFCheckFailed{"RSSMTPSvrSPFCheckFailed",
    "SPF %s check failed"};
// A failed SPF check is a verdict, namely that the host may not send for the domain. An error
// means that no verdict was reached, for example because a DNS lookup did not succeed, so the two
// need separate texts.
inline constexpr TPxResourceString RSSMTPSvrSPFCheckError{"RSSMTPSvrSPFCheckError",
    "SPF %s check error"};
// The address comes first in the sentence, as in the other texts here that begin with "%s"; the
// argument must not be empty if the reply is to make sense.
inline constexpr TPxResourceString RSSMTPSvrAddressOk{"RSSMTPSvrAddressOk",
    "%s Address Okay"};
inline constexpr TPxResourceString RSSMTPSvrSenderNotPermitted{"RSSMTPSvrSenderNotPermitted",
    "%s Sender Not Permitted"};
inline constexpr TPxResourceString RSSMTPSvrNoRelay{"RSSMTPSvrNoRelay",
    "We do not relay %s"};
inline constexpr TPxResourceString RSSMTPSvrAddressError{"RSSMTPSvrAddressError",
    "%s Address Error"};
// Takes the user and then the forwarding address, which is passed without angle brackets because
// the text supplies them. Here the server takes on the delivery itself.
inline constexpr TPxResourceString RSSMTPSvrWillForward{"RSSMTPSvrWillForward",
    "User %s not local; will forward to <%s>"};
// Takes the same two arguments in the same order as the text above, but the client has to send the
// message again to the address given.
inline constexpr TPxResourceString RSSMTPSvrPleaseTry{"RSSMTPSvrPleaseTry",
    "User %s not local; please try <%s>"};
// Takes the user alone, as there is no second address to name.
inline constexpr TPxResourceString RSSMTPSvrNoForwardAddress{"RSSMTPSvrNoForwardAddress",
    "User %s not local; no forwarding address"};
inline constexpr TPxResourceString RSSMTPSvrTooManyRecipients{"RSSMTPSvrTooManyRecipients",
    "Too Many recipients."};
inline constexpr TPxResourceString RSSMTPSvrAccountDisabled{"RSSMTPSvrAccountDisabled",
    "%s Account Disabled"};
inline constexpr TPxResourceString RSSMTPSvrStorageExceeded{"RSSMTPSvrStorageExceeded",
    "Requested mail action aborted: exceeded storage allocation"};
// Speaks of the room on the server as a whole, where the text above speaks of an allotted share. A
// full system may recover without the recipient doing anything.
inline constexpr TPxResourceString RSSMTPSvrSystemFull{"RSSMTPSvrSystemFull",
    "Requested action not taken: insufficient system storage "};
inline constexpr TPxResourceString RSSMTPSvrLocalProcessingError{"RSSMTPSvrLocalProcessingError",
    "Local Processing Error"};
// Begins with a blank, so it can be placed directly behind other text.
inline constexpr TPxResourceString RSSMTPSvrTransactionFailed{"RSSMTPSvrTransactionFailed",
    " Transaction failed"};
// Concerns the length of a single message against a configured limit, independent of how much
// storage is left.
inline constexpr TPxResourceString RSSMTPSvrMsgLimitExceeded{"RSSMTPSvrMsgLimitExceeded",
    "Message length exceeds administrative limit"};
// The sample after "Example:" is fixed text and not a placeholder. It shows the expected form,
// with the address in angle brackets behind the colon.
inline constexpr TPxResourceString RSSMTPSvrRcptParamError{"RSSMTPSvrRcptParamError",
    "Command parameter error! Example: rcpt to:<user@example.org>"};
inline constexpr TPxResourceString RSSMTPSvrNoRcptTo{"RSSMTPSvrNoRcptTo",
    "No OnRcptTo event"};
// Fields are marked by "$" names and not by "%s", so their order can change without touching the
// arguments. No name is the beginning of another: "$hostname" does not occur inside
// "$svrhostname", so replacing one leaves the others intact. "Received:" is the name of the mail
// header field and must stay at the start.
inline constexpr TPxResourceString RSSMTPSvrReceivedTemplate{"RSSMTPSvrReceivedTemplate",
    "Received: from $hostname[$ipaddress] (helo=$helo) by $svrhostname[$svripaddress] with $protocol ($servername)"};

// PxSMTPRelay
inline constexpr TPxResourceString RSDirectSMTPCannotAssignHost{"RSDirectSMTPCannotAssignHost",
    "Can not assign Host property, it is resolved by PxDirectSMTP on the fly."};
inline constexpr TPxResourceString RSDirectSMTPInvalidEMailAddress{"RSDirectSMTPInvalidEMailAddress",
    "Invalid Email Address %s"};
// Takes the domain alone, unlike its neighbours, which take the whole address. The three follow
// the steps of a direct delivery: the address has to be usable, its domain needs MX records, and
// one of the servers found must accept a connection.
inline constexpr TPxResourceString RSDirectSMTPNoMXRecords{"RSDirectSMTPNoMXRecords",
    "No MX records for the domain %s"};
inline constexpr TPxResourceString RSDirectSMTPCannotConnect{"RSDirectSMTPCannotConnect",
    "Can not connect to MX servers for address %s"};

// PxNNTP
inline constexpr TPxResourceString RSNNTPConnectionRefused{"RSNNTPConnectionRefused",
    "Connection explicitly refused by NNTP server."};
inline constexpr TPxResourceString RSNNTPStringListNotInitialized{
    "RSNNTPStringListNotInitialized", "Stringlist not initialized!"};
// Like the four texts that follow, names an event without a handler. The entries of such a listing
// are delivered through the event, so without one there is nowhere to put them.
inline constexpr TPxResourceString RSNNTPNoOnNewsgroupList{"RSNNTPNoOnNewsgroupList",
    "No OnNewsgroupList event has been defined."};
inline constexpr TPxResourceString RSNNTPNoOnNewGroupsList{"RSNNTPNoOnNewGroupsList",
    "No OnNewGroupsList event has been defined."};
inline constexpr TPxResourceString RSNNTPNoOnNewNewsList{"RSNNTPNoOnNewNewsList",
    "No OnNewNewsList event has been defined."};
inline constexpr TPxResourceString RSNNTPNoOnXHDREntry{"RSNNTPNoOnXHDREntry",
    "No OnXHDREntry event has been defined."};
inline constexpr TPxResourceString RSNNTPNoOnXOVER{"RSNNTPNoOnXOVER",
    "No OnXOVER event has been defined."};
// Has the same words as the POP3, SMTP and IMAP4 texts but a key of its own, so a change to one
// does not reach the others. The reason is the same too: a line break inside an argument would
// start a second command.
inline constexpr TPxResourceString RSNNTPLineBreakInCommand{
    "RSNNTPLineBreakInCommand", "A command argument holds a line break or NUL: %s"};
// An NNTP capability list also ends at a line holding only ".", so its length is unknown until
// then; the number is the limit that was passed.
inline constexpr TPxResourceString RSNNTPCapabilitiesTooLong{
    "RSNNTPCapabilitiesTooLong", "The server's capability list has more than %d lines."};

// PxNNTPServer: the default texts of the reply codes
inline constexpr TPxResourceString RSNNTPSvr100{"RSNNTPSvr100", "help text follows"};
// The digits in the name are the reply code, which the text does not repeat. By the NNTP
// convention a first digit of 1 informs, 2 reports success, 3 asks the client to continue, 4
// reports a command that could not be performed now and 5 one that is unknown, unavailable or
// wrong.
inline constexpr TPxResourceString RSNNTPSvr199{"RSNNTPSvr199", "debug output"};
inline constexpr TPxResourceString RSNNTPSvr200{"RSNNTPSvr200", "server ready - posting allowed"};
// Both 200 and 201 greet successfully; the code alone tells the client whether it may post.
inline constexpr TPxResourceString RSNNTPSvr201{"RSNNTPSvr201", "server ready - no posting allowed"};
inline constexpr TPxResourceString RSNNTPSvr202{"RSNNTPSvr202", "slave status noted"};
inline constexpr TPxResourceString RSNNTPSvr205{"RSNNTPSvr205", "closing connection - goodbye!"};
inline constexpr TPxResourceString RSNNTPSvr215{"RSNNTPSvr215", "list of newsgroups follows"};
inline constexpr TPxResourceString RSNNTPSvr221{"RSNNTPSvr221", "Headers follow"};
inline constexpr TPxResourceString RSNNTPSvr224{"RSNNTPSvr224", "Overview information follows"};
// Has the same words as 221 but belongs to another code. Clients act on the code, so the two
// entries cannot stand in for each other.
inline constexpr TPxResourceString RSNNTPSvr225{"RSNNTPSvr225", "Headers follow"};
inline constexpr TPxResourceString RSNNTPSvr231{"RSNNTPSvr231", "list of new newsgroups follows"};
inline constexpr TPxResourceString RSNNTPSvr235{"RSNNTPSvr235", "article transferred ok"};
inline constexpr TPxResourceString RSNNTPSvr240{"RSNNTPSvr240", "article posted ok"};
inline constexpr TPxResourceString RSNNTPSvr281{"RSNNTPSvr281", "Authentication accepted"};
// The go-ahead of IHAVE. Once the article has been sent a second reply follows: 235 for success,
// 436 to try again later or 437 for a final refusal.
inline constexpr TPxResourceString RSNNTPSvr335{"RSNNTPSvr335", "send article to be transferred. End with <CR-LF>.<CR-LF>"};
// The go-ahead of POST, followed after the article by 240 or 441.
inline constexpr TPxResourceString RSNNTPSvr340{"RSNNTPSvr340", "send article to be posted. End with <CR-LF>.<CR-LF>"};
// An intermediate step of the login: the name alone is not enough, and the client has to send the
// next part before it gets a final answer.
inline constexpr TPxResourceString RSNNTPSvr381{"RSNNTPSvr381", "More authentication information required"};
inline constexpr TPxResourceString RSNNTPSvr382{"RSNNTPSvr382", "Continue with TLS negotiation"};
inline constexpr TPxResourceString RSNNTPSvr400{"RSNNTPSvr400", "service discontinued"};
inline constexpr TPxResourceString RSNNTPSvr403{"RSNNTPSvr403", "TLS temporarily not available"};
inline constexpr TPxResourceString RSNNTPSvr411{"RSNNTPSvr411", "no such news group"};
inline constexpr TPxResourceString RSNNTPSvr412{"RSNNTPSvr412", "no newsgroup has been selected"};
// Selection works in two stages: without a group the answer is 412, and with a group but no
// current article it is this one.
inline constexpr TPxResourceString RSNNTPSvr420{"RSNNTPSvr420", "no current article has been selected"};
inline constexpr TPxResourceString RSNNTPSvr421{"RSNNTPSvr421", "no next article in this group"};
inline constexpr TPxResourceString RSNNTPSvr422{"RSNNTPSvr422", "no previous article in this group"};
inline constexpr TPxResourceString RSNNTPSvr423{"RSNNTPSvr423", "no such article number in this group"};
// NNTP uses 430 for an article asked for by its message-id, whereas 423 is about a number that is
// valid only within the selected group.
inline constexpr TPxResourceString RSNNTPSvr430{"RSNNTPSvr430", "no such article found"};
// Given before the article is sent, so the transfer is saved. 436 and 437 can also come after it,
// and of those only 436 invites another attempt.
inline constexpr TPxResourceString RSNNTPSvr435{"RSNNTPSvr435", "article not wanted - do not send it"};
inline constexpr TPxResourceString RSNNTPSvr436{"RSNNTPSvr436", "transfer failed - try again later"};
inline constexpr TPxResourceString RSNNTPSvr437{"RSNNTPSvr437", "article rejected - do not try again."};
inline constexpr TPxResourceString RSNNTPSvr440{"RSNNTPSvr440", "posting not allowed"};
inline constexpr TPxResourceString RSNNTPSvr441{"RSNNTPSvr441", "posting failed"};
inline constexpr TPxResourceString RSNNTPSvr450{"RSNNTPSvr450", "Authorization required for this command"};
inline constexpr TPxResourceString RSNNTPSvr452{"RSNNTPSvr452", "Authorization rejected"};
inline constexpr TPxResourceString RSNNTPSvr480{"RSNNTPSvr480", "Authentication required"};
// 480 and 482 speak of authentication, 450 and 452 of authorization; the similar wording does not
// make the codes equivalent.
inline constexpr TPxResourceString RSNNTPSvr482{"RSNNTPSvr482", "Authentication rejected"};
inline constexpr TPxResourceString RSNNTPSvr483{"RSNNTPSvr483", "Strong encryption layer is required"};
inline constexpr TPxResourceString RSNNTPSvr500{"RSNNTPSvr500", "command not recognized"};
inline constexpr TPxResourceString RSNNTPSvr501{"RSNNTPSvr501", "command syntax error"};
inline constexpr TPxResourceString RSNNTPSvr502{"RSNNTPSvr502", "access restriction or permission denied"};
inline constexpr TPxResourceString RSNNTPSvr503{"RSNNTPSvr503", "program fault - command not performed"};
inline constexpr TPxResourceString RSNNTPSvr580{"RSNNTPSvr580", "Security layer already active"};
inline constexpr TPxResourceString RSNNTPSvrUnknownCommand{"RSNNTPSvrUnknownCommand",
    "Command not recognized"};
// Begins with a blank, like the four texts after it, so it can follow the article's number and
// message-id directly.
inline constexpr TPxResourceString RSNNTPSvrArticleRetrieved{"RSNNTPSvrArticleRetrieved",
    " article retrieved - head and body follow"};
inline constexpr TPxResourceString RSNNTPSvrHeadRetrieved{"RSNNTPSvrHeadRetrieved",
    " article retrieved - head follows"};
inline constexpr TPxResourceString RSNNTPSvrBodyRetrieved{"RSNNTPSvrBodyRetrieved",
    " article retrieved - body follows"};
inline constexpr TPxResourceString RSNNTPSvrStatRetrieved{"RSNNTPSvrStatRetrieved",
    " article retrieved - statistics only"};
inline constexpr TPxResourceString RSNNTPSvrRequestTextSeparately{"RSNNTPSvrRequestTextSeparately",
    " article retrieved - request text separately"};
inline constexpr TPxResourceString RSNNTPSvrInformationFollows{"RSNNTPSvrInformationFollows",
    "information follows"};
inline constexpr TPxResourceString RSNNTPSvrHeadersSupported{"RSNNTPSvrHeadersSupported",
    "Headers and metadata items supported:"};
inline constexpr TPxResourceString RSNNTPSvrExtensionsSupported{"RSNNTPSvrExtensionsSupported",
    "Extensions supported:"};
inline constexpr TPxResourceString RSNNTPSvrHeaderFollows{"RSNNTPSvrHeaderFollows",
    "Header follows"};
inline constexpr TPxResourceString RSNNTPSvrNoHelp{"RSNNTPSvrNoHelp",
    "No help available."};
// Says the same as RSNNTPSvr335 with slightly different spelling. They are separate entries, so a
// rewording has to be made in both.
inline constexpr TPxResourceString RSNNTPSvrSendTransfer{"RSNNTPSvrSendTransfer",
    "send article to be transferred.  End with <CRLF>.<CRLF>"};

// PxIMAP4
inline constexpr TPxResourceString RSIMAP4ConnectionStateError{
    "RSIMAP4ConnectionStateError",
    "Unable to execute command, wrong connection state;Current connection state: %s."};
// IMAP4 counts messages from 1 and its UIDs are never zero, so 0 and negative values are refused
// for both kinds of number.
inline constexpr TPxResourceString RSIMAP4NumberInvalid{
    "RSIMAP4NumberInvalid",
    "Number parameter (relative message number or UID) is invalid; Must be 1 or greater."};
// The cause is only a guess, as a closed connection does not give its reason; hence "possibly".
// The two literals are joined as they stand, and the blank after "too" keeps the last words apart.
inline constexpr TPxResourceString RSIMAP4DisconnectedProbablyIdledOut{
    "RSIMAP4DisconnectedProbablyIdledOut",
    "Server has gracefully disconnected you, possibly because the connection was idle for too "
    "long."};
// This and the following state names are short enough to fill the "%s" of
// RSIMAP4ConnectionStateError, which supplies the full stop itself.
inline constexpr TPxResourceString RSIMAP4ConnectionStateAny{"RSIMAP4ConnectionStateAny", "Any"};
inline constexpr TPxResourceString RSIMAP4ConnectionStateNonAuthenticated{
    "RSIMAP4ConnectionStateNonAuthenticated", "Non Authenticated"};
inline constexpr TPxResourceString RSIMAP4ConnectionStateAuthenticated{
    "RSIMAP4ConnectionStateAuthenticated", "Authenticated"};
inline constexpr TPxResourceString RSIMAP4ConnectionStateSelected{"RSIMAP4ConnectionStateSelected",
                                                                  "Selected"};
inline constexpr TPxResourceString RSIMAP4ConnectionStateUnexpectedlyDisconnected{
    "RSIMAP4ConnectionStateUnexpectedlyDisconnected", "Unexpectedly Disconnected"};
inline constexpr TPxResourceString RSIMAP4LineBreakInCommand{
    "RSIMAP4LineBreakInCommand", "A command argument holds a line break or NUL: %s"};
// The limit is inserted as a string, so the number has to be converted to text first.
inline constexpr TPxResourceString RSIMAP4ResponseTooLarge{
    "RSIMAP4ResponseTooLarge", "The server's response is larger than %s bytes."};
inline constexpr TPxResourceString RSIMAP4SASLNotSupported{
    "RSIMAP4SASLNotSupported", "Doesn't support AUTH or the specified SASL handlers!!"};
// Here handlers are specified but cannot be used yet; the text above is for a server without AUTH
// or without support for the handlers chosen.
inline constexpr TPxResourceString RSIMAP4SASLNotReady{"RSIMAP4SASLNotReady",
                                                       "The specified SASL handlers are not ready!!"};

// PxIMAP4Parts, PxIMAP4Fetch
inline constexpr TPxResourceString RSIMAP4MalformedStructure{
    "RSIMAP4MalformedStructure", "Malformed IMAP4 response data: %s"};
// The argument names the part of the criterion that was refused, not its value, so the sentence
// reads as "the search criterion's" followed by a noun.
inline constexpr TPxResourceString RSIMAP4SearchArgument{
    "RSIMAP4SearchArgument", "The search criterion's %s is not valid in a SEARCH command."};
// A literal's size stands in braces before its bytes, so one over the limit can be refused before
// its data is read. RSIMAP4ResponseTooLarge is about the response as a whole.
inline constexpr TPxResourceString RSIMAP4LiteralTooLarge{
    "RSIMAP4LiteralTooLarge", "The server announced a literal larger than %s bytes."};

}  // namespace Praxo::PxResourceStringsMail
