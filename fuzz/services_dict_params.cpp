// The DICT parameter forms both sides share: any text either quotes into one parameter that
// parses back to the same text, or is refused for a line break or NUL; any parameter text parses
// into at most the asked-for count without a failure.
#include "FuzzCommon.h"
#include "Protocols/services/PxDICTCommon.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view input = PraxoFuzz::AsText(data, size);
  try {
    const std::string quoted = PxDICTCommon::QuoteParam(input);
    PraxoFuzz::Check(quoted.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                     "a quoted parameter holding CR, LF or NUL", input);
    TStringList back;
    PxDICTCommon::ParseParams(quoted, back);
    PraxoFuzz::Check(back.Count() == 1 && back[0] == input, "quoting does not round-trip", input);
  } catch (const EPxDICTInvalidParameter&) {
    PraxoFuzz::Check(input.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos,
                     "a parameter refused without a line break or NUL", input);
  }
  TStringList params;
  PxDICTCommon::ParseParams(input, params, 8);
  PraxoFuzz::Check(params.Count() <= 8, "more parameters than asked for", input);
  for (const std::string& param : params)
    PraxoFuzz::Check(param.size() <= input.size(), "a parameter longer than its text", input);
  return 0;
}
