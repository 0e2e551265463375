// The address parsers of GStack: IPv4 and IPv6 text, the canonical IPv6 form, address equality.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzCommon.h"
#include "system/PxStack.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  std::string_view text = PraxoFuzz::AsText(data, size);

  bool error = false;
  std::uint32_t v4 = TPxStack::IPv4ToUInt32(text, error);
  PraxoFuzz::Check(!error || v4 == 0, "IPv4ToUInt32 error with a value");
  PraxoFuzz::Check(TPxStack::IsIPv4(text) == !error, "IsIPv4 and IPv4ToUInt32 disagree", text);

  TPxIPv6Address address{};
  TPxStack::IPv6ToPxIPv6Address(text, address, error);
  // Called before the error flag is tested, so malformed text goes through it too; the result is
  // used only when the parse succeeded.
  std::string canonical = TPxStack::MakeCanonicalIPv6Address(text);
  PraxoFuzz::Check(TPxStack::IsIPv6(text) == !error, "IsIPv6 and IPv6ToPxIPv6Address disagree",
                   text);
  // The flag now tells of the IPv6 parse, not the IPv4 one. Full form is eight groups of four hex
  // digits with seven colons, 8 * 4 + 7 = 39.
  if (!error) {
    // The canonical text is an address again, the same one.
    PraxoFuzz::Check(canonical.size() == 39, "canonical IPv6 text", canonical);
    TPxIPv6Address again{};
    TPxStack::IPv6ToPxIPv6Address(canonical, again, error);
    PraxoFuzz::Check(!error && again == address, "canonical IPv6 text names another address",
                     canonical);
    PraxoFuzz::Check(TPxStack::IsSameAddress(text, canonical), "IsSameAddress of itself", text);
  }

  // The same bytes are split anew: the first text takes at most 64 characters, the second whatever
  // remains, and either may be empty.
  FuzzedDataProvider input(data, size);
  std::string a = input.ConsumeRandomLengthString(64);
  std::string b = input.ConsumeRemainingBytesAsString();
  PraxoFuzz::Check(TPxStack::IsSameAddress(a, b) == TPxStack::IsSameAddress(b, a),
                   "IsSameAddress is not symmetric", a);
  return 0;
}
