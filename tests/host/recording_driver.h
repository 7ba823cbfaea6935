// A stand-in driver for the host's own tests: its registration record's entry records every
// call (code, file, the first slots, the error state on entry and every text left on the
// string stack, top first) and answers what the test asked for.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "host/errors.h"
#include "host/string_stack.h"

namespace recording {

constexpr size_t kRecordedSlots = 4;

struct Call {
  int32_t code;
  HostFile* file;
  Slot slots[kRecordedSlots];
  int32_t errorOnEntry;
  std::vector<std::optional<std::string>> texts;  // top of the stack first; nullopt: null entry
};

// What the next calls do (reset() before each test).
struct Behaviour {
  EntryResult result = 0;
  int32_t error = 0;                 // set with Qor$seterror when not 0
  std::optional<std::string> reply;  // pushed as the text result when set
  bool releaseClearsBlock = true;    // RELEASE detaches the control block, as a driver does
};

inline std::vector<Call> calls;
inline Behaviour behaviour;

inline void reset() {
  calls.clear();
  behaviour = Behaviour{};
}

inline EntryResult entry(int32_t code, HostFile* file, Slot* slots) {
  Call call{code, file, {}, Qor$ERRORCODE(), {}};
  // RELEASE carries exactly one slot; every other statement of the host passes four.
  const size_t slotCount = code == 104 ? 1 : kRecordedSlots;
  if (slots) std::memcpy(call.slots, slots, slotCount * sizeof(Slot));
  while (Qor$StackDepth() > 0) {
    HostString text{};
    Qor$PopTemp(&text);
    if (text.text) {
      call.texts.emplace_back(std::string(text.text, static_cast<size_t>(text.length)));
      Qor$freestr(text.text);
    } else {
      call.texts.emplace_back(std::nullopt);
    }
  }
  calls.push_back(call);
  if (code == 104 && behaviour.releaseClearsBlock && file) file->controlBlock = nullptr;
  if (behaviour.error) Qor$seterror(behaviour.error);
  if (behaviour.reply) {
    Qor$PushString(behaviour.reply->data(), static_cast<int32_t>(behaviour.reply->size()));
    Qor$StackHeap();
  }
  return behaviour.result;
}

// A registration record named `name` whose entry is the recorder.
inline DrvReg registration(const char* name) {
  DrvReg record{};
  std::strncpy(record.driverName, name, sizeof record.driverName - 1);
  record.entryAddress = &entry;
  return record;
}

}  // namespace recording
