// How an HTTP/1.1 message is framed and which of its lines are sound, decided in one place for
// the server, the proxy and the client: the body's framing from a header block (RFC 9112 section
// 6), a chunk line's size (section 7.1), the protocol version (section 2.3), a Host value
// (section 3.2) and a header line a recipient refuses (sections 2.2 and 5). Pure routines: no
// connection is read, nothing is changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/support/PxHeaderList.h"

namespace Praxo {

/// How a message's body is delimited.
enum class TPxHTTPBodyFraming : std::uint8_t {
  bfNone,     ///< no body: a request with neither length nor coding; an answer to HEAD, a 1xx, 204
              ///< or 304 answer, a 2xx answer to CONNECT (whatever their headers state)
  bfLength,   ///< exactly Length bytes (0 included)
  bfChunked,  ///< the chunked transfer coding, the last of Codings
  bfToClose,  ///< an answer that runs until the server closes the connection
  bfRefused   ///< the block frames no body soundly: answer Refusal and end the connection
};

/// The framing of one message.
struct TPxHTTPFraming {
  TPxHTTPBodyFraming Framing = TPxHTTPBodyFraming::bfNone;
  /// bfLength: the stated length; -1 otherwise.
  std::int64_t Length = -1;
  /// The transfer codings named, in order, lower case, "identity" left out. A recipient decides
  /// whether it can undo them (the server takes "chunked" alone).
  std::vector<std::string> Codings;
  /// An answer stated a Content-Length beside Transfer-Encoding: the coding frames it and the
  /// length is set aside (RFC 9112 6.3, item 3). A relay drops the Content-Length line; the
  /// connection is not used for another request.
  bool LengthSetAside = false;
  /// bfRefused: 400 for a request, 502 for an answer.
  int Refusal = 0;
};

namespace PxHTTPFraming {

/// The framing of a request (request true: the method and status are not looked at) or of an
/// answer with status to a request of method, from its header block (RFC 9112 6.3):
/// - Content-Length is decimal digits (at most 18); repeated lines must agree.
/// - A request: a coding beside a length, a coding list whose last is not chunked, or a bad
///   length is refused (400); chunked last is bfChunked; a length is bfLength; nothing is bfNone.
/// - An answer: HEAD, 1xx, 204, 304 and a 2xx to CONNECT have no body; chunked last is bfChunked
///   (a length beside it is set aside); other codings run to the close; a bad length without a
///   coding is refused (502); a length is bfLength; nothing is bfToClose.
TPxHTTPFraming MessageFraming(const TPxHeaderList& headers, bool request,
                              std::string_view method = {}, int status = 0);

/// The size a chunk line states (chunk-size [ chunk-ext ], chunk-size being 1*HEXDIG): -1 when
/// the line is none: no hexadecimal digit first (a blank before the digits included), more than
/// 15 digits, anything but blanks and an extension after ";" following them, or a CR or NUL.
std::int64_t ChunkSize(std::string_view line);

/// Reads "HTTP/" DIGIT "." DIGIT into its two numbers; false (numbers untouched) for any other
/// text.
bool ParseVersion(std::string_view text, int& major, int& minor);

/// Whether the text is a Host value: uri-host [ ":" port ] (RFC 3986 3.2.2): an IP literal in
/// brackets, else a name of unreserved, percent-encoded and sub-delimiter bytes. Empty is valid
/// (a request whose target has no authority).
bool IsValidHost(std::string_view host);

/// Whether a line holds a CR or a NUL. In a line read up to its LF (its own CR taken off) either
/// is invalid in every protocol element (RFC 9112 2.2, RFC 9110 5.5).
bool HasBareCROrNUL(std::string_view line);

/// Whether a received header line is one a recipient refuses (400): a CR or NUL, no name before
/// the colon, a blank before the colon (RFC 9112 5.1), or a blank at its start (an obs-fold
/// continuation, 5.2). Relayed as it stands, such a line is read apart by the next recipient.
bool IsRefusedHeaderLine(std::string_view line);

}  // namespace PxHTTPFraming

}  // namespace Praxo
