/*
 * Fills the command server's table so that each known IRC word ends in a call of one of the public
 * event members. The path is the same for each entry that fires an event: the stored lambda gets
 * the parsed command, tests whether the application has set the event, and passes parameters by
 * position through P. The entries hold the server's own pointer and look the event up when a
 * command arrives, so events may be assigned after the table is built. The rest adapts the port
 * and the TLS start to the IO handler in use.
 */
#include "Protocols/services/PxIRCServer.h"

#include "Protocols/services/PxIRC.h"
#include "Protocols/tls/PxSSL.h"
#include "core/PxTCPConnection.h"

namespace Praxo {

namespace {

// The parameter at the position, empty when the line does not carry it.
const std::string& P(TPxCommand& command, int index) {
  // Returned by reference, so it must outlive the call; a local or temporary string would dangle.
  static const std::string empty;
  const TStrings& params = command.Params();
  // Only the upper bound is tested, so index must not be negative. For "JOIN" without parameters
  // Count() is 0 and position 0 gives the empty string.
  return index < params.Count() ? params[index] : empty;
}

}  // namespace

TPxIRCServer::TPxIRCServer() {
  SetDefaultPort(6667);
  // A client that reads nothing must not hold a connection's thread in a write for ever.
  SetSendTimeout(60000);
}

// Called here because the event members still exist in this body; they are destroyed right after
// it, and the table's lambdas use them.
TPxIRCServer::~TPxIRCServer() { StopOnDestroy(); }

TPxCommandHandlerClass TPxIRCServer::GetCmdHandlerClass() {
  return [](TPxCommandHandlers* collection) -> std::unique_ptr<TPxCommandHandler> {
    return std::make_unique<TPxIRCCommandHandler>(collection);
  };
}

std::unique_ptr<TPxReply> TPxIRCServer::CreateGreeting() { return MakeReply(); }

std::unique_ptr<TPxReply> TPxIRCServer::CreateHelpReply() { return MakeReply(); }

// Moves the port only when it still equals the other mode's default: 6667 becomes 994 with a TLS
// handler and 994 goes back to 6667 with a plain one, while 7000 stays. A null handler fails the
// cast and counts as plain.
void TPxIRCServer::SetIOHandler(TPxServerIOHandler* value) {
  TPxCmdTCPServer::SetIOHandler(value);
  if (dynamic_cast<TPxServerIOHandlerSSLBase*>(value) != nullptr) {
    if (DefaultPort() == 6667) SetDefaultPort(994);
  } else if (DefaultPort() == 994) {
    SetDefaultPort(6667);
  }
}

void TPxIRCServer::DoConnect(TPxContext* context) {
  // TLS from the first byte.
  if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(context->Connection()->IOHandler())) {
    tls->SetPassThrough(false);
  }
  // Comes last, so that whatever the base class exchanges with the client already runs under TLS.
  TPxCmdTCPServer::DoConnect(context);
}

void TPxIRCServer::InitializeCommandHandlers() {
  TPxCmdTCPServer::InitializeCommandHandlers();
  TPxCommandHandlers& table = CommandHandlers();
  // The helper uses the table reference only during this call, while the stored lambda copies self
  // and the member pointer and so stays valid afterwards.
  auto one = [&table](const char* word, TPxIRCOneParmEvent TPxIRCServer::*event, TPxIRCServer* self) {
    table.Add(word, [self, event](TPxCommand& c) {
      if (self->*event) (self->*event)(c, P(c, 0));
    });
  };
  auto two = [&table](const char* word, TPxIRCTwoParmEvent TPxIRCServer::*event, TPxIRCServer* self) {
    table.Add(word, [self, event](TPxCommand& c) {
      if (self->*event) (self->*event)(c, P(c, 0), P(c, 1));
    });
  };
  auto three = [&table](const char* word, TPxIRCThreeParmEvent TPxIRCServer::*event,
                        TPxIRCServer* self) {
    // "KICK #a bob" calls the event with "#a", "bob" and an empty third string.
    table.Add(word, [self, event](TPxCommand& c) {
      if (self->*event) (self->*event)(c, P(c, 0), P(c, 1), P(c, 2));
    });
  };
  auto get = [&table](const char* word, TPxIRCGetEvent TPxIRCServer::*event, TPxIRCServer* self) {
    table.Add(word, [self, event](TPxCommand& c) {
      if (self->*event) (self->*event)(c);
    });
  };
  // The helper must match the event's type, or the member pointer does not compile. Parameters
  // beyond the helper's count are not passed, but the handler can still read them from the
  // command.
  one("ADMIN", &TPxIRCServer::OnCommandAdmin, this);
  one("AWAY", &TPxIRCServer::OnCommandAway, this);
  three("CONNECT", &TPxIRCServer::OnCommandConnect, this);
  one("ERROR", &TPxIRCServer::OnCommandError, this);
  one("INFO", &TPxIRCServer::OnCommandInfo, this);
  two("INVITE", &TPxIRCServer::OnCommandInvite, this);
  one("ISON", &TPxIRCServer::OnCommandIsOn, this);
  two("JOIN", &TPxIRCServer::OnCommandJoin, this);
  three("KICK", &TPxIRCServer::OnCommandKick, this);
  two("KILL", &TPxIRCServer::OnCommandKill, this);
  two("LINKS", &TPxIRCServer::OnCommandLinks, this);
  two("LIST", &TPxIRCServer::OnCommandList, this);
  table.Add("MODE", [this](TPxCommand& c) {
    // "MODE #a +o bob" fills the first three strings and leaves the last two empty.
    if (OnCommandMode) OnCommandMode(c, P(c, 0), P(c, 1), P(c, 2), P(c, 3), P(c, 4));
  });
  one("NAMES", &TPxIRCServer::OnCommandNames, this);
  two("NICK", &TPxIRCServer::OnCommandNick, this);
  two("NOTICE", &TPxIRCServer::OnCommandNotice, this);
  two("OPER", &TPxIRCServer::OnCommandOper, this);
  one("PART", &TPxIRCServer::OnCommandPart, this);
  one("PASS", &TPxIRCServer::OnCommandPass, this);
  two("PING", &TPxIRCServer::OnCommandPing, this);
  two("PONG", &TPxIRCServer::OnCommandPong, this);
  two("PRIVMSG", &TPxIRCServer::OnCommandPrivMsg, this);
  one("QUIT", &TPxIRCServer::OnCommandQuit, this);
  get("REHASH", &TPxIRCServer::OnCommandRehash, this);
  get("RESTART", &TPxIRCServer::OnCommandRestart, this);
  table.Add("SERVER", [this](TPxCommand& c) {
    // The hop count is passed on as text, without conversion or check.
    if (OnCommandServer) OnCommandServer(c, P(c, 0), P(c, 1), P(c, 2));
  });
  two("SQUIT", &TPxIRCServer::OnCommandSQuit, this);
  two("STATS", &TPxIRCServer::OnCommandStats, this);
  two("SUMMON", &TPxIRCServer::OnCommandSummon, this);
  one("TIME", &TPxIRCServer::OnCommandTime, this);
  two("TOPIC", &TPxIRCServer::OnCommandTopic, this);
  one("TRACE", &TPxIRCServer::OnCommandTrace, this);
  table.Add("USER", [this](TPxCommand& c) {
    if (OnCommandUser) OnCommandUser(c, P(c, 0), P(c, 1), P(c, 2), P(c, 3));
  });
  one("USERHOST", &TPxIRCServer::OnCommandUserHost, this);
  one("USERS", &TPxIRCServer::OnCommandUsers, this);
  one("VERSION", &TPxIRCServer::OnCommandVersion, this);
  one("WALLOPS", &TPxIRCServer::OnCommandWallops, this);
  two("WHO", &TPxIRCServer::OnCommandWho, this);
  two("WHOIS", &TPxIRCServer::OnCommandWhoIs, this);
  three("WHOWAS", &TPxIRCServer::OnCommandWhoWas, this);
  table.Add("*^*");
}

}  // namespace Praxo
