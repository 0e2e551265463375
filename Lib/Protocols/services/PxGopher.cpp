#include "Protocols/services/PxGopher.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <utility>

#include "Protocols/netservices/PxQueryConnection.h"
#include "core/PxBuffer.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxReplyRFC.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxScopeGuard.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

#ifdef __SSE2__
#include <emmintrin.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#endif

namespace Praxo {

namespace {

constexpr std::string_view InfoPrefix = "+INFO: ";

// One line of the answer; at the server's close the bytes after the last line break make a last
// line of their own. False once nothing is left.
bool NextLine(TPxIOHandler& io, std::string& line, const IPxTextEncoding& encoding) {
  try {
    line = io.ReadLn(LF, PxTimeoutDefault, -1, encoding);
  } catch (const EPxConnClosedGracefully&) {
    if (io.InputBufferIsEmpty()) return false;
    line = io.InputBufferAsString(encoding);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  if (io.ReadLnTimedOut()) throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
  return true;
}

// The lines of an answer, cut out of the connection's input buffer where they lie: a long menu
// costs no copy and no allocation per line beyond its item. The first bytes may come from
// elsewhere (carried); a line that spans two reads is put together in a buffer of its own. A
// line longer than the handler's MaxLineLength raises as ReadLn does, as soon as it is known.
// At the server's close a last line without its line break counts. A line that is not UTF-8
// comes back with its bad sequences replaced. A line stays valid until the next call.
class TLineSource {
 public:
  TLineSource(TPxIOHandler& io, std::string carried)
      : FIO(io), FCarry(std::move(carried)), FRecvBufferSize(io.RecvBufferSize()) {
    // A menu is read in large pieces while it streams: a long one costs fewer reads, and fewer
    // acknowledgements each waking the server to send the next window.
    if (FRecvBufferSize < MenuRecvBufferSize) FIO.SetRecvBufferSize(MenuRecvBufferSize);
  }
  ~TLineSource() {
    FIO.InputBuffer().Remove(FTaken);
    FIO.SetRecvBufferSize(FRecvBufferSize);
  }
  TLineSource(const TLineSource&) = delete;
  TLineSource& operator=(const TLineSource&) = delete;

  bool Next(std::string_view& line) {
    TPxBuffer& buffer = FIO.InputBuffer();
    LetGoOfLast();
    for (;;) {
      const std::string_view data = buffer.AsView();
      const std::size_t lf = data.find('\n');
      if (lf != std::string_view::npos && FCarry.empty()) {
        FTaken = lf + 1;
        // The bytes after the head are looked at for anything but ASCII once, not line by line.
        if (FAscii < lf) FAscii = AsciiPrefixLength(data.data(), data.size());
        return Take(data.substr(0, lf), line, FAscii >= lf);
      }
      if (lf != std::string_view::npos) {
        FCarry.append(data.substr(0, lf));
        Drop(lf + 1);
        FCarryTaken = true;
        return Take(FCarry, line);
      }
      if (!data.empty()) {
        // One more byte than the limit may be the CR of the line break.
        CheckLength(FCarry.size() + data.size(), 1);
        FCarry.append(data);
        Drop(data.size());
      }
      if (FClosed) {
        if (FCarry.empty()) return false;
        FCarryTaken = true;
        return Take(FCarry, line);
      }
      Fill();
    }
  }

  /// The bytes buffered after the last line given out, for a caller that takes the whole lines
  /// among them itself and then skips them; empty while a line is being put together.
  std::string_view Buffered() {
    LetGoOfLast();
    return FCarry.empty() ? FIO.InputBuffer().AsView() : std::string_view();
  }
  /// Takes count bytes of what Buffered gave.
  void Skip(std::size_t count) { Drop(count); }

  /// Raises as ReadLn does for a line longer than the handler's MaxLineLength (plus slack).
  void CheckLength(std::size_t length, std::size_t slack) const {
    const int limit = FIO.MaxLineLength();
    if (limit > 0 && length > static_cast<std::size_t>(limit) + slack)
      throw EPxReadLnMaxLineLengthExceeded(
          LoadResString(PxResourceStringsCore::RSReadLnMaxLineLengthExceeded));
  }

  /// The line as given out: without a CR before its LF, within the length limit, UTF-8 (bad
  /// sequences replaced unless the caller knows it is ASCII).
  bool Take(std::string_view raw, std::string_view& line, bool ascii = false) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    CheckLength(raw.size(), 0);
    line = raw;
    if (!ascii && !IsValidUTF8(line)) {
      FSanitized = SanitizeUTF8(line);
      line = FSanitized;
    }
    return true;
  }

 private:
  void Drop(std::size_t count) {
    FIO.InputBuffer().Remove(count);
    FAscii -= std::min(FAscii, count);
  }

  void LetGoOfLast() {
    Drop(FTaken);
    FTaken = 0;
    if (FCarryTaken) {
      FCarry.clear();
      FCarryTaken = false;
    }
  }

  // One read from the connection into its (now empty) input buffer, within the read timeout.
  void Fill() {
    FIO.CheckForDataOnSource(PxTimeoutDefault);
    if (!FIO.InputBuffer().IsEmpty()) return;
    if (FIO.ClosedGracefully()) {
      FClosed = true;
      return;
    }
    if (!FIO.Connected())
      throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
    throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
  }

  static constexpr std::size_t MenuRecvBufferSize = 128 * 1024;

  TPxIOHandler& FIO;
  std::string FCarry;        ///< a line begun in an earlier read (or the carried bytes)
  std::size_t FRecvBufferSize;  ///< the handler's own, set again at the end
  bool FCarryTaken = false;  ///< the last line given out was FCarry
  std::size_t FTaken = 0;    ///< the bytes of the buffer the last line given out holds
  std::size_t FAscii = 0;    ///< the bytes from the buffer's head known to be ASCII
  bool FClosed = false;
  std::string FSanitized;
};

// The fields of a menu line split at its TABs: the type and title, selector, server, port and
// the Gopher+ field (which ends at a further TAB); a missing field is empty. Kept as positions:
// a field is put together only where it is used.
struct TMenuFields {
  std::string_view Line;
  std::size_t Begin[5];
  std::size_t End[5];
  std::string_view operator[](int field) const {
    return std::string_view(Line.data() + Begin[field], End[field] - Begin[field]);
  }
};

TMenuFields SplitMenuLine(std::string_view line) {
  TMenuFields result;
  const char* text = line.data();
  const std::size_t size = line.size();
  result.Line = line;
  std::size_t start = 0;
  int field = 0;
  auto cut = [&](std::size_t tab) {
    result.Begin[field] = start;
    result.End[field++] = tab;
    start = tab + 1;
  };
#ifdef __SSE2__
  if (size >= 16) {
    // Sixteen bytes per test: a menu line holds its four TABs in some eighty bytes. The last
    // test ends at the line's end, over bytes already looked at, which its mask leaves out.
    const __m128i tab = _mm_set1_epi8('\t');
    for (std::size_t i = 0; field < 5 && i < size; i += 16) {
      const std::size_t at = std::min(i, size - 16);
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)), tab)));
      mask &= ~0u << (i - at);
      for (; mask && field < 5; mask &= mask - 1)
        cut(at + static_cast<std::size_t>(__builtin_ctz(mask)));
    }
  } else
#endif
  {
    for (std::size_t i = 0; field < 5 && i < size; ++i)
      if (text[i] == '\t') cut(i);
  }
  if (field < 5) cut(size);
  for (; field < 5; ++field) result.Begin[field] = result.End[field] = size;
  return result;
}

// Whether count bytes at a and at b are the same: inline, a word at a time, for the few bytes of
// a host name; the last word ends at the end (over bytes already compared).
bool SameBytes(const char* a, const char* b, std::size_t count) {
  auto word = [](const char* at) {
    std::uint64_t value;
    std::memcpy(&value, at, 8);
    return value;
  };
  if (count < 8) {
    for (; count; --count)
      if (*a++ != *b++) return false;
    return true;
  }
#ifdef __SSE2__
  if (count >= 16 && count <= 32) {
    auto pair = [](const char* x, const char* y) {
      const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
      const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(left, right)) == 0xFFFF;
    };
    return pair(a, b) && pair(a + count - 16, b + count - 16);
  }
#endif
  for (std::size_t at = 0; at + 8 < count; at += 8)
    if (word(a + at) != word(b + at)) return false;
  return word(a + count - 8) == word(b + count - 8);
}

// A port field: its decimal value when it is one in 0..65535, else 0.
std::uint16_t PortOf(std::string_view field) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!field.empty() && field.size() <= 5 && digit(field.front()) && digit(field.back())) {
    // Most port fields: digits only, no blanks to trim.
    unsigned value = 0;
    for (char c : field) {
      if (!digit(c)) return 0;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
  }
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  if (field.empty() || field.size() > 5) return 0;
  unsigned value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

// Blanks and control characters go at both ends of a menu line, but not a TAB: it separates the
// fields, and an empty first or last field must stay one.
bool Trimmable(char c) { return static_cast<unsigned char>(c) <= ' ' && c != '\t'; }

// The fields of a trimmed menu line from the offsets of its first TABs (at most five, all within
// the line; offset: where the trimmed line begins among the bytes they count from), as
// SplitMenuLine would split it.
TMenuFields SplitAtTabs(std::string_view line, std::size_t offset, const std::size_t* tabs,
                        int tabCount) {
  TMenuFields result;
  result.Line = line;
  const std::size_t size = line.size();
  std::size_t start = 0;
  int field = 0;
  for (; field < tabCount; ++field) {
    const std::size_t tab = tabs[field] - offset;
    result.Begin[field] = start;
    result.End[field] = tab;
    start = tab + 1;
  }
  if (field < 5) {
    result.Begin[field] = start;
    result.End[field++] = size;
  }
  for (; field < 5; ++field) result.Begin[field] = result.End[field] = size;
  return result;
}

// What a look at 64 bytes of a menu shows: a bit for each LF, each TAB and each byte beyond
// ASCII (bit i: the byte at i).
struct TMasks64 {
  std::uint64_t Lf;
  std::uint64_t Tab;
  std::uint64_t High;
};

// The masks of count blocks of 64 bytes at text, one after another.
using TScanBlocks = void (*)(const char* text, std::size_t count, TMasks64* masks);

#ifdef __SSE2__
void ScanBlocksSSE2(const char* text, std::size_t count, TMasks64* masks) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  for (std::size_t block = 0; block < count; ++block, text += 64) {
    TMasks64 found{0, 0, 0};
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * part));
      const int shift = 16 * part;
      found.Lf |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)))) << shift;
      found.Tab |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, tab)))) << shift;
      found.High |= std::uint64_t(unsigned(_mm_movemask_epi8(bytes))) << shift;
    }
    masks[block] = found;
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define PX_GOPHER_AVX2 1
// The same 32 bytes at a time, on processors that have AVX2 (chosen when the program runs).
__attribute__((target("avx2"))) void ScanBlocksAVX2(const char* text, std::size_t count,
                                                    TMasks64* masks) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i tab = _mm256_set1_epi8('\t');
  for (std::size_t block = 0; block < count; ++block, text += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32));
    const unsigned lfLow = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lf)));
    const unsigned lfHigh = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lf)));
    const unsigned tabLow = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, tab)));
    const unsigned tabHigh = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, tab)));
    masks[block] = TMasks64{std::uint64_t(lfLow) | std::uint64_t(lfHigh) << 32,
                            std::uint64_t(tabLow) | std::uint64_t(tabHigh) << 32,
                            std::uint64_t(unsigned(_mm256_movemask_epi8(low))) |
                                std::uint64_t(unsigned(_mm256_movemask_epi8(high))) << 32};
  }
}
#endif
#else
void ScanBlocksPlain(const char* text, std::size_t count, TMasks64* masks) {
  for (std::size_t block = 0; block < count; ++block, text += 64) {
    TMasks64 found{0, 0, 0};
    for (int i = 0; i < 64; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      found.Lf |= std::uint64_t(byte == '\n') << i;
      found.Tab |= std::uint64_t(byte == '\t') << i;
      found.High |= std::uint64_t(byte >> 7) << i;
    }
    masks[block] = found;
  }
}
#endif

TScanBlocks ChooseScanBlocks() {
#if defined(PX_GOPHER_AVX2)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? ScanBlocksAVX2 : ScanBlocksSSE2;
#elif defined(__SSE2__)
  return ScanBlocksSSE2;
#else
  return ScanBlocksPlain;
#endif
}

// The lines of a menu's buffered bytes, from the bits of their LFs and TABs: the masks are made
// for windows of up to 4 KiB, 64 bytes at a time, so that each byte is looked at once, and the
// LFs and TABs are then taken in order, bit by bit.
class TMenuScanner {
 public:
  TMenuScanner(const char* text, std::size_t size) : FText(text), FSize(size) {}

  /// The next line (the first begins at the first byte, each other after the last one's LF):
  /// the offset of its LF and of its first TABs (at most five), and whether a byte before its
  /// LF is beyond ASCII. False when no LF follows.
  bool Next(std::size_t& lf, std::size_t (&tabs)[5], int& tabCount, bool& beyondAscii) {
    // The present block's state in locals while its bits are taken.
    int count = 0;
    for (;;) {
      std::uint64_t bits = FBits;
      const std::uint64_t lfs = FLf;
      const std::size_t blockAt = FBlockAt;
      while (bits) {
        const auto bit = static_cast<unsigned>(__builtin_ctzll(bits));
        bits &= bits - 1;
        if (lfs >> bit & 1) {
          FBits = bits;
          lf = blockAt + bit;
          tabCount = count;
          const std::uint64_t before = (std::uint64_t(1) << bit) - 1;
          beyondAscii = FLineHigh || (FHigh & before) != 0;
          FLineHigh = false;
          FHigh &= ~before & ~(std::uint64_t(1) << bit);  // what follows the LF
          return true;
        }
        if (count < 5) tabs[count++] = blockAt + bit;
      }
      FBits = 0;
      if (!NextBlock()) return false;
    }
  }

 private:
  static constexpr std::size_t WindowBlocks = 64;

  bool NextBlock() {
    // Bytes beyond ASCII left in the block lie in the line that goes on.
    FLineHigh = FLineHigh || FHigh;
    if (++FBlock >= FBlocks) {
      if (FEnd >= FSize) return false;
      Window(FEnd);
    }
    const TMasks64& masks = FMasks[FBlock];
    FBlockAt = FBase + 64 * FBlock;
    FLf = masks.Lf;
    FBits = masks.Lf | masks.Tab;
    FHigh = masks.High;
    return true;
  }

  // The masks of the window beginning at at; a last part block is looked at with zeros after
  // it (neither LF nor TAB nor beyond ASCII).
  void Window(std::size_t at) {
    static const TScanBlocks scan = ChooseScanBlocks();
    const std::size_t left = FSize - at;
    const std::size_t blocks = std::min(WindowBlocks, (left + 63) / 64);
    const std::size_t whole = std::min(blocks, left / 64);
    scan(FText + at, whole, FMasks);
    if (whole < blocks) {
      char last[64] = {};
      std::memcpy(last, FText + at + 64 * whole, left - 64 * whole);
      scan(last, 1, FMasks + whole);
    }
    FBase = at;
    FEnd = at + 64 * blocks;
    FBlocks = blocks;
    FBlock = 0;
  }

  const char* FText;
  std::size_t FSize;
  std::size_t FBase = 0;  ///< the window: bytes [FBase, FEnd) (the last may pass FSize)
  std::size_t FEnd = 0;
  std::size_t FBlocks = 0;
  std::size_t FBlock = 0;  ///< the present block of the window, at FBlockAt
  std::size_t FBlockAt = 0;
  std::uint64_t FBits = 0;  ///< its LFs and TABs not taken yet
  std::uint64_t FLf = 0;    ///< its LFs
  std::uint64_t FHigh = 0;  ///< its bytes beyond ASCII in the present line or after it
  bool FLineHigh = false;   ///< a byte beyond ASCII in an earlier block of the present line
  TMasks64 FMasks[WindowBlocks];
};

}  // namespace

// ---- the menu item

namespace {

std::unique_ptr<TPxHeaderList> MakeBlock() {
  auto block = std::make_unique<TPxHeaderList>(TPxHeaderQuotingType::QuotePlain);
  block->SetFoldLines(false);
  block->SetUnfoldLines(false);
  return block;
}

}  // namespace

struct TPxGopherMenuItem::TExtras {
  std::unique_ptr<TPxHeaderList> GopherBlock;
  std::unique_ptr<TStringList> Views;
  std::unique_ptr<TStringList> Abstract;
  std::unique_ptr<TPxHeaderList> Ask;
  std::unique_ptr<TPxEMailAddressItem> AdminEMail;
  std::string URL;
};

TPxGopherMenuItem::TPxGopherMenuItem(TCollection* collection) : TCollectionItem(collection) {}

TPxGopherMenuItem::~TPxGopherMenuItem() { delete FStrings.load(std::memory_order_relaxed); }

// Made for every line of a menu: inlined where a menu's lines are parsed (with the two below).
#define PX_GOPHER_LINE_STEP __attribute__((always_inline)) inline

PX_GOPHER_LINE_STEP TPxGopherMenuItem* TPxGopherMenuItem::MakeParsed(
    TCollection* collection, TPxItemPool* pool, std::string_view title, std::string_view selector,
    std::string_view server, const char* sharedServer) {
  // The fields' text and every distance within it fit FServerAt.
  constexpr std::size_t most = std::numeric_limits<std::int32_t>::max() / 4;
  if (title.size() > most || selector.size() > most || server.size() > most)
    throw std::length_error("Gopher menu field");
  // Title and selector lie one after another with one byte between them (the TAB of a whole
  // line, copied at once), the server after them unless it is shared.
  const std::size_t text = title.size() + 1 + selector.size();
  const std::size_t length = text + (sharedServer ? 0 : 1 + server.size());
  void* memory = pool ? pool->New(sizeof(TPxGopherMenuItem) + length)
                      : PxPooledNew(sizeof(TPxGopherMenuItem) + length, nullptr);
  auto* item = ::new (memory) TPxGopherMenuItem(collection);
  char* line = static_cast<char*>(memory) + sizeof(TPxGopherMenuItem);
  auto address = [](std::string_view field) { return reinterpret_cast<std::uintptr_t>(field.data()); };
  auto copy = [](char* to, std::string_view field) {
    if (!field.empty()) std::memcpy(to, field.data(), field.size());
  };
  const bool joined = address(selector) == address(title) + title.size() + 1;
  if (joined && !sharedServer && address(server) == address(selector) + selector.size() + 1) {
    std::memcpy(line, title.data(), length);
  } else if (joined) {
    std::memcpy(line, title.data(), text);
    if (!sharedServer) copy(line + text + 1, server);
  } else {
    copy(line, title);
    copy(line + title.size() + 1, selector);
    if (!sharedServer) copy(line + text + 1, server);
  }
  item->FServerAt = static_cast<std::int32_t>((sharedServer ? sharedServer : line + text + 1) -
                                              static_cast<const char*>(memory));
  item->FLength[fTitle] = static_cast<std::uint32_t>(title.size());
  item->FLength[fSelector] = static_cast<std::uint32_t>(selector.size());
  item->FLength[fServer] = static_cast<std::uint32_t>(server.size());
  return item;
}

TPxGopherMenuItem::TStrings3& TPxGopherMenuItem::Strings() const {
  TStrings3* strings = FStrings.load(std::memory_order_acquire);
  if (strings) return *strings;
  auto made = std::make_unique<TStrings3>();
  // Another thread may have put its block in place meanwhile: then that one stays.
  if (FStrings.compare_exchange_strong(strings, made.get(), std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
    NoteMemoryMade();
    return *made.release();
  }
  return *strings;
}

void TPxGopherMenuItem::NoteMemoryMade() const {
  TCollection* collection = Collection();
  if (collection && typeid(*collection) == typeid(TPxGopherMenu))
    static_cast<TPxGopherMenu*>(collection)->FItemMemory.store(true, std::memory_order_relaxed);
}

const std::string& TPxGopherMenuItem::MakeField(TField field) const {
  std::atomic<std::uint8_t>& state = FState[field];
  for (;;) {
    std::uint8_t seen = fsText;
    if (state.compare_exchange_strong(seen, fsMaking, std::memory_order_acquire)) {
      std::string* made = nullptr;
      try {
        made = &Strings().Fields[field];
        if (FLength[field]) {
          const char* text = field == fServer  ? ServerText()
                             : field == fTitle ? Text()
                                               : Text() + FLength[fTitle] + 1;
          made->assign(text, FLength[field]);
        }
      } catch (...) {
        state.store(fsText, std::memory_order_release);
        throw;
      }
      state.store(fsMade, std::memory_order_release);
      return *made;
    }
    if (seen == fsMade) return FStrings.load(std::memory_order_relaxed)->Fields[field];
    // Another thread is making it: a copy of a few bytes.
    std::this_thread::yield();
  }
}

TPxGopherMenuItem::TExtras& TPxGopherMenuItem::Extras() {
  if (!FExtras) {
    FExtras = std::make_unique<TExtras>();
    NoteMemoryMade();
  }
  return *FExtras;
}

TPxHeaderList& TPxGopherMenuItem::GopherBlock() {
  TExtras& extras = Extras();
  if (!extras.GopherBlock) extras.GopherBlock = MakeBlock();
  return *extras.GopherBlock;
}

const TPxHeaderList& TPxGopherMenuItem::GopherBlock() const {
  static const TPxHeaderList empty(TPxHeaderQuotingType::QuotePlain);
  return FExtras && FExtras->GopherBlock ? *FExtras->GopherBlock : empty;
}

TStrings& TPxGopherMenuItem::Views() {
  TExtras& extras = Extras();
  if (!extras.Views) extras.Views = std::make_unique<TStringList>();
  return *extras.Views;
}

TStrings& TPxGopherMenuItem::AAbstract() {
  TExtras& extras = Extras();
  if (!extras.Abstract) extras.Abstract = std::make_unique<TStringList>();
  return *extras.Abstract;
}

TPxHeaderList& TPxGopherMenuItem::Ask() {
  TExtras& extras = Extras();
  if (!extras.Ask) extras.Ask = std::make_unique<TPxHeaderList>(TPxHeaderQuotingType::QuotePlain);
  return *extras.Ask;
}

TPxEMailAddressItem& TPxGopherMenuItem::AdminEMail() {
  TExtras& extras = Extras();
  if (!extras.AdminEMail) extras.AdminEMail = std::make_unique<TPxEMailAddressItem>();
  return *extras.AdminEMail;
}

const std::string& TPxGopherMenuItem::URL() const {
  static const std::string empty;
  return FExtras ? FExtras->URL : empty;
}

void TPxGopherMenuItem::SetURL(std::string value) { Extras().URL = std::move(value); }

std::string TPxGopherMenuItem::LastModified() const { return GopherBlock().Values(" Mod-Date"); }
std::string TPxGopherMenuItem::Organization() const { return GopherBlock().Values(" Org"); }
std::string TPxGopherMenuItem::Location() const { return GopherBlock().Values(" Loc"); }
std::string TPxGopherMenuItem::Geog() const { return GopherBlock().Values(" Geog"); }

int TPxGopherMenuItem::ReadBlockContinuation(int index, TStrings& target) {
  const TPxHeaderList& block = std::as_const(*this).GopherBlock();
  while (index + 1 < block.Count() && !block[index + 1].empty() && block[index + 1][0] == ' ') {
    ++index;
    target.Add(TrimLeft(block[index]));
  }
  return index;
}

void TPxGopherMenuItem::DoneSettingInfoBlock() {
  Views().Clear();
  AAbstract().Clear();
  Ask().Clear();
  const TPxHeaderList& block = std::as_const(*this).GopherBlock();
  for (int i = 0; i < block.Count(); ++i) {
    const std::string& line = block[i];
    const std::string_view name = std::string_view(line).substr(0, std::min(line.find(':'), line.size()));
    if (TextIsSame(name, "+VIEWS"))
      i = ReadBlockContinuation(i, Views());
    else if (TextIsSame(name, "+ABSTRACT"))
      i = ReadBlockContinuation(i, AAbstract());
    else if (TextIsSame(name, "+ASK"))
      i = ReadBlockContinuation(i, Ask());
  }
  AdminEMail().SetText(block.Values(" Admin"));
}

// ---- the menu

TPxGopherMenu::TPxGopherMenu(std::shared_ptr<TMemory> memory) : FMemory(std::move(memory)) {
  FPool.SetReserve(FMemory->Blocks);
  std::lock_guard lock(FMemory->Lock);
  SetEmptyItemList(std::move(FMemory->List));
  FMemory->List.clear();
}

PX_GOPHER_LINE_STEP TPxGopherMenuItem* TPxGopherMenu::AddParsed(std::string_view title,
                                                                std::string_view selector,
                                                                std::string_view server) {
  const bool own = NoteClass();
  const TPxItemPool* const present = FPool.Present();
  TPxItemPool& pool = Pool();
  // A fresh pool forgets the last server: that text lies in the memory of the pool before,
  // which goes with its items, and a pool made later may be made where that one was (its
  // address then names another pool).
  if (&pool != present) FLastServer = nullptr;
  // The server of the last parsed item, when this one names the same and comes from the same
  // pool (a fresh pool is another object than the present one while both exist; Add forgets it).
  const char* shared = &pool == present && FLastServerPool == present && FLastServer &&
                               server.size() == FLastServerLength &&
                               SameBytes(server.data(), FLastServer, server.size())
                           ? FLastServer
                           : nullptr;
  const std::size_t text = title.size() + 1 + selector.size();
  if (shared) {
    // Shared when the item goes into the pool's present block after the shared text, within
    // the distance an item's FServerAt holds.
    const std::byte* at = pool.NextAt(sizeof(TPxGopherMenuItem) + text);
    constexpr auto farthest = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    if (!at || static_cast<std::size_t>(at - reinterpret_cast<const std::byte*>(shared)) > farthest)
      shared = nullptr;
  }
  std::unique_ptr<TCollectionItem> item(
      TPxGopherMenuItem::MakeParsed(this, &pool, title, selector, server, shared));
  auto* parsed = static_cast<TPxGopherMenuItem*>(item.get());
  // A parsed item leaves a menu of this class as its hooks would (a derived one may have
  // hooks of its own).
  if (own)
    AppendWithoutHooks(std::move(item));
  else
    AddItem(std::move(item));
  if (!shared && !server.empty()) {
    // Where MakeParsed put the server's text, found without a look at the item just written.
    FLastServer = reinterpret_cast<const char*>(parsed) + sizeof(TPxGopherMenuItem) + text + 1;
    FLastServerLength = static_cast<std::uint32_t>(server.size());
    FLastServerPool = &pool;
  }
  return parsed;
}

void TPxGopherMenu::Notify(TCollectionItem* item, TCollectionNotification action) {
  FOnlyParsed = false;
  TTypedCollection<TPxGopherMenuItem>::Notify(item, action);
}

TPxGopherMenu::~TPxGopherMenu() {
  std::vector<std::unique_ptr<TCollectionItem>> items = TakeAllItems();
  TPxItemPool* pool = FPool.Present();
  if (FOnlyParsed && !FItemMemory.load(std::memory_order_relaxed) && pool && !items.empty() &&
      pool->Made() == static_cast<std::int64_t>(items.size())) {
    // Every item the pool made, nothing of their own to free: their storage goes at once.
    for (std::unique_ptr<TCollectionItem>& item : items) item.release();
    pool->ReleaseMade(static_cast<std::int64_t>(items.size()));
    items.clear();
    if (FMemory) {
      std::lock_guard lock(FMemory->Lock);
      FMemory->List.swap(items);
    }
    return;
  }
  // Items of the menu's own class come from PxPooledNew: their memory goes back together, each
  // pool's share counted off at once (in the order the collection frees them, last first).
  TPxPooledRelease release;
  // An item is looked at a few items ahead of its turn: a long menu's items are mostly no longer
  // in the cache, and each one's turn then finds it there.
  constexpr std::ptrdiff_t ahead = 8;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (items.rend() - it > ahead) __builtin_prefetch(it[ahead].get());
    TCollectionItem* item = it->get();
    if (typeid(*item) == typeid(TPxGopherMenuItem)) {
      it->release();
      static_cast<TPxGopherMenuItem*>(item)->TPxGopherMenuItem::~TPxGopherMenuItem();
      release.Add(item);
    } else {
      it->reset();
    }
  }
  if (FMemory) {
    items.clear();
    std::lock_guard lock(FMemory->Lock);
    FMemory->List.swap(items);
  }
}

// ---- the client

TPxGopher::TPxGopher() { FPort = 70; }

TPxReplyClass TPxGopher::GetReplyClass() const {
  // A Gopher+ error number is any number, not an RFC reply code.
  return PxReplyClass<TPxReply>();
}

void TPxGopher::CheckField(std::string_view value) {
  for (char c : value)
    if (c == '\t' || c == '\r' || c == '\n' || c == '\0')
      throw EPxGopherInvalidField(LoadResString(PxResourceStringsGopher::RSGopherInvalidField));
}

TPxGopherMenuItem* TPxGopher::MenuItemFromString(std::string_view line, TPxGopherMenu* menu) {
  while (!line.empty() && Trimmable(line.front())) line.remove_prefix(1);
  while (!line.empty() && Trimmable(line.back())) line.remove_suffix(1);
  const TMenuFields split = SplitMenuLine(line);
  return ItemFromFields(split[0], split[1], split[2], split[3], split[4], menu);
}

PX_GOPHER_LINE_STEP TPxGopherMenuItem* TPxGopher::ItemFromFields(
    std::string_view first, std::string_view selector, std::string_view server,
    std::string_view port, std::string_view plus, TPxGopherMenu* menu) {
  const std::string_view title = first.empty() ? first : first.substr(1);
  TPxGopherMenuItem* item =
      menu ? menu->AddParsed(title, selector, server)
           : TPxGopherMenuItem::MakeParsed(nullptr, nullptr, title, selector, server);
  item->SetItemType(first.empty() ? '3' : first[0]);
  item->SetPort(PortOf(port));
  item->SetGopherPlusItem(plus.starts_with('+'));
  return item;
}

namespace {

[[noreturn]] __attribute__((noinline)) void RaiseTooManyItems(std::size_t most) {
  throw EPxGopherLimitExceeded(
      PraxoFormat(LoadResString(PxResourceStringsGopher::RSGopherTooManyItems),
                  {static_cast<std::int64_t>(most)}));
}

}  // namespace

inline void TPxGopher::CheckRoom(const TPxGopherMenu& menu) const {
  if (static_cast<std::size_t>(menu.Count()) >= FMaxItems) RaiseTooManyItems(FMaxItems);
}

TPxGopherMenuItem* TPxGopher::AddItem(std::string_view line, TPxGopherMenu& menu) {
  CheckRoom(menu);
  return MenuItemFromString(line, &menu);
}

std::unique_ptr<TPxGopherMenu> TPxGopher::NewMenu() {
  return std::unique_ptr<TPxGopherMenu>(new TPxGopherMenu(FMenuMemory));
}

void TPxGopher::DoMenuItem(TPxGopherMenuItem* item) {
  if (OnMenuItem) OnMenuItem(this, item);
}

void TPxGopher::Request(const std::string& line) {
  Connect();
  IOHandler()->WriteLn(line, PraxoTextEncoding_UTF8());
}

TPxGopher::TAnswerHead TPxGopher::ReadAnswerHead() {
  TPxIOHandler& io = *IOHandler();
  TAnswerHead head;
  const char first = static_cast<char>(io.ReadByte());
  if (first == '+') {
    head.Plus = true;
    const std::string rest = Trim(io.ReadLn());
    head.Length = PraxoStrToInt64(rest, 0);
    return head;
  }
  if (first == '-') {
    io.ReadLn();  // the rest of the head line
    std::string data = PxQueryConnection::ReadUntilClosed(io, FMaxTextSize);
    // The error number leads the data, the text follows; a final "." line is not text.
    const std::string trimmed = TrimRight(data);
    std::string_view rest = trimmed;
    if (rest.ends_with("\n.") || rest == ".") rest.remove_suffix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    const int code = digits ? PraxoStrToInt(rest.substr(0, std::min<std::size_t>(digits, 9)), 0) : 0;
    const std::string text = Trim(rest.substr(digits));
    LastCmdResult().SetReply(code, text);
    throw EPxReplyRFCError(code, text);
  }
  head.Carried.assign(1, first);
  return head;
}

void TPxGopher::ProcessDirectory(TPxIOHandler& io, std::string carried, TPxGopherMenu& menu,
                                 std::int64_t length) {
  BeginWork(TPxWorkMode::wmRead, length > 0 ? length : 0);
  TPxScopeGuard endWork([this] { EndWork(TPxWorkMode::wmRead); });
  TLineSource lines(io, std::move(carried));
  // The whole lines of each read are taken where they lie, one after another; true at the end
  // line. A handler of OnMenuItem that touches the connection's input buffer ends the run: the
  // lines taken so far leave the buffer, and the next run starts from what it holds then.
  auto takeBuffered = [&]() -> bool {
    const std::string_view data = lines.Buffered();
    const char* const text = data.data();
    const std::size_t size = data.size();
    std::size_t at = 0;
    auto report = [&](TPxGopherMenuItem* item) {
      DoMenuItem(item);
      const TPxBuffer& buffer = io.InputBuffer();
      return reinterpret_cast<const char*>(buffer.Data()) == text && buffer.Size() == size;
    };
    TMenuScanner scanner(text, size);
    std::size_t lf;
    std::size_t tabs[5];
    int tabCount;
    bool beyondAscii;
    while (scanner.Next(lf, tabs, tabCount, beyondAscii)) {
      const char* const begin = text + at;
      if (beyondAscii) {
        std::string_view line;
        lines.Take(std::string_view(begin, lf - at), line);
        at = lf + 1;
        if (line == ".") {
          lines.Skip(at);
          return true;
        }
        if (!report(AddItem(line, menu))) break;
        continue;
      }
      // Most lines: ASCII, their LF and TABs read off the scanner's bits.
      std::size_t end = lf - at;
      if (end && begin[end - 1] == '\r') --end;
      lines.CheckLength(end, 0);
      const std::size_t offset = at;
      at = lf + 1;
      if (end == 1 && begin[0] == '.') {
        lines.Skip(at);
        return true;
      }
      // Neither end trims a TAB: every TAB found stays within the trimmed line.
      std::size_t first = 0;
      while (first < end && Trimmable(begin[first])) ++first;
      while (end > first && Trimmable(begin[end - 1])) --end;
      CheckRoom(menu);
      TPxGopherMenuItem* item;
      const char* const trimmed = begin + first;
      const std::size_t from = offset + first;
      const std::size_t length = end - first;
      if (tabCount >= 3) {
        // Type and title, selector, server and port at least: the fields straight from the
        // TABs' offsets (within the trimmed line).
        const std::size_t tab0 = tabs[0] - from, tab1 = tabs[1] - from, tab2 = tabs[2] - from;
        const std::size_t tab3 = tabCount > 3 ? tabs[3] - from : length;
        const std::size_t tab4 = tabCount > 4 ? tabs[4] - from : length;
        auto field = [trimmed](std::size_t fieldBegin, std::size_t fieldEnd) {
          return std::string_view(trimmed + fieldBegin, fieldEnd - fieldBegin);
        };
        item = ItemFromFields(field(0, tab0), field(tab0 + 1, tab1), field(tab1 + 1, tab2),
                              field(tab2 + 1, tab3),
                              tabCount > 3 ? field(tab3 + 1, tab4) : std::string_view(), &menu);
      } else {
        const TMenuFields split =
            SplitAtTabs(std::string_view(trimmed, length), from, tabs, tabCount);
        item = ItemFromFields(split[0], split[1], split[2], split[3], split[4], &menu);
      }
      if (!report(item)) break;
    }
    lines.Skip(at);
    return false;
  };
  std::string_view line;
  for (;;) {
    if (takeBuffered()) return;
    // A line begun in this read and ended in a later one, or the last one at the close.
    if (!lines.Next(line) || line == ".") return;
    DoMenuItem(AddItem(line, menu));
  }
}

void TPxGopher::LoadExtendedDirectory(TPxIOHandler& io, std::string carried,
                                      TPxGopherMenu& menu) {
  TPxGopherMenuItem* current = nullptr;
  auto complete = [&] {
    if (!current) return;
    current->DoneSettingInfoBlock();
    DoMenuItem(current);
    current = nullptr;
  };
  TLineSource lines(io, std::move(carried));
  std::string_view line;
  while (lines.Next(line)) {
    if (line == ".") break;
    if (line.starts_with(InfoPrefix)) {
      complete();
      current = AddItem(line.substr(InfoPrefix.size()), menu);
      current->GopherBlock().Add(line);
    } else if (!line.empty() && current) {
      current->GopherBlock().Add(line);
    }
  }
  // A close before the end line ends the menu as well: the last item is complete then too.
  complete();
}

std::unique_ptr<TPxGopherMenu> TPxGopher::GetMenu(std::string_view selector, bool isGopherPlus,
                                                  std::string_view view) {
  CheckField(selector);
  CheckField(view);
  std::unique_ptr<TPxGopherMenu> menu = NewMenu();
  TPxScopeGuard disconnect([this] { Disconnect(false); });
  if (!isGopherPlus) {
    Request(std::string(selector));
    ProcessDirectory(*IOHandler(), {}, *menu, 0);
  } else {
    Request(std::string(selector) + "\t+" + std::string(view));
    TAnswerHead head = ReadAnswerHead();
    ProcessDirectory(*IOHandler(), std::move(head.Carried), *menu, head.Length);
  }
  return menu;
}

std::unique_ptr<TPxGopherMenu> TPxGopher::GetExtendedMenu(std::string_view selector,
                                                          std::string_view view) {
  CheckField(selector);
  CheckField(view);
  std::unique_ptr<TPxGopherMenu> menu = NewMenu();
  TPxScopeGuard disconnect([this] { Disconnect(false); });
  Request(std::string(selector) + "\t$" + std::string(view));
  TAnswerHead head = ReadAnswerHead();
  if (head.Plus)
    LoadExtendedDirectory(*IOHandler(), {}, *menu);
  else
    ProcessDirectory(*IOHandler(), std::move(head.Carried), *menu, 0);
  return menu;
}

std::unique_ptr<TPxGopherMenu> TPxGopher::Search(std::string_view selector,
                                                 std::string_view query) {
  CheckField(selector);
  CheckField(query);
  std::unique_ptr<TPxGopherMenu> menu = NewMenu();
  TPxScopeGuard disconnect([this] { Disconnect(false); });
  Request(std::string(selector) + "\t" + std::string(query));
  ProcessDirectory(*IOHandler(), {}, *menu, 0);
  return menu;
}

void TPxGopher::ReadText(TStream& dest, std::string carried) {
  // Bytes as they came: each line through the 8-bit encoding, which maps every byte to itself.
  TPxIOHandler& io = *IOHandler();
  const IPxTextEncoding bytes = PraxoTextEncoding_8Bit();
  std::string line;
  while (NextLine(io, line, bytes)) {
    if (!carried.empty()) {
      line.insert(0, carried);
      carried.clear();
    }
    if (line == ".") break;
    if (line.starts_with("..")) line.erase(0, 1);
    const TPxBytes raw = ToBytes(line + "\r\n", bytes);
    dest.WriteBuffer(raw.data(), static_cast<std::int64_t>(raw.size()));
  }
}

namespace {

// A view line ("text/plain: <10k>") names its view by the text before its first ":".
std::string ViewName(std::string_view view) {
  return Trim(view.substr(0, std::min(view.find(':'), view.size())));
}

}  // namespace

void TPxGopher::GetFile(std::string_view selector, TStream& destStream, bool isGopherPlus,
                        std::string_view view) {
  CheckField(selector);
  const std::string viewName = ViewName(view);
  if (isGopherPlus) CheckField(viewName);
  TPxScopeGuard disconnect([this] { Disconnect(false); });
  if (!isGopherPlus) {
    Request(std::string(selector));
    IOHandler()->ReadStream(destStream, 0, true);
    return;
  }
  Request(std::string(selector) + "\t+" + viewName);
  TAnswerHead head = ReadAnswerHead();
  if (head.Plus && head.Length == -1) {
    ReadText(destStream, {});
    return;
  }
  if (!head.Carried.empty()) destStream.WriteBuffer(head.Carried.data(), 1);
  IOHandler()->ReadStream(destStream, 0, true);
}

void TPxGopher::GetTextFile(std::string_view selector, TStream& destStream, bool isGopherPlus,
                            std::string_view view) {
  CheckField(selector);
  const std::string viewName = ViewName(view);
  if (isGopherPlus) CheckField(viewName);
  TPxScopeGuard disconnect([this] { Disconnect(false); });
  if (!isGopherPlus) {
    Request(std::string(selector));
    ReadText(destStream, {});
    return;
  }
  Request(std::string(selector) + "\t+" + viewName);
  TAnswerHead head = ReadAnswerHead();
  if (head.Plus && head.Length == -2) {
    IOHandler()->ReadStream(destStream, 0, true);
    return;
  }
  ReadText(destStream, std::move(head.Carried));
}

}  // namespace Praxo
