/*
 * Turns method calls into POP3 commands and keeps the replies matched to them. Connect saves the
 * greeting and its timestamp, fills FCapabilities through CAPA and then may log in; LoginImpl
 * relies on both, for STLS, SASL and APOP. Short answers are picked apart with Word from the last
 * reply's text, while dot-terminated listings and messages are read through ReadBlock. When a
 * reply or block cannot be read to its end, the connection is dropped and the error goes on to the
 * caller, because leftover lines would be taken for the answer to the next command.
 */
#include "Protocols/mail/PxPOP3.h"

#include <climits>

#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/mail/PxResourceStringsMail.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/tls/PxSSL.h"
#include "core/PxExceptionCore.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

using PxReplyPOP3::ST_OK;

namespace {

/// The first and second blank-separated words of a text.
std::string_view Word(std::string_view text, int index) {
  // The result is a view into text, so it is valid only as long as the caller's string. For "2
  // 320" and index 1, the first pass finds "2" and moves start to the blank, the second skips it
  // and returns "320". For "2" alone the first word already reaches the end, so index 1 gives an
  // empty view.
  std::size_t start = 0;
  for (int i = 0;; ++i) {
    while (start < text.size() && text[start] == ' ') ++start;
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (i == index) return text.substr(start, end - start);
    if (end >= text.size()) return {};
    start = end;
  }
}

const TStrings& ReplyText(TPxTCPConnection& connection) {
  return connection.LastCmdResult().Text();
}

// A reply without text gives an empty string, which callers test before they parse numbers.
std::string FirstLine(TPxTCPConnection& connection) {
  const TStrings& text = ReplyText(connection);
  return text.Count() > 0 ? text[0] : std::string();
}

}  // namespace

TPxPOP3::TPxPOP3() {
  FRegularProtPort = 110;
  FImplicitTLSProtPort = 995;
  // STLS begins on an ordinary plaintext session, so explicit TLS shares the regular port.
  FExplicitTLSProtPort = 110;
  SetPort(110);
}

TPxPOP3::~TPxPOP3() = default;

TPxReplyClass TPxPOP3::GetReplyClass() const {
  return PxReplyClass<TPxReplyPOP3>();
}

void TPxPOP3::CheckCommandText(std::string_view value, std::string_view what) {
  // The length 3 is given explicitly because a view built from the bare literal would stop at the
  // NUL and leave it out of the search.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw EPxPOP3ArgumentError(PraxoFormat(
        LoadResString(PxResourceStringsMail::RSPOP3LineBreakInCommand), {std::string(what)}));
}

void TPxPOP3::DropConnection() noexcept {
  try {
    Disconnect(false);
  } catch (...) {
    // Closing without sign-off does not fail in a way the caller could act on; the error that
    // made the connection go is the one raised.
    PxIgnoreException("TPxPOP3.DropConnection");
  }
}

// Looks only at the list CAPA stored, so the answer is false until CAPA has succeeded. STLS must
// be the whole line, apart from case and surrounding blanks.
bool TPxPOP3::GetSupportsTLS() {
  for (int i = 0; i < FCapabilities.Count(); ++i)
    if (SameText(TrimView(FCapabilities[i]), "STLS")) return true;
  return false;
}

void TPxPOP3::Connect() {
  // State of an earlier session is cleared first, so a reconnect cannot use an old timestamp or
  // old capabilities.
  FHasCAPA = false;
  FAPOPToken.clear();
  FCapabilities.Clear();
  // Refused before a connection is opened, so nothing of them reaches the server.
  if (FAutoLogin) {
    CheckCommandText(Username(), "Username");
    CheckCommandText(Password(), "Password");
  }
  TPxMessageClient::Connect();
  try {
    GetResponse(ST_OK);
    // Saved now because the CAPA and login replies replace LastCmdResult.
    Greeting().Assign(LastCmdResult());
    const std::string first = FirstLine(*this);
    const std::size_t open = first.find('<');
    if (open != std::string::npos) {
      const std::size_t close = first.find('>', open);
      // Both brackets belong to the token, as APOP hashes them too. In "ready <12.34>" open is 6
      // and close is 12, so 7 characters are taken. An opening bracket without a closing one
      // leaves the token empty.
      if (close != std::string::npos) FAPOPToken = first.substr(open, close - open + 1);
    }
    // Must come before Login, which looks up STLS and the SASL mechanisms in the list. The result
    // is ignored, so a server that refuses CAPA can still be used.
    CAPA();
    if (FAutoLogin) Login();
  } catch (...) {
    DropConnection();
    throw;
  }
}

bool TPxPOP3::CAPA() {
  FCapabilities.Clear();
  FHasCAPA = false;
  const bool ok = SendCmd("CAPA", "") == ST_OK;
  if (ok) {
    try {
      TPxIOHandler& io = *IOHandler();
      for (;;) {
        std::string line = io.ReadLn(LF, PxTimeoutDefault, -1, PraxoTextEncoding_8Bit());
        // A timeout is reported through this flag, so it has to be tested before the line is used
        // as a capability.
        if (io.ReadLnTimedOut())
          throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
        if (line == ".") break;
        // Tested after the terminator and before adding: with a limit of 2, two lines followed by
        // "." are accepted and a third line raises.
        if (FCapabilities.Count() >= FMaxCapabilityLines)
          throw EPxPOP3CapabilitiesTooLong(
              PraxoFormat(LoadResString(PxResourceStringsMail::RSPOP3CapabilitiesTooLong),
                          {FMaxCapabilityLines}));
        // Undoes dot-stuffing, so "..x" becomes ".x". This follows the terminator test, otherwise
        // a stuffed ".." would end the list.
        if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
        FCapabilities.Add(line);
      }
    } catch (...) {
      // A listing cut short or without end: nothing after it can be matched to a command.
      FCapabilities.Clear();
      DropConnection();
      throw;
    }
  }
  // An accepted but empty listing leaves this false although the method returns true.
  FHasCAPA = FCapabilities.Count() > 0;
  return ok;
}

void TPxPOP3::LoginImpl() {
  // Repeated here because Login can be called without Connect's check, or after the properties
  // were changed. The SASL branch does not put these two values into a command itself.
  if (FAuthType != TPxPOP3AuthenticationType::patSASL) {
    CheckCommandText(Username(), "Username");
    CheckCommandText(Password(), "Password");
  }
  // Raised before STLS or credentials are sent.
  if (FAuthType == TPxPOP3AuthenticationType::patAPOP && FAPOPToken.empty())
    throw EPxDoesNotSupportAPOP(LoadResString(PxResourceStringsMail::RSPOP3ServerDoNotSupportAPOP));
  if (FUseTLS == TPxUseTLS::utUseRequireTLS || FUseTLS == TPxUseTLS::utUseExplicitTLS) {
    auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler());
    // PassThrough means the handler is not encrypting yet. A session already under TLS skips this
    // block and does not send STLS again.
    if (tls == nullptr || tls->PassThrough()) {
      if (!SupportsTLS()) {
        ProcessTLSNotAvail();
      } else if (SendCmd("STLS", "") == ST_OK) {
        TLSHandshake();
        // RFC 2595: what the server offered in the clear may have been altered on the way, so
        // the capabilities are asked for again over TLS.
        CAPA();
      } else {
        ProcessTLSNegCmdFailed();
      }
    }
  }
  switch (FAuthType) {
    case TPxPOP3AuthenticationType::patUserPass:
      SendCmd("USER " + Username(), ST_OK);
      SendCmd("PASS " + Password(), ST_OK);
      break;
    case TPxPOP3AuthenticationType::patAPOP: {
      // Asked before hashing, since APOP is defined on MD5 and FIPS rules may forbid it.
      PxFIPS::CheckMD5Permitted();
      TPxHashMessageDigest5 md5;
      // The digest covers the timestamp, brackets included, followed directly by the password, in
      // lowercase hex. The password itself is not sent.
      const std::string digest = LowerCase(md5.HashStringAsHex(FAPOPToken + Password()));
      SendCmd("APOP " + Username() + " " + digest, ST_OK);
      break;
    }
    case TPxPOP3AuthenticationType::patSASL:
      // ST_OK marks success and "+" a request for the next step; the mechanisms offered come from
      // the "SASL" capability.
      FSASLMechanisms.LoginSASL("AUTH", Host(), "pop", {std::string(ST_OK)}, {"+"}, *this,
                                &Capabilities(), "SASL", true);
      break;
  }
}

bool TPxPOP3::RetrieveStats(int& count, std::int64_t& size) {
  count = 0;
  size = 0;
  if (SendCmd("STAT", "") != ST_OK) return false;
  // The text starts after the status, so word 0 is the count and word 1 the size. An empty text
  // leaves both at 0 and still returns true.
  const std::string line = FirstLine(*this);
  if (!line.empty()) {
    count = PraxoStrToInt(Word(line, 0));
    size = PraxoStrToInt64(Word(line, 1));
  }
  return true;
}

int TPxPOP3::CheckMessages() {
  int count = 0;
  std::int64_t size = 0;
  if (!RetrieveStats(count, size)) RaiseExceptionForLastCmdResult();
  return count;
}

// Because a failed read also ends up here, -1 can mean that the connection has been dropped.
std::int64_t TPxPOP3::RetrieveMailBoxSize() {
  try {
    int count = 0;
    std::int64_t size = 0;
    if (!RetrieveStats(count, size)) RaiseExceptionForLastCmdResult();
    return size;
  } catch (const std::exception&) {
    // The size is asked for as a number: any failure answers -1.
    return -1;
  }
}

std::int64_t TPxPOP3::RetrieveMsgSize(int messageNumber) {
  SendCmd("LIST " + std::to_string(messageNumber), ST_OK);
  const std::string line = FirstLine(*this);
  if (line.empty()) return -1;
  return PraxoStrToInt64(Word(line, 1), -1);
}

namespace {
/// Runs a dot-terminated read; a failure inside it leaves the connection out of step, so the
/// connection is dropped before the error goes on.
template <class F>
void ReadBlock(TPxTCPConnection& connection, F read) {
  try {
    read(*connection.IOHandler());
  } catch (...) {
    // The inner try keeps a failing Disconnect from replacing the read error; the final throw
    // raises the original one.
    try {
      connection.Disconnect(false);
    } catch (...) {
      PxIgnoreException("TPxPOP3.ReadBlock");
    }
    throw;
  }
}
}  // namespace

bool TPxPOP3::Listing(std::string_view command, TStrings& dest, int messageNumber) {
  // Only a negative number asks for the whole listing; 0 is sent to the server as a message
  // number. The two forms differ in reading: a block follows the status line here, while a single
  // message is answered on the status line itself.
  if (messageNumber < 0) {
    if (SendCmd(command, "") != ST_OK) return false;
    ReadBlock(*this, [&](TPxIOHandler& io) { io.Capture(dest, ".", true, PraxoTextEncoding_8Bit()); });
    return true;
  }
  if (SendCmd(std::string(command) + " " + std::to_string(messageNumber), "") != ST_OK)
    return false;
  dest.Assign(ReplyText(*this));
  return true;
}

bool TPxPOP3::List(TStrings& dest, int messageNumber) {
  return Listing("LIST", dest, messageNumber);
}

bool TPxPOP3::UIDL(TStrings& dest, int messageNumber) {
  return Listing("UIDL", dest, messageNumber);
}

// For "2 320" this gives 2 and 320; for "2" the size is -1.
void TPxPOP3::ParseLIST(std::string_view line, int& messageNumber, std::int64_t& size) {
  messageNumber = PraxoStrToInt(Word(line, 0), -1);
  size = PraxoStrToInt64(Word(line, 1), -1);
}

void TPxPOP3::ParseUIDL(std::string_view line, int& messageNumber, std::string& uid) {
  messageNumber = PraxoStrToInt(Word(line, 0), -1);
  uid = std::string(Word(line, 1));
}

bool TPxPOP3::Top(int messageNumber, TStrings& dest, int lineCount) {
  std::string command = "TOP " + std::to_string(messageNumber);
  if (lineCount != 0) command += " " + std::to_string(lineCount);
  if (SendCmd(command, "") != ST_OK) return false;
  ReadBlock(*this, [&](TPxIOHandler& io) { io.Capture(dest, ".", true, PraxoTextEncoding_8Bit()); });
  return true;
}

bool TPxPOP3::RetrieveHeader(int messageNumber, TPxMessage& message) {
  // Cleared before the command, so a refusal leaves an empty message, whereas Retrieve clears only
  // after "+OK" and keeps the old content.
  message.Clear();
  SendCmd("TOP " + std::to_string(messageNumber) + " 0", ST_OK);
  ReadBlock(*this, [&](TPxIOHandler&) { ReceiveHeader(message, "."); });
  return true;
}

bool TPxPOP3::Retrieve(int messageNumber, TPxMessage& message) {
  if (SendCmd("RETR " + std::to_string(messageNumber), "") != ST_OK) return false;
  message.Clear();
  ReadBlock(*this, [&](TPxIOHandler&) {
    // The body is read only when ReceiveHeader returns an empty string.
    if (ReceiveHeader(message).empty()) ReceiveBody(message, ".");
  });
  return true;
}

bool TPxPOP3::RetrieveRaw(int messageNumber, TStrings& dest) {
  if (SendCmd("RETR " + std::to_string(messageNumber), "") != ST_OK) return false;
  ReadBlock(*this, [&](TPxIOHandler& io) { io.Capture(dest, ".", true, PraxoTextEncoding_8Bit()); });
  return true;
}

bool TPxPOP3::RetrieveRaw(int messageNumber, TStream& dest) {
  if (SendCmd("RETR " + std::to_string(messageNumber), "") != ST_OK) return false;
  ReadBlock(*this, [&](TPxIOHandler& io) { io.Capture(dest, ".", true, PraxoTextEncoding_8Bit()); });
  return true;
}

// The server only marks the message; it is removed when the session ends with QUIT. Reset takes
// the marks back, and a dropped connection leaves the messages in place.
bool TPxPOP3::Delete(int messageNumber) {
  return SendCmd("DELE " + std::to_string(messageNumber), "") == ST_OK;
}

bool TPxPOP3::Reset() {
  return SendCmd("RSET", "") == ST_OK;
}

void TPxPOP3::KeepAlive() {
  SendCmd("NOOP", ST_OK);
}

void TPxPOP3::DisconnectNotifyPeer() {
  TPxMessageClient::DisconnectNotifyPeer();
  SendCmd("QUIT", ST_OK);
}

// Guards the reading of replies for the commands here; the blocks that follow a reply are guarded
// by ReadBlock and by CAPA's own handler.
int TPxPOP3::GetInternalResponseImpl(IPxTextEncoding encoding) {
  try {
    return TPxMessageClient::GetInternalResponseImpl(std::move(encoding));
  } catch (...) {
    // What follows could not be matched to a command.
    DropConnection();
    throw;
  }
}

void TPxPOP3::Notification(TPxBaseComponent* component, TOperation operation) {
  // Entries for a component being removed are taken out, so a later SASL login does not use it.
  if (operation == TOperation::opRemove) FSASLMechanisms.RemoveByComp(component);
  TPxMessageClient::Notification(component, operation);
}

}  // namespace Praxo
