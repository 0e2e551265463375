/*
 * Answers a DIGEST-MD5 challenge (RFC 2831) with proof that the client knows the password, without
 * sending it. StartAuthenticate splits the challenge into directives, rejects those it cannot
 * meet, makes a client nonce and writes the answer; CalcDigestResponse computes the hash inside
 * it. Both must work from identical user, realm, nonce, count and URI values, since the server
 * repeats the calculation from what it receives.
 */
#include "Protocols/auth/PxSASLDigest.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "Protocols/support/PxResourceStringsProtocols.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxRandom.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxResourceStringsProtocols;

namespace {

using TDirectives = std::vector<std::pair<std::string, std::string>>;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The directives of a digest-challenge: name=value or name="quoted value", separated by commas.
// A quoted value runs to the next quote that no backslash escapes; its escapes are undone.
TDirectives ParseChallenge(std::string_view text) {
  // The text realm="a,b",nonce="x\"y",qop=auth gives realm a,b then nonce x"y then qop auth: a
  // comma inside quotes belongs to the value, and order and duplicates are kept for Find and
  // Count.
  TDirectives result;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (IsBlank(text[at]) || text[at] == ',')) ++at;
    const std::size_t eq = text.find('=', at);
    // Trailing text without "=" is ignored, not reported.
    if (eq == std::string_view::npos) break;
    std::string name = Trim(text.substr(at, eq - at));
    at = eq + 1;
    while (at < text.size() && IsBlank(text[at])) ++at;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      ++at;
      while (at < text.size() && text[at] != '"') {
        // Skips the backslash so that the next character is taken literally, even a quote. A
        // backslash at the very end of the text has nothing to escape and is kept.
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        value += text[at++];
      }
      // Whatever stands between the closing quote and the next comma is skipped. An unclosed quote
      // has already taken the rest of the text.
      const std::size_t comma = text.find(',', at);
      at = comma == std::string_view::npos ? text.size() : comma + 1;
    } else {
      std::size_t comma = text.find(',', at);
      if (comma == std::string_view::npos) comma = text.size();
      value = Trim(text.substr(at, comma - at));
      at = comma + 1;
    }
    result.emplace_back(std::move(name), std::move(value));
  }
  return result;
}

// The first directive of the name, or nullptr.
const std::string* Find(const TDirectives& directives, std::string_view name) {
  for (const auto& [key, value] : directives)
    if (TextIsSame(key, name)) return &value;
  return nullptr;
}

// How many directives have the name.
std::size_t Count(const TDirectives& directives, std::string_view name) {
  std::size_t count = 0;
  for (const auto& directive : directives) count += TextIsSame(directive.first, name) ? 1 : 0;
  return count;
}

// Whether the comma-separated list holds the word.
bool ListHolds(std::string_view list, std::string_view word) {
  std::size_t at = 0;
  // Items are compared whole, so "auth" is not found in "auth-int, auth-conf". The last item sets
  // at to one past the size, which ends the loop.
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string_view::npos) comma = list.size();
    if (TextIsSame(TrimView(list.substr(at, comma - at)), word)) return true;
    at = comma + 1;
  }
  return false;
}

// A value sent in the answer; CR, LF and NUL would let it end the line or the string.
const std::string& Checked(std::string_view directive, const std::string& value) {
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // stop before it.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw EPxSASLDigestException(
        PraxoFormat(LoadResString(RSSASLDigestLineBreakInValue), {directive}));
  return value;
}

// name="value" with backslashes and quotes escaped (RFC 2831 quoted-string).
void AddQuoted(std::string& answer, std::string_view name, const std::string& value) {
  Checked(name, value);
  answer += name;
  answer += "=\"";
  // Only the transmitted text is escaped; the hash is computed over the plain value.
  answer += PxGlobalProtocols::EscapeQuotedString(value);
  answer += '"';
}

TPxBytes Bytes(std::string_view text) {
  return TPxBytes(text.begin(), text.end());
}

void Append(TPxBytes& bytes, std::string_view text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
}

std::string HexMD5(const TPxBytes& bytes) {
  TPxHashMessageDigest5 md5;
  // The case matters, because these digits are themselves hashed again as text in
  // CalcDigestResponse.
  return LowerCase(md5.HashBytesAsHex(bytes));
}

}  // namespace

namespace PxSASLDigest {

std::string CalcDigestResponse(std::string_view userName, std::string_view password,
                               std::string_view realm, std::string_view nonce,
                               std::string_view cnonce, int nc, std::string_view qop,
                               std::string_view digestURI, std::string_view authzid) {
  PxFIPS::CheckMD5Permitted();
  TPxHashMessageDigest5 md5;
  std::string secret(userName);
  secret += ':';
  secret += realm;
  secret += ':';
  secret += password;
  // A1 starts with the 16 raw digest bytes, not their hex form; the nonces are appended to these
  // bytes before the second hash.
  TPxBytes a1 = md5.HashBytes(Bytes(secret));
  Append(a1, ":");
  Append(a1, nonce);
  Append(a1, ":");
  Append(a1, cnonce);
  // An empty authzid adds no colon either, matching the answer, which then omits the directive.
  if (!authzid.empty()) {
    Append(a1, ":");
    Append(a1, authzid);
  }
  std::string a2;
  if (TextIsSame(qop, "auth")) {
    a2 = "AUTHENTICATE:" + std::string(digestURI);
  } else if (TextIsSame(qop, "auth-int") || TextIsSame(qop, "auth-conf")) {
    a2 = "AUTHENTICATE:" + std::string(digestURI) + ":00000000000000000000000000000000";
  }
  std::string kd = HexMD5(a1);
  kd += ':';
  kd += nonce;
  kd += ':';
  // Eight digits, so 1 becomes "00000001", the same text StartAuthenticate writes after nc=.
  kd += IntToHex(static_cast<std::uint32_t>(nc), 8);
  kd += ':';
  kd += cnonce;
  kd += ':';
  kd += qop;
  kd += ':';
  kd += HexMD5(Bytes(a2));
  return HexMD5(Bytes(kd));
}

}  // namespace PxSASLDigest

std::string TPxSASLDigest::StartAuthenticate(std::string_view challenge, std::string_view host,
                                             std::string_view protocolName) {
  // Protocol "imap" and host "h" give "imap/h". The one string is both sent and hashed.
  const std::string digestURI = std::string(protocolName) + '/' + std::string(host);
  const TDirectives directives = ParseChallenge(challenge);
  // The lambda returns a reference, so a missing directive needs an empty string that outlives the
  // call.
  static const std::string none;
  auto value = [&](std::string_view name) -> const std::string& {
    const std::string* found = Find(directives, name);
    return found ? *found : none;
  };

  // Only authentication is offered: "auth" also where the server would take "auth-int" (that
  // server would then expect every later message wrapped), refused where it wants privacy only.
  const std::string* qopOptions = Find(directives, "qop");
  if (qopOptions && ListHolds(*qopOptions, "auth-conf") && !ListHolds(*qopOptions, "auth"))
    throw EPxSASLDigestAuthConfNotSupported(LoadResString(RSSASLDigestAuthConfNotSupported));
  // A server that lists its protections without "auth" takes no answer of authentication only
  // (RFC 2831, 2.1.1: absent, the list is "auth").
  if (qopOptions && !ListHolds(*qopOptions, "auth"))
    throw EPxSASLDigestChallException(LoadResString(RSSASLDigestNoAuthQop));
  const std::string qop = "auth";

  // RFC 2831, 2.1.1: the nonce appears exactly once, else the exchange is aborted.
  const std::size_t nonces = Count(directives, "nonce");
  if (nonces == 0) throw EPxSASLDigestChallException(LoadResString(RSSASLDigestMissingNonce));
  if (nonces > 1) throw EPxSASLDigestChallException(LoadResString(RSSASLDigestManyNonces));
  const std::string& nonce = value("nonce");
  // A missing realm is no error: it is sent as an empty quoted value and hashed as empty.
  const std::string& realm = value("realm");
  const std::string& algorithm = value("algorithm");
  if (algorithm.empty())
    throw EPxSASLDigestChallNoAlgorithm(LoadResString(RSSASLDigestMissingAlgorithm));
  if (!TextIsSame(algorithm, "md5-sess"))
    throw EPxSASLDigestChallInvalidAlg(LoadResString(RSSASLDigestInvalidAlgorithm));

  // Each call makes a new client nonce, so the use count that goes with it is 1.
  const std::string cnonce = MakeCNonce();
  const int nc = 1;
  const std::string user = GetUsername();

  std::string answer;
  if (const std::string* charset = Find(directives, "charset")) {
    answer += "charset=";
    answer += Checked("charset", *charset);
    answer += ',';
  }
  AddQuoted(answer, "username", user);
  answer += ',';
  AddQuoted(answer, "realm", realm);
  answer += ',';
  AddQuoted(answer, "nonce", nonce);
  answer += ",nc=";
  answer += IntToHex(static_cast<std::uint32_t>(nc), 8);
  answer += ',';
  AddQuoted(answer, "cnonce", cnonce);
  answer += ',';
  AddQuoted(answer, "digest-uri", digestURI);
  if (!Fauthzid.empty()) {
    answer += ',';
    AddQuoted(answer, "authzid", Fauthzid);
  }
  answer += ",response=";
  // Takes the unescaped values; passing the quoted forms would give a different hash for a name
  // that contains a quote or backslash.
  answer += PxSASLDigest::CalcDigestResponse(user, GetPassword(), realm, nonce, cnonce, nc, qop,
                                             digestURI, Fauthzid);
  answer += ",qop=";
  answer += qop;
  return answer;
}

bool TPxSASLDigest::IsReadyToStart() {
  // In FIPS mode LoginSASL therefore passes this mechanism over before CalcDigestResponse gets to
  // its MD5 check.
  return !PxFIPS::GetFIPSMode();
}

std::string TPxSASLDigest::MakeCNonce() {
  std::uint8_t random[16];
  PxCryptoRandomBytes(random, sizeof random);
  // The 16 random bytes are four 32-bit words, hence the 4, and make 32 hex digits, which need no
  // escaping in the quoted value.
  return LowerCase(TPxHash::LongWordHashToHex(TPxBytes(random, random + sizeof random), 4));
}

}  // namespace Praxo
