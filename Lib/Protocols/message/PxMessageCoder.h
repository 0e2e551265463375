// The message coder framework: decoders that read one piece of a message (its headers, then its
// body into a stream) and encoders that write the encoded form of a body or attachment, with
// their name registries, and the file-name sanitiser every decoder applies to names from a peer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/PxExceptionCore.h"
#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

class TPxMessage;
class TPxTCPStream;

/// What a decoder's ReadHeader found.
enum class TPxMessageCoderPartType { mcptText, mcptAttachment, mcptIgnore, mcptEOF };

/// What the decoders do with path delimiters in attachment file names from a peer.
enum class TPxMIMEFilenamePathDelimiterAction { actTruncatePath, actReplaceWithUnderscore };
/// actReplaceWithUnderscore at start.
extern std::atomic<TPxMIMEFilenamePathDelimiterAction> DecodeFilenamePathDelimiterAction;

/// Reads one piece of a message from SourceStream.
class TPxMessageDecoder : public TPxComponent {
 public:
  /// The message being read (may be nullptr).
  explicit TPxMessageDecoder(TPxMessage* owner = nullptr);
  /// Frees SourceStream when FreeSourceStream is set.
  ~TPxMessageDecoder() override;

  TPxMessage* Owner() const noexcept { return FOwner; }
  const std::string& Filename() const noexcept { return FFilename; }
  bool FreeSourceStream() const noexcept { return FFreeSourceStream; }
  void SetFreeSourceStream(bool value) noexcept { FFreeSourceStream = value; }
  /// The piece's headers, one "name=value" line each.
  TStrings& Headers() noexcept { return FHeaders; }
  TPxMessageCoderPartType PartType() const noexcept { return FPartType; }
  TStream* SourceStream() const noexcept { return FSourceStream; }
  /// The stream to read lines from; owned by the decoder while FreeSourceStream is set.
  void SetSourceStream(TStream* value);

  /// Reads the body and writes the decoded bytes into destStream (nullptr: the data is only
  /// skipped); sets vMsgEnd when the message's terminating line was read. Returns the decoder
  /// for what follows (the caller owns it), or nullptr.
  virtual std::unique_ptr<TPxMessageDecoder> ReadBody(TStream* destStream, bool& vMsgEnd) = 0;
  /// Reads the piece's header lines into Headers and sets PartType and Filename (nothing here).
  virtual void ReadHeader() {}

  /// One line ending in the terminator (empty: LF, where a CR before it is dropped too), in the
  /// encoding (nullptr: the library's default): through the connection of a connection stream,
  /// read ahead in blocks from any other stream, which is left just after the line.
  std::string ReadLn(std::string_view terminator = "\n", IPxTextEncoding encoding = nullptr);
  /// One line ending in LF; the line "." sets vMsgEnd and comes back as it is, a leading ".."
  /// loses one ".". The end of a plain stream sets vMsgEnd too (and gives an empty line).
  std::string ReadLnRFC(bool& vMsgEnd, IPxTextEncoding encoding = nullptr);
  std::string ReadLnRFC(bool& vMsgEnd, std::string_view lineTerminator,
                        std::string_view delimiter, IPxTextEncoding encoding = nullptr);

 protected:
  /// The next line as its bytes stand, read as ReadLnRFC reads it with the 8-bit encoding (the
  /// "." line sets vMsgEnd, a leading ".." loses one "."), without converting it to text: for
  /// decoders whose data are bytes. The line ends at the terminator's bytes (LF: a CR before it
  /// is dropped too; CR LF: bare CR and LF bytes stay inside the line).
  std::string ReadRawLnRFC(bool& vMsgEnd, std::string_view terminator = "\n") {
    return std::string(ReadRawLnRFCView(vMsgEnd, terminator));
  }
  /// The same as a view that stays valid until the next line is read.
  std::string_view ReadRawLnRFCView(bool& vMsgEnd, std::string_view terminator = "\n");

  /// Within an open batch over a plain stream: the complete lines (each ended by LF) that follow
  /// the last line read, as one run of bytes with their line ends, up to the first line that
  /// starts with one of the stop bytes; reads one block ahead when no whole line is held. The
  /// run counts as read and stays valid until the next read. Empty when the next line starts
  /// with a stop byte, when it is not complete within the next block, and outside a batch: the
  /// caller then reads the next line with ReadRawLnRFCView. For bodies whose lines need no look
  /// of their own unless they start with a stop byte (such as "-" and ".").
  std::string_view ReadRawLinesRun(std::string_view stops);

  /// Lends a plain source stream to the decoder for many lines: while the batch is open, lines
  /// come from the read-ahead buffer without asking the stream after each line where it stands;
  /// when it closes (also by an exception) the stream is left just after the last line read.
  /// Nothing else may move the stream meanwhile.
  class TLineBatch {
   public:
    explicit TLineBatch(TPxMessageDecoder& decoder);
    ~TLineBatch();
    TLineBatch(const TLineBatch&) = delete;
    TLineBatch& operator=(const TLineBatch&) = delete;

   private:
    TPxMessageDecoder& FDecoder;
  };

  TPxMessage* FOwner;
  std::string FFilename;
  TPxMessageCoderPartType FPartType = TPxMessageCoderPartType::mcptText;
  TStringList FHeaders;

 private:
  /// The bytes of the next line of a plain stream, without the terminator (valid until the next
  /// read).
  std::string_view ReadRawLnFromPlainStream(std::string_view terminatorBytes);
  bool PlainSourceAtEnd();
  /// Empties the read-ahead buffer, which starts again at the stream position.
  void ResetAhead(std::int64_t position);
  /// Reads the next block of the source stream (which stands at FAheadEnd) after the bytes held,
  /// dropping first those already taken; false at the end of the stream. Blocks start small
  /// (a part may be a few lines) and double while they come back full.
  bool ReadAheadBlock();

  TStream* FSourceStream = nullptr;
  TPxTCPStream* FSourceConnection = nullptr;  // SourceStream when it is a connection stream
  bool FFreeSourceStream = true;
  /// Bytes read ahead of the line just returned, valid while the stream stays where the last
  /// line left it.
  std::unique_ptr<char[]> FAhead;  // the buffer; its first FAheadUsed bytes are held
  std::size_t FAheadCapacity = 0;
  std::size_t FAheadUsed = 0;
  std::size_t FReadSize = 0;     // the bytes the next read asks for
  std::size_t FAheadPos = 0;     // where the next line starts in FAhead
  TStream* FAheadStream = nullptr;
  std::int64_t FAheadEnd = -1;   // the stream position just after the bytes in FAhead
  std::int64_t FLineEnd = -1;    // the stream position the last line left
  bool FInBatch = false;         // a TLineBatch is open: the stream stands at FAheadEnd
  std::string FLine;             // the last line read through a connection
};

/// One decoder kind: asked whether a message line starts data of its kind.
class TPxMessageDecoderInfo {
 public:
  virtual ~TPxMessageDecoderInfo() = default;
  /// A new decoder when the line starts data of this kind, else nullptr.
  virtual std::unique_ptr<TPxMessageDecoder> CheckForStart(TPxMessage* sender,
                                                           std::string_view line) = 0;
};

/// Writes the encoded form of one body or attachment.
class TPxMessageEncoder : public TPxComponent {
 public:
  TPxMessageEncoder() = default;

  /// The name an encoder writes into its data where the format carries one.
  const std::string& Filename() const noexcept { return FFilename; }
  void SetFilename(std::string_view value) { FFilename = value; }
  /// Written into UUE and XXE "begin" lines; 660 at start.
  int PermissionCode() const noexcept { return FPermissionCode; }
  void SetPermissionCode(int value) noexcept { FPermissionCode = value; }

  virtual void Encode(TStream* src, TStream* dest) = 0;
  /// Encodes the file (opened for exclusive reading) into the destination.
  void Encode(std::string_view fileName, TStream* dest);
  /// Encodes into the list, whose text is replaced.
  void Encode(TStream* src, TStrings& dest);

 private:
  std::string FFilename;
  int FPermissionCode = 660;
};

/// One encoder kind: creates its encoder, and may add headers to a message being generated.
class TPxMessageEncoderInfo {
 public:
  using TPxMessageEncoderClass = std::function<std::unique_ptr<TPxMessageEncoder>()>;
  virtual ~TPxMessageEncoderInfo() = default;
  const TPxMessageEncoderClass& MessageEncoderClass() const noexcept { return FMessageEncoderClass; }
  virtual void InitializeHeaders(TPxMessage& message) { (void)message; }

 protected:
  TPxMessageEncoderClass FMessageEncoderClass;
};

/// The decoder kinds by name, asked in registration order.
class TPxMessageDecoderList {
 public:
  /// Appends the name with the info, which the registry owns from then on (a name registered
  /// twice is stored twice).
  static void RegisterDecoder(std::string_view name, std::unique_ptr<TPxMessageDecoderInfo> info);
  /// The first info registered under the name (ignoring case); raises EPxException
  /// "Message decoder not found: <name>" when there is none.
  static TPxMessageDecoderInfo* ByName(std::string_view name);
  /// The decoder of the first kind that claims the line as its start, or nullptr.
  static std::unique_ptr<TPxMessageDecoder> CheckForStart(TPxMessage* message,
                                                          std::string_view line);
};

/// The encoder kinds by name.
class TPxMessageEncoderList {
 public:
  static void RegisterEncoder(std::string_view name, std::unique_ptr<TPxMessageEncoderInfo> info);
  /// Raises EPxException "Message encoder not found: <name>" when there is none.
  static TPxMessageEncoderInfo* ByName(std::string_view name);
  /// The same without raising: nullptr when there is none.
  static TPxMessageEncoderInfo* Find(std::string_view name);
};

namespace PxMessageCoder {

/// The file name a peer offered, made safe to use as a file name: with actTruncatePath only the
/// text after the last "/" or "\" remains; "\ / : * ? " < > |", the control characters
/// (0x00-0x1F) and DEL become "_"; a name that is "." or ".." becomes "_". Empty stays empty.
std::string SanitizeFilename(std::string_view name);

/// The file name written on a coder's start line ("begin" of UUE and XXE, "name=" of yEnc) as the
/// text the name is. Body lines reach the decoders in their 8-bit reading (each byte one
/// character), and encoders write a name's UTF-8 bytes: a name whose bytes are valid UTF-8 is
/// read as UTF-8; any other keeps its 8-bit reading, and so does a text holding characters beyond
/// the 8-bit range (it is no 8-bit reading).
std::string FileNameFromLine(std::string_view text);

}  // namespace PxMessageCoder

}  // namespace Praxo
