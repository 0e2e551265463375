// The HTTP framing routines: any header block, as a request or as an answer to any method and
// status, is framed one way with the invariants its kind promises; any line's chunk size, version,
// Host and header-line checks agree with what the line holds.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzCommon.h"
#include "Protocols/http/PxHTTPFraming.h"
#include "rtl/PxConvert.h"

using namespace Praxo;

namespace {

const char* const kMethods[] = {"GET", "HEAD", "POST", "CONNECT", "PUT", ""};

void CheckLine(std::string_view line) {
  const std::int64_t size = PxHTTPFraming::ChunkSize(line);
  if (size >= 0) {
    // A size comes from the hexadecimal digits the line starts with, and nothing else.
    PraxoFuzz::Check(!line.empty() && PxHexValue(line[0]) >= 0, "a size without a digit first",
                     line);
    std::int64_t value = 0;
    std::size_t i = 0;
    for (; i < line.size() && PxHexValue(line[i]) >= 0; ++i) value = value * 16 + PxHexValue(line[i]);
    PraxoFuzz::Check(value == size && i <= 15, "a size other than the line's digits", line);
    PraxoFuzz::Check(!PxHTTPFraming::HasBareCROrNUL(line), "a size from a line with CR or NUL",
                     line);
  }
  int major = -1, minor = -1;
  if (PxHTTPFraming::ParseVersion(line, major, minor))
    PraxoFuzz::Check(line.size() == 8 && major >= 0 && major <= 9 && minor >= 0 && minor <= 9,
                     "a version read from other text", line);
  if (PxHTTPFraming::IsValidHost(line))
    PraxoFuzz::Check(line.find_first_of(std::string_view("/?#@ \r\n\0", 8)) == std::string_view::npos,
                     "a Host with a byte outside an authority", line);
  if (!PxHTTPFraming::IsRefusedHeaderLine(line))
    PraxoFuzz::Check(line.find(':') != std::string_view::npos && line[0] != ' ' &&
                         line[0] != '\t' && !PxHTTPFraming::HasBareCROrNUL(line),
                     "a header line accepted without a name and colon", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  FuzzedDataProvider input(data, size);
  const bool request = input.ConsumeBool();
  const char* method = kMethods[input.ConsumeIntegralInRange<std::size_t>(0, 5)];
  const int status = input.ConsumeIntegralInRange<int>(0, 600);
  const std::string text = input.ConsumeRemainingBytesAsString();

  TPxHeaderList headers(TPxHeaderQuotingType::QuoteHTTP);
  headers.SetText(text);
  const TPxHTTPFraming f = PxHTTPFraming::MessageFraming(headers, request, method, status);
  using K = TPxHTTPBodyFraming;
  PraxoFuzz::Check((f.Framing == K::bfLength) == (f.Length >= 0), "a length without its framing",
                   text);
  PraxoFuzz::Check((f.Framing == K::bfRefused) == (f.Refusal != 0), "a refusal without its code",
                   text);
  if (f.Framing == K::bfRefused)
    PraxoFuzz::Check(f.Refusal == (request ? 400 : 502), "a refusal of the wrong side", text);
  if (f.Framing == K::bfChunked)
    PraxoFuzz::Check(!f.Codings.empty() && f.Codings.back() == "chunked",
                     "chunked without chunked last", text);
  if (request) {
    PraxoFuzz::Check(f.Framing != K::bfToClose && !f.LengthSetAside,
                     "a request framed as an answer", text);
    // A request is never framed two ways at once.
    if (!f.Codings.empty())
      PraxoFuzz::Check(f.Framing == K::bfChunked || f.Framing == K::bfRefused,
                       "a coded request framed otherwise", text);
  } else if (f.Framing == K::bfLength) {
    PraxoFuzz::Check(f.Codings.empty(), "an answer's length beside its coding", text);
  }
  for (int i = 0; i < headers.Count(); ++i) CheckLine(headers[i]);
  CheckLine(text);
  return 0;
}
