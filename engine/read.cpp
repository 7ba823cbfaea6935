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

// The length, the place and the scan of a read at pointer p (not 0); inlined into the read,
// which runs it once per record (twice when it reads again under the write hold).
__attribute__((always_inline)) inline int32_t scanAt(Drv_FCB* block, uint32_t pointer) {
  if (refreshLength(block) != 0) return kIoFailure;
  if (pointer - 1 >= block->fileLength) return kNoRecord;
  block->recordStart = pointer - 1;
  const int32_t error = forwardScan(block, pointer - 1);
  if (error != 0) {
    // Nothing was read here, so a NEXT stays on this record: after the Ctrl-Z that ends the
    // file it answers 33 again instead of reading what lies behind it, and after a failed read
    // it tries the same record again instead of going on from wherever the scan stopped.
    block->recordBytes = 0;
    return error;
  }
  return 0;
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
  if (uint64_t{block->recordStart} + block->recordBytes < block->fileLength) return false;
  return !endsWithMarker(block);
}

// Inlined into every read: nearly every file is one others cannot change.
__attribute__((always_inline)) inline bool mayBeBeingWritten(Drv_FCB* block) {
  return othersMayChange(block) && unendedAtTheEnd(block);
}

// readAt's work, inlined into NEXT and PREVIOUS, which run it once per record.
__attribute__((always_inline)) inline int32_t readRecordAt(Drv_FCB* block, uint32_t pointer) {
  block->engineFlags &= static_cast<uint8_t>(~engine_flag::hasRecord);
  if (pointer == 0) return 0;
  int32_t error = scanAt(block, pointer);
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
__attribute__((noinline)) int32_t readNext(Drv_FCB* block) {
  const int32_t error = readRecordAt(block, block->nextPosition);
  block->nextPosition = block->recordStart + block->recordBytes + 1;
  return error;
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
