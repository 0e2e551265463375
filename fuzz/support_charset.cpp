// FindCharset: a charset name read from a header or a document.
#include "FuzzCommon.h"
#include "Protocols/support/PxCharsets.h"
#include "rtl/PxConvert.h"

using namespace Praxo;

// Takes the whole input as one charset name and requires the value found to lie below
// CharsetCount, then calls CharsetToCodePage with that value and with the name, ignoring both
// results.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  std::string_view name = PraxoFuzz::AsText(data, size);
  TPxCharSet charset = PxCharsets::FindCharset(name);
  auto ordinal = static_cast<std::size_t>(charset);
  PraxoFuzz::Check(ordinal < PxCharsets::CharsetCount, "FindCharset ordinal out of range", name);
  (void)PxCharsets::CharsetToCodePage(charset);
  (void)PxCharsets::CharsetToCodePage(name);
  return 0;
}
