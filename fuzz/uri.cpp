// TPxURI parsing and composing, and the percent-coding routines.
#include "FuzzCommon.h"
#include "Protocols/PxURI.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  std::string_view text = PraxoFuzz::AsText(data, size);
  TPxURI uri(text);
  (void)uri.GetPathAndParams();
  try {
    (void)uri.GetFullURI(TPxURIOptionalFieldsSet{TPxURIOptionalFields::ofAuthInfo,
                                                 TPxURIOptionalFields::ofBookmark});
    (void)uri.URI();
  } catch (const EPxURIException&) {
    // no protocol or no host
  }
  std::string normalized(text);
  TPxURI::NormalizePath(normalized);
  std::string decoded = TPxURI::URLDecode(text);
  PraxoFuzz::Check(PraxoFuzz::IsValidUTF8(decoded), "URLDecode gave invalid UTF-8", decoded);
  (void)TPxURI::URLDecode(text, PraxoTextEncoding_8Bit());
  (void)TPxURI::PathEncode(text);
  (void)TPxURI::ParamsEncode(text);
  try {
    (void)TPxURI::URLEncode(text);
  } catch (const EPxURIException&) {
    // composed like URI(): no protocol or no host
  }
  // What was encoded decodes to the same text (for text that is valid UTF-8 and holds no "%":
  // escapes already in the text are kept as they are).
  if (PraxoFuzz::IsValidUTF8(text) && text.find('%') == std::string_view::npos) {
    std::string path = TPxURI::PathEncode(text);
    PraxoFuzz::Check(TPxURI::URLDecode(path) == text, "PathEncode does not decode back", text);
  }
  return 0;
}
