// TPxURI parsing and composing, and the percent-coding routines.
#include "FuzzCommon.h"
#include "Protocols/support/PxURI.h"
#include "rtl/PxSysUtils.h"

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
  // Text that is not UTF-8 has no characters to encode (EEncodingError); URLEncode composes
  // like URI() (EPxURIException for no protocol or no host).
  auto encode = [&](auto&& encoder) {
    try {
      (void)encoder(text, nullptr);
    } catch (const EEncodingError&) {
    } catch (const EPxURIException&) {
    }
  };
  encode(TPxURI::PathEncode);
  encode(TPxURI::ParamsEncode);
  encode(TPxURI::URLEncode);
  // What was encoded decodes to the same text (for text that is valid UTF-8 and holds no "%":
  // escapes already in the text are kept as they are).
  if (PraxoFuzz::IsValidUTF8(text) && text.find('%') == std::string_view::npos) {
    std::string path = TPxURI::PathEncode(text);
    PraxoFuzz::Check(TPxURI::URLDecode(path) == text, "PathEncode does not decode back", text);
  }
  return 0;
}
