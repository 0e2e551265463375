// Address lists as a header value: parsed, written, sorted, encoded and decoded.
#include "FuzzCommon.h"
#include "Protocols/message/PxCoderHeader.h"
#include "Protocols/message/PxEMailAddress.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view value = PraxoFuzz::AsText(data, size);
  TPxEMailAddressList list;
  PxCoderHeader::DecodeAddresses(value, list);
  list.SetEMailAddresses(value);
  const std::string written = list.EMailAddresses();
  TStringList domains;
  list.GetDomains(&domains);
  list.SortByDomain();
  for (int i = 0; i < list.Count(); ++i) {
    TPxEMailAddressItem* item = list.Items(i);
    (void)item->User();
    TPxEMailAddressItem copy(std::string_view(item->Text()));
  }
  // Written with encoded names, the value never holds a line break that is no fold.
  const std::string encoded = PxCoderHeader::EncodeAddress(list, 'Q', "UTF-8");
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c != '\r' && c != '\n' && c != '\0') continue;
    PraxoFuzz::Check(c == '\r' && i + 2 < encoded.size() && encoded[i + 1] == '\n' &&
                         (encoded[i + 2] == ' ' || encoded[i + 2] == '\t'),
                     "encoded address list breaks a line", encoded);
    ++i;
  }
  return 0;
}
