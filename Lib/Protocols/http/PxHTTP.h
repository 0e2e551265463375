// The HTTP/1.0 and 1.1 client. An application fills the request model, calls a verb (Get, Post,
// Put, Head, Delete, Options, Trace, Patch) and reads the response model and body. Every verb
// runs one request loop: prepare the request from the URL, connect or reuse the connection, write
// the request, read the status line and headers, skip interim replies, then return, follow a
// redirect, answer an authentication challenge, or raise a protocol error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/auth/PxAuthentication.h"
#include "Protocols/auth/PxAuthenticationManager.h"
#include "Protocols/http/PxCookieManager.h"
#include "Protocols/http/PxHTTPHeaderInfo.h"
#include "Protocols/http/PxMultipartFormData.h"
#include "Protocols/support/PxURI.h"
#include "Protocols/zlib/PxZLibCompressorBase.h"
#include "core/PxReplyRFC.h"
#include "core/PxTCPClient.h"
#include "rtl/PxFlags.h"
#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"

namespace Praxo {

enum class TPxHTTPProtocolVersion : std::uint8_t { pv1_0, pv1_1 };
enum class TPxHTTPConnectionType : std::uint8_t { ctNormal, ctSSL, ctProxy, ctSSLProxy };
enum class TPxHTTPWhatsNext : std::uint8_t {
  wnGoToURL,
  wnJustExit,
  wnDontKnow,
  wnReadAndGo,
  wnAuthRequest
};
enum class TPxHTTPOption : std::uint8_t {
  hoInProcessAuth,
  hoKeepOrigProtocol,
  hoForceEncodeParams,
  hoNonSSLProxyUseConnectVerb,
  hoNoParseMetaHTTPEquiv,
  hoWaitForUnexpectedData,
  hoTreat302Like303,
  hoNoProtocolErrorException,
  hoNoReadMultipartMIME,
  hoNoParseXmlCharset,
  hoWantProtocolErrorContent,
  hoNoReadChunked
};
using TPxHTTPOptions = TPxFlags<TPxHTTPOption>;

/// A status the call does not accept: ErrorCode() is the status code, Message() the status
/// line, ErrorMessage() the response body as text.
class EPxHTTPProtocolException : public EPxReplyRFCError {
 public:
  EPxHTTPProtocolException(int errorCode, std::string statusLine, std::string errorMessage)
      : EPxReplyRFCError(errorCode, std::move(statusLine)),
        FErrorMessage(std::move(errorMessage)) {}
  const char* ClassName() const noexcept override { return "EPxHTTPProtocolException"; }
  const std::string& ErrorMessage() const noexcept { return FErrorMessage; }

 private:
  std::string FErrorMessage;
};

PX_DECLARE_EXCEPTION(EPxUnknownProtocol, EPxException);

class TPxCustomHTTP;

/// The request model of the client.
class TPxHTTPRequest : public TPxRequestHeaderInfo {
 public:
  explicit TPxHTTPRequest(TPxCustomHTTP* http);

  TPxCustomHTTP* HTTP() const noexcept { return FHTTP; }
  /// The caller's URL, then the request target of the request line.
  const std::string& URL() const noexcept { return FURL; }
  void SetURL(std::string value) { FURL = std::move(value); }
  const std::string& Method() const noexcept { return FMethod; }
  void SetMethod(std::string value) { FMethod = std::move(value); }
  /// The body to send (not owned); nullptr for none.
  TStream* Source() const noexcept { return FSource; }
  void SetSource(TStream* value) noexcept { FSource = value; }
  TPxHTTPConnectionType UseProxy() const noexcept { return FUseProxy; }
  void SetUseProxy(TPxHTTPConnectionType value) noexcept { FUseProxy = value; }
  TPxIPVersion IPVersion() const noexcept { return FIPVersion; }
  void SetIPVersion(TPxIPVersion value) noexcept { FIPVersion = value; }
  /// The target server as host ":" port (a CONNECT's target).
  const std::string& Destination() const noexcept { return FDestination; }
  void SetDestination(std::string value) { FDestination = std::move(value); }

 private:
  TPxCustomHTTP* FHTTP;
  std::string FURL, FMethod;
  TStream* FSource = nullptr;
  TPxHTTPConnectionType FUseProxy = TPxHTTPConnectionType::ctNormal;
  TPxIPVersion FIPVersion = TPxIPVersion::Id_IPv4;
  std::string FDestination;
};

/// The response model of the client.
class TPxHTTPResponse : public TPxResponseHeaderInfo {
 public:
  explicit TPxHTTPResponse(TPxCustomHTTP* http);

  void Clear() override;

  TPxCustomHTTP* HTTP() const noexcept { return FHTTP; }
  /// The status code of the status line; -1 when it does not parse.
  int ResponseCode();
  void SetResponseCode(int value) noexcept { FResponseCode = value; }
  const std::string& ResponseText() const noexcept { return FResponseText; }
  /// Stores the status line and reads its version.
  void SetResponseText(std::string_view value);
  /// Whether the connection can carry the next request (computed at each read).
  bool KeepAlive();
  void SetKeepAlive(bool value) noexcept { FKeepAlive = value; }
  /// Where the body goes (not owned); nullptr discards it.
  TStream* ContentStream() const noexcept { return FContentStream; }
  void SetContentStream(TStream* value) noexcept { FContentStream = value; }
  TPxHTTPProtocolVersion ResponseVersion() const noexcept { return FResponseVersion; }
  TPxMetaHTTPEquiv& MetaHTTPEquiv() noexcept { return FMetaHTTPEquiv; }
  /// Merges the headers the HTML body declares in its meta tags into the response.
  void ProcessMetaHTTPEquiv();

 private:
  TPxCustomHTTP* FHTTP;
  int FResponseCode = -1;
  std::string FResponseText;
  bool FKeepAlive = false;
  TStream* FContentStream = nullptr;
  TPxHTTPProtocolVersion FResponseVersion = TPxHTTPProtocolVersion::pv1_1;
  TPxMetaHTTPEquiv FMetaHTTPEquiv;
};

/// One request and its response, and the steps that write and read them.
class TPxHTTPProtocol {
 public:
  explicit TPxHTTPProtocol(TPxCustomHTTP* http);
  virtual ~TPxHTTPProtocol() = default;
  TPxHTTPProtocol(const TPxHTTPProtocol&) = delete;
  TPxHTTPProtocol& operator=(const TPxHTTPProtocol&) = delete;

  TPxCustomHTTP* HTTP() const noexcept { return FHTTP; }
  TPxHTTPRequest& Request() noexcept { return FRequest; }
  TPxHTTPResponse& Response() noexcept { return FResponse; }

  /// Writes the request line and headers (cookies only when uri is given).
  void BuildAndSendRequest(const TPxURI* uri);
  /// Reads the header block (at most maxHeaderLines lines kept when above 0).
  void RetrieveHeaders(int maxHeaderLines);
  /// Decides what the request loop does next with the response read so far.
  TPxHTTPWhatsNext ProcessResponse(const std::vector<std::int16_t>& ignoreReplies);

 private:
  /// Reads the body of a refused response and raises (unless told otherwise).
  void ProtocolError(const std::vector<std::int16_t>& ignoreReplies);
  /// Reads and drops the body while the connection is open.
  void DiscardBody();

  TPxCustomHTTP* FHTTP;
  TPxHTTPRequest FRequest;
  TPxHTTPResponse FResponse;
};

class TPxCustomHTTP : public TPxTCPClientCustom {
 public:
  using THeadersAvailableEvent =
      std::function<void(TPxCustomHTTP* sender, TPxHeaderList& headers, bool& vContinue)>;
  using TRedirectEvent = std::function<void(TPxCustomHTTP* sender, std::string& dest,
                                            int& numRedirect, bool& handled, std::string& method)>;
  using TSelectAuthorizationEvent = std::function<void(
      TPxCustomHTTP* sender, TPxAuthenticationClass& authenticationClass, TPxHeaderList& authInfo)>;
  using TAuthorizationEvent =
      std::function<void(TPxCustomHTTP* sender, TPxAuthentication* authentication, bool& handled)>;
  using TChunkReceivedEvent = std::function<void(TPxCustomHTTP* sender, TPxBytes& chunk)>;

  TPxCustomHTTP();
  ~TPxCustomHTTP() override;

  /// Verbs. The forms without a stream return the body decoded with the response's charset.
  void Get(std::string_view url, TStream* responseContent);
  void Get(std::string_view url, TStream* responseContent,
           const std::vector<std::int16_t>& ignoreReplies);
  std::string Get(std::string_view url);
  std::string Get(std::string_view url, const std::vector<std::int16_t>& ignoreReplies);
  void Head(std::string_view url);
  void Post(std::string_view url, TStream* source, TStream* responseContent);
  std::string Post(std::string_view url, TStream* source);
  std::string Post(std::string_view url, const std::string& fileName);
  void Post(std::string_view url, const std::string& fileName, TStream* responseContent);
  /// Posts the lines form-encoded (application/x-www-form-urlencoded).
  void Post(std::string_view url, const TStrings* source, TStream* responseContent,
            IPxTextEncoding byteEncoding = nullptr);
  std::string Post(std::string_view url, const TStrings* source,
                   IPxTextEncoding byteEncoding = nullptr);
  /// Posts the form-data stream with its Content-Type (multipart/form-data and its boundary).
  void Post(std::string_view url, TPxMultiPartFormDataStream* source, TStream* responseContent);
  std::string Post(std::string_view url, TPxMultiPartFormDataStream* source);
  void Put(std::string_view url, TStream* source, TStream* responseContent);
  std::string Put(std::string_view url, TStream* source);
  void Delete(std::string_view url, TStream* responseContent);
  std::string Delete(std::string_view url);
  void Options(std::string_view url, TStream* responseContent);
  std::string Options(std::string_view url);
  void Trace(std::string_view url, TStream* responseContent);
  std::string Trace(std::string_view url);
  void Patch(std::string_view url, TStream* source, TStream* responseContent);
  std::string Patch(std::string_view url, TStream* source);

  /// The request loop every verb runs.
  virtual void DoRequest(std::string_view method, std::string_view url, TStream* source,
                         TStream* responseContent, const std::vector<std::int16_t>& ignoreReplies);
  virtual std::unique_ptr<TPxHTTPProtocol> CreateProtocol();

  /// The form text of the lines ("a=1&b=2"), encoded with hoForceEncodeParams.
  std::string SetRequestParams(const TStrings* source, IPxTextEncoding byteEncoding);

  int AuthRetries() const noexcept { return FAuthRetries; }
  int AuthProxyRetries() const noexcept { return FAuthProxyRetries; }
  TPxCookieManager* CookieManager() const noexcept { return FCookieManager; }
  void SetCookieManager(TPxCookieManager* value);
  TPxZLibCompressorBase* Compressor() const noexcept { return FCompressor; }
  void SetCompressor(TPxZLibCompressorBase* value);
  int MaxAuthRetries() const noexcept { return FMaxAuthRetries; }
  void SetMaxAuthRetries(int value) noexcept { FMaxAuthRetries = value; }
  int MaxHeaderLines() const noexcept { return FMaxHeaderLines; }
  void SetMaxHeaderLines(int value) noexcept { FMaxHeaderLines = value; }
  bool AllowCookies() const noexcept { return FAllowCookies; }
  void SetAllowCookies(bool value) noexcept { FAllowCookies = value; }
  TPxAuthenticationManager* AuthenticationManager() const noexcept {
    return FAuthenticationManager;
  }
  void SetAuthenticationManager(TPxAuthenticationManager* value);
  TPxHTTPProtocolVersion ProtocolVersion() const noexcept { return FProtocolVersion; }
  void SetProtocolVersion(TPxHTTPProtocolVersion value) noexcept { FProtocolVersion = value; }
  int RedirectCount() const noexcept { return FRedirectCount; }
  int RedirectMaximum() const noexcept { return FRedirectMaximum; }
  void SetRedirectMaximum(int value) noexcept { FRedirectMaximum = value; }
  bool HandleRedirects() const noexcept { return FHandleRedirects; }
  void SetHandleRedirects(bool value) noexcept { FHandleRedirects = value; }
  TPxHTTPOptions HTTPOptions() const noexcept { return FHTTPOptions; }
  void SetHTTPOptions(TPxHTTPOptions value) noexcept { FHTTPOptions = value; }
  TPxURI& URL() noexcept { return FURL; }
  TPxProxyConnectionInfo& ProxyParams() noexcept { return FProxyParams; }
  void SetProxyParams(const TPxProxyConnectionInfo& value) { FProxyParams.Assign(value); }
  TPxHTTPRequest& Request() noexcept { return FProtocol->Request(); }
  void SetRequest(const TPxHTTPRequest& value) { FProtocol->Request().Assign(value); }
  TPxHTTPResponse& Response() noexcept { return FProtocol->Response(); }
  int ResponseCode() { return Response().ResponseCode(); }
  const std::string& ResponseText() noexcept { return Response().ResponseText(); }
  TPxMetaHTTPEquiv& MetaHTTPEquiv() noexcept { return Response().MetaHTTPEquiv(); }

  THeadersAvailableEvent OnHeadersAvailable;
  TRedirectEvent OnRedirect;
  TSelectAuthorizationEvent OnSelectAuthorization;
  TSelectAuthorizationEvent OnSelectProxyAuthorization;
  TAuthorizationEvent OnAuthorization;
  TAuthorizationEvent OnProxyAuthorization;
  TChunkReceivedEvent OnChunkReceived;

 protected:
  friend class TPxHTTPProtocol;
  friend class TPxHTTPResponse;

  virtual bool DoOnAuthorization(TPxHTTPRequest& request, TPxHTTPResponse& response);
  virtual bool DoOnProxyAuthorization(TPxHTTPRequest& request, TPxHTTPResponse& response);
  virtual bool DoOnRedirect(std::string& location, std::string& method, int redirectCount);
  void DoOnDisconnected() override;
  void Notification(TPxBaseComponent* component, TOperation operation) override;

  void PrepareRequest(TPxHTTPRequest& request);
  TPxHTTPConnectionType SetHostAndPort();
  void ConnectToHost(TPxHTTPRequest& request, TPxHTTPResponse& response);
  void CheckAndConnect(TPxHTTPRequest& request, TPxHTTPResponse& response);
  void ReadResult(TPxHTTPRequest& request, TPxHTTPResponse& response);
  void ProcessCookies(TPxHTTPRequest& request, TPxHTTPResponse& response);
  void SetCookies(const TPxURI& uri, TPxHTTPRequest& request);
  std::string InternalReadLn();

 private:
  /// Carries out the decision on a response for the next pass of a request loop (the call's or
  /// the CONNECT tunnel's); true when the loop ends. againURL is the target of an answered
  /// challenge; the response stream is set back for a redirect or a read body.
  bool FollowDecision(TPxHTTPWhatsNext next, TPxHTTPRequest& request, TPxHTTPResponse& response,
                      const std::string& againURL, TStream* responseContent, std::int64_t position);
  struct TChallengeParty;
  /// Runs the scheme's steps; asks the application through the event when the scheme needs
  /// credentials. True: send the request again.
  bool AnswerChallenge(TPxAuthentication& auth, const TChallengeParty& party,
                       const TAuthorizationEvent& ask);
  /// A verb whose body comes back as text.
  std::string AsString(const std::function<void(TStream*)>& call);
  void ReadChunked(TPxHTTPResponse& response, TStream* target);
  void ReadMultipart(TPxHTTPResponse& response, TStream* target);
  /// The status line and header block of a response (interim replies skipped);
  /// answered: set once the status line arrived.
  void ReadStatusAndHeaders(TPxHTTPProtocol& protocol, bool& answered);
  /// Lets a connection closed by the peer be noticed; one that fails the look is closed.
  void DropFailedConnection();

  int FAuthRetries = 0;
  int FAuthProxyRetries = 0;
  bool FReusedConnection = false;  // the last CheckAndConnect kept the open connection
  std::string FTunnelDestination;  // the CONNECT tunnel's destination while connected through one
  TPxCookieManager* FCookieManager = nullptr;
  bool FImplicitCookieManager = false;
  TPxZLibCompressorBase* FCompressor = nullptr;
  int FMaxAuthRetries = 3;
  int FMaxHeaderLines = 255;
  bool FAllowCookies = true;
  TPxAuthenticationManager* FAuthenticationManager = nullptr;
  TPxHTTPProtocolVersion FProtocolVersion = TPxHTTPProtocolVersion::pv1_1;
  int FRedirectCount = 0;
  int FRedirectMaximum = 15;
  bool FHandleRedirects = false;
  TPxHTTPOptions FHTTPOptions{TPxHTTPOption::hoForceEncodeParams};
  TPxURI FURL;
  TPxProxyConnectionInfo FProxyParams;
  std::unique_ptr<TPxHTTPProtocol> FProtocol;
};

class TPxHTTP : public TPxCustomHTTP {
 public:
  TPxHTTP() = default;
};

namespace PxHTTP {

/// Bytes a response's header block (or a chunked body's trailer) may take on the connection;
/// past it the client gives up and closes the connection.
inline constexpr std::size_t MaxHeaderBlockBytes = 1 << 20;

}  // namespace PxHTTP

}  // namespace Praxo
