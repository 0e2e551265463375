// DICT (RFC 2229), the server frame: it reads command lines and turns each DICT command into an
// event with its parameters; the application answers through the command object.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/PxCmdTCPServer.h"

namespace Praxo {

// Event types: the command object (its context, connection and reply), then the parameters.
using TPxDICTGetEvent = std::function<void(TPxCommand& command)>;
using TPxDICTDefineEvent = std::function<void(TPxCommand& command, const std::string& database,
                                              const std::string& wordToFind)>;
using TPxDICTMatchEvent =
    std::function<void(TPxCommand& command, const std::string& database,
                       const std::string& strategy, const std::string& wordToFind)>;
using TPxDICTShowEvent = std::function<void(TPxCommand& command, const std::string& commandWord)>;
using TPxDICTAuthEvent = std::function<void(TPxCommand& command, const std::string& username,
                                            const std::string& authstring)>;
using TPxDICTOtherEvent = std::function<void(TPxCommand& command, const std::string& commandWord,
                                             const std::string& parm)>;

/// The frame. Parameters are RFC 2229 atoms and quoted strings, unquoted before the events; a
/// parameter the line does not carry is passed empty. An unassigned event answers nothing; a
/// word without an entry gets the command server's reply for unknown commands.
class TPxDICTServer : public TPxCmdTCPServer {
 public:
  TPxDICTServer();
  ~TPxDICTServer() override;

  TPxDICTAuthEvent OnCommandAuth;
  TPxDICTShowEvent OnCommandClient;
  TPxDICTDefineEvent OnCommandDefine;
  TPxDICTGetEvent OnCommandHelp;
  TPxDICTMatchEvent OnCommandMatch;
  TPxDICTOtherEvent OnCommandOption;
  TPxDICTGetEvent OnCommandQuit;
  TPxDICTAuthEvent OnCommandSASLAuth;
  TPxDICTShowEvent OnCommandShow;
  TPxDICTGetEvent OnCommandStatus;
  /// Published; no entry fires it.
  TPxDICTOtherEvent OnCommandOther;

 protected:
  void InitializeCommandHandlers() override;
  TPxCommandHandlerClass GetCmdHandlerClass() override;

  virtual void DoOnCommandAUTH(TPxCommand& command);
  virtual void DoOnCommandCLIENT(TPxCommand& command);
  virtual void DoOnCommandDEFINE(TPxCommand& command);
  virtual void DoOnCommandHELP(TPxCommand& command);
  virtual void DoOnCommandMATCH(TPxCommand& command);
  virtual void DoOnCommandOption(TPxCommand& command);
  virtual void DoOnCommandQUIT(TPxCommand& command);
  virtual void DoOnCommandSASLAuth(TPxCommand& command);
  virtual void DoOnCommandSHOW(TPxCommand& command);
  virtual void DoOnCommandSTAT(TPxCommand& command);
};

}  // namespace Praxo
