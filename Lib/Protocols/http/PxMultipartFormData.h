// A "multipart/form-data" request body (RFC 7578) built from form fields, each a text value or a
// stream (an opened file, for example). The stream is read-only and produces the body piece by
// piece while it is read: unencoded stream fields are copied straight from their stream, only
// encoded forms and values are built in memory, one part at a time. Its size is known in advance
// for the Content-Length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "rtl/PxCollections.h"
#include "rtl/PxStreams.h"
#include "system/PxException.h"
#include "system/PxStream.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxInvalidObjectType, EPxException);
PX_DECLARE_EXCEPTION(EPxUnsupportedOperation, EPxException);
PX_DECLARE_EXCEPTION(EPxUnsupportedTransfer, EPxException);
PX_DECLARE_EXCEPTION(EPxUnsupportedEncoding, EPxException);
/// A field name, file name, content type or charset holding CR, LF or NUL, which would end the
/// part's header line early.
PX_DECLARE_EXCEPTION(EPxFormDataHeaderValueError, EPxException);
/// A value field whose text the field's charset cannot hold, or whose bytes are not 7-bit under
/// the "7bit" transfer encoding.
PX_DECLARE_EXCEPTION(EPxFormDataValueError, EPxException);

class TPxMultiPartFormDataStream;
class TPxFormDataFields;

/// One form field: a text value or a stream, with the header values of its part.
class TPxFormDataField : public TCollectionItem {
 public:
  explicit TPxFormDataField(TCollection* collection);
  ~TPxFormDataField() override;

  const std::string& FileName() const noexcept { return FFileName; }
  /// Keeps only the name part of a path.
  void SetFileName(std::string_view value);
  /// The charset of the value and of the part's "Content-Type". Unless the caller names one, a
  /// value field whose text is not plain ASCII gets "utf-8".
  const std::string& Charset() const noexcept { return FCharset; }
  void SetCharset(std::string_view value);
  const std::string& ContentType() const noexcept { return FContentType; }
  /// An empty type becomes the type of FileName (application/octet-stream without one); a
  /// "charset" parameter moves to Charset; a text type without one gets "us-ascii" (or "utf-8"
  /// for a value that is not plain ASCII) when Charset is empty.
  void SetContentType(std::string_view value);
  const std::string& ContentTransfer() const noexcept { return FContentTransfer; }
  /// Empty, "7bit", "8bit", "binary", "quoted-printable" or "base64"; else EPxUnsupportedTransfer.
  void SetContentTransfer(std::string_view value);
  const std::string& FieldName() const noexcept { return FFieldName; }
  void SetFieldName(std::string_view value);
  /// The data of a stream field; EPxInvalidObjectType for a value field.
  TStream* FieldStream() const;
  /// Makes this a stream field (the stream is not owned); nullptr raises EPxInvalidObjectType.
  void SetFieldStream(TStream* value);
  /// The data of a value field; EPxInvalidObjectType for a stream field.
  const std::string& FieldValue() const;
  void SetFieldValue(std::string_view value);
  const std::string& HeaderCharSet() const noexcept { return FHeaderCharSet; }
  void SetHeaderCharSet(std::string_view value) { FHeaderCharSet = value; }
  char HeaderEncoding() const noexcept { return FHeaderEncoding; }
  /// 'Q', 'B' or '8' (either case); else EPxUnsupportedEncoding.
  void SetHeaderEncoding(char value);
  /// The bytes this part contributes to the body.
  std::int64_t FieldSize();

  /// Makes this a stream field that owns the stream.
  void SetOwnedFieldStream(std::unique_ptr<TStream> stream);
  bool IsStreamField() const noexcept { return FFieldStream != nullptr; }

 private:
  friend class TPxMultiPartFormDataStream;
  /// The part's header block (delimiter line to the empty line) in bytes.
  TPxBytes FormatHeader() const;
  /// Whether the data is copied from FieldStream unchanged (then followed by CR LF).
  bool IsPassThrough() const;
  /// Writes the encoded or value data with its ending (for every other kind of field).
  void WriteData(TStream& dest) const;
  /// The value in the bytes of Charset; EPxFormDataValueError when the charset cannot hold it
  /// or the transfer encoding cannot carry them.
  TPxBytes ValueBytes() const;
  /// Gives a value field that has no charset named by the caller the one its text needs.
  void DefaultCharset();
  const std::string& Boundary() const;

  std::string FFileName, FCharset, FContentType, FContentTransfer, FFieldName, FFieldValue;
  std::string FHeaderCharSet;
  char FHeaderEncoding = 'B';
  bool FCharsetNamed = false;  ///< Charset was set by the caller, not defaulted
  TStream* FFieldStream = nullptr;
  std::unique_ptr<TStream> FOwnedStream;
};

/// The fields of a form, in order.
class TPxFormDataFields : public TTypedCollection<TPxFormDataField> {
 public:
  explicit TPxFormDataFields(TPxMultiPartFormDataStream* stream) : FStream(stream) {}
  TPxMultiPartFormDataStream* MultipartFormDataStream() const noexcept { return FStream; }

 private:
  TPxMultiPartFormDataStream* FStream;
};

class TPxMultiPartFormDataStream : public TPxBaseStream {
 public:
  TPxMultiPartFormDataStream();
  ~TPxMultiPartFormDataStream() override;

  const std::string& Boundary() const noexcept { return FBoundary; }
  /// "multipart/form-data; boundary=" and the boundary.
  const std::string& RequestContentType() const noexcept { return FRequestContentType; }
  TPxFormDataFields& FormFields() noexcept { return FFields; }

  /// A value field (quoted-printable; "text/plain" when no content type is given).
  TPxFormDataField* AddFormField(std::string_view fieldName, std::string_view fieldValue,
                                 std::string_view charset = {}, std::string_view contentType = {},
                                 std::string_view fileName = {});
  /// A stream field (binary; the stream is not owned; its type from the file name when no
  /// content type is given).
  TPxFormDataField* AddFormField(std::string_view fieldName, std::string_view contentType,
                                 std::string_view charset, TStream* fieldValue,
                                 std::string_view fileName = {});
  /// A stream field of an object that must be a stream, else EPxInvalidObjectType.
  template <class T>
  TPxFormDataField* AddObject(std::string_view fieldName, std::string_view contentType,
                              std::string_view charset, T* fieldObject,
                              std::string_view fileName = {}) {
    TStream* stream = nullptr;
    if constexpr (std::is_base_of_v<TStream, T>)
      stream = fieldObject;
    else if constexpr (std::is_polymorphic_v<T>)
      stream = dynamic_cast<TStream*>(fieldObject);
    if (!stream) RaiseInvalidObjectType();
    return AddFormField(fieldName, contentType, charset, stream, fileName);
  }
  /// A field holding the file's bytes (binary), the file opened here and owned by the field.
  TPxFormDataField* AddFile(std::string_view fieldName, std::string_view fileName,
                            std::string_view contentType = {});
  /// Frees every field and starts reading afresh; the boundary stays.
  void Clear();
  /// "--------", the local time as "mmddyyhhnnsszzz" and 16 random letters and digits.
  static std::string GenerateUniqueBoundary();
  /// Computes and stores the size of the body.
  void CalculateSize();

 protected:
  std::int64_t PxRead(TPxBytes& buffer, std::int64_t offset, std::int64_t count) override;
  std::int64_t PxWrite(const TPxBytes& buffer, std::int64_t offset, std::int64_t count) override;
  std::int64_t PxSeek(std::int64_t offset, TSeekOrigin origin) override;
  void PxSetSize(std::int64_t newSize) override;

 private:
  [[noreturn]] static void RaiseInvalidObjectType();
  void CloseInputStream();
  /// Buffers the current field's header and opens its data.
  void StartField();

  std::string FBoundary, FRequestContentType;
  TStream* FInputStream = nullptr;
  std::unique_ptr<TStream> FFreeInputStream;
  int FCurrentItem = 0;
  bool FInitialized = false;
  TPxBytes FInternalBuffer;
  std::size_t FBufferPos = 0;
  std::int64_t FPosition = 0;
  std::int64_t FSize = 0;
  TPxFormDataFields FFields;
};

}  // namespace Praxo
