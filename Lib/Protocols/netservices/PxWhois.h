// WHOIS (RFC 3912), the client: it sends one query line and reads the answer up to the
// server's close.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/PxTCPClient.h"

namespace Praxo {

class TPxWhois : public TPxTCPClientCustom {
 public:
  /// Host: the InterNIC's server, which refers to the registrar's for domain names.
  TPxWhois();

  /// The whole answer to the query; the connection is closed afterwards.
  std::string WhoIs(std::string_view query);
};

}  // namespace Praxo
