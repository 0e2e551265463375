/*
 * Splits a URI into its parts, joins them again, and converts text to and from percent escapes.
 * SetURI cuts scheme, fragment and query off a normalised copy, then separates user info, host and
 * port from path and document; GetFullURI and GetPathAndParams join the stored parts. URLEncode
 * parses first and escapes path, document and params separately, whereas URLDecode treats its
 * input as plain text and collects bytes before decoding them. A null encoding means UTF-8 in both
 * directions.
 */
#include "Protocols/support/PxURI.h"

#include <algorithm>

#include "Protocols/support/PxResourceStringsProtocols.h"
#include "Protocols/support/PxUriUtils.h"
#include "rtl/PxConvert.h"

namespace Praxo {

namespace {

// The value of count hexadecimal digits, or -1 when one of them is not a digit (or count is 0).
long HexNumber(std::string_view digits) {
  if (digits.empty()) return -1;
  long value = 0;
  for (const char c : digits) {
    const int h = PxHexValue(c);
    if (h < 0) return -1;
    value = value * 16 + h;
  }
  return value;
}

bool IsSchemeText(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  for (const char c : s)
    if (!IsAlphaNumeric(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

IPxTextEncoding OrUTF8(const IPxTextEncoding& encoding) {
  return encoding ? encoding : PraxoTextEncoding_UTF8();
}

// Splits off the fragment (from the first "#") and the query (from the first "?" before it).
void SplitQueryAndFragment(std::string& s, std::string& params, std::string& bookmark) {
  // The fragment goes first, so a "?" behind the "#" stays in it: "a#b?c" gives the bookmark "b?c"
  // and no params.
  const std::size_t hash = s.find('#');
  if (hash != std::string::npos) {
    bookmark = s.substr(hash + 1);
    s.erase(hash);
  }
  const std::size_t question = s.find('?');
  if (question != std::string::npos) {
    params = s.substr(question + 1);
    s.erase(question);
  }
}

// Percent-encodes every character that is a control character, a blank, beyond ASCII or one of
// reserved; "%XX" escapes already present are kept.
std::string PercentEncode(std::string_view text, const IPxTextEncoding& encoding,
                          std::string_view reserved) {
  std::string out;
  if (text.empty()) return out;
  out.reserve(text.size() + text.size() / 4);
  const IPxTextEncoding enc = OrUTF8(encoding);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Both digits must be present for an escape to be kept. Any other "%" falls through to the
    // reserved test and is encoded, so "%41" stays but "100%" becomes "100%25".
    if (c == '%' && i + 2 < text.size() + 0 && PxHexValue(text[i + 1]) >= 0 &&
        PxHexValue(text[i + 2]) >= 0) {
      out.append(text.substr(i, 3));
      i += 3;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x80 || reserved.find(c) != std::string_view::npos) {
      // The whole character is converted at once, because its bytes in the target encoding cannot
      // be found from one UTF-8 byte. In UTF-8, "é" becomes "%C3%A9".
      const std::size_t length = PxUriUtils::CalcUTF16CharLength(text, i);
      const TPxBytes bytes = ToBytes(text.substr(i, length), enc);
      for (const std::uint8_t b : bytes) {
        out += '%';
        PxAppendHex(out, b);
      }
      i += length;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

constexpr std::string_view ParamsReserved = "*<>#%\"{}|\\^[]`";
// Differs from ParamsReserved only by the "+". Neither set holds "/", "&" or "=", so a whole path
// or query keeps its structure.
constexpr std::string_view PathReserved = "*<>#%\"{}|\\^[]`+";

}  // namespace

TPxURI::TPxURI(std::string_view uri) {
  if (!uri.empty()) SetURI(uri);
}

void TPxURI::NormalizePath(std::string& text) {
  std::size_t start = 0;
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) {
    start = colon + 1;
    auto slash = [&](std::size_t k) {
      return k < text.size() && (text[k] == '/' || text[k] == '\\');
    };
    if (slash(colon + 1) && slash(colon + 2)) start = colon + 3;
  }
  for (std::size_t k = start; k < text.size(); ++k) {
    if (text[k] == '?' || text[k] == '#') break;
    if (text[k] == '\\') text[k] = '/';
  }
}

void TPxURI::SetURI(std::string_view value) {
  FURI = std::string(value);
  std::string s(value);
  NormalizePath(s);
  FProtocol.clear();
  FUserName.clear();
  FPassword.clear();
  FHost.clear();
  FPort.clear();
  FPath.clear();
  FDocument.clear();
  FParams.clear();
  FBookmark.clear();
  FIPVersion = TPxIPVersion::Id_IPv4;

  // A scheme only counts when "://" comes before any "/", "?" or "#" and the text before it is
  // a scheme name; otherwise "/r?u=http://x" would lose its path to a bogus scheme.
  const std::size_t sep = s.find("://");
  const bool hasScheme = sep != std::string::npos && s.find_first_of("/?#") == sep + 1 &&
                         IsSchemeText(std::string_view(s).substr(0, sep));
  bool absolute = false;
  if (hasScheme) {
    FProtocol = s.substr(0, sep);
    s.erase(0, sep + 3);
    absolute = true;
  } else if (s.compare(0, 2, "//") == 0) {
    // A reference such as "//host/a" has a host but no scheme. FProtocol stays empty, so
    // GetFullURI raises RSURINoProto until a protocol is set.
    s.erase(0, 2);
    absolute = true;
  }

  SplitQueryAndFragment(s, FParams, FBookmark);
  if (!absolute) {
    // Without an authority, everything up to the last slash is path: "a/b/c.htm" gives "a/b/" and
    // "c.htm", and the host stays empty.
    const std::size_t slash = s.rfind('/');
    if (slash != std::string::npos) {
      FPath = s.substr(0, slash + 1);
      s.erase(0, slash + 1);
    }
    FDocument = s;
    return;
  }

  std::string authority;
  const std::size_t slash = s.find('/');
  if (slash == std::string::npos) {
    authority = s;
    s.clear();
  } else {
    authority = s.substr(0, slash);
    s.erase(0, slash + 1);
  }

  // The last "@" ends the user info, so a user name may contain one: "u@d:p@host" gives user
  // "u@d", password "p" and host "host".
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    authority.erase(0, at + 1);
    // The first colon separates, so a password may contain further colons.
    const std::size_t colon = userInfo.find(':');
    if (colon == std::string::npos) {
      FUserName = userInfo;
    } else {
      FUserName = userInfo.substr(0, colon);
      FPassword = userInfo.substr(colon + 1);
    }
    // A password without a user name is dropped; GetFullURI likewise writes a password only after
    // a user name.
    if (FUserName.empty()) FPassword.clear();
  }

  // Brackets are looked for before any colon, because an IPv6 address contains colons itself:
  // "[::1]:8080" gives host "::1" and port "8080". The brackets are not stored; GetFullURI adds
  // them again for Id_IPv6.
  const std::size_t open = authority.find('[');
  const std::size_t close =
      open == std::string::npos ? std::string::npos : authority.find(']', open + 1);
  if (close != std::string::npos) {
    FHost = authority.substr(open + 1, close - open - 1);
    FIPVersion = TPxIPVersion::Id_IPv6;
    const std::size_t colon = authority.find(':', close + 1);
    if (colon != std::string::npos) FPort = authority.substr(colon + 1);
  } else {
    const std::size_t colon = authority.find(':');
    if (colon == std::string::npos) {
      FHost = authority;
    } else {
      FHost = authority.substr(0, colon);
      FPort = authority.substr(colon + 1);
    }
  }

  // The slash after the authority was removed above and is put back here: "a/b.htm" gives path
  // "/a/" and document "b.htm". With no directory, the path is "/".
  const std::size_t last = s.rfind('/');
  if (last == std::string::npos) {
    FPath = "/";
  } else {
    FPath = "/" + s.substr(0, last + 1);
    s.erase(0, last + 1);
  }
  FDocument = s;
}

std::string TPxURI::GetFullURI(TPxURIOptionalFieldsSet optionalFields) const {
  if (FProtocol.empty())
    throw EPxURIException(LoadResString(PxResourceStringsProtocols::RSURINoProto));
  if (FHost.empty()) throw EPxURIException(LoadResString(PxResourceStringsProtocols::RSURINoHost));
  std::string out = FProtocol + "://";
  if (optionalFields.Contains(TPxURIOptionalFields::ofAuthInfo) && !FUserName.empty()) {
    out += FUserName;
    if (!FPassword.empty()) out += ":" + FPassword;
    out += "@";
  }
  if (FIPVersion == TPxIPVersion::Id_IPv6)
    out += "[" + FHost + "]";
  else
    out += FHost;
  if (!FPort.empty()) {
    // The port is compared as text, so "80" is left out for HTTP while "080" is written.
    const bool isDefault = (TextIsSame(FProtocol, "HTTP") && FPort == "80") ||
                           (TextIsSame(FProtocol, "HTTPS") && FPort == "443") ||
                           (TextIsSame(FProtocol, "FTP") && FPort == "21");
    if (!isDefault) out += ":" + FPort;
  }
  out += GetPathAndParams();
  if (optionalFields.Contains(TPxURIOptionalFields::ofBookmark) && !FBookmark.empty())
    out += "#" + FBookmark;
  return out;
}

std::string TPxURI::GetPathAndParams() const {
  std::string out = FPath + FDocument;
  if (!FParams.empty()) out += "?" + FParams;
  return out;
}

std::string TPxURI::PathEncode(std::string_view text, IPxTextEncoding byteEncoding) {
  return PercentEncode(text, byteEncoding, PathReserved);
}

std::string TPxURI::ParamsEncode(std::string_view text, IPxTextEncoding byteEncoding) {
  return PercentEncode(text, byteEncoding, ParamsReserved);
}

std::string TPxURI::URLEncode(std::string_view url, IPxTextEncoding byteEncoding) {
  // Parsing first keeps the delimiters between the parts out of the encoder. Host, user info and
  // bookmark are not encoded.
  TPxURI uri(url);
  uri.SetPath(PathEncode(uri.Path(), byteEncoding));
  uri.SetDocument(PathEncode(uri.Document(), byteEncoding));
  uri.SetParams(ParamsEncode(uri.Params(), byteEncoding));
  return uri.URI();
}

std::string TPxURI::URLDecode(std::string_view text, IPxTextEncoding byteEncoding) {
  const IPxTextEncoding enc = OrUTF8(byteEncoding);
  // ASCII without an escape is its own UTF-8 text (the usual request path).
  if (enc->CodePage() == 65001 && std::all_of(text.begin(), text.end(), [](char c) {
        return c != '%' && static_cast<unsigned char>(c) < 0x80;
      }))
    return std::string(text);
  // Bytes are collected, not characters, because one character may span several escapes: "%C3%A9"
  // is a single "é" in UTF-8. Literal text is converted to the same encoding, so the buffer can be
  // decoded in one go at the end.
  TPxBytes bytes;
  bytes.reserve(text.size());
  auto appendText = [&](std::string_view piece) {
    if (piece.empty()) return;
    const TPxBytes b = ToBytes(piece, enc);
    bytes.insert(bytes.end(), b.begin(), b.end());
  };
  std::size_t i = 0;
  std::size_t runStart = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      ++i;
      continue;
    }
    appendText(text.substr(runStart, i - runStart));
    if (i + 1 < text.size() && (text[i + 1] == 'u' || text[i + 1] == 'U')) {
      long unit = HexNumber(text.substr(i + 2, 4));
      if (text.size() - i < 6) unit = -1;
      // Skips the escape whether or not it is valid; an invalid one adds nothing, so "%uZZZZb"
      // gives "b".
      i = std::min(text.size(), i + 6);
      if (unit >= 0) {
        char32_t cp = static_cast<char32_t>(unit);
        // A surrogate pair written as two escapes is one character.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= text.size() && text[i] == '%' &&
            (text[i + 1] == 'u' || text[i + 1] == 'U')) {
          const long low = HexNumber(text.substr(i + 2, 4));
          if (low >= 0xDC00 && low <= 0xDFFF) {
            // For "%uD83D%uDE00": 0x3D shifted by 10 is 0xF400, and with 0x10000 and 0x200 added
            // the result is 0x1F600. If the second escape is no low surrogate, i stays put and the
            // next pass decodes it.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            i += 6;
          }
        }
        appendText(CodePointToUTF8(cp));
      }
    } else {
      // The two characters after the '%': a character beyond ASCII is never a hexadecimal digit
      // and is not cut, so it ends the escape and stays as text.
      std::size_t count = 0;
      while (count < 2 && i + 1 + count < text.size() &&
             static_cast<unsigned char>(text[i + 1 + count]) < 0x80)
        ++count;
      const long value = HexNumber(text.substr(i + 1, count));
      i += 1 + count;
      // An escape with a non-hexadecimal digit, such as "%zz", is consumed without output.
      if (value >= 0) bytes.push_back(static_cast<std::uint8_t>(value));
    }
    runStart = i;
  }
  // Adds the literal text after the last escape, or the whole input when there was none.
  appendText(text.substr(runStart));
  return BytesToString(bytes, enc);
}

}  // namespace Praxo
