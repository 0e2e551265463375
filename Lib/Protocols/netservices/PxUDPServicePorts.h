// The source ports a small UDP service never answers: answering them could set two services
// talking to each other without end, or reflect a forged request at a third party's service.
#pragma once

#include <cstdint>

#include "core/PxSocketHandle.h"

namespace Praxo::PxUDPServicePorts {

/// Port 0 and the ports of echo, discard, daytime, qotd, chargen, time, domain, ntp and unixtime.
bool IsIgnoredSourcePort(std::uint16_t port) noexcept;
/// Sends the answer to the sender of the datagram the binding received last, unless it came
/// from an ignored source port; whether it was sent.
bool AnswerSender(TPxSocketHandle& binding, const TPxBytes& answer);

}  // namespace Praxo::PxUDPServicePorts
