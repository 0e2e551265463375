// An IO handler that fails one chosen read or write of its source, as a broken connection does:
// the call returns the negated error number, so the handler raises its own error for it.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "system/PxGlobal.h"

namespace PxTest {

/// Wraps any concrete IO handler (TPxIOHandlerStream, TPxIOHandlerStack ...). The counts are
/// 1-based; 0 never fails. Only the chosen call fails; the ones after it go through again.
template <class Base>
class FailingIOHandler : public Base {
 public:
  using Base::Base;

  std::atomic<int> FailRead{0};   ///< the source read that fails
  std::atomic<int> FailWrite{0};  ///< the target write that fails
  int ErrorCode = ECONNRESET;     ///< the error number the failing call reports

  int Reads() const { return FReads; }
  int Writes() const { return FWrites; }

  long ReadDataFromSource(std::span<std::uint8_t> buffer) override {
    if (++FReads == FailRead) return -ErrorCode;
    return Base::ReadDataFromSource(buffer);
  }
  long WriteDataToTarget(const Praxo::TPxBytes& buffer, std::size_t offset,
                         std::size_t length) override {
    if (++FWrites == FailWrite) return -ErrorCode;
    return Base::WriteDataToTarget(buffer, offset, length);
  }

 private:
  std::atomic<int> FReads{0};
  std::atomic<int> FWrites{0};
};

}  // namespace PxTest
