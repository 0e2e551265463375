// The active users protocol (systat, RFC 866) client over TCP.
#pragma once

#include <cstdint>

#include "core/PxTCPClient.h"
#include "rtl/PxStrings.h"

namespace Praxo {

namespace PxSystat {
inline constexpr std::uint16_t SystatPort = 11;
}  // namespace PxSystat

class TPxSystat : public TPxTCPClientCustom {
 public:
  TPxSystat();

  /// Connects, reads everything until the server closes (at most PxQueryConnection's bound,
  /// 16 MiB, else EPxException) and sets it as the text of dest; disconnects also on failure.
  void GetStat(TStrings& dest);
};

}  // namespace Praxo
