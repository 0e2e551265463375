// The header item routines under each quoting type: items, parameters read, replaced, removed.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzCommon.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "rtl/PxConvert.h"

using namespace Praxo;
using namespace Praxo::PxGlobalProtocols;

namespace {

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  FuzzedDataProvider input(data, size);
  auto quoting = static_cast<TPxHeaderQuotingType>(input.ConsumeIntegralInRange<int>(0, 3));
  std::string subItem = input.ConsumeRandomLengthString(64);
  std::string value = input.ConsumeRandomLengthString(256);
  std::string header = input.ConsumeRemainingBytesAsString();

  (void)ExtractHeaderItem(header);
  (void)ExtractHeaderMediaType(header);
  (void)ExtractHeaderMediaSubType(header);
  (void)IsHeaderMediaType(header, subItem);
  std::string before = ExtractHeaderSubItem(header, subItem, quoting);
  std::string oldValue;
  std::string replaced = ReplaceHeaderSubItem(header, subItem, value, oldValue, quoting);
  PraxoFuzz::Check(oldValue == before, "ReplaceHeaderSubItem old value differs", header);
  (void)RemoveHeaderEntry(header, subItem, quoting);
  (void)RemoveHeaderEntries(header, {subItem, value}, quoting);

  // A parameter set is read back as set, whatever the other parameters hold. Plain quoting has
  // no stop characters besides blanks, so its values may run into what follows.
  std::string trimmed = Trim(value);
  if (quoting != TPxHeaderQuotingType::QuotePlain && IsToken(subItem) && !trimmed.empty() &&
      !ExtractHeaderItem(header).empty()) {
    PraxoFuzz::Check(ExtractHeaderSubItem(replaced, subItem, quoting) == trimmed,
                     "parameter not read back as set", replaced);
  }
  return 0;
}
