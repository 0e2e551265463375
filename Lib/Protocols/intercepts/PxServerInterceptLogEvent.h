// The server logging intercept whose records go to an event.
#pragma once

#include "Protocols/intercepts/PxServerInterceptLogBase.h"

namespace Praxo {

class TPxServerInterceptLogEvent : public TPxServerInterceptLogBase {
 public:
  TPxServerInterceptLogEvent() = default;
  ~TPxServerInterceptLogEvent() override = default;

  /// Called with each record, one at a time (under the intercept's lock).
  TPxOnLogString OnLogString;

 protected:
  void DoLogWriteString(const std::string& text) override;
};

}  // namespace Praxo
