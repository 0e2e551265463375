// The IRC server frame: accepts connections, reads command lines and turns each IRC command into
// an event with its parameters. It keeps no channels, nicknames or server state and sends no
// replies of its own; the application answers from its handlers through the command object.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/PxCmdTCPServer.h"

namespace Praxo {

// Event types of the frame: the command object (its context, its connection and its reply),
// then the command's parameters by position.
using TPxIRCOneParmEvent = std::function<void(TPxCommand& command, const std::string& parm)>;
using TPxIRCTwoParmEvent =
    std::function<void(TPxCommand& command, const std::string& parm1, const std::string& parm2)>;
using TPxIRCThreeParmEvent =
    std::function<void(TPxCommand& command, const std::string& parm1, const std::string& parm2,
                       const std::string& parm3)>;
using TPxIRCFiveParmEvent =
    std::function<void(TPxCommand& command, const std::string& parm1, const std::string& parm2,
                       const std::string& parm3, const std::string& parm4,
                       const std::string& parm5)>;
using TPxIRCUserEvent =
    std::function<void(TPxCommand& command, const std::string& userName,
                       const std::string& hostName, const std::string& serverName,
                       const std::string& realName)>;
using TPxIRCServerEvent =
    std::function<void(TPxCommand& command, const std::string& serverName,
                       const std::string& hopcount, const std::string& info)>;
using TPxIRCGetEvent = std::function<void(TPxCommand& command)>;
using TPxIRCOtherEvent =
    std::function<void(TPxCommand& command, const std::string& commandWord,
                       const std::string& parm)>;

/// The frame. Parameters are IRC parameters (a ":" parameter is the rest of the line with its
/// blanks); a parameter the line does not carry is passed empty. A word without an entry gets
/// the command server's reply for unknown commands, and an exception of a handler its exception
/// reply; the connection goes on.
class TPxIRCServer : public TPxCmdTCPServer {
 public:
  TPxIRCServer();
  ~TPxIRCServer() override;

  void SetIOHandler(TPxServerIOHandler* value) override;

  TPxIRCOneParmEvent OnCommandAdmin;
  TPxIRCOneParmEvent OnCommandAway;
  TPxIRCThreeParmEvent OnCommandConnect;
  TPxIRCOneParmEvent OnCommandError;
  TPxIRCOneParmEvent OnCommandInfo;
  TPxIRCTwoParmEvent OnCommandInvite;
  TPxIRCOneParmEvent OnCommandIsOn;
  TPxIRCTwoParmEvent OnCommandJoin;
  TPxIRCThreeParmEvent OnCommandKick;
  TPxIRCTwoParmEvent OnCommandKill;
  TPxIRCTwoParmEvent OnCommandLinks;
  TPxIRCTwoParmEvent OnCommandList;
  TPxIRCFiveParmEvent OnCommandMode;
  TPxIRCOneParmEvent OnCommandNames;
  TPxIRCTwoParmEvent OnCommandNick;
  TPxIRCTwoParmEvent OnCommandNotice;
  TPxIRCTwoParmEvent OnCommandOper;
  TPxIRCOneParmEvent OnCommandPart;
  TPxIRCOneParmEvent OnCommandPass;
  TPxIRCTwoParmEvent OnCommandPing;
  TPxIRCTwoParmEvent OnCommandPong;
  TPxIRCTwoParmEvent OnCommandPrivMsg;
  TPxIRCOneParmEvent OnCommandQuit;
  TPxIRCGetEvent OnCommandRehash;
  TPxIRCGetEvent OnCommandRestart;
  TPxIRCServerEvent OnCommandServer;
  TPxIRCTwoParmEvent OnCommandSQuit;
  TPxIRCTwoParmEvent OnCommandStats;
  TPxIRCTwoParmEvent OnCommandSummon;
  TPxIRCOneParmEvent OnCommandTime;
  TPxIRCTwoParmEvent OnCommandTopic;
  TPxIRCOneParmEvent OnCommandTrace;
  TPxIRCUserEvent OnCommandUser;
  TPxIRCOneParmEvent OnCommandUserHost;
  TPxIRCOneParmEvent OnCommandUsers;
  TPxIRCOneParmEvent OnCommandVersion;
  TPxIRCOneParmEvent OnCommandWallops;
  TPxIRCTwoParmEvent OnCommandWho;
  TPxIRCTwoParmEvent OnCommandWhoIs;
  TPxIRCThreeParmEvent OnCommandWhoWas;
  /// Published; no entry fires it.
  TPxIRCOtherEvent OnCommandOther;

 protected:
  void InitializeCommandHandlers() override;
  TPxCommandHandlerClass GetCmdHandlerClass() override;
  /// The frame greets no one and has no HELP of its own: IRC clients expect neither.
  std::unique_ptr<TPxReply> CreateGreeting() override;
  std::unique_ptr<TPxReply> CreateHelpReply() override;
  void DoConnect(TPxContext* context) override;
};

}  // namespace Praxo
