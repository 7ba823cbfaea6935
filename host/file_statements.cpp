// The host's file statements. Each clears the error state, as a program expects (after a
// statement the error is that statement's own), and makes one call of the file's driver entry
// with the statement's code and slots. Texts travel on the string stack: the driver pops
// argument A from the top and B from beneath it, so a statement pushes B first and A last.
//
// A statement for a file that has no driver (or a key without a file) reaches no driver: it
// reports error 90 with the file-error message saying why, and still takes the texts the
// caller pushed for it and leaves the one text a completed statement would, so the string
// stack stays balanced for the caller.
#include "host/file_statements.h"

#include <initializer_list>

#include "host/error_core.h"
#include "host/errors.h"
#include "host/operations.h"
#include "host/string_stack.h"

namespace {

constexpr int32_t kNoDriverError = 90;
// Statements use at most three slots; the rest stay 0, so a driver that reads one slot
// further than a statement fills reads 0, never stack garbage.
constexpr size_t kSlotCount = 4;

// What a statement takes from the string stack and leaves on it.
struct StackUse {
  int taken = 0;
  bool leavesText = false;
};

constexpr StackUse kTakesText{1, false};
constexpr StackUse kLeavesText{0, true};

EntryResult refuse(HostFile* file, StackUse use) {
  for (int i = 0; i < use.taken; ++i) {
    HostString text{};
    Qor$PopTemp(&text);
    if (text.text) Qor$freestr(text.text);
  }
  if (use.leavesText) Qor$PushNull();
  Qor$seterror(kNoDriverError);
  Qor$setfileerror(file ? "no driver is attached to the file" : "the statement names no file",
                   nullptr);
  Qor$SetErrorFile(file);
  return 0;
}

// The statement's way when there is an error to clear or no driver to call.
__attribute__((noinline)) EntryResult callClearing(HostFile* file, int32_t code, Slot* slots,
                                                   StackUse use) {
  Qor$clearerror();
  if (!file || !file->driver || !file->driver->entryAddress) return refuse(file, use);
  return file->driver->entryAddress(code, file, slots);
}

// The usual statement: the error state is clear already and the file has its driver.
__attribute__((always_inline)) inline EntryResult callWith(HostFile* file, int32_t code,
                                                           Slot* slots, StackUse use) {
  if (host::errorStateClear() && file && file->driver && file->driver->entryAddress) {
    return file->driver->entryAddress(code, file, slots);
  }
  return callClearing(file, code, slots, use);
}

// The argument block of a statement without arguments. Drivers read their slots and never
// write them; being read-only, it turns a write into a fault rather than into a wrong slot
// of some later statement. Sharing it spares every such statement its own zeroed block, and
// lets the call to the driver be the statement's last step.
alignas(16) constexpr Slot kNoArguments[kSlotCount] = {};

__attribute__((always_inline)) inline EntryResult call(HostFile* file, int32_t code,
                                                       std::initializer_list<Slot> arguments = {},
                                                       StackUse use = {}) {
  if (arguments.size() == 0) return callWith(file, code, const_cast<Slot*>(kNoArguments), use);
  Slot slots[kSlotCount] = {};
  size_t i = 0;
  for (Slot argument : arguments) slots[i++] = argument;
  return callWith(file, code, slots, use);
}

Slot keySlot(KeyObject* key) {
  return reinterpret_cast<Slot>(key);
}

HostFile* fileOf(KeyObject* key) {
  return key ? key->file : nullptr;
}

// Pushes an owned copy of a NUL-terminated text (a null entry for null).
void pushText(const char* text, int32_t length = -1) {
  if (!text) {
    Qor$PushNull();
    return;
  }
  Qor$PushString(text, length);
  Qor$StackHeap();
}

bool succeeded() {
  return Qor$ERRORCODE() == 0;
}

}  // namespace

extern "C" {

EntryResult Qor$FILE_CALL(HostFile* file, int32_t code, Slot* slots) {
  Slot none[kSlotCount] = {};
  return callWith(file, code, slots ? slots : none, {});
}

EntryResult Qor$FILE_OPEN(HostFile* file, int32_t mode) {
  return call(file, op::OPEN, {mode});
}
EntryResult Qor$FILE_SHARE(HostFile* file, int32_t mode) {
  return call(file, op::SHARE, {mode});
}
EntryResult Qor$FILE_CLOSE(HostFile* file) {
  return call(file, op::CLOSE);
}
EntryResult Qor$FILE_RELEASE(HostFile* file) {
  return call(file, op::RELEASE, {0});
}
EntryResult Qor$FILE_CREATE(HostFile* file) {
  return call(file, op::CREATE);
}
EntryResult Qor$FILE_REMOVE(HostFile* file) {
  return call(file, op::REMOVE);
}
EntryResult Qor$FILE_EMPTY(HostFile* file) {
  return call(file, op::EMPTY);
}

EntryResult Qor$FILE_COPY(HostFile* file, const char* target) {
  pushText(target);
  return call(file, op::COPY, {}, kTakesText);
}
EntryResult Qor$FILE_RENAME(HostFile* file, const char* target) {
  pushText(target);
  return call(file, op::RENAME, {}, kTakesText);
}

__attribute__((hot)) EntryResult Qor$FILE_NEXT(HostFile* file) {
  return call(file, op::NEXT);
}
__attribute__((hot)) EntryResult Qor$FILE_PREV(HostFile* file) {
  return call(file, op::PREVIOUS);
}
EntryResult Qor$FILE_GETfl(HostFile* file, uint32_t pointer) {
  return call(file, op::GET, {static_cast<Slot>(pointer)});
}
EntryResult Qor$FILE_GETfll(HostFile* file, uint32_t pointer, uint32_t length) {
  return call(file, op::GET_LENGTH, {static_cast<Slot>(pointer), static_cast<Slot>(length)});
}
EntryResult Qor$FILE_REGETf(HostFile* file) {
  return call(file, op::REGET, {}, kTakesText);
}
EntryResult Qor$FILE_RESETf(HostFile* file) {
  return call(file, op::RESET, {}, kTakesText);
}
EntryResult Qor$FILE_RESETk(KeyObject* key) {
  return call(fileOf(key), op::RESET_KEY, {keySlot(key)}, kTakesText);
}
EntryResult Qor$FILE_POSITIONf(HostFile* file) {
  return call(file, op::POSITION, {}, kLeavesText);
}
EntryResult Qor$FILE_POSITIONk(KeyObject* key) {
  return call(fileOf(key), op::POSITION_KEY, {keySlot(key)}, kLeavesText);
}

EntryResult Qor$FILE_SETf(HostFile* file) {
  return call(file, op::SET);
}
// Setting a file by key is a key operation whose first slot holds a key object; the file's
// own order has none, so that slot is null and the key argument follows it.
EntryResult Qor$FILE_SETfk(HostFile* file, int32_t keyArgument) {
  const EntryResult result = call(file, op::SET_FILE_KEY, {0, keyArgument});
  // The host remembers the argument so that a snapshot restore can replay the statement.
  if (succeeded() && file && file->controlBlock) file->controlBlock->setKeyArgument = keyArgument;
  return result;
}
EntryResult Qor$FILE_SETfl(HostFile* file, uint32_t pointer) {
  return call(file, op::SET_POINTER, {static_cast<Slot>(pointer)});
}
EntryResult Qor$FILE_SETk(KeyObject* key) {
  return call(fileOf(key), op::SET_KEY, {keySlot(key)});
}
EntryResult Qor$FILE_SETkk(KeyObject* key, KeyObject* other) {
  return call(fileOf(key), op::SET_KEY_KEY, {keySlot(key), keySlot(other)});
}
EntryResult Qor$FILE_SETkl(KeyObject* key, uint32_t pointer) {
  return call(fileOf(key), op::SET_KEY_POINTER, {keySlot(key), static_cast<Slot>(pointer)});
}
EntryResult Qor$FILE_SETkkl(KeyObject* key, KeyObject* other, uint32_t pointer) {
  return call(fileOf(key), op::SET_KEY_KEY_POINTER,
              {keySlot(key), keySlot(other), static_cast<Slot>(pointer)});
}

EntryResult Qor$FILE_LOCKf(HostFile* file) {
  return call(file, op::LOCK);
}
EntryResult Qor$FILE_LOCKfi(HostFile* file, int32_t seconds) {
  return call(file, op::LOCK_TIMED, {seconds});
}
EntryResult Qor$FILE_UNLOCK(HostFile* file) {
  return call(file, op::UNLOCK);
}
EntryResult Qor$FILE_STREAM(HostFile* file) {
  return call(file, op::STREAM);
}
EntryResult Qor$FILE_WATCH(HostFile* file) {
  return call(file, op::WATCH);
}
EntryResult Qor$FILE_HOLDf(HostFile* file) {
  return call(file, op::HOLD);
}
EntryResult Qor$FILE_HOLDfi(HostFile* file, int32_t seconds) {
  const EntryResult result = call(file, op::HOLD_TIMED, {seconds});
  // Remembered for a snapshot restore, as for setting a file by key.
  if (succeeded() && file && file->controlBlock) file->controlBlock->holdArgument = seconds;
  return result;
}

__attribute__((hot)) EntryResult Qor$FILE_ADD(HostFile* file) {
  return call(file, op::ADD);
}
EntryResult Qor$FILE_ADDl(HostFile* file, uint32_t length) {
  return call(file, op::ADD_LENGTH, {static_cast<Slot>(length)});
}
EntryResult Qor$FILE_APPEND(HostFile* file) {
  return call(file, op::APPEND);
}
EntryResult Qor$FILE_APPENDl(HostFile* file, uint32_t length) {
  return call(file, op::APPEND_LENGTH, {static_cast<Slot>(length)});
}
EntryResult Qor$FILE_PUT(HostFile* file) {
  return call(file, op::PUT);
}
EntryResult Qor$FILE_PUTp(HostFile* file, uint32_t pointer) {
  return call(file, op::PUT_POINTER, {static_cast<Slot>(pointer)});
}
EntryResult Qor$FILE_PUTpl(HostFile* file, uint32_t pointer, uint32_t length) {
  return call(file, op::PUT_POINTER_LENGTH,
              {static_cast<Slot>(pointer), static_cast<Slot>(length)});
}

__attribute__((hot)) EntryResult Qor$FILE_POINTER(HostFile* file) {
  return call(file, op::POINTER);
}
EntryResult Qor$FILE_BYTES(HostFile* file) {
  return call(file, op::BYTES);
}
EntryResult Qor$FILE_EOF(HostFile* file) {
  return call(file, op::EOF_);
}
EntryResult Qor$FILE_FLUSH(HostFile* file) {
  return call(file, op::FLUSH);
}
EntryResult Qor$FILE_NAME(HostFile* file) {
  return call(file, op::FILENAME, {}, kLeavesText);
}

EntryResult Qor$FILE_SEND(HostFile* file, const char* command) {
  pushText(command);
  return call(file, op::SEND, {}, StackUse{1, true});
}

EntryResult Qor$FILE_GETPROP(HostFile* file, const char* number, int32_t index) {
  pushText(number);
  return call(file, op::GET_PROPERTY, {index}, StackUse{1, true});
}

EntryResult Qor$FILE_SETPROP(HostFile* file, const char* number, int32_t index, const char* value,
                             int32_t valueLength) {
  // The driver pops the value (A) first and the number (B) beneath it.
  pushText(number);
  pushText(value, valueLength);
  return call(file, op::SET_PROPERTY, {index}, StackUse{2, false});
}

EntryResult Qor$FILE_CLEARREC(HostFile* file, int32_t fill) {
  return call(file, op::CLEAR, {fill});
}

}  // extern "C"
