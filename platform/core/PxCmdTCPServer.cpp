#include "core/PxCmdTCPServer.h"

#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxSocketHandle.h"
#include "core/PxReplyRFC.h"
#include "core/PxResourceStringsCore.h"
#include "core/PxTCPConnection.h"
#include "system/PxException.h"

namespace Praxo {

namespace {

// The longest single wait for input, so that a missed wake cannot hold a connection forever.
constexpr int InputSliceMs = 1000;

}  // namespace

TPxCmdTCPServer::TPxCmdTCPServer() {
  FCommandHandlers = std::make_unique<TPxCommandHandlers>(
      [this] { return MakeReply(); },
      [this](TPxCommandHandlers* collection) -> std::unique_ptr<TPxCommandHandler> {
        TPxCommandHandlerClass handlerClass = GetCmdHandlerClass();
        if (handlerClass) return handlerClass(collection);
        return std::make_unique<TPxCommandHandler>(collection);
      });
}

TPxCmdTCPServer::~TPxCmdTCPServer() {
  // The connections use the command table and the replies: stop them while both exist.
  StopOnDestroy();
}

TPxReplyClass TPxCmdTCPServer::GetReplyClass() {
  return PxReplyClass<TPxReplyRFC>();
}

TPxRepliesClass TPxCmdTCPServer::GetRepliesClass() {
  return [](TPxReplyClass replyClass) -> std::unique_ptr<TPxReplies> {
    return std::make_unique<TPxRepliesRFC>(std::move(replyClass));
  };
}

TPxReplies& TPxCmdTCPServer::ReplyTexts() {
  if (!FReplyTexts) FReplyTexts = GetRepliesClass()(GetReplyClass());
  return *FReplyTexts;
}

namespace {
std::unique_ptr<TPxReply> MakeRFCReply(std::unique_ptr<TPxReply> reply, int code,
                                       const TPxResourceString& text) {
  reply->SetReply(code, LoadResString(text));
  return reply;
}
}  // namespace

std::unique_ptr<TPxReply> TPxCmdTCPServer::CreateGreeting() {
  return MakeRFCReply(MakeReply(), 200, PxResourceStringsCore::RSCmdTCPServerGreeting);
}

std::unique_ptr<TPxReply> TPxCmdTCPServer::CreateExceptionReply() {
  return MakeRFCReply(MakeReply(), 500, PxResourceStringsCore::RSCmdTCPServerUnknownInternalError);
}

std::unique_ptr<TPxReply> TPxCmdTCPServer::CreateHelpReply() {
  return MakeRFCReply(MakeReply(), 100, PxResourceStringsCore::RSCmdTCPServerHelpFollows);
}

std::unique_ptr<TPxReply> TPxCmdTCPServer::CreateMaxConnectionReply() {
  return MakeRFCReply(MakeReply(), 300, PxResourceStringsCore::RSCmdTCPServerTooManyConnections);
}

std::unique_ptr<TPxReply> TPxCmdTCPServer::CreateReplyUnknownCommand() {
  return MakeRFCReply(MakeReply(), 400, PxResourceStringsCore::RSCmdTCPServerUnknownCommand);
}

TPxReply& TPxCmdTCPServer::Greeting() {
  if (!FGreeting) FGreeting = CreateGreeting();
  return *FGreeting;
}

TPxReply& TPxCmdTCPServer::ExceptionReply() {
  if (!FExceptionReply) FExceptionReply = CreateExceptionReply();
  return *FExceptionReply;
}

TPxReply& TPxCmdTCPServer::HelpReply() {
  if (!FHelpReply) FHelpReply = CreateHelpReply();
  return *FHelpReply;
}

TPxReply& TPxCmdTCPServer::MaxConnectionReply() {
  if (!FMaxConnectionReply) FMaxConnectionReply = CreateMaxConnectionReply();
  return *FMaxConnectionReply;
}

TPxReply& TPxCmdTCPServer::ReplyUnknownCommand() {
  if (!FReplyUnknownCommand) FReplyUnknownCommand = CreateReplyUnknownCommand();
  return *FReplyUnknownCommand;
}

void TPxCmdTCPServer::InitializeCommandHandlers() {}

void TPxCmdTCPServer::AddHelpHandler() {
  if (HelpReply().Code().empty() || CommandHandlers().Find("HELP") != nullptr) return;
  TPxCommandHandler& help = CommandHandlers().Add("HELP");
  help.NormalReply().Assign(HelpReply());
  help.OnCommand = [this](TPxCommand& command) {
    TPxCommandHandlers& table = CommandHandlers();
    for (int i = 0; i < table.Count(); ++i) {
      TPxCommandHandler& handler = table[i];
      if (handler.Enabled() && handler.HelpVisible() && !handler.Command().empty()) {
        command.Response().Add(handler.Command() + handler.HelpSuperScript());
      }
    }
    command.SetSendEmptyResponse(true);
  };
}

void TPxCmdTCPServer::Startup() {
  // Made before any connection thread can ask for them.
  Greeting();
  HelpReply();
  MaxConnectionReply();
  ReplyUnknownCommand();
  CommandHandlers().SetExceptionReply(&ExceptionReply());
  if (!FCommandHandlersInitialized) {
    InitializeCommandHandlers();
    AddHelpHandler();
    FCommandHandlersInitialized = true;
  }
  TPxCustomTCPServer::Startup();
}

void TPxCmdTCPServer::SendGreeting(TPxContext* context, TPxReply& greeting) {
  PxWriteReply(context, greeting);
}

void TPxCmdTCPServer::DoConnect(TPxContext* context) {
  TPxIOHandler* handler = context->Connection()->IOHandler();
  if (FIdleTimeout > 0) {
    handler->SetReadTimeout(FIdleTimeout);
    if (handler->SendTimeout() == 0) handler->SetSendTimeout(FIdleTimeout);
  }
  // Replies go out at once: the short last write of an answer sent in several (a message, a
  // listing) is not held back until the client has acknowledged the writes before it, which
  // costs a round trip per answer.
  if (auto* socket = dynamic_cast<TPxIOHandlerSocket*>(handler))
    if (TPxSocketHandle* binding = socket->Binding()) binding->SetNoDelay(true);
  if (!Greeting().Code().empty()) {
    // Formatting fills a reply's line list, so each connection formats a copy of its own.
    std::unique_ptr<TPxReply> greeting = MakeReply();
    greeting->Assign(Greeting());
    SendGreeting(context, *greeting);
  }
  TPxCustomTCPServer::DoConnect(context);
}

void TPxCmdTCPServer::DoReplyUnknownCommand(TPxContext* context, const std::string& /*line*/) {
  std::unique_ptr<TPxReply> reply = MakeReply();
  reply->Assign(ReplyUnknownCommand());
  PxWriteReply(context, *reply);
}

std::string TPxCmdTCPServer::ReadCommandLine(TPxContext* context) {
  return context->Connection()->IOHandler()->ReadLn();
}

void TPxCmdTCPServer::WaitForCommandInput(TPxContext* context) {
  TPxTCPConnection* connection = context->Connection();
  TPxIOHandler* handler = connection->IOHandler();
  while (!Terminating() && handler->InputBufferIsEmpty() && connection->Connected()) {
    handler->CheckForDataOnSource(InputSliceMs);
    handler->CheckForDisconnect(false);
  }
}

bool TPxCmdTCPServer::DoExecute(TPxContext* context) {
  TPxTCPConnection* connection = context->Connection();
  std::string line;
  try {
    line = ReadCommandLine(context);
  } catch (const EPxReadLnMaxLineLengthExceeded& error) {
    // The rest of the overlong line is skipped by the reader; the client is told and may go on.
    std::unique_ptr<TPxReply> reply = MakeReply();
    reply->SetReply(ExceptionReply().Code(), error.Message());
    PxWriteReply(context, *reply);
    return connection->Connected();
  } catch (const std::exception& error) {
    // Any other line that cannot be read is answered with the exception reply before the
    // connection ends: the rest of the stream cannot be trusted to be in step.
    if (!PxEndsConnection(error) && !ExceptionReply().Code().empty()) {
      try {
        std::unique_ptr<TPxReply> reply = MakeReply();
        reply->SetReply(ExceptionReply().Code(), error.what());
        PxWriteReply(context, *reply);
      } catch (...) {
        // The reply could not go out: the connection is failing, and the handler's exception
        // below is the one that ends it.
        PxIgnoreException("TPxCmdTCPServer.ExceptionReply");
      }
    }
    throw;
  }
  if (line.empty()) {
    TPxIOHandler* handler = connection->IOHandler();
    // No whole line within IdleTimeout: the client is gone quiet, and its thread is freed.
    if (FIdleTimeout > 0 && handler != nullptr && handler->ReadLnTimedOut()) {
      connection->Disconnect(false);
      return false;
    }
    WaitForCommandInput(context);
    return connection->Connected();
  }
  if (!CommandHandlers().HandleCommand(context, line)) DoReplyUnknownCommand(context, line);
  // The next turn reads the next command, and that read notices a peer that has gone: the
  // source is not asked here as well, so a turn costs the read and the reply's write only.
  TPxIOHandler* handler = connection->IOHandler();
  return handler != nullptr && handler->Connected();
}

void TPxCmdTCPServer::DoMaxConnectionsExceeded(TPxIOHandler* ioHandler) {
  std::unique_ptr<TPxReply> reply = MakeReply();
  reply->Assign(MaxConnectionReply());
  const TStrings& lines = reply->FormattedReply();
  std::string wire;
  for (int i = 0; i < lines.Count(); ++i) wire += lines[i] + "\r\n";
  if (!wire.empty()) ioHandler->Write(wire);
}

}  // namespace Praxo
