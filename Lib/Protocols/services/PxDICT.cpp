/*
 * Drives a DICT session from the client side. Connect reads the banner, and the capabilities and
 * message identifier found there decide how Authenticate logs in and whether MIME headers are
 * requested. Queries then send one command each: a 1xx reply announces more to come, CaptureText
 * reads text up to the lone dot, and the final reply must be read too, or the next command would
 * receive it as its own. Text size and item count are bounded, and passing either bound closes the
 * connection.
 */
#include "Protocols/services/PxDICT.h"

#include "Protocols/auth/PxSASLCollection.h"
#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

namespace {

bool IsPreliminary(int code) { return code >= 100 && code < 200; }

// The text before the first blank (the whole text without one).
std::string FirstWord(std::string_view line) {
  // Without a blank, find gives npos and min turns it into the full length.
  return std::string(line.substr(0, std::min(line.find(' '), line.size())));
}

}  // namespace

TPxDICT::TPxDICT() : FSASLMechanisms(std::make_unique<TPxSASLEntries>()) {
  FHost = "dict.org";
  FPort = 2628;
  FClient = PraxoFormat("Praxo Library %s", {GetPraxoVersion()});
}

TPxDICT::~TPxDICT() = default;

void TPxDICT::SetClient(std::string value) {
  if (!value.empty()) FClient = std::move(value);
}

void TPxDICT::SetSASLMechanisms(const TPxSASLEntries& value) { FSASLMechanisms->Assign(value); }

void TPxDICT::CheckLine(std::string_view value) const {
  if (PxGlobalProtocols::HasLineBreakOrNul(value))
    throw EPxDICTInvalidParameter(LoadResString(PxResourceStringsDICT::RSDICTInvalidParameter));
}

void TPxDICT::Connect() {
  // State of an earlier session goes first, so a failed connect cannot leave old capabilities or
  // an old identifier behind.
  FCapabilities.Clear();
  FServer.clear();
  FMsgId.clear();
  // Checked before the connection opens, because CLIENT is sent without QuoteParam and a line
  // break in the text would start a second command.
  CheckLine(FClient);
  TPxTCPClient::Connect();
  try {
    IOHandler()->SetDefStringEncoding(PraxoTextEncoding_UTF8());
    GetResponse(220);
    ParseBanner(LastCmdResult().Text().IsEmpty() ? std::string_view()
                                                  : std::string_view(LastCmdResult().Text()[0]));
    SendCmd("CLIENT " + FClient);
    Authenticate();
    if (FTryMIME && IsCapaSupported("MIME")) SendCmd("OPTION MIME");
  } catch (...) {
    Disconnect(false);
    throw;
  }
}

// Splits the banner at its angle brackets. "ready <auth.mime> <42@h>" gives the server text
// "ready", the capabilities auth and mime, and the identifier "<42@h>".
void TPxDICT::ParseBanner(std::string_view line) {
  const std::size_t open = line.find('<');
  FServer = TrimRight(line.substr(0, std::min(open, line.size())));
  if (open == std::string_view::npos) return;
  std::string_view rest = line.substr(open + 1);
  const std::size_t close = rest.find('>');
  const std::string_view content = rest.substr(0, std::min(close, rest.size()));
  const std::string_view after =
      close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
  // The first bracket pair is the identifier itself when it holds an "@" or no second pair
  // follows, as in "ready <42@h>"; the capabilities then stay empty.
  if (content.find('@') != std::string_view::npos || after.find('<') == std::string_view::npos) {
    FMsgId = "<" + std::string(content) + ">";
    return;
  }
  std::size_t at = 0;
  // The step past the last dot moves at beyond the size and ends the loop. Empty words are
  // skipped, so "auth..mime" still gives two capabilities.
  while (at <= content.size()) {
    std::size_t dot = content.find('.', at);
    if (dot == std::string_view::npos) dot = content.size();
    if (dot > at) FCapabilities.Add(content.substr(at, dot - at));
    at = dot + 1;
  }
  FMsgId = Trim(after);
}

void TPxDICT::Authenticate() {
  if (FAuthType == TPxDICTAuthenticationType::datSASL) {
    // The banner's capability words name the mechanisms the server offers.
    TStringList offered;
    std::string line = "SASL";
    for (const std::string& word : FCapabilities) line += " " + word;
    offered.Add(line);
    FInSASL = true;
    // The guard clears the flag even when LoginSASL throws; left set, it would make PrepareCmd put
    // SASLRESP before later commands.
    TPxScopeGuard done([this] { FInSASL = false; });
    FSASLMechanisms->LoginSASL("SASLAUTH", FHost, "dict", {"230"}, {"330"}, *this, &offered,
                               "SASL", true);
    return;
  }
  // Without the capability, a user name or a password, or in FIPS mode, which rules out MD5, the
  // session simply goes on without a login.
  if (!IsCapaSupported("auth") || PxFIPS::GetFIPSMode() || FPassword.empty() ||
      FUsername.empty())
    return;
  CheckLine(FUsername);
  TPxHashMessageDigest5 md5;
  // The digest covers the identifier, brackets included, followed directly by the password, in
  // lower-case hex. The identifier must therefore stay exactly as the banner gave it.
  const std::string digest =
      LowerCase(md5.HashStringAsHex(FMsgId + FPassword, PraxoTextEncoding_UTF8()));
  SendCmd("AUTH " + PxDICTCommon::QuoteParam(FUsername) + " " + digest, 230);
}

void TPxDICT::PrepareCmd(std::string& line) {
  // The opening SASLAUTH command passes unchanged, while a bare answer such as "abc=" becomes
  // "SASLRESP abc=".
  if (FInSASL && !line.starts_with("SASLAUTH ")) line.insert(0, "SASLRESP ");
}

void TPxDICT::DisconnectNotifyPeer() {
  TPxTCPClient::DisconnectNotifyPeer();
  SendCmd("QUIT", 221);
}

bool TPxDICT::IsCapaSupported(std::string_view word) const {
  for (const std::string& capability : FCapabilities)
    if (TextIsSame(capability, word)) return true;
  return false;
}

// The limit itself is still allowed: with FMaxItems at 3, a count of 3 passes and 4 raises.
void TPxDICT::CheckItemCount(int count) {
  if (static_cast<std::size_t>(count) <= FMaxItems) return;
  // The rest of the answer is not read: the connection is out of step and ends.
  Disconnect(false);
  throw EPxDICTLimitExceeded(PraxoFormat(LoadResString(PxResourceStringsDICT::RSDICTTooManyItems),
                                           {static_cast<std::int64_t>(FMaxItems)}));
}

// The budget is passed by reference so that Define can spread one allowance over several texts.
// Each line added lowers it.
void TPxDICT::CaptureText(TStrings& lines, std::size_t& budget) {
  TPxIOHandler& io = *IOHandler();
  for (;;) {
    std::string line = io.ReadLn();
    // Tested before the line is used, since a read that timed out would otherwise be stored as
    // text.
    if (io.ReadLnTimedOut()) throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
    if (line == ".") return;
    // The sender doubles a leading dot to keep it apart from the end mark, so "..a" is stored as
    // ".a".
    if (line.starts_with("..")) line.erase(0, 1);
    // Comparing first keeps the unsigned subtraction below from wrapping. With 10 bytes left, a
    // line of 6 leaves 4, and a following line of 5 raises.
    if (line.size() > budget) {
      Disconnect(false);
      throw EPxDICTLimitExceeded(PraxoFormat(
          LoadResString(PxResourceStringsDICT::RSDICTTextTooLarge),
          {static_cast<std::int64_t>(FMaxTextSize)}));
    }
    budget -= line.size();
    lines.Add(line);
    CheckItemCount(lines.Count());
  }
}

// A reply outside 1xx leaves lines empty. If reading fails midway, the lines already captured
// remain, and EndUpdate runs on both paths to balance BeginUpdate.
void TPxDICT::InternalGetStrs(const std::string& command, TStrings& lines) {
  lines.BeginUpdate();
  lines.Clear();
  try {
    if (IsPreliminary(SendCmd(command))) {
      std::size_t budget = FMaxTextSize;
      CaptureText(lines, budget);
      GetResponse();
    }
  } catch (...) {
    lines.EndUpdate();
    throw;
  }
  lines.EndUpdate();
}

// The cast requires a collection whose items derive from TPxGeneric, as those of TPxDBList and
// TPxStrategyList do. The line wn "WordNet" gives the name wn and the description WordNet.
void TPxDICT::InternalGetList(const std::string& command, TCollection& collection) {
  collection.Clear();
  TStringList lines;
  InternalGetStrs(command, lines);
  for (const std::string& line : lines) {
    auto* item = static_cast<TPxGeneric*>(collection.Add());
    item->SetName(FirstWord(line));
    item->SetDesc(PxDICTCommon::QuotedAt(line, std::min(line.find(' '), line.size())));
  }
}

void TPxDICT::Define(std::string_view word, std::string_view dbName, TPxDefinitions& results) {
  results.Clear();
  const std::string command =
      "DEFINE " + PxDICTCommon::QuoteParam(dbName) + " " + PxDICTCommon::QuoteParam(word);
  std::size_t budget = FMaxTextSize;
  int code = SendCmd(command);
  // A 150 reply only announces the number of definitions and carries no text; each 151 brings one
  // definition. The loop ends at the first reply outside 1xx, which also covers a word with no
  // match.
  while (IsPreliminary(code)) {
    if (code == 151) {
      const std::string head =
          LastCmdResult().Text().IsEmpty() ? std::string() : LastCmdResult().Text()[0];
      // Counts the coming definition before it is added, so results never grows past the limit.
      CheckItemCount(results.Count() + 1);
      TPxDefinition* definition = results.Add();
      CaptureText(definition->Definition(), budget);
      // The head: the quoted word, the database name, the quoted description.
      std::size_t next = 0;
      // For the head "cat" wn "WordNet", QuotedAt returns cat and sets next to 5. The remainder,
      // stripped of leading blanks, gives the name wn and the description WordNet.
      definition->SetWord(PxDICTCommon::QuotedAt(head, 0, &next));
      std::string_view rest = std::string_view(head).substr(next);
      rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
      definition->DB().SetName(FirstWord(rest));
      definition->DB().SetDesc(PxDICTCommon::QuotedAt(rest, std::min(rest.find(' '), rest.size())));
    }
    code = GetResponse();
  }
}

void TPxDICT::Define(std::string_view word, TPxDefinitions& results, bool getAll) {
  Define(word, getAll ? "*" : "!", results);
}

void TPxDICT::Match(std::string_view word, std::string_view dbName, std::string_view strat,
                    TPxMatchList& results) {
  results.Clear();
  TStringList lines;
  InternalGetStrs("MATCH " + PxDICTCommon::QuoteParam(dbName) + " " +
                      PxDICTCommon::QuoteParam(strat) + " " + PxDICTCommon::QuoteParam(word),
                  lines);
  // Each line holds a database name and a quoted word: wn "cat" gives wn and cat. The quote search
  // starts after the name.
  for (const std::string& line : lines) {
    TPxMatchItem* item = results.Add();
    item->SetDB(FirstWord(line));
    item->SetWord(PxDICTCommon::QuotedAt(line, std::min(line.find(' '), line.size())));
  }
}

void TPxDICT::Match(std::string_view word, std::string_view strat, TPxMatchList& results,
                    bool getAll) {
  Match(word, getAll ? "*" : "!", strat, results);
}

void TPxDICT::Match(std::string_view word, TPxMatchList& results, bool getAll) {
  Match(word, ".", results, getAll);
}

void TPxDICT::GetDBList(TPxDBList& list) { InternalGetList("SHOW DB", list); }

void TPxDICT::GetStrategyList(TPxStrategyList& list) { InternalGetList("SHOW STRAT", list); }

void TPxDICT::GetDictInfo(std::string_view dict, TStrings& lines) {
  InternalGetStrs("SHOW INFO " + PxDICTCommon::QuoteParam(dict), lines);
}

void TPxDICT::GetSvrInfo(TStrings& lines) { InternalGetStrs("SHOW SERVER", lines); }

}  // namespace Praxo
