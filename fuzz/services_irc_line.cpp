// The IRC client's line path: any server line is dequoted, its prefix taken and dispatched to the
// reply table (CTCP split, CTCP answers, DCC offers, reply lists) without a connection, and the
// quoting routines and the parameter parser keep their invariants on any text.
#include "FuzzCommon.h"
#include "Protocols/services/PxIRC.h"

using namespace Praxo;

namespace {

void CheckRoutines(std::string_view text) {
  const std::string quoted = PxIRC::LowLevelQuote(text);
  PraxoFuzz::Check(quoted.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                   "a quoted line holding CR, LF or NUL", text);
  PraxoFuzz::Check(PxIRC::LowLevelDequote(quoted) == text, "low-level quoting does not round-trip",
                   text);
  const std::string ctcp = PxIRC::CTCPQuoteText(text);
  PraxoFuzz::Check(ctcp.find('\x01') == std::string::npos, "CTCP-quoted text holding #1", text);
  PraxoFuzz::Check(PxIRC::CTCPDequoteText(ctcp) == text, "CTCP quoting does not round-trip", text);

  std::string message(text);
  TStringList parts;
  PxIRC::SplitOutCTCPParts(message, parts);
  PraxoFuzz::Check(message.size() <= text.size(), "splitting grew the message", text);
  std::size_t delimiters = 0;
  for (char c : message) delimiters += c == '\x01';
  PraxoFuzz::Check(delimiters <= 1, "a pair of delimiters left in the message", text);

  std::string params(text);
  for (int i = 0; !params.empty(); ++i) {
    const std::size_t before = params.size();
    std::string param = PxIRC::FetchIRCParam(params);
    PraxoFuzz::Check(params.size() < before, "a parameter that took nothing", text);
    PraxoFuzz::Check(param.size() <= before, "a parameter longer than its text", text);
    if (i > 100000) PraxoFuzz::Fail("parameters without end", text);
  }
}

void CheckName(std::string_view name, std::string_view line) {
  PraxoFuzz::Check(!name.empty() && name != "." && name != "..", "a DCC name that names no file",
                   line);
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    PraxoFuzz::Check(c != '/' && c != '\\' && u >= 32 && u != 127,
                     "a DCC name with a path or a control character", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view input = PraxoFuzz::AsText(data, size);
  CheckRoutines(input);

  static TPxIRC* irc = [] {
    auto* client = new TPxIRC();
    client->SetMaxListLines(64);
    return client;
  }();
  std::string current;
  irc->OnDCCSend = [&current](TPxContext*, const std::string&, const std::string&,
                              const std::string& name, std::uint16_t, std::int64_t size) {
    CheckName(name, current);
    PraxoFuzz::Check(size >= 0, "a negative DCC size", current);
  };
  irc->OnDCCChat = [&current](TPxContext*, const std::string&, const std::string&, int port) {
    PraxoFuzz::Check(port >= 0 && port <= 65535, "a DCC port out of range", current);
  };
  // Every line of the input, as the listening thread hands them over.
  std::size_t at = 0;
  while (at <= input.size()) {
    std::size_t lf = input.find('\n', at);
    std::size_t end = lf == std::string_view::npos ? input.size() : lf;
    current.assign(input.substr(at, end - at));
    if (!current.empty() && current.back() == '\r') current.pop_back();
    if (!current.empty()) {
      std::string line = current;
      try {
        irc->CommandHandlers().HandleCommand(irc->Context(), line);
      } catch (const std::exception&) {
        // A handler's failure ends only its line, as on the listening thread.
      }
    }
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  irc->OnDCCSend = nullptr;
  irc->OnDCCChat = nullptr;
  return 0;
}
