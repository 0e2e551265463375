// The command server: reads command lines and dispatches them through a command table.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/PxCommandHandlers.h"
#include "core/PxCustomTCPServer.h"
#include "core/PxReply.h"

namespace Praxo {

/// Makes a server's collection of reply texts.
using TPxRepliesClass = std::function<std::unique_ptr<TPxReplies>(TPxReplyClass replyClass)>;

/// A TCP server whose connections send command lines. On connect the greeting goes out (an
/// emptied greeting sends nothing); then each line read by ReadCommandLine goes to the command
/// table; a line no handler takes is answered by DoReplyUnknownCommand. An empty line is not
/// dispatched, and the loop waits until the connection is readable before it reads again.
///
/// The replies are of GetReplyClass (three-digit RFC replies here) and are made on first use, so
/// a derived server sets its own codes and texts in its constructor. InitializeCommandHandlers
/// runs once, when the server first becomes active; overrides call the inherited one first. When
/// the help reply has a code and no entry takes HELP, a HELP handler is added at the end of the
/// table: the help reply, then the visible command words as a dot-terminated block.
class TPxCmdTCPServer : public TPxCustomTCPServer {
 public:
  TPxCmdTCPServer();
  ~TPxCmdTCPServer() override;

  TPxCommandHandlers& CommandHandlers() { return *FCommandHandlers; }

  /// Milliseconds a connection may stay silent, between commands or inside one, before the
  /// server closes it; 0: no limit. While set it is each connection's read time-out and, when the
  /// server gives no SendTimeout of its own, its send time-out as well, so that neither a client
  /// that sends nothing nor one that reads nothing holds a thread for longer.
  int IdleTimeout() const { return FIdleTimeout; }
  void SetIdleTimeout(int value) { FIdleTimeout = value > 0 ? value : 0; }

  TPxReply& Greeting();
  void SetGreeting(const TPxReply& value) { Greeting().Assign(value); }
  TPxReply& ExceptionReply();
  void SetExceptionReply(const TPxReply& value) { ExceptionReply().Assign(value); }
  TPxReply& HelpReply();
  void SetHelpReply(const TPxReply& value) { HelpReply().Assign(value); }
  TPxReply& MaxConnectionReply();
  void SetMaxConnectionReply(const TPxReply& value) { MaxConnectionReply().Assign(value); }
  TPxReply& ReplyUnknownCommand();
  void SetReplyUnknownCommand(const TPxReply& value) { ReplyUnknownCommand().Assign(value); }

  /// A new reply of the server's reply class.
  std::unique_ptr<TPxReply> MakeReply() { return GetReplyClass()(nullptr, &ReplyTexts()); }
  /// Default texts by code: a reply made here whose text is empty gets the text of its code.
  TPxReplies& ReplyTexts();

 protected:
  virtual void InitializeCommandHandlers();
  virtual TPxReplyClass GetReplyClass();
  /// Makes the collection of default texts (a derived server returns its protocol's replies).
  virtual TPxRepliesClass GetRepliesClass();
  virtual TPxCommandHandlerClass GetCmdHandlerClass() { return nullptr; }
  virtual std::unique_ptr<TPxReply> CreateGreeting();
  virtual std::unique_ptr<TPxReply> CreateExceptionReply();
  virtual std::unique_ptr<TPxReply> CreateHelpReply();
  virtual std::unique_ptr<TPxReply> CreateMaxConnectionReply();
  virtual std::unique_ptr<TPxReply> CreateReplyUnknownCommand();

  virtual void SendGreeting(TPxContext* context, TPxReply& greeting);
  virtual void DoReplyUnknownCommand(TPxContext* context, const std::string& line);
  /// Reads the next command line; may return an empty line (nothing to dispatch).
  virtual std::string ReadCommandLine(TPxContext* context);

  void Startup() override;
  void DoConnect(TPxContext* context) override;
  bool DoExecute(TPxContext* context) override;
  void DoMaxConnectionsExceeded(TPxIOHandler* ioHandler) override;

  /// Waits until input is buffered, the connection closes or the server stops.
  void WaitForCommandInput(TPxContext* context);

 private:
  void AddHelpHandler();

  std::unique_ptr<TPxCommandHandlers> FCommandHandlers;
  int FIdleTimeout = 0;
  bool FCommandHandlersInitialized = false;
  std::unique_ptr<TPxReplies> FReplyTexts;
  std::unique_ptr<TPxReply> FGreeting;
  std::unique_ptr<TPxReply> FExceptionReply;
  std::unique_ptr<TPxReply> FHelpReply;
  std::unique_ptr<TPxReply> FMaxConnectionReply;
  std::unique_ptr<TPxReply> FReplyUnknownCommand;
};

}  // namespace Praxo
