#include "Protocols/services/PxEcho.h"

#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

TPxEcho::TPxEcho() {
  SetPort(PxEcho::EchoPort);
}

std::string TPxEcho::Echo(std::string_view text) {
  // Any encoding serves, since the same one codes the request and decodes the answer, and
  // exactly as many bytes are read as were written.
  const IPxTextEncoding encoding = PraxoTextEncoding_UTF8();
  const TPxBytes request = encoding->GetBytes(text);
  const std::uint64_t start = Ticks64();
  IOHandler()->Write(request);
  TPxBytes answer;
  IOHandler()->ReadBytes(answer, request.size(), false);
  FEchoTime = static_cast<std::uint32_t>(GetElapsedTicks(start));
  return encoding->GetString(answer);
}

}  // namespace Praxo
