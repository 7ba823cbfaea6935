// Reading records: at a pointer (GET, REGET), forwards (NEXT) and backwards (PREVIOUS). Each
// read fills the record buffer with one line and leaves recordStart, recordBytes and
// hasRecord describing it; the sequential reads move nextPosition.
#include "engine/file_buffer.h"
#include "engine/position.h"
#include "engine/records_io.h"
#include "engine/scan.h"

#include <cstring>

#include "host/string_stack.h"
#include "host/texts.h"

namespace engine {
namespace {

constexpr int32_t kIoFailure = 5;
constexpr int32_t kNoMemory = 8;
constexpr int32_t kNoRecord = 33;
constexpr int32_t kNext = 24;
constexpr int32_t kPrevious = 31;
constexpr int32_t kSetToStart = 41;
constexpr int32_t kPositionLength = 4;

// The backward search's scratch block. A DynStr made per operation would cost a heap
// allocation for every PREVIOUS; the control block has no field to keep one in, so each
// thread keeps one and reuses it (it only grows, to the largest record plus marker seen).
// Operations of one file never overlap, and one thread runs one operation at a time, so a
// per-thread block is never in use twice at once.
thread_local DynStr previousScratch;

const RecordLayout* layoutOf(const Drv_FCB* block) {
  return block->hostFile ? block->hostFile->recordLayout : nullptr;
}

}  // namespace

int32_t readAt(Drv_FCB* block, uint32_t pointer) {
  block->engineFlags &= static_cast<uint8_t>(~engine_flag::hasRecord);
  if (pointer == 0) return 0;
  if (refreshLength(block) != 0) return kIoFailure;
  if (pointer - 1 >= block->fileLength) return kNoRecord;
  block->recordStart = pointer - 1;
  if (block->recordBuffer) std::memset(block->recordBuffer, ' ', block->recordSize);
  const int32_t error = forwardScan(block, pointer - 1);
  if (error != 0) {
    // Nothing was read here, so a NEXT stays on this record: after the Ctrl-Z that ends the
    // file it answers 33 again instead of reading what lies behind it, and after a failed read
    // it tries the same record again instead of going on from wherever the scan stopped.
    block->recordBytes = 0;
    return error;
  }
  if (block->attributes & attribute::oemText) {
    Qor$OEMTOANSIdesc(block->recordBuffer, layoutOf(block));
  }
  block->engineFlags |= engine_flag::hasRecord;
  return 0;
}

int32_t reget(Drv_FCB* block, const char* text, int32_t length) {
  if (!text || length < kPositionLength) return kNoRecord;
  return readAt(block, positionPointer(text));
}

int32_t next(Drv_FCB* block) {
  const int32_t error = readAt(block, block->nextPosition);
  block->nextPosition = block->recordStart + block->recordBytes + 1;
  return error;
}

int32_t previous(Drv_FCB* block) {
  uint32_t end = 0;
  switch (block->lastOperation) {
    case kSetToStart:
      refreshLength(block);  // its error is ignored: the cached length serves
      end = block->fileLength;
      break;
    case kNext:
    case kPrevious:
      end = block->recordStart;
      break;
    default:
      return next(block);
  }
  if (end == 0) return kNoRecord;

  // A search that cannot run fails like a read: no current record is left behind.
  const uint32_t size = backwardScratchSize(block);
  char* scratch = size ? previousScratch.reserve(size) : nullptr;
  if (!scratch) {
    block->engineFlags &= static_cast<uint8_t>(~engine_flag::hasRecord);
    return kNoMemory;
  }
  int32_t error = 0;
  const std::optional<uint32_t> start = backwardSearch(block, end, scratch, &error);
  if (error != 0) {
    block->engineFlags &= static_cast<uint8_t>(~engine_flag::hasRecord);
    return kIoFailure;
  }
  block->nextPosition = start.value_or(0) + 1;
  return next(block);
}

}  // namespace engine
