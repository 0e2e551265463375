/*
 * Takes a SOCKS 4, 4a or 5 client from its version byte to a relayed connection. DoExecute reads
 * the version, HandleConnectV4 or HandleConnectV5 reads the rest and checks the login where one is
 * needed, and CommandConnect or CommandBind opens the other side, replies and relays. The context
 * carries the version, IP version and credentials between these steps, and SendReply shapes its
 * bytes by the first two. Refuse always throws, so the code after it does not run. A stopper kept
 * in the context lets DoTerminateContext break off a command that is waiting.
 */
#include "Protocols/services/PxSocksServer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxRelay.h"
#include "core/PxResourceStringsCore.h"
#include "core/PxSimpleServer.h"
#include "core/PxSocketHandle.h"
#include "core/PxTCPClient.h"
#include "rtl/PxScopeGuard.h"

namespace Praxo {

using namespace PxSocksServer;

namespace {

// The greeting, login and request are read within one deadline, each read waiting at most for
// what is left of it.
class TRequestReader {
 public:
  // The end is fixed once, on a clock that changes of the system time do not move, so a client
  // sending one byte at a time gains no extra time.
  TRequestReader(TPxIOHandler& io, int timeoutMs)
      : FIO(io), FEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  // Keeps the last remaining wait from staying on the handler and limiting the reads of the relay.
  ~TRequestReader() { FIO.SetReadTimeout(0); }
  TRequestReader(const TRequestReader&) = delete;
  TRequestReader& operator=(const TRequestReader&) = delete;

  std::uint8_t Byte() {
    Arm();
    return FIO.ReadByte();
  }
  std::uint16_t Port() {
    // Read into a local first, because C++ does not fix which operand of | is evaluated first.
    // Bytes 31 and 144 give 31 * 256 + 144 = 8080.
    const std::uint8_t high = Byte();
    return static_cast<std::uint16_t>(high << 8 | Byte());
  }
  std::string Text(std::size_t count) {
    TPxBytes bytes;
    // A length byte of 0 is a valid empty text and reads nothing.
    if (count > 0) {
      Arm();
      FIO.ReadBytes(bytes, count, false);
    }
    return std::string(bytes.begin(), bytes.end());
  }
  // A text ending in NUL of at most MaxFieldLength bytes; false when it runs longer (the rest is
  // not read).
  bool TextToNul(std::string& text) {
    text.clear();
    for (;;) {
      const std::uint8_t b = Byte();
      if (b == 0) return true;
      // Tested after the NUL check, so a text of exactly MaxFieldLength bytes still passes when
      // its terminator follows.
      if (text.size() == MaxFieldLength) return false;
      text.push_back(static_cast<char>(b));
    }
  }

 private:
  void Arm() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          FEnd - std::chrono::steady_clock::now())
                          .count();
    // The cast drops fractions, so 0.6 ms left counts as 0 and raises here instead of reaching
    // SetReadTimeout as 0.
    if (left <= 0) throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
    FIO.SetReadTimeout(static_cast<int>(left));
  }
  TPxIOHandler& FIO;
  std::chrono::steady_clock::time_point FEnd;
};

std::string IPv4Text(const std::uint8_t* a) {
  return std::to_string(a[0]) + '.' + std::to_string(a[1]) + '.' + std::to_string(a[2]) + '.' +
         std::to_string(a[3]);
}

// Eight 16-bit groups in hexadecimal, uncompressed.
std::string IPv6Text(const std::uint8_t* a) {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) text += ':';
    char group[8];
    // Leading zeros are dropped: bytes 0x20 0x01 give "2001", and 0x00 0x01 give "1". Four digits
    // and the NUL fit in group.
    std::snprintf(group, sizeof group, "%x", (a[2 * i] << 8) | a[2 * i + 1]);
    text += group;
  }
  return text;
}


bool AnyAddress(const std::string& host) {
  // IPv6Text writes the unspecified address as 0:0:0:0:0:0:0:0, so a plain text comparison with
  // "::" would miss it.
  return host.empty() || TPxSocketHandle::SameAddress(host, "0.0.0.0") || TPxSocketHandle::SameAddress(host, "::");
}

void CloseClient(TPxContext* context) {
  context->Connection()->Disconnect(false);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPxSocksServerContext

void TPxSocksServerContext::SendReply(std::uint8_t code, const std::string& host,
                                      std::uint16_t port) {
  TPxBytes reply;
  const bool v6 = FSocksVersion == 5 && FIPVersion == TPxIPVersion::Id_IPv6;
  std::uint8_t address[16] = {};
  const std::size_t size = v6 ? 16 : 4;
  // A host that is empty or not an address of the chosen family is sent as all zeros with port 0,
  // so the reply keeps its full length.
  if (host.empty() || ::inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), address) != 1) {
    std::memset(address, 0, sizeof address);
    port = 0;
  }
  if (FSocksVersion == 5) {
    reply = {5, code, 0, static_cast<std::uint8_t>(v6 ? 4 : 1)};
    reply.insert(reply.end(), address, address + size);
    reply.push_back(static_cast<std::uint8_t>(port >> 8));
    reply.push_back(static_cast<std::uint8_t>(port & 0xFF));
  } else {
    reply = {0, code, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port & 0xFF)};
    reply.insert(reply.end(), address, address + 4);
  }
  Connection()->IOHandler()->Write(reply);
}

void TPxSocksServerContext::SetStopper(std::function<void()> stopper) {
  // Clearing the stopper waits for a Stop in progress, so once SetStopper has returned, the socket
  // object that the old stopper refers to may be destroyed.
  std::lock_guard guard(FStopLock);
  FStopper = std::move(stopper);
}

void TPxSocksServerContext::Stop() {
  std::lock_guard guard(FStopLock);
  if (FStopper) FStopper();
}

// ---------------------------------------------------------------------------------------------
// TPxCustomSocksServer

TPxCustomSocksServer::TPxCustomSocksServer() {
  SetDefaultPort(SocksPort);
  // DoExecute and DoTerminateContext cast to this class unchecked, so a different context class
  // must derive from it.
  SetContextClass(PxContextClassOf<TPxSocksServerContext>());
}

TPxCustomSocksServer::~TPxCustomSocksServer() {
  StopOnDestroy();
}

template <class TError>
void TPxCustomSocksServer::Refuse(TPxSocksServerContext* context, std::uint8_t v4Code,
                                  std::uint8_t v5Code, const TPxResourceString& text) {
  try {
    // Callers pass a code for both protocols; the one that does not match the client's version is
    // ignored.
    context->SendReply(context->SocksVersion() == 4 ? v4Code : v5Code);
  } catch (...) {
    // The client may have gone already; the refusal is raised all the same.
    PxIgnoreException("TPxCustomSocksServer.Refuse");
  }
  CloseClient(context);
  throw TError(LoadResString(text));
}

bool TPxCustomSocksServer::DoAuthenticate(TPxSocksServerContext* context) {
  // Without a handler a login fails. Version 4 requests always come through here, version 5 ones
  // when FNeedsAuthentication is set.
  if (!OnAuthenticate) return false;
  bool authenticated = false;
  OnAuthenticate(context, authenticated);
  return authenticated;
}

bool TPxCustomSocksServer::DoBeforeSocksConnect(TPxSocksServerContext* context,
                                                std::string& host, std::uint16_t& port) {
  // Allowed unless the handler says otherwise. It gets host and port by reference and may redirect
  // the connection.
  bool allowed = true;
  if (OnBeforeSocksConnect) OnBeforeSocksConnect(context, host, port, allowed);
  return allowed;
}

bool TPxCustomSocksServer::DoBeforeSocksBind(TPxSocksServerContext* context, std::string& host,
                                             std::uint16_t& port) {
  bool allowed = true;
  if (OnBeforeSocksBind) OnBeforeSocksBind(context, host, port, allowed);
  return allowed;
}

bool TPxCustomSocksServer::DoVerifyBoundPeer(TPxSocksServerContext* context,
                                             const std::string& host, const std::string& peer) {
  // Only the host the client named may use its listening socket, unless it named none.
  bool allowed = AnyAddress(host) || TPxSocketHandle::SameAddress(host, peer);
  // The handler sees the verdict so far and may overturn it either way.
  if (OnVerifyBoundPeer) OnVerifyBoundPeer(context, host, peer, allowed);
  return allowed;
}

void TPxCustomSocksServer::HandleConnectV4(TPxSocksServerContext* context,
                                           std::uint8_t& command, std::uint16_t& port,
                                           std::string& host) {
  TRequestReader in(*context->Connection()->IOHandler(), FRequestTimeout);
  command = in.Byte();
  port = in.Port();
  std::uint8_t address[4];
  for (std::uint8_t& b : address) b = in.Byte();
  host = IPv4Text(address);
  context->FIPVersion = TPxIPVersion::Id_IPv4;
  // The user name stands between the address and an optional host name, so it is read before the
  // 4a test can go on to the name.
  if (!in.TextToNul(context->FUsername))
    Refuse<EPxSocksSvrException>(context, V4Rejected, V5Failure, RSSocksSvrFieldTooLong);
  context->FPassword.clear();
  // 4a: an address 0.0.0.x (x not 0) says that a host name follows.
  if (address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] != 0) {
    if (!in.TextToNul(host))
      Refuse<EPxSocksSvrException>(context, V4Rejected, V5Failure, RSSocksSvrFieldTooLong);
    TPxSocketHandle* binding = context->Binding();
    // A name has no address family, so the family over which the client reached this server is
    // used for the connection and the reply.
    context->FIPVersion = binding != nullptr ? binding->IPVersion() : TPxIPVersion::Id_IPv4;
  }
  // Checked after all fields are read, so the refusal answers a complete request.
  if (!DoAuthenticate(context))
    Refuse<EPxSocksSvrInvalidLogin>(context, V4Refused, V5Failure, RSSocksSvrInvalidLogin);
}

void TPxCustomSocksServer::HandleConnectV5(TPxSocksServerContext* context,
                                           std::uint8_t& command, std::uint16_t& port,
                                           std::string& host) {
  TPxIOHandler& io = *context->Connection()->IOHandler();
  TRequestReader in(io, FRequestTimeout);
  const std::string methods = in.Text(in.Byte());
  // No request has been read at this stage, so the refusal is the two-byte answer to the method
  // list and not a SendReply.
  auto refuseMethods = [&] {
    io.Write(TPxBytes{5, 0xFF});
    CloseClient(context);
    throw EPxSocksSvrNotSupported(LoadResString(RSSocksSvrNotSupported));
  };
  // The server's setting alone picks the method: a client offering both 0 and 2 gets 2 when a
  // login is needed, otherwise 0.
  if (FNeedsAuthentication) {
    if (methods.find('\x02') == std::string::npos) refuseMethods();
    io.Write(TPxBytes{5, 2});
    in.Byte();  // the sub-negotiation's version
    // The length byte is an argument of Text and is therefore read before the text itself; the
    // same holds for the password.
    context->FUsername = in.Text(in.Byte());
    context->FPassword = in.Text(in.Byte());
    if (!DoAuthenticate(context)) {
      // The login has its own answer, where a second byte other than 0 means failure; the client
      // sends its request after a 0.
      io.Write(TPxBytes{1, 1});
      CloseClient(context);
      throw EPxSocksSvrInvalidLogin(LoadResString(RSSocksSvrInvalidLogin));
    }
    io.Write(TPxBytes{1, 0});
  } else {
    context->FUsername.clear();
    context->FPassword.clear();
    if (methods.find('\x00') == std::string::npos) refuseMethods();
    io.Write(TPxBytes{5, 0});
  }
  in.Byte();  // version
  command = in.Byte();
  in.Byte();  // reserved
  const std::uint8_t type = in.Byte();
  std::uint8_t address[16];
  switch (type) {
    case 1:
      for (int i = 0; i < 4; ++i) address[i] = in.Byte();
      host = IPv4Text(address);
      context->FIPVersion = TPxIPVersion::Id_IPv4;
      break;
    case 3: {
      host = in.Text(in.Byte());
      TPxSocketHandle* binding = context->Binding();
      context->FIPVersion = binding != nullptr ? binding->IPVersion() : TPxIPVersion::Id_IPv4;
      break;
    }
    case 4:
      for (std::uint8_t& b : address) b = in.Byte();
      host = IPv6Text(address);
      context->FIPVersion = TPxIPVersion::Id_IPv6;
      break;
    default:
      Refuse<EPxSocksSvrSocks5WrongATYP>(context, V4Rejected, V5AddressTypeNotSupported,
                                         RSSocksSvrWrongATYP);
  }
  // The port follows the address in all three forms; an unknown type has thrown by then, as the
  // length of its address is not known.
  port = in.Port();
}

bool TPxCustomSocksServer::DoExecute(TPxContext* context) {
  auto* socks = static_cast<TPxSocksServerContext*>(context);
  {
    // The scope ends this reader and resets its timeout before a handler creates its own reader,
    // which starts a new deadline.
    TRequestReader in(*context->Connection()->IOHandler(), FRequestTimeout);
    socks->FSocksVersion = in.Byte();
  }
  const std::uint8_t version = socks->FSocksVersion;
  // Raised before anything is written to the client.
  if (!((version == 4 && FAllowSocks4) || (version == 5 && FAllowSocks5)))
    throw EPxSocksSvrWrongSocksVer(LoadResString(RSSocksSvrWrongSocksVersion));
  std::uint8_t command = 0;
  std::uint16_t port = 0;
  std::string host;
  if (version == 4)
    HandleConnectV4(socks, command, port, host);
  else
    HandleConnectV5(socks, command, port, host);
  switch (command) {
    case 1:
      CommandConnect(socks, host, port);
      break;
    case 2:
      CommandBind(socks, host, port);
      break;
    default:
      Refuse<EPxSocksSvrWrongSocksCmd>(socks, V4Refused, V5CommandNotSupported,
                                       RSSocksSvrWrongSocksCommand);
  }
  return false;
}

void TPxCustomSocksServer::DoTerminateContext(TPxContext* context) {
  // Runs on another thread than the command. It shuts down the second socket, on which the command
  // may be blocked, before the base class deals with the context.
  static_cast<TPxSocksServerContext*>(context)->Stop();
  TPxCustomTCPServer::DoTerminateContext(context);
}

// ---------------------------------------------------------------------------------------------
// TPxSocksServer

TPxSocksServer::~TPxSocksServer() {
  // Connection threads call the virtual commands of this class, so they must have ended before
  // this part of the object is destroyed.
  StopOnDestroy();
}

void TPxSocksServer::CommandConnect(TPxSocksServerContext* context, const std::string& host,
                                    std::uint16_t port) {
  std::string target = host;
  std::uint16_t targetPort = port;
  if (!DoBeforeSocksConnect(context, target, targetPort))
    Refuse<EPxSocksSvrAccessDenied>(context, V4Rejected, V5NotAllowed, RSSocksSvrAccessDenied);
  TPxTCPClient outbound;
  outbound.SetHost(target);
  outbound.SetPort(targetPort);
  outbound.SetIPVersion(context->IPVersion());
  outbound.SetConnectTimeout(OutboundTimeout);
  // Registered ahead of Connect, so a termination can reach the socket during the relay as well as
  // before it.
  context->SetStopper([&outbound] { PxShutdownSocket(outbound.IOHandler()); });
  // Declared after outbound, so the stopper is gone before the client it refers to is destroyed.
  TPxScopeGuard forget([context] { context->SetStopper(nullptr); });
  try {
    outbound.Connect();
  } catch (...) {
    // A failing reply is swallowed here, so that the rethrow below still carries the reason why
    // the connection failed.
    try {
      context->SendReply(context->SocksVersion() == 4 ? V4Rejected : V5HostUnreachable);
    } catch (...) {
      PxIgnoreException("TPxSocksServer.CommandConnect");
    }
    CloseClient(context);
    throw;
  }
  TPxSocketHandle* local = outbound.Socket()->Binding();
  // The reply names the local end of the outbound connection. It must precede the relay, since the
  // client takes whatever follows it as data from the target.
  context->SendReply(context->SocksVersion() == 4 ? V4Granted : V5Succeeded, local->IP(),
                     local->Port());
  // Closes both sides whether the relay returns or throws, and runs before the stopper is cleared.
  TPxScopeGuard close([&] {
    outbound.Disconnect(false);
    CloseClient(context);
  });
  PxRelay(*context->Connection(), outbound, [this] { return Terminating(); });
}

void TPxSocksServer::CommandBind(TPxSocksServerContext* context, const std::string& host,
                                 std::uint16_t port) {
  // For a bind, the host is the peer expected to connect, not an address to listen on; it is
  // compared with the real peer below.
  std::string target = host;
  std::uint16_t targetPort = port;
  const bool v4 = context->SocksVersion() == 4;
  if (!DoBeforeSocksBind(context, target, targetPort))
    Refuse<EPxSocksSvrAccessDenied>(context, V4Rejected, V5NotAllowed, RSSocksSvrAccessDenied);
  TPxSimpleServer listener;
  listener.SetIPVersion(context->IPVersion());
  // The socket listens where the client reached this server, not on every address.
  TPxSocketHandle* binding = context->Binding();
  // A client that came over IPv4 may ask for an IPv6 bind. The local address would not fit that
  // socket, so none is set.
  if (binding != nullptr && binding->IPVersion() == context->IPVersion())
    listener.SetBoundIP(binding->IP());
  // Abort ends the wait in Listen, while the shutdown reaches the accepted connection once the
  // relay is running.
  context->SetStopper([&listener] {
    listener.Abort();
    PxShutdownSocket(listener.IOHandler());
  });
  TPxScopeGuard forget([context] { context->SetStopper(nullptr); });
  // Version 4 tells a failed listen from a failed accept by its code; version 5 gets V5Failure for
  // both.
  auto fail = [&](std::uint8_t v4Code) {
    try {
      context->SendReply(v4 ? v4Code : V5Failure);
    } catch (...) {
      PxIgnoreException("TPxSocksServer.CommandBind");
    }
    CloseClient(context);
  };
  try {
    listener.BeginListen();
  } catch (...) {
    fail(V4Rejected);
    throw;
  }
  // The first of two replies. It tells the client where the peer has to connect, so it must go out
  // before the wait in Listen.
  context->SendReply(v4 ? V4Granted : V5Succeeded, listener.Binding().IP(),
                     listener.Binding().Port());
  try {
    // A timeout is turned into an exception so that it takes the same path as a socket error:
    // reply, close, rethrow.
    if (!listener.Listen(OutboundTimeout))
      throw EPxAcceptTimeout(LoadResString(PxResourceStringsCore::RSAcceptTimeout));
  } catch (...) {
    fail(V4Refused);
    throw;
  }
  TPxSocketHandle* peer = listener.Socket()->Binding();
  if (!DoVerifyBoundPeer(context, target, peer->PeerIP())) {
    // The stranger is disconnected first, because Refuse throws.
    listener.Disconnect(false);
    Refuse<EPxSocksSvrPeerMismatch>(context, V4Rejected, V5Failure, RSSocksSvrPeerMismatch);
  }
  // The second reply names the peer that connected; data follows from here on.
  context->SendReply(v4 ? V4Granted : V5Succeeded, peer->PeerIP(), peer->PeerPort());
  TPxScopeGuard close([&] {
    listener.Disconnect(false);
    CloseClient(context);
  });
  PxRelay(*context->Connection(), listener, [this] { return Terminating(); });
}

// ---------------------------------------------------------------------------------------------
// TPxEventSocksServer

TPxEventSocksServer::~TPxEventSocksServer() {
  // The handlers are members of this class, so the threads that call them are stopped before they
  // are destroyed.
  StopOnDestroy();
}

void TPxEventSocksServer::CommandConnect(TPxSocksServerContext* context, const std::string& host,
                                         std::uint16_t port) {
  if (!OnCommandConnect)
    Refuse<EPxSocksSvrNotSupported>(context, V4Rejected, V5CommandNotSupported,
                                    RSSocksSvrNotSupported);
  // Nothing is replied, relayed or closed here afterwards, so the handler has to answer the client
  // itself.
  OnCommandConnect(context, host, port);
}

void TPxEventSocksServer::CommandBind(TPxSocksServerContext* context, const std::string& host,
                                      std::uint16_t port) {
  // Unlike in CommandBind of TPxSocksServer, no listener is opened here; with a handler set, the
  // bind and its two replies are the handler's work.
  if (!OnCommandBind)
    Refuse<EPxSocksSvrNotSupported>(context, V4Rejected, V5CommandNotSupported,
                                    RSSocksSvrNotSupported);
  OnCommandBind(context, host, port);
}

}  // namespace Praxo
