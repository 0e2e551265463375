// The header models of HTTP requests and responses: one typed property per well-known header
// over a raw header list. ProcessHeaders fills the properties from the raw list after a message
// was read; SetHeaders rebuilds the raw list from the properties before one is written. Also the
// headers of an HTML body's meta tags, byte-range lists, and a client's proxy settings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Protocols/auth/PxAuthentication.h"
#include "Protocols/support/PxHeaderList.h"
#include "rtl/PxClasses.h"
#include "rtl/PxCollections.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"
#include "system/PxComponent.h"
#include "system/PxException.h"

namespace Praxo {

/// Raised by SetHeaders when a value would hold a CR, LF or NUL: written as it is, it would
/// end its header line and start another one.
PX_DECLARE_EXCEPTION(EPxHTTPHeaderValueError, EPxException);

/// The User-Agent every request model takes when it is cleared.
extern std::string GPxDefaultUserAgent;

/// Headers every HTTP message can carry (the entity headers and a few general ones).
class TPxEntityHeaderInfo : public TPersistent {
 public:
  explicit TPxEntityHeaderInfo(TPersistent* owner = nullptr);
  ~TPxEntityHeaderInfo() override;
  TPxEntityHeaderInfo(const TPxEntityHeaderInfo&) = delete;
  TPxEntityHeaderInfo& operator=(const TPxEntityHeaderInfo&) = delete;

  /// Copies both header lists and every property between entity models.
  void Assign(const TPersistent& source) override;
  /// Resets the properties to their defaults and empties RawHeaders.
  virtual void Clear();
  /// Fills the properties from RawHeaders. Never raises for malformed values.
  virtual void ProcessHeaders();
  /// Rebuilds RawHeaders from the properties; raises EPxHTTPHeaderValueError for a value
  /// holding CR, LF or NUL.
  virtual void SetHeaders();

  TPersistent* GetOwner() const noexcept { return FOwner; }
  /// The first component up the owner chain, or nullptr.
  TPxBaseComponent* OwnerComponent() const;

  TPxHeaderList& RawHeaders() noexcept { return FRawHeaders; }
  const TPxHeaderList& RawHeaders() const noexcept { return FRawHeaders; }
  TPxHeaderList& CustomHeaders() noexcept { return FCustomHeaders; }
  const TPxHeaderList& CustomHeaders() const noexcept { return FCustomHeaders; }
  void SetCustomHeaders(const TStrings& value) { FCustomHeaders.Assign(value); }

  const std::string& CacheControl() const noexcept { return FCacheControl; }
  void SetCacheControl(std::string value) { FCacheControl = std::move(value); }
  const std::string& CharSet() const noexcept { return FCharSet; }
  void SetCharSet(std::string value) { FCharSet = std::move(value); }
  const std::string& Connection() const noexcept { return FConnection; }
  void SetConnection(std::string value) { FConnection = std::move(value); }
  const std::string& ContentDisposition() const noexcept { return FContentDisposition; }
  void SetContentDisposition(std::string value) { FContentDisposition = std::move(value); }
  const std::string& ContentEncoding() const noexcept { return FContentEncoding; }
  void SetContentEncoding(std::string value) { FContentEncoding = std::move(value); }
  const std::string& ContentLanguage() const noexcept { return FContentLanguage; }
  void SetContentLanguage(std::string value) { FContentLanguage = std::move(value); }
  /// -1 for none.
  std::int64_t ContentLength() const noexcept { return FContentLength; }
  void SetContentLength(std::int64_t value) noexcept;
  bool HasContentLength() const noexcept { return FHasContentLength; }
  std::int64_t ContentRangeEnd() const noexcept { return FContentRangeEnd; }
  void SetContentRangeEnd(std::int64_t value) noexcept { FContentRangeEnd = value; }
  std::int64_t ContentRangeStart() const noexcept { return FContentRangeStart; }
  void SetContentRangeStart(std::int64_t value) noexcept { FContentRangeStart = value; }
  std::int64_t ContentRangeInstanceLength() const noexcept { return FContentRangeInstanceLength; }
  void SetContentRangeInstanceLength(std::int64_t value) noexcept {
    FContentRangeInstanceLength = value;
  }
  const std::string& ContentRangeUnits() const noexcept { return FContentRangeUnits; }
  void SetContentRangeUnits(std::string value) { FContentRangeUnits = std::move(value); }
  bool HasContentRange() const noexcept { return FContentRangeEnd >= 0; }
  bool HasContentRangeInstance() const noexcept { return FContentRangeInstanceLength >= 0; }
  /// The media type without its charset parameter.
  const std::string& ContentType() const noexcept { return FContentType; }
  /// Takes the charset parameter out into CharSet; a text type without one gets the default
  /// charset of its subtype.
  void SetContentType(std::string_view value);
  const std::string& ContentVersion() const noexcept { return FContentVersion; }
  void SetContentVersion(std::string value) { FContentVersion = std::move(value); }
  /// Local time; 0 for none.
  TDateTime Date() const noexcept { return FDate; }
  void SetDate(TDateTime value) noexcept { FDate = value; }
  TDateTime Expires() const noexcept { return FExpires; }
  void SetExpires(TDateTime value) noexcept { FExpires = value; }
  const std::string& ETag() const noexcept { return FETag; }
  void SetETag(std::string value) { FETag = std::move(value); }
  TDateTime LastModified() const noexcept { return FLastModified; }
  void SetLastModified(TDateTime value) noexcept { FLastModified = value; }
  const std::string& Pragma() const noexcept { return FPragma; }
  void SetPragma(std::string value) { FPragma = std::move(value); }
  const std::string& TransferEncoding() const noexcept { return FTransferEncoding; }
  void SetTransferEncoding(std::string value) { FTransferEncoding = std::move(value); }

 protected:
  /// Raises EPxHTTPHeaderValueError when the text holds CR, LF or NUL.
  static void CheckHeaderText(std::string_view name, std::string_view text);
  /// RawHeaders.SetValue, refusing a name or value that would break the header line.
  void SetRawValue(std::string_view name, std::string_view value);

  TPersistent* FOwner;
  TPxHeaderList FRawHeaders;
  TPxHeaderList FCustomHeaders;
  std::string FCacheControl, FCharSet, FConnection, FContentDisposition, FContentEncoding,
      FContentLanguage;
  std::int64_t FContentLength = -1;
  std::int64_t FContentRangeEnd = -1;
  std::int64_t FContentRangeStart = -1;
  std::int64_t FContentRangeInstanceLength = -1;
  std::string FContentRangeUnits, FContentType, FContentVersion;
  TDateTime FDate = 0;
  TDateTime FExpires = 0;
  std::string FETag;
  TDateTime FLastModified = 0;
  std::string FPragma;
  bool FHasContentLength = false;
  std::string FTransferEncoding;
};

/// One byte range: "start-end", "start-" or "-suffix"; -1 marks an absent number.
class TPxEntityRange : public TCollectionItem {
 public:
  explicit TPxEntityRange(TCollection* collection = nullptr) : TCollectionItem(collection) {}

  void Assign(const TPersistent& source) override;

  std::int64_t StartPos() const noexcept { return FStartPos; }
  void SetStartPos(std::int64_t value) noexcept { FStartPos = value; }
  std::int64_t EndPos() const noexcept { return FEndPos; }
  void SetEndPos(std::int64_t value) noexcept { FEndPos = value; }
  std::int64_t SuffixLength() const noexcept { return FSuffixLength; }
  void SetSuffixLength(std::int64_t value) noexcept { FSuffixLength = value; }
  std::string Text() const;
  void SetText(std::string_view value);

 private:
  std::int64_t FStartPos = -1;
  std::int64_t FEndPos = -1;
  std::int64_t FSuffixLength = -1;
};

/// The ranges of a "Range" header ("bytes=0-499,1000-,-200").
class TPxEntityRanges : public TOwnedCollection {
 public:
  explicit TPxEntityRanges(TPersistent* owner = nullptr);

  TPxEntityRange* Add() { return static_cast<TPxEntityRange*>(TOwnedCollection::Add()); }
  TPxEntityRange* Ranges(int index) const { return static_cast<TPxEntityRange*>(Items(index)); }
  const std::string& Units() const noexcept { return FUnits; }
  /// Trimmed; an empty value gives "bytes".
  void SetUnits(std::string_view value);
  std::string Text() const;
  void SetText(std::string_view value);

 private:
  std::string FUnits = "bytes";
};

/// The headers a client sends with a request.
class TPxRequestHeaderInfo : public TPxEntityHeaderInfo {
 public:
  explicit TPxRequestHeaderInfo(TPersistent* owner = nullptr);
  ~TPxRequestHeaderInfo() override;

  /// Copies the request properties (not Host, ProxyConnection or Authentication) and the
  /// entity part.
  void Assign(const TPersistent& source) override;
  void Clear() override;
  void ProcessHeaders() override;
  void SetHeaders() override;

  const std::string& Accept() const noexcept { return FAccept; }
  void SetAccept(std::string value) { FAccept = std::move(value); }
  const std::string& AcceptCharSet() const noexcept { return FAcceptCharSet; }
  void SetAcceptCharSet(std::string value) { FAcceptCharSet = std::move(value); }
  const std::string& AcceptEncoding() const noexcept { return FAcceptEncoding; }
  void SetAcceptEncoding(std::string value) { FAcceptEncoding = std::move(value); }
  const std::string& AcceptLanguage() const noexcept { return FAcceptLanguage; }
  void SetAcceptLanguage(std::string value) { FAcceptLanguage = std::move(value); }
  const std::string& From() const noexcept { return FFrom; }
  void SetFrom(std::string value) { FFrom = std::move(value); }
  const std::string& Password() const noexcept { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }
  const std::string& Referer() const noexcept { return FReferer; }
  void SetReferer(std::string value) { FReferer = std::move(value); }
  const std::string& UserAgent() const noexcept { return FUserAgent; }
  void SetUserAgent(std::string value) { FUserAgent = std::move(value); }
  const std::string& Username() const noexcept { return FUsername; }
  void SetUsername(std::string value) { FUsername = std::move(value); }
  const std::string& Host() const noexcept { return FHost; }
  void SetHost(std::string value) { FHost = std::move(value); }
  const std::string& ProxyConnection() const noexcept { return FProxyConnection; }
  void SetProxyConnection(std::string value) { FProxyConnection = std::move(value); }
  TPxEntityRanges& Ranges() noexcept { return FRanges; }
  const TPxEntityRanges& Ranges() const noexcept { return FRanges; }
  void SetRanges(const TPxEntityRanges& value) { FRanges.SetText(value.Text()); }
  std::string Range() const { return FRanges.Text(); }
  void SetRange(std::string_view value) { FRanges.SetText(value); }
  bool BasicAuthentication() const noexcept { return FBasicAuthentication; }
  void SetBasicAuthentication(bool value) noexcept { FBasicAuthentication = value; }
  /// The scheme object that makes the "Authorization" value; owned.
  TPxAuthentication* Authentication() const noexcept { return FAuthentication.get(); }
  void SetAuthentication(std::unique_ptr<TPxAuthentication> value) {
    FAuthentication = std::move(value);
  }
  /// Hands the scheme object to the caller; the model keeps none.
  std::unique_ptr<TPxAuthentication> ReleaseAuthentication() { return std::move(FAuthentication); }
  const std::string& MethodOverride() const noexcept { return FMethodOverride; }
  void SetMethodOverride(std::string value) { FMethodOverride = std::move(value); }

 private:
  std::string FAccept, FAcceptCharSet, FAcceptEncoding, FAcceptLanguage, FFrom, FPassword, FReferer,
      FUserAgent, FUsername, FHost, FProxyConnection;
  TPxEntityRanges FRanges;
  bool FBasicAuthentication = false;
  std::unique_ptr<TPxAuthentication> FAuthentication;
  std::string FMethodOverride;
};

/// The headers a server sends with a response.
class TPxResponseHeaderInfo : public TPxEntityHeaderInfo {
 public:
  explicit TPxResponseHeaderInfo(TPersistent* owner = nullptr);

  void Clear() override;
  void ProcessHeaders() override;
  void SetHeaders() override;

  const std::string& AcceptPatch() const noexcept { return FAcceptPatch; }
  void SetAcceptPatch(std::string value) { FAcceptPatch = std::move(value); }
  const std::string& AcceptRanges() const noexcept { return FAcceptRanges; }
  void SetAcceptRanges(std::string value) { FAcceptRanges = std::move(value); }
  const std::string& Location() const noexcept { return FLocation; }
  void SetLocation(std::string value) { FLocation = std::move(value); }
  const std::string& Server() const noexcept { return FServer; }
  void SetServer(std::string value) { FServer = std::move(value); }
  const std::string& ProxyConnection() const noexcept { return FProxyConnection; }
  void SetProxyConnection(std::string value) { FProxyConnection = std::move(value); }
  /// One line per "Proxy-Authenticate" / "WWW-Authenticate" header received.
  TPxHeaderList& ProxyAuthenticate() noexcept { return FProxyAuthenticate; }
  void SetProxyAuthenticate(const TStrings& value) { FProxyAuthenticate.Assign(value); }
  TPxHeaderList& WWWAuthenticate() noexcept { return FWWWAuthenticate; }
  void SetWWWAuthenticate(const TStrings& value) { FWWWAuthenticate.Assign(value); }

 private:
  std::string FAcceptPatch, FAcceptRanges, FLocation, FServer, FProxyConnection;
  TPxHeaderList FProxyAuthenticate;
  TPxHeaderList FWWWAuthenticate;
};

/// The HTTP headers an HTML body declares in its meta tags.
class TPxMetaHTTPEquiv : public TPxEntityHeaderInfo {
 public:
  using TPxEntityHeaderInfo::TPxEntityHeaderInfo;
  /// Reads the meta http-equiv tags (and a meta charset, which wins) of the HTML in the stream.
  void ProcessMetaHTTPEquiv(TStream* stream);
};

/// A client's proxy: server, port, credentials and the scheme object for them.
class TPxProxyConnectionInfo : public TPersistent {
 public:
  TPxProxyConnectionInfo();

  void Assign(const TPersistent& source) override;
  /// Empties server, user name and password and sets the port to 0.
  void Clear();
  /// Adds "Proxy-Authorization" to a request's headers when there are credentials to send.
  void SetHeaders(TPxHeaderList& headers);

  TPxAuthentication* Authentication() const noexcept { return FAuthentication.get(); }
  void SetAuthentication(std::unique_ptr<TPxAuthentication> value) {
    FAuthentication = std::move(value);
  }
  const std::string& ProxyPassword() const noexcept { return FPassword; }
  void SetProxyPassword(std::string value) { FPassword = std::move(value); }
  int ProxyPort() const noexcept { return FPort; }
  /// Another port frees the scheme object first.
  void SetProxyPort(int value);
  const std::string& ProxyServer() const noexcept { return FServer; }
  /// Another server (not only another letter case) frees the scheme object first.
  void SetProxyServer(std::string_view value);
  const std::string& ProxyUsername() const noexcept { return FUsername; }
  void SetProxyUsername(std::string value) { FUsername = std::move(value); }
  bool BasicAuthentication() const noexcept { return FBasicAuthentication; }
  void SetBasicAuthentication(bool value) noexcept { FBasicAuthentication = value; }

 private:
  std::unique_ptr<TPxAuthentication> FAuthentication;
  std::string FPassword;
  int FPort = 0;
  std::string FServer;
  std::string FUsername;
  bool FBasicAuthentication = false;
};

namespace PxHTTPHeaderInfo {

/// Whether a comma-separated token list (Connection, Transfer-Encoding; RFC 9110 section 5.6.1)
/// holds the token, in any letter case.
bool HasToken(std::string_view list, std::string_view token);

}  // namespace PxHTTPHeaderInfo

}  // namespace Praxo
