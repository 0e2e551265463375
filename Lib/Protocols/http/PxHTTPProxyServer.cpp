#include "Protocols/http/PxHTTPProxyServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <typeinfo>
#include <vector>

#include "Protocols/support/PxResourceStringsProtocols.h"
#include "Protocols/support/PxURI.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxIOHandlerStack.h"
#include "core/PxResourceStringsCore.h"
#include "core/PxSocketHandle.h"
#include "core/PxTCPStream.h"
#include "rtl/PxConvert.h"
#include "rtl/PxResString.h"
#include "rtl/PxScopeGuard.h"
#include "rtl/PxStreams.h"
#include "rtl/PxSysUtils.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace {

// The longest single wait of the tunnel, so that a stopping server is noticed.
constexpr int RelaySliceMs = 1000;
// Bytes taken from a socket per read while relaying through memory.
constexpr std::size_t RelayReadSize = 256 * 1024;
// The pipe that bytes spliced from one socket to another pass through.
constexpr std::size_t SplicePipeSize = 1024 * 1024;

const char* ReasonPhrase(int code) {
  switch (code) {
    case 400:
      return "Bad Request";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 504:
      return "Gateway Timeout";
    default:
      return "Internal Server Error";
  }
}

std::string StatusLine(int code, std::string_view reason) {
  std::string line = "HTTP/1.0 " + std::to_string(code) + " ";
  // A reason taken from an error text must stay one line.
  for (char c : reason) line += (c == '\r' || c == '\n') ? ' ' : c;
  return line;
}

// The body length the header block states: -1 when it states none, -2 when it is not a length
// of digits (or two lengths disagree).
std::int64_t StatedLength(const TPxHeaderList& headers) {
  TStringList lengths;
  headers.Extract("Content-Length", &lengths);
  std::int64_t length = -1;
  for (int i = 0; i < lengths.Count(); ++i) {
    const std::string value = Trim(lengths[i]);
    if (value.empty() || value.size() > 18 || !IsNumeric(value)) return -2;
    const std::int64_t one = PraxoStrToInt64(value, -1);
    if (length != -1 && one != length) return -2;
    length = one;
  }
  return length;
}

// The transfer codings named (identity left out), lower case.
std::vector<std::string> TransferCodings(const TPxHeaderList& headers) {
  TStringList codings;
  headers.Extract("Transfer-Encoding", &codings);
  std::vector<std::string> tokens;
  for (int i = 0; i < codings.Count(); ++i) {
    std::vector<std::string> parts;
    SplitDelimitedString(codings[i], parts, ',', true);
    for (std::string& part : parts)
      if (!part.empty() && !TextIsSame(part, "identity")) tokens.push_back(PraxoLowerCase(part));
  }
  return tokens;
}

// The error answer a request's body framing gets, 0 when it is sound. A request body is framed
// by its length only: the relayed request is HTTP/1.0, and a length beside a coding is a request
// that two readers can split apart differently (RFC 9112 section 6).
int RequestFramingRefusal(const TPxHeaderList& headers) {
  const std::int64_t length = StatedLength(headers);
  const std::vector<std::string> codings = TransferCodings(headers);
  if (length == -2 || (!codings.empty() && length != -1)) return 400;
  if (!codings.empty()) return codings.size() == 1 && codings[0] == "chunked" ? 411 : 501;
  return 0;
}

void RemoveHeader(TPxHeaderList& headers, std::string_view name) {
  for (int i = headers.IndexOfName(name); i >= 0; i = headers.IndexOfName(name))
    headers.SetValue(name, "");
}

// Whether a header line of the client is one the HTTP server refuses as well: a NUL or a bare CR,
// no name before a colon, a blank before the colon, or a blank at its start (an obs-fold
// continuation). Relayed as they stand, such lines are read apart by the server behind the proxy
// (RFC 9112 sections 2.2, 5.1 and 5.2; RFC 9110 section 5.5).
bool IsRefusedRequestLine(std::string_view line) {
  if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return true;
  const std::size_t colon = line.find(':');
  return colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t' ||
         line[colon - 1] == ' ' || line[colon - 1] == '\t';
}

// Makes a header line of the server's answer fit to relay: the blanks between a name and its
// colon go (RFC 9112 section 5.1: a proxy removes them). False for a NUL or a bare CR, which make
// the answer one the proxy cannot relay (RFC 9110 section 5.5). The status line (the block's
// first line) holds no field name.
bool MendAnswerLine(std::string& line, bool statusLine) {
  if (line.find_first_of(std::string_view("\r\0", 2)) != std::string::npos) return false;
  if (statusLine || line.empty() || line[0] == ' ' || line[0] == '\t') return true;
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return true;
  std::size_t end = colon;
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  if (end > 0) line.erase(end, colon - end);
  return true;
}

enum class THeadRead : std::uint8_t { Read, TooLarge, Malformed };

// Reads header lines up to the empty line into the list, within the bounds (the budget carries
// what earlier blocks of the same answer used). A line of the client that the server would refuse
// (fromServer false), or a line of the server that cannot be relayed (fromServer true), is
// Malformed; the server's lines are mended as MendAnswerLine says.
THeadRead ReadHeaderBlock(TPxIOHandler& io, TPxHeaderList& headers, int& linesLeft,
                          std::size_t& bytesLeft, bool fromServer) {
  const int first = headers.Count();
  for (;;) {
    std::string line;
    try {
      line = io.ReadLn();
    } catch (const EPxReadLnMaxLineLengthExceeded&) {
      return THeadRead::TooLarge;
    }
    if (io.ReadLnTimedOut())
      throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
    if (line.empty()) return THeadRead::Read;
    if (linesLeft <= 0 || line.size() + 2 > bytesLeft) return THeadRead::TooLarge;
    --linesLeft;
    bytesLeft -= line.size() + 2;
    if (fromServer ? !MendAnswerLine(line, headers.Count() == first) : IsRefusedRequestLine(line))
      return THeadRead::Malformed;
    headers.Add(line);
  }
}

// The Host line the server gets: the target's host and port, in place of whatever Host lines the
// client sent (RFC 9112 section 3.2.2), where the first of them stood, or first of all. A Host
// naming another site would have the server answer for a site the target does not name, past any
// check the application makes of the target.
void SetTargetHost(TPxHeaderList& headers, const TPxURI& uri, std::uint16_t port) {
  std::string host = uri.IPVersion() == TPxIPVersion::Id_IPv6 ? "[" + uri.Host() + "]" : uri.Host();
  if (!uri.Port().empty()) host += ":" + std::to_string(port);
  int at = headers.IndexOfName("Host");
  RemoveHeader(headers, "Host");
  headers.Insert(at < 0 ? 0 : at, "Host: " + host);
}

// The status code of an answer's status line ("HTTP/1.1 204 No Content"), 0 when it has none.
int StatusCode(const TPxHeaderList& headers) {
  if (headers.Count() == 0) return 0;
  const std::string& line = headers[0];
  if (!StartsText(line, "HTTP/")) return 0;
  const std::size_t space = line.find(' ');
  if (space == std::string::npos || line.size() < space + 4) return 0;
  const std::string code = line.substr(space + 1, 3);
  return IsNumeric(code) ? PraxoStrToInt(code, 0) : 0;
}

// The header block and its empty line, as one write.
void WriteHeaderBlock(TPxIOHandler& io, const TPxHeaderList& headers) {
  std::string block;
  for (int i = 0; i < headers.Count(); ++i) block += headers[i] + "\r\n";
  block += "\r\n";
  io.Write(block);
}

// A memory stream that refuses to grow past a limit: full-document mode holds a body in memory,
// and a peer must not make it hold more than the limit. Once the body is read the limit is
// lifted: what the document handler writes into the stream is the application's own.
class TBoundedMemoryStream : public TMemoryStream {
 public:
  struct TFull {};
  explicit TBoundedMemoryStream(std::int64_t limit) : FLimit(limit) {}
  void Unbound() noexcept { FLimit = std::numeric_limits<std::int64_t>::max(); }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count > FLimit - Position()) throw TFull{};
    return TMemoryStream::Write(buffer, count);
  }

 private:
  std::int64_t FLimit;
};

// Bodies and tunnels move straight between the two handlers' sources and targets when neither
// has an intercept (which must see every byte through the handler's own reads and writes);
// otherwise they go through the handlers' buffered reads and writes.
bool MovesRaw(const TPxIOHandler& in, const TPxIOHandler& out) {
  return in.Intercept() == nullptr && out.Intercept() == nullptr;
}

void WriteRaw(TPxIOHandler& out, const TPxBytes& block, std::size_t size) {
  std::size_t offset = 0;
  while (offset < size) {
    const long n = out.WriteDataToTarget(block, offset, size - offset);
    if (n < 0) {
      out.CheckForError(n);
      continue;
    }
    if (n == 0) throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
    offset += static_cast<std::size_t>(n);
  }
}

// Reads one block into the buffer (as much as is there, up to its size); 0 when the peer closed.
std::size_t ReadRaw(TPxIOHandler& in, TPxBytes& block) {
  for (;;) {
    const long n = in.ReadDataFromSource(block);
    if (n >= 0) return static_cast<std::size_t>(n);
    in.CheckForError(n);
  }
}

// A descriptor of its own for the socket of a plain socket handler (none for any other kind of
// handler). It names this socket for as long as the transfer runs, even when another thread
// closes the handler meanwhile; a stopping server shuts the sockets down before it closes them,
// which ends every wait on this descriptor as well.
class TSocketDescriptor {
 public:
  explicit TSocketDescriptor(TPxIOHandler& handler) {
    if (typeid(handler) != typeid(TPxIOHandlerStack)) return;
    TPxSocketHandle* binding = static_cast<TPxIOHandlerStack&>(handler).Binding();
    const int handle = binding != nullptr ? binding->Handle() : -1;
    if (handle < 0) return;
    FHandle = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    // A handler closed before the copy was made: its number may name another socket by now.
    if (FHandle >= 0 && binding->Handle() != handle) {
      ::close(FHandle);
      FHandle = -1;
      return;
    }
    // Moves on this descriptor wait without limit, as the handler's own reads without limit do:
    // the receive time-out a timed read left on the socket must not cut a transfer short.
    if (FHandle >= 0 && binding->ReceiveTimeout() != 0) binding->SetReceiveTimeout(0);
  }
  ~TSocketDescriptor() {
    if (FHandle >= 0) ::close(FHandle);
  }
  TSocketDescriptor(const TSocketDescriptor&) = delete;
  TSocketDescriptor& operator=(const TSocketDescriptor&) = delete;
  int Handle() const { return FHandle; }

 private:
  int FHandle = -1;
};

// Moves what one of two handlers without intercepts has to the other. Between two plain sockets
// the bytes go through a pipe with splice(2): the kernel hands the received pages on to the
// sending socket, and they are never copied through the process. Other handlers (or sockets the
// system cannot splice) are read into a block of memory and written from it.
class TRawMover {
 public:
  TRawMover(TPxIOHandler& first, TPxIOHandler& second)
      : FHandlers{&first, &second}, FSockets{TSocketDescriptor(first), TSocketDescriptor(second)} {
    if (FSockets[0].Handle() < 0 || FSockets[1].Handle() < 0) return;
    if (::pipe2(FPipe, O_CLOEXEC) != 0) return;
    // A larger pipe takes more per call; the system's own limit may leave it smaller.
    ::fcntl(FPipe[1], F_SETPIPE_SZ, static_cast<int>(SplicePipeSize));
    const int size = ::fcntl(FPipe[1], F_GETPIPE_SZ);
    FPipeSize = size > 0 ? static_cast<std::size_t>(size) : 0;
    if (FPipeSize > 0) FSignals.emplace();
  }
  ~TRawMover() {
    for (int fd : FPipe)
      if (fd >= 0) ::close(fd);
  }
  TRawMover(const TRawMover&) = delete;
  TRawMover& operator=(const TRawMover&) = delete;

  // Moves what handler `from` (0 or 1) has, at most `most` bytes, to the other handler, waiting
  // until something is there (when readTimeout is above 0 at most that many ms, then
  // EPxReadTimeout; else without limit); 0 when the source has closed.
  std::size_t Move(int from, std::size_t most, int readTimeout = 0) {
    TPxIOHandler& in = *FHandlers[from];
    TPxIOHandler& out = *FHandlers[1 - from];
    if (readTimeout > 0) AwaitInput(from, readTimeout);
    if (FPipeSize > 0) {
      const long n = SpliceIn(from, std::min(most, FPipeSize));
      if (n >= 0) {
        SpliceOut(out, 1 - from, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
      }
      // Sockets that cannot be spliced are found at the first move: they are copied instead.
      if (FSpliced || (n != -EINVAL && n != -ENOSYS)) {
        in.CheckForError(n);
        throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
      }
      FPipeSize = 0;
    }
    FBlock.resize(std::min(most, RelayReadSize));
    const std::size_t n = ReadRaw(in, FBlock);
    WriteRaw(out, FBlock, n);
    return n;
  }

 private:
  // Waits up to ms for input (or a close) on handler `from`; EPxReadTimeout when none came.
  void AwaitInput(int from, int ms) {
    const int socket = FSockets[from].Handle();
    if (socket < 0) {
      if (!FHandlers[from]->Readable(ms))
        throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
      return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd item{socket, POLLIN, 0};
      const int n = ::poll(&item, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (n > 0) return;
      if (n == 0 || left.count() <= 0)
        throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
      if (errno != EINTR) PxRaiseSocketError(errno);
    }
  }
  long SpliceIn(int from, std::size_t size) {
    for (;;) {
      const ssize_t n =
          ::splice(FSockets[from].Handle(), nullptr, FPipe[1], nullptr, size, SPLICE_F_MOVE);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -errno;
    }
  }
  // Sends the size bytes the pipe holds (the pipe is empty again afterwards).
  void SpliceOut(TPxIOHandler& out, int to, std::size_t size) {
    while (size > 0) {
      const ssize_t n =
          ::splice(FPipe[0], nullptr, FSockets[to].Handle(), nullptr, size, SPLICE_F_MOVE);
      if (n > 0) {
        FSpliced = true;
        size -= static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
      if (errno == EINTR) continue;
      out.CheckForError(-errno);
      throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
    }
  }

  TPxIOHandler* FHandlers[2];
  TSocketDescriptor FSockets[2];
  int FPipe[2] = {-1, -1};
  std::size_t FPipeSize = 0;                  ///< 0: copied through FBlock
  bool FSpliced = false;                      ///< splice(2) has moved bytes of these sockets
  std::optional<TPxPipeSignalHold> FSignals;  ///< splice(2) has no MSG_NOSIGNAL
  TPxBytes FBlock;
};

// Moves count bytes (-1: until the source closes) from one handler to the other without an
// intercept: first what the source has buffered, then what comes. A source that closes before
// count bytes raises the closed-connection error; one silent for readTimeout ms (when that is
// above 0) EPxReadTimeout.
void MoveRaw(TPxIOHandler& in, TPxIOHandler& out, std::int64_t count, int readTimeout = 0) {
  TPxBuffer& buffered = in.InputBuffer();
  std::int64_t left = count;
  if (!buffered.IsEmpty()) {
    const std::size_t take =
        count < 0 ? buffered.Size()
                  : static_cast<std::size_t>(std::min<std::int64_t>(count, buffered.Size()));
    out.Write(buffered.Data(), take);
    buffered.Remove(take);
    if (count >= 0) left -= static_cast<std::int64_t>(take);
  }
  if (count >= 0 && left == 0) return;
  TRawMover mover(in, out);
  while (count < 0 || left > 0) {
    const std::size_t n = mover.Move(0,
                                     count < 0 ? SIZE_MAX
                                               : static_cast<std::size_t>(std::min<std::int64_t>(
                                                     left, std::numeric_limits<int>::max())),
                                     readTimeout);
    if (n == 0) {
      if (count < 0) return;
      throw EPxConnClosedGracefully(
          LoadResString(PxResourceStringsCore::RSConnectionClosedGracefully));
    }
    if (count >= 0) left -= static_cast<std::int64_t>(n);
  }
}

// Shuts a socket handler's socket down both ways: a transfer waiting on a descriptor of its own
// for that socket wakes, which closing the handler alone would not do.
void ShutDownSocket(TPxIOHandler* handler) noexcept {
  auto* socket = dynamic_cast<TPxIOHandlerSocket*>(handler);
  if (socket != nullptr && socket->Binding() != nullptr) socket->Binding()->Shutdown();
}

TPxHTTPProxyServerContext& ProxyContext(TPxCommand& command) {
  return dynamic_cast<TPxHTTPProxyServerContext&>(*command.Context());
}

// host:port of a CONNECT target; an IPv6 address stands in brackets ("[::1]:443"). The port is
// 443 when none (or no number) is given; 0 when the number is out of range (however many digits
// it has: a long number is no port, and must not become the default one).
void SplitConnectTarget(const std::string& target, std::string& host, std::uint16_t& port,
                        TPxIPVersion& version) {
  std::string rest;
  version = TPxIPVersion::Id_IPv4;
  if (!target.empty() && target[0] == '[') {
    const std::size_t close = target.find(']');
    host = target.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    version = TPxIPVersion::Id_IPv6;
    if (close != std::string::npos && close + 1 < target.size() && target[close + 1] == ':')
      rest = target.substr(close + 2);
  } else {
    const std::size_t colon = target.find(':');
    host = target.substr(0, colon);
    if (colon != std::string::npos) rest = target.substr(colon + 1);
  }
  port = 443;
  if (IsNumeric(rest)) {
    const int number = rest.size() <= 9 ? PraxoStrToInt(rest, 0) : 0;
    port = number >= 1 && number <= 65535 ? static_cast<std::uint16_t>(number) : 0;
  }
}

}  // namespace

// ---- TPxHTTPProxyServerContext

TPxHTTPProxyServerContext::TPxHTTPProxyServerContext(TPxTCPConnection* connection, TPxYarn* yarn,
                                                     TPxContextList* list)
    : TPxServerContext(connection, yarn, list), FHeaders(TPxHeaderQuotingType::QuoteHTTP) {}

TPxHTTPProxyServerContext::~TPxHTTPProxyServerContext() {
  FreeOutboundClient();
}

TPxTCPClient& TPxHTTPProxyServerContext::NewOutboundClient() {
  // The handler is made here, not by Connect, so that a stopping server finds it under the lock.
  auto client = std::make_unique<TPxTCPClient>();
  client->SetIOHandler(std::unique_ptr<TPxIOHandler>(TPxIOHandlerStack::MakeDefaultIOHandler()));
  std::lock_guard lock(FOutboundLock);
  FOutboundClient = std::move(client);
  return *FOutboundClient;
}

void TPxHTTPProxyServerContext::ConnectOutbound() {
  FOutboundClient->Connect();
  // A stop that came while the connection was being made closed nothing yet: close it now.
  std::lock_guard lock(FOutboundLock);
  if (FAborted) {
    FOutboundClient->IOHandler()->Close();
    throw EAbort(LoadResString(PxResourceStringsCore::RSClosedSocket));
  }
}

void TPxHTTPProxyServerContext::FreeOutboundClient() noexcept {
  std::unique_ptr<TPxTCPClient> client;
  {
    std::lock_guard lock(FOutboundLock);
    client = std::move(FOutboundClient);
  }
  if (!client) return;
  try {
    client->Disconnect(false);
  } catch (...) {
    // The outbound connection is being dropped in any case; how its close went changes nothing.
    PxIgnoreException("TPxHTTPProxyServer.OutboundClient");
  }
}

void TPxHTTPProxyServerContext::AbortOutbound() noexcept {
  std::lock_guard lock(FOutboundLock);
  FAborted = true;
  if (FOutboundClient && FOutboundClient->IOHandler()) {
    ShutDownSocket(FOutboundClient->IOHandler());
    FOutboundClient->IOHandler()->Close();
  }
}

// ---- TPxHTTPProxyServer

TPxHTTPProxyServer::TPxHTTPProxyServer() {
  SetContextClass(PxContextClassOf<TPxHTTPProxyServerContext>());
  SetDefaultPort(8080);
  // No greeting, and no reply of the command server's own form: what a client of the proxy is
  // told is always an HTTP answer, written by the proxy itself.
  Greeting().Clear();
  ReplyUnknownCommand().Clear();
  HelpReply().Clear();
  ExceptionReply().Clear();
}

TPxHTTPProxyServer::~TPxHTTPProxyServer() {
  StopOnDestroy();
}

void TPxHTTPProxyServer::InitializeCommandHandlers() {
  TPxCmdTCPServer::InitializeCommandHandlers();
  auto add = [this](const char* word, void (TPxHTTPProxyServer::*handle)(TPxCommand&)) {
    TPxCommandHandler& handler = CommandHandlers().Add(
        word, [this, handle](TPxCommand& command) { (this->*handle)(command); });
    handler.SetParseParams(true);
    handler.SetDisconnect(true);
  };
  add("GET", &TPxHTTPProxyServer::CommandPassThrough);
  add("POST", &TPxHTTPProxyServer::CommandPassThrough);
  add("HEAD", &TPxHTTPProxyServer::CommandPassThrough);
  add("CONNECT", &TPxHTTPProxyServer::CommandCONNECT);
  Greeting().Clear();
}

std::string TPxHTTPProxyServer::ReadCommandLine(TPxContext* context) {
  TPxTCPConnection* connection = context->Connection();
  auto refuse = [&](int code) {
    connection->IOHandler()->Write(StatusLine(code, ReasonPhrase(code)) + "\r\n\r\n");
    connection->Disconnect(false);
    return std::string();
  };
  std::string line;
  try {
    line = connection->IOHandler()->ReadLn();
  } catch (const EPxReadLnMaxLineLengthExceeded&) {
    return refuse(414);
  }
  // A bare CR or a NUL in the request line: the target would carry it into the request line the
  // server gets, where a CR can start a line of the proxy's client's making (RFC 9112 section 2.2).
  if (line.find_first_of(std::string_view("\r\0", 2)) != std::string::npos) return refuse(400);
  return line;
}

void TPxHTTPProxyServer::DoReplyUnknownCommand(TPxContext* context, const std::string& /*line*/) {
  // A method the proxy does not relay: the client is told, and its header lines (which would
  // otherwise be read as commands) are not waited for.
  context->Connection()->IOHandler()->Write(StatusLine(501, ReasonPhrase(501)) + "\r\n\r\n");
  context->Connection()->Disconnect(false);
}

void TPxHTTPProxyServer::DoTerminateContext(TPxContext* context) {
  // A command may be waiting on the target server rather than on the client.
  if (auto* proxy = dynamic_cast<TPxHTTPProxyServerContext*>(context)) proxy->AbortOutbound();
  ShutDownSocket(context->Connection()->IOHandler());
  TPxCmdTCPServer::DoTerminateContext(context);
}

void TPxHTTPProxyServer::DoHTTPBeforeCommand(TPxHTTPProxyServerContext* context) {
  if (OnHTTPBeforeCommand) OnHTTPBeforeCommand(context);
}

void TPxHTTPProxyServer::DoHTTPResponse(TPxHTTPProxyServerContext* context) {
  if (OnHTTPResponse) OnHTTPResponse(context);
}

void TPxHTTPProxyServer::DoHTTPDocument(TPxHTTPProxyServerContext* context,
                                        std::unique_ptr<TStream>& vStream) {
  if (OnHTTPDocument) OnHTTPDocument(context, vStream);
}

void TPxHTTPProxyServer::CommandPassThrough(TPxCommand& command) {
  RunCommand(command, &TPxHTTPProxyServer::PassThroughSteps);
}

void TPxHTTPProxyServer::CommandCONNECT(TPxCommand& command) {
  RunCommand(command, &TPxHTTPProxyServer::ConnectSteps);
}

void TPxHTTPProxyServer::RunCommand(TPxCommand& command,
                                    void (TPxHTTPProxyServer::*steps)(TPxCommand&)) {
  command.SetPerformReply(false);
  TPxHTTPProxyServerContext& context = ProxyContext(command);
  context.FClientWritten = false;
  context.FOnUpstream = false;
  TPxScopeGuard freeOutbound([&] { context.FreeOutboundClient(); });
  try {
    (this->*steps)(command);
  } catch (const std::exception& error) {
    // Before the client got anything the failure is its answer (a failure of the server's
    // connection too); after that, another line would land inside the relayed answer, so the
    // connection only ends. A silent end is not answered, nor a client that has gone.
    const bool silent = (dynamic_cast<const EPxSilentException*>(&error) != nullptr &&
                         dynamic_cast<const EPxConnClosedGracefully*>(&error) == nullptr) ||
                        dynamic_cast<const EAbort*>(&error) != nullptr;
    // A failure of the server's connection (connecting, sending the request, reading the answer
    // before any of it was relayed) is the proxy's own 502, or 504 when the server was silent
    // for the time-out (RFC 9110 sections 15.6.3 and 15.6.5); any other failure is told by its
    // text.
    if (!context.FClientWritten && !silent && context.Connection()->Connected()) {
      try {
        if (context.FOnUpstream) {
          const bool timedOut = dynamic_cast<const EPxReadTimeout*>(&error) != nullptr ||
                                dynamic_cast<const EPxConnectTimeout*>(&error) != nullptr;
          AnswerClient(&context, timedOut ? 504 : 502);
        } else {
          AnswerClient(&context, 0);
          context.Connection()->IOHandler()->Write(StatusLine(500, error.what()) + "\r\n\r\n");
        }
      } catch (...) {
        // The client has gone as well; the error below is the one that is reported.
        PxIgnoreException("TPxHTTPProxyServer.ErrorAnswer");
      }
    }
    throw;
  }
}

void TPxHTTPProxyServer::OnUpstream(TPxHTTPProxyServerContext& context,
                                    const std::function<void()>& step) {
  context.FOnUpstream = true;
  step();
  context.FOnUpstream = false;
}

bool TPxHTTPProxyServer::ReadRequestHead(TPxHTTPProxyServerContext& context) {
  int linesLeft = FMaximumHeaderLineCount - 1;  // the request line counts
  std::size_t bytesLeft = FMaximumHeaderBlockSize;
  context.FHeaders.Clear();
  switch (ReadHeaderBlock(*context.Connection()->IOHandler(), context.FHeaders, linesLeft,
                          bytesLeft, false)) {
    case THeadRead::Read:
      return true;
    case THeadRead::TooLarge:
      AnswerClient(&context, 431);
      return false;
    case THeadRead::Malformed:
      break;
  }
  AnswerClient(&context, 400);
  return false;
}

void TPxHTTPProxyServer::AnswerClient(TPxHTTPProxyServerContext* context, int code) {
  context->FClientWritten = true;
  if (code != 0)
    context->Connection()->IOHandler()->Write(StatusLine(code, ReasonPhrase(code)) + "\r\n\r\n");
}

void TPxHTTPProxyServer::PassThroughSteps(TPxCommand& command) {
  TPxHTTPProxyServerContext& context = ProxyContext(command);
  TPxTCPConnection& client = *context.Connection();
  context.FCommand = command.CommandHandler()->Command();
  context.FTarget = command.Params().Count() > 0 ? command.Params()[0] : std::string();
  context.FDocument.clear();
  TPxTCPClient& outbound = context.NewOutboundClient();
  outbound.SetReadTimeout(FUpstreamReadTimeout);

  TPxURI uri(context.FTarget);
  if (uri.Host().empty()) {
    // An origin-form target ("GET / HTTP/1.1") names no server to forward to.
    AnswerClient(&context, 400);
    return;
  }
  std::uint16_t port = 80;
  if (!uri.Port().empty()) {
    // A port text that is no number means 80; a number that is no port is refused rather than
    // cut down to some other port.
    const std::int64_t number = IsNumeric(uri.Port()) && uri.Port().size() <= 9
                                    ? PraxoStrToInt64(uri.Port(), 0)
                                    : (IsNumeric(uri.Port()) ? 0 : 80);
    if (number < 1 || number > 65535) {
      AnswerClient(&context, 400);
      return;
    }
    port = static_cast<std::uint16_t>(number);
  } else if (TextIsSame(uri.Protocol(), "http")) {
    port = 80;
  } else if (TextIsSame(uri.Protocol(), "https")) {
    port = 443;
  } else {
    throw EPxException(LoadResString(PxResourceStringsProtocols::RSHTTPUnknownProtocol));
  }
  context.FDocument = uri.GetPathAndParams();
  if (context.FDocument.empty()) context.FDocument = "/";

  if (!ReadRequestHead(context)) return;
  SetTargetHost(context.FHeaders, uri, port);

  context.FTransferMode = FDefaultTransferMode;
  context.FTransferSource = TPxHTTPProxyTransferSource::tsClient;
  DoHTTPBeforeCommand(&context);
  // A request that will be refused opens no connection to the server.
  if (const int refusal = RequestFramingRefusal(context.FHeaders)) {
    AnswerClient(&context, refusal);
    return;
  }
  outbound.SetHost(uri.Host());
  outbound.SetPort(port);
  outbound.SetIPVersion(uri.IPVersion());
  OnUpstream(context, [&] { context.ConnectOutbound(); });

  if (!TransferData(&context, &client, &outbound)) return;

  // The answer; interim 1xx answers (other than 101) are read past, since the request went out
  // as HTTP/1.0 and the final answer follows them. They share one budget of lines and bytes.
  TPxIOHandler& server = *outbound.IOHandler();
  int linesLeft = FMaximumHeaderLineCount;
  std::size_t bytesLeft = FMaximumHeaderBlockSize;
  for (;;) {
    context.FHeaders.Clear();
    THeadRead read = THeadRead::Read;
    OnUpstream(context, [&] {
      read = ReadHeaderBlock(server, context.FHeaders, linesLeft, bytesLeft, true);
    });
    // The status line is the block's first line; an answer without one is no answer.
    if (read != THeadRead::Read || context.FHeaders.Count() == 0) {
      AnswerClient(&context, 502);
      return;
    }
    const int code = StatusCode(context.FHeaders);
    if (code < 100 || code > 199 || code == 101) break;
  }
  // A length beside a transfer coding is not the body's length (RFC 9112 section 6.1): it goes,
  // so that no reader behind the proxy takes it for one.
  if (!TransferCodings(context.FHeaders).empty()) RemoveHeader(context.FHeaders, "Content-Length");
  context.FTransferMode = FDefaultTransferMode;
  context.FTransferSource = TPxHTTPProxyTransferSource::tsServer;
  DoHTTPResponse(&context);
  TransferData(&context, &outbound, &client);
}

bool TPxHTTPProxyServer::TransferData(TPxHTTPProxyServerContext* context, TPxTCPConnection* source,
                                      TPxTCPConnection* destination) {
  const bool fromClient = context->FTransferSource == TPxHTTPProxyTransferSource::tsClient;
  TPxHeaderList& headers = context->FHeaders;
  std::int64_t length = StatedLength(headers);
  const std::vector<std::string> codings = TransferCodings(headers);
  bool hasBody = true;
  if (fromClient) {
    if (const int refusal = RequestFramingRefusal(headers)) {
      AnswerClient(context, refusal);
      return false;
    }
    hasBody = length > 0;
  } else {
    if (length == -2 && codings.empty()) {
      AnswerClient(context, 502);
      return false;
    }
    // A coded answer runs until the server closes.
    if (!codings.empty()) length = -1;
    const int code = StatusCode(headers);
    hasBody = !TextIsSame(context->FCommand, "HEAD") && !(code >= 100 && code <= 199) &&
              code != 204 && code != 304;
  }

  TPxIOHandler& in = *source->IOHandler();
  TPxIOHandler& out = *destination->IOHandler();
  // What goes to the server (the request) and what is read from it before anything went to the
  // client (a whole document) are steps on the server's connection: their failures are answered
  // as the gateway's. What is read from the client, and what the application does, are not.
  auto toServer = [&](const std::function<void()>& step) {
    if (fromClient)
      OnUpstream(*context, step);
    else
      step();
  };
  auto writeHead = [&] {
    if (fromClient) {
      RemoveHeader(headers, "Proxy-Authorization");
      RemoveHeader(headers, "Proxy-Connection");
    } else {
      context->FClientWritten = true;
    }
    RemoveHeader(headers, "Connection");
    headers.SetValue("Connection", "close");
    toServer([&] {
      if (fromClient) out.Write(context->FCommand + " " + context->FDocument + " HTTP/1.0\r\n");
      WriteHeaderBlock(out, headers);
    });
  };

  if (!hasBody) {
    writeHead();
    return true;
  }
  if (context->FTransferMode == TPxHTTPProxyTransferMode::tmFullDocument) {
    const std::int64_t limit = FMaximumDocumentSize;
    if (length > limit) {
      AnswerClient(context, fromClient ? 413 : 502);
      return false;
    }
    auto received = std::make_unique<TBoundedMemoryStream>(limit);
    auto read = [&] {
      if (length >= 0)
        in.ReadStream(*received, length);
      else
        in.ReadStream(*received, 0, true);
    };
    try {
      // Nothing of the answer has gone to the client yet: a failure is still the proxy's answer.
      if (fromClient)
        read();
      else
        OnUpstream(*context, read);
    } catch (const TBoundedMemoryStream::TFull&) {
      AnswerClient(context, fromClient ? 413 : 502);
      return false;
    }
    received->Unbound();
    std::unique_ptr<TStream> document = std::move(received);
    document->SetPosition(0);
    DoHTTPDocument(context, document);
    const std::int64_t size = document ? document->Size() : 0;
    // A replaced body of another size must not go out under the old length: every line of it
    // goes (a repeated one too), and the new length stands where the first one stood.
    if (length >= 0 && size != length) {
      const int first = headers.IndexOfName("Content-Length");
      RemoveHeader(headers, "Content-Length");
      headers.Insert(first, "Content-Length: " + std::to_string(size));
    }
    writeHead();
    if (document && size > 0) toServer([&] { out.Write(*document, 0); });
    return true;
  }
  writeHead();
  toServer([&] {
    if (MovesRaw(in, out)) {
      // The server's bytes are awaited within the time-out (the handler's own reads below are
      // bound by it as well); the client's as long as they take.
      MoveRaw(in, out, length, fromClient ? -1 : FUpstreamReadTimeout.load());
      return;
    }
    TPxTCPStream stream(*destination, 0);
    if (length >= 0)
      in.ReadStream(stream, length);
    else
      in.ReadStream(stream, 0, true);
  });
  return true;
}

void TPxHTTPProxyServer::ConnectSteps(TPxCommand& command) {
  TPxHTTPProxyServerContext& context = ProxyContext(command);
  TPxTCPConnection& client = *context.Connection();
  context.FCommand = "CONNECT";
  context.FTarget = command.Params().Count() > 0 ? command.Params()[0] : std::string();
  context.FDocument.clear();
  TPxTCPClient& outbound = context.NewOutboundClient();

  std::string host;
  std::uint16_t port = 443;
  TPxIPVersion version = TPxIPVersion::Id_IPv4;
  SplitConnectTarget(context.FTarget, host, port, version);

  if (!ReadRequestHead(context)) return;
  if (host.empty() || port == 0) {
    AnswerClient(&context, 400);
    return;
  }
  context.FTransferMode = FDefaultTransferMode;
  context.FTransferSource = TPxHTTPProxyTransferSource::tsClient;
  DoHTTPBeforeCommand(&context);
  outbound.SetHost(host);
  outbound.SetPort(port);
  outbound.SetIPVersion(version);
  OnUpstream(context, [&] { context.ConnectOutbound(); });

  AnswerClient(&context, 0);
  client.IOHandler()->Write(
      "HTTP/1.0 200 Connection established\r\nProxy-agent: Praxo-Proxy/1.1\r\n\r\n");
  Relay(client, outbound);
}

void TPxHTTPProxyServer::Relay(TPxTCPConnection& client, TPxTCPConnection& server) {
  struct TSide {
    TPxIOHandler* In;
    TPxIOHandlerSocket* Socket;
    bool Open = true;  // the side still sends
  };
  TSide sides[2] = {{client.IOHandler(), client.Socket()}, {server.IOHandler(), server.Socket()}};
  if (sides[0].Socket == nullptr || sides[1].Socket == nullptr)
    throw EPxTCPConnectionError("The tunnel needs socket connections");
  // Plain sockets are moved straight from socket to socket (their readiness is the socket's);
  // other handlers through their own buffered reads.
  const bool raw = typeid(*sides[0].In) == typeid(TPxIOHandlerStack) &&
                   typeid(*sides[1].In) == typeid(TPxIOHandlerStack) &&
                   MovesRaw(*sides[0].In, *sides[1].In);
  std::optional<TRawMover> mover;
  if (raw) mover.emplace(*sides[0].In, *sides[1].In);
  TPxSocketList list;
  for (TSide& side : sides) {
    if (!raw) side.In->SetRecvBufferSize(RelayReadSize);
    list.Add(side.Socket->Binding());
  }

  // A side that has closed is half-closed towards the other, which may still answer: a close
  // in one direction ends only that direction.
  auto closed = [&](TSide& side, TSide& other) {
    side.Open = false;
    list.Remove(side.Socket->Binding());
    if (other.Open) ::shutdown(other.Socket->Binding()->Handle(), SHUT_WR);
  };
  // Everything buffered on one side goes to the other (bytes that came with the request first).
  auto pass = [&](int from) {
    TSide& side = sides[from];
    TSide& other = sides[1 - from];
    TPxBuffer& buffer = side.In->InputBuffer();
    if (!buffer.IsEmpty()) {
      other.In->Write(buffer.Data(), buffer.Size());
      buffer.Clear();
    }
    if (side.Open && side.In->ClosedGracefully()) closed(side, other);
  };
  pass(0);
  pass(1);
  while ((sides[0].Open || sides[1].Open) && !Terminating()) {
    for (TPxSocketHandle* ready : list.SelectReadList(RelaySliceMs)) {
      for (int i = 0; i < 2; ++i) {
        TSide& side = sides[i];
        if (side.Socket->Binding() != ready) continue;
        if (!raw) {
          side.In->CheckForDataOnSource(0);
          pass(i);
        } else if (mover->Move(i, SIZE_MAX) == 0) {
          closed(side, sides[1 - i]);
        }
      }
    }
  }
}

}  // namespace Praxo
