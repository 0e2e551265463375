// The FTP client's message texts.
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsFTPClient {

// PxFTP
inline constexpr TPxResourceString RSDestinationFileAlreadyExists{
    "RSDestinationFileAlreadyExists", "Destination file already exists."};
// PORT and PASV carry a four-byte IPv4 address, so an IPv6 connection needs the extended commands
// EPRT and EPSV.
inline constexpr TPxResourceString RSFTPMustUseExtWithIPv6{
    "RSFTPMustUseExtWithIPv6", "UseExtensionDataPort must be true for IPv6 connections."};
// NAT fast-tracking rests on EPSV ALL, after which a server refuses any data port command other
// than EPSV.
inline constexpr TPxResourceString RSFTPMustUseExtWithNATFastTrack{
    "RSFTPMustUseExtWithNATFastTrack", "UseExtensionDataPort must be true for NAT fasttracking."};
inline constexpr TPxResourceString RSFTPNoActiveWithNATFastTrack{
    "RSFTPNoActiveWithNATFastTrack", "Can not use active transfers with NAT fastracking."};
// The placeholder is %s and not %d, so the port is passed as text, which also allows a value that
// is not a number.
inline constexpr TPxResourceString RSFTPServerSentInvalidPort{
    "RSFTPServerSentInvalidPort", "Server sent invalid port number (%s)"};
// A site-to-site transfer has one server listen and the other connect through PORT or EPRT, which
// EPSV ALL rules out.
inline constexpr TPxResourceString RSFTPSToSNATFastTrack{
    "RSFTPSToSNATFastTrack",
    "No Site to Site transfers are permitted with a FTP NAT fastracked connection."};
inline constexpr TPxResourceString RSFTPSToSNoDataProtection{
    "RSFTPSToSNoDataProtection", "Can't use dataprotection on site to site transfer."};
// The address one server gives for its data port is handed to the other, which can connect only if
// both use the same IP version.
inline constexpr TPxResourceString RSFTPSToSIPProtoMustBeSame{
    "RSFTPSToSIPProtoMustBeSame", "Transport protocols must be the same."};
// In a protected transfer between two servers one of them has to take the TLS client's part; SSCN
// is the command that asks for this.
inline constexpr TPxResourceString RSFTPSToSBothMostSupportSSCN{
    "RSFTPSToSBothMostSupportSSCN", "SSCN is not supported on both servers."};
// The data passes directly from server to server, so the client has no chance to convert between
// modes.
inline constexpr TPxResourceString RSFTPSToSTransModesMustBeSame{
    "RSFTPSToSTransModesMustBeSame", "Transfer modes must be the same."};
inline constexpr TPxResourceString RSFTPOnCustomFTPProxyReq{
    "RSFTPOnCustomFTPProxyReq", "OnCustomFTPProxy required but not assigned"};
inline constexpr TPxResourceString RSFTPFileNameCanNotBeEmpty{
    "RSFTPFileNameCanNotBeEmpty", "The destination filename can not be empty"};
// CCC returns the control connection to clear text, so a later PROT could no longer be sent under
// protection.
inline constexpr TPxResourceString RSFTPNoDataPortProtectionAfterCCC{
    "RSFTPNoDataPortProtectionAfterCCC", "Can not set DataPortProtection after CCC issued."};
// PROT is valid only after a security exchange such as AUTH TLS has set up the control connection.
inline constexpr TPxResourceString RSFTPNoDataPortProtectionWOEncryption{
    "RSFTPNoDataPortProtectionWOEncryption",
    "Can not set DataPortProtection with unencrypted connections."};
inline constexpr TPxResourceString RSFTPNoCCCWOEncryption{"RSFTPNoCCCWOEncryption",
                                                          "Can not set CCC without encyption."};
inline constexpr TPxResourceString RSFTPNoAUTHWOSSL{"RSFTPNoAUTHWOSSL",
                                                    "Can not set AUTH without SSL."};
inline constexpr TPxResourceString RSFTPNoAUTHCon{"RSFTPNoAUTHCon",
                                                  "Can not set AUTH while connected."};
inline constexpr TPxResourceString RSFTPMissingCompressor{"RSFTPMissingCompressor",
                                                          "No Compressor is assigned."};
inline constexpr TPxResourceString RSFTPCompressorNotReady{"RSFTPCompressorNotReady",
                                                           "Compressor is not ready."};
inline constexpr TPxResourceString RSFTPUnsupportedTransferMode{"RSFTPUnsupportedTransferMode",
                                                                "Unsupported transfer mode."};
inline constexpr TPxResourceString RSFTPUnsupportedTransferType{"RSFTPUnsupportedTransferType",
                                                                "Unsupported transfer type."};
inline constexpr TPxResourceString RSFTPStatusStartTransfer{"RSFTPStatusStartTransfer",
                                                            "Starting FTP transfer"};
inline constexpr TPxResourceString RSFTPStatusDoneTransfer{"RSFTPStatusDoneTransfer",
                                                           "Transfer complete"};
inline constexpr TPxResourceString RSFTPStatusAbortTransfer{"RSFTPStatusAbortTransfer",
                                                            "Transfer aborted"};
inline constexpr TPxResourceString RSFTPStatusReady{"RSFTPStatusReady",
                                                    "Connection established"};
// CR LF ends an FTP command, so a line break inside an argument would make the server read the
// rest as another command.
inline constexpr TPxResourceString RSFTPLineBreakInCommand{
    "RSFTPLineBreakInCommand", "%s holds a line break or NUL and can not be sent."};
// The order of the arguments is fixed by the text: the line limit first, then the byte limit.
inline constexpr TPxResourceString RSFTPReplyTooLarge{
    "RSFTPReplyTooLarge", "The server's reply is longer than %d lines or %d bytes."};
inline constexpr TPxResourceString RSFTPListingTooLarge{
    "RSFTPListingTooLarge", "The listing is larger than %d bytes."};

}  // namespace Praxo::PxResourceStringsFTPClient
