// A line echo server on the command server: every line a client sends comes back as it was
// sent, except QUIT, which is answered "221 Bye" and closes the connection.
#pragma once

#include <string>

#include "core/PxCmdTCPServer.h"
#include "core/PxContext.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"

namespace PxEcho {

class TPxLineEchoServer : public Praxo::TPxCmdTCPServer {
 public:
  TPxLineEchoServer() {
    SetDefaultPort(7);
    Greeting().SetReply(220, "Praxo echo server ready");
    HelpReply().Clear();  // HELP is echoed like any other line
  }
  ~TPxLineEchoServer() override { StopOnDestroy(); }

 protected:
  void InitializeCommandHandlers() override {
    TPxCmdTCPServer::InitializeCommandHandlers();
    Praxo::TPxCommandHandler& quit = CommandHandlers().Add("QUIT");
    quit.NormalReply().SetReply(221, "Bye");
    quit.SetDisconnect(true);
  }

  // A line that is no command is the echo.
  void DoReplyUnknownCommand(Praxo::TPxContext* context, const std::string& line) override {
    context->Connection()->IOHandler()->WriteLn(line);
  }
};

}  // namespace PxEcho
