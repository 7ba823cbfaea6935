// The engine's whole-file operations: open (with buffer sizing, switch defaults and the
// driver string), close, create, remove, copy, rename and empty, and the hooks that set up and
// tear down the engine's part of a control block.
#include "engine/file_ops.h"

#include <cstring>

#include "base/error_codes.h"
#include "engine/engine_state.h"
#include "engine/file_buffer.h"
#include "engine/line_block.h"
#include "engine/open_mode.h"
#include "engine/position.h"
#include "engine/switches.h"
#include "host/errors.h"
#include "host/os/memory.h"
#include "host/os/os_file.h"

namespace engine {
namespace {

constexpr size_t kCheckedNameSize = 260;
constexpr uint32_t kLongestFile = 0x7FFFFFFF;
constexpr uint8_t kDefaultMarker[] = {13, 10};

void setFlag(Drv_FCB* block, uint8_t flag, bool on) {
  if (on) {
    block->engineFlags |= flag;
  } else {
    block->engineFlags &= static_cast<uint8_t>(~flag);
  }
}

// Checks fileName with the host and replaces it by the checked form.
int32_t checkName(Drv_FCB* block) {
  if (!block->fileName) return kBadName;
  char checked[kCheckedNameSize] = {};
  const int32_t error = _drv_ChkName(block->fileName, checked, ".", 0);
  if (error != 0) return error;
  char* copy = _strdup_host(checked);
  if (!copy) return kNoMemory;
  _free(block->fileName);
  block->fileName = copy;
  return 0;
}

// A failed open closes what it had opened and answers the error.
int32_t failOpen(Drv_FCB* block, int32_t error) {
  closeFile(block);
  return error;
}

void freeFileBuffer(Drv_FCB* block) {
  if (!block->fileBuffer) return;
  freeEngineState(block);
  block->engineFlags &= static_cast<uint8_t>(~engine_flag::plainAppends);  // no window now
  notePlainReads(block);
}

}  // namespace

int32_t openFile(Drv_FCB* block, int32_t mode) {
  int32_t error = checkName(block);
  if (error != 0) return failOpen(block, error);

  FileBuffer* buffer = makeEngineState(block);
  if (!buffer) return failOpen(block, kNoMemory);
  if (buffer->handle != 0) {  // never leak a handle left from before
    buffer->flush();
    buffer->close();
  }
  if (buffer->open(block->fileName, mode) != 0) return failOpen(block, buffer->lastError);

  // Positions are 32-bit and a negative signed length is an error everywhere else, so a file
  // beyond 2^31 - 1 bytes cannot be served: refuse it at the door with a readable reason.
  const uint32_t length = buffer->length();
  if (buffer->lastError != 0) return failOpen(block, kIoFailure);
  if (length > kLongestFile) {
    Qor$setfileerror("file is larger than 2147483647 bytes", nullptr);
    return failOpen(block, kIoFailure);
  }
  block->fileLength = length;
  stateOf(block).provenEnd = 0;

  resetSwitches(block);

  const uint32_t size = defaultBufferSize(mode, block->recordSize);
  buffer->attach(0, nullptr, 0);
  _free(block->bufferMemory);
  block->bufferMemory = nullptr;
  block->bufferSize = 0;
  // One spare byte beyond the size for the end-of-data mark (see file_buffer.cpp).
  char* memory =
      size == UINT32_MAX ? nullptr : static_cast<char*>(_calloc(static_cast<size_t>(size) + 1, 1));
  if (!memory) return failOpen(block, kNoMemory);
  block->bufferMemory = memory;
  block->bufferSize = size;

  setFlag(block, engine_flag::quickScan, (mode & kDenyBits) != 0);
  buffer->attach((block->engineFlags & engine_flag::quickScan) ? 0 : 1, block->bufferMemory,
                 block->bufferSize);

  error = applyDriverString(block);

  setFlag(block, engine_flag::readOnly, (mode & kAccessBits) == kReadOnlyAccess);
  setFlag(block, engine_flag::shareDenyNone, (mode & kSharingBits) == kDenyNone);
  // The file may have changed while closed: its end is looked at again, the final Ctrl-Z too
  // (a line written after one that ends the file could never be read).
  setFlag(block, engine_flag::endsWithMarker, false);
  setFlag(block, engine_flag::plainAppends, false);
  block->ctrlZChecked = 0;
  notePlainReads(block);
  if (error != 0) closeFile(block);
  return error;
}

// The file is closed and its FileBuffer freed whatever the write-back answers; a failed one
// is still reported (5), as FLUSH reports it.
int32_t closeFile(Drv_FCB* block) {
  const int32_t result = flush(block);
  freeFileBuffer(block);
  block->lockDepth = 0;  // closing the handle gave the lock byte back
  return result;
}

int32_t createFile(Drv_FCB* block) {
  const int32_t error = checkName(block);
  if (error != 0) return error;
  FileBuffer temporary;
  temporary.init();
  int32_t result = temporary.create(block->fileName);
  if (result < 0) result = kIoFailure;
  temporary.release();
  return result;
}

int32_t removeFile(Drv_FCB* block) {
  const int32_t error = checkName(block);
  if (error != 0) return error;
  const int32_t result = __OsDeleteFile(block->fileName);
  // A name that is no regular file keeps its own answer, whose text says why.
  if (result == 0 || result == 2 || result == 3 || result == kNotAFile) return result;
  return kIoFailure;
}

// Both names go through the host's name check, and the host is given them as the check leaves
// them: a target kept as given ("x.txt  ") would become a file that no OPEN, which checks its
// name, could reach. A target the check refuses is 45.
namespace {
int32_t copyOrRename(Drv_FCB* block, const char* target, int32_t mode) {
  const int32_t error = checkName(block);
  if (error != 0) return error;
  if (!target) return kBadName;
  char checked[kCheckedNameSize] = {};
  if (_drv_ChkName(target, checked, ".", 0) != 0) return kBadName;
  return _drv_CopyOrRenameFile(block->fileName, checked, mode);
}
}  // namespace

int32_t copyFile(Drv_FCB* block, const char* target) {
  return copyOrRename(block, target, 0);
}

int32_t renameFile(Drv_FCB* block, const char* target) {
  return copyOrRename(block, target, 1);
}

// Through an open that admits other writers the cut is made under the write hold, as writes
// are: a writer that has just asked the length would otherwise write at the old end, past the
// cut, and the file would start with zero bytes.
int32_t emptyFile(Drv_FCB* block) {
  if (!block->fileBuffer) return kIoFailure;
  const bool shared = admitsOtherWriters(block->fileBuffer->openMode);
  if (shared && takeWriteHold(block) != 0) return kIoFailure;
  const bool cut = block->fileBuffer->truncate(0) == 0;
  if (shared) releaseWriteHold(block);
  if (!cut) return kIoFailure;
  block->fileLength = 0;
  stateOf(block).provenEnd = 0;
  return 0;
}

int32_t setupHook(Drv_FCB* block, int32_t flag) {
  if (flag == 1) return 0;
  resetSwitches(block);
  // A re-binding runs this again: the old blocks are replaced, not leaked. The line block
  // holds a record with a marker on each side.
  char* oemCopy = newLineBlock(uint64_t{block->recordSize} + 2 * sizeof kDefaultMarker);
  auto* marker = static_cast<uint8_t*>(_malloc(sizeof kDefaultMarker));
  if (!oemCopy || !marker) {
    freeLineBlock(oemCopy);
    _free(marker);
    return kNoMemory;
  }
  std::memcpy(marker, kDefaultMarker, sizeof kDefaultMarker);
  freeLineBlock(block->oemCopy);
  block->oemCopy = oemCopy;
  _free(block->marker);
  block->marker = marker;
  block->markerLength = static_cast<int32_t>(sizeof kDefaultMarker);
  // A re-binding of an open file puts the usual marker back: the file may end with another
  // one, so the next append looks again. The usual read asks again too, for the marker and
  // for the record, its width and the OEM attribute the binding has just taken (a binding
  // that fails releases the block, so no read follows it).
  setFlag(block, engine_flag::endsWithMarker, false);
  setFlag(block, engine_flag::plainAppends, false);
  notePlainReads(block);
  return 0;
}

void teardownHook(Drv_FCB* block) {
  if (block->fileBuffer) block->fileBuffer->flush();
  freeFileBuffer(block);
  _free(block->bufferMemory);
  block->bufferMemory = nullptr;
  block->bufferSize = 0;
  _free(block->replyBuffer);
  block->replyBuffer = nullptr;
  block->replyCapacity = 0;
  freeLineBlock(block->oemCopy);
  block->oemCopy = nullptr;
  _free(block->marker);
  block->marker = nullptr;
  block->markerLength = 0;
  notePlainReads(block);
}

int32_t textChangedHook(Drv_FCB*, int32_t) {
  return 0;
}

}  // namespace engine
