// The platform's exception root and its standard exceptions, assertions.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace Praxo {

/// Root of every exception the library raises. Message() is the text; ClassName() gives the
/// class name the way a caller reports it ("[EPxFoo] text"); InnerException() holds the exception
/// that was being handled when this one was raised, if any.
class Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(std::string message) : FMessage(std::move(message)) {}

  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }
  virtual const char* ClassName() const noexcept { return "Exception"; }

  std::exception_ptr InnerException() const noexcept { return FInner; }
  void SetInnerException(std::exception_ptr inner) noexcept { FInner = std::move(inner); }

 private:
  std::string FMessage;
  std::exception_ptr FInner;
};

// Declares an exception class with its base; its ClassName() is its own name.
#define PX_DECLARE_EXCEPTION(Name, Base)                              \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }

PX_DECLARE_EXCEPTION(EConvertError, Exception);     ///< conversions, invalid dates, assignment
PX_DECLARE_EXCEPTION(EAbstractError, Exception);    ///< an operation the class does not provide
PX_DECLARE_EXCEPTION(EListError, Exception);        ///< list index out of bounds
PX_DECLARE_EXCEPTION(EStreamError, Exception);      ///< root of the stream errors
PX_DECLARE_EXCEPTION(EFOpenError, EStreamError);    ///< a file cannot be opened
PX_DECLARE_EXCEPTION(EFCreateError, EStreamError);  ///< a file cannot be created
PX_DECLARE_EXCEPTION(EReadError, EStreamError);     ///< a stream read came short
PX_DECLARE_EXCEPTION(EWriteError, EStreamError);    ///< a stream write came short
PX_DECLARE_EXCEPTION(EEncodingError, Exception);    ///< text that cannot be converted
PX_DECLARE_EXCEPTION(EAssertionFailed, Exception);  ///< an internal consistency check failed
PX_DECLARE_EXCEPTION(EAbort, Exception);            ///< the silent abort: never reported

/// Raises E (constructed from args) keeping the exception being handled as its inner exception.
/// Call it inside a catch block.
template <class E, class... Args>
[[noreturn]] void PraxoRaiseOuterException(Args&&... args) {
  E outer(std::forward<Args>(args)...);
  outer.SetInnerException(std::current_exception());
  throw outer;
}

/// Raises the silent abort.
[[noreturn]] void Abort();

/// Raises EAssertionFailed with "Assertion failure" and the source file and line.
[[noreturn]] void AssertionFailed(const char* file, int line);

}  // namespace Praxo

// __FILE__ and __LINE__ rather than std::source_location, which clang before 15 cannot give
// with this standard library (the fuzz build uses clang).
#define PX_ASSERT(condition)                                        \
  do {                                                              \
    if (!(condition)) ::Praxo::AssertionFailed(__FILE__, __LINE__); \
  } while (false)

// The conversions belong with the exceptions for callers that include only this header.
#include "rtl/PxConvert.h"
