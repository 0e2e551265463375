#include "system/PxTextEncoding.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PX_WIDE_UTF16 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "system/PxGlobal.h"
#include "system/PxResourceStringsSystem.h"

namespace Praxo {

using namespace PxResourceStringsSystem;

std::atomic<TPxTextEncodingType> GPxDefaultTextEncoding{TPxTextEncodingType::encUTF8};

std::size_t TPxTextEncoding::GetByteCount(std::string_view text) const {
  return GetBytes(text).size();
}

std::size_t TPxTextEncoding::GetCharCount(const std::uint8_t* bytes, std::size_t count) const {
  return UTF8Length(GetString(bytes, count));
}

std::string TPxTextEncoding::GetString(const TPxBytes& bytes, std::size_t index,
                                       std::size_t count) const {
  if (index >= bytes.size()) return {};
  return GetString(bytes.data() + index, std::min(count, bytes.size() - index));
}

namespace {

// Writes the UTF-8 form of a code point (not a surrogate, at most U+10FFFF) and returns the end.
inline char* PutUTF8(char* o, char32_t cp) {
  if (cp < 0x80) {
    *o++ = char(cp);
  } else if (cp < 0x800) {
    *o++ = char(0xC0 | (cp >> 6));
    *o++ = char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = char(0xE0 | (cp >> 12));
    *o++ = char(0x80 | ((cp >> 6) & 0x3F));
    *o++ = char(0x80 | (cp & 0x3F));
  } else {
    *o++ = char(0xF0 | (cp >> 18));
    *o++ = char(0x80 | ((cp >> 12) & 0x3F));
    *o++ = char(0x80 | ((cp >> 6) & 0x3F));
    *o++ = char(0x80 | (cp & 0x3F));
  }
  return o;
}

// ---- 8-bit: byte b is U+00b ----------------------------------------------------------------
class T8BitEncoding final : public TPxTextEncoding {
 public:
  TPxBytes GetBytes(std::string_view text) const override {
    TPxBytes out(text.size());
    std::uint8_t* o = out.data();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t pos = 0; pos < n;) {
      unsigned char b = s[pos];
      if (b < 0x80) {
        *o++ = b;
        ++pos;
      } else if ((b == 0xC2 || b == 0xC3) && pos + 1 < n && (s[pos + 1] & 0xC0) == 0x80) {
        *o++ = std::uint8_t(((b & 0x1F) << 6) | (s[pos + 1] & 0x3F));  // U+0080-U+00FF
        pos += 2;
      } else {
        DecodeUTF8(text, pos);  // anything else is above U+00FF or malformed
        *o++ = '?';
      }
    }
    out.resize(std::size_t(o - out.data()));
    return out;
  }
  std::string GetString(const std::uint8_t* bytes, std::size_t count) const override {
    std::string out(count * 2, '\0');
    char* o = out.data();
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t b = bytes[i];
      if (b < 0x80) {
        *o++ = char(b);
      } else {
        *o++ = char(0xC0 | (b >> 6));
        *o++ = char(0x80 | (b & 0x3F));
      }
    }
    out.resize(std::size_t(o - out.data()));
    return out;
  }
  std::size_t GetByteCount(std::string_view text) const override { return UTF8Length(text); }
  std::size_t GetCharCount(const std::uint8_t*, std::size_t count) const override { return count; }
  bool IsSingleByte() const noexcept override { return true; }
  int CodePage() const noexcept override { return 28591; }
  std::string Name() const override { return "ISO-8859-1"; }
};

// ---- ASCII ----------------------------------------------------------------------------------
class TASCIIEncoding final : public TPxTextEncoding {
 public:
  TPxBytes GetBytes(std::string_view text) const override {
    TPxBytes out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
      unsigned char b = static_cast<unsigned char>(text[pos]);
      if (b < 0x80) {
        out.push_back(b);
        ++pos;
      } else {
        DecodeUTF8(text, pos);
        out.push_back('?');
      }
    }
    return out;
  }
  std::string GetString(const std::uint8_t* bytes, std::size_t count) const override {
    std::string out(reinterpret_cast<const char*>(bytes), count);
    for (char& c : out)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return out;
  }
  std::size_t GetByteCount(std::string_view text) const override { return UTF8Length(text); }
  std::size_t GetCharCount(const std::uint8_t*, std::size_t count) const override { return count; }
  bool IsSingleByte() const noexcept override { return true; }
  int CodePage() const noexcept override { return 20127; }
  std::string Name() const override { return "ASCII"; }
};

// ---- UTF-8 ----------------------------------------------------------------------------------
class TUTF8Encoding final : public TPxTextEncoding {
 public:
  TPxBytes GetBytes(std::string_view text) const override {
    if (IsValidUTF8(text)) return TPxBytes(text.begin(), text.end());
    std::string clean = SanitizeUTF8(text);
    return TPxBytes(clean.begin(), clean.end());
  }
  std::string GetString(const std::uint8_t* bytes, std::size_t count) const override {
    return SanitizeUTF8(std::string_view(reinterpret_cast<const char*>(bytes), count));
  }
  std::size_t GetByteCount(std::string_view text) const override {
    return IsValidUTF8(text) ? text.size() : SanitizeUTF8(text).size();
  }
  std::size_t GetCharCount(const std::uint8_t* bytes, std::size_t count) const override {
    return UTF8Length(std::string_view(reinterpret_cast<const char*>(bytes), count));
  }
  int CodePage() const noexcept override { return 65001; }
  std::string Name() const override { return "UTF-8"; }
};

// ---- UTF-16 ---------------------------------------------------------------------------------

#ifdef PX_WIDE_UTF16
#define PX_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt")))

// The code units of 32 bytes whose masks say which bytes lead two- and three-byte forms and which
// lead characters at all (a, a1, a2: the bytes from the first, second and third on), stored at
// out; returns the end of what was written.
PX_WIDE_TARGET inline std::uint8_t* PutWideUnits(std::uint8_t* out, __m256i a, __m256i a1,
                                                 __m256i a2, std::uint32_t lead2,
                                                 std::uint32_t lead3, std::uint32_t leads,
                                                 bool bigEndian) {
  const __m512i low6 = _mm512_set1_epi16(0x3F);
  const __m512i b0 = _mm512_cvtepu8_epi16(a);
  const __m512i b1 = _mm512_and_si512(_mm512_cvtepu8_epi16(a1), low6);
  const __m512i b2 = _mm512_and_si512(_mm512_cvtepu8_epi16(a2), low6);
  const __m512i two =
      _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(b0, _mm512_set1_epi16(0x1F)), 6), b1);
  const __m512i three =
      _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi16(b0, 12), _mm512_slli_epi16(b1, 6)), b2);
  __m512i units = _mm512_mask_mov_epi16(b0, lead2, two);
  units = _mm512_mask_mov_epi16(units, lead3, three);
  units = _mm512_maskz_compress_epi16(leads, units);
  if (bigEndian) units = _mm512_or_si512(_mm512_slli_epi16(units, 8), _mm512_srli_epi16(units, 8));
  _mm512_storeu_si512(out, units);
  return out + 2 * static_cast<std::size_t>(__builtin_popcount(leads));
}

// UTF-8 to UTF-16 64 bytes at a time, on processors with the 512-bit byte and word instructions
// (compress, masked moves): every byte's code unit is computed as if it led a character, and the
// units of the lead bytes are kept. A block whose bytes are not all ASCII or well-formed two- and
// three-byte forms (four-byte forms, E0 and ED, bad sequences) ends the run; the caller reads on
// character by character. Reads stay below n, and each 64-byte store lies inside two bytes per
// input byte taken. Returns the bytes taken (a character boundary) and moves o past what it wrote.
PX_WIDE_TARGET std::size_t WideUTF8ToUTF16(const std::uint8_t* s, std::size_t n, std::uint8_t*& o,
                                           bool bigEndian) {
  std::size_t pos = 0;
  std::uint64_t owed = 0;  // continuation bytes at the block's start, the last one's character's
  std::uint8_t* out = o;
  while (pos + 66 <= n) {
    const __m512i v = _mm512_loadu_si512(s + pos);
    const std::uint64_t high = _mm512_movepi8_mask(v);
    if (high == 0) {
      __m512i low = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v));
      __m512i upper = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1));
      if (bigEndian) {
        low = _mm512_slli_epi16(low, 8);
        upper = _mm512_slli_epi16(upper, 8);
      }
      _mm512_storeu_si512(out, low);
      _mm512_storeu_si512(out + 64, upper);
      pos += 64;
      out += 128;
      continue;
    }
    const __m512i v1 = _mm512_loadu_si512(s + pos + 1);
    const __m512i v2 = _mm512_loadu_si512(s + pos + 2);
    const __m512i contEnd = _mm512_set1_epi8(char(0xC0));
    const __m512i top4 = _mm512_and_si512(v, _mm512_set1_epi8(char(0xF0)));
    const std::uint64_t cont = _mm512_cmplt_epi8_mask(v, contEnd);  // 80-BF, signed
    const std::uint64_t lead3 = _mm512_cmpeq_epi8_mask(top4, _mm512_set1_epi8(char(0xE0)));
    const std::uint64_t other =
        _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(char(0xF0))) |
        _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(char(0xFE))),
                               _mm512_set1_epi8(char(0xC0))) |
        _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0xE0))) |
        _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0xED)));
    const std::uint64_t lead2 = high & ~cont & ~lead3;
    const std::uint64_t lead = lead2 | lead3;
    // Where continuation bytes must be: after each lead byte, and at the start for the last
    // block's last character; the last character may run into the two bytes after the block.
    const std::uint64_t wanted = (lead << 1) | (lead3 << 2) | owed;
    const std::uint64_t spill = (lead >> 63) | ((lead3 >> 62) & 1) | ((lead3 >> 63) << 1);
    const std::uint64_t after = (_mm512_cmplt_epi8_mask(v1, contEnd) >> 63) |
                                (_mm512_cmplt_epi8_mask(v2, contEnd) >> 63) << 1;
    if ((wanted ^ cont) | other | (spill & ~after)) break;
    out = PutWideUnits(out, _mm512_castsi512_si256(v), _mm512_castsi512_si256(v1),
                       _mm512_castsi512_si256(v2), std::uint32_t(lead2), std::uint32_t(lead3),
                       ~std::uint32_t(cont), bigEndian);
    out = PutWideUnits(out, _mm512_extracti64x4_epi64(v, 1), _mm512_extracti64x4_epi64(v1, 1),
                       _mm512_extracti64x4_epi64(v2, 1), std::uint32_t(lead2 >> 32),
                       std::uint32_t(lead3 >> 32), ~std::uint32_t(cont >> 32), bigEndian);
    owed = spill;
    pos += 64;
  }
  o = out;
  return pos + (owed & 2 ? 2 : owed & 1 ? 1 : 0);
}

bool HasWideUTF16() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512vbmi2");
  return has;
}
#endif
class TUTF16Encoding final : public TPxTextEncoding {
 public:
  explicit TUTF16Encoding(bool bigEndian) : FBigEndian(bigEndian) {}
  TPxBytes GetBytes(std::string_view text) const override {
    // At most two bytes per byte of UTF-8 (ASCII doubles; longer forms do not grow more).
    TPxBytes out(text.size() * 2);
    std::uint8_t* o = out.data();
    const int hi = FBigEndian ? 0 : 1, lo = 1 - hi;
    auto put = [&](char16_t u) {
      o[hi] = std::uint8_t(u >> 8);
      o[lo] = std::uint8_t(u & 0xFF);
      o += 2;
    };
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
#ifdef PX_WIDE_UTF16
    const bool wide = HasWideUTF16();
    std::size_t wideFrom = 0;  // after a block the wide path could not take, the next 64 bytes
#endif                         // go character by character
    for (std::size_t pos = 0; pos < n;) {
#ifdef PX_WIDE_UTF16
      if (wide && pos >= wideFrom && n - pos >= 66) {
        pos += WideUTF8ToUTF16(s + pos, n - pos, o, FBigEndian);
        wideFrom = pos + 64;
        continue;
      }
#endif
      unsigned char b = s[pos];
      if (b < 0x80) {
#ifdef __SSE2__
        // A run of ASCII: sixteen bytes are widened at once and as many kept as are ASCII
        // (at least this one). The output has room: two bytes per input byte.
        if (pos + 16 <= n) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
          const __m128i zero = _mm_setzero_si128();
          const __m128i lo = FBigEndian ? _mm_unpacklo_epi8(zero, v) : _mm_unpacklo_epi8(v, zero);
          const __m128i hi = FBigEndian ? _mm_unpackhi_epi8(zero, v) : _mm_unpackhi_epi8(v, zero);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), lo);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), hi);
          const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
          const std::size_t k = mask ? static_cast<std::size_t>(__builtin_ctz(mask)) : 16;
          pos += k;
          o += 2 * k;
          continue;
        }
#endif
        put(char16_t(b));
        ++pos;
        continue;
      }
      // The two- and three-byte forms of European text, read here; anything else (four bytes,
      // malformed sequences) by the general reader.
      if (b >= 0xC2 && b < 0xE0 && pos + 1 < n && (s[pos + 1] & 0xC0) == 0x80) {
        put(char16_t(((b & 0x1F) << 6) | (s[pos + 1] & 0x3F)));
        pos += 2;
        continue;
      }
      if ((b & 0xF0) == 0xE0 && pos + 2 < n && (s[pos + 1] & 0xC0) == 0x80 &&
          (s[pos + 2] & 0xC0) == 0x80) {
        const char16_t u =
            char16_t(((b & 0x0F) << 12) | ((s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F));
        if (u >= 0x800 && (u < 0xD800 || u > 0xDFFF)) {
          put(u);
          pos += 3;
          continue;
        }
      }
      char32_t cp = DecodeUTF8(text, pos);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        put(char16_t(0xD800 + (cp >> 10)));
        put(char16_t(0xDC00 + (cp & 0x3FF)));
      } else {
        put(char16_t(cp));
      }
    }
    out.resize(std::size_t(o - out.data()));
    return out;
  }
  std::string GetString(const std::uint8_t* bytes, std::size_t count) const override {
    const std::size_t units = count / 2;
    // At most three bytes of UTF-8 per unit (a pair of four bytes is two units).
    std::string out(units * 3 + 3, '\0');
    char* o = out.data();
    auto unit = [&](std::size_t i) -> char32_t {
      std::uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
      return FBigEndian ? char32_t((a << 8) | b) : char32_t((b << 8) | a);
    };
    for (std::size_t i = 0; i < units; ++i) {
      char32_t u = unit(i);
      if (u < 0x80) {
        *o++ = char(u);
        continue;
      }
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
        char32_t v = unit(i + 1);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          o = PutUTF8(o, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          ++i;
          continue;
        }
      }
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 == units && count % 2) {
        // A high surrogate whose partner is cut after one byte: one replacement for both.
        o = PutUTF8(o, PxReplacementChar);
        out.resize(std::size_t(o - out.data()));
        return out;
      }
      o = PutUTF8(o, u >= 0xD800 && u <= 0xDFFF ? PxReplacementChar : u);  // lone surrogate
    }
    if (count % 2) o = PutUTF8(o, PxReplacementChar);  // a lone last byte
    out.resize(std::size_t(o - out.data()));
    return out;
  }
  std::size_t GetByteCount(std::string_view text) const override {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size();) n += DecodeUTF8(text, pos) >= 0x10000 ? 4 : 2;
    return n;
  }
  int CodePage() const noexcept override {
    return FBigEndian ? 1201 : 1200;
  }
  std::string Name() const override {
    return FBigEndian ? "UTF-16BE" : "UTF-16LE";
  }

 private:
  bool FBigEndian;
};

// ---- Character sets through iconv -----------------------------------------------------------

// Conversion descriptors carry shift state, so each thread keeps its own, reset before each use.
class TIconvCache {
 public:
  ~TIconvCache() {
    for (auto& e : FHandles) iconv_close(e.Handle);
  }
  iconv_t Get(std::string_view to, std::string_view from) {
    for (auto& e : FHandles) {
      if (e.To == to && e.From == from) {
        iconv(e.Handle, nullptr, nullptr, nullptr, nullptr);
        return e.Handle;
      }
    }
    std::string toName(to), fromName(from);
    iconv_t cd = iconv_open(toName.c_str(), fromName.c_str());
    if (cd == iconv_t(-1)) return cd;
    FHandles.push_back({std::move(toName), std::move(fromName), cd});
    return cd;
  }

 private:
  struct TEntry {
    std::string To, From;
    iconv_t Handle;
  };
  std::vector<TEntry> FHandles;
};

iconv_t ThreadIconv(std::string_view to, std::string_view from) {
  thread_local TIconvCache cache;
  return cache.Get(to, from);
}

// Runs one iconv step, growing out as needed. Returns false with errno for EILSEQ/EINVAL.
bool IconvStep(iconv_t cd, char** in, std::size_t* inLeft, std::string& out) {
  for (;;) {
    std::size_t used = out.size();
    out.resize(used + std::max<std::size_t>(64, (in && inLeft ? *inLeft : 0) * 2 + 16));
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    std::size_t r = iconv(cd, in, inLeft, &outPtr, &outLeft);
    int err = errno;
    out.resize(std::size_t(outPtr - out.data()));
    if (r != std::size_t(-1)) return true;
    if (err == E2BIG) continue;
    errno = err;
    return false;
  }
}

class TIconvEncoding final : public TPxTextEncoding {
 public:
  TIconvEncoding(std::string name, int codePage, bool singleByte)
      : FName(std::move(name)), FCodePage(codePage), FSingleByte(singleByte) {
    std::string upper = PraxoUpperCase(FName);
    FShiftStates = upper.rfind("ISO-2022", 0) == 0 || upper == "UTF-7" || upper == "HZ" ||
                   upper == "HZ-GB-2312";
  }

  // Whether iconv converts both ways on this system.
  bool Usable() const {
    return ThreadIconv(FName, "UTF-8") != iconv_t(-1) && ThreadIconv("UTF-8", FName) != iconv_t(-1);
  }

  TPxBytes GetBytes(std::string_view text) const override {
    iconv_t cd = ThreadIconv(FName, "UTF-8");
    if (cd == iconv_t(-1)) RaiseUnknown();
    std::string clean = SanitizeUTF8(text);
    std::string out;
    out.reserve(clean.size() + 8);
    char* in = clean.data();
    std::size_t left = clean.size();
    while (left > 0) {
      if (IconvStep(cd, &in, &left, out)) break;
      // A character the set lacks (EILSEQ), or a cut sequence (EINVAL, not after sanitizing):
      // write the set's own "?" in the current shift state and go on after the character.
      std::size_t skip = std::min(left, UTF8SequenceLength(static_cast<unsigned char>(*in)));
      in += skip;
      left -= skip;
      char q[] = "?";
      char* qp = q;
      std::size_t qLeft = 1;
      IconvStep(cd, &qp, &qLeft, out);
    }
    IconvStep(cd, nullptr, nullptr, out);  // back to the initial shift state
    return TPxBytes(out.begin(), out.end());
  }

  std::string GetString(const std::uint8_t* bytes, std::size_t count) const override {
    iconv_t cd = ThreadIconv("UTF-8", FName);
    if (cd == iconv_t(-1)) RaiseUnknown();
    std::string input(reinterpret_cast<const char*>(bytes), count);
    std::string out;
    out.reserve(count + 8);
    char* in = input.data();
    std::size_t left = input.size();
    while (left > 0) {
      if (IconvStep(cd, &in, &left, out)) break;
      int error = errno;
      // Sets that compose characters (Hebrew, Vietnamese) hold the last one back until they
      // see the next byte: write it out before the replacement so that the order stays. Sets
      // with shift states keep theirs, so what follows still decodes in the current mode.
      if (!FShiftStates) IconvStep(cd, nullptr, nullptr, out);
      errno = error;
      AppendUTF8(out, PxReplacementChar);
      if (errno == EINVAL) break;  // the bytes end inside a sequence
      ++in;
      --left;
    }
    IconvStep(cd, nullptr, nullptr, out);
    return out;
  }

  bool IsSingleByte() const noexcept override { return FSingleByte; }
  int CodePage() const noexcept override { return FCodePage; }
  std::string Name() const override { return FName; }

 private:
  [[noreturn]] void RaiseUnknown() const {
    throw EPxException(PxSystemText(RSUnknownEncoding, {FName}));
  }
  std::string FName;
  int FCodePage;
  bool FSingleByte;
  bool FShiftStates = false;
};

// A single-byte character set run from two tables that iconv fills once: the character of each
// byte, and the byte iconv gives each of those characters. Stateless, so shared by all threads.
class TSingleByteEncoding final : public TPxTextEncoding {
 public:
  // nullptr when iconv lacks the set or it is not one byte per character.
  static std::shared_ptr<TSingleByteEncoding> Make(const std::string& name, int codePage) {
    iconv_t toUTF8 = ThreadIconv("UTF-8", name);
    iconv_t fromUTF8 = ThreadIconv(name, "UTF-8");
    if (toUTF8 == iconv_t(-1) || fromUTF8 == iconv_t(-1)) return nullptr;
    auto enc = std::make_shared<TSingleByteEncoding>(name, codePage);
    for (int b = 0; b < 256; ++b) {
      char in = char(b);
      char* inPtr = &in;
      std::size_t inLeft = 1;
      std::string out;
      iconv(toUTF8, nullptr, nullptr, nullptr, nullptr);
      if (!IconvStep(toUTF8, &inPtr, &inLeft, out) || !IconvStep(toUTF8, nullptr, nullptr, out)) {
        auto& d = enc->FDecode[std::size_t(b)];  // a byte the set does not define: U+FFFD
        d.Length = std::uint8_t(PutUTF8(d.UTF8, PxReplacementChar) - d.UTF8);
        continue;
      }
      std::size_t pos = 0;
      if (out.empty() || out.size() > 4) return nullptr;
      char32_t cp = DecodeUTF8(out, pos);
      if (pos != out.size()) return nullptr;  // more than one character for a byte
      auto& d = enc->FDecode[std::size_t(b)];
      d.Length = std::uint8_t(out.size());
      std::memcpy(d.UTF8, out.data(), out.size());
      // The byte iconv writes for the character (the same byte, unless the set has duplicates).
      std::string back;
      char* cpPtr = out.data();
      std::size_t cpLeft = out.size();
      iconv(fromUTF8, nullptr, nullptr, nullptr, nullptr);
      if (!IconvStep(fromUTF8, &cpPtr, &cpLeft, back) ||
          !IconvStep(fromUTF8, nullptr, nullptr, back) || back.size() != 1)
        return nullptr;
      enc->Map(cp, std::uint8_t(back[0]));
    }
    char q[] = "?";
    char* qPtr = q;
    std::size_t qLeft = 1;
    std::string qOut;
    iconv(fromUTF8, nullptr, nullptr, nullptr, nullptr);
    if (!IconvStep(fromUTF8, &qPtr, &qLeft, qOut) || qOut.size() != 1) return nullptr;
    enc->FQuestion = std::uint8_t(qOut[0]);
    return enc;
  }

  TSingleByteEncoding(std::string name, int codePage)
      : FName(std::move(name)), FCodePage(codePage) {
    FAscii.fill(-1);
  }

  TPxBytes GetBytes(std::string_view text) const override {
    TPxBytes out(text.size());
    std::uint8_t* o = out.data();
    for (std::size_t pos = 0; pos < text.size();) {
      unsigned char c = static_cast<unsigned char>(text[pos]);
      if (c < 0x80) {
        ++pos;
        *o++ = FAscii[c] >= 0 ? std::uint8_t(FAscii[c]) : FQuestion;
        continue;
      }
      char32_t cp = DecodeUTF8(text, pos);
      auto it = FOthers.find(cp);
      *o++ = it != FOthers.end() ? it->second : FQuestion;
    }
    out.resize(std::size_t(o - out.data()));
    return out;
  }

  std::string GetString(const std::uint8_t* bytes, std::size_t count) const override {
    // Size the text exactly first (a byte the set lacks becomes the 3-byte U+FFFD), so that a
    // large buffer costs one allocation of its real size; the slack of 3 lets every character
    // be copied as 4 bytes.
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += FDecode[bytes[i]].Length;
    std::string out(total + 3, '\0');
    char* o = out.data();
    for (std::size_t i = 0; i < count; ++i) {
      const TChar& d = FDecode[bytes[i]];
      std::memcpy(o, d.UTF8, 4);
      o += d.Length;
    }
    out.resize(total);
    return out;
  }

  std::size_t GetByteCount(std::string_view text) const override { return UTF8Length(text); }
  std::size_t GetCharCount(const std::uint8_t*, std::size_t count) const override { return count; }
  bool IsSingleByte() const noexcept override { return true; }
  int CodePage() const noexcept override { return FCodePage; }
  std::string Name() const override { return FName; }

 private:
  struct TChar {
    char UTF8[4] = {};
    std::uint8_t Length = 0;
  };
  void Map(char32_t cp, std::uint8_t b) {
    if (cp < 0x80)
      FAscii[cp] = b;
    else
      FOthers.emplace(cp, b);
  }

  std::string FName;
  int FCodePage;
  std::array<TChar, 256> FDecode{};
  std::array<int, 128> FAscii{};
  std::unordered_map<char32_t, std::uint8_t> FOthers;
  std::uint8_t FQuestion = '?';
};

struct TCodePageEntry {
  int CodePage;
  const char* Name;
  bool SingleByte;
};

// Windows code page numbers and the names glibc's iconv gives these character sets.
constexpr TCodePageEntry CodePageTable[] = {
    {37, "IBM037", true},
    {437, "IBM437", true},
    {500, "IBM500", true},
    {737, "CP737", true},
    {775, "CP775", true},
    {850, "IBM850", true},
    {852, "CP852", true},
    {855, "CP855", true},
    {857, "CP857", true},
    {858, "CP858", true},
    {860, "CP860", true},
    {861, "CP861", true},
    {862, "CP862", true},
    {863, "CP863", true},
    {864, "CP864", true},
    {865, "CP865", true},
    {866, "CP866", true},
    {869, "CP869", true},
    {874, "WINDOWS-874", true},
    {875, "IBM875", true},
    {932, "CP932", false},
    {936, "GBK", false},
    {949, "CP949", false},
    {950, "CP950", false},
    {1026, "IBM1026", true},
    {1047, "IBM1047", true},
    {1250, "WINDOWS-1250", true},
    {1251, "WINDOWS-1251", true},
    {1252, "WINDOWS-1252", true},
    {1253, "WINDOWS-1253", true},
    {1254, "WINDOWS-1254", true},
    {1255, "WINDOWS-1255", false},
    {1256, "WINDOWS-1256", true},
    {1257, "WINDOWS-1257", true},
    {1258, "WINDOWS-1258", false},
    {1361, "JOHAB", false},
    {10000, "MACINTOSH", true},
    {10007, "MAC-CYRILLIC", true},
    {10017, "MACUKRAINIAN", true},
    {12000, "UTF-32LE", false},
    {12001, "UTF-32BE", false},
    {20273, "IBM273", true},
    {20277, "IBM277", true},
    {20278, "IBM278", true},
    {20280, "IBM280", true},
    {20284, "IBM284", true},
    {20285, "IBM285", true},
    {20297, "IBM297", true},
    {20420, "IBM420", true},
    {20423, "IBM423", true},
    {20424, "IBM424", true},
    {20866, "KOI8-R", true},
    {20871, "IBM871", true},
    {20880, "IBM880", true},
    {20905, "IBM905", true},
    {20932, "EUC-JP", false},
    {20936, "GB2312", false},
    {21866, "KOI8-U", true},
    {28591, "ISO-8859-1", true},
    {28592, "ISO-8859-2", true},
    {28593, "ISO-8859-3", true},
    {28594, "ISO-8859-4", true},
    {28595, "ISO-8859-5", true},
    {28596, "ISO-8859-6", true},
    {28597, "ISO-8859-7", true},
    {28598, "ISO-8859-8", true},
    {28599, "ISO-8859-9", true},
    {28603, "ISO-8859-13", true},
    {28605, "ISO-8859-15", true},
    {38598, "ISO-8859-8", true},
    {50220, "ISO-2022-JP", false},
    {50221, "ISO-2022-JP", false},
    {50222, "ISO-2022-JP", false},
    {50225, "ISO-2022-KR", false},
    {50930, "IBM930", false},  // EBCDIC Japanese (Katakana) with double-byte shifts
    {50933, "IBM933", false},  // EBCDIC Korean
    {50935, "IBM935", false},  // EBCDIC simplified Chinese
    {50937, "IBM937", false},  // EBCDIC traditional Chinese
    {50939, "IBM939", false},  // EBCDIC Japanese (Latin)
    {51932, "EUC-JP", false},
    {51936, "EUC-CN", false},
    {51949, "EUC-KR", false},
    {54936, "GB18030", false},
    {65000, "UTF-7", false},
    {708, "ASMO-708", true},
    {851, "IBM851", true},
    {870, "IBM870", true},
    {1140, "IBM1140", true},
    {1141, "IBM1141", true},
    {1142, "IBM1142", true},
    {1143, "IBM1143", true},
    {1144, "IBM1144", true},
    {1145, "IBM1145", true},
    {1146, "IBM1146", true},
    {1147, "IBM1147", true},
    {1148, "IBM1148", true},
    {1149, "IBM1149", true},
    {10029, "MAC-CENTRALEUROPE", true},
    {10079, "MAC-IS", true},
    {20106, "ISO646-DE", true},
    {20107, "ISO646-SE", true},
    {20108, "ISO646-NO", true},
    {20261, "T.61-8BIT", false},
    {20269, "ISO6937", false},
    {20290, "IBM290", true},
    {20949, "EUC-KR", false},
    {21025, "IBM1025", true},
    {50227, "ISO-2022-CN", false},
};

std::mutex GCacheLock;
std::map<int, IPxTextEncoding>& CodePageCache() {
  static std::map<int, IPxTextEncoding> cache;
  return cache;
}
std::map<std::string, IPxTextEncoding>& NameCache() {
  static std::map<std::string, IPxTextEncoding> cache;
  return cache;
}

std::string CodesetOfEnvironment() {
  // The character set of the environment's locale, without changing the process's locale.
  std::string codeset;
  locale_t loc = newlocale(LC_CTYPE_MASK, "", locale_t(0));
  if (loc != locale_t(0)) {
    const char* cs = nl_langinfo_l(CODESET, loc);
    if (cs) codeset = cs;
    freelocale(loc);
  } else if (const char* cs = nl_langinfo(CODESET)) {
    codeset = cs;
  }
  return codeset;
}

IPxTextEncoding MakeOSDefault() {
  std::string cs = PraxoUpperCase(CodesetOfEnvironment());
  if (cs.empty() || cs == "UTF-8" || cs == "UTF8") return PraxoTextEncoding_UTF8();
  if (cs == "ANSI_X3.4-1968" || cs == "ASCII" || cs == "US-ASCII") return PraxoTextEncoding_ASCII();
  if (cs == "ISO-8859-1") return PraxoTextEncoding_8Bit();
  auto enc = std::make_shared<TIconvEncoding>(cs, 0, false);
  if (!enc->Usable()) return PraxoTextEncoding_UTF8();
  return enc;
}

// Each thread hands out a handle of its own to each built-in encoding (the object shared, the
// count of its users not): the copy made per call then changes a count no other thread touches,
// where one shared count would move between the processors of all connection threads on every
// line read and every answer written. The handle's count keeps one reference to the encoding,
// so the encoding lives while any handle of any thread does.
IPxTextEncoding ThreadHandle(const IPxTextEncoding& shared) {
  return IPxTextEncoding(std::make_shared<const IPxTextEncoding>(shared), shared.get());
}

}  // namespace

IPxTextEncoding PraxoTextEncoding_8Bit() {
  static const IPxTextEncoding e = std::make_shared<T8BitEncoding>();
  thread_local const IPxTextEncoding own = ThreadHandle(e);
  return own;
}
IPxTextEncoding PraxoTextEncoding_ASCII() {
  static const IPxTextEncoding e = std::make_shared<TASCIIEncoding>();
  thread_local const IPxTextEncoding own = ThreadHandle(e);
  return own;
}
IPxTextEncoding PraxoTextEncoding_UTF8() {
  static const IPxTextEncoding e = std::make_shared<TUTF8Encoding>();
  thread_local const IPxTextEncoding own = ThreadHandle(e);
  return own;
}
IPxTextEncoding PraxoTextEncoding_UTF16LE() {
  static const IPxTextEncoding e = std::make_shared<TUTF16Encoding>(false);
  thread_local const IPxTextEncoding own = ThreadHandle(e);
  return own;
}
IPxTextEncoding PraxoTextEncoding_UTF16BE() {
  static const IPxTextEncoding e = std::make_shared<TUTF16Encoding>(true);
  thread_local const IPxTextEncoding own = ThreadHandle(e);
  return own;
}
IPxTextEncoding PraxoTextEncoding_UTF7() {
  return PraxoTextEncoding(65000);
}
IPxTextEncoding PraxoTextEncoding_OSDefault() {
  static const IPxTextEncoding e = MakeOSDefault();
  return e;
}
IPxTextEncoding PraxoTextEncoding_Default() {
  return PraxoTextEncoding(TPxTextEncodingType::encPxDefault);
}

IPxTextEncoding PraxoTextEncoding(TPxTextEncodingType type) {
  switch (type) {
    case TPxTextEncodingType::encPxDefault: {
      TPxTextEncodingType d = GPxDefaultTextEncoding.load(std::memory_order_relaxed);
      return d == TPxTextEncodingType::encPxDefault ? PraxoTextEncoding_UTF8()
                                                    : PraxoTextEncoding(d);
    }
    case TPxTextEncodingType::encOSDefault:
      return PraxoTextEncoding_OSDefault();
    case TPxTextEncodingType::enc8Bit:
      return PraxoTextEncoding_8Bit();
    case TPxTextEncodingType::encASCII:
      return PraxoTextEncoding_ASCII();
    case TPxTextEncodingType::encUTF16BE:
      return PraxoTextEncoding_UTF16BE();
    case TPxTextEncodingType::encUTF16LE:
      return PraxoTextEncoding_UTF16LE();
    case TPxTextEncodingType::encUTF7:
      return PraxoTextEncoding_UTF7();
    case TPxTextEncodingType::encUTF8:
      return PraxoTextEncoding_UTF8();
  }
  return PraxoTextEncoding_UTF8();
}

std::string CodePageToCharsetName(int codePage) {
  for (const auto& e : CodePageTable)
    if (e.CodePage == codePage) return e.Name;
  return {};
}

std::vector<int> PraxoKnownCodePages() {
  std::vector<int> pages{1200, 1201, 20127, 65001};
  for (const auto& e : CodePageTable) pages.push_back(e.CodePage);
  std::sort(pages.begin(), pages.end());
  return pages;
}

IPxTextEncoding PraxoTextEncoding(int codePage) {
  switch (codePage) {
    case 1200:
      return PraxoTextEncoding_UTF16LE();
    case 1201:
      return PraxoTextEncoding_UTF16BE();
    case 20127:
      return PraxoTextEncoding_ASCII();
    case 65001:
      return PraxoTextEncoding_UTF8();
    default:
      break;
  }
  std::lock_guard<std::mutex> guard(GCacheLock);
  auto& cache = CodePageCache();
  auto it = cache.find(codePage);
  if (it != cache.end()) return it->second;
  for (const auto& e : CodePageTable) {
    if (e.CodePage != codePage) continue;
    IPxTextEncoding enc;
    if (e.SingleByte) enc = TSingleByteEncoding::Make(e.Name, e.CodePage);
    if (!enc) {
      auto general = std::make_shared<TIconvEncoding>(e.Name, e.CodePage, e.SingleByte);
      if (!general->Usable()) break;
      enc = general;
    }
    cache.emplace(codePage, enc);
    return enc;
  }
  throw EPxException(PxSystemText(RSUnknownCodePage, {std::to_string(codePage)}));
}

IPxTextEncoding PraxoTextEncodingByName(std::string_view charsetName) {
  std::string name = PraxoUpperCase(PraxoTrimView(charsetName));
  if (name == "UTF-8" || name == "UTF8") return PraxoTextEncoding_UTF8();
  if (name == "UTF-16LE") return PraxoTextEncoding_UTF16LE();
  if (name == "UTF-16BE") return PraxoTextEncoding_UTF16BE();
  if (name == "US-ASCII" || name == "ASCII") return PraxoTextEncoding_ASCII();
  // Names with iconv's option suffixes ("//TRANSLIT") or blanks are not character-set names.
  bool plain =
      !name.empty() && name.size() < 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return IsAlphaNumeric(c) || c == '-' || c == '_' || c == '.' || c == ':';
      });
  if (plain) {
    std::lock_guard<std::mutex> guard(GCacheLock);
    auto& cache = NameCache();
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    int codePage = 0;
    for (const auto& e : CodePageTable)
      if (name == e.Name) codePage = e.CodePage;
    auto enc = std::make_shared<TIconvEncoding>(name, codePage, false);
    if (enc->Usable()) {
      cache.emplace(name, enc);
      return enc;
    }
  }
  throw EPxException(PxSystemText(RSUnknownEncoding, {std::string(charsetName)}));
}

const IPxTextEncoding& EnsureEncoding(IPxTextEncoding& encoding, TPxTextEncodingType defaultType) {
  if (!encoding) encoding = PraxoTextEncoding(defaultType);
  return encoding;
}

}  // namespace Praxo
