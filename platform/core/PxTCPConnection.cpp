/*
 * Ties a connection to its IO handler and optional intercept, and runs the command and reply
 * exchange over them. A command passes through PrepareCmd to the handler; the answer is read line
 * by line into the last result, whose code is then checked against the ones allowed. Handler and
 * intercept are held as plain pointers kept valid by free notifications, with a second, owning
 * pointer for a handler the connection must delete itself. Disconnecting signs off if asked,
 * closes the handler and reports the end.
 */
#include "core/PxTCPConnection.h"

#include <algorithm>
#include <climits>

#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxIOHandlerStack.h"
#include "core/PxIntercept.h"
#include "core/PxReplyRFC.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxResString.h"
#include "rtl/PxScopeGuard.h"

namespace Praxo {

TPxTCPConnection::TPxTCPConnection() = default;

TPxTCPConnection::~TPxTCPConnection() {
  // An exception leaving a destructor would end the program, so a failing close is swallowed.
  // Closing comes first, while handler and intercept are still linked; the two setters then
  // withdraw the free notifications.
  try {
    Disconnect(false);
  } catch (...) {
    PxIgnoreException("TPxTCPConnection.Destroy");
  }
  SetIOHandler(nullptr);
  SetIntercept(nullptr);
}

void TPxTCPConnection::SetIOHandler(TPxIOHandler* value) {
  if (value == FIOHandler) return;
  if (FIOHandler) FIOHandler->RemoveFreeNotification(this);
  // The owned handler is moved out here and destroyed last, once FIOHandler points to its
  // successor. Afterwards nothing is owned, so a handler given as a plain pointer stays the
  // caller's to delete.
  std::unique_ptr<TPxIOHandler> previous = std::move(FManagedIOHandler);
  FIOHandler = value;
  if (FIOHandler) {
    FIOHandler->FreeNotification(this);
    if (FIntercept) FIOHandler->SetIntercept(FIntercept);
  }
  previous.reset();
}

void TPxTCPConnection::SetIOHandler(std::unique_ptr<TPxIOHandler> value) {
  TPxIOHandler* handler = value.get();
  SetIOHandler(handler);
  // Ownership is stored only now because the call above empties FManagedIOHandler. If that call
  // did not take the handler, value still owns it and deletes it on return.
  if (handler && FIOHandler == handler) FManagedIOHandler = std::move(value);
}

TPxIOHandlerSocket* TPxTCPConnection::Socket() const {
  return dynamic_cast<TPxIOHandlerSocket*>(FIOHandler);
}

void TPxTCPConnection::SetIntercept(TPxConnectionIntercept* value) {
  if (value == FIntercept) return;
  if (FIntercept) FIntercept->RemoveFreeNotification(this);
  FIntercept = value;
  if (FIntercept) FIntercept->FreeNotification(this);
  if (FIOHandler) FIOHandler->SetIntercept(value);
}

// Forgets a handler or intercept that is being removed, so that the null checks elsewhere see it
// gone instead of following a dangling pointer.
void TPxTCPConnection::Notification(TPxBaseComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove) {
    if (component == FIOHandler) {
      FIOHandler = nullptr;
      // A managed handler is only freed here; release without a second delete.
      if (FManagedIOHandler.get() == component) (void)FManagedIOHandler.release();
    }
    if (component == FIntercept) FIntercept = nullptr;
  }
  TPxComponent::Notification(component, operation);
}

void TPxTCPConnection::CreateIOHandler() {
  // A handler already present is kept, whether assigned or left from an earlier connection, so
  // reconnecting reuses it.
  if (FIOHandler) return;
  std::unique_ptr<TPxIOHandler> handler(TPxIOHandlerStack::MakeDefaultIOHandler());
  // The implicit handler reports its status (resolving, connecting) as the connection's.
  handler->OnStatus = [this](TPxBaseComponent*, TPxStatus status, const std::string& text) {
    DoStatus(status, text);
  };
  SetIOHandler(std::move(handler));
}

// More than a query: it makes the handler look for a close by the peer first, and it may close the
// handler, without raising the disconnect events.
bool TPxTCPConnection::Connected() {
  if (!FIOHandler) return false;
  try {
    FIOHandler->CheckForDisconnect(false);
  } catch (const Exception&) {
    // The look at what waits met a failure of the connection (a TLS alert, a forged record):
    // the connection is over. A read reports such a failure; this question does not.
    FIOHandler->Close();
    return false;
  }
  return FIOHandler->Connected();
}

void TPxTCPConnection::CheckConnected() {
  // Tests only that the handler is open, without the look at the peer that Connected makes; a peer
  // that has just left passes here.
  if (!FIOHandler || !FIOHandler->Opened())
    throw EPxNotConnected(LoadResString(PxResourceStringsCore::RSNotConnected));
}

void TPxTCPConnection::CheckForGracefulDisconnect(bool raiseIfDisconnected) {
  if (FIOHandler) {
    FIOHandler->CheckForDisconnect(raiseIfDisconnected);
  } else if (raiseIfDisconnected) {
    throw EPxNotConnected(LoadResString(PxResourceStringsCore::RSNotConnected));
  }
}

void TPxTCPConnection::DisconnectImpl(bool notifyPeer) {
  // The sign-off may end in Disconnect again (a failing command): it runs once.
  if (FDisconnecting.exchange(true)) return;
  // Clears the flag on every way out, the rethrow at the end included, so that a later connection
  // can be disconnected too.
  TPxScopeGuard reset([this] { FDisconnecting = false; });

  std::exception_ptr failure;
  if (notifyPeer && FIOHandler && FIOHandler->Opened()) {
    try {
      if (Connected()) DisconnectNotifyPeer();
    } catch (const EPxConnClosedGracefully&) {
      // The peer left first: nothing to sign off from.
    } catch (...) {
      // A failed sign-off is held back until the handler is closed and the events have run, then
      // rethrown at the end.
      failure = std::current_exception();
    }
  }
  if (FIOHandler) {
    // Read before Close changes it: the events are for a connection that was open, so
    // disconnecting a closed one reports nothing.
    bool wasOpen = FIOHandler->Opened();
    if (wasOpen) DoStatus(TPxStatus::hsDisconnecting);
    FIOHandler->Close();
    if (wasOpen) {
      if (FIntercept) FIntercept->Disconnect();
      DoOnDisconnected();
      DoStatus(TPxStatus::hsDisconnected);
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TPxTCPConnection::DoConnectionStarted() {
  // The intercept is connected before OnConnected runs, so an event handler that already exchanges
  // data finds it ready.
  if (FIntercept) FIntercept->Connect(this);
  DoOnConnected();
  DoStatus(TPxStatus::hsConnected);
}

void TPxTCPConnection::DoOnConnected() {
  if (OnConnected) OnConnected(this);
}

void TPxTCPConnection::DoOnDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

TPxReplyClass TPxTCPConnection::GetReplyClass() const {
  return PxReplyClass<TPxReplyRFC>();
}

TPxReply& TPxTCPConnection::Greeting() {
  // Made on first use from the class GetReplyClass gives at that moment, then kept.
  if (!FGreeting) FGreeting = GetReplyClass()(nullptr, nullptr);
  return *FGreeting;
}

TPxReply& TPxTCPConnection::LastCmdResult() {
  if (!FLastCmdResult) FLastCmdResult = GetReplyClass()(nullptr, nullptr);
  return *FLastCmdResult;
}

int TPxTCPConnection::SendCmdImpl(std::string_view out, const std::vector<int>& allowed,
                                  IPxTextEncoding encoding) {
  // PrepareCmd may change the text, so it works on a copy. If the line is empty nothing is sent
  // and only a reply is awaited.
  std::string line(out);
  PrepareCmd(line);
  CheckConnected();
  if (!line.empty()) FIOHandler->WriteLn(line, encoding);
  return GetResponse(allowed, encoding);
}

std::string TPxTCPConnection::SendCmd(std::string_view out, std::string_view allowedResponse,
                                      IPxTextEncoding encoding) {
  std::string line(out);
  PrepareCmd(line);
  CheckConnected();
  if (!line.empty()) FIOHandler->WriteLn(line, encoding);
  return GetResponse(allowedResponse, encoding);
}

int TPxTCPConnection::GetResponseImpl(const std::vector<int>& allowed, IPxTextEncoding encoding) {
  int code = GetInternalResponse(std::move(encoding));
  CheckResponse(code, allowed);
  return code;
}

std::string TPxTCPConnection::GetResponse(std::string_view allowedResponse,
                                          IPxTextEncoding encoding) {
  GetInternalResponse(std::move(encoding));
  const std::string& code = LastCmdResult().Code();
  // Codes are compared as text here, and an empty allowedResponse accepts any reply.
  if (!allowedResponse.empty() && code != allowedResponse) LastCmdResult().RaiseReplyError();
  return code;
}

// Reads one whole reply into LastCmdResult and returns its numeric code without judging it; the
// callers do that.
int TPxTCPConnection::GetInternalResponseImpl(IPxTextEncoding encoding) {
  CheckConnected();
  TPxReply& reply = LastCmdResult();
  // A reply's lines are bounded even when the handler sets no capture limit: a server must not
  // grow a reply without end.
  const int maxLines =
      FIOHandler->MaxCapturedLines() > 0 ? FIOHandler->MaxCapturedLines() : PxDefaultMaxReplyLines;
  TStrings lines;
  std::string line = FIOHandler->ReadLnWait(INT_MAX, encoding);
  lines.Add(line);
  while (!reply.IsEndMarker(line)) {
    line = FIOHandler->ReadLn(LF, PxTimeoutDefault, -1, encoding);
    // ReadLn tells of a time-out through this flag, so without the test a timed-out line would be
    // taken as part of the reply.
    if (FIOHandler->ReadLnTimedOut())
      throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
    // Checked before adding: with maxLines 3, a reply of three lines passes, and a fourth line
    // read while Count is 3 raises.
    if (maxLines > 0 && lines.Count() >= maxLines)
      throw EPxMaxCaptureLineExceeded(
          LoadResString(PxResourceStringsCore::RSMaximumNumberOfCaptureLineExceeded));
    lines.Add(line);
  }
  // Reached only with the end marker read, so a time-out or an overlong reply never stores partial
  // lines as the result.
  reply.SetFormattedReply(lines);
  return reply.NumericCode();
}

// An empty list or one holding -1 accepts any code. With {250, 251}, a response of 251 returns and
// 550 raises the error of the last reply.
void TPxTCPConnection::CheckResponse(int response, const std::vector<int>& allowed) {
  if (allowed.empty()) return;
  if (std::find(allowed.begin(), allowed.end(), -1) != allowed.end()) return;
  if (std::find(allowed.begin(), allowed.end(), response) != allowed.end()) return;
  LastCmdResult().RaiseReplyError();
}

void TPxTCPConnection::RaiseExceptionForLastCmdResult() {
  LastCmdResult().RaiseReplyError();
  __builtin_unreachable();  // RaiseReplyError never returns
}

void TPxTCPConnection::WriteLn(std::string_view text, IPxTextEncoding encoding) {
  // Also guards the pointer: without a handler this raises EPxNotConnected before FIOHandler is
  // used.
  CheckConnected();
  FIOHandler->WriteLn(text, std::move(encoding));
}

// Sends only: unlike SendCmd it reads no answer and leaves LastCmdResult alone.
void TPxTCPConnection::WriteRFCReply(TPxReply& reply) {
  CheckConnected();
  FIOHandler->Write(reply.FormattedReply());
}

}  // namespace Praxo
