// The credentials that user-and-password SASL mechanisms share: one provider can serve several.
#pragma once

#include <string>
#include <string_view>

#include "system/PxComponent.h"

namespace Praxo {

class TPxUserPassProvider : public TPxBaseComponent {
 public:
  TPxUserPassProvider() = default;

  const std::string& Username() const noexcept { return FUsername; }
  void SetUsername(std::string_view value) { FUsername = value; }
  const std::string& Password() const noexcept { return FPassword; }
  void SetPassword(std::string_view value) { FPassword = value; }

 private:
  std::string FUsername;
  std::string FPassword;
};

}  // namespace Praxo
