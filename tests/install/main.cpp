// A program outside the source tree that finds the installed library with find_package(Praxo).
#include <cstdio>
#include <string>

#include "system/PxGlobal.h"

int main() {
  using namespace Praxo;
  std::string text = "consumer linked";
  std::string first = Fetch(text);
  if (first != "consumer" || GetPraxoVersion().empty()) {
    std::puts("consumer: the installed package does not work");
    return 1;
  }
  std::printf("consumer: linked against the installed Praxo package %s\n",
              GetPraxoVersion().c_str());
  return 0;
}
