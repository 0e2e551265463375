// The IRC client (RFC 1459, RFC 2812), with the CTCP queries and DCC offers that travel inside
// PRIVMSG and NOTICE: registration, the two quoting layers, the parameter parser, the dispatch of
// the server's lines to the handlers of its command table, the events they fire, the multi-line
// replies collected into lists, and the methods that send IRC commands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/PxCmdTCPClient.h"
#include "core/PxCommandHandlers.h"
#include "rtl/PxClasses.h"
#include "rtl/PxFlags.h"
#include "rtl/PxResString.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

namespace PxResourceStringsIRC {
inline constexpr TPxResourceString RSIRCCanNotConnect{"RSIRCCanNotConnect", "IRC Connect Failed"};
}  // namespace PxResourceStringsIRC

/// The connection failure of the IRC client.
PX_DECLARE_EXCEPTION(EPxIRCError, EPxException);

/// The texts the client answers CTCP FINGER, VERSION, USERINFO and CLIENTINFO queries with.
class TPxIRCReplies : public TPersistent {
 public:
  const std::string& Finger() const { return FFinger; }
  void SetFinger(std::string value) { FFinger = std::move(value); }
  const std::string& Version() const { return FVersion; }
  void SetVersion(std::string value) { FVersion = std::move(value); }
  const std::string& UserInfo() const { return FUserInfo; }
  void SetUserInfo(std::string value) { FUserInfo = std::move(value); }
  const std::string& ClientInfo() const { return FClientInfo; }
  void SetClientInfo(std::string value) { FClientInfo = std::move(value); }

  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TPxIRCReplies"; }

 private:
  std::string FFinger;
  std::string FVersion;
  std::string FUserInfo;
  std::string FClientInfo;
};

/// User modes announced at registration, in the order of their letters "aiwroOs".
enum class TPxIRCUserMode {
  amAway,
  amInvisible,
  amWallops,
  amRestricted,
  amOperator,
  amLocalOperator,
  amReceiveServerNotices
};
using TPxIRCUserModes = TPxFlags<TPxIRCUserMode>;

/// The statistics a STATS query asks for (letters l, m, o, u).
enum class TPxIRCStat { stServerConnectionsList, stCommandUsageCount, stOperatorList, stUpTime };

/// The quoting layers and the parameter parser of IRC lines.
namespace PxIRC {

/// Low-level (message) quoting of an outgoing line: DLE, NUL, LF and CR become DLE DLE, DLE "0",
/// DLE "n" and DLE "r", so that no character of the text can end the line.
std::string LowLevelQuote(std::string_view text);
/// Undoes LowLevelQuote; a DLE before any other character is dropped, a DLE at the end too.
std::string LowLevelDequote(std::string_view text);
/// CTCP quoting of the text inside a CTCP part: #1 becomes "\a", a backslash two backslashes.
std::string CTCPQuoteText(std::string_view text);
std::string CTCPDequoteText(std::string_view text);
/// Moves every #1-delimited part out of the message into the list (dequoted), in order; an
/// unpaired #1 stays in the message, and so does everything around the parts.
void SplitOutCTCPParts(std::string& message, TStrings& parts);
/// Removes the leading characters up to code 32, except #1.
void SkipIRCBlanks(std::string& text);
/// Takes the next parameter off the text: a ":" parameter is the whole rest, any other one runs
/// to the next space; the text keeps what follows, its leading blanks skipped.
std::string FetchIRCParam(std::string& text);

}  // namespace PxIRC

/// The handler class of the IRC client's and the IRC server frame's tables: parameters are
/// parsed as IRC parameters (a ":" parameter is the rest of the line, blanks kept).
class TPxIRCCommandHandler : public TPxCommandHandler {
 public:
  using TPxCommandHandler::TPxCommandHandler;
  /// When set, only the handler the pointer names takes a line (the owner finds it by a hashed
  /// lookup of the line's command word before dispatch, so the table is not compared word by
  /// word); when it names no handler, no handler takes the line.
  void SetDispatchTarget(TPxCommandHandler* const* target) { FDispatchTarget = target; }
  bool Check(const std::string& line, TPxContext* context) override;

 protected:
  void DoParseParams(const std::string& unparsed, TStrings& params) override;

 private:
  TPxCommandHandler* const* FDispatchTarget = nullptr;
};

class TPxIRC;

// Event types of the IRC client. The first argument is the connection's context (nullptr for
// OnRaw of an outgoing line).
using TPxIRCServerMsgEvent = std::function<void(TPxContext* sender, const std::string& msg)>;
using TPxIRCMyInfoEvent = std::function<void(TPxContext* sender, const std::string& server,
                                             const std::string& version,
                                             const std::string& userModes,
                                             const std::string& chanModes,
                                             const std::string& extra)>;
using TPxIRCBounceEvent = std::function<void(TPxContext* sender, const std::string& host,
                                             int port, const std::string& info)>;
using TPxIRCStringsEvent = std::function<void(TPxContext* sender, TStrings* list)>;
using TPxIRCNotifyEvent = std::function<void(TPxContext* sender)>;
using TPxIRCMessageEvent =
    std::function<void(TPxContext* sender, const std::string& nickname, const std::string& host,
                       const std::string& target, const std::string& message)>;
using TPxIRCUserHostEvent = std::function<void(TPxContext* sender, const std::string& nickname,
                                           const std::string& host)>;
using TPxIRCUserMsgEvent = std::function<void(TPxContext* sender, const std::string& nickname,
                                              const std::string& host, const std::string& text)>;
using TPxIRCAwayEvent = std::function<void(TPxContext* sender, const std::string& nickname,
                                           const std::string& host,
                                           const std::string& awayMessage, bool userAway)>;
using TPxIRCKickEvent =
    std::function<void(TPxContext* sender, const std::string& nickname, const std::string& host,
                       const std::string& channel, const std::string& target,
                       const std::string& reason)>;
using TPxIRCOpEvent = std::function<void(TPxContext* sender, const std::string& nickname,
                                         const std::string& channel, const std::string& host)>;
using TPxIRCChannelListEvent =
    std::function<void(TPxContext* sender, const std::string& channel, TStrings* list)>;
using TPxIRCUserInfoEvent = std::function<void(TPxContext* sender, const std::string& userInfo)>;
using TPxIRCChannelModeEvent =
    std::function<void(TPxContext* sender, const std::string& nickname, const std::string& host,
                       const std::string& channel, const std::string& mode,
                       const std::string& params)>;
using TPxIRCCTCPEvent =
    std::function<void(TPxContext* sender, const std::string& nickname, const std::string& host,
                       const std::string& target, const std::string& command,
                       const std::string& params)>;
using TPxIRCDCCChatEvent = std::function<void(TPxContext* sender, const std::string& nickname,
                                              const std::string& host, int port)>;
using TPxIRCDCCFileEvent =
    std::function<void(TPxContext* sender, const std::string& nickname, const std::string& host,
                       const std::string& filename, std::uint16_t port, std::int64_t size)>;
using TPxIRCServerErrorEvent =
    std::function<void(TPxContext* sender, int errorCode, const std::string& errorMessage)>;
using TPxIRCNicknameErrorEvent = std::function<void(TPxContext* sender, int error)>;
using TPxIRCServerTimeEvent =
    std::function<void(TPxContext* sender, const std::string& host, const std::string& time)>;
using TPxIRCServerVersionEvent =
    std::function<void(TPxContext* sender, const std::string& version, const std::string& host,
                       const std::string& comments)>;
using TPxIRCRawEvent =
    std::function<void(TPxContext* sender, bool in, const std::string& message)>;

/// The most lines a reply list holds by default before further items are dropped.
inline constexpr int PxIRCDefaultMaxListLines = 10000;
/// The most CTCP queries of one message answered by default.
inline constexpr int PxIRCDefaultMaxCTCPAnswers = 3;

/// The IRC client. Connect opens the connection (TLS from the first byte with a TLS IO handler)
/// and registers (PASS, NICK, USER); the server's lines are then read on the command client's
/// listening thread, where the handlers and every event run. The sending methods run on the
/// caller's thread and go through Raw; they send nothing while disconnected.
class TPxIRC : public TPxCmdTCPClient {
 public:
  TPxIRC();
  ~TPxIRC() override;

  // ---- data
  const std::string& Nickname() const { return FNickname; }
  /// While connected sends "NICK value" and keeps the stored nickname.
  void SetNickname(std::string value);
  const std::string& AltNickname() const { return FAltNickname; }
  void SetAltNickname(std::string value) { FAltNickname = std::move(value); }
  /// AltNickname once it was sent after a 433, else Nickname.
  const std::string& UsedNickname() const { return FAltNickUsed ? FAltNickname : FNickname; }
  const std::string& Username() const { return FUsername; }
  /// While connected sends a new "USER" line and keeps the stored name.
  void SetUsername(std::string value);
  const std::string& RealName() const { return FRealName; }
  void SetRealName(std::string value) { FRealName = std::move(value); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }
  TPxIRCReplies& Replies() { return FReplies; }
  void SetReplies(const TPxIRCReplies& value) { FReplies.Assign(value); }
  TPxIRCUserModes UserMode() const { return FUserMode; }
  void SetUserMode(TPxIRCUserModes value) { FUserMode = value; }
  bool Away() const { return FAway; }
  /// The prefix of the line being dispatched: the nickname (or server name) and user@host.
  const std::string& SenderNick() const { return FSenderNick; }
  const std::string& SenderHost() const { return FSenderHost; }
  /// The most lines a reply list holds; items past it are dropped until the list's end reply,
  /// so that a server that never ends a list cannot grow the client's memory.
  int MaxListLines() const { return FMaxListLines; }
  void SetMaxListLines(int value) { FMaxListLines = value > 0 ? value : 1; }
  /// The most CTCP queries of one message that are answered (every query is still reported): a
  /// line full of queries must not make the client flood the server with answers.
  int MaxCTCPAnswers() const { return FMaxCTCPAnswers; }
  void SetMaxCTCPAnswers(int value) { FMaxCTCPAnswers = value > 0 ? value : 0; }

  /// The mode text of the USER line: "0" for no mode, else "+" and the letters.
  static std::string UserModeText(TPxIRCUserModes modes);

  // ---- connection
  void Connect() override;
  /// Sends "QUIT :reason", then closes (also when sending fails).
  void Disconnect(std::string_view reason = {});
  void Disconnect(const char* reason) { Disconnect(std::string_view(reason)); }
  /// The one path of every outgoing line: fires OnRaw, low-level quotes the line and writes it.
  /// Does nothing while disconnected.
  void Raw(std::string_view line);
  void SetIOHandler(TPxIOHandler* value) override;
  using TPxCmdTCPClient::SetIOHandler;

  static bool IsChannel(std::string_view name);
  static bool IsOp(std::string_view nickname);
  static bool IsVoice(std::string_view nickname);

  // ---- commands
  void Say(std::string_view target, std::string_view msg);
  void Notice(std::string_view target, std::string_view msg);
  void Action(std::string_view target, std::string_view msg);
  void CTCPQuery(std::string_view target, std::string_view command, std::string_view parameters);
  void CTCPReply(std::string_view target, std::string_view ctcp, std::string_view reply);
  void Join(std::string_view channel, std::string_view key = {});
  void Part(std::string_view channel, std::string_view reason = {});
  void Kick(std::string_view channel, std::string_view nickname, std::string_view reason = {});
  void SetChannelMode(std::string_view channel, std::string_view mode,
                      std::string_view params = {});
  void Op(std::string_view channel, std::string_view nickname);
  void Deop(std::string_view channel, std::string_view nickname);
  void Voice(std::string_view channel, std::string_view nickname);
  void Devoice(std::string_view channel, std::string_view nickname);
  void Ban(std::string_view channel, std::string_view hostmask);
  void Unban(std::string_view channel, std::string_view hostmask);
  void SetChannelLimit(std::string_view channel, int limit);
  void SetChannelKey(std::string_view channel, std::string_view key);
  void SetUserMode(std::string_view nickname, std::string_view mode);
  void GetChannelTopic(std::string_view channel);
  void SetChannelTopic(std::string_view channel, std::string_view topic);
  void SetAway(std::string_view msg);
  void RegisterService(std::string_view nickname, std::string_view distribution, int type,
                       std::string_view info);
  void ListChannelNicknames(std::string_view channel, std::string_view target = {});
  void ListChannel(std::string_view channel, std::string_view target = {});
  void Invite(std::string_view nickname, std::string_view channel);
  void GetMessageOfTheDay(std::string_view target = {});
  void GetNetworkStatus(std::string_view hostMask = {}, std::string_view target = {});
  void GetServerVersion(std::string_view target = {});
  void GetServerStatus(TPxIRCStat query, std::string_view target = {});
  void ListKnownServerNames(std::string_view remoteHost = {}, std::string_view hostMask = {});
  void QueryServerTime(std::string_view target = {});
  void RequestServerConnect(std::string_view targetHost, int port,
                            std::string_view remoteHost = {});
  void TraceServer(std::string_view target = {});
  void GetAdminInfo(std::string_view target = {});
  void GetServerInfo(std::string_view target = {});
  void ListNetworkServices(std::string_view hostMask = {}, std::string_view type = {});
  void QueryService(std::string_view serviceName, std::string_view message);
  void Who(std::string_view mask = {}, bool onlyAdmins = false);
  void WhoIs(std::string_view mask, std::string_view target = {});
  void WhoWas(std::string_view nickname, int count = -1, std::string_view target = {});
  void Kill(std::string_view nickname, std::string_view comment);
  void Ping(std::string_view server1, std::string_view server2 = {});
  void Pong(std::string_view server1, std::string_view server2 = {});
  void Error(std::string_view message);
  void ReHash();
  void Die();
  void Restart();
  void Summon(std::string_view nickname, std::string_view target = {},
              std::string_view channel = {});
  void ListServerUsers(std::string_view target = {});
  void SayWALLOPS(std::string_view message);
  void GetUserInfo(std::string_view nickname);
  void GetUsersInfo(const std::vector<std::string>& nicknames);
  void IsOnIRC(std::string_view nickname);
  void IsOnIRC(const std::vector<std::string>& nicknames);
  void BecomeOp(std::string_view nickname, std::string_view password);
  void SQuit(std::string_view host, std::string_view comment);

  // ---- events (all run on the listening thread)
  TPxIRCServerMsgEvent OnServerWelcome;
  TPxIRCServerMsgEvent OnYourHost;
  TPxIRCServerMsgEvent OnServerCreated;
  TPxIRCMyInfoEvent OnMyInfo;
  TPxIRCBounceEvent OnBounce;
  TPxIRCStringsEvent OnISupport;
  TPxIRCNotifyEvent OnPingPong;
  TPxIRCNotifyEvent OnService;
  /// Published; no reply fires it.
  TPxIRCNotifyEvent OnKillError;
  TPxIRCMessageEvent OnPrivateMessage;
  TPxIRCMessageEvent OnNotice;
  TPxIRCUserHostEvent OnRehash;
  TPxIRCUserHostEvent OnSummon;
  TPxIRCUserHostEvent OnIsOnIRC;
  TPxIRCUserHostEvent OnInviting;
  TPxIRCUserMsgEvent OnWallops;
  TPxIRCAwayEvent OnAway;
  TPxIRCUserMsgEvent OnJoin;
  TPxIRCMessageEvent OnPart;
  TPxIRCMessageEvent OnTopic;
  TPxIRCKickEvent OnKick;
  TPxIRCStringsEvent OnMOTD;
  /// Published; no reply fires it.
  TPxIRCStringsEvent OnTrace;
  TPxIRCStringsEvent OnServerListReceived;
  TPxIRCStringsEvent OnServerUsersListReceived;
  TPxIRCStringsEvent OnServerStatsReceived;
  TPxIRCStringsEvent OnKnownServersListReceived;
  /// Published; no reply fires it.
  TPxIRCStringsEvent OnAdminInfoReceived;
  TPxIRCStringsEvent OnWho;
  TPxIRCStringsEvent OnWhoIs;
  TPxIRCStringsEvent OnWhoWas;
  /// Published; no reply fires it.
  TPxIRCOpEvent OnOp;
  TPxIRCMessageEvent OnInvite;
  TPxIRCChannelListEvent OnBanListReceived;
  TPxIRCChannelListEvent OnExceptionListReceived;
  TPxIRCChannelListEvent OnInvitationListReceived;
  TPxIRCChannelListEvent OnNicknamesListReceived;
  TPxIRCUserInfoEvent OnUserInfoReceived;
  TPxIRCChannelModeEvent OnChannelMode;
  TPxIRCUserMsgEvent OnUserMode;
  TPxIRCCTCPEvent OnCTCPQuery;
  TPxIRCCTCPEvent OnCTCPReply;
  TPxIRCDCCChatEvent OnDCCChat;
  TPxIRCDCCFileEvent OnDCCSend;
  TPxIRCDCCFileEvent OnDCCResume;
  TPxIRCDCCFileEvent OnDCCAccept;
  TPxIRCServerErrorEvent OnServerError;
  TPxIRCNicknameErrorEvent OnNicknameError;
  /// Old nickname, host, new nickname.
  TPxIRCUserMsgEvent OnNicknameChange;
  TPxIRCMessageEvent OnKill;
  TPxIRCUserMsgEvent OnQuit;
  TPxIRCMessageEvent OnServerQuit;
  TPxIRCServerTimeEvent OnServerTime;
  TPxIRCServerVersionEvent OnServerVersion;
  TPxIRCRawEvent OnRaw;

 protected:
  TPxCommandHandlerClass GetCmdHandlerClass() override;
  void DoReplyUnknownCommand(TPxContext* context, const std::string& line) override;
  /// Runs for every received line before dispatch: dequotes it, takes its prefix into
  /// SenderNick and SenderHost and reports it through OnRaw.
  virtual void DoBeforeCmd(TPxCommandHandlers& handlers, std::string& line, TPxContext* context);
  /// A DCC query's text (type, argument, host, port, size or position).
  virtual void ParseDCC(TPxContext* context, const std::string& text);
  /// Builds the handler table.
  void AssignIRCClientCommands();

 private:
  enum class TListKind { Bans, Excepts, Invites, Links, Motd, Names, Who, WhoIs, WhoWas, SvrList,
                         Users, Count };

  bool IsOpen() const;
  void SendRegistration();
  void AddHandler(std::string_view word, void (TPxIRC::*method)(TPxCommand&), bool raw = false);
  void FindDispatchTarget(std::string_view word);
  TStringList& List(TListKind kind);
  void AddToList(TListKind kind, std::string_view item);
  void ReportList(TListKind kind, const TPxIRCStringsEvent& event, TPxContext* context);
  void ReportList(TListKind kind, const TPxIRCChannelListEvent& event, TPxContext* context,
                  const std::string& channel);
  void HandleCTCPQuery(TPxContext* context, const std::string& target, const std::string& part,
                       int& answers);
  void Bounce(TPxContext* context, const std::string& host, const std::string& port,
              const std::string& info);

  // Handlers of the table.
  void CommandPRIVMSG(TPxCommand& command);
  void CommandNOTICE(TPxCommand& command);
  void CommandJOIN(TPxCommand& command);
  void CommandPART(TPxCommand& command);
  void CommandKICK(TPxCommand& command);
  void CommandMODE(TPxCommand& command);
  void CommandNICK(TPxCommand& command);
  void CommandQUIT(TPxCommand& command);
  void CommandSQUIT(TPxCommand& command);
  void CommandINVITE(TPxCommand& command);
  void CommandKILL(TPxCommand& command);
  void CommandPING(TPxCommand& command);
  void CommandWALLOPS(TPxCommand& command);
  void CommandTOPIC(TPxCommand& command);
  void CommandERROR(TPxCommand& command);
  void CommandWELCOME(TPxCommand& command);
  void CommandYOURHOST(TPxCommand& command);
  void CommandCREATED(TPxCommand& command);
  void CommandMYINFO(TPxCommand& command);
  void CommandISUPPORT(TPxCommand& command);
  void CommandBOUNCE(TPxCommand& command);
  void CommandENDOFSTATS(TPxCommand& command);
  void CommandSERVLIST(TPxCommand& command);
  void CommandSERVLISTEND(TPxCommand& command);
  void CommandAWAY(TPxCommand& command);
  void CommandUSERHOST(TPxCommand& command);
  void CommandISON(TPxCommand& command);
  void CommandWHOIS(TPxCommand& command);
  void CommandWHOWAS(TPxCommand& command);
  void CommandENDOFWHO(TPxCommand& command);
  void CommandENDOFWHOIS(TPxCommand& command);
  void CommandLISTSTART(TPxCommand& command);
  void CommandLIST(TPxCommand& command);
  void CommandLISTEND(TPxCommand& command);
  void CommandCHANMODE(TPxCommand& command);
  void CommandINVITING(TPxCommand& command);
  void CommandSUMMONING(TPxCommand& command);
  void CommandINVITELIST(TPxCommand& command);
  void CommandENDOFINVITELIST(TPxCommand& command);
  void CommandEXCEPTLIST(TPxCommand& command);
  void CommandENDOFEXCEPTLIST(TPxCommand& command);
  void CommandVERSION(TPxCommand& command);
  void CommandWHOREPLY(TPxCommand& command);
  void CommandNAMEREPLY(TPxCommand& command);
  void CommandLINKS(TPxCommand& command);
  void CommandENDOFLINKS(TPxCommand& command);
  void CommandENDOFNAMES(TPxCommand& command);
  void CommandBANLIST(TPxCommand& command);
  void CommandENDOFBANLIST(TPxCommand& command);
  void CommandENDOFWHOWAS(TPxCommand& command);
  void CommandINFO(TPxCommand& command);
  void CommandMOTD(TPxCommand& command);
  void CommandENDOFINFO(TPxCommand& command);
  void CommandENDOFMOTD(TPxCommand& command);
  void CommandREHASHING(TPxCommand& command);
  void CommandSERVICE(TPxCommand& command);
  void CommandTIME(TPxCommand& command);
  void CommandUSERSSTART(TPxCommand& command);
  void CommandUSERS(TPxCommand& command);
  void CommandENDOFUSERS(TPxCommand& command);
  void CommandNICKINUSE(TPxCommand& command);

  std::string FNickname;
  std::string FAltNickname;
  std::string FUsername;
  std::string FRealName;
  std::string FPassword;
  TPxIRCReplies FReplies;
  TPxIRCUserModes FUserMode;
  bool FAway = false;
  bool FAltNickUsed = false;
  bool FConnecting = false;  ///< Connect is making the implicit socket handler
  std::string FSenderNick;
  std::string FSenderHost;
  int FMaxListLines = PxIRCDefaultMaxListLines;
  int FMaxCTCPAnswers = PxIRCDefaultMaxCTCPAnswers;
  std::unique_ptr<TStringList> FLists[static_cast<int>(TListKind::Count)];

  // The hashed index of the table: upper-cased word to its first handler, rebuilt when the
  // table's size changes; FDispatch is the handler the line being dispatched goes to.
  std::unordered_map<std::string, TPxCommandHandler*> FIndex;
  int FIndexedCount = -1;
  bool FIndexUsable = true;
  TPxCommandHandler* FDispatch = nullptr;
};

}  // namespace Praxo
