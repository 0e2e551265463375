// The news server (RFC 977 with the RFC 2980 extensions, AUTHINFO of RFC 2980 and RFC 4643,
// STARTTLS of RFC 4642). It owns no news store: every command asks the application through an
// event, and the events that deliver data write it to the connection themselves (article data
// dot-stuffed and ended with ".", listing lines without the "." the server adds).
//
// A login is decided by OnAuth, which starts from a refusal; once logged in, every AUTHINFO is
// refused 502 (RFC 4643 section 2.2). An event that fails after a multi-line answer began ends
// the connection, since any reply written then would be read as part of the block. A connection
// silent for IdleTimeout (10 minutes) is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Protocols/tls/PxExplicitTLSClientServerBase.h"
#include "core/PxContext.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxFlags.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

class TPxNNTPServer;
class TPxCommand;

enum class TPxNNTPAuthType { atUserPass, atSimple, atGeneric };
using TPxNNTPAuthTypes = TPxFlags<TPxNNTPAuthType>;
enum class TPxNNTPLookupType { ltLookupError, ltLookupByMsgId, ltLookupByMsgNo };

PX_DECLARE_EXCEPTION(EPxNNTPServerException, EPxException);

class TPxNNTPContext : public TPxServerContext {
 public:
  TPxNNTPContext(TPxTCPConnection* connection, TPxYarn* yarn, TPxContextList* list = nullptr)
      : TPxServerContext(connection, yarn, list) {}

  bool Authenticated() const noexcept { return FAuthenticated; }
  void SetAuthenticated(bool value) noexcept { FAuthenticated = value; }
  /// The AUTHINFO GENERIC mechanism.
  const std::string& Authenticator() const noexcept { return FAuthenticator; }
  void SetAuthenticator(std::string value) { FAuthenticator = std::move(value); }
  /// The user name and the peer's host name of an accepted login (GenerateAuthEmail).
  const std::string& AuthEmail() const noexcept { return FAuthEmail; }
  void SetAuthEmail(std::string value) { FAuthEmail = std::move(value); }
  /// The AUTHINFO GENERIC arguments.
  const std::string& AuthParams() const noexcept { return FAuthParams; }
  void SetAuthParams(std::string value) { FAuthParams = std::move(value); }
  TPxNNTPAuthType AuthType() const noexcept { return FAuthType; }
  void SetAuthType(TPxNNTPAuthType value) noexcept { FAuthType = value; }
  /// 0 until GROUP, LISTGROUP, NEXT, LAST or a lookup by number sets it.
  std::int64_t CurrentArticle() const noexcept { return FCurrentArticle; }
  void SetCurrentArticle(std::int64_t value) noexcept { FCurrentArticle = value; }
  const std::string& CurrentGroup() const noexcept { return FCurrentGroup; }
  void SetCurrentGroup(std::string value) { FCurrentGroup = std::move(value); }
  bool ModeReader() const noexcept { return FModeReader; }
  void SetModeReader(bool value) noexcept { FModeReader = value; }
  const std::string& Password() const noexcept { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }
  const std::string& UserName() const noexcept { return FUserName; }
  void SetUserName(std::string value) { FUserName = std::move(value); }

  /// The connection runs over TLS.
  bool UsingTLS() const;
  /// The connection can switch to TLS and the server's UseTLS asks for it.
  bool CanUseExplicitTLS() const;
  /// UseTLS requires TLS and the connection is not using it yet.
  bool TLSIsRequired() const;

  TPxNNTPServer* NNTPServer() const;

 private:
  bool FAuthenticated = false;
  std::string FAuthenticator;
  std::string FAuthEmail;
  std::string FAuthParams;
  TPxNNTPAuthType FAuthType = TPxNNTPAuthType::atUserPass;
  std::int64_t FCurrentArticle = 0;
  std::string FCurrentGroup;
  bool FModeReader = false;
  std::string FPassword;
  std::string FUserName;
};

using TPxNNTPOnAuth = std::function<void(TPxNNTPContext* aContext, bool& vAccept)>;
using TPxNNTPOnAuthRequired =
    std::function<void(TPxNNTPContext* aContext, const std::string& aCommand,
                       const std::string& aParams, bool& vRequired)>;
using TPxNNTPOnSelectGroup = std::function<void(
    TPxNNTPContext* aContext, const std::string& aGroup, std::int64_t& vMsgCount,
    std::int64_t& vMsgFirst, std::int64_t& vMsgLast, bool& vGroupExists)>;
using TPxNNTPOnCheckListGroup =
    std::function<void(TPxNNTPContext* aContext, const std::string& aGroup, bool& vCanJoin,
                       std::int64_t& vFirstArticle)>;
/// The context only (LISTGROUP's numbers, LIST, LIST DISTRIBUTIONS and the other plain lists).
using TPxNNTPOnContext = std::function<void(TPxNNTPContext* aContext)>;
using TPxNNTPOnListPattern =
    std::function<void(TPxNNTPContext* aContext, const std::string& aGroupPattern)>;
using TPxNNTPOnCheckMsgID =
    std::function<void(TPxNNTPContext* aContext, const std::string& aMsgId, std::int64_t& vMsgNo)>;
using TPxNNTPOnCheckMsgNo =
    std::function<void(TPxNNTPContext* aContext, std::int64_t aMsgNo, std::string& vMsgID)>;
using TPxNNTPOnMsgDataByID =
    std::function<void(TPxNNTPContext* aContext, const std::string& aMsgID)>;
using TPxNNTPOnMsgDataByNo = std::function<void(TPxNNTPContext* aContext, std::int64_t aMsgNo)>;
using TPxNNTPOnMovePointer =
    std::function<void(TPxNNTPContext* aContext, std::int64_t& aMsgNo, std::string& vMsgID)>;
using TPxNNTPOnNewGroupsList = std::function<void(TPxNNTPContext* aContext, TDateTime aDateStamp,
                                                  const std::string& aDistributions)>;
using TPxNNTPOnNewNews =
    std::function<void(TPxNNTPContext* aContext, const std::string& newsgroups,
                       TDateTime aDateStamp, const std::string& aDistributions)>;
using TPxNNTPOnXHdr = std::function<void(TPxNNTPContext* aContext, const std::string& aHeaderName,
                                         std::int64_t aMsgFirst, std::int64_t aMsgLast,
                                         const std::string& aMsgID)>;
using TPxNNTPOnXOver =
    std::function<void(TPxNNTPContext* aContext, std::int64_t aMsgFirst, std::int64_t aMsgLast)>;
using TPxNNTPOnXPat = std::function<void(TPxNNTPContext* aContext, const std::string& aHeaderName,
                                         std::int64_t aMsgFirst, std::int64_t aMsgLast,
                                         const std::string& aMsgID,
                                         const std::string& aHeaderPattern)>;
using TPxNNTPOnPost =
    std::function<void(TPxNNTPContext* aContext, bool& vPostOk, std::string& vErrorText)>;
using TPxNNTPOnIHaveCheck =
    std::function<void(TPxNNTPContext* aContext, const std::string& aMsgID, bool& vAccept)>;

class TPxNNTPServer : public TPxExplicitTLSServer {
 public:
  /// Ports 119 (regular and explicit TLS) and 563 (implicit TLS); greeting 200; IdleTimeout 10
  /// minutes; OverviewFormat the seven standard fields; SupportedAuthTypes [atUserPass].
  TPxNNTPServer();
  ~TPxNNTPServer() override;

  /// True when UseTLS is utUseImplicitTLS; false selects explicit TLS when the IO handler can
  /// do TLS and no TLS otherwise.
  bool ImplicitTLS() const noexcept { return UseTLS() == TPxUseTLS::utUseImplicitTLS; }
  void SetImplicitTLS(bool value);
  /// The lines HELP returns.
  TStringList& Help() noexcept { return FHelp; }
  void SetHelp(const TStrings& value) { FHelp.Assign(value); }
  /// The lines of LIST DISTRIB.PATS.
  TStringList& DistributionPatterns() noexcept { return FDistributionPatterns; }
  void SetDistributionPatterns(const TStrings& value) { FDistributionPatterns.Assign(value); }
  /// The lines of LIST OVERVIEW.FMT and LIST HEADERS.
  TStringList& OverviewFormat() noexcept { return FOverviewFormat; }
  void SetOverviewFormat(const TStrings& value) { FOverviewFormat.Assign(value); }
  TPxNNTPAuthTypes SupportedAuthTypes() const noexcept { return FSupportedAuthTypes; }
  void SetSupportedAuthTypes(TPxNNTPAuthTypes value) noexcept { FSupportedAuthTypes = value; }

  /// A time stamp "hhmmss", followed by "GMT" for UTC (converted to local time); 0 when empty.
  static TDateTime NNTPTimeToTime(std::string_view timeStamp);
  /// A date "yymmdd" (20yy) or "yyyymmdd", then the time as NNTPTimeToTime reads it; 0 when
  /// empty. An impossible date raises EConvertError.
  static TDateTime NNTPDateTimeToDateTime(std::string_view timeStamp);

  TPxNNTPOnAuth OnAuth;
  TPxNNTPOnAuthRequired OnAuthRequired;
  TPxNNTPOnSelectGroup OnSelectGroup;
  TPxNNTPOnCheckListGroup OnCheckListGroup;
  TPxNNTPOnContext OnListGroup;
  TPxNNTPOnContext OnListGroups;
  TPxNNTPOnContext OnListDistributions;
  TPxNNTPOnContext OnListExtensions;
  TPxNNTPOnContext OnListHeaders;
  TPxNNTPOnContext OnListSubscriptions;
  TPxNNTPOnListPattern OnListActiveGroups;
  TPxNNTPOnListPattern OnListActiveGroupTimes;
  TPxNNTPOnListPattern OnListDescriptions;
  TPxNNTPOnCheckMsgID OnCheckMsgId;
  TPxNNTPOnCheckMsgNo OnCheckMsgNo;
  TPxNNTPOnMsgDataByID OnArticleById;
  TPxNNTPOnMsgDataByID OnBodyById;
  TPxNNTPOnMsgDataByID OnHeadById;
  TPxNNTPOnMsgDataByID OnStatMsgId;
  TPxNNTPOnMsgDataByNo OnArticleByNo;
  TPxNNTPOnMsgDataByNo OnBodyByNo;
  TPxNNTPOnMsgDataByNo OnHeadByNo;
  TPxNNTPOnMsgDataByNo OnStatMsgNo;
  TPxNNTPOnMovePointer OnNextArticle;
  TPxNNTPOnMovePointer OnPrevArticle;
  TPxNNTPOnNewGroupsList OnListNewGroups;
  TPxNNTPOnNewNews OnNewNews;
  TPxNNTPOnXHdr OnXHdr;
  TPxNNTPOnXOver OnXOver;
  TPxNNTPOnXOver OnXROver;
  TPxNNTPOnXPat OnXPat;
  TPxNNTPOnPost OnPost;
  TPxNNTPOnPost OnIHavePost;
  TPxNNTPOnIHaveCheck OnIHaveCheck;

 protected:
  void InitializeCommandHandlers() override;
  std::unique_ptr<TPxReply> CreateGreeting() override;
  std::unique_ptr<TPxReply> CreateExceptionReply() override;
  std::unique_ptr<TPxReply> CreateReplyUnknownCommand() override;
  void DoConnect(TPxContext* context) override;

  /// 483 when TLS is required and not in use.
  bool SecLayerRequired(TPxCommand& aCmd);
  /// 480 (450 with only atSimple) when a login is needed and OnAuthRequired does not waive it.
  bool AuthRequired(TPxCommand& aCmd);
  /// AUTHINFO's user name and the peer's host name into AuthEmail.
  void GenerateAuthEmail(TPxNNTPContext& context);

  TPxNNTPLookupType LookupMessage(TPxCommand& aCmd, std::int64_t& vMsgNo, std::string& vMsgID);
  bool LookupMessageRange(TPxCommand& aCmd, const std::string& text, std::int64_t& vMsgFirst,
                          std::int64_t& vMsgLast);
  bool LookupMessageRangeOrID(TPxCommand& aCmd, const std::string& text, std::string& vMsgID,
                              std::int64_t& vMsgFirst, std::int64_t& vMsgLast);

 private:
  void CommandArticle(TPxCommand& aCmd);
  void CommandAuthInfoUser(TPxCommand& aCmd);
  void CommandAuthInfoPass(TPxCommand& aCmd);
  void CommandAuthInfoSimple(TPxCommand& aCmd);
  void CommandAuthInfoGeneric(TPxCommand& aCmd);
  void CommandDate(TPxCommand& aCmd);
  void CommandHelp(TPxCommand& aCmd);
  void CommandGroup(TPxCommand& aCmd);
  void CommandIHave(TPxCommand& aCmd);
  void CommandLast(TPxCommand& aCmd);
  void CommandNext(TPxCommand& aCmd);
  void CommandListOverviewFmt(TPxCommand& aCmd);
  void CommandListActiveTimes(TPxCommand& aCmd);
  void CommandListActive(TPxCommand& aCmd);
  void CommandListNewsgroups(TPxCommand& aCmd);
  void CommandListDistribPats(TPxCommand& aCmd);
  void CommandListDistributions(TPxCommand& aCmd);
  void CommandListHeaders(TPxCommand& aCmd);
  void CommandListSubscriptions(TPxCommand& aCmd);
  void CommandListExtensions(TPxCommand& aCmd);
  void CommandList(TPxCommand& aCmd);
  void CommandListGroup(TPxCommand& aCmd);
  void CommandModeReader(TPxCommand& aCmd);
  void CommandNewGroups(TPxCommand& aCmd);
  void CommandNewNews(TPxCommand& aCmd);
  void CommandPost(TPxCommand& aCmd);
  void CommandSlave(TPxCommand& aCmd);
  void CommandXHdr(TPxCommand& aCmd);
  void CommandXOver(TPxCommand& aCmd);
  void CommandXROver(TPxCommand& aCmd);
  void CommandXPat(TPxCommand& aCmd);
  void CommandSTARTTLS(TPxCommand& aCmd);

  /// The gates, then AUTHINFO's own: the auth type offered and OnAuth assigned, and no login yet.
  bool AuthInfoAllowed(TPxCommand& aCmd, TPxNNTPAuthType type);
  void Pointer(TPxCommand& aCmd, const TPxNNTPOnMovePointer& event);
  void Overview(TPxCommand& aCmd, const TPxNNTPOnXOver& event);
  void PatternList(TPxCommand& aCmd, const TPxNNTPOnListPattern& event, int missingCode);
  void PlainList(TPxCommand& aCmd, const TPxNNTPOnContext& event, int missingCode);

  TStringList FHelp;
  TStringList FDistributionPatterns;
  TStringList FOverviewFormat;
  TPxNNTPAuthTypes FSupportedAuthTypes{TPxNNTPAuthType::atUserPass};
};

}  // namespace Praxo
