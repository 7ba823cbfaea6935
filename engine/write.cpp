// The one write routine behind ADD, APPEND and PUT: turns the record buffer into one line of
// the file (clipped, converted to the OEM character set when asked, followed by the marker)
// at the end of the file or over the record at a pointer; a length of 0 cuts the file there.
// An append first ends a last line that has no marker. Shared files are written under a hold
// on the lock byte.
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error_codes.h"
#include "engine/file_buffer.h"
#include "engine/line_block.h"
#include "engine/open_mode.h"
#include "engine/position.h"
#include "engine/records_io.h"
#include "host/texts.h"

namespace engine {
namespace {

constexpr char kCtrlZ = 26;
constexpr uint64_t kLongestFile = 0x7FFFFFFF;

// The length of `bytes` without its trailing spaces. Records are mostly padding at their end,
// so whole words of spaces are passed over first; in the first word that is not all spaces,
// its last other byte is found from the word's bits (the word read little-endian: its last
// byte is the most significant).
__attribute__((always_inline)) inline uint32_t withoutTrailingSpaces(const char* bytes,
                                                                     uint32_t length) {
#if defined(__SSE2__)
  // Sixteen bytes a step: a bit for each byte that is not a space, the highest one the last.
  const __m128i spaces = _mm_set1_epi8(' ');
  while (length >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + length - 16));
    const auto others =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, spaces))) ^ 0xFFFFu;
    // clz ^ 31 is the highest bit's index (the way the compiler finds it in one step).
    if (others != 0) return length - 15 + (static_cast<uint32_t>(__builtin_clz(others)) ^ 31);
    length -= 16;
  }
#endif
  constexpr uint64_t kSpaces = 0x2020202020202020u;
  while (length >= sizeof kSpaces) {
    uint64_t word;
    std::memcpy(&word, bytes + length - sizeof word, sizeof word);
    if (const uint64_t others = word ^ kSpaces) {
      if constexpr (std::endian::native == std::endian::little) {
        const uint32_t trailing = static_cast<uint32_t>(__builtin_clzll(others)) / 8;
        return length - trailing;
      }
      break;
    }
    length -= sizeof word;
  }
  while (length > 0 && bytes[length - 1] == ' ') --length;
  return length;
}

// Copies a marker's few bytes without a library call: two loads that may overlap cover
// every length up to twice their width (the usual CR LF takes one). Longer markers are copied
// by the library, unless the caller knows there are none (the usual append: plainAppends).
template <bool kLonger = true>
__attribute__((always_inline)) inline void copyMarker(char* to, const uint8_t* marker,
                                                      uint32_t length) {
  auto pair = [&](auto word) {
    std::memcpy(&word, marker, sizeof word);
    std::memcpy(to, &word, sizeof word);
    std::memcpy(&word, marker + length - sizeof word, sizeof word);
    std::memcpy(to + length - sizeof word, &word, sizeof word);
  };
  if (__builtin_expect(length == 2, 1)) {
    uint16_t word;
    std::memcpy(&word, marker, sizeof word);
    std::memcpy(to, &word, sizeof word);
  } else if (length >= 3 && length <= 4) {
    pair(uint16_t{});
  } else if (length == 1) {
    to[0] = static_cast<char>(marker[0]);
  } else if (length > 4 && length <= 8) {
    pair(uint32_t{});
  } else if (kLonger && length > 8) {
    std::memcpy(to, marker, length);
  }
}

void dropRecord(Drv_FCB* block) {
  block->engineFlags &= static_cast<uint8_t>(~engine_flag::hasRecord);
}

void forgetEnd(Drv_FCB* block) {
  block->engineFlags &=
      static_cast<uint8_t>(~(engine_flag::endsWithMarker | engine_flag::plainAppends));
}

// A line that could not be written whole. An append may have stored part of it after the old
// end of the file: left there, those bytes would stay behind as a last record the program
// never wrote, or, on a shared file (appended at the length the host reports), run into the
// next line appended and spoil a record reported as written. So the file is cut back to where
// the line began (a cut that fails leaves it as it is). A rewrite cannot be taken back this
// way: the bytes it replaced are gone.
int32_t failLine(Drv_FCB* block, FileBuffer* buffer, bool appending, uint32_t target) {
  if (appending && buffer->truncate(target) == 0) block->fileLength = target;
  dropRecord(block);
  forgetEnd(block);
  return kIoFailure;
}

// Whether others may write the file meanwhile: other declarations and programs whose opens the
// host admits beside this one's sharing code (deny read and 0 as well as deny none). Their
// lines may lie beyond what this open last saw of the file at any time.
bool othersMayWrite(const FileBuffer* buffer) {
  return admitsOtherWriters(buffer->openMode);
}

// The bytes at offset, for the look at the end. A write-only open reads them the host's way
// for the driver alone: the program's reads through it stay refused.
int32_t lookAt(FileBuffer* buffer, uint32_t offset, char* to, uint32_t count) {
  if ((buffer->openMode & kAccessBits) == kWriteOnlyAccess) return buffer->peek(offset, to, count);
  if (buffer->seek(offset) != 0) return -1;
  return buffer->readWhole(to, count);
}

bool markerEndsWithCtrlZ(const Drv_FCB* block) {
  return block->markerLength > 0 && block->marker[block->markerLength - 1] == kCtrlZ;
}

// Where an append goes (*target) and how many marker bytes must go before its line (*lead).
// The end of the file, or the place of a Ctrl-Z that ends it (tested once per open, before every
// append on a file others may write). A last line without its marker (a writer killed half way, a
// write-back cut short, a file cut by another program, an editor that left no final line end) is
// ended first: the new line would otherwise be glued to it and read back as part of it. A file
// others may write is looked at before every append (under the write hold), at its real length,
// past a window that may be stale; one only this program writes is known to end with the marker
// after this open's first append. `scratch` takes the marker's width plus one byte. Answers 0
// or 5.
int32_t appendTarget(Drv_FCB* block, FileBuffer* buffer, char* scratch, bool line, uint32_t* target,
                     uint32_t* lead) {
  *lead = 0;
  const bool othersWrite = othersMayWrite(buffer);
  // A file only this program writes, known to end with the marker it wrote: that marker is
  // the last thing in the file, so there is neither a Ctrl-Z after it to write over nor a
  // line to end (a marker whose last byte is a Ctrl-Z must not be taken for one). The usual
  // append, settled without looking.
  if (!othersWrite && (block->engineFlags & engine_flag::endsWithMarker)) {
    block->ctrlZChecked = 1;
    *target = block->fileLength;
    return 0;
  }
  // The window is written back and emptied first, so that the look at the end reads the file.
  if (othersWrite && (buffer->flush() != 0 || askFileLength(block) != 0)) {
    dropRecord(block);
    return kIoFailure;
  }
  const uint32_t length = block->fileLength;
  *target = length;
  if (length == 0) return 0;
  const uint32_t markerLength = block->markerLength > 0 ? block->markerLength : 0;
  const bool endsWithCtrlZ = markerEndsWithCtrlZ(block);
  // Others may append a Ctrl-Z (or lines) after this open's first append: tested each time.
  const bool testCtrlZ = !block->ctrlZChecked || othersWrite;
  const bool testEnd = line && markerLength > 0;
  if (!testCtrlZ && !testEnd) return 0;

  uint32_t count = (testEnd ? markerLength : 0) + (testCtrlZ ? 1 : 0);
  if (count > length) count = length;
  // A file opened write only that the system does not let the host read cannot be looked at:
  // the line goes at its end as it is. Otherwise a read that fails (or finds the file shorter
  // than its length) fails the append: written blind, the line could be glued to the last one
  // or hidden behind a Ctrl-Z, and the next append looks again.
  if (lookAt(buffer, length - count, scratch, count) != static_cast<int32_t>(count)) {
    if ((buffer->openMode & kAccessBits) != kWriteOnlyAccess || buffer->mayPeek()) {
      dropRecord(block);  // as after any failed write: no record counts as written
      return kIoFailure;
    }
    if (testCtrlZ) block->ctrlZChecked = 1;
    return 0;
  }
  if (testCtrlZ) block->ctrlZChecked = 1;
  uint32_t before = count;  // bytes read before the append point
  if (testCtrlZ && scratch[count - 1] == kCtrlZ &&
      !(block->engineFlags & engine_flag::ctrlZIgnored)) {
    // Reads stop at the first Ctrl-Z that starts a record, so a line written behind a run of
    // them (a file padded to a block's end by old programs) would stay hidden. The run is
    // found: its first byte ends the line before it (or, at the start of the file, the file).
    uint32_t start = length - 1;
    char chunk[256];
    while (start > 0) {
      const uint32_t n = start < sizeof chunk ? start : sizeof chunk;
      if (lookAt(buffer, start - n, chunk, n) != static_cast<int32_t>(n)) {
        block->ctrlZChecked = 0;  // not made: the next append looks again
        dropRecord(block);
        return kIoFailure;
      }
      uint32_t i = n;
      while (i > 0 && chunk[i - 1] == kCtrlZ) --i;
      start -= n - i;
      if (i > 0) break;
    }
    // With a marker that ends with a Ctrl-Z the run's first byte ends the line before it as
    // its marker would, and is kept (so is the end of a marker the file ends with); a line goes
    // after it. In a file of nothing but Ctrl-Z there is no line to end: it goes at the start.
    // Otherwise the whole run is padding, and the line goes where it began.
    uint32_t point = endsWithCtrlZ && start > 0 ? start + 1 : start;
    if (endsWithCtrlZ && start > 0) {
      // A marker that ends with several Ctrl-Z keeps all of them when the bytes before the
      // run are the rest of the marker.
      uint32_t ending = 0;
      while (ending < markerLength && block->marker[markerLength - 1 - ending] == kCtrlZ) ++ending;
      const uint32_t rest = markerLength - ending;
      if (ending > 1 && length - start >= ending && start >= rest && rest <= sizeof chunk) {
        if (rest > 0 && lookAt(buffer, start - rest, chunk, rest) != static_cast<int32_t>(rest)) {
          block->ctrlZChecked = 0;
          dropRecord(block);
          return kIoFailure;
        }
        if (std::memcmp(chunk, block->marker, rest) == 0) point = start + ending;
      }
    }
    if (point < length) {
      *target = point;
      // A single Ctrl-Z at the end is written over; a longer run is cut off first.
      if (point + 1 < length) {
        before = point < markerLength ? point : markerLength;
        if ((before > 0 &&
             lookAt(buffer, point - before, scratch, before) != static_cast<int32_t>(before)) ||
            buffer->truncate(point) != 0) {
          block->ctrlZChecked = 0;
          dropRecord(block);
          return kIoFailure;
        }
        forgetEnd(block);
        block->fileLength = point;
      } else {
        --before;
        // Written over, the Ctrl-Z is no longer the file's end: a write-back cut short is cut
        // back to where it stood, or the line's first bytes would stay as a record.
        if (buffer->knownEnd != FileBuffer::unknownEnd && buffer->knownEnd > point) {
          buffer->knownEnd = point;
        }
      }
    }
  }
  // Nothing before the append point (only the Ctrl-Z being replaced): no line to end.
  if (!testEnd || *target == 0) return 0;
  // A Ctrl-Z just before the append point already ends the line before it: a marker after it
  // would read back as an empty record nobody wrote.
  if (before > 0 && scratch[before - 1] == kCtrlZ &&
      !(block->engineFlags & engine_flag::ctrlZIgnored)) {
    return 0;
  }
  if (before < markerLength ||
      std::memcmp(scratch + before - markerLength, block->marker, markerLength) != 0) {
    *lead = markerLength;
  }
  return 0;
}

int32_t writeLine(Drv_FCB* block, FileBuffer* buffer, uint32_t pointer, uint32_t length) {
  const uint32_t recordSize = block->recordSize;
  const uint32_t markerLength = block->markerLength > 0 ? block->markerLength : 0;
  // The line block holds a line with a marker on each side (and the bytes an append looks at).
  char* lineBlock = lineBlockFor(block, uint64_t{recordSize} + 2 * uint64_t{markerLength});
  if (!lineBlock) {
    dropRecord(block);
    return kIoFailure;
  }
  uint32_t target = pointer - 1;
  uint32_t lead = 0;
  if (pointer == 0 && appendTarget(block, buffer, lineBlock, length != 0, &target, &lead) != 0) {
    return kIoFailure;
  }
  // A line can start at most at the end of the file. Further out it would leave a gap: the
  // window could never be written back (the host answers a seek there with 6) and the line
  // would be lost after being reported as written; a pass-through write or a cut would fill
  // the gap with zero bytes. Where others may write, the end is the file's real one (another
  // program may have cut the file), asked after this open's pending bytes are written back;
  // otherwise the length is asked again before a refusal, in case others made the file longer.
  const bool othersWrite = othersMayWrite(buffer);
  if (pointer != 0) {
    if (othersWrite) {
      if (buffer->flush() != 0 || askFileLength(block) != 0 || target > block->fileLength) {
        return kIoFailure;
      }
    } else if (target > block->fileLength &&
               (refreshLength(block) != 0 || target > block->fileLength)) {
      return kIoFailure;
    }
  }
  // A seek that failed would leave the write at some other place in the file.
  if (buffer->seek(target) != 0) return kIoFailure;
  block->recordStart = target;

  if (length == 0) {
    forgetEnd(block);  // a cut may end the file inside a line
    // A cut that did not happen must not be reported as made.
    if (buffer->truncate(target) != 0) {
      dropRecord(block);
      return kIoFailure;
    }
    block->fileLength = target;
    return 0;
  }

  block->recordBytes = 0;
  uint32_t count = length < recordSize ? length : recordSize;
  // The record's bytes go after room for a leading marker, so that the whole line can be
  // assembled in the block when it cannot be built in the window.
  char* data = lineBlock + markerLength;
  const char* source = block->recordBuffer;
  if (block->attributes & attribute::oemText) {
    // The program's record keeps its ANSI text; the file gets the converted copy.
    std::memcpy(data, block->recordBuffer, recordSize);
    Qor$ANSITOOEMdesc(data, block->hostFile ? block->hostFile->recordLayout : nullptr);
    source = data;
  }
  if (block->clip) {
    const uint32_t clipped = withoutTrailingSpaces(source, recordSize);
    if (clipped < count) count = clipped;
  }
  const uint32_t lineBytes = count + markerLength;
  // Positions are 32-bit, and a length beyond 2^31 - 1 is refused by every later open and
  // length refresh: a line that would take the file past it would make the whole file
  // unreachable. It is refused before anything is written.
  if (uint64_t{target} + lead + lineBytes > kLongestFile) return kIoFailure;
  const uint32_t total = lead + lineBytes;

  // The line reaches the host in one write: a reader or a crash never finds its text without
  // its marker, nor the marker that ends the last line without the line after it. An append
  // to a file others may write goes to the file at once, at the end just looked at (so does a
  // rewrite that reaches past that end): kept in the window it would be written back later at
  // that place, over lines others added since.
  const bool through = othersWrite && buffer->isBuffered() &&
                       (pointer == 0 || uint64_t{target} + total > block->fileLength);
  char* line = through ? nullptr : buffer->claim(total);
  if (line) {
    // It fits in the window: stored there in place.
    if (lead) copyMarker(line, block->marker, lead);
    std::memcpy(line + lead, source, count);
    copyMarker(line + lead + count, block->marker, markerLength);
  } else {
    if (source != data) std::memcpy(data, source, count);
    std::memcpy(data + count, block->marker, markerLength);
    char* assembled = data - lead;
    if (lead) std::memcpy(assembled, block->marker, lead);
    const int32_t written =
        through ? buffer->writeAround(assembled, total) : buffer->writeWhole(assembled, total);
    if (written != static_cast<int32_t>(total)) {
      return failLine(block, buffer, pointer == 0, target);
    }
  }
  block->recordStart = target + lead;
  block->recordBytes = lineBytes;

  // The file now reaches at least the end of this line. For an append over a final Ctrl-Z
  // that is one byte less than the old length plus the line, so the length is raised to the
  // line's end rather than added to: otherwise the next append would land one byte past the
  // end of the file.
  const uint32_t oldLength = block->fileLength;
  const uint32_t lineEnd = target + total;
  if (lineEnd > block->fileLength) block->fileLength = lineEnd;
  if (pointer == 0 || lineEnd >= oldLength) {
    block->engineFlags |= engine_flag::endsWithMarker;
    // (Writable: write refused the line otherwise.) The final Ctrl-Z looked at too, so that
    // the usual append need not mark it so (only an open clears the mark, and the flag).
    if (block->ctrlZChecked && !othersWrite && !(block->attributes & attribute::oemText) &&
        (buffer->flags & FileBuffer::buffered) && static_cast<uint32_t>(markerLength) - 1 <= 7) {
      block->engineFlags |= engine_flag::plainAppends;
    }
  } else if (uint64_t{lineEnd} + markerLength > oldLength) {
    // A rewrite that ends inside the last marker: the file may now end otherwise (a stray
    // Ctrl-Z after this line's marker), so the next append looks at its end again.
    forgetEnd(block);
    block->ctrlZChecked = 0;
  }
  block->engineFlags |= engine_flag::hasRecord;
  return 0;
}

// Placed between the usual append's stores to its fields (it makes no code), for speed: the
// stores then stay plain word stores on the window and the block, which measured fewer
// instructions than the combined stores made without it.
__attribute__((always_inline)) inline void storeBarrier() {
  __asm__ volatile("" ::: "memory");
}

// The usual append's line at `at` in the window, where the window ends: the fields of the line,
// the file and the window as the general routine leaves them, then the marker and the text.
__attribute__((always_inline)) inline void storeLine(Drv_FCB* block, FileBuffer* buffer,
                                                     uint32_t at, uint32_t count, uint32_t total) {
  char* line = buffer->data + at;
  const uint32_t target = block->fileLength;
  storeBarrier();
  buffer->flags |= FileBuffer::dirty;
  buffer->cursor = at + total;
  storeBarrier();
  buffer->validBytes = at + total;
  buffer->lastError = 0;
  block->recordStart = target;
  storeBarrier();
  block->recordBytes = total;
  block->fileLength = target + total;
  block->engineFlags |= engine_flag::hasRecord;
  copyMarker<false>(line + count, block->marker, total - count);
  std::memcpy(line, block->recordBuffer, count);
}

// The general routine's answer for an append the usual one leaves to it.
[[gnu::noinline]] void appendInGeneral(Drv_FCB* block, int32_t* answer) {
  // A record of no bytes would be a write of no bytes, which cuts the file: it cannot be
  // written as a line.
  *answer = block->recordSize == 0 ? kLayoutUnusable : write(block, 0, block->recordSize);
}

// The usual append when the line does not fit in the window's room: the window is written
// back and starts anew at the append point, as the general routine's write does it; a
// write-back that fails fails the line as there.
[[gnu::noinline]] void appendToAFullWindow(Drv_FCB* block, int32_t* answer, uint32_t count,
                                           uint32_t total) {
  FileBuffer* buffer = block->fileBuffer;
  const uint32_t target = block->fileLength;
  if (total > buffer->capacity) return appendInGeneral(block, answer);
  block->ctrlZChecked = 1;
  buffer->cursor = target - buffer->windowStart;
  if (buffer->restartAtCursor() != 0) {
    block->recordStart = target;
    block->recordBytes = 0;
    *answer = failLine(block, buffer, true, target);
    return;
  }
  storeLine(block, buffer, 0, count, total);
}

}  // namespace

__attribute__((hot)) void append(Drv_FCB* block, int32_t* answer) {
  // Stored first: the general routine, where it takes over, stores its own.
  *answer = 0;
  const uint32_t recordSize = block->recordSize;
  // The usual append: plainAppends (writable, not shared, known to end with the marker this
  // program wrote, so there is no Ctrl-Z to write over and no line to end: the line goes at
  // fileLength; no OEM conversion, a buffered window, a marker of 1 to 8 bytes) and a record of
  // some bytes. The line block the general routine asks for is not needed: it already holds a
  // line (the append that set endsWithMarker made sure of it, and only a new marker, which
  // clears the bit, or a re-binding, which makes a block for the default marker, change its
  // demand).
  if (!(block->engineFlags & engine_flag::plainAppends) || recordSize == 0) {
    return appendInGeneral(block, answer);
  }
  FileBuffer* buffer = block->fileBuffer;
  const auto markerLength = static_cast<uint32_t>(block->markerLength);
  const char* source = block->recordBuffer;
  const uint32_t count = block->clip ? withoutTrailingSpaces(source, recordSize) : recordSize;
  const uint32_t total = count + markerLength;
  const uint32_t target = block->fileLength;
  // The line must keep the file within 2^31 - 1 bytes (fileLength never exceeds it), and the
  // window must end at the append point, as a run of appends leaves it (a seek there only moves
  // the cursor; no window reaches past 32-bit positions); the general routine settles every
  // other case. A line that does not fit in the window's room (a window without memory has
  // none) goes to a fresh window.
  const uint32_t at = buffer->validBytes;
  if (total > static_cast<uint32_t>(kLongestFile) - target || buffer->windowStart + at != target) {
    return appendInGeneral(block, answer);
  }
  // (at is at most target, so at + total stays within the longest file.)
  if (at + total > buffer->capacity) return appendToAFullWindow(block, answer, count, total);
  storeLine(block, buffer, at, count, total);
}

int32_t write(Drv_FCB* block, uint32_t pointer, uint32_t length) {
  if (block->engineFlags & engine_flag::readOnly) return kIoFailure;
  FileBuffer* buffer = block->fileBuffer;
  if (!buffer) return kIoFailure;
  // Every open that admits other writers writes under the hold, so that writers that follow
  // the protocol never meet between looking at the end and writing there.
  const bool shared = othersMayWrite(buffer);
  if (shared && takeWriteHold(block) != 0) return kIoFailure;
  const int32_t result = writeLine(block, buffer, pointer, length);
  if (shared) releaseWriteHold(block);
  return result;
}

}  // namespace engine
