/*
 * Builds a rotating run of printable characters of a random length and sends it to whoever sent a
 * datagram. The content of the request goes to the inherited handling and has no effect on the
 * answer.
 */
#include "Protocols/services/PxChargenUDPServer.h"

#include "Protocols/netservices/PxUDPServicePorts.h"
#include "rtl/PxRandom.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

namespace PxChargenUDP {

std::string ChargenDatagram(int length) {
  std::string out;
  out.reserve(length > 0 ? static_cast<std::size_t>(length) : 0);
  int k = 48;
  int m = 0;
  for (int i = 1; i <= length; ++i) {
    if (k >= 96) k = 48;
    // The ++k below also runs after a CR: the first CR sets k to 48, so the second line starts at
    // 49 and the third at 50. The highest start is 48 + 46 + 1 = 95, still below the wrap at 96.
    if (i % 76 == 0) {
      out += '\r';
      k = 48 + (m % 47);
      ++m;
    } else {
      out += static_cast<char>(k);
    }
    ++k;
  }
  return out;
}

}  // namespace PxChargenUDP

TPxChargenUDPServer::TPxChargenUDPServer() {
  SetDefaultPort(PxChargen::ChargenPort);
}

TPxChargenUDPServer::~TPxChargenUDPServer() {
  StopOnDestroy();  // the listener threads use this object's DoUDPRead
}

int TPxChargenUDPServer::NextDatagramLength() {
  return PxRandomInt(512);
}

void TPxChargenUDPServer::DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                                    TPxSocketHandle* binding) {
  TPxUDPServer::DoUDPRead(thread, data, binding);
  PxUDPServicePorts::AnswerSender(
      *binding, PraxoTextEncoding_Default()->GetBytes(
                    PxChargenUDP::ChargenDatagram(NextDatagramLength())));
}

}  // namespace Praxo
