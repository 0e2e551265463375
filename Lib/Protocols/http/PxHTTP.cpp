/*
 * Carries out the client side of HTTP calls: the verbs end in DoRequest, which loops over rounds
 * of preparing, connecting, sending and reading until a response is final. PrepareRequest resolves
 * the target against FURL, the URL state kept from round to round. ConnectToHost then picks direct
 * or proxy, builds a tunnel if one is needed and sends the request, and ReadStatusAndHeaders skips
 * interim answers. ProcessResponse reads or drops the body through ReadResult and returns a
 * decision, which FollowDecision turns into stopping or another round. A body has to be consumed
 * before its connection can serve another request, which is why refused and redirected answers are
 * drained too.
 */
#include "Protocols/http/PxHTTP.h"

#include <algorithm>
#include <cstring>

#include "Protocols/http/PxHTTPFraming.h"
#include "Protocols/support/PxGlobalProtocolsCharsets.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/support/PxResourceStringsProtocols.h"
#include "Protocols/tls/PxSSL.h"
#include "Protocols/zlib/PxZLib.h"
#include "core/PxExceptionCore.h"
#include "core/PxHeaderBlock.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "rtl/PxScopeGuard.h"
#include "rtl/PxSysUtils.h"
#include "system/PxGlobal.h"
#include "system/PxStack.h"
#include "system/PxStream.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

namespace {

using namespace PxResourceStringsProtocols;

// BuildAndSendRequest indexes this array with the numeric value of the protocol version, so its
// order has to follow that enumeration.
const char* const kVersionText[] = {"1.0", "1.1"};

/// Header lines travel as UTF-8 both ways (ASCII for every header a peer must parse).
IPxTextEncoding WireEncoding() {
  return PraxoTextEncoding_UTF8();
}

using PxHTTPHeaderInfo::HasToken;

/// How the response's body is delimited by its header block alone (the method and status that
/// leave a body out are the request loop's to weigh).
TPxHTTPFraming BodyFraming(const TPxHTTPResponse& response) {
  return PxHTTPFraming::MessageFraming(response.RawHeaders(), false);
}

// A request counts as a method when either its real method or its override names it. A POST whose
// override is PATCH therefore answers yes to both, and the checks on resending, protocol version
// and bodies weigh both names.
bool MethodIs(const TPxHTTPRequest& request, std::string_view method) {
  return TextIsSame(request.Method(), method) || TextIsSame(request.MethodOverride(), method);
}

/// Interim (1xx) responses one request may get before the call gives up on the server.
constexpr int MaxInterimResponses = 100;

/// What a response's header block (or a chunked body's trailer, maxLines 0) may take: at most
/// maxLines lines when above 0, PxHTTP::MaxHeaderBlockBytes bytes, lines of the handler's
/// length.
TPxHeaderBlockLimits ResponseHeaderLimits(int maxLines) {
  TPxHeaderBlockLimits limits;
  limits.MaxLines = maxLines > 0 ? maxLines : 0;
  limits.MaxBytes = PxHTTP::MaxHeaderBlockBytes;
  limits.MaxLineLength = 0;
  return limits;
}

/// The request target with blanks, controls and bytes past ASCII percent-encoded, none of
/// which may stand raw in a request line (RFC 3986 section 2, RFC 9112 section 3.2). A "%"
/// stays as it is, so a target already encoded is not encoded twice.
std::string EncodeRequestTarget(std::string_view target) {
  // Works byte by byte: "/a b" becomes "/a%20b", and a two-byte UTF-8 character becomes two
  // escapes. The bounds are exclusive, so the blank (0x20) and DEL (0x7F) are escaped as well.
  std::string out;
  out.reserve(target.size());
  for (char ch : target) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += '%';
      PxAppendHex(out, c);
    }
  }
  return out;
}

/// Passes what is written on to a target (none: drops it) and counts it.
class TCountingStream : public TStream {
 public:
  explicit TCountingStream(TStream* target) : FTarget(target) {}
  std::int64_t Count() const noexcept { return FCount; }
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // The count grows after the target has accepted the bytes, so if the target throws, the count
    // still tells what was passed on before. ReadResult uses it to report how much of a cut-short
    // body arrived.
    if (FTarget) FTarget->WriteBuffer(buffer, count);
    FCount += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    // Nothing but the question of the current position is answered: offset 0 from the current
    // position or from the end gives the bytes written so far. Real positioning would make the
    // count meaningless.
    if (offset != 0 || origin == TSeekOrigin::soBeginning)
      throw EStreamError("A counting stream cannot be positioned");
    return FCount;
  }

 private:
  TStream* FTarget;
  std::int64_t FCount = 0;
};

/// Passes what is written on to a target and keeps the first bytes of it (those an HTML or XML
/// charset scan looks at).
class TPrefixKeepingStream : public TStream {
 public:
  static constexpr std::int64_t Kept = 64 * 1024;
  explicit TPrefixKeepingStream(TStream& target) : FTarget(target) {}
  TMemoryStream& Prefix() noexcept { return FPrefix; }
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    FTarget.WriteBuffer(buffer, count);
    // With 65,000 bytes kept and 1,000 arriving, keep is 536 (65,536 less 65,000). Once the prefix
    // is full, keep is 0 and blocks merely pass through.
    const std::int64_t keep = std::min(count, Kept - FPrefix.Size());
    if (keep > 0) FPrefix.WriteBuffer(buffer, keep);
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    // Positioning moves the target alone. The prefix goes on appending, so it holds the first
    // bytes in the order they were written, not by their offset in the target.
    return FTarget.Seek(offset, origin);
  }

 private:
  TStream& FTarget;
  TMemoryStream FPrefix;
};

/// Sets a stream back to a position, dropping what was written after it.
void Rewind(TStream* stream, std::int64_t position) {
  // DoRequest passes the position the caller's stream had when the call began. Bytes the caller
  // stored before it survive, while those of a redirecting answer do not end up in front of the
  // final body.
  if (!stream) return;
  stream->SetPosition(position);
  try {
    stream->SetSize(position);
  } catch (const Exception&) {
    // A stream that cannot change its size keeps its bytes past the position; the next body
    // overwrites them from the position on.
  }
}

/// Percent-encoding of one form value (application/x-www-form-urlencoded).
std::string FormEncode(std::string_view text, const IPxTextEncoding& encoding) {
  // Encodes one character at a time instead of one byte at a time, because the byte encoding need
  // not be UTF-8 and has to be handed whole characters. Blanks become "+", and letters, digits and
  // four marks stay as they are.
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ') {
      out += '+';
      ++i;
      continue;
    }
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // One character (a UTF-8 sequence) through the byte encoding.
    std::size_t length = 1;
    // The lead byte gives the length of the UTF-8 sequence. For "é" (C3 A9) it is 2, and with a
    // UTF-8 byte encoding the output is "%C3%A9". The clamp that follows keeps a sequence cut off
    // at the end of the text from reaching past it.
    if (c >= 0xF0)
      length = 4;
    else if (c >= 0xE0)
      length = 3;
    else if (c >= 0xC0)
      length = 2;
    length = std::min(length, text.size() - i);
    std::string_view character = text.substr(i, length);
    i += length;
    TPxBytes bytes = encoding->GetBytes(character);
    // A "?" among the bytes is taken as the encoding's substitute for a character it cannot hold,
    // unless the character is itself a question mark. No bytes at all counts as failure too.
    bool representable =
        !bytes.empty() &&
        (character == "?" || std::find(bytes.begin(), bytes.end(), '?') == bytes.end());
    if (representable) {
      for (std::uint8_t b : bytes) {
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 15];
      }
    } else {
      std::size_t pos = 0;
      out += "&#" + std::to_string(static_cast<std::uint32_t>(DecodeUTF8(character, pos))) + ";";
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Request and response models

TPxHTTPRequest::TPxHTTPRequest(TPxCustomHTTP* http) : TPxRequestHeaderInfo(http), FHTTP(http) {}

TPxHTTPResponse::TPxHTTPResponse(TPxCustomHTTP* http)
    : TPxResponseHeaderInfo(http), FHTTP(http), FMetaHTTPEquiv(http) {}

// RetrieveHeaders calls this after the status line has been stored, so the response text, code and
// version must not be reset here. The META headers go as well, or those of the previous page would
// be mixed into this response.
void TPxHTTPResponse::Clear() {
  TPxResponseHeaderInfo::Clear();
  FMetaHTTPEquiv.Clear();
}

// In "HTTP/1.1 200 OK" the three characters from index 5 are the version. Anything other than
// "1.1" there, an empty or short line included, counts as 1.0; the clamp keeps substr from
// throwing on a short line. The code is set to -1 so that ResponseCode parses it from the new
// text.
void TPxHTTPResponse::SetResponseText(std::string_view value) {
  FResponseText = value;
  FResponseCode = -1;
  FResponseVersion = TextIsSame(value.substr(std::min<std::size_t>(5, value.size()), 3), "1.1")
                         ? TPxHTTPProtocolVersion::pv1_1
                         : TPxHTTPProtocolVersion::pv1_0;
}

// Parses on first use and keeps the result. From "HTTP/1.1 404.3 Not Found" the version word is
// dropped, "404.3" is taken and cut at the dot, giving 404. A code that is no number gives -1,
// which is also the mark for "not parsed yet"; ProcessResponse then treats the response as a
// protocol error.
int TPxHTTPResponse::ResponseCode() {
  if (FResponseCode == -1) {
    std::string rest = FResponseText;
    Fetch(rest);
    rest = Trim(rest);
    std::string word = Fetch(rest);
    FResponseCode = PraxoStrToInt(Fetch(word, "."), -1);
  }
  return FResponseCode;
}

// Works out afresh on each call whether the connection can serve another request, overwriting any
// value set before. A dead connection decides first, then a "close" the request itself sent, then
// ambiguous framing, and last the rules of the HTTP version. It can drop the connection as a side
// effect, so it is more than a getter.
bool TPxHTTPResponse::KeepAlive() {
  FHTTP->DropFailedConnection();
  FKeepAlive = FHTTP->Connected();
  if (!FKeepAlive) return false;

  TPxHTTPRequest& request = FHTTP->Request();
  const bool viaProxy = request.UseProxy() == TPxHTTPConnectionType::ctProxy ||
                        request.UseProxy() == TPxHTTPConnectionType::ctSSLProxy;
  if (HasToken(request.Connection(), "close") ||
      (viaProxy && HasToken(request.ProxyConnection(), "close")))
    return FKeepAlive = false;
  // A body framed both by chunks and by a length is ambiguous (a request-smuggling vector,
  // RFC 9112 section 6.3): it was read as chunked and the connection is not used again.
  if (BodyFraming(*this).LengthSetAside) return FKeepAlive = false;
  // An HTTP/1.0 answer keeps the connection only when it says so, whatever version was asked.
  const bool oneZero = FHTTP->ProtocolVersion() == TPxHTTPProtocolVersion::pv1_0 ||
                       FResponseVersion == TPxHTTPProtocolVersion::pv1_0;
  if (oneZero) {
    FKeepAlive = HasToken(Connection(), "keep-alive") &&
                 (!viaProxy || HasToken(ProxyConnection(), "keep-alive") ||
                  HasToken(Connection(), "keep-alive"));
  } else {
    // In HTTP/1.1 silence means the connection stays open, so only an explicit "close" ends it.
    // The proxy's own header has a say only when a proxy is in between.
    FKeepAlive =
        !HasToken(Connection(), "close") && !(viaProxy && HasToken(ProxyConnection(), "close"));
  }
  return FKeepAlive;
}

// Lets META elements of an HTML page act as response headers. The stream is scanned from its start
// and its position is put back afterwards. Values found replace raw headers of the same name, and
// ProcessHeaders then derives the typed properties again. The META charset is applied last so that
// it wins over the one ProcessHeaders derives.
void TPxHTTPResponse::ProcessMetaHTTPEquiv() {
  if (!FContentStream) return;
  const std::int64_t position = FContentStream->Position();
  FContentStream->SetPosition(0);
  FMetaHTTPEquiv.ProcessMetaHTTPEquiv(FContentStream);
  FContentStream->SetPosition(position);
  TPxHeaderList& meta = FMetaHTTPEquiv.RawHeaders();
  if (meta.Count() > 0) {
    for (int i = 0; i < meta.Count(); ++i) {
      std::string name = meta.Names(i);
      // A value with a line break or NUL could pass for further header lines once it is in the raw
      // list, so it is left out.
      if (!name.empty() && !PxGlobalProtocols::HasLineBreakOrNul(meta.GetValue(name)))
        RawHeaders().SetValue(name, meta.GetValue(name));
    }
    ProcessHeaders();
  }
  if (!FMetaHTTPEquiv.CharSet().empty()) SetCharSet(FMetaHTTPEquiv.CharSet());
}

// ---------------------------------------------------------------------------------------------
// TPxHTTPProtocol

TPxHTTPProtocol::TPxHTTPProtocol(TPxCustomHTTP* http)
    : FHTTP(http), FRequest(http), FResponse(http) {}

void TPxHTTPProtocol::BuildAndSendRequest(const TPxURI* uri) {
  // The request line may not carry a line break (a target taken from a redirect or from the
  // application); other bytes a request line cannot hold raw are percent-encoded.
  if (PxGlobalProtocols::HasLineBreakOrNul(FRequest.Method()) ||
      PxGlobalProtocols::HasLineBreakOrNul(FRequest.URL()) ||
      FRequest.Method().find(' ') != std::string::npos)
    throw EPxHTTPHeaderValueError(
        PraxoFormat("Header %s holds a line break or a NUL character", {"request line"}));
  FRequest.SetURL(EncodeRequestTarget(FRequest.URL()));
  // Schemes such as Digest hash the method and the target, so the authentication has to see the
  // target exactly as it will be sent. This comes after the percent-encoding and before SetHeaders
  // for that reason.
  if (TPxAuthentication* auth = FRequest.Authentication())
    auth->SetRequest(FRequest.Method(), FRequest.URL());
  FRequest.SetHeaders();
  // Proxy credentials are for the proxy alone: a CONNECT, or a request the proxy forwards; never
  // a direct request or one inside a tunnel, which the origin server reads.
  if (TextIsSame(FRequest.Method(), "CONNECT") ||
      (FRequest.UseProxy() == TPxHTTPConnectionType::ctProxy && FHTTP->FTunnelDestination.empty()))
    FHTTP->ProxyParams().SetHeaders(FRequest.RawHeaders());
  // The CONNECT request passes no URI, which keeps the destination's cookies away from the proxy.
  // For other requests the cookies are added after SetHeaders has filled the raw headers.
  if (uri) FHTTP->SetCookies(*uri, FRequest);

  TPxIOHandler* io = FHTTP->IOHandler();
  // The request line and headers are gathered so that they leave together, and a failure midway
  // cancels them instead of sending half a block. If the caller already buffers, the buffer is
  // left for the caller to close or cancel.
  const bool opened = !io->WriteBufferingActive();
  if (opened) io->WriteBufferOpen();
  try {
    io->WriteLn(FRequest.Method() + " " + FRequest.URL() + " HTTP/" +
                    kVersionText[static_cast<int>(FHTTP->ProtocolVersion())],
                WireEncoding());
    // Empty entries are skipped below because an empty line ends the header block; one in the
    // middle would turn the remaining headers into body bytes.
    const TPxHeaderList& headers = FRequest.RawHeaders();
    // The list never folds, so each line is one whole "name: value" header.
    for (int i = 0; i < headers.Count(); ++i)
      if (!headers[i].empty()) io->WriteLn(headers[i], WireEncoding());
    io->WriteLn({}, WireEncoding());
  } catch (...) {
    if (opened) io->WriteBufferCancel();
    throw;
  }
  if (opened) io->WriteBufferClose();
}

// Expects the status line to have been read and stored already. The limits guard against endless
// header blocks, and LinesRead tells which message fits when the reader gives up.
void TPxHTTPProtocol::RetrieveHeaders(int maxHeaderLines) {
  FResponse.Clear();
  TPxHeaderBlockReader reader(ResponseHeaderLimits(maxHeaderLines));
  try {
    TPxIOHandler* io = FHTTP->IOHandler();
    if (!io) throw EPxNotConnected(LoadResString(PxResourceStringsCore::RSNotConnected));
    if (reader.Read(*io, FResponse.RawHeaders(), {}, WireEncoding()) != TPxHeaderBlockResult::hbRead) {
      // A line past the limit may be one that frames the body (Transfer-Encoding,
      // Content-Length): without it the body cannot be read, so the response is refused.
      if (maxHeaderLines > 0 && reader.LinesRead() > maxHeaderLines)
        throw EPxException(
            PraxoFormat(LoadResString(RSHTTPTooManyHeaderLines), {maxHeaderLines}));
      throw EPxException(PraxoFormat(LoadResString(RSHTTPHeaderBlockTooLarge),
                                     {int(PxHTTP::MaxHeaderBlockBytes)}));
    }
  } catch (const EPxConnClosedGracefully&) {
    // A graceful close amid the headers does not fail the call: the headers stored by then are
    // processed as the block. Other failures also close the connection, since its read position is
    // unknown, but are passed on.
    FHTTP->Disconnect(false);
  } catch (...) {
    FHTTP->Disconnect(false);
    throw;
  }
  FResponse.ProcessHeaders();
}

// Drains the body so that the next response on this connection starts where it should. With no
// content stream set, ReadResult neither inflates nor scans what it reads. The caller's stream is
// put back even when the read throws.
void TPxHTTPProtocol::DiscardBody() {
  if (!FHTTP->Connected()) return;
  TStream* saved = FResponse.ContentStream();
  FResponse.SetContentStream(nullptr);
  TPxScopeGuard restore([&] { FResponse.SetContentStream(saved); });
  FHTTP->ReadResult(FRequest, FResponse);
}

// Takes one of three ways. A status that is not ignored has its body read into memory and raised
// as an exception carrying it. An ignored status has its body dropped, or written to the caller's
// stream when hoWantProtocolErrorContent is set. In each case the body is consumed, so the
// connection may still be reused.
void TPxHTTPProtocol::ProtocolError(const std::vector<std::int16_t>& ignoreReplies) {
  const TPxHTTPOptions options = FHTTP->HTTPOptions();
  const int code = FResponse.ResponseCode();
  bool raise = true, discard = true;
  if (options.Contains(TPxHTTPOption::hoNoProtocolErrorException) ||
      std::find(ignoreReplies.begin(), ignoreReplies.end(), code) != ignoreReplies.end()) {
    raise = false;
    discard = !options.Contains(TPxHTTPOption::hoWantProtocolErrorContent);
  }
  TStream* saved = FResponse.ContentStream();
  TMemoryStream body;
  if (raise)
    FResponse.SetContentStream(&body);
  else if (discard)
    FResponse.SetContentStream(nullptr);
  {
    // The guard sits in a block of its own so that the response stops pointing at the local memory
    // stream before the exception below is built and that stream is destroyed.
    TPxScopeGuard restore([&] { FResponse.SetContentStream(saved); });
    try {
      FHTTP->ReadResult(FRequest, FResponse);
    } catch (const EPxConnClosedGracefully&) {
      // A server that closes before its error body is complete does not hide the error: the
      // protocol exception is still raised, with the part that arrived.
      FHTTP->Disconnect(false);
    } catch (...) {
      FHTTP->Disconnect(false);
      throw;
    }
  }
  if (raise) {
    body.SetPosition(0);
    throw EPxHTTPProtocolException(
        code, FResponse.ResponseText(),
        PxGlobalProtocols::ReadStringAsCharset(body, FResponse.CharSet()));
  }
}

// Looks at the final status and decides what DoRequest or the tunnel loop does next: stop, go to a
// new URL, or repeat with credentials. Whenever it asks for another round the body has been
// drained first, so that the round can use the same connection.
TPxHTTPWhatsNext TPxHTTPProtocol::ProcessResponse(const std::vector<std::int16_t>& ignoreReplies) {
  if (FHTTP->OnHeadersAvailable) {
    bool go = true;
    FHTTP->OnHeadersAvailable(FHTTP, FResponse.RawHeaders(), go);
    if (!go) {
      // KeepAlive() works its flag out anew, so it is the "close" in the Connection value that
      // makes the end of the call disconnect. It has to, because the body of this response stays
      // unread.
      FResponse.SetKeepAlive(false);
      FResponse.SetConnection("close");
      return TPxHTTPWhatsNext::wnJustExit;
    }
  }
  const int code = FResponse.ResponseCode();
  // Integer division gives the class, so 404 gives 4. An unparsed code of -1 gives 0 and ends at
  // the protocol error at the bottom.
  const int kind = code / 100;

  // 304 answers a conditional request and leads nowhere, so it is not treated as a redirect. A 3xx
  // without a Location cannot be followed and is handled as a protocol error.
  if (kind == 3 && code != 304) {
    if (FResponse.Location().empty()) {
      ProtocolError(ignoreReplies);
      return TPxHTTPWhatsNext::wnJustExit;
    }
    // Counted before the event, which therefore sees 1 for the first redirect. Following needs the
    // count to be below RedirectMaximum: with a maximum of 15, the 14th redirect is followed and
    // the 15th is handed back to the caller.
    ++FHTTP->FRedirectCount;
    std::string location = FResponse.Location();
    std::string method = FRequest.Method();
    const bool handled = FHTTP->DoOnRedirect(location, method, FHTTP->FRedirectCount);
    if (!handled) {
      ProtocolError(ignoreReplies);
      return TPxHTTPWhatsNext::wnJustExit;
    }
    // Only http and https locations are followed: another scheme would send the request (and
    // its credentials and body) somewhere this client does not speak to.
    const std::string scheme = TPxURI(location).Protocol();
    // An empty scheme is a relative location, which PrepareRequest resolves against the current
    // URL in the next round.
    const bool followable =
        scheme.empty() || TextIsSame(scheme, "http") || TextIsSame(scheme, "https");
    if (FHTTP->HandleRedirects() && FHTTP->FRedirectCount < FHTTP->RedirectMaximum() &&
        followable) {
      FRequest.SetURL(location);
      // 303 asks for the result to be fetched with GET, so the body source is dropped along with
      // the method. A 302 does the same only when the option says so. Other redirects repeat the
      // request with its body, under the method the redirect event may have changed.
      if (code == 303 ||
          (code == 302 && FHTTP->HTTPOptions().Contains(TPxHTTPOption::hoTreat302Like303))) {
        FRequest.SetSource(nullptr);
        FRequest.SetMethod("GET");
      } else {
        FRequest.SetMethod(method);
      }
      // A leftover override would make MethodIs match the old method, for instance treating the
      // new GET as a PATCH.
      FRequest.SetMethodOverride({});
      DiscardBody();
      return TPxHTTPWhatsNext::wnGoToURL;
    }
    // The redirect is left to the caller, who finds the location as the event left it; the body is
    // dropped.
    FResponse.SetLocation(location);
    DiscardBody();
    return TPxHTTPWhatsNext::wnJustExit;
  }

  if (kind == 2) {
    if (MethodIs(FRequest, "HEAD") || code == 204)
      DiscardBody();
    else
      FHTTP->ReadResult(FRequest, FResponse);
    return TPxHTTPWhatsNext::wnJustExit;
  }

  if (code == 101) {
    // No body is read: after a 101 the bytes on the connection belong to the protocol switched to.
    FResponse.SetKeepAlive(true);
    return TPxHTTPWhatsNext::wnJustExit;
  }

  if (code == 401 || code == 407) {
    const bool proxy = code == 407;
    // The handlers below raise these counters themselves, so the limit is tested first and
    // short-circuits the call. Credentials that are refused again and again thus end in a protocol
    // error instead of a loop.
    const int retries = proxy ? FHTTP->FAuthProxyRetries : FHTTP->FAuthRetries;
    if (retries < FHTTP->MaxAuthRetries() &&
        (proxy ? FHTTP->DoOnProxyAuthorization(FRequest, FResponse)
               : FHTTP->DoOnAuthorization(FRequest, FResponse))) {
      // With hoInProcessAuth the challenge body is dropped and the request repeated within this
      // call. Without it the challenge is returned with its body, and the prepared credentials
      // stay in place for the application's next call.
      if (FHTTP->HTTPOptions().Contains(TPxHTTPOption::hoInProcessAuth)) {
        DiscardBody();
        return TPxHTTPWhatsNext::wnAuthRequest;
      }
      FHTTP->ReadResult(FRequest, FResponse);
      return TPxHTTPWhatsNext::wnJustExit;
    }
    TPxAuthentication* auth =
        proxy ? FHTTP->ProxyParams().Authentication() : FRequest.Authentication();
    if (auth) auth->Reset();
    ProtocolError(ignoreReplies);
    return TPxHTTPWhatsNext::wnJustExit;
  }

  ProtocolError(ignoreReplies);
  return TPxHTTPWhatsNext::wnJustExit;
}

// ---------------------------------------------------------------------------------------------
// TPxCustomHTTP: life and settings

TPxCustomHTTP::TPxCustomHTTP() : FProtocol(std::make_unique<TPxHTTPProtocol>(this)) {}

// Setting each pointer to null withdraws the free notification, so those components do not later
// notify a destroyed client. It also deletes a cookie manager the client made for itself.
TPxCustomHTTP::~TPxCustomHTTP() {
  SetCookieManager(nullptr);
  SetCompressor(nullptr);
  SetAuthenticationManager(nullptr);
}

std::unique_ptr<TPxHTTPProtocol> TPxCustomHTTP::CreateProtocol() {
  return std::make_unique<TPxHTTPProtocol>(this);
}

// The flag records ownership: a manager ProcessCookies created is deleted when replaced, while one
// the application assigned is merely let go. Since the flag is cleared here, ProcessCookies has to
// set it after this call, not before.
void TPxCustomHTTP::SetCookieManager(TPxCookieManager* value) {
  if (value == FCookieManager) return;
  if (FCookieManager) {
    if (FImplicitCookieManager)
      delete FCookieManager;
    else
      FCookieManager->RemoveFreeNotification(this);
  }
  FCookieManager = value;
  FImplicitCookieManager = false;
  if (value) value->FreeNotification(this);
}

// The compressor is borrowed, as is the authentication manager, and is not deleted here. The free
// notification lets Notification clear the pointer if the component dies first.
void TPxCustomHTTP::SetCompressor(TPxZLibCompressorBase* value) {
  if (value == FCompressor) return;
  if (FCompressor) FCompressor->RemoveFreeNotification(this);
  FCompressor = value;
  if (value) value->FreeNotification(this);
}

void TPxCustomHTTP::SetAuthenticationManager(TPxAuthenticationManager* value) {
  if (value == FAuthenticationManager) return;
  if (FAuthenticationManager) FAuthenticationManager->RemoveFreeNotification(this);
  FAuthenticationManager = value;
  if (value) value->FreeNotification(this);
}

void TPxCustomHTTP::Notification(TPxBaseComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove) {
    if (component == FCookieManager) {
      FCookieManager = nullptr;
      FImplicitCookieManager = false;
    }
    if (component == FAuthenticationManager) FAuthenticationManager = nullptr;
    if (component == FCompressor) FCompressor = nullptr;
  }
  TPxTCPClientCustom::Notification(component, operation);
}

void TPxCustomHTTP::DoOnDisconnected() {
  TPxTCPClientCustom::DoOnDisconnected();
  // The tunnel ends with its connection. A stale destination here would make the next request look
  // tunnelled and leave out the proxy credentials.
  FTunnelDestination.clear();
  TPxHTTPRequest& request = Request();
  // An authentication that has gone through all its steps is finished with this connection. It is
  // handed to the manager first and then removed from the request, since removing it may destroy
  // it. The proxy's authentication is kept but reset.
  if (TPxAuthentication* auth = request.Authentication();
      auth && auth->CurrentStep() == auth->Steps()) {
    if (FAuthenticationManager) FAuthenticationManager->AddAuthentication(*auth, FURL);
    request.SetAuthentication(nullptr);
  }
  if (TPxAuthentication* auth = FProxyParams.Authentication();
      auth && auth->CurrentStep() == auth->Steps())
    auth->Reset();
}

// ---------------------------------------------------------------------------------------------
// Verbs

std::string TPxCustomHTTP::AsString(const std::function<void(TStream*)>& call) {
  // The charset is read after the call because the call settles it: first from the headers, then
  // possibly from a META element or an XML declaration in the body.
  TMemoryStream stream;
  call(&stream);
  stream.SetPosition(0);
  return PxGlobalProtocols::ReadStringAsCharset(stream, Response().CharSet());
}

void TPxCustomHTTP::Get(std::string_view url, TStream* responseContent) {
  DoRequest("GET", url, nullptr, responseContent, {});
}

void TPxCustomHTTP::Get(std::string_view url, TStream* responseContent,
                        const std::vector<std::int16_t>& ignoreReplies) {
  DoRequest("GET", url, nullptr, responseContent, ignoreReplies);
}

std::string TPxCustomHTTP::Get(std::string_view url) {
  // The vector type is spelled out because a bare {} could also stand for a null stream pointer
  // and pick another overload.
  return Get(url, std::vector<std::int16_t>{});
}

std::string TPxCustomHTTP::Get(std::string_view url,
                               const std::vector<std::int16_t>& ignoreReplies) {
  return AsString([&](TStream* s) { Get(url, s, ignoreReplies); });
}

void TPxCustomHTTP::Head(std::string_view url) {
  DoRequest("HEAD", url, nullptr, nullptr, {});
}

void TPxCustomHTTP::Post(std::string_view url, TStream* source, TStream* responseContent) {
  // POST goes out as HTTP/1.0 on a fresh connection unless told to keep the version.
  const TPxHTTPProtocolVersion saved = FProtocolVersion;
  // The version is put back on every way out, exceptions included, so one POST does not turn later
  // calls into HTTP/1.0. Redirects followed within the call still use the lowered version.
  TPxScopeGuard restore([&] { FProtocolVersion = saved; });
  if (!FHTTPOptions.Contains(TPxHTTPOption::hoKeepOrigProtocol)) {
    if (Connected()) Disconnect();
    FProtocolVersion = TPxHTTPProtocolVersion::pv1_0;
  }
  DoRequest("POST", url, source, responseContent, {});
}

std::string TPxCustomHTTP::Post(std::string_view url, TStream* source) {
  return AsString([&](TStream* s) { Post(url, source, s); });
}

std::string TPxCustomHTTP::Post(std::string_view url, const std::string& fileName) {
  return AsString([&](TStream* s) { Post(url, fileName, s); });
}

void TPxCustomHTTP::Post(std::string_view url, const std::string& fileName,
                         TStream* responseContent) {
  TPxReadFileExclusiveStream file(fileName);
  Post(url, &file, responseContent);
}

void TPxCustomHTTP::Post(std::string_view url, const TStrings* source, TStream* responseContent,
                         IPxTextEncoding byteEncoding) {
  // An unset type, or an HTML type, gives way to the form type. Another type the application chose
  // is kept, even though the body is still built as name=value pairs.
  const std::string& type = Request().ContentType();
  if (type.empty() || PxGlobalProtocols::IsHeaderMediaTypes(
                          type, {"text/html", "text/html-sandboxed", "application/xhtml+xml"}))
    Request().SetContentType("application/x-www-form-urlencoded");
  // A null list posts no body; PrepareRequest then announces a length of 0, since the method is
  // POST.
  if (!source) {
    Post(url, static_cast<TStream*>(nullptr), responseContent);
    return;
  }
  TMemoryStream body;
  WriteStringToStream(body, SetRequestParams(source, std::move(byteEncoding)));
  // Writing left the position at the end, so the stream is put back to its start before it is
  // handed on as the source.
  body.SetPosition(0);
  Post(url, &body, responseContent);
}

std::string TPxCustomHTTP::Post(std::string_view url, const TStrings* source,
                                IPxTextEncoding byteEncoding) {
  return AsString([&](TStream* s) { Post(url, source, s, byteEncoding); });
}

void TPxCustomHTTP::Post(std::string_view url, TPxMultiPartFormDataStream* source,
                         TStream* responseContent) {
  PX_ASSERT(source != nullptr);
  // The receiver splits the form at the boundary named in the content type, so the type has to
  // come from this very stream.
  Request().SetContentType(source->RequestContentType());
  Post(url, static_cast<TStream*>(source), responseContent);
}

std::string TPxCustomHTTP::Post(std::string_view url, TPxMultiPartFormDataStream* source) {
  return AsString([&](TStream* s) { Post(url, source, s); });
}

void TPxCustomHTTP::Put(std::string_view url, TStream* source, TStream* responseContent) {
  DoRequest("PUT", url, source, responseContent, {});
}
std::string TPxCustomHTTP::Put(std::string_view url, TStream* source) {
  return AsString([&](TStream* s) { Put(url, source, s); });
}
void TPxCustomHTTP::Delete(std::string_view url, TStream* responseContent) {
  DoRequest("DELETE", url, nullptr, responseContent, {});
}
std::string TPxCustomHTTP::Delete(std::string_view url) {
  return AsString([&](TStream* s) { Delete(url, s); });
}
void TPxCustomHTTP::Options(std::string_view url, TStream* responseContent) {
  DoRequest("OPTIONS", url, nullptr, responseContent, {});
}
std::string TPxCustomHTTP::Options(std::string_view url) {
  return AsString([&](TStream* s) { Options(url, s); });
}
void TPxCustomHTTP::Trace(std::string_view url, TStream* responseContent) {
  DoRequest("TRACE", url, nullptr, responseContent, {});
}
std::string TPxCustomHTTP::Trace(std::string_view url) {
  return AsString([&](TStream* s) { Trace(url, s); });
}
void TPxCustomHTTP::Patch(std::string_view url, TStream* source, TStream* responseContent) {
  DoRequest("PATCH", url, source, responseContent, {});
}
std::string TPxCustomHTTP::Patch(std::string_view url, TStream* source) {
  return AsString([&](TStream* s) { Patch(url, source, s); });
}

// Builds the form body from name=value lines. With hoForceEncodeParams and UTF-8, the lines "q=x
// y" and "r=é" give "q=x+y&r=%C3%A9". Without the option the lines go out as they stand, already
// encoded or not. A null list gives an empty text.
std::string TPxCustomHTTP::SetRequestParams(const TStrings* source, IPxTextEncoding byteEncoding) {
  if (!source) return {};
  if (!byteEncoding) byteEncoding = PraxoTextEncoding_UTF8();
  TStringList lines;
  for (int i = 0; i < source->Count(); ++i) {
    const std::string& line = (*source)[i];
    if (!FHTTPOptions.Contains(TPxHTTPOption::hoForceEncodeParams)) {
      lines.Add(line);
      continue;
    }
    // Splits at the first "=" alone, so "a=b=c" has the name "a" and the value "b=c", and comes
    // out as "a=b%3Dc".
    std::size_t eq = line.find('=');
    if (eq != std::string::npos)
      lines.Add(FormEncode(std::string_view(line).substr(0, eq), byteEncoding) + "=" +
                FormEncode(std::string_view(line).substr(eq + 1), byteEncoding));
    else
      lines.Add(FormEncode(line, byteEncoding));
  }
  // Trim takes off the line end after the last entry, which would otherwise become a trailing "&".
  // The line ends left are those between entries. With encoding on, a line break inside a value is
  // already "%0D%0A" and is not mistaken for one.
  std::string text = Trim(lines.Text());
  if (lines.Count() < 2) return text;
  return StringsReplace(text, {"\r\n"}, {"&"});
}

// ---------------------------------------------------------------------------------------------
// The request loop

std::string TPxCustomHTTP::InternalReadLn() {
  // A time-out is raised as an exception because ReadLn returning an empty line would mislead the
  // callers: ReadChunked, for one, takes an empty line as the proper end of a chunk.
  TPxIOHandler* io = IOHandler();
  if (!io) throw EPxNotConnected(LoadResString(PxResourceStringsCore::RSNotConnected));
  std::string line = io->ReadLn(LF, PxTimeoutDefault, -1, WireEncoding());
  if (io->ReadLnTimedOut())
    throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
  return line;
}

// Reads responses until one is final. 1xx answers are passed over, apart from 101, after which no
// further HTTP response follows. With the limit of 100, a hundred interim answers may come before
// the final one, and a 101st ends the call.
void TPxCustomHTTP::ReadStatusAndHeaders(TPxHTTPProtocol& protocol, bool& answered) {
  for (int interim = 0;; ++interim) {
    // A server that answers with interim responses without end never gets to the final one.
    if (interim > MaxInterimResponses) {
      Disconnect(false);
      throw EPxException(
          PraxoFormat(LoadResString(RSHTTPTooManyInterimResponses), {MaxInterimResponses}));
    }
    protocol.Response().SetResponseText(InternalReadLn());
    // Set as soon as a status line is in, before its headers. From then on the server is known to
    // have acted on the request, so DoRequest does not send it again.
    answered = true;
    protocol.RetrieveHeaders(FMaxHeaderLines);
    ProcessCookies(protocol.Request(), protocol.Response());
    const int code = protocol.Response().ResponseCode();
    if (code / 100 != 1 || code == 101) break;
  }
}

// Turns a decision into true for done and false for one more round. The retry counters restart
// when the target changes, as a new place may pose challenges of its own. They are kept when the
// same request is repeated with credentials, or MaxAuthRetries would never be reached.
bool TPxCustomHTTP::FollowDecision(TPxHTTPWhatsNext next, TPxHTTPRequest& request,
                                   TPxHTTPResponse& response, const std::string& againURL,
                                   TStream* responseContent, std::int64_t position) {
  switch (next) {
    case TPxHTTPWhatsNext::wnAuthRequest:
      // PrepareRequest or ConnectToHost has rewritten the URL since the round began, so a full one
      // is set again before the next round resolves it.
      request.SetURL(againURL);
      return false;
    case TPxHTTPWhatsNext::wnReadAndGo:
      ReadResult(request, response);
      Rewind(responseContent, position);
      FAuthRetries = FAuthProxyRetries = 0;
      return false;
    case TPxHTTPWhatsNext::wnGoToURL:
      Rewind(responseContent, position);
      FAuthRetries = FAuthProxyRetries = 0;
      return false;
    case TPxHTTPWhatsNext::wnJustExit:
      return true;
    case TPxHTTPWhatsNext::wnDontKnow:
      break;
  }
  throw EPxException(LoadResString(RSHTTPNotAcceptable));
}

// One pass of the loop is one exchange: resolve, connect, send, read, decide. Redirects and
// challenges lead to further passes, and a request lost on a kept connection gets one resend. The
// caller's stream position is noted first so that a discarded answer can be rewound.
void TPxCustomHTTP::DoRequest(std::string_view method, std::string_view url, TStream* source,
                              TStream* responseContent,
                              const std::vector<std::int16_t>& ignoreReplies) {
  FRedirectCount = FAuthRetries = FAuthProxyRetries = 0;
  const std::int64_t position = responseContent ? responseContent->Position() : 0;
  TPxHTTPRequest& request = Request();
  TPxHTTPResponse& response = Response();
  request.SetURL(std::string(url));
  request.SetMethod(std::string(method));
  request.SetSource(source);
  response.SetContentStream(responseContent);

  // Runs once at the end, on success and on failure alike. The connection is left open untouched
  // when an option leaves a multipart or chunked body unread, because the application is then to
  // read it from the connection. Otherwise KeepAlive decides.
  auto finish = [&] {
    const bool leaveOpen =
        (FHTTPOptions.Contains(TPxHTTPOption::hoNoReadMultipartMIME) &&
         PxGlobalProtocols::IsHeaderMediaType(response.ContentType(), "multipart")) ||
        (FHTTPOptions.Contains(TPxHTTPOption::hoNoReadChunked) &&
         BodyFraming(response).Framing == TPxHTTPBodyFraming::bfChunked);
    if (!leaveOpen && !response.KeepAlive()) Disconnect();
  };
  bool retried = false;
  // Credentials belong to the origin of the call's URL: a redirect elsewhere goes without them
  // and they come back for the same origin and when the call ends.
  std::string callOrigin;
  struct TCredentials {
    bool stashed = false;
    std::string username, password;
    bool basic = false;
    std::unique_ptr<TPxAuthentication> authentication;
  } credentials;
  auto restoreCredentials = [&] {
    if (!credentials.stashed) return;
    request.SetUsername(credentials.username);
    request.SetPassword(credentials.password);
    request.SetBasicAuthentication(credentials.basic);
    request.SetAuthentication(std::move(credentials.authentication));
    credentials.stashed = false;
  };
  TPxScopeGuard restoreAtEnd(restoreCredentials);
  try {
    for (bool done = false; !done;) {
      // PrepareRequest shortens the request's URL to a path, so the URL as passed in is kept for a
      // resend.
      const std::string passURL = request.URL();
      PrepareRequest(request);
      // Scheme and host are lowered so that a redirect differing only in letter case stays within
      // the origin. The port is part of it: the same host over http on port 80 and https on port
      // 443 counts as two origins.
      const std::string origin =
          PraxoLowerCase(FURL.Protocol() + "://" + FURL.Host()) + ":" + FURL.Port();
      if (callOrigin.empty()) callOrigin = origin;
      if (origin != callOrigin && !credentials.stashed) {
        credentials.stashed = true;
        credentials.username = request.Username();
        credentials.password = request.Password();
        credentials.basic = request.BasicAuthentication();
        credentials.authentication = request.ReleaseAuthentication();
        request.SetUsername({});
        request.SetPassword({});
        request.SetBasicAuthentication(false);
        // PrepareRequest has just copied the user name and password into FURL, so they have to be
        // cleared there too, not just in the request.
        FURL.SetUsername({});
        FURL.SetPassword({});
      } else if (origin == callOrigin && credentials.stashed) {
        restoreCredentials();
        FURL.SetUsername(request.Username());
        FURL.SetPassword(request.Password());
      }
      if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler()))
        tls->SetURIToCheck(FURL.GetFullURI());
      bool answered = false;
      try {
        ConnectToHost(request, response);
        ReadStatusAndHeaders(*FProtocol, answered);
      } catch (const std::exception& e) {
        // A kept connection the server closed just before this request went out fails before
        // any answer arrives; an idempotent request is sent once more on a new connection
        // (RFC 9112 section 9.3.1).
        const bool idempotent = !MethodIs(request, "POST") && !MethodIs(request, "PATCH") &&
                                !MethodIs(request, "CONNECT");
        if (!FReusedConnection || retried || !idempotent || !PxEndsConnection(e) || answered) throw;
        // Allows one resend per exchange: the mark is cleared once an answer has arrived, so each
        // redirect target gets its own second try, while a server that fails twice in a row ends
        // the call.
        retried = true;
        Disconnect(false);
        request.SetURL(passURL);
        continue;
      }
      retried = false;
      done = FollowDecision(FProtocol->ProcessResponse(ignoreReplies), request, response,
                            std::string(url), responseContent, position);
    }
  } catch (...) {
    try {
      finish();
    } catch (const Exception&) {
      // The call's own failure is the one to report.
    }
    throw;
  }
  finish();
}

// Merges the request's URL into FURL and then reduces the request's URL to what goes on the
// request line. Parts the new URL leaves out are taken from FURL, which is how a relative redirect
// finds its host. It also sets the body length and the Host header, and needs no connection yet.
void TPxCustomHTTP::PrepareRequest(TPxHTTPRequest& request) {
  TPxURI uri(request.URL());
  // A URL naming another scheme without a port is not sent over HTTP to the previous URL's
  // port; the client's URL stays as it was.
  if (!uri.Protocol().empty() && uri.Port().empty() && !TextIsSame(uri.Protocol(), "http") &&
      !TextIsSame(uri.Protocol(), "https"))
    throw EPxUnknownProtocol(LoadResString(RSHTTPUnknownProtocol));
  if (!uri.Username().empty()) {
    request.SetUsername(uri.Username());
    request.SetPassword(uri.Password());
  }
  FURL.SetUsername(request.Username());
  FURL.SetPassword(request.Password());
  FURL.SetPath(PxGlobalProtocols::ProcessPath(FURL.Path(), uri.Path(), "/"));
  FURL.SetDocument(uri.Document());
  FURL.SetParams(uri.Params());
  if (!uri.Host().empty()) FURL.SetHost(uri.Host());
  if (!uri.Protocol().empty())
    FURL.SetProtocol(uri.Protocol());
  else if (!TextIsSame(FURL.Protocol(), "https"))
    FURL.SetProtocol("http");

  // The port follows the scheme named in the new URL, not the one left in FURL. After a call to
  // port 8443, a relative "next" stays on 8443, whereas an absolute http URL without a port goes
  // to 80. With no port from either side there is nothing to connect to, and the call fails.
  if (!uri.Port().empty())
    FURL.SetPort(uri.Port());
  else if (TextIsSame(uri.Protocol(), "http"))
    FURL.SetPort("80");
  else if (TextIsSame(uri.Protocol(), "https"))
    FURL.SetPort("443");
  else if (FURL.Port().empty())
    throw EPxUnknownProtocol(LoadResString(RSHTTPUnknownProtocol));

  // "*" asks about the server as a whole and goes on the request line as it is, without a path in
  // front.
  if (MethodIs(request, "OPTIONS") && uri.Document() == "*")
    request.SetURL("*");
  else
    request.SetURL(FURL.GetPathAndParams());

  request.SetIPVersion(uri.IPVersion());
  FURL.SetIPVersion(uri.IPVersion());

  // These methods are refused before any connection is made. Overrides are checked too, so a POST
  // overridden as PATCH also needs HTTP/1.1.
  if (FProtocolVersion != TPxHTTPProtocolVersion::pv1_1)
    for (const char* m : {"TRACE", "PUT", "OPTIONS", "DELETE", "PATCH"})
      if (MethodIs(request, m)) throw EPxException(LoadResString(RSHTTPMethodRequiresVersion));

  // The announced length is the whole size of the source. POST and PUT without a source announce
  // 0, so that the server does not wait for a body; other methods get -1, meaning no length.
  if (request.Source())
    request.SetContentLength(request.Source()->Size());
  else if (TextIsSame(request.Method(), "POST") || TextIsSame(request.Method(), "PUT"))
    request.SetContentLength(0);
  else
    request.SetContentLength(-1);

  // Builds the Host header. An IPv6 literal gets brackets so that its colons are not read as a
  // port; a host name that merely resolves to IPv6 does not parse as an address and stays bare.
  // The port is added when it is not the scheme's default: http on 8080 gives "host:8080", https
  // on 443 just "host".
  std::string host = FURL.Host();
  if (FURL.IPVersion() == TPxIPVersion::Id_IPv6 &&
      !TPxStack::MakeCanonicalIPv6Address(host).empty())
    host = "[" + host + "]";
  const bool defaultPort = (TextIsSame(FURL.Protocol(), "http") && FURL.Port() == "80") ||
                           (TextIsSame(FURL.Protocol(), "https") && FURL.Port() == "443");
  if (!defaultPort) host += ":" + FURL.Port();
  request.SetHost(host);
}

// ---------------------------------------------------------------------------------------------
// Connection set-up

TPxHTTPConnectionType TPxCustomHTTP::SetHostAndPort() {
  std::string host;
  std::uint16_t port = 0;
  TPxHTTPConnectionType type;
  const bool https = TextIsSame(FURL.Protocol(), "https");
  if (FProxyParams.ProxyServer().empty()) {
    if (Connected() && IPVersion() != FURL.IPVersion()) Disconnect();
    host = FURL.Host();
    port = static_cast<std::uint16_t>(PraxoStrToInt(FURL.Port(), 80));
    type = https ? TPxHTTPConnectionType::ctSSL : TPxHTTPConnectionType::ctNormal;
  } else {
    host = FProxyParams.ProxyServer();
    port = static_cast<std::uint16_t>(FProxyParams.ProxyPort());
    type = https ? TPxHTTPConnectionType::ctSSLProxy : TPxHTTPConnectionType::ctProxy;
  }
  // A kept connection is usable only if it leads to the same peer. Behind a proxy that peer is the
  // proxy, so plain requests to different hosts can share it; ConnectToHost checks tunnels
  // separately.
  if (Connected() && (!TextIsSame(Host(), host) || Port() != port)) Disconnect();
  SetHost(host);
  SetPort(port);
  return type;
}

void TPxCustomHTTP::ConnectToHost(TPxHTTPRequest& request, TPxHTTPResponse& response) {
  // Bytes left over from an earlier exchange would otherwise be read as the start of this
  // response.
  if (IOHandler()) IOHandler()->InputBuffer().Clear();
  // An IPv6 literal goes in brackets ("[::1]:443", RFC 9112 section 3.2.3).
  const bool ipv6 = FURL.Host().find(':') != std::string::npos;
  const std::string destination =
      (ipv6 ? "[" + FURL.Host() + "]" : FURL.Host()) + ":" + FURL.Port();
  // Read before the new type is set. A connection opened for one kind of route, such as a plain
  // one, is not carried over to another, such as a TLS one.
  const TPxHTTPConnectionType oldType = request.UseProxy();
  request.SetUseProxy(SetHostAndPort());
  const TPxHTTPConnectionType type = request.UseProxy();
  // A tunnel leads to one destination only, whatever made it.
  if (type != oldType ||
      (!FTunnelDestination.empty() && !TextIsSame(FTunnelDestination, destination))) {
    if (Connected()) Disconnect();
  }
  request.SetDestination(destination);

  bool tunnel = false;
  switch (type) {
    case TPxHTTPConnectionType::ctNormal:
    case TPxHTTPConnectionType::ctSSL:
      // HTTP/1.0 closes after each answer unless asked not to. A Connection value the application
      // has set is respected.
      if (FProtocolVersion == TPxHTTPProtocolVersion::pv1_0 && request.Connection().empty())
        request.SetConnection("keep-alive");
      break;
    case TPxHTTPConnectionType::ctProxy:
      // A proxy that forwards the request needs the full URL on the request line to know where to
      // send it.
      request.SetURL(FURL.GetFullURI());
      if (FProtocolVersion == TPxHTTPProtocolVersion::pv1_0 && request.Connection().empty())
        request.SetProxyConnection("keep-alive");
      tunnel = FHTTPOptions.Contains(TPxHTTPOption::hoNonSSLProxyUseConnectVerb) && !Connected();
      break;
    case TPxHTTPConnectionType::ctSSLProxy:
      // A connection that survived the checks above already runs through a tunnel to this
      // destination, so no second CONNECT is sent.
      tunnel = !Connected();
      break;
  }

  // Codings are offered only while the compressor is ready, since ReadResult inflates only then.
  // An empty value becomes "deflate, gzip, identity", and "gzip" becomes "gzip, deflate,
  // identity". The searches keep the value from growing when the same request object is used
  // again.
  if (FCompressor && FCompressor->IsReady()) {
    std::string accept = request.AcceptEncoding();
    for (const char* coding : {"deflate", "gzip"})
      if (accept.find(coding) == std::string::npos)
        accept += accept.empty() ? coding : std::string(", ") + coding;
    if (!accept.empty() && accept.find("identity") == std::string::npos) accept += ", identity";
    request.SetAcceptEncoding(accept);
  }

  if (tunnel) {
    // The CONNECT exchange has a protocol object of its own, so that its headers and status do not
    // overwrite those of the caller's request.
    std::unique_ptr<TPxHTTPProtocol> connect = CreateProtocol();
    TPxHTTPRequest& tunnelRequest = connect->Request();
    tunnelRequest.SetUserAgent(request.UserAgent());
    tunnelRequest.SetHost(request.Host());
    tunnelRequest.SetPragma("no-cache");
    tunnelRequest.SetURL(destination);
    tunnelRequest.SetMethod("CONNECT");
    tunnelRequest.SetProxyConnection("keep-alive");
    tunnelRequest.SetUseProxy(type);
    for (bool done = false; !done;) {
      CheckAndConnect(tunnelRequest, connect->Response());
      connect->BuildAndSendRequest(nullptr);
      std::string status = InternalReadLn();
      if (status.empty()) {
        connect->Response().SetResponseText("HTTP/1.0 200 OK");
        connect->Response().SetConnection("close");
      } else {
        // A proxy's answer to CONNECT sets no cookies for the destination.
        connect->Response().SetResponseText(status);
        connect->RetrieveHeaders(FMaxHeaderLines);
      }
      if (connect->Response().ResponseCode() / 100 == 2) {
        // Has to be set before the real request is built: BuildAndSendRequest reads it to tell a
        // tunnelled request, which the origin reads, from one that needs the proxy credentials.
        FTunnelDestination = destination;
        if (type == TPxHTTPConnectionType::ctSSLProxy)
          if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler()))
            tls->SetPassThrough(false);  // TLS inside the tunnel
        break;
      }
      // An answer other than 2xx takes the same path as an ordinary response. After a 407 met with
      // credentials, the destination is set again as the URL and CONNECT is repeated.
      done = FollowDecision(connect->ProcessResponse({}), tunnelRequest, connect->Response(),
                            destination, nullptr, 0);
    }
  } else {
    CheckAndConnect(request, response);
  }

  FProtocol->BuildAndSendRequest(&FURL);
  if (request.Source()) IOHandler()->Write(*request.Source(), 0, false);
}

// Lets the handler notice that the peer has gone, so that a following Connected() can be relied
// on. KeepAlive and CheckAndConnect call it first for that reason. A failure of the check itself
// closes the connection and does not reach the caller.
void TPxCustomHTTP::DropFailedConnection() {
  TPxIOHandler* io = IOHandler();
  if (!io || !io->Connected()) return;
  try {
    io->CheckForDisconnect(false, false);
  } catch (const Exception&) {
    // What the peer sent after the exchange (a TLS alert, a forged record) ends the
    // connection; no answer of this exchange is lost with it.
    Disconnect(false);
  }
}

// Keeps the open connection if the previous response, still held in the response object, allows
// it; otherwise connects afresh. Leftover input is dropped before the connection is tested.
void TPxCustomHTTP::CheckAndConnect(TPxHTTPRequest& request, TPxHTTPResponse& response) {
  if (!response.KeepAlive()) Disconnect();
  if (IOHandler()) IOHandler()->InputBuffer().Clear();
  DropFailedConnection();
  // Remembered for DoRequest: only a request sent on a kept connection may be sent again when it
  // fails without an answer.
  FReusedConnection = Connected();
  if (FReusedConnection) return;
  try {
    SetIPVersion(FURL.IPVersion());
    const TPxHTTPConnectionType type = request.UseProxy();
    auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler());
    if (type == TPxHTTPConnectionType::ctSSL || type == TPxHTTPConnectionType::ctSSLProxy) {
      // A plain handler the client made for an earlier http request gives way to a TLS one;
      // one the application assigned is its choice, and https cannot run over it.
      if (!tls && IOHandler() && ManagedIOHandler()) SetIOHandler(nullptr);
      if (!IOHandler()) {
        PxProtocolsPackage::Startup();
        std::unique_ptr<TPxSSLIOHandlerSocketBase> made =
            TPxIOHandler::TryMakeIOHandler<TPxSSLIOHandlerSocketBase>();
        if (!made)
          throw EPxIOHandlerPropInvalid(
              LoadResString(PxResourceStringsCore::RSIOHandlerPropInvalid));
        made->OnStatus = OnStatus;
        // The plain pointer is taken before ownership moves to the client, because it is still
        // needed to configure the handler before connecting.
        tls = made.get();
        SetIOHandler(std::unique_ptr<TPxIOHandler>(std::move(made)));
      }
      if (!tls)
        throw EPxIOHandlerPropInvalid(LoadResString(PxResourceStringsCore::RSIOHandlerPropInvalid));
      tls->SetURIToCheck(FURL.GetFullURI());
      // Through a proxy TLS starts once the tunnel stands.
      tls->SetPassThrough(type == TPxHTTPConnectionType::ctSSLProxy);
    } else if (tls) {
      // A TLS handler left from an earlier https call can also carry plain http, provided it
      // passes the bytes through unchanged.
      tls->SetPassThrough(true);
      tls->SetURIToCheck(FURL.GetFullURI());
    }
    Connect();
  } catch (const EPxSSLProtocolReplyError&) {
    Disconnect(false);
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// Cookies

void TPxCustomHTTP::ProcessCookies(TPxHTTPRequest& request, TPxHTTPResponse& response) {
  (void)request;
  if (!FAllowCookies) return;
  TStringList cookies;
  response.RawHeaders().Extract("Set-Cookie", &cookies);
  response.MetaHTTPEquiv().RawHeaders().Extract("Set-Cookie", &cookies);
  if (cookies.Count() == 0 && !FCookieManager) return;
  // A manager is made when the first cookie arrives and none was assigned; without cookies the
  // client stays without one. It is owned, which the flag set after SetCookieManager records.
  if (!FCookieManager) {
    SetCookieManager(new TPxCookieManager());
    FImplicitCookieManager = true;
  }
  FCookieManager->AddServerCookies(cookies, FURL);
}

void TPxCustomHTTP::SetCookies(const TPxURI& uri, TPxHTTPRequest& request) {
  if (FAllowCookies && FCookieManager)
    FCookieManager->GenerateClientCookies(uri, TextIsSame(uri.Protocol(), "https"),
                                          request.RawHeaders());
}

// ---------------------------------------------------------------------------------------------
// Authentication

/// Where a challenge's credentials come from and go to: the request's (401) or the proxy
/// settings' (407).
struct TPxCustomHTTP::TChallengeParty {
  std::function<std::string()> username, password;
  std::function<void(TPxAuthentication&)> taken;  // after the application supplied credentials
};

namespace {

/// The scheme class of the first challenge line whose scheme word is registered, or nullptr.
TPxAuthenticationClass FirstRegisteredScheme(const TPxHeaderList& challenges) {
  // The server's order decides, since the first scheme this client knows is taken. Each line is
  // copied because Fetch cuts the scheme word off it: "Basic realm=..." yields "Basic".
  for (int i = 0; i < challenges.Count(); ++i) {
    std::string line = challenges[i];
    if (TPxAuthenticationClass authClass = PxAuthentication::FindAuthClass(Fetch(line)))
      return authClass;
  }
  return nullptr;
}

}  // namespace

bool TPxCustomHTTP::AnswerChallenge(TPxAuthentication& auth, const TChallengeParty& party,
                                    const TAuthorizationEvent& ask) {
  // Drives the scheme's own steps until it is ready to send or gives up. When it asks for
  // credentials, the known ones are filled in, the application is asked, and the loop lets the
  // scheme continue with what it got. Without an event, or when the event leaves handled false,
  // the challenge counts as refused.
  for (;;) {
    switch (auth.Next()) {
      case TPxAuthWhatsNext::wnDoRequest:
        return true;
      case TPxAuthWhatsNext::wnFail:
        return false;
      case TPxAuthWhatsNext::wnAskTheProgram: {
        if (!ask) return false;
        auth.SetUserName(party.username());
        auth.SetPassword(party.password());
        bool handled = false;
        ask(this, &auth, handled);
        if (!handled) return false;
        // Stores what the application supplied, so that the repeated request and later calls do
        // not have to ask again.
        party.taken(auth);
        break;
      }
    }
  }
}

// Answers a 401 and returns whether the request is worth repeating. The scheme object stays in the
// request, so a scheme of several steps continues over successive challenges instead of starting
// anew. The try is counted first, even if no scheme is found.
bool TPxCustomHTTP::DoOnAuthorization(TPxHTTPRequest& request, TPxHTTPResponse& response) {
  ++FAuthRetries;
  if (!request.Authentication()) {
    TPxAuthenticationClass authClass = FirstRegisteredScheme(response.WWWAuthenticate());
    // The event comes before the test for no scheme, so the application has its say even when none
    // of the offered ones is registered.
    if (OnSelectAuthorization) OnSelectAuthorization(this, authClass, response.WWWAuthenticate());
    if (!authClass) return false;
    request.SetAuthentication(authClass());
  }
  TPxAuthentication& auth = *request.Authentication();
  auth.SetUserName(request.Username());
  auth.SetPassword(request.Password());
  // The authorization value is taken before the new challenge is handed to the scheme, since that
  // may change what it would produce.
  auth.Params().SetValue("Authorization", auth.Authentication());
  auth.SetAuthParams(response.WWWAuthenticate());
  const TChallengeParty party{[&] { return request.Username(); },
                              [&] { return request.Password(); },
                              [&](TPxAuthentication& a) {
                                request.SetBasicAuthentication(true);
                                request.SetUsername(a.Username());
                                request.SetPassword(a.Password());
                              }};
  return AnswerChallenge(auth, party, OnAuthorization);
}

// The counterpart for 407. The scheme and credentials live in the client's proxy settings and not
// in the request, because the CONNECT request is thrown away once the tunnel stands.
bool TPxCustomHTTP::DoOnProxyAuthorization(TPxHTTPRequest& request, TPxHTTPResponse& response) {
  (void)request;
  ++FAuthProxyRetries;
  if (!FProxyParams.Authentication()) {
    TPxAuthenticationClass authClass = FirstRegisteredScheme(response.ProxyAuthenticate());
    if (OnSelectProxyAuthorization)
      OnSelectProxyAuthorization(this, authClass, response.ProxyAuthenticate());
    if (!authClass) return false;
    FProxyParams.SetAuthentication(authClass());
  }
  TPxAuthentication& auth = *FProxyParams.Authentication();
  auth.SetUserName(FProxyParams.ProxyUsername());
  auth.SetPassword(FProxyParams.ProxyPassword());
  auth.SetAuthParams(response.ProxyAuthenticate());
  const TChallengeParty party{[this] { return FProxyParams.ProxyUsername(); },
                              [this] { return FProxyParams.ProxyPassword(); },
                              [this](TPxAuthentication& a) {
                                FProxyParams.SetProxyUsername(a.Username());
                                FProxyParams.SetProxyPassword(a.Password());
                              }};
  return AnswerChallenge(auth, party, OnProxyAuthorization);
}

bool TPxCustomHTTP::DoOnRedirect(std::string& location, std::string& method, int redirectCount) {
  // HandleRedirects is the default answer and the event can change it, along with the location and
  // method. The event gets a copy of the count, so it cannot affect the limit. A yes from the
  // event alone does not make ProcessResponse follow: that also needs HandleRedirects.
  bool handled = FHandleRedirects;
  if (OnRedirect) {
    int count = redirectCount;
    OnRedirect(this, location, count, handled, method);
  }
  return handled;
}

// ---------------------------------------------------------------------------------------------
// Body reading

namespace {

/// The charset an XML body declares (or its byte-order mark tells); "UTF-8" when none.
std::string DetectXmlCharset(TStream& stream) {
  // Looks for a byte-order mark first. Failing that, it recognises the start of a declaration by
  // its first four bytes, which tells the character width, collects the text up to ">" and takes
  // the encoding name from it. The stream's position is put back at the end.
  const std::int64_t position = stream.Position();
  TPxScopeGuard restore([&] { stream.SetPosition(position); });
  stream.SetPosition(0);
  std::uint8_t head[4] = {0, 0, 0, 0};
  const std::int64_t got = stream.Read(head, 4);
  // Three bytes are enough for the UTF-8 mark: the missing fourth stays 0 and is masked out. The
  // declaration forms need all four.
  if (got < 3) return "UTF-8";
  const std::uint32_t value = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                              (std::uint32_t(head[2]) << 8) | head[3];
  struct Mark {
    std::uint32_t bytes, mask;
    const char* name;
  } marks[] = {{0x0000FEFF, 0xFFFFFFFF, "UCS-4BE"},  {0x0000FFFE, 0xFFFFFFFF, ""},
               {0xFFFE0000, 0xFFFFFFFF, "UCS-4LE"},  {0xFEFF0000, 0xFFFFFFFF, ""},
               {0xFEFF0000, 0xFFFF0000, "UTF-16BE"}, {0xFFFE0000, 0xFFFF0000, "UTF-16LE"},
               {0xEFBBBF00, 0xFFFFFF00, "UTF-8"}};
  // The order of the table matters. The four-byte marks stand before the two-byte ones, because
  // the UCS-4LE mark begins with the same two bytes as the UTF-16LE one.
  for (const Mark& m : marks)
    if ((value & m.mask) == m.bytes) return m.name;
  if (got < 4) return "UTF-8";

  struct Form {
    std::uint32_t start;
    int unit;
    std::uint32_t close;
    int order;  // 0..3: which byte of a 4-byte unit holds the character; 4: UTF-16BE, 5: LE,
                // 6: 8-bit, 7: EBCDIC
  } forms[] = {{0x0000003C, 4, 0x0000003E, 3}, {0x00003C00, 4, 0x00003E00, 2},
               {0x3C000000, 4, 0x3E000000, 0}, {0x003C0000, 4, 0x003E0000, 1},
               {0x003C003F, 2, 0x003E, 4},     {0x3C003F00, 2, 0x3E00, 5},
               {0x3C3F786D, 1, 0x3E, 6},       {0x4C6FA794, 1, 0x6E, 7}};
  const Form* form = nullptr;
  for (const Form& f : forms)
    if (value == f.start) form = &f;
  if (!form) return "UTF-8";

  TPxBytes declaration(head, head + 4);
  for (;;) {
    std::uint8_t unit[4];
    if (stream.Read(unit, form->unit) < form->unit) return "UTF-8";
    declaration.insert(declaration.end(), unit, unit + form->unit);
    // The bytes are joined in the order read, whatever the encoding. A little-endian ">" (3E 00)
    // thus gives 0x3E00, which is how the table lists it.
    std::uint32_t u = 0;
    for (int i = 0; i < form->unit; ++i) u = (u << 8) | unit[i];
    if (u == form->close) break;
    if (declaration.size() > 4096) return "UTF-8";  // no declaration is that long
  }
  std::string text;
  switch (form->order) {
    case 0:
    case 1:
    case 2:
    case 3:
      // Picks the one byte of each four that holds the character. With order 3, the bytes 00 00 00
      // 3C give "<".
      for (std::size_t i = 0; i + 3 < declaration.size(); i += 4)
        text += static_cast<char>(declaration[i + form->order]);
      break;
    case 4:
      text = PraxoTextEncoding_UTF16BE()->GetString(declaration);
      break;
    case 5:
      text = PraxoTextEncoding_UTF16LE()->GetString(declaration);
      break;
    case 6:
      text = PraxoTextEncoding_UTF8()->GetString(declaration);
      break;
    case 7: {
      // The characters a declaration can hold, from EBCDIC code page 037.
      static const char* const letters =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 \t\r\n.<-_>?'=\"";
      // Paired by index with the letters above, 75 entries each, so 0xC1 gives "A". Both lists
      // have to be changed together. A byte not listed becomes 0x01, which cannot be part of the
      // word searched for below.
      static const std::uint8_t codes[] = {
          0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
          0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x81, 0x82, 0x83, 0x84,
          0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0xA2,
          0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
          0xF8, 0xF9, 0x40, 0x05, 0x0D, 0x25, 0x4B, 0x4C, 0x60, 0x6D, 0x6E, 0x6F, 0x7D, 0x7E, 0x7F};
      for (std::uint8_t b : declaration) {
        const std::uint8_t* at = std::find(std::begin(codes), std::end(codes), b);
        text += at == std::end(codes) ? '\x01' : letters[at - std::begin(codes)];
      }
      break;
    }
  }
  // From encoding="ISO-8859-1" this skips the eight letters, the "=" and any blanks around it, and
  // takes what stands between two quotes of the same kind. A declaration that breaks off or is
  // formed otherwise counts as UTF-8.
  std::size_t at = text.find("encoding");
  if (at == std::string::npos) return "UTF-8";
  std::string rest = TrimLeft(std::string_view(text).substr(at + 8));
  if (rest.empty() || rest[0] != '=') return "UTF-8";
  rest = TrimLeft(rest.substr(1));
  if (rest.empty() || (rest[0] != '\'' && rest[0] != '"')) return "UTF-8";
  std::size_t close = rest.find(rest[0], 1);
  if (close == std::string::npos) return "UTF-8";
  std::string name = Trim(rest.substr(1, close - 1));
  return name.empty() ? "UTF-8" : name;
}

}  // namespace

// Reads size line, data and line end again and again until a size of 0, then the trailer. On the
// wire a chunk is "5", "hello" and an empty remainder of the line. Any departure from this closes
// the connection, since the start of the next response can no longer be found.
void TPxCustomHTTP::ReadChunked(TPxHTTPResponse& response, TStream* target) {
  TPxIOHandler* io = IOHandler();
  DoStatus(TPxStatus::hsStatusText, LoadResString(RSHTTPChunkStarted));
  BeginWork(TPxWorkMode::wmRead, 0);
  TPxScopeGuard endWork([this] { EndWork(TPxWorkMode::wmRead); });
  auto fail = [this](std::string_view what) {
    Disconnect(false);
    throw EPxException(PraxoFormat("Invalid chunked body: %s", {std::string(what)}));
  };
  for (;;) {
    // A size that is not one would end the body early or late: the connection is out of step
    // from here on, so the read fails.
    const std::int64_t size = PxHTTPFraming::ChunkSize(InternalReadLn());
    if (size < 0) fail("bad chunk size");
    if (size == 0) break;
    // Without a target the data is still taken off the connection, as the next size line comes
    // after it.
    if (!target) {
      io->Discard(size);
    } else if (OnChunkReceived) {
      // The event needs the chunk whole, so it is held in memory here, unlike in the streaming
      // branch. What the buffer holds after the event is written, and an emptied one writes
      // nothing. For a compressed body the event sees the bytes still compressed, because
      // inflating happens in the target.
      TPxBytes chunk;
      io->ReadBytes(chunk, static_cast<std::size_t>(size), false);
      OnChunkReceived(this, chunk);
      if (!chunk.empty()) target->WriteBuffer(chunk.data(), chunk.size());
    } else {
      io->ReadStream(*target, size, false);
    }
    if (!InternalReadLn().empty()) fail("no line end after a chunk");
  }
  // Trailer lines, bounded like a header block; those past MaxHeaderLines are dropped.
  TStringList trailer;
  TPxHeaderBlockReader reader(ResponseHeaderLimits(0));
  if (reader.Read(*io, trailer, {}, WireEncoding()) != TPxHeaderBlockResult::hbRead)
    fail("trailer too long");
  // The whole trailer has been read by now, so lines beyond the limit can be dropped without
  // upsetting the connection. Those kept join the raw headers after the typed properties were
  // derived from them.
  for (int i = 0; i < trailer.Count() && (FMaxHeaderLines <= 0 || i < FMaxHeaderLines); ++i)
    response.RawHeaders().Add(trailer[i]);
}

// Handles a multipart body sent without length or chunks, which ends at its closing delimiter. The
// bytes, delimiters included, go to the target unparsed. A graceful close also ends the body, and
// what is buffered by then is passed on.
void TPxCustomHTTP::ReadMultipart(TPxHTTPResponse& response, TStream* target) {
  TPxIOHandler* io = IOHandler();
  const std::string boundary = PxGlobalProtocols::ExtractHeaderSubItem(
      response.ContentType(), "boundary", TPxHeaderQuotingType::QuoteHTTP);
  const std::string delimiter = "--" + boundary + "--";
  BeginWork(TPxWorkMode::wmRead, 0);
  TPxScopeGuard endWork([this] { EndWork(TPxWorkMode::wmRead); });
  auto take = [&](std::size_t count) {
    if (target)
      io->InputBuffer().ExtractToStream(*target, static_cast<std::int64_t>(count));
    else
      io->InputBuffer().Remove(count);
  };
  try {
    for (;;) {
      TPxBuffer& buffer = io->InputBuffer();
      std::size_t at = buffer.IndexOf(std::string_view(delimiter));
      if (at != std::string::npos) {
        take(at + delimiter.size());
        // Takes the rest of the delimiter's line off the connection, so that it is not read as the
        // next status line.
        InternalReadLn();
        return;
      }
      // The delimiter may be split between two reads, so one byte less than its length is held
      // back. For boundary "abc" the delimiter "--abc--" has 7 characters: of 100 buffered bytes,
      // 94 are passed on and 6 wait for more.
      if (buffer.Size() >= delimiter.size()) take(buffer.Size() - (delimiter.size() - 1));
      io->CheckForDataOnSource(PxTimeoutDefault);
      io->CheckForDisconnect(true, true);
    }
  } catch (const EPxConnClosedGracefully&) {
    take(io->InputBuffer().Size());
  }
}

// Finds out how the body ends, then sends it through a chain: connection, inflater if coded,
// prefix keeper if the type is to be scanned, caller's stream. A null content stream drains the
// body without inflating or scanning. The charset and META headers are settled last, from the kept
// prefix.
void TPxCustomHTTP::ReadResult(TPxHTTPRequest& request, TPxHTTPResponse& response) {
  TPxIOHandler* io = IOHandler();
  if (!io) return;
  // The body's framing (RFC 9112 section 6.3): chunks when chunked is the last coding, the
  // Content-Length, else the close. Lengths that do not agree, or one that is no decimal
  // number, leave the connection out of step.
  const TPxHTTPFraming framing = BodyFraming(response);
  if (framing.Framing == TPxHTTPBodyFraming::bfRefused) {
    Disconnect(false);
    TStringList lengths;
    response.RawHeaders().Extract("Content-Length", &lengths);
    throw EPxException(PraxoFormat(LoadResString(RSHTTPInvalidContentLength),
                                   {StringsReplace(Trim(lengths.Text()), {"\r\n"}, {", "})}));
  }
  const bool chunked = framing.Framing == TPxHTTPBodyFraming::bfChunked;
  // With neither chunks nor a length, a multipart body can end at its own closing delimiter
  // instead of at the close, so the connection may live on. If a transfer coding is applied, the
  // delimiter is not readable in the bytes.
  const bool multipart = framing.Framing == TPxHTTPBodyFraming::bfToClose &&
                         framing.Codings.empty() &&
                         PxGlobalProtocols::IsHeaderMediaType(response.ContentType(), "multipart");
  // False for a length of 0 and for bodies an option leaves on the connection for the application
  // to read.
  bool hasBody;
  if (chunked)
    hasBody = !FHTTPOptions.Contains(TPxHTTPOption::hoNoReadChunked);
  else if (framing.Framing == TPxHTTPBodyFraming::bfLength)
    hasBody = framing.Length > 0;
  else if (multipart)
    hasBody = !FHTTPOptions.Contains(TPxHTTPOption::hoNoReadMultipartMIME);
  else
    hasBody = true;
  if (!hasBody) return;

  auto pending = [io](int ms) {
    if (!io->InputBufferIsEmpty()) return true;
    io->CheckForDataOnSource(ms);
    return !io->InputBufferIsEmpty();
  };
  const int code = response.ResponseCode();
  // These answers have no body, and the length in an answer to HEAD merely describes what GET
  // would send; reading by it would hang. With the option set, 100 ms are allowed for a server
  // that sends a body all the same.
  if (MethodIs(request, "HEAD") || code / 100 == 1 || code == 204 || code == 304) {
    if (!(FHTTPOptions.Contains(TPxHTTPOption::hoWaitForUnexpectedData) && pending(100))) return;
  } else if (code / 100 == 3) {
    // Some redirects announce or imply a body that does not come, so up to five seconds are waited
    // for its first byte before it is taken as absent.
    if (!pending(5000)) return;
  }

  TStream* const callerStream = response.ContentStream();
  enum class TParse { None, Html, Xml } parse = TParse::None;
  if (callerStream) {
    // The HTML types are scanned for META elements and the XML ones for their declaration, so
    // "application/atom+xml" counts as XML. The "+xml" rule does not apply to types under "text".
    const std::string& type = response.ContentType();
    if (PxGlobalProtocols::IsHeaderMediaTypes(
            type, {"text/html", "text/html-sandboxed", "application/xhtml+xml"}) &&
        !FHTTPOptions.Contains(TPxHTTPOption::hoNoParseMetaHTTPEquiv))
      parse = TParse::Html;
    else if ((PxGlobalProtocols::IsHeaderMediaTypes(
                  type, {"application/xml", "application/xml-external-parsed-entity",
                         "application/xml-dtd"}) ||
              (!PxGlobalProtocols::IsHeaderMediaType(type, "text") &&
               TextEndsWith(PxGlobalProtocols::ExtractHeaderMediaSubType(type), "+xml"))) &&
             !FHTTPOptions.Contains(TPxHTTPOption::hoNoParseXmlCharset))
      parse = TParse::Xml;
  }
  // The scanners look at the body's first bytes, kept aside as they pass into the caller's
  // stream; the body is never held whole for them.
  std::unique_ptr<TPrefixKeepingStream> scanned;
  if (parse != TParse::None) scanned = std::make_unique<TPrefixKeepingStream>(*callerStream);
  TStream* decoded = scanned ? scanned.get() : callerStream;

  // A coded body is inflated as it arrives.
  std::unique_ptr<TPxInflatingWriteStream> inflater;
  // One coding alone is recognised; a body with another value passes through as it came. "deflate"
  // accepts any container because servers are known to send it both with and without the zlib
  // wrapper.
  if (decoded && FCompressor && FCompressor->IsReady()) {
    if (TextIsSame(response.ContentEncoding(), "deflate"))
      inflater = std::make_unique<TPxInflatingWriteStream>(
          *decoded, TPxInflatingWriteStream::TContainer::kAny);
    else if (TextIsSame(response.ContentEncoding(), "gzip"))
      inflater = std::make_unique<TPxInflatingWriteStream>(
          *decoded, TPxInflatingWriteStream::TContainer::kGZip);
  }
  TStream* target = inflater ? inflater.get() : decoded;

  if (chunked) {
    ReadChunked(response, target);
  } else if (framing.Framing == TPxHTTPBodyFraming::bfLength) {
    const std::int64_t length = framing.Length;
    // Counts the bytes as they come off the connection, before inflating, to match the announced
    // length. If 400 of 1,000 arrive before the close, the error reports 400, 1,000 and 600
    // missing.
    TCountingStream counted(target);
    try {
      io->ReadStream(counted, length, false);
    } catch (const EPxConnClosedGracefully&) {
      // A body that ends before its length is incomplete (RFC 9112 section 6.3): what arrived
      // stays in the stream, and the call fails.
      Disconnect(false);
      throw EPxException(PraxoFormat(LoadResString(RSHTTPBodyCutShort),
                                     {counted.Count(), length, length - counted.Count()}));
    }
  } else if (multipart) {
    ReadMultipart(response, target);
  } else if (target) {
    io->ReadStream(*target, -1, true);
  } else {
    io->DiscardAll();
  }

  // Has to precede the scans, since the inflater may still hold output that belongs in the prefix.
  if (inflater) inflater->Finish();
  if (parse == TParse::Html) {
    // ProcessMetaHTTPEquiv reads the response's content stream, so the prefix stands in for it
    // during the scan. The guard puts the caller's stream back before the prefix is destroyed.
    response.SetContentStream(&scanned->Prefix());
    TPxScopeGuard restore([&] { response.SetContentStream(callerStream); });
    response.ProcessMetaHTTPEquiv();
  } else if (parse == TParse::Xml) {
    // Replaces the charset from the headers, with "UTF-8" when the body declares none. AsString
    // decodes the body by this value.
    response.SetCharSet(DetectXmlCharset(scanned->Prefix()));
  }
}

}  // namespace Praxo
