#include "Protocols/http/PxCustomHTTPServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <utility>

#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/http/PxHTTPFraming.h"
#include "Protocols/support/PxGlobalProtocolsCharsets.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/support/PxURI.h"
#include "Protocols/tls/PxSSL.h"
#include "core/PxExceptionCore.h"
#include "core/PxHeaderBlock.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxConvert.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxFormat.h"
#include "rtl/PxRandom.h"
#include "rtl/PxResString.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

const char* const HTTPRequestStrings[9] = {"UNKNOWN", "HEAD",  "GET",     "POST", "DELETE",
                                           "PUT",     "TRACE", "OPTIONS", "PATCH"};

namespace {

struct TStatusText {
  int code;
  const char* text;
};
const TStatusText kStatusTexts[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method not allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Long"},
    {414, "Request-URI Too Long. 256 Chars max"},
    {415, "Unsupported Media Type"},
    {417, "Expectation Failed"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway timeout"},
    {505, "HTTP version not supported"},
    {511, "Network Authentication Required"},
};

std::string StatusText(int code) {
  for (const TStatusText& s : kStatusTexts)
    if (s.code == code) return s.text;
  return "Unknown Response Code";
}

/// An HTTP date (RFC 9110 section 5.6.7) of a count of seconds since 1970, computed without the
/// C library's time-zone machinery, whose lock and zone-file checks every connection thread
/// would otherwise meet on every answer.
std::string HttpDate(std::int64_t seconds) {
  const TDateTime utc = UnixToDateTime(seconds);
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(utc, year, month, day, hour, minute, second, msec);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                ShortDayNames[DayOfWeek(utc) - 1], day, ShortMonthNames[month - 1], year, hour,
                minute, second);
  return text;
}

/// The HTTP date of the last count of seconds asked for, made again only when it changes: one
/// on each thread for the Date of answers (changing once a second) and one for the times of
/// files served (the same file, again and again).
class TDateText {
 public:
  const std::string& Of(std::int64_t seconds) {
    if (seconds != FSeconds) {
      FSeconds = seconds;
      FText = HttpDate(seconds);
    }
    return FText;
  }

 private:
  std::int64_t FSeconds = INT64_MIN;
  std::string FText;
};

const std::string& CurrentHttpDate() {
  thread_local TDateText date;
  return date.Of(std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count());
}

const std::string& FileHttpDate(std::int64_t seconds) {
  thread_local TDateText date;
  return date.Of(seconds);
}

/// Opens a file for reading and gives its status: the handle, or -1 when there is no such file.
/// Opened without waiting (a FIFO would wait for a writer for ever); the caller serves only a
/// regular file.
int OpenFile(const std::string& fileName, struct stat& status) {
  const int handle = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (handle < 0) return -1;
  if (::fstat(handle, &status) != 0) {
    ::close(handle);
    return -1;
  }
  return handle;
}

/// One identifier: 15 characters from the 62 letters and digits, from the system's
/// cryptographic random source.
std::string NewSessionID() {
  static const char alphabet[] = "qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM1234567890";
  std::string id;
  while (id.size() < 15) {
    std::uint8_t bytes[32];
    PxCryptoRandomBytes(bytes, sizeof bytes);
    for (std::uint8_t b : bytes)
      if (b < 248 && id.size() < 15) id += alphabet[b % 62];  // 248 = 4 * 62: no bias
  }
  return id;
}

/// Collects what a response writes so that its header and a small body leave together; a large
/// body goes out in pieces of the threshold. Close() sends the rest; without it (an exception on
/// the way) the rest is dropped.
class TWriteBatch {
 public:
  explicit TWriteBatch(TPxIOHandler& io) : FIO(io), FOpened(!io.WriteBufferingActive()) {
    if (FOpened) io.WriteBufferOpen(64 * 1024);
  }
  ~TWriteBatch() {
    if (FOpened) FIO.WriteBufferCancel();
  }
  TWriteBatch(const TWriteBatch&) = delete;
  TWriteBatch& operator=(const TWriteBatch&) = delete;
  void Close() {
    if (!FOpened) return;
    FOpened = false;
    FIO.WriteBufferClose();
  }

 private:
  TPxIOHandler& FIO;
  bool FOpened;
};

/// Writes a whole answer, its header and body leaving together.
void WriteAnswer(TPxHTTPResponseInfo& response, TPxIOHandler& io) {
  TWriteBatch batch(io);
  response.WriteHeader();
  response.WriteContent();
  batch.Close();
}

/// An origin-form target of ASCII letters, digits, "/", ".", "-", "_" and "~" alone, not
/// beginning with "//": nothing in it is escaped, split off or names a host, so it is its own
/// decoded document path (the usual request, taken without a parse).
bool IsPlainPath(std::string_view target) {
  if (target.size() < 1 || target[0] != '/' || (target.size() > 1 && target[1] == '/'))
    return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '/' || c == '.' || c == '-' || c == '_' || c == '~';
  });
}

/// The request was refused: the status is written and the connection ends.
class TRefused {
 public:
  explicit TRefused(int code) : FCode(code) {}
  int Code() const noexcept { return FCode; }

 private:
  int FCode;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sessions

TPxHTTPSession::TPxHTTPSession(TPxHTTPCustomSessionList* owner)
    : FLastUse(std::chrono::steady_clock::now()), FOwner(owner) {
  if (owner && owner->OnSessionStart) owner->OnSessionStart(this);
}

TPxHTTPSession::TPxHTTPSession(TPxHTTPCustomSessionList* owner, std::string sessionID,
                               std::string remoteIP)
    : FLastTimeStamp(Now()),
      FLastUse(std::chrono::steady_clock::now()),
      FOwner(owner),
      FSessionID(std::move(sessionID)),
      FRemoteHost(std::move(remoteIP)) {
  if (owner && owner->OnSessionStart) owner->OnSessionStart(this);
}

TDateTime TPxHTTPSession::LastTimeStamp() const {
  std::lock_guard<std::mutex> guard(FStampLock);
  return FLastTimeStamp;
}

void TPxHTTPSession::Touch() {
  std::lock_guard<std::mutex> guard(FStampLock);
  FLastTimeStamp = Now();
  FLastUse = std::chrono::steady_clock::now();
}

bool TPxHTTPSession::IsSessionStale() const {
  TPxHTTPCustomSessionList* owner = FOwner.load();
  if (!owner) return true;
  std::lock_guard<std::mutex> guard(FStampLock);
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - FLastUse);
  return idle.count() > owner->SessionTimeout();
}

void TPxHTTPSession::DoSessionEnd() {
  TPxHTTPCustomSessionList* owner = FOwner.load();
  if (owner && owner->OnSessionEnd) owner->OnSessionEnd(this);
}

void TPxHTTPCustomSessionList::EndOf(TPxHTTPSession& session) {
  if (session.FEnded.exchange(true)) return;
  session.DoSessionEnd();
  session.FOwner = nullptr;
}

void TPxHTTPCustomSessionList::EndSession(TPxHTTPSession& session) {
  RemoveSession(&session);
  EndOf(session);
}

TPxHTTPDefaultSessionList::TPxHTTPDefaultSessionList() {
  FSessions.reserve(128);
}

TPxHTTPDefaultSessionList::~TPxHTTPDefaultSessionList() {
  Clear();
}

int TPxHTTPDefaultSessionList::Count() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FSessions.size());
}

void TPxHTTPDefaultSessionList::Add(TPxHTTPSessionPtr session) {
  std::lock_guard<std::mutex> guard(FLock);
  FSessions.push_back(std::move(session));
}

TPxHTTPSessionPtr TPxHTTPDefaultSessionList::CreateSession(std::string_view remoteIP,
                                                           std::string_view sessionID) {
  auto session =
      std::make_shared<TPxHTTPSession>(this, std::string(sessionID), std::string(remoteIP));
  Add(session);
  return session;
}

TPxHTTPSessionPtr TPxHTTPDefaultSessionList::CreateUniqueSession(std::string_view remoteIP) {
  for (;;) {
    std::string id = NewSessionID();
    if (!GetSession(id, remoteIP)) return CreateSession(remoteIP, id);
  }
}

TPxHTTPSessionPtr TPxHTTPDefaultSessionList::GetSession(std::string_view sessionID,
                                                        std::string_view remoteIP) {
  std::lock_guard<std::mutex> guard(FLock);
  for (const TPxHTTPSessionPtr& session : FSessions) {
    if (!TextIsSame(session->SessionID(), sessionID)) continue;
    if (!remoteIP.empty() && !TextIsSame(session->RemoteHost(), remoteIP)) continue;
    session->Touch();
    return session;
  }
  return nullptr;
}

void TPxHTTPDefaultSessionList::RemoveSession(TPxHTTPSession* session) {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = std::find_if(FSessions.begin(), FSessions.end(),
                         [session](const TPxHTTPSessionPtr& s) { return s.get() == session; });
  if (it != FSessions.end()) FSessions.erase(it);
}

void TPxHTTPDefaultSessionList::PurgeStaleSessionsImpl(bool purgeAll) {
  std::vector<TPxHTTPSessionPtr> ended;
  {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto it = FSessions.end(); it != FSessions.begin();) {
      --it;
      if (purgeAll || (*it)->IsSessionStale()) {
        ended.push_back(*it);
        it = FSessions.erase(it);
      }
    }
  }
  // The end events run outside the lock, so a handler may use the list.
  for (const TPxHTTPSessionPtr& session : ended) EndOf(*session);
}

void TPxHTTPDefaultSessionList::Clear() {
  std::vector<TPxHTTPSessionPtr> ended;
  {
    std::lock_guard<std::mutex> guard(FLock);
    ended.swap(FSessions);
    FSessions.reserve(128);
  }
  for (auto it = ended.rbegin(); it != ended.rend(); ++it) EndOf(**it);
}

TPxHTTPSessionCleanerThread::TPxHTTPSessionCleanerThread(TPxHTTPCustomSessionList* sessionList)
    : TPxThread(true, "HTTP session cleaner"), FSessionList(sessionList) {
  SetPriority(TPxThreadPriority::tpLowest);
}

TPxHTTPSessionCleanerThread::~TPxHTTPSessionCleanerThread() {
  StopOnDestroy();
}

void TPxHTTPSessionCleanerThread::Run() {
  SleepFor(1000);
  if (FSessionList) FSessionList->PurgeStaleSessions(Terminated());
}

void TPxHTTPSessionCleanerThread::AfterRun() {
  if (FSessionList) FSessionList->PurgeStaleSessions(true);
  TPxThread::AfterRun();
}

// ---------------------------------------------------------------------------------------------
// Request

TPxHTTPRequestInfo::TPxHTTPRequestInfo(TPersistent* owner) : TPxRequestHeaderInfo(owner) {
  SetContentLength(-1);
}

TPxHTTPRequestInfo::~TPxHTTPRequestInfo() = default;

bool TPxHTTPRequestInfo::IsVersionAtLeast(int major, int minor) const noexcept {
  return FVersionMajor > major || (FVersionMajor == major && FVersionMinor >= minor);
}

void TPxHTTPRequestInfo::DecodeAndSetParams(std::string_view text) {
  if (text.empty()) {
    // (Most requests have no parameters: no charset lookup for them.)
    FParams.Clear();
    return;
  }
  FParams.BeginUpdate();
  TPxScopeGuard end([this] { FParams.EndUpdate(); });
  FParams.Clear();
  IPxTextEncoding encoding =
      PxGlobalProtocols::CharsetToEncoding(CharSet().empty() ? "utf-8" : CharSet());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t amp = text.find('&', start);
    std::string piece(text.substr(start, amp == std::string_view::npos ? amp : amp - start));
    std::replace(piece.begin(), piece.end(), '+', ' ');
    FParams.Add(TPxURI::URLDecode(piece, encoding));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Response

TPxHTTPResponseInfo::TPxHTTPResponseInfo(TPxCustomHTTPServer* server, TPxHTTPRequestInfo* request,
                                         TPxTCPConnection* connection)
    : TPxResponseHeaderInfo(server),
      FConnection(connection),
      FHTTPServer(server),
      FRequestInfo(request) {
  // The server builds these lines itself and never folds them.
  RawHeaders().SetFoldLines(false);
  SetResponseNo(200);
  SetContentType("");
  SetContentLength(-1);
  SetServer(std::string("Praxo/") + PRAXO_VERSION_TEXT);
}

TPxHTTPResponseInfo::~TPxHTTPResponseInfo() {
  ReleaseContentStream();
}

void TPxHTTPResponseInfo::SetResponseNo(int value) {
  FResponseNo = value;
  FResponseText = StatusText(value);
  if (value == 404) SetCloseConnection(true);
}

void TPxHTTPResponseInfo::SetCloseConnection(bool value) {
  FCloseConnection = value;
  SetConnection(value ? "close" : "keep-alive");
}

void TPxHTTPResponseInfo::Redirect(std::string_view url) {
  SetResponseNo(302);
  SetLocation(std::string(url));
}

void TPxHTTPResponseInfo::SetContentStream(TStream* value) {
  if (value == FContentStream) return;
  ReleaseContentStream();
  FContentStream = value;
}

void TPxHTTPResponseInfo::SetContentStream(std::unique_ptr<TStream> value) {
  SetContentStream(value.release());
  FFreeContentStream = true;
}

void TPxHTTPResponseInfo::ReleaseContentStream() {
  if (FFreeContentStream) delete FContentStream;
  FContentStream = nullptr;
}

bool TPxHTTPResponseInfo::NoBody() const {
  return (FRequestInfo && FRequestInfo->CommandType() == THTTPCommandType::hcHEAD) ||
         FResponseNo / 100 == 1 || FResponseNo == 204 || FResponseNo == 304;
}

std::string TPxHTTPResponseInfo::DefaultPage() const {
  return "<HTML><BODY><B>" + std::to_string(FResponseNo) + " " + FResponseText +
         "</B></BODY></HTML>";
}

IPxTextEncoding TPxHTTPResponseInfo::TextEncoding() const {
  return PxGlobalProtocols::CharsetToEncoding(CharSet().empty() ? "utf-8" : CharSet());
}

void TPxHTTPResponseInfo::SetHeaders() {
  TPxResponseHeaderInfo::SetHeaders();
  if (!ServerSoftware().empty()) SetRawValue("Server", ServerSoftware());
  if (!Location().empty()) SetRawValue("Location", Location());
  if (LastModified() > 0) SetRawValue("Last-Modified", LocalDateTimeToHttpStr(LastModified()));
  if (WWWAuthenticate().Count() > 0) {
    RawHeaders().SetValue("WWW-Authenticate", {});
    for (int i = 0; i < WWWAuthenticate().Count(); ++i) {
      CheckHeaderText("WWW-Authenticate", WWWAuthenticate()[i]);
      RawHeaders().AddValue("WWW-Authenticate", WWWAuthenticate()[i]);
    }
  } else if (!FAuthRealm.empty()) {
    SetRawValue("WWW-Authenticate",
                "Basic realm=\"" + PxGlobalProtocols::EscapeQuotedString(FAuthRealm) + "\"");
  }
  if (ProxyAuthenticate().Count() > 0) {
    RawHeaders().SetValue("Proxy-Authenticate", {});
    for (int i = 0; i < ProxyAuthenticate().Count(); ++i) {
      CheckHeaderText("Proxy-Authenticate", ProxyAuthenticate()[i]);
      RawHeaders().AddValue("Proxy-Authenticate", ProxyAuthenticate()[i]);
    }
  }
}

void TPxHTTPResponseInfo::WriteHeader() {
  if (FHeaderHasBeenWritten) throw EPxHTTPHeaderAlreadyWritten("Header has already been written.");
  if (!FAuthRealm.empty()) {
    SetResponseNo(401);
    if (FContentText.empty() && !FContentStream) {
      SetContentType("text/html; charset=utf-8");
      FContentText = DefaultPage();
      SetContentLength(-1);
    }
  }
  if (ContentType().empty() && (!FContentText.empty() || FContentStream))
    SetContentType("text/html; charset=" + (CharSet().empty() ? std::string("utf-8") : CharSet()));

  const bool identity = TransferEncoding().empty() || TextIsSame(TransferEncoding(), "identity");
  const bool bodyless = FResponseNo / 100 == 1 || FResponseNo == 204 || FResponseNo == 304;
  if (ContentLength() == -1 && identity && !bodyless) {
    // An answer to HEAD announces the length of what a GET would carry (RFC 9110 9.3.2); 1xx,
    // 204 and 304 carry no Content-Length unless the application set one.
    if (!FContentText.empty()) {
      SetContentLength(static_cast<std::int64_t>(TextEncoding()->GetBytes(FContentText).size()));
    } else if (FContentStream) {
      SetContentLength(FContentStream->Size());
    } else {
      SetContentType("text/html; charset=utf-8");
      FContentText = DefaultPage();
      SetContentLength(static_cast<std::int64_t>(TextEncoding()->GetBytes(FContentText).size()));
    }
  }
  const bool serverDate = Date() <= 0;
  SetHeaders();
  if (serverDate) SetRawValue("Date", CurrentHttpDate());
  if (FLastModifiedSeconds >= 0) SetRawValue("Last-Modified", FileHttpDate(FLastModifiedSeconds));
  // The cookies, checked before anything is written.
  std::vector<std::string> cookies;
  for (int i = 0; i < FCookies.Count(); ++i) {
    std::string text = FCookies.GetCookie(i)->GetServerCookie();
    CheckHeaderText("Set-Cookie", text);
    cookies.push_back(std::move(text));
  }

  FHeaderHasBeenWritten = true;
  // The whole header in one text, written at once.
  const std::string code = std::to_string(FResponseNo);
  std::size_t length = 9 + code.size() + 1 + FResponseText.size() + 4;
  for (int i = 0; i < RawHeaders().Count(); ++i) length += RawHeaders()[i].size() + 2;
  for (const std::string& cookie : cookies) length += 12 + cookie.size() + 2;
  std::string head;
  head.reserve(length);
  head.append("HTTP/1.1 ").append(code).append(" ").append(FResponseText).append("\r\n");
  for (int i = 0; i < RawHeaders().Count(); ++i) head.append(RawHeaders()[i]).append("\r\n");
  for (const std::string& cookie : cookies)
    head.append("Set-Cookie: ").append(cookie).append("\r\n");
  head.append("\r\n");
  FConnection->IOHandler()->Write(head, PraxoTextEncoding_UTF8());
}

void TPxHTTPResponseInfo::WriteContent() {
  if (!FHeaderHasBeenWritten) WriteHeader();
  TPxScopeGuard release([this] {
    FContentText.clear();
    ReleaseContentStream();
  });
  if (NoBody()) return;
  TPxIOHandler* io = FConnection->IOHandler();
  if (!FContentText.empty()) {
    io->Write(TextEncoding()->GetBytes(FContentText));
  } else if (!FContentStream) {
    io->Write(TextEncoding()->GetBytes(DefaultPage()));
  } else if (HasContentLength()) {
    if (ContentLength() > 0) {
      FContentStream->SetPosition(0);
      io->Write(*FContentStream, ContentLength());
    }
  } else {
    io->Write(*FContentStream, 0);
  }
}

std::int64_t TPxHTTPResponseInfo::ServeFile(TPxContext* context, const std::string& fileName) {
  (void)context;
  // One open and one status query (made by SmartServeFile when it called): the length
  // announced is the length of the file sent.
  int handle = -1;
  std::int64_t size = 0;
  if (FOpenedFile.Handle >= 0 && FOpenedFile.Name == fileName) {
    handle = std::exchange(FOpenedFile.Handle, -1);
    size = FOpenedFile.Size;
  } else {
    struct stat status {};
    handle = OpenFile(fileName, status);
    // A directory is not served.
    if (handle >= 0 && !S_ISREG(status.st_mode)) ::close(std::exchange(handle, -1));
    size = status.st_size;
  }
  if (handle < 0) throw EPxHTTPServerError(PraxoFormat("File not found: %s", {fileName}));
  TPxScopeGuard closeFile([handle] { ::close(handle); });
  THandleStream file(handle);
  if (ContentType().empty()) SetContentType(FHTTPServer->MIMETable().GetFileMIMEType(fileName));
  SetContentLength(size);
  if (ContentDisposition().empty()) {
    std::string name = fileName.substr(fileName.find_last_of('/') + 1);
    SetContentDisposition("attachment; filename=\"" + PxGlobalProtocols::EscapeQuotedString(name) +
                          "\";");
  }
  TPxIOHandler* io = FConnection->IOHandler();
  // The header and the file leave together; the file's bytes go by the kernel's file
  // transmission unless TLS or an intercept has to see them on the way.
  TWriteBatch batch(*io);
  WriteHeader();
  if (NoBody()) {
    batch.Close();
    return 0;
  }
  if (size > 0) io->Write(file, size);
  batch.Close();
  return size;
}

std::int64_t TPxHTTPResponseInfo::SmartServeFile(TPxContext* context, TPxHTTPRequestInfo* request,
                                                 const std::string& fileName) {
  struct stat status {};
  const int handle = OpenFile(fileName, status);
  if (handle < 0) {
    SetResponseNo(404);
    return 0;
  }
  return SmartServeFile(context, request, fileName, handle, status);
}

std::int64_t TPxHTTPResponseInfo::SmartServeFile(TPxContext* context, TPxHTTPRequestInfo* request,
                                                 const std::string& fileName, int handle,
                                                 const struct stat& status) {
  // The file stays open for ServeFile (unless an override of it serves another way).
  FOpenedFile = {fileName, handle, status.st_size};
  TPxScopeGuard closeFile([this] {
    if (FOpenedFile.Handle >= 0) ::close(std::exchange(FOpenedFile.Handle, -1));
    FOpenedFile.Name = {};
  });
  if (!S_ISREG(status.st_mode)) {
    SetResponseNo(404);
    return 0;
  }
  const std::int64_t modified = status.st_mtime;
  const std::string sinceText = request->RawHeaders().GetValue("If-Modified-Since");
  if (!sinceText.empty()) {
    const TDateTime since = PxGlobalProtocols::GMTToLocalDateTime(sinceText);
    if (since != 0 && std::abs(since - UnixToDateTime(modified, false)) < 2.0 * OneSecond) {
      SetResponseNo(304);
      return 0;
    }
  }
  // The file's time and the Date go out as they are, in UTC, without a trip through local time.
  FLastModifiedSeconds = modified;
  return ServeFile(context, fileName);
}

void TPxHTTPResponseInfo::CloseSession() {
  const std::string& name = FHTTPServer->SessionIDCookieName();
  for (int i = FCookies.Count() - 1; i >= 0; --i)
    if (TextIsSame(FCookies.GetCookie(i)->CookieName(), name))
      FCookies.FreeCookie(FCookies.GetCookie(i));
  TPxCookie* cookie = FCookies.Add();
  cookie->SetCookieName(name);
  cookie->SetValue("");
  cookie->SetPath("/");
  cookie->SetExpires((Date() > 0 ? Date() : 0) - 7);
  if (FSession)
    if (TPxHTTPCustomSessionList* owner = FSession->Owner()) owner->EndSession(*FSession);
  FSession.reset();
  if (FRequestInfo) FRequestInfo->FSession.reset();
}

// ---------------------------------------------------------------------------------------------
// Range stream

TPxHTTPRangeStream::TPxHTTPRangeStream(TStream* source, std::int64_t rangeStart,
                                       std::int64_t rangeEnd, bool ownsSource)
    : FSource(source), FOwnsSource(ownsSource), FRangeStart(rangeStart), FRangeEnd(rangeEnd) {
  if (rangeStart == -1 && rangeEnd == -1) return;
  const std::int64_t size = source->Size();
  if (rangeStart != -1) {
    if (rangeStart >= size) {
      FResponseCode = 416;
    } else if (rangeEnd != -1) {
      if (rangeEnd >= rangeStart) {
        FResponseCode = 206;
        FRangeEnd = std::min(rangeEnd, size - 1);
      }
    } else {
      FResponseCode = 206;
      FRangeEnd = size - 1;
    }
  } else if (rangeEnd == 0) {
    FResponseCode = 416;
  } else {
    FResponseCode = 206;
    FRangeStart = std::max<std::int64_t>(0, size - rangeEnd);
    FRangeEnd = size - 1;
  }
  if (FResponseCode == 206) FSource->SetPosition(FRangeStart);
}

TPxHTTPRangeStream::~TPxHTTPRangeStream() {
  if (FOwnsSource) delete FSource;
}

std::int64_t TPxHTTPRangeStream::Read(void* buffer, std::int64_t count) {
  if (FResponseCode == 206)
    count = std::max<std::int64_t>(0, std::min(count, FRangeEnd + 1 - FSource->Position()));
  return FSource->Read(buffer, count);
}

std::int64_t TPxHTTPRangeStream::Write(const void*, std::int64_t) {
  return 0;
}

std::int64_t TPxHTTPRangeStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (FResponseCode != 206) return FSource->Seek(offset, origin);
  std::int64_t target;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      target = FRangeStart + offset;
      break;
    case TSeekOrigin::soCurrent:
      target = FSource->Position() + offset;
      break;
    case TSeekOrigin::soEnd:
      target = FRangeEnd + 1 + offset;
      break;
    default:
      throw EPxException("Unknown Seek Origin");
  }
  target = std::clamp(target, FRangeStart, FRangeEnd + 1);
  FSource->SetPosition(target);
  return target - FRangeStart;
}

void TPxHTTPRangeStream::SetSize(std::int64_t) {}

// ---------------------------------------------------------------------------------------------
// Media-type table

namespace {

/// The last change number given to any table: a thread's kept types are those of one change of
/// one table, and no other table or change can carry the same number.
std::atomic<std::uint64_t> GMimeTableChanges{0};

/// The types a thread looked up last in the table of one change number.
struct TKeptMimeTypes {
  static constexpr std::size_t Most = 16;
  std::uint64_t Generation = 0;
  std::vector<std::pair<std::string, std::string>> Types;  ///< extension, media type
};
thread_local TKeptMimeTypes GKeptMimeTypes;

const std::string OctetStream = "application/octet-stream";

}  // namespace

TPxThreadSafeMimeTable::TPxThreadSafeMimeTable(bool autoFill) : FTable(autoFill) {
  Changed();
}

void TPxThreadSafeMimeTable::Changed() noexcept {
  FGeneration.store(GMimeTableChanges.fetch_add(1, std::memory_order_relaxed) + 1,
                    std::memory_order_release);
}

void TPxThreadSafeMimeTable::BuildCache() {
  std::lock_guard<TPxThreadSafeMimeTable> guard(*this);
  Changed();
  FTable.BuildCache();
}

void TPxThreadSafeMimeTable::AddMimeType(std::string_view ext, std::string_view mimeType,
                                         bool raiseOnError) {
  std::lock_guard<TPxThreadSafeMimeTable> guard(*this);
  Changed();
  FTable.AddMimeType(ext, mimeType, raiseOnError);
}

std::string TPxThreadSafeMimeTable::GetFileMIMEType(std::string_view fileName) {
  const std::string_view ext = PxGlobalProtocols::FileExtension(fileName);
  TKeptMimeTypes& kept = GKeptMimeTypes;
  if (kept.Generation == FGeneration.load(std::memory_order_acquire))
    for (const auto& [keptExt, type] : kept.Types)
      if (keptExt == ext) return type;
  std::uint64_t generation;
  std::string type;
  {
    std::lock_guard<TPxThreadSafeMimeTable> guard(*this);
    type = FTable.GetFileMIMEType(fileName);
    // An extension the table does not know has filled it again: it may have changed.
    if (type == OctetStream) {
      Changed();
      return type;
    }
    generation = FGeneration.load(std::memory_order_relaxed);
  }
  if (kept.Generation != generation) {
    kept.Generation = generation;
    kept.Types.clear();
  }
  if (kept.Types.size() == TKeptMimeTypes::Most) kept.Types.erase(kept.Types.begin());
  kept.Types.emplace_back(ext, type);
  return type;
}

std::string TPxThreadSafeMimeTable::GetDefaultFileExt(std::string_view mimeType) {
  std::lock_guard<TPxThreadSafeMimeTable> guard(*this);
  std::string ext = FTable.GetDefaultFileExt(mimeType);
  if (ext.empty()) Changed();  // a type it does not know has filled it again
  return ext;
}

// ---------------------------------------------------------------------------------------------
// Server: settings and sessions

TPxCustomHTTPServer::TPxCustomHTTPServer() {
  SetDefaultPort(80);
  // A client that stops reading an answer may not hold its thread for ever.
  SetSendTimeout(60000);
  // A keep-alive connection holds no thread while it waits for its next request.
  SetParksIdleConnections(true);
}

TPxHeaderBlockLimits TPxCustomHTTPServer::HeaderBlockLimits() const {
  TPxHeaderBlockLimits limits;
  limits.MaxLines = FMaximumHeaderLineCount;
  limits.MaxBytes = FMaximumHeaderBlockSize;
  limits.Refusal = 431;
  return limits;
}

TPxCustomHTTPServer::~TPxCustomHTTPServer() {
  StopOnDestroy();
  SetSessionList(nullptr);
}

TPxHTTPServer::~TPxHTTPServer() {
  StopOnDestroy();
}

void TPxCustomHTTPServer::SetSessionState(bool value) {
  if (value == FSessionState) return;
  if (Active())
    throw EPxHTTPCannotSwitchSessionStateWhenActive(
        "Cannot change session state when the server is active.");
  FSessionState = value;
}

void TPxCustomHTTPServer::SetSessionIDCookieName(std::string value) {
  if (Active())
    throw EPxHTTPCannotSwitchSessionIDCookieNameWhenActive(
        "Cannot change session ID cookie name when the server is active.");
  if (Trim(value).empty() || PxGlobalProtocols::HasLineBreakOrNul(value))
    throw EPxException("Invalid cookie name");
  FSessionIDCookieName = std::move(value);
}

void TPxCustomHTTPServer::SetSessionList(TPxHTTPCustomSessionList* value) {
  if (value == FSessionList) return;
  if (Active()) throw EPxException("Cannot change session list when the server is active.");
  if (FSessionList && FSessionList != FImplicitSessionList.get())
    FSessionList->RemoveFreeNotification(this);
  FImplicitSessionList.reset();
  FSessionList = value;
  if (value) value->FreeNotification(this);
}

void TPxCustomHTTPServer::Notification(TPxBaseComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component == FSessionList) {
    FSessionList = nullptr;
    (void)FImplicitSessionList.release();
  }
  TPxCustomTCPServer::Notification(component, operation);
}

void TPxCustomHTTPServer::Startup() {
  TPxCustomTCPServer::Startup();
  // The client speaks first: a connection is taken only once its first bytes have arrived
  // (TCP_DEFER_ACCEPT), so that its thread reads the request at once rather than sleeping again
  // until it comes. A client that stays silent is still taken, after about a second.
  // Answers go out at once, not held back until the client acknowledges the last segment: the
  // listening sockets get TCP_NODELAY, which the connections accepted from them inherit on
  // Linux; where one cannot take it, each connection is set on its own.
  FNoDelayByListener = true;
  for (std::size_t i = 0; i < Bindings().Count(); ++i) {
    TPxSocketHandle& binding = Bindings()[i];
    if (!binding.HandleAllocated()) continue;
    try {
      binding.SetSockOpt(IPPROTO_TCP, TCP_DEFER_ACCEPT, 1);
    } catch (const EPxSocketError&) {
      // Connections are then taken as they are made: nothing is lost but the wait.
    }
    try {
      binding.SetNoDelay(true);
    } catch (const EPxSocketError&) {
      FNoDelayByListener = false;
    }
  }
  if (!FSessionList) {
    FImplicitSessionList = std::make_unique<TPxHTTPDefaultSessionList>();
    FSessionList = FImplicitSessionList.get();
  }
  if (FSessionTimeOut != 0)
    FSessionList->SetSessionTimeout(FSessionTimeOut);
  else
    FSessionState = false;
  FSessionList->OnSessionStart = [this](TPxHTTPSession* s) { DoSessionStart(s); };
  FSessionList->OnSessionEnd = [this](TPxHTTPSession* s) { DoSessionEnd(s); };
  if (FSessionState) {
    FSessionCleanerThread = std::make_unique<TPxHTTPSessionCleanerThread>(FSessionList);
    FSessionCleanerThread->Start();
  }
}

void TPxCustomHTTPServer::Shutdown() {
  if (FSessionCleanerThread) {
    FSessionCleanerThread->SetPriority(TPxThreadPriority::tpNormal);
    FSessionCleanerThread->TerminateAndWaitFor();
    FSessionCleanerThread.reset();
  }
  TPxCustomTCPServer::Shutdown();
  if (FSessionList) FSessionList->Clear();
  if (FImplicitSessionList) {
    FImplicitSessionList.reset();
    FSessionList = nullptr;
  }
}

TPxHTTPSessionPtr TPxCustomHTTPServer::CreateSession(TPxContext* context,
                                                     TPxHTTPResponseInfo* response,
                                                     TPxHTTPRequestInfo* request) {
  if (!FSessionState || !FSessionList) return nullptr;
  TPxHTTPSessionPtr session;
  DoOnCreateSession(context, session);
  if (session)
    FSessionList->Add(session);
  else
    session = FSessionList->CreateUniqueSession(request->RemoteIP());
  TPxCookie* cookie = response->Cookies().Add();
  cookie->SetCookieName(FSessionIDCookieName);
  cookie->SetValue(session->SessionID());
  cookie->SetPath("/");
  response->FSession = session;
  request->FSession = session;
  return session;
}

bool TPxCustomHTTPServer::EndSession(std::string_view sessionName, std::string_view remoteIP) {
  if (!FSessionList) return false;
  TPxHTTPSessionPtr session = FSessionList->GetSession(sessionName, remoteIP);
  if (!session) return false;
  FSessionList->EndSession(*session);
  return true;
}

TPxHTTPSessionPtr TPxCustomHTTPServer::GetSessionFromCookie(TPxContext* context,
                                                            TPxHTTPRequestInfo* request,
                                                            TPxHTTPResponseInfo* response,
                                                            bool& vContinue) {
  vContinue = true;
  TPxHTTPSessionPtr session;
  if (FSessionState) {
    TPxCookies& cookies = request->Cookies();
    for (int i = 0; i < cookies.Count() && !session; ++i) {
      TPxCookie* cookie = cookies.GetCookie(i);
      if (!TextIsSame(cookie->CookieName(), FSessionIDCookieName)) continue;
      if (FSessionList) session = FSessionList->GetSession(cookie->Value(), request->RemoteIP());
      if (session) break;
      DoInvalidSession(context, request, response, vContinue, cookie->Value());
      if (!vContinue) break;
    }
    if (!session && vContinue && FAutoStartSession)
      session = CreateSession(context, response, request);
  }
  request->FSession = session;
  response->FSession = session;
  return session;
}

// ---------------------------------------------------------------------------------------------
// Server: the events' defaults

void TPxCustomHTTPServer::CreatePostStream(TPxContext* context, TPxHeaderList& headers,
                                           std::unique_ptr<TStream>& postStream) {
  if (OnCreatePostStream) OnCreatePostStream(context, headers, postStream);
}

void TPxCustomHTTPServer::DoneWithPostStream(TPxContext* context, TPxHTTPRequestInfo* request) {
  bool canFree = true;
  if (OnDoneWithPostStream) OnDoneWithPostStream(context, request, canFree);
  std::unique_ptr<TStream> stream = request->ReleasePostStream();
  if (!canFree) (void)stream.release();  // the application keeps it
}

void TPxCustomHTTPServer::DoOnCreateSession(TPxContext* context, TPxHTTPSessionPtr& session) {
  session = nullptr;
  if (OnCreateSession) OnCreateSession(context, session);
}

void TPxCustomHTTPServer::DoInvalidSession(TPxContext* context, TPxHTTPRequestInfo* request,
                                           TPxHTTPResponseInfo* response, bool& vContinue,
                                           const std::string& invalidSessionID) {
  if (OnInvalidSession) OnInvalidSession(context, request, response, vContinue, invalidSessionID);
}

void TPxCustomHTTPServer::DoCommandGet(TPxContext* context, TPxHTTPRequestInfo* request,
                                       TPxHTTPResponseInfo* response) {
  if (OnCommandGet) OnCommandGet(context, request, response);
}

void TPxCustomHTTPServer::DoCommandOther(TPxContext* context, TPxHTTPRequestInfo* request,
                                         TPxHTTPResponseInfo* response) {
  if (OnCommandOther) {
    OnCommandOther(context, request, response);
    return;
  }
  // Nobody serves the method: a client must not be told that its DELETE or PUT succeeded. A
  // method this server knows is not allowed here (405 with the methods that are, RFC 9110
  // 15.5.6); any other is not implemented (501, RFC 9110 15.6.2).
  if (request->CommandType() == THTTPCommandType::hcUnknown) {
    response->SetResponseNo(501);
  } else {
    response->SetResponseNo(405);
    response->CustomHeaders().SetValue("Allow", "GET, HEAD, POST");
  }
}

void TPxCustomHTTPServer::DoCommandError(TPxContext* context, TPxHTTPRequestInfo* request,
                                         TPxHTTPResponseInfo* response,
                                         const std::exception& error) {
  if (OnCommandError) OnCommandError(context, request, response, error);
}

bool TPxCustomHTTPServer::DoHeadersAvailable(TPxContext* context, const std::string& uri,
                                             TPxHeaderList& headers) {
  bool go = true;
  if (OnHeadersAvailable) OnHeadersAvailable(context, uri, headers, go);
  return go;
}

void TPxCustomHTTPServer::DoHeadersBlocked(TPxContext* context, TPxHeaderList& headers,
                                           int& vResponseNo, std::string& vResponseText,
                                           std::string& vContentText) {
  vResponseNo = 403;
  vResponseText.clear();
  vContentText.clear();
  if (OnHeadersBlocked)
    OnHeadersBlocked(context, headers, vResponseNo, vResponseText, vContentText);
}

bool TPxCustomHTTPServer::DoHeaderExpectations(TPxContext* context,
                                               const std::string& expectations) {
  bool go = TextIsSame(expectations, "100-continue");
  if (OnHeaderExpectations) OnHeaderExpectations(context, expectations, go);
  return go;
}

bool TPxCustomHTTPServer::DoQuerySSLPort(std::uint16_t port) {
  bool useSSL = port == 443;
  if (OnQuerySSLPort) OnQuerySSLPort(port, useSSL);
  return useSSL;
}

void TPxCustomHTTPServer::DoSessionEnd(TPxHTTPSession* session) {
  if (OnSessionEnd) OnSessionEnd(session);
}

void TPxCustomHTTPServer::DoSessionStart(TPxHTTPSession* session) {
  if (OnSessionStart) OnSessionStart(session);
}

bool TPxCustomHTTPServer::DoParseAuthentication(TPxContext* context, const std::string& authType,
                                                const std::string& authData, std::string& vUsername,
                                                std::string& vPassword) {
  bool handled = false;
  if (OnParseAuthentication)
    OnParseAuthentication(context, authType, authData, vUsername, vPassword, handled);
  if (!handled && TextIsSame(authType, "Basic")) {
    std::string text = TPxDecoderMIME::DecodeString(Trim(authData));
    std::size_t colon = text.find(':');
    vUsername = text.substr(0, colon);
    vPassword = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    return true;
  }
  return handled;
}

// ---------------------------------------------------------------------------------------------
// Server: serving a connection

void TPxCustomHTTPServer::DoConnect(TPxContext* context) {
  TPxTCPConnection* connection = context->Connection();
  if (TPxIOHandler* io = connection->IOHandler()) {
    if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(io)) {
      TPxSocketHandle* binding = context->Binding();
      tls->SetPassThrough(!DoQuerySSLPort(binding ? binding->Port() : 0));
    }
    // (TCP_NODELAY comes from the listening socket where it could take it; see Startup.)
    if (!FNoDelayByListener)
      if (auto* socket = dynamic_cast<TPxIOHandlerSocket*>(io))
        if (TPxSocketHandle* binding = socket->Binding()) binding->SetNoDelay(true);
    // An idle or slow client may not hold its thread for ever.
    if (FRequestTimeout > 0 && io->ReadTimeout() <= 0) io->SetReadTimeout(FRequestTimeout);
  }
  TPxCustomTCPServer::DoConnect(context);
}

std::string TPxCustomHTTPServer::ReadRequestLine(TPxIOHandler& io) {
  std::string line = io.ReadLn(LF, PxTimeoutDefault, -1, PraxoTextEncoding_UTF8());
  if (io.ReadLnTimedOut())
    throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
  return line;
}

// ---------------------------------------------------------------------------------------------
// Server: waiting for the next request of a connection
//
// A client that sends its next request as soon as an answer arrives (one keep-alive connection
// driven in turn) spends most of each exchange waiting for the server thread to be woken and
// scheduled again. Before a connection's thread sleeps in its read, it first looks for the
// request with non-blocking reads for a short while, so such a request finds the thread still
// running. The look is bounded: it lasts at most kSpinWindow, it is taken only while the server
// has no more connections than half the processors it may run on (a busy server gives no
// processor time to it), and a connection whose last request came later than the window sleeps
// at once until a request comes within the window again.

namespace {

constexpr std::chrono::microseconds kSpinWindow{100};

/// Half the processors the process may run on: none on a single processor, where the look
/// would only hold back the peer that is to send the request.
int SpinningLimit() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return cpus / 2;
}

}  // namespace

class TPxCustomHTTPServer::TRequestWait {
 public:
  /// live: the server's connections now.
  explicit TRequestWait(int live) : FLive(live) {}
  TRequestWait(const TRequestWait&) = delete;
  TRequestWait& operator=(const TRequestWait&) = delete;

  /// Whether the connection's turns look for their next request (few connections).
  bool Looks() const {
    static const int limit = SpinningLimit();
    return FLive <= limit;
  }

  /// Before a request line is read: a short look for it on the running thread.
  void Await(TPxIOHandler& io) {
    FSleptSince = {};
    if (!io.InputBufferIsEmpty()) return;
    if (FSpin && Looks()) {
      const auto until = TClock::now() + kSpinWindow;
      do io.CheckForDataOnSource(0);
      while (io.InputBufferIsEmpty() && !io.ClosedGracefully() && TClock::now() < until);
      if (!io.InputBufferIsEmpty() || io.ClosedGracefully()) return;
    }
    FSleptSince = TClock::now();
  }

  /// Once the request line is read: a connection looks again while its requests come within
  /// the window.
  void Arrived() {
    if (FSleptSince != TClock::time_point{}) FSpin = TClock::now() - FSleptSince < kSpinWindow;
  }

 private:
  using TClock = std::chrono::steady_clock;
  int FLive;
  bool FSpin = true;
  TClock::time_point FSleptSince{};
};

bool TPxCustomHTTPServer::DoExecute(TPxContext* context) {
  TPxTCPConnection& connection = *context->Connection();
  TRequestWait wait(ConnectionCount());
  try {
    // A turn starts with a request on its way (the connection's first bytes, or the input that
    // ended its idle wait). Once a request is answered and no other is buffered, the connection
    // waits for the next one in the server's idle set, without this thread, when it can.
    for (bool first = true;; first = false) {
      TPxIOHandler& io = *connection.IOHandler();
      wait.Await(io);
      if (!first && io.InputBufferIsEmpty() &&
          ParkUntilInput(context, io.ReadTimeout(), wait.Looks()))
        return true;
      if (!ServeRequest(context, connection, wait)) break;
    }
  } catch (const EPxClosedSocket&) {
  } catch (const EPxConnClosedGracefully&) {
  } catch (const EPxSocketError& e) {
    if (!e.IsConnectionReset() && !e.IsConnectionAborted()) {
      connection.Disconnect(false);
      throw;
    }
  } catch (const EPxReadTimeout&) {
    // A client that sent no (complete) request in time is dropped without an answer.
  } catch (const EPxWriteTimeout&) {
    // A client that read nothing of its answer for SendTimeout is dropped.
  } catch (...) {
    connection.Disconnect(false);
    throw;
  }
  connection.Disconnect(false);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Server: the stages of one request
//
// Each stage reads or decides one part of the request; a stage that refuses the request throws
// the status it is answered with (TRefused), and ServeRequest writes that answer and ends the
// connection.

struct TPxCustomHTTPServer::TServing {
  TServing(TPxCustomHTTPServer* server, TPxContext* context, TPxTCPConnection& connection)
      : Context(context),
        Connection(connection),
        IO(*connection.IOHandler()),
        Request(server),
        Response(server, &Request, &connection) {}

  TPxContext* Context;
  TPxTCPConnection& Connection;
  TPxIOHandler& IO;
  TPxHTTPRequestInfo Request;
  TPxHTTPResponseInfo Response;
  /// The request line without its version, the method and the target (in the request's
  /// RawHTTPCommand).
  std::string_view Target;
  std::int64_t ContentLength = -1;
  bool Chunked = false;
};

void TPxCustomHTTPServer::ReadRequestLineStage(TServing& s, std::string line,
                                               std::size_t lastSpace) {
  TPxHTTPRequestInfo& request = s.Request;
  request.FRawHTTPCommand = std::move(line);
  const std::string_view whole = request.FRawHTTPCommand;
  request.FVersion = whole.substr(lastSpace + 1);
  s.Target = whole.substr(0, lastSpace);
  // The protocol is "HTTP/" DIGIT "." DIGIT (RFC 9112 2.3); this server speaks major version 1.
  if (!PxHTTPFraming::ParseVersion(request.FVersion, request.FVersionMajor,
                                   request.FVersionMinor) ||
      PxHTTPFraming::HasBareCROrNUL(s.Target))
    throw TRefused(400);
  if (request.FVersionMajor != 1) throw TRefused(505);
}

void TPxCustomHTTPServer::ReadHeaderBlockStage(TServing& s) {
  // The header block, bounded in lines and bytes; a malformed line ends the connection, so a
  // request can never be read from inside another one's body.
  TPxHeaderList& raw = s.Request.RawHeaders();
  raw.Clear();
  TPxHeaderBlockReader reader(HeaderBlockLimits());
  switch (reader.Read(s.IO, raw,
                      [](std::string& line) { return !PxHTTPFraming::IsRefusedHeaderLine(line); },
                      PraxoTextEncoding_UTF8())) {
    case TPxHeaderBlockResult::hbRead:
      break;
    case TPxHeaderBlockResult::hbTooLarge:
      throw TRefused(reader.Limits().Refusal);
    case TPxHeaderBlockResult::hbRefusedLine:
      throw TRefused(400);
  }
  // One Host line at most, and a valid one (RFC 9112 3.2). (The reader took no folded line, so
  // each Host line holds its whole value.)
  int hosts = 0;
  for (const std::string& line : raw) {
    if (line.size() < 5 || line[4] != ':' || !TextIsSame(std::string_view(line).substr(0, 4), "Host"))
      continue;
    if (++hosts > 1 || !PxHTTPFraming::IsValidHost(TrimView(std::string_view(line).substr(5))))
      throw TRefused(400);
  }
  s.Request.ProcessHeaders();
}

void TPxCustomHTTPServer::DecideFramingStage(TServing& s) {
  // Framing (RFC 9112 section 6): a length or chunks, never both; of the transfer codings the
  // server undoes "chunked" alone.
  const TPxHTTPFraming framing = PxHTTPFraming::MessageFraming(s.Request.RawHeaders(), true);
  if (framing.Framing == TPxHTTPBodyFraming::bfRefused) throw TRefused(framing.Refusal);
  if (framing.Framing == TPxHTTPBodyFraming::bfChunked && framing.Codings.size() != 1)
    throw TRefused(400);
  s.ContentLength = framing.Length;
  s.Chunked = framing.Framing == TPxHTTPBodyFraming::bfChunked;

  // Connection.
  TPxHTTPRequestInfo& request = s.Request;
  if (!FKeepAlive)
    s.Response.SetCloseConnection(true);
  else if (request.IsVersionAtLeast(1, 1))
    s.Response.SetCloseConnection(PxHTTPHeaderInfo::HasToken(request.Connection(), "close"));
  else
    s.Response.SetCloseConnection(!PxHTTPHeaderInfo::HasToken(request.Connection(), "keep-alive"));
}

void TPxCustomHTTPServer::ReadMethodAndTargetStage(TServing& s) {
  TPxHTTPRequestInfo& request = s.Request;
  TPxHeaderList& raw = request.RawHeaders();
  // Method (up to the first blank), with its override for POST; the target is the rest.
  const std::size_t blank = s.Target.find(' ');
  std::string method = PraxoUpperCase(s.Target.substr(0, blank));
  const std::string_view line =
      blank == std::string_view::npos ? std::string_view() : s.Target.substr(blank + 1);
  if (method == "POST") {
    std::string override = request.MethodOverride();
    if (override.empty()) override = raw.GetValue("X-HTTP-Method");
    if (override.empty()) override = raw.GetValue("X-METHOD-OVERRIDE");
    if (!override.empty()) method = PraxoUpperCase(override);
  }
  if (auto* socket = dynamic_cast<TPxIOHandlerSocket*>(&s.IO))
    if (TPxSocketHandle* binding = socket->Binding()) request.FRemoteIP = binding->PeerIP();
  request.FCommand = method;
  request.FCommandType = THTTPCommandType::hcUnknown;
  for (int i = 1; i < 9; ++i)
    if (method == HTTPRequestStrings[i]) request.FCommandType = THTTPCommandType(i);  // upper case

  // Target.
  const std::size_t question = line.find('?');
  request.FQueryParams =
      question == std::string_view::npos ? std::string() : std::string(line.substr(question + 1));
  request.FURI = line.substr(0, question);
  if (request.FURI == "*") {
    request.FDocument = "*";
  } else if (IsPlainPath(request.FURI)) {
    request.FDocument = request.FURI;
  } else {
    TPxURI uri(request.FURI);
    request.FDocument = TPxURI::URLDecode(uri.Path()) + TPxURI::URLDecode(uri.Document());
    // An absolute-form target names the host; a Host line beside it is not used (RFC 9112
    // 3.2.2).
    if (!uri.Host().empty())
      request.SetHost(uri.Port().empty() ? uri.Host() : uri.Host() + ":" + uri.Port());
  }
  if (request.FDocument.find('\0') != std::string::npos) throw TRefused(400);
}

bool TPxCustomHTTPServer::CheckHeadersStage(TServing& s) {
  TPxHTTPRequestInfo& request = s.Request;
  TPxHeaderList& raw = request.RawHeaders();
  if (!DoHeadersAvailable(s.Context, request.FURI, raw)) {
    int code = 403;
    std::string text, content;
    DoHeadersBlocked(s.Context, raw, code, text, content);
    TPxHTTPResponseInfo& response = s.Response;
    response.SetResponseNo(code);
    if (!text.empty()) response.SetResponseText(text);
    response.SetContentText(content);
    response.SetCharSet("utf-8");
    response.SetCloseConnection(true);
    WriteAnswer(response, s.IO);
    return false;
  }
  if (request.IsVersionAtLeast(1, 1)) {
    if (raw.GetValue("Host").empty()) throw TRefused(400);
    const std::string expect = raw.GetValue("Expect");
    if (s.IO.InputBufferIsEmpty() && !expect.empty()) {
      if (!DoHeaderExpectations(s.Context, expect)) throw TRefused(417);
      if (PraxoLowerCase(expect).find("100-continue") != std::string::npos)
        s.IO.Write("HTTP/1.1 100 " + StatusText(100) + "\r\n\r\n", PraxoTextEncoding_UTF8());
    }
  }
  return true;
}

void TPxCustomHTTPServer::ReadBodyStage(TServing& s) {
  TPxHTTPRequestInfo& request = s.Request;
  TPxIOHandler& io = s.IO;
  auto makePostStream = [&]() -> bool {
    std::unique_ptr<TStream> stream;
    CreatePostStream(s.Context, request.RawHeaders(), stream);
    const bool own = !stream;
    if (own) stream = std::make_unique<TMemoryStream>();
    stream->SetPosition(0);
    request.SetPostStream(std::move(stream));
    return own;
  };
  if (s.Chunked) {
    const bool own = makePostStream();
    TStream& body = *request.PostStream();
    std::int64_t total = 0;
    // A chunk line over the line limit breaks the framing like any other bad chunk line.
    auto chunkLine = [&] {
      try {
        return ReadRequestLine(io);
      } catch (const EPxReadLnMaxLineLengthExceeded&) {
        throw TRefused(400);
      }
    };
    for (;;) {
      const std::int64_t count = PxHTTPFraming::ChunkSize(chunkLine());
      if (count < 0) throw TRefused(400);
      if (count == 0) break;
      total += count;
      if (own && total > FMaximumBodySize) throw TRefused(413);
      io.ReadStream(body, count, false);
      if (!chunkLine().empty()) throw TRefused(400);
    }
    // The trailer is read within the header block's limits, and dropped.
    TPxHeaderBlockReader trailer(HeaderBlockLimits());
    TStringList dropped;
    if (trailer.Read(io, dropped, {}, PraxoTextEncoding_UTF8()) != TPxHeaderBlockResult::hbRead)
      throw TRefused(trailer.Limits().Refusal);
    body.SetPosition(0);
  } else if (s.ContentLength >= 0) {
    const bool own = makePostStream();
    if (own && s.ContentLength > FMaximumBodySize) {
      request.ReleasePostStream();
      throw TRefused(413);
    }
    if (s.ContentLength > 0) io.ReadStream(*request.PostStream(), s.ContentLength, false);
    request.PostStream()->SetPosition(0);
  } else if (request.FCommandType == THTTPCommandType::hcPOST ||
             request.FCommandType == THTTPCommandType::hcPUT) {
    if (io.InputBufferIsEmpty()) io.CheckForDataOnSource(1);
    if (!io.InputBufferIsEmpty()) throw TRefused(411);
  }
}

void TPxCustomHTTPServer::DispatchStage(TServing& s) {
  TPxHTTPRequestInfo& request = s.Request;
  TPxHTTPResponseInfo& response = s.Response;
  TPxHeaderList& raw = request.RawHeaders();
  // Parameters, cookies, credentials, the session and the application.
  const std::string contentType = PxGlobalProtocols::ExtractHeaderItem(request.ContentType());
  const bool form = TextIsSame(contentType, "application/x-www-form-urlencoded");
  if (request.PostStream() && form) {
    TStream& body = *request.PostStream();
    if (body.Size() > FMaximumBodySize) throw TRefused(413);
    body.SetPosition(0);
    TPxBytes bytes(static_cast<std::size_t>(body.Size()));
    if (!bytes.empty()) body.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    request.FFormParams = PraxoTextEncoding_8Bit()->GetString(bytes);
    DoneWithPostStream(s.Context, &request);
  }
  request.FUnparsedParams = request.FFormParams;
  if (!request.FQueryParams.empty())
    request.FUnparsedParams = request.FUnparsedParams.empty()
                                  ? request.FQueryParams
                                  : request.FUnparsedParams + "&" + request.FQueryParams;
  if (FParseParams)
    request.DecodeAndSetParams(form ? request.FUnparsedParams : request.FQueryParams);
  TStringList cookieHeaders;
  raw.Extract("Cookie", &cookieHeaders);
  request.Cookies().AddClientCookies(cookieHeaders);

  try {
    const std::string authorization = raw.GetValue("Authorization");
    if (!authorization.empty()) {
      std::string rest = authorization;
      request.FAuthType = Fetch(rest, " ");
      request.FAuthExists = DoParseAuthentication(s.Context, request.FAuthType, rest,
                                                  request.FAuthUsername, request.FAuthPassword);
      if (!request.FAuthExists)
        throw EPxHTTPUnsupportedAuthorisationScheme("Unsupported authorization scheme.");
    }
    bool go = true;
    GetSessionFromCookie(s.Context, &request, &response, go);
    if (go) {
      switch (request.FCommandType) {
        case THTTPCommandType::hcHEAD:
        case THTTPCommandType::hcGET:
        case THTTPCommandType::hcPOST:
          DoCommandGet(s.Context, &request, &response);
          break;
        default:
          DoCommandOther(s.Context, &request, &response);
      }
    }
  } catch (const EPxSocketError&) {
    throw;
  } catch (const EPxClosedSocket&) {
    throw;
  } catch (const EPxConnClosedGracefully&) {
    throw;
  } catch (const EPxWriteTimeout&) {
    throw;
  } catch (const EPxHTTPUnsupportedAuthorisationScheme& e) {
    response.SetResponseNo(401);
    response.SetContentText(e.Message());
    response.SetCharSet("utf-8");
    bool hasBasic = false;
    for (int i = 0; i < response.WWWAuthenticate().Count(); ++i) {
      std::string entry = response.WWWAuthenticate()[i];
      if (TextIsSame(Fetch(entry, " "), "Basic")) hasBasic = true;
    }
    if (!hasBasic) response.WWWAuthenticate().Add("Basic");
  } catch (const std::exception& e) {
    response.SetResponseNo(500);
    response.SetContentText(e.what());
    response.SetCharSet("utf-8");
    response.ReleaseContentStream();
    DoCommandError(s.Context, &request, &response, e);
  }
}

bool TPxCustomHTTPServer::AnswerStage(TServing& s) {
  TPxHTTPResponseInfo& response = s.Response;
  TPxIOHandler& io = s.IO;
  // (An answer the handler wrote itself, as ServeFile does, is complete.)
  auto hasContent = [&] { return !response.ContentText().empty() || response.ContentStream(); };
  if (response.HeaderHasBeenWritten() && !hasContent()) return !response.CloseConnection();
  TWriteBatch batch(io);
  if (!response.HeaderHasBeenWritten()) {
    try {
      response.WriteHeader();
    } catch (const EPxHTTPHeaderValueError& e) {
      // What the application put into the headers cannot be sent; the client gets a 500 made of
      // the server's own headers only.
      TPxHTTPResponseInfo failure(this, &s.Request, &s.Connection);
      failure.SetServerSoftware(Trim(FServerSoftware));
      failure.SetResponseNo(500);
      failure.SetContentText(e.Message());
      failure.SetCharSet("utf-8");
      failure.SetCloseConnection(true);
      io.WriteBufferCancel();  // nothing of the refused header went out
      WriteAnswer(failure, io);
      return false;
    }
  }
  if (hasContent()) response.WriteContent();
  batch.Close();
  return !response.CloseConnection();
}

bool TPxCustomHTTPServer::ServeRequest(TPxContext* context, TPxTCPConnection& connection,
                                       TRequestWait& wait) {
  std::string line;
  bool tooLong = false;
  try {
    line = ReadRequestLine(*connection.IOHandler());
  } catch (const EPxReadLnMaxLineLengthExceeded&) {
    tooLong = true;  // answered below, once there is a response to answer with
  }
  wait.Arrived();
  const std::size_t lastSpace = line.rfind(' ');
  if (!tooLong && lastSpace == std::string::npos)
    throw EPxHTTPErrorParsingCommand("Error in parsing command.");

  TServing s(this, context, connection);
  s.Response.SetServerSoftware(Trim(FServerSoftware));
  // Once the application may see the body, the server is done with it after the answer.
  bool bodyRead = false;
  TPxScopeGuard doneWithStream([&] {
    if (bodyRead && s.Request.PostStream()) {
      try {
        DoneWithPostStream(context, &s.Request);
      } catch (const std::exception&) {
        // The request is answered already; a failing clean-up cannot change that.
      }
    }
  });
  try {
    if (tooLong) throw TRefused(414);
    ReadRequestLineStage(s, std::move(line), lastSpace);
    ReadHeaderBlockStage(s);
    DecideFramingStage(s);
    ReadMethodAndTargetStage(s);
    if (!CheckHeadersStage(s)) return false;
    ReadBodyStage(s);
    bodyRead = true;
    DispatchStage(s);
    return AnswerStage(s);
  } catch (const TRefused& refused) {
    TPxHTTPResponseInfo& response = s.Response;
    response.SetResponseNo(refused.Code());
    response.SetCloseConnection(true);
    response.SetCharSet("utf-8");
    WriteAnswer(response, s.IO);
    return false;
  }
}

}  // namespace Praxo
