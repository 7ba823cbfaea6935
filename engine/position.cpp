// Positioning for sequential reading, the current record's pointer and position text, byte
// counts, the end-of-file test, the file's lock byte with its count of holds, flushing, and
// the refresh of the cached file length.
#include "engine/position.h"

#include "base/error_codes.h"
#include "engine/file_buffer.h"
#include "engine/scan.h"
#include "engine/switches.h"
#include "host/clock.h"

namespace engine {
namespace {

constexpr uint8_t kMostHolds = 255;
constexpr int32_t kHoldAttempts = 500;
constexpr int32_t kHoldPause = 1;  // milliseconds (Qor$DELAY)
constexpr char kCtrlZ = 26;

}  // namespace

uint32_t positionPointer(const char* position) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(position);
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

int32_t set(Drv_FCB* block) {
  block->nextPosition = 1;
  return 0;
}

int32_t setPointer(Drv_FCB* block, uint32_t pointer) {
  block->nextPosition = pointer != 0 ? pointer : 1;
  return 0;
}

int32_t reset(Drv_FCB* block, const char* position, int32_t length) {
  if (!position || length < static_cast<int32_t>(kPositionTextLength)) return kNoRecord;
  return setPointer(block, positionPointer(position));
}

uint32_t pointer(const Drv_FCB* block) {
  return (block->engineFlags & engine_flag::hasRecord) ? block->recordStart + 1 : 0;
}

void positionText(const Drv_FCB* block, char* out) {
  const uint32_t value = pointer(block);
  auto* bytes = reinterpret_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < kPositionTextLength; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

int32_t position(Drv_FCB* block, const char** text, uint32_t* length) {
  *text = nullptr;
  *length = 0;
  if (!growReplyBuffer(block, kPositionTextLength)) return kNoMemory;
  positionText(block, block->replyBuffer);
  *text = block->replyBuffer;
  *length = kPositionTextLength;
  return 0;
}

int32_t bytes(Drv_FCB* block, uint32_t* count) {
  if (block->stateFlags & state::bytesOfRecord) {
    *count = block->recordBytes;
    return 0;
  }
  const int32_t error = refreshLength(block);
  *count = block->fileLength;
  return error;
}

int32_t eof(Drv_FCB* block, uint32_t* atEnd) {
  *atEnd = 1;
  FileBuffer* buffer = block->fileBuffer;
  if (!buffer || buffer->seek(block->nextPosition - 1) != 0) return 0;
  char byte = 0;
  if (buffer->read(&byte, 1) != 1) return 0;
  if (byte == kCtrlZ) {
    *atEnd = (block->engineFlags & engine_flag::ctrlZIgnored) ? 0 : 1;
  } else {
    *atEnd = 0;
  }
  return 0;
}

// The count is 8 bits wide. The host grants a handle's lock on the byte again while the
// handle holds it, so a 256th hold would wrap the count to 0 and the next UNLOCK would drop a
// lock the program still counts on. It is refused instead (5, not 32: a LOCK waiting for 32
// would retry forever), and the depth stays at 255 with the byte held.
int32_t lockAttempt(Drv_FCB* block) {
  if (!block->fileBuffer) return kIoFailure;
  if (block->lockDepth == kMostHolds) return kIoFailure;
  const int32_t error = block->fileBuffer->lock();
  if (error == 0) ++block->lockDepth;
  return error;
}

int32_t unlock(Drv_FCB* block) {
  if (block->lockDepth == 0) return 0;
  if (--block->lockDepth != 0) return 0;
  return block->fileBuffer ? block->fileBuffer->unlock() : 0;
}

// Another writer holds the lock byte only for as long as its write takes, so the hold is
// tried again, a millisecond apart, for about half a second before the host's answer (32)
// stands: writers that share a file are then serialised instead of refused whenever they
// meet. The wait is bounded: a program that holds LOCK through a second declaration of the
// same file would otherwise never be let in, and a program lock held elsewhere is waited for
// by LOCK, not by a write.
int32_t takeWriteHold(Drv_FCB* block) {
  if (block->lockDepth != 0) {
    if (block->lockDepth == kMostHolds) return kIoFailure;  // as lockAttempt: never wrap
    ++block->lockDepth;
    return 0;
  }
  int32_t error = lockAttempt(block);
  for (int32_t attempt = 1; error == kLockedElsewhere && attempt < kHoldAttempts; ++attempt) {
    Qor$DELAY(kHoldPause);
    error = lockAttempt(block);
  }
  return error;
}

int32_t releaseWriteHold(Drv_FCB* block) {
  return unlock(block);
}

// A write-back or commit that fails is reported (5): a program told 0 would take records
// lost to a full disk for saved. The bytes a failed write-back kept stay pending for the next
// flush, and the commit is tried all the same for what did reach the file.
int32_t flush(Drv_FCB* block) {
  FileBuffer* buffer = block->fileBuffer;
  if (!buffer || buffer->handle == 0) return 0;
  const bool stored = buffer->flush() == 0;
  const bool committed = buffer->commit() == 0;
  return stored && committed ? 0 : kIoFailure;
}

void notePlainReads(Drv_FCB* block) {
  const uint8_t* marker = block->marker;
  const int32_t length = block->markerLength;
  auto usual = [](uint8_t byte) { return byte < 32 && byte != kCtrlZ; };
  const uint32_t size = block->recordSize;
  const bool plain = !othersMayChange(block) && marker && (length == 1 || length == 2) &&
                     usual(marker[0]) && usual(marker[length - 1]) &&
                     (length == 1 || marker[0] != marker[1]) && block->fileBuffer &&
                     block->recordBuffer &&
                     size - scan_detail::kFastLineNarrowest <
                         scan_detail::kFastLineWidest - scan_detail::kFastLineNarrowest + 1 &&
                     !(block->attributes & attribute::oemText) && switchesTheUsualReadKnows(block);
  if (plain) {
    block->engineFlags |= engine_flag::plainReads;
  } else {
    block->engineFlags &= static_cast<uint8_t>(~engine_flag::plainReads);
  }
  // A file others may change is read anew for every record: its usual read needs the fast
  // path's window, record and marker, and text that is not converted.
  if (block->fileBuffer) {
    stateOf(block).plainSharedReads =
        othersMayChange(block) && fastScannable(block) && !(block->attributes & attribute::oemText);
  }
}

void noteAttributes(Drv_FCB* block) {
  block->engineFlags &= static_cast<uint8_t>(~engine_flag::plainAppends);
  notePlainReads(block);
}

int32_t askFileLength(Drv_FCB* block) {
  if (!block->fileBuffer) return 0;
  const uint32_t length = block->fileBuffer->length();
  if (static_cast<int32_t>(length) < 0) return kIoFailure;
  block->fileLength = length;
  stateOf(block).provenEnd = 0;
  return 0;
}

}  // namespace engine
