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
// count so far. Inline: the usual line is read at a glance (see the definition below).
inline int32_t forwardScan(Drv_FCB* block, uint32_t start);

// The same scan taking the byte-by-byte path only (for tests: both must agree).
int32_t forwardScanSlow(Drv_FCB* block, uint32_t start);

// The scan of any line, out of line: forwardScan for the views the glance does not read.
int32_t forwardScanGeneral(Drv_FCB* block, uint32_t start);

// The general store of the line whose window the glance fetched (`bytes`: what the fetch of
// recordSize + markerLength bytes at `start` answered, null when it failed), which the glance
// does not read itself; the record may hold anything the glance left there.
int32_t forwardScanFetched(Drv_FCB* block, uint32_t start, const char* bytes);

// The 0-based start of the record that ends just before `end`, or none when end is 0.
// scratch: at least backwardScratchSize(block) bytes (recordSize + markerLength); a buffered
// search reads in the window and may be given none. Only bytes
// a read really filled are searched; when a read fails, *error (if given) becomes 5 and the
// answer must not be used.
inline std::optional<uint32_t> backwardSearch(Drv_FCB* block, uint32_t end, char* scratch,
                                              int32_t* error = nullptr);

// backwardSearch's answer as a plain number, -1 for none (the search itself; an optional
// returned from a call of another file passes through memory on the way back).
int64_t backwardStart(Drv_FCB* block, uint32_t end, char* scratch, int32_t* error);

inline std::optional<uint32_t> backwardSearch(Drv_FCB* block, uint32_t end, char* scratch,
                                              int32_t* error) {
  const int64_t start = backwardStart(block, end, scratch, error);
  if (start < 0) return std::nullopt;
  return static_cast<uint32_t>(start);
}

// The scratch size backwardSearch needs: recordSize + markerLength (recordSize counted as at
// least 1). Above 4 GiB it answers 0: no such block can be made.
uint32_t backwardScratchSize(const Drv_FCB* block);

namespace scan_detail {

constexpr char kCtrlZ = 26;
// The widest record the glance reads; wider ones (which no window of the usual sizes holds
// anyway) take the general scan.
constexpr uint32_t kGlanceWidest = 1u << 24;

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
inline bool shortMarkerAt(const char* bytes, uint32_t at, const uint8_t* marker,
                          uint32_t markerLength) {
  return static_cast<uint8_t>(bytes[at]) == marker[0] &&
         (markerLength == 1 || static_cast<uint8_t>(bytes[at + 1]) == marker[1]);
}

#if defined(__SSE2__)
// Lanes of the 16 bytes that hold a control byte, one bit each.
__attribute__((always_inline)) inline uint32_t controlLanes(__m128i v) {
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(31)), v)));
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
#endif

}  // namespace scan_detail

// The forward scan's usual line at a glance, inline in every read: a marker of one or two
// bytes that starts with a control byte other than Ctrl-Z (CR LF, LF), a record of up to
// kGlanceWidest bytes, and a window that holds the line's width and its marker. One pass over
// the record's width, 16 bytes a step, finds the line's first control byte and stores the
// bytes before it as it goes; that control byte being the marker, the rest of the record
// becomes spaces. A line at least as wide as the record has its end searched in the window
// (buffered). Any other line (a tab, a Ctrl-Z or another control byte first, a marker's
// first byte alone, the end of the data near, the end not in the window) goes to the general
// store with the bytes already fetched, so that a pass-through read is never made twice.
__attribute__((always_inline)) inline int32_t forwardScan(Drv_FCB* block, uint32_t start) {
  using namespace scan_detail;
  FileBuffer* buffer = block->fileBuffer;
  char* record = block->recordBuffer;
  const uint32_t size = block->recordSize;
  const uint32_t markerLength = static_cast<uint32_t>(block->markerLength);
  const uint8_t* marker = block->marker;
  if (!buffer || !record || markerLength - 1 > 1 || size - 1 >= kGlanceWidest || marker[0] >= 32 ||
      marker[0] == kCtrlZ) {
    return forwardScanGeneral(block, start);
  }
  const uint32_t window = size + markerLength;
  const char* bytes = buffer->fetch(start, window);
  if (!bytes) return forwardScanFetched(block, start, nullptr);
  const uint32_t inWindow = buffer->validBytes - buffer->cursor;
  if (inWindow < window) return forwardScanFetched(block, start, bytes);

  uint32_t k = size;  // the first control byte, or size when the width holds none
#if defined(__SSE2__)
  if (size >= 16) {
    uint32_t i = 0;
    uint32_t at = 0;  // where the 16 bytes of v belong in the record
    __m128i v = _mm_setzero_si128();
    for (;;) {
      if (size - i < 16) {
        if (i == size) break;
        // The last bytes: one load that ends at the record's width, less the bytes searched.
        at = size - 16;
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        if (const uint32_t lanes = controlLanes(v) >> (i - at)) {
          k = i + static_cast<uint32_t>(__builtin_ctz(lanes));
        }
        break;
      }
      at = i;
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      if (const uint32_t lanes = controlLanes(v)) {
        k = i + static_cast<uint32_t>(__builtin_ctz(lanes));
        break;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(record + i), v);
      i += 16;
    }
    if (k < size) {
      if (!shortMarkerAt(bytes, k, marker, markerLength)) {
        return forwardScanFetched(block, start, bytes);
      }
      // The 16 bytes at k's step go over whole; spaces follow from k, 16 a store, the last
      // store ending at the record's width (the line's bytes all lie before it), or, when
      // fewer than 16 bytes follow the line, the record's last 16 bytes kept up to k.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(record + at), v);
      const uint32_t last = size - 16;
      if (k <= last) {
        const __m128i spaces = _mm_set1_epi8(' ');
        for (uint32_t j = k; j < last; j += 16) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(record + j), spaces);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(record + last), spaces);
      } else {
        storeKept(record + last, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + last)),
                  k - last);
      }
      block->recordBytes = k + markerLength;
      return 0;
    }
    if (i < size) _mm_storeu_si128(reinterpret_cast<__m128i*>(record + at), v);
  } else
#endif
  {
    k = firstControl(bytes, 0, size);
    if (k < size && !shortMarkerAt(bytes, k, marker, markerLength)) {
      return forwardScanFetched(block, start, bytes);
    }
    std::memcpy(record, bytes, k);
    std::memset(record + k, ' ', size - k);
    if (k < size) {
      block->recordBytes = k + markerLength;
      return 0;
    }
  }
  // A line at least as wide as the record: its end, when the window holds it (buffered; a
  // pass-through read leaves the rest to the general store's skip, which reads on from the
  // width, as it always has).
  if (!buffer->isBuffered() || block->fileLength <= uint64_t{start} + size) {
    return forwardScanFetched(block, start, bytes);
  }
  const uint32_t end = firstControl(bytes, size, inWindow);
  if (inWindow - end < markerLength || !shortMarkerAt(bytes, end, marker, markerLength)) {
    return forwardScanFetched(block, start, bytes);
  }
  block->recordBytes = end + markerLength;
  return 0;
}

}  // namespace engine
