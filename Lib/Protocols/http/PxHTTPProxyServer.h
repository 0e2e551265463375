// The forwarding HTTP proxy: one request per client connection. GET, POST and HEAD with an
// absolute URL are sent on to the target server as HTTP/1.0 and its answer is relayed back;
// CONNECT opens a tunnel to host:port and relays bytes both ways until both sides have closed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Protocols/support/PxHeaderList.h"
#include "core/PxCmdTCPServer.h"
#include "core/PxContext.h"
#include "core/PxTCPClient.h"

namespace Praxo {

class TStream;

/// How a body crosses the proxy: read whole into memory (and offered to OnHTTPDocument), or
/// copied straight through.
enum class TPxHTTPProxyTransferMode : std::uint8_t { tmFullDocument, tmStreaming };
/// Which way the current transfer goes: the request to the server, or the answer to the client.
enum class TPxHTTPProxyTransferSource : std::uint8_t { tsClient, tsServer };

class TPxHTTPProxyServer;

/// What the proxy keeps about the request of one client connection.
class TPxHTTPProxyServerContext : public TPxServerContext {
 public:
  TPxHTTPProxyServerContext(TPxTCPConnection* connection, TPxYarn* yarn,
                            TPxContextList* list = nullptr);
  ~TPxHTTPProxyServerContext() override;

  /// The header lines of the request, then (once it has come) of the answer, whose first line
  /// is the server's status line.
  TPxHeaderList& Headers() { return FHeaders; }
  /// "GET", "POST", "HEAD" or "CONNECT".
  const std::string& Command() const { return FCommand; }
  /// Path and parameters of the target URL (empty for CONNECT).
  const std::string& Document() const { return FDocument; }
  /// The connection to the target server while the command runs (nullptr otherwise).
  TPxTCPClient* OutboundClient() const { return FOutboundClient.get(); }
  /// The request target as the client sent it.
  const std::string& Target() const { return FTarget; }
  TPxHTTPProxyTransferMode TransferMode() const { return FTransferMode; }
  void SetTransferMode(TPxHTTPProxyTransferMode value) { FTransferMode = value; }
  TPxHTTPProxyTransferSource TransferSource() const { return FTransferSource; }

 private:
  friend class TPxHTTPProxyServer;
  /// Makes the outbound client (under the lock that a stopping server takes to close it).
  TPxTCPClient& NewOutboundClient();
  /// Connects the outbound client (the connection is closed again when the server stopped
  /// meanwhile).
  void ConnectOutbound();
  /// Disconnects and frees the outbound client.
  void FreeOutboundClient() noexcept;
  /// Closes the outbound connection from another thread, waking a read blocked on it.
  void AbortOutbound() noexcept;

  TPxHeaderList FHeaders;
  std::string FCommand;
  std::string FDocument;
  std::string FTarget;
  TPxHTTPProxyTransferMode FTransferMode = TPxHTTPProxyTransferMode::tmFullDocument;
  TPxHTTPProxyTransferSource FTransferSource = TPxHTTPProxyTransferSource::tsClient;
  std::mutex FOutboundLock;
  std::unique_ptr<TPxTCPClient> FOutboundClient;
  bool FAborted = false;  ///< the server is stopping (under FOutboundLock)
  /// Something has been written to the client: an error can no longer be answered, only end
  /// the connection.
  bool FClientWritten = false;
  /// A step on the target server's connection is running (its failure is the gateway's).
  bool FOnUpstream = false;
};

using TOnHTTPContextEvent = std::function<void(TPxHTTPProxyServerContext* context)>;
/// The body read in full-document mode, at position 0; the handler may replace the stream.
using TOnHTTPDocument =
    std::function<void(TPxHTTPProxyServerContext* context, std::unique_ptr<TStream>& vStream)>;

/// The proxy server. Each command handler closes the client connection when it is done.
///
/// Relayed requests lose the hop-by-hop Proxy-Authorization and Proxy-Connection headers, carry
/// "Connection: close" and one Host line naming the target's host and port (in place of the
/// client's). Relayed answers carry "Connection: close" (and, when OnHTTPDocument replaced a body
/// of known length, that body's Content-Length); a Content-Length beside a Transfer-Encoding, and
/// blanks between a name and its colon, are removed. A request body must have a Content-Length:
/// a chunked one is answered 411, Transfer-Encoding with Content-Length 400. No body is awaited
/// for the answer to HEAD or for 1xx, 204 and 304. Header blocks from either side are bounded and
/// checked as the HTTP server does: too large from the client is answered 431, a line the server
/// refuses (or a CR or NUL in the request line) 400; from the target server too large or a CR or
/// NUL in a line is answered 502. A target that cannot be reached, or closes or fails before its
/// answer's head (before the whole answer, in full-document mode), is answered 502, one silent
/// for UpstreamReadTimeout 504; the connection then closes.
class TPxHTTPProxyServer : public TPxCmdTCPServer {
 public:
  TPxHTTPProxyServer();
  ~TPxHTTPProxyServer() override;

  TPxHTTPProxyTransferMode DefaultTransferMode() const { return FDefaultTransferMode; }
  void SetDefaultTransferMode(TPxHTTPProxyTransferMode value) { FDefaultTransferMode = value; }
  /// The most header lines of a request (its request line not counted, as the HTTP server counts
  /// them) or of an answer (its status lines counted, interim answers' included).
  int MaximumHeaderLineCount() const noexcept { return FMaximumHeaderLineCount; }
  void SetMaximumHeaderLineCount(int value) noexcept { FMaximumHeaderLineCount = value; }
  /// The most bytes of a request's header lines or of an answer's head (line ends counted).
  std::size_t MaximumHeaderBlockSize() const noexcept { return FMaximumHeaderBlockSize; }
  void SetMaximumHeaderBlockSize(std::size_t value) noexcept { FMaximumHeaderBlockSize = value; }
  /// The largest body full-document mode reads into memory: a longer request is answered 413, a
  /// longer answer 502.
  std::int64_t MaximumDocumentSize() const noexcept { return FMaximumDocumentSize; }
  void SetMaximumDocumentSize(std::int64_t value) noexcept { FMaximumDocumentSize = value; }

  /// How long (ms) the proxy waits for the target server's next bytes of an answer; 0: no limit.
  /// A server silent for that long before its answer's head is answered 504; during a relayed
  /// body the connection ends.
  int UpstreamReadTimeout() const noexcept { return FUpstreamReadTimeout; }
  void SetUpstreamReadTimeout(int value) noexcept { FUpstreamReadTimeout = value; }

  /// Before the request goes out (the client's headers in Headers).
  TOnHTTPContextEvent OnHTTPBeforeCommand;
  /// Before the answer goes back (the server's status line and headers in Headers).
  TOnHTTPContextEvent OnHTTPResponse;
  /// Full-document mode: the body read whole, which the handler may replace.
  TOnHTTPDocument OnHTTPDocument;

 protected:
  void InitializeCommandHandlers() override;
  std::string ReadCommandLine(TPxContext* context) override;
  void DoReplyUnknownCommand(TPxContext* context, const std::string& line) override;
  void DoTerminateContext(TPxContext* context) override;

  virtual void DoHTTPBeforeCommand(TPxHTTPProxyServerContext* context);
  virtual void DoHTTPResponse(TPxHTTPProxyServerContext* context);
  virtual void DoHTTPDocument(TPxHTTPProxyServerContext* context,
                              std::unique_ptr<TStream>& vStream);

  /// GET, POST and HEAD: the request to the target server and its answer back.
  virtual void CommandPassThrough(TPxCommand& command);
  /// CONNECT: a tunnel to host:port.
  virtual void CommandCONNECT(TPxCommand& command);
  /// Moves the header block in Headers and the body from source to destination as
  /// TransferSource says; false when the transfer was refused with an error answer to the
  /// client (nothing more is to be moved then).
  virtual bool TransferData(TPxHTTPProxyServerContext* context, TPxTCPConnection* source,
                            TPxTCPConnection* destination);

 private:
  /// Reads the client's header lines into the context's Headers; false when they were refused
  /// with an error answer (431 past the bounds, 400 for a line the HTTP server refuses too).
  bool ReadRequestHead(TPxHTTPProxyServerContext& context);
  /// Runs a step on the connection to the target server: a failure in it, before anything went
  /// to the client, is answered 502 (504 for a time-out).
  void OnUpstream(TPxHTTPProxyServerContext& context, const std::function<void()>& step);
  /// Writes an error answer (status line and empty line) to the client.
  void AnswerClient(TPxHTTPProxyServerContext* context, int code);
  /// Runs a command's steps: an exception before anything reached the client is answered as
  /// HTTP; after that it only ends the connection.
  void RunCommand(TPxCommand& command, void (TPxHTTPProxyServer::*steps)(TPxCommand&));
  void PassThroughSteps(TPxCommand& command);
  void ConnectSteps(TPxCommand& command);

  // Settings the connection threads read while the application may change them.
  std::atomic<TPxHTTPProxyTransferMode> FDefaultTransferMode{
      TPxHTTPProxyTransferMode::tmFullDocument};
  std::atomic<int> FMaximumHeaderLineCount{1024};
  std::atomic<std::size_t> FMaximumHeaderBlockSize{64 * 1024};
  std::atomic<std::int64_t> FMaximumDocumentSize{std::int64_t(64) << 20};
  std::atomic<int> FUpstreamReadTimeout{60000};
};

}  // namespace Praxo
