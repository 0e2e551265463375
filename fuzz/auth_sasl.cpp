// The server's side of a SASL login: DIGEST-MD5 challenges answered, capability lines parsed.
#include "FuzzCommon.h"
#include "Protocols/auth/PxSASLCollection.h"
#include "Protocols/auth/PxSASLDigest.h"
#include "Protocols/auth/PxUserPassProvider.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view text = PraxoFuzz::AsText(data, size);

  TPxUserPassProvider provider;
  provider.SetUsername("tim");
  provider.SetPassword("secret");
  TPxSASLDigest digest;
  digest.SetUserPassProvider(&provider);
  digest.SetAuthzid("boss");
  try {
    // The answer goes out on one line: it never holds a line break or NUL.
    const std::string answer = digest.StartAuthenticate(text, "mx.example", "smtp");
    PraxoFuzz::Check(answer.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                     "digest answer breaks its line", answer);
  } catch (const EPxSASLDigestException&) {
    // a challenge the mechanism refuses
  }

  TStringList capa;
  capa.SetText(text);
  std::unique_ptr<TStrings> names = TPxSASLEntries::ParseCapaReply(&capa, "AUTH");
  for (int i = 0; i < names->Count(); ++i) {
    const std::string& name = (*names)[i];
    PraxoFuzz::Check(!name.empty() && name.find_first_of(" =") == std::string::npos,
                     "mechanism name with a separator", name);
    for (char c : name)
      PraxoFuzz::Check(!(c >= 'a' && c <= 'z'), "mechanism name not upper-cased", name);
    PraxoFuzz::Check(names->IndexOf(name) == i, "mechanism name listed twice", name);
  }
  return 0;
}
