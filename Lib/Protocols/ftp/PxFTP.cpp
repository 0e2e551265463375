/*
 * Runs an FTP client session: it opens a control connection, logs in directly or by a proxy
 * convention, with or without TLS, asks for the server's features and then sends commands whose
 * replies decide the next step. A transfer goes through RunTransfer, which makes a second
 * connection in FDataChannel, lets TransferData move the bytes and ends in FinalizeDataOperation,
 * where the closing reply is read. Listings are downloads into bounded memory. FAbortLock is held
 * while commands are written and while a transfer sets or drops FDataChannel, so that an abort can
 * come from another thread. Site-to-site copies pair two sessions, and the file's bytes pass
 * between the servers.
 */
#include "Protocols/ftp/PxFTP.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <filesystem>

#include "Protocols/ftp/PxResourceStringsFTPClient.h"
#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxHashCRC.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/hashes/PxHashSHA.h"
#include "Protocols/hashes/PxOTPCalculator.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/tls/PxSSL.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "Protocols/zlib/PxZLibCompressorBase.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerStack.h"
#include "core/PxResourceStringsCore.h"
#include "core/PxSimpleServer.h"
#include "core/PxSocketHandle.h"
#include "core/PxTCPClient.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxScopeGuard.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"
#include "system/PxStream.h"

namespace Praxo {

using namespace PxResourceStringsFTPClient;

namespace {

// MODE Z settings (RFC draft "Deflate transmission mode for FTP"): not configurable.
constexpr int CompressLevel = 7;
// Both directions are given this window. Two to the 15th is 32 KiB, the largest window zlib has,
// so a download can be inflated whatever smaller window the server deflated with.
constexpr int CompressWindowBits = 15;
constexpr int CompressMemLevel = 8;
constexpr int CompressStrategy = 0;

// Sent with CLNT by IssueFEAT when the client identifier has no name of its own.
constexpr std::string_view ClientIdentDefault = "Praxo 10.6.2.0";

// How long the end of an upload waits for the server to close the data connection when no
// TransferTimeout is set.
constexpr int UploadEndWait = 30000;

// The block an upload reads from its stream and writes at once, straight from this buffer. A
// block of this size stays in the core's cache between the read from the stream and the send's
// copy into the socket (256 KiB blocks measured no faster from tmpfs, and often slower).
constexpr std::size_t UploadBlock = 64 * 1024;

// The bytes an upload leaves queued and not yet sent on its data connection (TCP_NOTSENT_LOWAT):
// a send waits once this much is queued. Bytes held back by the server's window go out when the
// window opens, from whichever thread takes the server's acknowledgement; for a server on this
// host that is the server's own reading thread, which then carries this side's sending work as
// well as its own (a 512 MiB upload to vsftpd on a tmpfs: its CPU time a sixth lower, the rate
// up to 15% higher). With a short queue the sends go out from this thread as it writes them.
constexpr int UploadUnsentLimit = 16 * 1024;

// The least read size a plain download starts its reads from (they grow to four times it while
// each comes back full). The kernel sizes a socket's receive buffer, and so the window the
// server may fill, by what the reader takes from it in a round trip: with the control
// connection's reads (at most 128 KiB) the buffer stayed at about 360 KiB, vsftpd waited on the
// full window most of the time and this side's acknowledgement of each read sent the server's
// next segments from this thread. A 512 MiB RETR from vsftpd on this host, files on a tmpfs:
// the client's CPU time from 550-750 ms to about 420 ms, the rate up by a third or more.
constexpr std::size_t DownloadReadBlock = 512 * 1024;

// The 2xx replies: the command is done. A 1xx reply (more to come) and a 3xx reply (another
// command wanted) both count as not positive here.
bool IsPositive(int code) { return code >= 200 && code < 300; }

// A private, link-local or loopback IPv4 text (by its dotted form only: an IPv6 text is never
// private here).
bool IsUnroutable(std::string_view ip) {
  if (ip.starts_with("127") || ip.starts_with("10.") || ip.starts_with("169.254") ||
      ip.starts_with("192.168") || ip.starts_with("0."))
    return true;
  // The private block is 172.16 to 172.31, so the second number has to be read. Both of its bounds
  // have two digits, which puts the next dot at index 6: for a text that begins "172.20." the two
  // characters from index 4 give 20, inside the range. A second number of one or three digits has
  // its dot elsewhere and falls through to false.
  if (ip.starts_with("172") && ip.size() > 6 && ip[6] == '.') {
    const int second = PraxoStrToInt(ip.substr(4, 2), -1);
    return second >= 16 && second <= 31;
  }
  return false;
}

// This machine: a loopback address or the "this network" block 0/8 (which reaches it too).
bool IsThisHost(std::string_view ip) {
  return ip.starts_with("127.") || ip == "127" || ip.starts_with("0.") || ip == "::1" ||
         ip.starts_with("::ffff:127.") || ip == "::";
}

// The last blank-delimited word of the last line of a reply's text.
std::string LastWord(const TPxReply& reply) {
  // Replies such as SIZE's and the checksum commands' carry their value as the last word: "1024"
  // gives "1024", and "name 1024" gives "1024" too. A reply without text gives an empty string,
  // which the callers' conversions turn into their failure value.
  const TStrings& text = reply.Text();
  if (text.Count() == 0) return {};
  std::string_view line = TrimView(text[text.Count() - 1]);
  const std::size_t blank = line.find_last_of(" \t");
  return std::string(blank == std::string_view::npos ? line : line.substr(blank + 1));
}

// The line breaks stand between the lines only, so one line comes back unchanged and an empty list
// gives an empty string.
std::string JoinLines(const TStrings& lines) {
  std::string joined;
  for (int i = 0; i < lines.Count(); ++i) {
    if (i > 0) joined += "\r\n";
    joined += lines[i];
  }
  return joined;
}

// A memory stream that refuses to grow past its limit: the listing bound.
class TBoundedMemoryStream : public TMemoryStream {
 public:
  // The limit is in bytes, counted from the start of the stream. ListDownload makes one of these
  // for each listing.
  explicit TBoundedMemoryStream(std::int64_t limit) : FLimit(limit) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // The test comes before the write, so the memory held does not pass the limit even for a
    // moment. With a limit of 1000 and the position at 900, a write of 100 is taken and one of 101
    // raises. The exception type matters: RunTransfer answers it by dropping the whole session.
    if (Position() + count > FLimit)
      throw EPxFTPReplyTooLarge(
          PraxoFormat(LoadResString(RSFTPListingTooLarge), {static_cast<long long>(FLimit)}));
    return TMemoryStream::Write(buffer, count);
  }

 private:
  std::int64_t FLimit;
};

// The throw at the end is reached only by a value outside the enumeration, such as one cast from
// an integer. It is raised before anything is sent, so the connection stays in step.
std::string TypeLine(TPxFTPTransferType value) {
  switch (value) {
    case TPxFTPTransferType::ftASCII: return "TYPE A";
    case TPxFTPTransferType::ftBinary: return "TYPE I";
  }
  throw EPxFTPUnsupportedTransferType(LoadResString(RSFTPUnsupportedTransferType));
}

// The address family numbers of EPRT and EPSV (RFC 2428): 1 for IPv4 and 2 for IPv6. Any version
// other than IPv6 counts as IPv4.
std::string ProtocolNumber(TPxIPVersion version) {
  return version == TPxIPVersion::Id_IPv6 ? "2" : "1";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reply readers

namespace PxFTP {

// Reads the reply to PASV or CPSV. In "(h1,h2,h3,h4,195,80)" the first four fields joined by dots
// are the address and the last two are the port, 195 * 256 + 80 = 50000. The outputs are set only
// at the end, so a reply that raises leaves the caller's variables as they were.
void ParsePassiveReply(std::string_view lineText, std::string& vIP, std::uint16_t& vPort) {
  std::string line = Trim(lineText);
  const std::size_t open = line.find('(');
  // Some servers leave out the parentheses. Then the numbers are taken to be the last word of the
  // line, which holds as long as there is no blank between them.
  if (open != std::string::npos) {
    line.erase(0, open + 1);
  } else {
    const std::size_t blank = line.rfind(' ');
    if (blank != std::string::npos) line.erase(0, blank + 1);
  }
  const std::size_t close = line.find(')');
  if (close != std::string::npos) line.resize(close);
  // The four address fields are joined as they stand, with no check of their range: the caller,
  // SendInternalPassive, passes the result through PassiveDataAddress before it is used.
  std::string ip;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) ip += '.';
    ip += Fetch(line, ",");
  }
  const std::string highText = Trim(Fetch(line, ","));
  const std::string lowText = Trim(Fetch(line, ","));
  const int high = StrToInt(highText);
  const int low = StrToInt(lowText);
  // Each field is one byte of the port; a number beyond that names no port.
  if (high < 0 || high > 255 || low < 0)
    throw EPxFTPServerSentInvalidPort(
        PraxoFormat(LoadResString(RSFTPServerSentInvalidPort), {highText + "," + lowText}));
  vIP = ip;
  vPort = static_cast<std::uint16_t>(high * 256 + (low % 256));
}

// Chooses between the address in the reply and the peer of the control connection. The order of
// the tests matters: with no known peer there is nothing to compare, so the reply stands. A
// loopback address is kept only if the peer is this host too. A private address is replaced only
// if the peer is routable, so a server reached inside a private network can still name another
// private address.
std::string PassiveDataAddress(std::string_view replyIP, std::string_view controlPeer) {
  // The address is the server's to name, but not this machine's own services while the server
  // is elsewhere, nor a private address when the server was reached at a routable one.
  if (controlPeer.empty()) return std::string(replyIP);
  if (IsThisHost(replyIP)) return std::string(IsThisHost(controlPeer) ? replyIP : controlPeer);
  if (IsUnroutable(replyIP) && !IsUnroutable(controlPeer)) return std::string(controlPeer);
  return std::string(replyIP);
}

// Reads the text of a 229 reply. In "(|||6446|)" the first field is empty, the protocol is empty,
// the address is empty and the port is 6446. The address stays empty in that common form, and
// TPxFTP::ParseEPSV fills it in.
void ParseEPSVReply(std::string_view reply, std::string& vIP, std::uint16_t& vPort) {
  const std::string text = Trim(reply);
  const std::size_t open = text.find('(');
  std::string inner;
  if (open != std::string::npos) {
    const std::size_t close = text.find(')', open);
    inner = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  }
  std::string address;
  std::string portText;
  if (!inner.empty()) {
    // The delimiter is whatever character comes first inside the parentheses, so a server that
    // writes "(!!!6446!)" is read the same way.
    const std::string delimiter(1, inner[0]);
    Fetch(inner, delimiter);  // the empty field before the first delimiter
    Fetch(inner, delimiter);  // the network protocol
    address = Fetch(inner, delimiter);
    portText = Fetch(inner, delimiter);
  }
  // A missing or unreadable port becomes 0 here, and the range test below turns that into the same
  // exception as a number above 65535. The same path catches a reply with no parentheses at all,
  // since then no field was read.
  const int port = PraxoStrToInt(Trim(portText), 0);
  if (port < 1 || port > 65535)
    throw EPxFTPServerSentInvalidPort(
        PraxoFormat(LoadResString(RSFTPServerSentInvalidPort), {Trim(portText)}));
  vIP = address;
  vPort = static_cast<std::uint16_t>(port);
}

// A FEAT reply has a heading line and a closing line around the features, one feature to a line
// between them. Both are cut off. Each deletion checks the count anew, so a reply of a single line
// ("no features") gives an empty list and not an index error.
void ParseFeatures(const TStrings& replyText, TStrings& capabilities) {
  capabilities.Assign(replyText);
  if (capabilities.Count() > 0) capabilities.Delete(0);
  if (capabilities.Count() > 0) capabilities.Delete(capabilities.Count() - 1);
}

void ParseZoneReply(std::string_view text, TPxFTPTZInfo& info) {
  // The form with a signed number of minutes. The substring starts at index 3 and not 4, so that
  // the minus sign stays with the number: "UTC-300" gives -300.
  if (TextStartsWith(text, "UTC-")) {
    int minutes = 0;
    if (TryStrToInt(text.substr(3), minutes)) {
      // A TDateTime counts days, so the minutes are divided by the 1440 in a day: 300 minutes are
      // about 0.208. The sign is put back on the line below.
      const TDateTime offset = std::abs(static_cast<double>(minutes)) / (24.0 * 60.0);
      info.SetGMTOffset(minutes < 0 ? -offset : offset);
      info.SetGMTOffsetAvailable(true);
    } else {
      // Without a readable number the offset counts as unknown. SetModTime and SetModTimeGMT then
      // go on to their last form, which needs no offset.
      info.SetGMTOffsetAvailable(false);
    }
  } else {
    // Any other text is left to the shared parser of GMT offsets, and the offset then counts as
    // known whatever that parser returned.
    info.SetGMTOffsetAvailable(true);
    info.SetGMTOffset(PxGlobalProtocols::GmtOffsetStrToDateTime(text));
  }
}

// Compares the first word of each feature line, without regard to case. Feature lines are indented
// by one blank (RFC 2389), and without the TrimLeft the word fetched would be the empty text
// before that blank. What follows the word is ignored, so "MDTM" is found in a line that goes on
// with a format.
bool IsExtSupported(const TStrings& capabilities, std::string_view command) {
  for (int i = 0; i < capabilities.Count(); ++i) {
    std::string line = TrimLeft(capabilities[i]);
    if (TextIsSame(Fetch(line), command)) return true;
  }
  return false;
}

// Collects what follows the command's word, split at semicolons: "LANG EN;FR" gives "EN" and "FR".
// Only the first line with that word counts. The results are cleared first, so a feature that is
// not offered leaves an empty list and not the facts of an earlier call.
void ExtractFeatFacts(const TStrings& capabilities, std::string_view command, TStrings& results) {
  results.Clear();
  for (int i = 0; i < capabilities.Count(); ++i) {
    std::string line = TrimLeft(capabilities[i]);
    if (!TextIsSame(Fetch(line), command)) continue;
    std::vector<std::string> facts;
    SplitDelimitedString(line, facts, ';', true);
    for (const std::string& fact : facts) results.Add(fact);
    return;
  }
}

// Looks at each AUTH line, as servers may put TLS and SSL on one line ("AUTH TLS;SSL") or on two.
// One known name is enough, and its case does not matter.
bool SupportsTLS(const TStrings& capabilities) {
  for (int i = 0; i < capabilities.Count(); ++i) {
    std::string line = TrimLeft(capabilities[i]);
    if (!TextIsSame(Fetch(line), "AUTH")) continue;
    std::vector<std::string> words;
    SplitDelimitedString(line, words, ';', true);
    for (const std::string& word : words)
      if (PosInStrArray(word, PxFTPCommon::TLS_AUTH_NAMES, false) >= 0) return true;
  }
  return false;
}

}  // namespace PxFTP

// ---------------------------------------------------------------------------------------------
// Companion classes

void TPxFtpProxySettings::Assign(const TPersistent& source) {
  // All the Assign methods here have this shape: a source of the same class is copied field by
  // field, and any other source goes to the base class. A field added to one of these classes has
  // to be added to its Assign as well, or copies will silently lack it.
  if (const auto* other = dynamic_cast<const TPxFtpProxySettings*>(&source)) {
    FProxyType = other->FProxyType;
    FHost = other->FHost;
    FUserName = other->FUserName;
    FPassword = other->FPassword;
    FPort = other->FPort;
    return;
  }
  TPersistent::Assign(source);
}

void TPxFTPClientIdentifier::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TPxFTPClientIdentifier*>(&source)) {
    FClientName = other->FClientName;
    FClientVersion = other->FClientVersion;
    FPlatformDescription = other->FPlatformDescription;
    return;
  }
  TPersistent::Assign(source);
}

// The trimming matters to ClntOutput: a name of blanks alone becomes empty there and counts as no
// name, and the parts are joined by exactly one blank.
void TPxFTPClientIdentifier::SetClientName(std::string_view value) { FClientName = Trim(value); }
void TPxFTPClientIdentifier::SetClientVersion(std::string_view value) {
  FClientVersion = Trim(value);
}

// Each part depends on the one before it, so that the server can tell them apart by position: a
// name and a version give "Name 1.0", while a name and a platform without a version give "Name"
// alone. An empty result makes IssueFEAT use the built-in identifier.
std::string TPxFTPClientIdentifier::ClntOutput() const {
  if (FClientName.empty()) return {};
  std::string out = FClientName;
  if (!FClientVersion.empty()) {
    out += " " + FClientVersion;
    if (!FPlatformDescription.empty()) out += " " + FPlatformDescription;
  }
  return out;
}

void TPxFTPTZInfo::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TPxFTPTZInfo*>(&source)) {
    FGMTOffset = other->FGMTOffset;
    FGMTOffsetAvailable = other->FGMTOffsetAvailable;
    return;
  }
  TPersistent::Assign(source);
}

void TPxFTPKeepAlive::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TPxFTPKeepAlive*>(&source)) {
    FUseKeepAlive = other->FUseKeepAlive;
    FIdleTimeMS = other->FIdleTimeMS;
    FIntervalMS = other->FIntervalMS;
    return;
  }
  TPersistent::Assign(source);
}

// ---------------------------------------------------------------------------------------------
// Component

TPxFTP::TPxFTP() {
  // Explicit TLS uses the plain port as well, since such a session starts in the clear and turns
  // to TLS with AUTH. Implicit TLS has a port of its own because its handshake comes before the
  // greeting.
  FRegularProtPort = 21;
  FImplicitTLSProtPort = 990;
  FExplicitTLSProtPort = 21;
  SetPort(21);
  // Bytes of names in an unknown charset get through 8-bit text unharmed. IssueFEAT changes the
  // connection to UTF-8 once the server has agreed to it.
  FDefStringEncoding = PraxoTextEncoding_8Bit();
  SetReadTimeout(60000);
}

TPxFTP::~TPxFTP() {
  // The compressor is not owned. It would otherwise go on holding a pointer to this object and
  // call Notification on it after its end.
  if (FCompressor) FCompressor->RemoveFreeNotification(this);
  FDataChannel.reset();
}

// GetInternalResponseImpl casts the last result to TPxReplyFTP without a check, and it is this
// choice of class that makes the cast hold.
TPxReplyClass TPxFTP::GetReplyClass() const { return PxReplyClass<TPxReplyFTP>(); }

void TPxFTP::Notification(TPxBaseComponent* component, TOperation operation) {
  TPxExplicitTLSClient::Notification(component, operation);
  // The compressor may be freed before this object. Only the pointer is cleared: the session can
  // still be in MODE Z afterwards, which is why InternalGet and InternalPut test the pointer again
  // before each compressed transfer.
  if (operation == TOperation::opRemove && component == FCompressor) FCompressor = nullptr;
}

void TPxFTP::CheckCommandText(std::string_view value, std::string_view what) const {
  // A line break inside an argument would end the command early and make the rest of it a second
  // command to the server. The length 3 is given in full because a string literal without it would
  // end at the NUL, and the NUL would not be looked for.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw EPxFTPArgumentError(
        PraxoFormat(LoadResString(RSFTPLineBreakInCommand), {std::string(what)}));
}

void TPxFTP::DropConnection() noexcept {
  try {
    // No QUIT is sent. This is called when the two sides may be out of step, and a further
    // exchange could wait on a reply that belongs to something else.
    Disconnect(false);
    // Bytes already received belong to the session just ended. Left in the buffer, they would be
    // taken for replies by the next reader.
    if (IOHandler()) IOHandler()->InputBuffer().Clear();
  } catch (...) {
    // Closing without sign-off does not fail in a way the caller could act on; the error that
    // made the connection go is the one raised.
    PxIgnoreException("TPxFTP.DropConnection");
  }
}

// Null when the control connection has no TLS-capable handler. A handler that is present may still
// be passing plain text, so callers that need to know whether TLS is on test PassThrough as well.
TPxSSLIOHandlerSocketBase* TPxFTP::ControlTLS() const {
  return dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler());
}

// Empty when there is no socket or no binding. The users read that as "unknown":
// PassiveDataAddress keeps the server's address, and AcceptDataConnection leaves out its
// comparison of peers.
std::string TPxFTP::ControlPeerIP() const {
  TPxIOHandlerSocket* socket = Socket();
  return socket && socket->Binding() ? socket->Binding()->PeerIP() : std::string();
}


// ---- settings

void TPxFTP::SetIPVersion(TPxIPVersion value) {
  if (value == IPVersion()) return;
  TPxExplicitTLSClient::SetIPVersion(value);
  // PASV and PORT have room for an IPv4 address only, so IPv6 needs EPSV and EPRT.
  // SetUseExtensionDataPort refuses to switch them off while IPv6 is set.
  if (value == TPxIPVersion::Id_IPv6) FUseExtensionDataPort = true;
}

void TPxFTP::SetIOHandler(TPxIOHandler* value) {
  TPxExplicitTLSClient::SetIOHandler(value);
  // A new handler brings its own IP version along and does not pass through SetIPVersion, so the
  // rule for IPv6 is applied here once more.
  if (TPxIOHandlerSocket* socket = Socket())
    if (socket->IPVersion() == TPxIPVersion::Id_IPv6) FUseExtensionDataPort = true;
}

void TPxFTP::SetUseTLS(TPxUseTLS value) {
  TPxExplicitTLSClient::SetUseTLS(value);
  // These three settings mean something only with TLS, and their own setters refuse them without
  // it, so they go back to their defaults together with it. While the component is being loaded
  // nothing is reset, because the values may arrive before or after UseTLS.
  if (!GetIsLoading() && value == TPxUseTLS::utNoTLSSupport) {
    FDataPortProtection = TPxFTPDataPortSecurity::ftpdpsClear;
    FUseCCC = false;
    FAUTHCmd = TAuthCmd::tAuto;
  }
}

void TPxFTP::SetUseCCC(bool value) {
  // CCC takes the control connection back from TLS to clear text after login, so there has to be
  // TLS to begin with.
  if (!GetIsLoading() && FUseTLS == TPxUseTLS::utNoTLSSupport)
    throw EPxFTPNoCCCWOEncryption(LoadResString(RSFTPNoCCCWOEncryption));
  FUseCCC = value;
}

void TPxFTP::SetDataPortProtection(TPxFTPDataPortSecurity value) {
  // Loading brings the properties in any order, so the checks against other properties are put off
  // and the value is stored as it comes.
  if (GetIsLoading()) {
    FDataPortProtection = value;
    return;
  }
  // An unchanged value returns before the checks: setting the protection to what it already is
  // does not raise, even without TLS or after CCC.
  if (value == FDataPortProtection) return;
  if (FUseTLS == TPxUseTLS::utNoTLSSupport)
    throw EPxFTPNoDataPortProtectionWOEncryption(
        LoadResString(RSFTPNoDataPortProtectionWOEncryption));
  if (FUsingCCC)
    throw EPxFTPNoDataPortProtectionAfterCCC(LoadResString(RSFTPNoDataPortProtectionAfterCCC));
  FDataPortProtection = value;
}

void TPxFTP::SetAUTHCmd(TAuthCmd value) {
  if (GetIsLoading()) {
    FAUTHCmd = value;
    return;
  }
  if (value == FAUTHCmd) return;
  if (FUseTLS == TPxUseTLS::utNoTLSSupport)
    throw EPxFTPNoAUTHWOSSL(LoadResString(RSFTPNoAUTHWOSSL));
  // AUTH was already sent for the present session, so another choice of word could no longer take
  // effect in it.
  if (FUsingSFTP) throw EPxFTPCanNotSetAUTHCon(LoadResString(RSFTPNoAUTHCon));
  FAUTHCmd = value;
}

void TPxFTP::SetUseExtensionDataPort(bool value) {
  // Only switching off can conflict. IPv6 has no older commands to fall back on, and the NAT fast
  // track rests on EPSV.
  if (!value) {
    if (IPVersion() == TPxIPVersion::Id_IPv6)
      throw EPxFTPMustUseExtWithIPv6(LoadResString(RSFTPMustUseExtWithIPv6));
    if (FTryNATFastTrack)
      throw EPxFTPMustUseExtWithNATFastTrack(LoadResString(RSFTPMustUseExtWithNATFastTrack));
  }
  FUseExtensionDataPort = value;
}

void TPxFTP::SetPassive(bool value) {
  // The NAT fast track is a promise to the server that only EPSV will be used for data connections
  // (RFC 2428), which leaves no room for active mode.
  if (!value && FTryNATFastTrack)
    throw EPxFTPPassiveMustBeTrueWithNATFT(LoadResString(RSFTPNoActiveWithNATFastTrack));
  FPassive = value;
}

// Switching it on brings the two settings it depends on with it. Switching it off leaves them as
// they are: they are valid without it, and their earlier values were not kept.
void TPxFTP::SetTryNATFastTrack(bool value) {
  FTryNATFastTrack = value;
  if (value) {
    FPassive = true;
    FUseExtensionDataPort = true;
  }
}

void TPxFTP::SetCompressor(TPxZLibCompressorBase* value) {
  if (value == FCompressor) return;
  // The old compressor's notification is withdrawn before the pointer changes, so that its later
  // end has no effect on this object.
  if (FCompressor) FCompressor->RemoveFreeNotification(this);
  FCompressor = value;
  if (FCompressor) {
    FCompressor->FreeNotification(this);
  } else if (IOHandler() && Connected()) {
    // With no compressor left, MODE Z could not be read or written, so a connected session is put
    // back to MODE S. TransferMode sends nothing if that is already the mode.
    TransferMode(TPxFTPTransferMode::dmStream);
  }
}

void TPxFTP::SetDefStringEncoding(IPxTextEncoding value) {
  // A null encoding stands for the 8-bit default, so the field holds an encoding after each call.
  // A connection that is already open takes the new one for its next lines.
  FDefStringEncoding = value ? std::move(value) : PraxoTextEncoding_8Bit();
  if (IOHandler()) IOHandler()->SetDefStringEncoding(FDefStringEncoding);
}

void TPxFTP::SetTransferType(TPxFTPTransferType value) {
  // During a transfer the call is ignored without an error, since a TYPE command would fall
  // between the transfer command and its closing reply.
  if (value == FTransferType || FDataChannel) return;
  // The command goes out before the field changes. If the server refuses, the exception leaves the
  // field at the type that is still in force on the server.
  if (IOHandler() && Connected()) SendTransferType(value);
  FTransferType = value;
}

void TPxFTP::SendTransferType(TPxFTPTransferType value) { SendCmd(TypeLine(value), 200); }

// ---- replies

int TPxFTP::GetInternalResponseImpl(IPxTextEncoding encoding) {
  // Reads one whole reply. A line whose fourth character is a hyphen ("211-Features:") opens a
  // reply of several lines, which goes on until IsEndReply accepts a line for the same code. In
  // any other case the first line is the reply. Both limits apply while the lines come in, so a
  // server that never ends its reply cannot make the list grow without end.
  CheckConnected();
  TPxIOHandler& io = *IOHandler();
  auto& reply = static_cast<TPxReplyFTP&>(LastCmdResult());
  TStrings lines;
  std::int64_t bytes = 0;
  // The connection goes before the exception is raised: the rest of the oversized reply is still
  // on its way and would be read as the answer to the next command.
  auto tooLarge = [&] {
    DropConnection();
    throw EPxFTPReplyTooLarge(PraxoFormat(LoadResString(RSFTPReplyTooLarge),
                                          {FMaxReplyLines, static_cast<long long>(FMaxReplySize)}));
  };
  auto add = [&](std::string line) {
    // Two bytes are added for the line break that ReadLnWait took off, so empty lines count as
    // well: "220 Hi" counts 8. The line limit is tested against the lines already held, so exactly
    // FMaxReplyLines lines are accepted.
    bytes += static_cast<std::int64_t>(line.size()) + 2;
    if (lines.Count() >= FMaxReplyLines || bytes > FMaxReplySize) tooLarge();
    lines.Add(line);
  };
  std::string line = io.ReadLnWait(INT_MAX, encoding);
  add(line);
  // The length is tested first because a line may be shorter than a code with its separator, even
  // empty.
  if (line.size() >= 4 && line[3] == '-') {
    const std::string code = line.substr(0, 3);
    do {
      line = io.ReadLnWait(INT_MAX, encoding);
      add(line);
    } while (!reply.IsEndReply(code, line));
  }
  // The stored result is replaced only when the reply is complete. If reading fails before that,
  // LastCmdResult still holds the reply before it.
  reply.SetFormattedReply(lines);
  return reply.NumericCode();
}

void TPxFTP::CheckResponse(int response, const std::vector<int>& allowed) {
  PxReplyFTP::CheckResponse(*this, response, allowed);
}

int TPxFTP::SendCmdImpl(std::string_view out, const std::vector<int>& allowed,
                        IPxTextEncoding encoding) {
  // The test comes before anything is written, so a refused command leaves the session as it was.
  // Most commands here are built from a caller's names and rely on this test instead of making
  // their own.
  CheckCommandText(out, "The command");
  std::string line(out);
  PrepareCmd(line);
  CheckConnected();
  // An empty line sends nothing, and the call then only reads and checks the next reply.
  if (!line.empty()) {
    // The lock covers the write alone and is released before the reply is awaited. An ABOR from
    // another thread therefore cannot land inside this line, and does not have to wait for the
    // server's answer either.
    std::lock_guard lock(FAbortLock);
    IOHandler()->WriteLn(line, encoding);
  }
  return GetResponse(allowed, std::move(encoding));
}

// Sends a command without reading its reply. This is for commands whose reply can be had only
// after something else has happened, such as the data connection being made or the other server
// being told to send. The caller must read the reply later, or each following reply will be taken
// for the wrong command.
void TPxFTP::WriteControlLine(std::string_view line) {
  CheckCommandText(line, "The command");
  CheckConnected();
  std::lock_guard lock(FAbortLock);
  IOHandler()->WriteLn(line);
}

// ---- connect and sign-off

void TPxFTP::Connect() {
  // What was agreed with an earlier server does not hold for this one: mode, features, time zone
  // and the marks for TLS, CCC and SSCN start afresh. The user's own settings, such as Passive or
  // TransferType, are kept.
  FCurrentTransferMode = TPxFTPTransferMode::dmStream;
  FTZInfo.SetGMTOffsetAvailable(false);
  FSSCNOn = FUsingSFTP = FUsingCCC = FDataSettingsSent = false;
  if (FUseExtensionDataPort) FUsingExtDataPort = true;
  FUsingNATFastTrack = false;
  FCapabilities.Clear();
  if (FAutoLogin) {
    // Refused before a connection is opened, so that nothing of them reaches the server.
    CheckCommandText(FUsername, "Username");
    CheckCommandText(FPassword, "Password");
    CheckCommandText(FAccount, "Account");
    CheckCommandText(FProxySettings.UserName(), "ProxySettings.UserName");
    CheckCommandText(FProxySettings.Password(), "ProxySettings.Password");
  }
  CheckCommandText(FServerHOST.empty() ? FHost : FServerHOST, "Host");

  // Three things must hold before the connection goes to the proxy's host. A transparent proxy is
  // reached by connecting to the target as usual, so its type is left out here, although Login
  // still sends the proxy user for it.
  const bool viaProxy = FProxySettings.ProxyType() != TPxFtpProxyType::fpcmNone &&
                        FProxySettings.ProxyType() != TPxFtpProxyType::fpcmTransparent &&
                        !FProxySettings.Host().empty();
  if (FUseTLS == TPxUseTLS::utUseImplicitTLS) FUsingSFTP = true;
  {
    // FHost and FPort name the proxy only while the socket is opened. The guard puts the target
    // back even if connecting fails. Login depends on that: LoginTarget builds the "user@host"
    // texts from these fields and would otherwise name the proxy itself.
    const std::string host = FHost;
    const std::uint16_t port = FPort;
    TPxScopeGuard restore([&] {
      FHost = host;
      FPort = port;
    });
    if (viaProxy) {
      FHost = FProxySettings.Host();
      FPort = FProxySettings.Port() ? FProxySettings.Port() : 21;
    }
    TPxExplicitTLSClient::Connect();
  }
  // Set before the greeting is read, so that the greeting is already decoded with it.
  IOHandler()->SetDefStringEncoding(FDefStringEncoding);

  bool greetingAccepted = false;
  try {
    int code = GetResponse(std::vector<int>{});
    // A 1xx greeting (120: ready in some minutes) is not the final one. It is shown to the user,
    // and the 220 after it is awaited.
    if (code >= 100 && code < 200) {
      if (OnBannerWarning) OnBannerWarning(this, JoinLines(LastCmdResult().FormattedReply()));
      GetResponse(220);
    } else {
      CheckResponse(code, {220});
    }
    Greeting().Assign(LastCmdResult());
    FServerDesc = Greeting().Text().Count() > 0 ? Greeting().Text()[0] : std::string();
    // From here on a failed Connect signs off with QUIT. Before the greeting the server has not
    // shown that it speaks FTP, so the connection is just closed.
    greetingAccepted = true;

    // A server that does not know HOST and hangs up after refusing it: once more without it.
    auto againWithoutHOST = [this] {
      // The order is what keeps this to one repetition: the dead connection goes, HOST is switched
      // off, and the inner Connect then runs the whole sequence without sending it. The guard
      // switches HOST on again afterwards, also when the inner call raises, so that later sessions
      // try it as before.
      DropConnection();
      FUseHOST = false;
      TPxScopeGuard again([this] { FUseHOST = true; });
      Connect();
    };
    bool hostRefused = false;
    if (FUseHOST) {
      // A numeric IPv6 host goes in brackets, as HOST expects (RFC 7151). Host names and IPv4
      // addresses are sent as they are.
      std::string name = FServerHOST.empty() ? FHost : FServerHOST;
      if (IPVersion() == TPxIPVersion::Id_IPv6 &&
          TPxSocketHandle::IsIPAddress(name, TPxIPVersion::Id_IPv6))
        name = "[" + name + "]";
      if (SendCmd("HOST " + name, std::vector<int>{}) != 220) {
        bool closed = false;
        try {
          // The check finds out whether the server closed the connection after its refusal. A
          // reset or an abort of the connection means the same as an orderly close; other socket
          // errors are real failures and go on to the caller.
          CheckForGracefulDisconnect(true);
        } catch (const EPxConnClosedGracefully&) {
          closed = true;
        } catch (const EPxSocketError& error) {
          if (!error.IsConnectionReset() && !error.IsConnectionAborted()) throw;
          closed = true;
        }
        if (closed) {
          againWithoutHOST();
          return;
        }
        // The refusal is remembered only while the connection seems to be alive. It decides below
        // whether a connection lost at the next command leads to a second try or to an error.
        hostRefused = true;
      }
    }
    if (OnBannerBeforeLogin) OnBannerBeforeLogin(this, JoinLines(Greeting().Text()));

    // The hang-up after a refused HOST may reach this side only once the next command is on
    // its way: a connection that ends at that command is the same refusal.
    try {
      if (FAutoLogin) {
        Login();
      } else {
        ReadSYST();
      }
    } catch (const EPxConnClosedGracefully&) {
      if (!hostRefused) throw;
      againWithoutHOST();
      return;
    } catch (const EPxSocketError& error) {
      if (!hostRefused || (!error.IsConnectionReset() && !error.IsConnectionAborted())) throw;
      againWithoutHOST();
      return;
    }
    if (FAutoLogin) {
      if (OnAfterClientLogin) OnAfterClientLogin(this);
      if (FTryNATFastTrack) DoTryNATFastTrack();
      if (FUseTLS == TPxUseTLS::utUseImplicitTLS) FUsingSFTP = true;
      ReadSYST();
      if (IsSiteZONESupported()) ReadSiteZone();
      // SetTransferType sends nothing for a value that is already set, and a type chosen before
      // connecting has not been sent at all. So the type is sent outright here.
      SendTransferType(FTransferType);
      DoStatus(TPxStatus::ftpReady, LoadResString(RSFTPStatusReady));
    } else {
      // Without the automatic login the features are asked for here; with it, Login has already
      // done so.
      if (FAutoIssueFEAT) IssueFEAT();
    }
  } catch (...) {
    try {
      // The argument decides on the sign-off: with an accepted greeting QUIT is sent, without it
      // the socket is just closed.
      if (IOHandler() && IOHandler()->Opened()) Disconnect(greetingAccepted);
    } catch (...) {
      // The failure that ended the session is the one raised, not one of its sign-off.
      PxIgnoreException("TPxFTP.Connect");
    }
    throw;
  }
}

void TPxFTP::ReadSYST() {
  // The system text is kept for ParseFTPList, where it helps to find the listing's format. A
  // server that does not know SYST is no reason to fail the connect, so any reply code is
  // accepted.
  if (SendCmd("SYST", std::vector<int>{}) == 500) {
    FSystemDesc = "Unknown";
  } else {
    const TStrings& text = LastCmdResult().Text();
    FSystemDesc = text.Count() > 0 ? text[0] : std::string();
  }
}

void TPxFTP::ReadSiteZone() {
  // A server that does not answer 210 leaves the offset marked as unknown, as Connect set it, and
  // no error is raised.
  if (SendCmd("SITE ZONE", std::vector<int>{}) != 210) return;
  const TStrings& text = LastCmdResult().Text();
  if (text.Count() == 0 || text[0].empty()) return;
  PxFTP::ParseZoneReply(text[0], FTZInfo);
}

void TPxFTP::DisconnectNotifyPeer() {
  TPxExplicitTLSClient::DisconnectNotifyPeer();
  IOHandler()->WriteLn("QUIT");
  // Waits up to 100 ms for the answer to QUIT. A server that is slow or already gone does not hold
  // up the closing any longer: with nothing received, the reply is not read at all.
  IOHandler()->CheckForDataOnSource(100);
  if (IOHandler()->InputBufferIsEmpty()) return;
  try {
    GetInternalResponse();
  } catch (const std::exception&) {
    // The farewell's answer changes nothing: the connection closes either way.
    PxIgnoreException("TPxFTP.DisconnectNotifyPeer");
  }
}

void TPxFTP::ReInitialize(int delay) {
  if (delay > 0) PraxoSleep(delay);
  // A server without REIN answers 500, and then nothing on this side is reset, since the old login
  // is still in force.
  if (SendCmd("REIN", {120, 220, 500}) == 500) return;
  FLoginMsg.Clear();
  FCanResume = FResumeTested = false;
  FDirectoryListing.reset();
  FUsername.clear();
  FPassword.clear();
  FPassive = false;
  FSystemDesc.clear();
  FTransferType = TPxFTPTransferType::ftASCII;
  IOHandler()->SetDefStringEncoding(PraxoTextEncoding_8Bit());
  if (FUsingSFTP && FUseTLS != TPxUseTLS::utUseImplicitTLS) {
    // After REIN an explicit TLS session goes on in clear text, so the handler stops encrypting
    // while the socket stays open. Implicit TLS is left alone, as there the whole connection is
    // TLS from its first byte.
    if (TPxSSLIOHandlerSocketBase* tls = ControlTLS()) tls->SetPassThrough(true);
    FUsingSFTP = false;
    FUseCCC = false;
  }
}

void TPxFTP::Noop() { SendCmd("NOOP", 200); }

// Accepts any reply code and returns it, so judging the outcome is up to the caller. The text is
// in LastCmdResult.
int TPxFTP::Quote(std::string_view command) {
  return SendCmd(command, std::vector<int>{});
}

// ---- features

void TPxFTP::IssueFEAT() {
  const int code = SendCmd("FEAT", std::vector<int>{});
  // Cleared whatever the reply, so a server that refuses FEAT now has no features left over from
  // an earlier answer.
  FCapabilities.Clear();
  if (code == 211 || code == 221) PxFTP::ParseFeatures(LastCmdResult().Text(), FCapabilities);
  // The feature list can only switch the extended commands off: both EPRT and EPSV have to be
  // named, because one flag governs the active and the passive way. If the flag was off before, it
  // stays off.
  if (FUsingExtDataPort) FUsingExtDataPort = IsExtSupported("EPRT") && IsExtSupported("EPSV");
  FCanUseMLS = IsExtSupported("MLSD") || IsExtSupported("MLST");
  ExtractFeatFacts("LANG", FLangsSupported);
  // The line has to be "MODE Z" as a whole. IsExtSupported would compare the first word only and
  // take any other MODE line for it.
  FIsCompressionSupported = false;
  for (int i = 0; i < FCapabilities.Count(); ++i)
    if (TrimView(FCapabilities[i]) == "MODE Z") FIsCompressionSupported = true;
  if (IsExtSupported("CLNT")) {
    // The identifier is set by the application, so it is tested under its own name before the
    // command is built. The server's reply to CLNT is not looked at further.
    std::string ident = FClientInfo.ClntOutput();
    if (ident.empty()) ident = ClientIdentDefault;
    CheckCommandText(ident, "ClientInfo");
    SendCmd("CLNT " + ident, std::vector<int>{});
  }
  if (IsExtSupported("UTF8")) {
    // There are two ways to ask for UTF-8, and the second is sent only if the first was not
    // accepted. The connection's encoding changes only after one of them succeeded: until then the
    // server may still send names in another charset.
    if (IsPositive(SendCmd("OPTS UTF8 ON", std::vector<int>{})) ||
        SendCmd("OPTS UTF-8 NLST", std::vector<int>{}) == 200)
      IOHandler()->SetDefStringEncoding(PraxoTextEncoding_UTF8());
  }
}

bool TPxFTP::IsExtSupported(std::string_view command) {
  return PxFTP::IsExtSupported(FCapabilities, command);
}

void TPxFTP::ExtractFeatFacts(std::string_view command, TStrings& results) {
  PxFTP::ExtractFeatFacts(FCapabilities, command, results);
}

// Returns the index of a feature line, or -1. A text without a blank is compared with the first
// word of each line, and a text with one has to match the line as a whole. SetModTime needs the
// second way, to tell servers apart by the exact argument format they announce.
int TPxFTP::IndexOfFeatLine(std::string_view line) {
  const bool wordOnly = line.find(' ') == std::string_view::npos;
  for (int i = 0; i < FCapabilities.Count(); ++i) {
    std::string capability = FCapabilities[i];
    if (wordOnly) capability = Fetch(capability);
    if (TextIsSame(capability, line)) return i;
  }
  return -1;
}

// Any 2xx reply counts as accepted, because servers differ in the code they give to OPTS.
// TrimRight removes the blank left at the end when there are no options.
void TPxFTP::SetCmdOpt(std::string_view command, std::string_view options) {
  const int code =
      SendCmd(TrimRight("OPTS " + std::string(command) + " " + std::string(options)),
              std::vector<int>{});
  if (!IsPositive(code)) RaiseExceptionForLastCmdResult();
}

// Does nothing on a server without LANG. An empty tag sends LANG alone, without a blank at its
// end.
void TPxFTP::SetLang(std::string_view langTag) {
  if (IsExtSupported("LANG")) SendCmd(TrimRight("LANG " + std::string(langTag)), 200);
}

bool TPxFTP::GetSupportsTLS() { return PxFTP::SupportsTLS(FCapabilities); }

// These tests know a server by its greeting, which Connect keeps in FServerDesc. They serve where
// behaviour differs without showing in the feature list. A server whose administrator changed the
// greeting is not recognised and gets the general treatment.
bool TPxFTP::IsOldServU() { return TextStartsWith(FServerDesc, "Serv-U "); }
bool TPxFTP::IsBPFTP() { return TextStartsWith(FServerDesc, "BPFTP Server "); }
bool TPxFTP::IsTitan() {
  return TextStartsWith(FServerDesc, "TitanFTP server ") ||
         TextStartsWith(FServerDesc, "Titan FTP Server ");
}
bool TPxFTP::IsWSFTP() { return FServerDesc.find("WS_FTP Server") != std::string::npos; }
bool TPxFTP::IsIIS() { return TextStartsWith(FServerDesc, "Microsoft FTP Service"); }
bool TPxFTP::IsServerMDTZAndListTForm() { return IsOldServU() || IsBPFTP() || IsTitan(); }

// The servers known by their greeting are taken to support SITE ZONE without announcing it. Others
// have to name ZONE among the facts of their SITE feature line.
bool TPxFTP::IsSiteZONESupported() {
  if (IsServerMDTZAndListTForm()) return true;
  TStringList facts;
  ExtractFeatFacts("SITE", facts);
  for (int i = 0; i < facts.Count(); ++i)
    if (TextIsSame(facts[i], "ZONE")) return true;
  return false;
}

// ---- login

std::string TPxFTP::LoginTarget() const {
  // The usual port is left out: port 21 gives "host", port 2121 gives "host:2121". FHost and FPort
  // are the target here and not the proxy, as Connect has put them back by this time.
  return FPort == 21 ? FHost : FHost + ":" + std::to_string(FPort);
}

std::string TPxFTP::GetLoginPassword() {
  return GetLoginPassword(JoinLines(LastCmdResult().Text()));
}

// If the server's prompt is a one-time-password challenge, the answer is the six words computed
// from the challenge and the password. If it is not, or if the words cannot be made, the password
// itself is returned. The overload without an argument takes the last reply as the prompt, so it
// has to be called before any further command is sent.
std::string TPxFTP::GetLoginPassword(std::string_view prompt) {
  if (TPxOTPCalculator::IsValidOTPString(prompt)) {
    std::string words;
    if (TPxOTPCalculator::GenerateSixWordKey(prompt, FPassword, words)) return words;
  }
  return FPassword;
}

// Code 332 asks for an account outright. Some servers ask for it in the text of another code, and
// that hint counts only when an account is at hand: the login may have succeeded without one.
bool TPxFTP::IsAccountNeeded() {
  if (LastCmdResult().NumericCode() == 332) return true;
  return JoinLines(LastCmdResult().Text()).find("ACCOUNT") != std::string::npos &&
         !FAccount.empty();
}

// Asks the application only when no account is set. Its answer is tested before it is stored, so a
// text with a line break does not stay in the field, and it is kept for later logins.
bool TPxFTP::CheckAccount() {
  if (FAccount.empty() && OnNeedAccount) {
    std::string account;
    OnNeedAccount(this, account);
    CheckCommandText(account, "Account");
    FAccount = account;
  }
  return !FAccount.empty();
}

// Works on the reply to the step before it, so it has to follow that step directly. When an
// account is wanted and none can be had, the server's own reply is raised as the error.
void TPxFTP::AccountStep() {
  if (!IsAccountNeeded()) return;
  if (!CheckAccount()) RaiseExceptionForLastCmdResult();
  SendCmd("ACCT " + FAccount, {202, 230, 500});
}

void TPxFTP::PassStep(std::string_view password, const std::vector<int>& allowed) {
  SendCmd("PASS " + std::string(password), allowed);
}

void TPxFTP::LoginDirect() {
  // With 230 or 232 the user is accepted without a password and nothing more is sent. Only 331
  // leads to PASS.
  if (SendCmd("USER " + FUsername, {230, 232, 331}) == 331) {
    PassStep(GetLoginPassword(), {230, 332});
    AccountStep();
  }
}

void TPxFTP::LoginXAUTOrDirect() {
  // Built from the greeting, so it depends on what the server offered there. An empty command, or
  // FIPS mode, leads to the usual USER and PASS.
  const std::string command = PxFTPCommon::MakeXAUTCmd(JoinLines(Greeting().Text()), FUsername,
                                                       GetLoginPassword(), 2);
  if (!command.empty() && !PxFIPS::GetFIPSMode()) {
    if (SendCmd(command, {230, 232, 331}) == 331) AccountStep();
    return;
  }
  LoginDirect();
}

void TPxFTP::LoginProxyUser(bool withAccount) {
  // Without a proxy user the proxy wants no login of its own, and the caller goes straight on to
  // the target.
  if (FProxySettings.UserName().empty()) return;
  if (SendCmd("USER " + FProxySettings.UserName(), {230, 331}) == 331) {
    // The two ways differ in what may follow the password: with an account step a 332 is allowed
    // and answered, without one only 230 will do.
    if (withAccount) {
      PassStep(FProxySettings.Password(), {230, 332});
      AccountStep();
    } else {
      PassStep(FProxySettings.Password(), {230});
    }
  }
}

void TPxFTP::Login() {
  // With the automatic login off, Connect has not tested these fields, so this is their first
  // test. With it on, a handler called in between may have changed them.
  CheckCommandText(FUsername, "Username");
  CheckCommandText(FPassword, "Password");
  CheckCommandText(FAccount, "Account");
  // TLS on the control connection first.
  if (FUseTLS == TPxUseTLS::utUseRequireTLS || FUseTLS == TPxUseTLS::utUseExplicitTLS) {
    FUsingSFTP = false;
    bool started = false;
    // Sends one AUTH word and tells whether the server took it. After 234 or 334 the handshake
    // follows at once, since the server expects TLS as the next thing on this connection. TLS
    // counts as started only if the handler really encrypts afterwards.
    auto tryWord = [&](std::string_view word) {
      const int code = SendCmd("AUTH " + std::string(word), std::vector<int>{});
      if (code == 234 || code == 334) {
        TLSHandshake();
        TPxSSLIOHandlerSocketBase* tls = ControlTLS();
        FUsingSFTP = started = tls && !tls->PassThrough();
        return true;
      }
      return false;
    };
    if (FAUTHCmd != TAuthCmd::tAuto) {
      // The names are in the order of the enumeration, whose first value is the automatic choice.
      // That is why 1 is taken off: the first explicit word has index 0.
      if (!tryWord(PxFTPCommon::TLS_AUTH_NAMES[static_cast<int>(FAUTHCmd) - 1]))
        ProcessTLSNegCmdFailed();
    } else {
      for (std::string_view word : PxFTPCommon::TLS_AUTH_NAMES) {
        if (tryWord(word)) break;
        const int code = LastCmdResult().NumericCode();
        // A 5xx reply means that this word is not known, so the next one is worth a try. Any other
        // refusal concerns TLS as such, and no further word is tried.
        if (code >= 500 && code < 600) continue;
        ProcessTLSNegCmdFailed();
        break;
      }
    }
    // Reached also when all the words were refused one by one. If this call returns, the login
    // goes on without TLS, so whatever is to stop a session that requires TLS has to be raised by
    // now.
    if (!started) ProcessTLSNotAvail();
  } else {
    FUsingSFTP = FUseTLS == TPxUseTLS::utUseImplicitTLS;
  }

  // The proxy conventions differ in how the target is named: inside USER, or by a command of its
  // own (SITE or OPEN) followed by a usual login. The password is fetched only after USER has been
  // answered, because GetLoginPassword takes that answer as its prompt.
  const std::string target = LoginTarget();
  const std::string& proxyUser = FProxySettings.UserName();
  const std::string& proxyPassword = FProxySettings.Password();
  switch (FProxySettings.ProxyType()) {
    case TPxFtpProxyType::fpcmNone:
      LoginXAUTOrDirect();
      break;
    case TPxFtpProxyType::fpcmUserSite:
      LoginProxyUser(true);
      if (SendCmd("USER " + FUsername + "@" + target, {230, 232, 331}) == 331) {
        PassStep(GetLoginPassword(), {230, 332});
        AccountStep();
      }
      break;
    case TPxFtpProxyType::fpcmSite:
      LoginProxyUser(false);
      SendCmd("SITE " + target, std::vector<int>{});
      LoginDirect();
      break;
    case TPxFtpProxyType::fpcmOpen:
      LoginProxyUser(true);
      SendCmd("OPEN " + target, std::vector<int>{});
      LoginDirect();
      break;
    case TPxFtpProxyType::fpcmUserPass:
      if (SendCmd("USER " + FUsername + "@" + proxyUser + "@" + target, {230, 232, 331}) == 331) {
        // The two passwords travel in the order of the names in USER: the target's first, the
        // proxy's after the "@". Without a proxy password the "@" is left out too.
        std::string password = GetLoginPassword();
        if (!proxyPassword.empty()) password += "@" + proxyPassword;
        PassStep(password, {230, 332});
        AccountStep();
      }
      break;
    case TPxFtpProxyType::fpcmTransparent:
      if (!proxyUser.empty() && SendCmd("USER " + proxyUser, {230, 331}) == 331)
        PassStep(proxyPassword, {230, 332});
      LoginDirect();
      break;
    case TPxFtpProxyType::fpcmUserHostFireWallID:
      if (SendCmd(TrimRight("USER " + FUsername + "@" + target + " " + proxyUser), {230, 331}) ==
          331) {
        PassStep(GetLoginPassword(), {230, 232, 202, 332});
        // In this convention the first ACCT belongs to the firewall and carries the proxy's
        // password. If the server still wants an account afterwards, the user's own follows in the
        // step below.
        if (LastCmdResult().NumericCode() == 332) SendCmd("ACCT " + proxyPassword, {230, 232, 332});
        AccountStep();
      }
      break;
    case TPxFtpProxyType::fpcmNovellBorder:
      if (SendCmd(TrimRight("USER " + proxyUser + "$" + FUsername + "$" + target), {230, 331}) ==
          331) {
        PassStep(proxyPassword + "$" + GetLoginPassword(), {230, 232, 202, 332});
        if (LastCmdResult().NumericCode() == 332) AccountStep();
      }
      break;
    case TPxFtpProxyType::fpcmHttpProxyWithFtp:
      throw EPxSocksServerCommandError(
          LoadResString(PxResourceStringsCore::RSSocksServerCommandError));
    case TPxFtpProxyType::fpcmCustomProxy:
      if (!OnCustomFTPProxy)
        throw EPxFTPOnCustomFTPProxyRequired(LoadResString(RSFTPOnCustomFTPProxyReq));
      OnCustomFTPProxy(this);
      break;
  }

  // The reply to the last login step is the welcome text. It has to be copied now, as FEAT and
  // TYPE overwrite LastCmdResult just below.
  FLoginMsg.Assign(LastCmdResult());
  if (OnBannerAfterLogin) OnBannerAfterLogin(this, JoinLines(FLoginMsg.FormattedReply()));
  if (FAutoIssueFEAT) IssueFEAT();
  SendTransferType(FTransferType);
}

// ---------------------------------------------------------------------------------------------
// Data channel set-up

void TPxFTP::SendDataSettings() {
  // Called before each command that sets up a data connection, but it talks to the server only
  // once in a session, and only when the control connection uses TLS.
  if (!FUsingSFTP || FDataSettingsSent) return;
  FDataSettingsSent = true;
  // PROT must be preceded by PBSZ (RFC 4217), and for TLS the size is 0. Data stays in the clear
  // until PROT P has been accepted.
  SendCmd("PBSZ 0", std::vector<int>{});
  SendCmd(FDataPortProtection == TPxFTPDataPortSecurity::ftpdpsPrivate ? "PROT P" : "PROT C", 200);
  // CCC comes last, since PBSZ and PROT are no longer welcome once the control connection has left
  // TLS. The handler stops encrypting only after the server has agreed: the reply itself still
  // arrives under TLS.
  if (FUseCCC && IsPositive(SendCmd("CCC", std::vector<int>{}))) {
    FUsingCCC = true;
    if (TPxSSLIOHandlerSocketBase* tls = ControlTLS()) tls->SetPassThrough(true);
  }
}

void TPxFTP::SendPassive(std::string& vIP, std::uint16_t& vPort) {
  SendInternalPassive("PASV", vIP, vPort);
}

void TPxFTP::SendCPassive(std::string& vIP, std::uint16_t& vPort) {
  SendInternalPassive("CPSV", vIP, vPort);
}

void TPxFTP::SendInternalPassive(std::string_view command, std::string& vIP,
                                 std::uint16_t& vPort) {
  // The protection has to be settled first, because it applies to the data connection that the
  // following command opens.
  SendDataSettings();
  SendCmd(command, 227);
  const TStrings& text = LastCmdResult().Text();
  std::string ip;
  // The port is used as the server gave it, while the address is first compared with the control
  // connection's peer.
  PxFTP::ParsePassiveReply(text.Count() > 0 ? text[0] : std::string(), ip, vPort);
  vIP = PxFTP::PassiveDataAddress(ip, ControlPeerIP());
}

void TPxFTP::SendEPassive(std::string& vIP, std::uint16_t& vPort) {
  SendDataSettings();
  // Behind a proxy the address family is named in the command, and the plain form follows if that
  // one is refused. Without a proxy the plain form is enough.
  if (FProxySettings.ProxyType() != TPxFtpProxyType::fpcmNone) {
    if (SendCmd("EPSV " + ProtocolNumber(IPVersion()), std::vector<int>{}) != 229)
      SendCmd("EPSV", std::vector<int>{});
  } else {
    SendCmd("EPSV", std::vector<int>{});
  }
  if (LastCmdResult().NumericCode() == 229) {
    const TStrings& text = LastCmdResult().Text();
    // The server is already waiting on a port this side could not read. ABOR makes it give the
    // port up, and the error about the reply is then raised again.
    try {
      ParseEPSV(text.Count() > 0 ? text[0] : std::string(), vIP, vPort);
    } catch (...) {
      try {
        SendCmd("ABOR", std::vector<int>{});
      } catch (...) {
        // The bad reply is what the caller hears.
        PxIgnoreException("TPxFTP.SendEPassive");
      }
      throw;
    }
    return;
  }
  // The server refused EPSV, so PASV takes its place. The flag is cleared only after PASV has
  // worked, and later transfers then skip the useless attempt.
  SendPassive(vIP, vPort);
  FUsingExtDataPort = false;
}

void TPxFTP::ParseEPSV(std::string_view reply, std::string& vIP, std::uint16_t& vPort) {
  std::string address;
  PxFTP::ParseEPSVReply(reply, address, vPort);
  // No address means the control connection's peer (RFC 2428): under a proxy convention Host
  // names the target, not the server that answered.
  vIP = address.empty() ? ControlPeerIP() : address;
  // The last resort, when the reply has no address and the peer is unknown as well: the host's
  // name is used to connect.
  if (vIP.empty()) vIP = FHost;
}

void TPxFTP::SendPort(TPxSocketHandle& binding) {
  // Behind a NAT the local address means nothing to the server, so a configured external address
  // goes in its place. The port is the local one all the same, which means the router has to
  // forward it unchanged.
  SendPort(FExternalIP.empty() ? binding.IP() : FExternalIP, binding.Port());
}

void TPxFTP::SendPort(std::string_view ip, std::uint16_t port) {
  SendDataSettings();
  // PORT takes six decimal numbers divided by commas. Port 50000 becomes "195,80", since 50000 /
  // 256 is 195 and the remainder is 80.
  SendCmd("PORT " + ReplaceAll(ip, ".", ",") + "," + std::to_string(port / 256) + "," +
              std::to_string(port % 256),
          200);
}

void TPxFTP::SendEPort(TPxSocketHandle& binding) {
  SendEPort(FExternalIP.empty() ? binding.IP() : FExternalIP, binding.Port(),
            binding.IPVersion());
}

void TPxFTP::SendEPort(std::string_view ip, std::uint16_t port, TPxIPVersion ipVersion) {
  // As before PORT: a site-to-site copy sends EPRT with the other server's address, and
  // without PBSZ and PROT first that server's data connection would stay in the clear.
  SendDataSettings();
  // The fields stand between bars: "|1|address|50000|" for IPv4. Any reply but 200 leads to PORT
  // with the same address, and once PORT is accepted the flag keeps later transfers on that way.
  if (SendCmd("EPRT |" + ProtocolNumber(ipVersion) + "|" + std::string(ip) + "|" +
                  std::to_string(port) + "|",
              std::vector<int>{}) != 200) {
    SendPort(ip, port);
    FUsingExtDataPort = false;
  }
}

// Tells the server which transfer is coming before it has to choose a passive address. This helps
// servers that spread their data over several hosts. The reply is not looked at.
void TPxFTP::SendPret(std::string_view command) {
  if (IsExtSupported("PRET")) SendCmd("PRET " + std::string(command), std::vector<int>{});
}

void TPxFTP::DoTryNATFastTrack() {
  if (!IsExtSupported("EPSV")) return;
  // EPSV ALL promises that only EPSV will follow, and it opens no port by itself. A server that
  // takes it for a plain EPSV answers 229 and has opened one, so ABOR lets it go.
  if (SendCmd("EPSV ALL", std::vector<int>{}) == 229) SendCmd("ABOR", std::vector<int>{});
  FUsingNATFastTrack = true;
}

bool TPxFTP::SetSSCNToOn() {
  // SSCN makes a server act as the TLS client on its data connection. It matters only with
  // protected data, so the call returns false without TLS, without private protection or without
  // the feature. InternalEncryptedTLSFXP reads false as "not this server" and tries the other one.
  if (!FUsingSFTP || FDataPortProtection != TPxFTPDataPortSecurity::ftpdpsPrivate ||
      !IsExtSupported("SSCN"))
    return false;
  if (!FSSCNOn) {
    SendCmd("SSCN ON", 200);
    FSSCNOn = true;
  }
  return true;
}

void TPxFTP::ClearSSCN() {
  if (FSSCNOn) SendCmd("SSCN OFF", 200);
}

void TPxFTP::InitDataChannel() {
  TPxTCPConnection* channel = FDataChannel.get();
  // Gives the new channel its handler and copies to it what the control connection has been set
  // to. It has to run before the channel connects or listens, since it replaces the handler.
  if (!channel) return;
  TPxIOHandler* control = IOHandler();
  std::unique_ptr<TPxIOHandlerSocket> handler;
  TPxSSLIOHandlerSocketBase* tls = ControlTLS();
  if (FDataPortProtection == TPxFTPDataPortSecurity::ftpdpsPrivate && tls) {
    // A clone resumes the control connection's session and checks its host name; TLS starts
    // once the server has accepted the transfer command.
    std::unique_ptr<TPxSSLIOHandlerSocketBase> clone = tls->Clone();
    // The channel starts in clear text. TransferData turns TLS on when the server has accepted the
    // transfer, because the handshake begins only then.
    clone->SetPassThrough(true);
    handler = std::move(clone);
  } else {
    handler = std::make_unique<TPxIOHandlerStack>();
  }
  handler->SetReadTimeout(FTransferTimeout);
  handler->SetRecvBufferSize(control->RecvBufferSize());
  handler->SetSendBufferSize(control->SendBufferSize());
  handler->SetLargeStream(true);
  if (TPxIOHandlerSocket* socket = Socket()) handler->SetTransparentProxy(socket->TransparentProxy());
  // Progress reported by the channel goes out through this component, so the application sees one
  // source of work events although the channel is made anew for each transfer.
  handler->SetWorkTarget(this);
  channel->SetIOHandler(std::unique_ptr<TPxIOHandler>(std::move(handler)));
  // The two kinds of channel come from RunTransfer: a client in passive mode, a listening server
  // in active mode. The connect timeout is of use only to the client, as the server's waiting is
  // governed by FListenTimeout.
  if (auto* client = dynamic_cast<TPxTCPClient*>(channel)) {
    client->SetIPVersion(IPVersion());
    client->SetReadTimeout(FTransferTimeout);
    client->SetConnectTimeout(control->ConnectTimeout());
  } else if (auto* server = dynamic_cast<TPxSimpleServer*>(channel)) {
    server->SetIPVersion(IPVersion());
  }
  channel->SetWorkTarget(this);
}

void TPxFTP::DoOnDataChannelCreate() {
  // The control connection is silent for as long as the data flows, and a NAT router may forget it
  // in that time. Keep-alive probes are therefore on for the length of a transfer and are switched
  // off again in DoOnDataChannelDestroy.
  if (FNATKeepAlive.UseKeepAlive())
    if (TPxIOHandlerSocket* socket = Socket())
      if (socket->Binding())
        socket->Binding()->SetKeepAliveValues(true, FNATKeepAlive.IdleTimeMS(),
                                              FNATKeepAlive.IntervalMS());
  if (OnDataChannelCreate) OnDataChannelCreate(this, FDataChannel.get());
}

void TPxFTP::DoOnDataChannelDestroy() {
  // The event comes first, while the channel still exists: FinalizeDataOperation drops it right
  // after this call.
  if (OnDataChannelDestroy) OnDataChannelDestroy(this, FDataChannel.get());
  if (FNATKeepAlive.UseKeepAlive())
    if (TPxIOHandlerSocket* socket = Socket())
      if (socket->BindingAllocated()) socket->Binding()->SetKeepAliveValues(false, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Transfers

void TPxFTP::DoBeforeGet() {
  if (OnBeforeGet) OnBeforeGet(this);
}
void TPxFTP::DoBeforePut(TStream& stream) {
  if (OnBeforePut) OnBeforePut(this, &stream);
}
void TPxFTP::DoAfterGet(TStream& stream) {
  if (OnAfterGet) OnAfterGet(this, &stream);
}
void TPxFTP::DoAfterPut() {
  if (OnAfterPut) OnAfterPut(this);
}

bool TPxFTP::ResumeSupported() {
  // Asks the server once and keeps the answer. REST 1 sets a real restart position, so REST 0 must
  // follow, or the next transfer would start one byte in. This costs two commands, and it has to
  // happen before a transfer begins.
  if (!FResumeTested) {
    FResumeTested = true;
    FCanResume = SendCmd("REST 1", std::vector<int>{}) == 350;
    SendCmd("REST 0", std::vector<int>{});
  }
  return FCanResume;
}

void TPxFTP::TransferMode(TPxFTPTransferMode transferMode) {
  // Nothing is sent when the mode is already in force. The field changes only after the server has
  // agreed, so it keeps showing the mode both sides use.
  if (transferMode == FCurrentTransferMode) return;
  if (transferMode == TPxFTPTransferMode::dmStream) {
    SendCmd("MODE S", 200);
  } else {
    if (!FCompressor) throw EPxFTPMissingCompressor(LoadResString(RSFTPMissingCompressor));
    if (!FIsCompressionSupported)
      throw EPxFTPUnsupportedTransferMode(LoadResString(RSFTPUnsupportedTransferMode));
    SendCmd("MODE Z", 200);
  }
  FCurrentTransferMode = transferMode;
}

void TPxFTP::Get(std::string_view sourceFile, TStream& dest, bool resume) {
  CheckCommandText(sourceFile, "The source file name");
  ClearSSCN();
  // If the server cannot restart, the request to resume is dropped without an error and the file
  // is read from its beginning.
  resume = resume && ResumeSupported();
  DoBeforeGet();
  InternalGet("RETR " + std::string(sourceFile), dest, resume);
  DoAfterGet(dest);
}

void TPxFTP::Get(std::string_view sourceFile, std::string_view destFile, bool canOverwrite,
                 bool resume) {
  CheckCommandText(sourceFile, "The source file name");
  // The question to the server comes before the file is opened, because its answer decides how:
  // appending makes sense only if the server will really start at the end of what is already
  // there.
  resume = resume && ResumeSupported();
  std::unique_ptr<TStream> stream;
  const std::filesystem::path path{std::string(destFile)};
  std::error_code error;
  if (canOverwrite && !resume) {
    std::filesystem::remove(path, error);
    stream = std::make_unique<TPxFileCreateStream>(destFile);
  } else if (resume && !canOverwrite) {
    stream = std::make_unique<TPxAppendFileStream>(destFile);
  } else {
    if (std::filesystem::exists(path, error))
      throw EPxFTPFileAlreadyExists(LoadResString(RSDestinationFileAlreadyExists));
    stream = std::make_unique<TPxFileCreateStream>(destFile);
  }
  // The stream overload tests for resuming again, but the answer is kept, so no further command is
  // sent. The stream is closed when this method ends, on failure too.
  Get(sourceFile, *stream, resume);
}

void TPxFTP::Put(TStream& source, std::string_view destFile, bool append, std::int64_t startPos) {
  if (destFile.empty())
    throw EPxFTPUploadFileNameCanNotBeEmpty(LoadResString(RSFTPFileNameCanNotBeEmpty));
  CheckCommandText(destFile, "The destination file name");
  // The start position has three uses. From 0 upward it places the stream and sends REST with that
  // position. At -1 the upload starts from the stream's beginning. With append the server adds to
  // what it has, so neither REST nor rewinding takes place, and a stream without a start position
  // is read from where it stands.
  if (startPos >= 0) source.SetPosition(startPos);
  DoBeforePut(source);
  if (append)
    InternalPut("APPE " + std::string(destFile), source, false, false);
  else
    InternalPut("STOR " + std::string(destFile), source, startPos == -1, startPos >= 0);
  DoAfterPut();
}

void TPxFTP::Put(std::string_view sourceFile, std::string_view destFile, bool append,
                 std::int64_t startPos) {
  std::string dest(destFile);
  // Without a name for the destination, the file keeps its own name without the path.
  if (dest.empty()) dest = PxFTPCommon::PraxoGetFileName(sourceFile);
  TPxReadFileNonExclusiveStream stream(sourceFile);
  Put(stream, dest, append, startPos);
}

void TPxFTP::StoreUnique(TStream& source, std::int64_t startPos) {
  if (startPos >= 0) source.SetPosition(startPos);
  DoBeforePut(source);
  // The server picks the name, so there is no file to resume: a start position only moves the
  // stream, and REST is not sent.
  InternalPut("STOU", source, startPos == -1, false);
  DoAfterPut();
}

void TPxFTP::StoreUnique(std::string_view sourceFile, std::int64_t startPos) {
  TPxReadFileExclusiveStream stream(sourceFile);
  StoreUnique(stream, startPos);
}

void TPxFTP::InternalGet(std::string_view command, TStream& dest, bool resume) {
  // A mark left by an earlier abort would end this transfer at once.
  FAbortFlag.SetValue(false);
  // The compressor may have been freed since the mode was agreed, so it is tested for each
  // transfer. Doing so here, before any command goes out, leaves the session in step when it
  // fails.
  if (FCurrentTransferMode == TPxFTPTransferMode::dmDeflate) {
    if (!FCompressor) throw EPxFTPMissingCompressor(LoadResString(RSFTPMissingCompressor));
    if (!FCompressor->IsReady())
      throw EPxFTPCompressorNotReady(LoadResString(RSFTPCompressorNotReady));
  }
  DoStatus(TPxStatus::ftpTransfer, LoadResString(RSFTPStatusStartTransfer));
  RunTransfer(command, dest, TDirection::Download, resume, false);
}

void TPxFTP::InternalPut(std::string_view command, TStream& source, bool fromBeginning,
                         bool resume) {
  // The same preparation as for a download. It comes before SSCN is dealt with and before the
  // status event, so that a missing compressor is reported with nothing sent.
  FAbortFlag.SetValue(false);
  if (FCurrentTransferMode == TPxFTPTransferMode::dmDeflate) {
    if (!FCompressor) throw EPxFTPMissingCompressor(LoadResString(RSFTPMissingCompressor));
    if (!FCompressor->IsReady())
      throw EPxFTPCompressorNotReady(LoadResString(RSFTPCompressorNotReady));
  }
  ClearSSCN();
  DoStatus(TPxStatus::ftpTransfer, LoadResString(RSFTPStatusStartTransfer));
  RunTransfer(command, source, TDirection::Upload, resume, fromBeginning);
}

void TPxFTP::RunTransfer(std::string_view command, TStream& data, TDirection direction,
                         bool resume, bool fromBeginning) {
  CheckCommandText(command, "The command");
  const bool download = direction == TDirection::Download;
  {
    // AbortImpl reads this mark under the same lock. While it is set, an abort leaves the reading
    // of ABOR's reply to the thread that runs the transfer, as two readers on one connection would
    // take each other's replies.
    std::lock_guard lock(FAbortLock);
    FTransferRunning = true;
  }
  TPxScopeGuard running([this] {
    std::lock_guard lock(FAbortLock);
    FTransferRunning = false;
  });
  // The position is taken down now, before anything moves the stream. For a resumed download it is
  // the number of bytes already there, for an upload the place to go on from.
  const std::string rest = "REST " + std::to_string(data.Position());

  if (!Socket()) {
    // Another kind of control connection: no data connection can be made.
    if (resume) SendCmd(rest, 350);
    SendCmd(command, download ? std::vector<int>{125, 150, 154} : std::vector<int>{125, 150});
    FinalizeDataOperation();
    return;
  }

  bool dataStarted = false;
  try {
    if (FPassive) {
      // PRET has to come before the passive command, since its whole purpose is to let the server
      // choose the address by the transfer that follows.
      SendPret(command);
      std::string ip;
      std::uint16_t port = 0;
      if (FUsingExtDataPort)
        SendEPassive(ip, port);
      else
        SendPassive(ip, port);
      if (FPassiveUseControlHost) ip = ControlPeerIP();
      {
        // The lock covers the change of pointer, as KillDataChannel may be reading it from another
        // thread. The address was obtained before this point, so a refused EPSV or PASV does not
        // create a channel.
        std::lock_guard lock(FAbortLock);
        FDataChannel = std::make_unique<TPxTCPClient>();
      }
      // From here on a failure has a channel to take down and perhaps a reply to collect. Before
      // this point the exception just goes on.
      dataStarted = true;
      InitDataChannel();
      auto& client = static_cast<TPxTCPClient&>(*FDataChannel);
      client.SetHost(ip);
      client.SetPort(port);
      DoOnDataChannelCreate();
      // The order differs by direction. For a download the connection is made first, and RETR is
      // then sent and answered over a standing connection. For an upload STOR goes out first, the
      // connection follows, and the reply is read last, because a server may wait for the
      // connection before it answers.
      if (download) {
        client.Connect();
        if (resume) SendCmd(rest, 350);
        // A 450 reply is let through without an exception, so that the channel is taken down in
        // the usual way. No data is read, and the error is raised at the end of this method.
        if (SendCmd(command, {125, 150, 154, 450}) != 450) TransferData(data, direction, false);
      } else {
        if (resume) SendCmd(rest, 350);
        WriteControlLine(command);
        client.Connect();
        GetResponse({110, 125, 150});
        TransferData(data, direction, fromBeginning);
      }
      // For a transfer that went well this closes what has already been read or written to its
      // end. The closing reply on the control connection is still to come.
      DisconnectDataChannel();
    } else {
      {
        std::lock_guard lock(FAbortLock);
        FDataChannel = std::make_unique<TPxSimpleServer>();
      }
      dataStarted = true;
      InitDataChannel();
      auto& server = static_cast<TPxSimpleServer&>(*FDataChannel);
      // Listening on the control connection's own local address makes sure that the address told
      // to the server is one it can reach, on a host with several networks.
      if (TPxIOHandlerSocket* socket = Socket())
        if (socket->Binding()) server.SetBoundIP(socket->Binding()->IP());
      server.SetBoundPort(FDataPort);
      server.SetBoundPortMin(FDataPortMin);
      server.SetBoundPortMax(FDataPortMax);
      DoOnDataChannelCreate();
      // Listening has to begin before PORT or EPRT is sent: with a port chosen by the system, the
      // number exists only now, and the server may connect as soon as it has it.
      server.BeginListen();
      if (FUsingExtDataPort)
        SendEPort(server.Binding());
      else
        SendPort(server.Binding());
      if (resume) SendCmd(rest, 350);
      // The reply is not read here. AcceptDataConnection waits for the reply and for the server's
      // connection together, since either may come first.
      WriteControlLine(command);
      if (AcceptDataConnection(server, download ? std::vector<int>{125, 150, 154}
                                                : std::vector<int>{125, 150}))
        TransferData(data, direction, fromBeginning);
      DisconnectDataChannel();
    }
  } catch (const EPxFTPReplyTooLarge&) {
    // Nothing more of this session can be trusted to line up.
    {
      std::lock_guard lock(FAbortLock);
      FDataChannel.reset();
    }
    // An oversized reply or listing leaves an unknown amount of data on its way, so the session is
    // given up as a whole. No closing reply is read.
    DropConnection();
    throw;
  } catch (...) {
    if (!dataStarted) throw;
    try {
      DisconnectDataChannel();
    } catch (...) {
      PxIgnoreException("TPxFTP.RunTransfer");
    }
    try {
      // If the server had accepted the transfer, its closing reply is still due and has to be read
      // now, or it would be taken for the answer to the next command. FinalizeDataOperation tells
      // by the last code whether one is due.
      FinalizeDataOperation();
    } catch (...) {
      // The failure of the transfer itself is the one the caller hears.
      PxIgnoreException("TPxFTP.FinalizeDataOperation");
    }
    throw;
  }
  FinalizeDataOperation();
  // A refused download (450: the file is busy) is an error, not an empty file.
  if (LastCmdResult().NumericCode() == 450 && !FAbortFlag.Value()) RaiseExceptionForLastCmdResult();
}

void TPxFTP::DisconnectDataChannel() {
  // Under the lock: Abort may be closing the same channel from another thread.
  std::lock_guard lock(FAbortLock);
  // Closes the channel but keeps the object. FinalizeDataOperation drops it later, after the event
  // that hands it to the application.
  if (FDataChannel) FDataChannel->Disconnect(false);
}

// Waits for the server's connection and for the reply to the transfer command, in whichever order
// they come. Returns false after an abort, and then no data is moved. A refusal in the reply
// raises through GetResponse, so the wait does not run on for a connection that will not come.
bool TPxFTP::AcceptDataConnection(TPxSimpleServer& server, const std::vector<int>& allowed) {
  TPxIOHandlerSocket* data = server.Socket();
  if (!data) throw EPxIOHandlerPropInvalid(LoadResString(PxResourceStringsCore::RSIOHandlerPropInvalid));
  data->SetHost({});
  data->SetIPVersion(server.IPVersion());
  data->Open();
  TPxIOHandler& control = *IOHandler();
  TPxSocketHandle* controlSocket = Socket()->Binding();
  const std::string peer = ControlPeerIP();
  bool replyRead = false;
  std::uint64_t start = Ticks64();
  for (;;) {
    if (FAbortFlag.Value() || server.Aborted()) return false;
    // The input buffer is looked at before the socket: a reply that has already been read into the
    // buffer would not make the socket readable, and the select below would wait in vain.
    if (!replyRead && (!control.InputBufferIsEmpty() || control.Readable(0))) {
      GetResponse(allowed);
      replyRead = true;
      // The reply starts the time limit afresh, so a server that was slow to answer still has the
      // full FListenTimeout to connect.
      start = Ticks64();
      continue;
    }
    const std::uint64_t elapsed = GetElapsedTicks(start);
    // A limit of zero or below is over at once. Otherwise the difference below is at least 1: with
    // a limit of 10000 and 9900 ms gone, 100 ms are left.
    if (elapsed >= static_cast<std::uint64_t>(std::max(FListenTimeout, 0)))
      throw EPxAcceptTimeout(LoadResString(PxResourceStringsCore::RSAcceptTimeout));
    const int left = FListenTimeout - static_cast<int>(elapsed);
    TPxSocketList list;
    list.Add(&server.Binding());
    // Once the reply has been read, the control socket is left out. Anything further on it is the
    // closing reply, which would wake the select again and again without being read here.
    if (!replyRead) list.Add(controlSocket);
    // At most 250 ms at a time, so that the abort mark at the top of the loop is seen soon even if
    // nothing arrives.
    const std::vector<TPxSocketHandle*> ready = list.SelectReadList(std::min(left, 250));
    if (std::find(ready.begin(), ready.end(), &server.Binding()) == ready.end()) continue;
    if (!data->Binding()->Accept(server.Binding(), 0)) continue;
    // The wait goes on after a stranger's connection, since the server's own may still come. With
    // an unknown peer there is nothing to compare, and the connection is taken.
    if (FCheckDataPeer && !peer.empty() && data->Binding()->PeerIP() != peer) {
      // Not the server: the data of a transfer is the server's alone.
      data->Binding()->CloseSocket();
      continue;
    }
    break;
  }
  // One connection is all a transfer needs, so listening ends as soon as the right one is in.
  server.EndListen();
  data->AfterAccept();
  server.DoConnectionStarted();
  // The connection may have come before the reply. The reply is read here at the latest, so that
  // it is out of the way before the closing one.
  if (!replyRead) GetResponse(allowed);
  return true;
}

namespace {
void LimitUnsentBytes(TPxIOHandler& io) {
  auto* socket = dynamic_cast<TPxIOHandlerSocket*>(&io);
  if (!socket || !socket->BindingAllocated()) return;
  // A protected channel too: its handler sends the records of a block together, one send a
  // block, so the short queue costs this thread one wake a block, not one a record (512 MiB
  // by PROT P to vsftpd: the server's CPU time a fifth lower, the rate up to a fifth higher).
  // A kernel without the option queues as before; the upload is the same either way.
  const int limit = UploadUnsentLimit;
  (void)::setsockopt(socket->Binding()->Handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit,
                     sizeof limit);
}

// A compressed download comes slower than this side takes it in, the server's deflate setting
// the pace: from its third receive on, the data channel acknowledges by the system's own rule,
// not at once after each receive. The server takes every acknowledgement on its own CPU time,
// between its deflate calls, and gains nothing by one a receive (512 MiB by MODE Z from proftpd:
// its kernel time from a tenth of its CPU time to a sixteenth). An uncompressed download keeps
// the acknowledgement of each receive: there this side sets the pace, and the server's window
// opens at once as it reads (the rate measured no higher without them).
void AckCompressedDownloadAsSystem(TPxIOHandler& io) {
  auto* socket = dynamic_cast<TPxIOHandlerSocket*>(&io);
  if (socket && socket->BindingAllocated()) socket->Binding()->SetAckWhileStreaming(false);
}

// A plain download reads in large blocks (see DownloadReadBlock); a larger size set on the
// channel stays. The block is let go when the transfer ends, with the channel.
void ReadDownloadInLargeBlocks(TPxIOHandler& io) {
  // Only ever raises the size, so a larger one taken over from the control connection in
  // InitDataChannel is kept.
  if (io.RecvBufferSize() < DownloadReadBlock) io.SetRecvBufferSize(DownloadReadBlock);
}
}  // namespace

void TPxFTP::TransferData(TStream& data, TDirection direction, bool fromBeginning) {
  TPxIOHandler* io = FDataChannel ? FDataChannel->IOHandler() : nullptr;
  // No channel means that an abort or a failure has already taken it away, and there is nothing to
  // move.
  if (!io) return;
  try {
    bool protect = false;
    if (FUsingSFTP && FDataPortProtection == TPxFTPDataPortSecurity::ftpdpsPrivate)
      if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(io)) {
        // This begins TLS on the data connection. It is done only now because the server starts
        // its side of the handshake after accepting the transfer command.
        tls->SetPassThrough(false);
        protect = true;
      }
    const bool deflate = FCurrentTransferMode == TPxFTPTransferMode::dmDeflate;
    if (direction == TDirection::Download) {
      if (deflate) {
        AckCompressedDownloadAsSystem(*io);
        FCompressor->DecompressFTPFromIO(io, &data, CompressWindowBits);
      } else {
        // A protected channel reads the socket through its TLS session, in sizes of its own.
        if (!protect) ReadDownloadInLargeBlocks(*io);
        // The size -1 with the last argument set reads until the server closes the connection,
        // which in stream mode is the only mark of the file's end.
        io->ReadStream(data, -1, true);
      }
    } else {
      // Only uploads without a start position ask for this. It happens just before the first read,
      // so a handler of the earlier events may have left the stream anywhere.
      if (fromBeginning) data.SetPosition(0);
      LimitUnsentBytes(*io);
      if (deflate)
        FCompressor->CompressFTPToIO(&data, io, CompressLevel, CompressWindowBits,
                                     CompressMemLevel, CompressStrategy);
      else
        WriteBlocks(data, *io);
      // Needed for both kinds of upload. A failure while writing goes past it, so an interrupted
      // upload is not given an orderly end.
      FinishUpload(*io);
    }
  } catch (const EPxFTPReplyTooLarge&) {
    // The listing's limit was passed. This is handed on even after an abort, because RunTransfer
    // has to drop the session for it.
    throw;
  } catch (...) {
    // A channel that Abort closed ends the transfer; any other failure is the transfer's.
    if (FAbortFlag.Value()) return;
    throw;
  }
}

void TPxFTP::WriteBlocks(TStream& data, TPxIOHandler& io) {
  // Blocks copied through one buffer: the kernel's file transmission reads a file from tmpfs
  // page by page and is slower there than a copy, and it cannot take other streams anyway.
  const std::int64_t size = data.Size() - data.Position();
  // The size is only for the progress display. A stream that stands beyond its end would give a
  // negative number, so 0 is the least. The guard ends the work report when a write fails, too.
  io.BeginWork(TPxWorkMode::wmWrite, std::max<std::int64_t>(size, 0));
  TPxScopeGuard end([&io] { io.EndWork(TPxWorkMode::wmWrite); });
  TPxBytes block(UploadBlock);
  for (;;) {
    const std::int64_t got = data.Read(block.data(), static_cast<std::int64_t>(block.size()));
    // A short read is not the end: what came is written and the next read follows. Only zero or
    // less ends the loop. The last block is written with its real length: a stream of 100000 bytes
    // goes out as 65536 and then 34464.
    if (got <= 0) break;
    io.Write(block, got);
  }
}

void TPxFTP::FinishUpload(TPxIOHandler& io) {
  auto* socket = dynamic_cast<TPxIOHandlerSocket*>(&io);
  if (!socket || !socket->BindingAllocated()) return;
  // The end of an upload is the end of the stream: the server must read every byte before the
  // connection closes. Closing a socket that still holds unread bytes (TLS 1.3 session tickets
  // the server sent after the handshake) resets it, and a reset can overtake the last data. So
  // the end goes out in order (TLS close notification, then the TCP end of stream) and the
  // server's own close is awaited.
  if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketOpenSSL*>(&io))
    if (!tls->PassThrough() && tls->SSLSocket()) tls->SSLSocket()->Shutdown(false);
  TPxSocketHandle& binding = *socket->Binding();
  // Only the sending half is closed. The server sees the end of the file, while this side can
  // still receive the server's own close. If that fails, the connection is already gone and
  // waiting would be of no use.
  if (::shutdown(binding.Handle(), SHUT_WR) != 0) return;
  // The limit is for the whole wait and not for each receive: the loop takes the time already
  // spent off it, so a server that keeps sending small pieces cannot prolong it.
  const int limit = FTransferTimeout > 0 ? FTransferTimeout : UploadEndWait;
  const std::uint64_t start = Ticks64();
  std::uint8_t scratch[4096];
  for (;;) {
    const std::uint64_t elapsed = GetElapsedTicks(start);
    if (elapsed >= static_cast<std::uint64_t>(limit)) return;
    const long got =
        binding.ReceiveWithin(scratch, sizeof scratch, limit - static_cast<int>(elapsed));
    // Nothing came within the time given. The loop goes back to the clock, which decides whether
    // to wait on. Bytes that do arrive are thrown away, and zero or another error means that the
    // connection has ended.
    if (got == -EAGAIN) continue;
    if (got <= 0) return;
  }
}

void TPxFTP::FinalizeDataOperation() {
  // Runs after each transfer that made a channel, good or bad. The event and the end of the
  // keep-alive come first, then the channel goes, and then the closing reply is read.
  DoOnDataChannelDestroy();
  {
    std::lock_guard lock(FAbortLock);
    FDataChannel.reset();
  }
  // The last code tells where the exchange stands. Below 300 it is the preliminary 1xx reply, so
  // the server still owes the closing one. From 300 up the server has refused, and waiting for
  // another reply would block until the timeout.
  if (LastCmdResult().NumericCode() < 300) {
    DoStatus(TPxStatus::ftpReady, LoadResString(RSFTPStatusDoneTransfer));
    if (FAbortFlag.Value()) {
      ReadAbortReplies();
      DoStatus(TPxStatus::ftpAborted, LoadResString(RSFTPStatusAbortTransfer));
    } else {
      // The upload or download has succeeded only when this reply says so: an error code here
      // raises, although all the bytes went through.
      GetResponse({226, 225, 250});
    }
  } else {
    DoStatus(TPxStatus::ftpAborted, LoadResString(RSFTPStatusAbortTransfer));
  }
}

void TPxFTP::ReadAbortReplies() {
  // An abort usually brings two replies: 426 for the broken transfer, then 226 for ABOR. Both have
  // to be read, or each later command would get the reply of the one before it.
  const int first = GetResponse({225, 226, 250, 426, 450, 451, 425, 550, 552});
  if (first == 226 || first == 426 || first == 450 || first == 451 || first == 425 ||
      first == 550) {
    // The transfer's own reply came first; ABOR's follows. A server that finished the transfer
    // just before ABOR may answer ABOR with one more line.
    const int second = GetResponse({226, 225});
    (void)second;
    if (first == 226) {
      // A short look of 10 ms for one more line after a transfer that ended as the abort went out.
      // A server that sends no such line costs only this wait.
      IOHandler()->CheckForDataOnSource(10);
      if (!IOHandler()->InputBufferIsEmpty()) GetResponse({226, 426, 450, 451, 425, 550});
    }
  }
}

void TPxFTP::AbortImpl() {
  // Meant to be called from another thread while a transfer runs. The lock keeps ABOR from landing
  // inside another command's line and keeps the channel in place while it is being closed.
  std::unique_lock lock(FAbortLock);
  TPxIOHandler* control = IOHandler();
  if (!control || !control->Opened()) return;
  control->WriteLn("ABOR");
  if (FTransferRunning) {
    // The mark is set before the channel is closed. The transfer's thread wakes with an error from
    // the closed channel, and only the mark tells it that this was wanted.
    FAbortFlag.SetValue(true);
    KillDataChannel();
    return;
  }
  // With no transfer running this thread reads the reply itself. The lock is let go first, because
  // the server may take its time and other commands need the lock to write.
  lock.unlock();
  GetResponse(std::vector<int>{});
}

void TPxFTP::KillDataChannel() {
  if (!FDataChannel) return;
  // Wakes the loop in AcceptDataConnection, which tests this state, while the server's connection
  // has not yet come in.
  if (auto* server = dynamic_cast<TPxSimpleServer*>(FDataChannel.get())) server->Abort();
  // Closing the handler wakes a transfer blocked on it in another thread.
  if (TPxIOHandler* io = FDataChannel->IOHandler()) io->Close();
}

// ---------------------------------------------------------------------------------------------
// Listings

void TPxFTP::ListDownload(std::string_view command, bool eightBit, bool details, bool usedMLS,
                          TStrings* dest) {
  // The whole listing is held in memory before it is read, so its size is bounded. Passing
  // FMaxListingSize raises from inside the transfer and ends the session.
  TBoundedMemoryStream stream(FMaxListingSize);
  InternalGet(command, stream, false);
  // The parsed listing belongs to the text before this one. It is dropped only after the download
  // has succeeded, so a failed listing leaves the old one in place, and DirectoryListing parses
  // the new text when it is first asked for.
  FDirectoryListing.reset();
  FDirFormat.clear();
  // MLSD names are kept as 8-bit text and decoded later by the parser. Other listings are decoded
  // here with the encoding the connection has at this time.
  const IPxTextEncoding encoding =
      eightBit ? PraxoTextEncoding_8Bit() : IOHandler()->DefStringEncoding();
  const TPxTextEncoding& text = encoding ? *encoding : *PraxoTextEncoding_8Bit();
  FListResult.SetText(text.GetString(stream.Memory(), static_cast<std::size_t>(stream.Size())));
  FListResult.FDetails = details;
  FListResult.FUsedMLS = usedMLS;
  if (usedMLS) FDirFormat = "MLST";
  if (dest) dest->Assign(FListResult);
  if (OnRetrievedDir) OnRetrievedDir(this);
}

void TPxFTP::List(TStrings* dest, std::string_view specifier, bool details) {
  CheckCommandText(specifier, "The listing's specifier");
  // The MLSD form has a fixed layout and is preferred where details are wanted. A list of bare
  // names goes by NLST even on a server with MLSD.
  if (details && FUseMLIS && FCanUseMLS) {
    ExtListDir(dest, specifier);
    return;
  }
  const TPxFTPTransferType type = FTransferType;
  // LIST and NLST are sent as text lines. The guard below sends the old type again when the method
  // ends, and it sends nothing if the type was ASCII all along.
  if (type != TPxFTPTransferType::ftASCII) SetTransferType(TPxFTPTransferType::ftASCII);
  TPxScopeGuard back([&]() noexcept {
    if (type == FTransferType) return;
    try {
      SetTransferType(type);
    } catch (...) {
      // The listing's own failure (or none) is what the caller hears; the type is sent again
      // with the next change.
      PxIgnoreException("TPxFTP.List");
    }
  });
  ListDownload(TrimRight(std::string(details ? "LIST" : "NLST") + " " + std::string(specifier)),
               false, details, false, dest);
}

void TPxFTP::ExtListDir(TStrings* dest, std::string_view directory) {
  CheckCommandText(directory, "The directory name");
  ListDownload(TrimRight("MLSD " + std::string(directory)), true, true, true, dest);
}

void TPxFTP::ExtListItem(TStrings& dest, TPxFTPListItems* fList, std::string_view item) {
  // The name goes out in the connection's encoding (UTF-8 after OPTS UTF8); the reply is read
  // as 8-bit text, so that each name is decoded from its own charset fact.
  WriteControlLine(TrimRight("MLST " + std::string(item)));
  // MLST answers on the control connection, so no transfer is involved. The encoding is given for
  // this one reply and leaves the connection's own setting alone.
  GetResponse(250, PraxoTextEncoding_8Bit());
  dest.Clear();
  const TStrings& text = LastCmdResult().Text();
  // The reply also has a heading and a closing line. Facts end with a semicolon, so a line that
  // has one is taken for an entry.
  for (int i = 0; i < text.Count(); ++i)
    if (text[i].find(';') != std::string::npos) dest.Add(text[i]);
  if (fList) PxFTPListParseBase::ParseListing(dest, *fList, "MLST");
}

void TPxFTP::ExtListItem(TPxFTPListItems& fList, std::string_view item) {
  TStringList lines;
  ExtListItem(lines, &fList, item);
}

TPxFTPListItems* TPxFTP::DirectoryListing() {
  // The text of the last listing is parsed on the first call, and later calls return the same
  // object. It belongs to this component and goes away with the next listing, so callers must not
  // keep the pointer beyond that.
  if (!FDirectoryListing) {
    if (OnDirParseStart) OnDirParseStart(this);
    ConstructDirListing();
    ParseFTPList();
  }
  return FDirectoryListing.get();
}

void TPxFTP::ConstructDirListing() {
  if (FDirectoryListing) {
    FDirectoryListing->Clear();
    return;
  }
  // A handler may supply a list object of its own, for which this component then takes ownership.
  // A plain one is made if it does not.
  if (OnCreateFTPList) OnCreateFTPList(this, FDirectoryListing);
  if (!FDirectoryListing) FDirectoryListing = std::make_unique<TPxFTPListItems>();
}

void TPxFTP::ParseFTPList() {
  if (OnDirParseStart) OnDirParseStart(this);
  // The end event is sent by the guard, so it comes after the parsing even if the parser raises.
  TPxScopeGuard end([this] {
    if (OnDirParseEnd) OnDirParseEnd(this);
  });
  if (FListResult.Count() == 0) {
    FDirFormat.clear();
  } else if (FListResult.UsedMLS()) {
    FDirFormat = "MLST";
    PxFTPListParseBase::ParseListing(FListResult, *FDirectoryListing, "MLST");
  } else {
    // A listing by LIST has no fixed format. The parser is chosen by looking at the text itself
    // together with the system description from SYST, and the choice is kept in FDirFormat and
    // FListParserClass.
    PxFTPListParseBase::CheckListParseCapa(FListResult, *FDirectoryListing, FDirFormat,
                                           FListParserClass, FSystemDesc, FListResult.Details());
  }
}

// ---------------------------------------------------------------------------------------------
// File commands

void TPxFTP::MakeDir(std::string_view dirName) { SendCmd("MKD " + std::string(dirName), 257); }
void TPxFTP::RemoveDir(std::string_view dirName) { SendCmd("RMD " + std::string(dirName), 250); }
void TPxFTP::Delete(std::string_view fileName) {
  SendCmd("DELE " + std::string(fileName), {200, 250, 257});
}
void TPxFTP::ChangeDir(std::string_view dirName) {
  SendCmd("CWD " + std::string(dirName), {200, 250, 257});
}
void TPxFTP::ChangeDirUp() { SendCmd("CDUP", {200, 250}); }

void TPxFTP::Rename(std::string_view sourceFile, std::string_view destFile) {
  // Both names are checked before the first of the two commands goes out.
  CheckCommandText(sourceFile, "The source file name");
  // If the second name were refused only after RNFR had gone out, the server would be left waiting
  // for an RNTO.
  CheckCommandText(destFile, "The destination file name");
  SendCmd("RNFR " + std::string(sourceFile), 350);
  SendCmd("RNTO " + std::string(destFile), 250);
}

void TPxFTP::Site(std::string_view command) { SendCmd("SITE " + std::string(command), 200); }
void TPxFTP::Allocate(std::int64_t allocateBytes) {
  SendCmd("ALLO " + std::to_string(allocateBytes), 200);
}
void TPxFTP::StructureMount(std::string_view path) {
  SendCmd("SMNT " + std::string(path), {202, 250, 500});
}

void TPxFTP::FileStructure(TPxFTPDataStructure structure) {
  // The order of these lines has to follow the order of the enumeration, whose value is the index.
  static constexpr const char* Lines[] = {"STRU F", "STRU R", "STRU P"};
  SendCmd(Lines[static_cast<int>(structure)], {200, 500});
}

void TPxFTP::Status(TStrings& statusList) {
  // On a server that answers 500 the caller's list is left as it was and no error is raised. Help
  // below does the same.
  if (SendCmd("STAT", {211, 212, 213, 500}) != 500) statusList.Assign(LastCmdResult().Text());
}

void TPxFTP::Help(TStrings& helpContents, std::string_view command) {
  if (SendCmd(TrimRight("HELP " + std::string(command)), {211, 214, 500}) != 500)
    helpContents.Assign(LastCmdResult().Text());
}

std::string TPxFTP::RetrieveCurrentDir() {
  SendCmd("PWD", 257);
  const TStrings& text = LastCmdResult().Text();
  const std::string line = text.Count() > 0 ? text[0] : std::string();
  const std::size_t open = line.find('"');
  // Some servers send the path without quotes. Then the whole line is returned.
  if (open == std::string::npos) return line;
  // RFC 959 appendix II: a quote inside the name is written twice.
  std::string name;
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == '"') {
      // Two quotes in a row stand for one in the name, and the second is skipped: "/a""b" in
      // quotes gives /a"b. A single quote ends the name, and what follows it is comment.
      if (i + 1 < line.size() && line[i + 1] == '"') {
        name += '"';
        ++i;
        continue;
      }
      break;
    }
    name += line[i];
  }
  return name;
}

std::int64_t TPxFTP::Size(std::string_view fileName) {
  CheckCommandText(fileName, "The file name");
  const TPxFTPTransferType type = FTransferType;
  // In ASCII type a server may count converted line ends, or refuse SIZE, so the size is asked for
  // in binary type. The guard puts the caller's type back.
  if (type != TPxFTPTransferType::ftBinary) SetTransferType(TPxFTPTransferType::ftBinary);
  TPxScopeGuard back([&]() noexcept {
    if (type == FTransferType) return;
    try {
      SetTransferType(type);
    } catch (...) {
      PxIgnoreException("TPxFTP.Size");
    }
  });
  // The result is -1 both when the server gives no size and when its answer is not a number, so 0
  // stands for an empty file alone.
  if (SendCmd("SIZE " + std::string(fileName), std::vector<int>{}) != 213) return -1;
  return PraxoStrToInt64(LastWord(LastCmdResult()), -1);
}

TDateTime TPxFTP::FileDate(std::string_view fileName, bool asGMT) {
  // The result 0 means that there is no date: the server refused the command or does not know it.
  if (SendCmd("MDTM " + std::string(fileName), std::vector<int>{}) != 213) return 0;
  const TStrings& text = LastCmdResult().Text();
  const std::string stamp = Trim(text.Count() > 0 ? text[0] : std::string());
  return asGMT ? PxGlobalProtocols::FTPMLSToGMTDateTime(stamp)
               : PxGlobalProtocols::FTPMLSToLocalDateTime(stamp);
}

void TPxFTP::SetModTime(std::string_view fileName, TDateTime localTime) {
  CheckCommandText(fileName, "The file name");
  const std::string name(fileName);
  std::string command;
  // The forms are tried in order of how clearly they fix the time. MFMT is defined as UTC. The
  // next forms carry a zone or are known to be understood by a certain server. The last ones send
  // a bare time, which the server reads by its own clock.
  if (IsExtSupported("MFMT")) {
    command = "MFMT " +
              PxGlobalProtocols::FTPGMTDateTimeToMLS(LocalTimeToUTCTime(localTime), false) + " " +
              name;
  } else if (IndexOfFeatLine("MDTM YYYYMMDDHHMMSS[+-TZ];filename") >= 0 || IsIIS()) {
    command = "MDTM " +
              PxGlobalProtocols::FTPGMTDateTimeToMLS(LocalTimeToUTCTime(localTime), true) + " " +
              name;
  } else if (IndexOfFeatLine("MDTM YYYYMMDDHHMMSS[+-TZ] filename") >= 0 || IsOldServU() ||
             IsBPFTP()) {
    command = "MDTM " + PxFTPCommon::FTPDateTimeToMDTMD(localTime, false, true) + " " + name;
  } else if (FTZInfo.GMTOffsetAvailable()) {
    // The server's zone is known from SITE ZONE, so the time is sent as the server's own clock
    // would show it: local time to UTC, then the offset added. With an offset of -300 minutes,
    // 12:00 UTC is sent as 07:00.
    command = "MDTM " +
              PxFTPCommon::FTPDateTimeToMDTMD(LocalTimeToUTCTime(localTime) + FTZInfo.GMTOffset(),
                                              false, false) +
              " " + name;
  } else {
    command = "MDTM " + PxFTPCommon::FTPDateTimeToMDTMD(localTime, false, false) + " " + name;
  }
  SendCmd(command, {200, 213, 253});
}

void TPxFTP::SetModTimeGMT(std::string_view fileName, TDateTime gmtTime) {
  CheckCommandText(fileName, "The file name");
  const std::string name(fileName);
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(gmtTime, hour, minute, second, msec);
  std::string command;
  // The same choice of forms as in SetModTime, from a time already in UTC. A change to one of the
  // two methods usually has to be made in the other as well.
  if (IsExtSupported("MFMT")) {
    // The fraction is written only if there is one, so servers that take whole seconds are not
    // troubled by it without need.
    command = "MFMT " + PxGlobalProtocols::FTPGMTDateTimeToMLS(gmtTime, msec != 0) + " " + name;
  } else if (IndexOfFeatLine("MDTM YYYYMMDDHHMMSS[+-TZ];filename") >= 0 || IsIIS()) {
    command = "MDTM " + PxGlobalProtocols::FTPGMTDateTimeToMLS(gmtTime, true) + " " + name;
  } else if (IndexOfFeatLine("MDTM YYYYMMDDHHMMSS[+-TZ] filename") >= 0 || IsOldServU() ||
             IsBPFTP()) {
    command = "MDTM " + PxFTPCommon::FTPDateTimeToMDTMD(UTCTimeToLocalTime(gmtTime), false, true) +
              " " + name;
  } else if (FTZInfo.GMTOffsetAvailable()) {
    command = "MDTM " +
              PxFTPCommon::FTPDateTimeToMDTMD(gmtTime + FTZInfo.GMTOffset(), false, false) + " " +
              name;
  } else {
    command = "MDTM " + PxFTPCommon::FTPDateTimeToMDTMD(UTCTimeToLocalTime(gmtTime), false, false) +
              " " + name;
  }
  SendCmd(command, {200, 213, 253});
}

std::int64_t TPxFTP::CRC(std::string_view fileName, std::int64_t startPoint,
                         std::int64_t endPoint) {
  // The result -1 covers a server without XCRC and a refused command alike. A real checksum is not
  // negative, so the two cannot be confused.
  if (!IsExtSupported("XCRC")) return -1;
  std::string command = "XCRC \"" + std::string(fileName) + "\"";
  if (startPoint != 0) {
    command += " " + std::to_string(startPoint);
    if (endPoint != 0) command += " " + std::to_string(endPoint);
  }
  if (SendCmd(command, std::vector<int>{}) != 250) return -1;
  // Servers give the checksum in hexadecimal digits, and the "$" in front marks the text as such
  // for the conversion. Text that is not a number gives -1.
  return PraxoStrToInt64("$" + LastWord(LastCmdResult()), -1);
}

void TPxFTP::CombineFiles(std::string_view targetFile, const TStrings& fileParts) {
  // Does nothing, and raises nothing, when the server lacks COMB or there are no parts. Callers
  // who have to know should ask IsExtSupported first.
  if (!IsExtSupported("COMB") || fileParts.Count() == 0) return;
  std::string command = "COMB \"" + std::string(targetFile) + "\"";
  for (int i = 0; i < fileParts.Count(); ++i) {
    // Each part is tested for itself, so the message speaks of the part's name. Parts go into the
    // command as they are given: a name with a blank has to come already quoted.
    CheckCommandText(fileParts[i], "A file part's name");
    command += " " + fileParts[i];
  }
  SendCmd(command, 250);
}

bool TPxFTP::SupportsVerification() {
  // Has to be asked on a live connection, because the features are those of the present session.
  // The tests are the same ones by which VerifyFile picks its command.
  if (!IOHandler() || !Connected()) return false;
  return (TPxHashSHA512::IsAvailable() && IsExtSupported("XSHA512")) ||
         (TPxHashSHA256::IsAvailable() && IsExtSupported("XSHA256")) || IsExtSupported("XSHA1") ||
         (IsExtSupported("XMD5") && !PxFIPS::GetFIPSMode()) || IsExtSupported("XCRC");
}

bool TPxFTP::VerifyFile(TStream& localFile, std::string_view remoteFile, std::int64_t startPoint,
                        std::int64_t byteCount) {
  CheckCommandText(remoteFile, "The remote file name");
  // A negative start leaves the stream where it is, and its present position is then the start.
  if (startPoint >= 0) localFile.SetPosition(startPoint);
  const std::int64_t start = localFile.Position();
  std::int64_t count = localFile.Size() - start;
  // The count is cut to what the stream still has. Zero or less means all of the rest.
  if (byteCount > 0 && byteCount < count) count = byteCount;
  std::string name(remoteFile);
  if (name.find(' ') != std::string::npos) name = "\"" + name + "\"";

  // The strongest hash comes first, provided that both sides have it. The command and the local
  // hash are chosen in the same branch, so they cannot fall apart. MD5 is passed over in FIPS
  // mode.
  std::unique_ptr<TPxHash> hash;
  std::string command;
  bool rangedForm = false;  // the ";start;end" form: an inclusive end position
  if (TPxHashSHA512::IsAvailable() && IsExtSupported("XSHA512")) {
    command = "XSHA512 " + name;
    hash = std::make_unique<TPxHashSHA512>();
  } else if (TPxHashSHA256::IsAvailable() && IsExtSupported("XSHA256")) {
    command = "XSHA256 " + name;
    hash = std::make_unique<TPxHashSHA256>();
  } else if (IsExtSupported("XSHA1")) {
    command = "XSHA1 " + name;
    hash = std::make_unique<TPxHashSHA1>();
    rangedForm = IndexOfFeatLine("XSHA1 filename;start;end") >= 0;
  } else if (IsExtSupported("XMD5") && !PxFIPS::GetFIPSMode()) {
    command = "XMD5 " + name;
    hash = std::make_unique<TPxHashMessageDigest5>();
    rangedForm = IndexOfFeatLine("XMD5 filename;start;end") >= 0;
  } else {
    command = "XCRC " + name;
    hash = std::make_unique<TPxHashCRC32>();
  }
  if (rangedForm) {
    // An inclusive end: for 50 bytes from position 100 the range is "100 149" in this form and
    // "100 150" in the one below.
    command += " " + std::to_string(start) + " " + std::to_string(start + count - 1);
  } else if (byteCount > 0 || startPoint > 0) {
    // The end as the servers read it: the position after the last byte. A start alone is read
    // as a range by some servers, so the end always goes with it.
    command += " " + std::to_string(start) + " " + std::to_string(start + count);
  }
  // The local hash is worked out before the command is sent, so a failure in reading the file does
  // not leave a reply unread on the control connection.
  const std::string local = hash->HashStreamAsHex(localFile, start, count);
  if (SendCmd(command, std::vector<int>{}) != 250) return false;
  // The hash is the last word of the reply, and its hexadecimal digits are compared without regard
  // to case.
  return TextIsSame(LastWord(LastCmdResult()), local);
}

bool TPxFTP::VerifyFile(std::string_view localFile, std::string_view remoteFile,
                        std::int64_t startPoint, std::int64_t byteCount) {
  TPxReadFileExclusiveStream stream(localFile);
  std::string remote(remoteFile);
  if (remote.empty()) remote = PxFTPCommon::PraxoGetFileName(localFile);
  return VerifyFile(stream, remote, startPoint, byteCount);
}

// ---------------------------------------------------------------------------------------------
// Site to site

void TPxFTP::SiteToSiteUpload(TPxFTP& toSite, std::string_view sourceFile,
                              std::string_view destFile) {
  // This session is the source and the other one the target, which listens while the source
  // connects to it. The check comes first and raises when the two sessions do not fit together,
  // before either server has been sent a command.
  if (ValidateInternalIsTLSFXP(*this, toSite, true))
    InternalEncryptedTLSFXP(*this, toSite, sourceFile, destFile, true);
  else
    InternalUnencryptedFXP(*this, toSite, sourceFile, destFile, true);
}

void TPxFTP::SiteToSiteDownload(TPxFTP& fromSite, std::string_view sourceFile,
                                std::string_view destFile) {
  if (ValidateInternalIsTLSFXP(fromSite, *this, true))
    InternalEncryptedTLSFXP(fromSite, *this, sourceFile, destFile, false);
  else
    InternalUnencryptedFXP(fromSite, *this, sourceFile, destFile, false);
}

bool TPxFTP::ValidateInternalIsTLSFXP(TPxFTP& fromSite, TPxFTP& toSite, bool targetIsPassive) {
  // Raises for pairs that cannot work: different IP versions, different transfer modes, or TLS on
  // one side only. After EPSV ALL the passive side may not be used either, since that promise
  // binds it to this client's own connections. Returns true if both sides use TLS and false if
  // neither does.
  TPxFTP& passiveSide = targetIsPassive ? toSite : fromSite;
  if (targetIsPassive ? toSite.FUsingNATFastTrack : fromSite.FUsingNATFastTrack)
    throw EPxFTPSToSNATFastTrack(LoadResString(RSFTPSToSNATFastTrack));
  if (fromSite.IPVersion() != toSite.IPVersion())
    throw EPxFTPSToSIPProtoMustBeSame(LoadResString(RSFTPSToSIPProtoMustBeSame));
  if (fromSite.FCurrentTransferMode != toSite.FCurrentTransferMode)
    throw EPxFTPSToSTransModesMustBeSame(LoadResString(RSFTPSToSTransModesMustBeSame));
  if (fromSite.FUsingSFTP != toSite.FUsingSFTP)
    throw EPxFTPSToSNoDataProtection(LoadResString(RSFTPSToSNoDataProtection));
  if (!fromSite.FUsingSFTP) return false;
  // In a copy between two servers both would act as the TLS server and wait for the other's hello.
  // One of them has to take the client's part, by SSCN on either side or, for IPv4, by CPSV on the
  // passive side.
  if (!fromSite.IsExtSupported("SSCN") && !toSite.IsExtSupported("SSCN") &&
      toSite.IPVersion() == TPxIPVersion::Id_IPv4 && !passiveSide.IsExtSupported("CPSV"))
    throw EPxFTPSToSBothMostSupportSSCN(LoadResString(RSFTPSToSBothMostSupportSSCN));
  return true;
}

void TPxFTP::InternalUnencryptedFXP(TPxFTP& fromSite, TPxFTP& toSite, std::string_view sourceFile,
                                    std::string_view destFile, bool targetIsPassive) {
  FXPSetTransferPorts(fromSite, toSite, targetIsPassive);
  FXPSendFile(fromSite, toSite, sourceFile, destFile);
}

void TPxFTP::FXPSetTransferPorts(TPxFTP& fromSite, TPxFTP& toSite, bool targetIsPassive) {
  TPxFTP& passiveSide = targetIsPassive ? toSite : fromSite;
  TPxFTP& activeSide = targetIsPassive ? fromSite : toSite;
  std::string ip;
  std::uint16_t port = 0;
  // The passive side names an address and port, and the active side is told to connect there. Each
  // uses the extended commands by its own flag, so the two servers need not support the same ones.
  // The IP version sent with EPRT is the passive side's, as the address is.
  if (passiveSide.FUsingExtDataPort)
    passiveSide.SendEPassive(ip, port);
  else
    passiveSide.SendPassive(ip, port);
  if (activeSide.FUsingExtDataPort)
    activeSide.SendEPort(ip, port, passiveSide.IPVersion());
  else
    activeSide.SendPort(ip, port);
}

void TPxFTP::InternalEncryptedTLSFXP(TPxFTP& fromSite, TPxFTP& toSite,
                                     std::string_view sourceFile, std::string_view destFile,
                                     bool targetIsPassive) {
  // The side with SSCN switched on is the TLS client and has to be the one that connects. So in
  // the first two branches SSCN decides which side listens, and the caller's choice counts only
  // further down.
  if (fromSite.SetSSCNToOn()) {
    // The source acts as TLS client: it is the side that connects.
    toSite.ClearSSCN();
    FXPSetTransferPorts(fromSite, toSite, true);
  } else if (toSite.SetSSCNToOn()) {
    fromSite.ClearSSCN();
    FXPSetTransferPorts(fromSite, toSite, false);
  } else if (toSite.IPVersion() == TPxIPVersion::Id_IPv4) {
    TPxFTP& passiveSide = targetIsPassive ? toSite : fromSite;
    TPxFTP& activeSide = targetIsPassive ? fromSite : toSite;
    std::string ip;
    std::uint16_t port = 0;
    // CPSV is a PASV after which the listening server takes the TLS client's part. Its reply holds
    // an IPv4 address only, so the other side gets it by PORT.
    passiveSide.SendCPassive(ip, port);
    activeSide.SendPort(ip, port);
  } else {
    FXPSetTransferPorts(fromSite, toSite, targetIsPassive);
  }
  FXPSendFile(fromSite, toSite, sourceFile, destFile);
}

void TPxFTP::FXPSendFile(TPxFTP& fromSite, TPxFTP& toSite, std::string_view sourceFile,
                         std::string_view destFile) {
  // Without a name of its own, the copy takes the source's name.
  const std::string target(destFile.empty() ? sourceFile : destFile);
  // The target's STOR is answered only once the data connection stands on many servers (they
  // accept it before the preliminary reply), and that connection comes with the source's RETR:
  // the STOR goes out first, its reply is read after the RETR's.
  toSite.WriteControlLine("STOR " + target);
  try {
    fromSite.SendCmd("RETR " + std::string(sourceFile), {110, 125, 150});
  } catch (...) {
    try {
      // The target has been given STOR and is waiting for data that will not come. ABOR frees it,
      // and the source's refusal is then raised again.
      toSite.Abort();
    } catch (...) {
      PxIgnoreException("TPxFTP.FXPSendFile");
    }
    throw;
  }
  toSite.GetResponse({110, 125, 150});
  // Both closing replies are read before either is judged. If the target's were checked first and
  // raised, the source's would stay unread and spoil the next command on that session.
  const int targetCode = toSite.GetResponse(std::vector<int>{});
  const int sourceCode = fromSite.GetResponse(std::vector<int>{});
  toSite.CheckResponse(targetCode, {225, 226, 250});
  fromSite.CheckResponse(sourceCode, {225, 226, 250});
}

}  // namespace Praxo
