#include "Protocols/services/PxQOTDUDP.h"

#include "system/PxTextEncoding.h"

namespace Praxo {

TPxQOTDUDP::TPxQOTDUDP() {
  SetPort(PxQOTD::QOTDPort);
}

std::string TPxQOTDUDP::GetQuote() {
  Connect();  // only the server's datagrams count as its answer
  Send(" ", PraxoTextEncoding_Default());
  return ReceiveString(PxTimeoutDefault, PraxoTextEncoding_8Bit());
}

}  // namespace Praxo
