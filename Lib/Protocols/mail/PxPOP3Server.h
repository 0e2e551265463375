// The POP3 server (RFC 1939 with APOP, CAPA of RFC 2449 and STLS of RFC 2595). It keeps each
// connection's login state and APOP challenge; every mailbox operation is an event that fills
// the command's reply and response.
//
// USER, PASS and APOP belong to the authorization state: once logged in they are refused and
// change nothing. An APOP whose OnAPOP gives no password is refused (the digest of the timestamp
// alone is anyone's to compute). A connection silent for IdleTimeout (10 minutes, RFC 1939's
// auto-logout timer) is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Protocols/mail/PxReplyPOP3.h"
#include "Protocols/tls/PxExplicitTLSClientServerBase.h"
#include "core/PxContext.h"

namespace Praxo {

class TPxPOP3Server;

class TPxPOP3ServerContext : public TPxServerContext {
 public:
  TPxPOP3ServerContext(TPxTCPConnection* connection, TPxYarn* yarn, TPxContextList* list = nullptr)
      : TPxServerContext(connection, yarn, list) {}

  /// From USER (and a successful APOP's mailbox name).
  const std::string& Username() const noexcept { return FUsername; }
  /// From PASS.
  const std::string& Password() const noexcept { return FPassword; }
  bool Authenticated() const noexcept { return FAuthenticated; }
  /// The greeting's APOP timestamp (empty: none was sent).
  const std::string& APOP3Challenge() const noexcept { return FAPOP3Challenge; }
  void SetAPOP3Challenge(std::string value) { FAPOP3Challenge = std::move(value); }

  /// The connection runs over TLS.
  bool UsingTLS() const;
  /// The connection can switch to TLS and the server's UseTLS asks for it.
  bool CanUseExplicitTLS() const;
  /// UseTLS requires TLS and the connection is not using it yet.
  bool TLSIsRequired() const;

 private:
  friend class TPxPOP3Server;
  TPxPOP3Server* POP3Server() const;

  std::string FUsername;
  std::string FPassword;
  bool FAuthenticated = false;
  std::string FAPOP3Challenge;
};

using TPxPOP3ServerLogin =
    std::function<void(TPxContext* aContext, TPxPOP3ServerContext* aServerContext)>;
using TPxPOP3ServerMessageNumberEvent = std::function<void(TPxCommand& aCmd, int aMsgNo)>;
using TPxPOP3ServerStatEvent =
    std::function<void(TPxCommand& aCmd, int& oCount, std::int64_t& oSize)>;
using TPxPOP3ServerTOPCommandEvent = std::function<void(TPxCommand& aCmd, int aMsgNo, int aLines)>;
using TPxPOP3ServerNoParamEvent = std::function<void(TPxCommand& aCmd)>;
using TPxPOP3ServerAPOPCommandEvent = std::function<void(
    TPxCommand& aCmd, const std::string& aMailboxID, std::string& vUsersPassword)>;
using TPxPOP3ServerCAPACommandEvent =
    std::function<void(TPxContext* aContext, TStrings& aCapabilities)>;

class TPxPOP3Server : public TPxExplicitTLSServer {
 public:
  /// Ports 110 (regular and explicit TLS) and 995 (implicit TLS); IdleTimeout 10 minutes.
  TPxPOP3Server();
  ~TPxPOP3Server() override;

  /// Refuses a login by raising (the message answers PASS); returning accepts it. Without it
  /// every PASS is refused.
  TPxPOP3ServerLogin OnCheckUser;
  TPxPOP3ServerMessageNumberEvent OnList;
  TPxPOP3ServerMessageNumberEvent OnRetrieve;
  TPxPOP3ServerMessageNumberEvent OnDelete;
  TPxPOP3ServerMessageNumberEvent OnUIDL;
  TPxPOP3ServerStatEvent OnStat;
  TPxPOP3ServerTOPCommandEvent OnTop;
  TPxPOP3ServerNoParamEvent OnReset;
  TPxPOP3ServerNoParamEvent OnQuit;
  /// Gives the mailbox's password for APOP (and turns the greeting's timestamp on).
  TPxPOP3ServerAPOPCommandEvent OnAPOP;
  TPxPOP3ServerCAPACommandEvent OnCAPA;

 protected:
  void InitializeCommandHandlers() override;
  TPxReplyClass GetReplyClass() override;
  TPxRepliesClass GetRepliesClass() override;
  std::unique_ptr<TPxReply> CreateGreeting() override;
  std::unique_ptr<TPxReply> CreateExceptionReply() override;
  std::unique_ptr<TPxReply> CreateHelpReply() override;
  std::unique_ptr<TPxReply> CreateMaxConnectionReply() override;
  std::unique_ptr<TPxReply> CreateReplyUnknownCommand() override;
  void SendGreeting(TPxContext* context, TPxReply& greeting) override;
  void DoReplyUnknownCommand(TPxContext* context, const std::string& line) override;

  /// Whether the command may go on to its event: "-ERR Please login first" before a login,
  /// "-ERR Command Not Handled: <command>" without the event.
  bool IsAuthed(TPxCommand& aCmd, bool eventAssigned);
  /// "-ERR Must use STLS", and the connection closes after the reply.
  void MustUseTLS(TPxCommand& aCmd);

 private:
  void CommandUser(TPxCommand& aCmd);
  void CommandPass(TPxCommand& aCmd);
  void CommandList(TPxCommand& aCmd);
  void CommandRetr(TPxCommand& aCmd);
  void CommandDele(TPxCommand& aCmd);
  void CommandUIDL(TPxCommand& aCmd);
  void CommandStat(TPxCommand& aCmd);
  void CommandTop(TPxCommand& aCmd);
  void CommandAPOP(TPxCommand& aCmd);
  void CommandRset(TPxCommand& aCmd);
  void CommandQuit(TPxCommand& aCmd);
  void CommandSTLS(TPxCommand& aCmd);
  void CommandCAPA(TPxCommand& aCmd);
};

}  // namespace Praxo
