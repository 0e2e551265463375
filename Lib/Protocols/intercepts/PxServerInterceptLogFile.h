// The server logging intercept whose records are appended to a file. The file is opened by the
// first record (not when the server starts) and stays open until the intercept goes.
#pragma once

#include <memory>
#include <string>

#include "Protocols/intercepts/PxServerInterceptLogBase.h"
#include "system/PxStream.h"

namespace Praxo {

class TPxServerInterceptLogFile : public TPxServerInterceptLogBase {
 public:
  TPxServerInterceptLogFile() = default;
  ~TPxServerInterceptLogFile() override;

  /// The log file; empty: the program's name with ".log" in the current directory. A change
  /// after the first record has no effect.
  const std::string& Filename() const noexcept { return FFilename; }
  void SetFilename(std::string value) { FFilename = std::move(value); }

  /// Opens the file (created when missing, written at its end); raises EFOpenError when it
  /// cannot.
  void Init() override;

 protected:
  /// Writes the record one byte per character (no byte-order mark).
  void DoLogWriteString(const std::string& text) override;

 private:
  std::unique_ptr<TPxAppendFileStream> FFileStream;
  std::string FFilename;
};

}  // namespace Praxo
