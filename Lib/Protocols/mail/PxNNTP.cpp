/*
 * Speaks the client side of NNTP: it opens and authenticates the session, selects groups and
 * articles, reads articles and listings, and posts or transfers articles. Commands pass through
 * SendCmdImpl, which logs in and repeats a command when the server asks for it; Check and TakeThis
 * write to the connection directly. Text blocks are read inside ReadBlock, which drops the
 * connection when a failure leaves unread data. Connect must come first, because it fills the
 * capability list from which the later choice between OVER and XOVER, or HDR and XHDR, is made.
 * Listing events get parsed lines and can stop the delivery, while the overloads with a list or
 * stream capture the raw lines.
 */
#include "Protocols/mail/PxNNTP.h"

#include "Protocols/mail/PxResourceStringsMail.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "Protocols/tls/PxSSL.h"
#include "core/PxExceptionCore.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "rtl/PxScopeGuard.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

using namespace PxResourceStringsMail;

namespace {

/// The next blank-separated word of the text from pos (blanks before it skipped); pos moves
/// past it.
std::string_view NextWord(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  // At the end of the text the word is empty, which Number turns into 0, so missing fields need no
  // check by the callers.
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] != ' ') ++pos;
  return text.substr(start, pos - start);
}

/// A 64-bit number of a field: 0 when it is not one.
std::int64_t Number(std::string_view text) {
  return PraxoStrToInt64(text, 0);
}

std::string FirstTextLine(TPxTCPConnection& connection) {
  const TStrings& text = connection.LastCmdResult().Text();
  return text.Count() > 0 ? text[0] : std::string();
}

// The index is the numeric value of a TArticleCommand and must lie between 0 and 2. Retrieve adds
// the same number to 220, so this order also fixes the reply codes.
const char* CommandWord(int command) {
  static const char* const words[] = {"ARTICLE", "HEAD", "BODY"};
  return words[command];
}

}  // namespace

TPxNNTP::TPxNNTP() {
  // STARTTLS begins on the ordinary port, so the explicit TLS port equals the regular one; 563 is
  // for connections encrypted from the first byte.
  FRegularProtPort = 119;
  FImplicitTLSProtPort = 563;
  FExplicitTLSProtPort = 119;
  SetPort(119);
}

TPxNNTP::~TPxNNTP() = default;

void TPxNNTP::CheckCommandText(std::string_view value, std::string_view what) {
  // The length 3 is given because the literal holds a NUL, at which a plain C string would end. A
  // CR or LF inside a value would end the command early and start another. The message names the
  // field but not its value, which may be a password.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw EPxNNTPArgumentError(
        PraxoFormat(LoadResString(RSNNTPLineBreakInCommand), {std::string(what)}));
}

void TPxNNTP::DropConnection() noexcept {
  try {
    Disconnect(false);
  } catch (...) {
    // Closing without sign-off does not fail in a way the caller could act on; the error that
    // made the connection go is the one raised.
    PxIgnoreException("TPxNNTP.DropConnection");
  }
}

// ---- connection -------------------------------------------------------------------------------

void TPxNNTP::Connect() {
  // What an earlier session found out is cleared first, so that a failed connect does not leave
  // its capabilities behind.
  FCapabilities.Clear();
  FOVERSupported = false;
  FHDRSupported = false;
  FGreetingCode = 0;
  // Refused before a connection is opened, so nothing of them reaches the server.
  if (FForceAuth) {
    CheckCommandText(Username(), "Username");
    CheckCommandText(Password(), "Password");
  }
  TPxMessageClient::Connect();
  try {
    // -1 accepts any reply code here, so that AfterConnect can judge the greeting itself.
    FGreetingCode = GetResponse(-1);
    Greeting().Assign(LastCmdResult());
    // The order matters: AfterConnect reads the capabilities that StartTLS looks into, and the
    // login comes last so that it travels over TLS when that was set up.
    AfterConnect();
    StartTLS();
    if (FForceAuth) SendAuth();
  } catch (...) {
    DropConnection();
    throw;
  }
}

// Runs once after the greeting and again after a TLS handshake. The second run uses the stored
// greeting code, as no new greeting follows the handshake.
void TPxNNTP::AfterConnect() {
  switch (FGreetingCode) {
    case 200:
      FPermission = TPxNNTPPermission::crCanPost;
      break;
    case 201:
      FPermission = TPxNNTPPermission::crNoPost;
      break;
    case 400:
      FPermission = TPxNNTPPermission::crTempUnavailable;
      break;
    // 502 is the one greeting that ends the connect; 400 is merely recorded, and an unlisted code
    // leaves FPermission as it was.
    case 502:
      throw EPxNNTPConnectionRefused(502, LoadResString(RSNNTPConnectionRefused));
    default:
      break;
  }
  // The mode is set before the capabilities are asked for, since a server may offer different ones
  // after MODE READER. With mtIHAVE no command is sent and FModeResult keeps its value.
  switch (FMode) {
    case TPxModeType::mtStream:
      FModeResult = SendCmd("MODE STREAM", -1) == 203 ? TPxModeSetResult::mrCanStream
                                                      : TPxModeSetResult::mrNoStream;
      break;
    case TPxModeType::mtReader:
      FModeResult = SendCmd("MODE READER", -1) == 200 ? TPxModeSetResult::mrCanPost
                                                      : TPxModeSetResult::mrNoPost;
      break;
    case TPxModeType::mtIHAVE:
      break;
  }
  // On the second run the lines read before TLS must go, or they would stand beside the new ones.
  FCapabilities.Clear();
  if (SendCmd("CAPABILITIES", -1) == 101) {
    ReadCapabilities("CAPABILITIES");
  } else {
    // Servers without CAPABILITIES may know this older command instead. If it is refused too, the
    // list stays empty and the X forms of the commands are used.
    const int code = SendCmd("LIST EXTENSIONS", -1);
    if (code == 202 || code == 215) ReadCapabilities("LIST EXTENSIONS");
  }
  for (int i = 0; i < FCapabilities.Count(); ++i)
    FCapabilities.SetStrings(i, UpperCase(Trim(FCapabilities[i])));
  // Kept as flags so that building a command needs no search of the list.
  FOVERSupported = IsExtCmdSupported("OVER");
  FHDRSupported = IsExtCmdSupported("HDR");
}

void TPxNNTP::ReadCapabilities(std::string_view /*command*/) {
  ReadListing([this](const std::string& line) {
    // The count is tested before the line is added, so the list never grows beyond
    // FMaxCapabilityLines however long the server goes on.
    if (FCapabilities.Count() >= FMaxCapabilityLines)
      throw EPxNNTPCapabilitiesTooLong(
          PraxoFormat(LoadResString(RSNNTPCapabilitiesTooLong), {FMaxCapabilityLines}));
    FCapabilities.Add(line);
    return true;
  });
}

void TPxNNTP::StartTLS() {
  auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler());
  // PassThrough is true while the data is still sent in the clear; a connection already under TLS
  // needs no STARTTLS.
  if (tls == nullptr || FUseTLS == TPxUseTLS::utNoTLSSupport || !tls->PassThrough()) return;
  if (!SupportsTLS()) {
    // Whether missing TLS is an error is decided in this call. If it returns, Connect goes on
    // without TLS.
    ProcessTLSNotAvail();
    return;
  }
  // Any code is accepted so that a refusal reaches ProcessTLSNegCmdFailed instead of being raised
  // as a reply error.
  if (SendCmd("STARTTLS", -1) == 382) {
    TLSHandshake();
    // RFC 4642: what the server said in the clear may have been altered on the way, so the mode
    // and the capabilities are asked for again.
    AfterConnect();
  } else {
    ProcessTLSNegCmdFailed();
  }
}

bool TPxNNTP::GetSupportsTLS() {
  return IsExtCmdSupported("STARTTLS");
}

// Looks in the list left by the last AfterConnect, so the answer is false for everything before a
// connection has been made.
bool TPxNNTP::IsExtCmdSupported(std::string_view extension) {
  const std::string name = UpperCase(Trim(extension));
  for (int i = 0; i < FCapabilities.Count(); ++i)
    if (SameText(FCapabilities[i], name)) return true;
  return false;
}

int TPxNNTP::SendCmdNoAuth(std::string_view out, const std::vector<int>& allowed) {
  // FInAuth makes SendCmdImpl pass replies on without logging in. Without it, a 480 answer to
  // AUTHINFO would start another SendAuth, and so on without end. The former value is restored,
  // not false, so that nested calls stay correct.
  const bool was = FInAuth;
  FInAuth = true;
  TPxScopeGuard restore([&] { FInAuth = was; });
  return SendCmd(out, allowed);
}

int TPxNNTP::SendCmdImpl(std::string_view out, const std::vector<int>& allowed,
                         IPxTextEncoding encoding) {
  try {
    if (FInAuth) return TPxMessageClient::SendCmdImpl(out, allowed, encoding);
    // Sent with any code allowed, so that a demand for authentication can be seen before the
    // caller's list is applied.
    const int code = TPxMessageClient::SendCmdImpl(out, {-1}, encoding);
    // After the login the same command is sent once more. That second reply is checked against the
    // caller's codes, so another 480 does not lead to another login.
    if (code == 480 || code == 450) {
      SendAuth();
      return TPxMessageClient::SendCmdImpl(out, allowed, std::move(encoding));
    }
    // Makes up for the check that the -1 above left out.
    CheckResponse(code, allowed);
    return code;
  } catch (const EPxReplyError&) {
    // A reply with an unwanted code was still read to its end, so the next command will find its
    // own reply and the connection can stay open.
    throw;
  } catch (const EPxNNTPArgumentError&) {
    // Refused before anything was written: the connection is still in step.
    throw;
  } catch (...) {
    // A reply that cannot be read leaves nothing after it to match to a command.
    DropConnection();
    throw;
  }
}

void TPxNNTP::SendAuth() {
  // Checked here as well as in Connect, since a login can also start from a 480 reply and the
  // values may have been set after connecting.
  CheckCommandText(Username(), "Username");
  CheckCommandText(Password(), "Password");
  // 281 means the user name alone was enough; 381 asks for the password, which must then be
  // answered with 281.
  if (SendCmdNoAuth("AUTHINFO USER " + Username(), {281, 381}) == 381)
    SendCmdNoAuth("AUTHINFO PASS " + Password(), {281});
}

void TPxNNTP::DisconnectNotifyPeer() {
  TPxMessageClient::DisconnectNotifyPeer();
  // Sent without the login logic, so that a server asking for authentication does not start a
  // login during sign-off.
  SendCmdNoAuth("QUIT", {205});
}

// ---- groups and navigation --------------------------------------------------------------------

void TPxNNTP::SelectGroup(std::string_view group) {
  CheckCommandText(group, "group");
  SendCmd("GROUP " + std::string(group), 211);
  // The reply text starts with count, lowest and highest number: "12 100 111 misc.test" sets
  // FMsgCount to 12, FMsgLow to 100 and FMsgHigh to 111.
  const std::string line = FirstTextLine(*this);
  std::size_t pos = 0;
  FMsgCount = Number(NextWord(line, pos));
  FMsgLow = Number(NextWord(line, pos));
  FMsgHigh = Number(NextWord(line, pos));
}

bool TPxNNTP::Next() {
  // 421 says there is no next article and becomes false; codes outside the list, such as one for
  // no selected group, are raised.
  return SendCmd("NEXT", {223, 421}) == 223;
}

bool TPxNNTP::Previous() {
  // LAST is the protocol's word for the previous article, not the final one; 422 says there is
  // none.
  return SendCmd("LAST", {223, 422}) == 223;
}

bool TPxNNTP::SelectArticle(std::int64_t msgNo) {
  // STAT moves the current article without sending its text, so no block has to be read after the
  // reply; 423 means no such number.
  return SendCmd("STAT " + std::to_string(msgNo), {223, 423}) == 223;
}

// ---- articles ---------------------------------------------------------------------------------

namespace {
/// Runs a dot-terminated read; a failure inside it leaves the connection out of step, so the
/// connection is dropped before the error goes on. A refusal read whole (the answer to a
/// transfer) leaves it in step.
template <class F>
void ReadBlock(TPxTCPConnection& connection, F read) {
  try {
    read(*connection.IOHandler());
  } catch (const EPxReplyError&) {
    // Comes from a GetResponse made inside the block, as in IHAVE and TakeThis.
    throw;
  } catch (...) {
    // Closing may fail as well; that second error is swallowed here so that it does not take the
    // place of the first.
    try {
      connection.Disconnect(false);
    } catch (...) {
      PxIgnoreException("TPxNNTP.ReadBlock");
    }
    // The inner handler has ended by now, so this raises the error that broke off the read.
    throw;
  }
}
}  // namespace

// The common path of the retrieval overloads. The selector picks the argument of the command and
// the codes that count as "not there"; those return false, other refusals raise. Just the pointer
// that belongs to target is used, and it must not be null.
bool TPxNNTP::Retrieve(TArticleCommand command, TSelector selector, std::int64_t msgNo,
                       std::string_view msgID, TTarget target, TPxMessage* message,
                       TStrings* lines, TStream* stream) {
  // 220, 221 and 222 answer ARTICLE, HEAD and BODY, so the command's value gives the code
  // directly.
  const int success = 220 + static_cast<int>(command);
  std::string line = CommandWord(static_cast<int>(command));
  std::vector<int> accepted{success};
  switch (selector) {
    case TSelector::sCurrent:
      // With no current article, 420 returns false for a body read into a message; in the other
      // uses of the current article it is raised.
      if (command == TArticleCommand::acBody && target == TTarget::tMessage) accepted.push_back(420);
      break;
    case TSelector::sNumber:
      line += " " + std::to_string(msgNo);
      accepted.insert(accepted.end(), {423, 430});
      break;
    case TSelector::sMsgID:
      // Checked before the line is built, so a bad identifier is refused with nothing sent.
      CheckCommandText(msgID, "message identifier");
      line += " " + PxGlobalProtocols::EnsureMsgIDBrackets(msgID);
      accepted.push_back(430);
      break;
  }
  if (SendCmd(line, accepted) != success) return false;
  ReadBlock(*this, [&](TPxIOHandler& io) {
    switch (target) {
      case TTarget::tMessage:
        // Cleared after the command has succeeded, so a refused retrieval leaves the caller's
        // message as it was. The same holds for the list below.
        message->Clear();
        if (command == TArticleCommand::acBody) {
          ReceiveBody(*message, ".");
        } else if (command == TArticleCommand::acHead) {
          ReceiveHeader(*message, ".");
        } else if (ReceiveHeader(*message).empty()) {
          // The empty line ended the header: the body follows up to ".".
          ReceiveBody(*message, ".");
        }
        break;
      case TTarget::tStrings:
        lines->Clear();
        // The 8-bit encoding carries the bytes over one to one, because the character set of an
        // article is not known at this point.
        io.Capture(*lines, ".", true, PraxoTextEncoding_8Bit());
        break;
      case TTarget::tStream:
        // Unlike the list, the stream is not emptied first.
        io.Capture(*stream, ".", true, PraxoTextEncoding_8Bit());
        break;
    }
  });
  return true;
}

// Defines nine overloads for one command: current article, number or identifier, each into a
// message, a list or a stream. The targets not in use are passed as null.
#define PX_NNTP_RETRIEVAL(Name, Command)                                                        \
  bool TPxNNTP::Name(TPxMessage& msg) {                                                         \
    return Retrieve(Command, TSelector::sCurrent, 0, {}, TTarget::tMessage, &msg, nullptr,      \
                    nullptr);                                                                   \
  }                                                                                             \
  bool TPxNNTP::Name(std::int64_t msgNo, TPxMessage& msg) {                                     \
    return Retrieve(Command, TSelector::sNumber, msgNo, {}, TTarget::tMessage, &msg, nullptr,   \
                    nullptr);                                                                   \
  }                                                                                             \
  bool TPxNNTP::Name(std::string_view msgID, TPxMessage& msg) {                                 \
    return Retrieve(Command, TSelector::sMsgID, 0, msgID, TTarget::tMessage, &msg, nullptr,     \
                    nullptr);                                                                   \
  }                                                                                             \
  bool TPxNNTP::Name(TStrings& msg) {                                                           \
    return Retrieve(Command, TSelector::sCurrent, 0, {}, TTarget::tStrings, nullptr, &msg,      \
                    nullptr);                                                                   \
  }                                                                                             \
  bool TPxNNTP::Name(std::int64_t msgNo, TStrings& msg) {                                       \
    return Retrieve(Command, TSelector::sNumber, msgNo, {}, TTarget::tStrings, nullptr, &msg,   \
                    nullptr);                                                                   \
  }                                                                                             \
  bool TPxNNTP::Name(std::string_view msgID, TStrings& msg) {                                   \
    return Retrieve(Command, TSelector::sMsgID, 0, msgID, TTarget::tStrings, nullptr, &msg,     \
                    nullptr);                                                                   \
  }                                                                                             \
  bool TPxNNTP::Name(TStream& msg) {                                                            \
    return Retrieve(Command, TSelector::sCurrent, 0, {}, TTarget::tStream, nullptr, nullptr,    \
                    &msg);                                                                      \
  }                                                                                             \
  bool TPxNNTP::Name(std::int64_t msgNo, TStream& msg) {                                        \
    return Retrieve(Command, TSelector::sNumber, msgNo, {}, TTarget::tStream, nullptr, nullptr, \
                    &msg);                                                                      \
  }                                                                                             \
  bool TPxNNTP::Name(std::string_view msgID, TStream& msg) {                                    \
    return Retrieve(Command, TSelector::sMsgID, 0, msgID, TTarget::tStream, nullptr, nullptr,   \
                    &msg);                                                                      \
  }

PX_NNTP_RETRIEVAL(GetArticle, TArticleCommand::acArticle)
PX_NNTP_RETRIEVAL(GetHeader, TArticleCommand::acHead)
PX_NNTP_RETRIEVAL(GetBody, TArticleCommand::acBody)
#undef PX_NNTP_RETRIEVAL

// ---- listings ---------------------------------------------------------------------------------

void TPxNNTP::ReadListing(const std::function<bool(const std::string&)>& take) {
  // If take raises, the rest of the listing is still unread, and ReadBlock then drops the
  // connection. Returning false from take is the way to stop early and keep it.
  ReadBlock(*this, [&](TPxIOHandler& io) {
    bool more = true;
    for (;;) {
      bool end = false;
      std::string line = io.ReadLnRFC(end);
      if (end) break;
      // Lines after the event stopped the listing are read off, so that the next command
      // reads its own reply.
      if (more) more = take(line);
    }
  });
}

// The list is not cleared here; a caller that wants just the new lines passes an empty one.
void TPxNNTP::CaptureInto(TStrings& list) {
  ReadBlock(*this, [&](TPxIOHandler& io) { io.Capture(list, ".", true, PraxoTextEncoding_8Bit()); });
}

void TPxNNTP::CaptureInto(TStream& stream) {
  ReadBlock(*this,
            [&](TPxIOHandler& io) { io.Capture(stream, ".", true, PraxoTextEncoding_8Bit()); });
}

void TPxNNTP::ProcessGroupList(std::string_view command, int expected,
                               const TPxEvenTPxNewsgroupList& event) {
  SendCmd(command, expected);
  // Begun after the command was accepted, so a refused one reports no work. The guard ends it even
  // when the event raises.
  BeginWork(TPxWorkMode::wmRead);
  TPxScopeGuard done([this] { EndWork(TPxWorkMode::wmRead); });
  ReadListing([&](const std::string& line) {
    std::string group, status;
    std::int64_t hi = 0, lo = 0;
    ParseNewsGroup(line, group, hi, lo, status);
    bool canContinue = true;
    // The server sends the high number before the low one, while the event takes the low one
    // first.
    event(group, lo, hi, status, canContinue);
    return canContinue;
  });
}

void TPxNNTP::GetNewsgroupList() {
  // Tested before the command goes out, as the server would otherwise send a listing that nobody
  // takes. The other event-based listings do the same.
  if (!OnNewsgroupList) throw EPxNNTPNoOnNewsgroupList(LoadResString(RSNNTPNoOnNewsgroupList));
  ProcessGroupList("LIST", 215, OnNewsgroupList);
}

void TPxNNTP::GetNewsgroupList(TStrings& list) {
  SendCmd("LIST", 215);
  CaptureInto(list);
}

void TPxNNTP::GetNewsgroupList(TStream& stream) {
  SendCmd("LIST", 215);
  CaptureInto(stream);
}

std::string TPxNNTP::ConvertDateTimeDist(TDateTime date, bool gmt,
                                         std::string_view distributions) {
  // In this pattern "nn" stands for the minutes, since "mm" is the month. The gmt flag merely adds
  // the suffix: date is not converted, so the caller must pass it in the zone the flag states.
  std::string text = FormatDateTime("yymmdd hhnnss", date);
  if (gmt) text += " GMT";
  if (!distributions.empty()) text += " <" + std::string(distributions) + ">";
  return text;
}

void TPxNNTP::GetNewGroupsList(TDateTime date, bool gmt, std::string_view distributions) {
  if (!OnNewGroupsList) throw EPxNNTPNoOnNewGroupsList(LoadResString(RSNNTPNoOnNewGroupsList));
  CheckCommandText(distributions, "distributions");
  ProcessGroupList("NEWGROUPS " + ConvertDateTimeDist(date, gmt, distributions), 231,
                   OnNewGroupsList);
}

void TPxNNTP::GetNewGroupsList(TDateTime date, bool gmt, std::string_view distributions,
                               TStrings& list) {
  CheckCommandText(distributions, "distributions");
  SendCmd("NEWGROUPS " + ConvertDateTimeDist(date, gmt, distributions), 231);
  CaptureInto(list);
}

void TPxNNTP::GetNewNewsList(std::string_view newsgroups, TDateTime date, bool gmt,
                             std::string_view distributions) {
  // The event and both texts are checked before anything is sent, so a refusal here leaves the
  // connection untouched.
  if (!OnNewNewsList) throw EPxNNTPNoOnNewNewsList(LoadResString(RSNNTPNoOnNewNewsList));
  CheckCommandText(newsgroups, "newsgroups");
  CheckCommandText(distributions, "distributions");
  SendCmd("NEWNEWS " + std::string(newsgroups) + " " + ConvertDateTimeDist(date, gmt, distributions),
          230);
  BeginWork(TPxWorkMode::wmRead);
  TPxScopeGuard done([this] { EndWork(TPxWorkMode::wmRead); });
  // A line of this listing is a message identifier and goes to the event unparsed.
  ReadListing([this](const std::string& line) {
    bool canContinue = true;
    OnNewNewsList(line, canContinue);
    return canContinue;
  });
}

void TPxNNTP::GetNewNewsList(std::string_view newsgroups, TDateTime date, bool gmt,
                             std::string_view distributions, TStrings& list) {
  CheckCommandText(newsgroups, "newsgroups");
  CheckCommandText(distributions, "distributions");
  SendCmd("NEWNEWS " + std::string(newsgroups) + " " + ConvertDateTimeDist(date, gmt, distributions),
          230);
  CaptureInto(list);
}

void TPxNNTP::GetOverviewFMT(TStrings& response) {
  // A variant of LIST, hence the same code 215.
  SendCmd("LIST OVERVIEW.FMT", 215);
  CaptureInto(response);
}

std::string TPxNNTP::OverviewCommand(std::string_view param) {
  CheckCommandText(param, "range");
  // OVER is the standardised name of XOVER; both answer 224 with the same kind of lines, so the
  // callers need not know which was sent.
  std::string line = FOVERSupported ? "OVER" : "XOVER";
  // Without a parameter the server takes the current article. "100-110" gives "OVER 100-110".
  if (!param.empty()) line += " " + std::string(param);
  return line;
}

void TPxNNTP::XOVER(std::string_view param) {
  if (!OnXOVER) throw EPxNNTPNoOnXOVER(LoadResString(RSNNTPNoOnXOVER));
  SendCmd(OverviewCommand(param), 224);
  BeginWork(TPxWorkMode::wmRead);
  TPxScopeGuard done([this] { EndWork(TPxWorkMode::wmRead); });
  // The fields' strings live across the lines, so that each line reuses their storage.
  std::string subject, from, msgId, references, extra;
  ReadListing([&](const std::string& line) {
    // The numbers and the date are set anew for each line, in contrast to the strings above.
    std::int64_t index = 0, bytes = 0, lines = 0;
    TDateTime date = 0;
    ParseXOVER(line, index, subject, from, date, msgId, references, bytes, lines, extra);
    bool canContinue = true;
    OnXOVER(index, subject, from, date, msgId, references, bytes, lines, extra, canContinue);
    return canContinue;
  });
}

void TPxNNTP::XOVER(std::string_view param, TStrings& response) {
  SendCmd(OverviewCommand(param), 224);
  CaptureInto(response);
}

void TPxNNTP::XOVER(std::string_view param, TStream& response) {
  SendCmd(OverviewCommand(param), 224);
  CaptureInto(response);
}

// Builds the command and, through expected, the codes that go with it, so that the three XHDR
// overloads cannot pair the wrong ones.
std::string TPxNNTP::HeaderCommand(std::string_view header, std::string_view param,
                                   std::vector<int>& expected) {
  CheckCommandText(header, "header name");
  CheckCommandText(param, "range");
  std::string line = (FHDRSupported ? "HDR " : "XHDR ") + std::string(header);
  if (!param.empty()) line += " " + std::string(param);
  // HDR is answered with 225 and XHDR with 221; after HDR, 221 is accepted too.
  expected = FHDRSupported ? std::vector<int>{225, 221} : std::vector<int>{221};
  return line;
}

void TPxNNTP::XHDR(std::string_view header, std::string_view param) {
  if (!OnXHDREntry) throw EPxNNTPNoOnXHDREntry(LoadResString(RSNNTPNoOnXHDREntry));
  std::vector<int> expected;
  const std::string line = HeaderCommand(header, param, expected);
  SendCmd(line, expected);
  // One copy serves all the events, so the header name is not converted again for each entry.
  const std::string name(header);
  BeginWork(TPxWorkMode::wmRead);
  TPxScopeGuard done([this] { EndWork(TPxWorkMode::wmRead); });
  ReadListing([&](const std::string& entry) {
    std::string msg, data;
    ParseXHDRLine(entry, msg, data);
    bool canContinue = true;
    OnXHDREntry(name, msg, data, canContinue);
    return canContinue;
  });
}

void TPxNNTP::XHDR(std::string_view header, std::string_view param, TStrings& response) {
  std::vector<int> expected;
  const std::string line = HeaderCommand(header, param, expected);
  SendCmd(line, expected);
  CaptureInto(response);
}

void TPxNNTP::XHDR(std::string_view header, std::string_view param, TStream& response) {
  std::vector<int> expected;
  const std::string line = HeaderCommand(header, param, expected);
  SendCmd(line, expected);
  CaptureInto(response);
}

// ---- posting and transfer ---------------------------------------------------------------------

void TPxNNTP::Post(TPxMessage& msg) {
  // Tested before POST: once the server has answered 340 it waits for an article, and an error
  // then would leave it waiting.
  CheckCommandText(FNewsAgent, "NewsAgent");
  SendCmd("POST", 340);
  // This changes the caller's message: the header stays in it after posting.
  if (!FNewsAgent.empty()) msg.ExtraHeaders().SetValue("X-Newsreader", FNewsAgent);
  SendMsg(msg, false);
  // The dot line ends the article, and its reply tells whether the server took it.
  SendCmd(".", 240);
}

void TPxNNTP::Post(TStream& stream) {
  // 340 must have arrived before the article is written; with any other reply nothing of the
  // stream is sent.
  SendCmd("POST", 340);
  IOHandler()->Write(stream, 0);
  SendCmd(".", 240);
}

void TPxNNTP::IHAVE(TStrings& msg) {
  std::string msgID;
  for (int i = 0; i < msg.Count(); ++i) {
    const std::string& line = msg[i];
    // The scan stops at the first line containing this name, so later ones, for example in a
    // quoted text, do not count.
    if (line.find("Message-ID") == std::string::npos) continue;
    const std::size_t colon = line.find(':');
    // The blanks after the colon belong to the header's form, not to the identifier.
    if (colon != std::string::npos) msgID = Trim(std::string_view(line).substr(colon + 1));
    break;
  }
  CheckCommandText(msgID, "message identifier");
  SendCmd("IHAVE " + msgID, 335);
  // Writing is guarded as well: a failure halfway leaves the server in the middle of an article. A
  // refusal in place of 235 is a complete reply and keeps the connection.
  ReadBlock(*this, [&](TPxIOHandler& io) {
    io.WriteRFCStrings(msg, true);
    GetResponse(235);
  });
}

void TPxNNTP::Check(const TStrings& msgIDs, TStrings* responses) {
  if (responses == nullptr)
    throw EPxNNTPStringListNotInitialized(LoadResString(RSNNTPStringListNotInitialized));
  // All identifiers are tested before the first is written, so that a bad one cannot leave part of
  // the batch sent.
  for (int i = 0; i < msgIDs.Count(); ++i) CheckCommandText(msgIDs[i], "message identifier");
  // The commands below bypass SendCmd, so the connection has to be tested here.
  CheckConnected();
  ReadBlock(*this, [&](TPxIOHandler& io) {
    // RFC 4644 streaming: every CHECK goes out before any answer is read.
    io.WriteBufferOpen();
    for (int i = 0; i < msgIDs.Count(); ++i) io.WriteLn("CHECK " + msgIDs[i]);
    io.WriteBufferClose();
    // One line is read for each identifier, in the order sent, and added with its code. Entries
    // already in responses stay in front.
    for (int i = 0; i < msgIDs.Count(); ++i) responses->Add(io.ReadLnWait());
  });
}

void TPxNNTP::TakeThis(std::string_view msgID, TStream& msg) {
  CheckCommandText(msgID, "message identifier");
  CheckConnected();
  // The article follows the command without waiting for permission, so one reply covers both. As
  // ReadBlock surrounds the exchange, a broken write drops the connection while a refusal in place
  // of 239 keeps it.
  ReadBlock(*this, [&](TPxIOHandler& io) {
    io.WriteBufferOpen();
    io.WriteLn("TAKETHIS " + std::string(msgID));
    io.Write(msg, 0);
    io.WriteLn(".");
    io.WriteBufferClose();
    GetResponse(239);
  });
}

// ---- line parsers -----------------------------------------------------------------------------

void TPxNNTP::ParseNewsGroup(std::string_view line, std::string& newsGroup, std::int64_t& hi,
                             std::int64_t& lo, std::string& status) {
  // "misc.test 111 100 y" gives the group misc.test, hi 111, lo 100 and the status y. The status
  // is the whole rest of the line, blanks included.
  std::size_t pos = 0;
  newsGroup = std::string(NextWord(line, pos));
  hi = Number(NextWord(line, pos));
  lo = Number(NextWord(line, pos));
  while (pos < line.size() && line[pos] == ' ') ++pos;
  status = std::string(line.substr(pos));
}

void TPxNNTP::ParseXOVER(std::string_view line, std::int64_t& articleIndex, std::string& subject,
                         std::string& from, TDateTime& date, std::string& msgId,
                         std::string& references, std::int64_t& byteCount,
                         std::int64_t& lineCount, std::string& extraData) {
  // A line without a backspace has no tab, backspace, tab sequence: no copy of it. A line that
  // lies in one of the strings written stays sound: each field is written to the front of its
  // string, before the text still to be read.
  std::string text;
  // rest points either into line or into text, so text is declared outside the condition to live
  // as long as the fields are read.
  std::string_view rest = line;
  if (line.find('\b') != std::string_view::npos) {
    text = ReplaceAll(line, "\t\b\t", "\t");
    rest = text;
  }
  bool more = true;
  // Returns the text up to the next tab and moves past it. The last field has no tab and clears
  // more, after which calls give empty text: "7\tHi\tAnn" yields 7, Hi and Ann, then empty strings
  // and zeros.
  auto field = [&]() -> std::string_view {
    if (!more) return {};
    const std::size_t tab = rest.find('\t');
    std::string_view value = rest.substr(0, tab);
    if (tab == std::string_view::npos) {
      more = false;
      rest = {};
    } else {
      rest.remove_prefix(tab + 1);
    }
    return value;
  };
  // assign keeps the strings' storage for a caller that passes the same ones line after line.
  articleIndex = Number(field());
  // Each call of field uses up one column, so these statements must stay in the order of the
  // overview format.
  subject.assign(field());
  from.assign(field());
  const std::string_view dateText = field();
  // A missing date gives 0 and is not handed to the date parser.
  date = dateText.empty() ? 0 : PxGlobalProtocols::GMTToLocalDateTime(dateText);
  msgId.assign(field());
  references.assign(field());
  byteCount = Number(field());
  lineCount = Number(field());
  // Whatever follows the line count is kept in one piece with its tabs, since further columns
  // differ between servers.
  extraData.assign(more ? rest : std::string_view());
}

void TPxNNTP::ParseXHDRLine(std::string_view line, std::string& msg, std::string& headerData) {
  std::size_t pos = 0;
  msg = std::string(NextWord(line, pos));
  // Just one blank is skipped, so further ones stay part of the value: "12 Re: a" gives 12 and
  // "Re: a". An entry without a value leaves headerData empty.
  if (pos < line.size()) ++pos;  // the blank that separates the value
  headerData = std::string(line.substr(pos));
}

}  // namespace Praxo
