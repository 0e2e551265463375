// The IO handler: the buffered read and write side of a connection over a raw source and target
// (a socket, a pair of streams, a TLS session), with line reading, RFC dot handling, capturing,
// byte and stream transfers, write buffering, intercepts and work events; and the registry of
// IO handler classes.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/PxBuffer.h"
#include "core/PxSocketHandle.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

class TStream;
class TPxConnectionIntercept;
class TPxIOHandler;

inline constexpr std::string_view LF = "\n";
inline constexpr std::string_view CR = "\r";
inline constexpr std::string_view EOL = "\r\n";

/// Defaults of the handler's settings.
inline constexpr int PxDefaultMaxLineLength = 16384;
inline constexpr std::size_t PxDefaultRecvBufferSize = 32768;
inline constexpr std::size_t PxDefaultSendBufferSize = 32768;
/// How much unread input the handler takes from the source on its own (noticing a peer close,
/// waiting for data): beyond it the source is left alone, so that TCP holds a sender back that
/// sends faster than the application reads.
inline constexpr std::size_t PxMaxReadAhead = 65536;
/// Reads grow while they come back full, up to this many times RecvBufferSize (so the buffer
/// holds at most PxMaxReadAhead and one such read that the handler takes on its own).
inline constexpr std::size_t PxRecvGrowthLimit = 4;
/// A read while the peer keeps up with the reads (the last one came back shorter than this) asks
/// for at most this much, so that a connection waiting for its next request holds little memory
/// while it waits; a read that comes back full goes on at RecvBufferSize.
inline constexpr std::size_t PxIdleRecvBufferSize = 4096;

/// The "class" of an IO handler for the registry: makes a new instance.
using TPxIOHandlerClass = std::function<std::unique_ptr<TPxIOHandler>()>;

class TPxIOHandler : public TPxComponent {
 public:
  TPxIOHandler();
  ~TPxIOHandler() override;

  // ---- registry
  /// Registers a class (the TLS units register theirs).
  static void RegisterIOHandler(TPxIOHandlerClass ioHandlerClass);
  /// A new instance of the most recently registered class that derives from T, or nullptr.
  template <class T>
  static std::unique_ptr<T> TryMakeIOHandler() {
    for (const auto& make : RegisteredClasses()) {
      std::unique_ptr<TPxIOHandler> made = make();
      if (auto* typed = dynamic_cast<T*>(made.get())) {
        made.release();
        return std::unique_ptr<T>(typed);
      }
    }
    return nullptr;
  }
  /// The registered classes, most recent first.
  static std::vector<TPxIOHandlerClass> RegisteredClasses();

  // ---- life cycle
  /// Prepares the handler for a new connection (clears the input buffer).
  virtual void Open();
  /// Closes the source and target; safe to call from another thread to wake a blocked reader.
  virtual void Close();
  /// Open, and not closed by the peer or with unread data still buffered.
  virtual bool Connected();
  bool Opened() const { return FOpened; }
  /// Called by a server after it accepted a connection into this handler.
  virtual void AfterAccept() {}
  /// The descriptor whose readiness shows that this handler's next input has come, or -1. Only
  /// while every byte not yet read is still in the socket (nothing buffered, no intercept or
  /// session layer holding bytes), so that a wait on the descriptor cannot miss input that was
  /// taken in already; a server waits on it for an idle connection's peer.
  virtual int InputWaitHandle() { return -1; }

  // ---- settings
  /// Milliseconds; 0 means no limit.
  int ReadTimeout() const { return FReadTimeout; }
  virtual void SetReadTimeout(int value) { FReadTimeout = value; }
  /// Milliseconds a write may wait without a byte leaving (a peer that reads nothing); past
  /// them it raises EPxWriteTimeout, after which the connection is to end. 0: no limit. Handlers
  /// over a socket honour it; a TLS session waits by its own time-out.
  int SendTimeout() const { return FSendTimeout; }
  virtual void SetSendTimeout(int value) { FSendTimeout = value > 0 ? value : 0; }
  int ConnectTimeout() const { return FConnectTimeout; }
  virtual void SetConnectTimeout(int value) { FConnectTimeout = value; }
  /// The longest line ReadLn accepts, terminator not counted; 0 or less: no limit.
  int MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int value) { FMaxLineLength = value; }
  /// The most lines Capture and a reply read take; 0: no limit.
  int MaxCapturedLines() const { return FMaxCapturedLines; }
  void SetMaxCapturedLines(int value) { FMaxCapturedLines = value; }
  /// The encoding of text when none is named (nullptr: the library's default).
  const IPxTextEncoding& DefStringEncoding() const { return FDefStringEncoding; }
  void SetDefStringEncoding(IPxTextEncoding value) { FDefStringEncoding = std::move(value); }
  std::size_t RecvBufferSize() const { return FRecvBufferSize; }
  void SetRecvBufferSize(std::size_t value) { FRecvBufferSize = value ? value : 1; }
  std::size_t SendBufferSize() const { return FSendBufferSize; }
  void SetSendBufferSize(std::size_t value) { FSendBufferSize = value ? value : 1; }
  bool LargeStream() const { return FLargeStream; }
  void SetLargeStream(bool value) { FLargeStream = value; }
  TPxConnectionIntercept* Intercept() const { return FIntercept; }
  virtual void SetIntercept(TPxConnectionIntercept* value);

  // ---- reading
  /// Reads one line: LF ends it and a CR before it is dropped; any other terminator is used as
  /// given. On time-out the result is empty and ReadLnTimedOut() is true (the partial line stays
  /// buffered). A line longer than maxLineLength (-1: MaxLineLength) raises
  /// EPxReadLnMaxLineLengthExceeded and is discarded up to its terminator; the lines after it
  /// stay. A peer close before a whole line raises EPxConnClosedGracefully and leaves the bytes
  /// buffered. The source is asked only when no whole line is buffered. A handler changes it by
  /// overriding ReadLnImpl.
  std::string ReadLn(std::string_view terminator = LF, int timeout = PxTimeoutDefault,
                     int maxLineLength = -1, IPxTextEncoding encoding = nullptr) {
    return ReadLnImpl(terminator, timeout, maxLineLength, std::move(encoding));
  }
  std::string ReadLn(IPxTextEncoding encoding) {
    return ReadLn(LF, PxTimeoutDefault, -1, std::move(encoding));
  }
  bool ReadLnTimedOut() const { return FReadLnTimedOut; }
  /// Reads lines until a non-empty one (at most failCount empty lines); a time-out raises
  /// EPxReadTimeout.
  std::string ReadLnWait(int failCount = INT_MAX, IPxTextEncoding encoding = nullptr);
  /// One line through ReadLn: the delimiter line sets msgEnd (and is returned); a leading ".."
  /// loses one ".". A time-out raises EPxReadTimeout.
  std::string ReadLnRFC(bool& msgEnd, std::string_view lineTerminator = LF,
                        std::string_view delimiter = ".", IPxTextEncoding encoding = nullptr);
  /// Lines through ReadLn up to the delimiter line (not kept), appended to the list or written to
  /// the stream (each line in the encoding and CR LF). With dot transparency a leading ".." loses
  /// one "."; an empty delimiter ends at the first empty line. More than MaxCapturedLines raise
  /// EPxMaxCaptureLineExceeded. Returns the number of lines captured.
  int Capture(TStrings& dest, std::string_view delimiter = ".", bool usesDotTransparency = true,
              IPxTextEncoding encoding = nullptr);
  int Capture(TStream& dest, std::string_view delimiter = ".", bool usesDotTransparency = true,
              IPxTextEncoding encoding = nullptr);

  /// Reads a line typed at a terminal: each character is echoed (or mask for each, when mask is
  /// set); backspace and DEL erase the last character; a tab becomes spaces up to the next
  /// multiple of tabWidth; LF ends the line, CR is dropped, other control characters are ignored.
  /// The line is bounded by maxLineLength (-1: MaxLineLength).
  std::string InputLn(std::string_view mask = {}, bool echo = true, int tabWidth = 8,
                      int maxLineLength = -1, IPxTextEncoding encoding = nullptr);

  /// Exactly count bytes (waiting for them within ReadTimeout).
  void ReadBytes(TPxBytes& buffer, std::size_t count, bool append = true);
  std::string ReadString(std::size_t count, IPxTextEncoding encoding = nullptr);
  std::uint8_t ReadByte();
  /// One character of the encoding (its bytes read one by one until they make one).
  std::string ReadChar(IPxTextEncoding encoding = nullptr);
  /// Integers in network byte order (convert = false: as they come).
  std::int16_t ReadInt16(bool convert = true);
  std::uint16_t ReadUInt16(bool convert = true);
  std::int32_t ReadInt32(bool convert = true);
  std::uint32_t ReadUInt32(bool convert = true);
  std::int64_t ReadInt64(bool convert = true);
  std::uint64_t ReadUInt64(bool convert = true);
  /// Copies exactly byteCount bytes to the stream, or (readUntilDisconnect) everything until the
  /// peer closes. A negative count raises EPxStreamCountError: it never means "until disconnect".
  void ReadStream(TStream& stream, std::int64_t byteCount, bool readUntilDisconnect = false);
  /// Everything until the peer closes, as text.
  std::string AllData(IPxTextEncoding encoding = nullptr);
  /// Up to maxCount bytes of what is available, waiting (within the time-out) for at least one.
  /// Returns the count; 0 on time-out or when the peer closed.
  std::size_t ReadAvailable(TPxBytes& buffer, std::size_t maxCount, int timeout = PxTimeoutDefault);
  /// ReadAvailable into the stream: buffered bytes first; with none buffered one read from the
  /// source, whose bytes go straight into the stream (up to maxCount, any more stay buffered).
  std::int64_t ReadAvailableInto(TStream& stream, std::int64_t maxCount,
                                 int timeout = PxTimeoutDefault);
  void Discard(std::int64_t byteCount);
  void DiscardAll();

  TPxBuffer& InputBuffer() { return FInputBuffer; }
  bool InputBufferIsEmpty() const { return FInputBuffer.IsEmpty(); }
  std::string InputBufferAsString(IPxTextEncoding encoding = nullptr);
  /// Waits up to timeout ms for data and buffers what came; never raises for a close. Nothing is
  /// read while PxMaxReadAhead bytes or more are buffered.
  void CheckForDataOnSource(int timeout = 0);
  /// Whether the source has data within ms (ReadableImpl).
  bool Readable(int ms = PxTimeoutDefault) { return ReadableImpl(ms); }
  /// After a peer close (seen now or before): unless data is buffered and ignoreBuffer is false,
  /// the handler closes and, with raiseIfDisconnected, EPxConnClosedGracefully is raised. The
  /// source is asked without waiting, and only while less than PxMaxReadAhead bytes are buffered.
  void CheckForDisconnect(bool raiseIfDisconnected = true, bool ignoreBuffer = false);
  bool ClosedGracefully() const { return FClosedGracefully; }
  /// Whether the last read from the source took all the source held then (it came back with
  /// less than it asked for, or with nothing): whatever the source holds now arrived after it.
  /// A wait that reports only new arrivals may then stand for the next input. (Only reads
  /// through the handler count; false before the first.)
  bool SourceDrained() const { return FSourceDrained; }
  /// Whether input waits to be read: in the input buffer, or held back by the intercept.
  bool HasUnreadInput() const;

  // ---- writing (through the write buffer when it is open, then the intercept)
  void Write(const TPxBytes& buffer, std::int64_t length = -1, std::size_t offset = 0);
  void Write(const void* data, std::size_t size);
  void Write(std::string_view text, IPxTextEncoding encoding = nullptr);
  void Write(const char* text, IPxTextEncoding encoding = nullptr) {
    Write(std::string_view(text), std::move(encoding));
  }
  void Write(const std::string& text, IPxTextEncoding encoding = nullptr) {
    Write(std::string_view(text), std::move(encoding));
  }
  /// Each line followed by CR LF; with writeLinesCount first the line count as a 32-bit integer.
  void Write(const TStrings& lines, bool writeLinesCount = false,
             IPxTextEncoding encoding = nullptr);
  /// size 0: the whole stream from its start; size -1: from its position to its end; otherwise
  /// size bytes from the position. With writeByteCount the count goes first (64-bit with
  /// LargeStream, else 32-bit). A file's bytes (a handle or file stream, beyond 16 KiB) go by
  /// the system's file transmission where the handler allows it (SendFileToTarget), unless a
  /// write buffer without threshold is open (its bytes must wait for WriteBufferClose).
  void Write(TStream& stream, std::int64_t size = 0, bool writeByteCount = false);
  void Write(std::int16_t value, bool convert = true);
  void Write(std::uint16_t value, bool convert = true);
  void Write(std::int32_t value, bool convert = true);
  void Write(std::uint32_t value, bool convert = true);
  void Write(std::int64_t value, bool convert = true);
  void Write(std::uint64_t value, bool convert = true);
  /// The text and CR LF (one write). A handler changes it by overriding WriteLnImpl.
  void WriteLn(std::string_view text = {}, IPxTextEncoding encoding = nullptr) {
    WriteLnImpl(text, std::move(encoding));
  }
  /// The line with a leading "." doubled, through WriteLn. A CR, LF or CR LF inside the text
  /// ends a line there; each line it holds is written and stuffed so.
  void WriteLnRFC(std::string_view text = {}, IPxTextEncoding encoding = nullptr);
  /// Each line dot-stuffed through WriteLn, then the "." line when writeTerminator is set.
  void WriteRFCStrings(const TStrings& lines, bool writeTerminator = true,
                       IPxTextEncoding encoding = nullptr);
  /// Sends a file's bytes; returns the count. With enableTransferFile they may go by the system's
  /// file transmission (as Write of a stream does), else through the handler's write path.
  std::int64_t WriteFile(const std::string& fileName, bool enableTransferFile = false);

  /// Write buffering: while open, writes collect and go out at WriteBufferClose (or whenever the
  /// buffer reaches threshold bytes, when threshold > 0).
  void WriteBufferOpen(int threshold = -1);
  void WriteBufferClose();
  void WriteBufferCancel();
  void WriteBufferFlush();
  bool WriteBufferingActive() const;

  // ---- the raw source and target
  /// Reads up to buffer.size() bytes into buffer (the end of the input buffer itself, or a
  /// scratch block); returns the count, 0 when the peer closed, or on failure the negated error
  /// number (for CheckForError).
  virtual long ReadDataFromSource(std::span<std::uint8_t> buffer) = 0;
  /// ReadDataFromSource waiting at most ms (0: not at all) for data: -EAGAIN when none came in
  /// that time (or the wait was cut short: the caller looks at the time left and the source).
  /// By default a readiness check (Readable) and then the read.
  virtual long ReadDataFromSourceWithin(std::span<std::uint8_t> buffer, int ms);
  /// Writes up to length bytes of buffer from offset; returns the count or the negated error.
  virtual long WriteDataToTarget(const TPxBytes& buffer, std::size_t offset,
                                 std::size_t length) = 0;
  /// Raises for a negative result (RaiseError with the error number); returns it otherwise.
  virtual long CheckForError(long result);
  [[noreturn]] virtual void RaiseError(int errorCode);

  /// Work reporting and status (public so that helpers can report for the handler).
  using TPxComponent::DoStatus;

 protected:
  /// ReadLn, WriteLn and Readable as handlers override them.
  virtual std::string ReadLnImpl(std::string_view terminator, int timeout, int maxLineLength,
                                 IPxTextEncoding encoding);
  virtual void WriteLnImpl(std::string_view text, IPxTextEncoding encoding);
  virtual bool ReadableImpl(int ms) = 0;
  /// Waits up to timeout ms (negative: no limit) for data and appends what comes (after the
  /// intercept) to the input buffer. Without a limit the source is read at once (its read waits)
  /// instead of being asked whether it is readable first. Returns the count appended, 0 on time-out
  /// (raising EPxReadTimeout with raiseOnTimeout), and -1 when the peer closed (raising
  /// EPxConnClosedGracefully with raiseIfDisconnected).
  long ReadFromSource(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout);
  // ReadFromSource with the bytes going into the stream (at most left, which is lowered by
  // what went there; any more stay in the input buffer).
  long ReadFromSourceInto(TStream& stream, std::int64_t& left, bool raiseIfDisconnected,
                          int timeout = PxTimeoutDefault, bool raiseOnTimeout = true);
  /// The time-out argument in milliseconds (-1 for no limit).
  int ResolveTimeout(int timeout) const;
  /// Ensures count bytes are buffered (raising EPxReadTimeout or EPxConnClosedGracefully).
  void EnsureBuffered(std::size_t count);
  /// Sends bytes through the intercept to the target (the write lock held by the caller).
  void WriteDirect(TPxBytes& bytes);
  /// Sends count bytes of bytes from offset to the target as they stand, reporting the work
  /// (the write lock is held by the caller).
  void SendToTarget(const TPxBytes& bytes, std::size_t offset, std::size_t count);
  /// A target's write that gave -EAGAIN: nothing left within SendTimeout.
  [[noreturn]] static void RaiseWriteTimeout();
  /// Sends head, then the next count bytes of the open file (from its offset, which advances),
  /// by the system's file transmission: the kernel moves the file's bytes to the socket without a
  /// copy through the process, and head waits to share segments with them. Only a handler whose
  /// target is the socket itself, with nothing (intercept, TLS) to see or change the bytes on
  /// the way, does so; the others return -1 having sent nothing. Otherwise returns the file
  /// bytes sent, fewer than count when the file ends early or cannot be sent this way (then the
  /// caller sends the rest through WriteDirect). The write lock is held by the caller.
  virtual std::int64_t SendFileToTarget(TPxBytes& head, int fileHandle, std::int64_t count);
  /// Called when the peer closed (ReadDataFromSource gave 0).
  virtual void SetClosedGracefully() { FClosedGracefully = true; }
  /// Whether the source was closed on this side (so a wait ended without data is a close).
  virtual bool SourceIsClosed() { return !FOpened; }
  /// Hook for CheckForDisconnect: the handler can tell a peer close without blocking, reading at
  /// most up to PxMaxReadAhead buffered bytes; unless untilDrained, it may stop once bytes are
  /// buffered (they keep the connection up whatever follows them).
  virtual void CheckForPeerClose(bool untilDrained);

  TPxBuffer FInputBuffer;
  std::atomic<bool> FOpened{false};
  std::atomic<bool> FClosedGracefully{false};
  bool FReadLnTimedOut = false;
  bool FSourceDrained = false;
  int FReadTimeout = 0;
  int FSendTimeout = 0;
  int FConnectTimeout = 0;
  int FMaxLineLength = PxDefaultMaxLineLength;
  int FMaxCapturedLines = 0;
  IPxTextEncoding FDefStringEncoding;
  std::size_t FRecvBufferSize = PxDefaultRecvBufferSize;
  std::size_t FSendBufferSize = PxDefaultSendBufferSize;
  bool FLargeStream = false;
  TPxConnectionIntercept* FIntercept = nullptr;

  void Notification(TPxBaseComponent* component, TOperation operation) override;

 private:
  const IPxTextEncoding& Encoding(const IPxTextEncoding& encoding) const;
  void WriteBytesOut(TPxBytes bytes);
  /// Write of a stream's bytes; allowDirect lets a handle stream go through SendFileToTarget.
  void WriteStream(TStream& stream, std::int64_t size, bool writeByteCount, bool allowDirect);
  template <class T>
  T ReadNumber(bool convert);
  template <class T>
  void WriteNumber(T value, bool convert);
  /// The line loop of both Capture forms: hands each captured line to add.
  int CaptureLines(std::string_view delimiter, bool usesDotTransparency,
                   const IPxTextEncoding& encoding, const std::function<void(std::string&)>& add);

  /// A line's text: the first length bytes of the input buffer through the encoding given (or
  /// the handler's).
  std::string LineText(const IPxTextEncoding& encoding, std::size_t length);

  // Read side state.
  enum class TPlainKind { pkNone, pkAscii, pkUTF8 };
  IPxTextEncoding FPlainEncoding;  ///< the encoding FPlainKind was found for
  bool FPlainByDefault = false;    ///< ... as the library default of type FPlainDefaultType
  TPxTextEncodingType FPlainDefaultType = TPxTextEncodingType::encPxDefault;
  TPlainKind FPlainKind = TPlainKind::pkNone;  ///< the bytes that encoding takes as they are
  std::uint64_t FPlainEnd = 0;     ///< stream position up to which the buffer holds only those
  std::uint64_t FLineScanEnd = 0;  ///< stream position up to which FLineTerm was searched for
  std::string FLineTerm;           ///< terminator of that search
  std::string FSkipTerminator;     ///< discarding the rest of an overlong line up to this
  TPxBytes FReadScratch;  ///< the reads of RecvBufferSize and more; let go while the peer keeps up
  TPxBytes FIdleScratch;  ///< the reads of PxIdleRecvBufferSize
  /// The next read asks for RecvBufferSize times this; 0: for PxIdleRecvBufferSize.
  std::size_t FRecvGrowth = 0;
  // While ReadStream waits for bytes it has no buffered data for, a read goes straight into its
  // stream (up to the count still wanted) instead of through the input buffer.
  TStream* FDirectTarget = nullptr;
  std::int64_t FDirectLeft = 0;

  /// Write side state.
  mutable std::recursive_mutex FWriteLock;
  std::unique_ptr<TPxBytes> FWriteBuffer;
  int FWriteBufferThreshold = -1;
};

}  // namespace Praxo
