/*
 * Runs the server side of an SMTP session. A table maps each command word to a handler, which
 * checks the state kept in the connection's context, fills or writes a reply and moves the state
 * on: greeting, MAIL, RCPT, then DATA or BDAT. For a message, MsgBegan opens the stream and writes
 * the trace header, ReadInput feeds the bytes through a TCapture, MsgReceived turns the
 * application's verdict into a reply, and EndMessage resets the context for the next transaction.
 * Replies to pipelined commands collect in the write buffer, so a handler that needs the client to
 * react must switch pipelining off first. Logins, senders, recipients and messages are decided by
 * the application's events.
 */
#include "Protocols/mail/PxSMTPServer.h"

#include <cstring>
#include <exception>

#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/mail/PxResourceStringsMail.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/tls/PxSSL.h"
#include "core/PxCommandHandlers.h"
#include "core/PxIOHandler.h"
#include "core/PxSocketHandle.h"
#include "core/PxTCPConnection.h"
#include "system/PxGlobal.h"
#include "system/PxStack.h"

namespace Praxo {

namespace R = PxResourceStringsMail;
using PxGlobalProtocols::DomainName;
using PxGlobalProtocols::UpCaseFirstWord;

namespace {

// Replies of a pipelined group collect up to this many bytes before they go out, so that a
// client that pipelines without end cannot grow the server's memory.
constexpr int PipeLineBufferBytes = 64 * 1024;
// RFC 5321 4.5.3.2: the server's time-out between commands and inside the data phase.
constexpr int DefaultIdleTimeoutMs = 5 * 60 * 1000;

// The search for the second "%s" starts behind the text just inserted, so a "%s" inside a is not
// filled with b: "%s, %s" with a = "x%s" and b = "y" gives "x%s, y".
std::string Fmt(const TPxResourceString& text, std::string_view a = {}, std::string_view b = {}) {
  std::string out = LoadResString(text);
  std::size_t at = out.find("%s");
  if (at != std::string::npos) {
    out.replace(at, 2, a);
    at = out.find("%s", at + a.size());
    if (at != std::string::npos) out.replace(at, 2, b);
  }
  at = out.find("%d");
  if (at != std::string::npos) out.replace(at, 2, a);
  return out;
}

// The cast holds because the server's constructor registers TPxSMTPServerContext as the context
// class.
TPxSMTPServerContext* SMTPContext(TPxCommand& command) {
  return static_cast<TPxSMTPServerContext*>(command.Context());
}

TPxIOHandler* IO(TPxContext* context) {
  return context->Connection()->IOHandler();
}

// A reply built by the session's rule: the enhanced code only for an EHLO client.
void Answer(TPxCommand& command, int code, std::string_view enhanced, std::string_view text) {
  TPxSMTPServer::SetEnhReply(command.Reply(), code, enhanced, text, SMTPContext(command)->EHLO());
}
// For replies that must leave while the handler is still running, such as the AUTH prompts or the
// verdict on a message before the context is reset.
void AnswerNow(TPxCommand& command, int code, std::string_view enhanced, std::string_view text) {
  Answer(command, code, enhanced, text);
  command.SendReply();
}

// Of these helpers, those built on Answer only fill the command's reply, while those built on
// AnswerNow also send it; a caller returns right after either kind.
void BadSequenceError(TPxCommand& c) {
  Answer(c, 503, "5.5.0", LoadResString(R::RSSMTPSvrBadSequence));
}
void MustUseTLS(TPxCommand& c) {
  Answer(c, 530, "5.7.0", LoadResString(R::RSSMTPSvrMustUseTLS));
}
void AuthFailed(TPxCommand& c) {
  AnswerNow(c, 535, "5.7.0", LoadResString(R::RSSMTPSvrAuthFailed));
}
void NoHello(TPxCommand& c) {
  Answer(c, 501, "5.5.0", LoadResString(R::RSSMTPSvrNoHello));
}
void InvalidSyntax(TPxCommand& c) {
  Answer(c, 501, "5.5.4", LoadResString(R::RSSMTPSvrInvalidSyntax));
}
void MailSubmitLimitExceeded(TPxCommand& c) {
  AnswerNow(c, 552, "5.2.3", LoadResString(R::RSSMTPSvrMsgLimitExceeded));
}
void MailSubmitSystemFull(TPxCommand& c) {
  AnswerNow(c, 452, "4.3.1", LoadResString(R::RSSMTPSvrSystemFull));
}

// The greeting check shared by the transaction commands.
bool Greeted(TPxSMTPServerContext* context) {
  return context->HELO() || context->EHLO();
}

// Splits a MAIL or RCPT parameter text into name=value pieces.
void SplitParams(std::string_view text, TStrings& params) {
  params.Clear();
  SplitDelimitedString(text, params, ' ', true);
}

// The raw bytes of a base64 text (the user name and password are UTF-8 as sent).
std::string DecodeBase64(const std::string& text) {
  // An empty text is a valid value here: AUTH LOGIN with "=" gives an empty user name.
  if (text.empty()) return {};
  TPxBytes bytes = TPxDecoderMIME::DecodeBytes(text);
  return std::string(bytes.begin(), bytes.end());
}

// One line of the LOGIN exchange; "*" (the client cancels) and a time-out fail it.
std::string ReadAuthLine(TPxIOHandler* io) {
  std::string line = PraxoTrim(io->ReadLn());
  // The time-out is tested separately because ReadLn can return normally after one. CommandAUTH
  // catches the exception and answers 535, unless PxEndsConnection says that the error ends the
  // connection.
  if (io->ReadLnTimedOut() || line == "*") throw EPxSMTPServerError("authentication cancelled");
  return line;
}

// Runs its action when the scope ends, however it ends.
template <class F>
struct TAtExit {
  F Fn;
  ~TAtExit() { Fn(); }
};
// Lets the type be deduced from a lambda, as in TAtExit done{[...] { ... }}.
template <class F>
TAtExit(F) -> TAtExit<F>;

// Collects a message into its stream up to a limit; past it nothing more is stored and the
// message is marked over.
struct TCapture {
  TStream* Stream;
  std::int64_t Limit;  // -1: none
  // A reference, so that the mark can outlive the capture: BDAT binds it to the context, where it
  // carries over from one chunk to the next.
  bool& Overflow;
  // Starts at the stream's present size, so the trace header and earlier BDAT chunks count toward
  // the limit.
  std::int64_t Size;
  void Add(const std::uint8_t* data, std::size_t size) {
    if (Overflow || size == 0) return;
    // A piece that does not fit is dropped whole: with a limit of 100 and 90 bytes stored, a piece
    // of 20 adds nothing. The mark then also stops later pieces that would fit, so the stream
    // never has a gap in the middle.
    if (Limit >= 0 && Size + static_cast<std::int64_t>(size) > Limit) {
      Overflow = true;
      return;
    }
    Stream->WriteBuffer(data, static_cast<std::int64_t>(size));
    Size += static_cast<std::int64_t>(size);
  }
};

// Feeds the connection's input to the consumer until it says it is done. The consumer takes
// bytes from the buffer's front and returns how many it took; the rest stays for the commands
// that follow. A connection that stays silent for the read time-out, or closes, raises.
void ReadInput(TPxIOHandler* io, const std::function<std::size_t(const std::uint8_t*, std::size_t)>& take,
               const std::function<bool()>& done) {
  TPxBytes one;
  // The end is tested before any read, so a chunk of zero bytes finishes at once instead of
  // waiting for input the client will not send.
  while (!done()) {
    TPxBuffer& buffer = io->InputBuffer();
    if (buffer.IsEmpty()) {
      // Asking for one byte makes the handler wait for input; what arrives with it lies in the
      // input buffer for the next turn. The count returned by take is not used, so a consumer that
      // is not done must accept a single byte. Both consumers here do.
      io->ReadBytes(one, 1, false);
      take(one.data(), one.size());
      continue;
    }
    // Removing only what was taken leaves the commands sent behind a message in place for
    // ReadCommandLine.
    buffer.Remove(take(buffer.Data(), buffer.Size()));
  }
}

}  // namespace

// ---- the data reader

std::size_t TPxSMTPDataReader::Feed(const std::uint8_t* data, std::size_t size,
                                    const std::function<void(const std::uint8_t*, std::size_t)>& output) {
  // A state machine over the CR LF line structure. FState lasts between calls, so an end mark
  // split over two buffers is still found. The input "Hi\r\n..x\r\n.\r\n" puts out "Hi\r\n.x\r\n"
  // and stops in Done. The return value is the count of bytes used, and bytes behind the final LF
  // are not touched.
  static const std::uint8_t kCR = '\r';
  std::size_t i = 0;
  while (i < size && FState != State::Done) {
    switch (FState) {
      case State::Middle: {
        // The run up to the next CR is plain data.
        const void* hit = std::memchr(data + i, '\r', size - i);
        std::size_t end = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data)
                              : size;
        if (end > i) output(data + i, end - i);
        if (hit) {
          output(data + end, 1);
          FState = State::CR;
          i = end + 1;
        } else {
          i = size;
        }
        break;
      }
      case State::LineStart:
        if (data[i] == '.') {
          FState = State::Dot;  // held until the line shows whether it ends the message
          ++i;
        } else {
          // The byte is not consumed; the next turn handles it as Middle. The Dot and DotCR states
          // hand on their byte in the same way.
          FState = State::Middle;
        }
        break;
      case State::CR:
        output(data + i, 1);
        // A second CR keeps the state, so in "\r\r\n" the last pair still ends the line. Only a LF
        // after a CR leads to LineStart: a dot after a bare LF is ordinary data and cannot begin
        // the end mark.
        FState = data[i] == '\n' ? State::LineStart : data[i] == '\r' ? State::CR : State::Middle;
        ++i;
        break;
      case State::Dot:
        if (data[i] == '\r') {
          FState = State::DotCR;
          ++i;
        } else {
          // A dot-stuffed line: its leading dot goes, the rest is data.
          FState = State::Middle;
        }
        break;
      case State::DotCR:
        if (data[i] == '\n') {
          FState = State::Done;
          ++i;
        } else {
          // ".\r" and more: the dot was stuffing, the CR is data.
          output(&kCR, 1);
          // The current byte is looked at again as the one after a CR, so ".\r\r\n" puts out
          // "\r\r\n" and the next line starts correctly.
          FState = State::CR;
        }
        break;
      case State::Done:
        break;
    }
  }
  return i;
}

TPxSMTPPath PxSMTPSplitPath(std::string_view text) {
  // Blanks before the path are skipped, so "FROM: <path>" works like "FROM:<path>". The path ends
  // at the next blank or tab: "<path> SIZE=10" gives the path "<path>" and the parameters
  // "SIZE=10". Without parameters Params stays empty.
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  std::size_t end = start;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
  TPxSMTPPath result;
  result.Path = std::string(text.substr(start, end - start));
  if (end < text.size()) result.Params = PraxoTrim(text.substr(end));
  return result;
}

TPxSMTPBDatParams PxSMTPParseBDat(const TStrings& params) {
  TPxSMTPBDatParams result;
  if (params.Count() == 0) return result;
  const std::string& size = params[0];
  // Digits only, and no more of them than a 64-bit count holds.
  if (!size.empty() && size.size() <= 18 && IsNumeric(size)) {
    // Eighteen digits are at most 999999999999999999, which is below the 64-bit limit, so the
    // conversion cannot overflow.
    result.Size = PraxoStrToInt64(size, -1);
    result.SizeValid = result.Size >= 0;
  }
  // "1000 LAST" sets Last, while "1000 OTHER" and "1000 LAST more" set BadSecond. The size stays
  // valid in both bad cases, so that CommandBDAT can still discard the chunk.
  if (params.Count() >= 2) {
    if (TextIsSame(params[1], "LAST") && params.Count() == 2)
      result.Last = true;
    else
      result.BadSecond = true;
  }
  return result;
}

std::string PxSMTPTraceText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char u = static_cast<unsigned char>(ch);
    // Dropping the control characters keeps a client's text from starting a header line of its
    // own: "a\r\nb" becomes "ab". The unsigned value lets bytes from 0x80 up, such as UTF-8 text,
    // pass.
    if (u >= 0x20 && u != 0x7f) out += ch;
  }
  return out;
}

// ---- the context

TPxSMTPServerContext::TPxSMTPServerContext(TPxTCPConnection* connection, TPxYarn* yarn,
                                           TPxContextList* list)
    : TPxServerContext(connection, yarn, list) {}

TPxSMTPServerContext::~TPxSMTPServerContext() = default;

TPxSMTPServer* TPxSMTPServerContext::SMTPServer() const {
  return static_cast<TPxSMTPServer*>(Server());
}

void TPxSMTPServerContext::SetPipeLining(bool value) {
  TPxIOHandler* io = Connection()->IOHandler();
  // Opens the buffer only when none is active, so repeated calls add to the same batch. Switching
  // off closes the buffer, which sends the replies collected in it.
  if (value) {
    if (io != nullptr && !io->WriteBufferingActive()) io->WriteBufferOpen(PipeLineBufferBytes);
  } else if (io != nullptr && io->WriteBufferingActive()) {
    io->WriteBufferClose();
  }
  FPipeLining = value;
}

void TPxSMTPServerContext::CheckPipeLine() {
  TPxIOHandler* io = Connection()->IOHandler();
  // Pipelining is inferred from the input: bytes already waiting mean that the client sent more
  // without waiting for this reply, so the reply can be batched.
  SetPipeLining(io != nullptr && !io->InputBufferIsEmpty());
}

bool TPxSMTPServerContext::UsingTLS() const {
  auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(Connection()->IOHandler());
  // A TLS handler starts in pass-through, where data travels in the clear; TLS is in use once that
  // is off.
  return tls != nullptr && !tls->PassThrough();
}

bool TPxSMTPServerContext::CanUseExplicitTLS() const {
  if (dynamic_cast<TPxSSLIOHandlerSocketBase*>(Connection()->IOHandler()) == nullptr) return false;
  TPxUseTLS use = SMTPServer()->UseTLS();
  // Implicit TLS is not in the list, so STARTTLS is neither offered nor accepted on such a server.
  return use == TPxUseTLS::utUseRequireTLS || use == TPxUseTLS::utUseExplicitTLS;
}

bool TPxSMTPServerContext::TLSIsRequired() const {
  // Turns false as soon as TLS is up, so the same check lets the transaction commands through
  // after STARTTLS.
  return SMTPServer()->UseTLS() == TPxUseTLS::utUseRequireTLS && !UsingTLS();
}

void TPxSMTPServerContext::Reset(bool isTLSReset) {
  // There are two depths of reset. After STARTTLS, or before any greeting, the greeting and the
  // login are forgotten too and the client must greet again. Otherwise only the transaction goes
  // and the state returns to pxSMTPHelo, so a client stays logged in from one message to the next.
  if (isTLSReset || (!FHELO && !FEHLO)) {
    FSMTPState = TPxSMTPState::pxSMTPNone;
    FEHLO = false;
    FHELO = false;
    FLoggedIn = false;
    FHeloString.clear();
    FUsername.clear();
    FPassword.clear();
  } else {
    FSMTPState = TPxSMTPState::pxSMTPHelo;
  }
  FFrom.clear();
  FRCPTList.Clear();
  FMsgSize = 0;
  FBodyType = TPxSMTPBodyType::pxSMTP8BitMime;
  FFinalStage = false;
  // Frees the stream of an unfinished BDAT message. A raw pointer to it must not be used after a
  // reset.
  FBDATStream.reset();
  FBDATLimit = -1;
  FBDATOverflow = false;
  // This can open the write buffer again when input is waiting. A caller that needs its next reply
  // to leave at once must therefore call SetPipeLining(false) after the reset, not just before it.
  CheckPipeLine();
}

// ---- the server

TPxSMTPServer::TPxSMTPServer() {
  SetContextClass(PxContextClassOf<TPxSMTPServerContext>());
  HelpReply().Clear();  // no HELP command
  FRegularProtPort = 25;
  FImplicitTLSProtPort = 465;
  FExplicitTLSProtPort = 587;
  SetDefaultPort(25);
  FServerName = LoadResString(R::RSSMTPSvrServerName);
  SetIdleTimeout(DefaultIdleTimeoutMs);
}

TPxSMTPServer::~TPxSMTPServer() {
  // Connections must end here, while this class's members and overrides still exist; by the time a
  // base destructor runs they are gone.
  StopOnDestroy();
}

void TPxSMTPServer::SetEnhReply(TPxReply& reply, int code, std::string_view enhancedCode,
                                std::string_view text, bool useEnhanced) {
  if (auto* smtp = dynamic_cast<TPxReplySMTP*>(&reply)) {
    // An empty enhanced code is passed for a client that did not greet with EHLO. A reply of
    // another class gets just the code and the text.
    smtp->SetEnhReply(code, useEnhanced ? enhancedCode : std::string_view(), text);
  } else {
    reply.SetReply(code, std::string(text));
  }
}

TPxReplyClass TPxSMTPServer::GetReplyClass() {
  return PxReplyClass<TPxReplySMTP>();
}

TPxRepliesClass TPxSMTPServer::GetRepliesClass() {
  return [](TPxReplyClass) -> std::unique_ptr<TPxReplies> {
    return std::make_unique<TPxRepliesSMTP>();
  };
}

std::unique_ptr<TPxReply> TPxSMTPServer::CreateGreeting() {
  std::unique_ptr<TPxReply> reply = MakeReply();
  reply->SetReply(220, LoadResString(R::RSSMTPSvrWelcome));
  return reply;
}

std::unique_ptr<TPxReply> TPxSMTPServer::CreateReplyUnknownCommand() {
  std::unique_ptr<TPxReply> reply = MakeReply();
  SetEnhReply(*reply, 500, "5.5.2", LoadResString(R::RSSMTPSvrSyntaxError), true);
  return reply;
}

void TPxSMTPServer::DoReplyUnknownCommand(TPxContext* context, const std::string& line) {
  // A copy of the server's reply: the shared one is only read by connections.
  std::unique_ptr<TPxReply> reply = MakeReply();
  reply->Assign(ReplyUnknownCommand());
  std::string text = Fmt(R::RSSMTPSvrCmdNotRecognized, UpCaseFirstWord(line));
  auto* smtp = dynamic_cast<TPxReplySMTP*>(reply.get());
  // An EHLO client gets 5.0.0. For others the enhanced code copied from the server's reply is
  // saved around SetReply and put back, so only the code and text change.
  if (smtp != nullptr && static_cast<TPxSMTPServerContext*>(context)->EHLO()) {
    smtp->SetEnhReply(500, "5.0.0", text);
  } else if (smtp != nullptr) {
    TPxSMTPEnhancedCode kept = smtp->EnhancedCode();
    smtp->SetReply(500, text);
    smtp->SetEnhancedCode(kept);
  } else {
    reply->SetReply(500, text);
  }
  PxWriteReply(context, *reply);
}

void TPxSMTPServer::DoConnect(TPxContext* context) {
  // TLS has to be on before the base class takes over the connection, so that whatever it sends
  // the client already goes through TLS.
  if (UseTLS() == TPxUseTLS::utUseImplicitTLS) {
    if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(IO(context))) tls->SetPassThrough(false);
  }
  TPxExplicitTLSServer::DoConnect(context);
}

std::string TPxSMTPServer::ReadCommandLine(TPxContext* context) {
  // Batched replies never wait while the server waits for the client's next line.
  auto* smtp = static_cast<TPxSMTPServerContext*>(context);
  TPxIOHandler* io = IO(context);
  // A complete line in the buffer keeps the batch open. With nothing, or only part of a line such
  // as "RCPT TO:<x", the next read may wait for the client, so the batch goes out first.
  if (smtp->PipeLining() && io->InputBuffer().IndexOf(std::uint8_t('\n')) == TPxBuffer::npos)
    smtp->SetPipeLining(false);
  return TPxExplicitTLSServer::ReadCommandLine(context);
}

void TPxSMTPServer::DoReset(TPxSMTPServerContext* context, bool isTLSReset) {
  context->Reset(isTLSReset);
  // The event comes last, so its handler sees the context already cleared.
  if (OnReset) OnReset(context);
}

bool TPxSMTPServer::SPFAuthOk(TPxSMTPServerContext* context, TPxReply& reply,
                              const std::string& command, const std::string& domain,
                              const std::string& identity) {
  // Without a handler the result stays neutral and the client passes. When this returns false the
  // reply is already filled, so the caller just returns.
  TPxSPFReply action = TPxSPFReply::spfNeutral;
  if (OnSPFCheck) {
    std::string ip = context->Binding() != nullptr ? context->Binding()->PeerIP() : std::string();
    OnSPFCheck(context, ip, domain, identity, action);
  }
  switch (action) {
    case TPxSPFReply::spfFail:
      SetEnhReply(reply, 550, "5.7.1", Fmt(R::RSSMTPSvrSPFCheckFailed, command), context->EHLO());
      return false;
    // An error in the check gets the temporary 451, so the client may try again, while spfFail
    // gets the permanent 550. Any other result passes.
    case TPxSPFReply::spfTempError:
    case TPxSPFReply::spfPermError:
      SetEnhReply(reply, 451, "4.4.3", Fmt(R::RSSMTPSvrSPFCheckError, command), context->EHLO());
      return false;
    default:
      return true;
  }
}

namespace {
// The syntax-error reply: the received line, first word upper-cased; written at once.
void SyntaxError(TPxSMTPServer& server, TPxCommand& command) {
  std::unique_ptr<TPxReply> reply = server.MakeReply();
  std::string text = Fmt(R::RSSMTPSvrCmdNotRecognized, UpCaseFirstWord(command.RawLine()));
  TPxSMTPServer::SetEnhReply(*reply, 500, "5.0.0", text, SMTPContext(command)->EHLO());
  PxWriteReply(command.Context(), *reply);
  // The reply was written here, so the command's own must not follow it.
  command.SetPerformReply(false);
}
}  // namespace

void TPxSMTPServer::InitializeCommandHandlers() {
  TPxExplicitTLSServer::InitializeCommandHandlers();
  TPxCommandHandlers& table = CommandHandlers();
  const std::string internal = LoadResString(R::RSSMTPSvrInternalError);
  auto add = [&](const char* word, int normal, const std::string& normalText, int exception,
                 const std::string& exceptionText, void (TPxSMTPServer::*handler)(TPxCommand&))
      -> TPxCommandHandler& {
    // The lambda holds the method pointer by value, because add and its arguments are gone when
    // commands arrive.
    TPxCommandHandler& entry = table.Add(word, [this, handler](TPxCommand& c) { (this->*handler)(c); });
    // A code of 0 leaves the entry's reply as the table created it.
    if (normal != 0) entry.NormalReply().SetReply(normal, normalText);
    if (exception != 0) entry.ExceptionReply().SetReply(exception, exceptionText);
    return entry;
  };
  add("EHLO", 250, "", 451, internal, &TPxSMTPServer::CommandEHLO);
  add("HELO", 250, "", 451, internal, &TPxSMTPServer::CommandHELO);
  add("AUTH", 0, "", 451, internal, &TPxSMTPServer::CommandAUTH);
  // Switching pipelining off sends the replies batched so far.
  TPxCommandHandler& noop = table.Add("NOOP", [](TPxCommand& c) { SMTPContext(c)->SetPipeLining(false); });
  // The table is built before any client greets, so this reply carries its enhanced code for HELO
  // clients too.
  SetEnhReply(noop.NormalReply(), 250, "2.0.0", LoadResString(R::RSSMTPSvrOk), true);
  noop.ExceptionReply().SetReply(451, internal);
  add("QUIT", 0, "", 0, "", &TPxSMTPServer::CommandQUIT);
  // 550 is the code for a handler that raises, as CommandRCPT does when OnRcptTo is not set.
  add("RCPT", 250, "", 550, "", &TPxSMTPServer::CommandRCPT);
  add("MAIL", 250, "", 451, "", &TPxSMTPServer::CommandMAIL);
  add("DATA", 354, LoadResString(R::RSSMTPSvrStartMailInput), 451, internal,
      &TPxSMTPServer::CommandDATA);
  add("RSET", 250, LoadResString(R::RSSMTPSvrOk), 0, "", &TPxSMTPServer::CommandRSET);
  add("STARTTLS", 220, LoadResString(R::RSSMTPSvrReadyForTLS), 0, "",
      &TPxSMTPServer::CommandSTARTTLS);
  add("BDAT", 250, "", 451, internal, &TPxSMTPServer::CommandBDAT);
}

// ---- session commands

void TPxSMTPServer::CommandEHLO(TPxCommand& command) {
  TPxSMTPServerContext* context = SMTPContext(command);
  context->SetPipeLining(false);
  // The reset looks at the greeting flags, so it comes before SetEHLO. A first greeting therefore
  // clears everything, while a repeated EHLO keeps the login.
  DoReset(context, false);
  context->SetEHLO(true);
  context->SetHeloString(command.UnparsedParams());
  const std::string& helo = context->HeloString();
  if (!SPFAuthOk(context, command.Reply(), "EHLO", DomainName(helo), helo)) return;
  TStringList lines;
  lines.Add(Fmt(R::RSSMTPSvrHello, helo));
  // Offered only with a handler, because CommandAUTH fails each attempt without one.
  if (OnUserLogin) lines.Add("AUTH LOGIN");
  lines.Add("ENHANCEDSTATUSCODES");
  if (FAllowPipelining) lines.Add("PIPELINING");
  // A value of 0 tells the client that there is no fixed limit (RFC 1870), in line with the
  // FMaxMsgSize > 0 tests below.
  lines.Add("SIZE " + std::to_string(FMaxMsgSize));
  // Left out once TLS is up, where CommandSTARTTLS would answer 503.
  if (context->CanUseExplicitTLS() && !context->UsingTLS()) lines.Add("STARTTLS");
  lines.Add("CHUNKING");
  lines.Add("8BITMIME");
  lines.Add("BINARYMIME");
  command.Reply().SetReply(250, lines);
  context->SetSMTPState(TPxSMTPState::pxSMTPHelo);
}

void TPxSMTPServer::CommandHELO(TPxCommand& command) {
  TPxSMTPServerContext* context = SMTPContext(command);
  context->SetPipeLining(false);
  // Unlike EHLO, HELO cannot be repeated: once a greeting has completed the state is no longer
  // pxSMTPNone and the answer is 503. STARTTLS sets the state back.
  if (context->SMTPState() != TPxSMTPState::pxSMTPNone) {
    BadSequenceError(command);
    return;
  }
  DoReset(context, false);
  context->SetHeloString(command.UnparsedParams());
  context->SetHELO(true);
  const std::string& helo = context->HeloString();
  if (!SPFAuthOk(context, command.Reply(), "HELO", DomainName(helo), helo)) return;
  command.Reply().SetReply(250, Fmt(R::RSSMTPSvrHello, helo));
  context->SetSMTPState(TPxSMTPState::pxSMTPHelo);
}

void TPxSMTPServer::CommandAUTH(TPxCommand& command) {
  TPxSMTPServerContext* context = SMTPContext(command);
  context->SetPipeLining(false);
  if (!context->EHLO()) return BadSequenceError(command);
  // Checked before anything is read, so that no password is asked for over a clear connection.
  if (context->TLSIsRequired()) return MustUseTLS(command);
  if (!OnUserLogin) return AuthFailed(command);
  std::string params = PraxoTrim(command.UnparsedParams());
  if (params.empty()) return SyntaxError(*this, command);

  // Fetch takes the first word off params and leaves the rest: "LOGIN abc" gives the mechanism
  // LOGIN and the initial response "abc".
  std::string mechanism = Fetch(params, " ");
  std::string initial = PraxoTrim(params);
  std::string user;
  std::string password;
  bool ok = false;
  try {
    if (TextIsSame(mechanism, "LOGIN")) {
      TPxIOHandler* io = IO(context);
      std::string user64;
      if (!initial.empty()) {
        // "=" stands for an initial response that is present but empty (RFC 4954), so no user name
        // prompt follows.
        user64 = initial == "=" ? std::string() : initial;
      } else {
        AnswerNow(command, 334, "", TPxEncoderMIME::EncodeString("Username:"));
        user64 = ReadAuthLine(io);
      }
      AnswerNow(command, 334, "", TPxEncoderMIME::EncodeString("Password:"));
      std::string password64 = ReadAuthLine(io);
      // Decoding waits until both lines are in. Bad base64 in the user name thus still fails after
      // the password line was read, and that line is not taken for a command.
      user = DecodeBase64(user64);
      password = DecodeBase64(password64);
      ok = true;
    }
  } catch (const std::exception& error) {
    // A lost connection has to end the session; any other error becomes an ordinary failed login.
    // A mechanism other than LOGIN gets there too, as ok stays false.
    if (PxEndsConnection(error)) throw;
    ok = false;
  }
  if (!ok) return AuthFailed(command);
  bool authenticated = false;
  OnUserLogin(context, user, password, authenticated);
  // Stored even when false, so a failed second attempt also ends an earlier login.
  context->SetLoggedIn(authenticated);
  if (!authenticated) return AuthFailed(command);
  context->SetUsername(user);
  AnswerNow(command, 235, "2.7.0", " welcome " + PraxoTrim(user));
}

void TPxSMTPServer::CommandQUIT(TPxCommand& command) {
  TPxSMTPServerContext* context = SMTPContext(command);
  context->SetPipeLining(false);
  DoReset(context, false);
  // DoReset may have opened the write buffer again when the client sent more behind QUIT, and the
  // 221 has to leave before the disconnect.
  context->SetPipeLining(false);
  command.Reply().SetReply(221, LoadResString(R::RSSMTPSvrSigningOff));
  command.SendReply();
  command.SetDisconnect(true);
}

void TPxSMTPServer::CommandRSET(TPxCommand& command) {
  // Pipelining is not switched off first, so RSET can stand inside a pipelined group; the reset
  // decides whether its reply is batched.
  DoReset(SMTPContext(command), false);
}

void TPxSMTPServer::CommandSTARTTLS(TPxCommand& command) {
  TPxSMTPServerContext* context = SMTPContext(command);
  context->SetPipeLining(false);
  if (!context->EHLO()) return BadSequenceError(command);
  if (!context->CanUseExplicitTLS()) return SyntaxError(*this, command);
  if (context->UsingTLS()) return BadSequenceError(command);
  // The 220 must leave in the clear before the handshake, since the client starts TLS only after
  // reading it.
  AnswerNow(command, 220, "2.0.0", LoadResString(R::RSSMTPSvrReadyForTLS));
  context->SetPipeLining(false);
  // The reference cast cannot fail here: CanUseExplicitTLS has already tested the handler's type.
  dynamic_cast<TPxSSLIOHandlerSocketBase&>(*IO(context)).SetPassThrough(false);
  // A full reset: the greeting and login from the clear part of the session no longer count, and
  // the client has to send EHLO again.
  DoReset(context, true);
}

// ---- the transaction

void TPxSMTPServer::CommandMAIL(TPxCommand& command) {
  TPxSMTPServerContext* context = SMTPContext(command);
  // Runs at each return below, once the reply is filled, and decides by the waiting input whether
  // it is batched. CommandRCPT does the same.
  TAtExit check{[context] { context->CheckPipeLine(); }};
  if (!Greeted(context)) return NoHello(command);
  if (context->TLSIsRequired()) return MustUseTLS(command);
  // The envelope of an earlier MAIL goes before this one is judged, so a refused sender does not
  // keep the old recipients.
  context->SetFrom("");
  context->RCPTList().Clear();
  const std::string& unparsed = command.UnparsedParams();
  if (!TextStartsWith(unparsed, "FROM:")) return InvalidSyntax(command);
  TPxSMTPPath path = PxSMTPSplitPath(std::string_view(unparsed).substr(5));
  TPxEMailAddressItem address;
  address.SetText(path.Path);
  if (!SPFAuthOk(context, command.Reply(), "MAIL FROM", address.Domain(), address.Address()))
    return;
  TStringList params;
  SplitParams(path.Params, params);
  // -1 means that the client declared no size.
  std::int64_t size = -1;
  TPxSMTPBodyType body = TPxSMTPBodyType::pxSMTP8BitMime;
  for (int i = 0; i < params.Count(); ++i) {
    std::string value = params[i];
    // Fetch splits at "=": "SIZE=1000" gives the name SIZE and leaves "1000" in value. Names not
    // known here are passed over, and OnMailFrom gets the full list.
    std::string name = Fetch(value, "=");
    if (TextIsSame(name, "SIZE")) {
      size = PraxoStrToInt64(value);
      // Refusing by the declared size spares the client from sending the message. The real size is
      // still measured during DATA and BDAT, so a wrong declaration gains nothing.
      if (FMaxMsgSize > 0 && size > FMaxMsgSize) return MailSubmitLimitExceeded(command);
    } else if (TextIsSame(name, "BODY")) {
      if (TextIsSame(value, "7BIT")) body = TPxSMTPBodyType::pxSMTP7Bit;
      else if (TextIsSame(value, "8BITMIME")) body = TPxSMTPBodyType::pxSMTP8BitMime;
      else if (TextIsSame(value, "BINARYMIME")) body = TPxSMTPBodyType::pxSMTPBinaryMime;
      else return InvalidSyntax(command);
    }
  }
  // A sender is accepted unless the handler says otherwise, whereas a recipient is denied by
  // default.
  TPxMailFromReply action = TPxMailFromReply::mAccept;
  if (OnMailFrom) OnMailFrom(context, address.Address(), params, action);
  switch (action) {
    case TPxMailFromReply::mAccept:
      Answer(command, 250, "2.1.0", Fmt(R::RSSMTPSvrAddressOk, address.Address()));
      // The context changes only on acceptance; after the other verdicts the sender stays empty.
      context->SetFrom(address.Address());
      context->SetMsgSize(size);
      context->FBodyType = body;
      context->SetSMTPState(TPxSMTPState::pxSMTPMail);
      break;
    case TPxMailFromReply::mReject:
      Answer(command, 550, "5.7.1", Fmt(R::RSSMTPSvrSenderNotPermitted, address.Text()));
      break;
    case TPxMailFromReply::mSystemFull:
      MailSubmitSystemFull(command);
      break;
    case TPxMailFromReply::mLimitExceeded:
      MailSubmitLimitExceeded(command);
      break;
  }
}

void TPxSMTPServer::CommandRCPT(TPxCommand& command) {
  TPxSMTPServerContext* context = SMTPContext(command);
  TAtExit check{[context] { context->CheckPipeLine(); }};
  TPxSMTPState state = context->SMTPState();
  // Several RCPT commands may follow one MAIL, so both states are allowed.
  if (state != TPxSMTPState::pxSMTPMail && state != TPxSMTPState::pxSMTPRcpt)
    return BadSequenceError(command);
  if (!Greeted(context)) return NoHello(command);
  if (context->TLSIsRequired()) return MustUseTLS(command);
  const std::string& unparsed = command.UnparsedParams();
  if (!TextStartsWith(unparsed, "TO:"))
    return Answer(command, 501, "5.5.2", LoadResString(R::RSSMTPSvrRcptParamError));
  TPxSMTPPath path = PxSMTPSplitPath(std::string_view(unparsed).substr(3));
  TPxEMailAddressItem address;
  address.SetText(path.Path);
  if (!OnRcptTo) throw EPxSMTPServerNoRcptTo(LoadResString(R::RSSMTPSvrNoRcptTo));
  // A transaction holds a bounded number of recipients, however many the client sends.
  if (FMaxRecipients > 0 && context->RCPTList().Count() >= FMaxRecipients)
    return Answer(command, 552, "5.5.3", LoadResString(R::RSSMTPSvrTooManyRecipients));
  TStringList params;
  SplitParams(path.Params, params);
  // A handler that leaves the action alone denies the recipient, so the server does not relay by
  // default.
  TPxRCPToReply action = TPxRCPToReply::rRelayDenied;
  std::string forward;
  OnRcptTo(context, address.Address(), params, action, forward);
  const std::string& bare = address.Address();
  auto addRecipient = [&](const TPxEMailAddressItem& item) {
    TPxEMailAddressItem* added = context->RCPTList().Add();
    added->Assign(item);
    // The state moves on only with an accepted recipient, and DATA and BDAT ask for this state, so
    // no message can start without a recipient.
    context->SetSMTPState(TPxSMTPState::pxSMTPRcpt);
  };
  switch (action) {
    case TPxRCPToReply::rAddressOk:
      Answer(command, 250, "2.1.5", Fmt(R::RSSMTPSvrAddressOk, bare));
      addRecipient(address);
      break;
    case TPxRCPToReply::rRelayDenied:
      Answer(command, 550, "5.7.1", Fmt(R::RSSMTPSvrNoRelay, bare));
      break;
    case TPxRCPToReply::rWillForward:
      // With a forward address, that address goes on the list in place of the one the client gave;
      // without one the original is kept. The reply is 251 either way.
      if (forward.empty()) {
        Answer(command, 251, "2.1.5", Fmt(R::RSSMTPSvrNoForwardAddress, bare));
        addRecipient(address);
      } else {
        Answer(command, 251, "2.1.5", Fmt(R::RSSMTPSvrWillForward, bare, forward));
        TPxEMailAddressItem target;
        target.SetText(forward);
        addRecipient(target);
      }
      break;
    case TPxRCPToReply::rNoForward:
      if (forward.empty())
        Answer(command, 551, "5.7.1", Fmt(R::RSSMTPSvrNoForwardAddress, bare));
      else
        Answer(command, 551, "5.7.1", Fmt(R::RSSMTPSvrPleaseTry, bare, forward));
      break;
    case TPxRCPToReply::rTooManyAddresses:
      Answer(command, 552, "5.5.3", LoadResString(R::RSSMTPSvrTooManyRecipients));
      break;
    case TPxRCPToReply::rDisabledPerm:
      Answer(command, 550, "5.2.1", Fmt(R::RSSMTPSvrAccountDisabled, bare));
      break;
    case TPxRCPToReply::rDisabledTemp:
      // A temporary refusal: class 4 in the code as in the enhanced code (RFC 3463 2).
      Answer(command, 450, "4.2.1", Fmt(R::RSSMTPSvrAccountDisabled, bare));
      break;
    case TPxRCPToReply::rSystemFull:
      MailSubmitSystemFull(command);
      break;
    case TPxRCPToReply::rLimitExceeded:
      MailSubmitLimitExceeded(command);
      break;
    default:
      Answer(command, 500, "5.1.1", Fmt(R::RSSMTPSvrAddressError, bare));
      break;
  }
}

std::unique_ptr<TStream> TPxSMTPServer::MsgBegan(TPxSMTPServerContext* context,
                                                 std::int64_t& limit) {
  std::unique_ptr<TStream> stream;
  // The handler may supply its own stream, for example to store large messages outside memory.
  if (OnBeforeMsg) OnBeforeMsg(context, stream);
  limit = FMaxMsgSize > 0 ? FMaxMsgSize : -1;
  if (!stream) {
    stream = std::make_unique<TMemoryStream>();
    // The memory limit applies only to the default stream, and the smaller limit wins: with 10 MB
    // per message and 4 MB in memory the limit is 4 MB, but a handler's own stream may take 10 MB.
    // Zero switches a limit off.
    if (FMaxMemoryMsgSize > 0 && (limit < 0 || FMaxMemoryMsgSize < limit)) limit = FMaxMemoryMsgSize;
  }
  std::string received = LoadResString(R::RSSMTPSvrReceivedTemplate);
  // The handler may change the template; leaving it empty drops the Received line.
  if (OnReceived) OnReceived(context, received);
  std::string head;
  if (context->FinalStage())
    head += "Received-Path: <" + PxSMTPTraceText(context->From()) + ">\r\n";
  if (!received.empty()) {
    TPxSocketHandle* binding = context->Binding();
    auto lookup = [&](std::string& cache, const std::string& address) -> const std::string& {
      // The name is looked up only when the template uses it, then kept in the context for later
      // messages on the connection. "unknown" is kept as well, so a missing name is not looked up
      // twice.
      if (cache.empty()) {
        std::string name = address.empty() ? std::string() : GStack.HostByAddress(address);
        cache = name.empty() ? "unknown" : PxSMTPTraceText(name);
      }
      return cache;
    };
    const std::string peerIP = binding ? binding->PeerIP() : std::string();
    const std::string localIP = binding ? binding->IP() : std::string();
    // One pass over the template, so that a filled value (a client's HELO text) is never read
    // as a placeholder itself.
    static const char* const names[] = {"$svrhostname", "$svripaddress", "$hostname",
                                        "$ipaddress",   "$helo",         "$protocol",
                                        "$servername"};
    std::string line;
    for (std::size_t i = 0; i < received.size();) {
      int hit = -1;
      if (received[i] == '$') {
        // The index found here selects the case below, so the array, this count of 7 and the
        // switch must change together. No name is the start of another, so their order does not
        // affect the match.
        for (int n = 0; n < 7; ++n) {
          if (received.compare(i, std::strlen(names[n]), names[n]) == 0) {
            hit = n;
            break;
          }
        }
      }
      if (hit < 0) {
        // A "$" that begins no known name is copied like any other character.
        line += received[i++];
        continue;
      }
      switch (hit) {
        case 0: line += lookup(context->FLocalHostName, localIP); break;
        case 1: line += localIP; break;
        case 2: line += lookup(context->FPeerHostName, peerIP); break;
        case 3: line += peerIP; break;
        case 4: line += PxSMTPTraceText(context->HeloString()); break;
        case 5: line += context->EHLO() ? "esmtp" : "smtp"; break;
        default: line += PxSMTPTraceText(FServerName); break;
      }
      i += std::strlen(names[hit]);
    }
    head += line + "\r\n";
  }
  // The header goes in before the message, and the captures start from the stream's size, so it
  // uses up part of the limit.
  if (!head.empty()) stream->WriteBuffer(head.data(), static_cast<std::int64_t>(head.size()));
  return stream;
}

void TPxSMTPServer::MsgReceived(TPxCommand& command, TStream& stream, bool overflow) {
  // The stream stands at its end after the writes; the handler is to read from the start.
  stream.SetPosition(0);
  TPxDataReply action = TPxDataReply::dOk;
  // An oversized message never reaches OnMsgReceive, so a handler does not see one that was cut
  // short.
  if (overflow || (FMaxMsgSize > 0 && stream.Size() > FMaxMsgSize)) {
    action = TPxDataReply::dLimitExceeded;
  } else if (OnMsgReceive) {
    OnMsgReceive(SMTPContext(command), stream, action);
  }
  switch (action) {
    case TPxDataReply::dOk:
      AnswerNow(command, 250, "", LoadResString(R::RSSMTPSvrOk));
      break;
    case TPxDataReply::dMBFull:
      // Permanent like its code (RFC 3463 2): 5.2.2, mailbox full.
      AnswerNow(command, 552, "5.2.2", LoadResString(R::RSSMTPSvrStorageExceeded));
      break;
    case TPxDataReply::dSystemFull:
      MailSubmitSystemFull(command);
      break;
    case TPxDataReply::dLocalProcessingError:
      AnswerNow(command, 451, "4.3.0", LoadResString(R::RSSMTPSvrLocalProcessingError));
      break;
    case TPxDataReply::dTransactionFailed:
      AnswerNow(command, 554, "5.2.0", LoadResString(R::RSSMTPSvrTransactionFailed));
      break;
    case TPxDataReply::dLimitExceeded:
      MailSubmitLimitExceeded(command);
      break;
  }
}

// TAtExit runs this in a destructor, possibly while another exception is on its way out; a second
// one leaving it would end the program.
void TPxSMTPServer::EndMessage(TPxSMTPServerContext* context) noexcept {
  try {
    DoReset(context, false);
    // DoReset may have switched pipelining on again; this sends what is batched.
    context->SetPipeLining(false);
  } catch (...) {
    // The connection failed while ending the message; its own error is the one that counts.
  }
}

void TPxSMTPServer::CommandDATA(TPxCommand& command) {
  TPxSMTPServerContext* context = SMTPContext(command);
  context->SetPipeLining(false);
  // The state after a BDAT chunk fails this test too, so DATA and BDAT cannot be mixed in one
  // transaction.
  if (context->SMTPState() != TPxSMTPState::pxSMTPRcpt) return BadSequenceError(command);
  if (!Greeted(context)) return NoHello(command);
  if (context->TLSIsRequired()) return MustUseTLS(command);
  // Binary content need not have lines, and DATA finds its end by lines, so such a body has to
  // come by BDAT.
  if (context->FBodyType == TPxSMTPBodyType::pxSMTPBinaryMime) return BadSequenceError(command);
  std::int64_t limit = -1;
  // The stream is opened before the 354, so a failure to create it raises before the client has
  // been told to send.
  std::unique_ptr<TStream> stream = MsgBegan(context, limit);
  // From here on each way out, a lost connection included, ends the transaction.
  TAtExit done{[this, context] { EndMessage(context); }};
  command.Reply().SetReply(354, LoadResString(R::RSSMTPSvrStartMailInput));
  command.SendReply();
  context->SetPipeLining(false);
  // The message's bytes are kept exactly as received (8-bit and bare CR or LF included), and
  // its end is found whatever its line lengths.
  bool overflow = false;
  TCapture capture{stream.get(), limit, overflow, stream->Size()};
  TPxSMTPDataReader reader;
  auto output = [&](const std::uint8_t* data, std::size_t size) { capture.Add(data, size); };
  // Reading goes on to the end mark even after an overflow, when the capture stores nothing more.
  // Stopping early would leave the rest of the message to be run as commands.
  ReadInput(IO(context), [&](const std::uint8_t* data, std::size_t size) {
    return reader.Feed(data, size, output);
  }, [&] { return reader.Done(); });
  MsgReceived(command, *stream, overflow);
}

void TPxSMTPServer::CommandBDAT(TPxCommand& command) {
  TPxSMTPServerContext* context = SMTPContext(command);
  context->SetPipeLining(false);
  TPxSMTPBDatParams bdat = PxSMTPParseBDat(command.Params());
  TPxIOHandler* io = IO(context);
  // Once the size is known the chunk is read whatever the answer, so that its bytes never run
  // as commands.
  auto discard = [&] {
    // Without a valid size there is no telling how many bytes follow, so nothing is skipped.
    if (bdat.SizeValid) io->Discard(bdat.Size);
  };
  TPxSMTPState state = context->SMTPState();
  if (state != TPxSMTPState::pxSMTPRcpt && state != TPxSMTPState::pxSMTPBDat) {
    discard();
    return BadSequenceError(command);
  }
  if (!Greeted(context)) {
    discard();
    return NoHello(command);
  }
  if (context->TLSIsRequired()) {
    discard();
    return MustUseTLS(command);
  }
  if (!bdat.SizeValid) return SyntaxError(*this, command);
  if (bdat.BadSecond) {
    discard();
    return SyntaxError(*this, command);
  }
  // From the first chunk on, RCPT and DATA are refused with 503 until the context is reset.
  context->SetSMTPState(TPxSMTPState::pxSMTPBDat);
  // Only the first chunk opens a stream and writes the trace header; later chunks are appended to
  // the one kept in the context.
  if (!context->FBDATStream) {
    context->FBDATStream = MsgBegan(context, context->FBDATLimit);
    context->FBDATOverflow = false;
  }
  TStream* stream = context->FBDATStream.get();
  TCapture capture{stream, context->FBDATLimit, context->FBDATOverflow, stream->Size()};
  std::int64_t left = bdat.Size;
  ReadInput(io, [&](const std::uint8_t* data, std::size_t size) {
    // Takes no more than the chunk has left: with "BDAT 10" and 25 bytes in the buffer, 10 are
    // captured and 15 stay as the next commands.
    std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size)));
    capture.Add(data, take);
    left -= static_cast<std::int64_t>(take);
    return take;
  }, [&] { return left == 0; });
  // The stream, limit and overflow mark wait in the context for the next chunk. A message over the
  // limit is refused only with its last chunk.
  if (!bdat.Last) return;
  // The reset frees FBDATStream, which stream points to, so it may run only when MsgReceived has
  // finished with it. The guard's destructor gives that order.
  TAtExit done{[this, context] { EndMessage(context); }};
  MsgReceived(command, *stream, context->FBDATOverflow);
}

}  // namespace Praxo
