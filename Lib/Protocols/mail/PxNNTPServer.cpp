#include "Protocols/mail/PxNNTPServer.h"

#include <climits>

#include "Protocols/mail/PxResourceStringsMail.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/tls/PxSSL.h"
#include "core/PxCommandHandlers.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxSocketHandle.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxConvert.h"
#include "rtl/PxResString.h"
#include "system/PxGlobal.h"
#include "system/PxStack.h"

namespace Praxo {

using namespace PxResourceStringsMail;

namespace {

/// RFC 3977 section 3.1: an idle connection may be closed after at least three minutes; the
/// server waits ten.
constexpr int DefaultIdleTimeout = 10 * 60 * 1000;

TPxSSLIOHandlerSocketBase* TLSHandler(const TPxContext* context) {
  return dynamic_cast<TPxSSLIOHandlerSocketBase*>(context->Connection()->IOHandler());
}

TPxNNTPContext& NNTPContext(TPxCommand& aCmd) {
  return dynamic_cast<TPxNNTPContext&>(*aCmd.Context());
}

TPxIOHandler& IO(TPxCommand& aCmd) {
  return *aCmd.Context()->Connection()->IOHandler();
}

/// The reply with its code and text (an empty text takes the code's default text).
void Reply(TPxCommand& aCmd, int code, const std::string& text = {}) {
  aCmd.Reply().SetReply(code, text);
}

/// The reply, written now.
void ReplyNow(TPxCommand& aCmd, int code, const std::string& text = {}) {
  Reply(aCmd, code, text);
  aCmd.SendReply();
}

/// Runs an event after the command's first line went out. A failure then cannot be answered:
/// the client reads what follows as the block (or sends its article), so the connection ends.
template <class F>
void AfterFirstLine(TPxCommand& aCmd, F run) {
  try {
    run();
  } catch (const std::exception& error) {
    if (PxEndsConnection(error)) throw;
    aCmd.SetPerformReply(false);
    PxIgnoreException("TPxNNTPServer.Event");
    throw EPxSilentException(error.what());
  }
}

/// The block's end line after the event wrote its lines.
void EndBlock(TPxCommand& aCmd) {
  IO(aCmd).WriteLn(".");
}

/// Writes of a block collect up to this much before they go out.
constexpr int BlockBufferBytes = 64 * 1024;

/// Sends the reply (its code and text unless code is 0), runs the event that writes the block
/// and, with endBlock, ends it. The writes go out together: a reply line sent alone would wait
/// with the data after it for the client's delayed acknowledgement.
template <class F>
void ReplyThenBlock(TPxCommand& aCmd, int code, const std::string& text, bool endBlock, F run) {
  TPxIOHandler& io = IO(aCmd);
  const bool buffer = !io.WriteBufferingActive();
  if (buffer) io.WriteBufferOpen(BlockBufferBytes);
  try {
    if (code != 0) Reply(aCmd, code, text);
    aCmd.SendReply();
    AfterFirstLine(aCmd, run);
    if (endBlock) EndBlock(aCmd);
  } catch (...) {
    // What the block holds goes out before the connection ends, so the client sees it cut.
    if (buffer) {
      try {
        io.WriteBufferClose();
      } catch (...) {
        PxIgnoreException("TPxNNTPServer.Block");
      }
    }
    throw;
  }
  if (buffer) io.WriteBufferClose();
}

std::string Param(TPxCommand& aCmd, int index) {
  return aCmd.Params().Count() > index ? aCmd.Params()[index] : std::string();
}

/// A 64-bit article number: 0 when the text is not a number; a number past 64 bits is the
/// largest there is.
std::int64_t ArticleNumber(std::string_view text) {
  text = TrimView(text);
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
      PraxoStrToInt64(text, -1) < 0)
    return INT64_MAX;
  return PraxoStrToInt64(text, 0);
}

/// Two decimal digits at pos, or the default when they are not digits.
int Digits(std::string_view text, std::size_t pos, std::size_t count, int fallback) {
  if (text.size() < pos + count) return fallback;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return fallback;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

/// The offset of the local time zone from UTC at the given (UTC) moment, in days.
TDateTime UTCOffsetAt(TDateTime utc) {
  return UTCTimeToLocalTime(utc) - utc;
}

}  // namespace

// ---- TPxNNTPContext ---------------------------------------------------------------------------

TPxNNTPServer* TPxNNTPContext::NNTPServer() const {
  return dynamic_cast<TPxNNTPServer*>(Server());
}

bool TPxNNTPContext::UsingTLS() const {
  const TPxSSLIOHandlerSocketBase* tls = TLSHandler(this);
  return tls != nullptr && !tls->PassThrough();
}

bool TPxNNTPContext::CanUseExplicitTLS() const {
  const TPxNNTPServer* server = NNTPServer();
  if (TLSHandler(this) == nullptr || server == nullptr) return false;
  return server->UseTLS() == TPxUseTLS::utUseRequireTLS ||
         server->UseTLS() == TPxUseTLS::utUseExplicitTLS;
}

bool TPxNNTPContext::TLSIsRequired() const {
  const TPxNNTPServer* server = NNTPServer();
  return server != nullptr && server->UseTLS() == TPxUseTLS::utUseRequireTLS && !UsingTLS();
}

// ---- TPxNNTPServer ----------------------------------------------------------------------------

TPxNNTPServer::TPxNNTPServer() {
  FRegularProtPort = 119;
  FImplicitTLSProtPort = 563;
  FExplicitTLSProtPort = 119;
  SetDefaultPort(119);
  SetContextClass(PxContextClassOf<TPxNNTPContext>());
  SetIdleTimeout(DefaultIdleTimeout);
  for (const char* field :
       {"Subject:", "From:", "Date:", "Message-ID:", "References:", "Bytes:", "Lines:"})
    FOverviewFormat.Add(field);
  // The default texts, here so that the greeting and the other server replies find them too.
  static const std::pair<int, const TPxResourceString*> texts[] = {
      {100, &RSNNTPSvr100}, {199, &RSNNTPSvr199}, {200, &RSNNTPSvr200}, {201, &RSNNTPSvr201},
      {202, &RSNNTPSvr202}, {205, &RSNNTPSvr205}, {215, &RSNNTPSvr215}, {221, &RSNNTPSvr221},
      {224, &RSNNTPSvr224}, {225, &RSNNTPSvr225}, {231, &RSNNTPSvr231}, {235, &RSNNTPSvr235},
      {240, &RSNNTPSvr240}, {281, &RSNNTPSvr281}, {335, &RSNNTPSvr335}, {340, &RSNNTPSvr340},
      {381, &RSNNTPSvr381}, {382, &RSNNTPSvr382}, {400, &RSNNTPSvr400}, {403, &RSNNTPSvr403},
      {411, &RSNNTPSvr411}, {412, &RSNNTPSvr412}, {420, &RSNNTPSvr420}, {421, &RSNNTPSvr421},
      {422, &RSNNTPSvr422}, {423, &RSNNTPSvr423}, {430, &RSNNTPSvr430}, {435, &RSNNTPSvr435},
      {436, &RSNNTPSvr436}, {437, &RSNNTPSvr437}, {440, &RSNNTPSvr440}, {441, &RSNNTPSvr441},
      {450, &RSNNTPSvr450}, {452, &RSNNTPSvr452}, {480, &RSNNTPSvr480}, {482, &RSNNTPSvr482},
      {483, &RSNNTPSvr483}, {500, &RSNNTPSvr500}, {501, &RSNNTPSvr501}, {502, &RSNNTPSvr502},
      {503, &RSNNTPSvr503}, {580, &RSNNTPSvr580},
  };
  for (const auto& [code, text] : texts) ReplyTexts().Add(code, LoadResString(*text));
}

TPxNNTPServer::~TPxNNTPServer() {
  StopOnDestroy();
}

void TPxNNTPServer::SetImplicitTLS(bool value) {
  if (value == ImplicitTLS()) return;
  if (value)
    SetUseTLS(TPxUseTLS::utUseImplicitTLS);
  else
    SetUseTLS(dynamic_cast<TPxServerIOHandlerSSLBase*>(IOHandler()) != nullptr
                  ? TPxUseTLS::utUseExplicitTLS
                  : TPxUseTLS::utNoTLSSupport);
}

std::unique_ptr<TPxReply> TPxNNTPServer::CreateGreeting() {
  std::unique_ptr<TPxReply> reply = MakeReply();
  reply->SetReply(200, LoadResString(RSNNTPSvr200));
  return reply;
}

std::unique_ptr<TPxReply> TPxNNTPServer::CreateExceptionReply() {
  std::unique_ptr<TPxReply> reply = MakeReply();
  reply->SetReply(503, LoadResString(RSNNTPSvr503));
  return reply;
}

std::unique_ptr<TPxReply> TPxNNTPServer::CreateReplyUnknownCommand() {
  std::unique_ptr<TPxReply> reply = MakeReply();
  reply->SetReply(500, LoadResString(RSNNTPSvrUnknownCommand));
  return reply;
}

void TPxNNTPServer::DoConnect(TPxContext* context) {
  if (UseTLS() == TPxUseTLS::utUseImplicitTLS) {
    // TLS from the first byte: the handshake comes before the greeting.
    if (TPxSSLIOHandlerSocketBase* tls = TLSHandler(context)) tls->SetPassThrough(false);
  }
  TPxExplicitTLSServer::DoConnect(context);
}

void TPxNNTPServer::InitializeCommandHandlers() {
  TPxExplicitTLSServer::InitializeCommandHandlers();
  struct Entry {
    const char* Command;
    int Normal;  // 0: none
    bool Parses;
    void (TPxNNTPServer::*Handler)(TPxCommand&);
  };
  using S = TPxNNTPServer;
  // Two-word commands stand before their one-word prefix: the first entry that takes a line
  // handles it.
  const Entry entries[] = {
      {"ARTICLE", 500, false, &S::CommandArticle},
      {"AUTHINFO USER", 502, true, &S::CommandAuthInfoUser},
      {"AUTHINFO PASS", 502, true, &S::CommandAuthInfoPass},
      {"AUTHINFO SIMPLE", 350, true, &S::CommandAuthInfoSimple},
      {"AUTHINFO GENERIC", 501, true, &S::CommandAuthInfoGeneric},
      {"BODY", 0, false, &S::CommandArticle},
      {"DATE", 0, false, &S::CommandDate},
      {"HEAD", 0, false, &S::CommandArticle},
      {"HELP", 100, false, &S::CommandHelp},
      {"GROUP", 411, false, &S::CommandGroup},
      {"IHAVE", 0, false, &S::CommandIHave},
      {"LAST", 0, false, &S::CommandLast},
      {"LIST Overview.fmt", 0, false, &S::CommandListOverviewFmt},
      {"LIST ACTIVE.TIMES", 215, false, &S::CommandListActiveTimes},
      {"LIST ACTIVE", 215, false, &S::CommandListActive},
      {"LIST NEWSGROUPS", 215, false, &S::CommandListNewsgroups},
      {"LIST DISTRIB.PATS", 215, false, &S::CommandListDistribPats},
      {"LIST DISTRIBUTIONS", 215, false, &S::CommandListDistributions},
      {"LIST HEADERS", 215, false, &S::CommandListHeaders},
      {"LIST SUBSCRIPTIONS", 215, false, &S::CommandListSubscriptions},
      {"LIST EXTENSIONS", 0, false, &S::CommandListExtensions},
      {"LIST", 215, false, &S::CommandList},
      {"LISTGROUP", 211, false, &S::CommandListGroup},
      {"MODE READER", 0, false, &S::CommandModeReader},
      {"NEWGROUPS", 231, true, &S::CommandNewGroups},
      {"NEWNEWS", 230, true, &S::CommandNewNews},
      {"NEXT", 0, false, &S::CommandNext},
      {"POST", 0, false, &S::CommandPost},
      {"QUIT", 205, false, nullptr},
      {"SLAVE", 0, false, &S::CommandSlave},
      {"STAT", 0, false, &S::CommandArticle},
      {"XHDR", 221, true, &S::CommandXHdr},
      {"HDR", 225, true, &S::CommandXHdr},
      {"XOVER", 224, false, &S::CommandXOver},
      {"OVER", 224, false, &S::CommandXOver},
      {"XROVER", 500, false, &S::CommandXROver},
      {"XPAT", 500, true, &S::CommandXPat},
      {"STARTTLS", 0, true, &S::CommandSTARTTLS},
  };
  for (const Entry& entry : entries) {
    TPxCommandHandler& handler = CommandHandlers().Add(entry.Command);
    handler.SetParseParams(entry.Parses);
    if (entry.Normal != 0) handler.NormalReply().SetReply(entry.Normal, "");
    if (entry.Handler != nullptr) {
      auto method = entry.Handler;
      handler.OnCommand = [this, method](TPxCommand& aCmd) { (this->*method)(aCmd); };
    }
  }
  CommandHandlers().Find("QUIT")->SetDisconnect(true);
}

// ---- gates ------------------------------------------------------------------------------------

bool TPxNNTPServer::SecLayerRequired(TPxCommand& aCmd) {
  if (!NNTPContext(aCmd).TLSIsRequired()) return false;
  Reply(aCmd, 483);
  return true;
}

bool TPxNNTPServer::AuthRequired(TPxCommand& aCmd) {
  TPxNNTPContext& context = NNTPContext(aCmd);
  if (FSupportedAuthTypes.Empty() || !OnAuth || context.Authenticated()) return false;
  bool required = true;
  if (OnAuthRequired)
    OnAuthRequired(&context, aCmd.CommandHandler()->Command(), aCmd.UnparsedParams(), required);
  if (!required) return false;
  const bool simpleOnly = FSupportedAuthTypes.Bits() == TPxNNTPAuthTypes{TPxNNTPAuthType::atSimple}.Bits();
  Reply(aCmd, simpleOnly ? 450 : 480);
  return true;
}

// ---- authentication ---------------------------------------------------------------------------

void TPxNNTPServer::GenerateAuthEmail(TPxNNTPContext& context) {
  context.SetAuthEmail("");
  if (context.UserName().empty()) return;
  TPxSocketHandle* binding = context.Binding();
  if (binding == nullptr || binding->PeerIP().empty()) return;
  std::string host;
  try {
    host = GStack.HostByAddress(binding->PeerIP());
  } catch (const std::exception&) {
    // A peer without a name is named by its address.
    PxIgnoreException("TPxNNTPServer.GenerateAuthEmail");
  }
  if (host.empty()) host = binding->PeerIP();
  context.SetAuthEmail(context.UserName() + "@" + host);
}

bool TPxNNTPServer::AuthInfoAllowed(TPxCommand& aCmd, TPxNNTPAuthType type) {
  if (SecLayerRequired(aCmd)) return false;
  // RFC 4643 section 2.2: once logged in, AUTHINFO is refused and changes nothing.
  if (NNTPContext(aCmd).Authenticated()) {
    Reply(aCmd, 502);
    return false;
  }
  if (!FSupportedAuthTypes.Contains(type) || !OnAuth) {
    Reply(aCmd, 500);
    return false;
  }
  return true;
}

namespace {
/// The login decided by OnAuth, which starts from a refusal.
bool Decide(const TPxNNTPOnAuth& onAuth, TPxNNTPContext& context) {
  bool accept = false;
  onAuth(&context, accept);
  context.SetAuthenticated(accept);
  return accept;
}

void ClearAuth(TPxNNTPContext& context, TPxNNTPAuthType type) {
  context.SetAuthenticator("");
  context.SetAuthParams("");
  context.SetAuthEmail("");
  context.SetAuthType(type);
}
}  // namespace

void TPxNNTPServer::CommandAuthInfoUser(TPxCommand& aCmd) {
  if (!AuthInfoAllowed(aCmd, TPxNNTPAuthType::atUserPass)) return;
  if (aCmd.Params().Count() != 1) return Reply(aCmd, 482);
  TPxNNTPContext& context = NNTPContext(aCmd);
  ClearAuth(context, TPxNNTPAuthType::atUserPass);
  context.SetUserName(aCmd.Params()[0]);
  if (!Decide(OnAuth, context)) return Reply(aCmd, 381);
  GenerateAuthEmail(context);
  Reply(aCmd, 281);
}

void TPxNNTPServer::CommandAuthInfoPass(TPxCommand& aCmd) {
  if (!AuthInfoAllowed(aCmd, TPxNNTPAuthType::atUserPass)) return;
  // The whole argument: a password may hold blanks.
  if (aCmd.UnparsedParams().empty()) return Reply(aCmd, 482);
  TPxNNTPContext& context = NNTPContext(aCmd);
  ClearAuth(context, TPxNNTPAuthType::atUserPass);
  context.SetPassword(aCmd.UnparsedParams());
  if (!Decide(OnAuth, context)) return Reply(aCmd, 482);
  GenerateAuthEmail(context);
  Reply(aCmd, 281);
}

void TPxNNTPServer::CommandAuthInfoSimple(TPxCommand& aCmd) {
  if (!AuthInfoAllowed(aCmd, TPxNNTPAuthType::atSimple)) return;
  ReplyNow(aCmd, 350);
  TPxIOHandler& io = IO(aCmd);
  const std::string line = io.ReadLn();
  if (io.ReadLnTimedOut()) throw EPxReadTimeout(LoadResString(RSNNTPSvr452));
  TPxNNTPContext& context = NNTPContext(aCmd);
  ClearAuth(context, TPxNNTPAuthType::atSimple);
  const std::size_t blank = line.find(' ');
  context.SetUserName(line.substr(0, blank));
  context.SetPassword(blank == std::string::npos ? std::string() : Trim(line.substr(blank + 1)));
  aCmd.SetPerformReply(true);
  if (!Decide(OnAuth, context)) return Reply(aCmd, 452);
  GenerateAuthEmail(context);
  Reply(aCmd, 250);
}

void TPxNNTPServer::CommandAuthInfoGeneric(TPxCommand& aCmd) {
  if (!AuthInfoAllowed(aCmd, TPxNNTPAuthType::atGeneric)) return;
  const std::string text = Trim(aCmd.UnparsedParams());
  if (text.empty() || text.find("..") != std::string::npos) return Reply(aCmd, 501);
  TPxNNTPContext& context = NNTPContext(aCmd);
  ClearAuth(context, TPxNNTPAuthType::atGeneric);
  const std::size_t blank = text.find(' ');
  context.SetAuthenticator(text.substr(0, blank));
  context.SetAuthParams(blank == std::string::npos ? std::string() : Trim(text.substr(blank + 1)));
  context.SetUserName("");
  context.SetPassword("");
  if (!Decide(OnAuth, context)) return Reply(aCmd, 502);
  GenerateAuthEmail(context);
  Reply(aCmd, 281);
}

void TPxNNTPServer::CommandSTARTTLS(TPxCommand& aCmd) {
  TPxNNTPContext& context = NNTPContext(aCmd);
  if (!context.CanUseExplicitTLS()) return Reply(aCmd, 500);
  if (context.UsingTLS()) return Reply(aCmd, 580);
  ReplyNow(aCmd, 382);
  try {
    // Bytes the client sent in the clear after STARTTLS end the connection here.
    TLSHandler(aCmd.Context())->SetPassThrough(false);
  } catch (const std::exception& error) {
    if (PxEndsConnection(error)) throw;
    // Nothing can be written over a connection whose TLS state is unknown.
    throw EPxSilentException(error.what());
  }
  // RFC 4642 section 2.2.2: what was learned in the clear is forgotten.
  context.SetUserName("");
  context.SetPassword("");
  context.SetAuthenticator("");
  context.SetAuthParams("");
  context.SetAuthenticated(false);
  context.SetModeReader(false);
  context.SetAuthType(TPxNNTPAuthType::atUserPass);
}

// ---- dates ------------------------------------------------------------------------------------

namespace {
/// "hhmmss": each field 1 when it is not a number.
TDateTime TimeOfDay(std::string_view text) {
  return EncodeTime(Digits(text, 0, 2, 1), Digits(text, 2, 2, 1), Digits(text, 4, 2, 1), 0);
}

bool IsGMT(std::string_view text) {
  return text.size() > 6 && SameText(TrimView(text.substr(6)), "GMT");
}
}  // namespace

TDateTime TPxNNTPServer::NNTPTimeToTime(std::string_view timeStamp) {
  if (timeStamp.empty()) return 0;
  const TDateTime time = TimeOfDay(timeStamp);
  // A bare time of day carries no date: it is converted with today's offset.
  return IsGMT(timeStamp) ? time + UTCOffsetAt(NowUTC()) : time;
}

TDateTime TPxNNTPServer::NNTPDateTimeToDateTime(std::string_view timeStamp) {
  if (timeStamp.empty()) return 0;
  const std::string_view text = TrimView(timeStamp);
  const std::size_t blank = text.find(' ');
  const std::string_view date = text.substr(0, blank);
  const std::string_view rest =
      blank == std::string_view::npos ? std::string_view() : TrimView(text.substr(blank + 1));
  int year = 0;
  std::size_t at = 0;
  if (date.size() < 7) {
    // RFC 3977 section 7.3.2: a two-digit year is of the current century unless that would put
    // it in the future, then of the one before.
    const int yy = Digits(date, 0, 2, 69);
    const int current = PxGlobalProtocols::PraxoCurrentYear();
    year = (current / 100) * 100 + yy;
    if (year > current) year -= 100;
    at = 2;
  } else {
    year = Digits(date, 0, 4, 1969);
    at = 4;
  }
  const TDateTime day = EncodeDate(year, Digits(date, at, 2, 1), Digits(date, at + 2, 2, 1));
  if (rest.empty()) return day;
  const TDateTime value = day + TimeOfDay(rest);
  // The offset of the moment itself, not of the day the time alone would fall on.
  return IsGMT(rest) ? UTCTimeToLocalTime(value) : value;
}

// ---- lookups ----------------------------------------------------------------------------------

TPxNNTPLookupType TPxNNTPServer::LookupMessage(TPxCommand& aCmd, std::int64_t& vMsgNo,
                                               std::string& vMsgID) {
  TPxNNTPContext& context = NNTPContext(aCmd);
  const std::string text = Trim(aCmd.UnparsedParams());
  vMsgID.clear();
  const bool byID = !text.empty() && text[0] == '<';
  if (!byID && context.CurrentGroup().empty()) {
    Reply(aCmd, 412);
    return TPxNNTPLookupType::ltLookupError;
  }
  if (byID) {
    vMsgNo = 0;
    if (OnCheckMsgId) OnCheckMsgId(&context, text, vMsgNo);
    if (vMsgNo > 0) {
      vMsgID = text;
      return TPxNNTPLookupType::ltLookupByMsgId;
    }
    Reply(aCmd, 430);
    return TPxNNTPLookupType::ltLookupError;
  }
  if (!text.empty()) {
    vMsgNo = ArticleNumber(text);
    if (vMsgNo > 0 && OnCheckMsgNo) OnCheckMsgNo(&context, vMsgNo, vMsgID);
    if (vMsgID.empty()) {
      Reply(aCmd, 423);
      return TPxNNTPLookupType::ltLookupError;
    }
    context.SetCurrentArticle(vMsgNo);
    return TPxNNTPLookupType::ltLookupByMsgNo;
  }
  vMsgNo = context.CurrentArticle();
  if (vMsgNo > 0) return TPxNNTPLookupType::ltLookupByMsgNo;
  Reply(aCmd, 420);
  return TPxNNTPLookupType::ltLookupError;
}

bool TPxNNTPServer::LookupMessageRange(TPxCommand& aCmd, const std::string& text,
                                       std::int64_t& vMsgFirst, std::int64_t& vMsgLast) {
  TPxNNTPContext& context = NNTPContext(aCmd);
  if (context.CurrentGroup().empty()) {
    Reply(aCmd, 412);
    return false;
  }
  const std::string range = Trim(text);
  const std::size_t dash = range.size() > 1 ? range.find('-', 1) : std::string::npos;
  vMsgFirst = range.empty() ? context.CurrentArticle()
                            : ArticleNumber(std::string_view(range).substr(0, dash));
  if (vMsgFirst <= 0) {
    Reply(aCmd, 420);
    return false;
  }
  if (dash == std::string::npos) {
    vMsgLast = vMsgFirst;
    return true;
  }
  const std::string last = Trim(std::string_view(range).substr(dash + 1));
  vMsgLast = last.empty() ? 0 : ArticleNumber(last);
  if (!last.empty() && vMsgLast < vMsgFirst) {
    Reply(aCmd, 501);
    return false;
  }
  return true;
}

bool TPxNNTPServer::LookupMessageRangeOrID(TPxCommand& aCmd, const std::string& text,
                                           std::string& vMsgID, std::int64_t& vMsgFirst,
                                           std::int64_t& vMsgLast) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty() || trimmed[0] != '<') return LookupMessageRange(aCmd, text, vMsgFirst, vMsgLast);
  std::int64_t number = 0;
  if (OnCheckMsgId) OnCheckMsgId(&NNTPContext(aCmd), trimmed, number);
  if (number <= 0) {
    Reply(aCmd, 430);
    return false;
  }
  vMsgFirst = vMsgLast = number;
  vMsgID = trimmed;
  return true;
}

// ---- articles and groups ----------------------------------------------------------------------

void TPxNNTPServer::CommandArticle(TPxCommand& aCmd) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  struct Kind {
    const char* Word;
    int Code;
    const TPxResourceString* Suffix;
    TPxNNTPOnMsgDataByID TPxNNTPServer::*ById;
    TPxNNTPOnMsgDataByNo TPxNNTPServer::*ByNo;
  };
  static const Kind kinds[] = {
      {"ARTICLE", 220, &RSNNTPSvrArticleRetrieved, &TPxNNTPServer::OnArticleById,
       &TPxNNTPServer::OnArticleByNo},
      {"HEAD", 221, &RSNNTPSvrHeadRetrieved, &TPxNNTPServer::OnHeadById, &TPxNNTPServer::OnHeadByNo},
      {"BODY", 222, &RSNNTPSvrBodyRetrieved, &TPxNNTPServer::OnBodyById, &TPxNNTPServer::OnBodyByNo},
      {"STAT", 223, &RSNNTPSvrStatRetrieved, &TPxNNTPServer::OnStatMsgId,
       &TPxNNTPServer::OnStatMsgNo},
  };
  const Kind* kind = &kinds[0];
  for (const Kind& k : kinds)
    if (SameText(aCmd.CommandHandler()->Command(), k.Word)) kind = &k;
  std::int64_t number = 0;
  std::string id;
  const TPxNNTPLookupType lookup = LookupMessage(aCmd, number, id);
  if (lookup == TPxNNTPLookupType::ltLookupError) return;
  const bool byID = lookup == TPxNNTPLookupType::ltLookupByMsgId;
  const TPxNNTPOnMsgDataByID& onById = this->*(kind->ById);
  const TPxNNTPOnMsgDataByNo& onByNo = this->*(kind->ByNo);
  if (byID ? !onById : !onByNo) return Reply(aCmd, 500);
  TPxNNTPContext* context = &NNTPContext(aCmd);
  // The event writes the article and its "." line.
  ReplyThenBlock(aCmd, kind->Code, std::to_string(number) + " " + id + LoadResString(*kind->Suffix),
                 false, [&] {
                   if (byID)
                     onById(context, id);
                   else
                     onByNo(context, number);
                 });
}

void TPxNNTPServer::CommandGroup(TPxCommand& aCmd) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  TPxNNTPContext& context = NNTPContext(aCmd);
  const std::string group = Trim(aCmd.UnparsedParams());
  std::int64_t count = 0, first = 0, last = 0;
  bool exists = false;
  if (OnSelectGroup) OnSelectGroup(&context, group, count, first, last, exists);
  if (!exists) return;  // the normal reply 411
  context.SetCurrentGroup(group);
  context.SetCurrentArticle(first);
  Reply(aCmd, 211,
        std::to_string(count) + " " + std::to_string(first) + " " + std::to_string(last) + " " +
            group);
}

void TPxNNTPServer::CommandListGroup(TPxCommand& aCmd) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  if (!OnCheckListGroup || !OnListGroup) return Reply(aCmd, 502);
  TPxNNTPContext& context = NNTPContext(aCmd);
  std::string group = Trim(aCmd.UnparsedParams());
  if (group.empty()) group = context.CurrentGroup();
  bool canJoin = false;
  std::int64_t first = 0;
  if (!group.empty()) OnCheckListGroup(&context, group, canJoin, first);
  if (!canJoin) return Reply(aCmd, 412);
  context.SetCurrentGroup(group);
  context.SetCurrentArticle(first);
  ReplyThenBlock(aCmd, 211, "", true, [&] { OnListGroup(&context); });
}

void TPxNNTPServer::Pointer(TPxCommand& aCmd, const TPxNNTPOnMovePointer& event) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  if (!event) return Reply(aCmd, 500);
  TPxNNTPContext& context = NNTPContext(aCmd);
  std::string id;
  if (context.CurrentArticle() > 0) {
    std::int64_t number = context.CurrentArticle();
    event(&context, number, id);
    if (number > 0 && number != context.CurrentArticle() && !id.empty())
      context.SetCurrentArticle(number);
  }
  if (id.empty()) return Reply(aCmd, 430);
  Reply(aCmd, 223,
        std::to_string(context.CurrentArticle()) + " " + id +
            LoadResString(RSNNTPSvrRequestTextSeparately));
}

void TPxNNTPServer::CommandNext(TPxCommand& aCmd) {
  Pointer(aCmd, OnNextArticle);
}

void TPxNNTPServer::CommandLast(TPxCommand& aCmd) {
  Pointer(aCmd, OnPrevArticle);
}

// ---- listings ---------------------------------------------------------------------------------

void TPxNNTPServer::PlainList(TPxCommand& aCmd, const TPxNNTPOnContext& event, int missingCode) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  if (!event && missingCode != 0) return Reply(aCmd, missingCode);
  TPxNNTPContext* context = &NNTPContext(aCmd);
  ReplyThenBlock(aCmd, 0, "", true, [&] {
    if (event) event(context);
  });
}

void TPxNNTPServer::PatternList(TPxCommand& aCmd, const TPxNNTPOnListPattern& event,
                                int missingCode) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  if (!event) return Reply(aCmd, missingCode);
  TPxNNTPContext* context = &NNTPContext(aCmd);
  const std::string pattern = Trim(aCmd.UnparsedParams());
  ReplyThenBlock(aCmd, 0, "", true, [&] { event(context, pattern); });
}

void TPxNNTPServer::CommandList(TPxCommand& aCmd) {
  PlainList(aCmd, OnListGroups, 0);
}

void TPxNNTPServer::CommandListActive(TPxCommand& aCmd) {
  PatternList(aCmd, OnListActiveGroups, 500);
}

void TPxNNTPServer::CommandListActiveTimes(TPxCommand& aCmd) {
  PatternList(aCmd, OnListActiveGroupTimes, 503);
}

void TPxNNTPServer::CommandListNewsgroups(TPxCommand& aCmd) {
  PatternList(aCmd, OnListDescriptions, 503);
}

void TPxNNTPServer::CommandListDistributions(TPxCommand& aCmd) {
  PlainList(aCmd, OnListDistributions, 503);
}

void TPxNNTPServer::CommandListSubscriptions(TPxCommand& aCmd) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  if (!OnListSubscriptions) return Reply(aCmd, 503);
  Reply(aCmd, 215, LoadResString(RSNNTPSvrInformationFollows));
  PlainList(aCmd, OnListSubscriptions, 503);
}

void TPxNNTPServer::CommandListDistribPats(TPxCommand& aCmd) {
  if (FDistributionPatterns.Count() == 0) return Reply(aCmd, 503);
  Reply(aCmd, 215, LoadResString(RSNNTPSvrInformationFollows));
  aCmd.Response().Assign(FDistributionPatterns);
}

void TPxNNTPServer::CommandListHeaders(TPxCommand& aCmd) {
  if (!OnListHeaders && FOverviewFormat.Count() == 0) return Reply(aCmd, 500);
  Reply(aCmd, 215, LoadResString(RSNNTPSvrHeadersSupported));
  if (!OnListHeaders) {
    aCmd.Response().Assign(FOverviewFormat);
    return;
  }
  TPxNNTPContext* context = &NNTPContext(aCmd);
  ReplyThenBlock(aCmd, 0, "", true, [&] { OnListHeaders(context); });
}

void TPxNNTPServer::CommandListOverviewFmt(TPxCommand& aCmd) {
  if (FOverviewFormat.Count() == 0) return Reply(aCmd, 503);
  Reply(aCmd, 215, LoadResString(RSNNTPSvrInformationFollows));
  aCmd.Response().Assign(FOverviewFormat);
}

void TPxNNTPServer::CommandListExtensions(TPxCommand& aCmd) {
  TPxNNTPContext* context = &NNTPContext(aCmd);
  const std::pair<bool, const char*> lines[] = {
      {context->CanUseExplicitTLS(), " STARTTLS"},
      {bool(OnXHdr), " HDR"},
      {bool(OnXOver), " OVER"},
      {bool(OnXROver), " XROVER"},
      {bool(OnXPat), " XPAT"},
      {OnCheckListGroup && OnListGroup, " LISTGROUP"},
      {bool(OnListActiveGroups), " LIST ACTIVE"},
      {bool(OnListActiveGroupTimes), " LIST ACTIVE.TIMES"},
      {bool(OnListDistributions), " LIST DISTRIBUTIONS"},
      {FDistributionPatterns.Count() > 0, " LIST DISTRIB.PATS"},
      {OnListHeaders || FOverviewFormat.Count() > 0, " LIST HEADERS"},
      {bool(OnListDescriptions), " LIST NEWSGROUPS"},
      {bool(OnListSubscriptions), " LIST SUBSCRIPTIONS"},
  };
  ReplyThenBlock(aCmd, 202, LoadResString(RSNNTPSvrExtensionsSupported), true, [&] {
    TPxIOHandler& io = IO(aCmd);
    for (const auto& [offered, line] : lines)
      if (offered) io.WriteLn(line);
    if (OnListExtensions) OnListExtensions(context);
  });
}

namespace {
/// The optional "GMT" and distributions after the date and time parameters at index.
void DateTail(TPxCommand& aCmd, int index, TDateTime& date, std::string& distributions) {
  if (aCmd.Params().Count() > index && SameText(aCmd.Params()[index], "GMT")) {
    date = UTCTimeToLocalTime(date);
    distributions = Param(aCmd, index + 1);
  } else {
    distributions = Param(aCmd, index);
  }
}
}  // namespace

void TPxNNTPServer::CommandNewGroups(TPxCommand& aCmd) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  if (aCmd.Params().Count() < 2 || !OnListNewGroups) return Reply(aCmd, 500);
  TDateTime date = NNTPDateTimeToDateTime(aCmd.Params()[0]) + NNTPTimeToTime(aCmd.Params()[1]);
  std::string distributions;
  DateTail(aCmd, 2, date, distributions);
  TPxNNTPContext* context = &NNTPContext(aCmd);
  ReplyThenBlock(aCmd, 0, "", true, [&] { OnListNewGroups(context, date, distributions); });
}

void TPxNNTPServer::CommandNewNews(TPxCommand& aCmd) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  if (aCmd.Params().Count() < 3 || !OnNewNews) return Reply(aCmd, 500);
  const std::string newsgroups = aCmd.Params()[0];
  TDateTime date = NNTPDateTimeToDateTime(aCmd.Params()[1]) + NNTPTimeToTime(aCmd.Params()[2]);
  std::string distributions;
  DateTail(aCmd, 3, date, distributions);
  TPxNNTPContext* context = &NNTPContext(aCmd);
  ReplyThenBlock(aCmd, 0, "", true, [&] { OnNewNews(context, newsgroups, date, distributions); });
}

void TPxNNTPServer::CommandXHdr(TPxCommand& aCmd) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  if (!OnXHdr) return Reply(aCmd, 500);
  if (aCmd.Params().Count() == 0) return Reply(aCmd, 501);
  const std::string header = aCmd.Params()[0];
  std::string id;
  std::int64_t first = 0, last = 0;
  const bool found = aCmd.Params().Count() > 1
                         ? LookupMessageRangeOrID(aCmd, aCmd.Params()[1], id, first, last)
                         : LookupMessageRange(aCmd, "", first, last);
  if (!found) return;
  TPxNNTPContext* context = &NNTPContext(aCmd);
  ReplyThenBlock(aCmd, 0, "", true, [&] { OnXHdr(context, header, first, last, id); });
}

void TPxNNTPServer::Overview(TPxCommand& aCmd, const TPxNNTPOnXOver& event) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  if (!event) return Reply(aCmd, 500);
  std::int64_t first = 0, last = 0;
  if (!LookupMessageRange(aCmd, aCmd.UnparsedParams(), first, last)) return;
  TPxNNTPContext* context = &NNTPContext(aCmd);
  ReplyThenBlock(aCmd, 224, "", true, [&] { event(context, first, last); });
}

void TPxNNTPServer::CommandXOver(TPxCommand& aCmd) {
  Overview(aCmd, OnXOver);
}

void TPxNNTPServer::CommandXROver(TPxCommand& aCmd) {
  Overview(aCmd, OnXROver);
}

void TPxNNTPServer::CommandXPat(TPxCommand& aCmd) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  if (!OnXPat) return Reply(aCmd, 500);
  if (aCmd.Params().Count() < 3) return Reply(aCmd, 501);
  std::string id;
  std::int64_t first = 0, last = 0;
  if (!LookupMessageRangeOrID(aCmd, aCmd.Params()[1], id, first, last)) return;
  std::string pattern = aCmd.Params()[2];
  for (int i = 3; i < aCmd.Params().Count(); ++i) pattern += " " + aCmd.Params()[i];
  const std::string header = aCmd.Params()[0];
  TPxNNTPContext* context = &NNTPContext(aCmd);
  ReplyThenBlock(aCmd, 221, LoadResString(RSNNTPSvrHeaderFollows), true,
                 [&] { OnXPat(context, header, first, last, id, pattern); });
}

// ---- posting ----------------------------------------------------------------------------------

void TPxNNTPServer::CommandPost(TPxCommand& aCmd) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  if (!OnPost) return ReplyNow(aCmd, 440);
  ReplyNow(aCmd, 340);
  bool ok = false;
  std::string errorText;
  TPxNNTPContext* context = &NNTPContext(aCmd);
  AfterFirstLine(aCmd, [&] { OnPost(context, ok, errorText); });
  Reply(aCmd, ok ? 240 : 441, errorText);
  aCmd.SetPerformReply(true);
}

void TPxNNTPServer::CommandIHave(TPxCommand& aCmd) {
  if (SecLayerRequired(aCmd) || AuthRequired(aCmd)) return;
  if (!OnIHaveCheck || !OnIHavePost) return Reply(aCmd, 500);
  const std::string id = Trim(aCmd.UnparsedParams());
  if (id.empty() || id[0] != '<') return Reply(aCmd, 501);
  TPxNNTPContext* context = &NNTPContext(aCmd);
  bool accept = false;
  OnIHaveCheck(context, id, accept);
  if (!accept) return Reply(aCmd, 435);
  ReplyNow(aCmd, 335, LoadResString(RSNNTPSvrSendTransfer));
  bool ok = false;
  std::string errorText;
  AfterFirstLine(aCmd, [&] { OnIHavePost(context, ok, errorText); });
  Reply(aCmd, ok ? 235 : 436, errorText);
  aCmd.SetPerformReply(true);
}

// ---- the rest ---------------------------------------------------------------------------------

void TPxNNTPServer::CommandDate(TPxCommand& aCmd) {
  if (SecLayerRequired(aCmd)) return;
  Reply(aCmd, 111, FormatDateTime("yyyymmddhhnnss", NowUTC()));
}

void TPxNNTPServer::CommandHelp(TPxCommand& aCmd) {
  Reply(aCmd, 100);
  if (FHelp.Count() > 0)
    aCmd.Response().Assign(FHelp);
  else
    aCmd.Response().Add(LoadResString(RSNNTPSvrNoHelp));
}

void TPxNNTPServer::CommandModeReader(TPxCommand& aCmd) {
  if (SecLayerRequired(aCmd)) return;
  NNTPContext(aCmd).SetModeReader(true);
  Reply(aCmd, 200);
}

void TPxNNTPServer::CommandSlave(TPxCommand& aCmd) {
  if (SecLayerRequired(aCmd)) return;
  NNTPContext(aCmd).SetModeReader(false);
  Reply(aCmd, 202);
}

}  // namespace Praxo
