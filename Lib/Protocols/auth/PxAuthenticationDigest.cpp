/*
 * Answers an HTTP Digest challenge. DoNext picks a usable challenge from the server's header lines
 * and stores its values; Authentication then hashes them with the user name, password, method and
 * URI into one header value. FCurrentStep links the two: DoNext sets it to 1 once an answer can be
 * built, and Authentication puts it back to 0. The nonce count outlives a single answer and
 * restarts when the nonce changes.
 */
#include "Protocols/auth/PxAuthenticationDigest.h"

#include <cstdint>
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

namespace {

namespace RS = PxResourceStringsProtocols;

// MD5 of the text in the default text encoding, as 32 lower-case hexadecimal digits.
std::string H(std::string_view text) {
  TPxHashMessageDigest5 md5;
  // Lower case matters because these digits are themselves hashed again as text in A1 and the
  // response.
  return LowerCase(md5.HashStringAsHex(text));
}

// A quoted-string of RFC 7230: the value between double quotes, its "\" and '"' escaped.
std::string Quoted(std::string_view value) {
  return '"' + PxGlobalProtocols::EscapeQuotedString(value) + '"';
}

// A value that would end the header line (or be cut at a NUL) is refused before anything is
// sent: escaping cannot make it safe.
void CheckValue(std::string_view directive, std::string_view value) {
  // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw EPxDigestInvalidValue(
        PraxoFormat(LoadResString(RS::RSHTTPAuthInvalidValue), {directive}));
}

bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whether the list element at pos starts a challenge of its own: a scheme token followed by a
// blank and something other than "=" (an auth-param is a token followed by "=").
bool StartsChallenge(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && IsTokenChar(text[end])) ++end;
  // In 'nonce="b"' the token is followed directly by "=", so it is a parameter; in 'Basic
  // realm="b"' a blank follows and the test goes on.
  if (end == pos || end >= text.size() || (text[end] != ' ' && text[end] != '\t')) return false;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return end < text.size() && text[end] != '=';
}

// The challenges of one header value: RFC 7235 4.1 lets a server list several in one field,
// separated by commas like their parameters.
std::vector<std::string> SplitChallenges(std::string_view text) {
  std::vector<std::string> challenges;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Skips the escaped character, so an escaped quote does not end the quoted string and expose
      // a comma inside it.
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      std::size_t next = i + 1;
      while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == ','))
        ++next;
      // For 'Digest realm="a", Basic realm="b"' the comma before Basic ends the first challenge; a
      // comma before a further parameter is passed over and the challenge goes on.
      if (StartsChallenge(text, next)) {
        challenges.emplace_back(Trim(text.substr(start, i - start)));
        start = next;
        // The loop's own increment then lands on the first character of the new challenge.
        i = next - 1;
      }
    }
  }
  challenges.emplace_back(Trim(text.substr(start)));
  return challenges;
}

bool IsSupportedAlgorithm(std::string_view algorithm) {
  // A challenge that names no algorithm counts as MD5, which DoNext fills in.
  return algorithm.empty() || TextIsSame(algorithm, "MD5") || TextIsSame(algorithm, "MD5-sess");
}

}  // namespace

TPxDigestAuthentication::TPxDigestAuthentication() {
  PxFIPS::CheckMD5Permitted();
}

void TPxDigestAuthentication::SetUserName(std::string_view value) {
  // Checked here, as given: Params would keep a line break only as a fold.
  CheckValue("username", value);
  TPxAuthentication::SetUserName(value);
}

void TPxDigestAuthentication::SetRequest(std::string_view method, std::string_view uri) {
  // Both values go into the hash, so they must be set before Authentication and match the request
  // that is sent.
  FMethod = method;
  FUri = uri;
}

TPxAuthWhatsNext TPxDigestAuthentication::DoNext() {
  // An answer is already due, so the stored challenge is kept and not read again.
  if (FCurrentStep != 0) return TPxAuthWhatsNext::wnDoRequest;
  FDomain.Clear();
  FQopOptions.Clear();
  TStringList challenge = ChooseChallenge();
  FRealm = challenge.Values("realm");
  std::string nonce = challenge.Values("nonce");
  // The count must rise with each answer under one nonce: a repeated nonce keeps it, so a second
  // answer sends nc=00000002.
  if (nonce != FNonce) {
    FNonce = nonce;
    FNonceCount = 1;
  }
  std::string domain = challenge.Values("domain");
  for (;;) {
    std::size_t space = domain.find(' ');
    // "/a /b" adds "/a" and then "/b". Without a space the whole rest is added and the loop ends,
    // so an empty value adds one empty entry.
    FDomain.Add(domain.substr(0, space));
    if (space == std::string::npos) break;
    domain.erase(0, space + 1);
  }
  FOpaque = challenge.Values("opaque");
  FStale = TextIsSame(challenge.Values("stale"), "True");
  FAlgorithm = challenge.Values("algorithm");
  FQopOptions.SetCommaText(challenge.Values("qop"));
  if (FAlgorithm.empty()) FAlgorithm = "MD5";
  // The step stays 0, so the challenge is read again once the program has supplied a name.
  if (Username().empty()) return TPxAuthWhatsNext::wnAskTheProgram;
  FCurrentStep = 1;
  return TPxAuthWhatsNext::wnDoRequest;
}

TStringList TPxDigestAuthentication::ChooseChallenge() const {
  bool offered = false;
  for (const std::string& line : AuthParams()) {
    for (const std::string& challenge : SplitChallenges(line)) {
      std::string params = challenge;
      if (!TextIsSame(Fetch(params, " "), "Digest")) continue;
      TStringList pairs = PxAuthentication::ParseChallengeParams(params);
      // The first supported challenge wins; one with another algorithm listed before it is passed
      // over and only noted in offered.
      if (IsSupportedAlgorithm(pairs.Values("algorithm"))) return pairs;
      offered = true;
    }
  }
  if (offered) throw EPxInvalidAlgorithm(LoadResString(RS::RSHTTPAuthInvalidHash));
  return {};
}

std::string TPxDigestAuthentication::MakeCnonce() {
  std::uint8_t bytes[16];
  PxCryptoRandomBytes(bytes, sizeof bytes);
  std::string text;
  // Two digits per byte keep leading zeros, so the length is fixed: the value 10 gives "0a".
  for (std::uint8_t b : bytes) text += LowerCase(IntToHex(b, 2));
  return text;
}

std::string TPxDigestAuthentication::Authentication() {
  if (FCurrentStep != 1) return "Digest";
  const std::string user = Username();
  // These checks run before the count and the step change, so a refused value leaves the object at
  // step 1.
  CheckValue("username", user);
  CheckValue("realm", FRealm);
  CheckValue("nonce", FNonce);
  CheckValue("algorithm", FAlgorithm);
  CheckValue("uri", FUri);
  CheckValue("opaque", FOpaque);

  const std::string cnonce = MakeCnonce();
  std::string a1 = user + ":" + FRealm + ":" + Password();
  // For user "bob", realm "r" and password "pw", A1 is "bob:r:pw"; MD5-sess replaces it with its
  // hash, the nonce and the client nonce.
  if (TextIsSame(FAlgorithm, "MD5-sess")) a1 = H(a1) + ":" + FNonce + ":" + cnonce;
  std::string a2 = FMethod + ":" + FUri;
  std::string qop;
  // When the server offers both, "auth-int" wins, and POST to /x gives "POST:/x:" followed by the
  // body's hash. The body must therefore be set beforehand.
  if (FQopOptions.IndexOf("auth-int") >= 0) {
    qop = "auth-int";
    a2 += ":" + H(FEntityBody);
  } else if (FQopOptions.IndexOf("auth") >= 0) {
    qop = "auth";
  }
  const std::string nc = IntToHex(static_cast<std::uint32_t>(FNonceCount), 8);
  // With a qop the hashed text is H(A1):nonce:nc:cnonce:qop:H(A2); without one it is
  // H(A1):nonce:H(A2).
  const std::string middle = qop.empty() ? std::string() : nc + ":" + cnonce + ":" + qop + ":";
  const std::string response = H(H(a1) + ":" + FNonce + ":" + middle + H(a2));

  std::string result = "Digest username=" + Quoted(user) + ", realm=" + Quoted(FRealm) +
                       ", nonce=" + Quoted(FNonce) + ", algorithm=" + Quoted(FAlgorithm) +
                       ", uri=" + Quoted(FUri);
  // The server repeats the hash from these values, so they must be the same texts that went into
  // middle.
  if (!qop.empty()) result += ", qop=" + Quoted(qop) + ", nc=" + nc + ", cnonce=" + Quoted(cnonce);
  result += ", response=" + Quoted(response);
  if (!FOpaque.empty()) result += ", opaque=" + Quoted(FOpaque);

  ++FNonceCount;
  // Makes the next DoNext read the server's new challenge instead of reusing this one.
  FCurrentStep = 0;
  return result;
}

}  // namespace Praxo
