/*
 * Works out from a header block how an HTTP/1.1 body is delimited, and checks the single lines a
 * reader meets on the way. MessageFraming gathers the transfer codings and the stated length
 * through two local helpers, then picks a framing by rules that differ for requests and answers.
 * The other routines take one piece of text each and keep no state, so they can be called in any
 * order. Bad input is reported through the result: a refusal, -1 or a bool.
 */
#include "Protocols/http/PxHTTPFraming.h"

#include <array>

#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxConvert.h"
#include "rtl/PxStrings.h"
#include "system/PxGlobal.h"

namespace Praxo {
namespace PxHTTPFraming {

namespace {

/// The length the Content-Length lines state: -1 for none, -2 for a bad one (not digits, too
/// long, or lines that disagree).
std::int64_t StatedLength(const TPxHeaderList& headers) {
  TStringList lengths;
  headers.Extract("Content-Length", &lengths);
  std::int64_t length = -1;
  for (int i = 0; i < lengths.Count(); ++i) {
    const std::string value = Trim(lengths[i]);
    // Eighteen digits stay below the 64-bit limit, so the conversion cannot overflow. A list such
    // as "5,5" on one line is refused, as the comma is no digit.
    if (value.empty() || value.size() > 18 || !IsNumeric(value)) return -2;
    const std::int64_t one = PraxoStrToInt64(value, -1);
    // Lines of "10" and "10" give 10, while "10" and "11" give -2.
    if (length != -1 && one != length) return -2;
    length = one;
  }
  return length;
}

std::vector<std::string> TransferCodings(const TPxHeaderList& headers) {
  TStringList lines;
  headers.Extract("Transfer-Encoding", &lines);
  std::vector<std::string> codings;
  for (int i = 0; i < lines.Count(); ++i) {
    std::vector<std::string> parts;
    // Codings from all lines end up in one list in the order received: lines "gzip" and
    // "identity,Chunked" give gzip, chunked. MessageFraming relies on that order when it looks at
    // the last one.
    SplitDelimitedString(lines[i], parts, ',', true);
    for (std::string& part : parts)
      if (!part.empty() && !TextIsSame(part, "identity")) codings.push_back(PraxoLowerCase(part));
  }
  return codings;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

TPxHTTPFraming MessageFraming(const TPxHeaderList& headers, bool request, std::string_view method,
                              int status) {
  TPxHTTPFraming framing;
  // This comes before any header is read: an answer to HEAD may state the length a GET would
  // bring, and waiting for those bytes would stall or swallow the next answer.
  if (!request && (TextIsSame(method, "HEAD") || (status >= 100 && status <= 199) ||
                   status == 204 || status == 304 ||
                   (TextIsSame(method, "CONNECT") && status >= 200 && status <= 299)))
    return framing;
  framing.Codings = TransferCodings(headers);
  const std::int64_t length = StatedLength(headers);
  // Only the last coding marks where the body ends: "gzip,chunked" is chunked, "chunked,gzip" is
  // not.
  const bool chunked = !framing.Codings.empty() && framing.Codings.back() == "chunked";
  auto refuse = [&] {
    framing.Framing = TPxHTTPBodyFraming::bfRefused;
    framing.Refusal = request ? 400 : 502;
    return framing;
  };
  if (request) {
    // A request's coding list must end in chunked, and a length beside it is two framings at
    // once (a request two readers split apart differently).
    if (length == -2 || (!framing.Codings.empty() && (length != -1 || !chunked))) return refuse();
  } else if (!framing.Codings.empty()) {
    // A bad length (-2) counts as set aside too, so beside a coding it does not refuse the answer.
    framing.LengthSetAside = length != -1;
    framing.Framing = chunked ? TPxHTTPBodyFraming::bfChunked : TPxHTTPBodyFraming::bfToClose;
    return framing;
  } else if (length == -2) {
    return refuse();
  }
  if (chunked) {
    framing.Framing = TPxHTTPBodyFraming::bfChunked;
  } else if (length >= 0) {
    framing.Framing = TPxHTTPBodyFraming::bfLength;
    framing.Length = length;
  } else {
    framing.Framing = request ? TPxHTTPBodyFraming::bfNone : TPxHTTPBodyFraming::bfToClose;
  }
  return framing;
}

std::int64_t ChunkSize(std::string_view line) {
  if (HasBareCROrNUL(line)) return -1;
  std::size_t digits = 0;
  while (digits < line.size() && IsHexDigit(line[digits])) ++digits;
  // Fifteen hexadecimal digits are 60 bits, so the sum below cannot overflow. Leading zeros count
  // towards the fifteen.
  if (digits == 0 || digits > 15) return -1;
  std::size_t at = digits;
  while (at < line.size() && IsBlank(line[at])) ++at;
  if (at < line.size() && line[at] != ';') return -1;
  std::int64_t size = 0;
  // For "1F4" the size runs 1, 31, 500.
  for (std::size_t i = 0; i < digits; ++i) size = size * 16 + PxHexValue(line[i]);
  return size;
}

bool ParseVersion(std::string_view text, int& major, int& minor) {
  // The exact size is tested first, which makes the fixed indexes below valid and turns away
  // "HTTP/1.10".
  if (text.size() != 8 || text.substr(0, 5) != "HTTP/" || !IsNumeric(text[5]) || text[6] != '.' ||
      !IsNumeric(text[7]))
    return false;
  major = text[5] - '0';
  minor = text[7] - '0';
  return true;
}

bool IsValidHost(std::string_view host) {
  // The bytes of a reg-name or an IP literal: unreserved, percent and sub-delims (RFC 3986 3.2.2).
  static constexpr auto nameBytes = [] {
    std::array<bool, 256> bytes{};
    for (int c = 0; c < 256; ++c)
      bytes[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // The cast matters where char is signed: a byte above 127 would otherwise index below the
    // table.
    for (char c : std::string_view("-._~%!$&'()*+,;=")) bytes[static_cast<unsigned char>(c)] = true;
    return bytes;
  }();
  auto nameByte = [](char c) { return nameBytes[static_cast<unsigned char>(c)]; };
  std::size_t at = 0;
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.find(']');
    // "[]" has its closing bracket at 1 and is refused. For "[::1]:8080" the bracket is at 4 and
    // the port check starts at 5.
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1))
      if (!nameByte(c) && c != ':') return false;
    at = close + 1;
  } else {
    while (at < host.size() && nameByte(host[at])) ++at;
  }
  if (at == host.size()) return true;
  // Only a port may follow, and it may be empty: "example.com:" passes, while an unbracketed "::1"
  // fails at its second colon.
  if (host[at] != ':') return false;
  for (char c : host.substr(at + 1))
    if (!IsNumeric(c)) return false;
  return true;
}

bool HasBareCROrNUL(std::string_view line) {
  // (The quick scan for any of CR, LF and NUL clears nearly every line at once.)
  return PxGlobalProtocols::HasLineBreakOrNul(line) &&
         line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos;
}

// The order of the tests guards the indexes: once a colon is found past position 0, both line[0]
// and line[colon - 1] exist. "Host : x" is refused for the blank before its colon.
bool IsRefusedHeaderLine(std::string_view line) {
  if (HasBareCROrNUL(line)) return true;
  const std::size_t colon = line.find(':');
  return colon == std::string_view::npos || colon == 0 || IsBlank(line[0]) ||
         IsBlank(line[colon - 1]);
}

}  // namespace PxHTTPFraming
}  // namespace Praxo
