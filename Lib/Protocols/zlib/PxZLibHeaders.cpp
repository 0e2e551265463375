/*
 * Calls zlib's underscore-suffixed set-up functions directly, since the macros that normally wrap
 * them are undefined by the header. The Ex forms turn a container type into window bits and go
 * through the Init2 forms. No state is kept between calls.
 */
#include "Protocols/zlib/PxZLibHeaders.h"

#include <cstddef>
#include <cstdlib>
#include <limits>

namespace Praxo::PxZLibHeaders {

int WindowBitsOf(TZStreamType streamType) noexcept {
  switch (streamType) {
    case TZStreamType::zsZLib:
      return MAX_WBITS;
    case TZStreamType::zsGZip:
      return MAX_WBITS + 16;
    // Raw leaves the switch to share the final return, so a value outside the enum also yields
    // -15.
    case TZStreamType::zsRaw:
      break;
  }
  return -MAX_WBITS;
}

int deflateInit(z_streamp strm, int level) {
  return ::deflateInit_(strm, level, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

int deflateInit2(z_streamp strm, int level, int method, int windowBits, int memLevel,
                 int strategy) {
  return ::deflateInit2_(strm, level, method, windowBits, memLevel, strategy, ZLIB_VERSION,
                         static_cast<int>(sizeof(z_stream)));
}

int deflateInitEx(z_streamp strm, int level, TZStreamType streamType) {
  return deflateInit2(strm, level, Z_DEFLATED, WindowBitsOf(streamType), MAX_MEM_LEVEL,
                      Z_DEFAULT_STRATEGY);
}

int inflateInit(z_streamp strm) {
  return ::inflateInit_(strm, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

int inflateInit2(z_streamp strm, int windowBits) {
  // This must happen before the call below, which allocates through the hooks. Only zalloc is
  // tested, so it has to be null or valid on entry; a caller's own pair is kept.
  if (strm != nullptr && strm->zalloc == nullptr) {
    strm->zalloc = zlibAllocMem;
    strm->zfree = zlibFreeMem;
  }
  return ::inflateInit2_(strm, windowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

int inflateInitEx(z_streamp strm, TZStreamType streamType) {
  return inflateInit2(strm, WindowBitsOf(streamType));
}

int inflateBackInit(z_streamp strm, int windowBits, unsigned char* window) {
  return ::inflateBackInit_(strm, windowBits, window, ZLIB_VERSION,
                            static_cast<int>(sizeof(z_stream)));
}

voidpf zlibAllocMem(voidpf, uInt items, uInt size) {
  // The size test prevents a division by zero. With a 32-bit size_t, 65536 items of 65536 bytes
  // would wrap to 0; the limit is 65535, so null is returned instead.
  if (size != 0 && items > std::numeric_limits<std::size_t>::max() / size) return Z_NULL;
  return std::malloc(static_cast<std::size_t>(items) * size);
}

void zlibFreeMem(voidpf, voidpf block) {
  std::free(block);
}

bool Load() noexcept {
  return true;
}

void Unload() noexcept {}

bool Loaded() noexcept {
  return true;
}

}  // namespace Praxo::PxZLibHeaders
