// The command client: a TCP client whose server sends lines that a command table dispatches.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/PxCommandHandlers.h"
#include "core/PxContext.h"
#include "core/PxTCPClient.h"

namespace Praxo {

/// Connect starts a listening thread that reads the server's lines and hands each, after the
/// table's before-handler hook, to CommandHandlers by its first word; a line no entry takes goes
/// to DoReplyUnknownCommand. Handlers and events run on that thread; the sending methods run on
/// the caller's thread. The table sends no automatic replies. Disconnect stops the listening
/// thread; called from a handler (on that thread) it closes and returns without waiting for
/// itself, and the thread is joined by the next Connect or the destructor.
class TPxCmdTCPClient : public TPxTCPClient {
 public:
  TPxCmdTCPClient();
  ~TPxCmdTCPClient() override;

  void Connect() override;
  /// While the listening thread runs, the connection's reads are its own: asked on another
  /// thread, this looks at the handler's flags only (a peer close is seen once that thread
  /// reads it).
  bool Connected() override;

  TPxCommandHandlers& CommandHandlers() { return *FCommandHandlers; }
  /// The context handlers receive: this connection.
  TPxContext* Context() { return FContext.get(); }

  /// A line no entry took (the context and the line).
  std::function<void(TPxContext* context, const std::string& line)> OnReplyUnknownCommand;
  /// The listening thread ended because the connection failed (not when Disconnect stopped it).
  std::function<void(const std::exception& error)> OnListenerException;

 protected:
  void DisconnectImpl(bool notifyPeer) override;
  virtual TPxCommandHandlerClass GetCmdHandlerClass() { return nullptr; }
  virtual void DoReplyUnknownCommand(TPxContext* context, const std::string& line);

 private:
  void Listen();
  void JoinListener();

  std::unique_ptr<TPxCommandHandlers> FCommandHandlers;
  std::unique_ptr<TPxContext> FContext;
  std::thread FListener;
  std::atomic<bool> FStopListening{false};
  std::atomic<bool> FListening{false};  // the listening thread runs (until Listen returns)
};

}  // namespace Praxo
