// HTTP authentication schemes: the base every scheme derives from, the global registry that maps a
// scheme name ("Basic", "Digest", "NTLM", "Negotiate") to a scheme class, and the Basic scheme
// (RFC 7617).
//
// An HTTP client answers a 401 (or, with a second object, a 407) through one scheme object per
// request: it picks the class of the first challenge whose scheme word is registered, gives it
// the credentials (SetUserName, SetPassword) and every challenge value (SetAuthParams), calls Next
// until the object answers wnDoRequest or gives up, and before each request it sends calls
// SetRequest and then Authentication for the value of the Authorization header. KeepAlive tells
// whether the connection must stay open between the steps; Steps equal to CurrentStep when the
// connection closes means the exchange is complete; Reset is called when a challenge is not
// answered.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/support/PxHeaderList.h"
#include "rtl/PxClasses.h"
#include "rtl/PxFlags.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

/// What the client does after a step.
enum class TPxAuthWhatsNext {
  wnAskTheProgram,  // the scheme needs credentials from the application
  wnDoRequest,      // send the request again with the header Authentication now gives
  wnFail            // give up
};

enum class TPxAuthenticationSchemes { asBasic, asDigest, asNTLM, asUnknown };
using TPxAuthSchemeSet = TPxFlags<TPxAuthenticationSchemes>;

/// Declared for the registry; registering a name that is present replaces its class instead.
PX_DECLARE_EXCEPTION(EPxAlreadyRegisteredAuthenticationMethod, EPxException);

class TPxAuthentication;

/// The "class" of a scheme: makes a new object of it. Two values are the same class when they
/// are the same function, so TPxAuthentication::ClassOf<T>() always gives the same value for T.
using TPxAuthenticationClass = std::unique_ptr<TPxAuthentication> (*)();

class TPxAuthentication : public TPersistent {
 public:
  TPxAuthentication();
  TPxAuthentication(const TPxAuthentication&) = delete;
  TPxAuthentication& operator=(const TPxAuthentication&) = delete;
  ~TPxAuthentication() override = default;

  /// The class value of a scheme class T.
  template <class T>
  static TPxAuthenticationClass ClassOf() {
    static_assert(std::is_base_of_v<TPxAuthentication, T>, "schemes derive from TPxAuthentication");
    return [] { return std::unique_ptr<TPxAuthentication>(std::make_unique<T>()); };
  }

  /// One step of the exchange (DoNext).
  TPxAuthWhatsNext Next() { return DoNext(); }

  /// The value of the Authorization (or Proxy-Authorization) header to send; empty for none.
  virtual std::string Authentication() = 0;
  /// Whether the connection must stay open between the steps of the exchange.
  virtual bool KeepAlive() const { return false; }
  /// Back to step 0; the credentials stay.
  virtual void Reset();
  /// The method and URI of the request about to be sent.
  virtual void SetRequest(std::string_view method, std::string_view uri);

  virtual void SetUserName(std::string_view value);
  virtual void SetPassword(std::string_view value);
  /// The Params values "Username" and "Password"; empty when absent.
  std::string Username() const;
  std::string Password() const;

  int Steps() const { return GetSteps(); }
  int CurrentStep() const noexcept { return FCurrentStep; }

  /// The credentials and scheme values as header lines ("Username", "Password", "Domain").
  TPxHeaderList& Params() noexcept { return FParams; }
  const TPxHeaderList& Params() const noexcept { return FParams; }
  /// The challenge values received, one per line, each starting with its scheme word.
  TPxHeaderList& AuthParams() noexcept { return FAuthParams; }
  const TPxHeaderList& AuthParams() const noexcept { return FAuthParams; }
  /// Copies the lines of the list into AuthParams as they are.
  void SetAuthParams(const TStrings& value);

 protected:
  virtual TPxAuthWhatsNext DoNext() = 0;
  virtual int GetSteps() const { return 0; }

  /// The first AuthParams line that starts with the scheme word (any case), whole; empty when
  /// none does.
  std::string ReadAuthInfo(std::string_view scheme) const;
  /// The name-value pairs of the scheme's challenge (ReadAuthInfo without its first word):
  /// names compare without case; quoted values lose their quotes and backslash escapes. A pair
  /// without "=" is a name with an empty value. Never raises.
  TStringList ReadChallenge(std::string_view scheme) const;

  int FCurrentStep = 0;
  TPxHeaderList FParams;
  TPxHeaderList FAuthParams;
  std::string FCharset;
};

namespace PxAuthentication {

/// Parses challenge parameters (the text after the scheme word) into name=value lines of a
/// list that compares names without case.
TStringList ParseChallengeParams(std::string_view text);

/// Registers a scheme class under a name. A name that is present (in any case) keeps its place
/// in the registry and takes the new class; a new name goes to the end.
void RegisterAuthenticationMethod(std::string_view methodName, TPxAuthenticationClass authClass);
/// Removes the name (any case); nothing when it is not registered.
void UnregisterAuthenticationMethod(std::string_view methodName);
/// The class registered under the name (any case), or nullptr. Starts the package first.
TPxAuthenticationClass FindAuthClass(std::string_view authName);
/// The registered names in registry order. Starts the package first.
std::vector<std::string> RegisteredAuthenticationMethods();

}  // namespace PxAuthentication

/// The Basic scheme: user name and password, base64-coded in the challenge's charset.
class TPxBasicAuthentication : public TPxAuthentication {
 public:
  TPxBasicAuthentication() = default;

  /// "Basic " and base64 of user name ":" password in the charset of the challenge (the 8-bit
  /// encoding before any challenge was read).
  std::string Authentication() override;

  const std::string& Realm() const noexcept { return FRealm; }
  void SetRealm(std::string_view value) { FRealm = value; }

 protected:
  /// Reads realm and charset ("charset", "accept-charset", "encoding", "enc"; ISO-8859-1 when
  /// none is given). At step 0: wnDoRequest with a user name, wnAskTheProgram without; at any
  /// other step wnFail.
  TPxAuthWhatsNext DoNext() override;
  int GetSteps() const override { return 1; }

  std::string FRealm;
};

}  // namespace Praxo
