/*
 * Turns type information into short class names and, when a destination does not know its source's
 * class, hands the assignment to the source.
 */
#include "rtl/PxClasses.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "rtl/PxFormat.h"
#include "rtl/PxRtlConsts.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {

std::string PxClassNameOf(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // Drop namespaces (outside template arguments).
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    // Each separator outside angle brackets moves the start past it: Praxo::TList<Praxo::TItem>
    // has one at 5, so start becomes 7 and the result is TList<Praxo::TItem>.
    if (depth == 0 && name[i] == ':' && name[i + 1] == ':') start = i + 2;
  }
  return name.substr(start);
}

void TPersistent::Assign(const TPersistent& source) {
  source.AssignTo(*this);
}

std::string TPersistent::ClassName() const {
  return PxClassNameOf(typeid(*this));
}

void TPersistent::AssignTo(TPersistent& dest) const {
  throw EConvertError(
      PraxoFormat(LoadResString(PxRtlConsts::SAssignError), {ClassName(), dest.ClassName()}));
}

}  // namespace Praxo
