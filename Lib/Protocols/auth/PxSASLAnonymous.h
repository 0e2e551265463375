// SASL ANONYMOUS (RFC 4505): the trace information, usually a mail address, is the only answer.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxSASL.h"

namespace Praxo {

class TPxSASLAnonymous : public TPxSASL {
 public:
  TPxSASLAnonymous() = default;

  const std::string& TraceInfo() const noexcept { return FTraceInfo; }
  void SetTraceInfo(std::string_view value) { FTraceInfo = value; }

  bool TryStartAuthenticate(std::string_view host, std::string_view protocolName,
                            std::string& initialResponse) override;
  std::string StartAuthenticate(std::string_view challenge, std::string_view host,
                                std::string_view protocolName) override;
  /// TraceInfo is set.
  bool IsReadyToStart() override;

  static std::string ServiceName() { return "ANONYMOUS"; }
  std::string GetServiceName() const override { return ServiceName(); }

 private:
  std::string FTraceInfo;
};

}  // namespace Praxo
