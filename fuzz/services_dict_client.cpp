// The DICT client's banner and reply readers: the input is a server's side of a session (the
// banner, then the answers), read through a stream IO handler while the client connects,
// defines, matches and lists databases. The banner's parts must come from the input, and
// no result may hold more items than the input has lines.
#include "FuzzCommon.h"
#include "Protocols/services/PxDICT.h"
#include "core/PxIOHandlerStream.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view input = PraxoFuzz::AsText(data, size);
  std::size_t lines = 1;
  for (char c : input) lines += c == '\n';
  TStringStream answers{std::string(input)};
  TMemoryStream requests;
  TPxIOHandlerStream io(&answers, &requests);
  TPxDICT dict;
  dict.SetIOHandler(&io);
  dict.SetHost("fuzz");
  dict.SetUsername("user");
  dict.SetPassword("secret");
  dict.SetTryMIME(true);
  try {
    dict.Connect();
    // The banner is read as UTF-8: only well-formed input is its parts' source byte for byte.
    const std::string_view banner = input;
    if (PraxoFuzz::IsValidUTF8(banner)) {
    PraxoFuzz::Check(banner.find(dict.Server()) != std::string_view::npos,
                     "a server text not from the banner", input);
    for (const std::string& capability : dict.Capabilities())
      PraxoFuzz::Check(!capability.empty() && banner.find(capability) != std::string_view::npos,
                       "a capability not from the banner", input);
    }
    TPxDefinitions definitions;
    dict.Define("word", definitions, true);
    PraxoFuzz::Check(static_cast<std::size_t>(definitions.Count()) <= lines, "too many definitions",
                     input);
    TPxMatchList matches;
    dict.Match("word", matches, true);
    PraxoFuzz::Check(static_cast<std::size_t>(matches.Count()) <= lines, "too many matches", input);
    TPxDBList databases;
    dict.GetDBList(databases);
    PraxoFuzz::Check(static_cast<std::size_t>(databases.Count()) <= lines, "too many databases",
                     input);
  } catch (const std::exception&) {
    // A refused or cut answer is a fine outcome.
  }
  return 0;
}
