#include "Protocols/message/PxMessageStartup.h"

#include "Protocols/message/PxHeaderCoder2022JP.h"
#include "Protocols/message/PxHeaderCoderPlain.h"
#include "Protocols/message/PxHeaderCoderPraxo.h"

namespace Praxo::PxMessageStartup {

void Startup() {
  using PxHeaderCoderBase::RegisterHeaderCoder;
  RegisterHeaderCoder(TPxHeaderCoderPlain::ClassInfo());
  RegisterHeaderCoder(TPxHeaderCoder2022JP::ClassInfo());
  RegisterHeaderCoder(TPxHeaderCoderPraxo::ClassInfo());
}

}  // namespace Praxo::PxMessageStartup
