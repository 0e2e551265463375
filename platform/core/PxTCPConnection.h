// The TCP connection: the frame every client derives from. It owns or borrows an IO handler,
// keeps the greeting and the last command's reply, sends commands and reads their replies.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/PxIOHandler.h"
#include "core/PxReply.h"
#include "system/PxComponent.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

class TPxConnectionIntercept;

/// The most lines a reply may have when the IO handler sets no MaxCapturedLines.
inline constexpr int PxDefaultMaxReplyLines = 65536;
class TPxIOHandlerSocket;
class TPxTCPConnection;

using TPxConnectionEvent = std::function<void(TPxTCPConnection* sender)>;

class TPxTCPConnection : public TPxComponent {
 public:
  TPxTCPConnection();
  /// Closes the connection without sign-off.
  ~TPxTCPConnection() override;

  // ---- the IO handler
  TPxIOHandler* IOHandler() const { return FIOHandler; }
  /// Assigns a handler the connection does not own (a managed handler it had is freed).
  virtual void SetIOHandler(TPxIOHandler* value);
  /// Assigns a handler the connection owns.
  void SetIOHandler(std::unique_ptr<TPxIOHandler> value);
  bool ManagedIOHandler() const { return FManagedIOHandler != nullptr; }
  /// The handler as a socket handler, or nullptr for other kinds.
  TPxIOHandlerSocket* Socket() const;
  TPxConnectionIntercept* Intercept() const { return FIntercept; }
  virtual void SetIntercept(TPxConnectionIntercept* value);

  // ---- state
  /// Whether the connection is up (a peer close is noticed here, buffered data still counts).
  virtual bool Connected();
  /// Raises EPxNotConnected unless connected.
  void CheckConnected();
  /// Notices a peer close; raises EPxConnClosedGracefully with raiseIfDisconnected.
  void CheckForGracefulDisconnect(bool raiseIfDisconnected = true);
  /// Signs off with DisconnectNotifyPeer (notifyPeer, while connected; once), then closes, also
  /// when the sign-off fails.
  void Disconnect(bool notifyPeer = true) { DisconnectImpl(notifyPeer); }

  // ---- replies
  /// The server's greeting and the last reply (both of the class GetReplyClass gives).
  TPxReply& Greeting();
  TPxReply& LastCmdResult();
  virtual TPxReplyClass GetReplyClass() const;

  /// Writes the line (after PrepareCmd) and CR LF and reads the reply; unless its code is among
  /// allowed (empty or containing -1: any code) the reply's error is raised. Returns the code.
  /// Every form goes through SendCmdImpl.
  int SendCmd(std::string_view out, const std::vector<int>& allowed,
              IPxTextEncoding encoding = nullptr) {
    return SendCmdImpl(out, allowed, std::move(encoding));
  }
  int SendCmd(std::string_view out, int allowed = -1, IPxTextEncoding encoding = nullptr) {
    return SendCmd(out, std::vector<int>{allowed}, std::move(encoding));
  }
  int SendCmd(std::string_view out, std::initializer_list<int> allowed,
              IPxTextEncoding encoding = nullptr) {
    return SendCmd(out, std::vector<int>(allowed), std::move(encoding));
  }
  /// The same with a text code (an empty allowed text accepts any); returns the reply's code.
  std::string SendCmd(std::string_view out, std::string_view allowedResponse,
                      IPxTextEncoding encoding = nullptr);

  /// Reads a reply into LastCmdResult and checks its code as SendCmd does.
  int GetResponse(const std::vector<int>& allowed, IPxTextEncoding encoding = nullptr) {
    return GetResponseImpl(allowed, std::move(encoding));
  }
  int GetResponse(int allowed = -1, IPxTextEncoding encoding = nullptr) {
    return GetResponse(std::vector<int>{allowed}, std::move(encoding));
  }
  int GetResponse(std::initializer_list<int> allowed, IPxTextEncoding encoding = nullptr) {
    return GetResponse(std::vector<int>(allowed), std::move(encoding));
  }
  std::string GetResponse(std::string_view allowedResponse, IPxTextEncoding encoding = nullptr);
  /// Reads the reply's lines (until the reply class's end marker, at most MaxCapturedLines or
  /// PxDefaultMaxReplyLines) into LastCmdResult; returns its numeric code.
  int GetInternalResponse(IPxTextEncoding encoding = nullptr) {
    return GetInternalResponseImpl(std::move(encoding));
  }
  /// Raises the reply's error unless the code is allowed.
  virtual void CheckResponse(int response, const std::vector<int>& allowed);
  [[noreturn]] void RaiseExceptionForLastCmdResult();

  // ---- writing shortcuts
  void WriteLn(std::string_view text = {}, IPxTextEncoding encoding = nullptr);
  void WriteRFCReply(TPxReply& reply);

  /// Called once the handler is connected (by Connect, or by a server for an accepted
  /// connection): starts the intercept, fires OnConnected and the connected status.
  void DoConnectionStarted();

  TPxConnectionEvent OnConnected;
  TPxConnectionEvent OnDisconnected;

 protected:
  /// Disconnect, SendCmd, GetResponse and GetInternalResponse as connections override them.
  virtual void DisconnectImpl(bool notifyPeer);
  virtual int SendCmdImpl(std::string_view out, const std::vector<int>& allowed,
                          IPxTextEncoding encoding);
  virtual int GetResponseImpl(const std::vector<int>& allowed, IPxTextEncoding encoding);
  virtual int GetInternalResponseImpl(IPxTextEncoding encoding);
  /// The sign-off (QUIT, LOGOUT ...): nothing in the base.
  virtual void DisconnectNotifyPeer() {}
  /// The command line before it is written.
  virtual void PrepareCmd(std::string& line) { (void)line; }
  virtual void DoOnConnected();
  virtual void DoOnDisconnected();
  void Notification(TPxBaseComponent* component, TOperation operation) override;
  /// Makes the socket handler used when none is assigned.
  void CreateIOHandler();

 private:
  TPxIOHandler* FIOHandler = nullptr;
  std::unique_ptr<TPxIOHandler> FManagedIOHandler;
  TPxConnectionIntercept* FIntercept = nullptr;
  std::unique_ptr<TPxReply> FGreeting;
  std::unique_ptr<TPxReply> FLastCmdResult;
  std::atomic<bool> FDisconnecting{false};
};

}  // namespace Praxo
