// Thin wrappers over the system's zlib: stream set-up by container type, the memory hooks handed
// to zlib, and the library-state routines.
//
// zlib's own set-up macros (deflateInit, inflateInit, deflateInit2, inflateInit2,
// inflateBackInit) are replaced by functions of the same names in PxZLibHeaders; they pass the
// version text and the stream-record size of the zlib headers this library was built with.
#pragma once

#include <zlib.h>

#include <cstdint>

#undef deflateInit
#undef deflateInit2
#undef inflateInit
#undef inflateInit2
#undef inflateBackInit

namespace Praxo {

/// The container around deflate data: zlib (RFC 1950), gzip (RFC 1952) or none (RFC 1951).
enum class TZStreamType { zsZLib, zsGZip, zsRaw };

using TZStreamRec = z_stream;
using TGZHeaderRec = gz_header;

/// Owns the clean-up of a z_stream set up for deflating or inflating: the stream is ended when
/// the owner goes out of scope, unless End() ended it first (End() gives zlib's result, for the
/// success path that checks it).
class TPxZStreamEnd {
 public:
  enum class TKind { Deflate, Inflate };
  TPxZStreamEnd(z_stream& stream, TKind kind) noexcept : FStream(stream), FKind(kind) {}
  ~TPxZStreamEnd() { End(); }
  TPxZStreamEnd(const TPxZStreamEnd&) = delete;
  TPxZStreamEnd& operator=(const TPxZStreamEnd&) = delete;

  int End() noexcept {
    if (!FLive) return Z_OK;
    FLive = false;
    return FKind == TKind::Deflate ? ::deflateEnd(&FStream) : ::inflateEnd(&FStream);
  }

 private:
  z_stream& FStream;
  TKind FKind;
  bool FLive = true;
};

}  // namespace Praxo

namespace Praxo::PxZLibHeaders {

/// The window bits zlib is given for a container: 15, 31 (15 + 16: gzip wrapper) or -15 (none).
int WindowBitsOf(TZStreamType streamType) noexcept;

int deflateInit(z_streamp strm, int level);
int deflateInit2(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy);
/// deflateInit2 with deflate, the window bits of the container, memory level 9 and the default
/// strategy.
int deflateInitEx(z_streamp strm, int level, TZStreamType streamType);
int inflateInit(z_streamp strm);
/// Installs zlibAllocMem and zlibFreeMem when the record has no allocator, then initialises.
int inflateInit2(z_streamp strm, int windowBits);
int inflateInitEx(z_streamp strm, TZStreamType streamType);
int inflateBackInit(z_streamp strm, int windowBits, unsigned char* window);

/// The allocator pair handed to zlib: items * size bytes from the C heap, and back.
voidpf zlibAllocMem(voidpf opaque, uInt items, uInt size);
void zlibFreeMem(voidpf opaque, voidpf block);

/// zlib is linked into the library: Load and Loaded return true, Unload does nothing.
bool Load() noexcept;
void Unload() noexcept;
bool Loaded() noexcept;

}  // namespace Praxo::PxZLibHeaders
