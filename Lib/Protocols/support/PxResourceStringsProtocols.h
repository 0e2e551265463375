// The message texts of the protocol package: one named constant per text, in the library's own
// language (English). A text is looked up with LoadResString each time it is used (so that an
// application's lookup, installed with PxSetResourceStringLookup, can translate it) and, when it
// holds placeholders, filled with PraxoFormat.
//
// Each text is written `inline constexpr TPxResourceString RSName{"RSName", "text"};`.
// One flat list, grouped by unit in package order; each group starts with a comment line naming
// its unit. Texts are byte-exact, including their known typos: peers and applications match them.
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsProtocols {

// PxGlobalProtocols: Internet dates (cookie dates; used internally, never reach the caller)
inline constexpr TPxResourceString RSInvalidCookieTime{"RSInvalidCookieTime",
                                                       "Invalid Cookie Time"};
// None of the five cookie texts has a placeholder, so a message tells which part of the date
// failed but not what the offending text was.
inline constexpr TPxResourceString RSInvalidCookieDayOfMonth{"RSInvalidCookieDayOfMonth",
                                                             "Invalid Cookie Day of Month"};
inline constexpr TPxResourceString RSInvalidCookieMonth{"RSInvalidCookieMonth",
                                                        "Invalid Cookie Month"};
inline constexpr TPxResourceString RSInvalidCookieYear{"RSInvalidCookieYear",
                                                       "Invalid Cookie Year"};
// Covers the date as a whole, where the four texts above each name one part: time, day of month,
// month or year.
inline constexpr TPxResourceString RSInvalidCookieDateFormat{"RSInvalidCookieDateFormat",
                                                             "Invalid Cookie Date format"};

// PxURI
inline constexpr TPxResourceString RSURINoProto{"RSURINoProto", "Protocol field is empty"};
// TPxURI::GetFullURI raises this after its check for an empty protocol, so a URI that lacks both
// parts reports RSURINoProto and not this text.
inline constexpr TPxResourceString RSURINoHost{"RSURINoHost", "Host field is empty"};

// PxGlobalProtocols: the media-type table
inline constexpr TPxResourceString RSMIMEExtensionEmpty{"RSMIMEExtensionEmpty",
                                                        "Extension is empty"};
// Pairs with RSMIMEExtensionEmpty: one text for each half of an extension and media type entry, so
// the message tells which half was left empty.
inline constexpr TPxResourceString RSMIMEMIMETypeEmpty{"RSMIMEMIMETypeEmpty", "Mimetype is empty"};
// Holds no placeholder; to show the extension concerned, the text needs a %s and the code that
// uses it has to pass it through PraxoFormat.
inline constexpr TPxResourceString RSMIMEMIMEExtAlreadyExists{"RSMIMEMIMEExtAlreadyExists",
                                                              "Extension already exits"};

// PxDateTimeStamp
inline constexpr TPxResourceString RSDateTimeStampValidateNotImplemented{
    "RSDateTimeStampValidateNotImplemented",
    "ValidateTimeStamp() function in PxDateTimeStamp is not implemented yet"};

// PxCoderBinHex4
inline constexpr TPxResourceString RSBinHex4EncoderMissingFileName{
    "RSBinHex4EncoderMissingFileName",
    "Data passed to TPxEncoderBinHex4.Encode is missing a filename"};
// BinHex 4 data stands between two colons. This text is for the opening one,
// RSBinHex4MissingEndColon for the closing one.
inline constexpr TPxResourceString RSBinHex4MissingStartColon{
    "RSBinHex4MissingStartColon",
    "Block passed to TPxDecoderBinHex4.Decode is missing a starting colon :"};
// Concerns the encoded text, which lacks its closing colon; data that turns out too short once
// decoded has RSBinHex4Truncated instead.
inline constexpr TPxResourceString RSBinHex4MissingEndColon{
    "RSBinHex4MissingEndColon",
    "Block passed to TPxDecoderBinHex4.Decode is missing a terminating colon :"};

// PxCoder00E
inline constexpr TPxResourceString RSInvalidLineCount{
    "RSInvalidLineCount", "Line passed to TPxDecoder00E.Decode has an invalid count character"};

// PxCoderBinHex4 (checks of the decoded data)
inline constexpr TPxResourceString RSBinHex4ShortHeader{
    "RSBinHex4ShortHeader", "Block passed to TPxDecoderBinHex4.Decode is too short for its header"};
// Does not say where the data stops; a block that cannot even hold the header has its own text,
// RSBinHex4ShortHeader.
inline constexpr TPxResourceString RSBinHex4Truncated{
    "RSBinHex4Truncated", "Block passed to TPxDecoderBinHex4.Decode is truncated"};
// In BinHex 4 a run marker repeats the byte before it, so a marker at the very start of the data
// has nothing to repeat.
inline constexpr TPxResourceString RSBinHex4InvalidRun{
    "RSBinHex4InvalidRun",
    "Block passed to TPxDecoderBinHex4.Decode has a run marker without a preceding byte"};
// BinHex 4 carries three checksums, for the header, the data fork and the resource fork. Each has
// its own text, so the message tells which part is damaged.
inline constexpr TPxResourceString RSBinHex4HeaderCRC{
    "RSBinHex4HeaderCRC", "Block passed to TPxDecoderBinHex4.Decode has a bad header CRC"};
inline constexpr TPxResourceString RSBinHex4DataCRC{
    "RSBinHex4DataCRC", "Block passed to TPxDecoderBinHex4.Decode has a bad data fork CRC"};
inline constexpr TPxResourceString RSBinHex4ResourceCRC{
    "RSBinHex4ResourceCRC", "Block passed to TPxDecoderBinHex4.Decode has a bad resource fork CRC"};
// BinHex 4 stores the length of a fork in a 32-bit field, hence the 4 GB. The limit is literal
// text and not a placeholder.
inline constexpr TPxResourceString RSBinHex4ForkTooLarge{
    "RSBinHex4ForkTooLarge", "Data passed to TPxEncoderBinHex4.Encode is larger than 4 GB"};

// PxUriUtils (text is UTF-8 here)
inline constexpr TPxResourceString RSUTF8IndexOutOfRange{
    "RSUTF8IndexOutOfRange", "Character Index %d out of Range, Length = %d"};
// Takes the index alone, whereas RSUTF8IndexOutOfRange takes the index and then the length, so the
// two need different argument lists.
inline constexpr TPxResourceString RSUTF8InvalidSequence{
    "RSUTF8InvalidSequence", "Character at Index %d is not a valid UTF-8 sequence"};

// PxZLibCompressorBase
inline constexpr TPxResourceString RSZLibInvalidHeader{"RSZLibInvalidHeader",
                                                       "Error - invalid header"};

// PxCompressionIntercept
inline constexpr TPxResourceString RSCompressionInterceptCompressionError{
    "RSCompressionInterceptCompressionError", "Compression error"};
// For a failure while data is being expanded; a decompressor that could not be set up at all has
// RSCompressionInterceptDecompressorInitFailure.
inline constexpr TPxResourceString RSCompressionInterceptDecompressionError{
    "RSCompressionInterceptDecompressionError", "Decompression error"};
// For a failure during set-up, before any data is compressed; errors in the running compressor
// have RSCompressionInterceptCompressionError.
inline constexpr TPxResourceString RSCompressionInterceptCompressorInitFailure{
    "RSCompressionInterceptCompressorInitFailure", "Unable to initialize compressor"};
inline constexpr TPxResourceString RSCompressionInterceptDecompressorInitFailure{
    "RSCompressionInterceptDecompressorInitFailure", "Unable to initialize decompressor"};

// PxBlockCipherIntercept
inline constexpr TPxResourceString RSBlockCipherInterceptIncorrectLength{
    "RSBlockCipherInterceptIncorrectLength", "Incorrect length in received block (%d)"};

// PxFIPS
inline constexpr TPxResourceString RSFIPSAlgorithmNotAllowed{
    "RSFIPSAlgorithmNotAllowed", "Algorithm %s not permitted in FIPS mode"};

// PxHMACSHA1
inline constexpr TPxResourceString RSHMACHashNotAvailable{
    "RSHMACHashNotAvailable", "HMAC hash algorithm \"%s\" is not available"};

// PxOTPCalculator
inline constexpr TPxResourceString RSOTPUnknownMethod{"RSOTPUnknownMethod", "Unknown OTP method"};
// The sequence number is written with %d, so it has to be passed as an integer and not as the text
// it was read from.
inline constexpr TPxResourceString RSOTPInvalidCount{"RSOTPInvalidCount",
                                                     "Invalid OTP sequence number %d"};
// The bounds 1 and 16 are literal text. If the accepted seed length changes, this text has to
// change with it.
inline constexpr TPxResourceString RSOTPInvalidSeed{
    "RSOTPInvalidSeed", "Invalid OTP seed: a seed is 1 to 16 letters or digits"};

// PxAuthenticationDigest
inline constexpr TPxResourceString RSHTTPAuthInvalidHash{
    "RSHTTPAuthInvalidHash",
    "Unsupported hash algorithm. This implementation supports only MD5 encoding."};
// The placeholder stands for the name of the Digest value, as in "The Digest realm value
// holds...". Such characters cannot be sent because a line break inside the value would end the
// header line.
inline constexpr TPxResourceString RSHTTPAuthInvalidValue{
    "RSHTTPAuthInvalidValue", "The Digest %s value holds a line break or NUL and cannot be sent"};

// PxAuthenticationNTLM
inline constexpr TPxResourceString RSOSSLCouldNotLoadSSLLibrary{"RSOSSLCouldNotLoadSSLLibrary",
                                                                "Could not load SSL library."};

// PxSASLCollection, PxSASLUserPass, PxSASLDigest
inline constexpr TPxResourceString RSSASLNotSupported{
    "RSSASLNotSupported", "Doesn't support AUTH or the specified SASL handlers!!"};
// About mechanisms that were specified but cannot be used yet; RSSASLNotSupported is for a server
// that does not offer them, RSSASLNameless for having none to log in with.
inline constexpr TPxResourceString RSSASLNotReady{"RSSASLNotReady",
                                                  "The specified SASL handlers are not ready!!"};
inline constexpr TPxResourceString RSSASLNameless{"RSSASLNameless",
                                                  "Need SASL mechanisms to login with it!!"};
// About the missing provider object that supplies user name and password, not about an empty name
// or password.
inline constexpr TPxResourceString RSUnassignedUserPassProv{"RSUnassignedUserPassProv",
                                                            "Unassigned UserPassProvider!"};
// The challenge has no algorithm at all; one that is present but not acceptable has
// RSSASLDigestInvalidAlgorithm.
inline constexpr TPxResourceString RSSASLDigestMissingAlgorithm{
    "RSSASLDigestMissingAlgorithm", "missing algorithm in challange."};
inline constexpr TPxResourceString RSSASLDigestInvalidAlgorithm{
    "RSSASLDigestInvalidAlgorithm", "invalid algorithm in challange."};
// In DIGEST-MD5, auth-conf is the protection level that also encrypts the traffic after login, as
// opposed to authentication alone.
inline constexpr TPxResourceString RSSASLDigestAuthConfNotSupported{
    "RSSASLDigestAuthConfNotSupported", "auth-conf not yet supported."};
// The nonce is the server's part of the digest input, so no response can be computed without it.
inline constexpr TPxResourceString RSSASLDigestMissingNonce{"RSSASLDigestMissingNonce",
                                                            "missing nonce in challenge."};
// A DIGEST-MD5 challenge has to carry exactly one nonce; with two, client and server could compute
// the digest from different ones.
inline constexpr TPxResourceString RSSASLDigestManyNonces{"RSSASLDigestManyNonces",
                                                          "more than one nonce in challenge."};
// For a challenge whose list of protection levels lacks plain authentication, for example one that
// offers auth-int and auth-conf but not auth.
inline constexpr TPxResourceString RSSASLDigestNoAuthQop{
    "RSSASLDigestNoAuthQop", "challenge offers no authentication without a security layer."};
// The DIGEST-MD5 counterpart of RSHTTPAuthInvalidValue, which covers the HTTP Digest scheme. Here
// the placeholder stands between double quotes that belong to the text.
inline constexpr TPxResourceString RSSASLDigestLineBreakInValue{
    "RSSASLDigestLineBreakInValue",
    "DIGEST-MD5 value \"%s\" holds a line break or NUL character"};

// PxSNMP
inline constexpr TPxResourceString RSSNMPBindingTooLarge{
    "RSSNMPBindingTooLarge", "SNMP variable binding %d holds a number that does not fit its type"};
// Concerns the encoding and not the size: in ASN.1 a constructed item contains further items, so
// it cannot stand for a single number or string. The number says which binding it is.
inline constexpr TPxResourceString RSSNMPBindingMalformed{
    "RSSNMPBindingMalformed",
    "SNMP variable binding %d is malformed: a constructed item where a simple one belongs"};

// PxDNSCommon, PxDNSResolver
inline constexpr TPxResourceString RSQueryInvalidQueryCount{"RSQueryInvalidQueryCount",
                                                            "Invalid Query Count %d"};
// The size is filled in as a number, but no bound is named; the texts that name a bound are
// RSQueryLessThanFour and RSQueryLessThanTwelve.
inline constexpr TPxResourceString RSQueryInvalidPacketSize{"RSQueryInvalidPacketSize",
                                                            "Invalid Packet Size %d"};
// The threshold is literal and the placeholder comes last, so for a 3-byte packet the message ends
// in "Less than 4 bytes. 3".
inline constexpr TPxResourceString RSQueryLessThanFour{
    "RSQueryLessThanFour", "Received Packet is too small. Less than 4 bytes. %d"};
inline constexpr TPxResourceString RSQueryInvalidHeaderID{"RSQueryInvalidHeaderID",
                                                          "Invalid Header Id %d"};
// A DNS header is 12 bytes long, so a shorter packet cannot hold even the header.
inline constexpr TPxResourceString RSQueryLessThanTwelve{
    "RSQueryLessThanTwelve", "Received Packet is too small. Less than 12 bytes. %d"};
// The general form of the two texts above: it gives the number without naming a threshold.
inline constexpr TPxResourceString RSQueryPackReceivedTooSmall{"RSQueryPackReceivedTooSmall",
                                                               "Received Packet is too small. %d"};
// Takes two numbers, the error code first and the query id second; swapped arguments would still
// format without complaint, as both are %d.
inline constexpr TPxResourceString RSQueryUnknownError{"RSQueryUnknownError",
                                                       "Unknown Error %d, Id %d"};
inline constexpr TPxResourceString RSCodeNoError{"RSCodeNoError", "RCode NO Error"};
// This text and the next four match DNS response codes 1 to 5 in order: format error, server
// failure, name error, not implemented, refused.
inline constexpr TPxResourceString RSCodeQueryFormat{"RSCodeQueryFormat",
                                                     "DNS Server Reports Query Format Error"};
inline constexpr TPxResourceString RSCodeQueryServer{"RSCodeQueryServer",
                                                     "DNS Server Reports Query Server Error"};
// In DNS a name error means that the queried domain name does not exist, not that the name is
// badly written; RSDNSInvalidDomainName is the text for an invalid name.
inline constexpr TPxResourceString RSCodeQueryName{"RSCodeQueryName",
                                                   "DNS Server Reports Query Name Error"};
inline constexpr TPxResourceString RSCodeQueryNotImplemented{
    "RSCodeQueryNotImplemented", "DNS Server Reports Query Not Implemented Error"};
inline constexpr TPxResourceString RSCodeQueryQueryRefused{
    "RSCodeQueryQueryRefused", "DNS Server Reports Query Refused Error"};
// The fallback for a response code without a text of its own. It has no placeholder, so the code
// itself is not shown.
inline constexpr TPxResourceString RSCodeQueryUnknownError{"RSCodeQueryUnknownError",
                                                           "Server Returned Unknown Error"};
inline constexpr TPxResourceString RSDNSTimeout{"RSDNSTimeout", "TimedOut"};
// The placeholder is %s and stands at the end, so the rejected address appears as text after the
// full stop.
inline constexpr TPxResourceString RSInvalidIP6{"RSInvalidIP6", "Invalid IP V6 Address. %s"};
inline constexpr TPxResourceString RSTunnelConnectToMasterFailed{
    "RSTunnelConnectToMasterFailed", "Cannt connect to the Master server"};
inline constexpr TPxResourceString RSDNSInvalidDomainName{"RSDNSInvalidDomainName",
                                                          "Invalid domain name: %s"};
// The limit goes in as %s and not %d, so it is passed as ready text, which can include a unit.
inline constexpr TPxResourceString RSDNSZoneTransferTooLarge{
    "RSDNSZoneTransferTooLarge", "Zone transfer exceeds its limit of %s"};

// PxSysLogMessage
inline constexpr TPxResourceString RSInvalidSyslogPRINumber{
    "RSInvalidSyslogPRINumber", "Invalid syslog message: incorrect PRI number \"%s\""};
// The host name stands between quotes inside the brackets, which makes a leading or trailing space
// in it visible.
inline constexpr TPxResourceString RSInvalidHostName{
    "RSInvalidHostName",
    "Invalid host name. A SYSLOG host name cannot contain any space (\"%s\")+"};
// Takes the timestamp as text, so one that could not be parsed can still be shown as it arrived.
inline constexpr TPxResourceString RSInvalidSyslogTimeStamp{
    "RSInvalidSyslogTimeStamp", "Invalid syslog message: incorrect timestamp \"%s\""};

// PxHTTP
inline constexpr TPxResourceString RSHTTPUnknownProtocol{"RSHTTPUnknownProtocol", "Unknown Protocol"};
// The version is literal text; a method that needed another version would need another text.
inline constexpr TPxResourceString RSHTTPMethodRequiresVersion{
    "RSHTTPMethodRequiresVersion", "Request method requires HTTP version 1.1"};
inline constexpr TPxResourceString RSHTTPNotAcceptable{"RSHTTPNotAcceptable", "Not Acceptable"};
inline constexpr TPxResourceString RSHTTPChunkStarted{"RSHTTPChunkStarted", "Chunk Started"};
// The placeholder is the limit on lines, not the number received.
inline constexpr TPxResourceString RSHTTPTooManyHeaderLines{
    "RSHTTPTooManyHeaderLines", "Response header block has more than %d lines"};
// One text for two conditions, a block that is too large and a single line that is too long. Only
// the block limit in bytes is filled in.
inline constexpr TPxResourceString RSHTTPHeaderBlockTooLarge{
    "RSHTTPHeaderBlockTooLarge", "Response header block exceeds %d bytes or a line its length"};
// Uses %s because an invalid length may be no number at all, such as "12x".
inline constexpr TPxResourceString RSHTTPInvalidContentLength{
    "RSHTTPInvalidContentLength", "Response has an invalid Content-Length: %s"};
// Takes three numbers in the order received, expected, missing. For a body of 1000 bytes that
// stops after 300 they are 300, 1000 and 700.
inline constexpr TPxResourceString RSHTTPBodyCutShort{
    "RSHTTPBodyCutShort",
    "Response body ended after %d of its %d bytes (%d missing): the server closed the connection"};
// Interim responses precede the final one, so without a limit a server could keep a client waiting
// for the final response indefinitely. The placeholder is that limit.
inline constexpr TPxResourceString RSHTTPTooManyInterimResponses{
    "RSHTTPTooManyInterimResponses", "More than %d interim (1xx) responses to one request"};

// PxNetworkCalculator
inline constexpr TPxResourceString RSIPPropertyInvalidBinaryLength{
    "RSIPPropertyInvalidBinaryLength", "Invalid value length: Should be 32."};
// Takes the address as text; the length check above has a fixed text, since an IPv4 address in
// binary has 32 digits.
inline constexpr TPxResourceString RSIPPropertyInvalidAddress{
    "RSIPPropertyInvalidAddress", "The string %s does not translate into a valid IP."};
inline constexpr TPxResourceString RSNetCalcInvalidNetworkMask{"RSNetCalcInvalidNetworkMask",
                                                               "Invalid network mask."};
// The size of the range comes first and the maximum second: with a maximum of 1000, a range of
// 65536 addresses reads "holds 65536 addresses, more than the 1000".
inline constexpr TPxResourceString RSNetCalcTooManyAddresses{
    "RSNetCalcTooManyAddresses",
    "The range holds %d addresses, more than the %d that can be listed"};

// PxIdent, PxFinger, PxWhois
inline constexpr TPxResourceString RSIdentReplyTimeout{
    "RSIdentReplyTimeout",
    "Reply Timed Out:  The server did not return a response and the query has been abandoned"};
// This and the next three texts match the four error replies of the Ident protocol: invalid port,
// no user, hidden user and unknown error. RSIdentReplyTimeout is for no reply at all.
inline constexpr TPxResourceString RSIdentInvalidPort{
    "RSIdentInvalidPort",
    "Invalid Port:  The foreign or local port is not specified correctly or invalid"};
inline constexpr TPxResourceString RSIdentNoUser{
    "RSIdentNoUser", "No User:  Port pair is not used or not used by an identifiable user"};
// Unlike RSIdentNoUser, this means that the port pair has a user who asked not to be named.
inline constexpr TPxResourceString RSIdentHiddenUser{
    "RSIdentHiddenUser", "Hidden User:  Information was not returned at a user's request"};
inline constexpr TPxResourceString RSIdentUnknownError{
    "RSIdentUnknownError",
    "Unknown or other error: Can not determine owner, other error, or the error can not be "
    "revealed."};
// The placeholder is the limit in bytes, not the size of the response.
inline constexpr TPxResourceString RSQueryResponseTooLarge{
    "RSQueryResponseTooLarge", "The server's response exceeds %d bytes"};

}  // namespace Praxo::PxResourceStringsProtocols
