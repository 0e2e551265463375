// FTP reply lines: read into code, text and style, and written back. A reply whose code the reply
// refuses raises its typed error; any other reply writes lines that end a reply of its code.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/ftp/PxReplyFTP.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  TStrings lines;
  lines.SetText(PraxoFuzz::AsText(data, size));
  TPxReplyFTP reply;
  try {
    reply.SetFormattedReply(lines);
  } catch (const EPxReplyError&) {
    return 0;  // the first line's code is not one
  }
  const TStrings& wire = reply.FormattedReply();
  if (reply.NumericCode() != 0 && wire.Count() > 0)
    PraxoFuzz::Check(reply.IsEndReply(reply.Code(), wire[wire.Count() - 1]),
                     "the written reply does not end with its end line", reply.Code());
  return 0;
}
