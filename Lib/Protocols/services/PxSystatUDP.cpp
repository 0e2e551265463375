/*
 * Sends one blank to the connected server and gathers the datagrams that come back into the
 * caller's list.
 */
#include "Protocols/services/PxSystatUDP.h"

#include "Protocols/netservices/PxQueryConnection.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

TPxSystatUDP::TPxSystatUDP() {
  SetPort(PxSystat::SystatPort);
  SetReceiveTimeout(1000);
}

void TPxSystatUDP::GetStat(TStrings& dest) {
  dest.BeginUpdate();
  TPxScopeGuard endUpdate([&dest]() noexcept { dest.EndUpdate(); });
  dest.Clear();
  Connect();  // only the server's datagrams count as its answer
  Send(" ", PraxoTextEncoding_Default());
  std::size_t held = 0;
  TPxBytes datagram;
  // The bound is tested before each receive, so the last datagram may carry held past it.
  while (held < PxQueryConnection::MaxResponseSize && ReceiveBuffer(datagram) > 0) {
    held += datagram.size();
    dest.Add(PraxoTextEncoding_8Bit()->GetString(datagram));
  }
}

}  // namespace Praxo
