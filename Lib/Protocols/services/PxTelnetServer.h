// The Telnet server frame: on each connection an optional negotiation event, a login message,
// user name and password asked up to LoginAttempts times, then the application's OnExecute.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/PxContext.h"
#include "core/PxCustomTCPServer.h"
#include "rtl/PxResString.h"

namespace Praxo {

namespace PxTelnetServer {

inline constexpr TPxResourceString RSTELNETSRVUsernamePrompt{"RSTELNETSRVUsernamePrompt",
                                                              "Username: "};
inline constexpr TPxResourceString RSTELNETSRVPasswordPrompt{"RSTELNETSRVPasswordPrompt",
                                                              "Password: "};
inline constexpr TPxResourceString RSTELNETSRVInvalidLogin{"RSTELNETSRVInvalidLogin",
                                                            "Invalid Login."};
inline constexpr TPxResourceString RSTELNETSRVMaxloginAttempt{
    "RSTELNETSRVMaxloginAttempt", "Allowed login attempts exceeded, good bye."};
inline constexpr TPxResourceString RSTELNETSRVNoAuthHandler{
    "RSTELNETSRVNoAuthHandler", "No authentication handler has been specified."};
inline constexpr TPxResourceString RSTELNETSRVWelcomeString{"RSTELNETSRVWelcomeString",
                                                             "Praxo Telnet Server"};

/// How long a login may take, from the connection to the accepted password (milliseconds).
inline constexpr int LoginTimeout = 60000;

}  // namespace PxTelnetServer

/// What the login of one connection found, and a value for the application.
class TTelnetData {
 public:
  std::string Username;
  std::string Password;
  std::uint32_t HUserToken = 0;  ///< the application's; the server never sets it
};

class TPxTelnetServerContext : public TPxServerContext {
 public:
  TPxTelnetServerContext(TPxTCPConnection* connection, TPxYarn* yarn,
                         TPxContextList* list = nullptr)
      : TPxServerContext(connection, yarn, list) {}
  TTelnetData* TelnetData() { return &FTelnetData; }

 private:
  TTelnetData FTelnetData;
};

using TAuthenticationEvent =
    std::function<void(TPxContext* context, const std::string& username,
                       const std::string& password, bool& authenticated)>;
using TPxTelnetNegotiateEvent = std::function<void(TPxContext* context)>;

class TPxTelnetServer : public TPxCustomTCPServer {
 public:
  TPxTelnetServer();
  ~TPxTelnetServer() override;

  int LoginAttempts() const { return FLoginAttempts; }
  void SetLoginAttempts(int value) { FLoginAttempts = value; }
  const std::string& LoginMessage() const { return FLoginMessage; }
  void SetLoginMessage(std::string value) { FLoginMessage = std::move(value); }
  /// Whether the server offers to echo (IAC WILL ECHO) before "Password: " and withdraws the
  /// offer (IAC WONT ECHO) after the password line, so that the client does not show what is
  /// typed; it echoes "*" for each character itself. True by default.
  bool HidePasswordEcho() const { return FHidePasswordEcho; }
  void SetHidePasswordEcho(bool value) { FHidePasswordEcho = value; }
  /// Milliseconds the whole login may take (60 s by default); a login still running then ends
  /// the connection.
  int LoginTimeout() const { return FLoginTimeout; }
  void SetLoginTimeout(int value) { FLoginTimeout = value; }

  TAuthenticationEvent OnAuthentication;
  TPxTelnetNegotiateEvent OnNegotiate;

 protected:
  void DoConnect(TPxContext* context) override;
  virtual bool DoAuthenticate(TPxContext* context, const std::string& username,
                              const std::string& password);
  virtual void DoNegotiate(TPxContext* context);

 private:
  void Login(TPxContext* context);

  int FLoginAttempts = 3;
  std::string FLoginMessage = LoadResString(PxTelnetServer::RSTELNETSRVWelcomeString);
  bool FHidePasswordEcho = true;
  int FLoginTimeout = PxTelnetServer::LoginTimeout;
};

}  // namespace Praxo
