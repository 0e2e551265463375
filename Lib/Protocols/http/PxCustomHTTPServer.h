// The HTTP/1.0 and 1.1 server frame. Each connection runs on a thread of its own and serves its
// requests one after another: the request line and headers are read and checked, the body is
// read, parameters, cookies, credentials and the session are decoded, and the application
// answers through OnCommandGet / OnCommandOther by filling the response object, which writes the
// status line, the headers and the body. Also a byte-range view of a stream for partial answers,
// the server's locked media-type table, and sessions found by cookie.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/http/PxCookie.h"
#include "Protocols/http/PxHTTPHeaderInfo.h"
#include "Protocols/support/PxGlobalProtocolsMimeTable.h"
#include "core/PxContext.h"
#include "core/PxCustomTCPServer.h"
#include "core/PxHeaderBlock.h"
#include "core/PxTCPConnection.h"
#include "core/PxThread.h"
#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

class TPxCustomHTTPServer;
class TPxHTTPCustomSessionList;

enum class THTTPCommandType : std::uint8_t {
  hcUnknown,
  hcHEAD,
  hcGET,
  hcPOST,
  hcDELETE,
  hcPUT,
  hcTRACE,
  hcOPTION,
  hcPATCH
};
/// The method word of each command type, in the enumeration's order.
extern const char* const HTTPRequestStrings[9];

PX_DECLARE_EXCEPTION(EPxHTTPServerError, EPxException);
PX_DECLARE_EXCEPTION(EPxHTTPHeaderAlreadyWritten, EPxHTTPServerError);
PX_DECLARE_EXCEPTION(EPxHTTPErrorParsingCommand, EPxHTTPServerError);
PX_DECLARE_EXCEPTION(EPxHTTPUnsupportedAuthorisationScheme, EPxHTTPServerError);
PX_DECLARE_EXCEPTION(EPxHTTPCannotSwitchSessionStateWhenActive, EPxHTTPServerError);
PX_DECLARE_EXCEPTION(EPxHTTPCannotSwitchSessionIDCookieNameWhenActive, EPxHTTPServerError);

// ---------------------------------------------------------------------------------------------
// Sessions

/// Per-client state kept across requests, found by a cookie holding its identifier. Shared
/// between the list and the requests using it: ending a session (time-out, EndSession,
/// CloseSession) takes it out of its list and fires its end once; the object lives on while a
/// request still holds it.
class TPxHTTPSession {
 public:
  explicit TPxHTTPSession(TPxHTTPCustomSessionList* owner);
  TPxHTTPSession(TPxHTTPCustomSessionList* owner, std::string sessionID, std::string remoteIP);
  virtual ~TPxHTTPSession() = default;
  TPxHTTPSession(const TPxHTTPSession&) = delete;
  TPxHTTPSession& operator=(const TPxHTTPSession&) = delete;

  /// The application's data; take Lock() around its use when requests may share the session.
  TStringList& Content() noexcept { return FContent; }
  void SetContent(const TStrings& value) { FContent.Assign(value); }
  /// The time of the last lookup (local time).
  TDateTime LastTimeStamp() const;
  const std::string& SessionID() const noexcept { return FSessionID; }
  const std::string& RemoteHost() const noexcept { return FRemoteHost; }
  TPxHTTPCustomSessionList* Owner() const noexcept { return FOwner.load(); }
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }

  /// Idle longer than the owner's time-out (measured on a steady clock); true without owner.
  virtual bool IsSessionStale() const;
  /// Fires the owner's end event, once per session.
  virtual void DoSessionEnd();

 private:
  friend class TPxHTTPCustomSessionList;
  friend class TPxHTTPDefaultSessionList;
  void Touch();

  TStringList FContent;
  mutable std::mutex FStampLock;
  TDateTime FLastTimeStamp = 0;
  std::chrono::steady_clock::time_point FLastUse;
  std::recursive_mutex FLock;
  std::atomic<TPxHTTPCustomSessionList*> FOwner;
  std::string FSessionID;
  std::string FRemoteHost;
  std::atomic<bool> FEnded{false};
};
using TPxHTTPSessionPtr = std::shared_ptr<TPxHTTPSession>;

class TPxHTTPCustomSessionList : public TPxBaseComponent {
 public:
  using TSessionEvent = std::function<void(TPxHTTPSession* sender)>;

  /// Idle time in milliseconds after which a session is stale.
  int SessionTimeout() const noexcept { return FSessionTimeout; }
  void SetSessionTimeout(int value) noexcept { FSessionTimeout = value; }

  /// Takes the session out of the list (it is not ended).
  virtual void RemoveSession(TPxHTTPSession* session) = 0;
  /// Ends every session.
  virtual void Clear() = 0;
  /// Ends the stale sessions, or all of them.
  void PurgeStaleSessions(bool purgeAll = false) { PurgeStaleSessionsImpl(purgeAll); }
  virtual TPxHTTPSessionPtr CreateUniqueSession(std::string_view remoteIP) = 0;
  virtual TPxHTTPSessionPtr CreateSession(std::string_view remoteIP,
                                          std::string_view sessionID) = 0;
  /// The session of the identifier (any letter case) from the address (any, when empty),
  /// refreshed; nullptr when none.
  virtual TPxHTTPSessionPtr GetSession(std::string_view sessionID, std::string_view remoteIP) = 0;
  virtual void Add(TPxHTTPSessionPtr session) = 0;
  /// Takes the session out of the list and ends it (once, whoever asks).
  void EndSession(TPxHTTPSession& session);

  TSessionEvent OnSessionEnd;
  TSessionEvent OnSessionStart;

 protected:
  virtual void PurgeStaleSessionsImpl(bool purgeAll) = 0;
  /// Leaves the session ownerless and fires its end (outside any list lock).
  static void EndOf(TPxHTTPSession& session);

  int FSessionTimeout = 0;
};

class TPxHTTPDefaultSessionList : public TPxHTTPCustomSessionList {
 public:
  TPxHTTPDefaultSessionList();
  ~TPxHTTPDefaultSessionList() override;

  void RemoveSession(TPxHTTPSession* session) override;
  void Clear() override;
  TPxHTTPSessionPtr CreateUniqueSession(std::string_view remoteIP) override;
  TPxHTTPSessionPtr CreateSession(std::string_view remoteIP, std::string_view sessionID) override;
  TPxHTTPSessionPtr GetSession(std::string_view sessionID, std::string_view remoteIP) override;
  void Add(TPxHTTPSessionPtr session) override;
  int Count() const;

 protected:
  void PurgeStaleSessionsImpl(bool purgeAll) override;

 private:
  mutable std::mutex FLock;
  std::vector<TPxHTTPSessionPtr> FSessions;
};

/// Ends idle sessions once a second; ends all of them when it stops.
class TPxHTTPSessionCleanerThread : public TPxThread {
 public:
  explicit TPxHTTPSessionCleanerThread(TPxHTTPCustomSessionList* sessionList);
  ~TPxHTTPSessionCleanerThread() override;

 protected:
  void Run() override;
  void AfterRun() override;

 private:
  TPxHTTPCustomSessionList* FSessionList;
};

// ---------------------------------------------------------------------------------------------
// Request and response

class TPxHTTPRequestInfo : public TPxRequestHeaderInfo {
 public:
  explicit TPxHTTPRequestInfo(TPersistent* owner = nullptr);
  ~TPxHTTPRequestInfo() override;

  bool IsVersionAtLeast(int major, int minor) const noexcept;
  /// Params := the decoded name=value pieces of the text ("+" as a blank, percent escapes in
  /// the request's charset, UTF-8 when none).
  virtual void DecodeAndSetParams(std::string_view text);

  bool AuthExists() const noexcept { return FAuthExists; }
  TPxCookies& Cookies() noexcept { return FCookies; }
  TStringList& Params() noexcept { return FParams; }
  /// The body (owned until the server is done with it); nullptr without one.
  TStream* PostStream() const noexcept { return FPostStream.get(); }
  void SetPostStream(std::unique_ptr<TStream> value) { FPostStream = std::move(value); }
  std::unique_ptr<TStream> ReleasePostStream() { return std::move(FPostStream); }
  const std::string& RawHTTPCommand() const noexcept { return FRawHTTPCommand; }
  const std::string& RemoteIP() const noexcept { return FRemoteIP; }
  TPxHTTPSession* Session() const noexcept { return FSession.get(); }
  const TPxHTTPSessionPtr& SessionPtr() const noexcept { return FSession; }
  const std::string& Document() const noexcept { return FDocument; }
  void SetDocument(std::string value) { FDocument = std::move(value); }
  const std::string& URI() const noexcept { return FURI; }
  const std::string& Command() const noexcept { return FCommand; }
  const std::string& Version() const noexcept { return FVersion; }
  int VersionMajor() const noexcept { return FVersionMajor; }
  int VersionMinor() const noexcept { return FVersionMinor; }
  const std::string& AuthUsername() const noexcept { return FAuthUsername; }
  const std::string& AuthPassword() const noexcept { return FAuthPassword; }
  const std::string& UnparsedParams() const noexcept { return FUnparsedParams; }
  void SetUnparsedParams(std::string value) { FUnparsedParams = std::move(value); }
  const std::string& QueryParams() const noexcept { return FQueryParams; }
  void SetQueryParams(std::string value) { FQueryParams = std::move(value); }
  const std::string& FormParams() const noexcept { return FFormParams; }
  void SetFormParams(std::string value) { FFormParams = std::move(value); }
  THTTPCommandType CommandType() const noexcept { return FCommandType; }
  const std::string& AuthType() const noexcept { return FAuthType; }

 private:
  friend class TPxCustomHTTPServer;
  friend class TPxHTTPResponseInfo;
  bool FAuthExists = false;
  TPxCookies FCookies;
  TStringList FParams;
  std::unique_ptr<TStream> FPostStream;
  std::string FRawHTTPCommand, FRemoteIP;
  TPxHTTPSessionPtr FSession;
  std::string FDocument, FURI, FCommand, FVersion;
  int FVersionMajor = -1, FVersionMinor = -1;
  std::string FAuthUsername, FAuthPassword, FUnparsedParams, FQueryParams, FFormParams;
  THTTPCommandType FCommandType = THTTPCommandType::hcUnknown;
  std::string FAuthType;
};

class TPxHTTPResponseInfo : public TPxResponseHeaderInfo {
 public:
  TPxHTTPResponseInfo(TPxCustomHTTPServer* server, TPxHTTPRequestInfo* request,
                      TPxTCPConnection* connection);
  ~TPxHTTPResponseInfo() override;

  /// Adds Server, Location, Last-Modified and the authentication challenges to the entity and
  /// response headers.
  void SetHeaders() override;
  /// The status line, the headers and the cookies, once; raises EPxHTTPHeaderAlreadyWritten the
  /// second time.
  void WriteHeader();
  /// The body: ContentText, ContentStream or the default page (none for HEAD, 1xx, 204, 304).
  void WriteContent();
  /// Sends a file (sendfile where nothing sits in between); returns the bytes sent. A missing
  /// file raises before anything is written.
  virtual std::int64_t ServeFile(TPxContext* context, const std::string& fileName);
  /// ServeFile, or 404 for a missing file and 304 when If-Modified-Since matches its time.
  std::int64_t SmartServeFile(TPxContext* context, TPxHTTPRequestInfo* request,
                              const std::string& fileName);
  /// SmartServeFile of a file the caller opened already (one it opened below a root, say):
  /// handle is read-only, taken over and closed by the call, and status is its fstat; 404 when
  /// it is not a regular file. fileName gives the content type and disposition as above.
  std::int64_t SmartServeFile(TPxContext* context, TPxHTTPRequestInfo* request,
                              const std::string& fileName, int handle,
                              const struct stat& status);
  /// 302 to the URL.
  void Redirect(std::string_view url);
  /// Ends the session and tells the client to drop its cookie.
  void CloseSession();
  void ReleaseContentStream();

  const std::string& AuthRealm() const noexcept { return FAuthRealm; }
  void SetAuthRealm(std::string value) { FAuthRealm = std::move(value); }
  int ResponseNo() const noexcept { return FResponseNo; }
  /// The code and its status text; 404 also closes the connection.
  void SetResponseNo(int value);
  TPxCookies& Cookies() noexcept { return FCookies; }
  void SetCookies(const TPxCookies& value) { FCookies.Assign(value); }
  TStream* ContentStream() const noexcept { return FContentStream; }
  /// The body taken from a stream; freed by the response when FreeContentStream (the default).
  void SetContentStream(TStream* value);
  void SetContentStream(std::unique_ptr<TStream> value);
  const std::string& ContentText() const noexcept { return FContentText; }
  void SetContentText(std::string value) { FContentText = std::move(value); }
  bool CloseConnection() const noexcept { return FCloseConnection; }
  void SetCloseConnection(bool value);
  bool FreeContentStream() const noexcept { return FFreeContentStream; }
  void SetFreeContentStream(bool value) noexcept { FFreeContentStream = value; }
  bool HeaderHasBeenWritten() const noexcept { return FHeaderHasBeenWritten; }
  void SetHeaderHasBeenWritten(bool value) noexcept { FHeaderHasBeenWritten = value; }
  const std::string& ResponseText() const noexcept { return FResponseText; }
  void SetResponseText(std::string value) { FResponseText = std::move(value); }
  const std::string& ServerSoftware() const noexcept { return Server(); }
  void SetServerSoftware(std::string value) { SetServer(std::move(value)); }
  TPxCustomHTTPServer* HTTPServer() const noexcept { return FHTTPServer; }
  TPxHTTPSession* Session() const noexcept { return FSession.get(); }

 private:
  friend class TPxCustomHTTPServer;
  /// The response answers a HEAD request or has a status that carries no body.
  bool NoBody() const;
  std::string DefaultPage() const;
  IPxTextEncoding TextEncoding() const;

  std::string FAuthRealm;
  TPxTCPConnection* FConnection;
  int FResponseNo = 200;
  TPxCookies FCookies;
  TStream* FContentStream = nullptr;
  std::string FContentText;
  bool FCloseConnection = false;
  bool FFreeContentStream = true;
  bool FHeaderHasBeenWritten = false;
  std::int64_t FLastModifiedSeconds = -1;  // a served file's time, written as it is
  /// The file SmartServeFile opened and measured, for the ServeFile it calls.
  struct TOpenedFile {
    std::string_view Name;  ///< the name SmartServeFile was given, alive while it runs
    int Handle = -1;
    std::int64_t Size = 0;
  } FOpenedFile;
  std::string FResponseText = "OK";
  TPxCustomHTTPServer* FHTTPServer;
  TPxHTTPSessionPtr FSession;
  TPxHTTPRequestInfo* FRequestInfo;
};

/// A read-only view of one byte range of a stream: 206 for a satisfiable range, 416 for one
/// beyond the end, 200 (the whole stream) otherwise.
class TPxHTTPRangeStream : public TStream {
 public:
  /// -1 marks a bound that is not given; with only the end given it is a suffix length.
  TPxHTTPRangeStream(TStream* source, std::int64_t rangeStart, std::int64_t rangeEnd,
                     bool ownsSource = false);
  ~TPxHTTPRangeStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;

  TStream* SourceStream() const noexcept { return FSource; }
  std::int64_t RangeStart() const noexcept { return FRangeStart; }
  std::int64_t RangeEnd() const noexcept { return FRangeEnd; }
  int ResponseCode() const noexcept { return FResponseCode; }

 private:
  TStream* FSource;
  bool FOwnsSource;
  std::int64_t FRangeStart, FRangeEnd;
  int FResponseCode = 200;
};

/// The server's media-type table, shared by every connection thread under one lock. Each thread
/// keeps the types it looked up last and asks the table again once it may have changed, so that
/// answering the same kinds of file again and again takes no lock.
class TPxThreadSafeMimeTable : public TPxThreadSafe {
 public:
  explicit TPxThreadSafeMimeTable(bool autoFill = false);
  /// The table itself, under the lock; what the threads kept of it is looked up afresh after.
  TPxMimeTable& LockTable() {
    Lock();
    Changed();
    return FTable;
  }
  void UnlockTable() { Unlock(); }
  void BuildCache();
  void AddMimeType(std::string_view ext, std::string_view mimeType, bool raiseOnError = true);
  std::string GetFileMIMEType(std::string_view fileName);
  std::string GetDefaultFileExt(std::string_view mimeType);

 private:
  /// Marks the table changed (under the lock): a number no table had before.
  void Changed() noexcept;

  TPxMimeTable FTable;
  std::atomic<std::uint64_t> FGeneration{0};
};

// ---------------------------------------------------------------------------------------------
// The server

class TPxCustomHTTPServer : public TPxCustomTCPServer {
 public:
  using TCommandEvent = std::function<void(TPxContext* context, TPxHTTPRequestInfo* request,
                                           TPxHTTPResponseInfo* response)>;
  using TCommandErrorEvent =
      std::function<void(TPxContext* context, TPxHTTPRequestInfo* request,
                         TPxHTTPResponseInfo* response, const std::exception& error)>;
  using TCreatePostStreamEvent = std::function<void(TPxContext* context, TPxHeaderList& headers,
                                                    std::unique_ptr<TStream>& vPostStream)>;
  using TDoneWithPostStreamEvent =
      std::function<void(TPxContext* context, TPxHTTPRequestInfo* request, bool& vCanFree)>;
  using TParseAuthenticationEvent = std::function<void(
      TPxContext* context, const std::string& authType, const std::string& authData,
      std::string& vUsername, std::string& vPassword, bool& vHandled)>;
  using THeadersAvailableEvent = std::function<void(TPxContext* context, const std::string& uri,
                                                    TPxHeaderList& headers, bool& vContinue)>;
  using THeadersBlockedEvent =
      std::function<void(TPxContext* context, TPxHeaderList& headers, int& vResponseNo,
                         std::string& vResponseText, std::string& vContentText)>;
  using THeaderExpectationsEvent =
      std::function<void(TPxContext* context, const std::string& expectations, bool& vContinue)>;
  using TQuerySSLPortEvent = std::function<void(std::uint16_t port, bool& vUseSSL)>;
  using TCreateSessionEvent = std::function<void(TPxContext* sender, TPxHTTPSessionPtr& vSession)>;
  using TInvalidSessionEvent = std::function<void(TPxContext* context, TPxHTTPRequestInfo* request,
                                                  TPxHTTPResponseInfo* response, bool& vContinue,
                                                  const std::string& invalidSessionID)>;
  using TSessionEvent = std::function<void(TPxHTTPSession* sender)>;

  TPxCustomHTTPServer();
  ~TPxCustomHTTPServer() override;

  bool ParseParams() const noexcept { return FParseParams; }
  void SetParseParams(bool value) noexcept { FParseParams = value; }
  bool KeepAlive() const noexcept { return FKeepAlive; }
  void SetKeepAlive(bool value) noexcept { FKeepAlive = value; }
  int MaximumHeaderLineCount() const noexcept { return FMaximumHeaderLineCount; }
  void SetMaximumHeaderLineCount(int value) noexcept { FMaximumHeaderLineCount = value; }
  const std::string& ServerSoftware() const noexcept { return FServerSoftware; }
  void SetServerSoftware(std::string value) { FServerSoftware = std::move(value); }
  bool SessionState() const noexcept { return FSessionState; }
  void SetSessionState(bool value);
  int SessionTimeOut() const noexcept { return FSessionTimeOut; }
  void SetSessionTimeOut(int value) noexcept { FSessionTimeOut = value; }
  bool AutoStartSession() const noexcept { return FAutoStartSession; }
  void SetAutoStartSession(bool value) noexcept { FAutoStartSession = value; }
  const std::string& SessionIDCookieName() const noexcept { return FSessionIDCookieName; }
  void SetSessionIDCookieName(std::string value);
  TPxThreadSafeMimeTable& MIMETable() noexcept { return FMIMETable; }
  TPxHTTPCustomSessionList* SessionList() const noexcept { return FSessionList; }
  void SetSessionList(TPxHTTPCustomSessionList* value);

  /// Most bytes of a request's header block (431 beyond it).
  std::size_t MaximumHeaderBlockSize() const noexcept { return FMaximumHeaderBlockSize; }
  void SetMaximumHeaderBlockSize(std::size_t value) noexcept { FMaximumHeaderBlockSize = value; }
  /// The bounds of a request's header block and of a chunked body's trailer:
  /// MaximumHeaderLineCount lines, MaximumHeaderBlockSize bytes, lines of the IO handler's
  /// MaxLineLength, and 431 past them.
  TPxHeaderBlockLimits HeaderBlockLimits() const;
  /// Most bytes of a body the server keeps in its own memory stream, and of form text (413
  /// beyond it). A stream from OnCreatePostStream takes any size.
  std::int64_t MaximumBodySize() const noexcept { return FMaximumBodySize; }
  void SetMaximumBodySize(std::int64_t value) noexcept { FMaximumBodySize = value; }
  // SendTimeout (inherited): 60 s by default here.
  /// Milliseconds a connection may wait for (the rest of) a request; 0: no limit.
  int RequestTimeout() const noexcept { return FRequestTimeout; }
  void SetRequestTimeout(int value) noexcept { FRequestTimeout = value; }

  /// A new session for the request (set on both request and response), with its cookie.
  TPxHTTPSessionPtr CreateSession(TPxContext* context, TPxHTTPResponseInfo* response,
                                  TPxHTTPRequestInfo* request);
  bool EndSession(std::string_view sessionName, std::string_view remoteIP = {});

  TCommandEvent OnCommandGet;
  TCommandEvent OnCommandOther;
  TCommandErrorEvent OnCommandError;
  TCreatePostStreamEvent OnCreatePostStream;
  TDoneWithPostStreamEvent OnDoneWithPostStream;
  TParseAuthenticationEvent OnParseAuthentication;
  THeadersAvailableEvent OnHeadersAvailable;
  THeadersBlockedEvent OnHeadersBlocked;
  THeaderExpectationsEvent OnHeaderExpectations;
  TQuerySSLPortEvent OnQuerySSLPort;
  TCreateSessionEvent OnCreateSession;
  TInvalidSessionEvent OnInvalidSession;
  TSessionEvent OnSessionStart;
  TSessionEvent OnSessionEnd;

 protected:
  void Notification(TPxBaseComponent* component, TOperation operation) override;
  void DoConnect(TPxContext* context) override;
  bool DoExecute(TPxContext* context) override;
  void Startup() override;
  void Shutdown() override;

  virtual void CreatePostStream(TPxContext* context, TPxHeaderList& headers,
                                std::unique_ptr<TStream>& postStream);
  virtual void DoneWithPostStream(TPxContext* context, TPxHTTPRequestInfo* request);
  virtual void DoOnCreateSession(TPxContext* context, TPxHTTPSessionPtr& session);
  virtual void DoInvalidSession(TPxContext* context, TPxHTTPRequestInfo* request,
                                TPxHTTPResponseInfo* response, bool& vContinue,
                                const std::string& invalidSessionID);
  virtual void DoCommandGet(TPxContext* context, TPxHTTPRequestInfo* request,
                            TPxHTTPResponseInfo* response);
  virtual void DoCommandOther(TPxContext* context, TPxHTTPRequestInfo* request,
                              TPxHTTPResponseInfo* response);
  virtual void DoCommandError(TPxContext* context, TPxHTTPRequestInfo* request,
                              TPxHTTPResponseInfo* response, const std::exception& error);
  virtual bool DoHeadersAvailable(TPxContext* context, const std::string& uri,
                                  TPxHeaderList& headers);
  virtual void DoHeadersBlocked(TPxContext* context, TPxHeaderList& headers, int& vResponseNo,
                                std::string& vResponseText, std::string& vContentText);
  virtual bool DoHeaderExpectations(TPxContext* context, const std::string& expectations);
  virtual bool DoQuerySSLPort(std::uint16_t port);
  virtual void DoSessionEnd(TPxHTTPSession* session);
  virtual void DoSessionStart(TPxHTTPSession* session);

  bool DoParseAuthentication(TPxContext* context, const std::string& authType,
                             const std::string& authData, std::string& vUsername,
                             std::string& vPassword);
  TPxHTTPSessionPtr GetSessionFromCookie(TPxContext* context, TPxHTTPRequestInfo* request,
                                         TPxHTTPResponseInfo* response, bool& vContinue);

 private:
  class TRequestWait;
  struct TServing;
  /// Serves one request; false when the connection is to end.
  bool ServeRequest(TPxContext* context, TPxTCPConnection& connection, TRequestWait& wait);
  std::string ReadRequestLine(TPxIOHandler& io);
  // The stages of one request, in order; a refusal is thrown as the status it is answered with.
  void ReadRequestLineStage(TServing& s, std::string line, std::size_t lastSpace);
  void ReadHeaderBlockStage(TServing& s);
  /// The body's framing and whether the connection stays open.
  void DecideFramingStage(TServing& s);
  void ReadMethodAndTargetStage(TServing& s);
  /// The application's header check, Host, Expect; false when the answer is written already.
  bool CheckHeadersStage(TServing& s);
  void ReadBodyStage(TServing& s);
  /// Parameters, cookies, credentials, the session, and the application's handler.
  void DispatchStage(TServing& s);
  /// Writes what the handler left; false when the connection is to end.
  bool AnswerStage(TServing& s);

  bool FParseParams = true;
  bool FKeepAlive = false;
  int FMaximumHeaderLineCount = 1024;
  std::string FServerSoftware;
  bool FSessionState = false;
  int FSessionTimeOut = 0;
  bool FAutoStartSession = false;
  std::string FSessionIDCookieName = "RODERIVERIVEZER";
  std::size_t FMaximumHeaderBlockSize = 64 * 1024;
  std::int64_t FMaximumBodySize = std::int64_t(64) << 20;
  int FRequestTimeout = 60000;
  bool FNoDelayByListener = false;  ///< accepted connections inherit TCP_NODELAY
  TPxThreadSafeMimeTable FMIMETable{false};
  TPxHTTPCustomSessionList* FSessionList = nullptr;
  std::unique_ptr<TPxHTTPCustomSessionList> FImplicitSessionList;
  std::unique_ptr<TPxHTTPSessionCleanerThread> FSessionCleanerThread;
};

class TPxHTTPServer : public TPxCustomHTTPServer {
 public:
  TPxHTTPServer() = default;
  ~TPxHTTPServer() override;
};

}  // namespace Praxo
