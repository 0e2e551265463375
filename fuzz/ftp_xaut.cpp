// XAUT: a received parameter decoded on the server side (only its consistency check may fail),
// and a login made from the input scrambled and decoded again.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/ftp/PxFTPCommon.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using namespace Praxo::PxFTPCommon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput || size < 4) return 0;
  const std::uint32_t key = data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t(data[3]) << 24);
  const std::string_view text = PraxoFuzz::AsText(data + 4, size - 4);
  try {
    (void)ExtractAutInfoFromXAUT(text, key);
  } catch (const EAssertionFailed&) {
    // a parameter that is not 8-bit text
  }
  const std::size_t colon = text.find(':');
  const std::string_view user = text.substr(0, colon);
  const std::string_view password = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  const std::string greeting = "220 X2 WS_FTP Server Compatible(" + std::to_string(key) + ")";
  const std::string command = MakeXAUTCmd(greeting, user, password, 2);
  PraxoFuzz::Check(!command.empty(), "no XAUT command", greeting);
  const std::string back = ExtractAutInfoFromXAUT(command.substr(5), key);
  PraxoFuzz::Check(back == std::string(user) + ":" + std::string(password), "XAUT round trip",
                   text);
  return 0;
}
