// The text file format's two scans: the forward scan, which reads the record starting at an
// offset into the record buffer (tab expansion, Ctrl-Z, over-long lines), and the backward
// search, which finds where the record before an offset starts.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/records.h"
#include "engine/file_buffer.h"

namespace engine {

// Reads the record at 0-based offset `start` (below fileLength) into block->recordBuffer: the
// line's bytes, spaces after them; sets recordBytes. Answers 0, 33 (Ctrl-Z at the start while
// CTRLZISEOF is on) or the FileBuffer's error, also when the rest of an over-long line cannot
// be read (its count would stop in the middle of the line). After an error the record holds
// spaces (and what the scan stored before the failure) and recordBytes is unchanged or the
// count so far. Inline: the usual line is read in one pass (see the definition below).
// kPlainReads: the caller has seen engine_flag::plainReads set, which answers the fast path's
// tests of the window, the record and its width, and the marker.
// Finish: what each way out of the fast path does (see ScanOnly); a reader may set its record
// fields there, so that every way out is a jump.
struct ScanOnly;
template <bool kPlainReads = false, typename Finish = ScanOnly>
inline int32_t forwardScan(Drv_FCB* block, uint32_t start);

// The same scan taking the byte-by-byte path only (for tests: both must agree).
int32_t forwardScanSlow(Drv_FCB* block, uint32_t start);

// The scan of any line, out of line: forwardScan for the views the fast path does not read.
int32_t forwardScanGeneral(Drv_FCB* block, uint32_t start);

// The general store of the line whose window the fast path fetched (`bytes`: what the fetch of
// recordSize + markerLength bytes at `start` answered, null when it failed), which the fast path
// does not read itself; the record may hold anything the fast path left there.
int32_t forwardScanFetched(Drv_FCB* block, uint32_t start, const char* bytes);

// The fast path's store of a line whose first control byte is a tab at k (the record holds the
// line's bytes before it): tabs of 1 to 16 columns (a power of two) expanded and the line
// stored up to its marker, within the record's width; any other line or tab setting goes to
// forwardScanFetched. For fast reads of records of 16 bytes or more, with a window of
// recordSize + markerLength valid bytes at `bytes`.
int32_t forwardScanTabs(Drv_FCB* block, uint32_t start, const char* bytes, uint32_t k);

// The fast path's end of a buffered line wider than the record whose first recordSize bytes the
// record holds, the window holding no control byte after them and the file going on past
// them: the rest of the line skipped from the record's width, as the general store's end
// skips it (the same fetches), and recordBytes set.
int32_t forwardScanWideRest(Drv_FCB* block, uint32_t start);

// The 0-based start of the record that ends just before `end`, or none when end is 0.
// scratch: at least backwardScratchSize(block) bytes (recordSize + markerLength); a buffered
// search reads in the window and may be given none. Only bytes
// a read really filled are searched; when a read fails, *error (if given) becomes 5 and the
// answer must not be used.
inline std::optional<uint32_t> backwardSearch(Drv_FCB* block, uint32_t end, char* scratch,
                                              int32_t* error = nullptr);

// backwardSearch's answer as a plain number, -1 for none: the general search, out of line
// (an optional returned from a call of another file passes through memory on the way back).
int64_t backwardStart(Drv_FCB* block, uint32_t end, char* scratch, int32_t* error);

// The buffered search's usual case, inline (see the definition below): backwardStart's answer
// without a call, or kUndecided, having changed nothing backwardStart would not change itself.
inline int64_t backwardStartInWindow(Drv_FCB* block, uint32_t end);
constexpr int64_t kUndecided = -2;

// PREVIOUS's usual line in one pass, inline (see the definition below): finds the line before
// `end` as backwardStart does and reads it as forwardScan would, in the one window, when
// the window shows it plain (no control byte before its marker). Answers true having set the
// record, recordStart and recordBytes and left the window as the search and the read would;
// false having changed only what backwardStart's own fetch changes (then the two run).
// For a block with engine_flag::plainReads set, which answers the tests of the marker, the
// window, the record and its width.
inline bool readPlainLineBefore(Drv_FCB* block, uint32_t end);

// backwardStart's first fetch of the `window` bytes before `end` (at least window), out of
// line: answers whether it gave them all, the cursor then just after them.
bool backwardWindow(FileBuffer* buffer, uint32_t end, uint32_t window);

// The scratch size backwardSearch needs: recordSize + markerLength (recordSize counted as at
// least 1). Above 4 GiB it answers 0: no such block can be made.
uint32_t backwardScratchSize(const Drv_FCB* block);

namespace scan_detail {

constexpr char kCtrlZ = 26;
// The widest record the fast path reads; wider ones (which no window of the usual sizes holds
// anyway) take the general scan.
constexpr uint32_t kFastLineWidest = 1u << 24;
// The narrowest record the usual read's fast path takes (its 16-byte steps need 16 at least).
#if defined(__SSE2__)
constexpr uint32_t kFastLineNarrowest = 16;
#else
constexpr uint32_t kFastLineNarrowest = 1;
#endif

// The first index in [from, limit) whose byte is a control byte (below 32), or limit; never
// reads at or past limit.
__attribute__((always_inline)) inline uint32_t firstControl(const char* bytes, uint32_t from,
                                                            uint32_t limit) {
  uint32_t i = from;
#if defined(__SSE2__)
  constexpr uint32_t kLanes = 16;
  const __m128i top = _mm_set1_epi8(31);
  auto controls = [&](uint32_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v)));
  };
  for (; limit - i >= 2 * kLanes; i += 2 * kLanes) {
    if (const uint32_t mask = controls(i) | controls(i + kLanes) << kLanes) {
      return i + static_cast<uint32_t>(__builtin_ctz(mask));
    }
  }
  if (limit - i >= kLanes) {
    if (const uint32_t mask = controls(i)) return i + static_cast<uint32_t>(__builtin_ctz(mask));
    i += kLanes;
  }
  if (i == limit) return limit;
  if (limit - from >= kLanes) {
    // The last few bytes: one load that ends at the limit, less the bytes already searched.
    const uint32_t at = limit - kLanes;
    const uint32_t mask = controls(at) >> (i - at);
    return mask ? i + static_cast<uint32_t>(__builtin_ctz(mask)) : limit;
  }
#endif
  for (; i < limit; ++i) {
    if (static_cast<unsigned char>(bytes[i]) < 32) return i;
  }
  return limit;
}

// Whether the marker (one or two bytes, see readPlainLine) starts at bytes[at]; the bytes
// it would take are valid.
__attribute__((always_inline)) inline bool shortMarkerAt(const char* bytes, uint32_t at,
                                                         const uint8_t* marker,
                                                         uint32_t markerLength) {
  return static_cast<uint8_t>(bytes[at]) == marker[0] &&
         (markerLength == 1 || static_cast<uint8_t>(bytes[at + 1]) == marker[1]);
}

// The same test at a byte the marker is expected at (the line's first control byte): a marker
// of two bytes compared as one 16-bit word.
__attribute__((always_inline)) inline bool shortMarkerWordAt(const char* bytes, uint32_t at,
                                                             const uint8_t* marker,
                                                             uint32_t markerLength) {
  if (markerLength == 1) return static_cast<uint8_t>(bytes[at]) == marker[0];
  uint16_t found;
  uint16_t wanted;
  std::memcpy(&found, bytes + at, sizeof found);
  std::memcpy(&wanted, marker, sizeof wanted);
  return found == wanted;
}

#if defined(__SSE2__)
// Lanes of the 16 bytes that hold a control byte, one bit each: the lanes that 31 less
// leaves at 0 (two steps on v itself, which need no copy of it or of a constant).
__attribute__((always_inline)) inline uint32_t controlLanes(__m128i v) {
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(31)), _mm_setzero_si128())));
}

// 16 lanes that keep a line's byte, then 16 that take a space: the mask for n kept lanes
// starts at 16 - n.
alignas(16) inline constexpr uint8_t kKeptLanes[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

// Stores 16 record bytes at `to`: the first n (0 to 16) of `v`, spaces after them.
__attribute__((always_inline)) inline void storeKept(char* to, __m128i v, uint32_t n) {
  const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeptLanes + 16 - n));
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(to),
      _mm_or_si128(_mm_and_si128(kept, v), _mm_andnot_si128(kept, _mm_set1_epi8(' '))));
}

// Spaces over the record of `size` (at least 16) bytes from k on, its bytes before k stored
// already: 16 a store, the last store ending at the width (the line's bytes all lie before
// it), or, when fewer than 16 bytes follow the line, the last 16 kept up to k.
__attribute__((always_inline)) inline void storeSpacesFrom(char* record, uint32_t size,
                                                           uint32_t k) {
  const size_t last = size - 16;
  if (k <= last) {
    __m128i spaces = _mm_set1_epi8(' ');
    // Hidden from the optimiser, which would otherwise call the library's memset for these
    // few stores.
    __asm__("" : "+x"(spaces));
    // A word-sized index, and no test before the first store (k == last stores it twice).
    size_t j = k;
    do {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(record + j), spaces);
      j += 16;
    } while (j < last);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(record + last), spaces);
  } else {
    storeKept(record + last, _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + last)),
              k - last);
  }
}
#endif

}  // namespace scan_detail

// The forward scan's usual line in one pass, inline in every read: a marker of one or two
// bytes that starts with a control byte other than Ctrl-Z (CR LF, LF), a record of up to
// kFastLineWidest bytes, and a window that holds the line's width and its marker. One pass over
// the record's width, 16 bytes a step, finds the line's first control byte and stores the
// bytes before it as it goes; that control byte being the marker, the rest of the record
// becomes spaces. A line at least as wide as the record has its end searched in the window
// (buffered). Any other line (a tab, a Ctrl-Z or another control byte first, a marker's
// first byte alone, the end of the data near, the end not in the window) goes to the general
// store with the bytes already fetched, so that a pass-through read is never made twice.
// The fast path's ways out when the scan alone is asked for: the count stored, or the general
// store's answer.
struct ScanOnly {
  // Finish::fetchFirst, when this is true, reads a record of fewer than 16 bytes and any
  // whose bytes the window does not hold yet, so that the fast path makes no call but jumps.
  static constexpr bool kFetchesElsewhere = false;
  static int32_t read(Drv_FCB* block, uint32_t bytes) {
    block->recordBytes = bytes;
    return 0;
  }
  static int32_t fetched(Drv_FCB* block, uint32_t start, const char* bytes) {
    return forwardScanFetched(block, start, bytes);
  }
  static int32_t tabs(Drv_FCB* block, uint32_t start, const char* bytes, uint32_t k) {
    return forwardScanTabs(block, start, bytes, k);
  }
  static int32_t wideRest(Drv_FCB* block, uint32_t start) {
    return forwardScanWideRest(block, start);
  }
  static int32_t general(Drv_FCB* block, uint32_t start) {
    return forwardScanGeneral(block, start);
  }
};

// Whether the fast path reads this block's lines: a window and a record, a record of up to
// kFastLineWidest bytes, a marker of one or two bytes that starts with a control byte other than
// Ctrl-Z. (engine_flag::plainReads answers it, and more.)
inline bool fastScannable(const Drv_FCB* block) {
  using namespace scan_detail;
  return block->fileBuffer && block->recordBuffer && block->recordSize - 1 < kFastLineWidest &&
         static_cast<uint32_t>(block->markerLength) - 1 <= 1 && block->marker[0] < 32 &&
         block->marker[0] != kCtrlZ;
}

// The fast path over `bytes`, the window's bytes at `start` as fetch answered them, which hold
// the record's width and its marker (recordSize + markerLength valid bytes), for a block that
// is fastScannable; record and size: the block's recordBuffer and recordSize, as loaded before
// the fetch.
template <bool kPlainReads = false, typename Finish = ScanOnly>
inline int32_t forwardScanBytes(Drv_FCB* block, uint32_t start, const char* bytes, char* record,
                                uint32_t size);

template <bool kPlainReads, typename Finish>
__attribute__((always_inline)) inline int32_t forwardScan(Drv_FCB* block, uint32_t start) {
  FileBuffer* buffer = block->fileBuffer;
  char* record = block->recordBuffer;
  const uint32_t size = block->recordSize;
  if (!kPlainReads && !fastScannable(block)) return Finish::general(block, start);
  const uint32_t window = size + static_cast<uint32_t>(block->markerLength);
  // The window's bytes from start, as fetch answers them: in one test when the window holds
  // the record's width and marker (the usual case), otherwise through fetch.
  // On 32 bits: start lies below fileLength, which never passes 2^31 - 1 (open, the length
  // refresh and every write refuse more), and the window is below 2^25 bytes, so offset +
  // window cannot wrap once start is not below the window's start.
  const uint32_t offset = start - buffer->windowStart;
  const char* bytes;
  if ((buffer->flags & (FileBuffer::buffered | FileBuffer::stale)) == FileBuffer::buffered &&
      start >= buffer->windowStart && offset + window <= buffer->validBytes) {
    buffer->cursor = offset;
    bytes = buffer->data + offset;
  } else if constexpr (Finish::kFetchesElsewhere) {
    return Finish::fetchFirst(block, start);
  } else {
    bytes = buffer->fetch(start, window);
    if (!bytes) return Finish::fetched(block, start, nullptr);
    if (buffer->validBytes - buffer->cursor < window) return Finish::fetched(block, start, bytes);
  }
  return forwardScanBytes<kPlainReads, Finish>(block, start, bytes, record, size);
}

template <bool kPlainReads, typename Finish>
__attribute__((always_inline)) inline int32_t forwardScanBytes(Drv_FCB* block, uint32_t start,
                                                               const char* bytes, char* record,
                                                               const uint32_t size) {
  using namespace scan_detail;
  // The marker, the buffer and the window's fill are loaded again after the search rather than
  // kept (the record's stores may alias them): the search loop then needs fewer registers.
  auto markerLength = [block] { return static_cast<uint32_t>(block->markerLength); };
  auto markerAt = [block, bytes, &markerLength](uint32_t at) {
    return shortMarkerWordAt(bytes, at, block->marker, markerLength());
  };

  uint32_t k = size;  // the first control byte, or size when the width holds none
#if defined(__SSE2__)
  if constexpr (Finish::kFetchesElsewhere && !kPlainReads) {
    if (size < 16) return Finish::fetchFirst(block, start);
  }
  if (kPlainReads || size >= 16) {
    // Each step stores the bytes it searched, whatever they are; spaces then go over the
    // record from the line's end.
    auto load = [bytes](size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    };
    auto store = [record](size_t at, __m128i v) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(record + at), v);
    };
    // One word-sized index for both sides and the loop's test, for a loop with fewer
    // registers.
    const size_t whole = block->recordSize & ~size_t{31};
    size_t i = 0;
    uint32_t lanes = 0;
    for (; i < whole; i += 32) {
      const __m128i low = load(i);
      const __m128i high = load(i + 16);
      store(i, low);
      store(i + 16, high);
      lanes = controlLanes(low) | controlLanes(high) << 16;
      if (lanes) break;
    }
    // Without a hit the steps ended at `whole`: the rest is size's low five bits.
    if (!lanes && (size & 16)) {
      const __m128i v = load(i);
      store(i, v);
      lanes = controlLanes(v);
      if (!lanes) i += 16;
    }
    if (!lanes && (size & 15)) {
      // The last bytes: one load that ends at the record's width, less the bytes searched.
      const uint32_t at = size - 16;
      const __m128i v = load(at);
      store(at, v);
      lanes = controlLanes(v) >> (static_cast<uint32_t>(i) - at);
    }
    if (lanes) {  // then k lies below the width
      k = static_cast<uint32_t>(i) + static_cast<uint32_t>(__builtin_ctz(lanes));
      if (!markerAt(k)) {
        return bytes[k] == '\t' ? Finish::tabs(block, start, bytes, k)
                                : Finish::fetched(block, start, bytes);
      }
      storeSpacesFrom(record, size, k);
      return Finish::read(block, k + markerLength());
    }
  } else
#endif
  {
    k = firstControl(bytes, 0, size);
    if (k < size && !markerAt(k)) {
      return Finish::fetched(block, start, bytes);
    }
    std::memcpy(record, bytes, k);
    std::memset(record + k, ' ', size - k);
    if (k < size) {
      return Finish::read(block, k + markerLength());
    }
  }
  // A line at least as wide as the record: its end, when the window holds it (buffered; a
  // pass-through read leaves the rest to the general store's skip, which reads on from the
  // width, as it always has). A fast path that fetches elsewhere came here through the window's
  // own test, which found it buffered.
  FileBuffer* buffer = block->fileBuffer;
  if ((!Finish::kFetchesElsewhere && !buffer->isBuffered()) ||
      block->fileLength <= uint64_t{start} + size) {
    return Finish::fetched(block, start, bytes);
  }
  const uint32_t inWindow = buffer->validBytes - buffer->cursor;
  const uint32_t end = firstControl(bytes, size, inWindow);
  // No control byte, so no marker and no Ctrl-Z, in the rest of the window: the skip reads on.
  if (end == inWindow) return Finish::wideRest(block, start);
  if (inWindow - end < markerLength()) return Finish::fetched(block, start, bytes);
  if (markerLength() == 1) {
    if (static_cast<uint8_t>(bytes[end]) != block->marker[0]) {
      return Finish::fetched(block, start, bytes);
    }
  } else if (!shortMarkerWordAt(bytes, end, block->marker, 2)) {
    return Finish::fetched(block, start, bytes);
  }
  return Finish::read(block, end + markerLength());
}

// The buffered search of a marker of one or two bytes, as backwardStart's first step makes it
// (the same fetch, placing the window the same way, and the same candidates: the last marker
// that lies wholly before the one ending the record before `end`), with the marker's first
// byte searched 32 bytes a step instead of by a library call. When the window holds no such
// marker and does not reach the file's start, backwardStart decides (its fetch is then
// served from the window).
__attribute__((always_inline)) inline int64_t backwardStartInWindow(Drv_FCB* block, uint32_t end) {
  FileBuffer* buffer = block->fileBuffer;
  const uint32_t markerLength = static_cast<uint32_t>(block->markerLength);
  if (!buffer || !buffer->isBuffered() || markerLength - 1 > 1) return kUndecided;
  const uint64_t window = uint64_t{block->recordSize > 0 ? block->recordSize : 1} + markerLength;
  if (end < window) return kUndecided;
  const uint64_t lead = uint64_t{end} + window;
  const uint32_t windowEnd = lead > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lead);
  const uint32_t first = end - static_cast<uint32_t>(window);
  if (!buffer->fetchBackward(first, static_cast<uint32_t>(window), windowEnd) ||
      buffer->validBytes - buffer->cursor < window) {
    return kUndecided;
  }
  buffer->cursor += static_cast<uint32_t>(window);
  const char* data = buffer->data;
  const uint32_t windowStart = buffer->windowStart;
  const uint8_t* marker = block->marker;
  const char m0 = static_cast<char>(marker[0]);
  auto at = [&](uint32_t i) -> int64_t {
    return markerLength == 1 || static_cast<uint8_t>(data[i + 1]) == marker[1]
               ? int64_t{windowStart} + i + markerLength
               : kUndecided;
  };
  // Candidates lie below top (relative to the window): the whole marker before `end`, less
  // the marker that ends the record before it.
  uint32_t top = end - windowStart - markerLength;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(m0);
  auto hits = [&](uint32_t from) {
    return static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from)), wanted)));
  };
  // The hits of the 32 (or 16) bytes below top, the highest first.
  auto lastOf = [&](uint32_t base, uint32_t lanes) -> int64_t {
    for (; lanes != 0; lanes &= ~(0x80000000u >> __builtin_clz(lanes))) {
      const int64_t found = at(base + 31 - static_cast<uint32_t>(__builtin_clz(lanes)));
      if (found != kUndecided) return found;
    }
    return kUndecided;
  };
  for (; top >= 32; top -= 32) {
    if (const uint32_t lanes = hits(top - 32) | hits(top - 16) << 16) {
      if (const int64_t found = lastOf(top - 32, lanes); found != kUndecided) return found;
    }
  }
  if (top >= 16) {
    if (const uint32_t lanes = hits(top - 16)) {
      if (const int64_t found = lastOf(top - 16, lanes); found != kUndecided) return found;
    }
    top -= 16;
  }
#endif
  for (; top > 0; --top) {
    if (data[top - 1] == m0) {
      if (const int64_t found = at(top - 1); found != kUndecided) return found;
    }
  }
  return windowStart == 0 ? 0 : kUndecided;
}

inline std::optional<uint32_t> backwardSearch(Drv_FCB* block, uint32_t end, char* scratch,
                                              int32_t* error) {
  int64_t start = backwardStartInWindow(block, end);
  if (start == kUndecided) {
    start = backwardStart(block, end, scratch, error);
  } else if (error) {
    *error = 0;
  }
  if (start < 0) return std::nullopt;
  return static_cast<uint32_t>(start);
}

// The line before `end` in the window the backward search fetches, read in one pass: a
// buffered file with a record of 16 bytes or more and a marker of one or two control bytes
// (two different ones, neither a Ctrl-Z), the marker at end's place (the end of the line
// before) and the line's start found by the last control byte before it, which must end a
// marker. That marker is the one backwardStart finds (none of the bytes after it can start a
// marker), and with no control byte in the line the forward read stores its bytes up to the
// marker at end's place, or its first recordSize bytes and then finds the same marker: the
// bytes are copied here instead, when the window holds the forward read's window too (it
// would have been served without a host call).
__attribute__((always_inline)) inline bool readPlainLineBefore(Drv_FCB* block, uint32_t end) {
#if defined(__SSE2__)
  using namespace scan_detail;
  FileBuffer* buffer = block->fileBuffer;
  char* record = block->recordBuffer;
  const uint32_t size = block->recordSize;
  const uint32_t markerLength = static_cast<uint32_t>(block->markerLength);
  if (!buffer->isBuffered()) return false;  // plainReads: the window, the record, its width
  const uint8_t* marker = block->marker;
  const uint8_t first = marker[0];
  const uint8_t final = marker[markerLength - 1];
  const uint32_t window = size + markerLength;
  if (end < window) return false;
  // backwardStart's first fetch, as it makes it: in one test when the window holds its bytes
  // (the usual case), otherwise out of line.
  const uint32_t lowest = end - window;
  const uint32_t from = lowest - buffer->windowStart;
  if ((buffer->flags & (FileBuffer::buffered | FileBuffer::stale)) == FileBuffer::buffered &&
      lowest >= buffer->windowStart && int64_t{buffer->validBytes} - from >= int64_t{window}) {
    buffer->cursor = from + window;
  } else if (!backwardWindow(buffer, end, window)) {
    return false;
  }
  const char* data = buffer->data;
  const uint32_t windowStart = buffer->windowStart;
  const uint32_t valid = buffer->validBytes;
  const uint32_t lineEnd = end - windowStart - markerLength;
  if (!shortMarkerWordAt(data, lineEnd, marker, markerLength)) return false;
  // The last control byte before the line's end.
  auto controls = [data](uint32_t at) {
    return controlLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)));
  };
  uint32_t top = lineEnd;
  uint32_t lanes = 0;
  for (; top >= 32; top -= 32) {
    lanes = controls(top - 32) | controls(top - 16) << 16;
    if (lanes) break;
  }
  uint32_t lineStart = 0;
  if (lanes) {
    lineStart = top - 32 + 32 - static_cast<uint32_t>(__builtin_clz(lanes));
  } else {
    for (; top > 0 && static_cast<uint8_t>(data[top - 1]) >= 32; --top) {
    }
    lineStart = top;
  }
  if (lineStart > 0) {
    if (static_cast<uint8_t>(data[lineStart - 1]) != final ||
        (markerLength == 2 &&
         (lineStart < 2 || static_cast<uint8_t>(data[lineStart - 2]) != first))) {
      return false;
    }
  } else if (windowStart != 0) {
    return false;  // the line may begin before the window
  }
  const uint32_t start = windowStart + lineStart;
  const uint32_t length = lineEnd - lineStart;
  if (valid - lineStart < window || start >= block->fileLength ||
      (length >= size && block->fileLength <= uint64_t{start} + size)) {
    return false;
  }
  // The line's bytes, 16 a step (the window holds recordSize bytes from its start), then
  // spaces.
  const char* bytes = data + lineStart;
  const uint32_t stored = length < size ? length : size;
  auto copy = [&](uint32_t at) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(record + at),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)));
  };
  uint32_t j = 0;
  for (; stored - j >= 16; j += 16) copy(j);
  if (j < stored) copy(size - j >= 16 ? j : size - 16);
  if (stored < size) storeSpacesFrom(record, size, stored);
  buffer->cursor = lineStart;  // where the forward read's fetch leaves it
  block->recordStart = start;
  block->recordBytes = end - start;
  return true;
#else
  (void)block;
  (void)end;
  return false;
#endif
}

}  // namespace engine
