// A program outside the source tree that finds the installed library (with find_package(Praxo),
// or with pkg-config --cflags --libs praxo) and includes its headers as every consumer does: the platform by layer folder, the protocol
// units by area ("Protocols/<area>/PxUnit.h").
#include <cstdio>
#include <string>

#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "system/PxGlobal.h"

int main() {
  using namespace Praxo;
  PxProtocolsPackage::Startup();
  std::string text = "consumer linked";
  std::string first = Fetch(text);
  if (first != "consumer" || GetPraxoVersion().empty() ||
      TPxEncoderMIME::EncodeString(first) != "Y29uc3VtZXI=") {
    std::puts("consumer: the installed package does not work");
    return 1;
  }
  std::printf("consumer: linked against the installed Praxo package %s\n",
              GetPraxoVersion().c_str());
  return 0;
}
