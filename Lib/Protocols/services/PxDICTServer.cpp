/*
 * Turns DICT command lines into application events. InitializeCommandHandlers fills the command
 * table, whose entries are TDICTCommandHandler objects that split the parameters. A matching
 * command then runs its DoOnCommand method, which passes the parameters by position to the
 * assigned event.
 */
#include "Protocols/services/PxDICTServer.h"

#include "Protocols/services/PxDICTCommon.h"

namespace Praxo {

namespace {

// Reads a command's parameters as RFC 2229 atoms and quoted strings.
class TDICTCommandHandler : public TPxCommandHandler {
 public:
  using TPxCommandHandler::TPxCommandHandler;

 protected:
  // Gives the quoting rules to every table entry: DEFINE wn "ice cream" yields the two parameters
  // wn and ice cream.
  void DoParseParams(const std::string& unparsed, TStrings& params) override {
    PxDICTCommon::ParseParams(unparsed, params);
  }
};

// The parameter at the position, empty when the line does not carry it.
const std::string& P(TPxCommand& command, int index) {
  // Static because the function returns a reference, which must outlive the call.
  static const std::string empty;
  const TStrings& params = command.Params();
  return index < params.Count() ? params[index] : empty;
}

}  // namespace

TPxDICTServer::TPxDICTServer() {
  SetDefaultPort(2628);
  // Neither a client that sends nothing nor one that reads nothing holds a thread for long.
  SetIdleTimeout(300000);
  SetSendTimeout(60000);
}

// Stops the server while the events and virtual methods that running commands use still exist.
TPxDICTServer::~TPxDICTServer() { StopOnDestroy(); }

// Returns a factory rather than an object, so each handler is created for the collection passed to
// it.
TPxCommandHandlerClass TPxDICTServer::GetCmdHandlerClass() {
  return [](TPxCommandHandlers* collection) -> std::unique_ptr<TPxCommandHandler> {
    return std::make_unique<TDICTCommandHandler>(collection);
  };
}

void TPxDICTServer::InitializeCommandHandlers() {
  TPxCmdTCPServer::InitializeCommandHandlers();
  TPxCommandHandlers& table = CommandHandlers();
  // The lambdas call virtual methods, so a derived class can override one command without changing
  // the table. They capture this and must not outlive the server.
  table.Add("AUTH", [this](TPxCommand& c) { DoOnCommandAUTH(c); });
  table.Add("CLIENT", [this](TPxCommand& c) { DoOnCommandCLIENT(c); });
  table.Add("DEFINE", [this](TPxCommand& c) { DoOnCommandDEFINE(c); });
  table.Add("HELP", [this](TPxCommand& c) { DoOnCommandHELP(c); });
  table.Add("MATCH", [this](TPxCommand& c) { DoOnCommandMATCH(c); });
  table.Add("OPTION", [this](TPxCommand& c) { DoOnCommandOption(c); });
  table.Add("QUIT", [this](TPxCommand& c) { DoOnCommandQUIT(c); });
  table.Add("SASLAUTH", [this](TPxCommand& c) { DoOnCommandSASLAuth(c); });
  table.Add("SHOW", [this](TPxCommand& c) { DoOnCommandSHOW(c); });
  table.Add("STATUS", [this](TPxCommand& c) { DoOnCommandSTAT(c); });
  table.Add("");
}

void TPxDICTServer::DoOnCommandAUTH(TPxCommand& command) {
  // Calling an empty std::function would throw, hence the test here and in the methods below.
  if (OnCommandAuth) OnCommandAuth(command, P(command, 0), P(command, 1));
}

void TPxDICTServer::DoOnCommandCLIENT(TPxCommand& command) {
  if (OnCommandClient) OnCommandClient(command, P(command, 0));
}

void TPxDICTServer::DoOnCommandDEFINE(TPxCommand& command) {
  // The database comes first and the word second, the order in which TPxDICT::Define sends them.
  if (OnCommandDefine) OnCommandDefine(command, P(command, 0), P(command, 1));
}

void TPxDICTServer::DoOnCommandHELP(TPxCommand& command) {
  if (OnCommandHelp) OnCommandHelp(command);
}

void TPxDICTServer::DoOnCommandMATCH(TPxCommand& command) {
  // The order on the line is database, strategy, word.
  if (OnCommandMatch) OnCommandMatch(command, P(command, 0), P(command, 1), P(command, 2));
}

void TPxDICTServer::DoOnCommandOption(TPxCommand& command) {
  // OPTION MIME arrives with MIME as the command word; the last argument is always empty.
  if (OnCommandOption) OnCommandOption(command, P(command, 0), std::string());
}

void TPxDICTServer::DoOnCommandQUIT(TPxCommand& command) {
  if (OnCommandQuit) OnCommandQuit(command);
}

void TPxDICTServer::DoOnCommandSASLAuth(TPxCommand& command) {
  // Shares its event type with AUTH, so the username argument carries the first SASLAUTH
  // parameter, the mechanism name.
  if (OnCommandSASLAuth) OnCommandSASLAuth(command, P(command, 0), P(command, 1));
}

void TPxDICTServer::DoOnCommandSHOW(TPxCommand& command) {
  // Only the first parameter is passed on. For SHOW INFO wn the event gets INFO, and wn is found
  // in command.Params().
  if (OnCommandShow) OnCommandShow(command, P(command, 0));
}

void TPxDICTServer::DoOnCommandSTAT(TPxCommand& command) {
  if (OnCommandStatus) OnCommandStatus(command);
}

}  // namespace Praxo
