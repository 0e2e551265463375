/*
 * Builds a multipart/form-data body as a read-only stream that is produced piece by piece while it
 * is read. Fields hold either a text value or a stream, and their setters check what will go into
 * the part headers. PxRead walks the fields in order: StartField queues a part's delimiter and
 * header, then the data comes from the field's own stream or from an encoded copy in memory, and a
 * closing delimiter follows the last part. CalculateSize adds up the same pieces without
 * delivering them, so a change to the layout of a part must be made on both paths. Seeking to the
 * beginning starts the walk again with the same boundary.
 */
#include "Protocols/http/PxMultipartFormData.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/coders/PxCoderQuotedPrintable.h"
#include "Protocols/message/PxCoderHeader.h"
#include "Protocols/support/PxCharsets.h"
#include "Protocols/support/PxGlobalProtocolsCharsets.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "Protocols/support/PxGlobalProtocolsMimeTable.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxFormat.h"
#include "rtl/PxRandom.h"
#include "rtl/PxResString.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

namespace {

inline constexpr TPxResourceString RSMFDInvalidObjectType{
    "RSMFDInvalidObjectType",
    "Unsupported object type. You can assign only one of the following types or their "
    "descendants: TStrings, TStream."};
inline constexpr TPxResourceString RSMFDInvalidTransfer{
    "RSMFDInvalidTransfer",
    "Unsupported transfer type. You can assign only an empty string or one of the following "
    "values: 7bit, 8bit, binary, quoted-printable, base64."};
inline constexpr TPxResourceString RSMFDInvalidEncoding{
    "RSMFDInvalidEncoding",
    "Unsupported encoding. You can assign only one of the following values: Q, B, 8."};
inline constexpr TPxResourceString RSUnsupportedOperation{"RSUnsupportedOperation",
                                                          "Unsupported operation."};
inline constexpr TPxResourceString RSMFDHeaderValue{
    "RSMFDHeaderValue", "Form-data header values cannot hold CR, LF or NUL."};
inline constexpr TPxResourceString RSMFDCharsetCannotHold{
    "RSMFDCharsetCannotHold",
    "The value of form field \"%s\" holds characters that charset \"%s\" cannot hold."};
inline constexpr TPxResourceString RSMFDNot7Bit{
    "RSMFDNot7Bit",
    "The value of form field \"%s\" is not 7-bit text; send it as 8bit, binary, "
    "quoted-printable or base64."};

constexpr std::string_view CRLF = "\r\n";

[[noreturn]] void RaiseInvalidObject() {
  throw EPxInvalidObjectType(LoadResString(RSMFDInvalidObjectType));
}

/// A value that goes into a part's header must stay on its line.
void CheckHeaderValue(std::string_view value) {
  // A CR or LF inside a value would end its header line early and turn the rest into further
  // header lines or data. The setters call this before they assign a member, so a refused value
  // leaves the field as it was.
  if (PxGlobalProtocols::HasLineBreakOrNul(value))
    throw EPxFormDataHeaderValueError(LoadResString(RSMFDHeaderValue));
}

/// The name part of a path.
std::string_view NamePart(std::string_view path) {
  // A slash is the one separator looked for: "/tmp/a.txt" gives "a.txt", a path without a slash is
  // kept whole, and one that ends in a slash gives an empty name.
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void AppendASCII(TPxBytes& bytes, std::string_view text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
}

void WriteText(TStream& dest, std::string_view text) {
  dest.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

// The order is tied to the names array in TransferOf, which casts an index to this type; None
// stays 0 because it has no name there.
enum class TTransfer { None, SevenBit, EightBit, Binary, QuotedPrintable, Base64 };

TTransfer TransferOf(std::string_view value) {
  static constexpr std::array<std::string_view, 5> names{"7bit", "8bit", "binary",
                                                         "quoted-printable", "base64"};
  if (value.empty()) return TTransfer::None;
  // The index plus one is the enumerator, as None takes 0: "binary" is found at index 2 and
  // becomes 3, which is Binary. A value that matches no name falls through to the exception.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (TextIsSame(value, names[i])) return static_cast<TTransfer>(i + 1);
  throw EPxUnsupportedTransfer(LoadResString(RSMFDInvalidTransfer));
}

/// Passes what is written on to a destination but holds the last two bytes back, so that the
/// line break the quoted-printable encoder ends its last line with can be dropped.
class TTailHoldingStream : public TStream {
 public:
  // Holds a reference, so the destination must outlive this object. Finish has to be called after
  // the last write, as up to two bytes are still held here until then.
  explicit TTailHoldingStream(TStream& dest) : FDest(dest) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::size_t n = static_cast<std::size_t>(count);
    // Of the held bytes and the new ones, all but the last two go on.
    const std::size_t total = FHeld + n;
    if (total > 2) {
      // Held bytes are older than the new ones, so they leave first. With 2 held and 1 new, total
      // is 3: one held byte goes out, the other moves to the front, and no new byte is passed on.
      // With 2 held and 5 new, both held bytes and the first 3 new ones go out.
      const std::size_t fromHeld = std::min(FHeld, total - 2);
      FDest.WriteBuffer(FTail.data(), static_cast<std::int64_t>(fromHeld));
      std::memmove(FTail.data(), FTail.data() + fromHeld, FHeld - fromHeld);
      FHeld -= fromHeld;
      const std::size_t fromNew = total - 2 - fromHeld;
      FDest.WriteBuffer(in, static_cast<std::int64_t>(fromNew));
      in += fromNew;
      n -= fromNew;
    }
    // At this point FHeld + n is at most 2, so the copy fits the tail. When total was 2 or less,
    // nothing has gone on and the new bytes simply join the held ones.
    std::memcpy(FTail.data() + FHeld, in, n);
    FHeld += n;
    FWritten += count;
    return count;
  }
  // Whatever is asked for, the answer is the number of bytes accepted so far, the held ones
  // included; no movement takes place.
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return FWritten; }
  /// Writes the held bytes, leaving out a final CR LF when asked to.
  void Finish(bool dropFinalBreak) {
    // The break is dropped when the two held bytes are exactly CR LF; any other ending, or fewer
    // than two bytes, is written as it is.
    if (dropFinalBreak && FHeld == 2 && FTail[0] == '\r' && FTail[1] == '\n') FHeld = 0;
    FDest.WriteBuffer(FTail.data(), static_cast<std::int64_t>(FHeld));
    FHeld = 0;
  }

 private:
  TStream& FDest;
  std::array<std::uint8_t, 2> FTail{};
  std::size_t FHeld = 0;
  std::int64_t FWritten = 0;
};

/// Encodes the source (from its position to its end) into the destination, followed by the
/// CR LF that ends the part's data: RFC 2046 5.1.1 gives the line break before a delimiter to
/// the delimiter, so the data's own last line break must come before it.
void EncodeInto(TTransfer transfer, TStream& source, TStream& dest, bool endsInLineBreak) {
  // Everything but Base64 takes the quoted-printable branch, so callers may bring just these two
  // transfers here. WriteData tests the transfer for text values, while FieldSize and StartField
  // turn pass-through streams aside before they call WriteData.
  if (transfer == TTransfer::Base64) {
    TPxEncoderMIME encoder;
    encoder.Encode(&source, &dest, -1);
  } else {
    // The encoder ends every line with CR LF, the last one too: that break stands for a line
    // break of the data only when the data ends in one.
    TPxEncoderQuotedPrintable encoder;
    // For the data "ab" the encoder writes "ab" CR LF, the break is dropped, and the CR LF below
    // ends the part. For "ab" LF the encoder's break is kept, so the reader finds "ab" CR LF CR
    // LF: one break of data and one that belongs to the delimiter.
    TTailHoldingStream held(dest);
    encoder.Encode(&source, &held, -1);
    held.Finish(!endsInLineBreak);
  }
  WriteText(dest, CRLF);
}

/// Whether the stream's last byte is a line feed (the stream is left at its start).
bool StreamEndsInLineFeed(TStream& stream) {
  const std::int64_t size = stream.Size();
  // Starts at 0 so that an empty stream, from which nothing is read, counts as not ending in a
  // line feed.
  std::uint8_t last = 0;
  if (size > 0) {
    stream.SetPosition(size - 1);
    stream.ReadBuffer(&last, 1);
  }
  stream.SetPosition(0);
  return last == '\n';
}

// The leading ASCII run must cover the whole text; an empty text therefore counts as plain.
bool IsPlainAscii(std::string_view text) {
  return AsciiPrefixLength(text.data(), text.size()) == text.size();
}

/// A new field of the form, filled by the call; removed again when the call raises.
template <class Fill>
TPxFormDataField* AddFilled(TPxFormDataFields& fields, Fill&& fill) {
  // The field has to be in the collection before it can be filled, so a setter that raises would
  // otherwise leave a half-filled part in the form. The index is asked for at the time of removal.
  TPxFormDataField* field = fields.Add();
  try {
    fill(*field);
  } catch (...) {
    fields.Delete(field->Index());
    throw;
  }
  return field;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPxFormDataField

TPxFormDataField::TPxFormDataField(TCollection* collection) : TCollectionItem(collection) {
  // The defaults for encoding non-ASCII names in the part header follow the library's default
  // charset. Q keeps mostly Latin text readable, while B suits the rest. The Unicode case is
  // announced as UTF-8 instead of by its entry in the name table.
  const TPxCharSet charset = PxGlobalProtocols::PxGetDefaultCharSet();
  if (charset == TPxCharSet::pxcs_ISO_8859_1) {
    FHeaderEncoding = 'Q';
    FHeaderCharSet = "ISO-8859-1";
  } else if (charset == TPxCharSet::pxcs_UNICODE_1_1) {
    FHeaderEncoding = 'B';
    FHeaderCharSet = "UTF-8";
  } else {
    FHeaderEncoding = 'B';
    FHeaderCharSet = PxCharsets::PxCharsetNames[static_cast<std::size_t>(charset)];
  }
}

TPxFormDataField::~TPxFormDataField() = default;

void TPxFormDataField::SetFileName(std::string_view value) {
  // The directory part is cut off before the check, so a line break in it does no harm: it does
  // not reach the header.
  const std::string_view name = NamePart(value);
  CheckHeaderValue(name);
  FFileName = name;
}

void TPxFormDataField::SetCharset(std::string_view value) {
  CheckHeaderValue(value);
  FCharset = value;
  // An empty value takes the caller's choice back, after which DefaultCharset may pick UTF-8 for a
  // value that is not plain ASCII.
  FCharsetNamed = !FCharset.empty();
  DefaultCharset();
}

void TPxFormDataField::DefaultCharset() {
  // A value that is not plain ASCII is sent as UTF-8 (RFC 7578 4.5) unless the caller names
  // another charset; the "us-ascii" a text type gets by default cannot hold it.
  if (!FCharsetNamed && !FFieldStream && !IsPlainAscii(FFieldValue)) FCharset = "utf-8";
}

void TPxFormDataField::SetFieldName(std::string_view value) {
  CheckHeaderValue(value);
  FFieldName = value;
}

void TPxFormDataField::SetContentType(std::string_view value) {
  CheckHeaderValue(value);
  std::string type(value);
  // The guess from the file name works only when SetFileName has been called before this.
  if (type.empty())
    type = FFileName.empty() ? "application/octet-stream"
                             : PxGlobalProtocols::GetMIMETypeFromFile(FFileName);
  std::string charset;
  // The charset parameter is taken out of the type and kept in FCharset, because FormatHeader
  // appends it again from there; left in, it would appear twice. "text/html; charset=utf-8" is
  // stored as "text/html" and "utf-8".
  FContentType = PxGlobalProtocols::RemoveHeaderEntry(type, "charset", charset,
                                                      TPxHeaderQuotingType::QuoteMIME);
  if (!charset.empty()) {
    FCharset = charset;
    // A charset given inside the type counts as named by the caller, so a later SetFieldValue does
    // not replace it with UTF-8. The "us-ascii" default below is not marked this way and gives way
    // as soon as the value needs more.
    FCharsetNamed = true;
  } else if (FCharset.empty() && PxGlobalProtocols::IsHeaderMediaType(FContentType, "text")) {
    FCharset = "us-ascii";
    DefaultCharset();
  }
}

void TPxFormDataField::SetContentTransfer(std::string_view value) {
  // Called for its exception alone; the caller's spelling is what gets stored and sent.
  TransferOf(value);
  FContentTransfer = value;
}

TStream* TPxFormDataField::FieldStream() const {
  if (!FFieldStream) RaiseInvalidObject();
  return FFieldStream;
}

void TPxFormDataField::SetFieldStream(TStream* value) {
  if (!value) RaiseInvalidObject();
  // Frees a stream owned so far, unless it is the very one being set again, which would leave
  // FFieldStream dangling. A stream passed in here stays the caller's and must live as long as the
  // field uses it.
  if (FOwnedStream.get() != value) FOwnedStream.reset();
  FFieldStream = value;
  // A field holds a stream or a value, not both; each setter clears the other kind, and the
  // getters raise when asked for the kind that is not set.
  FFieldValue.clear();
}

void TPxFormDataField::SetOwnedFieldStream(std::unique_ptr<TStream> stream) {
  if (!stream) RaiseInvalidObject();
  // Must come before the move: it releases the previously owned stream and would otherwise find
  // the new one already in its place.
  SetFieldStream(stream.get());
  FOwnedStream = std::move(stream);
}

const std::string& TPxFormDataField::FieldValue() const {
  if (FFieldStream) RaiseInvalidObject();
  return FFieldValue;
}

void TPxFormDataField::SetFieldValue(std::string_view value) {
  FOwnedStream.reset();
  FFieldStream = nullptr;
  FFieldValue = value;
  DefaultCharset();
}

void TPxFormDataField::SetHeaderEncoding(char value) {
  // Setting the present value again is no change. Lower case is accepted and stored in upper case:
  // 'q' is 113, less 32 is 81, 'Q'.
  if (value == FHeaderEncoding) return;
  const char upper = static_cast<char>(value >= 'a' && value <= 'z' ? value - 32 : value);
  if (upper != 'Q' && upper != 'B' && upper != '8')
    throw EPxUnsupportedEncoding(LoadResString(RSMFDInvalidEncoding));
  FHeaderEncoding = upper;
}

const std::string& TPxFormDataField::Boundary() const {
  // The cast is unchecked and the owner is used without a test, so a field can be asked for its
  // boundary, and thus its header, only while it belongs to a form's collection.
  return static_cast<TPxFormDataFields*>(Collection())->MultipartFormDataStream()->Boundary();
}

TPxBytes TPxFormDataField::FormatHeader() const {
  // A quoted-string's content: '"' and '\' escaped (RFC 7578 section 4.2 asks senders to keep
  // the value parseable; the other control characters are refused when the field is set).
  auto encoded = [this](const std::string& text) {
    return PxGlobalProtocols::EscapeQuotedString(
        PxCoderHeader::EncodeHeader(text, {}, FHeaderEncoding, FHeaderCharSet));
  };
  // A field "a" with file name "b.txt" gives: form-data; name="a"; filename="b.txt". The file name
  // parameter is left out when empty. A charset is sent only along with a content type, since it
  // is a parameter of that line.
  std::string header = "Content-Disposition: form-data; name=\"" + encoded(FFieldName) + "\"";
  if (!FFileName.empty()) header += "; filename=\"" + encoded(FFileName) + "\"";
  header += CRLF;
  if (!FContentType.empty()) {
    header += "Content-Type: " + FContentType;
    if (!FCharset.empty()) header += "; charset=\"" + FCharset + "\"";
    header += CRLF;
  }
  if (!FContentTransfer.empty()) {
    header += "Content-Transfer-Encoding: ";
    header += FContentTransfer;
    header += CRLF;
  }
  // The empty line that separates the part's header from its data.
  header += CRLF;

  TPxBytes bytes;
  // No line break is put before the delimiter: the previous part's data already ended with the CR
  // LF that belongs to it, and the first part needs none.
  AppendASCII(bytes, "--");
  AppendASCII(bytes, Boundary());
  AppendASCII(bytes, CRLF);
  const TPxBytes text = PraxoTextEncoding_8Bit()->GetBytes(header);
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

// True for a stream whose bytes go out unchanged, which lets PxRead take them straight from it
// instead of building a copy in memory. Text values are always written through WriteData.
bool TPxFormDataField::IsPassThrough() const {
  if (!FFieldStream) return false;
  const TTransfer transfer = TransferOf(FContentTransfer);
  return transfer != TTransfer::QuotedPrintable && transfer != TTransfer::Base64;
}

void TPxFormDataField::WriteData(TStream& dest) const {
  const TTransfer transfer = TransferOf(FContentTransfer);
  if (FFieldStream) {
    // Encoded from the start of the stream, as the reader produces it; the caller's position is
    // kept.
    const std::int64_t saved = FFieldStream->Position();
    try {
      const bool endsInLineBreak = StreamEndsInLineFeed(*FFieldStream);
      EncodeInto(transfer, *FFieldStream, dest, endsInLineBreak);
    } catch (...) {
      FFieldStream->SetPosition(saved);
      throw;
    }
    FFieldStream->SetPosition(saved);
    return;
  }
  // An empty value is just the closing break. Returning here also keeps bytes.back() below from
  // being called on an empty array.
  if (FFieldValue.empty()) {
    WriteText(dest, CRLF);
    return;
  }
  const TPxBytes bytes = ValueBytes();
  if (transfer == TTransfer::QuotedPrintable || transfer == TTransfer::Base64) {
    TMemoryStream source;
    source.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    source.SetPosition(0);
    EncodeInto(transfer, source, dest, bytes.back() == '\n');
  } else {
    dest.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    WriteText(dest, CRLF);
  }
}

TPxBytes TPxFormDataField::ValueBytes() const {
  // Nothing is replaced: text the charset cannot hold is refused, not sent as "?".
  const IPxTextEncoding encoding = PxGlobalProtocols::CharsetToEncoding(FCharset);
  TPxBytes bytes = encoding->GetBytes(FFieldValue);
  // Converting the bytes back must give the same text. "é" under "us-ascii" cannot survive the
  // round trip, so it raises and names the field and the charset.
  if (encoding->GetString(bytes) != FFieldValue)
    throw EPxFormDataValueError(
        PraxoFormat(LoadResString(RSMFDCharsetCannotHold), {FFieldName, FCharset}));
  // Under "7bit" the encoded bytes must all be ASCII: "é" in UTF-8 is two bytes with an ASCII
  // prefix of 0, so it is refused. Stream contents do not pass through this check.
  if (TransferOf(FContentTransfer) == TTransfer::SevenBit &&
      AsciiPrefixLength(bytes.data(), bytes.size()) != bytes.size())
    throw EPxFormDataValueError(PraxoFormat(LoadResString(RSMFDNot7Bit), {FFieldName}));
  return bytes;
}

std::int64_t TPxFormDataField::FieldSize() {
  std::int64_t size = static_cast<std::int64_t>(FormatHeader().size());
  // The 2 is the CR LF that PxRead adds after a pass-through stream: a 100-byte file counts as its
  // header plus 102. The whole stream is counted, as reading starts at its position 0.
  if (IsPassThrough()) return size + FFieldStream->Size() + 2;
  // The encoded length is not known beforehand, so the data is really encoded into a stream that
  // just counts. A value that cannot be encoded therefore raises already when the size is asked
  // for.
  TPxSizeCountingStream counter;
  WriteData(counter);
  return size + counter.Size();
}

// ---------------------------------------------------------------------------------------------
// TPxMultiPartFormDataStream

TPxMultiPartFormDataStream::TPxMultiPartFormDataStream()
    : FBoundary(GenerateUniqueBoundary()),
      FRequestContentType("multipart/form-data; boundary=" + FBoundary),
      FFields(this) {}

TPxMultiPartFormDataStream::~TPxMultiPartFormDataStream() = default;

void TPxMultiPartFormDataStream::RaiseInvalidObjectType() {
  RaiseInvalidObject();
}

std::string TPxMultiPartFormDataStream::GenerateUniqueBoundary() {
  // The time keeps boundaries apart in logs; the random tail keeps a peer from guessing one
  // and planting it in a field's data.
  static constexpr std::string_view alphabet =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Eight dashes, 15 digits of date and time down to the millisecond and 16 random characters make
  // 39 characters.
  std::string boundary = "--------" + FormatDateTime("mmddyyhhnnsszzz", Now());
  std::size_t added = 0;
  // Of 256 byte values 8 are rejected, about one in 32, so a single round of 32 bytes nearly
  // always yields the 16 characters; the loop draws again if it does not.
  while (added < 16) {
    std::array<std::uint8_t, 32> random{};
    PxCryptoRandomBytes(random.data(), random.size());
    for (std::uint8_t b : random) {
      // 248 = 4 * 62: bytes above it would favour the first letters.
      if (b >= 248 || added == 16) continue;
      boundary += alphabet[b % alphabet.size()];
      ++added;
    }
  }
  return boundary;
}

TPxFormDataField* TPxMultiPartFormDataStream::AddFormField(std::string_view fieldName,
                                                           std::string_view fieldValue,
                                                           std::string_view charset,
                                                           std::string_view contentType,
                                                           std::string_view fileName) {
  return AddFilled(FFields, [&](TPxFormDataField& field) {
    field.SetFieldName(fieldName);
    field.SetFileName(fileName);
    field.SetFieldValue(fieldValue);
    // The default type is assigned directly because SetContentType would add "us-ascii" to it. A
    // plain ASCII value thus goes out without a charset parameter, while another value already got
    // UTF-8 from SetFieldValue.
    if (!contentType.empty())
      field.SetContentType(contentType);
    else
      field.FContentType = "text/plain";
    // Set after the content type, so an explicit charset argument wins over one written inside
    // that type.
    if (!charset.empty()) field.SetCharset(charset);
    field.SetContentTransfer("quoted-printable");
    field.ValueBytes();  // a charset that cannot hold the value is refused here already
  });
}

TPxFormDataField* TPxMultiPartFormDataStream::AddFormField(std::string_view fieldName,
                                                           std::string_view contentType,
                                                           std::string_view charset,
                                                           TStream* fieldValue,
                                                           std::string_view fileName) {
  if (!fieldValue) RaiseInvalidObject();
  return AddFilled(FFields, [&](TPxFormDataField& field) {
    field.SetFieldName(fieldName);
    field.SetFileName(fileName);
    // The form only borrows this stream: it has to stay alive until the form has been read or
    // cleared.
    field.SetFieldStream(fieldValue);
    // The default type is looked up from the file name, which must have been set above. Assigning
    // it directly avoids declaring a stream of unknown content as "us-ascii".
    if (!contentType.empty())
      field.SetContentType(contentType);
    else
      field.FContentType = PxGlobalProtocols::GetMIMETypeFromFile(field.FileName());
    if (!charset.empty()) field.SetCharset(charset);
    // "binary" makes the field pass-through, so even a large stream is not copied into memory.
    field.SetContentTransfer("binary");
  });
}

TPxFormDataField* TPxMultiPartFormDataStream::AddFile(std::string_view fieldName,
                                                      std::string_view fileName,
                                                      std::string_view contentType) {
  // Ownership stays here until the field is complete. If AddFormField raises, it removes the field
  // and this pointer closes the file; after success the field takes over the same stream.
  auto stream = std::make_unique<TPxReadFileExclusiveStream>(fileName);
  TPxFormDataField* field = AddFormField(fieldName, contentType, {}, stream.get(), fileName);
  field->SetOwnedFieldStream(std::move(stream));
  return field;
}

void TPxMultiPartFormDataStream::CloseInputStream() {
  // Forgets the stream being read and frees it only if it is an encoded copy; a field's own stream
  // is left alone.
  FInputStream = nullptr;
  FFreeInputStream.reset();
}

void TPxMultiPartFormDataStream::Clear() {
  // Comes before the fields go, because FInputStream may point to a stream that a field owns. The
  // boundary stays the same, so the request content type remains valid.
  CloseInputStream();
  FFields.Clear();
  FCurrentItem = 0;
  FPosition = 0;
  FSize = 0;
  FInternalBuffer.clear();
  FBufferPos = 0;
  FInitialized = false;
}

void TPxMultiPartFormDataStream::CalculateSize() {
  FSize = 0;
  // A form without fields is empty altogether, without even a closing delimiter; PxRead delivers
  // nothing in that case as well.
  if (FFields.Count() == 0) return;
  for (int i = 0; i < FFields.Count(); ++i) FSize += FFields.Items(i)->FieldSize();
  // The closing delimiter: two dashes before the boundary, two after it and CR LF make 6, so 45
  // bytes for a boundary of 39.
  FSize += static_cast<std::int64_t>(FBoundary.size()) + 6;
}

// Queues the header of the current field and sets up its data. FCurrentItem must be a valid index,
// and the previous input stream must have been closed.
void TPxMultiPartFormDataStream::StartField() {
  TPxFormDataField& field = *FFields.Items(FCurrentItem);
  FInternalBuffer = field.FormatHeader();
  FBufferPos = 0;
  if (field.IsPassThrough()) {
    FInputStream = field.FFieldStream;
    // The body takes the whole stream, wherever the caller had left it.
    FInputStream->SetPosition(0);
  } else if (!field.FFieldStream && field.FFieldValue.empty()) {
    AppendASCII(FInternalBuffer, CRLF);
    // With no input stream there will be no end of data at which PxRead could move on, so the step
    // to the next field is taken here.
    ++FCurrentItem;
  } else {
    auto data = std::make_unique<TMemoryStream>();
    // The encoded data already includes its final CR LF, which is why PxRead adds none after an
    // owned stream.
    field.WriteData(*data);
    data->SetPosition(0);
    FInputStream = data.get();
    FFreeInputStream = std::move(data);
  }
}

std::int64_t TPxMultiPartFormDataStream::PxRead(TPxBytes& buffer, std::int64_t offset,
                                                std::int64_t count) {
  // The first read after creation, Clear or a seek to the beginning drops whatever an interrupted
  // walk has left behind.
  if (!FInitialized) {
    FInitialized = true;
    CloseInputStream();
    FCurrentItem = 0;
    FInternalBuffer.clear();
    FBufferPos = 0;
  }
  std::uint8_t* out = buffer.data() + offset;
  std::int64_t delivered = 0;
  const int fieldCount = FFields.Count();
  while (delivered < count) {
    bool buffered = FBufferPos < FInternalBuffer.size();
    if (!buffered && !FInputStream) {
      // FCurrentItem tells the stage: below the field count a part is next, at the count the
      // closing delimiter, above it the end. With one field it runs 0, 1, 2, and at 2 nothing more
      // is delivered.
      if (FCurrentItem > fieldCount || fieldCount == 0) break;
      if (FCurrentItem == fieldCount) {
        FInternalBuffer.clear();
        FBufferPos = 0;
        AppendASCII(FInternalBuffer, "--");
        AppendASCII(FInternalBuffer, FBoundary);
        AppendASCII(FInternalBuffer, "--");
        AppendASCII(FInternalBuffer, CRLF);
        ++FCurrentItem;
      } else {
        StartField();
      }
      buffered = true;
    }
    if (buffered) {
      const std::size_t n = std::min<std::size_t>(FInternalBuffer.size() - FBufferPos,
                                                  static_cast<std::size_t>(count - delivered));
      std::memcpy(out + delivered, FInternalBuffer.data() + FBufferPos, n);
      FBufferPos += n;
      delivered += static_cast<std::int64_t>(n);
      // Bytes are left over only when the caller's count is used up; FBufferPos keeps the place
      // for the next call.
      if (FBufferPos < FInternalBuffer.size()) break;
      FInternalBuffer.clear();
      FBufferPos = 0;
    }
    if (delivered < count && FInputStream) {
      // A short read does not end the part; the loop goes on until the stream returns nothing or
      // the count is reached.
      const std::int64_t got = FInputStream->Read(out + delivered, count - delivered);
      if (got > 0) {
        delivered += got;
      } else {
        if (!FFreeInputStream) {
          // Only the field's own stream is rewound, ready for another pass, and needs its CR LF
          // here. The break waits in the buffer and goes out on the next turn, before the
          // following part is started.
          FInputStream->SetPosition(0);
          AppendASCII(FInternalBuffer, CRLF);
        }
        CloseInputStream();
        ++FCurrentItem;
      }
    }
  }
  FPosition += delivered;
  return delivered;
}

std::int64_t TPxMultiPartFormDataStream::PxWrite(const TPxBytes&, std::int64_t, std::int64_t) {
  throw EPxUnsupportedOperation(LoadResString(RSUnsupportedOperation));
}

void TPxMultiPartFormDataStream::PxSetSize(std::int64_t) {
  throw EPxUnsupportedOperation(LoadResString(RSUnsupportedOperation));
}

std::int64_t TPxMultiPartFormDataStream::PxSeek(std::int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      // Rewinding just clears the flag; the next PxRead resets the rest. Any other offset from the
      // beginning moves nothing and returns the present position.
      if (offset == 0) {
        FInitialized = false;
        FPosition = 0;
        return 0;
      }
      return FPosition;
    case TSeekOrigin::soEnd:
      // Answers how long the body is and leaves FPosition and the walk through the fields as they
      // are. The size is computed afresh each time, so it follows changes made to the fields.
      if (offset == 0) {
        CalculateSize();
        return FSize;
      }
      return FPosition;
    case TSeekOrigin::soCurrent:
      return FPosition;
  }
  return 0;
}

}  // namespace Praxo
