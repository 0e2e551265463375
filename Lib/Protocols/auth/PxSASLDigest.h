// SASL DIGEST-MD5 (RFC 2831), authentication only: the answer to the server's digest challenge.
// No integrity or privacy layer is offered, so the quality of protection asked for is "auth".
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxSASLUserPass.h"
#include "system/PxException.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxSASLDigestException, EPxException);
PX_DECLARE_EXCEPTION(EPxSASLDigestChallException, EPxSASLDigestException);
/// "missing algorithm in challange."
PX_DECLARE_EXCEPTION(EPxSASLDigestChallNoAlgorithm, EPxSASLDigestChallException);
/// "invalid algorithm in challange.": anything but md5-sess, the one algorithm of RFC 2831.
PX_DECLARE_EXCEPTION(EPxSASLDigestChallInvalidAlg, EPxSASLDigestChallException);
/// "auth-conf not yet supported.": the server offers only a privacy layer.
PX_DECLARE_EXCEPTION(EPxSASLDigestAuthConfNotSupported, EPxSASLDigestException);

class TPxSASLDigest : public TPxSASLUserPass {
 public:
  TPxSASLDigest() = default;

  /// The identity to act as (the authorization identity); empty acts as the user itself.
  const std::string& authzid() const noexcept { return Fauthzid; }
  void SetAuthzid(std::string_view value) { Fauthzid = value; }

  /// The digest response to the challenge; digest-uri is protocolName "/" host. Raises
  /// EPxSASLDigestException when a value to send holds CR, LF or NUL (it could end the line),
  /// and EPxSASLDigestChallException, before anything is answered, for a challenge RFC 2831
  /// 2.1.1 aborts on: no nonce or more than one, a qop list without "auth", no algorithm.
  std::string StartAuthenticate(std::string_view challenge, std::string_view host,
                                std::string_view protocolName) override;
  /// MD5 is allowed (the crypto provider is not in FIPS mode).
  bool IsReadyToStart() override;

  static std::string ServiceName() { return "DIGEST-MD5"; }
  std::string GetServiceName() const override { return ServiceName(); }

 protected:
  /// The client nonce: 16 bytes of the system's cryptographic source in lower-case hexadecimal.
  virtual std::string MakeCNonce();

 private:
  std::string Fauthzid;
};

namespace PxSASLDigest {

/// The response value of RFC 2831 section 2.1.2.1 (lower-case hexadecimal, algorithm md5-sess).
/// nc is written as 8 upper-case hexadecimal digits; authzid takes part in A1 when it is set.
std::string CalcDigestResponse(std::string_view userName, std::string_view password,
                               std::string_view realm, std::string_view nonce,
                               std::string_view cnonce, int nc, std::string_view qop,
                               std::string_view digestURI, std::string_view authzid);

}  // namespace PxSASLDigest

}  // namespace Praxo
