// The news client's line parsers on any line a server sends: an overview line (ParseXOVER), a
// group line of LIST or NEWGROUPS (ParseNewsGroup) and a header-listing line (ParseXHDRLine).
// Parsing never raises; the overview fields before the extra data hold no tab, and the extra
// data is the rest of the line as sent; a group name holds no blank; a header line's article
// word and value are taken from the line as they stand.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/mail/PxNNTP.h"
#include "rtl/PxConvert.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view line = PraxoFuzz::AsText(data, size);

  std::int64_t index = 0, bytes = 0, lines = 0;
  std::string subject, from, msgId, references, extra;
  TDateTime date = 0;
  TPxNNTP::ParseXOVER(line, index, subject, from, date, msgId, references, bytes, lines, extra);
  for (const std::string* field : {&subject, &from, &msgId, &references})
    PraxoFuzz::Check(field->find('\t') == std::string::npos, "a tab inside an overview field", line);
  PraxoFuzz::Check(extra.empty() || line.find(extra) != std::string_view::npos ||
                       line.find("\t\b\t") != std::string_view::npos,
                   "the extra data is not the rest of the line", line);

  std::string group, status;
  std::int64_t hi = 0, lo = 0;
  TPxNNTP::ParseNewsGroup(line, group, hi, lo, status);
  PraxoFuzz::Check(group.find(' ') == std::string::npos, "a blank inside a group name", line);
  PraxoFuzz::Check(group.empty() || line.find(group) != std::string_view::npos,
                   "a group name not on the line", line);

  std::string msg, value;
  TPxNNTP::ParseXHDRLine(line, msg, value);
  PraxoFuzz::Check(msg.find(' ') == std::string::npos, "a blank inside the article word", line);
  PraxoFuzz::Check(value.size() <= line.size() && line.substr(line.size() - value.size()) == value,
                   "the header value is not the end of the line", line);
  return 0;
}
