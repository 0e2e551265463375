#include "Protocols/http/PxHTTPProxyServer.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "Protocols/http/PxHTTPFraming.h"
#include "Protocols/support/PxResourceStringsProtocols.h"
#include "Protocols/support/PxURI.h"
#include "core/PxExceptionCore.h"
#include "core/PxHeaderBlock.h"
#include "core/PxIOHandler.h"
#include "core/PxIOHandlerStack.h"
#include "core/PxRelay.h"
#include "core/PxResourceStringsCore.h"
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

// The error answer a request's body framing gets, 0 when it is sound. A request body is framed
// by its length only: the relayed request is HTTP/1.0 (a chunked body is answered 411, other
// codings 501); a faulty framing is refused as the HTTP server refuses it.
int RequestFramingRefusal(const TPxHTTPFraming& framing) {
  switch (framing.Framing) {
    case TPxHTTPBodyFraming::bfRefused:
      return framing.Refusal;
    case TPxHTTPBodyFraming::bfChunked:
      return framing.Codings.size() == 1 ? 411 : 501;
    default:
      return 0;
  }
}

void RemoveHeader(TPxHeaderList& headers, std::string_view name) {
  for (int i = headers.IndexOfName(name); i >= 0; i = headers.IndexOfName(name))
    headers.SetValue(name, "");
}

// Makes a header line of the server's answer fit to relay: the blanks between a name and its
// colon go (RFC 9112 section 5.1: a proxy removes them). False for a NUL or a bare CR, which make
// the answer one the proxy cannot relay (RFC 9110 section 5.5). The status line (the block's
// first line) holds no field name.
bool MendAnswerLine(std::string& line, bool statusLine) {
  if (PxHTTPFraming::HasBareCROrNUL(line)) return false;
  if (statusLine || line.empty() || line[0] == ' ' || line[0] == '\t') return true;
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return true;
  std::size_t end = colon;
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  if (end > 0) line.erase(end, colon - end);
  return true;
}

// The bounds of one header block (an answer's interim blocks and its final one count together).
TPxHeaderBlockLimits HeadLimits(int lines, std::size_t bytes) {
  TPxHeaderBlockLimits limits;
  limits.MaxLines = lines;
  limits.MaxBytes = bytes;
  return limits;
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
    PxShutdownSocket(FOutboundClient->IOHandler());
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
  PxShutdownSocket(context->Connection()->IOHandler());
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
  // Bounded and checked as the HTTP server reads a request's header lines.
  TPxHeaderBlockReader reader(HeadLimits(FMaximumHeaderLineCount, FMaximumHeaderBlockSize));
  context.FHeaders.Clear();
  switch (reader.Read(*context.Connection()->IOHandler(), context.FHeaders, [](std::string& line) {
    return !PxHTTPFraming::IsRefusedHeaderLine(line);
  })) {
    case TPxHeaderBlockResult::hbRead:
      return true;
    case TPxHeaderBlockResult::hbTooLarge:
      AnswerClient(&context, reader.Limits().Refusal);
      return false;
    case TPxHeaderBlockResult::hbRefusedLine:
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
  if (const int refusal =
          RequestFramingRefusal(PxHTTPFraming::MessageFraming(context.FHeaders, true))) {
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
  // The server's lines are mended as MendAnswerLine says; one it cannot mend is a 502.
  TPxIOHandler& server = *outbound.IOHandler();
  TPxHeaderBlockReader reader(HeadLimits(FMaximumHeaderLineCount, FMaximumHeaderBlockSize));
  auto mend = [&](std::string& line) {
    return MendAnswerLine(line, context.FHeaders.Count() == 0);
  };
  int code = 0;
  for (;;) {
    context.FHeaders.Clear();
    TPxHeaderBlockResult read = TPxHeaderBlockResult::hbRead;
    OnUpstream(context, [&] { read = reader.Read(server, context.FHeaders, mend); });
    // The status line is the block's first line; an answer without one is no answer.
    if (read != TPxHeaderBlockResult::hbRead || context.FHeaders.Count() == 0) {
      AnswerClient(&context, 502);
      return;
    }
    code = StatusCode(context.FHeaders);
    if (code < 100 || code > 199 || code == 101) break;
  }
  // A length beside a transfer coding is not the body's length (RFC 9112 section 6.1): it goes,
  // so that no reader behind the proxy takes it for one.
  if (PxHTTPFraming::MessageFraming(context.FHeaders, false, context.FCommand, code).LengthSetAside)
    RemoveHeader(context.FHeaders, "Content-Length");
  context.FTransferMode = FDefaultTransferMode;
  context.FTransferSource = TPxHTTPProxyTransferSource::tsServer;
  DoHTTPResponse(&context);
  TransferData(&context, &outbound, &client);
}

bool TPxHTTPProxyServer::TransferData(TPxHTTPProxyServerContext* context, TPxTCPConnection* source,
                                      TPxTCPConnection* destination) {
  const bool fromClient = context->FTransferSource == TPxHTTPProxyTransferSource::tsClient;
  TPxHeaderList& headers = context->FHeaders;
  const TPxHTTPFraming framing =
      fromClient
          ? PxHTTPFraming::MessageFraming(headers, true)
          : PxHTTPFraming::MessageFraming(headers, false, context->FCommand, StatusCode(headers));
  // The body's length; -1: until the source closes (a coded answer as well: the server closes
  // after it, since the request asked it to).
  const std::int64_t length = framing.Framing == TPxHTTPBodyFraming::bfLength ? framing.Length : -1;
  bool hasBody = true;
  if (fromClient) {
    if (const int refusal = RequestFramingRefusal(framing)) {
      AnswerClient(context, refusal);
      return false;
    }
    hasBody = length > 0;
  } else {
    if (framing.Framing == TPxHTTPBodyFraming::bfRefused) {
      AnswerClient(context, framing.Refusal);
      return false;
    }
    hasBody = framing.Framing != TPxHTTPBodyFraming::bfNone;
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
    if (PxMovesRaw(in, out)) {
      // The server's bytes are awaited within the time-out (the handler's own reads below are
      // bound by it as well); the client's as long as they take.
      PxMoveRaw(in, out, length, fromClient ? -1 : FUpstreamReadTimeout.load());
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
  PxRelay(client, outbound, [this] { return Terminating(); });
}

}  // namespace Praxo
