// The steps of the property, command and snapshot operations: they take the operation's
// slots and texts, call the handlers, and hand back the answer text, the error and, for
// REGISTER and SNAPSHOT, the entry's result.
#include "driver/property_steps.h"
#include "base/error_codes.h"

#include <cstring>

#include "base/property_numbers.h"
#include "driver/host_string.h"
#include "driver/registration.h"
#include "driver/snapshot.h"
#include "host/os/memory.h"
#include "host/texts.h"
#include "props/answer.h"
#include "props/commands.h"
#include "props/date_time_view.h"
#include "props/file_properties.h"
#include "props/key_properties.h"

namespace {

// The property numbers whose field index the combined view maps to the layout's numbering.
constexpr int32_t kMappedInCombinedView[] = {
    prop::label,    prop::name,       prop::picture,   prop::size,      prop::combinedViewOnly,
    prop::typeName, prop::fieldCount, prop::dimension, prop::overField, prop::componentField,
};

bool mappedInCombinedView(int64_t number) {
  for (int32_t mapped : kMappedInCombinedView) {
    if (mapped == number) return true;
  }
  return false;
}

// Makes *copy a NUL-terminated copy of a text argument (owned by the caller, freed with _free).
// An absent argument (no text address) leaves *copy null: nothing runs, error 0 and an empty
// answer. Answers false, with error 8, only when memory for the copy was refused.
bool terminated(CallContext& call, const HostString& text, char** copy) {
  if (copyHostText(text, copy)) return true;
  call.error = kNoMemory;
  return false;
}

// A copy of a value argument in a zero-filled buffer one byte longer, so it is terminated
// whatever it holds. Null when memory is refused.
char* valueCopy(const HostString& value, uint32_t* length) {
  *length = value.text != nullptr && value.length > 0 ? static_cast<uint32_t>(value.length) : 0;
  auto* copy = static_cast<char*>(_calloc(*length + 1, 1));
  if (copy != nullptr && *length > 0) std::memcpy(copy, value.text, *length);
  return copy;
}

void setAnswer(CallContext& call, const PropertyAnswer& answer) {
  call.resultText.text = const_cast<char*>(answer.text);
  call.resultText.length = static_cast<int32_t>(answer.length);
  call.error = answer.error;
}

void getFileProperty(CallContext& call, bool combinedView) {
  int32_t index = static_cast<int32_t>(call.nextSlot());
  char* number = nullptr;
  if (!terminated(call, call.a, &number) || number == nullptr) return;
  if (combinedView && index > 0 && mappedInCombinedView(parseNumber(number))) {
    index = static_cast<int32_t>(ToInnerIndex(call.block, static_cast<uint32_t>(index)));
  }
  PropertyAnswer answer;
  GetFileProperty(call.block, number, index, &Asc$DrvReg, combinedView, &answer);
  setAnswer(call, answer);
  _free(number);
}

void getKeyProperty(CallContext& call, bool combinedView) {
  int32_t index = static_cast<int32_t>(call.nextSlot());
  char* number = nullptr;
  if (!terminated(call, call.a, &number) || number == nullptr) return;
  PropertyAnswer answer;
  GetKeyProperty(call.key, number, index, combinedView, &answer);
  setAnswer(call, answer);
  _free(number);
}

}  // namespace

void stepSend(CallContext& call) {
  char* command = nullptr;
  if (!terminated(call, call.a, &command) || command == nullptr) return;
  CommandReply reply;
  RunDriverCommand(call.block, command, &reply);
  _free(command);
  call.resultText.text = const_cast<char*>(reply.text);
  call.resultText.length = static_cast<int32_t>(reply.length);
  call.error = reply.error;
  call.result = reply.result;
}

void stepSetFileProperty(CallContext& call) {
  int32_t index = static_cast<int32_t>(call.nextSlot());
  uint32_t length = 0;
  char* value = valueCopy(call.a, &length);
  char* number = nullptr;
  if (value == nullptr) {
    call.error = kNoMemory;
  } else if (terminated(call, call.b, &number) && number != nullptr) {
    SetFileProperty(&call.block, number, index, &Asc$DrvReg, length, value, &call.error);
  }
  _free(number);
  _free(value);
}

void stepGetFileProperty(CallContext& call) {
  getFileProperty(call, false);
}
void stepGetFilePropertyCombined(CallContext& call) {
  getFileProperty(call, true);
}

void stepSetKeyProperty(CallContext& call) {
  int32_t index = static_cast<int32_t>(call.nextSlot());
  uint32_t length = 0;
  char* value = valueCopy(call.a, &length);
  char* number = nullptr;
  if (value == nullptr) {
    call.error = kNoMemory;
  } else if (terminated(call, call.a, &number) && number != nullptr) {
    SetKeyProperty(call.key, number, index, value, length, &call.error);
  }
  _free(number);
  _free(value);
}

void stepGetKeyProperty(CallContext& call) {
  getKeyProperty(call, false);
}
void stepGetKeyPropertyCombined(CallContext& call) {
  getKeyProperty(call, true);
}

void stepSnapshot(CallContext& call) {
  if (call.block == nullptr) return;
  auto flag = static_cast<uint8_t>(call.nextSlot());
  call.result = reinterpret_cast<EntryResult>(MakeSnapshot(call.block, flag));
}

void stepRestore(CallContext& call) {
  auto* snapshot = reinterpret_cast<Snapshot*>(call.nextSlot());
  auto keepImage = static_cast<uint8_t>(call.nextSlot());
  if (call.block == nullptr) return;
  call.error = RestoreSnapshot(snapshot, call.block, keepImage);
  call.block = call.file->controlBlock;
}

void stepFreeSnapshot(CallContext& call) {
  FreeSnapshot(reinterpret_cast<Snapshot*>(call.nextSlot()));
  call.error = 0;
}
