#include "Protocols/services/PxIRC.h"

#include <algorithm>
#include <limits>

#include "Protocols/tls/PxSSL.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "rtl/PxConvert.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxFormat.h"

namespace Praxo {

namespace {

constexpr char DLE = '\x10';
constexpr char CTCPDelimiter = '\x01';

// The CTCP words a query is told by (case-sensitive), and the DCC types.
enum class TCTCP { Action, Sound, Ping, Finger, UserInfo, Version, ClientInfo, Time, Error, DCC,
                   Sed, ErrMsg, Other };
constexpr std::string_view CTCPWords[] = {"ACTION",  "SOUND", "PING", "FINGER", "USERINFO",
                                          "VERSION", "CLIENTINFO", "TIME", "ERROR", "DCC",
                                          "SED",     "ERRMSG"};
constexpr std::string_view DCCTypes[] = {"SEND", "CHAT", "RESUME", "ACCEPT"};

template <std::size_t N>
int IndexIn(const std::string_view (&table)[N], std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i] == word) return static_cast<int>(i);
  }
  return -1;
}

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 32 && c != CTCPDelimiter;
}

void SkipBlanks(std::string_view& text) {
  std::size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  text.remove_prefix(at);
}

// FetchIRCParam over a view: the parameter, and the view left at what follows.
std::string_view FetchParam(std::string_view& text) {
  SkipBlanks(text);
  if (!text.empty() && text.front() == ':') {
    std::string_view result = text.substr(1);
    text = {};
    return result;
  }
  std::size_t space = text.find(' ');
  if (space == std::string_view::npos) {
    std::string_view result = text;
    text = {};
    return result;
  }
  std::string_view result = text.substr(0, space);
  text.remove_prefix(space + 1);
  SkipBlanks(text);
  return result;
}

// The first word of the text at a space, and the rest after that space.
std::string_view FirstWord(std::string_view text, std::string_view* rest = nullptr) {
  std::size_t space = text.find(' ');
  if (space == std::string_view::npos) {
    if (rest) *rest = {};
    return text;
  }
  if (rest) *rest = text.substr(space + 1);
  return text.substr(0, space);
}

// A decimal number of digits only that fits the maximum; false for anything else (an empty
// field, a sign, blanks, an overflow).
bool ParseDecimal(std::string_view text, std::uint64_t maximum, std::uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    unsigned digit = static_cast<unsigned>(c - '0');
    if (result > (maximum - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

// The reply code of a numeric word, -1 when the word is not a number.
int ReplyCode(std::string_view word) {
  std::uint64_t value = 0;
  if (!ParseDecimal(word, 999999, value)) return -1;
  return static_cast<int>(value);
}

// A DCC file name offered by a peer, reduced to its last path component; empty when what is
// left cannot name a file here (nothing, ".", "..", or control characters).
std::string SafeDCCFileName(std::string_view name) {
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return {};
  }
  return std::string(name);
}

std::string CurrentDateTimeText() { return DateTimeToStr(Now()); }

std::string Param(const TStrings& params, int index) {
  return index < params.Count() ? params[index] : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Quoting and parameters

namespace PxIRC {

std::string LowLevelQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case DLE: out += {DLE, DLE}; break;
      case '\0': out += {DLE, '0'}; break;
      case '\n': out += {DLE, 'n'}; break;
      case '\r': out += {DLE, 'r'}; break;
      default: out += c;
    }
  }
  return out;
}

std::string LowLevelDequote(std::string_view text) {
  if (text.find(DLE) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != DLE) {
      out += c;
      continue;
    }
    if (++i >= text.size()) break;  // a DLE at the very end is dropped
    char next = text[i];
    out += next == '0' ? '\0' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

std::string CTCPQuoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    if (c == CTCPDelimiter) {
      out += "\\a";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::string CTCPDequoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) break;
    out += text[i] == 'a' ? CTCPDelimiter : text[i];
  }
  return out;
}

void SplitOutCTCPParts(std::string& message, TStrings& parts) {
  std::size_t at = 0;
  for (;;) {
    std::size_t open = message.find(CTCPDelimiter, at);
    if (open == std::string::npos) return;
    std::size_t close = message.find(CTCPDelimiter, open + 1);
    if (close == std::string::npos) return;  // an unpaired delimiter stays in the message
    parts.Add(CTCPDequoteText(std::string_view(message).substr(open + 1, close - open - 1)));
    message.erase(open, close - open + 1);
    at = open;
  }
}

void SkipIRCBlanks(std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  text.erase(0, at);
}

std::string FetchIRCParam(std::string& text) {
  std::string_view view(text);
  std::string result(FetchParam(view));
  text.erase(0, text.size() - view.size());
  return result;
}

}  // namespace PxIRC

// ---------------------------------------------------------------------------------------------
// TPxIRCReplies

void TPxIRCReplies::Assign(const TPersistent& source) {
  if (const auto* replies = dynamic_cast<const TPxIRCReplies*>(&source)) {
    FFinger = replies->FFinger;
    FVersion = replies->FVersion;
    FUserInfo = replies->FUserInfo;
    FClientInfo = replies->FClientInfo;
    return;
  }
  TPersistent::Assign(source);
}

// ---------------------------------------------------------------------------------------------
// TPxIRCCommandHandler

bool TPxIRCCommandHandler::Check(const std::string& line, TPxContext* context) {
  if (FDispatchTarget != nullptr && *FDispatchTarget != this) return false;
  return TPxCommandHandler::Check(line, context);
}

void TPxIRCCommandHandler::DoParseParams(const std::string& unparsed, TStrings& params) {
  params.BeginUpdate();
  params.Clear();
  std::string_view text(unparsed);
  while (!text.empty()) {
    std::string_view before = text;
    std::string_view param = FetchParam(text);
    // Only blanks were left: they end the parameters rather than make an empty one.
    if (param.empty() && text.empty() && !before.empty() && before.front() != ':') {
      std::string_view check = before;
      SkipBlanks(check);
      if (check.empty()) break;
    }
    params.Add(param);
  }
  params.EndUpdate();
}

// ---------------------------------------------------------------------------------------------
// TPxIRC

TPxIRC::TPxIRC() {
  SetPort(6667);
  CommandHandlers().SetParseParamsDefault(true);
  CommandHandlers().SetPerformReplies(false);
  AssignIRCClientCommands();
}

TPxIRC::~TPxIRC() {
  // The listening thread runs this object's handlers: it stops before the members go.
  try {
    TPxCmdTCPClient::DisconnectImpl(false);
  } catch (...) {
    PxIgnoreException("TPxIRC.Destroy");
  }
}

TPxCommandHandlerClass TPxIRC::GetCmdHandlerClass() {
  return [](TPxCommandHandlers* collection) -> std::unique_ptr<TPxCommandHandler> {
    return std::make_unique<TPxIRCCommandHandler>(collection);
  };
}

std::string TPxIRC::UserModeText(TPxIRCUserModes modes) {
  if (modes.Empty()) return "0";
  static constexpr char Letters[] = "aiwroOs";
  std::string text = "+";
  for (int i = 0; i < 7; ++i) {
    if (modes.Contains(static_cast<TPxIRCUserMode>(i))) text += Letters[i];
  }
  return text;
}

bool TPxIRC::IsOpen() const {
  // Asked from any thread: only the handler's own flags are read, never its buffers, which the
  // listening thread owns.
  TPxIOHandler* io = IOHandler();
  return io != nullptr && io->Opened() && !io->ClosedGracefully();
}

void TPxIRC::SetNickname(std::string value) {
  if (IsOpen()) {
    Raw("NICK " + value);
  } else {
    FNickname = std::move(value);
  }
}

void TPxIRC::SetUsername(std::string value) {
  if (IsOpen()) {
    Raw(PraxoFormat("USER %s %s %s :%s", {value, UserModeText(FUserMode), "*", FRealName}));
  } else {
    FUsername = std::move(value);
  }
}

void TPxIRC::SetIOHandler(TPxIOHandler* value) {
  TPxCmdTCPClient::SetIOHandler(value);
  if (FConnecting) return;  // the plain handler Connect makes when none was assigned
  if (dynamic_cast<TPxSSLIOHandlerSocketBase*>(value) != nullptr) {
    if (Port() == 6667) SetPort(994);
  } else if (Port() == 994) {
    SetPort(6667);
  }
}

void TPxIRC::Connect() {
  if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler())) tls->SetPassThrough(false);
  FConnecting = true;
  try {
    TPxCmdTCPClient::Connect();
  } catch (...) {
    FConnecting = false;
    throw;
  }
  FConnecting = false;
  FAltNickUsed = false;
  try {
    SendRegistration();
  } catch (const std::exception& error) {
    // A connection that fails or is closed by the server while registering is a failed connect,
    // whichever comes first: the write's socket error or the listening thread's close.
    if (!PxEndsConnection(error)) throw;
    try {
      TPxTCPConnection::Disconnect(false);
    } catch (...) {
      PxIgnoreException("TPxIRC.Connect");
    }
    PraxoRaiseOuterException<EPxIRCError>(
        LoadResString(PxResourceStringsIRC::RSIRCCanNotConnect));
  }
}

void TPxIRC::SendRegistration() {
  if (!FPassword.empty()) Raw("PASS " + FPassword);
  Raw("NICK " + FNickname);
  Raw(PraxoFormat("USER %s %s %s :%s", {FUsername, UserModeText(FUserMode), "*", FRealName}));
}

void TPxIRC::Disconnect(std::string_view reason) {
  try {
    Raw("QUIT :" + std::string(reason));
  } catch (...) {
    TPxTCPConnection::Disconnect(true);
    throw;
  }
  TPxTCPConnection::Disconnect(true);
}

void TPxIRC::Raw(std::string_view line) {
  if (!IsOpen()) return;
  if (OnRaw) OnRaw(nullptr, false, std::string(line));
  IOHandler()->WriteLn(PxIRC::LowLevelQuote(line), IOHandler()->DefStringEncoding());
}

bool TPxIRC::IsChannel(std::string_view name) {
  return !name.empty() && std::string_view("&#+!").find(name.front()) != std::string_view::npos;
}

bool TPxIRC::IsOp(std::string_view nickname) { return !nickname.empty() && nickname[0] == '@'; }

bool TPxIRC::IsVoice(std::string_view nickname) {
  return !nickname.empty() && nickname[0] == '+';
}

// ---- dispatch

void TPxIRC::AddHandler(std::string_view word, void (TPxIRC::*method)(TPxCommand&), bool raw) {
  TPxCommandHandler& handler = CommandHandlers().Add(std::string(word));
  if (method != nullptr) handler.OnCommand = [this, method](TPxCommand& c) { (this->*method)(c); };
  if (raw) handler.SetParseParams(false);
}

void TPxIRC::AssignIRCClientCommands() {
  struct TEntry {
    std::string_view Word;
    void (TPxIRC::*Method)(TPxCommand&);
    bool Raw;
  };
  static const TEntry Table[] = {
      {"PRIVMSG", &TPxIRC::CommandPRIVMSG, true},
      {"NOTICE", &TPxIRC::CommandNOTICE, true},
      {"JOIN", &TPxIRC::CommandJOIN, false},
      {"PART", &TPxIRC::CommandPART, false},
      {"KICK", &TPxIRC::CommandKICK, false},
      {"MODE", &TPxIRC::CommandMODE, true},
      {"NICK", &TPxIRC::CommandNICK, false},
      {"QUIT", &TPxIRC::CommandQUIT, false},
      {"SQUIT", &TPxIRC::CommandSQUIT, false},
      {"INVITE", &TPxIRC::CommandINVITE, false},
      {"KILL", &TPxIRC::CommandKILL, false},
      {"PING", &TPxIRC::CommandPING, false},
      {"WALLOPS", &TPxIRC::CommandWALLOPS, true},
      {"TOPIC", &TPxIRC::CommandTOPIC, false},
      {"ERROR", &TPxIRC::CommandERROR, true},
      {"001", &TPxIRC::CommandWELCOME, true},
      {"002", &TPxIRC::CommandYOURHOST, false},
      {"003", &TPxIRC::CommandCREATED, false},
      {"004", &TPxIRC::CommandMYINFO, true},
      {"005", &TPxIRC::CommandISUPPORT, false},
      {"010", &TPxIRC::CommandBOUNCE, false},
      {"219", &TPxIRC::CommandENDOFSTATS, false},
      {"234", &TPxIRC::CommandSERVLIST, false},
      {"235", &TPxIRC::CommandSERVLISTEND, false},
      {"301", &TPxIRC::CommandAWAY, false},
      {"302", &TPxIRC::CommandUSERHOST, true},
      {"303", &TPxIRC::CommandISON, false},
      {"305", &TPxIRC::CommandAWAY, false},
      {"306", &TPxIRC::CommandAWAY, false},
      {"311", &TPxIRC::CommandWHOIS, false},
      {"312", &TPxIRC::CommandWHOIS, false},
      {"313", &TPxIRC::CommandWHOIS, false},
      {"314", &TPxIRC::CommandWHOWAS, false},
      {"315", &TPxIRC::CommandENDOFWHO, false},
      {"317", &TPxIRC::CommandWHOIS, false},
      {"318", &TPxIRC::CommandENDOFWHOIS, false},
      {"319", &TPxIRC::CommandWHOIS, false},
      {"321", &TPxIRC::CommandLISTSTART, false},
      {"322", &TPxIRC::CommandLIST, false},
      {"323", &TPxIRC::CommandLISTEND, false},
      {"324", &TPxIRC::CommandCHANMODE, false},
      {"325", nullptr, false},
      {"331", &TPxIRC::CommandTOPIC, false},
      {"332", &TPxIRC::CommandTOPIC, false},
      {"341", &TPxIRC::CommandINVITING, false},
      {"342", &TPxIRC::CommandSUMMONING, false},
      {"346", &TPxIRC::CommandINVITELIST, false},
      {"347", &TPxIRC::CommandENDOFINVITELIST, false},
      {"348", &TPxIRC::CommandEXCEPTLIST, false},
      {"349", &TPxIRC::CommandENDOFEXCEPTLIST, false},
      {"351", &TPxIRC::CommandVERSION, false},
      {"352", &TPxIRC::CommandWHOREPLY, false},
      {"353", &TPxIRC::CommandNAMEREPLY, false},
      {"364", &TPxIRC::CommandLINKS, false},
      {"365", &TPxIRC::CommandENDOFLINKS, false},
      {"366", &TPxIRC::CommandENDOFNAMES, false},
      {"367", &TPxIRC::CommandBANLIST, false},
      {"368", &TPxIRC::CommandENDOFBANLIST, false},
      {"369", &TPxIRC::CommandENDOFWHOWAS, false},
      {"371", &TPxIRC::CommandINFO, false},
      {"372", &TPxIRC::CommandMOTD, false},
      {"374", &TPxIRC::CommandENDOFINFO, true},
      {"375", &TPxIRC::CommandMOTD, false},
      {"376", &TPxIRC::CommandENDOFMOTD, false},
      {"381", nullptr, false},
      {"382", &TPxIRC::CommandREHASHING, false},
      {"383", &TPxIRC::CommandSERVICE, false},
      {"391", &TPxIRC::CommandTIME, false},
      {"392", &TPxIRC::CommandUSERSSTART, false},
      {"393", &TPxIRC::CommandUSERS, false},
      {"394", &TPxIRC::CommandENDOFUSERS, false},
      {"395", &TPxIRC::CommandUSERS, false},
      {"433", &TPxIRC::CommandNICKINUSE, false},
  };
  for (const TEntry& entry : Table) AddHandler(entry.Word, entry.Method, entry.Raw);
  CommandHandlers().OnBeforeCommandHandler = [this](TPxCommandHandlers& handlers,
                                                    std::string& line, TPxContext* context) {
    DoBeforeCmd(handlers, line, context);
  };
}

void TPxIRC::FindDispatchTarget(std::string_view word) {
  TPxCommandHandlers& handlers = CommandHandlers();
  if (handlers.Count() != FIndexedCount) {
    // The table changed (an application may add entries): index it again. A word holding the
    // command delimiter matches more than one word, which an index of single words cannot
    // find; such a table is then walked entry by entry.
    FIndex.clear();
    FIndexUsable = true;
    for (int i = 0; i < handlers.Count(); ++i) {
      const std::string& command = handlers[i].Command();
      if (command.find(handlers[i].CmdDelimiter()) != std::string::npos) FIndexUsable = false;
      FIndex.emplace(UpperCase(command), &handlers[i]);
    }
    for (int i = 0; i < handlers.Count(); ++i) {
      if (auto* handler = dynamic_cast<TPxIRCCommandHandler*>(&handlers[i])) {
        handler->SetDispatchTarget(FIndexUsable ? &FDispatch : nullptr);
      } else {
        FIndexUsable = false;
      }
    }
    if (!FIndexUsable) {
      for (int i = 0; i < handlers.Count(); ++i) {
        if (auto* handler = dynamic_cast<TPxIRCCommandHandler*>(&handlers[i]))
          handler->SetDispatchTarget(nullptr);
      }
    }
    FIndexedCount = handlers.Count();
  }
  if (!FIndexUsable) return;
  // Command words are short: upper-case into a small buffer without allocating for most.
  std::string key(word);
  for (char& c : key) c = AsciiUpper(c);
  auto found = FIndex.find(key);
  FDispatch = found == FIndex.end() ? nullptr : found->second;
  // A disabled entry passes the line on to the next entry of the same word, as the table walk
  // would; such a table is rare, so it is then walked.
  if (FDispatch != nullptr && !FDispatch->Enabled()) {
    FDispatch = nullptr;
    for (int i = 0; i < handlers.Count(); ++i) {
      if (handlers[i].Enabled() && SameText(handlers[i].Command(), word)) {
        FDispatch = &handlers[i];
        break;
      }
    }
  }
}

void TPxIRC::DoBeforeCmd(TPxCommandHandlers& /*handlers*/, std::string& line,
                         TPxContext* context) {
  if (line.find(DLE) != std::string::npos) line = PxIRC::LowLevelDequote(line);
  if (!line.empty() && line.front() == ':') {
    std::size_t space = line.find(' ');
    std::string_view prefix = std::string_view(line).substr(1, space == std::string::npos
                                                                  ? std::string::npos
                                                                  : space - 1);
    std::size_t bang = prefix.find('!');
    if (bang == std::string_view::npos) {
      FSenderNick.assign(prefix);
      FSenderHost.clear();
    } else {
      FSenderNick.assign(prefix.substr(0, bang));
      FSenderHost.assign(prefix.substr(bang + 1));
    }
    // RFC 2812 allows more than one space between the prefix and the command.
    std::size_t start = space == std::string::npos ? line.size() : space;
    while (start < line.size() && line[start] == ' ') ++start;
    line.erase(0, start);
  } else {
    FSenderNick.clear();
    FSenderHost.clear();
  }
  if (OnRaw) OnRaw(context, true, line);
  FindDispatchTarget(FirstWord(line));
}

void TPxIRC::DoReplyUnknownCommand(TPxContext* context, const std::string& line) {
  std::string_view rest;
  int code = ReplyCode(FirstWord(line, &rest));
  if (code == 5 || (code >= 400 && code <= 424) || (code >= 437 && code <= 502)) {
    if (OnServerError) OnServerError(context, code, std::string(rest));
  } else if (code == 431 || code == 432 || code == 436) {
    if (OnNicknameError) OnNicknameError(context, code);
  }
  TPxCmdTCPClient::DoReplyUnknownCommand(context, line);
}

// ---- lists

TStringList& TPxIRC::List(TListKind kind) {
  auto& list = FLists[static_cast<int>(kind)];
  if (!list) list = std::make_unique<TStringList>();
  return *list;
}

void TPxIRC::AddToList(TListKind kind, std::string_view item) {
  TStringList& list = List(kind);
  if (list.Count() < FMaxListLines) list.Add(item);
}

void TPxIRC::ReportList(TListKind kind, const TPxIRCStringsEvent& event, TPxContext* context) {
  TStringList& list = List(kind);
  if (event) event(context, &list);
  list.Clear();
}

void TPxIRC::ReportList(TListKind kind, const TPxIRCChannelListEvent& event, TPxContext* context,
                        const std::string& channel) {
  TStringList& list = List(kind);
  if (event) event(context, channel, &list);
  list.Clear();
}

// ---- messages and CTCP

void TPxIRC::CommandPRIVMSG(TPxCommand& command) {
  std::string_view text(command.UnparsedParams());
  std::string target(FetchParam(text));
  std::string message(FetchParam(text));
  if (message.find(CTCPDelimiter) == std::string::npos) {
    if (OnPrivateMessage) OnPrivateMessage(command.Context(), FSenderNick, FSenderHost, target, message);
    return;
  }
  TStringList parts;
  PxIRC::SplitOutCTCPParts(message, parts);
  if (parts.Count() == 0) {
    if (OnPrivateMessage) OnPrivateMessage(command.Context(), FSenderNick, FSenderHost, target, message);
    return;
  }
  if (!message.empty() && OnPrivateMessage) {
    OnPrivateMessage(command.Context(), FSenderNick, FSenderHost, target, message);
  }
  int answers = 0;
  for (int i = 0; i < parts.Count(); ++i) HandleCTCPQuery(command.Context(), target, parts[i], answers);
}

void TPxIRC::HandleCTCPQuery(TPxContext* context, const std::string& target,
                             const std::string& part, int& answers) {
  std::string_view paramsView;
  std::string word(FirstWord(part, &paramsView));
  std::string params(paramsView);
  int index = IndexIn(CTCPWords, word);
  TCTCP kind = index < 0 ? TCTCP::Other : static_cast<TCTCP>(index);

  bool report = kind == TCTCP::Action || kind == TCTCP::Sound || kind == TCTCP::Ping ||
                kind == TCTCP::Sed || kind == TCTCP::Other;
  if (report && OnCTCPQuery) OnCTCPQuery(context, FSenderNick, FSenderHost, target, word, params);
  if (kind == TCTCP::DCC) {
    ParseDCC(context, params);
    return;
  }
  if (kind == TCTCP::Action) return;

  std::string answerWord;
  std::string answerText;
  switch (kind) {
    case TCTCP::Sound:
      answerWord = "ERRMSG";
      answerText = word + " " + params + " unknown query";
      break;
    case TCTCP::Ping:
      // The sender times the round trip with what it sent: the answer carries it back.
      answerWord = "PING";
      answerText = params;
      break;
    case TCTCP::Finger: answerWord = word; answerText = FReplies.Finger(); break;
    case TCTCP::UserInfo: answerWord = word; answerText = FReplies.UserInfo(); break;
    case TCTCP::Version: answerWord = word; answerText = FReplies.Version(); break;
    case TCTCP::ClientInfo: answerWord = word; answerText = FReplies.ClientInfo(); break;
    case TCTCP::Time: answerWord = word; answerText = CurrentDateTimeText(); break;
    case TCTCP::Error: answerWord = word; answerText = params + " No Error"; break;
    case TCTCP::ErrMsg: answerWord = word; answerText = params + " No Error"; break;
    case TCTCP::Sed:
    case TCTCP::Other:
    default:
      answerWord = word;
      answerText = params + " unknown query";
      break;
  }
  if (answers >= FMaxCTCPAnswers) return;
  ++answers;
  CTCPReply(FSenderNick, answerWord, answerText);
}

void TPxIRC::CommandNOTICE(TPxCommand& command) {
  std::string_view text(command.UnparsedParams());
  std::string target(FetchParam(text));
  std::string message(FetchParam(text));
  TStringList parts;
  if (message.find(CTCPDelimiter) != std::string::npos) PxIRC::SplitOutCTCPParts(message, parts);
  if (parts.Count() == 0) {
    if (OnNotice) OnNotice(command.Context(), FSenderNick, FSenderHost, target, message);
    return;
  }
  if (!message.empty() && OnNotice) {
    OnNotice(command.Context(), FSenderNick, FSenderHost, target, message);
  }
  for (int i = 0; i < parts.Count(); ++i) {
    std::string_view params;
    std::string word(FirstWord(parts[i], &params));
    if (word == "DCC") {
      ParseDCC(command.Context(), std::string(params));
    } else if (OnCTCPReply) {
      OnCTCPReply(command.Context(), FSenderNick, FSenderHost, target, word, std::string(params));
    }
  }
}

void TPxIRC::ParseDCC(TPxContext* context, const std::string& text) {
  std::string_view rest(text);
  std::string type(FetchParam(rest));
  std::string argument(FetchParam(rest));
  std::string host(FetchParam(rest));
  std::string_view portText = FetchParam(rest);
  std::string_view sizeText = FetchParam(rest);
  int kind = IndexIn(DCCTypes, type);
  if (kind < 0) return;
  // A port or size that is not a decimal number in range is refused rather than truncated: a
  // mangled offer must not point the application at another port or size.
  std::uint64_t port = 0;
  if (!ParseDecimal(portText, 65535, port)) return;
  if (kind == 1) {
    if (OnDCCChat) OnDCCChat(context, FSenderNick, host, static_cast<int>(port));
    return;
  }
  std::uint64_t size = 0;
  if (!ParseDecimal(sizeText, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                    size))
    return;
  auto port16 = static_cast<std::uint16_t>(port);
  auto size64 = static_cast<std::int64_t>(size);
  if (kind == 0) {
    // The offered name comes from a peer: only its last component, and only one that can name
    // a file, reaches the application.
    std::string fileName = SafeDCCFileName(argument);
    if (fileName.empty()) return;
    if (OnDCCSend) OnDCCSend(context, FSenderNick, host, fileName, port16, size64);
  } else if (kind == 2) {
    if (OnDCCResume) OnDCCResume(context, FSenderNick, host, argument, port16, size64);
  } else {
    if (OnDCCAccept) OnDCCAccept(context, FSenderNick, host, argument, port16, size64);
  }
}

// ---- message and channel commands

void TPxIRC::CommandJOIN(TPxCommand& command) {
  if (OnJoin) OnJoin(command.Context(), FSenderNick, FSenderHost, Param(command.Params(), 0));
}

void TPxIRC::CommandPART(TPxCommand& command) {
  const TStrings& p = command.Params();
  if (OnPart) OnPart(command.Context(), FSenderNick, FSenderHost, Param(p, 0), Param(p, 1));
}

void TPxIRC::CommandKICK(TPxCommand& command) {
  const TStrings& p = command.Params();
  if (OnKick) {
    OnKick(command.Context(), FSenderNick, FSenderHost, Param(p, 0), Param(p, 1), Param(p, 2));
  }
}

void TPxIRC::CommandMODE(TPxCommand& command) {
  std::string_view text(command.UnparsedParams());
  std::string target(FetchParam(text));
  std::string mode(text);
  if (IsChannel(target)) {
    if (OnChannelMode) OnChannelMode(command.Context(), FSenderNick, FSenderHost, target, mode, "");
  } else if (OnUserMode) {
    OnUserMode(command.Context(), FSenderNick, FSenderHost, mode);
  }
}

void TPxIRC::CommandNICK(TPxCommand& command) {
  if (OnNicknameChange) {
    OnNicknameChange(command.Context(), FSenderNick, FSenderHost, Param(command.Params(), 0));
  }
}

void TPxIRC::CommandQUIT(TPxCommand& command) {
  if (OnQuit) OnQuit(command.Context(), FSenderNick, FSenderHost, Param(command.Params(), 0));
}

void TPxIRC::CommandSQUIT(TPxCommand& command) {
  const TStrings& p = command.Params();
  if (OnServerQuit) OnServerQuit(command.Context(), FSenderNick, FSenderHost, Param(p, 0), Param(p, 1));
}

void TPxIRC::CommandINVITE(TPxCommand& command) {
  const TStrings& p = command.Params();
  if (OnInvite) OnInvite(command.Context(), FSenderNick, FSenderHost, Param(p, 0), Param(p, 1));
}

void TPxIRC::CommandKILL(TPxCommand& command) {
  const TStrings& p = command.Params();
  if (OnKill) OnKill(command.Context(), FSenderNick, FSenderHost, Param(p, 0), Param(p, 1));
}

void TPxIRC::CommandPING(TPxCommand& command) {
  Raw("PONG " + Param(command.Params(), 0));
  if (OnPingPong) OnPingPong(command.Context());
}

void TPxIRC::CommandWALLOPS(TPxCommand& command) {
  std::string_view text(command.UnparsedParams());
  if (OnWallops) OnWallops(command.Context(), FSenderNick, FSenderHost, std::string(FetchParam(text)));
}

void TPxIRC::CommandTOPIC(TPxCommand& command) {
  const TStrings& p = command.Params();
  const std::string& word = command.CommandHandler()->Command();
  // A numeric reply names its addressee first (RFC 2812 2.4); TOPIC from a user does not.
  int first = word == "TOPIC" ? 0 : 1;
  std::string topic = word == "331" ? std::string() : Param(p, first + 1);
  if (OnTopic) OnTopic(command.Context(), FSenderNick, FSenderHost, Param(p, first), topic);
}

void TPxIRC::CommandERROR(TPxCommand& command) {
  std::string_view text(command.UnparsedParams());
  if (OnServerError) OnServerError(command.Context(), 0, std::string(FetchParam(text)));
}

// ---- registration and server information (numeric replies: p0 is the addressee)

void TPxIRC::CommandWELCOME(TPxCommand& command) {
  std::string_view text(command.UnparsedParams());
  FetchParam(text);  // the addressee
  if (OnServerWelcome) OnServerWelcome(command.Context(), std::string(FetchParam(text)));
}

void TPxIRC::CommandYOURHOST(TPxCommand& command) {
  if (OnYourHost) OnYourHost(command.Context(), Param(command.Params(), 1));
}

void TPxIRC::CommandCREATED(TPxCommand& command) {
  if (OnServerCreated) OnServerCreated(command.Context(), Param(command.Params(), 1));
}

void TPxIRC::CommandMYINFO(TPxCommand& command) {
  std::string_view text(command.UnparsedParams());
  FetchParam(text);  // the addressee
  std::string server(FetchParam(text));
  std::string version(FetchParam(text));
  std::string userModes(FetchParam(text));
  std::string chanModes(FetchParam(text));
  if (OnMyInfo) OnMyInfo(command.Context(), server, version, userModes, chanModes, std::string(text));
}

void TPxIRC::Bounce(TPxContext* context, const std::string& host, const std::string& port,
                    const std::string& info) {
  std::uint64_t value = 0;
  int portValue = ParseDecimal(port, 65535, value) ? static_cast<int>(value) : 0;
  if (OnBounce) OnBounce(context, host, portValue, info);
}

void TPxIRC::CommandISUPPORT(TPxCommand& command) {
  const TStrings& p = command.Params();
  if (p.Count() == 1) {
    std::string_view rest;
    std::string host(FirstWord(p[0], &rest));
    std::string_view info;
    std::string port(FirstWord(rest, &info));
    Bounce(command.Context(), host, port, std::string(info));
    return;
  }
  TStringList items;
  for (int i = 1; i < p.Count(); ++i) items.Add(p[i]);
  if (OnISupport) OnISupport(command.Context(), &items);
}

void TPxIRC::CommandBOUNCE(TPxCommand& command) {
  const TStrings& p = command.Params();
  Bounce(command.Context(), Param(p, 1), Param(p, 2), Param(p, 3));
}

void TPxIRC::CommandENDOFSTATS(TPxCommand& command) {
  if (OnServerStatsReceived) OnServerStatsReceived(command.Context(), nullptr);
}

void TPxIRC::CommandSERVLIST(TPxCommand& /*command*/) {}

void TPxIRC::CommandSERVLISTEND(TPxCommand& /*command*/) {}

void TPxIRC::CommandAWAY(TPxCommand& command) {
  const TStrings& p = command.Params();
  const std::string& word = command.CommandHandler()->Command();
  if (word == "301") {
    // 301 <me> <nick> :<away text>
    if (OnAway) OnAway(command.Context(), FSenderNick, FSenderHost, p.Count() > 0 ? p[p.Count() - 1] : "", true);
    return;
  }
  FAway = word == "306";
  if (OnAway) OnAway(command.Context(), UsedNickname(), "", Param(p, 1), FAway);
}

void TPxIRC::CommandUSERHOST(TPxCommand& command) {
  if (OnUserInfoReceived) OnUserInfoReceived(command.Context(), command.UnparsedParams());
}

void TPxIRC::CommandISON(TPxCommand& command) {
  if (OnIsOnIRC) OnIsOnIRC(command.Context(), FSenderNick, FSenderHost);
}

void TPxIRC::CommandWHOIS(TPxCommand& command) {
  AddToList(TListKind::WhoIs, Param(command.Params(), 1));
}

void TPxIRC::CommandENDOFWHOIS(TPxCommand& command) {
  AddToList(TListKind::WhoIs, Param(command.Params(), 1));
  ReportList(TListKind::WhoIs, OnWhoIs, command.Context());
}

void TPxIRC::CommandWHOWAS(TPxCommand& command) {
  AddToList(TListKind::WhoWas, Param(command.Params(), 1));
}

void TPxIRC::CommandENDOFWHOWAS(TPxCommand& command) {
  AddToList(TListKind::WhoWas, Param(command.Params(), 1));
  ReportList(TListKind::WhoWas, OnWhoWas, command.Context());
}

void TPxIRC::CommandWHOREPLY(TPxCommand& command) {
  AddToList(TListKind::Who, Param(command.Params(), 1));
}

void TPxIRC::CommandENDOFWHO(TPxCommand& command) {
  AddToList(TListKind::Who, Param(command.Params(), 1));
  ReportList(TListKind::Who, OnWho, command.Context());
}

void TPxIRC::CommandLISTSTART(TPxCommand& /*command*/) { List(TListKind::SvrList).Clear(); }

void TPxIRC::CommandLIST(TPxCommand& command) {
  const TStrings& p = command.Params();
  AddToList(TListKind::SvrList, Param(p, 1) + " " + Param(p, 2) + " " + Param(p, 3));
}

void TPxIRC::CommandLISTEND(TPxCommand& command) {
  ReportList(TListKind::SvrList, OnServerListReceived, command.Context());
}

void TPxIRC::CommandCHANMODE(TPxCommand& command) {
  const TStrings& p = command.Params();
  if (OnChannelMode) {
    OnChannelMode(command.Context(), FSenderNick, FSenderHost, Param(p, 1), Param(p, 2), Param(p, 3));
  }
}

void TPxIRC::CommandINVITING(TPxCommand& command) {
  if (OnInviting) OnInviting(command.Context(), FSenderNick, FSenderHost);
}

void TPxIRC::CommandSUMMONING(TPxCommand& command) {
  if (OnSummon) OnSummon(command.Context(), FSenderNick, FSenderHost);
}

void TPxIRC::CommandINVITELIST(TPxCommand& command) {
  const TStrings& p = command.Params();
  AddToList(TListKind::Invites, Param(p, 1) + " " + Param(p, 2));
}

void TPxIRC::CommandENDOFINVITELIST(TPxCommand& command) {
  AddToList(TListKind::Invites, Param(command.Params(), 1));
  ReportList(TListKind::Invites, OnInvitationListReceived, command.Context(), FSenderNick);
}

void TPxIRC::CommandEXCEPTLIST(TPxCommand& command) {
  const TStrings& p = command.Params();
  AddToList(TListKind::Excepts, Param(p, 1) + " " + Param(p, 2));
}

void TPxIRC::CommandENDOFEXCEPTLIST(TPxCommand& command) {
  AddToList(TListKind::Excepts, Param(command.Params(), 1));
  ReportList(TListKind::Excepts, OnExceptionListReceived, command.Context(), FSenderNick);
}

void TPxIRC::CommandBANLIST(TPxCommand& command) {
  const TStrings& p = command.Params();
  AddToList(TListKind::Bans, Param(p, 1) + " " + Param(p, 2));
}

void TPxIRC::CommandENDOFBANLIST(TPxCommand& command) {
  AddToList(TListKind::Bans, Param(command.Params(), 1));
  ReportList(TListKind::Bans, OnBanListReceived, command.Context(), FSenderNick);
}

void TPxIRC::CommandVERSION(TPxCommand& command) {
  const TStrings& p = command.Params();
  if (OnServerVersion) OnServerVersion(command.Context(), Param(p, 1), Param(p, 2), Param(p, 3));
}

void TPxIRC::CommandNAMEREPLY(TPxCommand& command) {
  const TStrings& p = command.Params();
  if (p.Count() < 4) {
    AddToList(TListKind::Names, Param(p, 0));
    return;
  }
  std::string_view names(p[3]);
  for (;;) {
    std::size_t space = names.find(' ');
    AddToList(TListKind::Names, names.substr(0, space));
    if (space == std::string_view::npos) break;
    names.remove_prefix(space + 1);
  }
}

void TPxIRC::CommandENDOFNAMES(TPxCommand& command) {
  ReportList(TListKind::Names, OnNicknamesListReceived, command.Context(), Param(command.Params(), 1));
}

void TPxIRC::CommandLINKS(TPxCommand& command) {
  const TStrings& p = command.Params();
  std::string server = Param(p, 3);
  std::string_view info;
  std::string hops(FirstWord(server, &info));
  AddToList(TListKind::Links, Param(p, 1) + " " + Param(p, 2) + " " + hops + " " + std::string(info));
}

void TPxIRC::CommandENDOFLINKS(TPxCommand& command) {
  AddToList(TListKind::Links, Param(command.Params(), 1));
  ReportList(TListKind::Links, OnKnownServersListReceived, command.Context());
}

void TPxIRC::CommandINFO(TPxCommand& /*command*/) {}

void TPxIRC::CommandMOTD(TPxCommand& command) {
  AddToList(TListKind::Motd, Param(command.Params(), 1));
}

void TPxIRC::CommandENDOFINFO(TPxCommand& command) {
  if (OnUserInfoReceived) OnUserInfoReceived(command.Context(), command.UnparsedParams());
}

void TPxIRC::CommandENDOFMOTD(TPxCommand& command) {
  ReportList(TListKind::Motd, OnMOTD, command.Context());
}

void TPxIRC::CommandREHASHING(TPxCommand& command) {
  if (OnRehash) OnRehash(command.Context(), FSenderNick, FSenderHost);
}

void TPxIRC::CommandSERVICE(TPxCommand& command) {
  if (OnService) OnService(command.Context());
}

void TPxIRC::CommandTIME(TPxCommand& command) {
  if (!OnServerTime) return;
  const TStrings& p = command.Params();
  // After the addressee: the server, then the time in one, three or six parameters.
  int count = p.Count() - 1;
  std::string time;
  if (count == 2) {
    time = p[2];
  } else if (count == 4 || count == 7) {
    for (int i = 2; i <= count; ++i) {
      if (i > 2) time += ' ';
      time += p[i];
    }
  }
  OnServerTime(command.Context(), Param(p, 1), time);
}

void TPxIRC::CommandUSERSSTART(TPxCommand& /*command*/) { List(TListKind::Users).Clear(); }

void TPxIRC::CommandUSERS(TPxCommand& command) {
  if (command.CommandHandler()->Command() == "395") return;
  const TStrings& p = command.Params();
  AddToList(TListKind::Users, Param(p, 1) + " " + Param(p, 2) + " " + Param(p, 3));
}

void TPxIRC::CommandENDOFUSERS(TPxCommand& command) {
  ReportList(TListKind::Users, OnServerUsersListReceived, command.Context());
}

void TPxIRC::CommandNICKINUSE(TPxCommand& command) {
  if (FAltNickname.empty() || !IsOpen()) return;
  if (!FAltNickUsed) {
    FAltNickUsed = true;
    Raw("NICK " + FAltNickname);
  } else if (OnNicknameError) {
    OnNicknameError(command.Context(), 433);
  }
}

// ---------------------------------------------------------------------------------------------
// Commands

void TPxIRC::Say(std::string_view target, std::string_view msg) {
  Raw(PraxoFormat("PRIVMSG %s :%s", {target, msg}));
}

void TPxIRC::Notice(std::string_view target, std::string_view msg) {
  Raw(PraxoFormat("NOTICE %s :%s", {target, msg}));
}

void TPxIRC::Action(std::string_view target, std::string_view msg) {
  CTCPQuery(target, "ACTION", msg);
}

void TPxIRC::CTCPQuery(std::string_view target, std::string_view command,
                       std::string_view parameters) {
  std::string text = UpperCase(command);
  if (!parameters.empty()) {
    text += ' ';
    text += parameters;
  }
  Say(target, CTCPDelimiter + PxIRC::CTCPQuoteText(text) + CTCPDelimiter);
}

void TPxIRC::CTCPReply(std::string_view target, std::string_view ctcp, std::string_view reply) {
  std::string text(ctcp);
  if (!reply.empty()) {
    text += ' ';
    text += reply;
  }
  Notice(target, CTCPDelimiter + PxIRC::CTCPQuoteText(text) + CTCPDelimiter);
}

void TPxIRC::Join(std::string_view channel, std::string_view key) {
  if (!IsChannel(channel)) return;
  if (!key.empty()) {
    Raw(PraxoFormat("JOIN %s %s", {channel, key}));
  } else {
    Raw(PraxoFormat("JOIN %s", {channel}));
  }
}

void TPxIRC::Part(std::string_view channel, std::string_view reason) {
  if (!IsChannel(channel)) return;
  if (!reason.empty()) {
    Raw(PraxoFormat("PART %s :%s", {channel, reason}));
  } else {
    Raw(PraxoFormat("PART %s", {channel}));
  }
}

void TPxIRC::Kick(std::string_view channel, std::string_view nickname, std::string_view reason) {
  if (!IsChannel(channel)) return;
  if (!reason.empty()) {
    Raw(PraxoFormat("KICK %s %s :%s", {channel, nickname, reason}));
  } else {
    Raw(PraxoFormat("KICK %s %s", {channel, nickname}));
  }
}

void TPxIRC::SetChannelMode(std::string_view channel, std::string_view mode,
                            std::string_view params) {
  if (!IsChannel(channel)) return;
  if (!params.empty()) {
    Raw(PraxoFormat("MODE %s %s %s", {channel, mode, params}));
  } else {
    Raw(PraxoFormat("MODE %s %s", {channel, mode}));
  }
}

void TPxIRC::Op(std::string_view channel, std::string_view nickname) {
  SetChannelMode(channel, "+o", nickname);
}
void TPxIRC::Deop(std::string_view channel, std::string_view nickname) {
  SetChannelMode(channel, "-o", nickname);
}
void TPxIRC::Voice(std::string_view channel, std::string_view nickname) {
  SetChannelMode(channel, "+v", nickname);
}
void TPxIRC::Devoice(std::string_view channel, std::string_view nickname) {
  SetChannelMode(channel, "-v", nickname);
}
void TPxIRC::Ban(std::string_view channel, std::string_view hostmask) {
  SetChannelMode(channel, "+b", hostmask);
}
void TPxIRC::Unban(std::string_view channel, std::string_view hostmask) {
  SetChannelMode(channel, "-b", hostmask);
}
void TPxIRC::SetChannelLimit(std::string_view channel, int limit) {
  SetChannelMode(channel, "+l", std::to_string(limit));
}
void TPxIRC::SetChannelKey(std::string_view channel, std::string_view key) {
  SetChannelMode(channel, "+k", key);
}

void TPxIRC::SetUserMode(std::string_view nickname, std::string_view mode) {
  Raw(PraxoFormat("MODE %s %s", {nickname, mode}));
}

void TPxIRC::GetChannelTopic(std::string_view channel) {
  if (IsChannel(channel)) Raw(PraxoFormat("TOPIC %s", {channel}));
}

void TPxIRC::SetChannelTopic(std::string_view channel, std::string_view topic) {
  if (IsChannel(channel)) Raw(PraxoFormat("TOPIC %s :%s", {channel, topic}));
}

void TPxIRC::SetAway(std::string_view msg) {
  if (!msg.empty()) {
    Raw(PraxoFormat("AWAY :%s", {msg}));
  } else {
    Raw("AWAY");
  }
}

void TPxIRC::RegisterService(std::string_view nickname, std::string_view distribution, int type,
                             std::string_view info) {
  Raw(PraxoFormat("SERVICE %s * %s %d 0 :%s", {nickname, distribution, type, info}));
}

void TPxIRC::ListChannelNicknames(std::string_view channel, std::string_view target) {
  if (!IsChannel(channel)) return;
  if (!target.empty()) {
    Raw(PraxoFormat("NAMES %s %s", {channel, target}));
  } else {
    Raw(PraxoFormat("NAMES %s", {channel}));
  }
}

void TPxIRC::ListChannel(std::string_view channel, std::string_view target) {
  if (!IsChannel(channel)) return;
  if (!target.empty()) {
    Raw(PraxoFormat("LIST %s %s", {channel, target}));
  } else {
    Raw(PraxoFormat("LIST %s", {channel}));
  }
}

void TPxIRC::Invite(std::string_view nickname, std::string_view channel) {
  if (IsChannel(channel)) Raw(PraxoFormat("INVITE %s %s", {nickname, channel}));
}

namespace {
// "WORD" or "WORD argument".
std::string WordAndOptional(std::string_view word, std::string_view argument) {
  std::string line(word);
  if (!argument.empty()) {
    line += ' ';
    line += argument;
  }
  return line;
}
}  // namespace

void TPxIRC::GetMessageOfTheDay(std::string_view target) { Raw(WordAndOptional("MOTD", target)); }

void TPxIRC::GetNetworkStatus(std::string_view hostMask, std::string_view target) {
  if (hostMask.empty() && target.empty()) {
    Raw("LUSERS");
  } else if (hostMask.empty()) {
    Raw(PraxoFormat("LUSERS %s", {target}));
  } else if (!target.empty()) {
    Raw(PraxoFormat("LUSERS %s %s", {hostMask, target}));
  } else {
    Raw(PraxoFormat("LUSERS %s", {hostMask}));
  }
}

void TPxIRC::GetServerVersion(std::string_view target) { Raw(WordAndOptional("VERSION", target)); }

void TPxIRC::GetServerStatus(TPxIRCStat query, std::string_view target) {
  static constexpr const char* Letters[] = {"l", "m", "o", "u"};
  const char* letter = Letters[static_cast<int>(query)];
  if (!target.empty()) {
    Raw(PraxoFormat("STATS %s %s", {letter, target}));
  } else {
    Raw(PraxoFormat("STATS %s", {letter}));
  }
}

void TPxIRC::ListKnownServerNames(std::string_view remoteHost, std::string_view hostMask) {
  if (remoteHost.empty() && hostMask.empty()) {
    Raw("LINKS");
  } else if (!remoteHost.empty()) {
    Raw(PraxoFormat("LINKS %s %s", {remoteHost, hostMask}));
  } else {
    Raw(PraxoFormat("LINKS %s", {hostMask}));
  }
}

void TPxIRC::QueryServerTime(std::string_view target) { Raw(WordAndOptional("TIME", target)); }

void TPxIRC::RequestServerConnect(std::string_view targetHost, int port,
                                  std::string_view remoteHost) {
  if (!remoteHost.empty()) {
    Raw(PraxoFormat("CONNECT %s %d %s", {targetHost, port, remoteHost}));
  } else {
    Raw(PraxoFormat("CONNECT %s %d", {targetHost, port}));
  }
}

void TPxIRC::TraceServer(std::string_view target) { Raw(WordAndOptional("TRACE", target)); }

void TPxIRC::GetAdminInfo(std::string_view target) { Raw(WordAndOptional("ADMIN", target)); }

void TPxIRC::GetServerInfo(std::string_view target) { Raw(WordAndOptional("INFO", target)); }

void TPxIRC::ListNetworkServices(std::string_view hostMask, std::string_view type) {
  if (hostMask.empty() && type.empty()) {
    Raw("SERVLIST");
  } else if (!type.empty()) {
    Raw(PraxoFormat("SERVLIST %s %s", {hostMask, type}));
  } else {
    Raw(PraxoFormat("SERVLIST %s", {hostMask}));
  }
}

void TPxIRC::QueryService(std::string_view serviceName, std::string_view message) {
  Raw(PraxoFormat("SQUERY %s :%s", {serviceName, message}));
}

void TPxIRC::Who(std::string_view mask, bool onlyAdmins) {
  if (mask.empty() && !onlyAdmins) {
    Raw("WHO");
  } else if (onlyAdmins) {
    Raw(PraxoFormat("WHO %s o", {mask}));
  } else {
    Raw(PraxoFormat("WHO %s", {mask}));
  }
}

void TPxIRC::WhoIs(std::string_view mask, std::string_view target) {
  if (!target.empty()) {
    Raw(PraxoFormat("WHOIS %s %s", {target, mask}));
  } else {
    Raw(PraxoFormat("WHOIS %s", {mask}));
  }
}

void TPxIRC::WhoWas(std::string_view nickname, int count, std::string_view target) {
  if (target.empty() && count < 0) {
    Raw(PraxoFormat("WHOWAS %s", {nickname}));
  } else if (!target.empty()) {
    Raw(PraxoFormat("WHOWAS %s %d %s", {nickname, count, target}));
  } else {
    Raw(PraxoFormat("WHOWAS %s %d", {nickname, count}));
  }
}

void TPxIRC::Kill(std::string_view nickname, std::string_view comment) {
  Raw(PraxoFormat("KILL %s :%s", {nickname, comment}));
}

void TPxIRC::Ping(std::string_view server1, std::string_view server2) {
  if (!server2.empty()) {
    Raw(PraxoFormat("PING %s %s", {server1, server2}));
  } else {
    Raw(PraxoFormat("PING %s", {server1}));
  }
}

void TPxIRC::Pong(std::string_view server1, std::string_view server2) {
  if (!server2.empty()) {
    Raw(PraxoFormat("PONG %s %s", {server1, server2}));
  } else {
    Raw(PraxoFormat("PONG %s", {server1}));
  }
}

void TPxIRC::Error(std::string_view message) { Raw(PraxoFormat("ERROR :%s", {message})); }

void TPxIRC::ReHash() { Raw("REHASH"); }

void TPxIRC::Die() { Raw("DIE"); }

void TPxIRC::Restart() { Raw("RESTART"); }

void TPxIRC::Summon(std::string_view nickname, std::string_view target, std::string_view channel) {
  if (target.empty() && channel.empty()) {
    Raw(PraxoFormat("SUMMON %s", {nickname}));
  } else if (channel.empty()) {
    Raw(PraxoFormat("SUMMON %s %s", {nickname, target}));
  } else if (IsChannel(channel)) {
    Raw(PraxoFormat("SUMMON %s %s %s", {nickname, target, channel}));
  }
}

void TPxIRC::ListServerUsers(std::string_view target) { Raw(WordAndOptional("USERS", target)); }

void TPxIRC::SayWALLOPS(std::string_view message) { Raw(PraxoFormat("WALLOPS :%s", {message})); }

void TPxIRC::GetUserInfo(std::string_view nickname) { Raw(PraxoFormat("USERHOST %s", {nickname})); }

void TPxIRC::GetUsersInfo(const std::vector<std::string>& nicknames) {
  if (nicknames.empty()) return;
  std::string line = "USERHOST";
  for (const std::string& nickname : nicknames) line += " " + nickname;
  Raw(line);
}

void TPxIRC::IsOnIRC(std::string_view nickname) { Raw(PraxoFormat("ISON %s", {nickname})); }

void TPxIRC::IsOnIRC(const std::vector<std::string>& nicknames) {
  if (nicknames.empty()) return;
  std::string line = "ISON";
  for (const std::string& nickname : nicknames) line += " " + nickname;
  Raw(line);
}

void TPxIRC::BecomeOp(std::string_view nickname, std::string_view password) {
  Raw(PraxoFormat("OPER %s %s", {nickname, password}));
}

void TPxIRC::SQuit(std::string_view host, std::string_view comment) {
  Raw(PraxoFormat("SQUIT %s :%s", {host, comment}));
}

}  // namespace Praxo
