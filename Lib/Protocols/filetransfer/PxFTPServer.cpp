/*
 * Runs the server side of FTP sessions: it reads command lines from a control connection,
 * dispatches them through a table of handlers, and moves files and listings over a separate data
 * connection. PORT, EPRT, PASV and their relatives leave a TPxDataChannel in the session's
 * context. A transfer command then fills in the channel's operation, data and closing replies, and
 * DoDataChannelOperation opens it, moves the bytes, chooses a reply and destroys it. Meanwhile
 * ABOR and STAT are served at once, and other commands wait in a queue. File work goes to a file
 * system component if one is set, otherwise mostly to event callbacks.
 */
#include "Protocols/filetransfer/PxFTPServer.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <thread>

#include "Protocols/filetransfer/PxFTPListOutput.h"
#include "Protocols/filetransfer/PxResourceStringsFileTransfer.h"
#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxHashCRC.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/hashes/PxHashSHA.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/tls/PxSSL.h"
#include "Protocols/zlib/PxZLibCompressorBase.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxIOHandlerStack.h"
#include "core/PxSocketHandle.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxRandom.h"
#include "rtl/PxResString.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxStack.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

using namespace PxResourceStringsFileTransfer;

namespace {

/// A session that sends nothing, or reads none of its replies, for this long is closed.
constexpr int DefaultIdleTimeout = 5 * 60 * 1000;
/// The longest single wait for command input, so that a missed wake cannot hold a session.
constexpr int InputSliceMs = 10000;
/// The slices in which the delay after a failed password looks at a server stop.
constexpr int DelaySliceMs = 50;

// The cast to a reference throws std::bad_cast if the context is of another class. It holds for
// this server's sessions because the constructor registers TPxFTPServerContext as the context
// class.
TPxFTPServerContext& FTPContext(TPxContext* context) {
  return dynamic_cast<TPxFTPServerContext&>(*context);
}

TPxFTPServerContext& FTPContext(TPxCommand& aCmd) {
  return FTPContext(aCmd.Context());
}

std::string Res(const TPxResourceString& text) {
  return LoadResString(text);
}

std::string Fmt(const TPxResourceString& text, std::initializer_list<TPxFormatArg> args) {
  return PraxoFormat(LoadResString(text), args);
}

// For texts that carry something from outside, such as a path, a user manager's challenge or an
// exception message. Flattening them to one line keeps a CR LF inside such a text from starting a
// second reply line that the client would take for an answer of its own.
void SetReply(TPxCommand& aCmd, int code, const std::string& text) {
  aCmd.Reply().SetReply(code, PxFTPServer::ReplyLineText(text));
}

/// Every line of the reply without CR, LF or NUL (texts an event or a file system left).
void BlankReplyLines(TPxReply& reply) {
  TStrings& lines = reply.Text();
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    // The length 3 is given explicitly because the set contains a NUL, at which a plain C string
    // would end.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      lines.SetStrings(i, PxFTPServer::ReplyLineText(line));
  }
}

// Only the blank separates words, and leading blanks are skipped: "  LIST -l" gives "LIST". A text
// without a word gives an empty string.
std::string FirstWord(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find(' ', start);
  return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

// Just one blank after the first word is dropped, so that a file name which itself begins with a
// blank keeps it: "644  a b" gives " a b". A text with a single word gives an empty string.
std::string AfterFirstWord(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find(' ', start);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(end + 1));
}

/// "-switches path": the switches (without "-") and the path.
void SplitSwitches(const std::string& param, std::string& switches, std::string& path) {
  // "-la pub" is split into "-la" and "pub". The dash stays with the letters, which does not
  // disturb ListDirectory because it searches the text for single letters. A parameter that does
  // not begin with "-" is a path as a whole, blanks included.
  if (!param.empty() && param[0] == '-') {
    switches = FirstWord(param);
    path = AfterFirstWord(param);
  } else {
    switches.clear();
    path = param;
  }
}

// ---- addresses: compared as binary values, IPv4-mapped IPv6 addresses as their IPv4 address

/// The address as 16 bytes (an IPv4 address in its mapped form); false for text that is not a
/// numeric address in canonical notation (no leading zeros, no octal or hexadecimal parts).
bool ParseAddress(const std::string& text, in6_addr& out) {
  // IPv4 is tried first and stored in the mapped layout: ten zero bytes, two bytes 0xFF, then the
  // four address bytes. An IPv4 address and its mapped IPv6 spelling therefore end up as the same
  // 16 bytes, and a plain memcmp can compare them.
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memset(&out, 0, sizeof out);
    out.s6_addr[10] = 0xFF;
    out.s6_addr[11] = 0xFF;
    std::memcpy(&out.s6_addr[12], &v4, 4);
    return true;
  }
  // On failure the contents of out mean nothing, so callers have to look at the result before they
  // use it.
  return ::inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

bool IsMapped(const in6_addr& a) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(a.s6_addr, prefix, 12) == 0;
}

/// An IPv4-mapped IPv6 address as its dotted IPv4 text; any other text unchanged.
std::string Unmapped(const std::string& text) {
  in6_addr a{};
  // The colon test comes first because ParseAddress turns plain IPv4 text into a mapped address as
  // well. Without it such text would go through the conversion for nothing. Empty text and text
  // that is no address also come back unchanged.
  if (text.find(':') == std::string::npos || !ParseAddress(text, a) || !IsMapped(a)) return text;
  // INET_ADDRSTRLEN covers the longest dotted form of 15 characters and its terminating NUL, so
  // the conversion below has enough room.
  char buffer[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a.s6_addr[12], buffer, sizeof buffer);
  return buffer;
}

/// The family of the address as the data connection must use it (mapped: IPv4).
TPxIPVersion FamilyOf(const std::string& text) {
  // The family is read off the text: a colon left after unmapping means IPv6. Empty text, which
  // callers pass when the control connection has no binding, counts as IPv4.
  return Unmapped(text).find(':') != std::string::npos ? TPxIPVersion::Id_IPv6
                                                       : TPxIPVersion::Id_IPv4;
}

/// A decimal field of 1 to 3 digits, 0-255; -1 otherwise.
int ByteField(std::string_view field) {
  // The limit of three digits comes before the loop, so value cannot exceed 999 and needs no
  // overflow test. "007" is accepted as 7, while "256" and "1a" give -1.
  if (field.empty() || field.size() > 3) return -1;
  int value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= 255 ? value : -1;
}

/// A port of 1 to 5 decimal digits, 1-65535; 0 otherwise.
std::uint16_t PortField(std::string_view field) {
  // Five digits reach 99999 at most, which fits a long, and the range is tested once at the end:
  // "65536" gives 0. Zero can stand for failure because it is not a port a client could be reached
  // on.
  if (field.empty() || field.size() > 5) return 0;
  long value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

// The protocol list of a 522 reply in the numbering of EPRT and EPSV: 1 is IPv4, 2 is IPv6. If the
// stack reports neither, the answer is "1".
std::string SupportedProtocols() {
  const bool v4 = GStack.SupportsIPv4(), v6 = GStack.SupportsIPv6();
  if (v4 && v6) return "1,2";
  return v6 ? "2" : "1";
}

/// An absolute path of base and path joined, "." and ".." resolved, never above "/".
std::string CanonicalPath(std::string_view base, std::string_view path) {
  // The parts are views into base and path, so no text is copied until the result is put together.
  // Base "/pub/a" with path "../b/./c" collects pub, a, drops a, then adds b and c, which gives
  // "/pub/b/c".
  std::vector<std::string_view> parts;
  auto add = [&parts](std::string_view text) {
    std::size_t start = 0;
    // The loop also runs for start equal to the length, which is how an empty text or a trailing
    // "/" yields one last empty part. That part is skipped below, so doubled and trailing slashes
    // vanish from the result.
    while (start <= text.size()) {
      std::size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view part = text.substr(start, end - start);
      if (part == "..") {
        // A ".." with nothing left to remove is ignored rather than kept. This is what stops a
        // path from climbing above the root, however many ".." it holds.
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
  };
  // An absolute path replaces the base, a relative or empty one is added to it. An empty path thus
  // names the base directory itself.
  if (path.empty() || path.front() != '/') add(base);
  add(path);
  std::string result;
  for (std::string_view part : parts) {
    result += '/';
    result += part;
  }
  return result.empty() ? "/" : result;
}

/// Commands handled by the server's table: a NUL in the line is refused before the handler
/// runs, and no text of a handler's reply or exception ends its reply line.
class TPxFTPCommandHandler : public TPxCommandHandler {
 public:
  using TPxCommandHandler::TPxCommandHandler;

 protected:
  void DoCommand(TPxCommand& command) override {
    // The raw line is tested, not the parsed parameters. A NUL could end a path early in code that
    // works with C strings, so that the name acted on would differ from the name that was checked.
    if (command.RawLine().find('\0') != std::string::npos) {
      command.Reply().SetReply(501, Fmt(RSFTPSvrInvalidParams, {UpperCase(Command())}));
      return;
    }
    try {
      TPxCommandHandler::DoCommand(command);
    } catch (const std::exception& error) {
      // Exceptions that end the connection go on untouched, since no reply can follow them.
      if (PxEndsConnection(error)) throw;
      const std::string text = PxFTPServer::ReplyLineText(error.what());
      // If the message needed no change the original exception is rethrown, which keeps its type
      // for the code above. Only a message with CR or LF in it is replaced by an
      // EPxFTPServerException with the flattened text.
      if (text == error.what()) throw;
      throw EPxFTPServerException(text);
    }
    BlankReplyLines(command.Reply());
  }
};

}  // namespace

namespace PxFTPServer {

// Each CR, LF and NUL is replaced by one blank, so the length stays the same and the rest of the
// text keeps its position.
std::string ReplyLineText(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return result;
}

// If either text is not a numeric address the answer is false. The same-host tests of PORT, EPRT
// and the passive accept therefore refuse when an address is empty or unreadable.
bool SameIPAddress(const std::string& a, const std::string& b) {
  in6_addr x{}, y{};
  return ParseAddress(a, x) && ParseAddress(b, y) && std::memcmp(&x, &y, sizeof x) == 0;
}

// Puts the host name and the session's key in front of the greeting's first line and drops any
// further lines, while the reply code stays. FXAUTKey must be set before the call, since
// CommandXAUT later decodes the client's answer with that same key.
void MakeXAUTGreeting(TPxFTPServerContext* aContext, TPxReply& aReply) {
  std::string old = aReply.Text().Text();
  const std::size_t cut = old.find_first_of("\r\n");
  if (cut != std::string::npos) old.erase(cut);
  const std::string line = Fmt(RSFTPSvrXAUTGreeting,
                               {GStack.HostName(), static_cast<std::int64_t>(aContext->FXAUTKey)}) +
                           " " + old;
  aReply.SetReply(aReply.NumericCode(), ReplyLineText(line));
}

}  // namespace PxFTPServer

// ---- TPxFTPSecurityOptions --------------------------------------------------------------------

void TPxFTPSecurityOptions::Assign(const TPersistent& source) {
  // ContextCreated uses this to give each session its own copy of the server's options. A new
  // option has to be added to this list too, or sessions would keep its default value whatever the
  // server was set to. Sources of another class are left to the base class.
  if (const auto* options = dynamic_cast<const TPxFTPSecurityOptions*>(&source)) {
    PasswordAttempts = options->PasswordAttempts;
    InvalidPassDelay = options->InvalidPassDelay;
    RequirePASVFromSameIP = options->RequirePASVFromSameIP;
    RequirePORTFromSameIP = options->RequirePORTFromSameIP;
    NoReservedRangePORT = options->NoReservedRangePORT;
    BlockAllPORTTransfers = options->BlockAllPORTTransfers;
    DisableSYSTCommand = options->DisableSYSTCommand;
    DisableSTATCommand = options->DisableSTATCommand;
    PermitCCC = options->PermitCCC;
    return;
  }
  TPersistent::Assign(source);
}

// ---- TPxDataChannel ---------------------------------------------------------------------------

TPxDataChannel::TPxDataChannel(bool aPASV, TPxFTPServerContext* aControlContext,
                               bool aRequirePASVFromSameIP, TPxFTPServer* aServer)
    : FControlContext(aControlContext),
      FRequirePASVFromSameIP(aRequirePASVFromSameIP),
      FServer(aServer),
      FPassive(aPASV),
      FOKReply(std::make_unique<TPxReplyRFC>()),
      FErrorReply(std::make_unique<TPxReplyRFC>()),
      FReply(std::make_unique<TPxReplyRFC>()) {
  // The data connection is bound to the local address on which the client reached the control
  // connection, so on a host with several addresses both connections use the same one. Without a
  // control binding the address is empty and the family falls back to IPv4.
  TPxSocketHandle* control = aControlContext->Binding();
  const std::string localIP = control != nullptr ? Unmapped(control->IP()) : std::string();
  const TPxIPVersion version = FamilyOf(localIP);
  if (aPASV) {
    auto listener = std::make_unique<TPxSimpleServer>();
    listener->SetBoundIP(localIP);
    // The range counts only when both ends are set. OpenPassive sets the address and ports again
    // after its event had a chance to change them, so these values are a starting point.
    if (aServer->PASVBoundPortMin() != 0 && aServer->PASVBoundPortMax() != 0) {
      listener->SetBoundPortMin(aServer->PASVBoundPortMin());
      listener->SetBoundPortMax(aServer->PASVBoundPortMax());
    }
    listener->SetIPVersion(version);
    FDataChannel = std::move(listener);
  } else {
    auto client = std::make_unique<TPxTCPClient>();
    client->SetBoundIP(localIP);
    // The standard data port needs the right to bind ports below 1024; without it any port.
    if (::geteuid() == 0) client->SetBoundPort(aServer->DefaultDataPort());
    client->SetIPVersion(version);
    FDataChannel = std::move(client);
  }
  std::unique_ptr<TPxIOHandler> handler;
  // A server with a TLS handler gives its data connections a TLS-capable handler too, even when
  // the data is to go in the clear, and lets it start in pass-through mode.
  if (auto* tlsServer = dynamic_cast<TPxServerIOHandlerSSLBase*>(aServer->IOHandler())) {
    std::unique_ptr<TPxSSLIOHandlerSocketBase> tls =
        aPASV ? tlsServer->MakeFTPSvrPasv() : tlsServer->MakeFTPSvrPort();
    // Connecting or accepting happens unencrypted, and InitOperation ends pass-through once the
    // peer has been checked. Whether it will do so is decided by the protection level at this
    // moment, so a PROT that comes after PASV or PORT has no effect on the channel already made.
    tls->SetPassThrough(true);
    if (aControlContext->DataProtection() == TPxFTPDataPortSecurity::ftpdpsPrivate)
      FNegotiateTLS = true;
    handler = std::move(tls);
  } else if (aServer->IOHandler() != nullptr) {
    handler = aServer->IOHandler()->MakeClientIOHandler();
  }
  if (!handler) handler = std::make_unique<TPxIOHandlerStack>();
  // The hooks keep a plain pointer to the context. That holds because the context owns the channel
  // and destroys it in its own destructor, before the context is gone.
  if (auto* socket = dynamic_cast<TPxIOHandlerSocket*>(handler.get())) {
    socket->OnBeforeBind = [aControlContext](TPxIOHandlerSocket* sender) {
      aControlContext->PortOnBeforeBind(sender);
    };
    socket->OnAfterBind = [aControlContext](TPxIOHandlerSocket* sender) {
      aControlContext->PortOnAfterBind(sender);
    };
  }
  FDataChannel->SetIOHandler(std::move(handler));
}

TPxDataChannel::~TPxDataChannel() {
  FOKReply.reset();
  FErrorReply.reset();
  FReply.reset();
  FDataChannel.reset();
}

namespace {
// Follows the chain from connection to socket handler to binding and gives null as soon as a link
// is missing. The callers treat null as "not connected", and MoveData uses it for the control
// connection as well.
TPxSocketHandle* DataBinding(TPxTCPConnection* connection) {
  if (connection == nullptr) return nullptr;
  TPxIOHandlerSocket* socket = connection->Socket();
  return socket != nullptr ? socket->Binding() : nullptr;
}
}  // namespace

std::string TPxDataChannel::PeerIP() const {
  TPxSocketHandle* binding = DataBinding(FDataChannel.get());
  return binding != nullptr ? binding->PeerIP() : std::string();
}

std::uint16_t TPxDataChannel::PeerPort() const {
  TPxSocketHandle* binding = DataBinding(FDataChannel.get());
  return binding != nullptr ? binding->PeerPort() : 0;
}

std::string TPxDataChannel::LocalIP() const {
  // While a passive channel still listens, the address belongs to the listener's own binding. Once
  // the listener no longer listens, the address comes from the connection's socket, as it does for
  // an active channel.
  if (FPassive) {
    auto* listener = static_cast<TPxSimpleServer*>(FDataChannel.get());
    if (listener->Listening()) return listener->Binding().IP();
  }
  TPxSocketHandle* binding = DataBinding(FDataChannel.get());
  return binding != nullptr ? binding->IP() : std::string();
}

std::uint16_t TPxDataChannel::LocalPort() const {
  if (FPassive) {
    auto* listener = static_cast<TPxSimpleServer*>(FDataChannel.get());
    if (listener->Listening()) return listener->Binding().Port();
  }
  TPxSocketHandle* binding = DataBinding(FDataChannel.get());
  return binding != nullptr ? binding->Port() : 0;
}

// Opens the data connection: a passive channel waits for the client, an active one connects to it,
// and TLS follows if it was asked for. True means ready for bytes. With false the 504 has already
// been written, and before an exception leaves here the channel's error reply has gone out.
bool TPxDataChannel::InitOperation(bool aConnectMode) {
  TPxFTPServerContext& context = *FControlContext;
  // The channel's replies are plain RFC replies, so the text is copied into one of the server's
  // own reply class before it is written. Blanking line ends then works on the copy and leaves the
  // stored reply as it was.
  auto writeReply = [&context](TPxReply& reply) {
    std::unique_ptr<TPxReply> copy = context.Server()->MakeReply();
    copy->Assign(reply);
    BlankReplyLines(*copy);
    PxWriteReply(&context, *copy);
  };
  try {
    if (FPassive) {
      auto* listener = static_cast<TPxSimpleServer*>(FDataChannel.get());
      if (!listener->Listen()) throw EPxFTPServerException(Res(RSFTPSvrCantOpenData));
      TPxSocketHandle* control = context.Binding();
      // The peer is known only after the accept, so this is the earliest point for the test. It
      // comes before TLS and before the first byte of data, and a missing control binding counts
      // as a mismatch.
      if (FRequirePASVFromSameIP &&
          (control == nullptr || !PxFTPServer::SameIPAddress(PeerIP(), control->PeerIP()))) {
        // Another host took the passive port: it gets nothing, and the session is told.
        context.FDataPortDenied = true;
        // The flag just set makes DataChannelReady answer 425 until another data port command
        // succeeds and clears it.
        FErrorReply->SetReply(504, Res(RSFTPSvrDataPortSameIP));
        listener->Disconnect(false);
        writeReply(*FErrorReply);
        return false;
      }
    } else {
      auto* client = static_cast<TPxTCPClient*>(FDataChannel.get());
      try {
        client->Connect();
      } catch (const EPxSocketError&) {
        // The standard data port is taken by another session's transfer, or its last
        // connection to this client port still lingers: any port will do.
        if (client->BoundPort() == 0) throw;
        // One more try with any free port. When the bound port was already 0 the failure had
        // another cause and a second try would be the same attempt again, which is why that case
        // rethrows above.
        client->SetBoundPort(0);
        client->Connect();
      }
    }
    if (FNegotiateTLS) {
      // In connect mode, which SSCN ON asks for, this side plays the TLS client although it is the
      // server. The role has to be set before pass-through ends, because TLS takes over at that
      // point.
      if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(FDataChannel->IOHandler())) {
        if (aConnectMode) tls->SetIsPeer(false);
        tls->SetPassThrough(false);
      }
    }
  } catch (...) {
    // The client was told with a 1xx reply that a transfer would start, so it gets the closing
    // reply here. The exception then goes on to DoDataChannelOperation, which destroys the
    // channel.
    writeReply(*FErrorReply);
    throw;
  }
  return true;
}

// ---- TPxFTPServerContext ----------------------------------------------------------------------

TPxFTPServerContext::TPxFTPServerContext(TPxTCPConnection* connection, TPxYarn* yarn,
                                         TPxContextList* list)
    : TPxFTPServerContextBase(connection, yarn, list),
      FMLSOpts({TPxFTPFactOutput::ItemType, TPxFTPFactOutput::Modify, TPxFTPFactOutput::Size}),
      FUserSecurity(std::make_unique<TPxFTPSecurityOptions>()) {
  // Starts the session with the default compression settings and transfer parameters. The call
  // below names this class's version explicitly, since an override in a derived context could not
  // run during construction anyway.
  ResetZLibSettings();
  TPxFTPServerContext::ReInitialize();
}

// The channel goes first, while the context's fields still exist: its bind hooks call back into
// this context, and stopping it takes the context's lock.
TPxFTPServerContext::~TPxFTPServerContext() {
  KillDataChannel();
}

// Sets the transfer parameters back to those of a new connection. It runs at construction and for
// REIN, and it is here that the ban set by EPSV ALL is lifted. Data protection falls back to
// clear, and PROT needs a new PBSZ first.
void TPxFTPServerContext::ReInitialize() {
  TPxFTPServerContextBase::ReInitialize();
  FDataType = TPxFTPTransferType::ftASCII;
  FDataPort = 0;
  FDataStruct = TPxFTPDataStructure::dsFile;
  FPASV = false;
  FEPSVAll = false;
  FDataProtection = TPxFTPDataPortSecurity::ftpdpsClear;
  FDataPBSZCalled = false;
  FDataProtBufSize = 0;
}

// In zlib's terms this is level 7 on its scale up to 9, a window of 2^15 bytes (32 KiB), the usual
// memory level 8 and the default strategy. OPTS MODE Z returns to these values when it names no
// level.
void TPxFTPServerContext::ResetZLibSettings() {
  ZLibCompressionLevel = 7;
  ZLibWindowBits = 15;
  ZLibMemLevel = 8;
  ZLibStratagy = 0;
}

// A test with a side effect: if the session is not logged in, the 530 is already in the reply.
// Callers just return on false and must not overwrite it.
bool TPxFTPServerContext::IsAuthenticated(TPxCommand& aCommand) {
  if (!Authenticated()) aCommand.Reply().SetReply(530, Res(RSFTPSvrNotLoggedIn));
  return Authenticated();
}

// The old channel is destroyed before the new one is built, so a session holds at most one and a
// fixed port is free again. Building happens outside the lock; only the pointer is set under it,
// so another thread calling StopDataChannel sees either no channel or a complete one.
void TPxFTPServerContext::CreateDataChannel(bool aPASV) {
  KillDataChannel();
  auto channel =
      std::make_unique<TPxDataChannel>(aPASV, this, FUserSecurity->RequirePASVFromSameIP, FServer);
  std::lock_guard guard(FDataChannelLock);
  FDataChannel = std::move(channel);
}

// May be called from the thread that stops the server, hence the lock. The Stopped flag is set
// before the connection is closed, so a transfer woken by the close finds it already set. A second
// call does nothing, and the channel itself stays allocated for the session's thread to free.
void TPxFTPServerContext::StopDataChannel() {
  std::lock_guard guard(FDataChannelLock);
  if (!FDataChannel || FDataChannel->Stopped()) return;
  FDataChannel->SetStopped(true);
  if (FDataChannel->IsPassive())
    static_cast<TPxSimpleServer*>(FDataChannel->DataConnection())->Abort();
  FDataChannel->DataConnection()->Disconnect(false);
}

// Stops the channel, takes it out of the context under the lock and lets it be destroyed when the
// local pointer leaves the function. The lock is released by then, so closing and freeing cannot
// hold up another thread that wants to stop the channel.
void TPxFTPServerContext::KillDataChannel() {
  if (!FDataChannel) return;
  StopDataChannel();
  std::unique_ptr<TPxDataChannel> channel;
  {
    std::lock_guard guard(FDataChannelLock);
    channel = std::move(FDataChannel);
  }
}

void TPxFTPServerContext::PortOnBeforeBind(TPxIOHandlerSocket* /*aSender*/) {
  if (FServer != nullptr) FServer->DoOnDataPortBeforeBind(this);
}

void TPxFTPServerContext::PortOnAfterBind(TPxIOHandlerSocket* /*aSender*/) {
  if (FServer != nullptr) FServer->DoOnDataPortAfterBind(this);
}

// ---- TPxFTPServer: component ------------------------------------------------------------------

TPxFTPServer::TPxFTPServer() {
  FRegularProtPort = 21;
  FImplicitTLSProtPort = 990;
  FExplicitTLSProtPort = 21;
  SetDefaultPort(21);
  // FTPContext casts each context to this class, so a replacement has to be derived from it.
  SetContextClass(PxContextClassOf<TPxFTPServerContext>());
  SetIdleTimeout(DefaultIdleTimeout);
  // The names are kept in lower case because USER and XAUT lower the client's name before they
  // look it up. A name added with capitals would not be found.
  FAnonymousAccounts.Add("anonymous");
  FAnonymousAccounts.Add("ftp");
  FAnonymousAccounts.Add("guest");
  // The three small tables use the same reply and handler classes as the main one. Commands under
  // SITE and OPTS, and those answered during a transfer, thus get the same refusal of NUL bytes
  // and the same cleaning of replies.
  auto replies = [this] { return MakeReply(); };
  auto handlers = [](TPxCommandHandlers* collection) -> std::unique_ptr<TPxCommandHandler> {
    return std::make_unique<TPxFTPCommandHandler>(collection);
  };
  FDataChannelCommands = std::make_unique<TPxCommandHandlers>(replies, handlers);
  FSITECommands = std::make_unique<TPxCommandHandlers>(replies, handlers);
  FOPTSCommands = std::make_unique<TPxCommandHandlers>(replies, handlers);
  FReplyUnknownSITCommand = MakeReply();
  FReplyUnknownSITCommand->SetReply(500, Res(RSFTPSvrInvalidSiteCommand));
}

TPxFTPServer::~TPxFTPServer() {
  // Sessions are stopped before anything else is taken down, since their threads use the tables,
  // events and components of this object. Withdrawing from the components afterwards keeps them
  // from notifying a server that no longer exists.
  StopOnDestroy();
  if (FUserAccounts != nullptr) FUserAccounts->RemoveFreeNotification(this);
  if (FFTPFileSystem != nullptr) FFTPFileSystem->RemoveFreeNotification(this);
  if (FCompressor != nullptr) FCompressor->RemoveFreeNotification(this);
}

TPxReplyClass TPxFTPServer::GetReplyClass() {
  return PxReplyClass<TPxReplyFTP>();
}

TPxRepliesClass TPxFTPServer::GetRepliesClass() {
  return [](TPxReplyClass) -> std::unique_ptr<TPxReplies> {
    return std::make_unique<TPxRepliesFTP>();
  };
}

// Handlers of the main table are made as TPxFTPCommandHandler, like those of the tables built in
// the constructor.
TPxCommandHandlerClass TPxFTPServer::GetCmdHandlerClass() {
  return [](TPxCommandHandlers* collection) -> std::unique_ptr<TPxCommandHandler> {
    return std::make_unique<TPxFTPCommandHandler>(collection);
  };
}

std::unique_ptr<TPxReply> TPxFTPServer::CreateGreeting() {
  std::unique_ptr<TPxReply> reply = MakeReply();
  reply->SetReply(220, Res(RSFTPSvrGreeting));
  return reply;
}

// The reply is returned empty, and the HELP entry of this server's own table gives the answer.
std::unique_ptr<TPxReply> TPxFTPServer::CreateHelpReply() {
  // HELP is the server's own command: the core adds none.
  std::unique_ptr<TPxReply> reply = MakeReply();
  reply->Clear();
  return reply;
}

std::unique_ptr<TPxReply> TPxFTPServer::CreateReplyUnknownCommand() {
  std::unique_ptr<TPxReply> reply = MakeReply();
  reply->SetReply(500, Res(RSFTPSvrUnknownCommand));
  return reply;
}

// The default data port moves between 20 and 989 along with implicit TLS, but only if it still has
// the other mode's standard value. A port chosen by hand, say 2020, is left alone.
void TPxFTPServer::SetUseTLS(TPxUseTLS value) {
  TPxExplicitTLSServer::SetUseTLS(value);
  if (value == TPxUseTLS::utUseImplicitTLS) {
    if (FDefaultDataPort == 20) FDefaultDataPort = 989;
  } else if (FDefaultDataPort == 989) {
    FDefaultDataPort = 20;
  }
}

// The ends of the range are compared only when the other one is set, so either may be set first.
// The lower end must be strictly smaller: with a maximum of 6000, a minimum of 6000 throws and
// 5999 is accepted.
void TPxFTPServer::SetPASVBoundPortMin(std::uint16_t value) {
  if (FPASVBoundPortMax != 0 && value >= FPASVBoundPortMax)
    throw EPxFTPBoundPortMinLess(Res(RSFTPSvrBoundPortMinLess));
  FPASVBoundPortMin = value;
}

// The same rule from the other side. A maximum of 0 is refused while a minimum is set, so to clear
// the range the minimum has to be zeroed first.
void TPxFTPServer::SetPASVBoundPortMax(std::uint16_t value) {
  if (FPASVBoundPortMin != 0 && FPASVBoundPortMin >= value)
    throw EPxFTPBoundPortMaxGreater(Res(RSFTPSvrBoundPortMaxGreater));
  FPASVBoundPortMax = value;
}

// A user manager and the ACCT event exclude each other: setting the manager drops the event, and
// SetOnUserAccount ignores new ones while the manager is there. A manager that sends challenges
// also turns XAUT off, because XAUT delivers name and password together and leaves no step at
// which the challenge could be shown.
void TPxFTPServer::SetUserAccounts(TPxCustomUserManager* value) {
  if (value == FUserAccounts) return;
  if (FUserAccounts != nullptr) FUserAccounts->RemoveFreeNotification(this);
  FUserAccounts = value;
  if (FUserAccounts != nullptr) {
    FUserAccounts->FreeNotification(this);
    FOnUserAccount = nullptr;
    if (FUserAccounts->SendsChallange()) FSupportXAUTH = false;
  }
}

// The server only borrows the component. It withdraws from the old one and registers with the new
// one, so that Notification can clear the pointer when the component is destroyed.
void TPxFTPServer::SetFTPFileSystem(TPxFTPBaseFileSystem* value) {
  if (value == FFTPFileSystem) return;
  if (FFTPFileSystem != nullptr) FFTPFileSystem->RemoveFreeNotification(this);
  FFTPFileSystem = value;
  if (FFTPFileSystem != nullptr) FFTPFileSystem->FreeNotification(this);
}

void TPxFTPServer::SetCompressor(TPxZLibCompressorBase* value) {
  if (value == FCompressor) return;
  if (FCompressor != nullptr) FCompressor->RemoveFreeNotification(this);
  FCompressor = value;
  if (FCompressor != nullptr) FCompressor->FreeNotification(this);
}

// The request is dropped without a message while a challenge-sending user manager is set.
void TPxFTPServer::SetSupportXAUTH(bool value) {
  if (FUserAccounts != nullptr && FUserAccounts->SendsChallange()) return;
  FSupportXAUTH = value;
}

void TPxFTPServer::SetOnUserAccount(TOnFTPUserAccountEvent value) {
  if (FUserAccounts != nullptr) return;
  FOnUserAccount = std::move(value);
  // The help entry of ACCT follows the event. Before the command table is built there is no entry
  // to find, so InitializeCommandHandlers calls this method again once the table exists.
  if (TPxCommandHandler* acct = CommandHandlers().Find("ACCT")) {
    acct->Description().Clear();
    if (FOnUserAccount) {
      acct->SetHelpSuperScript("");
      acct->Description().Add("Syntax: ACCT <SP> <account-information> <CRLF>");
    } else {
      acct->SetHelpSuperScript("*");
      acct->Description().Add("ACCT        (specify account); unimplemented.");
    }
  }
}

void TPxFTPServer::Notification(TPxBaseComponent* component, TOperation operation) {
  TPxExplicitTLSServer::Notification(component, operation);
  // Only the removal of a component matters. The pointer is cleared so that later commands fall
  // back to the events, or report the command as not implemented, instead of calling a destroyed
  // object.
  if (operation != TOperation::opRemove) return;
  if (component == FUserAccounts) FUserAccounts = nullptr;
  if (component == FFTPFileSystem) FFTPFileSystem = nullptr;
  if (component == FCompressor) FCompressor = nullptr;
}

bool TPxFTPServer::HasTLSHandler() const {
  return dynamic_cast<TPxServerIOHandlerSSLBase*>(IOHandler()) != nullptr;
}

// ---- connections ------------------------------------------------------------------------------

void TPxFTPServer::ContextCreated(TPxContext* context) {
  // Prepares a new session. The options are copied, so a change to the server's settings reaches
  // sessions that connect later and leaves running ones as they are. FServer has to be set here
  // because creating data channels and the bind hooks rely on it.
  TPxFTPServerContext& ftp = FTPContext(context);
  ftp.FServer = this;
  ftp.FDataPort = 0;
  ftp.FPasswordAttempts = 0;
  ftp.FDataPortDenied = false;
  ftp.FUserSecurity->Assign(FFTPSecurityOptions);
  // In the two formats that can show MS-DOS style listings, a session starts with that style, and
  // SITE DIRSTYLE switches it for this session.
  ftp.FMSDOSMode =
      FDirFormat == TPxFTPDirFormat::ftpdfDOS || FDirFormat == TPxFTPDirFormat::ftpdfOSDependent;
  static const std::pair<TPxMLSDAttr, TPxFTPFactOutput> facts[] = {
      {TPxMLSDAttr::mlsdUniqueID, TPxFTPFactOutput::Unique},
      {TPxMLSDAttr::mlsdPerms, TPxFTPFactOutput::Perm},
      {TPxMLSDAttr::mlsdUnixModes, TPxFTPFactOutput::UnixMODE},
      {TPxMLSDAttr::mlsdUnixOwner, TPxFTPFactOutput::UnixOwner},
      {TPxMLSDAttr::mlsdUnixGroup, TPxFTPFactOutput::UnixGroup},
      {TPxMLSDAttr::mlsdFileCreationTime, TPxFTPFactOutput::CreateTime},
      {TPxMLSDAttr::mlsdFileLastAccessTime, TPxFTPFactOutput::LastAccessTime},
      {TPxMLSDAttr::mlsdWin32Attributes, TPxFTPFactOutput::WinAttribs},
      {TPxMLSDAttr::mlsdWin32DriveType, TPxFTPFactOutput::WinDriveType},
      {TPxMLSDAttr::mlstWin32DriveLabel, TPxFTPFactOutput::WinDriveLabel},
  };
  // Type, modification time and size are on without being offered. The other facts start switched
  // on when the server's FMLSDFacts offers them, and the client can narrow the set with OPTS MLST.
  TPxFTPFactOutputs options{TPxFTPFactOutput::ItemType, TPxFTPFactOutput::Modify,
                            TPxFTPFactOutput::Size};
  for (const auto& [attr, fact] : facts)
    if (FMLSDFacts.Contains(attr)) options.Include(fact);
  ftp.FMLSOpts = options;
  TPxExplicitTLSServer::ContextCreated(context);
}

void TPxFTPServer::DoConnect(TPxContext* context) {
  // The 8-bit encoding is set before the greeting and the first command. It stays until the client
  // asks for UTF-8 with OPTS, and REIN brings it back.
  context->Connection()->IOHandler()->SetDefStringEncoding(PraxoTextEncoding_8Bit());
  TPxExplicitTLSServer::DoConnect(context);
  // SendGreeting sets this flag after a 421. The connection is closed here rather than there, so
  // the greeting has been written first.
  if (FTPContext(context).FCloseAfterGreeting) context->Connection()->Disconnect(false);
}

bool TPxFTPServer::DoQuerySSLPort(std::uint16_t aPort) {
  // Port 990 is the standard port of FTP with implicit TLS. The event sees this default and may
  // change the answer for other ports.
  bool useSSL = aPort == 990;
  if (OnQuerySSLPort) OnQuerySSLPort(aPort, useSSL);
  return useSSL;
}

void TPxFTPServer::SendGreeting(TPxContext* context, TPxReply& greeting) {
  TPxFTPServerContext& ftp = FTPContext(context);
  TPxIOHandler* io = context->Connection()->IOHandler();
  // With implicit TLS the client starts the handshake before it reads anything, so pass-through
  // has to be settled before the first byte of the greeting. A session without a binding stays
  // unencrypted, as does one whose port is not answered as a TLS port.
  if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(io)) {
    if (UseTLS() == TPxUseTLS::utUseImplicitTLS) {
      TPxSocketHandle* binding = context->Binding();
      tls->SetPassThrough(!(binding != nullptr && DoQuerySSLPort(binding->Port())));
    }
  }
  ftp.FXAUTKey = PxFTPCommon::MakeXAUTKey();
  // The key scheme is not offered in FIPS mode, whatever the setting says.
  const bool xaut = !PxFIPS::GetFIPSMode() && FSupportXAUTH;
  if (OnGreeting) {
    OnGreeting(&ftp, greeting);
    BlankReplyLines(greeting);
    // Only a 220 carries the key: a greeting that turns the client away, such as a 421, has no
    // login to follow. A fresh key replaces the one the event could see, and it is the fresh one
    // that the greeting shows and CommandXAUT uses.
    if (xaut && greeting.NumericCode() == 220) {
      ftp.FXAUTKey = PxFTPCommon::MakeXAUTKey();
      PxFTPServer::MakeXAUTGreeting(&ftp, greeting);
    }
  } else if (xaut && greeting.NumericCode() == 220) {
    PxFTPServer::MakeXAUTGreeting(&ftp, greeting);
  }
  PxWriteReply(context, greeting);
  if (greeting.NumericCode() == 421) ftp.FCloseAfterGreeting = true;
}

void TPxFTPServer::DoDisconnect(TPxContext* context) {
  if (FUserAccounts != nullptr) FUserAccounts->UserDisconnected(FTPContext(context).Username());
  TPxExplicitTLSServer::DoDisconnect(context);
}

void TPxFTPServer::DoTerminateContext(TPxContext* context) {
  // A failure here is swallowed so that the base class still gets to end the control connection.
  // Otherwise one session with a broken data connection could hold up the stop.
  try {
    // From the stopping thread: the data connection is closed (which wakes a passive accept or
    // a transfer); the session's own thread frees it.
    FTPContext(context).StopDataChannel();
  } catch (...) {
    PxIgnoreException("TPxFTPServer.DoTerminateContext");
  }
  TPxExplicitTLSServer::DoTerminateContext(context);
}

void TPxFTPServer::DoReplyUnknownCommand(TPxContext* context, const std::string& line) {
  CmdSyntaxError(context, line, nullptr);
}

std::string TPxFTPServer::ReadCommandLine(TPxContext* context) {
  // The line reader is a state machine over the Telnet bytes of the control connection. Its state
  // outlives a single read, so a CR LF or a Telnet sequence split between two packets is still
  // recognised. A line ends at CR LF alone; a single LF is kept as part of the line. An empty
  // result means that no command is there: the session is over, or a transfer is running and no
  // whole line has come yet.
  enum class TState { Data, AfterCR, Command, Option, Interrupt, InterruptIAC, Sub, SubIAC };
  TPxTCPConnection* connection = context->Connection();
  TPxIOHandler* io = connection->IOHandler();
  if (FTPContext(context).FInTransfer) {
    // A transfer looks in between its pieces: a whole line or nothing, without waiting.
    if (io->InputBuffer().IndexOf(std::uint8_t('\n')) == TPxBuffer::npos)
      io->CheckForDataOnSource(0);
    if (io->InputBuffer().IndexOf(std::uint8_t('\n')) == TPxBuffer::npos) return {};
  }
  const std::size_t maxLength = static_cast<std::size_t>(FMaxLineLength);
  const int idle = IdleTimeout();
  // The deadline is fixed once per call. Bytes that do not complete a command do not extend it, so
  // a client cannot hold the session open by sending a character now and then.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idle);
  TState state = TState::Data;
  std::uint8_t answerVerb = 0;  // WILL/DO answered DONT/WONT; WONT/DONT dropped (0)
  std::string line;
  bool overlong = false;
  // Bytes beyond the limit are dropped but remembered through overlong. Memory stays bounded,
  // while the reader still finds the end of the line and can go on with the next one.
  auto add = [&](std::uint8_t byte) {
    if (line.size() < maxLength)
      line.push_back(static_cast<char>(byte));
    else
      overlong = true;
  };
  for (;;) {
    TPxBuffer& input = io->InputBuffer();
    const std::uint8_t* bytes = input.Data();
    const std::size_t count = input.Size();
    std::size_t used = 0;
    std::string answers;
    bool ended = false;
    while (used < count) {
      const std::uint8_t b = bytes[used++];
      switch (state) {
        // 255 is Telnet's IAC, which introduces a command. Other bytes, control characters
        // included, belong to the line.
        case TState::Data:
          if (b == '\r')
            state = TState::AfterCR;
          else if (b == 255)
            state = TState::Command;
          else
            add(b);
          break;
        // A CR is held back until the next byte shows what it meant. CR LF ends the line and CR
        // NUL is Telnet's way to send a bare CR. Before anything else the CR is added to the line;
        // after CR CR the first is kept and the second waits in turn.
        case TState::AfterCR:
          if (b == 0) {
            add('\r');
            state = TState::Data;
          } else if (b == '\n') {
            ended = true;
            state = TState::Data;
          } else if (b == 255) {
            add('\r');
            state = TState::Command;
          } else if (b == '\r') {
            add('\r');
          } else {
            add('\r');
            add(b);
            state = TState::Data;
          }
          break;
        case TState::Command:
          state = TState::Data;
          switch (b) {
            case 244:  // IP: the line so far is void, and so is everything up to the Data Mark
              line.clear();
              overlong = false;
              state = TState::Interrupt;
              break;
            case 245:  // AO
              // The answer to "abort output" is IAC IP followed by IAC DM, the bytes 255 244 255
              // 242.
              answers.append("\xFF\xF4\xFF\xF2", 4);
              break;
            case 247:  // EC
              // Erases the last character kept. Once the line is overlong the last character sent
              // was dropped and is not the last one kept, so nothing is taken away then.
              if (!line.empty() && !overlong) line.pop_back();
              break;
            case 248:  // EL
              line.clear();
              overlong = false;
              break;
            case 250:  // SB
              state = TState::Sub;
              break;
            case 251:  // WILL
              // Option offers are turned down: WILL (251) is answered with DONT (254) and DO (253)
              // with WONT (252). WONT and DONT are refusals already and get no answer, which keeps
              // the two sides from answering each other without end.
              answerVerb = 254;
              state = TState::Option;
              break;
            case 253:  // DO
              answerVerb = 252;
              state = TState::Option;
              break;
            case 252:  // WONT
            case 254:  // DONT
              answerVerb = 0;
              state = TState::Option;
              break;
            case 255:
              // A doubled 255 stands for one data byte of that value, as it can occur in a file
              // name.
              add(255);
              break;
            default:  // NOP, DM, BRK, AYT, GA and anything else
              break;
          }
          break;
        // This byte names the option. It is echoed behind the refusal, so that the client knows
        // which offer was turned down.
        case TState::Option:
          if (answerVerb != 0) {
            answers.push_back(static_cast<char>(255));
            answers.push_back(static_cast<char>(answerVerb));
            answers.push_back(static_cast<char>(b));
          }
          state = TState::Data;
          break;
        case TState::Interrupt:
          // After an interrupt the bytes are thrown away until the Data Mark (242) that follows a
          // 255. The line starts empty after it.
          if (b == 255) state = TState::InterruptIAC;
          break;
        case TState::InterruptIAC:
          if (b == 242) state = TState::Data;  // the Data Mark ends the discarded stretch
          break;
        case TState::Sub:
          // The content of a subnegotiation is skipped without being looked at. It ends at IAC SE,
          // the bytes 255 240; a 255 followed by something else is part of the content.
          if (b == 255) state = TState::SubIAC;
          break;
        case TState::SubIAC:
          state = b == 240 ? TState::Data : TState::Sub;
          break;
      }
      if (ended) break;
    }
    // Just the bytes looked at are removed. The loop stops at the end of a line, so commands the
    // client sent ahead stay in the buffer for the next call.
    input.Remove(used);
    if (!answers.empty()) io->Write(answers.data(), answers.size());
    if (ended && overlong) {
      // Too long to be a command: the client is told, and the next line is read.
      std::unique_ptr<TPxReply> reply = MakeReply();
      reply->SetReply(500, Res(RSFTPSvrLineTooLong));
      PxWriteReply(context, *reply);
      line.clear();
      overlong = false;
      continue;
    }
    if (ended && line.empty()) continue;  // an empty line is no command: read on
    if (ended) {
      // The finished line is turned into text in the session's encoding. If the connection has
      // none set, the 8-bit encoding is used.
      const IPxTextEncoding& encoding = io->DefStringEncoding();
      const IPxTextEncoding& use = encoding ? encoding : PraxoTextEncoding_8Bit();
      return use->GetString(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    }
    // Looked at before each wait, so a stopping server or a lost connection ends the read within
    // one slice at the latest.
    if (Terminating() || !connection->Connected()) return {};
    // Asking whether the connection is up may have buffered what the client sent meanwhile.
    if (!io->InputBufferIsEmpty()) continue;
    // With an idle time-out the wait is the shorter of the time left and a slice: with 4000 ms
    // left it is 4000, with 60000 left it is 10000. Without one the reader waits slice after
    // slice.
    int wait = InputSliceMs;
    if (idle > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        // Silent for IdleTimeout: the client is told, and its thread is freed.
        try {
          // A client that has been silent may not be reading either. The short send time-out keeps
          // this farewell from blocking the thread it is meant to free.
          io->SetSendTimeout(1000);
          std::unique_ptr<TPxReply> reply = MakeReply();
          reply->SetReply(421, Res(RSFTPSvrServiceNotAvailable));
          PxWriteReply(context, *reply);
        } catch (const std::exception&) {
          PxIgnoreException("TPxFTPServer.IdleTimeout");
        }
        connection->Disconnect(false);
        return {};
      }
      wait = static_cast<int>(std::min<long long>(left, InputSliceMs));
    }
    io->CheckForDataOnSource(wait);
    // Bytes that arrived together with the close are still processed, because the reader gives up
    // only when the buffer is empty as well.
    if (io->InputBufferIsEmpty() && io->ClosedGracefully()) return {};
  }
}

// ---- reply helpers ----------------------------------------------------------------------------

void TPxFTPServer::CmdNotImplemented(TPxCommand& aCmd) {
  aCmd.Reply().SetReply(550, Fmt(RSFTPSvrCmdNotImplemented, {aCmd.CommandHandler()->Command()}));
}

void TPxFTPServer::CmdFileActionAborted(TPxCommand& aCmd) {
  aCmd.Reply().SetReply(550, Res(RSFTPSvrFileActionAborted));
}

void TPxFTPServer::CmdTwineFileActionAborted(TPxCommand& aCmd) {
  // The same text as CmdFileActionAborted but with 504, which the MD5 and MMD5 commands use for a
  // file they get no sum for.
  aCmd.Reply().SetReply(504, Res(RSFTPSvrFileActionAborted));
}

void TPxFTPServer::CmdInvalidParamNum(TPxCommand& aCmd) {
  aCmd.Reply().SetReply(501, Fmt(RSFTPSvrInvalidParamNum, {aCmd.CommandHandler()->Command()}));
}

void TPxFTPServer::CmdInvalidParams(TPxCommand& aCmd) {
  aCmd.Reply().SetReply(501, Fmt(RSFTPSvrInvalidParams, {aCmd.CommandHandler()->Command()}));
}

void TPxFTPServer::CmdCommandSuccessful(TPxCommand& aCmd, int aCode) {
  aCmd.Reply().SetReply(aCode, Fmt(RSFTPSvrCmdSuccessful, {aCmd.CommandHandler()->Command()}));
}

void TPxFTPServer::CmdSyntaxError(TPxContext* aContext, const std::string& aLine,
                                  const TPxReply* aReply) {
  // A copy of its own: sessions run on their own threads.
  std::unique_ptr<TPxReply> reply = MakeReply();
  // Starts from the caller's reply or the server's standard one for unknown commands, takes its
  // code, with 500 if it has none, and replaces the text by one that names the rejected line. The
  // reply is written at once, not left for the command's end.
  reply->Assign(aReply != nullptr ? *aReply : ReplyUnknownCommand());
  if (reply->Code().empty()) reply->SetCode("500");
  reply->SetReply(reply->NumericCode(),
                  PxFTPServer::ReplyLineText(
                      Fmt(RSFTPSvrCmdNotRecognized, {PxGlobalProtocols::UpCaseFirstWord(aLine)})));
  PxWriteReply(aContext, *reply);
}

void TPxFTPServer::CmdSyntaxError(TPxCommand& aCmd) {
  // The reply has already gone out in this call, so the automatic one is switched off. Without
  // that the client would get two answers to one command and take the second for the answer to its
  // next.
  CmdSyntaxError(aCmd.Context(), aCmd.RawLine(), &ReplyUnknownCommand());
  aCmd.SetPerformReply(false);
}

void TPxFTPServer::SetRFCReplyFormat(TPxReply& aReply) {
  // In this format the lines between the first and the last are indented, as the answers to FEAT
  // and MLST require. Replies of another class are left alone.
  if (auto* ftp = dynamic_cast<TPxReplyFTP*>(&aReply))
    ftp->SetReplyFormat(TPxReplyRFCFormat::rfIndentMidLines);
}

// ---- paths ------------------------------------------------------------------------------------

std::string TPxFTPServer::FTPNormalizePath(const std::string& aPath) const {
  // Backslashes count as separators only in the DOS and the system-dependent mode. In the other
  // modes a backslash is an ordinary character of a file name and has to survive.
  if (FPathProcessing != TPxFTPPathProcessing::ftppDOS &&
      FPathProcessing != TPxFTPPathProcessing::ftpOSDependent)
    return aPath;
  std::string result = aPath;
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

std::string TPxFTPServer::DoProcessPath(TPxFTPServerContext* aContext, const std::string& aPath) {
  // Turns the path a client sent into the one handed to the file system or event. In custom mode
  // the event has full control, and without an event the path stays as it came. Otherwise the
  // result is absolute, resolved against the session's current directory, and cannot leave "/".
  if (FPathProcessing == TPxFTPPathProcessing::ftppCustom) {
    std::string path = aPath;
    if (OnCustomPathProcess) OnCustomPathProcess(aContext, path);
    return path;
  }
  return CanonicalPath(aContext->CurrentDir(), FTPNormalizePath(aPath));
}

std::string TPxFTPServer::CDUPDir(TPxFTPServerContext* aContext) {
  // The result still goes through DoProcessPath in the callers. In the DOS modes the backslash
  // form becomes "../" there. In custom mode the event has already worked on "..", and it sees its
  // own result again when a caller processes it.
  switch (FPathProcessing) {
    case TPxFTPPathProcessing::ftppUnix:
      return "../";
    case TPxFTPPathProcessing::ftppCustom:
      return DoProcessPath(aContext, "..");
    default:
      return "..\\";
  }
}

std::string TPxFTPServer::IgnoreLastPathDelim(const std::string& aPath) const {
  if (FPathProcessing == TPxFTPPathProcessing::ftppCustom) return aPath;
  // At most one trailing separator is removed: "pub/" becomes "pub" and "pub//" becomes "pub/".
  // Empty text and "/" both give "/", which is why a CWD without an argument leads to the root.
  std::string result = aPath;
  const bool dos = FPathProcessing != TPxFTPPathProcessing::ftppUnix;
  if (!result.empty() && (result.back() == '/' || (dos && result.back() == '\\')))
    result.pop_back();
  return result.empty() ? "/" : result;
}

// ---- dispatchers ------------------------------------------------------------------------------

void TPxFTPServer::DoOnDataPortBeforeBind(TPxFTPServerContext* aContext) {
  if (OnDataPortBeforeBind) OnDataPortBeforeBind(aContext);
}

void TPxFTPServer::DoOnDataPortAfterBind(TPxFTPServerContext* aContext) {
  if (OnDataPortAfterBind) OnDataPortAfterBind(aContext);
}

void TPxFTPServer::DoOnChangeDirectory(TPxFTPServerContext* aContext, std::string& vDirectory) {
  // The pattern of these dispatchers: a file system component takes precedence, the event is used
  // only without one, and with neither nothing happens. The directory is passed by reference, and
  // CWD stores whatever comes back as the new current directory.
  if (FFTPFileSystem != nullptr)
    FFTPFileSystem->ChangeDir(aContext, vDirectory);
  else if (OnChangeDirectory)
    OnChangeDirectory(aContext, vDirectory);
}

void TPxFTPServer::DoOnMakeDirectory(TPxFTPServerContext* aContext, std::string& vDirectory) {
  if (FFTPFileSystem != nullptr)
    FFTPFileSystem->MakeDirectory(aContext, vDirectory);
  else if (OnMakeDirectory)
    OnMakeDirectory(aContext, vDirectory);
}

void TPxFTPServer::DoOnRemoveDirectory(TPxFTPServerContext* aContext, std::string& vDirectory) {
  if (FFTPFileSystem != nullptr)
    FFTPFileSystem->RemoveDirectory(aContext, vDirectory);
  else if (OnRemoveDirectory)
    OnRemoveDirectory(aContext, vDirectory);
}

void TPxFTPServer::DoOnRenameFile(TPxFTPServerContext* aContext, const std::string& aRenameFromFile,
                                  const std::string& aRenameToFile) {
  // The file system receives just the target and reads the source from the session. RNFR must
  // therefore still be set in the context during this call, while the event gets both names as
  // arguments.
  if (FFTPFileSystem != nullptr)
    FFTPFileSystem->RenameFile(aContext, aRenameToFile);
  else if (OnRenameFile)
    OnRenameFile(aContext, aRenameFromFile, aRenameToFile);
}

void TPxFTPServer::DoOnDeleteFile(TPxFTPServerContext* aContext, const std::string& aPathName) {
  if (FFTPFileSystem != nullptr)
    FFTPFileSystem->DeleteFile(aContext, aPathName);
  else if (OnDeleteFile)
    OnDeleteFile(aContext, aPathName);
}

void TPxFTPServer::DoOnGetFileSize(TPxFTPServerContext* aContext, const std::string& aFilename,
                                   std::int64_t& vFileSize) {
  if (FFTPFileSystem != nullptr)
    FFTPFileSystem->GetFileSize(aContext, aFilename, vFileSize);
  else if (OnGetFileSize)
    OnGetFileSize(aContext, aFilename, vFileSize);
}

void TPxFTPServer::DoOnGetFileDate(TPxFTPServerContext* aContext, const std::string& aFilename,
                                   TDateTime& vFileDate) {
  // The file system reports local time, which is converted here because MDTM answers in GMT. The
  // event's value is passed on unchanged, so a handler has to deliver GMT itself. Zero or less
  // means "no date" and is not converted.
  if (FFTPFileSystem != nullptr) {
    FFTPFileSystem->GetFileDate(aContext, aFilename, vFileDate);
    if (vFileDate > 0) vFileDate = LocalToUTC(vFileDate);
  } else if (OnGetFileDate) {
    OnGetFileDate(aContext, aFilename, vFileDate);
  }
}

void TPxFTPServer::DoOnSetModifiedTime(TPxFTPServerContext* aContext, const std::string& aFileName,
                                       TDateTime& vDateTime) {
  if (FFTPFileSystem != nullptr)
    FFTPFileSystem->SetModifiedFileDate(aContext, aFileName, vDateTime);
  else if (OnSetModifiedTime)
    OnSetModifiedTime(aContext, aFileName, vDateTime);
}

void TPxFTPServer::DoOnSetModifiedTime(TPxFTPServerContext* aContext, const std::string& aFileName,
                                       std::string& vText) {
  // Overload for a time stamp still in its protocol form. It is read as GMT, handed on, and then
  // written back from the value that came out, so the reply shows what the handler made of it
  // rather than what the client sent.
  TDateTime value = PxGlobalProtocols::FTPMLSToGMTDateTime(vText);
  DoOnSetModifiedTime(aContext, aFileName, value);
  vText = PxGlobalProtocols::FTPGMTDateTimeToMLS(value, true);
}

void TPxFTPServer::DoOnSetCreationTime(TPxFTPServerContext* aContext, const std::string& aFileName,
                                       TDateTime& vDateTime) {
  // Creation times go to the event alone, and only when no file system component is set.
  if (FFTPFileSystem == nullptr && OnSetCreationTime)
    OnSetCreationTime(aContext, aFileName, vDateTime);
}

void TPxFTPServer::DoOnSetCreationTime(TPxFTPServerContext* aContext, const std::string& aFileName,
                                       std::string& vText) {
  // The creation time is read as local time here, in contrast to the modification time above. It
  // too is written back from the value after the handler has run.
  TDateTime value = PxGlobalProtocols::FTPMLSToLocalDateTime(vText);
  DoOnSetCreationTime(aContext, aFileName, value);
  vText = PxGlobalProtocols::FTPLocalDateTimeToMLS(value, true);
}

void TPxFTPServer::DoOnSetModifiedTimeGMT(TPxFTPServerContext* aContext,
                                          const std::string& aFileName, TDateTime& vDateTime) {
  if (OnSetModifiedTime) OnSetModifiedTime(aContext, aFileName, vDateTime);
}

void TPxFTPServer::DoOnSetCreationTimeGMT(TPxFTPServerContext* aContext,
                                          const std::string& aFileName, TDateTime& vDateTime) {
  if (OnSetCreationTime) OnSetCreationTime(aContext, aFileName, vDateTime);
}

void TPxFTPServer::DoOnCRCFile(TPxFTPServerContext* aContext, const std::string& aFileName,
                               std::unique_ptr<TStream>& vStream) {
  if (FFTPFileSystem != nullptr)
    FFTPFileSystem->GetCRCCalcStream(aContext, aFileName, vStream);
  else if (OnCRCFile)
    OnCRCFile(aContext, aFileName, vStream);
}

void TPxFTPServer::DoOnCombineFiles(TPxFTPServerContext* aContext,
                                    const std::string& aTargetFileName, TStrings& aParts) {
  if (FFTPFileSystem != nullptr)
    FFTPFileSystem->CombineFiles(aContext, aTargetFileName, aParts);
  else if (OnCombineFiles)
    OnCombineFiles(aContext, aTargetFileName, aParts);
}

void TPxFTPServer::DoOnFileExistCheck(TPxFTPServerContext* aContext, const std::string& aPathName,
                                      bool& vExist) {
  // The caller's initial value of vExist decides when there is no event. Both callers start with
  // false, so without a handler a file counts as absent.
  if (OnFileExistCheck) OnFileExistCheck(aContext, aPathName, vExist);
}

void TPxFTPServer::DoOnPASVBeforeBind(TPxFTPServerContext* aContext, std::string& vIP,
                                      std::uint16_t& vPortMin, std::uint16_t& vPortMax,
                                      TPxIPVersion aIPVer) {
  if (OnPASVBeforeBind) OnPASVBeforeBind(aContext, vIP, vPortMin, vPortMax, aIPVer);
}

void TPxFTPServer::DoOnPASVReply(TPxFTPServerContext* aContext, std::string& vIP,
                                 std::uint16_t& vPort, TPxIPVersion aIPVer) {
  if (OnPASVReply) OnPASVReply(aContext, vIP, vPort, aIPVer);
}

// ---- the command table ------------------------------------------------------------------------

namespace {

// How a command is guarded before its handler runs. No means no test at this level, Yes answers
// 530 to a session that is not logged in, and Action answers 550 in the same case.
enum class TLogin { No, Yes, Action };

// One row of the command table. A row without a handler is answered from its code and text alone,
// and a code of 0 leaves the default of the table in place.
struct TEntry {
  const char* Word;
  // A null pointer means there is nothing to run: the prepared normal reply is the whole answer.
  void (TPxFTPServer::*Handler)(TPxCommand&);
  // The reply code used when the handler throws; the text comes from the exception.
  int ExceptionCode;
  int NormalCode;
  const char* NormalText;  ///< with "%s" for the word, or nullptr
  TLogin Login;
  const char* Help;
  const char* Mark;
  // Hidden words work like the others but do not show up in HELP.
  bool Hidden;
};

}  // namespace

void TPxFTPServer::InitializeCommandHandlers() {
  TPxExplicitTLSServer::InitializeCommandHandlers();
  using S = TPxFTPServer;
  // The rows below are data; the loop after them turns each into a handler. New commands belong
  // here, with a look at HelpAvailable, HelpUnimplemented and CommandFEAT, which keep their own
  // lists of words and conditions.
  const char* notImpl = "\"%s\" Command not implemented.";
  const TEntry entries[] = {
      {"USER", &S::CommandUSER, 0, 0, nullptr, TLogin::No, "Syntax: USER <sp> username", "", false},
      {"PASS", &S::CommandPASS, 0, 0, nullptr, TLogin::No, "Syntax: PASS <sp> password", "", false},
      {"ACCT", &S::CommandACCT, 0, 0, nullptr, TLogin::No,
       "ACCT        (specify account); unimplemented.", "*", false},
      {"CWD", &S::CommandCWD, 550, 0, nullptr, TLogin::Yes, "Syntax: CWD [ <sp> directory-name ]",
       "", false},
      {"CDUP", &S::CommandCDUP, 550, 0, nullptr, TLogin::Yes,
       "Syntax: CDUP (change to parent directory)", "", false},
      {"SMNT", nullptr, 0, 502, notImpl, TLogin::No,
       "SMNT        (structure mount); unimplemented.", "*", false},
      {"QUIT", &S::CommandQUIT, 0, 221, "Goodbye.", TLogin::No, "Syntax: QUIT (terminate service)",
       "", false},
      {"REIN", &S::CommandREIN, 0, 0, nullptr, TLogin::Yes,
       "Syntax: REIN (reinitialize server state)", "", false},
      {"PORT", &S::CommandPORT, 0, 0, nullptr, TLogin::Yes, "Syntax: PORT <sp> b0, b1, b2, b3, b4",
       "", false},
      {"PASV", &S::CommandPASV, 0, 0, nullptr, TLogin::Yes,
       "Syntax: PASV (set server in passive mode)", "", false},
      {"P@SW", &S::CommandPASV, 0, 0, nullptr, TLogin::Yes, nullptr, "", true},
      {"TYPE", &S::CommandTYPE, 0, 0, nullptr, TLogin::Yes, "Syntax: TYPE <sp> [ A | E | I | L ]",
       "", false},
      {"STRU", &S::CommandSTRU, 0, 0, nullptr, TLogin::Yes, "Syntax: STRU (specify file structure)",
       "", false},
      {"MODE", &S::CommandMODE, 501, 0, nullptr, TLogin::Yes,
       "Syntax: MODE (specify transfer mode)", "", false},
      {"RETR", &S::CommandRETR, 550, 0, nullptr, TLogin::Yes, "Syntax: RETR <sp> file-name", "",
       false},
      {"STOR", &S::CommandSSAP, 551, 0, nullptr, TLogin::Yes, "Syntax: STOR <sp> file-name", "",
       false},
      {"STOU", &S::CommandSSAP, 551, 0, nullptr, TLogin::Yes, "Syntax: STOU <sp> file-name", "",
       false},
      {"APPE", &S::CommandSSAP, 550, 0, nullptr, TLogin::Yes, "Syntax: APPE <sp> file-name", "",
       false},
      {"ALLO", &S::CommandALLO, 550, 0, nullptr, TLogin::Yes,
       "Syntax: ALLO allocate storage (vacuously)", "", false},
      {"REST", &S::CommandREST, 550, 0, nullptr, TLogin::Yes, "Syntax: REST (restart command)", "",
       false},
      {"RNFR", &S::CommandRNFR, 550, 0, nullptr, TLogin::Yes, "Syntax: RNFR <sp> file-name", "",
       false},
      {"RNTO", &S::CommandRNTO, 550, 0, nullptr, TLogin::Yes, "Syntax: RNTO <sp> file-name", "",
       false},
      {"ABOR", &S::CommandABOR, 550, 0, nullptr, TLogin::Yes, "Syntax: ABOR (abort operation)", "",
       false},
      {"DELE", &S::CommandDELE, 550, 0, nullptr, TLogin::Action, "Syntax: DELE <sp> file-name", "",
       false},
      {"RMD", &S::CommandRMD, 550, 0, nullptr, TLogin::Yes, "Syntax: RMD <sp> path-name", "",
       false},
      {"MKD", &S::CommandMKD, 550, 0, nullptr, TLogin::Yes, "Syntax: MKD <sp> path-name", "",
       false},
      {"PWD", &S::CommandPWD, 550, 0, nullptr, TLogin::Yes,
       "Syntax: PWD (return current directory)", "", false},
      {"LIST", &S::CommandLIST, 450, 0, nullptr, TLogin::Yes, "Syntax: LIST [ <sp> path-name ]", "",
       false},
      {"NLST", &S::CommandLIST, 450, 0, nullptr, TLogin::Yes, "Syntax: NLST [ <sp> path-name ]", "",
       false},
      {"SITE", &S::CommandSITE, 501, 0, nullptr, TLogin::No,
       "Syntax: SITE (site-specific commands)", "", false},
      {"SYST", &S::CommandSYST, 501, 0, nullptr, TLogin::No,
       "Syntax: SYST (get type of operating system)", "", false},
      {"STAT", &S::CommandSTAT, 450, 0, nullptr, TLogin::Yes,
       "Syntax: STAT [ <sp> path-name ] (status)", "", false},
      {"NOOP", nullptr, 550, 200, "%s Command successful.", TLogin::No, "Syntax: NOOP", "", false},
      {"XMKD", &S::CommandMKD, 551, 0, nullptr, TLogin::Yes, "Syntax: XMKD <sp> path-name", "",
       false},
      {"XCWD", &S::CommandCWD, 550, 0, nullptr, TLogin::Yes, "Syntax: XCWD [ <sp> directory-name ]",
       "", false},
      {"XRMD", &S::CommandRMD, 551, 0, nullptr, TLogin::Yes, "Syntax: XRMD <sp> path-name", "",
       false},
      {"XPWD", &S::CommandPWD, 502, 0, nullptr, TLogin::Yes,
       "Syntax: PWD (return current directory)", "", false},
      {"XCUP", &S::CommandCDUP, 551, 0, nullptr, TLogin::Yes,
       "Syntax: XCUP (change to parent directory)", "", false},
      {"FEAT", &S::CommandFEAT, 501, 0, nullptr, TLogin::No, "Syntax: FEAT (returns feature list)",
       "", false},
      {"OPTS", &S::CommandOPTS, 501, 0, nullptr, TLogin::No,
       "Syntax: OPTS <sp> command [<sp> options]", "", false},
      {"SIZE", &S::CommandSIZE, 550, 0, nullptr, TLogin::Yes, "Syntax: SIZE <sp> path-name", "",
       false},
      {"EPSV", &S::CommandEPSV, 501, 0, nullptr, TLogin::Yes,
       "Syntax: EPSV (returns port |||port|)", "", false},
      {"EPRT", &S::CommandEPRT, 501, 0, nullptr, TLogin::Yes, "Syntax: EPRT <sp> |proto|addr|port|",
       "", false},
      {"MDTM", &S::CommandMDTM, 550, 0, nullptr, TLogin::Yes, "Syntax: MDTM <sp> path-name", "",
       false},
      {"AUTH", &S::CommandAUTH, 501, 0, nullptr, TLogin::No, "Syntax: AUTH <sp> mechanism-name", "",
       false},
      {"PBSZ", &S::CommandPBSZ, 501, 0, nullptr, TLogin::No,
       "Syntax: PBSZ <sp> protection buffer size", "", false},
      {"PROT", &S::CommandPROT, 501, 0, nullptr, TLogin::No, "Syntax: PROT <sp> protection code",
       "", false},
      {"CCC", &S::CommandCCC, 0, 0, nullptr, TLogin::Yes, "Syntax: CCC (clear command channel)", "",
       false},
      {"MIC", &S::CommandSecRFC, 0, 0, nullptr, TLogin::No,
       "MIC         (integrity protected command); unimplemented.", "*", false},
      {"CONF", &S::CommandSecRFC, 0, 0, nullptr, TLogin::No,
       "CONF        (confidentiality protected command); unimplemented.", "*", false},
      {"ENC", &S::CommandSecRFC, 0, 0, nullptr, TLogin::No,
       "ENC         (privacy protected command); unimplemented.", "*", false},
      {"MLSD", &S::CommandMLSD, 550, 0, nullptr, TLogin::Yes, "Syntax: MLSD [ <sp> path-name ]", "",
       false},
      {"MLST", &S::CommandMLST, 550, 0, nullptr, TLogin::Yes, "Syntax: MLST [ <sp> path-name ]", "",
       false},
      {"MFMT", &S::CommandMFMT, 550, 0, nullptr, TLogin::Yes,
       "Syntax: MFMT [ATime] [Path-name]<CRLF>", "", false},
      {"MFCT", &S::CommandMFCT, 550, 0, nullptr, TLogin::Yes, "Syntax: MFCT [ATime] [Path-name]",
       "", false},
      {"MFF", &S::CommandMFF, 550, 0, nullptr, TLogin::Yes,
       "Syntax: MFF [ mff-facts ] SP path-name", "", false},
      {"MD5", &S::CommandMD5, 504, 0, nullptr, TLogin::Yes, "Syntax: MD5 [Pathname]", "", false},
      {"MMD5", &S::CommandMMD5, 504, 0, nullptr, TLogin::Yes,
       "Syntax: MMD5 [Filepath1], [Filepath2] [...]", "", false},
      {"XCRC", &S::CommandCheckSum, 550, 0, nullptr, TLogin::Yes,
       "Syntax: XCRC \"[file-name]\" [start] [finish]", "", false},
      {"COMB", &S::CommandCOMB, 550, 0, nullptr, TLogin::Yes,
       "Syntax: COMB \"[file-name]\" [start] [finish]", "", false},
      {"SSCN", &S::CommandSSCN, 550, 200, nullptr, TLogin::Yes, "Syntax: SSCN [ON|OFF]", "", false},
      {"CPSV", &S::CommandCPSV, 0, 0, nullptr, TLogin::Yes,
       "Syntax: CPSV (set server in passive mode with SSL Connect)", "", false},
      {"XMD5", &S::CommandCheckSum, 550, 0, nullptr, TLogin::Yes,
       "Syntax: XMD5 \"[filename]\" [start] [finish]", "", false},
      {"XSHA1", &S::CommandCheckSum, 550, 0, nullptr, TLogin::Yes,
       "Syntax: XSHA1 \"[filename]\" [start] [finish]", "", false},
      {"XSHA256", &S::CommandCheckSum, 550, 0, nullptr, TLogin::Yes,
       "Syntax: XSHA256 \"[filename]\" [start] [finish]", "", false},
      {"XSHA512", &S::CommandCheckSum, 550, 0, nullptr, TLogin::Yes,
       "Syntax: XSHA512 \"[filename]\" [start] [finish]", "", false},
      {"AVBL", &S::CommandAVBL, 500, 0, nullptr, TLogin::Action,
       "Syntax: AVBL [<sp> dirpath] (returns the number of bytes available for uploading in the "
       "directory or current working directory)",
       "", false},
      {"DSIZ", &S::CommandDSIZ, 500, 0, nullptr, TLogin::Action,
       "DSIZ [<sp> dirpath] (returns the number of bytes in the directory or current working "
       "directory, including sub directories)",
       "", false},
      {"RMDA", &S::CommandRMDA, 550, 0, nullptr, TLogin::Action,
       "RMDA <sp> pathname (deletes (removes) the specified directory and it s contents)", "",
       false},
      {"CLNT", &S::CommandCLNT, 550, 200, "Noted.", TLogin::No, "Syntax: CLNT<space><clientname>",
       "", false},
      {"SPSV", &S::CommandSPSV, 0, 0, nullptr, TLogin::Yes,
       "Syntax: SPSV (set server in passive mode)", "", false},
      {"HOST", &S::CommandHOST, 504, 0, nullptr, TLogin::No,
       "Syntax: HOST <sp> domain (select a domain prior to logging in)", "", false},
      {"MLFL", nullptr, 0, 502, notImpl, TLogin::No, "MLFL        (mail file); unimplemented.", "*",
       false},
      {"MAIL", nullptr, 0, 502, notImpl, TLogin::No, "MAIL        (mail to user); unimplemented.",
       "*", false},
      {"MSND", nullptr, 0, 502, notImpl, TLogin::No,
       "MSND        (mail send to terminal); unimplemented.", "*", false},
      {"MSOM", nullptr, 0, 502, notImpl, TLogin::No,
       "MSOM        (mail send to terminal or mailbox); unimplemented.", "*", false},
      {"MSAM", nullptr, 0, 502, notImpl, TLogin::No,
       "MSAM        (mail send to terminal and mailbox); unimplemented.", "*", false},
      {"MRSQ", nullptr, 0, 502, notImpl, TLogin::No,
       "MRSQ        (mail recipient scheme question); unimplemented.", "*", false},
      {"MRCP", nullptr, 0, 502, notImpl, TLogin::No, "MRCP        (mail recipient); unimplemented.",
       "*", false},
      {"HELP", &S::CommandHELP, 0, 214, nullptr, TLogin::No, "Syntax: HELP [ <sp> <string> ]", "",
       false},
      {"XAUT", &S::CommandXAUT, 0, 0, nullptr, TLogin::No,
       "Syntax: XAUT <sp> 2 <sp> <encrypted username and password>", "", false},
  };
  for (const TEntry& entry : entries) {
    TPxCommandHandler& handler = CommandHandlers().Add(entry.Word);
    if (entry.ExceptionCode != 0) handler.ExceptionReply().SetNumericCode(entry.ExceptionCode);
    if (entry.NormalCode != 0) {
      // The word is offered to the text for its "%s". A row with a code but no text, such as HELP
      // or SSCN, starts with an empty text that its handler fills in.
      const std::string text = entry.NormalText != nullptr
                                   ? PraxoFormat(entry.NormalText, {std::string(entry.Word)})
                                   : "";
      handler.NormalReply().SetReply(entry.NormalCode, text);
    }
    if (entry.Help != nullptr) handler.Description().Add(entry.Help);
    handler.SetHelpSuperScript(entry.Mark);
    handler.SetHelpVisible(!entry.Hidden);
    if (entry.Handler == nullptr) continue;
    // Method and login rule are copied into the closure. The table is a local array and is gone
    // when this function returns, so a reference to the row would dangle.
    auto method = entry.Handler;
    const TLogin login = entry.Login;
    handler.OnCommand = [this, method, login](TPxCommand& aCmd) {
      TPxFTPServerContext& context = FTPContext(aCmd);
      if (login == TLogin::Yes && !context.IsAuthenticated(aCmd)) return;
      // The second kind of guard: these commands report a missing login as a file action not
      // taken, with 550 instead of 530.
      if (login == TLogin::Action && !context.Authenticated()) {
        aCmd.Reply().SetReply(550, Res(RSFTPSvrFileActionNotTaken));
        return;
      }
      (this->*method)(aCmd);
    };
  }
  // QUIT closes the connection after its reply whether or not a banner event is set.
  CommandHandlers().Find("QUIT")->SetDisconnect(true);
  SetRFCReplyFormat(CommandHandlers().Find("FEAT")->NormalReply());
  SetRFCReplyFormat(CommandHandlers().Find("MLST")->NormalReply());
  // The ACCT entry follows OnUserAccount.
  SetOnUserAccount(FOnUserAccount);
  InitOPTSAndSiteTables();
}

void TPxFTPServer::InitOPTSAndSiteTables() {
  // The small tables share the exception reply of the main one. They are emptied before they are
  // filled, so that building them a second time does not double the entries.
  FDataChannelCommands->SetExceptionReply(&ExceptionReply());
  FSITECommands->SetExceptionReply(&ExceptionReply());
  FOPTSCommands->SetExceptionReply(&ExceptionReply());
  FDataChannelCommands->Clear();
  FSITECommands->Clear();
  FOPTSCommands->Clear();
  auto add = [this](TPxCommandHandlers& table, const char* word,
                    void (TPxFTPServer::*method)(TPxCommand&), int exceptionCode,
                    const char* help) -> TPxCommandHandler& {
    TPxCommandHandler& handler = table.Add(word);
    handler.ExceptionReply().SetNumericCode(exceptionCode);
    handler.Description().Add(help);
    // There is no login test at this level, and SITE itself is open before login in the main
    // table. Handlers here that need a login call IsAuthenticated themselves, and a new one has to
    // do the same.
    handler.OnCommand = [this, method](TPxCommand& aCmd) { (this->*method)(aCmd); };
    return handler;
  };
  // The two commands that are answered while a transfer runs. PollControl offers each line to this
  // table first and queues what it does not know.
  add(*FDataChannelCommands, "ABOR", &TPxFTPServer::CommandABOR, 550, "");
  add(*FDataChannelCommands, "STAT", &TPxFTPServer::CommandSTAT, 450, "");
  add(*FSITECommands, "HELP", &TPxFTPServer::CommandSiteHELP, 501,
      "Syntax: SITE HELP [ <sp> <string> ]");
  add(*FSITECommands, "ATTRIB", &TPxFTPServer::CommandSiteATTRIB, 501,
      "Syntax: SITE ATTRIB<SP>Attribs<SP>Filename");
  add(*FSITECommands, "UMASK", &TPxFTPServer::CommandSiteUMASK, 501, "Syntax: SITE UMASK");
  add(*FSITECommands, "CHMOD", &TPxFTPServer::CommandSiteCHMOD, 501,
      "Syntax: SITE CHMOD<SP>Permission numbers<SP>Filename");
  add(*FSITECommands, "CHOWN", &TPxFTPServer::CommandSiteCHOWN, 501,
      "Syntax: SITE CHOWN<SP>Owner[:Group]<SP>Filename<CRLF>");
  add(*FSITECommands, "CHGRP", &TPxFTPServer::CommandSiteCHGRP, 501,
      "Syntax: SITE CHGRP<SP>Group<SP>Filename<CRLF>");
  add(*FSITECommands, "DIRSTYLE", &TPxFTPServer::CommandSiteDIRSTYLE, 501,
      "Syntax: SITE DIRSTYLE (toggle directory format)");
  add(*FSITECommands, "ZONE", &TPxFTPServer::CommandSiteZONE, 530,
      "Syntax: SITE ZONE (returns the server offset from GMT)");
  TPxCommandHandler& utime =
      add(*FSITECommands, "UTIME", &TPxFTPServer::CommandSiteUTIME, 530,
          "Syntax:  SITE UTIME <file> <access-time> <modification-time> <creation time>");
  utime.Description().Add("         Each timestamp must be in the format YYYYMMDDhhmmss");
  utime.NormalReply().SetReply(200, Res(RSFTPSvrDateTimeChanged));
  add(*FOPTSCommands, "MLST", &TPxFTPServer::CommandOptsMLST, 501, "");
  add(*FOPTSCommands, "MODE Z", &TPxFTPServer::CommandOptsMODEZ, 501, "");
  // Both spellings lead to the same handler, which looks at the word to decide which arguments it
  // takes. The prepared code is 200.
  add(*FOPTSCommands, "UTF-8", &TPxFTPServer::CommandOptsUTF8, 501, "")
      .NormalReply()
      .SetNumericCode(200);
  add(*FOPTSCommands, "UTF8", &TPxFTPServer::CommandOptsUTF8, 501, "")
      .NormalReply()
      .SetNumericCode(200);
}

void TPxFTPServer::CommandNotYet(TPxCommand& aCmd) {
  aCmd.Reply().SetReply(
      502, Fmt(RSFTPSvrCmdNotImplemented, {UpperCase(aCmd.CommandHandler()->Command())}));
}

// ---- QUIT, REIN -------------------------------------------------------------------------------

void TPxFTPServer::CommandQUIT(TPxCommand& aCmd) {
  // The event can fill the reply with a banner of several lines. The code is set to 221
  // afterwards, whatever the event left there.
  if (OnQuitBanner) {
    OnQuitBanner(&FTPContext(aCmd), aCmd.Reply());
    aCmd.SetDisconnect(true);
  }
  aCmd.Reply().SetReply(221, aCmd.Reply().Text());
}

void TPxFTPServer::CommandREIN(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  // Returns the session to its state before login. The encoding goes back as well, since an
  // earlier OPTS UTF8 belonged to the previous user.
  context.ReInitialize();
  TPxIOHandler* io = aCmd.Context()->Connection()->IOHandler();
  io->SetDefStringEncoding(PraxoTextEncoding_8Bit());
  aCmd.Reply().SetReply(220, Res(RSFTPSvrServiceReady));
  if (UseTLS() == TPxUseTLS::utUseRequireTLS || UseTLS() == TPxUseTLS::utUseExplicitTLS) {
    // The reply goes out before the switch, while the client still expects TLS on this connection.
    // Sent afterwards it would arrive as plain text in an encrypted stream.
    aCmd.SendReply();
    if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(io))
      if (!tls->PassThrough()) tls->SetPassThrough(true);
    // Without a mechanism the session counts as unprotected again, so a server that requires TLS
    // demands a new AUTH before the next USER.
    context.FCCC = false;
    context.FAuthMechanism.clear();
  }
}

// ---- login ------------------------------------------------------------------------------------

void TPxFTPServer::DisconUser(TPxCommand& aCmd) {
  aCmd.SetDisconnect(true);
  // The standard reply is set first and stands if there is no event. After the event the code is
  // put back to 421, because the connection closes whatever the banner says.
  aCmd.Reply().SetReply(421, Res(RSFTPSvrServiceNotAvailable));
  if (OnLoginFailureBanner) {
    OnLoginFailureBanner(&FTPContext(aCmd), aCmd.Reply());
    aCmd.Reply().SetReply(421, aCmd.Reply().Text());
  }
}

namespace {
// When TLS is required, USER, PASS and XAUT are refused until AUTH has been completed, so that no
// password crosses the network in the clear. AUTH stores "TLS" for each mechanism name it accepts,
// hence the single comparison.
bool TLSRequiredFirst(const TPxFTPServer& server, const TPxFTPServerContext& context) {
  return server.UseTLS() == TPxUseTLS::utUseRequireTLS && context.AuthMechanism() != "TLS";
}
}  // namespace

void TPxFTPServer::CommandUSER(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (TLSRequiredFirst(*this, context)) return DisconUser(aCmd);
  // A new USER ends the previous login at once, before the new name has proved anything.
  context.SetAuthenticated(false);
  const std::string name = aCmd.UnparsedParams();
  // The comparison ignores case, but the session keeps the name as the client typed it. The type
  // chosen here decides which branch of AuthenticateUser the coming PASS takes.
  if (FAllowAnonymousLogin && FAnonymousAccounts.IndexOf(LowerCase(name)) >= 0) {
    context.SetUserType(TPxFTPUserType::utAnonymousUser);
    context.SetUsername(name);
    aCmd.Reply().SetReply(331, Res(RSFTPSvrAnonymousUserOkay));
    return;
  }
  context.SetUserType(TPxFTPUserType::utNormalUser);
  if (name.empty()) {
    aCmd.Reply().SetReply(332, Res(RSFTPSvrNeedAccount));
    return;
  }
  context.SetUsername(name);
  if (FUserAccounts != nullptr) {
    // The user manager may turn the name down through this flag, which ends the session with a
    // 421. Otherwise a challenge, if there is one, replaces the usual text of the 331, so that the
    // client can compute its answer from it.
    bool safe = true;
    const std::string challenge = FUserAccounts->ChallengeUser(safe, name);
    if (!safe) return DisconUser(aCmd);
    if (!challenge.empty()) {
      SetReply(aCmd, 331, challenge);
      return;
    }
  }
  aCmd.Reply().SetReply(331, Res(RSFTPSvrUserNameOkay));
}

void TPxFTPServer::CommandPASS(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (TLSRequiredFirst(*this, context)) return DisconUser(aCmd);
  context.SetAuthenticated(false);
  context.SetPassword(aCmd.UnparsedParams());
  AuthenticateUser(aCmd);
}

void TPxFTPServer::LoginSucceeded(TPxCommand& aCmd, TPxFTPServerContext& context, bool banner,
                                  const TPxResourceString& text) {
  // The banner event may add lines, but the code goes back to 230 afterwards. Clients decide by
  // the code, so a handler cannot turn a login into a failure here.
  aCmd.Reply().SetReply(230, Res(text));
  if (banner && OnLoginSuccessBanner) {
    OnLoginSuccessBanner(&context, aCmd.Reply());
    aCmd.Reply().SetReply(230, aCmd.Reply().Text());
  }
  // Failures count in a row: with a limit of 3, two wrong passwords followed by a right one leave
  // the full three tries again.
  context.FPasswordAttempts = 0;
}

void TPxFTPServer::LoginFailed(TPxCommand& aCmd, TPxFTPServerContext& context, bool delay) {
  ++context.FPasswordAttempts;
  const std::uint32_t delayMs = context.UserSecurity().InvalidPassDelay;
  if (delay && delayMs != 0) {
    // Slows down guessing; a stopping server does not wait for it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    // Sleeps in short slices to notice a server stop: a delay of 120 ms is slept as 50, 50 and
    // about 20.
    while (!Terminating() && std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(DelaySliceMs)));
    }
  }
  // The counter already includes this failure, so with a limit of 3 the third wrong password
  // closes the session. A limit of 0 means no limit. The counter survives a new USER; only a
  // success clears it.
  const std::uint32_t limit = context.UserSecurity().PasswordAttempts;
  if (limit != 0 && context.FPasswordAttempts >= limit)
    DisconUser(aCmd);
  else
    aCmd.Reply().SetReply(530, Res(RSFTPSvrNotLoggedIn));
}

void TPxFTPServer::AuthenticateUser(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  // Decides the login by the user type that USER or XAUT left behind. The session counts as logged
  // out until one of the branches says otherwise.
  context.SetAuthenticated(false);
  try {
    switch (context.UserType()) {
      case TPxFTPUserType::utAnonymousUser: {
        const std::string& password = context.Password();
        // An anonymous password may be anything but empty. With the strict check it must contain
        // at least one "@" or one ".", the least a mail address would have.
        const bool accepted =
            !password.empty() &&
            (!FAnonymousPassStrictCheck || password.find_first_of("@.") != std::string::npos);
        if (accepted) {
          context.SetAuthenticated(true);
          LoginSucceeded(aCmd, context, true, RSFTPSvrAnonymousUserLogged);
        } else {
          // Without a user type the next PASS is answered with 503, so after a failed anonymous
          // login the client has to begin with USER again.
          context.SetUserType(TPxFTPUserType::utNone);
          context.SetPassword("");
          LoginFailed(aCmd, context, true);
        }
        break;
      }
      case TPxFTPUserType::utNormalUser:
        // The user manager has the first say, and the event is asked only without one. On this
        // branch no success banner is requested, so the counter is cleared directly instead of
        // through LoginSucceeded.
        if (FUserAccounts != nullptr) {
          context.SetAuthenticated(
              FUserAccounts->AuthenticateUser(context.Username(), context.Password()));
          if (context.Authenticated()) {
            context.FPasswordAttempts = 0;
            aCmd.Reply().SetReply(230, Res(RSFTPSvrUserLogged));
          } else {
            // The rejected password is wiped, while the name and the user type stay, so the client
            // may simply send another PASS.
            context.SetPassword("");
            LoginFailed(aCmd, context, true);
          }
        } else if (OnUserLogin) {
          bool authenticated = false;
          OnUserLogin(&context, context.Username(), context.Password(), authenticated);
          context.SetAuthenticated(authenticated);
          if (authenticated) {
            // Name and password were right but the handler asked for an account as well. The login
            // is taken back and the 332 sends the client to ACCT, which finishes it. The early
            // return also keeps OnAfterUserLogin from running too soon.
            if (context.AccountNeeded() && FOnUserAccount) {
              context.SetAuthenticated(false);
              aCmd.Reply().SetReply(332, Res(RSFTPSvrNeedAccount));
              return;
            }
            LoginSucceeded(aCmd, context, true, RSFTPSvrUserLogged);
          } else {
            context.SetPassword("");
            LoginFailed(aCmd, context, true);
          }
        } else {
          // With neither a manager nor an event there is nobody to confirm a password, so a normal
          // user cannot log in.
          aCmd.Reply().SetReply(530, Res(RSFTPSvrNotLoggedIn));
        }
        break;
      case TPxFTPUserType::utNone:
        aCmd.Reply().SetReply(503, Res(RSFTPSvrLoginWithUser));
        break;
    }
  } catch (const std::exception& error) {
    // An error in the manager or a handler becomes a 503 with its message, flattened to one line,
    // unless it means that the connection itself is lost.
    if (PxEndsConnection(error)) throw;
    SetReply(aCmd, 503, error.what());
  }
  // Runs only after a completed login, when the reply is already set, and not for a session that
  // is about to be closed.
  if (context.Authenticated() && OnAfterUserLogin && !aCmd.Disconnect()) OnAfterUserLogin(&context);
}

void TPxFTPServer::CommandXAUT(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (TLSRequiredFirst(*this, context)) return DisconUser(aCmd);
  const std::string& param = aCmd.UnparsedParams();
  // "<mode> <coded text>": anything else cannot have come from an XAUT client.
  const std::size_t blank = param.find(' ');
  // The coded part must have an even length because two characters carry one byte. At least one
  // digit must precede the blank, and something must follow it.
  bool wellFormed = blank != std::string::npos && blank > 0 && blank + 1 < param.size() &&
                    (param.size() - blank - 1) % 2 == 0;
  for (std::size_t i = 0; wellFormed && i < blank; ++i)
    wellFormed = param[i] >= '0' && param[i] <= '9';
  // Each pair holds a byte as two half bytes, and each character must lie within the 16 values
  // above its base. Checking this here means the decoder gets to see only text of the right form.
  for (std::size_t i = blank + 1; wellFormed && i < param.size(); i += 2)
    wellFormed = param[i] >= PxFTPCommon::PxXAUTBaseHigh &&
                 param[i] < PxFTPCommon::PxXAUTBaseHigh + 16 &&
                 param[i + 1] >= PxFTPCommon::PxXAUTBaseLow &&
                 param[i + 1] < PxFTPCommon::PxXAUTBaseLow + 16;
  if (!wellFormed) {
    CmdInvalidParams(aCmd);
    return;
  }
  std::string decoded;
  try {
    // The key is the one this session's greeting announced, so a coded text from another session
    // decodes to something else.
    decoded = PxFTPCommon::ExtractAutInfoFromXAUT(param, context.FXAUTKey);
  } catch (const std::exception& error) {
    if (PxEndsConnection(error)) throw;
    CmdInvalidParams(aCmd);
    return;
  }
  // The last colon separates name and password, so the name may itself contain colons. If there is
  // no colon, or only one in first place, the whole text is the name and the password is empty.
  const std::size_t colon = decoded.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    context.SetUsername(decoded);
    context.SetPassword("");
  } else {
    context.SetUsername(decoded.substr(0, colon));
    // No more than 255 characters are looked at after the colon. A password is taken only if this
    // stretch ends with the marker, which is then cut off.
    std::string rest = decoded.substr(colon + 1, 255);
    const std::string_view marker = PxFTPCommon::PxXAUTPasswordMarker;
    if (rest.size() >= marker.size() &&
        rest.compare(rest.size() - marker.size(), marker.size(), marker) == 0)
      context.SetPassword(rest.substr(0, rest.size() - marker.size()));
  }
  // From here on the login runs as if USER and PASS had been sent one after the other, with the
  // same test for anonymous names.
  context.SetAuthenticated(false);
  context.SetUserType(FAllowAnonymousLogin &&
                              FAnonymousAccounts.IndexOf(LowerCase(context.Username())) >= 0
                          ? TPxFTPUserType::utAnonymousUser
                          : TPxFTPUserType::utNormalUser);
  AuthenticateUser(aCmd);
}

void TPxFTPServer::CommandACCT(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!FOnUserAccount) {
    aCmd.Reply().SetReply(502, Fmt(RSFTPSvrCmdNotImplemented, {"ACCT"}));
    return;
  }
  context.SetAccount(aCmd.UnparsedParams());
  // Starts as false, so a handler that does nothing refuses. Success means the account requirement
  // is settled, and a failure counts against the password limit but comes without the delay.
  bool authenticated = false;
  FOnUserAccount(&context, context.Username(), context.Password(), context.Account(),
                 authenticated);
  context.SetAuthenticated(authenticated);
  if (authenticated) {
    context.SetAccountNeeded(false);
    LoginSucceeded(aCmd, context, true, RSFTPSvrUserLogged);
  } else {
    context.SetPassword("");
    LoginFailed(aCmd, context, false);
  }
}

void TPxFTPServer::CommandHOST(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnHostCheck) return CmdSyntaxError(aCmd);
  // HOST selects a virtual host for the login to come, so it is refused once a user name is known.
  if (!context.Username().empty()) {
    aCmd.Reply().SetReply(530, Res(RSFTPSvrAlreadyLoggedIn));
    return;
  }
  if (aCmd.Params().Count() == 0) return;
  std::string host = aCmd.Params()[0];
  // A numeric host may come in brackets. The opening one is removed and everything from the
  // closing one on is dropped, so "[x]:21" becomes "x".
  if (!host.empty() && host.front() == '[') host.erase(0, 1);
  const std::size_t bracket = host.find(']');
  if (bracket != std::string::npos) host.erase(bracket);
  // A handler has to accept the host explicitly; leaving the flag alone rejects it.
  bool accepted = false;
  OnHostCheck(&context, host, accepted);
  if (!accepted) {
    aCmd.Reply().SetReply(530, Res(RSFTPSvrHostNotFound));
    return;
  }
  context.SetHost(host);
  // The client gets the greeting again, as the chosen host would give it. A 421 from the event
  // closes the session, and any other code is turned into the 220 that confirms HOST.
  aCmd.Reply().Assign(Greeting());
  if (OnGreeting) {
    OnGreeting(&context, aCmd.Reply());
    BlankReplyLines(aCmd.Reply());
  }
  if (aCmd.Reply().NumericCode() == 421) {
    aCmd.SetDisconnect(true);
  } else {
    if (!PxFIPS::GetFIPSMode() && FSupportXAUTH && aCmd.Reply().NumericCode() == 220)
      PxFTPServer::MakeXAUTGreeting(&context, aCmd.Reply());
    aCmd.Reply().SetReply(220, aCmd.Reply().Text());
  }
  aCmd.SendReply();
}

// ---- data connections -------------------------------------------------------------------------

void TPxFTPServer::DenyDataPort(TPxCommand& aCmd, int code, const std::string& text) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  // The common end of a refused PORT or EPRT. The denied flag stays until a later data port
  // command succeeds, so a transfer command in between is answered with 425.
  context.FDataPort = 0;
  context.FDataPortDenied = true;
  // A refused request leaves no channel a later transfer could use.
  context.KillDataChannel();
  aCmd.Reply().SetReply(code, text);
}

void TPxFTPServer::CommandPORT(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  // After EPSV ALL the client has promised to use EPSV alone, and the other ways to set up a
  // connection are refused until REIN.
  if (context.FEPSVAll) {
    aCmd.Reply().SetReply(501, Fmt(RSFTPSvrNotAfterEPSVAll, {"PORT"}));
    return;
  }
  if (context.UserSecurity().BlockAllPORTTransfers)
    return DenyDataPort(aCmd, 502, Res(RSFTPSvrPortDisabled));
  context.FPASV = false;
  // Six decimal fields of 0-255: no name, octal or wider value can sneak in.
  std::vector<int> fields;
  std::string_view rest = aCmd.UnparsedParams();
  // Up to seven fields are collected although six are wanted. The seventh is there to reveal
  // surplus text: the count then differs from six and the command is refused.
  while (fields.size() < 7) {
    const std::size_t comma = rest.find(',');
    // Without a further comma the view reaches to the end of the text, so the last field is taken
    // by the same call. An unusable field is stored as -1 and found by the test after the loop.
    fields.push_back(ByteField(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (fields.size() != 6 || std::find(fields.begin(), fields.end(), -1) != fields.end())
    return DenyDataPort(aCmd, 501, Fmt(RSFTPSvrInvalidParams, {"PORT"}));
  const std::string address = std::to_string(fields[0]) + "." + std::to_string(fields[1]) + "." +
                              std::to_string(fields[2]) + "." + std::to_string(fields[3]);
  // The last two fields are the high and the low byte of the port: 19 and 137 give 19 * 256 + 137
  // = 5001. Both are at most 255, so the result fits 16 bits.
  const std::uint16_t port = static_cast<std::uint16_t>(fields[4] * 256 + fields[5]);
  if (port == 0) return DenyDataPort(aCmd, 501, Fmt(RSFTPSvrInvalidParams, {"PORT"}));
  // Keeps the server from being pointed at system services. Port 1024 itself still counts as
  // reserved, and 1025 is the first one accepted.
  if (context.UserSecurity().NoReservedRangePORT && port <= 1024)
    return DenyDataPort(aCmd, 504, Res(RSFTPSvrPortReservedRange));
  TPxSocketHandle* control = context.Binding();
  // The address has to be that of the client itself, otherwise the server could be made to open
  // connections to a third host. If the control connection has no binding there is nothing to
  // compare with, and the request is refused.
  if (context.UserSecurity().RequirePORTFromSameIP &&
      (control == nullptr || !PxFTPServer::SameIPAddress(address, control->PeerIP())))
    return DenyDataPort(aCmd, 504, Res(RSFTPSvrDataPortSameIP));
  // The channel is made only after all tests. Nothing is connected yet; that happens in
  // InitOperation when a transfer command comes.
  context.CreateDataChannel(false);
  auto* client = static_cast<TPxTCPClient*>(context.DataChannel()->DataConnection());
  client->SetHost(address);
  client->SetPort(port);
  client->SetIPVersion(TPxIPVersion::Id_IPv4);
  // The channel took its local address from the control connection. An IPv6 address cannot be the
  // source of an IPv4 connection, so it is cleared and the system picks one.
  if (FamilyOf(client->BoundIP()) != TPxIPVersion::Id_IPv4) client->SetBoundIP("");
  context.FDataPort = port;
  context.FDataPortDenied = false;
  CmdCommandSuccessful(aCmd, 200);
}

void TPxFTPServer::CommandEPRT(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  context.FPASV = false;
  const std::string& param = aCmd.UnparsedParams();
  if (param.empty()) {
    context.FDataPortDenied = true;
    return CmdInvalidParamNum(aCmd);
  }
  if (context.UserSecurity().BlockAllPORTTransfers)
    return DenyDataPort(aCmd, 502, Res(RSFTPSvrPortDisabled));
  // The client chooses the delimiter by using it as the first character. "|1|host|5001|" is split
  // into "1", "host", "5001" and an empty fourth field, and what follows a fourth field is not
  // read.
  const char delimiter = param[0];
  std::vector<std::string> fields;
  std::size_t start = 1;
  while (start <= param.size() && fields.size() < 4) {
    std::size_t end = param.find(delimiter, start);
    if (end == std::string::npos) end = param.size();
    fields.push_back(param.substr(start, end - start));
    start = end + 1;
  }
  while (fields.size() < 3) fields.emplace_back();
  // An unknown number gives -1 and is answered with 522 and the list of protocols this host
  // supports. A known one the host lacks is answered with the number of the other.
  const int protocol = fields[0] == "1" ? 1 : fields[0] == "2" ? 2 : -1;
  TPxIPVersion version = TPxIPVersion::Id_IPv4;
  if (protocol == 1 && !GStack.SupportsIPv4())
    return DenyDataPort(aCmd, 522, Fmt(RSFTPSvrNetProtocolNotSupported, {"2"}));
  if (protocol == 2) {
    if (!GStack.SupportsIPv6())
      return DenyDataPort(aCmd, 522, Fmt(RSFTPSvrNetProtocolNotSupported, {"1"}));
    version = TPxIPVersion::Id_IPv6;
  }
  if (protocol < 0)
    return DenyDataPort(aCmd, 522, Fmt(RSFTPSvrNetProtocolNotSupported, {SupportedProtocols()}));
  // A numeric address of the named family; no name is resolved.
  const std::string& address = fields[1];
  // The buffer has the size of the larger address and is not used afterwards; only the verdict of
  // inet_pton matters. Since the family is fixed beforehand, an IPv4 address under protocol 2 is
  // refused.
  unsigned char buffer[sizeof(in6_addr)];
  if (address.empty() || ::inet_pton(version == TPxIPVersion::Id_IPv4 ? AF_INET : AF_INET6,
                                     address.c_str(), buffer) != 1)
    return DenyDataPort(aCmd, 500, Res(RSFTPSvrInvalidIPAddress));
  const std::uint16_t port = PortField(fields[2]);
  if (port == 0) return DenyDataPort(aCmd, 500, Res(RSFTPSvrInvalidPort));
  // From here the tests are those of PORT: no reserved port, and the client's own address, if the
  // session's options ask for it.
  if (context.UserSecurity().NoReservedRangePORT && port <= 1024)
    return DenyDataPort(aCmd, 504, Res(RSFTPSvrPortReservedRange));
  TPxSocketHandle* control = context.Binding();
  if (context.UserSecurity().RequirePORTFromSameIP &&
      (control == nullptr || !PxFTPServer::SameIPAddress(address, control->PeerIP())))
    return DenyDataPort(aCmd, 504, Res(RSFTPSvrDataPortSameIP));
  context.CreateDataChannel(false);
  auto* client = static_cast<TPxTCPClient*>(context.DataChannel()->DataConnection());
  // A mapped address is reached over IPv4, as the control connection is.
  const std::string host = Unmapped(address);
  client->SetHost(host);
  client->SetPort(port);
  client->SetIPVersion(FamilyOf(host));
  // As in PORT, a local address of the other family is given up rather than bound.
  if (FamilyOf(client->BoundIP()) != FamilyOf(host)) client->SetBoundIP("");
  context.FDataPort = port;
  context.FDataPortDenied = false;
  CmdCommandSuccessful(aCmd, 200);
}

TPxSimpleServer* TPxFTPServer::OpenPassive(TPxFTPServerContext& context, std::string& vIP,
                                           TPxIPVersion version) {
  // Zeros mean "any port". The configured range is taken only when both ends are set, and then the
  // event may still change the address and both ports before the channel is made.
  std::uint16_t portMin = 0, portMax = 0;
  if (FPASVBoundPortMin != 0 && FPASVBoundPortMax != 0) {
    portMin = FPASVBoundPortMin;
    portMax = FPASVBoundPortMax;
  }
  DoOnPASVBeforeBind(&context, vIP, portMin, portMax, version);
  context.CreateDataChannel(true);
  auto* listener = static_cast<TPxSimpleServer*>(context.DataChannel()->DataConnection());
  listener->SetBoundIP(vIP);
  // Equal ends mean one fixed port, or any port if both are 0, so the range is switched off. With
  // different ends the single port is cleared instead, because the listener is to search between
  // them.
  if (portMin == portMax) {
    listener->SetBoundPort(portMin);
    listener->SetBoundPortMin(0);
    listener->SetBoundPortMax(0);
  } else {
    listener->SetBoundPort(0);
    listener->SetBoundPortMin(portMin);
    listener->SetBoundPortMax(portMax);
  }
  listener->SetIPVersion(version);
  // The order matters: the event before the bind can still adjust the socket, BeginListen settles
  // the port, and the event after it can read the result. Callers ask the listener's binding for
  // the port only after this method has returned.
  DoOnDataPortBeforeBind(&context);
  listener->BeginListen();
  DoOnDataPortAfterBind(&context);
  return listener;
}

bool TPxFTPServer::InternalPASV(TPxCommand& aCmd, std::string& vIP, std::uint16_t& vPort,
                                TPxIPVersion& vIPVersion) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (context.FEPSVAll) {
    aCmd.Reply().SetReply(
        501, Fmt(RSFTPSvrNotAfterEPSVAll, {UpperCase(aCmd.CommandHandler()->Command())}));
    return false;
  }
  TPxSocketHandle* control = context.Binding();
  // The client is to connect to the address it already uses for the control connection. A mapped
  // IPv6 address becomes its IPv4 form first, so that such clients can still use PASV.
  vIP = control != nullptr ? Unmapped(control->IP()) : std::string();
  vIPVersion = FamilyOf(vIP);
  if (vIPVersion != TPxIPVersion::Id_IPv4) {
    // PASV can only name an IPv4 address: an IPv6 client is sent to EPSV.
    aCmd.Reply().SetReply(522, Fmt(RSFTPSvrNetProtocolNotSupported, {"2"}));
    return false;
  }
  TPxSimpleServer* listener = OpenPassive(context, vIP, vIPVersion);
  // Address and port are read back from the listener, since an event may have changed the address
  // and the system may have picked the port.
  vIP = Unmapped(listener->Binding().IP());
  vPort = listener->Binding().Port();
  // Set only after listening has succeeded. Clearing the denied flag makes the new channel usable
  // after an earlier refusal.
  context.FPASV = true;
  context.FDataPortDenied = false;
  return true;
}

void TPxFTPServer::CommandPASV(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  std::string ip;
  std::uint16_t port = 0;
  TPxIPVersion version = TPxIPVersion::Id_IPv4;
  if (!InternalPASV(aCmd, ip, port, version)) return;
  // The event can change what the reply says, for example to name the outside address of a router
  // that translates addresses. The listener is already bound and stays as it is.
  DoOnPASVReply(&context, ip, port, version);
  std::replace(ip.begin(), ip.end(), '.', ',');
  // The port travels as two decimal bytes behind the address: 5001 is written as "19,137", since
  // 5001 / 256 is 19 and the remainder is 137.
  const std::string text = ip + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
  SetReply(aCmd, 227, Fmt(RSFTPSvrPassiveMode, {text}));
}

void TPxFTPServer::CommandSPSV(TPxCommand& aCmd) {
  std::string ip;
  std::uint16_t port = 0;
  TPxIPVersion version = TPxIPVersion::Id_IPv4;
  if (!InternalPASV(aCmd, ip, port, version)) return;
  // The reply holds the bare port number; the client is expected to use the address it already
  // has.
  aCmd.Reply().SetReply(227, std::to_string(port));
}

void TPxFTPServer::CommandCPSV(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  TPxSocketHandle* control = context.Binding();
  if (UseTLS() == TPxUseTLS::utNoTLSSupport || control == nullptr ||
      FamilyOf(control->IP()) != TPxIPVersion::Id_IPv4)
    return CmdSyntaxError(aCmd);
  // Works as PASV does and then gives this side the client role in the TLS handshake, so that the
  // other side can be a server which also expects to accept one. The role must be set before the
  // transfer starts the handshake.
  CommandPASV(aCmd);
  if (context.PASV() && context.DataChannel() != nullptr) {
    if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(
            context.DataChannel()->DataConnection()->IOHandler()))
      tls->SetIsPeer(false);
  }
}

void TPxFTPServer::CommandEPSV(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  TPxSocketHandle* control = context.Binding();
  const std::string controlIP = control != nullptr ? Unmapped(control->IP()) : std::string();
  const TPxIPVersion controlVersion = FamilyOf(controlIP);
  const std::string param = Trim(aCmd.UnparsedParams());
  // Without an argument the family of the control connection is used. With "1" or "2" the client
  // names it, and a family the host does not support is answered with the number of the other one.
  TPxIPVersion version = controlVersion;
  if (param == "1") {
    if (!GStack.SupportsIPv4()) {
      aCmd.Reply().SetReply(522, Fmt(RSFTPSvrNetProtocolNotSupported, {"2"}));
      return;
    }
    version = TPxIPVersion::Id_IPv4;
  } else if (param == "2") {
    if (!GStack.SupportsIPv6()) {
      aCmd.Reply().SetReply(522, Fmt(RSFTPSvrNetProtocolNotSupported, {"1"}));
      return;
    }
    version = TPxIPVersion::Id_IPv6;
  } else if (SameText(param, "ALL")) {
    // ALL opens nothing. It only records that PORT and the PASV commands are to be refused from
    // now on.
    context.FEPSVAll = true;
    aCmd.Reply().SetReply(200, Res(RSFTPSvrEPSVAllSent));
    return;
  } else if (!param.empty()) {
    aCmd.Reply().SetReply(522, Fmt(RSFTPSvrNetProtocolNotSupported, {SupportedProtocols()}));
    return;
  }
  // The control connection's address can be bound only in its own family. For the other family it
  // is left empty, which leaves the choice to the system.
  std::string ip = version == controlVersion ? controlIP : std::string();
  TPxSimpleServer* listener = OpenPassive(context, ip, version);
  ip = listener->Binding().IP();
  std::uint16_t port = listener->Binding().Port();
  DoOnPASVReply(&context, ip, port, version);
  // Only the port is filled in between the delimiters, as in "|||5001|". An address changed by the
  // event above therefore has no place in this reply.
  aCmd.Reply().SetReply(229, Fmt(RSFTPSvrExtPassiveMode, {"|||" + std::to_string(port) + "|"}));
  aCmd.SendReply();
  context.FPASV = true;
  context.FDataPortDenied = false;
}

// ---- paths and files --------------------------------------------------------------------------

void TPxFTPServer::CommandCWD(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnChangeDirectory && FFTPFileSystem == nullptr) return CmdNotImplemented(aCmd);
  // A trailing separator is dropped first, so "../" is recognised as ".." just as "dir/" is taken
  // as "dir".
  const std::string param = IgnoreLastPathDelim(aCmd.UnparsedParams());
  std::string path;
  if (param == "..")
    path = DoProcessPath(&context, CDUPDir(&context));
  else if (param == ".")
    path = context.CurrentDir();
  else
    path = DoProcessPath(&context, param);
  path = PxFTPCommon::RemoveDuplicatePathSyms(path);
  // The file system or handler may correct the path or throw. The current directory is set only
  // after it returned, so a failed CWD leaves the session where it was.
  DoOnChangeDirectory(&context, path);
  context.SetCurrentDir(path);
  CmdCommandSuccessful(aCmd, 250);
}

void TPxFTPServer::CommandCDUP(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  std::string path = DoProcessPath(&context, CDUPDir(&context));
  if (!OnChangeDirectory && FFTPFileSystem == nullptr) return CmdNotImplemented(aCmd);
  DoOnChangeDirectory(&context, path);
  context.SetCurrentDir(path);
  SetReply(aCmd, 250, Fmt(RSFTPSvrWorkingDir, {context.CurrentDir()}));
}

void TPxFTPServer::CommandPWD(TPxCommand& aCmd) {
  SetReply(aCmd, 257, Fmt(RSFTPSvrWorkingDir, {FTPContext(aCmd).CurrentDir()}));
}

void TPxFTPServer::CommandMKD(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnMakeDirectory && FFTPFileSystem == nullptr) return CmdNotImplemented(aCmd);
  std::string path = DoProcessPath(&context, IgnoreLastPathDelim(aCmd.UnparsedParams()));
  DoOnMakeDirectory(&context, path);
  aCmd.Reply().SetReply(257, Res(RSFTPSvrFileActionCompleted));
}

void TPxFTPServer::CommandRMD(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  std::string path = DoProcessPath(&context, IgnoreLastPathDelim(aCmd.UnparsedParams()));
  if (!OnRemoveDirectory && FFTPFileSystem == nullptr) return CmdNotImplemented(aCmd);
  DoOnRemoveDirectory(&context, path);
  aCmd.Reply().SetReply(250, Res(RSFTPSvrFileActionCompleted));
}

void TPxFTPServer::CommandDELE(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnDeleteFile && FFTPFileSystem == nullptr) return CmdNotImplemented(aCmd);
  DoOnDeleteFile(&context, DoProcessPath(&context, aCmd.UnparsedParams()));
  aCmd.Reply().SetReply(250, Res(RSFTPSvrFileActionCompleted));
}

void TPxFTPServer::CommandRNFR(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnRenameFile && FFTPFileSystem == nullptr) return CmdNotImplemented(aCmd);
  // The source is remembered without being looked at; whether it exists shows when RNTO does the
  // renaming.
  aCmd.Reply().SetReply(350, Res(RSFTPSvrFileActionPending));
  context.SetRNFR(DoProcessPath(&context, aCmd.UnparsedParams()));
}

void TPxFTPServer::CommandRNTO(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnRenameFile && FFTPFileSystem == nullptr) return CmdNotImplemented(aCmd);
  // RFC 959: RNTO only right after an RNFR, whose source it uses once.
  if (context.RNFR().empty()) {
    aCmd.Reply().SetReply(503, Res(RSFTPSvrBadSequence));
    return;
  }
  // The file system reads the source from the session: it is forgotten only afterwards,
  // whatever the outcome.
  TPxScopeGuard forget([&context] { context.SetRNFR(""); });
  DoOnRenameFile(&context, context.RNFR(), DoProcessPath(&context, aCmd.UnparsedParams()));
  aCmd.Reply().SetReply(250, Res(RSFTPSvrFileActionCompleted));
}

void TPxFTPServer::CommandSIZE(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnGetFileSize && FFTPFileSystem == nullptr) return CmdSyntaxError(aCmd);
  // Starts at -1 so that a handler which leaves the value alone counts as "not found". An empty
  // file has size 0 and is a proper answer.
  std::int64_t size = -1;
  DoOnGetFileSize(&context, DoProcessPath(&context, aCmd.UnparsedParams()), size);
  if (size < 0) return CmdFileActionAborted(aCmd);
  aCmd.Reply().SetReply(213, std::to_string(size));
}

void TPxFTPServer::CommandMDTM(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnGetFileDate && FFTPFileSystem == nullptr) return CmdSyntaxError(aCmd);
  const std::string& param = aCmd.UnparsedParams();
  const std::string first = FirstWord(param);
  // MDTM has two forms: with a file name alone it asks for the time, and with a time stamp in
  // front it sets it. A name can look like a time stamp, so the whole parameter is first looked up
  // as a file; if it exists, the command is taken as a question.
  if (PxFTPCommon::IsMDTMDate(first)) {
    bool exists = false;
    DoOnFileExistCheck(&context, DoProcessPath(&context, param), exists);
    if (!exists) {
      const std::string path = DoProcessPath(&context, AfterFirstWord(param));
      TDateTime stamp = PxFTPCommon::FTPMDTMToGMTDateTime(first);
      DoOnSetModifiedTime(&context, path, stamp);
      aCmd.Reply().SetReply(253, Res(RSFTPSvrDateTimeChanged));
      return;
    }
  }
  // Zero is the value for "unknown", and a handler has to set a real time for the command to
  // succeed.
  TDateTime stamp = 0;
  DoOnGetFileDate(&context, DoProcessPath(&context, param), stamp);
  if (stamp <= 0) return CmdFileActionAborted(aCmd);
  // A TDateTime counts days, so multiplying by 86400 gives seconds, and the part after the point
  // tells whether milliseconds are worth sending. Below half a millisecond it is taken as a
  // rounding remainder and the short form is used.
  const double msecs = (stamp * 86400.0 - std::floor(stamp * 86400.0));
  aCmd.Reply().SetReply(213, PxGlobalProtocols::FTPGMTDateTimeToMLS(stamp, msecs > 0.0005));
}

void TPxFTPServer::DirSizeInfo(TPxCommand& aCmd, const TPxOnDirSizeInfo& event) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!event) return CmdNotImplemented(aCmd);
  const std::string path = DoProcessPath(&context, aCmd.UnparsedParams());
  // A handler has to clear this flag to confirm that the path is a directory. If it leaves it
  // alone, the client is told with 550 that the path is a file.
  bool isAFile = true;
  std::int64_t space = 0;
  event(&context, path, isAFile, space);
  if (isAFile)
    SetReply(aCmd, 550, Fmt(RSFTPSvrIsAFile, {path}));
  else
    aCmd.Reply().SetReply(213, std::to_string(space));
}

void TPxFTPServer::CommandAVBL(TPxCommand& aCmd) {
  DirSizeInfo(aCmd, OnAvailDiskSpace);
}

void TPxFTPServer::CommandDSIZ(TPxCommand& aCmd) {
  DirSizeInfo(aCmd, OnCompleteDirSize);
}

void TPxFTPServer::CommandRMDA(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!FOnRemoveDirectoryAll) return CmdNotImplemented(aCmd);
  std::string path = DoProcessPath(&context, aCmd.UnparsedParams());
  FOnRemoveDirectoryAll(&context, path);
  aCmd.Reply().SetReply(250, Res(RSFTPSvrFileActionCompleted));
}

// ---- transfer parameters ----------------------------------------------------------------------

namespace {

// A transfer parameter's letter and the setting it stands for.
template <typename TValue>
struct TParameterLetter {
  char Letter;
  TValue Value;
};

// E and L are not in the table, although the help names them, and are answered with 504.
constexpr TParameterLetter<TPxFTPTransferType> TypeLetters[] = {
    {'A', TPxFTPTransferType::ftASCII}, {'I', TPxFTPTransferType::ftBinary}};
constexpr TParameterLetter<TPxFTPDataStructure> StructureLetters[] = {
    {'F', TPxFTPDataStructure::dsFile},
    {'R', TPxFTPDataStructure::dsRecord},
    {'P', TPxFTPDataStructure::dsPage}};
// Deflate (MODE Z) last: it is offered only with a compressor.
constexpr TParameterLetter<TPxFTPTransferMode> ModeLetters[] = {
    {'S', TPxFTPTransferMode::dmStream}, {'Z', TPxFTPTransferMode::dmDeflate}};

// TYPE, STRU and MODE take one letter (in any case): a letter of the table sets the context's
// setting and is confirmed with 200 and the text done. Every command gets its reply (RFC 959
// 5.4): another letter 504 with the text refused, a word of another length (or none) 501.
template <typename TValue>
void SetTransferParameter(TPxCommand& aCmd, std::span<const TParameterLetter<TValue>> letters,
                          void (TPxFTPServerContext::*set)(TValue), const TPxResourceString& done,
                          const TPxResourceString& refused = RSFTPSvrParamNotImplemented) {
  // Only the first word counts, so "TYPE A N" is read as "A" and the format behind it is ignored.
  const std::string word = UpperCase(FirstWord(aCmd.UnparsedParams()));
  if (word.size() != 1) {
    aCmd.Reply().SetReply(501, Fmt(RSFTPSvrInvalidParams, {aCmd.CommandHandler()->Command()}));
    return;
  }
  for (const TParameterLetter<TValue>& entry : letters) {
    if (entry.Letter != word[0]) continue;
    (FTPContext(aCmd).*set)(entry.Value);
    aCmd.Reply().SetReply(200, Fmt(done, {word}));
    return;
  }
  aCmd.Reply().SetReply(504, Res(refused));
}

}  // namespace

void TPxFTPServer::CommandTYPE(TPxCommand& aCmd) {
  SetTransferParameter<TPxFTPTransferType>(aCmd, TypeLetters, &TPxFTPServerContext::SetDataType,
                                           RSFTPSvrTypeSet);
}

void TPxFTPServer::CommandSTRU(TPxCommand& aCmd) {
  SetTransferParameter<TPxFTPDataStructure>(
      aCmd, StructureLetters, &TPxFTPServerContext::SetDataStruct, RSFTPSvrStructureSet);
}

void TPxFTPServer::CommandMODE(TPxCommand& aCmd) {
  // The last entry, Z, is cut off when no compressor is set: the two letters shrink to one, and
  // MODE Z is then answered like any unknown letter.
  const std::span<const TParameterLetter<TPxFTPTransferMode>> offered =
      std::span(ModeLetters).first(std::size(ModeLetters) - (FCompressor != nullptr ? 0 : 1));
  SetTransferParameter<TPxFTPTransferMode>(aCmd, offered, &TPxFTPServerContext::SetDataMode,
                                           RSFTPSvrModeSet, RSFTPSvrModeUnimplemented);
}

void TPxFTPServer::CommandALLO(TPxCommand& aCmd) {
  std::string param = aCmd.UnparsedParams();
  // Accepts the record size alone, as in "R 1024", by dropping the "R ". In the usual form, size
  // first, the first word is the size and the rest is ignored.
  if (param.rfind("R ", 0) == 0) param.erase(0, 2);
  param = FirstWord(param);
  if (param.empty()) {
    aCmd.Reply().SetReply(504, Res(RSFTPSvrParamNotImplemented));
    return;
  }
  // Text that is not a number and negative values become 0.
  FTPContext(aCmd).SetALLOSize(std::max<std::int64_t>(0, PraxoStrToInt64(param, 0)));
  aCmd.Reply().SetReply(200, Fmt(RSFTPSvrCmdSuccessful, {"ALLO"}));
}

void TPxFTPServer::CommandREST(TPxCommand& aCmd) {
  // A restart offset is a decimal count of bytes: anything else would resend or append at an
  // offset the client never asked for.
  const std::string param = Trim(aCmd.UnparsedParams());
  // Eighteen digits stay below the largest 64-bit value, which has nineteen, so the conversion
  // cannot overflow. The offset is kept for the next transfer: RETR and STOR use it once and then
  // set it back to 0.
  if (param.empty() || param.size() > 18 ||
      param.find_first_not_of("0123456789") != std::string::npos)
    return CmdInvalidParams(aCmd);
  FTPContext(aCmd).SetRESTPos(PraxoStrToInt64(param, 0));
  aCmd.Reply().SetReply(350, Res(RSFTPSvrFileActionPending));
}
// ---- transfers --------------------------------------------------------------------------------

namespace {

/// The largest piece moved at once: the control connection is looked at between pieces.
constexpr std::size_t TransferPiece = 102400;
/// The most an upload into a file takes from its data connection at once, written into the file
/// a piece at a time (TPiecedTarget). The system sizes a connection's receive window by what
/// its reader takes in a round trip, so reads of one piece kept the window small, and the
/// client's segments went out from this side's thread as it acknowledged them: a 1 GiB STOR by
/// curl into a tmpfs file (11 rounds in turn with vsftpd) took 1.36 s and 1.33 s of this side's
/// processor time with reads of a piece, 1.09 s and 1.06 s with reads growing from 256 KiB to
/// this (vsftpd 1.48 s).
constexpr std::size_t UploadReadMost = 1024 * 1024;
/// The most command lines kept for after a transfer.
constexpr int MaxQueuedCommands = 64;
/// While pieces flow the control connection is looked at no more often than this: each look is
/// a system call, and at loopback speeds a piece leaves in some tens of microseconds. A command
/// then waits at most this long and one piece. A stalled data connection watches the control
/// connection itself.
constexpr auto ControlLookInterval = std::chrono::milliseconds(1);
/// The bytes a download of a file leaves queued and not yet sent on its data connection
/// (TCP_NOTSENT_LOWAT). Bytes held back by the client's window or the congestion window go out
/// from whichever thread takes the client's acknowledgement; for a client on this host that is
/// the client's own reading thread, which then carries this side's sending work and the receive
/// work of its socket besides its own reads. With a short queue the pieces go out from this
/// thread as it sends them (200 concurrent 16 MiB RETRs by curl: about 0.44 s against 0.57 s,
/// the clients' processor time a quarter less).
constexpr std::int64_t DownloadUnsentLimit = 128 * 1024;
/// A download asks the data socket's segment size after each of its first this many pieces,
/// then after every this many.
constexpr unsigned SegmentLookPieces = 16;

/// What a transfer does between two pieces: looks at the control connection and ends the
/// transfer once ABOR stopped its channel.
using TBetweenPieces = std::function<void()>;

/// A transfer's file seen piece by piece, with what is done between two pieces: positions and
/// size are the file's own.
class TPiecedFile : public TStream {
 public:
  // The file is held by reference and stays the property of the caller, so it has to live as long
  // as this wrapper.
  TPiecedFile(TStream& file, TBetweenPieces between)
      : FFile(file), FBetween(std::move(between)) {}
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    return FFile.Seek(offset, origin);
  }
  std::int64_t Size() override { return FFile.Size(); }

 protected:
  TStream& FFile;
  TBetweenPieces FBetween;
};

/// A download's source as the compressor reads it: each read takes at most one piece and is
/// followed by the look at the control connection, so that ABOR and STAT are served while a
/// MODE Z transfer runs.
class TPolledSource : public TPiecedFile {
 public:
  using TPiecedFile::TPiecedFile;
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n =
        FFile.Read(buffer, std::min<std::int64_t>(count, std::int64_t(TransferPiece)));
    // The look comes after a successful read and may throw once ABOR has stopped the channel. That
    // exception is what breaks off the compressor in the middle of its work. At the end of the
    // file no look is needed.
    if (n > 0) FBetween();
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override {
    throw EStreamError("A transfer's source cannot be written");
  }
};

/// The file an upload goes into, written a piece at a time: one read from the data connection
/// can bring many pieces, and the control connection is looked at between them as between
/// reads.
class TPiecedTarget : public TPiecedFile {
 public:
  using TPiecedFile::TPiecedFile;
  // A write of 250000 bytes goes out as 102400, 102400 and 45200, with a look before the second
  // and the third. Before the first none is needed, since the data source looks after each read.
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::int64_t at = 0;
    while (at < count) {
      if (at > 0) FBetween();
      const std::int64_t n = FFile.Write(
          bytes + at, std::min<std::int64_t>(count - at, std::int64_t(TransferPiece)));
      // A file that takes no more bytes ends the loop, and the result then tells the caller how
      // many were really written.
      if (n <= 0) break;
      at += n;
    }
    return at;
  }
  std::int64_t Read(void*, std::int64_t) override {
    throw EStreamError("An upload's file is only written");
  }
};

/// An upload's data connection read piece by piece: each wait for bytes lasts at most a second
/// and is followed by the look at the control connection; the end is the client's close, and a
/// connection without progress for the time-out raises. As a stream it is what the compressor
/// inflates a MODE Z upload from.
class TDataSource : public TStream {
 public:
  TDataSource(TPxIOHandler& data, int timeout, TBetweenPieces between)
      : FData(data), FTimeout(timeout), FBetween(std::move(between)) {}

  /// The next bytes into buffer (at most one piece); 0 once the client closed.
  std::size_t Next(TPxBytes& buffer, std::size_t most = TransferPiece) {
    // The buffer is emptied before each try, because ReadAvailable may be called several times
    // until something arrives.
    return static_cast<std::size_t>(Wait([this, &buffer, most](int wait) {
      buffer.clear();
      return static_cast<std::int64_t>(FData.ReadAvailable(buffer, most, wait));
    }));
  }
  /// The next bytes (no more than most) written to target as they are read; 0 once the client
  /// closed.
  std::int64_t NextInto(TStream& target, std::size_t most) {
    return Wait([this, &target, most](int wait) {
      return FData.ReadAvailableInto(target, std::int64_t(most), wait);
    });
  }

  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    // At most one piece is returned even if more is asked for. A shorter result is therefore
    // normal, and only 0 means the end of the data.
    const std::size_t n = Next(FBuffer, std::min<std::size_t>(std::size_t(count), TransferPiece));
    if (n > 0) std::memcpy(buffer, FBuffer.data(), n);
    FTaken += std::int64_t(n);
    return std::int64_t(n);
  }
  std::int64_t Write(const void*, std::int64_t) override {
    throw EStreamError("A transfer's source cannot be written");
  }
  /// Not seekable: only the count taken so far can be asked for.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    if (offset != 0 || origin != TSeekOrigin::soCurrent)
      throw EStreamError("A data connection cannot be positioned");
    return FTaken;
  }
  // The length of an upload is not known in advance; -1 says so.
  std::int64_t Size() override { return -1; }

 private:
  /// read(wait) until it gives bytes: each wait lasts at most a second and is followed by the
  /// look at the control connection.
  template <class TRead>
  std::int64_t Wait(TRead read) {
    // With an infinite time-out the wait is still cut into seconds, so that the control connection
    // is looked at while the client sends nothing.
    const int wait = FTimeout == PxTimeoutInfinite ? 1000 : std::min(FTimeout, 1000);
    for (;;) {
      const std::int64_t n = read(wait);
      if (n > 0) {
        // Each arrival restarts the time-out. It limits the silence between two pieces, not the
        // length of the upload.
        FLastData = std::chrono::steady_clock::now();
        FBetween();
        return n;
      }
      // No bytes and a closed connection is the regular end of an upload, since in stream mode the
      // client marks the end of the file by closing.
      if (FData.ClosedGracefully() || !FData.Connected()) return 0;
      if (FTimeout != PxTimeoutInfinite &&
          std::chrono::steady_clock::now() - FLastData > std::chrono::milliseconds(FTimeout))
        throw EPxReadTimeout(Res(RSFTPSvrDataConnectionClosed));
      // Also looks when nothing came, so ABOR works on an upload that has stalled.
      FBetween();
    }
  }

  TPxIOHandler& FData;
  int FTimeout;
  TBetweenPieces FBetween;
  TPxBytes FBuffer;
  std::int64_t FTaken = 0;
  // Starts with the construction, so a client that connects and sends nothing at all runs into the
  // time-out as well.
  std::chrono::steady_clock::time_point FLastData = std::chrono::steady_clock::now();
};

/// The bytes a connected stream socket takes now without a send waiting: half the room left in
/// its send buffer, so that the kernel's own bookkeeping of each segment fits too. The largest
/// count when the socket cannot be asked.
std::int64_t SendRoom(TPxSocketHandle& socket) {
  constexpr std::int64_t unknown = std::numeric_limits<std::int64_t>::max();
  const int fd = socket.Handle();
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t size = sizeof info;
  // The kernel reports how much it filled in. The test for the length makes sure that the two
  // values used below were among it.
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size) != 0 ||
      size < sizeof(std::uint32_t) * (SK_MEMINFO_WMEM_QUEUED + 1))
    return unknown;
  // With a send buffer of 425984 bytes and 25984 of them in use, 400000 are free and 200000 is the
  // answer. The result can be zero or negative when the queue has outgrown the limit, and the
  // caller then waits.
  const std::int64_t free =
      std::int64_t(info[SK_MEMINFO_SNDBUF]) - std::int64_t(info[SK_MEMINFO_WMEM_QUEUED]);
  return free / 2;
}

/// The data socket's segment size; 0 when it cannot be asked or a segment is larger than a
/// piece.
std::int64_t SegmentSize(TPxSocketHandle* socket) {
  int segment = 0;
  socklen_t size = sizeof segment;
  if (socket == nullptr || socket->Handle() < 0 ||
      ::getsockopt(socket->Handle(), IPPROTO_TCP, TCP_MAXSEG, &segment, &size) != 0 ||
      segment <= 0 || std::size_t(segment) > TransferPiece)
    return 0;
  // The caller rounds its pieces down to a multiple of this value. A segment larger than a piece
  // would round to nothing, which is why it counts as unknown above.
  return segment;
}

}  // namespace

bool TPxFTPServer::PollControl(TPxFTPServerContext& context, TStrings& queue) {
  // A full queue leaves the control connection unread until the transfer ends: nothing is lost.
  if (queue.Count() >= MaxQueuedCommands) return false;
  // During a transfer this returns at once and is empty unless a whole line is there. The transfer
  // is thus not held up by a command the client has typed halfway.
  std::string line = ReadCommandLine(&context);
  if (line.empty()) return false;
  // ABOR and STAT run inside this call, in the middle of the transfer. Other lines are kept and
  // run by DoDataChannelOperation after the closing reply.
  if (!FDataChannelCommands->HandleCommand(&context, line)) queue.Add(line);
  return true;
}

void TPxFTPServer::MoveData(TPxCommand& /*aCmd*/, TPxFTPServerContext& context,
                            TPxDataChannel& channel, TStrings& queue) {
  // Moves the bytes of one transfer in either direction. A normal return means success; failure, a
  // time-out and ABOR leave by an exception, which the caller turns into the error reply.
  // Downloads go through room(), which paces them by the socket, while uploads go through
  // TDataSource.
  TPxIOHandler* data = channel.DataConnection()->IOHandler();
  const bool deflate =
      context.DataMode() == TPxFTPTransferMode::dmDeflate && FCompressor != nullptr;
  // A configured time-out of 0 or less means to wait without limit.
  const int timeout = FDataConnectionTimeout > 0 ? FDataConnectionTimeout : PxTimeoutInfinite;
  data->SetSendTimeout(FDataConnectionTimeout);
  // look(true) reads the control connection now; look(false) only once ControlLookInterval has
  // passed since the last read.
  std::chrono::steady_clock::time_point lastLook{};
  const auto look = [this, &context, &channel, &queue, &lastLook](bool now) {
    const auto at = std::chrono::steady_clock::now();
    if (now || at - lastLook >= ControlLookInterval) {
      lastLook = at;
      PollControl(context, queue);
    }
    // This is how ABOR and a server stop reach the transfer: they only mark the channel as
    // stopped, and the next look turns the mark into an exception. It is tested even if the
    // control connection was not read this time.
    if (channel.Stopped()) throw EPxFTPServerException(Res(RSFTPSvrDataConnectionClosed));
  };
  const auto between = [&look] { look(false); };
  // How much of a download goes out next (at most most bytes): what the data socket takes
  // without waiting. The room the socket reported is spent piece by piece before it is asked
  // again (it only grows meanwhile, and the half kept back covers the kernel's bookkeeping), so
  // that a client that keeps up costs one question for many pieces. Less room than a piece is
  // used only once the socket counts as writable again (a third of its buffer free, the kernel's
  // own mark): sending each remnant at once would send ever smaller ones, each half the last,
  // down to single bytes. While it is not writable (the client does not read) the control
  // connection is watched too, so that ABOR and STAT are answered then, not once the client
  // reads on; a data connection without room for the time-out ends the transfer.
  TPxSocketHandle* dataSocket = DataBinding(channel.DataConnection());
  TPxSocketHandle* controlSocket = DataBinding(context.Connection());
  TPxIOHandler* controlIO = context.Connection()->IOHandler();
  // What is left of the room the socket last reported. Spending it piece by piece saves a system
  // call for each one.
  std::int64_t known = 0;
  // With a limit of the bytes queued unsent (a file's download), the room it leaves too: the
  // socket counts as writable only below the limit, and a piece that fits in it never waits.
  std::int64_t unsentLimit = 0;
  // Without a limit, or if the system cannot tell the number of queued bytes, the largest count is
  // returned, and this part then places no restriction on the piece.
  const auto unsentRoom = [&]() -> std::int64_t {
    int queued = 0;
    if (unsentLimit <= 0 || ::ioctl(dataSocket->Handle(), SIOCOUTQNSD, &queued) != 0)
      return std::numeric_limits<std::int64_t>::max();
    return unsentLimit - queued;
  };
  // The result is between 1 and most whenever the wait below ended with a writable socket, so the
  // loops that call this make progress. Its first step is the look at the control connection,
  // which may throw.
  const auto room = [&](std::int64_t most) -> std::int64_t {
    between();
    if (dataSocket == nullptr) return most;
    // The socket is asked again only when the known room is smaller than the piece. With 250000
    // known, pieces of 102400 leave 147600 and then 45200, so the third call asks again.
    if (known < most) known = SendRoom(*dataSocket);
    std::int64_t unsent = unsentRoom();
    if (known < most || unsent <= 0) {
      // The time-out runs from here, that is from the moment the socket had no room, and not from
      // the start of the transfer.
      const auto since = std::chrono::steady_clock::now();
      const int slice = timeout == PxTimeoutInfinite ? 1000 : std::min(timeout, 1000);
      for (;;) {
        // With the queue full the control connection stays unread, so it is not watched either.
        const bool watch = controlSocket != nullptr && queue.Count() < MaxQueuedCommands &&
                           !controlIO->ClosedGracefully() && controlIO->Connected();
        // poll ignores an entry with a negative descriptor, so -1 takes the control connection out
        // of the wait without a second form of the call.
        pollfd fds[2] = {{dataSocket->Handle(), POLLOUT, 0},
                         {watch ? controlSocket->Handle() : -1, POLLIN, 0}};
        const int rc = ::poll(fds, 2, slice);
        // If waiting itself fails, the piece is released and the write has to report the error. An
        // interrupting signal just leads to another round.
        if (rc < 0 && errno != EINTR) return most;
        // Forces the look regardless of the interval. Without it the waiting bytes could make poll
        // return again and again until the interval is over.
        if (fds[1].revents != 0) look(true);
        // Writable, or in error or closed: the write then reports it.
        if (fds[0].revents != 0) {
          // At least 1 is assumed even if the computed room is zero or less. The socket has said
          // it can take something, and a piece of 0 bytes would bring no progress.
          known = std::max<std::int64_t>(SendRoom(*dataSocket), 1);
          unsent = std::max<std::int64_t>(unsentRoom(), 1);
          break;
        }
        if (dataSocket->Stopped()) return most;
        if (timeout != PxTimeoutInfinite &&
            std::chrono::steady_clock::now() - since > std::chrono::milliseconds(timeout))
          throw EPxWriteTimeout(Res(RSFTPSvrDataConnectionClosed));
      }
    }
    // The piece is limited by the room reported, the caller's wish and the limit of unsent bytes,
    // whichever is smallest. What is used is taken off the known room.
    const std::int64_t n = std::min({known, most, unsent});
    known -= n;
    return n;
  };
  // The channel holds an untyped pointer. For a listing it points to a list of lines, so this cast
  // must not be used until FDataIsLines has been tested or the pointer replaced by the text built
  // below.
  auto* stream = static_cast<TStream*>(channel.Data());
  if (channel.FFtpOperation == TPxFTPOperation::ftpRetr) {
    std::unique_ptr<TMemoryStream> text;
    if (channel.FDataIsLines) {
      // A listing goes out in the session's encoding (8-bit, or UTF-8 after OPTS UTF8), so
      // that every name arrives as the bytes it is stored as.
      const IPxTextEncoding encoding = context.Connection()->IOHandler()->DefStringEncoding()
                                           ? context.Connection()->IOHandler()->DefStringEncoding()
                                           : PraxoTextEncoding_8Bit();
      auto& lines = *static_cast<TStrings*>(channel.Data());
      if (!deflate) {
        // A client may half-close its side of a download: only a failing write ends it. The
        // lines go out in pieces of about TransferPiece bytes, not a write each.
        std::string piece;
        for (int i = 0; i < lines.Count() && !channel.Stopped(); ++i) {
          piece += lines[i];
          piece += "\r\n";
          // A piece is sent once it has reached the size or the last line is in it. An empty
          // listing sends nothing, and the client sees the connection opened and closed.
          if (piece.size() >= TransferPiece || i + 1 == lines.Count()) {
            const TPxBytes bytes = encoding->GetBytes(piece);
            piece.clear();
            // room() may grant less than the rest of the piece, so the encoded bytes are sent in
            // as many steps as needed, with sent marking the place.
            for (std::size_t sent = 0; sent < bytes.size();) {
              const std::int64_t n = room(std::int64_t(bytes.size() - sent));
              data->Write(bytes, n, sent);
              sent += static_cast<std::size_t>(n);
            }
          }
        }
        return;
      }
      text = std::make_unique<TMemoryStream>();
      // For MODE Z the compressor wants a stream, so the lines are first joined in memory, in the
      // session's encoding and with CR LF after each. The position then has to go back to the
      // start, or the compressor would find nothing to read.
      for (int i = 0; i < lines.Count(); ++i) {
        const TPxBytes bytes = encoding->GetBytes(lines[i] + "\r\n");
        text->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
      }
      text->SetPosition(0);
      stream = text.get();
    }
    if (deflate) {
      // Deflated as it goes onto the connection, the control connection looked at between the
      // pieces read: nothing is held whole.
      TPolledSource source(*stream, [&room] { room(std::int64_t(TransferPiece)); });
      // The source's look goes through room(), so the compressor is held back while the client
      // does not read, and commands are still answered then. The settings are those that OPTS MODE
      // Z left in the session.
      FCompressor->CompressFTPToIO(&source, data, context.ZLibCompressionLevel,
                                   context.ZLibWindowBits, context.ZLibMemLevel,
                                   context.ZLibStratagy);
      return;
    }
    // Pieces of the file: a plain data socket sends them from the file itself. The count left is
    // kept here rather than asked of the file each piece (once it is sent the file is asked
    // again, should it have grown), and SIGPIPE is held once for the whole file, not each send.
    //
    // A piece holds whole segments of the data socket and ends where a segment ends (one that
    // less room cut short is made whole by the next): a piece that ended inside a segment sent
    // that part short or held it back (Nagle's rule) for the next, and a paced connection (the
    // system's congestion control may pace) found the next segment early and set a timer for it.
    // On loopback, whose segments are about 64 KiB, a piece is one segment: a 1 GiB RETR by
    // curl took about 0.36 s (passive) and 0.30 s (active) there where pieces of 102400 bytes
    // took 0.44 s and 0.48 s, with a fifth to a third less of the server's processor time.
    // The segment size is asked after each of the first SegmentLookPieces pieces and then after
    // every SegmentLookPieces-th: before a connection sends the system reports a default, and
    // while the peer's window is small a segment is bounded by half of it.
    TPxPipeSignalHold pipeSignal;
    // Only a plain data socket: a protected one's records are larger than the pieces they carry,
    // so a record's send could wait for the limit, and the control connection with it.
    const auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(data);
    // The option is worth setting only when the bytes go to the socket as they are. Once TLS is
    // active, pass-through is off and the limit stays 0, which unsentRoom reads as "no limit".
    if (dataSocket != nullptr && (tls == nullptr || tls->PassThrough())) {
      // A kernel without the option queues as before; the download is the same either way.
      const int limit = int(DownloadUnsentLimit);
      if (::setsockopt(dataSocket->Handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit,
                       sizeof limit) == 0)
        unsentLimit = DownloadUnsentLimit;
    }
    std::int64_t segment = 0;
    // Until a segment size is known a piece is just TransferPiece bytes.
    std::int64_t most = std::int64_t(TransferPiece);
    std::int64_t left = 0;
    std::int64_t sent = 0;
    for (unsigned pieces = 0; !channel.Stopped(); ++pieces) {
      // When the counted rest is used up the file is asked again, so bytes appended during the
      // download are sent too. The loop ends when the file has nothing beyond the current
      // position.
      if (left <= 0) left = stream->Size() - stream->Position();
      if (left <= 0) break;
      // With a segment of 1448 bytes, most is 70 * 1448 = 101360. If the bytes sent so far end 500
      // into a segment, the next piece is at most 100860, which brings the end back to a segment
      // boundary.
      const std::int64_t piece =
          room(std::min(left, segment > 0 ? most - sent % segment : most));
      data->Write(*stream, piece);
      left -= piece;
      sent += piece;
      if (pieces < SegmentLookPieces || pieces % SegmentLookPieces == 0) {
        segment = SegmentSize(dataSocket);
        most = segment > 0 ? std::int64_t(TransferPiece) / segment * segment
                           : std::int64_t(TransferPiece);
      }
    }
    // The loop also ends when the channel is stopped between two looks. Leaving normally would
    // then report a cut-off file as complete.
    if (channel.Stopped()) throw EPxFTPServerException(Res(RSFTPSvrDataConnectionClosed));
    return;
  }
  // Uploads: everything until the client closes the data connection.
  TDataSource source(*data, timeout, between);
  // The compressor reads from the data source and writes into the file, and the looks happen
  // inside the source's reads.
  if (deflate && stream != nullptr && !channel.FDataIsLines) {
    // Inflated as it arrives; what follows the compressed data is read and dropped.
    FCompressor->DecompressFTPDeflate(&source, stream, context.ZLibWindowBits);
    TPxBytes rest;
    // Reading on until the client closes lets it finish sending. The loop body is empty because
    // the data is not wanted.
    while (source.Next(rest) > 0) {
    }
    return;
  }
  if (stream != nullptr && !channel.FDataIsLines) {
    // Each read goes straight into the file, in pieces; reads grow to UploadReadMost while they
    // come back full. The client streams with its window full: each receive is acknowledged by
    // the system's rule.
    data->SetRecvBufferSize(UploadReadMost / PxRecvGrowthLimit);
    if (TPxSocketHandle* binding = DataBinding(channel.DataConnection()))
      binding->SetAckWhileStreaming(false);
    // The wrapper splits what one read brings into pieces, so a read of up to 1 MiB does not keep
    // the control connection waiting while it is written out.
    TPiecedTarget file(*stream, between);
    while (source.NextInto(file, UploadReadMost) > 0) {
    }
  } else {
    // Without a stream of its own the data is dropped as it arrives.
    TPxBytes buffer;
    while (source.Next(buffer) > 0) {
    }
  }
  // An upload that was stopped must not be confirmed. The client's close and an abort can look
  // alike at the socket, and the flag tells them apart.
  if (channel.Stopped()) throw EPxFTPServerException(Res(RSFTPSvrDataConnectionClosed));
}

void TPxFTPServer::DoDataChannelOperation(TPxCommand& aCmd, bool aConnectMode) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  // Runs a prepared transfer from opening the connection to the closing reply. The caller has set
  // operation, data and both replies and has written the 1xx reply. The channel is gone on return,
  // and the stream behind it still belongs to the caller.
  TPxDataChannel* channel = context.DataChannel();
  if (channel == nullptr) return;
  TStringList queue;
  bool opened = false;
  try {
    opened = channel->InitOperation(aConnectMode);
  } catch (...) {
    // InitOperation has written the error reply itself. The channel is of no more use after a
    // failed opening, and the client has to set up a new one.
    context.KillDataChannel();
    throw;
  }
  if (!opened) {
    // A third host took the passive port: the 504 has gone out and is the only answer.
    aCmd.SetPerformReply(false);
    context.KillDataChannel();
    return;
  }
  // This flag changes two things: ReadCommandLine no longer waits, and ABOR stops the channel
  // instead of destroying it under the running transfer.
  context.FInTransfer = true;
  bool moved = true;
  bool silent = false;
  try {
    MoveData(aCmd, context, *channel, queue);
  } catch (const EPxSilentException&) {
    // A silent exception leaves the reply that is already stored in the channel, instead of
    // choosing between the two prepared ones.
    silent = true;
  } catch (const std::exception& error) {
    // If the control connection itself is gone nobody can receive a reply, so the session is
    // cleaned up and the exception goes on. An error that concerns just the data connection is
    // reported with the error reply below.
    if (PxEndsConnection(error) && !context.Connection()->Connected()) {
      context.FInTransfer = false;
      context.KillDataChannel();
      throw;
    }
    moved = false;
  }
  context.FInTransfer = false;
  try {
    // The data connection is closed before the closing reply. In stream mode the close is how the
    // client recognises the end of the file, so the 226 has to follow it.
    channel->DataConnection()->Disconnect(false);
  } catch (const std::exception&) {
    PxIgnoreException("TPxFTPServer.DoDataChannelOperation");
  }
  // Success needs both: the data moved without an exception and the channel was not stopped. ABOR
  // has set both replies to 426, so an aborted transfer ends the same way whichever is chosen.
  if (!silent)
    channel->Reply().Assign(moved && !channel->Stopped() ? channel->OKReply()
                                                         : channel->ErrorReply());
  // The reply is copied into the command first, because the next step destroys the channel and the
  // reply in it.
  aCmd.Reply().Assign(channel->Reply());
  // One data channel serves one transfer.
  context.KillDataChannel();
  aCmd.SendReply();
  // Commands that came during the transfer are answered after it, in their order.
  TPxTCPConnection* control = context.Connection();
  // These lines run through the main table as if they had just arrived, and one of them may start
  // a transfer of its own. If a command closes the connection, the rest is dropped.
  for (int i = 0; i < queue.Count() && control->Connected(); ++i) {
    std::string line = queue[i];
    if (!CommandHandlers().HandleCommand(&context, line)) DoReplyUnknownCommand(&context, line);
  }
}

bool TPxFTPServer::DataChannelReady(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  // A channel alone is not enough: after a refused port or a foreign client on the passive port
  // the denied flag blocks transfers until the next successful data port command.
  if (context.DataChannel() != nullptr && !context.FDataPortDenied) return true;
  aCmd.Reply().SetReply(425, Res(RSFTPSvrCantOpenData));
  return false;
}

void TPxFTPServer::SetTransferReplies(TPxDataChannel& channel) {
  // The two possible endings, decided beforehand. They are stored in the channel rather than the
  // command so that ABOR can change them during the transfer.
  channel.OKReply().SetReply(226, Res(RSFTPSvrClosingDataConnection));
  channel.ErrorReply().SetReply(426, Res(RSFTPSvrDataConnectionClosed));
}

void TPxFTPServer::CommandRETR(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!DataChannelReady(aCmd)) return;
  const std::string path = DoProcessPath(&context, aCmd.UnparsedParams());
  if (!OnRetrieveFile && FFTPFileSystem == nullptr) {
    // Each failure before the transfer destroys the channel, so that a port opened for this
    // command does not stay open. The client sends PASV or PORT again before its next try.
    context.KillDataChannel();
    return CmdNotImplemented(aCmd);
  }
  std::unique_ptr<TStream> stream;
  try {
    if (FFTPFileSystem != nullptr)
      FFTPFileSystem->RetrieveFile(&context, path, stream);
    else
      OnRetrieveFile(&context, path, stream);
  } catch (const std::exception& error) {
    // A message from the file system, such as a missing file, reaches the client with 550, while
    // the 150 has not gone out yet.
    if (PxEndsConnection(error)) throw;
    context.KillDataChannel();
    SetReply(aCmd, 550, error.what());
    return;
  }
  if (!stream) {
    context.KillDataChannel();
    return CmdFileActionAborted(aCmd);
  }
  // The offset from REST is used once. Resetting it keeps the next download from starting in the
  // middle of another file.
  stream->SetPosition(context.RESTPos());
  context.SetRESTPos(0);
  TPxDataChannel& channel = *context.DataChannel();
  channel.FFtpOperation = TPxFTPOperation::ftpRetr;
  channel.FDataIsLines = false;
  // The channel keeps a plain pointer. The stream is owned by this function and outlives
  // DoDataChannelOperation, which destroys the channel before it returns.
  channel.SetData(stream.get());
  SetTransferReplies(channel);
  // The 150 goes out before the connection is opened, because an active client accepts and a
  // passive one connects on its strength.
  std::unique_ptr<TPxReply> opening = MakeReply();
  opening->SetReply(150, Res(RSFTPSvrFileStatusOkay));
  PxWriteReply(&context, *opening);
  // With SSCN ON this side takes the client role in the TLS handshake of the data connection,
  // which lets two servers exchange a file directly.
  DoDataChannelOperation(aCmd, context.SSCNOn());
}

void TPxFTPServer::CommandSSAP(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!DataChannelReady(aCmd)) return;
  // STOR, STOU and APPE share this handler and are told apart by the word. They differ in where
  // the name comes from and where writing begins.
  const std::string word = UpperCase(aCmd.CommandHandler()->Command());
  std::string name = aCmd.UnparsedParams();
  std::unique_ptr<TPxReply> opening = MakeReply();
  if (word == "STOU") {
    // A name sent with STOU is ignored. The server picks one, and the client learns it from the
    // text of the 150.
    name = UniqueName(context);
    opening->SetReply(150, PxFTPServer::ReplyLineText(Fmt(RSFTPSvrUniqueFile, {name})));
  } else {
    opening->SetReply(150, Res(RSFTPSvrFileStatusOkay));
  }
  const std::string path = DoProcessPath(&context, name);
  const bool append = word == "APPE";
  if (!OnStoreFile && FFTPFileSystem == nullptr) {
    context.KillDataChannel();
    return CmdNotImplemented(aCmd);
  }
  std::unique_ptr<TStream> stream;
  try {
    if (FFTPFileSystem != nullptr)
      FFTPFileSystem->StoreFile(&context, path, append, stream);
    else
      OnStoreFile(&context, path, append, stream);
  } catch (const std::exception& error) {
    if (PxEndsConnection(error)) throw;
    context.KillDataChannel();
    SetReply(aCmd, 550, error.what());
    return;
  }
  if (!stream) {
    context.KillDataChannel();
    return CmdFileActionAborted(aCmd);
  }
  // ALLO only announces a size: the file ends up with exactly the bytes that came.
  if (append) {
    // APPE continues at the end of the file, whatever REST said. STOR and STOU start at the offset
    // from REST, which is 0 unless the client set one, and clear it.
    stream->Seek(0, TSeekOrigin::soEnd);
  } else {
    stream->SetPosition(context.RESTPos());
    context.SetRESTPos(0);
  }
  TPxDataChannel& channel = *context.DataChannel();
  channel.FFtpOperation = TPxFTPOperation::ftpStor;
  channel.FDataIsLines = false;
  channel.SetData(stream.get());
  SetTransferReplies(channel);
  PxWriteReply(&context, *opening);
  DoDataChannelOperation(aCmd, context.SSCNOn());
}

void TPxFTPServer::CommandABOR(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  TPxDataChannel* channel = context.DataChannel();
  // With no open channel there is nothing to abort, and the command is confirmed as successful.
  if (channel == nullptr || channel->Stopped()) {
    aCmd.Reply().SetReply(226, Fmt(RSFTPSvrCmdSuccessful, {"ABOR"}));
    return;
  }
  // Both endings are changed, so the transfer reports 426 even if its last byte had already been
  // moved when the stop came.
  channel->OKReply().SetReply(426, Res(RSFTPSvrDataConnectionClosed));
  channel->ErrorReply().SetReply(426, Res(RSFTPSvrDataConnectionClosed));
  if (context.FInTransfer) {
    // The transfer notices the stop and ends with the 426.
    context.StopDataChannel();
  } else {
    // Without a transfer the channel is only waiting, for example as an open passive port, and can
    // be destroyed on the spot. During one the code that called this handler still uses it, hence
    // the mere stop above.
    context.KillDataChannel();
  }
  aCmd.Reply().SetReply(226, Res(RSFTPSvrClosingDataConnection));
}

// ---- TLS on the control and data connections (RFC 2228, RFC 4217) -----------------------------

void TPxFTPServer::CommandAUTH(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  const std::string& mechanism = aCmd.UnparsedParams();
  auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(context.Connection()->IOHandler());
  const bool named =
      std::find(PxFTPCommon::TLS_AUTH_NAMES.begin(), PxFTPCommon::TLS_AUTH_NAMES.end(),
                mechanism) != PxFTPCommon::TLS_AUTH_NAMES.end();
  // AUTH is treated as unknown when the name is not listed, the connection has no TLS handler, or
  // the server uses implicit TLS or none. The names are compared as they are written, so case
  // matters.
  if (!named || tls == nullptr ||
      (UseTLS() != TPxUseTLS::utUseRequireTLS && UseTLS() != TPxUseTLS::utUseExplicitTLS))
    return CmdSyntaxError(aCmd);
  aCmd.Reply().SetReply(234, Res(RSFTPSvrAuthOK));
  // The 234 must leave in the clear, because the client starts its handshake only after reading
  // it.
  aCmd.SendReply();
  // What the client sent in the clear before the handshake is refused by the handler.
  tls->SetPassThrough(false);
  // "TLS" and "TLS-C" leave the data connection unprotected until PROT P. The other accepted names
  // switch it to private at once, without PBSZ and PROT.
  context.SetDataProtection(mechanism == "TLS" || mechanism == "TLS-C"
                                ? TPxFTPDataPortSecurity::ftpdpsClear
                                : TPxFTPDataPortSecurity::ftpdpsPrivate);
  context.FAuthMechanism = "TLS";
}

void TPxFTPServer::CommandPBSZ(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!HasTLSHandler()) return CmdSyntaxError(aCmd);
  const std::string param = Trim(aCmd.UnparsedParams());
  if (param.empty()) return CmdInvalidParamNum(aCmd);
  const bool implicit = UseTLS() == TPxUseTLS::utUseImplicitTLS;
  // The order of commands is AUTH, PBSZ, PROT. With implicit TLS there is no AUTH, since the
  // connection was protected from the start.
  if (context.AuthMechanism().empty() && !implicit) {
    aCmd.Reply().SetReply(503, Res(RSFTPSvrAuthDataRequired));
    return;
  }
  if (context.FCCC) {
    aCmd.Reply().SetReply(503, Res(RSFTPSvrNotAfterCCC));
    return;
  }
  if (context.AuthMechanism() == "TLS" || implicit) {
    // Over TLS the buffer size has no meaning, so whatever the client named is confirmed. What
    // counts is the flag, without which PROT is refused.
    aCmd.Reply().SetReply(200, Res(RSFTPSvrPBSZOK));
    context.SetDataPBSZCalled(true);
    return;
  }
  if (param.find_first_not_of("0123456789") != std::string::npos) return CmdInvalidParams(aCmd);
  aCmd.Reply().SetReply(200, "PBSZ=0");
  context.SetDataPBSZCalled(true);
}

void TPxFTPServer::CommandPROT(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!HasTLSHandler()) return CmdNotImplemented(aCmd);
  // After CCC the control connection is in the clear, and the protection level can no longer be
  // negotiated over it.
  if (context.FCCC) {
    aCmd.Reply().SetReply(503, Res(RSFTPSvrNotAfterCCC));
    return;
  }
  if (!context.DataPBSZCalled()) {
    aCmd.Reply().SetReply(503, Res(RSFTPSvrPBSZRequired));
    return;
  }
  const std::string level = Trim(aCmd.UnparsedParams());
  if (level == "C") {
    // The level applies to channels made from now on, since a channel decides about TLS when it is
    // constructed. S and E are defined levels that TLS does not offer and get 536, while unknown
    // letters get 504.
    context.SetDataProtection(TPxFTPDataPortSecurity::ftpdpsClear);
    aCmd.Reply().SetReply(200, Res(RSFTPSvrPROTClear));
  } else if (level == "P") {
    context.SetDataProtection(TPxFTPDataPortSecurity::ftpdpsPrivate);
    aCmd.Reply().SetReply(200, Res(RSFTPSvrPROTPrivate));
  } else if (level == "S" || level == "E") {
    aCmd.Reply().SetReply(536, Res(RSFTPSvrPROTNotSupported));
  } else {
    aCmd.Reply().SetReply(504, Res(RSFTPSvrParamNotImplemented));
  }
}

void TPxFTPServer::CommandCCC(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (UseTLS() == TPxUseTLS::utNoTLSSupport) return CmdSyntaxError(aCmd);
  if (!context.UserSecurity().PermitCCC) {
    aCmd.Reply().SetReply(534, Res(RSFTPSvrCCCNotPermitted));
    return;
  }
  aCmd.Reply().SetReply(200, Res(RSFTPSvrCCCOK));
  // The confirmation is still sent under TLS, and the connection falls back to plain text directly
  // after it. FCCC then shuts the door for PBSZ and PROT.
  aCmd.SendReply();
  if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(context.Connection()->IOHandler()))
    tls->SetPassThrough(true);
  context.FCCC = true;
}

void TPxFTPServer::CommandSSCN(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (UseTLS() == TPxUseTLS::utNoTLSSupport) return CmdNotImplemented(aCmd);
  const std::string param = UpperCase(Trim(aCmd.UnparsedParams()));
  if (param == "ON")
    context.SetSSCNOn(true);
  else if (param == "OFF")
    context.SetSSCNOn(false);
  else if (!param.empty()) {
    aCmd.Reply().SetReply(504, Res(RSFTPSvrParamNotImplemented));
    return;
  }
  aCmd.Reply().SetReply(200, context.SSCNOn() ? "SSCN:CLIENT METHOD" : "SSCN:SERVER METHOD");
}

void TPxFTPServer::CommandSecRFC(TPxCommand& aCmd) {
  // Commands for protected messages are not offered. With a TLS handler they are named as not
  // implemented, without one as unknown.
  if (HasTLSHandler()) return CmdNotImplemented(aCmd);
  CmdSyntaxError(aCmd);
}

std::string TPxFTPServer::UniqueName(TPxFTPServerContext& context) {
  // Tries names such as "Temp" followed by four random bytes in hexadecimal until one is free.
  // After 17 tries the last name is used without further proof, so that a file system which
  // reports each name as taken cannot keep the loop running.
  for (int attempt = 0;; ++attempt) {
    std::uint8_t raw[4];
    PxCryptoRandomBytes(raw, sizeof raw);
    std::string name = "Temp";
    for (std::uint8_t b : raw) PxAppendHex(name, b);
    const std::string path = DoProcessPath(&context, name);
    bool exists = false;
    if (FFTPFileSystem != nullptr) {
      // Any answer but "no such file" counts as taken.
      std::int64_t size = -1;
      try {
        FFTPFileSystem->GetFileSize(&context, path, size);
        exists = true;
      } catch (const EPxFileSystemFileNotFound&) {
      } catch (const std::exception&) {
        exists = true;
      }
    } else {
      // Without a handler for the question exists stays false, and the first name is taken.
      DoOnFileExistCheck(&context, path, exists);
    }
    if (!exists || attempt >= 16) return name;
  }
}

void TPxFTPServer::CommandSTAT(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  const std::string param = Trim(aCmd.UnparsedParams());
  // The option hides the session's status alone; STAT with a path still works as a listing.
  if (param.empty() && context.UserSecurity().DisableSTATCommand) return CmdNotImplemented(aCmd);
  if (!context.IsAuthenticated(aCmd)) return;
  // During a transfer STAT reports the status of the session even if a path was given.
  const bool running = context.DataChannel() != nullptr && context.FInTransfer;
  if (!param.empty() && !running) {
    std::string switches, path;
    SplitSwitches(param, switches, path);
    TStringList lines;
    ListDirectory(&context, DoProcessPath(&context, path), lines, true, "", switches);
    TPxIOHandler* io = context.Connection()->IOHandler();
    io->WriteLn(PraxoFormat("213-%s", {Res(RSFTPSvrFileStatusOkay)}));
    for (int i = 0; i < lines.Count(); ++i) io->WriteLn(" " + PxFTPServer::ReplyLineText(lines[i]));
    aCmd.Reply().SetReply(213, Res(RSFTPSvrEndOfStatus));
    return;
  }
  TStringList lines;
  lines.Add(Res(RSFTPSvrSystemStatus));
  if (OnStat) {
    TStringList status;
    OnStat(&context, status);
    // The indent serves the same purpose: text from the event cannot look like a reply line with a
    // code.
    for (int i = 0; i < status.Count(); ++i) lines.Add("    " + TrimLeft(status[i]));
  }
  lines.Add(Res(RSFTPSvrEndOfStatus));
  aCmd.Reply().Clear();
  SetRFCReplyFormat(aCmd.Reply());
  aCmd.Reply().SetReply(211, lines);
  BlankReplyLines(aCmd.Reply());
}

// ---- extension commands -----------------------------------------------------------------------

bool TPxFTPServer::IsValidPermNumbers(const std::string& aText) {
  // An empty text passes this test, so callers check for it separately.
  return aText.find_first_not_of("01234567") == std::string::npos;
}

void TPxFTPServer::SiteUnknown(TPxCommand& aCmd) {
  aCmd.Reply().Assign(*FReplyUnknownSITCommand);
}

void TPxFTPServer::CommandSiteATTRIB(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!context.IsAuthenticated(aCmd)) return;
  if (!OnSetATTRIB) return SiteUnknown(aCmd);
  const std::string flags = UpperCase(FirstWord(aCmd.UnparsedParams()));
  // Valid are "+" with letters out of R, A, S and H in any order, or exactly "+N": normal means
  // the absence of the others and cannot be combined with them.
  bool valid = flags.size() >= 2 && flags[0] == '+' &&
               (flags == "+N" || flags.find_first_not_of("RASH", 1) == std::string::npos);
  if (!valid) {
    aCmd.Reply().SetReply(550, " failed, invalid attribute.");
    return;
  }
  struct TFlag {
    char Letter;
    std::uint32_t Bit;
    const char* Name;
  };
  // The bits are the file attribute values of Windows. "+RH" gives 0x01 | 0x02 = 0x03, one line
  // for READONLY, one for HIDDEN and a total of 2.
  static const TFlag all[] = {{'R', 0x01, "READONLY"},
                              {'A', 0x20, "ARCHIVE"},
                              {'S', 0x04, "SYSTEM"},
                              {'H', 0x02, "HIDDEN"},
                              {'N', 0x80, "NORMAL"}};
  std::uint32_t attributes = 0;
  TStringList lines;
  for (const TFlag& flag : all) {
    if (flags.find(flag.Letter, 1) == std::string::npos) continue;
    attributes |= flag.Bit;
    lines.Add(std::string("site attrib : +FILE_ATTRIBUTE_") + flag.Name);
  }
  lines.Add("site attrib done, total " + std::to_string(flags.size() - 1) + " attributes changed.");
  // In this and the other SITE handlers the flag starts as true, so an event handler has to clear
  // it to deny the change. The client then gets a 553.
  bool authorised = true;
  const std::string path = DoProcessPath(&context, AfterFirstWord(aCmd.UnparsedParams()));
  OnSetATTRIB(&context, attributes, path, authorised);
  if (!authorised) return aCmd.Reply().SetReply(553, Res(RSFTPSvrPermissionDeniedDot));
  aCmd.Reply().SetReply(220, lines);
}

void TPxFTPServer::CommandSiteUTIME(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!context.IsAuthenticated(aCmd)) return;
  TStrings& params = aCmd.Params();
  const int n = params.Count();
  TDateTime access = 0, modified = 0, created = 0;
  std::string name;
  bool authorised = true;
  // The long form is a name, three time stamps for access, modification and creation, and "UTC".
  // It is recognised from the end, because the name in front may contain blanks and so be spread
  // over several parameters.
  if (n >= 5 && SameText(params[n - 1], "UTC") && PxFTPCommon::IsValidTimeStamp(params[n - 2]) &&
      PxFTPCommon::IsValidTimeStamp(params[n - 3])) {
    access = PxGlobalProtocols::FTPMLSToGMTDateTime(params[n - 4]);
    modified = PxGlobalProtocols::FTPMLSToGMTDateTime(params[n - 3]);
    created = PxGlobalProtocols::FTPMLSToGMTDateTime(params[n - 2]);
    // Puts the name back together from its words with one blank between them. With seven
    // parameters the first three belong to the name.
    for (int i = 0; i < n - 4; ++i) name += (i ? " " : "") + params[i];
  } else {
    // The short form is one time stamp followed by the name. The stamp is converted to local time
    // here, and access and creation stay 0, which means "not given".
    if (n == 0 || !PxFTPCommon::IsValidTimeStamp(params[0])) return CmdSyntaxError(aCmd);
    modified = UTCToLocal(PxGlobalProtocols::FTPMLSToGMTDateTime(params[0]));
    name = AfterFirstWord(aCmd.UnparsedParams());
  }
  const std::string path = DoProcessPath(&context, name);
  if (OnSiteUTIME) {
    OnSiteUTIME(&context, path, access, modified, created, authorised);
  } else {
    // Without the combined event the times go to the separate dispatchers. There is none for the
    // access time, so it is dropped, and a time of 0 is skipped.
    if (modified != 0) DoOnSetModifiedTime(&context, path, modified);
    if (created != 0) DoOnSetCreationTime(&context, path, created);
  }
  if (authorised)
    aCmd.Reply().SetReply(200, Res(RSFTPSvrDateTimeChanged));
  else
    aCmd.Reply().SetReply(553, Res(RSFTPSvrPermissionDeniedDot));
}

void TPxFTPServer::CommandSiteCHOWN(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!context.IsAuthenticated(aCmd) || !OnSiteCHOWN) return;
  const std::string who = FirstWord(aCmd.UnparsedParams());
  const std::size_t colon = who.find(':');
  // "web:staff" is split at the first colon into owner and group. Without a colon the whole word
  // is the owner and the group stays empty, as a sign to leave it alone.
  std::string owner = who.substr(0, colon);
  std::string group = colon == std::string::npos ? std::string() : who.substr(colon + 1);
  bool authorised = true;
  OnSiteCHOWN(&context, owner, group,
              DoProcessPath(&context, AfterFirstWord(aCmd.UnparsedParams())), authorised);
  if (authorised)
    SetReply(aCmd, 220, Fmt(RSFTPSvrCmdSuccessful, {aCmd.RawLine()}));
  else
    aCmd.Reply().SetReply(553, Res(RSFTPSvrPermissionDeniedDot));
}

void TPxFTPServer::CommandSiteCHGRP(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!context.IsAuthenticated(aCmd) || !OnSiteCHGRP) return;
  std::string group = FirstWord(aCmd.UnparsedParams());
  bool authorised = true;
  OnSiteCHGRP(&context, group, DoProcessPath(&context, AfterFirstWord(aCmd.UnparsedParams())),
              authorised);
  if (authorised)
    SetReply(aCmd, 200, Fmt(RSFTPSvrCmdSuccessful, {aCmd.RawLine()}));
  else
    aCmd.Reply().SetReply(553, Res(RSFTPSvrPermissionDeniedDot));
}

void TPxFTPServer::CommandSiteCHMOD(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!context.IsAuthenticated(aCmd)) return;
  if (!OnSiteCHMOD && FFTPFileSystem == nullptr) return SiteUnknown(aCmd);
  const std::string mode = FirstWord(aCmd.UnparsedParams());
  if (mode.empty() || !IsValidPermNumbers(mode)) {
    aCmd.Reply().SetReply(550, Fmt(RSFTPSvrCmdNotImplemented, {"CHMOD"}));
    return;
  }
  // The digits are taken over as an ordinary number: "755" becomes the number 755, whose digits
  // are the octal ones the client typed. The event has to read it that way and not as a bit mask.
  std::int32_t permissions = PraxoStrToInt(mode, 0);
  bool authorised = true;
  if (OnSiteCHMOD)
    OnSiteCHMOD(&context, permissions,
                DoProcessPath(&context, AfterFirstWord(aCmd.UnparsedParams())), authorised);
  if (authorised)
    aCmd.Reply().SetReply(220, "CHMOD command successful.");
  else
    aCmd.Reply().SetReply(553, Res(RSFTPSvrPermissionDeniedDot));
}

void TPxFTPServer::CommandSiteUMASK(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!context.IsAuthenticated(aCmd)) return;
  if (!OnSiteUMASK) {
    aCmd.Reply().SetReply(550, Fmt(RSFTPSvrCmdNotImplemented, {"UMASK"}));
    return;
  }
  const std::string mask = Trim(aCmd.UnparsedParams());
  // Without an argument the command just reports the current mask, padded to three digits.
  if (mask.empty()) {
    aCmd.Reply().SetReply(200, PraxoFormat("Current UMASK is %.3d", {context.UMask()}));
    return;
  }
  if (!IsValidPermNumbers(mask)) {
    aCmd.Reply().SetReply(550, Fmt(RSFTPSvrCmdNotImplemented, {"UMASK"}));
    return;
  }
  std::int32_t value = PraxoStrToInt(mask, 0);
  bool authorised = true;
  OnSiteUMASK(&context, value, authorised);
  if (!authorised) return aCmd.Reply().SetReply(553, Res(RSFTPSvrPermissionDeniedDot));
  // The reply is put together before the new value is stored, so that "was" still shows the old
  // one.
  aCmd.Reply().SetReply(200, PraxoFormat("UMASK set to %.3d (was %.3d)", {value, context.UMask()}));
  context.SetUMask(value);
}

void TPxFTPServer::CommandSiteDIRSTYLE(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  // Only the formats that have two styles can be toggled. The switch belongs to this session, and
  // ListDirectory and the FEAT reply follow it.
  if (FDirFormat != TPxFTPDirFormat::ftpdfDOS && FDirFormat != TPxFTPDirFormat::ftpdfOSDependent)
    return SiteUnknown(aCmd);
  if (!context.IsAuthenticated(aCmd)) return;
  if (!Trim(aCmd.UnparsedParams()).empty()) return;
  context.SetMSDOSMode(!context.MSDOSMode());
  aCmd.Reply().SetReply(200, PraxoFormat("MSDOS-like directory output is %s",
                                         {std::string(context.MSDOSMode() ? "on" : "off")}));
}

void TPxFTPServer::CommandOptsMODEZ(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  TStrings& params = aCmd.Params();
  auto invalid = [&] {
    SetReply(aCmd, 501,
             Fmt(RSFTPSvrInvalidOptions, {AfterFirstWord(AfterFirstWord(aCmd.RawLine()))}));
  };
  if (params.Count() > 0) {
    static const char* names[] = {"ENGINE", "LEVEL", "METHOD", "BLOCKSIZE", "EXTRA"};
    auto known = [](const std::string& name) {
      for (const char* n : names)
        if (SameText(name, n)) return true;
      return false;
    };
    // The parameters are pairs of a name and a value. A single word cannot be one, and a single
    // pair must at least begin with a known name.
    if (params.Count() == 1 || (params.Count() == 2 && !known(params[0]))) return invalid();
    bool accepted = false, level = false;
    // Unknown pairs among several are skipped, and the command succeeds if at least one was
    // accepted. A last name without a value is not looked at.
    for (int i = 0; i + 1 < params.Count(); i += 2) {
      const std::string name = UpperCase(params[i]);
      const std::string& value = params[i + 1];
      const int number = PraxoStrToInt(value, -1);
      if (name == "ENGINE") {
        // An engine, a method, a block size and EXTRA are acknowledged without an effect. Only
        // LEVEL, from 0 to 7, changes what the compressor is given.
        accepted = true;
      } else if (name == "LEVEL" && number >= 0 && number <= 7 &&
                 value.find_first_not_of("0123456789") == std::string::npos) {
        accepted = level = true;
        context.ZLibCompressionLevel = number;
      } else if ((name == "METHOD" || name == "BLOCKSIZE") && number >= 0) {
        accepted = true;
      } else if (name == "EXTRA" && (SameText(value, "ON") || SameText(value, "OFF"))) {
        accepted = true;
      }
    }
    if (!accepted) return invalid();
    // A command that sets no level returns the session to the default settings, as does one
    // without parameters.
    if (!level) context.ResetZLibSettings();
  } else {
    context.ResetZLibSettings();
  }
  TStringList lines;
  lines.Add("MODE Z ENGINE set to ZLIB.");
  lines.Add("MODE Z LEVEL set to " + std::to_string(context.ZLibCompressionLevel) + ".");
  lines.Add("MODE Z METHOD set to 8.");
  aCmd.Reply().SetReply(200, lines);
}

void TPxFTPServer::CommandMFMT(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnSetModifiedTime && FFTPFileSystem == nullptr) return CmdSyntaxError(aCmd);
  std::string stamp = FirstWord(aCmd.UnparsedParams());
  const std::string path = DoProcessPath(&context, AfterFirstWord(aCmd.UnparsedParams()));
  // The stamp is passed by reference and comes back rewritten from the time that was set, so the
  // reply confirms the result and not the request.
  DoOnSetModifiedTime(&context, path, stamp);
  SetReply(aCmd, 213, "Modify=" + stamp + " " + path);
}

void TPxFTPServer::CommandMFCT(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnSetCreationTime && FFTPFileSystem == nullptr) return CmdSyntaxError(aCmd);
  std::string stamp = FirstWord(aCmd.UnparsedParams());
  const std::string path = DoProcessPath(&context, AfterFirstWord(aCmd.UnparsedParams()));
  DoOnSetCreationTime(&context, path, stamp);
  SetReply(aCmd, 213, "CreateTime=" + stamp + " " + path);
}

void TPxFTPServer::CommandMFF(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnSetModifiedTime && !OnSetCreationTime) return CmdSyntaxError(aCmd);
  if (aCmd.UnparsedParams().empty()) return CmdInvalidParamNum(aCmd);
  if (!context.IsAuthenticated(aCmd)) return;
  TStringList facts;
  // The parser splits the parameter into the facts and the path: the facts land in the list by
  // name, and the path is its return value.
  const std::string path =
      DoProcessPath(&context, PxFTPCommon::ParseFacts(aCmd.UnparsedParams(), facts));
  std::string result;
  const std::string modify = facts.Values("Modify");
  // Each fact is applied only if its event exists. Those applied are added to the result, so the
  // client can see from the 213 which ones took effect.
  if (!modify.empty() && OnSetModifiedTime) {
    std::string text = modify;
    DoOnSetModifiedTime(&context, path, text);
    result += "Modify=" + text + ";";
  }
  const std::string create = facts.Values("Create");
  if (!create.empty() && OnSetCreationTime) {
    std::string text = create;
    DoOnSetCreationTime(&context, path, text);
    result += "Create=" + text + ";";
  }
  const std::string ea = facts.Values("Win32.ea");
  if (!ea.empty() && OnSetATTRIB) {
    std::uint32_t value = static_cast<std::uint32_t>(PraxoStrToInt(ea, 0));
    bool authorised = true;
    OnSetATTRIB(&context, value, path, authorised);
    result += PraxoFormat("Win32.ea=0x%.8x;", {value});
  }
  const std::string mode = facts.Values("Unix.mode");
  if (!mode.empty() && OnSiteCHMOD && IsValidPermNumbers(mode)) {
    std::int32_t value = PraxoStrToInt(mode, 0);
    bool authorised = true;
    OnSiteCHMOD(&context, value, path, authorised);
    result += PraxoFormat("Unix.mode=%.4d;", {value});
  }
  std::string owner = facts.Values("Unix.owner");
  if (!owner.empty() && OnSiteCHOWN) {
    std::string group;
    bool authorised = true;
    OnSiteCHOWN(&context, owner, group, path, authorised);
    result += "Unix.owner=" + owner + ";";
  }
  std::string group = facts.Values("Unix.group");
  if (!group.empty() && OnSiteCHGRP) {
    bool authorised = true;
    OnSiteCHGRP(&context, group, path, authorised);
    result += "Unix.group=" + group + ";";
  }
  const std::string access = facts.Values("Windows.lastaccesstime");
  if (!access.empty() && OnSiteUTIME && FMLSDFacts.Contains(TPxMLSDAttr::mlsdFileLastAccessTime)) {
    // The combined time event also takes modification and creation times. They are passed as 0 to
    // say that they were not given.
    TDateTime when = PxGlobalProtocols::FTPMLSToGMTDateTime(access), none1 = 0, none2 = 0;
    bool authorised = true;
    OnSiteUTIME(&context, path, when, none1, none2, authorised);
    result += "Windows.lastaccesstime=" + PxGlobalProtocols::FTPGMTDateTimeToMLS(when, true) + ";";
  }
  // If no fact could be applied the command fails as a whole, rather than confirming an empty
  // list.
  if (result.empty()) {
    aCmd.Reply().SetReply(504, Fmt(RSFTPSvrInvalidParams, {"MFF"}));
    return;
  }
  SetReply(aCmd, 213, result + " " + path);
}

namespace {
template <class THash>
std::string HashRange(TStream& stream, std::int64_t start, std::int64_t end) {
  // The end is exclusive, so the count is the difference: 100 to 1000 covers 900 bytes.
  THash hash;
  return hash.HashStreamAsHex(stream, start, end - start);
}
}  // namespace

void TPxFTPServer::CommandCheckSum(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  // One handler serves the whole family, and the word picks the algorithm. CRC and MD5 are not
  // offered in FIPS mode.
  const std::string word = UpperCase(aCmd.CommandHandler()->Command());
  if (PxFIPS::GetFIPSMode() && (word == "XCRC" || word == "XMD5")) return CmdSyntaxError(aCmd);
  if (!OnCRCFile && FFTPFileSystem == nullptr) return CmdSyntaxError(aCmd);
  // The SHA-2 digests come from the crypto provider: without it they are not offered.
  if ((word == "XSHA256" && !TPxHashSHA256::IsAvailable()) ||
      (word == "XSHA512" && !TPxHashSHA512::IsAvailable()))
    return CmdSyntaxError(aCmd);
  const std::string& param = aCmd.UnparsedParams();
  std::string file, rest;
  // A name in quotes may contain blanks; without quotes it ends at the first blank. If the closing
  // quote is missing, the rest of the line is the name and there is no range.
  const std::size_t quote = param.find('"');
  if (quote == std::string::npos) {
    file = FirstWord(param);
    rest = AfterFirstWord(param);
  } else {
    const std::size_t close = param.find('"', quote + 1);
    file =
        param.substr(quote + 1, close == std::string::npos ? std::string::npos : close - quote - 1);
    rest = close == std::string::npos ? std::string() : param.substr(close + 1);
  }
  if (file.empty()) return CmdInvalidParamNum(aCmd);
  rest = Trim(rest);
  // The default range is the whole file: an end of -1 is replaced by the size once the file is
  // open.
  std::int64_t start = 0, end = -1;
  if (!rest.empty()) {
    auto number = [](const std::string& text) -> std::int64_t {
      if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
      return PraxoStrToInt64(text, -1);
    };
    start = number(FirstWord(rest));
    const std::string second = FirstWord(AfterFirstWord(rest));
    if (!second.empty()) end = number(second);
    // A start that is no number is refused, and so is an end that is present but no number.
    // Refusing here avoids opening the file for a request that cannot be served.
    if (start < 0 || (!second.empty() && end < 0)) return CmdInvalidParams(aCmd);
  }
  std::unique_ptr<TStream> stream;
  DoOnCRCFile(&context, DoProcessPath(&context, file), stream);
  if (!stream) return CmdFileActionAborted(aCmd);
  const std::int64_t size = stream->Size();
  // An end past the file is the end; a range that runs backwards or starts past it is refused.
  if (end < 0 || end > size) end = size;
  // For a file of 1000 bytes, "100 5000" becomes 100 to 1000, while "1200" is refused because 1200
  // lies behind the end. Start equal to end is allowed and gives the digest of no bytes.
  if (start > end) return CmdInvalidParams(aCmd);
  stream->SetPosition(0);
  std::string digest;
  if (word == "XCRC")
    digest = HashRange<TPxHashCRC32>(*stream, start, end);
  else if (word == "XMD5")
    digest = HashRange<TPxHashMessageDigest5>(*stream, start, end);
  else if (word == "XSHA1")
    digest = HashRange<TPxHashSHA1>(*stream, start, end);
  else if (word == "XSHA256")
    digest = HashRange<TPxHashSHA256>(*stream, start, end);
  else
    digest = HashRange<TPxHashSHA512>(*stream, start, end);
  aCmd.Reply().SetReply(250, digest);
}

std::string TPxFTPServer::GetMD5Checksum(TPxFTPServerContext* aContext,
                                         const std::string& aFileName) {
  std::string sum;
  // A sum from the cache is returned as it is, without opening the file. If the cache has none,
  // the file is hashed and the verify event gets to see the fresh result. An empty return value
  // means that the file could not be had.
  if (OnMD5Cache) OnMD5Cache(aContext, aFileName, sum);
  if (!sum.empty()) return sum;
  std::unique_ptr<TStream> stream;
  DoOnCRCFile(aContext, aFileName, stream);
  if (!stream) return {};
  sum = HashRange<TPxHashMessageDigest5>(*stream, 0, stream->Size());
  if (OnMD5Verify) OnMD5Verify(aContext, aFileName, sum);
  return sum;
}

void TPxFTPServer::CommandMD5(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (PxFIPS::GetFIPSMode() || (!OnCRCFile && FFTPFileSystem == nullptr))
    return CmdSyntaxError(aCmd);
  const std::string sum = GetMD5Checksum(&context, DoProcessPath(&context, aCmd.UnparsedParams()));
  if (sum.empty()) return CmdTwineFileActionAborted(aCmd);
  aCmd.Reply().SetReply(251, sum);
}

void TPxFTPServer::CommandMMD5(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (PxFIPS::GetFIPSMode() || (!OnCRCFile && !OnMD5Cache && FFTPFileSystem == nullptr))
    return CmdSyntaxError(aCmd);
  TStringList files;
  PxFTPCommon::ParseQuotedArgs(aCmd.UnparsedParams(), files);
  std::string result;
  for (int i = 0; i < files.Count(); ++i) {
    const std::string sum =
        GetMD5Checksum(&context, DoProcessPath(&context, PxGlobalProtocols::UnquotedStr(files[i])));
    // One file without a sum fails the whole command, so the client does not have to work out
    // which answer belongs to which name.
    if (sum.empty()) return CmdTwineFileActionAborted(aCmd);
    result += (i ? "," : "") + files[i] + " " + sum;
  }
  SetReply(aCmd, 252, result);
}

void TPxFTPServer::CommandCOMB(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnCombineFiles && FFTPFileSystem == nullptr) return CmdNotImplemented(aCmd);
  std::string param = aCmd.UnparsedParams();
  if (param.empty()) return CmdInvalidParamNum(aCmd);
  if (param.find('"') == std::string::npos) return CmdInvalidParams(aCmd);
  // Takes the next quoted name off the front of param, which shrinks with each call. Text without
  // any quote is consumed as one name, so the loop below comes to an end.
  auto quoted = [&param]() -> std::string {
    const std::size_t open = param.find('"');
    if (open == std::string::npos) {
      std::string word = Trim(param);
      param.clear();
      return word;
    }
    const std::size_t close = param.find('"', open + 1);
    std::string text =
        param.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    param = close == std::string::npos ? std::string() : param.substr(close + 1);
    return text;
  };
  // The first name is the target and the others are its parts in their order: "out" "a" "b" builds
  // out from a and then b.
  const std::string target = DoProcessPath(&context, quoted());
  TStringList parts;
  while (!Trim(param).empty()) parts.Add(DoProcessPath(&context, quoted()));
  DoOnCombineFiles(&context, target, parts);
  aCmd.Reply().SetReply(250, "File Operation Successful");
}

// ---- listings ---------------------------------------------------------------------------------

bool TPxFTPServer::SupportTaDirSwitches(TPxFTPServerContext* aContext) const {
  // The switches a and T make sense only in Unix-style listings. FEAT uses the same answer for
  // what it announces, so the two stay in step.
  switch (FDirFormat) {
    case TPxFTPDirFormat::ftpdfUnix:
      return true;
    case TPxFTPDirFormat::ftpdfDOS:
    case TPxFTPDirFormat::ftpdfOSDependent:
      return !aContext->MSDOSMode();
    default:
      return false;
  }
}

void TPxFTPServer::DoOnCustomListDirectory(TPxFTPServerContext* aContext, const std::string& aPath,
                                           TStrings& aDirectoryListing, const std::string& aCmd,
                                           const std::string& aSwitches) {
  if (OnCustomListDirectory)
    OnCustomListDirectory(aContext, aPath, aDirectoryListing, aCmd, aSwitches);
}

void TPxFTPServer::ListDirectory(TPxFTPServerContext* aContext, std::string aDirectory,
                                 TStrings& aTarget, bool aDetails, const std::string& aCmd,
                                 const std::string& aSwitches) {
  // MLSD and MLST have a fixed format of their own, so they are served from the entries even when
  // the directory format is custom.
  const bool mlsx = aCmd == "MLSD" || aCmd == "MLST";
  if (FDirFormat == TPxFTPDirFormat::ftpdfCustom && !mlsx)
    return DoOnCustomListDirectory(aContext, aDirectory, aTarget, aCmd, aSwitches);
  if (!OnListDirectory && FFTPFileSystem == nullptr)
    throw EPxFTPServerNoOnListDirectory(Res(RSFTPSvrNoOnListDirectory));
  TPxFTPListOutput output;
  // Settles the style of the lines. MS-DOS style needs both the server's format and the session's
  // switch, and without a match the output keeps its Unix default.
  if ((FDirFormat == TPxFTPDirFormat::ftpdfDOS ||
       FDirFormat == TPxFTPDirFormat::ftpdfOSDependent) &&
      aContext->MSDOSMode())
    output.SetDirFormat(TPxDirOutputFormat::doWin32);
  else if (FDirFormat == TPxFTPDirFormat::ftpdfEPLF)
    output.SetDirFormat(TPxDirOutputFormat::doEPLF);
  std::string switches;
  // Only l, a and T are passed to the formatter, the last two just where the style supports them.
  // The file system or event below still receives the switches as the client sent them.
  if (aSwitches.find('l') != std::string::npos) switches += 'l';
  if (SupportTaDirSwitches(aContext)) {
    if (aSwitches.find('a') != std::string::npos) switches += 'a';
    if (aSwitches.find('T') != std::string::npos) switches += 'T';
  }
  output.SetSwitches(switches);
  output.SetExportTotalLine(true);
  // Providers can rely on a directory that ends in "/".
  if (aDirectory.empty() || aDirectory.back() != '/') aDirectory += '/';
  if (FFTPFileSystem != nullptr)
    FFTPFileSystem->ListDirectory(aContext, aDirectory, output, aCmd, aSwitches);
  else
    OnListDirectory(aContext, aDirectory, output, aCmd, aSwitches);
  // Up to here the entries have only been collected; this step turns them into lines. NLST asks
  // for names without details.
  if (mlsx)
    output.MLISTOutputDir(aTarget, aContext->MLSOpts());
  else if (aDetails)
    output.LISTOutputDir(aTarget);
  else
    output.NLISTOutputDir(aTarget);
}

void TPxFTPServer::CommandLIST(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!DataChannelReady(aCmd)) return;
  // A custom format counts as implemented if its own event is there, even without the usual
  // listing event or a file system.
  if (!OnListDirectory && FFTPFileSystem == nullptr &&
      (FDirFormat != TPxFTPDirFormat::ftpdfCustom || !OnCustomListDirectory)) {
    context.KillDataChannel();
    return CmdNotImplemented(aCmd);
  }
  const std::string word = UpperCase(aCmd.CommandHandler()->Command());
  std::string switches, path;
  SplitSwitches(aCmd.UnparsedParams(), switches, path);
  // The recursion switch is removed for EPLF before anything is listed, so the provider does not
  // see it either.
  if (FDirFormat == TPxFTPDirFormat::ftpdfEPLF)
    switches.erase(std::remove(switches.begin(), switches.end(), 'R'), switches.end());
  std::string text;
  if (FDirFormat == TPxFTPDirFormat::ftpdfEPLF)
    text = Res(RSFTPSvrFileStatusOkay);
  else if (word == "LIST" || !switches.empty())
    text = Res(RSFTPSvrOpeningBinLs);
  else
    text = Res(RSFTPSvrOpeningFileList);
  SendListing(aCmd, DoProcessPath(&context, path), word == "LIST", word, switches, text);
}

void TPxFTPServer::SendListing(TPxCommand& aCmd, const std::string& aPath, bool aDetails,
                               const std::string& aWord, const std::string& aSwitches,
                               const std::string& aOpening) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  // The list lives here for the whole transfer, since the channel stores only a pointer to it.
  auto lines = std::make_unique<TStringList>();
  try {
    // The listing is complete before the 125 is sent. If it fails, the exception can still become
    // the command's single reply, and the channel is destroyed first.
    ListDirectory(&context, aPath, *lines, aDetails, aWord, aSwitches);
  } catch (const std::exception& error) {
    if (PxEndsConnection(error)) throw;
    context.KillDataChannel();
    throw;
  }
  TPxDataChannel& channel = *context.DataChannel();
  channel.FFtpOperation = TPxFTPOperation::ftpRetr;
  // Tells MoveData that the pointer leads to lines, which it sends in the session's encoding.
  channel.FDataIsLines = true;
  channel.SetData(lines.get());
  SetTransferReplies(channel);
  std::unique_ptr<TPxReply> opening = MakeReply();
  opening->SetReply(125, aOpening);
  PxWriteReply(&context, *opening);
  // Listings pass false here, so SSCN has no influence on them.
  DoDataChannelOperation(aCmd, false);
}

void TPxFTPServer::CommandMLSD(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnListDirectory && FFTPFileSystem == nullptr) return CmdSyntaxError(aCmd);
  if (!DataChannelReady(aCmd)) return;
  SendListing(aCmd, DoProcessPath(&context, aCmd.UnparsedParams()), false, "MLSD", "",
              Res(RSFTPSvrFileStatusOkay));
}

void TPxFTPServer::CommandMLST(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  if (!OnListDirectory && !OnMLST && FFTPFileSystem == nullptr) return CmdSyntaxError(aCmd);
  const std::string path = DoProcessPath(&context, aCmd.UnparsedParams());
  TStringList lines;
  // The special event delivers the entry itself. Without it the general listing is run for the
  // path, with the command's name telling the provider that a single entry is wanted.
  if (OnMLST) {
    TPxFTPListOutput output;
    OnMLST(&context, path, output);
    output.MLISTOutputDir(lines, context.MLSOpts());
  } else {
    ListDirectory(&context, path, lines, true, "MLST", "");
  }
  TStringList text;
  text.Add("Begin");
  for (int i = 0; i < lines.Count(); ++i) text.Add(PxFTPServer::ReplyLineText(lines[i]));
  text.Add("End");
  // The answer goes over the control connection, so no data channel is needed. The indented format
  // keeps the facts between "Begin" and "End" from looking like the end of the reply.
  aCmd.Reply().Clear();
  SetRFCReplyFormat(aCmd.Reply());
  aCmd.Reply().SetReply(250, text);
  aCmd.SendReply();
}

void TPxFTPServer::CommandOptsMLST(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  const std::string text = Trim(aCmd.UnparsedParams());
  // Fact names contain no blanks, so a blank inside the argument marks it as malformed.
  if (text.find(' ') != std::string::npos) {
    aCmd.Reply().SetReply(501, Fmt(RSFTPSvrInvalidOptions, {"MLST"}));
    return;
  }
  struct TFact {
    const char* Name;
    TPxFTPFactOutput Fact;
    int Attr;  ///< the TPxMLSDAttr that offers it, -1: always
    const char* Shown;
  };
  // The order of the table is also the order of the facts in the reply, whatever order the client
  // used.
  static const TFact facts[] = {
      {"size", TPxFTPFactOutput::Size, -1, "size;"},
      {"type", TPxFTPFactOutput::ItemType, -1, "type;"},
      {"perm", TPxFTPFactOutput::Perm, int(TPxMLSDAttr::mlsdPerms), "perm;"},
      {"create", TPxFTPFactOutput::CreateTime, int(TPxMLSDAttr::mlsdFileCreationTime), "create;"},
      {"modify", TPxFTPFactOutput::Modify, -1, "modify;"},
      {"UNIX.mode", TPxFTPFactOutput::UnixMODE, int(TPxMLSDAttr::mlsdUnixModes), "UNIX.mode;"},
      {"UNIX.owner", TPxFTPFactOutput::UnixOwner, int(TPxMLSDAttr::mlsdUnixOwner), "UNIX.owner;"},
      {"UNIX.group", TPxFTPFactOutput::UnixGroup, int(TPxMLSDAttr::mlsdUnixGroup), "UNIX.group;"},
      {"unique", TPxFTPFactOutput::Unique, int(TPxMLSDAttr::mlsdUniqueID), "unique;"},
      {"windows.lastaccesstime", TPxFTPFactOutput::LastAccessTime,
       int(TPxMLSDAttr::mlsdFileLastAccessTime), "windows.lastaccesstime;"},
      {"win32.ea", TPxFTPFactOutput::WinAttribs, int(TPxMLSDAttr::mlsdWin32Attributes),
       "win32.ea;"},
      {"win32.dt", TPxFTPFactOutput::WinDriveType, int(TPxMLSDAttr::mlsdWin32DriveType),
       "Win32.dt;"},
      {"win32.dl", TPxFTPFactOutput::WinDriveLabel, int(TPxMLSDAttr::mlstWin32DriveLabel),
       "Win32.dl;"},
  };
  // The choice starts empty and replaces the previous one, so the client has to name each fact it
  // wants. An empty argument switches all of them off.
  TPxFTPFactOutputs chosen;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    // Names that are unknown or not offered by this server are ignored without an error. The
    // client learns from the reply what remained: "size;perm;" on a server without permissions is
    // answered with "size;" alone.
    for (const TFact& fact : facts)
      if (SameText(name, fact.Name) &&
          (fact.Attr < 0 || FMLSDFacts.Contains(static_cast<TPxMLSDAttr>(fact.Attr))))
        chosen.Include(fact.Fact);
    start = end + 1;
  }
  context.SetMLSOpts(chosen);
  std::string shown;
  for (const TFact& fact : facts)
    if (chosen.Contains(fact.Fact)) shown += fact.Shown;
  // If nothing was chosen, the blank behind "OPTS" would be left over, and Trim removes it.
  aCmd.Reply().SetReply(200, Trim("MLST OPTS " + shown));
}

// ---- HELP, SITE, OPTS, FEAT, SYST -------------------------------------------------------------

std::string TPxFTPServer::HelpText(const TStrings& aList) {
  const int count = aList.Count();
  if (count == 0) return {};
  auto cell = [](const std::string& word) {
    std::string text = word;
    // Words are filled up to ten characters so that the columns line up. Longer ones keep their
    // length.
    if (text.size() < 10) text.resize(10, ' ');
    return text;
  };
  std::string result;
  if (count < 6) {
    result = "    ";
    for (int i = 0; i < count; ++i) result += cell(aList[i]);
    return result + "\r";
  }
  // The words are arranged column by column. With 20 words there are 3 rows and 2 are left over,
  // so the first two rows get seven columns and the third six: 7 + 7 + 6 = 20.
  int rows = count / 6;
  const int extra = count % 6;
  if (extra <= rows) {
    // Rows below extra get a seventh column: every word has its place.
    for (int i = 0; i < rows; ++i) {
      result += "    ";
      const int columns = i < extra ? 7 : 6;
      for (int c = 0; c < columns; ++c) result += cell(aList[c * rows + i]);
      result += "\r";
    }
    return result;
  }
  // More extra words than rows: one more row, six columns at most, column by column.
  rows += 1;
  // With 17 words there would be 2 rows and 5 left over, so a third row is added and (17 + 2) / 3
  // = 6 columns are used. One of the 18 places stays empty, which the test in the loop skips.
  const int columns = (count + rows - 1) / rows;
  for (int i = 0; i < rows; ++i) {
    result += "    ";
    for (int c = 0; c < columns; ++c)
      if (c * rows + i < count) result += cell(aList[c * rows + i]);
    result += "\r";
  }
  return result;
}

bool TPxFTPServer::HelpAvailable(const std::string& word) const {
  // Tells whether HELP shows a command at all, by the events, the components and the modes its
  // handler depends on. Words without a rule count as available, so a new optional command needs a
  // line here.
  const bool fs = FFTPFileSystem != nullptr;
  const bool fips = PxFIPS::GetFIPSMode();
  const bool crc = bool(OnCRCFile) || fs;
  if (word == "SIZE") return bool(OnGetFileSize);
  if (word == "MDTM") return bool(OnGetFileDate) || fs;
  if (word == "AUTH")
    return UseTLS() == TPxUseTLS::utUseRequireTLS || UseTLS() == TPxUseTLS::utUseExplicitTLS;
  if (word == "PBSZ" || word == "PROT" || word == "CCC" || word == "MIC" || word == "CONF" ||
      word == "ENC" || word == "SSCN" || word == "CPSV")
    return UseTLS() != TPxUseTLS::utNoTLSSupport;
  if (word == "MFMT" || word == "MFF") return bool(OnSetModifiedTime) || fs;
  if (word == "MD5" || word == "MMD5" || word == "XCRC" || word == "XMD5") return !fips && crc;
  if (word == "XSHA1") return crc;
  if (word == "XSHA256") return crc && TPxHashSHA256::IsAvailable();
  if (word == "XSHA512") return crc && TPxHashSHA512::IsAvailable();
  if (word == "COMB") return bool(OnCombineFiles) || fs;
  if (word == "AVBL") return bool(OnAvailDiskSpace);
  if (word == "DSIZ") return bool(OnCompleteDirSize);
  if (word == "RMDA") return bool(FOnRemoveDirectoryAll);
  if (word == "HOST") return bool(OnHostCheck);
  if (word == "XAUT") return !fips && FSupportXAUTH;
  return true;
}

bool TPxFTPServer::HelpUnimplemented(const std::string& word, std::string* text) const {
  // Finds commands that exist but have nothing behind them in the present configuration. HELP
  // marks them with "*", and with a text pointer it also gets the line to show for the single
  // word.
  const bool fs = FFTPFileSystem != nullptr;
  struct TRule {
    const char* Word;
    const char* Text;
  };
  static const TRule texts[] = {
      {"RETR", "RETR        (retrieve); unimplemented."},
      {"STOR", "STOR        (store); unimplemented."},
      {"STOU", "STOU        (store unique); unimplemented."},
      {"APPE", "APPE        (append); unimplemented."},
      {"RNFR", "RNFR        (rename from); unimplemented."},
      {"RNTO", "RNTO        (rename to); unimplemented."},
      {"DELE", "DELE        (delete); unimplemented."},
      {"LIST", "LIST        (list); unimplemented."},
      {"NLST", "NLIST       (name-list); unimplemented."},
      {"CWD", "CWD         (change working directory); unimplemented."},
      {"XCWD", "XCWD        (change working directory); unimplemented."},
      {"CDUP", "CDUP        (change to parent directory); unimplemented."},
      {"XCUP", "XCDUP       (change to parent directory); unimplemented."},
      {"RMD", "RMD         (remove Directory); unimplemented."},
      {"XRMD", "XRMD        (remove Directory); unimplemented."},
      {"MKD", "MKD         (make Directory); unimplemented."},
      {"XMKD", "XMKD        (make Directory); unimplemented."},
      {"SYST", "SYST        (system); unimplemented."},
  };
  bool unimplemented = false;
  if (word == "RETR")
    unimplemented = !OnRetrieveFile && !fs;
  else if (word == "STOR" || word == "STOU" || word == "APPE")
    unimplemented = !OnStoreFile && !fs;
  else if (word == "RNFR" || word == "RNTO")
    unimplemented = !OnRenameFile && !fs;
  else if (word == "DELE")
    unimplemented = !OnDeleteFile && !fs;
  else if (word == "LIST" || word == "NLST")
    unimplemented = (!OnListDirectory && !fs) ||
                    (FDirFormat == TPxFTPDirFormat::ftpdfCustom && !OnCustomListDirectory);
  else if (word == "CWD" || word == "XCWD" || word == "CDUP" || word == "XCUP")
    unimplemented = !OnChangeDirectory && !fs;
  else if (word == "RMD" || word == "XRMD")
    unimplemented = !OnRemoveDirectory && !fs;
  else if (word == "MKD" || word == "XMKD")
    unimplemented = !OnMakeDirectory && !fs;
  else if (word == "SYST")
    // SYST is unimplemented exactly when it answers so.
    unimplemented = FFTPSecurityOptions.DisableSYSTCommand ||
                    (FDirFormat == TPxFTPDirFormat::ftpdfCustom && Trim(FCustomSystID).empty());
  // The text is written only for an unimplemented command; otherwise the caller's string stays as
  // it was.
  if (unimplemented && text != nullptr) {
    for (const TRule& rule : texts)
      if (word == rule.Word) *text = rule.Text;
  }
  return unimplemented;
}

void TPxFTPServer::CommandHELP(TPxCommand& aCmd) {
  TPxCommandHandlers& table = CommandHandlers();
  if (aCmd.Params().Count() == 0) {
    TStringList words;
    for (int i = 0; i < table.Count(); ++i) {
      TPxCommandHandler& handler = table[i];
      const std::string word = UpperCase(handler.Command());
      // Words that are hidden or not available leave no trace in the list.
      if (!handler.HelpVisible() || !HelpAvailable(word)) continue;
      words.Add(word + (HelpUnimplemented(word, nullptr) ? "*" : handler.HelpSuperScript()));
    }
    words.Sort();
    std::string text = Res(RSFTPSvrHelpList) + "\r\n" + HelpText(words);
    // A line end is put behind the table unless the server has a closing line of its own.
    text += FEndOfHelpLine.empty() ? std::string("\r\n") : FEndOfHelpLine;
    aCmd.Reply().SetReply(214, text);
    return;
  }
  const std::string word = UpperCase(aCmd.Params()[0]);
  TPxCommandHandler* handler = table.Find(word);
  // A word that is hidden or switched off is answered like one that does not exist, with 502.
  if (handler != nullptr && handler->HelpVisible() && HelpAvailable(word)) {
    std::string text;
    if (HelpUnimplemented(word, &text))
      aCmd.Reply().SetReply(214, text);
    else
      aCmd.Reply().SetReply(214, handler->Description());
    return;
  }
  SetReply(aCmd, 502, Fmt(RSFTPSvrHelpUnknown, {UpperCase(aCmd.UnparsedParams())}));
}

void TPxFTPServer::CommandSiteHELP(TPxCommand& aCmd) {
  if (!FTPContext(aCmd).IsAuthenticated(aCmd)) return;
  TStringList words;
  if (OnSetATTRIB) words.Add("ATTRIB");
  if (OnSiteCHMOD) words.Add("CHMOD");
  if (FDirFormat == TPxFTPDirFormat::ftpdfDOS || FDirFormat == TPxFTPDirFormat::ftpdfOSDependent)
    words.Add("DIRSTYLE");
  if (OnSiteUMASK) words.Add("UMASK");
  words.Add("ZONE");
  aCmd.Reply().SetReply(214, Res(RSFTPSvrSiteHelpList) + "\r\n" + HelpText(words) + FEndOfHelpLine);
}

void TPxFTPServer::CommandSiteZONE(TPxCommand& aCmd) {
  const int minutes = PxFTPCommon::MinutesFromGMT();
  // The sign of a negative offset comes from the number itself, so only the other case adds one:
  // -300 gives "UTC-300" and 60 gives "UTC+60".
  aCmd.Reply().SetReply(
      210, minutes < 0 ? "UTC" + std::to_string(minutes) : "UTC+" + std::to_string(minutes));
}

void TPxFTPServer::CommandSITE(TPxCommand& aCmd) {
  aCmd.Reply().Clear();
  // The command in the SITE table sends its own reply, so the one of SITE itself is switched off.
  // The same holds for an unknown word, which is answered with a 500 that quotes the whole
  // command.
  aCmd.SetPerformReply(false);
  std::string line = aCmd.UnparsedParams();
  if (!FSITECommands->HandleCommand(aCmd.Context(), line)) {
    std::unique_ptr<TPxReply> reply = MakeReply();
    reply->Assign(ReplyUnknownCommand());
    reply->SetCode("500");
    CmdSyntaxError(aCmd.Context(), "SITE " + aCmd.UnparsedParams(), reply.get());
  }
}

void TPxFTPServer::CommandOPTS(TPxCommand& aCmd) {
  aCmd.Reply().Clear();
  std::string line = aCmd.UnparsedParams();
  // The fact list cannot be set on a server that has nothing to list, so this option is turned
  // away before the table sees it.
  if (SameText(FirstWord(line), "MLST") && !OnListDirectory && FFTPFileSystem == nullptr) {
    aCmd.Reply().SetReply(501, Res(RSFTPSvrOptionNotRecognized));
    return;
  }
  if (FOPTSCommands->HandleCommand(aCmd.Context(), line)) {
    // Here the automatic reply is switched off only after a handler was found, because an unknown
    // option is answered by this command's own 501.
    aCmd.SetPerformReply(false);
    return;
  }
  aCmd.Reply().SetReply(501, Res(RSFTPSvrOptionNotRecognized));
}

void TPxFTPServer::CommandOptsUTF8(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  TPxIOHandler* io = aCmd.Context()->Connection()->IOHandler();
  const std::string param = UpperCase(Trim(aCmd.UnparsedParams()));
  const bool dashed = SameText(aCmd.CommandHandler()->Command(), "UTF-8");
  // The two spellings take different arguments: UTF-8 may stand alone or with NLST, while UTF8
  // needs ON or OFF. The encoding is set on the control connection, where ReadCommandLine uses it
  // for file names and MoveData for listings.
  if (dashed && (param.empty() || param == "NLST")) {
    context.SetNLSTUtf8(param == "NLST");
    io->SetDefStringEncoding(PraxoTextEncoding_UTF8());
  } else if (!dashed && param == "ON") {
    context.SetNLSTUtf8(true);
    io->SetDefStringEncoding(PraxoTextEncoding_UTF8());
  } else if (!dashed && param == "OFF") {
    context.SetNLSTUtf8(false);
    io->SetDefStringEncoding(PraxoTextEncoding_8Bit());
  } else {
    SetReply(aCmd, 501, Fmt(RSFTPSvrInvalidOptions, {AfterFirstWord(aCmd.RawLine())}));
    return;
  }
  aCmd.Reply().SetReply(200, Fmt(RSFTPSvrCmdSuccessful, {"OPTS"}));
}

void TPxFTPServer::CommandCLNT(TPxCommand& aCmd) {
  if (OnClientID) OnClientID(&FTPContext(aCmd), aCmd.UnparsedParams());
}

std::string TPxFTPServer::MLSFEATLine(TPxMLSDAttrs aFacts, TPxFTPFactOutputs aSessionFacts) const {
  struct TFact {
    const char* Name;
    TPxFTPFactOutput Fact;
    int Attr;  ///< the TPxMLSDAttr the fact needs, -1 for always
  };
  static const TFact facts[] = {
      {"size", TPxFTPFactOutput::Size, -1},
      {"Type", TPxFTPFactOutput::ItemType, -1},
      {"Perm", TPxFTPFactOutput::Perm, int(TPxMLSDAttr::mlsdPerms)},
      {"Create", TPxFTPFactOutput::CreateTime, int(TPxMLSDAttr::mlsdFileCreationTime)},
      {"Modify", TPxFTPFactOutput::Modify, -1},
      {"UNIX.mode", TPxFTPFactOutput::UnixMODE, int(TPxMLSDAttr::mlsdUnixModes)},
      {"UNIX.owner", TPxFTPFactOutput::UnixOwner, int(TPxMLSDAttr::mlsdUnixOwner)},
      {"UNIX.group", TPxFTPFactOutput::UnixGroup, int(TPxMLSDAttr::mlsdUnixGroup)},
      {"Unique", TPxFTPFactOutput::Unique, int(TPxMLSDAttr::mlsdUniqueID)},
      {"Windows.lastaccesstime", TPxFTPFactOutput::LastAccessTime,
       int(TPxMLSDAttr::mlsdFileLastAccessTime)},
      {"Win32.ea", TPxFTPFactOutput::WinAttribs, int(TPxMLSDAttr::mlsdWin32Attributes)},
      {"Win32.dt", TPxFTPFactOutput::WinDriveType, int(TPxMLSDAttr::mlsdWin32DriveType)},
      {"Win32.dl", TPxFTPFactOutput::WinDriveLabel, int(TPxMLSDAttr::mlstWin32DriveLabel)},
  };
  std::string line = "MLST ";
  for (const TFact& fact : facts) {
    // Facts that the server does not offer are left out. A "*" behind a name shows that the
    // session has it switched on, so the line changes after OPTS MLST.
    if (fact.Attr >= 0 && !aFacts.Contains(static_cast<TPxMLSDAttr>(fact.Attr))) continue;
    line += fact.Name;
    line += aSessionFacts.Contains(fact.Fact) ? "*;" : ";";
  }
  // Drops the last semicolon. With the three standard facts switched on the result is "MLST
  // size*;Type*;Modify*".
  line.pop_back();
  return line;
}

void TPxFTPServer::CommandFEAT(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  const bool fs = FFTPFileSystem != nullptr;
  // Most lines below depend on an event or a component, so that the client is told what this
  // configuration can do. The conditions are written out here and have to be kept in step with the
  // handlers.
  const bool lists = bool(OnListDirectory) || fs;
  const std::string ta = SupportTaDirSwitches(&context) ? "aT" : "";
  const bool tls = UseTLS() != TPxUseTLS::utNoTLSSupport;
  const bool explicitTLS = HasTLSHandler() && UseTLS() != TPxUseTLS::utUseImplicitTLS;
  TPxSocketHandle* control = context.Binding();
  // CPSV answers with an IPv4 address, so it is announced only on a control connection over IPv4.
  const bool v4 = control != nullptr && FamilyOf(control->IP()) == TPxIPVersion::Id_IPv4;
  const bool dos =
      FDirFormat == TPxFTPDirFormat::ftpdfDOS || FDirFormat == TPxFTPDirFormat::ftpdfOSDependent;
  TStringList lines;
  lines.Add(Res(RSFTPSvrFeatBegin));
  if (explicitTLS) lines.Add("AUTH TLS;AUTH TLS-C;SSL;TLS-P;");
  if (OnAvailDiskSpace) lines.Add("AVBL");
  if (tls) lines.Add("CCC");
  if (OnClientID) lines.Add("CLNT");
  if (OnCombineFiles || fs) lines.Add("COMB target;source_list");
  if (tls && v4) lines.Add("CPSV");
  if (OnCompleteDirSize) lines.Add("DSIZ");
  lines.Add("EPRT");
  lines.Add("EPSV");
  if (OnHostCheck) lines.Add("HOST domain");
  if (lists) lines.Add("LIST -l" + ta);
  if (OnGetFileDate || fs) {
    lines.Add("MDTM");
    if (OnSetModifiedTime) lines.Add("MDTM YYYYMMDDHHMMSS filename");
  }
  if (OnSetCreationTime) lines.Add("MFCT");
  // The facts that MFF can change are collected first, and the line is added only if there is at
  // least one.
  std::string mff;
  if (OnSetCreationTime && FMLSDFacts.Contains(TPxMLSDAttr::mlsdFileCreationTime)) mff += "Create;";
  if (OnSetModifiedTime || fs) mff += "Modify;";
  if (OnSiteCHMOD) mff += "Unix.mode;";
  if (OnSiteCHOWN) mff += "Unix.owner;";
  if (OnSiteCHGRP) mff += "Unix.group;";
  if (OnSiteUTIME && FMLSDFacts.Contains(TPxMLSDAttr::mlsdFileLastAccessTime))
    mff += "Windows.lastaccesstime;";
  if (OnSetATTRIB) mff += "Win32.ea;";
  if (!mff.empty()) lines.Add("MFF " + mff);
  if (OnSetModifiedTime || fs) lines.Add("MFMT");
  if (lists) {
    lines.Add("MLSD");
    lines.Add(MLSFEATLine(FMLSDFacts, context.MLSOpts()));
  }
  if (FCompressor != nullptr) lines.Add("MODE Z");
  lines.Add(std::string("OPTS ") + (lists ? "MLST;" : "") +
            (FCompressor != nullptr ? "MODE;" : "") + "UTF8");
  if (tls) {
    lines.Add("PBSZ");
    lines.Add("PROT");
  }
  lines.Add("REST STREAM");
  if (FOnRemoveDirectoryAll) lines.Add("RMDA directoryname");
  std::string site = "SITE ZONE";
  if (OnSetATTRIB) site += ";ATTRIB";
  if (OnSiteUMASK) site += ";UMASK";
  if (OnSiteCHMOD) site += ";CHMOD";
  if (dos) site += ";DIRSTYLE";
  if (OnSiteUTIME || OnSetModifiedTime) site += ";UTIME";
  if (OnSiteCHOWN) site += ";CHOWN";
  if (OnSiteCHGRP) site += ";CHGRP";
  lines.Add(site);
  if (OnGetFileSize || fs) lines.Add("SIZE");
  lines.Add("SPSV");
  if (tls) lines.Add("SSCN");
  if (lists) lines.Add("STAT -l" + ta);
  if (FPathProcessing != TPxFTPPathProcessing::ftppCustom) lines.Add("TVFS");
  lines.Add("UTF8");
  if (OnCRCFile || fs) {
    if (!PxFIPS::GetFIPSMode()) lines.Add("XCRC \"filename\" SP EP");
    if (!PxFIPS::GetFIPSMode()) lines.Add("XMD5 \"filename\" SP EP");
    lines.Add("XSHA1 \"filename\" SP EP");
    if (TPxHashSHA256::IsAvailable()) lines.Add("XSHA256 \"filename\" SP EP");
    if (TPxHashSHA512::IsAvailable()) lines.Add("XSHA512 \"filename\" SP EP");
  }
  // The list of supported documents varies too: 2577 appears when failed passwords are delayed,
  // and 4217 when TLS can be started with AUTH.
  std::string rfcs = "RFC 959 2389 ";
  if (context.UserSecurity().InvalidPassDelay != 0) rfcs += "2577 ";
  rfcs += "3659 ";
  if (explicitTLS) rfcs += "4217 ";
  lines.Add(Trim(rfcs));
  lines.Add(Res(RSFTPSvrFeatEnd));
  aCmd.Reply().Clear();
  // RFC 2389 wants each feature on a line that begins with a blank, and this format provides it.
  SetRFCReplyFormat(aCmd.Reply());
  aCmd.Reply().SetReply(211, lines);
}

void TPxFTPServer::CommandSYST(TPxCommand& aCmd) {
  TPxFTPServerContext& context = FTPContext(aCmd);
  // Both refusals come before the login test, so a server that hides its system type does so for
  // everyone. HelpUnimplemented applies the same two conditions to the server's own options.
  if (context.UserSecurity().DisableSYSTCommand) return CmdNotImplemented(aCmd);
  if (FDirFormat == TPxFTPDirFormat::ftpdfCustom && Trim(FCustomSystID).empty())
    return CmdNotImplemented(aCmd);
  if (!context.IsAuthenticated(aCmd)) return;
  std::string text;
  // The answer follows the directory format rather than the machine, because clients use it to
  // decide how to read a listing. SITE DIRSTYLE does not change it.
  switch (FDirFormat) {
    case TPxFTPDirFormat::ftpdfDOS:
    case TPxFTPDirFormat::ftpdfOSDependent:
      text = Res(RSFTPSvrSystWindows);
      break;
    case TPxFTPDirFormat::ftpdfCustom:
      text = FCustomSystID;
      break;
    default:
      text = Res(RSFTPSvrSystUnix);
      break;
  }
  SetReply(aCmd, 215, text);
}

}  // namespace Praxo
