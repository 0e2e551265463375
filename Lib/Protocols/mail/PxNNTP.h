// The news client (RFC 977 with the RFC 2980 extensions, CAPABILITIES, OVER and HDR of RFC 3977,
// AUTHINFO of RFC 4643, STARTTLS of RFC 4642 and the streaming commands of RFC 4644): connects,
// sets the reader or streaming mode, learns the capabilities, switches to TLS when asked, logs in
// when the server demands it, and reads groups, articles and listings and posts and transfers
// articles.
//
// What a caller gives never changes a command: a group, message identifier, range, header name,
// newsgroup list, distribution list, credential or news agent holding CR, LF or NUL raises
// EPxNNTPArgumentError before anything is written. A listing or article cut short (a close, a
// time-out, a line over the limit) drops the connection, as nothing after it could be matched to
// a command; a listing an event stops early is read to its end, so the next command reads its
// own reply.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Protocols/message/PxMessageClient.h"
#include "core/PxReplyRFC.h"
#include "rtl/PxDateTime.h"
#include "system/PxException.h"

namespace Praxo {

class TPxMessage;
class TStream;
class TStrings;

enum class TPxNNTPPermission { crCanPost, crNoPost, crAuthRequired, crTempUnavailable };
enum class TPxModeType { mtStream, mtIHAVE, mtReader };
enum class TPxModeSetResult { mrCanStream, mrNoStream, mrCanIHAVE, mrNoIHAVE, mrCanPost, mrNoPost };

/// One line of LIST or NEWGROUPS: the group, its low and high article numbers and its status.
using TPxEvenTPxNewsgroupList =
    std::function<void(const std::string& aNewsgroup, std::int64_t aLow, std::int64_t aHigh,
                       const std::string& aType, bool& aCanContinue)>;
/// One line of NEWNEWS: a message identifier.
using TPxEventNewNewsList = std::function<void(const std::string& aMsgID, bool& aCanContinue)>;
/// One line of XHDR or HDR: the header asked for, the article (number or identifier), the value.
using TPxEventXHDREntry =
    std::function<void(const std::string& aHeader, const std::string& aMsg,
                       const std::string& aHeaderData, bool& aCanContinue)>;
/// One overview line, its fields parsed by ParseXOVER.
using TPxEventXOVER = std::function<void(
    std::int64_t aArticleIndex, const std::string& aSubject, const std::string& aFrom,
    TDateTime aDate, const std::string& aMsgId, const std::string& aReferences,
    std::int64_t aByteCount, std::int64_t aLineCount, const std::string& aExtraData,
    bool& vCanContinue)>;
/// Declared for streaming and transport use; no operation fires them.
using TPxEventStreaming = std::function<void(const std::string& aMesgID, bool& aAccepted)>;
using TPxNewsTransporTPxEvent = std::function<void(TStrings& aMsg)>;

PX_DECLARE_EXCEPTION(EPxNNTPException, EPxException);
/// "No OnNewsgroupList event has been defined."
PX_DECLARE_EXCEPTION(EPxNNTPNoOnNewsgroupList, EPxNNTPException);
/// "No OnNewGroupsList event has been defined."
PX_DECLARE_EXCEPTION(EPxNNTPNoOnNewGroupsList, EPxNNTPException);
/// "No OnNewNewsList event has been defined."
PX_DECLARE_EXCEPTION(EPxNNTPNoOnNewNewsList, EPxNNTPException);
/// "No OnXHDREntry event has been defined."
PX_DECLARE_EXCEPTION(EPxNNTPNoOnXHDREntry, EPxNNTPException);
/// "No OnXOVER event has been defined."
PX_DECLARE_EXCEPTION(EPxNNTPNoOnXOVER, EPxNNTPException);
/// "Stringlist not initialized!"
PX_DECLARE_EXCEPTION(EPxNNTPStringListNotInitialized, EPxNNTPException);
/// A value that would change what a command says (a line break or NUL in it).
PX_DECLARE_EXCEPTION(EPxNNTPArgumentError, EPxNNTPException);
/// The capability or extension list is longer than MaxCapabilityLines.
PX_DECLARE_EXCEPTION(EPxNNTPCapabilitiesTooLong, EPxNNTPException);
/// A greeting of 502: "Connection explicitly refused by NNTP server."
PX_DECLARE_EXCEPTION(EPxNNTPConnectionRefused, EPxReplyRFCError);

class TPxNNTP : public TPxMessageClient {
 public:
  /// Ports 119 (regular and explicit TLS) and 563 (implicit TLS); Port 119; Mode mtReader.
  TPxNNTP();
  ~TPxNNTP() override;

  TPxModeType Mode() const noexcept { return FMode; }
  void SetMode(TPxModeType value) noexcept { FMode = value; }
  /// Log in right after connecting (false: only when the server asks with 480 or 450).
  bool ForceAuth() const noexcept { return FForceAuth; }
  void SetForceAuth(bool value) noexcept { FForceAuth = value; }
  /// The X-Newsreader header of posted messages (empty: none).
  const std::string& NewsAgent() const noexcept { return FNewsAgent; }
  void SetNewsAgent(std::string value) { FNewsAgent = std::move(value); }
  /// The most lines the capability or extension list may have (10,000 by default); a longer
  /// one ends the connection with EPxNNTPCapabilitiesTooLong.
  int MaxCapabilityLines() const noexcept { return FMaxCapabilityLines; }
  void SetMaxCapabilityLines(int value) noexcept { FMaxCapabilityLines = value > 0 ? value : 1; }

  TPxNNTPPermission Permission() const noexcept { return FPermission; }
  TPxModeSetResult ModeResult() const noexcept { return FModeResult; }
  /// The counters of the last GROUP.
  std::int64_t MsgCount() const noexcept { return FMsgCount; }
  std::int64_t MsgLow() const noexcept { return FMsgLow; }
  std::int64_t MsgHigh() const noexcept { return FMsgHigh; }

  TPxEvenTPxNewsgroupList OnNewsgroupList;
  TPxEvenTPxNewsgroupList OnNewGroupsList;
  TPxEventNewNewsList OnNewNewsList;
  TPxEventXHDREntry OnXHDREntry;
  TPxEventXOVER OnXOVER;

  // ---- connection
  /// Connects, reads the greeting, sets the mode, reads the capabilities, starts TLS when
  /// UseTLS asks for it and logs in with ForceAuth; a failure closes the connection without
  /// QUIT and is raised.
  void Connect() override;
  using TPxMessageClient::Connect;
  /// AUTHINFO USER and, when the server asks for it, AUTHINFO PASS.
  void SendAuth();
  /// Whether the capability list holds the name as a whole line (case-insensitive).
  bool IsExtCmdSupported(std::string_view extension);

  // ---- groups and navigation
  void SelectGroup(std::string_view group);
  bool Next();
  bool Previous();
  bool SelectArticle(std::int64_t msgNo);

  // ---- articles: the current one, by number, by message identifier; into a message, the
  // lines or a stream. False for an accepted refusal (nothing is read then).
  bool GetArticle(TPxMessage& msg);
  bool GetArticle(std::int64_t msgNo, TPxMessage& msg);
  bool GetArticle(std::string_view msgID, TPxMessage& msg);
  bool GetArticle(TStrings& msg);
  bool GetArticle(std::int64_t msgNo, TStrings& msg);
  bool GetArticle(std::string_view msgID, TStrings& msg);
  bool GetArticle(TStream& msg);
  bool GetArticle(std::int64_t msgNo, TStream& msg);
  bool GetArticle(std::string_view msgID, TStream& msg);
  bool GetHeader(TPxMessage& msg);
  bool GetHeader(std::int64_t msgNo, TPxMessage& msg);
  bool GetHeader(std::string_view msgID, TPxMessage& msg);
  bool GetHeader(TStrings& msg);
  bool GetHeader(std::int64_t msgNo, TStrings& msg);
  bool GetHeader(std::string_view msgID, TStrings& msg);
  bool GetHeader(TStream& msg);
  bool GetHeader(std::int64_t msgNo, TStream& msg);
  bool GetHeader(std::string_view msgID, TStream& msg);
  bool GetBody(TPxMessage& msg);
  bool GetBody(std::int64_t msgNo, TPxMessage& msg);
  bool GetBody(std::string_view msgID, TPxMessage& msg);
  bool GetBody(TStrings& msg);
  bool GetBody(std::int64_t msgNo, TStrings& msg);
  bool GetBody(std::string_view msgID, TStrings& msg);
  bool GetBody(TStream& msg);
  bool GetBody(std::int64_t msgNo, TStream& msg);
  bool GetBody(std::string_view msgID, TStream& msg);

  // ---- listings
  void GetNewsgroupList();
  void GetNewsgroupList(TStrings& list);
  void GetNewsgroupList(TStream& stream);
  void GetNewGroupsList(TDateTime date, bool gmt, std::string_view distributions);
  void GetNewGroupsList(TDateTime date, bool gmt, std::string_view distributions, TStrings& list);
  void GetNewNewsList(std::string_view newsgroups, TDateTime date, bool gmt,
                      std::string_view distributions);
  void GetNewNewsList(std::string_view newsgroups, TDateTime date, bool gmt,
                      std::string_view distributions, TStrings& list);
  void GetOverviewFMT(TStrings& response);
  void XOVER(std::string_view param);
  void XOVER(std::string_view param, TStrings& response);
  void XOVER(std::string_view param, TStream& response);
  void XHDR(std::string_view header, std::string_view param);
  void XHDR(std::string_view header, std::string_view param, TStrings& response);
  void XHDR(std::string_view header, std::string_view param, TStream& response);

  // ---- posting and transfer
  /// POST of the message (header, an empty line and the dot-stuffed body), then ".".
  void Post(TPxMessage& msg);
  /// POST of the stream as it stands: the article in transmission form, dot-stuffed and ending
  /// with a line break.
  void Post(TStream& stream);
  /// IHAVE with the identifier of the article's Message-ID line, the lines dot-stuffed.
  void IHAVE(TStrings& msg);
  /// CHECK for every identifier (all written before any reply is read); each reply line is
  /// appended to responses.
  void Check(const TStrings& msgIDs, TStrings* responses);
  /// TAKETHIS with the stream in transmission form, expecting 239.
  void TakeThis(std::string_view msgID, TStream& msg);

  // ---- line parsers
  static void ParseNewsGroup(std::string_view line, std::string& newsGroup, std::int64_t& hi,
                             std::int64_t& lo, std::string& status);
  static void ParseXOVER(std::string_view line, std::int64_t& articleIndex, std::string& subject,
                         std::string& from, TDateTime& date, std::string& msgId,
                         std::string& references, std::int64_t& byteCount,
                         std::int64_t& lineCount, std::string& extraData);
  static void ParseXHDRLine(std::string_view line, std::string& msg, std::string& headerData);
  /// The date text of NEWGROUPS and NEWNEWS: "yymmdd hhnnss", " GMT" and " <distributions>".
  static std::string ConvertDateTimeDist(TDateTime date, bool gmt, std::string_view distributions);

 protected:
  /// STARTTLS is offered.
  bool GetSupportsTLS() override;
  /// QUIT, expecting 205.
  void DisconnectNotifyPeer() override;
  /// Sends the command; a 480 or 450 logs in and sends it once more. A reply that cannot be
  /// read drops the connection.
  int SendCmdImpl(std::string_view out, const std::vector<int>& allowed,
                  IPxTextEncoding encoding) override;

  /// The greeting's permission, the mode and the capabilities (again after STARTTLS).
  void AfterConnect();
  void StartTLS();

  int FGreetingCode = 0;
  bool FOVERSupported = false;
  bool FHDRSupported = false;

 private:
  enum class TArticleCommand { acArticle, acHead, acBody };
  enum class TSelector { sCurrent, sNumber, sMsgID };
  enum class TTarget { tMessage, tStrings, tStream };

  static void CheckCommandText(std::string_view value, std::string_view what);
  void DropConnection() noexcept;
  /// Sends a command without the log-in on 480 or 450.
  int SendCmdNoAuth(std::string_view out, const std::vector<int>& allowed);
  bool Retrieve(TArticleCommand command, TSelector selector, std::int64_t msgNo,
                std::string_view msgID, TTarget target, TPxMessage* message, TStrings* lines,
                TStream* stream);
  void ReadCapabilities(std::string_view command);
  /// Reads a dot-terminated block line by line into take until it returns false; the rest is
  /// read off. A failure drops the connection.
  void ReadListing(const std::function<bool(const std::string&)>& take);
  void CaptureInto(TStrings& list);
  void CaptureInto(TStream& stream);
  void ProcessGroupList(std::string_view command, int expected,
                        const TPxEvenTPxNewsgroupList& event);
  std::string OverviewCommand(std::string_view param);
  std::string HeaderCommand(std::string_view header, std::string_view param,
                            std::vector<int>& expected);

  TPxModeType FMode = TPxModeType::mtReader;
  bool FForceAuth = false;
  std::string FNewsAgent;
  int FMaxCapabilityLines = 10000;
  TPxNNTPPermission FPermission = TPxNNTPPermission::crNoPost;
  TPxModeSetResult FModeResult = TPxModeSetResult::mrNoPost;
  std::int64_t FMsgCount = 0;
  std::int64_t FMsgLow = 0;
  std::int64_t FMsgHigh = 0;
  bool FInAuth = false;
};

}  // namespace Praxo
