// Reading records: at a pointer (GET, REGET), forwards (NEXT) and backwards (PREVIOUS). Each
// read fills the record buffer with one line and leaves recordStart, recordBytes and
// hasRecord describing it; the sequential reads move nextPosition.
#include "base/error_codes.h"
#include "base/operation_codes.h"
#include "engine/engine_state.h"
#include "engine/file_buffer.h"
#include "engine/position.h"
#include "engine/records_io.h"
#include "engine/scan.h"

#include <cstring>

#include "host/string_stack.h"
#include "host/texts.h"

namespace engine {
namespace {

constexpr char kCtrlZ = 26;

const RecordLayout* layoutOf(const Drv_FCB* block) {
  return block->hostFile ? block->hostFile->recordLayout : nullptr;
}

// The scan's answer for the record at recordStart.
__attribute__((always_inline)) inline int32_t scanned(Drv_FCB* block, int32_t error) {
  if (error != 0) {
    // Nothing was read here, so a NEXT stays on this record: after the Ctrl-Z that ends the
    // file it answers 33 again instead of reading what lies behind it, and after a failed read
    // it tries the same record again instead of going on from wherever the scan stopped.
    block->recordBytes = 0;
    return error;
  }
  return 0;
}

// The read at 0-based `start` of a file others may change, read anew for every record: the
// record's window first, in one host read, and the file's length only when that read comes
// back short. A full window proves the file long enough for every record that lies inside it
// (provenEnd answers for the scan instead of fileLength); only a short one needs the length
// now, which then ends where the bytes read end if the file has grown since (the scan must not
// take a line still being written at the end for one that goes on). A window reaching past
// 2^31 - 1 bytes asks the length as well, so that a file that long is refused as before.
// Whether the window read at start came back full below that limit.
__attribute__((always_inline)) inline bool fullWindow(const FileBuffer* buffer, uint32_t start,
                                                      const char* bytes) {
  const uint32_t capacity = buffer->capacity;
  return bytes && buffer->validBytes == capacity &&
         uint64_t{start} + capacity <= static_cast<uint32_t>(INT32_MAX);
}

// The shared read whose window (`bytes`, null when the read failed) is not full: the length
// asked, then the scan.
__attribute__((noinline)) int32_t scanSharedShort(Drv_FCB* block, uint32_t start,
                                                  const char* bytes) {
  FileBuffer* buffer = block->fileBuffer;
  if (askFileLength(block) != 0) return kIoFailure;
  if (bytes && buffer->validBytes < buffer->capacity) {
    const uint32_t end = buffer->windowStart + buffer->validBytes;
    if (end < block->fileLength) block->fileLength = end;
  }
  if (start >= block->fileLength) return kNoRecord;
  block->recordStart = start;
  const uint32_t window = block->recordSize + static_cast<uint32_t>(block->markerLength);
  if (!bytes || buffer->validBytes - buffer->cursor < window) {
    return scanned(block, forwardScanFetched(block, start, bytes));
  }
  return scanned(block,
                 forwardScanBytes(block, start, bytes, block->recordBuffer, block->recordSize));
}

// The shared read of any block (a window that is buffered after all, a record or marker the
// fast path does not read: the length first, as every read asked it).
__attribute__((noinline, hot)) int32_t scanShared(Drv_FCB* block, uint32_t start) {
  FileBuffer* buffer = block->fileBuffer;
  if (!buffer || buffer->isBuffered() || !fastScannable(block)) {
    if (askFileLength(block) != 0) return kIoFailure;
    if (start >= block->fileLength) return kNoRecord;
    block->recordStart = start;
    return scanned(block, forwardScan(block, start));
  }
  char* record = block->recordBuffer;
  const uint32_t size = block->recordSize;
  const uint32_t window = size + static_cast<uint32_t>(block->markerLength);
  const char* bytes = window <= buffer->capacity ? buffer->readAnew(start) : nullptr;
  if (!fullWindow(buffer, start, bytes)) return scanSharedShort(block, start, bytes);
  stateOf(block).provenEnd = start + buffer->capacity;
  block->recordStart = start;
  return scanned(block, forwardScanBytes(block, start, bytes, record, size));
}

// The length, the place and the scan of a read at pointer p (not 0); inlined into the read,
// which runs it once per record (twice when it reads again under the write hold).
__attribute__((always_inline)) inline int32_t scanAt(Drv_FCB* block, uint32_t pointer) {
  if (othersMayChange(block)) return scanShared(block, pointer - 1);
  if (pointer - 1 >= block->fileLength) return kNoRecord;
  block->recordStart = pointer - 1;
  return scanned(block, forwardScan(block, pointer - 1));
}

// Whether the record just scanned ends with the marker, or with a Ctrl-Z that ends records.
bool endsWithMarker(Drv_FCB* block) {
  const uint32_t markerLength = block->markerLength > 0 ? block->markerLength : 0;
  const uint32_t bytes = block->recordBytes;
  const uint32_t tail = bytes < markerLength ? bytes : markerLength;
  if (tail == 0) return false;
  FileBuffer* buffer = block->fileBuffer;
  const char* last = buffer->fetch(block->recordStart + bytes - tail, tail);
  if (!last || buffer->validBytes - buffer->cursor < tail) return false;
  if (!(block->engineFlags & engine_flag::ctrlZIgnored) && last[tail - 1] == kCtrlZ) return true;
  return tail == markerLength && std::memcmp(last, block->marker, markerLength) == 0;
}

// A file that others may be writing (sharing 0x40, QUICKSCAN off: every read looks at the file
// anew) can end in a line another program is writing at this very moment: its bytes are there,
// its marker not yet. A record that runs to the end of the file without its marker is
// therefore read again under the write hold, which no writer holds while this one does. While
// another program keeps the lock byte (LOCK) the record cannot be read yet: the answer is
// 32, not 33, which would make the program take the last record for the end of the file.
// Without this a reader could take the first part of a line for a record, and its marker for
// an empty one.
// The look at the file, for mayBeBeingWritten, out of the read's way.
__attribute__((noinline)) bool unendedAtTheEnd(Drv_FCB* block) {
  // A length that cannot be asked leaves the record to be read again under the hold.
  if (fileGoesOnPast(block, uint64_t{block->recordStart} + block->recordBytes) > 0) return false;
  return !endsWithMarker(block);
}

// Inlined into every read: nearly every file is one others cannot change.
// A record that ends inside a window read in full is not at the end.
__attribute__((always_inline)) inline bool mayBeBeingWritten(Drv_FCB* block) {
  return othersMayChange(block) &&
         uint64_t{block->recordStart} + block->recordBytes >= stateOf(block).provenEnd &&
         unendedAtTheEnd(block);
}

// The read at pointer (not 0) after its scan answered `error`.
__attribute__((always_inline)) inline int32_t afterScan(Drv_FCB* block, uint32_t pointer,
                                                        int32_t error) {
  if (error == 0 && mayBeBeingWritten(block)) {
    // Read it again while no writer can be half way through it.
    error = takeWriteHold(block);
    if (error == 0) {
      error = scanAt(block, pointer);
      releaseWriteHold(block);
    } else {
      block->recordBytes = 0;  // NEXT stays on it
    }
  }
  if (error != 0) return error;
  if (block->attributes & attribute::oemText) {
    Qor$OEMTOANSIdesc(block->recordBuffer, layoutOf(block));
  }
  block->engineFlags |= engine_flag::hasRecord;
  return 0;
}

// readAt's work, inlined into NEXT and PREVIOUS, which run it once per record.
__attribute__((always_inline)) inline int32_t readRecordAt(Drv_FCB* block, uint32_t pointer) {
  block->engineFlags &= static_cast<uint8_t>(~engine_flag::hasRecord);
  if (pointer == 0) return 0;
  return afterScan(block, pointer, scanAt(block, pointer));
}

}  // namespace

int32_t readAt(Drv_FCB* block, uint32_t pointer) {
  return readRecordAt(block, pointer);
}

int32_t reget(Drv_FCB* block, const char* text, int32_t length) {
  if (!text || length < static_cast<int32_t>(kPositionTextLength)) return kNoRecord;
  return readAt(block, positionPointer(text));
}

namespace {

// NEXT of any file, out of the usual NEXT's way.
__attribute__((noinline)) int32_t readAnyNext(Drv_FCB* block) {
  const int32_t error = readRecordAt(block, block->nextPosition);
  block->nextPosition = block->recordStart + block->recordBytes + 1;
  return error;
}

// The usual NEXT of a file others may change: the fast path's ways out. A line read in one pass
// ends inside the window read in full (its marker found there), so it is not at the file's
// end and its fields are set inline; any other line is stored by the general store and
// finished as every read is.
struct SharedNext {
  static constexpr bool kFetchesElsewhere = false;
  static int32_t read(Drv_FCB* block, uint32_t bytes) {
    block->recordBytes = bytes;  // plainSharedReads: the text is not converted
    block->engineFlags |= engine_flag::hasRecord;
    block->nextPosition += bytes;  // it still holds recordStart + 1, where this read began
    return 0;
  }
  // The record fields after the scan at start answered `error` (as readAnyNext sets them).
  __attribute__((noinline)) static int32_t finish(Drv_FCB* block, uint32_t start, int32_t error) {
    error = afterScan(block, start + 1, error);
    block->nextPosition = block->recordStart + block->recordBytes + 1;
    return error;
  }
  __attribute__((noinline)) static int32_t fetched(Drv_FCB* block, uint32_t start,
                                                   const char* bytes) {
    return finish(block, start, scanned(block, forwardScanFetched(block, start, bytes)));
  }
  __attribute__((noinline)) static int32_t tabs(Drv_FCB* block, uint32_t start, const char* bytes,
                                                uint32_t k) {
    return finish(block, start, scanned(block, forwardScanTabs(block, start, bytes, k)));
  }
  __attribute__((noinline)) static int32_t wideRest(Drv_FCB* block, uint32_t start) {
    return finish(block, start, scanned(block, forwardScanWideRest(block, start)));
  }
};

// The usual NEXT of a file others may change (EngineState::plainSharedReads, a pass-through
// window that holds the record and its marker): scanShared's read in one pass.
// What the read needs after the window's host calls is loaded again after them rather than
// kept: the calls then need fewer saved registers.
__attribute__((noinline, hot)) int32_t readSharedNext(Drv_FCB* block) {
  const uint32_t pointer = block->nextPosition;
  FileBuffer* buffer = block->fileBuffer;
  if (pointer == 0 || buffer->isBuffered() ||
      block->recordSize + static_cast<uint32_t>(block->markerLength) > buffer->capacity) {
    return readAnyNext(block);
  }
  block->engineFlags &= static_cast<uint8_t>(~engine_flag::hasRecord);
  const char* bytes = buffer->readAnew(pointer - 1);
  const uint32_t start = block->nextPosition - 1;
  buffer = block->fileBuffer;
  if (!fullWindow(buffer, start, bytes)) {
    return SharedNext::finish(block, start, scanSharedShort(block, start, bytes));
  }
  stateOf(block).provenEnd = start + buffer->capacity;
  block->recordStart = start;
  return forwardScanBytes<false, SharedNext>(block, start, bytes, block->recordBuffer,
                                             block->recordSize);
}

// NEXT of a file the usual read does not take.
__attribute__((noinline)) int32_t readNext(Drv_FCB* block) {
  if (block->fileBuffer && stateOf(block).plainSharedReads) return readSharedNext(block);
  return readAnyNext(block);
}

// The usual NEXT's record fields (hasRecord, nextPosition) after its scan answered `error`
// (recordBytes set when 0).
__attribute__((noinline, hot)) int32_t finishPlainNext(Drv_FCB* block, int32_t error) {
  if (error != 0) {
    block->recordBytes = 0;  // as scanAt: NEXT stays on it
  } else {
    block->engineFlags |= engine_flag::hasRecord;  // plainReads: the text is not converted
  }
  block->nextPosition = block->recordStart + block->recordBytes + 1;
  return error;
}

// The usual NEXT's ways out of the fast path: the record fields of a line read in one pass set
// inline, any other line stored by the general store with its fields set out of line.
struct PlainNext {
  static constexpr bool kFetchesElsewhere = true;
  __attribute__((noinline, hot)) static int32_t fetchFirst(Drv_FCB* block, uint32_t start) {
    return finishPlainNext(block, forwardScan<true>(block, start));
  }
  static int32_t read(Drv_FCB* block, uint32_t bytes) {
    block->recordBytes = bytes;  // plainReads: the text is not converted
    block->engineFlags |= engine_flag::hasRecord;
    block->nextPosition += bytes;  // it still holds recordStart + 1, where this read began
    return 0;
  }
  __attribute__((noinline, hot)) static int32_t fetched(Drv_FCB* block, uint32_t start,
                                                        const char* bytes) {
    return finishPlainNext(block, forwardScanFetched(block, start, bytes));
  }
  __attribute__((noinline)) static int32_t tabs(Drv_FCB* block, uint32_t start, const char* bytes,
                                                uint32_t k) {
    return finishPlainNext(block, forwardScanTabs(block, start, bytes, k));
  }
  __attribute__((noinline)) static int32_t general(Drv_FCB* block, uint32_t start) {
    return finishPlainNext(block, forwardScanGeneral(block, start));
  }
  __attribute__((noinline, hot)) static int32_t wideRest(Drv_FCB* block, uint32_t start) {
    return finishPlainNext(block, forwardScanWideRest(block, start));
  }
};

// The usual NEXT: engine_flag::plainReads says that others cannot change the file (no length
// to refresh, no line half written) and that the fast path may take the marker as it is. Every
// way out of the fast path is a jump: it makes no call, and saves registers only for its own.
__attribute__((noinline, hot)) int32_t readPlainNext(Drv_FCB* block) {
  const uint32_t pointer = block->nextPosition;
  block->engineFlags &= static_cast<uint8_t>(~engine_flag::hasRecord);
  if (pointer - 1 >= block->fileLength) {  // pointer 0 too, which readNext answers
    if (pointer == 0) return readNext(block);
    block->nextPosition = block->recordStart + block->recordBytes + 1;
    return kNoRecord;
  }
  block->recordStart = pointer - 1;
  return forwardScan<true, PlainNext>(block, pointer - 1);
}

}  // namespace

// One test picks the read: the usual NEXT and every other are separate functions, so that
// neither costs the other speed.
__attribute__((hot)) int32_t next(Drv_FCB* block) {
  return (block->engineFlags & engine_flag::plainReads) ? readPlainNext(block) : readNext(block);
}

__attribute__((hot)) int32_t previous(Drv_FCB* block) {
  uint32_t end = 0;
  switch (block->lastOperation) {
    case op::SET:
      refreshLength(block);  // its error is ignored: the cached length serves
      end = block->fileLength;
      break;
    case op::NEXT:
    case op::PREVIOUS:
      end = block->recordStart;
      break;
    default:
      return next(block);
  }
  if (end == 0) return kNoRecord;

  // The usual line: found and read in the one window (a file others may change is read anew).
  // plainReads: the text is not converted.
  if ((block->engineFlags & engine_flag::plainReads) && readPlainLineBefore(block, end)) {
    block->engineFlags |= engine_flag::hasRecord;
    block->nextPosition = end + 1;
    return 0;
  }

  int64_t start = backwardStartInWindow(block, end);
  if (start == kUndecided) {
    // A search that cannot run fails like a read: no current record is left behind. A
    // buffered search reads the window where it lies and needs no scratch block, and a block
    // without a buffer has no file to search (backwardStart answers that before any scratch).
    char* scratch = nullptr;
    if (block->fileBuffer && !block->fileBuffer->isBuffered()) {
      const uint32_t size = backwardScratchSize(block);
      scratch = size ? stateOf(block).previousScratch.reserve(size) : nullptr;
      if (!scratch) {
        block->engineFlags &= static_cast<uint8_t>(~engine_flag::hasRecord);
        return kNoMemory;
      }
    }
    int32_t error = 0;
    start = backwardStart(block, end, scratch, &error);
    if (error != 0) {
      block->engineFlags &= static_cast<uint8_t>(~engine_flag::hasRecord);
      return kIoFailure;
    }
  }
  const uint32_t nextPosition = block->nextPosition;
  block->nextPosition = static_cast<uint32_t>(start < 0 ? 0 : start) + 1;
  const int32_t error = next(block);  // out of line: the usual line is read above
  if (error == kLockedElsewhere) {
    // The record is there but locked: the same PREVIOUS (which goes back from recordStart
    // after a PREVIOUS) finds it again, and NEXT goes on where it would have.
    block->recordStart = end;
    block->nextPosition = nextPosition;
  }
  return error;
}

}  // namespace engine
