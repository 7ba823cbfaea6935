// The steps of the record and whole-file operations (see driver/operation_steps.h). Slots are
// read in the order the operation takes them; pointers and lengths are the low 32 bits of a
// slot.
#include "driver/operation_steps.h"

#include <cstring>

#include "base/error_codes.h"
#include "driver/control_block.h"
#include "driver/host_string.h"
#include "driver/registration.h"
#include "engine/file_ops.h"
#include "engine/position.h"
#include "engine/records_io.h"
#include "host/clock.h"
#include "host/os/memory.h"
#include "host/state.h"
#include "host/texts.h"
#include "host/trace_file.h"

namespace {

constexpr int32_t kClockUnitsPerSecond = 100;
constexpr int32_t kLockRetryPause = 1000;
constexpr int32_t kActivateOpenModeZero = 0x40;

// ADD, APPEND, PUT and PUT with a pointer write the whole record. For a record of no bytes
// that would be a write of no bytes, which the engine takes for a cut of the file at the
// target: a PUT would cut away every line from the current record on. Such a record cannot be
// written as a line (75); the writes with an explicit length keep their cut.
int32_t writeRecord(CallContext& call, uint32_t pointer) {
  if (call.block->recordSize == 0) return kLayoutUnusable;
  return engine::write(call.block, pointer, call.block->recordSize);
}

uint32_t slot32(CallContext& call) {
  return static_cast<uint32_t>(call.nextSlot());
}

// COPY and RENAME: the target is the terminated text of A.
template <int32_t (*Operation)(Drv_FCB*, const char*)>
void withTarget(CallContext& call) {
  char* target = _drv_MakeCSTRING(call.a.text, call.a.length);
  if (!target || !call.block->fileName) {
    call.error = kBadName;
  } else {
    call.error = Operation(call.block, target);
  }
  _free(target);
}

// One line in the file's log for a failed attempt of a waiting lock, while the trace is on.
void logLockRetry(Drv_FCB* block, int32_t error) {
  TraceFile* trace = block->trace;
  if (!trace || !trace->traceActive) return;
  trace->Message("Locking failed with error ", 0);
  if (trace->lineStart) trace->StartLine();
  trace->lineText.appendNumber(error);
  trace->Message(nullptr, 1);
}

}  // namespace

namespace steps {

// ADD and APPEND: the whole record at the end of the file, as writeRecord(call, 0) (the
// engine answers a record of no bytes as it does).
__attribute__((hot)) void add(CallContext& call) {
  call.block->lastKey = nullptr;
  engine::append(call.block, &call.error);
}

void append(CallContext& call) {
  engine::append(call.block, &call.error);
}

void close(CallContext& call) {
  if (call.block) call.error = engine::closeFile(call.block);
  if (call.error == 0 && call.file->keepRegistered != 0) ActivateControlBlock(call.file);
}

void copy(CallContext& call) {
  withTarget<engine::copyFile>(call);
}

void create(CallContext& call) {
  if (!(call.block->attributes & attribute::createAllowed)) {
    call.error = kCreateRefused;
  } else {
    call.error = engine::createFile(call.block);
  }
}

void empty(CallContext& call) {
  call.error = engine::emptyFile(call.block);
}

void endOfFile(CallContext& call) {
  uint32_t atEnd = 0;
  call.error = engine::eof(call.block, &atEnd);
  call.result = atEnd;
}

void get(CallContext& call) {
  call.error = engine::readAt(call.block, slot32(call));
}

void lock(CallContext& call) {
  // Another program's lock is waited for by trying again at once, for as long as it lasts.
  do {
    call.error = engine::lockAttempt(call.block);
  } while (call.error == kLockedElsewhere);
}

void lockTimed(CallContext& call) {
  const uint32_t seconds = slot32(call);
  // Signed 32-bit clock arithmetic: the deadline wraps with the clock.
  const auto deadline =
      static_cast<int32_t>(static_cast<uint32_t>(_clock()) + kClockUnitsPerSecond * seconds);
  for (;;) {
    call.error = engine::lockAttempt(call.block);
    if (call.error == 0) return;
    logLockRetry(call.block, call.error);
    Qor$DELAY(kLockRetryPause);
    if (_clock() >= deadline) return;
  }
}

void fileName(CallContext& call) {
  static char empty[] = "";
  if (call.block->stateFlags & state::open) {
    char* name = call.block->fileName;
    call.resultText =
        name ? HostString{name, static_cast<int32_t>(std::strlen(name))} : HostString{empty, 0};
  } else {
    call.resultText = plainHostText(call.file->declaredName);
  }
}

__attribute__((hot)) void next(CallContext& call) {
  call.error = engine::next(call.block);
}

void open(CallContext& call) {
  const auto mode = static_cast<int32_t>(call.nextSlot());
  Drv_FCB* block = call.block;
  if (!block->fileName || block->fileName[0] == '\0') {
    call.error = kBadName;
    return;
  }
  call.error = engine::openFile(block, mode);
  if (call.error) return;
  block->lastOpenMode = mode;
  if (mode & 0x30) {
    block->stateFlags |= state::denyWrite;
  } else {
    block->stateFlags &= ~state::denyWrite;
  }
  if (mode & 0x03) {
    block->stateFlags |= state::writeAccess;
  } else {
    block->stateFlags &= ~state::writeAccess;
  }
  Qor$activate_drv(call.file, mode == 0 ? kActivateOpenModeZero : mode, 0, 0, 0, 1, 1);
}

__attribute__((hot)) void pointer(CallContext& call) {
  call.result = engine::pointer(call.block);
}

void flush(CallContext& call) {
  call.error = engine::flush(call.block);
}

void put(CallContext& call) {
  call.block->lastKey = nullptr;
  call.error = writeRecord(call, call.block->recordStart + 1);
}

__attribute__((hot)) void previous(CallContext& call) {
  call.error = engine::previous(call.block);
}

void nothing(CallContext&) {}

void remove(CallContext& call) {
  call.error = call.block->fileName ? engine::removeFile(call.block) : kBadName;
}

void rename(CallContext& call) {
  withTarget<engine::renameFile>(call);
}

void set(CallContext& call) {
  call.block->orderKey = nullptr;
  call.error = engine::set(call.block);
}

void setPointer(CallContext& call) {
  const uint32_t pointer = slot32(call);
  call.block->orderKey = nullptr;
  call.block->setPointer = pointer;
  call.error = engine::setPointer(call.block, pointer);
}

void unlock(CallContext& call) {
  call.error = engine::unlock(call.block);
  // Denied writing stays only for files opened with a deny-write sharing code.
  const int32_t sharing = call.block->lastOpenMode & 0x30;
  if (sharing != 0x10 && sharing != 0x20) call.block->stateFlags &= ~state::denyWrite;
}

void addLength(CallContext& call) {
  const uint32_t length = slot32(call);
  call.block->lastKey = nullptr;
  call.error = engine::write(call.block, 0, length);
}

void bytes(CallContext& call) {
  uint32_t count = 0;
  call.error = engine::bytes(call.block, &count);
  call.result = count;
}

void getLength(CallContext& call) {
  const uint32_t pointer = slot32(call);
  slot32(call);  // the length: a read always takes the whole record
  call.error = engine::readAt(call.block, pointer);
}

void putPointer(CallContext& call) {
  const uint32_t pointer = slot32(call);
  call.block->lastKey = nullptr;
  call.error = writeRecord(call, pointer);
}

void putPointerLength(CallContext& call) {
  const uint32_t pointer = slot32(call);
  const uint32_t length = slot32(call);
  call.block->lastKey = nullptr;
  call.error = engine::write(call.block, pointer, length);
}

void appendLength(CallContext& call) {
  call.error = engine::write(call.block, 0, slot32(call));
}

void position(CallContext& call) {
  const char* text = nullptr;
  uint32_t length = 0;
  call.error = engine::position(call.block, &text, &length);
  call.resultText = {const_cast<char*>(text), static_cast<int32_t>(length)};
}

void reset(CallContext& call) {
  Drv_FCB* block = call.block;
  const uint32_t length = call.a.length > 0 ? static_cast<uint32_t>(call.a.length) : 0;
  // A text that holds no pointer is refused by the engine before anything moves. The order
  // key and the copy that a snapshot replays stay as the last RESET that was carried out
  // left them: a refused one replacing the copy would make that replay land nowhere.
  if (!call.a.text || length < engine::kPositionTextLength) {
    call.error = engine::reset(block, call.a.text, static_cast<int32_t>(length));
    return;
  }
  block->orderKey = nullptr;
  if (block->resetPositionLength != length || !block->resetPosition) {
    _free(block->resetPosition);
    block->resetPosition = static_cast<char*>(_malloc(length));
    block->resetPositionLength = block->resetPosition ? length : 0;
    // A snapshot replays this copy; a RESET that cannot keep it does not happen.
    if (!block->resetPosition) {
      call.error = kNoMemory;
      return;
    }
  }
  if (length) std::memcpy(block->resetPosition, call.a.text, length);
  call.error = engine::reset(block, call.a.text, static_cast<int32_t>(length));
}

void reget(CallContext& call) {
  const int32_t length = call.a.length > 0 ? call.a.length : 0;
  call.error = engine::reget(call.block, call.a.text, length);
}

void keyNumber(CallContext& call) {
  const Drv_FCB* block = call.block;
  call.result = 0;
  if (!block->orderKey || !block->keys) return;
  for (uint32_t i = 0; i < block->keyCount; ++i) {
    if (&block->keys[i] == block->orderKey) {
      call.result = i + 1;
      return;
    }
  }
}

void clear(CallContext& call) {
  const auto fill = static_cast<int32_t>(call.nextSlot());
  Qor$CLEAR(call.block->recordBuffer, call.file->recordLayout, fill);
}

void entryAddress(CallContext& call) {
  call.result = reinterpret_cast<EntryResult>(&ASCII);
}

void release(CallContext& call) {
  if (!call.block) {
    Qor$deactivate_drv(call.file);
    return;
  }
  call.error = engine::closeFile(call.block);
  if (call.error == 0 && call.file->keepRegistered != 0) ActivateControlBlock(call.file);
}

void probe(CallContext& call) {
  call.error = kNotSupported;
  ReleaseControlBlock(call.file);
  call.block = nullptr;
}

}  // namespace steps
