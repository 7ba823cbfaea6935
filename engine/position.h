// Positioning, counting, locking and flushing: SET, SET with a pointer, RESET, POINTER,
// POSITION, BYTES, EOF, one lock attempt, UNLOCK, the write hold, FLUSH and the refresh of
// the cached file length.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "engine/engine_state.h"

namespace engine {

// Bytes of a position text: the pointer, 32-bit little-endian.
constexpr uint32_t kPositionTextLength = 4;

int32_t set(Drv_FCB* block);
int32_t setPointer(Drv_FCB* block, uint32_t pointer);
// position: the position text (its first four bytes hold the pointer, little-endian). A text
// shorter than four bytes (or null, or a negative length) names no record: it is never read
// past its end, the answer is 33 and nextPosition stays as it was.
int32_t reset(Drv_FCB* block, const char* position, int32_t length);
// The pointer held in the first four bytes of a position text (little-endian). The text must
// have at least four bytes.
uint32_t positionPointer(const char* position);
uint32_t pointer(const Drv_FCB* block);
// Writes the current record's position text (kPositionTextLength bytes) to out.
void positionText(const Drv_FCB* block, char* out);
// Writes the 4-byte position text into replyBuffer; *text/*length answer it (valid until the
// next switch reply or position text). Answers 0, or 8 when replyBuffer cannot be made.
int32_t position(Drv_FCB* block, const char** text, uint32_t* length);
int32_t bytes(Drv_FCB* block, uint32_t* count);
int32_t eof(Drv_FCB* block, uint32_t* atEnd);
// One attempt at the lock byte; on success lockDepth grows by one. At 255 holds the attempt
// is refused with 5 without asking the host (the 8-bit count must not wrap), and the holds
// stay as they are.
int32_t lockAttempt(Drv_FCB* block);
int32_t unlock(Drv_FCB* block);
// The hold a write takes on a shared file, and its release (as UNLOCK gives a lock back).
// While another program holds the lock byte the hold is tried again, 1 ms apart, for about
// half a second; then it answers the host's 32 (5 at 255 holds).
int32_t takeWriteHold(Drv_FCB* block);
int32_t releaseWriteHold(Drv_FCB* block);
// FLUSH: writes back pending bytes and commits the file. Answers 0, or 5 when either fails
// (what the write-back kept stays pending for the next flush).
int32_t flush(Drv_FCB* block);
// Asks the file for its length now and stores it in fileLength; answers 0 or 5.
int32_t askFileLength(Drv_FCB* block);

// Whether the file holds bytes past `offset` (1), not (0), or its length could not be asked
// (-1). A read of a file others may change that came back full proves the file long enough
// without its length (the state's provenEnd); only an offset at or past that end asks it.
// For a block with its buffer.
inline int32_t fileGoesOnPast(Drv_FCB* block, uint64_t offset) {
  const uint32_t proven = stateOf(block).provenEnd;
  if (proven == 0) return block->fileLength > offset ? 1 : 0;
  if (offset < proven) return 1;
  return askFileLength(block) != 0 ? -1 : block->fileLength > offset ? 1 : 0;
}

// Whether every read must look at the file anew: other programs may change it (it was opened
// sharing deny none) and QUICKSCAN is off.
inline bool othersMayChange(const Drv_FCB* block) {
  const uint8_t flags = block->engineFlags;
  return (flags & engine_flag::shareDenyNone) && !(flags & engine_flag::quickScan);
}

// Sets engine_flag::plainReads from what it summarises (the sharing bits, QUICKSCAN, the
// marker, the window's FileBuffer, the record's memory and width, the OEM attribute); every
// change of one of them calls this.
void notePlainReads(Drv_FCB* block);

// After a change of `attributes` through a property (the OEM attribute): the usual read and
// the usual append, which convert no text, ask again.
void noteAttributes(Drv_FCB* block);

// Refreshes fileLength when othersMayChange the file; answers 0 or 5. Every read and append
// asks this first, so the test is inline.
inline int32_t refreshLength(Drv_FCB* block) {
  return othersMayChange(block) ? askFileLength(block) : 0;
}

}  // namespace engine
