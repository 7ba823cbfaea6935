// The record scans of the text file format, out of line. The usual line is read in one pass
// by the inline scan in scan.h; here are the general store it hands every other line to
// (plain runs copied whole, tabs, Ctrl-Z and stray marker bytes byte by byte, a skip over the
// rest of a line longer than the record), the fast path's tab expansion, and the backward
// search, which walks back through overlapping windows to the marker that ends the line
// before a given offset.
//
// Only bytes the file really holds are looked at: the number of valid bytes after a fetched
// pointer is read from the FileBuffer (validBytes - cursor), so the end-of-data mark and
// anything after it never count as data, whatever the Ctrl-Z setting.
#include "engine/scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error_codes.h"
#include "engine/file_buffer.h"
#include "engine/position.h"
#include "engine/switches.h"

namespace engine {
namespace {

constexpr char kTab = 9;
constexpr char kCtrlZ = 26;

struct ScanView {
  const char* marker;
  uint32_t markerLength;
  bool ctrlZEnds;
};

ScanView viewOf(const Drv_FCB* block) {
  return {reinterpret_cast<const char*>(block->marker),
          block->markerLength > 0 ? static_cast<uint32_t>(block->markerLength) : 0,
          (block->engineFlags & engine_flag::ctrlZIgnored) == 0};
}

// Valid bytes from the pointer the last fetch answered.
uint32_t availableAfterFetch(const FileBuffer* buffer) {
  return buffer->validBytes - buffer->cursor;
}

bool markerAt(const char* bytes, uint32_t index, uint32_t available, const ScanView& view) {
  if (view.markerLength == 0 || uint64_t{index} + view.markerLength > available) return false;
  // Markers are a byte or two: compared in place, without a call.
  for (uint32_t j = 0; j < view.markerLength; ++j) {
    if (bytes[index + j] != view.marker[j]) return false;
  }
  return true;
}

// The first index in [from, limit) whose byte is a, b or c, or limit when there is none. One
// pass over the bytes instead of one per byte value; never reads at or past limit.
#if defined(__SSE2__)
// Candidates in the 16 bytes at `at`: a bit per byte that may be a, b or c. When all three are
// control bytes (below 32, as CR, LF, tab and Ctrl-Z are), one unsigned compare finds every
// control byte, and the few that are none of the three are passed over afterwards.
template <bool kControls>
uint32_t candidates(const char* bytes, uint32_t at, __m128i va, __m128i vb, __m128i vc) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
  if constexpr (kControls) {
    const __m128i belowSpace = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(31)), v);
    return static_cast<uint32_t>(_mm_movemask_epi8(belowSpace));
  } else {
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                     _mm_cmpeq_epi8(v, vc));
    return static_cast<uint32_t>(_mm_movemask_epi8(any));
  }
}

template <bool kControls>
uint32_t firstOfWide(const char* bytes, uint32_t from, uint32_t limit, char a, char b, char c) {
  constexpr uint32_t kLanes = 16;
  constexpr uint32_t kNone = UINT32_MAX;
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  // The first real hit among the candidate bits of `mask` (bit 0 is index base).
  auto firstHit = [&](uint32_t base, uint32_t mask) {
    for (; mask != 0; mask &= mask - 1) {
      const uint32_t index = base + static_cast<uint32_t>(__builtin_ctz(mask));
      const char x = bytes[index];
      if (!kControls || x == a || x == b || x == c) return index;
    }
    return kNone;
  };
  uint32_t i = from;
  for (; limit - i >= 2 * kLanes; i += 2 * kLanes) {
    const uint32_t mask = candidates<kControls>(bytes, i, va, vb, vc) |
                          candidates<kControls>(bytes, i + kLanes, va, vb, vc) << kLanes;
    if (mask != 0) {
      if (const uint32_t hit = firstHit(i, mask); hit != kNone) return hit;
    }
  }
  if (limit - i >= kLanes) {
    if (const uint32_t mask = candidates<kControls>(bytes, i, va, vb, vc)) {
      if (const uint32_t hit = firstHit(i, mask); hit != kNone) return hit;
    }
    i += kLanes;
  }
  if (i == limit) return limit;
  // The last few bytes: one load that ends at the limit, less the bytes already searched.
  const uint32_t at = limit - kLanes;
  if (const uint32_t mask = candidates<kControls>(bytes, at, va, vb, vc) >> (i - at)) {
    if (const uint32_t hit = firstHit(i, mask); hit != kNone) return hit;
  }
  return limit;
}
#endif

__attribute__((hot)) uint32_t firstOf(const char* bytes, uint32_t from, uint32_t limit, char a,
                                      char b, char c) {
  uint32_t i = from;
#if defined(__SSE2__)
  if (limit - from >= 16) {
    auto control = [](char x) { return static_cast<unsigned char>(x) < 32; };
    return control(a) && control(b) && control(c) ? firstOfWide<true>(bytes, from, limit, a, b, c)
                                                  : firstOfWide<false>(bytes, from, limit, a, b, c);
  }
  for (; i < limit; ++i) {
    const char x = bytes[i];
    if (x == a || x == b || x == c) return i;
  }
  return limit;
#else
  uint32_t end = limit;
  for (const char wanted : {a, b, c}) {
    if (end == i) break;
    if (const void* hit = std::memchr(bytes + i, wanted, end - i)) {
      end = static_cast<uint32_t>(static_cast<const char*>(hit) - bytes);
    }
  }
  return end;
#endif
}

// Whether a scan must look at the byte: a possible marker start, a tab, or a Ctrl-Z when it
// ends the file.
bool isSpecial(char x, const ScanView& view) {
  return (view.markerLength > 0 && x == view.marker[0]) || x == kTab ||
         (view.ctrlZEnds && x == kCtrlZ);
}

// The first byte in [from, limit) a scan must look at (see isSpecial).
uint32_t nextSpecial(const char* bytes, uint32_t from, uint32_t limit, const ScanView& view) {
  const char markerStart = view.markerLength > 0 ? view.marker[0] : kTab;
  return firstOf(bytes, from, limit, markerStart, kTab, view.ctrlZEnds ? kCtrlZ : kTab);
}

// Counts the rest of an over-long line from `offset`: up to and including its marker (or a
// terminating Ctrl-Z); the end of the file ends it without adding anything. Works on whole
// fetched windows rather than byte by byte, with the same result. A fetch that fails sets
// *failed: the count then stops short of the line's end, and a read that went on from there
// would start in the middle of the line.
__attribute__((hot)) uint32_t skipRestOfLine(FileBuffer* buffer, uint32_t offset,
                                             const ScanView& view, bool* failed) {
  const uint32_t fetchSize = view.markerLength > 0 ? view.markerLength : 1;
  uint64_t counted = 0;
  for (;;) {
    if (uint64_t{offset} + counted > UINT32_MAX) break;
    const uint32_t at = static_cast<uint32_t>(offset + counted);
    const char* bytes = buffer->fetch(at, fetchSize);
    if (!bytes) {
      *failed = true;
      break;
    }
    const uint32_t available = availableAfterFetch(buffer);
    if (available == 0) break;
    // Fewer valid bytes than a marker means the file ends inside them: no marker can start
    // here any more, only a Ctrl-Z can still end the line early.
    const bool lastBytes = available < fetchSize;
    // One pass finds the next candidate for a marker or a Ctrl-Z that ends the line where it
    // stands (before any marker after it).
    const bool markers = !lastBytes && view.markerLength > 0;
    uint32_t i = 0;
    if (!markers && !view.ctrlZEnds) i = available;
    const char first = markers ? view.marker[0] : kCtrlZ;
    const char ctrlZ = view.ctrlZEnds ? kCtrlZ : first;
    while (i < available) {
      const uint32_t k = firstOf(bytes, i, available, first, ctrlZ, ctrlZ);
      if (k == available) {
        i = available;
        break;
      }
      if (view.ctrlZEnds && bytes[k] == kCtrlZ) return static_cast<uint32_t>(counted + k + 1);
      // A marker that may straddle the window's end is tested after a fetch at its start.
      if (uint64_t{k} + view.markerLength > available) {
        i = k;
        break;
      }
      if (markerAt(bytes, k, available, view)) {
        return static_cast<uint32_t>(counted + k + view.markerLength);
      }
      i = k + 1;
    }
    counted += i;
    if (lastBytes) break;
    // Otherwise go on at the window's end: only a fetch there tells whether the file goes on
    // (the window may end before the file does, for instance after buffered writes).
  }
  return counted > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(counted);
}

// The stored count after `count` spaces (never past the record). The record already holds
// spaces there: the scan fills it with spaces before it stores anything, and writes forwards.
uint32_t storeSpaces(uint32_t stored, uint64_t count, uint32_t limit) {
  const uint64_t end = stored + count < limit ? stored + count : limit;
  return static_cast<uint32_t>(end);
}

template <bool allowFastPath>
int32_t lineToRecord(Drv_FCB* block, uint32_t start, const char* bytes, uint32_t available,
                     uint32_t inWindow, const ScanView& view);

// The record becomes spaces before a scan stores anything: the scan writes only forwards.
void fillRecord(Drv_FCB* block) {
  if (block->recordBuffer) std::memset(block->recordBuffer, ' ', block->recordSize);
}

// The scan from the bytes the fetch of `window` bytes at `start` answered (null: it failed).
template <bool allowFastPath>
int32_t scanFetched(Drv_FCB* block, uint32_t start, const char* bytes, const ScanView& view,
                    uint64_t window) {
  FileBuffer* buffer = block->fileBuffer;
  if (!bytes) {
    // A buffer too small for the window fails without a host error; never let that read as
    // success.
    return buffer->lastError != 0 ? buffer->lastError : kIoFailure;
  }
  const uint32_t inWindow = availableAfterFetch(buffer);
  uint32_t available = inWindow;
  if (available > window) available = static_cast<uint32_t>(window);
  if (available == 0) return kNoRecord;  // the file ends here (it was cut behind our back)
  if (view.ctrlZEnds && bytes[0] == kCtrlZ) return kNoRecord;
  return lineToRecord<allowFastPath>(block, start, bytes, available, inWindow, view);
}

template <bool allowFastPath>
int32_t scan(Drv_FCB* block, uint32_t start) {
  fillRecord(block);
  FileBuffer* buffer = block->fileBuffer;
  if (!buffer) return kIoFailure;
  const ScanView view = viewOf(block);
  const uint64_t window = uint64_t{block->recordSize} + view.markerLength;
  if (window > UINT32_MAX) return kIoFailure;
  const char* bytes = buffer->fetch(start, static_cast<uint32_t>(window));
  return scanFetched<allowFastPath>(block, start, bytes, view, window);
}

// The store's last step: recordBytes for a line read up to `consumed` (its marker included
// when markerFound), with the rest of a line longer than the record skipped.
template <bool allowFastPath>
int32_t endLine(Drv_FCB* block, uint32_t start, const char* bytes, uint32_t inWindow,
                const ScanView& view, uint32_t consumed, bool markerFound) {
  FileBuffer* buffer = block->fileBuffer;
  block->recordBytes = consumed;
  if (markerFound) return 0;
  // A cached length longer than the file only sends the skip to an end it finds at once.
  if (block->fileLength <= uint64_t{start} + consumed) {
    const int32_t goesOn = fileGoesOnPast(block, uint64_t{start} + consumed);
    if (goesOn <= 0) return goesOn < 0 ? kIoFailure : 0;
  }
  if (allowFastPath && view.markerLength > 0 && buffer->isBuffered()) {
    // Buffered, the fetch gave every valid byte the window holds from `start`, nearly
    // always the whole over-long line: its end is searched there first, as the skip's first
    // window would search it (pass-through reads stay as they are: one for the record's
    // width, the skip's own for the rest). Anything less plain (a marker's first byte that starts
    // none, a marker across the window's end, no end in the window) goes to the skip.
    const char first = view.marker[0];
    const char ctrlZ = view.ctrlZEnds ? kCtrlZ : first;
    const uint32_t k = firstOf(bytes, consumed, inWindow, first, ctrlZ, ctrlZ);
    if (k < inWindow) {
      if (view.ctrlZEnds && bytes[k] == kCtrlZ) {
        block->recordBytes = k + 1;
        return 0;
      }
      if (markerAt(bytes, k, inWindow, view)) {
        block->recordBytes = k + view.markerLength;
        return 0;
      }
    }
  }
  bool failed = false;
  const uint32_t skipped = skipRestOfLine(buffer, start + consumed, view, &failed);
  if (failed) return buffer->lastError != 0 ? buffer->lastError : kIoFailure;
  const uint64_t total = uint64_t{consumed} + skipped;
  block->recordBytes = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
  return 0;
}

// The scan's store of any line, from the bytes the scan fetched (see scan).
template <bool allowFastPath>
int32_t lineToRecord(Drv_FCB* block, uint32_t start, const char* bytes, uint32_t available,
                     uint32_t inWindow, const ScanView& view) {
  const uint32_t recordSize = block->recordSize;
  char* record = block->recordBuffer;
  const uint32_t dataLimit = available < recordSize ? available : recordSize;
  uint32_t consumed = 0;
  uint32_t stored = 0;
  bool markerFound = false;
  bool done = false;

  if (allowFastPath && view.markerLength > 0) {
    // The first byte of interest decides: a marker's first byte with nothing to expand
    // before it, or none at all in the record's width, makes a plain line.
    const uint32_t k = nextSpecial(bytes, 0, dataLimit, view);
    const bool hit = k < dataLimit && bytes[k] == view.marker[0];
    const bool plain = hit || k == dataLimit;
    if (plain && hit && markerAt(bytes, k, available, view)) {
      std::memcpy(record, bytes, k);
      consumed = k + view.markerLength;
      markerFound = true;
      done = true;
    } else if (plain && !hit) {
      // No marker can start in the record's width and nothing needs expanding: the whole
      // width is data, exactly as the byte-by-byte path would store it.
      std::memcpy(record, bytes, dataLimit);
      consumed = dataLimit;
      done = true;
    } else {
      // A tab, a Ctrl-Z or a marker's first byte that starts no marker comes first: the
      // plain bytes before it go over now, the rest as the general store does.
      std::memcpy(record, bytes, k);
      consumed = stored = k;
    }
  }

  if (!done) {
    const int32_t tab = block->tabSize;
    const bool controlsOnly =
        view.markerLength > 0 && static_cast<unsigned char>(view.marker[0]) < 32;
    while (consumed < recordSize && stored < recordSize && consumed < available) {
      if (allowFastPath && !isSpecial(bytes[consumed], view)) {
        // The plain bytes up to the next one of interest go over in one copy, exactly as
        // the byte-by-byte steps below would store them.
        uint32_t room = recordSize - consumed;
        if (recordSize - stored < room) room = recordSize - stored;
        if (available - consumed < room) room = available - consumed;
        // With a marker that starts with a control byte every byte of interest is one: the
        // inline search of control bytes finds the next candidate (another control byte is
        // stored by the step below, as any plain byte).
        const uint32_t k = controlsOnly
                               ? scan_detail::firstControl(bytes, consumed, consumed + room)
                               : nextSpecial(bytes, consumed, consumed + room, view);
        if (k > consumed) {
          std::memcpy(record + stored, bytes + consumed, k - consumed);
          stored += k - consumed;
          consumed = k;
          continue;
        }
      }
      if (markerAt(bytes, consumed, available, view)) {
        consumed += view.markerLength;
        markerFound = true;
        break;
      }
      const char c = bytes[consumed];
      if (view.ctrlZEnds && c == kCtrlZ) break;
      if (c == kTab) {
        ++consumed;
        if (tab == kTabsKept) {
          record[stored++] = kTab;
        } else if (tab > 0) {
          // Columns of a power of two (8 by default) without a division.
          const uint32_t width = static_cast<uint32_t>(tab);
          const uint32_t column =
              (width & (width - 1)) == 0 ? stored & (width - 1) : stored % width;
          stored = storeSpaces(stored, width - column, recordSize);
        } else if (tab < 0) {
          stored = storeSpaces(stored, -int64_t{tab}, recordSize);
        }
        continue;
      }
      record[stored++] = c;
      ++consumed;
    }
  }

  return endLine<allowFastPath>(block, start, bytes, inWindow, view, consumed, markerFound);
}

}  // namespace

int32_t forwardScanGeneral(Drv_FCB* block, uint32_t start) {
  return scan<true>(block, start);
}

int32_t forwardScanFetched(Drv_FCB* block, uint32_t start, const char* bytes) {
  fillRecord(block);
  const ScanView view = viewOf(block);
  return scanFetched<true>(block, start, bytes, view,
                           uint64_t{block->recordSize} + view.markerLength);
}

__attribute__((hot)) int32_t forwardScanWideRest(Drv_FCB* block, uint32_t start) {
  // What endLine does for this line after lineToRecord stored the record's width: its search of
  // the window finds nothing (the window holds no control byte past the width, and the
  // marker's first byte and Ctrl-Z are control bytes), so the skip goes on from the width.
  const uint32_t size = block->recordSize;
  FileBuffer* buffer = block->fileBuffer;
  block->recordBytes = size;
  bool failed = false;
  const uint32_t skipped = skipRestOfLine(buffer, start + size, viewOf(block), &failed);
  if (failed) return buffer->lastError != 0 ? buffer->lastError : kIoFailure;
  const uint64_t total = uint64_t{size} + skipped;
  block->recordBytes = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
  return 0;
}

int32_t forwardScanTabs(Drv_FCB* block, uint32_t start, const char* bytes, uint32_t k) {
#if defined(__SSE2__)
  // The general store's steps, as lineToRecord takes them, for the lines and settings the fast path
  // reads: every byte of interest is a control byte, the window holds recordSize +
  // markerLength bytes (so a marker within the width is always whole in it), and stored never
  // falls behind consumed (a tab takes at least one column). The record is written forwards,
  // 16 bytes a store where the width allows (bytes past what is stored are written again or
  // become spaces at the end), byte by byte near the width's end.
  const int32_t tab = block->tabSize;
  const uint32_t size = block->recordSize;
  if (tab < 1 || tab > 16 || (tab & (tab - 1)) != 0) return forwardScanFetched(block, start, bytes);
  const uint32_t columns = static_cast<uint32_t>(tab);
  const ScanView view = viewOf(block);
  const uint8_t* marker = reinterpret_cast<const uint8_t*>(view.marker);
  char* record = block->recordBuffer;
  const __m128i spaces = _mm_set1_epi8(' ');
  uint32_t consumed = k;
  uint32_t stored = k;
  while (consumed < size && stored < size) {
    // bytes[consumed] is a control byte.
    const char c = bytes[consumed];
    if (scan_detail::shortMarkerAt(bytes, consumed, marker, view.markerLength)) {
      scan_detail::storeSpacesFrom(record, size, stored);
      block->recordBytes = consumed + view.markerLength;
      return 0;
    }
    if (view.ctrlZEnds && c == kCtrlZ) break;
    ++consumed;
    if (c == kTab) {
      const uint32_t end = storeSpaces(stored, columns - (stored & (columns - 1)), size);
      if (size - stored >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(record + stored), spaces);
      } else {
        for (uint32_t j = stored; j < end; ++j) record[j] = ' ';
      }
      stored = end;
    } else {
      record[stored++] = c;
    }
    // The plain bytes up to the next control byte.
    const uint32_t room = size - stored;  // no more than size - consumed
    const uint32_t next = scan_detail::firstControl(bytes, consumed, consumed + room);
    const uint32_t length = next - consumed;
    uint32_t j = 0;
    for (; j < length && size - (stored + j) >= 16; j += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(record + stored + j),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + consumed + j)));
    }
    for (; j < length; ++j) record[stored + j] = bytes[consumed + j];
    consumed = next;
    stored += length;
  }
  // The width filled, or a Ctrl-Z that ends the line: spaces after what is stored, and the
  // line's end as the general store finds it.
  if (stored < size) scan_detail::storeSpacesFrom(record, size, stored);
  FileBuffer* buffer = block->fileBuffer;
  return endLine<true>(block, start, bytes, buffer->validBytes - buffer->cursor, view, consumed,
                       false);
#else
  (void)k;
  return forwardScanFetched(block, start, bytes);
#endif
}

int32_t forwardScanSlow(Drv_FCB* block, uint32_t start) {
  return scan<false>(block, start);
}

int64_t backwardStart(Drv_FCB* block, uint32_t end, char* scratch, int32_t* error) {
  if (error) *error = 0;
  if (end == 0) return -1;
  const ScanView view = viewOf(block);
  const uint64_t markerLength = view.markerLength;
  if (end <= markerLength || markerLength == 0) return 0;
  FileBuffer* buffer = block->fileBuffer;
  if (!buffer) {
    if (error) *error = kIoFailure;
    return 0;
  }
  // The windows slide back by the record size; a record size of 0 still has to move.
  const uint64_t recordSize = block->recordSize > 0 ? block->recordSize : 1;
  const uint64_t window = recordSize + markerLength;

  // Reads count bytes at start into view; answers how many of them came from the file. A
  // buffered window is searched where it lies; otherwise the bytes go to the scratch block.
  // In buffered mode a window that has to be read anew is placed to end a forward scan's
  // width after `end`: the search goes on backwards from here, and the record it finds is
  // then read forwards up to `end` and a little past it, so one window serves many records
  // in both directions (a window starting at the range would be read again for every record).
  const uint64_t lead = uint64_t{end} + window;
  const uint32_t windowEnd = lead > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lead);

  // Buffered, the first window below lies in the buffer, and with it nearly always the whole
  // line before `end`: one search back over the buffered bytes finds the marker the sliding
  // windows would find (they test the same candidates, on the same bytes), without sliding.
  // Only when the buffer holds no marker and does not reach the file's start do the windows
  // below search again, from `end`.
  if (buffer->isBuffered() && end >= window) {
    const uint32_t first = end - static_cast<uint32_t>(window);
    const char* fetched = buffer->fetchBackward(first, static_cast<uint32_t>(window), windowEnd);
    if (fetched && availableAfterFetch(buffer) >= window) {
      buffer->cursor += static_cast<uint32_t>(window);
      const char* data = buffer->data;
      const uint32_t bufferStart = buffer->windowStart;
      const uint64_t before = uint64_t{end} - bufferStart;  // buffered bytes before `end`
      for (uint64_t limit = before - markerLength; limit > 0;) {
        const void* hit = memrchr(data, view.marker[0], static_cast<size_t>(limit));
        if (!hit) break;
        const uint64_t i = static_cast<uint64_t>(static_cast<const char*>(hit) - data);
        // The hit is the marker's first byte and the whole marker lies before `end` (the
        // search stopped a marker's length short of it): only the other bytes are compared.
        uint64_t j = 1;
        while (j < markerLength && data[i + j] == view.marker[j]) ++j;
        if (j == markerLength) return static_cast<int64_t>(bufferStart + i + markerLength);
        limit = i;
      }
      if (bufferStart == 0) return 0;
    }
  }

  const char* bytes = scratch;
  auto fill = [&](uint64_t start, uint64_t count) -> uint32_t {
    bytes = scratch;
    if (buffer->isBuffered()) {
      const char* fetched = buffer->fetchBackward(static_cast<uint32_t>(start),
                                                  static_cast<uint32_t>(count), windowEnd);
      if (!fetched) {
        if (error) *error = kIoFailure;
        return 0;
      }
      const uint32_t available = availableAfterFetch(buffer);
      const uint32_t got = available < count ? available : static_cast<uint32_t>(count);
      bytes = fetched;
      buffer->cursor += got;
      return got;
    }
    if (buffer->seek(static_cast<uint32_t>(start)) != 0) {
      if (error) *error = kIoFailure;
      return 0;
    }
    const int32_t got = buffer->read(scratch, static_cast<uint32_t>(count));
    if (got < 0) {
      if (error) *error = kIoFailure;
      return 0;
    }
    return static_cast<uint32_t>(got);
  };

  uint64_t windowStart = end >= window ? end - window : 0;
  uint32_t valid = fill(windowStart, window);
  int64_t i = static_cast<int64_t>(end - windowStart - markerLength) - 1;
  for (;;) {
    // Candidates run downwards from i; only bytes a read filled can hold a marker, so the
    // search never looks past them.
    while (i >= 0) {
      uint64_t limit = static_cast<uint64_t>(i) + 1;
      if (limit > valid) limit = valid;
      // Nothing filled (a failed read; a buffered search has no scratch block to point at).
      const void* hit =
          limit > 0 ? memrchr(bytes, view.marker[0], static_cast<size_t>(limit)) : nullptr;
      if (!hit) {
        i = -1;
        break;
      }
      i = static_cast<const char*>(hit) - bytes;
      if (markerAt(bytes, static_cast<uint32_t>(i), valid, view)) {
        return static_cast<int64_t>(windowStart + static_cast<uint64_t>(i) + markerLength);
      }
      --i;
    }
    if (windowStart == 0) return 0;
    if (error && *error != 0) return 0;
    // Slide back: the new window ends M - 1 bytes into the old one, so a marker across the
    // boundary is seen and no candidate is tested twice.
    const uint64_t newEnd = windowStart;
    windowStart = newEnd >= recordSize ? newEnd - recordSize : 0;
    valid = fill(windowStart, window - 1);
    i = static_cast<int64_t>(newEnd - windowStart) - 1;
  }
}

bool backwardWindow(FileBuffer* buffer, uint32_t end, uint32_t window) {
  const uint64_t lead = uint64_t{end} + window;
  const uint32_t windowEnd = lead > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(lead);
  if (!buffer->fetchBackward(end - window, window, windowEnd) ||
      availableAfterFetch(buffer) < window) {
    return false;
  }
  buffer->cursor += window;
  return true;
}

uint32_t backwardScratchSize(const Drv_FCB* block) {
  const uint64_t recordSize = block->recordSize > 0 ? block->recordSize : 1;
  const uint64_t size = recordSize + (block->markerLength > 0 ? block->markerLength : 0);
  return size > UINT32_MAX - 1 ? 0 : static_cast<uint32_t>(size);
}

}  // namespace engine
