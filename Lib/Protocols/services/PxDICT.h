// DICT (RFC 2229), the client: the banner with its capabilities and message identifier, CLIENT,
// the MD5 AUTH command or SASLAUTH, OPTION MIME, and DEFINE, MATCH and SHOW into the result
// model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Protocols/services/PxDICTCommon.h"
#include "core/PxTCPClient.h"
#include "rtl/PxStrings.h"

namespace Praxo {

class TPxSASLEntries;

enum class TPxDICTAuthenticationType { datDefault, datSASL };

class TPxDICT : public TPxTCPClient {
 public:
  TPxDICT();
  ~TPxDICT() override;

  /// The text of the CLIENT command; an empty value is ignored (the previous text stays).
  const std::string& Client() const { return FClient; }
  void SetClient(std::string value);
  /// Ask for MIME headers (OPTION MIME) after connecting, when the server offers them.
  bool TryMIME() const { return FTryMIME; }
  void SetTryMIME(bool value) { FTryMIME = value; }
  TPxDICTAuthenticationType AuthType() const { return FAuthType; }
  void SetAuthType(TPxDICTAuthenticationType value) { FAuthType = value; }
  /// The mechanisms SASLAUTH may use (owned; the mechanisms themselves are not).
  TPxSASLEntries& SASLMechanisms() { return *FSASLMechanisms; }
  void SetSASLMechanisms(const TPxSASLEntries& value);
  const std::string& Username() const { return FUsername; }
  void SetUsername(std::string value) { FUsername = std::move(value); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }

  /// The banner's text before its capabilities, and its capability words.
  const std::string& Server() const { return FServer; }
  const TStrings& Capabilities() const { return FCapabilities; }
  /// The banner's message identifier with its angle brackets (what AUTH digests).
  const std::string& MsgId() const { return FMsgId; }

  /// The most bytes one answer's text may hold (its lines, not counting line breaks), and the
  /// most definitions, matches or list lines it may give; beyond them the connection is closed
  /// and EPxDICTLimitExceeded raised.
  std::size_t MaxTextSize() const { return FMaxTextSize; }
  void SetMaxTextSize(std::size_t value) { FMaxTextSize = value; }
  std::size_t MaxItems() const { return FMaxItems; }
  void SetMaxItems(std::size_t value) { FMaxItems = value; }

  /// Connects, reads the banner (220), sends CLIENT, authenticates and asks for MIME headers;
  /// any failure disconnects without QUIT and is raised again.
  void Connect() override;
  using TPxTCPClient::Connect;

  /// The definitions of the word in the database ("*" every database, "!" the first that has
  /// it). No match gives an empty collection, not an error.
  void Define(std::string_view word, std::string_view dbName, TPxDefinitions& results);
  void Define(std::string_view word, TPxDefinitions& results, bool getAll);
  /// The matches of the word in the database with the strategy ("." the server's default).
  void Match(std::string_view word, std::string_view dbName, std::string_view strat,
             TPxMatchList& results);
  void Match(std::string_view word, std::string_view strat, TPxMatchList& results, bool getAll);
  void Match(std::string_view word, TPxMatchList& results, bool getAll);
  void GetDBList(TPxDBList& list);
  void GetStrategyList(TPxStrategyList& list);
  void GetDictInfo(std::string_view dict, TStrings& lines);
  void GetSvrInfo(TStrings& lines);
  /// Whether the banner offered the capability (compared without regard to case).
  bool IsCapaSupported(std::string_view word) const;

 protected:
  void DisconnectNotifyPeer() override;
  /// During a SASL exchange an answer to a challenge goes out as SASLRESP (RFC 2229 3.12).
  void PrepareCmd(std::string& line) override;
  /// Sends the command; a 1xx reply is followed by its text into lines and the final reply.
  void InternalGetStrs(const std::string& command, TStrings& lines);
  /// The text request with each line read as a name and a quoted description.
  void InternalGetList(const std::string& command, TCollection& collection);

 private:
  void ParseBanner(std::string_view line);
  void Authenticate();
  /// The dot-terminated text after a 1xx reply into lines, within the budget of the answer.
  void CaptureText(TStrings& lines, std::size_t& budget);
  void CheckItemCount(int count);
  void CheckLine(std::string_view value) const;

  std::string FClient;
  bool FTryMIME = false;
  TPxDICTAuthenticationType FAuthType = TPxDICTAuthenticationType::datDefault;
  std::unique_ptr<TPxSASLEntries> FSASLMechanisms;
  std::string FUsername;
  std::string FPassword;
  std::string FServer;
  TStringList FCapabilities;
  std::string FMsgId;
  std::size_t FMaxTextSize = 16 * 1024 * 1024;
  std::size_t FMaxItems = 1000000;
  bool FInSASL = false;
};

}  // namespace Praxo
