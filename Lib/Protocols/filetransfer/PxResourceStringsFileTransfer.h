// The message texts of the file-transfer area (TFTP, FSP, the FTP server).
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsFileTransfer {

/// PxTrivialFTPBase, PxTrivialFTP, PxTrivialFTPServer
inline constexpr TPxResourceString RSTimeout{"RSTimeout", "Timeout"};
// TPxTrivialFTP::RaiseUnexpected fills in the peer's address and then its port, so the text
// placeholder must stay before the numeric one. The client's Get and Put send the peer an ERROR
// packet with code 4 before raising it.
inline constexpr TPxResourceString RSTFTPUnexpectedOp{"RSTFTPUnexpectedOp",
                                                      "Unexpected operation from %s:%d"};
// The quotes belong to the text, so the mode is passed bare, as in octet.
inline constexpr TPxResourceString RSTFTPUnsupportedTrxMode{"RSTFTPUnsupportedTrxMode",
                                                            "Unsupported transfer mode: \"%s\""};
// Takes a single integer, the byte count at which the write stopped.
inline constexpr TPxResourceString RSTFTPDiskFull{
    "RSTFTPDiskFull", "Unable to complete write request, progress halted at %d bytes"};
inline constexpr TPxResourceString RSTFTPFileNotFound{"RSTFTPFileNotFound", "Cannot open %s"};
inline constexpr TPxResourceString RSTFTPAccessDenied{"RSTFTPAccessDenied", "Access to %s denied"};
// Takes the option's name alone; the text below also takes its value.
inline constexpr TPxResourceString RSTFTPUnsupportedOption{"RSTFTPUnsupportedOption",
                                                           "Unsupported option: \"%s\""};
// The value comes first and the option second: "0" and "blksize" give: Unsupported value "0" for
// option: "blksize". Both arguments are strings, so swapping them would go unnoticed.
inline constexpr TPxResourceString RSTFTPUnsupportedOptionValue{
    "RSTFTPUnsupportedOptionValue", "Unsupported value \"%s\" for option: \"%s\""};
// TPxTrivialFTP::ReceivePacket sends this with error code 5 to a sender that is not the transfer's
// peer, unless that datagram was itself an ERROR packet. It is not raised there, and the transfer
// goes on waiting for its real peer.
inline constexpr TPxResourceString RSTFTPUnknownTransferID{"RSTFTPUnknownTransferID",
                                                           "Unknown transfer ID"};
// Raised by TPxTrivialFTP::StartTransfer before any packet is sent. Names in a TFTP request end at
// a NUL, so "a", NUL, "b" would reach the server as "a".
inline constexpr TPxResourceString RSTFTPNulInName{"RSTFTPNulInName",
                                                   "A file name must not hold a NUL character"};
inline constexpr TPxResourceString RSTFTPTooManyTransfers{"RSTFTPTooManyTransfers",
                                                          "Too many transfers in progress"};

/// PxFSP
inline constexpr TPxResourceString RSFSPNotFound{"RSFSPNotFound", "File Not Found"};
inline constexpr TPxResourceString RSFSPPacketTooSmall{"RSFSPPacketTooSmall", "Packet too small"};
inline constexpr TPxResourceString RSFSPDestinationExists{"RSFSPDestinationExists",
                                                          "Destination file already exists."};
// The FSP counterpart of RSTFTPNulInName, with an identifier of its own so that the two can be
// worded separately.
inline constexpr TPxResourceString RSFSPNulInName{"RSFSPNulInName",
                                                  "A path must not hold a NUL character"};

/// PxFTPServer, PxFTPBaseFileSystem
inline constexpr TPxResourceString RSFTPFSPermissionDenied{"RSFTPFSPermissionDenied",
                                                           "Permission Denied"};
// Like the FTP server texts after it, this holds no three-digit reply code; the code must be
// supplied along with the text.
inline constexpr TPxResourceString RSFTPSvrGreeting{"RSFTPSvrGreeting", "Praxo FTP Server ready."};
// Has no placeholder, unlike RSFTPSvrCmdNotRecognized and RSFTPSvrHelpUnknown, which repeat the
// command.
inline constexpr TPxResourceString RSFTPSvrUnknownCommand{"RSFTPSvrUnknownCommand",
                                                          "Unknown Command"};
inline constexpr TPxResourceString RSFTPSvrInvalidSiteCommand{"RSFTPSvrInvalidSiteCommand",
                                                              "Invalid SITE command."};
inline constexpr TPxResourceString RSFTPSvrCmdNotRecognized{"RSFTPSvrCmdNotRecognized",
                                                            "'%s': command not understood."};
// The command is put inside double quotes by the text, so it is passed without any.
inline constexpr TPxResourceString RSFTPSvrCmdNotImplemented{"RSFTPSvrCmdNotImplemented",
                                                             "\"%s\" Command not implemented."};
inline constexpr TPxResourceString RSFTPSvrFileActionAborted{
    "RSFTPSvrFileActionAborted", "Requested action aborted: local error in processing."};
inline constexpr TPxResourceString RSFTPSvrInvalidParamNum{"RSFTPSvrInvalidParamNum",
                                                           "Invalid number of arguments %s"};
inline constexpr TPxResourceString RSFTPSvrInvalidParams{"RSFTPSvrInvalidParams",
                                                         "Error in parameters to %s"};
// The placeholder opens the sentence: "STOR" gives "STOR Command successful."
inline constexpr TPxResourceString RSFTPSvrCmdSuccessful{"RSFTPSvrCmdSuccessful",
                                                         "%s Command successful."};
inline constexpr TPxResourceString RSFTPSvrGoodbye{"RSFTPSvrGoodbye", "Goodbye."};
inline constexpr TPxResourceString RSFTPSvrServiceReady{"RSFTPSvrServiceReady",
                                                        "Service ready for new user."};
inline constexpr TPxResourceString RSFTPSvrNotLoggedIn{"RSFTPSvrNotLoggedIn", "Not logged in."};
inline constexpr TPxResourceString RSFTPSvrFileActionNotTaken{"RSFTPSvrFileActionNotTaken",
                                                              "Requested file action not taken."};
// This text and the next state one condition from each side, and both exclude equal bounds. The
// property names are written out, so renaming a property means changing both texts.
inline constexpr TPxResourceString RSFTPSvrBoundPortMinLess{
    "RSFTPSvrBoundPortMinLess", "PASVBoundPortMin must be less than PASVBoundPortMax."};
inline constexpr TPxResourceString RSFTPSvrBoundPortMaxGreater{
    "RSFTPSvrBoundPortMaxGreater", "PASVBoundPortMax must be greater than PASVBoundPortMin."};
// Takes a string first and an integer second; the integer stands inside the parentheses.
inline constexpr TPxResourceString RSFTPSvrXAUTGreeting{"RSFTPSvrXAUTGreeting",
                                                        "%s X2 WS_FTP Server Compatible(%d)"};
inline constexpr TPxResourceString RSFTPSvrServiceNotAvailable{
    "RSFTPSvrServiceNotAvailable", "Service not available, closing control connection."};
// Pairs with RSFTPSvrUserNameOkay: both ask for the password after a user name, this one for
// anonymous users.
inline constexpr TPxResourceString RSFTPSvrAnonymousUserOkay{
    "RSFTPSvrAnonymousUserOkay", "Anonymous login OK, send e-mail as password."};
inline constexpr TPxResourceString RSFTPSvrNeedAccount{"RSFTPSvrNeedAccount",
                                                       "Need account for login."};
inline constexpr TPxResourceString RSFTPSvrUserNameOkay{"RSFTPSvrUserNameOkay",
                                                        "User name okay, need password."};
// The anonymous form of RSFTPSvrUserLogged, which follows; neither repeats the user's name.
inline constexpr TPxResourceString RSFTPSvrAnonymousUserLogged{
    "RSFTPSvrAnonymousUserLogged", "Anonymous user logged in, proceed."};
inline constexpr TPxResourceString RSFTPSvrUserLogged{"RSFTPSvrUserLogged",
                                                      "User logged in, proceed."};
// In FTP the password is only meaningful after USER has named the account.
inline constexpr TPxResourceString RSFTPSvrLoginWithUser{"RSFTPSvrLoginWithUser",
                                                         "Login with USER first."};
inline constexpr TPxResourceString RSFTPSvrAlreadyLoggedIn{
    "RSFTPSvrAlreadyLoggedIn", "Not in authorization state, already logged in."};
inline constexpr TPxResourceString RSFTPSvrHostNotFound{"RSFTPSvrHostNotFound", "Host not found."};
// Words the rule that a data connection goes to the address the control connection comes from; the
// refused address is not repeated.
inline constexpr TPxResourceString RSFTPSvrDataPortSameIP{
    "RSFTPSvrDataPortSameIP",
    "Data port can only be used by the same IP address used by the control connection."};
// Takes the refused command, as in "PORT not allowed after EPSV ALL". After EPSV ALL, FTP permits
// no other command for setting up a data connection.
inline constexpr TPxResourceString RSFTPSvrNotAfterEPSVAll{"RSFTPSvrNotAfterEPSVAll",
                                                           "%s not allowed after EPSV ALL"};
inline constexpr TPxResourceString RSFTPSvrPortDisabled{"RSFTPSvrPortDisabled",
                                                        "PORT/EPRT Command disabled."};
// The range is fixed in the text and not filled in, so it has to be kept in step with the check
// that leads to this message.
inline constexpr TPxResourceString RSFTPSvrPortReservedRange{
    "RSFTPSvrPortReservedRange", "PORT/EPRT Command disabled for reserved port range (1-1024)."};
// The placeholder is the list of supported protocol numbers, where FTP uses 1 for IPv4 and 2 for
// IPv6: "1,2" gives "use (1,2)". Clients read the list from the parentheses, so these must stay.
inline constexpr TPxResourceString RSFTPSvrNetProtocolNotSupported{
    "RSFTPSvrNetProtocolNotSupported", "Network protocol not supported, use (%s)"};
inline constexpr TPxResourceString RSFTPSvrInvalidIPAddress{"RSFTPSvrInvalidIPAddress",
                                                            "Invalid IP Address"};
inline constexpr TPxResourceString RSFTPSvrInvalidPort{"RSFTPSvrInvalidPort",
                                                       "Invalid port number"};
// In a PASV reply the argument is six comma-separated numbers, four for the address and two for
// the port: port 50000 is 195,80, as 195 * 256 + 80 = 50000. Many clients look for the
// parentheses.
inline constexpr TPxResourceString RSFTPSvrPassiveMode{"RSFTPSvrPassiveMode",
                                                       "Entering Passive Mode (%s)."};
inline constexpr TPxResourceString RSFTPSvrEPSVAllSent{
    "RSFTPSvrEPSVAllSent", " EPSV ALL sent, now only accepting EPSV connections"};
// An EPSV reply carries only the port, between delimiters that belong to the argument: "|||50000|"
// gives "(|||50000|)".
inline constexpr TPxResourceString RSFTPSvrExtPassiveMode{"RSFTPSvrExtPassiveMode",
                                                          "Entering Extended Passive Mode (%s)"};
// Clients take the path from between the quotes. The text does not double a quote inside the path,
// as FTP requires, so that has to be done on the argument.
inline constexpr TPxResourceString RSFTPSvrWorkingDir{"RSFTPSvrWorkingDir",
                                                      "\"%s\" is working directory."};
inline constexpr TPxResourceString RSFTPSvrFileActionCompleted{
    "RSFTPSvrFileActionCompleted", "Requested file action okay, completed."};
// Suits a first step that needs a second command, as RNFR needs RNTO; RSFTPSvrFileActionCompleted
// is for an action that is finished.
inline constexpr TPxResourceString RSFTPSvrFileActionPending{
    "RSFTPSvrFileActionPending", "Requested file action pending further information."};
inline constexpr TPxResourceString RSFTPSvrDateTimeChanged{"RSFTPSvrDateTimeChanged",
                                                           "Date/time changed okay."};
inline constexpr TPxResourceString RSFTPSvrIsAFile{"RSFTPSvrIsAFile", "%s: Is a file."};
// For a command that is valid in itself but comes at the wrong moment, such as RNTO without RNFR.
inline constexpr TPxResourceString RSFTPSvrBadSequence{"RSFTPSvrBadSequence",
                                                       "Bad sequence of commands."};
// Explains the marks used in the command list, so "*" and "+" must match what the listing prints.
inline constexpr TPxResourceString RSFTPSvrHelpList{
    "RSFTPSvrHelpList",
    "The following commands are recognized (* => unimplemented, + => extension)."};
inline constexpr TPxResourceString RSFTPSvrHelpUnknown{"RSFTPSvrHelpUnknown",
                                                       "Unknown command %s."};
inline constexpr TPxResourceString RSFTPSvrSiteHelpList{
    "RSFTPSvrSiteHelpList", "The following SITE commands are supported:"};
inline constexpr TPxResourceString RSFTPSvrOptionNotRecognized{"RSFTPSvrOptionNotRecognized",
                                                               "Option not recognized."};
// Takes the name of the command whose options were refused, whereas RSFTPSvrOptionNotRecognized
// names nothing.
inline constexpr TPxResourceString RSFTPSvrInvalidOptions{"RSFTPSvrInvalidOptions",
                                                          "Invalid %s options"};
// Opens the feature list that RSFTPSvrFeatEnd closes; the features go on lines of their own
// between the two.
inline constexpr TPxResourceString RSFTPSvrFeatBegin{"RSFTPSvrFeatBegin", "Extensions supported:"};
inline constexpr TPxResourceString RSFTPSvrFeatEnd{"RSFTPSvrFeatEnd", "End of extentions."};
inline constexpr TPxResourceString RSFTPSvrCantOpenData{"RSFTPSvrCantOpenData",
                                                        "Can't open data connection."};
inline constexpr TPxResourceString RSFTPSvrLineTooLong{"RSFTPSvrLineTooLong",
                                                       "Command line too long."};
// Takes the new value, so "A" gives "Type set to A."; the structure and mode texts work the same
// way.
inline constexpr TPxResourceString RSFTPSvrTypeSet{"RSFTPSvrTypeSet", "Type set to %s."};
inline constexpr TPxResourceString RSFTPSvrStructureSet{"RSFTPSvrStructureSet",
                                                        "Structure set to %s."};
inline constexpr TPxResourceString RSFTPSvrModeSet{"RSFTPSvrModeSet", "Mode set to %s."};
inline constexpr TPxResourceString RSFTPSvrModeUnimplemented{"RSFTPSvrModeUnimplemented",
                                                             "Unimplemented mode."};
// FTP distinguishes a command that is missing altogether, as in RSFTPSvrCmdNotImplemented, from a
// known command given a parameter it does not support.
inline constexpr TPxResourceString RSFTPSvrParamNotImplemented{
    "RSFTPSvrParamNotImplemented", "Command not implemented for that parameter."};
inline constexpr TPxResourceString RSFTPSvrNoted{"RSFTPSvrNoted", "Noted."};
// Clients use the SYST reply to decide how to read directory listings, so this and the Windows
// text are protocol data and not wording to translate.
inline constexpr TPxResourceString RSFTPSvrSystUnix{"RSFTPSvrSystUnix", "UNIX Type: L8"};
inline constexpr TPxResourceString RSFTPSvrSystWindows{"RSFTPSvrSystWindows", "Windows_NT"};
inline constexpr TPxResourceString RSFTPSvrClosingDataConnection{"RSFTPSvrClosingDataConnection",
                                                                 "Closing data connection."};
// The counterpart of RSFTPSvrClosingDataConnection for a data connection that broke off.
inline constexpr TPxResourceString RSFTPSvrDataConnectionClosed{
    "RSFTPSvrDataConnectionClosed", "Data connection closed abnormally."};
// Belongs before a transfer, while the two closing texts above belong after it.
inline constexpr TPxResourceString RSFTPSvrFileStatusOkay{
    "RSFTPSvrFileStatusOkay", "File status okay; about to open data connection."};
// FTP prescribes this form for announcing the name chosen for a unique file, so that clients can
// pick out the name after "FILE: ".
inline constexpr TPxResourceString RSFTPSvrUniqueFile{"RSFTPSvrUniqueFile", "FILE: %s"};
// The reply to AUTH still travels unencrypted, as the handshake begins only after it.
inline constexpr TPxResourceString RSFTPSvrAuthOK{"RSFTPSvrAuthOK",
                                                  "AUTH Command OK. Initializing SSL"};
inline constexpr TPxResourceString RSFTPSvrAuthDataRequired{"RSFTPSvrAuthDataRequired",
                                                            "AUTH Data required."};
// CCC returns the control connection to clear text; this text refuses what is no longer permitted
// from then on.
inline constexpr TPxResourceString RSFTPSvrNotAfterCCC{"RSFTPSvrNotAfterCCC",
                                                       "Not permitted after CCC"};
// The size is fixed at 0 in the text, the value FTP over TLS uses because TLS does its own
// buffering.
inline constexpr TPxResourceString RSFTPSvrPBSZOK{
    "RSFTPSvrPBSZOK", "PBSZ Command OK. Protection buffer size set to 0."};
inline constexpr TPxResourceString RSFTPSvrPBSZRequired{"RSFTPSvrPBSZRequired",
                                                        "PBSZ Data Buffer Size required."};
// PROT C leaves the data connection unencrypted; PROT P, answered by the next text, encrypts it.
inline constexpr TPxResourceString RSFTPSvrPROTClear{
    "RSFTPSvrPROTClear", "PROT Command OK. Using Clear data connection"};
inline constexpr TPxResourceString RSFTPSvrPROTPrivate{
    "RSFTPSvrPROTPrivate", "PROT Command OK. Using Private data connection"};
// For a protection level other than those the security mechanism offers; FTP also defines the
// levels S and E.
inline constexpr TPxResourceString RSFTPSvrPROTNotSupported{
    "RSFTPSvrPROTNotSupported", "Requested PROT level not supported by mechanism."};
inline constexpr TPxResourceString RSFTPSvrCCCNotPermitted{
    "RSFTPSvrCCCNotPermitted", "Clear command channel is not permitted."};
inline constexpr TPxResourceString RSFTPSvrCCCOK{"RSFTPSvrCCCOK",
                                                 "Command channel switched to clear-text."};
// Opens a status report that RSFTPSvrEndOfStatus closes.
inline constexpr TPxResourceString RSFTPSvrSystemStatus{"RSFTPSvrSystemStatus", "System status"};
inline constexpr TPxResourceString RSFTPSvrEndOfStatus{"RSFTPSvrEndOfStatus", "End of Status"};
// Differs from RSFTPFSPermissionDenied in its small "d" and its final period, so exchanging the
// two changes what a client sees.
inline constexpr TPxResourceString RSFTPSvrPermissionDeniedDot{"RSFTPSvrPermissionDeniedDot",
                                                               "Permission denied."};
// Names the event in its text, so a renamed event needs a change here too.
inline constexpr TPxResourceString RSFTPSvrNoOnListDirectory{"RSFTPSvrNoOnListDirectory",
                                                             "No OnListDirectory event found!"};
// Names ASCII mode because FTP sends directory listings as text; the next text differs only in how
// it names the listing.
inline constexpr TPxResourceString RSFTPSvrOpeningBinLs{
    "RSFTPSvrOpeningBinLs", "Opening ASCII mode data connection for /bin/ls."};
inline constexpr TPxResourceString RSFTPSvrOpeningFileList{
    "RSFTPSvrOpeningFileList", "Opening ASCII mode data connection for file list."};

}  // namespace Praxo::PxResourceStringsFileTransfer
