// The Digest scheme of RFC 2617 (MD5 and MD5-sess; qop "auth-int", "auth", or the RFC 2069 form
// when the server names no quality of protection).
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxAuthentication.h"
#include "rtl/PxStrings.h"

namespace Praxo {

/// "Unsupported hash algorithm. This implementation supports only MD5 encoding."
PX_DECLARE_EXCEPTION(EPxInvalidAlgorithm, EPxException);
/// A value to be sent in the header holds a CR, LF or NUL (raised before anything is sent).
PX_DECLARE_EXCEPTION(EPxDigestInvalidValue, EPxException);

class TPxDigestAuthentication : public TPxAuthentication {
 public:
  /// Raises EPxFIPSAlgorithmNotAllowed in FIPS mode (MD5 is not allowed there).
  TPxDigestAuthentication();

  /// Raises EPxDigestInvalidValue for a name holding a CR, LF or NUL.
  void SetUserName(std::string_view value) override;
  void SetRequest(std::string_view method, std::string_view uri) override;
  /// At step 0 "Digest" alone; at step 1 the full response (then back to step 0, the nonce
  /// count one higher). Raises EPxDigestInvalidValue when the user name, realm, URI, nonce or
  /// opaque value holds a CR, LF or NUL.
  std::string Authentication() override;

  const std::string& Method() const noexcept { return FMethod; }
  void SetMethod(std::string_view value) { FMethod = value; }
  const std::string& Uri() const noexcept { return FUri; }
  void SetUri(std::string_view value) { FUri = value; }
  /// The request body, hashed into the response under qop "auth-int".
  const std::string& EntityBody() const noexcept { return FEntityBody; }
  void SetEntityBody(std::string_view value) { FEntityBody = value; }

 protected:
  /// At step 1: wnDoRequest. At step 0 the "Digest" challenge is read (a new nonce restarts the
  /// nonce count at 1), then with a user name step 1 and wnDoRequest, without one
  /// wnAskTheProgram.
  TPxAuthWhatsNext DoNext() override;
  int GetSteps() const override { return 1; }
  /// The client nonce of one response: 16 bytes from the system's random source as 32 lower-case
  /// hexadecimal digits.
  virtual std::string MakeCnonce();
  /// The parameters of the first "Digest" challenge (of every AuthParams line, several to a line
  /// as RFC 7235 allows) whose algorithm is MD5 or MD5-sess, or none named; EPxInvalidAlgorithm
  /// when Digest challenges are offered but none of them has such an algorithm; empty when none
  /// is offered.
  TStringList ChooseChallenge() const;

  std::string FRealm;
  bool FStale = false;
  std::string FOpaque;
  TStringList FDomain;
  std::string FNonce;
  int FNonceCount = 0;
  std::string FAlgorithm;
  std::string FMethod;
  std::string FUri;
  std::string FEntityBody;
  TStringList FQopOptions;
};

}  // namespace Praxo
