/*
 * Serves the IMAP4 protocol to mail clients on top of the explicit-TLS command server. A received
 * line first loses its tag in DoBeforeCmd; the handler registered for its word then splits the
 * arguments into Params and runs a DoCommand method inside one write batch. That method checks
 * TLS, connection state and read-only mode where they apply, offers the command to the
 * application's event, and otherwise runs built-in behaviour that reaches storage through the
 * OnDefMech events. Login name, connection state and selected mailbox live in the peer context, so
 * LOGIN must precede SELECT, and SELECT or EXAMINE the message commands.
 */
#include "Protocols/mail/PxIMAP4Server.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "Protocols/mail/PxIMAP4Text.h"
#include "Protocols/mail/PxResourceStringsMail.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/tls/PxSSL.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "system/PxGlobal.h"
#include "system/PxStream.h"

namespace Praxo {

using namespace PxResourceStringsMail;
using State = TPxIMAP4ConnectionState;

namespace {

/// RFC 3501 5.4: the autologout timer is at least 30 minutes.
constexpr int DefaultIdleTimeout = 30 * 60 * 1000;
/// A command line (a long sequence set included) is taken up to this length.
constexpr int CommandLineLimit = 1024 * 1024;
/// Lines of a FETCH answer go out in writes of about this size.
constexpr int WriteBatchBytes = 64 * 1024;
/// The largest message number or UID (RFC 3501 nz-number).
constexpr std::int64_t MaxNumber = 4294967295LL;

// The cast yields null when the connection has no I/O handler or one without TLS support, so
// callers test the result before using it.
TPxSSLIOHandlerSocketBase* TLSHandler(const TPxContext* context) {
  return dynamic_cast<TPxSSLIOHandlerSocketBase*>(context->Connection()->IOHandler());
}

// The reference cast throws std::bad_cast for another context class; the server's constructor
// registers TPxIMAP4PeerContext, which is what makes this cast hold.
TPxIMAP4PeerContext& Peer(TPxCommand& command) {
  return dynamic_cast<TPxIMAP4PeerContext&>(*command.Context());
}

std::string Msg(const TPxResourceString& text) { return LoadResString(text); }

// ---- command arguments (RFC 3501 9: atoms, quoted strings, parenthesised lists)

enum class TArgKind { Atom, Quoted, Group };

// One argument together with how it was written. The kind matters later: APPEND accepts a date
// only as a quoted string and a literal announcement only as an atom, which the text alone could
// not tell apart.
struct TArg {
  std::string Text;  // a quoted string without quotes and escapes; a group with its parentheses
  TArgKind Kind = TArgKind::Atom;
};

/// Splits argument text at the blanks outside quoted strings, parentheses and brackets. False
/// for an unterminated quoted string or list.
bool SplitArguments(std::string_view text, std::vector<TArg>& args) {
  args.clear();
  std::size_t i = 0;
  const std::size_t n = text.size();
  // For INBOX (\Seen \Draft) {310} the loop yields three arguments: an atom, a group that keeps
  // its parentheses and inner blank, and an atom. Runs of blanks between arguments produce no
  // empty ones.
  while (i < n) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    TArg arg;
    if (text[i] == '"') {
      arg.Kind = TArgKind::Quoted;
      ++i;
      bool closed = false;
      while (i < n) {
        const char c = text[i++];
        // A backslash takes the next character literally, so an escaped quote does not end the
        // string. A backslash as the very last character is added as it stands, and the string
        // then counts as unterminated.
        if (c == '\\' && i < n) {
          arg.Text += text[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          arg.Text += c;
        }
      }
      if (!closed) return false;
    } else {
      // An atom, or a list; brackets inside an atom (BODY[HEADER.FIELDS (A B)]) hold blanks.
      arg.Kind = text[i] == '(' ? TArgKind::Group : TArgKind::Atom;
      // The text is copied as a whole at the end, so inside a list or brackets quotes and
      // backslashes stay as written; a later split of the inner text unescapes them.
      const std::size_t start = i;
      // Parentheses and brackets share one depth count. BODY[HEADER.FIELDS (A B)] goes to 1 at the
      // bracket and 2 at the parenthesis, so the blank between A and B does not split; after the
      // last bracket the depth is 0 again.
      int depth = 0;
      bool quoted = false;
      for (; i < n; ++i) {
        const char c = text[i];
        if (quoted) {
          // Skipping the escaped character may move i past the end of the text, which is why the
          // length below is taken from the smaller of i and n.
          if (c == '\\')
            ++i;
          else if (c == '"')
            quoted = false;
        } else if (c == '"' && depth > 0) {
          // Quotes open a string here only within a list or brackets, so a parenthesis inside such
          // a string is not counted. A quote in the middle of a bare atom is an ordinary
          // character.
          quoted = true;
        } else if (c == '(' || c == '[') {
          ++depth;
        } else if (c == ')' || c == ']') {
          // A closing character without an opening one is kept as part of the atom instead of
          // driving the depth below zero.
          if (depth > 0) --depth;
        } else if (c == ' ' && depth == 0) {
          break;
        }
      }
      if (depth > 0 || quoted) return false;
      arg.Text.assign(text.substr(start, std::min(i, n) - start));
    }
    args.push_back(std::move(arg));
  }
  return true;
}

/// The inner text of a group, or the atom itself.
std::string_view Inner(const TArg& arg) {
  // Expects what SplitArguments produced: a group's first and last characters are dropped without
  // being looked at. The view points into arg and is valid only as long as arg is.
  if (arg.Kind == TArgKind::Group && arg.Text.size() >= 2)
    return std::string_view(arg.Text).substr(1, arg.Text.size() - 2);
  return arg.Text;
}

// Only the text is passed on, the kind is lost. Handlers that need to know whether an argument was
// quoted or a list split the command's text a second time.
void ToStrings(const std::vector<TArg>& args, TStrings& list) {
  list.Clear();
  for (const TArg& arg : args) list.Add(arg.Text);
}

// ---- sequence sets (RFC 3501 9: sequence-set)

struct TRange {
  // Both ends belong to the range; a single number has Low equal to High.
  std::int64_t Low;
  std::int64_t High;
};

/// The set as sorted, merged ranges; "*" is star. Explicit numbers go into explicitNumbers.
/// False for a malformed set.
bool ParseSequenceSet(std::string_view set, std::int64_t star, std::vector<TRange>& ranges,
                      std::vector<std::int64_t>* explicitNumbers) {
  ranges.clear();
  auto number = [&](std::string_view text, std::int64_t& value) {
    // The star is not entered in explicitNumbers, so a star in an empty mailbox, where its value
    // is 0, is not later reported as a message that does not exist.
    if (text == "*") {
      value = star;
      return true;
    }
    // Ten digits are enough for the largest number allowed and keep the sum below far from
    // overflowing 64 bits; the exact limit is tested once the value is complete.
    if (text.empty() || text.size() > 10) return false;
    value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    // Message numbers and UIDs begin at 1, so an explicit 0 makes the whole set malformed.
    if (value == 0 || value > MaxNumber) return false;
    if (explicitNumbers != nullptr) explicitNumbers->push_back(value);
    return true;
  };
  if (set.empty()) return false;
  std::size_t pos = 0;
  // The loop also runs when pos equals the size. After a trailing comma, as in "1,", this gives
  // one more, empty item, which number() refuses; with "1" alone pos becomes 2 and the loop ends.
  while (pos <= set.size()) {
    std::size_t comma = set.find(',', pos);
    if (comma == std::string_view::npos) comma = set.size();
    const std::string_view item = set.substr(pos, comma - pos);
    const std::size_t colon = item.find(':');
    std::int64_t low = 0;
    std::int64_t high = 0;
    if (colon == std::string_view::npos) {
      if (!number(item, low)) return false;
      high = low;
    } else {
      if (!number(item.substr(0, colon), low) || !number(item.substr(colon + 1), high))
        return false;
      // This also serves a range such as 12:* when the star stands for 10: it becomes 10 to 12 and
      // still covers the last message.
      if (low > high) std::swap(low, high);  // 5:3 is 3:5
    }
    ranges.push_back({low, high});
    pos = comma + 1;
  }
  // Merging looks only at the range before, so the ranges have to be in order of their lower ends
  // first.
  std::sort(ranges.begin(), ranges.end(),
            [](const TRange& a, const TRange& b) { return a.Low < b.Low; });
  std::vector<TRange> merged;
  for (const TRange& r : ranges) {
    // Overlapping and directly adjoining ranges become one. The set 5:3,4,6,9 sorts to 3-5, 4, 6,
    // 9; 4 lies inside 3-5, 6 adjoins 5, and 9 is beyond 7, so 3-6 and 9 remain. No number is
    // therefore addressed twice.
    if (!merged.empty() && r.Low <= merged.back().High + 1)
      merged.back().High = std::max(merged.back().High, r.High);
    else
      merged.push_back(r);
  }
  ranges = std::move(merged);
  return true;
}

// A binary search that relies on ranges being sorted and disjoint, as ParseSequenceSet leaves
// them. It finds the first range starting above value; the range before that one is then the
// single candidate that could hold it.
bool InRanges(const std::vector<TRange>& ranges, std::int64_t value) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), value,
                             [](std::int64_t v, const TRange& r) { return v < r.Low; });
  return it != ranges.begin() && value <= std::prev(it)->High;
}

// A UID that is not a number counts as -1, which lies below any range of a set, so such a message
// is not addressed in UID mode.
std::int64_t UIDOf(const TPxMessage& message) { return PraxoStrToInt64(message.UID(), -1); }

/// The bytes of a literal: every line and CR LF.
std::int64_t LinesSize(const TStrings& lines) {
  // The two extra bytes per line are its CR LF: the lines "Hello" and "" make 5 + 2 + 0 + 2 = 9.
  // The result is announced to the client as a literal's length, so it must agree with what
  // TLiteralWriter sends.
  std::int64_t size = 0;
  for (int i = 0; i < lines.Count(); ++i) size += std::int64_t(lines[i].size()) + 2;
  return size;
}

/// Opens a write buffer for the lines of one answer unless one is open; flushes it at the end,
/// also when the answer ends with an exception (the lines written so far still go out).
class TWriteBatch {
 public:
  // Batches may be nested. The one that finds no buffering active opens the buffer and is alone in
  // closing it; an inner one, such as that of SendSelectData within a running command, leaves
  // FOpened false and does nothing.
  explicit TWriteBatch(TPxContext* context) : FIO(context->Connection()->IOHandler()) {
    if (FIO != nullptr && !FIO->WriteBufferingActive()) {
      FIO->WriteBufferOpen(WriteBatchBytes);
      FOpened = true;
    }
  }
  ~TWriteBatch() {
    if (!FOpened) return;
    // An exception must not leave a destructor: it would terminate the program, above all while
    // another exception is already unwinding.
    try {
      FIO->WriteBufferClose();
    } catch (...) {
      // The connection failed while the last lines went out; the read that follows ends it.
      PxIgnoreException("TPxIMAP4Server.WriteBatch");
    }
  }
  // A copy would close the same buffer a second time.
  TWriteBatch(const TWriteBatch&) = delete;
  TWriteBatch& operator=(const TWriteBatch&) = delete;

 private:
  // Not owned; the connection's handler has to outlive the batch.
  TPxIOHandler* FIO;
  bool FOpened = false;
};

}  // namespace

// ---- TPxIMAP4PeerContext ----------------------------------------------------------------------

TPxIMAP4PeerContext::TPxIMAP4PeerContext(TPxTCPConnection* connection, TPxYarn* yarn,
                                         TPxContextList* list)
    : TPxServerContext(connection, yarn, list), FMailBox(std::make_unique<TPxMailBox>()) {}

TPxIMAP4PeerContext::~TPxIMAP4PeerContext() = default;

// False both for a handler without TLS and for a TLS handler that still passes bytes through in
// the clear, as it does before STARTTLS.
bool TPxIMAP4PeerContext::UsingTLS() const {
  const TPxSSLIOHandlerSocketBase* tls = TLSHandler(this);
  return tls != nullptr && !tls->PassThrough();
}

// ---- TPxIMAP4Server: frame --------------------------------------------------------------------

TPxIMAP4Server::TPxIMAP4Server() {
  // The clear-text port and the port for STARTTLS are the same, since STARTTLS upgrades a running
  // connection; implicit TLS has its own port because there the handshake comes first.
  FRegularProtPort = 143;
  FImplicitTLSProtPort = 993;
  FExplicitTLSProtPort = 143;
  SetDefaultPort(143);
  // Peer and the casts in the command hooks depend on this context class.
  SetContextClass(PxContextClassOf<TPxIMAP4PeerContext>());
  SetIdleTimeout(DefaultIdleTimeout);
  // HELP is no IMAP4 command: no help block is added to the table.
  HelpReply().Clear();
}

// Stopping happens here, while this class's members and overrides still exist, because running
// sessions call into them.
TPxIMAP4Server::~TPxIMAP4Server() { StopOnDestroy(); }

TPxReplyClass TPxIMAP4Server::GetReplyClass() { return PxReplyClass<TPxReplyIMAP4>(); }

// The reply class passed in is ignored: the collection made is TPxRepliesIMAP4 in any case.
TPxRepliesClass TPxIMAP4Server::GetRepliesClass() {
  return [](TPxReplyClass) -> std::unique_ptr<TPxReplies> {
    return std::make_unique<TPxRepliesIMAP4>();
  };
}

namespace {
// Takes over the reply, fills in its code and text, and hands it back to the caller.
std::unique_ptr<TPxReply> Made(std::unique_ptr<TPxReply> reply, std::string_view code,
                               const TPxResourceString& text) {
  reply->SetReply(code, LoadResString(text));
  return reply;
}
}  // namespace

// SendGreeting writes a line of its own and ignores the reply it is given, so changing this text
// does not change what a client sees on connecting.
std::unique_ptr<TPxReply> TPxIMAP4Server::CreateGreeting() {
  return Made(MakeReply(), "OK", RSIMAP4SvrWelcome);
}
std::unique_ptr<TPxReply> TPxIMAP4Server::CreateExceptionReply() {
  return Made(MakeReply(), "BAD", RSIMAP4SvrInternalError);
}
std::unique_ptr<TPxReply> TPxIMAP4Server::CreateHelpReply() {
  return Made(MakeReply(), "OK", RSIMAP4SvrHelpFollows);
}
std::unique_ptr<TPxReply> TPxIMAP4Server::CreateMaxConnectionReply() {
  return Made(MakeReply(), "BAD", RSIMAP4SvrTooManyCons);
}
// An unknown word is answered by DoReplyUnknownCommand with a tagged NO built there, not with this
// reply's code.
std::unique_ptr<TPxReply> TPxIMAP4Server::CreateReplyUnknownCommand() {
  return Made(MakeReply(), "BAD", RSIMAP4SvrUnknownCmd);
}

// Pairs a command word with the method that runs it; a new command needs one more entry in the
// table below.
struct TPxIMAP4Server::TCommandEntry {
  const char* Word;
  void (TPxIMAP4Server::*Handler)(TPxCommand&);
};

void TPxIMAP4Server::InitializeCommandHandlers() {
  // The base class sets up its own handlers before the IMAP4 words are added to the same
  // collection.
  TPxExplicitTLSServer::InitializeCommandHandlers();
  const TCommandEntry entries[] = {
      {"CAPABILITY", &TPxIMAP4Server::DoCommandCAPABILITY},
      {"NOOP", &TPxIMAP4Server::DoCommandNOOP},
      {"LOGOUT", &TPxIMAP4Server::DoCommandLOGOUT},
      {"AUTHENTICATE", &TPxIMAP4Server::DoCommandAUTHENTICATE},
      {"LOGIN", &TPxIMAP4Server::DoCommandLOGIN},
      {"SELECT", &TPxIMAP4Server::DoCommandSELECT},
      {"EXAMINE", &TPxIMAP4Server::DoCommandEXAMINE},
      {"CREATE", &TPxIMAP4Server::DoCommandCREATE},
      {"DELETE", &TPxIMAP4Server::DoCommandDELETE},
      {"RENAME", &TPxIMAP4Server::DoCommandRENAME},
      {"SUBSCRIBE", &TPxIMAP4Server::DoCommandSUBSCRIBE},
      {"UNSUBSCRIBE", &TPxIMAP4Server::DoCommandUNSUBSCRIBE},
      {"LIST", &TPxIMAP4Server::DoCommandLIST},
      {"LSUB", &TPxIMAP4Server::DoCommandLSUB},
      {"STATUS", &TPxIMAP4Server::DoCommandSTATUS},
      {"APPEND", &TPxIMAP4Server::DoCommandAPPEND},
      {"CHECK", &TPxIMAP4Server::DoCommandCHECK},
      {"CLOSE", &TPxIMAP4Server::DoCommandCLOSE},
      {"EXPUNGE", &TPxIMAP4Server::DoCommandEXPUNGE},
      {"SEARCH", &TPxIMAP4Server::DoCommandSEARCH},
      {"FETCH", &TPxIMAP4Server::DoCommandFETCH},
      {"STORE", &TPxIMAP4Server::DoCommandSTORE},
      {"COPY", &TPxIMAP4Server::DoCommandCOPY},
      {"UID", &TPxIMAP4Server::DoCommandUID},
      {"X", &TPxIMAP4Server::DoCommandX},
      {"STARTTLS", &TPxIMAP4Server::DoCommandSTARTTLS},
  };
  // The table is local to this call, so what a handler needs later is copied out of the entry
  // before it goes away.
  for (const TCommandEntry& entry : entries) {
    TPxCommandHandler& handler = CommandHandlers().Add(entry.Word);
    // The arguments are read by the handlers (quoted strings and lists hold blanks).
    handler.SetParseParams(false);
    handler.NormalReply().SetCode("OK");
    // Copied so that the lambda holds the pointer itself and no reference into the table.
    auto method = entry.Handler;
    handler.OnCommand = [this, method](TPxCommand& command) {
      // Params: the arguments, quoted strings unquoted and lists whole.
      std::vector<TArg> args;
      // When the text does not split, Params is left as it was and the method still runs; methods
      // that depend on correct quoting call Arguments themselves and refuse the command.
      if (SplitArguments(command.UnparsedParams(), args)) ToStrings(args, command.Params());
      // A command's answer leaves in one write: an untagged line and its completion sent apart
      // would wait on the peer's delayed acknowledgement.
      TWriteBatch batch(command.Context());
      (this->*method)(command);
    };
  }
  // This hook runs before the command word is looked up and removes the tag from the line, without
  // which the tag would be taken for the command.
  CommandHandlers().OnBeforeCommandHandler = [this](TPxCommandHandlers& sender, std::string& line,
                                                    TPxContext* context) {
    DoBeforeCmd(sender, line, context);
  };
  // Exceptions thrown by a DoCommand method, such as that of RaiseInvalidSet, are turned into a
  // tagged BAD through this hook.
  CommandHandlers().OnCommandHandlersException = [this](const std::string& text,
                                                        TPxContext* context) {
    DoCmdHandlersException(text, context);
  };
}

void TPxIMAP4Server::DoConnect(TPxContext* context) {
  // The limit is set before the base class goes on with the connection, so it already holds for
  // the first command line.
  if (TPxIOHandler* io = context->Connection()->IOHandler()) io->SetMaxLineLength(CommandLineLimit);
  TPxExplicitTLSServer::DoConnect(context);
}

void TPxIMAP4Server::SendGreeting(TPxContext* context, TPxReply&) {
  if (UseTLS() == TPxUseTLS::utUseImplicitTLS) {
    // TLS from the first byte: the handshake comes before the greeting.
    if (TPxSSLIOHandlerSocketBase* tls = TLSHandler(context)) tls->SetPassThrough(false);
  }
  // In safer mode the greeting is the bare status, without the product text and version.
  DoSendReply(context, FSaferMode ? std::string("* OK")
                                  : "* OK " + Msg(RSIMAP4SvrGreetingVersion) + GetPraxoVersion());
}

void TPxIMAP4Server::DoMaxConnectionsExceeded(TPxIOHandler* ioHandler) {
  // RFC 3501 7.1.5: a connection the server will not serve is told so with BYE.
  const std::string line = "* BYE " + Msg(RSIMAP4SvrTooManyCons) + "\r\n";
  // Written straight to the handler: a refused connection has no context, so neither DoSendReply
  // nor its OnBeforeSend event is available.
  ioHandler->Write(line.data(), line.size());
}

std::string TPxIMAP4Server::ReadCommandLine(TPxContext* context) {
  // Only the exception for an overlong line is handled; others, a lost connection for instance,
  // pass on and end the session.
  try {
    return TPxExplicitTLSServer::ReadCommandLine(context);
  } catch (const EPxReadLnMaxLineLengthExceeded& error) {
    // The reader has skipped the rest of the line; the client is told and may go on.
    DoSendReply(context, "* BAD " + error.Message());
    // The refused line is replaced by an empty one, so none of its text is run as a command.
    return {};
  }
}

void TPxIMAP4Server::DoBeforeCmd(TPxCommandHandlers& sender, std::string& line,
                                 TPxContext* context) {
  auto& peer = dynamic_cast<TPxIMAP4PeerContext&>(*context);
  // The tag is kept twice: the parsed request supplies the one written in replies, FIMAP4Tag the
  // one handed to the application's events. The request must be parsed here, while the line still
  // has its tag.
  peer.FLastCommand.ParseRequest(line);
  const std::size_t space = line.find(' ');
  peer.FIMAP4Tag = line.substr(0, space);
  // "a1 NOOP" leaves "NOOP" with tag "a1". A line without a blank is all tag, and the command text
  // becomes empty. The application's event runs last and so sees, and may change, the line without
  // its tag.
  line = space == std::string::npos ? std::string() : std::string(TrimView(line.substr(space + 1)));
  if (OnBeforeCmd) OnBeforeCmd(sender, line, context);
}

void TPxIMAP4Server::DoReplyUnknownCommand(TPxContext* context, const std::string&) {
  auto& peer = dynamic_cast<TPxIMAP4PeerContext&>(*context);
  // Without a tag the answer is sent untagged with "*", because a line beginning with a blank
  // would not be a valid response.
  const std::string& tag = peer.FLastCommand.SequenceNumber();
  DoSendReply(context, (tag.empty() ? std::string("*") : tag) + " NO " + Msg(RSIMAP4SvrUnknownCmd));
}

void TPxIMAP4Server::DoCmdHandlersException(const std::string& text, TPxContext* context) {
  auto& peer = dynamic_cast<TPxIMAP4PeerContext&>(*context);
  // The application hears of the error before the client is answered.
  if (OnCommandError) OnCommandError(context, peer.IMAP4Tag(), text);
  const std::string& tag = peer.FLastCommand.SequenceNumber();
  // The command still ends: the client waits for its tag.
  try {
    std::string line = (tag.empty() ? std::string("*") : tag) + " BAD " +
                       (text.empty() ? Msg(RSIMAP4SvrInternalError) : text);
    // Exception text may hold line breaks. Sent as they are, they would split the answer and let
    // the remainder pass for a response of its own, so CR, LF and NUL become blanks.
    for (char& c : line)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    DoSendReply(context, line);
  } catch (const std::exception& error) {
    // A failure that ends the connection has to travel on so that the session stops; another
    // failure while answering is noted and dropped.
    if (PxEndsConnection(error)) throw;
    PxIgnoreException("TPxIMAP4Server.CommandError");
  }
}

// ---- reply senders ----------------------------------------------------------------------------

void TPxIMAP4Server::DoSendReply(TPxContext* context, std::string_view line) {
  // The event gets the line without its CR LF. Literal contents do not come through here but go to
  // the handler directly, so the event does not see them.
  if (OnBeforeSend) OnBeforeSend(context, std::string(line));
  std::string wire;
  // Line and line end are joined first and leave in one Write, so nothing can come between them.
  wire.reserve(line.size() + 2);
  wire.append(line);
  wire.append("\r\n");
  context->Connection()->IOHandler()->Write(wire.data(), wire.size());
}

void TPxIMAP4Server::DoSendReply(TPxContext* context, std::string_view format,
                                 std::initializer_list<TPxFormatArg> args) {
  // The formatted text goes through the plain overload, so both forms raise OnBeforeSend and add
  // the line end in the same way.
  DoSendReply(context, PraxoFormat(format, args));
}

void TPxIMAP4Server::SendTagged(TPxCommand& command, std::string_view status,
                                std::string_view text) {
  // This builds the line that completes a command, such as "a1 OK Completed". Callers return after
  // it, as a command may be completed just once. With empty text only tag and status are sent,
  // which safer mode uses to refuse without a reason.
  TPxIMAP4PeerContext& peer = Peer(command);
  std::string line = peer.FLastCommand.SequenceNumber();
  line += ' ';
  line += status;
  if (!text.empty()) {
    line += ' ';
    line += text;
  }
  DoSendReply(command.Context(), line);
}

void TPxIMAP4Server::SendOkReply(TPxCommand& command, std::string_view text) {
  SendTagged(command, "OK", text);
}
void TPxIMAP4Server::SendBadReply(TPxCommand& command, std::string_view text) {
  SendTagged(command, "BAD", text);
}
void TPxIMAP4Server::SendBadReply(TPxCommand& command, std::string_view format,
                                  std::initializer_list<TPxFormatArg> args) {
  SendTagged(command, "BAD", PraxoFormat(format, args));
}
void TPxIMAP4Server::SendNoReply(TPxCommand& command, std::string_view text) {
  SendTagged(command, "NO", text);
}
void TPxIMAP4Server::SendNoReply(TPxCommand& command, std::string_view format,
                                 std::initializer_list<TPxFormatArg> args) {
  SendTagged(command, "NO", PraxoFormat(format, args));
}
// Answered with NO, since the command is well formed but not allowed in the present state.
void TPxIMAP4Server::SendWrongConnectionState(TPxCommand& command) {
  SendNoReply(command, Msg(RSIMAP4SvrWrongConnectionState));
}
void TPxIMAP4Server::SendErrorOpenedReadOnly(TPxCommand& command) {
  SendNoReply(command, Msg(RSIMAP4SvrOpenedReadOnly));
}
void TPxIMAP4Server::SendUnsupportedCommand(TPxCommand& command) {
  SendBadReply(command, Msg(RSIMAP4SvrUnsupportedCommand));
}
void TPxIMAP4Server::SendIncorrectNumberOfParameters(TPxCommand& command) {
  SendBadReply(command, Msg(RSIMAP4SvrIncorrectNumberOfParameters));
}
// Sent when a built-in command needs a storage event that the application has not assigned.
void TPxIMAP4Server::SendUnassignedDefaultMechanism(TPxCommand& command) {
  SendBadReply(command, Msg(RSIMAP4SvrUnassignedProcedure));
}
void TPxIMAP4Server::MustUseTLS(TPxCommand& command) {
  // The reply is written before the disconnect is requested, so the client learns why the
  // connection closes.
  SendNoReply(command, Msg(RSIMAP4SvrMustIssueSTARTTLS));
  command.SetDisconnect(true);
}

// ---- parameter routines -----------------------------------------------------------------------

bool TPxIMAP4Server::ReassembleParams(char openChar, TStrings& params, int paramIndex) {
  // For quotes the opening and closing characters are the same; this is why a lone quote needs the
  // length test below.
  const char closeChar = openChar == '(' ? ')' : openChar == '[' ? ']' : openChar;
  if (paramIndex < 0 || paramIndex >= params.Count()) return false;
  const std::string first = params[paramIndex];
  if (first.empty() || first[0] != openChar) return false;
  // The argument is already whole. At least two characters are required so that a single quote
  // does not count as both its own beginning and its end.
  if (first.size() >= 2 && first.back() == closeChar) {
    params.SetStrings(paramIndex, first.substr(1, first.size() - 2));
    return true;
  }
  std::string joined = first.substr(1);
  // Joins following parameters until one ends with the closing character: "(\Seen" and "\Draft)"
  // become "\Seen \Draft". Each one used is deleted from the list, so later parameters move down.
  while (paramIndex + 1 < params.Count()) {
    const std::string next = params[paramIndex + 1];
    params.Delete(paramIndex + 1);
    joined += ' ';
    if (!next.empty() && next.back() == closeChar) {
      joined += next.substr(0, next.size() - 1);
      params.SetStrings(paramIndex, joined);
      return true;
    }
    joined += next;
  }
  // The closing character was not found. The parameters after paramIndex have been removed by
  // then, while the one at paramIndex still has its first text.
  return false;
}

bool TPxIMAP4Server::ReinterpretParamAsFlags(TStrings& params, int paramIndex) {
  return ReassembleParams('(', params, paramIndex);
}
bool TPxIMAP4Server::ReinterpretParamAsDataItems(TStrings& params, int paramIndex) {
  return ReassembleParams('(', params, paramIndex);
}
bool TPxIMAP4Server::ReinterpretParamAsQuotedStr(TStrings& params, int paramIndex) {
  return ReassembleParams('"', params, paramIndex);
}

bool TPxIMAP4Server::ReinterpretParamAsMailBox(TStrings& params, int paramIndex) {
  // An empty or absent name is refused. In a command's Params, quotes have already been removed by
  // SplitArguments, so a quoted name normally arrives here without them and is accepted as it
  // stands.
  if (paramIndex < 0 || paramIndex >= params.Count() || params[paramIndex].empty()) return false;
  if (params[paramIndex][0] == '"') return ReinterpretParamAsQuotedStr(params, paramIndex);
  return true;
}

std::string TPxIMAP4Server::StripQuotesIfNecessary(std::string_view text) {
  // Removes one outer pair and resolves no escapes. A text that is a single quote character is
  // returned unchanged.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

bool TPxIMAP4Server::FlagStringToFlagList(TStrings& list, std::string_view text) {
  // The list is emptied even when the text turns out not to be in parentheses, so the caller
  // starts from an empty list if it then reads the flags as plain words.
  list.Clear();
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  PxGlobalProtocols::BreakApart(text.substr(1, text.size() - 2), " ", list);
  return true;
}

std::string TPxIMAP4Server::MessageFlagSetToStr(TPxMessageFlagsSet flags) {
  return PxIMAP4Text::MessageFlagSetToStr(flags);
}

std::int64_t TPxIMAP4Server::GetRecordForUID(std::string_view uid, TPxMailBox& mailBox) {
  // A UID that is no number gives -1 and is rejected at once; otherwise it would match a message
  // whose own UID is not numeric, as UIDOf gives -1 there too.
  const std::int64_t wanted = PraxoStrToInt64(uid, -1);
  if (wanted < 0) return -1;
  TPxMessageCollection& list = mailBox.MessageList();
  // A linear walk that returns the zero-based index of the first match, one less than the
  // message's sequence number.
  for (int i = 0; i < list.Count(); ++i)
    if (UIDOf(list.GetPxMessage(i)) == wanted) return i;
  return -1;
}

namespace {

/// The list indexes a set addresses, ascending. In sequence mode a number beyond the list is
/// put in missing (and nothing more is looked at); in UID mode UIDs not in the list are skipped.
/// False for a malformed set.
bool SetToIndexes(bool useUID, TPxMailBox& mailBox, std::string_view set, std::vector<int>& indexes,
                  std::int64_t& missing) {
  indexes.clear();
  missing = 0;
  TPxMessageCollection& list = mailBox.MessageList();
  const int count = list.Count();
  std::vector<TRange> ranges;
  if (useUID) {
    // "*" is the UID of the last message (RFC 3501 6.4.8).
    std::int64_t highest = 0;
    // The maximum is looked for over the whole list, so the star is right even if the messages are
    // not in UID order. In an empty mailbox it stays 0.
    for (int i = 0; i < count; ++i) highest = std::max(highest, UIDOf(list.GetPxMessage(i)));
    // No explicit numbers are collected: a UID without a message is not an error, so missing
    // remains 0 in UID mode.
    if (!ParseSequenceSet(set, highest, ranges, nullptr)) return false;
    // Walking the messages instead of the numbers keeps the cost bound to the mailbox's size, even
    // for a set like 1:4294967295, and gives the indexes in ascending order.
    for (int i = 0; i < count; ++i)
      if (InRanges(ranges, UIDOf(list.GetPxMessage(i)))) indexes.push_back(i);
    return true;
  }
  std::vector<std::int64_t> numbers;
  if (!ParseSequenceSet(set, count, ranges, &numbers)) return false;
  // With 5 messages the set 2:4,9 collects 2, 4 and 9; 9 is beyond 5, so it is put in missing and
  // no index is returned, not even for 2 to 4.
  for (std::int64_t n : numbers) {
    if (n > count) {
      missing = n;
      return true;
    }
  }
  // Clamping to 1 and count guards the list access: in an empty mailbox a star gives the range
  // 0-0, for which the loop does not run. The ranges are disjoint, so an index is added once.
  for (const TRange& r : ranges)
    for (std::int64_t n = std::max<std::int64_t>(r.Low, 1); n <= std::min<std::int64_t>(r.High, count);
         ++n)
      indexes.push_back(static_cast<int>(n - 1));
  return true;
}

// Ends the command by exception; the text, with the offending set in it, reaches the client as a
// tagged BAD by way of DoCmdHandlersException.
void RaiseInvalidSet(std::string_view set) {
  throw EPxIMAP4ServerException(
      PraxoFormat(LoadResString(RSIMAP4SvrInvalidMessageSet), {std::string(set)}));
}

}  // namespace

bool TPxIMAP4Server::MessageSetToMessageNumbers(bool useUID, TPxCommand& command,
                                                std::string_view messageSet,
                                                TStrings& messageNumbers) {
  // The result holds one-based sequence numbers in both modes, so in UID mode it turns UIDs into
  // message numbers. False means that BAD has been sent and the caller must not answer again.
  messageNumbers.Clear();
  std::vector<int> indexes;
  std::int64_t missing = 0;
  if (!SetToIndexes(useUID, Peer(command).MailBox(), messageSet, indexes, missing))
    RaiseInvalidSet(messageSet);
  if (missing > 0) {
    SendBadReply(command, Msg(RSIMAP4SvrMessageDoesNotExist), {missing});
    return false;
  }
  for (int index : indexes) messageNumbers.Add(std::to_string(index + 1));
  return true;
}

// ---- common pattern of the handlers -----------------------------------------------------------

bool TPxIMAP4Server::Dispatch(TPxCommand& command, const TIMAP4CommandEvent& event) {
  // The application's event answers the command; else the built-in behaviour, when enabled.
  if (event) {
    // The event then owns the whole answer, including the tagged completion. The false returned
    // tells the handler to leave at once, otherwise the client would get two completions.
    TPxIMAP4PeerContext& peer = Peer(command);
    event(command.Context(), peer.IMAP4Tag(), command.UnparsedParams());
    return false;
  }
  return FUseDefaultMechanisms;
}

namespace {

bool InStates(const TPxIMAP4PeerContext& peer, std::initializer_list<State> states) {
  // csAny in the list admits any state.
  for (State s : states)
    if (s == State::csAny || peer.ConnectionState() == s) return true;
  return false;
}

// Looks at the mailbox object and not at the command that opened it, so it also covers a SELECT
// whose open event set the mailbox read-only.
bool ReadOnly(TPxIMAP4PeerContext& peer) {
  return peer.MailBox().State() == TPxMailBoxState::msReadOnly;
}

/// Whether the arguments of the command split (an unterminated quoted string or list does not).
bool Arguments(TPxCommand& command, std::vector<TArg>& args) {
  // Splits the text anew to obtain the kinds of the arguments, which Params does not carry.
  return SplitArguments(command.UnparsedParams(), args);
}

}  // namespace

bool TPxIMAP4Server::CanStartTLS(TPxIMAP4PeerContext& context) const {
  // Tells whether STARTTLS is configured and technically possible; whether TLS is already running
  // is a separate question that callers ask with UsingTLS.
  return TLSHandler(&context) != nullptr &&
         (UseTLS() == TPxUseTLS::utUseRequireTLS || UseTLS() == TPxUseTLS::utUseExplicitTLS);
}

bool TPxIMAP4Server::TLSIsRequired(TPxIMAP4PeerContext& context) const {
  // Once the connection is encrypted this becomes false, so the same check lets LOGIN and
  // AUTHENTICATE through after STARTTLS.
  return UseTLS() == TPxUseTLS::utUseRequireTLS && !context.UsingTLS();
}

bool TPxIMAP4Server::Admit(TPxCommand& command, std::initializer_list<State> states,
                           const TIMAP4CommandEvent& event) {
  // The state is tested before the event is raised, so an application's handler is not called for
  // a command that the state forbids. False means in any case that the caller returns without a
  // reply.
  if (!InStates(Peer(command), states)) {
    SendWrongConnectionState(command);
    return false;
  }
  return Dispatch(command, event);
}

void TPxIMAP4Server::SendCompleted(TPxCommand& command, bool done,
                                   const TPxResourceString& failure) {
  // The result of the storage event decides the completion; failure names the text sent with NO.
  if (done)
    SendOkReply(command, Msg(RSIMAP4SvrCompleted));
  else
    SendNoReply(command, Msg(failure));
}

// ---- session commands -------------------------------------------------------------------------

void TPxIMAP4Server::DoCommandCAPABILITY(TPxCommand& command) {
  // This command has no state check: a client may ask before logging in and again after TLS has
  // started, when the answer can differ.
  if (!Dispatch(command, OnCommandCAPABILITY)) return;
  TPxIMAP4PeerContext& peer = Peer(command);
  // What is offered follows the configuration: AUTH=PLAIN only with an AUTHENTICATE handler,
  // STARTTLS while TLS can start, LOGINDISABLED while LOGIN would be refused (RFC 3501 6.2.3).
  std::string line = "* CAPABILITY IMAP4rev1";
  // With TLS required and not yet running, and an AUTHENTICATE handler assigned, the line is "*
  // CAPABILITY IMAP4rev1 AUTH=PLAIN STARTTLS LOGINDISABLED"; after the handshake it shrinks to "*
  // CAPABILITY IMAP4rev1 AUTH=PLAIN".
  if (OnCommandAUTHENTICATE) line += " AUTH=PLAIN";
  if (CanStartTLS(peer) && !peer.UsingTLS()) line += " STARTTLS";
  if (TLSIsRequired(peer)) line += " LOGINDISABLED";
  DoSendReply(command.Context(), line);
  SendOkReply(command, Msg(RSIMAP4SvrCompleted));
}

void TPxIMAP4Server::DoCommandNOOP(TPxCommand& command) {
  if (!Dispatch(command, OnCommandNOOP)) return;
  SendOkReply(command, Msg(RSIMAP4SvrCompleted));
}

void TPxIMAP4Server::DoCommandLOGOUT(TPxCommand& command) {
  if (!Dispatch(command, OnCommandLOGOUT)) return;
  TPxIMAP4PeerContext& peer = Peer(command);
  // The untagged BYE goes before the tagged OK, the order RFC 3501 demands. The connection is
  // marked for closing only after both are written.
  DoSendReply(command.Context(), "* BYE " + Msg(RSIMAP4SvrBye));
  SendOkReply(command, Msg(RSIMAP4SvrCompleted));
  peer.MailBox().Clear();
  command.SetDisconnect(true);
}

void TPxIMAP4Server::DoCommandAUTHENTICATE(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  // There is no built-in mechanism, so Dispatch is not used. The event carries out the whole
  // exchange and completes the command; nothing here changes the connection state.
  if (!OnCommandAUTHENTICATE) return SendUnsupportedCommand(command);
  if (TLSIsRequired(peer)) return MustUseTLS(command);
  OnCommandAUTHENTICATE(command.Context(), peer.IMAP4Tag(), command.UnparsedParams());
}

void TPxIMAP4Server::DoCommandLOGIN(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  // Tested ahead of Dispatch, so that even an application's own LOGIN handler is not reached while
  // required TLS is missing.
  if (TLSIsRequired(peer)) return MustUseTLS(command);
  if (!Dispatch(command, OnCommandLOGIN)) return;
  if (!OnDefMechDoesImapMailBoxExist) return SendUnassignedDefaultMechanism(command);
  std::vector<TArg> args;
  // The user name and password are astrings: an atom or a quoted string with its escapes.
  if (!Arguments(command, args) || args.size() < 2) {
    // Safer mode answers the failures below with the same bare NO, so a client cannot tell a
    // malformed command or an unknown user from a wrong password.
    if (FSaferMode) return SendNoReply(command);
    return SendIncorrectNumberOfParameters(command);
  }
  const std::string& user = args[0].Text;
  const std::string& password = args[1].Text;
  if (!OnDefMechDoesImapMailBoxExist(user, "")) {
    if (FSaferMode) return SendNoReply(command);
    return SendNoReply(command, Msg(RSIMAP4SvrUnknownUsername));
  }
  // With no default password configured no login succeeds, whatever the client sends; an empty
  // password does not match an empty setting.
  if (FDefaultPassword.empty() || password != FDefaultPassword) {
    if (FSaferMode) return SendNoReply(command);
    return SendNoReply(command, Msg(RSIMAP4SvrIncorrectPassword));
  }
  // Set only after both checks have passed. The login name is what the storage events receive from
  // here on to find the user's mailboxes.
  peer.FLoginName = user;
  peer.FConnectionState = State::csAuthenticated;
  SendOkReply(command, Msg(RSIMAP4SvrCompleted));
}

void TPxIMAP4Server::DoCommandX(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  // The command exists only through its event; without one it is reported as unsupported.
  if (!OnCommandX) return SendUnsupportedCommand(command);
  OnCommandX(command.Context(), peer.IMAP4Tag(), command.UnparsedParams());
}

void TPxIMAP4Server::DoCommandSTARTTLS(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  if (!CanStartTLS(peer)) {
    // With an error event assigned, the refusal is left to it and no reply is written here.
    if (OnCommandError)
      OnCommandError(command.Context(), peer.IMAP4Tag(), command.UnparsedParams());
    else
      SendUnsupportedCommand(command);
    return;
  }
  // TLS may be started once per connection; a second request is answered BAD and the running
  // session continues.
  if (peer.UsingTLS()) return SendBadReply(command, Msg(RSIMAP4SvrNotPermittedWithTLS));
  SendOkReply(command, Msg(RSIMAP4SvrBeginTLSNegotiation));
  // The OK still sits in the command's write batch. It has to leave in the clear before the
  // handshake starts, or the client would keep waiting for it while the server waits for the
  // client's first handshake message.
  command.Context()->Connection()->IOHandler()->WriteBufferClose();
  // What the client sent in the clear after the command is refused by the TLS handler, which
  // closes the connection rather than take it as protected.
  TLSHandler(command.Context())->SetPassThrough(false);
}

// ---- mailbox commands -------------------------------------------------------------------------

void TPxIMAP4Server::SendSelectData(TPxCommand& command, bool readOnly) {
  TPxIMAP4PeerContext& peer = Peer(command);
  TPxMailBox& box = peer.MailBox();
  TPxContext* context = command.Context();
  const int listed = box.MessageList().Count();
  // A storage that fills only the counters at opening leaves the message list empty; the total is
  // then reported instead.
  const int exists = listed > 0 ? listed : box.TotalMsgs();
  const TPxMessageFlagsSet all{TPxMessageFlags::mfAnswered, TPxMessageFlags::mfFlagged,
                               TPxMessageFlags::mfDeleted, TPxMessageFlags::mfDraft,
                               TPxMessageFlags::mfSeen};
  // A storage that names no flags is taken to know the five system flags a client can set.
  const TPxMessageFlagsSet flags = box.Flags().Empty() ? all : box.Flags();
  // STORE changes the session's copy of the flags; only the flags the storage names as
  // changeable outlive the session, so only those are listed as permanent (RFC 3501 7.1).
  const TPxMessageFlagsSet permanent = box.ChangeableFlags();
  // Has no effect during a command, whose batch is already open; on its own it gathers these lines
  // into one write.
  TWriteBatch batch(context);
  DoSendReply(context, "* FLAGS (" + MessageFlagSetToStr(flags) + ")");
  DoSendReply(context, "* " + std::to_string(exists) + " EXISTS");
  DoSendReply(context, "* " + std::to_string(box.RecentMsgs()) + " RECENT");
  // The line is left out when no unseen message is known, because message number 0 does not exist.
  if (box.FirstUnseenMsg() > 0)
    DoSendReply(context, "* OK [UNSEEN " + std::to_string(box.FirstUnseenMsg()) + "]");
  // The validity line is sent in any case, with 1 as the value when the storage gives none.
  DoSendReply(context, "* OK [UIDVALIDITY " + (box.UIDValidity().empty() ? "1" : box.UIDValidity()) + "]");
  // Unlike the validity, the next UID is omitted when unknown, since no invented value is put in
  // its place here.
  if (!box.UIDNext().empty()) DoSendReply(context, "* OK [UIDNEXT " + box.UIDNext() + "]");
  // For a read-only mailbox the list is empty, which tells the client that no flag change would
  // last.
  DoSendReply(context, "* OK [PERMANENTFLAGS (" +
                           (readOnly ? std::string() : MessageFlagSetToStr(permanent)) + ")]");
}

void TPxIMAP4Server::DoCommandSELECT(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  // The previous mailbox is closed before anything else is checked. If this SELECT then fails, the
  // session is authenticated with no mailbox selected, as RFC 3501 describes.
  if (peer.FConnectionState == State::csSelected) {
    peer.MailBox().Clear();
    peer.FConnectionState = State::csAuthenticated;
  }
  if (!Admit(command, {State::csAuthenticated, State::csSelected}, OnCommandSELECT)) return;
  if (!OnDefMechOpenMailBox) return SendUnassignedDefaultMechanism(command);
  // On false nothing is sent from here, so the open event itself must have answered the client.
  // The second argument asks for read-write access.
  if (!OnDefMechOpenMailBox(command, false)) return;
  peer.FConnectionState = State::csSelected;
  // Read after the open event, which may have decided that the mailbox can only be read; the
  // completion text then says so.
  const bool readOnly = ReadOnly(peer);
  SendSelectData(command, readOnly);
  SendOkReply(command, Msg(readOnly ? RSIMAP4SvrReadOnlyCompleted : RSIMAP4SvrReadWriteCompleted));
}

void TPxIMAP4Server::DoCommandEXAMINE(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  if (!Admit(command, {State::csAuthenticated, State::csSelected}, OnCommandEXAMINE)) return;
  if (!OnDefMechOpenMailBox) return SendUnassignedDefaultMechanism(command);
  // True asks for read-only access. As with SELECT, the event must already have answered when it
  // returns false.
  if (!OnDefMechOpenMailBox(command, true)) return;
  peer.FConnectionState = State::csSelected;
  // A mailbox opened by EXAMINE is never changed, whatever the open set (RFC 3501 6.3.2).
  peer.MailBox().SetState(TPxMailBoxState::msReadOnly);
  SendSelectData(command, true);
  SendOkReply(command, Msg(RSIMAP4SvrReadOnlyCompleted));
}

void TPxIMAP4Server::DoCommandCREATE(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  if (!Admit(command, {State::csAuthenticated, State::csSelected}, OnCommandCREATE)) return;
  // The events this command calls are tested before the first is used, so it does not stop halfway
  // because one is unassigned.
  if (!OnDefMechReinterpretParamAsMailBox || !OnDefMechDoesImapMailBoxExist ||
      !OnDefMechCreateMailBox)
    return SendUnassignedDefaultMechanism(command);
  TStrings& params = command.Params();
  if (params.Count() < 1) return SendIncorrectNumberOfParameters(command);
  // The event rewrites the parameter in place, so the name may be taken from the list only after
  // this call.
  if (!OnDefMechReinterpretParamAsMailBox(params, 0))
    return SendBadReply(command, Msg(RSIMAP4SvrMailboxParamInvalid));
  const std::string name = params[0];
  // An existing name is refused before the storage is asked to create anything.
  if (OnDefMechDoesImapMailBoxExist(peer.FLoginName, name))
    return SendBadReply(command, Msg(RSIMAP4SvrMailboxExists));
  SendCompleted(command, OnDefMechCreateMailBox(peer.FLoginName, name), RSIMAP4SvrCreateFailed);
}

void TPxIMAP4Server::DoCommandDELETE(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  if (!Admit(command, {State::csAuthenticated, State::csSelected}, OnCommandDELETE)) return;
  if (!OnDefMechReinterpretParamAsMailBox || !OnDefMechIsMailBoxOpen ||
      !OnDefMechDoesImapMailBoxExist || !OnDefMechDeleteMailBox)
    return SendUnassignedDefaultMechanism(command);
  TStrings& params = command.Params();
  if (params.Count() < 1) return SendIncorrectNumberOfParameters(command);
  if (!OnDefMechReinterpretParamAsMailBox(params, 0))
    return SendBadReply(command, Msg(RSIMAP4SvrMailboxParamInvalid));
  const std::string name = params[0];
  // A mailbox in use is refused with NO before its existence is checked, so the storage does not
  // delete one that a session is working with.
  if (OnDefMechIsMailBoxOpen(peer.FLoginName, name))
    return SendNoReply(command, Msg(RSIMAP4SvrMailboxInUse));
  // Checked separately so that a wrong name and a failed deletion give the client different texts.
  if (!OnDefMechDoesImapMailBoxExist(peer.FLoginName, name))
    return SendNoReply(command, Msg(RSIMAP4SvrMailboxDoesNotExist));
  SendCompleted(command, OnDefMechDeleteMailBox(peer.FLoginName, name), RSIMAP4SvrDeleteFailed);
}

void TPxIMAP4Server::DoCommandRENAME(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  if (!Admit(command, {State::csAuthenticated, State::csSelected}, OnCommandRENAME)) return;
  if (!OnDefMechReinterpretParamAsMailBox || !OnDefMechIsMailBoxOpen ||
      !OnDefMechDoesImapMailBoxExist || !OnDefMechRenameMailBox)
    return SendUnassignedDefaultMechanism(command);
  TStrings& params = command.Params();
  // Both names must be present before either is interpreted.
  if (params.Count() < 2) return SendIncorrectNumberOfParameters(command);
  if (!OnDefMechReinterpretParamAsMailBox(params, 0))
    return SendBadReply(command, Msg(RSIMAP4SvrFirstMailboxParamInvalid));
  const std::string oldName = params[0];
  if (OnDefMechIsMailBoxOpen(peer.FLoginName, oldName))
    return SendNoReply(command, Msg(RSIMAP4SvrMailboxInUse));
  if (!OnDefMechReinterpretParamAsMailBox(params, 1))
    return SendBadReply(command, Msg(RSIMAP4SvrSecondMailboxParamInvalid));
  const std::string newName = params[1];
  // The source has to exist and the target must not. Both are checked before the rename, so the
  // storage event is not called to overwrite a mailbox.
  if (!OnDefMechDoesImapMailBoxExist(peer.FLoginName, oldName))
    return SendNoReply(command, Msg(RSIMAP4SvrRenameSourceMissing));
  if (OnDefMechDoesImapMailBoxExist(peer.FLoginName, newName))
    return SendNoReply(command, Msg(RSIMAP4SvrDestinationExists));
  SendCompleted(command, OnDefMechRenameMailBox(peer.FLoginName, oldName, newName),
                RSIMAP4SvrDeleteFailed);
}

void TPxIMAP4Server::DoCommandSUBSCRIBE(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  // Refused before the event is raised, so the application does not see a subscription request
  // while a read-only mailbox is open.
  if (ReadOnly(peer)) return SendErrorOpenedReadOnly(command);
  if (!Dispatch(command, OnCommandSUBSCRIBE)) return;
  // Subscriptions exist only through the application's event; the built-in behaviour is a BAD
  // reply.
  SendUnsupportedCommand(command);
}

void TPxIMAP4Server::DoCommandUNSUBSCRIBE(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  // The same order as in SUBSCRIBE: read-only test, event, then the unsupported reply.
  if (ReadOnly(peer)) return SendErrorOpenedReadOnly(command);
  if (!Dispatch(command, OnCommandUNSUBSCRIBE)) return;
  SendUnsupportedCommand(command);
}

void TPxIMAP4Server::ListOrLsub(TPxCommand& command, std::string_view word) {
  TPxIMAP4PeerContext& peer = Peer(command);
  // LIST and LSUB share this body and the same storage event; only the response word differs, so
  // LSUB lists the same mailboxes as LIST.
  if (!OnDefMechListMailBox) return SendUnassignedDefaultMechanism(command);
  TStrings& params = command.Params();
  if (params.Count() < 2) return SendIncorrectNumberOfParameters(command);
  // The reference name goes to the storage as given, but of the patterns only a plain "*" is
  // accepted; "%" or "Work*" is answered BAD.
  if (params[1] != "*") return SendBadReply(command, Msg(RSIMAP4SvrListPatternNotSupported));
  TStringList names;
  TStringList flags;
  if (!OnDefMechListMailBox(peer.FLoginName, params[0], names, flags))
    return SendNoReply(command, Msg(RSIMAP4SvrListFailed));
  const std::string separator = PxIMAP4Text::IMAPQuotedString(std::string(1, FMailBoxSeparator));
  TWriteBatch batch(command.Context());
  for (int i = 0; i < names.Count(); ++i) {
    // Names and flags are parallel lists. A shorter flags list is allowed: the names beyond it get
    // an empty flag list, as in * LIST () "/" "INBOX" when the separator is a slash.
    const std::string flagText = i < flags.Count() ? flags[i] : std::string();
    DoSendReply(command.Context(), "* " + std::string(word) + " (" + flagText + ") " + separator +
                                       " " + PxIMAP4Text::IMAPQuotedString(names[i]));
  }
  SendOkReply(command, Msg(RSIMAP4SvrCompleted));
}

void TPxIMAP4Server::DoCommandLIST(TPxCommand& command) {
  if (!Admit(command, {State::csAuthenticated, State::csSelected}, OnCommandLIST)) return;
  ListOrLsub(command, "LIST");
}

void TPxIMAP4Server::DoCommandLSUB(TPxCommand& command) {
  if (!Admit(command, {State::csAuthenticated, State::csSelected}, OnCommandLSUB)) return;
  ListOrLsub(command, "LSUB");
}

void TPxIMAP4Server::DoCommandSTATUS(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  if (!Admit(command, {State::csAuthenticated, State::csSelected}, OnCommandSTATUS)) return;
  if (!OnDefMechReinterpretParamAsMailBox || !OnDefMechDoesImapMailBoxExist ||
      !OnDefMechSetupMailbox)
    return SendUnassignedDefaultMechanism(command);
  // The arguments are needed in two forms: args tells a list from loose words, while params is
  // what the mailbox event rewrites.
  std::vector<TArg> args;
  TStrings& params = command.Params();
  if (!Arguments(command, args) || params.Count() < 1)
    return SendIncorrectNumberOfParameters(command);
  if (!OnDefMechReinterpretParamAsMailBox(params, 0))
    return SendBadReply(command, Msg(RSIMAP4SvrMailboxParamInvalid));
  const std::string name = params[0];
  if (!OnDefMechDoesImapMailBoxExist(peer.FLoginName, name))
    return SendNoReply(command, Msg(RSIMAP4SvrMailboxDoesNotExist));
  // A mailbox object of its own is filled, so that asking for another mailbox's status leaves the
  // selected one untouched.
  TPxMailBox box;
  OnDefMechSetupMailbox(peer.FLoginName, name, box);
  std::string line = "* STATUS " + PxIMAP4Text::IMAPQuotedString(name) + " (";
  // The items: a list, or words each with at most one parenthesis at either end.
  TStringList items;
  // Starts at 1, behind the mailbox name. Both (MESSAGES UNSEEN) as a list and plain words after
  // the name end up as single item names.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view text = args[i].Text;
    if (args[i].Kind == TArgKind::Group) {
      text = Inner(args[i]);
    } else {
      // The parentheses are tested separately, so a word may have one at its start, one at its
      // end, or both.
      if (!text.empty() && text.front() == '(') text.remove_prefix(1);
      if (!text.empty() && text.back() == ')') text.remove_suffix(1);
    }
    TStringList words;
    PxGlobalProtocols::BreakApart(text, " ", words);
    // Several blanks in a row make empty words, which would otherwise be refused below as unknown
    // items.
    for (int w = 0; w < words.Count(); ++w)
      if (!words[w].empty()) items.Add(words[w]);
  }
  for (int i = 0; i < items.Count(); ++i) {
    const std::string& item = items[i];
    std::string value;
    // Values come from the freshly filled box. Where the storage supplies no next UID or validity,
    // 1 is reported, so each item name is followed by a number.
    if (SameText(item, "MESSAGES"))
      value = std::to_string(box.TotalMsgs());
    else if (SameText(item, "RECENT"))
      value = std::to_string(box.RecentMsgs());
    else if (SameText(item, "UIDNEXT"))
      value = box.UIDNext().empty() ? "1" : box.UIDNext();
    else if (SameText(item, "UIDVALIDITY"))
      value = box.UIDValidity().empty() ? "1" : box.UIDValidity();
    else if (SameText(item, "UNSEEN"))
      value = std::to_string(box.UnseenMsgs());
    else
      return SendBadReply(command, Msg(RSIMAP4SvrParameterNotSupported) + item);
    // The item is repeated in the client's own spelling. Since the line is sent only after the
    // loop, an unsupported item later in the list gives a BAD with no partial STATUS before it.
    line += item + " " + value + " ";
  }
  // With 3 messages and 1 unseen the text is now (MESSAGES 3 UNSEEN 1 and a blank; the blank is
  // cut before the parenthesis closes. With no items the line ends in "(" and nothing is cut.
  if (line.back() == ' ') line.pop_back();
  line += ")";
  DoSendReply(command.Context(), line);
  SendOkReply(command, Msg(RSIMAP4SvrCompleted));
}

void TPxIMAP4Server::DoCommandCHECK(TPxCommand& command) {
  if (!Admit(command, {State::csSelected}, OnCommandCHECK)) return;
  // There is nothing to write back at this point, so the command just succeeds.
  SendOkReply(command, Msg(RSIMAP4SvrCompleted));
}

bool TPxIMAP4Server::ExpungeRecords(TPxCommand& command, bool sendUntagged) {
  TPxIMAP4PeerContext& peer = Peer(command);
  TPxMailBox& box = peer.MailBox();
  TPxMessageCollection& list = box.MessageList();
  bool result = true;
  TWriteBatch batch(command.Context());
  // The index advances only past messages that stay. With 2 and 3 of four messages marked deleted,
  // index 1 is removed twice and the client is told "* 2 EXPUNGE" both times, as the old message 3
  // has become 2.
  int index = 0;
  while (index < list.Count()) {
    TPxMessage& message = list.GetPxMessage(index);
    if (!message.Flags().Contains(TPxMessageFlags::mfDeleted)) {
      ++index;
      continue;
    }
    // The storage is asked first, because message refers to an entry that the next line removes
    // from the list. A failure is remembered for the final answer and does not stop the loop; the
    // entry leaves the session's list either way.
    if (!OnDefMechDeleteMessage(peer.FLoginName, box.Name(), message)) result = false;
    list.Delete(index);
    // The total is kept in step with the list, since SendSelectData and others may read either of
    // them.
    box.SetTotalMsgs(box.TotalMsgs() - 1);
    // The number is the message's number at the time of its removal: the later ones move down.
    if (sendUntagged) DoSendReply(command.Context(), "* " + std::to_string(index + 1) + " EXPUNGE");
  }
  return result;
}

void TPxIMAP4Server::DoCommandCLOSE(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  if (!Admit(command, {State::csSelected}, OnCommandCLOSE)) return;
  // Required even when the mailbox is read-only and nothing would be deleted.
  if (!OnDefMechDeleteMessage) return SendUnassignedDefaultMechanism(command);
  // A mailbox opened read-only loses nothing at CLOSE, and CLOSE tells no EXPUNGE (RFC 3501
  // 6.4.2): the client leaves the mailbox with the command.
  const bool ok = ReadOnly(peer) || ExpungeRecords(command, false);
  // Cleared only now, because ExpungeRecords needs the mailbox's name and messages. The session
  // leaves the selected state even if a deletion failed; the reply alone reports the failure.
  peer.MailBox().Clear();
  peer.FConnectionState = State::csAuthenticated;
  SendCompleted(command, ok, RSIMAP4SvrImplicitExpungeFailed);
}

void TPxIMAP4Server::DoCommandEXPUNGE(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  // State and read-only mode are tested apart from Dispatch, so the read-only refusal comes before
  // the application's event and after the state check.
  if (!InStates(peer, {State::csSelected})) return SendWrongConnectionState(command);
  if (ReadOnly(peer)) return SendErrorOpenedReadOnly(command);
  if (!Dispatch(command, OnCommandEXPUNGE)) return;
  if (!OnDefMechDeleteMessage) return SendUnassignedDefaultMechanism(command);
  SendCompleted(command, ExpungeRecords(command), RSIMAP4SvrExpungeFailed);
}

// ---- message commands -------------------------------------------------------------------------

namespace {

// What ProcessFetch can answer. Both spellings of a whole raw message map to Raw and are told
// apart by the name returned with it.
enum class TFetchItem { UID, FLAGS, Header, Size, Raw, Unsupported };

// Compares without regard to case. The name is set only for a raw message; for the other items it
// is left as the caller passed it.
TFetchItem FetchItemOf(std::string_view item, std::string& name) {
  if (SameText(item, "UID")) return TFetchItem::UID;
  if (SameText(item, "FLAGS")) return TFetchItem::FLAGS;
  if (SameText(item, "RFC822.HEADER")) return TFetchItem::Header;
  if (SameText(item, "RFC822.SIZE")) return TFetchItem::Size;
  // The item a raw message is answered under (RFC 3501 7.4.2: a PEEK is answered without it).
  if (SameText(item, "BODY[]") || SameText(item, "BODY.PEEK[]")) {
    name = "BODY[]";
    return TFetchItem::Raw;
  }
  if (SameText(item, "RFC822") || SameText(item, "RFC822.PEEK")) {
    name = "RFC822";
    return TFetchItem::Raw;
  }
  return TFetchItem::Unsupported;
}

/// Lines of a literal on their way out, each followed by CR LF, gathered into writes of about
/// the batch's size; a long line goes out in pieces, so that no copy of it is made.
class TLiteralWriter {
 public:
  // Nothing is sent on destruction, so whoever uses the writer must call Flush at the end or lose
  // the gathered rest.
  explicit TLiteralWriter(TPxIOHandler* io) : FIO(io) {}
  void Line(std::string_view line) {
    if (line.size() >= std::size_t(WriteBatchBytes)) {
      // Earlier lines still in the buffer must go out before this one, or the order of the literal
      // would change.
      Flush();
      // A line of 150000 bytes leaves in pieces of 65536, 65536 and 18928. Its CR LF goes into the
      // buffer and travels with what follows.
      for (std::size_t at = 0; at < line.size(); at += std::size_t(WriteBatchBytes))
        FIO->Write(line.data() + at, std::min(line.size() - at, std::size_t(WriteBatchBytes)));
      FOut.append("\r\n");
      return;
    }
    FOut.append(line);
    FOut.append("\r\n");
    // Flushing after the append means the buffer may exceed the batch size by a little, though by
    // less than one batch plus a line end.
    if (FOut.size() >= std::size_t(WriteBatchBytes)) Flush();
  }
  /// Text as it stands (no line end added).
  void Raw(std::string_view text) { FOut.append(text); }
  // Clearing the string allows it to be filled again for the next batch; an empty buffer causes no
  // write.
  void Flush() {
    if (FOut.empty()) return;
    FIO->Write(FOut.data(), FOut.size());
    FOut.clear();
  }

 private:
  TPxIOHandler* FIO;
  std::string FOut;
};

/// A literal's lines, each with CR LF (a blank line after them when asked), then ")" and CR LF.
void WriteLiteralLines(TPxIOHandler* io, const TStrings& lines, bool blankLineAfter) {
  TLiteralWriter out(io);
  for (int i = 0; i < lines.Count(); ++i) out.Line(lines[i]);
  // A caller that asks for the blank line must have counted its two bytes in the announced size.
  // The parenthesis after it is outside the literal and closes the list opened by the FETCH line.
  if (blankLineAfter) out.Raw("\r\n");
  out.Raw(")\r\n");
  out.Flush();
}

/// A raw message held up to this many bytes of lines before they may start to go out.
constexpr std::int64_t RawHoldBytes = 1024 * 1024;

/// The list a raw FETCH hands to OnDefMechGetMessageRaw. It holds the lines added, so that the
/// literal's count is their size, until more than RawHoldBytes are held and the storage's size
/// of the message (OnDefMechGetMessageSize, asked first) is that large too and not below them:
/// then the FETCH line goes out announcing that size, and every line added goes to the client
/// at once, so that a large message never lies whole in memory. From then on the list holds no
/// line, lines may only be appended, and none is written beyond the announced count (a line
/// that would pass it raises and is not sent); the caller ends the connection unless the count
/// is met exactly, so that no literal of another length than announced is ever completed.
class TRawLinesSink : public TStringList {
 public:
  /// Before each message: its announced size (-1: none) and the writer of its FETCH line.
  void Reset(TPxIOHandler* io, std::int64_t announced, std::function<void(std::int64_t)> start) {
    // Calls the base class directly, since this class's own Clear raises while FOut is still set
    // from a previous streamed message.
    TStringList::Clear();
    FIO = io;
    FAnnounced = announced;
    // The function refers to variables of the loop iteration in ProcessFetch, so it must be
    // replaced before the next message's lines are added.
    FStart = std::move(start);
    FHeld = 0;
    FWritten = 0;
    FHoldAll = false;
    FOut.reset();
  }
  // The existence of the writer is the mark of streaming: Begin creates it and Reset removes it.
  bool Streaming() const noexcept { return FOut != nullptr; }
  std::int64_t Announced() const noexcept { return FAnnounced; }
  std::int64_t Written() const noexcept { return FWritten; }
  /// Sends what is gathered of a streamed literal.
  void Flush() {
    if (FOut) FOut->Flush();
  }

  int AddObject(std::string_view line, std::any object) override {
    // While streaming, the line goes straight to the client and the attached object is dropped;
    // the returned index is that of the empty list, 0.
    if (Streaming()) {
      Send(line);
      return Count();
    }
    const int index = TStringList::AddObject(line, std::move(object));
    FHeld += std::int64_t(line.size()) + 2;
    // With 3000000 bytes announced, streaming begins with the line that takes the held size above
    // 1048576. With 500000 announced, or -1 for an unknown size, the lines are held to the end and
    // counted.
    if (FHeld > RawHoldBytes && FAnnounced > RawHoldBytes && !FHoldAll) Begin();
    return index;
  }
  void InsertObject(int index, std::string_view line, std::any object) override {
    // Once lines are out the list is empty, and an insert at 0 means one before them.
    Unchangeable();
    // An insert behind the last line is an append, and goes through AddObject so that it too can
    // start the streaming.
    if (index == Count()) {
      AddObject(line, std::move(object));
      return;
    }
    TStringList::InsertObject(index, line, std::move(object));
    // An insert in the middle adds to the held size but does not start the streaming; the next
    // append tests the limit.
    FHeld += std::int64_t(line.size()) + 2;
  }
  void Delete(int index) override {
    Unchangeable();
    // The index is checked first because the next line reads the entry to find out its size.
    CheckIndex(index);
    FHeld -= std::int64_t((*this)[index].size()) + 2;
    TStringList::Delete(index);
  }
  void Clear() override {
    // A storage event that clears the list to start over may do so only while nothing has been
    // sent.
    Unchangeable();
    TStringList::Clear();
    FHeld = 0;
  }
  void Sort() override {
    // Sorting changes the order but no sizes, so FHeld stays as it is.
    Unchangeable();
    TStringList::Sort();
  }

 private:
  // Lines already sent cannot be taken back. The exception leaves the storage event, and
  // ProcessFetch then gives up the literal and the connection.
  void Unchangeable() const {
    if (Streaming()) throw EPxIMAP4ServerException(LoadResString(RSIMAP4SvrRawLinesSent));
  }
  /// The FETCH line with the announced count, then the lines held so far; when they are more
  /// than announced already, they are held to the end instead and sent with their own count.
  void Begin() {
    FHeld = LinesSize(*this);  // exact, whatever was changed in place
    // The announced size is already too small, so it cannot be used as the literal's count.
    // FHoldAll keeps AddObject from coming back here for each further line.
    if (FHeld > FAnnounced) {
      FHoldAll = true;
      return;
    }
    // The FETCH line with its count has to be on its way before the first byte of the literal.
    // Creating the writer afterwards switches the list to streaming.
    FStart(FAnnounced);
    FOut = std::make_unique<TLiteralWriter>(FIO);
    for (int i = 0; i < Count(); ++i) FOut->Line((*this)[i]);
    // The held lines count as sent from now on, so Send and the final comparison work with the
    // total from the first line.
    FWritten = FHeld;
    // The base class's Clear is needed again: streaming has begun, and the override would raise.
    TStringList::Clear();
    FHeld = 0;
  }
  void Send(std::string_view line) {
    // Checked before anything is written. With 2000000 announced and 1999990 written, a line of 9
    // characters needs 11 bytes and would reach 2000001, so it raises and the client does not
    // receive it.
    const std::int64_t size = std::int64_t(line.size()) + 2;
    if (FWritten + size > FAnnounced)
      throw EPxIMAP4ServerException(
          PraxoFormat(LoadResString(RSIMAP4SvrRawLongerThanSize), {FAnnounced}));
    FOut->Line(line);
    FWritten += size;
  }

  TPxIOHandler* FIO = nullptr;
  // The storage's size in bytes, line ends included, or a negative number when it has none;
  // streaming needs it above RawHoldBytes.
  std::int64_t FAnnounced = -1;
  std::function<void(std::int64_t)> FStart;
  // Bytes of the lines in the list with their line ends. It is a running estimate that Begin
  // replaces by an exact count, since a line changed in place is not noticed here.
  std::int64_t FHeld = 0;
  // Bytes of the literal handed to the writer so far; some may still wait in its buffer until
  // Flush.
  std::int64_t FWritten = 0;
  bool FHoldAll = false;
  // Null as long as the lines are held.
  std::unique_ptr<TLiteralWriter> FOut;
};

}  // namespace

void TPxIMAP4Server::ProcessFetch(bool useUID, TPxCommand& command, TStrings& params) {
  TPxIMAP4PeerContext& peer = Peer(command);
  TPxMailBox& box = peer.MailBox();
  if (params.Count() < 2) return SendBadReply(command, Msg(RSIMAP4SvrFetchItemsInvalid));
  // The data items: a parenthesised list, or one item as it stands (RFC 3501 6.4.5).
  std::string itemText;
  // A list arrives as one parameter with its parentheses, loose words as several; joining them
  // gives one text for both cases.
  for (int i = 1; i < params.Count(); ++i) itemText += (i > 1 ? " " : "") + params[i];
  const bool list = itemText.size() >= 2 && itemText.front() == '(' && itemText.back() == ')';
  const std::string_view inner =
      list ? std::string_view(itemText).substr(1, itemText.size() - 2) : std::string_view(itemText);
  // The inside of the list is split once more, so that BODY[HEADER.FIELDS (A B)] remains one item.
  // Without parentheses exactly one item is allowed: FLAGS UID is refused, (FLAGS UID) is
  // accepted.
  std::vector<TArg> itemArgs;
  if (!SplitArguments(inner, itemArgs) || itemArgs.empty() || (!list && itemArgs.size() != 1))
    return SendBadReply(command, Msg(RSIMAP4SvrFetchItemsInvalid));
  const std::string messageSet = params[0];
  // The two vectors run in parallel and are indexed by the same k below; an item that is not raw
  // has an empty name.
  std::vector<TFetchItem> items;
  std::vector<std::string> rawNames;
  bool unsupported = false;
  for (const TArg& arg : itemArgs) {
    std::string name;
    const TFetchItem item = FetchItemOf(arg.Text, name);
    // An unsupported item does not stop the command: the others are answered for each message, and
    // the command then ends with BAD.
    if (item == TFetchItem::Unsupported) {
      unsupported = true;
      continue;
    }
    items.push_back(item);
    rawNames.push_back(name);
  }
  std::vector<int> indexes;
  std::int64_t missing = 0;
  // The set is resolved before any output, so a malformed set or a missing number is answered
  // without FETCH lines in front of it.
  if (!SetToIndexes(useUID, box, messageSet, indexes, missing)) RaiseInvalidSet(messageSet);
  if (missing > 0) return SendBadReply(command, Msg(RSIMAP4SvrMessageDoesNotExist), {missing});

  TPxContext* context = command.Context();
  TPxIOHandler* io = context->Connection()->IOHandler();
  TWriteBatch batch(context);
  // One list serves all messages of the command, and Reset prepares it for each.
  TRawLinesSink lines;
  for (int index : indexes) {
    TPxMessage& message = box.MessageList().GetPxMessage(index);
    const int n = index + 1;
    const std::string& uid = message.UID();
    // Each item gets a FETCH response of its own: (UID FLAGS) for two messages makes four lines.
    // Clients have to combine responses with the same number.
    for (std::size_t k = 0; k < items.size(); ++k) {
      switch (items[k]) {
        case TFetchItem::UID:
          DoSendReply(context, "* %d FETCH (UID %s)", {n, uid});
          break;
        case TFetchItem::FLAGS:
          // Under UID FETCH the responses carry the UID as well, since RFC 3501 requires it there
          // even if the client did not name it as an item.
          if (useUID)
            DoSendReply(context, "* %d FETCH (FLAGS (%s) UID %s)",
                        {n, MessageFlagSetToStr(message.Flags()), uid});
          else
            DoSendReply(context, "* %d FETCH (FLAGS (%s))", {n, MessageFlagSetToStr(message.Flags())});
          break;
        case TFetchItem::Header: {
          TPxMessage header;
          // Responses for earlier messages may already be written when this fails; the tagged NO
          // then ends the command after them.
          if (!OnDefMechGetMessageHeader(peer.FLoginName, box.Name(), message, header))
            return SendNoReply(command, Msg(RSIMAP4SvrHeaderFailed));
          // The header block with the blank line that ends it (RFC 3501 6.4.5).
          const std::int64_t size = LinesSize(header.Headers()) + 2;
          // The line announces the literal and leaves the parenthesis open. WriteLiteralLines
          // sends the counted bytes and closes it.
          if (useUID)
            DoSendReply(context, "* %d FETCH (UID %s RFC822.HEADER {%d}", {n, uid, size});
          else
            DoSendReply(context, "* %d FETCH (RFC822.HEADER {%d}", {n, size});
          WriteLiteralLines(io, header.Headers(), true);
          break;
        }
        case TFetchItem::Size: {
          const std::int64_t size = OnDefMechGetMessageSize(peer.FLoginName, box.Name(), message);
          // A negative size is the storage's way to report failure, so it is not sent as a number.
          if (size < 0) return SendNoReply(command, Msg(RSIMAP4SvrSizeFailed));
          if (useUID)
            DoSendReply(context, "* %d FETCH (UID %s RFC822.SIZE %d)", {n, uid, size});
          else
            DoSendReply(context, "* %d FETCH (RFC822.SIZE %d)", {n, size});
          break;
        }
        case TFetchItem::Raw: {
          // Taken before the storage event runs, so the FETCH line shows the flags as they were
          // when the message was asked for.
          const std::string flags = MessageFlagSetToStr(message.Flags());
          // Writes the response line for a raw message, with the flags included. It is called from
          // Begin when the message is streamed, or below once the complete lines have been
          // counted; one message uses one of the two.
          auto start = [&](std::int64_t size) {
            if (useUID)
              DoSendReply(context, "* %d FETCH (FLAGS (%s) UID %s %s {%d}",
                          {n, flags, uid, rawNames[k], size});
            else
              DoSendReply(context, "* %d FETCH (FLAGS (%s) %s {%d}", {n, flags, rawNames[k], size});
          };
          // The storage's size first: a large message then goes out while its lines come.
          lines.Reset(io, OnDefMechGetMessageSize(peer.FLoginName, box.Name(), message), start);
          bool got = false;
          try {
            got = OnDefMechGetMessageRaw(peer.FLoginName, box.Name(), message, lines);
            // Sends the gathered rest inside the try block, so that a failure of this write is
            // handled like one during the storage event.
            lines.Flush();
          } catch (const std::exception& error) {
            // As long as nothing of the literal is out, the exception can be answered with an
            // ordinary BAD. Once streaming has begun such a line would be read as message content,
            // so the literal is abandoned.
            if (!lines.Streaming() || PxEndsConnection(error)) throw;
            return AbandonLiteral(command, PraxoFormat(Msg(RSIMAP4SvrRawFailedMidway),
                                                       {uid, std::string(error.what())}));
          }
          if (lines.Streaming()) {
            // Part of the literal is out: only its exact count may complete it.
            if (!got)
              return AbandonLiteral(command, PraxoFormat(Msg(RSIMAP4SvrRawFailedMidway),
                                                         {uid, Msg(RSIMAP4SvrRawFailed)}));
            // A surplus has already raised in Send, so a difference here means that too few lines
            // came. The client would take whatever follows for the missing bytes.
            if (lines.Written() != lines.Announced())
              return AbandonLiteral(command, PraxoFormat(Msg(RSIMAP4SvrRawSizeDiffers),
                                                         {uid, lines.Announced()}));
            // The count is met exactly, so only the list's parenthesis and the line end are left.
            // The writer was flushed above, which keeps this direct write behind the last line.
            io->Write(")\r\n", 3);
            break;
          }
          // Nothing has been sent for this item yet, so a plain NO is still possible.
          if (!got) return SendNoReply(command, Msg(RSIMAP4SvrRawFailed));
          // The literal is the message's lines with their CR LF, and nothing else.
          start(LinesSize(lines));
          // No blank line is added here: it would be outside the count just announced.
          WriteLiteralLines(io, lines, false);
          break;
        }
        case TFetchItem::Unsupported:
          break;
      }
    }
  }
  // The reply repeats the whole item text of the client, not just the items that were not
  // understood.
  if (unsupported)
    SendBadReply(command, Msg(RSIMAP4SvrParameterNotSupported) + std::string(inner));
  else
    SendOkReply(command, Msg(RSIMAP4SvrCompleted));
}

void TPxIMAP4Server::AbandonLiteral(TPxCommand& command, const std::string& reason) {
  // The client has part of a literal whose count cannot be met: nothing more may follow it on
  // this connection, which closes once the command returns. The application is told why.
  command.SetDisconnect(true);
  if (OnCommandError) {
    // An exception leaving the event would reach DoCmdHandlersException, which writes a BAD line;
    // the client would read that as part of the unfinished literal.
    try {
      OnCommandError(command.Context(), Peer(command).IMAP4Tag(), reason);
    } catch (...) {
      PxIgnoreException("TPxIMAP4Server.OnCommandError");
    }
  }
}

void TPxIMAP4Server::ProcessSearch(bool useUID, TPxCommand& command, TStrings& params) {
  TPxIMAP4PeerContext& peer = Peer(command);
  TPxMailBox& box = peer.MailBox();
  if (params.Count() < 2) return SendBadReply(command, Msg(RSIMAP4SvrIncorrectNumberOfParameters));
  // One criterion is handled: a field name followed by the text looked for. Other keys, and
  // combinations beginning with one, are answered BAD.
  const std::string key = UpperCase(params[0]);
  if (key != "FROM" && key != "TO" && key != "CC" && key != "BCC" && key != "SUBJECT")
    return SendBadReply(command, Msg(RSIMAP4SvrUnsupportedSearch));
  std::string value;
  // The remaining parameters are joined with blanks, so an unquoted text of several words is
  // searched as one phrase.
  for (int i = 1; i < params.Count(); ++i) value += (i > 1 ? " " : "") + params[i];
  // Both sides are put in upper case, so case is ignored. An empty text is found in any field, so
  // an address key then matches a message that has at least one such address.
  value = UpperCase(StripQuotesIfNecessary(value));
  auto contains = [&](std::string_view field) {
    return UpperCase(field).find(value) != std::string::npos;
  };
  // Only the address is compared, not the display name; one hit in the list is enough.
  auto anyAddress = [&](const TPxEMailAddressList& list) {
    for (int i = 0; i < list.Count(); ++i)
      if (contains(list.Items(i)->Address())) return true;
    return false;
  };
  std::string result;
  TPxMessage target;
  TPxMessageCollection& list = box.MessageList();
  for (int i = 0; i < list.Count(); ++i) {
    TPxMessage& message = list.GetPxMessage(i);
    // The header of each message is fetched for the comparison, so a search costs one storage call
    // per message. A failing call ends the search before any result is sent.
    if (!OnDefMechGetMessageHeader(peer.FLoginName, box.Name(), message, target))
      return SendNoReply(command, Msg(RSIMAP4SvrHeaderFailed));
    bool match = false;
    if (key == "FROM")
      match = contains(target.From().Address());
    else if (key == "TO")
      match = anyAddress(target.Recipients());
    else if (key == "CC")
      match = anyAddress(target.CCList());
    else if (key == "BCC")
      match = anyAddress(target.BccList());
    else
      match = contains(target.Subject());
    // UID SEARCH returns UIDs, plain SEARCH sequence numbers. Matches 2 and 5 give "2 5 " here,
    // and the blank at the end is cut after the loop.
    if (match) result += (useUID ? message.UID() : std::to_string(i + 1)) + " ";
  }
  while (!result.empty() && result.back() == ' ') result.pop_back();
  DoSendReply(command.Context(), "* SEARCH " + result);
  SendOkReply(command, Msg(RSIMAP4SvrCompleted));
}

bool TPxIMAP4Server::ProcessStore(bool useUID, TPxCommand& command, TStrings& params) {
  TPxIMAP4PeerContext& peer = Peer(command);
  TPxMailBox& box = peer.MailBox();
  // The set, the item name and at least one flag parameter are required.
  if (params.Count() < 3) {
    SendBadReply(command, Msg(RSIMAP4SvrIncorrectNumberOfParameters));
    return false;
  }
  std::string_view item = params[1];
  enum class TMode { Replace, Add, Remove } mode = TMode::Replace;
  // +FLAGS adds, -FLAGS removes, and without a sign the flags are replaced. The sign is taken off
  // so that the name test below serves the three forms.
  if (!item.empty() && item[0] == '+') {
    mode = TMode::Add;
    item.remove_prefix(1);
  } else if (!item.empty() && item[0] == '-') {
    mode = TMode::Remove;
    item.remove_prefix(1);
  }
  // Silent suppresses the FETCH lines that report the new flags; the tagged completion is still
  // sent.
  bool silent = false;
  if (SameText(item, "FLAGS.SILENT")) {
    silent = true;
  } else if (!SameText(item, "FLAGS")) {
    SendBadReply(command, Msg(RSIMAP4SvrFlagsItemSyntax));
    return false;
  }
  std::string flagText;
  // Flags given as several words are joined, so that both ways of writing them are examined as one
  // text.
  for (int i = 2; i < params.Count(); ++i) flagText += (i > 2 ? " " : "") + params[i];
  TStringList words;
  // A flag list in parentheses, or the flags as words (RFC 3501 9: store-att-flags).
  const bool listed = FlagStringToFlagList(words, flagText);
  if (!listed) {
    // Text with a parenthesis that is not one enclosed list is malformed. Without this test a word
    // such as "(\Seen" would match no flag and be ignored silently.
    if (flagText.find_first_of("()") != std::string::npos) {
      SendBadReply(command, Msg(RSIMAP4SvrFlagSetSyntax));
      return false;
    }
    PxGlobalProtocols::BreakApart(flagText, " ", words);
  }
  // Only the five flags tested here can be changed; other words, keywords and \Recent among them,
  // are passed over without an error.
  TPxMessageFlagsSet change;
  for (int i = 0; i < words.Count(); ++i) {
    for (TPxMessageFlags flag : {TPxMessageFlags::mfAnswered, TPxMessageFlags::mfFlagged,
                                 TPxMessageFlags::mfDeleted, TPxMessageFlags::mfDraft,
                                 TPxMessageFlags::mfSeen})
      if (SameText(words[i], PxMessage::MessageFlags[static_cast<std::size_t>(flag)]))
        change.Include(flag);
  }
  std::vector<int> indexes;
  std::int64_t missing = 0;
  // Resolved before the first message is changed, so a bad set or a missing number leaves the
  // flags of the whole mailbox as they were.
  if (!SetToIndexes(useUID, box, params[0], indexes, missing)) RaiseInvalidSet(params[0]);
  if (missing > 0) {
    SendBadReply(command, Msg(RSIMAP4SvrMessageDoesNotExist), {missing});
    return false;
  }
  TWriteBatch batch(command.Context());
  for (int index : indexes) {
    TPxMessage& message = box.MessageList().GetPxMessage(index);
    // For a message with \Seen, +FLAGS (\Deleted) gives both flags, FLAGS (\Deleted) only
    // \Deleted, as it starts from an empty set, and -FLAGS (\Seen) none.
    TPxMessageFlagsSet flags = mode == TMode::Replace ? TPxMessageFlagsSet() : message.Flags();
    if (mode == TMode::Remove)
      flags = TPxMessageFlagsSet::FromMask(flags.Bits() & ~change.Bits());
    else
      flags = flags | change;
    message.SetFlags(flags);
    // The flags are already stored on the message at this point; only the report is skipped.
    if (silent) continue;
    if (useUID)
      DoSendReply(command.Context(), "* %d FETCH (FLAGS (%s) UID %s)",
                  {index + 1, MessageFlagSetToStr(flags), message.UID()});
    else
      DoSendReply(command.Context(), "* %d FETCH (FLAGS (%s))", {index + 1, MessageFlagSetToStr(flags)});
  }
  SendOkReply(command, Msg(RSIMAP4SvrStoreCompleted));
  // True means that the change was carried out and answered; on false a BAD has been sent.
  return true;
}

void TPxIMAP4Server::ProcessCopy(bool useUID, TPxCommand& command, TStrings& params) {
  TPxIMAP4PeerContext& peer = Peer(command);
  TPxMailBox& box = peer.MailBox();
  if (params.Count() < 2) return SendBadReply(command, Msg(RSIMAP4SvrIncorrectNumberOfParameters));
  // Parameter 0 is the message set, parameter 1 the destination, which the event may rewrite in
  // place.
  if (!OnDefMechReinterpretParamAsMailBox(params, 1))
    return SendBadReply(command, Msg(RSIMAP4SvrMailboxParamInvalid));
  const std::string destination = params[1];
  if (!OnDefMechDoesImapMailBoxExist) return SendUnassignedDefaultMechanism(command);
  // A missing destination gets a text of its own, so the client can tell it from a copy that
  // failed.
  if (!OnDefMechDoesImapMailBoxExist(peer.FLoginName, destination))
    return SendNoReply(command, Msg(RSIMAP4SvrTryCreate));
  std::vector<int> indexes;
  std::int64_t missing = 0;
  if (!SetToIndexes(useUID, box, params[0], indexes, missing)) RaiseInvalidSet(params[0]);
  // A sequence number beyond the mailbox is answered NO here, where FETCH and STORE answer BAD;
  // nothing is copied in that case.
  bool ok = missing == 0;
  if (ok) {
    for (int index : indexes) {
      TPxMessage& message = box.MessageList().GetPxMessage(index);
      // The storage copies by UID, so the message number does not matter to it. After a failure
      // the remaining messages are still tried, and the command then ends with NO.
      if (!OnDefMechCopyMessage(peer.FLoginName, box.Name(), message.UID(), destination)) ok = false;
    }
  }
  SendCompleted(command, ok, RSIMAP4SvrCopyFailed);
}

void TPxIMAP4Server::DoCommandSEARCH(TPxCommand& command) {
  if (!Admit(command, {State::csSelected}, OnCommandSEARCH)) return;
  // The header event is the only one ProcessSearch calls, so it is the only one required.
  if (!OnDefMechGetMessageHeader) return SendUnassignedDefaultMechanism(command);
  ProcessSearch(false, command, command.Params());
}

void TPxIMAP4Server::DoCommandFETCH(TPxCommand& command) {
  if (!Admit(command, {State::csSelected}, OnCommandFETCH)) return;
  // The three events are required whatever items the client asks for, because ProcessFetch calls
  // them without testing.
  if (!OnDefMechGetMessageHeader || !OnDefMechGetMessageSize || !OnDefMechGetMessageRaw)
    return SendUnassignedDefaultMechanism(command);
  ProcessFetch(false, command, command.Params());
}

void TPxIMAP4Server::DoCommandSTORE(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  if (!InStates(peer, {State::csSelected})) return SendWrongConnectionState(command);
  // Refused before Dispatch, so the application's STORE event does not run for a read-only
  // mailbox.
  if (ReadOnly(peer)) return SendErrorOpenedReadOnly(command);
  if (!Dispatch(command, OnCommandSTORE)) return;
  ProcessStore(false, command, command.Params());
}

void TPxIMAP4Server::DoCommandCOPY(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  if (!InStates(peer, {State::csSelected})) return SendWrongConnectionState(command);
  if (ReadOnly(peer)) return SendErrorOpenedReadOnly(command);
  if (!Dispatch(command, OnCommandCOPY)) return;
  // ProcessCopy calls these two without testing them; the existence event it tests itself.
  if (!OnDefMechReinterpretParamAsMailBox || !OnDefMechCopyMessage)
    return SendUnassignedDefaultMechanism(command);
  ProcessCopy(false, command, command.Params());
}

void TPxIMAP4Server::DoCommandUID(TPxCommand& command) {
  if (!Admit(command, {State::csSelected}, OnCommandUID)) return;
  TStrings& params = command.Params();
  // UID is a prefix to another command. An absent word gives an empty string, which is refused
  // below together with unknown words, so the deletion that follows always has an entry to remove.
  const std::string sub = params.Count() > 0 ? UpperCase(params[0]) : std::string();
  if (sub != "FETCH" && sub != "COPY" && sub != "STORE" && sub != "SEARCH")
    return SendUnsupportedCommand(command);
  // With the word gone, the parameters stand as in the plain command: UID FETCH 7 FLAGS leaves 7
  // and FLAGS, so the same Process methods serve both forms.
  params.Delete(0);
  if (sub == "FETCH") {
    // The same events as in the plain commands are tested, since this path does not pass through
    // DoCommandFETCH.
    if (!OnDefMechGetMessageHeader || !OnDefMechGetMessageSize || !OnDefMechGetMessageRaw)
      return SendUnassignedDefaultMechanism(command);
    ProcessFetch(true, command, params);
  } else if (sub == "COPY") {
    if (!OnDefMechReinterpretParamAsMailBox || !OnDefMechCopyMessage)
      return SendUnassignedDefaultMechanism(command);
    ProcessCopy(true, command, params);
  } else if (sub == "STORE") {
    ProcessStore(true, command, params);
  } else {
    if (!OnDefMechGetMessageHeader) return SendUnassignedDefaultMechanism(command);
    ProcessSearch(true, command, params);
  }
}

void TPxIMAP4Server::DoCommandAPPEND(TPxCommand& command) {
  TPxIMAP4PeerContext& peer = Peer(command);
  // Any mailbox may be appended to once logged in, the selected one or another.
  if (!Admit(command, {State::csAuthenticated, State::csSelected}, OnCommandAPPEND)) return;
  // The delete event belongs to the list because a message whose literal breaks off is removed
  // again.
  if (!OnDefMechGetNextFreeUID || !OnDefMechReinterpretParamAsMailBox ||
      !OnDefMechUpdateNextFreeUID || !OnDefMechDeleteMessage ||
      !OnDefMechGetFileNameToWriteAppendMessage)
    return SendUnassignedDefaultMechanism(command);
  std::vector<TArg> args;
  TStrings& params = command.Params();
  // At least the mailbox name and the literal announcement are needed.
  if (!Arguments(command, args) || args.size() < 2)
    return SendIncorrectNumberOfParameters(command);

  // The literal announcement ends the line: {size} (synchronizing) or {size+} (RFC 7888).
  const std::string& last = args.back().Text;
  bool synchronizing = true;
  std::int64_t size = -1;
  // Taken only from an atom, so a quoted "{310}" is not an announcement. {310} gives 310 with a
  // synchronizing literal, {310+} gives 310 without waiting for the server.
  if (args.back().Kind == TArgKind::Atom && last.size() >= 3 && last.front() == '{' &&
      last.back() == '}') {
    std::string_view digits = std::string_view(last).substr(1, last.size() - 2);
    if (!digits.empty() && digits.back() == '+') {
      synchronizing = false;
      digits.remove_suffix(1);
    }
    // Eighteen digits always fit in 64 bits. An empty, longer or non-numeric count leaves size at
    // -1.
    if (!digits.empty() && digits.size() <= 18 &&
        digits.find_first_not_of("0123456789") == std::string_view::npos)
      size = PraxoStrToInt64(digits, -1);
  }
  // Answered directly and not through refuse, which would need a known size to skip the literal.
  if (size < 0) return SendBadReply(command, Msg(RSIMAP4SvrSizeParamInvalid));
  TPxIOHandler* io = command.Context()->Connection()->IOHandler();
  // Whatever else is refused, the bytes of a non-synchronizing literal are on their way: they
  // are read off (within the limit) so that the next command is read in step.
  auto refuse = [&](auto&& send) {
    // A synchronizing client sends its literal only after the "+" line, so refusing takes no more
    // than the reply.
    if (!synchronizing) {
      // Too much to read off: the reply is sent and the connection closed, since the literal's
      // bytes would otherwise be read as commands.
      if (size > FMaxAppendSize) {
        send();
        command.SetDisconnect(true);
        return;
      }
      TMemoryStream sink;
      // Read in pieces of at most 1 MiB, the stream being emptied before each: 2.5 MiB takes
      // rounds of 1, 1 and 0.5. Memory use stays at about one piece, whatever the size.
      for (std::int64_t left = size; left > 0;) {
        const std::int64_t piece = std::min<std::int64_t>(left, 1 << 20);
        sink.SetSize(0);
        io->ReadStream(sink, piece);
        left -= piece;
      }
      // Takes the line end that follows the literal, so the next read begins at a new command.
      io->ReadLn();
    }
    send();
  };
  // Tested before the mailbox and other arguments, and before any file is created.
  if (size > FMaxAppendSize)
    return refuse([&] { SendNoReply(command, Msg(RSIMAP4SvrAppendTooLarge), {FMaxAppendSize}); });
  if (!OnDefMechReinterpretParamAsMailBox(params, 0))
    return refuse([&] { SendBadReply(command, Msg(RSIMAP4SvrMailboxParamInvalid)); });
  const std::string mailbox = params[0];
  // Points at the next argument not yet explained; position + 1 < args.size() means that one still
  // stands before the announcement. For INBOX (\Seen) "date" {310} it goes from 1 to 2 to 3, and 3
  // + 1 equals the 4 arguments.
  std::size_t position = 1;
  bool hasFlags = false;
  if (position + 1 < args.size() && args[position].Kind == TArgKind::Group) {
    hasFlags = true;
    ++position;
  } else if (position + 1 < args.size() && args[position].Kind == TArgKind::Atom &&
             SameText(args[position].Text, "NIL")) {
    // NIL in the place of the flags is accepted as no flags and skipped.
    ++position;
  } else if (position + 1 < args.size() && args[position].Kind == TArgKind::Atom &&
             !args[position].Text.empty() && args[position].Text[0] == '(') {
    return refuse([&] { SendBadReply(command, Msg(RSIMAP4SvrFlagsParamInvalid)); });
  }
  if (position + 1 < args.size()) {
    // The internal date: a quoted string, only checked for its form.
    if (args[position].Kind != TArgKind::Quoted)
      return refuse([&] { SendBadReply(command, Msg(RSIMAP4SvrDateParamInvalid)); });
    ++position;
  }
  // Whatever is still left between the date and the announcement is too much, for example a second
  // list.
  if (position + 1 != args.size())
    return refuse([&] { SendIncorrectNumberOfParameters(command); });
  (void)hasFlags;  // the storage events keep no flags of a new message
  if (OnDefMechDoesImapMailBoxExist && !OnDefMechDoesImapMailBoxExist(peer.FLoginName, mailbox))
    return refuse([&] { SendNoReply(command, Msg(RSIMAP4SvrTryCreate)); });

  // The UID is only looked up here. It is marked as used at the very end, so an APPEND that fails
  // does not use it up.
  const std::string uid = OnDefMechGetNextFreeUID(peer.FLoginName, mailbox);
  const std::string fileName = OnDefMechGetFileNameToWriteAppendMessage(peer.FLoginName, mailbox, uid);
  {
    // The inner block closes the file before the client is told OK, so the message is complete on
    // disk by then.
    std::unique_ptr<TPxFileCreateStream> file;
    try {
      file = std::make_unique<TPxFileCreateStream>(fileName);
    } catch (const std::exception&) {
      if (synchronizing) throw;  // answered BAD with the reason; the client sends nothing
      // The client is already sending this literal, so its bytes are read off before the command
      // returns.
      refuse([&] { SendNoReply(command, Msg(RSIMAP4SvrTryCreate)); });
      return;
    }
    try {
      if (synchronizing) {
        DoSendReply(command.Context(), "+ " + Msg(RSIMAP4SvrReadyForLiteral));
        // The "+" line sits in the command's write batch. Without this flush the client would wait
        // for it while the server waits for the literal, and neither would go on.
        if (io->WriteBufferingActive()) io->WriteBufferFlush();
      }
      // Reads exactly the announced number of bytes; line ends inside the literal have no meaning
      // here.
      io->ReadStream(*file, size);
    } catch (...) {
      // The file is closed first, because an open file cannot be deleted on every platform.
      file.reset();
      // A message cut off by a failing connection is not kept.
      TPxMessage partial;
      // The delete event identifies the message by its UID, so this is the only field filled in.
      partial.SetUID(uid);
      // A failure to remove the partial message is only noted, so that the original exception is
      // the one passed on.
      try {
        OnDefMechDeleteMessage(peer.FLoginName, mailbox, partial);
      } catch (...) {
        PxIgnoreException("TPxIMAP4Server.DeletePartialAppend");
      }
      throw;
    }
  }
  // The rest of the command line after the literal (nothing, by RFC 3501 6.3.11).
  io->ReadLn();
  SendOkReply(command, Msg(RSIMAP4SvrCompleted));
  // For UID 41 the storage is told that 42 is next. This runs after the message has been stored
  // and answered.
  OnDefMechUpdateNextFreeUID(peer.FLoginName, mailbox, std::to_string(PraxoStrToInt64(uid, 0) + 1));
}

}  // namespace Praxo
