/*
 * Relays an FTP control connection line by line and places the proxy between both ends of each
 * data connection. CheckForData feeds client lines to ProcessFtpCommand, which answers PORT and
 * PASV here and forwards ordinary commands. PORT or PASV prepares a TPxMappedFtpDataThread, first
 * its client side and then, through ProcessOutboundDc, its server side. The next data command
 * hands that thread to the server's FDataThreads group, so each transfer needs a fresh PORT or
 * PASV. Shutdown ends the transfers still running.
 */
#include "Protocols/services/PxMappedFTP.h"

#include <arpa/inet.h>

#include <cstring>
#include <string_view>

#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxIOHandlerStack.h"
#include "core/PxRelay.h"
#include "core/PxResourceStringsCore.h"
#include "core/PxSocketHandle.h"
#include "core/PxTCPClient.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace PxMappedFTP {

namespace {

// Milliseconds a data connection may take to be made (connected or accepted).
constexpr int DataTimeout = 60000;

// Three digits at most keep the sum at 999 or less, so it cannot overflow before the check against
// 255. A sign, an inner blank or an empty piece gives false.
bool ReadNumber(std::string_view text, int& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty() || text.size() > 3) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

}  // namespace

bool ParsePortParams(std::string_view params, std::string& host, std::uint16_t& port) {
  int numbers[6];
  std::size_t start = 0;
  for (int i = 0; i < 6; ++i) {
    const std::size_t comma = params.find(',', start);
    // A comma must follow each of the first five numbers and none may follow the sixth: "1,2,3"
    // fails at i = 2, a seventh number at i = 5.
    if ((comma == std::string_view::npos) != (i == 5)) return false;
    const std::string_view piece =
        params.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!ReadNumber(piece, numbers[i])) return false;
    start = comma + 1;
  }
  // host and port are written only now, so a rejected parameter leaves the caller's values alone.
  // Rebuilding the address from the numbers drops blanks and leading zeros.
  host = std::to_string(numbers[0]) + '.' + std::to_string(numbers[1]) + '.' +
         std::to_string(numbers[2]) + '.' + std::to_string(numbers[3]);
  // High byte first: 19 and 137 give 19 * 256 + 137 = 5001. The largest pair, 255 and 255, gives
  // 65535 and still fits.
  port = static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
  return true;
}

bool ParsePasvReply(std::string_view line, std::string& host, std::uint16_t& port) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  const std::size_t open = line.find('(');
  const std::size_t close = open == std::string_view::npos ? open : line.find(')', open);
  if (close != std::string_view::npos) {
    line = line.substr(open + 1, close - open - 1);
  } else {
    // Everything up to the last blank is cut off, so in this form the numbers must stand without
    // blanks between them.
    const std::size_t blank = line.rfind(' ');
    if (blank != std::string_view::npos) line = line.substr(blank + 1);
  }
  return ParsePortParams(line, host, port);
}

std::string CommaAddress(const std::string& host, std::uint16_t port) {
  std::uint8_t a[4];
  if (::inet_pton(AF_INET, host.c_str(), a) != 1) return {};
  // The inverse of ParsePortParams: port 5001 is written as 19,137, its high and low bytes.
  return std::to_string(a[0]) + ',' + std::to_string(a[1]) + ',' + std::to_string(a[2]) + ',' +
         std::to_string(a[3]) + ',' + std::to_string(port >> 8) + ',' +
         std::to_string(port & 0xFF);
}

}  // namespace PxMappedFTP

using namespace PxMappedFTP;

namespace {


bool IsOneOf(const std::string& word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (word == w) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPxMappedFtpDataThread

TPxMappedFtpDataThread::TPxMappedFtpDataThread(TPxMappedFtpContext* context)
    : TPxThread(false, "mapped FTP data"), FContext(context) {}

// Called in this destructor because the two connections Run works on are members of this class and
// are destroyed right after this body.
TPxMappedFtpDataThread::~TPxMappedFtpDataThread() {
  StopOnDestroy();
}

std::unique_ptr<TPxTCPConnection> TPxMappedFtpDataThread::MakeSide(bool listen,
                                                                   const std::string& host,
                                                                   std::uint16_t port,
                                                                   const std::string& peer,
                                                                   TPxIPVersion version) {
  // A listener is bound here, ahead of the transfer, because its port must be known for the 227
  // reply or the PORT command. Accepting waits until Open, as does a client's connect.
  if (listen) {
    auto server = std::make_unique<TPxSimpleServer>();
    server->SetIOHandler(std::make_unique<TPxIOHandlerStack>());
    server->SetIPVersion(version);
    server->SetBoundIP(host);
    server->SetAllowedPeerIP(peer);
    server->SetListenTimeout(DataTimeout);
    server->BeginListen();
    return server;
  }
  auto client = std::make_unique<TPxTCPClient>();
  client->SetIOHandler(std::make_unique<TPxIOHandlerStack>());
  client->SetHost(host);
  client->SetPort(port);
  client->SetIPVersion(version);
  client->SetConnectTimeout(DataTimeout);
  return client;
}

void TPxMappedFtpDataThread::MakeClientSide(bool listen, const std::string& host,
                                            std::uint16_t port, const std::string& peer,
                                            TPxIPVersion version) {
  FConnection = MakeSide(listen, host, port, peer, version);
}

void TPxMappedFtpDataThread::MakeServerSide(bool listen, const std::string& host,
                                            std::uint16_t port, const std::string& peer,
                                            TPxIPVersion version) {
  FOutboundClient = MakeSide(listen, host, port, peer, version);
}

// Blocks the transfer's thread until the side is connected. A listener reports a timeout by
// returning false, which becomes an exception here so that Run handles both kinds alike.
void TPxMappedFtpDataThread::Open(TPxTCPConnection& side) {
  if (auto* listener = dynamic_cast<TPxSimpleServer*>(&side)) {
    if (!listener->Listen())
      throw EPxAcceptTimeout(LoadResString(PxResourceStringsCore::RSAcceptTimeout));
  } else {
    static_cast<TPxTCPClient&>(side).Connect();
  }
}

// Abort ends a listener's wait for its peer; shutting the socket down ends a connect or relay in
// progress.
void TPxMappedFtpDataThread::Stop(TPxTCPConnection& side) noexcept {
  if (auto* listener = dynamic_cast<TPxSimpleServer*>(&side)) listener->Abort();
  PxShutdownSocket(side.IOHandler());
}

// The flag is set before the sockets are stopped, so that Run, woken from a blocked call, sees
// Terminated() and does not open the next side.
void TPxMappedFtpDataThread::Terminate() {
  TPxThread::Terminate();
  if (FConnection) Stop(*FConnection);
  if (FOutboundClient) Stop(*FOutboundClient);
}

// Needs both sides set, which holds because a thread whose server side failed is discarded.
// FContext is not used, as the context may be gone.
void TPxMappedFtpDataThread::Run() {
  try {
    // A server that listens (after the proxy's PASV) is connected to first; a server that
    // connects (after the proxy's PORT) does so once the client side is up.
    const bool serverFirst = dynamic_cast<TPxTCPClient*>(FOutboundClient.get()) != nullptr;
    TPxTCPConnection& first = serverFirst ? *FOutboundClient : *FConnection;
    TPxTCPConnection& second = serverFirst ? *FConnection : *FOutboundClient;
    if (!Terminated()) Open(first);
    if (!Terminated()) Open(second);
    if (!Terminated()) PxRelay(*FConnection, *FOutboundClient, [this] { return Terminated(); });
  } catch (const std::exception&) {
    // A transfer that fails closes both data connections; the control connection carries the
    // server's own verdict on it.
    PxIgnoreException("TPxMappedFtpDataThread.Run");
  }
  FConnection->Disconnect(false);
  FOutboundClient->Disconnect(false);
}

// ---------------------------------------------------------------------------------------------
// TPxMappedFtpContext

TPxMappedFtpContext::TPxMappedFtpContext(TPxTCPConnection* connection, TPxYarn* yarn,
                                         TPxContextList* list)
    : TPxMappedPortContext(connection, yarn, list) {}

TPxMappedFtpContext::~TPxMappedFtpContext() = default;

TPxMappedFTP& TPxMappedFtpContext::FtpServer() const {
  return static_cast<TPxMappedFTP&>(*Server());
}

std::string TPxMappedFtpContext::FtpCmdLine() const {
  return FFtpParams.empty() ? FFtpCommand : FFtpCommand + ' ' + FFtpParams;
}

void TPxMappedFtpContext::Answer(const std::string& line) {
  WriteToClient(ToBytes(line + "\r\n", PraxoTextEncoding_8Bit()));
}

void TPxMappedFtpContext::CheckForData(bool wait) {
  TPxIOHandler& client = *Connection()->IOHandler();
  TPxIOHandler& server = *OutboundClient()->IOHandler();
  auto passServer = [&] {
    TPxBuffer& buffer = server.InputBuffer();
    if (buffer.IsEmpty()) return;
    NetData().assign(buffer.Data(), buffer.Data() + buffer.Size());
    buffer.Clear();
    HandleOutboundClientData();
  };
  // Bytes already in the input buffers do not make a socket readable, so they are passed on before
  // the first select.
  HandleLocalClientData();
  passServer();
  if (!wait) return;
  TPxSocketHandle* clientSocket = Connection()->Socket()->Binding();
  TPxSocketList list;
  list.Add(clientSocket);
  list.Add(OutboundClient()->Socket()->Binding());
  for (;;) {
    // The server's close is tested first, so it counts as the first one when both sides have
    // closed. Bytes read in the previous round have been passed on by now.
    if (server.ClosedGracefully()) {
      SetOutboundClosedFirst();
      return;
    }
    if (client.ClosedGracefully() || ServerStopping()) return;
    // The wait is bounded, so that ServerStopping() is tested again even when both connections are
    // silent.
    for (TPxSocketHandle* ready : list.SelectReadList(1000)) {
      if (ready == clientSocket) {
        client.CheckForDataOnSource(0);
        HandleLocalClientData();
      } else {
        server.CheckForDataOnSource(0);
        passServer();
      }
    }
  }
}

void TPxMappedFtpContext::HandleLocalClientData() {
  TPxIOHandler& io = *Connection()->IOHandler();
  const std::size_t most =
      io.MaxLineLength() > 0 ? static_cast<std::size_t>(io.MaxLineLength()) : SIZE_MAX;
  for (;;) {
    // ReadLn is called only once a line end is buffered, so it does not wait for the client; an
    // incomplete line stays for the next call.
    const TPxBuffer& buffer = io.InputBuffer();
    if (buffer.IndexOf('\n') == TPxBuffer::npos) {
      // Only whole lines are read; one that grows past the limit ends the connection.
      if (buffer.Size() > most)
        throw EPxReadLnMaxLineLengthExceeded(
            LoadResString(PxResourceStringsCore::RSReadLnMaxLineLengthExceeded));
      return;
    }
    std::string line = Trim(io.ReadLn());
    if (line.empty()) continue;
    // Fetch takes the first word off line and leaves the rest: "retr a.txt" becomes the command
    // RETR and the parameter a.txt.
    FFtpCommand = UpperCase(Fetch(line));
    FFtpParams = TrimLeft(line);
    // NetData is a copy for OnExecute. The forwarded line is built from FFtpCommand and
    // FFtpParams, so a handler changes it through their setters, with the command in upper case.
    NetData() = ToBytes(FtpCmdLine(), io.DefStringEncoding());
    FireLocalClientData();
    ProcessFtpCommand();
  }
}

bool TPxMappedFtpContext::ProcessFtpCommand() {
  if (FFtpCommand == "PORT") {
    ClientPort();
    return true;
  }
  if (FFtpCommand == "PASV") {
    ClientPasv();
    return true;
  }
  // Passed on, these would route the data around the proxy (extended and long addresses) or
  // turn the control connection into TLS the proxy cannot read; clients fall back to PASV and
  // PORT.
  if (IsOneOf(FFtpCommand, {"EPSV", "EPRT", "LPSV", "LPRT", "AUTH"})) {
    Answer("502 " + PraxoFormat(LoadResString(RSFTPNotThroughProxy), {FFtpCommand}));
    return true;
  }
  WriteToOutbound(ToBytes(FtpCmdLine() + "\r\n", Connection()->IOHandler()->DefStringEncoding()));
  ProcessDataCommand();
  return false;
}

// The parameter is parsed first because the later checks use the host and port it fills in. The
// 200 is sent only after the server side is prepared.
void TPxMappedFtpContext::ClientPort() {
  std::string host;
  std::uint16_t port = 0;
  TPxSocketHandle* binding = Binding();
  // Only the client's own address, and no privileged port: the proxy connects nowhere else
  // (no FTP bounce through it).
  if (!ParsePortParams(FFtpParams, host, port) || binding == nullptr ||
      !TPxSocketHandle::SameAddress(host, binding->PeerIP()) || port < 1024) {
    Answer("501 " + LoadResString(RSFTPInvalidPort));
    return;
  }
  FHost = host;
  FPort = port;
  auto thread = std::make_unique<TPxMappedFtpDataThread>(this);
  thread->MakeClientSide(false, host, port, {}, TPxIPVersion::Id_IPv4);
  FDataChannelThread = std::move(thread);  // one prepared before and never used goes
  try {
    ProcessOutboundDc(false);
  } catch (const std::exception& error) {
    // Drops the client side as well, so that no later data command starts a half-prepared
    // transfer.
    FDataChannelThread.reset();
    Answer("425 " + PraxoFormat(LoadResString(RSFTPDataChannelFailed), {std::string(error.what())}));
    return;
  }
  Answer("200 " + PraxoFormat(LoadResString(RSFTPCmdSuccessful), {std::string("PORT")}));
}

void TPxMappedFtpContext::ClientPasv() {
  TPxSocketHandle* binding = Binding();
  if (binding == nullptr || binding->IPVersion() != TPxIPVersion::Id_IPv4) {
    Answer("522 " + LoadResString(RSFTPPasvIPv4Only));
    return;
  }
  FHost = binding->IP();
  FPort = 0;
  try {
    auto thread = std::make_unique<TPxMappedFtpDataThread>(this);
    // The listener takes a connection from the client's own address alone.
    thread->MakeClientSide(true, FHost, 0, binding->PeerIP(), TPxIPVersion::Id_IPv4);
    auto& listener = static_cast<TPxSimpleServer&>(*thread->Connection());
    // The listener is bound to the control connection's local address, and its port is chosen at
    // binding, so both are read back for the 227 reply.
    FHost = listener.Binding().IP();
    FPort = listener.Binding().Port();
    FDataChannelThread = std::move(thread);
    ProcessOutboundDc(true);
  } catch (const std::exception& error) {
    FDataChannelThread.reset();
    Answer("425 " + PraxoFormat(LoadResString(RSFTPDataChannelFailed), {std::string(error.what())}));
    return;
  }
  Answer("227 " + PraxoFormat(LoadResString(RSFTPPassiveMode), {CommaAddress(FHost, FPort)}));
}

void TPxMappedFtpContext::ProcessOutboundDc(bool clientUsedPasv) {
  // fdcmClient is resolved to the kind the client used; the other two modes let a client's PORT be
  // paired with PASV towards the server, or the reverse.
  TPxMappedFtpOutboundDcMode mode = FtpServer().OutboundDcMode();
  if (mode == TPxMappedFtpOutboundDcMode::fdcmClient)
    mode = clientUsedPasv ? TPxMappedFtpOutboundDcMode::fdcmPasv : TPxMappedFtpOutboundDcMode::fdcmPort;
  TPxTCPClient& out = *OutboundClient();
  TPxSocketHandle* control = out.Socket()->Binding();
  if (mode == TPxMappedFtpOutboundDcMode::fdcmPasv) {
    out.SendCmd("PASV", 227);
    const TPxReply& reply = out.LastCmdResult();
    std::string host;
    std::uint16_t port = 0;
    if (reply.Text().Count() == 0 || !ParsePasvReply(reply.Text()[0], host, port))
      throw EPxException(reply.Text().Count() > 0 ? reply.Text()[0] : std::string("227"));
    // The data connection goes to the server's own control address: a 227 naming another host
    // is not followed there.
    FOutboundHost = control->PeerIP();
    FOutboundPort = port;
    FDataChannelThread->MakeServerSide(false, FOutboundHost, FOutboundPort, {},
                                       control->IPVersion());
  } else {
    FOutboundHost = control->IP();
    FOutboundPort = 0;
    FDataChannelThread->MakeServerSide(true, FOutboundHost, 0, control->PeerIP(),
                                       control->IPVersion());
    // The listener is up before PORT is sent, because the server may connect as soon as a data
    // command reaches it.
    auto& listener = static_cast<TPxSimpleServer&>(*FDataChannelThread->OutboundClient());
    FOutboundHost = listener.Binding().IP();
    FOutboundPort = listener.Binding().Port();
    out.SendCmd("PORT " + CommaAddress(FOutboundHost, FOutboundPort), 200);
  }
}

// Commands such as TYPE or REST leave the prepared transfer in place. release() empties
// FDataChannelThread, so a second data command without a new PORT or PASV is forwarded but starts
// nothing here.
void TPxMappedFtpContext::ProcessDataCommand() {
  if (!FDataChannelThread ||
      !IsOneOf(FFtpCommand, {"RETR", "LIST", "NLST", "STOU", "APPE", "STOR", "MLSD"}))
    return;
  // The group owns the transfer now; it frees itself when it ends.
  FtpServer().FDataThreads.Start(FDataChannelThread.release());
}

// ---------------------------------------------------------------------------------------------
// TPxMappedFTP

TPxMappedFTP::TPxMappedFTP() {
  SetDefaultPort(21);
  SetMappedPort(21);
  SetContextClass(PxContextClassOf<TPxMappedFtpContext>());
}

// Called here while FDataThreads still exists and a call to Shutdown still reaches this class's
// override.
TPxMappedFTP::~TPxMappedFTP() {
  StopOnDestroy();
}

// The control connections stop first, so that no context adds a transfer after TerminateAll;
// WaitForAll then returns once the running ones have ended.
void TPxMappedFTP::Shutdown() {
  TPxMappedPortTCP::Shutdown();
  FDataThreads.TerminateAll();
  FDataThreads.WaitForAll();
}

}  // namespace Praxo
