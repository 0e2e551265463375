#include "core/PxCmdTCPClient.h"

#include "core/PxIOHandler.h"
#include "system/PxException.h"

namespace Praxo {

TPxCmdTCPClient::TPxCmdTCPClient() {
  FCommandHandlers = std::make_unique<TPxCommandHandlers>(
      [this] { return GetReplyClass()(nullptr, nullptr); },
      [this](TPxCommandHandlers* collection) -> std::unique_ptr<TPxCommandHandler> {
        TPxCommandHandlerClass handlerClass = GetCmdHandlerClass();
        if (handlerClass) return handlerClass(collection);
        return std::make_unique<TPxCommandHandler>(collection);
      });
  FCommandHandlers->SetPerformReplies(false);
  FContext = std::make_unique<TPxContext>(this, nullptr, nullptr);
}

TPxCmdTCPClient::~TPxCmdTCPClient() {
  try {
    Disconnect(false);
  } catch (...) {
    PxIgnoreException("TPxCmdTCPClient.Destroy");
  }
  JoinListener();
}

namespace {
// The client whose listening thread this is (none on other threads). The listening thread may
// disconnect from inside a handler before Connect has finished storing its std::thread, so it
// must know itself without reading FListener.
thread_local const TPxCmdTCPClient* tListeningFor = nullptr;
}  // namespace

void TPxCmdTCPClient::JoinListener() {
  // The listening thread never joins itself; the client's owner joins it later.
  if (tListeningFor == this) return;
  if (FListener.joinable()) FListener.join();
}

void TPxCmdTCPClient::Connect() {
  JoinListener();
  TPxTCPClient::Connect();
  FStopListening = false;
  FListening = true;
  try {
    FListener = std::thread([this] {
      tListeningFor = this;
      Listen();
      FListening = false;
    });
  } catch (...) {
    FListening = false;
    throw;
  }
}

bool TPxCmdTCPClient::Connected() {
  if (!FListening || tListeningFor == this) return TPxTCPClient::Connected();
  // Disconnect's look for a peer close would otherwise read beside the listening thread.
  TPxIOHandler* handler = IOHandler();
  return handler != nullptr && handler->Opened() && !handler->ClosedGracefully();
}

void TPxCmdTCPClient::DisconnectImpl(bool notifyPeer) {
  FStopListening = true;
  // Closing wakes the listening thread blocked in its read.
  TPxTCPClient::DisconnectImpl(notifyPeer);
  JoinListener();
}

void TPxCmdTCPClient::DoReplyUnknownCommand(TPxContext* context, const std::string& line) {
  if (OnReplyUnknownCommand) OnReplyUnknownCommand(context, line);
}

void TPxCmdTCPClient::Listen() {
  while (!FStopListening) {
    std::string line;
    try {
      TPxIOHandler* handler = IOHandler();
      if (handler == nullptr || !Connected()) break;
      line = handler->ReadLn();
      if (line.empty()) continue;  // nothing to dispatch (an empty line, or a time-out)
      if (!FCommandHandlers->HandleCommand(FContext.get(), line)) {
        DoReplyUnknownCommand(FContext.get(), line);
      }
    } catch (const std::exception& error) {
      if (FStopListening) break;
      bool gone = dynamic_cast<const EPxSocketError*>(&error) != nullptr ||
                  dynamic_cast<const EPxConnClosedGracefully*>(&error) != nullptr || !Connected();
      if (!gone) continue;  // a handler's own failure: go on with the next line
      if (OnListenerException && dynamic_cast<const EPxConnClosedGracefully*>(&error) == nullptr) {
        OnListenerException(error);
      }
      break;
    }
  }
}

}  // namespace Praxo
