// The HTML meta http-equiv scanner over a document in a memory stream.
#include "FuzzCommon.h"
#include "Protocols/support/PxGlobalProtocolsMeta.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  TMemoryStream document;
  PraxoFuzz::Fill(document, data, size);
  TStringList headers;
  std::string charset;
  PxGlobalProtocols::ParseMetaHTTPEquiv(&document, &headers, charset);
  std::string again;
  PxGlobalProtocols::ParseMetaHTTPEquiv(&document, nullptr, again);
  PraxoFuzz::Check(charset == again, "charset depends on the header list");
  return 0;
}
