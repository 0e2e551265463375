/*
 * Opens an append stream on first use and writes the records to it, choosing a name from the
 * running program when none was set.
 */
#include "Protocols/intercepts/PxServerInterceptLogFile.h"

#include <unistd.h>

#include <climits>

#include "system/PxTextEncoding.h"

namespace Praxo {

namespace {

// The running program's file name (no folder) with its extension changed to ".log".
std::string DefaultLogName() {
  std::string path;
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the returned length sets the end of the text.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) path.assign(buffer, std::size_t(n));
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.empty()) name = "praxo";
  // A leading dot is no extension: "server.bin" becomes "server.log", but ".tool" becomes
  // ".tool.log".
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name + ".log";
}

}  // namespace

TPxServerInterceptLogFile::~TPxServerInterceptLogFile() = default;

void TPxServerInterceptLogFile::Init() {
  TPxServerInterceptLogBase::Init();
  // Without a stream, DoLogWriteString drops its records.
  if (GetIsDesignTime()) return;
  if (FFilename.empty()) FFilename = DefaultLogName();
  FFileStream = std::make_unique<TPxAppendFileStream>(FFilename);
}

void TPxServerInterceptLogFile::DoLogWriteString(const std::string& text) {
  if (FFileStream) WriteStringToStream(*FFileStream, text, PraxoTextEncoding_8Bit());
}

}  // namespace Praxo
