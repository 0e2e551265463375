// The NTLM scheme with the library's own messages: three steps over one kept-open connection
// (negotiate, the server's challenge, authenticate).
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxAuthentication.h"

namespace Praxo {

class TPxNTLMAuthentication : public TPxAuthentication {
 public:
  /// Loads OpenSSL (DES); raises EPxOSSLCouldNotLoadSSLLibrary when it cannot.
  TPxNTLMAuthentication();

  /// "domain\user" gives the domain and the user of the messages.
  void SetUserName(std::string_view value) override;
  /// Step 1: the negotiate message. Step 2: the authenticate message answering the server's
  /// "NTLM" challenge. A missing challenge, or one that is no NTLM challenge message, resets the
  /// scheme and ends the request silently (EAbort).
  std::string Authentication() override;
  bool KeepAlive() const override { return true; }

 protected:
  TPxAuthWhatsNext DoNext() override;
  int GetSteps() const override { return 3; }

  std::string FNTLMInfo;
  std::string FHost;
  std::string FDomain;
  std::string FUser;
};

}  // namespace Praxo
