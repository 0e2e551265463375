// The root of assignable objects: TPersistent with the platform's assignment protocol.
#pragma once

#include <string>
#include <typeinfo>

namespace Praxo {

/// An object that can copy another one. Assign(source) first lets the source try (AssignTo);
/// when neither side knows the other's class the assignment fails with EConvertError
/// "Cannot assign a <source class> to a <destination class>". Derived classes override Assign
/// for the sources they know and call the inherited Assign for the rest.
class TPersistent {
 public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = default;
  TPersistent& operator=(const TPersistent&) = default;
  virtual ~TPersistent() = default;

  virtual void Assign(const TPersistent& source);
  /// The class name for messages, e.g. "TCollectionItem" (the C++ class name without its
  /// namespace).
  virtual std::string ClassName() const;

 protected:
  /// Default: raises the assignment error naming this object and the destination.
  virtual void AssignTo(TPersistent& dest) const;
  /// Assign calls the source's protected AssignTo through this.
  static void CallAssignTo(const TPersistent& source, TPersistent& dest) { source.AssignTo(dest); }
};

/// The class name of any object, as TPersistent::ClassName gives it.
std::string PxClassNameOf(const std::type_info& type);

}  // namespace Praxo
