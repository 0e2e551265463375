// The POP3 client (RFC 1939, with CAPA and extended response codes of RFC 2449, STLS of
// RFC 2595, APOP and SASL of RFC 5034): connects and reads the greeting's APOP timestamp and the
// capability list, logs in, and lists, retrieves and deletes messages.
//
// What a caller gives never changes a command: a Username or Password holding CR, LF or NUL
// raises EPxPOP3ArgumentError before anything is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Protocols/auth/PxSASLCollection.h"
#include "Protocols/mail/PxReplyPOP3.h"
#include "Protocols/message/PxMessageClient.h"
#include "system/PxException.h"

namespace Praxo {

class TPxMessage;
class TStream;

enum class TPxPOP3AuthenticationType { patUserPass, patAPOP, patSASL };

/// "Server do not support APOP (no timestamp)": APOP asked for, the greeting had no timestamp.
PX_DECLARE_EXCEPTION(EPxDoesNotSupportAPOP, EPxException);
/// A value that would change what a command says (a line break or NUL in it).
PX_DECLARE_EXCEPTION(EPxPOP3ArgumentError, EPxException);
/// The server's capability list is longer than MaxCapabilityLines.
PX_DECLARE_EXCEPTION(EPxPOP3CapabilitiesTooLong, EPxException);

class TPxPOP3 : public TPxMessageClient {
 public:
  /// Ports 110 (regular and explicit TLS) and 995 (implicit TLS); Port 110.
  TPxPOP3();
  ~TPxPOP3() override;

  TPxPOP3AuthenticationType AuthType() const noexcept { return FAuthType; }
  void SetAuthType(TPxPOP3AuthenticationType value) noexcept { FAuthType = value; }
  /// Log in at the end of Connect (true by default).
  bool AutoLogin() const noexcept { return FAutoLogin; }
  void SetAutoLogin(bool value) noexcept { FAutoLogin = value; }
  TPxSASLEntries& SASLMechanisms() { return FSASLMechanisms; }
  void SetSASLMechanisms(const TPxSASLEntries& value) { FSASLMechanisms.Assign(value); }
  /// The most lines the capability list may have (10,000 by default); a longer one ends the
  /// connection with EPxPOP3CapabilitiesTooLong.
  int MaxCapabilityLines() const noexcept { return FMaxCapabilityLines; }
  void SetMaxCapabilityLines(int value) noexcept { FMaxCapabilityLines = value > 0 ? value : 1; }
  /// Whether the greeting carried an APOP timestamp.
  bool HasAPOP() const noexcept { return !FAPOPToken.empty(); }
  /// Whether CAPA returned at least one line.
  bool HasCAPA() const noexcept { return FHasCAPA; }
  /// The greeting's timestamp, angle brackets included (empty: none).
  const std::string& APOPToken() const noexcept { return FAPOPToken; }

  /// Opens the connection, reads the greeting and its APOP timestamp, asks CAPA, and logs in
  /// when AutoLogin is set; a failure closes the connection without QUIT and is raised.
  void Connect() override;
  using TPxMessageClient::Connect;
  /// STLS when UseTLS asks for TLS, then USER/PASS, APOP or SASL as AuthType says.
  void Login() { LoginImpl(); }

  /// Capabilities gets the CAPA listing; false when the server refused CAPA.
  bool CAPA();
  /// STAT's message count; a refused STAT raises.
  int CheckMessages();
  /// STAT: count and size (0 and 0 to begin with); false when refused.
  bool RetrieveStats(int& count, std::int64_t& size);
  /// STAT's size; -1 on any failure.
  std::int64_t RetrieveMailBoxSize();
  /// LIST n: the message's size; -1 when the reply holds none.
  std::int64_t RetrieveMsgSize(int messageNumber);
  /// LIST (every message, into dest) or LIST n (the reply's text); false when refused.
  bool List(TStrings& dest, int messageNumber = -1);
  /// UIDL, as List.
  bool UIDL(TStrings& dest, int messageNumber = -1);
  /// A LIST line: number and size (-1 where a word is missing or no number).
  static void ParseLIST(std::string_view line, int& messageNumber, std::int64_t& size);
  /// A UIDL line: number (-1 where missing) and unique id.
  static void ParseUIDL(std::string_view line, int& messageNumber, std::string& uid);
  /// TOP n (with the line count when it is not 0): the lines into dest.
  bool Top(int messageNumber, TStrings& dest, int lineCount = 0);
  /// TOP n 0: the header into the message (cleared first); a refusal raises.
  bool RetrieveHeader(int messageNumber, TPxMessage& message);
  /// RETR n: the message decoded into msg (cleared first); false when refused.
  bool Retrieve(int messageNumber, TPxMessage& message);
  /// RETR n: the message as it is stored (without the dot-stuffing) into the lines or the
  /// stream, every line ending in CR LF; false when refused.
  bool RetrieveRaw(int messageNumber, TStrings& dest);
  bool RetrieveRaw(int messageNumber, TStream& dest);
  /// DELE n; false when refused.
  bool Delete(int messageNumber);
  /// RSET; false when refused.
  bool Reset();
  /// NOOP; a refusal raises.
  void KeepAlive();

  TPxReplyClass GetReplyClass() const override;

 protected:
  virtual void LoginImpl();
  /// STLS is offered.
  bool GetSupportsTLS() override;
  /// QUIT, expecting "+OK".
  void DisconnectNotifyPeer() override;
  void Notification(TPxBaseComponent* component, TOperation operation) override;
  /// A reply that cannot be read (cut short, too long, never sent) drops the connection.
  int GetInternalResponseImpl(IPxTextEncoding encoding) override;

 private:
  /// Raises EPxPOP3ArgumentError when the value holds CR, LF or NUL.
  static void CheckCommandText(std::string_view value, std::string_view what);
  /// Closes without sign-off and without raising.
  void DropConnection() noexcept;
  /// LIST or UIDL: every message's line (the dot-terminated block) or one message's reply.
  bool Listing(std::string_view command, TStrings& dest, int messageNumber);

  TPxPOP3AuthenticationType FAuthType = TPxPOP3AuthenticationType::patUserPass;
  bool FAutoLogin = true;
  bool FHasCAPA = false;
  int FMaxCapabilityLines = 10000;
  std::string FAPOPToken;
  TPxSASLEntries FSASLMechanisms{this};
};

}  // namespace Praxo
