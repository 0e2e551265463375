#include <unistd.h>

#include <algorithm>

#include "Protocols/dns/PxDNSServerUDP.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxConvert.h"
#include "system/PxException.h"
#include "system/PxStack.h"

namespace Praxo {

using namespace PxDNSServerDetail;

namespace {

const char* const cKeywords[] = {"AAAA", "A",   "NS",  "MD",    "MF",    "CNAME", "SOA",
                                 "MB",   "MG",  "MR",  "NULL",  "WKS",   "PTR",   "HINFO",
                                 "MINFO", "MX", "TXT", "$ORIGIN", "$INCLUDE"};
constexpr int cKeywordCount = 19;

int KeywordIndex(std::string_view token) {
  for (int i = 0; i < cKeywordCount; ++i)
    if (TextIsSame(token, cKeywords[i])) return i;
  return -1;
}

std::string CutComment(std::string_view line) {
  std::string text = Trim(line);
  std::size_t semicolon = text.find(';');
  if (semicolon != std::string::npos) text.erase(semicolon);
  return Trim(text);
}

// A logical line and the number of the text line it begins on (1 for the first).
struct TLogicalLine {
  std::string Text;
  int Line;
};

// The logical lines: comments cut, parenthesised continuations joined, parentheses removed.
// False, with the reason, for a "(" that no later line closes.
bool LogicalLines(const TStrings& lines, std::vector<TLogicalLine>& out, std::string& error) {
  for (int i = 0; i < lines.Count(); ++i) {
    int first = i;
    std::string text = CutComment(lines[i]);
    if (text.find('(') != std::string::npos) {
      while (text.find(')') == std::string::npos) {
        if (++i >= lines.Count()) {
          error = "line " + std::to_string(first + 1) + ": the \"(\" is never closed";
          return false;
        }
        text += " " + CutComment(lines[i]);
      }
    }
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '(' || c == ')'; }),
               text.end());
    out.push_back({text, first + 1});
  }
  return true;
}

// Tokens cut at tabs, then at spaces. For loading, a tab-separated piece that begins with a
// double quote is one token (the text up to the next quote), and tokens that are neither a
// keyword nor "IN" are in lower case.
std::vector<std::string> Tokens(const std::string& line, bool loading) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) tab = line.size();
    std::string piece = Trim(std::string_view(line).substr(start, tab - start));
    start = tab + 1;
    if (piece.empty()) continue;
    if (loading && piece[0] == '"') {
      std::size_t close = piece.find('"', 1);
      out.push_back(piece.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      continue;
    }
    std::size_t p = 0;
    while (p < piece.size()) {
      std::size_t blank = piece.find(' ', p);
      if (blank == std::string::npos) blank = piece.size();
      if (blank > p) {
        std::string token = piece.substr(p, blank - p);
        if (loading && KeywordIndex(token) < 0 && token != "IN") token = Lower(token);
        out.push_back(token);
      }
      p = blank + 1;
    }
  }
  return out;
}

// Joins the tokens of a quoted text; false when the quotes are not balanced.
bool JoinQuoted(std::vector<std::string>& tokens, std::size_t from) {
  std::vector<std::string> out(tokens.begin(), tokens.begin() + std::ptrdiff_t(from));
  bool inside = false;
  std::string current;
  bool joining = false;
  for (std::size_t i = from; i < tokens.size(); ++i) {
    std::string token;
    for (char c : tokens[i]) {
      if (c == '"')
        inside = !inside;
      else
        token += c;
    }
    current = joining ? current + " " + token : token;
    joining = inside;
    if (!inside) out.push_back(current);
  }
  if (inside) return false;
  tokens = std::move(out);
  return true;
}

bool IsTTLToken(const std::string& token) { return !token.empty() && IsNumeric(token); }

// The position of the type keyword, or -1.
int TypePosition(const std::vector<std::string>& t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (TextIsSame(t[i], "IN")) {
      if (i + 1 < t.size() && KeywordIndex(t[i + 1]) >= 0) return int(i + 1);
      return -1;
    }
  }
  for (std::size_t i = 0; i + 1 < t.size(); ++i)
    if (KeywordIndex(t[i]) >= 0) return int(i);
  return -1;
}

bool NameFits(const std::string& name) {
  try {
    PxDNSCommon::DomainNameToDNSStr(name);
    return true;
  } catch (const EPxDNSInvalidName&) {
    return false;
  }
}

// Why a line is wrong, or empty when it is right.
std::string CheckLine(std::vector<std::string> t, bool& headerSeen) {
  std::size_t n = t.size();
  auto hasSOA = [&] {
    return std::any_of(t.begin(), t.end(), [](const std::string& s) { return TextIsSame(s, "SOA"); });
  };
  // TTLs of the text are not interpreted: a $TTL line that would set them is refused rather
  // than ignored.
  if (n > 0 && TextIsSame(t[0], "$TTL")) return "$TTL is not supported";
  if (!headerSeen && n >= 2 && (t[0] == "$ORIGIN" || hasSOA())) headerSeen = true;
  if (n > 0 && t[0] == "$ORIGIN") return {};
  if (!headerSeen) return n == 0 || hasSOA() ? std::string() : "a record before the zone's SOA or $ORIGIN";
  if (n == 0) return {};
  int s = TypePosition(t);
  if (s < 0) return "no record type this server reads";
  std::vector<std::string> d(t.begin() + s + 1, t.end());
  auto need = [&](std::size_t count) { return d.size() >= count; };
  using PxGlobalProtocols::IsHostname;
  const std::string badName = "bad name in the " + UpperCase(t[std::size_t(s)]) + " record";
  switch (KeywordIndex(t[std::size_t(s)])) {
    case 0: return need(1) && PxDNSCommon::IsValidIPv6(d[0]) ? std::string() : "bad AAAA record: no IPv6 address";
    case 1:  // A records take IPv4 addresses only
      return need(1) && TPxStack::IsIPv4(d[0]) ? std::string() : "bad A record: no IPv4 address";
    case 2: case 3: case 4: case 5: case 7: case 8: case 9:
      return need(1) && IsHostname(d[0]) && NameFits(d[0]) ? std::string() : badName;
    case 6:
      if (d.size() != 7 || !IsHostname(d[0]) || !IsHostname(d[1]) ||
          !std::all_of(d.begin() + 2, d.end(), [](const std::string& x) { return IsTTLToken(x); }))
        return "bad SOA record: a name server, a mailbox and five numbers are needed";
      return {};
    case 10: case 16: return {};
    case 11: return need(1) ? std::string() : "bad WKS record: no data";
    case 12: return need(1) && PxGlobalProtocols::IsFQDN(d[0]) && NameFits(d[0]) ? std::string() : badName;
    case 13:
      return JoinQuoted(t, std::size_t(s) + 1) && t.size() == std::size_t(s) + 3
                 ? std::string()
                 : "bad HINFO record: two texts are needed";
    case 14: return d.size() == 2 && IsHostname(d[0]) && IsHostname(d[1]) ? std::string() : "bad MINFO record: two names are needed";
    case 15:
      return d.size() == 2 && IsTTLToken(d[0]) && IsHostname(d[1]) && NameFits(d[1])
                 ? std::string()
                 : "bad MX record: a preference number and a name are needed";
    default: return {};
  }
}

// The owner token with its escapes read (RFC 1035 5.1: "\X" is X, "\DDD" the octet of that
// decimal number). Names are held as dotted text, so an escape that puts a "." inside a label
// cannot be served: false with the reason, as for a malformed escape.
bool ReadEscapes(const std::string& token, std::string& out, std::string& error) {
  auto IsDigitChar = [](char c) { return c >= '0' && c <= '9'; };
  out.clear();
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '\\') {
      out += token[i];
      continue;
    }
    char c;
    if (i + 3 < token.size() && IsDigitChar(token[i + 1]) && IsDigitChar(token[i + 2]) &&
        IsDigitChar(token[i + 3])) {
      int value = (token[i + 1] - '0') * 100 + (token[i + 2] - '0') * 10 + (token[i + 3] - '0');
      if (value > 255) {
        error = "bad owner \"" + token + "\": an escape above \\255";
        return false;
      }
      c = static_cast<char>(value);
      i += 3;
    } else if (i + 1 < token.size() && !IsDigitChar(token[i + 1])) {
      c = token[++i];
    } else {
      error = "bad owner \"" + token + "\": a \"\\\" that escapes nothing";
      return false;
    }
    if (c == '.') {
      error = "bad owner \"" + token + "\": an escaped \".\" inside a label is not supported";
      return false;
    }
    out += c;
  }
  return true;
}

}  // namespace

bool TPxDNS_UDPServer::LoadZoneStrings(const TStrings& lines, std::string_view fileName,
                                       TPxDNTreeNode& root) {
  FZoneTextError.clear();
  auto refuse = [&](int line, const std::string& reason) {
    FZoneTextError = "line " + std::to_string(line) + ": " + reason;
    return false;
  };
  std::vector<TLogicalLine> logical;
  if (!LogicalLines(lines, logical, FZoneTextError)) return false;
  bool headerSeen = false;
  for (const TLogicalLine& line : logical)
    if (std::string reason = CheckLine(Tokens(line.Text, false), headerSeen); !reason.empty())
      return refuse(line.Line, reason);

  std::string origin;
  {
    std::string file(fileName);
    std::size_t slash = file.find_last_of("\\/");
    if (slash != std::string::npos) file.erase(0, slash + 1);
    std::size_t dot = file.rfind('.');
    if (dot != std::string::npos && file.substr(dot + 1) == "dns") origin = file.substr(0, dot);
  }
  std::string ownerToken;
  std::string ownerName;
  auto qualified = [&](const std::string& x) {
    return !x.empty() && x.back() == '.' ? x : x + "." + origin;
  };
  // Every record is made first, so that a line refused here leaves the tree as it was.
  std::vector<std::shared_ptr<TPxTextModeResourceRecord>> records;
  for (const TLogicalLine& line : logical) {
    std::vector<std::string> t = Tokens(line.Text, true);
    if (t.empty()) continue;
    if (t[0] == "$ORIGIN") {
      if (t.size() > 1) origin = !t[1].empty() && t[1].back() == '.' ? t[1] : t[1] + "." + origin;
      continue;
    }
    // The type as the check found it: after "IN", else the first keyword before the data, so
    // that an owner spelled like a type ("txt", "mx") stays the owner.
    int s = TypePosition(t);
    if (s < 0) continue;
    int keyword = KeywordIndex(t[std::size_t(s)]);
    int ttl = 86400;
    // The first token is the owner unless it is the class or a TTL (RFC 1035 5.1: a line that
    // leaves the owner out begins with one of them).
    if (s >= 1 && t[0] != "IN" && !IsTTLToken(t[0])) {
      std::string reason;
      if (!ReadEscapes(t[0], ownerToken, reason)) return refuse(line.Line, reason);
    }
    if (keyword == 6 && std::size_t(s) + 6 < t.size()) ttl = PraxoStrToInt(t[std::size_t(s) + 6], 86400);
    if (t[0] == "@") {
      ownerName = origin;
    } else if (!ownerToken.empty()) {
      std::string token = ownerToken == "@" ? ownerName : ownerToken;
      ownerName = !token.empty() && token.back() == '.' ? token : token + "." + origin;
    }
    std::vector<std::string> d(t.begin() + s + 1, t.end());
    auto data = [&](std::size_t i) { return i < d.size() ? d[i] : std::string(); };
    std::shared_ptr<TPxTextModeResourceRecord> record;
    switch (keyword) {
      case 0: {
        auto rr = std::make_shared<TPxRR_AAAA>();
        rr->SetAddress(PxDNSCommon::ConvertToValidv6IP(data(0)));
        record = rr;
        break;
      }
      case 1: {
        auto rr = std::make_shared<TPxRR_A>();
        rr->SetAddress(data(0));
        record = rr;
        break;
      }
      case 2: {
        auto rr = std::make_shared<TPxRR_NS>();
        rr->SetNSDName(qualified(data(0)));
        record = rr;
        break;
      }
      case 3: case 4: case 7: {
        auto rr = std::make_shared<TPxRR_MB>();
        rr->SetMADName(qualified(data(0)));
        record = rr;
        break;
      }
      case 5: {
        auto rr = std::make_shared<TPxRR_CName>();
        rr->SetCName(qualified(data(0)));
        record = rr;
        break;
      }
      case 6: {
        auto rr = std::make_shared<TPxRR_SOA>();
        std::string mname = qualified(data(0));
        rr->SetMName(mname);
        if (ownerName.empty() && origin.empty()) {
          origin = WithoutFirstLabel(mname);
          ownerName = origin;
        }
        if (ownerName.empty() || ownerName == ".")
          return refuse(line.Line, "the zone's name is not known: set it with $ORIGIN before the SOA, "
                                   "or name the file after the zone (example.com.dns)");
        rr->SetRRName(ownerName);
        std::string rname;
        for (const std::string& label : Labels(qualified(data(1)))) rname += label + ".";
        rr->SetRName(rname);
        rr->SetSerial(data(2));
        rr->SetRefresh(data(3));
        rr->SetRetry(data(4));
        rr->SetExpire(data(5));
        rr->SetMinimum(data(6));
        record = rr;
        break;
      }
      case 8: {
        auto rr = std::make_shared<TPxRR_MG>();
        rr->SetMGMName(qualified(data(0)));
        record = rr;
        break;
      }
      case 9: {
        auto rr = std::make_shared<TPxRR_MR>();
        rr->SetNewName(qualified(data(0)));
        record = rr;
        break;
      }
      case 10: case 16: {
        auto rr = std::make_shared<TPxRR_TXT>();
        rr->SetTXT(data(0));
        record = rr;
        break;
      }
      case 12: {
        auto rr = std::make_shared<TPxRR_PTR>();
        rr->SetPTRDName(qualified(data(0)));
        record = rr;
        break;
      }
      case 13: {
        JoinQuoted(d, 0);
        auto rr = std::make_shared<TPxRR_HINFO>();
        rr->SetCPU(data(0));
        rr->SetOS(data(1));
        record = rr;
        break;
      }
      case 14: {
        auto rr = std::make_shared<TPxRR_MINFO>();
        rr->SetResponsible_Mail(qualified(data(0)));
        rr->SetErrorHandle_Mail(qualified(data(1)));
        record = rr;
        break;
      }
      case 15: {
        auto rr = std::make_shared<TPxRR_MX>();
        rr->SetPreference(data(0));
        rr->SetExchange(qualified(data(1)));
        record = rr;
        break;
      }
      default: break;  // WKS, "$ORIGIN" or "$INCLUDE" after the first token: nothing
    }
    if (!record) continue;
    if (keyword != 6) record->SetRRName(ownerName);
    if (ownerName.empty() || !NameFits(WithDot(record->RRName())))
      return refuse(line.Line, "bad owner \"" + record->RRName() + "\"");
    record->SetTTL(ttl);
    records.push_back(std::move(record));
  }

  std::unique_lock<std::shared_mutex> lock(FHandedLock, std::defer_lock);
  if (&root == FHandedTree.get()) lock.lock();
  for (std::shared_ptr<TPxTextModeResourceRecord>& record : records) {
    // Loading an SOA makes its owner a handed domain before the zone's records are filed.
    if (record->TypeCode() == 6 && FHanded_DomainList.IndexOf(record->RRName()) < 0)
      FHanded_DomainList.Add(record->RRName());
    UpdateTree(root, std::move(record));
  }
  return true;
}

bool TPxDNS_UDPServer::LoadZoneFromMasterFile(const std::string& fileName) {
  if (access(fileName.c_str(), F_OK) != 0) return false;
  ToDo("LoadZoneFromMasterFile() method of TPxDNS_UDPServer class is not implemented yet");
}

}  // namespace Praxo
