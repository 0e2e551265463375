// Stream services of the system package: the overridable stream base, file streams and the
// routines that move text and bytes between streams and the library's types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

/// A stream whose work is done by PxRead, PxWrite, PxSeek and PxSetSize. PxRead fills
/// buffer[offset, offset + count) and returns the bytes it delivered; PxWrite takes
/// buffer[offset, offset + count) and returns the bytes it took.
class TPxBaseStream : public TStream {
 public:
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;

 protected:
  virtual std::int64_t PxRead(TPxBytes& buffer, std::int64_t offset, std::int64_t count) = 0;
  virtual std::int64_t PxWrite(const TPxBytes& buffer, std::int64_t offset, std::int64_t count) = 0;
  virtual std::int64_t PxSeek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual void PxSetSize(std::int64_t newSize) = 0;

 private:
  TPxBytes FScratch;
};

/// Reads an existing file. Others are meant not to write it meanwhile; Linux does not enforce
/// share modes, so this only opens the file read-only.
class TPxReadFileExclusiveStream : public TFileStream {
 public:
  explicit TPxReadFileExclusiveStream(std::string_view fileName);
};

/// Reads an existing file while others may write it.
class TPxReadFileNonExclusiveStream : public TFileStream {
 public:
  explicit TPxReadFileNonExclusiveStream(std::string_view fileName);
};

/// Creates a file, or empties an existing one, for writing.
class TPxFileCreateStream : public TFileStream {
 public:
  explicit TPxFileCreateStream(std::string_view fileName);
};

/// Opens a file for writing at its end, creating it when missing (EFOpenError on failure).
class TPxAppendFileStream : public THandleStream {
 public:
  explicit TPxAppendFileStream(std::string_view fileName);
  ~TPxAppendFileStream() override;
  const std::string& FileName() const noexcept { return FFileName; }

 private:
  std::string FFileName;
};

/// Counts what is written to it and keeps nothing (the size of an encoder's output).
class TPxSizeCountingStream : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return FSize; }

 private:
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
};

/// Whether the stream can be positioned (its Seek does not raise).
bool PxStreamIsSeekable(TStream& stream) noexcept;

/// Writes the whole text in the encoding (nullptr: the default encoding).
void WriteStringToStream(TStream& stream, std::string_view text,
                         IPxTextEncoding encoding = nullptr);
/// Reads size bytes (-1: everything left; fewer when the stream ends) and decodes them.
std::string ReadStringFromStream(TStream& stream, std::int64_t size = -1,
                                 IPxTextEncoding encoding = nullptr);
/// Reads up to count bytes (-1: everything left) into bytes at index; bytes is sized to end
/// after what was read. Returns the count read.
std::int64_t ReadTPxBytesFromStream(TStream& stream, TPxBytes& bytes, std::int64_t count,
                                    std::size_t index = 0);
/// Writes count bytes of bytes from index (-1: the rest), clipped to the bytes there are.
void WriteTPxBytesToStream(TStream& stream, const TPxBytes& bytes, std::int64_t count = -1,
                           std::size_t index = 0);

/// Reads one line: LF or CR LF ends it and is not part of it. With maxLineLength (> 0) a line
/// stops after that many bytes and the rest is read by the next call. Returns false at the end
/// of the stream when nothing was left to read. A stream that cannot seek is read byte by byte,
/// so that nothing after the line is taken from it; others are read in blocks and set back to
/// just after the line.
bool ReadLnFromStream(TStream& stream, std::string& line, std::int64_t maxLineLength = -1,
                      IPxTextEncoding encoding = nullptr);
std::string ReadLnFromStream(TStream& stream, std::int64_t maxLineLength = -1,
                             IPxTextEncoding encoding = nullptr);

}  // namespace Praxo
