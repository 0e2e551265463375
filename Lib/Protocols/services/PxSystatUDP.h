// The active users protocol (systat, RFC 866) client over UDP.
#pragma once

#include "Protocols/services/PxSystat.h"
#include "core/PxUDPClient.h"
#include "rtl/PxStrings.h"

namespace Praxo {

class TPxSystatUDP : public TPxUDPClient {
 public:
  TPxSystatUDP();

  /// Empties dest, sends one blank to the server, to which the client's socket is connected,
  /// and adds the text of each datagram that comes back as one entry, until none comes within
  /// ReceiveTimeout (1000 ms by default) or the answers hold PxQueryConnection's bound (16 MiB).
  void GetStat(TStrings& dest);
};

}  // namespace Praxo
