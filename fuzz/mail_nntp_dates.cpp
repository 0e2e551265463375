// The news server's date parsers on any NEWGROUPS or NEWNEWS date and time text: they give a
// date-time or raise the conversion error for an impossible date, and nothing else.
#include <cmath>
#include <string>

#include "FuzzCommon.h"
#include "Protocols/mail/PxNNTPServer.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;  // dates are short; longer texts only repeat the same paths
  const std::string_view text = PraxoFuzz::AsText(data, size);
  for (int form = 0; form < 2; ++form) {
    try {
      const TDateTime value = form == 0 ? TPxNNTPServer::NNTPTimeToTime(text)
                                        : TPxNNTPServer::NNTPDateTimeToDateTime(text);
      PraxoFuzz::Check(std::isfinite(value), "a date that is not a number", text);
      if (form == 0) PraxoFuzz::Check(value > -1.0 && value < 2.0, "a time of more than a day", text);
    } catch (const EConvertError&) {
    }
  }
  return 0;
}
