// Byte streams: the abstract TStream and the memory, file-handle, file and string streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Praxo {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

/// A stream of bytes with a position. Read and Write move as many bytes as they can and return
/// the count (0 at the end of a stream); ReadBuffer and WriteBuffer move exactly the count asked
/// for or raise EReadError / EWriteError.
class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  /// Returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  /// Default: raises EStreamError (the stream has no settable size).
  virtual void SetSize(std::int64_t newSize);
  /// Default: seeks to the end and back.
  virtual std::int64_t Size();

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);

  /// Copies count bytes from the source's position; a count of 0 (or less) copies the whole
  /// source from its start. Returns the count copied; raises EReadError when the source ends
  /// early.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

/// A stream over a block of memory it owns and grows as needed. Growing by SetSize or by
/// writing beyond the end fills the new bytes with zeros.
/// Frees a memory stream's block: a mapped one by its length, a heap one with free.
struct TPxMemoryBlockFree {
  std::size_t Mapped = 0;  ///< the mapped length, or 0 for a heap block
  void operator()(std::uint8_t* p) const noexcept;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override = default;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  /// Keeps the position unless it lies beyond the new end, where it moves to the end.
  void SetSize(std::int64_t newSize) override;
  std::int64_t Size() override { return FSize; }

  std::uint8_t* Memory() noexcept { return FData.get(); }
  const std::uint8_t* Memory() const noexcept { return FData.get(); }
  std::int64_t Capacity() const noexcept { return FCapacity; }
  void SetCapacity(std::int64_t capacity);
  void Clear();

  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);
  void LoadFromFile(std::string_view fileName);
  void SaveToFile(std::string_view fileName);

 protected:
  std::string_view View() const noexcept {
    return {reinterpret_cast<const char*>(FData.get()), static_cast<std::size_t>(FSize)};
  }

 private:
  void Reserve(std::int64_t capacity);
  /// Moves the bytes to a block of at least the capacity. Small blocks come from the heap; large
  /// ones are mapped in huge pages where the system has them, and grow by remapping their pages
  /// instead of copying them.
  void Reallocate(std::int64_t capacity);

  std::unique_ptr<std::uint8_t, TPxMemoryBlockFree> FData;
  std::int64_t FSize = 0;
  std::int64_t FCapacity = 0;
  std::int64_t FPosition = 0;
};

/// A memory stream seen as text: the bytes are the string's bytes (UTF-8 in this library).
class TStringStream : public TMemoryStream {
 public:
  TStringStream() = default;
  explicit TStringStream(std::string_view text);

  /// The whole content, whatever the position.
  std::string DataString() const { return std::string(View()); }
  /// Writes the text at the position.
  void WriteString(std::string_view text) {
    WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  }
  /// Reads up to count bytes from the position.
  std::string ReadString(std::int64_t count);
};

/// Open modes of file streams. The share flags are accepted for compatibility; Linux has no
/// mandatory file sharing, so they do not stop other openers.
inline constexpr std::uint16_t fmCreate = 0xFF00;
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareCompat = 0x0000;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;

/// A stream over a file descriptor that it does not own.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int handle) noexcept : FHandle(handle) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  /// Keeps the position unless it lies beyond the new end, where it moves to the end.
  void SetSize(std::int64_t newSize) override;
  std::int64_t Size() override;

  int Handle() const noexcept { return FHandle; }

 protected:
  int FHandle;
};

/// A stream over a file descriptor that it owns and closes. It reads and writes as
/// THandleStream does, so that a file's bytes can go onto a socket by the system's file
/// transmission.
class TOwnedHandleStream final : public THandleStream {
 public:
  explicit TOwnedHandleStream(int handle) noexcept : THandleStream(handle) {}
  ~TOwnedHandleStream() override;
  TOwnedHandleStream(const TOwnedHandleStream&) = delete;
  TOwnedHandleStream& operator=(const TOwnedHandleStream&) = delete;
};

/// A stream over a file it opens and closes. fmCreate creates or truncates the file (mode 0666
/// less the umask unless rights say otherwise); the open modes need an existing file. Failures
/// raise EFCreateError / EFOpenError with the file name and the system's reason.
class TFileStream : public THandleStream {
 public:
  TFileStream(std::string_view fileName, std::uint16_t mode, unsigned rights = 0666);
  ~TFileStream() override;

  const std::string& FileName() const noexcept { return FFileName; }

 private:
  std::string FFileName;
};

}  // namespace Praxo
