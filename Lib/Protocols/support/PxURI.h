// A URL split into its parts and composed again, with the percent-coding of paths, query
// parameters and decoded text (RFC 3986).
#pragma once

#include <string>
#include <string_view>

#include "rtl/PxFlags.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxURIException, EPxException);

enum class TPxURIOptionalFields { ofAuthInfo, ofBookmark };
using TPxURIOptionalFieldsSet = TPxFlags<TPxURIOptionalFields>;

/// For `http://u@host:8080/a/b/doc.htm?x=1#top`: Protocol "http", Username "u", Host "host",
/// Port "8080", Path "/a/b/", Document "doc.htm", Params "x=1", Bookmark "top".
class TPxURI {
 public:
  explicit TPxURI(std::string_view uri = {});

  /// Reading composes the URL without user information and fragment; writing parses.
  std::string URI() const { return GetFullURI(); }
  void SetURI(std::string_view value);
  std::string GetURI() const { return GetFullURI(); }

  /// The composed URL; raises EPxURIException when Protocol or Host is empty.
  std::string GetFullURI(TPxURIOptionalFieldsSet optionalFields = {}) const;
  /// Path + Document, then "?" + Params when there are parameters.
  std::string GetPathAndParams() const;

  /// Turns "\" into "/" from after the scheme's "://" (or first ":") up to the query or fragment.
  static void NormalizePath(std::string& text);
  /// Percent-decoding: "%XX" bytes and "%uXXXX" characters; the bytes are read as text in
  /// byteEncoding (UTF-8 when null). Malformed escapes never raise.
  static std::string URLDecode(std::string_view text, IPxTextEncoding byteEncoding = nullptr);
  /// The URL with path, document and query percent-encoded (no user information or fragment).
  static std::string URLEncode(std::string_view url, IPxTextEncoding byteEncoding = nullptr);
  static std::string PathEncode(std::string_view text, IPxTextEncoding byteEncoding = nullptr);
  static std::string ParamsEncode(std::string_view text, IPxTextEncoding byteEncoding = nullptr);

  const std::string& Protocol() const { return FProtocol; }
  void SetProtocol(std::string value) { FProtocol = std::move(value); }
  const std::string& Username() const { return FUserName; }
  void SetUsername(std::string value) { FUserName = std::move(value); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }
  const std::string& Host() const { return FHost; }
  void SetHost(std::string value) { FHost = std::move(value); }
  const std::string& Port() const { return FPort; }
  void SetPort(std::string value) { FPort = std::move(value); }
  const std::string& Path() const { return FPath; }
  void SetPath(std::string value) { FPath = std::move(value); }
  const std::string& Document() const { return FDocument; }
  void SetDocument(std::string value) { FDocument = std::move(value); }
  const std::string& Params() const { return FParams; }
  void SetParams(std::string value) { FParams = std::move(value); }
  const std::string& Bookmark() const { return FBookmark; }
  void SetBookmark(std::string value) { FBookmark = std::move(value); }
  TPxIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TPxIPVersion value) { FIPVersion = value; }
  /// The last text given to SetURI.
  const std::string& LastURI() const { return FURI; }

 private:
  std::string FProtocol, FUserName, FPassword, FHost, FPort, FPath, FDocument, FParams, FBookmark;
  TPxIPVersion FIPVersion = TPxIPVersion::Id_IPv4;
  std::string FURI;
};

}  // namespace Praxo
