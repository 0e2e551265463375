#include "Protocols/mail/PxPOP3Server.h"

#include <unistd.h>

#include <cstdlib>

#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/mail/PxResourceStringsMail.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/tls/PxSSL.h"
#include "core/PxCommandHandlers.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "system/PxGlobal.h"
#include "system/PxStack.h"

namespace Praxo {

using namespace PxResourceStringsMail;
using PxReplyPOP3::ST_ERR;
using PxReplyPOP3::ST_OK;

namespace {

/// RFC 1939's auto-logout timer: at least 10 minutes.
constexpr int DefaultIdleTimeout = 10 * 60 * 1000;

TPxSSLIOHandlerSocketBase* TLSHandler(const TPxContext* context) {
  return dynamic_cast<TPxSSLIOHandlerSocketBase*>(context->Connection()->IOHandler());
}

TPxPOP3ServerContext& POP3Context(TPxCommand& aCmd) {
  return dynamic_cast<TPxPOP3ServerContext&>(*aCmd.Context());
}

void Refuse(TPxCommand& aCmd, const TPxResourceString& text) {
  aCmd.Reply().SetReply(ST_ERR, LoadResString(text));
}

void Answer(TPxCommand& aCmd, const TPxResourceString& text) {
  aCmd.Reply().SetReply(ST_OK, LoadResString(text));
}

std::string FirstParam(TPxCommand& aCmd) {
  return aCmd.Params().Count() > 0 ? aCmd.Params()[0] : std::string();
}

}  // namespace

// ---- TPxPOP3ServerContext ---------------------------------------------------------------------

TPxPOP3Server* TPxPOP3ServerContext::POP3Server() const {
  return dynamic_cast<TPxPOP3Server*>(Server());
}

bool TPxPOP3ServerContext::UsingTLS() const {
  const TPxSSLIOHandlerSocketBase* tls = TLSHandler(this);
  return tls != nullptr && !tls->PassThrough();
}

bool TPxPOP3ServerContext::CanUseExplicitTLS() const {
  const TPxPOP3Server* server = POP3Server();
  if (TLSHandler(this) == nullptr || server == nullptr) return false;
  return server->UseTLS() == TPxUseTLS::utUseRequireTLS ||
         server->UseTLS() == TPxUseTLS::utUseExplicitTLS;
}

bool TPxPOP3ServerContext::TLSIsRequired() const {
  const TPxPOP3Server* server = POP3Server();
  return server != nullptr && server->UseTLS() == TPxUseTLS::utUseRequireTLS && !UsingTLS();
}

// ---- TPxPOP3Server ----------------------------------------------------------------------------

TPxPOP3Server::TPxPOP3Server() {
  FRegularProtPort = 110;
  FImplicitTLSProtPort = 995;
  FExplicitTLSProtPort = 110;
  SetDefaultPort(110);
  SetContextClass(PxContextClassOf<TPxPOP3ServerContext>());
  SetIdleTimeout(DefaultIdleTimeout);
}

TPxPOP3Server::~TPxPOP3Server() {
  StopOnDestroy();
}

TPxReplyClass TPxPOP3Server::GetReplyClass() {
  return PxReplyClass<TPxReplyPOP3>();
}

TPxRepliesClass TPxPOP3Server::GetRepliesClass() {
  return [](TPxReplyClass replyClass) -> std::unique_ptr<TPxReplies> {
    return std::make_unique<TPxRepliesPOP3>(std::move(replyClass));
  };
}

namespace {
std::unique_ptr<TPxReply> Made(std::unique_ptr<TPxReply> reply, std::string_view code,
                               const TPxResourceString& text) {
  reply->SetReply(code, LoadResString(text));
  return reply;
}
}  // namespace

std::unique_ptr<TPxReply> TPxPOP3Server::CreateGreeting() {
  return Made(MakeReply(), ST_OK, RSPOP3SvrGreeting);
}
std::unique_ptr<TPxReply> TPxPOP3Server::CreateExceptionReply() {
  return Made(MakeReply(), ST_ERR, RSPOP3SvrInternalError);
}
std::unique_ptr<TPxReply> TPxPOP3Server::CreateHelpReply() {
  return Made(MakeReply(), ST_OK, RSPOP3SvrHelpFollows);
}
std::unique_ptr<TPxReply> TPxPOP3Server::CreateMaxConnectionReply() {
  return Made(MakeReply(), ST_ERR, RSPOP3SvrTooManyCons);
}
std::unique_ptr<TPxReply> TPxPOP3Server::CreateReplyUnknownCommand() {
  return Made(MakeReply(), ST_ERR, RSPOP3SvrUnknownCmdFmt);
}

void TPxPOP3Server::InitializeCommandHandlers() {
  TPxExplicitTLSServer::InitializeCommandHandlers();
  struct Entry {
    const char* Command;
    bool Parses;
    void (TPxPOP3Server::*Handler)(TPxCommand&);
  };
  const Entry entries[] = {
      {"USER", true, &TPxPOP3Server::CommandUser}, {"PASS", true, &TPxPOP3Server::CommandPass},
      {"LIST", true, &TPxPOP3Server::CommandList}, {"RETR", true, &TPxPOP3Server::CommandRetr},
      {"DELE", true, &TPxPOP3Server::CommandDele}, {"UIDL", true, &TPxPOP3Server::CommandUIDL},
      {"STAT", false, &TPxPOP3Server::CommandStat}, {"TOP", true, &TPxPOP3Server::CommandTop},
      {"NOOP", false, nullptr},                     {"APOP", true, &TPxPOP3Server::CommandAPOP},
      {"RSET", false, &TPxPOP3Server::CommandRset}, {"QUIT", false, &TPxPOP3Server::CommandQuit},
      {"STLS", true, &TPxPOP3Server::CommandSTLS}, {"CAPA", true, &TPxPOP3Server::CommandCAPA},
  };
  for (const Entry& entry : entries) {
    TPxCommandHandler& handler = CommandHandlers().Add(entry.Command);
    handler.SetParseParams(entry.Parses);
    handler.NormalReply().SetCode(ST_OK);
    handler.ExceptionReply().SetCode(ST_ERR);
    if (entry.Handler != nullptr) {
      auto method = entry.Handler;
      handler.OnCommand = [this, method](TPxCommand& aCmd) { (this->*method)(aCmd); };
    }
  }
  CommandHandlers().Find("NOOP")->NormalReply().SetReply(ST_OK, LoadResString(RSPOP3SvrNoop));
  CommandHandlers().Find("RSET")->NormalReply().SetReply(ST_OK, LoadResString(RSPOP3SvrReset));
  TPxCommandHandler& quit = *CommandHandlers().Find("QUIT");
  quit.NormalReply().SetReply(ST_OK, LoadResString(RSPOP3SvrClosingConnection));
  quit.SetDisconnect(true);
}

void TPxPOP3Server::SendGreeting(TPxContext* context, TPxReply& greeting) {
  if (UseTLS() == TPxUseTLS::utUseImplicitTLS) {
    // TLS from the first byte: the handshake comes before the greeting.
    if (TPxSSLIOHandlerSocketBase* tls = TLSHandler(context)) tls->SetPassThrough(false);
  }
  if (PxFIPS::GetFIPSMode() || !OnAPOP) {
    TPxExplicitTLSServer::SendGreeting(context, greeting);
    return;
  }
  auto& pop3 = dynamic_cast<TPxPOP3ServerContext&>(*context);
  const std::string timestamp =
      "<" + std::to_string(std::llabs(static_cast<long long>(::getpid()))) + "." +
      std::to_string(PxGlobalProtocols::GetClockValue()) + "@" + GStack.HostName() + ">";
  pop3.SetAPOP3Challenge(timestamp);
  const std::string line = greeting.Text().Count() > 0
                               ? std::string(ST_OK) + " " + greeting.Text()[0] + " " + timestamp
                               : std::string(ST_OK) + " " + LoadResString(RSPOP3SvrWelcome) + timestamp;
  context->Connection()->IOHandler()->WriteLn(line);
}

void TPxPOP3Server::DoReplyUnknownCommand(TPxContext* context, const std::string& line) {
  std::unique_ptr<TPxReply> reply = MakeReply();
  reply->SetReply(ST_ERR, PraxoFormat(LoadResString(RSPOP3SvrUnknownCmd),
                                      {line.substr(0, line.find(' '))}));
  PxWriteReply(context, *reply);
}

bool TPxPOP3Server::IsAuthed(TPxCommand& aCmd, bool eventAssigned) {
  if (!POP3Context(aCmd).Authenticated()) {
    Refuse(aCmd, RSPOP3SvrNoLogin);
    return false;
  }
  if (!eventAssigned) {
    aCmd.Reply().SetReply(ST_ERR, PraxoFormat(LoadResString(RSPOP3SvrNotHandled),
                                              {aCmd.CommandHandler()->Command()}));
    return false;
  }
  return true;
}

void TPxPOP3Server::MustUseTLS(TPxCommand& aCmd) {
  Refuse(aCmd, RSPOP3SvrMustUseTLS);
  aCmd.SetDisconnect(true);
}

void TPxPOP3Server::CommandUser(TPxCommand& aCmd) {
  TPxPOP3ServerContext& context = POP3Context(aCmd);
  if (context.TLSIsRequired()) return MustUseTLS(aCmd);
  // A logged-in session keeps its user: USER belongs to the authorization state.
  if (context.Authenticated()) return Refuse(aCmd, RSPOP3SvrWrongState);
  if (aCmd.Params().Count() > 0) context.FUsername = aCmd.Params()[0];
  Answer(aCmd, RSPOP3SvrPasswordRequired);
}

void TPxPOP3Server::CommandPass(TPxCommand& aCmd) {
  TPxPOP3ServerContext& context = POP3Context(aCmd);
  if (context.TLSIsRequired()) return MustUseTLS(aCmd);
  if (context.Authenticated()) return Refuse(aCmd, RSPOP3SvrWrongState);
  // PASS is only valid right after a USER (RFC 1939).
  if (context.FUsername.empty()) return Refuse(aCmd, RSPOP3SvrLoginFailed);
  // The whole argument: a password may hold blanks (RFC 1939 section 7).
  context.FPassword = aCmd.UnparsedParams();
  if (!OnCheckUser) return Refuse(aCmd, RSPOP3SvrLoginFailed);
  OnCheckUser(aCmd.Context(), &context);
  context.FAuthenticated = true;
  Answer(aCmd, RSPOP3SvrLoginOk);
}

void TPxPOP3Server::CommandList(TPxCommand& aCmd) {
  if (IsAuthed(aCmd, bool(OnList))) OnList(aCmd, PraxoStrToInt(aCmd.UnparsedParams(), -1));
}

void TPxPOP3Server::CommandRetr(TPxCommand& aCmd) {
  if (IsAuthed(aCmd, bool(OnRetrieve))) OnRetrieve(aCmd, PraxoStrToInt(FirstParam(aCmd)));
}

void TPxPOP3Server::CommandDele(TPxCommand& aCmd) {
  if (IsAuthed(aCmd, bool(OnDelete))) OnDelete(aCmd, PraxoStrToInt(aCmd.UnparsedParams()));
}

void TPxPOP3Server::CommandUIDL(TPxCommand& aCmd) {
  if (IsAuthed(aCmd, bool(OnUIDL))) OnUIDL(aCmd, PraxoStrToInt(aCmd.UnparsedParams(), -1));
}

void TPxPOP3Server::CommandStat(TPxCommand& aCmd) {
  if (!IsAuthed(aCmd, bool(OnStat))) return;
  int count = 0;
  std::int64_t size = 0;
  OnStat(aCmd, count, size);
  aCmd.Reply().SetReply(ST_OK, std::to_string(count) + " " + std::to_string(size));
}

void TPxPOP3Server::CommandTop(TPxCommand& aCmd) {
  if (!IsAuthed(aCmd, bool(OnTop))) return;
  const int messageNumber = aCmd.Params().Count() == 2 ? PraxoStrToInt(aCmd.Params()[0], 0) : 0;
  const int lines = aCmd.Params().Count() == 2 ? PraxoStrToInt(aCmd.Params()[1], -1) : -1;
  if (messageNumber <= 0 || lines < 0) return Refuse(aCmd, RSPOP3SvrInvalidSyntax);
  OnTop(aCmd, messageNumber, lines);
}

void TPxPOP3Server::CommandAPOP(TPxCommand& aCmd) {
  TPxPOP3ServerContext& context = POP3Context(aCmd);
  if (context.Authenticated()) return Refuse(aCmd, RSPOP3SvrWrongState);
  if (context.TLSIsRequired()) return MustUseTLS(aCmd);
  if (!OnAPOP) {
    aCmd.Reply().SetReply(ST_ERR, PraxoFormat(LoadResString(RSPOP3SvrNotHandled), {"APOP"}));
    return;
  }
  // No timestamp went out (FIPS mode): there is nothing a digest could answer.
  if (context.FAPOP3Challenge.empty()) return Refuse(aCmd, RSPOP3SvrLoginFailed);
  const std::string mailbox = FirstParam(aCmd);
  std::string password;
  OnAPOP(aCmd, mailbox, password);
  // Without a password the digest is that of the timestamp alone, which anyone can compute.
  if (password.empty() || aCmd.Params().Count() < 2) return Refuse(aCmd, RSPOP3SvrLoginFailed);
  TPxHashMessageDigest5 md5;
  const std::string expected = LowerCase(md5.HashStringAsHex(context.FAPOP3Challenge + password));
  if (expected != aCmd.Params()[1]) return Refuse(aCmd, RSPOP3SvrLoginFailed);
  context.FAuthenticated = true;
  context.FUsername = mailbox;
  Answer(aCmd, RSPOP3SvrLoginOk);
}

void TPxPOP3Server::CommandRset(TPxCommand& aCmd) {
  if (IsAuthed(aCmd, bool(OnReset))) OnReset(aCmd);
}

void TPxPOP3Server::CommandQuit(TPxCommand& aCmd) {
  if (OnQuit) OnQuit(aCmd);
}

void TPxPOP3Server::CommandSTLS(TPxCommand& aCmd) {
  TPxPOP3ServerContext& context = POP3Context(aCmd);
  if (!context.CanUseExplicitTLS()) {
    aCmd.Reply().SetReply(ST_ERR, PraxoFormat(LoadResString(RSPOP3SvrNotHandled), {"STLS"}));
    return;
  }
  if (context.UsingTLS()) return Refuse(aCmd, RSPOP3SvrNotPermittedWithTLS);
  if (context.Authenticated()) return Refuse(aCmd, RSPOP3SvrNotInThisState);
  Answer(aCmd, RSPOP3SvrBeginTLSNegotiation);
  aCmd.SendReply();
  // RFC 2595 section 4: what the client said in the clear (a USER) is forgotten.
  context.FUsername.clear();
  context.FPassword.clear();
  TLSHandler(aCmd.Context())->SetPassThrough(false);
}

void TPxPOP3Server::CommandCAPA(TPxCommand& aCmd) {
  TPxPOP3ServerContext& context = POP3Context(aCmd);
  Answer(aCmd, RSPOP3SvrCapaList);
  aCmd.SetSendEmptyResponse(true);
  TStrings& response = aCmd.Response();
  if (context.CanUseExplicitTLS() && !context.UsingTLS()) response.Add("STLS");
  if (OnTop) response.Add("TOP");
  if (OnUIDL) response.Add("UIDL");
  response.Add("USER");
  if (OnCAPA) OnCAPA(aCmd.Context(), response);
}

}  // namespace Praxo
