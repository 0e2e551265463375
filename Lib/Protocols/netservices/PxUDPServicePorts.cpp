/*
 * AnswerSender checks the source port against a fixed list before it replies through the same
 * binding.
 */
#include "Protocols/netservices/PxUDPServicePorts.h"

namespace Praxo::PxUDPServicePorts {

bool IsIgnoredSourcePort(std::uint16_t port) noexcept {
  switch (port) {
    case 0:
    case 7:
    case 9:
    case 13:
    case 17:
    case 19:
    case 37:
    case 53:
    case 123:
    case 519:
      return true;
    default:
      return false;
  }
}

bool AnswerSender(TPxSocketHandle& binding, const TPxBytes& answer) {
  // The peer is that of the last datagram received, so answer before this binding receives again.
  if (IsIgnoredSourcePort(binding.PeerPort())) return false;
  binding.SendTo(binding.PeerIP(), binding.PeerPort(), answer, binding.IPVersion());
  return true;
}

}  // namespace Praxo::PxUDPServicePorts
