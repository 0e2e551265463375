// The SOCKS server (versions 4, 4a and 5 on one port): the version byte, the version's greeting,
// for version 5 the method selection and the user/password login of RFC 1929, then the request,
// whose CONNECT or BIND goes to two virtual operations. TPxSocksServer opens the outbound
// connection or the listening socket itself and relays the bytes; TPxEventSocksServer hands both
// commands to the application. UDP ASSOCIATE is not offered.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/PxContext.h"
#include "core/PxCustomTCPServer.h"
#include "rtl/PxResString.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace PxSocksServer {

inline constexpr TPxResourceString RSSocksSvrWrongSocksVersion{"RSSocksSvrWrongSocksVersion",
                                                               "Wrong SOCKS-version"};
inline constexpr TPxResourceString RSSocksSvrWrongSocksCommand{"RSSocksSvrWrongSocksCommand",
                                                               "Wrong SOCKS-Command"};
inline constexpr TPxResourceString RSSocksSvrAccessDenied{"RSSocksSvrAccessDenied",
                                                          "Access Denied"};
inline constexpr TPxResourceString RSSocksSvrPeerMismatch{"RSSocksSvrPeerMismatch",
                                                          "Peer IP mismatch"};
inline constexpr TPxResourceString RSSocksSvrNotSupported{"RSSocksSvrNotSupported",
                                                          "Not supported"};
inline constexpr TPxResourceString RSSocksSvrInvalidLogin{"RSSocksSvrInvalidLogin",
                                                          "Invalid Login"};
inline constexpr TPxResourceString RSSocksSvrWrongATYP{"RSSocksSvrWrongATYP",
                                                       "Wrong SOCKS5-ATYP"};
inline constexpr TPxResourceString RSSocksSvrFieldTooLong{
    "RSSocksSvrFieldTooLong", "SOCKS request field longer than 255 bytes"};

inline constexpr std::uint16_t SocksPort = 1080;
/// Milliseconds an outbound connection (CONNECT) or the peer of a BIND may take.
inline constexpr int OutboundTimeout = 120000;
/// The longest version 4 user identifier or 4a host name, in bytes (NUL not counted).
inline constexpr std::size_t MaxFieldLength = 255;

// Reply codes.
inline constexpr std::uint8_t V4Granted = 90;
inline constexpr std::uint8_t V4Rejected = 91;
inline constexpr std::uint8_t V4Refused = 93;  ///< also: the user identifier was not accepted
inline constexpr std::uint8_t V5Succeeded = 0;
inline constexpr std::uint8_t V5Failure = 1;
inline constexpr std::uint8_t V5NotAllowed = 2;
inline constexpr std::uint8_t V5HostUnreachable = 4;
inline constexpr std::uint8_t V5CommandNotSupported = 7;
inline constexpr std::uint8_t V5AddressTypeNotSupported = 8;

}  // namespace PxSocksServer

PX_DECLARE_EXCEPTION(EPxSocksSvrException, EPxException);
PX_DECLARE_EXCEPTION(EPxSocksSvrWrongSocksVer, EPxSocksSvrException);
PX_DECLARE_EXCEPTION(EPxSocksSvrWrongSocksCmd, EPxSocksSvrException);
PX_DECLARE_EXCEPTION(EPxSocksSvrAccessDenied, EPxSocksSvrException);
PX_DECLARE_EXCEPTION(EPxSocksSvrPeerMismatch, EPxSocksSvrException);
PX_DECLARE_EXCEPTION(EPxSocksSvrNotSupported, EPxSocksSvrException);
PX_DECLARE_EXCEPTION(EPxSocksSvrInvalidLogin, EPxSocksSvrException);
PX_DECLARE_EXCEPTION(EPxSocksSvrSocks5WrongATYP, EPxSocksSvrException);

class TPxCustomSocksServer;

/// What the server knows of one SOCKS client.
class TPxSocksServerContext : public TPxServerContext {
 public:
  TPxSocksServerContext(TPxTCPConnection* connection, TPxYarn* yarn,
                        TPxContextList* list = nullptr)
      : TPxServerContext(connection, yarn, list) {}

  /// The address family of the outbound side (and of the addresses in replies).
  TPxIPVersion IPVersion() const { return FIPVersion; }
  const std::string& Username() const { return FUsername; }
  const std::string& Password() const { return FPassword; }
  /// 4 or 5 once the version byte is read; 0 before.
  std::uint8_t SocksVersion() const { return FSocksVersion; }

  /// Writes the reply of the client's version with the code, an address (text, of the family
  /// of IPVersion; an empty or unusable one gives zero bytes and port 0) and a port.
  void SendReply(std::uint8_t code, const std::string& host = {}, std::uint16_t port = 0);

  /// What stops the outbound side of a running command (called when the server stops); set
  /// while a command runs.
  void SetStopper(std::function<void()> stopper);
  void Stop();

 private:
  friend class TPxCustomSocksServer;
  TPxIPVersion FIPVersion = TPxIPVersion::Id_IPv4;
  std::string FUsername;
  std::string FPassword;
  std::uint8_t FSocksVersion = 0;
  std::mutex FStopLock;
  std::function<void()> FStopper;
};

using TPxOnAuthenticate = std::function<void(TPxSocksServerContext* context, bool& authenticated)>;
using TPxOnBeforeEvent = std::function<void(TPxSocksServerContext* context, std::string& host,
                                            std::uint16_t& port, bool& allowed)>;
using TPxOnVerifyEvent = std::function<void(TPxSocksServerContext* context,
                                            const std::string& host, const std::string& peer,
                                            bool& allowed)>;
using TPxOnCommandEvent = std::function<void(TPxSocksServerContext* context,
                                             const std::string& host, std::uint16_t port)>;

class TPxCustomSocksServer : public TPxCustomTCPServer {
 public:
  TPxCustomSocksServer();
  ~TPxCustomSocksServer() override;

  bool AllowSocks4() const { return FAllowSocks4; }
  void SetAllowSocks4(bool value) { FAllowSocks4 = value; }
  bool AllowSocks5() const { return FAllowSocks5; }
  void SetAllowSocks5(bool value) { FAllowSocks5 = value; }
  /// Version 5 only: the client must log in with user and password.
  bool NeedsAuthentication() const { return FNeedsAuthentication; }
  void SetNeedsAuthentication(bool value) { FNeedsAuthentication = value; }
  /// Milliseconds within which the greeting, the login and the request must have come (60 s);
  /// a client slower than that is closed.
  int RequestTimeout() const { return FRequestTimeout; }
  void SetRequestTimeout(int value) { FRequestTimeout = value > 0 ? value : 1; }

  /// Decides on a login (the user identifier of version 4, user and password of version 5); the
  /// verdict starts false, so a handler that knows only some users refuses the others.
  TPxOnAuthenticate OnAuthenticate;
  /// May refuse a CONNECT or BIND, or change its host and port; the verdict starts true.
  TPxOnBeforeEvent OnBeforeSocksConnect;
  TPxOnBeforeEvent OnBeforeSocksBind;
  /// Decides on the peer that reached a BIND's socket; the verdict starts as whether the peer is
  /// the requested host (any peer when that was 0.0.0.0 or ::).
  TPxOnVerifyEvent OnVerifyBoundPeer;

 protected:
  virtual void CommandConnect(TPxSocksServerContext* context, const std::string& host,
                              std::uint16_t port) = 0;
  virtual void CommandBind(TPxSocksServerContext* context, const std::string& host,
                           std::uint16_t port) = 0;
  virtual bool DoAuthenticate(TPxSocksServerContext* context);
  virtual bool DoBeforeSocksConnect(TPxSocksServerContext* context, std::string& host,
                                    std::uint16_t& port);
  virtual bool DoBeforeSocksBind(TPxSocksServerContext* context, std::string& host,
                                 std::uint16_t& port);
  virtual bool DoVerifyBoundPeer(TPxSocksServerContext* context, const std::string& host,
                                 const std::string& peer);
  virtual void HandleConnectV4(TPxSocksServerContext* context, std::uint8_t& command,
                               std::uint16_t& port, std::string& host);
  virtual void HandleConnectV5(TPxSocksServerContext* context, std::uint8_t& command,
                               std::uint16_t& port, std::string& host);

  bool DoExecute(TPxContext* context) override;
  void DoTerminateContext(TPxContext* context) override;

  /// Writes the refusal reply, closes the client connection and raises the error.
  template <class TError>
  [[noreturn]] void Refuse(TPxSocksServerContext* context, std::uint8_t v4Code,
                           std::uint8_t v5Code, const TPxResourceString& text);

 private:
  bool FAllowSocks4 = true;
  bool FAllowSocks5 = true;
  bool FNeedsAuthentication = false;
  int FRequestTimeout = 60000;
};

/// Opens the outbound connection (CONNECT) or the listening socket (BIND) itself and relays the
/// bytes both ways.
class TPxSocksServer : public TPxCustomSocksServer {
 public:
  TPxSocksServer() = default;
  ~TPxSocksServer() override;

 protected:
  void CommandConnect(TPxSocksServerContext* context, const std::string& host,
                      std::uint16_t port) override;
  void CommandBind(TPxSocksServerContext* context, const std::string& host,
                   std::uint16_t port) override;
};

/// Hands CONNECT and BIND to the application, which answers (TPxSocksServerContext::SendReply)
/// and relays itself; without its event a command is refused as not supported.
class TPxEventSocksServer : public TPxCustomSocksServer {
 public:
  TPxEventSocksServer() = default;
  ~TPxEventSocksServer() override;

  TPxOnCommandEvent OnCommandConnect;
  TPxOnCommandEvent OnCommandBind;

 protected:
  void CommandConnect(TPxSocksServerContext* context, const std::string& host,
                      std::uint16_t port) override;
  void CommandBind(TPxSocksServerContext* context, const std::string& host,
                   std::uint16_t port) override;
};

}  // namespace Praxo
